#include "app/qovi_app.h"

#include "app/frame_backend.h"
#include "app/qovi_shell.h"
#include "app/qovi_title_bar.h"
#include "app/window_edges.h"
#include "app/window_placement.h"
#include "core/bounded_wait.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "core/endpoints.h"
#include "features/settings/settings_controller.h"
#include "widgets/first_frame.h"
#include "widgets/overlay_dialog.h"
#include "widgets/page_chrome.h"
#include "widgets/snack_bar.h"
#include "widgets/tab_stops.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tray_presence.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>


#include <chrono>
#include <memory>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Fires once when the connection's shutdown has ended; remembers it for a late listener.
class QuitLatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool fired = false;
    void fire()
    {
        fired = true;
        emit done();
    }
signals:
    void done();
};

// Runs `work` with a nested event loop for at most `boundMs`; for the moments when the system
// will not wait for the event loop to come back (the session ends).
template <class Work> void runBlockingWithin(int boundMs, Work work)
{
    auto *latch = new QuitLatch;
    work(QPointer<QuitLatch>(latch));
    if (!latch->fired) {
        QEventLoop loop;
        QObject::connect(latch, &QuitLatch::done, &loop, &QEventLoop::quit);
        QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    latch->deleteLater();
}

QCoro::Task<> runClearStale(QPointer<QoviScope> scope, QPointer<QuitLatch> latch)
{
    try {
        if (scope)
            co_await scope->read<FrameBackend>().clearStaleProxy();
    } catch (...) {
        // A stale proxy that cannot be cleared now is cleared at the next start; the quit goes on.
    }
    if (latch)
        latch->fire();
}

QCoro::Task<> runShutdown(QPointer<QoviScope> scope, QPointer<QuitLatch> latch)
{
    try {
        if (scope)
            co_await scope->read<FrameBackend>().shutdown();
    } catch (...) {
        // A failing shutdown must not hold up the quit.
    }
    if (latch)
        latch->fire();
}

#ifdef Q_OS_UNIX
// A socket pair: the signal handler writes a byte into the first, the window's event loop reads
// the second. Nothing else is safe to do inside a handler.
int g_endSignalFds[2] = {-1, -1};

extern "C" void onEndSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_endSignalFds[0], &byte, 1);
    errno = saved;
}
#endif

} // namespace

QoviApp::QoviApp(QoviScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
    , m_end([] { QCoreApplication::quit(); })
{
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QoviTheme::dark(*app);
        // The tray keeps the client alive while the window is hidden.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    // Every visible text is fixed Russian text; nothing is localised.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    setWindowTitle(QStringLiteral("QOVI"));
    setWindowFlag(Qt::FramelessWindowHint, true);
    setMinimumSize(kMinimumSize);
    resize(kInitialSize);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(kBackground));
    setPalette(pal);
    setAutoFillBackground(true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_titleBar = new QoviTitleBar(this);
    column->addWidget(m_titleBar);
    m_shell = new QoviShell(scope, this);
    column->addWidget(m_shell, 1);

    // The tray menu follows the frame's fields and the routing setting, rebuilt only when its items change.
    connect(&scope.read<FrameBackend>(), &FrameBackend::changed, this, &QoviApp::_buildTrayMenu);
    settingsProvider(scope).watchField(
        this, [](const QoviSettings &s) { return s.routing; }, [this](bool) { _buildTrayMenu(); });
    // Reading the tray picture and registering with the desktop wait for the first frame.
    runAfterFirstFrame(this, [this] { _initTray(); });
    _buildTrayMenu();
#ifdef Q_OS_UNIX
    if (g_endSignalFds[1] >= 0) {
        auto *notifier = new QSocketNotifier(g_endSignalFds[1], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            char bytes[16];
            while (::read(g_endSignalFds[1], bytes, sizeof bytes) > 0) {
            }
            fullQuit();
        });
    }
#endif
    connect(&scope.read<StorageNotices>(), &StorageNotices::failed, this, &QoviApp::showFailure);
#ifndef QT_NO_SESSIONMANAGER
    // Log-off and shutdown: the system ends the process soon after asking.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(
            gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { endSession(); },
            Qt::DirectConnection);
#endif
}

QoviApp::~QoviApp()
{
    if (m_tray)
        m_tray->hide();
}

namespace {

const QString kPlacementKey = QStringLiteral("qovi_window");

// The screen the remembered place lies on most, or the primary one when the screens changed.
const QScreen *screenFor(const std::optional<WindowPlacement> &last)
{
    const QScreen *best = QGuiApplication::primaryScreen();
    if (!last)
        return best;
    qint64 bestArea = 0;
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect common = screen->availableGeometry().intersected(last->geometry);
        const qint64 area = qint64(common.width()) * common.height();
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    return best;
}

} // namespace

