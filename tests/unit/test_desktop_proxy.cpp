// The system proxy on Linux desktops, through stand-in `gsettings`, `kwriteconfig`/`kreadconfig`
// and `dbus-send` programs on PATH (and GNOME's own `gsettings` with its keyfile backend where it
// is installed). The engine cases run the stand-in core: QOVI_USES_FIXED_PORTS.
#include "core/endpoints.h"
#include "core/qovi_scope.h"
#include "data/tunnel/singbox_service.h"
#include "platform/desktop_proxy.h"
#include "platform/program_runner.h"
#include "platform/tun_rights.h"
#include "support/await_within.h"
#include "support/local_http_server.h"
#include "support/tunnel_fixture.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

// Lets the `choice` table hold a ProxyMechanism column: `addColumn` and `QFETCH` need a type the
// meta-type system knows.
Q_DECLARE_METATYPE(ProxyMechanism)

namespace {

using Store = QMap<QString, QString>;

// Root schema name. The per-protocol schemas are this name plus `.http`, `.https` or `.socks`.
const QString kGs = QStringLiteral("org.gnome.system.proxy");
// Compared word for word with the engine's note. The port is the same 23080 that `gnomeOurs` and
// `kdeOurs` expect, so the three have to change together.
const QString kNote =
    QString::fromUtf8("Укажите в приложениях прокси 127.0.0.1:23080 (HTTP и SOCKS5).");

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Replaces the whole file. A failure to open aborts the test program, because a case that runs
// without its prepared state would prove nothing.
void writeText(const QString &path, const QString &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(text.toUtf8());
}

// An empty value removes the variable. `qgetenv` gives an empty array for an unset variable, so
// writing a saved value back through here makes it unset again; one that was set but empty also
// ends up unset.
void setEnv(const char *name, const QByteArray &value)
{
    if (value.isEmpty())
        qunsetenv(name);
    else
        qputenv(name, value);
}

// Stand-in programs on a PATH of their own, a desktop name, the stand-ins' state folder and a data
// folder of its own (where the user's values are written down); the process environment is put
// back at the end.
struct Desktop {
    // Declared first, so it is built before the other members and destroyed after them, once the
    // destructor body has put the environment back.
    TunnelFixture fx;
    QTemporaryDir bin;
    QTemporaryDir state;
    // Values from before the constructor changed them, written back by the destructor.
    QMap<QByteArray, QByteArray> saved;

    Desktop(const QString &currentDesktop, const QStringList &programs)
    {
        // Must run before the `setEnv` calls below, or the destructor would put the test's own
        // values back.
        for (const char *name : {"PATH", "XDG_CURRENT_DESKTOP", "FAKE_DESKTOP_DIR"})
            saved.insert(name, qgetenv(name));
        // Every name links to the same binary, so a program counts as installed exactly when its
        // name is in `programs`. A test leaves a name out to play a system without it.
        for (const QString &p : programs)
            if (!QFile::link(TunnelFixture::toolPath(QStringLiteral("fake_desktop_settings")), bin.filePath(p)))
                qFatal("cannot link %s", qPrintable(p));
        // PATH is replaced, not extended: a `gsettings` or `kwriteconfig` installed on the machine
        // must not be found, or the test could change the real desktop's settings.
        setEnv("PATH", bin.path().toUtf8());
        setEnv("XDG_CURRENT_DESKTOP", currentDesktop.toUtf8());
        setEnv("FAKE_DESKTOP_DIR", state.path().toUtf8());
    }
    // Runs before the temporary folders are deleted, so the environment does not point at removed
    // folders.
    ~Desktop()
    {
        for (auto it = saved.cbegin(); it != saved.cend(); ++it)
            setEnv(it.key().constData(), it.value());
    }

