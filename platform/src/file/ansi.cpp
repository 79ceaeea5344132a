/*
 * Converts text by asking the system converter for the size, then filling a string of exactly that
 * size, and copies results into callers' buffers. Lengths are passed explicitly, so the converted
 * strings count no NUL.
 */
#include "file/ansi.h"

#include <cstring>

ZRKV_INTERNAL_NAMESPACE {

bool AnsiArgument(LPCSTR text, std::u16string* wide) {
  if (!text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  wide->clear();
  int length = int(strlen(text));
  // The converter rejects a length of 0, so empty text has to succeed here.
  if (length == 0) return true;
  int n = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  if (n <= 0) return false;
  wide->resize(size_t(n));
  MultiByteToWideChar(CP_ACP, 0, text, length, wide->data(), n);
  return true;
}

std::string AnsiFromWide(std::u16string_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

DWORD CopyOutWide(std::u16string_view text, LPWSTR buffer, DWORD size) {
  // Equality is too small because of the NUL: "abc" with size 3 returns 4 and writes nothing, with
  // size 4 it returns 3.
  if (!buffer || size <= text.size()) return DWORD(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  return DWORD(text.size());
}

DWORD CopyOutAnsi(std::string_view text, LPSTR buffer, DWORD size) {
  if (!buffer || size <= text.size()) return DWORD(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  return DWORD(text.size());
}

}  // namespace zrkv
