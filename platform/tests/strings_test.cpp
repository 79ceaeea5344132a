// The UTF-16 and ANSI string functions: wsprintf's format rules, the lstr* family, case mapping
// and the StringCch* results.
#include <strsafe.h>
#include <windows.h>
#include <zrkv/locale.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += char(c);
    } else {
      char hex[12];
      snprintf(hex, sizeof(hex), "\\u%04X", unsigned(c));
      out += hex;
    }
  }
  return out;
}

// Some tests switch the ANSI code page to 932, while others expect single bytes such as 0xE9 to
// act as Latin letters. Resetting on both sides keeps the results independent of test order, and
// TearDown still runs when an ASSERT leaves a test body early.
class StringsTest : public ::testing::Test {
 protected:
  void SetUp() override { ZrkvResetLocale(); }
  void TearDown() override { ZrkvResetLocale(); }
};

// A variadic argument list can't be stored in a table, so each row wraps its own call in a lambda.
// The lambdas must stay captureless, or they no longer convert to this plain function pointer.
struct FormatCaseW {
  const char16_t* expected;
  int (*format)(WCHAR* out);
};

// Each conversion, prefix and flag of wsprintfW, and the characters that are not conversions.
const FormatCaseW kWsprintfW[] = {
    {u"42", [](WCHAR* b) { return wsprintfW(b, u"%d", 42); }},
    {u"-42", [](WCHAR* b) { return wsprintfW(b, u"%i", -42); }},
    {u"4294967295", [](WCHAR* b) { return wsprintfW(b, u"%u", -1); }},
    {u"beef BEEF", [](WCHAR* b) { return wsprintfW(b, u"%x %X", 0xBEEF, 0xBEEF); }},
    {u"0xff 0XFF", [](WCHAR* b) { return wsprintfW(b, u"%#x %#X", 255, 255); }},
    {u"0x0", [](WCHAR* b) { return wsprintfW(b, u"%#x", 0); }},
    {u"   42|42   |", [](WCHAR* b) { return wsprintfW(b, u"%5d|%-5d|", 42, 42); }},
    {u"00042 -0042", [](WCHAR* b) { return wsprintfW(b, u"%05d %05d", 42, -42); }},
    {u"42   |", [](WCHAR* b) { return wsprintfW(b, u"%-05d|", 42); }},
    {u"007|     007|-007", [](WCHAR* b) { return wsprintfW(b, u"%.3d|%8.3d|%.3d", 7, 7, -7); }},
    {u"0", [](WCHAR* b) { return wsprintfW(b, u"%.0d", 0); }},
    {u"0x00ff", [](WCHAR* b) { return wsprintfW(b, u"%#06x", 255); }},
    {u"-5 3000000000 deadbeef DEADBEEF",
     [](WCHAR* b) { return wsprintfW(b, u"%ld %lu %lx %lX", LONG(-5), 3000000000u, 0xDEADBEEFu, 0xDEADBEEFu); }},
    {u"-1 1 ffff", [](WCHAR* b) { return wsprintfW(b, u"%hd %hu %hx", 65535, 65537, -1); }},
    {u"-1234567890123 18446744073709551615 123456789abcdef0",
     [](WCHAR* b) {
       // ~0ULL is 2^64 - 1, so seeing its twenty digits shows that I64 reads the whole 64-bit
       // argument.
       return wsprintfW(b, u"%I64d %I64u %I64x", -1234567890123LL, ~0ULL, 0x123456789ABCDEF0ULL);
     }},
    {u"Z a \u3042 \u00E9", [](WCHAR* b) { return wsprintfW(b, u"%c %C %lc %hc", u'Z', 'a', 0x3042, 0xE9); }},
    {u"[  x][x  ]", [](WCHAR* b) { return wsprintfW(b, u"[%3c][%-3c]", u'x', u'x'); }},
    {u"wide wide wide", [](WCHAR* b) { return wsprintfW(b, u"%s %ls %ws", u"wide", u"wide", u"wide"); }},
    {u"narrow narrow caf\u00E9", [](WCHAR* b) { return wsprintfW(b, u"%hs %S %hs", "narrow", "narrow", "caf\xE9"); }},
    {u"abc|    ab|ab    |", [](WCHAR* b) { return wsprintfW(b, u"%.3s|%6s|%-6s|", u"abcdef", u"ab", u"ab"); }},
    {u"  abc", [](WCHAR* b) { return wsprintfW(b, u"%5.3hs", "abcdef"); }},
    {u"(null) (null)", [](WCHAR* b) { return wsprintfW(b, u"%s %hs", (LPCWSTR) nullptr, (LPCSTR) nullptr); }},
    {u"100% done", [](WCHAR* b) { return wsprintfW(b, u"100%% done"); }},
    {u"0000000000001234", [](WCHAR* b) { return wsprintfW(b, u"%p", reinterpret_cast<void*>(0x1234)); }},
    // No '*' width, no floating point, no octal: the letter is printed and no argument taken,
    // so the next conversion still gets the first argument.
    {u"*d 7", [](WCHAR* b) { return wsprintfW(b, u"%*d %d", 7, 9); }},
    {u"f 7", [](WCHAR* b) { return wsprintfW(b, u"%f %d", 7); }},
    {u"y o 7", [](WCHAR* b) { return wsprintfW(b, u"%5y %o %d", 7); }},
    {u"+d", [](WCHAR* b) { return wsprintfW(b, u"%+d", 7); }},
    {u"end", [](WCHAR* b) { return wsprintfW(b, u"end%"); }},
    {u"a1b-2c", [](WCHAR* b) { return wsprintfW(b, u"a%db%sc", 1, u"-2"); }},
};

