// Brush patterns, masks and sources as applications hand them over: any format, size, row step,
// palette and region, realized as brushes, turned for every page turn, fetched as masks, scaled
// and converted. Every surface lies in a block of exactly its rows, so a read past one is caught;
// a refusal is a fine answer, a read or write outside the blocks is not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "brushes.h"
#include "pdev.h"
#include "rotate.h"
#include "screens.h"

namespace {

// Turns one input into a device block, a pattern surface, a mask and a colour table, then runs the
// raster routines over them in a fixed order. All values come from one forward-moving cursor, so
// adding, dropping or moving a draw changes what every later draw reads. The device block is
// shared by the brush, rotation and fetch calls, and outlives them until the teardown at the end.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  // Reads up to two bytes, high byte first; a bound of 0 returns the full 16 bits. Once the input
  // runs out it yields 0, so short inputs still run to the end.
  uint32_t Take(uint32_t bound) {
    uint32_t v = 0;
    for (int i = 0; i < 2 && at < size; ++i) v = v << 8 | data[at++];
    return bound ? v % bound : v;
  }
  // Signed(40) draws 0..80 and subtracts 40, giving -40..40; exhausted input gives -40, not 0.
  int32_t Signed(int32_t range) { return int32_t(Take(uint32_t(2 * range + 1))) - range; }
};

// A surface over a block of exactly its rows, filled from the input.
struct Surface {
  std::vector<BYTE> bits;
  SURFOBJ so = {};
  Surface(Input& in, bool mask) {
    so.iType = STYPE_BITMAP;
    so.iBitmapFormat = mask ? BMF_1BPP : in.Take(8);
    so.sizlBitmap = {LONG(in.Take(70)), LONG(in.Take(40))};
    const DWORD bpp = FormatPixelBits(so.iBitmapFormat);
    // The row step runs from one byte under the packed width to two over: 10 pixels at 1 bpp need
    // 2 bytes, so the step is 1..4.
    const LONG row = LONG((LONG64(so.sizlBitmap.cx) * (bpp ? bpp : 8) + 7) / 8) + LONG(in.Take(4)) - 1;
    const bool bottomUp = in.Take(2) != 0;
    const LONG rows = so.sizlBitmap.cy > 0 ? so.sizlBitmap.cy : 0;
    // An empty surface still gets one byte, so the data pointer is not null.
    bits.resize(size_t(row > 0 ? row : 0) * size_t(rows) + (row > 0 && rows ? 0 : 1));
    for (BYTE& b : bits) b = BYTE(in.Take(256));
    so.lDelta = bottomUp ? -row : row;
    so.pvBits = bits.data();
    so.cjBits = ULONG(bits.size());
    // Bottom-up, the first scan line is the last row in memory: with 3 rows of 4 bytes it starts
    // at byte 8 and lDelta is -4.
    so.pvScan0 = bottomUp && rows ? bits.data() + size_t(row) * size_t(rows - 1) : bits.data();
  }
};

