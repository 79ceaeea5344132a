// The multi-language resource modules: loading and freeing them, the preferred languages, and
// strings, dialog templates and property-sheet page templates by number.
#include "resource_modules.h"


#include "locator.h"
#include "section_lock.h"

namespace {

struct LanguageRow {
  LANGID Language;
  const WCHAR* Abbreviation;
  WORD Offset;
};

// Searched in this order; the offsets are those an offset module is laid out with.
constexpr LanguageRow kLanguageTable[] = {
    {1033, TEXT("ENU"), 0},     {1041, TEXT("JPN"), 1000},  {1030, TEXT("DAN"), 2000},
    {1043, TEXT("NLD"), 3000},  {2057, TEXT("ENG"), 4000},  {1035, TEXT("FIN"), 5000},
    {1036, TEXT("FRA"), 6000},  {1031, TEXT("DEU"), 7000},  {1032, TEXT("ELL"), 8000},
    {1037, TEXT("HEB"), 9000},  {1040, TEXT("ITA"), 10000}, {1044, TEXT("NOR"), 11000},
    {2070, TEXT("PTG"), 12000}, {1034, TEXT("ESP"), 13000}, {1053, TEXT("SVE"), 14000},
    {1055, TEXT("TRK"), 15000}, {1026, TEXT("BUL"), 16000}, {1029, TEXT("CSY"), 17000},
    {1038, TEXT("HUN"), 18000}, {1045, TEXT("PLK"), 19000}, {1049, TEXT("RUS"), 20000},
    {1058, TEXT("UKR"), 21000}, {2052, TEXT("CHN"), 22000}, {1028, TEXT("CHT"), 23000},
    {1042, TEXT("KOR"), 24000},
};
static_assert(sizeof(kLanguageTable) / sizeof(kLanguageTable[0]) == 25);

constexpr LANGID kEnglishUS = 1033;
constexpr WCHAR kFallbackAbbreviation[] = TEXT("LOC");
constexpr WCHAR kDefaultStringModule[] = TEXT("ZRKVS%s.DLL");
constexpr WCHAR kDefaultDialogModule[] = TEXT("ZRKVR%s.DLL");
constexpr int kStringModuleEntry = 11;  // StringResDLL
constexpr int kDialogModuleEntry = 12;  // DialogResDLL
constexpr DWORD kLocatorNameChars = 40;
constexpr int kAbbreviationChars = 16;
// A registry value that renames a module is read up to this many bytes.
constexpr DWORD kOverrideBytes = 1024;
constexpr DWORD kMinimumTemplateBytes = 18;  // a DLGTEMPLATE with empty menu, class and title

// The slot array and the string modules in load order. Slots are claimed under the lock and
// filled after the module has loaded, so a second loader never takes a half-made slot.
struct ResourceModuleState {
  SectionLock Lock;
  ResourceModuleSlot Slots[RESOURCE_MODULE_SLOTS] = {};
  bool Claimed[RESOURCE_MODULE_SLOTS] = {};
  // Loads of each slot's module not yet freed: the same file loaded twice is one module with one
  // slot, which the first of its two releases must not empty under the other user.
  int References[RESOURCE_MODULE_SLOTS] = {};
  HMODULE StringModules[RESOURCE_MODULE_SLOTS * 2] = {};
  int StringModuleCount = 0;
};

ResourceModuleState& State() {
  static ResourceModuleState state;
  return state;
}

// A copy of a slot, taken under the lock so that the caller works without it.
bool CopySlot(HMODULE module, int index, ResourceModuleSlot* out) {
  if (!module) return false;
  ResourceModuleState& s = State();
  SectionGuard guard(s.Lock);
  if (index < 0) {
    for (int i = 0; i < RESOURCE_MODULE_SLOTS; ++i)
      if (s.Slots[i].Module == module) index = i;
    if (index < 0) return false;
  }
  if (index >= RESOURCE_MODULE_SLOTS || s.Slots[index].Module != module) return false;
  *out = s.Slots[index];
  return true;
}

// Runs a block of code under another thread locale and puts the old one back.
class ThreadLocaleScope {
 public:
  explicit ThreadLocaleScope(LANGID language) : saved_(GetThreadLocale()) {
    active_ = SetThreadLocale(MAKELCID(language, SORT_DEFAULT)) != FALSE;
  }
  ~ThreadLocaleScope() {
    if (active_) SetThreadLocale(saved_);
  }
  ThreadLocaleScope(const ThreadLocaleScope&) = delete;
  ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;
  bool active() const { return active_; }

