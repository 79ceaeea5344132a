// The colour-matching choices of a model and the files its capability file names.
#include <windows.h>
#include <winspool.h>

#include <atomic>

#include "ini_grammar.h"
#include "locator.h"
#include "model_queries.h"
#include "spooler_info.h"

namespace {

// The two entry names of one colour choice in the COLORMATCHING section. ReadColorMatching looks
// up nt for its first index and nv for its second, each on its own, so one may be found without
// the other.
struct ColorMatchingKeys {
  LPCWSTR nt;
  LPCWSTR nv;
};
// The position of a row is the mode number ReadColorMatching takes: mode 2 reads HighBrightness_NT
// and HighBrightness_NV. Reordering rows changes what callers get, and a new row widens the
// accepted range by itself.
constexpr ColorMatchingKeys kColorMatchingKeys[] = {
    {TEXT("StdMonitor_NT"), TEXT("StdMonitor_NV")},         {TEXT("Vivid_NT"), TEXT("Vivid_NV")},
    {TEXT("HighBrightness_NT"), TEXT("HighBrightness_NV")}, {TEXT("DigitalCamera_NT"), TEXT("DigitalCamera_NV")},
    {TEXT("sRGB_NT"), TEXT("sRGB_NV")},                     {TEXT("Auto_NT"), TEXT("Auto_NV")}};

// A keyword with the index that stands when the custom file has no entry for it.
struct ColorMatchingKeyword {
  LPCWSTR word;
  LONG builtinIndex;
};
// Each word starts with a different letter, and ReadColorMatchingFileIndex relies on that: the
// first letter alone picks the row, and a mismatch in the rest ends the search.
constexpr ColorMatchingKeyword kKeywords[] = {
    {TEXT("DigitalCamera"), 3}, {TEXT("Light"), 2}, {TEXT("Natural"), 0}, {TEXT("sRGB"), 4}, {TEXT("Vivid"), 1}};

constexpr WCHAR kColorMatching[] = TEXT("COLORMATCHING");
constexpr WCHAR kColorMatchingFile[] = TEXT("COLORMATCHING_FILE");
constexpr WCHAR kCapability[] = TEXT("Capability");
#define CAPABILITY_SECTION_CHARS 128
#define SETTING_NAME_CHARS 1024

// Ids remembered by the last successful SettingName call for each slot, so the id getters need
// neither a printer nor a file. The elements are atomic because a getter may run while another
// thread stores an id.
std::atomic<LONG> g_colorSettingIds[SETTING_NAME_SLOTS];
std::atomic<LONG> g_gammaSettingIds[SETTING_NAME_SLOTS];
// Static storage starts as zero, which would read as a real id 0; this constructor puts -1, the
// "no id" answer, in each slot. The object has to stay below both arrays, since objects in one
// source file are constructed in order of definition.
struct SettingTablesInit {
  SettingTablesInit() {
    for (auto& id : g_colorSettingIds) id = -1;
    for (auto& id : g_gammaSettingIds) id = -1;
  }
} g_settingTablesInit;

// Folds the 26 ASCII letters only, so the result does not depend on the user's locale.
WCHAR Upper(WCHAR c) { return c >= TEXT('a') && c <= TEXT('z') ? static_cast<WCHAR>(c - 32) : c; }

// A prefix test: text may go on after the word, and a text that ends early fails at its terminator
// before anything beyond it is read.
bool StartsWithNoCase(LPCWSTR text, LPCWSTR word) {
  for (; *word; ++word, ++text)
    if (*text == 0 || Upper(*text) != Upper(*word)) return false;
  return true;
}

void Clear(LPWSTR out, DWORD outChars) {
  if (out && outChars) out[0] = 0;
}

// A name from a data file that must stay inside the driver directory: a plain file name.
bool IsPlainFileName(LPCWSTR name) {
  if (!name || !*name) return false;
  for (LPCWSTR p = name; *p; ++p)
    if (*p == TEXT('\\') || *p == TEXT('/') || *p == TEXT(':')) return false;
  // "." and ".." contain no separator but name directories, so they are refused separately; a name
  // such as ".cap" still passes.
  return !(name[0] == TEXT('.') && (name[1] == 0 || (name[1] == TEXT('.') && name[2] == 0)));
}

// The driver directory followed by a plain file name; empty when the name is not plain or the
// whole path does not fit.
void BehindDriverDirectory(LPCWSTR name, LPWSTR out, DWORD outChars) {
  Clear(out, outChars);
  if (!IsPlainFileName(name) || !out || outChars == 0) return;
  WCHAR path[DATA_PATH_CHARS];
  if (GetDriverDirectory(path, DATA_PATH_CHARS) == 0) return;
  const int dirLength = lstrlenW(path);
  const int nameLength = lstrlenW(name);
  // The sum leaves out the terminator, hence >= in both tests: 259 characters need a buffer of
  // 260. Checking before the append keeps path from overflowing, and out stays empty instead of
  // receiving a cut path.
  if (dirLength + nameLength >= DATA_PATH_CHARS || DWORD(dirLength + nameLength) >= outChars) return;
  // No separator is inserted, so the directory text must already end in one.
  lstrcatW(path, name);
  lstrcpynW(out, path, int(outChars));
}

// The capability file's path: a dependent file given by its bare name is looked for in the
// driver directory.
bool CapabilityFilePath(HANDLE hPrinter, LPWSTR path) {
  WCHAR name[DATA_PATH_CHARS];
  if (!FindDriverCapabilityFile(hPrinter, name, DATA_PATH_CHARS)) return false;
  // Anything with a separator or a drive colon is taken as a complete path and used unchanged.
  if (IsPlainFileName(name)) {
    BehindDriverDirectory(name, path, DATA_PATH_CHARS);
  } else {
    lstrcpynW(path, name, DATA_PATH_CHARS);
  }
  return path[0] != 0;
}

// [Capability] <model> of the capability file: the section that describes the model.
bool ModelCapabilitySection(HANDLE hPrinter, LPCWSTR modelName, LPWSTR capabilityFile, LPWSTR section) {
  // CapabilityFilePath fills capabilityFile before it is read here; the caller then needs the same
  // path to look up keys in the section found.
  if (!modelName || !*modelName || !CapabilityFilePath(hPrinter, capabilityFile)) return false;
  return GetPrivateProfileStringW(kCapability, modelName, TEXT(""), section, CAPABILITY_SECTION_CHARS,
                                  capabilityFile) > 0;
}

// A file named by a key of the model's capability section, behind the driver directory.
void CapabilityFileEntry(HANDLE hPrinter, LPCWSTR modelName, LPCWSTR key, LPWSTR out, DWORD outChars) {
  // Cleared first, so each early return leaves an empty string, which is how callers recognise
  // failure.
  Clear(out, outChars);
  WCHAR capabilityFile[DATA_PATH_CHARS];
  WCHAR section[CAPABILITY_SECTION_CHARS];
  if (!ModelCapabilitySection(hPrinter, modelName, capabilityFile, section)) return;
  WCHAR name[DATA_PATH_CHARS];
  if (GetPrivateProfileStringW(section, key, TEXT(""), name, DATA_PATH_CHARS, capabilityFile) == 0) return;
  BehindDriverDirectory(name, out, outChars);
}

// Takes two lookups in the CCM info file: SettingID<n> gives an id, and SettingName<id> gives the
// text. If SettingID2 holds 5, the name comes from SettingName5 and slot 2 remembers 5. Returns 1
// once the id is found, even when the name is missing and out is empty.
int SettingName(HANDLE hPrinter, LPCWSTR modelName, LPCWSTR section, std::atomic<LONG>* ids, int n,
                LPWSTR out, DWORD outChars) {
  Clear(out, outChars);
  if (n < 0 || n >= SETTING_NAME_SLOTS || !out || outChars == 0) return 0;
  WCHAR infoFile[DATA_PATH_CHARS];
  GetCcmInfoFilePath(hPrinter, modelName, infoFile, DATA_PATH_CHARS);
  if (!infoFile[0]) return 0;
  WCHAR key[32] = TEXT("SettingID");
  // "SettingID" has 9 characters, so the number goes over its terminator; the 11 used below is the
  // length of "SettingName".
  FormatInteger(n, key + 9, 32 - 9);
  const LONG id = static_cast<LONG>(GetPrivateProfileIntW(section, key, -1, infoFile));
  if (id == -1) return 0;
  ids[n] = id;
  lstrcpyW(key, TEXT("SettingName"));
  FormatInteger(id, key + 11, 32 - 11);
  WCHAR name[SETTING_NAME_CHARS];
  GetPrivateProfileStringW(section, key, TEXT(""), name, SETTING_NAME_CHARS, infoFile);
  // Capped because a larger count would turn negative as an int.
  lstrcpynW(out, name, outChars > 0x7FFFFFFF ? 0x7FFFFFFF : int(outChars));
  return 1;
}

}  // namespace

