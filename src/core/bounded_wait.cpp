#include "core/bounded_wait.h"

#include "core/state_holder.h"

#include <QCoreApplication>

#include <memory>
#include <utility>
#include <vector>

namespace {

// The waits suspended now; only the thread of the event loop awaits.
std::vector<PendingWait *> &suspended()
{
    static std::vector<PendingWait *> waits;
    return waits;
}

bool g_ended = false;

void forget(PendingWait *w)
{
    std::vector<PendingWait *> &waits = suspended();
    std::erase(waits, w);
}

// Holding both shared pointers in its own frame keeps them valid after a waiter has given up.
QCoro::Task<> runAndSignal(QCoro::Task<> task, std::shared_ptr<HolderSignals> signal, std::shared_ptr<bool> done)
{
    try {
        co_await task;
    } catch (...) {
        // The waiter only needs to know the task ended; its failure was its own to report.
    }
    *done = true;
    emit signal->changed();
}

QCoro::Task<> sleepOn(Qt::TimerType type, std::chrono::milliseconds ms)
{
    QTimer timer;
    timer.setTimerType(type);
    timer.setSingleShot(true);
    timer.start(ms);
    co_await nextEmission(&timer, &QTimer::timeout);
}

// Runs as the application object goes, while all of Qt is still there.
void atExit()
{
    endPendingWaits();
    // No event loop will delete what asked to be deleted later, the unwound frames' objects
    // among them: it goes now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

void endPendingWaits()
{
    g_ended = true;
    // Each resume unwinds one coroutine chain, which may free other waits of it on the way.
    std::vector<PendingWait *> &waits = suspended();
    while (!waits.empty()) {
        PendingWait *w = waits.back();
        waits.pop_back();
        std::exchange(w->m_handle, nullptr).resume();
    }
}

PendingWait::PendingWait(std::chrono::milliseconds bound)
{
    static const bool hooked = [] {
        qAddPostRoutine(atExit);
        return true;
    }();
    Q_UNUSED(hooked);
    if (bound.count() >= 0) {
        m_bound.setSingleShot(true);
        QObject::connect(&m_bound, &QTimer::timeout, this, [this] { settle(false); });
        m_bound.start(bound);
    }
}

PendingWait::~PendingWait()
{
    forget(this);
}

bool PendingWait::ready() const noexcept
{
    return m_settled || g_ended;
}

void PendingWait::suspend(std::coroutine_handle<> handle)
{
    m_handle = handle;
    suspended().push_back(this);
}

bool PendingWait::resumed()
{
    forget(this);
    m_handle = nullptr;
    if (g_ended)
        throw WaitsEnded{};
    return m_came;
}

void PendingWait::settle(bool came)
{
    if (m_settled)
        return;
    m_settled = true;
    m_came = came;
    m_bound.stop();
    // Posted to itself: a wait that goes before the event comes takes the event with it.
    if (m_handle)
        QMetaObject::invokeMethod(this, &PendingWait::resumeNow, Qt::QueuedConnection);
}

void PendingWait::resumeNow()
{
    if (m_handle)
        std::exchange(m_handle, nullptr).resume();
}

QCoro::Task<bool> finishWithin(QCoro::Task<> task, std::chrono::milliseconds bound)
{
    auto signal = std::make_shared<HolderSignals>();
    auto done = std::make_shared<bool>(false);
    runAndSignal(std::move(task), signal, done);
    if (!*done)
        co_await nextEmission(signal.get(), &HolderSignals::changed, bound);
    co_return *done;
}

QCoro::Task<> sleepPrecisely(std::chrono::milliseconds ms)
{
    return sleepOn(Qt::PreciseTimer, ms);
}

QCoro::Task<> pauseFor(std::chrono::milliseconds ms)
{
    return sleepOn(Qt::CoarseTimer, ms);
}
