// The driver data locator and the model-file precedence rules.
#include "locator.h"

#include "ini_grammar.h"

namespace {

// LocatorPath reads this handle afresh on each call and keeps no path between calls, so a changed
// handle takes effect at the next read. While it is null, GetModuleFileNameW gives the running
// program's path. Reads take no lock, so set it before other threads ask for settings.
HMODULE g_settingsModule = nullptr;

struct GeneralEntry {
  int id;
  LPCWSTR key;
};

// GeneralEntryKey searches from the top, so the IDs may have gaps and need no order, but a
// repeated ID would find only its first row. The keys are literals, so the pointers handed out
// stay valid while this module is loaded.
constexpr GeneralEntry kGeneralEntries[] = {
    {1, TEXT("VersionINFFile")},
    {2, TEXT("CommonVerInfDLL")},
    {11, TEXT("StringResDLL")},
    {12, TEXT("DialogResDLL")},
    {21, TEXT("NetworkExtensionFile")},
    {23, TEXT("DCSLoadFile")},
    {24, TEXT("DCSExeFile")},
    {25, TEXT("DCSService")},
    {26, TEXT("DCSDisplay")},
    {27, TEXT("RegKey_DCS")},
    {31, TEXT("ColorModuleCommonFile")},
    {32, TEXT("ColorModuleUserModeFile")},
    {33, TEXT("ColorModuleKernelModeFile")},
    {34, TEXT("DCSModuleFile")},
    {35, TEXT("DCSDataTableFile")},
    {36, TEXT("JBIG_W9x")},
    {37, TEXT("JBIG_NT4")},
    {38, TEXT("JBIG_W2k")},
    {39, TEXT("ColorModuleCacheFile")},
    {40, TEXT("PrintProcessor_V0")},
    {41, TEXT("PrintProcessor_V2")},
    {42, TEXT("PrintProcessor_V3")},
    {47, TEXT("SuperColorUserModeFile")},
    {48, TEXT("SuperColorKernelModeFile")},
    {49, TEXT("CCMFile")},
    {50, TEXT("DataFolder")},
    {51, TEXT("Help File")},
    {53, TEXT("SVPRINT.INI")},
    {70, TEXT("UserDefineInfo")},
    {71, TEXT("UserDefPaperInfo")},
    {72, TEXT("WatermarkInfo")},
    {73, TEXT("WatermarkDir")},
    {75, TEXT("CustomPrinterInfo")},
    {90, TEXT("UsermodeDriverName")},
    {101, TEXT("OptionInf_Tray")},
    {110, TEXT("OptionInf_Duplex")},
    {111, TEXT("OptionInf_HD")},
    {120, TEXT("OptionInf_RAM")},
    {121, TEXT("OptionInf_Flash")},
    {130, TEXT("RegKey_Swatch")},
    {131, TEXT("SwatchFile")},
};
// Adding or removing a row means changing this count with it.
static_assert(sizeof(kGeneralEntries) / sizeof(kGeneralEntries[0]) == 41);

// Appends src to dst (capacity dstChars) behind its current text, cutting it to fit.
void AppendText(LPWSTR dst, DWORD dstChars, LPCWSTR src) {
  const int used = lstrlenW(dst);
  // No room for even one more character: with a capacity of 520, a text of 519 is left alone,
  // while 518 still takes one character and the NUL.
  if (static_cast<DWORD>(used) + 1 >= dstChars) return;
  lstrcpynW(dst + used, src, static_cast<int>(dstChars - static_cast<DWORD>(used)));
}

// The locator's full path and the directory it stands in. False when the module's own path is
// unknown; the system directory then stands in, with no module-specific part in the name.
bool LocatorPath(WCHAR (&directory)[DATA_PATH_CHARS], WCHAR (&locator)[DATA_PATH_CHARS]) {
  directory[0] = 0;
  locator[0] = 0;
  WCHAR module[DATA_PATH_CHARS];
  const DWORD n = GetModuleFileNameW(g_settingsModule, module, DATA_PATH_CHARS);
  int slash = -1;
  // A path that does not fit makes GetModuleFileNameW return the buffer size, so a cut path counts
  // as unknown, just like a failure.
  if (n != 0 && n < DATA_PATH_CHARS) {
    for (int i = 0; module[i]; ++i) {
      if (module[i] == TEXT('\\') || module[i] == TEXT('/')) slash = i;
    }
  }
  if (slash < 0) {
    // One unit is held back for the backslash added below. A result at or above the size passed in
    // means the directory did not fit.
    const UINT s = GetSystemDirectoryW(directory, DATA_PATH_CHARS - 1);
    if (s == 0 || s >= DATA_PATH_CHARS - 1) directory[0] = 0;
    const int len = lstrlenW(directory);
    if (len > 0 && directory[len - 1] != TEXT('\\')) AppendText(directory, DATA_PATH_CHARS, TEXT("\\"));
    lstrcpynW(locator, directory, DATA_PATH_CHARS);
    AppendText(locator, DATA_PATH_CHARS, TEXT(".DAT"));
    return false;
  }
  // The count includes the NUL: for "C:\D\ZRKV_UI.DLL" slash is 4, so a count of 6 copies the five
  // characters "C:\D\".
  lstrcpynW(directory, module, slash + 2);  // through the separator
  WCHAR prefix[5];
  lstrcpynW(prefix, module + slash + 1, 5);  // the first four characters of the file name
  lstrcpynW(locator, directory, DATA_PATH_CHARS);
  AppendText(locator, DATA_PATH_CHARS, prefix);
  AppendText(locator, DATA_PATH_CHARS, TEXT(".DAT"));
  return true;
}

bool HasPath(LPCWSTR path) { return path && *path; }

}  // namespace