    // Writes one `key<TAB>value` line per entry and drops whatever was stored before. A tab
    // divides them because both sides may hold spaces, as in `org.gnome.system.proxy ignore-hosts`
    // and `['localhost', 'corp.lan']`.
    void setStore(const Store &store)
    {
        QString text;
        for (auto it = store.cbegin(); it != store.cend(); ++it)
            text += it.key() + QLatin1Char('\t') + it.value() + QLatin1Char('\n');
        writeText(state.filePath(QStringLiteral("settings")), text);
    }
    Store store() const
    {
        Store s;
        const QStringList lines =
            readText(state.filePath(QStringLiteral("settings"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The text up to the first tab is the key and everything after it the value, so a later
        // tab would stay in the value. This mirrors the format `setStore` writes.
        for (const QString &line : lines)
            s.insert(line.section(QLatin1Char('\t'), 0, 0), line.section(QLatin1Char('\t'), 1));
        return s;
    }
    // One line per program call in the order they were made, program name first. Comparing the
    // whole list checks order and number of calls as well as their arguments.
    QStringList log() const
    {
        return readText(state.filePath(QStringLiteral("log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void clearLog() const { QFile::remove(state.filePath(QStringLiteral("log"))); }
    void failFrom(const QString &prefix) const { writeText(state.filePath(QStringLiteral("fail")), prefix); }
};

QString gKey(const QString &child, const char *key)
{
    return (child.isEmpty() ? kGs : kGs + QLatin1Char('.') + child) + QLatin1Char(' ') + QString::fromLatin1(key);
}
// The KDE counterpart of `gKey`, as file, group and key: `kioslaverc/Proxy Settings/httpProxy`.
QString kKey(const char *key)
{
    return QStringLiteral("kioslaverc/Proxy Settings/") + QString::fromLatin1(key);
}

// The user's own GNOME proxy: a company server and an own list of hosts without a proxy.
Store gnomeUser()
{
    // Values are kept in the text form gsettings prints and accepts: strings carry their single
    // quotes and numbers are bare. An unset host is therefore `''`, not an empty value, and must
    // come back as such.
    return {{gKey({}, "mode"), QStringLiteral("'manual'")},
            {gKey({}, "ignore-hosts"), QStringLiteral("['localhost', 'corp.lan']")},
            {gKey(QStringLiteral("http"), "host"), QStringLiteral("'corp.example'")},
            {gKey(QStringLiteral("http"), "port"), QStringLiteral("3128")},
            {gKey(QStringLiteral("https"), "host"), QStringLiteral("'corp.example'")},
            {gKey(QStringLiteral("https"), "port"), QStringLiteral("3129")},
            {gKey(QStringLiteral("socks"), "host"), QStringLiteral("''")},
            {gKey(QStringLiteral("socks"), "port"), QStringLiteral("0")}};
}

// What the client writes, and nothing else. `ignore-hosts` is left out on purpose: merged over the
// user's values, this store keeps the user's list, so a client that touched it would fail the
// comparison.
Store gnomeOurs()
{
    Store s;
    for (const char *child : {"http", "https", "socks"}) {
        s.insert(gKey(QString::fromLatin1(child), "host"), QStringLiteral("'127.0.0.1'"));
        s.insert(gKey(QString::fromLatin1(child), "port"), QStringLiteral("23080"));
    }
    s.insert(gKey({}, "mode"), QStringLiteral("'manual'"));
    return s;
}

// KDE keeps address and port in one value, divided by a space instead of a colon. `NoProxyFor` is
// absent for the same reason as `ignore-hosts` in `gnomeOurs`.
Store kdeOurs()
{
    return {{kKey("ProxyType"), QStringLiteral("1")},
            {kKey("httpProxy"), QStringLiteral("http://127.0.0.1 23080")},
            {kKey("httpsProxy"), QStringLiteral("http://127.0.0.1 23080")},
            {kKey("socksProxy"), QStringLiteral("socks://127.0.0.1 23080")}};
}

// Entries of `over` win over those of `base`, and keys found in just one of them are kept. It
// cannot remove a key, so a deleted value has to be expressed by a store that lacks it.
Store merged(Store base, const Store &over)
{
    for (auto it = over.cbegin(); it != over.cend(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// One call reads all the GNOME values, where KDE needs a call per key. A GNOME read therefore
// counts as one step in the logs.
const QString kGnomeList = QStringLiteral("gsettings list-recursively org.gnome.system.proxy");

// Seven calls: host and port for each of three protocols, then the mode. The same order is
// expected for setting and undoing, with just the values differing.
QStringList gnomeWrites(const Store &values)
{
    QStringList out;
    for (const char *child : {"http", "https", "socks"})
        for (const char *key : {"host", "port"})
            out << QStringLiteral("gsettings set %1.%2 %3 %4")
                       .arg(kGs, QString::fromLatin1(child), QString::fromLatin1(key),
                            values.value(gKey(QString::fromLatin1(child), key)));
    // The mode comes last because it switches the proxy on. If a write before it fails, the
    // desktop keeps its old mode and does not start using a half-written address.
    out << QStringLiteral("gsettings set %1 mode %2").arg(kGs, values.value(gKey({}, "mode")));
    return out;
}

// The log shows arguments joined by spaces, so the group name `Proxy Settings` appears here
// without quotes.
QString kdeArgs(const char *key)
{
    return QStringLiteral("--file kioslaverc --group Proxy Settings --key ") + QString::fromLatin1(key);
}

// `v` is the Plasma version that ends the program's name, `5` or `6`. The type is read last, in
// the same key order as `kdeWrites`.
QStringList kdeReads(const QString &v)
{
    QStringList out;
    for (const char *key : {"httpProxy", "httpsProxy", "socksProxy", "ProxyType"})
        out << QStringLiteral("kreadconfig%1 %2").arg(v, kdeArgs(key));
    return out;
}

// Writes in the client's order; a value missing from `values` is deleted.
QStringList kdeWrites(const QString &v, const Store &values)
{
    QStringList out;
    // As with GNOME's mode, the type is written after the three addresses. For a user who had just
    // `httpProxy` and `ProxyType`, the undo gives a value for those two and `--delete` for
    // `httpsProxy` and `socksProxy`; an empty store gives four deletions.
    for (const char *key : {"httpProxy", "httpsProxy", "socksProxy", "ProxyType"})
        out << QStringLiteral("kwriteconfig%1 %2 %3")
                   .arg(v, kdeArgs(key), values.value(kKey(key), QStringLiteral("--delete")));
    return out;
}

// Tells running KDE programs to read their proxy settings again. It is expected once, after the
// last write, and not at all when nothing was written or a write failed.
const QString kNotice =
    QStringLiteral("dbus-send --type=signal /KIO/Scheduler org.kde.KIO.Scheduler.reparseSlaveConfiguration string:");

// The order matters to `choice_data`, which takes the first two names to get a Plasma without
// `dbus-send`.
const QStringList kKde6 = {QStringLiteral("kwriteconfig6"), QStringLiteral("kreadconfig6"),
                           QStringLiteral("dbus-send")};
const QStringList kKde5 = {QStringLiteral("kwriteconfig5"), QStringLiteral("kreadconfig5"),
                           QStringLiteral("dbus-send")};

// Answers which programs exist from a list; runs nothing.
class PresenceRunner : public ProgramRunner {
public:
    explicit PresenceRunner(QStringList present)
        : m_present(std::move(present))
    {
    }
    // The choice of a mechanism should rest on `has()` alone, so an empty result is enough here.
    QCoro::Task<ProgramResult> run(QString, QStringList) override { co_return ProgramResult{}; }
    bool has(const QString &program) const override { return m_present.contains(program); }

private:
    QStringList m_present;
};

// Sets and undoes the proxy through the system's programs, keeping the user's values as an engine does.
struct Proxy {
    // Shared so that the values `set(true)` stores are there for `set(false)`. A new Proxy starts
    // with none, like a freshly started process, which leaves the record on disk as its one source
    // of the user's values.
    std::shared_ptr<SystemProxy::Saved> saved = std::make_shared<SystemProxy::Saved>();
    void set(bool on)
    {
        // Waits for the whole sequence to end before returning, so the caller can compare log and
        // store at once.
        awaitWithin(SystemProxy::apply(std::make_shared<ProcessRunner>(), on, saved), 30, "SystemProxy::apply");
    }
};

} // namespace

// Each test takes its rows from the `_data` function of the same name. Each row that touches the
// desktop makes a new Desktop, so no stored value, log or record passes from one row to the next.
class TestDesktopProxy : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test row, and a skip here skips the row itself.
    void init()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows keeps its proxy in the registry");
#endif
    }

    void choice_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<ProxyMechanism>("mechanism");
        const QStringList gs{QStringLiteral("gsettings")};
        QTest::newRow("GNOME") << "GNOME" << gs << ProxyMechanism::gnome;
        // XDG_CURRENT_DESKTOP may be a list divided by colons, so the name has to be looked for
        // among its parts and not compared with the whole.
        QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME" << gs << ProxyMechanism::gnome;
        QTest::newRow("Cinnamon") << "X-Cinnamon" << gs << ProxyMechanism::gnome;
        QTest::newRow("MATE") << "MATE" << gs << ProxyMechanism::gnome;
        // The KDE programs are there, but the desktop is GNOME: writing KDE's settings would
        // change nothing the desktop reads, so the answer is none.
        QTest::newRow("GNOME without gsettings") << "GNOME" << kKde6 << ProxyMechanism::none;
        // With the programs of both Plasma versions and gsettings present, the desktop name picks
        // KDE and the newer version wins.
        QTest::newRow("Plasma 6") << "KDE" << kKde6 + kKde5 + gs << ProxyMechanism::kde6;
        QTest::newRow("Plasma 5") << "KDE" << kKde5 << ProxyMechanism::kde5;
        // Values written without the notice would not reach running programs, so a missing
        // `dbus-send` rules the mechanism out.
        QTest::newRow("Plasma without dbus-send") << "KDE" << kKde6.mid(0, 2) << ProxyMechanism::none;
        // Without a reader the user's values could not be kept for the undo, so being able to
        // write is not enough.
        QTest::newRow("Plasma with a reader missing")
            << "KDE" << QStringList{QStringLiteral("kwriteconfig6"), QStringLiteral("dbus-send")}
            << ProxyMechanism::none;
        // Installed programs do not show that the desktop obeys them. An unlisted desktop gets no
        // mechanism even with both sets present.
        QTest::newRow("Xfce with gsettings installed") << "XFCE" << gs + kKde6 << ProxyMechanism::none;
        QTest::newRow("no desktop") << "" << gs + kKde6 << ProxyMechanism::none;
        // The registry is Windows' alone: a program of that name elsewhere is not it.
        QTest::newRow("a program named reg") << "" << QStringList{QStringLiteral("reg")} << ProxyMechanism::none;
        QTest::newRow("desktop before registry")
            << "GNOME" << gs + QStringList{QStringLiteral("reg")} << ProxyMechanism::gnome;
    }
    void choice()
    {
        QFETCH(QString, desktop);
        QFETCH(QStringList, programs);
        QFETCH(ProxyMechanism, mechanism);
        // The desktop name is passed in, so this case neither reads nor changes the environment.
        QCOMPARE(DesktopProxy::choose(PresenceRunner(programs), desktop), mechanism);
    }

    // Set, then undo: the desktop names the client in between and holds exactly the user's
    // values again afterwards; the user's list of hosts without a proxy is never touched.
    void setAndUndo_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<Store>("before");
        QTest::addColumn<Store>("ours");
        QTest::addColumn<QStringList>("setLog");
        QTest::addColumn<QStringList>("undoLog");

        const Store user = gnomeUser();
        // Setting takes eight calls, one read and seven writes. Undoing takes seven, since the
        // values come from memory and are not read again.
        QTest::newRow("GNOME, the user's own server")
            << "ubuntu:GNOME" << QStringList{QStringLiteral("gsettings")} << user << gnomeOurs()
            << QStringList{kGnomeList} + gnomeWrites(gnomeOurs()) << gnomeWrites(user);
        // A server address can be stored while the mode is `'none'`. The undo has to bring back
        // both, not just switch the proxy off.
        Store userOff = user;
        userOff.insert(gKey({}, "mode"), QStringLiteral("'none'"));
        QTest::newRow("GNOME, the user's server switched off")
            << "GNOME" << QStringList{QStringLiteral("gsettings")} << userOff << gnomeOurs()
            << QStringList{kGnomeList} + gnomeWrites(gnomeOurs()) << gnomeWrites(userOff);

        // `NoProxyFor` is neither read nor written, so it must survive untouched. `httpsProxy` and
        // `socksProxy` are missing, so the undo has to delete them.
        const Store kdeUser{{kKey("ProxyType"), QStringLiteral("1")},
                            {kKey("httpProxy"), QStringLiteral("http://corp.example 3128")},
                            {kKey("NoProxyFor"), QStringLiteral("corp.lan")}};
        // Nine calls to set: four reads, four writes and the notice. Five to undo: four writes,
        // two of them deletions, and the notice.
        QTest::newRow("Plasma 6, the user's own server")
            << "KDE" << kKde6 << kdeUser << kdeOurs()
            << kdeReads(QStringLiteral("6")) + kdeWrites(QStringLiteral("6"), kdeOurs()) + QStringList{kNotice}
            << kdeWrites(QStringLiteral("6"), kdeUser) + QStringList{kNotice};
        // With nothing stored before, the undo is four deletions and the store must end up empty,
        // not filled with empty values.
        QTest::newRow("Plasma 5, nothing set before")
            << "KDE" << kKde5 << Store{} << kdeOurs()
            << kdeReads(QStringLiteral("5")) + kdeWrites(QStringLiteral("5"), kdeOurs()) + QStringList{kNotice}
            << kdeWrites(QStringLiteral("5"), Store{}) + QStringList{kNotice};
    }
    void setAndUndo()
    {
        QFETCH(QString, desktop);
        QFETCH(QStringList, programs);
        QFETCH(Store, before);
        QFETCH(Store, ours);
        QFETCH(QStringList, setLog);
        QFETCH(QStringList, undoLog);
        // Must exist before the first `set`, which finds its programs and desktop through the
        // environment this changes.
        Desktop d(desktop, programs);
        d.setStore(before);
        Proxy e;

        e.set(true);
        QCOMPARE(d.log(), setLog);
        // Keys outside the client's own have to be unchanged, which `merged` keeps from `before`.
        QCOMPARE(d.store(), merged(before, ours));
        // While connected, the user's values exist twice: in memory for a normal undo, and on disk
        // for a run that ends without one.
        QVERIFY(e.saved->savedDesktopValues.has_value());
        QVERIFY(QFile::exists(SystemProxy::keptPath()));
        // In Qt's permission flags 0x0077 covers the group and all others. The record holds the
        // user's settings, so none of those bits may be set.
        QCOMPARE(QFile::permissions(SystemProxy::keptPath()) & 0x0077, QFileDevice::Permissions());

        // Leaves the log to the undo alone.
        d.clearLog();
        e.set(false);
        QCOMPARE(d.log(), undoLog);
        // Exact equality: a key that was missing before has to be missing again, not present with
        // an empty value.
        QCOMPARE(d.store(), before);
        QVERIFY(!e.saved->savedDesktopValues);
        // A record that outlived the undo would be taken for that of a killed run at the next
        // start.
        QVERIFY(!QFile::exists(SystemProxy::keptPath()));
    }

    // A run killed while connected leaves the desktop naming the client. The next set finds the
    // user's values in the record that run wrote down; without one, undo only switches off.
    void proxyLeftByAKilledRun_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<Store>("user");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<Store>("after");
        const QStringList gs{QStringLiteral("gsettings")};
        const Store kdeUser{{kKey("ProxyType"), QStringLiteral("1")},
                            {kKey("httpProxy"), QStringLiteral("http://corp.example 3128")}};
        QTest::newRow("GNOME, the killed run's record") << "GNOME" << gs << gnomeUser() << true << gnomeUser();
        QTest::newRow("GNOME, no record") << "GNOME" << gs << gnomeUser() << false
                                          << merged(merged(gnomeUser(), gnomeOurs()),
                                                    {{gKey({}, "mode"), QStringLiteral("'none'")}});
        QTest::newRow("Plasma, the killed run's record") << "KDE" << kKde6 << kdeUser << true << kdeUser;
        // Both keys of `kdeUser` are among the four the client writes, so nothing of the user's is
        // left and the result starts from `kdeOurs`.
        QTest::newRow("Plasma, no record") << "KDE" << kKde6 << kdeUser << false
                                           << merged(kdeOurs(), {{kKey("ProxyType"), QStringLiteral("0")}});
    }
    void proxyLeftByAKilledRun()
    {
        QFETCH(QString, desktop);
        QFETCH(QStringList, programs);
        QFETCH(Store, user);
        QFETCH(bool, recorded);
        QFETCH(Store, after);
        Desktop d(desktop, programs);
        d.setStore(user);
        // Plays the killed run: its Saved object is dropped without an undo, so the desktop's
        // values and the record on disk are all that remain of it.
        awaitWithin(
            SystemProxy::apply(std::make_shared<ProcessRunner>(), true, std::make_shared<SystemProxy::Saved>()),
            30, "SystemProxy::apply");
        // The removal has to succeed, which also proves that the first run wrote a record.
        if (!recorded)
            QVERIFY(QFile::remove(SystemProxy::keptPath()));

        Proxy e;
        e.set(true);
        // Without a record the second run finds its own address on the desktop. It must not keep
        // that as the user's value, or the undo would put the dead proxy back.
        QCOMPARE(e.saved->savedDesktopValues.has_value(), recorded);
        e.set(false);
        QCOMPARE(d.store(), after);
        QVERIFY(!QFile::exists(SystemProxy::keptPath()));
    }

    void staleProxyClearedAtStart_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<Store>("before");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<Store>("after");
        const QStringList gs{QStringLiteral("gsettings")};
        // No record exists in this test, so the client's address on the desktop is the one sign of
        // a killed run. One read and one write of the mode are enough; hosts and ports stay as
        // they are.
        QTest::newRow("GNOME, left by a killed run")
            << "GNOME" << gs << gnomeOurs()
            << QStringList{kGnomeList, QStringLiteral("gsettings set %1 mode 'none'").arg(kGs)}
            << merged(gnomeOurs(), {{gKey({}, "mode"), QStringLiteral("'none'")}});
        // The mode is `'manual'` here too, but the address is not the client's. The read shows
        // that, and nothing is written.
        QTest::newRow("GNOME, the user's own")
            << "GNOME" << gs << gnomeUser() << QStringList{kGnomeList} << gnomeUser();
        // The client's address is still stored, but the proxy is off and harms nothing, so a
        // second start does not write again.
        Store offOurs = merged(gnomeOurs(), {{gKey({}, "mode"), QStringLiteral("'none'")}});
        QTest::newRow("GNOME, already off") << "GNOME" << gs << offOurs << QStringList{kGnomeList} << offOurs;
        // Six calls: four reads, the type alone set to 0, then the notice.
        QTest::newRow("Plasma, left by a killed run")
            << "KDE" << kKde6 << kdeOurs()
            << kdeReads(QStringLiteral("6")) +
                   QStringList{QStringLiteral("kwriteconfig6 %1 0").arg(kdeArgs("ProxyType")), kNotice}
            << merged(kdeOurs(), {{kKey("ProxyType"), QStringLiteral("0")}});
        const Store kdeUser{{kKey("ProxyType"), QStringLiteral("1")},
                            {kKey("httpProxy"), QStringLiteral("http://corp.example 3128")}};
        // Reads alone send no notice, as nothing changed for other programs to read again.
        QTest::newRow("Plasma, the user's own")
            << "KDE" << kKde6 << kdeUser << kdeReads(QStringLiteral("6")) << kdeUser;
        // The store holds the client's values, yet no program may run: on a desktop without a
        // known mechanism they are left alone.
        QTest::newRow("no desktop") << "XFCE" << gs + kKde6 << gnomeOurs() << QStringList() << gnomeOurs();
    }
    void staleProxyClearedAtStart()
    {
        QFETCH(QString, desktop);
        QFETCH(QStringList, programs);
        QFETCH(Store, before);
        QFETCH(QStringList, log);
        QFETCH(Store, after);
        Desktop d(desktop, programs);
        d.setStore(before);
        awaitWithin(SingboxService::clearStaleProxy(std::make_shared<ProcessRunner>()),
                    30, "SingboxService::clearStaleProxy");
        QCOMPARE(d.log(), log);
        QCOMPARE(d.store(), after);
    }

    // A run that set the proxy ends without its undo, when connected or halfway through the set
    // (here a program that fails from a given step on stands in for the kill). The next start
    // puts the values that run wrote down back exactly, unless the user has set others since,
    // and drops the record either way.
    void killedRunRestoredAtStart_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<Store>("user");
        QTest::addColumn<QString>("cutAt"); // empty: the set ends
        QTest::addColumn<Store>("since");   // what the user changed after the kill
        QTest::addColumn<Store>("after");
        const QStringList gs{QStringLiteral("gsettings")};
        const Store userOff = merged(gnomeUser(), {{gKey({}, "mode"), QStringLiteral("'none'")}});
        // A change to a single key. One differing value has to be enough to count as the user's
        // own choice.
        const Store other{{gKey(QStringLiteral("http"), "host"), QStringLiteral("'other.example'")}};
        QTest::newRow("GNOME, killed while connected") << "GNOME" << gs << gnomeUser() << QString() << Store{}
                                                       << gnomeUser();
        // The six host and port writes went through, but the mode is still `'none'`. A check that
        // looked just for a switched-on proxy would miss this state, and the user's addresses
        // would stay overwritten.
        QTest::newRow("GNOME, killed before the mode was written")
            << "GNOME" << gs << userOff << QStringLiteral("gsettings set %1 mode").arg(kGs) << Store{} << userOff;
        // Nothing is put back: the http host is the user's new one, and the other values stay as
        // the killed run left them.
        QTest::newRow("GNOME, the user set another proxy since")
            << "GNOME" << gs << gnomeUser() << QString() << other << merged(merged(gnomeUser(), gnomeOurs()), other);
        const Store kdeUser{{kKey("ProxyType"), QStringLiteral("0")},
                            {kKey("httpProxy"), QStringLiteral("http://corp.example 3128")},
                            {kKey("NoProxyFor"), QStringLiteral("corp.lan")}};
        QTest::newRow("Plasma, killed while connected") << "KDE" << kKde6 << merged(kdeUser, {{kKey("ProxyType"), QStringLiteral("1")}})
                                                        << QString() << Store{}
                                                        << merged(kdeUser, {{kKey("ProxyType"), QStringLiteral("1")}});
        // The same halfway state for KDE: three addresses are written while the type is still 0.
        // The missing `httpsProxy` and `socksProxy` have to be deleted again.
        QTest::newRow("Plasma, killed before the type was written")
            << "KDE" << kKde6 << kdeUser << QStringLiteral("kwriteconfig6 %1").arg(kdeArgs("ProxyType")) << Store{}
            << kdeUser;
    }
    void killedRunRestoredAtStart()
    {
        QFETCH(QString, desktop);
        QFETCH(QStringList, programs);
        QFETCH(Store, user);
        QFETCH(QString, cutAt);
        QFETCH(Store, since);
        QFETCH(Store, after);
        Desktop d(desktop, programs);
        d.setStore(user);
        if (!cutAt.isEmpty())
            d.failFrom(cutAt);
        // The outcome is not checked, since with `cutAt` set this call is meant to break off
        // partway. Its Saved object is dropped, so just the record can help the next start.
        awaitWithin(
            SystemProxy::apply(std::make_shared<ProcessRunner>(), true, std::make_shared<SystemProxy::Saved>()),
            30, "SystemProxy::apply");
        // The programs have to work again before the restart is played, or the restore would fail
        // at the same step. Without a marker this does nothing.
        QFile::remove(d.state.filePath(QStringLiteral("fail")));
        // Lays the user's later changes over what the run left behind. With an empty `since` the
        // store is written back unchanged.
        d.setStore(merged(d.store(), since));

        awaitWithin(SingboxService::clearStaleProxy(std::make_shared<ProcessRunner>()),
                    30, "SingboxService::clearStaleProxy");
        QCOMPARE(d.store(), after);
        QVERIFY(!QFile::exists(SystemProxy::keptPath()));
    }

    // A step that fails ends the sequence there and reports it; nothing after it runs, the proxy
    // is never switched on by a half-written change, and the user's values read before it are
    // written back by the undo.
    void failingStep_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<Store>("before");
        QTest::addColumn<QString>("failing");
        // Calls logged up to and including the failing one.
        QTest::addColumn<int>("calls");
        const QStringList gs{QStringLiteral("gsettings")};
        QTest::newRow("GNOME read") << "GNOME" << gs << gnomeUser() << kGnomeList << 1;
        // The fifth call: the list, http host, http port, https host, https port.
        QTest::newRow("GNOME https port")
            << "GNOME" << gs << gnomeUser() << QStringLiteral("gsettings set %1.https port").arg(kGs) << 5;
        // The eighth and last GNOME call, after one read and seven writes minus none skipped: all
        // addresses are written, but the proxy is not switched on.
        QTest::newRow("GNOME mode") << "GNOME" << gs << gnomeUser() << QStringLiteral("gsettings set %1 mode").arg(kGs)
                                    << 8;
        const Store kdeUser{{kKey("ProxyType"), QStringLiteral("0")},
                            {kKey("httpProxy"), QStringLiteral("http://corp.example 3128")}};
        QTest::newRow("Plasma read") << "KDE" << kKde6 << kdeUser << QStringLiteral("kreadconfig6") << 1;
        // Four reads and four writes make eight. The notice would be the ninth and must not be
        // sent.
        QTest::newRow("Plasma type") << "KDE" << kKde6 << kdeUser
                                     << QStringLiteral("kwriteconfig6 %1").arg(kdeArgs("ProxyType")) << 8;
    }
    void failingStep()
    {
        QFETCH(QString, desktop);
        QFETCH(QStringList, programs);
        QFETCH(Store, before);
        QFETCH(QString, failing);
        QFETCH(int, calls);
        Desktop d(desktop, programs);
        d.setStore(before);
        d.failFrom(failing);
        auto runner = std::make_shared<ProcessRunner>();
        // No desktop name is passed, so it comes from the XDG_CURRENT_DESKTOP that Desktop has
        // set.
        const ProxyMechanism m = DesktopProxy::choose(*runner);
        // Calls the layer below `SystemProxy::apply`, whose result shows both the failure and the
        // values read before it.
        const DesktopProxy::SetOutcome outcome = awaitWithin(DesktopProxy::set(runner, m), 30, "DesktopProxy::set");
        QVERIFY(!outcome.ok);
        QCOMPARE(d.log().size(), calls);
        QVERIFY(d.log().last().startsWith(failing));
        const Store now = d.store();
        // Both switches are compared in every row. The one that belongs to the other desktop is
        // missing on both sides and compares as empty with empty.
        QCOMPARE(now.value(gKey({}, "mode")), before.value(gKey({}, "mode")));
        QCOMPARE(now.value(kKey("ProxyType")), before.value(kKey("ProxyType")));
        // Read failures leave nothing to restore; later ones hand the user's values back.
        QCOMPARE(outcome.userValues.has_value(), calls > 1);
        if (calls > 1) {
            // The undo writes through the same programs, so the marker has to go first.
            QFile::remove(d.state.filePath(QStringLiteral("fail")));
            QVERIFY(awaitWithin(DesktopProxy::restore(runner, m, outcome.userValues), 30, "DesktopProxy::restore"));
            QCOMPARE(d.store(), before);
        }
    }

    // GNOME's own gsettings and schema, storing in a keyfile of a private configuration folder.
    void realGsettings()
    {
        // Looks on the machine's real PATH. This test makes no Desktop, which would hide the
        // installed program.
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            QSKIP("gsettings is not installed");
        // Gives the run a data folder of its own for the record of the user's values.
        TunnelFixture fx;
        QTemporaryDir config;
        const QMap<QByteArray, QByteArray> saved{{"XDG_CONFIG_HOME", qgetenv("XDG_CONFIG_HOME")},
                                                 {"GSETTINGS_BACKEND", qgetenv("GSETTINGS_BACKEND")},
                                                 {"XDG_CURRENT_DESKTOP", qgetenv("XDG_CURRENT_DESKTOP")}};
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        // With the keyfile backend gsettings stores under XDG_CONFIG_HOME, here a temporary
        // folder, so the settings of whoever runs the test are not touched.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        // Returns the printed value without its line end, or `<failed>` for a non-zero exit, which
        // cannot be mistaken for a value since gsettings prints strings in quotes.
        auto gs = [](const QStringList &args) {
            QProcess p;
            p.start(QStringLiteral("gsettings"), args);
            p.waitForFinished(10000);
            return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()).trimmed()
                                     : QStringLiteral("<failed>");
        };
        if (gs({QStringLiteral("get"), kGs, QStringLiteral("mode")}) == QLatin1String("<failed>"))
            QSKIP("the org.gnome.system.proxy schema is not installed");
        // Plays a user with an http server and a host list of their own. The https and socks keys
        // are left at the schema's defaults.
        gs({QStringLiteral("set"), kGs, QStringLiteral("mode"), QStringLiteral("'manual'")});
        gs({QStringLiteral("set"), kGs + QStringLiteral(".http"), QStringLiteral("host"),
            QStringLiteral("'corp.example'")});
        gs({QStringLiteral("set"), kGs + QStringLiteral(".http"), QStringLiteral("port"), QStringLiteral("3128")});
        gs({QStringLiteral("set"), kGs, QStringLiteral("ignore-hosts"), QStringLiteral("['corp.lan']")});

        {
            Proxy e;
            e.set(true);
            // The mode was already `'manual'` before, so this alone would not show a change; the
            // hosts and ports below do.
            QCOMPARE(gs({QStringLiteral("get"), kGs, QStringLiteral("mode")}), QStringLiteral("'manual'"));
            for (const QString &child : {QStringLiteral(".http"), QStringLiteral(".https"), QStringLiteral(".socks")}) {
                QCOMPARE(gs({QStringLiteral("get"), kGs + child, QStringLiteral("host")}),
                         QStringLiteral("'127.0.0.1'"));
                QCOMPARE(gs({QStringLiteral("get"), kGs + child, QStringLiteral("port")}), QStringLiteral("23080"));
            }
            e.set(false);
        }
        QCOMPARE(gs({QStringLiteral("get"), kGs, QStringLiteral("mode")}), QStringLiteral("'manual'"));
        QCOMPARE(gs({QStringLiteral("get"), kGs + QStringLiteral(".http"), QStringLiteral("host")}),
                 QStringLiteral("'corp.example'"));
        QCOMPARE(gs({QStringLiteral("get"), kGs + QStringLiteral(".http"), QStringLiteral("port")}),
                 QStringLiteral("3128"));
        // This key was not set by the user, so it must read as the empty default again and not
        // keep 127.0.0.1.
        QCOMPARE(gs({QStringLiteral("get"), kGs + QStringLiteral(".https"), QStringLiteral("host")}),
                 QStringLiteral("''"));
        QCOMPARE(gs({QStringLiteral("get"), kGs, QStringLiteral("ignore-hosts")}), QStringLiteral("['corp.lan']"));
        for (auto it = saved.cbegin(); it != saved.cend(); ++it)
            setEnv(it.key().constData(), it.value());
    }

