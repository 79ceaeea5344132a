// Ownership of a named mutex for the length of a scope. The shared ZRKV.INI is written by every
// user's processes; a save that rereads and merges a section holds the section's mutex around
// the read and the write, so that no other process's save falls between them. A wait shows the
// wait cursor.
#pragma once

#include <windows.h>

class NamedMutexHold {
 public:
  NamedMutexHold(LPCWSTR name, DWORD wait) : mutex_(CreateMutexW(nullptr, FALSE, name)) {
    if (!mutex_) return;
    DWORD result = WaitForSingleObject(mutex_, 0);
    if (result == WAIT_TIMEOUT && wait != 0) {
      // Another process's sheet holds it, for as long as the time-out: the user sees the wait
      // cursor meanwhile rather than a sheet that does nothing.
      const HCURSOR before = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
      result = WaitForSingleObject(mutex_, wait);
      SetCursor(before);
    }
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
