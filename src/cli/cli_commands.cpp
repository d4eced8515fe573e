#include "cli/cli_command.h"

#include <array>

// Each sub-command lives in its own file and is listed here.
std::span<const CliCommand> cliCommands()
{
    static const std::array<CliCommand, 0> commands{};
    return commands;
}
