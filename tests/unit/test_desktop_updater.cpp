/*
 * Drives the desktop updater against a local HTTP server and a recorder of system actions, so
 * checks, downloads, setup starts and process exits can be observed without happening. Tests
 * publish a JSON document at /dl/desktop.json, wait for check() and then download(), and compare
 * the exposed state, the files in a temporary folder and the recorded actions. The scope that
 * holds the updater is built on the first call of updater(), after init() has made the server and
 * folder it needs, and is torn down before them. A download works on the offer that an earlier
 * check left in the state, so the order of the two calls matters.
 */
#include "core/endpoints.h"
#include "core/qovi_scope.h"
#include "data/updater/app_updater.h"
#include "data/updater/desktop_updater.h"
#include "data/updater/updater.h"
#include "platform/system_actions.h"
#include "support/await_within.h"
#include "support/local_http_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <memory>

namespace {

QString u(const char *utf8) { return QString::fromUtf8(utf8); }

// Records what would leave the process instead of doing it.
class RecordingActions : public SystemActions {
public:
    // Read at call time, so a test can clear it between check() and download().
    bool setups = true;
    bool startSucceeds = true;
    QString folder;
    // An attempt is recorded even when startSucceeds is false, so this list shows what was tried,
    // not what ran.
    QStringList started;
    // Holds a list rather than a flag, so that ending twice differs from ending once with code 0.
    QList<int> ended;
    QList<QUrl> opened;

    bool runsSetupPrograms() const override { return setups; }
    QString setupFolder() const override { return folder; }
    bool startDetached(const QString &program) override
    {
        started.append(program);
        return startSucceeds;
    }
    void endProcess(int exitCode) override { ended.append(exitCode); }
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
};

// The pieces are joined without escaping, so neither argument may hold quotes or backslashes. An
// empty setupUrl still writes the member as an empty string, which is a different case from
// leaving it out.
QByteArray desktopJson(const QByteArray &version, const QByteArray &setupUrl)
{
    return "{\"version\":\"" + version + "\",\"setupUrl\":\"" + setupUrl + "\",\"notes\":[\"x\"]}";
}

} // namespace

class TestDesktopUpdater : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<LocalHttpServer> m_server;
    // Empty until updater() is first called in a test; cleanup() empties it again, so no state
    // passes from one row to the next.
    std::unique_ptr<QoviScope> m_scope;
    // Points into m_scope, which owns the object. It is null until updater() has run, so tests
    // touch it only after a call that goes through updater().
    RecordingActions *m_actions = nullptr;

    // Later calls return the updater from the same scope, so the state of one check is still there
    // for the next check or download.
    DesktopUpdater &updater()
    {
        if (!m_scope) {
            m_scope = std::make_unique<QoviScope>();
            Endpoints e = Endpoints::defaults();
            // Sends the updater to the local server, which is why m_server must exist before the
            // first call.
            e.downloadSite = m_server->base();
            m_scope->place<Endpoints>(std::make_unique<Endpoints>(e));
            auto actions = std::make_unique<RecordingActions>();
            actions->folder = m_tmp->path();
            // Ownership moves into the scope, while the returned reference gives the test its way
            // to the recorder.
            m_actions = &m_scope->place<SystemActions>(std::move(actions));
        }
        return m_scope->read<DesktopUpdater>();
    }
    // Returns a reference, so a test that compares states before and after a step must copy the
    // first one.
    const DesktopUpdaterState &state() { return updater().state().value(); }
    // Calling this again changes the answer for later checks, which is how tests turn a good
    // document into a bad one.
    void serve(const QByteArray &body, int status = 200)
    {
        m_server->route(QStringLiteral("/dl/desktop.json"), LocalHttpServer::Response::json(body, status));
    }
    // Puts 1.4.0 on offer with a setup served at /dl/setup.exe.
    void offer(const QByteArray &setup, const QByteArray &extraMembers = QByteArray(), int cutAfter = -1,
               int pieceGapMs = 0)
    {
        const QByteArray url = m_server->url(QStringLiteral("/dl/setup.exe")).toEncoded();
        // extraMembers goes in just before the closing brace, so it must be empty or begin with a
        // comma, such as ,"sha256":"abc".
        serve("{\"version\":\"1.4.0\",\"setupUrl\":\"" + url + "\"" + extraMembers + "}");
        LocalHttpServer::Response file;
        file.body = setup;
        // With -1 the whole body is delivered; 50000 breaks the transfer after that many bytes.
        file.cutAfterBytes = cutAfter;
        file.pieceGapMs = pieceGapMs;
        m_server->route(QStringLiteral("/dl/setup.exe"), file);
        // download() needs an offer in the state, so the check has to finish here first.
        awaitWithin(updater().check(true), 30, "updater().check");
        QVERIFY(state().available);
    }

