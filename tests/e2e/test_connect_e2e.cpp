// From an imported profile to traffic through the stand-in core and back. Binds the core's
// fixed ports: QOVI_USES_FIXED_PORTS.
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/tunnel/singbox_service.h"
#include "data/tunnel/tunnel_http.h"
#include "features/connect/connect_controller.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "support/await_within.h"
#include "support/fake_windows.h"
#include "support/local_http_server.h"
#include "support/tunnel_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QtTest>

using namespace std::chrono_literals;
using Json = SingboxService::Json;

namespace {

// Only the first link contains ":443?". The others read ":8443?", where the colon is followed by
// 8, so the port replacement in the test changes the first node alone.
const QString kLinks = QStringLiteral(
    "vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443?security=none#one\n"
    "trojan://secret@127.0.0.1:8443?sni=example.org#two\n"
    "hysteria2://pass@127.0.0.1:8443?sni=example.org#three");

// Reads the file anew on each call, so the test can compare what each connection wrote. A file
// that can't be opened gives a null Json.
Json readConfig(const TunnelFixture &fx)
{
    QFile f(fx.runDir() + QStringLiteral("/config.json"));
    if (!f.open(QIODevice::ReadOnly))
        return Json();
    return Json::parse(f.readAll().toStdString());
}

// The pointer refers into `config`, so it is valid only while that object lives unchanged. An
// unknown tag gives null.
const Json *outbound(const Json &config, const char *tag)
{
    for (const Json &o : config["outbounds"])
        if (o["tag"] == tag)
            return &o;
    return nullptr;
}

} // namespace

