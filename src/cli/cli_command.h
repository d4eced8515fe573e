#pragma once

#include <QStringList>

#include <QCoro/QCoroTask>

#include <span>

class QoviScope;

// One sub-command of qovi-cli: its name, a line of usage, and its body, which gets the
// arguments after the name and returns the exit status.
struct CliCommand {
    const char *name;
    const char *usage;
    const char *summary;
    QCoro::Task<int> (*run)(QoviScope &scope, QStringList arguments);
};

// Every sub-command, in the order `--help` lists them.
std::span<const CliCommand> cliCommands();
