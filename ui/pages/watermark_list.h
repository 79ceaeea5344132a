// The watermarks: the user's definitions kept in the machine's ZRKV.INI, the list of them a
// sheet holds while it is open, the list dialog (template 901) that chooses one for the
// document and the editor (template 1000) that changes one. The colour chooser's sixteen
// custom colours live in the same file.
#pragma once
#include <windows.h>

#include "block_list.h"
#include "interface_module.h"
#include "module_api.h"
#include "sheet_services.h"  // LoadWatermarkList

#define WATERMARK_KEY_CHARS 64
#define WATERMARK_FONT_CHARS 32
#define WATERMARK_TEXT_CHARS 64
// A key of the file longer than this does not fit the devmode's key field and is skipped.
#define WATERMARK_KEY_MAX_LENGTH 19
// Entries of the list, the none entry included.
#define WATERMARK_LIST_MAX 17
#define WATERMARK_SIZE_MIN 1
#define WATERMARK_SIZE_MAX 600
#define WATERMARK_ANGLE_LIMIT 180
#define WATERMARK_OFFSET_LIMIT 1000
#define WATERMARK_COLOR_MAX 0xFFFFFFu
#define WATERMARK_PLACEMENT_REPEATED 7
// JobInfo: the four job details and the mark of the built-in job-information watermark.
#define WATERMARK_JOB_DETAILS 0x000Fu
#define WATERMARK_JOB_BUILT_IN 0x1000u
#define WATERMARK_CUSTOM_COLORS 16

typedef struct _WatermarkRecord {
  BlockListLinks Links;
  WORD wFontSize;
  SHORT wAngle;
  DWORD dwColor;
  LONG xOffset;
  LONG yOffset;
  WCHAR szKey[WATERMARK_KEY_CHARS];
  WCHAR szFont[WATERMARK_FONT_CHARS];
  WCHAR szSpare[WATERMARK_FONT_CHARS];
  WCHAR szText[WATERMARK_TEXT_CHARS];
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfCharSet;
  BYTE Reserved[66];
  DWORD dwSpare;
  SHORT BasePos;
  SHORT Trim;
  WORD JobInfo;
  BYTE Reserved2[6];
} WatermarkRecord;
static_assert(sizeof(WatermarkRecord) == 504, "watermark record layout");

// Template 901 (the list) and 1000 (the editor) and their controls.
#define IDD_WATERMARK_DIALOG 901
#define IDD_WATERMARK_EDITOR 1000
#define IDC_WMK_LIST_LABEL 910
#define IDC_WMK_LIST 911
#define IDC_WMK_PREVIEW 912
#define IDC_WMK_NEW 913
#define IDC_WMK_DELETE 914
#define IDC_WMK_EDIT 915
#define IDC_WMK_FIRST_PAGE 916
#define IDC_WMK_TEXT_LABEL 1010
#define IDC_WMK_TEXT 1011
#define IDC_WMK_SIZE_LABEL 1012
#define IDC_WMK_SIZE 1013
#define IDC_WMK_SIZE_BAR 1014
#define IDC_WMK_ANGLE_LABEL 1015
#define IDC_WMK_ANGLE 1016
#define IDC_WMK_ANGLE_BAR 1017
#define IDC_WMK_FONT 1018
#define IDC_WMK_COLOR 1019
#define IDC_WMK_FRAME_GROUP 1020
#define IDC_WMK_FRAME_NONE 1021
#define IDC_WMK_FRAME_DOUBLE 1024
#define IDC_WMK_PLACEMENT_LABEL 1030
#define IDC_WMK_PLACEMENT 1031
#define IDC_WMK_OFFSET_GROUP 1032
#define IDC_WMK_X_LABEL 1033
#define IDC_WMK_X 1034
#define IDC_WMK_X_SPIN 1035
#define IDC_WMK_Y_LABEL 1036
#define IDC_WMK_Y 1037
#define IDC_WMK_Y_SPIN 1038
#define IDC_WMK_JOB_GROUP 1040
#define IDC_WMK_JOB_FIRST 1041
#define IDC_WMK_JOB_LAST 1044
#define IDC_WMK_STORE 2715
#define IDC_WMK_FONT_GROUP 2716
#define IDC_WMK_SIZE_SPIN 2717
#define IDC_WMK_ANGLE_SPIN 2718
#define IDC_WMK_CENTER 2719
#define IDC_WMK_OFFSET 2720
#define IDC_WMK_X_BAR 2721
#define IDC_WMK_Y_BAR 2722
#define IDC_WMK_EDITOR_GROUP 2728

#define IDS_WATERMARK_SECTION 2038
#define IDS_CUSTOM_COLOR_SECTION 2045
#define IDS_WMK_NONE 1702
#define IDS_WMK_JOB_INFO 1706
#define IDS_WMK_JOB_TEXTS_WIDE 1707
#define IDS_WMK_JOB_TEXTS 1711
#define IDS_WMK_TITLE 2006
#define IDS_WMK_CAPTION 3801
#define IDS_WMK_DELETE_QUESTION 3802
#define IDS_WMK_LIST_FULL 3905
#define IDS_WMK_UNSAVED_QUESTION 4313
#define IDS_WMK_PLACEMENTS 10100
#define IDS_WMK_EDITOR_TITLE 10400

ZRKV_EXPORT INT_PTR CALLBACK WatermarkDlg(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK WatermarkEditDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Rewrites the section from the list. Another sheet, of this or another process, may have
// saved since this list was loaded: what it added or changed and this list left alone is kept.
void SaveWatermarkList(SheetContext* ctx);
// Adds the record under a new key when its key is empty, else overwrites the element with its
// key; 1 when the list changed.
int StoreWatermark(SheetContext* ctx, WatermarkRecord* record);
void MakeDefaultWatermark(SheetContext* ctx, WatermarkRecord* record);
void MakeJobInfoWatermark(SheetContext* ctx, WatermarkRecord* record);
void LoadCustomColors(void);
void SaveCustomColors(void);
// The process's sixteen custom colours.
COLORREF* WatermarkCustomColors(void);

// The record shown in the editor and last applied, kept behind the list head.
WatermarkRecord* WorkingWatermark(SheetContext* ctx);
// Whether the sheet offers the built-in job-information watermark: the model asks for it and
// the job-information module is not installed.
BOOL JobInfoWatermarkOffered(SheetContext* ctx);
// A value of the section into the record's fields, clamped and cut to them (links and key
// untouched).
void ParseWatermarkValue(LPCWSTR value, WatermarkRecord* record);
// The record as the section's value (chars at least 512).
void FormatWatermarkValue(const WatermarkRecord* record, LPWSTR value, int chars);
// Copies the record into the devmode's watermark fields; bit 0 of the flags says whether it is
// a watermark at all (not the none entry).
void WriteWatermarkToDevmode(SheetContext* ctx, const WatermarkRecord* record);
