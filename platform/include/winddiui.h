// The printer interface DLL's side of the driver interface: the document events GDI delivers to
// DrvDocumentEvent, with the records they carry.
#pragma once
#include <windows.h>
#include <wingdi.h>
#include <compstui.h>

// LAST is 15, one past the highest event, QUERYFILTER at 14, so a range test is event >= FIRST and
// event < LAST.
#define DOCUMENTEVENT_FIRST 1
#define DOCUMENTEVENT_CREATEDCPRE 1
#define DOCUMENTEVENT_CREATEDCPOST 2
#define DOCUMENTEVENT_RESETDCPRE 3
#define DOCUMENTEVENT_RESETDCPOST 4
// Shares the value 5 with STARTDOCPRE, as ENDDOC shares 8 with ENDDOCPRE. A switch that lists both
// names of a pair as cases does not compile.
#define DOCUMENTEVENT_STARTDOC 5
#define DOCUMENTEVENT_STARTDOCPRE 5
#define DOCUMENTEVENT_STARTPAGE 6
#define DOCUMENTEVENT_ENDPAGE 7
#define DOCUMENTEVENT_ENDDOC 8
#define DOCUMENTEVENT_ENDDOCPRE 8
#define DOCUMENTEVENT_ABORTDOC 9
#define DOCUMENTEVENT_DELETEDC 10
#define DOCUMENTEVENT_ESCAPE 11
// The codes do not follow the order of a job: ENDDOCPOST is 12 and STARTDOCPOST is 13, although a
// document starts before it ends. Compare for equality and draw no conclusion about sequence from
// the numbers.
#define DOCUMENTEVENT_ENDDOCPOST 12
#define DOCUMENTEVENT_STARTDOCPOST 13
#define DOCUMENTEVENT_QUERYFILTER 14
#define DOCUMENTEVENT_LAST 15

// Failure is negative and unsupported is zero, so a plain truth test would take FAILURE for
// success. Compare with the named values.
#define DOCUMENTEVENT_SUCCESS 1
#define DOCUMENTEVENT_UNSUPPORTED 0
#define DOCUMENTEVENT_FAILURE (-1)

// pvIn of DOCUMENTEVENT_CREATEDCPRE.
typedef struct _DOCEVENT_CREATEDCPRE {
  PWSTR pszDriver;
  PWSTR pszDevice;
  PDEVMODEW pdm;
  BOOL bIC;
} DOCEVENT_CREATEDCPRE, *PDCEVENT_CREATEDCPRE;
// Three 8-byte pointers put pdm at 16 and bIC at 24, and 4 bytes of tail padding round 28 up to
// 32. The sum holds with 64-bit pointers; a 32-bit build stops here.
static_assert(sizeof(DOCEVENT_CREATEDCPRE) == 32 && offsetof(DOCEVENT_CREATEDCPRE, pdm) == 16,
              "DOCEVENT_CREATEDCPRE layout");

// pvIn of DOCUMENTEVENT_ESCAPE.
typedef struct _DOCEVENT_ESCAPE {
  int iEscape;
  int cjInput;
  PVOID pvInData;
} DOCEVENT_ESCAPE, *PDOCEVENT_ESCAPE;
// The two ints fill the first 8 bytes, so pvInData is aligned at 8 without padding.
static_assert(sizeof(DOCEVENT_ESCAPE) == 16 && offsetof(DOCEVENT_ESCAPE, pvInData) == 8,
              "DOCEVENT_ESCAPE layout");

// iEsc decides what pvIn points at. Test it before casting: CREATEDCPRE and ESCAPE carry two
// unrelated records.
typedef int(WINAPI *PFN_DrvDocumentEvent)(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn,
                                          ULONG cbOut, PVOID pvOut);

#define DRIVER_EVENT_INITIALIZE 0x00000001
#define DRIVER_EVENT_DELETE 0x00000002

