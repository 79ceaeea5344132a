// Handle records: one movable global block per open port, header, names, then the transport area.
#include "dispatch_handle.h"

#include <cstring>

namespace zrkv_devacc {

// Builds, measures and copies the global block behind a handle, and replaces the transfer settings
// of a parallel one. The header comes first, then two zero-terminated names, then the transport
// area, so nameAreaLength is also the offset of that area. AllocateHandleRecord leaves module,
// entry and area zero for the open to fill in. The functions lock a record for their own length,
// but the block made by DeviceIoGetHandleCopy is handed over locked, and DeviceIoSetSettings later
// accepts such a copy as its image.
INT32 PortNumberFromName(const char* port) {
  if (port == nullptr) return -1;
  // Zeros are skipped and the search stops at the first match: "USB001" gives 1, and "LPT12" gives
  // 1 as well.
  for (const char* p = port; *p != '\0'; ++p)
    if (*p >= '1' && *p <= '9') return *p - '0';
  return -1;
}

// A result of 0 makes both AllocateHandleRecord and the LockedRecord check refuse the kind, so a
// new kind needs its size here first.
DWORD TransportAreaSize(DWORD kind) {
  switch (kind) {
    case DEVKIND_PARALLEL: return sizeof(ParallelArea);
    case DEVKIND_USB:
    case DEVKIND_USB_TO_PARALLEL: return sizeof(UsbArea);
    case DEVKIND_MFP:
    case 6: case 7: case 8: case 9: case 10: return sizeof(MfpArea);
    case DEVKIND_USB_MFP: return sizeof(UsbMfpArea);
    case DEVKIND_SNMP: return sizeof(SnmpArea);
    case DEVKIND_DEFAULT: return sizeof(DefaultArea);
    default: return 0;
  }
}

int32_t AllocateHandleRecord(DWORD kind, const char* printer, const char* port, HGLOBAL* record) {
  const size_t printerLength = printer ? std::strlen(printer) : 0;
  const size_t portLength = port ? std::strlen(port) : 0;
  const DWORD areaSize = TransportAreaSize(kind);
  // Names come from the caller; a pair too long for the record's u32 lengths is refused.
  if (printerLength > 0xFFFF || portLength > 0xFFFF || areaSize == 0) return DEVIO_E_MEMORY;
  // Each name has its own zero byte: "AB" and "LPT1:" take 2 + 1 + 5 + 1 = 9 bytes after the
  // header. With both names at the limit of 65535 this is 131072 bytes, far from overflowing a
  // DWORD.
  const DWORD nameArea = static_cast<DWORD>(kDeviceAccessHeaderSize + printerLength + 1 + portLength + 1);
  // GHND zero-fills the block, which supplies the terminators of both names without writing them.
  HGLOBAL block = GlobalAlloc(GHND, nameArea + areaSize);
  if (block == nullptr) return DEVIO_E_MEMORY;
  BYTE* bytes = static_cast<BYTE*>(GlobalLock(block));
  if (bytes == nullptr) {
    GlobalFree(block);
    return DEVIO_E_MEMORY;
  }
  DeviceAccessHeader header{};
  header.nameAreaLength = nameArea;
  header.kind = kind;
  header.transportAreaSize = areaSize;
  std::memcpy(bytes, &header, sizeof header);
  if (printerLength) std::memcpy(bytes + kDeviceAccessHeaderSize, printer, printerLength);
  if (portLength) std::memcpy(bytes + kDeviceAccessHeaderSize + printerLength + 1, port, portLength);
  GlobalUnlock(block);
  *record = block;
  return 0;
}

// The record must be at least a header long.
bool ReadHeader(HGLOBAL record, DeviceAccessHeader* header) {
  const void* bytes = GlobalLock(record);
  if (bytes == nullptr) return false;
  std::memcpy(header, bytes, sizeof *header);
  GlobalUnlock(record);
  return true;
}

int32_t DeviceIoGetHandleCopy(HGLOBAL record, void** copy, DWORD* nameAreaLength, DWORD* transportAreaSize) {
  if (copy == nullptr || nameAreaLength == nullptr || transportAreaSize == nullptr) return DEVIO_E_ARGUMENT;
  const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(record));
  if (bytes == nullptr) return DEVIO_E_ARGUMENT;
  DeviceAccessHeader header;
  std::memcpy(&header, bytes, sizeof header);
  // Added in 64 bits, so that two large lengths cannot wrap round to a small total and pass the
  // size check.
  const uint64_t total = uint64_t{header.nameAreaLength} + header.transportAreaSize;
  if (header.nameAreaLength == 0 || total > GlobalSize(record)) {
    GlobalUnlock(record);
    return DEVIO_E_MEMORY;
  }
  HGLOBAL block = GlobalAlloc(GHND, static_cast<SIZE_T>(total));
  void* out = block ? GlobalLock(block) : nullptr;
  if (out == nullptr) {
    if (block) GlobalFree(block);
    GlobalUnlock(record);
    return DEVIO_E_MEMORY;
  }
  // The header and area are copied as they are, so the entry and handle in the copy mean something
  // only while the port is open in this process.
  std::memcpy(out, bytes, static_cast<size_t>(total));
  GlobalUnlock(record);
  *copy = out;
  *nameAreaLength = header.nameAreaLength;
  *transportAreaSize = header.transportAreaSize;
  return 0;
}

