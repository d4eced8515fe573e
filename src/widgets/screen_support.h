#pragma once

#include "widgets/theme/qovi_theme.h"
#include "widgets/screen_icons.h"

#include <QGraphicsEffect>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class AnimationGate;
class QKeyEvent;
class QTimer;
class QVariantAnimation;

// True when focus arrived by the keyboard (Tab, Shift+Tab, a shortcut): only then is a ring shown.
bool keyboardFocusReason(Qt::FocusReason reason);
// Space, Return or Enter, pressed once (not a held key's repeats): what activates a control.
bool isActivationKey(const QKeyEvent *event);
// The keyboard focus ring: an accent outline 2 px wide drawn just inside `rect`.
void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius);
// Gives screen readers the role `role` for `widget`; for QAccessible::CheckBox the widget's
// `checked` property is read as its state. Installs the factory on first use.
void setAccessibleRole(QWidget *widget, int role);

// Runs `fn` once, right after the first frame of `widget`'s window has been drawn (at once if the
// window has been drawn already). Nothing runs when the widget is gone by then.
void runAfterFirstFrame(QWidget *widget, std::function<void()> fn);

// Draws its widget faded, shifted and scaled about its centre: entrances and the hover growth of
// HoverTap. Switched off at rest, so that a resting element costs no offscreen pass.
class EntranceEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    using QGraphicsEffect::QGraphicsEffect;

    void set(qreal opacity, QPointF offset, qreal scale = 1.0);
    qreal opacity() const { return m_opacity; }
    // The transparent border of the source around what it actually draws; the painted bounds
    // leave it out.
    void setContentInset(QMargins inset);
    // What the effect paints, in the source's coordinates.
    QRectF paintedRect() const { return boundingRectFor(QRectF(sourceBoundingRect(Qt::LogicalCoordinates))); }

protected:
    QRectF boundingRectFor(const QRectF &rect) const override;
    void draw(QPainter *painter) override;

private:
    qreal m_opacity = 1.0;
    QPointF m_offset;
    qreal m_scale = 1.0;
    QMargins m_inset;
};

// What a notice tells: plain news, something done, something that failed. Each looks different.
enum class NoticeKind { info, success, failure };

// The window's one kind of notice: it floats at the bottom of a window, above every element marked
// with keepClear. Showing one removes the one shown at that moment anywhere in the window, so
// notices replace each other instead of queueing.
class SnackBar : public QWidget {
    Q_OBJECT
public:
    static SnackBar *show(QWidget *anchor, const QString &text, int durationMs,
                          NoticeKind kind = NoticeKind::info);
    // The notice shown in `anchor`'s window right now, if any.
    static SnackBar *current(QWidget *anchor);
    // Notices stay above `widget` while it is shown (a bottom bar, a banner).
    static void keepClear(QWidget *widget);

    QString text() const { return m_text; }
    NoticeKind kind() const { return m_kind; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SnackBar(QWidget *host, QString text, int durationMs, NoticeKind kind);
    void place();
    QList<QWidget *> keptClear() const;

    QString m_text;
    NoticeKind m_kind;
    QTimer *m_timer;
};

// The turning of a spinner: a turn every 900 ms while it is wanted and somebody can see `widget`;
// `onStep` repaints what shows it.
class SpinnerTurn : public QObject {
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 900;

    SpinnerTurn(QWidget *widget, std::function<void()> onStep, bool wanted = true);
    void setWanted(bool wanted);
    bool running() const;
    // 0 to 1 through a turn.
    qreal turn() const { return m_turn; }

    // Draws the ring (three quarters of a circle) inside `ring` at the turn `turn`.
    static void paint(QPainter &painter, const QRectF &ring, const QColor &color, qreal stroke, qreal turn);

private:
    void update();

    qreal m_turn = 0;
    bool m_wanted;
    QVariantAnimation *m_anim;
    AnimationGate *m_gate;
};

// A small spinning progress ring.
class SpinnerRing : public QWidget {
    Q_OBJECT
public:
    SpinnerRing(int size, QColor color, qreal stroke, QWidget *parent = nullptr);
    bool spinning() const { return m_turn->running(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    qreal m_stroke;
    SpinnerTurn *m_turn;
};

// A word painted with a gradient of the theme (the product word).
class GradientWord : public QWidget {
    Q_OBJECT
public:
    GradientWord(QString text, QFont font, QWidget *parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QFont m_font;
};

// The logo mark image, optionally clipped to a circle and with a soft gold glow around it.
class LogoMark : public QWidget {
    Q_OBJECT
public:
    LogoMark(int size, bool circle, int glow, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_size;
    bool m_circle;
    int m_glow;
};

// A rounded box with its own fill and border; holds whatever layout the caller gives it.
class TintBox : public QWidget {
    Q_OBJECT
public:
    // radius < 0 (QoviRadius::full): fully rounded.
    TintBox(QColor fill, QColor border, qreal radius, QWidget *parent = nullptr, qreal borderWidth = 1);
    TintBox(const QoviTint &tint, qreal radius, QWidget *parent = nullptr);
    void setColors(QColor fill, QColor border, qreal borderWidth = 1);
    QColor fill() const { return m_fill; }
    QColor border() const { return m_border; }

    // Paints such a box into `rect` (the border inside it), for elements that draw themselves. A
    // transparent border draws none.
    static void paint(QPainter &painter, const QRectF &rect, const QBrush &fill, const QColor &border, qreal radius,
                      qreal borderWidth = 1);
    static void paint(QPainter &painter, const QRectF &rect, const QoviTint &tint, qreal radius)
    {
        paint(painter, rect, tint.fill, tint.border, radius);
    }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_border;
    qreal m_radius;
    qreal m_borderWidth;
};

// An icon of the bundled set in a fixed colour.
class IconLabel : public QWidget {
    Q_OBJECT
public:
    IconLabel(QString name, int size, QColor color, QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QString name() const { return m_name; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    int m_size;
    QColor m_color;
};

// A label with a text style of the theme in a colour of our choosing.
class QLabel;
QLabel *styledLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);

// A one-line label cut with an ellipsis when it is too narrow; text() keeps the whole text.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(QString text, QFont font, QColor color, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    // The text as drawn at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QFont m_font;
    QColor m_color;
};
