#pragma once

#include <QList>

class QWidget;

// The Tab stops under `root` in the order they are laid out (each container's layout first,
// then its other children), not the order they were created in: a button made again later,
// such as one that turned busy, keeps its place before the cards below it.
QList<QWidget *> tabStopsInLayoutOrder(QWidget *root);

// Moves the focus to the stop after (or before) the focused one in `stops`, round the ends; a
// focus outside them starts at the first (or last). False when there are no stops.
bool focusNextStop(const QList<QWidget *> &stops, bool next);

// Gives the first Tab stop under `area` the focus, as from the keyboard so that its ring shows.
// False when `area` has none.
bool focusFirstStop(QWidget *area);
