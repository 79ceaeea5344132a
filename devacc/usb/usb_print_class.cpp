// Print-class mode: ports that the system's USB printing class driver creates (USB001 ...). The
// printer interface carrying the port name is found through the device-setup enumeration; the
// descriptors come from the hub port the printer is attached to.
#include <windows.h>
#include <ntddpar.h>
#include <setupapi.h>
#include <usbioctl.h>
#include <usbprint.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "usb_transport.h"

namespace {

// GUID_DEVINTERFACE_USBPRINT, the device interface class of USB printers.
const GUID kUsbPrintClass = {0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};
// Names and replies from the system are held to sizes no real one comes near.
constexpr DWORD kNameLimit = 4096;

// The one handle serves device controls, writes and reads alike, since this mode has no separate
// pipes. It is opened overlapped so that a write can stay pending while DuringChunk is asked
// whether to go on waiting.
HANDLE OpenInterface(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

// The interface's name made of "Base Name" (default "USB") and "Port Number".
bool InterfacePortName(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data, char* name, size_t capacity) {
  HKEY key = SetupDiOpenDeviceInterfaceRegKey(set, data, 0, KEY_READ);
  // The setup API reports failure here as INVALID_HANDLE_VALUE rather than null, so both are
  // tested before the key is used.
  if (key == static_cast<HKEY>(INVALID_HANDLE_VALUE) || !key) return false;
  char base[64] = {};
  // One byte is held back from the query because a registry string need not be stored with its
  // terminator; the zero-filled last byte then ends the text.
  DWORD type = 0, size = sizeof base - 1;
  if (RegQueryValueExA(key, "Base Name", nullptr, &type, reinterpret_cast<BYTE*>(base), &size) != ERROR_SUCCESS ||
      type != REG_SZ || size == 0 || base[0] == '\0') {
    // A base name that is missing, empty, too long for the buffer or not a string falls back to
    // the default, so the interface can still be matched by its number.
    strcpy(base, "USB");
  }
  base[sizeof base - 1] = '\0';
  DWORD number = 0, numberSize = sizeof number;
  // A number that is absent, of another type or size, or zero means the interface has no port
  // name, and the search passes over it.
  bool ok = RegQueryValueExA(key, "Port Number", nullptr, &type, reinterpret_cast<BYTE*>(&number), &numberSize) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && numberSize == sizeof number && number != 0;
  RegCloseKey(key);
  if (!ok) return false;
  // At least three digits, zero-padded: base "USB" with number 1 gives "USB001", 12 gives "USB012"
  // and 1000 gives "USB1000".
  snprintf(name, capacity, "%s%03u", base, unsigned(number));
  return true;
}

// Finds and opens the interface whose name is the port name (case-sensitively).
bool UsbFindPrintClassDevice(const char* portName, HANDLE* device, char** path, char** driverKey) {
  *device = INVALID_HANDLE_VALUE;
  *path = *driverKey = nullptr;
  // Only interfaces present now are listed, so a printer that is installed but unplugged is not
  // found. The outputs were reset just before without freeing old values, so a caller that owns
  // strings there must release them first, as Reopen does.
  HDEVINFO set = SetupDiGetClassDevsA(&kUsbPrintClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  bool found = false;
  // An interface that fails at any step is skipped with "continue" and the search goes on; the
  // loop stops at the first one that both matches and opens.
  for (DWORD index = 0; !found && SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbPrintClass, index, &data); ++index) {
    char name[96];
    if (!InterfacePortName(set, &data, name, sizeof name) || strcmp(name, portName) != 0) continue;
    DWORD needed = 0;
    // This first call is expected to fail: it is made without a buffer just to learn the size the
    // detail record needs.
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || needed > kNameLimit) continue;
    // The extra zero byte keeps the path terminated whatever the call fills in.
    std::vector<char> buffer(needed + 1, '\0');
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    // cbSize takes the size of the fixed structure, not of the allocated buffer; the setup API
    // refuses the call otherwise.
    detail->cbSize = sizeof *detail;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, &info)) continue;
    HANDLE opened = OpenInterface(detail->DevicePath);
    if (opened == INVALID_HANDLE_VALUE) continue;
    char key[512] = {};
    DWORD type = 0;
    // The driver key is what later ties the printer to a hub port. Failing to read it does not
    // fail the search: the key stays null, and of the port's operations just the descriptor
    // request is refused for it.
    if (!SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_DRIVER, &type, reinterpret_cast<BYTE*>(key),
                                           sizeof key - 1, nullptr))
      key[0] = '\0';
    *path = UsbDuplicate(detail->DevicePath);
    *driverKey = key[0] ? UsbDuplicate(key) : nullptr;
    *device = opened;
    found = true;
  }
  SetupDiDestroyDeviceInfoList(set);
  // Set after the device list is destroyed, so that the clean-up cannot replace the error the
  // caller sees.
  if (!found) SetLastError(ERROR_FILE_NOT_FOUND);
  return found;
}