 private:
  LCID saved_;
  bool active_ = false;
};

// Looks id up in each preferred language of a slot in turn, under the language's thread locale
// or at its ID offset, until find gives a result (a length or a handle; 0 or null when missing).
template <typename Find>
auto FindInSlotLanguages(const ResourceModuleSlot& slot, UINT id, Find find) -> decltype(find(id)) {
  decltype(find(id)) result{};
  for (int i = 0; i < RESOURCE_MODULE_ENTRIES && slot.Entries[i] != -1 && !result; ++i) {
    if (slot.UseThreadLocale) {
      ThreadLocaleScope scope(static_cast<LANGID>(slot.Entries[i]));
      if (scope.active()) result = find(id);
    } else {
      const UINT shifted = id + static_cast<UINT>(slot.Entries[i]);
      if (shifted <= 0xFFFF) result = find(shifted);
    }
  }
  return result;
}

bool IsSeparator(WCHAR c) { return c == TEXT('\\') || c == TEXT('/'); }

// Index of the file name inside a path.
int FileNameStart(LPCWSTR path) {
  int start = 0;
  for (int i = 0; path[i]; ++i)
    if (IsSeparator(path[i]) || path[i] == TEXT(':')) start = i + 1;
  return start;
}

// A name the registry may put in place of a module's file name must stay in the caller's
// directory: no drive, no directory, no parent reference.
bool IsPlainFileName(LPCWSTR name) {
  if (!name[0]) return false;
  for (int i = 0; name[i]; ++i)
    if (IsSeparator(name[i]) || name[i] == TEXT(':')) return false;
  return !(name[0] == TEXT('.') && (name[1] == 0 || (name[1] == TEXT('.') && name[2] == 0)));
}

// Copies pattern into out with its first "%s" replaced by text; every other character, a
// further "%" included, is copied as it is. False when the result does not fit.
bool ExpandPlaceholder(LPCWSTR pattern, LPCWSTR text, LPWSTR out, DWORD capacity) {
  DWORD n = 0;
  bool replaced = false;
  auto put = [&](WCHAR c) {
    if (n + 1 >= capacity) return false;
    out[n++] = c;
    return true;
  };
  for (int i = 0; pattern[i]; ++i) {
    if (!replaced && pattern[i] == TEXT('%') && (pattern[i + 1] == TEXT('s') || pattern[i + 1] == TEXT('S'))) {
      for (int k = 0; text[k]; ++k)
        if (!put(text[k])) return false;
      replaced = true;
      ++i;
      continue;
    }
    if (!put(pattern[i])) return false;
  }
  if (capacity == 0) return false;
  out[n] = 0;
  return true;
}

bool HasPercent(LPCWSTR text) {
  for (int i = 0; text[i]; ++i)
    if (text[i] == TEXT('%')) return true;
  return false;
}

bool ReadLanguageDword(HKEY key, LPCWSTR name, DWORD* value) {
  DWORD type = 0, data = 0, size = sizeof(data);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) != ERROR_SUCCESS)
    return false;
  if (type != REG_DWORD || size != sizeof(data)) return false;
  *value = data;
  return true;
}

