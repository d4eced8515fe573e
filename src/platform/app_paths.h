#pragma once

#include <QStringList>

// Program paths as the system names and compares them: case-insensitive on Windows, exact
// elsewhere.
namespace AppPaths {

Qt::CaseSensitivity pathCase();
// Where `list` holds `path`, or -1.
qsizetype indexIn(const QStringList &list, const QString &path);
// The program's full path as the system reports it for a running process (links followed,
// the file system's own spelling, native separators); empty when there is no such file.
QString resolved(const QString &path);
// What the user calls the program: its file name, without ".exe" on Windows.
QString displayName(const QString &path);

} // namespace AppPaths
