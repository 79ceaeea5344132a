// Whether settings fit together: which combinations of paper, source, media, duplex, output bin,
// layout and finishing the model cannot print, the fixes the conflict dialog offers for them,
// and the size limits each model's trays put on a paper.
#pragma once
#include <windows.h>

#include "interface_module.h"

// The conflict dialog in the dialog module: its picture (a bitmap control showing bitmap 294 of
// the dialog module), the message above the list, and the list of settings that will change.
#define IDD_CONFLICT 2200
#define IDC_CONFLICT_PICTURE 2210
#define IDC_CONFLICT_MESSAGE 2211
#define IDC_CONFLICT_LIST 2212
#define IDB_CONFLICT_PICTURE 294

// Kinds of change in the low word of SheetContext::ConflictTrigger (the new value is in the high
// word).
#define CONFLICT_TRIGGER_PAPER 1
#define CONFLICT_TRIGGER_SOURCE 2
#define CONFLICT_TRIGGER_MEDIA 3
#define CONFLICT_TRIGGER_DUPLEX 4
#define CONFLICT_TRIGGER_OUTPUT_BIN 5
#define CONFLICT_TRIGGER_BOOKLET 6
#define CONFLICT_TRIGGER_QUALITY 7
#define CONFLICT_TRIGGER_COLOR 8
#define CONFLICT_TRIGGER_LONG_EDGE 9
#define CONFLICT_TRIGGER_FINISHING 10
#define CONFLICT_TRIGGER_POSTER 11
#define CONFLICT_TRIGGER_DENSITY 12
#define CONFLICT_TRIGGER_SUPER_COLOR 13
#define CONFLICT_TRIGGER_NUP 14
#define CONFLICT_TRIGGER_COVER_SOURCE 15
#define CONFLICT_TRIGGER_COVER_MEDIA 16
#define CONFLICT_TRIGGER_COVER 17

// Conflict bits that the dialog treats apart from the table of offers.
#define CONFLICT_COVER_MEDIA 0x20000000u      // the cover's media does not fit its source
#define CONFLICT_NUP_DUPLEX 0x10000000u       // duplex with N-up pages
#define CONFLICT_DENSITY_SUPER 0x08000000u    // density correction with the special colour mode
// A quality the colour mode cannot print. The check never finds it: the image page sets it in
// SheetContext::PendingConflict itself and opens the dialog with RunConflictDialog.
#define CONFLICT_QUALITY_COLOR 0x80000000u

// Fix items: what the dialog changes when the user confirms.
#define FIX_PAPER 0x0001        // the model's default paper
#define FIX_FIT_OUTPUT 0x0002   // print on a duplexable output paper
#define FIX_SOURCE_MPT 0x0004   // source 4 (or the cover's source)
#define FIX_SOURCE_AUTO 0x0008  // source 7
#define FIX_MEDIA 0x0010        // media 0 (or the cover's media)
#define FIX_DUPLEX 0x0020       // duplex off
#define FIX_BIN_TOGGLE 0x0040   // bin 17 <-> 0 with a finisher, else bin 1
#define FIX_LAYOUT 0x0080       // layout off
#define FIX_QUALITY 0x0100      // the model's default quality
#define FIX_COLOR 0x0200        // colour on
#define FIX_BIN_FACE_DOWN 0x0400  // bin 0
#define FIX_LONG_EDGE 0x0800    // long-edge feed toggled
#define FIX_FINISHING 0x1000    // finishing off
#define FIX_BIN_FINISHER2 0x2000  // bin 18
#define FIX_PAPER_A3 0x4000     // paper 8
// The second set.
#define FIX2_DENSITY 0x0004     // density correction off
#define FIX2_SUPER_COLOR 0x0008 // special colour mode off
#define FIX2_COPIES 0x0010      // one copy
#define FIX2_COVER 0x0020       // cover page off

typedef struct _ConflictFixes {
  DWORD Items;
  DWORD Second;
} ConflictFixes;

// The kind of change under test, and the paper it concerns: the new paper in the trigger's high
// word when the paper itself changes, the devmode's paper otherwise (the high word then holds a
// source, a media or another setting, never a paper).
SHORT ConflictTriggerKind(const SheetContext* ctx);
SHORT ConflictRequestedPaper(const SheetContext* ctx);

// The conflict bits of the proposed settings (see CheckSettingConflicts); 0 when they fit.
DWORD FindSettingConflicts(const SheetContext* ctx, int paperRow, SHORT source, SHORT mediaKind, SHORT duplex,
                           SHORT outputBin, LONG layout, WORD deviceOptions, WORD handlingFlags, DWORD finishing);

// Checks the proposed settings against the model; with a conflict, stores its bits in the
// context and runs the conflict dialog owned by dialog. 1 when nothing conflicts or the user
// accepted the fixes (the devmode then holds them), else the dialog's result.
int CheckSettingConflicts(HWND dialog, SheetContext* ctx, int paperRow, SHORT source, SHORT mediaKind,
                          SHORT duplex, SHORT outputBin, LONG layout, WORD deviceOptions, WORD handlingFlags,
                          DWORD finishing);

// The paper-list row to check: the output paper in fit-to-output mode, else the paper; user
// papers as the custom size; a paper the model does not list as its default paper.
int GetConflictPaperRow(const SheetContext* ctx, SHORT paperId, SHORT outputPaperId);

// The density-correction and special-colour switches as they would be: both on conflict, and
// the dialog offers to turn either off. 1 when they fit, else the dialog's result.
INT_PTR ShowConflictDialog(HWND dialog, SheetContext* ctx, int densityOn, int superColorOn);

// Runs the conflict dialog over the bits in SheetContext::PendingConflict.
INT_PTR RunConflictDialog(HWND owner, SheetContext* ctx);

// The fixes offered for conflict bits when the trigger's change is to stay.
ConflictFixes OfferConflictFixes(DWORD conflicts, SHORT trigger, SHORT requestedPaper);
// Makes the changes of the fixes in the context's current devmode.
void ApplyConflictFixes(SheetContext* ctx, ConflictFixes fixes, DWORD conflicts);

INT_PTR CALLBACK ConflictDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// 1 when a paper of width x length (0.1 mm) fits the model's tray source, else 0.
int CheckPaperRange(const SheetContext* ctx, LONG width, LONG length, SHORT source);
// 1 when the paper (or, in fit-to-output mode, the output size) fits the tray; papers of a
// fixed size the model lists and unknown user papers pass.
int CheckPaperForTray(const SheetContext* ctx, SHORT paperId, SHORT source);
