// The server list: derived selection, ping rounds on loopback, auto-select and loading. Delays
// through the stand-in core use its fixed control port: QOVI_USES_FIXED_PORTS.
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/tunnel/control_api.h"
#include "data/tunnel/singbox_service.h"
#include "features/connect/connect_controller.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "support/await_within.h"
#include "support/local_http_server.h"
#include "support/stub_engine.h"
#include "support/tunnel_fixture.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

namespace {

// The id doubles as the name. Labels and tags pair up by position; a label beyond the end of tags
// gets an empty tag, because QStringList::value returns a default there.
QoviNode node(const QString &id, const QString &host, const QStringList &labels = {}, const QStringList &tags = {})
{
    QoviNode n;
    n.id = id;
    n.name = id;
    n.host = host;
    n.protocols = labels;
    for (qsizetype i = 0; i < labels.size(); ++i)
        n.protoTags.insert(labels[i], tags.value(i));
    return n;
}

// Sets the level together with the delay, so a test node never carries a level that contradicts
// its pingMs.
QoviNode pinged(QoviNode n, int ms) { return n.copyWith({.pingMs = ms, .pingLevel = QoviNode::levelFor(ms)}); }

// A listener that accepts and drops every connection.
struct Listener {
    QTcpServer server;
    Listener()
    {
        // Room for every connect of a round, so none waits for a SYN retry.
        server.setListenBacklogSize(1024);
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            // Drains the whole queue on each signal. The deleteLater connection is made before the
            // disconnect, because a socket with nothing left to write can report disconnected
            // right away, and it would then stay alive as long as the server.
            while (QTcpSocket *s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                s->disconnectFromHost();
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
};

// A port that nothing listens on.
quint16 closedPort()
{
    // The system hands out a free port and the destructor closes the listener on return. Nothing
    // reserves the number afterwards, so callers use it soon and bind nothing to it.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Each code becomes one outbound, so NL3 gives the tag q-NL3-VLESS. Every entry ends in a comma,
// and the closing direct outbound makes the JSON valid even for an empty list of codes.
QByteArray subscription(const QStringList &codes)
{
    QByteArray out = R"({"outbounds":[)";
    for (const QString &code : codes)
        out += R"({"type":"vless","tag":"q-)" + code.toUtf8() + R"(-VLESS","server":"127.0.0.1","server_port":443},)";
    return out + R"({"type":"direct","tag":"direct"}]})";
}

struct Rig {
    LocalHttpServer service;
    QoviScope scope;
    ServersController *servers;
    StubEngine *engine;
    explicit Rig(quint16 pingPort)
    {
        scope.place<PreferenceStore>(PreferenceStore::inMemory());
        Endpoints e = Endpoints::defaults();
        e.serviceBase = service.base();
        // HTTPS: the core's delay test refuses a plain HTTP address.
        e.checkUrl = QStringLiteral("https://127.0.0.1:%1/204").arg(service.port());
        service.route(QStringLiteral("/204"), LocalHttpServer::Response::text("", 204));
        scope.place<Endpoints>(std::make_unique<Endpoints>(e));
        engine = &scope.place<TunnelEngine>(std::make_unique<StubEngine>());
        servers = &scope.read<ServersController>();
        servers->setPingPort(pingPort);
    }
    const ServersState &state() const { return servers->current(); }
    void import(const QString &text)
    {
        awaitWithin(scope.read<ProfileController>().importToken(text, false), 60, "importToken");
    }
    QStringList ids() const
    {
        QStringList out;
        for (const QoviNode &n : state().nodes)
            out << n.id;
        return out;
    }
    int pingOf(const QString &name) const
    {
        for (const QoviNode &n : state().nodes)
            if (n.name == name)
                return n.pingMs;
        return -1;
    }
};

// 1..998 measured, 999 unreachable, 0 not measured.
QString verdict(int ms)
{
    // Turns a delay that varies from run to run into a fixed word to compare. A number outside 0
    // to 999 stays visible in the failure text: 1000 becomes "bad 1000".
    return ms == 0                ? QStringLiteral("unmeasured")
           : ms == 999            ? QStringLiteral("unreachable")
           : ms >= 1 && ms <= 998 ? QStringLiteral("measured")
                                  : QStringLiteral("bad %1").arg(ms);
}

// Share links whose {up} is a listening port and {down} a closed one.
QString withPorts(QString links, quint16 up, quint16 down)
{
    return links.replace(QStringLiteral("{up}"), QString::number(up))
        .replace(QStringLiteral("{down}"), QString::number(down));
}

// The stand-in core running the configuration a connect with this profile writes.
struct RunningCore {
    QTemporaryDir dir;
    QProcess process;
    QByteArray output;
    bool start(const ProfileState &profile)
    {
        const auto doc = outcomeOf(
            SingboxService::buildDocument(profile.subUrl, profile.extOutboundsJson(), {}, std::nullopt, false));
        if (!doc.value)
            return false;
        // The client's own core: it knows the control secret it wrote.
        ControlApi::remember(QString::fromStdString((*doc.value)["experimental"]["clash_api"]["secret"].get<std::string>()));
        QFile file(dir.filePath(QStringLiteral("config.json")));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(doc.value->dump())) < 0)
            return false;
        file.close();
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { output += process.readAllStandardOutput(); });
        process.start(TunnelFixture::toolPath(QStringLiteral("fake_singbox")),
                      {QStringLiteral("run"), QStringLiteral("-c"), file.fileName()});
        return QTest::qWaitFor([this] { return output.contains("готов") || process.state() == QProcess::NotRunning; },
                               10000) &&
               process.state() == QProcess::Running;
    }
    ~RunningCore()
    {
        process.kill();
        process.waitForFinished(3000);
    }
};

} // namespace

