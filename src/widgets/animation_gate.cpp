/*
 * Turns show, hide, window-state and parent events of a widget and its top-level window into one
 * flag, and calls back only when that flag flips. Each recheck first moves the filter to the
 * current window, then compares fresh visibility with the stored value. The flag starts false and
 * the constructor reports nothing, so the first callback can only be true.
 */
#include "widgets/animation_gate.h"

#include <QEvent>
#include <QTimer>

AnimationGate::AnimationGate(QWidget *widget, std::function<void(bool)> onChange)
    : QObject(widget)
    , m_widget(widget)
    , m_onChange(std::move(onChange))
{
    widget->installEventFilter(this);
    watchWindow();
}

bool AnimationGate::seen(const QWidget *widget)
{
    if (!widget || !widget->isVisible())
        return false;
    const QWidget *top = widget->window();
    return top && top->isVisible() && !(top->windowState() & Qt::WindowMinimized);
}

void AnimationGate::watchWindow()
{
    QWidget *top = m_widget ? m_widget->window() : nullptr;
    if (top == m_window)
        return;
    // A widget that was its own window keeps its filter here; removing it would silence the
    // widget's own events.
    if (m_window && m_window != m_widget)
        m_window->removeEventFilter(this);
    m_window = top;
    if (m_window && m_window != m_widget)
        m_window->installEventFilter(this);
}

void AnimationGate::recheck()
{
    watchWindow();
    const bool now = seen(m_widget);
    if (now == m_open)
        return;
    // Stored before the call, so a callback that asks open() gets the new value.
    m_open = now;
    if (m_onChange)
        m_onChange(now);
}

bool AnimationGate::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::ParentChange:
        recheck();
        // Some visibility flags settle only after the event itself; look again right after it.
        QTimer::singleShot(0, this, &AnimationGate::recheck);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