// One slot holds the whole sequence because each stage starts from the state the last one left:
// the move needs a live connection, and the disconnect needs the proxy values seeded before the
// first connect.
class TestConnectE2E : public QObject {
    Q_OBJECT
private slots:
    void importConnectMoveReconnectDisconnect()
    {
        TunnelFixture fx;
        QVERIFY(fx.installCore());
        LocalHttpServer echo;
        echo.route(QStringLiteral("/ip"), LocalHttpServer::Response::text("203.0.113.7\n"));
        echo.route(QStringLiteral("/blob"), LocalHttpServer::Response::text(QByteArray(1250000, 'z')));
        QTcpServer pingTarget;
        // Port 0 lets the system pick a free port, which serverPort() then supplies to both the
        // ping setting and the first link.
        QVERIFY(pingTarget.listen(QHostAddress::LocalHost, 0));

        // Declared after the fixture and the servers, so it is destroyed before them and its
        // controllers never outlive what they talk to.
        QoviScope scope;
        scope.place<PreferenceStore>(PreferenceStore::inMemory());
        Endpoints e = Endpoints::defaults();
        e.ipEchoUrl = echo.base() + QStringLiteral("/ip");
        e.checkUrl = echo.base() + QStringLiteral("/204");
        e.serviceBase = QStringLiteral("http://127.0.0.1:9");
        scope.place<Endpoints>(std::make_unique<Endpoints>(e));
        // The scope takes ownership; the reference stays usable for seeding the registry values
        // here and checking them after each stage.
        FakeWindows &windows = scope.place<ProgramRunner>(std::make_unique<FakeWindows>());
        windows.values.insert(QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), QStringLiteral("proxy.corp:3128")});
        windows.values.insert(QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("0x1")});

        // Import, then a node and a transport.
        ServersController &servers = scope.read<ServersController>();
        servers.setPingPort(pingTarget.serverPort());
        // External nodes are probed on their own port: the first one's is the listener's.
        const QString links =
            QString(kLinks).replace(QStringLiteral(":443?"), QStringLiteral(":%1?").arg(pingTarget.serverPort()));
        awaitWithin(scope.read<ProfileController>().importToken(links, false), 60, "importToken");
        QCOMPARE(servers.current().nodes.size(), 3);
        QTRY_VERIFY(!servers.current().pinging);
        // Only the first node's port leads to the listener, so only its ping has a known outcome.
        QVERIFY(servers.current().nodes[0].pingMs >= 1 && servers.current().nodes[0].pingMs <= 998);
        // Ids join the link's zero-based position and its name: the second link, "two", becomes
        // ext-1-two.
        servers.select(QStringLiteral("ext-1-two"));
        servers.chooseProto(QStringLiteral("ext-1-two"), QStringLiteral("Trojan"));

        // Connect through the stand-in core to the local IP echo.
        ConnectController &connect = scope.read<ConnectController>();
        QElapsedTimer t;
        t.start();
        connect.toggle();
        // No event loop runs between the toggle and this check, so the status must change before
        // toggle() returns.
        QCOMPARE(connect.current().status, VpnStatus::connecting);
        QTRY_COMPARE_WITH_TIMEOUT(connect.current().status, VpnStatus::connected, 15000);
        qInfo("toggle to connected: %lld ms", t.elapsed());
        QCOMPARE(connect.current().exitIp, std::optional<QString>(QStringLiteral("203.0.113.7")));
        QCOMPARE(connect.current().error, std::nullopt);
        // The address the readiness wait saw is the one shown: no second round through the tunnel.
        QCOMPARE(echo.requestsTo(QStringLiteral("/ip")).size(), 1);
        QCOMPARE(windows.values.value(QStringLiteral("ProxyServer")).data, QStringLiteral("127.0.0.1:23080"));
        Json config = readConfig(fx);
        QCOMPARE((*outbound(config, "proxy"))["default"], Json("two"));
        // QPointer becomes null when the process object is deleted, which is how the test later
        // sees that the old core is gone.
        QPointer<QProcess> firstCore = dynamic_cast<SingboxService &>(tunnelEngineProvider(scope)).process();
        QVERIFY(firstCore);

        // Bytes sent through the proxy between two ticks show up as the rate of that second.
        QTRY_COMPARE_WITH_TIMEOUT(connect.current().elapsed, 1s, 2000);
        TunnelHttp::Get get;
        get.url = echo.url(QStringLiteral("/blob"));
        get.httpProxyPort = quint16(kMixedPort);
        const auto fetched = outcomeOf(TunnelHttp::get(get));
        QVERIFY(fetched.value && fetched.value->ok());
        QCOMPARE(fetched.value->body.size(), 1250000);
        QTRY_COMPARE_WITH_TIMEOUT(connect.current().elapsed, 2s, 2000);
        // 1,250,000 bytes times 8 is 10 megabits, so one second reads about 10 Mbps; the bounds
        // allow for timing jitter and overhead.
        QVERIFY2(connect.current().downMbps > 8.5 && connect.current().downMbps < 11.0,
                 qPrintable(QString::number(connect.current().downMbps)));
        // The request itself must count, but 0.05 Mbps is only 6,250 bytes in a second, so swapped
        // directions would fail here.
        QVERIFY2(connect.current().upMbps > 0.0 && connect.current().upMbps < 0.05,
                 qPrintable(QString::number(connect.current().upMbps)));

        // Another node reconnects after the pause, on a new core, with its own selection.
        t.restart();
        servers.select(QStringLiteral("ext-2-three"));
        QCOMPARE(connect.current().status, VpnStatus::connecting);
        QTRY_COMPARE_WITH_TIMEOUT(connect.current().status, VpnStatus::connected, 15000);
        // The timer restarted just before select(), so the total includes the pause; a reconnect
        // that skipped it could finish sooner.
        QVERIFY(t.elapsed() >= ConnectController::kReconnectPauseMs);
        QTRY_VERIFY(!firstCore);
        config = readConfig(fx);
        // No transport was chosen for this node, unlike "two": the selector defaults to "auto",
        // whose only member is "three".
        QCOMPARE((*outbound(config, "auto"))["outbounds"], Json::array({"three"}));
        QCOMPARE((*outbound(config, "proxy"))["default"], Json("auto"));
        QCOMPARE(connect.current().exitIp, std::optional<QString>(QStringLiteral("203.0.113.7")));
        QCOMPARE(windows.values.value(QStringLiteral("ProxyServer")).data, QStringLiteral("127.0.0.1:23080"));

        // Disconnect: the user's own proxy comes back, the core ends, the state resets.
        QPointer<QProcess> secondCore = dynamic_cast<SingboxService &>(tunnelEngineProvider(scope)).process();
        QVERIFY(secondCore);
        // The same toggle() disconnects when connected. The state and proxy values are compared
        // without a retry, so they must be settled once it completes; only the core's end is
        // polled for.
        QCOMPARE(failureOf(connect.toggle()), QString());
        QCOMPARE(connect.current(), ConnectState{});
        QCOMPARE(windows.values.value(QStringLiteral("ProxyServer")).data, QStringLiteral("proxy.corp:3128"));
        QCOMPARE(windows.values.value(QStringLiteral("ProxyEnable")).data, QStringLiteral("0x1"));
        QTRY_VERIFY(!secondCore);
    }
};

QTEST_GUILESS_MAIN(TestConnectE2E)
#include "test_connect_e2e.moc"
