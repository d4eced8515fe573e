#include "app/frame_backend.h"
#include "app/qovi_app.h"
#include "app/qovi_shell.h"
#include "app/tray_menu.h"
#include "app/window_edges.h"
#include "core/boot_values.h"
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/node.h"
#include "data/updater/desktop_updater.h"
#include "features/connect/connect_controller.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "features/settings/settings_controller.h"
#include "support/await_within.h"
#include "support/broken_folder.h"
#include "ui/frame_standin.h"
#include "widgets/hover_tap.h"
#include "widgets/overlay_dialog.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QMouseEvent>
#include <QWindow>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Lets the fault enum travel through a QTest data column, which stores its values as QVariant.
Q_DECLARE_METATYPE(BrokenFolder::Kind)

namespace {
// Another provider's configuration pasted as text: kept in the data folder, the store pointing at it.
const char kConfig[] = "vless://11111111-2222-3333-4444-555555555555@127.0.0.1:9?type=tcp&security=tls#NL\n"
                       "trojan://secret@127.0.0.1:9?sni=example.org#DE";
} // namespace

class TestAppFrame : public QObject {
    Q_OBJECT

    std::unique_ptr<QoviScope> m_scope;
    // Not owned: it points into m_scope and is valid only as long as that scope lives. It stays
    // null in tests that build a scope of their own.
    StandInBackend *m_backend = nullptr;

    // Prepares a scope with an in-memory preference store and the recording backend. A test calls
    // it before constructing QoviApp, because the settings, the first state and the pending launch
    // link are read from the scope.
    void makeScope(QoviSettings settings, FrameState state = sampleFrameState(),
                   std::optional<QString> launchLink = std::nullopt)
    {
        m_scope = std::make_unique<QoviScope>();
        m_scope->place<PreferenceStore>(PreferenceStore::inMemory());
        m_backend = &m_scope->place<FrameBackend, StandInBackend>(std::make_unique<StandInBackend>());
        m_backend->current = std::move(state);
        BootValues &boot = m_scope->read<BootValues>();
        boot.bootSettings = settings;
        boot.pendingLaunchLink = std::move(launchLink);
        keepServersLocal(*m_scope);
    }

    // Searches depth first, a row before its children, so "srv:nl-3" is found inside the "srv"
    // row. The result points into the given vector and must not outlive it; an unknown key gives
    // null.
    static const TrayItem *find(const QVector<TrayItem> &items, const QString &key)
    {
        for (const TrayItem &item : items) {
            if (item.key == key)
                return &item;
            if (const TrayItem *inner = find(item.children, key))
                return inner;
        }
        return nullptr;
    }

    // Polls until the dialog both exists and is visible, since it is created some time after the
    // window is shown. On a timeout it returns null, which lets the caller fail with its own
    // QVERIFY.
    static OverlayDialog *waitForDialog(QWidget &app)
    {
        OverlayDialog *dialog = nullptr;
        const bool found = QTest::qWaitFor([&] {
            return (dialog = app.findChild<OverlayDialog *>(QStringLiteral("launchLinkDialog"))) && dialog->isVisible();
        });
        return found ? dialog : nullptr;
    }

private slots:
    // QTest runs this after every test function and every data row. The raw pointer is cleared
    // first because resetting the scope frees the backend it points to.
    void cleanup()
    {
        m_backend = nullptr;
        m_scope.reset();
    }

    // Checks the row order, the labels and the check marks that follow from one state, then what
    // changes when the transport and the routing flag change.
    void trayMenuFollowsTheStates()
    {
        FrameState s = sampleFrameState();
        QVector<TrayItem> items = buildTrayItems(s, true);
        QStringList keys;
        for (const TrayItem &item : items)
            keys << item.key;
        // The two rows without a key take up positions too. Later checks rely on these indices: 0
        // is the selection, 2 the toggle, 3 the servers, 4 the transports and 6 the routing.
        QCOMPARE(keys, (QStringList{QStringLiteral("sel"), QString(), QStringLiteral("toggle"), QStringLiteral("srv"),
                                    QStringLiteral("proto"), QStringLiteral("import"), QStringLiteral("routing"),
                                    QString(), QStringLiteral("show"), QStringLiteral("quit")}));
        QCOMPARE(items[0].label, QString::fromUtf8("Выбрано: Нидерланды · NL-3"));
        QVERIFY(!items[0].enabled);
        QVERIFY(find(items, QStringLiteral("srv:nl-3"))->checked);
        QVERIFY(!find(items, QStringLiteral("srv:de-1"))->checked);
        // A pointer into items, so it must not be used once items is assigned again further down.
        const TrayItem *protos = find(items, QStringLiteral("proto"));
        // The automatic choice comes first and is followed by the selected server's two
        // transports. The keys keep the raw id (hy2) while the label shows the readable name.
        QCOMPARE(protos->children.size(), 3);
        QCOMPARE(protos->children[0].key, QString::fromUtf8("proto:Авто"));
        QVERIFY(protos->children[0].checked);
        QCOMPARE(protos->children[2].key, QStringLiteral("proto:hy2"));
        QCOMPARE(protos->children[2].label, QString::fromUtf8("Турбо"));
        QVERIFY(find(items, QStringLiteral("routing"))->checked);

        // With an explicit transport the label gains a third part; with the automatic choice it
        // ended after the server name. The check mark moves along, so only one of the two rows
        // compared here is checked.
        s.selectedProto = QStringLiteral("hy2");
        items = buildTrayItems(s, false);
        QCOMPARE(items[0].label, QString::fromUtf8("Выбрано: Нидерланды · NL-3 · Турбо"));
        QVERIFY(find(items, QStringLiteral("proto:hy2"))->checked);
        QVERIFY(!find(items, QString::fromUtf8("proto:Авто"))->checked);
        QVERIFY(!find(items, QStringLiteral("routing"))->checked);

        // The same items land in a real menu, keys carried by the actions.
        QMenu menu;
        fillTrayMenu(menu, items);
        // Rows map one to one onto actions, keyless ones included, so an index into items is also
        // an index into the menu's actions.
        QCOMPARE(menu.actions().size(), items.size());
        QCOMPARE(menu.actions()[3]->menu()->actions().size(), 2);
        // The key stored in the action's data is the string that onTrayMenuItemClick takes.
        QCOMPARE(menu.actions()[6]->data().toString(), QStringLiteral("routing"));
        QVERIFY(menu.actions()[6]->isCheckable() && !menu.actions()[6]->isChecked());
    }

