#include "core/one_at_a_time.h"

#include "core/bounded_wait.h"

OneAtATime::Turn::~Turn()
{
    m_owner.m_busy = false;
    emit m_owner.m_released.changed();
}

QCoro::Task<std::unique_ptr<OneAtATime::Turn>> OneAtATime::take()
{
    while (m_busy)
        co_await nextEmission(&m_released, &HolderSignals::changed);
    m_busy = true;
    co_return std::make_unique<Turn>(*this);
}
