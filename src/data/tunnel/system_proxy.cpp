#include "data/tunnel/system_proxy.h"

#include "core/bounded_wait.h"
#include "core/state_holder.h"
#include "platform/program_runner.h"
#include "platform/system_programs.h"

#include <QRegularExpression>

#include <QCoro/QCoroSignal>

namespace SystemProxy {

const QString keyPath = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
const QString ownServer = QStringLiteral("127.0.0.1:23080");
const QString refreshScript = QStringLiteral(
    "$s='[DllImport(\"wininet.dll\")] public static extern bool InternetSetOption(IntPtr a,int b,IntPtr c,int d);';"
    "$t=Add-Type -MemberDefinition $s -Name Wi -Namespace Qv -PassThru;"
    "[void]$t::InternetSetOption([IntPtr]::Zero,39,[IntPtr]::Zero,0);"
    "[void]$t::InternetSetOption([IntPtr]::Zero,37,[IntPtr]::Zero,0)");

namespace {

struct StepFailed {
    // The program could not be started at all (as opposed to refusing or not ending).
    bool notStarted = false;
};

// One sequence at a time for the whole process. Everything runs on one event loop, so a flag
// and a signal to wake the waiters are enough.
HolderSignals &sequenceSignal()
{
    static auto *signal = new HolderSignals; // lives as long as the process
    return *signal;
}
bool g_sequenceBusy = false;
// Programs started in the current turn.
int g_startedInTurn = 0;

struct SequenceTurn {
    SequenceTurn() = default;
    SequenceTurn(const SequenceTurn &) = delete;
    SequenceTurn &operator=(const SequenceTurn &) = delete;
    ~SequenceTurn()
    {
        g_startedInTurn = 0;
        g_sequenceBusy = false;
        emit sequenceSignal().changed();
    }
};

QCoro::Task<std::unique_ptr<SequenceTurn>> takeTurn()
{
    while (g_sequenceBusy)
        co_await nextEmission(&sequenceSignal(), &HolderSignals::changed);
    g_sequenceBusy = true;
    g_startedInTurn = 0;
    co_return std::make_unique<SequenceTurn>();
}

// Windows always has its Internet Settings: a `reg` that cannot be started there is a failure.
// Elsewhere a `reg` that cannot be started at the first step means this mechanism is not the
// system's.
bool mechanismMissing(const StepFailed &failure)
{
#ifdef Q_OS_WIN
    Q_UNUSED(failure);
    return false;
#else
    return failure.notStarted && g_startedInTurn == 0;
#endif
}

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
    g_startedInTurn += r.started ? 1 : 0;
    if (!r.ran())
        throw StepFailed{!r.started};
    co_return r.output;
}

// A write that `reg` refused also fails the step, so a half-applied change stops where it is.
QCoro::Task<> write(ProgramRunner &runner, const QString &valueName, const QString &type, const QString &data)
{
    const ProgramResult r = co_await runner.run(systemProgram(QStringLiteral("reg")), addArgs(valueName, type, data));
    g_startedInTurn += r.started ? 1 : 0;
    if (!r.succeeded())
        throw StepFailed{!r.started};
}

QCoro::Task<> refresh(ProgramRunner &runner)
{
    const ProgramResult r = co_await runner.run(systemProgram(QStringLiteral("powershell")), refreshArgs());
    g_startedInTurn += r.started ? 1 : 0;
    if (!r.ran())
        throw StepFailed{!r.started};
}

QString firstGroup(const QString &pattern, const QString &text)
{
    const QRegularExpression re(pattern);
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

// A desktop mechanism other than the registry; the first failing step fails it as a whole.
QCoro::Task<> applyOnDesktop(const std::shared_ptr<ProgramRunner> &runner, ProxyMechanism m, bool on, Saved &saved,
                              bool &wrote)
{
    if (on) {
        const DesktopProxy::SetOutcome outcome = co_await DesktopProxy::set(runner, m);
        // Writing starts only after the user's values were read.
        if (outcome.userValues) {
            saved.savedDesktopValues = outcome.userValues;
            wrote = true;
        }
        if (!outcome.ok)
            throw StepFailed{};
    } else {
        if (!co_await DesktopProxy::restore(runner, m, saved.savedDesktopValues))
            throw StepFailed{};
        saved.savedDesktopValues.reset();
    }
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

ProxyMechanism mechanism(const ProgramRunner &runner) { return DesktopProxy::choose(runner); }

QString notSetNote()
{
    return QString::fromUtf8("Системный прокси не настроен — укажите 127.0.0.1:23080 в настройках приложений.");
}

QCoro::Task<std::optional<ProxyValues>> readProxy(std::shared_ptr<ProgramRunner> runner)
{
    const auto turn = co_await takeTurn();
    try {
        co_return co_await readValues(*runner);
    } catch (const StepFailed &) {
        co_return std::nullopt;
    }
}

namespace {

// The set: remembers the user's values, then writes the client's. Throws StepFailed.
QCoro::Task<> writeOwn(ProgramRunner &runner, Saved &saved, bool &wrote)
{
    // A read that could not run stops here: setting the proxy now would lose the user's own
    // server for good.
    const std::optional<ProxyValues> current = co_await readValues(runner);
    // The client's own port already there means a killed run: nothing of the user's to keep.
    if (current && !current->server.contains(QStringLiteral(":23080"))) {
        saved.savedProxyServer = current->server;
        saved.savedProxyEnable = current->enable;
    }
    wrote = true;
    co_await write(runner, QStringLiteral("ProxyServer"), kSz, ownServer);
    co_await write(runner, QStringLiteral("ProxyOverride"), kSz, QStringLiteral("<local>"));
    co_await write(runner, QStringLiteral("ProxyEnable"), kDword, QStringLiteral("1"));
    co_await refresh(runner);
}

// The undo: puts the remembered values back, or only switches the proxy off. Throws StepFailed.
QCoro::Task<> writeUsers(ProgramRunner &runner, Saved &saved)
{
    if (!saved.savedProxyServer) {
        co_await write(runner, QStringLiteral("ProxyEnable"), kDword, QStringLiteral("0"));
    } else {
        co_await write(runner, QStringLiteral("ProxyServer"), kSz, *saved.savedProxyServer);
        co_await write(runner, QStringLiteral("ProxyEnable"), kDword, saved.savedProxyEnable.value_or(QStringLiteral("0")));
        saved.savedProxyServer.reset();
        saved.savedProxyEnable.reset();
    }
    co_await refresh(runner);
}

QCoro::Task<Outcome> applyInTurn(const std::shared_ptr<ProgramRunner> &runner, bool on, Saved &saved, bool &wrote)
{
    try {
        const ProxyMechanism m = mechanism(*runner);
        if (m == ProxyMechanism::none)
            co_return Outcome::unavailable;
        if (m != ProxyMechanism::windowsRegistry)
            co_await applyOnDesktop(runner, m, on, saved, wrote);
        else if (on)
            co_await writeOwn(*runner, saved, wrote);
        else
            co_await writeUsers(*runner, saved);
        co_return Outcome::applied;
    } catch (const StepFailed &failure) {
        co_return mechanismMissing(failure) ? Outcome::unavailable : Outcome::failed;
    }
}

} // namespace

QCoro::Task<Outcome> apply(std::shared_ptr<ProgramRunner> runner, bool on, std::shared_ptr<Saved> saved)
{
    const auto turn = co_await takeTurn();
    bool wrote = false;
    co_return co_await applyInTurn(runner, on, *saved, wrote);
}

QCoro::Task<Outcome> setForConnection(std::shared_ptr<ProgramRunner> runner, std::shared_ptr<Saved> saved,
                                      std::function<bool()> keep)
{
    const auto turn = co_await takeTurn();
    bool wrote = false;
    const Outcome outcome = co_await applyInTurn(runner, true, *saved, wrote);
    // Undone in the same turn, so no later set can come between and be switched off by it. A set
    // that failed before writing anything has nothing to undo.
    bool unused = false;
    if ((outcome == Outcome::failed && wrote) || (outcome == Outcome::applied && keep && !keep()))
        co_await applyInTurn(runner, false, *saved, unused);
    co_return outcome;
}

QCoro::Task<> clearStale(std::shared_ptr<ProgramRunner> runner)
{
    const auto turn = co_await takeTurn();
    try {
        if (const ProxyMechanism m = mechanism(*runner); m != ProxyMechanism::windowsRegistry) {
            if (m != ProxyMechanism::none && !co_await DesktopProxy::clearStale(runner, m))
                throw StepFailed{};
            co_return;
        }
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
