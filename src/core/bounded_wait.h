#pragma once

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <memory>

// Thrown out of every wait still pending when the application object goes, and out of any wait
// begun after that: the event loop that would resume them is gone, so the coroutines unwind
// instead, their frames freed and nothing more of them run than their cleanup.
struct WaitsEnded {};

// Ends every pending wait (see WaitsEnded). Runs by itself as the application object is
// destroyed, followed by the deletes still posted; callable earlier by a program that ends
// without one.
void endPendingWaits();

// One suspension: resumed (posted, never inside the caller's signal) by the first of trip(), the
// bound, or the end of the application. co_await gives true when trip() came first.
class PendingWait : public QObject {
public:
    explicit PendingWait(std::chrono::milliseconds bound = std::chrono::milliseconds(-1));
    ~PendingWait() override;
    PendingWait(const PendingWait &) = delete;
    PendingWait &operator=(const PendingWait &) = delete;

    void trip() { settle(true); }

    // What co_await takes; the wait itself stays where it is.
    struct Awaiter {
        PendingWait *wait;
        bool await_ready() const noexcept { return wait->ready(); }
        void await_suspend(std::coroutine_handle<> handle) { wait->suspend(handle); }
        bool await_resume() { return wait->resumed(); }
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    bool ready() const noexcept;
    void suspend(std::coroutine_handle<> handle);
    bool resumed();
    friend void endPendingWaits();
    void settle(bool came);
    void resumeNow();

    QTimer m_bound;
    std::coroutine_handle<> m_handle;
    bool m_settled = false;
    bool m_came = false;
};

// Awaits `task` for at most `bound`; true when it ended in time (a failure counts as ended). The
// task is not cancelled past the bound: it goes on by itself, so it must guard its own resumes.
QCoro::Task<bool> finishWithin(QCoro::Task<> task, std::chrono::milliseconds bound);

// Waits the whole time: a default (coarse) timer may end up to 5 % early.
QCoro::Task<> sleepPrecisely(std::chrono::milliseconds ms);
// Waits on a default timer, which may end up to 5 % early.
QCoro::Task<> pauseFor(std::chrono::milliseconds ms);

// Awaits the next emission of `signal` by `object`, for at most `bound` (none: no limit); true
// when it came. Only the first emission counts, and it resumes the waiter through the event loop,
// never inside the emission itself; a later one finds nothing to resume.
template <class Object, class Signal>
QCoro::Task<bool> nextEmission(Object *object, Signal signal,
                               std::chrono::milliseconds bound = std::chrono::milliseconds(-1))
{
    auto wait = std::make_unique<PendingWait>(bound);
    PendingWait *w = wait.get();
    QObject::connect(object, signal, w, [w] { w->trip(); }, Qt::DirectConnection);
    co_return co_await *w;
}
