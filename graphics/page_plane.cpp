// The PagePlaneMode document and page cycle: StartDoc sets up the SpoolBuffer and PlaneBuffers and
// loads the outside modules; each page start places the logical page; the page end (or the end of
// an N-up sheet) emits the PagePlanes; EndDoc flushes a part-filled sheet and writes the trailer.
#include <cstring>

#include "job/escapes.h"
#include "job/pjl.h"
#include "job/spool.h"
#include "layout/frames.h"
#include "layout/imposition.h"
#include "output/modules.h"
#include "output/records.h"
#include "page_plane.h"

namespace {

DriverPdev* PdevOf(SURFOBJ* pso) { return pso ? reinterpret_cast<DriverPdev*>(pso->dhpdev) : nullptr; }

bool NupOn(const DriverPdev* pdev) { return (pdev->flNup & NUP_ON) != 0; }

DWORD SheetCells(const DriverPdev* pdev) {
  const LONG a = pdev->dm.priv.NupGridA, b = pdev->dm.priv.NupGridB;
  return DWORD(a < 1 ? 1 : a) * DWORD(b < 1 ? 1 : b);
}

bool TwoBit(const DriverPdev* pdev) { return (pdev->wResFlags & RES_TWO_BIT) != 0; }

LPWSTR CopyName(LPCWSTR name) {
  const int chars = lstrlenW(name) + 1;
  LPWSTR copy = static_cast<LPWSTR>(PdevAlloc(SIZE_T(chars) * sizeof(WCHAR)));
  if (copy) memcpy(copy, name, SIZE_T(chars) * sizeof(WCHAR));
  return copy;
}

// The sheet is skipped when blank-page skip is on for a simplex N-up job outside booklets.
bool BlankSkipApplies(const DriverPdev* pdev) {
  const DriverPrivate& p = pdev->dm.priv;
  return p.LayoutMode == 0 && pdev->dm.dm.dmDuplex == DMDUP_SIMPLEX && p.DuplexOn == 0 && p.NupPages > 1 &&
         p.BlankPaperSkip != 0;
}

// Clears the page planes and the ink state of the sheet on them.
void ClearSheetInk(DriverPdev* pdev) {
  const SIZE_T bytes = SIZE_T(PagePlaneLines(pdev)) * pdev->cbPlaneLine;
  pdev->bFourInkBlack = 0;
  pdev->cLinesInBlock = 0;
  for (BYTE* plane : pdev->pPlane)
    if (plane) memset(plane, 0, bytes);
}

void DrawFrames(DriverPdev* pdev) {
  const DriverPrivate& p = pdev->dm.priv;
  if (SheetCells(pdev) == 1 || p.PageBorderCopy == 0 || p.LayoutMode == 1 || p.LayoutMode == 2) return;
  BYTE* k = pdev->pPlane[PLANE_BLACK];
  if (TwoBit(pdev))
    DrawPageFrames2Bit(pdev, k, pdev->cxPlane);
  else if (pdev->sDpi == 300 && (pdev->wResFlags & RES_UPSCALED_300))
    DrawPageFramesUpscaled(pdev, k, pdev->cxPlane);
  else
    DrawPageFrames(pdev, k, pdev->cxPlane);
}

// Raw 1-bit planes: chunks of 256 plane lines through the PlaneBuffers; the last chunk carries the
// rest of the page and is still a block of 256 lines, zero beyond the page, and blank blocks
// follow up to the height the plane header announces.
//
// Four-ink black is reduced over the whole page first, as for JBIG: the reduction looks one line
// further on and 16 bytes ahead, so reducing chunk by chunk would keep colour ink under black on
// the last line of every chunk, and a raw sheet would print otherwise than the same sheet coded.
BOOL WriteRawChunks(DriverPdev* pdev, bool colour, DWORD lines) {
  const DWORD cb = pdev->cbPlaneLine;
  if (colour && pdev->bFourInkBlack) {
    for (int plane = PLANE_CYAN; plane <= PLANE_BLACK; ++plane)
      if (!pdev->pPlane[plane]) return FALSE;
    ReduceFourInkBlack(pdev, pdev->pPlane[PLANE_CYAN], pdev->pPlane[PLANE_MAGENTA], pdev->pPlane[PLANE_YELLOW],
                       pdev->pPlane[PLANE_BLACK], SIZE_T(lines) * cb);
  }
  // The plane header announces cyPageAlloc lines, which with doubled lines (2 x R(cyPlane)) can
  // be a block more than the page's own lines fill; that block goes out blank, as the coded
  // planes carry it as blank stripes, so that the printer gets every line the header counts.
  const DWORD total = lines > pdev->cyPageAlloc ? lines : pdev->cyPageAlloc;
  for (DWORD first = 0; first < total; first += LINES_PER_BLOCK) {
    const DWORD left = first < lines ? lines - first : 0;
    const DWORD n = left < LINES_PER_BLOCK ? left : LINES_PER_BLOCK;
    const SIZE_T offset = SIZE_T(first < lines ? first : 0) * cb;
    const SIZE_T bytes = SIZE_T(n) * cb;
    pdev->cLinesInBlock = LINES_PER_BLOCK;
    for (int plane = colour ? PLANE_CYAN : PLANE_BLACK; plane <= PLANE_BLACK; ++plane) {
      PlaneBuffer& buffer = pdev->planeBuf[plane];
      if (!buffer.pBase || !pdev->pPlane[plane]) return FALSE;
      memcpy(buffer.pBase, pdev->pPlane[plane] + offset, bytes);
      memset(buffer.pBase + bytes, 0, SIZE_T(LINES_PER_BLOCK - n) * cb);
      buffer.pCursor = buffer.pBase + SIZE_T(LINES_PER_BLOCK) * cb;
      buffer.cbFilled = LINES_PER_BLOCK * cb;
      if (!WriteBandRecord(pdev, BAND_DESCRIPTOR(plane), &buffer, buffer.pBase, buffer.cbFilled)) return FALSE;
    }
  }
  return TRUE;
}

// 2-bit planes, raw or JBIG: chunks of 64 device lines, each device line split into its low-bit
// line, its high-bit line and two blank lines, so that a chunk fills one block of 256 record lines.
// The records carry bit lines in every mode; packed 2-bit lines never go out as they lie.
BOOL WriteRepackedChunks(DriverPdev* pdev, bool colour, DWORD lines) {
  const DWORD cb = pdev->cbPlaneLine;
  const DWORD h = RecordLineBytes(pdev);
  // One bit line holds the dots of one device line; a plane line wider than two bit lines would
  // not fit the buffer's layout.
  if (h == 0 || SIZE_T(h) * 2 < cb) return FALSE;
  const DWORD perChunk = LINES_PER_BLOCK / 4;
  const SIZE_T blockBytes = SIZE_T(LINES_PER_BLOCK) * h;
  for (DWORD first = 0; first < lines; first += perChunk) {
    const DWORD n = lines - first < perChunk ? lines - first : perChunk;
    pdev->cLinesInBlock = LINES_PER_BLOCK;
    for (int plane = colour ? PLANE_CYAN : PLANE_BLACK; plane <= PLANE_BLACK; ++plane) {
      PlaneBuffer& buffer = pdev->planeBuf[plane];
      const BYTE* source = pdev->pPlane[plane];
      if (!buffer.pBase || !source) return FALSE;
      memset(buffer.pBase, 0, blockBytes);
      for (DWORD line = 0; line < n; ++line) {
        BYTE* out = buffer.pBase + SIZE_T(line) * 4 * h;
        RepackLine2BitTable(source + SIZE_T(first + line) * cb, cb, out, out + h);
      }
      buffer.pCursor = buffer.pBase + blockBytes;
      buffer.cbFilled = DWORD(blockBytes);
      // Each plane's coder codes its blocks while the next chunk is repacked; the records still
      // go out in this order.
      if (!QueueBandRecord(pdev, BAND_DESCRIPTOR(plane), &buffer)) {
        WriteQueuedBandRecords(pdev);
        return FALSE;
      }
    }
  }
  // Every block is coded and written before the page's end ends the encoders.
  return WriteQueuedBandRecords(pdev);
}

// JBIG 1-bit planes: each plane is coded whole, one record per plane delivery.
BOOL WriteWholePlanes(DriverPdev* pdev, bool colour, DWORD lines) {
  const SIZE_T bytes = SIZE_T(lines) * pdev->cbPlaneLine;
  if (bytes > 0xFFFFFFFFu) return FALSE;
  pdev->cLinesInBlock = lines;
  if (colour && pdev->bFourInkBlack)
    ReduceFourInkBlack(pdev, pdev->pPlane[PLANE_CYAN], pdev->pPlane[PLANE_MAGENTA], pdev->pPlane[PLANE_YELLOW],
                       pdev->pPlane[PLANE_BLACK], bytes);
  // The planes are coded side by side (the coder is most of a sheet's time); their records still
  // go out C, M, Y, K.
  DWORD planes[PLANE_COUNT];
  const BYTE* data[PLANE_COUNT];
  DWORD count = 0;
  for (int plane = colour ? PLANE_CYAN : PLANE_BLACK; plane <= PLANE_BLACK; ++plane) {
    if (!pdev->pPlane[plane]) return FALSE;
    planes[count] = DWORD(plane);
    data[count++] = pdev->pPlane[plane];
  }
  return WriteCodedPlanes(pdev, planes, count, data, DWORD(bytes));
}

}  // namespace

