#include "app/frame_backend.h"
#include "app/qovi_app.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "features/connect/connect_controller.h"
#include "features/profile/import_dialog.h"
#include "features/profile/profile_controller.h"
#include "ui/frame_standin.h"
#include "widgets/navigation.h"
#include "widgets/theme/qovi_theme.h"

#include <QAccessible>
#include <QLineEdit>
#include <QApplication>
#include <QTest>

namespace {

// Roles of controls a user acts on; each needs a name of its own.
bool actedOn(QAccessible::Role role)
{
    // Roles missing from this list are still held to the naming rule when their element is
    // focusable, because sweep() tests both.
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::Link:
    case QAccessible::PageTab:
    case QAccessible::ListItem:
    case QAccessible::MenuItem:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
        return true;
    default:
        return false;
    }
}

// Painted elements that carry no information of their own (or whose parent already names it).
bool decoration(const QString &className)
{
    // Names are compared exactly with what the meta object reports. A subclass with its own
    // Q_OBJECT therefore needs its own entry, while one without it reports its base's name and is
    // covered by that.
    static const QStringList kinds{QStringLiteral("QWidget"),         QStringLiteral("LogoMark"),
                                   QStringLiteral("IconLabel"),       QStringLiteral("SwitchDivider"),
                                   QStringLiteral("QoviBackground"),  QStringLiteral("SpinnerRing"),
                                   QStringLiteral("TintBox"),         QStringLiteral("UpdateIconTile"),
                                   QStringLiteral("CountryBadge"),    QStringLiteral("GradientWord"),
                                   QStringLiteral("NavButtonFace"),   QStringLiteral("QoviButtonFace"),
                                   QStringLiteral("SpinnerTurn")};
    return kinds.contains(className);
}

// Builds the path from the element upwards, prepending each step, so it reads from the window
// down: a line edit "f" directly in a plain unnamed window gives "QWidget# > QLineEdit#f". An
// element without a QObject is shown by its role number instead.
QString describe(QAccessibleInterface *iface)
{
    QStringList path;
    for (QAccessibleInterface *at = iface; at; at = at->parent()) {
        const QObject *object = at->object();
        path.prepend(object ? QString::fromLatin1(object->metaObject()->className()) + QLatin1Char('#') +
                                  object->objectName()
                            : QStringLiteral("role %1").arg(int(at->role())));
        // A widget without a parent is the top-level window; going on would add the application
        // object to each path.
        if (object && object->isWidgetType() && !object->parent())
            break;
    }
    return path.join(QStringLiteral(" > "));
}

// Every shown control of the tree under `root` that a user can reach or read and that says
// nothing: a focusable or acted-on control without a name, a text without its value.
void sweep(QAccessibleInterface *root, QStringList &faults, int depth = 0)
{
    // A child may come back null, and the depth limit ends the walk if a tree is endlessly nested
    // or loops back on itself.
    if (!root || depth > 60)
        return;
    const QAccessible::State state = root->state();
    // Returning here skips the children as well, so whatever lies under a hidden element is not
    // judged.
    if (state.invisible)
        return;
    const QAccessible::Role role = root->role();
    const QString name = root->text(QAccessible::Name).trimmed();
    if ((state.focusable || actedOn(role)) && name.isEmpty())
        faults << QStringLiteral("no name: ") + describe(root);
    const bool reads = role == QAccessible::StaticText || role == QAccessible::Indicator ||
                       role == QAccessible::ProgressBar || role == QAccessible::Clock;
    // A value is enough for these roles, since a progress bar can be read by its value without
    // having a name.
    if (reads && name.isEmpty() && root->text(QAccessible::Value).trimmed().isEmpty())
        faults << QStringLiteral("empty text: ") + describe(root);
    // A painted element that is neither named text nor a known decoration says nothing at all.
    const QObject *object = root->object();
    // Qt gives plain widgets the Client role by default, so a self-painted widget with no
    // accessibility work lands here. Elements with children are left out because the children are
    // swept in their own right.
    if (role == QAccessible::Client && root->childCount() == 0 && name.isEmpty() && object &&
        !decoration(QString::fromLatin1(object->metaObject()->className())))
        faults << QStringLiteral("painted, says nothing: ") + describe(root);
    for (int i = 0; i < root->childCount(); ++i)
        sweep(root->child(i), faults, depth + 1);
}

