#pragma once

#include <QRectF>
#include <QtGlobal>

class QKeyEvent;
class QPainter;

// True when focus arrived by the keyboard (Tab, Shift+Tab, a shortcut): only then is a ring shown.
bool keyboardFocusReason(Qt::FocusReason reason);
// Space, Return or Enter, pressed once (not a held key's repeats): what activates a control.
bool isActivationKey(const QKeyEvent *event);
// The keyboard focus ring: an accent outline 2 px wide drawn just inside `rect`.
void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius);