void FreePlaneBuffers(DriverPdev* pdev) {
  for (PlaneBuffer& b : pdev->planeBuf) {
    PdevFree(b.pBase);
    b = {};
  }
}

void ReleaseDocument(DriverPdev* pdev) {
  PdevRelease(pdev->pwszDocName);
  FreeSpoolBuffer(pdev);
  FreePlaneBuffers(pdev);
  PdevRelease(pdev->pBlankLines);
  UnloadCompressModule(pdev);
  UnloadColorModule(pdev);
}

BOOL EndDocument(SURFOBJ* pso, BOOL (*emitSheet)(SURFOBJ* pso, DriverPdev* pdev), BOOL aborted) {
  DriverPdev* pdev = PdevOf(pso);
  if (!PdevValid(pdev)) return FALSE;
  BOOL ok = TRUE;
  if (aborted) {
    // An aborted document's queued blocks and part-filled sheet are not written after the abort.
    DiscardBandCoding(pdev);
  } else if (pdev->iPageOnSheet != 0 && NupOn(pdev)) {
    ok = emitSheet(pso, pdev);
    // A failed write is sticky in the record: SpoolFlush marks it.
    ok = SpoolFlush(pdev) && ok;
    pdev->iPageOnSheet = 0;
  }
  // The trailer closes the job header. A document that never wrote one (every sheet dropped as
  // blank, or cancelled at its first band) stays an empty job: a trailer alone would be a job end
  // without its job. An aborted document whose header went out is closed too: a print processor
  // that gives up on a damaged page has sent the sheets before it, and a printer left inside a
  // job waits for the rest of it.
  const bool headerOut = !(pdev->flState & PDEV_FIRST_EMISSION) || pdev->cPagesDone != 0;
  if (ok && (pdev->flState & PDEV_FIRST_PAGE_BEGUN) && headerOut) {
    if (!WriteJobTrailer(pdev)) ok = FALSE;
    ok = SpoolFlush(pdev) && ok;
  }
  // The document's memory and modules go whatever happened above, so that a failed end never
  // keeps a module loaded or a buffer allocated past its document.
  ReleaseDocument(pdev);
  FreeDocumentJobValues(pdev);
  pdev->flState &= ~DWORD(PDEV_DOC_OPEN | PDEV_FIRST_PAGE_BEGUN | PDEV_RESET_CARRIED);
  return ok;
}

