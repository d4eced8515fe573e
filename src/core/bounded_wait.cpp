#include "core/bounded_wait.h"

#include "core/state_holder.h"

#include <QCoro/QCoroSignal>

#include <memory>

namespace {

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
    if (!*done)
        co_await qCoro(signal.get(), &HolderSignals::changed, bound);
    co_return *done;
}
