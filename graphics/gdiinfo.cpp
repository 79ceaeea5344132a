// The engine's description of the device: GDIINFO for the job's page, sheet and scale, and
// DEVINFO with the capabilities, the default font and the RGB palette.
//
// Every quotient below divides by a paper extent, a grid count or the scale. The merge and the
// paper table keep them non-zero; a zero from other data gives a zero quotient, never a fault.
#include <cstdint>
#include <cstring>

#include "pdev.h"

namespace {

constexpr COLORINFO kColorInfo = {
    {6380, 3350, 0}, {2345, 6075, 0}, {1410, 932, 0}, {2000, 2450, 0}, {5210, 2100, 0},
    {4750, 5100, 0}, {3127, 3290, 0}, 12500, 12500, 12500, 585, 120, 0, 0, 0, 10000,
};

// Unsigned quotients as the device description computes them (32-bit results).
ULONG UDiv(uint64_t a, uint64_t b) { return b ? ULONG(a / b) : 0; }
LONG SDiv(int64_t a, int64_t b) { return b ? LONG(a / b) : 0; }

bool Booklet(const DriverPdev* pdev) { return pdev->dm.priv.LayoutMode == 1; }
bool Poster(const DriverPdev* pdev) { return pdev->dm.priv.LayoutMode == 2; }
// One page a sheet printed on the output paper of the paper options: the sheet is that paper,
// the page the document's.
bool FitsOutputPaper(const DriverPdev* pdev) {
  return (pdev->dm.priv.OutputPaperFlags & 0x1) && !Poster(pdev) && pdev->flNup == 0;
}

ULONG GridA(const DriverPdev* pdev) { return ULONG(pdev->dm.priv.NupGridA); }
ULONG GridB(const DriverPdev* pdev) { return ULONG(pdev->dm.priv.NupGridB); }

SIZEL NupCell(const DriverPdev* pdev) {
  if (pdev->bTurned) return {LONG(UDiv(pdev->cySheet, GridB(pdev))), LONG(UDiv(pdev->cxSheet, GridA(pdev)))};
  return {LONG(UDiv(pdev->cxSheet, GridA(pdev))), LONG(UDiv(pdev->cySheet, GridB(pdev)))};
}

}  // namespace

