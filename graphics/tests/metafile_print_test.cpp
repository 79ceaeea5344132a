// Metafiles as programs write them (the fixtures, put together from the record layouts) played
// with PlayEnhMetaFile onto a printer DC of the driver, in PagePlaneMode and in EngineBandMode:
// each fixture in a cell of one page, its ink read back from the job's planes and held against
// where its drawing is. A preview of each page and a table of the ink found are written beside
// the test program.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "emf_fixtures.h"
#include "layout/imposition.h"
#include "page_plane_fixture.h"

namespace graphics_test {
namespace {

// Cells of 480 dots, each fixture's 800 reference pixels played into the middle 400 of one.
constexpr LONG kPitch = 480, kInset = 40, kPlayed = 400;

struct Mode {
  const char* name;
  bool bands;
};

void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

class MetafilePrint : public PagePlane, public testing::WithParamInterface<Mode> {};

TEST_P(MetafilePrint, EveryFixtureInksWhereItsDrawingIs) {
  const Mode mode = GetParam();
  DriverDevmode dm = Devmode(kColorModel);
  if (mode.bands) dm.priv.BlackFinishCode |= WORD(BLACK_FINISH_ENGINE_BANDS);
  const auto& fixtures = zrkv_emf::Fixtures();
  std::vector<RECTL> cells(fixtures.size()), played(fixtures.size());
  std::vector<int> results(fixtures.size(), -1);  // PlayEnhMetaFile's answers; -1: no metafile
  SetCompression(u"Colour printer", 1);
  const Printed out = PrintOne(u"Colour printer", dm, [&](HDC dc) {
    const LONG columns = GetDeviceCaps(dc, HORZRES) / kPitch, rows = GetDeviceCaps(dc, VERTRES) / kPitch;
    ASSERT_GE(size_t(columns * rows), fixtures.size());
    for (size_t i = 0; i < fixtures.size(); ++i) {
      const LONG x = LONG(i) % columns * kPitch, y = LONG(i) / columns * kPitch;
      cells[i] = {x, y, x + kPitch, y + kPitch};
      played[i] = {x + kInset, y + kInset, x + kInset + kPlayed, y + kInset + kPlayed};
      const zrkv_emf::Fixture& f = fixtures[i];
      HENHMETAFILE h = SetEnhMetaFileBits(UINT(f.emf.size()), f.emf.data());
      if (h) {
        const RECT r = {played[i].left, played[i].top, played[i].right, played[i].bottom};
        results[i] = PlayEnhMetaFile(dc, h, &r);
        DeleteEnhMetaFile(h);
      }
      MapRectToPlanes(DcPdev(dc), &cells[i]);
      MapRectToPlanes(DcPdev(dc), &played[i]);
    }
  });
  ASSERT_TRUE(out.decoded) << out.error;
  ASSERT_EQ(out.job.sheets.size(), 1u);
  EXPECT_EQ(out.pageResults, std::vector<int>{1});
  const zrkvjob::DecodedSheet& sheet = out.job.sheets[0];
  std::vector<const zrkvjob::DecodedPlane*> planes;
  for (const auto& p : sheet.planes) planes.push_back(&p);
  auto inked = [&](LONG x, LONG y) {
    for (const zrkvjob::DecodedPlane* p : planes)
      if (x >= 0 && y >= 0 && uint32_t(x) < p->width && uint32_t(y) < p->lines && p->Dot(uint32_t(x), uint32_t(y)))
        return true;
    return false;
  };
  std::ofstream table(zrkv_test::Joined({ZRKV_GRAPHICS_OUTPUT_DIR, "/metafile_fixtures_", mode.name, ".tsv"}));
  table << "fixture\tplayed\tbox dots\tinked in box\tinked outside\tsolid dots\tsolid inked\n";
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const zrkv_emf::Fixture& f = fixtures[i];
    SCOPED_TRACE(f.name);
    EXPECT_EQ(results[i], f.loads ? int(f.plays) : -1);
    const RECTL& p = played[i];
    const zrkv_emf::Placement at = {double(p.right - p.left) / 800, double(p.bottom - p.top) / 800, double(p.left),
                                    double(p.top)};
    const RECTL& c = cells[i];
    const zrkv_emf::Ink ink = zrkv_emf::MeasureInk(f, at, {c.left, c.top, c.right, c.bottom}, 2, inked);
    std::string why;
    EXPECT_TRUE(zrkv_emf::InkHolds(f, ink, &why)) << why;
    table << f.name << '\t' << (results[i] < 0 ? "no metafile" : results[i] ? "TRUE" : "FALSE") << '\t' << ink.boxArea
          << '\t' << ink.inBox << '\t' << ink.outside << '\t' << ink.solidArea << '\t' << ink.solidInked << '\n';
  }
  std::string error;
  zrkvjob::SheetImageOptions options;
  options.planes = false;
  options.fast = true;
  EXPECT_TRUE(zrkvjob::WriteSheetImages(
      out.job, zrkv_test::Joined({ZRKV_GRAPHICS_OUTPUT_DIR, "/metafile_fixtures_", mode.name}), &error, options))
      << error;
}

INSTANTIATE_TEST_SUITE_P(Modes, MetafilePrint, testing::Values(Mode{"planes", false}, Mode{"bands", true}),
                         [](const testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace graphics_test