    // The disabled "Выбрано: …" row is drawn in the muted text colour, not a system grey.
    void traySelectionRowMuted()
    {
        QMenu menu;
        styleTrayMenu(menu);
        fillTrayMenu(menu, buildTrayItems(sampleFrameState(), true));
        // The menu is never opened, so it has to be given its size before it is grabbed and its
        // rows are measured.
        menu.adjustSize();
        const QImage shot = menu.grab().toImage();
        // Counts the pixels that match a colour exactly. Alpha is forced to opaque before the
        // comparison, and blended pixels at the edges of letters do not count, so a result above
        // zero means text really was drawn in that colour.
        const auto count = [&shot](const QRect &rect, QRgb colour) {
            int n = 0;
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    n += (shot.pixel(x, y) | 0xFF000000u) == colour;
            return n;
        };
        // Clipping to the image keeps the pixel loops inside its bounds.
        const QRect selection = menu.actionGeometry(menu.actions()[0]).intersected(shot.rect());
        QVERIFY(!menu.actions()[0]->isEnabled());
        QVERIFY(count(selection, QoviColors::textMuted) > 0);
        // An enabled row is not muted.
        QCOMPARE(count(menu.actionGeometry(menu.actions()[2]).intersected(shot.rect()), QoviColors::textMuted), 0);
    }

    // With a tray, the first hide into it says so once, at this start and later ones; without
    // a tray nothing hides and nothing is said.
    void trayMessageOnFirstHide()
    {
        QoviSettings settings;
        settings.closeToTray = true;
        makeScope(settings);
        {
            QoviApp app(*m_scope);
            // An empty end action, so that a finished quit does not run the real one inside the
            // test process.
            app.setEndAction([] {});
            app.setTrayAvailable([] { return true; });
            QSignalSpy told(&app, &QoviApp::trayMessageShown);
            // Two hides in one run must give a single message; a second one in the later round
            // would raise the count to 2.
            for (int round = 0; round < 2; ++round) {
                app.show();
                QVERIFY(QTest::qWaitForWindowExposed(&app));
                app.close();
                QTRY_VERIFY(!app.isVisible());
            }
            QCOMPARE(told.size(), 1);
            QCOMPARE(told[0][0].toString(), QString::fromUtf8("QOVI продолжает работать в трее."));
        }
        // A second QoviApp on the same scope plays the next start: the preferences are shared, the
        // window object is new.
        QoviApp again(*m_scope);
        again.setEndAction([] {});
        QSignalSpy told(&again, &QoviApp::trayMessageShown);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        again.close();
        QTRY_VERIFY(!again.isVisible());
        // Rules out that the window vanished because of a quit. Without this check, the silence
        // tested next would prove nothing about hiding.
        QVERIFY(!again.quitting());
        QCOMPARE(told.size(), 0);

        makeScope(settings);
        QoviApp noTray(*m_scope);
        noTray.setEndAction([] {});
        noTray.setTrayAvailable([] { return false; });
        QSignalSpy none(&noTray, &QoviApp::trayMessageShown);
        QSignalSpy finished(&noTray, &QoviApp::quitFinished);
        noTray.show();
        QVERIFY(QTest::qWaitForWindowExposed(&noTray));
        noTray.close();
        QTRY_COMPARE(finished.size(), 1);
        // The preference store is a fresh one here, so the silence comes from the missing tray and
        // not from a message remembered earlier.
        QCOMPARE(none.size(), 0);
    }