    // The engine with the stand-in core: without a known mechanism the connection comes up and
    // says what to set by hand; with one, nothing is said and the user's values come back.
    void engineNote_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("routing");
        QTest::addColumn<bool>("tun");
        QTest::addColumn<bool>("note");
        QTest::newRow("no desktop") << "" << true << false << true;
        QTest::newRow("Xfce") << "XFCE" << true << false << true;
        // Without routing the engine does not set the system proxy, so there is nothing to ask the
        // user to do by hand.
        QTest::newRow("no desktop, routing off") << "" << false << false << false;
        // In TUN mode traffic does not depend on each program's proxy settings, so no note is due
        // here either.
        QTest::newRow("no desktop, TUN") << "" << true << true << false;
        QTest::newRow("GNOME") << "GNOME" << true << false << false;
    }
    void engineNote()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, routing);
        QFETCH(bool, tun);
        QFETCH(bool, note);
        // gsettings is present in every row, so the desktop name alone decides whether the proxy
        // can be set.
        Desktop d(desktop, {QStringLiteral("gsettings")});
        QVERIFY(d.fx.installCore());
        LocalHttpServer echo;
        echo.route(QStringLiteral("/ip"), LocalHttpServer::Response::text("203.0.113.7\n"));
        d.setStore(gnomeUser());
        QoviScope scope;
        Endpoints ends = Endpoints::defaults();
        ends.ipEchoUrl = echo.base() + QStringLiteral("/ip");
        // The replacements are placed before the engine is read from the scope, so that it finds
        // them and not the defaults.
        scope.place<Endpoints>(std::make_unique<Endpoints>(ends));
        // Claims root rights so that the TUN row does not depend on who runs the test.
        struct Root : TunRights {
            bool isRoot() const override { return true; }
        };
        scope.place<TunRights>(std::make_unique<Root>());
        SingboxService &engine = scope.read<SingboxService>();

        // The smallest set of outbounds with a choice in it: one server `t1`, the selector `proxy`
        // that picks it, and `direct`.
        const QString kExternal =
            QString::fromUtf8(R"([{"type":"vless","tag":"t1","server":"one.example","server_port":443},)"
                              R"({"type":"selector","tag":"proxy","outbounds":["t1"],"default":"t1"},)"
                              R"({"type":"direct","tag":"direct"}])");
        // An empty text from `failureOf` means success. Starting has to succeed in every row: a
        // missing mechanism leads to a note, not an error.
        QCOMPARE(failureOf(engine.start(QString(), kExternal, {}, QStringLiteral("t1"), routing, tun)), QString());
        QCOMPARE(engine.proxyNote().value_or(QString()), note ? kNote : QString());
        // Mode and host are checked together because the user's mode is `'manual'` already. Just
        // the GNOME row may show the client's address; in the others this must be false.
        QCOMPARE(d.store().value(gKey({}, "mode")) == QLatin1String("'manual'") &&
                     d.store().value(gKey(QStringLiteral("http"), "host")) == QLatin1String("'127.0.0.1'"),
                 desktop == QLatin1String("GNOME"));
        QCOMPARE(failureOf(engine.stop()), QString());
        // The note belongs to a running connection and has to be gone after the stop.
        QVERIFY(!engine.proxyNote());
        // Holds in every row: where the proxy was set it is undone, and elsewhere the store was
        // not touched.
        QCOMPARE(d.store(), gnomeUser());
    }
};

// Runs without a display but still with an event loop, which the processes and coroutines need.
QTEST_GUILESS_MAIN(TestDesktopProxy)
#include "test_desktop_proxy.moc"
