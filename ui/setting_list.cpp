#include "setting_list.h"

#include <climits>

#include "pages/named_mutex_hold.h"

namespace {

// "Entry" may be long when the file was edited by hand; anything past this is not read.
constexpr DWORD kEntryChars = 512;
constexpr DWORD kNumberChars = 16;

void SlotKey(int slot, WCHAR (&key)[kNumberChars]) { wsprintfW(key, TEXT("FILE%d"), slot); }

// Every user's sheets change the list: the slot choice and the rewrite of "Entry" and the count
// are one step under this mutex, so that two saves at once never take the same slot or read the
// list while the other rewrites it.
constexpr WCHAR kListMutexName[] = TEXT("ZRKV saved settings");
constexpr DWORD kListMutexWait = 30000;

bool IsBlankOrQuote(WCHAR c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; }

// The profile functions trim blanks around a value and take off one pair of enclosing quotes: a
// name that starts or ends with either is stored in quotes, so that it reads back as typed.
void WriteSlotName(LPCWSTR iniPath, LPCWSTR section, LPCWSTR key, LPCWSTR name) {
  const int length = lstrlenW(name);
  if (length == 0 || !(IsBlankOrQuote(name[0]) || IsBlankOrQuote(name[length - 1]))) {
    WritePrivateProfileStringW(section, key, name, iniPath);
    return;
  }
  WCHAR quoted[SETTING_NAME_CHARS + 2];
  quoted[0] = '"';
  lstrcpynW(quoted + 1, name, SETTING_NAME_CHARS);
  lstrcatW(quoted, TEXT("\""));
  WritePrivateProfileStringW(section, key, quoted, iniPath);
}

// A stored name is compared as the list shows it: cut to a setting name.
BOOL SlotNameEquals(LPCWSTR iniPath, LPCWSTR section, int slot, LPCWSTR name) {
  WCHAR stored[SETTING_NAME_CHARS];
  ReadSettingListName(iniPath, section, slot, stored);
  return lstrcmpW(stored, name) == 0;
}

// Deletes the key first so the new value takes the key's place at the section's end.
void Rewrite(LPCWSTR iniPath, LPCWSTR section, LPCWSTR key, LPCWSTR value) {
  WritePrivateProfileStringW(section, key, nullptr, iniPath);
  WritePrivateProfileStringW(section, key, value, iniPath);
}

void WriteSlots(LPCWSTR iniPath, LPCWSTR section, const int* slots, int count) {
  WCHAR list[SETTING_LIST_MAX_ENTRIES * 4 + 1] = {};
  WCHAR* at = list;
  for (int i = 0; i < count; ++i) at += wsprintfW(at, TEXT("%d,"), slots[i]);
  Rewrite(iniPath, section, TEXT("Entry"), list);
}

void WriteCount(LPCWSTR iniPath, LPCWSTR section, int count) {
  WCHAR text[kNumberChars];
  wsprintfW(text, TEXT("%d"), count);
  Rewrite(iniPath, section, TEXT("numDefine"), text);
}

int ReadCount(LPCWSTR iniPath, LPCWSTR section, int missing) {
  return static_cast<int>(GetPrivateProfileIntW(section, TEXT("numDefine"), missing, iniPath));
}

}  // namespace

int ReadSettingListSlots(LPCWSTR iniPath, LPCWSTR section, int slots[SETTING_LIST_MAX_ENTRIES]) {
  WCHAR list[kEntryChars] = {};
  GetPrivateProfileStringW(section, TEXT("Entry"), TEXT(""), list, ARRAYSIZE(list), iniPath);
  int count = 0;
  int value = 0;
  bool digits = false;
  bool valid = true;
  for (const WCHAR* at = list; *at && count < SETTING_LIST_MAX_ENTRIES; ++at) {
    if (*at == ',') {
      if (digits && valid && value >= 1 && value <= SETTING_LIST_MAX_ENTRIES) slots[count++] = value;
      value = 0;
      digits = false;
      valid = true;
    } else if (*at >= '0' && *at <= '9') {
      digits = true;
      if (value <= SETTING_LIST_MAX_ENTRIES) value = value * 10 + (*at - '0');
    } else if (*at != ' ') {
      valid = false;
    }
  }
  return count;
}

