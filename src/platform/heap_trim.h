#pragma once

// Hands the heap's free pages back to the system, where the C library keeps them otherwise
// (glibc keeps freed memory for reuse; after start-up much of it stays unused). Does nothing
// elsewhere.
void releaseFreeHeap();
