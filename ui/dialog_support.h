// What every page and sub-dialog of the interface DLL shares: captions and fonts from the
// resource modules, combo fillers, keystroke filters of numeric and text fields, the
// page-changed notice, the help switch, the notice dialog and one capability query.
#pragma once
#include <windows.h>

#include "interface_module.h"

// {control id, string id} pairs ended by a control id of -1.
typedef struct _CaptionEntry {
  INT ControlId;
  UINT StringId;
} CaptionEntry;
#define CAPTION_TABLE_END (-1)

#define IDC_DIALOG_HELP 50
#define IDD_NOTICE 2300
#define IDC_NOTICE_MESSAGE 2310
#define IDC_NOTICE_DISABLE 2311
#define IDS_NOTICE_DISABLE 11700
#define IDS_MANUAL_DUPLEX_NOTICE 11701
#define IDS_OK_CAPTION 2210
#define MANUAL_DUPLEX_NOTICE_VALUE TEXT("ManualDuplexAndCopiesMsgDisable")
#define ICON_CACHE_SLOTS 24
#define SAVED_EDIT_TEXT_CHARS 64

// Kinds of ValidateTextEdit: 4 refuses '"' (job names), 8 refuses ',' (watermark texts).
#define TEXT_EDIT_PLAIN 0
#define TEXT_EDIT_NO_QUOTE 4
#define TEXT_EDIT_NO_COMMA 8

// The notice dialog's parameter, owned by the caller while the dialog runs.
typedef struct _NoticeParams {
  SheetContext* Context;
  UINT MessageId;
  DWORD State;  // 1: do not show again
  LPCWSTR ValueName;
} NoticeParams;

void SetControlCaptions(HWND dialog, const CaptionEntry* table, HMODULE stringModule);
void SetDialogFont(HWND window, HFONT font);
BOOL CALLBACK SetChildFontProc(HWND child, LPARAM font);
// Enables the sheet's Apply button.
void NotifyPageChanged(HWND page);
// Leading decimal digits into value (16-bit arithmetic); the number of digits read.
int ParseDecimalShort(LPCWSTR text, SHORT* value);
void FreeIconCache(void);
// Slot i of the icon cache; NULL past the slots.
HICON* IconCacheSlot(int index);

// Strings first..last of the module into the combo; with values, each entry's data is its
// value and the entry whose value is current is selected, else position current is.
void FillComboFromStringRange(HWND dialog, int comboId, LPARAM unused, UINT firstId, UINT lastId,
                              const LONG* values, LONG current, HMODULE stringModule);
// Strings base..base+count-1 of the context's string module, each with its index as data; the
// position of the entry whose index is current, else 0. Selects nothing.
int FillIndexedCombo(HWND dialog, const SheetContext* ctx, int comboId, WORD count, UINT baseId, int current);

// Keystroke filters, called from WM_COMMAND with the edit's notification; both return code.
UINT ValidateNumberEdit(HWND dialog, UINT code, int controlId, LONG defaultValue, LONG minimum, LONG maximum,
                        LPWSTR saved, int savedChars, BOOL isSigned);
UINT ValidateTextEdit(HWND dialog, UINT code, int controlId, LPCWSTR defaultText, WCHAR lowest, WCHAR highest,
                      int maxLength, LPARAM unused, LPWSTR saved, int savedChars, int kind);

// The help switch: CheckWinHelpViewer decides once per process; HelpAvailable (sheet_services.h)
// reports it.
void CheckWinHelpViewer(void);
// Whether the system's help viewer can show the driver's help: FALSE on a system of major
// version 6 or more whose WINHLP32.EXE has a product version of 6 or more.
BOOL WinHelpViewerShowsHelp(void);
void SetHelpAvailable(BOOL available);
BOOL FilterHelpMessage(UINT message, WORD command, LPARAM lParam);
void HideHelpButton(HWND dialog);
void HideHelpButtonOkOnly(HWND dialog);
// A row of a group that a model never shows: the controls below it in the group's column, down
// to the row of endId, move up into its place (the distance to nextRowId's row) and the group
// shrinks by as much, so that the group shows no empty row and the column no gap.
void CloseHiddenRow(HWND dialog, int hiddenId, int nextRowId, int groupId, int endId);
// The control's place in the dialog's client coordinates; FALSE when the dialog has no such
// control.
BOOL GetControlPlace(HWND dialog, int id, RECT* place);
// Moves each of the count controls of ids by dy (down when positive); their sizes stay.
void OffsetControls(HWND dialog, const int* ids, int count, LONG dy);

// The manual-duplex notice of the paper page: shown for source 1 with duplex on until the
// user ticks its box.
void ShowManualDuplexNotice(HWND page, SheetContext* ctx, WORD source, BOOL duplex);
INT_PTR CALLBACK NoticeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// An integer of the model's section of the driver's capability file; fallback without one.
int ReadCapabilityInt(HANDLE hPrinter, LPCWSTR modelName, LPCWSTR key, int fallback);
int ReadCapabilityNewLogo(HANDLE hPrinter, LPCWSTR modelName);