BOOL StartDocPlane(SURFOBJ* pso, LPCWSTR pwszDocName) {
  DriverPdev* pdev = PdevOf(pso);
  if (!PdevValid(pdev)) return FALSE;
  const bool carried = (pdev->flState & PDEV_RESET_CARRIED) != 0;
  pdev->flState |= PDEV_DOC_OPEN | PDEV_FIRST_EMISSION;
  // Brushes realized in an earlier document were made with that document's transforms.
  if (pdev->pRaster && pdev->pRaster->pfnForgetBrushes) pdev->pRaster->pfnForgetBrushes(pdev);

  bool ok = true;
  if (!carried) {
    // A document given up (AbortDoc, a cancel) leaves its ink on the planes: only a sheet that
    // a reset carries into this document may hold any.
    ClearSheetInk(pdev);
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
  if (ok && (!pdev->bJbig || TwoBit(pdev))) {
    // All four buffers, whatever the colour mode: a colour job's monochrome sheet and its colour
    // sheets both go through them. With 2-bit planes the buffers also hold the split bit lines.
    const SIZE_T bytes = SIZE_T(pdev->cLinesPerBlock + 1) * pdev->cbPlaneLine * (TwoBit(pdev) ? 2 : 1);
    FreePlaneBuffers(pdev);
    for (PlaneBuffer& b : pdev->planeBuf) {
      b.pBase = static_cast<BYTE*>(PdevAlloc(bytes));
      if (!b.pBase) {
        ok = false;
        break;
      }
      b.pCursor = b.pBase;
      b.cbFilled = 0;
      b.cbCapacity = 0;
    }
  }
  ok = ok && (pdev->jbigModule.hJbigModule || LoadCompressModule(pdev));
  ok = ok && (pdev->colorModule.hColorModule || LoadColorModule(pdev));
  if (ok) return TRUE;

  // A failed start leaves no document behind: no buffers, no modules, and no open document.
  ReleaseDocument(pdev);
  pdev->flState &= ~DWORD(PDEV_DOC_OPEN | PDEV_FIRST_EMISSION);
  return FALSE;
}

BOOL StartPagePlane(SURFOBJ* pso) {
  DriverPdev* pdev = PdevOf(pso);
  if (!PdevValid(pdev) || (pdev->flState & PDEV_WRITE_FAILED)) return FALSE;
  if (!(pdev->flState & PDEV_DOC_OPEN)) return FALSE;
  BeginLogicalPage(pdev);
  pdev->cBandDone8 = 0;
  return TRUE;
}

BOOL SendPagePlane(SURFOBJ* pso) {
  DriverPdev* pdev = PdevOf(pso);
  // The engine never hands this hook a foreign surface, but a record that is not ours is never
  // read.
  if (!PdevValid(pdev) || !(pdev->flState & PDEV_DOC_OPEN)) return FALSE;
  if (NupOn(pdev)) {
    if (pdev->iPageOnSheet < SheetCells(pdev)) return TRUE;
    pdev->ptlPageOffset = pdev->ptlPageShift;
  }
  if (pdev->dm.dm.dmDuplex != DMDUP_SIMPLEX && pdev->ulSideState == 0) SetPageRotation(pdev);
  BOOL result;
  if (EngCheckAbort(pso)) {
    WriteEndMark(pdev);
    result = FALSE;
  } else {
    result = EmitPagePlanes(pdev);
  }
  if (!SpoolFlush(pdev)) return FALSE;
  pdev->dm.dm.dmYResolution = pdev->sDpi;
  pdev->iPageOnSheet = 0;
  return result;
}

BOOL EndDocPlane(SURFOBJ* pso, BOOL aborted) {
  return EndDocument(
      pso,
      [](SURFOBJ* surface, DriverPdev* pdev) -> BOOL {
        if (EngCheckAbort(surface)) {
          WriteEndMark(pdev);
          return FALSE;
        }
        return EmitPagePlanes(pdev);
      },
      aborted);
}

BOOL EmitPagePlanes(DriverPdev* pdev) {
  if (!PdevValid(pdev)) return FALSE;
  const DWORD lines = PagePlaneLines(pdev);
  const SIZE_T pageBytes = SIZE_T(lines) * pdev->cbPlaneLine;
  BYTE** planes = pdev->pPlane;
  if (!planes[PLANE_BLACK]) return FALSE;

  if (BlankSkipApplies(pdev) &&
      IsPageBlank(pdev, planes[PLANE_CYAN], planes[PLANE_MAGENTA], planes[PLANE_YELLOW], planes[PLANE_BLACK],
                  pageBytes)) {
    // Nothing of the sheet is written and no page is counted; the next sheet starts clean and
    // empty, as after a sheet that was written (a reset that flushes a blank part-filled sheet
    // hands this count on to the new record).
    pdev->bFourInkBlack = 0;
    pdev->flColorantUse = 0;
    pdev->iPageOnSheet = 0;
    return TRUE;
  }

  BOOL firstPage = FALSE;
  if (pdev->flState & PDEV_FIRST_EMISSION) {
    if (pdev->cPagesDone == 0) {
      if (!WriteJobHeader(pdev)) return FALSE;
      pdev->flState |= PDEV_FIRST_PAGE_BEGUN;
      firstPage = TRUE;
    }
    pdev->flState &= ~DWORD(PDEV_FIRST_EMISSION);
  }

  // From here on the planes are cleared whatever happens, so that a failed sheet never shows
  // through on the next one.
  struct ClearPlanes {
    DriverPdev* pdev;
    ~ClearPlanes() { ClearSheetInk(pdev); }
  };

  // The colour decision of the plane headers decides which planes follow them.
  const bool colour = IsColourSheet(pdev) && planes[PLANE_CYAN] && planes[PLANE_MAGENTA] && planes[PLANE_YELLOW];
  if (pdev->cBandDone8 == 0 && !StartPageRecords(pdev, firstPage)) {
    ClearPlanes clear{pdev};
    return FALSE;
  }
  {
    ClearPlanes clear{pdev};
    DrawFrames(pdev);
    pdev->cLinesInBlock = LINES_PER_BLOCK;
    BOOL written;
    if (TwoBit(pdev)) {
      if (colour && pdev->bFourInkBlack)
        ReduceFourInkBlack2Bit(pdev, planes[PLANE_CYAN], planes[PLANE_MAGENTA], planes[PLANE_YELLOW],
                               planes[PLANE_BLACK], pageBytes);
      written = WriteRepackedChunks(pdev, colour, lines);
    } else if (pdev->bJbig) {
      written = WriteWholePlanes(pdev, colour, lines);
    } else {
      written = WriteRawChunks(pdev, colour, lines);
    }
    if (!written) return FALSE;
  }
  return FinishPage(pdev);
}