// Scans up to a semicolon and lets the first D, L, N, S or V, in either case, decide. "1, Vivid"
// skips to the V and matches; "Bold Vivid" stops at the l of "Bold", which does not begin "Light",
// and returns 0. On 0 *index is left unchanged.
int ReadColorMatchingFileIndex(LPCWSTR text, LPCWSTR customFile, LPCWSTR defaultFile, LONG* index) {
  if (!text || !index) return 0;
  for (LPCWSTR p = text; *p && *p != TEXT(';'); ++p) {
    const WCHAR c = Upper(*p);
    // These are the initials of kKeywords; a new word with another initial needs its letter here
    // too, or the scan passes over it.
    if (c != TEXT('D') && c != TEXT('L') && c != TEXT('N') && c != TEXT('S') && c != TEXT('V')) continue;
    for (const ColorMatchingKeyword& k : kKeywords) {
      if (Upper(k.word[0]) != c) continue;
      if (!StartsWithNoCase(p, k.word)) return 0;
      LONG value = k.builtinIndex;
      if (customFile && *customFile)
        value = static_cast<LONG>(GetPrivateProfileIntW(kColorMatchingFile, k.word, k.builtinIndex, customFile));
      if (value == -1 && defaultFile && *defaultFile)
        value = static_cast<LONG>(GetPrivateProfileIntW(kColorMatchingFile, k.word, k.builtinIndex, defaultFile));
      *index = value;
      return 1;
    }
    return 0;
  }
  return 0;
}

