#pragma once

#include <QWidget>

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
