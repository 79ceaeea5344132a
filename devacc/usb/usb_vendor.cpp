// Vendor-driver mode: ports of the maker's own USB printer driver, reached through its control
// device "\\.\<port>", two bulk pipes under it and its ten device controls.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "usb_transport.h"

namespace {

// Each of these codes is sent through Control, so each shares its single reopen and retry.
enum : DWORD {
  kAbortTransfer = 0x220000,
  kReadDeviceId = 0x22000C,
  kSoftReset = 0x220010,
  kReadStatus = 0x220014,
  kReadConfiguration = 0x220018,
  kReadDeviceDescriptor = 0x22001C,
  kSetTimeout = 0x220020,
  kDataWaiting = 0x220024,
  kVendorRequest = 0x220028,
  kVendorRequestReply = 0x22002C,
};

// Counts the "\\.\" prefix and the terminator, which leaves 75 characters for the port name. The
// pipe names built from it get 8 bytes more, for "\PIPE" and two digits.
constexpr DWORD kDeviceNameBytes = 80;
// Descriptor replies are held to this size before their fields are read, so a longer configuration
// is seen just in its first part.
constexpr DWORD kConfigurationBytes = 265;

// Accepts both null and INVALID_HANDLE_VALUE as closed, and takes the handle by reference to mark
// it so; closing the same field twice does nothing.
void CloseIfOpen(HANDLE& handle) {
  if (handle != INVALID_HANDLE_VALUE && handle) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

HANDLE OpenControlDevice(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

// Unlike the control device, a pipe is opened overlapped, because its transfers are waited on with
// a time-out and may be cancelled.
HANDLE OpenPipe(const char* name, bool write) {
  return CreateFileA(name, write ? GENERIC_WRITE : GENERIC_READ, write ? FILE_SHARE_WRITE : FILE_SHARE_READ,
                     nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// Control device, then the write pipe, then the read pipe when named. A write pipe that does not
// open leaves everything closed.
bool UsbReopenVendorDevice(UsbPortHandle* port) {
  CloseIfOpen(port->device);
  CloseIfOpen(port->writePipe);
  CloseIfOpen(port->readPipe);
  port->device = OpenControlDevice(port->devicePath);
  if (port->device == INVALID_HANDLE_VALUE) return false;
  port->writePipe = OpenPipe(port->writePipeName, true);
  if (port->writePipe == INVALID_HANDLE_VALUE) {
    // Saved across the close, which could otherwise replace the error that explains why the pipe
    // did not open.
    DWORD error = GetLastError();
    CloseIfOpen(port->device);
    SetLastError(error);
    return false;
  }
  // A read pipe that fails to open is tolerated: the field stays INVALID_HANDLE_VALUE and the port
  // can still write.
  if (port->readPipeName && *port->readPipeName) port->readPipe = OpenPipe(port->readPipeName, false);
  return true;
}

// One request to the control device, repeated once after a reopen when it fails for a reason
// other than the device's own refusal.
bool Control(UsbPortHandle* port, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
             DWORD* returned) {
  DWORD got = 0;
  if (DeviceIoControl(port->device, code, const_cast<void*>(in), inSize, out, outSize, &got, nullptr)) {
    if (returned) *returned = got;
    return true;
  }
  DWORD error = GetLastError();
  // The reopen replaces the pipes along with the control device, so a pipe handle copied before a
  // Control may be closed after it. UsbMayReopen refuses while a transfer is pending for that
  // reason. The request is repeated once at most.
  if (UsbMayReopen(port, error) && UsbReopenVendorDevice(port) &&
      DeviceIoControl(port->device, code, const_cast<void*>(in), inSize, out, outSize, &got, nullptr)) {
    if (returned) *returned = got;
    return true;
  }
  if (returned) *returned = 0;
  return false;
}

// Sent ahead of the request it is meant for. Its result is ignored, so a driver that refuses it
// still gets the request itself.
void SetDriverTimeout(UsbPortHandle* port, DWORD ms) { Control(port, kSetTimeout, &ms, sizeof ms, nullptr, 0, nullptr); }

// Reads the status byte into the cache; false when it cannot be read.
bool ReadStatus(UsbPortHandle* port, DWORD timeout) {
  // The time-out goes first so that it applies to the status request. The cache changes just when
  // a byte arrived; on failure it keeps the last status known.
  SetDriverTimeout(port, timeout);
  BYTE status = 0;
  DWORD returned = 0;
  if (!Control(port, kReadStatus, nullptr, 0, &status, 1, &returned) || returned < 1) return false;
  port->status = status;
  return true;
}

// Vetoes a chunk when the printer answers that it is not ready. Print-class mode has no such hook
// and checks once before the write.
bool BeforeChunk(UsbPortHandle* port) {
  UsbStateLock lock;
  // A status that cannot be read counts as ready.
  if (!ReadStatus(port, port->settings.statusCheckTimeout)) return true;
  return port->status == USBIO_STATUS_READY;
}

// Does not look at the abort request, unlike the print-class hook; the worker tests that between
// chunks.
bool DuringChunk(UsbPortHandle* port, bool) {
  UsbStateLock lock;
  if (!ReadStatus(port, port->settings.statusCheckTimeout)) return true;
  return port->status == USBIO_STATUS_READY;
}

// The target handle is unused because the abort goes to the control device and not to the pipe.
void CancelTransfer(UsbPortHandle* port, HANDLE) { Control(port, kAbortTransfer, nullptr, 0, nullptr, 0, nullptr); }

constexpr UsbChunkHooks kVendorHooks = {BeforeChunk, DuringChunk, CancelTransfer};

int32_t Write(UsbPortHandle* port, const UsbIoTransferBlock* block) {
  if (port->writePipe == INVALID_HANDLE_VALUE) return USBIO_ERR_HANDLE;
  if (!block->data && block->length) return USBIO_ERR_ARGUMENT;
  // Held for the whole write, not just for a status check as in print-class mode. The worker takes
  // the same lock around each of its chunks, so it can be taken between two of them.
  UsbProcessLock lock;
  return UsbWriteChunks(port, port->writePipe, static_cast<const BYTE*>(block->data), block->length, block->count,
                        std::max<DWORD>(block->timeout, 5000), false, kVendorHooks);
}

bool ProbeData(UsbPortHandle* port, bool* said) {
  SetDriverTimeout(port, port->settings.statusCheckTimeout);
  BYTE waiting = 0;
  DWORD returned = 0;
  const bool asked = Control(port, kDataWaiting, nullptr, 0, &waiting, 1, &returned);
  *said = asked && returned >= 1 && waiting != 0;
  return asked;
}

// Read from the record at each call, so a pipe replaced by a reopen is picked up; it is
// INVALID_HANDLE_VALUE when the port has no read pipe.
HANDLE ReadSource(UsbPortHandle* port) { return port->readPipe; }

constexpr UsbReadHooks kVendorReadHooks = {ProbeData, ReadSource, CancelTransfer, UsbReopenVendorDevice};

int AskDeviceId(UsbPortHandle* port, const UsbIoDeviceIdBlock* block) {
  auto* buffer = static_cast<BYTE*>(block->buffer);
  DWORD received = 0;
  if (!Control(port, kReadDeviceId, nullptr, 0, buffer, block->size, &received)) return -1;
  received = std::min(received, block->size);
  // Two bytes are the least that hold the length prefix, and the subtraction of 2 below relies on
  // this test.
  if (received <= 1) return 0;
  // A big-endian length that counts its own two bytes; a device that claims more than it
  // sent is held to what arrived.
  DWORD whole = (DWORD(buffer[0]) << 8) | buffer[1];
  DWORD id = whole >= 2 ? whole - 2 : 0;
  // For a prefix of 0x00 0x0A the ID is 10 - 2 = 8 bytes. If just 6 bytes arrived it is cut to 4.
  id = std::min(id, received - 2);
  // Source and destination overlap, so memmove is required. Dropping the two prefix bytes also
  // makes room for the terminator: id is at most the buffer size less 2.
  memmove(buffer, buffer + 2, id);
  buffer[id] = 0;
  *block->length = id;
  return 1;
}

int32_t GetDeviceId(UsbPortHandle* port, const UsbIoDeviceIdBlock* block) {
  if (!block->buffer || block->size == 0) return USBIO_ERR_ARGUMENT;
  // Set once for the whole poll; AskDeviceId does not set it again.
  SetDriverTimeout(port, port->settings.deviceIdReadTimeout);
  return UsbPollDeviceId(port, block, AskDeviceId);
}

int32_t GetStatus(UsbPortHandle* port, const UsbIoStatusBlock* block) {
  if (!block || !block->status) return USBIO_ERR_ARGUMENT;
  UsbStateLock lock;
  // While an asynchronous write exists, the status cached by its own checks is returned, so the
  // driver's time-out is not changed under it.
  if (port->flags & kUsbAsyncExists) {
    *block->status = port->status;
    return USBIO_OK;
  }
  if (!ReadStatus(port, block->timeout)) return USBIO_ERR_STATUS;
  *block->status = port->status;
  return USBIO_OK;
}

int32_t GetDescriptor(UsbPortHandle* port, const UsbIoDescriptorBlock* block) {
  if (!block || !block->length || (!block->buffer && block->size)) return USBIO_ERR_ARGUMENT;
  *block->length = 0;
  SetDriverTimeout(port, block->timeout ? block->timeout : port->settings.descriptorReadTimeout);
  DWORD returned = 0;
  if (block->which == 0) {
    // Refused before the device is asked; the length tells the caller that 18 bytes are needed.
    if (block->size < 18) {
      *block->length = 18;
      return ERROR_INSUFFICIENT_BUFFER;
    }
    if (!Control(port, kReadDeviceDescriptor, nullptr, 0, block->buffer, block->size, &returned))
      return int32_t(GetLastError());
    *block->length = std::min(returned, block->size);
    return USBIO_OK;
  }
  BYTE configuration[kConfigurationBytes] = {};
  if (!Control(port, kReadConfiguration, nullptr, 0, configuration, sizeof configuration, &returned))
    return int32_t(GetLastError());
  returned = std::min<DWORD>(returned, sizeof configuration);
  // The declared total, held to the bytes the device really sent.
  DWORD total = returned >= 4 ? (DWORD(configuration[2]) | (DWORD(configuration[3]) << 8)) : 0;
  total = std::min(total, returned);
  // With a total of 32, a buffer of 32 or more gets it all and one of 9 to 31 gets the 9-byte
  // head. A smaller buffer gets nothing but the length 32, and the call still succeeds, so callers
  // must compare the length with their buffer.
  if (total && block->size >= total) {
    memcpy(block->buffer, configuration, total);
    *block->length = total;
  } else if (total >= 9 && block->size >= 9) {
    memcpy(block->buffer, configuration, 9);
    *block->length = 9;
  } else {
    *block->length = total;
  }
  return USBIO_OK;
}

// The 16-byte request block of the vendor requests.
void BuildRequest(const WORD* fields, BYTE out[16]) {
  memset(out, 0, 16);
  const WORD header[2] = {24, 0};
  const DWORD kind = 2;
  memcpy(out, header, 4);
  memcpy(out + 4, &kind, 4);
  // Four words come in and the low byte of each is kept. The first fills byte 9, and the rest
  // become words at bytes 10, 12 and 14 with a zero high byte: 0x0102 is stored as 0x0002. Byte 8
  // stays zero.
  out[9] = BYTE(fields[0]);
  const WORD tail[3] = {WORD(fields[1] & 0xFF), WORD(fields[2] & 0xFF), WORD(fields[3] & 0xFF)};
  memcpy(out + 10, tail, 6);
}

int32_t Extended(UsbPortHandle* port, const UsbIoExtendedBlock* block) {
  if (!block) return 0;
  if (block->sub != USBIO_EXT_VENDOR_OUT && block->sub != USBIO_EXT_VENDOR_IN) return 1;
  auto* vendor = static_cast<const UsbIoVendorBlock*>(block->block);
  // BuildRequest reads four words, so a request shorter than 8 bytes is refused; anything beyond
  // them is ignored.
  if (!vendor || !vendor->request || vendor->requestLength < 8) return 0;
  BYTE request[16];
  BuildRequest(vendor->request, request);
  DWORD returned = 0;
  if (block->sub == USBIO_EXT_VENDOR_OUT) {
    BYTE discarded[256];
    return Control(port, kVendorRequest, request, sizeof request, discarded, sizeof discarded, &returned) ? 1 : 0;
  }
  if (!vendor->reply && vendor->replySize) return 0;
  bool ok = Control(port, kVendorRequestReply, request, sizeof request, vendor->reply, vendor->replySize, &returned);
  // Written on failure too, as 0, and held to the caller's buffer size on success.
  if (vendor->replyLength) *vendor->replyLength = ok ? std::min(returned, vendor->replySize) : 0;
  return ok ? 1 : 0;
}

// Reads the configuration descriptor's bulk endpoints of the first interface: OUT and IN numbers.
void FindEndpoints(UsbPortHandle* port, int* out, int* in) {
  *out = *in = 0;
  BYTE configuration[kConfigurationBytes] = {};
  DWORD returned = 0;
  if (!Control(port, kReadConfiguration, nullptr, 0, configuration, sizeof configuration, &returned)) return;
  returned = std::min<DWORD>(returned, sizeof configuration);
  // Nine bytes are a full configuration header, and byte 4 is its number of interfaces. Returning
  // here leaves both numbers 0, which means not found.
  if (returned < 9 || configuration[4] == 0) return;
  DWORD at = configuration[0];
  // The first interface descriptor, then as many endpoints as it declares.
  while (at + 2 <= returned && configuration[at + 1] != 4) {
    // A length below 2 cannot cover the length and type bytes; a zero would keep the loop on the
    // same spot for good.
    if (configuration[at] < 2) return;
    at += configuration[at];
  }
  // Also catches the loop running off the end without finding an interface descriptor, since fewer
  // than 2 bytes are left then.
  if (at + 9 > returned) return;
  int endpoints = configuration[at + 4];
  at += configuration[at];
  // Endpoint descriptors are taken as 7 bytes each, directly after the interface. The loop ends at
  // the declared count or at the last complete one received.
  for (int i = 0; i < endpoints && at + 7 <= returned; ++i, at += 7) {
    const BYTE address = configuration[at + 2], attributes = configuration[at + 3];
    // The low two attribute bits give the transfer type, and 2 is bulk. The top address bit marks
    // IN: 0x01 sets the OUT number to 1 and 0x82 sets the IN number to 2. The first endpoint of
    // each direction wins.
    if ((attributes & 3) != 2) continue;
    if ((address & 0x80) && !*in) *in = address & 0x0F;
    if (!(address & 0x80) && !*out) *out = address & 0x0F;
  }
}

bool UsbFindVendorPipes(UsbPortHandle* port) {
  int out = 0, in = 0;
  FindEndpoints(port, &out, &in);
  char write[kDeviceNameBytes + 8] = "", read[kDeviceNameBytes + 8] = "";
  // Pipe names count from 0 and endpoints from 1, so endpoint 1 OUT and 2 IN give PIPE00 and
  // PIPE01. Without an IN endpoint the read name stays empty, which the open and the reopen take
  // as a port without a read pipe.
  if (out) {
    snprintf(write, sizeof write, "%s\\PIPE%02d", port->devicePath, out - 1);
    if (in) snprintf(read, sizeof read, "%s\\PIPE%02d", port->devicePath, in - 1);
  } else {
    // With no OUT endpoint found, pipes 0 and 1 are assumed: a pipeDirection of 0 writes to 0 and
    // reads from 1, any other value swaps them.
    snprintf(write, sizeof write, "%s\\PIPE%02d", port->devicePath, port->pipeDirection == 0 ? 0 : 1);
    snprintf(read, sizeof read, "%s\\PIPE%02d", port->devicePath, port->pipeDirection == 0 ? 1 : 0);
  }
  port->writePipeName = UsbDuplicate(write);
  port->readPipeName = UsbDuplicate(read);
  // False means that a name could not be copied. Missing endpoints are not a failure here.
  return port->writePipeName && port->readPipeName;
}

// The vendor worker: chunk by chunk through the write path, retrying failed chunks until the
// printer is found not ready or the job's time-out passes without progress.
DWORD WINAPI UsbVendorWriteThread(LPVOID parameter) {
  auto handle = static_cast<HGLOBAL>(parameter);
  auto* port = static_cast<UsbPortHandle*>(GlobalLock(handle));
  UsbAsyncWriteJob* job = port->job;
  auto* data = static_cast<const BYTE*>(GlobalLock(job->buffer));
  int32_t result = USBIO_OK;
  if (!data) {
    result = USBIO_ERR_LOCK;
  } else {
    // The job's own time-out is used unless it is zero; then the configured one applies.
    const DWORD timeout = job->timeout ? job->timeout : port->settings.writeRetryTimeout;
    DWORD lastGood = GetTickCount(), lastStatus = lastGood;
    DWORD at = job->offset;
    for (;;) {
      DWORD remaining;
      {
        UsbStateLock lock;
        remaining = job->remaining;
        // The one place where the worker notices an abort, so a request takes effect before the
        // next chunk. The state lock is released again before the transfer, so other threads can
        // set the flag or query the job meanwhile.
        if (port->flags & kUsbAbortRequested) {
          result = USBIO_ERR_WRITE;
          break;
        }
      }
      if (remaining == 0) break;
      const DWORD chunk = std::min(port->settings.transferBlockSize, remaining);
      DWORD written = 0;
      int32_t chunkResult;
      {
        UsbProcessLock lock;
        // The pipe handle is read from the record for each chunk, because a status check in
        // between may have reopened the device.
        chunkResult = UsbWriteChunks(port, port->writePipe, data + at, chunk, &written, timeout, false, kVendorHooks);
      }
      {
        UsbStateLock lock;
        // Counted even when the chunk failed: the bytes already sent must not be sent again, so
        // the retry starts after them.
        job->total += written;
        job->remaining -= written;
      }
      at += written;
      const DWORD now = GetTickCount();
      if (chunkResult == USBIO_OK) {
        lastGood = now;
        continue;
      }
      // After a failed chunk the status is asked at most every 300 ms. Unlike in the chunk hooks,
      // a status that cannot be read ends the write here.
      if (now - lastStatus >= 300) {
        lastStatus = now;
        UsbStateLock lock;
        if (!ReadStatus(port, port->settings.statusCheckTimeout) || port->status != USBIO_STATUS_READY) {
          result = USBIO_ERR_NOT_READY;
          break;
        }
      }
      // Measured from the last chunk that succeeded in full; a partly written one does not restart
      // the clock. With a time-out of 5000 and the last success at tick 10000, a failure at 15001
      // gives up. The unsigned difference stays right when the tick count wraps.
      if (now - lastGood > timeout) {
        result = USBIO_ERR_NO_PROGRESS;
        break;
      }
    }
    GlobalUnlock(job->buffer);
  }
  {
    UsbStateLock lock;
    // Cleared last, once the counters and the data buffer are no longer used, because this bit
    // tells others that the worker is still running.
    job->flags &= ~1u;
  }
  GlobalUnlock(handle);
  return DWORD(result);
}

// "\\.\<port>" without a trailing ':'; a name that would leave the printer's own device (a path
// separator, a drive-like inner ':') or not fit is refused.
bool DeviceName(const char* port, char* name) {
  size_t length = strlen(port);
  if (length && port[length - 1] == ':') --length;
  // Refuses an empty name, including a lone ":", and one longer than 75 characters. "USB1:" passes
  // as "USB1", while "USB1::" keeps an inner colon and is refused below.
  if (length == 0 || 4 + length + 1 > kDeviceNameBytes) return false;
  for (size_t i = 0; i < length; ++i)
    if (port[i] == '\\' || port[i] == '/' || port[i] == ':') return false;
  memcpy(name, "\\\\.\\", 4);
  memcpy(name + 4, port, length);
  name[4 + length] = '\0';
  return true;
}

}  // namespace

int32_t UsbOpenVendorPort(UINT_PTR* slot, const UsbIoOpenBlock* block) {
  if (block->access == 2) return USBIO_ERR_OPEN;
  char name[kDeviceNameBytes];
  if (!DeviceName(block->port, name)) return USBIO_ERR_ARGUMENT;
  HANDLE device = OpenControlDevice(name);
  if (device == INVALID_HANDLE_VALUE) return USBIO_ERR_ARGUMENT;
  UsbPortHandle* port = nullptr;
  HGLOBAL handle = UsbAllocateHandle(kUsbVendorMode, &port);
  if (!handle) {
    CloseHandle(device);
    return USBIO_ERR_ARGUMENT;
  }
  port->device = device;
  // The settings must be loaded before the status read further down, which takes its time-out from
  // them.
  UsbLoadSettings(port, block->printer);
  port->devicePath = UsbDuplicate(name);
  int32_t result = USBIO_OK;
  // The path has to be stored first, as the pipe names are built from it. Both failures here are
  // lack of memory.
  if (!port->devicePath || !UsbFindVendorPipes(port)) {
    result = USBIO_ERR_MEMORY;
  } else {
    port->writePipe = OpenPipe(port->writePipeName, true);
    // The write pipe is required, while a read pipe that does not open is accepted, the same rule
    // as in the reopen.
    if (port->writePipe == INVALID_HANDLE_VALUE) {
      result = USBIO_ERR_OPEN;
    } else if (*port->readPipeName) {
      port->readPipe = OpenPipe(port->readPipeName, false);
    }
  }
  if (result == USBIO_OK) {
    // Fills the status cache; its failure does not fail the open.
    ReadStatus(port, port->settings.statusCheckTimeout);
    port->mutex = UsbCreateMutex();
  }
  if (result != USBIO_OK) {
    // Releases whatever part of the record was filled so far. The record itself is unlocked and
    // freed here, since the close function leaves that to its caller.
    UsbCloseVendorPort(port);
    GlobalUnlock(handle);
    GlobalFree(handle);
    return result;
  }
  GlobalUnlock(handle);
  *slot = reinterpret_cast<UINT_PTR>(handle);
  return USBIO_OK;
}

void UsbCloseVendorPort(UsbPortHandle* port) {
  CloseIfOpen(port->device);
  CloseIfOpen(port->writePipe);
  CloseIfOpen(port->readPipe);
  UsbFree(port->devicePath);
  UsbFree(port->writePipeName);
  UsbFree(port->readPipeName);
  if (port->mutex) CloseHandle(port->mutex);
  port->mutex = nullptr;
}

int32_t UsbVendorCommand(DWORD command, HGLOBAL handle, UsbPortHandle* port, void* block) {
  switch (command) {
    case USBIO_WRITE:
      return Write(port, static_cast<const UsbIoTransferBlock*>(block));
    case USBIO_READ:
      return UsbRead(port, static_cast<const UsbIoTransferBlock*>(block), kVendorReadHooks);
    case USBIO_ASYNC_WRITE:
      // Tested before a job is set up, so a port that lost its pipe in a failed reopen starts no
      // worker.
      if (port->writePipe == INVALID_HANDLE_VALUE) return USBIO_ERR_HANDLE;
      return UsbStartAsyncWrite(handle, port, static_cast<const UsbIoAsyncWriteBlock*>(block), UsbVendorWriteThread);
    case USBIO_GET_DEVICE_ID:
      return GetDeviceId(port, static_cast<const UsbIoDeviceIdBlock*>(block));
    case USBIO_SOFT_RESET: {
      auto* reset = static_cast<const UsbIoSoftResetBlock*>(block);
      // The block's value serves as the driver time-out, 0 without a block. The reset's outcome is
      // not reported: the command succeeds either way, unlike in print-class mode.
      SetDriverTimeout(port, reset ? reset->value : 0);
      Control(port, kSoftReset, nullptr, 0, nullptr, 0, nullptr);
      return USBIO_OK;
    }
    case USBIO_GET_STATUS:
      return GetStatus(port, static_cast<const UsbIoStatusBlock*>(block));
    case USBIO_GET_DESCRIPTOR:
      return GetDescriptor(port, static_cast<const UsbIoDescriptorBlock*>(block));
    case USBIO_EXTENDED:
      return Extended(port, static_cast<const UsbIoExtendedBlock*>(block));
    default:
      return USBIO_OK;
  }
}
