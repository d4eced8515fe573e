// The engine against the stand-in core, run as a real child process. Binds the core's fixed
// ports: QOVI_USES_FIXED_PORTS.
#include "core/endpoints.h"
#include "core/qovi_scope.h"
#include "data/tunnel/singbox_service.h"
#include "data/tunnel/tunnel_http.h"
#include "support/fake_windows.h"
#include "support/local_http_server.h"
#include "support/tunnel_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

using Json = SingboxService::Json;

namespace {

// The adjacent raw strings join into one JSON array of four outbounds. Order matters: t1, proxy,
// auto, direct are entries 0 to 3, and the shape test removes the direct one by index 3. The tag
// t1 is also the one Rig::start passes to the engine.
const QByteArray kExternal =
    R"([{"type":"vless","tag":"t1","server":"one.example","server_port":443,"uuid":"11111111-2222-4333-8444-555555555555"},)"
    R"({"type":"selector","tag":"proxy","outbounds":["t1","auto"],"default":"auto"},)"
    R"({"type":"urltest","tag":"auto","outbounds":["t1"],"url":"https://check.example/204","interval":"3m0s"},)"
    R"({"type":"direct","tag":"direct"}])";

const QString kExitIp = QStringLiteral("203.0.113.7");

// A file that cannot be opened gives a null string, the same to callers as an empty file. A
// QTRY_VERIFY on the log can therefore keep polling before the log exists.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A name that is not in the fake registry gives empty data instead of failing, so a deleted value
// shows up as a mismatch in the comparison.
QString regValue(const FakeWindows &w, const char *name) { return w.values.value(QString::fromLatin1(name)).data; }

} // namespace

class TestSingboxEngine : public QObject {
    Q_OBJECT

    // Everything one test needs: data folder, IP echo, a scope with the engine, a fake registry.
    struct Rig {
        // Members are destroyed in reverse order, so the scope goes before the echo server and the
        // data folder. Keep the scope declared after both.
        TunnelFixture fx;
        LocalHttpServer echo;
        QoviScope scope;
        // Borrowed pointers, filled in by the constructor and not deleted here. The scope owns the
        // FakeWindows object.
        FakeWindows *windows = nullptr;
        SingboxService *engine = nullptr;

        explicit Rig(const QByteArray &mode = {}, bool withCore = true)
        {
            qputenv("FAKE_SINGBOX_MODE", mode);
            // A QVERIFY here would only leave the constructor and let the test run on with half a
            // rig, so a failed install aborts the whole run.
            if (withCore && !fx.installCore())
                qFatal("cannot install the stand-in core");
            // The reply ends in a newline, while the tests compare with the bare address, so the
            // engine has to trim what it reads.
            echo.route(QStringLiteral("/ip"), LocalHttpServer::Response::text(kExitIp.toUtf8() + "\n"));
            echo.route(QStringLiteral("/blob"), LocalHttpServer::Response::text(QByteArray(300000, 'z')));
            Endpoints e = Endpoints::defaults();
            e.ipEchoUrl = echo.base() + QStringLiteral("/ip");
            scope.place<Endpoints>(std::make_unique<Endpoints>(e));
            windows = &scope.place<ProgramRunner>(std::make_unique<FakeWindows>());
            // The user starts with a proxy already switched on. ProxyEnable is 0x1 before, during
            // and after a run, so ProxyServer is the value that shows whether the engine's proxy
            // or the user's is in force.
            windows->values.insert(QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), QStringLiteral("proxy.corp:3128")});
            windows->values.insert(QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("0x1")});
            // Not elevated by default, so a TUN start is refused unless a test replaces this
            // output first.
            windows->whoamiOutput = FakeWindows::standardUserGroups();
            // The cast gives null if the provider returns another kind of engine; the first test
            // checks for that.
            engine = dynamic_cast<SingboxService *>(&tunnelEngineProvider(scope));
        }
        // The variable belongs to the whole test process, so it is removed to keep one test's mode
        // out of the next.
        ~Rig() { qunsetenv("FAKE_SINGBOX_MODE"); }

        // The failure's text; its kind goes to `fault`.
        QString start(bool routing = true, bool tun = false)
        {
            return failureOf(engine->start(QString(), QString::fromUtf8(kExternal), {}, QStringLiteral("t1"), routing, tun),
                             &fault);
        }
        std::optional<TunnelFault> fault;
        QString log() const { return readText(fx.runDir() + QStringLiteral("/singbox.log")); }
    };

    // Bytes fetched through the core's mixed inbound.
    static qint64 fetchThroughCore(const QUrl &url)
    {
        // A failed fetch or a reply that is not ok gives -1, which keeps it apart from an empty
        // body of 0 bytes.
        TunnelHttp::Get g;
        g.url = url;
        g.httpProxyPort = quint16(kMixedPort);
        const auto r = outcomeOf(TunnelHttp::get(g));
        return r.value && r.value->ok() ? r.value->body.size() : -1;
    }

