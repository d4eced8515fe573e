/*
 * Drives the server list the way a user would and checks what comes of it. A test publishes nodes
 * into the servers state, builds a screen on the same scope, then sends clicks and keys and reads
 * the outcome from the state, the accessibility tree or painted pixels. Other tests call the
 * card's static helpers for text, colours and geometry without a screen. State and screens share
 * one scope, so makeScope() has to run before setNodes() or any screen.
 */
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "features/connect/connect_screen.h"
#include "features/servers/node_card.h"
#include "features/servers/servers_screen.h"
#include "ui/frame_standin.h"
#include "widgets/hover_tap.h"
#include "widgets/page_chrome.h"
#include "widgets/theme/qovi_theme.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QPointer>
#include <QTest>

// The scope is a member, while the screens are locals of the test functions. A screen is therefore
// gone before cleanup() drops the scope it refers to, even when a failed check returns early.
class TestServersScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QoviScope> m_scope;

    // Each call replaces the previous scope, so a reference taken from an earlier call no longer
    // holds. The servers state starts with the built-in nodes until setNodes() replaces them.
    QoviScope &makeScope()
    {
        m_scope = std::make_unique<QoviScope>();
        m_scope->place<PreferenceStore>(PreferenceStore::inMemory());
        m_scope->place<Endpoints>(std::make_unique<Endpoints>(localEndpoints()));
        keepServersLocal(*m_scope);
        return *m_scope;
    }

    // The name equals the id, which is why the expected texts below read like "a, 42 ms". A ping
    // of 0 stands for "not measured" and gets level 0.0 without asking levelFor().
    static QoviNode node(const QString &id, const QString &code, QStringList protocols, int ping = 0)
    {
        QoviNode n;
        n.id = id;
        n.name = id;
        n.countryCode = code;
        n.protocols = std::move(protocols);
        n.pingMs = ping;
        n.pingLevel = ping ? QoviNode::levelFor(ping) : 0.0;
        return n;
    }

    // Names only the list and the selection in the copy, so the rest of the current state is
    // carried over. It works before a screen is built as well as after, when the open screen has
    // to follow the change.
    void setNodes(QList<QoviNode> nodes, const QString &selected)
    {
        const ServersState s = serversProvider(*m_scope).value();
        serversProvider(*m_scope).publish(s.copyWith({.nodes = std::move(nodes), .selectedId = selected}));
    }

