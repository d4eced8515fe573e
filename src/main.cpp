#include "app/qovi_app.h"
#include "core/boot_values.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/tunnel/singbox_service.h"
#include "platform/program_runner.h"

#include <QApplication>

#include <QCoro/QCoroTask>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QOVI"));
    QApplication::setOrganizationName(QStringLiteral("QOVI"));
    QApplication::setApplicationVersion(QStringLiteral(QOVI_VERSION));
    // Linux desktops match the window to its installed desktop entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.qovi.QOVI"));

    QoviScope scope;
    BootValues &boot = scope.read<BootValues>();
    boot.pendingLaunchLink = scanLaunchLink(QApplication::arguments().mid(1));
    restorePreferences(scope.read<PreferenceStore>(), boot);

    // Before the window and before any connection: a proxy left by a killed run is switched off.
    QCoro::waitFor(SingboxService::clearStaleProxy(scope.shared<ProgramRunner>()));

    QoviApp window(scope);
    window.showCentred();
    return QApplication::exec();
}
