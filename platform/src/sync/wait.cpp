// The wait machinery and the one clock.
//
// One lock and one condition variable serve every wait in the process: a waiter looks at its
// objects under the lock and sleeps on the condition; any change of state (an event set, a thread
// ended, a mutex released, the manual clock advanced) wakes all waiters to look again. Waits are
// short-lived and few in this system, so the simplicity is worth more than avoiding the herd.
#include <atomic>
#include <windows.h>
#include <zrkv/clock.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <set>
#include <vector>

#include "waitable.h"

namespace zrkv {
namespace {

// 1601-01-01 to 1970-01-01 in 100-ns units.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ull;
constexpr ULONGLONG kFileTimePerMs = 10000;
// How often a wait that includes an object of another process looks at it again.
constexpr auto kSharedPollInterval = std::chrono::milliseconds(1);

struct WaitState {
  std::mutex lock;
  std::condition_variable changed;
  bool manual = false;
  std::atomic<bool> manualAtomic{false};  // manual, readable without the lock
  ULONGLONG manualTick = 0;
  ULONGLONG manualFileTime = 0;
  ULONGLONG clockGeneration = 0;  // counts switches between the real and the manual clock
  DWORD timedWaiters = 0;
  // Under the manual clock, the tick each timed waiter sleeps until. A waiter whose tick the clock
  // has reached is about to wake and no longer counts as asleep, so that a test that moves the
  // clock on once every waiter sleeps never moves it twice before the woken thread has run.
  std::multiset<ULONGLONG> manualDeadlines;
};

WaitState& State() {
  static WaitState* state = new WaitState;  // outlives every static destructor
  return *state;
}

ULONGLONG RealTickMs() {
  return ULONGLONG(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
}

ULONGLONG RealFileTime() {
  auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return kUnixEpochAsFileTime + ULONGLONG(since1970.count()) / 100;
}

// The tick count; the wait lock is held.
ULONGLONG TickLocked(const WaitState& s) { return s.manual ? s.manualTick : RealTickMs(); }

// Tries to satisfy the wait once; the wait lock is held. Returns the wait result, or
// WAIT_TIMEOUT when the wait must go on.
DWORD TryOnce(std::span<Waitable* const> objects, bool all, DWORD threadId) {
  if (!all) {
    for (size_t i = 0; i < objects.size(); ++i) {
      bool abandoned = false;
      if (objects[i]->TryAcquire(threadId, &abandoned)) {
        return DWORD(i) + (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
      }
    }
    return WAIT_TIMEOUT;
  }
  if (objects.empty()) return WAIT_TIMEOUT;
  // Take them in order; when one cannot be taken, give back the ones already taken.
  bool abandonedFlags[MAXIMUM_WAIT_OBJECTS] = {};
  size_t taken = 0;
  for (; taken < objects.size(); ++taken) {
    if (!objects[taken]->TryAcquire(threadId, &abandonedFlags[taken])) break;
  }
  if (taken < objects.size()) {
    while (taken-- > 0) objects[taken]->UndoAcquire(threadId, abandonedFlags[taken]);
    return WAIT_TIMEOUT;
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    if (abandonedFlags[i]) return WAIT_ABANDONED_0 + DWORD(i);
  }
  return WAIT_OBJECT_0;
}

}  // namespace

std::mutex& WaitLock() { return State().lock; }

void WakeWaiters() { State().changed.notify_all(); }

void WaitForWake(std::unique_lock<std::mutex>& lock) { State().changed.wait(lock); }

namespace {
// The host's thread id, cached; a forked child's thread is a new thread with the parent's memory,
// so the cache is cleared in the child.
thread_local DWORD t_threadId = 0;
void ForgetThreadIdInChild() { t_threadId = 0; }
}  // namespace

DWORD CurrentThreadId() {
  if (!t_threadId) {
    static const bool registered = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild) == 0;
    (void)registered;
    t_threadId = DWORD(syscall(SYS_gettid));
  }
  return t_threadId;
}

ULONGLONG ClockTickMs() {
  WaitState& s = State();
  // The real clock needs no lock: a tick count is read as often as Windows lets it be, cheaply.
  if (!s.manualAtomic.load(std::memory_order_acquire)) return RealTickMs();
  std::lock_guard<std::mutex> guard(s.lock);
  return TickLocked(s);
}

ULONGLONG ClockFileTime() {
  WaitState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.manual ? s.manualFileTime : RealFileTime();
}

DWORD WaitForWaitables(std::span<Waitable* const> objects, bool all, DWORD timeoutMs) {
  WaitState& s = State();
  DWORD threadId = CurrentThreadId();
  bool polls = false;
  for (Waitable* object : objects) polls = polls || object->ChangesElsewhere();
  bool timed = timeoutMs != INFINITE;

  std::unique_lock<std::mutex> lock(s.lock);
  // Time waited so far is summed step by step, so that a switch of clocks in the middle of a wait
  // keeps what is left of its time-out instead of comparing ticks of two different clocks.
  ULONGLONG waited = 0;
  ULONGLONG last = TickLocked(s);
  ULONGLONG generation = s.clockGeneration;
  for (;;) {
    DWORD result = TryOnce(objects, all, threadId);
    if (result != WAIT_TIMEOUT) return result;

    ULONGLONG now = TickLocked(s);
    if (generation == s.clockGeneration) {
      waited += now - last;
    } else {
      generation = s.clockGeneration;
    }
    last = now;
    if (timed && waited >= timeoutMs) return WAIT_TIMEOUT;

    if (timed) ++s.timedWaiters;
    std::multiset<ULONGLONG>::iterator deadline = s.manualDeadlines.end();
    if (timed && s.manual) deadline = s.manualDeadlines.insert(now + (timeoutMs - waited));
    if (s.manual) {
      // Manual time moves only when a test advances it, and advancing wakes everyone.
      if (polls) {
        s.changed.wait_for(lock, kSharedPollInterval);
      } else {
        s.changed.wait(lock);
      }
    } else if (timed) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs - waited);
      if (polls) deadline = std::min(deadline, std::chrono::steady_clock::now() + kSharedPollInterval);
      s.changed.wait_until(lock, deadline);
    } else if (polls) {
      s.changed.wait_for(lock, kSharedPollInterval);
    } else {
      s.changed.wait(lock);
    }
    if (timed) --s.timedWaiters;
    if (deadline != s.manualDeadlines.end()) s.manualDeadlines.erase(deadline);
  }
}