private slots:
    // A UDP-only node without a measured delay shows "—" and says why, on its card and in the
    // Connect screen's server pill; once measured, or over TCP, it shows its delay and no tip.
    void unmeasuredUdpDelay_data()
    {
        QTest::addColumn<bool>("udpOnly");
        QTest::addColumn<int>("ping");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("tip");
        QTest::newRow("udp, not measured") << true << 0 << QString::fromUtf8("—") << true;
        QTest::newRow("udp, measured") << true << 48 << QStringLiteral("48 ms") << false;
        QTest::newRow("tcp, measured") << false << 31 << QStringLiteral("31 ms") << false;
    }
    void unmeasuredUdpDelay()
    {
        QFETCH(bool, udpOnly);
        QFETCH(int, ping);
        QFETCH(QString, shown);
        QFETCH(bool, tip);
        makeScope();
        QoviNode n = node(QStringLiteral("hy-1"), QStringLiteral("NL"), {QStringLiteral("Hysteria2")}, ping);
        n.udpOnly = udpOnly;
        setNodes({n}, n.id);
        const QString why = QString::fromUtf8("Задержка UDP-серверов измеряется через ядро во время подключения");
        ServersScreen screen(*m_scope);
        // The model answers for its cards without the screen being shown, so tip and spoken text
        // can be checked without any painting.
        const QModelIndex card = screen.list()->model()->index(0, 0);
        QCOMPARE(card.data(Qt::ToolTipRole).toString(), tip ? why : QString());
        QCOMPARE(card.data(Qt::AccessibleTextRole).toString(), QStringLiteral("hy-1, ") + shown);
        // Built on the same scope, so both screens have to reach the same wording from one
        // published node.
        ConnectScreen connect(*m_scope);
        QCOMPARE(connect.serverPingText(), shown);
        QCOMPARE(connect.serverPill()->toolTip(), tip ? why : QString());
    }

    // A hovered card, grown about its centre, stays inside its row (and so inside the viewport).
    void hoveredCardStaysInsideItsRow_data()
    {
        QTest::addColumn<QRect>("row");
        QTest::newRow("first row, narrow") << QRect(0, 0, 420, NodeCard::kRowHeight + NodeCard::kGap);
        QTest::newRow("wide") << QRect(0, 84, 1100, NodeCard::kRowHeight + NodeCard::kGap);
        QTest::newRow("selected, tall") << QRect(0, 0, 760, 230);
    }
    void hoveredCardStaysInsideItsRow()
    {
        QFETCH(QRect, row);
        // Taken as QRectF because QRect's right and bottom edges lie one pixel short of left +
        // width and top + height, which would shift the centre and make the grown card look
        // smaller than it is.
        const QRectF card(NodeCard::cardRect(row));
        const qreal s = NodeCard::kHoverScale;
        const QPointF c = card.center();
        // Border pen straddles the edge by up to a pixel.
        const QRectF grown =
            QRectF(c + (card.topLeft() - c) * s, c + (card.bottomRight() - c) * s).adjusted(-1, -1, 1, 1);
        QVERIFY(QRectF(row).contains(grown));
        QCOMPARE(card.height(), row.height() - NodeCard::kGap);
        QVERIFY(card.width() > row.width() - 30);
    }

    // Qt Test finds init() and cleanup() by name and runs them around every test function and
    // every data row, so each row starts with the theme applied and without a scope.
    void init() { QoviTheme::dark(*qApp); }
    void cleanup() { m_scope.reset(); }

    void pingTextAndColours_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRgb>("textColor");
        QTest::addColumn<double>("fill");
        QTest::addColumn<QRgb>("barColor");
        QTest::newRow("not measured") << 0 << QString::fromUtf8("—") << QoviColors::textMuted << 0.0
                                      << QoviColors::accent;
        // The bar is full at 150 ms: 30 / 150 = 0.2. The rows around 60 and 105 pin the colour
        // changes, at a fill of 0.4 (59 is still accent) and of 0.7 (104 is still gold).
        QTest::newRow("30 ms") << 30 << QStringLiteral("30 ms") << QoviColors::accent << 0.2 << QoviColors::accent;
        QTest::newRow("59 ms") << 59 << QStringLiteral("59 ms") << QoviColors::accent << 59 / 150.0
                               << QoviColors::accent;
        QTest::newRow("60 ms") << 60 << QStringLiteral("60 ms") << QoviColors::accent << 0.4 << QoviColors::goldLight;
        QTest::newRow("104 ms") << 104 << QStringLiteral("104 ms") << QoviColors::accent << 104 / 150.0
                                << QoviColors::goldLight;
        QTest::newRow("105 ms") << 105 << QStringLiteral("105 ms") << QoviColors::accent << 0.7 << QoviColors::danger;
        // 998 is still a measured delay, shown as a number with the fill capped at 1.0. One more,
        // 999, is the mark for an unreachable node and turns the text into a word.
        QTest::newRow("998 ms") << 998 << QStringLiteral("998 ms") << QoviColors::accent << 1.0 << QoviColors::danger;
        QTest::newRow("unreachable") << 999 << QString::fromUtf8("нет") << QoviColors::danger << 1.0
                                     << QoviColors::danger;
    }
    void pingTextAndColours()
    {
        QFETCH(int, ms);
        QFETCH(QString, text);
        QFETCH(QRgb, textColor);
        QFETCH(double, fill);
        QFETCH(QRgb, barColor);
        const QoviNode n = node(QStringLiteral("a"), QStringLiteral("NL"), {QStringLiteral("VLESS")}, ms);
        QCOMPARE(NodeCard::pingText(ms), text);
        QCOMPARE(NodeCard::pingColor(ms).rgba(), textColor);
        QVERIFY(qAbs(NodeCard::barFill(n.pingMs, n.pingLevel) - fill) < 1e-9);
        // An unmeasured node has an empty bar, so its colour cannot be seen and the value in that
        // row is only a filler.
        if (ms != 0)
            QCOMPARE(NodeCard::barColor(n.pingLevel).rgba(), barColor);
    }

    void headerAndButtonsFollowTheState()
    {
        makeScope();
        ServersScreen screen(*m_scope);
        // The noun follows Russian plural rules: 2 and 3 take one form, while the 10000 nodes of a
        // later test take another. The second part is the country code of the selected node, not
        // its name.
        QCOMPARE(screen.header()->subtitleLabel()->text(), QString::fromUtf8("2 узла · выбран NL"));
        QCOMPARE(NodeCard::protocolLine(serversProvider(*m_scope).value().nodes.first().protocols),
                 QString::fromUtf8("Стандарт · Турбо"));
        setNodes({node(QStringLiteral("a"), QStringLiteral("DE"), {QStringLiteral("VLESS")}),
                  node(QStringLiteral("b"), QStringLiteral("FI"), {}),
                  node(QStringLiteral("c"), QStringLiteral("US"), {})},
                 QStringLiteral("c"));
        QCOMPARE(screen.header()->subtitleLabel()->text(), QString::fromUtf8("3 узла · выбран US"));

        // Taken after setNodes(), so the two publishes below differ from the present state in the
        // pinging flag alone, and no real round has to run.
        const ServersState s = serversProvider(*m_scope).value();
        // A round is started by a tap on these very buttons: they change in place, never replaced.
        const QPointer<QoviButton> refresh = screen.refreshButton();
        const QPointer<QoviButton> autoSelect = screen.autoButton();
        serversProvider(*m_scope).publish(s.copyWith({.pinging = true}));
        // Widgets dropped with deleteLater() stay alive until their deferred delete is handled,
        // and no event loop runs here. Handling those events now clears the QPointers if the
        // buttons were replaced, which the next check would notice.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(refresh && autoSelect);
        QCOMPARE(screen.refreshButton(), refresh.data());
        QCOMPARE(screen.autoButton(), autoSelect.data());
        QCOMPARE(refresh->label(), QString::fromUtf8("Пинг…"));
        QVERIFY(screen.autoButton()->busy());
        QVERIFY(screen.refreshButton()->busy());
        // Without an action a second tap cannot start another round while one is under way.
        QVERIFY(!screen.refreshButton()->hasAction());
        QVERIFY(!screen.autoButton()->hasAction());
        QCOMPARE(screen.refreshLabel(), QString::fromUtf8("Пинг…"));
        serversProvider(*m_scope).publish(s.copyWith({.pinging = false}));
        QVERIFY(!screen.refreshButton()->busy());
        QVERIFY(screen.refreshButton()->hasAction());
        QCOMPARE(screen.refreshLabel(), QString::fromUtf8("Обновить"));
        QCOMPARE(screen.refreshButton(), refresh.data());
        QCOMPARE(refresh->label(), QString::fromUtf8("Обновить"));
    }

    void chipsMarkedByTheStoredLabel_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QList<bool>>("marked");
        // The marks stand in chip order: automatic choice first, then one chip for each protocol
        // of the node.
        QTest::newRow("auto") << QString::fromUtf8("Авто") << QList<bool>{true, false, false};
        QTest::newRow("vless label") << QStringLiteral("VLESS") << QList<bool>{false, true, false};
        // The display text of a chip is never what is stored.
        QTest::newRow("display text") << QString::fromUtf8("Стандарт") << QList<bool>{false, false, false};
    }
    void chipsMarkedByTheStoredLabel()
    {
        QFETCH(QString, choice);
        QFETCH(QList<bool>, marked);
        const QoviNode n =
            node(QStringLiteral("a"), QStringLiteral("NL"), {QStringLiteral("VLESS"), QStringLiteral("Hysteria2")});
        // Two protocols give three chips. Each protocol chip carries a display text and a separate
        // value, and it is the value that is compared with the stored choice.
        const QList<ChoiceChip> chips = NodeCard::chips(n.protocols, choice);
        QCOMPARE(chips.size(), 3);
        QCOMPARE(chips[0].text, QString::fromUtf8("Авто"));
        QCOMPARE(chips[1].text, QString::fromUtf8("Стандарт"));
        QCOMPARE(chips[1].value, QStringLiteral("VLESS"));
        QCOMPARE(chips[2].text, QString::fromUtf8("Турбо"));
        QList<bool> got;
        for (const ChoiceChip &c : chips)
            got << c.marked;
        QCOMPARE(got, marked);
    }

    void arrowsMoveAndKeysSelect_data()
    {
        QTest::addColumn<int>("downs");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("selected");
        // The rows start with "c" selected and the current card on "a", so moving alone must not
        // select: after one Down and an unrelated key the selection is still "c".
        QTest::newRow("down, space") << 1 << int(Qt::Key_Space) << QStringLiteral("b");
        QTest::newRow("down twice, return") << 2 << int(Qt::Key_Return) << QStringLiteral("c");
        QTest::newRow("no move, keypad enter") << 0 << int(Qt::Key_Enter) << QStringLiteral("a");
        QTest::newRow("down, other key") << 1 << int(Qt::Key_X) << QStringLiteral("c");
    }

    void arrowsMoveAndKeysSelect()
    {
        QFETCH(int, downs);
        QFETCH(int, key);
        QFETCH(QString, selected);
        makeScope();
        setNodes({node(QStringLiteral("a"), QStringLiteral("NL"), {QStringLiteral("VLESS")}, 42),
                  node(QStringLiteral("b"), QStringLiteral("DE"), {QStringLiteral("VLESS")}),
                  node(QStringLiteral("c"), QStringLiteral("FI"), {QStringLiteral("VLESS")}, 999)},
                 QStringLiteral("c"));
        ServersScreen screen(*m_scope);
        screen.resize(900, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QListView *list = screen.list();
        QVERIFY(list->focusPolicy() & Qt::TabFocus);
        list->setFocus(Qt::TabFocusReason);
        // Set after the focus on purpose: reaching the list by Tab makes the selected card
        // current, which is row 2 here. In the other order the Down presses would not start from
        // row 0.
        list->setCurrentIndex(list->model()->index(0, 0));
        for (int i = 0; i < downs; ++i)
            QTest::keyClick(list, Qt::Key_Down);
        // Checked before the key is sent, so a failure in moving is told apart from a failure in
        // selecting.
        QCOMPARE(list->currentIndex().row(), downs);
        QTest::keyClick(list, Qt::Key(key));
        QCOMPARE(serversProvider(*m_scope).value().selectedId, selected);
    }

    // Reached by Tab, the list starts at the selected card and shows the ring on the current
    // card wherever Up, Down, Home and End take it; a click hides the ring again.
    void keyboardCardShowsItsRing()
    {
        makeScope();
        QList<QoviNode> nodes;
        for (const char *id : {"a", "b", "c", "d"})
            nodes << node(QString::fromLatin1(id), QStringLiteral("NL"), {QStringLiteral("VLESS")}, 40);
        setNodes(nodes, QStringLiteral("b"));
        ServersScreen screen(*m_scope);
        screen.resize(900, 700);
        screen.show();
        // A widget reports focus only inside the active window, so being exposed is not enough for
        // this test.
        screen.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        QListView *list = screen.list();
        // -1 means that no card shows the ring; it is also the value expected after the mouse
        // click at the end.
        QCOMPARE(screen.keyboardRow(), -1);
        list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(screen.keyboardRow(), 1);
        // Grabs the viewport and samples one pixel for the given row. visualRect() is in viewport
        // coordinates, as the image is, and cardRect() narrows the row to the card drawn in it.
        const auto ringAt = [&](int row) {
            const QImage shot = list->viewport()->grab().toImage();
            const QRect card = NodeCard::cardRect(list->visualRect(list->model()->index(row, 0)));
            // The ring's colour in the middle of the card's top edge, just inside it.
            const QColor seen = shot.pixelColor(card.center().x(), card.top() + 1);
            // On the selected card (b), whose border is the accent, the ring is gold.
            const QColor ring = QColor::fromRgba(row == 1 ? QoviColors::goldLight : QoviColors::accent);
            // Sums the differences of the three channels and allows less than 90 of a possible
            // 765, since an antialiased edge blends the ring with what lies beneath it.
            return qAbs(seen.red() - ring.red()) + qAbs(seen.green() - ring.green()) + qAbs(seen.blue() - ring.blue()) < 90;
        };
        // The cards fade in first; a loaded machine paints them late.
        QTRY_VERIFY_WITH_TIMEOUT(ringAt(1), 20000);
        QVERIFY(!ringAt(0));
        // Each pair is a key and the row it must lead to, starting from row 1. Up comes last, on
        // row 0, to show that the ring stays on the first card and does not wrap round.
        const QList<std::pair<int, int>> moves{{Qt::Key_Down, 2}, {Qt::Key_End, 3}, {Qt::Key_Home, 0}, {Qt::Key_Up, 0}};
        for (const auto &[key, row] : moves) {
            QTest::keyClick(list, Qt::Key(key));
            QCOMPARE(screen.keyboardRow(), row);
            QTRY_VERIFY_WITH_TIMEOUT(ringAt(row), 20000);
        }
        // The walk ended on row 0, so the selected card must have lost the gold ring it had at the
        // start.
        QVERIFY(!ringAt(1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(2, 0)).center());
        QCOMPARE(screen.keyboardRow(), -1);
    }

    void cardsReadAsListItemsWithNameAndPing_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("name");
        QTest::newRow("measured") << 0 << QStringLiteral("a, 42 ms");
        QTest::newRow("not measured") << 1 << QString::fromUtf8("b, —");
        QTest::newRow("unreachable") << 2 << QString::fromUtf8("c, нет");
    }

    void cardsReadAsListItemsWithNameAndPing()
    {
        QFETCH(int, row);
        QFETCH(QString, name);
        makeScope();
        setNodes({node(QStringLiteral("a"), QStringLiteral("NL"), {QStringLiteral("VLESS")}, 42),
                  node(QStringLiteral("b"), QStringLiteral("DE"), {QStringLiteral("VLESS")}),
                  node(QStringLiteral("c"), QStringLiteral("FI"), {QStringLiteral("VLESS")}, 999)},
                 QStringLiteral("a"));
        ServersScreen screen(*m_scope);
        screen.resize(900, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // Goes through the accessibility interface, as a screen reader does, so the roles and
        // names are checked as they reach the user and not just as model data.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(screen.list());
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QAccessibleInterface *item = list->child(row);
        QVERIFY(item);
        QCOMPARE(item->role(), QAccessible::ListItem);
        QCOMPARE(item->text(QAccessible::Name), name);
    }

    void chipTapChoosesWithoutSelectingTheCard()
    {
        makeScope();
        setNodes(
            {node(QStringLiteral("a"), QStringLiteral("NL"), {QStringLiteral("VLESS"), QStringLiteral("Hysteria2")}),
             node(QStringLiteral("b"), QStringLiteral("DE"), {QStringLiteral("VLESS")})},
            QStringLiteral("a"));
        ServersScreen screen(*m_scope);
        screen.resize(900, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QWidget *viewport = screen.list()->viewport();
        // Only the selected card offers chips. Card "a" has three: automatic, then its two
        // protocols.
        QCOMPARE(screen.chipsOf(1).size(), 0);
        const QList<ChoiceChip> chips = screen.chipsOf(0);
        QCOMPARE(chips.size(), 3);

        // Attached after the nodes are published and the window is exposed, so that set-up does
        // not count towards the single change expected.
        QSignalSpy published(&serversProvider(*m_scope), &HolderSignals::changed);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, chips[1].rect.center().toPoint());
        // One change only: the choice; no select (which would publish again and reconnect).
        QCOMPARE(published.count(), 1);
        QCOMPARE(serversProvider(*m_scope).value().protoFor(QStringLiteral("a")), QStringLiteral("VLESS"));
        // Asks the screen again because the list taken above is a copy from before the click.
        QVERIFY(screen.chipsOf(0)[1].marked);

        // A tap on the other card selects it.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, screen.cardRect(1).center());
        QCOMPARE(serversProvider(*m_scope).value().selectedId, QStringLiteral("b"));
        // Card "b" has one protocol, so it gets two chips, and "a" gives up its own along with the
        // selection.
        QCOMPARE(screen.chipsOf(1).size(), 2);
        QCOMPARE(screen.chipsOf(0).size(), 0);
    }

    void arrowsStepTheSelectedCardsChips_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("choice");
        QTest::newRow("right") << QList<int>{Qt::Key_Right} << QStringLiteral("VLESS");
        QTest::newRow("right twice") << QList<int>{Qt::Key_Right, Qt::Key_Right} << QStringLiteral("Hysteria2");
        // The steps go automatic, VLESS, Hysteria2, so a third Right has nowhere to go and must
        // not wrap back to automatic.
        QTest::newRow("stops at the last") << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}
                                           << QStringLiteral("Hysteria2");
        QTest::newRow("and back") << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Left} << QStringLiteral("VLESS");
        // Already on the automatic chip, so nothing is stored and looking up the node gives an
        // empty string.
        QTest::newRow("left at the first") << QList<int>{Qt::Key_Left} << QString();
    }

    void arrowsStepTheSelectedCardsChips()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, choice);
        makeScope();
        setNodes(
            {node(QStringLiteral("a"), QStringLiteral("NL"), {QStringLiteral("VLESS"), QStringLiteral("Hysteria2")}),
             node(QStringLiteral("b"), QStringLiteral("DE"), {QStringLiteral("VLESS"), QStringLiteral("Hysteria2")})},
            QStringLiteral("a"));
        ServersScreen screen(*m_scope);
        screen.resize(900, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QListView *list = screen.list();
        list->setFocus(Qt::TabFocusReason);
        // On a card that is not the selected one the arrows choose nothing.
        list->setCurrentIndex(list->model()->index(1, 0));
        QTest::keyClick(list, Qt::Key_Right);
        QCOMPARE(serversProvider(*m_scope).value().protoChoice.value(QStringLiteral("b")), QString());
        // Back on the selected card, where the same arrow keys must now change the stored choice.
        list->setCurrentIndex(list->model()->index(0, 0));
        for (const int key : keys)
            QTest::keyClick(list, Qt::Key(key));
        QCOMPARE(serversProvider(*m_scope).value().protoChoice.value(QStringLiteral("a")), choice);
        QCOMPARE(serversProvider(*m_scope).value().selectedId, QStringLiteral("a"));
    }

    void tenThousandNodesBuildOnlyWhatIsInView()
    {
        makeScope();
        QList<QoviNode> many;
        many.reserve(10000);
        // 1 + i % 300 keeps the delays between 1 and 300, clear of the special values 0 and 999.
        for (int i = 0; i < 10000; ++i)
            many << node(QStringLiteral("n%1").arg(i), QStringLiteral("NL"), {QStringLiteral("VLESS")}, 1 + i % 300);
        setNodes(many, QStringLiteral("n0"));
        ServersScreen screen(*m_scope);
        screen.resize(900, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // An exposed window need not have painted its cards yet, so the first count is waited for.
        QTRY_VERIFY(screen.cardsBuilt() > 0);
        QCOMPARE(screen.header()->subtitleLabel()->text(), QString::fromUtf8("10000 узлов · выбран NL"));
        // Only the cards in view are painted, and only the first screenful plays the entrance.
        QVERIFY2(screen.cardsBuilt() < 20, qPrintable(QString::number(screen.cardsBuilt())));
        QVERIFY(screen.entranceRows() > 0 && screen.entranceRows() < 20);
        // A row far below the first screenful counts as fully faded in, so scrolling to it shows
        // the card at once.
        QCOMPARE(screen.entranceProgress(500), 1.0);
        screen.list()->scrollToBottom();
        // The jump paints the cards at the end of the list. The limit rises from 20 to 40, room
        // for a second screenful but not for the thousands of rows passed over.
        QTRY_VERIFY(screen.cardsBuilt() >= 10);
        QVERIFY(screen.cardsBuilt() < 40);
    }

    void openingRoundRunsOnceAfterTheFirstFrame()
    {
        makeScope();
        ServersScreen screen(*m_scope);
        // Building the screen must not start the round; it begins once the screen has been shown.
        QVERIFY(!screen.pinged());
        screen.resize(900, 700);
        screen.show();
        QTRY_VERIFY(screen.pinged());
        // The built-in nodes carry no host here: the round marks them unreachable at once.
        QTRY_COMPARE(serversProvider(*m_scope).value().nodes.first().pingMs, 999);
        // The flag has to drop when the round ends, because the buttons stay busy and without an
        // action as long as it is set.
        QVERIFY(!serversProvider(*m_scope).value().pinging);
    }
};

// Supplies a main that creates a QApplication, the object init() applies the theme to.
QTEST_MAIN(TestServersScreen)
#include "test_servers_screen.moc"
