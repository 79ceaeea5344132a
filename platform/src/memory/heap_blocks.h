// What the heaps know of their blocks, for the parts of the layer that are handed memory and
// need its size (a self-relative security descriptor carries no length of its own).
#pragma once
#include <windows.h>

ZRKV_INTERNAL_NAMESPACE {

// The size of the live block that starts at p in any heap, the process heap or a private one;
// false for memory no heap handed out. Leaves the last error alone.
bool HeapBlockSize(const void* p, SIZE_T* size);

}  // namespace zrkv
