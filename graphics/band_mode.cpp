// The EngineBandMode document and page cycle. StartDoc sets up the SpoolBuffer, the PlaneBuffers and
// the blank-line buffer and loads the outside modules; DrvStartBanding places the logical page and
// gives the first band; every DrvNextBand emits the band the engine has just drawn, moves on and
// erases the band; SendPage ends the physical page; EndDoc flushes a part-filled N-up sheet and
// writes the trailer.
//
// Band positions along the banding direction (the page width when bTurned, else its height) are
// counted in units of 8 pixels: cBandDone8 lines are done, cBandStep8 are in the band just drawn.
#include "band_mode.h"

#include <zrkv_colour_module.h>

#include <cstring>

#include "job/escapes.h"
#include "job/pjl.h"
#include "job/spool.h"
#include "layout/frames.h"
#include "layout/imposition.h"
#include "output/modules.h"
#include "output/records.h"
#include "page_plane.h"
#include "raster/rotate.h"
#include "raster/screens.h"

namespace {

DriverPdev* PdevOf(SURFOBJ* pso) { return pso ? reinterpret_cast<DriverPdev*>(pso->dhpdev) : nullptr; }

bool NupOn(const DriverPdev* pdev) { return (pdev->flNup & NUP_ON) != 0; }

DWORD SheetCells(const DriverPdev* pdev) {
  const LONG a = pdev->dm.priv.NupGridA, b = pdev->dm.priv.NupGridB;
  return DWORD(a < 1 ? 1 : a) * DWORD(b < 1 ? 1 : b);
}

bool TwoBit(const DriverPdev* pdev) { return (pdev->wResFlags & RES_TWO_BIT) != 0; }
bool Upscaled(const DriverPdev* pdev) { return pdev->sDpi == 300 && (pdev->wResFlags & RES_UPSCALED_300); }

// Plane lines per device line of the resolution mode.
DWORD LineFactor(const DriverPdev* pdev) {
  if (pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES)) return 2;
  return Upscaled(pdev) ? 2 : 1;
}

// The page extent along the banding direction.
LONG BandingExtent(const DriverPdev* pdev) {
  const LONG e = pdev->bTurned ? pdev->sizlPrintable.cx : pdev->sizlPrintable.cy;
  return e > 0 ? e : 0;
}

int FirstPlane(const DriverPdev* pdev) { return HasColorPlanes(pdev) ? PLANE_CYAN : PLANE_BLACK; }

ScreenSet* BandScreen(DriverPdev* pdev) { return HasColorPlanes(pdev) ? &pdev->screenColor : &pdev->screenMono; }

SIZE_T BlockBufferBytes(const DriverPdev* pdev) { return SIZE_T(pdev->cLinesPerBlock + 1) * pdev->cbPlaneLine; }

// Bytes a PlaneBuffer holds: its recorded capacity, or the block size of the document start.
SIZE_T BufferBytes(const DriverPdev* pdev, const PlaneBuffer& b) {
  if (!b.pBase) return 0;
  return b.cbCapacity ? b.cbCapacity : BlockBufferBytes(pdev);
}

void EmptyBuffer(const DriverPdev* pdev, PlaneBuffer& b) {
  if (b.pBase) memset(b.pBase, 0, BufferBytes(pdev, b));
  b.pCursor = b.pBase;
  b.cbFilled = 0;
}

// Bytes of each N-up sheet plane as the band surface allocates them.
SIZE_T SheetPlaneBytes(const DriverPdev* pdev) {
  const WORD f = pdev->wResFlags;
  SIZE_T m = 1;
  if (pdev->sDpi == 600 && (f & RES_DOUBLE_LINES))
    m = 2;
  else if ((f & RES_TWO_BIT) || Upscaled(pdev))
    m = 4;
  return SIZE_T(pdev->cyPlane) * pdev->cbPlaneLine * m;
}

// Plane lines an N-up sheet holds: four wire lines per device line with 2-bit planes.
DWORD SheetLines(const DriverPdev* pdev) {
  DWORD g = 1;
  if (pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES))
    g = 2;
  else if (TwoBit(pdev))
    g = 4;
  else if (Upscaled(pdev))
    g = 2;
  return pdev->cyPlane * g;
}

void ClearSheetPlanes(DriverPdev* pdev) {
  const SIZE_T bytes = SheetPlaneBytes(pdev);
  for (BYTE* plane : pdev->pPlane)
    if (plane) memset(plane, 0, bytes);
  pdev->bFourInkBlack = 0;
  pdev->cLinesInBlock = 0;
}

LPWSTR CopyName(LPCWSTR name) {
  const int chars = lstrlenW(name) + 1;
  LPWSTR copy = static_cast<LPWSTR>(PdevAlloc(SIZE_T(chars) * sizeof(WCHAR)));
  if (copy) memcpy(copy, name, SIZE_T(chars) * sizeof(WCHAR));
  return copy;
}

BOOL EraseBand(DriverPdev* pdev) {
  if (!pdev->psoBand) return FALSE;
  RECTL whole = {0, 0, pdev->sizlBand.cx, pdev->sizlBand.cy};
  return EngEraseSurface(pdev->psoBand, &whole, 0xFFFFFF);
}

