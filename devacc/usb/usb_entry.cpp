// USB_IO_IF: the entry point, the handle record's life, the settings, the process lock and the
// asynchronous write protocol that both modes share.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "module_api.h"
#include "usb_transport.h"

namespace {

HINSTANCE g_module = nullptr;
// Both lock classes below enter this one critical section, so a UsbProcessLock held by one thread
// also keeps out a UsbStateLock on another. It must exist before either class is used, which is
// why USB_IO_IF and UsbOpenPort call EnsureProcessLock first.
CRITICAL_SECTION g_processLock;
bool g_processLockReady = false;
// The number of asynchronous writes in this process; changed under the named mutex, read as the
// flag that says whether transfers take the process lock.
volatile LONG g_asyncCount = 0;

const char kMutexName[] = "Mutex_Object_Zrusbacc";
const char kPrintersKey[] = "System\\CurrentControlSet\\Control\\Print\\Printers\\%s";
const char kSettingsKey[] = "Software\\Zordata\\%s\\ZRUSBACC\\%s\\Settings";

// The language runs the initialiser of a function-local static once, even when several threads
// arrive together, and the ready flag keeps it from initialising a section that DllMain has
// already made.
bool EnsureProcessLock() {
  // DllMain makes it; a program that links the library statically gets it on first use.
  static const bool made = [] {
    if (!g_processLockReady) {
      InitializeCriticalSection(&g_processLock);
      g_processLockReady = true;
    }
    return true;
  }();
  return made;
}

// A 32-bit registry value; anything else (missing, another type or size) is absent.
bool ReadDword(HKEY key, const char* name, DWORD* value) {
  DWORD type = 0, data = 0, size = sizeof data;
  // Size goes in as 4, so a longer value fails the query and a shorter one fails the size test.
  // The output is written only on success, which lets callers apply their own default.
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data)
    return false;
  *value = data;
  return true;
}

// The printer's driver name, terminated within the buffer; false when it cannot be read.
bool ReadDriverName(const char* printer, char* name, DWORD capacity) {
  char keyName[MAX_PATH + 64];
  // The length limit keeps the formatted key within keyName: 48 characters of prefix, up to 260 of
  // name and the terminator make 309 of 324 bytes. A backslash is refused because it would add a
  // level to the registry path.
  if (strlen(printer) > MAX_PATH || strchr(printer, '\\')) return false;
  snprintf(keyName, sizeof keyName, kPrintersKey, printer);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // The registry does not promise a terminated string, so one byte is held back for the terminator
  // set below; a 260-byte buffer offers 259.
  DWORD type = 0, size = capacity - 1;
  LSTATUS status = RegQueryValueExA(key, "Printer Driver", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ || size == 0) return false;
  name[size] = '\0';
  // The name becomes one component of the settings key, so an empty name or one with a backslash
  // counts as unreadable.
  return name[0] != '\0' && !strchr(name, '\\');
}

// One open with read access; each value's default applies when its read fails.
bool UsbReadSettingsKey(UsbPortHandle* port, const char* keyName) {
  // Returns false only when the key cannot be opened, and then leaves the port untouched so that
  // UsbLoadSettings can fill in its own defaults. The port's mode must be set before the call,
  // since two of the fallbacks depend on it.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  const bool vendor = port->mode == kUsbVendorMode;
  UsbSettings& s = port->settings;
  auto read = [&](const char* name, DWORD* field, DWORD fallback) {
    if (!ReadDword(key, name, field)) *field = fallback;
  };
  read("PipeDirection", &port->pipeDirection, 0);
  read("TransferBlockSize", &s.transferBlockSize, vendor ? 0x80000 : 4096);
  read("WriteRetryTimeout", &s.writeRetryTimeout, 1000);
  read("ReadRetryTimeout", &s.readRetryTimeout, 5000);
  read("ReadIntervalTimeout", &s.readIntervalTimeout, vendor ? 200 : 1000);
  read("DeviceIDReadTimeout", &s.deviceIdReadTimeout, 1000);
  read("StatusCheckTimeout", &s.statusCheckTimeout, 1000);
  read("DescriptorReadTimeout", &s.descriptorReadTimeout, 1000);
  read("BusyCheck", &s.busyCheck, 1);
  RegCloseKey(key);
  return true;
}

}  // namespace

