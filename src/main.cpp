#include "app/frame_backend.h"
#include "app/qovi_app.h"
#include "app/startup_report.h"
#include "core/boot_values.h"
#include "core/paths.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/core_checksum.h"
#include "data/tunnel/singbox_service.h"
#include "data/updater/updater.h"
#include "platform/font_warmup.h"
#include "platform/heap_trim.h"
#include "platform/program_runner.h"
#include "platform/single_instance.h"
#include "widgets/first_frame.h"

#include <QApplication>
#include <QThreadPool>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QOVI"));
    QApplication::setOrganizationName(QStringLiteral("QOVI"));
    QApplication::setApplicationVersion(QStringLiteral(QOVI_VERSION));
    // Linux desktops match the window to its installed desktop entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.qovi.QOVI"));

    // The system's font configuration loads on a second thread meanwhile: nothing up to the
    // window needs a font.
    FontConfigWarmUp fontConfig;

    const std::optional<QString> launchLink = scanLaunchLink(QApplication::arguments().mid(1));

    // One client per user and data folder. A later start hands its link over and ends before it
    // touches the system proxy, the core or the preference store.
    QString dataRoot;
    try {
        dataRoot = QoviPaths::root();
    } catch (const std::exception &) {
        // No data folder: the lock is still taken in its name, beside the user's runtime files.
        dataRoot = QoviPaths::plannedRoot();
    }
    SingleInstance instance(dataRoot);
    if (!instance.tryLock()) {
        if (!instance.handOver(launchLink.value_or(QString())))
            std::fputs("QOVI уже запущен.\n", stderr);
        return 0;
    }
    // Said before anything starts: a lock file that cannot be made is never taken for another client.
    const QString lockProblem = instance.lockProblem();
    if (!lockProblem.isEmpty())
        std::fputs((lockProblem + QLatin1Char('\n')).toUtf8().constData(), stderr);
    // From here an end signal quits like the tray's "Выход": the proxy goes back to the user's.
    QoviApp::catchEndSignals();

    QoviScope scope;
    BootValues &boot = scope.read<BootValues>();
    boot.pendingLaunchLink = launchLink;
    restorePreferences(scope.read<PreferenceStore>(), boot);

    // A proxy left by a killed run is switched off. Started here, it holds the system proxy's turn
    // from now on, so no connection sets the proxy before it ends; the window does not wait for
    // the system programs it runs.
    QCoro::Task<> clearing = SingboxService::clearStaleProxy(scope.shared<ProgramRunner>());
    // So is a Kill Switch firewall it left, before any connect can put up its own.
    QCoro::Task<std::optional<QString>> unfencing = SingboxService::clearStaleFirewall(scope.shared<ProgramRunner>());

    // Reading the profile and setting up the controllers behind the window needs no font either.
    scope.read<FrameBackend>();
    fontConfig.wait();
    QoviApp window(scope);
    StartupReport::watchFirstFrame(&window);
    QObject::connect(&instance, &SingleInstance::handedOver, &window, &QoviApp::offerHandedOver);
    window.showCentred();
    if (!lockProblem.isEmpty())
        runAfterFirstFrame(&window, [&window, lockProblem] { window.showFailure(lockProblem); });
    QCoro::connect(std::move(unfencing), &window, [&window](std::optional<QString> notice) {
        if (notice)
            runAfterFirstFrame(&window, [&window, text = *notice] { window.showFailure(text); });
    });
    // A later start that finds no socket yet retries, so listening can wait for the first frame.
    runAfterFirstFrame(&window, [&instance] { instance.listen(); });
    // The installed core is read for its checksum once, in the background, instead of at the
    // first connect (a connect meanwhile waits for this reading rather than starting its own).
    runAfterFirstFrame(&window, [] {
        try {
            QThreadPool::globalInstance()->start(
                [core = QoviPaths::coreExecutable()] { CoreChecksum::matches(core); });
        } catch (const std::exception &) {
            // No core folder: nothing to check.
        }
    });
    // No core of ours runs yet: a tried core left waiting goes in, then the installed one is
    // asked its version.
    runAfterFirstFrame(&window, [&scope] {
        [](QPointer<QoviScope> guard) -> QCoro::Task<> {
            co_await guard->read<UpdaterController>().installPending();
            if (guard)
                co_await guard->read<UpdaterController>().readCoreVersion();
        }(&scope);
    });
    // Start-up leaves much of the heap freed but kept; a second after the first frame, when the
    // shown screens and their start-up work are built, it goes back to the system.
    runAfterFirstFrame(&window, [&window] { QTimer::singleShot(1000, &window, [] { releaseFreeHeap(); }); });
    return QApplication::exec();
}