void BuildGdiInfo(DriverPdev* pdev, GDIINFO* gi, const PaperGeometry* paper, BOOL expand) {
  const DriverPrivate& p = pdev->dm.priv;
  const ULONG dpi = ULONG(pdev->sDpi);
  const ULONG scale = ULONG(pdev->dm.dm.dmScale > 0 ? pdev->dm.dm.dmScale : 0);
  const ULONG W = ULONG(paper->LandscapeArea[0] > 0 ? paper->LandscapeArea[0] : 0);
  const ULONG L = ULONG(paper->LandscapeArea[1] > 0 ? paper->LandscapeArea[1] : 0);
  const ULONG W0 = W * dpi / 300;
  const ULONG H0 = L * dpi / 300;
  const ULONG Wp = ULONG(paper->PortraitArea[0] > 0 ? paper->PortraitArea[0] : 0);
  const ULONG Lp = ULONG(paper->PortraitArea[1] > 0 ? paper->PortraitArea[1] : 0);
  const ULONG jobWidth = ULONG(pdev->paperJobSize.Width > 0 ? pdev->paperJobSize.Width : 0);
  const ULONG jobLength = ULONG(pdev->paperJobSize.Length > 0 ? pdev->paperJobSize.Length : 0);

  gi->ulVersion = 0x500;
  gi->ulTechnology = DT_RASPRINTER;
  gi->ulHorzSize = UDiv(jobWidth, scale);
  gi->ulVertSize = UDiv(jobLength, scale);

  ULONG horz, vert;
  if (expand) {
    pdev->sizlPrintable = {LONG(W0), LONG(H0)};
    horz = W0;
    vert = H0;
  } else if (pdev->flNup != 0) {
    const SIZEL cell = NupCell(pdev);
    pdev->sizlPrintable = cell;
    const ULONG cx = ULONG(cell.cx), cy = ULONG(cell.cy);
    if (GridA(pdev) == GridB(pdev) && !Booklet(pdev)) {
      horz = cx;
      vert = cy;
    } else {
      const bool byHeight = UDiv(uint64_t(cx) * 100, W) > UDiv(uint64_t(cy) * 100, L);
      if (byHeight) {
        vert = cy;
        horz = UDiv(uint64_t(W) * cy, L);
      } else {
        horz = cx;
        vert = UDiv(uint64_t(L) * cx, W);
      }
      if (Booklet(pdev) && (p.BookletFlags & 0x1)) {
        const uint64_t num = byHeight ? uint64_t(cy) * 300 : uint64_t(cx) * 300;
        const uint64_t den = byHeight ? uint64_t(L) * dpi : uint64_t(W) * dpi;
        gi->ulHorzSize = UDiv(uint64_t(gi->ulHorzSize) * num, den);
        gi->ulVertSize = UDiv(uint64_t(gi->ulVertSize) * num, den);
      }
      if (Booklet(pdev) && horz > W0) {
        horz = W0;
        vert = H0;
      }
    }
  } else if (Poster(pdev)) {
    pdev->sizlPrintable = pdev->bTurned ? SIZEL{LONG(pdev->cySheet), LONG(pdev->cxSheet)}
                                        : SIZEL{LONG(pdev->cxSheet), LONG(pdev->cySheet)};
    horz = ULONG(pdev->sizlPrintable.cx);
    vert = ULONG(pdev->sizlPrintable.cy);
  } else {
    const bool across = (pdev->bTurned != 0) != (pdev->bPaperTurned != 0);
    const ULONG X = across ? pdev->cySheet : pdev->cxSheet;
    const ULONG Y = across ? pdev->cxSheet : pdev->cySheet;
    ULONG px, py;
    if (UDiv(uint64_t(X) * 100, Wp) < UDiv(uint64_t(Y) * 100, Lp)) {
      px = X;
      py = UDiv(uint64_t(Lp) * X, Wp);
    } else {
      py = Y;
      px = UDiv(uint64_t(Wp) * Y, Lp);
    }
    if (px > X) px = X;
    if (py > Y) py = Y;
    pdev->sizlPrintable = {LONG(px), LONG(py)};
    horz = px;
    vert = py;
  }
  gi->ulHorzRes = horz;
  gi->ulVertRes = vert;

  gi->cBitsPixel = 24;
  gi->cPlanes = 1;
  gi->ulNumColors = 8;
  gi->flRaster = 0;
  gi->ulDACRed = gi->ulDACGreen = gi->ulDACBlue = 0;

  gi->ulLogPixelsX = gi->ulLogPixelsY = ULONG(UDiv(uint64_t(horz) * scale * 254, jobWidth) / 10);
  gi->ulAspectX = gi->ulAspectY = 500;
  gi->ulAspectXY = 707;
  gi->xStyleStep = gi->yStyleStep = 1;
  gi->denStyleStep = LONG(dpi / 25);

  const int64_t V = vert;
  gi->ptlPhysOffset = {SDiv(V * paper->PortraitArea[2], L), SDiv(V * paper->PortraitArea[3], L)};
  gi->szlPhysSize = {SDiv(V * paper->Width, L), SDiv(V * paper->Length, L)};
  gi->ciDevice = kColorInfo;
  gi->ulDevicePelsDPI = 0;
}

