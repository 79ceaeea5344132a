// Code-page conversion (1252, 932, UTF-8) with its size and error protocol, and the locale
// answers that follow the process's language settings.
#include <windows.h>
#include <zrkv/locale.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The locale settings belong to the process, not to a test, so the reset runs before and after
// each test. A test that leaves 932 or a German locale behind would otherwise change what CP_ACP
// and LOCALE_USER_DEFAULT mean in the next one.
class NlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZrkvResetLocale();
    // Clears a code left by earlier work, including the reset above, so an error read in a test
    // body comes from that body.
    SetLastError(ERROR_SUCCESS);
  }
  void TearDown() override { ZrkvResetLocale(); }

  // Converts in two calls: a size query with a null buffer, then a conversion into a buffer of
  // exactly that size, which must report the same count. The length is passed explicitly, so no
  // NUL is counted. Empty input also yields "<fail>", because a length of 0 is refused.
  static std::u16string ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
    int n = MultiByteToWideChar(cp, flags, bytes.data(), int(bytes.size()), nullptr, 0);
    if (n <= 0) return u"<fail>";
    std::u16string out(size_t(n), u'\0');
    EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), int(bytes.size()), out.data(), n), n);
    return out;
  }
  // The mirror of ToWide, with the same two calls. The last two arguments stay null because UTF-8
  // refuses a default character or a used-default flag.
  static std::string ToBytes(UINT cp, const std::u16string& wide, DWORD flags = 0) {
    int n = WideCharToMultiByte(cp, flags, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return "<fail>";
    std::string out(size_t(n), '\0');
    EXPECT_EQ(WideCharToMultiByte(cp, flags, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr), n);
    return out;
  }
};

// The two strings must be each other's image in both directions, so a one-way mapping does not
// belong in this table. Both are NUL-terminated and cannot hold an embedded NUL.
struct RoundTrip {
  UINT codePage;
  const char* bytes;
  const char16_t* wide;
};

// Checks each pair four ways: the size with the NUL counted, bytes to wide, wide to bytes, and
// bytes to wide again in strict mode.
TEST_F(NlsTest, CodePagesRoundTrip) {
  const RoundTrip cases[] = {
      {1252, "caf\xE9 \x80\x9F\x8A", u"caf\u00E9 \u20AC\u0178\u0160"},
      {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},  // undefined bytes keep their value
      {932, "\x93\xFA\x96\x7B\x8C\xEA", u"\u65E5\u672C\u8A9E"},
      {932, "a\\~\xB1\x81\x5F", u"a\\~\uFF71\uFF3C"},  // 0x5C stays a backslash; half-width kana
      {CP_UTF8, "\xE6\x97\xA5 \xF0\x9F\x98\x80", u"\u65E5 \U0001F600"},
  };
  for (const RoundTrip& c : cases) {
    // The copy drops the terminating NUL, so the helper calls below count one unit fewer than the
    // -1 query.
    std::string bytes = c.bytes;
    // -1: the string and its NUL, counted in the result.
    int needed = MultiByteToWideChar(c.codePage, 0, c.bytes, -1, nullptr, 0);
    // Counts UTF-16 units, not characters. The six bytes of the first 932 row make three units and
    // a NUL, so 4; the UTF-8 row has a surrogate pair, so two units, a space and the pair make 4,
    // and the NUL makes 5.
    EXPECT_EQ(needed, int(std::char_traits<char16_t>::length(c.wide)) + 1) << c.codePage;
    EXPECT_EQ(ToWide(c.codePage, bytes), c.wide) << c.codePage;
    EXPECT_EQ(ToBytes(c.codePage, c.wide), bytes) << c.codePage;
    // Strict mode must accept these rows too, including the 1252 bytes such as 0x81 that have no
    // assigned character.
    EXPECT_EQ(ToWide(c.codePage, bytes, MB_ERR_INVALID_CHARS), c.wide) << c.codePage;
  }
}

