// Network namespaces and nftables of their own: QOVI_LINUX_ONLY.
// The Kill Switch in TUN mode through the real core: what a program of the user's machine sends
// over TCP (a web request by address) and UDP (a question to its network's resolver) while
// connected, while the core or the whole client is down, after a restart and after the
// disconnect. Each row is one user's sequence; the servers' logs say what crossed the wire.
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "features/connect/connect_controller.h"
#include "features/profile/profile_controller.h"
#include "features/settings/settings_controller.h"
#include "platform/kill_switch_firewall.h"
#include "platform/program_runner.h"
#include "support/await_within.h"
#include "support/lab_client.h"
#include "support/tunnel_fixture.h"

#include <QDir>
#include <QFile>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>

namespace {

const QString kRemote = QString::fromLatin1(NetLab::kRemote);
const QString kUser = QString::fromLatin1(NetLab::kUser);
const QString kTable = QStringLiteral("qovi_killswitch");

// A DNS question for `name`, type A, as a stub resolver sends it.
QByteArray dnsQuery(const QString &name)
{
    QByteArray q("\x51\x4f\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    for (const QString &label : name.split(QLatin1Char('.')))
        q += char(label.size()) + label.toLatin1();
    q += QByteArray("\x00\x00\x01\x00\x01", 5);
    return q;
}

// The callers a lab log names for `what` (its second field).
QStringList callers(const QByteArray &log, const QString &what)
{
    QStringList found;
    for (const QByteArray &line : log.split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 3 && QString::fromUtf8(f[1]) == what)
            found << QString::fromUtf8(f[0]);
    }
    return found;
}

} // namespace

class TestKillSwitchTun : public LabTest {
    Q_OBJECT

    int m_probes = 0;

    // What one probe of the user's programs reached: the web's callers and the user network's
    // resolver's callers, each a list (empty: it reached nothing).
    struct Crossed {
        QStringList web;
        QStringList dns;
        bool operator==(const Crossed &) const = default;
        friend char *toString(const Crossed &c)
        {
            return qstrdup(qPrintable(QStringLiteral("web [%1], resolver [%2]").arg(c.web.join(QLatin1Char(' ')), c.dns.join(QLatin1Char(' ')))));
        }
    };

    Crossed probe()
    {
        const int n = ++m_probes;
        const QString path = QStringLiteral("/probe-%1").arg(n);
        const QString name = QStringLiteral("probe-%1.lab.example").arg(n);
        QUdpSocket udp;
        udp.writeDatagram(dnsQuery(name), QHostAddress(QString::fromLatin1(NetLab::kGateway)), 53);
        curlGet(*m_lab, QStringLiteral("http://%1%2").arg(kRemote, path), false, 3000);
        // The question's answer, or the time it had to get one, before the logs are read.
        udp.waitForReadyRead(2000);
        QTest::qWait(200);
        return {m_servers->webCallers(path), callers(m_servers->localDnsLog(), name)};
    }

    QString tables()
    {
        return QString::fromUtf8(m_lab->run(QString(), QStringLiteral("/usr/sbin/nft"), {QStringLiteral("list"), QStringLiteral("tables")}).out);
    }

private slots:
    void initTestCase()
    {
        const QString failure = bringUpLab();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY2(QFile::exists(QStringLiteral("/usr/sbin/nft")), "nftables is not installed (scripts/setup-deps)");
    }

