// The screen sets and brushes of a live device context: the gamma escapes, the first-sheet
// switch of transform mode 1, the build at first use, a reset, and the dither and realization
// hooks as the engine reaches them.
#include <cstring>

#include "brushes.h"
#include "job/escapes.h"
#include "page_plane_fixture.h"

namespace graphics_test {
namespace {

class RasterScreens : public PagePlane {
 protected:
  void SetUp() override {
    PagePlane::SetUp();
    if (HasFatalFailure()) return;
    escape_ = Find<PFN_DrvEscape>(INDEX_DrvEscape);
    ASSERT_NE(escape_, nullptr);
  }

  ULONG Escape(DriverPdev* pdev, ULONG code, const void* in, ULONG cb) {
    SURFOBJ so = {};
    so.dhpdev = reinterpret_cast<DHPDEV>(pdev);
    return escape_(&so, code, cb, const_cast<void*>(in), 0, nullptr);
  }

  // A gamma block whose cyan curve is one value: 255 turns every cyan threshold into level 0, 0
  // into 255; the other curves are the identity.
  static std::vector<BYTE> Gamma(BYTE cyan) {
    std::vector<BYTE> g(GAMMA_TABLE_BLOCK_BYTES);
    for (int i = 0; i < GAMMA_TABLE_BLOCK_BYTES; ++i) g[i] = i < 256 ? cyan : BYTE(i);
    return g;
  }

  // The value every matrix byte of a colour plane has, or -1 when they differ (as they do
  // through the identity).
  static int PlaneLevel(const DriverPdev* pdev, int plane) {
    const ScreenPlane& c = pdev->screenColor.plane[plane];
    if (!c.pMatrix) return -2;
    for (DWORD i = 1; i < c.cx * c.cy; ++i)
      if (c.pMatrix[i] != c.pMatrix[0]) return -1;
    return c.pMatrix[0];
  }

  // A solid colour realized the way the engine does when it draws with it.
  static RealizedBrush* RealizeSolid(DriverPdev* pdev, ULONG rgb, BRUSHOBJ** keep) {
    static SURFOBJ device;
    device = {};
    device.iType = STYPE_DEVICE;
    device.dhsurf = reinterpret_cast<DHSURF>(pdev);
    device.dhpdev = reinterpret_cast<DHPDEV>(pdev);
    device.hdev = pdev->hdev;
    BRUSHOBJ* bo = zrkv::CreateSolidBrush(rgb, rgb);
    zrkv::SetBrushTarget(bo, &device);
    *keep = bo;
    return static_cast<RealizedBrush*>(BRUSHOBJ_pvGetRbrush(bo));
  }

  PFN_DrvEscape escape_ = nullptr;
};

TEST_F(RasterScreens, GammaEscapeBuildsTheSetsAtOnce) {
  DriverDevmode dm = Devmode(kColorModel);
  HANDLE printer = OpenTestPrinter(u"Colour printer");
  Enabled e = Enable(printer, &dm);
  ASSERT_NE(e.pdev, nullptr);
  EXPECT_FALSE(ScreenSetComplete(&e.pdev->screenColor));
  const std::vector<BYTE> gamma = Gamma(255);
  ASSERT_EQ(Escape(e.pdev, ESC_SETGAMMATABLES, gamma.data(), ULONG(gamma.size())), 1u);
  for (const ScreenSet* s : {&e.pdev->screenColor, &e.pdev->screenColorTurned, &e.pdev->screenMono,
                             &e.pdev->screenMonoTurned})
    EXPECT_TRUE(ScreenSetComplete(s));
  EXPECT_EQ(PlaneLevel(e.pdev, PLANE_CYAN), 0);
  EXPECT_EQ(PlaneLevel(e.pdev, PLANE_BLACK), -1) << "black through its identity curve";
  // Built sets take no later table.
  const std::vector<BYTE> other = Gamma(0);
  ASSERT_EQ(Escape(e.pdev, ESC_SETFIRSTPAGEGAMMATABLES, other.data(), ULONG(other.size())), 1u);
  EXPECT_EQ(PlaneLevel(e.pdev, PLANE_CYAN), 0);
  Disable(e);
}

// Transform mode 1: the first sheet prints with the first-page table; at its end the sets are
// built again from the later-page table and the brushes made so far are dropped. A document
// that sent no later-page table keeps its screens.
TEST_F(RasterScreens, FirstSheetSwitchRebuildsFromTheDeferredTable) {
  for (bool laterTable : {true, false}) {
    SCOPED_TRACE(laterTable ? "later-page table sent" : "no later-page table");
    std::vector<int> levels;
    std::vector<LONG> cached;
    const Printed out = Print(u"Colour printer", Devmode(kColorModel), 2, [&](DriverPdev* pdev, int page) {
      if (page == 0) {
        const DWORD mode = 1;
        ASSERT_EQ(Escape(pdev, ESC_SETTRANSFORMMODE, &mode, 4), 1u);
        if (laterTable) {
          const std::vector<BYTE> later = Gamma(0);
          ASSERT_EQ(Escape(pdev, ESC_SETGAMMATABLES, later.data(), ULONG(later.size())), 1u);
        }
        const std::vector<BYTE> first = Gamma(255);
        ASSERT_EQ(Escape(pdev, ESC_SETFIRSTPAGEGAMMATABLES, first.data(), ULONG(first.size())), 1u);
      }
      BRUSHOBJ* bo = nullptr;
      cached.push_back(pdev->pBrushCache->cUsed);
      EXPECT_NE(RealizeSolid(pdev, 0x0000FF, &bo), nullptr);
      zrkv::DeleteBrush(bo);
      levels.push_back(PlaneLevel(pdev, PLANE_CYAN));
    });
    EXPECT_EQ(out.endDoc, 1);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0], 0);
    EXPECT_EQ(levels[1], laterTable ? 255 : 0);
    EXPECT_EQ(cached, (std::vector<LONG>{0, 0})) << "the first sheet's brush went with its transforms";
  }
}

