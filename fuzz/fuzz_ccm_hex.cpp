// The hexadecimal text of a colour-matching record from the information file, which every user
// may write: any text gives either whole bytes that fit a record (two digits each) or a refusal.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "colour_matching.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

int Digit(WCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes a character; the text ends at its first zero or with the input.
  std::vector<WCHAR> text(size / 2 + 1, 0);
  for (size_t i = 0; i + 1 < size; i += 2) text[i / 2] = WCHAR(data[i] | data[i + 1] << 8);
  size_t chars = 0;
  while (text[chars]) ++chars;
  BYTE record[256];
  int n = -1;
  if (!ParseColorMatchingHex(text.data(), record, &n)) return 0;
  Check(chars > 0 && chars % 2 == 0 && chars / 2 <= 255);
  Check(size_t(n) == chars / 2);
  for (int i = 0; i < n; ++i) {
    const int hi = Digit(text[2 * i]), lo = Digit(text[2 * i + 1]);
    Check(hi >= 0 && lo >= 0);
    Check(record[i] == BYTE(hi << 4 | lo));
  }
  return 0;
}
