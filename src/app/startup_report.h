#pragma once

#include <QLoggingCategory>

#include <optional>

class QWidget;

// Start-up figures, off by default: QT_LOGGING_RULES="qovi.startup.info=true" turns them on.
Q_DECLARE_LOGGING_CATEGORY(lcStartup)

namespace StartupReport {

// Milliseconds since this process began, from the system's record of its start when there is
// one; otherwise since this program's static data was set up.
double sinceProcessStart();
// The process's resident memory in bytes; none where it cannot be read.
std::optional<qint64> residentBytes();
// Logs the time to `window`'s first frame and the resident memory then, once, when the
// category is enabled.
void watchFirstFrame(QWidget *window);

} // namespace StartupReport