private slots:
    // Runs before every test function and data row. Even a zero wait handles pending events and
    // deferred deletes left over from the previous one.
    void init() { QTest::qWait(0); }

    void readyWithSystemProxy()
    {
        Rig rig;
        QVERIFY(rig.engine);
        QCOMPARE(rig.start(), QString());

        // QPointer turns null when the process object is deleted, which lets the end of the test
        // see the deletion without touching freed memory.
        QPointer<QProcess> core = rig.engine->process();
        QVERIFY(core);
        QCOMPARE(core->state(), QProcess::Running);
        QCOMPARE(core->program(), QDir::toNativeSeparators(rig.fx.corePath()));
        const QString config = QDir::toNativeSeparators(rig.fx.runDir() + QStringLiteral("/config.json"));
        QCOMPARE(core->arguments(), (QStringList{QStringLiteral("run"), QStringLiteral("-c"), config}));
        // Canonical paths are compared because a temporary folder may be reached through a
        // symbolic link.
        QCOMPARE(QDir(core->workingDirectory()).canonicalPath(), QDir(rig.fx.runDir()).canonicalPath());
        QVERIFY(!rig.echo.requestsTo(QStringLiteral("/ip")).isEmpty());

        // The system proxy points at the core, the user's own values are remembered.
        QCOMPARE(regValue(*rig.windows, "ProxyServer"), QStringLiteral("127.0.0.1:23080"));
        QCOMPARE(regValue(*rig.windows, "ProxyEnable"), QStringLiteral("0x1"));
        QVERIFY(rig.engine->proxyApplied());

        // The core's output reaches the log, decoded whole.
        QTRY_VERIFY(rig.log().contains(QString::fromUtf8("готов")));
        QVERIFY(rig.log().contains(QStringLiteral("cwd ") + QDir(rig.fx.runDir()).canonicalPath()));
#ifndef Q_OS_WIN
        // In Qt's permission bits 0x0077 covers group and others, so the log must grant them
        // nothing. The owner's bits are not checked.
        QCOMPARE(QFile::permissions(rig.fx.runDir() + QStringLiteral("/singbox.log")) & 0x0077, QFileDevice::Permissions());
#endif

        // The value is an optional inside an optional: the outer one is empty on failure, the
        // inner one when there is no address. value_or folds both into none, so either fails the
        // comparison.
        const auto ip = outcomeOf(rig.engine->exitIp());
        QCOMPARE(ip.value.value_or(std::nullopt), std::optional<QString>(kExitIp));

        // Totals follow the bytes really moved through the proxy.
        const auto before = outcomeOf(rig.engine->trafficTotals());
        QVERIFY(before.value && before.value->has_value());
        QCOMPARE(fetchThroughCore(rig.echo.url(QStringLiteral("/blob"))), qint64(300000));
        const auto after = outcomeOf(rig.engine->trafficTotals());
        QVERIFY(after.value && after.value->has_value());
        const qint64 down = (*after.value)->down - (*before.value)->down;
        const qint64 up = (*after.value)->up - (*before.value)->up;
        // The body is 300000 bytes, which leaves less than 1000 for reply headers. Using the
        // difference of two readings keeps start-up and exit-IP traffic out of the sum.
        QVERIFY2(down >= 300000 && down < 301000, qPrintable(QString::number(down)));
        QVERIFY2(up > 40 && up < 1000, qPrintable(QString::number(up)));

        QCOMPARE(failureOf(rig.engine->stop()), QString());
        QCOMPARE(regValue(*rig.windows, "ProxyServer"), QStringLiteral("proxy.corp:3128"));
        QCOMPARE(regValue(*rig.windows, "ProxyEnable"), QStringLiteral("0x1"));
        QVERIFY(!rig.engine->proxyApplied());
        // The engine lets go of the process at once, but the object itself is deleted later from
        // the event loop, hence the retry on the next line.
        QVERIFY(!rig.engine->process());
        QTRY_VERIFY(!core);
        QTRY_VERIFY(rig.log().contains(QStringLiteral("fake core: terminated")));
        QVERIFY(QFile::exists(config));
    }

    void registryUntouched_data()
    {
        QTest::addColumn<bool>("routing");
        QTest::addColumn<bool>("tun");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("routing off") << false << false << QStringList();
        // Routing is on here too, yet the elevation query is the only program run: with TUN the
        // system proxy is not used.
        QTest::newRow("tun, elevated") << true << true << QStringList{QStringLiteral("whoami /groups")};
    }
    void registryUntouched()
    {
        QFETCH(bool, routing);
        QFETCH(bool, tun);
        QFETCH(QStringList, steps);
        Rig rig;
        rig.windows->whoamiOutput = FakeWindows::elevatedGroups();
        QCOMPARE(rig.start(routing, tun), QString());
        QVERIFY(rig.engine->process());
        QCOMPARE(rig.windows->steps(), steps);
        QCOMPARE(readText(rig.fx.runDir() + QStringLiteral("/config.json")).contains(QStringLiteral("\"tun-in\"")), tun);
        QCOMPARE(failureOf(rig.engine->stop()), QString());
        // The list must not grow on stop either: a proxy that was not applied must not be
        // restored.
        QCOMPARE(rig.windows->steps(), steps);
    }

    void neverReady()
    {
        Rig rig("never-ready");
        QElapsedTimer t;
        t.start();
        QCOMPARE(rig.start(), TunnelException::notReady().message());
        QCOMPARE(rig.fault, TunnelFault::notReady);
        QVERIFY2(t.elapsed() >= 11500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(!rig.engine->process());
        QCOMPARE(rig.windows->steps(), QStringList());
        QTRY_VERIFY(rig.log().contains(QStringLiteral("fake core: terminated")));
    }

    void stopOvertakesAStart()
    {
        // A cancelled connect: the core that never gets ready is ended by the stop, and the start
        // gives up without touching the proxy.
        Rig rig("never-ready");
        std::optional<TunnelFault> fault;
        QString failure = QStringLiteral("running");
        auto starting = [](Rig *r, QString *out, std::optional<TunnelFault> *kind) -> QCoro::Task<> {
            try {
                co_await r->engine->start(QString(), QString::fromUtf8(kExternal), {}, QStringLiteral("t1"), true, false);
                *out = QString();
            } catch (const TunnelException &e) {
                *out = e.message();
                *kind = e.fault();
            }
        };
        QCoro::Task<> start = starting(&rig, &failure, &fault);
        QTRY_VERIFY(rig.engine->process());
        QCOMPARE(failureOf(rig.engine->stop()), QString());
        QVERIFY(!rig.engine->process());
        QTRY_COMPARE(failure, TunnelException::notReady().message());
        QCOMPARE(fault, TunnelFault::notReady);
        QVERIFY(!rig.engine->process());
        QCOMPARE(rig.engine->proxyOutcome(), ProxyOutcome::untouched);
        QCOMPARE(regValue(*rig.windows, "ProxyServer"), QStringLiteral("proxy.corp:3128"));
        QTRY_VERIFY(rig.log().contains(QStringLiteral("fake core: terminated")));
    }

    void diesWhileConnected()
    {
        Rig rig("exit-after=1.5");
        // The spy is attached before the start so that an early exit signal cannot be missed.
        QSignalSpy exited(rig.engine, &TunnelEngine::coreExited);
        QCOMPARE(rig.start(), QString());
        QCOMPARE(regValue(*rig.windows, "ProxyServer"), QStringLiteral("127.0.0.1:23080"));
        QVERIFY(exited.wait(5000));
        // The engine stopped itself before telling: the user's proxy is back.
        QCOMPARE(regValue(*rig.windows, "ProxyServer"), QStringLiteral("proxy.corp:3128"));
        QCOMPARE(regValue(*rig.windows, "ProxyEnable"), QStringLiteral("0x1"));
        QVERIFY(!rig.engine->process());
        QVERIFY(rig.log().contains(QStringLiteral("crashed as asked")));
        QCOMPARE(exited.size(), 1);
    }

    void refusesToStart()
    {
        Rig rig("refuse");
        QElapsedTimer t;
        t.start();
        QCOMPARE(rig.start(), TunnelException::coreExited().message());
        QCOMPARE(rig.fault, TunnelFault::coreExited);
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(rig.log().contains(QStringLiteral("refused as asked")));
        QCOMPARE(rig.windows->steps(), QStringList());
    }

    // A core that dies before it says anything does not even answer `version`: connect says the
    // core does not start, and why.
    void coreThatDoesNotStart()
    {
        Rig rig("crash");
        QCOMPARE(rig.start(), QString::fromUtf8("Ядро не запускается: программа аварийно завершилась"));
        QCOMPARE(rig.fault, TunnelFault::coreUnstartable);
        QVERIFY(!rig.engine->process());
        QCOMPARE(rig.windows->steps(), QStringList());
    }

    // A missing core fails before anything changes, an earlier core included.
    void missingCore()
    {
        Rig rig;
        QCOMPARE(rig.start(), QString());
        QPointer<QProcess> first = rig.engine->process();
        const QStringList stepsBefore = rig.windows->steps();
        QVERIFY(QFile::remove(rig.fx.corePath()));
        QCOMPARE(rig.start(), TunnelException::coreMissing().message());
        QCOMPARE(rig.fault, TunnelFault::coreMissing);
        QCOMPARE(rig.engine->process(), first.data());
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(rig.windows->steps(), stepsBefore);
        QCOMPARE(failureOf(rig.engine->stop()), QString());
    }

    // A core that cannot run, said plainly before any launch: a file the system will not run,
    // or a fixed port another program holds.
    void coreUnusable_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("takenPort");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<TunnelFault>("fault");
        const QString damaged = TunnelException::coreDamaged().message();
#ifndef Q_OS_WIN
        QTest::newRow("not executable") << "mode" << 0 << damaged << TunnelFault::coreDamaged;
#endif
        QTest::newRow("not a program") << "text" << 0 << damaged << TunnelFault::coreDamaged;
        QTest::newRow("mixed port taken") << "" << int(kMixedPort) << QString::fromUtf8("Порт 23080 занят другой программой.")
                                          << TunnelFault::portTaken;
        QTest::newRow("control port taken") << "" << int(kControlPort)
                                            << QString::fromUtf8("Порт 23090 занят другой программой.")
                                            << TunnelFault::portTaken;
    }
    void coreUnusable()
    {
        QFETCH(QString, damage);
        QFETCH(int, takenPort);
        QFETCH(QString, expected);
        QFETCH(TunnelFault, fault);
        Rig rig;
        if (damage == QLatin1String("mode"))
            QVERIFY(QFile::setPermissions(rig.fx.corePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        if (damage == QLatin1String("text")) {
            QFile core(rig.fx.corePath());
            QVERIFY(core.open(QIODevice::WriteOnly | QIODevice::Truncate));
            core.write("<html>503 Service Unavailable</html>\n");
            core.close();
            QVERIFY(QFile::setPermissions(rig.fx.corePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                 QFileDevice::ExeOwner));
        }
        QTcpServer other;
        if (takenPort)
            QVERIFY(other.listen(QHostAddress::LocalHost, quint16(takenPort)));
        QCOMPARE(rig.start(), expected);
        QCOMPARE(rig.fault, fault);
        QVERIFY(!rig.engine->process());
        QCOMPARE(rig.windows->steps(), QStringList());
        QVERIFY(!QFile::exists(rig.fx.runDir() + QStringLiteral("/singbox.log")));
    }

    // Without a log file the core's output is still read, and dropped: nothing piles up.
    void outputDroppedWithoutLog()
    {
        Rig rig;
        QVERIFY(QDir().mkpath(rig.fx.runDir() + QStringLiteral("/singbox.log"))); // cannot be opened as a file
        QCOMPARE(rig.start(false), QString());
        QPointer<QProcess> core = rig.engine->process();
        QVERIFY(core);
        // The start-up lines came before the core answered; one more round trip to be sure.
        QVERIFY(outcomeOf(rig.engine->exitIp()).value.value_or(std::nullopt));
        // bytesAvailable counts only the current read channel, so each channel is selected and
        // checked in turn. Standard output is put back afterwards because the engine shares this
        // object.
        QCOMPARE(core->bytesAvailable(), qint64(0));
        core->setReadChannel(QProcess::StandardError);
        QCOMPARE(core->bytesAvailable(), qint64(0));
        core->setReadChannel(QProcess::StandardOutput);
        QCOMPARE(failureOf(rig.engine->stop()), QString());
    }

    void tunWithoutElevation()
    {
        Rig rig;
        QCOMPARE(rig.start(true, true), TunnelException::notElevated().message());
        QCOMPARE(rig.fault, TunnelFault::notElevated);
        QVERIFY(!QFile::exists(rig.fx.runDir() + QStringLiteral("/config.json")));
        QCOMPARE(rig.windows->steps(), QStringList{QStringLiteral("whoami /groups")});
        QVERIFY(!rig.engine->process());
    }

    // A second start ends the first core before the new one takes the ports.
    void restartReplacesCore()
    {
        Rig rig;
        QCOMPARE(rig.start(false), QString());
        QPointer<QProcess> first = rig.engine->process();
        QCOMPARE(rig.start(false), QString());
        // The old object may already be deleted or may still await deletion; either is fine as
        // long as its process has ended.
        QVERIFY(!first || first->state() == QProcess::NotRunning);
        QVERIFY(rig.engine->process() && rig.engine->process() != first.data());
        QCOMPARE(failureOf(rig.engine->stop()), QString());
    }

    void totalsWithoutUpload()
    {
        Rig rig("no-upload-total");
        QCOMPARE(rig.start(false), QString());
        QVERIFY(fetchThroughCore(rig.echo.url(QStringLiteral("/blob"))) > 0);
        const auto totals = outcomeOf(rig.engine->trafficTotals());
        QVERIFY(totals.value && totals.value->has_value());
        QVERIFY((*totals.value)->down >= 300000);
        // A missing upload total counts as 0 and does not spoil the download figure.
        QCOMPARE((*totals.value)->up, qint64(0));
        QPointer<QProcess> core = rig.engine->process();
        QCOMPARE(failureOf(rig.engine->stop()), QString());
        QTRY_VERIFY(!core);
        // Without a core both questions answer none.
        const auto none = outcomeOf(rig.engine->trafficTotals());
        // Three separate outcomes are told apart: no failure, an answer was given, and that answer
        // is none.
        QCOMPARE(none.failure, QString());
        QVERIFY(none.value.has_value());
        QVERIFY(!none.value->has_value());
        const auto noIp = outcomeOf(rig.engine->exitIp());
        QVERIFY(noIp.value.has_value());
        QVERIFY(!noIp.value->has_value());
    }

    // The stand-in fails loudly on any configuration the builder would not write.
    void standInChecksShape_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("as built") << QString() << true;
        QTest::newRow("log missing") << QStringLiteral("log") << false;
        QTest::newRow("keys reordered") << QStringLiteral("reorder") << false;
        QTest::newRow("port as text") << QStringLiteral("port") << false;
        QTest::newRow("final unknown") << QStringLiteral("final") << false;
        QTest::newRow("no direct outbound") << QStringLiteral("direct") << false;
        QTest::newRow("tun inbound with extra key") << QStringLiteral("stack") << false;
        QTest::newRow("indented") << QStringLiteral("pretty") << false;
    }
    void standInChecksShape()
    {
        QFETCH(QString, change);
        QFETCH(bool, accepted);
        TunnelFixture fx;
        // Built with the TUN inbound, since the changes below go by index: inbound 0 is the TUN
        // one and inbound 1 holds the listening port.
        const auto built =
            outcomeOf(SingboxService::buildDocument(QString(), QString::fromUtf8(kExternal), {}, std::nullopt, true));
        QVERIFY(built.value);
        Json doc = *built.value;
        std::string text;
        if (change == QLatin1String("log")) {
            doc.erase("log");
        } else if (change == QLatin1String("reorder")) {
            // Erasing and adding the key again moves dns to the end with its content unchanged.
            // This works because Json keeps insertion order.
            Json dns = doc["dns"];
            doc.erase("dns");
            doc["dns"] = dns;
        } else if (change == QLatin1String("port")) {
            // The same digits as the real port, but as a string, so only the type is wrong.
            doc["inbounds"][1]["listen_port"] = "23080";
        } else if (change == QLatin1String("final")) {
            doc["route"]["final"] = "nowhere";
        } else if (change == QLatin1String("direct")) {
            doc["outbounds"].erase(3);
        } else if (change == QLatin1String("stack")) {
            doc["inbounds"][0]["stack"] = "system";
        }
        text = change == QLatin1String("pretty") ? doc.dump(2) : doc.dump();
        const QString path = fx.runDir() + QStringLiteral("/probe.json");
        // No engine runs in this test, so the run folder has to be created here.
        QDir().mkpath(fx.runDir());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text.data(), qint64(text.size()));
        f.close();
        // A valid configuration is served until the stand-in's own exit after 0.3 s.
        const CoreRun run = runCoreDirectly(path, 5000, "exit-after=0.3");
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, accepted ? 3 : 1);
        // A refused run must print the FATAL line. An accepted one may print it only along with
        // its requested crash, which the second condition allows.
        QVERIFY2(accepted == !run.output.contains(QStringLiteral("FATAL fake core: ")) ||
                     run.output.contains(QStringLiteral("crashed as asked")),
                 qPrintable(run.output));
    }
};

// Creates a QCoreApplication without a GUI, which still gives the event loop that the processes,
// sockets and signal waits need.
QTEST_GUILESS_MAIN(TestSingboxEngine)
#include "test_singbox_engine.moc"
