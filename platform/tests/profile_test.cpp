/*
 * Exercises the Windows profile calls on INI files inside a temporary system root: parsing rules,
 * buffer limits, encodings, the layout of writes, sharing, caching and concurrent use. A test puts
 * exact bytes under the root, calls the API with the matching Windows path, and compares the
 * returned text or the resulting file bytes. Two helpers do much of the reading: one surrounds the
 * call with a guarded buffer and keeps the last error, the other returns just the value. The root
 * must exist before the first profile call, since the Windows paths resolve inside it.
 */
#include <windows.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/utf.h"
#include "temp_root.h"

namespace {

using zrkv_test::TempSystemRoot;

// The same file under two names: relative to the root for the host-side helpers, and as a Windows
// path for the API. The two must be changed together.
constexpr char kIniHost[] = "C/Windows/TEST.INI";
constexpr const char16_t* kIni = u"C:\\Windows\\TEST.INI";
// Fills buffers before a call, so that a unit still holding this value was not written.
constexpr WCHAR kSentinel = 0xCCCC;

// A literal with its embedded NULs.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  // Takes the length from the array, minus the literal's closing NUL. Building a string from a
  // plain pointer would stop at the first embedded NUL.
  return std::string(s, N - 1);
}

std::string U8(std::u16string_view s) { return zrkv::Utf16ToUtf8(s); }

