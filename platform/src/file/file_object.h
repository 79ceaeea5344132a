// File handles: the kernel object behind a handle from CreateFileW.
//
// ReadFile, WriteFile and the pointer and size calls work on any FileObject, so an area that
// opens something other than a disk file (a device, a port) derives from it and hands its object
// out through the device-name hook below.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string_view>

#include "kernel/object.h"

ZRKV_INTERNAL_NAMESPACE {

// Every object of type ObjectType::File is a FileObject.
struct FileObject : KernelObject {
  ObjectType Type() const override { return ObjectType::File; }
  virtual DWORD FileType() const { return FILE_TYPE_DISK; }
  // Each call sets the last error when it fails. `at` is the offset an OVERLAPPED record names,
  // or null for the file pointer.
  virtual bool Read(void* buffer, DWORD size, DWORD* done, const ULONGLONG* at) = 0;
  virtual bool Write(const void* buffer, DWORD size, DWORD* done, const ULONGLONG* at) = 0;
  // Moves the file pointer; a target below 0 fails with ERROR_NEGATIVE_SEEK and one above
  // `limit` with ERROR_INVALID_PARAMETER, both without moving.
  virtual bool Seek(LONGLONG distance, DWORD method, LONGLONG limit, LONGLONG* position);
  virtual bool Size(LONGLONG* size);
  virtual bool SetEnd();
  virtual bool Flush();
  virtual bool GetTimes(FILETIME* creation, FILETIME* access, FILETIME* write);
  virtual bool SetTimes(const FILETIME* creation, const FILETIME* access, const FILETIME* write);
};

// Opens a name in the device namespace ("\\.\NAME"); returns null with the last error set when
// the name is not the opener's. Openers are asked in the order they were registered.
using DeviceOpener = std::function<std::shared_ptr<FileObject>(std::u16string_view deviceName, DWORD access,
                                                               DWORD shareMode, DWORD disposition, DWORD flags)>;
void RegisterDeviceOpener(DeviceOpener opener);

// CreateFileW's work for a Windows path, giving the object rather than a handle.
std::shared_ptr<FileObject> OpenFileObject(std::u16string_view path, DWORD access, DWORD shareMode,
                                           DWORD disposition, DWORD flagsAndAttributes);

}  // namespace zrkv
