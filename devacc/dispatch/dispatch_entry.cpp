// ZRDVA035's entry point: the handle check, opening a port through the transport its type calls
// for, closing it, and the two commands that copy a record out and back.
#include <common_library.h>
#include <usb_io.h>

#include <cstring>
#include <string>

#include "dispatch_module.h"
#include "dispatch_settings.h"

namespace zrkv_devacc {
namespace {

// Runs commands on device handles, where a handle is a movable global record with a header, two
// names and a transport area. An open settles the port name and kind, reserves the port, builds
// the record, loads the transport library and calls its entry; OpenState holds the pieces so that
// a failure part way can be undone. Later commands pass through DeviceIoEntry to LockedRecord,
// which checks the layout and calls the entry kept in the header. A close calls the transport
// while its library is loaded, then frees library and record. SetModuleHandle must run before the
// first open, because library paths are built from g_module.
HMODULE g_module = nullptr;
// The USB transport is loaded once and stays for the life of the process; opens run under the
// named mutex, which also guards these two.
HMODULE g_usbModule = nullptr;
void* g_usbEntry = nullptr;

constexpr char kMutexName[] = "DEVACC.OBJECT";
constexpr char kDefaultLanguage[] = "ZORDATA|NOVAR-W|5";
constexpr DWORD kPortNameMax = 80;

// The named mutex that serialises opens and closes across threads and processes; each call has
// its own handle.
class DevaccMutex {
 public:
  DevaccMutex() : mutex_(CreateMutexA(nullptr, FALSE, kMutexName)) {
    if (mutex_ != nullptr) {
      const DWORD wait = WaitForSingleObject(mutex_, INFINITE);
      // WAIT_ABANDONED means the previous owner ended without releasing the mutex. Ownership has
      // still passed to this thread, so the destructor has to release it as after a normal wait.
      owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
  }
  ~DevaccMutex() {
    if (owned_) ReleaseMutex(mutex_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }
  DevaccMutex(const DevaccMutex&) = delete;
  DevaccMutex& operator=(const DevaccMutex&) = delete;

 private:
  HANDLE mutex_;
  bool owned_ = false;
};

struct Transport {
  const char* file;
  const char* entry;
};

// A kind without a library gives two null pointers.
Transport TransportOf(DWORD kind) {
  switch (kind) {
    case DEVKIND_PARALLEL: return {"ZRLPT035.DLL", "Vznrlpt_IO_IF"};
    case DEVKIND_USB: return {"ZRUSB035.DLL", "USB_IO_IF"};
    case DEVKIND_USB_TO_PARALLEL: return {"ZRULT035.DLL", "USBtoLPT_IO_IF"};
    case DEVKIND_SNMP: return {"zsnmpacc.dll", "ZSnmpAcc_IO_IF"};
    case DEVKIND_DEFAULT: return {"ZRDFA035.DLL", "DEFPR_IO_IF"};
    default: return IsMultifunctionKind(kind) ? Transport{"MFPQT035.DLL", "MFPI_IO_IF"} : Transport{nullptr, nullptr};
  }
}

DWORD FunctionCodeOf(DWORD kind) {
  switch (kind) {
    case 6: return 0x10251;
    case 7: return 0x10253;
    case 8: return 0x10231;
    case 9: return 0x10241;
    case 10: return 0x10243;
    default: return 0x10221;  // kind 4 (and 5)
  }
}

// Transport libraries come from this module's own directory, never from the search order, so a
// library planted in the current directory or on the path is not loaded in their place.
HMODULE LoadTransport(const char* file) {
  char path[MAX_PATH];
  const DWORD length = g_module ? GetModuleFileNameA(g_module, path, sizeof path) : 0;
  // GetModuleFileNameA returns the buffer size when the path does not fit, so a length that
  // reaches it means a cut-off path and is refused, as is the 0 of a missing module handle.
  if (length == 0 || length >= sizeof path) return nullptr;
  char* slash = std::strrchr(path, '\\');
  if (slash == nullptr) return nullptr;
  // Keeps the trailing backslash: in "C:\X\A.DLL" the last one is at index 4, so the first 5
  // characters, "C:\X\", are kept and the file name is appended.
  std::string full(path, static_cast<size_t>(slash - path + 1));
  full += file;
  return LoadLibraryA(full.c_str());
}

void* EntryOf(HMODULE module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

// One open in progress: what the constructor made, released again unless the open succeeds.
struct OpenState {
  DWORD kind = DEVKIND_NONE;
  const char* printer = nullptr;
  // Borrowed, like the printer name; it may point into a local buffer of DeviceIoOpen, so Release
  // has to run before that function returns.
  const char* port = nullptr;
  PortTransferSettings settings{};
  DWORD functionCode = 0;
  const char* language = nullptr;
  void* context = nullptr;

  // Set only once RegOpenPort has accepted the port, so Release cannot give up a reservation that
  // another open holds.
  bool reserved = false;
  DWORD multifunction = 0;
  HGLOBAL record = nullptr;
  HMODULE module = nullptr;  // never the USB library
  void* entry = nullptr;

  // Works at any stage of a failed open, since it frees only what is set, and a second call finds
  // nothing left. It does not close the transport's port: that has to be done earlier, while the
  // record and the library still exist.
  void Release() {
    if (record != nullptr) GlobalFree(record);
    if (module != nullptr) FreeLibrary(module);
    if (reserved) UnregOpenPort(port, multifunction);
    record = nullptr;
    module = nullptr;
    reserved = false;
  }
};

struct ParallelOpenBlock {
  const char* printer;
  const char* port;
  PortTransferSettings* settings;
};
struct SettingsBlock {
  PortTransferSettings* settings;
};
struct MfpOpenBlock {
  const char* printer;
  const char* port;
  void* area;
  DWORD mode;
  DWORD functionCode;
  const char* language;
  PortTransferSettings* settings;
};
struct UsbToParallelOpenBlock {
  const char* port;
  DWORD access;
};
#pragma pack(push, 2)
// With 2-byte packing the address follows the two WORDs directly at offset 4 in 64-bit builds too,
// which makes the block 14 bytes there and 10 in 32-bit builds.
struct SnmpOpenBlock {
  WORD version;
  WORD reserved;
  const char* address;
  WORD udpPort;
};
#pragma pack(pop)
struct DefaultOpenBlock {
  const char* printer;
  const char* port;
  void* context;
};

DWORD LowMode(DWORD transferMode) { return transferMode & 0xFF; }
// Replaces the low byte and keeps the upper bits: 0x0103 with mode 2 becomes 0x0102.
DWORD WithMode(DWORD transferMode, DWORD mode) { return (transferMode & ~0xFFu) | mode; }

// The parallel open and its handshakes: ECP negotiated (or given up for mode 2), mode 5 set up.
int32_t OpenParallelPort(LockedRecord& r, INT32 portNumber) {
  // Every call of the open already carries the port number; the record keeps it from here on.
  ParallelArea numbered = r.Read<ParallelArea>();
  numbered.portNumber = portNumber;
  r.Write(numbered);
  UINT_PTR handle = 0;
  ParallelOpenBlock open{r.printer(), r.port(), r.settings()};
  int32_t result = r.Call(2, reinterpret_cast<UINT_PTR>(&handle), &open);
  // A refused open in mode 3 is tried once more in mode 2. The block points at the settings inside
  // the record, so changing the record is enough to change what the transport reads. After this
  // retry neither handshake below applies.
  if (result != 0 && LowMode(r.transferMode()) == 3) {
    r.setTransferMode(WithMode(r.transferMode(), 2));
    result = r.Call(2, reinterpret_cast<UINT_PTR>(&handle), &open);
  }
  if (result != 0) return DEVIO_E_OPEN_REFUSED;
  // Read again after the open, so that a lowered transfer mode in the area is not overwritten with
  // the old one.
  ParallelArea area = r.Read<ParallelArea>();
  area.handle = handle;
  r.Write(area);
  SettingsBlock settings{r.settings()};
  // The result of the close is ignored, and the caller sees the open as refused. The handle left
  // in the area does no harm, because a failed open frees the record.
  auto closePort = [&] {
    r.Call(3, handle, nullptr);
    return DEVIO_E_OPEN_REFUSED;
  };
  const DWORD mode = r.transferMode();
  if (LowMode(mode) == 5) {
    // Command 25 is made with the bare mode: 0x0105 is stored as 0x05 for the call and put back
    // afterwards, whether or not the call succeeded.
    r.setTransferMode(LowMode(mode));
    result = r.Call(25, handle, &settings);
    r.setTransferMode(mode);
    if (result != 0) return closePort();
  } else if (LowMode(mode) == 3) {
    DeviceIoValueBlock ecp{16};  // the IEEE 1284 extensibility request for ECP
    bool keepEcp = false;
    // A refusal here is no error; it leaves keepEcp false and the port drops to mode 2. Once the
    // request is accepted, however, a failing status query closes the port.
    if (r.Call(23, handle, &ecp) == 0) {
      BYTE status = 0;
      struct {
        BYTE* status;
      } query{&status};
      if (r.Call(14, handle, &query) != 0) return closePort();
      // Bit 0x10 of the status decides: 0x18 keeps mode 3, while 0x08 falls back to mode 2.
      keepEcp = (status & 0x10) != 0;
    }
    if (!keepEcp) {
      r.setTransferMode(WithMode(mode, 2));
      // The port is open: a refused mode leaves it closed again rather than open and unowned.
      if (r.Call(21, handle, &settings) != 0) return closePort();
    }
  }
  return 0;
}

// A nonzero return must mean that the transport holds no open port, because the caller then only
// runs Release. Any step added after a successful open has to close the port itself before it
// fails.
int32_t OpenTransport(OpenState& s, LockedRecord& r) {
  const INT32 portNumber = PortNumberFromName(s.port);
  switch (s.kind) {
    case DEVKIND_PARALLEL: {
      const int32_t result = OpenParallelPort(r, portNumber);
      if (result != 0) return result;
      ParallelArea area = r.Read<ParallelArea>();
      DWORD value = 0, size = 0;
      // No printer name gives 0, a readable value of exactly DWORD size is taken as it is, and
      // anything else gives 1.
      if (s.printer == nullptr || *s.printer == '\0') area.transportBuffers = 0;
      else if (ReadPrinterValue(s.printer, "ZNRWBufferVXDMemUse", &value, sizeof value, &size, true) == 0 &&
               size == sizeof value)
        area.transportBuffers = value;
      else area.transportBuffers = 1;
      r.Write(area);
      return 0;
    }
    case DEVKIND_USB:
    case DEVKIND_USB_TO_PARALLEL: {
      UINT_PTR handle = 0;
      UsbIoOpenBlock usb{s.printer, s.port, 1};
      UsbToParallelOpenBlock toParallel{s.port, 1};
      const bool isUsb = s.kind == DEVKIND_USB;
      const int32_t result = isUsb ? r.Call(USBIO_OPEN, reinterpret_cast<UINT_PTR>(&handle), &usb)
                                   : r.Call(1, reinterpret_cast<UINT_PTR>(&handle), &toParallel);
      if (result != 0) return result;
      // The two USB-named kinds share this area layout. The handle goes into the record only after
      // the open has succeeded.
      UsbArea area = r.Read<UsbArea>();
      area.handle = handle;
      area.portNumber = portNumber;
      area.open = 1;
      r.Write(area);
      if (isUsb) ResetUsbStatusCache();
      return 0;
    }
    case DEVKIND_SNMP: {
      SnmpOpenBlock open{1, 0, s.port, 161};
      const int32_t result = r.Call(1, 0, &open);
      // This transport answers the other way round: the result is itself the handle, and 0 means
      // failure.
      if (result == 0) return DEVIO_E_OPEN_REFUSED;
      SnmpArea area = r.Read<SnmpArea>();
      // Going through DWORD stops sign extension in 64-bit builds: 0x80000001 stays 0x80000001
      // instead of becoming 0xFFFFFFFF80000001.
      area.handle = static_cast<UINT_PTR>(static_cast<DWORD>(result));
      r.Write(area);
      return 0;
    }
    case DEVKIND_DEFAULT: {
      UINT_PTR handle = 0;
      DefaultOpenBlock open{s.printer, s.port, s.context};
      const int32_t result = r.Call(1, reinterpret_cast<UINT_PTR>(&handle), &open);
      if (result != 0) return result;
      DefaultArea area{handle};
      r.Write(area);
      return 0;
    }
    default: {  // the multifunction kinds
      if (s.functionCode == 0) return DEVIO_E_ARGUMENT;
      const DWORD low = LowMode(s.settings.transferMode);
      // The transport gets a pointer to the area inside the locked record. The area is read back
      // only after the call, so whatever was written there survives the later Write.
      MfpOpenBlock open{s.printer, s.port, r.area(), low == 9 ? 2u : 1u, s.functionCode, s.language, r.settings()};
      const int32_t result = r.Call(1, 1, &open);
      if (result != 0) return result;
      MfpArea area = r.Read<MfpArea>();
      DWORD value = 0, size = 0;
      // An unreadable value or one of the wrong size counts as 0 here, whereas the parallel kind
      // takes 1.
      area.transportBuffers =
          ReadPrinterValue(s.printer, "ZNRWBufferVXDMemUse", &value, sizeof value, &size, true) == 0 &&
                  size == sizeof value
              ? value
              : 0;
      r.Write(area);
      return 0;
    }
  }
}

// The constructor of every kind: reservation, record, library, transport open.
int32_t Construct(OpenState& s) {
  // Affects only the error code for a missing port name.
  const bool usbNamed = s.kind == DEVKIND_USB || s.kind == DEVKIND_USB_TO_PARALLEL;
  if (s.port == nullptr || *s.port == '\0') return usbNamed ? DEVIO_E_PORT_NAME : DEVIO_E_ARGUMENT;
  const bool multifunction = IsMultifunctionKind(s.kind) || s.kind == DEVKIND_USB_MFP;
  // The same flag has to be given to RegOpenPort and UnregOpenPort; CloseTransport works it out
  // again from the kind, so the two places must agree.
  s.multifunction = multifunction ? 1 : 0;
  const DWORD reservation = RegOpenPort(s.port, s.multifunction);
  if (reservation == REGOPENPORT_PORT_IN_USE) return DEVIO_E_PORT_BUSY;
  // A shared reservation counts as success for multifunction kinds only; for others its code is
  // returned as the error.
  if (reservation != 0 && !(reservation == REGOPENPORT_SHARED_OK && multifunction))
    return static_cast<int32_t>(reservation);
  s.reserved = true;
  // This check comes after the reservation, which the caller's Release gives up again.
  if (IsMultifunctionKind(s.kind) && (s.functionCode == 0 || s.language == nullptr)) return DEVIO_E_ARGUMENT;

  const int32_t allocated = AllocateHandleRecord(s.kind, s.printer, s.port, &s.record);
  if (allocated != 0) return allocated;
  if (s.kind == DEVKIND_USB_MFP) return DEVIO_E_ARGUMENT;  // no transport for it

  const Transport transport = TransportOf(s.kind);
  if (s.kind == DEVKIND_USB) {
    // Both globals are set together, and only once the entry has been found, so a non-null
    // g_usbModule also means a usable g_usbEntry. A failed load leaves them null and the next open
    // tries again.
    if (g_usbModule == nullptr) {
      HMODULE module = LoadTransport(transport.file);
      void* entry = module ? EntryOf(module, transport.entry) : nullptr;
      if (entry == nullptr) {
        if (module != nullptr) FreeLibrary(module);
        return DEVIO_E_LIBRARY;
      }
      g_usbModule = module;
      g_usbEntry = entry;
    }
    s.entry = g_usbEntry;
  } else {
    s.module = LoadTransport(transport.file);
    s.entry = s.module ? EntryOf(s.module, transport.entry) : nullptr;
    // A library that loaded but lacks the entry stays in s.module, and Release unloads it.
    if (s.entry == nullptr) return DEVIO_E_LIBRARY;
  }

  BYTE* bytes = static_cast<BYTE*>(GlobalLock(s.record));
  if (bytes == nullptr) return DEVIO_E_MEMORY;
  DeviceAccessHeader header;
  // Module and entry must be in the block before the LockedRecord below is made: it copies the
  // header once, on construction, and would otherwise call through a null entry.
  std::memcpy(&header, bytes, sizeof header);
  header.module = s.module;
  header.entry = s.entry;
  std::memcpy(bytes, &header, sizeof header);
  // The settings sit one pointer and two DWORDs into the area, 16 bytes in 64-bit builds and 12 in
  // 32-bit ones. LockedRecord::settings() finds the same place with offsetof, so a change to
  // either area's layout must keep both in step.
  if (s.kind == DEVKIND_PARALLEL || IsMultifunctionKind(s.kind))
    std::memcpy(bytes + header.nameAreaLength + sizeof(UINT_PTR) + 2 * sizeof(DWORD), &s.settings, sizeof s.settings);
  GlobalUnlock(s.record);

  LockedRecord record(s.record);
  if (!record.ok()) return DEVIO_E_MEMORY;
  return OpenTransport(s, record);
}

// Ends the port's reservation as well as the transport's handle, so it may run only once per
// record, and the record has to be freed afterwards.
int32_t CloseTransport(LockedRecord& r) {
  const DWORD kind = r.kind();
  const UINT_PTR handle = r.transportHandle();
  int32_t result = 0;
  DWORD multifunction = 0;
  switch (kind) {
    case DEVKIND_PARALLEL:
      if (r.header().entry == nullptr) result = DEVIO_E_ARGUMENT;
      else if (handle == 0) result = DEVIO_E_HANDLE;
      else result = r.Call(3, nullptr) != 0 ? DEVIO_E_ARGUMENT : 0;
      break;
    case DEVKIND_USB: result = handle == 0 ? DEVIO_E_HANDLE : r.Call(USBIO_CLOSE, nullptr); break;
    case DEVKIND_USB_MFP:
      multifunction = 1;
      result = DEVIO_E_ARGUMENT;
      break;
    case DEVKIND_USB_TO_PARALLEL:
    case DEVKIND_DEFAULT: result = r.Call(2, nullptr); break;
    case DEVKIND_SNMP:
      if (handle == 0) result = DEVIO_E_HANDLE;
      else result = r.Call(3, nullptr) == 0 ? DEVIO_E_ARGUMENT : 0;
      break;
    default:
      if (!IsMultifunctionKind(kind)) return 0;
      multifunction = 1;
      result = r.Call(2, nullptr);
      break;
  }
  // The reservation ends with the handle, whatever the transport said: the record is freed next
  // and nothing could release it later.
  UnregOpenPort(r.port(), multifunction);
  return result;
}

int32_t DeviceIoOpen(DWORD requested, DeviceIoOpenBlock* block) {
  if (block == nullptr || block->handleSlot == nullptr) return DEVIO_E_ARGUMENT;
  // Declared before the other locals, so it is released last and any undoing of a failed open
  // still happens under the mutex.
  DevaccMutex lock;
  OpenState s;
  s.printer = block->printer;
  s.port = block->port;
  s.context = block->defaultContext;
  char portName[kPortNameMax + 1] = {};
  if (s.port == nullptr || *s.port == '\0') {
    if (s.printer == nullptr || *s.printer == '\0') return DEVIO_E_ARGUMENT;
    DWORD size = 0;
    if (ReadPrinterValue(s.printer, "Port", portName, kPortNameMax, &size, false) != 0 || size == 0)
      return DEVIO_E_PORT_NAME;
    s.port = portName;  // terminated: one byte more than was read
  }

  DWORD portType = PORTTYPE_UNKNOWN;
  // A failed check resets the type, so that nothing it may have stored is used.
  if (!DeviceTypeCheck(s.printer, s.port, &portType)) portType = PORTTYPE_UNKNOWN;
  KindChoice choice;
  const int32_t chosen = ChooseTransportKind(requested, portType, s.printer, block->settings, &choice);
  if (chosen != 0) return chosen;
  // The copy is made only if all three output pointers are given; with one missing, the open goes
  // ahead without it.
  const bool wantsCopy = block->copy && block->copyNameAreaLength && block->copyTransportAreaSize;
  // No transport is needed: the open succeeds with handle 0. There is no record to copy, so a
  // caller that asked for a copy gets an error instead.
  if (choice.kind == DEVKIND_NONE) {
    if (wantsCopy) return DEVIO_E_MEMORY;
    *block->handleSlot = 0;
    return 0;
  }
  s.kind = choice.kind;

  if (choice.settings == SettingsSource::Block) {
    const BYTE* settings = static_cast<const BYTE*>(block->settings);
    // The transfer settings lie at different offsets in the two block layouts, depending on
    // whether the block also carries a function code.
    const size_t at = choice.functionFromBlock ? offsetof(DeviceIoOpenSettingsFull, settings)
                                               : offsetof(DeviceIoOpenSettingsTransfer, settings);
    std::memcpy(&s.settings, settings + at, sizeof s.settings);
  } else {
    ReadPortTransferSettings(s.printer, &s.settings);
  }
  // At most 32 of the 33 zeroed bytes are filled, so the text stays terminated. The buffer must
  // outlive Construct, which passes its address to the transport.
  char language[33] = {};
  if (IsMultifunctionKind(s.kind)) {
    if (choice.functionFromBlock) {
      DeviceIoOpenSettingsFunction given;
      std::memcpy(&given, block->settings, sizeof given);
      s.functionCode = given.functionCode;
      // Borrowed from the caller's block; Construct refuses a null pointer here, and a function
      // code of 0.
      s.language = given.language;
    } else {
      s.functionCode = FunctionCodeOf(s.kind);
      DWORD size = 0;
      s.language = ReadPrinterValue(s.printer, "PrinterLanguageID", language, 32, &size, true) == 0 && size > 0
                       ? language
                       : kDefaultLanguage;
    }
  }

  int32_t result = Construct(s);
  if (result != 0) {
    s.Release();
    return result;
  }
  if (wantsCopy) {
    // Taken after the open, so the copy already contains the transport handle and the entry.
    result = DeviceIoGetHandleCopy(s.record, block->copy, block->copyNameAreaLength, block->copyTransportAreaSize);
    if (result != 0) {
      // The port is open and reserved: close it before the record goes, or nothing could.
      {
        LockedRecord record(s.record);
        if (record.ok()) {
          CloseTransport(record);
          // CloseTransport has already given up the reservation; without this, Release would give
          // it up a second time.
          s.reserved = false;
        }
      }
      s.Release();
      return DEVIO_E_MEMORY;
    }
  }
  *block->handleSlot = reinterpret_cast<UINT_PTR>(s.record);
  // No Release on success: record, library and reservation now belong to the handle, and
  // DeviceIoClose gives them back.
  return 0;
}

// Once the layout check has passed, the record is freed even if the transport reports an error, so
// the handle must not be used again whatever the result.
int32_t DeviceIoClose(HGLOBAL record) {
  DevaccMutex lock;
  HMODULE module = nullptr;
  int32_t result = 0;
  {
    LockedRecord r(record);
    if (!r.ok()) return 0;
    // Saved now because the record is gone or unlocked later. The USB library is left out, since
    // other handles share it.
    module = r.kind() == DEVKIND_USB ? nullptr : r.header().module;
    result = CloseTransport(r);
  }
  // Unloading has to wait until CloseTransport has returned, because the transport's code lives in
  // this library. The inner scope has also unlocked the record by now.
  if (module != nullptr) FreeLibrary(module);
  GlobalFree(record);
  return result;
}

}  // namespace

bool IsMultifunctionKind(DWORD kind) { return kind == DEVKIND_MFP || (kind >= DEVKIND_MFP_6 && kind <= DEVKIND_MFP_10); }

LockedRecord::LockedRecord(HGLOBAL record) : record_(record) {
  BYTE* bytes = static_cast<BYTE*>(GlobalLock(record));
  if (bytes == nullptr) return;
  const SIZE_T size = GlobalSize(record);
  // The tests below run in order, so the lengths are proved before any byte is reached through
  // them. Two zero bytes are required, one at the end of the name area and one before it, which
  // keeps the string searches in printer() and port() inside the block. The smallest name area is
  // therefore the header plus 2, for two empty names.
  if (size >= sizeof header_) std::memcpy(&header_, bytes, sizeof header_);
  // Any movable block passes the memory manager's check: only one laid out as this module lays
  // records out is used as one.
  const bool sound = size >= sizeof header_ && header_.transportAreaSize != 0 &&
                     header_.transportAreaSize == TransportAreaSize(header_.kind) &&
                     header_.nameAreaLength >= kDeviceAccessHeaderSize + 2 &&
                     uint64_t{header_.nameAreaLength} + header_.transportAreaSize <= size &&
                     bytes[header_.nameAreaLength - 1] == '\0' &&
                     std::memchr(bytes + kDeviceAccessHeaderSize, '\0',
                                 header_.nameAreaLength - kDeviceAccessHeaderSize - 1) != nullptr;
  if (!sound) {
    // bytes_ stays null, so ok() is false and the destructor does not unlock a second time.
    GlobalUnlock(record);
    return;
  }
  bytes_ = bytes;
}

LockedRecord::~LockedRecord() {
  if (bytes_ != nullptr) GlobalUnlock(record_);
}

// Meaningful only for the parallel and multifunction kinds. The address may be unaligned, so the
// fields behind it are to be copied rather than accessed directly.
PortTransferSettings* LockedRecord::settings() const {
  const size_t at = header_.kind == DEVKIND_PARALLEL ? offsetof(ParallelArea, settings) : offsetof(MfpArea, settings);
  return reinterpret_cast<PortTransferSettings*>(area() + at);
}

DWORD LockedRecord::transferMode() const {
  DWORD mode;
  // Relies on the transfer mode being the first member of the settings.
  std::memcpy(&mode, settings(), sizeof mode);
  return mode;
}

void LockedRecord::setTransferMode(DWORD mode) { std::memcpy(settings(), &mode, sizeof mode); }

int32_t LockedRecord::Call(DWORD command, UINT_PTR handle, void* block) const {
  INT32 portNumber = -1;
  // Read from the record on each call, so the port number has to be stored there before the first
  // one.
  if (header_.kind == DEVKIND_PARALLEL) std::memcpy(&portNumber, area() + offsetof(ParallelArea, portNumber), sizeof portNumber);
  return CallEntry(header_.kind, header_.entry, portNumber, command, handle, block);
}

int32_t CallEntry(DWORD kind, void* entry, INT32 portNumber, DWORD command, UINT_PTR handle, void* block) {
  if (entry == nullptr) return DEVIO_E_ARGUMENT;
  // The parallel entry takes four arguments and the others three. With the WINAPI convention the
  // callee clears the stack in 32-bit builds, so the wrong type would unbalance it.
  if (kind == DEVKIND_PARALLEL)
    return reinterpret_cast<PARALLEL_IO_IF_PROC>(entry)(command, handle, portNumber, block);
  return reinterpret_cast<DeviceIO_IF_PROC>(entry)(command, handle, block);
}

void SetModuleHandle(HMODULE module) { g_module = module; }

int32_t DeviceIoEntry(DWORD command, UINT_PTR handle, void* block) {
  // For an open, the handle argument carries the requested kind, so it must be dealt with before
  // the record check below.
  if (command == DEVIO_OPEN) return DeviceIoOpen(static_cast<DWORD>(handle), static_cast<DeviceIoOpenBlock*>(block));
  HGLOBAL record = reinterpret_cast<HGLOBAL>(handle);
  if (record == nullptr || GlobalFlags(record) == GMEM_INVALID_HANDLE) return DEVIO_E_HANDLE;
  switch (command) {
    case DEVIO_CLOSE: return DeviceIoClose(record);
    case DEVIO_GET_HANDLE_COPY: {
      auto* b = static_cast<DeviceIoHandleCopyBlock*>(block);
      if (b == nullptr) return DEVIO_E_ARGUMENT;
      // Held for its layout check. Locks on a movable block are counted, so the called function
      // can lock and unlock the same record again.
      LockedRecord r(record);
      if (!r.ok()) return DEVIO_E_ARGUMENT;
      return DeviceIoGetHandleCopy(record, b->copy, b->nameAreaLength, b->transportAreaSize);
    }
    case DEVIO_SET_SETTINGS: {
      auto* b = static_cast<DeviceIoSetSettingsBlock*>(block);
      if (b == nullptr) return DEVIO_E_ARGUMENT;
      LockedRecord r(record);
      if (!r.ok()) return DEVIO_E_ARGUMENT;
      return DeviceIoSetSettings(record, b->image, b->marker, b->checkOnly);
    }
    default: return DeviceIoCommand(command, record, block);
  }
}

}  // namespace zrkv_devacc

ZRKV_BEGIN_API

int32_t WINAPI DeviceIO_IF(DWORD command, UINT_PTR handle, void* block) {
  return zrkv_devacc::DeviceIoEntry(command, handle, block);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // Only stores the handle: DllMain runs under the loader lock, where loading libraries is not
  // allowed, so transports wait for the first open that needs them.
  if (reason == DLL_PROCESS_ATTACH) zrkv_devacc::SetModuleHandle(instance);
  return TRUE;
}

ZRKV_END_API
