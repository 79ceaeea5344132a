// The StringCch* / StringCb* functions. Windows has them inline in strsafe.h; here they are one
// copy in the layer with the same results.
#include <strsafe.h>

#include "strings/format.h"

namespace {

template <typename CharT>
size_t Length(const CharT* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n]) ++n;
  return n;
}

// A destination is usable when it exists and its size is 1 .. STRSAFE_MAX_CCH. With a bad size
// but a real buffer the buffer is still emptied when it has room for the NUL, so a caller who
// ignores the result never reads stale text.
template <typename CharT>
bool ValidDest(CharT* dest, size_t cch) {
  if (!dest || cch == 0) return false;
  if (cch > STRSAFE_MAX_CCH) {
    dest[0] = 0;
    return false;
  }
  return true;
}

// Copies up to `max` characters of src behind dest[at] within cch; the result always ends in a NUL.
template <typename CharT>
HRESULT CopyInto(CharT* dest, size_t cch, size_t at, const CharT* src, size_t max) {
  size_t room = cch - at - 1;
  size_t i = 0;
  for (; i < max && src[i]; ++i) {
    if (i == room) {
      dest[at + i] = 0;
      return STRSAFE_E_INSUFFICIENT_BUFFER;
    }
    dest[at + i] = src[i];
  }
  dest[at + i] = 0;
  return S_OK;
}

