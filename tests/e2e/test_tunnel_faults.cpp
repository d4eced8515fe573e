// Ways the tunnel could let traffic out, leave a dead proxy or a stray core behind, or tell the user
// something untrue. Each row is a real sequence against the stand-in core, the stand-in registry
// (in-process) or GNOME's settings and real client processes. Binds the core's fixed ports:
// QOVI_USES_FIXED_PORTS. Signals, mounts and GNOME's settings make it Linux's: QOVI_LINUX_ONLY.
#include "app/qovi_app.h"
#include "core/endpoints.h"
#include "core/paths.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/tunnel/singbox_service.h"
#include "data/updater/desktop_updater.h"
#include "features/connect/connect_controller.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "features/settings/settings_controller.h"
#include "platform/single_instance.h"
#include "platform/system_actions.h"
#include "support/await_within.h"
#include "support/broken_folder.h"
#include "support/fake_windows.h"
#include "support/local_http_server.h"
#include "support/tunnel_fixture.h"
#include "ui/frame_standin.h"
#include "widgets/overlay_dialog.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <csignal>

using Json = nlohmann::ordered_json;

namespace {

const QString kLinks = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443?security=none#one\n"
                                      "trojan://secret@127.0.0.1:8443?sni=example.org#two");
// What the client writes as ProxyServer while connected. kCorp is the user's value from before, so
// comparing with these two tells whose proxy is in force.
const QString kOwn = QStringLiteral("127.0.0.1:23080");
const QString kCorp = QStringLiteral("proxy.corp:3128");

// Tests the port by connecting to it: no connection within 500 ms counts as free. The socket is
// aborted at once so that the probe leaves no open connection to the core.
bool portFree(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = s.waitForConnected(500);
    s.abort();
    return !connected;
}

// Spins the event loop instead of blocking in waitForFinished, because the child may be waiting
// for a server or a lock holder that lives in this very process. Returns false if the child still
// runs after ms milliseconds.
bool waitForEnd(QProcess &p, int ms)
{
    QDeadlineTimer deadline(ms);
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    return p.state() == QProcess::NotRunning;
}

// Records the registry and the core at the moment the process would end.
class EndingActions : public SystemActions {
public:
    std::function<void()> atEnd;
    QStringList started;
    QList<int> ended;
    QString folder;

    bool runsSetupPrograms() const override { return true; }
    QString setupFolder() const override { return folder; }
    // Notes the program and reports success without running it, so the downloaded setup file can
    // be arbitrary bytes.
    bool startDetached(const QString &program) override
    {
        started << program;
        return true;
    }
    // Returns to the caller instead of ending the test. The hook runs before the code is recorded,
    // so a test that waits for ended finds the hook's snapshot complete.
    void endProcess(int exitCode) override
    {
        if (atEnd)
            atEnd();
        ended << exitCode;
    }
};

// The client with the stand-in core and an in-process registry, a profile of two nodes loaded.
struct Tunnel {
    // Members are destroyed in reverse order: the scope with its controllers goes first, while the
    // server and the installed core it uses still exist. Keep fx and echo above scope.
    TunnelFixture fx;
    LocalHttpServer echo;
    QoviScope scope;
    // Both pointers refer to objects owned by the scope, and are valid as long as it is. Tests use
    // them to set up faults and to read what was recorded.
    FakeWindows *windows = nullptr;
    EndingActions *actions = nullptr;

