/*
 * Tests the parsers and formatters for the text values of INI files with tables of input and
 * expected result. The token parsers share a cursor over a writable buffer: each reads up to a
 * separator and leaves the cursor there, and StepOver moves on to the next token. A ";" ends the
 * value and is overwritten with NUL, so every case needs a buffer of its own. The later tests
 * cover routines that work on plain strings: numbers, page ranges, fixed-point values and
 * comparison without case.
 */
#include "ini_grammar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A writable, NUL-terminated value buffer as the readers have it.
struct Value {
  std::vector<WCHAR> buf;
  // Copies the text, because the parsers write into it and the literals in the tables are
  // constant. The Value must outlive the cursor made from it.
  explicit Value(std::u16string_view text) : buf(text.begin(), text.end()) { buf.push_back(0); }
  WCHAR* data() { return buf.data(); }
};

// Cuts each unit to one byte. That is good enough here, where it only labels failed cases.
std::string Narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

// Characters that are not digits are skipped, not treated as an end, so "12 34" is 1234 and "-3"
// is 3. A "0x" switches to hex wherever it stands: in "10x5" the 1 is read first, then the switch,
// then 5, which makes 0x15.
TEST(NumberTokens, UnsignedTable) {
  struct Case {
    std::u16string_view text;
    DWORD value;
  };
  const Case cases[] = {
      {u"0x1A", 26},        {u"0X1a", 26},       {u"12 34", 1234},    {u"10x5", 0x15},
      {u"", 0},             {u"abc", 0},          {u"+4", 4},          {u"-3", 3},
      {u"4294967295", 0xFFFFFFFF}, {u"4294967296", 0},  // wraps, never traps
      {u"0x", 0},           {u"0xFFFFFFFFF", 0xFFFFFFFF},  {u"3696", 3696}, {u"0", 0},
      {u"1x0x2", 0x12},     // the switch may come late; the x before it is skipped
  };
  for (const Case& c : cases) {
    Value v(c.text);
    IniTokenCursor cur(v.data());
    EXPECT_EQ(ParseUnsignedToken(cur), c.value) << Narrow(c.text);
    // The whole value is used up even when it holds no digit, so a caller never gets stuck on bad
    // text.
    EXPECT_TRUE(cur.AtEnd()) << Narrow(c.text);
  }
}

// A minus counts wherever it stands, so "5-" is -5, and a second one does not cancel the first.
// The digits are gathered as in the unsigned parser, which is why 4294967295 comes out as -1.
TEST(NumberTokens, SignedTable) {
  struct Case {
    std::u16string_view text;
    LONG value;
  };
  const Case cases[] = {{u"-0x10", -16}, {u"5-", -5}, {u"-3", -3}, {u" 42 ", 42},
                        {u"--1", -1},    {u"", 0},    {u"-", 0},   {u"4294967295", -1},
                        {u"-2147483648", static_cast<LONG>(0x80000000u)}};
  for (const Case& c : cases) {
    Value v(c.text);
    IniTokenCursor cur(v.data());
    EXPECT_EQ(ParseSignedToken(cur), c.value) << Narrow(c.text);
  }
}

std::vector<DWORD> UnsignedList(std::u16string_view text, int capacity = 64) {
  Value v(text);
  IniTokenCursor c(v.data());
  // One element more than the capacity, so the pointer is valid even for capacity 0.
  std::vector<DWORD> out(capacity + 1, 0xDEAD);
  // The parser fills the vector first; its returned count then cuts off the unused rest.
  out.resize(ParseUnsignedList(c, out.data(), capacity));
  return out;
}

