#include "app/qovi_shell.h"

#include "app/frame_backend.h"
#include "app/main_screens.h"
#include "app/update_banner.h"
#include "core/qovi_scope.h"
#include "widgets/first_frame.h"
#include "widgets/tab_stops.h"
#include "widgets/nav_bar.h"
#include "widgets/room_below.h"
#include "widgets/snack_bar.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Long enough to read a sentence.
constexpr int kNoticeMs = 5000;

// The update banner's place in a column: its own room, centred, which no other element shares.
// The gap around it is the banner's own margin, so a hidden banner leaves no room behind.
QHBoxLayout *bannerRow()
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Two equal stretches; placeBanner inserts the banner at position 1, between them, which
    // centres it.
    row->addStretch(1);
    row->addStretch(1);
    return row;
}

} // namespace

QoviShell::QoviShell(QoviScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
{
    setObjectName(QStringLiteral("shell"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_pages = new QStackedLayout;
    m_pages->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(m_pages, 1);
    m_bannerRow = bannerRow();
    outer->addLayout(m_bannerRow);
    m_banner = new UpdateBanner(
        [this] {
            if (m_scope)
                m_scope->read<FrameBackend>().startDesktopUpdate();
        },
        this);
    SnackBar::keepClear(m_banner);
    m_banner->installEventFilter(this);
    connect(m_banner, &UpdateBanner::closedWithFocus, this, &QoviShell::focusHome);

    FrameBackend &backend = scope.read<FrameBackend>();
    // The shell shows two things of the frame's state: signed in or not, and a new version.
    connect(&backend, &FrameBackend::changed, this, [this] {
        if (!m_scope)
            return;
        const FrameState state = m_scope->read<FrameBackend>().state();
        const bool mainShown = m_main && m_pages->currentWidget() == m_main;
        if (state.signedIn != mainShown)
            rebuild();
        followUpdate(state.availableUpdate);
    });
    // The update found at the first build is not announced.
    m_lastUpdate = backend.state().availableUpdate;
    navIndexProvider(scope).watch(this, [this](int index) { applyIndex(index); });
    connect(&backend, &FrameBackend::notice, this,
            [this](const QString &text) { SnackBar::show(this, text, kNoticeMs); });
    connect(&backend, &FrameBackend::failure, this,
            [this](const QString &text) { SnackBar::show(this, text, kNoticeMs, NoticeKind::failure); });
    rebuild();
}

bool QoviShell::showingOnboarding() const
{
    return m_onboarding && m_pages->currentWidget() == m_onboarding;
}

void QoviShell::focusHome()
{
    QWidget *screen = m_screens && !m_screens->isHidden() ? m_screens->currentWidget() : nullptr;
    if (!focusFirstStop(screen))
        focusFirstStop(this);
}

QWidget *QoviShell::currentPage() const
{
    return m_pages->currentWidget();
}

bool QoviShell::railShown() const
{
    // Asks about visibility relative to the shell, so the answer also holds while the window
    // itself is hidden.
    return m_rail && m_rail->isVisibleTo(this);
}

// Brings the pages in line with the sign-in state. The new page is made current before the old one
// is removed, so the stack does not run empty in between. Calling it again with the same state
// changes nothing.
void QoviShell::rebuild()
{
    if (!m_scope)
        return;
    const bool signedIn = m_scope->read<FrameBackend>().state().signedIn;
    if (!signedIn) {
        if (!m_onboarding) {
            m_onboarding = createOnboardingScreen(*m_scope, this);
            m_pages->addWidget(m_onboarding);
        }
        m_pages->setCurrentWidget(m_onboarding);
        // The main screens live only while the stack is shown.
        if (m_main) {
            m_pages->removeWidget(m_main);
            // Deletion is deferred, so a control on this page whose click led here outlives its
            // own handler. The pointers are cleared at once because applyIndex, applyLayout and
            // ensureScreen test them. m_mainBannerRow stays set until placeBanner has taken the
            // banner out of it.
            m_main->deleteLater();
            m_main = nullptr;
            m_screens = nullptr;
            m_rail = nullptr;
            m_bottom = nullptr;
        }
    } else {
        if (!m_main)
            buildMain();
        m_pages->setCurrentWidget(m_main);
        if (m_onboarding) {
            m_pages->removeWidget(m_onboarding);
            m_onboarding->deleteLater();
            m_onboarding = nullptr;
        }
    }
    // Must run before the deferred deletion above: a banner in the main page's row is a child of
    // that page and would be destroyed with it.
    placeBanner();
}

void QoviShell::buildMain()
{
    m_main = new QWidget(this);
    m_main->setObjectName(QStringLiteral("mainStack"));
    auto *row = new QHBoxLayout(m_main);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto select = [this](int index) {
        if (m_scope)
            navIndexProvider(*m_scope).publish(index);
    };
    m_rail = new NavBar(true, select, m_main);
    row->addWidget(m_rail);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_screens = new QStackedWidget(m_main);
    // One place per screen; the shown screen is built now, the others later (see ensureScreen).
    for (int i = 0; i < kMainScreenCount; ++i) {
        // Empty places keep the stack position equal to the screen index, in whatever order the
        // screens are built later.
        auto *place = new QWidget(m_screens);
        auto *box = new QVBoxLayout(place);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        m_screens->addWidget(place);
    }
    column->addWidget(m_screens, 1);
    m_mainBannerRow = bannerRow();
    column->addLayout(m_mainBannerRow);
    m_bottom = new NavBar(false, select, m_main);
    SnackBar::keepClear(m_bottom);
    column->addWidget(m_bottom);
    row->addLayout(column, 1);
    m_pages->addWidget(m_main);
    // Needs both bars and all the places, since applyIndex uses them without a check of its own
    // beyond m_screens.
    applyIndex(navIndexProvider(*m_scope).value());
    // The shell may already have its final size, in which case no resize event would come to
    // choose between the new bars.
    applyLayout(width());
    // The first frame shows one screen only. Right after it, the screens with start-up work of
    // their own are built, so that it begins as before; the rest wait for their first visit.
    runAfterFirstFrame(m_main, [this] {
        // A screen already built, such as the one on display, is skipped by ensureScreen.
        for (int i = 0; i < kMainScreenCount; ++i)
            if (mainScreenStartsWork(i))
                ensureScreen(i);
    });
}

void QoviShell::ensureScreen(int index)
{
    if (!m_screens || !m_scope || index < 0 || index >= m_screens->count())
        return;
    QWidget *place = m_screens->widget(index);
    // A place with something in its layout counts as built, so a screen is created once and keeps
    // its state until the main page goes.
    if (place->layout()->count() > 0)
        return;
    QWidget *screen = createMainScreen(index, *m_scope, place);
    place->layout()->addWidget(screen);
    // Shown with its place now, not at the next turn of the event loop.
    screen->show();
}

// An index outside the stack leaves the current screen in place but still reaches the bars, which
// then light nothing. Index 5 shows the profile, also with no button lit. The bars exist whenever
// m_screens does, because they are set and cleared together.
void QoviShell::applyIndex(int index)
{
    if (!m_screens)
        return;
    if (index >= 0 && index < m_screens->count()) {
        ensureScreen(index);
        m_screens->setCurrentIndex(index);
    }
    m_rail->setSelected(index);
    m_bottom->setSelected(index);
}

// Both bars exist all the time and get the same selection, so crossing the limit only swaps which
// one is visible. A width of exactly kRailMinWidth shows the rail.
void QoviShell::applyLayout(int width)
{
    if (!m_rail)
        return;
    const bool wide = width >= kRailMinWidth;
    m_rail->setVisible(wide);
    m_bottom->setVisible(!wide);
}

void QoviShell::followUpdate(const std::optional<QString> &available)
{
    const bool arrived = available.has_value() && !m_lastUpdate.has_value();
    m_lastUpdate = available;
    if (!arrived)
        return;
    const QString version = *available;
    // After the current frame, as a banner that stays until acted on or dismissed.
    QTimer::singleShot(0, this, [this, version] {
        ++m_bannersShown;
        // Before it shows: showing lays the screens out at once.
        tellBannerRoom(true);
        m_banner->present(version);
        placeBanner();
    });
}

void QoviShell::placeBanner()
{
    // Under the screens (over the bottom bar) while they show, else under the onboarding pages;
    // the screens make room for it instead of lying under it.
    QHBoxLayout *row = m_main ? m_mainBannerRow : m_bannerRow;
    if (row->indexOf(m_banner) >= 0)
        return;
    const bool shown = !m_banner->isHidden();
    m_bannerRow->removeWidget(m_banner);
    if (m_mainBannerRow)
        m_mainBannerRow->removeWidget(m_banner);
    if (!m_main)
        m_mainBannerRow = nullptr;
    row->insertWidget(1, m_banner);
    tellBannerRoom(shown);
    m_banner->setVisible(shown);
}

void QoviShell::tellBannerRoom(bool shown)
{
    // The screens learn the room the banner takes from them, so the Connect column stays put.
    if (m_screens)
        setRoomBelow(m_screens, m_main && shown ? m_banner->sizeHint().height() : 0);
}

bool QoviShell::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_banner && event->type() == QEvent::Hide)
        tellBannerRoom(false);
    return QWidget::eventFilter(watched, event);
}

void QoviShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout(event->size().width());
}

void QoviShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window is shown again each time it returns from the tray; the check belongs to the first
    // show alone.
    if (!m_firstShow)
        return;
    m_firstShow = false;
    // After the first frame: the silent check for a new client version; its errors stay quiet.
    QTimer::singleShot(0, this, [this] {
        if (m_scope)
            m_scope->read<FrameBackend>().checkDesktopUpdate(true);
    });
}
