// The multi-language resource modules: the string module and the dialog module that hold every
// text, caption and dialog template of the interface DLL, looked up by number in the user's
// preferred languages.
//
// A module either carries each resource in several languages (the language is chosen through
// the thread locale) or carries every language at its own resource-ID offset (the ID is shifted
// by the language's offset). Up to kResourceModuleSlots modules loaded by a plain name remember
// their language list in a slot; a module loaded through a "%s" pattern (a per-language file or
// the "LOC" file) takes no slot and is read without language choice.
#pragma once
#include <windows.h>

#include "ui_services.h"

#define RESOURCE_MODULE_SLOTS 8
// The longest preferred-language list: registry language, its primary language, the user's
// language, its primary language, the registry default language and English.
#define PREFERRED_LANGUAGES_MAX 6
#define RESOURCE_MODULE_ENTRIES 9
// Longest module path handled, NUL included.
#define RESOURCE_MODULE_PATH_CHARS 1024

// HKLM key of the language choice and of the module-name and offset overrides.
#define RESOURCE_LANGUAGE_KEY TEXT("SOFTWARE\\Zordata\\ZRSVLG\\0.0")

// One loaded multi-language module. A null module marks a free slot.
typedef struct _ResourceModuleSlot {
  HMODULE Module;
  INT UseThreadLocale;                    // 1: Entries are language IDs; 0: ID offsets
  INT Entries[RESOURCE_MODULE_ENTRIES];   // in preference order, ended by -1
} ResourceModuleSlot;

// Loads a string or dialog module by file name or path. A registry value named by the file name
// may replace the file name; a name holding "%s" is filled with the preferred languages'
// abbreviations in turn, then "LOC". NULL (last error set) when no file loads or, for a plain
// name, when all slots are taken. Modules are opened as data files: no code of theirs runs.
HMODULE LoadResourceModule(LPCWSTR fileName);

// Clears the module's slot and frees it; the result of FreeLibrary.
BOOL FreeResourceModule(HMODULE module);

// Runs dialog templateId of the module modally, owned by owner, on the interface DLL's own
// instance. The value the dialog ended with; 0 when the template is missing. The first argument
// is not read.
INT_PTR ResourceDialogBox(HINSTANCE unused, HMODULE module, UINT templateId, HWND owner,
                          DLGPROC dialogProc, LPARAM param);

// The template ID to give CreatePropertySheetPageW with the module as instance (shifted by the
// first preferred language's offset in an offset module); 0 when the module has no such dialog.
UINT FindSheetPageTemplate(HMODULE module, UINT templateId, DWORD reserved);

// Finds a file by a path that may hold "%s": the preferred languages' abbreviations in turn,
// then "LOC". 1 with the found path in path (capacity characters, NUL included); 0 when no file
// opens or the found path would not fit, path then unchanged.
BOOL ProbeLanguageFile(LPWSTR path, DWORD capacity);

// The preferred languages into list (capacity entries, at least PREFERRED_LANGUAGES_MAX + 1),
// ended by -1; returns how many there are before the -1.
INT GetPreferredLanguages(INT* list, INT capacity);

// The resource-ID offset of a language in an offset module: the module's registry subkey, then
// the built-in table by the language and by its primary language; 0 when none knows it.
WORD LookupLanguageOffset(LANGID language, LPCWSTR moduleName);

// The slot that holds module, or -1.
INT FindResourceModuleSlot(HMODULE module);

// Finds dialog templateId in the module: for slot -1 as it is, otherwise in each preferred
// language of the slot in turn. Returns the loaded resource (give it to FreeResource) with the
// template and its size, or NULL when none was found or it is too short to be a template.
HGLOBAL FindDialogTemplate(HMODULE module, UINT templateId, INT slot, LPCVOID* dialogTemplate,
                           DWORD* size);

// The string module under the name the data locator gives (key StringResDLL of the model's
// section, then of [General]; "ZRKVS%s.DLL" when neither names a plain file), loaded from the
// interface DLL's directory, or under the default name when that one does not load. It becomes
// the module StringResourceModule reports. NULL when neither loads.
HMODULE LoadStringResourceModule(LPCWSTR modelSection);
// The dialog module in the same way (key DialogResDLL, default "ZRKVR%s.DLL"). NULL when neither
// loads; callers then read their templates from the string module.
HMODULE LoadDialogResourceModule(LPCWSTR modelSection);

// Makes module the string module that StringResourceModule reports, for start-up code that
// loads it under a model's own file name; LoadResourceModule notes the default name by itself.
void SetStringResourceModule(HMODULE module);
