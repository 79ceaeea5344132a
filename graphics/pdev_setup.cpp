// Filling a new DriverPdev: the job's devmode, resolution mode, layout forcing, the job paper's
// geometry, the printable sheet and the plane-line sizes.
#include <cstring>

#include "default_devmode.h"
#include "model_data.h"
#include "model_queries.h"
#include "pdev.h"
#include "render_model.h"
#include "screens.h"
#include "spooler_info.h"

namespace {

bool IsCustomOrUserPaper(LONG id) { return id == PAPER_ID_CUSTOM || id >= PAPER_ID_FIRST_USER; }

// The step must not be zero. RoundUp(4961, 8) gives 4968 / 8 * 8 = 4968, and a value already on a
// multiple is unchanged.
DWORD RoundUp(DWORD value, DWORD step) { return (value + step - 1) / step * step; }

// The model's default paper: the paper of its PaperOrder row, or the first listed paper when the
// paper table lacks that one.
SHORT DefaultPaperId(const PrinterInfo* info) { return GetPaperIdByRow(info, GetDefaultPaperRow(info)); }

// Geometry of the paper; a paper the model does not have (an output paper or a user paper the
// model's list lacks) is printed on the model's default paper, so every later division has a
// real paper behind it. FALSE when even the default paper has no usable geometry.
BOOL GeometryOrDefault(DriverPdev* pdev, SHORT* paperId, PaperGeometry* g, PaperSizeRecord* size) {
  const LPCWSTR model = pdev->dm.priv.ModelName;
  // On fallback the caller's id is rewritten too, so ComputePaperGeometry stores in dmPaperSize
  // the paper whose geometry it really used.
  if (!GetPaperGeometry(model, pdev->pPrinterInfo, *paperId, g, size)) {
    const SHORT fallback = DefaultPaperId(pdev->pPrinterInfo);
    if (fallback == 0 || !GetPaperGeometry(model, pdev->pPrinterInfo, fallback, g, size)) return FALSE;
    *paperId = fallback;
  }
  return TRUE;
}

// The fields are signed, so this also catches a custom paper smaller than its two margins, whose
// printable area comes out zero or negative.
bool UsableGeometry(const PaperGeometry& g) {
  return g.PortraitArea[0] > 0 && g.PortraitArea[1] > 0 && g.Width > 0 && g.Length > 0;
}

// The job's own paper becomes the output paper only when none was chosen. This has to run before
// InitPdev maps custom and user ids, because the id copied here may be one of them.
void ApplyPosterLayout(DriverPrivate& p, DEVMODEW& dm) {
  if (!(p.OutputPaperFlags & 1)) {
    p.OutputPaperFlags |= 1;
    p.OutputPaper = dm.dmPaperSize;
    p.OutputCustomWidth = dm.dmPaperWidth;
    p.OutputCustomLength = dm.dmPaperLength;
  }
  p.BindArea &= ~0x10;
  p.DetailFlags |= 0x1;
  p.NupGridA = p.NupGridB = 1;
}

// The plain booklet gets a 1 x 2 grid, which ComputePaperGeometry treats as uneven and answers by
// toggling bTurned. With BookletFlags 0x20 the grid is 2 x 2, so the turn stays as the orientation
// set it.
void ApplyBookletLayout(DriverPrivate& p, DEVMODEW& dm) {
  dm.dmDuplex = DMDUP_HORIZONTAL;
  p.NupGridB = 2;
  const bool twoUp = (p.BookletFlags & 0x20) != 0;
  p.NupPages = twoUp ? 4 : 2;
  p.NupGridA = twoUp ? 2 : 1;
  p.PageBorder = 0;
  if (p.BookletFlags & 0x2) {
    if (dm.dmOrientation != DMORIENT_LANDSCAPE) {
      p.LandscapeRotate = 0;
      p.PortraitDirect = 0;
      p.NupOrder = twoUp ? 0x20001 : 0x20004;
    } else {
      p.LandscapeRotate = 1;
      p.PortraitDirect = 1;
      p.NupOrder = 0x20004;
    }
  } else {
    p.LandscapeRotate = 0;
    p.PortraitDirect = 0;
    p.NupOrder = 0x20001;
  }
  // The whole value is replaced, so any other bits set beside 0x10 are dropped.
  if (p.BindArea & 0x10) p.BindArea = 0x12;
}

// The first matching case wins, so two-bit engine-band jobs are settled before the resolution is
// looked at. For 6600 plane lines at 600 dpi, two-bit planes get 26400 rounded up to 26624 lines,
// while doubled lines get 2 * 6656 = 13312, rounded before doubling.
DWORD PageAllocLines(const DriverPdev* pdev) {
  const DWORD y = pdev->cyPlane;
  const WORD f = pdev->wResFlags;
  if ((f & RES_TWO_BIT) && EngineBandMode(pdev)) return RoundUp(4 * y, LINES_PER_BLOCK);
  if (pdev->sDpi == 600 && (f & RES_DOUBLE_LINES)) return 2 * RoundUp(y, LINES_PER_BLOCK);
  if (pdev->sDpi == 600 && (f & RES_TWO_BIT)) return RoundUp(4 * y, LINES_PER_BLOCK);
  if (pdev->sDpi == 300 && (f & RES_UPSCALED_300)) return 2 * RoundUp(y, LINES_PER_BLOCK);
  // 1,200 dpi with 2-bit planes sends four 1-bit lines per device line in the 2-bit JBIG
  // emission, so it is given the room of four lines as at 600 dpi.
  if (pdev->sDpi == 1200 && (f & RES_TWO_BIT)) return RoundUp(4 * y, LINES_PER_BLOCK);
  return RoundUp(y, LINES_PER_BLOCK);
}

}  // namespace