// One write of `lines` blank lines for every plane in use, from the zeroed PlaneBuffers: a page
// shift's leading blocks. The block-sized buffers hold every line a blank record can have.
BOOL WriteBlankSet(DriverPdev* pdev, DWORD lines) {
  if (lines > pdev->cLinesPerBlock) return FALSE;
  pdev->cLinesInBlock = lines;
  for (int plane = FirstPlane(pdev); plane <= PLANE_BLACK; ++plane) {
    PlaneBuffer& b = pdev->planeBuf[plane];
    if (!b.pBase) return FALSE;
    EmptyBuffer(pdev, b);
    b.cbFilled = lines * pdev->cbPlaneLine;
    b.pCursor = b.pBase + b.cbFilled;
    if (!WriteBandRecord(pdev, BAND_DESCRIPTOR(plane), &b, nullptr, 0)) return FALSE;
  }
  return TRUE;
}

// The source rows of one band: the band bitmap's own rows, or a copy turned into plane
// orientation when the page is turned or flipped.
struct BandSource {
  DriverPdev* pdev = nullptr;
  const BYTE* bits = nullptr;
  DWORD rowBytes = 0;
  LONG width = 0;  // pixels of a row
  LONG rows = 0;
  BYTE* turned = nullptr;
  ~BandSource() {
    if (turned && turned != pdev->pConvBuffer) PdevFree(turned);
  }
};

// The band region (0, 0)-(cx, cy) of the bitmap in plane orientation; cut to the bitmap, so that
// nothing past its rows is read whatever the band geometry says.
bool OpenBandSource(DriverPdev* pdev, SURFOBJ* band, LONG cx, LONG cy, BandSource* s) {
  s->pdev = pdev;
  if (!band || !band->pvScan0 || band->iBitmapFormat != BMF_24BPP || band->lDelta <= 0) return false;
  if (cx > band->sizlBitmap.cx) cx = band->sizlBitmap.cx;
  if (cy > band->sizlBitmap.cy) cy = band->sizlBitmap.cy;
  if (cx <= 0 || cy <= 0) return false;
  // The band holds the device's colours, red in a pixel's first byte (the device palette is
  // PAL_RGB); the module reads 24-bit rows blue first. The band is erased once emitted, so its
  // region is turned into the module's order where it lies.
  for (LONG y = 0; y < cy; ++y) {
    BYTE* p = static_cast<BYTE*>(band->pvScan0) + SIZE_T(y) * band->lDelta;
    for (LONG x = 0; x < cx; ++x, p += 3) {
      const BYTE red = p[0];
      p[0] = p[2];
      p[2] = red;
    }
  }
  const RECTL region = {0, 0, cx, cy};
  DWORD row = 0;
  BYTE* copy = RotateSurfaceRegion(pdev, band, &region, &row);
  if (copy) {
    s->turned = copy;
    s->bits = copy;
    s->rowBytes = row;
    const bool quarter = PageSourceTurn(pdev) != PAGE_TURN_FLIPPED;
    s->width = quarter ? cy : cx;
    s->rows = quarter ? cx : cy;
    return true;
  }
  if (GetLastError() != ERROR_SUCCESS) return false;
  s->bits = static_cast<const BYTE*>(band->pvScan0);
  s->rowBytes = DWORD(band->lDelta);
  s->width = cx;
  s->rows = cy;
  return true;
}

// A band that cannot be converted: its lines stay blank, and the page still ends when it was the
// last band, so that the sheet's records are never left open.
BOOL FailBand(DriverPdev* pdev, bool last) {
  if (last) FinishPage(pdev);
  return FALSE;
}

BITMAPINFOHEADER SourceHeader(const BandSource& s, LONG rows) {
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof h;
  // The row length the module steps by: the bitmap's (or the turned copy's) row bytes, which
  // can hold more pixels than the region uses.
  h.biWidth = LONG(s.rowBytes / 3);
  h.biHeight = -rows;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_ZRKV_DEVICE_RGB;
  h.biSizeImage = DWORD(rows) * s.rowBytes;
  return h;
}

// One colour-module conversion of the band source: colour (with the special-colour module when it
// is loaded) or grey into K alone. A job without a general transform converts through the null
// transform, the module's plain conversion, so that every page is converted and ends with its
// record. 0 is failure.
DWORD Convert(DriverPdev* pdev, const void* bits, const BITMAPINFOHEADER* info, const RECTL* source,
              const RECTL* destination, const PlaneDescriptor* planes, const RECTL* clip, const ScreenSet* screen) {
  const ColorModuleState& cm = pdev->colorModule;
  HANDLE transform = cm.hGeneralTransform;
  if (HasColorPlanes(pdev)) {
    if (cm.hSpecialColorModule && cm.pfnTranslateStretchRGBBitmapToBinarySC)
      return reinterpret_cast<PFN_TranslateStretchRGBBitmapToBinarySC>(
          reinterpret_cast<void*>(cm.pfnTranslateStretchRGBBitmapToBinarySC))(
          transform, bits, info, source, destination, planes, clip, screen, 0, cm.hSpecialColorModule);
    if (!cm.pfnTranslateStretchRGBBitmapToBinary) return 0;
    return reinterpret_cast<PFN_TranslateStretchRGBBitmapToBinary>(
        reinterpret_cast<void*>(cm.pfnTranslateStretchRGBBitmapToBinary))(transform, bits, info, source, destination,
                                                                         planes, clip, screen, 0);
  }
  if (!cm.pfnTranslateStretchRGBBitmapToGrayBinary) return 0;
  return reinterpret_cast<PFN_TranslateStretchRGBBitmapToGrayBinary>(
      reinterpret_cast<void*>(cm.pfnTranslateStretchRGBBitmapToGrayBinary))(transform, bits, info, source,
                                                                           destination, planes, clip, screen, 0);
}

