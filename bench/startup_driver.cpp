// Starts the real client and the bare window (bare_window) under the same display, one after the
// other, several times, and prints the medians of: exec to the first mapped window (seen from the
// display's side, as a map of a top-level window), resident memory 2 s after
// the start and, when asked, the processor time taken over some seconds while shown; with the
// client's figures over the bare window's. Run it under Xvfb:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/startup_driver [--runs N] [--cpu SECONDS]
//       [--profile FILE] [--qovi PATH] [--bare PATH]
// --profile stores the text of FILE (share links, a Base64 list, ...) as the saved subscription,
// so the client starts signed in on the Connect screen. Nothing leaves the machine: every
// service address points at a closed local port.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <unistd.h>

#include <xcb/xcb.h>

namespace {

// main() fills in the two program paths. With cpuSeconds at 0 the processor figure is neither
// taken nor printed.
struct Options {
    QString qovi;
    QString bare;
    int runs = 7;
    int cpuSeconds = 0;
    QString profileText;
};

// Watches the display for top-level windows being mapped.
class MapWatch {
public:
    // On failure m_ok stays false and the caller has to ask ok() before waiting. xcb_connect gives
    // an object even for a failed connection, so the destructor can disconnect in either case.
    MapWatch()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        // The iterator starts at the first screen; windows on other screens are not watched.
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        // Selected on the root window, this reports changes to its direct children, which are the
        // top-level windows.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        // xcb buffers requests. Without the flush the selection could still be waiting here while
        // the first program maps its window.
        xcb_flush(m_connection);
        m_ok = true;
    }
    ~MapWatch() { xcb_disconnect(m_connection); }
    bool ok() const { return m_ok; }

    // Throws away what is left from the previous program, so that a late map of its window does
    // not count for the next one.
    void drain()
    {
        // xcb hands over each event as malloc'ed memory that the caller frees.
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            std::free(event);
    }
    // True when a top-level window was mapped within `ms`.
    bool waitForMap(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            // The queue is emptied before sleeping, because events xcb has already read no longer
            // make the descriptor readable and poll would miss them.
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                // The top bit marks an event sent by another client, so 0x93 and 0x13 both count
                // as a map. The window's owner is not checked.
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::free(event);
                if (mapped)
                    return true;
            }
            // At least 1 ms: the time may run out after the loop's test, and a negative timeout
            // would make poll wait without end.
            pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&fd, 1, int(qMax<qint64>(1, ms - clock.elapsed())));
        }
        return false;
    }

private:
    xcb_connection_t *m_connection = nullptr;
    bool m_ok = false;
};

// -1 stands for "not measured"; median() leaves such values out.
struct Figures {
    double firstFrameMs = -1;
    double residentMb = -1;
    double cpuPercent = -1;
    QString ownLine; // the client's own start-up line
};

// Fields of the stat line from the process state on, or nothing when the process is gone.
std::optional<QList<QByteArray>> statFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The program name stands in brackets and may itself hold spaces or brackets, so splitting
    // starts after the last one. "42 (my app) S 1" gives "S" as entry 0.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    return line.mid(close + 2).split(' ');
}

// utime + stime in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    const auto fields = statFields(pid);
    // Entry 0 is the third field of the line, so utime and stime, fields 14 and 15, are entries 11
    // and 12.
    if (!fields || fields->size() < 13)
        return -1;
    return fields->at(11).toLongLong() + fields->at(12).toLongLong();
}

// The kernel gives VmRSS in kB: "VmRSS: 51200 kB" becomes 50.0. The result is -1 when the process
// or the line is missing.
double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// The limit is a point on the clock, not a length of time, so successive calls do not add up their
// delays. Reading stderr meanwhile keeps the child from blocking on a full pipe; the text is
// dropped. Returns early if the process ends.
void waitUntil(const QElapsedTimer &clock, qint64 ms, QProcess &process)
{
    while (clock.elapsed() < ms && process.state() == QProcess::Running) {
        process.waitForReadyRead(int(qMax<qint64>(1, ms - clock.elapsed())));
        process.readAllStandardError();
    }
}

