#include "app/qovi_app.h"
#include "app/startup_report.h"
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

    QoviScope scope;
    BootValues &boot = scope.read<BootValues>();
    boot.pendingLaunchLink = scanLaunchLink(QApplication::arguments().mid(1));
    restorePreferences(scope.read<PreferenceStore>(), boot);

    // Before the window and before any connection: a proxy left by a killed run is switched off.
    QCoro::waitFor(SingboxService::clearStaleProxy(scope.shared<ProgramRunner>()));

    QoviApp window(scope);
    StartupReport::watchFirstFrame(&window);
    window.showCentred();
    return QApplication::exec();
}
