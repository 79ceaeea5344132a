// The driver data grammar on arbitrary text: every tokenizer and mask parser over one value,
// then the list rule over the same bytes, then the text routines. A value is bounded by its NUL;
// a read or write past it is the fault this target looks for.
#include <ini_grammar.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The input as UTF-16 code units, NUL-terminated, in a buffer of exactly that length so that
// the sanitizer sees any step past the NUL.
std::vector<WCHAR> ToValue(const uint8_t* data, size_t size) {
  std::vector<WCHAR> value(size / 2 + 1);
  if (size >= 2) std::memcpy(value.data(), data, (size / 2) * 2);
  value[size / 2] = 0;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4 * INI_VALUE_CHARS) return 0;
  const uint8_t selector = size ? data[0] : 0;

  // Each tokenizer once on a fresh copy.
  {
    std::vector<WCHAR> v = ToValue(data, size);
    IniTokenCursor c(v.data());
    (void)ParseUnsignedToken(c);
  }
  {
    std::vector<WCHAR> v = ToValue(data, size);
    IniTokenCursor c(v.data());
    (void)ParseSignedToken(c);
  }
  {
    std::vector<WCHAR> v = ToValue(data, size);
    IniTokenCursor c(v.data());
    WCHAR out[64];
    const int n = ParseQuotedToken(c, out, sizeof(out) / sizeof(out[0]));
    if (n < 0 || n >= 64) __builtin_trap();
  }
  {
    std::vector<WCHAR> v = ToValue(data, size);
    IniTokenCursor c(v.data());
    (void)ParsePaperSourceMask(c);
  }
  {
    std::vector<WCHAR> v = ToValue(data, size);
    IniTokenCursor c(v.data());
    (void)ParseFinisherMask(c);
  }
  {
    std::vector<WCHAR> v = ToValue(data, size);
    IniTokenCursor c(v.data());
    const int r = ParseYesNoToken(c);
    if (r < 0 || r > 2) __builtin_trap();
  }

  // The list rule with a tokenizer chosen by the first byte, as the model readers run it.
  {
    std::vector<WCHAR> v = ToValue(data, size);
    IniTokenCursor c(v.data());
    for (int i = 0; i < 64; ++i) {
      WCHAR text[8];
      switch (selector % 6) {
        case 0: (void)ParseUnsignedToken(c); break;
        case 1: (void)ParseSignedToken(c); break;
        case 2: (void)ParseQuotedToken(c, text, 8); break;
        case 3: (void)ParsePaperSourceMask(c); break;
        case 4: (void)ParseFinisherMask(c); break;
        default: (void)ParseYesNoToken(c); break;
      }
      if (c.at < v.data() || c.at >= v.data() + v.size()) __builtin_trap();
      if (!c.StepOver()) break;
    }
  }

  {
    std::vector<WCHAR> v = ToValue(data, size);
    IniTokenCursor c(v.data());
    DWORD list[4];
    if (ParseUnsignedList(c, list, 4) > 4) __builtin_trap();
    LONG slist[64];
    if (ParseSignedList(c, slist, 64) > 64) __builtin_trap();
  }

  // Text routines on the same value.
  {
    std::vector<WCHAR> v = ToValue(data, size);
    DWORD d = 0;
    (void)ParseDecimal(v.data(), &d);
    (void)ParseInteger(v.data());
    LONG fixed = 0;
    SHORT fixedShort = 0;
    (void)ParseFixedPoint(v.data(), selector % 12, &fixed);
    (void)ParseFixedPointShort(v.data(), selector % 4, &fixedShort);
    WORD bits[PAGE_RANGE_WORDS];
    (void)ParsePageRange(v.data(), bits);
    (void)CompareTextNoCase(v.data(), u"ZRKV Model");
    // Rewriting in place with the value's own capacity, and with room for any canonical text.
    std::vector<WCHAR> small = v;
    (void)FormatPageRange(small.data(), small.size());
    std::vector<WCHAR> roomy(4096, 0);
    std::memcpy(roomy.data(), v.data(), std::min(v.size(), roomy.size() - 1) * sizeof(WCHAR));
    if (FormatPageRange(roomy.data(), roomy.size()) == PAGE_RANGE_NO_ROOM) __builtin_trap();
    WCHAR num[16];
    (void)FormatDecimal(num, 16, d, selector % 11);
    (void)FormatInteger(static_cast<LONG>(d), num, 16);
  }
  return 0;
}
