// The connection state machine, driven against a recording engine.
#include "core/boot_values.h"
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "features/connect/connect_controller.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "features/settings/settings_controller.h"
#include "data/updater/updater.h"
#include "support/archive_builder.h"
#include "support/await_within.h"
#include "support/fake_github.h"
#include "support/local_http_server.h"
#include "support/real_core.h"
#include "support/stub_engine.h"
#include "support/tunnel_fixture.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace std::chrono_literals;

// Drives ConnectController inside a scope where a StubEngine takes the tunnel's place, keeping a
// record of its calls and start arguments. The connection tests build a Rig, act through toggle,
// reconnect, checkConnection or a settings change, and compare both the published ConnectState and
// the engine's record. Engine behaviour such as delays, failures, addresses and traffic totals is
// set on the stub before the step that meets it. Waiting is done on real timers, so timing checks
// use lower bounds, tolerances or polling. Slots ending in _data supply the rows for the slot of
// the same name.
Q_DECLARE_METATYPE(ProxyOutcome)

namespace {

// The two links become the servers ext-0-one and ext-1-two: the position in this text, then the
// name after the #. Changing the order or the names here breaks the ids and tags used below. Both
// point at the loopback address.
const QString kLinks = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443?security=none#one\n"
                                      "trojan://secret@127.0.0.1:8443#two");

// A Rig must stay where it was built, because the watcher set up in its constructor captures this
// and appends to statuses.
struct Rig {
    QoviScope scope;
    // Not owned here: the scope holds the engine, and this pointer is good for as long as the
    // scope lives.
    StubEngine *engine;
    // Changes of status in order, without repeats. The disconnected state a controller begins in
    // is not listed, so an empty list means the status never moved.
    QList<VpnStatus> statuses;

    // By default both service addresses are on the local machine, so a test reaches a server only
    // by passing the address of one it runs itself. With withProfile false no links are imported
    // and the controller finds no subscription.
    explicit Rig(bool withProfile = true, const QString &githubApi = QStringLiteral("http://127.0.0.1:9"))
    {
        // The replacements are placed before any controller is read from the scope, so that
        // whatever a read builds finds these and not the real store, addresses or engine.
        scope.place<PreferenceStore>(PreferenceStore::inMemory());
        Endpoints e = Endpoints::defaults();
        e.serviceBase = QStringLiteral("http://127.0.0.1:9");
        e.githubApi = githubApi;
        scope.place<Endpoints>(std::make_unique<Endpoints>(e));
        // Registered under the TunnelEngine interface for the controllers, but handed back as the
        // StubEngine, which lets tests reach its switches and its record.
        engine = &scope.place<TunnelEngine>(std::make_unique<StubEngine>());
        scope.read<ServersController>().setPingPort(9);
        if (withProfile)
            awaitWithin(scope.read<ProfileController>().importToken(kLinks, false), 60, "importToken");
        // The state is also published when only the error, the time or the rates change, so a
        // status is added only if it differs from the last one. With an empty list the comparison
        // is against disconnected: an error set without connecting leaves the list empty.
        connectControllerProvider(scope).watch(&scope, [this](const ConnectState &s) {
            if ((statuses.isEmpty() ? VpnStatus::disconnected : statuses.last()) != s.status)
                statuses << s.status;
        });
    }
    ConnectController &connect() { return scope.read<ConnectController>(); }
    const ConnectState &state() { return connect().current(); }
    // Takes over the task and waits for it. The tests read an empty result as a task that ended
    // without an exception, which is what they expect even when connecting fails, since the
    // failure is told through the state.
    QString run(QCoro::Task<> task) { return failureOf(std::move(task)); }
};

} // namespace

class TestConnectController : public QObject {
    Q_OBJECT
private slots:
    // A missing subscription is reported in the state, not thrown by toggle. It is found before
    // the status moves to connecting and before the engine is touched.
    void noSubscription()
    {
        Rig rig(false);
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        QCOMPARE(rig.state().status, VpnStatus::disconnected);
        QCOMPARE(rig.state().error, std::optional<QString>(ConnectController::noSubscriptionText()));
        QCOMPARE(rig.statuses, QList<VpnStatus>());
        QVERIFY(rig.engine->calls.isEmpty());
    }