// Turns the devmode's tenths of a millimetre into 300-dpi dots, keeping the margins already in the
// geometry. A width of 2100 gives 2480 dots; with a left margin of 50 the printable width is 2380
// dots, recorded as 20150 hundredths of a millimetre. A size too large for a SHORT wraps negative
// and is then refused by UsableGeometry.
BOOL ConvertCustomPaper(DriverPdev* pdev, PaperGeometry* g, PaperSizeRecord* size) {
  g->Width = SHORT(LONG(pdev->dm.dm.dmPaperWidth) * 300 / 254);
  g->Length = SHORT(LONG(pdev->dm.dm.dmPaperLength) * 300 / 254);
  g->PortraitArea[0] = SHORT(g->Width - 2 * g->PortraitArea[2]);
  g->PortraitArea[1] = SHORT(g->Length - 2 * g->PortraitArea[3]);
  memcpy(g->LandscapeArea, g->PortraitArea, sizeof g->LandscapeArea);
  memcpy(g->LandscapeCommand, g->PortraitCommand, sizeof g->LandscapeCommand);
  g->LandscapeCommandCount = g->PortraitCommandCount;
  size->Width = LONG(g->PortraitArea[0]) * 2540 / 300;
  size->Length = LONG(g->PortraitArea[1]) * 2540 / 300;
  return TRUE;
}

// Needs bTurned, bPaperTurned, flNup and paperJob in their final state. It exchanges fields in
// place, so a second call on the same record would undo or mix up the first.
void SwapLandscapeFields(DriverPdev* pdev) {
  DEVMODEW& dm = pdev->dm.dm;
  DriverPrivate& p = pdev->dm.priv;
  PaperGeometry& j = pdev->paperJob;
  if (p.PrintMode != 0) {
    // Only the parity counts: two reasons to flip cancel out. The second and third tests exclude
    // each other, so the count never exceeds two.
    int flips = 0;
    if (j.Flags & 0x2) ++flips;
    if (pdev->bTurned && p.LandscapeRotate == 0) ++flips;
    if (!pdev->bTurned && (p.PortraitDirect || pdev->bPaperTurned == 1)) ++flips;
    if (flips & 1) p.FlipBits ^= 0x3;
  }
  // The portrait values are saved first because the turned case overwrites them, and the last step
  // may still need them for the landscape fields.
  SHORT portraitArea[4];
  BYTE portraitCommand[PAPER_COMMAND_BYTES];
  const SHORT portraitCount = j.PortraitCommandCount;
  memcpy(portraitArea, j.PortraitArea, sizeof portraitArea);
  memcpy(portraitCommand, j.PortraitCommand, sizeof portraitCommand);
  if (pdev->bTurned) {
    memcpy(j.PortraitArea, j.LandscapeArea, sizeof j.PortraitArea);
    memcpy(j.PortraitCommand, j.LandscapeCommand, sizeof j.PortraitCommand);
    j.PortraitCommandCount = j.LandscapeCommandCount;
  }
  // An uneven grid has already toggled bTurned, so this comparison recovers the devmode's
  // orientation. Portrait on a 1 x 2 grid has both sides true and keeps its sizes; landscape on
  // that grid has bTurned 0 and swaps them.
  if ((pdev->bTurned != 0) != ((pdev->flNup & NUP_UNEVEN_GRID) != 0)) {
    const SHORT w = j.Width;
    j.Width = j.Length;
    j.Length = w;
    const short pw = dm.dmPaperWidth;
    dm.dmPaperWidth = dm.dmPaperLength;
    dm.dmPaperLength = pw;
    const LONG sw = pdev->paperJobSize.Width;
    pdev->paperJobSize.Width = pdev->paperJobSize.Length;
    pdev->paperJobSize.Length = sw;
  }
  if ((dm.dmFields & DM_ORIENTATION) && dm.dmOrientation != DMORIENT_LANDSCAPE) {
    memcpy(j.LandscapeArea, portraitArea, sizeof j.LandscapeArea);
    memcpy(j.LandscapeCommand, portraitCommand, sizeof j.LandscapeCommand);
    j.LandscapeCommandCount = portraitCount;
  }
}

