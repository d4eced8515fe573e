/*
 * Builds the tray's context menu in two stages: buildTrayItems() turns the frame state into a
 * plain list of TrayItem values, and fillTrayMenu() or updateTrayMenu() turns such a list into Qt
 * actions. Keys identify the items and travel as action data, while labels, checks and enabled
 * flags may change under the same key. An update compares the list shown before with the new one,
 * so the caller has to keep the list the menu was last brought up to. The remaining helpers set
 * the menu's disabled colours and pick a usable icon file.
 */
#include "app/tray_menu.h"

#include "widgets/theme/qovi_theme.h"

#include <QAction>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QPalette>

// With the automatic choice the node's name stands alone; otherwise the transport's display name
// follows it.
std::optional<QString> traySelectionText(const FrameState &state)
{
    const FrameNode *node = state.selectedNode();
    if (!node)
        return std::nullopt;
    if (state.selectedProto == FrameState::autoChoice())
        return node->name;
    // protocols and protocolNames are matched by index, and the names may run short. With
    // protocols {a, b} and names {A}, choosing b gives index 1, which is past the names, so the
    // raw value b is shown; a choice absent from protocols gives -1 and ends the same way.
    const qsizetype at = node->protocols.indexOf(state.selectedProto);
    const QString protoName =
        at >= 0 && at < node->protocolNames.size() ? node->protocolNames[at] : state.selectedProto;
    return node->name + QString::fromUtf8(" · ") + protoName;
}

QVector<TrayItem> buildTrayItems(const FrameState &state, bool routing)
{
    using Kind = TrayItem::Kind;
    const FrameNode *node = state.selectedNode();
    QVector<TrayItem> items;

    // Without a selected node (no servers yet) the menu still offers everything else, so the
    // client can always be shown or ended from the tray.
    const QString selection = traySelectionText(state).value_or(QString::fromUtf8("—"));
    // The values are key, kind, label, checked, enabled and children in that order; this row is
    // disabled because it only informs.
    items.push_back(
        {QStringLiteral("sel"), Kind::normal, QString::fromUtf8("Выбрано: ") + selection, false, false, {}});
    items.push_back({{}, Kind::separator, {}, false, true, {}});

    // Every status other than connected offers to connect. The key stays the same either way, so a
    // status change only relabels the row.
    const bool connected = state.status == LinkStatus::connected;
    items.push_back({QStringLiteral("toggle"),
                     Kind::normal,
                     connected ? QString::fromUtf8("Отключиться") : QString::fromUtf8("Подключиться"),
                     false,
                     true,
                     {}});

    TrayItem servers{
        QStringLiteral("srv"), Kind::submenu, QString::fromUtf8("Сменить сервер"), false, !state.nodes.isEmpty(), {}};
    // The prefix keeps a server's key apart from the submenu's own "srv" and from the transport
    // entries, whatever its id is.
    for (const FrameNode &n : state.nodes)
        servers.children.push_back(
            {QStringLiteral("srv:") + n.id, Kind::checkbox, n.name, n.id == state.selectedId, true, {}});
    items.push_back(servers);

    TrayItem protos{
        QStringLiteral("proto"), Kind::submenu, QString::fromUtf8("Режим транспорта"), false, node != nullptr, {}};
    // Without a node there are no transports to list, so the submenu stays empty and disabled.
    if (node) {
        const QString autoWord = FrameState::autoChoice();
        protos.children.push_back(
            {QStringLiteral("proto:") + autoWord, Kind::checkbox, autoWord, state.selectedProto == autoWord, true, {}});
        for (qsizetype i = 0; i < node->protocols.size(); ++i) {
            const QString &proto = node->protocols[i];
            // Same fallback as in traySelectionText(), so an entry and the top row show the same
            // name for a transport.
            const QString name = i < node->protocolNames.size() ? node->protocolNames[i] : proto;
            protos.children.push_back(
                {QStringLiteral("proto:") + proto, Kind::checkbox, name, state.selectedProto == proto, true, {}});
        }
    }
    items.push_back(protos);

    items.push_back(
        {QStringLiteral("import"), Kind::normal, QString::fromUtf8("Импорт из буфера обмена"), false, true, {}});
    items.push_back({QStringLiteral("routing"), Kind::checkbox, QString::fromUtf8("Маршрутизация"), routing, true, {}});
    items.push_back({{}, Kind::separator, {}, false, true, {}});
    items.push_back({QStringLiteral("show"), Kind::normal, QString::fromUtf8("Показать окно"), false, true, {}});
    items.push_back({QStringLiteral("quit"), Kind::normal, QString::fromUtf8("Выйти"), false, true, {}});
    return items;
}