DWORD ComputeGdiScale(DriverPdev* pdev, GDIINFO* a, GDIINFO* b, DWORD sheetHeight) {
  // Driver expansion gives the page the whole paper. On an N-up or booklet sheet that would make
  // every cell as large as the sheet and put all but the first page of a side off the paper, so a
  // sheet of several pages keeps its cells whatever the flag says. A page fitted to the output
  // paper is the document paper's page at that paper's full size, which the sheet of another
  // paper cuts or leaves in a corner: it is fitted into the sheet in its shape instead.
  const BOOL expand = ((pdev->dm.priv.DetailFlags & 0x1) && pdev->flNup == 0 && !FitsOutputPaper(pdev)) ? TRUE : FALSE;
  BuildGdiInfo(pdev, a, &pdev->paperJob, expand);
  BuildGdiInfo(pdev, b, &pdev->paperJob, expand);
  if (!Booklet(pdev)) return 0;
  const bool twoUp = (pdev->dm.priv.BookletFlags & 0x20) != 0;
  const short orientation = pdev->dm.dm.dmOrientation;
  const bool vertical = (orientation == DMORIENT_PORTRAIT && twoUp) || (orientation == DMORIENT_LANDSCAPE && !twoUp);
  const DWORD e = vertical ? b->ulVertRes : b->ulHorzRes;
  // Pages larger than the sheet leave no room to shift, rather than a wrapped-around one.
  return sheetHeight > 2 * e ? (sheetHeight - 2 * e) / 2 : 0;
}

void FillGdiInfo(DriverPdev* pdev, ULONG cjCaps, ULONG* pdevcaps) {
  const DriverPrivate& p = pdev->dm.priv;
  const size_t copied = cjCaps < sizeof(GDIINFO) ? cjCaps : sizeof(GDIINFO);
  GDIINFO a = {};
  GDIINFO b = {};
  if (pdevcaps) memcpy(&a, pdevcaps, copied);

  const DWORD cySheetBefore = pdev->cySheet;
  const DWORD cxSheetBefore = pdev->cxSheet;
  DWORD h = ComputeGdiScale(pdev, &a, &b, pdev->cySheet);
  LONG g = GetBindingGutter(pdev);
  pdev->sGutter = SHORT(g);

  // Room across the binding edge; with N-up the cell takes the page's place in the same rule.
  LONG freeRoom;
  if (p.BindArea & 0x1)
    freeRoom = LONG(pdev->cxSheet) - LONG(pdev->bTurned ? b.ulVertRes : b.ulHorzRes);
  else
    freeRoom = LONG(pdev->cySheet) - LONG(pdev->bTurned ? b.ulHorzRes : b.ulVertRes);

  if (g > LONG(2 * h) || (!Booklet(pdev) && (p.BindArea & 0x10) && freeRoom < g)) {
    if (Booklet(pdev)) g -= SDiv((int64_t(pdev->cySheet) - g) * 2 * int64_t(h), pdev->cySheet);
    const LONG m = freeRoom < g ? freeRoom : g;
    DWORD& axis = (p.BindArea & 0x1) ? pdev->cxSheet : pdev->cySheet;
    DWORD& other = (p.BindArea & 0x1) ? pdev->cySheet : pdev->cxSheet;
    const int64_t extent = axis;
    int64_t shrunk = pdev->flNup ? extent - g : SDiv((extent - g) * extent, extent - m);
    if (shrunk < 0) shrunk = 0;
    other = DWORD(UDiv(uint64_t(other) * uint64_t(shrunk), uint64_t(extent)));
    axis = DWORD(shrunk);
    h = ComputeGdiScale(pdev, &a, &b, pdev->cySheet);
  }
  if (Booklet(pdev)) pdev->lBookletShift = LONG(h) >> 1;

  pdev->sizlPage = {LONG(b.ulHorzRes), LONG(b.ulVertRes)};

  LONG centre;
  if (p.BindArea & 0x1)
    centre = LONG(cySheetBefore) - (pdev->flNup ? LONG(pdev->cySheet) : LONG(pdev->bTurned ? b.ulHorzRes : b.ulVertRes));
  else
    centre = LONG(cxSheetBefore) - (pdev->flNup ? LONG(pdev->cxSheet) : LONG(pdev->bTurned ? b.ulVertRes : b.ulHorzRes));
  centre /= 2;
  if (!Booklet(pdev) && !((p.BindArea & 0x10) && pdev->sGutter != 0)) centre = 0;
  pdev->lCentreShift = DWORD(centre);

  // The fitted page fills the sheet across or down; the room left on the other axis is shared by
  // both sides. A binding gutter places the page by its own rule.
  pdev->ptlFitShift = {0, 0};
  if (FitsOutputPaper(pdev) && !((p.BindArea & 0x10) && pdev->sGutter != 0)) {
    const LONG across = pdev->bTurned ? pdev->sizlPrintable.cy : pdev->sizlPrintable.cx;
    const LONG down = pdev->bTurned ? pdev->sizlPrintable.cx : pdev->sizlPrintable.cy;
    if (LONG(pdev->cxSheet) > across) pdev->ptlFitShift.x = (LONG(pdev->cxSheet) - across) / 2;
    if (LONG(pdev->cySheet) > down) pdev->ptlFitShift.y = (LONG(pdev->cySheet) - down) / 2;
  }

  const LONG gridA = p.NupGridA, gridB = p.NupGridB;
  if (pdev->bTurned)
    pdev->sizlNupSheet = {pdev->sizlPrintable.cy * gridA, pdev->sizlPrintable.cx * gridB};
  else
    pdev->sizlNupSheet = {pdev->sizlPrintable.cx * gridA, pdev->sizlPrintable.cy * gridB};

  a.ulPrimaryOrder = PRIMARY_ORDER_ABC;
  a.ulHTPatternSize = HT_PATSIZE_6x6_M;
  a.ulHTOutputFormat = HT_FORMAT_24BPP;
  a.flHTFlags = HT_FLAG_HAS_BLACK_DYE;
  if (pdevcaps) memcpy(pdevcaps, &a, copied);
}