    // The tray's one menu follows new items in place (an open menu stays open) and is refilled
    // only when the items themselves change.
    void trayMenuUpdatesInPlace()
    {
        FrameState s = sampleFrameState();
        const QVector<TrayItem> first = buildTrayItems(s, true);
        QMenu menu;
        // An empty old list means that nothing has been shown yet, so the menu is filled from
        // scratch.
        updateTrayMenu(menu, {}, first);
        QCOMPARE(menu.actions().size(), first.size());
        // The action pointers are kept to compare identity: a menu that was cleared and filled
        // again would hold new actions, even with equal texts.
        const QList<QAction *> before = menu.actions();
        QMenu *servers = before[3]->menu();

        // Every tick of a connected state: nothing to do.
        updateTrayMenu(menu, first, first);
        QCOMPARE(menu.actions(), before);

        s.status = LinkStatus::connected;
        s.selectedProto = QStringLiteral("hy2");
        const QVector<TrayItem> connected = buildTrayItems(s, false);
        // The keys are the same on both sides; only texts and check marks differ. Status,
        // transport and routing have all changed, which touches rows 0, 2, 4 and 6 without
        // replacing an action or the server submenu.
        updateTrayMenu(menu, first, connected);
        QCOMPARE(menu.actions(), before);
        QCOMPARE(menu.actions()[3]->menu(), servers);
        QCOMPARE(before[0]->text(), QString::fromUtf8("Выбрано: Нидерланды · NL-3 · Турбо"));
        QCOMPARE(before[2]->text(), QString::fromUtf8("Отключиться"));
        const QList<QAction *> protos = before[4]->menu()->actions();
        QVERIFY(!protos[0]->isChecked() && protos[2]->isChecked());
        QVERIFY(!before[6]->isChecked());

        // Another server brings other transports: the same menu is refilled.
        s.selectedId = QStringLiteral("de-1");
        // Selection and transport change together, so the new server starts from the automatic
        // choice and does not inherit hy2 from the old one.
        s.selectedProto = FrameState::autoChoice();
        const QVector<TrayItem> other = buildTrayItems(s, false);
        // The transport submenu shrinks from three rows to two, so the old actions no longer fit.
        // The pointers saved in before and servers are not used after this call, since a refill
        // may delete what they point to.
        updateTrayMenu(menu, connected, other);
        QCOMPARE(menu.actions().size(), other.size());
        QCOMPARE(menu.actions()[4]->menu()->actions().size(), 2);
        QVERIFY(menu.actions()[3]->menu()->actions()[1]->isChecked());
    }

    void trayIconFallsBackToTheLogo()
    {
        // The second check shows that the missing path alone yields a null icon, so the icon in
        // the first check must come from the logo, the next path in the list.
        QVERIFY(!firstReadableIcon({QStringLiteral(":/icon/missing.ico"), QStringLiteral(":/icon/logo_mark.png")})
                     .isNull());
        QVERIFY(firstReadableIcon({QStringLiteral(":/icon/missing.ico")}).isNull());
    }