// The section is taken only while an asynchronous write is counted; otherwise transfers run
// without it. The decision is kept in held_ because the count can change during the object's life,
// and the destructor must leave exactly what was entered.
UsbProcessLock::UsbProcessLock() : held_(InterlockedCompareExchange(&g_asyncCount, 0, 0) > 0) {
  if (held_) EnterCriticalSection(&g_processLock);
}
UsbProcessLock::~UsbProcessLock() {
  if (held_) LeaveCriticalSection(&g_processLock);
}
// Unlike UsbProcessLock this one enters unconditionally, because it guards the job pointer, the
// flags and the progress total that the caller's thread shares with the worker.
UsbStateLock::UsbStateLock() { EnterCriticalSection(&g_processLock); }
UsbStateLock::~UsbStateLock() { LeaveCriticalSection(&g_processLock); }

// The count goes up even when the mutex is null or the wait fails, so a missing mutex cannot hide
// a running write from UsbProcessLock. An abandoned wait still grants ownership, so it needs the
// release as well.
void UsbAsyncCountUp(HANDLE mutex) {
  DWORD wait = mutex ? WaitForSingleObject(mutex, INFINITE) : WAIT_FAILED;
  InterlockedIncrement(&g_asyncCount);
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex);
}

void UsbAsyncCountDown(HANDLE mutex) {
  DWORD wait = mutex ? WaitForSingleObject(mutex, INFINITE) : WAIT_FAILED;
  // The test keeps the count from going below zero.
  if (InterlockedCompareExchange(&g_asyncCount, 0, 0) > 0) InterlockedDecrement(&g_asyncCount);
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex);
}

// The copy comes from the process heap and belongs to the caller, who must give it back through
// UsbFree. The text must not be null; the result is null when memory runs out.
char* UsbDuplicate(const char* text) {
  size_t length = strlen(text) + 1;
  char* copy = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, length));
  if (copy) memcpy(copy, text, length);
  return copy;
}

// Takes the pointer by reference and clears it, so a second call on the same field does nothing.
void UsbFree(char*& text) {
  if (text) HeapFree(GetProcessHeap(), 0, text);
  text = nullptr;
}

HANDLE UsbCreateMutex() { return CreateMutexA(nullptr, FALSE, kMutexName); }

// On success the record is returned still locked, with its address in locked, and the caller owes
// the GlobalUnlock. On failure nothing stays allocated and locked is not written.
HGLOBAL UsbAllocateHandle(int32_t mode, UsbPortHandle** locked) {
  HGLOBAL handle = GlobalAlloc(GHND, sizeof(UsbPortHandle));
  if (!handle) return nullptr;
  auto* port = static_cast<UsbPortHandle*>(GlobalLock(handle));
  if (!port) {
    GlobalFree(handle);
    return nullptr;
  }
  // GHND zero-fills the record, so only fields whose resting value is not zero are set here. The
  // size doubles as the stamp that USB_IO_IF checks on later calls.
  port->size = kUsbPortHandleSize;
  port->mode = mode;
  // ReadLoop recognises a closed pipe by INVALID_HANDLE_VALUE, which the zero fill would not give.
  port->device = port->writePipe = port->readPipe = INVALID_HANDLE_VALUE;
  *locked = port;
  return handle;
}

