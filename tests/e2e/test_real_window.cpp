// Network namespaces of its own: QOVI_LINUX_ONLY.
// The window client as a user drives it, with the real core installed by its own updater from a
// local GitHub: a subscription imported, connected by the orb, traffic measured on the screen, the
// server changed on the Servers screen, and disconnected again. The core's fixed ports are those of
// the lab's user host, private to this program.
#include "app/qovi_app.h"
#include "app/qovi_shell.h"
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/updater/updater.h"
#include "features/connect/connect_controller.h"
#include "features/connect/connect_screen.h"
#include "features/onboarding/onboarding_screen.h"
#include "features/profile/import_dialog.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "features/servers/servers_screen.h"
#include "features/updates/updates_screen.h"
#include "support/archive_builder.h"
#include "support/fake_github.h"
#include "support/fake_windows.h"
#include "support/lab_client.h"
#include "support/local_http_server.h"
#include "support/tunnel_fixture.h"
#include "widgets/clamped_label.h"
#include "widgets/connect_orb.h"
#include "widgets/nav_bar.h"
#include "widgets/page_chrome.h"
#include "widgets/stat_tile.h"

#include <QAccessible>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <memory>

namespace {

const QString kRemote = QString::fromLatin1(NetLab::kRemote);
const QString kRemoteAlt = QString::fromLatin1(NetLab::kRemoteAlt);
const QString kWeb = QStringLiteral("http://%1").arg(kRemote);
// The names as the screens show them, made from the tags: nl-NL3-trojan appears with the country's
// name and the code as NL-3.
const QString kNl = QString::fromUtf8("Нидерланды · NL-3");
const QString kPl = QString::fromUtf8("Польша · PL-1");

// A file that cannot be opened gives the same empty bytes as an empty file, so a caller that
// depends on the content has to check for that.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The point is in the widget's own coordinates. The default point is (0, 0), which counts as null
// and means the centre, so the very corner cannot be asked for.
void tap(QWidget *w, QPoint at = {})
{
    QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
}

// Waits up to 10 seconds, with events running, for a child of this type that is visible. A screen
// that exists but stays hidden gives null, so callers check the result before using it.
template <class Screen>
Screen *shown(QWidget &window)
{
    Screen *screen = nullptr;
    const bool found = QTest::qWaitFor([&] { return (screen = window.findChild<Screen *>()) && screen->isVisible(); }, 10000);
    return found ? screen : nullptr;
}

// What a screen reader would be told; empty when the widget has no accessible interface.
QString accessibleName(QWidget *w)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

} // namespace