// Each run gets a new temporary home for configuration, data and cache, so nothing a program saves
// there reaches the next run. A step that fails leaves its figure at -1.
Figures runOnce(MapWatch &display, const QString &program, const Options &options, bool client)
{
    Figures out;
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    // Both programs must use X11, or MapWatch would not see their windows.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qovi.startup.info=true"));
    const QString nowhere = QStringLiteral("http://127.0.0.1:9");
    for (const char *name :
         {"QOVI_SERVICE_BASE", "QOVI_DOWNLOAD_SITE", "QOVI_IPECHO_URL", "QOVI_CHECK_URL", "QOVI_GITHUB_API"})
        env.insert(QString::fromLatin1(name), nowhere);
    // The bare window reads no settings, so only the client gets the file.
    if (client && !options.profileText.isEmpty()) {
        QDir().mkpath(home.filePath(QStringLiteral("config/QOVI")));
        QSettings ini(home.filePath(QStringLiteral("config/QOVI/QOVI.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("qovi_sub_url"), options.profileText);
        // Written out now, because the child reads the file from disk.
        ini.sync();
    }

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    display.drain();
    QElapsedTimer clock;
    // Started before the process, so the figure includes creating it and loading the program.
    clock.start();
    process.start(program, {});
    if (!process.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
        return out;
    }
    // A program that shows no window within 30 s keeps -1 but is still measured below.
    if (display.waitForMap(30000))
        out.firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
    // Kept in a variable because processId() returns 0 once the process has ended.
    const qint64 pid = process.processId();
    // The client's own report, when it gives one.
    QByteArray err;
    while (process.state() == QProcess::Running && clock.elapsed() < 2000) {
        process.waitForReadyRead(int(qMax<qint64>(1, 2000 - clock.elapsed())));
        err += process.readAllStandardError();
        const qsizetype at = err.indexOf("first frame");
        // Output may arrive in pieces, so the text counts only once its line feed is there; until
        // then err goes on collecting.
        const qsizetype end = at < 0 ? -1 : err.indexOf('\n', at);
        if (end >= 0) {
            out.ownLine = QString::fromUtf8(err.mid(at, end - at));
            break;
        }
    }
    // The loop above may stop early, at the client's line. Waiting out the rest puts the memory
    // sample of both programs at the same 2 s.
    waitUntil(clock, 2000, process);
    out.residentMb = residentMb(pid);
    if (options.cpuSeconds > 0) {
        // From the third second on, when the start-up work is over.
        waitUntil(clock, 3000, process);
        const qint64 before = cpuTicks(pid);
        const qint64 from = clock.elapsed();
        // Counted from the start like the other limits: --cpu 5 samples from 3 s to 8 s.
        waitUntil(clock, 3000 + options.cpuSeconds * 1000, process);
        const qint64 after = cpuTicks(pid);
        const double seconds = double(clock.elapsed() - from) / 1000.0;
        // 30 ticks at 100 per second over 5 s are 6 %. One fully used core is 100 %, so several
        // threads can exceed that.
        if (before >= 0 && after >= 0)
            out.cpuPercent = 100.0 * double(after - before) / double(sysconf(_SC_CLK_TCK)) / seconds;
    }
    process.terminate();
    // The process gets 3 s to leave by itself before it is killed, so that it does not run on into
    // the next measurement.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
    return out;
}

// Takes a copy, as it filters and sorts. {-1, 30, 10, 20, 40} loses the -1 and gives 25, the mean
// of the middle two; with nothing left the result is -1.
double median(QList<double> values)
{
    values.removeIf([](double v) { return v < 0; });
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Options options;
    const QString here = QCoreApplication::applicationDirPath();
    options.qovi = here + QStringLiteral("/../src/qovi");
    options.bare = here + QStringLiteral("/bare_window");
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const QString &key = args[i];
        const QString &value = args[i + 1];
        // Text that is no number converts to 0 and so becomes one run.
        if (key == QLatin1String("--runs"))
            options.runs = qMax(1, value.toInt());
        else if (key == QLatin1String("--cpu"))
            options.cpuSeconds = qMax(0, value.toInt());
        else if (key == QLatin1String("--qovi"))
            options.qovi = value;
        else if (key == QLatin1String("--bare"))
            options.bare = value;
        else if (key == QLatin1String("--profile")) {
            QFile file(value);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(value));
                return 2;
            }
            options.profileText = QString::fromUtf8(file.readAll());
        } else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(key));
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "no DISPLAY: run under xvfb-run\n");
        return 2;
    }

    MapWatch display;
    if (!display.ok()) {
        std::fprintf(stderr, "cannot watch the display\n");
        return 2;
    }
    // Index 0 is the client and index 1 the bare window, in these arrays and in names.
    QList<double> frame[2], rss[2], cpu[2];
    const char *names[2] = {"qovi", "bare"};
    for (int run = 0; run < options.runs; ++run) {
        // Alternately first, so that neither always meets a warmer cache.
        for (int k = 0; k < 2; ++k) {
            // Run 0 takes the client first, run 1 the bare window, and so on in turn.
            const int which = (run + k) % 2;
            const Figures f = runOnce(display, which == 0 ? options.qovi : options.bare, options, which == 0);
            frame[which] << f.firstFrameMs;
            rss[which] << f.residentMb;
            cpu[which] << f.cpuPercent;
            std::printf("run %d %-4s mapped after %7.1f ms  resident %6.1f MB", run + 1, names[which], f.firstFrameMs,
                        f.residentMb);
            if (options.cpuSeconds > 0)
                std::printf("  cpu %5.1f %%", f.cpuPercent);
            if (which == 0 && !f.ownLine.isEmpty())
                std::printf("  (%s)", qPrintable(f.ownLine));
            std::printf("\n");
            std::fflush(stdout);
            QThread::msleep(300);
        }
    }
    // A bare median of 0 or -1 cannot be divided by; the ratio is then printed as 0.00.
    auto line = [](const char *what, const QList<double>(&v)[2], const char *unit) {
        const double q = median(v[0]);
        const double b = median(v[1]);
        std::printf("median %-26s qovi %8.1f %s  bare %8.1f %s  ratio %.2f\n", what, q, unit, b, unit,
                    b > 0 ? q / b : 0.0);
    };
    line("exec to mapped window", frame, "ms");
    line("resident memory at 2 s", rss, "MB");
    if (options.cpuSeconds > 0)
        line("cpu while shown", cpu, "% ");
    return 0;
}
