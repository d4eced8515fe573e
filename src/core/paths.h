#pragma once

#include <QString>

#include <functional>

// Where the client keeps its files. Nothing is cached: every call works the folder out again, so
// creating or removing `portable.flag` switches later calls.
class QoviPaths {
public:
    static QString root();
    static QString sub(const QString &name);
    static QString core();
    static QString geo();
    static QString installedManifest();
    // The core program inside core(): "sing-box.exe" on Windows, "sing-box" elsewhere.
    static QString coreExecutable();

    // Where root() keeps the data folder, creating nothing: the folder to name when it cannot
    // be made.
    static QString plannedRoot();

    using EnvLookup = std::function<QString(const char *)>;
    // The decision itself, given the executable's folder and the environment.
    static QString rootFor(const QString &executableDir, const EnvLookup &env);

    // Creates `path` and any missing parents; folders created here are private to the user.
    // Returns false when the folder does not exist afterwards, with the system's reason in
    // `reason` when one is given.
    static bool makePrivatePath(const QString &path, QString *reason = nullptr);
};
