#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>

class QWidget;

// The edges a point of a window of `size` lies on, `border` pixels deep; none inside.
Qt::Edges windowEdgesAt(QPoint pos, QSize size, int border);

// Lets a frameless window be resized from its edges and corners by the system: it shows the resize
// cursor over the border and hands a press there to the window manager.
class WindowEdgeResize : public QObject {
    Q_OBJECT
public:
    static constexpr int kBorder = 6;

    // Watches `window`'s native window, which must exist (the window has been shown).
    explicit WindowEdgeResize(QWidget *window);
    ~WindowEdgeResize() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _showCursorFor(Qt::Edges edges);

    QWidget *m_window;
    Qt::Edges m_cursorEdges;
};
