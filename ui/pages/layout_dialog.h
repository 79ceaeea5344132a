// The page layout dialog of the paper page (N-up, booklet and poster, template 700), the
// custom-poster dialog it opens (template 800) and the free page-grid dialog that other modules
// may open (DialogDm_POSCustom).
#pragma once
#include <windows.h>

#include "interface_module.h"
#include "module_api.h"

// Templates.
#define IDD_PAGE_LAYOUT_DIALOG 700
#define IDD_LAYOUT_OPTIONS 800
#define IDD_PAGE_GRID 2400

// Template 700. The N-up, booklet and poster groups are shown one at a time.
#define IDC_LAYOUT_DEFAULTS 20
#define IDC_LAYOUT_ALL_DEFAULTS 21
#define IDC_LAYOUT_PREVIEW 30
#define IDC_LAYOUT_PAPER_SUMMARY 31
#define IDC_LAYOUT_SETTING_SUMMARY 32
#define IDC_LAYOUT_NAME 120             // the layout's name (N-up and booklet)
#define IDC_LAYOUT_DUPLEX_LABEL 130
#define IDC_LAYOUT_DUPLEX 131
#define IDC_LAYOUT_DUPLEX_PICTURE 132
#define IDC_LAYOUT_FINISHING_GROUP 240
#define IDC_LAYOUT_BIN_LABEL 241
#define IDC_LAYOUT_BIN 242
#define IDC_LAYOUT_FINISHING_LABEL 243
#define IDC_LAYOUT_FINISHING_PICTURE 244
#define IDC_LAYOUT_FINISHING 245
#define IDC_LAYOUT_BINDING_LABEL 250    // 250-253 and 750-752: the gutter group
#define IDC_LAYOUT_GUTTER_LABEL 251
#define IDC_LAYOUT_GUTTER_FRAME 252
#define IDC_LAYOUT_GUTTER_NOTE 253
#define IDC_LAYOUT_SAVE_SETTING 142
#define IDC_LAYOUT_DELETE_SETTING 143
#define IDC_LAYOUT_MODE_GROUP 710
#define IDC_LAYOUT_NUP_LABEL 720
#define IDC_LAYOUT_NUP 721
#define IDC_LAYOUT_BORDER_LABEL 722
#define IDC_LAYOUT_BORDER 723
#define IDC_LAYOUT_ORDER_LABEL 724
#define IDC_LAYOUT_PORTRAIT_LABEL 725
#define IDC_LAYOUT_LANDSCAPE_LABEL 726
#define IDC_LAYOUT_ORDER_PORTRAIT 727
#define IDC_LAYOUT_ORDER_LANDSCAPE 728
#define IDC_LAYOUT_NUP_BINDING_LABEL 729
#define IDC_LAYOUT_BINDING 730
#define IDC_LAYOUT_BOOKLET_GROUP 740
#define IDC_LAYOUT_SETS_LABEL 741
#define IDC_LAYOUT_SETS 742
#define IDC_LAYOUT_SETS_NOTE 743
#define IDC_LAYOUT_TWO_UP 744
#define IDC_LAYOUT_RIGHT_TO_LEFT 745
#define IDC_LAYOUT_BOOKLET_GUTTER 746
#define IDC_LAYOUT_GUTTER 750
#define IDC_LAYOUT_GUTTER_SPIN 751
#define IDC_LAYOUT_GUTTER_UNIT 752
#define IDC_LAYOUT_POSTER_GROUP 760
#define IDC_LAYOUT_POSTER 761
#define IDC_LAYOUT_POSTER_CUSTOM 762
#define IDC_LAYOUT_MARKS 763
#define IDC_LAYOUT_MARK_COLOR 764
#define IDC_LAYOUT_OVERLAP 765
#define IDC_LAYOUT_OVERLAP_WIDTH 766
#define IDC_LAYOUT_OVERLAP_SPIN 767
#define IDC_LAYOUT_OVERLAP_UNIT 768
#define IDC_LAYOUT_SWITCH 2682
#define IDC_LAYOUT_POSTER_NAME 2742     // the layout's name (poster)
#define IDC_LAYOUT_NUP_GROUP 2743
#define IDC_LAYOUT_BOOKLET_LABEL 2744
#define IDC_LAYOUT_BOOKLET_NOTE 2745
#define IDC_LAYOUT_BOOKLET_FIRST 2746
#define IDC_LAYOUT_BOOKLET_LEFT 2747
#define IDC_LAYOUT_MARKS_LABEL 2748