// Writes the low byte first: U+65E5 becomes E5 65. The optional mark FF FE goes in front.
std::string Utf16Le(std::u16string_view text, bool bom = true) {
  std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
  for (char16_t c : text) {
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
  return out;
}

// The text holds the whole buffer as given, so units the call left alone appear as the sentinel.
// Callers that want a plain string cut it at the first NUL with c_str().
struct Read {
  DWORD ret;
  std::u16string text;  // the units the call wrote, up to the size it was given
  DWORD error;
};

// Calls GetPrivateProfileStringW with a buffer of exactly size units and checks that nothing
// behind it was touched.
Read GetString(const char16_t* section, const char16_t* key, const char16_t* def, DWORD size,
               const char16_t* file = kIni) {
  // The eight extra units form a guard zone. The call is told about size units, so a change behind
  // them is an overrun.
  std::vector<WCHAR> buf(size + 8, kSentinel);
  // An improbable code, so an ERROR_SUCCESS seen afterwards was set by the call and not left over.
  SetLastError(0xDEAD);
  DWORD ret = GetPrivateProfileStringW(section, key, def, buf.data(), size, file);
  // Read at once, before the checks below can run code that changes it.
  DWORD error = GetLastError();
  for (size_t i = size; i < buf.size(); ++i) EXPECT_EQ(buf[i], kSentinel) << "overrun at " << i;
  return {ret, std::u16string(buf.data(), size), error};
}

// For values known to be short: the returned count leaves out the NUL and gives the length
// directly. The default "dflt" makes a key that was not found distinct from an empty value.
std::u16string Value(const char16_t* section, const char16_t* key, const char16_t* def = u"dflt",
                     const char16_t* file = kIni) {
  WCHAR buf[512];
  DWORD n = GetPrivateProfileStringW(section, key, def, buf, 512, file);
  return std::u16string(buf, n);
}

// Names match without regard to case or outer blanks, and the first of two equal sections or keys
// wins. Values lose outer blanks and then one pair of matching quotes, so ""x"" gives "x" with
// quotes, while a lone or mismatched quote stays.
TEST(Profile, ValueRules) {
  TempSystemRoot root;
  root.WriteFile(kIniHost,
                 "stray=before any section\r\n"
                 "[Model]\r\n"
                 "Plain=abc\r\n"
                 "  Spaced  =   two words  \t\r\n"
                 "Tabbed=\tx\t\r\n"
                 "Dq=\"  quoted  \"\r\n"
                 "Sq='single'\r\n"
                 "Mismatch=\"open'\r\n"
                 "Inner=\"\"x\"\"\r\n"
                 "OneQuote=\"\r\n"
                 "Semi=7;8 comment\r\n"
                 "SemiFirst=;starts\r\n"
                 ";Hidden=comment\r\n"
                 "  ; Indented=comment\r\n"
                 "NoEquals\r\n"
                 "Empty=\r\n"
                 "Blanks=   \r\n"
                 "Dup=first\r\n"
                 "Dup=second\r\n"
                 "MiXeD=Case\r\n"
                 "Eq=a=b\r\n"
                 "[ spaced section ]  trailing text\r\n"
                 "k=v\r\n"
                 "[model]\r\n"
                 "Plain=second section\r\n"
                 "Only=in second\r\n"
                 "[]\r\n"
                 "anon=yes\r\n");
  // A line without '=' is found as a key with an empty value, while a line starting with ';' is
  // not found at all. A ';' inside a value is ordinary text.
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* want;
  } cases[] = {
      {u"Model", u"Plain", u"abc"},
      {u"MODEL", u"plain", u"abc"},
      {u"  Model ", u" Plain ", u"abc"},
      {u"Model", u"Spaced", u"two words"},
      {u"Model", u"Tabbed", u"x"},
      {u"Model", u"Dq", u"  quoted  "},
      {u"Model", u"Sq", u"single"},
      {u"Model", u"Mismatch", u"\"open'"},
      {u"Model", u"Inner", u"\"x\""},
      {u"Model", u"OneQuote", u"\""},
      {u"Model", u"Semi", u"7;8 comment"},
      {u"Model", u"SemiFirst", u";starts"},
      {u"Model", u";Hidden", u"dflt"},
      {u"Model", u"Hidden", u"dflt"},
      {u"Model", u"Indented", u"dflt"},
      {u"Model", u"NoEquals", u""},
      {u"Model", u"Empty", u""},
      {u"Model", u"Blanks", u""},
      {u"Model", u"Dup", u"first"},
      {u"Model", u"mixed", u"Case"},
      {u"Model", u"Eq", u"a=b"},
      {u"Model", u"Only", u"dflt"},  // the second [model] is never read
      {u"Model", u"stray", u"dflt"},
      {u"spaced section", u"k", u"v"},
      {u"", u"anon", u"yes"},
      {u"Missing", u"Plain", u"dflt"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(U8(Value(c.section, c.key)), U8(c.want)) << U8(c.section) << "/" << U8(c.key);

  // Uses the guarded helper because the last error matters here: a found key sets success, and a
  // key that is not there sets the same code as a file that is not there.
  Read found = GetString(u"Model", u"Plain", u"d", 64);
  EXPECT_EQ(found.error, DWORD(ERROR_SUCCESS));
  Read missing = GetString(u"Model", u"Nope", u"d", 64);
  EXPECT_EQ(missing.error, DWORD(ERROR_FILE_NOT_FOUND));

  // The default loses trailing spaces only; NULL is "".
  EXPECT_EQ(U8(Value(u"Model", u"Nope", u"dflt   ")), "dflt");
  // The tab at the end stays, as do the leading spaces.
  EXPECT_EQ(U8(Value(u"Model", u"Nope", u"  lead\t")), "  lead\t");
  EXPECT_EQ(U8(Value(u"Model", u"Nope", nullptr)), "");
}

// A cut value keeps size - 1 units and a NUL, and is reported by ERROR_MORE_DATA. For the six
// letters here, size 6 gives "abcde" and 7 is the first size that fits.
TEST(Profile, SingleValueIsCutToTheBuffer) {
  TempSystemRoot root;
  root.WriteFile(kIniHost, "[S]\r\nk=abcdef\r\n");
  struct Case {
    DWORD size;
    DWORD ret;
    const char16_t* want;
    DWORD error;
  } cases[] = {
      {1, 0, u"", ERROR_MORE_DATA},      {2, 1, u"a", ERROR_MORE_DATA},
      {6, 5, u"abcde", ERROR_MORE_DATA}, {7, 6, u"abcdef", ERROR_SUCCESS},
      {8, 6, u"abcdef", ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    Read r = GetString(u"S", u"k", u"d", c.size);
    EXPECT_EQ(r.ret, c.ret) << c.size;
    // c_str() stops at the NUL the call wrote, so a missing terminator would bring sentinel units
    // into the comparison.
    EXPECT_EQ(U8(r.text.c_str()), U8(c.want)) << c.size;
    EXPECT_EQ(r.error, c.error) << c.size;
  }
  // The default is cut the same way.
  Read def = GetString(u"S", u"none", u"default", 4);
  EXPECT_EQ(def.ret, 3u);
  EXPECT_EQ(U8(def.text.c_str()), "def");

  // nSize 0 touches nothing.
  WCHAR buf[4] = {u'x', u'y', 0, 0};
  // With size 0 there is no room even for a NUL, so the first unit must keep its 'x'.
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"k", u"d", buf, 0, kIni), 0u);
  EXPECT_EQ(buf[0], u'x');
}

TEST(Profile, ListsAreCutAsWindowsCutsThem) {
  TempSystemRoot root;
  root.WriteFile(kIniHost,
                 "[ section1 ]\r\nname1=val1\r\nname2=\"val2\"\r\n;c=1\r\nname4=a\r\n"
                 "[section2]\r\n[section3]\r\n");
  // Three names of 8 units with a NUL each make 27. The extra NUL that closes the list is not part
  // of this count.
  const std::u16string sections(u"section1\0section2\0section3\0", 27);
  // A cut list ends in two NULs and returns size - 2. With its closing NUL this one needs 28
  // units, yet size 28 returns 26 with the same contents; 29 is the first size that returns 27.
  // Size 1 has room for a single NUL.
  struct Case {
    DWORD size;
    DWORD ret;
    std::u16string want;  // the first size units of the buffer
  } sectionCases[] = {
      {40, 27, sections + u'\0'},
      {29, 27, sections + u'\0'},
      // A list that fills the buffer exactly is still reported as cut.
      {28, 26, std::u16string(u"section1\0section2\0section3\0\0", 28)},
      {27, 25, std::u16string(u"section1\0section2\0section\0\0", 27)},
      {16, 14, std::u16string(u"section1\0secti\0\0", 16)},
      {10, 8, std::u16string(u"section1\0\0", 10)},
      {3, 1, std::u16string(u"s\0\0", 3)},
      {2, 0, std::u16string(u"\0\0", 2)},
      {1, 0, std::u16string(u"\0", 1)},
  };
  for (const Case& c : sectionCases) {
    // A null section asks for the section names, and the key is then ignored.
    Read r = GetString(nullptr, u"ignored", u"d", c.size);
    EXPECT_EQ(r.ret, c.ret) << c.size;
    EXPECT_EQ(r.text.substr(0, c.want.size()), c.want) << c.size;
    EXPECT_EQ(r.error, c.size > 28 ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_MORE_DATA)) << c.size;

    // The dedicated call must agree with the null-section form in count, contents and cutting.
    std::vector<WCHAR> buf(c.size + 4, kSentinel);
    EXPECT_EQ(GetPrivateProfileSectionNamesW(buf.data(), c.size, kIni), c.ret);
    EXPECT_EQ(std::u16string(buf.data(), c.want.size()), c.want);
    EXPECT_EQ(buf[c.size], kSentinel);
  }

  // The commented line ";c=1" is not a key, so name4 follows name2. Three names of 5 units and
  // their NULs make 18.
  const std::u16string keys(u"name1\0name2\0name4\0", 18);
  Case keyCases[] = {
      {64, 18, keys + u'\0'},
      {19, 17, std::u16string(u"name1\0name2\0name4\0\0", 19)},
      {18, 16, std::u16string(u"name1\0name2\0name\0\0", 18)},
      {16, 14, std::u16string(u"name1\0name2\0na\0\0", 16)},
      {7, 5, std::u16string(u"name1\0\0", 7)},
  };
  for (const Case& c : keyCases) {
    Read r = GetString(u"SECTION1", nullptr, u"d", c.size);
    EXPECT_EQ(r.ret, c.ret) << c.size;
    EXPECT_EQ(r.text.substr(0, c.want.size()), c.want) << c.size;
  }

  // The section form: "name=value" lines, values as the file has them (quotes kept).
  const std::u16string lines(u"name1=val1\0name2=\"val2\"\0name4=a\0", 32);
  Case lineCases[] = {
      {64, 32, lines + u'\0'},
      {33, 31, lines.substr(0, 31) + u'\0' + u'\0'},
      {10, 8, std::u16string(u"name1=va\0\0", 10)},
      {1, 0, std::u16string(u"\0", 1)},
  };
  for (const Case& c : lineCases) {
    std::vector<WCHAR> buf(c.size + 4, kSentinel);
    EXPECT_EQ(GetPrivateProfileSectionW(u"section1", buf.data(), c.size, kIni), c.ret) << c.size;
    EXPECT_EQ(std::u16string(buf.data(), c.want.size()), c.want) << c.size;
    EXPECT_EQ(buf[c.size], kSentinel);
  }

  // An empty section lists nothing; so does a missing one.
  Read empty = GetString(u"section2", nullptr, u"d", 8);
  EXPECT_EQ(empty.ret, 0u);
  EXPECT_EQ(empty.text.substr(0, 2), std::u16string(u"\0\0", 2));
  EXPECT_EQ(GetString(u"nope", nullptr, u"d", 8).ret, 0u);

  // A missing file gives an empty list: one NUL, and the file's error.
  Read none = GetString(nullptr, nullptr, u"d", 8, u"C:\\Windows\\MISSING.INI");
  EXPECT_EQ(none.ret, 0u);
  EXPECT_EQ(none.text[0], 0);
  EXPECT_EQ(none.text[1], kSentinel);
  EXPECT_EQ(none.error, DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(Profile, Numbers) {
  TempSystemRoot root;
  // Parsing takes leading blanks, a sign and an optional 0x, then digits up to the first character
  // that is none. Results wrap at 32 bits: 4294967295 becomes -1 and 4294967296 becomes 0. Text
  // without digits gives 0; the default of 99 is for a key that is absent or empty, also after its
  // quotes are removed.
  struct Case {
    const char* text;  // nullptr: the key is missing
    INT want;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"  42", 42},
      {"\t-42", -42},
      {"+7", 7},
      {"0x1A", 26},
      {"0X1a", 26},
      {"-0x10", -16},
      {"0x7fffffff", 0x7fffffff},
      {"0xFFFFFFFF", -1},
      {"12abc", 12},
      {"12 34", 12},
      {"1.5", 1},
      {"abc", 0},
      {"-", 0},
      {"0x", 0},
      {"0xg", 0},
      {"- 5", 0},
      {"4294967295", -1},
      {"4294967296", 0},
      {"2147483648", INT(0x80000000u)},
      {"\"15\"", 15},
      {"'-3'", -3},
      {"", 99},
      {"   ", 99},
      {"\"\"", 99},
      {nullptr, 99},
  };
  std::string ini = "[N]\r\nBare\r\n";
  // Keys are named by row, k0, k1 and so on. The row with a null text writes no line, so its key
  // does not exist.
  for (size_t i = 0; i < std::size(cases); ++i)
    if (cases[i].text) ini += "k" + std::to_string(i) + "=" + cases[i].text + "\r\n";
  root.WriteFile(kIniHost, ini);
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::u16string key = u"k" + zrkv::Utf8ToUtf16(std::to_string(i));
    // The call returns UINT, so the cast is needed to compare negative results.
    EXPECT_EQ(INT(GetPrivateProfileIntW(u"N", key.c_str(), 99, kIni)), cases[i].want)
        << (cases[i].text ? cases[i].text : "(missing)");
  }
  EXPECT_EQ(GetPrivateProfileIntW(u"N", u"Bare", 99, kIni), 99u);
  // A negative default passes through as its unsigned bit pattern.
  EXPECT_EQ(GetPrivateProfileIntW(u"Missing", u"k0", -5, kIni), UINT(-5));
  // k1 is 42 in the other file, so the 7 shows that the default was used for a file that does not
  // exist.
  EXPECT_EQ(GetPrivateProfileIntW(u"N", u"k1", 7, u"C:\\Windows\\NONE.INI"), 7u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(Profile, WritesBuildAndEditTheFileAsWindowsLaysItOut) {
  TempSystemRoot root;
  // The steps build on each other: the expected text is the whole file after this step and those
  // before it, so a row cannot be moved or removed alone. The first step also creates the file.
  struct Step {
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
    const char* want;  // the file afterwards
  } steps[] = {
      {u"App1", u"key1", u"string1", "[App1]\r\nkey1=string1\r\n"},
      {u"App1", u"key2", u"string2", "[App1]\r\nkey1=string1\r\nkey2=string2\r\n"},
      {u"App2", u"key4", u"string4", "[App1]\r\nkey1=string1\r\nkey2=string2\r\n[App2]\r\nkey4=string4\r\n"},
      // An existing key keeps its place and spelling, whatever case the caller uses.
      {u"app1", u"KEY1", u"new", "[App1]\r\nkey1=new\r\nkey2=string2\r\n[App2]\r\nkey4=string4\r\n"},
      {u" App3 ", u" key5 ", u"string5",
       "[App1]\r\nkey1=new\r\nkey2=string2\r\n[App2]\r\nkey4=string4\r\n[App3]\r\nkey5=string5\r\n"},
      // NULL value deletes the key, NULL key the section.
      {u"App1", u"key2", nullptr, "[App1]\r\nkey1=new\r\n[App2]\r\nkey4=string4\r\n[App3]\r\nkey5=string5\r\n"},
      {u"App1", u"key2", nullptr, "[App1]\r\nkey1=new\r\n[App2]\r\nkey4=string4\r\n[App3]\r\nkey5=string5\r\n"},
      {u"App1", nullptr, u"ignored", "[App2]\r\nkey4=string4\r\n[App3]\r\nkey5=string5\r\n"},
      {u"App2", nullptr, nullptr, "[App3]\r\nkey5=string5\r\n"},
      {u"App3", u"key5", nullptr, "[App3]\r\n"},
      {u"App3", u"empty", u"", "[App3]\r\nempty=\r\n"},
  };
  for (const Step& s : steps) {
    // Deleting key2 a second time succeeds as well and leaves the file as it was.
    EXPECT_TRUE(WritePrivateProfileStringW(s.section, s.key, s.value, kIni))
        << U8(s.section) << " " << GetLastError();
    // Compares the full bytes, so a change outside the edited line would fail the step too.
    // Removing the last key keeps the section header.
    EXPECT_EQ(root.ReadFile(kIniHost), s.want);
  }
  EXPECT_EQ(U8(Value(u"App3", u"empty")), "");

  // Deleting from a file that does not exist creates nothing.
  EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", nullptr, u"C:\\Windows\\NEW.INI"));
  EXPECT_TRUE(WritePrivateProfileStringW(u"S", nullptr, nullptr, u"C:\\Windows\\NEW.INI"));
  struct stat st;
  // stat must fail, which shows that neither deletion created the file.
  EXPECT_NE(stat(root.HostPath("C/Windows/NEW.INI").c_str(), &st), 0);

  // No temporary file is left beside the file.
  DIR* dir = opendir(root.HostPath("C/Windows").c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> names;
  // Regular files alone are collected, which skips the "." and ".." entries. A leftover of the two
  // deletions above would show up here as well.
  while (dirent* e = readdir(dir))
    if (e->d_type == DT_REG) names.push_back(e->d_name);
  closedir(dir);
  EXPECT_EQ(names, std::vector<std::string>{"TEST.INI"});
}

TEST(Profile, WritesKeepEverythingElseByteForByte) {
  TempSystemRoot root;
  // Mixes line ends (LF, CR, CRLF), embedded NULs, bytes above 0x7F, comments and a last line
  // without an end. A writer that rebuilt the file from parsed entries would lose some of this.
  const std::string original = Bytes(
      "; header comment\n"
      "junk line without section\r"
      "Data \0 before \0 first\r\n"
      "[First]\n"
      "  a = 1  ; trailing\n"
      "b=2\n"
      "\n"
      "; about Second\n"
      "[Second]\r\n"
      "c=3\r\n"
      "\xE9t\xE9=\x80\r\n"
      "[Third]\n"
      "d=4");
  root.WriteFile(kIniHost, original);
  EXPECT_EQ(U8(Value(u"First", u"a")), "1  ; trailing");
  EXPECT_EQ(U8(Value(u"Second", u"\u00E9t\u00E9")), "\u20AC");

  // Each step names the bytes it replaces and the bytes that take their place. A new key goes
  // after the section's last entry, before the blank line and the comment that follow, and ends in
  // CRLF. The last line "d=4" had no line end and gets one before the new key.
  struct Step {
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
    std::string from, to;  // the change to the previous bytes
  } steps[] = {
      {u"First", u"b", u"20", "b=2\n", "b=20\n"},
      {u"First", u"new", u"x", "b=20\n\n", "b=20\nnew=x\r\n\n"},
      {u"Third", u"e", u"5", "d=4", "d=4\r\ne=5\r\n"},
      {u"Second", nullptr, nullptr, "[Second]\r\nc=3\r\n\xE9t\xE9=\x80\r\n", ""},
      {u"Fourth", u"f", u"6", "e=5\r\n", "e=5\r\n[Fourth]\r\nf=6\r\n"},
      {u"First", u"a", nullptr, "  a = 1  ; trailing\n", ""},
  };
  std::string want = original;
  for (const Step& s : steps) {
    // Looks for the first match in the expected text, so the fragment must be specific enough to
    // hit the intended place.
    size_t at = want.find(s.from);
    ASSERT_NE(at, std::string::npos) << s.from;
    // The expected text is carried from step to step, so a wrong edit would also show up in the
    // later comparisons.
    want.replace(at, s.from.size(), s.to);
    ASSERT_TRUE(WritePrivateProfileStringW(s.section, s.key, s.value, kIni));
    EXPECT_EQ(root.ReadFile(kIniHost), want) << U8(s.section);
  }
}

TEST(Profile, WritePrivateProfileSectionReplacesTheContents) {
  TempSystemRoot root;
  // The old note lies between two keys and goes with them. The blank line and "; next" come after
  // the last key and survive the replacement.
  root.WriteFile(kIniHost, "[S]\r\na=1\r\n;old note\r\nb=2\r\n\r\n; next\r\n[T]\r\nc=3\r\n");
  // Data is a list of NUL-terminated lines closed by an empty one; the literal's own NUL closes
  // it. The header keeps its spelling [S] although the caller passes a small letter.
  EXPECT_TRUE(WritePrivateProfileSectionW(u"s", u"x=9\0y\0", kIni));
  EXPECT_EQ(root.ReadFile(kIniHost), "[S]\r\nx=9\r\ny\r\n\r\n; next\r\n[T]\r\nc=3\r\n");
  EXPECT_EQ(U8(Value(u"S", u"a")), "dflt");
  EXPECT_EQ(U8(Value(u"S", u"x")), "9");

  WCHAR buf[64];
  DWORD n = GetPrivateProfileSectionW(u"S", buf, 64, kIni);
  // The lines take 4 and 2 units, so n is 6; one more is compared to include the NUL that closes
  // the list.
  EXPECT_EQ(std::u16string(buf, n + 1), std::u16string(u"x=9\0y\0", 7));

  EXPECT_TRUE(WritePrivateProfileSectionW(u"U", u"u=1\0", kIni));
  // Null data removes the section with its header, unlike the empty list below, which removes the
  // entries and keeps the header.
  EXPECT_TRUE(WritePrivateProfileSectionW(u"T", nullptr, kIni));
  EXPECT_EQ(root.ReadFile(kIniHost), "[S]\r\nx=9\r\ny\r\n\r\n; next\r\n[U]\r\nu=1\r\n");
  EXPECT_TRUE(WritePrivateProfileSectionW(u"S", u"", kIni));
  EXPECT_EQ(root.ReadFile(kIniHost), "[S]\r\n\r\n; next\r\n[U]\r\nu=1\r\n");

  // A line that would open a section is refused.
  EXPECT_FALSE(WritePrivateProfileSectionW(u"U", u"ok=1\0[X]\0", kIni));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(Profile, Utf16FileIsReadAndWrittenBackInUtf16) {
  TempSystemRoot root;
  const std::u16string text = u"[Mod\u00E8le]\r\nName=\u65E5\u672C\u8A9E\r\n";
  // The extra byte makes the length odd, so it cannot be a UTF-16 unit. The write below leaves it
  // out of the file.
  root.WriteFile(kIniHost, Utf16Le(text) + "\x41");  // and a stray odd byte
  // Case folding reaches beyond ASCII: the capital U+00C8 finds the small U+00E8.
  EXPECT_EQ(U8(Value(u"MOD\u00C8LE", u"name")), U8(u"\u65E5\u672C\u8A9E"));
  WCHAR names[32];
  EXPECT_EQ(GetPrivateProfileSectionNamesW(names, 32, kIni), 7u);
  EXPECT_EQ(std::u16string(names), u"Mod\u00E8le");

  // This letter is not in 1252. It survives because the file's own encoding is used for the write,
  // not the ANSI code page.
  ASSERT_TRUE(WritePrivateProfileStringW(u"Mod\u00E8le", u"Neu", u"\u03A9", kIni));
  EXPECT_EQ(root.ReadFile(kIniHost), Utf16Le(text + u"Neu=\u03A9\r\n"));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Mod\u00E8le", u"Name", u"x", kIni));
  EXPECT_EQ(root.ReadFile(kIniHost), Utf16Le(u"[Mod\u00E8le]\r\nName=x\r\nNeu=\u03A9\r\n"));
  EXPECT_EQ(U8(Value(u"Mod\u00E8le", u"Neu")), U8(u"\u03A9"));
}

// The mark at the start decides the decoding: C3 A9 is read as one character here and would be two
// in 1252.
TEST(Profile, Utf8FileWithMarkStaysUtf8) {
  TempSystemRoot root;
  root.WriteFile(kIniHost, "\xEF\xBB\xBF[Sect]\r\nk=\xC3\xA9\r\n");
  EXPECT_EQ(U8(Value(u"Sect", u"k")), "\xC3\xA9");
  ASSERT_TRUE(WritePrivateProfileStringW(u"Sect", u"k2", u"\u20AC", kIni));
  // The mark is still there once, and the new value is added as the three UTF-8 bytes of the euro
  // sign.
  EXPECT_EQ(root.ReadFile(kIniHost), "\xEF\xBB\xBF[Sect]\r\nk=\xC3\xA9\r\nk2=\xE2\x82\xAC\r\n");
}

TEST(Profile, AnsiFilesAndTheAForms) {
  TempSystemRoot root;
  // Without a mark the bytes are read in the ANSI code page, where 0x80 is the euro sign.
  root.WriteFile(kIniHost, "[S]\r\nEuro=\x80\xE9\r\nN=0x20\r\n");
  EXPECT_EQ(U8(Value(u"S", u"Euro")), "\xE2\x82\xAC\xC3\xA9");

  char buf[64];
  // The bare name refers to the same file as kIni. Sizes and counts of the A forms are in bytes,
  // and both characters take one byte in 1252.
  EXPECT_EQ(GetPrivateProfileStringA("S", "Euro", "", buf, sizeof buf, "TEST.INI"), 2u);
  EXPECT_STREQ(buf, "\x80\xE9");
  EXPECT_EQ(GetPrivateProfileIntA("s", "n", 0, "TEST.INI"), 32u);
  // Characters the code page lacks are written as '?'.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"Greek", u"\u03A9\u00FC", kIni));
  // In 1252 the byte 9C is U+0153, which the wide read further down confirms.
  ASSERT_TRUE(WritePrivateProfileStringA("S", "A", "\x9C", "TEST.INI"));
  EXPECT_EQ(root.ReadFile(kIniHost), "[S]\r\nEuro=\x80\xE9\r\nN=0x20\r\nGreek=?\xFC\r\nA=\x9C\r\n");
  EXPECT_EQ(U8(Value(u"S", u"A")), U8(u"\u0153"));

  DWORD n = GetPrivateProfileSectionA("S", buf, sizeof buf, "TEST.INI");
  EXPECT_EQ(std::string(buf, n + 1), Bytes("Euro=\x80\xE9\0N=0x20\0Greek=?\xFC\0A=\x9C\0\0"));
  // The cutting rule of the wide lists holds in bytes: size 8 keeps 6 and adds two NULs.
  EXPECT_EQ(GetPrivateProfileSectionA("S", buf, 8, "TEST.INI"), 6u);
  EXPECT_EQ(std::string(buf, 8), std::string("Euro=\x80\0\0", 8));
  EXPECT_EQ(GetPrivateProfileSectionNamesA(buf, sizeof buf, "TEST.INI"), 2u);
  EXPECT_TRUE(WritePrivateProfileSectionA("S", "only=1\0", "TEST.INI"));
  EXPECT_EQ(root.ReadFile(kIniHost), "[S]\r\nonly=1\r\n");
}

TEST(Profile, FileNamesAndArguments) {
  TempSystemRoot root;
  // A bare name is in the Windows directory; NULL is win.ini.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"v", u"ZRKV.INI"));
  EXPECT_EQ(root.ReadFile("C/Windows/ZRKV.INI"), "[S]\r\nk=v\r\n");
  // The file name is matched without regard to case, although the file on the host is spelled in
  // capitals.
  EXPECT_EQ(U8(Value(u"S", u"k", u"d", u"zrkv.ini")), "v");
  ASSERT_TRUE(WriteProfileStringW(u"Devices", u"P", u"winspool,Ne00:"));
  EXPECT_EQ(root.ReadFile("C/Windows/win.ini"), "[Devices]\r\nP=winspool,Ne00:\r\n");
  // A null file name reads the win.ini that WriteProfileStringW has just written.
  EXPECT_EQ(U8(Value(u"Devices", u"P", u"d", nullptr)), "winspool,Ne00:");
  WCHAR wbuf[32];
  EXPECT_EQ(GetProfileStringW(u"devices", u"p", u"", wbuf, 32), 14u);
  EXPECT_TRUE(WriteProfileStringW(u"Devices", u"N", u"12"));
  EXPECT_EQ(GetProfileIntW(u"Devices", u"N", 0), 12u);

  // Bad arguments fail cleanly.
  SetLastError(0);
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"k", u"d", nullptr, 10, kIni), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetPrivateProfileSectionNamesW(nullptr, 10, kIni), 0u);
  Read missing = GetString(u"S", u"k", u"fallback", 32, u"C:\\Windows\\NOPE.INI");
  EXPECT_EQ(U8(missing.text.c_str()), "fallback");
  EXPECT_EQ(missing.error, DWORD(ERROR_FILE_NOT_FOUND));

  // Arguments that must be refused, with the error for each. Several would change how the file
  // reads back: a line break in a value could open a section, and '=' in a key would move the
  // start of the value.
  struct Bad {
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
    const char16_t* file;
    DWORD error;
  } bad[] = {
      {u"S", u"k", u"v", u"C:\\NoSuchDir\\X.INI", ERROR_PATH_NOT_FOUND},
      {u"S", u"k", u"v", u"", ERROR_ACCESS_DENIED},
      {u"S", u"k", u"v", u"C:\\Windows\\..\\..\\..\\etc\\x.ini", ERROR_ACCESS_DENIED},
      {nullptr, u"k", u"v", u"ZRKV.INI", ERROR_FILE_NOT_FOUND},
      {u"S", u"k", u"line\r\n[Injected]", u"ZRKV.INI", ERROR_INVALID_PARAMETER},
      {u"S", u"a=b", u"v", u"ZRKV.INI", ERROR_INVALID_PARAMETER},
      {u"S", u";k", u"v", u"ZRKV.INI", ERROR_INVALID_PARAMETER},
      {u"S", u"[k", u"v", u"ZRKV.INI", ERROR_INVALID_PARAMETER},
      {u"S", u"  ", u"v", u"ZRKV.INI", ERROR_INVALID_PARAMETER},
      {u"S]x", u"k", u"v", u"ZRKV.INI", ERROR_INVALID_PARAMETER},
  };
  for (const Bad& b : bad) {
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringW(b.section, b.key, b.value, b.file)) << U8(b.file);
    EXPECT_EQ(GetLastError(), b.error) << U8(b.file);
  }
  // None of the refused calls may have touched the file written at the start.
  EXPECT_EQ(root.ReadFile("C/Windows/ZRKV.INI"), "[S]\r\nk=v\r\n");
}

// A write goes to the file as a handle of its own would: a read-only file or one held open by a
// handle that does not share writing is left as it is, and the file keeps its attributes.
TEST(Profile, WritesRespectAttributesAndShareModes) {
  // The last three fields are the outcome. A successful write adds the archive attribute to hidden
  // and system; the refused write to the read-only file leaves its attributes as they were.
  struct Case {
    const char* name;
    DWORD attributes;    // set before the write (0: none)
    DWORD heldAccess;    // a handle open during the write (0: none)
    DWORD heldShare;
    BOOL written;
    DWORD error;
    DWORD attributesAfter;
  } cases[] = {
      {"read-only", FILE_ATTRIBUTE_READONLY, 0, 0, FALSE, ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_READONLY},
      {"hidden system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0, 0, TRUE, 0,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
      {"reader sharing only reads", 0, GENERIC_READ, FILE_SHARE_READ, FALSE, ERROR_SHARING_VIOLATION,
       FILE_ATTRIBUTE_ARCHIVE},
      {"exclusive writer", 0, GENERIC_WRITE, 0, FALSE, ERROR_SHARING_VIOLATION, FILE_ATTRIBUTE_ARCHIVE},
      {"reader sharing writes", 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, TRUE, 0,
       FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A root for each row, so attributes and handles of one case do not reach the next.
    TempSystemRoot root;
    root.WriteFile(kIniHost, "[S]\r\nk=1\r\n");
    // Rows without attributes start from ARCHIVE, which is therefore expected afterwards whether
    // or not the write went through.
    ASSERT_TRUE(SetFileAttributesW(kIni, c.attributes ? c.attributes : FILE_ATTRIBUTE_ARCHIVE));
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.heldAccess) held = CreateFileW(kIni, c.heldAccess, c.heldShare, nullptr, OPEN_EXISTING, 0, nullptr);
    // The handle must be open exactly when the row asks for one. Otherwise a sharing case would
    // run without its holder and prove nothing.
    ASSERT_EQ(held == INVALID_HANDLE_VALUE, c.heldAccess == 0);
    SetLastError(0);
    EXPECT_EQ(WritePrivateProfileStringW(u"S", u"k", u"2", kIni), c.written);
    // The last error is compared for refused writes alone, since a successful call need not set
    // it.
    if (!c.written) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    // Closed after the write, which had to meet the open handle, and before the file is read back.
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_EQ(root.ReadFile(kIniHost), c.written ? "[S]\r\nk=2\r\n" : "[S]\r\nk=1\r\n");
    EXPECT_EQ(GetFileAttributesW(kIni), c.attributesAfter);
    if (c.attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(kIni, FILE_ATTRIBUTE_NORMAL);
  }
}

// Reads may be served from a cache, so each change made behind the API's back must be noticed by
// the next read. Each step takes away a hint the cache could rely on.
TEST(Profile, RewriteByAnotherWriterIsSeenAtOnce) {
  TempSystemRoot root;
  const std::string path = root.HostPath(kIniHost);
  root.WriteFile(kIniHost, "[S]\r\nk=1\r\n");
  EXPECT_EQ(U8(Value(u"S", u"k")), "1");
  // Same size, same inode, same second: only the contents differ.
  root.WriteFile(kIniHost, "[S]\r\nk=2\r\n");
  EXPECT_EQ(U8(Value(u"S", u"k")), "2");

  // Even with the modification time put back to what it was.
  struct stat st;
  // The times are taken before the rewrite and restored after it. Size and modification time then
  // match the version read last, though the value has changed.
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};
  root.WriteFile(kIniHost, "[S]\r\nk=3\r\n");
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(U8(Value(u"S", u"k")), "3");

  // A file aged past any time-stamp granularity is served from the cache, and a change that
  // moves its time stamp is still seen.
  timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  // Reads the file while its time stamp is old, so its contents can be cached before the rewrite
  // that follows.
  EXPECT_EQ(U8(Value(u"S", u"k")), "3");
  root.WriteFile(kIniHost, "[S]\r\nk=4\r\n");
  EXPECT_EQ(U8(Value(u"S", u"k")), "4");

  ASSERT_EQ(unlink(path.c_str()), 0);
  // After the file is deleted, the cached value must not be returned.
  EXPECT_EQ(U8(Value(u"S", u"k")), "dflt");
  // The same Windows name now found under another spelling.
  root.WriteFile("C/Windows/test.ini", "[S]\r\nk=5\r\n");
  EXPECT_EQ(U8(Value(u"S", u"k")), "5");
  // One spelling is removed before the other is created, so the two do not exist side by side in
  // the directory.
  ASSERT_EQ(unlink(root.HostPath("C/Windows/test.ini").c_str()), 0);
  root.WriteFile(kIniHost, "[S]\r\nk=6\r\n");
  EXPECT_EQ(U8(Value(u"S", u"k")), "6");
}

// Four readers poll while one writer rewrites the file 150 times. A reader must not see a
// half-written or absent file, nor an older counter after a newer one.
TEST(Profile, ConcurrentReadersAndAWriter) {
  TempSystemRoot root;
  root.WriteFile(kIniHost, "[S]\r\nStable=yes\r\nCounter=0\r\n");
  constexpr int kWrites = 150;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      UINT last = 0;
      while (!done.load()) {
        WCHAR buf[16];
        // The expected 3 is the length of "yes". An incomplete file would give the empty default
        // or a shorter value.
        if (GetPrivateProfileStringW(u"S", u"Stable", u"", buf, 16, kIni) != 3) ++failures;
        // A missing counter returns -1, which as UINT is far above 150 and is caught by the range
        // check below.
        UINT now = GetPrivateProfileIntW(u"S", u"Counter", -1, kIni);
        // The writer counts upwards, so a smaller value than the last one means an old version was
        // served again.
        if (now < last || now > UINT(kWrites)) ++failures;
        last = now;
      }
    });
  }
  std::thread writer([&] {
    for (int i = 1; i <= kWrites; ++i) {
      std::u16string v = zrkv::Utf8ToUtf16(std::to_string(i));
      if (!WritePrivateProfileStringW(u"S", u"Counter", v.c_str(), kIni)) ++failures;
    }
    // Set after the last write; this is what ends the readers' loops.
    done = true;
  });
  // The writer is joined first, because the readers run until it has set the flag.
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(GetPrivateProfileIntW(u"S", u"Counter", -1, kIni), UINT(kWrites));
  EXPECT_EQ(root.ReadFile(kIniHost), "[S]\r\nStable=yes\r\nCounter=150\r\n");
}

