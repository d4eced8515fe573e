#include "features/settings/settings_screen.h"

#include "core/qovi_scope.h"
#include "features/settings/settings_controller.h"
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
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleRole(this, QAccessible::CheckBox);
    m_anim->setDuration(160);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_pos = v.toReal();
        update();
    });
}

void QoviSwitch::setValue(bool value)
{
    if (value == m_value)
        return;
    m_value = value;
    m_anim->stop();
    if (isVisible()) {
        m_anim->setStartValue(m_pos);
        m_anim->setEndValue(value ? 1.0 : 0.0);
        m_anim->start();
    } else {
        m_pos = value ? 1.0 : 0.0;
    }
    update();
    emit toggled(value);
}

void QoviSwitch::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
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

void QoviSwitch::request()
{
    if (m_onToggle)
        m_onToggle(!m_value);
}

void QoviSwitch::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
}

void QoviSwitch::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (tap)
        request();
}

void QoviSwitch::keyPressEvent(QKeyEvent *event)
{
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
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal r = track.height() / 2.0;
    p.setPen(m_value ? Qt::NoPen : QPen(QColor::fromRgba(QoviColors::line), 1));
    p.setBrush(trackColor());
    p.drawRoundedRect(track, r, r);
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
    column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(column, 1, Qt::AlignVCenter);

    m_switch = new QoviSwitch(value, std::move(onChange), this);
    m_switch->setAccessibleName(title);
    m_switch->setAccessibleDescription(subtitle);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
}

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
    setValue(m_value);
}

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

struct RowInfo {
    const char *key;
    const char *icon;
    const char *title;
    const char *subtitle;
    bool QoviSettings::*field;
    void (SettingsController::*change)(bool);
};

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
    column->addStretch(1);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(qoviScrollPage(content, this));
    keepToColumn(content, QoviMetrics::pageMargins);

    // Whoever changed the settings (this screen, the tray, a test), the switches follow.
    settingsProvider(scope).watch(this, [this](const QoviSettings &s) {
        for (int i = 0; i < m_tiles.size(); ++i)
            m_tiles[i]->setValue(s.*(kRows[i].field));
    });
    // Without a tray the window cannot hide into one, whatever the setting says.
    TrayPresence &tray = scope.read<TrayPresence>();
    const auto showTray = [this, &tray] {
        m_tiles[kCloseToTrayRow]->setAvailable(
            tray.available(), QString::fromUtf8("Системный трей недоступен — окно закрывается полностью"));
    };
    connect(&tray, &TrayPresence::changed, this, showTray);
    showTray();
}
