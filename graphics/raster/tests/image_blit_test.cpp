// The image members driven through PlaneBitBlt, PlaneCopyBits and the stretch core against a
// per-pixel model: the source pixel under each logical pixel (by the nearest-pixel rule),
// halftoned exactly by the in-test converter, the black corrections of the ink-AND and ink-OR
// pairs, the mask pixel, and the ink restatement of the ROP3; every other byte unchanged.
#include "image_fixture.h"

namespace raster_test {
namespace image {
namespace {

using zrkv::Region;

constexpr LONG kPage = 96;

const Shape kShapes[] = {
    {"600", 600, 0, true, false, 0},
    {"600 turned", 600, 0, true, true, 0},
    {"600 flipped", 600, 0, true, false, 3},
    {"600 turned flipped", 600, 0, true, true, 3},
    {"600 doubled", 600, RES_DOUBLE_LINES, true, false, 0},
    {"600 doubled turned", 600, RES_DOUBLE_LINES, true, true, 0},
    {"300 2x2", 300, RES_UPSCALED_300, true, false, 0},
    {"300 2x2 turned", 300, RES_UPSCALED_300, true, true, 0},
    {"mono 600", 600, 0, false, false, 0},
    {"mono 600 turned", 600, 0, false, true, 0},
    {"mono 300 2x2 flipped", 300, RES_UPSCALED_300, false, false, 3},
};

constexpr ULONG kFormats[] = {BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP, BMF_32BPP};
// Source operations of two operands, each restated on ink.
constexpr BYTE kSourceRops[] = {0xCC, 0x88, 0xEE, 0xBB, 0x66, 0x33, 0x99, 0x11, 0x44, 0x22, 0x77, 0xDD};

struct Call {
  RECTL rect;        // the target, in logical pixels
  RECTL source;      // the source rectangle it is stretched from
  const Region* clip;
  const MaskBitmap* mask;
  POINTL maskPoint;  // at the target's top-left
  DWORD pair;
  bool blackWhite;   // a source of black and white only
};

Planes Expected(const DriverPdev* d, const Planes& before, const Source& src, const Call& c) {
  Planes out = before;
  const bool colour = HasColorPlanes(d);
  const int first = colour ? 0 : PLANE_BLACK;
  const LONG64 sw = LONG64(c.source.right) - c.source.left, sh = LONG64(c.source.bottom) - c.source.top;
  const LONG64 dw = LONG64(c.rect.right) - c.rect.left, dh = LONG64(c.rect.bottom) - c.rect.top;
  const bool marking = c.pair == 0x1616 || c.pair == 0x5454;
  for (LONG ly = std::max<LONG>(c.rect.top, 0); ly < std::min(c.rect.bottom, d->sizlPage.cy); ++ly)
    for (LONG lx = std::max<LONG>(c.rect.left, 0); lx < std::min(c.rect.right, d->sizlPage.cx); ++lx) {
      if (c.clip && !c.clip->Contains(lx, ly)) continue;
      const LONG sx = LONG(c.source.left + (lx - c.rect.left) * sw / dw);
      const LONG sy = LONG(c.source.top + (ly - c.rect.top) * sh / dh);
      const ULONG colourRef = src.At(sx, sy);
      BYTE rgb[3];
      Rgb(colourRef, rgb);
      int ink[4];
      Inks(rgb, !colour, ink);
      const int bits = DotBitsOf(d), full = (1 << bits) - 1;
      int level[4];
      for (int p = 0; p < 4; ++p) level[p] = ink[p] ? InkLevel(p, bits) : 0;
      // Black marks whole dots full ink in every plane; a black-and-white source under the
      // ink-OR pair lays K's dots in all four.
      if (marking && colourRef == kBlack) level[0] = level[1] = level[2] = level[3] = full;
      if (colour && c.pair == 0x2020 && c.blackWhite) level[0] = level[1] = level[2] = level[3];
      const int m = c.mask ? c.mask->At(c.maskPoint.x + lx - c.rect.left, c.maskPoint.y + ly - c.rect.top) : 1;
      const BYTE op = m ? PairForeground(c.pair) : PairBackground(c.pair);
      RECTL dots = {lx, ly, lx + 1, ly + 1};
      MapRectToPlanes(d, &dots);
      // Both bits of a 2-bit dot under the dot's one mask pixel: line bit x bits + j.
      for (LONG y = dots.top; y < dots.bottom; ++y)
        for (LONG x = dots.left; x < dots.right; ++x)
          for (int j = 0; j < bits; ++j)
            for (int p = first; p < PLANE_COUNT; ++p) {
              const LONG bit = x * bits + j;
              const int dv = PlaneDot(before[p], d->cbPlaneLine, bit, y);
              const int o = (level[p] >> (bits - 1 - j)) & 1;
              SetPlaneDot(out[p], d->cbPlaneLine, bit, y, EvalPlaneOp(op, o ? 0xFF : 0x00, dv ? 0xFF : 0x00) & 1);
            }
    }
  return out;
}

std::vector<ULONG> RandomPalette(ULONG format, std::mt19937& rng, bool* blackWhite) {
  const std::vector<ULONG> all = {kWhite, kBlack, kRed, kGreen, kBlue, kYellow};
  *blackWhite = rng() % 3 == 0;
  if (format == BMF_1BPP) {
    const int kind = int(rng() % 3);
    *blackWhite = kind < 2;
    return kind == 0 ? std::vector<ULONG>{kBlack, kWhite} : kind == 1 ? std::vector<ULONG>{kWhite, kBlack}
                                                                     : std::vector<ULONG>{kRed, kWhite};
  }
  if (*blackWhite) return {kWhite, kBlack};
  return all;
}

Region RandomRegion(std::mt19937& rng) {
  Region r;
  for (int i = 0, n = 2 + int(rng() % 5); i < n; ++i) {
    const LONG a = LONG(rng() % kPage), b = LONG(rng() % kPage);
    r = r.Union(Region(RECTL{a, b, a + 1 + LONG(rng() % 40), b + 1 + LONG(rng() % 40)}));
  }
  return r;
}

// The first dot where two planes differ, for the failure message.
std::string FirstDifference(const DriverPdev* d, const Planes& got, const Planes& want) {
  for (int p = 0; p < PLANE_COUNT; ++p)
    for (size_t i = 0; i < got[p].size(); ++i)
      if (got[p][i] != want[p][i]) {
        const BYTE x = BYTE(got[p][i] ^ want[p][i]);
        const int bit = __builtin_clz(unsigned(x)) - 24;
        return testing::PrintToString(p) + " at dot " + std::to_string(LONG(i % d->cbPlaneLine) * 8 + bit) + "," +
               std::to_string(i / d->cbPlaneLine) + " got " + std::to_string((got[p][i] >> (7 - bit)) & 1);
      }
  return "none";
}

TEST(ImageBlit, MembersMatchThePixelModel) {
  std::mt19937 rng(124);
  int drawn = 0;
  for (const Shape& shape : WithTwoBitShapes(kShapes)) {
    SCOPED_TRACE(shape.name);
    for (int round = 0; round < 48; ++round) {
      auto dev = MakeDevice(shape, kPage);
      DriverPdev* d = dev->get();
      RandomPlanes(d, rng);
      const ULONG format = kFormats[round % 6];
      const bool bottomUp = (round / 6) % 2 == 1, padded = (round / 12) % 2 == 1;
      bool blackWhite = false;
      const auto palette = RandomPalette(format, rng, &blackWhite);
      Source src(format, 4 + LONG(rng() % 70), 4 + LONG(rng() % 70), bottomUp, padded, palette, rng);

      const LONG w = 1 + LONG(rng() % LONG(src.cx())), h = 1 + LONG(rng() % LONG(src.cy()));
      POINTL sp = {LONG(rng() % (src.cx() - w + 1)), LONG(rng() % (src.cy() - h + 1))};
      RECTL rect = {LONG(rng() % (kPage + 20)) - 10, LONG(rng() % (kPage + 20)) - 10, 0, 0};
      rect.right = rect.left + w;
      rect.bottom = rect.top + h;

      Region region;
      CLIPOBJ* clip = nullptr;
      const int clipKind = int(rng() % 3);
      if (clipKind == 1) {
        region = Region(RECTL{LONG(rng() % 30), LONG(rng() % 30), 40 + LONG(rng() % 56), 40 + LONG(rng() % 56)});
        clip = zrkv::CreateClip(region);
      } else if (clipKind == 2) {
        region = RandomRegion(rng);
        clip = zrkv::CreateClip(region);
      }

      std::unique_ptr<MaskBitmap> mask;
      POINTL maskPoint = {0, 0};
      const BYTE fore = kSourceRops[rng() % 12];
      ROP4 rop4 = ROP4(fore) * 0x101;
      if (round % 4 == 3) {
        mask = std::make_unique<MaskBitmap>(8 + LONG(rng() % 90), 8 + LONG(rng() % 90), rng);
        maskPoint = {LONG(rng() % 20), LONG(rng() % 20)};
        BYTE back = kSourceRops[rng() % 12];
        if (back == fore) back = fore == 0xCC ? 0x88 : 0xCC;
        rop4 = ROP4(fore) | ROP4(back) << 8;
      }
      const bool copyBits = !mask && round % 5 == 0;
      if (copyBits) rop4 = 0xCCCC;
      const DWORD pair = PlaneOpPair(rop4);
      // The black-and-white copy is for 1-bit sources and 24-bit ones found black and white.
      const bool allBlackWhite = format == BMF_1BPP ? palette[0] != kRed : format == BMF_24BPP && blackWhite;

      const Planes before = Snapshot(d);
      const BOOL ok = copyBits ? PlaneCopyBits(dev->device(), src.so(), clip, src.xlate(), &rect, &sp)
                               : PlaneBitBlt(dev->device(), src.so(), mask ? &mask->so : nullptr, clip, src.xlate(),
                                             &rect, &sp, mask ? &maskPoint : nullptr, nullptr, nullptr, rop4);
      if (clip) zrkv::DeleteClip(clip);
      SCOPED_TRACE(testing::Message() << "round " << round << " format " << format << " rop4 0x" << std::hex << rop4
                                      << std::dec << " rect " << rect.left << "," << rect.top << "," << rect.right
                                      << "," << rect.bottom << " source " << sp.x << "," << sp.y << " of "
                                      << src.cx() << "x" << src.cy() << " clip " << clipKind);
      ASSERT_TRUE(ok);
      ASSERT_FALSE(g_outside);
      // The moved mask point: the caller's refers to the target's top-left.
      const Call call = {rect, {sp.x, sp.y, sp.x + w, sp.y + h}, clip ? &region : nullptr, mask.get(), maskPoint,
                         pair, allBlackWhite};
      const Planes want = Expected(d, before, src, call);
      const Planes got = Snapshot(d);
      ASSERT_TRUE(got == want) << "plane " << FirstDifference(d, got, want);
      for (const ConverterCall& c : g_calls) {
        // Bottom-up sources are handed over as they lie, lowest row first.
        if (bottomUp && !padded) {
          EXPECT_GT(c.info.biHeight, 0);
        }
        if (padded) {
          EXPECT_EQ(c.info.biBitCount, 24);
        }
      }
      ++drawn;
    }
  }
  EXPECT_EQ(drawn, int(std::size(kShapes) + std::size(kTwoBitShapes)) * 48);
}

// Stretches through the core on pages in plane orientation, shrinking and enlarging, partly
// off the page and through complex clips (whose bands of several pieces are combined through one
// row of the dots they cover), 1-bit and 2-bit.
TEST(ImageBlit, StretchesMatchTheNearestPixelModel) {
  std::mt19937 rng(125);
  for (const Shape& shape : {kShapes[0], kShapes[8], kTwoBitShapes[0], kTwoBitShapes[4]}) {
    SCOPED_TRACE(shape.name);
    for (int round = 0; round < 40; ++round) {
      auto dev = MakeDevice(shape, kPage);
      DriverPdev* d = dev->get();
      RandomPlanes(d, rng);
      const ULONG format = kFormats[round % 6];
      bool blackWhite = false;
      const auto palette = RandomPalette(format, rng, &blackWhite);
      Source src(format, 4 + LONG(rng() % 60), 4 + LONG(rng() % 60), round % 2 == 1, false, palette, rng);
      RECTL source = {LONG(rng() % 3), LONG(rng() % 3), src.cx() - LONG(rng() % 3), src.cy() - LONG(rng() % 3)};
      RECTL rect = {LONG(rng() % 100) - 20, LONG(rng() % 100) - 20, 0, 0};
      rect.right = rect.left + 1 + LONG(rng() % 120);
      rect.bottom = rect.top + 1 + LONG(rng() % 120);
      Region region = RandomRegion(rng);
      CLIPOBJ* clip = round % 3 == 0 ? zrkv::CreateClip(region) : nullptr;
      const ROP4 rop4 = round % 4 == 0 ? 0xCCCC : ROP4(kSourceRops[rng() % 12]) * 0x101;
      const Planes before = Snapshot(d);
      ASSERT_TRUE(StretchBltCore(dev->device(), src.so(), nullptr, clip, src.xlate(), nullptr, nullptr, &rect,
                                 &source, nullptr, COLORONCOLOR, nullptr, rop4, 0));
      if (clip) zrkv::DeleteClip(clip);
      const Call call = {rect, source, clip ? &region : nullptr, nullptr, {0, 0}, PlaneOpPair(rop4),
                         format == BMF_1BPP ? palette[0] != kRed : format == BMF_24BPP && blackWhite};
      const Planes want = Expected(d, before, src, call);
      const Planes got = Snapshot(d);
      ASSERT_TRUE(got == want) << "round " << round << " plane " << FirstDifference(d, got, want);
    }
  }
}

// The image member's own cases, checked through what the converter was asked.
TEST(ImageBlit, PathChoiceAndBlackRules) {
  std::mt19937 rng(126);
  // SRCCOPY of a 24-bit image: straight into the page planes on a page in plane orientation,
  // through the work buffer on a turned one unless the stretch core turned the source first.
  for (const Shape& shape : {kShapes[0], kShapes[1]}) {
    auto dev = MakeDevice(shape, kPage);
    Source src(BMF_24BPP, 20, 10, false, false, {kRed, kBlue}, rng);
    RECTL rect = {-10, 5, 30, 25};  // partly left of the page: twice the source's size
    RECTL source = {0, 0, 20, 10};
    ASSERT_TRUE(StretchBltCore(dev->device(), src.so(), nullptr, nullptr, src.xlate(), nullptr, nullptr, &rect,
                               &source, nullptr, COLORONCOLOR, nullptr, 0xCCCC, 0));
    ASSERT_EQ(g_calls.size(), 1u);
    const ConverterCall& c = g_calls[0];
    EXPECT_TRUE(c.intoPagePlanes);
    RECTL placed = rect, cut = {0, 5, 30, 25};
    MapImageRectToPlanes(dev->get(), &placed);
    MapRectToPlanes(dev->get(), &cut);
    // The unclamped destination places the image; the clamped one cuts it.
    EXPECT_EQ(c.destination.left, placed.left);
    EXPECT_EQ(c.destination.right, placed.right);
    EXPECT_EQ(c.clip.left, cut.left);
    EXPECT_EQ(c.clip.right, cut.right);
    g_calls.clear();
    POINTL zero = {0, 0};
    RECTL copied = {4, 4, 24, 14};
    ASSERT_TRUE(PlaneCopyBits(dev->device(), src.so(), nullptr, src.xlate(), &copied, &zero));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].intoPagePlanes, !shape.turned);
  }
  // SRCAND of a black-and-white 1-bit source: the same dots in all four planes, four-ink black.
  {
    auto dev = MakeDevice(kShapes[1], kPage);
    Source src(BMF_1BPP, 33, 17, true, false, {kWhite, kBlack}, rng);
    RECTL rect = {5, 7, 38, 24};
    POINTL zero = {0, 0};
    ASSERT_TRUE(PlaneBitBlt(dev->device(), src.so(), nullptr, nullptr, src.xlate(), &rect, &zero, nullptr, nullptr,
                            nullptr, 0x8888));
    EXPECT_EQ(dev->get()->bFourInkBlack, 1u);
    EXPECT_EQ(g_calls.at(0).transform, kBlackWhite);
    const Planes got = Snapshot(dev->get());
    EXPECT_GT(CountBits(got[3].data(), got[3].size()), 0u);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(got[p], got[3]) << p;
  }
  // SRCPAINT over full ink: black source pixels keep every ink, others take the source's.
  {
    auto dev = MakeDevice(kShapes[0], kPage);
    DriverPdev* d = dev->get();
    for (BYTE* plane : d->pPlane) memset(plane, 0xFF, size_t(d->cbPlaneLine) * d->cyPageAlloc);
    Source src(BMF_8BPP, 16, 16, false, false, {kBlack, kWhite}, rng);
    RECTL rect = {0, 0, 16, 16};
    POINTL zero = {0, 0};
    ASSERT_TRUE(PlaneBitBlt(dev->device(), src.so(), nullptr, nullptr, src.xlate(), &rect, &zero, nullptr, nullptr,
                            nullptr, 0xEEEE));
    for (LONG y = 0; y < 16; ++y)
      for (LONG x = 0; x < 16; ++x)
        for (int p = 0; p < 4; ++p)
          ASSERT_EQ(PlaneDot(Snapshot(d)[p], d->cbPlaneLine, x, y), src.At(x, y) == kBlack ? 1 : 0) << x << "," << y;
  }
  // A 4-bit source with packed rows goes with its own bits and palette; padded rows become a
  // packed 24-bit copy of the part that is drawn.
  for (bool padded : {false, true}) {
    auto dev = MakeDevice(kShapes[0], kPage);
    Source src(BMF_4BPP, 21, 9, false, padded, {kRed, kGreen, kWhite}, rng);
    RECTL rect = {3, 3, 13, 9};
    POINTL sp = {4, 2};
    ASSERT_TRUE(PlaneCopyBits(dev->device(), src.so(), nullptr, src.xlate(), &rect, &sp));
    ASSERT_EQ(g_calls.size(), 1u);
    const ConverterCall& c = g_calls[0];
    EXPECT_EQ(c.info.biBitCount, padded ? 24 : 4);
    EXPECT_EQ(c.info.biWidth, padded ? 10 : 21);
    EXPECT_EQ(c.source.left, padded ? 0 : 4);
  }
}

TEST(ImageBlit, RefusalsAndFailures) {
  std::mt19937 rng(127);
  auto dev = MakeDevice(kShapes[0], kPage);
  DriverPdev* d = dev->get();
  RandomPlanes(d, rng);
  const Planes before = Snapshot(d);
  Source src(BMF_24BPP, 40, 40, false, true, {kRed, kBlack}, rng);
  RECTL rect = {0, 0, 40, 40};
  POINTL zero = {0, 0};
  // A pair whose bytes differ needs a mask; a pattern operand is no image's.
  EXPECT_FALSE(PlaneBitBlt(dev->device(), src.so(), nullptr, nullptr, src.xlate(), &rect, &zero, nullptr, nullptr,
                           nullptr, 0x88CC));
  EXPECT_FALSE(PlaneBitBlt(dev->device(), src.so(), nullptr, nullptr, src.xlate(), &rect, &zero, nullptr, nullptr,
                           nullptr, 0xFCFC));
  // Source rectangles reaching outside the bitmap read only what is there.
  RECTL outside = {-7, -3, 30, 50};
  RECTL clamped = {0, 0, 40, 40};
  EXPECT_TRUE(ImageBlitColor(dev->device(), src.so(), nullptr, nullptr, &rect, &outside, &clamped, nullptr, nullptr,
                             0x2020, 0, 0));
  // A copy whose source runs past its bitmap draws the part that exists, where it lies.
  {
    auto copy = MakeDevice(kShapes[0], kPage);
    Source small(BMF_24BPP, 20, 10, false, false, {kBlack}, rng);
    RECTL wide = {30, 40, 70, 80};
    POINTL from = {5, 2};
    ASSERT_TRUE(PlaneCopyBits(copy->device(), small.so(), nullptr, small.xlate(), &wide, &from));
    EXPECT_EQ(Snapshot(copy->get())[PLANE_BLACK], MappedPlane(copy->get(), RECTL{30, 40, 45, 48}));
  }
  // A block that cannot be made fails the call, and nothing is drawn.
  for (const Shape& shape : {kShapes[0], kShapes[1]}) {
    auto failing = MakeDevice(shape, kPage);
    RandomPlanes(failing->get(), rng);
    const Planes untouched = Snapshot(failing->get());
    ASSERT_TRUE(EnsureScreenSets(failing->get()));
    FailureHookGuard guard;
    ZrkvFailAllocation(1, FALSE);
    SetLastError(0);
    EXPECT_FALSE(PlaneBitBlt(failing->device(), src.so(), nullptr, nullptr, src.xlate(), &rect, &zero, nullptr,
                             nullptr, nullptr, 0x8888));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(Snapshot(failing->get()), untouched);
  }
  (void)before;
}

}  // namespace
}  // namespace image
}  // namespace raster_test
