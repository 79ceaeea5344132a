// Ownership of a named mutex for the length of a scope. The shared ZRKV.INI is written by every
// user's processes; a save that rereads and merges a section holds the section's mutex around
// the read and the write, so that no other process's save falls between them.
#pragma once

#include <windows.h>

class NamedMutexHold {
 public:
  NamedMutexHold(LPCWSTR name, DWORD wait) : mutex_(CreateMutexW(nullptr, FALSE, name)) {
    if (!mutex_) return;
    const DWORD result = WaitForSingleObject(mutex_, wait);
    // An abandoned mutex is owned all the same; the holder rereads what it guards.
    held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
  }
  ~NamedMutexHold() {
    if (held_) ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
  }
  NamedMutexHold(const NamedMutexHold&) = delete;
  NamedMutexHold& operator=(const NamedMutexHold&) = delete;
  bool held() const { return held_; }

 private:
  HANDLE mutex_;
  bool held_ = false;
};
