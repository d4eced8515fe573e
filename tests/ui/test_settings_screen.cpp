/*
 * Drives the settings page and its program picker with simulated clicks and keys, then compares
 * what the widgets show with the settings value and the stored text. The tests reach their shared
 * state through scope(), which builds it on first use, and cleanup() throws it away, so no setting
 * carries over from one test or data row to the next. A slot ending in _data feeds rows to the
 * test of the same name. Tests that call openAppPicker hand it a fixed list of programs, so the
 * result does not depend on what runs on the machine.
 */
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "features/settings/app_picker_dialog.h"
#include "features/settings/app_row.h"
#include "features/settings/settings_controller.h"
#include "features/settings/settings_screen.h"
#include "widgets/clamped_label.h"
#include "widgets/page_chrome.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tray_presence.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {
QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Empty files standing for programs, so the rows find them.
QStringList makeFiles(const QTemporaryDir &dir, const QStringList &names)
{
    QStringList paths;
    for (const QString &name : names) {
        // Opening for writing is what creates the file, and QFile closes it when f goes out of
        // scope. A name that cannot be created is left out, so the result may be shorter than
        // names and its indices then no longer match.
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::WriteOnly))
            paths << f.fileName();
    }
    return paths;
}
} // namespace

// Qt Test finds the tests through the meta-object, so a new test has to be a private slot without
// arguments. scope() and the members above the slots are plain helpers and are not run.
class TestSettingsScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QoviScope> m_scope;
    // Points at the store placed in m_scope and does not own it. It is null until scope() has run
    // and again after cleanup(), so a test has to call scope() before it reads the store.
    PreferenceStore *m_store = nullptr;
    // What the tray probe answers. The probe reads it through `this` each time it is called, so a
    // test can change the answer after the scope has been built.
    bool m_trayShown = true;

    // Builds the scope on the first call in a test and returns the same one on later calls, so the
    // screen, the controller and the checks of one test all work on the same settings.
    QoviScope &scope()
    {
        if (!m_scope) {
            m_scope = std::make_unique<QoviScope>();
            // The in-memory store goes in before anything is read from the scope, so the settings
            // code that asks for a store later gets this one, and the tests can compare its text
            // with encode().
            m_store = &m_scope->place<PreferenceStore>(PreferenceStore::inMemory());
            // The offscreen desktop has no tray; these tests stand in for one that has.
            m_scope->read<TrayPresence>().setProbe([this] { return m_trayShown; });
        }
        return *m_scope;
    }

