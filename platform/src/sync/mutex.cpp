// Mutexes. A mutex belongs to a thread and may be re-entered by it; each wait that took it needs
// a ReleaseMutex. When the owning thread ends without releasing it, the mutex is abandoned: the
// next waiter gets it with WAIT_ABANDONED. Unnamed mutexes live here, under the wait lock; named
// ones live in shared memory (named.cpp).
#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "named.h"
#include "waitable.h"

namespace zrkv {
namespace {

// The mutexes the calling thread owns, abandoned when the thread ends.
struct OwnedMutexes {
  // The raw pointer identifies the entry without locking the weak one, so that no mutex object
  // is ever destroyed under the wait lock.
  std::vector<std::pair<MutexObject*, std::weak_ptr<MutexObject>>> mutexes;
  ~OwnedMutexes() { AbandonOwnedMutexes(); }
};
thread_local OwnedMutexes t_owned;

struct LocalMutex : MutexObject {
  bool TryAcquire(DWORD threadId, bool* abandoned) override {
    *abandoned = false;
    if (owner == threadId) {
      ++count;
      return true;
    }
    if (owner != 0) return false;
    owner = threadId;
    count = 1;
    *abandoned = wasAbandoned;
    wasAbandoned = false;
    NoteMutexOwned(this);
    return true;
  }
  void UndoAcquire(DWORD, bool abandoned) override {
    if (--count == 0) {
      owner = 0;
      wasAbandoned = abandoned;
      NoteMutexReleased(this);
    }
  }
  bool Release() override {
    {
      std::lock_guard<std::mutex> guard(WaitLock());
      if (owner != CurrentThreadId()) {
        SetLastError(ERROR_NOT_OWNER);
        return false;
      }
      if (--count) return true;
      owner = 0;
      NoteMutexReleased(this);
    }
    WakeWaiters();
    return true;
  }
  void Abandon(DWORD threadId) override {
    if (owner != threadId) return;
    owner = 0;
    count = 0;
    wasAbandoned = true;
  }

  // Guarded by the wait lock.
  DWORD owner = 0;
  DWORD count = 0;
  bool wasAbandoned = false;
};

}  // namespace

void NoteMutexOwned(MutexObject* mutex) {
  t_owned.mutexes.emplace_back(mutex, mutex->weak_from_this());
}

void NoteMutexReleased(MutexObject* mutex) {
  auto& list = t_owned.mutexes;
  list.erase(std::remove_if(list.begin(), list.end(), [mutex](const auto& entry) { return entry.first == mutex; }),
             list.end());
}

void AbandonOwnedMutexes() {
  if (t_owned.mutexes.empty()) return;
  std::vector<std::shared_ptr<MutexObject>> keep;  // released after the wait lock
  {
    std::lock_guard<std::mutex> guard(WaitLock());
    DWORD self = CurrentThreadId();
    for (auto& entry : t_owned.mutexes) {
      if (std::shared_ptr<MutexObject> mutex = entry.second.lock()) {
        mutex->Abandon(self);
        keep.push_back(std::move(mutex));
      }
    }
    t_owned.mutexes.clear();
  }
  WakeWaiters();
}

}  // namespace zrkv

ZRKV_BEGIN_API

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) {
  if (lpName) return zrkv::CreateNamedMutex(lpName, bInitialOwner != FALSE, lpMutexAttributes);
  std::shared_ptr<zrkv::LocalMutex> mutex;
  try {
    mutex = std::make_shared<zrkv::LocalMutex>();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (bInitialOwner) {
    std::lock_guard<std::mutex> guard(zrkv::WaitLock());
    bool abandoned;
    mutex->TryAcquire(zrkv::CurrentThreadId(), &abandoned);
  }
  HANDLE handle = zrkv::InsertHandle(std::move(mutex));
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                           LPCSTR lpName) {
  std::u16string name;
  if (lpName && !zrkv::NameFromAnsi(lpName, &name)) return nullptr;
  return CreateMutexW(lpMutexAttributes, bInitialOwner, lpName ? name.c_str() : nullptr);
}

HANDLE WINAPI OpenMutexW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
  return zrkv::OpenNamedMutex(lpName, dwDesiredAccess);
}

HANDLE WINAPI OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string name;
  if (!zrkv::NameFromAnsi(lpName, &name)) return nullptr;
  return OpenMutexW(dwDesiredAccess, bInheritHandle, name.c_str());
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  std::shared_ptr<zrkv::MutexObject> mutex =
      zrkv::ReferenceHandleAs<zrkv::MutexObject>(hMutex, zrkv::ObjectType::Mutex);
  return mutex && mutex->Release() ? TRUE : FALSE;
}

ZRKV_END_API
