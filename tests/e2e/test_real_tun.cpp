// Network namespaces of its own: QOVI_LINUX_ONLY.
// TUN mode through the real core: what a program of the user's machine sends, with no proxy
// settings of its own, goes through the tunnel while connected and straight again after; names
// are looked up through the tunnel too.
#include "core/endpoints.h"
#include "support/lab_client.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kRemote = QString::fromLatin1(NetLab::kRemote);
const QString kWeb = QStringLiteral("http://%1").arg(kRemote);
const QString kWeb6 = QStringLiteral("http://[%1]").arg(QString::fromLatin1(NetLab::kRemote6));

// The devices, routes and routing rules of the host the test is on.
QByteArray ipState(NetLab &lab)
{
    QByteArray state;
    for (const QByteArray &line : lab.run(QString(), QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link")}).out.split('\n'))
        state += line.split(':').value(1).trimmed() + '\n';
    for (const QStringList &args : {QStringList{QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("table"), QStringLiteral("all")},
                                    QStringList{QStringLiteral("-6"), QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("table"), QStringLiteral("all")},
                                    QStringList{QStringLiteral("rule")}, QStringList{QStringLiteral("-6"), QStringLiteral("rule")}})
        state += lab.run(QString(), QStringLiteral("ip"), args).out;
    // The cable's link-local addresses come by themselves a moment after it is up.
    QByteArray kept;
    for (const QByteArray &line : state.split('\n'))
        if (!line.contains("fe80::") && !line.contains("ff00::/8"))
            kept += line + '\n';
    return kept;
}

// The questions a lab resolver logged.
QStringList questions(const QByteArray &log)
{
    QStringList lines;
    for (const QByteArray &line : log.split('\n'))
        if (line.count('\t') == 2)
            lines << QString::fromUtf8(line);
    return lines;
}

} // namespace

class TestRealTun : public LabTest {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString failure = bringUpLab();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void plainRequestsGoThroughTheTunnel()
    {
        const QByteArray before = ipState(*m_lab);
        LabClient client(*m_lab, *m_servers, RealCores::newest());
        QVERIFY2(client.connect(m_servers->servers().at(4).link, {QStringLiteral("--tun")}), qPrintable(client.why()));
        QCOMPARE(client.connectedLine().value(2), kRemote);
        const Fetched through = curlGet(*m_lab, kWeb + QStringLiteral("/ip"), false);
        QCOMPARE(through.body.trimmed(), kRemote.toUtf8());
        const Fetched through6 = curlGet(*m_lab, kWeb6 + QStringLiteral("/ip"), false);
        QCOMPARE(through6.body.trimmed(), QByteArray(NetLab::kRemote6));
        QVERIFY(client.disconnect());
        QTRY_COMPARE_WITH_TIMEOUT(LabClient::coresRunning(client.corePath()), 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ipState(*m_lab), before, 5000);
        const Fetched direct = curlGet(*m_lab, kWeb + QStringLiteral("/ip"), false);
        QCOMPARE(direct.body.trimmed(), QByteArray(NetLab::kUser));
        const Fetched direct6 = curlGet(*m_lab, kWeb6 + QStringLiteral("/ip"), false);
        QCOMPARE(direct6.body.trimmed(), QByteArray(NetLab::kUser6));
    }

    // A TUN interface the core cannot create is said in the core's own words, never "connected".
    void interfaceNotCreated()
    {
        LabClient client(*m_lab, *m_servers, RealCores::newest());
        // A machine without the TUN device: an empty /dev/net for this client alone.
        client.wrapper = {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("mount -t tmpfs none /dev/net && exec \"$@\""), QStringLiteral("sh")};
        QVERIFY(!client.connect(m_servers->servers().at(4).link, {QStringLiteral("--tun")}));
        QVERIFY2(client.why().contains(QString::fromUtf8("stderr: Не удалось создать TUN-интерфейс: configure tun interface: ")) &&
                     client.why().contains(QStringLiteral("/dev/net/tun: no such file or directory")),
                 qPrintable(client.why()));
        QTRY_COMPARE_WITH_TIMEOUT(LabClient::coresRunning(client.corePath()), 0, 5000);
    }

    // No name leaves beside the tunnel: in TUN mode the system's own question to its network's
    // resolver is answered through the tunnel; in proxy mode a proxied request's name is looked up
    // by the server's side. The user's network's resolver hears nothing either way.
    void dnsDoesNotLeak_data()
    {
        QTest::addColumn<bool>("tun");
        QTest::newRow("TUN, the system's resolver") << true;
        QTest::newRow("proxy, a request by name") << false;
    }
    void dnsDoesNotLeak()
    {
        QFETCH(bool, tun);
        LabClient client(*m_lab, *m_servers, RealCores::newest());
        QVERIFY2(client.connect(m_servers->servers().at(4).link, tun ? QStringList{QStringLiteral("--tun")} : QStringList()),
                 qPrintable(client.why()));
        const qsizetype remoteBefore = questions(m_servers->remoteDnsLog()).size();
        const QString name = QString::fromLatin1(LabServers::kWebName);
        if (tun) {
            const NetLab::Run r = m_lab->run(QString(), QStringLiteral("getent"), {QStringLiteral("ahostsv4"), name});
            QCOMPARE(r.out.split(' ').value(0), QByteArray(NetLab::kRemote));
        } else {
            const Fetched f = curlGet(*m_lab, QStringLiteral("http://%1/ip").arg(name), true);
            QCOMPARE(f.body.trimmed(), QByteArray(NetLab::kRemote));
        }
        client.pump(300);
        QVERIFY(client.disconnect());
        const QStringList asked = questions(m_servers->remoteDnsLog()).mid(remoteBefore);
        QVERIFY2(asked.contains(QString::fromLatin1(NetLab::kRemote) + QLatin1Char('\t') + name + QStringLiteral("\t1")),
                 qPrintable(asked.join(QLatin1Char('\n'))));
        QCOMPARE(questions(m_servers->localDnsLog()), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestRealTun)
#include "test_real_tun.moc"
