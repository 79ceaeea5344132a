// The lists of the paper page that the paper options dialog, the job page and the device options
// page fill the same way: papers, sources, media, output sizes, layouts, duplex, binding edges
// and finishing. Each filler refills its combo box from the context's model and devmode, selects
// the entry of the current value and returns that entry's position. A dialog without the combo
// box gets no list, but the devmode repairs a filler makes (an unusable paper replaced by the
// default paper) happen all the same.
#pragma once
#include <windows.h>

#include "interface_module.h"

// Controls of the paper page and of the dialogs that share its lists.
#define IDC_SETUP_PAPER_LABEL 110
#define IDC_SETUP_OUTPUT_LABEL 111
#define IDC_SETUP_PAPER_SIZE 112
#define IDC_SETUP_SOURCE_LABEL 113
#define IDC_SETUP_SOURCE 114
#define IDC_SETUP_MEDIA_LABEL 115
#define IDC_SETUP_MEDIA 116
#define IDC_SETUP_PAPER_OPTIONS 117
#define IDC_SETUP_LAYOUT_LABEL 120
#define IDC_SETUP_LAYOUT 121
#define IDC_SETUP_PAGE_LAYOUT 122
#define IDC_SETUP_DUPLEX_LABEL 130
#define IDC_SETUP_DUPLEX 131
#define IDC_SETUP_DUPLEX_PICTURE 132
#define IDC_SETUP_DUPLEX_HELP 133
#define IDC_SETUP_OUTPUT_SIZE 613
#define IDC_SETUP_COVER_SOURCE 623
#define IDC_SETUP_COVER_MEDIA 625
#define IDC_SETUP_BINDING 730
#define IDC_SETUP_FINISHING 245
#define IDC_SETUP_SECOND_SOURCE 2800

// String IDs of the list entries.
#define IDS_LAYOUT_FIRST 4600    // normal, booklet, poster, then N-up 2, 4, 6, 8, 9, 16
#define IDS_DUPLEX_FIRST 4700    // off, long edge, short edge
#define IDS_BINDING_FIRST 5100   // none, left, top, right, bottom, booklet centre
#define IDS_FINISHING_FIRST 5400 // none, staple, staple and punch, punch, wide punch

// Layout entries (item data of combo 121).
#define LAYOUT_ENTRY_NORMAL 0
#define LAYOUT_ENTRY_BOOKLET 1
#define LAYOUT_ENTRY_POSTER 2
#define LAYOUT_ENTRY_FIRST_NUP 3
#define LAYOUT_ENTRY_LAST_NUP 8

// Paper-source list kinds.
#define SOURCE_LIST_MAIN 0    // combo 114, dmDefaultSource
#define SOURCE_LIST_COVER 1   // combo 623, CoverSource
#define SOURCE_LIST_SECOND 2  // combo 2800, CoverValue876

// The [MediaTypeCustom] switches of the Windows directory's ZRKV.INI.
#define MEDIA_FILTER_CUSTOM 0x1
#define MEDIA_FILTER_SPECIAL1 0x2
#define MEDIA_FILTER_SPECIAL2 0x4
// Media indices the switches govern.
#define MEDIA_INDEX_CUSTOM 21
#define MEDIA_INDEX_SPECIAL1 6
#define MEDIA_INDEX_SPECIAL2 8
// MediaNibbles and CoverThick keep a media index in four bits per paper kind, and the graphics
// DLL reads them so: a media of a higher index could not be stored and is never offered.
#define MEDIA_INDEX_LIMIT 16

// The paper-table class bit of papers whose media sits in the high nibble of MediaNibbles.
#define PAPER_FLAG_HIGH_MEDIA 0x4
// Paper-source mask bits the lists test.
#define PAPER_MASK_FINISHER_BINS 0xE0000u
#define PAPER_MASK_OUTPUT_ONLY 0x200u
// DeviceOption bit of the installed duplex unit.
#define DEVICE_OPTION_DUPLEX_UNIT 0x8
// FinisherOptions groups that rule out an edge: punching along the long edge leaves no short
// edge binding and the other way round.
#define FINISHING_LONG_EDGE_ONLY 0x1110000u
#define FINISHING_SHORT_EDGE_ONLY 0x2220000u

// The model's default paper (its row of the paper list, its ID and size).
int DefaultPaperRow(const SheetContext* ctx);

// True when the paper cannot stay in the devmode: not in the model's list, a custom-size ID the
// model lacks, or (with the finisher installed) a paper no finisher bin takes.
BOOL IsPaperUnusable(const SheetContext* ctx, SHORT paperId);

// Paper ID -> the paper-list row whose paper-table class decides which media nibble it uses:
// the custom size takes paper 264's row while UserPaperKind is set, else 263's; a user paper
// 264's when its kind is not 0, else 263's.
int MediaDecidingPaperRow(const SheetContext* ctx, SHORT paperId);
// The media index the devmode holds for its paper (or for paperId): main list from MediaNibbles,
// cover list from CoverThick.
SHORT StoredMediaIndex(const SheetContext* ctx, BOOL cover);
SHORT MediaIndexForPaper(const SheetContext* ctx, SHORT paperId, BOOL cover);

// The visible media rows from the model's media list and the [MediaTypeCustom] switches.
void LoadMediaTypeFilter(SheetContext* ctx);

int FillPaperSizeList(HWND dialog, SheetContext* ctx);
int FillPaperSourceList(HWND dialog, SheetContext* ctx, int kind);
int FillMediaTypeList(HWND dialog, SheetContext* ctx, BOOL cover);
int FillOutputSizeList(HWND dialog, SheetContext* ctx);
int FillLayoutList(HWND dialog, SheetContext* ctx);
int FillDuplexList(HWND dialog, SheetContext* ctx);
int FillBindingList(HWND dialog, SheetContext* ctx);
int FillFinisherOptionList(HWND dialog, SheetContext* ctx);

// Entry helpers over a combo box: the position whose item data is value (-1 when none), and the
// item data of a position (-1 for a position outside the list or a missing combo).
int FindComboData(HWND dialog, int comboId, LPARAM value);
LPARAM GetComboData(HWND dialog, int comboId, int position);

// Selects the last entry of combo 114 whose source is bin.
void SelectPaperSource(HWND dialog, SheetContext* ctx, SHORT bin);