// The registry's replacement for a module file name, when it names a plain file.
bool ReadNameOverride(LPCWSTR fileName, LPWSTR out, DWORD outChars) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, RESOURCE_LANGUAGE_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  WCHAR text[kOverrideBytes / sizeof(WCHAR) + 1] = {};
  DWORD type = 0, size = kOverrideBytes;
  LSTATUS status = RegQueryValueExW(key, fileName, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ || size <= sizeof(WCHAR)) return false;
  text[size / sizeof(WCHAR)] = 0;  // a value stored without its NUL still ends here
  if (!IsPlainFileName(text) || lstrlenW(text) >= static_cast<int>(outChars)) return false;
  lstrcpynW(out, text, static_cast<int>(outChars));
  return true;
}

// True when an ID names a language the system can describe.
bool IsKnownLanguage(DWORD id) {
  if (id == 0 || id > 0xFFFF || PRIMARYLANGID(static_cast<LANGID>(id)) == LANG_NEUTRAL) return false;
  WCHAR abbreviation[kAbbreviationChars];
  return GetLocaleInfoW(MAKELCID(static_cast<LANGID>(id), SORT_DEFAULT), LOCALE_SABBREVLANGNAME,
                        abbreviation, kAbbreviationChars) > 0;
}

DWORD PrimaryWithDefault(DWORD id) { return (id & 0x3FF) | 0x400; }

// The abbreviation a language's files are named with, or false.
bool LanguageAbbreviation(INT language, LPWSTR out) {
  if (language <= 0 || language > 0xFFFF) return false;
  return GetLocaleInfoW(MAKELCID(static_cast<LANGID>(language), SORT_DEFAULT), LOCALE_SABBREVLANGNAME,
                        out, kAbbreviationChars) > 0;
}

// Every file a "%s" pattern stands for, in the order they are tried; stops when visit says so.
template <typename Visit>
bool ForEachLanguageFile(LPCWSTR pattern, Visit visit) {
  INT languages[PREFERRED_LANGUAGES_MAX + 1];
  GetPreferredLanguages(languages, PREFERRED_LANGUAGES_MAX + 1);
  WCHAR candidate[RESOURCE_MODULE_PATH_CHARS];
  WCHAR previous[RESOURCE_MODULE_PATH_CHARS] = {};
  for (int i = 0; languages[i] != -1; ++i) {
    WCHAR abbreviation[kAbbreviationChars];
    if (!LanguageAbbreviation(languages[i], abbreviation)) continue;
    if (!ExpandPlaceholder(pattern, abbreviation, candidate, RESOURCE_MODULE_PATH_CHARS)) continue;
    if (lstrcmpiW(candidate, previous) == 0) continue;  // the same language listed twice
    if (visit(candidate)) return true;
    lstrcpynW(previous, candidate, RESOURCE_MODULE_PATH_CHARS);
  }
  if (!ExpandPlaceholder(pattern, kFallbackAbbreviation, candidate, RESOURCE_MODULE_PATH_CHARS)) return false;
  return visit(candidate);
}

bool FileOpensForReading(LPCWSTR path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

HMODULE LoadAsData(LPCWSTR path) { return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE); }

// Whether the module's first resource exists in two or more languages.
struct FirstResource {
  bool Found = false;
  LPCWSTR Type = nullptr;
  bool NameIsString = false;
  WORD NameId = 0;
  WCHAR Name[RESOURCE_MODULE_PATH_CHARS] = {};
  int Languages = 0;
};

BOOL CALLBACK FirstTypeProc(HMODULE, LPWSTR type, LONG_PTR param) {
  auto* first = reinterpret_cast<FirstResource*>(param);
  if (!IS_INTRESOURCE(type) || type == RT_VERSION) return TRUE;
  first->Type = type;
  first->Found = true;
  return FALSE;
}

BOOL CALLBACK FirstNameProc(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
  auto* first = reinterpret_cast<FirstResource*>(param);
  if (IS_INTRESOURCE(name)) {
    first->NameId = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  } else {
    // The name lives only for this call.
    if (lstrlenW(name) >= RESOURCE_MODULE_PATH_CHARS) return FALSE;
    first->NameIsString = true;
    lstrcpynW(first->Name, name, RESOURCE_MODULE_PATH_CHARS);
  }
  first->Languages = -1;  // a name was found
  return FALSE;
}

