#include "utf.h"

#include "nls/codepage.h"

namespace zrkv {

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  EncodeUtf8(text, /*strict=*/false, out);
  return out;
}

namespace {

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One code point of UTF-8 at text[i], its length in *len; -1 for malformed bytes (len 1).
// Surrogate code points are given back as they are; the caller decides whether they are allowed.
long DecodeUtf8At(std::string_view text, size_t i, size_t* len) {
  unsigned char b = text[i];
  char32_t c;
  *len = 1;
  if (b < 0x80) return b;
  size_t n;
  if ((b & 0xE0) == 0xC0) c = b & 0x1F, n = 2;
  else if ((b & 0xF0) == 0xE0) c = b & 0x0F, n = 3;
  else if ((b & 0xF8) == 0xF0) c = b & 0x07, n = 4;
  else return -1;
  if (i + n > text.size()) return -1;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cb = text[i + k];
    if ((cb & 0xC0) != 0x80) return -1;
    c = (c << 6) | (cb & 0x3F);
  }
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || c > 0x10FFFF) return -1;
  *len = n;
  return long(c);
}

void AppendUtf16(char32_t c, std::u16string& out) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out += char16_t(0xD800 + (c >> 10));
    out += char16_t(0xDC00 + (c & 0x3FF));
  } else {
    out += char16_t(c);
  }
}

std::u16string DecodeUtf8(std::string_view text, bool loneSurrogates) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t len;
    long c = DecodeUtf8At(text, i, &len);
    if (c >= 0xD800 && c <= 0xDFFF) {
      bool allowed = loneSurrogates;
      // A high half followed by a spelt-out low half is a pair this form never writes.
      if (allowed && IsHighSurrogate(char32_t(c)) && i + len < text.size()) {
        size_t nextLen;
        long next = DecodeUtf8At(text, i + len, &nextLen);
        if (next >= 0 && IsLowSurrogate(char32_t(next))) allowed = false;
      }
      if (!allowed) c = -1, len = 1;
    }
    if (c < 0) {
      out += char16_t(0xFFFD);
      ++i;
      continue;
    }
    AppendUtf16(char32_t(c), out);
    i += len;
  }
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) { return DecodeUtf8(text, false); }

std::string NameToUtf8(std::u16string_view name) {
  std::string out;
  out.reserve(name.size());
  EncodeUtf8KeepingSurrogates(name, out);
  return out;
}

std::u16string NameFromUtf8(std::string_view bytes) { return DecodeUtf8(bytes, true); }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldUpper(a[i]) != FoldUpper(b[i])) return false;
  return true;
}

}  // namespace zrkv
