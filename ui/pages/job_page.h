// The job options page of the document sheet (template 200) and the two dialogs it opens: the
// advanced dialog (template 1201) and the secure-print dialog (template 1100 from the page,
// template 1101 while a document starts).
#pragma once
#include <windows.h>

#include "interface_module.h"
#include "module_api.h"

#define IDD_ADVANCED 1201
#define IDD_SECURE_PRINT 1100
#define IDD_SECURE_PRINT_AT_START 1101

// Controls of the page.
#define IDC_JOB_QUALITY_GROUP 210
#define IDC_JOB_QUALITY_PICTURE 211
#define IDC_JOB_TONER_SAVE 219
#define IDC_JOB_TYPE_GROUP 220
#define IDC_JOB_NORMAL 221
#define IDC_JOB_PROOF 222
#define IDC_JOB_SECURE 223
#define IDC_JOB_STORED 224
#define IDC_JOB_SECURE_SETTINGS 225
#define IDC_JOB_COPIES 227
#define IDC_JOB_COPIES_SPIN 228
#define IDC_JOB_COLLATE 229
#define IDC_JOB_PORTRAIT 231
#define IDC_JOB_LANDSCAPE 232
#define IDC_JOB_LANDSCAPE_ROTATE 233
#define IDC_JOB_PORTRAIT_DIRECT 234
#define IDC_JOB_ORIENTATION_PICTURE 235
#define IDC_JOB_FINISHING_GROUP 240
#define IDC_JOB_OUTPUT_BIN_LABEL 241
#define IDC_JOB_OUTPUT_BIN 242
#define IDC_JOB_FINISHER_LABEL 243
#define IDC_JOB_FINISHER 245
#define IDC_JOB_SCALE 252
#define IDC_JOB_SCALE_SPIN 253
#define IDC_JOB_NO_SCALING 254
#define IDC_JOB_WATERMARK 260
#define IDC_JOB_OVERLAY 261
#define IDC_JOB_ADVANCED 262
#define IDC_JOB_INFORMATION 264
#define IDC_JOB_BLANK_SKIP 265
#define IDC_JOB_SUPER_COLOR 382
#define IDC_JOB_FONTS 441
#define IDC_JOB_TONER_OFF 2571
#define IDC_JOB_PRINT_MODE_GROUP 2688
#define IDC_JOB_PRINT_MODE_STANDARD 2689
#define IDC_JOB_PRINT_MODE_FAST 2690
#define IDC_JOB_DEFAULTS 20
#define IDC_JOB_LOGO 60

// Controls of the advanced dialog.
#define IDC_ADV_THIN_OUT 1211
#define IDC_ADV_DRIVER_EXPAND 1221
#define IDC_ADV_MULTI_COLOR_ROP 1222
#define IDC_ADV_MATTE 1223
#define IDC_ADV_OVERPRINT 1224
#define IDC_ADV_ADJUST_LINES 1225
#define IDC_ADV_SPOOL_RAW 1226
#define IDC_ADV_PRINTER_COLLATE 1227
#define IDC_ADV_MAINTENANCE 1228
#define IDC_ADV_HBR 1234
#define IDC_ADV_IMAGE_OPTION 1235
#define IDC_ADV_DENSITY_ON 1236
#define IDC_ADV_DENSITY 1237
#define IDC_ADV_DENSITY_LOW 1238
#define IDC_ADV_DENSITY_HIGH 1239
#define IDC_ADV_TONER_SAVE 2575
#define IDC_ADV_THIN_OUT_VALUE 2703
#define IDC_ADV_VALUE848 2791
#define IDC_ADV_HIDDEN_SWITCH 2794
#define IDC_ADV_HIDDEN_EXTRA 2795
#define IDC_ADV_TIFF 2796

// Controls of the secure-print dialog.
#define IDC_SECURE_NAME 1112
#define IDC_SECURE_NAME_OPTIONAL 1113
#define IDC_SECURE_PIN 1121
#define IDC_SECURE_KEEP 2808

#define SECURE_PIN_DIGITS 4
#define SECURE_NAME_TYPED_CHARS 16

// JobTypeOption bits.
#define JOB_OPTION_NAME_OPTIONAL 0x1u
#define JOB_OPTION_ASK_PIN 0x2u
#define JOB_OPTION_KEEP 0x4u

// Exported, as the job options page's.
ZRKV_EXPORT INT_PTR CALLBACK AdvancedDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SecurePrintDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

void RefreshJobPage(HWND page, SheetContext* ctx);
void RefreshAdvancedDialog(HWND dialog, SheetContext* ctx);
// The warning that a typed number lies outside minimum..maximum; name is a string ID.
void ShowNumberError(const SheetContext* ctx, HWND owner, UINT nameId, LONG minimum, LONG maximum);
// The output bin and finishing against the model: 1 when they fit or the user accepted the fixes.
int CheckJobConflicts(HWND page, SheetContext* ctx, SHORT outputBin, DWORD finisherOptions);
// Runs the job-information module's settings for the printer; its result, 0 when any step fails.
int CallJobInfoSetting(HWND page, HANDLE hPrinter, LPCWSTR modelName);

// The text of a format whose "%s" are filled in order with args (at most count of them); any
// other character, "%" sequences included, is copied as it stands. Cut to outChars - 1.
void FillTextFormat(LPCWSTR format, const LPCWSTR* args, int count, LPWSTR out, int outChars);

// The step of a numeric field's spin control: the direction (+1, -1, or 0 for none) that a
// scroll code and position mean. Up-down controls keep the range -1..0, so the down arrow's
// position -1 arrives as 0xFFFF in the high word.
int SpinDirection(WPARAM wParam);
// value + direction within minimum..maximum, wrapping at either end.
LONG WrapStep(LONG value, int direction, LONG minimum, LONG maximum);
