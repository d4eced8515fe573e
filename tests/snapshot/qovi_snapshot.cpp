// Renders the client's window offscreen in a state given on the command line and saves a PNG.
// Every state comes from stand-ins placed in the scope; nothing reaches the network.

#include "app/frame_backend.h"
#include "app/qovi_app.h"
#include "app/qovi_shell.h"
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/updater/desktop_updater.h"
#include "data/updater/updater.h"
#include "features/mtproto/mtproto_screen.h"
#include "support/fake_github.h"
#include "support/local_http_server.h"
#include "core/theme/qovi_theme.h"
#include "widgets/page_chrome.h"
#include "widgets/qovi_background.h"
#include "widgets/stat_tile.h"
#include "ui/frame_standin.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QBoxLayout>
#include <QLabel>
#include <QTextStream>
#include <QThread>

namespace {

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

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// The Updates screen's checks go to a local GitHub and download site: the core has an update on
// offer, GeoIP was never installed, GeoSite is current, and the client is the latest version.
void stageUpdates(QoviScope &scope, LocalHttpServer &server, const QTemporaryDir &data, bool clientOffer)
{
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QDir().mkpath(data.path() + QStringLiteral("/QOVI"));
    QFile manifest(data.path() + QStringLiteral("/QOVI/installed.json"));
    if (manifest.open(QIODevice::WriteOnly))
        manifest.write(R"({"core":"v1.11.4","geosite":"202412150041"})");
    manifest.close();
    FakeGithub github(server);
    github.release(QStringLiteral("SagerNet/sing-box"), QStringLiteral("v1.12.0"),
                   {{QStringLiteral("sing-box-1.12.0-windows-amd64.zip"), QByteArray("zip"), std::nullopt, -1},
                    {QStringLiteral("sing-box-1.12.0-linux-amd64.tar.gz"), QByteArray("tgz"), std::nullopt, -1}});
    github.release(QStringLiteral("SagerNet/sing-geoip"), QStringLiteral("202412150041"),
                   {{QStringLiteral("geoip.db"), QByteArray("db"), std::nullopt, -1}});
    github.release(QStringLiteral("SagerNet/sing-geosite"), QStringLiteral("202412150041"),
                   {{QStringLiteral("geosite.db"), QByteArray("db"), std::nullopt, -1}});
    const QByteArray version = clientOffer ? QByteArray("1.4.0") : DesktopUpdater::ownVersion().toUtf8();
    server.route(QStringLiteral("/dl/desktop.json"),
                 LocalHttpServer::Response::json(R"({"version":")" + version +
                                                 R"(","setupUrl":"https://qovi.invalid/QOVI-Setup.exe"})"));
    Endpoints e = Endpoints::defaults();
    e.githubApi = server.base();
    e.downloadSite = server.base();
    scope.place<Endpoints>(std::make_unique<Endpoints>(e));
}

// Moments that the local servers do not hold still: checks, downloads and failures.
bool showUpdatesMoment(QoviScope &scope, const QString &moment)
{
    QList<CompStatus> comps = updaterProvider(scope).value();
    DesktopUpdaterState client = desktopUpdaterProvider(scope).value();
    if (moment == QLatin1String("checking")) {
        for (CompStatus &s : comps)
            s = s.copyWith({.checking = true});
        client = client.copyWith({.checking = true});
    } else if (moment == QLatin1String("downloading")) {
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
    auto *narrow = new QoviButton(QString::fromUtf8("Очень длинная подпись"), QStringLiteral("send"), [] {});
    narrow->setFixedWidth(110);
    buttons->addWidget(narrow);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addWidget(qoviLabel(QStringLiteral("QOVI"), TextRole::displayLarge));
    column->addWidget(qoviLabel(QString::fromUtf8("Быстрый и приватный доступ — body large"), TextRole::bodyLarge));
    column->addWidget(qoviLabel(QString::fromUtf8("Действие — label large"), TextRole::labelLarge));
    column->addStretch(1);
    return new QoviBackground(QColor::fromRgba(QoviColors::accent), content);
}

} // namespace

int main(int argc, char *argv[])
{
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
    const QCommandLineOption clientOfferOpt(QStringLiteral("client-offer"),
                                            QStringLiteral("Updates screen: the site offers 1.4.0."));
    const QCommandLineOption updatesOpt(QStringLiteral("updates"),
                                        QStringLiteral("Updates screen: checking|downloading|errors."),
                                        QStringLiteral("MOMENT"));
    const QCommandLineOption snackOpt(QStringLiteral("snack"),
                                      QStringLiteral("Show this notice as the MTProto screen does."),
                                      QStringLiteral("TEXT"));
    parser.addOptions({screenOpt, sizeOpt, signedOutOpt, statusOpt, errorOpt, updateOpt, outOpt, galleryOpt, dialogOpt,
                       clientOfferOpt, updatesOpt, snackOpt});
    parser.process(app);

    bool ok = false;
    const int screen = parser.value(screenOpt).toInt(&ok);
    if (!ok || screen < 0 || screen > 5) {
        err << "--screen must be 0 to 5\n";
        return 2;
    }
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

    if (parser.isSet(dialogOpt)) {
        QoviTheme::dark(app);
        std::unique_ptr<QDialog> dialog(QoviApp::makeLaunchLinkDialog(nullptr));
        dialog->show();
        settle(200);
        const QString file = parser.value(outOpt);
        return dialog->grab().save(file, "PNG") ? 0 : 1;
    }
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

    QoviScope scope;
    scope.place<PreferenceStore>(PreferenceStore::inMemory());
    auto &backend = scope.place<FrameBackend, StandInBackend>(std::make_unique<StandInBackend>());
    FrameState state = sampleFrameState();
    state.signedIn = !parser.isSet(signedOutOpt);
    state.status = *status;
    state.error = parser.value(errorOpt);
    backend.current = state;
    navIndexProvider(scope).publish(screen);
    LocalHttpServer server;
    QTemporaryDir data;
    stageUpdates(scope, server, data, parser.isSet(clientOfferOpt));

    QoviApp window(scope);
    window.setEndAction([] {});
    // The snapshot may be narrower than the window's own minimum.
    window.setMinimumSize(0, 0);
    window.resize(width, height);
    window.show();
    settle(300);
    if (parser.isSet(updateOpt)) {
        FrameState next = backend.current;
        next.availableUpdate = parser.value(updateOpt);
        backend.set(next);
        settle(200);
    }
    if (parser.isSet(updatesOpt)) {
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
    if (parser.isSet(snackOpt)) {
        MtprotoScreen::_snack(&window, parser.value(snackOpt));
        settle(100);
    }
    const QString file = parser.value(outOpt);
    if (!window.grab().save(file, "PNG")) {
        err << "cannot write " << file << "\n";
        return 1;
    }
    QTextStream(stdout) << file << "\n";
    return 0;
}