int32_t DeviceIoSetSettings(HGLOBAL record, const void* image, INT32 marker, DWORD checkOnly) {
  // A marker of 0 is refused for every kind; a positive one only for the parallel kind, further
  // down.
  if (image == nullptr || marker == 0) return DEVIO_E_ARGUMENT;
  BYTE* bytes = static_cast<BYTE*>(GlobalLock(record));
  if (bytes == nullptr) return DEVIO_E_ARGUMENT;
  DeviceAccessHeader header;
  std::memcpy(&header, bytes, sizeof header);
  int32_t result = 0;
  // For other kinds nothing is changed and the answer is 0.
  if (header.kind == DEVKIND_PARALLEL) {
    // The image must be a whole record copy in its own global block, so that nothing is read past it.
    HGLOBAL imageBlock = GlobalHandle(image);
    // A pointer that belongs to no global block gives size 0, which the test below refuses.
    const SIZE_T imageSize = imageBlock ? GlobalSize(imageBlock) : 0;
    DeviceAccessHeader imageHeader{};
    if (imageSize >= sizeof imageHeader) std::memcpy(&imageHeader, image, sizeof imageHeader);
    if (marker > 0 || imageSize < sizeof imageHeader ||
        uint64_t{imageHeader.nameAreaLength} + imageHeader.transportAreaSize > imageSize || header.entry == nullptr || imageHeader.transportAreaSize != header.transportAreaSize ||
        imageHeader.nameAreaLength < kDeviceAccessHeaderSize ||
        uint64_t{header.nameAreaLength} + sizeof(ParallelArea) > GlobalSize(record)) {
      result = DEVIO_E_ARGUMENT;
    } else if (!checkOnly) {
      // Reached when checkOnly is 0; otherwise the call ends after the checks with the record
      // unchanged.
      ParallelArea live, given;
      std::memcpy(&live, bytes + header.nameAreaLength, sizeof live);
      std::memcpy(&given, static_cast<const BYTE*>(image) + imageHeader.nameAreaLength, sizeof given);
      live.transportBuffers = given.transportBuffers;
      live.settings = given.settings;
      // Stored before the call, because the transport is given a pointer to the settings inside
      // the record.
      std::memcpy(bytes + header.nameAreaLength, &live, sizeof live);
      auto entry = reinterpret_cast<PARALLEL_IO_IF_PROC>(header.entry);
      PortTransferSettings* settings =
          reinterpret_cast<PortTransferSettings*>(bytes + header.nameAreaLength + offsetof(ParallelArea, settings));
      // An array of one pointer has the same layout as the settings block that the open passes
      // with command 21.
      void* block[1] = {settings};
      entry(21, live.handle, live.portNumber, block);  // the transport rereads its settings; its answer is not used
    }
  }
  GlobalUnlock(record);
  return result;
}

}  // namespace zrkv_devacc
