#pragma once

#include <QObject>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

// Awaits `task` for at most `bound`; true when it ended in time (a failure counts as ended). The
// task is not cancelled past the bound: it goes on by itself, so it must guard its own resumes.
QCoro::Task<bool> finishWithin(QCoro::Task<> task, std::chrono::milliseconds bound);

// Waits the whole time: a default (coarse) timer may end up to 5 % early.
QCoro::Task<> sleepPrecisely(std::chrono::milliseconds ms);

// Emits `fired` once, for the first of any number of signals it is given.
class OnceRelay : public QObject {
    Q_OBJECT
public:
    bool done = false;
    void trip()
    {
        if (!done) {
            done = true;
            emit fired();
        }
    }
signals:
    void fired();
};

// Awaits the next emission of `signal` by `object`, for at most `bound` (none: no limit); true
// when it came. QCoro's own signal await posts each emission to itself: a signal emitted twice
// before the first is delivered resumes the waiter, then calls into its freed frame. The relay
// passes on only the first, and takes any later posting with it when it goes.
template <class Object, class Signal>
QCoro::Task<bool> nextEmission(Object *object, Signal signal,
                               std::chrono::milliseconds bound = std::chrono::milliseconds(-1))
{
    auto relay = std::make_unique<OnceRelay>();
    OnceRelay *r = relay.get();
    QObject::connect(object, signal, r, [r] { r->trip(); }, Qt::DirectConnection);
    co_await qCoro(r, &OnceRelay::fired, bound);
    co_return r->done;
}
