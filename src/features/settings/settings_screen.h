#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QoviScope;
class ClampedLabel;
class QLabel;
class QoviButton;
class QVBoxLayout;
class AppRow;
class QVariantAnimation;

// An on/off switch drawn in the palette: on, an `accent` track with a `background` thumb; off, a
// `surfaceRaised` track with a `textMuted` thumb. It shows the value it is given; a tap asks for
// the other one through `onToggle`.
class QoviSwitch : public QWidget {
    Q_OBJECT
    // Read by screen readers, which see the switch as a check box.
    Q_PROPERTY(bool checked READ value NOTIFY toggled)
public:
    explicit QoviSwitch(bool value, std::function<void(bool)> onToggle, QWidget *parent = nullptr);

    void setValue(bool value);
    bool value() const { return m_value; }
    QColor trackColor() const;
    QColor thumbColor() const;

    QSize sizeHint() const override { return {46, 26}; }

signals:
    void toggled(bool value);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void request();

    bool m_value;
    bool m_pressed = false;
    bool m_keyFocus = false;
    qreal m_pos;
    std::function<void(bool)> m_onToggle;
    QVariantAnimation *m_anim;
};

// One settings row: icon, title over subtitle, the switch at the right end.
class SwitchTile : public QWidget {
    Q_OBJECT
public:
    SwitchTile(const QString &icon, const QString &title, const QString &subtitle, bool value,
               std::function<void(bool)> onChange, QWidget *parent = nullptr);

    void setValue(bool value);
    bool value() const;
    // Unavailable, the switch is off and cannot be changed, and `reason` replaces the subtitle;
    // the stored value is kept for when it is available again.
    void setAvailable(bool available, const QString &reason);
    QoviSwitch *toggle() const { return m_switch; }
    ClampedLabel *titleLabel() const { return m_title; }
    ClampedLabel *subtitleLabel() const { return m_subtitle; }

private:
    ClampedLabel *m_title;
    ClampedLabel *m_subtitle;
    QoviSwitch *m_switch;
    QString m_subtitleText;
    bool m_value;
    bool m_available = true;
};

// A thin line between two rows: `line` at 60 %.
class SwitchDivider : public QWidget {
    Q_OBJECT
public:
    explicit SwitchDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Screen 4: four of the settings as switches and the programs that go past the tunnel, always
// showing the settings' current values.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(QoviScope &scope, QWidget *parent = nullptr);

    // The rows in display order: auto-connect, kill switch, TUN mode, close to tray.
    const QList<SwitchTile *> &tiles() const { return m_tiles; }
    // One row per excluded program, in the stored order.
    const QList<AppRow *> &appRows() const { return m_appRows; }
    QLabel *appsEmptyLabel() const { return m_appsEmpty; }
    QoviButton *addAppButton() const { return m_addApp; }

private:
    void showApps(const QStringList &paths);

    QPointer<QoviScope> m_scope;
    QList<SwitchTile *> m_tiles;
    QVBoxLayout *m_appList = nullptr;
    QList<AppRow *> m_appRows;
    QLabel *m_appsEmpty = nullptr;
    QoviButton *m_addApp = nullptr;
};
