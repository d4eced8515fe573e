#pragma once

#include <QString>

// The Windows programs the client runs: `reg`, `whoami` and `powershell`. On Windows each is
// started by its full path in the system folder, never looked up through PATH or the working
// folder, where a program of the same name could stand in for it. Elsewhere the bare name is
// kept: there they only exist as stand-ins that tests place on PATH.
QString systemProgram(const QString &name);

// `name`'s full path under a Windows system folder such as "C:\Windows\System32".
QString systemProgramIn(const QString &systemFolder, const QString &name);
