// Kernel objects behind HANDLEs.
//
// Every kernel handle (files, threads, events, mutexes, file mappings, find handles, processes)
// indexes one process-wide table. A handle holds a reference to its object; calls take a further
// reference while they work, so a CloseHandle on another thread never frees an object under them.
// A handle also carries the access it was opened with (the rights of the object's own kind, generic
// rights already mapped to them), which the calls that need a right check, as Windows' do.
#pragma once
#include <windows.h>

#include <memory>

ZRKV_INTERNAL_NAMESPACE {

enum class ObjectType {
  File,
  FindFile,
  Thread,
  Process,
  Event,
  Mutex,
  Semaphore,
  FileMapping,
  Other,
};

struct KernelObject {
  virtual ~KernelObject() = default;
  virtual ObjectType Type() const = 0;
};

// Every right: the access of a handle made by the call that made (or, for a create, opened) its
// object.
constexpr DWORD kAllAccess = 0xFFFFFFFF;

// Enters an object into the handle table with the access the handle grants; returns NULL only
// when memory runs out.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object, DWORD access = kAllAccess);

// The object behind a handle, or null (with ERROR_INVALID_HANDLE set) for a closed, foreign or
// pseudo handle. *access (when asked for) receives the handle's access.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle, DWORD* access = nullptr);

// The object when it is of the given type (else null with ERROR_INVALID_HANDLE) and the handle
// grants every right of `needed` (else null with ERROR_ACCESS_DENIED).
template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle, ObjectType type, DWORD needed = 0) {
  DWORD access = 0;
  std::shared_ptr<KernelObject> object = ReferenceHandle(handle, &access);
  if (!object) return nullptr;
  if (object->Type() != type) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

// Takes a handle out of the table; false (ERROR_INVALID_HANDLE) when it is not there.
bool RemoveHandle(HANDLE handle);

}  // namespace zrkv
