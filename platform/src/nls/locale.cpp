// Locale information and the default languages, answered from the process's settings.
#include <windows.h>
#include <zrkv/locale.h>

#include <atomic>
#include <cstring>
#include <string>

#include "codepage.h"
#include "strings/casemap.h"

namespace {

// What GetLocaleInfoW tells about one locale. The names are the English ones that a
// system with an English UI gives for LOCALE_SLANGUAGE and LOCALE_SCOUNTRY.
struct LocaleEntry {
  LANGID langId;
  const char16_t* displayName;   // LOCALE_SLANGUAGE
  const char16_t* englishLanguage;
  const char16_t* nativeLanguage;
  const char16_t* abbrevLanguage;
  const char16_t* country;       // LOCALE_SCOUNTRY and LOCALE_SENGCOUNTRY
  const char16_t* abbrevCountry;
  const char16_t* iso639;
  const char16_t* iso3166;
  const char16_t* name;          // LOCALE_SNAME
  DWORD countryCode;             // LOCALE_ICOUNTRY: the international dialling code
  DWORD measure;                 // 0 metric, 1 U.S.
  DWORD paperSize;               // 1 letter, 9 A4
  UINT ansiCodePage;
  UINT oemCodePage;
  const char16_t* decimal;
  const char16_t* thousand;
  const char16_t* list;
};

constexpr LocaleEntry kLocales[] = {
    {0x0409, u"English (United States)", u"English", u"English", u"ENU", u"United States", u"USA", u"en", u"US", u"en-US", 1, 1, 1, 1252, 437, u".", u",", u","},
    {0x0809, u"English (United Kingdom)", u"English", u"English", u"ENG", u"United Kingdom", u"GBR", u"en", u"GB", u"en-GB", 44, 0, 9, 1252, 850, u".", u",", u","},
    {0x0411, u"Japanese (Japan)", u"Japanese", u"\u65E5\u672C\u8A9E", u"JPN", u"Japan", u"JPN", u"ja", u"JP", u"ja-JP", 81, 0, 9, 932, 932, u".", u",", u","},
    {0x0407, u"German (Germany)", u"German", u"Deutsch", u"DEU", u"Germany", u"DEU", u"de", u"DE", u"de-DE", 49, 0, 9, 1252, 850, u",", u".", u";"},
    {0x0C07, u"German (Austria)", u"German", u"Deutsch", u"DEA", u"Austria", u"AUT", u"de", u"AT", u"de-AT", 43, 0, 9, 1252, 850, u",", u"\u00A0", u";"},
    {0x040C, u"French (France)", u"French", u"fran\u00E7ais", u"FRA", u"France", u"FRA", u"fr", u"FR", u"fr-FR", 33, 0, 9, 1252, 850, u",", u"\u00A0", u";"},
    {0x0410, u"Italian (Italy)", u"Italian", u"italiano", u"ITA", u"Italy", u"ITA", u"it", u"IT", u"it-IT", 39, 0, 9, 1252, 850, u",", u".", u";"},
    {0x0C0A, u"Spanish (Spain, International Sort)", u"Spanish", u"espa\u00F1ol", u"ESN", u"Spain", u"ESP", u"es", u"ES", u"es-ES", 34, 0, 9, 1252, 850, u",", u".", u";"},
    {0x040A, u"Spanish (Spain, Traditional Sort)", u"Spanish", u"espa\u00F1ol", u"ESP", u"Spain", u"ESP", u"es", u"ES", u"es-ES_tradnl", 34, 0, 9, 1252, 850, u",", u".", u";"},
    {0x0413, u"Dutch (Netherlands)", u"Dutch", u"Nederlands", u"NLD", u"Netherlands", u"NLD", u"nl", u"NL", u"nl-NL", 31, 0, 9, 1252, 850, u",", u".", u";"},
    {0x0804, u"Chinese (Simplified, China)", u"Chinese", u"\u4E2D\u6587", u"CHS", u"China", u"CHN", u"zh", u"CN", u"zh-CN", 86, 0, 9, 936, 936, u".", u",", u","},
    {0x0404, u"Chinese (Traditional, Taiwan)", u"Chinese", u"\u4E2D\u6587", u"CHT", u"Taiwan", u"TWN", u"zh", u"TW", u"zh-TW", 886, 0, 9, 950, 950, u".", u",", u","},
    {0x0412, u"Korean (Korea)", u"Korean", u"\uD55C\uAD6D\uC5B4", u"KOR", u"Korea", u"KOR", u"ko", u"KR", u"ko-KR", 82, 0, 9, 949, 949, u".", u",", u","},
    {0x0416, u"Portuguese (Brazil)", u"Portuguese", u"portugu\u00EAs", u"PTB", u"Brazil", u"BRA", u"pt", u"BR", u"pt-BR", 55, 0, 9, 1252, 850, u",", u".", u";"},
    {0x0816, u"Portuguese (Portugal)", u"Portuguese", u"portugu\u00EAs", u"PTG", u"Portugal", u"PRT", u"pt", u"PT", u"pt-PT", 351, 0, 9, 1252, 850, u",", u"\u00A0", u";"},
    {0x041D, u"Swedish (Sweden)", u"Swedish", u"svenska", u"SVE", u"Sweden", u"SWE", u"sv", u"SE", u"sv-SE", 46, 0, 9, 1252, 850, u",", u"\u00A0", u";"},
    // A language the package ships no resources for, so that fall-backs can be tested.
    {0x0419, u"Russian (Russia)", u"Russian", u"\u0440\u0443\u0441\u0441\u043A\u0438\u0439", u"RUS", u"Russia", u"RUS", u"ru", u"RU", u"ru-RU", 7, 0, 9, 1251, 866, u",", u"\u00A0", u";"},
    {0x007F, u"Invariant Language (Invariant Country)", u"Invariant Language", u"Invariant Language", u"IVL", u"Invariant Country", u"IVC", u"iv", u"IV", u"", 1, 0, 9, 1252, 437, u".", u",", u","},
};

constexpr LANGID kDefaultLanguage = 0x0409;

std::atomic<LANGID> g_userLanguage{kDefaultLanguage};
std::atomic<LANGID> g_systemLanguage{kDefaultLanguage};
std::atomic<LANGID> g_userUILanguage{0};    // 0: follows the user language
std::atomic<LANGID> g_systemUILanguage{0};  // 0: follows the system language
thread_local LCID t_threadLocale = 0;       // 0: follows the user's default locale

const LocaleEntry* FindLanguage(LANGID id) {
  for (const LocaleEntry& e : kLocales)
    if (e.langId == id) return &e;
  // A neutral sublanguage (LANG_JAPANESE alone) means the language's main locale.
  if (SUBLANGID(id) == SUBLANG_NEUTRAL)
    for (const LocaleEntry& e : kLocales)
      if (PRIMARYLANGID(e.langId) == PRIMARYLANGID(id)) return &e;
  return nullptr;
}

// The sort ID in the high word does not change any answer given here.
const LocaleEntry* FindLocale(LCID lcid) {
  LANGID id = LANGIDFROMLCID(lcid);
  switch (id) {
    case LANG_USER_DEFAULT:
    case 0x0000:  // LOCALE_NEUTRAL
    case 0x0C00:  // LOCALE_CUSTOM_DEFAULT
    case 0x1000:  // LOCALE_CUSTOM_UNSPECIFIED
      return FindLanguage(g_userLanguage.load());
    case 0x1400:  // LOCALE_CUSTOM_UI_DEFAULT
      return FindLanguage(GetUserDefaultUILanguage());
    case LANG_SYSTEM_DEFAULT:
      return FindLanguage(g_systemLanguage.load());
    default:
      return FindLanguage(id);
  }
}

bool IsNumericType(LCTYPE type) {
  switch (type) {
    case LOCALE_ILANGUAGE:
    case LOCALE_ICOUNTRY:
    case LOCALE_IDEFAULTLANGUAGE:
    case LOCALE_IDEFAULTCOUNTRY:
    case LOCALE_IDEFAULTCODEPAGE:
    case LOCALE_IDEFAULTANSICODEPAGE:
    case LOCALE_IMEASURE:
    case LOCALE_IPAPERSIZE:
      return true;
    default:
      return false;
  }
}

// The answer as text, or false for a type this layer does not know.
bool LocaleText(const LocaleEntry& e, LCTYPE type, std::u16string& out, DWORD& number) {
  auto hex4 = [](DWORD v) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string s(4, u'0');
    for (int i = 3; i >= 0; --i, v >>= 4) s[size_t(i)] = digits[v & 0xF];
    return s;
  };
  auto dec = [](DWORD v) {
    std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  };
  switch (type) {
    case LOCALE_ILANGUAGE:
    case LOCALE_IDEFAULTLANGUAGE:
      number = e.langId;
      out = hex4(e.langId);
      return true;
    case LOCALE_ICOUNTRY:
    case LOCALE_IDEFAULTCOUNTRY:
      number = e.countryCode;
      out = dec(number);
      return true;
    case LOCALE_IDEFAULTCODEPAGE:
      number = e.oemCodePage;
      out = dec(number);
      return true;
    case LOCALE_IDEFAULTANSICODEPAGE:
      number = e.ansiCodePage;
      out = dec(number);
      return true;
    case LOCALE_IMEASURE:
      number = e.measure;
      out = dec(number);
      return true;
    case LOCALE_IPAPERSIZE:
      number = e.paperSize;
      out = dec(number);
      return true;
    case LOCALE_SLANGUAGE: out = e.displayName; return true;
    case LOCALE_SENGLANGUAGE: out = e.englishLanguage; return true;
    case LOCALE_SNATIVELANGNAME: out = e.nativeLanguage; return true;
    case LOCALE_SABBREVLANGNAME: out = e.abbrevLanguage; return true;
    case LOCALE_SCOUNTRY:
    case LOCALE_SENGCOUNTRY: out = e.country; return true;
    case LOCALE_SABBREVCTRYNAME: out = e.abbrevCountry; return true;
    case LOCALE_SISO639LANGNAME: out = e.iso639; return true;
    case LOCALE_SISO3166CTRYNAME: out = e.iso3166; return true;
    case LOCALE_SNAME: out = e.name; return true;
    case LOCALE_SDECIMAL: out = e.decimal; return true;
    case LOCALE_STHOUSAND: out = e.thousand; return true;
    case LOCALE_SLIST: out = e.list; return true;
    default: return false;
  }
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Looks the answer up: the text (with its NUL) or the number as raw units. `unitsPerNumber` is
// how many buffer units a DWORD takes (2 WCHARs, 4 chars).
template <typename Emit>
int QueryLocale(LCID lcid, LCTYPE type, Emit emit) {
  const LCTYPE modifiers = LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER;
  LCTYPE base = type & ~modifiers;
  const LocaleEntry* e = FindLocale(lcid);
  if (!e) return Fail(ERROR_INVALID_PARAMETER);
  if ((type & LOCALE_RETURN_NUMBER) && !IsNumericType(base)) return Fail(ERROR_INVALID_FLAGS);
  std::u16string text;
  DWORD number = 0;
  if (!LocaleText(*e, base, text, number)) return Fail(ERROR_INVALID_FLAGS);
  return emit(text, number, (type & LOCALE_RETURN_NUMBER) != 0);
}

template <typename CharT>
int Deliver(const CharT* data, size_t units, CharT* buffer, int cch) {
  if (cch < 0 || (cch > 0 && !buffer)) return Fail(ERROR_INVALID_PARAMETER);
  if (cch == 0) return int(units);
  if (units > size_t(cch)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(buffer, data, units * sizeof(CharT));
  return int(units);
}

}  // namespace

ZRKV_BEGIN_API

// cchData 0 asks for the size, NUL included; with LOCALE_RETURN_NUMBER the answer is a DWORD
// that takes sizeof(DWORD) / sizeof(WCHAR) units.
int WINAPI GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
  if (cchData < 0 || (cchData > 0 && !lpLCData)) return Fail(ERROR_INVALID_PARAMETER);
  return QueryLocale(Locale, LCType, [&](const std::u16string& text, DWORD number, bool asNumber) {
    if (asNumber) {
      WCHAR units[2];
      memcpy(units, &number, sizeof(number));
      return Deliver<WCHAR>(units, 2, lpLCData, cchData);
    }
    return Deliver<WCHAR>(text.c_str(), text.size() + 1, lpLCData, cchData);
  });
}

