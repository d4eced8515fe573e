#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "features/settings/settings_controller.h"
#include "features/settings/settings_screen.h"
#include "widgets/clamped_label.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tray_presence.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

namespace {
QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}
} // namespace

class TestSettingsScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QoviScope> m_scope;
    PreferenceStore *m_store = nullptr;
    bool m_trayShown = true;

    QoviScope &scope()
    {
        if (!m_scope) {
            m_scope = std::make_unique<QoviScope>();
            m_store = &m_scope->place<PreferenceStore>(PreferenceStore::inMemory());
            // The offscreen desktop has no tray; these tests stand in for one that has.
            m_scope->read<TrayPresence>().setProbe([this] { return m_trayShown; });
        }
        return *m_scope;
    }

private slots:
    void initTestCase() { QoviTheme::dark(*qApp); }
    void cleanup()
    {
        m_trayShown = true;
        m_store = nullptr;
        m_scope.reset();
    }

    void rowsShowTheSettings()
    {
        settingsProvider(scope()).publish(
            QoviSettings().copyWith({.killSwitch = false, .autoConnect = true, .tunMode = true, .closeToTray = false}));
        SettingsScreen screen(scope());
        const QList<SwitchTile *> &tiles = screen.tiles();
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
        const QoviSettings before = settingsProvider(scope()).value();
        QoviSwitch *sw = screen.tiles()[row]->toggle();
        const bool was = sw->value();
        QTest::mouseClick(sw, Qt::LeftButton, {}, sw->rect().center());
        const QoviSettings after = settingsProvider(scope()).value();
        const bool fields[4][2] = {{before.autoConnect, after.autoConnect},
                                   {before.killSwitch, after.killSwitch},
                                   {before.tunMode, after.tunMode},
                                   {before.closeToTray, after.closeToTray}};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(fields[i][1], i == row ? !fields[i][0] : fields[i][0]);
        QCOMPARE(sw->value(), !was);
        QCOMPARE(m_store->readText(QStringLiteral("qovi_settings")), std::optional<QString>(after.encode()));
    }

    void switchWorksByKeyAndReadsAsCheckBox_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("space") << int(Qt::Key_Space) << true;
        QTest::newRow("return") << int(Qt::Key_Return) << true;
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << true;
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
        QCOMPARE(settingsProvider(scope()).value().killSwitch, sw->value());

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
        const bool tray = settingsProvider(scope()).value().closeToTray;
        QCOMPARE(screen.tiles()[3]->value(), tray);
        // The tray or another window changes the setting: the switch follows without any event loop turn.
        scope().read<SettingsController>().setCloseToTray(!tray);
        QCOMPARE(screen.tiles()[3]->value(), !tray);
        QCOMPARE(screen.tiles()[3]->toggle()->trackColor(),
                 QColor::fromRgba(!tray ? QoviColors::accent : QoviColors::surfaceRaised));
        scope().read<SettingsController>().setRouting(false);
        QCOMPARE(screen.tiles()[3]->value(), !tray);
    }

    // Without a system tray the close-to-tray switch is off, cannot be changed and says why; the
    // stored setting is left as it was and shows again once a tray is there.
    void closeToTrayWithoutTray()
    {
        m_trayShown = false;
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
        QTest::mouseClick(tile->toggle(), Qt::LeftButton, {}, tile->toggle()->rect().center());
        QVERIFY(settingsProvider(scope()).value().closeToTray);

        m_trayShown = true;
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
        screen.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        QoviSwitch *sw = screen.tiles()[0]->toggle();
        // Reached by Tab from the next switch back.
        screen.tiles()[1]->toggle()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(screen.tiles()[1]->toggle(), Qt::Key_Backtab);
        QTRY_VERIFY(sw->hasFocus());
        const QImage shot = sw->grab().toImage();
        const QColor ring = shot.pixelColor(shot.width() / 2, 1);
        const QColor wanted = QColor::fromRgba(on ? QoviColors::goldLight : QoviColors::accent);
        QVERIFY2(qAbs(ring.red() - wanted.red()) + qAbs(ring.green() - wanted.green()) +
                         qAbs(ring.blue() - wanted.blue()) < 60,
                 qPrintable(ring.name()));
        QVERIFY(ring != sw->trackColor());
    }
};

QTEST_MAIN(TestSettingsScreen)
#include "test_settings_screen.moc"
