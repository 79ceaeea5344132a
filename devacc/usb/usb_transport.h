// The USB transport's handle record, its asynchronous write job, its settings and the pieces
// the vendor-driver and print-class modes share.
#pragma once
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstdint>

#include "usb_io.h"

enum UsbPortFlags : DWORD {
  kUsbAsyncExists = 1u << 0,
  kUsbAbortRequested = 1u << 1,
};

enum UsbPortMode : int32_t { kUsbVendorMode = 1, kUsbPrintClassMode = 2 };

struct UsbAsyncWriteJob {
  DWORD flags;  // bit 0: the worker runs
  HANDLE thread;
  HGLOBAL buffer;
  DWORD offset;
  DWORD remaining;
  DWORD total;
  DWORD timeout;
};

struct UsbSettings {
  DWORD transferBlockSize;
  DWORD writeRetryTimeout;
  DWORD readRetryTimeout;
  DWORD readIntervalTimeout;
  DWORD deviceIdReadTimeout;
  DWORD statusCheckTimeout;
  DWORD descriptorReadTimeout;
  DWORD busyCheck;
};

// One open port: a movable, zero-filled block; callers hold its memory handle.
struct UsbPortHandle {
  DWORD size;  // kUsbPortHandleSize
  DWORD flags;
  HANDLE mutex;
  HANDLE device;
  HANDLE writePipe;
  HANDLE readPipe;
  DWORD pipeDirection;
  char* portName;
  UsbSettings settings;
  char* devicePath;
  char* writePipeName;
  char* readPipeName;
  char* driverKey;
  UsbAsyncWriteJob* job;
  BYTE status;
  int32_t mode;
  DWORD systemVersion51;
  DWORD platformId;
  // Transfers pending on the port's handles. A control that fails does not reopen the device
  // under one: the reopen would close the handle it runs on, and its count would be lost though
  // its bytes had gone.
  LONG transfers;
  BYTE reserved[sizeof(void*) == 8 ? 4 : 48];
};

constexpr DWORD kUsbPortHandleSize = 152;
static_assert(sizeof(UsbPortHandle) == kUsbPortHandleSize, "UsbPortHandle size");
#if defined(__LP64__) || defined(_WIN64)
static_assert(offsetof(UsbPortHandle, device) == 16 && offsetof(UsbPortHandle, portName) == 48 &&
                  offsetof(UsbPortHandle, settings) == 56 && offsetof(UsbPortHandle, job) == 120 &&
                  offsetof(UsbPortHandle, mode) == 132 && offsetof(UsbPortHandle, platformId) == 140,
              "UsbPortHandle layout (64-bit)");
static_assert(sizeof(UsbAsyncWriteJob) == 40, "UsbAsyncWriteJob layout (64-bit)");
#else
static_assert(offsetof(UsbPortHandle, device) == 12 && offsetof(UsbPortHandle, portName) == 28 &&
                  offsetof(UsbPortHandle, settings) == 32 && offsetof(UsbPortHandle, job) == 80 &&
                  offsetof(UsbPortHandle, mode) == 88 && offsetof(UsbPortHandle, platformId) == 96,
              "UsbPortHandle layout (32-bit)");
static_assert(sizeof(UsbAsyncWriteJob) == 28, "UsbAsyncWriteJob layout (32-bit)");
#endif

// The process lock. It lives from process attach to detach; while no asynchronous write exists
// the transfers do not take it, as they did when it existed only then.
class UsbProcessLock {
 public:
  // Decides once whether to take the lock, and leaves it the same way.
  UsbProcessLock();
  ~UsbProcessLock();
  UsbProcessLock(const UsbProcessLock&) = delete;
  UsbProcessLock& operator=(const UsbProcessLock&) = delete;

 private:
  bool held_;
};

// Always takes the lock: for the state an asynchronous write shares with its caller.
class UsbStateLock {
 public:
  UsbStateLock();
  ~UsbStateLock();
  UsbStateLock(const UsbStateLock&) = delete;
  UsbStateLock& operator=(const UsbStateLock&) = delete;
};

// The process count of asynchronous writes, changed under the named mutex.
void UsbAsyncCountUp(HANDLE mutex);
void UsbAsyncCountDown(HANDLE mutex);

// Settings for a port of the given mode, from the printer's driver name (or "Common").
void UsbLoadSettings(UsbPortHandle* port, const char* printer);

// A copy on the process heap; null without memory.
char* UsbDuplicate(const char* text);
void UsbFree(char*& text);

