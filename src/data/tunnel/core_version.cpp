/*
 * Finds out a core program's version by running it and reading its output. installed first stamps
 * the file with its path, size, time and checksum, and answers from the remembered reading when
 * the stamp is equal. Otherwise the program goes through runBounded, and its output through
 * reported for the version or firstLine for the reason it gave none. One reading is kept for the
 * whole process, so asking about a second file replaces the first.
 */
#include "data/tunnel/core_version.h"

#include "data/core_checksum.h"
#include "data/tunnel/core_log.h"
#include "platform/program_runner.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

namespace CoreVersion {

namespace {

// What a reading was made of: a file with other bytes or times is read again.
struct Stamp {
    QString path;
    qint64 size = -1;
    QDateTime modified;
    // Empty when no checksum could be had; such a stamp is not remembered.
    QByteArray sha;
    bool operator==(const Stamp &) const = default;
};

struct Remembered {
    Stamp stamp;
    Reading reading;
};

// Only the window's thread touches it.
std::optional<Remembered> &lastReading()
{
    static std::optional<Remembered> reading;
    return reading;
}

} // namespace

QCoro::Task<Outcome> runBounded(QString program, QStringList arguments, QString workDir, std::chrono::milliseconds bound)
{
    Outcome outcome;
    ProcessRunOptions options{std::move(workDir), true};
    const ProcessRun run = co_await runProcess(std::move(program), std::move(arguments), bound, std::move(options));
    if (!run.started) {
        outcome.failure = run.error;
        co_return outcome;
    }
    outcome.output = run.output;
    // A non-zero exit or a run cut off at the bound leaves failure empty; installed then falls
    // back to the first line of the output.
    outcome.ok = run.ended && !run.crashed && run.exitCode == 0;
    if (run.crashed)
        outcome.failure = QString::fromUtf8("программа аварийно завершилась");
    co_return outcome;
}

// The version line may follow other lines, as "^" matches at each line start. "sing-box version
// 1.14.1" gives "1.14.1", ending at the first white space.
std::optional<QString> reported(const QByteArray &output)
{
    static const QRegularExpression line(QStringLiteral("^sing-box version (\\S+)"), QRegularExpression::MultilineOption);
    const auto match = line.match(CoreLogText().clean(QString::fromUtf8(output)));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QString firstLine(const QByteArray &output)
{
    const QString text = CoreLogText().clean(QString::fromUtf8(output));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return {};
}

QCoro::Task<Reading> installed(QString program)
{
    const QFileInfo info(program);
    if (!info.isFile())
        co_return Reading{std::nullopt, QString::fromUtf8("файла нет")};
    QString path = info.absoluteFilePath();
    const std::optional<QByteArray> sha = co_await CoreChecksum::ofFileAway(path);
    const Stamp stamp{path, info.size(), info.lastModified(), sha.value_or(QByteArray())};
    if (lastReading() && lastReading()->stamp == stamp)
        co_return lastReading()->reading;
    // Arguments are named first: g++ 12 mishandles temporaries inside a co_await expression.
    QStringList arguments{QStringLiteral("version")};
    QString noFolder;
    const std::chrono::milliseconds bound = kBound;
    const Outcome outcome = co_await runBounded(path, std::move(arguments), std::move(noFolder), bound);
    Reading reading;
    reading.version = outcome.ok ? reported(outcome.output) : std::nullopt;
    if (!reading.version) {
        reading.failure = outcome.failure.isEmpty() ? firstLine(outcome.output) : outcome.failure;
        if (reading.failure.isEmpty())
            reading.failure = QString::fromUtf8("не сообщает свою версию");
    }
    // Remembered only when the file stayed as it was while it was read.
    const QFileInfo after(path);
    // Needs a fresh QFileInfo, as the first one caches what it read. If the file was replaced
    // during the run, the reading may belong to other bytes than the stamp: it is returned but not
    // kept. Failed readings are remembered too.
    if (sha && after.size() == stamp.size && after.lastModified() == stamp.modified)
        lastReading() = Remembered{stamp, reading};
    co_return reading;
}

} // namespace CoreVersion
