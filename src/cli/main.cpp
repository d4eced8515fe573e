/*
 * Turns the command line into a single command run. The first argument selects help, the version
 * or the entry of cliCommands() with exactly that name, and the remaining arguments go to that
 * entry's run() together with a fresh QoviScope. The exit code is 0 for help and version, 2 for a
 * missing or unknown command, and otherwise the command's own result.
 */
#include "cli/cli_command.h"
#include "core/boot_values.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"

#include <QCoreApplication>
#include <QTextStream>

#include <QCoro/QCoroTask>

#include <cstdio>

namespace {

void printHelp(QTextStream &out)
{
    out << "Usage: qovi-cli [--help] [--version] <command> [arguments]\n\n"
           "The QOVI client without its window: imports configurations, writes the core's\n"
           "configuration, connects and manages components. It never changes the stored\n"
           "preferences of the window client.\n\n";
    if (cliCommands().empty())
        return;
    out << "Commands:\n";
    for (const CliCommand &c : cliCommands())
        out << "  " << c.usage << "\n      " << c.summary << "\n";
}

} // namespace

int main(int argc, char *argv[])
{
    // Must exist before arguments() is read and before waitFor() needs an event loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qovi-cli"));
    QCoreApplication::setOrganizationName(QStringLiteral("QOVI"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QOVI_VERSION));
    QTextStream out(stdout);
    QTextStream err(stderr);

    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        // Help that was asked for goes to standard output with code 0; a call without arguments is
        // a usage error, so the same text goes to standard error with code 2.
        printHelp(args.isEmpty() ? err : out);
        return args.isEmpty() ? 2 : 0;
    }
    if (args.first() == QLatin1String("--version")) {
        out << "qovi-cli " << QCoreApplication::applicationVersion() << "\n";
        return 0;
    }

    for (const CliCommand &c : cliCommands()) {
        if (args.first() != QLatin1String(c.name))
            continue;
        // Local to the matching branch, so the command's objects are destroyed before `app`.
        QoviScope scope;
        // Nothing the command line does may reach the user's stored preferences.
        scope.place<PreferenceStore>(PreferenceStore::inMemory());
        // Creates the entry with its fields unset, as restorePreferences is not called here.
        scope.read<BootValues>();
        out.flush();
        // waitFor() runs an event loop until the task ends, so timers and signals still reach the
        // command while main blocks.
        return QCoro::waitFor(c.run(scope, args.mid(1)));
    }
    err << "qovi-cli: unknown command '" << args.first() << "'; see qovi-cli --help\n";
    return 2;
}