TEST_F(StringsTest, WsprintfWFormats) {
  for (const FormatCaseW& c : kWsprintfW) {
    // Larger than the 1024 units wsprintfW may write, and left uninitialised for each row, so the
    // text only matches if the call terminates it.
    WCHAR buffer[1100];
    int n = c.format(buffer);
    EXPECT_EQ(Narrow(buffer), Narrow(c.expected));
    // The count is in UTF-16 units without the NUL, and is checked against the expected text so
    // that a wrong return value shows even when the buffer is right.
    EXPECT_EQ(n, int(std::char_traits<char16_t>::length(c.expected))) << Narrow(c.expected);
  }
}

TEST_F(StringsTest, WsprintfCutsAt1024IncludingTheNul) {
  std::u16string longText(2000, u'x');
  WCHAR buffer[2048];
  // The filler makes a write beyond the limit visible: index 1022 holds the last character, 1023
  // the NUL, and 1024 must still be '#'.
  for (WCHAR& w : buffer) w = u'#';
  EXPECT_EQ(wsprintfW(buffer, u"%s", longText.c_str()), 1023);
  EXPECT_EQ(buffer[1022], u'x');
  EXPECT_EQ(buffer[1023], 0);
  EXPECT_EQ(buffer[1024], u'#');  // nothing written past the limit

  // 1023 characters plus the NUL come to exactly 1024, the longest text that survives uncut. The
  // return value is the same as for the cut text, so it can't tell the two apart.
  std::u16string exact(1023, u'y');
  EXPECT_EQ(wsprintfW(buffer, u"%s", exact.c_str()), 1023);
  EXPECT_EQ(std::u16string(buffer), exact);

  char narrow[2048];
  // The 1500 characters already use up the limit, so the '!' that follows in the format is dropped
  // too.
  std::string longNarrow(1500, 'z');
  EXPECT_EQ(wsprintfA(narrow, "%s!", longNarrow.c_str()), 1023);
  EXPECT_EQ(strlen(narrow), 1023u);
}

