#pragma once

#include "app/frame_backend.h"

#include <QString>
#include <QVector>

#include <optional>

class QIcon;
class QMenu;

// One item of the tray's context menu, as plain data: the frame builds it from the states and
// matches clicks by `key`.
struct TrayItem {
    enum class Kind { normal, separator, submenu, checkbox };

    QString key;
    Kind kind = Kind::normal;
    QString label;
    bool checked = false;
    bool enabled = true;
    QVector<TrayItem> children;
};

// "Выбрано: " text for the selected node and its transport choice; none without a selected node.
std::optional<QString> traySelectionText(const FrameState &state);

// The tray menu for the current states, items in their fixed order.
QVector<TrayItem> buildTrayItems(const FrameState &state, bool routing);

// The tray menu's own colours: its disabled row ("Выбрано: …") in `textMuted`.
void styleTrayMenu(QMenu &menu);

// Fills `menu` with actions for `items`; each action carries its key as data.
void fillTrayMenu(QMenu &menu, const QVector<TrayItem> &items);

// Brings `menu`, filled from `shown`, up to `items`. Labels, checks and enabled states change in
// place, so an open menu stays open; only a change of the items themselves refills it.
void updateTrayMenu(QMenu &menu, const QVector<TrayItem> &shown, const QVector<TrayItem> &items);

// The first of `paths` that can be read as an image; an empty icon when none can.
QIcon firstReadableIcon(const QStringList &paths);
