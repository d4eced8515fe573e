#pragma once

#include "core/vpn_status.h"
#include "data/updater/desktop_updater.h"
#include "data/updater/updater.h"
#include "widgets/page_chrome.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QoviScope;
class QLabel;
class QHBoxLayout;
class QVariantAnimation;
class AnimationGate;
class ClampedLabel;

// A 44-by-44 tile with one icon in a colour: `surfaceRaised`, a `line` border, corner radius 12.
class UpdateIconTile : public QWidget {
    Q_OBJECT
public:
    UpdateIconTile(QString icon, QRgb color, QWidget *parent = nullptr);
    void setLook(QString icon, QRgb color);
    QString iconName() const { return m_icon; }
    QRgb color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
    QRgb m_color;
};

// A bar 5 high with rounded ends, `accent` on `line`; at exactly 0 it runs indeterminately.
class UpdateProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit UpdateProgressBar(QWidget *parent = nullptr);
    void setProgress(double progress);
    double progress() const { return m_progress; }
    bool indeterminate() const { return m_progress == 0.0; }
    bool running() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateRunning();

    double m_progress = 0;
    qreal m_phase = 0;
    QVariantAnimation *m_run;
    AnimationGate *m_gate;
};

// The client's own card: its version state and the buttons to check, update or visit the site.
class DesktopAppUpdateCard : public QoviCard {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> check;    // a loud check
        std::function<void()> download; // download and start the setup
        std::function<void()> openSite; // the download site in the browser
    };

    DesktopAppUpdateCard(const DesktopUpdaterState &state, Actions actions, QWidget *parent = nullptr);

    void setState(const DesktopUpdaterState &state);

    // The status line and its colour, the first condition that applies.
    static QString statusText(const DesktopUpdaterState &state);
    static QRgb statusColor(const DesktopUpdaterState &state);

    ClampedLabel *statusLabel() const { return m_status; }
    UpdateIconTile *tile() const { return m_tile; }
    // "Проверить" beside the title; none while an update is on offer.
    QoviButton *checkButton() const { return m_check; }
    // "Обновить" and "На сайте" under the row; none without an offer.
    QoviButton *updateButton() const { return m_update; }
    QoviButton *siteButton() const { return m_site; }
    UpdateProgressBar *progressBar() const { return m_progress; }

private:
    Actions m_actions;
    UpdateIconTile *m_tile;
    ClampedLabel *m_status;
    QHBoxLayout *m_checkSlot;
    QWidget *m_offerRow;
    QHBoxLayout *m_offerLayout;
    QPointer<QoviButton> m_check;
    QPointer<QoviButton> m_update;
    QPointer<QoviButton> m_site;
    UpdateProgressBar *m_progress;
};

// One component's card: its version line and the control to install or update it.
class CompCard : public QoviCard {
    Q_OBJECT
public:
    CompCard(const CompStatus &status, std::function<void(Comp)> onDownload, QWidget *parent = nullptr,
             std::function<void()> onRollback = {});

    void setStatus(const CompStatus &status);
    const CompStatus &status() const { return m_statusValue; }
    // A rollback swaps the core's file: offered only while no connection uses it.
    void setDisconnected(bool disconnected);

    static QString rollbackLabel();

    // The control at the right: the "Актуально" mark or the install/update button.
    QWidget *actionWidget() const;

    ClampedLabel *subtitleLabel() const { return m_subtitle; }
    // The core's own words under an error, in `textMuted`; hidden without them.
    ClampedLabel *detailLabel() const { return m_detail; }
    UpdateIconTile *tile() const { return m_tile; }
    QLabel *titleLabel() const { return m_title; }
    QoviButton *button() const { return m_button; }
    // "Вернуть предыдущую версию", or none while there is nothing to return to.
    QoviButton *rollbackButton() const { return m_rollback; }
    QWidget *upToDateMark() const { return m_mark; }
    UpdateProgressBar *progressBar() const { return m_progress; }

private:
    // The status line, the first condition that applies.
    static QString _subtitle(const CompStatus &status);
    void updateRollback();

    CompStatus m_statusValue;
    std::function<void(Comp)> m_onDownload;
    std::function<void()> m_onRollback;
    bool m_disconnected = true;
    UpdateIconTile *m_tile;
    QLabel *m_title;
    ClampedLabel *m_subtitle;
    ClampedLabel *m_detail;
    QHBoxLayout *m_rollbackSlot;
    QPointer<QoviButton> m_rollback;
    UpdateProgressBar *m_progress;
    QHBoxLayout *m_actionSlot;
    QWidget *m_mark;
    QPointer<QoviButton> m_button;
    QString m_buttonLabel;
};

// Screen 3: the client and the core with its rule databases, checked and installed from here.
class UpdatesScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEntranceMs = 300;
    static constexpr int kStaggerMs = 70;

    explicit UpdatesScreen(QoviScope &scope, QWidget *parent = nullptr);

    bool started() const { return m_started; }
    DesktopAppUpdateCard *desktopCard() const { return m_desktop; }
    const QList<CompCard *> &compCards() const { return m_comps; }
    // The section's "Проверить" / "Проверка…" button.
    QoviButton *checkAllButton() const { return m_checkAll; }
    QLabel *folderLabel() const { return m_folder; }

    static QString folderText();

private:
    void startUp();
    void showComps(const QList<CompStatus> &statuses);
    void showDesktop(const DesktopUpdaterState &state);
    void showConnection(VpnStatus status);

    QPointer<QoviScope> m_scope;
    bool m_started = false;
    DesktopAppUpdateCard *m_desktop;
    QList<CompCard *> m_comps;
    QHBoxLayout *m_sectionSlot;
    QPointer<QoviButton> m_checkAll;
    bool m_checkAllBusy = false;
    QLabel *m_folder;
};
