#include "alloc_hook.h"

#include <zrkv/memory.h>

#include <atomic>
#include <mutex>

namespace zrkv {
namespace {

// One lock keeps "which allocation fails" exact when several threads allocate at once; the armed
// flag keeps the common path (no hook) free of it.
std::atomic<bool> g_armed{false};
std::mutex g_hookLock;
ULONG g_failAt = 0;  // the count at which the failure starts; 0 = none
bool g_failAfter = false;
ULONG g_count = 0;

}  // namespace

bool AllocationMustFail() {
  if (!g_armed.load(std::memory_order_acquire)) {
    return false;
  }
  std::lock_guard<std::mutex> guard(g_hookLock);
  ++g_count;
  if (g_failAt == 0) return false;
  return g_count == g_failAt || (g_failAfter && g_count > g_failAt);
}

}  // namespace zrkv

ZRKV_BEGIN_API

void ZrkvFailAllocation(ULONG n, BOOL failAfter) {
  std::lock_guard<std::mutex> guard(zrkv::g_hookLock);
  zrkv::g_count = 0;
  zrkv::g_failAt = n;
  zrkv::g_failAfter = failAfter != FALSE;
  zrkv::g_armed.store(true, std::memory_order_release);
}

void ZrkvResetAllocationFailures(void) { ZrkvFailAllocation(0, FALSE); }

ULONG ZrkvAllocationCount(void) {
  std::lock_guard<std::mutex> guard(zrkv::g_hookLock);
  return zrkv::g_count;
}

ZRKV_END_API
