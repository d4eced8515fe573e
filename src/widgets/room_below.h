#pragma once

class QWidget;

// Room that something under `area` takes from it for a while (the update banner under the screens).
// A screen that places its content from its height adds this back, so that nothing moves when the
// room is taken, and scrolls instead if the rest no longer fits.
void setRoomBelow(QWidget *area, int room);
// The room taken under `widget` or under the nearest of its ancestors that has some.
int roomBelow(const QWidget *widget);
