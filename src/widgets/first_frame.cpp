#include "widgets/first_frame.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget *widget, std::function<void()> fn)
        : QObject(widget)
        , m_widget(widget)
        , m_fn(std::move(fn))
    {
        QTimer::singleShot(0, this, [this] { arm(); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint) {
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