TEST_F(StringsTest, WsprintfAFormatsAndConvertsWideArguments) {
  char buffer[1100];
  // In the ANSI version %S and %C take wide arguments, the reverse of wsprintfW. The 13 is a byte
  // count: "key=-3" is 6, the three spaces 3, and the converted text 2 + 1 + 1, with U+00E9 taking
  // one byte.
  EXPECT_EQ(wsprintfA(buffer, "%s=%d %ls %S %C", "key", -3, u"w\u00E9", u"x", u'\u00E9'), 13);
  EXPECT_STREQ(buffer, "key=-3 w\xE9 x \xE9");
  // A wide character the ANSI code page lacks becomes its default character.
  wsprintfA(buffer, "%ls", u"\u65E5\u672C");
  EXPECT_STREQ(buffer, "??");
  // An ASSERT, because the byte strings below mean these characters only under code page 932.
  ASSERT_TRUE(ZrkvSetAnsiCodePage(932));
  wsprintfA(buffer, "%ls|%.3ls|", u"\u65E5\u672C", u"\u65E5\u672C");
  // The precision counts bytes and never splits a double-byte character.
  EXPECT_STREQ(buffer, "\x93\xFA\x96\x7B|\x93\xFA|");
  WCHAR wide[16];
  // The result counts wide characters, not source bytes: the two bytes of the first argument give
  // one, '|' is the second, and the precision of 3 leaves room for only one whole two-byte
  // character of the next argument.
  EXPECT_EQ(wsprintfW(wide, u"%hs|%.3hs", "\x93\xFA", "\x93\xFA\x96\x7B"), 3);
  EXPECT_EQ(std::u16string(wide), u"\u65E5|\u65E5");
  EXPECT_EQ(wsprintfA(nullptr, "x"), 0);
}

TEST_F(StringsTest, WvsprintfTakesAnArgumentList) {
  // wvsprintfW needs a va_list, which only a variadic function can make, hence the C-style
  // ellipsis on this lambda.
  auto format = [](WCHAR* out, LPCWSTR fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = wvsprintfW(out, fmt, args);
    va_end(args);
    return n;
  };
  WCHAR buffer[64];
  EXPECT_EQ(format(buffer, u"%s:%04X", u"id", 0xAB), 7);
  EXPECT_EQ(std::u16string(buffer), u"id:00AB");
}

struct CopyNCase {
  const char16_t* source;
  int max;
  const char16_t* expected;  // nullptr: the destination is not touched
};

TEST_F(StringsTest, LstrcpynCopiesAtMostMaxMinusOneAndTerminates) {
  const CopyNCase cases[] = {
      {u"hello", 6, u"hello"}, {u"hello", 100, u"hello"}, {u"hello", 5, u"hell"},
      {u"hello", 1, u""},      {u"hello", 0, nullptr},    {u"hello", -1, nullptr},
  };
  for (const CopyNCase& c : cases) {
    // Refilled for each case. The NUL in the last slot keeps an untouched buffer readable as seven
    // '#', which is what a max of 0 or -1 must leave. The case with max 100 exceeds these 8 units
    // and relies on the copy ending at the source's NUL, without padding.
    WCHAR buffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', 0};
    // The destination is returned even when the maximum allows no write.
    EXPECT_EQ(lstrcpynW(buffer, c.source, c.max), buffer);
    EXPECT_EQ(std::u16string(buffer), c.expected ? c.expected : u"#######") << c.max;
  }
  char narrow[4];
  lstrcpynA(narrow, "abcdef", sizeof(narrow));
  EXPECT_STREQ(narrow, "abc");
}

TEST_F(StringsTest, LstrFunctionsTakeNullWithoutFaulting) {
  WCHAR buffer[16] = u"keep";
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrcpyW(nullptr, u"x"), nullptr);
  EXPECT_EQ(lstrcpyW(buffer, nullptr), nullptr);
  EXPECT_EQ(lstrcpynW(buffer, nullptr, 4), nullptr);
  EXPECT_EQ(lstrcatW(buffer, nullptr), nullptr);
  EXPECT_EQ(lstrcatW(nullptr, u"x"), nullptr);
  // Checked after the three failed calls on this buffer, so a null source must leave the old text
  // alone instead of emptying it.
  EXPECT_EQ(std::u16string(buffer), u"keep");
  EXPECT_EQ(lstrcmpW(nullptr, nullptr), 0);
  // A null string sorts before an empty one, and two nulls are equal.
  EXPECT_EQ(lstrcmpiW(nullptr, u""), -1);
  EXPECT_EQ(lstrcmpiW(u"", nullptr), 1);

  // Both functions return their destination, which lets the copy feed the append directly.
  EXPECT_EQ(lstrcatW(lstrcpyW(buffer, u"ab"), u"cd"), buffer);
  EXPECT_EQ(std::u16string(buffer), u"abcd");
  EXPECT_EQ(lstrlenW(buffer), 4);
}

struct CompareCase {
  const char16_t* a;
  const char16_t* b;
  int expected;
};

