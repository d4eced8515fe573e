#pragma once

#include "core/state_holder.h"

#include <QCoro/QCoroTask>

#include <memory>

// Lets one sequence of steps run at a time on the event loop: a taker waits until the turn
// before it ends. Everything runs on one thread, so a flag and a signal to wake the waiters are
// enough.
class OneAtATime {
public:
    // Held for the length of a sequence; the next taker goes on when it ends.
    class Turn {
    public:
        explicit Turn(OneAtATime &owner) : m_owner(owner) {}
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        ~Turn();

    private:
        OneAtATime &m_owner;
    };

    QCoro::Task<std::unique_ptr<Turn>> take();

private:
    bool m_busy = false;
    HolderSignals m_released;
};