int ReadSettingListName(LPCWSTR iniPath, LPCWSTR section, int slot, LPWSTR name) {
  WCHAR key[kNumberChars];
  SlotKey(slot, key);
  WCHAR stored[kEntryChars] = {};
  GetPrivateProfileStringW(section, key, TEXT(""), stored, ARRAYSIZE(stored), iniPath);
  lstrcpynW(name, stored, SETTING_NAME_CHARS);
  return lstrlenW(name);
}


int ReadSettingListCount(LPCWSTR iniPath, LPCWSTR section) {
  int count = ReadCount(iniPath, section, 2);
  if (count < 2) count = 2;
  if (count > SETTING_LIST_MAX_ENTRIES) count = SETTING_LIST_MAX_ENTRIES;
  return count;
}

BOOL EnsureSettingListSection(LPCWSTR iniPath, LPCWSTR section, LPCWSTR defaultsName,
                              LPCWSTR currentName) {
  WCHAR count[kNumberChars] = {};
  GetPrivateProfileStringW(section, TEXT("numDefine"), TEXT(""), count, ARRAYSIZE(count), iniPath);
  if (count[0]) return FALSE;
  NamedMutexHold mutex(kListMutexName, kListMutexWait);
  if (!mutex.held()) return FALSE;
  // Another sheet may have created it while this one waited.
  GetPrivateProfileStringW(section, TEXT("numDefine"), TEXT(""), count, ARRAYSIZE(count), iniPath);
  if (count[0]) return FALSE;
  WriteSlotName(iniPath, section, TEXT("FILE1"), defaultsName);
  WriteSlotName(iniPath, section, TEXT("FILE2"), currentName);
  WritePrivateProfileStringW(section, TEXT("Entry"), TEXT("1,2,"), iniPath);
  WritePrivateProfileStringW(section, TEXT("numDefine"), TEXT("2"), iniPath);
  return TRUE;
}

int FindSettingListSlot(LPCWSTR iniPath, LPCWSTR section, LPCWSTR name) {
  int slots[SETTING_LIST_MAX_ENTRIES];
  int count = ReadSettingListSlots(iniPath, section, slots);
  for (int i = 0; i < count; ++i)
    if (SlotNameEquals(iniPath, section, slots[i], name)) return slots[i];
  return 0;
}

BOOL SettingListNameExists(LPCWSTR iniPath, LPCWSTR section, LPCWSTR name) {
  return FindSettingListSlot(iniPath, section, name) != 0 ? TRUE : FALSE;
}

int AddSettingListEntry(LPCWSTR iniPath, LPCWSTR section, LPCWSTR name) {
  NamedMutexHold mutex(kListMutexName, kListMutexWait);
  if (!mutex.held()) return 0;
  int slots[SETTING_LIST_MAX_ENTRIES];
  int count = ReadSettingListSlots(iniPath, section, slots);
  // A list read full has no room even when a hand edit repeats a slot in it.
  if (count >= SETTING_LIST_MAX_ENTRIES) return 0;
  bool used[SETTING_LIST_MAX_ENTRIES + 1] = {};
  for (int i = 0; i < count; ++i) used[slots[i]] = true;
  int slot = 1;
  while (slot <= SETTING_LIST_MAX_ENTRIES && used[slot]) ++slot;
  if (slot > SETTING_LIST_MAX_ENTRIES) return 0;

  WCHAR key[kNumberChars];
  SlotKey(slot, key);
  WriteSlotName(iniPath, section, key, name);
  slots[count++] = slot;
  WriteSlots(iniPath, section, slots, count);
  // A count edited up to the largest number stays there rather than turning negative.
  const int before = ReadCount(iniPath, section, 0);
  WriteCount(iniPath, section, before < INT_MAX ? before + 1 : INT_MAX);
  return slot;
}

BOOL RemoveSettingListEntry(LPCWSTR iniPath, LPCWSTR section, LPCWSTR name) {
  NamedMutexHold mutex(kListMutexName, kListMutexWait);
  if (!mutex.held()) return FALSE;
  int slots[SETTING_LIST_MAX_ENTRIES];
  int count = ReadSettingListSlots(iniPath, section, slots);
  int found = -1;
  for (int i = 0; i < count && found < 0; ++i)
    if (SlotNameEquals(iniPath, section, slots[i], name)) found = i;
  if (found < 0) return FALSE;
  for (int i = found + 1; i < count; ++i) slots[i - 1] = slots[i];
  WriteSlots(iniPath, section, slots, count - 1);
  int old = ReadCount(iniPath, section, 0);
  WriteCount(iniPath, section, old > 0 ? old - 1 : 0);
  return TRUE;
}
