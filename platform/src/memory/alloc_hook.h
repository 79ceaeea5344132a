// The allocation-failure hook shared by the memory functions (and by any part of the layer that
// wants its allocations to fail with them under test).
#pragma once
#include <windows.h>

ZRKV_INTERNAL_NAMESPACE {

// Counts one allocation; true when the test hook says this one must fail. The caller then fails
// the call with ERROR_NOT_ENOUGH_MEMORY.
bool AllocationMustFail();

}  // namespace zrkv
