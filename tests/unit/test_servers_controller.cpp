// The server list: derived selection, ping rounds on loopback, auto-select and loading.
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "features/connect/connect_controller.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "support/local_http_server.h"
#include "support/stub_engine.h"
#include "support/tunnel_fixture.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

namespace {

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
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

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
    explicit Rig(quint16 pingPort)
    {
        scope.place<PreferenceStore>(PreferenceStore::inMemory());
        Endpoints e = Endpoints::defaults();
        e.serviceBase = service.base();
        scope.place<Endpoints>(std::make_unique<Endpoints>(e));
        scope.place<TunnelEngine>(std::make_unique<StubEngine>());
        servers = &scope.read<ServersController>();
        servers->setPingPort(pingPort);
    }
    const ServersState &state() const { return servers->current(); }
    void import(const QString &text) { QCoro::waitFor(scope.read<ProfileController>().importToken(text, false)); }
    QStringList ids() const
    {
        QStringList out;
        for (const QoviNode &n : state().nodes)
            out << n.id;
        return out;
    }
};

} // namespace

class TestServersController : public QObject {
    Q_OBJECT
private slots:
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
        QCOMPARE(s.selectedNodeTags(), QStringList());
        QVERIFY(!s.pinging && !s.loading && s.protoChoice.isEmpty());
    }

    void tcpPing()
    {
        Listener listener;
        const int up = outcomeOf(ServersController::_tcpPing(QStringLiteral("127.0.0.1"), listener.port())).value.value_or(0);
        QVERIFY2(up >= 1 && up <= 998, qPrintable(QString::number(up)));
        QCOMPARE(outcomeOf(ServersController::_tcpPing(QStringLiteral("127.0.0.1"), closedPort())).value, std::optional<int>(999));
    }

    // More nodes than the process may hold sockets for: each one is still measured.
    void largeRound()
    {
#ifndef Q_OS_WIN
        // A small descriptor limit, as on systems that keep the default of 1,024.
        rlimit old{};
        getrlimit(RLIMIT_NOFILE, &old);
        rlimit small = old;
        small.rlim_cur = 320;
        QVERIFY(setrlimit(RLIMIT_NOFILE, &small) == 0);
        auto restore = qScopeGuard([old] { setrlimit(RLIMIT_NOFILE, &old); });
#endif
        Listener listener;
        Rig rig(listener.port());
        QList<QoviNode> nodes;
        for (int i = 0; i < 1100; ++i)
            nodes << node(QStringLiteral("n%1").arg(i), QStringLiteral("127.0.0.1"));
        nodes << node(QStringLiteral("nohost"), QString()) << node(QStringLiteral("refused"), QStringLiteral("127.0.0.2"));
        rig.servers->state().publish(rig.state().copyWith({.nodes = nodes}));
        QCOMPARE(failureOf(rig.servers->refreshPings()), QString());
        QVERIFY(!rig.state().pinging);
        QCOMPARE(rig.state().nodes.size(), nodes.size());
        for (int i = 0; i < 1100; ++i) {
            const QoviNode &n = rig.state().nodes[i];
            QCOMPARE(n.id, nodes[i].id);
            QVERIFY2(n.pingMs >= 1 && n.pingMs <= 998, qPrintable(n.id + QLatin1Char(' ') + QString::number(n.pingMs)));
            QCOMPARE(n.pingLevel, QoviNode::levelFor(n.pingMs));
        }
        QCOMPARE(rig.state().nodes[1100].pingMs, 999);
        QCOMPARE(rig.state().nodes[1101].pingMs, 999);
        QCOMPARE(rig.state().nodes[1101].pingLevel, 1.0);
    }

    // A round that ends after the list was replaced writes to the new list by id.
    void roundAfterListReplaced()
    {
        Listener listener;
        Rig rig(listener.port());
        rig.servers->state().publish(rig.state().copyWith(
            {.nodes = QList<QoviNode>{node(QStringLiteral("a"), QStringLiteral("127.0.0.1")), node(QStringLiteral("b"), QStringLiteral("127.0.0.1"))}}));
        auto round = rig.servers->refreshPings();
        QVERIFY(rig.state().pinging);
        // "Обновить" during a round changes nothing.
        QCOMPARE(failureOf(rig.servers->refreshPings()), QString());
        QVERIFY(rig.state().pinging);
        rig.servers->state().publish(rig.state().copyWith(
            {.nodes = QList<QoviNode>{node(QStringLiteral("b"), QStringLiteral("127.0.0.1")), node(QStringLiteral("c"), QStringLiteral("127.0.0.1"))}}));
        QCOMPARE(failureOf(std::move(round)), QString());
        QCOMPARE(rig.ids(), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
        QVERIFY(rig.state().nodes[0].pingMs >= 1 && rig.state().nodes[0].pingMs <= 998);
        QCOMPARE(rig.state().nodes[1].pingMs, 0);
        QVERIFY(!rig.state().pinging);
    }

    void selectFastest_data()
    {
        QTest::addColumn<QList<int>>("pings");
        QTest::addColumn<QString>("selected");
        QTest::newRow("ties keep list order") << QList<int>{120, 45, 45} << QStringLiteral("n1");
        QTest::newRow("all unreachable") << QList<int>{999, 999, 999} << QStringLiteral("n2");
        QTest::newRow("unmeasured never chosen") << QList<int>{0, 998, 999} << QStringLiteral("n1");
    }
    void selectFastest()
    {
        QFETCH(QList<int>, pings);
        QFETCH(QString, selected);
        Rig rig(closedPort());
        QList<QoviNode> nodes;
        for (int i = 0; i < pings.size(); ++i)
            nodes << pinged(node(QStringLiteral("n%1").arg(i), QString()), pings[i]);
        rig.servers->state().publish(rig.state().copyWith({.nodes = nodes, .selectedId = QStringLiteral("n2")}));
        rig.servers->_selectFastest();
        QCOMPARE(rig.state().selectedId, selected);
    }

    void autoSelectPings()
    {
        Listener listener;
        Rig rig(listener.port());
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
        QTRY_COMPARE(rig.ids(), (QStringList{QStringLiteral("nl3"), QStringLiteral("de1")}));
        QTRY_VERIFY(!rig.state().pinging && !rig.state().loading);
        QVERIFY(rig.servers->loaded());
        QCOMPARE(rig.state().selectedId, QStringLiteral("nl3"));
        QCOMPARE(rig.state().nodes[0].pingMs, 999);
        rig.servers->select(QStringLiteral("de1"));

        // The new list still has de1: the selection stays.
        rig.import(QStringLiteral("two"));
        QTRY_COMPARE(rig.ids(), (QStringList{QStringLiteral("pl1"), QStringLiteral("de1")}));
        QCOMPARE(rig.state().selectedId, QStringLiteral("de1"));

        // A failed download keeps the list; the demo link asks for nothing.
        rig.import(QStringLiteral("bad"));
        QVERIFY(rig.state().loading);
        QTRY_VERIFY(!rig.state().loading);
        QCOMPARE(rig.ids(), (QStringList{QStringLiteral("pl1"), QStringLiteral("de1")}));
        const qsizetype asked = rig.service.requests().size();
        rig.import(QString());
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
        QTest::qWait(600);
        QCOMPARE(rig.ids(), QStringList{QStringLiteral("gb1")});
        QVERIFY(!rig.state().loading);
    }

    void loadsExternalNodes()
    {
        Rig rig(closedPort());
        rig.import(QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443?security=none#one\n"
                                  "trojan://secret@127.0.0.1:8443#two"));
        QCOMPARE(rig.ids(), (QStringList{QStringLiteral("ext-0-one"), QStringLiteral("ext-1-two")}));
        QCOMPARE(rig.state().selectedId, QStringLiteral("ext-0-one"));
        QTRY_VERIFY(!rig.state().pinging);
        QCOMPARE(rig.state().nodes[1].pingMs, 999);
    }
};

QTEST_GUILESS_MAIN(TestServersController)
#include "test_servers_controller.moc"
