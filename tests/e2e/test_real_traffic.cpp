// Network namespaces of its own: QOVI_LINUX_ONLY.
// Every protocol a provider hands out, through the real core end to end: a real server of each on a
// remote host, the share link (or a Clash or sing-box document) imported by `qovi-cli` on a user
// host as a user would, a connect, traffic, and a disconnect that leaves nothing behind.
#include "core/endpoints.h"
#include "support/lab_client.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kRemote = QString::fromLatin1(NetLab::kRemote);
const QString kWeb = QStringLiteral("http://%1").arg(kRemote);

double rateOf(const QString &field) // "down 12.34 Mbit/s"
{
    return field.section(QLatin1Char(' '), 1, 1).toDouble();
}

} // namespace

class TestRealTraffic : public LabTest {
    Q_OBJECT

    // Connected: the exit the client reports and a request through its port are the remote host.
    void checkThrough(LabClient &client)
    {
        const QStringList line = client.connectedLine();
        QCOMPARE(line.value(2), kRemote);
        const Fetched ip = curlGet(*m_lab, kWeb + QStringLiteral("/ip"), true);
        QCOMPARE(ip.exitCode, 0);
        QCOMPARE(ip.body.trimmed(), kRemote.toUtf8());
    }
    // Disconnected: no core of this client runs and its ports are free.
    void checkGone(LabClient &client)
    {
        QVERIFY2(client.disconnect(), qPrintable(client.why()));
        QTRY_COMPARE_WITH_TIMEOUT(LabClient::coresRunning(client.corePath()), 0, 5000);
        QVERIFY(!portAccepts(quint16(kMixedPort)));
        QVERIFY(!portAccepts(quint16(kControlPort)));
    }

private slots:
    void initTestCase()
    {
        const QString failure = bringUpLab();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Straight from the user host a request is seen from there: a leak would show.
        const Fetched direct = curlGet(*m_lab, kWeb + QStringLiteral("/ip"), false);
        QCOMPARE(direct.body.trimmed(), QByteArray(NetLab::kUser));
    }

    void shareLink_data()
    {
        QTest::addColumn<QString>("link");
        for (const LabServer &s : m_servers->servers())
            QTest::newRow(qPrintable(s.name)) << s.link;
    }
    // The link alone, on the core users download: exit, traffic and rates, then nothing left.
    void shareLink()
    {
        QFETCH(QString, link);
        LabClient client(*m_lab, *m_servers, RealCores::newest());
        QVERIFY2(client.connect(link), qPrintable(client.why()));
        checkThrough(client);

        // 20 MB at 5 MB/s, so the once-a-second rates see it while it runs.
        const qsizetype before = client.outputSize();
        NetLab::Proc *download = m_lab->start(
            QString(), QStringLiteral("curl"),
            {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
             QStringLiteral("%{size_download}"), QStringLiteral("-x"),
             QStringLiteral("http://127.0.0.1:%1").arg(kMixedPort), kWeb + QStringLiteral("/bytes/20000000?rate=5000000")});
        QVERIFY(download->process.waitForFinished(30000));
        QCOMPARE(download->process.exitCode(), 0);
        download->out += download->process.readAllStandardOutput();
        QCOMPARE(download->out, QByteArray("20000000"));
        client.pump(1100);
        double peak = 0;
        for (const QStringList &fields : client.linesFrom(before))
            if (fields.value(0) == QLatin1String("connected"))
                peak = qMax(peak, rateOf(fields.value(3)));
        QVERIFY2(peak > 0, qPrintable(client.why()));

        checkGone(client);
    }

    void document_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("core");
        const QList<RealCore> cores = RealCores::all();
        for (int i = 0; i < cores.size(); ++i) {
            QTest::addRow("clash, core %s", qPrintable(cores[i].version)) << m_servers->clashDocument() << i;
            QTest::addRow("sing-box, core %s", qPrintable(cores[i].version)) << m_servers->singboxDocument() << i;
        }
    }
    // Every node of a document, one connect each, on every core we support.
    void document()
    {
        QFETCH(QString, text);
        QFETCH(int, core);
        const QString file = m_setup.dir.filePath(QStringLiteral("document.txt"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        f.close();
        const RealCore &real = RealCores::all().at(core);
        const QList<LabServer> &servers = m_servers->servers();
        for (qsizetype i = 0; i < servers.size(); ++i) {
            LabClient client(*m_lab, *m_servers, real);
            const QString node = QStringLiteral("ext-%1-%2").arg(i).arg(servers[i].name);
            QVERIFY2(client.connect(QLatin1Char('@') + file, {QStringLiteral("--node"), node}),
                     qPrintable(node + QLatin1Char('\n') + client.why()));
            checkThrough(client);
            checkGone(client);
        }
    }
};

QTEST_GUILESS_MAIN(TestRealTraffic)
#include "test_real_traffic.moc"
