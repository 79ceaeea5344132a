// Where a user's saved driver settings live: the user's list section in ZRKV.INI and the
// folder of the setting files, both named after the user whose token the thread runs under.
#pragma once
#include <windows.h>

#include "interface_module.h"
#include "model_record.h"

#define SETTING_SECTION_CHARS 600
#define SETTING_BASE_CHARS 520
#define SETTING_PATH_CHARS 520

// "<user>, <base>, Driver Setting File": the user is the profile folder's name under the
// profiles folder (the user name without a token); the base is the model's DefaultFile cut at
// its first ".". base may be NULL.
void GetSettingSection(const SheetContext* ctx, LPWSTR section, LPWSTR base);
// The setting file of the devmode's setting name: the folder, "\", and "<base>.B<slot>"; the
// file-name part is empty when no listed slot has that name. The folder is made when missing.
void GetSettingFilePath(const SheetContext* ctx, LPWSTR path);

// The setting file of the devmode's setting into the record's setting area: 1 when it was read
// (or no path could be made), 0 when the record's own blocks stand in for a missing file,
// SETTING_FILE_DAMAGED when they stand in for a file of another size or one that cannot be read,
// and SETTING_FILE_REFUSED, the area unchanged, when the file's blocks are damaged or of another
// model.
int ReadSettingFile(const SheetContext* ctx, ModelRecord* record);
// The record's setting area into the setting file; nothing is written when no listed slot
// names the setting.
void WriteSettingFile(const SheetContext* ctx, const ModelRecord* record);

// The user's list for the devmode's setting name.
int DriverSettingNameExists(const SheetContext* ctx, LPCWSTR name);
// Lists the devmode's setting name in the lowest free slot: the slot, 0 when none is free.
int AddDriverSettingEntry(const SheetContext* ctx);
// Only a saved setting (selection 2 and up) is taken out of the list.
void RemoveDriverSettingEntry(const SheetContext* ctx);