TEST_F(RasterScreens, FirstRealizationBuildsAndResetCopies) {
  std::vector<std::vector<BYTE>> cyan;
  std::vector<DriverPdev*> records;
  std::vector<int> levels;
  const DriverDevmode dm = Devmode(kColorModel);
  const Printed out = Print(
      u"Colour printer", dm, 2,
      [&](DriverPdev* pdev, int page) {
        records.push_back(pdev);
        if (page == 0) {
          EXPECT_FALSE(ScreenSetComplete(&pdev->screenColor)) << "no escape came";
          BRUSHOBJ* bo = nullptr;
          RealizedBrush* rb = RealizeSolid(pdev, 0x00FFFF, &bo);  // yellow: full yellow ink
          ASSERT_NE(rb, nullptr);
          EXPECT_EQ(rb->bPlaneValue[PLANE_YELLOW], 255);
          EXPECT_EQ(rb->flBrush, DWORD(BRUSH_USES_YELLOW));
          zrkv::DeleteBrush(bo);
        }
        ASSERT_TRUE(ScreenSetComplete(&pdev->screenColor));
        const ScreenPlane& c = pdev->screenColor.plane[PLANE_CYAN];
        cyan.emplace_back(c.pMatrix, c.pMatrix + c.cx * c.cy);
        levels.push_back(PlaneLevel(pdev, PLANE_CYAN));
      },
      -1, [&](HDC dc, int page) {
        if (page == 0) {
          EXPECT_EQ(ResetDCW(dc, &dm.dm), dc);
        }
      });
  EXPECT_EQ(out.endDoc, 1);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0], records[1]) << "the reset made a new record";
  EXPECT_EQ(cyan[0], cyan[1]) << "and copied the sets into it";
  EXPECT_EQ(levels, (std::vector<int>{-1, -1})) << "built through the identity";
}

// A later-page table that came before the document moves to the new record at a reset, with
// the mark that it came: the first-sheet switch there builds from it, never from zeros.
TEST_F(RasterScreens, ResetCarriesTheDeferredTable) {
  DriverDevmode dm = Devmode(kColorModel);
  HANDLE printer = OpenTestPrinter(u"Colour printer");
  Enabled a = Enable(printer, &dm);
  Enabled b = Enable(printer, &dm);
  ASSERT_TRUE(a.pdev && b.pdev);
  const DWORD mode = 1;
  ASSERT_EQ(Escape(a.pdev, ESC_SETTRANSFORMMODE, &mode, 4), 1u);
  const std::vector<BYTE> later = Gamma(0x33);
  ASSERT_EQ(Escape(a.pdev, ESC_SETGAMMATABLES, later.data(), ULONG(later.size())), 1u);
  ASSERT_TRUE(hooks_.ResetPDEV(reinterpret_cast<DHPDEV>(a.pdev), reinterpret_cast<DHPDEV>(b.pdev)));
  ASSERT_NE(b.pdev->pJobColor, nullptr);
  EXPECT_EQ(b.pdev->pJobColor->bGammaDeferred, 1u);
  EXPECT_EQ(memcmp(b.pdev->colorModule.gammaDeferred, later.data(), GAMMA_TABLE_BLOCK_BYTES), 0);
  Disable(a);
  Disable(b);
}

TEST_F(RasterScreens, DitherColorHook) {
  auto dither = Find<PFN_DrvDitherColor>(INDEX_DrvDitherColor);
  ASSERT_NE(dither, nullptr);
  DriverDevmode dm = Devmode(kMonoModel);
  HANDLE printer = OpenTestPrinter(u"Mono printer");
  Enabled e = Enable(printer, &dm);
  ASSERT_NE(e.pdev, nullptr);
  std::vector<ULONG> out(16 * 12 + 1, 0xA5A5A5A5u);
  e.pdev->dm.priv.PrintMode = 1;
  ASSERT_EQ(dither(reinterpret_cast<DHPDEV>(e.pdev), DM_MONOCHROME, 0x000000, out.data()), ULONG(DCR_DRIVER));
  EXPECT_EQ(out.back(), 0xA5A5A5A5u);
  e.pdev->dm.priv.PrintMode = 0;
  EXPECT_EQ(dither(reinterpret_cast<DHPDEV>(e.pdev), DM_MONOCHROME, 0x000000, out.data()), ULONG(DCR_SOLID));
  Disable(e);
}

}  // namespace
}  // namespace graphics_test