class TestServersController : public QObject {
    Q_OBJECT
private slots:
    // An empty choice means no entry in the map, and an empty tag means that selectedTag() must
    // hold no value.
    void derived_data()
    {
        QTest::addColumn<QString>("selectedId");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QStringList>("nodeTags");
        // Labels met as VLESS then Hysteria2: the tags keep that order, not the map's.
        const QStringList both{QStringLiteral("b-V"), QStringLiteral("b-H")};
        QTest::newRow("automatic transport") << QStringLiteral("b") << QString() << QStringLiteral("b") << QString() << both;
        QTest::newRow("chosen transport") << QStringLiteral("b") << QStringLiteral("Hysteria2") << QStringLiteral("b")
                                          << QStringLiteral("b-H") << both;
        // The choice stays stored and is still shown as TUIC, but it yields no tag because node b
        // has no such label.
        QTest::newRow("label the node lacks") << QStringLiteral("b") << QStringLiteral("TUIC") << QStringLiteral("b")
                                              << QString() << both;
        QTest::newRow("unknown id selects the first") << QStringLiteral("zz") << QString() << QStringLiteral("a")
                                                      << QString() << QStringList{QStringLiteral("a-V")};
    }
    void derived()
    {
        QFETCH(QString, selectedId);
        QFETCH(QString, choice);
        QFETCH(QString, selected);
        QFETCH(QString, tag);
        QFETCH(QStringList, nodeTags);
        ServersState s;
        s.nodes = {node(QStringLiteral("a"), QString(), {QStringLiteral("VLESS")}, {QStringLiteral("a-V")}),
                   node(QStringLiteral("b"), QString(), {QStringLiteral("VLESS"), QStringLiteral("Hysteria2")},
                        {QStringLiteral("b-V"), QStringLiteral("b-H")})};
        s.selectedId = selectedId;
        // The key is the id of the node expected to be selected, not selectedId, since the lookup
        // goes by node. An empty choice is not inserted, which leaves the automatic label as the
        // answer.
        if (!choice.isEmpty())
            s.protoChoice.insert(selected, choice);
        QCOMPARE(s.selected().id, selected);
        QCOMPARE(s.protoFor(selected), choice.isEmpty() ? ServersState::autoLabel() : choice);
        QCOMPARE(s.selectedTag(), tag.isEmpty() ? std::nullopt : std::optional<QString>(tag));
        QCOMPARE(s.selectedNodeTags(), nodeTags);
    }

    void initialState()
    {
        const ServersState s = ServersState::initial();
        QCOMPARE(s.selectedId, QStringLiteral("nl-3"));
        QCOMPARE(s.nodes.size(), 2);
        QCOMPARE(s.nodes[1].name, QString::fromUtf8("Польша · PL-1"));
        // The initial nodes carry no tags, so there is nothing to offer the core before a profile
        // is loaded.
        QCOMPARE(s.selectedNodeTags(), QStringList());
        QVERIFY(!s.pinging && !s.loading && s.protoChoice.isEmpty());
    }

