#include "cli/cli_command.h"
#include "core/qovi_scope.h"
#include "data/updater/updater.h"

#include <QObject>
#include <QTextStream>

#include <cstdio>
#include <optional>

#ifdef Q_OS_WIN
#include <io.h>
// Q_OS_WIN comes from the Qt headers, so this block has to stay below their includes.
#define QOVI_ISATTY _isatty
#define QOVI_FILENO _fileno
#else
#include <unistd.h>
#define QOVI_ISATTY isatty
#define QOVI_FILENO fileno
#endif

namespace {

std::optional<Comp> compNamed(const QString &name)
{
    for (Comp c : {Comp::core, Comp::geoip, Comp::geosite})
        if (compKey(c) == name)
            return c;
    return std::nullopt;
}

// A progress bar on standard error: redrawn in place on a terminal, one line per tenth otherwise.
class ProgressBar {
public:
    explicit ProgressBar(QString label) : m_label(std::move(label)), m_terminal(QOVI_ISATTY(QOVI_FILENO(stderr)) != 0) {}

    void show(double share)
    {
        const int percent = std::clamp(static_cast<int>(share * 100.0), 0, 100);
        if (percent == m_lastPercent)
            return;
        // Without a terminal a line is printed only when the tens digit moves on: after 40, the
        // values 41 to 49 print nothing and 50 does.
        if (!m_terminal && m_lastPercent >= 0 && percent / 10 == m_lastPercent / 10 && percent != 100)
            return;
        m_lastPercent = percent;
        constexpr int width = 30;
        // Integer division rounds down: 50 percent fills 15 of the 30 cells, and only 100 fills
        // them all.
        const int filled = percent * width / 100;
        const QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'));
        QTextStream err(stderr);
        // The carriage return goes back to the line start, so the next bar overwrites this one.
        err << (m_terminal ? "\r" : "") << "[" << bar << "] " << QString::number(percent).rightJustified(3) << "%  " << m_label
            << (m_terminal ? "" : "\n");
        m_drawn = true;
    }
    void finish()
    {
        // On a terminal the cursor still stands on the bar's line; later output would run into it.
        if (m_terminal && m_drawn)
            QTextStream(stderr) << "\n";
        m_drawn = false;
    }

private:
    QString m_label;
    bool m_terminal;
    bool m_drawn = false;
    // -1 matches no percentage, so the first call draws even at 0.
    int m_lastPercent = -1;
};

} // namespace

QCoro::Task<int> runInstall(QoviScope &scope, QStringList arguments)
{
    const bool rollback = arguments.removeAll(QStringLiteral("--rollback")) > 0;
    const std::optional<Comp> comp = arguments.size() == 1 ? compNamed(arguments.first()) : std::nullopt;
    if (!comp || (rollback && *comp != Comp::core)) {
        QTextStream(stderr) << "usage: qovi-cli install core|geoip|geosite | install core --rollback\n";
        co_return 2;
    }
    UpdaterController &updater = scope.read<UpdaterController>();
    if (rollback) {
        co_await updater.rollback();
        const CompStatus done = updater.status(Comp::core);
        if (done.error) {
            QTextStream(stderr) << done.label << ": " << *done.error << "\n";
            co_return 1;
        }
        QTextStream(stdout) << done.notice.value_or(QString()) << "\n";
        co_return 0;
    }
    ProgressBar bar(updater.status(*comp).label);
    QObject watcher;
    updater.state().watch(&watcher, [&bar, c = *comp](const QList<CompStatus> &statuses) {
        for (const CompStatus &s : statuses)
            if (s.comp == c && s.downloading)
                bar.show(s.progress);
    });
    co_await updater.download(*comp);
    bar.finish();
    const CompStatus done = updater.status(*comp);
    if (done.error || done.downloading) {
        QTextStream err(stderr);
        err << done.label << ": " << done.error.value_or(QString::fromUtf8("Ошибка загрузки")) << "\n";
        if (done.errorDetail)
            err << *done.errorDetail << "\n";
        co_return 1;
    }
    // A core in use: the tried one goes in when that core stops.
    if (done.pending) {
        QTextStream(stdout) << UpdaterController::pendingText(*done.pending) << "\n";
        co_return 0;
    }
    QTextStream(stdout) << QString::fromUtf8("Установлено: ") << done.label << " " << done.installed.value_or(QString()) << "\n";
    co_return 0;
}