// Picks the settings key by driver name, or "Common" when no printer is given, and falls back to
// built-in values when the name or the key cannot be read. A named printer whose driver is
// unreadable does not try "Common". The mode must already be set.
void UsbLoadSettings(UsbPortHandle* port, const char* printer) {
  port->systemVersion51 = 0;
  port->platformId = 0;
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExA(&version)) {
    port->systemVersion51 = version.dwMajorVersion == 5 && version.dwMinorVersion == 1;
    port->platformId = version.dwPlatformId;
  }
  char driver[MAX_PATH] = "Common";
  bool usable = !printer || !*printer || ReadDriverName(printer, driver, sizeof driver);
  char keyName[MAX_PATH + 64];
  if (usable) {
    snprintf(keyName, sizeof keyName, kSettingsKey, driver, "1.0");
    usable = UsbReadSettingsKey(port, keyName);
  }
  const bool vendor = port->mode == kUsbVendorMode;
  // These defaults apply to the record as a whole. Print class gets 0x20000 bytes per transfer on
  // system version 5.1 and 4096 elsewhere; an existing key that merely lacks TransferBlockSize
  // gives 4096 on both.
  if (!usable) {
    port->pipeDirection = 0;
    port->settings = {vendor ? 0x80000u : (port->systemVersion51 ? 0x20000u : 4096u), 1000, 5000,
                      vendor ? 200u : 1000u, 1000, 1000, 1000, 1};
  }
  // A chunk of no bytes would never finish a transfer.
  if (port->settings.transferBlockSize == 0) port->settings.transferBlockSize = vendor ? 0x80000 : 4096;
}

// True means the request is no longer pending, whether it succeeded or failed, so callers must ask
// GetOverlappedResult again to tell which. With ms at zero it does not wait at all.
bool UsbTransferDone(HANDLE file, OVERLAPPED* overlapped, DWORD* done, DWORD ms) {
  if (GetOverlappedResult(file, overlapped, done, FALSE)) return true;
  if (GetLastError() != ERROR_IO_INCOMPLETE) return true;
  if (ms) WaitForSingleObject(overlapped->hEvent, ms);
  return GetOverlappedResult(file, overlapped, done, FALSE) || GetLastError() != ERROR_IO_INCOMPLETE;
}

// Sends the data one block at a time and waits for each before starting the next. The count is
// added to, not set, so it must start at zero, and it includes the part of a failed chunk that did
// go out. The time-out applies only to synchronous callers; a worker's pending chunk ends by
// completing, failing or being stopped by duringChunk. A length of zero succeeds without a write.
int32_t UsbWriteChunks(UsbPortHandle* port, HANDLE target, const BYTE* data, DWORD length, DWORD* count,
                       DWORD timeout, bool asyncWorker, const UsbChunkHooks& hooks) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!overlapped.hEvent) return USBIO_ERR_MEMORY;
  int32_t result = USBIO_OK;
  // The status and abort look keeps its 300 ms rhythm across chunks: a printer that takes each
  // chunk at once must not keep an abort waiting for the whole write.
  DWORD statusAt = GetTickCount();
  for (DWORD offset = 0; offset < length;) {
    // With 4096-byte blocks, 10000 bytes go out as 4096, 4096 and 1808. A block size of zero would
    // leave offset standing still, which UsbLoadSettings rules out.
    const DWORD chunk = std::min(port->settings.transferBlockSize, length - offset);
    if (port->settings.busyCheck == 0 || !count || (hooks.beforeChunk && !hooks.beforeChunk(port))) {
      result = USBIO_ERR_WRITE;
      break;
    }
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 gives
    // 0x200, or 512 ms.
    if (asyncWorker && GetTickCount() - statusAt >= 300) {
      statusAt = GetTickCount();
      if (!hooks.duringChunk(port, asyncWorker)) {
        result = USBIO_ERR_WRITE;
        break;
      }
    }
    ResetEvent(overlapped.hEvent);
    overlapped.Internal = overlapped.InternalHigh = 0;
    UsbPendingTransfer pending(port);
    DWORD done = 0;
    bool complete = false, failed = false, started = true;
    if (WriteFile(target, data + offset, chunk, nullptr, &overlapped)) {
      complete = true;
    } else if (GetLastError() != ERROR_IO_PENDING) {
      // A request that never started moved nothing: the OVERLAPPED still holds the last
      // chunk's completion, which must not count twice.
      failed = true;
      started = false;
    }
    if (!complete && !failed) {
      DWORD progressAt = GetTickCount(), seen = 0;
      for (;;) {
        // Waiting on the transfer's event rather than sleeping lets a chunk that ends early go on
        // at once; the status checks and the time-out keep their rhythm.
        if (UsbTransferDone(target, &overlapped, &done, 5)) {
          complete = true;
          break;
        }
        const DWORD now = GetTickCount();
        if (done != seen) {
          seen = done;
          progressAt = now;
        }
        if (now - statusAt >= 300) {
          statusAt = now;
          if (!hooks.duringChunk(port, asyncWorker)) break;
          if (asyncWorker && port->status != USBIO_STATUS_READY) progressAt = now;
        }
        if (!asyncWorker && now - progressAt >= timeout) break;
      }
    }
    if (complete) {
      // UsbTransferDone also reports true for a request that ended in error, so success is settled
      // here, together with the final byte count.
      if (!GetOverlappedResult(target, &overlapped, &done, FALSE)) failed = true;
    }
    // A chunk that completes short ends the write as an error too, rather than being topped up
    // with a further request.
    if (!complete || failed || done < chunk) {
      if (!started) {
        done = 0;
      } else if (!complete) {
        Sleep(5);
        hooks.cancel(port, target);
        // The waiting form is needed because the system may still use the OVERLAPPED, its event
        // and the data until the cancelled request has ended. It also yields the bytes that went
        // out before the cancel took hold.
        GetOverlappedResult(target, &overlapped, &done, TRUE);
      }
      if (done > chunk) done = chunk;
      *count += done;
      result = USBIO_ERR_WRITE;
      break;
    }
    *count += done;
    offset += chunk;
  }
  CloseHandle(overlapped.hEvent);
  return result;
}

