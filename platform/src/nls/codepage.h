// Code-page conversion for the layer's own callers (wsprintf's %hs, the A functions) and for
// MultiByteToWideChar / WideCharToMultiByte.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

ZRKV_INTERNAL_NAMESPACE {

// CP_ACP, CP_OEMCP and CP_THREAD_ACP resolved to the process's code pages; 0 for a code page that
// cannot be converted here.
UINT ResolveCodePage(UINT codePage);
bool IsConvertibleCodePage(UINT codePage);
// The process's ANSI code page (what CP_ACP means) and the OEM page that goes with one.
UINT AnsiCodePage();
UINT OemCodePageFor(UINT ansiCodePage);
void SetAnsiCodePageSetting(UINT codePage);

// One byte of Windows-1252.
char16_t Decode1252(unsigned char byte);
// The 1252 byte of a character, or -1 when it has none.
int Encode1252(char16_t c);

// True for a lead byte of a double-byte character in the (resolved) code page.
bool IsLeadByteIn(UINT codePage, unsigned char byte);

// Bytes to UTF-16. Invalid or unmapped sequences become the code page's default character, or
// make the call return false when `strict` is set.
bool DecodeBytes(UINT codePage, std::string_view in, bool strict, std::u16string& out);

struct EncodeOptions {
  bool strict = false;       // unpaired surrogates fail (UTF-8 only)
  bool noBestFit = false;    // characters that would not survive a round trip become the default
  std::string_view defaultChar;  // empty: the code page's own default character
  bool* usedDefault = nullptr;
};
// UTF-16 to UTF-8 appended to `out`; unpaired surrogates become U+FFFD, or fail in strict mode.
bool EncodeUtf8(std::u16string_view in, bool strict, std::string& out);
// The same, with an unpaired surrogate written as the three bytes its code point takes (WTF-8).
void EncodeUtf8KeepingSurrogates(std::u16string_view in, std::string& out);
// UTF-16 to bytes; false only in strict mode.
bool EncodeWide(UINT codePage, std::u16string_view in, const EncodeOptions& options, std::string& out);

// Convenience forms in the ANSI code page; they never fail.
std::u16string AcpToWide(std::string_view text);
std::string WideToAcp(std::u16string_view text);

}  // namespace zrkv
