// The life cycle of a DriverPdev: enable, complete, the carry-over of a running document at a
// reset, disable and the destructor.
#include <cstring>

#include "hooks.h"
#include "job/escapes.h"
#include "output/records.h"
#include "page_plane.h"
#include "pdev.h"
#include "raster/screens.h"
#include "render_model.h"
#include "spooler_info.h"

namespace {

DriverPdev* AsPdev(DHPDEV dhpdev) { return reinterpret_cast<DriverPdev*>(dhpdev); }

// The directory part of a path, its last backslash included; empty when it has none or it does
// not fit.
void DirectoryOf(LPCWSTR path, LPWSTR out, int outChars) {
  out[0] = 0;
  if (!path) return;
  int cut = -1;
  for (int i = 0; path[i]; ++i)
    if (path[i] == TEXT('\\') || path[i] == TEXT('/')) cut = i;
  if (cut < 0 || cut + 2 > outChars) return;
  memcpy(out, path, (cut + 1) * sizeof(WCHAR));
  out[cut + 1] = 0;
}

// Whether the page set-up already sent holds for the new record: the same paper (a custom size
// of the same width and length), source, duplex and media.
bool SameSheetSettings(const DriverPdev* a, const DriverPdev* b) {
  return a->dm.dm.dmPaperSize == b->dm.dm.dmPaperSize && a->dm.dm.dmPaperWidth == b->dm.dm.dmPaperWidth &&
         a->dm.dm.dmPaperLength == b->dm.dm.dmPaperLength &&
         a->dm.dm.dmDefaultSource == b->dm.dm.dmDefaultSource && a->dm.dm.dmDuplex == b->dm.dm.dmDuplex &&
         a->dm.priv.MediaNibbles == b->dm.priv.MediaNibbles;
}

// Whether the new record lays out its page planes as the old one did: the same resolution and
// mode flags, plane size, line bytes, lines and colour planes, and the same rendering mode. The
// carried planes are used with the new record's own layout, so any difference would read or
// write them out of bounds or leave ink of planes it does not have.
bool SamePlaneLayout(const DriverPdev* o, const DriverPdev* n) {
  return o->sDpi == n->sDpi && o->wResFlags == n->wResFlags && o->cxPlane == n->cxPlane &&
         o->cyPlane == n->cyPlane && o->cxPlaneLine == n->cxPlaneLine && o->cbPlaneLine == n->cbPlaneLine &&
         o->cyPageAlloc == n->cyPageAlloc && PagePlaneLines(o) == PagePlaneLines(n) &&
         HasColorPlanes(o) == HasColorPlanes(n) && EngineBandMode(o) == EngineBandMode(n);
}

// A carried N-up sheet must be flushed when the new settings would print it differently, or lay
// out its planes otherwise.
bool SheetMustBeFlushed(const DriverPdev* o, const DriverPdev* n) {
  if (!SamePlaneLayout(o, n)) return true;
  if (o->dm.priv.LayoutMode != 1 && o->dm.dm.dmPaperSize != n->dm.dm.dmPaperSize) return true;
  return o->dm.dm.dmDefaultSource != n->dm.dm.dmDefaultSource || o->dm.dm.dmDuplex != n->dm.dm.dmDuplex ||
         o->dm.priv.MediaNibbles != n->dm.priv.MediaNibbles || o->dm.priv.NupGridA != n->dm.priv.NupGridA ||
         o->dm.priv.NupGridB != n->dm.priv.NupGridB;
}

// The new record takes the old one's colour module, its entry points, transforms and blocks.
// The transform blocks move with the transforms made from them (a transform may keep reading
// its block), so the old record keeps neither and frees neither.
void MoveColorModule(DriverPdev* o, DriverPdev* n) {
  ColorModuleState& from = o->colorModule;
  ColorModuleState& to = n->colorModule;
  if (from.hColorModule) {
    to.hColorModule = from.hColorModule;
#define TAKE(f) if (from.f) to.f = from.f;
    TAKE(pfnCopyColorTransformMToH) TAKE(pfnFreeColorTransform) TAKE(pfnTranslateColors)
    TAKE(pfnTranslateRGBBitmapToBinary) TAKE(pfnTranslateRGBBitmapBits)
    TAKE(pfnTranslateStretchRGBBitmapToBinary) TAKE(pfnTranslateStretchRGBBitmapToGrayBinary)
    TAKE(pfnTranslateRGBBitmapBitsToCMYK)
    to.hGeneralTransform = from.hGeneralTransform;
    to.hBlackWhiteTransform = from.hBlackWhiteTransform;
    memcpy(to.gammaDeferred, from.gammaDeferred, sizeof to.gammaDeferred);
    to.iTransformMode = from.iTransformMode;
    for (int i = 0; i < TRANSFORM_SLOTS; ++i) {
      PdevRelease(to.pTransformBlock[i]);
      to.pTransformBlock[i] = from.pTransformBlock[i];
      to.cbTransformBlock[i] = from.cbTransformBlock[i];
      from.pTransformBlock[i] = nullptr;
      from.cbTransformBlock[i] = 0;
    }
    from.hColorModule = nullptr;
    from.hGeneralTransform = nullptr;
    from.hBlackWhiteTransform = nullptr;
  }
  if (from.hSpecialColorModule) {
    to.hSpecialColorModule = from.hSpecialColorModule;
    TAKE(pfnTranslateRGBBitmapToBinarySC) TAKE(pfnTranslateRGBBitmapBitsSC)
    TAKE(pfnTranslateStretchRGBBitmapToBinarySC)
#undef TAKE
    from.hSpecialColorModule = nullptr;
  }
}

// The old record's sets were made for its resolution mode and page: another mode needs other base
// sets (2-bit ones carry level tables, the doubled-line ones other matrices) and a turned page
// other anchors. The new record builds its own from its mode's base sets through the curves the
// old ones were built through, so that a page after the reset prints as a fresh document of the
// new mode prints it; in the same mode that build equals the old sets.
void CarryScreens(DriverPdev* o, DriverPdev* n) {
  const bool built = ScreenSetComplete(&o->screenColor) || ScreenSetComplete(&o->screenMono);
  if (built && n->pRaster && n->pRaster->pfnBuildScreens &&
      n->pRaster->pfnBuildScreens(n, o->bScreenCurve ? o->abScreenCurve : SCREEN_CURVE_IDENTITY))
    return;
  // Nothing built (or no room to build): the new record builds at first use.
  n->pRepeatColor = o->pRepeatColor;
  n->pRepeatMono = o->pRepeatMono;
}

// The part of CarryOverPdev that runs only while the old record has a document open.
BOOL CarryDocument(DriverPdev* o, DriverPdev* n) {
  n->pwszDocName = o->pwszDocName;

  bool carryPlanes = false;
  if (o->iPageOnSheet != 0 && o->flNup != 0) {
    if (SheetMustBeFlushed(o, n)) {
      const BOOL flushed = EngineBandMode(o) ? EmitBand(o, o->psoBand, TRUE) : EmitPagePlanes(o);
      if (!flushed) return FALSE;
    } else {
      carryPlanes = true;
      n->iPageOnSheet = o->iPageOnSheet;
      n->sizlNupSheet = o->sizlNupSheet;
      n->ptlPageOffset = o->ptlPageOffset;
      n->ptlPageShift = o->ptlPageShift;
      n->cxPlane = o->cxPlane;
      n->cyPlane = o->cyPlane;
      n->flColorantUse = o->flColorantUse;
      n->bFourInkBlack = o->bFourInkBlack;
    }
  }

  if (o->flNup & NUP_ON) {
    n->dm.priv.LandscapeRotate = o->dm.priv.LandscapeRotate;
    n->dm.priv.PortraitDirect = o->dm.priv.PortraitDirect;
    n->dm.priv.NupOrder = o->dm.priv.NupOrder;
    n->iPageOnSheet = o->iPageOnSheet;
    n->iBindEdgeSheet = o->iBindEdgeSheet;
    n->uNupRotation = o->uNupRotation;
    // The order codes hold for the grid they were worked out for: on a grid of other counts the
    // new record works out its own, or the sheets after the reset read in the wrong order.
    if (o->dm.priv.NupGridA == n->dm.priv.NupGridA && o->dm.priv.NupGridB == n->dm.priv.NupGridB) {
      n->uNupOrderFront = o->uNupOrderFront;
      n->uNupOrderBack = o->uNupOrderBack;
    }
    n->sGutter = GetBindingGutter(n);
  }

  if (!(n->flNup & NUP_ON))
    n->flNup = 0;
  else
    n->flNup = (n->flNup & ~DWORD(NUP_SIDE_TURNED)) | (o->flNup & NUP_SIDE_TURNED);

  // The page set-up announces the plane line (the block size): a new layout sends it again.
  if (SameSheetSettings(o, n) && SamePlaneLayout(o, n)) {
    n->ulSideState = o->ulSideState;
    n->dm.priv.FlipBits = o->dm.priv.FlipBits;
  } else {
    o->flState |= PDEV_PAGE_SETTINGS_CHANGED;
    n->flState |= PDEV_PAGE_SETTINGS_CHANGED;
    o->ulSideState = n->ulSideState = 0;
  }

  if (!SpoolFlush(o)) return FALSE;
  // The planes change hands only once nothing can fail: after a failed reset the old record
  // still owns them and frees them with its surface.
  if (carryPlanes) {
    for (int p = 0; p < PLANE_COUNT; ++p) n->pPlane[p] = o->pPlane[p];
    o->flState |= PDEV_PLANES_CARRIED;
    n->flState |= PDEV_PLANES_CARRIED;
  }
  PdevRelease(o->spool.pBase);
  o->spool.cbFilled = o->spool.cbCapacity = 0;
  for (PlaneBuffer& b : o->planeBuf) {
    PdevRelease(b.pBase);
    b = {};
  }
  PdevRelease(o->pBlankLines);

  n->cPagesDone = o->cPagesDone;
  n->dwJobId = o->dwJobId;

  MoveColorModule(o, n);
  n->iScreenMode = o->iScreenMode;
  CarryScreens(o, n);

  if (o->jbigModule.hJbigModule) {
    JbigModuleState& from = o->jbigModule;
    JbigModuleState& to = n->jbigModule;
    to.hJbigModule = from.hJbigModule;
    if (from.pfnInitEncode) to.pfnInitEncode = from.pfnInitEncode;
    if (from.pfnDoEncode) to.pfnDoEncode = from.pfnDoEncode;
    if (from.pfnEndEncode) to.pfnEndEncode = from.pfnEndEncode;
    from.hJbigModule = nullptr;
  }

#define MOVE_BLOCK(f) CopyOwnedBlock(&n->f, &o->f);
  PDEV_MOVED_BLOCKS(MOVE_BLOCK)
#undef MOVE_BLOCK
  n->cbDivision = o->cbDivision;
  n->bPageBlank = o->bPageBlank;
  n->bPaperTurned = o->bPaperTurned;
  n->flState |= PDEV_RESET_CARRIED | (o->flState & (PDEV_DOC_OPEN | PDEV_FIRST_PAGE_BEGUN));

  if (n->pBrushCache)
    ClearBrushCache(n->pBrushCache);
  else
    n->pBrushCache = CreateBrushCache();
  if (o->pBrushCache) ClearBrushCache(o->pBrushCache);

  n->sCustomSizeUnit = o->sCustomSizeUnit;
  // The document name now belongs to the new record.
  o->pwszDocName = nullptr;
  return TRUE;
}

}  // namespace

