// qovi-cli config, connect and ping as a user runs them. `connect` binds the core's fixed
// ports: QOVI_USES_FIXED_PORTS.
#include "data/tunnel/tunnel_engine.h"
#include "platform/single_instance.h"
#include "support/local_http_server.h"
#include "support/tunnel_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <csignal>

using Json = nlohmann::ordered_json;

namespace {

// The CLI names these nodes by position and fragment: the tests expect ext-0-one and ext-1-two.
const QString kLinks = QStringLiteral(
    "vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443?security=none#one\n"
    "trojan://secret@127.0.0.1:8443?sni=example.org#two");

// A service configuration in which nl3 has two transports and de1 one. It also carries a dns
// outbound, listed in the selector as well, which config() expects to be dropped from the result.
QByteArray subscription()
{
    return R"({"outbounds":[{"type":"selector","tag":"select","outbounds":["q-NL3-VLESS","q-NL3-HY2","q-DE1-VLESS","dns-out"]},)"
           R"({"type":"urltest","tag":"auto","outbounds":["q-NL3-VLESS","q-NL3-HY2","q-DE1-VLESS"]},)"
           R"({"type":"vless","tag":"q-NL3-VLESS","server":"127.0.0.1","server_port":443,"uuid":"11111111-2222-4333-8444-555555555555"},)"
           R"({"type":"hysteria2","tag":"q-NL3-HY2","server":"127.0.0.1","server_port":443,"password":"p","tls":{"enabled":true}},)"
           R"({"type":"vless","tag":"q-DE1-VLESS","server":"127.0.0.1","server_port":443,"uuid":"11111111-2222-4333-8444-555555555555"},)"
           R"({"type":"dns","tag":"dns-out"},{"type":"direct","tag":"direct"}]})";
}

// Returns the first outbound with this tag, or null. The pointer refers into config, so it is
// valid only while that document lives unchanged. Each outbound must have a "tag", since a const
// lookup of a missing key is undefined in nlohmann::json.
const Json *outbound(const Json &config, const std::string &tag)
{
    for (const Json &o : config["outbounds"])
        if (o["tag"] == tag)
            return &o;
    return nullptr;
}

// A qovi-cli run with its own data folder, IP echo and service; the test's event loop keeps
// serving while it runs.
struct Cli {
    TunnelFixture fx;
    LocalHttpServer service;
    QProcess process;
    QByteArray out;
    QByteArray err;
    QString dataHome; // another run's data folder instead of this one's