private slots:
    void init()
    {
        // This is the version offers are compared with and the one expected in currentVersion. It
        // is set before the updater is created.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.3.9"));
        m_tmp = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<LocalHttpServer>();
    }
    void cleanup()
    {
        // The scope goes first because the updater in it uses the server's address and the
        // temporary folder. The raw pointer is cleared next, since its object went with the scope.
        m_scope.reset();
        m_actions = nullptr;
        m_server.reset();
        m_tmp.reset();
    }

    void isNewer_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");
        QTest::newRow("patch higher") << "1.4.0" << "1.3.9" << true;
        // Compared as text, "1.10.0" would sort below "1.9.9" because '1' comes before '9'; as
        // numbers, 10 beats 9.
        QTest::newRow("numbers, not text") << "1.10.0" << "1.9.9" << true;
        QTest::newRow("build suffix dropped") << "1.4.0+7" << "1.4.0" << false;
        QTest::newRow("missing piece counts 0") << "1.4" << "1.4.0" << false;
        QTest::newRow("fourth piece ignored") << "1.4.0.1" << "1.4.0" << false;
        QTest::newRow("letters removed") << "v2.0" << "1.9" << true;
        QTest::newRow("older") << "1.3.9" << "1.4.0" << false;
        QTest::newRow("equal") << "1.4.0" << "1.4.0" << false;
        // A pre-release counts as newer than its plain release here, whereas semantic versioning
        // orders them the other way round.
        QTest::newRow("pre-release letters") << "1.4.0-rc2" << "1.4.0" << true;
        // Twenty nines do not fit in 64 bits, so the first piece counts as 0 and 0.0.0 is not
        // above 1.0.0.
        QTest::newRow("too large counts 0") << "99999999999999999999.0.0" << "1.0.0" << false;
        QTest::newRow("empty offer") << "" << "0.0.1" << false;
        QTest::newRow("minor decides before patch") << "1.5.0" << "1.4.99" << true;
    }
    void isNewer()
    {
        QFETCH(QString, offered);
        QFETCH(QString, current);
        QFETCH(bool, newer);
        QCOMPARE(DesktopUpdater::isNewer(offered, current), newer);
    }

    // An offer needs both a higher version than 1.3.9 and a setup address; lacking either, the
    // check succeeds with nothing available.
    void check_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("available"); // offered version, or empty for none
        QTest::newRow("newer") << desktopJson("1.4.0", "https://dl.example/QOVI-Setup.exe") << "1.4.0";
        QTest::newRow("newer without setup") << desktopJson("1.4.0", "") << "";
        QTest::newRow("setup missing") << QByteArray("{\"version\":\"2.0.0\"}") << "";
        QTest::newRow("same") << desktopJson("1.3.9", "https://dl.example/s.exe") << "";
        QTest::newRow("older") << desktopJson("1.3.1", "https://dl.example/s.exe") << "";
        // A JSON number is taken as its text, so 2 becomes "2", compared as 2.0.0.
        QTest::newRow("numeric version") << QByteArray("{\"version\":2,\"setupUrl\":\"https://dl.example/s.exe\"}") << "2";
        // An empty body with status 200 is a successful check without an offer, unlike the HTML
        // body in checkFailure(), which is an error.
        QTest::newRow("empty body") << QByteArray() << "";
    }
    void check()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, available);
        // An earlier check found 9.0.0; a later successful check replaces or clears it.
        serve(desktopJson("9.0.0", "https://dl.example/old.exe"));
        awaitWithin(updater().check(false), 30, "updater().check");
        QCOMPARE(state().available->version, QStringLiteral("9.0.0"));

        serve(document);
        awaitWithin(updater().check(false), 30, "updater().check");
        QVERIFY(!state().checking);
        QVERIFY(!state().error);
        QCOMPARE(state().currentVersion, QStringLiteral("1.3.9"));
        QCOMPARE(state().available ? state().available->version : QString(), available);
        // Both checks ask for the same path, so last() is the request of the second one.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/dl/desktop.json")).last().header("user-agent"), QByteArray("QOVI-Desktop"));
    }

    void checkFailure_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("failure");
        for (bool silent : {true, false}) {
            const char *mode = silent ? "silent" : "loud";
            QTest::addRow("%s: server error", mode) << silent << 0;
            QTest::addRow("%s: not JSON", mode) << silent << 1;
            QTest::addRow("%s: array", mode) << silent << 2;
            QTest::addRow("%s: no connection", mode) << silent << 3;
        }
    }
    // A failed check must not lose the offer already found. The first check puts 1.4.0 in the
    // state, the second fails in one of four ways, and the offer must be unchanged. Only the loud
    // mode may report an error.
    void checkFailure()
    {
        QFETCH(bool, silent);
        QFETCH(int, failure);
        serve(desktopJson("1.4.0", "https://dl.example/s.exe"));
        awaitWithin(updater().check(true), 30, "updater().check");
        const DesktopUpdaterState before = state();
        QVERIFY(before.available);

        switch (failure) {
        // The body is valid JSON, so the status alone has to make this a failure.
        case 0: serve("{}", 500); break;
        case 1: serve("<html>"); break;
        // Valid JSON again, but the top level is an array instead of an object.
        case 2: serve("[1]"); break;
        case 3: {
            // Nothing listens at the address any more.
            LocalHttpServer gone;
            Endpoints &e = m_scope->read<Endpoints>();
            // The address is read while the server still runs; it is destroyed at the end of this
            // block, before the check below. Changing the scope's Endpoints works because the
            // updater takes the address anew for that check.
            e.downloadSite = gone.base();
            break;
        }
        }
        awaitWithin(updater().check(silent), 30, "updater().check");
        QVERIFY(!state().checking);
        QCOMPARE(state().error, silent ? std::optional<QString>() : u("Не удалось проверить обновление"));
        QCOMPARE(state().errorKind, silent ? std::optional<UpdateFault>() : UpdateFault::checkFailed);
        QCOMPARE(state().available, before.available);
        QCOMPARE(state().currentVersion, before.currentVersion);
    }

    void downloadStartsSetupAndEnds()
    {
        QByteArray setup(4 * 1024 * 1024, 'S');
        setup.prepend("MZ");
        const QByteArray sum = QCryptographicHash::hash(setup, QCryptographicHash::Sha256).toHex();
        // In pieces further apart than the network stack's progress reports, however busy the machine.
        offer(setup, ",\"sha256\":\"" + sum + "\"", -1, 250);
        QList<double> seen;
        QObject context;
        // Watching starts before the download so that early reports are caught, and values outside
        // the downloading phase are left out.
        updater().state().watch(&context, [&seen](const DesktopUpdaterState &s) {
            if (s.downloading)
                seen.append(s.progress);
        });

        awaitWithin(updater().download(), 30, "updater().download");

        // The name is built from the offered version, and the file goes into the folder that
        // setupFolder() returns.
        const QString target = QDir(m_tmp->path()).filePath(QStringLiteral("QOVI-Setup-1.4.0.exe"));
        QVERIFY(!state().error);
        QVERIFY(!state().downloading);
        QCOMPARE(state().progress, 1.0);
        QCOMPARE(m_actions->started, QStringList{target});
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), setup);
        // The finished setup must be the sole file, so nothing partial or temporary may stay
        // beside it.
        QCOMPARE(QDir(m_tmp->path()).entryList(QDir::Files), QStringList{QStringLiteral("QOVI-Setup-1.4.0.exe")});
        QVERIFY(std::any_of(seen.begin(), seen.end(), [](double p) { return p > 0 && p < 1; }));
        // Equal neighbours pass; a step backwards does not.
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        // The client ends itself once the setup runs.
        QCOMPARE(m_actions->ended, QList<int>{0});
    }

    void downloadFailure_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<int>("cutAfter");
        QTest::addColumn<bool>("startSucceeds");
        QTest::addColumn<bool>("started");
        QTest::addColumn<UpdateFault>("kind");
        QTest::newRow("broken half-way") << QByteArray() << 50000 << true << false << UpdateFault::downloadFailed;
        // Sixty-four hex digits have the right form for SHA-256 but do not match the body.
        QTest::newRow("wrong checksum") << QByteArray(",\"sha256\":\"" + QByteArray(64, 'a') + "\"") << -1 << true << false
                                        << UpdateFault::checksumMismatch;
        // A checksum that is present but malformed refuses the file; it is not treated as absent.
        QTest::newRow("malformed checksum") << QByteArray(",\"sha256\":\"abc\"") << -1 << true << false
                                            << UpdateFault::checksumMismatch;
        QTest::newRow("setup cannot start") << QByteArray() << -1 << false << true << UpdateFault::downloadFailed;
    }
    void downloadFailure()
    {
        QFETCH(QByteArray, extra);
        QFETCH(int, cutAfter);
        QFETCH(bool, startSucceeds);
        QFETCH(bool, started);
        QFETCH(UpdateFault, kind);
        offer(QByteArray(100000, 'S'), extra, cutAfter);
        // Must follow offer(), whose call of updater() sets m_actions.
        m_actions->startSucceeds = startSucceeds;

        awaitWithin(updater().download(), 30, "updater().download");
        // Leaves time for a delayed process end, so that the check for an empty ended list means
        // something.
        QTest::qWait(700);

        QCOMPARE(state().error, u("Ошибка загрузки обновления"));
        QCOMPARE(state().errorKind, kind);
        QVERIFY(!state().downloading);
        QCOMPARE(!m_actions->started.isEmpty(), started);
        QVERIFY(m_actions->ended.isEmpty());
        // A refused or partial file must be removed. When the start itself failed, the complete
        // setup may stay.
        if (!started)
            QVERIFY(QDir(m_tmp->path()).entryList(QDir::Files).isEmpty());
    }

    // These offers pass the check and reach the state; it is download() that turns them down.
    void refusedOffer_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("setupUrl");
        QTest::newRow("plain http elsewhere") << QByteArray("1.4.0") << QByteArray("http://dl.example/s.exe");
        QTest::newRow("file address") << QByteArray("1.4.0") << QByteArray("file:///bin/sh");
        // The version becomes part of the file name, so the slashes and dots would lead out of the
        // setup folder.
        QTest::newRow("path in version") << QByteArray("1.4.0/../../x") << QByteArray("https://dl.example/s.exe");
        QTest::newRow("space in version") << QByteArray("1.4.0 x") << QByteArray("https://dl.example/s.exe");
    }
    void refusedOffer()
    {
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, setupUrl);
        serve(desktopJson(version, setupUrl));
        awaitWithin(updater().check(false), 30, "updater().check");
        QVERIFY(state().available);
        awaitWithin(updater().download(), 30, "updater().download");
        QCOMPARE(state().error, u("Ошибка загрузки обновления"));
        QVERIFY(!state().downloading);
        QVERIFY(m_actions->started.isEmpty());
        QVERIFY(m_actions->ended.isEmpty());
        // The one request is the check's own, so the refused download asked this server for
        // nothing.
        QCOMPARE(m_server->requests().size(), 1);
    }

    void downloadWithoutOfferDoesNothing()
    {
        serve(desktopJson("1.0.0", "https://dl.example/s.exe"));
        awaitWithin(updater().check(false), 30, "updater().check");
        const DesktopUpdaterState before = state();
        QVERIFY(!before.available);
        awaitWithin(updater().download(), 30, "updater().download");
        // Comparing the whole state shows that no error, progress or flag was touched.
        QCOMPARE(state(), before);
        QVERIFY(m_actions->started.isEmpty() && m_actions->opened.isEmpty());
    }

    void elsewhereOpensDownloadSite()
    {
        offer("setup");
        // Set after offer() because m_actions exists only from then on. download() must now open
        // the site's base address instead of fetching the setup.
        m_actions->setups = false;
        awaitWithin(updater().download(), 30, "updater().download");
        QCOMPARE(m_actions->opened, QList<QUrl>{QUrl(m_server->base())});
        QVERIFY(m_actions->started.isEmpty());
        QVERIFY(!state().downloading);
        QVERIFY(!state().error);
        QCOMPARE(m_server->requestsTo(QStringLiteral("/dl/setup.exe")).size(), 0);
    }

    void appUpdaterIsInert()
    {
        // Called for its side effect: it builds m_scope and sets m_actions, both used below.
        updater();
        AppUpdater &app = m_scope->read<AppUpdater>();
        awaitWithin(app.check(), 30, "app.check");
        QCOMPARE(appUpdaterProvider(*m_scope).value(), AppUpdateState{});
        app.openInBrowser();
        QCOMPARE(m_actions->opened, QList<QUrl>{QUrl(m_server->base() + QStringLiteral("/dl/qovi-arm64.apk"))});
        // Neither check() nor openInBrowser() may contact the server; the latter just hands the
        // address to openUrl().
        QVERIFY(m_server->requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDesktopUpdater)
#include "test_desktop_updater.moc"
