// Threads.
//
// A thread handle names a Thread object that the running thread also holds, so closing the handle
// early never frees what the thread still uses. The object is signalled, with its exit code, when
// the thread's routine returns or the thread calls ExitThread.
#include <windows.h>

#include <pthread.h>
#include <unistd.h>

#include <memory>

#include "waitable.h"

namespace zrkv {
namespace {

// The pseudo handles of Windows: they name the caller's own process and thread and are never in
// the handle table.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(LONG_PTR(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(LONG_PTR(-2));

struct Thread : Waitable {
  ObjectType Type() const override { return ObjectType::Thread; }
  bool TryAcquire(DWORD, bool* abandoned) override {
    *abandoned = false;
    return finished;
  }
  void UndoAcquire(DWORD, bool) override {}

  LPTHREAD_START_ROUTINE routine = nullptr;
  LPVOID parameter = nullptr;
  // Guarded by the wait lock.
  DWORD id = 0;
  DWORD suspendCount = 0;
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
};

// The Thread object of the calling thread; null on threads the layer did not start.
thread_local Thread* t_self = nullptr;

// Marks the thread finished when its routine returns, and also when ExitThread unwinds it.
struct FinishOnExit {
  Thread* thread;
  DWORD code = STILL_ACTIVE;
  ~FinishOnExit() {
    AbandonOwnedMutexes();
    {
      std::lock_guard<std::mutex> guard(WaitLock());
      thread->finished = true;
      thread->exitCode = code;
    }
    WakeWaiters();
  }
};

thread_local FinishOnExit* t_finish = nullptr;

void* ThreadMain(void* argument) {
  std::shared_ptr<Thread> self(std::move(*static_cast<std::shared_ptr<Thread>*>(argument)));
  delete static_cast<std::shared_ptr<Thread>*>(argument);
  {
    std::unique_lock<std::mutex> lock(WaitLock());
    self->id = CurrentThreadId();
    WakeWaiters();
    // A thread created suspended waits here for ResumeThread before it runs any of its routine.
    while (self->suspendCount) WaitForWake(lock);
  }
  t_self = self.get();
  FinishOnExit finish{self.get()};
  t_finish = &finish;
  finish.code = self->routine(self->parameter);
  t_finish = nullptr;
  return nullptr;
}

std::shared_ptr<Thread> ThreadOf(HANDLE handle) {
  return ReferenceHandleAs<Thread>(handle, ObjectType::Thread);
}

}  // namespace
}  // namespace zrkv

ZRKV_BEGIN_API

// The stack size is not passed on: on Windows it is only the first commit (or a reservation that
// the system rounds up), and the sizes the package asks for are below what the host's threads need.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<zrkv::Thread> thread;
  try {
    thread = std::make_shared<zrkv::Thread>();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  thread->routine = lpStartAddress;
  thread->parameter = lpParameter;
  thread->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;
  HANDLE handle = zrkv::InsertHandle(thread);
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto* argument = new (std::nothrow) std::shared_ptr<zrkv::Thread>(thread);
  pthread_t host;
  int error = argument ? pthread_create(&host, &attributes, zrkv::ThreadMain, argument) : ENOMEM;
  pthread_attr_destroy(&attributes);
  if (error) {
    delete argument;
    zrkv::RemoveHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Windows hands out the thread's identifier at once; wait for the new thread to report it.
  {
    std::unique_lock<std::mutex> lock(zrkv::WaitLock());
    while (thread->id == 0) zrkv::WaitForWake(lock);
    if (lpThreadId) *lpThreadId = thread->id;
  }
  return handle;
}

void WINAPI ExitThread(DWORD dwExitCode) {
  if (zrkv::t_finish) zrkv::t_finish->code = dwExitCode;
  // Unwinds the thread's stack, running destructors, like a return from its routine.
  pthread_exit(nullptr);
}

DWORD WINAPI ResumeThread(HANDLE hThread) {
  std::shared_ptr<zrkv::Thread> thread = zrkv::ThreadOf(hThread);
  if (!thread) return DWORD(-1);
  DWORD previous;
  {
    std::lock_guard<std::mutex> guard(zrkv::WaitLock());
    previous = thread->suspendCount;
    if (thread->suspendCount) --thread->suspendCount;
  }
  zrkv::WakeWaiters();
  return previous;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hThread == zrkv::kCurrentThread) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  std::shared_ptr<zrkv::Thread> thread = zrkv::ThreadOf(hThread);
  if (!thread) return FALSE;
  std::lock_guard<std::mutex> guard(zrkv::WaitLock());
  *lpExitCode = thread->finished ? thread->exitCode : STILL_ACTIVE;
  return TRUE;
}

// Priorities are remembered and reported back; host scheduling is left alone.
BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
  if (hThread == zrkv::kCurrentThread) {
    if (zrkv::t_self) {
      std::lock_guard<std::mutex> guard(zrkv::WaitLock());
      zrkv::t_self->priority = nPriority;
    }
    return TRUE;
  }
  std::shared_ptr<zrkv::Thread> thread = zrkv::ThreadOf(hThread);
  if (!thread) return FALSE;
  std::lock_guard<std::mutex> guard(zrkv::WaitLock());
  thread->priority = nPriority;
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
  if (hThread == zrkv::kCurrentThread) {
    if (!zrkv::t_self) return THREAD_PRIORITY_NORMAL;
    std::lock_guard<std::mutex> guard(zrkv::WaitLock());
    return zrkv::t_self->priority;
  }
  std::shared_ptr<zrkv::Thread> thread = zrkv::ThreadOf(hThread);
  if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard<std::mutex> guard(zrkv::WaitLock());
  return thread->priority;
}

DWORD WINAPI GetThreadId(HANDLE Thread) {
  if (Thread == zrkv::kCurrentThread) return zrkv::CurrentThreadId();
  std::shared_ptr<zrkv::Thread> thread = zrkv::ThreadOf(Thread);
  if (!thread) return 0;
  std::lock_guard<std::mutex> guard(zrkv::WaitLock());
  return thread->id;
}

HANDLE WINAPI GetCurrentThread(void) { return zrkv::kCurrentThread; }
DWORD WINAPI GetCurrentThreadId(void) { return zrkv::CurrentThreadId(); }
HANDLE WINAPI GetCurrentProcess(void) { return zrkv::kCurrentProcess; }
DWORD WINAPI GetCurrentProcessId(void) { return DWORD(getpid()); }

ZRKV_END_API