    void tcpPing()
    {
        Listener listener;
        const int up = outcomeOf(ServersController::tcpPing(QStringLiteral("127.0.0.1"), listener.port())).value.value_or(0);
        QVERIFY2(up >= 1 && up <= 998, qPrintable(QString::number(up)));
        QCOMPARE(outcomeOf(ServersController::tcpPing(QStringLiteral("127.0.0.1"), closedPort())).value, std::optional<int>(999));
    }

    // More nodes than the process may hold sockets for: each one is still measured.
    void largeRound()
    {
#ifndef Q_OS_WIN
        // A small descriptor limit, as on systems that keep the default of 1,024.
        rlimit old{};
        getrlimit(RLIMIT_NOFILE, &old);
        rlimit small = old;
        // Only the soft limit is lowered; the hard one keeps its value, so the old limit can be
        // set again without privileges. The listener lives in this process too, so a probe can
        // hold two descriptors, and 1,100 at once would need about 2,200 against the 320 allowed.
        small.rlim_cur = 320;
        QVERIFY(setrlimit(RLIMIT_NOFILE, &small) == 0);
        // A failing check returns from the test at once, and the guard then still restores the
        // limit for the tests that follow.
        auto restore = qScopeGuard([old] { setrlimit(RLIMIT_NOFILE, &old); });
#endif
        Listener listener;
        Rig rig(listener.port());
        QList<QoviNode> nodes;
        for (int i = 0; i < 1100; ++i)
            nodes << node(QStringLiteral("n%1").arg(i), QStringLiteral("127.0.0.1"));
        // These two land at indexes 1100 and 1101: one has no address to probe, the other an
        // address where the listener is not bound. Both must end as unreachable.
        nodes << node(QStringLiteral("nohost"), QString()) << node(QStringLiteral("refused"), QStringLiteral("127.0.0.2"));
        // The list is published directly, so neither a download nor an import takes part in the
        // round.
        rig.servers->state().publish(rig.state().copyWith({.nodes = nodes}));
        QCOMPARE(failureOf(rig.servers->refreshPings()), QString());
        QVERIFY(!rig.state().pinging);
        QCOMPARE(rig.state().nodes.size(), nodes.size());
        for (int i = 0; i < 1100; ++i) {
            const QoviNode &n = rig.state().nodes[i];
            // Comparing ids by index shows that results were written back without reordering the
            // list, although probes may finish in another order.
            QCOMPARE(n.id, nodes[i].id);
            QVERIFY2(n.pingMs >= 1 && n.pingMs <= 998, qPrintable(n.id + QLatin1Char(' ') + QString::number(n.pingMs)));
            QCOMPARE(n.pingLevel, QoviNode::levelFor(n.pingMs));
        }
        QCOMPARE(rig.state().nodes[1100].pingMs, 999);
        QCOMPARE(rig.state().nodes[1101].pingMs, 999);
        // An unreachable node gets the full level, the same value levelFor() would be asked for at
        // 999.
        QCOMPARE(rig.state().nodes[1101].pingLevel, 1.0);
    }