    Tunnel()
    {
        qputenv("FAKE_SINGBOX_MODE", "");
        if (!fx.installCore())
            qFatal("cannot install the stand-in core");
        echo.route(QStringLiteral("/ip"), LocalHttpServer::Response::text("203.0.113.7\n"));
        scope.place<PreferenceStore>(PreferenceStore::inMemory());
        Endpoints e = Endpoints::defaults();
        e.ipEchoUrl = echo.base() + QStringLiteral("/ip");
        e.checkUrl = echo.base() + QStringLiteral("/204");
        e.serviceBase = echo.base();
        e.downloadSite = echo.base();
        scope.place<Endpoints>(std::make_unique<Endpoints>(e));
        windows = &scope.place<ProgramRunner>(std::make_unique<FakeWindows>());
        actions = &scope.place<SystemActions>(std::make_unique<EndingActions>());
        windows->values.insert(QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), kCorp});
        windows->values.insert(QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("0x1")});
        scope.read<ServersController>().setPingPort(9);
        awaitWithin(scope.read<ProfileController>().importToken(kLinks, false), 60, "importToken");
    }
    ~Tunnel()
    {
        awaitWithin(connect().shutdown(), 30, "connect().shutdown");
        qunsetenv("FAKE_SINGBOX_MODE");
    }
    ConnectController &connect() { return scope.read<ConnectController>(); }
    const ConnectState &state() { return connect().current(); }
    SingboxService &engine() { return dynamic_cast<SingboxService &>(tunnelEngineProvider(scope)); }
    QString reg(const char *name) const { return windows->values.value(QString::fromLatin1(name)).data; }
    bool connectNow()
    {
        connect().toggle();
        QDeadlineTimer deadline(15000);
        while (state().status != VpnStatus::connected && !deadline.hasExpired() && !state().error)
            QTest::qWait(20);
        return state().status == VpnStatus::connected;
    }
};

// The user's GNOME proxy, one "schema key<TAB>value" line each, sorted: a company proxy and a list
// of hosts without one.
QString gnomeUserProxy()
{
    return QStringLiteral("org.gnome.system.proxy ignore-hosts\t['localhost', 'corp.lan']\n"
                          "org.gnome.system.proxy mode\t'manual'\n"
                          "org.gnome.system.proxy.http host\t'corp.example'\n"
                          "org.gnome.system.proxy.http port\t3128\n"
                          "org.gnome.system.proxy.https host\t'corp.example'\n"
                          "org.gnome.system.proxy.https port\t3129\n"
                          "org.gnome.system.proxy.socks host\t''\n"
                          "org.gnome.system.proxy.socks port\t0");
}

bool gnomeNamesClient(const QString &proxy)
{
    return proxy.contains(QLatin1String("org.gnome.system.proxy.http host\t'127.0.0.1'")) &&
           proxy.contains(QLatin1String("org.gnome.system.proxy mode\t'manual'"));
}

// A client process's outside addresses, all at the test's local service.
QProcessEnvironment withClientAddresses(QProcessEnvironment env, const QString &serviceBase)
{
    env.insert(QStringLiteral("QOVI_IPECHO_URL"), serviceBase + QStringLiteral("/ip"));
    env.insert(QStringLiteral("QOVI_CHECK_URL"), serviceBase + QStringLiteral("/204"));
    env.insert(QStringLiteral("QOVI_SERVICE_BASE"), serviceBase);
    env.insert(QStringLiteral("FAKE_SINGBOX_MODE"), QString());
    return env;
}

// GNOME's settings for client processes in a stand-in `gsettings` that logs every call, for the
// rows that show the proxy is not touched at all.
struct StandInGnome {
    QTemporaryDir dir;