// The underscore row pins down the ordering: '_' is 0x5F, above 'A' (0x41) but below 'a' (0x61),
// so comparing upper-cased code units would give 1 instead of -1.
TEST_F(StringsTest, LstrcmpiFoldsCaseAcrossScripts) {
  const CompareCase cases[] = {
      {u"Zrkv.DAT", u"zRKV.dat", 0},
      {u"\u00C4\u00D6\u00DC\u00C5", u"\u00E4\u00F6\u00FC\u00E5", 0},  // Latin-1
      {u"\u00FF", u"\u0178", 0},                                      // y diaeresis outside Latin-1
      {u"\u013F\u0141\u0150\u017D", u"\u0140\u0142\u0151\u017E", 0},  // Latin Extended-A
      {u"\u03A3\u038A\u03A3\u03A5\u03A6\u039F\u03A3", u"\u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2", 0},  // final sigma
      {u"\u041F\u0420\u0418\u0412\u0415\u0422 \u0401", u"\u043F\u0440\u0438\u0432\u0435\u0442 \u0451", 0},
      {u"\uFF21\uFF22\uFF23", u"\uFF41\uFF42\uFF43", 0},  // fullwidth Latin
      {u"a", u"B", -1},
      {u"b", u"A", 1},
      {u"abc", u"ABCD", -1},
      {u"_x", u"ax", -1},  // punctuation before letters, whatever their case
      {u"\u00DF", u"SS", 1},  // sharp s has no one-character upper case
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(lstrcmpiW(c.a, c.b), c.expected) << Narrow(c.a) << " vs " << Narrow(c.b);
    // Swapping the operands must flip the sign exactly, so each row also tests the opposite order,
    // and equal pairs stay 0.
    EXPECT_EQ(lstrcmpiW(c.b, c.a), -c.expected) << Narrow(c.a);
  }
  EXPECT_EQ(lstrcmpiA("Caf\xC9", "cAF\xE9"), 0);
  EXPECT_EQ(lstrcmpiA("abc", "abd"), -1);
}

TEST_F(StringsTest, LstrcmpIsOrdinalWithNormalisedSign) {
  EXPECT_EQ(lstrcmpW(u"abc", u"abc"), 0);
  // The difference 0x61 - 0x42 is 31, yet the result must be exactly 1. lstrcmpiW gives -1 for the
  // same pair because it ignores case.
  EXPECT_EQ(lstrcmpW(u"a", u"B"), 1);  // code units: 'a' follows 'B'
  EXPECT_EQ(lstrcmpW(u"A", u"z"), -1);
  EXPECT_EQ(lstrcmpW(u"ab", u"abc"), -1);
  EXPECT_EQ(lstrcmpA("\xE9", "e"), 1);  // bytes compare unsigned
}

TEST_F(StringsTest, CharUpperTakesACharacterOrAString) {
  // CharUpperW and CharLowerW treat a pointer-sized value with only its low 16 bits set as a
  // character, and return the converted character the same way. Such a result has to be compared
  // as an integer and never dereferenced.
  auto asPointer = [](char16_t c) { return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c)); };
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(CharUpperW(asPointer(u'\u00E4'))), 0xC4u);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(CharUpperW(asPointer(u'\u03C9'))), 0x3A9u);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(CharLowerW(asPointer(u'Q'))), ULONG_PTR(u'q'));
  EXPECT_EQ(CharUpperW(nullptr), nullptr);

  // A writable array, since the conversion works in place. Sharp s keeps its form, so the length
  // never changes, and the text starts in lower case, so CharLowerW can restore it exactly.
  WCHAR text[] = u"stra\u00DFe \u00FF \u0436 \uFF5A 1-2";
  EXPECT_EQ(CharUpperW(text), text);
  EXPECT_EQ(std::u16string(text), u"STRA\u00DFE \u0178 \u0416 \uFF3A 1-2");
  EXPECT_EQ(CharLowerW(text), text);
  EXPECT_EQ(std::u16string(text), u"stra\u00DFe \u00FF \u0436 \uFF5A 1-2");

  WCHAR part[] = u"abcdef";
  // Only the first three units are converted, and the return value is the number processed.
  EXPECT_EQ(CharUpperBuffW(part, 3), 3u);
  EXPECT_EQ(std::u16string(part), u"ABCdef");

  char ansi[] = "caf\xE9 \xFF";
  CharUpperA(ansi);
  EXPECT_STREQ(ansi, "CAF\xC9 \x9F");  // y diaeresis upper-cases to 0x9F in 1252
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(CharUpperA(reinterpret_cast<LPSTR>(ULONG_PTR(0xE9)))), 0xC9u);
}