// The lines of the band just drawn along the banding direction (E: the page extent), and whether
// it is the page's last band; never more than the band bitmap holds.
LONG BandLines(const DriverPdev* pdev, SURFOBJ* band, bool* last) {
  const LONG e = BandingExtent(pdev);
  const DWORD d8 = DWORD(e) / 8;
  *last = pdev->cBandDone8 + pdev->cBandStep8 >= d8;
  LONG lines = *last ? e - LONG(8 * pdev->cBandDone8) : LONG(8 * pdev->cBandStep8);
  const LONG room = band ? (pdev->bTurned ? band->sizlBitmap.cx : band->sizlBitmap.cy) : 0;
  if (lines > room) lines = room;
  return lines > 0 ? lines : 0;
}

// Advances the vertical phase of every plane of the set by n lines.
void AdvanceScreenPhase(ScreenSet* screen, DWORD n) {
  for (ScreenPlane& p : screen->plane)
    if (p.cx && p.cy) p.yPhase = (p.yPhase + n % p.cy) % p.cy;
}

// The first band of a page: the page shift's blank lines ahead of the page, in whole blocks and
// the part of a block that the first band's lines continue. 1-bit planes: y0 plane lines.
BOOL WriteShiftLines(DriverPdev* pdev, LONG y0) {
  // A page broken off by a cancel may have left lines in the buffers: every page starts empty.
  for (int plane = FirstPlane(pdev); plane <= PLANE_BLACK; ++plane) EmptyBuffer(pdev, pdev->planeBuf[plane]);
  pdev->cLinesInBlock = 0;
  if (y0 <= 0) return TRUE;
  const DWORD block = pdev->cLinesPerBlock;
  for (LONG i = 0; i < y0 / LONG(block); ++i)
    if (!WriteBlankSet(pdev, block)) return FALSE;
  const DWORD rest = DWORD(y0) % block;
  for (int plane = FirstPlane(pdev); plane <= PLANE_BLACK; ++plane) {
    PlaneBuffer& b = pdev->planeBuf[plane];
    EmptyBuffer(pdev, b);
    b.cbFilled = rest * pdev->cbPlaneLine;
    b.pCursor = b.pBase + b.cbFilled;
  }
  pdev->cLinesInBlock = rest;
  return TRUE;
}

// 2-bit planes (four wire lines to a device line, the 2-bit work planes two bits to a dot).
DWORD WorkLineBytes(const DriverPdev* pdev) { return (pdev->cxPlaneLine + 3) / 4; }

// Merges the low and high bit lines of a work line into two wire lines over the dots [left,
// right): the dots outside keep what the lines hold.
void MergeBitLines(const BYTE* low, const BYTE* high, BYTE* outLow, BYTE* outHigh, LONG left, LONG right) {
  if (right <= left) return;
  const LONG first = left / 8, last = (right - 1) / 8;
  for (LONG j = first; j <= last; ++j) {
    BYTE mask = 0xFF;
    if (j == first) mask &= BYTE(0xFF >> (left % 8));
    if (j == last && right % 8) mask &= BYTE(0xFF << (8 - right % 8));
    outLow[j] = BYTE((outLow[j] & ~mask) | (low[j] & mask));
    outHigh[j] = BYTE((outHigh[j] & ~mask) | (high[j] & mask));
  }
}

