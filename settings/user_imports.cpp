// The installer's user-defined papers and watermarks, copied from InitDataFile3 into the shared
// settings file ZRKV.INI.
#include <cstring>
#include <string>
#include <vector>

#include "ini_grammar.h"
#include "locator.h"
#include "model_data.h"
#include "wide_string.h"

namespace {

// Merges numbered papers and watermarks from the installer's data file into the shared settings
// file, imported entries first and the user's own after them. Papers keep their order in a number
// list with a count, so ImportUserPapers rewrites both. ImportWatermarks has no list to rewrite
// and sets the order by deleting and rewriting the keys of the section. Both read a
// comma-separated list through ParseNumberList and do nothing without a shared file. Lists are
// limited to 128 numbers.
#define IMPORT_LIST_CHARS 512
#define IMPORT_VALUE_CHARS 256
#define IMPORT_LIST_NUMBERS 128

// A name from the interface DLL's own string table, or the name it holds there.
void OwnString(UINT id, LPCWSTR fallback, LPWSTR out, int outChars) {
  // LoadStringW returns 0 for an ID the module does not hold, and then the fallback is used, cut
  // to fit.
  if (LoadStringW(GetSettingsModule(), id, out, outChars) <= 0) lstrcpynW(out, fallback, outChars);
}

// The first `limit` numbers of a comma-separated list.
int ParseNumberList(LPCWSTR text, DWORD* out, int limit) {
  WCHAR buffer[IMPORT_LIST_CHARS];
  lstrcpynW(buffer, text, IMPORT_LIST_CHARS);
  int n = 0;
  IniTokenCursor cursor(buffer);
  // A limit of 0 returns at once with no numbers. Otherwise the loop ends at the limit, at the end
  // of the text, or where the cursor cannot step over to another item.
  while (n < limit && !cursor.AtEnd()) {
    out[n++] = ParseUnsignedToken(cursor);
    if (!cursor.StepOver()) break;
  }
  return n;
}

bool Contains(const DWORD* list, int n, DWORD value) {
  for (int i = 0; i < n; ++i)
    if (list[i] == value) return true;
  return false;
}

// Every key name of a section, however many there are.
std::vector<WideString> SectionKeys(LPCWSTR section, LPCWSTR file) {
  std::vector<WCHAR> buffer(1024);
  for (;;) {
    const DWORD n = GetPrivateProfileStringW(section, nullptr, TEXT(""), buffer.data(),
                                             static_cast<DWORD>(buffer.size()), file);
    // A key list that does not fit returns the buffer size minus 2, so 1022 from 1024 characters
    // means it was cut, and the read is repeated with 2048. Growth stops at about four million
    // characters.
    if (n + 2 < buffer.size() || buffer.size() >= (1u << 22)) break;
    buffer.resize(buffer.size() * 2);
  }
  std::vector<WideString> keys;
  // The names are separated by NULs, and an empty name ends the list.
  for (const WCHAR* p = buffer.data(); *p; p += keys.back().size() + 1) keys.emplace_back(p);
  return keys;
}

}  // namespace