void styleTrayMenu(QMenu &menu)
{
    QPalette pal = menu.palette();
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, QColor::fromRgba(QoviColors::textMuted));
    // No engraved shadow under disabled text.
    pal.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    menu.setPalette(pal);
}

// Adds exactly one action per item, separators included, and recurses into submenus. relabel()
// pairs actions with items by position and depends on this.
void fillTrayMenu(QMenu &menu, const QVector<TrayItem> &items)
{
    for (const TrayItem &item : items) {
        switch (item.kind) {
        case TrayItem::Kind::separator:
            menu.addSeparator();
            break;
        case TrayItem::Kind::submenu: {
            QMenu *sub = menu.addMenu(item.label);
            sub->menuAction()->setData(item.key);
            sub->setEnabled(item.enabled);
            fillTrayMenu(*sub, item.children);
            break;
        }
        case TrayItem::Kind::normal:
        case TrayItem::Kind::checkbox: {
            QAction *action = menu.addAction(item.label);
            action->setData(item.key);
            action->setEnabled(item.enabled);
            if (item.kind == TrayItem::Kind::checkbox) {
                action->setCheckable(true);
                action->setChecked(item.checked);
            }
            break;
        }
        }
    }
}

namespace {

// Same keys and kinds throughout; with `shapeOnly` false also the same labels and states.
bool sameItems(const QVector<TrayItem> &a, const QVector<TrayItem> &b, bool shapeOnly)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const TrayItem &x = a[i];
        const TrayItem &y = b[i];
        // Items are compared by position, so two servers that swap places count as a different
        // shape.
        if (x.key != y.key || x.kind != y.kind || !sameItems(x.children, y.children, shapeOnly))
            return false;
        if (!shapeOnly && (x.label != y.label || x.checked != y.checked || x.enabled != y.enabled))
            return false;
    }
    return true;
}

// Expects a menu whose shape already matches the items, as updateTrayMenu() has checked; the keys
// held as action data are therefore still right and are not written again.
void relabel(QMenu &menu, const QVector<TrayItem> &items)
{
    const QList<QAction *> actions = menu.actions();
    for (qsizetype i = 0; i < items.size() && i < actions.size(); ++i) {
        const TrayItem &item = items[i];
        QAction *action = actions[i];
        // A separator has nothing to update, but it still takes up an index.
        if (item.kind == TrayItem::Kind::separator)
            continue;
        action->setText(item.label);
        action->setEnabled(item.enabled);
        if (item.kind == TrayItem::Kind::checkbox)
            action->setChecked(item.checked);
        if (item.kind == TrayItem::Kind::submenu) {
            if (QMenu *sub = action->menu<QMenu *>()) {
                sub->setEnabled(item.enabled);
                relabel(*sub, item.children);
            }
        }
    }
}

} // namespace

// Picks the lightest update that is enough. A changed connection status alters just a label and is
// applied in place; an added server, or a selected node with other transports, changes the keys
// and refills the menu.
void updateTrayMenu(QMenu &menu, const QVector<TrayItem> &shown, const QVector<TrayItem> &items)
{
    if (menu.actions().isEmpty()) {
        fillTrayMenu(menu, items);
        return;
    }
    if (sameItems(shown, items, false))
        return;
    if (sameItems(shown, items, true)) {
        relabel(menu, items);
        return;
    }
    // clear() removes the actions but leaves the submenu objects, which are children of the menu,
    // so they would pile up with each refill. They are collected before refilling so that the new
    // submenus are not among them, and deleted later in case one is still handling an event.
    const QList<QMenu *> submenus = menu.findChildren<QMenu *>(Qt::FindDirectChildrenOnly);
    menu.clear();
    for (QMenu *sub : submenus)
        sub->deleteLater();
    fillTrayMenu(menu, items);
}

QIcon firstReadableIcon(const QStringList &paths)
{
    for (const QString &path : paths) {
        // A QIcon made from a missing or unreadable file is still not null, so the file itself has
        // to be probed first.
        if (QImageReader(path).canRead())
            return QIcon(path);
    }
    return {};
}
