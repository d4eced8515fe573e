#include "platform/url_opener.h"

#include "core/bounded_wait.h"

#include <QPointer>
#include <QProcess>


#include <chrono>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>
#endif

std::unique_ptr<UrlOpener> UrlOpener::create(QoviScope &)
{
    return std::make_unique<UrlOpener>();
}

QCoro::Task<bool> UrlOpener::open(QUrl url)
{
    // Only the schemes the client hands out itself; anything else could name a local program.
    const QString scheme = url.scheme();
    if (!url.isValid() ||
        (scheme != QLatin1String("tg") && scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        co_return false;
    const QString text = url.toString(QUrl::FullyEncoded);
#ifdef Q_OS_WIN
    const auto result = reinterpret_cast<qintptr>(
        ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(text.utf16()), nullptr, nullptr, SW_SHOWNORMAL));
    co_return result > 32;
#else
#ifdef Q_OS_MACOS
    const QString program = QStringLiteral("open");
#else
    const QString program = QStringLiteral("xdg-open");
#endif
    // Owned by itself: an opener still running when we stop waiting is left to finish.
    auto *process = new QProcess;
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    QPointer<QProcess> guard(process);
    process->setProgram(program);
    process->setArguments(QStringList{text});
    process->start();
    if (!process->waitForStarted(3000))
        co_return false;
    // The opener ends once the handler has the link; one that keeps running has handed it over.
    bool ended = process->state() == QProcess::NotRunning;
    if (!ended)
        ended = co_await nextEmission(process, &QProcess::finished, std::chrono::seconds(10));
    if (!ended || !guard)
        co_return true;
    co_return guard->exitStatus() == QProcess::NormalExit && guard->exitCode() == 0;
#endif
}
