#pragma once

#include "features/connect/connect_controller.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

class QoviScope;
class QoviBackground;
class ConnectOrb;
class HoverTap;
class QoviButton;
class QLabel;
class StatTile;
class SpinnerRing;
class QLayout;
class QHBoxLayout;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;
class SlideFadeIn;
class StatusChip;
class ServerPillFace;
class TabularText;
class TintBox;
struct ConnectState;
struct QoviNode;

// The first screen: the orb that connects and disconnects, the status, the exit address, the last
// error, the selected server and the live rates, all on a background tinted by the status.
class ConnectScreen : public QWidget {
    Q_OBJECT
public:
    // The account chip shows the account label from this window width on.
    static constexpr int kAccountNameWidth = 460;
    // The orb's side when the window is too short for its full size, at the least.
    static constexpr int kMinOrbSide = 160;

    explicit ConnectScreen(QoviScope &scope, QWidget *parent = nullptr);

    // Elapsed time as hours:minutes:seconds, each padded to two digits (hours may grow).
    static QString elapsedText(std::chrono::microseconds elapsed);
    // A rate for its tile: exactly one decimal.
    static QString rateText(double mbps);
    static QColor stateColor(VpnStatus status);
    // `proxyUnset`: connected, but no system proxy points at the core, so nothing is protected
    // until the user's programs are pointed at it.
    static QString titleFor(VpnStatus status, bool proxyUnset = false);
    static QString subtitleFor(const ConnectState &state);
    static QString chipFor(VpnStatus status);
    // The exit pill's text: the address after "Выход: ", or "IP …" while it is unknown.
    static QString exitText(const std::optional<QString> &exitIp);
    // The error bar's line while a first connect installs the core; `progress` from 0 to 1.
    static QString installProgressText(double progress);

    // What the screen shows now, for tests and snapshots.
    QString title() const;
    QString subtitle() const;
    QString chipText() const;
    bool connectedBarShown() const;
    // The connected bar's note, empty while hidden.
    QString proxyNoteText() const;
    QString exitPillText() const;
    bool checkSpinning() const;
    HoverTap *checkControl() const { return m_check; }
    bool errorBarShown() const;
    QString errorText() const;
    HoverTap *coreLink() const { return m_coreLink; }
    bool coreLinkShown() const;
    // "Установить и подключиться", offered when no core is installed.
    QoviButton *installButton() const { return m_installCore; }
    bool installShown() const;
    // The second line under the error, empty when none is shown.
    QString errorHintText() const;
    bool accountNameShown() const;
    HoverTap *accountChip() const { return m_account; }
    HoverTap *serverPill() const { return m_serverPill; }
    // The error bar's box and the row of both rate tiles, for layout checks.
    QWidget *errorBox() const;
    QWidget *rateTiles() const { return m_tiles; }
    QLabel *titleLabel() const { return m_title; }
    QScrollArea *scrollPage() const { return m_scroll; }
    QString serverPingText() const;
    StatTile *downTile() const { return m_down; }
    StatTile *upTile() const { return m_up; }
    ConnectOrb *orb() const { return m_orb; }
    QoviBackground *background() const { return m_background; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Spacing of the orb column: full, and tightened for short windows.
    static constexpr int kBarGap = 16;
    static constexpr int kBarGapCompact = 8;
    static constexpr int kPillPad = 30;
    static constexpr int kPillPadCompact = 16;
    static constexpr int kTitleGap = 6;
    static constexpr int kMinGap = 8;

    void rebuild();
    // Sizes the orb and the gaps around it to the height the window gives.
    void fitColumn();
    void alignToPill();
    void applyAccountRule();
    QLayout *buildTopBar(QWidget *content);
    QWidget *buildOrb(const ConnectState &state, const QColor &tint, QWidget *content);
    void buildStatusLines(QVBoxLayout *column, QWidget *content);
    QWidget *buildConnectedBar(QWidget *content);
    QWidget *buildErrorBar(QWidget *content);
    QWidget *buildServerPill(QWidget *content);
    QWidget *buildRateTiles(const ConnectState &state, QWidget *content);
    void setNav(int index);

    QPointer<QoviScope> m_scope;
    QoviBackground *m_background;
    StatusChip *m_chip;
    HoverTap *m_account;
    QLabel *m_accountName;
    ConnectOrb *m_orb;
    QLabel *m_title;
    TabularText *m_subtitle;
    SlideFadeIn *m_titleEntrance;
    QWidget *m_connectedBar;
    QLabel *m_exit;
    QLabel *m_proxyNote;
    HoverTap *m_check;
    QWidget *m_checkIcon;
    SpinnerRing *m_checkSpinner;
    QWidget *m_errorBar;
    QWidget *m_errorIcon;
    QLabel *m_error;
    QLabel *m_errorHint;
    QoviButton *m_installCore;
    HoverTap *m_coreLink;
    HoverTap *m_serverPill;
    ServerPillFace *m_pillFace;
    QWidget *m_tiles;
    QHBoxLayout *m_tileRow;
    QVBoxLayout *m_column;
    QLayout *m_topBar;
    QSpacerItem *m_topGap;
    QWidget *m_barSlot;
    QLayout *m_barRow;
    TintBox *m_errorBox;
    QHBoxLayout *m_pillRow;
    SlideFadeIn *m_pillEntrance;
    QScrollArea *m_scroll;
    int m_pillInset = 0;
    StatTile *m_down;
    StatTile *m_up;
    std::optional<VpnStatus> m_shownStatus;
    bool m_entered = false;
    QPointer<QWidget> m_window;
};
