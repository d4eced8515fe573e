#pragma once

#include <QString>
#include <QtGlobal>

// Unpacks a zip or tar(.gz) archive into `stage`, which must exist. Only plain files and
// folders are written, each strictly inside `stage`: an entry with an absolute path, a ".."
// step, a link or a special file makes the whole archive fail. Nothing runs a program or a
// shell. Unpacking stops, failing, once the entries together pass `maxTotalBytes`, so a small
// archive cannot fill the disk. False on any failure; what was written so far stays for the
// caller to delete.
inline constexpr qint64 kMaxUnpackedBytes = 512LL * 1024 * 1024;
bool unpackArchive(const QString &archivePath, const QString &stage, qint64 maxTotalBytes = kMaxUnpackedBytes);

// The relative path an entry may be written to, with "/" separators, or an empty text when the
// name is unsafe (empty, absolute, with a drive or a ".." step).
QString safeEntryPath(const QString &entryName);
