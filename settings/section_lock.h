// A module's process-wide lock over the Windows critical section, for the tables that several
// threads of one process share. The DLLs run on systems without slim locks or the C++ thread
// library's runtime, so the plain critical section is the lock of every module.
#pragma once

#include <windows.h>

// Made when its owner is constructed and never deleted: a thread of the module may still take it
// while the process runs its exit code.
class SectionLock {
 public:
  SectionLock() { InitializeCriticalSection(&section_); }
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

  void lock() { EnterCriticalSection(&section_); }
  void unlock() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

// Holds a SectionLock for its scope.
class SectionGuard {
 public:
  explicit SectionGuard(SectionLock& lock) : lock_(lock) { lock_.lock(); }
  ~SectionGuard() { lock_.unlock(); }
  SectionGuard(const SectionGuard&) = delete;
  SectionGuard& operator=(const SectionGuard&) = delete;

 private:
  SectionLock& lock_;
};