    StandInGnome()
    {
        QDir().mkpath(binDir());
        QFile::link(TunnelFixture::toolPath(QStringLiteral("fake_desktop_settings")),
                    binDir() + QStringLiteral("/gsettings"));
        QFile f(dir.path() + QStringLiteral("/settings"));
        f.open(QIODevice::WriteOnly);
        f.write(userProxy().toUtf8() + '\n');
    }
    QString binDir() const { return dir.path() + QStringLiteral("/bin"); }
    // The stored values, one "key<TAB>value" line each, in a fixed order.
    QString proxy() const
    {
        QFile f(dir.path() + QStringLiteral("/settings"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.sort();
        return lines.join(QLatin1Char('\n'));
    }
    static QString userProxy() { return gnomeUserProxy(); }
    QString calls() const
    {
        QFile f(dir.path() + QStringLiteral("/log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool namesClient() const { return gnomeNamesClient(proxy()); }
    QProcessEnvironment environment(const QString &configHome, const QString &serviceBase) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), binDir() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        env.insert(QStringLiteral("FAKE_DESKTOP_DIR"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        return withClientAddresses(env, serviceBase);
    }
};

// GNOME's own settings for client processes: the real gsettings with dconf, on a session bus of
// the test's own, holding the user's company proxy and list of hosts without a proxy.
struct OutsideGnome {
    QTemporaryDir dir;
    QProcess bus;
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();

    OutsideGnome()
    {
        QDir().mkpath(dir.path() + QStringLiteral("/run"));
        QFile::setPermissions(dir.path() + QStringLiteral("/run"), QFileDevice::Permissions(0x7000));
        base.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path() + QStringLiteral("/run"));
        base.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("dconf"));
    }
    // dconf keeps the settings under the user's configuration folder, the client's preferences
    // beside them: the bus (whose dconf service writes them) starts, and the user's values are
    // put there, once the folder is known.
    void seed(const QString &configHome)
    {
        if (base.value(QStringLiteral("XDG_CONFIG_HOME")) == configHome)
            return;
        base.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        bus.setProcessEnvironment(base);
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
        if (bus.waitForReadyRead(10000))
            base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.readLine()).trimmed());
        for (const QString &line : userProxy().split(QLatin1Char('\n'))) {
            const QString key = line.section(QLatin1Char('\t'), 0, 0);
            gsettings({QStringLiteral("set"), key.section(QLatin1Char(' '), 0, 0), key.section(QLatin1Char(' '), 1),
                       line.section(QLatin1Char('\t'), 1)});
        }
    }
    ~OutsideGnome()
    {
        bus.terminate();
        bus.waitForFinished(3000);
    }
    QString gsettings(const QStringList &args) const
    {
        QProcess p;
        p.setProcessEnvironment(base);
        p.start(QStringLiteral("gsettings"), args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // The values the user's proxy is made of, one "schema key<TAB>value" line each, sorted.
    QString proxy() const
    {
        QStringList lines;
        for (const QString &line : userProxy().split(QLatin1Char('\n'))) {
            const QString key = line.section(QLatin1Char('\t'), 0, 0);
            lines << key + QLatin1Char('\t') +
                         gsettings({QStringLiteral("get"), key.section(QLatin1Char(' '), 0, 0), key.section(QLatin1Char(' '), 1)});
        }
        lines.sort();
        return lines.join(QLatin1Char('\n'));
    }
    static QString userProxy() { return gnomeUserProxy(); }
    bool namesClient() const { return gnomeNamesClient(proxy()); }
    QProcessEnvironment environment(const QString &configHome, const QString &serviceBase)
    {
        seed(configHome);
        QProcessEnvironment env = base;
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        return withClientAddresses(env, serviceBase);
    }
};

QString program(const char *name)
{
    return qEnvironmentVariable("QOVI_BIN_DIR") + QLatin1Char('/') + QLatin1String(name);
}

// ---- the sequences ---------------------------------------------------------------------------

// A second start hands its link (or nothing) to the running client and ends, touching neither
// the system proxy nor the preference store.
void secondStart(const QString &link, bool listenLate = false)
{
    TunnelFixture fx;
    StandInGnome desktop;
    QTemporaryDir configHome;
    SingleInstance first(QoviPaths::root());
    QVERIFY(first.tryLock());
    // The client listens only once its first frame is drawn; a start meanwhile waits for that.
    if (listenLate)
        QTimer::singleShot(600, &first, [&first] { first.listen(); });
    else
        QVERIFY(first.listen());
    QoviScope scope;
    scope.place<PreferenceStore>(PreferenceStore::inMemory());
    scope.place<FrameBackend, StandInBackend>(std::make_unique<StandInBackend>());
    QoviApp window(scope);
    window.setEndAction({});
    QObject::connect(&first, &SingleInstance::handedOver, &window, &QoviApp::offerHandedOver);
    QVERIFY(!window.isVisible()); // in the tray

    QProcess second;
    second.setProcessEnvironment(desktop.environment(configHome.path(), QStringLiteral("http://127.0.0.1:9")));
    second.start(program("qovi"), link.isEmpty() ? QStringList() : QStringList{QStringLiteral("--flag"), link});
    QVERIFY(waitForEnd(second, 15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QTRY_VERIFY(window.isVisible());
    OverlayDialog *dialog = window.findChild<OverlayDialog *>(QStringLiteral("launchLinkDialog"));
    if (link.isEmpty()) {
        QVERIFY(!dialog);
    } else {
        QTRY_VERIFY((dialog = window.findChild<OverlayDialog *>(QStringLiteral("launchLinkDialog"))) && dialog->isVisible());
        dialog->accept();
        QTRY_VERIFY(dynamic_cast<StandInBackend &>(scope.read<FrameBackend>())
                        .calls.contains(QStringLiteral("import:") + link));
    }
    QCOMPARE(desktop.calls(), QString());
    QCOMPARE(desktop.proxy(), StandInGnome::userProxy());
    QVERIFY(QDir(configHome.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// The table of sequences holds pointers to functions without parameters, so each variant of
// secondStart gets a small function of its own.
void secondStartWithoutLink()
{
    secondStart(QString());
}
void secondStartWithLink()
{
    secondStart(QStringLiteral("https://sub.example/s/abc"));
}
void secondStartBeforeTheClientListens()
{
    secondStart(QStringLiteral("https://sub.example/s/abc"), true);
}

// A reconnect overtakes a start whose registry step is slow: the old start undoes only its own
// proxy change, the new core keeps running and the user's server is still known.
void slowRegistryStepOvertaken()
{
    Tunnel t;
    t.windows->slowStep = QStringLiteral("add ProxyEnable=1");
    t.windows->slowMs = 3000;
    t.connect().toggle();
    QTRY_VERIFY_WITH_TIMEOUT(t.windows->steps().contains(QStringLiteral("add ProxyEnable=1")), 15000);
    t.connect().reconnect();
    QTRY_COMPARE_WITH_TIMEOUT(t.state().status, VpnStatus::connected, 20000);
    QCOMPARE(t.state().error, std::nullopt);
    QPointer<QProcess> core = t.engine().process();
    QVERIFY(core && core->state() == QProcess::Running);
    QCOMPARE(t.reg("ProxyServer"), kOwn);
    QCOMPARE(t.reg("ProxyEnable"), QStringLiteral("0x1"));
    QCOMPARE(t.engine().saved().savedRegistry->server, std::optional<QString>(kCorp));
    QCOMPARE(failureOf(t.connect().toggle()), QString());
    QCOMPARE(t.reg("ProxyServer"), kCorp);
    QCOMPARE(t.reg("ProxyEnable"), QStringLiteral("0x1"));
    QTRY_VERIFY(!core);
}

// The proxy mechanism is there but a step fails: the connect fails, nothing is left written.
void proxyMechanismFailing()
{
    for (const QString &broken : {QStringLiteral("reg refuses"), QStringLiteral("refresh cannot run")}) {
        Tunnel t;
        if (broken == QLatin1String("reg refuses"))
            t.windows->refuseStep = QStringLiteral("add ProxyOverride=<local>");
        else
            t.windows->missingPrograms.insert(QStringLiteral("powershell"));
        QVERIFY(!t.connectNow());
        QCOMPARE(t.state().status, VpnStatus::disconnected);
        QCOMPARE(t.state().error, std::optional<QString>(TunnelException::proxyFailed().message()));
        QCOMPARE(t.state().errorKind, std::optional<ConnectErrorKind>(TunnelFault::proxyFailed));
        QCOMPARE(t.reg("ProxyServer"), kCorp);
        QCOMPARE(t.reg("ProxyEnable"), QStringLiteral("0x1"));
        QVERIFY(!t.engine().process());
        QTRY_VERIFY(portFree(23080));
    }
}

// No proxy mechanism at all: the connection comes up and says so.
void noProxyMechanism()
{
    Tunnel t;
    t.windows->missingPrograms.insert(QStringLiteral("reg"));
    QVERIFY(t.connectNow());
    QCOMPARE(t.state().notice, std::optional<QString>(SystemProxy::notSetNote()));
    QCOMPARE(t.engine().proxyOutcome(), ProxyOutcome::unavailable);
}

// SIGKILL cannot be handled, so the core ends without any cleanup and the client has to notice it
// from outside.
void killCore(Tunnel &t)
{
    QProcess *core = t.engine().process();
    QVERIFY(core);
    ::kill(pid_t(core->processId()), SIGKILL);
}

// Kill Switch on: the proxy keeps pointing at the dead port while the core is restarted; a
// restart that works brings the tunnel back, and when every one fails the traffic stays blocked
// until the Kill Switch is switched off.
void coreKilledKillSwitchOn()
{
    Tunnel t;
    t.scope.read<SettingsController>().setKill(true);
    QVERIFY(t.connectNow());
    killCore(t);
    QTRY_COMPARE(t.state().error, std::optional<QString>(ConnectController::blockedRetryingText()));
    QCOMPARE(t.state().status, VpnStatus::connecting);
    QCOMPARE(t.reg("ProxyServer"), kOwn);
    QCOMPARE(t.reg("ProxyEnable"), QStringLiteral("0x1"));
    QTRY_COMPARE_WITH_TIMEOUT(t.state().status, VpnStatus::connected, 15000);
    QCOMPARE(t.state().error, std::nullopt);
    QCOMPARE(t.reg("ProxyServer"), kOwn);

    qputenv("FAKE_SINGBOX_MODE", "refuse");
    killCore(t);
    QTRY_COMPARE_WITH_TIMEOUT(t.state().status, VpnStatus::disconnected, 30000);
    QCOMPARE(t.state().error, std::optional<QString>(ConnectController::blockedGaveUpText()));
    QCOMPARE(t.state().errorKind, std::optional<ConnectErrorKind>(ConnectFault::heldGaveUp));
    QCOMPARE(t.reg("ProxyServer"), kOwn);
    QCOMPARE(t.reg("ProxyEnable"), QStringLiteral("0x1"));
    QVERIFY(portFree(23080));

    t.scope.read<SettingsController>().setKill(false);
    QTRY_COMPARE(t.reg("ProxyServer"), kCorp);
    QCOMPARE(t.reg("ProxyEnable"), QStringLiteral("0x1"));
}

// Kill Switch off: the user's proxy comes back at once and nothing restarts.
void coreKilledKillSwitchOff()
{
    Tunnel t;
    t.scope.read<SettingsController>().setKill(false);
    QVERIFY(t.connectNow());
    const int setsBefore = int(t.windows->steps().count(QStringLiteral("add ProxyServer=127.0.0.1:23080")));
    killCore(t);
    QTRY_COMPARE(t.state().status, VpnStatus::disconnected);
    QCOMPARE(t.state().error, std::optional<QString>(TunnelException::coreExited().message()));
    QCOMPARE(t.state().errorKind, std::optional<ConnectErrorKind>(TunnelFault::coreExited));
    QCOMPARE(t.reg("ProxyServer"), kCorp);
    QCOMPARE(t.reg("ProxyEnable"), QStringLiteral("0x1"));
    QVERIFY(!t.engine().process());
    QCOMPARE(int(t.windows->steps().count(QStringLiteral("add ProxyServer=127.0.0.1:23080"))), setsBefore);
}

// The client killed outright: its core ends with it, and the next start puts back the user's own
// proxy, exactly as it was, from the values written down before it was replaced.
template <class Outside>
void clientKilled()
{
    TunnelFixture fx;
    QVERIFY(fx.installCore());
    Outside outside;
    QTemporaryDir configHome;
    LocalHttpServer service;
    service.route(QStringLiteral("/ip"), LocalHttpServer::Response::text("203.0.113.9\n"));
    QProcess cli;
    cli.setProcessEnvironment(outside.environment(configHome.path(), service.base()));
    QByteArray out;
    QObject::connect(&cli, &QProcess::readyReadStandardOutput, &cli, [&] { out += cli.readAllStandardOutput(); });
    cli.start(program("qovi-cli"), {QStringLiteral("connect"), kLinks});
    QTRY_VERIFY_WITH_TIMEOUT(out.startsWith("connected\t") || out.contains("\nconnected\t"), 15000);
    QVERIFY2(outside.namesClient(), qPrintable(outside.proxy() + QLatin1Char('\n') + QString::fromUtf8(out + cli.readAllStandardError())));

    ::kill(pid_t(cli.processId()), SIGKILL);
    QVERIFY(waitForEnd(cli, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(portFree(23080), 10000);
    QVERIFY(outside.namesClient());

    QProcess next;
    next.setProcessEnvironment(outside.environment(configHome.path(), service.base()));
    next.start(program("qovi"), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(outside.proxy(), Outside::userProxy(), 15000);
    // The record goes once the values are back, at the end of the sequence.
    QTRY_VERIFY(!QFile::exists(fx.root() + QStringLiteral("/user-proxy.json")));
    QCOMPARE(next.state(), QProcess::Running);
    next.terminate();
    QVERIFY(waitForEnd(next, 10000));
    QCOMPARE(outside.proxy(), Outside::userProxy());
}

// The window client as a real process, offscreen: a pasted configuration of the two nodes stored
// and auto-connect on, so it connects through the stand-in core once its window is up.
template <class Outside>
struct ConnectedWindow {
    TunnelFixture fx;
    Outside outside;
    QTemporaryDir configHome;
    LocalHttpServer service;
    QProcess client;

    ConnectedWindow()
    {
        if (!fx.installCore())
            qFatal("cannot install the stand-in core");
        service.route(QStringLiteral("/ip"), LocalHttpServer::Response::text("203.0.113.9\n"));
        QFile profile(fx.root() + QStringLiteral("/external-profile.txt"));
        profile.open(QIODevice::WriteOnly);
        profile.write(kLinks.toUtf8());
        profile.close();
        QSettings prefs(configHome.path() + QStringLiteral("/QOVI/QOVI.ini"), QSettings::IniFormat);
        prefs.setValue(QStringLiteral("qovi_sub_url"), ProfileController::storedConfigMarker());
        prefs.setValue(QStringLiteral("qovi_settings"), QoviSettings{}.copyWith({.autoConnect = true}).encode());
        prefs.sync();
        QProcessEnvironment env = outside.environment(configHome.path(), service.base());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        client.setProcessEnvironment(env);
        client.start(program("qovi"), QStringList());
    }
    ~ConnectedWindow()
    {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(5000);
        }
    }
};

// Whatever ends the window from outside (a logout, a service manager, Ctrl-C in a terminal) runs
// its full quit: the user's own proxy is back and the core gone before the process ends.
template <class Outside, int Signal>
void windowEndedBySignal()
{
    ConnectedWindow<Outside> w;
    QTRY_VERIFY_WITH_TIMEOUT(w.outside.namesClient() && !portFree(23080), 20000);
    ::kill(pid_t(w.client.processId()), Signal);
    QVERIFY(waitForEnd(w.client, 10000));
    QCOMPARE(w.client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(w.client.exitCode(), 0);
    QCOMPARE(w.outside.proxy(), Outside::userProxy());
    QVERIFY(!QFile::exists(w.fx.root() + QStringLiteral("/user-proxy.json")));
    QTRY_VERIFY_WITH_TIMEOUT(portFree(23080), 5000);
}

// A data folder that takes no lock file: the window says why and starts, and a second start
// still finds it, hands over and ends, instead of either saying "QOVI уже запущен." or running
// beside it.
template <BrokenFolder::Kind Fault>
void lockFileCannotBeMade()
{
    TunnelFixture fx;
    StandInGnome desktop;
    QTemporaryDir configHome;
    QTemporaryDir runtime;
    BrokenFolder broken(fx.root(), Fault);
    QVERIFY2(broken.ready(), qPrintable(broken.failure()));
    QProcessEnvironment env = desktop.environment(configHome.path(), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess first;
    first.setProcessEnvironment(env);
    QByteArray said;
    QObject::connect(&first, &QProcess::readyReadStandardError, &first, [&] { said += first.readAllStandardError(); });
    first.start(program("qovi"), QStringList());
    const QString problem = QString::fromUtf8("Не удалось создать файл блокировки: ") + broken.reason();
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(said).contains(problem), 15000);
    QVERIFY(!said.contains("QOVI уже запущен."));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program("qovi"), QStringList());
    QVERIFY(waitForEnd(second, 15000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardError(), QByteArray());
    QCOMPARE(first.state(), QProcess::Running);
    first.terminate();
    QVERIFY(waitForEnd(first, 10000));
}

// qovi-cli writing the core's configuration where it cannot: the system's reason on stderr.
template <BrokenFolder::Kind Fault>
void configCannotBeWritten()
{
    TunnelFixture fx;
    QTemporaryDir dir;
    BrokenFolder broken(dir.filePath(QStringLiteral("out")), Fault);
    QVERIFY2(broken.ready(), qPrintable(broken.failure()));
    QProcess cli;
    cli.start(program("qovi-cli"), {QStringLiteral("config"), kLinks, QStringLiteral("-o"),
                                    dir.filePath(QStringLiteral("out/config.json"))});
    QVERIFY(waitForEnd(cli, 15000));
    QCOMPARE(cli.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(cli.readAllStandardError()),
             QString::fromUtf8("Не удалось сохранить настройки: ") + broken.reason() + QLatin1Char('\n'));
    QVERIFY(!QFileInfo(dir.filePath(QStringLiteral("out/config.json"))).isFile());
}

// A connect whose configuration cannot be written: the system's reason, no core, the proxy untouched.
template <BrokenFolder::Kind Fault>
void connectConfigCannotBeWritten()
{
    Tunnel t;
    BrokenFolder broken(t.fx.runDir(), Fault);
    QVERIFY2(broken.ready(), qPrintable(broken.failure()));
    QCOMPARE(failureOf(t.connect().toggle()), QString());
    QCOMPARE(t.state().status, VpnStatus::disconnected);
    QCOMPARE(t.state().error, std::optional<QString>(QString::fromUtf8("Не удалось сохранить настройки: ") + broken.reason()));
    QCOMPARE(t.state().errorKind, std::optional<ConnectErrorKind>(TunnelFault::storageFailed));
    QVERIFY(!dynamic_cast<SingboxService &>(tunnelEngineProvider(t.scope)).process());
    QCOMPARE(t.windows->values.value(QStringLiteral("ProxyServer")).data, kCorp);
}

// Installing a client update takes the connection down before the process ends.
void updateWhileConnected()
{
    Tunnel t;
    QTemporaryDir setups;
    EndingActions *actions = t.actions;
    actions->folder = setups.path();
    t.echo.route(QStringLiteral("/dl/desktop.json"),
                 LocalHttpServer::Response::json("{\"version\":\"99.0.0\",\"setupUrl\":\"" + t.echo.base().toUtf8() +
                                                 "/setup.exe\"}"));
    t.echo.route(QStringLiteral("/setup.exe"), LocalHttpServer::Response::text(QByteArray(4096, 'x')));
    QVERIFY(t.connectNow());
    QPointer<QProcess> core = t.engine().process();
    QString proxyAtEnd;
    bool coreAtEnd = true;
    actions->atEnd = [&] {
        proxyAtEnd = t.reg("ProxyServer") + QLatin1Char(' ') + t.reg("ProxyEnable");
        coreAtEnd = core && core->state() != QProcess::NotRunning;
    };
    DesktopUpdater &updater = t.scope.read<DesktopUpdater>();
    awaitWithin(updater.check(false), 30, "updater.check");
    QVERIFY(updater.state().value().available);
    updater.download();
    QTRY_COMPARE_WITH_TIMEOUT(actions->ended, QList<int>{0}, 15000);
    QCOMPARE(actions->started.size(), 1);
    QCOMPARE(proxyAtEnd, kCorp + QStringLiteral(" 0x1"));
    QVERIFY(!coreAtEnd || QTest::qWaitFor([&] { return !core; }, 6000));
}

// A service list nested far deeper than import accepts fails the connect with the import's
// message instead of overflowing the stack.
void nestedBodyAtConnect()
{
    Tunnel t;
    const int depth = 50000;
    const QByteArray nested = "{\"outbounds\":[" + QByteArray(depth, '[') + QByteArray(depth, ']') + "]}";
    t.echo.route(QStringLiteral("/s/deep"), LocalHttpServer::Response::json(nested));
    std::optional<TunnelFault> fault;
    const QString failure = failureOf(
        t.engine().start(t.echo.base() + QStringLiteral("/s/deep"), std::nullopt, {}, std::nullopt, true, false), &fault);
    QCOMPARE(failure, TunnelException::downloadFailed().message());
    QCOMPARE(fault, TunnelFault::downloadFailed);
    QVERIFY(!t.engine().process());
    QCOMPARE(t.reg("ProxyServer"), kCorp);
}

// A core file changed after the updater installed it does not run; one put there by hand does.
void tamperedCoreFile()
{
    Tunnel t;
    QFile core(t.fx.corePath());
    QVERIFY(core.open(QIODevice::ReadOnly));
    const QByteArray sha = QCryptographicHash::hash(core.readAll(), QCryptographicHash::Sha256).toHex();
    core.close();
    auto manifest = [&](const QByteArray &body) {
        QFile f(QoviPaths::installedManifest());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(body);
    };
    manifest("{\"core\":\"v1.13.2\",\"core_sha256\":\"" + sha + "\"}");
    QVERIFY(t.connectNow());
    QPointer<QProcess> running = t.engine().process();
    QCOMPARE(failureOf(t.connect().toggle()), QString());
    QTRY_VERIFY(!running); // the file of a running program cannot be written

    QVERIFY(core.open(QIODevice::Append));
    core.write("#");
    core.close();
    QVERIFY(!t.connectNow());
    QCOMPARE(t.state().error, std::optional<QString>(TunnelException::coreChanged().message()));
    QCOMPARE(t.state().errorKind, std::optional<ConnectErrorKind>(TunnelFault::coreChanged));
    QVERIFY(!t.engine().process());

    manifest("{\"core\":\"v1.13.2\"}");
    QVERIFY(t.connectNow());
}

} // namespace

using Sequence = void (*)();
// Qt needs the function pointer type registered before it can be a column type in the data table
// and be fetched from it.
Q_DECLARE_METATYPE(Sequence)

class TestTunnelFaults : public QObject {
    Q_OBJECT
private slots:
    // Runs the event loop once before each row, so that events left over from the previous row are
    // handled before the next one starts.
    void init() { QTest::qWait(0); }

    void faults_data()
    {
        QTest::addColumn<Sequence>("sequence");
        QTest::newRow("second start without a link") << &secondStartWithoutLink;
        QTest::newRow("second start with a link") << &secondStartWithLink;
        QTest::newRow("second start before the client listens") << &secondStartBeforeTheClientListens;
        QTest::newRow("slow registry step overtaken by a reconnect") << &slowRegistryStepOvertaken;
        QTest::newRow("proxy mechanism failing") << &proxyMechanismFailing;
        QTest::newRow("no proxy mechanism") << &noProxyMechanism;
        QTest::newRow("core killed, Kill Switch on") << &coreKilledKillSwitchOn;
        QTest::newRow("core killed, Kill Switch off") << &coreKilledKillSwitchOff;
        QTest::newRow("client killed while connected") << &clientKilled<OutsideGnome>;
        QTest::newRow("window ended by SIGTERM") << &windowEndedBySignal<OutsideGnome, SIGTERM>;
        QTest::newRow("window ended by SIGINT") << &windowEndedBySignal<OutsideGnome, SIGINT>;
        QTest::newRow("window ended by SIGHUP") << &windowEndedBySignal<OutsideGnome, SIGHUP>;
        QTest::newRow("lock file in a file's place") << &lockFileCannotBeMade<BrokenFolder::Kind::fileInPlace>;
        QTest::newRow("lock file in a read-only folder") << &lockFileCannotBeMade<BrokenFolder::Kind::readOnly>;
        QTest::newRow("configuration to a read-only folder") << &configCannotBeWritten<BrokenFolder::Kind::readOnly>;
        QTest::newRow("configuration to a full disk") << &configCannotBeWritten<BrokenFolder::Kind::full>;
        QTest::newRow("connect, run folder read-only") << &connectConfigCannotBeWritten<BrokenFolder::Kind::readOnly>;
        QTest::newRow("connect, disk full") << &connectConfigCannotBeWritten<BrokenFolder::Kind::full>;
        QTest::newRow("update started while connected") << &updateWhileConnected;
        QTest::newRow("nested body at connect") << &nestedBodyAtConnect;
        QTest::newRow("tampered core file") << &tamperedCoreFile;
    }
    void faults()
    {
        QFETCH(Sequence, sequence);
        sequence();
    }
};

// The full main, not the guiless one, because some sequences create the client's window and
// dialog.
QTEST_MAIN(TestTunnelFaults)
#include "test_tunnel_faults.moc"