TEST_F(StringsTest, AnsiCaseLeavesDoubleByteTrailsAlone) {
  ASSERT_TRUE(ZrkvSetAnsiCodePage(932));
  char text[] = "a\x83\x61z";  // 0x83 0x61 is one katakana character whose trail looks like 'a'
  CharUpperA(text);
  EXPECT_STREQ(text, "A\x83\x61Z");
  // Folding byte by byte would turn the trail 0x61 into 0x41 and make these two different
  // characters equal.
  EXPECT_EQ(lstrcmpiA("\x83\x61", "\x83\x41"), 1);
  // The literal is split because a hex escape takes in as many hex digits as follow, so an 'a'
  // right after \xFA would become part of it.
  const char* dbcs = "\x93\xFA" "a";
  EXPECT_EQ(CharNextA(dbcs), dbcs + 2);
  // CharPrevA also takes the start of the string, and steps back over both bytes of the character,
  // not just the trail.
  EXPECT_EQ(CharPrevA(dbcs, dbcs + 2), dbcs);
}

TEST_F(StringsTest, CharacterClasses) {
  EXPECT_TRUE(IsCharAlphaW(u'q'));
  EXPECT_TRUE(IsCharAlphaW(u'\u00DF'));
  // Letters without case count as alphabetic too.
  EXPECT_TRUE(IsCharAlphaW(u'\u65E5'));
  EXPECT_FALSE(IsCharAlphaW(u'7'));
  EXPECT_FALSE(IsCharAlphaW(u'_'));
  EXPECT_TRUE(IsCharAlphaNumericW(u'7'));
  EXPECT_TRUE(IsCharUpperW(u'\u0416'));
  EXPECT_FALSE(IsCharUpperW(u'\u0436'));
  EXPECT_TRUE(IsCharLowerW(u'\u0436'));
  EXPECT_TRUE(IsCharAlphaA('\xE9'));
}

