#include "platform/desktop_proxy.h"

#include "platform/program_runner.h"

#include <array>
#include <utility>

namespace DesktopProxy {

namespace {

// Ends a sequence at its first failed step; set(), restore() and clearStale() catch it, so it does
// not reach their callers.
struct StepFailed {};

// ---- GNOME ------------------------------------------------------------------------------------

const QString kGnomeSchema = QStringLiteral("org.gnome.system.proxy");

struct GnomeKey {
    const char *schema;
    const char *key;
    const char *ours;
};

// The keys the client writes, in the order they are written and restored: the mode last, so a
// half-written change never switches the proxy on.
constexpr std::array<GnomeKey, 7> kGnomeKeys{{
    {"org.gnome.system.proxy.http", "host", "'127.0.0.1'"},
    {"org.gnome.system.proxy.http", "port", "23080"},
    {"org.gnome.system.proxy.https", "host", "'127.0.0.1'"},
    {"org.gnome.system.proxy.https", "port", "23080"},
    {"org.gnome.system.proxy.socks", "host", "'127.0.0.1'"},
    {"org.gnome.system.proxy.socks", "port", "23080"},
    {"org.gnome.system.proxy", "mode", "'manual'"},
}};

QStringList gnomeSetArgs(const char *schema, const char *key, const QString &value)
{
    return {QStringLiteral("set"), QString::fromLatin1(schema), QString::fromLatin1(key), value};
}

// Listing the parent schema also covers its http, https and socks children, so one run yields all
// seven values.
QStringList gnomeListArgs()
{
    return {QStringLiteral("list-recursively"), kGnomeSchema};
}

// `gsettings list-recursively` prints "schema key value" per line, values in GVariant text,
// which `gsettings set` takes back unchanged.
QCoro::Task<QStringList> gnomeRead(ProgramRunner &runner)
{
    const ProgramResult r = co_await runner.run(QStringLiteral("gsettings"), gnomeListArgs());
    if (!r.succeeded())
        throw StepFailed{};
    QStringList values;
    const QStringList lines = r.output.split(QLatin1Char('\n'));
    for (const GnomeKey &k : kGnomeKeys) {
        const QString prefix =
            QString::fromLatin1(k.schema) + QLatin1Char(' ') + QString::fromLatin1(k.key) + QLatin1Char(' ');
        QString found;
        // Kept apart from `found`, so that a key with an empty value is not mistaken for a missing
        // one.
        bool seen = false;
        for (const QString &line : lines) {
            if (line.startsWith(prefix)) {
                found = line.mid(prefix.size()).trimmed();
                seen = true;
                break;
            }
        }
        if (!seen)
            throw StepFailed{}; // not the schema the client knows
        values << found;
    }
    co_return values;
}

// Looks at the HTTP host, the HTTP port and the mode only. With the client's host and port but
// mode 'none' the answer is false. value() gives an empty string past the end, so a short list is
// not ours either.
bool gnomeIsOurs(const QStringList &values)
{
    return values.value(0) == QLatin1String(kGnomeKeys[0].ours) &&
           values.value(1) == QLatin1String(kGnomeKeys[1].ours) && values.value(6) == QLatin1String(kGnomeKeys[6].ours);
}

// `value` is copied into the coroutine's frame and survives the wait, while `runner` and `key` are
// references that must outlive it: the callers hold the runner, and the keys come from the
// constant table.
QCoro::Task<> gnomeWrite(ProgramRunner &runner, const GnomeKey &key, QString value)
{
    const ProgramResult r = co_await runner.run(QStringLiteral("gsettings"), gnomeSetArgs(key.schema, key.key, value));
    if (!r.succeeded())
        throw StepFailed{};
}

// Changes the mode alone; host and port stay as they are. gnomeIsOurs() is false afterwards, since
// it needs 'manual'.
QCoro::Task<> gnomeSwitchOff(ProgramRunner &runner)
{
    co_await gnomeWrite(runner, kGnomeKeys[6], QStringLiteral("'none'"));
}

// ---- KDE --------------------------------------------------------------------------------------

const QString kKdeFile = QStringLiteral("kioslaverc");
const QString kKdeGroup = QStringLiteral("Proxy Settings");

struct KdeKey {
    const char *key;
    const char *ours;
};

// KIO's own notation, "scheme://host port"; the type last, as for GNOME.
constexpr std::array<KdeKey, 4> kKdeKeys{{
    {"httpProxy", "http://127.0.0.1 23080"},
    {"httpsProxy", "http://127.0.0.1 23080"},
    {"socksProxy", "socks://127.0.0.1 23080"},
    {"ProxyType", "1"},
}};

// Shared by reading and writing, so both address the same entry. These arguments alone read it;
// kdeWriteArgs() appends the value.
QStringList kdeKeyArgs(const char *key)
{
    return {QStringLiteral("--file"), kKdeFile, QStringLiteral("--group"), kKdeGroup, QStringLiteral("--key"),
            QString::fromLatin1(key)};
}

// An empty value was no entry at all: it is deleted rather than written empty.
QStringList kdeWriteArgs(const char *key, const QString &value)
{
    return kdeKeyArgs(key) << (value.isEmpty() ? QStringLiteral("--delete") : value);
}

// A signal is broadcast without waiting for a reply, so success says nothing about whether an
// application heard it.
QStringList reparseArgs()
{
    return {QStringLiteral("--type=signal"), QStringLiteral("/KIO/Scheduler"),
            QStringLiteral("org.kde.KIO.Scheduler.reparseSlaveConfiguration"), QStringLiteral("string:")};
}

// Runs the reader once per key, in table order, and gives up the whole list if one run fails. A
// key without an entry reads as empty, which kdeWriteArgs() later turns back into a deletion.
QCoro::Task<QStringList> kdeRead(ProgramRunner &runner, QString program)
{
    QStringList values;
    for (const KdeKey &k : kKdeKeys) {
        const ProgramResult r = co_await runner.run(program, kdeKeyArgs(k.key));
        if (!r.succeeded())
            throw StepFailed{};
        QString value = r.output;
        // Strips line ends only, so "1\r\n" becomes "1" while spaces inside or around a value
        // survive for the restore.
        while (value.endsWith(QLatin1Char('\n')) || value.endsWith(QLatin1Char('\r')))
            value.chop(1);
        values << value;
    }
    co_return values;
}

bool kdeIsOurs(const QStringList &values)
{
    const QString http = values.value(0);
    return values.value(3) == QLatin1String("1") && http.contains(QLatin1String("127.0.0.1")) &&
           http.contains(QLatin1String("23080"));
}

QCoro::Task<> kdeWrite(ProgramRunner &runner, QString program, const KdeKey &key, QString value)
{
    const ProgramResult r = co_await runner.run(program, kdeWriteArgs(key.key, value));
    if (!r.succeeded())
        throw StepFailed{};
}

// Running applications reread kioslaverc on KIO's notice. Like the registry refresh, the step
// fails only when the program cannot run.
QCoro::Task<> kdeNotify(ProgramRunner &runner)
{
    const ProgramResult r = co_await runner.run(QStringLiteral("dbus-send"), reparseArgs());
    if (!r.ran())
        throw StepFailed{};
}

// Sets the type alone and leaves the addresses in place. It sends no notice; callers follow it
// with kdeNotify().
QCoro::Task<> kdeSwitchOff(ProgramRunner &runner, QString program)
{
    co_await kdeWrite(runner, program, kKdeKeys[3], QStringLiteral("0"));
}

bool isKde(ProxyMechanism m)
{
    return m == ProxyMechanism::kde6 || m == ProxyMechanism::kde5;
}

// Every value is the user's or the client's, and the client's shows somewhere the user's did
// not: a set that ran, perhaps cut off halfway (the mode comes last, so it may still be theirs).
bool writtenOver(const QStringList &current, const QStringList &kept, const QStringList &ours)
{
    if (current.size() != kept.size() || kept.size() != ours.size())
        return false;
    bool oursSeen = false;
    for (qsizetype i = 0; i < current.size(); ++i) {
        if (current.at(i) == kept.at(i))
            continue;
        if (current.at(i) != ours.at(i))
            return false;
        oursSeen = true;
    }
    return oursSeen;
}

} // namespace

// ---- choosing ---------------------------------------------------------------------------------

ProxyMechanism choose(const ProgramRunner &runner, const QString &currentDesktop)
{
    if (runner.windows())
        return ProxyMechanism::windowsRegistry;
    const QStringList names = currentDesktop.toUpper().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (names.contains(QLatin1String("KDE")) && runner.has(QStringLiteral("dbus-send"))) {
        for (const ProxyMechanism m : {ProxyMechanism::kde6, ProxyMechanism::kde5})
            if (runner.has(writeProgram(m)) && runner.has(readProgram(m)))
                return m;
    }
    // Desktops whose network settings are GNOME's.
    static const QStringList gnomeFamily{
        QStringLiteral("GNOME"),    QStringLiteral("UNITY"),    QStringLiteral("BUDGIE"), QStringLiteral("X-CINNAMON"),
        QStringLiteral("CINNAMON"), QStringLiteral("PANTHEON"), QStringLiteral("MATE")};
    for (const QString &name : names)
        if (gnomeFamily.contains(name) && runner.has(QStringLiteral("gsettings")))
            return ProxyMechanism::gnome;
    return ProxyMechanism::none;
}

ProxyMechanism choose(const ProgramRunner &runner)
{
    return choose(runner, qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

namespace {

// The programs that write and read a mechanism's settings; GNOME and Windows read with the writer.
std::pair<QString, QString> programsOf(ProxyMechanism mechanism)
{
    switch (mechanism) {
    case ProxyMechanism::gnome:
        return {QStringLiteral("gsettings"), QStringLiteral("gsettings")};
    case ProxyMechanism::kde6:
        return {QStringLiteral("kwriteconfig6"), QStringLiteral("kreadconfig6")};
    case ProxyMechanism::kde5:
        return {QStringLiteral("kwriteconfig5"), QStringLiteral("kreadconfig5")};
    case ProxyMechanism::windowsRegistry:
        return {QStringLiteral("reg"), QStringLiteral("reg")};
    case ProxyMechanism::none:
        break;
    }
    return {};
}

} // namespace

QString writeProgram(ProxyMechanism mechanism)
{
    return programsOf(mechanism).first;
}

QString readProgram(ProxyMechanism mechanism)
{
    return programsOf(mechanism).second;
}

// ---- operations -------------------------------------------------------------------------------

QStringList ownValues(ProxyMechanism mechanism)
{
    QStringList values;
    if (mechanism == ProxyMechanism::gnome) {
        for (const GnomeKey &k : kGnomeKeys)
            values << QString::fromLatin1(k.ours);
    } else if (isKde(mechanism)) {
        for (const KdeKey &k : kKdeKeys)
            values << QString::fromLatin1(k.ours);
    }
    return values;
}

QCoro::Task<SetOutcome> set(std::shared_ptr<ProgramRunner> runner, ProxyMechanism mechanism,
                            BeforeWriting beforeWriting)
{
    SetOutcome outcome;
    try {
        if (mechanism == ProxyMechanism::gnome) {
            // A read that could not run stops here: writing now would lose the user's values.
            const QStringList current = co_await gnomeRead(*runner);
            if (!gnomeIsOurs(current))
                outcome.userValues = current;
            if (beforeWriting && !beforeWriting(outcome.userValues))
                co_return outcome;
            for (const GnomeKey &k : kGnomeKeys)
                co_await gnomeWrite(*runner, k, QString::fromLatin1(k.ours));
        } else if (isKde(mechanism)) {
            const QStringList current = co_await kdeRead(*runner, readProgram(mechanism));
            if (!kdeIsOurs(current))
                outcome.userValues = current;
            if (beforeWriting && !beforeWriting(outcome.userValues))
                co_return outcome;
            for (const KdeKey &k : kKdeKeys)
                co_await kdeWrite(*runner, writeProgram(mechanism), k, QString::fromLatin1(k.ours));
            co_await kdeNotify(*runner);
        } else {
            co_return outcome;
        }
        outcome.ok = true;
    } catch (const StepFailed &) {
        // outcome.ok stays false: the caller reports that the proxy could not be set.
    }
    co_return outcome;
}

QCoro::Task<bool> restore(std::shared_ptr<ProgramRunner> runner, ProxyMechanism mechanism,
                          std::optional<QStringList> userValues)
{
    try {
        if (mechanism == ProxyMechanism::gnome) {
            // The exact size keeps at() in range and rejects a list from the other mechanism, four
            // values against seven; such a list only switches the proxy off.
            if (userValues && userValues->size() == int(kGnomeKeys.size())) {
                for (std::size_t i = 0; i < kGnomeKeys.size(); ++i)
                    co_await gnomeWrite(*runner, kGnomeKeys[i], userValues->at(qsizetype(i)));
            } else {
                co_await gnomeSwitchOff(*runner);
            }
        } else if (isKde(mechanism)) {
            const QString program = writeProgram(mechanism);
            if (userValues && userValues->size() == int(kKdeKeys.size())) {
                // Table order writes the type last, once the addresses it refers to are back.
                for (std::size_t i = 0; i < kKdeKeys.size(); ++i)
                    co_await kdeWrite(*runner, program, kKdeKeys[i], userValues->at(qsizetype(i)));
            } else {
                co_await kdeSwitchOff(*runner, program);
            }
            co_await kdeNotify(*runner);
        } else {
            co_return false;
        }
        co_return true;
    } catch (const StepFailed &) {
        co_return false;
    }
}

QCoro::Task<StaleOutcome> clearStale(std::shared_ptr<ProgramRunner> runner, ProxyMechanism mechanism,
                                     std::optional<QStringList> kept)
{
    try {
        const QStringList ours = ownValues(mechanism);
        if (ours.isEmpty())
            co_return StaleOutcome::failed;
        if (kept && kept->size() != ours.size())
            kept.reset(); // written for another version of the keys
        QStringList current;
        bool named = false;
        if (mechanism == ProxyMechanism::gnome) {
            current = co_await gnomeRead(*runner);
            named = gnomeIsOurs(current);
        } else {
            current = co_await kdeRead(*runner, readProgram(mechanism));
            named = kdeIsOurs(current);
        }
        if (kept && (named || writtenOver(current, *kept, ours))) {
            const bool restored = co_await restore(runner, mechanism, kept);
            co_return restored ? StaleOutcome::restored : StaleOutcome::failed;
        }
        if (!named)
            co_return StaleOutcome::untouched;
        if (mechanism == ProxyMechanism::gnome) {
            co_await gnomeSwitchOff(*runner);
        } else {
            co_await kdeSwitchOff(*runner, writeProgram(mechanism));
            co_await kdeNotify(*runner);
        }
        co_return StaleOutcome::switchedOff;
    } catch (const StepFailed &) {
        co_return StaleOutcome::failed;
    }
}

} // namespace DesktopProxy