BOOL FillDevInfo(DriverPdev* pdev, ULONG cjDevInfo, DEVINFO* pdi) {
  const DriverPrivate& p = pdev->dm.priv;
  DEVINFO di = {};
  di.flGraphicsCaps = GCAPS_HALFTONE | GCAPS_COLOR_DITHER | GCAPS_MONO_DITHER | GCAPS_DITHERONREALIZE;
  if (p.LayoutMode != 1 && p.LayoutMode != 2 && p.DuplexOn == 0 && p.ImageSwitch == 0 &&
      !(p.WatermarkFlags & 0x1) && !(p.DetailFlags & 0x8000))
    di.flGraphicsCaps |= GCAPS_DONTJOURNAL;

  if (pdev->wszDefaultFont[0]) {
    di.lfDefaultFont.lfCharSet = DEFAULT_CHARSET;
    DWORD chars = pdev->cbDefaultFont / sizeof(WCHAR);
    if (chars > LF_FACESIZE - 1) chars = LF_FACESIZE - 1;
    if (chars > DEFAULT_FONT_CHARS - 1) chars = DEFAULT_FONT_CHARS - 1;
    memcpy(di.lfDefaultFont.lfFaceName, pdev->wszDefaultFont, chars * sizeof(WCHAR));
    di.lfDefaultFont.lfFaceName[chars] = 0;
  }

  if (pdev->hpalDefault) {
    EngDeletePalette(pdev->hpalDefault);
    pdev->hpalDefault = nullptr;
  }
  di.cxDither = USHORT(pdev->cxDither);
  di.cyDither = USHORT(pdev->cyDither);
  di.iDitherFormat = BMF_24BPP;

  pdev->hpalDefault = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  if (!pdev->hpalDefault) return FALSE;
  di.hpalDefault = pdev->hpalDefault;
  if (pdi) memcpy(pdi, &di, cjDevInfo < sizeof di ? cjDevInfo : sizeof di);
  return TRUE;
}
