/*
 * Checks the shared widgets: cut text, buttons, fonts and icons, the text field, scroll bars, the
 * page header, tiles, the animated background and Tab order. A test builds its own widgets,
 * simulates input, a new size or the passing of time, and reads back accessors, rendered pixels or
 * the focused widget. The tests share only what sits on the application: the theme set by
 * initTestCase() and the caret flash time that one test changes. Much of the behaviour runs on
 * timers, so checks that wait use the QTRY macros, while plain checks right after a step demand an
 * immediate effect.
 */
#include "widgets/clamped_label.h"
#include "widgets/elided_label.h"
#include "widgets/hover_tap.h"
#include "widgets/page_chrome.h"
#include "widgets/qovi_background.h"
#include "widgets/stat_tile.h"
#include "widgets/tab_stops.h"
#include "widgets/text_field.h"
#include "widgets/theme/qovi_theme.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Sends the enter event straight to the widget, so hovering is tested without moving the real
// pointer. sendEvent() delivers before it returns, which is why the event can live on the stack.
void enter(QWidget *w)
{
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(w, &event);
}

// Where Tab goes from `w`: the next widget in the focus chain that takes Tab focus.
QWidget *nextTabStop(QWidget *w)
{
    QWidget *next = w->nextInFocusChain();
    // The chain is a ring. Stopping at w itself means that a window with no other Tab stop gives
    // back w instead of looping for ever.
    while (next != w && !((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(w->window())))
        next = next->nextInFocusChain();
    return next;
}

// Counterpart of enter(). A leave event carries no position, so a plain QEvent is enough.
void leave(QWidget *w)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
}

} // namespace

class TestSharedElements : public QObject {
    Q_OBJECT
private slots:
    // Text too wide for its place ends in an ellipsis after whole letters, never clipped.
    void cutTextEndsInAnEllipsis_data()
    {
        QTest::addColumn<int>("width");
        // 900 also serves the test as the mark for "not cut": the checks compare the width with
        // this number, so another width that fits the whole text would need them changed.
        QTest::newRow("wide enough") << 900;
        QTest::newRow("cut") << 160;
        QTest::newRow("very narrow") << 40;
    }
    void cutTextEndsInAnEllipsis()
    {
        QFETCH(int, width);
        const QString text = QString::fromUtf8("Нидерланды · Амстердам — подписка до 31 декабря, трафик без ограничений");
        const QChar ellipsis(0x2026);
        // Accepts the whole text, or a beginning of it followed by an ellipsis. chopped(1) takes
        // off the ellipsis and trimmed() a space left before it: "Нидерланды …" becomes
        // "Нидерланды", which the text starts with.
        const auto cutWell = [&](const QString &shown, const QString &whole) {
            if (shown == whole)
                return true;
            return shown.endsWith(ellipsis) && whole.startsWith(shown.chopped(1).trimmed());
        };
        // Built from the same role as both labels, so the widths measured here are the ones the
        // labels have to keep to.
        const QFontMetrics metrics(QoviTheme::font(TextRole::bodyMedium));
        ElidedLabel one(text, QoviTheme::font(TextRole::bodyMedium), Qt::white);
        one.resize(width, 24);
        QVERIFY2(cutWell(one.shownText(), text), qPrintable(one.shownText()));
        // Catches both mistakes: text cut although there is room, and text reported whole although
        // it cannot fit.
        QCOMPARE(one.shownText() == text, width == 900);
        QVERIFY(metrics.horizontalAdvance(one.shownText()) <= width);

        ClampedLabel two(text, TextRole::bodyMedium, 2);
        two.resize(width, 200);
        const QStringList lines = two.shownLines();
        QVERIFY(!lines.isEmpty() && lines.size() <= 2);
        for (const QString &line : lines)
            QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
        // An ellipsis at the end of the last line is required when text was left out and forbidden
        // when all of it is shown.
        QCOMPARE(lines.last().endsWith(ellipsis), width != 900);
        // Every letter shown is in the text, in order: nothing cut mid-letter or made up.
        QString joined = lines.join(QLatin1Char(' '));
        // The ellipsis is not part of the source text, so it has to go before the words are looked
        // up.
        if (joined.endsWith(ellipsis))
            joined.chop(1);
        const QStringList words = joined.simplified().split(QLatin1Char(' '));
        qsizetype from = 0;
        for (const QString &word : words) {
            // Each search starts where the previous word ended, so the words must come in the
            // order of the text. A word broken over two lines still passes: "Нидер" is found at 0
            // and "ланды" from 5 on.
            const qsizetype at = text.indexOf(word, from);
            QVERIFY2(at >= 0, qPrintable(word));
            from = at + word.size();
        }
    }

