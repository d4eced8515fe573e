// Renders the client's window offscreen in a state given on the command line and saves a PNG.
// Every state comes from stand-ins placed in the scope; nothing reaches the network.

#include "app/frame_backend.h"
#include "app/qovi_app.h"
#include "app/qovi_shell.h"
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/tunnel/system_proxy.h"
#include "data/updater/desktop_updater.h"
#include "data/updater/updater.h"
#include "features/mtproto/mtproto_screen.h"
#include "support/fake_github.h"
#include "support/local_http_server.h"
#include "widgets/snack_bar.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/page_chrome.h"
#include "widgets/qovi_background.h"
#include "widgets/stat_tile.h"
#include "ui/frame_standin.h"
#include "features/connect/connect_controller.h"
#include "features/profile/import_dialog.h"
#include "features/profile/profile_controller.h"
#include "features/profile/profile_screen.h"
#include "features/servers/servers_controller.h"
#include "features/settings/app_picker_dialog.h"
#include "features/settings/settings_controller.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QBoxLayout>
#include <QLabel>
#include <QFile>
#include <QLineEdit>
#include <QTimeZone>
#include <QTextStream>
#include <QThread>

namespace {

// Matches the four lower-case words exactly and gives nullopt for other text, so `Connected` or an
// empty value is refused; main turns that into exit code 2. Leaving the option out is fine, since
// its default is `disconnected`.
std::optional<LinkStatus> parseStatus(const QString &text)
{
    if (text == QLatin1String("disconnected"))
        return LinkStatus::disconnected;
    if (text == QLatin1String("connecting"))
        return LinkStatus::connecting;
    if (text == QLatin1String("connected"))
        return LinkStatus::connected;
    if (text == QLatin1String("disconnecting"))
        return LinkStatus::disconnecting;
    return std::nullopt;
}

// Stands in for the event loop, because main never calls exec(). Timers, animations, queued
// signals and the local server's answers move on only while this runs, so a state change needs a
// settle() after it before the picture can show its full effect. It lasts at least `ms` and may
// overrun slightly, as the time is checked once per round.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Without the pause the loop would keep a processor core busy whenever no events are
        // waiting.
        QThread::msleep(5);
    }
}

// The frame and the connect controller have separate status types. main feeds both from the single
// --status value through this mapping, so the frame and the connect screen can't disagree.
// Whatever is not one of the three named cases becomes disconnected.
VpnStatus vpnStatusOf(LinkStatus status)
{
    switch (status) {
    case LinkStatus::connecting:
        return VpnStatus::connecting;
    case LinkStatus::connected:
        return VpnStatus::connected;
    case LinkStatus::disconnecting:
        return VpnStatus::disconnecting;
    default:
        return VpnStatus::disconnected;
    }
}

// `name` and `code` must be UTF-8, since both go through fromUtf8. No host is set, and main relies
// on that for the opening ping round to end at once.
QoviNode sampleNode(const QString &id, const char *name, const char *code, QStringList protocols, int ping)
{
    QoviNode n;
    n.id = id;
    n.name = QString::fromUtf8(name);
    n.countryCode = QString::fromUtf8(code);
    n.protocols = std::move(protocols);
    n.pingMs = ping;
    // A ping of 0 never reaches levelFor and gets level 0.0 directly; in the sample only fi-2
    // takes this path, while 38 or 999 are graded by levelFor.
    n.pingLevel = ping == 0 ? 0.0 : QoviNode::levelFor(ping);
    return n;
}

