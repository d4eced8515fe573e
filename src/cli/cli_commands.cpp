#include "cli/cli_command.h"

#include <array>

QCoro::Task<int> runComponents(QoviScope &scope, QStringList arguments);
QCoro::Task<int> runInstall(QoviScope &scope, QStringList arguments);

// Each sub-command lives in its own file and is listed here.
std::span<const CliCommand> cliCommands()
{
    static const std::array commands{
        CliCommand{"components", "components", "checks the core and rule databases against their latest releases", runComponents},
        CliCommand{"install", "install core|geoip|geosite", "downloads and installs the latest release of a component", runInstall},
    };
    return commands;
}
