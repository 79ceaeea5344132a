// Global and heap memory beside the C library's malloc for the same sizes, the lock/unlock pair
// that every access to a movable block pays, and critical sections and the wait functions on
// the paths the drivers take most (uncontended enter, an already signalled event).
#include <windows.h>

#include <benchmark/benchmark.h>

#include "temp_root.h"

#include <cstdlib>
#include <vector>

namespace {

void BM_GlobalAllocFreeFixed(benchmark::State& state) {
  SIZE_T bytes = SIZE_T(state.range(0));
  for (auto _ : state) {
    HGLOBAL h = GlobalAlloc(GPTR, bytes);
    benchmark::DoNotOptimize(h);
    GlobalFree(h);
  }
}
BENCHMARK(BM_GlobalAllocFreeFixed)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_GlobalAllocFreeMovable(benchmark::State& state) {
  SIZE_T bytes = SIZE_T(state.range(0));
  for (auto _ : state) {
    HGLOBAL h = GlobalAlloc(GHND, bytes);
    benchmark::DoNotOptimize(h);
    GlobalFree(h);
  }
}
BENCHMARK(BM_GlobalAllocFreeMovable)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_HeapAllocFree(benchmark::State& state) {
  SIZE_T bytes = SIZE_T(state.range(0));
  HANDLE heap = GetProcessHeap();
  for (auto _ : state) {
    void* p = HeapAlloc(heap, HEAP_ZERO_MEMORY, bytes);
    benchmark::DoNotOptimize(p);
    HeapFree(heap, 0, p);
  }
}
BENCHMARK(BM_HeapAllocFree)->Arg(64)->Arg(4096)->Arg(1 << 20);

// The peer: what the same zero-filled allocation costs without handles.
void BM_CallocFree(benchmark::State& state) {
  size_t bytes = size_t(state.range(0));
  for (auto _ : state) {
    void* p = calloc(1, bytes);
    benchmark::DoNotOptimize(p);
    free(p);
  }
}
BENCHMARK(BM_CallocFree)->Arg(64)->Arg(4096)->Arg(1 << 20);

// Lock and unlock with many live blocks, as a list of a few thousand elements has.
void BM_GlobalLockUnlock(benchmark::State& state) {
  std::vector<HGLOBAL> blocks(size_t(state.range(0)));
  for (HGLOBAL& h : blocks) h = GlobalAlloc(GHND, 32);
  size_t i = 0;
  for (auto _ : state) {
    HGLOBAL h = blocks[i++ % blocks.size()];
    void* p = GlobalLock(h);
    benchmark::DoNotOptimize(p);
    GlobalUnlock(h);
  }
  for (HGLOBAL h : blocks) GlobalFree(h);
}
BENCHMARK(BM_GlobalLockUnlock)->Arg(16)->Arg(4096);

void BM_GlobalReAllocGrow(benchmark::State& state) {
  for (auto _ : state) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
    for (SIZE_T size = 32; size <= 65536; size *= 2) h = GlobalReAlloc(h, size, GMEM_MOVEABLE);
    GlobalFree(h);
  }
}
BENCHMARK(BM_GlobalReAllocGrow);

void BM_CriticalSectionUncontended(benchmark::State& state) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  for (auto _ : state) {
    EnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
  }
  DeleteCriticalSection(&cs);
}
BENCHMARK(BM_CriticalSectionUncontended);

void BM_WaitSignalledEvent(benchmark::State& state) {
  HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(WaitForSingleObject(e, 0));
  CloseHandle(e);
}
BENCHMARK(BM_WaitSignalledEvent);

void BM_NamedMutexTakeRelease(benchmark::State& state) {
  zrkv_test::TempSystemRoot root;
  HANDLE m = CreateMutexW(nullptr, FALSE, TEXT("ZRKV bench mutex"));
  for (auto _ : state) {
    WaitForSingleObject(m, INFINITE);
    ReleaseMutex(m);
  }
  CloseHandle(m);
}
BENCHMARK(BM_NamedMutexTakeRelease);

}  // namespace
