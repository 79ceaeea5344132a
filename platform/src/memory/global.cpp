// Global and local memory.
//
// As on Windows NT, the two families share one set of blocks, so a handle from LocalAlloc is good
// for GlobalSize and the other way round. A fixed block's handle is its address. A movable
// block's handle is a value of its own that is never an address, with a lock count; the data
// behind it may move while the count is zero. Every handle is looked up in a table of live blocks
// before use, so a freed, foreign or made-up handle is refused with ERROR_INVALID_HANDLE instead
// of being dereferenced.
#include <windows.h>

#include <malloc.h>
#include <stdlib.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_map>

#include <zrkv/system.h>

#include "alloc_hook.h"

namespace zrkv {
namespace {

struct Block {
  void* data;  // null while discarded
  SIZE_T size;
  uintptr_t handle;  // the data address for a fixed block
  DWORD locks;
  bool movable;
  bool discardable;
};

// Movable handles sit far above the kernel handle table's values and are 4 modulo 8, which no
// allocation's address ever is, so a handle can never be mistaken for a fixed block.
constexpr uintptr_t kFirstMovableHandle = (uintptr_t(1) << 40) + 4;
constexpr uintptr_t kMovableHandleStep = 8;

struct BlockTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, Block*> byHandle;
  std::unordered_map<const void*, Block*> byData;
  uintptr_t nextHandle = kFirstMovableHandle;
};

BlockTable& Table() {
  static BlockTable* table = new BlockTable;  // outlives every static destructor
  return *table;
}

// The flags both families understand, translated from either one's values.
struct Request {
  bool movable;
  bool zeroInit;
  bool modify;
  bool discardable;
};

Request FromGlobalFlags(UINT flags) {
  return {(flags & GMEM_MOVEABLE) != 0, (flags & GMEM_ZEROINIT) != 0, (flags & GMEM_MODIFY) != 0,
          (flags & GMEM_DISCARDABLE) != 0};
}

Request FromLocalFlags(UINT flags) {
  return {(flags & LMEM_MOVEABLE) != 0, (flags & LMEM_ZEROINIT) != 0, (flags & LMEM_MODIFY) != 0,
          (flags & LMEM_DISCARDABLE) != 0};
}

// malloc's answer to zero bytes may be null; a zero-byte fixed block still needs an address.
void* AllocateData(SIZE_T bytes, bool zero) {
  if (AllocationMustFail()) return nullptr;
  SIZE_T actual = bytes ? bytes : 1;
  return zero ? calloc(1, actual) : malloc(actual);
}

Block* Find(BlockTable& t, HANDLE handle) {
  auto it = t.byHandle.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.byHandle.end() ? nullptr : it->second;
}

HANDLE Allocate(const Request& r, SIZE_T bytes) {
  BlockTable& t = Table();
  // A movable block of zero bytes is born discarded, as on Windows: a handle with no memory.
  void* data = nullptr;
  if (bytes != 0 || !r.movable) {
    data = AllocateData(bytes, r.zeroInit);
    if (!data) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  Block* block = new (std::nothrow) Block{data, bytes, 0, 0, r.movable, r.movable && r.discardable};
  if (!block) {
    free(data);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(t.lock);
  try {
    if (r.movable) {
      block->handle = t.nextHandle;
      t.nextHandle += kMovableHandleStep;
    } else {
      block->handle = reinterpret_cast<uintptr_t>(data);
    }
    t.byHandle.emplace(block->handle, block);
    if (data) {
      try {
        t.byData.emplace(data, block);
      } catch (...) {
        t.byHandle.erase(block->handle);
        throw;
      }
    }
  } catch (const std::bad_alloc&) {
    free(data);
    delete block;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(block->handle);
}

LPVOID Lock(HANDLE handle) {
  BlockTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  Block* block = Find(t, handle);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!block->movable) return block->data;
  if (!block->data) {
    SetLastError(ERROR_DISCARDED);
    return nullptr;
  }
  ++block->locks;
  return block->data;
}

BOOL Unlock(HANDLE handle) {
  BlockTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  Block* block = Find(t, handle);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A fixed block has no lock count and unlocking it is a no-op that succeeds.
  if (!block->movable) return TRUE;
  if (block->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--block->locks == 0) {
    SetLastError(NO_ERROR);
    return FALSE;
  }
  return TRUE;
}

HANDLE Free(HANDLE handle) {
  // Freeing nothing is no error, as with free(NULL).
  if (!handle) return nullptr;
  BlockTable& t = Table();
  void* data;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    Block* block = Find(t, handle);
    if (!block) {
      SetLastError(ERROR_INVALID_HANDLE);
      return handle;
    }
    // Windows frees a locked block too; the lock count dies with it.
    data = block->data;
    if (data) t.byData.erase(data);
    t.byHandle.erase(block->handle);
    delete block;
  }
  free(data);
  return nullptr;
}

SIZE_T Size(HANDLE handle) {
  BlockTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  Block* block = Find(t, handle);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return block->data ? block->size : 0;
}

UINT Flags(HANDLE handle, UINT discardableFlag, UINT invalidFlag) {
  BlockTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  Block* block = Find(t, handle);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return invalidFlag;
  }
  UINT flags = block->locks > GMEM_LOCKCOUNT ? GMEM_LOCKCOUNT : UINT(block->locks);
  if (block->discardable) flags |= discardableFlag;
  if (block->movable && !block->data) flags |= GMEM_DISCARDED;
  return flags;
}

HANDLE HandleOf(LPCVOID pointer) {
  BlockTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.byData.find(pointer);
  if (it == t.byData.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(it->second->handle);
}

// Changes a block's attributes only (GMEM_MODIFY): a fixed block becomes movable under a new
// handle when asked, and a movable block's discardable mark follows the request.
HANDLE Modify(BlockTable& t, Block* block, const Request& r) {
  if (r.movable && !block->movable) {
    uintptr_t handle = t.nextHandle;
    try {
      t.byHandle.emplace(handle, block);
    } catch (const std::bad_alloc&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    t.nextHandle += kMovableHandleStep;
    t.byHandle.erase(block->handle);
    block->handle = handle;
    block->movable = true;
  }
  if (block->movable) block->discardable = r.discardable;
  return reinterpret_cast<HANDLE>(block->handle);
}

// Moves a block's data to a new address (or gives a discarded block new memory); the table is
// locked by the caller.
bool Relocate(BlockTable& t, Block* block, SIZE_T bytes, bool zeroInit) {
  void* data = AllocateData(bytes, false);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  try {
    t.byData.emplace(data, block);
    if (!block->movable) t.byHandle.emplace(reinterpret_cast<uintptr_t>(data), block);
  } catch (const std::bad_alloc&) {
    t.byData.erase(data);
    free(data);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  SIZE_T kept = block->data ? (block->size < bytes ? block->size : bytes) : 0;
  if (kept) memcpy(data, block->data, kept);
  if (bytes > kept) {
    if (zeroInit) memset(static_cast<BYTE*>(data) + kept, 0, bytes - kept);
  }
  if (block->data) {
    t.byData.erase(block->data);
    free(block->data);
  }
  if (!block->movable) {
    t.byHandle.erase(block->handle);
    block->handle = reinterpret_cast<uintptr_t>(data);
  }
  block->data = data;
  block->size = bytes;
  return true;
}

// GlobalReAlloc and LocalReAlloc. The block may move only when Windows lets it: a movable block
// while it is unlocked, or any block when the caller passes the movable flag. Otherwise it grows
// in place or not at all. A movable block keeps its handle whatever happens to its data.
HANDLE ReAllocate(HANDLE handle, SIZE_T bytes, const Request& r) {
  BlockTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  Block* block = Find(t, handle);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (r.modify) return Modify(t, block, r);

  if (bytes == 0 && block->movable) {
    // Reallocating a movable block to nothing discards it; locked memory is never discarded.
    if (block->locks) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (block->data) {
      t.byData.erase(block->data);
      free(block->data);
      block->data = nullptr;
    }
    block->size = 0;
    return reinterpret_cast<HANDLE>(block->handle);
  }

  if (!block->data) {
    if (!Relocate(t, block, bytes, r.zeroInit)) return nullptr;
    return reinterpret_cast<HANDLE>(block->handle);
  }

  SIZE_T room = malloc_usable_size(block->data);
  if (bytes <= room) {
    if (bytes > block->size && r.zeroInit) {
      memset(static_cast<BYTE*>(block->data) + block->size, 0, bytes - block->size);
    }
    block->size = bytes;
    return reinterpret_cast<HANDLE>(block->handle);
  }
  bool mayMove = block->movable ? (block->locks == 0 || r.movable) : r.movable;
  if (!mayMove) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!Relocate(t, block, bytes, r.zeroInit)) return nullptr;
  return reinterpret_cast<HANDLE>(block->handle);
}

}  // namespace
}  // namespace zrkv

ZRKV_BEGIN_API

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  if (uFlags & ~UINT(GMEM_VALID_FLAGS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return zrkv::Allocate(zrkv::FromGlobalFlags(uFlags), dwBytes);
}

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  return zrkv::ReAllocate(hMem, dwBytes, zrkv::FromGlobalFlags(uFlags));
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) { return zrkv::Lock(hMem); }
BOOL WINAPI GlobalUnlock(HGLOBAL hMem) { return zrkv::Unlock(hMem); }
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) { return zrkv::Free(hMem); }
SIZE_T WINAPI GlobalSize(HGLOBAL hMem) { return zrkv::Size(hMem); }
UINT WINAPI GlobalFlags(HGLOBAL hMem) {
  return zrkv::Flags(hMem, GMEM_DISCARDABLE, GMEM_INVALID_HANDLE);
}
HGLOBAL WINAPI GlobalHandle(LPCVOID pMem) { return zrkv::HandleOf(pMem); }

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  if (uFlags & ~UINT(LMEM_VALID_FLAGS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return zrkv::Allocate(zrkv::FromLocalFlags(uFlags), uBytes);
}

HLOCAL WINAPI LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags) {
  return zrkv::ReAllocate(hMem, uBytes, zrkv::FromLocalFlags(uFlags));
}

