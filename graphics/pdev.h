// The graphics DLL's per-device record and the process-wide state of the DLL.
//
// One DriverPdev exists per printer device context, from DrvEnablePDEV to DrvDisablePDEV; the
// engine serialises the calls on one record, so nothing in it is locked. What device contexts of
// one process share is only the process-wide state at the end of this file.
#pragma once
#include <windows.h>
#include <winddi.h>
#include <winspool.h>

#include "common_tables.h"
#include "devmode.h"
#include "model_record.h"
#include "zrkv_screen_set.h"

#define DRIVER_PDEV_SIGNATURE 0x5A564444u

// Resolution-mode flags (wResFlags).
#define RES_DOUBLE_LINES 0x01  // 600 dpi: twice the plane lines along the page length
#define RES_TWO_BIT 0x02       // two bits per dot in every plane
#define RES_UPSCALED_300 0x10  // 300 dpi rendered 2 x 2

// flState bits.
#define PDEV_DOC_OPEN 0x1
#define PDEV_WRITE_FAILED 0x2
#define PDEV_FIRST_PAGE_BEGUN 0x4
#define PDEV_RESET_CARRIED 0x8
#define PDEV_BAND_SURFACE 0x10
#define PDEV_FIRST_EMISSION 0x20
#define PDEV_AND_MODE 0x80
#define PDEV_PLANES_CARRIED 0x100
#define PDEV_PAGE_SETTINGS_CHANGED 0x1000

// flNup bits.
#define NUP_ON 0x1
#define NUP_UNEVEN_GRID 0x2
#define NUP_SIDE_TURNED 0x4

// BlackFinishCode bit that selects EngineBandMode.
#define BLACK_FINISH_ENGINE_BANDS 0x100

// Hooks given to EngAssociateSurface in the two rendering modes.
#define BAND_SURFACE_HOOKS                                                                \
  (HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_PAINT | HOOK_STROKEPATH | HOOK_COPYBITS | \
   HOOK_STRETCHBLTROP)
#define PLANE_SURFACE_HOOKS (BAND_SURFACE_HOOKS | HOOK_FILLPATH | HOOK_STROKEANDFILLPATH)
static_assert(BAND_SURFACE_HOOKS == 0x243B && PLANE_SURFACE_HOOKS == 0x24FB);

#define PLANE_COUNT 4
#define PLANE_CYAN 0
#define PLANE_MAGENTA 1
#define PLANE_YELLOW 2
#define PLANE_BLACK 3
#define LINES_PER_BLOCK 256
#define SPOOL_BUFFER_BYTES 4096
#define GAMMA_TABLE_BLOCK_BYTES 1024
#define TRANSFORM_SLOTS 4
#define MODULE_NAME_CHARS 32
#define DEFAULT_FONT_CHARS 33
#define MODULE_DIR_CHARS 264

// The part of a paper-table row the DLL keeps for the job's paper; sizes in 300-dpi dots.
struct PaperGeometry {
  SHORT PaperId;
  SHORT Flags;  // 0x1 custom size, 0x2 and 0x4 layout bits, 0x20 fed turned
  SHORT Width;
  SHORT Length;
  SHORT PortraitArea[4];  // printable width, printable length, left margin, top margin
  SHORT PortraitCommandCount;
  BYTE PortraitCommand[PAPER_COMMAND_BYTES];
  SHORT LandscapeArea[4];
  SHORT LandscapeCommandCount;
  BYTE LandscapeCommand[PAPER_COMMAND_BYTES];
};

// Printable size of the job's paper in 1/100 mm.
struct PaperSizeRecord {
  SHORT PaperId;
  LONG Width;
  LONG Length;
};

// A copy of an escape payload the DLL owns.
struct OwnedBlock {
  BYTE* pData;
  DWORD cb;
};

struct PlaneBuffer {
  BYTE* pBase;
  BYTE* pCursor;
  DWORD cbFilled;
  DWORD cbCapacity;
};

struct SpoolBuffer {
  BYTE* pBase;
  DWORD cbFilled;
  DWORD cbCapacity;
};