// A list like a subscription's, with latencies of every kind; `count` above the sample repeats it.
QList<QoviNode> sampleNodes(int count)
{
    const QStringList both{QStringLiteral("VLESS"), QStringLiteral("Hysteria2")};
    const QStringList one{QStringLiteral("VLESS")};
    // The entries cover the cases that are drawn differently: low, middling and very high pings,
    // one of 0, nodes with one and with two protocols, and a name too long for its row.
    const QList<QoviNode> base{
        sampleNode(QStringLiteral("nl-3"), "Нидерланды · NL-3", "NL", both, 38),
        sampleNode(QStringLiteral("de-1"), "Германия · DE-1", "DE", both, 74),
        sampleNode(QStringLiteral("pl-1"), "Польша · PL-1", "PL", one, 131),
        sampleNode(QStringLiteral("fi-2"), "Финляндия · FI-2", "FI", both, 0),
        sampleNode(QStringLiteral("us-4"), "США · US-4 · Нью-Йорк, длинное имя узла для проверки обрезки", "US", one, 999),
        sampleNode(QStringLiteral("tr-1"), "Турция · TR-1", "TR", both, 55),
    };
    // Zero or a negative count means the plain six entries with their ids unchanged. The result is
    // therefore never empty, and main depends on that when it calls first().
    if (count <= 0)
        return base;
    QList<QoviNode> out;
    out.reserve(count);
    // The index wraps around the six base nodes, and the running number keeps ids distinct. With a
    // count of 8, i = 6 takes base[0] again and gives the id `nl-3-6` beside the earlier `nl-3-0`.
    // A count below six gives just the first entries, still with the suffix.
    for (int i = 0; i < count; ++i) {
        QoviNode n = base[i % base.size()];
        n.id += QStringLiteral("-%1").arg(i);
        n.name += QStringLiteral(" #%1").arg(i);
        out.append(n);
    }
    return out;
}

// Resident memory in kB from the Linux proc file system, or -1 where that file can't be opened or
// has no such line.
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The file is read whole because proc files report a size of 0, so a loop testing atEnd()
    // could stop before the first line.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The Updates screen's checks go to a local GitHub and download site: the core has an update on
// offer, GeoIP was never installed, GeoSite is current, and the client is the latest version.
void stageUpdates(QoviScope &scope, LocalHttpServer &server, const QTemporaryDir &data, bool clientOffer)
{
    // Must run before something looks up the data directory. Where the XDG variables are honoured,
    // the lookup then lands in the temporary directory, and the manifest written below is found
    // instead of the user's own.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    // QFile creates a file but not its parent directories, so without this the open below would
    // fail and the manifest would be skipped silently.
    QDir().mkpath(data.path() + QStringLiteral("/QOVI"));
    QFile manifest(data.path() + QStringLiteral("/QOVI/installed.json"));
    // The manifest sets up the states together with the releases below: core v1.11.4 is older than
    // v1.12.0, geosite has the same tag as its release, and geoip is absent, which makes it count
    // as not installed.
    if (manifest.open(QIODevice::WriteOnly))
        manifest.write(R"({"core":"v1.11.4","geosite":"202412150041"})");
    // Closing flushes the buffered text to disk before the updater can read it.
    manifest.close();
    // This helper is gone when the function returns, while the checks run later from settle(). The
    // answers therefore have to come from `server`, which main keeps alive until the end.
    FakeGithub github(server);
    // Archives for both Windows and Linux are listed so that a check finds a matching one on
    // either platform. Their contents are a few placeholder bytes, enough for a listing but not
    // something that could be unpacked.
    github.release(QStringLiteral("SagerNet/sing-box"), QStringLiteral("v1.12.0"),
                   {{QStringLiteral("sing-box-1.12.0-windows-amd64.zip"), QByteArray("zip"), std::nullopt, -1},
                    {QStringLiteral("sing-box-1.12.0-linux-amd64.tar.gz"), QByteArray("tgz"), std::nullopt, -1}});
    github.release(QStringLiteral("SagerNet/sing-geoip"), QStringLiteral("202412150041"),
                   {{QStringLiteral("geoip.db"), QByteArray("db"), std::nullopt, -1}});
    github.release(QStringLiteral("SagerNet/sing-geosite"), QStringLiteral("202412150041"),
                   {{QStringLiteral("geosite.db"), QByteArray("db"), std::nullopt, -1}});
    // Serving the client's own version back means there is nothing newer to offer; with
    // --client-offer the site names 1.4.0 instead.
    const QByteArray version = clientOffer ? QByteArray("1.4.0") : DesktopUpdater::ownVersion().toUtf8();
    // The version is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
    // The setup address uses the reserved `.invalid` domain, which never resolves.
    server.route(QStringLiteral("/dl/desktop.json"),
                 LocalHttpServer::Response::json(R"({"version":")" + version +
                                                 R"(","setupUrl":"https://qovi.invalid/QOVI-Setup.exe"})"));
    // Only these two addresses are redirected to the local server; the others keep their defaults.
    // The changed copy has to be in the scope before the updaters ask for it, which is why main
    // stages this ahead of building the window.
    Endpoints e = Endpoints::defaults();
    e.githubApi = server.base();
    e.downloadSite = server.base();
    scope.place<Endpoints>(std::make_unique<Endpoints>(e));
}

