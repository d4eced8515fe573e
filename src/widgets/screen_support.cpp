/*
 * Supplies the shared pieces that screens are put together from: a hook for the first painted
 * frame, an entrance effect, a notice bar, spinners, painted labels and boxes, and helpers for
 * keyboard focus and accessibility. The painted widgets keep their text, font and colours as
 * members and draw straight from them. Spinners run while they are wanted and an AnimationGate is
 * open, and the notice bar deletes itself when its timer ends. Marks on foreign widgets, such as
 * the accessible role or the wish to be kept clear, travel as dynamic properties that are read
 * back later.
 */
#include "widgets/screen_support.h"

#include "widgets/theme/qovi_theme.h"
#include "widgets/animation_gate.h"
#include "widgets/screen_icons.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

// ---- runAfterFirstFrame

namespace {

// Goes through the event loop twice: a zero timer arms the filter, the window's next paint removes
// it, and a second zero timer runs the function. As a child of the widget it dies with it, which
// also cancels a pending timer, so the function does not run for a widget that is gone.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget *widget, std::function<void()> fn)
        : QObject(widget)
        , m_widget(widget)
        , m_fn(std::move(fn))
    {
        // The window is looked up one turn later, so a widget that is put into its parent right
        // after this call is watched through the window it ends up in, not as a window of its own.
        QTimer::singleShot(0, this, [this] { arm(); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint) {
            // Removed at the first paint, so that further paints before the timer fires do not
            // queue the function again.
            m_window->removeEventFilter(this);
            // The frame is being drawn now; run once it is done.
            QTimer::singleShot(0, this, [this] { fire(); });
        }
        return false;
    }

private:
    void arm()
    {
        if (!m_widget)
            return;
        m_window = m_widget->window();
        m_window->installEventFilter(this);
        // Drawn already: a new frame is due anyway once this widget is part of it.
        if (m_window->isVisible())
            m_window->update();
    }

    void fire()
    {
        // The function may delete the widget and this watch with it. It therefore runs from a
        // local variable, and no member is touched after the call.
        auto fn = std::move(m_fn);
        deleteLater();
        if (fn && m_widget)
            fn();
    }

    QPointer<QWidget> m_widget;
    QPointer<QWidget> m_window;
    std::function<void()> m_fn;
};

} // namespace

void runAfterFirstFrame(QWidget *widget, std::function<void()> fn)
{
    new FirstFrameWatch(widget, std::move(fn));
}

// ---- EntranceEffect

void EntranceEffect::set(qreal opacity, QPointF offset, qreal scale)
{
    m_opacity = opacity;
    m_offset = offset;
    m_scale = scale;
    // At rest (opacity 1, no offset, scale 1) the effect is switched off, and the widget draws
    // directly instead of by way of a pixmap.
    setEnabled(!(qFuzzyCompare(opacity, 1.0) && offset.isNull() && qFuzzyCompare(scale, 1.0)));
    // boundingRectFor depends on the offset and scale just stored; without this call the area of
    // the previous step would be repainted.
    updateBoundingRect();
    update();
}

void EntranceEffect::setContentInset(QMargins inset)
{
    m_inset = inset;
    updateBoundingRect();
}

QRectF EntranceEffect::boundingRectFor(const QRectF &rect) const
{
    // Grown about the centre when drawn larger (a hovered element), moved by the offset.
    const QPointF c = rect.center();
    // A scale under 1 still claims the full size. For a 100 × 40 rect at 1.03 without inset, the
    // corners move from (0, 0) and (100, 40) to (-1.5, -0.6) and (101.5, 40.6), rounded outwards
    // to (-2, -1) and (102, 41). With an offset of (0, 12) the union with the unshifted box then
    // reaches from y = -1 down to 53.
    const qreal s = qMax<qreal>(1.0, m_scale);
    const QRectF content = rect.marginsRemoved(QMarginsF(m_inset));
    const QRectF scaled = QRectF(c + (content.topLeft() - c) * s, c + (content.bottomRight() - c) * s).toAlignedRect();
    return scaled.translated(m_offset).united(scaled);
}