// An edit reads the file, changes it and writes it back. If two processes did this without
// excluding each other, one would overwrite the other's new key, and the count at the end would
// fall short.
TEST(Profile, WritersInTwoProcessesLoseNothing) {
  TempSystemRoot root;
  constexpr int kKeys = 40;
  auto writeKeys = [](const char16_t* prefix) {
    bool ok = true;
    for (int i = 0; i < kKeys; ++i) {
      std::u16string key = prefix + zrkv::Utf8ToUtf16(std::to_string(i));
      // The &= does not short-circuit, so the remaining keys are still written after a failure.
      ok &= WritePrivateProfileStringW(u"S", key.c_str(), u"1", kIni) != FALSE;
    }
    return ok;
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit skips destructors and exit handlers, so the child neither runs the destructor of the
  // shared root nor goes on with the test run.
  if (child == 0) _exit(writeKeys(u"child") ? 0 : 1);
  EXPECT_TRUE(writeKeys(u"parent"));
  int status = 0;
  // The parent waits before counting, so the child's last key is already in the file.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  WCHAR keys[4096];
  DWORD n = GetPrivateProfileStringW(u"S", nullptr, u"", keys, 4096, kIni);
  int count = 0;
  // Steps through the list by the length of each name plus its NUL. The closing NUL is outside n,
  // so the loop ends at the last name.
  for (DWORD at = 0; at < n; at += DWORD(std::u16string(keys + at).size()) + 1) ++count;
  EXPECT_EQ(count, 2 * kKeys);
}

TEST(Profile, MalformedFilesNeverOverrun) {
  TempSystemRoot root;
  // The seed is fixed and the generator's sequence is set by the standard, so a failure with the
  // junk bytes can be repeated.
  std::mt19937 rng(1234);
  std::string junk(4096, '\0');
  for (char& c : junk) c = char(rng());
  // Contents that break the usual shape: empty, unclosed headers, '=' without names, a mark with
  // nothing after it, a cut UTF-8 sequence and mixed line ends. The long row has a key of
  // 1,048,576 characters, more than the largest buffer below can take.
  std::string cases[] = {
      "",
      Bytes("\0\0\0"),
      "[",
      "[[[]]]\r\n]=[\r\n",
      "=\r\n==\r\n[a]\r\n=\r\n=x\r\n",
      "\xFF\xFE",
      "\xFF\xFE[",
      "\xFF\xFE[\0a\0]\0\r\0k\0=\0v",
      "\xEF\xBB\xBF",
      "\xEF\xBB\xBF[a]\nk=\xC3",
      "\r\r\r\n\n[a]\rk=v\r[b]\nk=w",
      Bytes("[a]\r\nk=v\0junk\r\n[b\0c]\r\nx=1"),
      "[a]\r\n" + std::string(1 << 20, 'x') + "=" + std::string(1 << 16, 'y'),
      junk,
  };
  for (const std::string& bytes : cases) {
    root.WriteFile(kIniHost, bytes);
    // Sizes 1, 2 and 3 are where the two closing NULs of a list barely fit or do not fit.
    for (DWORD size : {1u, 2u, 3u, 7u, 4096u}) {
      Read sections = GetString(nullptr, nullptr, u"", size);
      ASSERT_LE(sections.ret, size);
      // Each listed section's keys and values.
      Read all = GetString(nullptr, nullptr, u"", 1 << 16);
      // Stops at the count or at an empty name, so an empty section name in the list ends the walk
      // early.
      for (size_t at = 0; at < all.ret && all.text[at];) {
        std::u16string name(all.text.c_str() + at);
        Read keys = GetString(name.c_str(), nullptr, u"", size);
        ASSERT_LE(keys.ret, size);
        Read v = GetString(name.c_str(), u"k", u"", size);
        // Strictly less, because a single value has to leave room for its NUL.
        ASSERT_LT(v.ret, size);
        // The result is ignored; what counts is that the call gets through the contents.
        GetPrivateProfileIntW(name.c_str(), u"k", 0, kIni);
        at += name.size() + 1;
      }
    }
    // Whatever the file held before, a write must succeed and its value must be found by the next
    // read.
    EXPECT_TRUE(WritePrivateProfileStringW(u"a", u"k", u"new", kIni));
    EXPECT_EQ(U8(Value(u"a", u"k")), "new");
  }
  // Text after a NUL on a line is not part of the value.
  root.WriteFile(kIniHost, Bytes("[a]\r\nk=v\0junk\r\n"));
  EXPECT_EQ(U8(Value(u"a", u"k")), "v");
}

}  // namespace