namespace {

// One overlapped read with a no-progress time-out, polled every millisecond; false with the
// last error when it failed.
bool ReadOnce(UsbPortHandle* port, const UsbReadHooks& hooks, BYTE* buffer, DWORD length, DWORD wait,
              DWORD* received) {
  *received = 0;
  HANDLE source = hooks.source(port);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!overlapped.hEvent) return false;
  bool ok = true;
  UsbPendingTransfer pending(port);
  if (!ReadFile(source, buffer, length, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
    ok = false;
  } else {
    DWORD done = 0, seen = 0, progressAt = GetTickCount();
    bool complete = false;
    for (;;) {
      if (UsbTransferDone(source, &overlapped, &done, 1)) {
        complete = true;
        break;
      }
      if (done != seen) {
        seen = done;
        progressAt = GetTickCount();
      }
      if (GetTickCount() - progressAt >= wait) break;
    }
    if (complete) {
      ok = GetOverlappedResult(source, &overlapped, &done, FALSE) != FALSE;
    } else {
      hooks.cancel(port, source);
      Sleep(5);
      // The request must be over before this function returns, since the OVERLAPPED lives on its
      // stack and the buffer belongs to the caller.
      GetOverlappedResult(source, &overlapped, &done, TRUE);
    }
    *received = std::min(done, length);
    // An aborted request is treated like a time-out, so the bytes received so far still count.
    if (!ok && GetLastError() == ERROR_OPERATION_ABORTED) ok = true;
  }
  // CloseHandle may change the last error, which ReadLoop's callers use to choose between
  // reopening and giving up, so it is saved across the call.
  DWORD error = GetLastError();
  CloseHandle(overlapped.hEvent);
  SetLastError(error);
  return ok;
}

// The read loop; false with the last error set on a failure that is not a time-out.
bool ReadLoop(UsbPortHandle* port, const UsbReadHooks& hooks, BYTE* data, DWORD length, DWORD* count, DWORD t) {
  // The first wait is the caller's time-out, or ReadRetryTimeout when that is zero. After a full
  // block it drops to ReadIntervalTimeout, because more data is then expected soon.
  DWORD wait = t ? t : port->settings.readRetryTimeout;
  DWORD clock = GetTickCount();
  while (*count < length) {
    if (hooks.source(port) == INVALID_HANDLE_VALUE) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    const DWORD request = std::min(length - *count, port->settings.transferBlockSize);
    bool said = false;
    const bool asked = hooks.probe(port, &said);
    DWORD received = 0;
    // The read is skipped only when the probe could ask and the answer was that nothing is
    // waiting. If the probe could not ask, the read goes ahead and finds out for itself.
    if ((!asked || said) && !ReadOnce(port, hooks, data + *count, request, wait, &received)) return false;
    *count += received;
    // A full block suggests that more follows. For 10000 bytes in 4096-byte blocks, the first two
    // reads land here and the last, of 1808, fills the request and returns below. A short block
    // ends the read at once, and so does an empty pass once something has arrived.
    if (received == request && *count < length) {
      Sleep(100);
      wait = port->settings.readIntervalTimeout;
      clock = GetTickCount();
    } else if (received > 0 || *count > 0) {
      return true;
    } else if (said) {
      Sleep(100);
      wait = t;
      clock = GetTickCount();
    }
    // A time-out of zero gives a single pass. Otherwise the clock runs from the last full block or
    // the last positive probe, not from the start of the call.
    if (t == 0 || GetTickCount() - clock >= t) return true;
    Sleep(10);
  }
  return true;
}

// System errors 2, 5 and 6 share one library code; any other is handed to the caller as its own
// positive number.
int32_t MapReadFailure(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE)
    return USBIO_ERR_READ;
  return int32_t(error);
}

}  // namespace

