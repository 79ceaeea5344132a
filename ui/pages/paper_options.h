// The paper options dialog of the paper page (template 600) and the controls of the free-size
// dialogs (templates 1900 and 1901) that the page opens for its custom papers.
#pragma once
#include <windows.h>

#include "interface_module.h"

// Template 600 (the controls the shared list routines set are in setup_page.h).
#define IDC_OPTION_DEFAULTS 20
#define IDC_OPTION_FIT_GROUP 610
#define IDC_OPTION_COVER_GROUP 620
#define IDC_OPTION_TRAY_GROUP 630
#define IDC_OPTION_AUTO_TRAY 631
#define IDC_OPTION_USER_PAPERS 650
#define IDC_OPTION_PAPER_KIND 2525

// Templates 1900 and 1901 (the paper kind radios only in 1901).
#define IDC_FREE_WIDTH_LABEL 1910
#define IDC_FREE_WIDTH 1911
#define IDC_FREE_LENGTH_LABEL 1912
#define IDC_FREE_LENGTH 1913
#define IDC_FREE_LIMITS 1920  // 1920-1923: maximum length, minimum length, maximum width, minimum width
#define IDC_FREE_UNIT_GROUP 1930
#define IDC_FREE_MM 1931
#define IDC_FREE_INCH 1932
#define IDC_FREE_KIND_GROUP 1940
#define IDC_FREE_PAPER 1941
#define IDC_FREE_ENVELOPE 1942
#define IDC_FREE_DEFAULT_SIZE 1950

#define FREE_WIDTH_CHARS 5
#define FREE_LENGTH_CHARS 6

// Strings.
#define IDS_PAPER_OPTIONS_TITLE 9701
#define IDS_FREE_SIZE_TITLE 2202
#define IDS_WIDTH_ABOVE_LENGTH 1904
#define IDS_WIDTH_OUT_OF_RANGE 1905
#define IDS_LENGTH_OUT_OF_RANGE 1906
#define IDS_KIND_PAPER 2100
#define IDS_KIND_ENVELOPE 2101

// Help contexts.
#define HELP_PAPER_OPTIONS 5023

// lParam of WM_INITDIALOG is the sheet's context; ends with IDOK or IDCANCEL.
INT_PTR CALLBACK PaperOptionDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// 0.1 mm <-> hundredths of an inch, rounded to the nearest, in 32 bits so that no typed value
// wraps before it is checked against the limits.
inline LONG TenthsMmToHundredthsInch(LONG tenths) { return LONG((LONGLONG(tenths) * 1000 + 1270) / 2540); }
inline LONG HundredthsInchToTenthsMm(LONG hundredths) { return LONG((LONGLONG(hundredths) * 2540 + 500) / 1000); }