// The text in the locale's own ANSI code page, or the process's with LOCALE_USE_CP_ACP.
int WINAPI GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  if (cchData < 0 || (cchData > 0 && !lpLCData)) return Fail(ERROR_INVALID_PARAMETER);
  const LocaleEntry* e = FindLocale(Locale);
  UINT cp = zrkv::AnsiCodePage();
  if (e && !(LCType & LOCALE_USE_CP_ACP) && zrkv::IsConvertibleCodePage(e->ansiCodePage)) cp = e->ansiCodePage;
  return QueryLocale(Locale, LCType, [&](const std::u16string& text, DWORD number, bool asNumber) {
    if (asNumber) {
      char bytes[4];
      memcpy(bytes, &number, sizeof(number));
      return Deliver<char>(bytes, 4, lpLCData, cchData);
    }
    std::string out;
    zrkv::EncodeWide(cp, std::u16string_view(text.c_str(), text.size() + 1), zrkv::EncodeOptions{}, out);
    return Deliver<char>(out.data(), out.size(), lpLCData, cchData);
  });
}

BOOL WINAPI IsValidLocale(LCID Locale, DWORD dwFlags) {
  if (dwFlags != LCID_INSTALLED && dwFlags != LCID_SUPPORTED) return FALSE;
  LANGID id = LANGIDFROMLCID(Locale);
  // Only concrete locales are valid; the default pseudo-locales are not.
  if (id == LANG_USER_DEFAULT || id == LANG_SYSTEM_DEFAULT || id == 0) return FALSE;
  return FindLanguage(id) ? TRUE : FALSE;
}

