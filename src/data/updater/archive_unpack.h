#pragma once

#include <QString>

// Unpacks a zip or tar(.gz) archive into `stage`, which must exist. Only plain files and
// folders are written, each strictly inside `stage`: an entry with an absolute path, a ".."
// step, a link or a special file makes the whole archive fail. Nothing runs a program or a
// shell. False on any failure; what was written so far stays for the caller to delete.
bool unpackArchive(const QString &archivePath, const QString &stage);

// The relative path an entry may be written to, with "/" separators, or an empty text when the
// name is unsafe (empty, absolute, with a drive or a ".." step).
QString safeEntryPath(const QString &entryName);
