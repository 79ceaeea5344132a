/*
 * Derives, from the user's token, the model's data file and the devmode's setting name, the list
 * section and the file path of a saved setting, then reads, writes, lists or unlists that setting
 * through them. The list and file routines all go through GetSettingSection, so they agree on one
 * section. A path carries a slot number only while the name is listed: AddDriverSettingEntry must
 * therefore run before WriteSettingFile, and whoever needs the path must fetch it before
 * RemoveDriverSettingEntry.
 */
#include "setting_paths.h"

#include <lmcons.h>
#include <shlobj.h>
#include <strsafe.h>
#include <userenv.h>

#include "locator.h"
#include "setting_file.h"
#include "setting_list.h"

namespace {

constexpr DWORD kDataFolderChars = 128;
constexpr int kDataFolderEntry = 50;

// The thread's token when it impersonates, else the process's; NULL when neither opens.
HANDLE OpenUserToken() {
  HANDLE token = nullptr;
  // TRUE makes the access check use the process's own identity, so an impersonated user with few
  // rights does not block the open. The caller closes the handle.
  if (OpenThreadToken(GetCurrentThread(), TOKEN_READ, TRUE, &token)) return token;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token)) return token;
  return nullptr;
}

// The profile folder's path below the profiles folder; the whole profile path when it lies
// elsewhere.
bool ProfileUserPart(HANDLE token, LPWSTR out, DWORD outChars) {
  WCHAR profiles[MAX_PATH] = {};
  WCHAR profile[MAX_PATH] = {};
  DWORD size = ARRAYSIZE(profiles);
  if (!GetProfilesDirectoryW(profiles, &size)) profiles[0] = 0;
  size = ARRAYSIZE(profile);
  if (!GetUserProfileDirectoryW(token, profile, &size)) return false;
  int prefix = lstrlenW(profiles);
  LPCWSTR rest = profile;
  // The backslash test keeps a mere text prefix from matching: with profiles "C:\Users",
  // "C:\Users\ann" gives "ann", but "C:\Users2\ann" stays whole.
  if (prefix > 0 && CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, profile, prefix, profiles, prefix) == CSTR_EQUAL &&
      profile[prefix] == '\\')
    rest = profile + prefix + 1;
  return SUCCEEDED(StringCchCopyW(out, outChars, rest));
}

// Leaves base empty when the model has no data file name; "ABC.X.Y" would give "ABC".
void SettingBase(const SheetContext* ctx, LPWSTR base) {
  base[0] = 0;
  WCHAR file[DATA_PATH_CHARS] = {};
  if (GetDataFilePath(ctx->Info.ModelName, TEXT("DefaultFile"), file, FALSE) == 0) return;
  for (WCHAR* at = file; *at; ++at) {
    if (*at == '.') {
      *at = 0;
      break;
    }
  }
  StringCchCopyW(base, SETTING_BASE_CHARS, file);
}

// The folder of the setting files, made when missing; empty when no folder can be named.
void SettingFolder(const SheetContext* ctx, LPWSTR folder) {
  folder[0] = 0;
  HANDLE token = OpenUserToken();
  if (!token) {
    GetSystemDirectoryW(folder, SETTING_PATH_CHARS);
    return;
  }
  if (InterfaceMajorVersion() >= 6) {
    WCHAR appData[MAX_PATH] = {};
    // Passing the token picks the impersonated user's folder rather than that of the process
    // account.
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, token, SHGFP_TYPE_CURRENT, appData) == S_OK)
      StringCchPrintfW(folder, SETTING_PATH_CHARS, TEXT("%s\\ZRKV"), appData);
  } else {
    WCHAR profile[MAX_PATH] = {};
    DWORD size = ARRAYSIZE(profile);
    WCHAR dataFolder[kDataFolderChars] = {};
    if (GetGeneralEntry(kDataFolderEntry, ctx->Info.ModelName, dataFolder, ARRAYSIZE(dataFolder)) == 0)
      StringCchCopyW(dataFolder, ARRAYSIZE(dataFolder), TEXT("ZorData"));
    if (GetUserProfileDirectoryW(token, profile, &size))
      StringCchPrintfW(folder, SETTING_PATH_CHARS, TEXT("%s\\%s"), profile, dataFolder);
  }
  CloseHandle(token);
  // CreateDirectoryW makes only the last folder of the path, so its parent must already exist.
  if (folder[0] && GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES) CreateDirectoryW(folder, nullptr);
}

// The devmode's setting name, cut to the field and terminated whatever the devmode holds.
void SettingName(const SheetContext* ctx, WCHAR (&name)[SETTING_NAME_CHARS]) {
  name[0] = 0;
  if (ctx->Private) StringCchCopyNW(name, SETTING_NAME_CHARS, ctx->Private->SavedSettingName, SETTING_NAME_CHARS - 1);
}

