#include "cli/cli_command.h"

#include <array>

// The bodies are declared here and defined in the command files. A definition with different
// parameters would be another overload, and the address taken below would then fail to link.
QCoro::Task<int> runConvert(QoviScope &scope, QStringList arguments);
QCoro::Task<int> runNodes(QoviScope &scope, QStringList arguments);
QCoro::Task<int> runConfig(QoviScope &scope, QStringList arguments);
QCoro::Task<int> runConnect(QoviScope &scope, QStringList arguments);
QCoro::Task<int> runPing(QoviScope &scope, QStringList arguments);
QCoro::Task<int> runComponents(QoviScope &scope, QStringList arguments);
QCoro::Task<int> runInstall(QoviScope &scope, QStringList arguments);

// Each sub-command lives in its own file and is listed here.
std::span<const CliCommand> cliCommands()
{
    static const std::array commands{
        CliCommand{"convert", "convert [FILE|URL|-]", "print the outbounds assembled from a configuration of another service", &runConvert},
        CliCommand{"nodes", "nodes SOURCE [--json]", "print the nodes an import of SOURCE (token, link, share links, @FILE) gives", &runNodes},
        CliCommand{"config", "config SOURCE [--node ID] [--proto LABEL] [--tun] [--exclude PATH]... [-o FILE]", "print (or write to FILE) the core configuration a connect with that selection writes; each --exclude names a program whose traffic goes past the tunnel (default: the stored list)", &runConfig},
        CliCommand{"connect", "connect SOURCE [--node ID] [--proto LABEL] [--tun] [--no-routing] [--kill-switch on|off] [--exclude PATH]...", "connect, print one status line a second, disconnect cleanly on SIGINT or SIGTERM; each --exclude names a program whose traffic goes past the tunnel (default: the stored list)", &runConnect},
        CliCommand{"ping", "ping SOURCE [--through-core]", "one ping round over the nodes of SOURCE, one line per node; with --through-core the delays come from the running core", &runPing},
        CliCommand{"components", "components", "check the core and rule databases against their latest releases", &runComponents},
        CliCommand{"install", "install core|geoip|geosite | install core --rollback",
                   "download and install the latest release of a component, or go back to the previous core", &runInstall},
    };
    return commands;
}
