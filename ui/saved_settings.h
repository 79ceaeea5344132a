// The saved driver settings as the pages show them: combo 141 with the defaults row (0), the
// current-settings row (1) and the user's saved settings (2 and up), the name dialog, and the
// test whether the devmode still equals the selected entry.
#pragma once
#include <windows.h>

#include "interface_module.h"
#include "model_record.h"

#define IDC_SAVED_SETTINGS 141
#define IDC_SAVED_SETTING_DELETE 143
#define IDC_FONT_SUBSTITUTION_LIST 1622
#define IDD_SETTING_NAME 2100
#define IDC_SETTING_NAME_EDIT 2111
#define IDC_SETTING_PAPER_CHECK 2112

#define IDS_SETTING_DEFAULTS 9604
#define IDS_SETTING_CURRENT 9606
#define IDS_SETTING_NAME_TOO_LONG 10300
#define IDS_SETTING_LIST_FULL 10301
#define IDS_SETTING_NAME_EXISTS 10302
#define IDS_SETTING_NAME_EMPTY 10303
#define IDS_SETTING_NAME_TITLE 10304
#define IDS_SETTING_UNREADABLE 10306
#define IDS_SETTING_DELETE_QUESTION 4119
#define IDS_DRIVER_CAPTION 3801

#define SETTING_ROW_DEFAULTS 0
#define SETTING_ROW_CURRENT 1
#define SETTING_ROW_FIRST_SAVED 2

// The record's setting area from the sheet's current devmode.
void DevmodeToSetting(const SheetContext* ctx, ModelRecord* record);
// Non-zero when the current devmode differs from the selected entry: the model's defaults for
// row 0, the setting area (as ReadSettingFile left it) for a saved setting; always for row 1.
int CompareWithSelectedSetting(const SheetContext* ctx);
// TRUE for the defaults row and for a saved setting that was saved with its paper settings.
BOOL IsFixedSettingSelected(const SheetContext* ctx);

// Combo 141 from the user's list; a fresh user's list is made first.
void FillDriverSettingList(HWND dialog, SheetContext* ctx);
void SelectCurrentSetting(HWND dialog, SheetContext* ctx);
// The combo's selected setting name into the devmode's SavedSettingName, cut to the field.
void TakeSelectedSettingName(HWND dialog, SheetContext* ctx);
// The combo's row into the devmode: 1 when the devmode was reset to the model's defaults.
int SelectDriverSetting(HWND dialog, SheetContext* ctx);
void SaveDriverSetting(HWND dialog, SheetContext* ctx);
void DeleteDriverSetting(HWND dialog, SheetContext* ctx);
// Delete (button 143) only for a saved setting of combo 141: the defaults and current-settings
// rows cannot be deleted. The other routines here keep it so; a dialog calls it after it sets the
// combo's row itself.
void UpdateSettingDeleteButton(HWND dialog, const SheetContext* ctx);

// Template 2100: the new setting's name (edit 2111) and whether its paper settings are kept
// (check box 2112). Its parameter is the SheetContext.
INT_PTR CALLBACK SettingNameDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
