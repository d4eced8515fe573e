#include "platform/running_apps.h"

#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <iterator>

#ifdef Q_OS_WIN
#include <windows.h>
#include <tlhelp32.h>
#endif

namespace {

// Every executable path the system gives for a running process, repeats included.
QStringList processPaths()
{
    QStringList paths;
#ifdef Q_OS_WIN
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return paths;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        wchar_t buffer[MAX_PATH * 4];
        DWORD size = DWORD(std::size(buffer));
        if (QueryFullProcessImageNameW(process, 0, buffer, &size))
            paths << QString::fromWCharArray(buffer, int(size));
        CloseHandle(process);
    }
    CloseHandle(snapshot);
#else
    // /proc/PID/exe of the processes this user may look into.
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!pid.front().isDigit())
            continue;
        const QString target = QFileInfo(proc.filePath(pid + QStringLiteral("/exe"))).symLinkTarget();
        if (!target.isEmpty())
            paths << target;
    }
#endif
    return paths;
}

} // namespace

QList<RunningApp> runningApps(const QStringList &skip)
{
    QStringList left;
    for (const QString &s : skip)
        left << AppPaths::resolved(s);
    QStringList seen;
    QList<RunningApp> apps;
    for (const QString &raw : processPaths()) {
        // A program replaced or removed since it started has no file to match any more.
        const QString path = AppPaths::resolved(raw);
        if (path.isEmpty() || AppPaths::indexIn(seen, path) >= 0 || AppPaths::indexIn(left, path) >= 0)
            continue;
        seen << path;
        apps.append({AppPaths::displayName(path), path});
    }
    std::sort(apps.begin(), apps.end(), [](const RunningApp &a, const RunningApp &b) {
        const int byName = a.name.compare(b.name, Qt::CaseInsensitive);
        return byName != 0 ? byName < 0 : a.path < b.path;
    });
    return apps;
}
