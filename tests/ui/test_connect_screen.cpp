/*
 * Drives the connect screen and its orb through QTest, most often by publishing a ConnectState
 * straight into the connect controller and comparing what the screen then shows. Each test that
 * needs a screen first builds a fresh scope, then a local ConnectScreen on it, so state published
 * later has to reach a screen that already exists. Other tests go the opposite way: they click or
 * press keys and read the outcome from the controller or from the navigation index. Formula and
 * text checks call static functions without a scope, while the geometry checks need a shown window
 * and a turn of the event loop before they measure.
 */
#include "app/qovi_shell.h"
#include "app/qovi_title_bar.h"
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "features/connect/connect_screen.h"
#include "features/profile/profile_controller.h"
#include "support/await_within.h"
#include "support/stub_engine.h"
#include "ui/frame_standin.h"
#include "widgets/connect_orb.h"
#include "widgets/hover_tap.h"
#include "widgets/nav_bar.h"
#include "widgets/page_chrome.h"
#include "widgets/qovi_background.h"
#include "widgets/stat_tile.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace std::chrono_literals;

// Test data columns are stored by meta-type, so addColumn<VpnStatus>() and the matching QFETCH
// need this type registered.
Q_DECLARE_METATYPE(VpnStatus)

namespace {
// Imported by the cancel test, because without a subscription a tap on the orb is refused before
// the engine is asked to start. The host is the loopback address.
const char kScreenLinks[] = "vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443?security=none#one";
} // namespace

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // The widget becomes the parent of the counter, so a counter on the stack must be declared
    // after its widget. It is then destroyed first and leaves the child list; in the opposite
    // order the widget would delete a stack object.
    PaintCounter(QWidget *widget, int *count)
        : QObject(widget)
        , m_count(count)
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The event is counted and then passed on: the base filter returns false, so the widget
        // still paints as it would without the counter.
        if (event->type() == QEvent::Paint)
            ++*m_count;
        return QObject::eventFilter(watched, event);
    }

private:
    // Not owned. The tests reset the number between phases, and it must outlive the filter that
    // writes to it.
    int *m_count;
};