void EntranceEffect::draw(QPainter *painter)
{
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
    if (pixmap.isNull())
        return;
    // The size in logical units, to match the offset: a 200 × 80 pixmap at a device pixel ratio of
    // 2 counts as 100 × 40. Raw pixels would put the centre in the wrong place.
    const QSizeF logical = pixmap.deviceIndependentSize();
    const QPointF centre = QPointF(offset) + QPointF(logical.width() / 2, logical.height() / 2);
    painter->save();
    painter->setOpacity(painter->opacity() * m_opacity);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Read from the last call to the first: the centre goes to the origin, the pixmap is scaled
    // there, then it moves back with the offset added. The offset itself is thus not scaled.
    painter->translate(centre + m_offset);
    painter->scale(m_scale, m_scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

// ---- SnackBar

namespace {
const char *const kSnackName = "snackBar";
const char *const kKeepClear = "qoviKeepClear";
constexpr int kSnackIcon = 18;
constexpr int kSnackIconGap = 10;

QString snackIcon(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::success:
        return QStringLiteral("check_circle");
    case NoticeKind::failure:
        return QStringLiteral("error_outline");
    case NoticeKind::info:
        break;
    }
    return QString();
}

QRgb snackTone(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::success:
        return QoviColors::accent;
    case NoticeKind::failure:
        return QoviColors::danger;
    case NoticeKind::info:
        break;
    }
    return QoviColors::line;
}
} // namespace

SnackBar::SnackBar(QWidget *host, QString text, int durationMs, NoticeKind kind)
    : QWidget(host)
    , m_text(std::move(text))
    , m_kind(kind)
    , m_timer(new QTimer(this))
{
    setObjectName(QLatin1String(kSnackName));
    initScreenIcons();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(m_text);
    setAccessibleRole(this, QAccessible::AlertMessage);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QObject::deleteLater);
    m_timer->start(durationMs);
    host->installEventFilter(this);
    // The bars it keeps clear of may come, go or move while it shows.
    for (QWidget *bar : keptClear())
        bar->installEventFilter(this);
    // Placed before it is shown, so that it does not appear at its default position first.
    place();
    // Qualified because the static show() of this class hides the inherited one. A child created
    // in a window already on screen stays hidden until it is shown.
    QWidget::show();
    raise();
}

void SnackBar::keepClear(QWidget *widget)
{
    // Mark a bar before the notice appears: place() reads the marks afresh each time, but the
    // notice follows the moves of those bars alone that were marked when it was made.
    widget->setProperty(kKeepClear, true);
}

QList<QWidget *> SnackBar::keptClear() const
{
    QList<QWidget *> bars;
    for (QWidget *w : parentWidget()->findChildren<QWidget *>())
        if (w->property(kKeepClear).toBool())
            bars.append(w);
    return bars;
}

SnackBar *SnackBar::current(QWidget *anchor)
{
    QWidget *host = anchor->window();
    const auto bars = host->findChildren<SnackBar *>(QLatin1String(kSnackName), Qt::FindDirectChildrenOnly);
    for (SnackBar *bar : bars)
        if (!bar->property("qoviGone").toBool())
            return bar;
    return nullptr;
}

SnackBar *SnackBar::show(QWidget *anchor, const QString &text, int durationMs, NoticeKind kind)
{
    if (!anchor)
        return nullptr;
    QWidget *host = anchor->window();
    // One notice at a time: the one on screen goes at once.
    while (SnackBar *old = current(anchor)) {
        // deleteLater leaves the old bar among the host's children until the event loop runs.
        // Without this mark current() would find it again and the loop would not end.
        old->setProperty("qoviGone", true);
        old->hide();
        old->deleteLater();
    }
    return new SnackBar(host, text, durationMs, kind);
}

