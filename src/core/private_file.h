#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Writes a file that holds credentials: whole or not at all, and readable by its user only.
// Returns the system's reason when it could not be written, none when it was.
std::optional<QString> writePrivateFile(const QString &path, const QByteArray &bytes);