// Outputs are written only when a keyword is recognised, so callers set their defaults beforehand.
// A mode outside the table changes nothing, and either pointer may be null.
void ReadColorMatching(LPCWSTR modelName, int mode, LONG* firstIndex, LONG* secondIndex) {
  if (mode < 0 || mode >= int(sizeof kColorMatchingKeys / sizeof kColorMatchingKeys[0])) return;
  WCHAR defaultFile[DATA_PATH_CHARS], customFile[DATA_PATH_CHARS];
  GetModelFiles(modelName, defaultFile, customFile);
  WCHAR text[INI_VALUE_CHARS];
  if (ReadModelText(kColorMatching, kColorMatchingKeys[mode].nt, customFile, defaultFile, text, INI_VALUE_CHARS) &&
      firstIndex)
    ReadColorMatchingFileIndex(text, customFile, defaultFile, firstIndex);
  if (ReadModelText(kColorMatching, kColorMatchingKeys[mode].nv, customFile, defaultFile, text, INI_VALUE_CHARS) &&
      secondIndex)
    ReadColorMatchingFileIndex(text, customFile, defaultFile, secondIndex);
}

// Returns the first dependent file whose name ends in .CAP, in any case, that also fits in out.
// The list is a run of null-terminated strings closed by an empty one.
int FindDriverCapabilityFile(HANDLE hPrinter, LPWSTR out, DWORD outChars) {
  Clear(out, outChars);
  if (!out || outChars == 0) return 0;
  LPBYTE block = AllocDriverInfo(hPrinter, 3);
  if (!block) return 0;
  const SIZE_T size = GlobalSize(block);
  const auto* info = reinterpret_cast<const DRIVER_INFO_3W*>(block);
  int found = 0;
  const BYTE* files = reinterpret_cast<const BYTE*>(info->pDependentFiles);
  // The list is walked only inside the block the spooler filled.
  if (size >= sizeof(DRIVER_INFO_3W) && files >= block + sizeof(DRIVER_INFO_3W) && files < block + size) {
    const WCHAR* p = info->pDependentFiles;
    // Rounded down to an even size so the limit falls on a whole character.
    const WCHAR* end = reinterpret_cast<const WCHAR*>(block + (size & ~SIZE_T(1)));
    while (p < end && *p && !found) {
      const WCHAR* start = p;
      while (p < end && *p) ++p;
      // A string that reaches the end of the block without a terminator is not used.
      if (p == end) break;
      const size_t length = static_cast<size_t>(p - start);
      // More than 4 characters are required, so a bare ".CAP" does not count while "A.CAP" does.
      if (length > 4 && start[length - 4] == TEXT('.') && Upper(start[length - 3]) == TEXT('C') &&
          Upper(start[length - 2]) == TEXT('A') && Upper(start[length - 1]) == TEXT('P') && length < outChars) {
        lstrcpynW(out, start, int(length + 1));
        found = 1;
      }
      ++p;
    }
  }
  // The block belongs to this function once AllocDriverInfo returns it; the name has been copied
  // out by now.
  GlobalFree(block);
  return found;
}

void GetCcmInfoFilePath(HANDLE hPrinter, LPCWSTR modelName, LPWSTR out, DWORD outChars) {
  CapabilityFileEntry(hPrinter, modelName, TEXT("CCMInfoFile"), out, outChars);
}

void GetJobInfoWmkPath(HANDLE hPrinter, LPCWSTR modelName, LPWSTR out, DWORD outChars) {
  CapabilityFileEntry(hPrinter, modelName, TEXT("JobInfoWMK"), out, outChars);
}

// Must succeed for n before GetColorSettingId(n) can return anything but -1.
int GetColorSettingName(HANDLE hPrinter, LPCWSTR modelName, int n, LPWSTR out, DWORD outChars) {
  return SettingName(hPrinter, modelName, TEXT("Color"), g_colorSettingIds, n, out, outChars);
}

int GetGammaSettingName(HANDLE hPrinter, LPCWSTR modelName, int n, LPWSTR out, DWORD outChars) {
  return SettingName(hPrinter, modelName, TEXT("Gamma"), g_gammaSettingIds, n, out, outChars);
}

// Returns -1 both for an n out of range and for a slot not yet filled.
LONG GetColorSettingId(int n) {
  return n >= 0 && n < SETTING_NAME_SLOTS ? g_colorSettingIds[n].load() : -1;
}

LONG GetGammaSettingId(int n) {
  return n >= 0 && n < SETTING_NAME_SLOTS ? g_gammaSettingIds[n].load() : -1;
}
