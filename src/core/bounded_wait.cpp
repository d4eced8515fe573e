/*
 * Puts time limits on coroutine waits by running the task detached and watching a shared flag and
 * signal.
 */
#include "core/bounded_wait.h"

#include "core/state_holder.h"

#include <QTimer>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <memory>

namespace {

// Holding both shared pointers in its own frame keeps them valid after a waiter has given up.
QCoro::Task<> runAndSignal(QCoro::Task<> task, std::shared_ptr<HolderSignals> signal, std::shared_ptr<bool> done)
{
    try {
        co_await task;
    } catch (...) {
    }
    *done = true;
    emit signal->changed();
}

} // namespace

QCoro::Task<bool> finishWithin(QCoro::Task<> task, std::chrono::milliseconds bound)
{
    auto signal = std::make_shared<HolderSignals>();
    auto done = std::make_shared<bool>(false);
    runAndSignal(std::move(task), signal, done);
    // A task that finished without suspending has already emitted; awaiting the signal now would
    // waste the whole bound.
    if (!*done)
        co_await qCoro(signal.get(), &HolderSignals::changed, bound);
    co_return *done;
}

QCoro::Task<> sleepPrecisely(std::chrono::milliseconds ms)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(ms);
    co_await qCoro(timer).waitForTimeout();
}