// The names and states of the tree, to look up what a screen reader says for one control.
QAccessibleInterface *findNamed(QAccessibleInterface *root, const QString &name)
{
    // Searches depth first and returns the first exact match, parent before child. When a name
    // occurs twice, the earlier one in tree order wins, which is why callers check the role where
    // it matters. Unlike in sweep(), the name is not trimmed.
    if (!root || root->state().invisible)
        return nullptr;
    if (root->text(QAccessible::Name) == name)
        return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface *found = findNamed(root->child(i), name))
            return found;
    return nullptr;
}

QString u(const char *text) { return QString::fromUtf8(text); }

} // namespace

// Each test gets a fresh scope from makeScope() and keeps its window in a local variable. The
// window is thus destroyed when the test function returns, before cleanup() drops the scope it
// refers to.
class TestAccessibility : public QObject {
    Q_OBJECT

    std::unique_ptr<QoviScope> m_scope;
    // Borrowed: the scope owns the backend, so this pointer is valid no longer than m_scope.
    StandInBackend *m_backend = nullptr;

    // Fills the scope before a window is built on it, so the window starts signed in, with sample
    // nodes and a profile. Calling it again replaces the scope, so no window may still be using
    // the old one.
    QoviScope &makeScope(LinkStatus status = LinkStatus::disconnected)
    {
        m_scope = std::make_unique<QoviScope>();
        m_scope->place<PreferenceStore>(PreferenceStore::inMemory());
        m_backend = &m_scope->place<FrameBackend, StandInBackend>(std::make_unique<StandInBackend>());
        FrameState s = sampleFrameState();
        s.status = status;
        m_backend->current = s;
        keepServersLocal(*m_scope);
        ProfileState p;
        p.signedIn = true;
        p.displayName = QStringLiteral("id a1b2c3d4");
        p.plan = QStringLiteral("Premium");
        // A loopback address, so a fetch of the subscription would stay on this machine.
        p.subUrl = QStringLiteral("http://127.0.0.1:9/s/a1b2c3d4");
        p.usedGb = 3.5;
        p.totalGb = 100;
        profileProvider(*m_scope).publish(p);
        return *m_scope;
    }

    // The window on screen at `size` (below its usual minimum too); none if it never showed.
    std::unique_ptr<QoviApp> shownWindow(QSize size)
    {
        auto window = std::make_unique<QoviApp>(*m_scope);
        window->setEndAction([] {});
        // Has to come before resize(), because Qt enlarges a requested size to the widget's
        // minimum and the narrow rows would not get their real size.
        window->setMinimumSize(QSize(1, 1));
        window->resize(size);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        return window;
    }

private slots:
    void initTestCase() { QoviTheme::dark(*qApp); }
    // Qt Test runs this after each test function and data row, failed ones included, so no state
    // carries over to the next.
    void cleanup()
    {
        m_backend = nullptr;
        m_scope.reset();
    }