TEST(NumberTokens, ListRule) {
  EXPECT_EQ(UnsignedList(u"0, 1, 2,3"), (std::vector<DWORD>{0, 1, 2, 3}));
  // ";" ends the token and the whole list: it becomes NUL.
  EXPECT_EQ(UnsignedList(u"7;8"), (std::vector<DWORD>{7}));
  // An empty value is one entry 0; an empty item in the middle is an entry 0 too.
  EXPECT_EQ(UnsignedList(u""), (std::vector<DWORD>{0}));
  // Items are counted by their commas and not by their digits, so positions in a list stay fixed
  // when one is left empty.
  EXPECT_EQ(UnsignedList(u"1,,3"), (std::vector<DWORD>{1, 0, 3}));
  // A trailing comma makes a last entry 0.
  EXPECT_EQ(UnsignedList(u"5,"), (std::vector<DWORD>{5, 0}));
  // The capacity cuts the list, and nothing is written behind it.
  std::vector<DWORD> four = UnsignedList(u"1,2,3,4,5,6", 4);
  EXPECT_EQ(four, (std::vector<DWORD>{1, 2, 3, 4}));
  // Capacity 0 gives no entries at all, although even an empty value otherwise counts as one.
  EXPECT_EQ(UnsignedList(u"1,2", 0), (std::vector<DWORD>{}));

  Value v(u"-4, 3 ,0x10,-0x1");
  IniTokenCursor c(v.data());
  LONG out[8];
  ASSERT_EQ(ParseSignedList(c, out, 8), 4);
  EXPECT_EQ(out[0], -4);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[2], 16);
  EXPECT_EQ(out[3], -1);
}

TEST(NumberTokens, SemicolonIsOverwrittenAndCursorStops) {
  Value v(u"12;comment");
  IniTokenCursor cur(v.data());
  EXPECT_EQ(ParseUnsignedToken(cur), 12u);
  // The cursor stays on the place where the ";" was. That is now a NUL, so StepOver finds no
  // separator and the comment text is never read as a further token.
  EXPECT_EQ(cur.at, v.data() + 2);
  EXPECT_EQ(v.buf[2], 0);
  EXPECT_FALSE(cur.StepOver());
}

struct Quoted {
  std::u16string text;
  int length;
};

// Builds the text from the returned length, not from the terminator, so zeros inside it would be
// kept and compared.
Quoted Quote(std::u16string_view value, size_t outChars = 64) {
  Value v(value);
  IniTokenCursor cur(v.data());
  std::vector<WCHAR> out(outChars + 1, u'#');
  const int n = ParseQuotedToken(cur, out.data(), outChars);
  return {std::u16string(out.data(), out.data() + n), n};
}

// A text with a single usable escape is read as a list of escapes, and its plain characters are
// dropped: "ab\x41" gives just "A", and in "\x123" the 3 is lost. Without quotes a comma belongs
// to the text; within them it ends it.
TEST(QuotedTokens, Table) {
  struct Case {
    std::u16string_view value;
    std::u16string_view text;
  };
  const Case cases[] = {
      {u"\"Arial\"", u"Arial"},
      {u"  \"A4\" , 0", u"A4"},
      {u"Arial", u"Arial"},                   // no quote: the rest of the value
      {u"Times, Roman", u"Times, Roman"},     // ... which is not cut at ","
      {u"Times;comment", u"Times"},           // ... but ends at ";"
      {u"\"open", u"open"},                   // no closing quote: ends at the value's end
      {u"\"a,b\"", u"a"},                     // "," ends a quoted text too
      {u"\"\\x1B\\x45\"", u"\x1B\x45"},
      {u"\"\\X1b\\x4\"", u"\x1B\x04"},        // one hex digit, ended by the next backslash
      {u"\"\\x123\"", u"\x12"},               // at most two digits, the rest is not an escape
      {u"\"\\xZZ\\x41\"", u"A"},              // a bare \x yields nothing
      {u"\"\\x\"", u""},
      {u"\"ab\\x41\"", u"A"},                 // escapes win over plain text
      {u"\"\"", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.value).text, c.text) << Narrow(c.value);
  }
}

