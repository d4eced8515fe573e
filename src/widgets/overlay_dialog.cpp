/*
 * Covers the host window with a dimmed layer and a centred panel, and holds the focus inside until
 * closed. The caller fills column() and then calls present(). Each way of closing ends in done(),
 * which hides the dialog, returns the focus, emits finished() and schedules deletion. The host
 * must not be null, as the constructor installs an event filter on it.
 */
#include "widgets/overlay_dialog.h"

#include "widgets/accessible_role.h"
#include "widgets/tab_stops.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The panel: `surface` with a `line` border.
class DialogPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        TintBox::paint(p, rect(), QColor::fromRgba(QoviColors::surface), QColor::fromRgba(QoviColors::line),
                       QoviRadius::panel);
    }
};

} // namespace

OverlayDialog::OverlayDialog(QWidget *window, int maxWidth)
    : QWidget(window)
    , m_panel(new DialogPanel(this))
    , m_column(new QVBoxLayout(m_panel))
    , m_maxWidth(maxWidth)
{
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleRole(this, QAccessible::Dialog);
    m_column->setContentsMargins(24, 22, 24, 22);
    m_column->setSpacing(12);
    window->installEventFilter(this);
    hide();
}

void OverlayDialog::present(QWidget *first)
{
    // Focus already inside the dialog is not recorded, so a repeated present() keeps the control
    // outside.
    if (QWidget *focus = QApplication::focusWidget(); focus && !isAncestorOf(focus))
        m_focusBefore = focus;
    place();
    show();
    raise();
    (first ? first : m_panel)->setFocus(Qt::PopupFocusReason);
}

void OverlayDialog::place()
{
    QWidget *host = parentWidget();
    setGeometry(host->rect());
    // Leaves 16 px on each side: a host 400 px wide gives 368, whatever larger maximum is set.
    const int w = qMin(m_maxWidth, width() - 32);
    m_panel->setFixedWidth(w);
    // Wrapped text makes the height depend on the width; without such content heightForWidth() is
    // not positive and the size hint serves.
    const int h = m_panel->heightForWidth(w) > 0 ? m_panel->heightForWidth(w) : m_panel->sizeHint().height();
    // A panel taller than the host keeps its top at 16 and runs over at the bottom.
    m_panel->setGeometry((width() - w) / 2, qMax(16, (height() - h) / 2), w, h);
}

bool OverlayDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void OverlayDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(QoviColors::scrim));
}

void OverlayDialog::mousePressEvent(QMouseEvent *event)
{
    // Nothing goes through to the window behind.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        reject();
    // Presses on the panel are accepted too, as an ignored one would go on to the parent.
    event->accept();
}

void OverlayDialog::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        reject();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A default action replaces accept(), so it has to close the dialog itself if it should
        // close.
        if (m_defaultAction)
            m_defaultAction();
        else
            accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool OverlayDialog::focusNextPrevChild(bool next)
{
    // The window behind is out of reach while the dialog is open: Tab wraps round the panel.
    QList<QWidget *> stops;
    // The focus chain is a ring, so the walk ends on coming back to the panel.
    for (QWidget *w = m_panel->nextInFocusChain(); w != m_panel; w = w->nextInFocusChain()) {
        if (m_panel->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisibleTo(this) && w->isEnabled())
            stops.append(w);
    }
    focusNextStop(stops, next);
    return true;
}

void OverlayDialog::done(int result)
{
    // A second call, for example from a handler of finished(), must not emit again.
    if (m_closed)
        return;
    m_closed = true;
    // Hidden before the focus is set below, since hiding a widget that holds the focus makes Qt
    // move it.
    hide();
    // Back to the control that opened it, ring shown; else to the first control behind.
    if (m_focusBefore && m_focusBefore->isVisible() && m_focusBefore->isEnabled())
        m_focusBefore->setFocus(Qt::TabFocusReason);
    else if (parentWidget())
        focusFirstStop(parentWidget());
    emit finished(result);
    deleteLater();
}