void Free(void* block) {
  if (block) GlobalFree(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  auto* pdev = static_cast<DriverPdev*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(DriverPdev)));
  if (!pdev) return 0;
  pdev->dwSignature = pdev->dwSignature2 = DRIVER_PDEV_SIGNATURE;
  static const WORD kFlags[] = {0, RES_DOUBLE_LINES, RES_TWO_BIT, RES_UPSCALED_300};
  pdev->sDpi = SHORT(in.Take(2) ? 600 : 300);
  pdev->wResFlags = kFlags[in.Take(4)];
  pdev->dm.priv.ColorOn = in.Take(2) ? 1 : 8;
  pdev->dm.priv.ImageAdjustA = pdev->dm.priv.ImageAdjustB = 128;
  pdev->dm.priv.HbrMode = SHORT(in.Take(5));
  pdev->dm.priv.RenderOptions = WORD(in.Take(2) ? 0x8 : 0);
  pdev->bTurned = in.Take(2);
  pdev->dm.priv.FlipBits = WORD(in.Take(4));
  pdev->cxPlaneLine = 64 + in.Take(64);
  pdev->cyPageAlloc = 64 + in.Take(64);
  pdev->sizlPrintable = {LONG(pdev->cxPlaneLine), LONG(pdev->cyPageAlloc)};
  pdev->iSolidColor = 0xFFFFFFFFu;
  pdev->pBrushCache = CreateBrushCache();
  SURFOBJ device = {};
  device.iType = STYPE_DEVICE;
  device.dhsurf = reinterpret_cast<DHSURF>(pdev);

  Surface pattern(in, false);
  Surface mask(in, true);
  const bool withMask = in.Take(2) != 0;
  // A translation table of exactly its entries, when there is one.
  std::vector<ULONG> table(in.Take(300));
  for (ULONG& e : table) e = in.Take(0) | ULONG(in.Take(0)) << 16;
  XLATEOBJ xlo = {};
  xlo.flXlate = table.empty() ? XO_TRIVIAL : XO_TABLE;
  xlo.cEntries = ULONG(table.size());
  xlo.pulXlate = table.empty() ? nullptr : table.data();
  // Either a flagged 24-bit colour or a small index, 0..11.
  const ULONG word = in.Take(2) ? (RB_DITHERCOLOR | in.Take(0) << 8 | in.Take(256)) : ULONG(in.Take(12));

  if (RealizedBrush* rb = RealizeDriverBrush(nullptr, &device, &pattern.so, withMask ? &mask.so : nullptr, &xlo, word)) {
    const POINTL origin = {in.Signed(100), in.Signed(100)};
    FreeSurfaceCopy(ScaleBrushPattern(pdev, rb, &origin));
    FreeSurfaceCopy(ScaleBrushSurface(pdev, rb, &origin));
  }

  // Edges are drawn independently, so a rectangle may be inverted, empty or outside the surface.
  const RECTL region = {in.Signed(80), in.Signed(50), in.Signed(80), in.Signed(50)};
  DWORD row = 0;
  BYTE* turned = RotateSurfaceRegion(pdev, &pattern.so, &region, &row);
  // The result may be the device block's own buffer, which must not be freed as a separate block.
  if (turned != pdev->pConvBuffer) Free(turned);

  const RECTL rect = {in.Signed(60), in.Signed(60), in.Signed(60), in.Signed(60)};
  for (int wide = 0; wide < 2; ++wide) {
    POINTL point = {in.Signed(40), in.Signed(40)};
    LONG rowBytes = 0;
    BYTE* fetched = wide ? FetchRotatedSource2bpp(pdev, &mask.so, &rowBytes, &point, &rect)
                         : FetchRotatedSource1bpp(pdev, &mask.so, &rowBytes, &point, &rect);
    // The fetch may return the mask's own bits, which the vector owns.
    if (fetched != mask.so.pvScan0) Free(fetched);
  }

  const SIZEL extent = {LONG(in.Take(80)), LONG(in.Take(50))};
  const POINTL from = {in.Signed(10), in.Signed(10)};
  // Rows round up to four bytes: 5 pixels take 15, stored as 16.
  std::vector<BYTE> rgb(((3 * size_t(extent.cx) + 3) & ~size_t(3)) * size_t(extent.cy) + 1);
  ConvertToRgb24(&pattern.so, rgb.data(), &xlo, from, FormatPixelBits(pattern.so.iBitmapFormat), extent);

  const SIZEL factors = {LONG(in.Take(6)), LONG(in.Take(6))};
  FreeSurfaceCopy(ScaleSurface(&pattern.so, &factors));

  for (ScreenSet* s : {&pdev->screenColor, &pdev->screenColorTurned, &pdev->screenMono, &pdev->screenMonoTurned})
    FreeScreenSet(s);
  // Brushes and cache are reached through pdev, so they go before it.
  ForgetRealizedBrushes(pdev);
  FreeBrushCache(pdev->pBrushCache);
  GlobalFree(pdev);
  return 0;
}