LANGID WINAPI GetUserDefaultLangID(void) { return g_userLanguage.load(); }
LANGID WINAPI GetSystemDefaultLangID(void) { return g_systemLanguage.load(); }

LANGID WINAPI GetUserDefaultUILanguage(void) {
  LANGID ui = g_userUILanguage.load();
  return ui ? ui : g_userLanguage.load();
}

LANGID WINAPI GetSystemDefaultUILanguage(void) {
  LANGID ui = g_systemUILanguage.load();
  return ui ? ui : g_systemLanguage.load();
}

LCID WINAPI GetUserDefaultLCID(void) { return MAKELCID(g_userLanguage.load(), SORT_DEFAULT); }
LCID WINAPI GetSystemDefaultLCID(void) { return MAKELCID(g_systemLanguage.load(), SORT_DEFAULT); }
// Threads start in the user's locale and keep it until SetThreadLocale chooses another.
LCID WINAPI GetThreadLocale(void) {
  LCID chosen = t_threadLocale;
  return chosen ? chosen : GetUserDefaultLCID();
}

// The default pseudo-locales are taken as the locale they stand for at the time of the call, as
// Windows does; any other locale must be one that GetLocaleInfoW knows.
BOOL WINAPI SetThreadLocale(LCID Locale) {
  LANGID id = LANGIDFROMLCID(Locale);
  if (id == LANG_USER_DEFAULT) {
    Locale = GetUserDefaultLCID();
  } else if (id == LANG_SYSTEM_DEFAULT) {
    Locale = GetSystemDefaultLCID();
  } else if (id == 0 || !FindLanguage(id)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t_threadLocale = Locale;
  return TRUE;
}

// Windows compares linguistically; this compares code units in order (case folded with
// NORM_IGNORECASE), which agrees with it on the names and keys the package compares. Width,
// kana and non-spacing distinctions are not folded, so those flags are refused.
int WINAPI CompareStringW(LCID Locale, DWORD dwCmpFlags, PCNZWCH lpString1, int cchCount1,
                          PCNZWCH lpString2, int cchCount2) {
  (void)Locale;
  if (!lpString1 || !lpString2 || cchCount1 < -1 || cchCount2 < -1) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD supported = NORM_IGNORECASE | LINGUISTIC_IGNORECASE | SORT_STRINGSORT;
  if (dwCmpFlags & ~supported) return Fail(ERROR_INVALID_FLAGS);
  bool fold = dwCmpFlags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE);
  // A counted string also ends at its first NUL.
  auto view = [](PCNZWCH s, int cch) {
    std::u16string_view v = cch < 0 ? std::u16string_view(s) : std::u16string_view(s, size_t(cch));
    return v.substr(0, v.find(u'\0'));
  };
  std::u16string_view s1 = view(lpString1, cchCount1), s2 = view(lpString2, cchCount2);
  size_t n1 = s1.size(), n2 = s2.size();
  for (size_t i = 0; i < n1 && i < n2; ++i) {
    char16_t a = fold ? zrkv::FoldCase(lpString1[i]) : lpString1[i];
    char16_t b = fold ? zrkv::FoldCase(lpString2[i]) : lpString2[i];
    if (a != b) return a < b ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  return n1 == n2 ? CSTR_EQUAL : (n1 < n2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN);
}

BOOL ZrkvSetLanguage(LANGID user, LANGID system) {
  if (!FindLanguage(user) || !FindLanguage(system)) return FALSE;
  g_userLanguage.store(user);
  g_systemLanguage.store(system);
  return TRUE;
}

BOOL ZrkvSetUILanguage(LANGID user, LANGID system) {
  if ((user && !FindLanguage(user)) || (system && !FindLanguage(system))) return FALSE;
  g_userUILanguage.store(user);
  g_systemUILanguage.store(system);
  return TRUE;
}

BOOL ZrkvSetAnsiCodePage(UINT codePage) {
  if (codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP ||
      !zrkv::IsConvertibleCodePage(codePage))
    return FALSE;
  zrkv::SetAnsiCodePageSetting(codePage);
  return TRUE;
}

void ZrkvResetLocale(void) {
  t_threadLocale = 0;
  g_userLanguage.store(kDefaultLanguage);
  g_systemLanguage.store(kDefaultLanguage);
  g_userUILanguage.store(0);
  g_systemUILanguage.store(0);
  zrkv::SetAnsiCodePageSetting(1252);
}

ZRKV_END_API
