// Events: manual-reset events stay signalled until reset and release every waiter; auto-reset
// events release one waiter and reset themselves. A named event lives in shared memory
// (named.cpp); SetEvent and ResetEvent serve both kinds.
#include <windows.h>

#include <memory>

#include "named.h"
#include "waitable.h"

namespace zrkv {
namespace {

struct LocalEvent : EventObject {
  bool TryAcquire(DWORD, bool* abandoned) override {
    *abandoned = false;
    if (!signaled) return false;
    if (!manualReset) signaled = false;
    return true;
  }
  void UndoAcquire(DWORD, bool) override {
    if (!manualReset) signaled = true;
  }
  bool Set() override {
    {
      std::lock_guard<std::mutex> guard(WaitLock());
      signaled = true;
    }
    WakeWaiters();
    return true;
  }
  bool Reset() override {
    std::lock_guard<std::mutex> guard(WaitLock());
    signaled = false;
    return true;
  }

  bool manualReset = false;
  bool signaled = false;  // guarded by the wait lock
};

}  // namespace
}  // namespace zrkv

ZRKV_BEGIN_API

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCWSTR lpName) {
  if (lpName)
    return zrkv::CreateNamedEvent(lpName, bManualReset != FALSE, bInitialState != FALSE, lpEventAttributes);
  std::shared_ptr<zrkv::LocalEvent> event;
  try {
    event = std::make_shared<zrkv::LocalEvent>();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  event->manualReset = bManualReset != FALSE;
  event->signaled = bInitialState != FALSE;
  HANDLE handle = zrkv::InsertHandle(std::move(event));
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A new unnamed object clears the last error, as a new named one does.
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCSTR lpName) {
  std::u16string name;
  if (lpName && !zrkv::NameFromAnsi(lpName, &name)) return nullptr;
  return CreateEventW(lpEventAttributes, bManualReset, bInitialState, lpName ? name.c_str() : nullptr);
}

HANDLE WINAPI OpenEventW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
  return zrkv::OpenNamedEvent(lpName, dwDesiredAccess);
}

HANDLE WINAPI OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
  std::u16string name;
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!zrkv::NameFromAnsi(lpName, &name)) return nullptr;
  return OpenEventW(dwDesiredAccess, bInheritHandle, name.c_str());
}

// Both need a handle that may change the event's state.
BOOL WINAPI SetEvent(HANDLE hEvent) {
  std::shared_ptr<zrkv::EventObject> event =
      zrkv::ReferenceHandleAs<zrkv::EventObject>(hEvent, zrkv::ObjectType::Event, EVENT_MODIFY_STATE);
  return event && event->Set() ? TRUE : FALSE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
  std::shared_ptr<zrkv::EventObject> event =
      zrkv::ReferenceHandleAs<zrkv::EventObject>(hEvent, zrkv::ObjectType::Event, EVENT_MODIFY_STATE);
  return event && event->Reset() ? TRUE : FALSE;
}

ZRKV_END_API