// Leaves the record with no device but keeps portName, which Reopen needs for finding the printer
// again. The handle is marked invalid at once so that a second call does not close it twice.
void CloseDevice(UsbPortHandle* port) {
  if (port->device != INVALID_HANDLE_VALUE && port->device) {
    // CancelIo ends just the requests that the calling thread issued on this handle.
    CancelIo(port->device);
    CloseHandle(port->device);
  }
  port->device = INVALID_HANDLE_VALUE;
  UsbFree(port->devicePath);
  UsbFree(port->driverKey);
}

// Searches by port name instead of opening the old path, because a printer that was plugged in
// again may appear under another path. The old handle and strings go first, since the search
// overwrites those fields. When nothing is found the device stays INVALID_HANDLE_VALUE, and a
// later Control may try again.
bool Reopen(UsbPortHandle* port) {
  CloseDevice(port);
  return UsbFindPrintClassDevice(port->portName, &port->device, &port->devicePath, &port->driverKey);
}

// A device control with the reopen convention.
bool Control(UsbPortHandle* port, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
             DWORD* returned) {
  DWORD got = 0;
  // An invalid handle skips the first attempt and counts as ERROR_INVALID_HANDLE, an error that
  // calls for a reopen. A port whose printer vanished can thus recover on its next control,
  // provided no transfer is pending.
  if (port->device != INVALID_HANDLE_VALUE &&
      DeviceIoControl(port->device, code, const_cast<void*>(in), inSize, out, outSize, &got, nullptr)) {
    if (returned) *returned = got;
    return true;
  }
  DWORD error = port->device == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : GetLastError();
  // The control is repeated at most once. A reopen replaces port->device, so callers must read the
  // handle from the record again after any Control instead of keeping a copy.
  if (UsbMayReopen(port, error) && Reopen(port) &&
      DeviceIoControl(port->device, code, const_cast<void*>(in), inSize, out, outSize, &got, nullptr)) {
    if (returned) *returned = got;
    return true;
  }
  // The count is zeroed on failure so that callers never take a stale length for a reply.
  if (returned) *returned = 0;
  return false;
}

// Refreshes the cached status through Control, so it may reopen the device. On failure the cache
// keeps its previous value; a caller that ignores the result, such as DuringChunk, then judges by
// the last status known.
bool ReadStatus(UsbPortHandle* port) {
  BYTE reply[4] = {};
  DWORD returned = 0;
  if (!Control(port, IOCTL_USBPRINT_GET_LPT_STATUS, nullptr, 0, reply, sizeof reply, &returned) || returned < 1)
    return false;
  port->status = reply[0];
  return true;
}

// The state lock covers both the cached status and the abort flag, which AbortAsyncWrite sets from
// another thread. The abort is tested before the status so that it ends the wait even for the
// worker, which otherwise waits on whatever the status says.
bool DuringChunk(UsbPortHandle* port, bool asyncWorker) {
  UsbStateLock lock;
  ReadStatus(port);
  if (port->flags & kUsbAbortRequested) return false;
  // The worker waits out a printer that is not ready; the caller's write gives up.
  return asyncWorker || port->status == USBIO_STATUS_READY;
}

// The write and read hooks share this function. The target is passed in, so the cancel acts on the
// handle the transfer was started on.
void CancelTransfer(UsbPortHandle*, HANDLE target) { CancelIo(target); }

