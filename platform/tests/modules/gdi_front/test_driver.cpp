// A recording printer graphics DLL: it logs every hook the engine calls, draws what it is given
// with the engine's services, and keeps the page it drew (assembled from its bands when it
// bands) for the tests to look at.
//
// Configuration words (ZRKV_GDI_TEST_CONFIG): "banding" (a 24-bit band bitmap behind a banding
// device surface), "bandheight=N", "hooks=0x..." (the hook bits of the surface),
// "failbitblt", "failstretch", "failfillpath", "failstrokepath", "failtextout", "failstartdoc".
#include <windows.h>
#include <winddi.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "test_log.h"

namespace {

// Two by three inches at the 100 dpi set in EnablePDEV. The physical sizes there are derived from
// these numbers, so changing a dimension means changing them too.
constexpr LONG kPageWidth = 200, kPageHeight = 300;
constexpr FLONG kDefaultHooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_PAINT | HOOK_STROKEPATH |
                                HOOK_FILLPATH | HOOK_STROKEANDFILLPATH | HOOK_COPYBITS | HOOK_STRETCHBLTROP;

// One instance per printer device context. EnablePDEV allocates it and hands it to the engine as
// the opaque DHPDEV, the engine passes it back to the other hooks, and DisablePDEV deletes it.
// Surfaces reach it through pso->dhpdev.
struct Pdev {
  HDEV hdev = nullptr;
  HANDLE hPrinter = nullptr;
  HPALETTE hpal = nullptr;
  bool banding = false;
  LONG bandHeight = 64;
  HSURF hsurf = nullptr;      // what DrvEnableSurface returned
  HSURF hsurfBand = nullptr;  // banding: the band bitmap
  // Locked from EnableSurface until DisableSurface, because DrawTarget hands it to the engine's
  // drawing services in that whole span.
  SURFOBJ *psoBand = nullptr;
  // Top-left corner of the current band in page coordinates, or {-1, -1} once the last band is
  // done.
  POINTL origin = {0, 0};
  std::vector<BYTE> page;  // 24-bit top-down, kPageWidth x kPageHeight
  // Pixel memory of hsurfBand. The bitmap points straight at it, so it must not be resized while
  // that surface exists.
  std::vector<BYTE> bandBits;
};

// The page of the last PDEV that drew one, kept after the PDEV goes.
std::vector<BYTE> g_page;

// 200 * 3 = 600 bytes, already a multiple of four as GDI bitmap rows require. A width such as 201
// would give 603 and would need padding.
LONG PageStride() { return kPageWidth * 3; }

// Picks the surface to really draw on. The banding surface is a device surface without pixels of
// its own, so drawing on it is redirected to the locked band bitmap; otherwise the surface is
// already a bitmap over the page and is used as it is.
SURFOBJ *DrawTarget(SURFOBJ *pso) {
  Pdev *p = pso ? reinterpret_cast<Pdev *>(pso->dhpdev) : nullptr;
  return p && p->banding ? p->psoBand : pso;
}

// Builds a configuration word, for example "bitblt" becomes "failbitblt". The result lives in one
// static buffer that the next call overwrites, so use it at once, as the hooks do by passing it
// straight to TestConfigHas.
const char *Fail(const char *what) {
  static char word[32];
  snprintf(word, sizeof word, "fail%s", what);
  return word;
}

DHPDEV APIENTRY EnablePDEV(DEVMODEW *pdm, LPWSTR, ULONG cPat, HSURF *phsurfPatterns, ULONG cjCaps, ULONG *pdevcaps,
                           ULONG cjDevInfo, DEVINFO *pdi, HDEV hdev, LPWSTR pwszDeviceName, HANDLE hDriver) {
  // A devmode may be shorter than the current structure, so dmCopies is read only when dmSize
  // shows that the field lies wholly inside it.
  const bool hasCopies = pdm && pdm->dmSize >= offsetof(DEVMODEW, dmCopies) + sizeof(pdm->dmCopies);
  // Logs -1 for no devmode and 0 for one that ends before dmCopies. This comes before the argument
  // check, so a refused call still leaves an entry.
  TestLog("EnablePDEV copies=%d", hasCopies ? pdm->dmCopies : pdm ? 0 : -1);
  if (!hdev || !pwszDeviceName || !hDriver) return nullptr;
  if (TestConfigHas("readdata")) {
    // The printer's data through the engine, on the handle the engine gave the PDEV.
    WCHAR name[] = u"TestValue";
    DWORD type = 0, needed = 0, value = 0;
    DWORD r = EngGetPrinterData(hDriver, name, &type, reinterpret_cast<LPBYTE>(&value), sizeof value, &needed);
    TestLog("PrinterData %lu %lu", static_cast<unsigned long>(r), static_cast<unsigned long>(value));
  }
  auto *p = new Pdev;
  p->hPrinter = hDriver;
  p->banding = TestConfigHas("banding");
  p->bandHeight = TestConfigValue("bandheight", 64);
  // 0xFF in every byte is white in 24-bit colour; the buffer takes 600 * 300 = 180000 bytes.
  p->page.assign(size_t(PageStride()) * kPageHeight, 0xFF);
  GDIINFO gi = {};
  gi.ulVersion = 0x500;
  gi.ulTechnology = DT_RASPRINTER;
  // Millimetres: 200 pixels at 100 dpi are 50.8 mm, rounded to 51, and 300 pixels are 76.2 mm,
  // rounded to 76.
  gi.ulHorzSize = 51;
  gi.ulVertSize = 76;
  gi.ulHorzRes = kPageWidth;
  gi.ulVertRes = kPageHeight;
  gi.cBitsPixel = 24;
  gi.cPlanes = 1;
  gi.ulNumColors = 8;
  gi.ulLogPixelsX = gi.ulLogPixelsY = 100;
  gi.ulAspectX = gi.ulAspectY = 500;
  // The diagonal of the two equal aspects: 500 * sqrt(2) is about 707.
  gi.ulAspectXY = 707;
  // The printable area starts at (10, 12) on a 220 x 330 sheet, so the 200 x 300 page ends at
  // (210, 312) and leaves a margin on every side.
  gi.ptlPhysOffset = {10, 12};
  gi.szlPhysSize = {220, 330};
  // The engine states how large its buffer is. Copying the smaller of the two sizes neither
  // overruns its buffer nor reads past the local structure.
  std::memcpy(pdevcaps, &gi, std::min<size_t>(cjCaps, sizeof gi));
  DEVINFO di = {};
  // A driver asks for journaling by leaving GCAPS_DONTJOURNAL out.
  di.flGraphicsCaps = GCAPS_HALFTONE | (TestConfigHas("journal") ? 0 : GCAPS_DONTJOURNAL);
  di.iDitherFormat = BMF_24BPP;
  // Kept in the Pdev as well as reported to the engine, because the driver owns the palette and
  // DisablePDEV has to delete it.
  p->hpal = di.hpalDefault = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  std::memcpy(pdi, &di, std::min<size_t>(cjDevInfo, sizeof di));
  // The driver supplies no hatch brush surfaces of its own, so every slot is set to null rather
  // than left undefined.
  for (ULONG i = 0; i < cPat; ++i) phsurfPatterns[i] = nullptr;
  return reinterpret_cast<DHPDEV>(p);
}

// Stores the engine's handle for the device. It has to run before EnableSurface, which passes hdev
// to EngAssociateSurface.
void APIENTRY CompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  TestLog("CompletePDEV");
  reinterpret_cast<Pdev *>(dhpdev)->hdev = hdev;
}

