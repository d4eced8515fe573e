#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

// Asking a core file what it is: `sing-box version`, bounded in time and run without blocking.
namespace CoreVersion {

inline constexpr std::chrono::seconds kBound{15};

struct Outcome {
    bool ok = false; // started, ended by itself in time, exit status 0
    QByteArray output;
    QString failure; // the system's reason when it did not start or crashed
};

// `program arguments` in `workDir` (none: the current one), its output merged, ended at `bound`.
QCoro::Task<Outcome> runBounded(QString program, QStringList arguments, QString workDir, std::chrono::milliseconds bound);

// The version a `version` run names ("1.14.1"), or none.
std::optional<QString> reported(const QByteArray &output);

// The first non-empty line of a core's output, its colour sequences taken out.
QString firstLine(const QByteArray &output);

// What the installed core says of itself.
struct Reading {
    // The version it reports; none when it does not start, fails or names none.
    std::optional<QString> version;
    // Why it does not run, in the system's or the core's words; empty when it does.
    QString failure;
};

// `program version` once per unchanged file (its size, time and checksum), the file read on a
// worker thread and the program run without blocking the window's thread.
QCoro::Task<Reading> installed(QString program);

} // namespace CoreVersion