// Moments that the local servers do not hold still: checks, downloads and failures.
bool showUpdatesMoment(QoviScope &scope, const QString &moment)
{
    // Works on copies of both states and publishes them together at the end, so an unknown moment
    // returns false with nothing changed. An empty moment is accepted and publishes the states as
    // the checks left them.
    QList<CompStatus> comps = updaterProvider(scope).value();
    DesktopUpdaterState client = desktopUpdaterProvider(scope).value();
    if (moment == QLatin1String("checking")) {
        for (CompStatus &s : comps)
            s = s.copyWith({.checking = true});
        client = client.copyWith({.checking = true});
    } else if (moment == QLatin1String("downloading")) {
        // Two stages of a download side by side, one at 42 percent and one just begun. This branch
        // and the errors branch index the first two components directly, so the list must hold at
        // least two.
        comps[0] = comps[0].copyWith({.downloading = true, .progress = 0.42});
        comps[1] = comps[1].copyWith({.downloading = true, .progress = 0.0});
        client = client.copyWith({.downloading = true, .progress = 0.0});
    } else if (moment == QLatin1String("errors")) {
        comps[0] = comps[0].copyWith({.error = QString::fromUtf8("Ядро запущено — отключитесь и обновите")});
        comps[1] = comps[1].copyWith({.error = QString::fromUtf8("Не удалось проверить")});
        client = client.copyWith({.error = QString::fromUtf8("Не удалось проверить обновление")});
    } else if (!moment.isEmpty()) {
        return false;
    }
    updaterProvider(scope).publish(comps);
    desktopUpdaterProvider(scope).publish(client);
    return true;
}