BOOL CALLBACK CountLanguageProc(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR param) {
  auto* first = reinterpret_cast<FirstResource*>(param);
  return ++first->Languages < 2;
}

bool HasSeveralLanguages(HMODULE module) {
  FirstResource first;
  EnumResourceTypesW(module, FirstTypeProc, reinterpret_cast<LONG_PTR>(&first));
  if (!first.Found) return false;
  EnumResourceNamesW(module, first.Type, FirstNameProc, reinterpret_cast<LONG_PTR>(&first));
  if (first.Languages != -1) return false;
  first.Languages = 0;
  LPCWSTR name = first.NameIsString ? first.Name : MAKEINTRESOURCEW(first.NameId);
  EnumResourceLanguagesW(module, first.Type, name, CountLanguageProc, reinterpret_cast<LONG_PTR>(&first));
  return first.Languages >= 2;
}

// The default string-module name and the one the data locator gives are known as the string
// module, so that the model-data names follow whatever the interface loaded last.
bool IsStringModuleName(LPCWSTR fileName) {
  if (lstrcmpiW(fileName, kDefaultStringModule) == 0) return true;
  WCHAR configured[DATA_PATH_CHARS];
  if (GetGeneralEntry(kStringModuleEntry, nullptr, configured, DATA_PATH_CHARS) == 0) return false;
  return lstrcmpiW(fileName, configured + FileNameStart(configured)) == 0;
}

void NoteStringModule(HMODULE module) {
  ResourceModuleState& s = State();
  SectionGuard guard(s.Lock);
  constexpr int capacity = sizeof(s.StringModules) / sizeof(s.StringModules[0]);
  if (s.StringModuleCount == capacity) {
    // The oldest is forgotten; the newest is the one reported.
    for (int i = 1; i < capacity; ++i) s.StringModules[i - 1] = s.StringModules[i];
    --s.StringModuleCount;
  }
  s.StringModules[s.StringModuleCount++] = module;
}

// Forgets the newest note of the module: each load noted it once, each release forgets once.
void ForgetStringModule(ResourceModuleState& s, HMODULE module) {
  for (int i = s.StringModuleCount - 1; i >= 0; --i) {
    if (s.StringModules[i] != module) continue;
    for (int j = i + 1; j < s.StringModuleCount; ++j) s.StringModules[j - 1] = s.StringModules[j];
    s.StringModules[--s.StringModuleCount] = nullptr;
    return;
  }
}

INT_PTR RunModalDialog(HINSTANCE instance, LPCVOID dialogTemplate, HWND owner, DLGPROC dialogProc,
                       LPARAM param) {
  return DialogBoxIndirectParamW(instance, static_cast<LPCDLGTEMPLATEW>(dialogTemplate), owner,
                                 dialogProc, param);
}

// Loads directory + name; a locator name that is not a plain file name is not used.
HMODULE LoadFromDriverDirectory(LPCWSTR name) {
  WCHAR path[RESOURCE_MODULE_PATH_CHARS];
  const DWORD used = GetDriverDirectory(path, DATA_PATH_CHARS);
  if (used == 0 || used >= DATA_PATH_CHARS) path[0] = 0;  // the loader's own search then
  const int length = lstrlenW(path);
  if (length + lstrlenW(name) >= RESOURCE_MODULE_PATH_CHARS) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  lstrcpynW(path + length, name, RESOURCE_MODULE_PATH_CHARS - length);
  return LoadResourceModule(path);
}

HMODULE LoadLocatedModule(int entry, LPCWSTR defaultName, LPCWSTR modelSection) {
  WCHAR name[kLocatorNameChars];
  if (GetGeneralEntry(entry, modelSection, name, kLocatorNameChars) == 0 || !IsPlainFileName(name))
    lstrcpynW(name, defaultName, kLocatorNameChars);
  HMODULE module = LoadFromDriverDirectory(name);
  if (!module && lstrcmpiW(name, defaultName) != 0) module = LoadFromDriverDirectory(defaultName);
  return module;
}

}  // namespace

