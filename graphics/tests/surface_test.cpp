// The drawing surface in both rendering modes, and its release.
#include <zrkv/memory.h>

#include "graphics_fixture.h"

namespace graphics_test {
namespace {

// Each test enables a device, builds its surface through the driver hooks, checks the pdev fields
// and releases the surface before the device.
class Surface : public GraphicsFixture {
 protected:
  // Enables a device for A4 (dmPaperSize 9) at draft quality (dmPrintQuality -1). The DM_ bits go
  // in with the values because a DEVMODE member counts only when its bit in dmFields is set. The
  // result may hold a null pdev, so callers assert on it first.
  Enabled EnableA4(const char16_t* printer, const char16_t* model, SHORT color, bool bands, LONG nupMode = 0) {
    DriverDevmode dm = DefaultDevmode(model);
    dm.dm.dmFields |= DM_PAPERSIZE | DM_COLOR | DM_PRINTQUALITY;
    dm.dm.dmPaperSize = 9;
    dm.dm.dmColor = color;
    dm.dm.dmPrintQuality = -1;
    dm.priv.NupMode = nupMode;
    Enabled e = Enable(OpenTestPrinter(printer), &dm);
    if (e.pdev) {
      // The mode bit is written into the pdev's own devmode after Enable and before EnableSurface.
      // It is set or cleared explicitly, so the default devmode never decides which mode a test
      // runs in.
      if (bands)
        e.pdev->dm.priv.BlackFinishCode |= BLACK_FINISH_ENGINE_BANDS;
      else
        e.pdev->dm.priv.BlackFinishCode &= ~BLACK_FINISH_ENGINE_BANDS;
    }
    return e;
  }
  DHPDEV Dh(const Enabled& e) { return reinterpret_cast<DHPDEV>(e.pdev); }
  // Runs even when an ASSERT leaves a test early, so an armed allocation failure can't reach the
  // base teardown or the next test.
  void TearDown() override {
    ZrkvResetAllocationFailures();
    GraphicsFixture::TearDown();
  }
};

TEST_F(Surface, PagePlanesForColourAndMonochromeJobs) {
  struct Case {
    SHORT color;
    bool cmy;
  };
  for (const Case& c : {Case{DMCOLOR_COLOR, true}, Case{DMCOLOR_MONOCHROME, false}}) {
    Enabled e = EnableA4(u"Colour printer", kColorModel, c.color, false);
    ASSERT_NE(e.pdev, nullptr);
    HSURF surface = hooks_.EnableSurface(Dh(e));
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface, e.pdev->hsurfPrimary);
    EXPECT_EQ(e.pdev->sizlSurface.cx, e.pdev->sizlPrintable.cx);
    EXPECT_EQ(e.pdev->sizlSurface.cy, e.pdev->sizlPrintable.cy);
    EXPECT_NE(e.pdev->pPlane[PLANE_BLACK], nullptr);
    for (int p = PLANE_CYAN; p <= PLANE_YELLOW; ++p) EXPECT_EQ(e.pdev->pPlane[p] != nullptr, c.cmy) << p;
    // The planes are zero-filled and hold (cyPlane + 1) lines: the last byte is there to write.
    BYTE* k = e.pdev->pPlane[PLANE_BLACK];
    // With cyPlane 100 and cbPlaneLine 50 this is 5050 bytes; the last one, index 5049, lies in
    // the extra line that starts at 5000.
    const size_t bytes = size_t(e.pdev->cyPlane + 1) * e.pdev->cbPlaneLine;
    EXPECT_EQ(k[0], 0);
    k[bytes - 1] = 0xFF;
    hooks_.DisableSurface(Dh(e));
    for (BYTE* plane : e.pdev->pPlane) EXPECT_EQ(plane, nullptr);
    EXPECT_EQ(e.pdev->hsurfPrimary, nullptr);
    EXPECT_EQ(e.pdev->iSolidColor, 0xFFFFFFFFu);
    // The checks above still read the pdev after its surface is gone, so Disable has to come last.
    Disable(e);
  }
}

TEST_F(Surface, BandSurfaceSizesItsBandsFromThePage) {
  Enabled e = EnableA4(u"Colour printer", kColorModel, DMCOLOR_COLOR, true);
  ASSERT_NE(e.pdev, nullptr);
  HSURF surface = hooks_.EnableSurface(Dh(e));
  ASSERT_NE(surface, nullptr);
  DriverPdev* p = e.pdev;
  EXPECT_EQ(surface, p->hsurfDevice);
  ASSERT_NE(p->psoBand, nullptr);
  EXPECT_EQ(p->psoBand->dhpdev, Dh(e));
  EXPECT_NE(p->flState & PDEV_BAND_SURFACE, 0u);
  // The first attempt: height / 512 + 2 bands, each a whole number of 8 lines; rows of whole
  // 32-pixel groups.
  EXPECT_EQ(p->cBands, DWORD(p->sizlSurface.cy) / 512 + 2);
  // For example, 7016 lines give 7016 / 512 + 2 = 15 bands; 7016 / 15 = 467, which rounds up to
  // 472 lines a band.
  EXPECT_EQ(p->sizlBand.cy, LONG((DWORD(p->sizlPage.cy) / p->cBands + 7) / 8 * 8));
  // A width of 4961 rounds up to 4992.
  EXPECT_EQ(p->sizlBand.cx, LONG((DWORD(p->sizlPage.cx) + 31) / 32 * 32));
  EXPECT_EQ(p->cBandStep8, p->cySheet / 8);
  // The band bitmap starts white.
  const BYTE* row = static_cast<const BYTE*>(p->psoBand->pvScan0);
  EXPECT_EQ(row[0], 0xFF);
  // At 24 bits a pixel takes 3 bytes, so this is the last byte of the first row.
  EXPECT_EQ(row[size_t(p->sizlBand.cx) * 3 - 1], 0xFF);
  EXPECT_EQ(p->psoBand->iBitmapFormat, ULONG(BMF_24BPP));
  hooks_.DisableSurface(Dh(e));
  EXPECT_EQ(p->psoBand, nullptr);
  EXPECT_EQ(p->hsurfPrimary, nullptr);
  EXPECT_EQ(p->hsurfDevice, nullptr);
  EXPECT_EQ(p->pBandBits, nullptr);
  EXPECT_EQ(p->flState & PDEV_BAND_SURFACE, 0u);
  Disable(e);
}

TEST_F(Surface, BandAllocationFailureAddsBands) {
  Enabled e = EnableA4(u"Colour printer", kColorModel, DMCOLOR_COLOR, true);
  ASSERT_NE(e.pdev, nullptr);
  // Worked out before the surface exists, from the printable height: 7016 lines give 15, and one
  // failed attempt makes it 16.
  const DWORD first = DWORD(e.pdev->sizlPrintable.cy) / 512 + 2;
  // FALSE fails a single allocation, so the retry with one more band succeeds; TRUE below keeps
  // failing them.
  ZrkvFailAllocation(1, FALSE);
  ASSERT_NE(hooks_.EnableSurface(Dh(e)), nullptr);
  EXPECT_EQ(e.pdev->cBands, first + 1);
  hooks_.DisableSurface(Dh(e));

  // No memory at all: the loop stops at its smallest band and nothing is left behind.
  ZrkvFailAllocation(1, TRUE);
  EXPECT_EQ(hooks_.EnableSurface(Dh(e)), nullptr);
  ZrkvResetAllocationFailures();
  EXPECT_EQ(e.pdev->pBandBits, nullptr);
  EXPECT_EQ(e.pdev->hsurfPrimary, nullptr);
  EXPECT_EQ(e.pdev->hsurfDevice, nullptr);
  EXPECT_EQ(e.pdev->psoBand, nullptr);
  // Band sizes are rounded up to multiples of 32 and 8, so these are the smallest nonzero ones.
  // Either dimension reaching its limit ends the loop.
  EXPECT_TRUE(e.pdev->sizlBand.cx <= 32 || e.pdev->sizlBand.cy <= 8);
  Disable(e);
}

TEST_F(Surface, NupBandSurfaceAllocatesSheetPlanes) {
  Enabled e = EnableA4(u"Colour printer", kColorModel, DMCOLOR_MONOCHROME, true, 2);
  ASSERT_NE(e.pdev, nullptr);
  // Stops here if n-up is off, since the half-sheet sizes below would then mean nothing.
  ASSERT_EQ(e.pdev->flNup & NUP_ON, DWORD(NUP_ON));
  ASSERT_NE(hooks_.EnableSurface(Dh(e)), nullptr);
  // A 2 x 2 grid: the cell is half the sheet each way, the band area whole cells.
  EXPECT_EQ(e.pdev->sizlSurface.cx, LONG(e.pdev->cxSheet / 2));
  EXPECT_EQ(e.pdev->sizlSurface.cy, LONG(e.pdev->cySheet / 2));
  // Twice the cell, not the sheet: a sheet 4961 wide has cells of 2480 and an area of 4960, so the
  // odd dot is dropped.
  EXPECT_EQ(e.pdev->sizlBandArea.cx, e.pdev->sizlSurface.cx * 2);
  EXPECT_NE(e.pdev->pPlane[PLANE_BLACK], nullptr);
  EXPECT_EQ(e.pdev->pPlane[PLANE_CYAN], nullptr);
  hooks_.DisableSurface(Dh(e));
  EXPECT_EQ(e.pdev->pPlane[PLANE_BLACK], nullptr);
  Disable(e);
}

TEST_F(Surface, FailedPlaneAllocationLeavesNothing) {
  Enabled e = EnableA4(u"Colour printer", kColorModel, DMCOLOR_COLOR, false);
  ASSERT_NE(e.pdev, nullptr);
  // Saved before the failing call, which must leave the value as it found it for the later
  // attempt.
  const DWORD turned = e.pdev->bTurned;
  ZrkvFailAllocation(3, FALSE);  // the yellow plane
  EXPECT_EQ(hooks_.EnableSurface(Dh(e)), nullptr);
  ZrkvResetAllocationFailures();
  for (BYTE* plane : e.pdev->pPlane) EXPECT_EQ(plane, nullptr);
  EXPECT_EQ(e.pdev->hsurfPrimary, nullptr);
  EXPECT_EQ(e.pdev->bTurned, turned);
  // The device can still get its surface afterwards.
  ASSERT_NE(hooks_.EnableSurface(Dh(e)), nullptr);
  hooks_.DisableSurface(Dh(e));
  Disable(e);
}

}  // namespace
}  // namespace graphics_test
