// Test hooks of the memory functions: make allocations fail on purpose, so that every failure
// path of a caller can be walked, and count the blocks alive.
//
// Global, local and heap allocations (including reallocations that need new memory) are counted
// process-wide; the chosen one fails with ERROR_NOT_ENOUGH_MEMORY as if the system had run out.
#pragma once
#include <windows.h>

ZRKV_BEGIN_API

// Makes the n-th allocation from now fail (1 = the next one). With failAfter, every later one
// fails too, until the hook is reset. n = 0 turns the hook off.
void ZrkvFailAllocation(ULONG n, BOOL failAfter);
// Turns the hook off; allocations succeed again.
void ZrkvResetAllocationFailures(void);
// Allocations counted since the hook was last set or reset (failed ones included).
ULONG ZrkvAllocationCount(void);
// The global and local blocks alive now, and (when bytes is not null) their sizes added up: a
// test that runs the same work twice sees a leak as a count that grows.
ULONG ZrkvLiveMemoryBlocks(SIZE_T* bytes);

ZRKV_END_API
