/*
 * Runs the setting, undoing and reading of the Windows system proxy, and the check for elevated
 * rights, against FakeWindows, which takes the place of ProgramRunner and keeps registry values in
 * memory. A test fills the values, drives the engine or SystemProxy until its coroutine is done,
 * then compares the values left behind and the steps the fake recorded. What a set remembers of
 * the user's proxy lives in a Saved record, which a successful undo restores from and clears.
 * Failures are injected by call number, by step text or by missing program.
 */
#include "core/qovi_scope.h"
#include "data/tunnel/singbox_service.h"
#include "support/fake_windows.h"
#include "support/singbox_probe.h"

#include <QCoro/QCoroTask>
#include <QTest>

namespace {

using Value = FakeWindows::Value;
const QString kSz = QStringLiteral("REG_SZ");
const QString kDword = QStringLiteral("REG_DWORD");

// One scope with the fake in place and an engine that uses it. The order of the fields matters:
// they are initialized top to bottom, and the fake has to be placed before the engine is read,
// since placing after a first read of ProgramRunner throws. win and engine are references to
// objects the scope owns, so they must not be used once the Rig is gone.
struct Rig {
    QoviScope scope;
    FakeWindows &win = scope.place<ProgramRunner>(std::make_unique<FakeWindows>());
    SingboxService &engine = scope.read<SingboxService>();

    void set(bool on) { QCoro::waitFor(SingboxServiceProbe::applySystemProxy(engine, on)); }
    QString data(const char *name) const { return win.values.value(QString::fromLatin1(name)).data; }
};

} // namespace

class TestSystemProxy : public QObject {
    Q_OBJECT
private slots:
    void readProxy_data()
    {
        QTest::addColumn<QString>("server"); // empty: no ProxyServer value
        QTest::addColumn<QString>("enable"); // empty: no ProxyEnable value
        QTest::addColumn<bool>("some");
        QTest::addColumn<QString>("readServer");
        QTest::addColumn<QString>("readFlag");

        // The server decides whether there is a result: without one the flag 0x1 alone counts for
        // nothing.
        QTest::newRow("no server value") << "" << "0x1" << false << "" << "";
        QTest::newRow("enabled 0x1") << "10.0.0.2:3128" << "0x1" << true << "10.0.0.2:3128" << "1";
        QTest::newRow("disabled 0x0") << "10.0.0.2:3128" << "0x0" << true << "10.0.0.2:3128" << "0";
        // The flag is folded to 0 or 1, so 0x1f becomes 1; in the next row a missing value becomes
        // 0.
        QTest::newRow("other non-zero") << "p:8080" << "0x1f" << true << "p:8080" << "1";
        QTest::newRow("no enable value") << "p:8080" << "" << true << "p:8080" << "0";
        QTest::newRow("space cuts the server") << "http=p:80 https=q:81" << "0x1" << true << "http=p:80" << "1";
        // A flag that is no number voids the whole read, although the server is fine.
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
        if (!server.isEmpty())
            rig.win.values.insert(QStringLiteral("ProxyServer"), Value{kSz, server});
        if (!enable.isEmpty())
            rig.win.values.insert(QStringLiteral("ProxyEnable"), Value{kDword, enable});
        const auto read = QCoro::waitFor(SingboxServiceProbe::readProxy(rig.engine));
        QCOMPARE(read.has_value(), some);
        if (read)
            QCOMPARE(*read, (SystemProxy::ProxyValues{readServer, readFlag}));
    }

    void setAndUndoRestoresTheUsersProxy_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("enable");
        QTest::addColumn<QString>("restoredServer");
        QTest::addColumn<QString>("restoredEnable");

