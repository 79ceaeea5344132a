#include "object.h"

#include <mutex>
#include <unordered_map>

namespace zrkv {
namespace {

// Handle values are multiples of four above a base, as on Windows, so that NULL,
// INVALID_HANDLE_VALUE and the pseudo handles (-1, -2) can never name a real object.
constexpr uintptr_t kFirstHandle = 0x1000;

struct HandleEntry {
  std::shared_ptr<KernelObject> object;
  DWORD access;
};

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, HandleEntry> objects;
  uintptr_t next = kFirstHandle;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives every static destructor
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object, DWORD access) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  uintptr_t value;
  do {
    value = t.next;
    t.next += 4;
    if (t.next >= (uintptr_t(1) << 47)) t.next = kFirstHandle;
  } while (t.objects.count(value));
  t.objects.emplace(value, HandleEntry{std::move(object), access});
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle, DWORD* access) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (access) *access = it->second.access;
  return it->second.object;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> doomed;  // released outside the lock: destructors may close things
  {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    doomed = std::move(it->second.object);
    t.objects.erase(it);
  }
  return true;
}

DWORD HandleCount() {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return DWORD(t.objects.size());
}

}  // namespace zrkv

ZRKV_BEGIN_API

BOOL WINAPI GetProcessHandleCount(HANDLE hProcess, PDWORD pdwHandleCount) {
  if (!pdwHandleCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hProcess != GetCurrentProcess() && GetProcessId(hProcess) != GetCurrentProcessId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *pdwHandleCount = zrkv::HandleCount();
  return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE hObject) { return zrkv::RemoveHandle(hObject) ? TRUE : FALSE; }

ZRKV_END_API
