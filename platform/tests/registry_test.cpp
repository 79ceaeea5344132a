/*
 * Tests a Windows registry API that keeps its data in a SQLite file on a POSIX host. The first
 * group works on one key in a fresh system root and checks result codes, sizes, names, order,
 * rights and handle lifetime. The second looks at the store behind it: separate roots, damaged
 * files, concurrent threads and processes, killed writers and the length of the write-ahead log.
 * The current root is process-wide state that constructing a TempSystemRoot switches, so a test
 * makes its root before its first registry call. The multi-process tests fork writers, wait for
 * them and then verify from the parent, recomputing the expected data from the value names.
 */
#include <windows.h>
#include <winreg.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "registry/store.h"
#include "temp_root.h"
#include <zrkv/sysroot.h>

namespace {

// Copies raw memory into a std::string so that stored data of any type compares with ==, embedded
// zero bytes included.
std::string Bytes(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

// UTF-16 text as stored bytes; `text` carries whatever terminators the caller wants stored.
std::string WideBytes(std::u16string_view text) { return Bytes(text.data(), text.size() * 2); }

// The size passed is exactly data.size(), so nothing is terminated or padded on the way in. An
// empty string still gives a non-null pointer, with size 0.
LONG Set(HKEY key, const char16_t* name, DWORD type, const std::string& data) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()));
}

// The stored bytes of a value, read with the size query first; empty when the query fails.
std::string Get(HKEY key, const char16_t* name, DWORD* type = nullptr) {
  DWORD size = 0;
  // A failed size query returns the marker text "<missing>", not an empty string, so a test can
  // tell an absent value from one stored with no data.
  if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
  std::string out(size, '\0');
  if (RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(out.data()), &size) != ERROR_SUCCESS)
    return "<failed>";
  // The second call rewrites size with the bytes it delivered, so the string is cut to that and
  // not to the first answer.
  out.resize(size);
  return out;
}

// Opens the key or makes it, with any missing levels of the path. A failure is recorded with
// EXPECT and the test goes on, and the caller must close the handle returned.
HKEY Create(HKEY parent, const char16_t* path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                            disposition);
  EXPECT_EQ(rc, ERROR_SUCCESS);
  return key;
}

// A closed handle per test case; every key a test makes lives under HKLM\Software\Test.
class Registry : public ::testing::Test {
 protected:
  // GoogleTest builds the fixture before it calls SetUp, so root_ is already the current root here
  // and the key lands in its registry.
  void SetUp() override { key_ = Create(HKEY_LOCAL_MACHINE, u"Software\\Test"); }
  // Runs before the fixture's members are destroyed, so the handle is closed while its root still
  // exists.
  void TearDown() override { RegCloseKey(key_); }

  zrkv_test::TempSystemRoot root_;
  HKEY key_ = nullptr;
};

