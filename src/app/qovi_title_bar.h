#pragma once

#include <QWidget>

#include <functional>

class QVariantAnimation;

// One of the three window buttons: 46 × 40, no fill at rest, `surfaceRaised` (or `danger` with a
// white icon for the close button) while hovered, the fill change animated over 120 ms. Reached by
// Tab (not by a click, which would take focus from the page), tapped by Space or Enter.
class WinButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFillMs = 120;

    WinButton(QString icon, int iconSize, bool closeStyle, std::function<void()> onTap, QWidget *parent = nullptr);

    bool hovered() const { return m_hovered; }
    bool closeStyle() const { return m_closeStyle; }
    // 0 at rest, 1 fully filled.
    qreal fill() const { return m_fill; }
    QColor fillColor() const;
    QColor iconColor() const;

    QSize sizeHint() const override { return {46, 40}; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setHovered(bool hovered);
    void tap();

    QString m_icon;
    int m_iconSize;
    bool m_closeStyle;
    std::function<void()> m_onTap;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_keyFocus = false;
    qreal m_fill = 0;
    QVariantAnimation *m_anim;
};

// The window's own title bar, 40 high: logo and "QOVI" on the left, the drag area up to the
// window buttons (double click maximises or restores), then minimise, maximise and close.
class QoviTitleBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 40;

    explicit QoviTitleBar(QWidget *parent = nullptr);

    WinButton *minimizeButton() const { return m_min; }
    WinButton *maximizeButton() const { return m_max; }
    WinButton *closeButton() const { return m_close; }

    // Restores a maximised window, else maximises it.
    void toggleMaximized();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    WinButton *m_min;
    WinButton *m_max;
    WinButton *m_close;
    bool m_dragArmed = false;
    QPoint m_pressPos;
};