TEST_F(StringsTest, StringCchCopyAndCatTruncateWithATerminatedResult) {
  // The calls build on each other: each append starts from the text the previous call left, so
  // their order matters.
  WCHAR buffer[8];
  EXPECT_EQ(StringCchCopyW(buffer, 7, u"abcdef"), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"abcdef");
  // Truncation reports an error but still leaves a usable string: a size of 4 holds "abc" and the
  // NUL.
  EXPECT_EQ(StringCchCopyW(buffer, 4, u"abcdef"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_EQ(StringCchCopyNW(buffer, 8, u"abcdef", 2), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"ab");
  // The size is that of the whole destination, not the space left. With "ab" already there, 5
  // leaves room for "cd" and the NUL.
  EXPECT_EQ(StringCchCatW(buffer, 5, u"cdef"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"abcd");
  EXPECT_EQ(StringCchCatNW(buffer, 8, u"xyz", 1), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"abcdx");

  char narrow[4];
  EXPECT_EQ(StringCchCopyA(narrow, sizeof(narrow), "wxyz"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(narrow, "wxy");
  // The buffer is full at "wxy" plus its NUL, but appending nothing still fits and succeeds.
  EXPECT_EQ(StringCchCatA(narrow, sizeof(narrow), ""), S_OK);

  // Byte counts: 8 bytes hold three characters and the NUL.
  EXPECT_EQ(StringCbCopyW(buffer, 8, u"abcdef"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_EQ(StringCbCatW(buffer, sizeof(buffer), u"d"), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"abcd");
}

TEST_F(StringsTest, StringCchRefusesBadSizesAndPointers) {
  WCHAR buffer[4] = u"old";
  EXPECT_EQ(StringCchCopyW(buffer, 0, u"x"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(std::u16string(buffer), u"old");  // a size of 0 allows no write at all
  // Unlike a size of 0, a size above the maximum still gets the destination emptied.
  EXPECT_EQ(StringCchCopyW(buffer, size_t(STRSAFE_MAX_CCH) + 1, u"x"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(buffer[0], 0);
  // One byte is less than a whole WCHAR, so it counts as a size of 0.
  EXPECT_EQ(StringCbCopyW(buffer, 1, u"x"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchCopyW(nullptr, 4, u"x"), STRSAFE_E_INVALID_PARAMETER);
  // Puts text back after the earlier call emptied the buffer, so the check below proves that a
  // null source clears it as well.
  lstrcpyW(buffer, u"old");
  EXPECT_EQ(StringCchCopyW(buffer, 4, nullptr), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(buffer[0], 0);

  // Appending to a destination with no NUL inside its size changes nothing.
  WCHAR full[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(StringCchCatW(full, 3, u"d"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(full[2], u'c');
}

TEST_F(StringsTest, StringCchPrintfFollowsTheRuntimeRulesAndTruncates) {
  WCHAR buffer[32];
  EXPECT_EQ(StringCchPrintfW(buffer, 32, u"%s-%S-%d", u"w", "n", 5), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"w-n-5");
  // Here '*' takes its width from the arguments, unlike in wsprintfW: 4 and 7 give "   7", then 3
  // and 8 give "8  ".
  EXPECT_EQ(StringCchPrintfW(buffer, 32, u"[%*d|%-*d]", 4, 7, 3, 8), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"[   7|8  ]");
  EXPECT_EQ(StringCchPrintfW(buffer, 32, u"%.2f %5.1f %lld %zu %+d", 3.14159, 2.26, -9000000000LL, size_t(12), 4), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"3.14   2.3 -9000000000 12 +4");
  // Two more differences from wsprintfW: a zero under %#x gets no prefix, and %.0d prints nothing
  // for zero.
  EXPECT_EQ(StringCchPrintfW(buffer, 32, u"%#x %#o %.0d|", 0, 8, 0), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"0 010 |");

  // The full text "abc-12" has six characters. A size of 5 keeps four of them, while 7 has room
  // for all six and the NUL.
  EXPECT_EQ(StringCchPrintfW(buffer, 5, u"%s-%d", u"abc", 12), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"abc-");
  EXPECT_EQ(StringCchPrintfW(buffer, 7, u"%s-%d", u"abc", 12), S_OK);  // exactly fits
  // Six bytes are three WCHARs, so two digits and the NUL fit.
  EXPECT_EQ(StringCbPrintfW(buffer, 6, u"%d", 12345), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"12");

  // %n never writes through its argument.
  int count = 7;
  EXPECT_EQ(StringCchPrintfW(buffer, 32, u"ab%n", &count), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"ab");
  EXPECT_EQ(count, 7);

  // A width far beyond the buffer is cut like any other text.
  EXPECT_EQ(StringCchPrintfW(buffer, 8, u"%*d", 2000000000, 1), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"       ");

  char narrow[16];
  EXPECT_EQ(StringCchPrintfA(narrow, sizeof(narrow), "%s/%S/%u", "a", u"b", 7u), S_OK);
  EXPECT_STREQ(narrow, "a/b/7");
  // A null format is refused, but the buffer is still left as an empty string.
  EXPECT_EQ(StringCchPrintfW(buffer, 32, nullptr), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(StringsTest, StringCchLengthStopsAtTheMaximum) {
  // Starts at a value no call here should return, so a length that was never written would show.
  size_t length = 99;
  EXPECT_EQ(StringCchLengthW(u"abc", 4, &length), S_OK);
  EXPECT_EQ(length, 3u);
  // The maximum includes the NUL, so "abc" needs 4. With 3 no terminator is found, and the length
  // is set to 0 instead of a partial count.
  EXPECT_EQ(StringCchLengthW(u"abc", 3, &length), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(StringCchLengthW(nullptr, 3, &length), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchLengthW(u"abc", size_t(STRSAFE_MAX_CCH) + 1, nullptr), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchLengthA("ab", 3, &length), S_OK);
  EXPECT_EQ(length, 2u);
  // Both figures are in bytes: 6 covers two characters and the NUL, and the result of 4 leaves the
  // NUL out.
  EXPECT_EQ(StringCbLengthW(u"ab", 6, &length), S_OK);
  EXPECT_EQ(length, 4u);
}

}  // namespace