    // Positions are tested against a 200 by 100 window with a 6 pixel border. For y = 97 the
    // bottom band applies, as 97 is at least 100 - 6 = 94; (3, 5) is under 6 on both axes and
    // gives a corner. The last valid x is 199, so 200 is already outside and gives no edge,
    // however near it is.
    void windowEdges_data()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<Qt::Edges>("edges");
        QTest::newRow("inside") << QPoint(50, 50) << Qt::Edges{};
        QTest::newRow("left") << QPoint(0, 50) << Qt::Edges{Qt::LeftEdge};
        QTest::newRow("right") << QPoint(199, 50) << Qt::Edges{Qt::RightEdge};
        QTest::newRow("bottom") << QPoint(50, 97) << Qt::Edges{Qt::BottomEdge};
        QTest::newRow("top-left") << QPoint(3, 5) << (Qt::TopEdge | Qt::LeftEdge);
        QTest::newRow("bottom-right") << QPoint(196, 99) << (Qt::BottomEdge | Qt::RightEdge);
        QTest::newRow("outside") << QPoint(200, 50) << Qt::Edges{};
    }
    void windowEdges()
    {
        QFETCH(QPoint, pos);
        QFETCH(Qt::Edges, edges);
        QCOMPARE(windowEdgesAt(pos, QSize(200, 100), 6), edges);
    }

    // The frameless window shows the resize cursor over its border, except when maximised.
    void edgeCursorOverTheBorder()
    {
        makeScope(QoviSettings{});
        QoviApp app(*m_scope);
        app.setEndAction([] {});
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QWindow *handle = app.windowHandle();
        // Sends the move straight to the native window handle, where it is handled before
        // sendEvent returns, and reports the application's override cursor. No override counts as
        // the plain arrow.
        auto moveTo = [&](QPoint pos) {
            QMouseEvent move(QEvent::MouseMove, pos, handle->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(handle, &move);
            const QCursor *cursor = QGuiApplication::overrideCursor();
            return cursor ? cursor->shape() : Qt::ArrowCursor;
        };
        QCOMPARE(moveTo(QPoint(2, 2)), Qt::SizeFDiagCursor);
        // width() - 1 is the last column inside the window; width() itself would already be
        // outside.
        QCOMPARE(moveTo(QPoint(app.width() - 1, 300)), Qt::SizeHorCursor);
        QCOMPARE(moveTo(QPoint(300, 300)), Qt::ArrowCursor);
        app.showMaximized();
        QTRY_VERIFY(app.isMaximized());
        // The same point gave the diagonal cursor before. Now the arrow also shows that the
        // earlier override has been taken back.
        QCOMPARE(moveTo(QPoint(2, 2)), Qt::ArrowCursor);
    }

    // Back from the tray or the taskbar, a maximised window is still maximised.
    void restoreKeepsMaximised()
    {
        makeScope(QoviSettings{});
        QoviApp app(*m_scope);
        app.setEndAction([] {});
        app.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        app.hide();
        app.showWindow();
        QVERIFY(app.isVisible() && app.isMaximized());
        // Adds the minimised flag to the current state instead of replacing it, as the taskbar
        // does, so the maximised flag is still there to be restored.
        app.setWindowState(app.windowState() | Qt::WindowMinimized);
        app.showWindow();
        QVERIFY(!app.isMinimized());
        QVERIFY(app.isMaximized());
    }

    // Only the connected state offers "Отключиться". Both transitional states keep the connect
    // label, so the text changes once a connection is complete and not while it is being made.
    void toggleLabel_data()
    {
        QTest::addColumn<LinkStatus>("status");
        QTest::addColumn<QString>("label");
        QTest::newRow("disconnected") << LinkStatus::disconnected << QString::fromUtf8("Подключиться");
        QTest::newRow("connecting") << LinkStatus::connecting << QString::fromUtf8("Подключиться");
        QTest::newRow("connected") << LinkStatus::connected << QString::fromUtf8("Отключиться");
        QTest::newRow("disconnecting") << LinkStatus::disconnecting << QString::fromUtf8("Подключиться");
    }
    void toggleLabel()
    {
        QFETCH(LinkStatus, status);
        QFETCH(QString, label);
        FrameState s = sampleFrameState();
        s.status = status;
        QCOMPARE(find(buildTrayItems(s, true), QStringLiteral("toggle"))->label, label);
    }

    void trayMenuWithoutServersStillOffersQuit()
    {
        // A default state has no servers. The parent rows must still be present, only disabled, so
        // that the menu keeps its layout and quitting stays possible.
        FrameState s;
        const QVector<TrayItem> items = buildTrayItems(s, true);
        QCOMPARE(items[0].label, QString::fromUtf8("Выбрано: —"));
        QVERIFY(!find(items, QStringLiteral("srv"))->enabled);
        QVERIFY(!find(items, QStringLiteral("proto"))->enabled);
        QVERIFY(find(items, QStringLiteral("quit"))->enabled);
    }

    void trayRoutingReconnectsOnlyWhenConnected_data()
    {
        QTest::addColumn<LinkStatus>("status");
        QTest::addColumn<bool>("reconnects");
        QTest::newRow("connecting") << LinkStatus::connecting << false;
        QTest::newRow("connected") << LinkStatus::connected << true;
    }
    // The sample starts with routing on, so one click turns it off. The setting must change in
    // both rows, while a reconnect is requested only for a finished connection.
    void trayRoutingReconnectsOnlyWhenConnected()
    {
        QFETCH(LinkStatus, status);
        QFETCH(bool, reconnects);
        FrameState s = sampleFrameState();
        s.status = status;
        makeScope(QoviSettings{}, s);
        QoviApp app(*m_scope);
        app.setEndAction([] {});
        QVERIFY(find(app.trayItems(), QStringLiteral("routing"))->checked);
        app.onTrayMenuItemClick(QStringLiteral("routing"));
        QCOMPARE(settingsProvider(*m_scope).value().routing, false);
        // Read straight after the click without running the event loop, so the request has to be
        // made during the click itself.
        QCOMPARE(m_backend->calls.contains(QStringLiteral("reconnect")), reconnects);
        // The menu follows the setting.
        QVERIFY(!find(app.trayItems(), QStringLiteral("routing"))->checked);
    }

    void trayItemsReachTheirControllers()
    {
        makeScope(QoviSettings{});
        QoviApp app(*m_scope);
        app.setEndAction([] {});
        app.onTrayMenuItemClick(QStringLiteral("srv:de-1"));
        app.onTrayMenuItemClick(QStringLiteral("proto:hy2"));
        app.onTrayMenuItemClick(QStringLiteral("toggle"));
        app.onTrayMenuItemClick(QStringLiteral("sel"));
        app.onTrayMenuItemClick(QString());
        QCOMPARE(m_backend->calls, (QStringList{QStringLiteral("select:de-1"), QStringLiteral("proto:nl-3:hy2"),
                                                QStringLiteral("toggle")}));

        // A new state rebuilds the menu.
        FrameState s = m_backend->current;
        s.status = LinkStatus::connected;
        // Publishing a state is enough; the rows are expected to be up to date as soon as this
        // call returns.
        m_backend->set(s);
        QCOMPARE(find(app.trayItems(), QStringLiteral("toggle"))->label, QString::fromUtf8("Отключиться"));
    }

    // The window hides only when the setting is on and a tray exists. If either is missing,
    // closing must quit, or the client would go on running with no way to reach it.
    void closeDependsOnCloseToTray_data()
    {
        QTest::addColumn<bool>("closeToTray");
        QTest::addColumn<bool>("trayAvailable");
        QTest::newRow("to tray") << true << true;
        QTest::newRow("quit") << false << true;
        QTest::newRow("no tray to hide into") << true << false;
    }
    void closeDependsOnCloseToTray()
    {
        QFETCH(bool, closeToTray);
        QFETCH(bool, trayAvailable);
        QoviSettings settings;
        settings.closeToTray = closeToTray;
        makeScope(settings);
        QoviApp app(*m_scope);
        int ended = 0;
        // Counts how often the quit reaches its end. One is the only right answer, also when the
        // window was hidden before and the quit came from the tray.
        app.setEndAction([&ended] { ++ended; });
        app.setTrayAvailable([trayAvailable] { return trayAvailable; });
        QSignalSpy finished(&app, &QoviApp::quitFinished);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        app.close();
        QTRY_VERIFY(!app.isVisible());
        if (closeToTray && trayAvailable) {
            // A short pause gives a mistaken quit time to show up before its absence is checked.
            QTest::qWait(50);
            QCOMPARE(finished.size(), 0);
            QVERIFY(!m_backend->calls.contains(QStringLiteral("shutdown")));
            // The tray's "Выйти" still ends the client.
            app.onTrayMenuItemClick(QStringLiteral("quit"));
        }
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(ended, 1);
        // The anchored pattern drops start-up calls and keeps the order, so this proves that each
        // step ran once and that the proxy was cleared after the shutdown request.
        QCOMPARE(m_backend->calls.filter(QRegularExpression(QStringLiteral("^(shutdown|clearStaleProxy)$"))),
                 (QStringList{QStringLiteral("shutdown"), QStringLiteral("clearStaleProxy")}));
    }

    // A shutdown that never completes may delay the end only up to kShutdownBoundMs. The proxy
    // must be cleared even then, or the system would keep pointing at a client that is gone.
    void fullQuitEndsEvenWhenTheEngineNeverStops()
    {
        QoviSettings settings;
        settings.closeToTray = false;
        makeScope(settings);
        m_backend->shutdownHangs = true;
        QoviApp app(*m_scope);
        app.setEndAction([] {});
        QSignalSpy finished(&app, &QoviApp::quitFinished);
        app.show();
        app.fullQuit();
        // Still waiting for the engine well inside the bound, then ends without it.
        QTest::qWait(QoviApp::kShutdownBoundMs / 2);
        // Guards the lower side of the bound: a quit that does not wait for the engine at all
        // would already have finished here.
        QCOMPARE(finished.size(), 0);
        // The extra 3000 ms is slack for a slow machine, so the test fails on a missing end and
        // not on a late one.
        QVERIFY(finished.wait(QoviApp::kShutdownBoundMs + 3000));
        QCOMPARE(m_backend->calls.filter(QRegularExpression(QStringLiteral("^(shutdown|clearStaleProxy)$"))),
                 (QStringList{QStringLiteral("shutdown"), QStringLiteral("clearStaleProxy")}));
        QVERIFY(!app.isVisible());
    }

    // The session ends (log-off, shutdown): the same bounded shutdown and proxy clearing as the
    // full quit, done before the system ends the process, whether the engine stops or not.
    void sessionEndShutsTheConnectionDown_data()
    {
        QTest::addColumn<bool>("hangs");
        QTest::newRow("engine stops") << false;
        QTest::newRow("engine never stops") << true;
    }
    // Both rows expect the same log. The log is read without any retry, because work left for the
    // event loop could be lost when the system ends the process.
    void sessionEndShutsTheConnectionDown()
    {
        QFETCH(bool, hangs);
        makeScope(QoviSettings{});
        m_backend->shutdownHangs = hangs;
        QoviApp app(*m_scope);
        app.setEndAction([] {});
        app.show();
        app.endSession();
        // Everything happened before endSession returned.
        QCOMPARE(m_backend->calls.filter(QRegularExpression(QStringLiteral("^(shutdown|clearStaleProxy)$"))),
                 (QStringList{QStringLiteral("shutdown"), QStringLiteral("clearStaleProxy")}));
        // Once only, however often the system asks.
        app.endSession();
        QCOMPARE(m_backend->calls.count(QStringLiteral("shutdown")), 1);
    }

    // An error from the shutdown must not stop the sequence: the proxy is still cleared and the
    // quit still finishes. The window is not shown, so the whole log can be compared without
    // filtering.
    void fullQuitEndsWhenTheShutdownFails()
    {
        makeScope(QoviSettings{});
        m_backend->shutdownThrows = true;
        QoviApp app(*m_scope);
        app.setEndAction([] {});
        QSignalSpy finished(&app, &QoviApp::quitFinished);
        app.fullQuit();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(m_backend->calls, (QStringList{QStringLiteral("shutdown"), QStringLiteral("clearStaleProxy")}));
    }

    // The name shown to the user must match the address that will really be contacted. In a
    // dadirara link a url parameter outranks a token, and of repeated ones the last counts, so
    // a.example/1 followed by b.example/2 gives "b.example". A plain link on the service's own
    // host gets the service name; another host is shown without its port.
    void launchLinkSourceIsWhatIsFetched_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("source");
        const QString service = QString::fromUtf8("Сервис QOVI");
        QTest::newRow("token only") << QStringLiteral("dadirara://import?token=abc123") << service;
        QTest::newRow("url") << QStringLiteral("dadirara://import?url=https%3A%2F%2Fsub.example.net%2Fs%2Fa") << QStringLiteral("sub.example.net");
        QTest::newRow("url and token: the url") << QStringLiteral("dadirara://x?token=abc&url=https%3A%2F%2Fh.example%2Fs%2Fa")
                                                << QStringLiteral("h.example");
        QTest::newRow("repeated url: the one fetched")
            << QStringLiteral("dadirara://x?url=https%3A%2F%2Fa.example%2F1&url=https%3A%2F%2Fb.example%2F2") << QStringLiteral("b.example");
        QTest::newRow("service link") << QStringLiteral("https://svc.example/s/abc") << service;
        QTest::newRow("other host with port") << QStringLiteral("https://other.example:8443/s/abc") << QStringLiteral("other.example");
    }
    void launchLinkSourceIsWhatIsFetched()
    {
        QFETCH(QString, link);
        QFETCH(QString, source);
        QCOMPARE(QoviApp::launchLinkSource(link, QStringLiteral("https://svc.example")), source);
    }

    // Both the link question and auto-connect are pending at start. Accepting has to import before
    // it connects, so that the connection uses the new profile; declining in whatever way still
    // connects, but without an import entry.
    void launchLinkDialogThenAutoConnect_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("calls");
        const QString link = QStringLiteral("https://example.invalid/s/abc");
        const QStringList imported{QStringLiteral("import:") + link, QStringLiteral("connect")};
        QTest::newRow("import") << QStringLiteral("launchLinkAccept") << imported;
        QTest::newRow("cancel") << QStringLiteral("launchLinkReject") << QStringList{QStringLiteral("connect")};
        // "Импортировать" is the default button; Esc is "Отмена".
        QTest::newRow("enter") << QStringLiteral("Enter") << imported;
        QTest::newRow("space on the focused default") << QStringLiteral("Space") << imported;
        QTest::newRow("escape") << QStringLiteral("Escape") << QStringList{QStringLiteral("connect")};
        QTest::newRow("closed otherwise") << QString() << QStringList{QStringLiteral("connect")};
    }
    void launchLinkDialogThenAutoConnect()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, calls);
        QoviSettings settings;
        settings.autoConnect = true;
        makeScope(settings, sampleFrameState(), QStringLiteral("https://example.invalid/s/abc"));
        QoviApp app(*m_scope);
        app.setEndAction([] {});
        app.show();
        OverlayDialog *dialog = waitForDialog(app);
        QVERIFY(dialog);
        // The window's own overlay, not a window of its own.
        QVERIFY(!dialog->isWindow());
        // The overlay's geometry is in the window's coordinates, so being equal to rect() means it
        // covers the whole client area.
        QCOMPARE(dialog->geometry(), app.rect());
        QCOMPARE(dialog->accessibleName(), QString::fromUtf8("Импорт подписки"));
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("launchLinkMessage"))
                    ->text()
                    .startsWith(QString::fromUtf8("Открыть подписку")));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("launchLinkNote"))->text(),
                 QString::fromUtf8("Источник: example.invalid"));
        // Auto-connect waits for the answer.
        QTest::qWait(50);
        // Matches by substring, so a reconnect entry would be caught as well.
        QCOMPARE(m_backend->calls.filter(QStringLiteral("connect")).size(), 0);

        const QMap<QString, Qt::Key> keys{
            {QStringLiteral("Enter"), Qt::Key_Return},
            {QStringLiteral("Space"), Qt::Key_Space},
            {QStringLiteral("Escape"), Qt::Key_Escape},
        };
        // An empty name rejects the dialog directly, a name in the map is sent as a key, and
        // anything else is the object name of a button to click. Keys go to the focused widget and
        // not to the dialog, so those rows also prove that the focus is where a user's key press
        // would land.
        if (button.isEmpty())
            dialog->reject();
        else if (keys.contains(button))
            QTest::keyClick(QApplication::focusWidget(), keys.value(button));
        else
            QTest::mouseClick(dialog->findChild<HoverTap *>(button), Qt::LeftButton);
        // Anchored at the start of the entry, so the order of import and connect is compared
        // without other start-up calls.
        QTRY_COMPARE(m_backend->calls.filter(QRegularExpression(QStringLiteral("^(import|connect)"))), calls);
        // The link is used up by either answer, so it cannot raise the question a second time.
        QVERIFY(!m_scope->read<BootValues>().pendingLaunchLink.has_value());
    }

    // The setting alone is not enough: with auto-connect on but nobody signed in, the start must
    // not connect.
    void noAutoConnectWithoutProfile()
    {
        QoviSettings settings;
        settings.autoConnect = true;
        FrameState s = sampleFrameState();
        s.signedIn = false;
        makeScope(settings, s);
        QoviApp app(*m_scope);
        app.setEndAction([] {});
        app.show();
        // Waits for a call that start-up does make. Without it, the missing connect could simply
        // mean that start-up had not run yet.
        QTRY_VERIFY(m_backend->calls.contains(QStringLiteral("check:silent")));
        QTest::qWait(50);
        QVERIFY(!m_backend->calls.contains(QStringLiteral("connect")));
    }

    // The text is trimmed before use: "  tok123 \n" is imported as "tok123". Text made only of
    // white space counts as empty, so nothing is imported and the window stays hidden.
    void clipboardImport_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("shown");
        QTest::newRow("empty") << QString() << QStringList{} << false;
        QTest::newRow("white space") << QStringLiteral("  \n\t ") << QStringList{} << false;
        QTest::newRow("token") << QStringLiteral("  tok123 \n") << QStringList{QStringLiteral("import:tok123")} << true;
    }
    void clipboardImport()
    {
        QFETCH(QString, clipboard);
        QFETCH(QStringList, calls);
        QFETCH(bool, shown);
        makeScope(QoviSettings{});
        QoviApp app(*m_scope);
        app.setEndAction([] {});
        QGuiApplication::clipboard()->setText(clipboard);
        app.onTrayMenuItemClick(QStringLiteral("import"));
        QCOMPARE(m_backend->calls.filter(QStringLiteral("import:")), calls);
        QCOMPARE(app.isVisible(), shown);
    }

    // For tests that use the real controllers: preferences stay in memory and the four addresses
    // set here lead to the local machine, so no request to them leaves it. It places no
    // FrameBackend, which leaves the real one to be read from the scope.
    static void placeNowhere(QoviScope &scope)
    {
        scope.place<PreferenceStore>(PreferenceStore::inMemory());
        Endpoints nowhere = Endpoints::defaults();
        nowhere.serviceBase = nowhere.downloadSite = nowhere.ipEchoUrl = nowhere.githubApi =
            QStringLiteral("http://127.0.0.1:9");
        scope.place<Endpoints>(std::make_unique<Endpoints>(nowhere));
    }

    // Publishes real controller states and counts the change signals. Passing on every tick would
    // rebuild the shell and the tray each second, so the backend has to compare only the fields
    // they show.
    void frameIgnoresChangesItDoesNotShow()
    {
        // The connection's clock and traffic tick every second; ping results and download
        // progress arrive often. None of them is shown by the shell or the tray.
        QoviScope scope;
        placeNowhere(scope);
        FrameBackend &backend = scope.read<FrameBackend>();
        QSignalSpy spy(&backend, &FrameBackend::changed);
        StateHolder<ConnectState> &link = connectControllerProvider(scope);
        StateHolder<ServersState> &servers = serversProvider(scope);
        StateHolder<DesktopUpdaterState> &desktop = desktopUpdaterProvider(scope);

        link.publish(link.value().copyWith({.elapsed = std::chrono::seconds(5), .downMbps = 2.5, .upMbps = 0.5}));
        link.publish(link.value().copyWith({.exitIp = QStringLiteral("203.0.113.7"), .checking = true}));
        QList<QoviNode> pinged = servers.value().nodes;
        // Only the ping fields of one node change. The node list as a whole is now different, so
        // comparing entire nodes would wrongly report a change.
        pinged[0] = pinged[0].copyWith({.pingMs = 42, .pingLevel = QoviNode::levelFor(42)});
        servers.publish(servers.value().copyWith({.nodes = pinged, .pinging = true}));
        desktop.publish(desktop.value().copyWith({.downloading = true, .progress = 0.4}));
        // Four publishes so far, on all three holders, and not one signal.
        QCOMPARE(spy.count(), 0);

        // Each shown field is still followed.
        link.publish(link.value().copyWith({.status = VpnStatus::connected}));
        // From here on, each publish changes one shown field and must add exactly one signal, so
        // the count climbs by one at a time up to 4.
        QCOMPARE(spy.count(), 1);
        link.publish(link.value().copyWith({.error = QStringLiteral("x")}));
        QCOMPARE(spy.count(), 2);
        servers.publish(servers.value().copyWith({.selectedId = servers.value().nodes.last().id}));
        QCOMPARE(spy.count(), 3);
        QList<QoviNode> renamed = servers.value().nodes;
        // The id stays the same, so this proves that names are compared too and not just ids or
        // the length of the list.
        renamed[0].name = QStringLiteral("renamed");
        servers.publish(servers.value().copyWith({.nodes = renamed}));
        QCOMPARE(spy.count(), 4);
        QCOMPARE(backend.state().nodes[0].name, QStringLiteral("renamed"));
    }

    // A launch link that does not import is told as a failure, with the import's own message.
    void failedLaunchImportIsTold()
    {
        QoviScope scope;
        placeNowhere(scope);
        FrameBackend &backend = scope.read<FrameBackend>();
        // The spy is attached before the import starts, so a failure reported at once is not
        // missed.
        QSignalSpy failures(&backend, &FrameBackend::failure);
        // Another provider's link that nobody answers.
        backend.importToken(QStringLiteral("http://localhost:9/sub"));
        QTRY_COMPARE(failures.count(), 1);
        const std::optional<QString> error = profileProvider(scope).value().error;
        QVERIFY(error && !error->isEmpty());
        // The signal carries the same text the profile keeps, so the window and the profile page
        // cannot give different reasons.
        QCOMPARE(failures.at(0).at(0).toString(), *error);
    }

    void trayDrivesTheRealServerList()
    {
        QoviScope scope;
        placeNowhere(scope);
        QoviApp app(scope);
        app.setEndAction([] {});
        // A reference to the holder's current value, which the clicks below change. The nodes
        // needed later are therefore copied out of it first.
        const ServersState &initial = serversProvider(scope).value();
        QVERIFY(initial.nodes.size() >= 2);
        const QoviNode first = initial.selected();
        QCOMPARE(app.trayItems()[0].label, QString::fromUtf8("Выбрано: ") + first.name);

        const QoviNode second = initial.nodes[1];
        app.onTrayMenuItemClick(QStringLiteral("srv:") + second.id);
        // The click reaches the state through the real backend and controller, so the test retries
        // until the new selection appears.
        QTRY_COMPARE(serversProvider(scope).value().selectedId, second.id);
        QVERIFY(find(app.trayItems(), QStringLiteral("srv:") + second.id)->checked);

        const QString proto = second.protocols.value(0);
        app.onTrayMenuItemClick(QStringLiteral("proto:") + proto);
        // The transport is kept per server, so it is looked up by the id of the server that was
        // selected when the row was clicked.
        QTRY_COMPARE(serversProvider(scope).value().protoFor(second.id), proto);
        QCOMPARE(app.trayItems()[0].label,
                 QString::fromUtf8("Выбрано: ") + second.name + QString::fromUtf8(" · ") + protoLabel(proto));
        QCOMPARE(find(app.trayItems(), QStringLiteral("toggle"))->label, QString::fromUtf8("Подключиться"));
    }

    // Follows a pasted link through the tray, the backend and the profile to the shell, which must
    // leave its onboarding page as soon as the profile is signed in.
    void clipboardShareLinkSignsInThroughTheProfile()
    {
        // The real profile controller: a share link is converted locally, no request is made.
        QoviScope scope;
        placeNowhere(scope);
        QoviApp app(scope);
        app.setEndAction([] {});
        QVERIFY(app.shell()->showingOnboarding());
        const QString link =
            QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:9?type=tcp&security=tls#NL");
        QGuiApplication::clipboard()->setText(QStringLiteral("  ") + link + QStringLiteral("\n"));
        app.onTrayMenuItemClick(QStringLiteral("import"));
        QTRY_VERIFY(profileProvider(scope).value().signedIn);
        // The profile keeps the link without the surrounding spaces and line break that were on
        // the clipboard.
        QCOMPARE(profileProvider(scope).value().subUrl, link);
        QVERIFY(!app.shell()->showingOnboarding());
        QVERIFY(app.isVisible());
    }

    // A preference, profile file or pointer to it that cannot be written: the window says why in
    // the system's words, and the settings and the profile stay what the next start will read.
    void storageFailureIsToldAndChangesNothing_data()
    {
        // The action says what is attempted, inPreferences which of the two folders is broken, and
        // fault how. A pasted configuration writes to both places, so it is the only action tried
        // against each of them.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("inPreferences"); // else in the data folder
        QTest::addColumn<BrokenFolder::Kind>("fault");
        using K = BrokenFolder::Kind;
        QTest::newRow("routing from the tray, read-only preferences") << "routing" << true << K::readOnly;
        QTest::newRow("routing from the tray, full disk") << "routing" << true << K::full;
        QTest::newRow("sign out, read-only preferences") << "sign out" << true << K::readOnly;
        QTest::newRow("service link, read-only preferences") << "link" << true << K::readOnly;
        QTest::newRow("pasted configuration, read-only preferences") << "configuration" << true << K::readOnly;
        QTest::newRow("pasted configuration, read-only data folder") << "configuration" << false << K::readOnly;
        QTest::newRow("pasted configuration, full data folder") << "configuration" << false << K::full;
        QTest::newRow("pasted configuration, a file for the data folder") << "configuration" << false << K::fileInPlace;
    }
    void storageFailureIsToldAndChangesNothing()
    {
        QFETCH(QString, action);
        QFETCH(bool, inPreferences);
        QFETCH(BrokenFolder::Kind, fault);
        // Declared before everything that uses files inside it, so it is destroyed after them.
        QTemporaryDir dir;
        const QString prefsFolder = dir.filePath(QStringLiteral("config"));
        const QString prefs = prefsFolder + QStringLiteral("/QOVI.ini");
        const QString dataHome = dir.filePath(QStringLiteral("data"));
        const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
        // Set before the scope exists, so the data folder resolves inside the temporary directory
        // and the user's own profile is not touched.
        qputenv("XDG_DATA_HOME", dataHome.toUtf8());
        const QString stored = QStringLiteral("http://127.0.0.1:9/s/stored");
        // The existing profile has to be written while the folder still works; with a preferences
        // fault, this write would fail after the folder is broken.
        QVERIFY(PreferenceStore::atFile(prefs)->writeText(QStringLiteral("qovi_sub_url"), stored));
        QVERIFY(QDir().mkpath(dataHome));
        BrokenFolder broken(inPreferences ? prefsFolder : dataHome + QStringLiteral("/QOVI"), fault);
        // Confirms that the fault is really in place. Otherwise the action could succeed and the
        // failure below would point at the wrong cause.
        QVERIFY2(broken.ready(), qPrintable(broken.failure()));

        QoviScope scope;
        scope.place<PreferenceStore>(PreferenceStore::atFile(prefs));
        Endpoints nowhere = localEndpoints();
        nowhere.downloadSite = nowhere.githubApi = nowhere.serviceBase;
        scope.place<Endpoints>(std::make_unique<Endpoints>(nowhere));
        // Loads the stored values as a real start does, before QoviApp is built. The stored link
        // checked below shows that reading still works and that only writing is broken.
        restorePreferences(scope.read<PreferenceStore>(), scope.read<BootValues>());
        QoviApp app(scope);
        app.setEndAction([] {});
        const QoviSettings settingsBefore = settingsProvider(scope).value();
        QCOMPARE(profileProvider(scope).value().subUrl, stored);

        // Routing goes through the tray while sign-out and imports call the profile controller
        // directly, yet all of them must end in the same notice in the shell. The import is
        // awaited with a limit, so a hang fails the test instead of blocking it.
        if (action == QLatin1String("routing"))
            app.onTrayMenuItemClick(QStringLiteral("routing"));
        else if (action == QLatin1String("sign out"))
            scope.read<ProfileController>().signOut();
        else
            awaitWithin(scope.read<ProfileController>().importToken(
                action == QLatin1String("link") ? QStringLiteral("http://127.0.0.1:9/s/other") : QString::fromUtf8(kConfig)),
                60, "importToken");

        // The reason comes from the broken folder itself, so the expected text follows the fault
        // of the current row.
        const QString told = QString::fromUtf8("Не удалось сохранить настройки: ") + broken.reason();
        QTRY_VERIFY(SnackBar::current(app.shell()));
        QCOMPARE(SnackBar::current(app.shell())->text(), told);
        QCOMPARE(SnackBar::current(app.shell())->kind(), NoticeKind::failure);
        // A refused write must leave the value in memory as it was, or the window would show a
        // setting that the next start does not have.
        QCOMPARE(settingsProvider(scope).value(), settingsBefore);
        QVERIFY(profileProvider(scope).value().signedIn);
        QCOMPARE(profileProvider(scope).value().subUrl, stored);
        // Only an import leaves its error on the profile as well; for routing and sign-out the
        // notice alone is compared.
        if (action == QLatin1String("link") || action == QLatin1String("configuration")) {
            QCOMPARE(profileProvider(scope).value().error, std::optional<QString>(told));
            QCOMPARE(profileProvider(scope).value().errorKind, std::optional<ProfileFault>(ProfileFault::storageFailed));
        }
        // Read through a newly opened store, so the answer comes from the file and not from values
        // the running app still holds.
        QCOMPARE(PreferenceStore::atFile(prefs)->readText(QStringLiteral("qovi_sub_url")), std::optional<QString>(stored));
        // A pasted configuration written before the store refused its pointer is gone again.
        QVERIFY(!QFile::exists(dataHome + QStringLiteral("/QOVI/external-profile.txt")));
        qputenv("XDG_DATA_HOME", oldDataHome);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestAppFrame)
#include "test_app_frame.moc"