// All shared elements on one page, for comparing them with their description by eye.
QWidget *makeGallery()
{
    // Widgets added to a layout become children of the widget that owns the layout, so nothing
    // here is deleted by hand. The returned background has no parent; the caller must own it and
    // destroy it before the QApplication.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(18);
    column->addWidget(new PageHeader(QString::fromUtf8("Серверы"), QString::fromUtf8("Выберите локацию и транспорт"),
                                     new QoviButton(
                                         QString::fromUtf8("Пинг"), QStringLiteral("dns"), [] {}, false, true)));
    auto *tiles = new QHBoxLayout;
    tiles->setSpacing(14);
    tiles->addWidget(new StatTile(QStringLiteral("download_for_offline"), QString::fromUtf8("Загрузка"),
                                  QStringLiteral("48.76"), QColor::fromRgba(QoviColors::accent)));
    tiles->addWidget(new StatTile(QStringLiteral("send"), QString::fromUtf8("Отдача"), QStringLiteral("x"),
                                  QColor::fromRgba(QoviColors::gold)));
    column->addLayout(tiles);
    auto *inner = new QWidget;
    auto *card = new QVBoxLayout(inner);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(6);
    card->addWidget(qoviLabel(QString::fromUtf8("Заголовок карточки"), TextRole::titleMedium));
    card->addWidget(qoviLabel(QString::fromUtf8("Основной текст карточки, body medium."), TextRole::bodyMedium));
    card->addWidget(qoviLabel(QString::fromUtf8("ПОДПИСЬ РАЗДЕЛА"), TextRole::labelSmall));
    column->addWidget(new QoviCard(inner, 18));
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(new QoviButton(
        QString::fromUtf8("Подключиться"), QStringLiteral("shield"), [] {}, false, true));
    buttons->addWidget(new QoviButton(QString::fromUtf8("Настройки"), QStringLiteral("tune"), [] {}));
    buttons->addWidget(new QoviButton(
        QString::fromUtf8("Проверка"), QStringLiteral("download_for_offline"), [] {}, true));
    // 110 pixels is less than the label needs, which shows how a button treats text that doesn't
    // fit.
    auto *narrow = new QoviButton(QString::fromUtf8("Очень длинная подпись"), QStringLiteral("send"), [] {});
    narrow->setFixedWidth(110);
    buttons->addWidget(narrow);
    // Takes up the spare width, so the buttons keep their natural size at the left instead of
    // being spread out.
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addWidget(qoviLabel(QStringLiteral("QOVI"), TextRole::displayLarge));
    column->addWidget(qoviLabel(QString::fromUtf8("Быстрый и приватный доступ — body large"), TextRole::bodyLarge));
    column->addWidget(qoviLabel(QString::fromUtf8("Действие — label large"), TextRole::labelLarge));
    // Takes up the spare height in the same way; without it a tall --size would pull the elements
    // apart.
    column->addStretch(1);
    return new QoviBackground(QColor::fromRgba(QoviColors::accent), content);
}

} // namespace