// Walks one value of each type through the calls a client makes: ask for the size, try a buffer
// that is too small, then read in full. The expected sizes are bytes, so u"abc" with its
// terminator is 4 units and 8 bytes, and the REG_MULTI_SZ case is 9 units and 18 bytes.
TEST_F(Registry, SizeQueryProtocolPerType) {
  DWORD dword = 0x12345678;
  ULONGLONG qword = 0x1122334455667788ull;
  const BYTE binary[5] = {0, 1, 2, 0xFE, 0xFF};
  struct Case {
    const char16_t* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {u"sz", REG_SZ, WideBytes(std::u16string_view(u"abc", 4))},
      {u"unterminated", REG_SZ, WideBytes(u"abc")},  // stored as given, no terminator added
      {u"expand", REG_EXPAND_SZ, WideBytes(std::u16string_view(u"%SystemRoot%\\x", 15))},
      {u"multi", REG_MULTI_SZ, WideBytes(std::u16string_view(u"one\0two\0\0", 9))},
      {u"dword", REG_DWORD, Bytes(&dword, 4)},
      {u"qword", REG_QWORD, Bytes(&qword, 8)},
      {u"binary", REG_BINARY, Bytes(binary, 5)},
      {u"empty", REG_SZ, std::string()},
      {u"none", REG_NONE, std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.data.size());
    ASSERT_EQ(Set(key_, c.name, c.type, c.data), ERROR_SUCCESS);

    // The odd starting values make sure that a type or size which matches afterwards was written
    // by the call and not left over.
    DWORD type = 99, size = 12345;
    EXPECT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.data.size());

    // Eight bytes of 0x55 beyond the value's length act as a guard zone: the check of buffer[size]
    // below fails if the read runs past the end.
    std::string buffer(c.data.size() + 8, '\x55');
    // An empty value has no smaller buffer to try, and size() - 1 would wrap round to a huge
    // number.
    if (!c.data.empty()) {
      // One byte short is the tightest failing case. The call must still report the type and the
      // full size, so that a caller can allocate and try again.
      size = DWORD(c.data.size() - 1);
      type = 99;
      EXPECT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size),
                ERROR_MORE_DATA);
      EXPECT_EQ(size, c.data.size());
      EXPECT_EQ(type, c.type);
    }
    // The size is both input and output, so it has to be set back to the buffer's capacity after
    // the failed call.
    size = DWORD(buffer.size());
    ASSERT_EQ(RegQueryValueExW(key_, c.name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &size),
              ERROR_SUCCESS);
    ASSERT_EQ(size, c.data.size());
    EXPECT_EQ(buffer.substr(0, size), c.data);
    EXPECT_EQ(buffer[size], '\x55') << "wrote past the value";

    // Existence check with neither buffer nor size.
    EXPECT_EQ(RegQueryValueExW(key_, c.name, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  }
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExW(key_, u"missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // A data buffer without a size pointer is refused, since the call could not know how much room
  // it has.
  BYTE one[4];
  EXPECT_EQ(RegQueryValueExW(key_, u"dword", nullptr, nullptr, one, nullptr), ERROR_INVALID_PARAMETER);
  // The reserved argument must be null; even a pointer to zero is an invalid parameter.
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExW(key_, u"dword", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  // Null data is refused when the size claims 4 bytes, with an access error and not a parameter
  // error.
  EXPECT_EQ(RegSetValueExW(key_, u"x", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
}

// "v" and "V" name one value, so the second call replaces 14 bytes of REG_BINARY with a 4-byte
// REG_DWORD. Neither the old type nor a tail of the old data may remain.
TEST_F(Registry, SettingAgainReplacesTypeAndData) {
  ASSERT_EQ(Set(key_, u"v", REG_BINARY, "long data here"), ERROR_SUCCESS);
  DWORD dword = 7;
  ASSERT_EQ(Set(key_, u"V", REG_DWORD, Bytes(&dword, 4)), ERROR_SUCCESS);
  DWORD type = 0;
  EXPECT_EQ(Get(key_, u"v", &type), Bytes(&dword, 4));
  EXPECT_EQ(type, DWORD(REG_DWORD));
}

// A null name and an empty name reach the same unnamed value from set, query and delete.
// Enumeration lists it as an ordinary entry whose name has length 0.
TEST_F(Registry, DefaultValueIsNullOrEmptyName) {
  ASSERT_EQ(Set(key_, nullptr, REG_SZ, WideBytes(std::u16string_view(u"def", 4))), ERROR_SUCCESS);
  EXPECT_EQ(Get(key_, u""), WideBytes(std::u16string_view(u"def", 4)));
  WCHAR name[8];
  DWORD count = 8;
  ASSERT_EQ(RegEnumValueW(key_, 0, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(name[0], u'\0');
  EXPECT_EQ(RegDeleteValueW(key_, u""), ERROR_SUCCESS);
  EXPECT_EQ(Get(key_, nullptr), "<missing>");
}

TEST_F(Registry, CreateMakesIntermediateKeysAndReportsDisposition) {
  DWORD disposition = 0;
  HKEY deep = Create(key_, u"A\\B\\C", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
  RegCloseKey(deep);
  // Different case and a trailing backslash still lead to the key made above, so the call reports
  // an existing key.
  deep = Create(key_, u"a\\b\\c\\", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  RegCloseKey(deep);

  HKEY mid = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\test\\A\\B", 0, KEY_READ, &mid), ERROR_SUCCESS);
  RegCloseKey(mid);
  // Starts out non-null so that the check below proves a failed open clears the output handle.
  HKEY none = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(key_, u"A\\X", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(RegCreateKeyExW(key_, u"\\Lead", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &none, nullptr),
            ERROR_BAD_PATHNAME);
  // Key names are limited to 255 characters, so 256 is the shortest name that must be refused.
  std::u16string longName(256, u'n');
  EXPECT_EQ(RegCreateKeyExW(key_, longName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &none, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyExW(key_, u"A", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);

  // One call makes up to 32 new levels, however many it opens on the way; nothing of a longer
  // chain is made.
  auto levels = [](const char16_t* first, int n) {
    std::u16string path = first;
    for (int i = 1; i < n; ++i) path += u"\\L" + std::u16string(1, char16_t(u'a' + i % 26));
    return path;
  };
  HKEY levelled = Create(key_, levels(u"Deep32", 32).c_str());
  RegCloseKey(levelled);
  EXPECT_EQ(RegCreateKeyExW(key_, levels(u"Deep40", 40).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &none,
                            nullptr),
            ERROR_INVALID_PARAMETER);
  // Not even the first level may be left behind by the refused call, so the limit has to be
  // checked before anything is made.
  EXPECT_EQ(RegOpenKeyExW(key_, u"Deep40", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
  // The rows run in order against the chain left by the call before them. Deep32 has 32 levels at
  // the start, the refused 65-level row must leave it so, and the 64-level row then adds 32.
  // Reordering the rows makes the existing counts wrong.
  struct DeepCase {
    int existing, total;  // levels of the path that exist before the call, levels in all
    LONG expected;
  } deepCases[] = {
      {32, 32, ERROR_SUCCESS},            // a key 32 levels down opens
      {32, 65, ERROR_INVALID_PARAMETER},  // 33 new levels below it
      {32, 64, ERROR_SUCCESS},            // 32 new levels
      {64, 64, ERROR_SUCCESS},            // and the key 64 levels down opens again
  };
  for (const DeepCase& c : deepCases) {
    SCOPED_TRACE(testing::Message() << c.existing << " of " << c.total);
    HKEY opened = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(key_, levels(u"Deep32", c.total).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &opened, &disposition),
              c.expected);
    if (c.expected == ERROR_SUCCESS) {
      // The call reports a new key as soon as at least one level was made, and an existing key
      // only when the whole path was there.
      EXPECT_EQ(disposition, DWORD(c.existing == c.total ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY));
      RegCloseKey(opened);
    }
  }
  // Level 33 exists thanks to the 64-level row, while level 65 from the refused row must not.
  EXPECT_EQ(RegOpenKeyExW(key_, levels(u"Deep32", 33).c_str(), 0, KEY_READ, &none), ERROR_SUCCESS);
  RegCloseKey(none);
  EXPECT_EQ(RegOpenKeyExW(key_, levels(u"Deep32", 65).c_str(), 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);

  // A volatile key holds only volatile subkeys.
  HKEY fleeting = nullptr;
  ASSERT_EQ(RegCreateKeyExW(key_, u"Fleeting", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &fleeting,
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCreateKeyExW(fleeting, u"Lasting", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &none, nullptr), 1021);
  // Create passes REG_OPTION_NON_VOLATILE, yet reopening the volatile key succeeds: the option
  // matters only when a key is made.
  HKEY child = Create(fleeting, u"", KEY_ALL_ACCESS, &disposition);  // the key itself again
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  RegCloseKey(child);
  ASSERT_EQ(RegCreateKeyExW(fleeting, u"AlsoFleeting", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &child, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(child);
  RegCloseKey(fleeting);
}

// Lookup ignores case beyond ASCII as well, as the pair U+00C4 and U+00E4 shows, while enumeration
// returns the spelling the name was first given.
TEST_F(Registry, NamesAreCaseInsensitiveWithSpellingKept) {
  RegCloseKey(Create(key_, u"MixedCase\\\u00C4rger"));
  ASSERT_EQ(Set(key_, u"ValueName", REG_BINARY, "x"), ERROR_SUCCESS);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(key_, u"MIXEDCASE\\\u00E4RGER", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(Get(key_, u"valuename"), "x");

  WCHAR name[32];
  DWORD count = 32;
  ASSERT_EQ(RegEnumKeyExW(key_, 0, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, count), u"MixedCase");
  // Each enumeration call replaces count with the length of the name it returned, so the capacity
  // must be restored before the next one.
  count = 32;
  ASSERT_EQ(RegEnumValueW(key_, 0, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, count), u"ValueName");
  // Setting through another spelling keeps the first one.
  ASSERT_EQ(Set(key_, u"VALUENAME", REG_BINARY, "y"), ERROR_SUCCESS);
  count = 32;
  ASSERT_EQ(RegEnumValueW(key_, 0, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, count), u"ValueName");
}

// Names are arbitrary UTF-16: two that differ only in an unpaired surrogate are two names, and
// each comes back from enumeration as it was given.
TEST_F(Registry, NamesWithUnpairedSurrogatesStayDistinct) {
  // The first two names end in a lone high and a lone low surrogate, the third in U+FFFD and the
  // last in a proper pair. A conversion that turned unpaired surrogates into the replacement
  // character would make the first three one name.
  const std::u16string names[] = {u"v\xD800", u"v\xDC01", u"v\xFFFD", u"v\xD800\xDC01"};
  for (size_t i = 0; i < 4; ++i) {
    // The values hold "1" to "4", so a later read shows which name it really reached.
    ASSERT_EQ(Set(key_, names[i].c_str(), REG_BINARY, std::string(1, char('1' + i))), ERROR_SUCCESS);
    RegCloseKey(Create(key_, (u"k" + names[i]).c_str()));
  }
  std::vector<std::u16string> values, keys;
  WCHAR name[16];
  DWORD count;
  // The comma expression resets count to the buffer's capacity before each call, because the call
  // overwrites it with the name's length.
  for (DWORD i = 0; count = 16, RegEnumValueW(key_, i, name, &count, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i)
    values.emplace_back(name, count);
  for (DWORD i = 0; count = 16, RegEnumKeyExW(key_, i, name, &count, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i)
    keys.emplace_back(name, count);
  // Values come back in the order they were set, so the whole list is compared. Subkeys are listed
  // in sorted order, so for them only the number and the presence of each name are checked.
  ASSERT_EQ(values, std::vector<std::u16string>(names, names + 4));
  ASSERT_EQ(keys.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Get(key_, names[i].c_str()), std::string(1, char('1' + i)));
    EXPECT_NE(std::find(keys.begin(), keys.end(), u"k" + names[i]), keys.end());
    HKEY key = nullptr;
    // The capital K shows that case-insensitive lookup still works when the rest of the name is
    // not valid UTF-16.
    EXPECT_EQ(RegOpenKeyExW(key_, (u"K" + names[i]).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
}

// Subkeys are listed sorted without regard to case, values in the order they were first set. The
// second set of "zeta" changes its data but not its position.
TEST_F(Registry, EnumerationOrderBuffersAndEnd) {
  for (const char16_t* k : {u"beta", u"Alpha", u"gamma", u"DELTA"}) RegCloseKey(Create(key_, k));
  for (const char16_t* v : {u"zeta", u"Eta", u"theta"}) ASSERT_EQ(Set(key_, v, REG_BINARY, "1234"), ERROR_SUCCESS);
  ASSERT_EQ(Set(key_, u"zeta", REG_BINARY, "again"), ERROR_SUCCESS);  // keeps its place

  std::vector<std::u16string> keys, values;
  WCHAR name[16];
  DWORD count;
  for (DWORD i = 0;; ++i) {
    count = 16;
    LONG rc = RegEnumKeyExW(key_, i, name, &count, nullptr, nullptr, nullptr, nullptr);
    // Only ERROR_NO_MORE_ITEMS ends the loop; any other failure stops the test, so a broken
    // enumeration cannot pass for a short one.
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    keys.emplace_back(name, count);
  }
  for (DWORD i = 0;; ++i) {
    count = 16;
    LONG rc = RegEnumValueW(key_, i, name, &count, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    values.emplace_back(name, count);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"DELTA", u"gamma"}));
  EXPECT_EQ(values, (std::vector<std::u16string>{u"zeta", u"Eta", u"theta"}));

  // A name buffer must hold the terminator too; too small leaves the count alone.
  count = 5;  // "Alpha" needs 6
  EXPECT_EQ(RegEnumKeyExW(key_, 0, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(count, 5u);
  count = 6;
  EXPECT_EQ(RegEnumKeyExW(key_, 0, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // On success the count excludes the terminator: 6 units of room for "Alpha" come back as 5.
  EXPECT_EQ(count, 5u);
  // Value names follow the same rule: "zeta" needs room for 5 units.
  count = 4;
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // Data too small: the needed size comes back.
  BYTE data[2];
  // "zeta" now holds the 5 bytes of "again", so a 2-byte buffer is too small although the name
  // fits. Size and type are still filled in.
  DWORD size = sizeof data, type = 0;
  count = 16;
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &count, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(type, DWORD(REG_BINARY));

  count = 16;
  EXPECT_EQ(RegEnumKeyExW(key_, 99, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  // The three values have indexes 0 to 2, so index 3 is the first one past the end.
  EXPECT_EQ(RegEnumValueW(key_, 3, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

// The maximum lengths are taken over all direct subkeys or values, and names are counted in
// characters without the terminator: "LongerSubkeyName" gives 16, "longer value name" 17 and the
// class "REG_DWORD" 9. Data is counted in bytes, here 300.
TEST_F(Registry, QueryInfoKeyCountsAndLengths) {
  HKEY sub = nullptr;
  // The class is free text attached to the key, so a type's name is as good as any other. The
  // array is writable because the parameter is a non-const string pointer.
  WCHAR cls[] = u"REG_DWORD";
  ASSERT_EQ(RegCreateKeyExW(key_, u"WithClass", 0, cls, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
  RegCloseKey(Create(key_, u"LongerSubkeyName"));
  ASSERT_EQ(Set(key_, u"v", REG_BINARY, std::string(300, 'x')), ERROR_SUCCESS);
  ASSERT_EQ(Set(key_, u"longer value name", REG_DWORD, "1234"), ERROR_SUCCESS);

  DWORD subkeys, maxSub, maxClass, values, maxName, maxData;
  ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subkeys, &maxSub, &maxClass, &values, &maxName,
                             &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 2u);
  EXPECT_EQ(maxSub, 16u);
  EXPECT_EQ(maxClass, 9u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 17u);
  EXPECT_EQ(maxData, 300u);

  WCHAR out[16];
  // The class needs 9 characters and a terminator, so room for 5 must fail.
  DWORD count = 5;
  EXPECT_EQ(RegQueryInfoKeyW(sub, out, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_MORE_DATA);
  count = 16;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyW(sub, out, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(out, count), u"REG_DWORD");
  // A FILETIME counts 100 ns steps from 1601 and its high half goes up about every 429 seconds, so
  // any present-day time has a non-zero high half.
  EXPECT_NE(written.dwHighDateTime, 0u);
  RegCloseKey(sub);
}

TEST_F(Registry, Deletes) {
  ASSERT_EQ(Set(key_, u"v", REG_BINARY, "1"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key_, u"V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key_, u"v"), ERROR_FILE_NOT_FOUND);

  RegCloseKey(Create(key_, u"Empty"));
  EXPECT_EQ(RegDeleteKeyW(key_, u"empty"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(key_, u"Empty"), ERROR_FILE_NOT_FOUND);

  RegCloseKey(Create(key_, u"Parent\\Child"));
  // RegDeleteKeyW removes only a key without subkeys, so the child has to go first. RegDeleteTreeW
  // below takes a key with everything under it.
  EXPECT_EQ(RegDeleteKeyW(key_, u"Parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(key_, u"Parent\\Child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(key_, u"Parent"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(key_, nullptr), ERROR_INVALID_PARAMETER);
  // An empty path names the predefined key itself, which may not be deleted.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);

  HKEY tree = Create(key_, u"Tree\\A\\B");
  ASSERT_EQ(Set(tree, u"deep", REG_BINARY, "1"), ERROR_SUCCESS);
  RegCloseKey(tree);
  RegCloseKey(Create(key_, u"Tree\\C"));
  EXPECT_EQ(RegDeleteTreeW(key_, u"Tree"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExW(key_, u"Tree", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  // Starts at 9 so that the final 0 must come from the call. It also proves that none of the keys
  // made in this test is still listed.
  DWORD subkeys = 9;
  ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 0u);
}

// A handle is bound to one particular key and not to its path. After the key is deleted, reads,
// writes and creating children through either handle give ERROR_KEY_DELETED, even when a key of
// the same name exists again.
TEST_F(Registry, KeyDeletedThroughAnotherHandle) {
  HKEY first = Create(key_, u"Doomed");
  HKEY second = nullptr;
  ASSERT_EQ(RegOpenKeyExW(key_, u"Doomed", 0, KEY_ALL_ACCESS, &second), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(key_, u"Doomed"), ERROR_SUCCESS);
  EXPECT_EQ(Set(first, u"v", REG_BINARY, "1"), ERROR_KEY_DELETED);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(second, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyExW(second, u"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_KEY_DELETED);
  // A key of the same name made afterwards is a new key, not the one the handles named.
  RegCloseKey(Create(key_, u"Doomed"));
  EXPECT_EQ(Set(first, u"v", REG_BINARY, "1"), ERROR_KEY_DELETED);
  // The handles of a deleted key still have to be closed, and closing them succeeds.
  EXPECT_EQ(RegCloseKey(first), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(second), ERROR_SUCCESS);
}

// Rights are fixed when a handle is opened and checked on each use: two handles to one key can
// differ in what they may do.
TEST_F(Registry, AccessRightsOfAHandle) {
  ASSERT_EQ(Set(key_, u"v", REG_BINARY, "1"), ERROR_SUCCESS);
  RegCloseKey(Create(key_, u"Existing"));
  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Test", 0, KEY_READ | KEY_WOW64_64KEY, &reader),
            ERROR_SUCCESS);
  EXPECT_EQ(Get(reader, u"v"), "1");
  EXPECT_EQ(Set(reader, u"v", REG_BINARY, "2"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(reader, u"v"), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExW(reader, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_ACCESS_DENIED);
  // Creating through a read-only handle works when the key already exists, because the call then
  // only opens it.
  ASSERT_EQ(RegCreateKeyExW(reader, u"Existing", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_SUCCESS);
  RegCloseKey(sub);
  EXPECT_EQ(RegDeleteTreeW(reader, u"Existing"), ERROR_ACCESS_DENIED);
  // Read through the full-access handle, to show that the refused set and delete changed nothing.
  EXPECT_EQ(Get(key_, u"v"), "1");
  RegCloseKey(reader);

  HKEY writer = nullptr;
  // A null path opens the same key again, here with the right to set values but neither to query
  // them nor to enumerate subkeys.
  ASSERT_EQ(RegOpenKeyExW(key_, nullptr, 0, KEY_SET_VALUE, &writer), ERROR_SUCCESS);
  EXPECT_EQ(Set(writer, u"w", REG_BINARY, "3"), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(writer, u"w", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  WCHAR name[8];
  DWORD count = 8;
  EXPECT_EQ(RegEnumKeyExW(writer, 0, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(writer);
}

TEST_F(Registry, ClosedAndForeignHandlesAreRefused) {
  HKEY key = Create(key_, u"Closing");
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // No key is opened between the two closes, so the old handle value cannot have been given to
  // another key in the meantime.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Set(key, u"v", REG_BINARY, "1"), ERROR_INVALID_HANDLE);
  HKEY sub = nullptr;
  EXPECT_EQ(RegOpenKeyExW(key, u"x", 0, KEY_READ, &sub), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(nullptr, u"x", 0, KEY_READ, &sub), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(HKEY_PERFORMANCE_DATA, u"x", 0, KEY_READ, &sub), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // predefined keys stay usable
  EXPECT_EQ(Set(HKEY_CURRENT_USER, u"v", REG_BINARY, "1"), ERROR_SUCCESS);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, u"v"), "1");
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"v"), "<missing>");  // each predefined key is its own tree
  EXPECT_EQ(RegFlushKey(key_), ERROR_SUCCESS);
}

// The ANSI calls convert names and string types to UTF-16 for storage and back on reading, and
// leave other types byte for byte. Both forms work on the same values, so what one wrote the other
// can read.
TEST_F(Registry, AnsiFormsConvertNamesAndStrings) {
  HKEY key = nullptr;
  char cls[] = "REG_SZ";
  ASSERT_EQ(RegCreateKeyExA(key_, "Ansi\\Sub", 0, cls, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  const char text[] = "Hello";
  ASSERT_EQ(RegSetValueExA(key, "Greeting", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 6), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, u"greeting"), WideBytes(std::u16string_view(u"Hello", 6)));
  // The literal holds 6 bytes: "a", a zero, "bc", a zero and the literal's own terminator, which
  // ends the list. They become 6 UTF-16 units.
  const char multi[] = "a\0bc\0";
  ASSERT_EQ(RegSetValueExA(key, "Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), 6), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, u"Multi"), WideBytes(std::u16string_view(u"a\0bc\0\0", 6)));
  DWORD dword = 0xCAFE;
  ASSERT_EQ(RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, u"Wide", REG_SZ, WideBytes(std::u16string_view(u"wide", 5))), ERROR_SUCCESS);

  char buffer[16];
  DWORD size = 0, type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "WIDE", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);  // the ANSI size, terminator included
  // One byte less than the converted text with its terminator needs, although the stored form is
  // 10 bytes. Sizes in this call are those of the ANSI result.
  size = 4;
  EXPECT_EQ(RegQueryValueExA(key, "Wide", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExA(key, "Wide", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, size), std::string("wide", 5));
  size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExA(key, "Number", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  // The bytes of a REG_DWORD come back unchanged; treating them as text would spoil them.
  EXPECT_EQ(std::string(buffer, size), Bytes(&dword, 4));

  DWORD count = sizeof buffer;
  size = sizeof buffer;
  // Index 1 is "Multi" because values are listed in the order they were set. With a null data
  // pointer the call only reports the size, in ANSI bytes.
  ASSERT_EQ(RegEnumValueA(key, 1, buffer, &count, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, count), "Multi");
  EXPECT_EQ(size, 6u);
  RegCloseKey(key);

  HKEY opened = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\test\\ANSI", 0, KEY_READ, &opened), ERROR_SUCCESS);
  count = sizeof buffer;
  char classOut[16];
  DWORD classCount = sizeof classOut;
  ASSERT_EQ(RegEnumKeyExA(opened, 0, buffer, &count, nullptr, classOut, &classCount, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, count), "Sub");
  EXPECT_EQ(std::string(classOut, classCount), "REG_SZ");
  RegCloseKey(opened);
  EXPECT_EQ(RegDeleteValueA(HKEY_LOCAL_MACHINE, "nothing"), ERROR_FILE_NOT_FOUND);
  // "Ansi" still contains "Sub", so the ANSI delete refuses it just as the wide one does.
  EXPECT_EQ(RegDeleteKeyA(key_, "Ansi"), ERROR_ACCESS_DENIED);
}

// --- the store ---

TEST(RegistryStore, EachRootHasItsOwnRegistry) {
  zrkv_test::TempSystemRoot first;
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\First");
  ASSERT_EQ(Set(key, u"v", REG_BINARY, "one"), ERROR_SUCCESS);
  {
    // Constructing a second root makes it the current one, so paths from HKEY_LOCAL_MACHINE now
    // lead into an empty registry.
    zrkv_test::TempSystemRoot second;
    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\First", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
    // A handle keeps to the root it was opened in.
    EXPECT_EQ(Get(key, u"v"), "one");
  }
  HKEY none = nullptr;
  // Destroying the inner root does not bring the first one back: lookups from a predefined key
  // fail until ZrkvSetSystemRoot names a root again.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &none), ERROR_PATH_NOT_FOUND);
  ZrkvSetSystemRoot(first.host().c_str());
  HKEY again = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\first", 0, KEY_READ, &again), ERROR_SUCCESS);
  EXPECT_EQ(Get(again, u"v"), "one");
  RegCloseKey(again);
  RegCloseKey(key);
}

TEST(RegistryStore, ForeignOrDamagedFilesAreRefusedCleanly) {
  zrkv_test::TempSystemRoot root;
  // Written before the first registry call on this root, so the store meets the file when it first
  // opens it. A run of 'g' lacks the header of a SQLite database.
  root.WriteFile("registry.db", std::string(8192, 'g'));
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(root.ReadFile("registry.db"), std::string(8192, 'g'));  // left as it was

  // A database of someone else's: sound SQLite, wrong tables.
  zrkv_test::TempSystemRoot foreign;
  // The script gives the database a table called keys with columns of its own, so the store has to
  // look at the layout and not just at whether the file opens.
  ASSERT_EQ(zrkv::registry::ExecuteScriptForTest("CREATE TABLE keys(a, b); INSERT INTO keys VALUES(1, 2);"),
            ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
  // The other program's table must still be there and readable after the refusal.
  EXPECT_EQ(zrkv::registry::ExecuteScriptForTest("SELECT a FROM keys"), ERROR_SUCCESS);

  // A registry whose rows were damaged: a type out of range, text where a blob belongs.
  zrkv_test::TempSystemRoot damaged;
  HKEY made = Create(HKEY_LOCAL_MACHINE, u"Software\\Damaged");
  ASSERT_EQ(Set(made, u"v", REG_BINARY, "data"), ERROR_SUCCESS);
  RegCloseKey(made);
  ASSERT_EQ(zrkv::registry::ExecuteScriptForTest(
                "UPDATE key_values SET type = -5, data = 'text';"),
            ERROR_SUCCESS);
  // Damage inside a row does not make the whole registry unusable: the key opens, the text is
  // returned as bytes and the tree can still be deleted.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Damaged", 0, KEY_ALL_ACCESS, &made), ERROR_SUCCESS);
  EXPECT_EQ(Get(made, u"v"), "text");
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software"), ERROR_SUCCESS);
  RegCloseKey(made);
}

// Runs body in a child process; returns the child's pid. The child never returns into the test.
template <class F>
pid_t RunChild(F body) {
  pid_t pid = fork();
  // _exit skips exit handlers, static destructors and stdio flushing, so the child does not run
  // the test program's copied cleanup. The body's result becomes the exit status. When fork fails
  // the caller gets -1 and has to check for it.
  if (pid == 0) _exit(body() ? 0 : 1);
  return pid;
}

// Returns the raw wait status, which callers take apart with WIFEXITED, WEXITSTATUS or
// WIFSIGNALED.
int WaitChild(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Writes `count` distinct REG_DWORD values "p<writer>_<i>" = writer * 1000 + i.
bool WriteDistinctValues(HKEY key, int writer, int count) {
  for (int i = 0; i < count; ++i) {
    std::string name = "p" + std::to_string(writer) + "_" + std::to_string(i);
    DWORD value = DWORD(writer * 1000 + i);
    if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4) != ERROR_SUCCESS)
      return false;
  }
  return true;
}

// Every value of the key is one WriteDistinctValues wrote, with its own data; returns the count.
DWORD CheckDistinctValues(HKEY key) {
  DWORD values = 0;
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  for (DWORD i = 0; i < values; ++i) {
    char name[32];
    DWORD count = sizeof name, type = 0, data = 0, size = 4;
    EXPECT_EQ(RegEnumValueA(key, i, name, &count, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size),
              ERROR_SUCCESS);
    std::string text(name, count);
    size_t bar = text.find('_');
    // Recomputes the data from the name: in "p2_37" the bar is at 2, the text before it gives 2
    // and the text after it 37, so 2 * 1000 + 37 = 2037 is expected.
    EXPECT_EQ(data, DWORD(std::stoi(text.substr(1, bar - 1)) * 1000 + std::stoi(text.substr(bar + 1)))) << text;
  }
  return values;
}

TEST(RegistryStore, TwoThreadsWritingOneKeyLoseNothing) {
  zrkv_test::TempSystemRoot root;
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Shared");
  bool ok[2] = {false, false};
  // This thread uses the handle opened by the test while the other opens its own, so both a shared
  // and a separate handle are exercised. Each thread writes its own element of ok, which is read
  // only after both joins.
  std::thread first([&] { ok[0] = WriteDistinctValues(key, 1, 100); });
  std::thread second([&] {
    HKEY own = Create(HKEY_LOCAL_MACHINE, u"Software\\Shared");
    ok[1] = WriteDistinctValues(own, 2, 100);
    RegCloseKey(own);
  });
  first.join();
  second.join();
  EXPECT_TRUE(ok[0] && ok[1]);
  EXPECT_EQ(CheckDistinctValues(key), 200u);
  RegCloseKey(key);
}

TEST(RegistryStore, TwoProcessesWritingOneKeyLoseNothing) {
  zrkv_test::TempSystemRoot root;
  // A handle opened before the fork serves the first child; the second opens its own.
  HKEY inherited = Create(HKEY_LOCAL_MACHINE, u"Software\\Shared");
  constexpr int kWrites = 200;
  // Returns the body for one child. Process 1 goes on with the handle copied by fork, process 2
  // replaces it with one opened after the fork.
  auto writer = [inherited](int process) {
    return [inherited, process] {
      HKEY key = inherited;
      if (process == 2 && RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return false;
      return WriteDistinctValues(key, process, kWrites) && RegCloseKey(key) == ERROR_SUCCESS;
    };
  };
  pid_t a = RunChild(writer(1));
  pid_t b = RunChild(writer(2));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // Both children are reaped before either status is checked, so a failure of the first does not
  // leave the second running.
  int sa = WaitChild(a), sb = WaitChild(b);
  ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);

  // The first child closed only its own copy of the handle; the parent's is still valid and must
  // see the writes of both children.
  EXPECT_EQ(CheckDistinctValues(inherited), DWORD(2 * kWrites));
  RegCloseKey(inherited);
  EXPECT_EQ(zrkv::CheckRegistryIntegrity(), ERROR_SUCCESS);
}

// The data a killed writer gives its i-th value: long enough that a kill often lands inside it.
std::string Pattern(int i) {
  std::string data(8192, '\0');
  // Each byte depends on the value's index and on its position, so a torn value or data from a
  // neighbouring index does not match. For i = 1 the bytes start 131, 138, 145.
  for (size_t k = 0; k < data.size(); ++k) data[k] = char((i * 131 + k * 7) & 0xFF);
  return data;
}

TEST(RegistryStore, KilledWriterLeavesEveryValueWhole) {
  zrkv_test::TempSystemRoot root;
  // The rounds share one root, so later ones start from a registry whose last writer was killed,
  // and values from earlier rounds are checked again.
  for (int round = 0; round < 3; ++round) {
    // The writer reports each value it has been told is written; those must all survive.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = RunChild([round, report] {
      close(report[0]);
      HKEY flat = nullptr;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Flat", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &flat,
                          nullptr) != ERROR_SUCCESS)
        return false;
      // Each round starts 100000 higher, so names from different rounds do not collide. The loop
      // has no normal end: the writer stops only when a call fails or it is killed.
      for (int i = round * 100000;; ++i) {
        std::string name = "v" + std::to_string(i);
        std::string data = Pattern(i);
        if (RegSetValueExA(flat, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                           DWORD(data.size())) != ERROR_SUCCESS)
          return false;
        // Sent only after the set has returned success, so an index in the pipe stands for a value
        // that must survive the kill.
        if (write(report[1], &i, sizeof i) != sizeof i) return false;
        // A chain of new keys is one change: either all of it is there or none.
        std::string path = "Software\\Chains\\K" + std::to_string(i) + "\\A\\B";
        HKEY leaf = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &leaf,
                            nullptr) != ERROR_SUCCESS)
          return false;
        RegCloseKey(leaf);
      }
    });
    ASSERT_GT(pid, 0);
    // The parent must give up its copy of the write end, or the final read loop would never see
    // the end of the pipe after the child dies.
    close(report[1]);
    // Let it write a while, then kill it wherever it is.
    std::vector<int> committed;
    pollfd readable{report[0], POLLIN, 0};
    // Waits for 20, 50 and then 80 reports in the three rounds, and gives up if none arrives for
    // 60 seconds.
    while (committed.size() < size_t(20 + round * 30) && poll(&readable, 1, 60000) == 1) {
      int index;
      if (read(report[0], &index, sizeof index) != sizeof index) break;
      committed.push_back(index);
    }
    // Delays of 0, 3 and 6 ms vary the point of the writer's work at which the kill lands.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
    kill(pid, SIGKILL);
    int status = WaitChild(pid);
    // Death by a signal is the expected outcome; a normal exit means that one of the writer's
    // calls failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    // Reports sent before the kill stay in the pipe, so they are drained here and held to the same
    // promise.
    for (int index; read(report[0], &index, sizeof index) == sizeof index;) committed.push_back(index);
    close(report[0]);

    ASSERT_EQ(zrkv::CheckRegistryIntegrity(), ERROR_SUCCESS);
    HKEY flat = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Flat", 0, KEY_READ, &flat), ERROR_SUCCESS);
    DWORD count = 0;
    for (DWORD i = 0;; ++i) {
      char name[32];
      DWORD nameCount = sizeof name, size = 0;
      LONG rc = RegEnumValueA(flat, i, name, &nameCount, nullptr, nullptr, nullptr, &size);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      ASSERT_EQ(rc, ERROR_SUCCESS);
      std::string data(size, '\0');
      ASSERT_EQ(RegQueryValueExA(flat, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size),
                ERROR_SUCCESS);
      // Skips the "v" and rebuilds the data from the index. A value may be present without having
      // been reported, if the kill came between the two steps, but it must still be whole.
      ASSERT_EQ(data, Pattern(std::stoi(name + 1))) << name;
      ++count;
    }
    EXPECT_GT(count, 0u);
    ASSERT_FALSE(committed.empty());
    // The loop above showed that what is there is whole; this one shows that nothing reported as
    // written is missing.
    for (int index : committed) {
      std::string name = "v" + std::to_string(index);
      DWORD size = 0;
      EXPECT_EQ(RegQueryValueExA(flat, name.c_str(), nullptr, nullptr, nullptr, &size), ERROR_SUCCESS) << name;
    }
    RegCloseKey(flat);

    HKEY chains = nullptr;
    // The writer makes chain i after reporting value i, so by the twentieth report at least 19
    // chains exist and this key must open.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Chains", 0, KEY_READ, &chains), ERROR_SUCCESS);
    for (DWORD i = 0;; ++i) {
      char name[32];
      DWORD nameCount = sizeof name;
      LONG rc = RegEnumKeyExA(chains, i, name, &nameCount, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      ASSERT_EQ(rc, ERROR_SUCCESS);
      HKEY leaf = nullptr;
      // If the top key K<i> is listed, its deepest key must open too; a chain cut off halfway
      // would fail here.
      EXPECT_EQ(RegOpenKeyExA(chains, zrkv_test::Joined({name, "\\A\\B"}).c_str(), 0, KEY_READ, &leaf), ERROR_SUCCESS)
          << name;
      RegCloseKey(leaf);
    }
    RegCloseKey(chains);
  }
}

// The size of a host file; 0 when it is missing.
off_t FileSize(const std::string& path) {
  // Giving 0 for a missing file lets the log checks treat a removed log and one cut to nothing
  // alike.
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

TEST(RegistryStore, LastProcessOutLeavesTheRegistryWholeInItsFile) {
  zrkv_test::TempSystemRoot root;
  // The writer is the only process of the root and leaves by exit(), with its key still open.
  pid_t pid = fork();
  if (pid == 0) {
    HKEY key = nullptr;
    bool ok = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Whole", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr) == ERROR_SUCCESS &&
              WriteDistinctValues(key, 1, 50);
    // std::exit runs exit handlers and static destructors, which the _exit in RunChild would skip,
    // so this test forks by itself. The parent has not touched the registry of this root yet,
    // which keeps the child its only user.
    std::exit(ok ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = WaitChild(pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(FileSize(root.HostPath("registry.db-wal")), 0);

  // The file alone, copied into another root, holds everything.
  std::string file = root.ReadFile("registry.db");
  // Becomes the current root, so the open below reads the copied file. No log is copied with it,
  // so anything left only in the log would be missing.
  zrkv_test::TempSystemRoot copy;
  copy.WriteFile("registry.db", file);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Whole", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(CheckDistinctValues(key), 50u);
  RegCloseKey(key);
}

// A reader that stays in the write-ahead log while a writer takes it past the length at which it
// is cut (and short of the log's bound): the commits go on, and the log is cut once the reader has
// left, without another write.
TEST(RegistryStore, LongLogIsCutAfterTheReadersLeaveWithoutAWrite) {
  zrkv_test::TempSystemRoot root;
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Long");
  ASSERT_EQ(Set(key, u"first", REG_DWORD, std::string(4, '\1')), ERROR_SUCCESS);

  // SQLite itself as the reader: a read transaction that keeps its snapshot of the log.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(root.HostPath("registry.db").c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // BEGIN alone takes no snapshot in SQLite; the SELECT starts the read, and the open transaction
  // then holds it.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM key_values;", nullptr, nullptr, nullptr), SQLITE_OK);

  // 512 pages of 4 KB with their frame headers (2 MB): the length at which the log is cut.
  constexpr off_t kLongLog = 512 * (4096 + 24);
  std::string data(65536, 'x');
  int written = 0;
  while (FileSize(root.HostPath("registry.db-wal")) < kLongLog && written < 200) {
    // The first byte makes each value different, and the loop at the end sets it the same way to
    // check them.
    data[0] = char(written);
    ASSERT_EQ(RegSetValueExA(key, ("v" + std::to_string(written)).c_str(), 0, REG_BINARY,
                             reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size())),
              ERROR_SUCCESS);
    ++written;
  }
  // The loop can also end at its limit of 200 writes; this makes sure the log really reached the
  // length the test is about.
  ASSERT_GE(FileSize(root.HostPath("registry.db-wal")), kLongLog);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(reader);

  // A bounded wait for the cut, long past the checkpoint's own waits.
  for (int i = 0; i < 1000 && FileSize(root.HostPath("registry.db-wal")) != 0; ++i) usleep(10000);
  EXPECT_EQ(FileSize(root.HostPath("registry.db-wal")), 0);
  for (int i = 0; i < written; ++i) {
    data[0] = char(i);
    std::string read(data.size(), '\0');
    DWORD size = DWORD(read.size());
    EXPECT_EQ(RegQueryValueExA(key, ("v" + std::to_string(i)).c_str(), nullptr, nullptr,
                               reinterpret_cast<BYTE*>(read.data()), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(read, data) << i;
  }
  RegCloseKey(key);
  EXPECT_EQ(zrkv::CheckRegistryIntegrity(), ERROR_SUCCESS);
}

TEST(RegistryStore, ConcurrentWritersKeepTheLogBounded) {
  zrkv_test::TempSystemRoot root;
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Busy");
  // Two writers of 8 KB values while this process reads all along: without a checkpoint that
  // waits for the readers the log only grows.
  constexpr int kValues = 250;
  auto writer = [](int process) {
    return [process] {
      HKEY own = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Busy", 0, KEY_ALL_ACCESS, &own) != ERROR_SUCCESS) return false;
      for (int i = 0; i < kValues; ++i) {
        std::string name = "w" + std::to_string(process) + "_" + std::to_string(i);
        // The indexes run from 250 to 499 for the first writer and from 500 to 749 for the second,
        // so no two values are built from the same one.
        std::string data = Pattern(process * kValues + i);
        if (RegSetValueExA(own, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                           DWORD(data.size())) != ERROR_SUCCESS)
          return false;
      }
      return true;
    };
  };
  pid_t a = RunChild(writer(1));
  pid_t b = RunChild(writer(2));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  off_t largest = 0;
  for (int done = 0; done < 2;) {
    // A reader that comes back every millisecond, as a status display polls.
    DWORD values = 0;
    // The result does not matter here; the call is made for the read it puts on the store while
    // the writers run.
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    usleep(1000);
    largest = std::max(largest, FileSize(root.HostPath("registry.db-wal")));
    // Counted afresh on each pass: a child already reaped is marked -1 and counted again, so the
    // loop ends once both are.
    done = 0;
    for (pid_t* pid : {&a, &b}) {
      int status = 0;
      // A reaped child must not be waited for again, because waitpid with -1 means any child and
      // could take the other writer's status. WNOHANG returns 0 while the child still runs, which
      // keeps the polling going.
      if (*pid > 0 && waitpid(*pid, &status, WNOHANG) == *pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        *pid = -1;
      }
      if (*pid < 0) ++done;
    }
  }
  std::printf("registry log at most %lld bytes while the writers ran; registry.db %lld bytes, log %lld bytes after\n",
              (long long)largest, (long long)FileSize(root.HostPath("registry.db")),
              (long long)FileSize(root.HostPath("registry.db-wal")));
  // The bound (4 MB of pages), and what the other writer adds while one checkpoints.
  EXPECT_LE(largest, off_t(6) << 20);
  for (int process = 1; process <= 2; ++process) {
    // The first and last value of each writer are enough here, since a writer stops with a failing
    // status at its first failed write.
    for (int i : {0, kValues - 1}) {
      std::string name = "w" + std::to_string(process) + "_" + std::to_string(i);
      DWORD size = 0;
      EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, &size), ERROR_SUCCESS) << name;
    }
  }
  RegCloseKey(key);
  EXPECT_EQ(zrkv::CheckRegistryIntegrity(), ERROR_SUCCESS);
}

}  // namespace
