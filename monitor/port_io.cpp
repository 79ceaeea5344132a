// Port I/O of the status paths: chunked reads through the port monitor, waiting for a whole
// reply, raw writes, and the device controls of USB and parallel ports, all of which go through
// the port monitor's GetPrinterDataFromPort with the control code as ControlID.
#include <cstring>

#include "port_context.h"

namespace zrdmn {

namespace {

constexpr DWORD kReplyRestMs = 10000;
constexpr DWORD kReplyRestPauseMs = 200;
constexpr BYTE kFormFeed = 0x0C;

WCHAR kNoValueName[1] = {0};

DWORD ClampedRead(PortContext* context, BYTE* buffer, DWORD size, DWORD* got, BOOL* ok) {
  *got = 0;
  *ok = context->portMonitor.pfnReadPort(context->portMonitorHandle, buffer, size, got);
  if (*got > size) *got = size;
  return *got;
}

}  // namespace

BOOL PortControl(PortContext* context, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                 DWORD* returned) {
  DWORD scratch = 0;
  if (!returned) returned = &scratch;
  *returned = 0;
  if (!context->portMonitor.pfnGetPrinterDataFromPort) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BOOL ok = context->portMonitor.pfnGetPrinterDataFromPort(
      context->portMonitorHandle, code, kNoValueName, static_cast<LPWSTR>(const_cast<void*>(in)), inSize,
      static_cast<LPWSTR>(out), outSize, returned);
  if (*returned > outSize) *returned = outSize;
  return ok;
}

DWORD UsbReplyPending(PortContext* context, DWORD* pending) {
  *pending = 1;
  if (context->portSubtype != PORTSUB_USB) return 0;
  const BYTE request[7] = {0, 0, 0, 0, 0, 0, 1};
  BYTE answer[4] = {};
  DWORD returned = 0;
  if (PortControl(context, IOCTL_USBPRINT_VENDOR_GET_COMMAND, request, sizeof request, answer, sizeof answer,
                  &returned)) {
    DWORD value = 0;
    std::memcpy(&value, answer, returned < 4 ? returned : 4);
    *pending = returned ? value : 0;
    return 0;
  }
  DWORD error = GetLastError();
  if (error == ERROR_CRC) {
    *pending = 0;
    return ERROR_DEVICE_NOT_CONNECTED;
  }
  return error;
}

BOOL UsbClearBuffer(PortContext* context) {
  const BYTE request[4] = {1, 0, 0, 0};
  return PortControl(context, IOCTL_USBPRINT_VENDOR_SET_COMMAND, request, sizeof request, nullptr, 0, nullptr);
}

int IsParallelPrinterPresent(PortContext* context) {
  if (context->portClass != PORTCLASS_PARALLEL || !context->portMonitor.pfnGetPrinterDataFromPort) return 1;
  BYTE status = 0;
  DWORD returned = 0;
  if (PortControl(context, IOCTL_PAR_QUERY_INFORMATION, nullptr, 0, &status, 1, &returned) && returned &&
      (status & 0x30))
    return 0;
  return 1;
}

DWORD ReadPortChunked(PortContext* context, BYTE* buffer, DWORD size, DWORD* count) {
  *count = 0;
  DWORD pending = 0;
  DWORD result = UsbReplyPending(context, &pending);
  if (!pending) return result;
  DWORD chunk = context->readChunk ? context->readChunk : 4096;
  while (*count < size) {
    DWORD want = size - *count < chunk ? size - *count : chunk;
    DWORD got = 0;
    BOOL ok = FALSE;
    ClampedRead(context, buffer + *count, want, &got, &ok);
    *count += got;
    if (!ok) return GetLastError();
    if (got == 0 && context->portClass == PORTCLASS_PARALLEL && !IsParallelPrinterPresent(context))
      return ERROR_DEVICE_NOT_CONNECTED;
    if (got < want) break;
  }
  return result;
}

namespace {

// Reads on until the reply ends with a form feed, the buffer is full or 10 s have passed.
//
// MonitorLock is held on entry and return, and left during each 200 ms pause: a reply that
// drips in or never ends must not hold the job's writes (which take the same lock on USB and
// parallel ports) for those 10 s. Every read still goes to the port monitor under the lock, so a
// read and a write never run at once on a port, and the completion writes nothing, so the bytes
// the printer gets are the job's, in order. The rest is gathered in a buffer of the call's own:
// the shared reply buffer may serve another port while the lock is free.
void ReadReplyRest(PortContext* context, BYTE* buffer, DWORD size, DWORD* count) {
  if (*count && buffer[*count - 1] == kFormFeed) return;
  BYTE* own = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size));
  BYTE* gather = own ? own : buffer;
  if (own) std::memcpy(own, buffer, *count);
  DWORD have = *count;
  DWORD start = GetTickCount();
  while (have < size && GetTickCount() - start < kReplyRestMs) {
    if (own) LeaveCriticalSection(&MonitorLock);
    Sleep(kReplyRestPauseMs);
    if (own) EnterCriticalSection(&MonitorLock);
    if (!(context->flags & PF_PORT_OPEN)) break;
    DWORD got = 0;
    ReadPortChunked(context, gather + have, size - have, &got);
    have += got;
    if (have && gather[have - 1] == kFormFeed) break;
  }
  if (own) {
    std::memcpy(buffer, own, have);
    LocalFree(own);
  }
  *count = have;
}

}  // namespace