// The sheets of a document's settings (DrvDocumentPropertySheets) and of the printer
// (DrvDevicePropertySheets); lParamInit of the common property-sheet UI points at these.
typedef struct _DOCUMENTPROPERTYHEADER {
  WORD cbSize;
  WORD Reserved;
  HANDLE hPrinter;
  LPWSTR pszPrinterName;
  PDEVMODEW pdmIn;
  PDEVMODEW pdmOut;
  DWORD cbOut;
  DWORD fMode;
} DOCUMENTPROPERTYHEADER, *PDOCUMENTPROPERTYHEADER;
// The two WORDs take 4 bytes and 4 of padding follow, then four pointer-sized members run from 8
// to 40. cbOut and fMode close the record at 48.
static_assert(sizeof(DOCUMENTPROPERTYHEADER) == 48 && offsetof(DOCUMENTPROPERTYHEADER, cbOut) == 40,
              "DOCUMENTPROPERTYHEADER layout");

// Its members sit at the same offsets as the first four of DOCUMENTPROPERTYHEADER, but the second
// WORD is Flags here and Reserved there.
typedef struct _DEVICEPROPERTYHEADER {
  WORD cbSize;
  WORD Flags;
  HANDLE hPrinter;
  LPWSTR pszPrinterName;
} DEVICEPROPERTYHEADER, *PDEVICEPROPERTYHEADER;
static_assert(sizeof(DEVICEPROPERTYHEADER) == 24, "DEVICEPROPERTYHEADER layout");

// Tested in Flags of DEVICEPROPERTYHEADER. The document sheet's counterpart is a different bit,
// 0x0020 in fMode, so the two are not interchangeable.
#define DPS_NOPERMISSION 0x0001
// fMode bit of a document sheet whose caller may not change the settings.
#define DM_NOPERMISSION 0x0020

typedef LONG(WINAPI *PFN_DrvDocumentPropertySheets)(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam);
typedef LONG(WINAPI *PFN_DrvDevicePropertySheets)(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam);

// DrvConvertDevMode modes.
#define CDM_CONVERT 0x01
// The three modes are separate bits (1, 2, 4), so test them with a mask.
#define CDM_CONVERT351 0x02
#define CDM_DRIVER_DEFAULT 0x04

// DrvPrinterEvent events and flags.
#define PRINTER_EVENT_CONFIGURATION_CHANGE 0
#define PRINTER_EVENT_ADD_CONNECTION 1
#define PRINTER_EVENT_DELETE_CONNECTION 2
#define PRINTER_EVENT_INITIALIZE 3
#define PRINTER_EVENT_DELETE 4
#define PRINTER_EVENT_CACHE_REFRESH 5
#define PRINTER_EVENT_CACHE_DELETE 6
#define PRINTER_EVENT_ATTRIBUTES_CHANGED 7
#define PRINTER_EVENT_FLAG_NO_UI 0x00000001

// lParam of PRINTER_EVENT_ATTRIBUTES_CHANGED.
typedef struct _PRINTER_EVENT_ATTRIBUTES_INFO {
  DWORD cbSize;
  // Old XOR new gives the bits that changed: 0x0840 against 0x0040 leaves 0x0800.
  DWORD dwOldAttributes;
  DWORD dwNewAttributes;
} PRINTER_EVENT_ATTRIBUTES_INFO, *PPRINTER_EVENT_ATTRIBUTES_INFO;

// DrvUpgradePrinter level 1 and 2.
typedef struct _DRIVER_UPGRADE_INFO_1 {
  LPWSTR pPrinterName;
  LPWSTR pOldDriverDirectory;
} DRIVER_UPGRADE_INFO_1, *PDRIVER_UPGRADE_INFO_1;
static_assert(sizeof(DRIVER_UPGRADE_INFO_1) == 16, "DRIVER_UPGRADE_INFO_1 layout");