// Template 800.
#define IDC_POSTER_AUTO_DIRECTION 811
#define IDC_POSTER_PORTRAIT 812
#define IDC_POSTER_LANDSCAPE 813
#define IDC_POSTER_ACROSS_LABEL 821
#define IDC_POSTER_ACROSS 822
#define IDC_POSTER_DOWN_LABEL 823
#define IDC_POSTER_DOWN 824

// The free page-grid dialog.
#define IDC_GRID_ACROSS 2778
#define IDC_GRID_ACROSS_SPIN 2779
#define IDC_GRID_ACROSS_LABEL 2780
#define IDC_GRID_DOWN 2781
#define IDC_GRID_DOWN_SPIN 2782
#define IDC_GRID_DOWN_LABEL 2783
#define IDC_GRID_ORDER_LABEL 2784
#define IDC_GRID_ORDER_PORTRAIT 2785
#define IDC_GRID_ORDER_LANDSCAPE_LABEL 2786
#define IDC_GRID_ORDER_LANDSCAPE 2787

// Strings.
#define IDS_BORDER_FIRST 1100            // none, then the five line styles
#define IDS_LAYOUT_TITLE_FIRST 4600      // N-up, booklet, poster
#define IDS_GUTTER_NAME 4302
#define IDS_OVERLAP_NAME 4316
#define IDS_NUMBER_WARNING 3804
#define IDS_BOOKLET_SHEETS_FIRST 4900
#define IDS_BOOKLET_PAGES_FIRST 4905
#define IDS_NUP_FIRST 5200
#define IDS_ORDER_ACROSS_FIRST 5600
#define IDS_ORDER_DOWN_FIRST 5700
#define IDS_GRID_ORDER_FIRST 7400
#define IDS_POSTER_FIRST 10501
#define IDS_POSTER_OPTIONS_TITLE 10600
#define IDS_POSTER_SHEETS_FIRST 10700
#define IDS_UNIT_MM 700

// Help contexts.
#define HELP_LAYOUT_NUP 5080
#define HELP_LAYOUT_BOOKLET 5100
#define HELP_LAYOUT_POSTER 5120
#define HELP_POSTER_OPTIONS 5340

// Field bits.
#define POSTER_AUTO_DIRECTION 0x1u
#define POSTER_PORTRAIT 0x2u
#define POSTER_MARKS 0x4u
#define POSTER_OVERLAP 0x8u
#define BOOKLET_FIRST_SHEET 0x1u
#define BOOKLET_RIGHT_TO_LEFT 0x2u
#define BOOKLET_LEFT_TO_RIGHT 0x10u
#define BOOKLET_TWO_UP 0x20u
#define BINDING_ON 0x10
#define BINDING_EDGE_MASK 0xF
#define GUTTER_MAX 300   // 0.1 mm
#define OVERLAP_MAX 200  // 0.1 mm
#define PAGE_GRID_MAX 32

INT_PTR CALLBACK PageLayoutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK LayoutOptionDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Exported for the paper dialogs of other modules: a free page grid of up to 32 x 32.
ZRKV_EXPORT INT_PTR CALLBACK DialogDm_POSCustom(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The custom-poster controls of template 800 from the devmode.
void ShowLayoutOptions(HWND dialog, SheetContext* ctx);
// The portrait and landscape buttons are offered only while the direction is not automatic.
void EnableLayoutDirection(HWND dialog, BOOL automatic);

// Whether the printer may print booklets: not when it prints directly or takes raw data only,
// and on the East Asian code pages not through a print server or a "\\" port. A printer that
// cannot be read keeps what it has.
BOOL BookletAllowed(HANDLE hPrinter);

// The driver's help file at the given context or control table.
void ShowLayoutHelp(HWND window, const SheetContext* ctx, UINT command, ULONG_PTR data);

// The owner-drawn entries of the border (723) and order (727, 728) combos: the line of a border
// style, or the path of a page order with its arrow head, in the item's rectangle.
void DrawLayoutItem(HWND dialog, const SheetContext* ctx, const DRAWITEMSTRUCT* item);