// Reads a mixed list of two quoted texts and a number with one cursor, as a reader of such a value
// does. Each parser must stop on the comma for the next StepOver to work.
TEST(QuotedTokens, EscapeOfZeroCountsAndCursorMovesToSeparator) {
  Value v(u"\"\\x00\\x1B\" ,\"second\", -7");
  IniTokenCursor cur(v.data());
  WCHAR out[16];
  // The length is the only way to tell that there are two characters, because the first is a zero
  // and would end the text for string functions.
  EXPECT_EQ(ParseQuotedToken(cur, out, 16), 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0x1B);
  ASSERT_EQ(*cur.at, u',');
  ASSERT_TRUE(cur.StepOver());
  EXPECT_EQ(ParseQuotedToken(cur, out, 16), 6);
  EXPECT_EQ(std::u16string(out), u"second");
  ASSERT_TRUE(cur.StepOver());
  EXPECT_EQ(ParseSignedToken(cur), -7);
}

// The capacity includes the NUL: 4 leaves room for three characters. The text is cut without an
// error, and capacity 0 gives length 0.
TEST(QuotedTokens, OutputIsCutToItsCapacity) {
  const Quoted q = Quote(u"\"abcdefgh\"", 4);
  EXPECT_EQ(q.length, 3);
  EXPECT_EQ(q.text, u"abc");
  EXPECT_EQ(Quote(u"\"abc\"", 0).length, 0);
}

DWORD SourceMask(std::u16string_view text) {
  Value v(text);
  IniTokenCursor cur(v.data());
  return ParsePaperSourceMask(cur);
}

DWORD FinisherMask(std::u16string_view text) {
  Value v(text);
  IniTokenCursor cur(v.data());
  return ParseFinisherMask(cur);
}

// A malformed group does not cancel the mask; it switches on a fallback for its group and keeps
// what was read. "TRAY.12" breaks off early and gives 0xFF together with 0x3, "STK.X_" gives both
// stacker bits, and a lone "E" gives all the "EJS" bits. Underscores stand for positions that are
// off.
TEST(MaskTokens, PaperSourceTable) {
  struct Case {
    std::u16string_view text;
    DWORD mask;
  };
  const Case cases[] = {
      {BUILTIN_SOURCE_MASK_TEXT, 0x5F0F01FF},
      {u"TRAY.1_3__A____ + STK.U_", 0x10091},
      {u"TRAY.9____AMPD_", 0x1FF},
      {u"tray.12345ampdf", 0x3FF},            // either case
      {u"TRAY.__________", 0},
      {u"STK.UD", 0x30000},
      {u"STK.X_", 0x30000},                   // malformed group
      {u"FIN._D", 0x80000},
      {u"FIN.UU", 0xC0000},
      {u"EJS23L23PS", 0x5F000000},
      {u"EJS__L____", 0},
      {u"EJS23_23PS", 0x5F000000},            // "L" is required
      {u"TRAX.1_________", 0xFF | 0x1},       // wrong prefix: malformed, positions still read
      {u"TRAY.12", 0xFF | 0x3},               // runs past the end: malformed, scan over
      {u"TRAY.12;345AMPD_", 0xFF | 0x3},      // ";" ends the value inside a group
      {u"\"TRAY.1_________\"", 0x1},          // quotes are skipped
      {u"", 0},
      {u"; TRAY.1_________", 0},
      {u"STK.U_ , FIN.UD", 0x10000},          // "," after a step ends the mask
      {u"E", 0x5F000000},
      {u"  + + ", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourceMask(c.text), c.mask) << Narrow(c.text);
  }
}