// The result is unsigned, so a -1 from the driver arrives as 0xFFFFFFFF and a test for below zero
// does not catch it.
typedef DWORD(WINAPI *PFN_DrvDeviceCapabilities)(HANDLE hPrinter, PWSTR pDeviceName, WORD iDevCap, VOID* pvOutput,
                                                 PDEVMODEW pDevMode);
typedef BOOL(WINAPI *PFN_DrvConvertDevMode)(LPTSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut,
                                            PLONG pcbNeeded, DWORD fMode);
typedef BOOL(WINAPI *PFN_DrvDriverEvent)(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo, LPARAM lParam);
typedef BOOL(WINAPI *PFN_DrvPrinterEvent)(LPWSTR pPrinterName, INT DriverEvent, DWORD Flags, LPARAM lParam);
typedef BOOL(WINAPI *PFN_DrvUpgradePrinter)(DWORD dwLevel, LPBYTE pDriverUpgradeInfo);

// DevQueryPrintEx's request.
typedef struct _DEVQUERYPRINT_INFO {
  WORD cbSize;
  WORD Level;
  HANDLE hPrinter;
  DEVMODEW* pDevMode;
  LPWSTR pszErrorStr;
  // Counted in characters, as the cch prefix says: 64 here means a 128-byte buffer behind
  // pszErrorStr.
  DWORD cchErrorStr;
  DWORD cchNeeded;
} DEVQUERYPRINT_INFO, *PDEVQUERYPRINT_INFO;

// DrvQueryJobAttributes levels 1 to 3.
typedef struct _ATTRIBUTE_INFO_1 {
  // The three levels grow by appending: these seven DWORDs (28 bytes) open levels 2 and 3 at the
  // same offsets, so code that reads level 1 members also works on the longer records. Keep the
  // order identical in all three.
  DWORD dwJobNumberOfPagesPerSide;
  DWORD dwDrvNumberOfPagesPerSide;
  DWORD dwNupBorderFlags;
  DWORD dwJobPageOrderFlags;
  DWORD dwDrvPageOrderFlags;
  DWORD dwJobNumberOfCopies;
  DWORD dwDrvNumberOfCopies;
} ATTRIBUTE_INFO_1, *PATTRIBUTE_INFO_1;

typedef struct _ATTRIBUTE_INFO_2 {
  DWORD dwJobNumberOfPagesPerSide;
  DWORD dwDrvNumberOfPagesPerSide;
  DWORD dwNupBorderFlags;
  DWORD dwJobPageOrderFlags;
  DWORD dwDrvPageOrderFlags;
  DWORD dwJobNumberOfCopies;
  DWORD dwDrvNumberOfCopies;
  DWORD dwColorOptimization;
} ATTRIBUTE_INFO_2, *PATTRIBUTE_INFO_2;

typedef struct _ATTRIBUTE_INFO_3 {
  DWORD dwJobNumberOfPagesPerSide;
  DWORD dwDrvNumberOfPagesPerSide;
  DWORD dwNupBorderFlags;
  DWORD dwJobPageOrderFlags;
  DWORD dwDrvPageOrderFlags;
  DWORD dwJobNumberOfCopies;
  DWORD dwDrvNumberOfCopies;
  DWORD dwColorOptimization;
  // The two shorts share the last 4 bytes, at offsets 32 and 34, which brings level 3 to 36 bytes.
  short dmPrintQuality;
  short dmYResolution;
} ATTRIBUTE_INFO_3, *PATTRIBUTE_INFO_3;
static_assert(sizeof(ATTRIBUTE_INFO_3) == 36, "ATTRIBUTE_INFO_3 layout");

// No buffer size is passed. The caller must supply room for the level it names: 28, 32 or 36 bytes
// for levels 1, 2 and 3.
typedef BOOL(WINAPI *PFN_DrvQueryJobAttributes)(HANDLE hPrinter, PDEVMODEW pDevMode, DWORD dwLevel, LPBYTE lpAttributeInfo);

