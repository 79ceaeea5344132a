// UTF-16 <-> UTF-8 for the layer's own use: host file names, the registry store, messages.
// Code-page conversions that applications see go through MultiByteToWideChar instead.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

ZRKV_INTERNAL_NAMESPACE {

// Unpaired surrogates become U+FFFD; the conversion never fails.
std::string Utf16ToUtf8(std::u16string_view text);
// Malformed UTF-8 bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// A NUL-terminated UTF-16 string as a view; an empty view for NULL.
inline std::u16string_view WideView(LPCWSTR text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

// Case folding for names (file names, section and key names, registry keys): ASCII and Latin-1
// letters fold to upper case; other characters compare as they are.
inline char16_t FoldUpper(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  if (c == 0xFF) return 0x178;
  return c;
}
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace zrkv
