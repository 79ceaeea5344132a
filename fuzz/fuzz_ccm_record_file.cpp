// The colour-matching record file, which every user may write: any bytes and any record index
// give either a record whose bytes are all in the file or a refusal, never a read past the data.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "colour_matching.h"
#include "temp_root.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

zrkv_test::TempSystemRoot& Root() {
  static zrkv_test::TempSystemRoot root;
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the index (some beyond any file, some negative).
  const LONG index = LONG(int16_t(data[0] | data[1] << 8)) % 64;
  const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  Root().WriteFile("C/ccm/ZVCCM050.BIN", bytes);
  HANDLE file = CreateFileW(u"C:\\ccm\\ZVCCM050.BIN", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(file != INVALID_HANDLE_VALUE);
  BYTE record[256];
  std::memset(record, 0xA5, sizeof record);
  int n = -1;
  const bool ok = ReadColorMatchingRecord(file, index, record, &n);
  CloseHandle(file);
  if (ok) {
    Check(index >= 0);
    const size_t at = size_t(index) * 256;
    Check(n >= 0 && n <= 255);
    Check(at + 1 + size_t(n) <= bytes.size());
    Check(size_t(BYTE(bytes[at])) == size_t(n));
    Check(std::memcmp(record, bytes.data() + at + 1, size_t(n)) == 0);
  }
  return 0;
}
