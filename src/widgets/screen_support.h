#pragma once

#include <QGraphicsEffect>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QTimer;
class QVariantAnimation;

// Registers the screens' own icons (a resource of this static library) once.
void initScreenIcons();

// Runs `fn` once, right after the first frame of `widget`'s window has been drawn (at once if the
// window has been drawn already). Nothing runs when the widget is gone by then.
void runAfterFirstFrame(QWidget *widget, std::function<void()> fn);

// Draws its widget faded, shifted and scaled about its centre; used for entrance animations.
class EntranceEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    using QGraphicsEffect::QGraphicsEffect;

    void set(qreal opacity, QPointF offset, qreal scale = 1.0);
    qreal opacity() const { return m_opacity; }

protected:
    QRectF boundingRectFor(const QRectF &rect) const override;
    void draw(QPainter *painter) override;

private:
    qreal m_opacity = 1.0;
    QPointF m_offset;
    qreal m_scale = 1.0;
};

// A floating notice at the bottom of a window. Showing one removes the one shown at that moment,
// so notices replace each other instead of queueing.
class SnackBar : public QWidget {
    Q_OBJECT
public:
    static SnackBar *show(QWidget *anchor, const QString &text, int durationMs);
    // The notice shown in `anchor`'s window right now, if any.
    static SnackBar *current(QWidget *anchor);

    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SnackBar(QWidget *host, QString text, int durationMs);
    void place();

    QString m_text;
    QTimer *m_timer;
};

// A small spinning progress ring.
class SpinnerRing : public QWidget {
    Q_OBJECT
public:
    SpinnerRing(int size, QColor color, qreal stroke, QWidget *parent = nullptr);
    bool spinning() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    qreal m_stroke;
    qreal m_turn = 0;
    QVariantAnimation *m_anim;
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
    // radius < 0: fully rounded.
    TintBox(QColor fill, QColor border, qreal radius, QWidget *parent = nullptr, qreal borderWidth = 1);
    void setColors(QColor fill, QColor border, qreal borderWidth = 1);
    QColor fill() const { return m_fill; }
    QColor border() const { return m_border; }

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
