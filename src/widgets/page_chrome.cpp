/*
 * Building blocks for pages: styled labels, a card, a button, a header, a button row and a centred
 * column. A QoviButton pairs a HoverTap, which takes the taps, with a QoviButtonFace, which holds
 * caption, icon and busy state and draws them; changes of action or busy state go through
 * applyAction(). PageHeader and ColumnKeeper both react to resizes, the first by turning its row,
 * the second by rewriting the page's margins, which columnRect() later reads back.
 */
#include "widgets/page_chrome.h"

#include "core/russian_text.h"

#include "widgets/spinner_turn.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

QLabel *qoviLabel(const QString &text, TextRole role, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    const TextStyle style = QoviTheme::text(role);
    label->setFont(style.font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, style.color);
    label->setPalette(pal);
    return label;
}

QLabel *wrappingLabel(const QString &text, TextRole role, QWidget *parent)
{
    // The words are bound here only, so a later setText() on the label has to bind its own text.
    QLabel *label = qoviLabel(RussianText::bindShortWords(text), role, parent);
    label->setWordWrap(true);
    return label;
}

// ---- QoviCard

QoviCard::QoviCard(QWidget *child, QMargins padding, QWidget *parent)
    : QFrame(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    // Without a child the card is still a valid, empty box.
    if (child)
        layout->addWidget(child);
}

void QoviCard::paintBox(QPainter &painter, const QRectF &rect, qreal radius)
{
    // The fill is 55% opaque, so what lies behind shows through.
    TintBox::paint(painter, rect, qoviAlpha(QoviColors::surface, 0.55), QColor::fromRgba(QoviColors::line), radius);
}

void QoviCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintBox(p, rect());
}

// ---- QoviButton

namespace {
// The size hints, the transform and the painting share these numbers; a size changed in only one
// of them would put the content out of place.
constexpr int kButtonHeight = 42;
constexpr int kButtonPadX = 16;
constexpr int kIconSize = 18;
constexpr int kIconGap = 8;
QFont buttonFont()
{
    return QoviTheme::font(TextRole::button);
}
} // namespace

