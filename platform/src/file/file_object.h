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

  // Devices whose transfers end later. With an OVERLAPPED record a device may queue the
  // transfer: it sets *queued, marks the record pending (Internal STATUS_PENDING), and later
  // stores the result (Internal the error, InternalHigh the count, both through Complete) and
  // sets the record's event. Files complete every transfer at once and never queue.
  virtual bool StartTransfer(bool write, void* buffer, DWORD size, LPOVERLAPPED overlapped, bool* queued);
  // A device control; files answer ERROR_INVALID_FUNCTION.
  virtual bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);
  // Ends the transfers still queued on this object with ERROR_OPERATION_ABORTED.
  virtual bool CancelPending() { return true; }
};

// The progress and result words of an OVERLAPPED record, which the device's thread writes while
// the caller polls them.
void SetOverlappedProgress(LPOVERLAPPED overlapped, DWORD done);
void CompleteOverlapped(LPOVERLAPPED overlapped, DWORD error, DWORD done);

// Opens a name in the device namespace ("\\.\NAME"); returns null with the last error set when
// the name is not the opener's. Openers are asked in the order they were registered.
// A name in the device namespace has lost its "\\.\" (or "\\?\") prefix.
using DeviceOpener = std::function<std::shared_ptr<FileObject>(std::u16string_view deviceName, DWORD access,
                                                               DWORD shareMode, DWORD disposition, DWORD flags)>;
void RegisterDeviceOpener(DeviceOpener opener);

// CreateFileW's work for a Windows path, giving the object rather than a handle.
std::shared_ptr<FileObject> OpenFileObject(std::u16string_view path, DWORD access, DWORD shareMode,
                                           DWORD disposition, DWORD flagsAndAttributes);

}  // namespace zrkv