// Carries nothing over from the old device to the new one; the word "failreset" makes it refuse.
BOOL APIENTRY ResetPDEV(DHPDEV, DHPDEV) {
  TestLog("ResetPDEV");
  return !TestConfigHas("failreset");
}

// The surfaces must be gone by now: without banding the surface bitmap uses the page buffer, which
// is freed with the Pdev.
void APIENTRY DisablePDEV(DHPDEV dhpdev) {
  TestLog("DisablePDEV");
  auto *p = reinterpret_cast<Pdev *>(dhpdev);
  EngDeletePalette(p->hpal);
  delete p;
}

HSURF APIENTRY EnableSurface(DHPDEV dhpdev) {
  TestLog("EnableSurface");
  auto *p = reinterpret_cast<Pdev *>(dhpdev);
  // The value is parsed with automatic base detection, so "hooks=0x..." is read as hexadecimal.
  // Without the word, the default set applies.
  FLONG hooks = FLONG(TestConfigValue("hooks", long(kDefaultHooks)));
  if (p->banding) {
    // Sized for one band only: at the default height of 64 that is 600 * 64 = 38400 bytes. It must
    // be filled before EngCreateBitmap receives its address.
    p->bandBits.assign(size_t(PageStride()) * size_t(p->bandHeight), 0xFF);
    p->hsurfBand = reinterpret_cast<HSURF>(
        EngCreateBitmap({kPageWidth, p->bandHeight}, PageStride(), BMF_24BPP, BMF_TOPDOWN, p->bandBits.data()));
    p->psoBand = EngLockSurface(p->hsurfBand);
    // The surface the engine sees has the size of a band, not of the page, and carries the Pdev as
    // its device handle.
    p->hsurf = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(p), {kPageWidth, p->bandHeight}, BMF_24BPP);
    EngAssociateSurface(p->hsurf, p->hdev, hooks);
    // Makes the engine play the page once per band, driven by StartBanding and NextBand.
    EngMarkBandingSurface(p->hsurf);
  } else {
    // The bitmap lies directly over the page buffer, so drawing lands in the page and no copying
    // step is needed.
    p->hsurf = reinterpret_cast<HSURF>(
        EngCreateBitmap({kPageWidth, kPageHeight}, PageStride(), BMF_24BPP, BMF_TOPDOWN, p->page.data()));
    EngAssociateSurface(p->hsurf, p->hdev, hooks);
  }
  return p->hsurf;
}

