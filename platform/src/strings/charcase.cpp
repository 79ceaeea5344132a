// user32's character case and class functions.
#include <windows.h>

#include "nls/codepage.h"
#include "strings/casemap.h"

namespace {

// A "string" whose address fits in the low word is a character passed by value.
bool IsCharacterValue(const void* p) { return (reinterpret_cast<ULONG_PTR>(p) >> 16) == 0; }

using WideMap = char16_t (*)(char16_t);

LPWSTR MapWide(LPWSTR lpsz, WideMap map) {
  if (IsCharacterValue(lpsz)) {
    auto c = char16_t(reinterpret_cast<ULONG_PTR>(lpsz));
    return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(map(c)));
  }
  for (LPWSTR p = lpsz; *p; ++p) *p = map(*p);
  return lpsz;
}

DWORD MapWideBuff(LPWSTR lpsz, DWORD cch, WideMap map) {
  if (!lpsz) return 0;
  for (DWORD i = 0; i < cch; ++i) lpsz[i] = map(lpsz[i]);
  return cch;
}

// One ANSI character: in 1252 through its Unicode case (kept only when the result has a byte of
// its own); in a double-byte page ASCII letters only.
unsigned char MapAnsiByte(UINT cp, unsigned char b, WideMap map) {
  if (b < 0x80) return static_cast<unsigned char>(map(b));
  if (cp != 1252) return b;
  int mapped = zrkv::Encode1252(map(zrkv::Decode1252(b)));
  return mapped >= 0 ? static_cast<unsigned char>(mapped) : b;
}

DWORD MapAnsi(LPSTR s, size_t cch, bool toNul, WideMap map) {
  UINT cp = zrkv::ResolveCodePage(CP_ACP);
  size_t i = 0;
  for (; toNul ? s[i] != 0 : i < cch; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (cp != 1252 && zrkv::IsLeadByteIn(cp, b)) {
      // Leave the pair alone; the trail byte may look like an ASCII letter.
      if (toNul ? s[i + 1] == 0 : i + 1 >= cch) break;
      ++i;
      continue;
    }
    s[i] = char(MapAnsiByte(cp, b, map));
  }
  return DWORD(toNul ? i : cch);
}

LPSTR MapAnsiString(LPSTR lpsz, WideMap map) {
  if (IsCharacterValue(lpsz)) {
    UINT cp = zrkv::ResolveCodePage(CP_ACP);
    auto b = static_cast<unsigned char>(reinterpret_cast<ULONG_PTR>(lpsz));
    return reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(MapAnsiByte(cp, b, map)));
  }
  MapAnsi(lpsz, 0, true, map);
  return lpsz;
}

}  // namespace

ZRKV_BEGIN_API

LPWSTR WINAPI CharUpperW(LPWSTR lpsz) { return MapWide(lpsz, zrkv::UpperChar); }
LPWSTR WINAPI CharLowerW(LPWSTR lpsz) { return MapWide(lpsz, zrkv::LowerChar); }
DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) { return MapWideBuff(lpsz, cchLength, zrkv::UpperChar); }
DWORD WINAPI CharLowerBuffW(LPWSTR lpsz, DWORD cchLength) { return MapWideBuff(lpsz, cchLength, zrkv::LowerChar); }

LPSTR WINAPI CharUpperA(LPSTR lpsz) { return MapAnsiString(lpsz, zrkv::UpperChar); }
LPSTR WINAPI CharLowerA(LPSTR lpsz) { return MapAnsiString(lpsz, zrkv::LowerChar); }
DWORD WINAPI CharUpperBuffA(LPSTR lpsz, DWORD cchLength) {
  return lpsz ? MapAnsi(lpsz, cchLength, false, zrkv::UpperChar) : 0;
}
DWORD WINAPI CharLowerBuffA(LPSTR lpsz, DWORD cchLength) {
  return lpsz ? MapAnsi(lpsz, cchLength, false, zrkv::LowerChar) : 0;
}

// One code unit on; a string's end stays where it is.
LPWSTR WINAPI CharNextW(LPCWSTR lpsz) {
  if (!lpsz) return nullptr;
  return const_cast<LPWSTR>(*lpsz ? lpsz + 1 : lpsz);
}

// One character on in the ANSI code page: a lead byte takes its trail with it.
LPSTR WINAPI CharNextA(LPCSTR lpsz) {
  if (!lpsz) return nullptr;
  if (!*lpsz) return const_cast<LPSTR>(lpsz);
  UINT cp = zrkv::ResolveCodePage(CP_ACP);
  if (zrkv::IsLeadByteIn(cp, static_cast<unsigned char>(*lpsz)) && lpsz[1]) return const_cast<LPSTR>(lpsz + 2);
  return const_cast<LPSTR>(lpsz + 1);
}

LPWSTR WINAPI CharPrevW(LPCWSTR lpszStart, LPCWSTR lpszCurrent) {
  if (!lpszStart || !lpszCurrent) return nullptr;
  return const_cast<LPWSTR>(lpszCurrent > lpszStart ? lpszCurrent - 1 : lpszStart);
}

// Walks from the start, since a byte before the current one may be either a lead or a trail.
LPSTR WINAPI CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent) {
  if (!lpszStart || !lpszCurrent) return nullptr;
  if (lpszCurrent <= lpszStart) return const_cast<LPSTR>(lpszStart);
  LPCSTR p = lpszStart, prev = lpszStart;
  while (p < lpszCurrent && *p) {
    prev = p;
    LPCSTR next = CharNextA(p);
    p = next;
  }
  return const_cast<LPSTR>(prev);
}

BOOL WINAPI IsCharAlphaW(WCHAR ch) { return zrkv::IsLetter(ch) ? TRUE : FALSE; }
BOOL WINAPI IsCharAlphaNumericW(WCHAR ch) {
  bool digit = (ch >= u'0' && ch <= u'9') || (ch >= 0xFF10 && ch <= 0xFF19);
  return (digit || zrkv::IsLetter(ch)) ? TRUE : FALSE;
}
BOOL WINAPI IsCharUpperW(WCHAR ch) { return zrkv::LowerChar(ch) != ch ? TRUE : FALSE; }
BOOL WINAPI IsCharLowerW(WCHAR ch) { return zrkv::UpperChar(ch) != ch ? TRUE : FALSE; }

BOOL WINAPI IsCharAlphaA(CHAR ch) {
  std::u16string w = zrkv::AcpToWide(std::string_view(&ch, 1));
  return w.size() == 1 && IsCharAlphaW(w[0]);
}
BOOL WINAPI IsCharAlphaNumericA(CHAR ch) {
  std::u16string w = zrkv::AcpToWide(std::string_view(&ch, 1));
  return w.size() == 1 && IsCharAlphaNumericW(w[0]);
}

ZRKV_END_API
