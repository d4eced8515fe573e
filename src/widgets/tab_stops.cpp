/*
 * Walks a widget tree depth first to list its Tab stops, and moves the focus along such a list.
 * collect() takes a widget's children in layout order, adds those the layout doesn't hold, then
 * recurses into each.
 */
#include "widgets/tab_stops.h"

#include <QApplication>
#include <QLayout>
#include <QWidget>

namespace {

void flatten(const QLayout *layout, QList<QWidget *> &out)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *w = item->widget())
            out << w;
        else if (const QLayout *inner = item->layout())
            flatten(inner, out);
    }
}

bool isStop(const QWidget *w)
{
    // A widget with a focus proxy hands setFocus() on, so it is no stop itself.
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() && !w->focusProxy();
}

void collect(QWidget *w, const QWidget *root, QList<QWidget *> &out)
{
    // Returning here drops the whole subtree of a hidden widget.
    if (!w->isVisibleTo(root->window()))
        return;
    if (w != root && isStop(w))
        out << w;
    QList<QWidget *> children;
    if (const QLayout *layout = w->layout())
        flatten(layout, children);
    // Only direct children stay, so a widget is reached through its own parent.
    children.removeIf([w](const QWidget *c) { return c->parentWidget() != w; });
    for (QObject *o : w->children()) {
        auto *c = qobject_cast<QWidget *>(o);
        if (c && !c->isWindow() && !children.contains(c))
            children << c;
    }
    for (QWidget *c : children)
        collect(c, root, out);
}

} // namespace

QList<QWidget *> tabStopsInLayoutOrder(QWidget *root)
{
    QList<QWidget *> stops;
    collect(root, root, stops);
    return stops;
}

bool focusFirstStop(QWidget *area)
{
    const QList<QWidget *> stops = area ? tabStopsInLayoutOrder(area) : QList<QWidget *>();
    if (stops.isEmpty())
        return false;
    stops.first()->setFocus(Qt::TabFocusReason);
    return true;
}

bool focusNextStop(const QList<QWidget *> &stops, bool next)
{
    if (stops.isEmpty())
        return false;
    const qsizetype count = stops.size();
    const qsizetype at = stops.indexOf(QApplication::focusWidget());
    // Adding count - 1 steps back without a negative remainder: from 0 of 4 stops, (0 + 3) % 4
    // gives 3.
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
