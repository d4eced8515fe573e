#include "app/frame_backend.h"
#include "app/main_screens.h"
#include "app/qovi_app.h"
#include "app/qovi_shell.h"
#include "app/qovi_title_bar.h"
#include "app/update_banner.h"
#include "core/boot_values.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "features/onboarding/onboarding_screen.h"
#include "features/connect/connect_screen.h"
#include "features/profile/profile_controller.h"
#include "features/updates/updates_screen.h"
#include "ui/frame_standin.h"
#include "widgets/connect_orb.h"
#include "widgets/hover_tap.h"
#include "widgets/nav_bar.h"
#include "widgets/navigation.h"
#include "widgets/overlay_dialog.h"
#include "widgets/page_chrome.h"
#include "widgets/snack_bar.h"
#include "widgets/theme/qovi_theme.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot named without that ending, which then runs once per row. The helpers above the slots are
// ordinary methods and are not run by themselves.
class TestShell : public QObject {
    Q_OBJECT

    std::unique_ptr<QoviScope> m_scope;
    // Points into m_scope, which takes over the backend, so it is usable from makeScope until
    // cleanup resets the scope.
    StandInBackend *m_backend = nullptr;

    // Replaces the previous scope, so no widget built on the old one may still be alive when this
    // runs. The update passed here is in the state before any shell exists, which makes it an
    // offer already known at the start. An update that should count as news goes through
    // publishUpdate later.
    void makeScope(bool signedIn, std::optional<QString> update = std::nullopt)
    {
        m_scope = std::make_unique<QoviScope>();
        m_scope->place<PreferenceStore>(PreferenceStore::inMemory());
        m_backend = &m_scope->place<FrameBackend, StandInBackend>(std::make_unique<StandInBackend>());
        FrameState s = sampleFrameState();
        s.signedIn = signedIn;
        s.availableUpdate = std::move(update);
        // Assigned straight to the field instead of through set, because no shell has been built
        // on this scope yet that would have to react.
        m_backend->current = s;
        keepServersLocal(*m_scope);
    }

    // Copies the current state and changes only the offer, so the sign-in flag and the rest carry
    // over. nullopt withdraws the offer. The events processed at the end run queued reactions, yet
    // callers still wait for the banner with QTRY_ where it may take longer to show.
    void publishUpdate(std::optional<QString> version)
    {
        FrameState s = m_backend->current;
        s.availableUpdate = std::move(version);
        m_backend->set(s);
        QApplication::processEvents();
    }

    // The window shown and active, hiding into a tray on close; none if it never became active.
    std::unique_ptr<QoviApp> activeApp()
    {
        auto app = std::make_unique<QoviApp>(*m_scope);
        // The end action is an empty function, so the test process carries on even if the window
        // runs it.
        app->setEndAction([] {});
        app->setTrayAvailable([] { return true; });
        app->showCentred();
        // Failure is reported as null because QVERIFY expands to a plain return and cannot stand
        // in a function that returns a value. The caller has to check the pointer itself.
        if (!QTest::qWaitForWindowActive(app.get()))
            return nullptr;
        return app;
    }

    // The window sizes the screens are looked at in, as a column "size".
    static void windowSizes()
    {
        // The column has to be declared before the first row, and its name and type have to match
        // the QFETCH in the tests that share this table.
        QTest::addColumn<QSize>("size");
        QTest::newRow("minimum") << QSize(940, 640);
        QTest::newRow("middle") << QSize(1180, 760);
        QTest::newRow("wide") << QSize(1920, 1080);
    }

    // A shell of `size` shown on `screen` (-1: signed out, on the onboarding pages).
    std::unique_ptr<QoviShell> shellOn(int screen, QSize size)
    {
        // The sign of the index picks the sign-in state: 0 and above is a screen of the signed-in
        // shell, -1 the onboarding pages. This call makes the scope too, so the caller must not
        // call makeScope afterwards while it holds the shell.
        makeScope(screen >= 0);
        auto shell = std::make_unique<QoviShell>(*m_scope);
        shell->resize(size);
        shell->show();
        if (!QTest::qWaitForWindowExposed(shell.get()))
            return nullptr;
        // Signed out there is no stack of screens to switch, so the index is published only for a
        // real screen.
        if (screen >= 0)
            navIndexProvider(*m_scope).publish(screen);
        QApplication::processEvents();
        return shell;
    }

private slots:
    // Runs after each test row. The widgets are locals of the test and are already destroyed by
    // then, so nothing built on the scope outlives it. The backend pointer is cleared first
    // because it points into the scope.
    void cleanup()
    {
        m_backend = nullptr;
        m_scope.reset();
    }

