/*
 * Looks up the scope's NavIndexHolder and returns it as a plain StateHolder<int>.
 */
#include "widgets/navigation.h"

#include "core/qovi_scope.h"

StateHolder<int> &navIndexProvider(QoviScope &scope)
{
    return scope.read<NavIndexHolder>();
}