void APIENTRY DisableSurface(DHPDEV dhpdev) {
  TestLog("DisableSurface");
  auto *p = reinterpret_cast<Pdev *>(dhpdev);
  // The lock has to be released before the bitmap behind it is deleted.
  if (p->psoBand) EngUnlockSurface(p->psoBand);
  if (p->hsurfBand) EngDeleteSurface(p->hsurfBand);
  EngDeleteSurface(p->hsurf);
  p->psoBand = nullptr;
  p->hsurfBand = p->hsurf = nullptr;
}

BOOL APIENTRY StartDoc(SURFOBJ *pso, LPWSTR pwszDocName, DWORD dwJobId) {
  char name[64] = {};
  // Keeps at most 63 characters so the terminating zero survives, and cuts each to its low byte. A
  // null name is logged as empty text.
  for (int i = 0; pwszDocName && pwszDocName[i] && i < 63; ++i) name[i] = char(pwszDocName[i]);
  TestLog("StartDoc %s %s", name, dwJobId ? "job" : "nojob");
  (void)pso;
  return !TestConfigHas("failstartdoc");
}

BOOL APIENTRY StartPage(SURFOBJ *pso) {
  TestLog("StartPage");
  auto *p = reinterpret_cast<Pdev *>(pso->dhpdev);
  // Clears in place without reallocating, because a surface bitmap may point into this buffer.
  std::memset(p->page.data(), 0xFF, p->page.size());
  return TRUE;
}

BOOL APIENTRY SendPage(SURFOBJ *pso) {
  TestLog("SendPage");
  auto *p = reinterpret_cast<Pdev *>(pso->dhpdev);
  // A copy, so the tests can still read the page after the next StartPage clears the buffer or the
  // PDEV is deleted.
  g_page = p->page;
  DWORD written = 0;
  char line[] = "PAGE\n";
  // Puts a five-byte marker in the job for each page; a short write counts as failure.
  return EngWritePrinter(p->hPrinter, line, 5, &written) && written == 5;
}

BOOL APIENTRY EndDoc(SURFOBJ *, FLONG fl) {
  TestLog("EndDoc %lu", static_cast<unsigned long>(fl));
  return TRUE;
}

