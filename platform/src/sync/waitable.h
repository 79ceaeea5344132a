// What the wait functions wait on, and the one clock they measure time-outs with.
//
// Every object a handle wait accepts (threads, events, mutexes, named objects) is a Waitable. The
// state of in-process objects is guarded by one process-wide lock, the wait lock; a change of
// state wakes the waiters, which look again. Objects that another process can change (named
// mutexes and events in shared memory) say so, and a wait that includes one also looks again
// every millisecond of real time. Time-outs are counted on the one clock, which a test may make
// manual: then a timed wait ends only when the clock has been advanced far enough.
#pragma once
#include <windows.h>

#include <mutex>
#include <span>

#include "kernel/object.h"

ZRKV_INTERNAL_NAMESPACE {

// The lock that guards every in-process waitable object's state and the manual clock.
std::mutex& WaitLock();

// Wakes every waiting thread to look at its objects again. Call after a change of state, with
// the wait lock held or not.
void WakeWaiters();

// Sleeps until the next WakeWaiters; `lock` holds the wait lock. For state of the layer's own
// that is guarded by the wait lock (a suspended thread waiting to be resumed).
void WaitForWake(std::unique_lock<std::mutex>& lock);

struct Waitable : KernelObject {
  // Called with the wait lock held. Takes the object for the calling thread when it is signalled
  // (resets an auto-reset event, takes or re-enters a mutex) and returns true; false when it is
  // not signalled. *abandoned is set when the object is a mutex whose last owner died without
  // releasing it.
  virtual bool TryAcquire(DWORD threadId, bool* abandoned) = 0;
  // Called with the wait lock held. Gives back what TryAcquire took, when a wait for all
  // objects could not take every one of them.
  virtual void UndoAcquire(DWORD threadId, bool abandoned) = 0;
  // True when another process can change the object's state.
  virtual bool ChangesElsewhere() const { return false; }
};

// Waits until one object (all: every object, taken together) can be taken, or the time-out in
// milliseconds of the one clock has passed (INFINITE: never). An empty list only sleeps.
// Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i or WAIT_TIMEOUT.
DWORD WaitForWaitables(std::span<Waitable* const> objects, bool all, DWORD timeoutMs);

// The one clock: milliseconds since an arbitrary start (the tick count), and the system time in
// 100-ns units since 1601-01-01 UTC.
ULONGLONG ClockTickMs();
ULONGLONG ClockFileTime();

// Abandons the mutexes the calling thread still owns; for a thread that is ending.
void AbandonOwnedMutexes();

// The calling thread's identifier (the host's thread id, unique in the system).
DWORD CurrentThreadId();

}  // namespace zrkv