// CP_ACP and CP_THREAD_ACP are resolved when a conversion is called, so changing the setting
// changes how the same constant decodes. The OEM code page moves with it, from 437 to 932.
TEST_F(NlsTest, AnsiCodePageFollowsTheSetting) {
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
  EXPECT_EQ(ToWide(CP_ACP, "\xE9"), u"\u00E9");
  ASSERT_TRUE(ZrkvSetAnsiCodePage(932));
  EXPECT_EQ(GetACP(), 932u);
  EXPECT_EQ(GetOEMCP(), 932u);
  EXPECT_EQ(ToWide(CP_ACP, "\x93\xFA"), u"\u65E5");
  EXPECT_EQ(ToBytes(CP_THREAD_ACP, u"\u65E5"), "\x93\xFA");
  EXPECT_TRUE(IsDBCSLeadByte(0x93));
  // An unknown number is refused, and so is CP_ACP, which stands for the setting itself and cannot
  // be its value. The check that follows shows 932 is still in force.
  EXPECT_FALSE(ZrkvSetAnsiCodePage(12345));
  EXPECT_FALSE(ZrkvSetAnsiCodePage(CP_ACP));
  EXPECT_EQ(GetACP(), 932u);

  // CP_ACP is an alias rather than a code page, so it is not valid here although the conversion
  // calls accept it.
  const std::pair<UINT, BOOL> valid[] = {{1252, TRUE}, {932, TRUE}, {CP_UTF8, TRUE}, {CP_ACP, FALSE},
                                         {CP_UTF7, FALSE}, {12345, FALSE}};
  for (auto [cp, expected] : valid) EXPECT_EQ(IsValidCodePage(cp), expected) << cp;

  CPINFO info;
  ASSERT_TRUE(GetCPInfo(932, &info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  // Lead bytes are listed as inclusive ranges, 0x81 to 0x9F and 0xE0 to 0xFC, closed by a pair of
  // zeros. Just these six bytes are compared.
  const BYTE lead[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  EXPECT_EQ(memcmp(info.LeadByte, lead, sizeof(lead)), 0);
  ASSERT_TRUE(GetCPInfo(1252, &info));
  EXPECT_EQ(info.MaxCharSize, 1u);
  EXPECT_EQ(info.DefaultChar[0], '?');
}

// Each thread converts with its own converter state, so concurrent conversions do not mix.
TEST_F(NlsTest, ConcurrentConversionsStayIndependent) {
  std::vector<std::thread> threads;
  // One slot per thread, sized before the threads start: the vector does not reallocate and no two
  // threads touch the same int, so no lock is needed.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([t, &failures] {
      // Neighbouring threads convert different texts of different byte lengths: three double-byte
      // characters and a half-width kana take 7 bytes, four double-byte characters take 8. State
      // leaking between threads would therefore show as a wrong length or text.
      const std::u16string text = t % 2 ? u"\u65E5\u672C\u8A9E\uFF71" : u"\u30D7\u30EA\u30F3\u30BF";
      for (int i = 0; i < 500; ++i) {
        char bytes[32];
        WCHAR back[32];
        int n = WideCharToMultiByte(932, 0, text.data(), int(text.size()), bytes, 32, nullptr, nullptr);
        int m = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes, n, back, 32);
        // A failed conversion returns 0, and the clamp keeps a non-positive count from becoming a
        // huge size_t.
        if (n <= 0 || std::u16string(back, size_t(m > 0 ? m : 0)) != text) ++failures[size_t(t)];
      }
    });
  }
  // The joins must come before the counters are read.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// The length is explicit so that a sequence can be cut off without a NUL following it in the
// input. Strict mode is expected to refuse each row.
struct BadInput {
  UINT codePage;
  const char* bytes;
  int length;
  const char16_t* lenient;  // what comes out without MB_ERR_INVALID_CHARS
};