// Starts a page at its top band and tells the engine that band's origin.
BOOL APIENTRY StartBanding(SURFOBJ *pso, POINTL *pptl) {
  TestLog("StartBanding");
  auto *p = reinterpret_cast<Pdev *>(pso->dhpdev);
  p->origin = {0, 0};
  *pptl = p->origin;
  return TRUE;
}

BOOL APIENTRY NextBand(SURFOBJ *pso, POINTL *pptl) {
  auto *p = reinterpret_cast<Pdev *>(pso->dhpdev);
  // The band just drawn goes into the page, and the band is white again for the next one.
  for (LONG y = 0; y < p->bandHeight && p->origin.y + y < kPageHeight; ++y)
    std::memcpy(p->page.data() + size_t(p->origin.y + y) * size_t(PageStride()),
                p->bandBits.data() + size_t(y) * size_t(PageStride()), size_t(PageStride()));
  // The engine draws the next band into the same memory, so leftovers of this one would show up in
  // it.
  std::memset(p->bandBits.data(), 0xFF, p->bandBits.size());
  p->origin.y += p->bandHeight;
  // With a height of 64 the origins run 0, 64, 128, 192, 256; the next would be 320, past 300, so
  // {-1, -1} tells the engine that the page is complete. The last band contributes only 44 rows,
  // 256 to 299.
  if (p->origin.y >= kPageHeight) p->origin = {-1, -1};
  TestLog("NextBand %ld", static_cast<long>(p->origin.y));
  *pptl = p->origin;
  return TRUE;
}

BOOL APIENTRY BitBlt(SURFOBJ *psoTrg, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco, XLATEOBJ *pxlo, RECTL *prclTrg,
                     POINTL *pptlSrc, POINTL *pptlMask, BRUSHOBJ *pbo, POINTL *pptlBrush, ROP4 rop4) {
  // The trailing number is the clip complexity, or -1 without a clip object. Like the other hooks,
  // this logs before the failure switch, so a refused call is recorded too.
  TestLog("BitBlt %04lX %ld,%ld,%ld,%ld c%d", static_cast<unsigned long>(rop4), static_cast<long>(prclTrg->left),
          static_cast<long>(prclTrg->top), static_cast<long>(prclTrg->right), static_cast<long>(prclTrg->bottom),
          pco ? pco->iDComplexity : -1);
  if (TestConfigHas(Fail("bitblt"))) return FALSE;
  return EngBitBlt(DrawTarget(psoTrg), psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
}

BOOL APIENTRY CopyBits(SURFOBJ *psoDest, SURFOBJ *psoSrc, CLIPOBJ *pco, XLATEOBJ *pxlo, RECTL *prclDest,
                       POINTL *pptlSrc) {
  TestLog("CopyBits %ld,%ld,%ld,%ld", static_cast<long>(prclDest->left), static_cast<long>(prclDest->top),
          static_cast<long>(prclDest->right), static_cast<long>(prclDest->bottom));
  return EngCopyBits(DrawTarget(psoDest), psoSrc, pco, pxlo, prclDest, pptlSrc);
}

BOOL APIENTRY StretchBlt(SURFOBJ *psoDest, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco, XLATEOBJ *pxlo,
                         COLORADJUSTMENT *pca, POINTL *pptlHTOrg, RECTL *prclDest, RECTL *prclSrc, POINTL *pptlMask,
                         ULONG iMode) {
  TestLog("StretchBlt %ld,%ld,%ld,%ld", static_cast<long>(prclDest->left), static_cast<long>(prclDest->top),
          static_cast<long>(prclDest->right), static_cast<long>(prclDest->bottom));
  if (TestConfigHas(Fail("stretch"))) return FALSE;
  return EngStretchBlt(DrawTarget(psoDest), psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask,
                       iMode);
}

BOOL APIENTRY StretchBltROP(SURFOBJ *psoDest, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco, XLATEOBJ *pxlo,
                            COLORADJUSTMENT *pca, POINTL *pptlHTOrg, RECTL *prclDest, RECTL *prclSrc,
                            POINTL *pptlMask, ULONG iMode, BRUSHOBJ *pbo, DWORD rop4) {
  TestLog("StretchBltROP %04lX", static_cast<unsigned long>(rop4));
  // Shares the word "failstretch" with StretchBlt, so both stretch hooks fail together.
  if (TestConfigHas(Fail("stretch"))) return FALSE;
  return EngStretchBltROP(DrawTarget(psoDest), psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc,
                          pptlMask, iMode, pbo, rop4);
}

BOOL APIENTRY Paint(SURFOBJ *pso, CLIPOBJ *pco, BRUSHOBJ *pbo, POINTL *pptlBrushOrg, MIX mix) {
  TestLog("Paint %04lX", static_cast<unsigned long>(mix));
  return EngPaint(DrawTarget(pso), pco, pbo, pptlBrushOrg, mix);
}

BOOL APIENTRY FillPath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, BRUSHOBJ *pbo, POINTL *pptlBrushOrg, MIX mix,
                       FLONG flOptions) {
  TestLog("FillPath %lu", static_cast<unsigned long>(flOptions));
  if (TestConfigHas(Fail("fillpath"))) return FALSE;
  return EngFillPath(DrawTarget(pso), ppo, pco, pbo, pptlBrushOrg, mix, flOptions);
}