    Cli()
    {
        service.route(QStringLiteral("/ip"), LocalHttpServer::Response::text("203.0.113.9\n"));
        // The source "tok" given on the command line is fetched from this path, because start()
        // points the service base at this server.
        service.route(QStringLiteral("/s/tok"), LocalHttpServer::Response::json(subscription()));
        // Output is gathered as it arrives, so a test can watch the status lines of a command that
        // is still running.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process, [this] { err += process.readAllStandardError(); });
    }
    ~Cli()
    {
        // The process has to end here, while out and err still exist. Members are destroyed in
        // reverse order, so both buffers go before process, and the handlers above append to them
        // whenever output arrives.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    void start(const QStringList &args, const QString &mode = QString())
    {
        // Starts from the test's own environment, so variables not overridden below reach the CLI
        // unchanged.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), fx.root() + QStringLiteral("-config"));
        env.insert(QStringLiteral("QOVI_IPECHO_URL"), service.base() + QStringLiteral("/ip"));
        // HTTPS: the core's delay test refuses a plain HTTP address.
        env.insert(QStringLiteral("QOVI_CHECK_URL"), QStringLiteral("https://127.0.0.1:%1/204").arg(service.port()));
        env.insert(QStringLiteral("QOVI_SERVICE_BASE"), service.base());
        env.insert(QStringLiteral("FAKE_SINGBOX_MODE"), mode);
        // Left empty, the inherited XDG_DATA_HOME stays in force; pingThroughCore sets it to share
        // the folder of another run.
        if (!dataHome.isEmpty())
            env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("QOVI_BIN_DIR") + QStringLiteral("/qovi-cli"), args);
    }
    // Polls with qWait because waitForFinished would block the event loop, and a command asking
    // the local server for something would then get no answer. Returns false on timeout and leaves
    // the process running, for the destructor to kill.
    bool finish(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        if (process.state() != QProcess::NotRunning)
            return false;
        // Picks up whatever is still buffered. Reading removes data from the process buffers, so
        // nothing is appended twice.
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return true;
    }
    // Gives the exit code, -1 after a crash or -100 when the time ran out. Output is appended to
    // out and err, so a test that runs the same Cli twice must clear them in between if it
    // compares them whole.
    int run(const QStringList &args, int ms = 20000)
    {
        start(args);
        if (!finish(ms))
            return -100;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

// A port counts as free when no connection to it succeeds within 500 ms. Callers poll this with
// QTRY_VERIFY, since a stopping core may hold its port a little longer than the command runs.
bool portFree(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = s.waitForConnected(500);
    s.abort();
    return !connected;
}

} // namespace

// Slots build their own Cli, so output buffers are not shared between them, but the core's ports
// are. Slots that bring a core up therefore wait for a port to come free before they return;
// otherwise the next connect could find it taken.
class TestCliTunnel : public QObject {
    Q_OBJECT
private slots:
    void config_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("selectorTag");
        QTest::addColumn<QString>("selectorDefault");
        QTest::addColumn<QStringList>("autoMembers");
        QTest::addColumn<QString>("finalTag");
        QTest::addColumn<bool>("tun");
        const QStringList twoLinks{QStringLiteral("one"), QStringLiteral("two")};
        // With no --node the first node is taken: the selector stays on "auto", and "auto" is
        // narrowed to that one node.
        QTest::newRow("external, first node, automatic") << kLinks << QStringList() << QStringLiteral("proxy") << QStringLiteral("auto")
                                                         << QStringList{QStringLiteral("one")} << QStringLiteral("proxy") << false;
        // A node given together with its transport becomes the selector's default itself, while
        // "auto" keeps both nodes.
        QTest::newRow("external, node and transport, tun")
            << kLinks << QStringList{QStringLiteral("--node"), QStringLiteral("ext-1-two"), QStringLiteral("--proto"), QStringLiteral("Trojan"), QStringLiteral("--tun")}
            << QStringLiteral("proxy") << QStringLiteral("two") << twoLinks << QStringLiteral("proxy") << true;
        QTest::newRow("external, unknown node: the first one")
            << kLinks << QStringList{QStringLiteral("--node"), QStringLiteral("nope")} << QStringLiteral("proxy")
            << QStringLiteral("auto") << QStringList{QStringLiteral("one")} << QStringLiteral("proxy") << false;
        // The --proto value picks the hysteria2 entry of nl3, so the selector defaults to
        // q-NL3-HY2 and "auto" keeps all three nodes, de1 included.
        QTest::newRow("service, node with chosen transport")
            << QStringLiteral("tok") << QStringList{QStringLiteral("--node"), QStringLiteral("nl3"), QStringLiteral("--proto"), QString::fromUtf8("Турбо")}
            << QStringLiteral("select") << QStringLiteral("q-NL3-HY2")
            << QStringList{QStringLiteral("q-NL3-VLESS"), QStringLiteral("q-NL3-HY2"), QStringLiteral("q-DE1-VLESS")}
            << QStringLiteral("select") << false;
        // Without --proto, "auto" is narrowed to the two transports of nl3 and stays the default.
        // The last column is true because config() adds --tun for this row.
        QTest::newRow("service, node on automatic transport")
            << QStringLiteral("tok") << QStringList{QStringLiteral("--node"), QStringLiteral("nl3")} << QStringLiteral("select")
            << QStringLiteral("auto") << QStringList{QStringLiteral("q-NL3-VLESS"), QStringLiteral("q-NL3-HY2")}
            << QStringLiteral("select") << true;
    }
    void config()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, options);
        QFETCH(QString, selectorTag);
        QFETCH(QString, selectorDefault);
        QFETCH(QStringList, autoMembers);
        QFETCH(QString, finalTag);
        QFETCH(bool, tun);
        Cli cli;
        // Matched by row name: if the row is renamed in config_data alone, --tun is no longer
        // passed while the row still expects two inbounds.
        if (QTest::currentDataTag() == QByteArray("service, node on automatic transport"))
            options << QStringLiteral("--tun");
        QCOMPARE(cli.run(QStringList{QStringLiteral("config"), source} + options), 0);
        QVERIFY(cli.out.endsWith('\n'));
        // ordered_json keeps the keys in the order printed. The default json type sorts them,
        // which would break both the byte comparison and the key order check below.
        const Json doc = Json::parse(cli.out.trimmed().toStdString());
        QCOMPARE(QByteArray::fromStdString(doc.dump()) + '\n', cli.out); // compact, as the core gets it
        std::string keys;
        for (auto it = doc.begin(); it != doc.end(); ++it)
            keys += it.key() + ",";
        QCOMPARE(QString::fromStdString(keys), QStringLiteral("log,dns,experimental,inbounds,outbounds,route,"));
        // In TUN mode the tun inbound comes first with a second one after it; otherwise the mixed
        // inbound stands alone.
        QCOMPARE(doc["inbounds"].size(), size_t(tun ? 2 : 1));
        QCOMPARE(doc["inbounds"][0]["type"], Json(tun ? "tun" : "mixed"));
        // The lookup result is dereferenced unchecked, so a missing selector crashes the test
        // instead of failing a comparison.
        QCOMPARE((*outbound(doc, selectorTag.toStdString()))["default"], Json(selectorDefault.toStdString()));
        Json members = Json::array();
        for (const QString &m : autoMembers)
            members.push_back(m.toStdString());
        QCOMPARE((*outbound(doc, "auto"))["outbounds"], members);
        QCOMPARE(doc["route"]["final"], Json(finalTag.toStdString()));
        QVERIFY(!outbound(doc, "dns-out"));
        // Nothing is stored and no configuration of the client is touched.
        QVERIFY(!QFile::exists(cli.fx.runDir() + QStringLiteral("/config.json")));
    }

    void configToFile()
    {
        Cli cli;
        QCOMPARE(cli.run({QStringLiteral("config"), kLinks}), 0);
        const QByteArray printed = cli.out;
        // run() appends, so without this the check that -o prints nothing would see the first
        // run's output.
        cli.out.clear();
        const QString path = cli.fx.root() + QStringLiteral("-out.json");
        QCOMPARE(cli.run({QStringLiteral("config"), kLinks, QStringLiteral("-o"), path}), 0);
        QCOMPARE(cli.out, QByteArray());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Each configuration has a control secret of its own; the rest is the same.
        static const QRegularExpression secret(QStringLiteral(R"("secret":\s*"[0-9a-f]{32}")"));
        // The file has no final newline but the printed form does, so one is added before
        // comparing.
        QString written = QString::fromUtf8(f.readAll() + '\n');
        QString shown = QString::fromUtf8(printed);
        // Counted first because replace() edits the string in place. Exactly one match shows that
        // the comparison below hides a single value and nothing more.
        QCOMPARE(written.count(secret), 1);
        QCOMPARE(written.replace(secret, QString()), shown.replace(secret, QString()));
#ifndef Q_OS_WIN
        // The mask 0x0077 covers the read, write and execute bits of group and others, which must
        // all be clear because the file holds the control secret. Owner bits lie outside the mask.
        QCOMPARE(QFile::permissions(path) & 0x0077, QFileDevice::Permissions());
#endif
    }

    void configFailures()
    {
        Cli cli;
        // No source is a usage error, exit code 2.
        QCOMPARE(cli.run({QStringLiteral("config")}), 2);
        Cli broken;
        broken.service.route(QStringLiteral("/s/tok"), LocalHttpServer::Response::text("gone", 500));
        // A service error has to give a non-zero exit and a message on stderr, with stdout empty
        // so that redirected output never holds part of a configuration.
        QVERIFY(broken.run({QStringLiteral("config"), QStringLiteral("tok")}) != 0);
        QVERIFY(broken.out.isEmpty());
        QVERIFY(!broken.err.isEmpty());
    }

    void connectAndStop()
    {
#ifdef Q_OS_WIN
        QSKIP("needs a terminate signal");
#else
        Cli cli;
        QVERIFY(cli.fx.installCore());
        cli.start({QStringLiteral("connect"), kLinks, QStringLiteral("--node"), QStringLiteral("ext-1-two")});
        // Waits for the status line of the first connected second; its third field is the address
        // served by the local /ip route.
        QTRY_VERIFY_WITH_TIMEOUT(cli.out.contains("connected\t00:00:01\t203.0.113.9\t"), 15000);
        const QList<QByteArray> lines = cli.out.trimmed().split('\n');
        QVERIFY(lines.last().endsWith("Mbit/s"));
        ::kill(pid_t(cli.process.processId()), SIGTERM);
        // SIGTERM counts as an ordinary stop: the CLI exits with 0, prints a final "disconnected"
        // line and terminates its core, whose log confirms it.
        QVERIFY(cli.finish(10000));
        QCOMPARE(cli.process.exitCode(), 0);
        QVERIFY2(cli.out.trimmed().split('\n').last().startsWith("disconnected\t"), cli.out.constData());
        QTRY_VERIFY(portFree(23080));
        QFile log(cli.fx.runDir() + QStringLiteral("/singbox.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("fake core: terminated"));
#endif
    }

    void connectFails_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        // Tells whether a "connected" line must appear before the failure, which separates a core
        // lost in use from one that never came up.
        QTest::addColumn<bool>("connectsFirst");
        QTest::newRow("never ready") << QStringLiteral("never-ready") << TunnelException::notReady().message() << false;
        QTest::newRow("dies while connected, Kill Switch off")
            << QStringLiteral("exit-after=2.5") << TunnelException::coreExited().message() << true;
        QTest::newRow("refuses to start") << QStringLiteral("refuse") << TunnelException::coreExited().message() << false;
    }
    void connectFails()
    {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        QFETCH(bool, connectsFirst);
        Cli cli;
        QVERIFY(cli.fx.installCore());
        // With the Kill Switch off, losing the core ends the command, so finish() can expect an
        // exit in every row.
        cli.start({QStringLiteral("connect"), kLinks, QStringLiteral("--no-routing"), QStringLiteral("--kill-switch"), QStringLiteral("off")}, mode);
        QVERIFY(cli.finish(20000));
        QVERIFY(cli.process.exitCode() != 0);
        QCOMPARE(QString::fromUtf8(cli.err).trimmed(), message);
        // A status line of the connected state ("disconnected" lines do not count).
        const bool sawConnected = cli.out.startsWith("connected\t") || cli.out.contains("\nconnected\t");
        QVERIFY2(sawConnected == connectsFirst, cli.out.constData());
        QTRY_VERIFY(portFree(23080));
    }

    // While a client holds the per-user lock, connect refuses to run; other commands do not care.
    void connectRefusedWhileClientRuns()
    {
        Cli cli;
        QVERIFY(cli.fx.installCore());
        // Locks the folder this Cli uses and holds it to the end of the slot, so the later
        // commands also run with the lock taken.
        SingleInstance client(cli.fx.root());
        QVERIFY(client.tryLock());
        QCOMPARE(cli.run({QStringLiteral("connect"), kLinks}), 3);
        QCOMPARE(QString::fromUtf8(cli.err).trimmed(), QString::fromUtf8("QOVI уже запущен."));
        // The refusal comes before any configuration is written, so the running client's files
        // stay untouched.
        QVERIFY(!QFile::exists(cli.fx.runDir() + QStringLiteral("/config.json")));
        cli.err.clear();
        QCOMPARE(cli.run({QStringLiteral("config"), kLinks}), 0);
        QCOMPARE(cli.err, QByteArray());
        // A bad option value is a usage error before anything else.
        QCOMPARE(cli.run({QStringLiteral("connect"), kLinks, QStringLiteral("--kill-switch"), QStringLiteral("maybe")}), 2);
    }

    void connectWithoutCore()
    {
        Cli cli;
        // installCore() is left out on purpose here, so connect must report the missing core.
        cli.start({QStringLiteral("connect"), kLinks});
        QVERIFY(cli.finish(10000));
        QVERIFY(cli.process.exitCode() != 0);
        QCOMPARE(QString::fromUtf8(cli.err).trimmed(), TunnelException::coreMissing().message());
    }

    // With --through-core the delays come from the core another process runs.
    void pingThroughCore()
    {
#ifdef Q_OS_WIN
        QSKIP("needs a terminate signal");
#else
        QTcpServer node; // its backlog completes the handshakes; nothing more is needed
        QVERIFY(node.listen(QHostAddress::LocalHost, 0));
        // Both links get the same port from one arg() call, which replaces every %1.
        const QString links =
            QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:%1?security=none#up\n"
                           "hysteria2://pw@127.0.0.1:%1#udp")
                .arg(node.serverPort());
        {
            // Runs before any core is started, so the command has nothing to ask and exits with 1.
            Cli idle;
            QCOMPARE(idle.run({QStringLiteral("ping"), links, QStringLiteral("--through-core")}), 1);
            QVERIFY2(idle.err.contains("no core is running"), idle.err.constData());
        }
        Cli connection;
        QVERIFY(connection.fx.installCore());
        connection.start({QStringLiteral("connect"), links, QStringLiteral("--no-routing")});
        QTRY_VERIFY_WITH_TIMEOUT(connection.out.contains("connected\t"), 15000);

        // The same user's data folder, where the running core's control secret is.
        Cli ping;
        // root() lies one level below the data home, so its parent is what XDG_DATA_HOME must name
        // for this run to find the other's files.
        ping.dataHome = QFileInfo(connection.fx.root()).path();
        QCOMPARE(ping.run({QStringLiteral("ping"), links, QStringLiteral("--through-core")}), 0);
        const QList<QByteArray> lines = ping.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith("ext-0-up\tup\t127.0.0.1\t") && lines[0].endsWith(" ms"), lines[0]);
        // The listener accepts TCP only, yet the hysteria2 node must show a delay too: the figure
        // comes from the running core, not from a direct connection to the node.
        QVERIFY2(lines[1].startsWith("ext-1-udp\tudp\t127.0.0.1\t") && lines[1].endsWith(" ms"), lines[1]);

        ::kill(pid_t(connection.process.processId()), SIGTERM);
        QVERIFY(connection.finish(10000));
        QTRY_VERIFY(portFree(23090));
#endif
    }

    // Checks only the start of each line. Whether something listens on ports 443 and 8443 depends
    // on the machine, so the delay field is left open; the exit code must be 0 either way.
    void ping()
    {
        Cli cli;
        QCOMPARE(cli.run({QStringLiteral("ping"), kLinks}), 0);
        const QList<QByteArray> lines = cli.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith("ext-0-one\tone\t127.0.0.1\t"));
        QVERIFY(lines[1].startsWith("ext-1-two\ttwo\t127.0.0.1\t"));
    }
};

QTEST_GUILESS_MAIN(TestCliTunnel)
#include "test_cli_tunnel.moc"