// QTest calls init() and cleanup() around each test function and around each data row, so no scope
// is carried from one row to the next. The screens are locals of the test functions and are
// therefore gone before cleanup() destroys the scope they refer to.
class TestConnectScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QoviScope> m_scope;

    // Call this before building a ConnectScreen: publish() and the provider lookups dereference
    // m_scope, which is null until then. The replacements are placed here, ahead of the first read
    // by a screen or a controller.
    QoviScope &makeScope()
    {
        m_scope = std::make_unique<QoviScope>();
        // Kept in memory, so a preference written by one test cannot show up in another or in the
        // settings of the person running it.
        m_scope->place<PreferenceStore>(PreferenceStore::inMemory());
        m_scope->place<Endpoints>(std::make_unique<Endpoints>(localEndpoints()));
        keepServersLocal(*m_scope);
        return *m_scope;
    }

    // Bypasses toggle and the engine, which lets a test show combinations that are hard to reach
    // by hand, such as a leftover note while connecting.
    void publish(ConnectState s) { connectControllerProvider(*m_scope).publish(std::move(s)); }

    // Clicks the middle of the whole widget. The orb tests call mouseClick themselves, since the
    // orb answers within hitRect() and not over its full square.
    static void tap(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

private slots:
    void init() { QoviTheme::dark(*qApp); }
    // Runs even when a failed QCOMPARE has returned early from the test function, so the scope is
    // released on that path too.
    void cleanup() { m_scope.reset(); }

    void fmt_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00:00");
        QTest::newRow("59 s") << qint64(59) << QStringLiteral("00:00:59");
        QTest::newRow("1 h") << qint64(3600) << QStringLiteral("01:00:00");
        // The sum is 11045 seconds: 3 hours take 10800, 4 minutes take 240, and 5 remain.
        QTest::newRow("3:04:05") << qint64(3 * 3600 + 4 * 60 + 5) << QStringLiteral("03:04:05");
        // Hours neither wrap at a day nor stop at two digits: 360120 seconds are 100 full hours
        // and 120 seconds, so the first field grows to three digits.
        QTest::newRow("100 h 2 min") << qint64(100 * 3600 + 120) << QStringLiteral("100:02:00");
    }
    void fmt()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(ConnectScreen::elapsedText(std::chrono::seconds(seconds)), text);
        // Parts of a second never round up.
        QCOMPARE(ConnectScreen::elapsedText(std::chrono::seconds(seconds) + 999999us), text);
    }

    void ratesReachTheTilesWithOneDecimal()
    {
        makeScope();
        ConnectScreen screen(*m_scope);
        ConnectState s;
        s.status = VpnStatus::connected;
        s.downMbps = 12.34;
        s.upMbps = 0;
        // The comparisons follow with no turn of the event loop in between, so the screen has to
        // take over the new state while publish() is still running.
        publish(s);
        QCOMPARE(ConnectScreen::rateText(12.34), QStringLiteral("12.3"));
        QCOMPARE(ConnectScreen::rateText(0), QStringLiteral("0.0"));
        // The tile is given the rounded number: 12.34 was published and 12.3 is its target, which
        // keeps it equal to what rateText() prints.
        QCOMPARE(screen.downTile()->targetNumber(), 12.3);
        // QCOMPARE compares doubles with a tolerance relative to their size, which shrinks to
        // nothing at zero. This therefore passes for an exact 0.0 and not for a tiny remainder.
        QCOMPARE(screen.upTile()->targetNumber(), 0.0);
        QCOMPARE(screen.downTile()->caption(), QString::fromUtf8("ЗАГРУЗКА"));
        QCOMPARE(screen.upTile()->caption(), QString::fromUtf8("ОТДАЧА"));
    }

    // One row for each status the screen tells apart. Disconnecting shares its subtitle, chip,
    // colour and missing bar with disconnected and differs in the title alone; the chip reads ON
    // in the connected row only.
    void textsByStatus_data()
    {
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QRgb>("color");
        QTest::addColumn<bool>("bar");
        QTest::newRow("disconnected") << VpnStatus::disconnected << QString::fromUtf8("Не защищено")
                                      << QString::fromUtf8("Нажмите, чтобы подключиться") << QStringLiteral("OFF")
                                      << QoviColors::gold << false;
        QTest::newRow("connecting") << VpnStatus::connecting << QString::fromUtf8("Подключение…")
                                    << QString::fromUtf8("Устанавливаем шифрованный канал") << QStringLiteral("OFF")
                                    << QoviColors::accentBright << false;
        // The subtitle here is the running time: the test sets 65 seconds, which is one minute and
        // five seconds.
        QTest::newRow("connected") << VpnStatus::connected << QString::fromUtf8("Защищено")
                                   << QStringLiteral("00:01:05") << QStringLiteral("ON") << QoviColors::accent << true;
        QTest::newRow("disconnecting") << VpnStatus::disconnecting << QString::fromUtf8("Отключение…")
                                       << QString::fromUtf8("Нажмите, чтобы подключиться") << QStringLiteral("OFF")
                                       << QoviColors::gold << false;
    }
    void textsByStatus()
    {
        QFETCH(VpnStatus, status);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, chip);
        QFETCH(QRgb, color);
        QFETCH(bool, bar);
        makeScope();
        ConnectScreen screen(*m_scope);
        ConnectState s;
        s.status = status;
        // Set for every row, not just the connected one, so the other rows also prove that a
        // leftover time does not replace their subtitle.
        s.elapsed = 65s;
        publish(s);
        QCOMPARE(screen.title(), title);
        QCOMPARE(screen.subtitle(), subtitle);
        QCOMPARE(screen.chipText(), chip);
        // rgba() includes the alpha, so a tint of the right hue but another opacity fails as well.
        // Background and orb are held to the same colour.
        QCOMPARE(screen.background()->tint().rgba(), color);
        QCOMPARE(screen.orb()->color().rgba(), color);
        QCOMPARE(screen.connectedBarShown(), bar);
        QVERIFY(!screen.errorBarShown());
    }

    void proxyNoteInTheConnectedBar_data()
    {
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<bool>("withNote");
        QTest::addColumn<bool>("shown");
        QTest::newRow("connected with a note") << VpnStatus::connected << true << true;
        QTest::newRow("connected without") << VpnStatus::connected << false << false;
        // A note may still be in the state when a new attempt begins. Status decides first: the
        // note stays hidden and the title is the usual one for connecting.
        QTest::newRow("connecting with a stale note") << VpnStatus::connecting << true << false;
    }
    void proxyNoteInTheConnectedBar()
    {
        QFETCH(VpnStatus, status);
        QFETCH(bool, withNote);
        QFETCH(bool, shown);
        // Written with ordinary spaces. The expected text further down has no-break spaces after
        // the one-letter words, so the screen itself must make that replacement.
        const QString note =
            QString::fromUtf8("Укажите в приложениях прокси 127.0.0.1:23080 (HTTP и SOCKS5).");
        makeScope();
        ConnectScreen screen(*m_scope);
        ConnectState s;
        s.status = status;
        if (withNote)
            s.notice = note;
        publish(s);
        // One-letter words stay on the line of the next word.
        const QString onScreen = QString::fromUtf8("Укажите в\u00A0приложениях прокси 127.0.0.1:23080 (HTTP и\u00A0SOCKS5).");
        // QCOMPARE treats a null and an empty QString as equal, so a hidden note may be reported
        // as either.
        QCOMPARE(screen.proxyNoteText(), shown ? onScreen : QString());
        // Connected without a system proxy protects nothing by itself, and the title says so.
        const QString title = status == VpnStatus::connecting ? QString::fromUtf8("Подключение…")
                              : withNote ? QString::fromUtf8("Подключено — системный прокси не настроен")
                                         : QString::fromUtf8("Защищено");
        QCOMPARE(screen.title(), title);
    }

    void exitPillWaitsForTheAddress()
    {
        makeScope();
        ConnectScreen screen(*m_scope);
        ConnectState s;
        s.status = VpnStatus::connected;
        publish(s);
        QCOMPARE(screen.exitPillText(), QString::fromUtf8("IP …"));
        // Only the address is new compared with the state before, so the pill has to change
        // although the status stays connected.
        publish(s.copyWith({.exitIp = QStringLiteral("203.0.113.7")}));
        QCOMPARE(screen.exitPillText(), QString::fromUtf8("Выход: 203.0.113.7"));
    }

    // The spinner and the action exclude each other: while a check runs the control turns and
    // offers nothing to press, and the second publish shows that the action comes back afterwards.
    void checkControlHasNoActionWhileChecking()
    {
        makeScope();
        ConnectScreen screen(*m_scope);
        ConnectState s;
        s.status = VpnStatus::connected;
        s.checking = true;
        publish(s);
        QVERIFY(screen.checkSpinning());
        QVERIFY(!screen.checkControl()->hasAction());
        publish(s.copyWith({.checking = false}));
        QVERIFY(!screen.checkSpinning());
        QVERIFY(screen.checkControl()->hasAction());
    }

    // The kind of the error, not its text, selects the extras in the bar. Both core faults bring
    // the link, a missing core alone adds the install button, and notReady brings the hint about
    // another server. The two ConnectFault kinds bring none of these.
    void coreLinkOnlyForCoreErrors_data()
    {
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<ConnectErrorKind>("kind");
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("hint");
        const QString tryOther = QString::fromUtf8("Попробуйте другой сервер.");
        QTest::newRow("missing core") << VpnStatus::disconnected << QString::fromUtf8("Ядро sing-box не установлено.")
                                      << ConnectErrorKind(TunnelFault::coreMissing) << true << true << QString();
        QTest::newRow("lost core") << VpnStatus::disconnected << TunnelException::coreExited().message()
                                   << ConnectErrorKind(TunnelFault::coreExited) << true << false << QString();
        QTest::newRow("other error") << VpnStatus::disconnected << QString::fromUtf8("Ошибка подключения")
                                     << ConnectErrorKind(TunnelFault::notReady) << false << false << tryOther;
        QTest::newRow("not the engine's") << VpnStatus::disconnected << ConnectController::genericFailureText()
                                          << ConnectErrorKind(ConnectFault::unexpected) << false << false << QString();
        // Same text and kind as the "other error" row but with a live connection: the status must
        // not change what the error bar offers.
        QTest::newRow("while connected") << VpnStatus::connected << QString::fromUtf8("Ошибка подключения")
                                         << ConnectErrorKind(TunnelFault::notReady) << false << false << tryOther;
        // A failed installation shows its message alone. The install button belongs to coreMissing
        // and is not expected for this kind.
        QTest::newRow("install failed") << VpnStatus::disconnected << QString::fromUtf8("Ошибка загрузки")
                                        << ConnectErrorKind(ConnectFault::coreInstallFailed) << false << false << QString();
    }
    void coreLinkOnlyForCoreErrors()
    {
        QFETCH(VpnStatus, status);
        QFETCH(QString, error);
        QFETCH(ConnectErrorKind, kind);
        QFETCH(bool, link);
        QFETCH(bool, install);
        QFETCH(QString, hint);
        makeScope();
        ConnectScreen screen(*m_scope);
        screen.resize(900, 760);
        screen.show();
        ConnectState s;
        s.status = status;
        s.error = error;
        s.errorKind = kind;
        publish(s);
        QVERIFY(screen.errorBarShown());
        QCOMPARE(screen.errorText(), error);
        QCOMPARE(screen.coreLinkShown(), link);
        QCOMPARE(screen.installShown(), install);
        QCOMPARE(screen.errorHintText(), hint);
        if (install)
            QCOMPARE(screen.installButton()->label(), QString::fromUtf8("Установить и подключиться"));
        // Tapped in the rows where the link is shown; the navigation index is read straight after
        // the click, so the link must switch pages without delay.
        if (link) {
            tap(screen.coreLink());
            QCOMPARE(navIndexProvider(*m_scope).value(), 3);
        }
        // Starts from the same state and drops the error, so the bar has to depend on the error
        // and not on the status.
        publish(s.copyWith({.clearError = true}));
        QVERIFY(!screen.errorBarShown());
    }

    // The error bar doubles as the progress bar. No error is set here; installingCore alone must
    // open it, with the install button kept visible but busy.
    void installProgressInTheBar()
    {
        makeScope();
        ConnectScreen screen(*m_scope);
        screen.resize(940, 640);
        screen.show();
        ConnectState s;
        s.installingCore = true;
        publish(s);
        QVERIFY(screen.errorBarShown());
        // No progress was set, so the text starts from the default, 0%.
        QCOMPARE(screen.errorText(), QString::fromUtf8("Устанавливаем ядро sing-box… 0%"));
        QVERIFY(screen.installShown());
        QVERIFY(screen.installButton()->busy());
        QVERIFY(!screen.coreLinkShown());
        // The fraction is rounded to the nearest percent and not cut: 0.426 is 42.6%, which reads
        // 43%.
        QCOMPARE(ConnectScreen::installProgressText(0.426), QString::fromUtf8("Устанавливаем ядро sing-box… 43%"));
        publish(ConnectState{});
        QVERIFY(!screen.errorBarShown());
    }

    // The first tap starts a connection and the second, made while the engine is still busy, must
    // cancel it and leave a clean default state. The accessible name follows each step, so a
    // screen reader announces what the next tap does.
    void orbCancelsWhileConnecting()
    {
        makeScope();
        // Placed before anything that could use an engine is read from the scope. The scope owns
        // the stub; the raw pointer is kept to set the delay and to read the recorded calls.
        auto *engine = &m_scope->place<TunnelEngine>(std::make_unique<StubEngine>());
        // Keeps the start pending long enough for the second click to land in the connecting
        // state. The wait of 600 ms at the end is chosen to outlast it.
        engine->startDelayMs = 400;
        awaitWithin(m_scope->read<ProfileController>().importToken(QString::fromUtf8(kScreenLinks), false), 30, "import");
        ConnectScreen screen(*m_scope);
        screen.resize(900, 760);
        screen.show();
        ConnectOrb *orb = screen.orb();
        QCOMPARE(orb->accessibleName(), QString::fromUtf8("Подключиться"));
        QTest::mouseClick(orb, Qt::LeftButton, {}, orb->hitRect().center());
        QTRY_COMPARE(connectControllerProvider(*m_scope).value().status, VpnStatus::connecting);
        QCOMPARE(orb->accessibleName(), QString::fromUtf8("Отменить подключение"));
        QTest::mouseClick(orb, Qt::LeftButton, {}, orb->hitRect().center());
        // Compares the whole state and not just the status, so an error, a note or a time left
        // behind by the cancelled attempt fails here.
        QTRY_COMPARE(connectControllerProvider(*m_scope).value(), ConnectState{});
        QCOMPARE(orb->accessibleName(), QString::fromUtf8("Подключиться"));
        QVERIFY(!screen.errorBarShown());
        // Past the end of the overtaken start: it brings nothing up.
        QTest::qWait(600);
        // The exact list matters: one start, then one stop. A second start or a repeated stop from
        // the overtaken attempt would lengthen it.
        QCOMPARE(engine->calls, (QStringList{QStringLiteral("start"), QStringLiteral("stop")}));
        QCOMPARE(connectControllerProvider(*m_scope).value(), ConnectState{});
    }

    void accountChipNameFromWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("name");
        // The two rows sit on either side of the limit: at 459 pixels the name is dropped, at 460
        // it appears.
        QTest::newRow("459") << 459 << false;
        QTest::newRow("460") << 460 << true;
    }
    void accountChipNameFromWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, name);
        makeScope();
        ConnectScreen screen(*m_scope);
        screen.resize(width, 760);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // Makes sure the window really got the requested width. If the platform had widened it,
        // the 459 row would be testing the wrong side of the limit.
        QCOMPARE(screen.width(), width);
        QCOMPARE(screen.accountNameShown(), name);
        // Named for a screen reader either way.
        QVERIFY(screen.accountChip()->accessibleName().startsWith(QString::fromUtf8("Профиль")));
        // It looks like a chip: a border, and a fill under the pointer.
        auto *face = screen.findChild<TintBox *>(QStringLiteral("accountChipFace"));
        QVERIFY(face);
        QCOMPARE(face->border(), QColor::fromRgba(QoviColors::line));
        QTest::mouseMove(screen.accountChip(), screen.accountChip()->rect().center());
        // Retried, because the fill may follow the pointer a few events later than the move
        // itself.
        QTRY_COMPARE(face->fill(), QColor::fromRgba(QoviColors::surfaceRaised));
        QCOMPARE(screen.accountChip()->hovered(), true);
        tap(screen.accountChip());
        QCOMPARE(navIndexProvider(*m_scope).value(), 5);
    }

    void serverPillShowsTheSelectedNode()
    {
        makeScope();
        ConnectScreen screen(*m_scope);
        QCOMPARE(screen.serverPingText(), QStringLiteral("0 ms"));
        ServersState s = serversProvider(*m_scope).value();
        QList<QoviNode> nodes = s.nodes;
        // The list is a copy that detaches on this write, so the state in s keeps its old nodes.
        // The starting list must hold at least two nodes for index 1 to exist.
        nodes[1] = nodes[1].copyWith({.pingMs = 999});
        // Ping and selection change in a single publish. The pill must look up the newly selected
        // node in the new list to arrive at 999 ms.
        serversProvider(*m_scope).publish(s.copyWith({.nodes = nodes, .selectedId = nodes[1].id}));
        QCOMPARE(screen.serverPingText(), QStringLiteral("999 ms"));
        screen.resize(900, 760);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        tap(screen.serverPill());
        QCOMPARE(navIndexProvider(*m_scope).value(), 1);
    }

    // Expected values for the glow and the icon at two points of the pulse. The rows fit a breath
    // of 0.5 at p = 0 and 1 at p = 0.5. Connected, 0.42 + 0.16 × breath gives 0.50 and 0.58, and 7
    // + 6 × breath gives 10 and 13. Connecting, 0.3 + 0.25 × breath gives 0.425 and 0.55, and the
    // icon's alpha equals the breath.
    void orbFormulas_data()
    {
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<qreal>("p");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<qreal>("alpha");
        QTest::addColumn<qreal>("spread");
        QTest::addColumn<qreal>("iconAlpha");
        QTest::newRow("connected p0") << VpnStatus::connected << 0.0 << false << 0.42 + 0.08 << 7.0 + 3.0 << 1.0;
        QTest::newRow("connected p.5") << VpnStatus::connected << 0.5 << false << 0.58 << 13.0 << 1.0;
        QTest::newRow("connecting p0") << VpnStatus::connecting << 0.0 << false << 0.3 + 0.125 << 2.0 << 0.5;
        QTest::newRow("connecting p.5") << VpnStatus::connecting << 0.5 << false << 0.55 << 2.0 << 1.0;
        // Off, the pulse has no part in the result: hovering lifts the glow from 0.18 to 0.3,
        // while spread and icon stay the same in both rows.
        QTest::newRow("off hovered") << VpnStatus::disconnected << 0.5 << true << 0.3 << 2.0 << 0.85;
        QTest::newRow("off") << VpnStatus::disconnecting << 0.0 << false << 0.18 << 2.0 << 0.85;
    }
    void orbFormulas()
    {
        QFETCH(VpnStatus, status);
        QFETCH(qreal, p);
        QFETCH(bool, hovered);
        QFETCH(qreal, alpha);
        QFETCH(qreal, spread);
        QFETCH(qreal, iconAlpha);
        const qreal s = ConnectOrb::breath(p);
        QVERIFY(qAbs(ConnectOrb::glowAlpha(status, s, hovered) - alpha) < 1e-9);
        QVERIFY(qAbs(ConnectOrb::glowSpread(status, s) - spread) < 1e-9);
        const QColor state = ConnectScreen::stateColor(status);
        // Wider tolerance than above, because QColor stores alpha as an integer and hands back a
        // rounded value; one step of an 8-bit alpha is about 0.004.
        QVERIFY(qAbs(ConnectOrb::iconColor(status, state, s).alphaF() - iconAlpha) < 0.01);

        ConnectOrb orb(status, state, {});
        orb.setSpin(0.25);
        const bool active = status == VpnStatus::connected || status == VpnStatus::connecting;
        // The spin was set to 0.25 in every row, but an inactive orb must hand its ring phase 0,
        // so a leftover spin cannot turn a resting ring.
        QCOMPARE(orb.ring().phase(), active ? 0.25 : 0.0);
        QCOMPARE(orb.ring().hairlineAlpha(), active ? 0.25 : 0.12);
        // For a side of 200 the half side is 100, so the ring lies 6 inside the edge and the
        // hairline 26 inside.
        QCOMPARE(RingPainter::ringRadius(200), 94.0);
        QCOMPARE(RingPainter::hairlineRadius(200), 74.0);
        // Its phase of 0.3 differs from both phases the orb can have here, 0.25 and 0.0, so a
        // repaint is due in every row. A ring compared with itself needs none.
        const RingPainter moved(state, 0.3, active);
        QVERIFY(moved.shouldRepaint(orb.ring()));
        QVERIFY(!orb.ring().shouldRepaint(orb.ring()));
    }

    void orbRepaintsOnlyWhenItsPictureChanges()
    {
        // Disconnected, the pulse and spin change nothing that is drawn: they do not run, and a
        // value set from outside paints nothing either.
        ConnectOrb orb(VpnStatus::disconnected, ConnectScreen::stateColor(VpnStatus::disconnected), {});
        orb.show();
        QVERIFY(QTest::qWaitForWindowExposed(&orb));
        // Lets the paints that come with showing the window pass before counting begins; otherwise
        // they would be taken for repaints caused by the setters.
        QTest::qWait(50);
        QVERIFY(!orb.animating());
        QCoreApplication::processEvents();
        int paints = 0;
        // Declared after both the orb and the number, so it goes first when the function ends.
        PaintCounter counter(&orb, &paints);
        orb.setPulse(0.4);
        orb.setSpin(0.4);
        QTest::qWait(200);
        QCOMPARE(paints, 0);

        // Active, the animations run and are painted frame after frame.
        for (VpnStatus status : {VpnStatus::connecting, VpnStatus::connected}) {
            orb.setStatus(status, ConnectScreen::stateColor(status));
            QVERIFY(orb.animating());
            // Reset for each status, so connected has to earn its own three frames and cannot pass
            // on those counted while connecting.
            paints = 0;
            QTRY_VERIFY(paints >= 3);
        }
        orb.setStatus(VpnStatus::disconnected, ConnectScreen::stateColor(VpnStatus::disconnected));
        QVERIFY(!orb.animating());
        QTest::qWait(50); // the change of status itself is painted
        paints = 0;
        // The time in which a still running animation would give itself away: it would paint
        // several frames in 200 ms.
        QTest::qWait(200);
        QCOMPARE(paints, 0);
    }

    void orbHasInitialFocusAndKeysToggle_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("space") << int(Qt::Key_Space) << true;
        QTest::newRow("return") << int(Qt::Key_Return) << true;
        // Qt reports the Enter key of the keypad apart from Return, so the orb has to accept both
        // codes.
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << true;
        QTest::newRow("other key") << int(Qt::Key_X) << false;
    }

    void orbHasInitialFocusAndKeysToggle()
    {
        QFETCH(int, key);
        QFETCH(bool, toggles);
        makeScope();
        ConnectScreen screen(*m_scope);
        screen.resize(900, 760);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        ConnectOrb *orb = screen.orb();
        // Asks the screen for its focus child and not the application for its focus widget, so the
        // check holds even if the window was not made active.
        QCOMPARE(screen.focusWidget(), static_cast<QWidget *>(orb));
        // Focus given by the program shows no ring; focus by Tab does.
        QVERIFY(!orb->showsFocusRing());
        // Needed before setFocus(): giving focus to a widget that already has it sends no new
        // focus event, and the Tab reason would never reach the orb.
        orb->clearFocus();
        orb->setFocus(Qt::TabFocusReason);
        QVERIFY(orb->showsFocusRing());
        QTest::keyClick(orb, Qt::Key(key));
        // Without a subscription the controller refuses with its message: proof that toggle ran.
        const std::optional<QString> refused(ConnectController::noSubscriptionText());
        if (toggles) {
            QTRY_COMPARE(connectControllerProvider(*m_scope).value().error, refused);
        } else {
            // The absence of a reaction has no signal to wait for, so a toggle gets a short time
            // to leave its error before the state is checked.
            QTest::qWait(50);
            QVERIFY(!connectControllerProvider(*m_scope).value().error);
        }
    }

    // A rectangle of `w` in `screen`'s coordinates.
    static QRect rectIn(const QWidget *w, const QWidget *screen)
    {
        // Brings widgets with different parents into one coordinate system so their rectangles can
        // be compared. `screen` must be an ancestor of `w`, as mapTo() requires.
        return QRect(w->mapTo(screen, QPoint(0, 0)), w->size());
    }

    // The screen as the window shows it at `windowSize`: right of the rail, under the title bar.
    static QSize screenSizeIn(QSize windowSize)
    {
        // The tests show the screen without its shell, so it has to be given just the room it
        // would have inside one: the window less the width of the rail and the height of the title
        // bar.
        return windowSize - QSize(NavBar::kRailWidth, QoviTitleBar::kHeight);
    }

    void fitsTheWindow_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<QString>("error");
        const QString coreError = QString::fromUtf8("Ядро не запустилось: порт 23080 уже занят другой программой");
        // Three sizes with three states each give nine rows, named like "940x640 error"; the row
        // after the loop makes ten.
        for (const QSize size : {QSize(940, 640), QSize(1180, 760), QSize(1600, 900)}) {
            const QByteArray at = QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
            QTest::newRow(at + " disconnected") << size << VpnStatus::disconnected << QString();
            QTest::newRow(at + " connected") << size << VpnStatus::connected << QString();
            QTest::newRow(at + " error") << size << VpnStatus::disconnected << coreError;
        }
        // The tightest case: the smallest window with the connected state and an error to show at
        // the same time.
        QTest::newRow("940x640 connected with error") << QSize(940, 640) << VpnStatus::connected << coreError;
    }
    void fitsTheWindow()
    {
        QFETCH(QSize, window);
        QFETCH(VpnStatus, status);
        QFETCH(QString, error);
        makeScope();
        ConnectScreen screen(*m_scope);
        screen.resize(screenSizeIn(window));
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        ConnectState s;
        s.status = status;
        s.exitIp = QStringLiteral("203.0.113.7");
        // The error is an optional, so rows without one leave it unset instead of storing an empty
        // string.
        if (!error.isEmpty())
            s.error = error;
        publish(s);
        // Showing a bar only posts a layout request. It has to be handled before the rectangles
        // are read, or they would still be those of the old layout.
        QApplication::processEvents();

        // Nothing scrolls: the rates lie inside the visible page.
        QScrollArea *page = screen.scrollPage();
        // A maximum of 0 means the content is no taller than the viewport, so there is nothing to
        // scroll to.
        QCOMPARE(page->verticalScrollBar()->maximum(), 0);
        QVERIFY(!page->verticalScrollBar()->isVisible());
        const QRect viewport = rectIn(page->viewport(), &screen);
        QVERIFY2(viewport.contains(rectIn(screen.rateTiles(), &screen)), "rate tiles cut off");
        QVERIFY(viewport.contains(rectIn(screen.serverPill(), &screen)));

        // The pill's face, the error bar and the row of tiles share one width and one centre.
        const QRect pill = rectIn(screen.serverPill()->child(), &screen);
        // The union of the two tiles stands for the row, from the left edge of the first to the
        // right edge of the second.
        const QRect tiles = rectIn(screen.downTile(), &screen).united(rectIn(screen.upTile(), &screen));
        QCOMPARE(tiles.left(), pill.left());
        // Equal left edges together with equal widths also give equal centres, so no separate
        // check of the middle is needed.
        QCOMPARE(tiles.width(), pill.width());
        if (!error.isEmpty()) {
            const QRect bar = rectIn(screen.errorBox(), &screen);
            QCOMPARE(bar.left(), pill.left());
            QCOMPARE(bar.width(), pill.width());
            // The bar must end above the pill; touching or overlapping it fails.
            QVERIFY(bar.bottom() < pill.top());
        }
    }

    // Each row publishes a state that changes what surrounds the orb: the connected bar, the
    // connecting texts or the error bar. The orb and the title must not jump when that happens.
    void orbAndTitleStayWhenABarShows_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<bool>("withError");
        for (const QSize size : {QSize(940, 640), QSize(1180, 760)}) {
            const QByteArray at = QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
            QTest::newRow(at + " connected") << size << VpnStatus::connected << false;
            QTest::newRow(at + " connecting") << size << VpnStatus::connecting << false;
            QTest::newRow(at + " error") << size << VpnStatus::disconnected << true;
        }
    }
    void orbAndTitleStayWhenABarShows()
    {
        QFETCH(QSize, window);
        QFETCH(VpnStatus, status);
        QFETCH(bool, withError);
        makeScope();
        ConnectScreen screen(*m_scope);
        screen.resize(screenSizeIn(window));
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QApplication::processEvents();
        // Measured in the default state, before anything is published, as the reference for the
        // comparison below.
        const QRect orb = rectIn(screen.orb(), &screen);
        // Only the height of the title is kept. Its text changes with the status, so a centred or
        // resized label may move sideways without being wrong.
        const int titleY = screen.titleLabel()->mapTo(&screen, QPoint(0, 0)).y();

        ConnectState s;
        s.status = status;
        s.exitIp = QStringLiteral("203.0.113.7");
        if (withError)
            s.error = QString::fromUtf8("Не удалось подключиться");
        publish(s);
        QApplication::processEvents();
        QCOMPARE(screen.connectedBarShown(), status == VpnStatus::connected);
        QCOMPARE(screen.errorBarShown(), withError);
        // Compares the full rectangle, so an orb that stays centred but shrinks to make room for
        // the bar fails too.
        QCOMPARE(rectIn(screen.orb(), &screen), orb);
        QCOMPARE(screen.titleLabel()->mapTo(&screen, QPoint(0, 0)).y(), titleY);
    }

    void shortWindowShrinksTheOrbToScale()
    {
        makeScope();
        ConnectScreen screen(*m_scope);
        screen.resize(screenSizeIn(QSize(940, 640)));
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        ConnectOrb *orb = screen.orb();
        // Strictly smaller: at this size the orb must really have given way, while the next check
        // keeps it from falling below its minimum side.
        QVERIFY(orb->width() < ConnectOrb::kPaintSize);
        QVERIFY(orb->width() >= ConnectScreen::kMinOrbSide);
        // The hit area keeps its share of the orb's square.
        QCOMPARE(orb->hitRect().width(), qRound(ConnectOrb::kHitSize * orb->fit()));
        QCOMPARE(orb->hitRect().center(), orb->rect().center());
        // A tall window gives it its full size back.
        screen.resize(screenSizeIn(QSize(1180, 900)));
        // The resize reaches the orb through the layout, so pending events are handled before its
        // size is read again.
        QApplication::processEvents();
        QCOMPARE(orb->width(), ConnectOrb::kPaintSize);
        QCOMPARE(orb->hitRect().width(), ConnectOrb::kHitSize);
    }

    // Renders the timer alone into an image and counts its solid pixels. This catches digits that
    // are present in the state but not painted, which a comparison of texts would miss.
    void timerIsDrawn()
    {
        makeScope();
        ConnectScreen screen(*m_scope);
        ConnectState s;
        s.status = VpnStatus::connected;
        s.elapsed = std::chrono::seconds(65);
        publish(s);
        screen.resize(900, 760);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        auto *timer = screen.findChild<QWidget *>(QStringLiteral("connectTimer"));
        QVERIFY(timer);
        QImage image(timer->size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so without this the count could include leftovers
        // from memory.
        image.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground leaves the background out, so the opaque
        // pixels counted come from what the timer itself draws.
        timer->render(&image, {}, {}, QWidget::DrawChildren);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 128;
        // A low floor and not an exact count, because the number of pixels varies with the font
        // and its smoothing.
        QVERIFY2(inked > 50, "the timer's digits are not painted");
    }

    void orbTapTogglesAndAnimatesOnlyWhileSeen()
    {
        makeScope();
        ConnectScreen screen(*m_scope);
        screen.resize(900, 760);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        ConnectOrb *orb = screen.orb();
        // At rest the orb stands still; it animates while a connection is being made.
        QVERIFY(!orb->animating());
        // Outside the 248 × 248 hit area nothing happens.
        QTest::mouseClick(orb, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(!connectControllerProvider(*m_scope).value().error);
        // Without a subscription the controller refuses with its message: proof that toggle ran.
        QTest::mouseClick(orb, Qt::LeftButton, {}, orb->rect().center());
        QTRY_COMPARE(connectControllerProvider(*m_scope).value().error,
                     std::optional<QString>(ConnectController::noSubscriptionText()));
        // A refused tap ends at rest: the error is shown, but the status has not become an active
        // one.
        QVERIFY(!orb->animating());
        // Set on the orb directly, so it animates without an engine or a connection behind it.
        orb->setStatus(VpnStatus::connecting, ConnectScreen::stateColor(VpnStatus::connecting));
        QTRY_VERIFY(orb->animating());
        screen.hide();
        // Hiding must stop the animation although the status is still connecting; showing the
        // screen again has to resume it without another setStatus().
        QTRY_VERIFY(!orb->animating());
        screen.show();
        QTRY_VERIFY(orb->animating());
    }
};

// Creates the QApplication that init() themes through qApp and runs the slots. The moc output is
// included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestConnectScreen)
#include "test_connect_screen.moc"