private slots:
    // Qt Test runs this once, before the first test. The theme has to be on the application before
    // any widget is built, because the tests compare colours with QoviColors.
    void initTestCase() { QoviTheme::dark(*qApp); }
    // Qt Test calls this after each test and each data row, also when a check has failed. The
    // screens and windows are locals of the tests, so they are already gone when the scope they
    // refer to is destroyed here.
    void cleanup()
    {
        m_trayShown = true;
        // Cleared before the scope goes, so that the pointer does not outlive the store it points
        // at.
        m_store = nullptr;
        m_scope.reset();
    }

    void rowsShowTheSettings()
    {
        // Published before the screen is built, so this checks the first state the screen shows.
        // In row order the values are on, off, on, off, so a tile wired to its neighbour's setting
        // would show the wrong one.
        settingsProvider(scope()).publish(
            QoviSettings().copyWith({.killSwitch = false, .autoConnect = true, .tunMode = true, .closeToTray = false}));
        SettingsScreen screen(scope());
        const QList<SwitchTile *> &tiles = screen.tiles();
        // Checked before the rest, because the lines below index tiles 0 to 3.
        QCOMPARE(tiles.size(), 4);
        const QStringList titles{u("Автоподключение"), u("Kill Switch"), u("TUN-режим"), u("Сворачивать в\u00A0трей")};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(tiles[i]->titleLabel()->text(), titles[i]);
        QCOMPARE(tiles[3]->subtitleLabel()->text(), u("При закрытии окна QOVI прячется в\u00A0трей и\u00A0продолжает работать"));
        QCOMPARE(tiles[0]->value(), true);
        QCOMPARE(tiles[1]->value(), false);
        QCOMPARE(tiles[2]->value(), true);
        QCOMPARE(tiles[3]->value(), false);
        QCOMPARE(tiles[0]->toggle()->trackColor(), QColor::fromRgba(QoviColors::accent));
        QCOMPARE(tiles[0]->toggle()->thumbColor(), QColor::fromRgba(QoviColors::background));
        QCOMPARE(tiles[1]->toggle()->trackColor(), QColor::fromRgba(QoviColors::surfaceRaised));
        QCOMPARE(tiles[1]->toggle()->thumbColor(), QColor::fromRgba(QoviColors::textMuted));
    }

    // The number is the row's index in tiles() and also in the fields table of the test, so the
    // two orders have to stay the same.
    void tapChangesAndStoresEachSetting_data()
    {
        QTest::addColumn<int>("row");
        QTest::newRow("auto-connect") << 0;
        QTest::newRow("kill switch") << 1;
        QTest::newRow("tun") << 2;
        QTest::newRow("close to tray") << 3;
    }
    void tapChangesAndStoresEachSetting()
    {
        QFETCH(int, row);
        SettingsScreen screen(scope());
        screen.resize(700, 700);
        screen.show();
        // A copy, not a reference, so the click below cannot change it.
        const QoviSettings before = settingsProvider(scope()).value();
        QoviSwitch *sw = screen.tiles()[row]->toggle();
        const bool was = sw->value();
        QTest::mouseClick(sw, Qt::LeftButton, {}, sw->rect().center());
        const QoviSettings after = settingsProvider(scope()).value();
        // Each pair holds one setting before and after the click, in row order. For row 2, pair 2
        // must have flipped while pairs 0, 1 and 3 stay equal, so a switch that also writes
        // another setting fails.
        const bool fields[4][2] = {{before.autoConnect, after.autoConnect},
                                   {before.killSwitch, after.killSwitch},
                                   {before.tunMode, after.tunMode},
                                   {before.closeToTray, after.closeToTray}};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(fields[i][1], i == row ? !fields[i][0] : fields[i][0]);
        QCOMPARE(sw->value(), !was);
        // The stored text must equal the encoding of the whole settings value as soon as the click
        // is done. The test does not wait, so a delayed write would fail here.
        QCOMPARE(m_store->readText(QStringLiteral("qovi_settings")), std::optional<QString>(after.encode()));
    }

    void switchWorksByKeyAndReadsAsCheckBox_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("space") << int(Qt::Key_Space) << true;
        QTest::newRow("return") << int(Qt::Key_Return) << true;
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << true;
        // A letter stands for the keys that must leave the switch alone; the expected value is
        // then the one from before the key.
        QTest::newRow("other key") << int(Qt::Key_A) << false;
    }

    void switchWorksByKeyAndReadsAsCheckBox()
    {
        QFETCH(int, key);
        QFETCH(bool, toggles);
        SettingsScreen screen(scope());
        screen.resize(700, 700);
        screen.show();
        QoviSwitch *sw = screen.tiles()[1]->toggle();
        QVERIFY(sw->focusPolicy() & Qt::TabFocus);
        const bool was = sw->value();
        QTest::keyClick(sw, Qt::Key(key));
        QCOMPARE(sw->value(), toggles ? !was : was);
        // Holds for both outcomes: the setting follows the switch when the key toggles it and
        // stays as it was when it does not.
        QCOMPARE(settingsProvider(scope()).value().killSwitch, sw->value());

        // Queried after the key press, so the checked state a screen reader gets is compared with
        // the new value and not with the one the switch started with.
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(sw);
        QVERIFY(access);
        QCOMPARE(access->role(), QAccessible::CheckBox);
        QCOMPARE(bool(access->state().checkable), true);
        QCOMPARE(bool(access->state().checked), sw->value());
        QCOMPARE(access->text(QAccessible::Name), QString::fromUtf8("Kill Switch"));
    }

    void tabWalksTheSwitchesInRowOrder()
    {
        SettingsScreen screen(scope());
        screen.resize(700, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        const auto tiles = screen.tiles();
        tiles[0]->toggle()->setFocus(Qt::TabFocusReason);
        for (qsizetype i = 1; i < tiles.size(); ++i) {
            // Follows the focus chain as Tab would. The chain also holds labels and containers
            // that Tab passes over, so they are skipped until a visible widget with Tab focus is
            // found. Because the chain is a ring, a missing next switch leads on to some other
            // stop, at the latest back to the switch the walk began from, and the comparison
            // fails.
            QWidget *next = tiles[i - 1]->toggle()->nextInFocusChain();
            while (next && !((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(&screen)))
                next = next->nextInFocusChain();
            QCOMPARE(next, static_cast<QWidget *>(tiles[i]->toggle()));
        }
    }

    void changeMadeElsewhereShowsAtOnce()
    {
        SettingsScreen screen(scope());
        screen.show();
        // The test works from whatever the default is and sets the opposite, so it does not depend
        // on the default value.
        const bool tray = settingsProvider(scope()).value().closeToTray;
        QCOMPARE(screen.tiles()[3]->value(), tray);
        // The tray or another window changes the setting: the switch follows without any event loop turn.
        scope().read<SettingsController>().setCloseToTray(!tray);
        QCOMPARE(screen.tiles()[3]->value(), !tray);
        QCOMPARE(screen.tiles()[3]->toggle()->trackColor(),
                 QColor::fromRgba(!tray ? QoviColors::accent : QoviColors::surfaceRaised));
        // A change to another setting must not disturb this switch: it keeps the value set just
        // before.
        scope().read<SettingsController>().setRouting(false);
        QCOMPARE(screen.tiles()[3]->value(), !tray);
    }

    // One row per excluded program, the gone one marked; a tap or Space on the cross removes it
    // and stores the list; with none left the empty line shows and the focus lands on the button.
    void excludedAppsListedAndRemoved()
    {
        QTemporaryDir dir;
        // value(0) gives an empty string instead of reading past the end if the file could not be
        // made.
        const QString bank = makeFiles(dir, {u("Банк")}).value(0);
        // Only a path: no file is created under this name, which is what makes the second row the
        // missing one.
        const QString gone = dir.filePath(QStringLiteral("game"));
        scope().read<SettingsController>().update(QoviSettings{}.copyWith({.excludedApps = QStringList{bank, gone}}));
        SettingsScreen screen(scope());
        screen.resize(700, 900);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        const QList<AppRow *> rows = screen.appRows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->name(), u("Банк"));
        QCOMPARE(rows[0]->path(), bank);
        QVERIFY(!rows[0]->missingLabel());
        QCOMPARE(rows[1]->missingLabel()->text(), u("Файл не найден"));
        QCOMPARE(rows[1]->missingLabel()->palette().color(QPalette::WindowText), QColor::fromRgba(QoviColors::danger));
        QVERIFY(!screen.appsEmptyLabel()->isVisibleTo(&screen));
        QCOMPARE(screen.addAppButton()->label(), u("Добавить приложение"));

        // Takes the first HoverTap below the row; the tooltip and the accessible name checked next
        // confirm that it is the cross.
        HoverTap *cross = rows[0]->findChild<HoverTap *>();
        QCOMPARE(cross->toolTip(), u("Убрать из списка"));
        QCOMPARE(cross->accessibleName(), u("Убрать из списка"));
        QTest::mouseClick(cross, Qt::LeftButton, {}, cross->rect().center());
        QCOMPARE(settingsProvider(scope()).value().excludedApps, QStringList{gone});
        QCOMPARE(screen.appRows().size(), 1);

        // The rows are asked for again after the removal, since the pointers in `rows` date from
        // before the list changed.
        HoverTap *last = screen.appRows()[0]->findChild<HoverTap *>();
        last->setFocus(Qt::TabFocusReason);
        QTest::keyClick(last, Qt::Key_Space);
        QVERIFY(screen.appRows().isEmpty());
        // An exact comparison works because the test started from QoviSettings{} and changed
        // nothing but excludedApps, so the stored text has to be that of the defaults with an
        // empty list.
        QCOMPARE(m_store->readText(QStringLiteral("qovi_settings")),
                 std::optional<QString>(QoviSettings{}.copyWith({.excludedApps = QStringList()}).encode()));
        QVERIFY(screen.appsEmptyLabel()->isVisibleTo(&screen));
        QCOMPARE(screen.appsEmptyLabel()->text(), u("Список пуст — весь трафик идёт через VPN."));
        // The focused cross went away together with its row. Without a deliberate move of the
        // focus, someone working by keyboard would lose their place on the page.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(screen.addAppButton()));
    }

    // The button opens the picker over the window, with the running programs.
    void addButtonOpensThePicker()
    {
        QWidget window;
        window.resize(900, 700);
        // The window owns the screen and deletes it. The picker is then searched for below the
        // window, because it opens over the whole window and not within the screen.
        auto *screen = new SettingsScreen(scope(), &window);
        screen->resize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(screen->addAppButton(), Qt::LeftButton, {}, screen->addAppButton()->rect().center());
        auto *picker = window.findChild<AppPickerDialog *>();
        QVERIFY(picker);
        QCOMPARE(picker->accessibleName(), u("Выберите приложение"));
        QCOMPARE(picker->search()->placeholderText(), u("Поиск по названию"));
        // The search field has the focus from the start, so typing filters without a click first.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(picker->search()));
        // This test program runs, but the client itself is never offered.
        QVERIFY(!picker->shownPaths().contains(QCoreApplication::applicationFilePath()));
    }

    void pickerFilters_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        // The programs are handed over in this order, and the filter must keep it; the test
        // compares ordered lists.
        QTest::newRow("nothing typed") << QString() << QStringList{u("Steam"), u("Telegram"), u("Банк-Клиент")};
        // "EG" is found inside "Telegram", after "Tel", whatever the case. "Steam" has no such
        // pair of letters and drops out.
        QTest::newRow("any case, any part") << QStringLiteral("EG") << QStringList{u("Telegram")};
        QTest::newRow("letters beyond ASCII") << u("клиент") << QStringList{u("Банк-Клиент")};
        QTest::newRow("no match") << QStringLiteral("zzz") << QStringList();
    }
    void pickerFilters()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        QTemporaryDir dir;
        const QStringList names{u("Steam"), u("Telegram"), u("Банк-Клиент")};
        const QStringList paths = makeFiles(dir, names);
        QList<RunningApp> apps;
        for (qsizetype i = 0; i < names.size(); ++i)
            apps.append({names[i], paths[i]});
        QWidget window;
        window.resize(900, 700);
        window.show();
        // The callable stands in for the list of running programs. It captures the list by value,
        // so it does not depend on the local variable if the picker calls it later.
        AppPickerDialog *picker = openAppPicker(&window, scope(), [apps] { return apps; });
        // Typed key by key; Qt Test's own typing knows only ASCII letters.
        for (const QChar c : typed)
            QTest::sendKeyEvent(QTest::Click, picker->search(), Qt::Key_unknown, QString(c), Qt::NoModifier);
        QStringList expected;
        for (const QString &name : shown)
            expected << dir.filePath(name);
        QCOMPARE(picker->shownPaths(), expected);
        // value(0) is the first shown path, or an empty string when nothing matches, so one line
        // covers both the preselected first row and the case of no current row.
        QCOMPARE(picker->currentPath(), expected.value(0));
        QCOMPARE(picker->findChild<QLabel *>(QStringLiteral("appNothing"))->isVisibleTo(picker), expected.isEmpty());
        // Enter with nothing shown adds nothing and keeps the dialog.
        if (expected.isEmpty()) {
            QTest::keyClick(picker->search(), Qt::Key_Return);
            QVERIFY(!picker->closed());
            QVERIFY(settingsProvider(scope()).value().excludedApps.isEmpty());
        }
    }

    // Down and Up move through the shown rows and stop at the ends; Enter adds the current one
    // and closes; Esc closes and adds nothing.
    void pickerKeys_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("added"); // index into the programs, or -1
        const int down = Qt::Key_Down, up = Qt::Key_Up, enter = Qt::Key_Return, esc = Qt::Key_Escape;
        QTest::newRow("enter takes the first") << QList<int>{enter} << 0;
        QTest::newRow("down twice") << QList<int>{down, down, enter} << 2;
        // Traced: a, b, c, then two more presses that stay on c, so Enter adds index 2. Wrapping
        // round would end on b, index 1.
        QTest::newRow("down stops at the end") << QList<int>{down, down, down, down, enter} << 2;
        QTest::newRow("up stops at the top") << QList<int>{down, up, up, enter} << 0;
        QTest::newRow("keypad enter") << QList<int>{down, int(Qt::Key_Enter)} << 1;
        // Down has already made the second program current, so this shows that Esc drops a choice
        // instead of adding it.
        QTest::newRow("escape") << QList<int>{down, esc} << -1;
    }
    void pickerKeys()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, added);
        QTemporaryDir dir;
        const QStringList paths = makeFiles(dir, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        QList<RunningApp> apps;
        for (const QString &p : paths)
            apps.append({QFileInfo(p).fileName(), p});
        QWidget window;
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPointer<AppPickerDialog> picker = openAppPicker(&window, scope(), [apps] { return apps; });
        // The keys go to whatever widget has the focus, as from a real keyboard, and not straight
        // to the dialog. So this also covers where the picker puts its focus.
        for (const int key : keys)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QVERIFY(picker->closed());
        QCOMPARE(settingsProvider(scope()).value().excludedApps, added < 0 ? QStringList() : QStringList{paths[added]});
    }

    // A click on a row adds that program and closes the dialog.
    void pickerRowClickAdds()
    {
        QTemporaryDir dir;
        const QStringList paths = makeFiles(dir, {QStringLiteral("a"), QStringLiteral("b")});
        const QList<RunningApp> apps{{QStringLiteral("a"), paths[0]}, {QStringLiteral("b"), paths[1]}};
        QWidget window;
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPointer<AppPickerDialog> picker = openAppPicker(&window, scope(), [apps] { return apps; });
        QListWidget *list = picker->list();
        // visualItemRect() gives viewport coordinates, the same that childAt() takes. The click
        // below needs the point in the child's own coordinates, hence the mapFrom().
        const QRect second = list->visualItemRect(list->item(1));
        // On the name, which sits in the row's own widget.
        QWidget *name = list->viewport()->childAt(second.center());
        QVERIFY(name);
        QTest::mouseClick(name, Qt::LeftButton, {}, name->mapFrom(list->viewport(), second.center()));
        QVERIFY(picker->closed());
        QCOMPARE(settingsProvider(scope()).value().excludedApps, QStringList{paths[1]});
    }

    // "Выбрать файл…": the file the system dialog gives is added; one already listed or gone is
    // said in a notice and the dialog stays.
    void pickerTakesAFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("listedBefore");
        QTest::addColumn<QString>("notice");
        QTest::newRow("new") << QStringLiteral("tool") << false << QString();
        QTest::newRow("already listed") << QStringLiteral("tool") << true << u("Это приложение уже в\u00A0списке");
        // The notice column stays empty because that text holds the full path, which is known only
        // once the temporary directory exists; the test puts it together.
        QTest::newRow("gone") << QStringLiteral("missing") << false << QString();
    }
    void pickerTakesAFile()
    {
        QFETCH(QString, file);
        QFETCH(bool, listedBefore);
        QFETCH(QString, notice);
        QTemporaryDir dir;
        const QString tool = makeFiles(dir, {QStringLiteral("tool")}).value(0);
        const QString path = dir.filePath(file);
        if (listedBefore)
            QVERIFY(scope().read<SettingsController>().addExcludedApp(tool));
        const QStringList before = settingsProvider(scope()).value().excludedApps;
        QWidget window;
        window.resize(900, 700);
        window.show();
        // No programs are offered, so whatever gets added came from the file button.
        QPointer<AppPickerDialog> picker = openAppPicker(&window, scope(), [] { return QList<RunningApp>(); });
        // Replaces the system file dialog, which a test could not operate, with one that answers
        // at once with the path of this row.
        picker->setFileChooser([path](QWidget *) { return path; });
        QTest::mouseClick(picker->fileButton(), Qt::LeftButton, {}, picker->fileButton()->rect().center());
        // Only an existing file that is not listed yet is taken. "new" gives true; "already
        // listed" gives false although the file exists; "gone" gives false because "missing" was
        // never created.
        const bool fresh = !listedBefore && QFile::exists(path);
        QCOMPARE(picker->closed(), fresh);
        QCOMPARE(settingsProvider(scope()).value().excludedApps, fresh ? QStringList{tool} : before);
        if (!fresh) {
            const QString expected = notice.isEmpty() ? u("Файл не найден: ") + path : notice;
            SnackBar *snack = SnackBar::current(picker);
            QVERIFY(snack);
            QCOMPARE(snack->text(), expected);
            QCOMPARE(snack->kind(), NoticeKind::failure);
        }
    }

    // Without a system tray the close-to-tray switch is off, cannot be changed and says why; the
    // stored setting is left as it was and shows again once a tray is there.
    void closeToTrayWithoutTray()
    {
        m_trayShown = false;
        // The setting is on while the switch must show off, so the test can tell the shown state
        // from the stored one.
        scope().read<SettingsController>().setCloseToTray(true);
        SettingsScreen screen(scope());
        screen.resize(700, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        SwitchTile *tile = screen.tiles()[3];
        QVERIFY(!tile->toggle()->isEnabled());
        QVERIFY(!tile->value());
        const QString why = u("Системный трей недоступен — окно закрывается полностью");
        QCOMPARE(tile->subtitleLabel()->text(), why);
        QCOMPARE(tile->toggle()->accessibleDescription(), why);
        // Goes to a disabled switch and must change nothing: the setting checked next is still on.
        QTest::mouseClick(tile->toggle(), Qt::LeftButton, {}, tile->toggle()->rect().center());
        QVERIFY(settingsProvider(scope()).value().closeToTray);

        m_trayShown = true;
        // m_trayShown is a plain bool and tells no one that it changed. Setting a probe again
        // makes the existing tile follow, and the checks below expect that without any wait.
        scope().read<TrayPresence>().setProbe([] { return true; });
        QVERIFY(tile->toggle()->isEnabled());
        QVERIFY(tile->value());
        QCOMPARE(tile->subtitleLabel()->text(), u("При закрытии окна QOVI прячется в\u00A0трей и\u00A0продолжает работать"));
    }

    // The focus ring stays visible on a switch that is on: not drawn in the track's own accent.
    void focusRingOnASwitchThatIsOn_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void focusRingOnASwitchThatIsOn()
    {
        QFETCH(bool, on);
        scope().read<SettingsController>().setAuto(on);
        SettingsScreen screen(scope());
        screen.resize(700, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // A widget really holds the keyboard focus only in an active window, so the test waits for
        // activation before it moves the focus.
        screen.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        QoviSwitch *sw = screen.tiles()[0]->toggle();
        // Reached by Tab from the next switch back.
        screen.tiles()[1]->toggle()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(screen.tiles()[1]->toggle(), Qt::Key_Backtab);
        QTRY_VERIFY(sw->hasFocus());
        const QImage shot = sw->grab().toImage();
        // Samples the middle of the top edge, one pixel down, away from the rounded ends.
        const QColor ring = shot.pixelColor(shot.width() / 2, 1);
        const QColor wanted = QColor::fromRgba(on ? QoviColors::goldLight : QoviColors::accent);
        // The differences of the three channels are added up and must stay under 60, which leaves
        // room for smoothed edges: 15 off in each channel gives 45 and passes, 20 in each gives 60
        // and fails.
        QVERIFY2(qAbs(ring.red() - wanted.red()) + qAbs(ring.green() - wanted.green()) +
                         qAbs(ring.blue() - wanted.blue()) < 60,
                 qPrintable(ring.name()));
        QVERIFY(ring != sw->trackColor());
    }
};

// Generates a main() that sets up the application and runs the slots in the order they are
// declared. The .moc include after it is needed because a class with Q_OBJECT is declared in a
// source file.
QTEST_MAIN(TestSettingsScreen)
#include "test_settings_screen.moc"
