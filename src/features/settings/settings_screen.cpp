/*
 * Draws the settings page: a switch for each entry of the row table, and the excluded programs
 * with a remove button each. A tap does not change its own widget; it calls the
 * SettingsController, and the watch set up in the SettingsScreen constructor brings the published
 * record back to the tiles and the list. A change that is not published therefore leaves the page
 * as it was. A tile keeps the stored value apart from what its switch shows, which matters for the
 * tray row while no tray is available.
 */
#include "features/settings/settings_screen.h"

#include "core/qovi_scope.h"
#include "features/settings/app_picker_dialog.h"
#include "features/settings/app_row.h"
#include "features/settings/settings_controller.h"
#include "platform/app_paths.h"
#include "widgets/accessible_role.h"
#include "widgets/clamped_label.h"
#include "widgets/icon_label.h"
#include "widgets/keyboard_focus.h"
#include "widgets/page_chrome.h"
#include "widgets/screen_icons.h"
#include "widgets/scroll_page.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tray_presence.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

// ---- QoviSwitch

QoviSwitch::QoviSwitch(bool value, std::function<void(bool)> onToggle, QWidget *parent)
    : QWidget(parent)
    , m_value(value)
    , m_pos(value ? 1.0 : 0.0)
    , m_onToggle(std::move(onToggle))
    , m_anim(new QVariantAnimation(this))
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab or by click; without it the switch would get no key presses and could not
    // be changed from the keyboard.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleRole(this, QAccessible::CheckBox);
    m_anim->setDuration(160);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    // Each step moves the thumb between 0 (off, left) and 1 (on, right). The colours follow
    // m_value and so change at once, not with the slide.
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_pos = v.toReal();
        update();
    });
}

// Shows a value without calling m_onToggle, so a published setting does not come back as a new
// request. An equal value returns before any repaint or signal.
void QoviSwitch::setValue(bool value)
{
    if (value == m_value)
        return;
    m_value = value;
    // Stopped and then started again from wherever the thumb is: a change that comes at m_pos 0.4
    // turns back from 0.4 instead of jumping to an end.
    m_anim->stop();
    if (isVisible()) {
        m_anim->setStartValue(m_pos);
        m_anim->setEndValue(value ? 1.0 : 0.0);
        m_anim->start();
    } else {
        // Nobody sees the slide while the switch is hidden, so the thumb goes straight to its end.
        m_pos = value ? 1.0 : 0.0;
    }
    update();
    // Sent after m_value is set, so whoever reads the checked property in answer gets the new
    // value.
    emit toggled(value);
}

void QoviSwitch::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // Remembers how the focus came, since paintEvent() draws the focus ring only for keyboard
    // focus.
    m_keyFocus = keyboardFocusReason(event->reason());
    update();
}

void QoviSwitch::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    m_keyFocus = false;
    update();
}

QColor QoviSwitch::trackColor() const
{
    return QColor::fromRgba(m_value ? QoviColors::accent : QoviColors::surfaceRaised);
}

QColor QoviSwitch::thumbColor() const
{
    return QColor::fromRgba(m_value ? QoviColors::background : QoviColors::textMuted);
}

// Asks for the opposite value and leaves m_value alone; the switch moves once setValue() is
// called. With an empty callback a tap does nothing.
void QoviSwitch::request()
{
    if (m_onToggle)
        m_onToggle(!m_value);
}

void QoviSwitch::mousePressEvent(QMouseEvent *event)
{
    // Each press rewrites the flag, so pressing another button while the left one is held cancels
    // the tap.
    m_pressed = event->button() == Qt::LeftButton;
}

void QoviSwitch::mouseReleaseEvent(QMouseEvent *event)
{
    // Press and release must both be of the left button, and the release inside the switch:
    // sliding off before letting go cancels the tap.
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (tap)
        request();
}

void QoviSwitch::keyPressEvent(QKeyEvent *event)
{
    // Other keys go to the base class, which leaves them unaccepted so that a parent can still
    // handle them.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        request();
    else
        QWidget::keyPressEvent(event);
}

void QoviSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A switch that cannot be changed is drawn faded.
    if (!isEnabled())
        p.setOpacity(0.45);
    // Half a pixel in on each side keeps the one-pixel outline within the widget. At 46 by 26 the
    // track is 45 by 25.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal r = track.height() / 2.0;
    p.setPen(m_value ? Qt::NoPen : QPen(QColor::fromRgba(QoviColors::line), 1));
    p.setBrush(trackColor());
    p.drawRoundedRect(track, r, r);
    // Four pixels stay free around the thumb. On a 45 by 25 track it is 17 wide, and its left edge
    // travels 45 - 8 - 17 = 20 pixels, from 4.5 when off to 24.5 when on.
    const qreal d = track.height() - 8;
    const qreal x = track.left() + 4 + m_pos * (track.width() - 8 - d);
    p.setPen(Qt::NoPen);
    p.setBrush(thumbColor());
    p.drawEllipse(QRectF(x, track.top() + 4, d, d));
    if (m_keyFocus && hasFocus())
        paintFocusRing(p, rect(), -1, m_value);
}

// ---- SwitchTile

SwitchTile::SwitchTile(const QString &icon, const QString &title, const QString &subtitle, bool value,
                       std::function<void(bool)> onChange, QWidget *parent)
    : QWidget(parent)
    , m_subtitleText(subtitle)
    , m_value(value)
{
    initScreenIcons();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 14, 0, 14);
    row->setSpacing(14);
    auto *glyph = new IconLabel(icon, 22, QColor::fromRgba(QoviColors::textSecondary), this);
    glyph->setFixedSize(24, 24);
    row->addWidget(glyph, 0, Qt::AlignVCenter);

    auto *column = new QWidget(this);
    auto *texts = new QVBoxLayout(column);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(3);
    m_title = new ClampedLabel(title, TextRole::titleMedium, 1, column);
    m_subtitle = new ClampedLabel(subtitle, TextRole::bodyMedium, 2, column);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    // The texts ask for no width of their own and take what the row leaves, so a long title cannot
    // push the switch out.
    column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(column, 1, Qt::AlignVCenter);

    m_switch = new QoviSwitch(value, std::move(onChange), this);
    // The switch takes the focus, not the tile, so it carries the row's texts for screen readers.
    m_switch->setAccessibleName(title);
    m_switch->setAccessibleDescription(subtitle);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
}

// Keeps the stored value even while the tile is unavailable. With true stored and no availability
// the switch is given false, and true comes back through setAvailable().
void SwitchTile::setValue(bool value)
{
    m_value = value;
    m_switch->setValue(value && m_available);
}

void SwitchTile::setAvailable(bool available, const QString &reason)
{
    m_available = available;
    m_switch->setEnabled(available);
    const QString subtitle = available ? m_subtitleText : reason;
    m_subtitle->setText(subtitle);
    m_switch->setAccessibleDescription(subtitle);
    // Hands the kept value through again now that m_available is new, which turns the switch off
    // or restores it.
    setValue(m_value);
}

// What the switch shows, not what is stored: false for an unavailable tile even when m_value is
// true.
bool SwitchTile::value() const
{
    return m_switch->value();
}

// ---- SwitchDivider

SwitchDivider::SwitchDivider(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SwitchDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), qoviAlpha(QoviColors::line, 0.6));
}

// ---- SettingsScreen

namespace {

// One switch row: its texts, the record field it shows and the controller method its tap calls.
// The member pointers let one loop build every row and another refresh them.
struct RowInfo {
    const char *key;
    const char *icon;
    const char *title;
    const char *subtitle;
    bool QoviSettings::*field;
    void (SettingsController::*change)(bool);
};

// The order here is the display order and also the index into m_tiles: the watch pairs m_tiles[i]
// with kRows[i], so both must stay in step.
const RowInfo kRows[] = {
    {"autoConnect", "bolt", "Автоподключение", "Подключаться при запуске приложения", &QoviSettings::autoConnect,
     &SettingsController::setAuto},
    {"killSwitch", "gpp_maybe", "Kill Switch", "Блокировать трафик при разрыве туннеля", &QoviSettings::killSwitch,
     &SettingsController::setKill},
    {"tunMode", "lan", "TUN-режим", "Системный туннель для всего трафика (нужен админ)", &QoviSettings::tunMode,
     &SettingsController::setTun},
    {"closeToTray", "dock", "Сворачивать в трей", "При закрытии окна QOVI прячется в трей и продолжает работать",
     &QoviSettings::closeToTray, &SettingsController::setCloseToTray},
};

// Position of the closeToTray entry, counted from 0. It must move with that entry, or the tray's
// availability would be applied to another tile.
constexpr int kCloseToTrayRow = 3;

} // namespace

