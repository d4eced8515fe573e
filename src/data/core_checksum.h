#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The updater remembers the sha256 of the core it installed beside its tag in installed.json;
// the engine checks the file against it before every launch.
namespace CoreChecksum {

// The manifest member holding the checksum, in lower-case hex.
inline constexpr const char *kManifestKey = "core_sha256";

// The sha256 of a file in lower-case hex, or none when it cannot be read.
std::optional<QByteArray> ofFile(const QString &path);

// ofFile() on a worker thread.
QCoro::Task<std::optional<QByteArray>> ofFileAway(QString path);

// What installed.json remembers for the core; none when the core was put there by hand (or the
// manifest is missing or unreadable).
std::optional<QByteArray> remembered();

// True when the core may run: nothing is remembered, or the file matches what is. A file that
// matched once is not read again while its size and times stay as they were then; a check asked
// for while another one reads the file waits for that one's answer.
bool matches(const QString &coreFile);

// matches() on a worker thread: reading a core of tens of megabytes takes a good part of a second.
QCoro::Task<bool> verify(QString coreFile);

} // namespace CoreChecksum
