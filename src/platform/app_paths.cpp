#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>

namespace AppPaths {

Qt::CaseSensitivity pathCase()
{
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

qsizetype indexIn(const QStringList &list, const QString &path)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list.at(i).compare(path, pathCase()) == 0)
            return i;
    return -1;
}

QString resolved(const QString &path)
{
    // The core reads a process's program through its links (/proc/PID/exe on Linux), so a
    // link the user picked would never match.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QString() : QDir::toNativeSeparators(canonical);
}

QString displayName(const QString &path)
{
    const QFileInfo file(path);
#ifdef Q_OS_WIN
    return file.completeBaseName();
#else
    return file.fileName();
#endif
}

} // namespace AppPaths