struct ColorModuleState {
  HMODULE hColorModule;
  FARPROC pfnCopyColorTransformMToH;
  FARPROC pfnFreeColorTransform;
  FARPROC pfnTranslateColors;
  FARPROC pfnTranslateRGBBitmapToBinary;
  FARPROC pfnTranslateRGBBitmapBits;
  FARPROC pfnTranslateStretchRGBBitmapToBinary;
  FARPROC pfnTranslateStretchRGBBitmapToGrayBinary;
  HANDLE hGeneralTransform;
  HANDLE hBlackWhiteTransform;
  BYTE gammaDeferred[GAMMA_TABLE_BLOCK_BYTES];
  DWORD iTransformMode;
  BYTE* pTransformBlock[TRANSFORM_SLOTS];
  DWORD cbTransformBlock[TRANSFORM_SLOTS];
  HMODULE hSpecialColorModule;
  FARPROC pfnTranslateRGBBitmapToBinarySC;
  FARPROC pfnTranslateRGBBitmapBitsSC;
  FARPROC pfnTranslateStretchRGBBitmapToBinarySC;
  FARPROC pfnTranslateRGBBitmapBitsToCMYK;
};

struct JbigModuleState {
  HMODULE hJbigModule;
  FARPROC pfnInitEncode;
  FARPROC pfnDoEncode;
  FARPROC pfnEndEncode;
  DWORD iCurrentPlane;
  HANDLE hEncoder[PLANE_COUNT];
  // Band blocks being coded on worker threads, whose records are still to be written (records.h).
  struct BandCodingQueue* pBandQueue;
};

struct BrushCache;
struct RealizedBrush;
struct JobColorRecord;
struct DriverPdev;

// What the raster engine offers the job and output code, which sit below it: the escapes and the
// first-sheet switch reach the screen builder and the brush cache only through this table.
struct RasterServices {
  // Builds the four working screen sets, the colour pair through curve (a GammaTableBlock).
  BOOL (*pfnBuildScreens)(DriverPdev* pdev, const BYTE* curve);
  // Drops every realized brush pattern: the screens or the transforms they were made with changed.
  void (*pfnForgetBrushes)(DriverPdev* pdev);
};

struct DriverPdev {
  HDEV hdev;
  HSURF hsurfPrimary;
  HSURF hsurfDevice;
  DWORD dwSignature;
  HANDLE hPrinter;
  DriverDevmode dm;
  PrinterInfo* pPrinterInfo;
  SHORT sDpi;
  WORD wResFlags;
  HPALETTE hpalDefault;
  PaperGeometry paperJob;
  PaperSizeRecord paperJobSize;
  DWORD dwSignature2;
  SURFOBJ* psoBand;
  DWORD cPagesDone;
  LPWSTR pwszDocName;
  OwnedBlock obJobName;
  DWORD bTurned;
  BYTE* pBandBits;
  SIZEL sizlBandArea;
  SIZEL sizlPage;
  SIZEL sizlNupSheet;
  SIZEL sizlBand;
  DWORD cBands;
  DWORD cBandStep8;
  POINTL ptlBandOrigin;
  DWORD cBandDone8;
  POINTL ptlPageOffset;
  SIZEL sizlPrintable;
  SIZEL sizlSurface;
  DWORD iPageOnSheet;
  DWORD flNup;
  DWORD iBindEdgeSheet;
  SpoolBuffer spool;
  BYTE* pBlankLines;
  DWORD cySheet;
  DWORD cxSheet;
  DWORD flState;
  const BYTE* pDitherTable;
  DWORD cxDither;
  DWORD cyDither;
  BYTE* pDitherPattern;
  WCHAR wszDefaultFont[DEFAULT_FONT_CHARS];
  DWORD cbDefaultFont;
  RealizedBrush* prbSolid;
  DWORD dwJobId;
  DWORD iSolidColor;
  DWORD cCopies;
  POINTL ptlPageShift;
  DWORD iBindEdge;
  SHORT sGutter;
  DWORD lCentreShift;
  // A page fitted to another paper than its own lies centred on it: the room left on each side
  // across and down the planes, added to the page shift of every page.
  POINTL ptlFitShift;
  ColorModuleState colorModule;
  OwnedBlock obJobData;
  LONG lBookletShift;
  SHORT sCustomSizeUnit;
  DWORD cxPlaneLine;
  DWORD cbPlaneLine;
  DWORD cLinesPerBlock;
  DWORD cLinesInBlock;
  DWORD cyPageAlloc;
  DWORD ulSideState;
  DWORD bJbig;
  PlaneBuffer planeBuf[PLANE_COUNT];
  WCHAR wszColorModule[MODULE_NAME_CHARS];
  WCHAR wszCompressModule[MODULE_NAME_CHARS];
  BYTE* pPlane[PLANE_COUNT];
  ScreenSet screenColor;
  ScreenSet screenColorTurned;
  ScreenSet screenMono;
  ScreenSet screenMonoTurned;
  JbigModuleState jbigModule;
  DWORD cxPlane;
  DWORD cyPlane;
  DWORD uNupRotation;
  DWORD uNupOrderFront;
  DWORD uNupOrderBack;
  DWORD bFourInkBlack;
  BYTE* pConvBuffer;
  DWORD cbConvBuffer;
  DWORD flColorantUse;
  const BYTE* pRepeatColor;
  const BYTE* pRepeatMono;
  OwnedBlock obJobUserId;
  OwnedBlock obJobAccountId;
  OwnedBlock obAccountJobName;
  OwnedBlock obAltUserId;
  OwnedBlock obAuxDocumentName;
  OwnedBlock obAuxUserName;
  OwnedBlock obAuxComputerName;
  OwnedBlock obAuxReceptionTime;
  OwnedBlock obAuxPortName;
  DWORD cbDivision;
  OwnedBlock obJobInfoCommand;
  WCHAR wszSpecialColorModule[MODULE_NAME_CHARS];
  DWORD bPageBlank;
  DWORD iScreenMode;
  DWORD bPaperTurned;
  BrushCache* pBrushCache;
  DWORD cLines2Bit;