namespace {

// The objects behind a list of handles, kept alive for the wait. False (with the last error) when
// a handle is not a waitable object, was not opened for synchronisation (ERROR_ACCESS_DENIED),
// or, for a wait for all, names one object twice.
bool ReferenceWaitables(std::span<const HANDLE> handles, bool all,
                        std::vector<std::shared_ptr<KernelObject>>* keep,
                        std::vector<Waitable*>* objects) {
  keep->reserve(handles.size());
  objects->reserve(handles.size());
  for (HANDLE handle : handles) {
    DWORD access = 0;
    std::shared_ptr<KernelObject> object = ReferenceHandle(handle, &access);
    if (!object) return false;
    auto* waitable = dynamic_cast<Waitable*>(object.get());
    if (!waitable) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    if (!(access & SYNCHRONIZE)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (all) {
      for (Waitable* other : *objects) {
        if (other == waitable) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return false;
        }
      }
    }
    keep->push_back(std::move(object));
    objects->push_back(waitable);
  }
  return true;
}

}  // namespace
}  // namespace zrkv

ZRKV_BEGIN_API

DWORD WINAPI WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                      DWORD dwMilliseconds, BOOL) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<zrkv::KernelObject>> keep;
  std::vector<zrkv::Waitable*> objects;
  if (!zrkv::ReferenceWaitables({lpHandles, nCount}, bWaitAll != FALSE, &keep, &objects)) {
    return WAIT_FAILED;
  }
  return zrkv::WaitForWaitables(objects, bWaitAll != FALSE, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
  return WaitForMultipleObjectsEx(nCount, lpHandles, bWaitAll, dwMilliseconds, FALSE);
}

DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable) {
  return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, bAlertable);
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, FALSE);
}

// No asynchronous procedure calls are ever queued here, so an alertable sleep is a plain one.
DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return 0;
  }
  zrkv::WaitForWaitables({}, false, dwMilliseconds);
  return 0;
}

void WINAPI Sleep(DWORD dwMilliseconds) { SleepEx(dwMilliseconds, FALSE); }

ULONGLONG WINAPI GetTickCount64(void) { return zrkv::ClockTickMs(); }

DWORD WINAPI GetTickCount(void) { return DWORD(zrkv::ClockTickMs()); }

// Counts in 100-ns units, as current Windows versions do; under the manual clock it moves with the
// tick count.
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  lpFrequency->QuadPart = 10000000;
  return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (!lpPerformanceCount) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  zrkv::WaitState& s = zrkv::State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.manual) {
    lpPerformanceCount->QuadPart = LONGLONG(s.manualTick * zrkv::kFileTimePerMs);
  } else {
    lpPerformanceCount->QuadPart = LONGLONG(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::steady_clock::now().time_since_epoch())
                                                .count() /
                                            100);
  }
  return TRUE;
}

void ZrkvUseManualClock(ULONGLONG startTickMs) {
  zrkv::WaitState& s = zrkv::State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.manual) s.manualFileTime = zrkv::RealFileTime() / zrkv::kFileTimePerMs * zrkv::kFileTimePerMs;
    s.manual = true;
    s.manualAtomic.store(true, std::memory_order_release);
    s.manualTick = startTickMs;
    ++s.clockGeneration;
  }
  s.changed.notify_all();
}

void ZrkvAdvanceClock(ULONGLONG milliseconds) {
  zrkv::WaitState& s = zrkv::State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.manual) return;
    s.manualTick += milliseconds;
    s.manualFileTime += milliseconds * zrkv::kFileTimePerMs;
  }
  s.changed.notify_all();
}

void ZrkvSetManualSystemTime(const FILETIME* systemTime) {
  if (!systemTime) return;
  zrkv::WaitState& s = zrkv::State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.manual) return;
  s.manualFileTime = (ULONGLONG(systemTime->dwHighDateTime) << 32) | systemTime->dwLowDateTime;
}

void ZrkvUseRealClock(void) {
  zrkv::WaitState& s = zrkv::State();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.manual) return;
    s.manual = false;
    s.manualAtomic.store(false, std::memory_order_release);
    ++s.clockGeneration;
  }
  s.changed.notify_all();
}

BOOL ZrkvIsManualClock(void) {
  zrkv::WaitState& s = zrkv::State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.manual ? TRUE : FALSE;
}

DWORD ZrkvTimedWaiterCount(void) {
  zrkv::WaitState& s = zrkv::State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.manual) return s.timedWaiters;
  // Waiters that went to sleep under the real clock have no manual deadline and still count.
  DWORD due = DWORD(std::distance(s.manualDeadlines.begin(), s.manualDeadlines.upper_bound(s.manualTick)));
  return s.timedWaiters - due;
}

ZRKV_END_API