// No check before a chunk: Write tests the status once itself, and the worker is meant to wait for
// a printer that is not ready.
constexpr UsbChunkHooks kPrintClassHooks = {nullptr, DuringChunk, CancelTransfer};

int32_t Write(UsbPortHandle* port, const UsbIoTransferBlock* block) {
  if (!block->data && block->length) return USBIO_ERR_ARGUMENT;
  // The largest of the caller's time-out, 1000 ms and the configured retry time-out wins. With a
  // block time-out of 500 and a setting of 3000 the write gets 3000; with a setting of 0 it gets
  // 1000.
  const DWORD timeout = std::max(std::max<DWORD>(block->timeout, 1000), port->settings.writeRetryTimeout);
  if (port->device == INVALID_HANDLE_VALUE) return USBIO_ERR_HANDLE;
  {
    UsbProcessLock lock;
    // Both an unreadable status and a printer that is not ready are reported as busy before any
    // byte is sent. The check may reopen the device, which is why port->device is read again for
    // the transfer below.
    if (!ReadStatus(port) || port->status != USBIO_STATUS_READY) return USBIO_ERR_BUSY;
  }
  return UsbWriteChunks(port, port->device, static_cast<const BYTE*>(block->data), block->length, block->count,
                        timeout, false, kPrintClassHooks);
}

// Runs on the thread that UsbStartAsyncWrite is given this routine for. It locks the port's memory
// handle itself, so the record stays in place while the worker uses it, and its exit code is the
// result of the write.
DWORD WINAPI UsbPrintClassWriteThread(LPVOID parameter) {
  auto handle = static_cast<HGLOBAL>(parameter);
  auto* port = static_cast<UsbPortHandle*>(GlobalLock(handle));
  UsbAsyncWriteJob* job = port->job;
  auto* data = static_cast<const BYTE*>(GlobalLock(job->buffer));
  int32_t result;
  if (!data) {
    result = USBIO_ERR_LOCK;
  } else {
    DWORD written = 0;
    // The whole remainder goes in one call with the asynchronous rules. The job's counters are
    // therefore brought up to date once, after the call returns, and not chunk by chunk as in the
    // vendor worker.
    result = UsbWriteChunks(port, port->device, data + job->offset, job->remaining, &written, job->timeout, true,
                            kPrintClassHooks);
    UsbStateLock lock;
    job->total += written;
    // The minimum keeps the unsigned remainder from wrapping below zero.
    job->remaining -= std::min(written, job->remaining);
    if (result != USBIO_OK) {
      // The abort ends the write as a failed chunk; a write that stopped by itself while the
      // printer was not ready says so.
      if (port->flags & kUsbAbortRequested)
        result = USBIO_ERR_WRITE;
      else if (port->status != USBIO_STATUS_READY)
        result = USBIO_ERR_NOT_READY;
    }
    GlobalUnlock(job->buffer);
  }
  {
    UsbStateLock lock;
    // The running bit and the abort request are cleared together under one lock. AbortAsyncWrite
    // waits for either to go, and a request left standing would end the next write at its first
    // check.
    job->flags &= ~1u;
    port->flags &= ~DWORD(kUsbAbortRequested);
  }
  GlobalUnlock(handle);
  return DWORD(result);
}

// Asks the worker to stop and returns once it has. DuringChunk sees the flag at its next check,
// the chunk fails, and the worker clears the flags on its way out. The result is 0 whether or not
// there was anything to abort.
int32_t AbortAsyncWrite(UsbPortHandle* port) {
  {
    UsbStateLock lock;
    DWORD code = 0;
    // Without a job, with the running bit clear or with a thread that has already exited, nobody
    // would clear the request, and the loop below would not end.
    if (!port->job || !(port->job->flags & 1) ||
        (GetExitCodeThread(port->job->thread, &code) && code != STILL_ACTIVE))
      return 0;
    port->flags |= kUsbAbortRequested;
  }
  for (;;) {
    {
      UsbStateLock lock;
      if (!(port->job->flags & 1) || !(port->flags & kUsbAbortRequested)) return 0;
    }
    // The sleep lies outside the lock's scope: the worker and DuringChunk need the same lock to
    // notice the request and to clear it.
    Sleep(1);
  }
}

