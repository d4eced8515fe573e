/*
 * Wraps glibc's malloc_trim, so callers need no platform checks of their own.
 */
#include "platform/heap_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void releaseFreeHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
