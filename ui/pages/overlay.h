// Overlays: forms stored in the printer that it prints over the pages of a job. The user names
// them in a list kept in the machine's ZRKV.INI (section [Defined Overlay], one key per overlay)
// and chooses up to four for the document in the overlay page (template 1300); the definitions
// are edited in template 1400. While a sheet is open the list lives in the sheet's overlay list.
#pragma once
#include <windows.h>

#include "block_list.h"
#include "interface_module.h"
#include "module_api.h"
#include "sheet_services.h"  // LoadOverlayList

#define OVERLAY_NAME_CHARS 64
#define OVERLAY_FORM_CHARS 32
#define OVERLAY_RANGE_CHARS 256
// Each overlay is one bit of a 32-bit word, so there are at most 32 of them.
#define OVERLAY_DEFINITIONS_MAX 32
// The devmode chooses at most four, in the slots at private 816..828.
#define OVERLAY_SLOTS 4
#define OVERLAY_FORMS_MAX 3
#define OVERLAY_FORM_MAX_VALUE 32767
// Entries of the print-pages combo; the last prints the pages of the range.
#define OVERLAY_PAGE_CHOICES 5
#define OVERLAY_PAGES_RANGE 4

// The overlay switch (private 832).
#define OVERLAY_SWITCH_OFF 0
#define OVERLAY_SWITCH_ON 1
#define OVERLAY_SWITCH_TEST 2

typedef struct _OverlayDefinition {
  BlockListLinks Links;
  DWORD Id;  // one bit
  WCHAR Name[OVERLAY_NAME_CHARS];
  WCHAR FormIds[OVERLAY_FORM_CHARS];  // "%d," for each form number
  DWORD PrintPages;  // 0..4
  WCHAR PageRange[OVERLAY_RANGE_CHARS];  // empty unless PrintPages is 4
  DWORD Edited;  // added or changed in this process since the list was read; its save keeps it
} OverlayDefinition;

// Templates and controls.
#define IDD_OVERLAY_DIALOG 1300
#define IDC_OVERLAY_SWITCH 1310
#define IDC_OVERLAY_CHOSEN_LABEL 1311
#define IDC_OVERLAY_CHOSEN 1312
#define IDC_OVERLAY_ADD 1313
#define IDC_OVERLAY_REMOVE 1314
#define IDC_OVERLAY_DEFINED_LABEL 1320
#define IDC_OVERLAY_DEFINED 1321
#define IDC_OVERLAY_NEW 1322
#define IDC_OVERLAY_TEST 1323
#define IDC_OVERLAY_DEFAULTS 20
#define IDC_OVERLAY_ALL_DEFAULTS 21
#define IDC_OVERLAY_SAVE_SETTING 142
#define IDC_OVERLAY_DELETE_SETTING 143

#define IDD_OVERLAY_DEFINITION 1400
#define IDC_DEFINITION_LIST 1411
#define IDC_DEFINITION_ADD 1412
#define IDC_DEFINITION_DELETE 1413
#define IDC_DEFINITION_CHANGE 1414
#define IDC_DEFINITION_NAME 1421
#define IDC_DEFINITION_FORMS_LABEL 1422
#define IDC_DEFINITION_FORMS 1423
#define IDC_DEFINITION_PAGES_LABEL 1424
#define IDC_DEFINITION_PAGES 1425
#define IDC_DEFINITION_RANGE_LABEL 1426
#define IDC_DEFINITION_RANGE 1427

// Pictures of the dialog module on the add and remove buttons.
#define IDB_OVERLAY_ADD 290
#define IDB_OVERLAY_REMOVE 291

// Texts.
#define IDS_OVERLAY_SECTION 2044
#define IDS_OVERLAY_TITLE 2010
#define IDS_OVERLAY_CAPTION 3801
#define IDS_OVERLAY_UNSAVED 4313
#define IDS_OVERLAY_PAGES_FIRST 8400
#define IDS_OVERLAY_NAME_COLUMN 8507
#define IDS_OVERLAY_FORMS_COLUMN 8508
#define IDS_OVERLAY_DEFINITION_TITLE 8609
#define IDS_OVERLAY_NAME_CAPTION 8700
#define IDS_OVERLAY_NAME_EMPTY 8701
#define IDS_OVERLAY_NAME_MARK 8702
#define IDS_OVERLAY_FORMS_CAPTION 8703
#define IDS_OVERLAY_FORMS_EMPTY 8704
#define IDS_OVERLAY_FORMS_CHARACTER 8705
#define IDS_OVERLAY_FORMS_TOO_LARGE 8706
#define IDS_OVERLAY_FORMS_TOO_MANY 8707
#define IDS_OVERLAY_FORMS_NONE 8708
#define IDS_OVERLAY_RANGE_CAPTION 8709
#define IDS_OVERLAY_RANGE_BAD 8710
#define IDS_OVERLAY_RANGE_LONG 8711
#define IDS_OVERLAY_RANGE_EMPTY 8712
#define IDS_OVERLAY_CHOSEN_FULL 8713
#define IDS_OVERLAY_LIST_FULL 8714
#define IDS_OVERLAY_DELETE_CHOSEN 8715
#define IDS_OVERLAY_TEST_FAILED 8716
#define IDS_OVERLAY_TEST_SENT 8903
#define IDS_OVERLAY_TEST_CAPTION 8904

#define OVERLAY_HELP_CONTEXT 5171
#define OVERLAY_DEFINITION_HELP_CONTEXT 5225

// Exported: the overlay dialog, also usable as a property page (its parameter is then the
// page's PROPSHEETPAGEW, whose lParam is the SheetContext).
ZRKV_EXPORT INT_PTR CALLBACK OverlayDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The definitions dialog; its parameter is the SheetContext, whose overlay storage holds the
// definition to show first (an Id of 0: none).
INT_PTR CALLBACK OverlayDefinitionDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Writes the sheet's list into the section as the file stands at the save: the definitions this
// process added, changed or deleted since it read the list win for their IDs, those another
// process saved meanwhile are kept, and a new definition whose ID another process took meanwhile
// moves to the lowest free bit, the devmode's slots with it. The list then holds what the
// section holds, in the section's order.
void SaveOverlayList(SheetContext* ctx);
// Prints a one-page job that uses the one overlay; 1 when the page was sent.
int PrintOverlayTest(SheetContext* ctx, DWORD id);

// The key of a definition: decimal digits naming a single bit; FALSE for anything else.
BOOL ParseOverlayKey(LPCWSTR key, DWORD* id);
// "%s!%s!%u!%s" into the item's text fields and page choice, each field cut to its own field.
void ParseOverlayValue(LPCWSTR value, OverlayDefinition* item);
// Rewrites the typed form numbers as the numbers each followed by a comma; 0 when they were
// accepted, otherwise the message (8704..8708) and the text is left as it was.
UINT NormalizeFormIds(LPWSTR text, int chars);
// The lowest bit no defined overlay uses; 0 when all 32 are taken.
DWORD LowestFreeOverlayBit(BlockList* list);
HGLOBAL FindOverlay(BlockList* list, DWORD id);
// The slots of the devmode: whether the ID is chosen; choosing it in the first free slot
// (FALSE when all four are taken); and removing it, the later slots moving up.
BOOL IsOverlayChosen(const DriverPrivate* p, DWORD id);
BOOL ChooseOverlay(DriverPrivate* p, DWORD id);
void RemoveChosenOverlay(DriverPrivate* p, DWORD id);
// The definition being edited, kept in the sheet context.
OverlayDefinition* CurrentOverlayDefinition(SheetContext* ctx);