    // A round that ends after the list was replaced writes to the new list by id.
    void roundAfterListReplaced()
    {
        Listener listener;
        Rig rig(listener.port());
        rig.servers->state().publish(rig.state().copyWith(
            {.nodes = QList<QoviNode>{node(QStringLiteral("a"), QStringLiteral("127.0.0.1")), node(QStringLiteral("b"), QStringLiteral("127.0.0.1"))}}));
        // The coroutine runs up to its first suspension at the call, so pinging is already set
        // before the task is awaited.
        auto round = rig.servers->refreshPings();
        QVERIFY(rig.state().pinging);
        // "Обновить" during a round changes nothing.
        QCOMPARE(failureOf(rig.servers->refreshPings()), QString());
        QVERIFY(rig.state().pinging);
        // Swaps the list while the probes are out: a disappears, b moves from index 1 to index 0,
        // and c is new.
        rig.servers->state().publish(rig.state().copyWith(
            {.nodes = QList<QoviNode>{node(QStringLiteral("b"), QStringLiteral("127.0.0.1")), node(QStringLiteral("c"), QStringLiteral("127.0.0.1"))}}));
        // Awaiting the first task lets its results arrive. Writing them by index would give b the
        // delay of a and give c the delay of b.
        QCOMPARE(failureOf(std::move(round)), QString());
        QCOMPARE(rig.ids(), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
        QVERIFY(rig.state().nodes[0].pingMs >= 1 && rig.state().nodes[0].pingMs <= 998);
        // c was not in the list when the round began, so it keeps 0, the unmeasured value.
        QCOMPARE(rig.state().nodes[1].pingMs, 0);
        QVERIFY(!rig.state().pinging);
    }

    void selectFastest_data()
    {
        QTest::addColumn<QList<int>>("pings");
        QTest::addColumn<QList<int>>("udpOnly"); // indexes of nodes a TCP probe cannot judge
        QTest::addColumn<QString>("selected");
        QTest::newRow("ties keep list order") << QList<int>{120, 45, 45} << QList<int>{} << QStringLiteral("n1");
        QTest::newRow("all unreachable") << QList<int>{999, 999, 999} << QList<int>{} << QStringLiteral("n2");
        QTest::newRow("unmeasured never chosen") << QList<int>{0, 998, 999} << QList<int>{} << QStringLiteral("n1");
        QTest::newRow("udp-only passed over beside measured nodes")
            << QList<int>{0, 300, 999} << QList<int>{0} << QStringLiteral("n1");
        QTest::newRow("udp-only taken when nothing is measured")
            << QList<int>{999, 0, 999} << QList<int>{1} << QStringLiteral("n1");
        QTest::newRow("selected udp-only node stays")
            << QList<int>{0, 999, 0} << QList<int>{0, 2} << QStringLiteral("n2");
    }
    void selectFastest()
    {
        QFETCH(QList<int>, pings);
        QFETCH(QList<int>, udpOnly);
        QFETCH(QString, selected);
        Rig rig(closedPort());
        QList<QoviNode> nodes;
        for (int i = 0; i < pings.size(); ++i) {
            QoviNode n =
                node(QStringLiteral("n%1").arg(i), udpOnly.contains(i) ? QStringLiteral("127.0.0.1") : QString());
            n.udpOnly = udpOnly.contains(i);
            nodes << pinged(n, pings[i]);
        }
        rig.servers->state().publish(rig.state().copyWith({.nodes = nodes, .selectedId = QStringLiteral("n2")}));
        rig.servers->selectFastest();
        QCOMPARE(rig.state().selectedId, selected);
    }

    void autoSelectPings()
    {
        Listener listener;
        Rig rig(listener.port());
        // Both nodes start unmeasured with the unreachable one selected, so "up" can win only if
        // autoSelect() finishes a ping round before it chooses.
        rig.servers->state().publish(rig.state().copyWith(
            {.nodes = QList<QoviNode>{node(QStringLiteral("down"), QStringLiteral("127.0.0.2")), node(QStringLiteral("up"), QStringLiteral("127.0.0.1"))},
             .selectedId = QStringLiteral("down")}));
        QCOMPARE(failureOf(rig.servers->autoSelect()), QString());
        QCOMPARE(rig.state().selectedId, QStringLiteral("up"));
        // An automatic choice waits for the next connection.
        QVERIFY(!rig.scope.created<ConnectController>());
    }

    void loadsServiceSubscription()
    {
        Rig rig(closedPort());
        rig.service.route(QStringLiteral("/s/one"), LocalHttpServer::Response::json(subscription({QStringLiteral("NL3"), QStringLiteral("DE1")})));
        rig.service.route(QStringLiteral("/s/two"), LocalHttpServer::Response::json(subscription({QStringLiteral("PL1"), QStringLiteral("DE1")})));
        rig.service.route(QStringLiteral("/s/bad"), LocalHttpServer::Response::text("down", 500));

        rig.import(QStringLiteral("one"));
        // The tag q-NL3-VLESS becomes the id nl3. Polling is needed because the download goes on
        // after the import has returned.
        QTRY_COMPARE(rig.ids(), (QStringList{QStringLiteral("nl3"), QStringLiteral("de1")}));
        QTRY_VERIFY(!rig.state().pinging && !rig.state().loading);
        QVERIFY(rig.servers->loaded());
        QCOMPARE(rig.state().selectedId, QStringLiteral("nl3"));
        // The default port is closed, so 999 shows that a round followed the download without
        // being asked for.
        QCOMPARE(rig.state().nodes[0].pingMs, 999);
        rig.servers->select(QStringLiteral("de1"));

        // The new list still has de1: the selection stays.
        rig.import(QStringLiteral("two"));
        QTRY_COMPARE(rig.ids(), (QStringList{QStringLiteral("pl1"), QStringLiteral("de1")}));
        QCOMPARE(rig.state().selectedId, QStringLiteral("de1"));

        // A failed download keeps the list; the demo link asks for nothing.
        rig.import(QStringLiteral("bad"));
        // The import has returned while the list is still on its way. Checking this first keeps
        // the next wait from passing before the download has begun.
        QVERIFY(rig.state().loading);
        QTRY_VERIFY(!rig.state().loading);
        QCOMPARE(rig.ids(), (QStringList{QStringLiteral("pl1"), QStringLiteral("de1")}));
        const qsizetype asked = rig.service.requests().size();
        rig.import(QString());
        // A request that should not happen cannot be polled for, so the test allows it 100 ms to
        // appear and then compares the count.
        QTest::qWait(100);
        QCOMPARE(rig.service.requests().size(), asked);
        QCOMPARE(rig.ids(), (QStringList{QStringLiteral("pl1"), QStringLiteral("de1")}));
    }

    // A slow list for a profile that has been replaced meanwhile is not installed.
    void lateListDropped()
    {
        Rig rig(closedPort());
        LocalHttpServer::Response slow = LocalHttpServer::Response::json(subscription({QStringLiteral("BG1")}));
        slow.delayMs = 400;
        rig.service.route(QStringLiteral("/s/slow"), slow);
        rig.service.route(QStringLiteral("/s/fast"), LocalHttpServer::Response::json(subscription({QStringLiteral("GB1")})));
        rig.import(QStringLiteral("slow"));
        rig.import(QStringLiteral("fast"));
        QTRY_COMPARE(rig.ids(), QStringList{QStringLiteral("gb1")});
        // 600 ms exceeds the 400 ms delay of the slow answer, so it has had time to arrive and
        // must have been dropped.
        QTest::qWait(600);
        QCOMPARE(rig.ids(), QStringList{QStringLiteral("gb1")});
        QVERIFY(!rig.state().loading);
    }

    void loadsExternalNodes()
    {
        Rig rig(closedPort());
        rig.import(QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443?security=none#one\n"
                                  "trojan://secret@127.0.0.1:8443#two"));
        // No polling here: pasted links need no download, so the nodes are there as soon as the
        // import returns. The id joins the position and the name, as in ext-0-one.
        QCOMPARE(rig.ids(), (QStringList{QStringLiteral("ext-0-one"), QStringLiteral("ext-1-two")}));
        QCOMPARE(rig.state().selectedId, QStringLiteral("ext-0-one"));
        QTRY_VERIFY(!rig.state().pinging);
        QCOMPARE(rig.state().nodes[1].pingMs, 999);
    }

