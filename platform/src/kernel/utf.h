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

// Names the layer keeps outside UTF-16 (registry key and value names, host file names) are any
// UTF-16 sequence, as on Windows, so they go through a lossless form: well-formed text is plain
// UTF-8 and an unpaired surrogate takes the three bytes its code point would (WTF-8). Reading
// back, bytes this form never makes (a surrogate pair spelt as two halves, malformed UTF-8)
// become U+FFFD, as in Utf8ToUtf16.
std::string NameToUtf8(std::u16string_view name);
std::u16string NameFromUtf8(std::string_view bytes);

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
