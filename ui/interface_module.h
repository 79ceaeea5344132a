// The interface DLL's process-wide state and the SheetContext, the one record that every page
// and sub-dialog of an open document or device sheet shares.
#pragma once
#include <windows.h>
#include <compstui.h>
#include <winddiui.h>
#include <winspool.h>

#include <memory>

#include "devmode.h"
#include "device_fonts.h"
#include "model_record.h"

// Bytes of the devmode the interface DLL hands out.
#define INTERFACE_DEVMODE_SIZE DRIVER_DEVMODE_SIZE

// ZRKV_UI's own string table: the shared settings file and its [UserDefPaper] section.
#define IDS_SHARED_INI_NAME 2102
#define IDS_USER_PAPER_SECTION 2103
#define IDS_USER_PAPER_COUNT_KEY 2105
#define IDS_USER_PAPER_LIST_KEY 2106
#define IDS_USER_PAPER_KEY_FORMAT 2107
#define IDS_USER_PAPER_UPDATE_KEY 2112
// The paper page's media switches: section [MediaTypeCustom] of the Windows directory's ZRKV.INI.
#define IDS_MEDIA_CUSTOM_SECTION 2058
#define IDS_MEDIA_SHOW_CUSTOM_KEY 2060
#define IDS_MEDIA_SHOW_SPECIAL1_KEY 2061
#define IDS_MEDIA_SHOW_SPECIAL2_KEY 2062
// Its icon group for the document sheet, and the common property-sheet UI's printer icon for
// the device sheet.
#define IDI_DOCUMENT_SHEET 13
#define IDI_DEVICE_SHEET 64082

// Page templates and titles in the dialog and string modules.
#define IDD_SETUP_SHEET_PAGE 100
#define IDD_JOB_OPTION_PAGE 200
#define IDD_IMAGE_PAGE 301
#define IDD_DEVICE_OPTION_PAGE 400
#define IDD_SUPPORT_PAGE 800
#define IDI_SUPPORT_PAGE 1102
#define IDS_SETUP_PAGE_TITLE 2014
#define IDS_JOB_OPTION_PAGE_TITLE 2015
#define IDS_IMAGE_PAGE_TITLE 2004
#define IDS_DEVICE_OPTION_PAGE_TITLE 2013
#define PAGE_TITLE_CHARS 128

// The head of a list of fixed-size records in separate global blocks.
typedef struct _BlockListCursor BlockListCursor;
typedef struct _BlockList {
  DWORD ElementSize;
  LONG Count;
  HGLOBAL First;
  HGLOBAL Last;
  BlockListCursor* Walks;
} BlockList;

// Sheet flags.
#define SHEET_APPLIED 0x0001
#define SHEET_DEVICE 0x8000

#define PRINTER_NAME_UNITS 256
#define SHEET_PRINTER_NAME_CHARS 64
// As many rows as a model's media list holds, so that no model's list can overrun the rows.
#define VISIBLE_MEDIA_ROWS 32

// The image page's state for one sheet: the four slider values (-50..50) it shows, and the
// colour and gamma presets of the model's colour-matching information file as its preset combo
// lists them, with the preset ID of each list position. Kept per sheet, so that two open sheets
// of different models never read each other's presets.
#define IMAGE_PRESETS_MAX 100
#define IMAGE_SLIDERS 4
#define IMAGE_EDIT_TEXT_CHARS 8
typedef struct _ImagePageState {
  SHORT ToneA;
  SHORT ToneB;
  SHORT BalanceA;
  SHORT BalanceB;
  BOOL PresetsExist;
  BOOL Refreshing;  // the page writes its own controls: their notices are not the user's
  WORD ColorPresetCount;
  WORD GammaPresetCount;
  LONG ColorPresetIds[IMAGE_PRESETS_MAX];
  LONG GammaPresetIds[IMAGE_PRESETS_MAX];
  WCHAR EditText[IMAGE_SLIDERS][IMAGE_EDIT_TEXT_CHARS];  // last good text of each slider edit
} ImagePageState;