// A NULL source is refused with an empty destination: Windows would fault on it.
template <typename CharT>
HRESULT CopyN(CharT* dest, size_t cch, const CharT* src, size_t max) {
  if (!ValidDest(dest, cch)) return STRSAFE_E_INVALID_PARAMETER;
  if (!src || max > STRSAFE_MAX_CCH) {
    dest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  return CopyInto(dest, cch, 0, src, max);
}

// The destination must already be NUL-terminated inside its size; otherwise nothing changes.
template <typename CharT>
HRESULT CatN(CharT* dest, size_t cch, const CharT* src, size_t max) {
  if (!dest || cch == 0 || cch > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  size_t at = Length(dest, cch);
  if (at == cch) return STRSAFE_E_INVALID_PARAMETER;
  if (!src || max > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  return CopyInto(dest, cch, at, src, max);
}

template <typename CharT, typename Formatter>
HRESULT VPrintf(CharT* dest, size_t cch, const CharT* format, va_list args, Formatter formatter) {
  if (!ValidDest(dest, cch)) return STRSAFE_E_INVALID_PARAMETER;
  if (!format) {
    dest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  size_t n = formatter(dest, cch, format, args, zrkv::FormatDialect::Crt);
  return n < cch ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}

template <typename CharT>
HRESULT LengthOf(const CharT* s, size_t cchMax, size_t* pcch) {
  HRESULT hr = S_OK;
  size_t n = 0;
  if (!s || cchMax > STRSAFE_MAX_CCH) {
    hr = STRSAFE_E_INVALID_PARAMETER;
  } else {
    n = Length(s, cchMax);
    if (n == cchMax) {
      n = 0;
      hr = STRSAFE_E_INVALID_PARAMETER;
    }
  }
  if (pcch) *pcch = n;
  return hr;
}

}  // namespace

ZRKV_BEGIN_API

HRESULT StringCchCopyW(STRSAFE_LPWSTR pszDest, size_t cchDest, STRSAFE_LPCWSTR pszSrc) {
  return CopyN(pszDest, cchDest, pszSrc, STRSAFE_MAX_CCH);
}
HRESULT StringCchCopyA(STRSAFE_LPSTR pszDest, size_t cchDest, STRSAFE_LPCSTR pszSrc) {
  return CopyN(pszDest, cchDest, pszSrc, STRSAFE_MAX_CCH);
}
HRESULT StringCchCopyNW(STRSAFE_LPWSTR pszDest, size_t cchDest, STRSAFE_PCNZWCH pszSrc, size_t cchToCopy) {
  return CopyN(pszDest, cchDest, pszSrc, cchToCopy);
}
HRESULT StringCchCopyNA(STRSAFE_LPSTR pszDest, size_t cchDest, STRSAFE_LPCSTR pszSrc, size_t cchToCopy) {
  return CopyN(pszDest, cchDest, pszSrc, cchToCopy);
}

HRESULT StringCchCatW(STRSAFE_LPWSTR pszDest, size_t cchDest, STRSAFE_LPCWSTR pszSrc) {
  return CatN(pszDest, cchDest, pszSrc, STRSAFE_MAX_CCH);
}
HRESULT StringCchCatA(STRSAFE_LPSTR pszDest, size_t cchDest, STRSAFE_LPCSTR pszSrc) {
  return CatN(pszDest, cchDest, pszSrc, STRSAFE_MAX_CCH);
}
HRESULT StringCchCatNW(STRSAFE_LPWSTR pszDest, size_t cchDest, STRSAFE_PCNZWCH pszSrc, size_t cchToAppend) {
  return CatN(pszDest, cchDest, pszSrc, cchToAppend);
}
HRESULT StringCchCatNA(STRSAFE_LPSTR pszDest, size_t cchDest, STRSAFE_LPCSTR pszSrc, size_t cchToAppend) {
  return CatN(pszDest, cchDest, pszSrc, cchToAppend);
}

HRESULT StringCchVPrintfW(STRSAFE_LPWSTR pszDest, size_t cchDest, STRSAFE_LPCWSTR pszFormat, va_list argList) {
  return VPrintf(pszDest, cchDest, pszFormat, argList, zrkv::FormatW);
}
HRESULT StringCchVPrintfA(STRSAFE_LPSTR pszDest, size_t cchDest, STRSAFE_LPCSTR pszFormat, va_list argList) {
  return VPrintf(pszDest, cchDest, pszFormat, argList, zrkv::FormatA);
}
HRESULT StringCchPrintfW(STRSAFE_LPWSTR pszDest, size_t cchDest, STRSAFE_LPCWSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  HRESULT hr = StringCchVPrintfW(pszDest, cchDest, pszFormat, args);
  va_end(args);
  return hr;
}
HRESULT StringCchPrintfA(STRSAFE_LPSTR pszDest, size_t cchDest, STRSAFE_LPCSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  HRESULT hr = StringCchVPrintfA(pszDest, cchDest, pszFormat, args);
  va_end(args);
  return hr;
}

HRESULT StringCchLengthW(STRSAFE_PCNZWCH psz, size_t cchMax, size_t* pcchLength) {
  return LengthOf(psz, cchMax, pcchLength);
}
HRESULT StringCchLengthA(STRSAFE_LPCSTR psz, size_t cchMax, size_t* pcchLength) {
  return LengthOf(psz, cchMax, pcchLength);
}

HRESULT StringCbCopyW(STRSAFE_LPWSTR pszDest, size_t cbDest, STRSAFE_LPCWSTR pszSrc) {
  return StringCchCopyW(pszDest, cbDest / sizeof(WCHAR), pszSrc);
}
HRESULT StringCbCopyA(STRSAFE_LPSTR pszDest, size_t cbDest, STRSAFE_LPCSTR pszSrc) {
  return StringCchCopyA(pszDest, cbDest, pszSrc);
}
HRESULT StringCbCatW(STRSAFE_LPWSTR pszDest, size_t cbDest, STRSAFE_LPCWSTR pszSrc) {
  return StringCchCatW(pszDest, cbDest / sizeof(WCHAR), pszSrc);
}
HRESULT StringCbCatA(STRSAFE_LPSTR pszDest, size_t cbDest, STRSAFE_LPCSTR pszSrc) {
  return StringCchCatA(pszDest, cbDest, pszSrc);
}
HRESULT StringCbPrintfW(STRSAFE_LPWSTR pszDest, size_t cbDest, STRSAFE_LPCWSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  HRESULT hr = StringCchVPrintfW(pszDest, cbDest / sizeof(WCHAR), pszFormat, args);
  va_end(args);
  return hr;
}
HRESULT StringCbPrintfA(STRSAFE_LPSTR pszDest, size_t cbDest, STRSAFE_LPCSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  HRESULT hr = StringCchVPrintfA(pszDest, cbDest, pszFormat, args);
  va_end(args);
  return hr;
}
// The length in bytes, without the NUL.
HRESULT StringCbLengthW(STRSAFE_PCNZWCH psz, size_t cbMax, size_t* pcbLength) {
  size_t cch = 0;
  HRESULT hr = LengthOf(psz, cbMax / sizeof(WCHAR), &cch);
  if (pcbLength) *pcbLength = cch * sizeof(WCHAR);
  return hr;
}

ZRKV_END_API