TEST_F(NlsTest, InvalidInputIsReplacedOrRefused) {
  // In UTF-8, a prefix that could still have begun a valid sequence becomes one replacement: E3 81
  // gives a single U+FFFD. A byte that cannot continue what precedes it is replaced on its own: A0
  // may not follow ED, so ED A0 80 gives three. Code page 932 substitutes U+30FB instead.
  const BadInput cases[] = {
      {CP_UTF8, "a\xC3", 2, u"a\uFFFD"},                        // sequence cut at the end
      {CP_UTF8, "\xE3\x81" "A", 3, u"\uFFFDA"},                 // cut short: one replacement, 'A' kept
      {CP_UTF8, "\xC0\xAF", 2, u"\uFFFD\uFFFD"},                // overlong '/'
      {CP_UTF8, "\xED\xA0\x80", 3, u"\uFFFD\uFFFD\uFFFD"},      // an encoded surrogate
      {CP_UTF8, "\xF4\x90\x80\x80", 4, u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {932, "a\x81", 2, u"a\u30FB"},                            // lead byte at the end
      {932, "\x81 b", 3, u"\u30FB b"},                          // lead byte without its trail
      {932, "\x85\x40", 2, u"\u30FB"},                          // unassigned pair: one character
  };
  for (const BadInput& c : cases) {
    WCHAR out[16];
    // Resets the code so that the one checked below must come from the strict call of this row.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.codePage, MB_ERR_INVALID_CHARS, c.bytes, c.length, out, 16), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    int n = MultiByteToWideChar(c.codePage, 0, c.bytes, c.length, out, 16);
    EXPECT_EQ(std::u16string(out, size_t(n > 0 ? n : 0)), c.lenient) << c.codePage << " " << c.length;
  }
}

// Success returns a count and failure returns 0 with a last error. The cases separate a buffer
// that is too small, a bad argument and a bad flag, in both directions.
TEST_F(NlsTest, SizesAndArgumentsFollowTheErrorProtocol) {
  WCHAR wide[4];
  char bytes[4];
  // The conversion runs while the arguments are evaluated, so its last error is still current
  // inside the lambda. Clearing it at the end keeps the next failure from passing on an old code.
  auto expectFailure = [](int result, DWORD error) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(GetLastError(), error);
    SetLastError(0);
  };
  // Six characters and the NUL need 7 units, and there is room for 4.
  expectFailure(MultiByteToWideChar(CP_ACP, 0, "abcdef", -1, wide, 4), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 4), 4);  // the NUL just fits
  expectFailure(MultiByteToWideChar(CP_ACP, 0, nullptr, 3, wide, 4), ERROR_INVALID_PARAMETER);
  expectFailure(MultiByteToWideChar(CP_ACP, 0, "abc", 0, wide, 4), ERROR_INVALID_PARAMETER);
  // A length of -1 is a marker for a NUL-terminated source, not one of a range: -2 is refused, as
  // 0 is.
  expectFailure(MultiByteToWideChar(CP_ACP, 0, "abc", -2, wide, 4), ERROR_INVALID_PARAMETER);
  // A null destination goes with size 0, the size query. With a size of 4 it is an error.
  expectFailure(MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 4), ERROR_INVALID_PARAMETER);
  expectFailure(MultiByteToWideChar(CP_ACP, 0, "abc", 3, wide, -1), ERROR_INVALID_PARAMETER);
  expectFailure(MultiByteToWideChar(12345, 0, "abc", 3, wide, 4), ERROR_INVALID_PARAMETER);
  // MB_PRECOMPOSED is refused for UTF-8 but accepted for 1252 two calls down. Next to it, the
  // unknown bit 0x100 is enough to have the whole call refused.
  expectFailure(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "abc", 3, wide, 4), ERROR_INVALID_FLAGS);
  expectFailure(MultiByteToWideChar(1252, MB_PRECOMPOSED | 0x100, "abc", 3, wide, 4), ERROR_INVALID_FLAGS);
  EXPECT_EQ(MultiByteToWideChar(1252, MB_PRECOMPOSED, "abc", 3, wide, 4), 3);

  expectFailure(WideCharToMultiByte(CP_ACP, 0, u"abcdef", -1, bytes, 4, nullptr, nullptr), ERROR_INSUFFICIENT_BUFFER);
  // The same source that did not fit above: a size query is not bound by a buffer and reports 6
  // characters plus the NUL.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abcdef", -1, nullptr, 0, nullptr, nullptr), 7);
  expectFailure(WideCharToMultiByte(CP_ACP, 0, nullptr, 3, bytes, 4, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  expectFailure(WideCharToMultiByte(CP_ACP, 0, u"abc", 0, bytes, 4, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  expectFailure(WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"abc", 3, bytes, 4, nullptr, nullptr),
                ERROR_INVALID_FLAGS);
  // With UTF-8, passing either the used-default flag or a default character is an error, even for
  // text that needs neither.
  BOOL used = FALSE;
  expectFailure(WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, bytes, 4, nullptr, &used), ERROR_INVALID_PARAMETER);
  expectFailure(WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, bytes, 4, "?", nullptr), ERROR_INVALID_PARAMETER);

  // The destination may not overlap the source.
  char shared[16] = "abc";
  // Source and destination begin at the same address, and the wide output would overwrite bytes
  // that have not been read yet.
  expectFailure(MultiByteToWideChar(CP_ACP, 0, shared, 3, reinterpret_cast<LPWSTR>(shared), 4),
                ERROR_INVALID_PARAMETER);
}

