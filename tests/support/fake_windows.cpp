/*
 * Answers program calls from memory in place of a Windows machine. Each run() first logs the call,
 * then applies the delays and failures a test has set, and last acts on the values map or gives a
 * canned answer. Delays and one-time refusals are matched through stepOf(), the same shorthand
 * that steps() returns, so a test can copy a step from the log into slowStep or refuseStep.
 */
#include "fake_windows.h"

#include "core/bounded_wait.h"
#include "data/tunnel/system_proxy.h"

#include <QFileInfo>

#include <chrono>

QCoro::Task<ProgramResult> FakeWindows::run(QString path, QStringList arguments)
{
    // On Windows the client names system programs by full path and a bare name is never
    // found; calls are logged by program name on every system.
    QString program = path;
#ifdef Q_OS_WIN
    program = QFileInfo(path).isAbsolute() ? QFileInfo(path).completeBaseName() : QString();
#endif
    // Taken before the call is appended, so the first call has index 0. With failFromCall = 2,
    // calls 0 and 1 work and every one from index 2 on does not start.
    const int index = int(calls.size());
    calls.append(QStringList{program.isEmpty() ? path : program} + arguments);
    // The call is in the log before the pause, so a test can see a step that is still under way.
    // The count drops before the coroutine suspends, so a second call arriving meanwhile sees what
    // is left.
    if (slowMs > 0 && slowTimes > 0 && stepOf(calls.last()) == slowStep) {
        --slowTimes;
        co_await pauseFor(std::chrono::milliseconds(slowMs));
    }
    ProgramResult r;
    if (program.isEmpty() || missingPrograms.contains(program) || (failFromCall >= 0 && index >= failFromCall))
        co_return r;
    r.started = true;
    r.finished = true;
    r.exitCode = 0;

    if (program == QLatin1String("whoami")) {
        r.output = whoamiOutput;
    } else if (program == QLatin1String("powershell")) {
        // Only the refresh script is expected.
        r.exitCode = arguments.value(4) == SystemProxy::refreshScript ? 0 : 1;
    } else if (program == QLatin1String("reg") && arguments.value(1) == SystemProxy::keyPath) {
        // The arguments follow reg's own order: verb, key, /v, value name. That is why the name is
        // at 3, and for an add the type is at 5 and the data at 7.
        const QString verb = arguments.value(0);
        const QString name = arguments.value(3);
        if (verb == QLatin1String("query") && arguments.size() == 4) {
            if (!values.contains(name)) {
                r.exitCode = 1; // reg says so on standard error only
            } else {
                const Value v = values.value(name);
                // All three go in with one arg() call, so a percent sign in the data is not taken
                // for a placeholder.
                r.output = QStringLiteral("\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
                                          "Settings\r\n    %1    %2    %3\r\n\r\n")
                               .arg(name, v.type, v.data);
            }
        } else if (verb == QLatin1String("add") && arguments.size() == 9 && arguments.value(8) == QLatin1String("/f")) {
            // refuseTimes goes down only when the step matches, and a refused write leaves the
            // values as they were.
            const bool refusedHere = refuseTimes > 0 && stepOf(calls.last()) == refuseStep;
            if (refusedHere)
                --refuseTimes;
            if (refusedHere || (refuseWriteFromCall >= 0 && index >= refuseWriteFromCall)) {
                r.exitCode = 1;
                co_return r;
            }
            const QString type = arguments.value(5);
            QString data = arguments.value(7);
            // reg prints a REG_DWORD in hexadecimal, so the data is stored that way: "10" becomes
            // "0xa". Text that is no number becomes "0x0".
            if (type == QLatin1String("REG_DWORD"))
                data = QStringLiteral("0x") + QString::number(data.toUInt(), 16);
            values.insert(name, Value{type, data});
        } else if (verb == QLatin1String("delete") && arguments.size() == 5 && arguments.value(4) == QLatin1String("/f")) {
            if (refuseWriteFromCall >= 0 && index >= refuseWriteFromCall)
                r.exitCode = 1;
            else
                r.exitCode = values.remove(name) > 0 ? 0 : 1; // reg fails on a missing value
        } else {
            r.exitCode = 1;
        }
    } else {
        r.exitCode = 1;
    }
    co_return r;
}

// The program name stands first here, so each index is one higher than in run(). For reg add KEY
// /v ProxyEnable /t REG_DWORD /d 0 /f the name is at 4 and the data at 8, which gives "add
// ProxyEnable=0". Other programs come back as the whole call joined by spaces.
QString FakeWindows::stepOf(const QStringList &c)
{
    if (c.value(0) == QLatin1String("reg") && c.value(1) == QLatin1String("query"))
        return QStringLiteral("query ") + c.value(4);
    if (c.value(0) == QLatin1String("reg") && c.value(1) == QLatin1String("add"))
        return QStringLiteral("add %1=%2").arg(c.value(4), c.value(8));
    if (c.value(0) == QLatin1String("reg") && c.value(1) == QLatin1String("delete"))
        return QStringLiteral("delete ") + c.value(4);
    if (c.value(0) == QLatin1String("powershell"))
        return QStringLiteral("refresh");
    return c.join(QLatin1Char(' '));
}

bool FakeWindows::has(const QString &program) const
{
    return program == QLatin1String("reg") || program == QLatin1String("powershell") || program == QLatin1String("whoami");
}

QStringList FakeWindows::steps() const
{
    QStringList out;
    for (const QStringList &c : calls)
        out << stepOf(c);
    return out;
}

QString FakeWindows::standardUserGroups()
{
    return QStringLiteral(
        "\r\nGROUP INFORMATION\r\n-----------------\r\n\r\n"
        "Everyone                               Well-known group S-1-1-0      Mandatory group\r\n"
        "BUILTIN\\Users                          Alias            S-1-5-32-545 Mandatory group\r\n"
        "Mandatory Label\\Medium Mandatory Level Label            S-1-16-8192\r\n");
}

// Unlike the standard user's list, this one has the Administrators group and the High integrity
// label, S-1-16-12288 instead of S-1-16-8192.
QString FakeWindows::elevatedGroups()
{
    return QStringLiteral(
        "\r\nGROUP INFORMATION\r\n-----------------\r\n\r\n"
        "BUILTIN\\Administrators                 Alias            S-1-5-32-544 Mandatory group, Owner\r\n"
        "Mandatory Label\\High Mandatory Level   Label            S-1-16-12288\r\n");
}