LPVOID WINAPI LocalLock(HLOCAL hMem) { return zrkv::Lock(hMem); }
BOOL WINAPI LocalUnlock(HLOCAL hMem) { return zrkv::Unlock(hMem); }
HLOCAL WINAPI LocalFree(HLOCAL hMem) { return zrkv::Free(hMem); }
SIZE_T WINAPI LocalSize(HLOCAL hMem) { return zrkv::Size(hMem); }
UINT WINAPI LocalFlags(HLOCAL hMem) {
  return zrkv::Flags(hMem, LMEM_DISCARDABLE, LMEM_INVALID_HANDLE);
}
HLOCAL WINAPI LocalHandle(LPCVOID pMem) { return zrkv::HandleOf(pMem); }

// The host's memory as Windows would describe it: the page file is physical memory plus swap
// (the commit limit), and the address space is the 128 TB user space of 64-bit Windows.
namespace {
std::mutex g_freeMemoryLock;
bool g_freeMemorySet = false;
ULONGLONG g_freeMemoryPhys = 0, g_freeMemoryPageFile = 0;
}  // namespace

void ZrkvSetFreeMemory(BOOL on, ULONGLONG availPhys, ULONGLONG availPageFile) {
  std::lock_guard<std::mutex> guard(g_freeMemoryLock);
  g_freeMemorySet = on != FALSE;
  g_freeMemoryPhys = availPhys;
  g_freeMemoryPageFile = availPageFile;
}

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer) {
  if (!lpBuffer || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct sysinfo info{};
  if (sysinfo(&info) != 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  DWORDLONG unit = info.mem_unit ? info.mem_unit : 1;
  DWORDLONG totalPhys = DWORDLONG(info.totalram) * unit;
  DWORDLONG availPhys = (DWORDLONG(info.freeram) + DWORDLONG(info.bufferram)) * unit;
  if (availPhys > totalPhys) availPhys = totalPhys;
  lpBuffer->dwMemoryLoad = totalPhys ? DWORD((totalPhys - availPhys) * 100 / totalPhys) : 0;
  lpBuffer->ullTotalPhys = totalPhys;
  lpBuffer->ullAvailPhys = availPhys;
  lpBuffer->ullTotalPageFile = totalPhys + DWORDLONG(info.totalswap) * unit;
  lpBuffer->ullAvailPageFile = availPhys + DWORDLONG(info.freeswap) * unit;
  lpBuffer->ullTotalVirtual = 0x7FFFFFFE0000ull;
  lpBuffer->ullAvailVirtual = 0x7FFFFFFE0000ull - totalPhys / 2;
  lpBuffer->ullAvailExtendedVirtual = 0;
  std::lock_guard<std::mutex> guard(g_freeMemoryLock);
  if (g_freeMemorySet) {
    lpBuffer->ullAvailPhys = std::min(g_freeMemoryPhys, totalPhys);
    lpBuffer->ullAvailPageFile = std::min(g_freeMemoryPageFile, lpBuffer->ullTotalPageFile);
    lpBuffer->dwMemoryLoad = totalPhys ? DWORD((totalPhys - lpBuffer->ullAvailPhys) * 100 / totalPhys) : 0;
  }
  return TRUE;
}

ULONG ZrkvLiveMemoryBlocks(SIZE_T* bytes) {
  zrkv::BlockTable& t = zrkv::Table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (bytes) {
    *bytes = 0;
    for (const auto& entry : t.byHandle) *bytes += entry.second->size;
  }
  return ULONG(t.byHandle.size());
}

void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer) {
  if (!lpBuffer) return;
  MEMORYSTATUSEX ex{};
  ex.dwLength = sizeof(ex);
  if (!GlobalMemoryStatusEx(&ex)) return;
  lpBuffer->dwLength = sizeof(MEMORYSTATUS);
  lpBuffer->dwMemoryLoad = ex.dwMemoryLoad;
  lpBuffer->dwTotalPhys = ex.ullTotalPhys;
  lpBuffer->dwAvailPhys = ex.ullAvailPhys;
  lpBuffer->dwTotalPageFile = ex.ullTotalPageFile;
  lpBuffer->dwAvailPageFile = ex.ullAvailPageFile;
  lpBuffer->dwTotalVirtual = ex.ullTotalVirtual;
  lpBuffer->dwAvailVirtual = ex.ullAvailVirtual;
}

ZRKV_END_API