BOOL APIENTRY StrokePath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, XFORMOBJ *pxo, BRUSHOBJ *pbo, POINTL *pptlBrushOrg,
                         LINEATTRS *plineattrs, MIX mix) {
  TestLog("StrokePath");
  if (TestConfigHas(Fail("strokepath"))) return FALSE;
  return EngStrokePath(DrawTarget(pso), ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
}

BOOL APIENTRY StrokeAndFillPath(SURFOBJ *pso, PATHOBJ *ppo, CLIPOBJ *pco, XFORMOBJ *pxo, BRUSHOBJ *pboStroke,
                                LINEATTRS *plineattrs, BRUSHOBJ *pboFill, POINTL *pptlBrushOrg, MIX mixFill,
                                FLONG flOptions) {
  TestLog("StrokeAndFillPath");
  // Governed by "failfillpath", as FillPath is; "failstrokepath" affects StrokePath alone.
  if (TestConfigHas(Fail("fillpath"))) return FALSE;
  return EngStrokeAndFillPath(DrawTarget(pso), ppo, pco, pxo, pboStroke, plineattrs, pboFill, pptlBrushOrg, mixFill,
                              flOptions);
}

BOOL APIENTRY TextOut(SURFOBJ *pso, STROBJ *pstro, FONTOBJ *pfo, CLIPOBJ *pco, RECTL *prclExtra, RECTL *prclOpaque,
                      BRUSHOBJ *pboFore, BRUSHOBJ *pboOpaque, POINTL *pptlOrg, MIX mix) {
  // Records the number of glyphs, not the text.
  TestLog("TextOut %lu", static_cast<unsigned long>(pstro->cGlyphs));
  if (TestConfigHas(Fail("textout"))) return FALSE;
  return EngTextOut(DrawTarget(pso), pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
}

// Escapes: QUERYESCSUPPORT knows PASSTHROUGH and 0x1234; PASSTHROUGH writes its bytes to the job;
// 0x1234 answers its input reversed.
ULONG APIENTRY Escape(SURFOBJ *pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  TestLog("Escape %lu %lu", static_cast<unsigned long>(iEsc), static_cast<unsigned long>(cjIn));
  auto *p = reinterpret_cast<Pdev *>(pso->dhpdev);
  const BYTE *in = static_cast<const BYTE *>(pvIn);
  switch (iEsc) {
    case QUERYESCSUPPORT: {
      if (cjIn < 4 || !in) return 0;
      DWORD code;
      // Copied out bytewise because the input buffer need not be aligned for a DWORD.
      std::memcpy(&code, in, 4);
      return code == PASSTHROUGH || code == 0x1234;
    }
    case PASSTHROUGH: {
      if (cjIn < 2 || !in) return 0;
      WORD n;
      std::memcpy(&n, in, 2);
      // The input is a 16-bit count followed by that many bytes. A count of 5 therefore needs at
      // least 7 bytes of input; anything shorter is refused before data is read beyond it.
      if (ULONG(n) + 2 > cjIn) return 0;
      DWORD written = 0;
      return EngWritePrinter(p->hPrinter, const_cast<BYTE *>(in + 2), n, &written) ? n : 0;
    }
    case 0x1234: {
      if (cjOut < cjIn || !pvOut) return 0;
      // Bytes 1, 2, 3 come back as 3, 2, 1. The check above ensures that the output has room for
      // the whole input.
      for (ULONG i = 0; i < cjIn; ++i) static_cast<BYTE *>(pvOut)[i] = in[cjIn - 1 - i];
      return cjIn;
    }
    default: return 0;
  }
}

// Casts a hook of any signature to the generic PFN that the table stores.
template <class F>
PFN Fn(F f) {
  return reinterpret_cast<PFN>(f);
}

// The index alone tells the engine which signature to call. The cast in Fn hides mismatches from
// the compiler, so each index must be paired with its own hook by hand.
DRVFN g_table[] = {
    {INDEX_DrvEnablePDEV, Fn(EnablePDEV)},
    {INDEX_DrvCompletePDEV, Fn(CompletePDEV)},
    {INDEX_DrvResetPDEV, Fn(ResetPDEV)},
    {INDEX_DrvDisablePDEV, Fn(DisablePDEV)},
    {INDEX_DrvEnableSurface, Fn(EnableSurface)},
    {INDEX_DrvDisableSurface, Fn(DisableSurface)},
    {INDEX_DrvStartDoc, Fn(StartDoc)},
    {INDEX_DrvStartPage, Fn(StartPage)},
    {INDEX_DrvSendPage, Fn(SendPage)},
    {INDEX_DrvEndDoc, Fn(EndDoc)},
    {INDEX_DrvStartBanding, Fn(StartBanding)},
    {INDEX_DrvNextBand, Fn(NextBand)},
    {INDEX_DrvBitBlt, Fn(BitBlt)},
    {INDEX_DrvCopyBits, Fn(CopyBits)},
    {INDEX_DrvStretchBlt, Fn(StretchBlt)},
    {INDEX_DrvStretchBltROP, Fn(StretchBltROP)},
    {INDEX_DrvPaint, Fn(Paint)},
    {INDEX_DrvFillPath, Fn(FillPath)},
    {INDEX_DrvStrokePath, Fn(StrokePath)},
    {INDEX_DrvStrokeAndFillPath, Fn(StrokeAndFillPath)},
    {INDEX_DrvTextOut, Fn(TextOut)},
    {INDEX_DrvEscape, Fn(Escape)},
};

}  // namespace

ZRKV_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

ZRKV_EXPORT BOOL APIENTRY DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA *pded) {
  TestLog("EnableDriver");
  // An older engine or a structure too small for the fields set below is turned down before
  // anything is written.
  if (iEngineVersion < DDI_DRIVER_VERSION_NT4 || cj < sizeof(DRVENABLEDATA)) return FALSE;
  pded->iDriverVersion = DDI_DRIVER_VERSION_NT4;
  // Computed from the table, so a new row is counted automatically. The engine receives a pointer
  // to the table itself, which therefore has to be static.
  pded->c = sizeof g_table / sizeof g_table[0];
  pded->pdrvfn = g_table;
  return TRUE;
}

ZRKV_EXPORT void APIENTRY DrvDisableDriver() { TestLog("DisableDriver"); }

// The last page the driver sent: 24-bit BGR rows, top-down.
ZRKV_EXPORT const BYTE *TestDriverPage(LONG *width, LONG *height) {
  *width = kPageWidth;
  *height = kPageHeight;
  // Null until a first SendPage. The pointer refers to g_page itself, so a later SendPage may
  // invalidate it.
  return g_page.empty() ? nullptr : g_page.data();
}
