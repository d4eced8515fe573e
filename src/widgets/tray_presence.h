#pragma once

#include <QObject>

#include <functional>

// Whether the desktop has a system tray to hide the window into. One per scope, so the frame and
// the settings screen give the same answer; tests stand in for the desktop's.
class TrayPresence : public QObject {
    Q_OBJECT
public:
    TrayPresence();

    bool available() const { return m_probe(); }
    void setProbe(std::function<bool()> probe);

signals:
    void changed();

private:
    std::function<bool()> m_probe;
};
