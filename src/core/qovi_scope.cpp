/*
 * Destroys scope entries newest first, an order std::vector's destructor does not promise.
 */
#include "core/qovi_scope.h"

QoviScope::~QoviScope()
{
    while (!m_entries.empty())
        m_entries.pop_back();
}