  // The directory of this device's driver file, with its trailing backslash: modules are loaded
  // from here, so a device enabled later for another driver cannot redirect this one's loads.
  WCHAR wszModuleDir[MODULE_DIR_CHARS];
  // This job's copy of the model's record; pPrinterInfo points at its PrinterInfo. The finisher
  // bit of wFinisherType is a per-job setting and lives here, never in the record that other
  // device contexts read at the same time.
  ModelRecord recordJob;
  // 1 while an enabled surface holds bTurned inverted for a paper fed turned; its release turns
  // it back only then.
  DWORD bSurfaceTurned;
  // Gamma data of the escapes that the fields above have no room for (graphics/job/escapes.h);
  // freed with FreeJobColorRecord and moved to the new record at a reset.
  JobColorRecord* pJobColor;
  // The raster engine's entry points (null: nothing is built, as in the job library's own tests).
  const RasterServices* pRaster;
  // The tone curves (a GammaTableBlock) the working sets were last built through; 0 in
  // bScreenCurve when they were built through the identity. A reset builds the new record's sets
  // through them.
  DWORD bScreenCurve;
  BYTE abScreenCurve[GAMMA_TABLE_BLOCK_BYTES];
};

// The nine escape blocks (and the job-information command) that move to a reset record.
#define PDEV_MOVED_BLOCKS(X)                                                                \
  X(obJobUserId) X(obJobAccountId) X(obAccountJobName) X(obAltUserId) X(obAuxDocumentName) \
  X(obAuxUserName) X(obAuxComputerName) X(obAuxReceptionTime) X(obAuxPortName) X(obJobInfoCommand)

inline bool PdevValid(const DriverPdev* pdev) {
  return pdev && pdev->dwSignature == DRIVER_PDEV_SIGNATURE &&
         pdev->dwSignature2 == DRIVER_PDEV_SIGNATURE;
}
inline bool EngineBandMode(const DriverPdev* pdev) {
  return (pdev->dm.priv.BlackFinishCode & BLACK_FINISH_ENGINE_BANDS) != 0;
}
inline bool HasColorPlanes(const DriverPdev* pdev) { return pdev->dm.priv.ColorOn == 1; }

// ---------------------------------------------------------------------------------------------
// Process-wide state