bool ProbeData(UsbPortHandle* port, bool* said) {
  static const BYTE kProbe[7] = {0, 0, 0, 0, 0, 0, 1};
  BYTE reply[4] = {};
  DWORD returned = 0;
  // Asked directly and not through Control, so a failure here does not reopen the device; the read
  // hooks carry Reopen for that purpose.
  const bool asked = DeviceIoControl(port->device, IOCTL_USBPRINT_VENDOR_GET_COMMAND, const_cast<BYTE*>(kProbe),
                                     sizeof kProbe, reply, sizeof reply, &returned, nullptr) != FALSE;
  *said = asked && returned > 0 && reply[0] != 0;
  return asked;
}

// Reads the handle from the record at each call, so a device replaced by Reopen is picked up.
HANDLE ReadSource(UsbPortHandle* port) { return port->device; }

constexpr UsbReadHooks kPrintClassReadHooks = {ProbeData, ReadSource, CancelTransfer, Reopen};

int AskDeviceId(UsbPortHandle* port, const UsbIoDeviceIdBlock* block) {
  DWORD received = 0;
  if (!Control(port, IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, block->buffer, block->size, &received)) return -1;
  // A reply of one byte or less counts as no ID yet, so UsbPollDeviceId asks again until its
  // time-out. Unlike in vendor mode, no length prefix is stripped: the reply is kept as it
  // arrived.
  if (received <= 1) return 0;
  *block->length = std::min(received, block->size);
  return 1;
}

int32_t GetDeviceId(UsbPortHandle* port, const UsbIoDeviceIdBlock* block) {
  if (!block->buffer || block->size == 0) return USBIO_ERR_ARGUMENT;
  return UsbPollDeviceId(port, block, AskDeviceId);
}

int32_t GetStatus(UsbPortHandle* port, const UsbIoStatusBlock* block) {
  if (!block || !block->status) return USBIO_ERR_ARGUMENT;
  UsbStateLock lock;
  // While an asynchronous write exists, the status its checks last cached is returned and the
  // device is not asked.
  if (port->flags & kUsbAsyncExists) {
    *block->status = port->status;
    return USBIO_OK;
  }
  if (!ReadStatus(port)) return USBIO_ERR_STATUS;
  *block->status = port->status;
  return USBIO_OK;
}

// ---- The hub walk ----

std::string Narrow(const BYTE* wide, DWORD bytes) {
  // The extra zero character terminates text that arrived without a terminator, and an odd last
  // byte is dropped. For 11 bytes, six characters are allocated and five copied.
  std::vector<WCHAR> text(bytes / 2 + 1, 0);
  memcpy(text.data(), wide, bytes / 2 * 2);
  int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(size_t(needed), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), -1, out.data(), needed, nullptr, nullptr);
  // The converted length counts the terminator, so the string is cut back to its visible text;
  // otherwise later joins and comparisons would carry a trailing zero.
  out.resize(strlen(out.c_str()));
  return out;
}

// A name control answered first into `probe` bytes for its size, then in full; the name starts
// at `nameAt`. Empty when it cannot be had.
std::string ReadName(HANDLE device, DWORD code, ULONG index, DWORD probe, DWORD nameAt) {
  // At least 8 bytes, so that the length field can be read at offset 4 even where the probe is
  // shorter.
  std::vector<BYTE> buffer(std::max<DWORD>(probe, 8), 0);
  memcpy(buffer.data(), &index, std::min<DWORD>(4, DWORD(buffer.size())));
  DWORD returned = 0;
  if (!DeviceIoControl(device, code, buffer.data(), probe, buffer.data(), probe, &returned, nullptr)) return {};
  ULONG whole = 0;
  // Connection names put the port index before the length, so their length is at offset 4 and the
  // name at 8. The root hub name has no index: its length is at 0 and its name at 4.
  memcpy(&whole, buffer.data() + (nameAt == 8 ? 4 : 0), 4);
  // The length counts the header as well. A connection name of 20 characters and a terminator
  // gives 8 + 42 = 50, so 50 bytes are requested and 42 of them converted. A length no larger than
  // the probe holds no usable name.
  if (whole <= probe || whole > kNameLimit) return {};
  buffer.assign(whole, 0);
  memcpy(buffer.data(), &index, 4);
  if (!DeviceIoControl(device, code, buffer.data(), whole, buffer.data(), whole, &returned, nullptr) ||
      returned <= nameAt)
    return {};
  return Narrow(buffer.data() + nameAt, std::min<DWORD>(returned, whole) - nameAt);
}