HMODULE LoadStringResourceModule(LPCWSTR modelSection) {
  HMODULE module = LoadLocatedModule(kStringModuleEntry, kDefaultStringModule, modelSection);
  if (module) SetStringResourceModule(module);
  return module;
}

HMODULE LoadDialogResourceModule(LPCWSTR modelSection) {
  return LoadLocatedModule(kDialogModuleEntry, kDefaultDialogModule, modelSection);
}

INT GetPreferredLanguages(INT* list, INT capacity) {
  if (!list || capacity <= 0) return 0;
  int count = 0;
  auto add = [&](DWORD id) {
    if (count + 1 >= capacity || count >= PREFERRED_LANGUAGES_MAX) return;
    if (IsKnownLanguage(id)) list[count++] = static_cast<INT>(id);
  };
  DWORD chosen = 0, fallback = 0;
  bool haveChosen = false, haveFallback = false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, RESOURCE_LANGUAGE_KEY, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    haveChosen = ReadLanguageDword(key, TEXT("LanguageID"), &chosen);
    haveFallback = ReadLanguageDword(key, TEXT("DefaultLanguageID"), &fallback);
    RegCloseKey(key);
  }
  if (haveChosen) {
    add(chosen);
    add(PrimaryWithDefault(chosen));
  }
  const DWORD user = LANGIDFROMLCID(GetUserDefaultLCID());
  add(user);
  add(PrimaryWithDefault(user));
  if (haveFallback) add(fallback);
  // English ends every list, so that a text missing in every other language is still found.
  if (count + 1 < capacity) list[count++] = kEnglishUS;
  list[count] = -1;
  return count;
}

WORD LookupLanguageOffset(LANGID language, LPCWSTR moduleName) {
  const LANGID primary = static_cast<LANGID>(PrimaryWithDefault(language));
  if (moduleName && moduleName[0] && FileNameStart(moduleName) == 0) {
    WCHAR keyName[RESOURCE_MODULE_PATH_CHARS + 64];
    lstrcpynW(keyName, RESOURCE_LANGUAGE_KEY TEXT("\\"), 64);
    const int used = lstrlenW(keyName);
    if (lstrlenW(moduleName) < RESOURCE_MODULE_PATH_CHARS) {
      lstrcpynW(keyName + used, moduleName, RESOURCE_MODULE_PATH_CHARS);
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        WCHAR valueName[16];
        DWORD offset = 0;
        wsprintfW(valueName, TEXT("%d"), static_cast<int>(language));
        bool found = ReadLanguageDword(key, valueName, &offset);
        if (!found) {
          wsprintfW(valueName, TEXT("%d"), static_cast<int>(primary));
          found = ReadLanguageDword(key, valueName, &offset);
        }
        RegCloseKey(key);
        if (found) return static_cast<WORD>(offset & 0xFFFF);
      }
    }
  }
  for (const LanguageRow& row : kLanguageTable)
    if (row.Language == language) return row.Offset;
  for (const LanguageRow& row : kLanguageTable)
    if (row.Language == primary) return row.Offset;
  return 0;
}