TEST_F(NlsTest, UnmappableCharactersTakeTheDefaultCharacter) {
  char out[16];
  // Starts as TRUE so that the FALSE below proves the call wrote it.
  BOOL used = TRUE;
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"ab", 2, out, 16, nullptr, &used), 2);
  EXPECT_FALSE(used);
  // Five units go in and four bytes come out, since the two surrogates share one '?'.
  int n = WideCharToMultiByte(1252, 0, u"a\u03A9b\U0001F600", 5, out, 16, nullptr, &used);
  EXPECT_EQ(std::string(out, size_t(n)), "a?b?");  // a surrogate pair is one character
  EXPECT_TRUE(used);
  n = WideCharToMultiByte(1252, 0, u"a\u03A9", 2, out, 16, "#", &used);
  EXPECT_EQ(std::string(out, size_t(n)), "a#");

  // The set depends on the code page: 932 lacks U+00E9 but has the Greek letter, which 1252
  // replaced above. One '?' and a two-byte character make 3 bytes.
  n = WideCharToMultiByte(932, 0, u"\u00E9\u03A9", 2, out, 16, nullptr, &used);
  EXPECT_EQ(std::string(out, size_t(n)), "?\x83\xB6");
  EXPECT_TRUE(used);
  // The converter's one-way mapping of the yen sign to 0x5C is a best fit: refused on request.
  n = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, u"\u00A5\u65E5", 2, out, 16, nullptr, &used);
  EXPECT_EQ(std::string(out, size_t(n)), "?\x93\xFA");

  // UTF-8: an unpaired surrogate becomes U+FFFD, or fails with WC_ERR_INVALID_CHARS.
  n = WideCharToMultiByte(CP_UTF8, 0, u"a\xD800" "b", 3, out, 16, nullptr, nullptr);
  // EF BF BD is U+FFFD in UTF-8. The literals are split before "b" because that letter is a hex
  // digit and would be read as part of the escape.
  EXPECT_EQ(std::string(out, size_t(n)), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xD800", 2, out, 16, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
}

// Expected answers for one language, in the order the rows below are written. The numbers are
// strings because the call returns them as text unless LOCALE_RETURN_NUMBER is given.
struct LocaleRow {
  LANGID lang;
  const char16_t* measure;
  const char16_t* country;
  const char16_t* decimal;
  const char16_t* thousand;
  const char16_t* abbrev;
  const char16_t* iso639;
  const char16_t* iso3166;
  const char16_t* english;
  DWORD ansiCodePage;
};

// Returns the answer without its NUL, which the call counts, hence n - 1. A failure becomes
// "<fail>", which differs from an empty answer.
std::u16string Info(LCID lcid, LCTYPE type) {
  WCHAR buffer[128];
  int n = GetLocaleInfoW(lcid, type, buffer, 128);
  return n > 0 ? std::u16string(buffer, size_t(n - 1)) : u"<fail>";
}

TEST_F(NlsTest, LocaleAnswersFollowTheLanguageSetting) {
  const LocaleRow rows[] = {
      {0x0409, u"1", u"1", u".", u",", u"ENU", u"en", u"US", u"English", 1252},
      {0x0809, u"0", u"44", u".", u",", u"ENG", u"en", u"GB", u"English", 1252},
      {0x0411, u"0", u"81", u".", u",", u"JPN", u"ja", u"JP", u"Japanese", 932},
      {0x0407, u"0", u"49", u",", u".", u"DEU", u"de", u"DE", u"German", 1252},
      {0x040C, u"0", u"33", u",", u"\u00A0", u"FRA", u"fr", u"FR", u"French", 1252},
      {0x0404, u"0", u"886", u".", u",", u"CHT", u"zh", u"TW", u"Chinese", 950},
      {0x0416, u"0", u"55", u",", u".", u"PTB", u"pt", u"BR", u"Portuguese", 1252},
  };
  for (const LocaleRow& r : rows) {
    // The first argument is the user's language and the second the system's. Setting both alike
    // lets the user default, the system default and the explicit LCID share one expected row.
    ASSERT_TRUE(ZrkvSetLanguage(r.lang, r.lang));
    EXPECT_EQ(GetUserDefaultLangID(), r.lang);
    for (LCID lcid : {LCID(LOCALE_USER_DEFAULT), LCID(LOCALE_SYSTEM_DEFAULT), LCID(r.lang)}) {
      EXPECT_EQ(Info(lcid, LOCALE_IMEASURE), r.measure) << r.lang;
      EXPECT_EQ(Info(lcid, LOCALE_ICOUNTRY), r.country) << r.lang;
      EXPECT_EQ(Info(lcid, LOCALE_SDECIMAL), r.decimal) << r.lang;
      EXPECT_EQ(Info(lcid, LOCALE_STHOUSAND), r.thousand) << r.lang;
      EXPECT_EQ(Info(lcid, LOCALE_SABBREVLANGNAME), r.abbrev) << r.lang;
      EXPECT_EQ(Info(lcid, LOCALE_SISO639LANGNAME), r.iso639) << r.lang;
      EXPECT_EQ(Info(lcid, LOCALE_SISO3166CTRYNAME), r.iso3166) << r.lang;
      EXPECT_EQ(Info(lcid, LOCALE_SENGLANGUAGE), r.english) << r.lang;
    }
    DWORD number = 0;
    // With LOCALE_RETURN_NUMBER the buffer receives a DWORD, yet its size is still given in
    // WCHARs: 4 bytes / 2 = 2, which is also the result.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                             reinterpret_cast<LPWSTR>(&number), sizeof(number) / sizeof(WCHAR)),
              2);
    EXPECT_EQ(number, r.ansiCodePage);
  }
}

