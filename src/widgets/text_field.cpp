/*
 * Paints a line edit in three layers: the rounded panel, QLineEdit's own text on a transparent
 * base, then a caret bar. Focus changes and cursor moves go through restartBlink(), which resets
 * m_caretOn and the timer; each timeout then flips the flag and asks to repaint just the caret.
 */
#include "widgets/text_field.h"

#include "widgets/theme/qovi_theme.h"

#include <QGuiApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleHints>
#include <QTimer>

namespace {
constexpr int kCaretWidth = 2;
constexpr int kPadding = 12;

// The line edit's own caret, drawn zero pixels wide.
class NoCaretStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        return metric == PM_TextCursorWidth ? 0 : QProxyStyle::pixelMetric(metric, option, widget);
    }
};
} // namespace

QoviTextField::QoviTextField(QWidget *parent)
    : QLineEdit(parent)
    , m_blink(new QTimer(this))
{
    auto *style = new NoCaretStyle;
    // setStyle() takes no ownership, so the field becomes the parent that deletes the style.
    style->setParent(this);
    setStyle(style);
    setFrame(false);
    setTextMargins(kPadding, 0, kPadding, 0);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette pal = palette();
    // The line edit paints after the panel, so an opaque base would cover it.
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, QColor::fromRgba(QoviColors::textPrimary));
    pal.setColor(QPalette::PlaceholderText, QColor::fromRgba(QoviColors::textMuted));
    setPalette(pal);

    connect(m_blink, &QTimer::timeout, this, [this] {
        m_caretOn = !m_caretOn;
        update(caretRect());
    });
    // Typing and moving the caret show it at once, as a native caret does.
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] {
        // caretRect() already gives the new place here, so the whole field is repainted to wipe
        // the old caret.
        update();
        restartBlink();
    });
}

QRect QoviTextField::caretRect() const
{
    // The zero-width caret's rectangle spans the caret position -5 .. +4 px.
    const QRect r = cursorRect();
    return QRect(r.left() + 5, r.top(), kCaretWidth, r.height());
}

bool QoviTextField::caretShown() const
{
    return m_caretOn && hasFocus() && !isReadOnly();
}

void QoviTextField::restartBlink()
{
    m_caretOn = hasFocus();
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // A flash time of 1000 ms toggles the caret every 500; at zero the timer stops and a focused
    // caret stays lit.
    if (hasFocus() && flash > 0)
        m_blink->start(flash / 2);
    else
        m_blink->stop();
    update(caretRect());
}

void QoviTextField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    update();
    restartBlink();
}

void QoviTextField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    update();
    restartBlink();
}

void QoviTextField::paintEvent(QPaintEvent *event)
{
    {
        // The block ends this painter before QLineEdit::paintEvent() opens its own on the same
        // widget.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor::fromRgba(hasFocus() ? QoviColors::accent : QoviColors::line), 1));
        p.setBrush(QColor::fromRgba(QoviColors::panel));
        // The half-pixel inset centres the 1-pixel pen on the outermost pixels, so the border is
        // neither clipped nor smeared.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), QoviRadius::control, QoviRadius::control);
    }
    QLineEdit::paintEvent(event);
    if (caretShown()) {
        QPainter p(this);
        p.fillRect(caretRect(), QColor::fromRgba(QoviColors::accent));
    }
}