// The copy is bounded by the source field's size, so a devmode name without a terminator is not
// read past its end.
void DevmodeModelName(const SheetContext* ctx, WCHAR (&name)[MODEL_NAME_CHARS]) {
  name[0] = 0;
  if (ctx->Private) StringCchCopyNW(name, MODEL_NAME_CHARS, ctx->Private->ModelName, ARRAYSIZE(ctx->Private->ModelName));
}

}  // namespace

void GetSettingSection(const SheetContext* ctx, LPWSTR section, LPWSTR base) {
  section[0] = 0;
  WCHAR baseText[SETTING_BASE_CHARS] = {};
  SettingBase(ctx, baseText);
  if (base) StringCchCopyW(base, SETTING_BASE_CHARS, baseText);

  WCHAR user[MAX_PATH] = {};
  HANDLE token = OpenUserToken();
  bool named = false;
  if (token) {
    named = ProfileUserPart(token, user, ARRAYSIZE(user));
    CloseHandle(token);
  } else {
    DWORD size = UNLEN + 1;
    named = GetUserNameW(user, &size) != FALSE;
  }
  // A failed copy can leave a cut name behind; clearing it keeps that out of the section name.
  if (!named) user[0] = 0;
  StringCchPrintfW(section, SETTING_SECTION_CHARS, TEXT("%s, %s, Driver Setting File"), user, baseText);
}

void GetSettingFilePath(const SheetContext* ctx, LPWSTR path) {
  path[0] = 0;
  WCHAR section[SETTING_SECTION_CHARS];
  WCHAR base[SETTING_BASE_CHARS];
  GetSettingSection(ctx, section, base);
  WCHAR folder[SETTING_PATH_CHARS];
  SettingFolder(ctx, folder);
  if (!folder[0]) return;

  WCHAR name[SETTING_NAME_CHARS];
  SettingName(ctx, name);
  // Slots start at 1, so 0 can mean "not listed". Slot 3 with base "ABC" gives "<folder>\ABC.B3".
  int slot = FindSettingListSlot(SharedIniPath(), section, name);
  if (slot)
    StringCchPrintfW(path, SETTING_PATH_CHARS, TEXT("%s\\%s.B%d"), folder, base, slot);
  else
    StringCchPrintfW(path, SETTING_PATH_CHARS, TEXT("%s\\"), folder);
}

// For an unlisted name the path ends in a backslash, which CreateFileW does not open as a file, so
// the record's own blocks are used and 0 is returned.
int ReadSettingFile(const SheetContext* ctx, ModelRecord* record) {
  WCHAR path[SETTING_PATH_CHARS];
  GetSettingFilePath(ctx, path);
  if (!path[0]) return 1;
  WCHAR model[MODEL_NAME_CHARS];
  DevmodeModelName(ctx, model);
  return ReadSettingFileAt(path, model, record);
}

void WriteSettingFile(const SheetContext* ctx, const ModelRecord* record) {
  WCHAR path[SETTING_PATH_CHARS];
  GetSettingFilePath(ctx, path);
  int length = lstrlenW(path);
  // Without a slot the path names the folder itself.
  if (length == 0 || path[length - 1] == '\\') return;
  WriteSettingFileAt(path, record);
}

// Stored names are cut to 31 characters before the comparison, so a longer name never matches.
int DriverSettingNameExists(const SheetContext* ctx, LPCWSTR name) {
  WCHAR section[SETTING_SECTION_CHARS];
  GetSettingSection(ctx, section, nullptr);
  return SettingListNameExists(SharedIniPath(), section, name) ? 1 : 0;
}

// Does not look for duplicates: a name listed twice gets a second slot, yet lookups stop at the
// first.
int AddDriverSettingEntry(const SheetContext* ctx) {
  WCHAR section[SETTING_SECTION_CHARS];
  GetSettingSection(ctx, section, nullptr);
  WCHAR name[SETTING_NAME_CHARS];
  SettingName(ctx, name);
  return AddSettingListEntry(SharedIniPath(), section, name);
}

// The setting file itself stays on disk; a later save that gets the freed slot overwrites it.
void RemoveDriverSettingEntry(const SheetContext* ctx) {
  if (!ctx->Private || ctx->Private->SavedSettingIndex < 2) return;
  WCHAR section[SETTING_SECTION_CHARS];
  GetSettingSection(ctx, section, nullptr);
  WCHAR name[SETTING_NAME_CHARS];
  SettingName(ctx, name);
  RemoveSettingListEntry(SharedIniPath(), section, name);
}
