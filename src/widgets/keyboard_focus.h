#pragma once

#include <QRectF>
#include <QtGlobal>

class QKeyEvent;
class QPainter;

// True when focus arrived by the keyboard (Tab, Shift+Tab, a shortcut): only then is a ring shown.
bool keyboardFocusReason(Qt::FocusReason reason);
// Space, Return or Enter, pressed once (not a held key's repeats): what activates a control.
bool isActivationKey(const QKeyEvent *event);
// The keyboard focus ring: an outline 2 px wide drawn just inside `rect`, in the accent, or in
// `goldLight` on a control that shows the accent itself (a switch that is on, a selected item,
// the connected orb, an accent button), where an accent ring would vanish.
void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius, bool onAccent = false);