// The DLL's instance and its critical section (guards the model list and the cache loading).
HINSTANCE GetGraphicsInstance(void);
LPCRITICAL_SECTION GetGraphicsLock(void);
const OSVERSIONINFOW* GetGraphicsOsVersion(void);
// The pDriverPath of the last enabled device (bounded copy, read and written under the lock).
void SetLastDriverPath(LPCWSTR path);
void GetLastDriverPath(LPWSTR out, DWORD outChars);

// ---------------------------------------------------------------------------------------------
// Life cycle

// Zero-filled memory of the DLL; every block is freed by the part that allocated it.
void* PdevAlloc(SIZE_T bytes);
void PdevFree(void* block);
// Frees *block and sets it back to null.
template <typename T>
inline void PdevRelease(T*& block) {
  PdevFree(const_cast<void*>(static_cast<const void*>(block)));
  block = nullptr;
}

void FreePdev(DriverPdev* pdev);
void CopyOwnedBlock(OwnedBlock* destination, OwnedBlock* source);
void FreeOwnedBlock(OwnedBlock* block);
BOOL CarryOverPdev(DriverPdev* oldPdev, DriverPdev* newPdev);

// Set-up of a new record and the engine's device description.
BOOL InitPdev(DriverPdev* pdev, const DEVMODEW* pdm, LPCWSTR driverName);
BOOL ComputePaperGeometry(DriverPdev* pdev);
BOOL ConvertCustomPaper(DriverPdev* pdev, PaperGeometry* geometry, PaperSizeRecord* size);
void SwapLandscapeFields(DriverPdev* pdev);
void BuildGdiInfo(DriverPdev* pdev, GDIINFO* gi, const PaperGeometry* paper, BOOL expand);
DWORD ComputeGdiScale(DriverPdev* pdev, GDIINFO* a, GDIINFO* b, DWORD sheetHeight);
void FillGdiInfo(DriverPdev* pdev, ULONG cjCaps, ULONG* pdevcaps);
BOOL FillDevInfo(DriverPdev* pdev, ULONG cjDevInfo, DEVINFO* pdi);

// The renderer's printer-data values.
void ReadRendererSettings(DriverPdev* pdev);

// Services of the document, screen and brush code that the life cycle calls.
BOOL InitDitherTable(DriverPdev* pdev);
// Frees the DitherColor pattern unless it is the dither table's own matrix.
void ReleaseDitherPattern(DriverPdev* pdev);
const BYTE* GetBuiltinDitherTable(BOOL fine);
BrushCache* CreateBrushCache(void);
BrushCache* ClearBrushCache(BrushCache* cache);
void FreeBrushCache(BrushCache* cache);
// A screen set is complete once every plane it screens has its matrix (mono sets screen only
// K); a set that screens no plane at all is empty.
inline BOOL ScreenSetComplete(const ScreenSet* set) {
  int screened = 0;
  for (const ScreenPlane& plane : set->plane) {
    if (plane.cx == 0 || plane.cy == 0) continue;
    if (!plane.pMatrix) return FALSE;
    ++screened;
  }
  return screened ? TRUE : FALSE;
}
// Frees the matrices and level tables the set owns and clears their pointers.
void FreeScreenSet(ScreenSet* set);
// A copy with matrices and level tables of its own; FALSE when one could not be allocated, and
// then the copy is freed whole.
BOOL CopyScreenSet(ScreenSet* destination, const ScreenSet* source);
void FreeColorDataBlocks(DriverPdev* pdev);
SHORT GetBindingGutter(DriverPdev* pdev);
BOOL SpoolFlush(DriverPdev* pdev);
BOOL EmitBand(DriverPdev* pdev, SURFOBJ* pso, BOOL last);
BOOL EmitPagePlanes(DriverPdev* pdev);

// Surfaces of the two rendering modes.
HSURF EnableBandSurface(DriverPdev* pdev);
HSURF EnablePlaneSurface(DriverPdev* pdev);
void DisableBandSurface(DriverPdev* pdev);
void DisablePlaneSurface(DriverPdev* pdev);
// Paints a rectangle of the 24-bit band bitmap in one colour (0xRRGGBB).
void ClearBandRect(SURFOBJ* pso, const RECTL* rect, DWORD color);