// The callback answers negative for failure, positive for an identifier and zero for nothing yet.
// It is asked at least once, even with a time-out of zero, and running out of time is reported as
// success with a length of zero.
int32_t UsbPollDeviceId(UsbPortHandle* port, const UsbIoDeviceIdBlock* block,
                        int (*ask)(UsbPortHandle* port, const UsbIoDeviceIdBlock* block)) {
  const DWORD start = GetTickCount();
  for (;;) {
    const int answer = ask(port, block);
    if (answer < 0) return USBIO_ERR_DEVICE_ID;
    if (answer > 0) return USBIO_OK;
    // A caller that waits longer than the device takes to answer is asked again in half
    // seconds; a short wait polls as fast as the system lets it.
    if (port->settings.deviceIdReadTimeout + 500 < block->timeout)
      Sleep(500);
    else
      Sleep(1);
    if (GetTickCount() - start >= block->timeout) break;
  }
  *block->length = 0;
  return USBIO_OK;
}

// Makes at most two attempts, with one reopen between them. The second goes on at the current
// count, so data already delivered is kept. An error that UsbCallsForReopen does not accept ends
// as USBIO_OK, and the caller then has only the count to judge by.
int32_t UsbRead(UsbPortHandle* port, const UsbIoTransferBlock* block, const UsbReadHooks& hooks) {
  if (!block->data && block->length) return USBIO_ERR_ARGUMENT;
  UsbProcessLock lock;
  auto* data = static_cast<BYTE*>(block->data);
  if (ReadLoop(port, hooks, data, block->length, block->count, block->timeout)) return USBIO_OK;
  DWORD error = GetLastError();
  if (!UsbCallsForReopen(error)) return USBIO_OK;
  if (!hooks.reopen(port)) return MapReadFailure(GetLastError());
  if (ReadLoop(port, hooks, data, block->length, block->count, block->timeout)) return USBIO_OK;
  error = GetLastError();
  return UsbCallsForReopen(error) ? MapReadFailure(error) : USBIO_OK;
}

