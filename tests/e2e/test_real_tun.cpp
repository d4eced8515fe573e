// TUN mode through the real core: what a program of the user's machine sends, with no proxy
// settings of its own, goes through the tunnel while connected and straight again after.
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

} // namespace

class TestRealTun : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<NetLab> m_lab;
    std::unique_ptr<LabServers> m_servers;

private slots:
    void initTestCase()
    {
        m_lab = std::make_unique<NetLab>();
        QVERIFY2(m_lab->error().isEmpty(), qPrintable(m_lab->error()));
        m_servers = std::make_unique<LabServers>(*m_lab, RealCores::newest(), m_dir.path());
        QVERIFY2(m_servers->error().isEmpty(), qPrintable(m_servers->error()));
        QVERIFY(m_lab->enterUser());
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
};

QTEST_GUILESS_MAIN(TestRealTun)
#include "test_real_tun.moc"