DWORD ReadPortReply(PortContext* context, BYTE* buffer, DWORD size, DWORD* count) {
  *count = 0;
  DWORD got = 0;
  DWORD result = ReadPortChunked(context, buffer, size, &got);
  if (result) return result;
  if (got && got < size && (context->languageBits & LANG_PJL)) ReadReplyRest(context, buffer, size, &got);
  *count = got;
  return 0;
}

int WaitForReply(PortContext* context, BYTE* buffer, DWORD size, DWORD* count, DWORD timeoutMs) {
  *count = 0;
  if (!(context->flags & PF_PORT_OPEN)) return 0;
  DWORD start = GetTickCount();
  for (;;) {
    if (ReadPortReply(context, buffer, size, count) != 0) return 0;
    if (*count) return 1;
    if (GetTickCount() - start >= timeoutMs) return 1;
    Sleep(1);
  }
}

int WritePortRaw(PortContext* context, const void* bytes, DWORD length) {
  if (!(context->flags & PF_PORT_OPEN)) return 0;
  DWORD written = 0;
  BOOL ok = context->portMonitor.pfnWritePort(context->portMonitorHandle,
                                              static_cast<LPBYTE>(const_cast<void*>(bytes)), length, &written);
  return ok && written == length;
}

int QueryLocalCapability(PortContext* context) {
  context->languageBits = 0;
  if (!(context->flags & PF_PORT_OPEN) || !context->portMonitor.pfnGetPrinterDataFromPort) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // One byte is kept for the terminator, so that the parser and the block's text always end.
  char id[kDeviceIdBytes] = {};
  DWORD returned = 0;
  if (!PortControl(context, IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, id, kDeviceIdBytes - 1, &returned) ||
      !returned)
    return 0;
  id[returned] = '\0';
  {
    SharedBlockAccess block(context);
    if (block.ok()) {
      std::memset(block->deviceId, 0, sizeof block->deviceId);
      std::memcpy(block->deviceId, id, returned + 1);
    }
  }
  DeviceIdRecord record;
  ParseDeviceId(id, &record);
  DWORD bits = 0;
  for (int i = 0; i < record.count; ++i) LanguageBitsFromName(record.commandSet[i], &bits);
  context->languageBits |= bits;
  return (bits & LANG_PJL) ? 1 : 0;
}

}  // namespace zrdmn
