// MultiByteToWideChar, WideCharToMultiByte and the code-page queries.
#include <windows.h>

#include <climits>
#include <cstring>

#include "codepage.h"

namespace {

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

bool Overlaps(const void* a, size_t aBytes, const void* b, size_t bBytes) {
  auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

}  // namespace

ZRKV_BEGIN_API

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr))
    return Fail(ERROR_INVALID_PARAMETER);
  UINT cp = zrkv::ResolveCodePage(CodePage);
  if (!cp) return Fail(ERROR_INVALID_PARAMETER);
  // UTF-8 takes no flag but MB_ERR_INVALID_CHARS. Composition (MB_COMPOSITE) and glyph characters
  // for controls (MB_USEGLYPHCHARS) are not done here and are refused rather than ignored.
  DWORD allowed = cp == CP_UTF8 ? MB_ERR_INVALID_CHARS : (MB_PRECOMPOSED | MB_ERR_INVALID_CHARS);
  if (dwFlags & ~allowed) return Fail(ERROR_INVALID_FLAGS);

  size_t length = cbMultiByte == -1 ? strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte);
  if (cchWideChar > 0 && Overlaps(lpMultiByteStr, length, lpWideCharStr, size_t(cchWideChar) * 2))
    return Fail(ERROR_INVALID_PARAMETER);
  std::u16string out;
  if (!zrkv::DecodeBytes(cp, std::string_view(lpMultiByteStr, length), dwFlags & MB_ERR_INVALID_CHARS, out))
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (out.size() > size_t(INT_MAX)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (cchWideChar == 0) return int(out.size());
  if (out.size() > size_t(cchWideChar)) {
    memcpy(lpWideCharStr, out.data(), size_t(cchWideChar) * sizeof(WCHAR));
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  memcpy(lpWideCharStr, out.data(), out.size() * sizeof(WCHAR));
  return int(out.size());
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr))
    return Fail(ERROR_INVALID_PARAMETER);
  UINT cp = zrkv::ResolveCodePage(CodePage);
  if (!cp) return Fail(ERROR_INVALID_PARAMETER);
  zrkv::EncodeOptions options;
  if (cp == CP_UTF8) {
    // UTF-8 has no default character: both must be NULL, as Windows requires.
    if (dwFlags & ~DWORD(WC_ERR_INVALID_CHARS)) return Fail(ERROR_INVALID_FLAGS);
    if (lpDefaultChar || lpUsedDefaultChar) return Fail(ERROR_INVALID_PARAMETER);
    options.strict = dwFlags & WC_ERR_INVALID_CHARS;
  } else {
    // No best-fit substitution is ever made for 1252 (a character without a byte of its own gets
    // the default character); for the other pages WC_NO_BEST_FIT_CHARS also refuses the C
    // library's one-way mappings. Composite handling (WC_COMPOSITECHECK and its companions) is
    // not done here and is refused rather than ignored.
    if (dwFlags & ~DWORD(WC_NO_BEST_FIT_CHARS)) return Fail(ERROR_INVALID_FLAGS);
    options.noBestFit = dwFlags & WC_NO_BEST_FIT_CHARS;
    if (lpDefaultChar) options.defaultChar = std::string_view(lpDefaultChar, lpDefaultChar[0] ? strnlen(lpDefaultChar, 2) : 1);
  }
  bool usedDefault = false;
  options.usedDefault = &usedDefault;

  size_t length = cchWideChar == -1 ? std::char_traits<char16_t>::length(lpWideCharStr) + 1 : size_t(cchWideChar);
  if (cbMultiByte > 0 && Overlaps(lpWideCharStr, length * 2, lpMultiByteStr, size_t(cbMultiByte)))
    return Fail(ERROR_INVALID_PARAMETER);
  std::string out;
  if (!zrkv::EncodeWide(cp, std::u16string_view(lpWideCharStr, length), options, out))
    return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (out.size() > size_t(INT_MAX)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  if (cbMultiByte == 0) return int(out.size());
  if (out.size() > size_t(cbMultiByte)) {
    memcpy(lpMultiByteStr, out.data(), size_t(cbMultiByte));
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  memcpy(lpMultiByteStr, out.data(), out.size());
  return int(out.size());
}

UINT WINAPI GetACP(void) { return zrkv::AnsiCodePage(); }

UINT WINAPI GetOEMCP(void) { return zrkv::OemCodePageFor(zrkv::AnsiCodePage()); }

// Only real code-page identifiers are valid; CP_ACP and its companions are not.
BOOL WINAPI IsValidCodePage(UINT CodePage) {
  if (CodePage == CP_ACP || CodePage == CP_OEMCP || CodePage == CP_MACCP || CodePage == CP_THREAD_ACP)
    return FALSE;
  return zrkv::IsConvertibleCodePage(CodePage) ? TRUE : FALSE;
}

BOOL WINAPI GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo) {
  UINT cp = zrkv::ResolveCodePage(CodePage);
  if (!cp || !lpCPInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  memset(lpCPInfo, 0, sizeof(*lpCPInfo));
  lpCPInfo->DefaultChar[0] = '?';
  if (cp == CP_UTF8) {
    lpCPInfo->MaxCharSize = 4;
    return TRUE;
  }
  // Lead-byte ranges as pairs of first and last byte, ended by a zero pair.
  size_t n = 0;
  for (unsigned b = 0x80; b < 0x100 && n + 1 < MAX_LEADBYTES; ++b) {
    if (!zrkv::IsLeadByteIn(cp, BYTE(b))) continue;
    unsigned last = b;
    while (last + 1 < 0x100 && zrkv::IsLeadByteIn(cp, BYTE(last + 1))) ++last;
    lpCPInfo->LeadByte[n++] = BYTE(b);
    lpCPInfo->LeadByte[n++] = BYTE(last);
    b = last;
  }
  lpCPInfo->MaxCharSize = n ? 2 : 1;
  return TRUE;
}

BOOL WINAPI IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) {
  UINT cp = zrkv::ResolveCodePage(CodePage);
  if (!cp) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return zrkv::IsLeadByteIn(cp, TestChar) ? TRUE : FALSE;
}

BOOL WINAPI IsDBCSLeadByte(BYTE TestChar) { return IsDBCSLeadByteEx(CP_ACP, TestChar); }

ZRKV_END_API
