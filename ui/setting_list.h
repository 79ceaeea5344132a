// The list of saved driver settings in a section of ZRKV.INI: "Entry" holds the slot numbers in
// list order, each followed by a comma; "FILE%d" names slot n; "numDefine" counts the entries,
// the defaults and current-settings rows included.
//
// ZRKV.INI is writable by every user: slot numbers outside 1..16 and a last number without its
// comma are not taken, and no more than 16 entries are read.
#pragma once
#include <windows.h>

#define SETTING_LIST_MAX_ENTRIES 16
#define SETTING_NAME_CHARS 32

// The slots of "Entry" in list order; returns how many (at most SETTING_LIST_MAX_ENTRIES).
int ReadSettingListSlots(LPCWSTR iniPath, LPCWSTR section, int slots[SETTING_LIST_MAX_ENTRIES]);
// Writes FILE1, FILE2, "Entry" = "1,2," and "numDefine" = "2" when the section has no
// "numDefine"; TRUE when it did so.
BOOL EnsureSettingListSection(LPCWSTR iniPath, LPCWSTR section, LPCWSTR defaultsName,
                              LPCWSTR currentName);
// The FILE entry of a slot, cut to SETTING_NAME_CHARS - 1 characters; its length (0 when the
// slot has none).
int ReadSettingListName(LPCWSTR iniPath, LPCWSTR section, int slot, LPWSTR name);
// The number "numDefine" gives, held to 2..SETTING_LIST_MAX_ENTRIES.
int ReadSettingListCount(LPCWSTR iniPath, LPCWSTR section);
// The first listed slot whose FILE entry equals name (with case); 0 when none does.
int FindSettingListSlot(LPCWSTR iniPath, LPCWSTR section, LPCWSTR name);
// TRUE when a listed slot's FILE entry equals name (with case).
BOOL SettingListNameExists(LPCWSTR iniPath, LPCWSTR section, LPCWSTR name);
// Lists name in the lowest free slot and counts it; the slot, or 0 when the list already holds 16
// entries or every slot is taken (the section is then left as it was).
int AddSettingListEntry(LPCWSTR iniPath, LPCWSTR section, LPCWSTR name);
// Takes the listed slot named name out of "Entry" and the count; its FILE entry stays for the
// next save to reuse. FALSE when no listed slot has that name.
BOOL RemoveSettingListEntry(LPCWSTR iniPath, LPCWSTR section, LPCWSTR name);
