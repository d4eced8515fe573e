#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <stdexcept>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

// Goes through forward slashes first, so a base with mixed separators comes out in native form
// throughout.
QString join(const QString &base, const QString &name)
{
    return QDir::toNativeSeparators(QDir::fromNativeSeparators(base) + QLatin1Char('/') + name);
}

QString systemEnv(const char *name) { return qEnvironmentVariable(name); }

} // namespace

bool QoviPaths::makePrivatePath(const QString &path, QString *reason)
{
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (QFileInfo(clean).isDir())
        return true;
#ifdef Q_OS_WIN
    // Roaming application data is already the user's own.
    if (QDir().mkpath(clean))
        return true;
    if (reason)
        *reason = qt_error_string(-1);
    return false;
#else
    QStringList missing;
    QString probe = clean;
    while (!QFileInfo::exists(probe)) {
        missing.prepend(probe);
        const QString parent = QFileInfo(probe).path();
        if (parent == probe)
            break;
        probe = parent;
    }
    for (const QString &dir : missing) {
        if (::mkdir(QFile::encodeName(dir).constData(), S_IRWXU) != 0) {
            const int error = errno; // before anything else can change it
            if (QFileInfo(dir).isDir())
                continue; // made meanwhile by someone else
            if (reason)
                *reason = qt_error_string(error);
            return false;
        }
    }
    if (QFileInfo(clean).isDir())
        return true;
    if (reason)
        *reason = qt_error_string(ENOTDIR);
    return false;
#endif
}

namespace {

// `portable.flag` beside the executable asks for the data beside it; empty without the flag.
QString portableRoot(const QString &executableDir)
{
    if (executableDir.isEmpty() || !QFileInfo::exists(join(executableDir, QStringLiteral("portable.flag"))))
        return {};
    return join(executableDir, QStringLiteral("qovi-data"));
}

QString userRoot(const QoviPaths::EnvLookup &env)
{
    QString base;
#ifdef Q_OS_WIN
    base = env("APPDATA");
    if (base.isEmpty())
        base = env("USERPROFILE");
    if (base.isEmpty())
        base = QDir::tempPath();
#else
    base = env("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        const QString home = env("HOME");
        base = join(home.isEmpty() ? QDir::homePath() : home, QStringLiteral(".local/share"));
    }
#endif
    return join(base, QStringLiteral("QOVI"));
}

QString appDir()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

} // namespace

QString QoviPaths::rootFor(const QString &executableDir, const EnvLookup &env)
{
    // A portable installation keeps its data beside the executable; any trouble there falls
    // back to the per-user folder.
    const QString portable = portableRoot(executableDir);
    if (!portable.isEmpty() && makePrivatePath(portable))
        return portable;
    const QString root = userRoot(env);
    QString reason;
    if (!makePrivatePath(root, &reason))
        throw std::runtime_error("cannot create the data folder " + root.toStdString() + ": " + reason.toStdString());
    return root;
}

QString QoviPaths::plannedRoot()
{
    const QString portable = portableRoot(appDir());
    if (!portable.isEmpty() && QFileInfo(portable).isDir())
        return portable;
    return userRoot(systemEnv);
}

QString QoviPaths::root()
{
    return rootFor(appDir(), systemEnv);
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