TEST_F(NlsTest, UserAndSystemLanguagesAreSeparate) {
  EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
  EXPECT_EQ(GetSystemDefaultUILanguage(), 0x0409);
  // The two languages differ on purpose, so an answer taken from the wrong one is visible:
  // Japanese for the user, German for the system.
  ASSERT_TRUE(ZrkvSetLanguage(0x0411, 0x0407));
  EXPECT_EQ(GetUserDefaultLangID(), 0x0411);
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0407);
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0411);
  EXPECT_EQ(GetSystemDefaultUILanguage(), 0x0407);
  EXPECT_EQ(GetUserDefaultLCID(), LCID(0x0411));
  EXPECT_EQ(GetSystemDefaultLCID(), LCID(0x0407));
  // This thread has chosen no locale, so it reports the user's.
  EXPECT_EQ(GetThreadLocale(), LCID(0x0411));
  EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY), u"81");
  EXPECT_EQ(Info(LOCALE_SYSTEM_DEFAULT, LOCALE_ICOUNTRY), u"49");
  EXPECT_EQ(Info(MAKELCID(0x0407, SORT_DEFAULT), LOCALE_SLANGUAGE), u"German (Germany)");
  EXPECT_EQ(Info(LANG_JAPANESE, LOCALE_SISO3166CTRYNAME), u"JP");  // neutral: the main locale

  // Zero leaves the system's UI language at 0x0407. The user's UI language changes alone, while
  // the user's language stays 0x0411.
  ASSERT_TRUE(ZrkvSetUILanguage(0x0409, 0));
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
  EXPECT_EQ(GetSystemDefaultUILanguage(), 0x0407);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0411);

  // A language without locale data is refused and changes nothing.
  EXPECT_FALSE(ZrkvSetLanguage(0x0436, 0x0436));
  EXPECT_FALSE(ZrkvSetUILanguage(0x0436, 0));
  EXPECT_EQ(GetUserDefaultLangID(), 0x0411);
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
}

// A null buffer with size 0 asks for the size, NUL included. Unknown types and unsuitable flags
// give ERROR_INVALID_FLAGS, whereas an unknown locale or a null buffer with a size gives
// ERROR_INVALID_PARAMETER.
TEST_F(NlsTest, GetLocaleInfoSizeProtocol) {
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, nullptr, 0), 8);  // "English" + NUL
  WCHAR small[4];
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, small, 4), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  WCHAR exact[8];
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, exact, 8), 8);
  EXPECT_EQ(std::u16string(exact), u"English");

  // Starts at 7, so the 1 checked later must have been written by the call.
  DWORD measure = 7;
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE | LOCALE_RETURN_NUMBER, nullptr, 0), 2);
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE | LOCALE_RETURN_NUMBER,
                           reinterpret_cast<LPWSTR>(&measure), 2),
            2);
  EXPECT_EQ(measure, 1u);
  // The 2 here is the text "1" with its NUL; in the numeric calls above it is a DWORD measured in
  // WCHARs.
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE | LOCALE_NOUSEROVERRIDE, exact, 8), 2);

  SetLastError(0);
  // A decimal separator has no numeric form, so asking for a number is a flag error.
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL | LOCALE_RETURN_NUMBER, exact, 8), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, 0x7777, exact, 8), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
  EXPECT_EQ(GetLocaleInfoW(0x0436, LOCALE_ICOUNTRY, exact, 8), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, nullptr, 8), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, exact, -1), 0);
}