void SetSettingsModule(HMODULE module) { g_settingsModule = module; }

HMODULE GetSettingsModule(void) { return g_settingsModule; }

DWORD GetDriverDirectory(LPWSTR out, DWORD outChars) {
  if (!out || outChars == 0) return 0;
  out[0] = 0;
  WCHAR directory[DATA_PATH_CHARS];
  WCHAR locator[DATA_PATH_CHARS];
  // The system directory that stands in is not the driver's own, so it is not reported here;
  // GetDataFilePath does accept it.
  if (!LocatorPath(directory, locator)) return 0;
  // A directory that does not fit is refused, not cut, since a cut path would name another place.
  if (static_cast<DWORD>(lstrlenW(directory)) + 1 > outChars) return 0;
  lstrcpynW(out, directory, static_cast<int>(outChars));
  return static_cast<DWORD>(lstrlenW(out));
}

DWORD GetDataFilePath(LPCWSTR section, LPCWSTR key, LPWSTR out, BOOL withDirectory) {
  if (!out) return 0;
  out[0] = 0;
  WCHAR directory[DATA_PATH_CHARS];
  WCHAR locator[DATA_PATH_CHARS];
  LocatorPath(directory, locator);
  // There is no size parameter, so out must hold DATA_PATH_CHARS units. The directory goes in
  // before the checks below, which is why it remains when no value is found.
  if (withDirectory) lstrcpynW(out, directory, DATA_PATH_CHARS);
  // A NULL section or key would list names instead of reading a value.
  if (!HasPath(section) || !HasPath(key) || !locator[0]) return 0;
  WCHAR value[DATA_PATH_CHARS];
  const DWORD n = GetPrivateProfileStringW(section, key, TEXT(""), value, DATA_PATH_CHARS, locator);
  if (n != 0) AppendText(out, DATA_PATH_CHARS, value);
  // Counts the value alone, without the directory and before any cut made by AppendText.
  return n;
}

LPCWSTR GeneralEntryKey(int id) {
  for (const GeneralEntry& e : kGeneralEntries) {
    if (e.id == id) return e.key;
  }
  return nullptr;
}

