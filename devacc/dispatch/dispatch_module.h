// Inside ZRDVA035: an open handle record as the commands use it, and the calls into its transport.
#pragma once
#include <cstring>

#include "device_io.h"
#include "dispatch_handle.h"

namespace zrkv_devacc {

bool IsMultifunctionKind(DWORD kind);

// A handle record locked for one command. The transport area follows the names at no particular
// alignment, so its fields are read and written by copy.
class LockedRecord {
 public:
  explicit LockedRecord(HGLOBAL record);
  ~LockedRecord();
  LockedRecord(const LockedRecord&) = delete;
  LockedRecord& operator=(const LockedRecord&) = delete;

  // Locked, and its header describes a record of a kind this module makes.
  bool ok() const { return bytes_ != nullptr; }
  const DeviceAccessHeader& header() const { return header_; }
  DWORD kind() const { return header_.kind; }
  BYTE* area() const { return bytes_ + header_.nameAreaLength; }
  const char* printer() const { return reinterpret_cast<const char*>(bytes_ + kDeviceAccessHeaderSize); }
  const char* port() const { return printer() + std::strlen(printer()) + 1; }

  template <typename Area>
  Area Read() const {
    Area a;
    std::memcpy(&a, area(), sizeof a);
    return a;
  }
  template <typename Area>
  void Write(const Area& a) {
    std::memcpy(area(), &a, sizeof a);
  }
  UINT_PTR transportHandle() const {
    UINT_PTR h;
    std::memcpy(&h, area(), sizeof h);
    return h;
  }
  // The parallel and multifunction areas' copy of the transfer settings, where the transport reads them.
  PortTransferSettings* settings() const;
  DWORD transferMode() const;
  void setTransferMode(DWORD mode);

  // One call through the record's entry; the parallel entry also takes the port number.
  int32_t Call(DWORD command, UINT_PTR handle, void* block) const;
  int32_t Call(DWORD command, void* block) const { return Call(command, transportHandle(), block); }

 private:
  HGLOBAL record_;
  BYTE* bytes_ = nullptr;
  DeviceAccessHeader header_{};
};

// The transport calls the open makes, on a record it has just filled.
int32_t CallEntry(DWORD kind, void* entry, INT32 portNumber, DWORD command, UINT_PTR handle, void* block);

// The commands on an open handle; each locks the record for its own length.
int32_t DeviceIoCommand(DWORD command, HGLOBAL record, void* block);

// The USB status cache shared by every USB handle of the process.
void ResetUsbStatusCache();

}  // namespace zrkv_devacc
