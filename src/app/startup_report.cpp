/*
 * Measures how long the process took to paint its first frame and how much memory it held then,
 * and logs both once. watchFirstFrame() attaches a filter object to the window; the first paint
 * event it sees queues a callback that reads the two figures, logs them and disposes of the
 * filter. It has to be attached before the window first paints, or a later paint is taken for the
 * first. Where the system's start time cannot be read, a clock started during static
 * initialisation stands in.
 */
#include "app/startup_report.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>

#if defined(Q_OS_LINUX)
#include <ctime>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#include <psapi.h>
#endif

Q_LOGGING_CATEGORY(lcStartup, "qovi.startup", QtWarningMsg)

namespace {

// The fallback clock starts with the program's static data, before main().
const QElapsedTimer &staticClock()
{
    // A function-local static starts on first use, so the clock is valid even if another static
    // initialiser asks for it earlier.
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}
// Forces that first use during static initialisation. Without it the fallback clock would start at
// the first query and report a time near zero.
[[maybe_unused]] const QElapsedTimer &g_earlyClock = staticClock();

#if defined(Q_OS_LINUX)
// Field 22 of /proc/self/stat: the start in clock ticks after boot.
std::optional<double> linuxStartMs()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command name in brackets may hold spaces; the fields after it are plain.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Skips the bracket and the space after it.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // After the name: field 3 (state) is index 0, so field 22 is index 19.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const qulonglong ticks = fields[19].toULongLong(&ok);
    const long hz = sysconf(_SC_CLK_TCK);
    if (!ok || hz <= 0)
        return std::nullopt;
    // For example, 5000 ticks at 100 per second give 50000 ms after boot.
    return double(ticks) * 1000.0 / double(hz);
}
#endif

class FirstFrameWatch : public QObject {
public:
    explicit FirstFrameWatch(QWidget *window)
        : QObject(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            watched->removeEventFilter(this);
            // Right after this paint has been put on the screen.
            QTimer::singleShot(0, this, [this] {
                const double ms = StartupReport::sinceProcessStart();
                const std::optional<qint64> rss = StartupReport::residentBytes();
                qCInfo(lcStartup).noquote() << QStringLiteral("first frame after %1 ms, resident memory %2 MB")
                                                   .arg(ms, 0, 'f', 1)
                                                   .arg(rss ? QString::number(double(*rss) / (1024.0 * 1024.0), 'f', 1)
                                                            : QStringLiteral("unknown"));
                deleteLater();
            });
        }
        // The event is only observed; the window still receives its paint.
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};

} // namespace

namespace StartupReport {

double sinceProcessStart()
{
#if defined(Q_OS_LINUX)
    timespec now{};
    // The boot clock counts suspended time, as the recorded start does, so the two can be
    // subtracted: 50300 ms now minus a start at 50000 ms gives 300 ms.
    if (const std::optional<double> start = linuxStartMs(); start && clock_gettime(CLOCK_BOOTTIME, &now) == 0)
        return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6 - *start;
#elif defined(Q_OS_WIN)
    FILETIME created, exited, kernel, user, now;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        GetSystemTimeAsFileTime(&now);
        // The high half is widened before the shift, which would overflow 32 bits.
        auto value = [](const FILETIME &f) { return (qint64(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
        return double(value(now) - value(created)) / 10000.0; // 100 ns units
    }
#endif
    return double(staticClock().nsecsElapsed()) / 1e6;
}

std::optional<qint64> residentBytes()
{
#if defined(Q_OS_LINUX)
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    bool ok = false;
    // The second field counts resident pages. A missing field yields an empty array, which fails
    // the conversion and returns none. With 4096-byte pages, 5000 pages are 20480000 bytes, logged
    // as 19.5 MB.
    const qlonglong pages = fields.value(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return qint64(pages) * qint64(sysconf(_SC_PAGESIZE));
#elif defined(Q_OS_WIN)
    PROCESS_MEMORY_COUNTERS counters{};
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return qint64(counters.WorkingSetSize);
    return std::nullopt;
#else
    return std::nullopt;
#endif
}

void watchFirstFrame(QWidget *window)
{
    // With the category off no filter is installed, so paints cost nothing extra.
    if (!window || !lcStartup().isInfoEnabled())
        return;
    // The window owns the watcher as its parent; it deletes itself sooner once it has logged.
    new FirstFrameWatch(window);
}

} // namespace StartupReport