DWORD GetGeneralEntry(int id, LPCWSTR section, LPWSTR out, DWORD outChars) {
  if (!out || outChars == 0) return 0;
  out[0] = 0;
  const LPCWSTR key = GeneralEntryKey(id);
  if (!key) return 0;
  WCHAR directory[DATA_PATH_CHARS];
  WCHAR locator[DATA_PATH_CHARS];
  if (!LocatorPath(directory, locator)) return 0;
  if (HasPath(section)) {
    const DWORD n = GetPrivateProfileStringW(section, key, TEXT(""), out, outChars, locator);
    // An empty value in the model section counts as missing, so [General] is read next.
    if (n != 0) return n;
  }
  return GetPrivateProfileStringW(TEXT("General"), key, TEXT(""), out, outChars, locator);
}

BOOL FileExists(LPCWSTR path) {
  if (!HasPath(path)) return FALSE;
  // Opening is the test: a directory, or a file another handle already has open for reading or
  // writing, gives FALSE because no sharing is asked for.
  const HANDLE file =
      CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  CloseHandle(file);
  return TRUE;
}

DWORD GetPlatformVersion(void) {
  const DWORD version = GetVersion();
  const DWORD major = LOBYTE(LOWORD(version));
  const DWORD minor = HIBYTE(LOWORD(version));
  if (major != 3 || minor < 10 || minor > 94) return version;
  // A 3.1x system with the 32-bit spooler installed prints as 3.95 does.
  WCHAR path[DATA_PATH_CHARS];
  // The 16 units held back cover "\SPOOL32.EXE", which needs 13 with its NUL.
  const UINT n = GetSystemDirectoryW(path, DATA_PATH_CHARS - 16);
  if (n == 0 || n >= DATA_PATH_CHARS - 16) return version;
  AppendText(path, DATA_PATH_CHARS, TEXT("\\SPOOL32.EXE"));
  if (!FileExists(path)) return version;
  // The major version sits in the low byte and the minor above it, so 3.95 becomes 0x5F03; the
  // high word is kept from GetVersion.
  return (version & 0xFFFF0000u) | (95u << 8) | 3u;
}

DWORD ReadModelText(LPCWSTR section, LPCWSTR key, LPCWSTR customFile, LPCWSTR defaultFile,
                    LPWSTR out, DWORD outChars) {
  if (!out || outChars == 0) return 0;
  out[0] = 0;
  if (!HasPath(section) || !HasPath(key)) return 0;
  DWORD n = 0;
  if (HasPath(customFile)) n = GetPrivateProfileStringW(section, key, TEXT(""), out, outChars, customFile);
  // An empty CustomFile value also gives 0, so it cannot blank out a DefaultFile text.
  if (n == 0 && HasPath(defaultFile))
    n = GetPrivateProfileStringW(section, key, TEXT(""), out, outChars, defaultFile);
  return n;
}

INT ReadModelNumber(LPCWSTR section, LPCWSTR key, INT builtin, LPCWSTR customFile,
                    LPCWSTR defaultFile) {
  if (!HasPath(section) || !HasPath(key)) return builtin;
  INT value = builtin;
  // The files are read in the reverse order of ReadModelText, yet CustomFile still wins because it
  // is read last. With builtin 5 and 7 in DefaultFile, a CustomFile without the key gives 7, and
  // one holding 0 gives 0.
  if (HasPath(defaultFile))
    value = static_cast<INT>(GetPrivateProfileIntW(section, key, value, defaultFile));
  if (HasPath(customFile))
    value = static_cast<INT>(GetPrivateProfileIntW(section, key, value, customFile));
  return value;
}

DWORD ReadModelFlag(LPCWSTR section, LPCWSTR key, LPCWSTR customFile, LPCWSTR defaultFile,
                    DWORD word, DWORD bit) {
  WCHAR value[INI_VALUE_CHARS];
  if (ReadModelText(section, key, customFile, defaultFile, value, INI_VALUE_CHARS) == 0) return word;
  // The tokenizer may write a NUL over a ";", so it works on this local copy.
  IniTokenCursor cursor(value);
  switch (ParseYesNoToken(cursor)) {
    case INI_YES: return word | bit;
    // Only the given bit changes: word 0x5 with bit 0x4 becomes 0x1.
    case INI_NO: return word & ~bit;
    default: return word;
  }
}
