// Heaps: the process heap and private heaps.
//
// A heap knows its live blocks, so HeapSize answers the size asked for, HeapDestroy frees what is
// left, and a pointer from another heap or from nowhere is refused instead of corrupting memory.
// Heap handles are not kernel handles; they are checked against the set of live heaps.
#include <windows.h>

#include <malloc.h>
#include <stdlib.h>

#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "alloc_hook.h"
#include "heap_blocks.h"

namespace zrkv {
namespace {

struct Heap {
  std::mutex lock;
  std::unordered_map<void*, SIZE_T> blocks;
};

struct HeapRegistry {
  std::mutex lock;
  std::unordered_set<Heap*> heaps;
  Heap* process = nullptr;
};

HeapRegistry& Registry() {
  static HeapRegistry* registry = [] {
    auto* r = new HeapRegistry;  // outlives every static destructor
    r->process = new Heap;
    r->heaps.insert(r->process);
    return r;
  }();
  return *registry;
}

// The heap behind a handle, or null with ERROR_INVALID_HANDLE. A heap is destroyed only by its
// owner, so the pointer stays good for the call that names it.
Heap* FindHeap(HANDLE handle) {
  HeapRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  Heap* heap = static_cast<Heap*>(handle);
  if (!r.heaps.count(heap)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return heap;
}

}  // namespace

bool HeapBlockSize(const void* p, SIZE_T* size) {
  // The registry's lock keeps every listed heap from being destroyed while it is looked at.
  HeapRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (Heap* heap : r.heaps) {
    std::lock_guard<std::mutex> heapGuard(heap->lock);
    auto it = heap->blocks.find(const_cast<void*>(p));
    if (it != heap->blocks.end()) {
      *size = it->second;
      return true;
    }
  }
  return false;
}

}  // namespace zrkv

ZRKV_BEGIN_API

HANDLE WINAPI GetProcessHeap(void) { return zrkv::Registry().process; }

HANDLE WINAPI HeapCreate(DWORD, SIZE_T, SIZE_T) {
  zrkv::Heap* heap = new (std::nothrow) zrkv::Heap;
  if (!heap) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  zrkv::HeapRegistry& r = zrkv::Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  try {
    r.heaps.insert(heap);
  } catch (const std::bad_alloc&) {
    delete heap;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return heap;
}

BOOL WINAPI HeapDestroy(HANDLE hHeap) {
  zrkv::HeapRegistry& r = zrkv::Registry();
  zrkv::Heap* heap = static_cast<zrkv::Heap*>(hHeap);
  {
    std::lock_guard<std::mutex> guard(r.lock);
    if (heap == r.process || !r.heaps.count(heap)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    r.heaps.erase(heap);
  }
  for (auto& block : heap->blocks) free(block.first);
  delete heap;
  return TRUE;
}

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  zrkv::Heap* heap = zrkv::FindHeap(hHeap);
  if (!heap) return nullptr;
  if (zrkv::AllocationMustFail()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SIZE_T actual = dwBytes ? dwBytes : 1;
  void* data = (dwFlags & HEAP_ZERO_MEMORY) ? calloc(1, actual) : malloc(actual);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(heap->lock);
  try {
    heap->blocks.emplace(data, dwBytes);
  } catch (const std::bad_alloc&) {
    free(data);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return data;
}

LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
  zrkv::Heap* heap = zrkv::FindHeap(hHeap);
  if (!heap) return nullptr;
  std::lock_guard<std::mutex> guard(heap->lock);
  auto it = heap->blocks.find(lpMem);
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SIZE_T oldSize = it->second;
  if (dwBytes <= malloc_usable_size(lpMem)) {
    if (dwBytes > oldSize && (dwFlags & HEAP_ZERO_MEMORY)) {
      memset(static_cast<BYTE*>(lpMem) + oldSize, 0, dwBytes - oldSize);
    }
    it->second = dwBytes;
    return lpMem;
  }
  if ((dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) || zrkv::AllocationMustFail()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* data = malloc(dwBytes);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    heap->blocks.emplace(data, dwBytes);
  } catch (const std::bad_alloc&) {
    free(data);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  memcpy(data, lpMem, oldSize);
  if (dwFlags & HEAP_ZERO_MEMORY) memset(static_cast<BYTE*>(data) + oldSize, 0, dwBytes - oldSize);
  heap->blocks.erase(lpMem);
  free(lpMem);
  return data;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD, LPVOID lpMem) {
  zrkv::Heap* heap = zrkv::FindHeap(hHeap);
  if (!heap) return FALSE;
  if (!lpMem) return TRUE;
  {
    std::lock_guard<std::mutex> guard(heap->lock);
    if (!heap->blocks.erase(lpMem)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  free(lpMem);
  return TRUE;
}

SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD, LPCVOID lpMem) {
  zrkv::Heap* heap = zrkv::FindHeap(hHeap);
  if (!heap) return SIZE_T(-1);
  std::lock_guard<std::mutex> guard(heap->lock);
  auto it = heap->blocks.find(const_cast<LPVOID>(lpMem));
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SIZE_T(-1);
  }
  return it->second;
}

ZRKV_END_API
