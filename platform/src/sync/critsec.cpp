// Critical sections: recursive locks on the host's recursive mutex, kept in the section's own
// storage. The owner and depth are kept beside it, so that a Leave by a thread that does not own
// the section is ignored instead of breaking the lock for its owner.
#include <windows.h>

#include <pthread.h>

#include "waitable.h"

namespace zrkv {
namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::LockStorage),
              "CRITICAL_SECTION holds the host's mutex");
static_assert(alignof(pthread_mutex_t) <= alignof(ULONGLONG), "CRITICAL_SECTION alignment");

// The mutex lives inside the section's bytes, so a section must stay at its address from
// initialization until deletion; a copied one is not a usable lock.
pthread_mutex_t* HostMutex(LPCRITICAL_SECTION section) {
  return reinterpret_cast<pthread_mutex_t*>(section->LockStorage);
}

void Initialize(LPCRITICAL_SECTION section, DWORD spinCount) {
  // Clears the owner and depth, and must come before the mutex is built because it wipes
  // LockStorage too.
  memset(section, 0, sizeof(*section));
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(HostMutex(section), &attributes);
  pthread_mutexattr_destroy(&attributes);
  // Only recorded: EnterCriticalSection goes straight to the host's lock and does not read it.
  section->SpinCount = spinCount;
}

// Call only while holding the mutex, once per successful lock. That makes the plain increment
// enough for RecursionCount, while the owner is stored atomically because LeaveCriticalSection
// reads it before knowing whether it holds the lock.
void Entered(LPCRITICAL_SECTION section) {
  __atomic_store_n(&section->OwningThreadId, CurrentThreadId(), __ATOMIC_RELAXED);
  ++section->RecursionCount;
}

}  // namespace
}  // namespace zrkv

ZRKV_BEGIN_API

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection) zrkv::Initialize(lpCriticalSection, 0);
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                                  DWORD dwSpinCount) {
  if (!lpCriticalSection) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  zrkv::Initialize(lpCriticalSection, dwSpinCount);
  return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_lock(zrkv::HostMutex(lpCriticalSection));
  zrkv::Entered(lpCriticalSection);
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // The mutex is recursive, so this succeeds for a thread already inside and adds one level.
  if (pthread_mutex_trylock(zrkv::HostMutex(lpCriticalSection)) != 0) return FALSE;
  zrkv::Entered(lpCriticalSection);
  return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // Relaxed order is enough: a thread can find its own id here only if it stored it itself. The
  // depth is looked at only after the owner matches.
  if (__atomic_load_n(&lpCriticalSection->OwningThreadId, __ATOMIC_RELAXED) != zrkv::CurrentThreadId() ||
      lpCriticalSection->RecursionCount <= 0) {
    return;
  }
  // After two Enters the first Leave goes from 2 to 1 and keeps the owner; the second reaches 0
  // and clears it. This must happen before the unlock, or it could overwrite the entry of the next
  // owner.
  if (--lpCriticalSection->RecursionCount == 0) {
    __atomic_store_n(&lpCriticalSection->OwningThreadId, DWORD(0), __ATOMIC_RELAXED);
  }
  pthread_mutex_unlock(zrkv::HostMutex(lpCriticalSection));
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (!lpCriticalSection) return;
  pthread_mutex_destroy(zrkv::HostMutex(lpCriticalSection));
  // Leaves RecursionCount at 0, so a late LeaveCriticalSection returns without touching the
  // destroyed mutex.
  memset(lpCriticalSection, 0, sizeof(*lpCriticalSection));
}

ZRKV_END_API