typedef struct _SheetContext {
  DriverDevmode* Current;
  DriverPrivate* Private;
  BlockList* Watermarks;
  HINSTANCE Instance;
  HMODULE StringModule;
  HMODULE DialogModule;
  WORD Flags;
  PrinterInfo Info;
  WORD MediaFilter;
  LONG* VisibleMedia;
  WORD VisibleMediaCount;
  DWORD DefaultMediaIndex;
  DWORD MayChange;
  DeviceFontTable* DeviceFonts;
  BlockList* Fonts;
  BlockList* Overlays;
  HFONT DialogFont;
  DWORD MeasurementSystem;
  DWORD PendingConflict;
  DWORD ConflictTrigger;  // new value in the high word, kind of change in the low word
  HANDLE Printer;
  BYTE SavedPrivateHead[200];
  DWORD SavedOutputPaper;
  DWORD SavedOutputPaperFlags;
  WORD SavedPaperOptions[7];
  WORD AdvancedCopies[4];
  // Working fields of the watermark, layout, overlay and conflict dialogs.
  SHORT RequestedPaperId;
  WORD SavedOverlaySwitch;
  BYTE DialogFields[512];
  WCHAR PrinterNameCopy[PRINTER_NAME_UNITS];
  char PrinterNameAnsi[512];
  WORD HbrChoice;
  WORD ImageOption;
  WORD DensityLevel;
  DWORD DensityOn;
  WORD SavedDuplex;
  HANDLE ComPropSheet;
  PFNCOMPROPSHEET ComPropSheetFunction;
  DEVMODEW* CallerOut;
  // The room the caller's output buffer has (DOCUMENTPROPERTYHEADER.cbOut).
  DWORD CallerOutBytes;
  WORD CallerMode;
  DWORD Valid;
  WCHAR PrinterName[SHEET_PRINTER_NAME_CHARS];
  DriverDevmode Default;
  DriverDevmode Working;
  DriverDevmode CurrentCopy;
  BlockList WatermarkHead;
  BYTE WatermarkStorage[1024];
  LONG VisibleMediaRows[VISIBLE_MEDIA_ROWS];
  BlockList FontHead;
  BYTE FontStorage[512];
  BlockList OverlayHead;
  // The overlay definition the definitions dialog shows and edits.
  BYTE OverlayStorage[1024];
  const DEVMODEW* CallerIn;
  // The page titles, which the created pages point at for the sheet's life.
  WCHAR PageTitles[4][PAGE_TITLE_CHARS];
  // The image page.
  ImagePageState ImagePage;
  // The job options page and its dialogs: whether the secure-print dialog runs, a cancel of it
  // that the job-type radios still have to absorb, the scale field's focus, the secure-print
  // dialog's copy of the job-type options and its fields' last accepted texts, and the values
  // the advanced dialog changes at once and puts back when it is cancelled.
  WORD SecureDialogOpen;
  WORD SecureCancelPending;
  WORD ScaleFocused;
  DWORD SecureOptionCopy;
  WCHAR SecureNameText[64];
  WCHAR SecurePinText[8];
  SHORT AdvancedTonerSave;
  SHORT AdvancedThinOut;
} SheetContext;

// ---------------------------------------------------------------------------------------------
// Process-wide state (one per loaded interface DLL)

HINSTANCE InterfaceInstance(void);
void SetInterfaceInstance(HINSTANCE instance);
// The lock over the UserPaperTable and the model data.
LPCRITICAL_SECTION InterfaceLock(void);
// The path of ZRKV.INI; empty until the DLL has started.
LPCWSTR SharedIniPath(void);
void SetSharedIniPath(LPCWSTR path);
// The help file of the sheets (MAX_PATH characters), chosen when a sheet opens; empty before.
LPCWSTR SheetHelpFile(void);
WCHAR* SheetHelpFileBuffer(void);
// The major system version, read once at start-up.
DWORD InterfaceMajorVersion(void);
void SetInterfaceMajorVersion(DWORD major);
// The directory of the interface DLL with its trailing backslash.
void GetInterfaceDirectory(LPWSTR out, DWORD outChars);
// PRINTER_INFO_2 in a fixed global block (GlobalFree), read in one call when it fits a block of
// the usual size: applications' capability and devmode requests read it on every call.
PRINTER_INFO_2W* ReadPrinterInfo2(HANDLE hPrinter);
// A record of the spooler in a global block, freed with the block.
struct PrinterInfoDeleter {
  void operator()(PRINTER_INFO_2W* p) const { GlobalFree(GlobalHandle(p)); }
};
using PrinterInfoPtr = std::unique_ptr<PRINTER_INFO_2W, PrinterInfoDeleter>;
// True for a plain file name: no drive, no directory, no parent reference. Module names read
// from data files must be such names, found in the DLL's own directory.
BOOL IsPlainFileName(LPCWSTR name);
// Copies string id of the DLL's own table, or fallback when the table lacks it.
void LoadOwnString(UINT id, LPCWSTR fallback, LPWSTR out, int capacity);

// What DllMain binds at run time: the visual-styles functions (all six found, or none kept)
// and TrackMouseEvent. The preview controls draw the classic look and track no mouse leave
// without them.
typedef struct _LateFunctions {
  BOOL ThemesAvailable;
  FARPROC OpenThemeData;
  FARPROC CloseThemeData;
  FARPROC DrawThemeBackground;
  FARPROC TrackMouseEvent;
} LateFunctions;
const LateFunctions* InterfaceLateFunctions(void);
// Copies the record; NULL forgets every function.
void SetInterfaceLateFunctions(const LateFunctions* functions);

// The module that the capability file's "AskZorRES" key names, NULL while none is loaded.
HMODULE SupportModule(void);
void SetSupportModule(HMODULE module);

// ---------------------------------------------------------------------------------------------
// Sheet routines

// 1, or -1 for a missing or unfinished context or a caller's devmode the settings cannot be
// copied to. copyBack first takes the pages' copy.
LONG ApplySheetSettings(SheetContext* ctx, BOOL copyBack);
// The printer's name from its PRINTER_INFO_2 into the context, wide and in the ANSI code page
// (the extension modules take ANSI names); cut to the fields.
void LoadContextPrinterName(SheetContext* ctx);
// Frees everything the context owns, and the context (a locked global block).
void FreeSheetContext(SheetContext* ctx);
// Copies the caller's devmode into target within both records' sizes.
void CopyDevmodeIn(DriverDevmode* target, const DEVMODEW* source);
// The no-UI requests of DrvDocumentPropertySheets.
LONG DocumentPropertiesNoUI(DOCUMENTPROPERTYHEADER* header, const PRINTER_INFO_2W* info,
                            const SHORT* signature);
// Copies source to the caller's devmode within cbOut bytes: with a reference devmode as
// CopyDevmodeToCaller does, cut to cbOut when the result would not fit.
BOOL CopyDevmodeToCallerBounded(const DEVMODEW* source, const DEVMODEW* reference, DEVMODEW* target,
                                DWORD cbOut);