    // The engine's note reaches the connected state and goes with the connection.
    void noteWhileConnected()
    {
        Rig rig;
        const QString note = QString::fromUtf8("Укажите в приложениях прокси 127.0.0.1:23080 (HTTP и SOCKS5).");
        rig.engine->note = note;
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        QCOMPARE(rig.state().status, VpnStatus::connected);
        QCOMPARE(rig.state().notice, std::optional<QString>(note));
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        QCOMPARE(rig.state().notice, std::nullopt);
        // The third toggle connects again without a note, which shows that the first connection's
        // text is not carried into the next one.
        rig.engine->note.reset();
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        QCOMPARE(rig.state().status, VpnStatus::connected);
        QCOMPARE(rig.state().notice, std::nullopt);
    }

    // Rows for how the choice reaches the engine. Without a label, or with one the server does not
    // offer, the server goes in the node list: {"two"} and no selected tag. "Trojan" is what
    // ext-1-two offers, so it goes as the selected tag "two" with an empty node list.
    void connectsWithSelection_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("tun");
        QTest::addColumn<bool>("routing");
        QTest::addColumn<QStringList>("nodeTags");
        QTest::addColumn<QString>("selectedTag");
        // An empty selectedTag stands for no value; the test turns it into nullopt before
        // comparing.
        QTest::newRow("automatic transport") << QString() << false << true << QStringList{QStringLiteral("two")} << QString();
        QTest::newRow("chosen transport, tun") << QStringLiteral("Trojan") << true << true << QStringList() << QStringLiteral("two");
        QTest::newRow("label without a tag, routing off")
            << QStringLiteral("VLESS") << false << false << QStringList{QStringLiteral("two")} << QString();
    }
    void connectsWithSelection()
    {
        QFETCH(QString, label);
        QFETCH(bool, tun);
        QFETCH(bool, routing);
        QFETCH(QStringList, nodeTags);
        QFETCH(QString, selectedTag);
        Rig rig;
        rig.scope.read<SettingsController>().setTun(tun);
        rig.scope.read<SettingsController>().setRouting(routing);
        ServersController &servers = rig.scope.read<ServersController>();
        servers.select(QStringLiteral("ext-1-two"));
        if (!label.isEmpty())
            servers.chooseProto(QStringLiteral("ext-1-two"), label);
        QVERIFY(rig.engine->calls.isEmpty()); // a choice while disconnected only records it

        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        // The exact list also rules out a detour, such as a short return to disconnected between
        // the two.
        QCOMPARE(rig.statuses, (QList<VpnStatus>{VpnStatus::connecting, VpnStatus::connected}));
        QCOMPARE(rig.state().exitIp, std::optional<QString>(QStringLiteral("198.51.100.1")));
        QCOMPARE(rig.engine->starts.size(), 1);
        const StubEngine::StartCall &call = rig.engine->starts.first();
        // Expected values come from the profile itself, so this checks that they are handed over
        // unchanged, whatever the import made of the links.
        const ProfileState &profile = profileProvider(rig.scope).value();
        QCOMPARE(call.subUrl, profile.subUrl);
        QCOMPARE(call.extOutboundsJson, std::optional<QString>(profile.extOutboundsJson()));
        QCOMPARE(call.nodeTags, nodeTags);
        QCOMPARE(call.selectedTag, selectedTag.isEmpty() ? std::nullopt : std::optional<QString>(selectedTag));
        QCOMPARE(call.tun, tun);
        QCOMPARE(call.routing, routing);
    }

    void failures_data()
    {
        QTest::addColumn<bool>("broken");
        QTest::addColumn<QString>("error");
        QTest::addColumn<ConnectErrorKind>("kind");
        QTest::newRow("engine message") << false << TunnelException::notReady().message()
                                        << ConnectErrorKind(TunnelFault::notReady);
        QTest::newRow("any other failure") << true << ConnectController::genericFailureText()
                                           << ConnectErrorKind(ConnectFault::unexpected);
    }
    void failures()
    {
        QFETCH(bool, broken);
        QFETCH(QString, error);
        QFETCH(ConnectErrorKind, kind);
        Rig rig;
        rig.engine->failWith = TunnelException::notReady();
        // failWith is set in both rows. With failBroken on as well, the generic text has to appear
        // in place of the notReady message.
        rig.engine->failBroken = broken;
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        QCOMPARE(rig.state().status, VpnStatus::disconnected);
        QCOMPARE(rig.state().error, std::optional<QString>(error));
        QCOMPARE(rig.state().errorKind, std::optional<ConnectErrorKind>(kind));
        // A failed start is followed by a stop, and the exit address is not asked for.
        QCOMPARE(rig.engine->calls, (QStringList{QStringLiteral("start"), QStringLiteral("stop")}));
        // The next connect clears the message.
        rig.engine->failWith.reset();
        // Both switches have to be cleared, or the second connect would fail as well.
        rig.engine->failBroken = false;
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        QCOMPARE(rig.state().status, VpnStatus::connected);
        QCOMPARE(rig.state().error, std::nullopt);
        QCOMPARE(rig.state().errorKind, std::nullopt);
    }

    void toggleWhileConnectingCancels()
    {
        Rig rig;
        rig.engine->startDelayMs = 300;
        // A QCoro task runs at once up to its first suspension, so the status is already
        // connecting when toggle returns. The task is kept so that its end can be awaited after
        // the cancel, while the start is held up for 300 ms.
        QCoro::Task<> first = rig.connect().toggle();
        QCOMPARE(rig.state().status, VpnStatus::connecting);
        // A second connect while one is under way starts nothing.
        QCOMPARE(rig.run(rig.connect().connect()), QString());
        QCOMPARE(rig.engine->starts.size(), 1);
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        // The whole state is compared with a fresh one, so a leftover error, address or notice
        // would fail here as well as a wrong status.
        QCOMPARE(rig.state(), ConnectState{});
        // The overtaken start ends without bringing the connection up or asking anything more.
        QCOMPARE(rig.run(std::move(first)), QString());
        QCOMPARE(rig.state(), ConnectState{});
        QCOMPARE(rig.engine->calls, (QStringList{QStringLiteral("start"), QStringLiteral("stop")}));
        QCOMPARE(rig.statuses,
                 (QList<VpnStatus>{VpnStatus::connecting, VpnStatus::disconnecting, VpnStatus::disconnected}));
        // A cancelled attempt must not block the next one, even though its start came back late.
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        QCOMPARE(rig.state().status, VpnStatus::connected);
    }

    void installCoreThenConnect_data()
    {
        QTest::addColumn<bool>("released");
        QTest::newRow("installed, then connected") << true;
        QTest::newRow("no release to install") << false;
    }
    // The server has to exist before the Rig, which takes its address in the constructor. In both
    // rows the updater does its real work against local answers; only the engine is a stub.
    void installCoreThenConnect()
    {
        QFETCH(bool, released);
        TunnelFixture fx; // an empty data folder: no core yet
        LocalHttpServer github;
        FakeGithub releases(github);
        const RealCore real = RealCores::newest();
        QFile binary(real.path);
        QVERIFY(binary.open(QIODevice::ReadOnly));
        // The binary lies in a versioned folder inside the archive, with mode 0755. Folder,
        // archive name and release tag are all made from the same version so that they agree.
        const QString folder = QStringLiteral("sing-box-%1-linux-amd64/").arg(real.version);
        const QByteArray archive =
            ArchiveBuilder(ArchiveBuilder::Format::TarGz).file(folder + QStringLiteral("sing-box"), binary.readAll(), 0755).build();
        // The digest is computed from the very bytes served. In the other row the release query is
        // answered with 503, so the installation fails before there is anything to download.
        if (released)
            releases.release(QStringLiteral("SagerNet/sing-box"), QStringLiteral("v") + real.version,
                             {{QStringLiteral("sing-box-%1-linux-amd64.tar.gz").arg(real.version), archive,
                               FakeGithub::digestOf(archive)}});
        else
            releases.answer(QStringLiteral("SagerNet/sing-box"), LocalHttpServer::Response::text("down", 503));
        Rig rig(true, github.base());
        QList<bool> installing;
        // Watches one field alone, so other state changes add nothing to the list. The expected
        // {true, false} means the flag goes up once and comes down again whether the installation
        // worked or not.
        connectControllerProvider(rig.scope).watchField(
            &rig.scope, [](const ConnectState &s) { return s.installingCore; }, [&installing](bool on) { installing << on; });

        QCOMPARE(rig.run(rig.connect().installCoreAndConnect()), QString());
        QCOMPARE(installing, (QList<bool>{true, false}));
        QCOMPARE(QFile::exists(fx.corePath()), released);
        if (released) {
            QCOMPARE(rig.state().status, VpnStatus::connected);
            QCOMPARE(rig.state().error, std::nullopt);
            QCOMPARE(rig.engine->starts.size(), 1);
            return;
        }
        // A failed installation ends the attempt before the engine is called. The state repeats
        // the updater's own error text under the kind coreInstallFailed.
        const CompStatus core = rig.scope.read<UpdaterController>().status(Comp::core);
        QVERIFY(core.error);
        QCOMPARE(rig.state().status, VpnStatus::disconnected);
        QCOMPARE(rig.state().error, core.error);
        QCOMPARE(rig.state().errorKind, std::optional<ConnectErrorKind>(ConnectFault::coreInstallFailed));
        QVERIFY(rig.engine->calls.isEmpty());
    }

    // The rate is bytes times 8, divided by the seconds and by 1,000,000: 1,250,000 bytes are
    // 10,000,000 bits, so 10 in one second and 20 in half a second. A negative difference gives 0.
    // The huge jump would come to 8,000,000 and is held at 100,000.
    void rate_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("mbps");
        QTest::newRow("1 250 000 bytes in 1 s") << qint64(1250000) << 1.0 << 10.0;
        QTest::newRow("half a second") << qint64(1250000) << 0.5 << 20.0;
        QTest::newRow("counter fell") << qint64(-5000) << 1.0 << 0.0;
        QTest::newRow("huge jump") << qint64(1000000000000) << 1.0 << 100000.0;
    }
    void rate()
    {
        QFETCH(qint64, bytes);
        QFETCH(double, seconds);
        QFETCH(double, mbps);
        QCOMPARE(ConnectController::rate(bytes, seconds), mbps);
    }

    // Real 1 s ticks: time from the first tick, rates from the second.
    void tickerAndRates()
    {
        Rig rig;
        // One entry is used per tick, download first. From the first to the second the counters
        // grow by 1,250,000 and 250,000 bytes, which is 10 and 2 Mbit/s in one second. The third
        // tick gets no answer.
        rig.engine->totals = {TrafficTotals{1000, 1000}, TrafficTotals{1251000, 251000}, std::nullopt, TrafficTotals{3751000, 751000}};
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        QElapsedTimer t;
        t.start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().elapsed, 1s, 1500);
        // The first sample is only the starting point for later differences; its 1000 bytes must
        // not show up as a rate.
        QCOMPARE(rig.state().downMbps, 0.0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().elapsed, 2s, 1500);
        // The ticks come from a real timer and are not exactly one second apart, hence the
        // tolerance.
        QVERIFY2(qAbs(rig.state().downMbps - 10.0) < 0.6, qPrintable(QString::number(rig.state().downMbps)));
        QVERIFY2(qAbs(rig.state().upMbps - 2.0) < 0.15, qPrintable(QString::number(rig.state().upMbps)));
        // No answer: the time goes on, the rates stay.
        const double before = rig.state().downMbps;
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().elapsed, 3s, 1500);
        QCOMPARE(rig.state().downMbps, before);
        // The next good sample spans both seconds.
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().elapsed, 4s, 1500);
        // The counter grew by 2,500,000 bytes since the last answered sample, two seconds earlier,
        // which is again 10. Divided by a single second it would wrongly be 20.
        QVERIFY2(qAbs(rig.state().downMbps - 10.0) < 0.6, qPrintable(QString::number(rig.state().downMbps)));

        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        QCOMPARE(rig.state(), ConnectState{});
        // Longer than one tick, so a ticker still running after the disconnect would change the
        // state and fail the next comparison.
        QTest::qWait(1200);
        QCOMPARE(rig.state(), ConnectState{});
    }

    void checkConnection()
    {
        Rig rig;
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        // With no answer from the engine the check ends normally and the address found while
        // connecting stays; only a new answer replaces it.
        rig.engine->ip.reset();
        QCOMPARE(rig.run(rig.connect().checkConnection()), QString());
        QCOMPARE(rig.state().exitIp, std::optional<QString>(QStringLiteral("198.51.100.1")));
        QVERIFY(!rig.state().checking);
        rig.engine->ip = QStringLiteral("198.51.100.2");
        QCOMPARE(rig.run(rig.connect().checkConnection()), QString());
        QCOMPARE(rig.state().exitIp, std::optional<QString>(QStringLiteral("198.51.100.2")));
    }

    // A check's answer belongs to the connection it was asked for.
    void checkConnectionOvertaken()
    {
        Rig rig;
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        rig.engine->ip = QStringLiteral("198.51.100.9");
        rig.engine->exitIpDelayMs = 300;
        bool checked = false;
        // The controller and the flag are passed as parameters, not captured: captures would live
        // in the temporary lambda, which is gone after this statement, while the coroutine runs
        // on. The returned task is dropped on purpose and the flag tells when the check has ended.
        [](ConnectController &c, bool &done) -> QCoro::Task<> {
            co_await c.checkConnection();
            done = true;
        }(rig.connect(), checked);
        QVERIFY(rig.state().checking);
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        // The delayed answer has to be in before the state is compared, or the test would pass
        // without having met the case.
        QTRY_VERIFY(checked);
        QCOMPARE(rig.state(), ConnectState{});
    }

    // With the Kill Switch on a lost core is started again with the same selection; the text says
    // the traffic is held only when the engine kept the system proxy.
    void coreExitedRestarts_data()
    {
        // ProxyOutcome can be used as a column because it is declared as a metatype at the top.
        QTest::addColumn<ProxyOutcome>("outcome");
        QTest::addColumn<QString>("lostText");
        QTest::newRow("proxy kept blocking") << ProxyOutcome::applied << ConnectController::blockedRetryingText();
        QTest::newRow("nothing to block (tun)") << ProxyOutcome::untouched << TunnelException::coreExited().message();
    }
    void coreExitedRestarts()
    {
        QFETCH(ProxyOutcome, outcome);
        QFETCH(QString, lostText);
        Rig rig;
        rig.scope.read<SettingsController>().setKill(true);
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        // Lets two seconds build up first, so that the time seen after the restart tells a
        // continued session from one counted from zero.
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().elapsed, 2s, 4000);
        rig.engine->outcome = outcome;
        // The signal is handled during the emit, so the outcome must be set before it and the new
        // status can be checked straight after.
        emit rig.engine->coreExited();
        QCOMPARE(rig.state().status, VpnStatus::connecting);
        QCOMPARE(rig.state().error, std::optional<QString>(lostText));
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, VpnStatus::connected, 5000);
        QCOMPARE(rig.state().error, std::nullopt);
        // The session's time goes on across the restart, the pause before it included.
        QVERIFY2(rig.state().elapsed >= 3s, qPrintable(QString::number(rig.state().elapsed.count())));
        QCOMPARE(rig.engine->starts.size(), 2);
        QCOMPARE(rig.engine->starts[1].nodeTags, rig.engine->starts[0].nodeTags);
        QCOMPARE(rig.engine->starts[1].selectedTag, rig.engine->starts[0].selectedTag);
        QCOMPARE(rig.engine->calls.count(QStringLiteral("stop")), 0);

        // Every restart failing: blocked and told so, or (nothing to block) stopped.
        rig.engine->failWith = TunnelException::notReady();
        emit rig.engine->coreExited();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, VpnStatus::disconnected, 15000);
        const bool blocking = outcome == ProxyOutcome::applied;
        QCOMPARE(rig.state().error, std::optional<QString>(blocking ? ConnectController::blockedGaveUpText()
                                                                    : TunnelException::coreExited().message()));
        QCOMPARE(rig.state().errorKind, std::optional<ConnectErrorKind>(blocking ? ConnectErrorKind(ConnectFault::heldGaveUp)
                                                                                 : ConnectErrorKind(TunnelFault::coreExited)));
        // The first connect and the good restart are two starts, the failing restarts add two
        // more. The good restart did not renew the allowance; otherwise there would be five.
        QCOMPARE(rig.engine->starts.size(), 4); // three restarts for the connection in all
        // While blocking, the engine is not stopped even after giving up, because stopping is what
        // ends the block. Turning the Kill Switch off afterwards brings that stop.
        QCOMPARE(rig.engine->calls.count(QStringLiteral("stop")), blocking ? 0 : 1);
        if (blocking) {
            rig.scope.read<SettingsController>().setKill(false);
            QTRY_COMPARE(rig.engine->calls.count(QStringLiteral("stop")), 1);
        }
    }

    void coreExitedEndsConnection()
    {
        Rig rig;
        rig.scope.read<SettingsController>().setKill(false);
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        emit rig.engine->coreExited();
        QCOMPARE(rig.state().status, VpnStatus::disconnected);
        QCOMPARE(rig.state().error, std::optional<QString>(TunnelException::coreExited().message()));
        QCOMPARE(rig.state().errorKind, std::optional<ConnectErrorKind>(TunnelFault::coreExited));
        // Waits past one tick to show that the session's clock stopped with the connection.
        QTest::qWait(1200);
        QCOMPARE(rig.state().elapsed, 0s);
    }

    // A change of transport while connected: stop, 1.5 s, connect with the new choice.
    void liveChangeReconnects()
    {
        Rig rig;
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        QElapsedTimer t;
        t.start();
        rig.scope.read<ServersController>().chooseProto(QStringLiteral("ext-0-one"), QStringLiteral("VLESS"));
        // The change shows as connecting at once, through the stop and the pause, and the old exit
        // address is dropped because it belonged to the previous connection.
        QCOMPARE(rig.state().status, VpnStatus::connecting);
        QCOMPARE(rig.state().exitIp, std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, VpnStatus::connected, 3000);
        QVERIFY(t.elapsed() >= ConnectController::kReconnectPauseMs);
        // Only the first four calls are compared: the second connection's request for its address
        // may or may not have been made by now.
        QCOMPARE(rig.engine->calls.mid(0, 4), (QStringList{QStringLiteral("start"), QStringLiteral("exitIp"),
                                                           QStringLiteral("stop"), QStringLiteral("start")}));
        QCOMPARE(rig.engine->starts.last().selectedTag, std::optional<QString>(QStringLiteral("one")));
    }

    // Two changes in a row give one new connect, with the last choice.
    void reconnectOvertaken()
    {
        Rig rig;
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        rig.connect().reconnect();
        // 200 ms is well inside the pause, so the second change arrives while the first reconnect
        // is still waiting to start.
        QTest::qWait(200);
        rig.scope.read<ServersController>().select(QStringLiteral("ext-0-one"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.state().status, VpnStatus::connected, 3000);
        // Leaves time for a surplus start to show up before counting: two starts are the first
        // connect and one reconnect.
        QTest::qWait(300);
        QCOMPARE(rig.engine->starts.size(), 2);
        QCOMPARE(rig.engine->starts.last().nodeTags, QStringList{QStringLiteral("one")});
    }

    void reconnectWithoutSubscription()
    {
        Rig rig;
        QCOMPARE(rig.run(rig.connect().toggle()), QString());
        // The profile goes while the connection is up, so it is the reconnect that finds nothing
        // to connect with. It ends disconnected with the text and without a second start.
        rig.scope.read<ProfileController>().signOut();
        QCOMPARE(rig.run(rig.connect().reconnect()), QString());
        QCOMPARE(rig.state().status, VpnStatus::disconnected);
        QCOMPARE(rig.state().error, std::optional<QString>(ConnectController::noSubscriptionText()));
        QCOMPARE(rig.engine->starts.size(), 1);
    }

    // While disconnected both calls finish quietly: no engine call, no change of status.
    void reconnectOnlyWhenUp()
    {
        Rig rig;
        QCOMPARE(rig.run(rig.connect().reconnect()), QString());
        QCOMPARE(rig.run(rig.connect().checkConnection()), QString());
        QVERIFY(rig.engine->calls.isEmpty());
        QCOMPARE(rig.statuses, QList<VpnStatus>());
    }
};

// Runs the tests with an event loop but no display; the timers and coroutines above need the loop.
QTEST_GUILESS_MAIN(TestConnectController)
#include "test_connect_controller.moc"
