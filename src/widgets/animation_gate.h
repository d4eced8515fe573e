#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

// Tells an animated widget whether anybody can see it: it is visible and its window is neither
// hidden (to the tray) nor minimised. Calls `onChange(running)` whenever that changes, so that
// endless animations cost nothing while the window is away.
class AnimationGate : public QObject {
    Q_OBJECT
public:
    AnimationGate(QWidget *widget, std::function<void(bool)> onChange);

    bool open() const { return m_open; }
    static bool seen(const QWidget *widget);

    // Re-evaluates at once (for example after the widget was reparented).
    void recheck();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchWindow();

    QPointer<QWidget> m_widget;
    QPointer<QWidget> m_window;
    std::function<void(bool)> m_onChange;
    bool m_open = false;
};
