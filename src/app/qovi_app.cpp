#include "app/qovi_app.h"

#include "core/qovi_scope.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

QoviApp::QoviApp(QoviScope &scope, QWidget *parent) : QWidget(parent), m_scope(&scope)
{
    setWindowTitle(QStringLiteral("QOVI"));
    setWindowFlag(Qt::FramelessWindowHint, true);
    setMinimumSize(kMinimumSize);
    resize(kInitialSize);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(kBackground));
    setPalette(pal);
    setAutoFillBackground(true);
}

void QoviApp::showCentred()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}
