// Metafiles as programs write them (the fixtures, put together from the record layouts) played
// onto memory DCs: whole, record by record, fitted into rectangles, and checked as the spool
// path checks them.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dib_canvas.h"
#include "emf_fixtures.h"
#include "gdi/journal/emf_player.h"
#include "png_golden.h"

namespace {

using zrkv_test::Canvas;

// Each fixture in a cell of 400 x 400 pixels (half a reference pixel a pixel), a little in from
// the canvas's edges so that ink out of place is seen.
constexpr LONG kCell = 400, kInset = 40;
const RECT kPlayed = {kInset, kInset, kInset + kCell, kInset + kCell};
const RECT kSearched = {0, 0, kCell + 2 * kInset, kCell + 2 * kInset};
constexpr zrkv_emf::Placement kAt = {0.5, 0.5, double(kInset), double(kInset)};

HENHMETAFILE Load(const zrkv_emf::Fixture& f) { return SetEnhMetaFileBits(UINT(f.emf.size()), f.emf.data()); }

// Every fixture puts its ink where its drawing is (and nowhere else), and answers as Windows
// does: a file whose records do not hold together is no metafile; one with a record whose
// counts or offsets run past it plays the rest and answers FALSE. The spool path's check
// refuses exactly the damaged ones. A contact sheet of all of them is written for a look.
TEST(MetafileFixtures, EveryFixtureDrawsWhereItsDrawingIs) {
  Canvas canvas(kSearched.right, kSearched.bottom);
  const auto& fixtures = zrkv_emf::Fixtures();
  constexpr uint32_t kColumns = 10, kThumb = kCell / 2;
  const uint32_t rows = uint32_t(fixtures.size() + kColumns - 1) / kColumns;
  std::vector<uint8_t> sheet(size_t(kColumns * kThumb) * rows * kThumb * 3, 0xFF);
  for (size_t i = 0; i < fixtures.size(); ++i) {
    const zrkv_emf::Fixture& f = fixtures[i];
    SCOPED_TRACE(f.name);
    EXPECT_EQ(zrkv::journal::CheckEmfRecords(f.emf.data(), f.emf.size()), f.loads && f.plays);
    HENHMETAFILE h = Load(f);
    EXPECT_EQ(h != nullptr, f.loads);
    if (!h) continue;
    canvas.Clear();
    SetLastError(0);
    EXPECT_EQ(PlayEnhMetaFile(canvas.dc(), h, &kPlayed) != FALSE, f.plays);
    if (!f.plays) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
    }
    EXPECT_TRUE(DeleteEnhMetaFile(h));
    const zrkv_emf::Ink ink =
        zrkv_emf::MeasureInk(f, kAt, kSearched, 2, [&](LONG x, LONG y) { return canvas.Inked(x, y); });
    std::string why;
    EXPECT_TRUE(zrkv_emf::InkHolds(f, ink, &why)) << why;
    // The cell at half size on the contact sheet.
    const size_t cx = i % kColumns * kThumb, cy = i / kColumns * kThumb;
    for (uint32_t y = 0; y < kThumb; ++y)
      for (uint32_t x = 0; x < kThumb; ++x) {
        const DWORD p = canvas.At(kInset + LONG(2 * x), kInset + LONG(2 * y));
        uint8_t* o = &sheet[((cy + y) * kColumns * kThumb + cx + x) * 3];
        const bool edge = x == 0 || y == 0;
        o[0] = edge ? 0xC0 : uint8_t(p >> 16), o[1] = edge ? 0xC0 : uint8_t(p >> 8), o[2] = edge ? 0xFF : uint8_t(p);
      }
  }
  EXPECT_TRUE(zrkv_test::WriteRgbPng("metafile_fixtures.png", kColumns * kThumb, rows * kThumb, sheet));
}

