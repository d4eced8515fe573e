/*
 * Turns mouse events of a window into resize cursors and system resizes. The event filter sits on
 * the native window, asks windowEdgesAt which border strips the pointer is in, and hands the
 * answer to _showCursorFor, which keeps at most one override cursor pushed. A left press on an
 * edge then goes to startSystemResize. m_cursorEdges ties the calls together: it records the edges
 * whose cursor is on the application's stack now.
 */
#include "app/window_edges.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

Qt::Edges windowEdgesAt(QPoint pos, QSize size, int border)
{
    Qt::Edges edges;
    if (pos.x() < 0 || pos.y() < 0 || pos.x() >= size.width() || pos.y() >= size.height())
        return edges;
    // Left is tested before right and top before bottom, so opposite edges are never combined,
    // even in a window narrower than two borders. At width 100 and border 6, x = 5 is left and x =
    // 94 is right.
    if (pos.x() < border)
        edges |= Qt::LeftEdge;
    else if (pos.x() >= size.width() - border)
        edges |= Qt::RightEdge;
    if (pos.y() < border)
        edges |= Qt::TopEdge;
    else if (pos.y() >= size.height() - border)
        edges |= Qt::BottomEdge;
    return edges;
}

namespace {

Qt::CursorShape cursorFor(Qt::Edges edges)
{
    const bool left = edges & Qt::LeftEdge, right = edges & Qt::RightEdge;
    const bool top = edges & Qt::TopEdge, bottom = edges & Qt::BottomEdge;
    if ((left && top) || (right && bottom))
        return Qt::SizeFDiagCursor;
    if ((right && top) || (left && bottom))
        return Qt::SizeBDiagCursor;
    return left || right ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

} // namespace

WindowEdgeResize::WindowEdgeResize(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    // The native window sees every move, also over children that do not track the mouse.
    if (QWindow *handle = window->windowHandle())
        handle->installEventFilter(this);
}

WindowEdgeResize::~WindowEdgeResize()
{
    // Override cursors belong to the application, so one still pushed would outlive this object.
    _showCursorFor({});
}

bool WindowEdgeResize::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Leave) {
        _showCursorFor({});
        return false;
    }
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    const bool resizable = !(m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) &&
                           m_window->minimumSize() != m_window->maximumSize();
    // A drag already under way (a slider, a title-bar move) keeps its own cursor.
    const bool dragging = type == QEvent::MouseMove && mouse->buttons() != Qt::NoButton;
    const Qt::Edges edges =
        resizable && !dragging ? windowEdgesAt(mouse->position().toPoint(), m_window->size(), kBorder) : Qt::Edges{};
    _showCursorFor(edges);
    if (type == QEvent::MouseButtonPress && edges && mouse->button() == Qt::LeftButton) {
        // The filter is installed on the QWindow alone, which makes this cast valid.
        auto *handle = static_cast<QWindow *>(watched);
        if (handle->startSystemResize(edges))
            return true;
    }
    return false;
}

void WindowEdgeResize::_showCursorFor(Qt::Edges edges)
{
    if (edges == m_cursorEdges)
        return;
    // Override cursors stack, so the old one is popped before another is pushed.
    if (m_cursorEdges)
        QGuiApplication::restoreOverrideCursor();
    if (edges)
        QGuiApplication::setOverrideCursor(cursorFor(edges));
    m_cursorEdges = edges;
}
