#include "cli/cli_command.h"

#include <array>

QCoro::Task<int> runConvert(QoviScope &scope, QStringList arguments);
QCoro::Task<int> runNodes(QoviScope &scope, QStringList arguments);

// Each sub-command lives in its own file and is listed here.
std::span<const CliCommand> cliCommands()
{
    static const std::array commands{
        CliCommand{"convert", "convert [FILE|URL|-]", "print the outbounds assembled from a configuration of another service", &runConvert},
        CliCommand{"nodes", "nodes SOURCE [--json]", "print the nodes an import of SOURCE (token, link, share links, @FILE) gives", &runNodes},
    };
    return commands;
}