void SnackBar::place()
{
    QWidget *host = parentWidget();
    // Rests 24 above the host's lower edge, or 12 above the highest visible bar if that is higher.
    // In a host 800 high with a bar at y = 740 the bottom is min(776, 728) = 728.
    int bottom = host->height() - 24;
    for (QWidget *bar : keptClear())
        if (bar->isVisible())
            bottom = qMin(bottom, bar->mapTo(host, QPoint(0, 0)).y() - 12);
    const QFont font = QoviTheme::font(TextRole::bodyMedium);
    const QFontMetrics fm(font);
    const int icon = snackIcon(m_kind).isEmpty() ? 0 : kSnackIcon + kSnackIconGap;
    // A host 400 wide allows 368, one 800 wide stops at 560. Of the 368 the text gets 332, or 304
    // beside an icon. The 36 here and the 26 in the height are the 18 and 13 that paintEvent
    // leaves on each side; change them together, or the text wraps differently from what was
    // measured.
    const int maxWidth = qMax(120, qMin(560, host->width() - 32));
    const QRect textRect = fm.boundingRect(QRect(0, 0, maxWidth - 36 - icon, 1000), Qt::TextWordWrap, m_text);
    const int w = qMin(maxWidth, textRect.width() + 36 + icon);
    const int h = qMax(textRect.height(), icon ? kSnackIcon : 0) + 26;
    setGeometry((host->width() - w) / 2, bottom - h, w, h);
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
        if (watched != this)
            place();
        break;
    default:
        break;
    }
    // The filter just repositions the notice; the event still goes on to the widget it was meant
    // for.
    return false;
}

void SnackBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tone = QColor::fromRgba(snackTone(m_kind));
    TintBox::paint(p, rect(), QColor::fromRgba(QoviColors::surfaceRaised),
                   m_kind == NoticeKind::info ? tone : qoviAlpha(tone.rgba(), 0.7), QoviRadius::control);
    QRect text = rect().adjusted(18, 13, -18, -13);
    if (const QString icon = snackIcon(m_kind); !icon.isEmpty()) {
        const QPoint at(text.left(), (height() - kSnackIcon) / 2);
        QoviTheme::drawIcon(p, at, icon, kSnackIcon, tone);
        text.setLeft(text.left() + kSnackIcon + kSnackIconGap);
    }
    p.setFont(QoviTheme::font(TextRole::bodyMedium));
    p.setPen(QColor::fromRgba(QoviColors::textPrimary));
    p.drawText(text, Qt::TextWordWrap | Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

// ---- SpinnerTurn

SpinnerTurn::SpinnerTurn(QWidget *widget, std::function<void()> onStep, bool wanted)
    : QObject(widget)
    , m_wanted(wanted)
    , m_anim(new QVariantAnimation(this))
{
    m_anim->setStartValue(0.0);
    m_anim->setEndValue(1.0);
    m_anim->setDuration(kPeriodMs);
    m_anim->setLoopCount(-1);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this, onStep = std::move(onStep)](const QVariant &v) {
        m_turn = v.toReal();
        if (onStep)
            onStep();
    });
    // The gate's argument is ignored, since update() asks the gate itself and combines the answer
    // with m_wanted.
    m_gate = new AnimationGate(widget, [this](bool) { update(); });
}

void SpinnerTurn::setWanted(bool wanted)
{
    m_wanted = wanted;
    update();
}

bool SpinnerTurn::running() const
{
    return m_anim->state() == QAbstractAnimation::Running;
}

// Both setWanted and the gate end up here, so their order does not matter. While stopped, m_turn
// keeps its last value and a repaint shows the arc standing still.
void SpinnerTurn::update()
{
    const bool run = m_wanted && m_gate->open();
    if (run && !running())
        m_anim->start();
    else if (!run)
        m_anim->stop();
}

void SpinnerTurn::paint(QPainter &painter, const QRectF &ring, const QColor &color, qreal stroke, qreal turn)
{
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree, anticlockwise when positive, so the minus makes
    // the arc turn clockwise. A turn of 0.25 starts at -1440, which is -90 degrees; the span of
    // 270 degrees leaves a quarter of the ring open.
    painter.drawArc(ring, int(-turn * 360 * 16), 270 * 16);
}

// ---- SpinnerRing

SpinnerRing::SpinnerRing(int size, QColor color, qreal stroke, QWidget *parent)
    : QWidget(parent)
    , m_color(std::move(color))
    , m_stroke(stroke)
    , m_turn(new SpinnerTurn(this, [this] { update(); }))
{
    setFixedSize(size, size);
}