    // Each screen, at a wide and a narrow window, has no nameless control and no empty text.
    void everyScreenNamesEverything_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<QSize>("size");
        // The position in this array is the navigation index the test publishes, so the order must
        // follow the window's screens; the strings merely label the rows. Six screens at two sizes
        // give twelve rows.
        const char *names[] = {"connect", "servers", "mtproto", "updates", "settings", "profile"};
        for (int i = 0; i < 6; ++i) {
            QTest::addRow("%s wide", names[i]) << i << QSize(1180, 760);
            QTest::addRow("%s narrow", names[i]) << i << QSize(640, 640);
        }
    }
    void everyScreenNamesEverything()
    {
        QFETCH(int, screen);
        QFETCH(QSize, size);
        makeScope();
        // Published before the window exists, so it is built with this screen already current.
        navIndexProvider(*m_scope).publish(screen);
        const auto shown = shownWindow(size);
        QVERIFY(shown);
        QoviApp &window = *shown;
        QApplication::processEvents();
        QStringList faults;
        sweep(QAccessible::queryAccessibleInterface(&window), faults);
        // The faults are joined into one message, so a single run lists everything wrong on the
        // screen.
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // What a screen reader says on the Connect screen in each state: the orb by what a press
    // does, the status, the session time and both rates with their unit.
    void connectScreenSaysItsState_data()
    {
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<QString>("orb");
        QTest::addColumn<QString>("chip");
        QTest::newRow("disconnected") << VpnStatus::disconnected << u("Подключиться") << u("Состояние: OFF");
        // While connecting, the orb already offers to cancel but the chip still says OFF; it turns
        // to ON with the connected state.
        QTest::newRow("connecting") << VpnStatus::connecting << u("Отменить подключение") << u("Состояние: OFF");
        QTest::newRow("connected") << VpnStatus::connected << u("Отключиться") << u("Состояние: ON");
    }
    void connectScreenSaysItsState()
    {
        QFETCH(VpnStatus, status);
        QFETCH(QString, orb);
        QFETCH(QString, chip);
        makeScope();
        const auto shown = shownWindow(QSize(1180, 760));
        QVERIFY(shown);
        QoviApp &window = *shown;
        // The state is published after the window is shown, so the names must follow a live change
        // and not just the state at construction.
        ConnectState s;
        s.status = status;
        // 3725 s is 1 h (3600) + 2 min (120) + 5 s, hence the "01:02:05" looked up below.
        s.elapsed = std::chrono::seconds(3725);
        s.downMbps = 12.5;
        s.upMbps = 3.4;
        connectControllerProvider(*m_scope).publish(s);
        QApplication::processEvents();
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&window);
        QAccessibleInterface *button = findNamed(root, orb);
        QVERIFY2(button, qPrintable(orb));
        QCOMPARE(button->role(), QAccessible::Button);
        QVERIFY(findNamed(root, chip));
        QVERIFY(findNamed(root, u("Загрузка: 12.5 Mbps")));
        QVERIFY(findNamed(root, u("Отдача: 3.4 Mbps")));
        // The elapsed time is set in each row, but the clock is looked for in the connected one
        // alone.
        if (status == VpnStatus::connected) {
            QAccessibleInterface *time = findNamed(root, u("01:02:05"));
            QVERIFY(time);
            QCOMPARE(time->role(), QAccessible::StaticText);
        }
    }

    // The navigation items say which one is the current screen; the Profile screen has none.
    void navigationSaysTheCurrentScreen()
    {
        makeScope();
        const auto shown = shownWindow(QSize(1180, 760));
        QVERIFY(shown);
        QoviApp &window = *shown;
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&window);
        // Listed in navigation index order, because the loop compares an item's position here with
        // the published index.
        const QStringList items{u("Защита"), u("Серверы"), u("MTProto"), u("Обновления"), u("Настройки")};
        // Index 5 is Profile, which no item stands for: i runs from 0 to 4, so all five items must
        // then be unchecked. With 3, "Обновления" alone must be checked.
        for (int current : {0, 3, 5}) {
            navIndexProvider(*m_scope).publish(current);
            QApplication::processEvents();
            for (int i = 0; i < items.size(); ++i) {
                QAccessibleInterface *item = findNamed(root, items[i]);
                QVERIFY2(item, qPrintable(items[i]));
                QVERIFY(item->state().checkable);
                // The state flags are bit-fields, so the cast gives QCOMPARE a plain bool of the
                // same type as the comparison beside it.
                QCOMPARE(bool(item->state().checked), i == current);
            }
        }
    }

    void importFieldNamed()
    {
        makeScope();
        QWidget window;
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ImportDialog *dialog = openImportDialog(&window, *m_scope);
        QApplication::processEvents();
        QAccessibleInterface *field = QAccessible::queryAccessibleInterface(dialog->field());
        QCOMPARE(field->text(QAccessible::Name), u("Токен, ссылка или конфигурация"));
        QCOMPARE(field->role(), QAccessible::EditableText);
        QStringList faults;
        // Starts at the dialog, so the bare host window around it is not judged.
        sweep(QAccessible::queryAccessibleInterface(dialog), faults);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
