/*
 * Stores the room as a dynamic property on the area and looks it up through the parents; the
 * nearest value wins, even 0.
 */
#include "widgets/room_below.h"

#include <QVariant>
#include <QWidget>

namespace {

constexpr char kRoomBelow[] = "qoviRoomBelow";

} // namespace

void setRoomBelow(QWidget *area, int room)
{
    area->setProperty(kRoomBelow, room);
}

int roomBelow(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant room = w->property(kRoomBelow);
        if (room.isValid())
            return room.toInt();
    }
    return 0;
}