// Enumerated, each record played by the callback into the state the records before it built,
// a fixture draws what its whole play draws, pixel for pixel.
TEST(MetafileFixtures, RecordByRecordPlaysAsTheWhole) {
  Canvas whole(kSearched.right, kSearched.bottom), enumerated(kSearched.right, kSearched.bottom);
  struct Count {
    int records = 0, failed = 0;
  };
  auto proc = [](HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, int handles, LPARAM param) -> int {
    auto* count = reinterpret_cast<Count*>(param);
    ++count->records;
    if (!PlayEnhMetaFileRecord(dc, table, record, UINT(handles))) ++count->failed;
    return 1;
  };
  for (const zrkv_emf::Fixture& f : zrkv_emf::Fixtures()) {
    if (!f.loads) continue;
    SCOPED_TRACE(f.name);
    HENHMETAFILE h = Load(f);
    ASSERT_NE(h, nullptr);
    whole.Clear();
    enumerated.Clear();
    PlayEnhMetaFile(whole.dc(), h, &kPlayed);
    Count count;
    EXPECT_TRUE(EnumEnhMetaFile(enumerated.dc(), h, proc, &count, &kPlayed));
    EXPECT_GT(count.records, 2);
    EXPECT_EQ(count.failed, f.plays ? 0 : 1);
    EXPECT_TRUE(whole.Pixels() == enumerated.Pixels());
    DeleteEnhMetaFile(h);
  }
}

// The picture's frame (.01 mm) is what goes into the caller's rectangle, whatever part of the
// reference device it covers; a rectangle given right to left mirrors the picture. The DC's own
// mapping, clip and objects are as they were after the play.
TEST(MetafileFixtures, TheFrameIsFittedIntoTheRectangle) {
  const zrkv_emf::Fixture* rectangle = nullptr;
  for (const auto& f : zrkv_emf::Fixtures())
    if (f.name == "rectangle") rectangle = &f;
  ASSERT_NE(rectangle, nullptr);
  // The same records, the frame a part of the picture (100..500 x 100..250 reference pixels, 10
  // a millimetre) whose left half is the rectangle.
  std::vector<uint8_t> framed = rectangle->emf;
  const int32_t frame[4] = {1000, 1000, 5000, 2500};
  std::memcpy(framed.data() + 24, frame, sizeof frame);
  HENHMETAFILE h = SetEnhMetaFileBits(UINT(framed.size()), framed.data());
  ASSERT_NE(h, nullptr);
  Canvas canvas(200, 100);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  SelectObject(canvas.dc(), pen);
  SetMapMode(canvas.dc(), MM_ANISOTROPIC);
  SetWindowExtEx(canvas.dc(), 2, 2, nullptr);
  SetViewportExtEx(canvas.dc(), 1, 1, nullptr);  // two logical units a pixel
  IntersectClipRect(canvas.dc(), 0, 0, 400, 200);
  const RECT left = {20, 20, 180, 180};  // logical: pixels 10..90
  EXPECT_TRUE(PlayEnhMetaFile(canvas.dc(), h, &left));
  const RECT mirrored = {380, 20, 220, 180};  // pixels 110..190, right to left
  EXPECT_TRUE(PlayEnhMetaFile(canvas.dc(), h, &mirrored));
  // (The pixels at an edge are left to the shape's own rule.)
  auto edge = [](LONG v, std::initializer_list<LONG> at) {
    for (LONG e : at)
      if (v == e - 1 || v == e) return true;
    return false;
  };
  for (LONG y = 0; y < 100; ++y)
    for (LONG x = 0; x < 200; ++x) {
      if (edge(x, {10, 50, 150, 190}) || edge(y, {10, 90})) continue;
      const bool drawn = y >= 10 && y < 90 && ((x >= 10 && x < 50) || (x >= 150 && x < 190));
      ASSERT_EQ(canvas.Inked(x, y), drawn) << x << "," << y;
    }
  // The DC comes back as it was: its mapping, its pen, its clip.
  POINT p = {100, 100};
  LPtoDP(canvas.dc(), &p, 1);
  EXPECT_EQ(p.x, 50);
  EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_PEN), pen);
  RECT clip;
  EXPECT_EQ(GetClipBox(canvas.dc(), &clip), SIMPLEREGION);
  EXPECT_EQ(clip.right, 400);
  DeleteEnhMetaFile(h);
  SelectObject(canvas.dc(), GetStockObject(BLACK_PEN));
  DeleteObject(pen);
}

}  // namespace