    // External nodes are probed on their own port; UDP-only ones are not judged by TCP at all.
    void probePorts_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");
        QTest::newRow("own port listening")
            << QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:{up}?security=none#n")
            << QStringLiteral("measured");
        QTest::newRow("own port closed") << QStringLiteral("trojan://pw@127.0.0.1:{down}#n")
                                         << QStringLiteral("unreachable");
        // The port placeholder stands outside quotes, because the document needs a JSON number
        // there.
        QTest::newRow("sing-box document port")
            << QStringLiteral(
                   R"({"outbounds":[{"type":"shadowsocks","tag":"n","server":"127.0.0.1","server_port":{up},"method":"none","password":"x"}]})")
            << QStringLiteral("measured");
        // The port does accept TCP, so a TCP probe would report it as measured. Unmeasured
        // therefore shows that no such verdict was taken.
        QTest::newRow("hysteria2 on a TCP listener")
            << QStringLiteral("hysteria2://pw@127.0.0.1:{up}#n") << QStringLiteral("unmeasured");
        QTest::newRow("tuic") << QStringLiteral("tuic://11111111-2222-3333-4444-555555555555:pw@127.0.0.1:{up}#n")
                              << QStringLiteral("unmeasured");
    }
    void probePorts()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        Listener up;
        Rig rig(closedPort()); // the default port leads nowhere
        rig.import(withPorts(link, up.port(), closedPort()));
        // Waits for the list as well as for the round, since pinging is also false before anything
        // has been loaded.
        QTRY_VERIFY(rig.state().nodes.size() == 1 && !rig.state().pinging);
        QCOMPARE(verdict(rig.pingOf(QStringLiteral("n"))), expected);
    }

    // A list that arrives while a round runs is measured by a round of its own afterwards.
    void listDuringRoundGetsItsRound()
    {
        Listener listener;
        Rig rig(listener.port());
        rig.servers->state().publish(
            rig.state().copyWith({.nodes = QList<QoviNode>{node(QStringLiteral("old"), QStringLiteral("127.0.0.1"))}}));
        auto round = rig.servers->refreshPings();
        QVERIFY(rig.state().pinging);
        // A pasted list is installed at once, while the first round is still out.
        auto import = rig.scope.read<ProfileController>().importToken(
            withPorts(QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:{up}?security=none#one\n"
                                     "trojan://pw@127.0.0.1:{up}#two"),
                      listener.port(), 0),
            false);
        // Checked before either task is awaited, so the old node is already gone while its probe
        // is still pending.
        QCOMPARE(rig.ids(), (QStringList{QStringLiteral("ext-0-one"), QStringLiteral("ext-1-two")}));
        QVERIFY(rig.state().pinging);
        QCOMPARE(failureOf(std::move(round)), QString());
        QCOMPARE(failureOf(std::move(import)), QString());
        // Neither awaited task has to cover the second round, so its end is polled for. The first
        // round knew only the old node and could not have measured these two.
        QTRY_VERIFY(!rig.state().pinging);
        QCOMPARE(verdict(rig.pingOf(QStringLiteral("one"))), QStringLiteral("measured"));
        QCOMPARE(verdict(rig.pingOf(QStringLiteral("two"))), QStringLiteral("measured"));
    }

    // Connected, a round asks the running core for each node's delay to the check address.
    void delaysThroughTheCore()
    {
        Listener tcpNode;
        Listener udpNode; // the stand-in reaches a UDP node's server over TCP
        const quint16 down = closedPort();
        Rig rig(closedPort());
        rig.import(QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:%1?security=none#tcp\n"
                                  "hysteria2://pw@127.0.0.1:%2#udp\n"
                                  "trojan://pw@127.0.0.1:%3#down")
                       .arg(tcpNode.port())
                       .arg(udpNode.port())
                       .arg(down));
        QTRY_VERIFY(!rig.state().pinging);
        QCOMPARE(verdict(rig.pingOf(QStringLiteral("udp"))), QStringLiteral("unmeasured"));
        QVERIFY(rig.service.requestsTo(QStringLiteral("/204")).isEmpty());

        RunningCore core;
        QVERIFY2(core.start(profileProvider(rig.scope).value()), core.output.constData());
        QCOMPARE(failureOf(rig.scope.read<ConnectController>().toggle()), QString());
        QCOMPARE(rig.scope.read<ConnectController>().current().status, VpnStatus::connected);

        QCOMPARE(failureOf(rig.servers->refreshPings()), QString());
        QCOMPARE(verdict(rig.pingOf(QStringLiteral("tcp"))), QStringLiteral("measured"));
        QCOMPARE(verdict(rig.pingOf(QStringLiteral("udp"))), QStringLiteral("measured"));
        QCOMPARE(verdict(rig.pingOf(QStringLiteral("down"))), QStringLiteral("unreachable"));
        // The core is asked for each node, with the check address and the 3 s limit.
        for (const char *tag : {"tcp", "udp", "down"}) {
            const QByteArray asked = "fake core: delay " + QByteArray(tag) + " url=https://127.0.0.1:" +
                                     QByteArray::number(rig.service.port()) + "/204 timeout=3000";
            QVERIFY2(core.output.contains(asked), core.output.constData());
        }
        QCOMPARE(rig.engine->stops, 0);
    }

    // A background refresh while connected: the list follows, the connection stays, and a
    // selected node that is gone gives way to the best one.
    void backgroundRefreshKeepsTheConnection_data()
    {
        // Chooses both the source and the format: share links from a plain address, or a sing-box
        // document behind a service token.
        QTest::addColumn<bool>("service");
        QTest::newRow("link of another service") << false;
        QTest::newRow("service subscription") << true;
    }
    void backgroundRefreshKeepsTheConnection()
    {
        QFETCH(bool, service);
        Listener listener;
        const quint16 down = closedPort();
        Rig rig(listener.port()); // service nodes are probed on the default port
        ProfileController &profile = rig.scope.read<ProfileController>();
        int served = 0; // node lists asked for
        // Each list in turn: the selected node goes, a new one comes, then failures.
        auto links = [&](const QString &gone) {
            // The first node points at the closed port and keeps its place under a changing name;
            // "kept" points at the listener. The node expected to win is thus never the first one.
            return QStringLiteral("trojan://pw@127.0.0.1:%1#%2\ntrojan://pw@127.0.0.1:%3#kept")
                .arg(down)
                .arg(gone)
                .arg(listener.port())
                .toUtf8();
        };
        auto outbounds = [](const QString &gone) {
            return (QStringLiteral(R"({"outbounds":[{"type":"vless","tag":"q-%1-VLESS","server":"127.0.0.2"},)"
                                   R"({"type":"vless","tag":"q-KP1-VLESS","server":"127.0.0.1"}]})")
                        .arg(gone))
                .toUtf8();
        };
        auto handler = [&](const LocalHttpServer::Request &request) {
            LocalHttpServer::Response r = LocalHttpServer::Response::text("", 503);
            // A service token leads to two kinds of request. Only the one for the node list may
            // advance the counter; otherwise a profile request would use up one of the lists.
            if (service && !request.query.contains(QStringLiteral("fmt=singbox"))) {
                r = LocalHttpServer::Response::text("", 200); // the profile request
            } else {
                // Request 0 gets the first list, request 1 the second, and from request 2 on the
                // 503 set above stays in place.
                const int n = served++;
                if (n < 2)
                    r = LocalHttpServer::Response::text(
                        service ? outbounds(n == 0 ? QStringLiteral("GO1") : QStringLiteral("FR1"))
                                : links(n == 0 ? QStringLiteral("gone") : QStringLiteral("fresh")));
            }
            // Set on failures too, so each answer carries an update interval. The test later waits
            // for a refresh to become due.
            r.withHeader("profile-update-interval", "1");
            return r;
        };
        rig.service.route(QStringLiteral("/list"), handler);
        rig.service.route(QStringLiteral("/s/tok"), handler);
        rig.import(service ? QStringLiteral("tok") : rig.service.base() + QStringLiteral("/list"));
        QTRY_VERIFY(served == 1 && !rig.state().pinging && rig.state().nodes.size() == 2);
        const QString gone = service ? QStringLiteral("go1") : QStringLiteral("ext-0-gone");
        const QStringList next = service ? QStringList{QStringLiteral("fr1"), QStringLiteral("kp1")}
                                         : QStringList{QStringLiteral("ext-0-fresh"), QStringLiteral("ext-1-kept")};
        // Selects the node that the next list lacks, so the refresh has to find a replacement
        // while the connection is up.
        rig.servers->select(gone);
        QCOMPARE(failureOf(rig.scope.read<ConnectController>().toggle()), QString());
        QCOMPARE(rig.engine->starts.size(), 1);

        // The timer's turns, taken at once: the new list, then a failed refresh.
        QTRY_VERIFY(profile.refreshDueIn().has_value());
        // The first turn must fetch the second list. Waiting for served to reach 2 keeps the idle
        // flags from being read before the request is made.
        QCOMPARE(failureOf(profile.backgroundRefresh()), QString());
        QTRY_VERIFY(served == 2 && !rig.state().loading && !rig.state().pinging);
        // This turn gets the 503. The task still ends without a failure, and the list from the
        // turn before has to survive it.
        QCOMPARE(failureOf(profile.backgroundRefresh()), QString());
        QTRY_VERIFY(served == 3 && !rig.state().loading && !rig.state().pinging);
        QCOMPARE(rig.ids(), next);
        // Index 1 is the node that answers. Falling back to the first entry would pick the one on
        // the unreachable address.
        QCOMPARE(rig.state().selectedId, next.at(1)); // the best one, not the first
        QCOMPARE(rig.scope.read<ConnectController>().current().status, VpnStatus::connected);
        // Still the single start from the toggle and no stop: the new selection did not restart
        // the tunnel.
        QCOMPARE(rig.engine->starts.size(), 1);
        QCOMPARE(rig.engine->stops, 0);
    }
};

// Runs the tests under a QCoreApplication, which needs no display but supplies the event loop that
// sockets, processes and awaited tasks depend on.
QTEST_GUILESS_MAIN(TestServersController)
#include "test_servers_controller.moc"
