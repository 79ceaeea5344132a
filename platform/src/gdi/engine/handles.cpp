#include "gdi/engine/handles.h"

#include <mutex>
#include <new>
#include <unordered_map>

ZRKV_INTERNAL_NAMESPACE {

namespace {

struct HandleEntry {
  std::shared_ptr<GdiObject> object;
  bool counted;  // against the quota
};

struct HandleTable {
  std::mutex lock;
  std::unordered_map<ULONG_PTR, HandleEntry> objects;
  // Handles are small even numbers above the kernel's range, like Windows' GDI handles, and
  // never reused.
  ULONG_PTR next = 0x10000;
  DWORD counted = 0;  // objects against the quota, those of other tables included
  DWORD peak = 0;
};

thread_local int t_internalDepth = 0;

HandleTable &Table() {
  static HandleTable *table = new HandleTable;  // lives to process exit, after every static user
  return *table;
}

// Windows documents no error code for a creation refused by the quota; the calls report what they
// report when the object cannot be made, "not enough storage" (ERROR_NOT_ENOUGH_MEMORY).
bool TakeQuotaLocked(HandleTable &t) {
  if (t.counted >= kGdiProcessQuota) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (++t.counted > t.peak) t.peak = t.counted;
  return true;
}

}  // namespace

void *InsertGdiHandle(std::shared_ptr<GdiObject> object) {
  if (!object) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HandleTable &t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  const bool counted = object->Counted() && t_internalDepth == 0;
  if (counted && !TakeQuotaLocked(t)) return nullptr;
  try {
    ULONG_PTR value = t.next;
    t.objects.emplace(value, HandleEntry{std::move(object), counted});
    t.next += 4;
    return reinterpret_cast<void *>(value);
  } catch (const std::bad_alloc &) {
    if (counted) --t.counted;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

InternalGdiObjects::InternalGdiObjects() { ++t_internalDepth; }
InternalGdiObjects::~InternalGdiObjects() { --t_internalDepth; }

bool TakeGdiQuota() {
  HandleTable &t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return TakeQuotaLocked(t);
}

void ReturnGdiQuota() {
  HandleTable &t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.counted) --t.counted;
}

DWORD GdiObjectCount() {
  HandleTable &t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.counted;
}

DWORD GdiObjectPeak() {
  HandleTable &t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.peak;
}

std::shared_ptr<GdiObject> ReferenceGdiHandle(const void *handle, GdiObjectType type) {
  HandleTable &t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == t.objects.end() || it->second.object->Type() != type) return nullptr;
  return it->second.object;
}

bool RemoveGdiHandle(const void *handle, GdiObjectType type) {
  std::shared_ptr<GdiObject> released;  // destroyed outside the lock
  HandleTable &t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == t.objects.end() || it->second.object->Type() != type) return false;
  released = std::move(it->second.object);
  if (it->second.counted && t.counted) --t.counted;
  t.objects.erase(it);
  return true;
}

}  // namespace zrkv

ZRKV_BEGIN_API

// Only this process's own counts are known here; the USER objects are not counted.
DWORD WINAPI GetGuiResources(HANDLE hProcess, DWORD uiFlags) {
  if (hProcess != GetCurrentProcess() && GetProcessId(hProcess) != GetCurrentProcessId()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  switch (uiFlags) {
    case GR_GDIOBJECTS:
      return zrkv::GdiObjectCount();
    case GR_GDIOBJECTS_PEAK:
      return zrkv::GdiObjectPeak();
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

ZRKV_END_API