void* PdevAlloc(SIZE_T bytes) { return bytes ? GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes) : nullptr; }

void PdevFree(void* block) {
  if (block) GlobalFree(block);
}

void FreeOwnedBlock(OwnedBlock* block) {
  PdevRelease(block->pData);
  block->cb = 0;
}

void CopyOwnedBlock(OwnedBlock* destination, OwnedBlock* source) {
  if (!source->pData) return;
  FreeOwnedBlock(destination);
  if (source->cb) {
    destination->pData = static_cast<BYTE*>(PdevAlloc(source->cb));
    if (destination->pData) {
      memcpy(destination->pData, source->pData, source->cb);
      destination->cb = source->cb;
    }
  }
  FreeOwnedBlock(source);
}

void FreePdev(DriverPdev* pdev) {
  if (!pdev) return;
  // No coding thread may outlive the record its blocks belong to.
  EndBandCoding(pdev);
  FreeOwnedBlock(&pdev->obJobName);
#define FREE_BLOCK(f) FreeOwnedBlock(&pdev->f);
  PDEV_MOVED_BLOCKS(FREE_BLOCK)
#undef FREE_BLOCK
  FreeOwnedBlock(&pdev->obJobData);
  FreeColorDataBlocks(pdev);
  FreeJobColorRecord(pdev);
  FreeScreenSet(&pdev->screenColor);
  FreeScreenSet(&pdev->screenColorTurned);
  FreeScreenSet(&pdev->screenMono);
  FreeScreenSet(&pdev->screenMonoTurned);
  if (pdev->pBrushCache) {
    ClearBrushCache(pdev->pBrushCache);
    FreeBrushCache(pdev->pBrushCache);
    pdev->pBrushCache = nullptr;
  }
  PdevFree(pdev);
}