        QTest::newRow("own proxy enabled") << "10.0.0.2:3128" << "0x1" << "10.0.0.2:3128" << "0x1";
        QTest::newRow("own proxy disabled") << "10.0.0.2:3128" << "0x0" << "10.0.0.2:3128" << "0x0";
        // Reading stops at the first space, so only http=p:80 is remembered and put back; the
        // https part is lost.
        QTest::newRow("value with a space") << "http=p:80 https=q:81" << "0x1" << "http=p:80" << "0x1";
    }
    void setAndUndoRestoresTheUsersProxy()
    {
        QFETCH(QString, server);
        QFETCH(QString, enable);
        QFETCH(QString, restoredServer);
        QFETCH(QString, restoredEnable);
        Rig rig;
        rig.win.values.insert(QStringLiteral("ProxyServer"), Value{kSz, server});
        rig.win.values.insert(QStringLiteral("ProxyEnable"), Value{kDword, enable});

        rig.set(true);
        QCOMPARE(rig.data("ProxyServer"), QStringLiteral("127.0.0.1:23080"));
        QCOMPARE(rig.data("ProxyOverride"), QStringLiteral("<local>"));
        QCOMPARE(rig.data("ProxyEnable"), QStringLiteral("0x1"));
        // The queries come first because the writes overwrite what they read. ProxyEnable is
        // written after the address and the override, so a proxy that was off is turned on only
        // when both are in place, and the refresh follows the last write.
        QCOMPARE(rig.win.steps(), QStringList({QStringLiteral("query ProxyServer"), QStringLiteral("query ProxyEnable"),
                                               QStringLiteral("add ProxyServer=127.0.0.1:23080"),
                                               QStringLiteral("add ProxyOverride=<local>"),
                                               QStringLiteral("add ProxyEnable=1"), QStringLiteral("refresh")}));

        rig.win.calls.clear();
        rig.set(false);
        QCOMPARE(rig.data("ProxyServer"), restoredServer);
        QCOMPARE(rig.data("ProxyEnable"), restoredEnable);
        QCOMPARE(rig.data("ProxyOverride"), QStringLiteral("<local>")); // never restored
        QCOMPARE(rig.win.steps().last(), QStringLiteral("refresh"));
        // A successful undo forgets what it restored, so a later set reads the user's values
        // afresh.
        QVERIFY(!rig.engine.saved().savedProxyServer && !rig.engine.saved().savedProxyEnable);
    }

    void withoutOwnProxyUndoOnlySwitchesOff()
    {
        Rig rig;
        rig.set(true);
        QVERIFY(!rig.engine.saved().savedProxyServer);
        rig.win.calls.clear();
        rig.set(false);
        // With nothing remembered there is no address to put back: the undo writes the flag alone
        // and leaves the client's address in ProxyServer, switched off.
        QCOMPARE(rig.win.steps(), QStringList({QStringLiteral("add ProxyEnable=0"), QStringLiteral("refresh")}));
        QCOMPARE(rig.data("ProxyServer"), QStringLiteral("127.0.0.1:23080"));
        QCOMPARE(rig.data("ProxyEnable"), QStringLiteral("0x0"));
    }

    // After a killed run the registry already names the client: nothing of it is remembered.
    void ownPortAlreadyPresentIsNotRemembered()
    {
        Rig rig;
        rig.win.values.insert(QStringLiteral("ProxyServer"), Value{kSz, QStringLiteral("127.0.0.1:23080")});
        rig.win.values.insert(QStringLiteral("ProxyEnable"), Value{kDword, QStringLiteral("0x1")});
        rig.set(true);
        QVERIFY(!rig.engine.saved().savedProxyServer);
        rig.set(false);
        QCOMPARE(rig.data("ProxyEnable"), QStringLiteral("0x0"));
    }

    void secondSetKeepsTheFirstRememberedServer()
    {
        Rig rig;
        rig.win.values.insert(QStringLiteral("ProxyServer"), Value{kSz, QStringLiteral("corp:8080")});
        rig.win.values.insert(QStringLiteral("ProxyEnable"), Value{kDword, QStringLiteral("0x1")});
        rig.set(true);
        rig.set(true);
        QCOMPARE(rig.engine.saved().savedProxyServer, std::optional<QString>(QStringLiteral("corp:8080")));
        rig.set(false);
        QCOMPARE(rig.data("ProxyServer"), QStringLiteral("corp:8080"));
    }

    // Each step of setting the proxy failing in turn: the registry stays as far as the steps
    // before got, and nothing after the failure runs (the refresh included).
    void failureAtEachStepStopsThere_data()
    {
        QTest::addColumn<int>("failAt");
        QTest::addColumn<bool>("refusedWrite"); // reg ran but refused, instead of not starting
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("enable");
        // Calls are numbered from 0 in the order of a set: 0 and 1 query, 2 writes ProxyServer, 3
        // ProxyOverride, 4 ProxyEnable, 5 refreshes.
        for (int step = 0; step < 6; ++step) {
            // A failing call changes nothing itself. At step 2 the address is still corp:8080,
            // from step 3 on it is the client's; the flag is 0x1 only when step 5 is the one that
            // fails.
            const QString server = step <= 2 ? QStringLiteral("corp:8080") : QStringLiteral("127.0.0.1:23080");
            const QString enable = step <= 4 ? QStringLiteral("0x0") : QStringLiteral("0x1");
            QTest::addRow("program missing at step %d", step) << step << false << server << enable;
            if (step >= 2 && step <= 4)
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
        rig.win.values.insert(QStringLiteral("ProxyEnable"), Value{kDword, QStringLiteral("0x0")});
        (refusedWrite ? rig.win.refuseWriteFromCall : rig.win.failFromCall) = failAt;
        rig.set(true);
        QCOMPARE(rig.data("ProxyServer"), server);
        QCOMPARE(rig.data("ProxyEnable"), enable);
        // The failing call is recorded too, hence the plus one: at failAt 2 there are two queries
        // and one write. For the same reason refresh may appear in the steps when it is itself the
        // call that fails, at 5.
        QCOMPARE(rig.win.calls.size(), failAt + 1);
        QVERIFY(!rig.win.steps().contains(QStringLiteral("refresh")) || failAt == 5);
    }

    void failedUndoKeepsTheRememberedServer()
    {
        Rig rig;
        rig.win.values.insert(QStringLiteral("ProxyServer"), Value{kSz, QStringLiteral("corp:8080")});
        rig.win.values.insert(QStringLiteral("ProxyEnable"), Value{kDword, QStringLiteral("0x1")});
        rig.set(true);
        rig.win.missingPrograms.insert(QStringLiteral("reg"));
        rig.set(false);
        // The undo failed, so the remembered values have to stay; dropping them here would leave
        // the later undo nothing to restore.
        QCOMPARE(rig.engine.saved().savedProxyServer, std::optional<QString>(QStringLiteral("corp:8080")));
        rig.win.missingPrograms.clear();
        rig.set(false); // a later undo still restores it
        QCOMPARE(rig.data("ProxyServer"), QStringLiteral("corp:8080"));
        QCOMPARE(rig.data("ProxyEnable"), QStringLiteral("0x1"));
    }

    // A set whose first step is slow and an undo asked for meanwhile never interleave: the undo
    // runs after the set and puts the user's values back.
    void sequencesRunOneAtATime()
    {
        Rig rig;
        rig.win.values.insert(QStringLiteral("ProxyServer"), Value{kSz, QStringLiteral("corp:8080")});
        rig.win.values.insert(QStringLiteral("ProxyEnable"), Value{kDword, QStringLiteral("0x1")});
        // The slow first query keeps the set unfinished for 300 ms, so the undo is asked for while
        // it is pending.
        rig.win.slowStep = QStringLiteral("query ProxyServer");
        rig.win.slowMs = 300;
        auto runner = rig.scope.shared<ProgramRunner>();
        // Both tasks share one Saved, since the undo restores what the set puts there while
        // running.
        auto saved = std::make_shared<SystemProxy::Saved>();
        QList<SystemProxy::Outcome> outcomes;
        // The lambda is a coroutine, so its captures live in the run object, which must outlive
        // both tasks. The inner task is passed by value to be owned by the coroutine frame.
        auto run = [&outcomes](QCoro::Task<SystemProxy::Outcome> t) -> QCoro::Task<> { outcomes << co_await t; };
        // QCoro tasks start when called, without being awaited, so both sequences have been
        // requested before the first waitFor.
        QCoro::Task<> set = run(SystemProxy::apply(runner, true, saved));
        QCoro::Task<> undo = run(SystemProxy::apply(runner, false, saved));
        QCoro::waitFor(std::move(set));
        QCoro::waitFor(std::move(undo));
        QCOMPARE(outcomes, (QList<SystemProxy::Outcome>{SystemProxy::Outcome::applied, SystemProxy::Outcome::applied}));
        QCOMPARE(rig.win.steps(),
                 QStringList({QStringLiteral("query ProxyServer"), QStringLiteral("query ProxyEnable"),
                              QStringLiteral("add ProxyServer=127.0.0.1:23080"), QStringLiteral("add ProxyOverride=<local>"),
                              QStringLiteral("add ProxyEnable=1"), QStringLiteral("refresh"),
                              QStringLiteral("add ProxyServer=corp:8080"), QStringLiteral("add ProxyEnable=1"),
                              QStringLiteral("refresh")}));
        QCOMPARE(rig.data("ProxyServer"), QStringLiteral("corp:8080"));
    }

    // Setting the proxy for a connection: a failing step or an overtaken connection leaves the
    // user's values as they were; a missing mechanism writes nothing.
    void setForConnection_data()
    {
        QTest::addColumn<QString>("refuse");
        QTest::addColumn<bool>("regMissing");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("server");
        QTest::newRow("every step succeeds") << QString() << false << true << int(SystemProxy::Outcome::applied)
                                             << QStringLiteral("127.0.0.1:23080");
        // The address is already written when the flag is refused, so ending with corp:8080 takes
        // an undo of that earlier write.
        QTest::newRow("a write refused") << QStringLiteral("add ProxyEnable=1") << false << true
                                         << int(SystemProxy::Outcome::failed) << QStringLiteral("corp:8080");
        // The outcome is applied although the user's values are back, so applied alone does not
        // tell that the proxy is on.
        QTest::newRow("overtaken meanwhile") << QString() << false << false << int(SystemProxy::Outcome::applied)
                                             << QStringLiteral("corp:8080");
#ifndef Q_OS_WIN
        QTest::newRow("no reg on this system") << QString() << true << true << int(SystemProxy::Outcome::unavailable)
                                               << QStringLiteral("corp:8080");
#endif
    }
    void setForConnection()
    {
        QFETCH(QString, refuse);
        QFETCH(bool, regMissing);
        QFETCH(bool, keep);
        QFETCH(int, outcome);
        QFETCH(QString, server);
        Rig rig;
        rig.win.values.insert(QStringLiteral("ProxyServer"), Value{kSz, QStringLiteral("corp:8080")});
        rig.win.values.insert(QStringLiteral("ProxyEnable"), Value{kDword, QStringLiteral("0x0")});
        rig.win.refuseStep = refuse;
        if (regMissing)
            rig.win.missingPrograms.insert(QStringLiteral("reg"));
        const auto result = QCoro::waitFor(SystemProxy::setForConnection(
            rig.scope.shared<ProgramRunner>(), std::make_shared<SystemProxy::Saved>(), [keep] { return keep; }));
        QCOMPARE(int(result), outcome);
        QCOMPARE(rig.data("ProxyServer"), server);
        // The flag follows from the address: corp:8080 goes with the 0x0 set up above, the
        // client's address with 0x1.
        QCOMPARE(rig.data("ProxyEnable"), server == QLatin1String("corp:8080") ? QStringLiteral("0x0") : QStringLiteral("0x1"));
    }

    void clearStaleProxy_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("enable");
        // The address is the client's own, so the flag is cleared. ProxyServer itself stays, as no
        // earlier address is known here.
        QTest::newRow("left by a killed run")
            << "127.0.0.1:23080"
            << QStringList{QStringLiteral("query ProxyServer"), QStringLiteral("add ProxyEnable=0"), QStringLiteral("refresh")}
            << "0x0";
        // An address other than the client's is left alone after a single query, its flag 0x1
        // included.
        QTest::newRow("the user's own") << "corp:8080" << QStringList{QStringLiteral("query ProxyServer")} << "0x1";
        QTest::newRow("no value") << "" << QStringList{QStringLiteral("query ProxyServer")} << "0x1";
    }
    void clearStaleProxy()
    {
        QFETCH(QString, server);
        QFETCH(QStringList, steps);
        QFETCH(QString, enable);
        auto win = std::make_shared<FakeWindows>();
        if (!server.isEmpty())
            win->values.insert(QStringLiteral("ProxyServer"), Value{kSz, server});
        win->values.insert(QStringLiteral("ProxyEnable"), Value{kDword, QStringLiteral("0x1")});
        QCoro::waitFor(SingboxService::clearStaleProxy(win));
        QCOMPARE(win->steps(), steps);
        QCOMPARE(win->values.value(QStringLiteral("ProxyEnable")).data, enable);
        QCOMPARE(win->values.value(QStringLiteral("ProxyServer")).data, server);
    }

    void clearStaleProxySurvivesMissingReg()
    {
        auto win = std::make_shared<FakeWindows>();
        win->missingPrograms.insert(QStringLiteral("reg"));
        // waitFor has to return here, so the missing program must be dealt with inside the task.
        // The one recorded call is the query that could not start.
        QCoro::waitFor(SingboxService::clearStaleProxy(win));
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
        // The output would say elevated, so false can come only from whoami failing to run.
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
        QCOMPARE(QCoro::waitFor(SingboxServiceProbe::isElevated(rig.engine)), elevated);
        // value(0) gives an empty list if nothing was called, so the comparison fails instead of
        // an index running out of range.
        QCOMPARE(rig.win.calls.value(0), QStringList({QStringLiteral("whoami"), QStringLiteral("/groups")}));
    }
};

QTEST_GUILESS_MAIN(TestSystemProxy)
#include "test_system_proxy.moc"