// The named mutex every handle holds.
HANDLE UsbCreateMutex();

// The shared part of USBIO_ASYNC_WRITE; the worker is the mode's thread routine.
int32_t UsbStartAsyncWrite(HGLOBAL handle, UsbPortHandle* port, const UsbIoAsyncWriteBlock* block,
                           LPTHREAD_START_ROUTINE worker);
int32_t UsbQueryAsyncWrite(UsbPortHandle* port, const UsbIoAsyncQueryBlock* block);
// A job still running when its handle closes is aborted and waited for.
void UsbEndAsyncWrite(UsbPortHandle* port);

// Waits on a pending transfer for up to `ms`; the event is the transfer's own.
bool UsbTransferDone(HANDLE file, OVERLAPPED* overlapped, DWORD* done, DWORD ms);

// The errors after which the device is found again and the control repeated once.
inline bool UsbCallsForReopen(DWORD error) {
  return error != 0 && error != ERROR_GEN_FAILURE && error != ERROR_IO_PENDING;
}

// A failed control of `port` may reopen the device: the error calls for it, and no transfer is
// pending on the handles a reopen closes.
inline bool UsbMayReopen(UsbPortHandle* port, DWORD error) {
  return UsbCallsForReopen(error) && InterlockedCompareExchange(&port->transfers, 0, 0) == 0;
}

// Marks a transfer pending on the port's handles for its lifetime.
class UsbPendingTransfer {
 public:
  explicit UsbPendingTransfer(UsbPortHandle* port) : port_(port) { InterlockedIncrement(&port_->transfers); }
  ~UsbPendingTransfer() { InterlockedDecrement(&port_->transfers); }
  UsbPendingTransfer(const UsbPendingTransfer&) = delete;
  UsbPendingTransfer& operator=(const UsbPendingTransfer&) = delete;

 private:
  UsbPortHandle* port_;
};

// The chunked overlapped write both modes use. `asyncWorker` selects the print-class worker's
// rules (no time-out; a not-ready printer restarts the progress clock).
struct UsbChunkHooks {
  // Before a chunk starts (vendor: the status check); false fails the chunk.
  bool (*beforeChunk)(UsbPortHandle* port);
  // Every 300 ms while a chunk is pending; false ends the wait.
  bool (*duringChunk)(UsbPortHandle* port, bool asyncWorker);
  // Ends a chunk that did not complete (vendor: the abort control; print class: CancelIo).
  void (*cancel)(UsbPortHandle* port, HANDLE target);
};
int32_t UsbWriteChunks(UsbPortHandle* port, HANDLE target, const BYTE* data, DWORD length, DWORD* count,
                       DWORD timeout, bool asyncWorker, const UsbChunkHooks& hooks);

// The read both modes use: probe whether data waits, read from the source, cancel a read that
// made no progress, and find the device again after a failure.
struct UsbReadHooks {
  // True when the question could be asked; *said when data waits.
  bool (*probe)(UsbPortHandle* port, bool* said);
  HANDLE (*source)(UsbPortHandle* port);
  void (*cancel)(UsbPortHandle* port, HANDLE source);
  bool (*reopen)(UsbPortHandle* port);
};
int32_t UsbRead(UsbPortHandle* port, const UsbIoTransferBlock* block, const UsbReadHooks& hooks);

// The device-ID poll both modes use: asks until an ID arrives or the block's time-out passes
// (then the length is 0 and the call still succeeds). `ask` gives -1 when the control failed,
// 0 when no ID came yet, and 1 when it stored the ID and its length.
int32_t UsbPollDeviceId(UsbPortHandle* port, const UsbIoDeviceIdBlock* block,
                        int (*ask)(UsbPortHandle* port, const UsbIoDeviceIdBlock* block));

// Vendor-driver mode.
int32_t UsbOpenVendorPort(UINT_PTR* slot, const UsbIoOpenBlock* block);
int32_t UsbVendorCommand(DWORD command, HGLOBAL handle, UsbPortHandle* port, void* block);
void UsbCloseVendorPort(UsbPortHandle* port);

// Print-class mode.
int32_t UsbOpenPrintClassPort(UINT_PTR* slot, const UsbIoOpenBlock* block);
int32_t UsbPrintClassCommand(DWORD command, HGLOBAL handle, UsbPortHandle* port, void* block);
void UsbClosePrintClassPort(UsbPortHandle* port);

// Allocates the record for a mode; null without memory.
HGLOBAL UsbAllocateHandle(int32_t mode, UsbPortHandle** locked);
