#include "platform/child_tie.h"

#include <QProcess>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace ChildTie {

#ifdef Q_OS_WIN
namespace {

// One job for the whole client. Its handle is never closed by us: the system closes it when the
// client ends, and every process in the job is ended with it.
HANDLE clientJob()
{
    static const HANDLE job = [] {
        HANDLE h = CreateJobObjectW(nullptr, nullptr);
        if (!h)
            return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
        ZeroMemory(&info, sizeof(info));
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(h, JobObjectExtendedLimitInformation, &info, sizeof(info))) {
            CloseHandle(h);
            return HANDLE(nullptr);
        }
        return h;
    }();
    return job;
}

} // namespace
#endif

void prepare(QProcess &process)
{
#ifdef Q_OS_LINUX
    const pid_t client = ::getpid();
    // Runs in the child between fork and exec: only async-signal-safe calls.
    process.setChildProcessModifier([client] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The client may have ended before the request was made.
        if (::getppid() != client)
            ::raise(SIGTERM);
    });
#else
    Q_UNUSED(process);
#endif
}

void adopt(QProcess &process)
{
#ifdef Q_OS_WIN
    const HANDLE job = clientJob();
    const qint64 pid = process.processId();
    if (!job || pid <= 0)
        return;
    const HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!child)
        return;
    AssignProcessToJobObject(job, child);
    CloseHandle(child);
#else
    Q_UNUSED(process);
#endif
}

} // namespace ChildTie