HANDLE OpenHub(const std::string& name) {
  std::string path = "\\\\.\\" + name;
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The connection information of a port: fixed part, then in full. Empty when nothing is there.
std::vector<BYTE> ConnectionInformation(HANDLE hub, ULONG port) {
  // The offset of the pipe list is the size of the part that is there for any port, whatever
  // number of pipes is open.
  constexpr DWORD kFixed = FIELD_OFFSET(USB_NODE_CONNECTION_INFORMATION, PipeList);
  std::vector<BYTE> info(kFixed, 0);
  memcpy(info.data(), &port, 4);
  DWORD returned = 0;
  if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, info.data(), kFixed, info.data(), kFixed,
                       &returned, nullptr) ||
      returned < kFixed)
    return {};
  auto* fixed = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(info.data());
  if (fixed->ConnectionStatus == NoDeviceConnected) return {};
  const ULONG declared = fixed->NumberOfOpenPipes;  // a packed field: read, never bound
  // The count comes from the driver's reply and sizes the next buffer, so it is capped. Each pipe
  // entry takes 11 bytes: two pipes add 22 to the fixed part, and the cap of 32 adds 352.
  const ULONG pipes = std::min<ULONG>(declared, 32);
  const DWORD full = kFixed + 11 * pipes;
  info.assign(full, 0);
  // The buffer was cleared for the larger request, so the port number has to be put in again.
  memcpy(info.data(), &port, 4);
  if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, info.data(), full, info.data(), full, &returned,
                       nullptr) ||
      returned < kFixed)
    return {};
  return info;
}

bool UsbScanHubPorts(const std::string& hubName, const char* driverKey, int depth, std::string* hubOut, ULONG* portOut) {
  // Depths 0 to 8 are searched. The limit bounds the recursion and the hub handles it holds, since
  // each level keeps its own hub open while it looks below.
  if (depth > 8) return false;
  HANDLE hub = OpenHub(hubName);
  if (hub == INVALID_HANDLE_VALUE) return false;
  USB_NODE_INFORMATION node{};
  DWORD returned = 0;
  bool found = false;
  if (DeviceIoControl(hub, IOCTL_USB_GET_NODE_INFORMATION, &node, sizeof node, &node, sizeof node, &returned,
                      nullptr) &&
      returned >= 7) {
    const ULONG ports = node.u.HubInformation.HubDescriptor.bNumberOfPorts;
    // USB hub ports are numbered from 1, not 0.
    for (ULONG port = 1; port <= ports && !found; ++port) {
      std::vector<BYTE> info = ConnectionInformation(hub, port);
      if (info.empty()) continue;
      if (reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(info.data())->DeviceIsHub) {
        std::string below = ReadName(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, port, 10, 8);
        if (!below.empty()) found = UsbScanHubPorts(below, driverKey, depth + 1, hubOut, portOut);
      } else {
        std::string key = ReadName(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, port, 10, 8);
        // Driver keys are compared without regard to case. On a match the outputs name the hub the
        // printer hangs on directly, not the root, because the descriptor requests go to that hub.
        if (!key.empty() && lstrcmpiA(key.c_str(), driverKey) == 0) {
          *hubOut = hubName;
          *portOut = port;
          found = true;
        }
      }
    }
  }
  CloseHandle(hub);
  return found;
}