// The text comes back in the code page of the locale asked about, not in the active one, which is
// 1252 after the reset: three Japanese characters take 6 bytes in 932, plus the NUL.
TEST_F(NlsTest, GetLocaleInfoAUsesTheLocalesCodePage) {
  char buffer[16];
  EXPECT_EQ(GetLocaleInfoA(0x0411, LOCALE_SNATIVELANGNAME, buffer, 16), 7);
  EXPECT_STREQ(buffer, "\x93\xFA\x96\x7B\x8C\xEA");
  EXPECT_EQ(GetLocaleInfoA(0x040C, LOCALE_SNATIVELANGNAME, buffer, 16), 9);
  EXPECT_STREQ(buffer, "fran\xE7" "ais");
  DWORD country = 0;
  // The A form measures in bytes, so the same DWORD that counts as 2 in the W form counts as 4
  // here.
  EXPECT_EQ(GetLocaleInfoA(0x0407, LOCALE_ICOUNTRY | LOCALE_RETURN_NUMBER, reinterpret_cast<LPSTR>(&country), 4), 4);
  EXPECT_EQ(country, 49u);
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, nullptr, 0), 3);
}

TEST_F(NlsTest, CompareStringOrdersAndFoldsCase) {
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"Letter", -1, u"LETTER", -1), CSTR_EQUAL);
  // Without NORM_IGNORECASE the strings first differ at the second letter, and lower case sorts
  // after upper case.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"Letter", -1, u"LETTER", -1), CSTR_GREATER_THAN);
  // The length 2 cuts the first string to "A4", while -1 takes the second up to its NUL. Both
  // forms may be mixed in one call.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"A4 paper", 2, u"a4", -1), CSTR_EQUAL);
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"a", -1, u"ab", -1), CSTR_LESS_THAN);
  // Zero means failure and is distinct from the three CSTR_ results, so a caller cannot take it
  // for "equal".
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNOREWIDTH, u"a", -1, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, nullptr, -1, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(NlsTest, ThreadLocaleIsPerThread) {
  EXPECT_EQ(GetThreadLocale(), GetUserDefaultLCID());
  ASSERT_TRUE(SetThreadLocale(MAKELCID(0x0407, SORT_DEFAULT)));
  EXPECT_EQ(LANGIDFROMLCID(GetThreadLocale()), 0x0407);

  // Another thread starts in the user's locale and its choice does not reach this one.
  LCID seen = 0, after = 0;
  // The thread writes locals of this function by reference. They are read after the join, which
  // orders the accesses.
  std::thread other([&] {
    seen = GetThreadLocale();
    SetThreadLocale(MAKELCID(0x0411, SORT_DEFAULT));
    after = GetThreadLocale();
  });
  other.join();
  EXPECT_EQ(seen, GetUserDefaultLCID());
  EXPECT_EQ(LANGIDFROMLCID(after), 0x0411);
  EXPECT_EQ(LANGIDFROMLCID(GetThreadLocale()), 0x0407);

  // An unknown locale is refused and leaves the choice alone; the defaults resolve at the call.
  SetLastError(0);
  EXPECT_FALSE(SetThreadLocale(MAKELCID(0x0401, SORT_DEFAULT)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetThreadLocale(0));
  EXPECT_EQ(LANGIDFROMLCID(GetThreadLocale()), 0x0407);
  // LOCALE_USER_DEFAULT is turned into 0x0C07 at the moment it is set. Moving the user's language
  // to 0x0409 afterwards therefore leaves this thread at 0x0C07.
  ASSERT_TRUE(ZrkvSetLanguage(0x0C07, 0x0409));
  ASSERT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
  EXPECT_EQ(LANGIDFROMLCID(GetThreadLocale()), 0x0C07);
  ASSERT_TRUE(ZrkvSetLanguage(0x0409, 0x0409));
  EXPECT_EQ(LANGIDFROMLCID(GetThreadLocale()), 0x0C07);

  // The reset also drops this thread's own choice, so the thread follows the user's locale again.
  ZrkvResetLocale();
  EXPECT_EQ(GetThreadLocale(), GetUserDefaultLCID());
}

}  // namespace