int32_t UsbStartAsyncWrite(HGLOBAL handle, UsbPortHandle* port, const UsbIoAsyncWriteBlock* block,
                           LPTHREAD_START_ROUTINE worker) {
  if (!block) return USBIO_ERR_ARGUMENT;
  // One job per handle: a second would orphan the running worker.
  if (port->job) return USBIO_ERR_ARGUMENT;
  // The worker reads offset + length bytes of the caller's block; refuse what is not there.
  const SIZE_T blockSize = block->buffer ? GlobalSize(block->buffer) : 0;
  // The sum is made in 64 bits because it could wrap in 32: offset 0xFFFFFFF0 plus length 0x20
  // would come out as 0x10 and pass.
  if (uint64_t(block->offset) + block->length > blockSize) return USBIO_ERR_ARGUMENT;
  auto* job = static_cast<UsbAsyncWriteJob*>(GlobalAlloc(GPTR, sizeof(UsbAsyncWriteJob)));
  if (!job) return USBIO_ERR_MEMORY;
  // This lock is only a trial, released at once, so that a buffer that cannot be locked is refused
  // here and not first met by the worker.
  if (!GlobalLock(block->buffer)) {
    GlobalFree(job);
    return USBIO_ERR_LOCK;
  }
  GlobalUnlock(block->buffer);
  job->buffer = block->buffer;
  job->offset = block->offset;
  job->remaining = block->length;
  job->total = 0;
  job->timeout = std::max<DWORD>(block->timeout, 1000);
  // Counted before the thread exists, so transfers that begin once the worker runs already take
  // the process lock. The failure path below takes the count back.
  UsbAsyncCountUp(port->mutex);
  {
    UsbStateLock lock;
    // The worker receives only the handle, so the job must be attached to the port before the
    // thread starts. A leftover abort request is cleared here, or it would apply to the new write.
    port->job = job;
    port->flags |= kUsbAsyncExists;
    port->flags &= ~DWORD(kUsbAbortRequested);
    job->flags |= 1;
  }
  // Created suspended so that job->thread is stored before the worker can run; JobFinished and
  // FinishJob both depend on that handle.
  HANDLE thread = CreateThread(nullptr, 0, worker, handle, CREATE_SUSPENDED, nullptr);
  if (!thread) {
    DWORD error = GetLastError();
    {
      UsbStateLock lock;
      port->job = nullptr;
      port->flags &= ~DWORD(kUsbAsyncExists);
    }
    UsbAsyncCountDown(port->mutex);
    GlobalFree(job);
    return int32_t(error ? error : ERROR_NOT_ENOUGH_MEMORY);
  }
  SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
  job->thread = thread;
  ResumeThread(thread);
  return USBIO_OK;
}

