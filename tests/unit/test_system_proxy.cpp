/*
 * Checks how the Windows proxy settings are pointed at the client, put back and repaired after a
 * killed run, with FakeWindows standing in for the registry and the programs that change it. A
 * test fills the fake's values, awaits a SystemProxy or SingboxService call, then compares three
 * things: the values left behind, the ordered list of steps, and whether the record of the user's
 * values is on disk. Failures come from switches on the fake, such as a call index to fail from or
 * a missing program. Call indexes and step lists count from the last time calls was cleared, so a
 * test that looks at an undo alone clears it first.
 */
#include "core/qovi_scope.h"
#include "data/tunnel/singbox_service.h"
#include "support/await_within.h"
#include "support/fake_windows.h"
#include "support/tunnel_fixture.h"

#include <QDir>
#include <QFile>
#include <QCoro/QCoroTask>
#include <QTest>

namespace {

using Value = FakeWindows::Value;
const QString kSz = QStringLiteral("REG_SZ");
const QString kDword = QStringLiteral("REG_DWORD");

// Internet Settings values by name; ProxyEnable is a DWORD in reg's notation, the rest text.
using Reg = QMap<QString, QString>;

// The user's values in many of the tests. All three differ in kind from what a set leaves or may
// remove: a server, a bypass list and a switch that is on, so a full restore shows in each of
// them.
const Reg kCorp{{QStringLiteral("ProxyServer"), QStringLiteral("corp:8080")},
                {QStringLiteral("ProxyOverride"), QStringLiteral("*.corp.lan;<local>")},
                {QStringLiteral("ProxyEnable"), QStringLiteral("0x1")}};
// What the registry holds after a complete set. ProxyServer is also how the client recognises its
// own proxy later, so a change of address or port there has to be followed here and in the step
// lists below.
const Reg kOwn{{QStringLiteral("ProxyServer"), QStringLiteral("127.0.0.1:23080")},
               {QStringLiteral("ProxyOverride"), QStringLiteral("<local>")},
               {QStringLiteral("ProxyEnable"), QStringLiteral("0x1")}};

// Entries in over win and names found only in base stay. For example merged(kOwn, {ProxyEnable:
// 0x0}) keeps the client's server and bypass list with the switch off.
Reg merged(Reg base, const Reg &over)
{
    for (auto it = over.cbegin(); it != over.cend(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// Replaces the whole fake registry. Without the clear, a ProxyOverride from an earlier state would
// survive a reg that has none, and tests for an absent value would start from the wrong state.
void place(FakeWindows &win, const Reg &reg)
{
    win.values.clear();
    for (auto it = reg.cbegin(); it != reg.cend(); ++it)
        win.values.insert(it.key(), Value{it.key() == QLatin1String("ProxyEnable") ? kDword : kSz, it.value()});
}

// The inverse of place, except that the value types are dropped: comparisons made through it see
// names and text only. An absent value has no key, so it differs from one that is present but
// empty.
Reg registryOf(const FakeWindows &win)
{
    Reg reg;
    for (auto it = win.values.cbegin(); it != win.values.cend(); ++it)
        reg.insert(it.key(), it.value().data);
    return reg;
}

// Existence is all that is tested, so a folder at that path counts too; setForConnection relies on
// not calling this when it has put a folder there.
bool keptFileThere() { return QFile::exists(SystemProxy::keptPath()); }

// One test's surroundings. The order of the members matters: win is bound from scope, so scope
// must be built before it, and fx comes first so that the data folder is there before the rest and
// goes away last.
struct Rig {
    TunnelFixture fx; // a data folder of its own for the kept values
    QoviScope scope;
    FakeWindows &win = scope.place<ProgramRunner>(std::make_unique<FakeWindows>());
    // The user's values while set, as an engine keeps them.
    std::shared_ptr<SystemProxy::Saved> saved = std::make_shared<SystemProxy::Saved>();

    // Sets or undoes the proxy with the same saved object each time, which is how an undo finds
    // what the set before it remembered. The outcome is dropped, so tests using this judge by the
    // registry, the steps and the kept file.
    void set(bool on)
    {
        awaitWithin(SystemProxy::apply(scope.shared<ProgramRunner>(), on, saved), 30, "SystemProxy::apply");
    }
    // Gives an empty string for a name that is not in the registry.
    QString data(const char *name) const { return win.values.value(QString::fromLatin1(name)).data; }
};

} // namespace

// Each test builds its own fake and data folder, so no state passes between tests or between rows.
// Qt Test runs a slot once for every row its _data slot adds.
class TestSystemProxy : public QObject {
    Q_OBJECT
private slots:
    void readProxy_data()
    {
        QTest::addColumn<QString>("server"); // empty: no ProxyServer value
        QTest::addColumn<QString>("enable"); // empty: no ProxyEnable value
        QTest::addColumn<bool>("some");
        // The last two columns are what a successful read holds; they are empty in rows where some
        // is false, since nothing is compared there.
        QTest::addColumn<QString>("readServer");
        QTest::addColumn<QString>("readFlag");

        // Without a server there is nothing to report, even though the switch is on.
        QTest::newRow("no server value") << "" << "0x1" << false << "" << "";
        QTest::newRow("enabled 0x1") << "10.0.0.2:3128" << "0x1" << true << "10.0.0.2:3128" << "1";
        QTest::newRow("disabled 0x0") << "10.0.0.2:3128" << "0x0" << true << "10.0.0.2:3128" << "0";
        // The flag is reduced to 0 or 1 instead of being passed on: 0x1f is 31, which is not zero,
        // so it reads as 1.
        QTest::newRow("other non-zero") << "p:8080" << "0x1f" << true << "p:8080" << "1";
        // A missing switch reads as off and does not make the whole read fail, unlike the last
        // row, where the switch is there but cannot be understood.
        QTest::newRow("no enable value") << "p:8080" << "" << true << "p:8080" << "0";
        // reg prints name, type and data on one line, so data that itself has spaces must not be
        // cut at the first one.
        QTest::newRow("spaces read whole") << "http=p:80 https=q:81" << "0x1" << true << "http=p:80 https=q:81" << "1";
        QTest::newRow("digits that do not parse") << "p:8080" << "0xzz" << false << "" << "";
    }
    void readProxy()
    {
        QFETCH(QString, server);
        QFETCH(QString, enable);
        QFETCH(bool, some);
        QFETCH(QString, readServer);
        QFETCH(QString, readFlag);
        Rig rig;
        // An empty column means the value is left out, not stored as an empty string.
        if (!server.isEmpty())
            rig.win.values.insert(QStringLiteral("ProxyServer"), Value{kSz, server});
        if (!enable.isEmpty())
            rig.win.values.insert(QStringLiteral("ProxyEnable"), Value{kDword, enable});
        const auto read = awaitWithin(SystemProxy::readProxy(rig.scope.shared<ProgramRunner>()),
                                      30, "SystemProxy::readProxy");
        QCOMPARE(read.has_value(), some);
        if (read)
            QCOMPARE(*read, (SystemProxy::ProxyValues{readServer, readFlag}));
    }

    // Set, then undo: the registry holds exactly the user's values again, a server or bypass list
    // that was not there is removed again, and the values are written down (for the user alone)
    // while set.
    void setAndUndoRestoresTheUsersProxy_data()
    {
        QTest::addColumn<Reg>("before");
        // Steps write the switch as a plain digit, while the registry columns hold it in
        // hexadecimal: the step "add ProxyEnable=1" leaves the value 0x1.
        QTest::addColumn<QStringList>("undoSteps");
        const QStringList refresh{QStringLiteral("refresh")};

        QTest::newRow("own proxy with an own bypass list")
            << kCorp
            << QStringList{QStringLiteral("add ProxyServer=corp:8080"), QStringLiteral("add ProxyOverride=*.corp.lan;<local>"),
                           QStringLiteral("add ProxyEnable=1")} + refresh;
        // The missing bypass list has to be deleted. Otherwise the <local> written by the set
        // would stay behind as if the user had chosen it.
        QTest::newRow("own proxy disabled, no bypass list")
            << Reg{{QStringLiteral("ProxyServer"), QStringLiteral("10.0.0.2:3128")}, {QStringLiteral("ProxyEnable"), QStringLiteral("0x0")}}
            << QStringList{QStringLiteral("add ProxyServer=10.0.0.2:3128"), QStringLiteral("delete ProxyOverride"),
                           QStringLiteral("add ProxyEnable=0")} + refresh;
        QTest::newRow("values with spaces")
            << Reg{{QStringLiteral("ProxyServer"), QStringLiteral("http=p:80 https=q:81")},
                   {QStringLiteral("ProxyOverride"), QStringLiteral("10.* ; <local>")},
                   {QStringLiteral("ProxyEnable"), QStringLiteral("0x1")}}
            << QStringList{QStringLiteral("add ProxyServer=http=p:80 https=q:81"),
                           QStringLiteral("add ProxyOverride=10.* ; <local>"), QStringLiteral("add ProxyEnable=1")} + refresh;
        // Both texts are deleted, yet the switch is written as 0 and not deleted, so the registry
        // ends with one value more than it started with.
        QTest::newRow("nothing set")
            << Reg{}
            << QStringList{QStringLiteral("delete ProxyServer"), QStringLiteral("delete ProxyOverride"),
                           QStringLiteral("add ProxyEnable=0")} + refresh;
    }
    void setAndUndoRestoresTheUsersProxy()
    {
        QFETCH(Reg, before);
        QFETCH(QStringList, undoSteps);
        Rig rig;
        place(rig.win, before);

        rig.set(true);
        QCOMPARE(registryOf(rig.win), kOwn);
        // The three queries come before the first write, since afterwards the registry would only
        // give back the client's own values. The switch is written after the server and bypass
        // list, and the refresh comes last, when all three are in place.
        QCOMPARE(rig.win.steps(), QStringList({QStringLiteral("query ProxyServer"), QStringLiteral("query ProxyOverride"),
                                               QStringLiteral("query ProxyEnable"),
                                               QStringLiteral("add ProxyServer=127.0.0.1:23080"),
                                               QStringLiteral("add ProxyOverride=<local>"),
                                               QStringLiteral("add ProxyEnable=1"), QStringLiteral("refresh")}));
        QVERIFY(keptFileThere());
#ifndef Q_OS_WIN
        // The mask covers Qt's group bits (0x0070) and other bits (0x0007). None of them may be
        // set, so only the owner can read the user's proxy address.
        QCOMPARE(QFile::permissions(SystemProxy::keptPath()) & 0x0077, QFileDevice::Permissions());
#endif

        // Drops the set's seven calls, so the steps compared next are those of the undo alone.
        rig.win.calls.clear();
        rig.set(false);
        QCOMPARE(rig.win.steps(), undoSteps);
        // A switch that was not there comes back as off.
        QCOMPARE(registryOf(rig.win), merged({{QStringLiteral("ProxyEnable"), QStringLiteral("0x0")}}, before));
        // A completed undo forgets the values in memory and on disk. Were either left, a later set
        // could take these old values for the user's current ones.
        QVERIFY(!rig.saved->savedRegistry);
        QVERIFY(!keptFileThere());
    }

    // A run killed while its proxy was set leaves the registry naming the client. The next set
    // finds the user's values in the record that run wrote down; without one, undo only
    // switches the proxy off.
    void proxyLeftByAKilledRun_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<Reg>("after");
        QTest::newRow("the killed run's record") << true << kCorp;
        // The client's server and bypass list stay, because nothing tells what was there before
        // them; only the switch changes.
        QTest::newRow("no record") << false << merged(kOwn, {{QStringLiteral("ProxyEnable"), QStringLiteral("0x0")}});
    }
    void proxyLeftByAKilledRun()
    {
        QFETCH(bool, recorded);
        QFETCH(Reg, after);
        Rig rig;
        place(rig.win, kCorp);
        auto runner = rig.scope.shared<ProgramRunner>();
        // This set stands for the killed run. Its Saved object is a temporary one, so what it
        // remembered in memory is gone afterwards and only the registry and the kept file carry
        // over.
        awaitWithin(SystemProxy::apply(runner, true, std::make_shared<SystemProxy::Saved>()), 30, "SystemProxy::apply");
        if (!recorded)
            QVERIFY(QFile::remove(SystemProxy::keptPath()));
        QCOMPARE(registryOf(rig.win), kOwn);

        rig.set(true);
        // With the record gone, the set must not remember what it finds in the registry: that is
        // the client's own address, and an undo would then restore a proxy that nobody serves.
        QCOMPARE(rig.saved->savedRegistry.has_value(), recorded);
        rig.set(false);
        QCOMPARE(registryOf(rig.win), after);
        QVERIFY(!keptFileThere());
    }

    void secondSetKeepsTheFirstRememberedServer()
    {
        Rig rig;
        place(rig.win, kCorp);
        rig.set(true);
        rig.set(true);
        QCOMPARE(rig.saved->savedRegistry->server, std::optional<QString>(QStringLiteral("corp:8080")));
        rig.set(false);
        QCOMPARE(registryOf(rig.win), kCorp);
    }

    // Each step of setting the proxy failing in turn: the registry stays as far as the steps
    // before got, nothing after the failure runs (the refresh included), and the user's values
    // are written down before the first write.
    void failureAtEachStepStopsThere_data()
    {
        QTest::addColumn<int>("failAt");
        QTest::addColumn<bool>("refusedWrite"); // reg ran but refused, instead of not starting
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("enable");
        // Step numbers are call indexes in a set: 0 to 2 are the queries, 3 writes ProxyServer, 4
        // ProxyOverride, 5 ProxyEnable, and 6 is the refresh.
        for (int step = 0; step < 7; ++step) {
            // A failure at step 3 is the server write itself, so corp:8080 is still there; from
            // step 4 on that write has succeeded. The switch on the next line works alike with
            // step 5: failing at 5 leaves 0x0, failing at 6 finds 0x1.
            const QString server = step <= 3 ? QStringLiteral("corp:8080") : QStringLiteral("127.0.0.1:23080");
            const QString enable = step <= 5 ? QStringLiteral("0x0") : QStringLiteral("0x1");
            QTest::addRow("program missing at step %d", step) << step << false << server << enable;
            // Only steps 3 to 5 write to the registry, so only they can be refused as writes.
            if (step >= 3 && step <= 5)
                QTest::addRow("write refused at step %d", step) << step << true << server << enable;
        }
    }
    void failureAtEachStepStopsThere()
    {
        QFETCH(int, failAt);
        QFETCH(bool, refusedWrite);
        QFETCH(QString, server);
        QFETCH(QString, enable);
        Rig rig;
        rig.win.values.insert(QStringLiteral("ProxyServer"), Value{kSz, QStringLiteral("corp:8080")});
        // The user's switch starts as off, so the client's 0x1 can be told apart from it.
        rig.win.values.insert(QStringLiteral("ProxyEnable"), Value{kDword, QStringLiteral("0x0")});
        (refusedWrite ? rig.win.refuseWriteFromCall : rig.win.failFromCall) = failAt;
        rig.set(true);
        QCOMPARE(rig.data("ProxyServer"), server);
        QCOMPARE(rig.data("ProxyEnable"), enable);
        // The failing call is counted as well: a failure at step 4 leaves calls 0 to 4, which is
        // five.
        QCOMPARE(rig.win.calls.size(), failAt + 1);
        // An attempted refresh appears among the steps even if it fails, so it may show up when
        // step 6 is the one that fails.
        QVERIFY(!rig.win.steps().contains(QStringLiteral("refresh")) || failAt == 6);
        // The record is written between the last query and the first write. A failure in a query
        // leaves no file; a failure at step 3 already finds one.
        QCOMPARE(keptFileThere(), failAt >= 3);
    }

    void failedUndoKeepsTheRememberedServer()
    {
        Rig rig;
        place(rig.win, kCorp);
        rig.set(true);
        // From here reg cannot be started, so the undo fails at its first write and the registry
        // still names the client.
        rig.win.missingPrograms.insert(QStringLiteral("reg"));
        rig.set(false);
        // Forgetting the values after a failed undo would leave nothing to restore from, so both
        // the memory and the file must still hold them.
        QCOMPARE(rig.saved->savedRegistry->server, std::optional<QString>(QStringLiteral("corp:8080")));
        QVERIFY(keptFileThere());
        rig.win.missingPrograms.clear();
        rig.set(false); // a later undo still restores it
        QCOMPARE(registryOf(rig.win), kCorp);
        QVERIFY(!keptFileThere());
    }

    // A set whose first step is slow and an undo asked for meanwhile never interleave: the undo
    // runs after the set and puts the user's values back.
    void sequencesRunOneAtATime()
    {
        Rig rig;
        rig.win.values.insert(QStringLiteral("ProxyServer"), Value{kSz, QStringLiteral("corp:8080")});
        rig.win.values.insert(QStringLiteral("ProxyEnable"), Value{kDword, QStringLiteral("0x1")});
        // Holds the set in its very first query for 300 ms, long enough for the undo to be asked
        // for while nothing has been saved or written yet.
        rig.win.slowStep = QStringLiteral("query ProxyServer");
        rig.win.slowMs = 300;
        auto runner = rig.scope.shared<ProgramRunner>();
        auto saved = std::make_shared<SystemProxy::Saved>();
        QList<SystemProxy::Outcome> outcomes;
        // Collects outcomes in the order the tasks finish. The lambda is a coroutine that reaches
        // outcomes through its own captures, so run and outcomes must both outlive the two tasks;
        // they do, as both tasks are awaited below.
        auto run = [&outcomes](QCoro::Task<SystemProxy::Outcome> t) -> QCoro::Task<> { outcomes << co_await t; };
        // QCoro tasks start at once and not when awaited, so both sequences are already under way
        // before the first awaitWithin.
        QCoro::Task<> set = run(SystemProxy::apply(runner, true, saved));
        QCoro::Task<> undo = run(SystemProxy::apply(runner, false, saved));
        awaitWithin(std::move(set), 30, "set");
        awaitWithin(std::move(undo), 30, "undo");
        QCOMPARE(outcomes, (QList<SystemProxy::Outcome>{SystemProxy::Outcome::applied, SystemProxy::Outcome::applied}));
        // The set's seven steps come first, then the undo's four. An undo that did not wait would
        // find nothing saved, and the set would write the client's address after it.
        QCOMPARE(rig.win.steps(),
                 QStringList({QStringLiteral("query ProxyServer"), QStringLiteral("query ProxyOverride"),
                              QStringLiteral("query ProxyEnable"), QStringLiteral("add ProxyServer=127.0.0.1:23080"),
                              QStringLiteral("add ProxyOverride=<local>"), QStringLiteral("add ProxyEnable=1"),
                              QStringLiteral("refresh"), QStringLiteral("add ProxyServer=corp:8080"),
                              QStringLiteral("delete ProxyOverride"), QStringLiteral("add ProxyEnable=1"),
                              QStringLiteral("refresh")}));
        QCOMPARE(rig.data("ProxyServer"), QStringLiteral("corp:8080"));
    }

    // Setting the proxy for a connection: a failing step, an overtaken connection or user's
    // values that cannot be written down leave the user's values as they were; a missing
    // mechanism writes nothing.
    void setForConnection_data()
    {
        QTest::addColumn<QString>("refuse");
        QTest::addColumn<bool>("regMissing");
        // What the callback given to setForConnection answers: false means the connection is no
        // longer the current one, so the proxy must not stay set.
        QTest::addColumn<bool>("keep");
        QTest::addColumn<bool>("keptBlocked");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("server");
        QTest::newRow("every step succeeds") << QString() << false << true << false
                                             << int(SystemProxy::Outcome::applied) << QStringLiteral("127.0.0.1:23080");
        // The refused step is the last of the three writes, so the server and bypass list are
        // already the client's and have to be put back. The undo's own write is "add
        // ProxyEnable=0", a different step, and goes through.
        QTest::newRow("a write refused") << QStringLiteral("add ProxyEnable=1") << false << true << false
                                         << int(SystemProxy::Outcome::failed) << QStringLiteral("corp:8080");
        // The outcome is still applied, since no step failed; only the registry shows that the set
        // was taken back.
        QTest::newRow("overtaken meanwhile") << QString() << false << false << false
                                             << int(SystemProxy::Outcome::applied) << QStringLiteral("corp:8080");
        // No record means no write: a kill after that point would leave nothing to restore the
        // user's values from.
        QTest::newRow("the user's values cannot be written down") << QString() << false << true << true
                                                                  << int(SystemProxy::Outcome::failed)
                                                                  << QStringLiteral("corp:8080");
#ifndef Q_OS_WIN
        QTest::newRow("no reg on this system") << QString() << true << true << false
                                               << int(SystemProxy::Outcome::unavailable) << QStringLiteral("corp:8080");
#endif
    }
    void setForConnection()
    {
        QFETCH(QString, refuse);
        QFETCH(bool, regMissing);
        QFETCH(bool, keep);
        QFETCH(bool, keptBlocked);
        QFETCH(int, outcome);
        QFETCH(QString, server);
        Rig rig;
        rig.win.values.insert(QStringLiteral("ProxyServer"), Value{kSz, QStringLiteral("corp:8080")});
        rig.win.values.insert(QStringLiteral("ProxyEnable"), Value{kDword, QStringLiteral("0x0")});
        rig.win.refuseStep = refuse;
        if (regMissing)
            rig.win.missingPrograms.insert(QStringLiteral("reg"));
        if (keptBlocked) // a folder where the file goes: no rename can replace it, not even root's
            QVERIFY(QDir().mkpath(SystemProxy::keptPath()));
        const auto result = awaitWithin(SystemProxy::setForConnection(
            rig.scope.shared<ProgramRunner>(), std::make_shared<SystemProxy::Saved>(), [keep] { return keep; }),
            30, "SystemProxy::setForConnection");
        QCOMPARE(int(result), outcome);
        QCOMPARE(rig.data("ProxyServer"), server);
        // Server and switch must change together: corp:8080 goes with the user's 0x0, the client's
        // address with 0x1.
        QCOMPARE(rig.data("ProxyEnable"), server == QLatin1String("corp:8080") ? QStringLiteral("0x0") : QStringLiteral("0x1"));
        // The folder blocking the record makes keptFileThere true, so this case looks instead for
        // the absence of any registry write. In the other cases that end with the user's server,
        // no record may remain.
        if (keptBlocked)
            QVERIFY(!rig.win.steps().join(QLatin1Char('\n')).contains(QLatin1String("add ")));
        else if (server == QLatin1String("corp:8080"))
            QVERIFY(!keptFileThere());
    }

    // Nothing kept: a proxy naming the client is switched off, anything else stays.
    void clearStaleProxy_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("enable");
        QTest::newRow("left by a killed run")
            << "127.0.0.1:23080"
            << QStringList{QStringLiteral("query ProxyServer"), QStringLiteral("add ProxyEnable=0"), QStringLiteral("refresh")}
            << "0x0";
        // One query is enough to leave it alone: no write and no refresh follow.
        QTest::newRow("the user's own") << "corp:8080" << QStringList{QStringLiteral("query ProxyServer")} << "0x1";
        QTest::newRow("no value") << "" << QStringList{QStringLiteral("query ProxyServer")} << "0x1";
    }
    void clearStaleProxy()
    {
        QFETCH(QString, server);
        QFETCH(QStringList, steps);
        QFETCH(QString, enable);
        // A data folder of its own, so no record from elsewhere is found and the decision rests on
        // the registry alone.
        TunnelFixture fx;
        auto win = std::make_shared<FakeWindows>();
        if (!server.isEmpty())
            win->values.insert(QStringLiteral("ProxyServer"), Value{kSz, server});
        win->values.insert(QStringLiteral("ProxyEnable"), Value{kDword, QStringLiteral("0x1")});
        awaitWithin(SingboxService::clearStaleProxy(win), 30, "SingboxService::clearStaleProxy");
        QCOMPARE(win->steps(), steps);
        QCOMPARE(win->values.value(QStringLiteral("ProxyEnable")).data, enable);
        QCOMPARE(win->values.value(QStringLiteral("ProxyServer")).data, server);
    }

    // A run that set the proxy ends without its undo, at any point (a kill: here the programs it
    // starts stop starting from a given call on). The next start puts back exactly the values
    // that run wrote down, unless the user has set others since, and drops the record either way.
    void killedRunRestoredAtStart_data()
    {
        QTest::addColumn<Reg>("user");
        QTest::addColumn<int>("setCutAt");  // -1: the set ends
        QTest::addColumn<int>("undoCutAt"); // -1: no undo starts
        QTest::addColumn<Reg>("since");     // what the user changed after the kill
        QTest::addColumn<Reg>("after");

        QTest::newRow("killed while connected") << kCorp << -1 << -1 << Reg{} << kCorp;
        // The record exists but the registry was never touched, so restoring writes the same
        // values again and the record still has to go.
        QTest::newRow("killed before the first write") << kCorp << 3 << -1 << Reg{} << kCorp;
        // The registry is mixed here: the client's server with the user's bypass list and switch.
        QTest::newRow("killed after the server was written") << kCorp << 4 << -1 << Reg{} << kCorp;
        QTest::newRow("killed before the refresh") << kCorp << 6 << -1 << Reg{} << kCorp;
        // Call 0 of the undo has put corp:8080 back and call 1 fails, leaving the client's <local>
        // in ProxyOverride. The server is the user's again, yet the rest must still be restored
        // from the record.
        QTest::newRow("killed halfway through the undo") << kCorp << -1 << 1 << Reg{} << kCorp;
        QTest::newRow("nothing set before") << Reg{} << -1 << -1 << Reg{}
                                            << Reg{{QStringLiteral("ProxyEnable"), QStringLiteral("0x0")}};
        const Reg other{{QStringLiteral("ProxyServer"), QStringLiteral("other:1")}};
        // The server is neither the client's nor the recorded one, so nothing is restored: other:1
        // stays, along with the <local> and 0x1 that the set left.
        QTest::newRow("the user set another proxy since") << kCorp << -1 << -1 << other << merged(kOwn, other);
    }
    void killedRunRestoredAtStart()
    {
        QFETCH(Reg, user);
        QFETCH(int, setCutAt);
        QFETCH(int, undoCutAt);
        QFETCH(Reg, since);
        QFETCH(Reg, after);
        TunnelFixture fx;
        auto win = std::make_shared<FakeWindows>();
        place(*win, user);
        auto saved = std::make_shared<SystemProxy::Saved>();
        win->failFromCall = setCutAt;
        awaitWithin(SystemProxy::apply(win, true, saved), 30, "SystemProxy::apply");
        if (undoCutAt >= 0) {
            // Makes undoCutAt count from the undo's first call and not from the set's.
            win->calls.clear();
            win->failFromCall = undoCutAt;
            awaitWithin(SystemProxy::apply(win, false, saved), 30, "SystemProxy::apply");
        }
        // The next start finds working programs again; -1 turns the failing off.
        win->failFromCall = -1;
        // Lays the user's later changes over what the killed run left. With an empty since the
        // registry stays as it is.
        place(*win, merged(registryOf(*win), since));

        awaitWithin(SingboxService::clearStaleProxy(win), 30, "SingboxService::clearStaleProxy");
        QCOMPARE(registryOf(*win), after);
        QVERIFY(!keptFileThere());
    }

    void clearStaleProxySurvivesMissingReg()
    {
        TunnelFixture fx;
        auto win = std::make_shared<FakeWindows>();
        win->missingPrograms.insert(QStringLiteral("reg"));
        awaitWithin(SingboxService::clearStaleProxy(win), 30, "SingboxService::clearStaleProxy");
        // The attempt to start reg is recorded as the one call; after it fails nothing else is
        // tried, and the missing program does not stop the start.
        QCOMPARE(win->calls.size(), 1);
    }

    void elevation_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<bool>("elevated");
        QTest::newRow("standard user") << FakeWindows::standardUserGroups() << false << false;
        QTest::newRow("high level") << FakeWindows::elevatedGroups() << false << true;
        QTest::newRow("system level") << QStringLiteral("Mandatory Label\\System Mandatory Level S-1-16-16384") << false
                                      << true;
        // The output is that of an elevated user, so the false must come from whoami not starting.
        // A failed check counts as not elevated.
        QTest::newRow("whoami missing") << FakeWindows::elevatedGroups() << true << false;
    }
    void elevation()
    {
        QFETCH(QString, output);
        QFETCH(bool, missing);
        QFETCH(bool, elevated);
        Rig rig;
        rig.win.whoamiOutput = output;
        if (missing)
            rig.win.missingPrograms.insert(QStringLiteral("whoami"));
        QCOMPARE(awaitWithin(SystemProxy::isElevated(rig.scope.shared<ProgramRunner>()),
                             30, "SystemProxy::isElevated"), elevated);
        // Pins the program and its argument. value(0) gives an empty list if nothing was started,
        // which fails the comparison without reading past the end.
        QCOMPARE(rig.win.calls.value(0), QStringList({QStringLiteral("whoami"), QStringLiteral("/groups")}));
    }
};

// Starts a QCoreApplication without a GUI, which gives the awaited tasks an event loop. The moc
// include below is needed because a class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestSystemProxy)
#include "test_system_proxy.moc"