QoviButtonFace::QoviButtonFace(QString label, QString icon, bool primary, QWidget *parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_icon(std::move(icon))
    , m_primary(primary)
    , m_spinner(new SpinnerTurn(
          this, [this] { update(spinnerArea()); }, false))
{
    // Taps must reach the QoviButton around the face. The spinner's callback above repaints
    // spinnerArea() alone, not the whole button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void QoviButtonFace::setLabel(const QString &label)
{
    if (label == m_label)
        return;
    m_label = label;
    // The caption's width is part of sizeHint(), so the layout has to ask again; a repaint alone
    // would keep the old width.
    updateGeometry();
    update();
}

QColor QoviButtonFace::foreground() const
{
    return QColor::fromRgba(m_primary ? QoviColors::accent : QoviColors::textSecondary);
}

void QoviButtonFace::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    m_spinner->setWanted(busy);
    // The whole face, not just the spinner: without an icon the caption also shifts when the 26 px
    // slot appears or goes.
    update();
}

bool QoviButtonFace::spinning() const
{
    return m_spinner->running();
}

int QoviButtonFace::iconSlot() const
{
    // A button without an icon centres its caption alone, except for the spinner while busy.
    return m_busy || !m_icon.isEmpty() ? kIconSize + kIconGap : 0;
}

QSize QoviButtonFace::sizeHint() const
{
    const QFontMetrics fm(buttonFont());
    // An 80 px caption with an icon asks for 32 + 26 + 80 + 2 = 140 px. The last 2 px match the
    // slack in the text rectangle of paintEvent().
    return {kButtonPadX * 2 + iconSlot() + fm.horizontalAdvance(m_label) + 2, kButtonHeight};
}

QSize QoviButtonFace::minimumSizeHint() const
{
    // Room for the paddings and an icon only, 50 px; between this and the preferred width the
    // content is shrunk.
    return {kButtonPadX * 2 + kIconSize, kButtonHeight};
}

qreal QoviButtonFace::captionScale() const
{
    const QFontMetricsF fm(buttonFont());
    const qreal needed = iconSlot() + fm.horizontalAdvance(m_label);
    const qreal available = width() - 2 * kButtonPadX;
    // The second test covers an empty caption without an icon on a button narrower than its
    // padding, which would otherwise divide by zero.
    if (needed <= available || needed <= 0)
        return 1.0;
    // An icon and a 100 px caption need 126 px; a 95 px button has 63, giving 0.5. The floor keeps
    // the scale above zero when the padding leaves no room.
    return qMax<qreal>(0.05, available / needed);
}

QTransform QoviButtonFace::contentTransform() const
{
    // The content is centred and only as wide as it needs; a narrow button shrinks it to fit.
    const qreal contentWidth = iconSlot() + QFontMetricsF(buttonFont()).horizontalAdvance(m_label);
    const qreal scale = captionScale();
    // The steps act on a point in reverse: shift left by half the content, scale, then move to the
    // button's centre. The content's own origin is thus its left edge at mid-height. In the 95 px
    // example that edge lands at 47.5 - 63 / 2 = 16, just the padding.
    QTransform t;
    t.translate(width() / 2.0, height() / 2.0);
    t.scale(scale, scale);
    t.translate(-contentWidth / 2.0, 0);
    return t;
}

QRect QoviButtonFace::spinnerArea() const
{
    // Must stay the same rectangle as in paintEvent(), or the spinner would turn outside the area
    // being refreshed.
    const QRectF iconRect(0, -kIconSize / 2.0, kIconSize, kIconSize);
    // Rounded outwards and widened by 2 px, so that softened edges are repainted too.
    return contentTransform().mapRect(iconRect).toAlignedRect().adjusted(-2, -2, 2, 2);
}

void QoviButtonFace::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_primary)
        TintBox::paint(p, rect(), qoviTint(QoviColors::accent, TintLevel::tag), QoviRadius::control);
    else
        TintBox::paint(p, rect(), QColor::fromRgba(QoviColors::surfaceRaised), QColor::fromRgba(QoviColors::line),
                       QoviRadius::control);

    const QColor fg = foreground();
    const QFont font = buttonFont();
    const QFontMetricsF fm(font);
    const qreal textWidth = fm.horizontalAdvance(m_label);

    // Combined with the painter's present transform instead of replacing it. The box is already
    // drawn, so only the content shrinks.
    p.setTransform(contentTransform(), true);
    const QRectF iconRect(0, -kIconSize / 2.0, kIconSize, kIconSize);
    if (m_busy) {
        SpinnerTurn::paint(p, iconRect.adjusted(2, 2, -2, -2), fg, 2, m_spinner->turn());
    } else if (!m_icon.isEmpty()) {
        QoviTheme::drawIcon(p, iconRect.topLeft(), m_icon, kIconSize, fg);
    }
    p.setFont(font);
    p.setPen(fg);
    // Starts after the icon slot and is centred on y = 0; the extra 2 px are spare room against
    // rounding.
    p.drawText(QRectF(iconSlot(), -fm.height() / 2, textWidth + 2, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               m_label);
}

QoviButton::QoviButton(const QString &label, const QString &icon, std::function<void()> onTap, bool busy, bool primary,
                       QWidget *parent)
    : HoverTap(new QoviButtonFace(label, icon, primary), {}, kHoverScale, parent)
    , m_face(static_cast<QoviButtonFace *>(child()))
    , m_action(std::move(onTap))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(label);
    setFocusRadius(QoviRadius::control);
    setFocusOnAccent(primary);
    m_face->setBusy(busy);
    // Last, since it reads the busy state just given to the face; the base class was built with no
    // action.
    applyAction();
}

void QoviButton::setBusy(bool busy)
{
    m_face->setBusy(busy);
    applyAction();
}

void QoviButton::setLabel(const QString &label)
{
    // A name that only repeated the caption follows it.
    if (accessibleName() == m_face->label())
        setAccessibleName(label);
    // Follows the name check above, which needs the old caption.
    m_face->setLabel(label);
}

void QoviButton::setAction(std::function<void()> onTap)
{
    m_action = std::move(onTap);
    applyAction();
}

// m_action itself is left alone while busy, so setBusy(false) restores the tap, and an action set
// in the meantime takes effect then.
void QoviButton::applyAction()
{
    // While busy the button has no action: no hover, no hand pointer, taps ignored.
    setOnTap(m_face->busy() ? std::function<void()>{} : m_action);
}

// ---- PageHeader