int main(int argc, char *argv[])
{
    // QApplication picks its platform plugin while being constructed, so this has to come first. A
    // value already in the environment wins, which allows the same run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders the QOVI window to a PNG."));
    parser.addHelpOption();
    const QCommandLineOption screenOpt(QStringLiteral("screen"), QStringLiteral("Screen index 0-5."),
                                       QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption sizeOpt(QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"),
                                     QStringLiteral("1180x760"));
    // Options declared without a value name are plain flags and are read with isSet(); the others
    // take a value, and value() returns their default or an empty string when they are not given.
    const QCommandLineOption signedOutOpt(QStringLiteral("signed-out"),
                                          QStringLiteral("No profile loaded (onboarding)."));
    const QCommandLineOption statusOpt(QStringLiteral("status"),
                                       QStringLiteral("disconnected|connecting|connected|disconnecting"),
                                       QStringLiteral("STATUS"), QStringLiteral("disconnected"));
    const QCommandLineOption errorOpt(QStringLiteral("error"), QStringLiteral("Connection error text."),
                                      QStringLiteral("TEXT"));
    const QCommandLineOption updateOpt(QStringLiteral("update"), QStringLiteral("Announce this client version."),
                                       QStringLiteral("VERSION"));
    const QCommandLineOption outOpt(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("PNG file."), QStringLiteral("FILE"), QStringLiteral("qovi.png"));
    const QCommandLineOption dialogOpt(QStringLiteral("link-dialog"), QStringLiteral("Render the launch-link dialog."));
    const QCommandLineOption galleryOpt(QStringLiteral("gallery"),
                                        QStringLiteral("Render the shared elements instead of the window."));
    const QCommandLineOption ratesOpt(QStringLiteral("rates"), QStringLiteral("Download and upload Mbps."), QStringLiteral("D,U"));
    const QCommandLineOption exitIpOpt(QStringLiteral("exit-ip"), QStringLiteral("Exit address while connected."), QStringLiteral("IP"));
    const QCommandLineOption elapsedOpt(QStringLiteral("elapsed"), QStringLiteral("Seconds connected."), QStringLiteral("S"), QStringLiteral("0"));
    const QCommandLineOption proxyUnsetOpt(QStringLiteral("proxy-unset"),
                                           QStringLiteral("Connected with no system proxy set (no known desktop)."));
    const QCommandLineOption checkingOpt(QStringLiteral("checking"), QStringLiteral("A connection check runs."));
    const QCommandLineOption pingsOpt(QStringLiteral("pings"), QStringLiteral("Sample nodes with latencies."));
    const QCommandLineOption nodesOpt(QStringLiteral("nodes"), QStringLiteral("This many sample nodes."), QStringLiteral("N"));
    const QCommandLineOption profileOpt(QStringLiteral("profile"), QStringLiteral("service|external"), QStringLiteral("KIND"));
    const QCommandLineOption importOpt(QStringLiteral("import-dialog"), QStringLiteral("Open the import dialog."));
    const QCommandLineOption importErrorOpt(QStringLiteral("import-error"), QStringLiteral("Show this error in the dialog."), QStringLiteral("TEXT"));
    const QCommandLineOption measureOpt(QStringLiteral("measure"), QStringLiteral("Report time to first frame and resident memory."));
    const QCommandLineOption clientOfferOpt(QStringLiteral("client-offer"),
                                            QStringLiteral("Updates screen: the site offers 1.4.0."));
    const QCommandLineOption updatesOpt(QStringLiteral("updates"),
                                        QStringLiteral("Updates screen: checking|downloading|errors."),
                                        QStringLiteral("MOMENT"));
    const QCommandLineOption snackKindOpt(QStringLiteral("snack-kind"),
                                          QStringLiteral("The notice's kind: info, success or failure."),
                                          QStringLiteral("kind"), QStringLiteral("info"));
    const QCommandLineOption snackOpt(QStringLiteral("snack"),
                                      QStringLiteral("Show this notice as the MTProto screen does."),
                                      QStringLiteral("TEXT"));
    const QCommandLineOption appsOpt(QStringLiteral("excluded-apps"),
                                     QStringLiteral("Settings: these programs go past the tunnel (comma-separated paths)."),
                                     QStringLiteral("PATHS"));
    const QCommandLineOption pickerOpt(QStringLiteral("app-picker"), QStringLiteral("Open the picker of running programs."));
    const QCommandLineOption pickerFilterOpt(QStringLiteral("app-filter"), QStringLiteral("Type this into the picker's search."),
                                             QStringLiteral("TEXT"));
    // An option must be registered through one of these addOptions() calls before process() runs;
    // otherwise the parser rejects it on the command line as unknown.
    parser.addOptions({appsOpt, pickerOpt, pickerFilterOpt});
    const QCommandLineOption errorKindOpt(QStringLiteral("error-kind"),
                                          QStringLiteral("The connection error's kind: core-missing|not-ready|installing."),
                                          QStringLiteral("KIND"));
    const QCommandLineOption signOutOpt(QStringLiteral("sign-out-dialog"), QStringLiteral("Ask about signing out."));
    parser.addOptions({errorKindOpt, signOutOpt});
    parser.addOptions({screenOpt, sizeOpt, signedOutOpt, statusOpt, errorOpt, updateOpt, outOpt, galleryOpt, dialogOpt, ratesOpt,
                       exitIpOpt, elapsedOpt, proxyUnsetOpt, checkingOpt, pingsOpt, nodesOpt, profileOpt, importOpt, importErrorOpt, measureOpt,
                       clientOfferOpt, updatesOpt, snackOpt, snackKindOpt});
    // Handles --help and unknown options by printing a message and ending the program here, so the
    // code below sees only registered options.
    parser.process(app);

    bool ok = false;
    // toInt() returns 0 for text that is no number, and 0 is a valid screen, so `ok` is needed to
    // tell `abc` from `0`.
    const int screen = parser.value(screenOpt).toInt(&ok);
    if (!ok || screen < 0 || screen > 5) {
        err << "--screen must be 0 to 5\n";
        return 2;
    }
    // `1180x760` gives two parts. For `800` the missing second part reads as 0 and fails the
    // minimum of 200, as does a part that is no number; `800x600x2` fails on the number of parts.
    const QStringList dims = parser.value(sizeOpt).split(QLatin1Char('x'));
    const int width = dims.value(0).toInt();
    const int height = dims.value(1).toInt();
    if (dims.size() != 2 || width < 200 || height < 200) {
        err << "--size must be WxH, each at least 200\n";
        return 2;
    }
    const std::optional<LinkStatus> status = parseStatus(parser.value(statusOpt));
    if (!status) {
        err << "unknown --status\n";
        return 2;
    }

    // The gallery needs neither scope nor window, so it is finished before they exist. It applies
    // the theme itself, as no QoviApp is built to do so, and uses only --size and --output,
    // although --screen and --status have already been checked.
    if (parser.isSet(galleryOpt)) {
        QoviTheme::dark(app);
        std::unique_ptr<QWidget> gallery(makeGallery());
        gallery->resize(width, height);
        gallery->show();
        settle(300);
        const QString file = parser.value(outOpt);
        if (!gallery->grab().save(file, "PNG")) {
            err << "cannot write " << file << "\n";
            return 1;
        }
        return 0;
    }

    // Locals are destroyed in reverse order: the window first, then the temporary directory and
    // the server, and the scope last. Keep the scope, server and directory declared above the
    // window, which works with them until it is gone.
    QoviScope scope;
    // Keeps settings in memory, so a run doesn't depend on the preferences saved on this machine
    // and leaves them alone.
    scope.place<PreferenceStore>(PreferenceStore::inMemory());
    auto &backend = scope.place<FrameBackend, StandInBackend>(std::make_unique<StandInBackend>());
    FrameState state = sampleFrameState();
    state.signedIn = !parser.isSet(signedOutOpt);
    state.status = *status;
    state.error = parser.value(errorOpt);
    // A plain assignment is enough while no window is watching; once the window is up, the
    // --update step goes through set() instead.
    backend.current = state;
    // Published before the window is built, so that it opens on the requested screen rather than
    // switching to it.
    navIndexProvider(scope).publish(screen);
    LocalHttpServer server;
    QTemporaryDir data;
    stageUpdates(scope, server, data, parser.isSet(clientOfferOpt));
    keepServersLocal(scope);

    // The screens read the controllers' holders; their states are set here directly.
    ConnectState cs;
    cs.status = vpnStatusOf(*status);
    if (parser.isSet(errorOpt))
        cs.error = parser.value(errorOpt);
    // `48.7,3.2` means 48.7 down and 3.2 up. A missing part or text that is no number becomes 0,
    // so `12` gives 12 down and 0 up, and leaving the option out gives 0 for both.
    const QStringList rates = parser.value(ratesOpt).split(QLatin1Char(','));
    cs.downMbps = rates.value(0).toDouble();
    cs.upMbps = rates.value(1).toDouble();
    if (parser.isSet(exitIpOpt))
        cs.exitIp = parser.value(exitIpOpt);
    cs.elapsed = std::chrono::seconds(parser.value(elapsedOpt).toLongLong());
    if (parser.isSet(proxyUnsetOpt))
        cs.notice = SystemProxy::notSetNote();
    cs.checking = parser.isSet(checkingOpt);
    // Read after --error, so the message belonging to a kind replaces a text given there, but only
    // in the connect state; the frame keeps the --error text. `installing` sets a flag and no
    // message, and an unknown kind is ignored without a complaint.
    const QString errorKind = parser.value(errorKindOpt);
    if (errorKind == QLatin1String("core-missing")) {
        cs.error = TunnelException::coreMissing().message();
        cs.errorKind = TunnelFault::coreMissing;
    } else if (errorKind == QLatin1String("not-ready")) {
        cs.error = TunnelException::notReady().message();
        cs.errorKind = TunnelFault::notReady;
    } else if (errorKind == QLatin1String("installing")) {
        cs.installingCore = true;
    }
    connectControllerProvider(scope).publish(cs);

    // Starts from default settings and changes only the excluded programs. Empty parts are
    // dropped, so `/a,,/b` yields two paths.
    if (parser.isSet(appsOpt))
        scope.read<SettingsController>().update(
            QoviSettings{}.copyWith({.excludedApps = parser.value(appsOpt).split(QLatin1Char(','), Qt::SkipEmptyParts)}));

    const QString profileKind = parser.value(profileOpt);
    // With --signed-out no profile is published and --profile has no effect. Otherwise `external`
    // gives the third-party configuration, and other values, including none, give the service
    // subscription.
    if (state.signedIn) {
        ProfileState ps;
        ps.signedIn = true;
        if (profileKind == QLatin1String("external")) {
            ps.external = true;
            ps.plan = QString::fromUtf8("Сторонний конфиг");
            ps.displayName = QStringLiteral("NL");
            ps.subUrl = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@h.example:443?type=tcp&security=tls#NL");
        } else {
            ps.plan = QStringLiteral("Premium");
            ps.displayName = QString::fromUtf8("Подписка a1b2c3");
            // Counted from the moment of the run, so the subscription is always current; a date
            // drawn from it changes from day to day, which matters when comparing pictures.
            ps.expiry = QDateTime::currentDateTime().addDays(45);
            ps.usedGb = 12.34;
            ps.totalGb = 100;
            // "demo" keeps the profile's refresh from going out.
            ps.subUrl = QStringLiteral("https://qovi.example/s/demo-a1b2c3d4e5f6");
        }
        profileProvider(scope).publish(ps);
    }
    // A --nodes value that is no number counts as 0 and doesn't turn the sample on by itself.
    // --pings alone gives the six base nodes, while together with --nodes 50 there are fifty.
    const int nodeCount = parser.isSet(nodesOpt) ? parser.value(nodesOpt).toInt() : 0;
    const bool sampleList = parser.isSet(pingsOpt) || nodeCount > 0;

    QElapsedTimer shown;
    shown.start();
    QoviApp window(scope);
    window.setEndAction([] {});
    // The snapshot may be narrower than the window's own minimum.
    window.setMinimumSize(0, 0);
    // Has to follow the cleared minimum, because resize() is held to the minimum size in force.
    window.resize(width, height);
    window.show();
    if (sampleList) {
        // After the opening ping round (hosts are empty, so it ends at once), the sample list
        // with its latencies takes over.
        settle(50);
        // Taken after the wait, so the copy carries what the ping round left behind and only the
        // nodes and the selection are replaced.
        ServersState ss = serversProvider(scope).value();
        QList<QoviNode> nodes = sampleNodes(nodeCount);
        const QString selected = nodes.first().id;
        // Started once the nodes exist, so it times publishing and drawing the list, not
        // generating it.
        QElapsedTimer listTimer;
        listTimer.start();
        serversProvider(scope).publish(ss.copyWith({.nodes = nodes, .selectedId = selected}));
        // repaint() draws at once, where update() would only queue the work for the event loop and
        // the timers would miss it.
        window.repaint();
        if (parser.isSet(measureOpt)) {
            err << "nodes " << nodes.size() << ": list installed and frame drawn in " << listTimer.elapsed() << " ms\n";
            // Opening the screen with the list already loaded: away to another screen and back.
            navIndexProvider(scope).publish(screen == 0 ? 1 : 0);
            window.repaint();
            QElapsedTimer openTimer;
            openTimer.start();
            navIndexProvider(scope).publish(screen);
            window.repaint();
            err << "screen " << screen << " shown again and drawn in " << openTimer.elapsed() << " ms\n";
        }
    } else if (parser.isSet(measureOpt)) {
        // Forces the first frame to be drawn before the time is read below.
        window.repaint();
    }
    // With sample nodes this span also contains the 50 ms wait, the list drawing and the trip to
    // another screen, so compare only runs made with the same options.
    if (parser.isSet(measureOpt))
        err << "window built and first frame in " << shown.elapsed() << " ms; resident " << residentKb() << " kB\n";
    // The longer wait lets opening animations finish before the picture; a measuring run is after
    // numbers and waits only briefly.
    settle(parser.isSet(measureOpt) ? 100 : 900);
    if (parser.isSet(dialogOpt)) {
        QoviApp::openLaunchLinkDialog(&window, QStringLiteral("dadirara://import?url=https://sub.example.net/s/abc"),
                                      scope.read<Endpoints>().serviceBase);
        settle(200);
    }
    if (parser.isSet(signOutOpt)) {
        // findChild() returns null when the window holds no ProfileScreen, and then no question is
        // asked.
        if (auto *profile = window.findChild<ProfileScreen *>())
            profile->confirmSignOut();
        settle(200);
    }
    // --import-error opens the dialog by itself, without --import-dialog. The call returns while
    // the dialog is open, so its field can be filled; a broken link goes in only when there is an
    // error text to accompany it.
    if (parser.isSet(importOpt) || parser.isSet(importErrorOpt)) {
        ImportDialog *dialog = openImportDialog(&window, scope);
        dialog->field()->setText(parser.value(importErrorOpt).isEmpty() ? QString() : QStringLiteral("vless://broken"));
        if (parser.isSet(importErrorOpt))
            SnackBar::show(dialog, parser.value(importErrorOpt), ImportDialog::kErrorSnackMs, NoticeKind::failure);
        settle(200);
    }
    // Giving a filter is enough to open the picker. With --app-picker alone the search text is set
    // to an empty string.
    if (parser.isSet(pickerOpt) || parser.isSet(pickerFilterOpt)) {
        AppPickerDialog *picker = openAppPicker(&window, scope);
        picker->search()->setText(parser.value(pickerFilterOpt));
        settle(200);
    }
    if (parser.isSet(measureOpt))
        err << "after settling: resident " << residentKb() << " kB\n";
    // Changes the frame's state while the window is already up, so the announcement arrives the
    // way a live update would rather than being there from the start.
    if (parser.isSet(updateOpt)) {
        FrameState next = backend.current;
        next.availableUpdate = parser.value(updateOpt);
        backend.set(next);
        settle(200);
    }
    if (parser.isSet(updatesOpt)) {
        // The checks must have answered before the moment is published, or a late answer would
        // overwrite it. Because of this, a wrong --updates value is noticed only here, after the
        // window has been rendered.
        settle(1200);
        if (!showUpdatesMoment(scope, parser.value(updatesOpt))) {
            err << "unknown --updates\n";
            return 2;
        }
        settle(500);
    } else if (screen == 2 || screen == 3) {
        // The checks answer and the entrances end.
        settle(1200);
    }
    // Comes last and lasts 4000 ms, so the notice is still on screen at the grab 100 ms later and
    // isn't used up by the waits above. A kind other than success or failure is shown as info.
    if (parser.isSet(snackOpt)) {
        const QString kind = parser.value(snackKindOpt);
        SnackBar::show(&window, parser.value(snackOpt), 4000,
                       kind == QStringLiteral("success")   ? NoticeKind::success
                       : kind == QStringLiteral("failure") ? NoticeKind::failure
                                                           : NoticeKind::info);
        settle(100);
    }
    const QString file = parser.value(outOpt);
    // grab() paints the window and the child widgets inside it, so a dialog opened as a separate
    // top-level window would not appear in the PNG.
    if (!window.grab().save(file, "PNG")) {
        err << "cannot write " << file << "\n";
        return 1;
    }
    // Only the file name goes to stdout; errors and measurements go to stderr, so a script can
    // read the path without filtering.
    QTextStream(stdout) << file << "\n";
    return 0;
}
