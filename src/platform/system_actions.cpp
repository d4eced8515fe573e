/*
 * Carries out what reaches outside the client: starting programs detached, ending the process and
 * passing web addresses to the browser.
 */
#include "platform/system_actions.h"

#include <QDir>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>
#ifdef _MSC_VER
#pragma comment(lib, "shell32")
#endif
#endif

std::unique_ptr<SystemActions> SystemActions::create(QoviScope &) { return std::make_unique<SystemActions>(); }

bool SystemActions::runsSetupPrograms() const
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

QString SystemActions::setupFolder() const { return QDir::tempPath(); }

bool SystemActions::startDetached(const QString &program) { return QProcess::startDetached(program, QStringList()); }

void SystemActions::endProcess(int exitCode)
{
    // _Exit() runs no destructors or exit handlers and need not flush stdio, so buffered output
    // could be lost without these two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}

bool SystemActions::openUrl(const QUrl &url)
{
    // Only web addresses: anything else could name a local program or document.
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return false;
    // Percent-encoding keeps spaces and non-ASCII characters out of the text handed on.
    const QString text = url.toString(QUrl::FullyEncoded);
#ifdef Q_OS_WIN
    const auto result = reinterpret_cast<qintptr>(ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(text.utf16()),
                                                                nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success as a value above 32; lower ones are error codes.
    return result > 32;
#elif defined(Q_OS_MACOS)
    return QProcess::startDetached(QStringLiteral("open"), QStringList{text});
#else
    // True means the helper was started, not that a page opened.
    return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{text});
#endif
}
