#pragma once

#include <QPointer>
#include <QWidget>

class QoviScope;

// The application frame: the one frameless top-level window of the client.
class QoviApp : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kInitialSize{1180, 760};
    static constexpr QSize kMinimumSize{940, 640};
    static constexpr QRgb kBackground = 0xFF080B12;

    explicit QoviApp(QoviScope &scope, QWidget *parent = nullptr);

    // Applies the window options, centres the window on its screen, shows it and gives it focus.
    void showCentred();

private:
    QPointer<QoviScope> m_scope;
};
