// Renders the client's window offscreen in a state given on the command line and saves a PNG.
// Every state comes from stand-ins placed in the scope; nothing reaches the network.

#include "app/frame_backend.h"
#include "app/qovi_app.h"
#include "app/qovi_shell.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "ui/frame_standin.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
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
    const QCommandLineOption screenOpt(QStringLiteral("screen"), QStringLiteral("Screen index 0-5."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption sizeOpt(QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"), QStringLiteral("1180x760"));
    const QCommandLineOption signedOutOpt(QStringLiteral("signed-out"), QStringLiteral("No profile loaded (onboarding)."));
    const QCommandLineOption statusOpt(QStringLiteral("status"), QStringLiteral("disconnected|connecting|connected|disconnecting"),
                                       QStringLiteral("STATUS"), QStringLiteral("disconnected"));
    const QCommandLineOption errorOpt(QStringLiteral("error"), QStringLiteral("Connection error text."), QStringLiteral("TEXT"));
    const QCommandLineOption updateOpt(QStringLiteral("update"), QStringLiteral("Announce this client version."), QStringLiteral("VERSION"));
    const QCommandLineOption outOpt(QStringList{QStringLiteral("o"), QStringLiteral("output")}, QStringLiteral("PNG file."),
                                    QStringLiteral("FILE"), QStringLiteral("qovi.png"));
    parser.addOptions({screenOpt, sizeOpt, signedOutOpt, statusOpt, errorOpt, updateOpt, outOpt});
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

    QoviScope scope;
    scope.place<PreferenceStore>(PreferenceStore::inMemory());
    auto &backend = scope.place<FrameBackend, StandInBackend>(std::make_unique<StandInBackend>());
    FrameState state = sampleFrameState();
    state.signedIn = !parser.isSet(signedOutOpt);
    state.status = *status;
    state.error = parser.value(errorOpt);
    backend.current = state;
    navIndexProvider(scope).publish(screen);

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
    const QString file = parser.value(outOpt);
    if (!window.grab().save(file, "PNG")) {
        err << "cannot write " << file << "\n";
        return 1;
    }
    QTextStream(stdout) << file << "\n";
    return 0;
}
