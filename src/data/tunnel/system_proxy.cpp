#include "data/tunnel/system_proxy.h"

#include "core/one_at_a_time.h"
#include "core/paths.h"
#include "platform/program_runner.h"
#include "platform/system_programs.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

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

// Programs started in the current turn of the one sequence at a time for the whole process.
int g_startedInTurn = 0;

struct SequenceTurn {
    explicit SequenceTurn(std::unique_ptr<OneAtATime::Turn> taken) : turn(std::move(taken)) {}
    SequenceTurn(const SequenceTurn &) = delete;
    SequenceTurn &operator=(const SequenceTurn &) = delete;
    ~SequenceTurn() { g_startedInTurn = 0; }

    std::unique_ptr<OneAtATime::Turn> turn;
};

QCoro::Task<std::unique_ptr<SequenceTurn>> takeTurn()
{
    static auto *sequences = new OneAtATime; // lives as long as the process
    std::unique_ptr<OneAtATime::Turn> turn = co_await sequences->take();
    g_startedInTurn = 0;
    co_return std::make_unique<SequenceTurn>(std::move(turn));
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

QStringList deleteArgs(const QString &valueName)
{
    return {QStringLiteral("delete"), keyPath, QStringLiteral("/v"), valueName, QStringLiteral("/f")};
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

// A value that is gone afterwards, whether or not it was there: `reg delete` of a missing value
// also ends non-zero.
QCoro::Task<> remove(ProgramRunner &runner, const QString &valueName)
{
    const ProgramResult r = co_await runner.run(systemProgram(QStringLiteral("reg")), deleteArgs(valueName));
    g_startedInTurn += r.started ? 1 : 0;
    if (!r.ran())
        throw StepFailed{!r.started};
    if (r.exitCode != 0) {
        const QString left = co_await query(runner, valueName);
        if (left.contains(valueName))
            throw StepFailed{};
    }
}

QCoro::Task<> refresh(ProgramRunner &runner)
{
    const ProgramResult r = co_await runner.run(systemProgram(QStringLiteral("powershell")), refreshArgs());
    g_startedInTurn += r.started ? 1 : 0;
    if (!r.ran())
        throw StepFailed{!r.started};
}

// ---- the kept values --------------------------------------------------------------------------

constexpr qint64 kMaxKeptBytes = 256 * 1024;

QString mechanismKey(ProxyMechanism m)
{
    switch (m) {
    case ProxyMechanism::windowsRegistry:
        return QStringLiteral("windowsRegistry");
    case ProxyMechanism::gnome:
        return QStringLiteral("gnome");
    case ProxyMechanism::kde6:
        return QStringLiteral("kde6");
    case ProxyMechanism::kde5:
        return QStringLiteral("kde5");
    case ProxyMechanism::none:
        break;
    }
    return {};
}

// One record per mechanism, so that a change of desktop keeps the other's values.
QJsonObject readKept()
{
    try {
        QFile file(keptPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxKeptBytes));
        return doc.isObject() ? doc.object() : QJsonObject();
    } catch (const std::exception &) {
        return {};
    }
}

bool writeKept(const QJsonObject &records)
{
    try {
        const QString path = keptPath();
        if (records.isEmpty())
            return QFile::remove(path) || !QFile::exists(path);
        QSaveFile file(path);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QByteArray bytes = QJsonDocument(records).toJson(QJsonDocument::Compact);
        // Flushed first: a write that fails only as the buffer goes out would still be committed.
        if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
            return false;
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return true;
    } catch (const std::exception &) {
        return false; // no data folder
    }
}

bool keep(ProxyMechanism m, const QJsonValue &record)
{
    QJsonObject records = readKept();
    records.insert(mechanismKey(m), record);
    return writeKept(records);
}

// Once the values are back. A file that stays holds values that no longer match the system,
// which the next clear finds and drops.
void dropKept(ProxyMechanism m)
{
    QJsonObject records = readKept();
    if (!records.contains(mechanismKey(m)))
        return;
    records.remove(mechanismKey(m));
    writeKept(records);
}

bool keepDesktop(ProxyMechanism m, const QStringList &values)
{
    return keep(m, QJsonArray::fromStringList(values));
}

std::optional<QStringList> keptDesktop(ProxyMechanism m)
{
    const QJsonValue record = readKept().value(mechanismKey(m));
    if (!record.isArray())
        return std::nullopt;
    QStringList values;
    for (const QJsonValue &v : record.toArray()) {
        if (!v.isString())
            return std::nullopt;
        values << v.toString();
    }
    return values;
}

const QString kServer = QStringLiteral("ProxyServer");
const QString kBypass = QStringLiteral("ProxyOverride");
const QString kEnable = QStringLiteral("ProxyEnable");
const QString kSz = QStringLiteral("REG_SZ");
const QString kDword = QStringLiteral("REG_DWORD");

bool keepRegistry(const RegistryValues &values)
{
    QJsonObject record;
    for (const auto &[name, value] : {std::pair{kServer, values.server}, std::pair{kBypass, values.bypass},
                                      std::pair{kEnable, values.enable}})
        if (value)
            record.insert(name, *value);
    return keep(ProxyMechanism::windowsRegistry, record);
}

std::optional<RegistryValues> keptRegistry()
{
    const QJsonValue record = readKept().value(mechanismKey(ProxyMechanism::windowsRegistry));
    if (!record.isObject())
        return std::nullopt;
    const QJsonObject o = record.toObject();
    auto text = [&o](const QString &name) -> std::optional<QString> {
        const QJsonValue v = o.value(name);
        return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    };
    return RegistryValues{text(kServer), text(kBypass), text(kEnable)};
}

// ---- the registry ------------------------------------------------------------------------------

// A desktop mechanism other than the registry; the first failing step fails it as a whole.
QCoro::Task<> applyOnDesktop(const std::shared_ptr<ProgramRunner> &runner, ProxyMechanism m, bool on, Saved &saved,
                              bool &wrote)
{
    if (on) {
        // Writing starts only after the user's values were read and written down.
        DesktopProxy::BeforeWriting beforeWriting = [m, &saved, &wrote](const std::optional<QStringList> &user) {
            if (user) {
                if (!keepDesktop(m, *user))
                    return false;
                saved.savedDesktopValues = user;
            } else if (!saved.savedDesktopValues) {
                // The client's values were there already: a killed run's record says what was the user's.
                saved.savedDesktopValues = keptDesktop(m);
            }
            wrote = true;
            return true;
        };
        const DesktopProxy::SetOutcome outcome = co_await DesktopProxy::set(runner, m, std::move(beforeWriting));
        if (!outcome.ok)
            throw StepFailed{};
    } else {
        std::optional<QStringList> user = saved.savedDesktopValues;
        if (!user)
            user = keptDesktop(m);
        if (!co_await DesktopProxy::restore(runner, m, user))
            throw StepFailed{};
        saved.savedDesktopValues.reset();
        dropKept(m);
    }
}

// The data of `name` in an answer of `reg query` ("    NAME    TYPE    DATA", DATA to the end of
// the line, spaces included); none when the answer names no such value. Another type than
// `type` fails the step: the value could not be put back as it was.
std::optional<QString> valueIn(const QString &answer, const QString &name, const QString &type)
{
    const QRegularExpression re(QStringLiteral("^ *") + QRegularExpression::escape(name) +
                                    QStringLiteral(" {4}(REG_\\w+)(?: {4}([^\\r\\n]*))?\\r?$"),
                                QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = re.match(answer);
    if (!m.hasMatch())
        return std::nullopt;
    if (m.captured(1) != type)
        throw StepFailed{};
    return m.captured(2);
}

QCoro::Task<RegistryValues> readRegistry(ProgramRunner &runner)
{
    RegistryValues values;
    const QString server = co_await query(runner, kServer);
    values.server = valueIn(server, kServer, kSz);
    const QString bypass = co_await query(runner, kBypass);
    values.bypass = valueIn(bypass, kBypass, kSz);
    const QString enableAnswer = co_await query(runner, kEnable);
    const std::optional<QString> enable = valueIn(enableAnswer, kEnable, kDword);
    if (enable) {
        bool ok = false;
        const qulonglong number = enable->startsWith(QLatin1String("0x")) ? enable->mid(2).toULongLong(&ok, 16) : 0;
        if (!ok)
            throw StepFailed{};
        values.enable = QString::number(number);
    }
    co_return values;
}

bool namesClient(const RegistryValues &values)
{
    return values.server && values.server->contains(QStringLiteral(":23080"));
}

// Every value is the user's or the client's, and the client's shows where the user's did not:
// a set or an undo cut off halfway.
bool writtenOver(const RegistryValues &current, const RegistryValues &kept)
{
    const std::optional<QString> own[] = {ownServer, QStringLiteral("<local>"), QStringLiteral("1")};
    const std::optional<QString> now[] = {current.server, current.bypass, current.enable};
    const std::optional<QString> user[] = {kept.server, kept.bypass, kept.enable};
    bool ownSeen = false;
    for (int i = 0; i < 3; ++i) {
        if (now[i] == user[i])
            continue;
        if (now[i] != own[i])
            return false;
        ownSeen = true;
    }
    return ownSeen;
}

// The user's values exactly: each written as it was, or removed where there was none; the switch
// last, so the proxy is never on with half of the user's values. A switch that was not there is
// written off, which is how Windows reads its absence.
QCoro::Task<> putBack(ProgramRunner &runner, RegistryValues values)
{
    if (values.server)
        co_await write(runner, kServer, kSz, *values.server);
    else
        co_await remove(runner, kServer);
    if (values.bypass)
        co_await write(runner, kBypass, kSz, *values.bypass);
    else
        co_await remove(runner, kBypass);
    co_await write(runner, kEnable, kDword, values.enable.value_or(QStringLiteral("0")));
}

} // namespace

ProxyMechanism mechanism(const ProgramRunner &runner) { return DesktopProxy::choose(runner); }

QString notSetNote()
{
    return QString::fromUtf8("Укажите в приложениях прокси 127.0.0.1:23080 (HTTP и SOCKS5).");
}

QString keptPath()
{
    return QDir(QoviPaths::root()).filePath(QStringLiteral("user-proxy.json"));
}

QCoro::Task<std::optional<ProxyValues>> readProxy(std::shared_ptr<ProgramRunner> runner)
{
    const auto turn = co_await takeTurn();
    try {
        const RegistryValues values = co_await readRegistry(*runner);
        if (!values.server || values.server->isEmpty())
            co_return std::nullopt;
        co_return ProxyValues{*values.server, values.enable.value_or(QStringLiteral("0")) == QLatin1String("0")
                                                  ? QStringLiteral("0")
                                                  : QStringLiteral("1")};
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
    const RegistryValues current = co_await readRegistry(runner);
    if (!namesClient(current)) {
        // Written down before anything changes; without that, nothing changes.
        if (!keepRegistry(current))
            throw StepFailed{};
        saved.savedRegistry = current;
    } else if (!saved.savedRegistry) {
        // The client's own port already there means a killed run: its record says what was the user's.
        saved.savedRegistry = keptRegistry();
    }
    wrote = true;
    co_await write(runner, kServer, kSz, ownServer);
    co_await write(runner, kBypass, kSz, QStringLiteral("<local>"));
    co_await write(runner, kEnable, kDword, QStringLiteral("1"));
    co_await refresh(runner);
}

// The undo: puts the user's values back, or only switches the proxy off when none are known.
// Throws StepFailed.
QCoro::Task<> writeUsers(ProgramRunner &runner, Saved &saved)
{
    std::optional<RegistryValues> user = saved.savedRegistry;
    if (!user)
        user = keptRegistry();
    if (user)
        co_await putBack(runner, *user);
    else
        co_await write(runner, kEnable, kDword, QStringLiteral("0"));
    co_await refresh(runner);
    saved.savedRegistry.reset();
    dropKept(ProxyMechanism::windowsRegistry);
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
            if (m == ProxyMechanism::none)
                co_return;
            const std::optional<QStringList> kept = keptDesktop(m);
            const DesktopProxy::StaleOutcome outcome = co_await DesktopProxy::clearStale(runner, m, kept);
            // Back, or no longer what the desktop holds: either way the record has done its work.
            if (kept && (outcome == DesktopProxy::StaleOutcome::restored ||
                         outcome == DesktopProxy::StaleOutcome::untouched))
                dropKept(m);
            co_return;
        }
        const std::optional<RegistryValues> kept = keptRegistry();
        if (!kept) {
            const QString text = co_await query(*runner, kServer);
            if (!text.contains(ownServer))
                co_return;
            co_await write(*runner, kEnable, kDword, QStringLiteral("0"));
            co_await refresh(*runner);
            co_return;
        }
        const RegistryValues current = co_await readRegistry(*runner);
        if (namesClient(current) || writtenOver(current, *kept)) {
            co_await putBack(*runner, *kept);
            co_await refresh(*runner);
        }
        dropKept(ProxyMechanism::windowsRegistry);
    } catch (const StepFailed &) {
        // What is still stale is tried again at the next start.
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