bool UsbFindHubPort(const char* driverKey, std::string* hub, ULONG* port) {
  if (!driverKey) {
    // The error is set because GetDescriptor returns GetLastError when the search fails.
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  for (int controller = 0; controller < 10; ++controller) {
    char name[24];  // room for any int, so the compiler can see no cut
    snprintf(name, sizeof name, "\\\\.\\HCD%d", controller);
    HANDLE hcd = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // A number that does not open is skipped instead of ending the search, so gaps in the
    // controller numbering do no harm.
    if (hcd == INVALID_HANDLE_VALUE) continue;
    std::string root = ReadName(hcd, IOCTL_USB_GET_ROOT_HUB_NAME, 0, 6, 4);
    CloseHandle(hcd);
    if (!root.empty() && UsbScanHubPorts(root, driverKey, 0, hub, port)) return true;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

// A configuration descriptor request for `length` bytes; the data part, or empty.
std::vector<BYTE> ConfigurationRequest(HANDLE hub, ULONG port, DWORD length) {
  // The 12 bytes in front are the connection index (4) and the setup packet (8); the descriptor
  // data follows them in the same buffer.
  std::vector<BYTE> request(12 + length, 0);
  auto* r = reinterpret_cast<USB_DESCRIPTOR_REQUEST*>(request.data());
  r->ConnectionIndex = port;
  r->SetupPacket.wValue = USB_CONFIGURATION_DESCRIPTOR_TYPE << 8;
  r->SetupPacket.wLength = USHORT(length);
  DWORD returned = 0;
  if (!DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request.data(), DWORD(request.size()),
                       request.data(), DWORD(request.size()), &returned, nullptr) ||
      returned != 12 + length)
    return {};
  return std::vector<BYTE>(request.begin() + 12, request.end());
}

int32_t GetDescriptor(UsbPortHandle* port, const UsbIoDescriptorBlock* block) {
  if (!block || !block->length || (!block->buffer && block->size)) return USBIO_ERR_ARGUMENT;
  *block->length = 0;
  std::string hubName;
  ULONG hubPort = 0;
  if (!UsbFindHubPort(port->driverKey, &hubName, &hubPort)) return int32_t(GetLastError());
  HANDLE hub = OpenHub(hubName);
  if (hub == INVALID_HANDLE_VALUE) return int32_t(GetLastError());
  int32_t result = USBIO_OK;
  if (block->which == 0) {
    std::vector<BYTE> info = ConnectionInformation(hub, hubPort);
    *block->length = 18;
    // The required length, 18, is reported even when the copy fails, so a caller with a small
    // buffer learns what to provide.
    if (info.empty())
      result = ERROR_INVALID_DATA;
    else if (block->size < 18)
      result = ERROR_INSUFFICIENT_BUFFER;
    else
      memcpy(block->buffer, info.data() + FIELD_OFFSET(USB_NODE_CONNECTION_INFORMATION, DeviceDescriptor), 18);
  } else {
    // The 9-byte head is fetched first for its little-endian total length at bytes 2 and 3: 0x20
    // 0x00 means 32. The whole descriptor is then requested with that length.
    std::vector<BYTE> head = ConfigurationRequest(hub, hubPort, 9);
    const DWORD total = head.size() == 9 ? DWORD(head[2]) | (DWORD(head[3]) << 8) : 0;
    std::vector<BYTE> whole = total > 8 ? ConfigurationRequest(hub, hubPort, total) : std::vector<BYTE>();
    // The order matters: a total of 8 or less leaves "whole" empty, and testing that first keeps
    // bytes 2 and 3 from being read. The total is compared again in case the descriptor changed
    // between the two requests.
    if (whole.size() != total || total <= 8 || (DWORD(whole[2]) | (DWORD(whole[3]) << 8)) != total) {
      result = ERROR_INVALID_DATA;
    } else if (block->size >= total) {
      memcpy(block->buffer, whole.data(), total);
      *block->length = total;
    } else if (block->size > 8) {
      memcpy(block->buffer, whole.data(), 9);
      *block->length = 9;
    } else {
      *block->length = total;
      result = ERROR_INSUFFICIENT_BUFFER;
    }
  }
  CloseHandle(hub);
  return result;
}

// Results here are 1 for success and 0 for failure, unlike the USBIO codes elsewhere; the abort
// returns 0, and an unknown sub-command returns 1 without doing anything.
int32_t Extended(UsbPortHandle* port, const UsbIoExtendedBlock* block) {
  if (!block) return 0;
  if (block->sub == USBIO_EXT_ABORT_WRITE) return AbortAsyncWrite(port);
  if (block->sub != USBIO_EXT_VENDOR_OUT && block->sub != USBIO_EXT_VENDOR_IN) return 1;
  auto* vendor = static_cast<const UsbIoVendorBlock*>(block->block);
  if (!vendor || (!vendor->request && vendor->requestLength)) return 0;
  DWORD returned = 0;
  if (block->sub == USBIO_EXT_VENDOR_OUT) {
    BYTE discarded[256];
    return Control(port, IOCTL_USBPRINT_VENDOR_SET_COMMAND, vendor->request, vendor->requestLength, discarded,
                   sizeof discarded, &returned)
               ? 1
               : 0;
  }
  if (!vendor->reply && vendor->replySize) return 0;
  bool ok = Control(port, IOCTL_USBPRINT_VENDOR_GET_COMMAND, vendor->request, vendor->requestLength, vendor->reply,
                    vendor->replySize, &returned);
  // The length is written on failure too, as 0, and is held to the caller's buffer size.
  if (vendor->replyLength) *vendor->replyLength = ok ? std::min(returned, vendor->replySize) : 0;
  return ok ? 1 : 0;
}

}  // namespace

int32_t UsbOpenPrintClassPort(UINT_PTR* slot, const UsbIoOpenBlock* block) {
  if (block->access == 2) return USBIO_ERR_OPEN;
  HANDLE device;
  char *path, *driverKey;
  if (!UsbFindPrintClassDevice(block->port, &device, &path, &driverKey)) return USBIO_ERR_ARGUMENT;
  UsbPortHandle* port = nullptr;
  HGLOBAL handle = UsbAllocateHandle(kUsbPrintClassMode, &port);
  if (!handle) {
    // No record exists yet to own the handle and the strings, so they are released one by one;
    // once stored in the record they are left to UsbClosePrintClassPort.
    CloseHandle(device);
    UsbFree(path);
    UsbFree(driverKey);
    return USBIO_ERR_ARGUMENT;
  }
  port->portName = UsbDuplicate(block->port);
  port->device = device;
  port->devicePath = path;
  port->driverKey = driverKey;
  // A missing driver key is accepted here, but not a missing port name or path: the name is what
  // Reopen searches by.
  if (!port->portName || !path) {
    UsbClosePrintClassPort(port);
    GlobalUnlock(handle);
    GlobalFree(handle);
    return int32_t(ERROR_NOT_ENOUGH_MEMORY);
  }
  UsbLoadSettings(port, block->printer);
  // Fills the status cache at the start. A failure is ignored, so a port opens even when its
  // printer does not answer. The port name must already be stored, as the control may reopen the
  // device.
  ReadStatus(port);
  port->mutex = UsbCreateMutex();
  GlobalUnlock(handle);
  *slot = reinterpret_cast<UINT_PTR>(handle);
  return USBIO_OK;
}

// Releases what the record holds but not the record itself; the open's failure path unlocks and
// frees that afterwards.
void UsbClosePrintClassPort(UsbPortHandle* port) {
  CloseDevice(port);
  UsbFree(port->portName);
  if (port->mutex) CloseHandle(port->mutex);
  port->mutex = nullptr;
}

int32_t UsbPrintClassCommand(DWORD command, HGLOBAL handle, UsbPortHandle* port, void* block) {
  switch (command) {
    case USBIO_WRITE:
      return Write(port, static_cast<const UsbIoTransferBlock*>(block));
    case USBIO_READ:
      return UsbRead(port, static_cast<const UsbIoTransferBlock*>(block), kPrintClassReadHooks);
    case USBIO_ASYNC_WRITE:
      if (port->device == INVALID_HANDLE_VALUE) return USBIO_ERR_HANDLE;
      // The worker gets the memory handle, not the locked pointer, because it takes its own lock
      // on the record.
      return UsbStartAsyncWrite(handle, port, static_cast<const UsbIoAsyncWriteBlock*>(block),
                                UsbPrintClassWriteThread);
    case USBIO_GET_DEVICE_ID:
      return GetDeviceId(port, static_cast<const UsbIoDeviceIdBlock*>(block));
    case USBIO_SOFT_RESET:
      return Control(port, IOCTL_USBPRINT_SOFT_RESET, nullptr, 0, nullptr, 0, nullptr) ? USBIO_OK
                                                                                       : USBIO_ERR_ARGUMENT;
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