// Works with two papers: g, the sheet that is printed on, gives the plane size, and j, the job's
// paper, becomes paperJob. The resolution, the layout settings and the custom paper ids must be
// settled before the call, and flNup must be zero because it is only set here, not cleared.
BOOL ComputePaperGeometry(DriverPdev* pdev) {
  DEVMODEW& dm = pdev->dm.dm;
  DriverPrivate& p = pdev->dm.priv;
  if (!pdev->pPrinterInfo) return FALSE;

  SHORT a = dm.dmPaperSize;
  if (p.OutputPaperFlags & 1) {
    a = SHORT(p.OutputPaper);
    if (a == PAPER_ID_CUSTOM_263 || a == PAPER_ID_CUSTOM_264) {
      dm.dmPaperWidth = p.OutputCustomWidth;
      dm.dmPaperLength = p.OutputCustomLength;
    }
  }
  PaperGeometry g = {};
  PaperSizeRecord gSize = {};
  if (!GeometryOrDefault(pdev, &a, &g, &gSize)) return FALSE;
  if (g.Flags & 0x1) ConvertCustomPaper(pdev, &g, &gSize);

  PaperGeometry j = {};
  SHORT jobPaper = dm.dmPaperSize;
  if (!GeometryOrDefault(pdev, &jobPaper, &j, &pdev->paperJobSize)) return FALSE;
  if (j.Flags & 0x1) ConvertCustomPaper(pdev, &j, &pdev->paperJobSize);
  if (!UsableGeometry(g) || !UsableGeometry(j) || pdev->paperJobSize.Width <= 0 ||
      pdev->paperJobSize.Length <= 0)
    return FALSE;

  // Stored only now because the job's paper was read from this same field above.
  dm.dmPaperSize = a;
  pdev->bTurned = ((dm.dmFields & DM_ORIENTATION) && dm.dmOrientation == DMORIENT_LANDSCAPE) ? 1 : 0;
  pdev->bPaperTurned = (j.Flags & PAPER_FLAG_TURNED) ? 1 : 0;
  if (p.LayoutMode != 2 && (p.NupGridA != 1 || p.NupGridB != 1)) {
    pdev->flNup = NUP_ON | (p.NupGridA != p.NupGridB ? NUP_UNEVEN_GRID : 0);
    if (pdev->flNup & NUP_UNEVEN_GRID) pdev->bTurned ^= 1;
  }

  // Turning the page exchanges printable width with length and left margin with top margin. This
  // replaces the landscape area that ConvertCustomPaper copied unturned.
  j.LandscapeArea[0] = j.PortraitArea[1];
  j.LandscapeArea[1] = j.PortraitArea[0];
  j.LandscapeArea[2] = j.PortraitArea[3];
  j.LandscapeArea[3] = j.PortraitArea[2];
  pdev->paperJob = j;

  // Paper tables are in 300-dpi dots, so a printable width of 2380 becomes 4760 at 600 dpi.
  const LONG dpi = pdev->sDpi;
  const LONG w = LONG(g.PortraitArea[0]) * dpi / 300;
  const LONG l = LONG(g.PortraitArea[1]) * dpi / 300;
  if (w <= 0 || l <= 0) return FALSE;
  if (g.Flags & PAPER_FLAG_TURNED) {
    pdev->cySheet = DWORD(w);
    pdev->cxSheet = DWORD(l);
  } else {
    pdev->cxSheet = DWORD(w);
    pdev->cySheet = DWORD(l);
  }
  pdev->cxPlane = pdev->cxSheet;
  pdev->cyPlane = pdev->cySheet;
  // Comes last since it may swap dmPaperWidth and dmPaperLength, which ConvertCustomPaper had to
  // read unswapped.
  SwapLandscapeFields(pdev);
  return TRUE;
}

