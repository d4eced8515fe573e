#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A program running now, as the user would pick it.
struct RunningApp {
    QString name;
    QString path; // full, as AppPaths::resolved gives it
    bool operator==(const RunningApp &) const = default;
};

// The running programs whose executable the system names, each executable once, sorted by name,
// leaving out the paths in `skip`. Processes of other users the system hides are not listed.
QList<RunningApp> runningApps(const QStringList &skip);