void SpinnerRing::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half the stroke lies outside the arc's path, and another half pixel leaves room for
    // antialiasing: a stroke of 3 is inset by 2.
    const qreal inset = m_stroke / 2 + 0.5;
    SpinnerTurn::paint(p, QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_color, m_stroke, m_turn->turn());
}

// ---- GradientWord

GradientWord::GradientWord(QString text, QFont font, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_font(std::move(font))
{
}

QSize GradientWord::sizeHint() const
{
    const QFontMetrics fm(m_font);
    return {fm.horizontalAdvance(m_text) + 4, fm.height()};
}

void GradientWord::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF fm(m_font);
    const qreal w = fm.horizontalAdvance(m_text);
    const qreal x = (width() - w) / 2;
    QPainterPath path;
    // Text becomes a path so that it can be filled with a gradient. addText wants the baseline: at
    // height 40, ascent 24 and descent 8 it is at 28, so the line runs from 4 to 36, centred. The
    // gradient spans the path's own box, not the wider widget.
    path.addText(QPointF(x, (height() + fm.ascent() - fm.descent()) / 2), m_font, m_text);
    p.fillPath(path, QoviTheme::goldGradient(path.boundingRect()));
}

// ---- LogoMark

LogoMark::LogoMark(int size, bool circle, int glow, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_circle(circle)
    , m_glow(glow)
{
    // The glow adds its width on each side: size 96 with glow 24 makes 144, with the image at (24,
    // 24). The gradient's radius is half of that, 72, so it fades out just at the widget's edge.
    setFixedSize(size + 2 * glow, size + 2 * glow);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LogoMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF image(m_glow, m_glow, m_size, m_size);
    if (m_glow > 0) {
        QRadialGradient glow(rect().center(), width() / 2.0);
        glow.setColorAt(0, qoviAlpha(QoviColors::gold, 0.35));
        glow.setColorAt(0.55, qoviAlpha(QoviColors::gold, 0.12));
        glow.setColorAt(1, qoviAlpha(QoviColors::gold, 0.0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(rect());
    }
    // Clipped after the glow is drawn, which would otherwise be cut off at the circle too.
    if (m_circle) {
        QPainterPath clip;
        clip.addEllipse(image);
        p.setClipPath(clip);
    }
    QoviTheme::drawLogo(p, image);
}

// ---- TintBox

TintBox::TintBox(QColor fill, QColor border, qreal radius, QWidget *parent, qreal borderWidth)
    : QWidget(parent)
    , m_fill(std::move(fill))
    , m_border(std::move(border))
    , m_radius(radius)
    , m_borderWidth(borderWidth)
{
}

void TintBox::setColors(QColor fill, QColor border, qreal borderWidth)
{
    m_fill = std::move(fill);
    m_border = std::move(border);
    m_borderWidth = borderWidth;
    update();
}

TintBox::TintBox(const QoviTint &tint, qreal radius, QWidget *parent)
    : TintBox(tint.fill, tint.border, radius, parent)
{
}

void TintBox::paint(QPainter &painter, const QRectF &rect, const QBrush &fill, const QColor &border, qreal radius,
                    qreal borderWidth)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so half its width is taken off to keep the border inside
    // the rect. A negative radius gives a pill: 100 × 40 with a border of 1 becomes 99 × 39 with a
    // radius of 19.5.
    const qreal inset = borderWidth / 2;
    const QRectF box = rect.adjusted(inset, inset, -inset, -inset);
    const qreal r = radius < 0 ? box.height() / 2 : radius;
    // A pen of width 0 would still draw a hairline in Qt, so no border means no pen.
    painter.setPen(border.alpha() && borderWidth > 0 ? QPen(border, borderWidth) : QPen(Qt::NoPen));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, r, r);
    painter.restore();
}

void TintBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, rect(), m_fill, m_border, m_radius, m_borderWidth);
}

// ---- IconLabel

