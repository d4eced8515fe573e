#pragma once

#include <QEasingCurve>
#include <QPointF>
#include <QPointer>
#include <QWidget>

class EntranceEffect;
class QVariantAnimation;

// How an element enters: after `delayMs` it fades in over `durationMs` while sliding into place
// from an offset given as a fraction of its own size (0.1 of its height below: {0, 0.1}; 5 % of
// its width to the right: {0.05, 0}) and growing from `fromScale`. The fade and the motion each
// follow their own curve.
struct Entrance {
    QPointF fromFraction;
    int delayMs = 0;
    int durationMs = 300;
    qreal fromScale = 1.0;
    QEasingCurve::Type fade = QEasingCurve::OutCubic;
    QEasingCurve::Type motion = QEasingCurve::OutCubic;
    // Waits for the first time the holder is shown instead of starting at once.
    bool onFirstShow = false;
};

// Holds one element and plays its entrance; the one entrance mechanism of the screens.
class SlideFadeIn : public QWidget {
    Q_OBJECT
public:
    SlideFadeIn(QWidget *child, const Entrance &entrance, QWidget *parent = nullptr);
    SlideFadeIn(QWidget *child, QPointF fromFraction, int delayMs, int durationMs, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    // 0 before the entrance, 1 once it has ended.
    qreal progress() const { return m_t; }
    bool finished() const { return m_t >= 1.0; }
    // Plays the entrance again from its start, without the delay.
    void replay();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void start(int delayMs);
    void apply(qreal t);

    QPointer<QWidget> m_child;
    Entrance m_entrance;
    qreal m_t = 0;
    bool m_started = false;
    EntranceEffect *m_effect = nullptr;
    QVariantAnimation *m_anim;
};
