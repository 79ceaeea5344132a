// The transfer and control calls that only devices give a meaning to: pending overlapped
// transfers, their cancellation, and device I/O controls.
#include <winioctl.h>

#include <thread>

#include "file/file_object.h"
#include "kernel/object.h"
#include "sync/named.h"

ZRKV_INTERNAL_NAMESPACE {

bool FileObject::StartTransfer(bool, void*, DWORD, LPOVERLAPPED, bool* queued) {
  *queued = false;
  return false;
}

bool FileObject::Control(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned) {
  if (returned) *returned = 0;
  SetLastError(ERROR_INVALID_FUNCTION);
  return false;
}

void SetOverlappedProgress(LPOVERLAPPED overlapped, DWORD done) {
  __atomic_store_n(&overlapped->InternalHigh, ULONG_PTR(done), __ATOMIC_RELEASE);
}

// The count goes in before the result, so a caller that sees the result sees the final count.
// A caller that sees the result may reuse the record and close its event at once, so the event
// is taken before the result goes in and the record is not read again after it (Windows too
// holds the event for the transfer's life).
void CompleteOverlapped(LPOVERLAPPED overlapped, DWORD error, DWORD done) {
  std::shared_ptr<EventObject> event =
      overlapped->hEvent ? ReferenceHandleAs<EventObject>(overlapped->hEvent, ObjectType::Event) : nullptr;
  __atomic_store_n(&overlapped->InternalHigh, ULONG_PTR(done), __ATOMIC_RELEASE);
  __atomic_store_n(&overlapped->Internal, ULONG_PTR(error), __ATOMIC_RELEASE);
  if (event) event->Set();
}

}  // namespace zrkv

// The record's Internal word holds the transfer's Win32 result (STATUS_PENDING while it runs).
// While it is pending the count says how far it has come, which Windows leaves undefined; the
// layer's devices keep it current.
BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                BOOL bWait) {
  if (!lpOverlapped || !lpNumberOfBytesTransferred) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!zrkv::ReferenceHandleAs<zrkv::FileObject>(hFile, zrkv::ObjectType::File)) return FALSE;
  ULONG_PTR status = __atomic_load_n(&lpOverlapped->Internal, __ATOMIC_ACQUIRE);
  while (status == STATUS_PENDING && bWait) {
    if (lpOverlapped->hEvent)
      WaitForSingleObject(lpOverlapped->hEvent, INFINITE);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    status = __atomic_load_n(&lpOverlapped->Internal, __ATOMIC_ACQUIRE);
  }
  *lpNumberOfBytesTransferred = DWORD(__atomic_load_n(&lpOverlapped->InternalHigh, __ATOMIC_ACQUIRE));
  if (status == STATUS_PENDING) {
    SetLastError(ERROR_IO_INCOMPLETE);
    return FALSE;
  }
  if (status != 0) {
    SetLastError(DWORD(status));
    return FALSE;
  }
  return TRUE;
}

// Windows cancels only the calling thread's transfers on the handle; the devices here cancel all
// of the handle's, which is what a caller with one transfer in flight sees either way.
BOOL WINAPI CancelIo(HANDLE hFile) {
  auto file = zrkv::ReferenceHandleAs<zrkv::FileObject>(hFile, zrkv::ObjectType::File);
  if (!file) return FALSE;
  return file->CancelPending() ? TRUE : FALSE;
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED lpOverlapped) {
  if (lpBytesReturned) *lpBytesReturned = 0;
  if ((!lpInBuffer && nInBufferSize) || (!lpOutBuffer && nOutBufferSize) || (!lpBytesReturned && !lpOverlapped)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto file = zrkv::ReferenceHandleAs<zrkv::FileObject>(hDevice, zrkv::ObjectType::File);
  if (!file) return FALSE;
  DWORD returned = 0;
  bool ok = file->Control(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, &returned);
  if (lpBytesReturned) *lpBytesReturned = returned;
  // Controls complete at once; an overlapped caller finds the result in its record.
  if (lpOverlapped) zrkv::CompleteOverlapped(lpOverlapped, ok ? 0 : GetLastError(), returned);
  return ok ? TRUE : FALSE;
}