void ImportUserPapers(void) {
  LPCWSTR shared = GetSharedSettingsPath();
  WCHAR file3[DATA_PATH_CHARS];
  if (!shared || !*shared || GetDataFilePath(TEXT("Common"), TEXT("InitDataFile3"), file3, TRUE) == 0) return;
  WCHAR section[64], countKey[64], entryKey[64], paperFormat[64];
  OwnString(2103, TEXT("UserDefPaper"), section, 64);
  OwnString(2105, TEXT("numDefine"), countKey, 64);
  OwnString(2106, TEXT("PaperEntry"), entryKey, 64);
  OwnString(2107, TEXT("Paper%d"), paperFormat, 64);

  int n = static_cast<int>(GetPrivateProfileIntW(TEXT("UserDefPaper"), TEXT("numDefine"), 0, file3));
  if (n <= 0) return;
  // The count limits how many numbers are parsed, and this cap keeps them inside the array. With a
  // count of 3 but the list "10,11", two papers are imported.
  if (n > IMPORT_LIST_NUMBERS) n = IMPORT_LIST_NUMBERS;
  WCHAR text[IMPORT_LIST_CHARS];
  GetPrivateProfileStringW(TEXT("UserDefPaper"), TEXT("PaperEntry"), TEXT(""), text, IMPORT_LIST_CHARS, file3);
  DWORD imported[IMPORT_LIST_NUMBERS];
  const int importedCount = ParseNumberList(text, imported, n);

  int existingCount = static_cast<int>(GetPrivateProfileIntW(section, countKey, 0, shared));
  if (existingCount < 0) existingCount = 0;
  if (existingCount > IMPORT_LIST_NUMBERS) existingCount = IMPORT_LIST_NUMBERS;
  // The text buffer is used again here; the imported numbers are already in their own array.
  GetPrivateProfileStringW(section, entryKey, TEXT(""), text, IMPORT_LIST_CHARS, shared);
  DWORD existing[IMPORT_LIST_NUMBERS];
  const int existingRead = ParseNumberList(text, existing, existingCount);

  WCHAR key[80], value[IMPORT_VALUE_CHARS];
  for (int i = 0; i < importedCount; ++i) {
    // The same key is read from the installer's file and written to the shared one, so an imported
    // paper replaces the user's paper of the same number.
    wsprintfW(key, paperFormat, static_cast<int>(imported[i]));
    GetPrivateProfileStringW(TEXT("UserDefPaper"), key, TEXT(""), value, IMPORT_VALUE_CHARS, file3);
    WritePrivateProfileStringW(section, key, value, shared);
  }

  // The imported papers first, then the user's own that the import does not replace; the count
  // is the numbers the list really holds.
  WCHAR list[IMPORT_LIST_NUMBERS * 12 + 1] = {};
  int total = 0;
  // A number takes at most ten digits and a comma, which fits both the item buffer and the 12
  // characters the list reserves for it.
  auto append = [&](DWORD k) {
    WCHAR item[16];
    wsprintfW(item, TEXT("%lu,"), static_cast<unsigned long>(k));
    lstrcatW(list, item);
    ++total;
  };
  for (int i = 0; i < importedCount; ++i) append(imported[i]);
  // With 10,11 imported and 11,20 present, the list becomes "10,11,20," and the count 3. At 128
  // numbers the remaining user papers are left out of the list.
  for (int i = 0; i < existingRead && total < IMPORT_LIST_NUMBERS; ++i)
    if (!Contains(imported, importedCount, existing[i])) append(existing[i]);
  WritePrivateProfileStringW(section, entryKey, list, shared);
  WCHAR number[16];
  FormatInteger(total, number, 16);
  WritePrivateProfileStringW(section, countKey, number, shared);
}

void ImportWatermarks(LPCWSTR initDataFile3, int count) {
  LPCWSTR shared = GetSharedSettingsPath();
  if (!shared || !*shared || !initDataFile3 || !*initDataFile3 || count <= 0) return;
  if (count > IMPORT_LIST_NUMBERS) count = IMPORT_LIST_NUMBERS;
  WCHAR section[64];
  OwnString(2038, TEXT("Watermark"), section, 64);

  WCHAR text[IMPORT_LIST_CHARS];
  GetPrivateProfileStringW(TEXT("WatermarkList"), TEXT("WatermarkEntry"), TEXT(""), text, IMPORT_LIST_CHARS,
                           initDataFile3);
  DWORD numbers[IMPORT_LIST_NUMBERS];
  const int n = ParseNumberList(text, numbers, count);

  std::vector<WideString> importedKeys;
  WCHAR key[32], value[IMPORT_VALUE_CHARS];
  for (int i = 0; i < n; ++i) {
    wsprintfW(key, TEXT("WMK%d"), static_cast<int>(numbers[i]));
    GetPrivateProfileStringW(TEXT("WatermarkList"), key, TEXT(""), value, IMPORT_VALUE_CHARS, initDataFile3);
    // The two files name a watermark differently: number 12 is WMK12 in the installer's file and
    // W0000012 in the shared one.
    wsprintfW(key, TEXT("W%07lu"), static_cast<unsigned long>(numbers[i]));
    // Deleting the key first makes the write add it at the end of the section; an existing key
    // would keep its old place.
    WritePrivateProfileStringW(section, key, nullptr, shared);
    WritePrivateProfileStringW(section, key, value, shared);
    importedKeys.emplace_back(key);
  }

  // The user's own watermarks move behind the imported ones, in their old order.
  for (const WideString& name : SectionKeys(section, shared)) {
    bool imported = false;
    // Profile key names do not depend on case, so the comparison must not either.
    for (const auto& k : importedKeys) imported = imported || CompareTextNoCase(k.c_str(), name.c_str()) == 0;
    if (imported) continue;
    // A name whose value cannot be read again is left where it is.
    if (GetPrivateProfileStringW(section, name.c_str(), TEXT("\x01"), value, IMPORT_VALUE_CHARS, shared) == 1 &&
        value[0] == 1)
      continue;
    // Starting from A, B, W0000001, moving A gives B, W0000001, A, and moving B then gives
    // W0000001, A, B.
    WritePrivateProfileStringW(section, name.c_str(), nullptr, shared);
    WritePrivateProfileStringW(section, name.c_str(), value, shared);
  }
}
