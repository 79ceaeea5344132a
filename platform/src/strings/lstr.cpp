// kernel32's lstr* functions. Windows runs them under an exception handler, so a NULL string
// gives NULL (or 0) instead of a fault; these check for NULL and answer the same way.
#include <windows.h>

#include <cstring>

#include "nls/codepage.h"
#include "strings/casemap.h"

namespace {

template <typename CharT>
CharT* Copy(CharT* dst, const CharT* src) {
  if (!dst || !src) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t n = std::char_traits<CharT>::length(src);
  memmove(dst, src, (n + 1) * sizeof(CharT));
  return dst;
}

// At most max - 1 characters and always a NUL when max > 0; max <= 0 writes nothing.
template <typename CharT>
CharT* CopyN(CharT* dst, const CharT* src, int max) {
  if (!dst || !src) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (max <= 0) return dst;
  size_t i = 0;
  for (; i + 1 < size_t(max) && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

template <typename CharT>
CharT* Cat(CharT* dst, const CharT* src) {
  if (!dst || !src) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Copy(dst + std::char_traits<CharT>::length(dst), src);
  return dst;
}

// NULL sorts before every string, as in Windows.
template <typename CharT, typename Key>
int Compare(const CharT* a, const CharT* b, Key key) {
  if (!a || !b) return (a == b) ? 0 : (a ? 1 : -1);
  for (;; ++a, ++b) {
    if (*a == *b) {
      if (!*a) return 0;
      continue;
    }
    auto ka = key(*a), kb = key(*b);
    if (ka != kb) return ka < kb ? -1 : 1;
  }
}

// Case-insensitive ANSI comparison: in 1252 every byte is decoded and folded; in a double-byte
// page only single-byte ASCII letters fold, never the trail byte of a pair.
int CompareNoCaseAnsi(const char* a, const char* b) {
  if (!a || !b) return (a == b) ? 0 : (a ? 1 : -1);
  UINT cp = zrkv::ResolveCodePage(CP_ACP);
  bool trailA = false, trailB = false;
  auto key = [cp](unsigned char c, bool& trail) -> char16_t {
    if (trail) {
      trail = false;
      return c;
    }
    if (cp == 1252) return zrkv::FoldCase(zrkv::Decode1252(c));
    if (zrkv::IsLeadByteIn(cp, c)) {
      trail = true;
      return c;
    }
    return c < 0x80 ? zrkv::FoldCase(c) : c;
  };
  for (;; ++a, ++b) {
    char16_t ka = key(static_cast<unsigned char>(*a), trailA);
    char16_t kb = key(static_cast<unsigned char>(*b), trailB);
    if (ka != kb) return ka < kb ? -1 : 1;
    if (!*a) return 0;
  }
}

}  // namespace

ZRKV_BEGIN_API

int WINAPI lstrlenW(LPCWSTR lpString) { return lpString ? int(std::char_traits<char16_t>::length(lpString)) : 0; }
int WINAPI lstrlenA(LPCSTR lpString) { return lpString ? int(strlen(lpString)) : 0; }

LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) { return Copy(lpString1, lpString2); }
LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) { return Copy(lpString1, lpString2); }

LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
  return CopyN(lpString1, lpString2, iMaxLength);
}
LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
  return CopyN(lpString1, lpString2, iMaxLength);
}

LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) { return Cat(lpString1, lpString2); }
LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2) { return Cat(lpString1, lpString2); }

// Windows compares with its word-sort collation; this is an ordinal comparison of code units
// with the sign normalised to -1, 0 or 1. Equal strings are equal either way, and the package
// only sorts and looks up names, where the code-unit order is stable and locale-independent.
int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
  return Compare(lpString1, lpString2, [](char16_t c) { return c; });
}
int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
  return Compare(lpString1, lpString2, [](char c) { return static_cast<unsigned char>(c); });
}

// Ordinal on the case-folded code units (see FoldCase), with the sign normalised.
int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
  return Compare(lpString1, lpString2, [](char16_t c) { return zrkv::FoldCase(c); });
}
int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
  return CompareNoCaseAnsi(lpString1, lpString2);
}

ZRKV_END_API