// hPrinter must already be set in the record. The signatures are written before the first failure
// return, so PdevValid can hold for a record whose set-up failed.
BOOL InitPdev(DriverPdev* pdev, const DEVMODEW* pdm, LPCWSTR driverName) {
  pdev->iSolidColor = 0xFFFFFFFFu;
  pdev->pRaster = GetRasterServices();
  pdev->dwSignature = pdev->dwSignature2 = DRIVER_PDEV_SIGNATURE;
  pdev->pwszDocName = nullptr;
  pdev->spool = {};
  pdev->ptlPageOffset = {};
  pdev->iBindEdge = 0;
  pdev->flNup = 0;
  pdev->dwJobId = 0;
  for (ScreenSet* s : {&pdev->screenColor, &pdev->screenColorTurned, &pdev->screenMono, &pdev->screenMonoTurned})
    for (ScreenPlane& plane : s->plane) plane.pMatrix = nullptr;
  memset(&pdev->colorModule, 0, sizeof pdev->colorModule);

  const ModelRecord* record = FindRenderModelRecord(driverName);
  pdev->pPrinterInfo = nullptr;
  pdev->flState = 0;
  if (!record) return FALSE;
  memcpy(&pdev->recordJob, record, sizeof pdev->recordJob);
  pdev->pPrinterInfo = &pdev->recordJob.Info;

  PRINTER_INFO_2W* printer = AllocPrinterInfo2(pdev->hPrinter);
  if (!printer) return FALSE;
  // The default is built for the printer's own driver; only this device's model is at hand here.
  const bool sameModel = printer->pDriverName && lstrcmpiW(printer->pDriverName, driverName) == 0;
  const int built = sameModel ? BuildDefaultDevmode(&pdev->dm, pdev->pPrinterInfo, driverName, printer->pDriverName) : 0;
  GlobalFree(printer);
  if (!built) return FALSE;

  if (pdm) MergeRenderDevmode(&pdev->dm, pdm, pdev->pPrinterInfo);

  DEVMODEW& dm = pdev->dm.dm;
  DriverPrivate& p = pdev->dm.priv;
  PrinterInfo* info = pdev->pPrinterInfo;
  if (p.DeviceOption & 0x1)
    info->wFinisherType |= FINISHER_INSTALLED;
  else
    info->wFinisherType &= ~FINISHER_INSTALLED;

  pdev->sDpi = QualityToResolution(info, dm.dmPrintQuality);
  pdev->wResFlags = WORD(DrawableModeFlags(QualityToModeFlags(info, dm.dmPrintQuality, p.UiQuality)));
  if (pdev->sDpi != 300 && pdev->sDpi != 600 && pdev->sDpi != 1200) return FALSE;

  if (p.JobType == 1 && dm.dmCopies == 1) p.JobType = 0;
  // Colour needs both settings; anything else is normalised to 8, so HasColorPlanes can test for 1
  // alone.
  if (!(p.ColorOn == 1 && dm.dmColor == DMCOLOR_COLOR)) p.ColorOn = 8;
  if (p.LayoutMode == 2) ApplyPosterLayout(p, dm);
  if (p.LayoutMode == 1) ApplyBookletLayout(p, dm);
  // ComputePaperGeometry takes the output paper's custom width and length only for these two ids,
  // so the mapping must precede it.
  if ((p.OutputPaperFlags & 1) && IsCustomOrUserPaper(p.OutputPaper))
    p.OutputPaper = (p.OutputPaperFlags & 0x10) ? PAPER_ID_CUSTOM_264 : PAPER_ID_CUSTOM_263;
  if (p.Switch706 && dm.dmScale < 100) dm.dmScale = 100;
  if (IsCustomOrUserPaper(dm.dmPaperSize))
    dm.dmPaperSize = p.UserPaperKind ? PAPER_ID_CUSTOM_264 : PAPER_ID_CUSTOM_263;
  dm.dmYResolution = pdev->sDpi;

  if (!ComputePaperGeometry(pdev)) return FALSE;

  pdev->cPagesDone = 0;
  pdev->cCopies = DWORD(dm.dmCopies);
  if (p.DuplexOn) {
    dm.dmCopies = 1;
    pdev->cCopies = 1;
  }
  const bool upscaled = pdev->sDpi == 300 && (pdev->wResFlags & RES_UPSCALED_300);
  if (upscaled) p.DetailFlags |= 0x8;

  // Lines are padded to whole bytes before any doubling. At 300 dpi upscaled, 2380 dots become
  // 2384, then 4768 dots or 596 bytes. Two-bit planes double only the byte count, and cxPlaneLine
  // still counts dots.
  pdev->cxPlaneLine = RoundUp(pdev->cxPlane, 8) * (upscaled ? 2 : 1);
  pdev->cbPlaneLine = pdev->cxPlaneLine / 8;
  if ((pdev->wResFlags & RES_TWO_BIT) && !EngineBandMode(pdev)) pdev->cbPlaneLine *= 2;
  pdev->cLinesPerBlock = LINES_PER_BLOCK;
  pdev->cLinesInBlock = 0;
  pdev->cyPageAlloc = PageAllocLines(pdev);

  pdev->ulSideState = 0;
  for (PlaneBuffer& b : pdev->planeBuf) b = {};
  for (HANDLE& h : pdev->jbigModule.hEncoder) h = nullptr;
  pdev->bPageBlank = 1;
  pdev->pBrushCache = CreateBrushCache();
  return pdev->pBrushCache ? TRUE : FALSE;
}