void QoviApp::showCentred()
{
    std::optional<WindowPlacement> last;
    if (m_scope) {
        try {
            if (const std::optional<QString> text = m_scope->read<PreferenceStore>().readText(kPlacementKey))
                last = WindowPlacement::decode(*text);
        } catch (const PreferenceError &) {
            // An unreadable place opens the window centred, as on the first start.
        }
    }
    if (const QScreen *screen = screenFor(last)) {
        const QRect area = screen->availableGeometry();
        const WindowPlacement place = last ? WindowPlacement::restored(*last, kMinimumSize, area)
                                           : WindowPlacement::centred(kInitialSize, kMinimumSize, area);
        setMinimumSize(place.minimum);
        setGeometry(place.geometry);
        if (place.maximised)
            setWindowState(windowState() | Qt::WindowMaximized);
    }
    show();
    raise();
    activateWindow();
    // The shown screen may have chosen its first control already (the orb); keep it.
    if (!focusWidget())
        setFocus(Qt::ActiveWindowFocusReason);
}

void QoviApp::rememberPlacement()
{
    if (!m_scope || !m_placed)
        return;
    WindowPlacement place;
    place.maximised = isMaximized();
    // The size to come back to when a maximised window is restored.
    place.geometry = place.maximised && normalGeometry().isValid() ? normalGeometry() : geometry();
    // A refused write only means the next start opens centred.
    m_scope->read<PreferenceStore>().writeText(kPlacementKey, place.encode());
}

void QoviApp::catchEndSignals()
{
#ifdef Q_OS_UNIX
    if (g_endSignalFds[0] >= 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_endSignalFds) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
#endif
}

void QoviApp::showFailure(const QString &text)
{
    SnackBar::show(m_shell, text, kNoticeMs, NoticeKind::failure);
}

void QoviApp::_initTray()
{
    try {
        if (m_tray || m_quitting || !QSystemTrayIcon::isSystemTrayAvailable())
            return;
        m_tray = new QSystemTrayIcon(this);
        // Without an ICO reader the logo's PNG stands in, never an empty tray slot.
        m_tray->setIcon(
            firstReadableIcon({QStringLiteral(":/icon/app_tray.ico"), QStringLiteral(":/icon/logo_mark.png")}));
        m_tray->setToolTip(QStringLiteral("QOVI"));
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                showWindow();
        });
        _buildTrayMenu();
        m_tray->show();
    } catch (...) {
        // Without a tray the window is still the whole client.
    }
}

void QoviApp::_buildTrayMenu()
{
    if (!m_scope)
        return;
    try {
        const FrameState state = m_scope->read<FrameBackend>().state();
        QVector<TrayItem> items = buildTrayItems(state, settingsProvider(*m_scope).value().routing);
        if (m_tray) {
            // One menu for the tray's life: replacing it would close it under the user's pointer.
            if (!m_trayMenu) {
                m_trayMenu = new QMenu(this);
                styleTrayMenu(*m_trayMenu);
                connect(m_trayMenu, &QMenu::triggered, this,
                        [this](QAction *action) { onTrayMenuItemClick(action->data().toString()); });
                m_tray->setContextMenu(m_trayMenu);
            }
            updateTrayMenu(*m_trayMenu, m_trayItems, items);
        }
        m_trayItems = std::move(items);
    } catch (...) {
        // The previous menu stays.
    }
}

void QoviApp::onTrayMenuItemClick(const QString &key)
{
    if (!m_scope)
        return;
    FrameBackend &backend = m_scope->read<FrameBackend>();
    if (key == QLatin1String("show")) {
        showWindow();
    } else if (key == QLatin1String("quit")) {
        fullQuit();
    } else if (key == QLatin1String("toggle")) {
        backend.toggle();
    } else if (key == QLatin1String("import")) {
        _importFromClipboard();
    } else if (key == QLatin1String("routing")) {
        SettingsController &settings = m_scope->read<SettingsController>();
        settings.setRouting(!settings.current().routing);
        if (backend.state().status == LinkStatus::connected)
            backend.reconnect();
    } else if (key.startsWith(QLatin1String("srv:"))) {
        backend.select(key.mid(4));
    } else if (key.startsWith(QLatin1String("proto:"))) {
        backend.chooseProto(backend.state().selectedId, key.mid(6));
    }
}

void QoviApp::closeEvent(QCloseEvent *event)
{
    if (m_quitting) {
        event->accept();
        return;
    }
    // Close requests are reported, never acted on by the window itself.
    event->ignore();
    onWindowClose();
}

void QoviApp::onWindowClose()
{
    // Hiding with no tray to come back from would leave a client nobody can reach.
    if (m_scope && settingsProvider(*m_scope).value().closeToTray && m_scope->read<TrayPresence>().available()) {
        hide();
        tellHiddenOnce();
    } else
        fullQuit();
}