PageHeader::PageHeader(const QString &title, const QString &subtitle, QWidget *trailing, QWidget *parent)
    : QWidget(parent)
    , m_trailing(trailing)
{
    m_column = new QWidget(this);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_title = qoviLabel(title, TextRole::headlineMedium, m_column);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    m_subtitle = wrappingLabel(subtitle, TextRole::bodyMedium, m_column);
    m_subtitle->setObjectName(QStringLiteral("pageSubtitle"));
    column->addWidget(m_title);
    column->addWidget(m_subtitle);

    m_row = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(16);
    // The text column takes all the spare width and leaves the trailing widget its own size.
    m_row->addWidget(m_column, 1, Qt::AlignTop);
    if (m_trailing)
        m_row->addWidget(m_trailing, 0, Qt::AlignTop | Qt::AlignRight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void PageHeader::arrange(int width)
{
    if (!m_trailing)
        return;
    const bool beside = width >= kBesideWidth;
    // Runs on every resize, so the layout is touched only when the width crosses kBesideWidth.
    if (beside == m_beside)
        return;
    m_beside = beside;
    m_row->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_row->setSpacing(beside ? 16 : 12);
    m_row->setAlignment(m_trailing, beside ? (Qt::AlignTop | Qt::AlignRight) : (Qt::AlignTop | Qt::AlignLeft));
    // Stacked, the header needs another height than side by side.
    updateGeometry();
}

void PageHeader::resizeEvent(QResizeEvent *event)
{
    arrange(event->size().width());
    QWidget::resizeEvent(event);
}

// ---- FaceRow

void FaceRow::setGeometry(const QRect &rect)
{
    // Laid out once to learn the end buttons' widths, then again reaching out by their insets.
    QHBoxLayout::setGeometry(rect);
    // A HoverTap rests its child inside its own edges, so without this the visible end buttons
    // would stop short of the row's edges. Anything else at an end, a hidden button or an empty
    // row, where the last index is -1, counts as 0.
    const auto inset = [this](int index) {
        QLayoutItem *item = index >= 0 && index < count() ? itemAt(index) : nullptr;
        auto *tap = item ? qobject_cast<HoverTap *>(item->widget()) : nullptr;
        return tap && tap->isVisibleTo(parentWidget()) ? HoverTap::restingInset(tap->width(), tap->hoverScale()) : 0;
    };
    const int left = inset(0);
    const int right = inset(count() - 1);
    // With insets of 3 at both ends, a row from 0 to 300 is laid out from -3 to 303.
    if (left || right)
        QHBoxLayout::setGeometry(rect.adjusted(-left, 0, right, 0));
}

// ---- keepToColumn

namespace {

class ColumnKeeper : public QObject {
public:
    ColumnKeeper(QWidget *page, QMargins margins)
        : QObject(page)
        , m_margins(margins)
    {
        // A name, as the class has no meta-object of its own to be found by.
        setObjectName(QStringLiteral("columnKeeper"));
        page->installEventFilter(this);
        // The page may already have its size, and then no resize would come to set the margins.
        apply(page);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            apply(static_cast<QWidget *>(watched));
        return QObject::eventFilter(watched, event);
    }

private:
    void apply(QWidget *page) const
    {
        // A page without a layout yet is left as it is; a resize after it gets one applies the
        // margins.
        if (!page->layout())
            return;
        const int room = page->width() - m_margins.left() - m_margins.right();
        // Only room beyond the column's width is shared out; a narrower page keeps the plain
        // margins.
        const int extra = qMax(0, room - QoviMetrics::columnWidth);
        const int left = m_margins.left() + extra / 2;
        // The right side takes the remainder, so no pixel is lost: an extra of 101 adds 50 on the
        // left and 51 on the right.
        page->layout()->setContentsMargins(left, m_margins.top(), m_margins.right() + extra - extra / 2,
                                           m_margins.bottom());
    }

    QMargins m_margins;
};

} // namespace

void keepToColumn(QWidget *page, QMargins margins)
{
    // The page is the parent and deletes the keeper with itself.
    new ColumnKeeper(page, margins);
}

QWidget *columnPage(QWidget *screen)
{
    if (!screen)
        return nullptr;
    // The screen comes first, as it may be the page itself; the first match wins.
    const QList<QWidget *> candidates = QList<QWidget *>{screen} + screen->findChildren<QWidget *>();
    // Direct children only, otherwise a container would match through the keeper of a page nested
    // in it.
    for (QWidget *widget : candidates)
        if (widget->findChild<QObject *>(QStringLiteral("columnKeeper"), Qt::FindDirectChildrenOnly))
            return widget;
    return nullptr;
}

QRect columnRect(const QWidget *page)
{
    // In the page's own coordinates: a page 1000 wide with side margins of 150 gives a column 700
    // wide from x = 150. A null page or one without a layout gives an empty rectangle.
    return page && page->layout() ? page->rect().marginsRemoved(page->layout()->contentsMargins()) : QRect();
}