SettingsScreen::SettingsScreen(QoviScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
{
    setObjectName(QStringLiteral("settingsScreen"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(QoviMetrics::pageMargins);
    column->setSpacing(14);
    column->addWidget(new PageHeader(QString::fromUtf8("Настройки"),
                                     QString::fromUtf8("Поведение туннеля и приложения"), nullptr, content));
    column->addSpacing(6);
    column->addWidget(qoviLabel(QString::fromUtf8("ПОДКЛЮЧЕНИЕ"), TextRole::labelSmall, content));

    auto *rows = new QWidget;
    auto *list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    const QoviSettings &now = settingsProvider(scope).value();
    // The callbacks hold a guarded pointer that turns null with the scope, so a late tap does
    // nothing instead of reaching a dead object.
    QPointer<QoviScope> guard = m_scope;
    for (const RowInfo &row : kRows) {
        if (!m_tiles.isEmpty())
            list->addWidget(new SwitchDivider(rows));
        auto change = row.change;
        auto *tile = new SwitchTile(
            QString::fromLatin1(row.icon), QString::fromUtf8(row.title), QString::fromUtf8(row.subtitle),
            now.*(row.field),
            [guard, change](bool value) {
                if (guard)
                    (guard->read<SettingsController>().*change)(value);
            },
            rows);
        tile->setObjectName(QStringLiteral("switch_") + QString::fromLatin1(row.key));
        list->addWidget(tile);
        m_tiles << tile;
    }
    auto *card = new QoviCard(rows, QMargins(18, 4, 18, 4), content);
    card->setObjectName(QStringLiteral("settingsRows"));
    column->addWidget(card);

    column->addSpacing(6);
    column->addWidget(qoviLabel(QString::fromUtf8("ПРИЛОЖЕНИЯ В ОБХОД VPN"), TextRole::labelSmall, content));
    auto *apps = new QWidget;
    auto *appsColumn = new QVBoxLayout(apps);
    appsColumn->setContentsMargins(0, 0, 0, 0);
    appsColumn->setSpacing(8);
    QLabel *about = qoviLabel(QString::fromUtf8("Их трафик идёт напрямую, мимо туннеля. Изменения вступят в силу при "
                                                "следующем подключении."),
                              TextRole::bodyMedium, apps);
    about->setWordWrap(true);
    appsColumn->addWidget(about);
    m_appList = new QVBoxLayout;
    m_appList->setContentsMargins(0, 0, 0, 0);
    m_appList->setSpacing(0);
    appsColumn->addLayout(m_appList);
    m_appsEmpty = qoviLabel(QString::fromUtf8("Список пуст — весь трафик идёт через VPN."), TextRole::bodyMedium, apps);
    m_appsEmpty->setObjectName(QStringLiteral("appsEmpty"));
    m_appsEmpty->setWordWrap(true);
    appsColumn->addWidget(m_appsEmpty);
    m_addApp = new QoviButton(QString::fromUtf8("Добавить приложение"), QString(), [this] {
        if (m_scope)
            openAppPicker(this, *m_scope);
    }, false, false, apps);
    m_addApp->setObjectName(QStringLiteral("addApp"));
    appsColumn->addSpacing(4);
    appsColumn->addWidget(m_addApp, 0, Qt::AlignLeft);
    auto *appsCard = new QoviCard(apps, QMargins(18, 16, 18, 16), content);
    appsCard->setObjectName(QStringLiteral("excludedApps"));
    column->addWidget(appsCard);
    column->addStretch(1);
    // With no excluded apps this returns early, as nothing is shown yet either, and the empty
    // notice stays visible as built.
    showApps(now.excludedApps);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(qoviScrollPage(content, this));
    keepToColumn(content, QoviMetrics::pageMargins);

    // Whoever changed the settings (this screen, the tray, a test), the switches follow.
    settingsProvider(scope).watch(this, [this](const QoviSettings &s) {
        // Every record is applied to all rows; a switch that already shows its value returns
        // early, so only the changed one moves.
        for (int i = 0; i < m_tiles.size(); ++i)
            m_tiles[i]->setValue(s.*(kRows[i].field));
        showApps(s.excludedApps);
    });
    // Without a tray the window cannot hide into one, whatever the setting says.
    TrayPresence &tray = scope.read<TrayPresence>();
    // Run once below for the present state and again whenever TrayPresence reports a change. With
    // the screen as the connection's context, the link ends when the screen is destroyed.
    const auto showTray = [this, &tray] {
        m_tiles[kCloseToTrayRow]->setAvailable(
            tray.available(), QString::fromUtf8("Системный трей недоступен — окно закрывается полностью"));
    };
    connect(&tray, &TrayPresence::changed, this, showTray);
    showTray();
}

void SettingsScreen::showApps(const QStringList &paths)
{
    // The rows themselves are the record of what is on show, so their paths are compared and no
    // second list has to be kept in step.
    QStringList shown;
    for (const AppRow *row : m_appRows)
        shown << row->path();
    // Redrawn only when the list changed, so a switch flipped elsewhere keeps the focus here.
    if (shown == paths)
        return;
    // A removed row's button held the focus: it goes to the button now in its place.
    qsizetype focusAt = -1;
    // Looked up before the rows are hidden, because hiding a focused widget moves the focus away.
    // The value stays -1 when the focus is outside the rows.
    for (qsizetype i = 0; i < m_appRows.size(); ++i)
        if (m_appRows.at(i)->isAncestorOf(QApplication::focusWidget()))
            focusAt = i;
    // Deleted later: the tap that removed a row is still running inside that row's button.
    while (QLayoutItem *item = m_appList->takeAt(0)) {
        if (QWidget *gone = item->widget()) {
            // Taking the layout item does not remove the widget from its parent, so it is hidden
            // now and not left on the page until its deletion.
            gone->hide();
            gone->deleteLater();
        }
        // takeAt() hands the item over to the caller; deleting it does not delete the widget.
        delete item;
    }
    m_appRows.clear();
    QPointer<QoviScope> guard = m_scope;
    for (const QString &path : paths) {
        if (!m_appRows.isEmpty())
            m_appList->addWidget(new SwitchDivider);
        auto *cross = new IconLabel(QStringLiteral("close"), 18, QColor::fromRgba(QoviColors::textSecondary));
        // It fills the button and paints the icon in its middle.
        cross->setMinimumSize(0, 0);
        cross->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // The path is captured by value, as the list being walked may be gone by the time of the
        // tap.
        auto *remove = new HoverTap(cross, [guard, path] {
            if (guard)
                guard->read<SettingsController>().removeExcludedApp(path);
        }, 1.06);
        remove->setObjectName(QStringLiteral("removeApp"));
        remove->setToolTip(QString::fromUtf8("Убрать из списка"));
        remove->setAccessibleName(QString::fromUtf8("Убрать из списка"));
        remove->setFocusRadius(-1);
        remove->setFixedSize(32, 32);
        auto *row = new AppRow(AppPaths::displayName(path), path, true, remove);
        m_appList->addWidget(row);
        m_appRows << row;
    }
    m_appsEmpty->setVisible(paths.isEmpty());
    if (focusAt >= 0) {
        // With three rows, removing index 1 gives the focus to the new index 1, the former third.
        // Removing index 2 gives min(2, 1) = 1, the new last row. With no rows left the add button
        // takes it.
        QWidget *next = m_appRows.isEmpty() ? static_cast<QWidget *>(m_addApp)
                                            : m_appRows.at(qMin(focusAt, m_appRows.size() - 1))->findChild<HoverTap *>();
        // Passed on as Tab focus, so the widget can treat it as coming from the keyboard.
        next->setFocus(Qt::TabFocusReason);
    }
}
