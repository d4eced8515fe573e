/*
 * Works out the client's folders and creates them on demand. root() feeds the executable's folder
 * and the real environment to rootFor(), which chooses between portable and per-user data; the
 * other locations are built on root(). Even a call that only returns a path can therefore create
 * folders, or throw when that fails.
 */
#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace {

// Goes through forward slashes first, so a base with mixed separators comes out in native form
// throughout.
QString join(const QString &base, const QString &name)
{
    return QDir::toNativeSeparators(QDir::fromNativeSeparators(base) + QLatin1Char('/') + name);
}

QString systemEnv(const char *name) { return qEnvironmentVariable(name); }

} // namespace

bool QoviPaths::makePrivatePath(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    // An existing folder is accepted with the permissions it has.
    if (QFileInfo(clean).isDir())
        return true;
#ifdef Q_OS_WIN
    // Roaming application data is already the user's own.
    return QDir().mkpath(clean);
#else
    QStringList missing;
    QString probe = clean;
    // Climbs from the target to the nearest existing ancestor. Prepending puts the outermost
    // folder first: if only /a exists, /a/b/c yields /a/b, then /a/b/c.
    while (!QFileInfo::exists(probe)) {
        missing.prepend(probe);
        const QString parent = QFileInfo(probe).path();
        // A path that is its own parent is the top, where the climb must stop.
        if (parent == probe)
            break;
        probe = parent;
    }
    for (const QString &dir : missing) {
        // Made level by level so that each new folder gets owner-only permissions. A failed mkdir
        // is accepted if the folder is there by now, for instance because another process made it.
        if (!QDir().mkdir(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) && !QFileInfo(dir).isDir())
            return false;
    }
    return QFileInfo(clean).isDir();
#endif
}

QString QoviPaths::rootFor(const QString &executableDir, const EnvLookup &env)
{
    // A portable installation keeps its data beside the executable; any trouble there falls
    // back to the per-user folder.
    if (!executableDir.isEmpty() && QFileInfo::exists(join(executableDir, QStringLiteral("portable.flag")))) {
        const QString portable = join(executableDir, QStringLiteral("qovi-data"));
        if (makePrivatePath(portable))
            return portable;
    }

    QString base;
#ifdef Q_OS_WIN
    base = env("APPDATA");
    if (base.isEmpty())
        base = env("USERPROFILE");
    if (base.isEmpty())
        base = QDir::tempPath();
#else
    base = env("XDG_DATA_HOME");
    // A relative value is ignored, since the result would depend on the working directory.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        const QString home = env("HOME");
        base = join(home.isEmpty() ? QDir::homePath() : home, QStringLiteral(".local/share"));
    }
#endif
    const QString root = join(base, QStringLiteral("QOVI"));
    // No further fallback is left at this point, so failure throws.
    if (!makePrivatePath(root))
        throw std::runtime_error("cannot create the data folder " + root.toStdString());
    return root;
}

QString QoviPaths::root()
{
    // applicationDirPath() needs an application object. Without one the empty string makes
    // rootFor() skip the portable check.
    const QString exeDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return rootFor(exeDir, systemEnv);
}

QString QoviPaths::sub(const QString &name)
{
    const QString dir = join(root(), name);
    if (!makePrivatePath(dir))
        throw std::runtime_error("cannot create the folder " + dir.toStdString());
    return dir;
}

QString QoviPaths::core() { return sub(QStringLiteral("core")); }

QString QoviPaths::geo() { return sub(QStringLiteral("geo")); }

// Gives the path only; whether the file exists is not checked.
QString QoviPaths::installedManifest() { return join(root(), QStringLiteral("installed.json")); }

QString QoviPaths::coreExecutable()
{
#ifdef Q_OS_WIN
    return join(core(), QStringLiteral("sing-box.exe"));
#else
    return join(core(), QStringLiteral("sing-box"));
#endif
}
