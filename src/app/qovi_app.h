#pragma once

#include "app/tray_menu.h"
#include "widgets/theme/qovi_theme.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class QoviScope;
class QoviShell;
class QoviTitleBar;
class QSystemTrayIcon;
class QMenu;
class OverlayDialog;
class WindowEdgeResize;

// The application frame: the one frameless top-level window of the client. It stacks the title
// bar over the shell and owns the tray, closing, the full quit and imports from outside.
class QoviApp : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kInitialSize{1180, 760};
    static constexpr QSize kMinimumSize{940, 640};
    static constexpr QRgb kBackground = QoviColors::background;
    // The longest the full quit waits for the connection to end.
    static constexpr int kShutdownBoundMs = 4000;

    explicit QoviApp(QoviScope &scope, QWidget *parent = nullptr);
    ~QoviApp() override;

    // Shows the window where it was last time, or at its start size centred on the screen, either
    // way within the screen's free area, and gives it focus.
    void showCentred();

    // From now on SIGTERM, SIGINT and SIGHUP (a logout, a service manager, a closed terminal) run
    // the full quit of the window, made before or after, instead of ending the process where it
    // stands with the system proxy pointing at nothing. Once per process; nothing on Windows,
    // whose session end arrives as commitDataRequest.
    static void catchEndSignals();

    // How long a notice of the frame stays.
    static constexpr int kNoticeMs = 6000;
    // A failure the user must hear of, such as storage that refused a write.
    void showFailure(const QString &text);

    QoviTitleBar *titleBar() const { return m_titleBar; }
    QoviShell *shell() const { return m_shell; }
    QSystemTrayIcon *tray() const { return m_tray; }
    // The tray menu as last built (also kept when the system has no tray).
    const QVector<TrayItem> &trayItems() const { return m_trayItems; }
    bool quitting() const { return m_quitting; }

    // What ends the client after the full quit; tests replace it so the test runner lives on.
    void setEndAction(std::function<void()> end) { m_end = std::move(end); }
    // Whether the system has a tray to hide into; tests stand in for the desktop's answer.
    void setTrayAvailable(std::function<bool()> available);
    // Said by the tray the first time the window hides into it, and never again.
    static QString trayNoticeText();

    // Opens the question before a launch link is imported ("Отмена" / "Импортировать") over
    // `window`, naming where the link will fetch from.
    static OverlayDialog *openLaunchLinkDialog(QWidget *window, const QString &link, const QString &serviceBase);
    // "Сервис QOVI", or the host the link fetches from.
    static QString launchLinkSource(const QString &link, const QString &serviceBase);

    void onTrayMenuItemClick(const QString &key);
    void onWindowClose();
    void showWindow();
    void fullQuit();
    // A later start of the client handed over its launch link (or an empty text): the window
    // comes to the front and the link is offered as at start-up.
    void offerHandedOver(QString link);
    // The user's session ends (log-off, shutdown): the connection is shut down, bounded like the
    // full quit, before the system ends the process.
    void endSession();

signals:
    // The full quit reached its last step.
    void quitFinished();
    // The tray showed `text` as a message beside its icon.
    void trayMessageShown(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    // Tab follows the layout: the page and its navigation first, the window's buttons last.
    bool focusNextPrevChild(bool next) override;

private:
    void _buildTrayMenu();
    void _importFromClipboard();
    void _initTray();
    // Stores the size, place and maximised state for the next start.
    void rememberPlacement();
    // Puts the focus back after the window was shown again.
    void refocus();
    // The tray's message on the first hide into it.
    void tellHiddenOnce();
    QCoro::Task<> _fullQuitTask();
    QCoro::Task<> _initLinks();
    QCoro::Task<> _confirmAndImport(QString link);
    // Shows the launch-link dialog; true when the user chose to import.
    QCoro::Task<bool> _askLaunchLink(QString link);
    QCoro::Task<> _offerQueuedLinks();

    QPointer<QoviScope> m_scope;
    QoviTitleBar *m_titleBar;
    QoviShell *m_shell;
    QSystemTrayIcon *m_tray = nullptr;
    QPointer<QMenu> m_trayMenu;
    QVector<TrayItem> m_trayItems;
    std::function<void()> m_end;
    WindowEdgeResize *m_edges = nullptr;
    bool m_quitting = false;
    // Shown once, so there is a place worth remembering.
    bool m_placed = false;
    bool m_trayTold = false;
    QPointer<QWidget> m_focusOnHide;
    bool m_refocus = false;
    bool m_quitStarted = false;
    bool m_linksScheduled = false;
    // Links handed over by later starts, offered one dialog at a time.
    QStringList m_handedLinks;
    bool m_offering = false;
    bool m_sessionEnded = false;
};