    void whatCrossesTheWire_data()
    {
        QTest::addColumn<bool>("killSwitch");
        // "core": the core dies and its restart comes back; "core for good": every restart
        // fails; "client": the client and its core are killed and the client is started again.
        QTest::addColumn<QString>("dies");
        QTest::newRow("Kill Switch on, core killed, the restart comes back") << true << QStringLiteral("core");
        QTest::newRow("Kill Switch on, core killed, every restart fails") << true << QStringLiteral("core for good");
        QTest::newRow("Kill Switch off, core killed") << false << QStringLiteral("core");
        QTest::newRow("Kill Switch on, client killed and started again") << true << QStringLiteral("client");
    }
    void whatCrossesTheWire()
    {
        QFETCH(bool, killSwitch);
        QFETCH(QString, dies);
        const Crossed tunnelled{{kRemote}, {}};
        const Crossed direct{{kUser}, {kUser}};
        const Crossed nothing{{}, {}};
        // The server by name, looked up at the user network's resolver as the user's machine does.
        const QString name = QString::fromLatin1(LabServers::kWebName);
        const QString link = QString(m_servers->servers().at(4).link)
                                 .replace(QLatin1Char('@') + kRemote + QLatin1Char(':'), QLatin1Char('@') + name + QLatin1Char(':'));
        const QStringList args{QStringLiteral("--tun"), QStringLiteral("--kill-switch"),
                               killSwitch ? QStringLiteral("on") : QStringLiteral("off")};
        LabClient client(*m_lab, *m_servers, RealCores::newest());
        client.wrapper = {QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("mount --bind /etc/netns/%1/resolv.conf /etc/resolv.conf && exec \"$@\"").arg(m_lab->user()),
                          QStringLiteral("sh")};
        QVERIFY2(client.connect(link, args), qPrintable(client.why()));
        QCOMPARE(tables().contains(kTable), killSwitch);
        const QStringList askedAtConnect = callers(m_servers->localDnsLog(), name);
        QVERIFY(!askedAtConnect.isEmpty());
        QCOMPARE(probe(), tunnelled);

        const qsizetype mark = client.outputSize();
        const QList<qint64> cores = LabClient::corePids(client.corePath());
        QCOMPARE(cores.size(), 1);
        if (dies == QLatin1String("core for good")) {
            // Every restart finds a file that is no program; the running core is not touched.
            QFile junk(client.home() + QStringLiteral("/junk"));
            QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("not a core") > 0);
            junk.close();
            QVERIFY(::rename(QFile::encodeName(junk.fileName()).constData(), QFile::encodeName(client.corePath()).constData()) == 0);
        }
        if (dies == QLatin1String("client"))
            client.kill();
        ::kill(pid_t(cores.first()), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(LabClient::coresRunning(client.corePath()), 0, 5000);

        if (!killSwitch) {
            // Nothing held: the client says the tunnel is gone and ends, and traffic goes direct.
            QTRY_VERIFY_WITH_TIMEOUT(client.why().startsWith(QStringLiteral("qovi-cli ended with 1")), 15000);
            QVERIFY2(client.errors().contains(QString::fromUtf8("Ядро sing-box неожиданно завершилось.")), qPrintable(client.why()));
            QVERIFY2(!tables().contains(kTable), qPrintable(tables()));
            QCOMPARE(probe(), direct);
            return;
        }
        if (dies != QLatin1String("core")) {
            // The table stays while the client restarts the core or while no client runs at all.
            QVERIFY2(tables().contains(kTable), qPrintable(tables()));
            QCOMPARE(probe(), nothing);
        }
        if (dies == QLatin1String("core for good")) {
            QTRY_VERIFY_WITH_TIMEOUT(client.errors().contains(QString::fromUtf8("Трафик заблокирован Kill Switch")), 20000);
            QCOMPARE(probe(), nothing);
        } else if (dies == QLatin1String("client")) {
            QVERIFY2(client.connect(link, args), qPrintable(client.why()));
            QVERIFY2(client.errors().contains(KillSwitchFirewall::leftoverNotice()), qPrintable(client.why()));
            QCOMPARE(probe(), tunnelled);
        } else {
            // Connecting again after the loss, then connected behind the same table.
            auto cameBack = [&client, mark] {
                bool lost = false;
                for (const QStringList &line : client.linesFrom(mark)) {
                    lost = lost || line.value(0) == QLatin1String("connecting");
                    if (lost && line.value(0) == QLatin1String("connected"))
                        return true;
                }
                return false;
            };
            QTRY_VERIFY_WITH_TIMEOUT(cameBack(), 20000);
            QVERIFY2(tables().contains(kTable), qPrintable(tables()));
            QCOMPARE(probe(), tunnelled);
            // The restart dialled the address looked up at the connect: no question was needed.
            QCOMPARE(callers(m_servers->localDnsLog(), name), askedAtConnect);
        }

        // The user's disconnect takes the table away; traffic goes direct again.
        QVERIFY2(client.disconnect(), qPrintable(client.why()));
        QVERIFY2(!tables().contains(kTable), qPrintable(tables()));
        QCOMPARE(probe(), direct);
    }

    // The window's client, in this process, with the real core and the system's own programs:
    // the user switches the Kill Switch off during a TUN session, or quits.
    void switchedOffOrQuit_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("Kill Switch switched off: the table goes, the tunnel stays") << false;
        QTest::newRow("quit: the table and the tunnel go") << true;
    }
    void switchedOffOrQuit()
    {
        QFETCH(bool, quit);
        TunnelFixture fx;
        QDir().mkpath(fx.root() + QStringLiteral("/core"));
        QVERIFY(QFile::copy(RealCores::newest().path, fx.corePath()));
        qputenv("SSL_CERT_FILE", m_servers->certFile().toUtf8());
        QoviScope scope;
        scope.place<PreferenceStore>(PreferenceStore::inMemory());
        scope.place<Endpoints>(std::make_unique<Endpoints>(m_servers->endpoints()));
        scope.place<ProgramRunner>(std::make_unique<ProcessRunner>());
        SettingsController &settings = scope.read<SettingsController>();
        settings.setTun(true);
        settings.setKill(true);
        awaitWithin(scope.read<ProfileController>().importToken(m_servers->servers().at(4).link, false), 60, "importToken");
        ConnectController &connect = scope.read<ConnectController>();
        connect.toggle();
        QTRY_COMPARE_WITH_TIMEOUT(connect.current().status, VpnStatus::connected, 30000);
        QVERIFY2(tables().contains(kTable), qPrintable(tables()));

        if (quit) {
            QCOMPARE(failureOf(connect.shutdown()), QString());
            QCOMPARE(connect.current().status, VpnStatus::disconnected);
            QTRY_COMPARE_WITH_TIMEOUT(LabClient::coresRunning(fx.corePath()), 0, 5000);
        } else {
            settings.setKill(false);
            QTRY_VERIFY_WITH_TIMEOUT(!tables().contains(kTable), 5000);
            QCOMPARE(connect.current().status, VpnStatus::connected);
        }
        QVERIFY2(!tables().contains(kTable), qPrintable(tables()));
        QCOMPARE(probe(), quit ? (Crossed{{kUser}, {kUser}}) : (Crossed{{kRemote}, {}}));
        if (!quit)
            QCOMPARE(failureOf(connect.toggle()), QString());
        QTRY_COMPARE_WITH_TIMEOUT(LabClient::coresRunning(fx.corePath()), 0, 5000);
        qunsetenv("SSL_CERT_FILE");
    }
};

QTEST_GUILESS_MAIN(TestKillSwitchTun)
#include "test_kill_switch_tun.moc"