BOOL CarryOverPdev(DriverPdev* o, DriverPdev* n) {
  if (!PdevValid(o) || !PdevValid(n)) return FALSE;
  if ((o->flState & PDEV_DOC_OPEN) && !CarryDocument(o, n)) return FALSE;
  // The escapes' job values, transforms and gamma tables belong to the device, not to one PDEV:
  // they move to the new one, so the old one neither keeps nor frees them.
  if (!n->pJobColor) {
    n->pJobColor = o->pJobColor;
    o->pJobColor = nullptr;
    // The record says a later-page table arrived: the table goes with it, also when no colour
    // module moved, or the first-sheet switch would build the screens from a zero table.
    if (DeferredScreenGamma(n))
      memcpy(n->colorModule.gammaDeferred, o->colorModule.gammaDeferred, sizeof n->colorModule.gammaDeferred);
  }
  if (!(n->dm.priv.RenderOptions & 0x2)) n->dm.priv.RenderOptions = o->dm.priv.RenderOptions;
  if (o->flState & PDEV_FIRST_PAGE_BEGUN)
    memcpy(reinterpret_cast<BYTE*>(&n->dm.priv) + 100, reinterpret_cast<const BYTE*>(&o->dm.priv) + 100, 16);
  return TRUE;
}

DHPDEV APIENTRY DrvEnablePDEV(DEVMODEW* pdm, LPWSTR, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps,
                              ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName,
                              HANDLE hDriver) {
  if (!hDriver || !pwszDeviceName || !hdev) return nullptr;

  auto* info = reinterpret_cast<DRIVER_INFO_2W*>(AllocDriverInfo(hDriver, 2));
  if (!info) return nullptr;
  WCHAR driverName[MODEL_NAME_CHARS];
  WCHAR moduleDir[MODULE_DIR_CHARS];
  driverName[0] = 0;
  // A name that does not fit is no model this DLL knows; it is not cut to one that might be.
  if (info->pName && lstrlenW(info->pName) < MODEL_NAME_CHARS) lstrcpynW(driverName, info->pName, MODEL_NAME_CHARS);
  SetLastDriverPath(info->pDriverPath);
  DirectoryOf(info->pDriverPath, moduleDir, MODULE_DIR_CHARS);
  GlobalFree(info);
  if (!driverName[0]) return nullptr;

  LoadCachedModelData(driverName);
  if (!FindRenderModelRecord(driverName)) return nullptr;

  auto* pdev = static_cast<DriverPdev*>(PdevAlloc(sizeof(DriverPdev)));
  if (!pdev) return nullptr;
  pdev->hPrinter = hDriver;
  lstrcpynW(pdev->wszModuleDir, moduleDir, MODULE_DIR_CHARS);

  if (!InitPdev(pdev, pdm, driverName)) {
    FreePdev(pdev);
    return nullptr;
  }
  pdev->pDitherTable = GetBuiltinDitherTable(pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES));
  if (!InitDitherTable(pdev)) {
    FreePdev(pdev);
    return nullptr;
  }
  FillGdiInfo(pdev, cjCaps, pdevcaps);
  ReadRendererSettings(pdev);
  if (!FillDevInfo(pdev, cjDevInfo, pdi)) {
    ReleaseDitherPattern(pdev);
    FreePdev(pdev);
    return nullptr;
  }
  if (phsurfPatterns)
    for (ULONG i = 0; i < cPat; ++i) phsurfPatterns[i] = nullptr;
  return reinterpret_cast<DHPDEV>(pdev);
}

void APIENTRY DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  DriverPdev* pdev = AsPdev(dhpdev);
  if (PdevValid(pdev)) pdev->hdev = hdev;
}

BOOL APIENTRY DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
  return CarryOverPdev(AsPdev(dhpdevOld), AsPdev(dhpdevNew));
}

void APIENTRY DrvDisablePDEV(DHPDEV dhpdev) {
  DriverPdev* pdev = AsPdev(dhpdev);
  if (!PdevValid(pdev)) return;
  ReleaseDitherPattern(pdev);
  PdevRelease(pdev->pConvBuffer);
  pdev->cbConvBuffer = 0;
  if (pdev->hpalDefault) {
    EngDeletePalette(pdev->hpalDefault);
    pdev->hpalDefault = nullptr;
  }
  FreePdev(pdev);
}