// The work planes of one 2-bit band conversion: L lines of every plane the module writes.
struct WorkPlanes {
  BYTE* plane[PLANE_COUNT] = {};
  ~WorkPlanes() {
    for (BYTE*& p : plane) PdevRelease(p);
  }
  bool Alloc(const DriverPdev* pdev, SIZE_T bytes) {
    for (int p = FirstPlane(pdev); p <= PLANE_BLACK; ++p)
      if (!(plane[p] = static_cast<BYTE*>(PdevAlloc(bytes ? bytes : 1)))) return false;
    return true;
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Document and pages

BOOL StartDocBand(SURFOBJ* pso, LPCWSTR pwszDocName) {
  DriverPdev* pdev = PdevOf(pso);
  if (!PdevValid(pdev)) return FALSE;
  const bool carried = (pdev->flState & PDEV_RESET_CARRIED) != 0;
  pdev->flState |= PDEV_DOC_OPEN | PDEV_FIRST_EMISSION;

  bool ok = true;
  if (!carried) {
    // A document given up (AbortDoc, a cancel) may leave a part-filled N-up sheet on the planes;
    // only a sheet that a reset carries into this document may hold any ink.
    ClearSheetPlanes(pdev);
    pdev->flColorantUse = 0;
    pdev->cPagesDone = 0;
    pdev->iPageOnSheet = 0;
    PdevRelease(pdev->pwszDocName);
    if (pwszDocName) {
      pdev->pwszDocName = CopyName(pwszDocName);
      ok = pdev->pwszDocName != nullptr;
    }
  }
  ok = ok && AllocSpoolBuffer(pdev);
  if (ok) {
    FreePlaneBuffers(pdev);
    const SIZE_T bytes = BlockBufferBytes(pdev);
    for (int plane = FirstPlane(pdev); plane <= PLANE_BLACK && ok; ++plane) {
      PlaneBuffer& b = pdev->planeBuf[plane];
      b.pBase = static_cast<BYTE*>(PdevAlloc(bytes));
      ok = b.pBase != nullptr;
      b.pCursor = b.pBase;
      b.cbFilled = 0;
      b.cbCapacity = ok ? DWORD(bytes) : 0;
    }
  }
  if (ok) {
    PdevRelease(pdev->pBlankLines);
    pdev->pBlankLines = static_cast<BYTE*>(PdevAlloc(SIZE_T(pdev->cySheet ? pdev->cySheet : 1) * 4));
    ok = pdev->pBlankLines != nullptr;
  }
  ok = ok && (pdev->jbigModule.hJbigModule || LoadCompressModule(pdev));
  ok = ok && (pdev->colorModule.hColorModule || LoadColorModule(pdev));
  if (ok) return TRUE;

  // A failed start leaves no document behind: no buffers, no modules, and no open document.
  ReleaseDocument(pdev);
  pdev->flState &= ~DWORD(PDEV_DOC_OPEN | PDEV_FIRST_EMISSION);
  return FALSE;
}

BOOL StartPageBand(SURFOBJ* pso) {
  DriverPdev* pdev = PdevOf(pso);
  if (!PdevValid(pdev) || (pdev->flState & PDEV_WRITE_FAILED)) return FALSE;
  return (pdev->flState & PDEV_DOC_OPEN) ? TRUE : FALSE;
}

BOOL BeginPageBands(SURFOBJ* pso, POINTL* pptl) {
  DriverPdev* pdev = PdevOf(pso);
  if (!PdevValid(pdev) || !pptl || !pdev->psoBand) return FALSE;
  if (!(pdev->flState & PDEV_DOC_OPEN) || (pdev->flState & PDEV_WRITE_FAILED)) return FALSE;
  BeginLogicalPage(pdev);

  pdev->cBandDone8 = 0;
  pdev->ptlBandOrigin = {0, 0};
  const DWORD flip = DWORD(pdev->dm.priv.FlipBits);
  LONG step;
  if (pdev->bTurned) {
    if (pdev->cBands == 1 || (flip & 0x2)) {
      step = pdev->sizlBand.cx >> 3;
    } else {
      pdev->ptlBandOrigin.x = pdev->sizlPrintable.cx - pdev->sizlBand.cx;
      step = 0;
    }
  } else if (pdev->cBands != 1 && (flip & 0x1)) {
    pdev->ptlBandOrigin.y = pdev->sizlPrintable.cy - pdev->sizlBand.cy;
    step = 0;
  } else {
    step = pdev->sizlBand.cy >> 3;
  }
  // A band larger than the page starts at the page's edge.
  if (pdev->ptlBandOrigin.x < 0) pdev->ptlBandOrigin.x = 0;
  if (pdev->ptlBandOrigin.y < 0) pdev->ptlBandOrigin.y = 0;
  const DWORD d8 = DWORD(BandingExtent(pdev)) / 8;
  pdev->cBandStep8 = step < 0 ? 0 : (DWORD(step) > d8 ? d8 : DWORD(step));
  *pptl = pdev->ptlBandOrigin;
  return TRUE;
}

BOOL AdvanceBand(SURFOBJ* pso, POINTL* pptl) {
  DriverPdev* pdev = PdevOf(pso);
  if (!PdevValid(pdev) || !pptl || !pdev->psoBand) return FALSE;
  if (!EmitBandChecked(pdev->psoBand)) {
    // The band is left white for whatever draws on it next.
    EraseBand(pdev);
    WriteQueuedBandRecords(pdev);
    return FALSE;
  }
  const DWORD s = pdev->cBandStep8;
  pdev->cBandDone8 += s;
  const DWORD flip = DWORD(pdev->dm.priv.FlipBits);
  LONG c;
  if (pdev->bTurned) {
    if (s) {
      pdev->ptlBandOrigin.x += (flip & 0x2) ? pdev->sizlBand.cx : -pdev->sizlBand.cx;
      c = pdev->sizlBand.cx;
    } else {
      c = pdev->sizlPrintable.cx - pdev->ptlBandOrigin.x;
    }
  } else {
    if (s) {
      pdev->ptlBandOrigin.y += (flip & 0x1) ? -pdev->sizlBand.cy : pdev->sizlBand.cy;
      c = pdev->sizlBand.cy;
    } else {
      c = pdev->sizlPrintable.cy - pdev->ptlBandOrigin.y;
    }
  }
  pdev->cBandStep8 = c > 0 ? DWORD(c >> 3) : 0;
  if (pdev->ptlBandOrigin.x < 0) pdev->ptlBandOrigin.x = 0;
  if (pdev->ptlBandOrigin.y < 0) pdev->ptlBandOrigin.y = 0;
  *pptl = pdev->ptlBandOrigin;

  const DWORD d8 = DWORD(BandingExtent(pdev)) / 8;
  BOOL result = TRUE;
  if (pdev->cBandDone8 >= d8) {
    *pptl = {-1, -1};
    // The page is complete: nothing of it is left for the page end to emit, which would otherwise
    // end the page a second time.
    pdev->cBandStep8 = 0;
    pdev->dm.dm.dmYResolution = pdev->sDpi;
    result = SpoolFlush(pdev);
  } else if (pdev->cBandDone8 + pdev->cBandStep8 >= d8) {
    pdev->cBandStep8 = d8 - pdev->cBandDone8;
  }
  const BOOL erased = EraseBand(pdev);
  // A failed band loop may not come back to this page: its queued records go out now.
  if (!result || !erased) WriteQueuedBandRecords(pdev);
  return result && erased;
}

BOOL EmitBandChecked(SURFOBJ* band) {
  DriverPdev* pdev = PdevOf(band);
  if (!PdevValid(pdev)) return FALSE;
  if (EngCheckAbort(band)) {
    WriteEndMark(pdev);
    return FALSE;
  }
  if (pdev->cBandStep8 == 0) return TRUE;
  return EmitBand(pdev, band, FALSE);
}

BOOL EmitBand(DriverPdev* pdev, SURFOBJ* band, BOOL last) {
  if (!PdevValid(pdev)) return FALSE;
  if (pdev->pBlankLines) {
    const SIZE_T held = SIZE_T(pdev->cySheet ? pdev->cySheet : 1) * 4;
    const SIZE_T wanted = (SIZE_T(pdev->cxSheet) + 7) / 8 * 8;
    memset(pdev->pBlankLines, 0, wanted < held ? wanted : held);
  }
  const bool nup = NupOn(pdev);
  BOOL complete = TRUE;
  BOOL result = TRUE;
  if (nup && !last) {
    complete = FALSE;
    result = TwoBit(pdev) ? ConvertNupBand2Bit(pdev, band, &complete) : ConvertNupBand(pdev, band, &complete);
  }
  if (complete) {
    BOOL firstPage = FALSE;
    if (pdev->flState & PDEV_FIRST_EMISSION) {
      if (pdev->cPagesDone == 0) {
        if (!WriteJobHeader(pdev)) return FALSE;
        pdev->flState |= PDEV_FIRST_PAGE_BEGUN;
        firstPage = TRUE;
      }
      pdev->flState &= ~DWORD(PDEV_FIRST_EMISSION);
    }
    if ((pdev->cBandDone8 == 0 || nup) && !StartPageRecords(pdev, firstPage)) {
      if (nup) ClearSheetPlanes(pdev);
      return FALSE;
    }
  }
  if (nup) {
    if (complete) {
      const BOOL flushed = FlushNupSheet(pdev);
      result = result && flushed;
    }
    return result;
  }
  return TwoBit(pdev) ? ConvertBand2Bit(pdev, band) : ConvertBand(pdev, band);
}

BOOL SendPageBand(SURFOBJ* pso) {
  DriverPdev* pdev = PdevOf(pso);
  if (!PdevValid(pdev) || !(pdev->flState & PDEV_DOC_OPEN)) return FALSE;
  // Whatever a broken-off band loop left queued goes out ahead of the page's end.
  WriteQueuedBandRecords(pdev);
  const bool nup = NupOn(pdev);
  if (nup && pdev->iPageOnSheet < SheetCells(pdev)) {
    POINTL at = {};
    GetNupPagePosition(pdev, 0, &at);
    const RECTL cell = {at.x, at.y, at.x + pdev->sizlPrintable.cx, at.y + pdev->sizlPrintable.cy};
    ClearBandRect(pdev->psoBand, &cell, 0xFFFFFF);
    return TRUE;
  }
  if (pdev->dm.dm.dmDuplex != DMDUP_SIMPLEX && pdev->ulSideState == 0) SetPageRotation(pdev);
  if (pdev->psoBand) EmitBandChecked(pdev->psoBand);
  BOOL cleared = TRUE;
  if (nup) {
    const RECTL whole = {0, 0, pdev->sizlBand.cx, pdev->sizlBand.cy};
    ClearBandRect(pdev->psoBand, &whole, 0xFFFFFF);
  } else {
    cleared = EraseBand(pdev);
  }
  if (!cleared || !SpoolFlush(pdev)) return FALSE;
  pdev->dm.dm.dmYResolution = pdev->sDpi;
  pdev->iPageOnSheet = 0;
  return cleared;
}

BOOL EndDocBand(SURFOBJ* pso, BOOL aborted) {
  if (DriverPdev* pdev = PdevOf(pso); PdevValid(pdev) && !aborted) WriteQueuedBandRecords(pdev);
  return EndDocument(pso, [](SURFOBJ*, DriverPdev* pdev) { return EmitBand(pdev, pdev->psoBand, TRUE); }, aborted);
}

// ---------------------------------------------------------------------------------------------
// Converters

BOOL ConvertBand(DriverPdev* pdev, SURFOBJ* band) {
  if (!PdevValid(pdev) || !EnsureScreenSets(pdev)) return FALSE;
  bool last = false;
  const LONG lines = BandLines(pdev, band, &last);
  const LONG across = pdev->bTurned ? pdev->sizlBandArea.cy : pdev->sizlBandArea.cx;
  BandSource src;
  const bool opened =
      lines > 0 && OpenBandSource(pdev, band, pdev->bTurned ? lines : across, pdev->bTurned ? across : lines, &src);
  if (lines > 0 && !opened) return FailBand(pdev, last);

  const DWORD d = LineFactor(pdev);
  LONG x0 = pdev->ptlPageShift.x, y0 = pdev->ptlPageShift.y * LONG(d);
  LONG w = src.width, wDest = src.width;
  if (Upscaled(pdev)) x0 *= 2, wDest *= 2;
  ScreenSet* screen = BandScreen(pdev);

  if (pdev->cBandDone8 == 0) {
    if (!WriteShiftLines(pdev, y0)) return FALSE;
    SetScreenPhase(screen, x0, y0 > 0 ? y0 : 0);
  }

  BOOL converted = TRUE;
  DWORD remaining = DWORD(src.rows) * d;
  // A shifted page is cut at the end of the plane, as the sheet's plane header announces it: its
  // lines past that would be more than the printer is told to take.
  const DWORD pageLines = pdev->cyPlane * d;
  const DWORD at = DWORD(y0 > 0 ? y0 : 0) + 8 * pdev->cBandDone8 * d;
  if (at >= pageLines)
    remaining = 0;
  else if (remaining > pageLines - at)
    remaining = pageLines - at;
  LONG row = 0;
  const int first = FirstPlane(pdev);
  while (remaining > 0) {
    DWORD n = pdev->cLinesPerBlock - pdev->cLinesInBlock;
    if (n > remaining) n = remaining;
    const LONG m = LONG(n / d);
    if (m == 0) break;
    PlaneDescriptor planes = {pdev->cxPlaneLine, n, pdev->cbPlaneLine, HasColorPlanes(pdev) ? 4u : 1u, 1, 0, {}};
    for (int p = first; p <= PLANE_BLACK; ++p) planes.plane[p] = pdev->planeBuf[p].pCursor;
    const BITMAPINFOHEADER info = SourceHeader(src, m);
    const RECTL source = {0, 0, w, m};
    const RECTL destination = {x0, 0, x0 + wDest, LONG(n)};
    if (!Convert(pdev, src.bits + SIZE_T(row) * src.rowBytes, &info, &source, &destination, &planes, &destination, screen))
      converted = FALSE;
    AdvanceScreenPhase(screen, n);
    for (int p = first; p <= PLANE_BLACK; ++p) {
      PlaneBuffer& b = pdev->planeBuf[p];
      b.pCursor += SIZE_T(n) * pdev->cbPlaneLine;
      b.cbFilled += n * pdev->cbPlaneLine;
    }
    pdev->cLinesInBlock += n;
    row += m;
    remaining -= n;
    if (pdev->cLinesInBlock >= pdev->cLinesPerBlock) {
      // A full block is coded behind the conversion of the next one.
      for (int p = first; p <= PLANE_BLACK; ++p)
        if (!QueueBandRecord(pdev, BAND_DESCRIPTOR(p), &pdev->planeBuf[p])) {
          WriteQueuedBandRecords(pdev);
          return FALSE;
        }
      pdev->cLinesInBlock = 0;
    }
  }
  if (last) {
    const BOOL ended = FinishPage(pdev);
    return ended && converted;
  }
  // A band that failed leaves nothing queued behind it.
  if (!converted) WriteQueuedBandRecords(pdev);
  return converted;
}

BOOL ConvertBand2Bit(DriverPdev* pdev, SURFOBJ* band) {
  if (!PdevValid(pdev) || !EnsureScreenSets(pdev)) return FALSE;
  bool last = false;
  const LONG lines = BandLines(pdev, band, &last);
  const LONG across = pdev->bTurned ? pdev->sizlBandArea.cy : pdev->sizlBandArea.cx;
  BandSource src;
  const bool opened =
      lines > 0 && OpenBandSource(pdev, band, pdev->bTurned ? lines : across, pdev->bTurned ? across : lines, &src);
  if (lines > 0 && !opened) return FailBand(pdev, last);
  ScreenSet* screen = BandScreen(pdev);
  const LONG x0 = pdev->ptlPageShift.x;
  const DWORD block = pdev->cLinesPerBlock;
  const int first = FirstPlane(pdev);

  DWORD r = 0;
  if (pdev->cBandDone8 == 0) {
    pdev->cLinesInBlock = 0;
    const LONG y0 = pdev->ptlPageShift.y;
    if (y0 > 0) {
      // Four wire lines to a device line: whole blocks of 64 device lines, then the rest.
      const DWORD blocks = DWORD(4 * y0) / block;
      for (DWORD i = 0; i < blocks; ++i)
        if (!WriteBlankSet(pdev, block)) return FALSE;
      r = 4 * (DWORD(y0) - 64 * blocks);
      if (r && !WriteBlankSet(pdev, r)) return FALSE;
      pdev->cLinesInBlock = r;
    }
    SetScreenPhase(screen, x0, y0 > 0 ? y0 : 0);
  }

  // A shifted page is cut at the end of the plane (see ConvertBand).
  const DWORD at = DWORD(pdev->ptlPageShift.y > 0 ? pdev->ptlPageShift.y : 0) + 8 * pdev->cBandDone8;
  DWORD L = DWORD(src.rows);
  if (at >= pdev->cyPlane)
    L = 0;
  else if (L > pdev->cyPlane - at)
    L = pdev->cyPlane - at;
  const DWORD cbWork = WorkLineBytes(pdev);
  const DWORD cb = pdev->cbPlaneLine;
  WorkPlanes work;
  if (L && !work.Alloc(pdev, SIZE_T(cbWork) * L)) return FailBand(pdev, last);
  SetScreenPhase(screen, pdev->bTurned ? pdev->ptlBandOrigin.y : pdev->ptlBandOrigin.x, LONG(pdev->cLines2Bit));

  DWORD used = COLORANT_USE_OK;
  if (L) {
    PlaneDescriptor planes = {pdev->cxPlaneLine, L, cbWork, HasColorPlanes(pdev) ? 4u : 1u, 2, 0, {}};
    for (int p = first; p <= PLANE_BLACK; ++p) planes.plane[p] = work.plane[p];
    const BITMAPINFOHEADER info = SourceHeader(src, LONG(L));
    const RECTL source = {0, 0, src.width, LONG(L)};
    const RECTL destination = {x0, 0, x0 + src.width, LONG(L)};
    used = Convert(pdev, src.bits, &info, &source, &destination, &planes, &destination, screen);
  }

  // The band's wire lines, 4L of them, from the PlaneBuffers grown to hold them.
  const SIZE_T need = SIZE_T(4) * L * cb;
  for (int p = first; p <= PLANE_BLACK; ++p) {
    PlaneBuffer& b = pdev->planeBuf[p];
    if (BufferBytes(pdev, b) < need) {
      PdevFree(b.pBase);
      b = {};
      if (need > 0xFFFFFFFFu || !(b.pBase = static_cast<BYTE*>(PdevAlloc(need)))) return FALSE;
      b.cbCapacity = DWORD(need);
      b.pCursor = b.pBase;
    }
    if (!(used & (COLORANT_USE_CYAN << p))) continue;
    for (DWORD k = 0; k < L; ++k)
      RepackLine2Bit(work.plane[p] + SIZE_T(k) * cbWork, pdev->cxPlaneLine, b.pBase + SIZE_T(4 * k) * cb,
                     b.pBase + SIZE_T(4 * k + 1) * cb);
  }

  // The lines continue the current block; records end at its 256-line boundaries, so that no
  // record is larger than the block the job header announces.
  BOOL ok = used != 0;
  DWORD sent = 0, inBlock = pdev->cLinesInBlock % block;
  while (sent < 4 * L) {
    DWORD take = block - inBlock;
    if (take > 4 * L - sent) take = 4 * L - sent;
    pdev->cLinesInBlock = take;
    // Each plane's coder codes the lines while the next band is drawn; the records go out in
    // this order.
    for (int p = first; p <= PLANE_BLACK; ++p)
      if (!QueueBandLines(pdev, BAND_DESCRIPTOR(p), pdev->planeBuf[p].pBase + SIZE_T(sent) * cb, take * cb)) {
        ok = FALSE;
        break;
      }
    if (!ok) break;
    sent += take;
    inBlock = (inBlock + take) % block;
  }
  for (int p = first; p <= PLANE_BLACK; ++p) EmptyBuffer(pdev, pdev->planeBuf[p]);
  pdev->cLinesInBlock = inBlock;
  pdev->cLines2Bit += L + r;
  if (!ok) WriteQueuedBandRecords(pdev);
  if (last) {
    const BOOL ended = FinishPage(pdev);
    return ended && ok;
  }
  return ok;
}

namespace {

// The band's place on the N-up sheet: its rectangle in logical-page coordinates mapped into the
// planes and cut to them. False when no plane line of it is on the sheet.
bool MapNupBand(DriverPdev* pdev, const BandSource& src, LONG lines, DWORD planeLines, RECTL* destination,
                RECTL* clip) {
  const POINTL o = pdev->ptlBandOrigin;
  RECTL r = pdev->bTurned ? RECTL{o.x, o.y, o.x + lines, o.y + src.width}
                          : RECTL{o.x, o.y, o.x + src.width, o.y + lines};
  MapRectToPlanes(pdev, &r);
  const LONG cx = LONG(pdev->cxPlane) * (Upscaled(pdev) ? 2 : 1);
  if (r.right > cx) r.right = cx;
  if (r.bottom > LONG(planeLines)) r.bottom = LONG(planeLines);
  *destination = r;
  *clip = r;
  if (clip->top < 0) clip->top = 0;
  if (clip->bottom < 0) clip->bottom = 0;
  return clip->top < clip->bottom && clip->left < clip->right;
}

}  // namespace

BOOL ConvertNupBand(DriverPdev* pdev, SURFOBJ* band, BOOL* complete) {
  if (!PdevValid(pdev) || !complete || !EnsureScreenSets(pdev)) return FALSE;
  bool last = false;
  const LONG lines = BandLines(pdev, band, &last);
  if (last && pdev->iPageOnSheet >= SheetCells(pdev)) *complete = TRUE;
  if (lines <= 0) return TRUE;
  const LONG across = pdev->bTurned ? pdev->sizlPage.cy : pdev->sizlPage.cx;
  BandSource src;
  if (!OpenBandSource(pdev, band, pdev->bTurned ? lines : across, pdev->bTurned ? across : lines, &src)) return FALSE;
  const DWORD planeLines = pdev->cyPlane * LineFactor(pdev);
  RECTL destination, clip;
  if (!MapNupBand(pdev, src, src.rows, planeLines, &destination, &clip)) {
    if (HasColorPlanes(pdev)) pdev->flColorantUse |= COLORANT_USE_OK;
    return TRUE;
  }
  ScreenSet* screen = BandScreen(pdev);
  SetScreenPhase(screen, clip.left, clip.top);
  PlaneDescriptor planes = {pdev->cxPlaneLine, planeLines, pdev->cbPlaneLine, HasColorPlanes(pdev) ? 4u : 1u, 1, 0, {}};
  for (int p = FirstPlane(pdev); p <= PLANE_BLACK; ++p) {
    if (!pdev->pPlane[p]) return FALSE;
    planes.plane[p] = pdev->pPlane[p];
  }
  const BITMAPINFOHEADER info = SourceHeader(src, src.rows);
  const RECTL source = {0, 0, src.width, src.rows};
  const DWORD used = Convert(pdev, src.bits, &info, &source, &destination, &planes, &clip, screen);
  if (HasColorPlanes(pdev)) pdev->flColorantUse |= used;
  return used ? TRUE : FALSE;
}

BOOL ConvertNupBand2Bit(DriverPdev* pdev, SURFOBJ* band, BOOL* complete) {
  if (!PdevValid(pdev) || !complete || !EnsureScreenSets(pdev)) return FALSE;
  bool last = false;
  const LONG lines = BandLines(pdev, band, &last);
  if (last && pdev->iPageOnSheet >= SheetCells(pdev)) *complete = TRUE;
  if (lines <= 0) return TRUE;
  const LONG across = pdev->bTurned ? pdev->sizlPage.cy : pdev->sizlPage.cx;
  BandSource src;
  if (!OpenBandSource(pdev, band, pdev->bTurned ? lines : across, pdev->bTurned ? across : lines, &src)) return FALSE;
  RECTL destination, clip;
  if (!MapNupBand(pdev, src, src.rows, pdev->cyPlane, &destination, &clip)) {
    if (HasColorPlanes(pdev)) pdev->flColorantUse |= COLORANT_USE_OK;
    return TRUE;
  }
  const int first = FirstPlane(pdev);
  for (int p = first; p <= PLANE_BLACK; ++p)
    if (!pdev->pPlane[p]) return FALSE;
  ScreenSet* screen = BandScreen(pdev);
  SetScreenPhase(screen, clip.left, destination.top);

  // The band's device lines in work planes of their own, line 0 at the destination's top.
  const DWORD L = DWORD(src.rows);
  const DWORD cbWork = WorkLineBytes(pdev);
  WorkPlanes work;
  if (!work.Alloc(pdev, SIZE_T(cbWork) * L)) return FALSE;
  PlaneDescriptor planes = {pdev->cxPlaneLine, L, cbWork, HasColorPlanes(pdev) ? 4u : 1u, 2, 0, {}};
  for (int p = first; p <= PLANE_BLACK; ++p) planes.plane[p] = work.plane[p];
  const BITMAPINFOHEADER info = SourceHeader(src, LONG(L));
  const RECTL source = {0, 0, src.width, LONG(L)};
  const RECTL workDestination = {destination.left, 0, destination.right, LONG(L)};
  const DWORD used = Convert(pdev, src.bits, &info, &source, &workDestination, &planes, &workDestination, screen);
  if (HasColorPlanes(pdev)) pdev->flColorantUse |= used;
  if (!used) return FALSE;

  // Each device line of the sheet fills its four wire lines from 4 x line on; rows above the
  // sheet's first line or past its last are not written.
  const DWORD cb = pdev->cbPlaneLine;
  const SIZE_T lineBytes = SIZE_T(RecordLineBytes(pdev));
  BYTE* low = static_cast<BYTE*>(PdevAlloc(2 * lineBytes + 2));
  if (!low) return FALSE;
  BYTE* high = low + lineBytes + 1;
  for (int p = first; p <= PLANE_BLACK; ++p) {
    for (DWORD k = 0; k < L; ++k) {
      const LONG line = destination.top + LONG(k);
      if (line < 0) continue;
      if (DWORD(line) >= pdev->cyPlane) break;
      RepackLine2Bit(work.plane[p] + SIZE_T(k) * cbWork, pdev->cxPlaneLine, low, high);
      BYTE* out = pdev->pPlane[p] + SIZE_T(4) * DWORD(line) * cb;
      MergeBitLines(low, high, out, out + cb, clip.left, clip.right);
    }
  }
  PdevFree(low);
  return TRUE;
}

BOOL FlushNupSheet(DriverPdev* pdev) {
  if (!PdevValid(pdev)) return FALSE;
  const DWORD n = SheetLines(pdev);
  const DWORD cb = pdev->cbPlaneLine;
  const DriverPrivate& priv = pdev->dm.priv;
  const int first = FirstPlane(pdev);
  struct ClearPlanes {
    DriverPdev* pdev;
    ~ClearPlanes() { ClearSheetPlanes(pdev); }
  };
  {
    ClearPlanes clear{pdev};
    for (int p = first; p <= PLANE_BLACK; ++p)
      if (!pdev->pPlane[p] || !pdev->planeBuf[p].pBase) return FALSE;
    // The sheet's lines never exceed what its planes hold.
    if (SIZE_T(n) * cb > SheetPlaneBytes(pdev)) return FALSE;
    if (SheetCells(pdev) != 1 && priv.PageBorderCopy != 0 && priv.LayoutMode != 1 && priv.LayoutMode != 2)
      DrawPageFrames(pdev, pdev->pPlane[PLANE_BLACK], pdev->cxPlane);

    if (pdev->bJbig) {
      pdev->cLinesInBlock = n;
      for (int p = first; p <= PLANE_BLACK; ++p)
        if (!WriteBandRecord(pdev, BAND_DESCRIPTOR(p), nullptr, pdev->pPlane[p], n * cb)) return FALSE;
      if (TwoBit(pdev) && n < pdev->cyPageAlloc) {
        // The rest of the announced height, from the blank PlaneBuffers a block at a time.
        for (DWORD done = n; done < pdev->cyPageAlloc;) {
          DWORD lines = pdev->cyPageAlloc - done;
          if (lines > pdev->cLinesPerBlock) lines = pdev->cLinesPerBlock;
          if (!WriteBlankSet(pdev, lines)) return FALSE;
          done += lines;
        }
      }
    } else {
      const DWORD block = pdev->cLinesPerBlock;
      for (DWORD at = 0; at < n; at += block) {
        const DWORD lines = n - at < block ? n - at : block;
        pdev->cLinesInBlock = block;
        for (int p = first; p <= PLANE_BLACK; ++p) {
          PlaneBuffer& b = pdev->planeBuf[p];
          if (BufferBytes(pdev, b) < SIZE_T(block) * cb) return FALSE;
          EmptyBuffer(pdev, b);
          memcpy(b.pBase, pdev->pPlane[p] + SIZE_T(at) * cb, SIZE_T(lines) * cb);
          b.cbFilled = block * cb;
          b.pCursor = b.pBase + b.cbFilled;
          if (!WriteBandRecord(pdev, BAND_DESCRIPTOR(p), &b, nullptr, 0)) return FALSE;
        }
      }
    }
  }
  return FinishPage(pdev);
}