    void buttonWorksByKeyWithRingOnlyForKeyboardFocus_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("taps");
        QTest::newRow("space") << int(Qt::Key_Space) << 1;
        QTest::newRow("return") << int(Qt::Key_Return) << 1;
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << 1;
        QTest::newRow("other key") << int(Qt::Key_A) << 0;
    }

    void buttonWorksByKeyWithRingOnlyForKeyboardFocus()
    {
        QFETCH(int, key);
        QFETCH(int, taps);
        int tapped = 0;
        QWidget host;
        // A second button is there so that Tab has another stop to come from and go to.
        auto *before = new QoviButton(
            QStringLiteral("Первая"), QString(), [] {}, false, false, &host);
        auto *button = new QoviButton(
            QStringLiteral("Обновить"), QString(), [&tapped] { ++tapped; }, false, false, &host);
        button->move(0, 60);
        host.resize(300, 120);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Tab order follows creation.
        QCOMPARE(nextTabStop(before), static_cast<QWidget *>(button));
        // From the last button the chain wraps round to the first, so the two are the only Tab
        // stops in the host.
        QCOMPARE(nextTabStop(button), static_cast<QWidget *>(before));

        // The resting face is the reference. Focus from a mouse press must leave the picture
        // identical, pixel for pixel; focus by Tab must change it.
        const QImage rest = button->grab().toImage();
        button->setFocus(Qt::MouseFocusReason);
        QVERIFY(!button->showsFocusRing());
        QCOMPARE(button->grab().toImage(), rest);
        // The focus is dropped first because setFocus() on the widget that already has it sends no
        // new focus event, and the button would never learn of the Tab reason.
        button->clearFocus();
        button->setFocus(Qt::TabFocusReason);
        QVERIFY(button->showsFocusRing());
        // The ring is drawn in the accent colour over the face.
        const QImage ring = button->grab().toImage();
        QVERIFY(ring != rest);
        const QColor accent = QColor::fromRgba(QoviColors::accent);
        bool accentFound = false;
        // Walks along the middle row of pixels, which the ring has to cross at the sides of the
        // button. Each channel may be up to 7 off, to allow for smoothed edges.
        for (int x = 0; x < ring.width() && !accentFound; ++x) {
            const QColor c = ring.pixelColor(x, ring.height() / 2);
            accentFound = qAbs(c.red() - accent.red()) < 8 && qAbs(c.green() - accent.green()) < 8 &&
                          qAbs(c.blue() - accent.blue()) < 8;
        }
        QVERIFY(accentFound);

        QTest::keyClick(button, Qt::Key(key));
        // A single key click must give exactly one tap, or none for the letter, so a button that
        // acted on both press and release would fail.
        QCOMPARE(tapped, taps);

        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(button);
        QVERIFY(access);
        QCOMPARE(access->role(), QAccessible::Button);
        QCOMPARE(access->text(QAccessible::Name), QStringLiteral("Обновить"));
    }

    void busyButtonTakesNoFocus()
    {
        // Busy from the start, through the last argument. While busy the button is left out of Tab
        // order and takes no focus by click either; setBusy(false) has to bring both back.
        QoviButton button(
            QStringLiteral("Обновить"), QString(), [] {}, true);
        QCOMPARE(button.focusPolicy(), Qt::NoFocus);
        button.setBusy(false);
        QCOMPARE(button.focusPolicy(), Qt::StrongFocus);
    }

    void arrowKeysScrollThePagePastAButton()
    {
        // The arrows belong to the page: a focused button keeps focus and the page scrolls.
        QScrollArea area;
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        auto *first = new QoviButton(
            QStringLiteral("Первая"), QString(), [] {});
        column->addWidget(first);
        // The gap makes the page far taller than the 200 pixel view, so there is something to
        // scroll. It also puts the second button below the first, where a Down that moved the
        // focus would land.
        column->addSpacing(2000);
        column->addWidget(new QoviButton(
            QStringLiteral("Вторая"), QString(), [] {}));
        area.setWidget(page);
        area.resize(300, 200);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        first->setFocus(Qt::TabFocusReason);
        // Sent to the button, not to the scroll area. Qt passes a key event on to the parent only
        // when the widget ignores it, so the page scrolls only if the button lets the arrow
        // through.
        QTest::keyClick(first, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(first));
        QVERIFY(area.verticalScrollBar()->value() > 0);
    }

    // Qt Test calls this by its name before the first test, whatever its place among the slots.
    // Fonts, colours and the scroll bar style checked here rely on the theme being set.
    void initTestCase() { QoviTheme::dark(*qApp); }

    void bundledFontsCoverLatinAndCyrillic()
    {
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Sora")));
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Manrope")));
        QVERIFY(QFontDatabase::writingSystems(QStringLiteral("Manrope")).contains(QFontDatabase::Cyrillic));
        const QFont title = QoviTheme::font(TextRole::headlineMedium);
        // Compares the whole list, not just the first entry, so a fallback family added to the
        // theme font fails here.
        QCOMPARE(title.families(), QStringList{QStringLiteral("Manrope")});
        QCOMPARE(title.pixelSize(), 24);
        QCOMPARE(title.weight(), QFont::Bold);
    }

    void everyRoleIsSetInOneRealFace_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("family");
        const QString manrope = QStringLiteral("Manrope");
        const QString sora = QStringLiteral("Sora");
        // Walks the numeric values of the enum, so it relies on displayLarge being the first role,
        // navBar the last and no gaps in between. A role added after navBar would get no row.
        for (int r = int(TextRole::displayLarge); r <= int(TextRole::navBar); ++r) {
            const auto role = TextRole(r);
            // The three brand roles are the ones expected in Sora; every other role in the range
            // is expected in Manrope.
            const bool wordmark =
                role == TextRole::brandLarge || role == TextRole::brandMedium || role == TextRole::brandSmall;
            QTest::addRow("role %d", r) << r << (wordmark ? sora : manrope);
        }
    }

    void everyRoleIsSetInOneRealFace()
    {
        QFETCH(int, role);
        QFETCH(QString, family);
        const QFont font = QoviTheme::font(TextRole(role));
        // A single family: no second one can take over the glyphs of one script.
        QCOMPARE(font.families(), QStringList{family});
        // QFont keeps what was asked for, while QFontInfo tells what was matched. Comparing the
        // two shows a substitute that the QFont alone would hide.
        const QFontInfo info(font);
        QCOMPARE(info.family(), family);
        // The weight asked for is a bundled face, not the nearest lighter one made bolder.
        QCOMPARE(info.weight(), font.weight());
        // Goes down to the loaded face itself, so a weight made up by thickening a lighter face
        // does not count, and supportsCharacter() asks this face without any fallback font.
        const QRawFont raw = QRawFont::fromFont(font);
        QCOMPARE(raw.familyName(), family);
        QCOMPARE(raw.weight(), font.weight());
        if (family == QStringLiteral("Manrope")) {
            // Mixed lines: the Latin names and the Russian around them come from this face.
            for (const QChar c : QStringLiteral("Telegram NL-3 sing-box MTProto Kill Switch Подписка ё «»—…·"))
                QVERIFY2(raw.supportsCharacter(c), qPrintable(QString(c)));
        }
    }

    void selectionAndHintColours_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QRgb>("color");
        QTest::newRow("selection") << int(QPalette::Highlight) << QoviColors::accent;
        QTest::newRow("selected text") << int(QPalette::HighlightedText) << QoviColors::background;
        QTest::newRow("hint") << int(QPalette::PlaceholderText) << QoviColors::textMuted;
    }

    void selectionAndHintColours()
    {
        QFETCH(int, role);
        QFETCH(QRgb, color);
        // What a field actually uses, in every state it can be in.
        QoviTextField field;
        // The inactive group matters because it colours a selection while the window is in the
        // background; a theme that set only the active group would fail.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            QCOMPARE(field.palette().color(group, QPalette::ColorRole(role)).rgba(), color);
    }

    void caretIsAccentAndBlinks()
    {
        // The flash time covers one whole cycle of on and off, so the caret should change about
        // every 100 ms, which keeps the waits below short. It is set before the field gets its
        // focus.
        QApplication::setCursorFlashTime(200);
        QWidget window;
        auto *field = new QoviTextField(&window);
        field->setFont(QoviTheme::font(TextRole::field));
        field->setGeometry(10, 10, 300, 44);
        window.resize(320, 64);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("abc"));
        QTRY_VERIFY(field->hasFocus());

        // Collects the colours of one pixel column over the middle third of the height, so the
        // border at top and bottom stays out. `at` is in widget units: with a pixel ratio of 2, 50
        // becomes image column 100. Alpha is forced to opaque so the values compare with plain
        // colours.
        const auto column = [field](int at) {
            const QImage img = field->grab().toImage();
            const int x = qRound(at * img.devicePixelRatio());
            QSet<QRgb> colours;
            for (int y = img.height() / 3; y < 2 * img.height() / 3; ++y)
                colours.insert(img.pixel(x, y) | 0xff000000u);
            return colours;
        };
        // The caret sits just after the typed text, in the accent colour.
        const int textEnd = field->textMargins().left() + QFontMetrics(field->font()).horizontalAdvance(QStringLiteral("abc"));
        QVERIFY2(qAbs(field->caretRect().left() - textEnd) <= 3, qPrintable(QString::number(field->caretRect().left())));
        // The caret may be in the off half of its cycle just now, so the test waits for the on
        // half before it takes the picture.
        QTRY_VERIFY(field->caretShown());
        // Kept from here on, so the same column is looked at again once the caret has blinked off.
        const int caretX = field->caretRect().center().x();
        QVERIFY(column(caretX).contains(QoviColors::accent | 0xff000000u));
        // Its own face shows: the panel inside, an accent border while focused.
        const QImage face = field->grab().toImage();
        const qreal dpr = face.devicePixelRatio();
        // 30 pixels in from the right edge lies well past the three typed letters in a field 300
        // wide, so it is plain panel. The same spot serves below as the sample of an empty face.
        QCOMPARE(face.pixel(qRound((field->width() - 30) * dpr), face.height() / 2) | 0xff000000u,
                 QoviColors::panel | 0xff000000u);
        const QColor edge = face.pixelColor(face.width() / 2, 0);
        // The outermost pixel row may be blended with what lies behind it, so only a clear lead of
        // green over red is asked for, not the exact accent.
        QVERIFY2(edge.green() > edge.red() + 40, qPrintable(edge.name()));
        // Blinked off, nothing of a caret is left there: the column is the field's empty face.
        QTRY_VERIFY(!field->caretShown());
        QCOMPARE(column(caretX), column(field->width() - 30));
        // Without focus it stays off.
        field->clearFocus();
        // 250 ms is longer than the whole 200 ms cycle, so a blink timer left running would have
        // fired by now.
        QTest::qWait(250);
        QVERIFY(!field->caretShown());
        // The flash time belongs to the whole application; without this line the tests that follow
        // would run with the short one.
        QApplication::setCursorFlashTime(1000);
    }

    void bundledImagesLoad()
    {
        QImageReader ico(QStringLiteral(":/icon/app_tray.ico"));
        // An .ico file holds the same picture in several sizes. imageCount() tells how many there
        // are, and read() shows that one can be decoded.
        QVERIFY(ico.imageCount() >= 4);
        QVERIFY(!ico.read().isNull());
        QVERIFY(!QImage(QStringLiteral(":/icon/logo_mark.png")).isNull());
        const QStringList icons = {QStringLiteral("shield"), QStringLiteral("dns"),
                                   QStringLiteral("send"),   QStringLiteral("download_for_offline"),
                                   QStringLiteral("tune"),   QStringLiteral("lock"),
                                   QStringLiteral("remove"), QStringLiteral("crop_square"),
                                   QStringLiteral("close")};
        for (const QString &name : icons) {
            // Tinted: the shape keeps its coverage and takes the colour.
            const QImage img = QoviTheme::icon(name, 24, QColor::fromRgba(QoviColors::accent)).toImage();
            // One fully opaque pixel in exactly the accent colour is enough. Partly transparent
            // pixels are passed over, because rounding in premultiplied colours can shift their
            // values a little.
            bool painted = false;
            for (int y = 0; y < img.height() && !painted; ++y)
                for (int x = 0; x < img.width() && !painted; ++x)
                    painted = qAlpha(img.pixel(x, y)) == 255 &&
                              (img.pixel(x, y) & 0xFFFFFFu) == (QoviColors::accent & 0xFFFFFFu);
            QVERIFY2(painted, qPrintable(name));
        }
    }

    void thinScrollBarsShownWhileScrolling()
    {
        QScrollArea area;
        auto *tall = new QWidget;
        // A content height of 2000 in a view 300 high makes the vertical bar necessary and leaves
        // room for the jump to 500 below.
        tall->setFixedSize(200, 2000);
        area.setWidget(tall);
        area.resize(240, 300);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QScrollBar *bar = area.verticalScrollBar();
        // The style is asked with the bar itself as the widget, so the answer is the one that
        // holds for this bar and not a general default.
        QCOMPARE(bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar), 6);
        QVERIFY(bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar));

        // At rest nothing is drawn; right after scrolling the thumb is.
        auto drawn = [bar] {
            QImage img(bar->size(), QImage::Format_ARGB32);
            img.fill(Qt::transparent);
            // Renders the bar alone on a transparent image. Without the DrawWindowBackground flag
            // the background is not filled in, so a pixel that is not transparent comes from what
            // the bar itself draws.
            bar->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (qAlpha(img.pixel(x, y)) > 0)
                        return true;
            return false;
        };
        QVERIFY(!drawn());
        // The picture is taken right after this, without a wait, so the thumb has to be there at
        // once and not only after a fade.
        bar->setValue(500);
        QVERIFY(drawn());
    }

    void pageHeaderBreakpoint_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("beside");
        // 480 and 479 sit on either side of the break: 480 is the narrowest width that still has
        // the trailing widget beside the title.
        QTest::newRow("480 beside") << 480 << true;
        QTest::newRow("479 below") << 479 << false;
        QTest::newRow("wide") << 900 << true;
        QTest::newRow("narrow") << 300 << false;
    }
    void pageHeaderBreakpoint()
    {
        QFETCH(int, width);
        QFETCH(bool, beside);
        QWidget host;
        auto *trailing = new QLabel(QStringLiteral("trailing"));
        auto *header = new PageHeader(QString::fromUtf8("Серверы"), QString::fromUtf8("Подзаголовок"), trailing, &host);
        // Arrive from the other side, so the switch itself is exercised.
        header->resize(beside ? 300 : 900, 200);
        host.show();
        header->resize(width, 200);
        // Lets posted layout requests run, so the geometry read below is the final one for this
        // width.
        QApplication::processEvents();
        QCOMPARE(header->trailingBeside(), beside);
        const QRect column = header->titleLabel()->parentWidget()->geometry();
        const QRect t = trailing->geometry();
        // Beside means to the right of the title column with the tops level; below means under the
        // column with the left edges level.
        if (beside) {
            QVERIFY(t.left() >= column.right());
            QCOMPARE(t.top(), column.top());
        } else {
            QVERIFY(t.top() > column.bottom());
            QCOMPARE(t.left(), column.left());
        }
    }

    void hoverTapScalesOnlyWithAnAction()
    {
        int taps = 0;
        HoverTap withAction(
            new QLabel(QStringLiteral("x")), [&taps] { ++taps; }, 1.06);
        // An empty callback means there is no action. Such a HoverTap must not set a hand cursor,
        // take the hover state or grow, although it has the same scale as the other one.
        HoverTap without(new QLabel(QStringLiteral("y")), {}, 1.06);
        withAction.resize(80, 40);
        without.resize(80, 40);
        withAction.show();
        without.show();

        QCOMPARE(withAction.cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(!without.testAttribute(Qt::WA_SetCursor));

        enter(&withAction);
        enter(&without);
        QVERIFY(withAction.hovered());
        QVERIFY(!without.hovered());
        QTRY_COMPARE(withAction.currentScale(), 1.06);
        // Waits for the full length of the animation and 50 ms more. Checked at once, a scale that
        // had only started to grow could still read 1.0 and pass.
        QTest::qWait(HoverTap::kScaleMs + 50);
        QCOMPARE(without.currentScale(), 1.0);

        leave(&withAction);
        QTRY_COMPARE(withAction.currentScale(), 1.0);

        // Of these three clicks only the first counts: the second uses the right button and the
        // third hits the widget without an action. Hence one tap at the end.
        QTest::mouseClick(&withAction, Qt::LeftButton);
        QTest::mouseClick(&withAction, Qt::RightButton);
        QTest::mouseClick(&without, Qt::LeftButton);
        QCOMPARE(taps, 1);
    }

    void busyButtonShowsSpinnerAndIgnoresTaps()
    {
        int taps = 0;
        QoviButton button(
            QString::fromUtf8("Обновить"), QStringLiteral("shield"), [&taps] { ++taps; }, true, true);
        button.resize(200, 42);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        // Waited for, since the spinner runs only while the button is on show and may start a
        // little after the window appears.
        QTRY_VERIFY(button.face()->spinning());
        QVERIFY(!button.hasAction());
        QVERIFY(!button.testAttribute(Qt::WA_SetCursor));
        QTest::mouseClick(&button, Qt::LeftButton);
        // The pointer arrives while the button is busy, and this must leave no hover state behind.
        enter(&button);
        QCOMPARE(taps, 0);
        QVERIFY(!button.hovered());

        button.setBusy(false);
        // Checked without a wait: the spinner has to stop within the setBusy() call.
        QVERIFY(!button.face()->spinning());
        QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(taps, 1);
        // A new enter event is needed, because the one sent while the button was busy was ignored.
        enter(&button);
        QTRY_COMPARE(button.currentScale(), QoviButton::kHoverScale);
    }

    void nestedHoverTapsBothDraw()
    {
        // A hovered list card that holds a hovered primary button: both enlarged, both visible.
        auto *button = new QoviButton(
            QStringLiteral("Go"), QStringLiteral("shield"), [] {}, false, true);
        auto *card = new QoviCard(button, 20);
        HoverTap outer(
            card, [] {}, 1.01);
        outer.resize(260, 100);
        outer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&outer));
        // Both get the event, as when the pointer rests on the button and is therefore over the
        // card as well.
        enter(&outer);
        enter(button);
        QTRY_COMPARE(outer.currentScale(), 1.01);
        QTRY_COMPARE(button->currentScale(), QoviButton::kHoverScale);
        const QImage shot = outer.grab().toImage();
        const QPoint mid = button->mapTo(&outer, button->rect().center());
        bool accentNearby = false;
        // Looks at points up to 40 pixels to either side of the centre, because the centre itself
        // may fall on a letter or the icon. Scaling blends pixels, so a loose test for the accent
        // is used: green above 120 with red below 80.
        for (int dx = -40; dx <= 40 && !accentNearby; ++dx) {
            const QRgb px = shot.pixel(mid.x() + dx, mid.y());
            accentNearby = qGreen(px) > 120 && qRed(px) < 80;
        }
        QVERIFY(accentNearby);
    }

    void buttonCaptionShrinksInsteadOfCutting()
    {
        QoviButton button(QString::fromUtf8("Очень длинная подпись кнопки"), QStringLiteral("tune"));
        // At its own size hint the button has room for the whole caption, so the scale has to be
        // exactly 1.0. That gives the starting point for the narrow case.
        button.resize(button.sizeHint());
        button.show();
        QApplication::processEvents();
        QCOMPARE(button.face()->captionScale(), 1.0);
        // 90 pixels have to hold the icon and a caption of 28 characters, so the text must be
        // drawn at less than 0.6 of its size.
        button.resize(90, 42);
        QApplication::processEvents();
        QVERIFY(button.face()->captionScale() < 0.6);
    }

    void statTileNumber_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        // One decimal is always shown: 12.345 becomes 12.3, and the whole number 7 gets its ".0".
        QTest::newRow("rounded to one decimal") << QStringLiteral("12.345") << QStringLiteral("12.3");
        QTest::newRow("whole") << QStringLiteral("7") << QStringLiteral("7.0");
        QTest::newRow("empty") << QString() << QStringLiteral("0.0");
        // Text that cannot be read as a number counts as 0, the same as empty text, so the tile
        // never shows the raw input.
        QTest::newRow("not a number") << QStringLiteral("fast") << QStringLiteral("0.0");
        // The spaces around the number are ignored: " 3.24 " is read as 3.24 and shown as 3.2.
        QTest::newRow("spaces") << QStringLiteral(" 3.24 ") << QStringLiteral("3.2");
    }
    void statTileNumber()
    {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        StatTile tile(QStringLiteral("shield"), QString::fromUtf8("Загрузка"), value,
                      QColor::fromRgba(QoviColors::accent));
        QCOMPARE(tile.shownText(), shown);
        // The caption is given as "Загрузка" and comes back in capitals, so the conversion has to
        // work for Cyrillic too.
        QCOMPARE(tile.caption(), QString::fromUtf8("ЗАГРУЗКА"));
        QCOMPARE(StatTile::unit(), QStringLiteral("Mbps"));
    }

    void statTileAnimatesToTheNewValue()
    {
        StatTile tile(QStringLiteral("shield"), QString::fromUtf8("Загрузка"), QStringLiteral("2"),
                      QColor::fromRgba(QoviColors::accent));
        tile.resize(240, StatTile::kHeight);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        // The first value is there as soon as the tile is shown, without counting up from 0; only
        // a later change is animated.
        QCOMPARE(tile.shownText(), QStringLiteral("2.0"));
        tile.setValue(QStringLiteral("48.76"));
        QVERIFY(tile.animating());
        QTest::qWait(100);
        // After 100 ms the number has to be strictly between the two values. This relies on the
        // animation lasting noticeably longer than that wait.
        QVERIFY(tile.shownNumber() > 2.0 && tile.shownNumber() < 48.76);
        QTRY_VERIFY(!tile.animating());
        // At the end the target itself is rounded, 48.76 to 48.8, so a last frame that stopped
        // short of it would show.
        QCOMPARE(tile.shownText(), QStringLiteral("48.8"));
    }

    void backgroundTrianglesAreStable()
    {
        const QColor tint = QColor::fromRgba(QoviColors::accent);
        // Two calls with the same size, tint and phase have to agree exactly. If the triangles
        // were drawn from fresh random numbers, they would jump about from one frame to the next.
        const auto a = QoviBackground::triangles(QSizeF(800, 600), tint, 0.3);
        const auto b = QoviBackground::triangles(QSizeF(800, 600), tint, 0.3);
        QCOMPARE(a.size(), QoviBackground::kTriangles);
        for (int i = 0; i < a.size(); ++i) {
            QCOMPARE(a[i].points, b[i].points);
            QCOMPARE(a[i].color, b[i].color);
            // The alpha has to lie between 0.05 and 0.13; the extra 0.001 on either side absorbs
            // rounding when the colour is stored.
            QVERIFY(a[i].color.alphaF() >= 0.05f - 1e-3f && a[i].color.alphaF() <= 0.13f + 1e-3f);
        }
        // Another phase only moves them up or down, by at most 3 pixels.
        const auto c = QoviBackground::triangles(QSizeF(800, 600), tint, 0.8);
        bool moved = false;
        for (int i = 0; i < a.size(); ++i) {
            QCOMPARE(c[i].points[0].x(), a[i].points[0].x());
            // With a shift of up to 3 pixels either way from the resting place, two phases can be
            // 6 apart: one at +3, the other at -3.
            QVERIFY(qAbs(c[i].points[0].y() - a[i].points[0].y()) <= 6.0);
            moved = moved || c[i].points[0].y() != a[i].points[0].y();
        }
        // Without this, triangles that ignored the phase altogether would pass the loop above.
        QVERIFY(moved);

        QImage one(320, 240, QImage::Format_RGB32);
        QImage two(320, 240, QImage::Format_RGB32);
        QPainter p1(&one);
        QPainter p2(&two);
        QoviBackground::paintLayer(p1, QSizeF(320, 240), tint, 0.5);
        QoviBackground::paintLayer(p2, QSizeF(320, 240), tint, 0.5);
        // Both painters are finished before the images are read and compared.
        p1.end();
        p2.end();
        QCOMPARE(one, two);
    }

    void backgroundStepRepaintsOnlyWhereTrianglesMove_data()
    {
        QTest::addColumn<qreal>("phase");
        QTest::newRow("glow at its highest") << 0.5;
        QTest::newRow("quarter") << 0.25;
        QTest::newRow("late") << 0.9;
    }
    void backgroundStepRepaintsOnlyWhereTrianglesMove()
    {
        // One phase step with the glow on the same pixel row: every pixel that changes lies in
        // the area the step repaints, and that area is a small part of the page.
        QFETCH(qreal, phase);
        const QColor tint = QColor::fromRgba(QoviColors::accent);
        const QSize size(480, 320);
        QoviBackground background(tint);
        background.resize(size);
        // One step of the animation, the smallest change of phase the widget makes. The repainted
        // area is worked out for such a pair of neighbouring phases.
        const qreal next = phase + 1.0 / QoviBackground::kPhaseSteps;
        background.setPhase(phase);
        const QImage before = background.grab().toImage();
        background.setPhase(next);
        QCOMPARE(background.phase(), next);
        const QImage after = background.grab().toImage();
        const QRegion moved = QoviBackground::movedArea(QSizeF(size), tint, phase, next);
        int changed = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                if (before.pixel(x, y) == after.pixel(x, y))
                    continue;
                ++changed;
                // A pixel that changed outside the area would keep its old colour on screen,
                // because a partial repaint would never reach it. The message gives its position.
                QVERIFY2(moved.contains(QPoint(x, y)), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            }
        }
        // If nothing had changed, the loop would have checked no pixel at all and the test would
        // prove nothing.
        QVERIFY(changed > 0);
        // The rectangles of a QRegion do not overlap, so their areas can simply be added. The
        // total has to stay under a fifth of the page: 480 by 320 is 153600 pixels, so fewer than
        // 30720.
        qint64 covered = 0;
        for (const QRect &r : moved)
            covered += qint64(r.width()) * r.height();
        QVERIFY2(covered * 5 < qint64(size.width()) * size.height(), qPrintable(QString::number(covered)));
    }

    void backgroundStepRepaintsWhereTheGlowMoves()
    {
        // Over the first steps of the phase the glow moves by whole pixels now and then: on every
        // step, each pixel that changes lies in the area the step repaints.
        const QColor tint = QColor::fromRgba(QoviColors::gold);
        const QSize size(360, 240);
        QoviBackground background(tint);
        background.resize(size);
        int glowSteps = 0;
        // Goes through the first quarter of the phase at most and ends early once three steps with
        // a moving glow were seen, since two full pictures are rendered and compared on each step.
        for (int step = 0; step < QoviBackground::kPhaseSteps / 4 && glowSteps < 3; ++step) {
            const qreal from = qreal(step) / QoviBackground::kPhaseSteps;
            const qreal to = qreal(step + 1) / QoviBackground::kPhaseSteps;
            background.setPhase(from);
            const QImage before = background.grab().toImage();
            background.setPhase(to);
            const QImage after = background.grab().toImage();
            // This area has to cover the glow as well as the triangles, while movedArea() below
            // knows only the triangles. A changed pixel inside the first but outside the second
            // therefore comes from the glow.
            const QRegion repainted = background.repaintArea(from, to);
            const QRegion triangles = QoviBackground::movedArea(QSizeF(size), tint, from, to);
            bool glowMoved = false;
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    if (before.pixel(x, y) == after.pixel(x, y))
                        continue;
                    QVERIFY2(repainted.contains(QPoint(x, y)),
                             qPrintable(QStringLiteral("step %1: %2,%3").arg(step).arg(x).arg(y)));
                    glowMoved = glowMoved || !triangles.contains(QPoint(x, y));
                }
            }
            // A step counts once, as 0 or 1, however many of its pixels changed.
            glowSteps += glowMoved;
        }
        // Makes sure the case was really met: with fewer than three steps of a moving glow, the
        // loop would have tested little more than the triangles.
        QVERIFY(glowSteps >= 3);
    }

    void backgroundStopsWhileHiddenOrMinimised()
    {
        QWidget window;
        window.resize(400, 300);
        auto *background = new QoviBackground(QColor::fromRgba(QoviColors::gold), nullptr, &window);
        background->resize(400, 300);
        // The window has not been shown yet, so the animation must not have started by itself.
        QVERIFY(!background->running());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(background->running());
        const qreal before = background->phase();
        // running() alone could be true without any progress, so the phase is watched until it
        // moves.
        QTRY_VERIFY(background->phase() != before);

        window.hide();
        QTRY_VERIFY(!background->running());
        const qreal frozen = background->phase();
        QTest::qWait(120);
        // Frozen means exactly equal after the wait, so no late step may slip in after the stop.
        QCOMPARE(background->phase(), frozen);

        window.show();
        QTRY_VERIFY(background->running());
        // Qt still counts a minimised window as visible, so this needs handling of its own beside
        // hiding.
        window.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(!background->running());
        window.setWindowState(Qt::WindowNoState);
        QTRY_VERIFY(background->running());
    }

    void spinnerStopsWhileHidden()
    {
        QWidget window;
        // The button stays busy from start to end; only the visibility of its window changes, so
        // that alone has to stop and restart the spinner.
        auto *button = new QoviButton(QStringLiteral("x"), QStringLiteral("shield"), {}, true, false, &window);
        button->resize(120, 42);
        window.show();
        QTRY_VERIFY(button->face()->spinning());
        window.hide();
        QTRY_VERIFY(!button->face()->spinning());
        window.show();
        QTRY_VERIFY(button->face()->spinning());
    }

    // A button made again after the cards below it still comes before them in Tab order.
    void tabStopsFollowTheLayout()
    {
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        // An empty place at the top of the column, filled only after the cards exist.
        auto *slot = new QHBoxLayout;
        column->addLayout(slot);
        QList<QPushButton *> cards;
        for (int i = 0; i < 2; ++i) {
            cards << new QPushButton(QStringLiteral("card %1").arg(i), &page);
            column->addWidget(cards.last());
        }
        // Created after the cards, so the plain focus chain, which follows creation, would reach
        // it last, although it stands first on the page.
        auto *remade = new QPushButton(QStringLiteral("section"), &page);
        slot->addWidget(remade);
        // Sits in the layout like the others but is hidden, so it must be missing from the list of
        // stops.
        auto *hidden = new QPushButton(QStringLiteral("hidden"), &page);
        column->addWidget(hidden);
        hidden->hide();
        page.show();
        page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        QCOMPARE(tabStopsInLayoutOrder(&page), (QList<QWidget *>{remade, cards[0], cards[1]}));
        remade->setFocus();
        // The second argument gives the direction: true goes forward, false goes back. The list is
        // built anew for each call, so it matches the layout at that moment.
        QVERIFY(focusNextStop(tabStopsInLayoutOrder(&page), true));
        QCOMPARE(QApplication::focusWidget(), cards[0]);
        // Two steps back from card 0: the first lands on the section button, the second goes past
        // the beginning and round to the last stop, card 1.
        QVERIFY(focusNextStop(tabStopsInLayoutOrder(&page), false));
        QVERIFY(focusNextStop(tabStopsInLayoutOrder(&page), false));
        QCOMPARE(QApplication::focusWidget(), cards[1]);
    }
};

QTEST_MAIN(TestSharedElements)
#include "test_shared_elements.moc"