IconLabel::IconLabel(QString name, int size, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_size(size)
    , m_color(std::move(color))
{
    initScreenIcons();
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconLabel::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void IconLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Centred, so that a box larger than the icon keeps it in the middle.
    QoviTheme::drawIcon(p, QPointF((width() - m_size) / 2.0, (height() - m_size) / 2.0), m_name, m_size, m_color);
}

QLabel *styledLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    QPalette pal = label->palette();
    // QLabel draws plain text in the WindowText colour by default; the rest of the palette stays
    // as it was.
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// ---- ElidedLabel

ElidedLabel::ElidedLabel(QString text, QFont font, QColor color, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_font(std::move(font))
    , m_color(std::move(color))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // The size hint follows from the text, so the layout has to ask again; update() alone would
    // repaint at the old width.
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const
{
    // Line breaks become spaces because the label shows a single line. The text is cut to the
    // current width at each call, so a resize needs no stored result.
    QString oneLine = m_text;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QFontMetrics(m_font).elidedText(oneLine, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm(m_font);
    return {qMin(fm.horizontalAdvance(m_text) + 2, 4000), fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Lets a layout squeeze the label far below its text, which then elides.
    return {10, QFontMetrics(m_font).height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(m_font);
    p.setPen(m_color);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

bool keyboardFocusReason(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

bool isActivationKey(const QKeyEvent *event)
{
    const int key = event->key();
    // Auto-repeat is left out, so holding the key down activates once.
    return !event->isAutoRepeat() && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter);
}

void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(QoviColors::accent), 2));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide, so an inset of 1 keeps the ring within the rect. A negative radius gives
    // a pill, as in TintBox::paint.
    const QRectF ring = rect.adjusted(1, 1, -1, -1);
    const qreal r = radius < 0 ? ring.height() / 2 : radius;
    painter.drawRoundedRect(ring, r, r);
    painter.restore();
}

namespace {
constexpr char kRoleProperty[] = "qoviAccessibleRole";

// A widget that stands for a standard control: its role comes from the widget, and a check box
// reports its `checked` property.
class RoleAccessible : public QAccessibleWidget {
public:
    RoleAccessible(QWidget *widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
        // A widget given the CheckBox role should have a toggled(bool) signal and a checked
        // property; without the property, state() reports it as unchecked.
        if (role == QAccessible::CheckBox)
            addControllingSignal(QStringLiteral("toggled(bool)"));
    }

    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        if (role() == QAccessible::CheckBox) {
            st.checkable = true;
            st.checked = widget()->property("checked").toBool();
        }
        if (widget()->focusPolicy() != Qt::NoFocus)
            st.focusable = true;
        return st;
    }

    QString text(QAccessible::Text t) const override
    {
        QString own = QAccessibleWidget::text(t);
        if (t != QAccessible::Name || !own.isEmpty())
            return own;
        // Unnamed: read the texts it shows, as a sighted user would.
        QStringList shown;
        // isVisibleTo asks whether a label is hidden within this widget, so the name can be read
        // while the window itself is not on screen. Labels "Sound" and " On " give "Sound, On".
        for (const QLabel *label : widget()->findChildren<QLabel *>())
            if (label->isVisibleTo(widget()) && !label->text().trimmed().isEmpty())
                shown << label->text().trimmed();
        return shown.join(QStringLiteral(", "));
    }

    QStringList actionNames() const override
    {
        return role() == QAccessible::CheckBox ? QStringList{toggleAction()} : QStringList{pressAction()};
    }

    void doAction(const QString &name) override
    {
        if (name != toggleAction() && name != pressAction())
            return;
        // The widget's own key handling does what a press would.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        // sendEvent delivers at once, so events on the stack will do. Press and release both go
        // out, which serves widgets that act on either.
        QCoreApplication::sendEvent(widget(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(widget(), &release);
    }
};

QAccessibleInterface *roleFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(kRoleProperty);
    // Returning null for an unmarked widget leaves it to the other accessibility factories.
    if (!role.isValid())
        return nullptr;
    return new RoleAccessible(widget, QAccessible::Role(role.toInt()));
}
} // namespace

void setAccessibleRole(QWidget *widget, int role)
{
    // A static local, so the factory is installed once, at the first call, however many widgets
    // get a role.
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // Stored before the query below, because roleFactory reads the property when that query
    // creates the face.
    widget->setProperty(kRoleProperty, role);
    // Naming the widget first may have made its accessible face already, with the plain role.
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    // Qt keeps a face once made, so one with another role is dropped, and the next query builds it
    // anew through roleFactory. A face just created with the right role stays.
    if (face && face->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
}
