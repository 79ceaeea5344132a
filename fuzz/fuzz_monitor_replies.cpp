// Printer replies on arbitrary bytes through the language monitor's scanners: the memory and
// density-adjustment scanners, the status reply handling against a context with a code list,
// and the device-ID parser. Each input lies in a block of exactly its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "port_context.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<BYTE> reply(data, data + size);
  const BYTE* bytes = reply.data();
  DWORD length = DWORD(size);

  LONG value = 0;
  zrdmn::ScanMemoryReply(bytes, length, "@PJL INFO CONFIG\r\n", "MEMORY=", &value);
  zrdmn::ScanMemoryReply(bytes, length, "@PJL INFO MEMORY\r\n", "TOTAL=", &value);
  DWORD start = 0, n = 0;
  if (zrdmn::ScanAdjustDcsReply(bytes, length, &start, &n)) Check(n > 0 && start + n < length);

  // Status replies against a context whose block lives in ordinary memory.
  static zrdmn::SharedPortStatus block;
  static HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  zrdmn::PortContext context{};
  context.shared = &block;
  context.portMutex = mutex;
  DWORD code = 0, secondary = 0, online = 0, consumed = length;
  zrdmn::UpdateStatusFromPjlReply(&context, bytes, &consumed, &code, &secondary, &online);
  Check(consumed == 0);
  Check(block.codeCount <= zrdmn::kCodeListEntries);

  // The device ID as the port hands it: at most 1023 bytes and a terminator.
  char id[1024];
  size_t idLength = size < sizeof id - 1 ? size : sizeof id - 1;
  std::memcpy(id, data, idLength);
  id[idLength] = '\0';
  zrdmn::DeviceIdRecord record;
  zrdmn::ParseDeviceId(id, &record);
  Check(record.count >= 0 && record.count <= zrdmn::kMaxCommandSet);
  DWORD bits = 0;
  for (int i = 0; i < record.count; ++i) {
    Check(record.commandSet[i] >= id && record.commandSet[i] <= id + idLength);
    zrdmn::LanguageBitsFromName(record.commandSet[i], &bits);
  }
  return 0;
}