namespace {

// Either sign is enough: the running bit is clear, or the thread has exited without clearing it.
// The caller holds the state lock.
bool JobFinished(const UsbAsyncWriteJob* job) {
  DWORD code = 0;
  return !(job->flags & 1) || (GetExitCodeThread(job->thread, &code) && code != STILL_ACTIVE);
}

// Waits for the worker, then detaches and frees the job, so port->job must not be used afterwards.
// Call it without the state lock: a worker that needs the lock to finish would otherwise never
// return. Only a negative exit code is passed on.
int32_t FinishJob(UsbPortHandle* port) {
  UsbAsyncWriteJob* job = port->job;
  // The running bit is cleared just before the worker returns; let it return.
  WaitForSingleObject(job->thread, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(job->thread, &code);
  CloseHandle(job->thread);
  {
    UsbStateLock lock;
    port->job = nullptr;
    port->flags &= ~DWORD(kUsbAsyncExists);
  }
  UsbAsyncCountDown(port->mutex);
  GlobalFree(job);
  return int32_t(code) < 0 ? int32_t(code) : USBIO_OK;
}

}  // namespace

// The query that finds the write finished also retires the job and returns the worker's result; a
// further query then gets USBIO_ERR_HANDLE. The total is copied out first, because FinishJob frees
// the job that holds it.
int32_t UsbQueryAsyncWrite(UsbPortHandle* port, const UsbIoAsyncQueryBlock* block) {
  if (!port->job) return USBIO_ERR_HANDLE;
  if (!block || !block->finished || !block->transferred) return USBIO_ERR_ARGUMENT;
  bool finished;
  {
    UsbStateLock lock;
    *block->transferred = port->job->total;
    finished = JobFinished(port->job);
  }
  *block->finished = finished ? 1 : 0;
  return finished ? FinishJob(port) : USBIO_OK;
}

// Asks the worker to stop and blocks until it has, discarding its result. Without a job it does
// nothing.
void UsbEndAsyncWrite(UsbPortHandle* port) {
  if (!port->job) return;
  {
    UsbStateLock lock;
    port->flags |= kUsbAbortRequested;
  }
  FinishJob(port);
}

namespace {

// For this command the handle argument is the address where the new handle goes. It is zeroed
// early, so a failed open leaves no stale value there.
int32_t UsbOpenPort(UINT_PTR slotAddress, const UsbIoOpenBlock* block) {
  auto* slot = reinterpret_cast<UINT_PTR*>(slotAddress);
  if (!slot || !block || !block->port) return USBIO_ERR_ARGUMENT;
  *slot = 0;
  EnsureProcessLock();
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
  const char* name = block->port;
  // The tests run left to right and stop at the first mismatch, so a name shorter than three
  // characters is not read past its terminator. "usb001" goes to the print class, and a name
  // without that prefix to the vendor mode.
  if (upper(name[0]) == 'U' && upper(name[1]) == 'S' && upper(name[2]) == 'B') return UsbOpenPrintClassPort(slot, block);
  return UsbOpenVendorPort(slot, block);
}

// The count address of commands 3, 4 and 10 is checked before the handle.
bool MissingCount(DWORD command, void* block) {
  if (command == USBIO_WRITE || command == USBIO_READ) {
    auto* b = static_cast<UsbIoTransferBlock*>(block);
    if (!b || !b->count) return true;
    *b->count = 0;
  } else if (command == USBIO_GET_DEVICE_ID) {
    auto* b = static_cast<UsbIoDeviceIdBlock*>(block);
    if (!b || !b->length) return true;
    *b->length = 0;
  }
  return false;
}

}  // namespace

ZRKV_BEGIN_API

int32_t WINAPI USB_IO_IF(DWORD command, UINT_PTR handleValue, void* block) {
  if (command == USBIO_OPEN) return UsbOpenPort(handleValue, static_cast<const UsbIoOpenBlock*>(block));
  switch (command) {
    case USBIO_CLOSE: case USBIO_WRITE: case USBIO_READ: case USBIO_ASYNC_WRITE: case USBIO_ASYNC_QUERY:
    case USBIO_CHECK: case USBIO_GET_DEVICE_ID: case USBIO_SOFT_RESET: case USBIO_GET_STATUS:
    case USBIO_GET_DESCRIPTOR: case USBIO_EXTENDED:
      break;
    default:
      // An unknown command succeeds without its handle being looked at.
      return USBIO_OK;
  }
  if (MissingCount(command, block)) return USBIO_ERR_ARGUMENT;
  auto handle = reinterpret_cast<HGLOBAL>(handleValue);
  // These checks come before the lock so that the size field is read only from a block large
  // enough to hold the whole record.
  if (!handle || GlobalFlags(handle) == GMEM_INVALID_HANDLE || GlobalSize(handle) < sizeof(UsbPortHandle))
    return USBIO_ERR_HANDLE;
  auto* port = static_cast<UsbPortHandle*>(GlobalLock(handle));
  if (!port) return USBIO_ERR_HANDLE;
  if (port->size != kUsbPortHandleSize) {
    GlobalUnlock(handle);
    return USBIO_ERR_HANDLE;
  }
  EnsureProcessLock();
  int32_t result;
  if (command == USBIO_CHECK) {
    result = port->mode == kUsbVendorMode || port->mode == kUsbPrintClassMode ? USBIO_OK : USBIO_ERR_ARGUMENT;
  } else if (command == USBIO_ASYNC_QUERY) {
    result = UsbQueryAsyncWrite(port, static_cast<const UsbIoAsyncQueryBlock*>(block));
  } else if (command == USBIO_CLOSE) {
    // The worker uses the port, so it must be gone before the mode's close function releases the
    // pipes and the record is freed.
    UsbEndAsyncWrite(port);
    if (port->mode == kUsbVendorMode)
      UsbCloseVendorPort(port);
    else if (port->mode == kUsbPrintClassMode)
      UsbClosePrintClassPort(port);
    // Clearing the stamp makes the record fail the size check should the handle be presented
    // again.
    port->size = 0;
    GlobalUnlock(handle);
    GlobalFree(handle);
    return USBIO_OK;
  } else if (port->mode == kUsbVendorMode) {
    result = UsbVendorCommand(command, handle, port, block);
  } else if (port->mode == kUsbPrintClassMode) {
    result = UsbPrintClassCommand(command, handle, port, block);
  } else {
    result = USBIO_ERR_ARGUMENT;
  }
  GlobalUnlock(handle);
  return result;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    // The flag is shared with EnsureProcessLock, so the section is initialised once whichever of
    // the two runs first.
    if (!g_processLockReady) {
      InitializeCriticalSection(&g_processLock);
      g_processLockReady = true;
    }
  }
  return TRUE;
}

ZRKV_END_API