// One long test, because its stages build on each other: the import supplies the servers, the
// Updates screen installs the core, and the later stages connect with it. Input goes in as mouse
// and key events on the widgets, while results are read from the widgets, from the controllers in
// the same scope, and from the remote web's log. The window and its controllers live in this
// process; the core is a program of its own, counted by its path at the end.
class TestRealWindow : public LabTest {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // An empty text means the lab is up; otherwise it is the reason, and the test below does
        // not run.
        const QString failure = bringUpLab();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void userConnectsAndChangesServer()
    {
        // The service's list: NL-3 on the main exit, PL-1 on the second one.
        QDir().mkpath(m_servers->webRoot() + QStringLiteral("/s"));
        // The file's name is the token that is typed into the import dialog later.
        QFile sub(m_servers->webRoot() + QStringLiteral("/s/window-user"));
        QVERIFY(sub.open(QIODevice::WriteOnly));
        // The first place takes the check address, the next two the outbounds, whose tags must
        // match the names written into both groups.
        sub.write(QStringLiteral(R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":["nl-NL3-trojan","pl-PL1-trojan","auto"]},)"
                                 R"({"type":"urltest","tag":"auto","outbounds":["nl-NL3-trojan","pl-PL1-trojan"],"url":"%1"},%2,%3,)"
                                 R"({"type":"direct","tag":"direct"}]})")
                      .arg(LabServers::checkUrl(),
                           m_servers->trojanOutbound(QStringLiteral("nl-NL3-trojan"), false, false),
                           m_servers->trojanOutbound(QStringLiteral("pl-PL1-trojan"), true, false))
                      .toUtf8());
        // Closing writes out what is buffered, so the import finds the complete document.
        sub.close();

        // The real core as SagerNet publishes it: a tar.gz with the binary in a versioned folder.
        const RealCore real = RealCores::newest();
        // Kept for the whole test: it is packed into the archive, then compared with the installed
        // file and its recorded hash.
        const QByteArray coreBinary = readAll(real.path);
        QVERIFY(!coreBinary.isEmpty());
        // The tag has a leading v, while the folder and the archive's name use the bare version:
        // version 1.2.3 would give tag v1.2.3 and sing-box-1.2.3-linux-amd64.tar.gz.
        const QString tag = QStringLiteral("v") + real.version;
        // The mode 0755 goes into the archive, and the installed file is checked for being
        // executable further down.
        const QByteArray archive = ArchiveBuilder(ArchiveBuilder::Format::TarGz)
                                       .file(QStringLiteral("sing-box-%1-linux-amd64/sing-box").arg(real.version), coreBinary, 0755)
                                       .build();
        LocalHttpServer github; // made on the user host, where the client looks for it
        FakeGithub(github).release(QStringLiteral("SagerNet/sing-box"), tag,
                                   {{QStringLiteral("sing-box-%1-linux-amd64.tar.gz").arg(real.version), archive,
                                     FakeGithub::digestOf(archive)}});

        // No core is copied into this fixture, so the first press of the orb finds none and the
        // updater has something to install.
        TunnelFixture fx;
        qputenv("SSL_CERT_FILE", m_servers->certFile().toUtf8());
        QoviScope scope;
        scope.place<PreferenceStore>(PreferenceStore::inMemory());
        // The lab's endpoints serve for everything but the release list and the downloads, which
        // both come from the local GitHub.
        Endpoints e = m_servers->endpoints();
        e.githubApi = github.base();
        e.downloadSite = github.base();
        scope.place<Endpoints>(std::make_unique<Endpoints>(e));
        // The scope owns the fake; the reference lets the test read the proxy settings the client
        // writes to it.
        FakeWindows &registry = scope.place<ProgramRunner>(std::make_unique<FakeWindows>());
        ConnectController &connect = scope.read<ConnectController>();

        // Declared after the scope, the window is destroyed before the controllers it uses.
        QoviApp app(scope);
        app.setEndAction([] {});
        app.showCentred();
        QVERIFY(QTest::qWaitForWindowExposed(&app));

        // Welcome page -> import dialog -> the token typed in and activated.
        OnboardingScreen *welcome = shown<OnboardingScreen>(app);
        QVERIFY(welcome);
        tap(welcome->importButton());
        ImportDialog *dialog = shown<ImportDialog>(app);
        QVERIFY(dialog);
        tap(dialog->field());
        QTest::keyClicks(dialog->field(), QStringLiteral("window-user"));
        tap(dialog->activateButton());
        ConnectScreen *home = shown<ConnectScreen>(app);
        // If the Connect screen does not come up, the message carries the profile's own error
        // where there is one.
        QVERIFY2(home, qPrintable(profileProvider(scope).value().error.value_or(QStringLiteral("no connect screen"))));
        // The dialog may outlast the appearance of the Connect screen for a moment, so its removal
        // is waited for.
        QTRY_VERIFY(!app.findChild<ImportDialog *>());
        QCOMPARE(home->title(), QString::fromUtf8("Не защищено"));
        // The start alone is compared, which leaves the rest of the pill's name free to change.
        QTRY_VERIFY(accessibleName(home->serverPill()).startsWith(QString::fromUtf8("Сервер, ") + kNl));

        // No core yet: the orb says so, offers to install it and links to the Updates screen.
        ConnectOrb *orb = home->orb();
        // The click goes to the middle of the orb's own hit area, which need not be the middle of
        // the widget.
        tap(orb, orb->hitRect().center());
        QTRY_VERIFY(home->errorBarShown());
        // Read after the error bar is up, when the attempt is over: a missing core must leave the
        // client disconnected.
        QCOMPARE(connect.current().status, VpnStatus::disconnected);
        QCOMPARE(home->errorText(), QString::fromUtf8("Ядро sing-box не установлено."));
        QVERIFY(home->installShown());
        QVERIFY(home->coreLinkShown());
        tap(home->coreLink());
        UpdatesScreen *updates = shown<UpdatesScreen>(app);
        QVERIFY(updates);
        // With no cards value(0) gives null, which the next check catches before the card is used.
        CompCard *coreCard = updates->compCards().value(0);
        QVERIFY(coreCard && coreCard->status().comp == Comp::core);
        // The dash stands for no installed version; the tag appears once the answer of the local
        // GitHub has been read.
        QTRY_COMPARE_WITH_TIMEOUT(coreCard->subtitleLabel()->text(),
                                  QString::fromUtf8("Установлено: —   →   доступно: ") + tag, 15000);
        QVERIFY(coreCard->button() && coreCard->button()->hasAction());
        QCOMPARE(accessibleName(coreCard->button()), QString::fromUtf8("Установить ядро sing-box"));
        tap(coreCard->button());
        QTRY_COMPARE_WITH_TIMEOUT(coreCard->subtitleLabel()->text(),
                                  QString::fromUtf8("Установлено %1 · актуально").arg(tag), 30000);
        QVERIFY(coreCard->upToDateMark()->isVisible());
        // Byte for byte the binary that was packed: this covers the download, the unpacking and
        // the placing of the file.
        QCOMPARE(readAll(fx.corePath()), coreBinary);
        QVERIFY(QFileInfo(fx.corePath()).isExecutable());
        const nlohmann::json manifest = nlohmann::json::parse(readAll(fx.root() + QStringLiteral("/installed.json")).toStdString());
        QCOMPARE(QString::fromStdString(manifest.value("core", "")), tag);
        // The manifest keeps the hash of the unpacked binary, not the digest of the archive that
        // was published with the release.
        QCOMPARE(QByteArray::fromStdString(manifest.value("core_sha256", "")),
                 QCryptographicHash::hash(coreBinary, QCryptographicHash::Sha256).toHex());
        // The binary lies directly in the folder: neither the archive nor its versioned folder may
        // be left beside it.
        QCOMPARE(QDir(fx.root() + QStringLiteral("/core")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("sing-box")});

        // Back on the Connect screen, the orb connects through NL-3.
        tap(app.shell()->rail()->item(0));
        // It must be the same object as before. The pointers home and orb are used to the end of
        // the test, so a screen rebuilt on the way back would break them.
        QVERIFY(shown<ConnectScreen>(app) == home);
        tap(orb, orb->hitRect().center());
        QTRY_COMPARE_WITH_TIMEOUT(connect.current().status, VpnStatus::connected, 30000);
        QVERIFY2(!home->errorBarShown(), qPrintable(home->errorText()));
        QCOMPARE(home->title(), QString::fromUtf8("Защищено"));
        QCOMPARE(home->chipText(), QStringLiteral("ON"));
        QVERIFY(home->connectedBarShown());
        QCOMPARE(home->exitPillText(), QString::fromUtf8("Выход: ") + kRemote);
        // The system proxy must point at the core's mixed port and be switched on as well; the
        // address alone would not send programs there.
        QCOMPARE(registry.values.value(QStringLiteral("ProxyServer")).data, QStringLiteral("127.0.0.1:23080"));
        QCOMPARE(registry.values.value(QStringLiteral("ProxyEnable")).data, QStringLiteral("0x1"));

        // 5 MB/s down (40 Mbps) and 1 MiB/s up (8.4 Mbps) through the system proxy, side by side.
        QFile upload(m_setup.dir.path() + QStringLiteral("/upload.bin"));
        QVERIFY(upload.open(QIODevice::WriteOnly));
        // 8 MiB at 1 MiB/s keeps the upload going for longer than the download's 4 seconds (20 MB
        // at 5 MB/s), so the two overlap.
        upload.write(QByteArray(8 * 1024 * 1024, 'u'));
        upload.close();
        const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(kMixedPort);
        NetLab::Proc *down = m_lab->start(QString(), QStringLiteral("curl"),
                                          {QStringLiteral("-sS"), QStringLiteral("-x"), proxy, QStringLiteral("-o"),
                                           QStringLiteral("/dev/null"), QStringLiteral("-w"), QStringLiteral("%{size_download}"),
                                           kWeb + QStringLiteral("/bytes/20000000?rate=5000000")});
        // The empty Expect header stops curl from asking for leave before it sends the body, so
        // the upload does not begin with a wait for that answer.
        NetLab::Proc *up = m_lab->start(QString(), QStringLiteral("curl"),
                                        {QStringLiteral("-sS"), QStringLiteral("-x"), proxy, QStringLiteral("-o"),
                                         QStringLiteral("/dev/null"), QStringLiteral("-H"), QStringLiteral("Expect:"),
                                         QStringLiteral("-T"), upload.fileName(), QStringLiteral("--limit-rate"),
                                         QStringLiteral("1M"), QStringLiteral("-w"), QStringLiteral("%{size_upload}"),
                                         kWeb + QStringLiteral("/bytes/5000?rate=1000")});
        double downPeak = 0, upPeak = 0;
        bool downSeen = false, upSeen = false, grabbed = false;
        // A transfer that hangs ends the loop after 20 seconds, and the checks of the process
        // state below then report it.
        QDeadlineTimer transfer(20000);
        while ((down->process.state() != QProcess::NotRunning || up->process.state() != QProcess::NotRunning) &&
               !transfer.hasExpired()) {
            // The wait runs the event loop, without which neither the tiles nor the state of the
            // two processes would move on.
            QTest::qWait(50);
            // What the tiles read once their number has run to the new value.
            if (home->downTile()->animating() || home->upTile()->animating())
                continue;
            const double d = StatTile::parseValue(home->downTile()->shownText());
            const double u = StatTile::parseValue(home->upTile()->shownText());
            downPeak = qMax(downPeak, d);
            upPeak = qMax(upPeak, u);
            // Once seen stays seen: a single settled reading near 40 is enough, since the first
            // and last seconds of a transfer show less. The upload's band lies around 8.4 in the
            // same way.
            downSeen = downSeen || (d >= 30 && d <= 50);
            upSeen = upSeen || (u >= 5 && u <= 12);
            // The two rates need not have been in range at the same moment. A picture that fails
            // to save leaves the flag false, and the next settled reading tries again.
            if (downSeen && upSeen && !grabbed)
                grabbed = app.grab().save(QStringLiteral("/tmp/qovi-window-connected.png"));
        }
        QCOMPARE(down->process.state(), QProcess::NotRunning);
        QCOMPARE(up->process.state(), QProcess::NotRunning);
        QCOMPARE(down->process.exitCode(), 0);
        QCOMPARE(down->out.trimmed(), QByteArray("20000000"));
        QCOMPARE(up->process.exitCode(), 0);
        // At least half of the 8 MiB file must have gone up; the answer is allowed to end the
        // upload before the rest is sent.
        QVERIFY2(up->out.trimmed().toLongLong() >= 4 * 1024 * 1024, up->out.constData());
        // The band shows that the right rate appeared and the peak that no wrong one did: readings
        // of 40, 80 and 40 would meet the first condition and fail the second.
        QVERIFY2(downSeen && downPeak <= 60, qPrintable(QStringLiteral("down peak %1").arg(downPeak)));
        QVERIFY2(upSeen && upPeak <= 15, qPrintable(QStringLiteral("up peak %1").arg(upPeak)));
        QVERIFY(grabbed);
        QCOMPARE(home->downTile()->caption(), QString::fromUtf8("ЗАГРУЗКА"));

        // PL-1 on the Servers screen: the client reconnects through the second exit.
        QTest::qWait(300); // the web's log of the first connect read in whole
        // A mark in the log, so that the checks after the change look at later callers alone.
        const qsizetype seen = m_servers->webCallers(QStringLiteral("/ip")).size();
        tap(app.shell()->rail()->item(1));
        ServersScreen *list = shown<ServersScreen>(app);
        QVERIFY(list);
        int plRow = -1;
        QAccessibleInterface *cards = QAccessible::queryAccessibleInterface(list->list());
        // Two cards for two servers: the group "auto" in the document must not appear as a card of
        // its own.
        QVERIFY(cards && cards->childCount() == 2);
        // The row is found by its spoken name, so the test does not depend on the order of the
        // list; -1 remains when no card matches.
        for (int row = 0; row < cards->childCount(); ++row)
            if (cards->child(row)->text(QAccessible::Name).startsWith(kPl))
                plRow = row;
        QVERIFY(plRow >= 0);
        // A scrolling view takes its mouse events on the viewport, so the click is sent there and
        // not to the list itself.
        tap(list->list()->viewport(), list->cardRect(plRow).center());
        // The id is the tag's code in lower case: pl-PL1-trojan gives pl1.
        QCOMPARE(serversProvider(scope).value().selectedId, QStringLiteral("pl1"));
        // Checked straight after the click, so that the later wait for connected can be met by the
        // new connection and not by the old one.
        QCOMPARE(connect.current().status, VpnStatus::connecting);
        QCOMPARE(cards->child(plRow)->text(QAccessible::Description), QString::fromUtf8("выбран"));
        tap(app.shell()->rail()->item(0));
        QVERIFY(shown<ConnectScreen>(app) == home);
        QTRY_COMPARE_WITH_TIMEOUT(connect.current().status, VpnStatus::connected, 30000);
        QCOMPARE(home->title(), QString::fromUtf8("Защищено"));
        QCOMPARE(home->exitPillText(), QString::fromUtf8("Выход: ") + kRemoteAlt);
        QVERIFY(accessibleName(home->serverPill()).startsWith(QString::fromUtf8("Сервер, ") + kPl));
        QCOMPARE(curlGet(*m_lab, kWeb + QStringLiteral("/ip"), true).body.trimmed(), kRemoteAlt.toUtf8());
        // The new address is waited for first, which shows that the log has caught up; the old
        // one's absence would otherwise prove little.
        QTRY_VERIFY(m_servers->webCallers(QStringLiteral("/ip")).mid(seen).contains(kRemoteAlt));
        QVERIFY(!m_servers->webCallers(QStringLiteral("/ip")).mid(seen).contains(kRemote));

        // Space on the orb disconnects: no core left, the ports and the system proxy free again.
        orb->setFocus(Qt::TabFocusReason);
        // The same orb is now worked by keyboard, so both ways of pressing it are covered in one
        // run.
        QTest::keyClick(orb, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(connect.current().status, VpnStatus::disconnected, 10000);
        QCOMPARE(home->title(), QString::fromUtf8("Не защищено"));
        QCOMPARE(home->chipText(), QStringLiteral("OFF"));
        QVERIFY(!home->connectedBarShown());
        // A disconnect the user asked for must not be shown as an error, although the core ends
        // here too.
        QVERIFY(!home->errorBarShown());
        // The process may take a moment to end after the status has changed. The ports are tried
        // after that, since a running core could still hold them.
        QTRY_COMPARE_WITH_TIMEOUT(LabClient::coresRunning(fx.corePath()), 0, 5000);
        QVERIFY(!portAccepts(kMixedPort));
        QVERIFY(!portAccepts(kControlPort));
        QCOMPARE(registry.values.value(QStringLiteral("ProxyEnable")).data, QStringLiteral("0x0"));
        qunsetenv("SSL_CERT_FILE");
    }
};

// The form with a GUI application object, which the widgets, the window and the accessibility
// calls need.
QTEST_MAIN(TestRealWindow)
#include "test_real_window.moc"