// Uses the same group syntax with other bits: PUNCH.234 gives 0x7 and TRAY.12345 gives 0x1F00. The
// fallbacks are 0x1 for a punch group and 0x1A00 for a tray group, so in "PUNCH.2_5" the fallback
// adds nothing to the bit already set by the 2.
TEST(MaskTokens, FinisherTable) {
  struct Case {
    std::u16string_view text;
    DWORD mask;
  };
  const Case cases[] = {
      {BUILTIN_FINISHER_MASK_TEXT, 0x1A01},
      {u"PUNCH.234 + TRAY.12345", 0x1F07},
      {u"PUNCH.___", 0},
      {u"PUNCH.2_5", 0x1 | 0x1},              // malformed punch group ORs 0x1
      {u"TRAY.1___6", 0x100 | 0x1A00},
      {u"PUNCH.2__ , TRAY.1____", 0x101},     // "," does not stop this mask
      {u"PUNCH.2", 0x1},                      // runs past the end
      {u"TRAY.12;345", 0x300 | 0x1A00},
      {u"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FinisherMask(c.text), c.mask) << Narrow(c.text);
  }
}

// The results are 1 for yes, 0 for no and 2 for anything unclear. Letters before the first Y or N
// are skipped, as in "xyes", but that letter then settles the matter: "Nyes" is not searched
// further. One more letter is enough for "no", so "Nope" is 0, while "yes" needs all three.
TEST(YesNoTokens, Table) {
  struct Case {
    std::u16string_view text;
    int result;
  };
  const Case cases[] = {
      {u"yes", 1},   {u"YES", 1},     {u"Yes;comment", 1}, {u"true", 2},  {u"no", 0},
      {u" no", 0},   {u"Nope", 0},    {u"Yep", 2},         {u"", 2},      {u"Y", 2},
      {u"Ye", 2},    {u"N", 2},       {u"0", 2},           {u"; yes", 2}, {u"xyes", 1},
      {u"Nyes", 2},  // the first letter decides
  };
  for (const Case& c : cases) {
    Value v(c.text);
    IniTokenCursor cur(v.data());
    EXPECT_EQ(ParseYesNoToken(cur), c.result) << Narrow(c.text);
    // Holds for unclear values as well, so the cursor position says nothing about whether the text
    // was understood.
    EXPECT_TRUE(cur.AtEnd()) << Narrow(c.text);
  }
}

TEST(TextRoutines, DecimalAndInteger) {
  // Starts with a value that is not expected anywhere, so that the 0 for "x1" is known to have
  // been written.
  DWORD value = 99;
  // Returns how many characters were digits; the number itself goes through the pointer.
  EXPECT_EQ(ParseDecimal(u"123abc", &value), 3);
  EXPECT_EQ(value, 123u);
  EXPECT_EQ(ParseDecimal(u"x1", &value), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(ParseDecimal(nullptr, &value), 0);

  struct IntCase {
    std::u16string_view text;
    LONG value;
  };
  // Unlike the token parsers, this one stops at the first character that does not fit: "12 3" is
  // 12, and a second sign gives 0.
  const IntCase ints[] = {{u"  -42x", -42}, {u"+7", 7}, {u"\t12 3", 12}, {u"", 0},
                          {u"-", 0},        {u"--1", 0}, {u"abc", 0},    {u"2147483648", LONG(0x80000000u)}};
  for (const IntCase& c : ints) {
    std::u16string s(c.text);
    EXPECT_EQ(ParseInteger(s.c_str()), c.value) << Narrow(c.text);
  }

  // Twelve units hold the longest result, "-2147483648", with its NUL.
  WCHAR out[12];
  EXPECT_EQ(FormatInteger(0, out, 12), 1);
  EXPECT_EQ(std::u16string(out), u"0");
  // Written as a subtraction because 2147483648 is too large for an int. The digits of this number
  // cannot be made by simply negating it first.
  EXPECT_EQ(FormatInteger(-2147483647 - 1, out, 12), 11);
  EXPECT_EQ(std::u16string(out), u"-2147483648");
  EXPECT_EQ(FormatInteger(12345, out, 5), 0);  // needs 6 units with the NUL
  // On failure the buffer holds an empty string, never part of a number.
  EXPECT_EQ(out[0], 0);
}

// The value is a whole number with the point placed that many digits from the right. Zeros are
// added in front when there are too few digits, so 5 with two decimals becomes "0.05".
TEST(TextRoutines, FormatDecimalTable) {
  struct Case {
    DWORD value;
    int decimals;
    std::u16string_view text;
  };
  const Case cases[] = {{850, 2, u"8.50"},   {5, 2, u"0.05"},       {2159, 1, u"215.9"},
                        {0, 0, u"0"},        {0, 2, u"0.00"},       {99999, 2, u"999.99"},
                        {99999, 0, u"99999"}, {1100, 2, u"11.00"},  {7, 1, u"0.7"}};
  for (const Case& c : cases) {
    WCHAR out[16];
    const int n = FormatDecimal(out, 16, c.value, c.decimals);
    EXPECT_EQ(std::u16string(out), c.text) << c.value << "/" << c.decimals;
    EXPECT_EQ(n, static_cast<int>(c.text.size()));
  }
  WCHAR small[4];
  EXPECT_EQ(FormatDecimal(small, 4, 850, 2), 0);  // "8.50" needs 5 units
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(FormatDecimal(small, 4, 1, 10), 0);
}

// The formatter rewrites its buffer in place, so the text is copied into one large enough for the
// longest list tested here. The result code is optional.
std::u16string Canonical(std::u16string_view text, int* rc = nullptr) {
  WCHAR buf[4096];
  std::u16string s(text);
  std::copy(s.begin(), s.end(), buf);
  buf[s.size()] = 0;
  const int r = FormatPageRange(buf, 4096);
  if (rc) *rc = r;
  return std::u16string(buf);
}

// Pages are collected as a set and written out again, which sorts them, removes duplicates and
// joins neighbours: 3, 1, 2 become "1-3". A blank separates like a comma. Page 0 may be given but
// is not written, so "-3" covers 0 to 3 and comes back as "1-3".
TEST(PageRanges, CanonicalForms) {
  struct Case {
    std::u16string_view text;
    std::u16string_view canonical;
  };
  const Case cases[] = {
      {u"3,1,2, 9 ,10", u"1-3,9-10"}, {u"1,2,3,5", u"1-3,5"}, {u"7-", u"7-999"},
      {u"5-3", u"3-5"},               {u"", u""},             {u"-3", u"1-3"},  // from page 0
      {u"7-,2", u"2,7-999"},          {u"1 2 3", u"1-3"},     {u"0", u""},
      {u"998-999", u"998-999"},       {u"4,4,4", u"4"},       {u"1-3 5-7", u"1-3,5-7"},
  };
  for (const Case& c : cases) {
    int rc = 99;
    EXPECT_EQ(Canonical(c.text, &rc), c.canonical) << Narrow(c.text);
    EXPECT_EQ(rc, 0) << Narrow(c.text);
  }
}

// -1 reports wrong syntax and -2 a page above 999. The last number is far beyond 32 bits and must
// still be reported as too large, not wrap into a valid page.
TEST(PageRanges, ErrorsLeaveTheTextAlone) {
  struct Case {
    std::u16string_view text;
    int rc;
  };
  const Case cases[] = {{u"1-3-5", -1}, {u"1-3 -5", -1}, {u"1a", -1},   {u"1000", -2},
                        {u"5,1000", -2}, {u"1--3", -1},  {u"1;2", -1},  {u"99999999999999", -2}};
  for (const Case& c : cases) {
    int rc = 99;
    EXPECT_EQ(Canonical(c.text, &rc), c.text) << Narrow(c.text);
    EXPECT_EQ(rc, c.rc) << Narrow(c.text);
  }
}

TEST(PageRanges, BitsAndRoom) {
  WORD bits[PAGE_RANGE_WORDS];
  ASSERT_EQ(ParsePageRange(u"-2,17,999", bits), 0);
  EXPECT_EQ(bits[0], 0x7);  // pages 0, 1, 2
  // Each word holds 16 pages, so page 17 is bit 1 of word 1.
  EXPECT_EQ(bits[1], 0x2);  // page 17
  EXPECT_TRUE(PageRangeHas(bits, 999));
  // Pages beyond the range are answered with false, without reading past the array.
  EXPECT_FALSE(PageRangeHas(bits, 1000));
  EXPECT_FALSE(PageRangeHas(bits, 5000));

  // Every other page: the longest canonical text, which must not fit a small buffer.
  std::u16string odd;
  // No two odd pages are neighbours, so nothing can be joined. The 500 numbers with their 499
  // commas make 1944 characters.
  for (int p = 1; p <= 999; p += 2) {
    const std::string n = "," + std::to_string(p);
    odd.append(n.begin(), n.end());
  }
  EXPECT_EQ(Canonical(odd.substr(1)), odd.substr(1));
  WCHAR buf[8] = u"7-";
  // "7-999" needs 6 units with its NUL. With room for 5 the call fails and the buffer keeps "7-",
  // although the text itself was valid.
  EXPECT_EQ(FormatPageRange(buf, 5), PAGE_RANGE_NO_ROOM);
  EXPECT_EQ(std::u16string(buf), u"7-");
  EXPECT_EQ(FormatPageRange(buf, 6), 0);
  EXPECT_EQ(std::u16string(buf), u"7-999");
}

// The text is scaled by ten for each decimal and extra digits are cut, not rounded: "12.345" with
// two decimals is 1234, and "12" is 1200. An empty text counts as 0, but signs and blanks are
// errors.
TEST(FixedPoint, Table) {
  struct Case {
    std::u16string_view text;
    int decimals;
    int rc;
    LONG value;
  };
  const Case cases[] = {
      {u"12.345", 2, 0, 1234}, {u"12", 2, 0, 1200},  {u"1.x", 2, 1, 0},  {u"1.5", 2, 0, 150},
      {u".5", 1, 0, 5},        {u"2159", 0, 0, 2159}, {u"1.2.3", 2, 1, 0}, {u"-1", 1, 1, 0},
      {u" 1", 1, 1, 0},        {u"", 1, 0, 0},       {u"215.9", 1, 0, 2159}, {u"8.", 2, 0, 800},
  };
  for (const Case& c : cases) {
    LONG value = -99;
    EXPECT_EQ(ParseFixedPoint(std::u16string(c.text).c_str(), c.decimals, &value), c.rc) << Narrow(c.text);
    // The output is looked at only after success, so what a failed parse leaves in it is not fixed
    // by this test.
    if (c.rc == 0) {
      EXPECT_EQ(value, c.value) << Narrow(c.text);
    }
    SHORT shortValue = -99;
    EXPECT_EQ(ParseFixedPointShort(std::u16string(c.text).c_str(), c.decimals, &shortValue), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(shortValue, static_cast<SHORT>(c.value)) << Narrow(c.text);
    }
  }
}

// The result is the difference of the two folded characters, as in 'C' - 'A' = 2. When one text
// ends first it is -1 in both directions, so the function can test for equality but cannot sort.
// "[" and "{" differ by 0x20 just like a letter pair, yet must not count as equal.
TEST(CompareText, Table) {
  struct Case {
    std::u16string_view a, b;
    int result;
  };
  const Case cases[] = {
      {u"Model", u"MODEL", 0},  {u"", u"", 0},     {u"AB", u"A", -1},    {u"A", u"AB", -1},
      {u"B", u"A", 1},          {u"a", u"B", -1},  {u"c", u"A", 2},      {u"\u00e9", u"\u00c9", 0x20},
      {u"[", u"{", '[' - '{'},  // only a..z fold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareTextNoCase(std::u16string(c.a).c_str(), std::u16string(c.b).c_str()), c.result)
        << Narrow(c.a) << " / " << Narrow(c.b);
  }
  // Null is treated as an empty text.
  EXPECT_EQ(CompareTextNoCase(nullptr, u""), 0);
  EXPECT_EQ(CompareTextNoCase(nullptr, u"x"), -1);
}

}  // namespace
