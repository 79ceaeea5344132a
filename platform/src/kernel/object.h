// Kernel objects behind HANDLEs.
//
// Every kernel handle (files, threads, events, mutexes, file mappings, find handles, processes)
// indexes one process-wide table. A handle holds a reference to its object; calls take a further
// reference while they work, so a CloseHandle on another thread never frees an object under them.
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

// Enters an object into the handle table; returns NULL only when memory runs out.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null (with ERROR_INVALID_HANDLE set) for a closed, foreign or
// pseudo handle.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle);

// The object when it is of the given type; otherwise null with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle, ObjectType type) {
  std::shared_ptr<KernelObject> object = ReferenceHandle(handle);
  if (!object) return nullptr;
  if (object->Type() != type) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

// Takes a handle out of the table; false (ERROR_INVALID_HANDLE) when it is not there.
bool RemoveHandle(HANDLE handle);

}  // namespace zrkv
