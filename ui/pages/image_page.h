// The image page of the document sheet (template 301): colour or monochrome printing and the
// colour mode, colour adjustment with the colour-matching modes and the presets of the model's
// colour-matching information file, the tone and balance sliders, halftone, dither, black
// finish, overprint, the colour density switch and the colour-swatch program.
#pragma once
#include <windows.h>

#include "interface_module.h"
#include "module_api.h"

// Controls of template 301.
#define IDC_IMAGE_DEFAULTS 20
#define IDC_IMAGE_ALL_DEFAULTS 21
#define IDC_IMAGE_PAPER_SUMMARY 31
#define IDC_IMAGE_LOGO 60
#define IDC_IMAGE_SAVE_SETTING 142
#define IDC_IMAGE_DELETE_SETTING 143
#define IDC_COLOR_MODE_GROUP 310
#define IDC_COLOR_CUSTOM 311
#define IDC_COLOR_STANDARD 312
#define IDC_COLOR_MONOCHROME 313
#define IDC_COLOR_VIVID 314
#define IDC_COLOR_PHOTO 315
#define IDC_SWATCH_COLORS 316
#define IDC_COLOR_PREVIEW 320
#define IDC_COLOR_DENSITY 327
#define IDC_HALFTONE_GROUP 330
#define IDC_HALFTONE_STANDARD 331
#define IDC_HALFTONE_SMOOTH 332
#define IDC_HALFTONE_FINE 333
#define IDC_ADJUST_GROUP 340
#define IDC_ADJUST_AUTO 341
#define IDC_ADJUST_MATCHING 342
#define IDC_ADJUST_MATCHING_LABEL 343
#define IDC_ADJUST_SYSTEM 344
#define IDC_ADJUST_PRESETS 345
#define IDC_MATCH_MODE 346
#define IDC_CCM_PRESET 347
#define IDC_BALANCE_GROUP 350
#define IDC_BALANCE_A_LABEL 351
#define IDC_BALANCE_A_EDIT 352
#define IDC_BALANCE_A 353
#define IDC_SLIDER_A_LOW 354
#define IDC_SLIDER_A_HIGH 355
#define IDC_BALANCE_B_LABEL 356
#define IDC_BALANCE_B_EDIT 357
#define IDC_BALANCE_B 358
#define IDC_TONE_B_LOW 359
#define IDC_TONE_B_HIGH 360
#define IDC_BALANCE_B_LOW 361
#define IDC_BALANCE_B_HIGH 362
#define IDC_BLACK_FINISH_GROUP 370
#define IDC_BLACK_FINISH_PHOTO 371
#define IDC_BLACK_FINISH_TEXT 372
#define IDC_BLACK_FINISH_GRAPHICS 373
#define IDC_BLACK_FINISH_PICTURE 374
#define IDC_SWATCH_PROGRAM 380
#define IDC_OVERPRINT 1224
#define IDC_DITHER_GROUP 2593
#define IDC_DITHER_FIRST 2594
#define IDC_DITHER_SECOND 2595
#define IDC_SCREEN_GROUP 2597
#define IDC_SCREEN_FE 2598
#define IDC_SCREEN_FF 2599
#define IDC_SCREEN_FD 2600
#define IDC_TONE_GROUP 2606
#define IDC_TONE_A_LABEL 2607
#define IDC_TONE_A_EDIT 2609
#define IDC_TONE_A 2610
#define IDC_TONE_B_LABEL 2611
#define IDC_TONE_B_EDIT 2613
#define IDC_TONE_B 2614
#define IDC_BALANCE_LOW_TEXT 2615  // texts at the balance slider's ends, where a template has them
#define IDC_BALANCE_A_LOW 2616
#define IDC_BALANCE_A_HIGH 2617
#define IDC_BALANCE_HIGH_TEXT 2618
#define IDC_MONO_DITHER_GROUP 2621
#define IDC_MONO_DITHER_FIRST 2624
#define IDC_MONO_DITHER_SECOND 2625
#define IDC_MONO_SCREEN_FD 2626
#define IDC_MONO_SCREEN_FE 2627
#define IDC_MONO_SCREEN_FF 2628
#define IDC_IMAGE_OPTION 2629
#define IDC_BLACK_FINISH_ON 2698
#define IDC_BLACK_FINISH_OFF 2699

// Pictures of the dialog module the page shows.
#define IDB_PREVIEW_COLOR 200
#define IDB_PREVIEW_MONO 210
#define IDB_PREVIEW_VIVID 221
#define IDB_BLACK_FINISH_MIXED 292
#define IDB_BLACK_FINISH_PURE 293
#define IDB_SLIDER_DARK 15
#define IDB_SLIDER_LIGHT 16
#define IDB_SLIDER_FLAT 17
#define IDB_SLIDER_STEEP 18
#define IDB_SLIDER_PALE 24
#define IDB_SLIDER_VIVID 25
#define IDB_LOGO 330
#define IDB_NEW_LOGO 331

#define IDS_SWATCH_MISSING 8910
#define IMAGE_SLIDER_LIMIT 50
// A stored tone value is value + 128; values outside this range are repaired to 128.
#define IMAGE_TONE_BASE 128
#define IMAGE_TONE_LOWEST 78
#define IMAGE_TONE_HIGHEST 178
#define SWATCH_REG_PATH_CHARS 260

// The preview adjustment record BMCM_SETADJUST takes: brightness, contrast, saturation.
typedef struct _PreviewAdjust {
  SHORT Words[7];
} PreviewAdjust;

ZRKV_EXPORT INT_PTR CALLBACK ImageDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void RefreshImagePage(HWND dialog, SheetContext* ctx, BOOL keepSettingList);
// The colour and gamma presets of the model's colour-matching information file into combo 347
// and the context's page state; the devmode's preset is checked against them.
void LoadColorPresets(HWND dialog, SheetContext* ctx);
// Slider 2610, 2614, 353 or 358 to value (clamped to -50..50) with its devmode field, edit,
// position and the preview; 0 for another control, else 1.
int SetImageSlider(HWND dialog, SheetContext* ctx, int slider, int value, BOOL isScrollBar, BOOL updateEdit);
// Fills the record (first three times, second three times, 0) and sends it to the preview.
void SetPreviewAdjust(HWND preview, const SheetContext* ctx, PreviewAdjust* record, int first, int second);
// The capability file's "SwatchRegPath" of the model into buffer (SWATCH_REG_PATH_CHARS); 1 when
// it is there.
int ReadCapabilitySwatchRegPath(HWND dialog, const SheetContext* ctx, LPWSTR buffer);
// Starts the colour-swatch program the registry names; message 8910 when it is not installed.
void LaunchColorSwatch(HWND dialog, const SheetContext* ctx);

void ShowMonoAdjustControls(HWND dialog, BOOL show);
void ShowHalftoneControls(HWND dialog, BOOL show);
void ShowColorAdjustControls(HWND dialog, const SheetContext* ctx, BOOL show);
void ShowBalanceBitmaps(HWND dialog, BOOL show);
void ShowBlackFinishControls(HWND dialog, const SheetContext* ctx);
void UpdateColorMatchModeEnable(HWND dialog, const SheetContext* ctx);
void UpdateCcmSettingEnable(HWND dialog, SheetContext* ctx);
