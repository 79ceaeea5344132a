// The font dialog (template 1600): how TrueType fonts reach the printer, and which resident
// printer font replaces each TrueType face. The replacement table is kept in a section of the
// machine's ZRKV.INI, so every user of the machine shares it; while a sheet is open it lives in
// the sheet's font list, and the file is written only when the user confirms the dialog.
#pragma once
#include <windows.h>

#include "block_list.h"
#include "device_fonts.h"
#include "interface_module.h"
#include "module_api.h"
#include "sheet_services.h"  // LoadFontSubstitutions, SaveFontSubstitutions, RefreshFontPage

// A face key holds up to 31 characters; longer keys are skipped, never cut, because a face
// name cut short would never match an installed face.
#define FONT_FACE_CHARS 32
// Keys read from the section; the rest of a longer section is ignored.
#define FONT_SUBSTITUTION_KEYS_MAX 93
// nDeviceFont of a face that is downloaded rather than replaced.
#define FONT_NO_REPLACEMENT (-1)

typedef struct _FontSubstitutionItem {
  BlockListLinks Links;
  WCHAR szTrueTypeFace[FONT_FACE_CHARS];
  LONG nDeviceFont;  // index into the model's DeviceFontTable (all entries counted), or -1
  BYTE Reserved[4];
} FontSubstitutionItem;

// Template 1600 and its controls.
#define IDD_FONT_DIALOG 1600
#define IDC_FONT_TT_GROUP 1610
#define IDC_FONT_OUTLINE 1611
#define IDC_FONT_BITMAP 1612
#define IDC_FONT_SUBSTITUTE 1613
#define IDC_FONT_PICTURE 1614
#define IDC_FONT_SUBST_GROUP 1620
#define IDC_FONT_FACE_LABEL 1621
#define IDC_FONT_FACES 1622
#define IDC_FONT_DEVICE_LABEL 1623
#define IDC_FONT_DEVICE_FONTS 1624
#define IDC_FONT_BITMAP_ALT 2739
#define IDC_FONT_BUILD 2740
#define IDC_FONT_PAPER_SUMMARY 31
#define IDC_FONT_DEFAULTS 20
#define IDC_FONT_ALL_DEFAULTS 21
#define IDC_FONT_SAVE_SETTING 142
#define IDC_FONT_DELETE_SETTING 143

// Pictures of the dialog module: outlines and bitmaps.
#define IDB_FONT_OUTLINE 113
#define IDB_FONT_BITMAP 114

#define IDS_FONT_SECTION 2041
#define IDS_FONT_SECTION_HEISEI 2042
#define IDS_FONT_SECTION_OTHER 2043
#define IDS_FONT_TITLE 2008
#define IDS_FONT_NO_REPLACEMENT 3600
#define IDS_FONT_CHARSET_WARNING 3700
#define IDS_FONT_PITCH_WARNING 3701
#define IDS_FONT_WARNING_CAPTION 3801

ZRKV_EXPORT INT_PTR CALLBACK FontDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The section of ZRKV.INI the model's table lives in (chars at least 64).
void FontSubstitutionSection(const SheetContext* ctx, LPWSTR section, int chars);
// The TrueType face the model's data name as the entry's default, NULL when none or when it
// does not fit a face key.
LPCWSTR DefaultTrueTypeFace(const DeviceFontEntry* entry);
// Adds (default face, index) for every substitutable entry whose default face has no item yet;
// 0 when memory ran out.
int AddDefaultFontSubstitutions(SheetContext* ctx);
// The element of the face's item (exact comparison), NULL when there is none.
HGLOBAL FindFontSubstitution(BlockList* list, LPCWSTR face);
// Adds a pair for every substitutable resident font that is also an installed TrueType face
// and has no item yet, and tells the user which were added. The file is not written here: the
// list goes to the file with the dialog's OK, like every other change of the dialog.
void BuildFontSubstitutions(HWND window, SheetContext* ctx);
