#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

// Holds one element and plays its entrance once: after `delayMs` it fades in over `durationMs`
// while sliding into place from an offset given as a fraction of its own size (0.1 of its height
// below: {0, 0.1}; 5 % of its width to the right: {0.05, 0}).
class SlideFadeIn : public QWidget {
    Q_OBJECT
public:
    SlideFadeIn(QWidget *child, QPointF fromFraction, int delayMs, int durationMs, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    // 0 before the entrance, 1 once it has ended.
    qreal progress() const { return m_t; }
    bool finished() const { return m_t >= 1.0; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(qreal t);

    QPointer<QWidget> m_child;
    QPointF m_from;
    qreal m_t = 0;
    QGraphicsOpacityEffect *m_fade = nullptr;
    QVariantAnimation *m_anim;
};
