#pragma once

#include <QString>

// True when `path` is the program image of a running process, so replacing it must wait.
// Windows reports this by refusing the deletion itself, so there the answer is always false.
bool isRunningProgramImage(const QString &path);
