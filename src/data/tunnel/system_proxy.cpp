#include "data/tunnel/system_proxy.h"

#include "platform/program_runner.h"
#include "platform/system_programs.h"

#include <QRegularExpression>

namespace SystemProxy {

const QString keyPath = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
const QString ownServer = QStringLiteral("127.0.0.1:23080");
const QString refreshScript = QStringLiteral(
    "$s='[DllImport(\"wininet.dll\")] public static extern bool InternetSetOption(IntPtr a,int b,IntPtr c,int d);';"
    "$t=Add-Type -MemberDefinition $s -Name Wi -Namespace Qv -PassThru;"
    "[void]$t::InternetSetOption([IntPtr]::Zero,39,[IntPtr]::Zero,0);"
    "[void]$t::InternetSetOption([IntPtr]::Zero,37,[IntPtr]::Zero,0)");

namespace {

struct StepFailed {};

// Argument lists are built outside the coroutines: g++ 12 miscompiles braced lists of string
// literals inside a coroutine body.
QStringList queryArgs(const QString &valueName) { return {QStringLiteral("query"), keyPath, QStringLiteral("/v"), valueName}; }

QStringList addArgs(const QString &valueName, const QString &type, const QString &data)
{
    return {QStringLiteral("add"), keyPath, QStringLiteral("/v"), valueName, QStringLiteral("/t"),
            type, QStringLiteral("/d"), data, QStringLiteral("/f")};
}

QStringList refreshArgs()
{
    return {QStringLiteral("-NoProfile"), QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"),
            QStringLiteral("-Command"), refreshScript};
}

// A query: a program that cannot be started or does not end fails the step; its exit code is
// not looked at, since `reg query` of a missing value ends non-zero with empty output.
QCoro::Task<QString> query(ProgramRunner &runner, const QString &valueName)
{
    const ProgramResult r = co_await runner.run(systemProgram(QStringLiteral("reg")), queryArgs(valueName));
    if (!r.ran())
        throw StepFailed{};
    co_return r.output;
}

// A write that `reg` refused also fails the step, so a half-applied change stops where it is.
QCoro::Task<> write(ProgramRunner &runner, const QString &valueName, const QString &type, const QString &data)
{
    const ProgramResult r = co_await runner.run(systemProgram(QStringLiteral("reg")), addArgs(valueName, type, data));
    if (!r.succeeded())
        throw StepFailed{};
}

QCoro::Task<> refresh(ProgramRunner &runner)
{
    const ProgramResult r = co_await runner.run(systemProgram(QStringLiteral("powershell")), refreshArgs());
    if (!r.ran())
        throw StepFailed{};
}

QString firstGroup(const QString &pattern, const QString &text)
{
    const QRegularExpression re(pattern);
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

const QString kSz = QStringLiteral("REG_SZ");
const QString kDword = QStringLiteral("REG_DWORD");

// Throws StepFailed when a program fails, so that a caller about to overwrite the values can
// tell "nothing there" from "could not look".
QCoro::Task<std::optional<ProxyValues>> readValues(ProgramRunner &runner)
{
    const QString server = firstGroup(QStringLiteral("ProxyServer\\s+REG_SZ\\s+(\\S+)"),
                                      co_await query(runner, QStringLiteral("ProxyServer")));
    if (server.isEmpty())
        co_return std::nullopt;
    const QString digits = firstGroup(QStringLiteral("ProxyEnable\\s+REG_DWORD\\s+0x(\\w+)"),
                                      co_await query(runner, QStringLiteral("ProxyEnable")));
    QString flag = QStringLiteral("0");
    if (!digits.isEmpty()) {
        bool ok = false;
        const qulonglong value = digits.toULongLong(&ok, 16);
        if (!ok)
            co_return std::nullopt;
        flag = value != 0 ? QStringLiteral("1") : QStringLiteral("0");
    }
    co_return ProxyValues{server, flag};
}

} // namespace

QCoro::Task<std::optional<ProxyValues>> readProxy(std::shared_ptr<ProgramRunner> runner)
{
    try {
        co_return co_await readValues(*runner);
    } catch (const StepFailed &) {
        co_return std::nullopt;
    }
}

QCoro::Task<> apply(std::shared_ptr<ProgramRunner> runner, bool on, std::shared_ptr<Saved> saved)
{
    try {
        if (on) {
            // A read that could not run stops here: setting the proxy now would lose the
            // user's own server for good.
            const std::optional<ProxyValues> current = co_await readValues(*runner);
            // The client's own port already there means a killed run: nothing of the user's to keep.
            if (current && !current->server.contains(QStringLiteral(":23080"))) {
                saved->savedProxyServer = current->server;
                saved->savedProxyEnable = current->enable;
            }
            co_await write(*runner, QStringLiteral("ProxyServer"), kSz, ownServer);
            co_await write(*runner, QStringLiteral("ProxyOverride"), kSz, QStringLiteral("<local>"));
            co_await write(*runner, QStringLiteral("ProxyEnable"), kDword, QStringLiteral("1"));
        } else if (!saved->savedProxyServer) {
            co_await write(*runner, QStringLiteral("ProxyEnable"), kDword, QStringLiteral("0"));
        } else {
            co_await write(*runner, QStringLiteral("ProxyServer"), kSz, *saved->savedProxyServer);
            co_await write(*runner, QStringLiteral("ProxyEnable"), kDword,
                           saved->savedProxyEnable.value_or(QStringLiteral("0")));
            saved->savedProxyServer.reset();
            saved->savedProxyEnable.reset();
        }
        co_await refresh(*runner);
    } catch (const StepFailed &) {
    }
}

QCoro::Task<> clearStale(std::shared_ptr<ProgramRunner> runner)
{
    try {
        const QString text = co_await query(*runner, QStringLiteral("ProxyServer"));
        if (!text.contains(ownServer))
            co_return;
        co_await write(*runner, QStringLiteral("ProxyEnable"), kDword, QStringLiteral("0"));
        co_await refresh(*runner);
    } catch (const StepFailed &) {
    }
}

QCoro::Task<bool> isElevated(std::shared_ptr<ProgramRunner> runner)
{
    const ProgramResult r =
        co_await runner->run(systemProgram(QStringLiteral("whoami")), QStringList(QStringLiteral("/groups")));
    co_return r.ran()
        && (r.output.contains(QStringLiteral("S-1-16-12288")) || r.output.contains(QStringLiteral("S-1-16-16384")));
}

} // namespace SystemProxy
