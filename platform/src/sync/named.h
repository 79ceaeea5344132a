// Events and mutexes as the handle functions see them, and the named objects that live in shared
// memory so that every process of one system root sees them (named.cpp).
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "waitable.h"

ZRKV_INTERNAL_NAMESPACE {

struct EventObject : Waitable {
  ObjectType Type() const override { return ObjectType::Event; }
  // SetEvent and ResetEvent; false with the last error set when the object is unusable.
  virtual bool Set() = 0;
  virtual bool Reset() = 0;
};

struct MutexObject : Waitable, std::enable_shared_from_this<MutexObject> {
  ObjectType Type() const override { return ObjectType::Mutex; }
  // ReleaseMutex: false with ERROR_NOT_OWNER when the calling thread does not own the mutex.
  virtual bool Release() = 0;
  // Called with the wait lock held when the owning thread ends: the mutex becomes free and
  // abandoned.
  virtual void Abandon(DWORD threadId) = 0;
};

// Bookkeeping of the mutexes a thread owns, so that they are abandoned when the thread ends
// (before its handle is signalled, as on Windows). Called with the wait lock held, by the thread
// that takes or finally releases the mutex.
void NoteMutexOwned(MutexObject* mutex);
void NoteMutexReleased(MutexObject* mutex);

// Named events and mutexes. Create sets ERROR_ALREADY_EXISTS when the name was taken (and opens
// the existing object) or clears the last error when the object is new; Open fails with
// ERROR_FILE_NOT_FOUND when there is none. A name held by an object of another type gives
// ERROR_INVALID_HANDLE, as on Windows. A created handle has every right; an opened one the
// desired access, its generic rights mapped to the object's own.
HANDLE CreateNamedEvent(std::u16string_view name, bool manualReset, bool initialState,
                        const SECURITY_ATTRIBUTES* security = nullptr);
HANDLE OpenNamedEvent(LPCWSTR name, DWORD desiredAccess);
HANDLE CreateNamedMutex(std::u16string_view name, bool initialOwner,
                        const SECURITY_ATTRIBUTES* security = nullptr);
HANDLE OpenNamedMutex(LPCWSTR name, DWORD desiredAccess);

// An object name in the ANSI code page (Windows-1252) as UTF-16.
bool NameFromAnsi(LPCSTR name, std::u16string* wide);

}  // namespace zrkv