    void railOrBottomBarByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("rail");
        // The two rows sit on either side of the limit: 700 is the smallest width that shows the
        // rail, 699 the largest that shows the bottom bar.
        QTest::newRow("700 rail") << 700 << true;
        QTest::newRow("699 bottom bar") << 699 << false;
    }
    void railOrBottomBarByWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, rail);
        makeScope(true);
        // Published before the shell is built, so the shell also has to pick up an index that was
        // already there and not only later changes.
        navIndexProvider(*m_scope).publish(2);
        QoviShell shell(*m_scope);
        // Starts on the other side of the limit, so the resize below forces a real switch. The 700
        // row grows from 600, where the bottom bar shows, and the 699 row shrinks from 900, where
        // the rail shows.
        shell.resize(rail ? 600 : 900, 700);
        shell.show();
        shell.resize(width, 700);
        QApplication::processEvents();
        QCOMPARE(shell.railShown(), rail);
        QCOMPARE(shell.bottomBar()->isVisibleTo(&shell), !rail);
        // The switch keeps the selected screen and its highlight.
        QCOMPARE(shell.screens()->currentIndex(), 2);
        QCOMPARE((rail ? shell.rail() : shell.bottomBar())->highlighted(), 2);
    }

    // A notice of the controllers, such as the servers an import left out, shows over the window.
    void backendNoticeShows()
    {
        makeScope(true);
        QoviShell shell(*m_scope);
        shell.resize(1000, 700);
        shell.show();
        // No notice may be up beforehand, otherwise the checks below could find an old one instead
        // of the one sent here.
        QVERIFY(!SnackBar::current(&shell));
        const QString text = ProfileController::skippedText(2);
        // The notice is looked up right after the signal with no turn of the event loop, so the
        // shell has to show it within the emit itself.
        emit m_backend->notice(text);
        QVERIFY(SnackBar::current(&shell));
        QCOMPARE(SnackBar::current(&shell)->text(), text);
    }

    void itemsSelectScreensAndProfileHasNoItem()
    {
        makeScope(true);
        QoviShell shell(*m_scope);
        shell.resize(1000, 700);
        shell.show();
        QCOMPARE(shell.screens()->count(), kMainScreenCount);
        // A click has to go the whole way round: the item publishes its index to the provider, and
        // the stack of screens follows the provider.
        QTest::mouseClick(shell.rail()->item(4), Qt::LeftButton);
        QCOMPARE(navIndexProvider(*m_scope).value(), 4);
        QCOMPARE(shell.screens()->currentIndex(), 4);

        // Index 5 is a screen without a navigation item. Both bars then report -1, the hidden one
        // included, so no stale highlight appears when the width switches from one bar to the
        // other.
        navIndexProvider(*m_scope).publish(5);
        QCOMPARE(shell.screens()->currentIndex(), 5);
        QCOMPARE(shell.rail()->highlighted(), -1);
        QCOMPARE(shell.bottomBar()->highlighted(), -1);

        // 600 is below the 700 limit, so the bottom bar takes over. Its click starts from the
        // screen without an item and has to bring a highlight back.
        shell.resize(600, 700);
        QApplication::processEvents();
        QTest::mouseClick(shell.bottomBar()->item(1), Qt::LeftButton);
        QCOMPARE(shell.screens()->currentIndex(), 1);
        QCOMPARE(shell.bottomBar()->highlighted(), 1);
    }

    // Every element that grows on hover draws whole: its painted bounds stay inside its parent.
    void hoverGrowthStaysInsideTheParent_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("screen");
        QTest::addColumn<QSize>("size");
        QTest::newRow("onboarding buttons") << false << -1 << QSize(940, 640);
        QTest::newRow("rail and server pill, wide") << true << 0 << QSize(1180, 760);
        QTest::newRow("rail and server pill, minimum") << true << 0 << QSize(940, 640);
        QTest::newRow("servers header buttons") << true << 1 << QSize(940, 640);
        QTest::newRow("settings") << true << 3 << QSize(1180, 760);
    }
    void hoverGrowthStaysInsideTheParent()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, screen);
        QFETCH(QSize, size);
        makeScope(signedIn);
        QoviShell shell(*m_scope);
        shell.resize(size);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        if (screen >= 0)
            navIndexProvider(*m_scope).publish(screen);
        QTest::qWait(900); // entrances finish
        int checked = 0;
        for (HoverTap *tap : shell.findChildren<HoverTap *>()) {
            // Leaves out elements that are hidden, do nothing when pressed, or have a hover scale
            // of 1.0 or less and therefore cannot grow past their bounds.
            if (!tap->isVisibleTo(&shell) || !tap->hasAction() || tap->hoverScale() <= 1.0)
                continue;
            // The enter event is built by hand and sent straight to the element, so the test does
            // not depend on where the real pointer is. The three points are the local, scene and
            // global positions.
            QEnterEvent event(QPointF(2, 2), QPointF(2, 2), tap->mapToGlobal(QPointF(2, 2)));
            QCoreApplication::sendEvent(tap, &event);
            // Growth takes time, so the bounds are measured only once the scale has reached its
            // hover value. Measured earlier, an overflow at full size could go unnoticed.
            QTRY_COMPARE(tap->currentScale(), tap->hoverScale());
            // Moved by the element's position into the parent's coordinates, where the parent's
            // rectangle starts at 0,0. An element at x 0 whose painted bounds begin at -2 would
            // reach outside and fail.
            const QRectF painted = tap->paintedRect().translated(tap->pos());
            const QRectF visible = tap->parentWidget()->rect();
            QVERIFY2(visible.contains(painted),
                     qPrintable(QStringLiteral("%1 %2 painted %3,%4 %5x%6 in %7x%8")
                                    .arg(QString::fromLatin1(tap->metaObject()->className()), tap->objectName())
                                    .arg(painted.x())
                                    .arg(painted.y())
                                    .arg(painted.width())
                                    .arg(painted.height())
                                    .arg(visible.width())
                                    .arg(visible.height())));
            // The element still draws its child at full size, only inside a small resting inset.
            QVERIFY(painted.width() > tap->width() * 0.9);
            // Ends the hover before the next element is tried, so that neighbours are not all left
            // enlarged.
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(tap, &leave);
            ++checked;
        }
        // Guards against an empty pass: if the filter above skipped every element, the loop would
        // check nothing and still succeed. At least two elements are expected signed in and one on
        // onboarding.
        QVERIFY(checked >= (signedIn ? 2 : 1));
    }

    void onboardingUntilSignedIn()
    {
        makeScope(false);
        QoviShell shell(*m_scope);
        shell.resize(1000, 700);
        shell.show();
        QVERIFY(shell.showingOnboarding());
        // screens() is null while the onboarding pages show, so code that handles both states has
        // to look at showingOnboarding or test the pointer first.
        QVERIFY(!shell.screens());
        // The silent update check runs after the first frame even without a profile.
        QTRY_COMPARE(m_backend->calls, QStringList{QStringLiteral("check:silent")});

        FrameState s = m_backend->current;
        s.signedIn = true;
        // The switch is checked with no wait, so the shell has to swap onboarding for the screens
        // while set is still running. The sign-out below holds it to the same rule in the other
        // direction.
        m_backend->set(s);
        QVERIFY(!shell.showingOnboarding());
        QVERIFY(shell.screens());
        QCOMPARE(shell.screens()->count(), kMainScreenCount);

        s.signedIn = false;
        m_backend->set(s);
        QVERIFY(shell.showingOnboarding());
    }

    // Focus never falls into nowhere: a dismissed banner hands it to the screen's first control,
    // a closed dialog back to the control that opened it, both with the ring; so does the
    // window shown again from the tray.
    void focusReturnsToAPredictableControl()
    {
        makeScope(true);
        const auto active = activeApp();
        QVERIFY(active);
        QoviApp &app = *active;
        QoviShell *shell = app.shell();
        publishUpdate(QStringLiteral("1.4.0"));
        QTRY_VERIFY(shell->banner()->isVisible());
        auto *dismiss = shell->banner()->findChild<HoverTap *>(QStringLiteral("bannerDismiss"));
        // Focus is given with the Tab reason and the button is pressed with Space, so the
        // dismissal comes from the keyboard, the case in which the next control has to show its
        // ring.
        dismiss->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(dismiss->hasFocus());
        QTest::keyClick(dismiss, Qt::Key_Space);
        QTRY_VERIFY(!shell->banner()->isVisible());
        QWidget *home = QApplication::focusWidget();
        QVERIFY(home);
        // The focus must land inside the visible screen, not on the rail or the title bar. On
        // failure the class name of the widget that got it is printed.
        QVERIFY2(shell->screens()->currentWidget()->isAncestorOf(home), home->metaObject()->className());
        auto *orb = qobject_cast<ConnectOrb *>(home);
        auto *tap = qobject_cast<HoverTap *>(home);
        // The first control may be the orb or a HoverTap. They are separate types, each with its
        // own ring query, so both casts are tried and one has to succeed with its ring on.
        QVERIFY((orb && orb->showsFocusRing()) || (tap && tap->showsFocusRing()));

        QWidget *opener = shell->rail()->item(2);
        // The dialog below is opened by a direct call and not by a click, so the control that
        // counts as its opener has to hold the focus beforehand.
        opener->setFocus(Qt::OtherFocusReason);
        // QPointer turns null when the object is deleted, so the later wait on it ends only when
        // the dialog is destroyed, not when it is merely hidden.
        QPointer<OverlayDialog> dialog = QoviApp::openLaunchLinkDialog(
            &app, QStringLiteral("dadirara://import?url=https://sub.example.net/s/abc"), QStringLiteral("https://svc.example"));
        QTRY_VERIFY(!opener->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog);
        QTRY_VERIFY(opener->hasFocus());
        QVERIFY(qobject_cast<HoverTap *>(opener)->showsFocusRing());

        app.hide();
        app.showWindow();
        // The offscreen desktop does not hand the activation back to the widgets by itself.
        QApplication::setActiveWindow(&app);
        QVERIFY(QTest::qWaitForWindowActive(&app));
        QTRY_VERIFY(opener->hasFocus());
        QVERIFY(qobject_cast<HoverTap *>(opener)->showsFocusRing());
    }

    void bannerOncePerOffer()
    {
        // An update already known at the first build is not announced.
        makeScope(true, QStringLiteral("1.3.0"));
        QoviShell shell(*m_scope);
        shell.resize(1000, 700);
        shell.show();
        QApplication::processEvents();
        QCOMPARE(shell.bannersShown(), 0);
        // Withdraws the first offer, so the one published next counts as new against an empty
        // state.
        publishUpdate(std::nullopt);

        publishUpdate(QStringLiteral("1.4.0"));
        QTRY_COMPARE(shell.bannersShown(), 1);
        QVERIFY(shell.banner()->isVisible());
        QCOMPARE(shell.banner()->text(), QString::fromUtf8("Доступна новая версия QOVI 1.4.0"));

        // A later check that still finds it shows no second banner.
        publishUpdate(QStringLiteral("1.4.0"));
        // A plain wait, because the check is that nothing happens. QTRY_COMPARE would pass at once
        // on the old count of 1 and miss a second banner that came a moment later.
        QTest::qWait(20);
        QCOMPARE(shell.bannersShown(), 1);

        // Gone and back again: a new offer.
        publishUpdate(std::nullopt);
        publishUpdate(QStringLiteral("1.4.0"));
        // The version is the same as before, yet the count goes from 1 to 2: an offer is new
        // because it was withdrawn in between, not because its text differs.
        QTRY_COMPARE(shell.bannersShown(), 2);

        QTest::mouseClick(shell.banner()->findChild<HoverTap *>(QStringLiteral("bannerUpdate")), Qt::LeftButton);
        QVERIFY(m_backend->calls.contains(QStringLiteral("startUpdate")));
        QVERIFY(!shell.banner()->isVisible());
    }

    void startsWithTheOrbFocused()
    {
        makeScope(true);
        QoviApp app(*m_scope);
        app.setEndAction([] {});
        app.setTrayAvailable([] { return true; });
        app.showCentred();
        QVERIFY(QTest::qWaitForWindowActive(&app));
        auto *orb = app.findChild<ConnectOrb *>();
        // The cast gives both sides the type QWidget *, which QCOMPARE needs in order to compare
        // them.
        QVERIFY(orb);
        // Space right after start connects: the window's own activation keeps the orb's focus.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(orb));
    }

    void everyTabStopIsNamed_data()
    {
        QTest::addColumn<int>("screen");
        // One row per screen, 0 to kMainScreenCount - 1, so a screen added to that count is walked
        // without a change here.
        for (int i = 0; i < kMainScreenCount; ++i)
            QTest::newRow(qPrintable(QString::number(i))) << i;
    }

    void everyTabStopIsNamed()
    {
        QFETCH(int, screen);
        makeScope(true);
        QoviApp app(*m_scope);
        app.setEndAction([] {});
        app.setTrayAvailable([] { return true; });
        app.showCentred();
        QVERIFY(QTest::qWaitForWindowActive(&app));
        navIndexProvider(*m_scope).publish(screen);
        QApplication::processEvents();
        // Walk the whole Tab chain once: each stop says what it is and what it is called.
        QWidget *start = QApplication::focusWidget();
        QVERIFY(start);
        QWidget *w = start;
        QStringList stops;
        // The limit ends the loop if the Tab chain never comes back to its start, for example when
        // it is caught in a smaller ring that leaves the start out.
        for (int guard = 0; guard < 200; ++guard) {
            // Focus may start on the page itself, which is not a Tab stop.
            if (!(w->focusPolicy() & Qt::TabFocus)) {
                // The start moves along with the focus here. Tab never returns to a widget that is
                // not a Tab stop, so a cycle measured from it would not close.
                QTest::keyClick(w, Qt::Key_Tab);
                start = w = QApplication::focusWidget();
                continue;
            }
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(w);
            QVERIFY(face);
            // Each stop is recorded as class/objectName, a space and the accessible name, as in
            // "HoverTap/navItem4 Настройки". The lookups below rely on this form.
            const QString what = QString::fromLatin1(w->metaObject()->className()) + u'/' + w->objectName();
            stops << what + u' ' + face->text(QAccessible::Name);
            QVERIFY2(!face->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(what));
            // Client is the role Qt gives a plain widget, so finding it means that no one has said
            // what the control is.
            QVERIFY2(face->role() != QAccessible::Client && face->role() != QAccessible::NoRole, qPrintable(what));
            QTest::keyClick(w, Qt::Key_Tab);
            w = QApplication::focusWidget();
            if (w == start)
                break;
        }
        // The window's own buttons and the navigation are in every cycle.
        QVERIFY2(stops.contains(QString::fromUtf8("WinButton/winClose Закрыть")), qPrintable(stops.join(u'|')));
        QVERIFY2(stops.contains(QString::fromUtf8("HoverTap/navItem4 Настройки")), qPrintable(stops.join(u'|')));
        // In visual order: from the navigation through the page, the window's buttons last.
        const qsizetype first = stops.indexOf(QString::fromUtf8("HoverTap/navItem0 Защита"));
        QVERIFY(first >= 0);
        // The walk may begin anywhere in the cycle, so the list is turned to start at the first
        // navigation item. With stops A, B, navItem0, C the index is 2 and the result is navItem0,
        // C, A, B.
        const QStringList cycle = stops.mid(first) + stops.mid(0, first);
        // The size is tested first because the two checks after it count back from the end. The
        // last three stops have to be the window's buttons, with close as the very last.
        QVERIFY2(cycle.size() > 3 && cycle.last().startsWith(QStringLiteral("WinButton/winClose")) &&
                     cycle[cycle.size() - 2].startsWith(QStringLiteral("WinButton/")) &&
                     cycle[cycle.size() - 3].startsWith(QStringLiteral("WinButton/")),
                 qPrintable(cycle.join(u'|')));
        // A section's own button comes before its cards.
        const auto before = [&cycle](const QString &a, const QString &b) {
            // Finds the first stop that contains each text. An index left at -1 makes the result
            // false, so a missing control fails the check just as a wrong order does.
            qsizetype ia = -1, ib = -1;
            for (qsizetype i = 0; i < cycle.size(); ++i) {
                if (ia < 0 && cycle[i].contains(a))
                    ia = i;
                if (ib < 0 && cycle[i].contains(b))
                    ib = i;
            }
            return ia >= 0 && ib >= 0 && ia < ib;
        };
        if (screen == 1)
            QVERIFY2(before(QStringLiteral("/autoSelect"), QStringLiteral("/nodeList")), qPrintable(cycle.join(u'|')));
    }

    void bannerTakesItsOwnRoom_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QSize>("size");
        QTest::newRow("screens, minimum size") << true << QSize(940, 600);
        QTest::newRow("screens, wide") << true << QSize(1600, 860);
        // 640 is below the 700 limit for the rail, so in this row the banner has to share the
        // height with the bottom bar.
        QTest::newRow("screens, bottom bar") << true << QSize(640, 600);
        QTest::newRow("onboarding") << false << QSize(940, 600);
    }

    void bannerTakesItsOwnRoom()
    {
        QFETCH(bool, signedIn);
        QFETCH(QSize, size);
        makeScope(signedIn);
        QoviShell shell(*m_scope);
        shell.resize(size);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        QCOMPARE(shell.showingOnboarding(), !signedIn);
        QWidget *content = signedIn ? static_cast<QWidget *>(shell.screens()) : shell.currentPage();
        // Taken before the banner appears. It serves both to show that the content shrank and to
        // show that the dismissal restores exactly the same height.
        const int contentHeight = content->height();

        publishUpdate(QStringLiteral("1.4.0"));
        QTRY_VERIFY(shell.banner()->isVisible());
        QApplication::processEvents();
        const auto inShell = [&shell](const QWidget *w) { return QRect(w->mapTo(&shell, QPoint(0, 0)), w->size()); };
        // Only the part inside the banner's contents margins counts as covered. The margins around
        // it may touch a neighbour without hiding anything.
        const QRect banner = inShell(shell.banner()).marginsRemoved(shell.banner()->contentsMargins());
        QVERIFY(shell.rect().contains(banner));
        // The content above it shrank to make room; nothing lies under the banner.
        QVERIFY(content->height() < contentHeight);
        QVERIFY2(!inShell(content).intersects(banner), "the banner covers the content");
        // Both onboarding buttons stay in view above it.
        if (!signedIn)
            QTRY_VERIFY2(inShell(content).contains(inShell(shell.findChild<OnboardingScreen *>()->demoButton())),
                         "the demo button is cut off");
        // The rail and the bottom bar are tested for null and for visibility, since the bar not
        // used at this width is hidden and its position says nothing.
        for (QWidget *bar : {static_cast<QWidget *>(shell.rail()), static_cast<QWidget *>(shell.bottomBar())})
            if (bar && bar->isVisible())
                QVERIFY2(!inShell(bar).intersects(banner), "the banner covers the navigation");

        // Dismissed, it gives the room back.
        QTest::mouseClick(shell.banner()->findChild<HoverTap *>(QStringLiteral("bannerDismiss")), Qt::LeftButton);
        QVERIFY(!shell.banner()->isVisible());
        QApplication::processEvents();
        QCOMPARE(content->height(), contentHeight);
    }

    // One notice per window: a new one replaces the shown one wherever it came from, stays above the
    // bottom bar and the update banner (even one that appears later), and its kind shows.
    void noticesReplaceEachOtherAndKeepClearOfTheBars_data()
    {
        QTest::addColumn<QSize>("size");
        // At 940 the rail is in use and only the banner can get in the way. At 640 the bottom bar
        // is there as well, and the notice has to keep above both.
        QTest::newRow("banner") << QSize(940, 600);
        QTest::newRow("bottom bar and banner") << QSize(640, 600);
    }
    void noticesReplaceEachOtherAndKeepClearOfTheBars()
    {
        QFETCH(QSize, size);
        makeScope(true);
        QoviShell shell(*m_scope);
        shell.resize(size);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        const auto inShell = [&shell](const QWidget *w) { return QRect(w->mapTo(&shell, QPoint(0, 0)), w->size()); };
        // True when the current notice touches neither visible bar and lies wholly inside the
        // shell. It uses the current notice without a null test, so one has to be showing; the
        // first use below checks the pointer before calling it.
        const auto clear = [&] {
            const QRect notice = inShell(SnackBar::current(&shell));
            for (QWidget *bar : {static_cast<QWidget *>(shell.banner()), static_cast<QWidget *>(shell.bottomBar())})
                if (bar->isVisible() && notice.intersects(inShell(bar)))
                    return false;
            return shell.rect().contains(notice);
        };
        // Pixels near the accent and near the danger colour.
        const auto tones = [](SnackBar *bar) {
            const QImage img = bar->grab().toImage();
            int accent = 0;
            int danger = 0;
            const auto near = [](QRgb a, QRgb b) {
                // Adds up the differences of the three colour channels and accepts a sum below 60.
                // Differences of 20, 20 and 19 give 59 and count as near, while 20, 20 and 20 give
                // 60 and do not.
                return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)) < 60;
            };
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    // A match adds 1 and a miss adds 0, as the bool converts to int.
                    accent += near(img.pixel(x, y), QoviColors::accent);
                    danger += near(img.pixel(x, y), QoviColors::danger);
                }
            // More than 20 matching pixels are needed, so a few blended edge pixels do not count
            // as the colour being present. The pair reads accent first, danger second.
            return std::pair(accent > 20, danger > 20);
        };

        emit m_backend->notice(ProfileController::skippedText(2));
        SnackBar *info = SnackBar::current(&shell);
        QVERIFY(info && clear());
        QCOMPARE(info->kind(), NoticeKind::info);
        QCOMPARE(tones(info), std::pair(false, false));

        emit m_backend->failure(QStringLiteral("failed"));
        SnackBar *failure = SnackBar::current(&shell);
        QCOMPARE(failure->kind(), NoticeKind::failure);
        // The replaced notice may live on until its deletion is carried out, so the count is
        // waited for. The search runs over the whole window, to find leftovers under any parent.
        QTRY_COMPARE(shell.window()->findChildren<SnackBar *>().size(), 1);
        QCOMPARE(tones(failure), std::pair(false, true));

        publishUpdate(QStringLiteral("1.4.0"));
        QTRY_VERIFY(shell.banner()->isVisible());
        QApplication::processEvents();
        // The failure notice was already up when the banner appeared, so this passes only if a
        // shown notice moves out of the way of a later bar.
        QVERIFY2(clear(), "the notice covers a bar");
        // From a screen deep inside, it replaces the shell's notice.
        SnackBar *success = SnackBar::show(shell.screens(), QStringLiteral("done"), 4000, NoticeKind::success);
        QCOMPARE(SnackBar::current(&shell), success);
        QVERIFY(clear());
        QCOMPARE(tones(success), std::pair(true, false));
    }

    void pageRowsKeepToACentredColumn_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<int>("width");
        const struct {
            const char *name;
            int index;
            const char *rows;
        } pages[] = {{"servers", 1, "nodeList"}, {"mtproto", 2, "mtList"}, {"settings", 4, "settingsRows"}};
        // Three pages at three widths give nine rows, named like "servers 940".
        for (const auto &page : pages)
            for (int width : {940, 1180, 1600})
                QTest::addRow("%s %d", page.name, width) << page.index << QString::fromLatin1(page.rows) << width;
    }

    void pageRowsKeepToACentredColumn()
    {
        QFETCH(int, screen);
        QFETCH(QString, rows);
        QFETCH(int, width);
        makeScope(true);
        QoviShell shell(*m_scope);
        shell.resize(width, 700);
        shell.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell));
        navIndexProvider(*m_scope).publish(screen);
        QApplication::processEvents();
        QWidget *page = shell.screens()->currentWidget();
        auto *list = page->findChild<QWidget *>(rows);
        QVERIFY(list);
        const QRect r(list->mapTo(page, QPoint(0, 0)), list->size());

        // As wide as the page allows up to the bound, and centred in the page.
        const QMargins margins = QoviMetrics::pageMargins;
        const int room = page->width() - margins.left() - margins.right();
        // On a narrow page the rows fill the room between the margins; on a wide one they stop at
        // columnWidth. The smaller of the two is the expected width.
        QCOMPARE(r.width(), qMin(room, QoviMetrics::columnWidth));
        // QRect::right() is left + width - 1, hence the extra 1. For rows 600 wide at 200 in a
        // page of 1000, right is 799 and the gap 1000 - 1 - 799 = 200, equal to the left one. A
        // difference of 1 is allowed because an odd remainder cannot be halved.
        QVERIFY2(qAbs(r.left() - (page->width() - 1 - r.right())) <= 1, "the rows are not centred");
        QVERIFY(r.left() >= margins.left());
        // The page's title keeps to the same column.
        auto *title = page->findChild<QLabel *>(QStringLiteral("pageTitle"));
        QVERIFY(title);
        QCOMPARE(title->mapTo(page, QPoint(0, 0)).x(), r.left());
    }

    // Every screen, the onboarding pages too, keeps to one centred column of the same width, so
    // that nothing jumps sideways from one screen to the next.
    void everyScreenKeepsToTheSameColumn_data()
    {
        QTest::addColumn<int>("screen"); // -1: onboarding
        QTest::addColumn<QSize>("size");
        const struct {
            const char *name;
            int index;
        } screens[] = {{"connect", 0},  {"servers", 1}, {"mtproto", 2},    {"updates", 3},
                       {"settings", 4}, {"profile", 5}, {"onboarding", -1}};
        // Seven screens at two sizes give fourteen rows.
        for (const auto &screen : screens)
            for (QSize size : {QSize(1920, 1080), QSize(1180, 760)})
                QTest::addRow("%s %dx%d", screen.name, size.width(), size.height()) << screen.index << size;
    }
    void everyScreenKeepsToTheSameColumn()
    {
        QFETCH(int, screen);
        QFETCH(QSize, size);
        const auto shell = shellOn(screen, size);
        QVERIFY(shell);
        // Signed out there is no stack of screens, so the visible onboarding page is taken
        // instead.
        QWidget *shown = screen >= 0 ? shell->screens()->currentWidget() : shell->currentPage();
        QWidget *page = columnPage(shown);
        QVERIFY2(page, "the screen keeps to no column");
        // A screen built on its first visit is laid out when the event loop comes round.
        QTRY_COMPARE(columnRect(page).width(), QoviMetrics::columnWidth);
        // The column is given in the coordinates of its page, which may sit deeper inside the
        // screen. It is moved into the screen's coordinates before the gaps on both sides are
        // compared.
        const QRect column = columnRect(page).translated(page->mapTo(shown, QPoint(0, 0)));
        QVERIFY2(qAbs(column.left() - (shown->width() - 1 - column.right())) <= 1,
                 qPrintable(QStringLiteral("column %1..%2 in %3").arg(column.left()).arg(column.right()).arg(shown->width())));
    }

    // Buttons under cards: their faces start and end where the cards above them do.
    void buttonsUnderCardsLineUpWithThem_data() { windowSizes(); }
    void buttonsUnderCardsLineUpWithThem()
    {
        QFETCH(QSize, size);
        const auto shell = shellOn(5, size);
        QVERIFY(shell);
        QWidget *screen = shell->screens()->currentWidget();
        // Measures the child drawn inside the HoverTap, because the tap itself is slightly larger
        // than the face one sees. A name that is not found gives an empty rectangle, which the
        // isValid check below turns into a failure.
        const auto face = [screen](const char *name) {
            auto *tap = screen->findChild<HoverTap *>(QLatin1String(name));
            return tap ? QRect(tap->child()->mapTo(screen, QPoint(0, 0)), tap->child()->size()) : QRect();
        };
        const QRect first = face("importOther");
        const QRect last = face("signOut");
        QVERIFY(first.isValid() && last.isValid());
        const QList<QoviCard *> cards = screen->findChildren<QoviCard *>();
        QVERIFY(!cards.isEmpty());
        for (QoviCard *card : cards) {
            const QRect r(card->mapTo(screen, QPoint(0, 0)), card->size());
            // Only cards that begin above the buttons matter; those level with them or below are
            // skipped.
            if (r.top() >= first.top())
                continue;
            // A card spanning the column: both ends meet the buttons' faces.
            if (r.width() > first.width() + last.width()) {
                QCOMPARE(first.left(), r.left());
                QCOMPARE(last.right(), r.right());
            }
        }
    }

    // The update banner takes its room from under the Connect column: the orb and the title stay
    // where they were. On Updates, the folder line at the foot still shows in full above it.
    void bannerMovesNoScreen_data() { windowSizes(); }
    void bannerMovesNoScreen()
    {
        QFETCH(QSize, size);
        const auto owned = shellOn(0, size);
        QVERIFY(owned);
        QoviShell &shell = *owned;
        auto *connect = shell.findChild<ConnectScreen *>();
        QVERIFY(connect);
        const auto inShell = [&shell](const QWidget *w) { return QRect(w->mapTo(&shell, QPoint(0, 0)), w->size()); };
        const QRect orb = inShell(connect->orb());
        QWidget *page = columnPage(connect);
        QVERIFY(page);
        // Keeps only the left edge and the width. The column's height may change when the banner
        // takes its room, and that is not a sideways move.
        const auto across = [page] {
            const QRect r = columnRect(page);
            return std::pair(r.left(), r.width());
        };
        const auto column = across();

        publishUpdate(QStringLiteral("1.4.0"));
        QTRY_VERIFY(shell.banner()->isVisible());
        QApplication::processEvents();
        QCOMPARE(inShell(connect->orb()), orb);
        QCOMPARE(across(), column);

        navIndexProvider(*m_scope).publish(3);
        QApplication::processEvents();
        auto *updates = shell.findChild<UpdatesScreen *>();
        QVERIFY(updates);
        auto *scroll = updates->findChild<QScrollArea *>();
        auto *folder = updates->findChild<QLabel *>(QStringLiteral("folderText"));
        QVERIFY(scroll && folder);
        // Scrolled to the end once the screen, built on this visit, has been laid out.
        const auto folderInView = [&] {
            // Scrolls to the end again on each try, because the maximum can still grow while the
            // new screen is being laid out, and a single early scroll would stop short of the
            // foot.
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            return inShell(scroll->viewport()).contains(inShell(folder));
        };
        QTRY_VERIFY2(folderInView(), "the folder line is cut off");
        const QRect banner = inShell(shell.banner()).marginsRemoved(shell.banner()->contentsMargins());
        QVERIFY2(!inShell(folder).intersects(banner), "the banner covers the folder line");

        // Dismissed, Connect is as it was.
        QTest::mouseClick(shell.banner()->findChild<HoverTap *>(QStringLiteral("bannerDismiss")), Qt::LeftButton);
        navIndexProvider(*m_scope).publish(0);
        QApplication::processEvents();
        QCOMPARE(inShell(connect->orb()), orb);
    }

    void titleBarButtons()
    {
        makeScope(true);
        BootValues &boot = m_scope->read<BootValues>();
        QoviSettings settings;
        settings.closeToTray = true;
        // Has to be set before the window is built, so that it starts with close-to-tray on. The
        // last checks of this test depend on it.
        boot.bootSettings = settings;
        QoviApp app(*m_scope);
        app.setEndAction([] {});
        app.setTrayAvailable([] { return true; });
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QoviTitleBar *bar = app.titleBar();
        QCOMPARE(bar->height(), QoviTitleBar::kHeight);
        QCOMPARE(bar->closeButton()->size(), QSize(46, 40));

        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(bar->closeButton(), &enter);
        // The hover fill builds up to 1.0 over time, so the colours are read only after it has
        // arrived.
        QTRY_COMPARE(bar->closeButton()->fill(), 1.0);
        QCOMPARE(bar->closeButton()->fillColor(), QColor::fromRgba(QoviColors::danger));
        QCOMPARE(bar->closeButton()->iconColor(), QColor(Qt::white));
        QCoreApplication::sendEvent(bar->maximizeButton(), &enter);
        QTRY_COMPARE(bar->maximizeButton()->fill(), 1.0);
        QCOMPARE(bar->maximizeButton()->fillColor(), QColor::fromRgba(QoviColors::surfaceRaised));
        QCOMPARE(bar->maximizeButton()->cursor().shape(), Qt::PointingHandCursor);

        QTest::mouseClick(bar->maximizeButton(), Qt::LeftButton);
        QTRY_VERIFY(app.isMaximized());
        QTest::mouseClick(bar->maximizeButton(), Qt::LeftButton);
        QTRY_VERIFY(!app.isMaximized());
        // The point lies on the bar itself, away from the buttons at its end, so the double click
        // reaches the title bar and toggles the maximized state.
        QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(300, 20));
        QTRY_VERIFY(app.isMaximized());
        QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(300, 20));
        QTRY_VERIFY(!app.isMaximized());

        // From the keyboard: Tab walks the three buttons, Space and Enter press them, and only
        // keyboard focus draws the accent ring.
        QVERIFY(!bar->maximizeButton()->hasFocus());
        bar->minimizeButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(bar->minimizeButton(), Qt::Key_Tab);
        QTRY_VERIFY(bar->maximizeButton()->hasFocus());
        const QImage ring = bar->maximizeButton()->grab().toImage();
        // Samples the middle of the top edge, 4 logical pixels down. The grabbed image is in
        // device pixels, so the 4 is scaled: at a ratio of 1.5 the row is 6. The width is taken
        // from the image and needs no scaling.
        QCOMPARE(ring.pixelColor(ring.width() / 2, qRound(4 * ring.devicePixelRatio())), QColor::fromRgba(QoviColors::accent));
        QTest::keyClick(bar->maximizeButton(), Qt::Key_Space);
        QTRY_VERIFY(app.isMaximized());
        QTest::keyClick(bar->maximizeButton(), Qt::Key_Return);
        QTRY_VERIFY(!app.isMaximized());
        QTest::keyClick(bar->maximizeButton(), Qt::Key_Tab);
        QTRY_VERIFY(bar->closeButton()->hasFocus());

        QTest::mouseClick(bar->minimizeButton(), Qt::LeftButton);
        QTRY_VERIFY(app.isMinimized());
        app.showWindow();
        QTRY_VERIFY(!app.isMinimized());

        // With close-to-tray on, the close button only hides the window.
        QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(!app.isVisible());
        QVERIFY(!app.quitting());
        // The backend's call list shows whether the application was really ending: hiding to the
        // tray must not have asked for a shutdown.
        QVERIFY(!m_backend->calls.contains(QStringLiteral("shutdown")));
    }
};

// Supplies main with a QApplication and runs the test object. The class carries Q_OBJECT in a
// source file, so the generated moc code has to be included after it.
QTEST_MAIN(TestShell)
#include "test_shell.moc"