HMODULE LoadResourceModule(LPCWSTR fileName) {
  if (!fileName || !fileName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (lstrlenW(fileName) >= RESOURCE_MODULE_PATH_CHARS) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  WCHAR path[RESOURCE_MODULE_PATH_CHARS];
  lstrcpynW(path, fileName, RESOURCE_MODULE_PATH_CHARS);
  const int nameStart = FileNameStart(path);
  WCHAR callerName[RESOURCE_MODULE_PATH_CHARS];
  lstrcpynW(callerName, path + nameStart, RESOURCE_MODULE_PATH_CHARS);
  if (!callerName[0]) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const bool isStringModule = IsStringModuleName(callerName);

  // The registry may rename the module; the new name stays in the caller's directory.
  WCHAR replacement[RESOURCE_MODULE_PATH_CHARS];
  if (ReadNameOverride(callerName, replacement, RESOURCE_MODULE_PATH_CHARS - static_cast<DWORD>(nameStart)))
    lstrcpynW(path + nameStart, replacement, RESOURCE_MODULE_PATH_CHARS - nameStart);

  if (HasPercent(path)) {
    // A file per language: the first preferred language that has one, else the "LOC" file.
    // Such a file is already in its language, so it takes no slot.
    HMODULE module = nullptr;
    DWORD error = ERROR_MOD_NOT_FOUND;
    ForEachLanguageFile(path, [&](LPCWSTR candidate) {
      module = LoadAsData(candidate);
      if (!module) error = GetLastError();
      return module != nullptr;
    });
    if (!module) {
      SetLastError(error);
      return nullptr;
    }
    if (isStringModule) NoteStringModule(module);
    return module;
  }

  ResourceModuleState& s = State();
  int index = -1;
  {
    SectionGuard guard(s.Lock);
    for (int i = 0; i < RESOURCE_MODULE_SLOTS && index < 0; ++i)
      if (!s.Slots[i].Module && !s.Claimed[i]) index = i;
    if (index < 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    s.Claimed[index] = true;
  }
  ResourceModuleSlot slot = {};
  GetPreferredLanguages(slot.Entries, RESOURCE_MODULE_ENTRIES);
  HMODULE module = LoadAsData(path);
  if (!module) {
    SectionGuard guard(s.Lock);
    s.Claimed[index] = false;
    return nullptr;
  }
  {
    SectionGuard guard(s.Lock);
    for (int i = 0; i < RESOURCE_MODULE_SLOTS; ++i) {
      if (s.Slots[i].Module != module) continue;
      ++s.References[i];
      s.Claimed[index] = false;
      module = s.Slots[i].Module;
      index = -1;
      break;
    }
  }
  if (index < 0) {
    if (isStringModule) NoteStringModule(module);
    return module;
  }
  slot.Module = module;
  slot.UseThreadLocale = HasSeveralLanguages(module) ? 1 : 0;
  if (!slot.UseThreadLocale) {
    for (int i = 0; slot.Entries[i] != -1; ++i)
      slot.Entries[i] = LookupLanguageOffset(static_cast<LANGID>(slot.Entries[i]), callerName);
  }
  {
    SectionGuard guard(s.Lock);
    s.Slots[index] = slot;
    s.References[index] = 1;
    s.Claimed[index] = false;
  }
  if (isStringModule) NoteStringModule(module);
  return module;
}

BOOL FreeResourceModule(HMODULE module) {
  if (module) {
    ResourceModuleState& s = State();
    SectionGuard guard(s.Lock);
    for (int i = 0; i < RESOURCE_MODULE_SLOTS; ++i)
      if (s.Slots[i].Module == module && --s.References[i] <= 0) {
        s.Slots[i] = ResourceModuleSlot{};
        s.References[i] = 0;
      }
    ForgetStringModule(s, module);
  }
  return FreeLibrary(module);
}

int LoadResourceString(HMODULE module, UINT id, WCHAR* out, int capacity) {
  if (!out || capacity <= 0) return 0;  // LoadStringW would hand out a pointer for 0
  out[0] = 0;
  if (!module) return 0;
  ResourceModuleSlot slot;
  if (!CopySlot(module, -1, &slot)) return LoadStringW(module, id, out, capacity);
  return FindInSlotLanguages(slot, id, [&](UINT choice) { return LoadStringW(module, choice, out, capacity); });
}

HMODULE StringResourceModule(void) {
  ResourceModuleState& s = State();
  SectionGuard guard(s.Lock);
  return s.StringModuleCount ? s.StringModules[s.StringModuleCount - 1] : nullptr;
}

void SetStringResourceModule(HMODULE module) {
  if (!module) return;
  {
    ResourceModuleState& s = State();
    SectionGuard guard(s.Lock);
    ForgetStringModule(s, module);
  }
  NoteStringModule(module);
}

INT FindResourceModuleSlot(HMODULE module) {
  if (!module) return -1;
  ResourceModuleState& s = State();
  SectionGuard guard(s.Lock);
  for (int i = 0; i < RESOURCE_MODULE_SLOTS; ++i)
    if (s.Slots[i].Module == module) return i;
  return -1;
}

HGLOBAL FindDialogTemplate(HMODULE module, UINT templateId, INT slotIndex, LPCVOID* dialogTemplate,
                           DWORD* size) {
  if (dialogTemplate) *dialogTemplate = nullptr;
  if (size) *size = 0;
  if (!module || !dialogTemplate || templateId > 0xFFFF) return nullptr;
  HRSRC found = nullptr;
  if (slotIndex == -1) {
    found = FindResourceW(module, MAKEINTRESOURCEW(templateId), RT_DIALOG);
  } else {
    ResourceModuleSlot slot;
    if (!CopySlot(module, slotIndex, &slot)) return nullptr;
    found = FindInSlotLanguages(slot, templateId, [&](UINT choice) {
      return FindResourceW(module, MAKEINTRESOURCEW(choice), RT_DIALOG);
    });
  }
  if (!found) return nullptr;
  const DWORD bytes = SizeofResource(module, found);
  HGLOBAL loaded = LoadResource(module, found);
  LPCVOID locked = loaded ? LockResource(loaded) : nullptr;
  if (!locked || bytes < kMinimumTemplateBytes) {
    if (loaded) FreeResource(loaded);
    return nullptr;
  }
  *dialogTemplate = locked;
  if (size) *size = bytes;
  return loaded;
}

INT_PTR ResourceDialogBox(HINSTANCE unused, HMODULE module, UINT templateId, HWND owner,
                          DLGPROC dialogProc, LPARAM param) {
  (void)unused;
  LPCVOID dialogTemplate = nullptr;
  HGLOBAL resource = FindDialogTemplate(module, templateId, FindResourceModuleSlot(module),
                                        &dialogTemplate, nullptr);
  if (!resource) return 0;
  INT_PTR result = RunModalDialog(GetSettingsModule(), dialogTemplate, owner, dialogProc, param);
  FreeResource(resource);
  return result;
}

UINT FindSheetPageTemplate(HMODULE module, UINT templateId, DWORD reserved) {
  (void)reserved;
  if (!module) return 0;
  UINT id = templateId;
  ResourceModuleSlot slot;
  if (CopySlot(module, -1, &slot) && !slot.UseThreadLocale) {
    if (slot.Entries[0] == -1) return 0;
    id += static_cast<UINT>(slot.Entries[0]);
  }
  if (id > 0xFFFF) return 0;
  return FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG) ? id : 0;
}

BOOL ProbeLanguageFile(LPWSTR path, DWORD capacity) {
  if (!path || capacity == 0) return FALSE;
  DWORD length = 0;
  while (length < capacity && path[length]) ++length;
  if (length == capacity || length >= RESOURCE_MODULE_PATH_CHARS) return FALSE;  // no NUL in it
  if (!HasPercent(path)) return FileOpensForReading(path) ? TRUE : FALSE;
  WCHAR pattern[RESOURCE_MODULE_PATH_CHARS];
  lstrcpynW(pattern, path, RESOURCE_MODULE_PATH_CHARS);
  bool found = ForEachLanguageFile(pattern, [&](LPCWSTR candidate) {
    if (static_cast<DWORD>(lstrlenW(candidate)) + 1 > capacity) return false;
    if (!FileOpensForReading(candidate)) return false;
    lstrcpynW(path, candidate, static_cast<int>(capacity));
    return true;
  });
  return found ? TRUE : FALSE;
}