void QoviApp::setTrayAvailable(std::function<bool()> available)
{
    if (m_scope)
        m_scope->read<TrayPresence>().setProbe(std::move(available));
}

QString QoviApp::trayNoticeText()
{
    return QString::fromUtf8("QOVI продолжает работать в трее.");
}

void QoviApp::tellHiddenOnce()
{
    const QString key = QStringLiteral("qovi_tray_told");
    PreferenceStore &store = m_scope->read<PreferenceStore>();
    try {
        if (m_trayTold || store.readText(key))
            return;
    } catch (const PreferenceError &) {
        // Unreadable: better told twice than never.
    }
    m_trayTold = true;
    // A store that refuses only brings the message back at the next start.
    store.writeText(key, QStringLiteral("1"));
    if (m_tray)
        m_tray->showMessage(QStringLiteral("QOVI"), trayNoticeText(), QSystemTrayIcon::Information);
    emit trayMessageShown(trayNoticeText());
}

void QoviApp::showWindow()
{
    // Back from the taskbar or the tray in the state it left: a maximised window stays maximised.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    // The focus can only be placed once the window is active again.
    m_refocus = true;
    if (isActiveWindow())
        refocus();
}

void QoviApp::refocus()
{
    m_refocus = false;
    // Back where it was, with the ring shown, or on the screen's first control.
    QWidget *last = m_focusOnHide ? m_focusOnHide.data() : focusWidget();
    if (last && last != this && last->isVisible() && last->isEnabled())
        last->setFocus(Qt::TabFocusReason);
    else
        m_shell->focusHome();
}

void QoviApp::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_refocus)
        refocus();
}

void QoviApp::fullQuit()
{
    if (m_quitStarted)
        return;
    m_quitStarted = true;
    _fullQuitTask();
}

QCoro::Task<> QoviApp::_fullQuitTask()
{
    QPointer<QoviApp> self(this);
    QPointer<QoviScope> scope = m_scope;
    // 1. End the connection, waiting at most 4 s.
    auto *latch = new QuitLatch(this);
    runShutdown(scope, QPointer<QuitLatch>(latch));
    if (!latch->fired)
        co_await nextEmission(latch, &QuitLatch::done, std::chrono::milliseconds(kShutdownBoundMs));
    if (!self)
        co_return;
    latch->deleteLater();
    // 2. Switch off a system proxy still pointing at the client.
    try {
        if (scope)
            co_await scope->read<FrameBackend>().clearStaleProxy();
    } catch (...) {
        // A stale proxy that cannot be cleared now is cleared at the next start; the quit goes on.
    }
    if (!self)
        co_return;
    // 3. Remove the tray icon.
    try {
        if (m_tray) {
            m_tray->hide();
            m_tray->deleteLater();
            m_tray = nullptr;
        }
    } catch (...) {
        // The icon goes with the process anyway.
    }
    // 4. Destroy the window, which ends the client.
    m_quitting = true;
    // Hidden first: this may run inside the window's own close request, where close() is refused.
    hide();
    close();
    emit quitFinished();
    if (m_end)
        m_end();
}

bool QoviApp::focusNextPrevChild(bool next)
{
    QList<QWidget *> stops = tabStopsInLayoutOrder(m_shell);
    stops << tabStopsInLayoutOrder(m_titleBar);
    return focusNextStop(stops, next) || QWidget::focusNextPrevChild(next);
}

void QoviApp::hideEvent(QHideEvent *event)
{
    // Hiding takes the focus away; showing again brings it back to the same control.
    m_focusOnHide = focusWidget();
    rememberPlacement();
    QWidget::hideEvent(event);
}

void QoviApp::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_placed = true;
    if (!m_edges) {
        m_edges = new WindowEdgeResize(this);
        // The icon's large picture takes a few milliseconds to decode: not before the first frame.
        runAfterFirstFrame(this, [this] { setWindowIcon(QIcon(QStringLiteral(":/icon/logo_mark.png"))); });
    }
    if (m_linksScheduled)
        return;
    m_linksScheduled = true;
    // Once, after the first frame has been drawn.
    runAfterFirstFrame(this, [this] { _initLinks(); });
}

void QoviApp::endSession()
{
    if (m_sessionEnded || m_quitStarted || !m_scope)
        return;
    m_sessionEnded = true;
    rememberPlacement();
    QPointer<QoviScope> scope = m_scope;
    runBlockingWithin(kShutdownBoundMs, [scope](QPointer<QuitLatch> latch) { runShutdown(scope, latch); });
    runBlockingWithin(kShutdownBoundMs, [scope](QPointer<QuitLatch> latch) { runClearStale(scope, latch); });
}

#include "qovi_app.moc"
