// The paper page of the document sheet and the routines of it that the paper options dialog and
// the device options page call.
#pragma once
#include <stddef.h>
#include <windows.h>

#include "interface_module.h"
#include "module_api.h"
#include "setup_lists.h"

// More controls of the page (the lists are in setup_lists.h).
#define IDC_SETUP_DEFAULTS 20
#define IDC_SETUP_LAYOUT_PREVIEW 30
#define IDC_SETUP_PAPER_SUMMARY 31
#define IDC_SETUP_SETTING_SUMMARY 32
#define IDC_SETUP_COVER_SUMMARY 33
#define IDC_SETUP_LOGO 60
#define IDC_SETUP_SAVED_LABEL 140
#define IDC_SETUP_SAVED 141
#define IDC_SETUP_SAVE 142
#define IDC_SETUP_DELETE 143
#define IDC_SETUP_SUMMARY_GROUP 144
#define IDC_SETUP_TRAYS 150
#define IDC_SETUP_ABOUT 442

// Controls of the paper options dialog that the shared routines set.
#define IDC_OPTION_FIT_OUTPUT 611
#define IDC_OPTION_OUTPUT_LABEL 612
#define IDC_OPTION_COVER 621
#define IDC_OPTION_COVER_FIRST 622  // 622-625: the cover's source and media with their labels
#define IDC_OPTION_COVER_LAST 625
#define IDC_OPTION_GROUP 640
#define IDC_OPTION_MANUAL_FEED 641
#define IDC_OPTION_ROTATE 642
#define IDC_OPTION_LONG_EDGE 632
#define IDC_OPTION_SIZE_CHECK 643

// Dialogs the page opens.
#define IDD_PAPER_OPTIONS 600
#define IDD_PAGE_LAYOUT 700
#define IDD_ABOUT 1800
#define IDD_FREE_SIZE 1900
#define IDD_FREE_SIZE_ENVELOPE 1901

// Pictures of the dialog module.
#define IDB_DUPLEX_FIRST 120  // 120 off, 121 long edge, 122 short edge
#define IDB_LOGO 330
#define IDB_NEW_LOGO 331

// Strings.
#define IDS_DIRECT_PRINTING 4117
#define IDS_COVER_SUMMARY 4400

// Help contexts.
#define HELP_SETUP_PAGE 5029
#define HELP_SETUP_DUPLEX 5033

// What the free-size dialog edits: the custom size (0.1 mm), whether it is an envelope (1) and
// the unit it is shown in (1 inches). Filled by the caller, read back when the dialog ends with
// IDOK; the unit follows the unit radios at once. The layout is the exported dialog's.
typedef struct _FreeSizeParams {
  SHORT Width;
  SHORT Length;
  SHORT Kind;
  SHORT Unit;
  SheetContext* Context;
} FreeSizeParams;
static_assert(offsetof(FreeSizeParams, Unit) == 6 && offsetof(FreeSizeParams, Context) == 8);

// Exported, as the paper options dialogs of other modules open it too.
ZRKV_EXPORT INT_PTR CALLBACK DialogDm_FreeSize(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Refills and selects every control of the page; keep leaves the saved-setting list as it is.
void RefreshSetupPage(HWND dialog, SheetContext* ctx, BOOL keep);
// Refills the lists a change of the control changedId affects (all but its own).
void RefreshSetupLists(HWND dialog, SheetContext* ctx, int changedId);
// 1 after telling the user, when the printer prints directly or takes raw data only (settings of
// the driver's own processing then do nothing); else 0, also when the printer cannot be read.
int CheckDirectPrinting(HWND dialog, SheetContext* ctx);
void ShowDuplexControls(HWND dialog, SheetContext* ctx);
void UpdateDeleteButton(HWND dialog, SheetContext* ctx);

// For the paper options dialog and the device options page.
void InitPaperOptionControls(HWND dialog, SheetContext* ctx);
void ShowOutputSizeControls(HWND dialog, SheetContext* ctx);
void ShowCoverPageControls(HWND dialog, SheetContext* ctx);
void UpdateRotateOption(HWND dialog, SheetContext* ctx);

// The check every change of the page makes before it stores the change: trigger is the kind of
// change with its new value, the other arguments the settings as they would be (paperRow as
// GetConflictPaperRow gives it). 1 when the model
// takes them (the conflict dialog may have changed other settings on the way).
int CheckSetupChange(HWND dialog, SheetContext* ctx, WORD kind, SHORT value, int paperRow, SHORT source,
                     SHORT media, SHORT duplex, LONG layout);
// After an accepted change: a fixed setting (the defaults or a setting the model fixes) no longer
// describes the devmode, so the list shows the current settings; the sheet learns of the change.
void ApplySavedSettingRule(HWND dialog, SheetContext* ctx);
