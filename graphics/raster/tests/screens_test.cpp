// Screen sets: the base sets and their selection, the builds (turns, tone curves, level tables),
// phases, and the working sets being whole or freed.
#include <fstream>
#include <string>

#include <temp_root.h>

#include "raster_fixture.h"

namespace raster_test {
namespace {

struct PlaneSize {
  DWORD cx, cy;
};

TEST(BaseScreens, SelectionByResolutionMode) {
  struct Case {
    SHORT dpi;
    WORD flags;
    PlaneSize colour[4];
    BYTE colourRepeat[4];
    PlaneSize monoK;
    BYTE monoRepeatK;
  };
  const Case cases[] = {
      {300, 0, {{52, 52}, {52, 52}, {16, 16}, {40, 40}}, {2, 2, 1, 1}, {16, 16}, 1},
      {300, RES_UPSCALED_300, {{52, 52}, {52, 52}, {16, 16}, {40, 40}}, {2, 2, 1, 1}, {16, 16}, 1},
      {600, 0, {{52, 52}, {52, 52}, {16, 16}, {40, 40}}, {2, 2, 1, 1}, {16, 16}, 1},
      {600, RES_DOUBLE_LINES, {{116, 116}, {116, 116}, {16, 16}, {16, 20}}, {2, 2, 1, 5}, {32, 32}, 1},
      {600, RES_TWO_BIT, {{52, 52}, {52, 52}, {16, 16}, {20, 20}}, {2, 2, 1, 2}, {12, 12}, 2},
      {1200, 0, {{52, 52}, {52, 52}, {16, 16}, {40, 40}}, {2, 2, 1, 1}, {16, 16}, 1},
      {1200, RES_DOUBLE_LINES, {{52, 52}, {52, 52}, {16, 16}, {40, 40}}, {2, 2, 1, 1}, {16, 16}, 1},
      // 2-bit planes take the 2-bit sets at every resolution: a 1-bit set has no level tables.
      {1200, RES_TWO_BIT, {{52, 52}, {52, 52}, {16, 16}, {20, 20}}, {2, 2, 1, 2}, {12, 12}, 2},
  };
  for (const Case& c : cases) {
    PdevShape shape;
    shape.dpi = c.dpi;
    shape.resFlags = c.flags;
    RasterPdev pdev(shape);
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, flags " << c.flags);
    const ScreenSet* colour = SelectColorScreenTables(pdev.get());
    const ScreenSet* mono = SelectMonoScreenTables(pdev.get());
    ASSERT_TRUE(colour && mono);
    for (int p = 0; p < 4; ++p) {
      // The planes are in the order cyan, magenta, yellow, black, and so are the columns of the
      // table. The selection calls above must come first, since they also store the repeat factors
      // in the device.
      EXPECT_EQ(colour->plane[p].cx, c.colour[p].cx);
      EXPECT_EQ(colour->plane[p].cy, c.colour[p].cy);
      EXPECT_EQ(pdev->pRepeatColor[p], c.colourRepeat[p]);
    }
    EXPECT_EQ(mono->plane[3].cx, c.monoK.cx);
    EXPECT_EQ(mono->plane[3].cy, c.monoK.cy);
    EXPECT_EQ(pdev->pRepeatMono[3], c.monoRepeatK);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(mono->plane[p].cx, 0u) << "mono sets screen only K";
    const bool twoBit = (c.flags & RES_TWO_BIT) != 0;
    // Only 2-bit sets carry level tables. A table row has one entry for each matrix index, 128 for
    // the colour plane and 64 for mono black.
    EXPECT_EQ(colour->plane[0].pLevels != nullptr, twoBit);
    EXPECT_EQ(colour->plane[0].cbLevelRow, twoBit ? 128u : 0u);
    EXPECT_EQ(mono->plane[3].cbLevelRow, twoBit ? 64u : 0u);
  }
}

// Every base matrix reproduces tone: the share of cells that a 1-bit tone v covers is v / 255,
// and every level index of a 2-bit matrix is used equally often; a repeat factor makes a whole
// number of bytes per brush row.
TEST(BaseScreens, MatricesReproduceTone) {
  for (int s = 0; s < BASE_SCREEN_COUNT; ++s) {
    const ScreenSet* set = GetBaseScreenSet(s);
    const BYTE* repeat = GetBaseScreenRepeat(s);
    EXPECT_EQ(set->uKind, DWORD(SCREEN_KIND_LEVEL_MINUS_ONE));
    for (int p = 0; p < 4; ++p) {
      const ScreenPlane& plane = set->plane[p];
      // A width of 0 marks a plane that the set does not screen, such as the three colour planes
      // of a mono set.
      if (!plane.cx) continue;
      SCOPED_TRACE(testing::Message() << "set " << s << " plane " << p);
      const size_t n = size_t(plane.cx) * plane.cy;
      EXPECT_EQ(plane.cbStride, plane.cx);
      // A byte holds 4 two-bit or 8 one-bit dots. A matrix 52 dots wide with a factor of 2 gives
      // 104 dots, which is 13 whole bytes at one bit.
      EXPECT_EQ(plane.cx * repeat[p] % (plane.pLevels ? 4 : 8), 0u);
      if (plane.pLevels) {
        EXPECT_EQ(plane.uLevelParam, 8u);
        std::vector<size_t> uses(plane.cbLevelRow);
        for (size_t i = 0; i < n; ++i) {
          // The matrix value is used as an index into a level row, so a larger one would read into
          // the row of the next tone.
          ASSERT_LT(plane.pMatrix[i], plane.cbLevelRow);
          ++uses[plane.pMatrix[i]];
        }
        const auto [lo, hi] = std::minmax_element(uses.begin(), uses.end());
        // The counts cannot be exactly equal when the cells do not divide evenly. A 52 x 52 plane
        // has 2704 cells for 128 indexes, about 21 each, and may spread by 1 + 21 / 4 = 6.
        EXPECT_LE(*hi - *lo, 1u + n / plane.cbLevelRow / 4);
        for (DWORD i = 0; i < plane.cbLevelRow; ++i) {
          EXPECT_EQ(plane.pLevels[i], 0) << "row 0 has no dots";
          // A level table has 256 rows, one for each tone, and the value 3 sets both bits of a
          // dot.
          EXPECT_EQ(plane.pLevels[255 * plane.cbLevelRow + i], 3) << "row 255 is solid";
        }
        continue;
      }
      for (int v : {1, 32, 64, 128, 192, 255}) {
        size_t covered = 0;
        for (size_t i = 0; i < n; ++i) {
          // A cell prints when its threshold is at or below the tone. A threshold of 0 would print
          // even on blank paper, so 1 is the smallest allowed.
          ASSERT_GE(plane.pMatrix[i], 1);
          covered += plane.pMatrix[i] <= v;
        }
        // The tolerance is one and a half tone steps plus one cell. For a 16 x 16 matrix this
        // comes to about 0.0059 + 0.0039 = 0.0098.
        EXPECT_NEAR(double(covered) / double(n), v / 255.0, 1.5 / 255.0 + 1.0 / double(n)) << "tone " << v;
      }
    }
  }
}

TEST(BaseScreens, KeepTheDesignedExamples) {
  const ScreenPlane& yellow = GetBaseScreenSet(BASE_SCREEN_COLOUR)->plane[PLANE_YELLOW];
  EXPECT_EQ(std::vector<BYTE>(yellow.pMatrix, yellow.pMatrix + 8),
            (std::vector<BYTE>{249, 131, 4, 100, 243, 139, 12, 108}));
  const ScreenPlane& mono2 = GetBaseScreenSet(BASE_SCREEN_MONO_2BIT)->plane[PLANE_BLACK];
  // For tones 0 to 3 only index 0 prints, at a level equal to the tone. The lightest tones thus
  // grow one dot of each group of 64 before a second one starts.
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(mono2.pLevels[v * 64], v);
    for (int i = 1; i < 64; ++i) ASSERT_EQ(mono2.pLevels[v * 64 + i], 0) << "row " << v << " index " << i;
  }
}

// One PGM per base matrix, for looking at the screens (2-bit matrices shown by their index).
TEST(BaseScreens, WritesPgmOfEveryMatrix) {
  // The names are looked up by the number of the base set, so they must stay in the order of the
  // set constants.
  static const char* kNames[] = {"colour", "colour_doubled", "colour_2bit", "mono", "mono_doubled", "mono_2bit"};
  static const char kPlanes[] = "cmyk";
  for (int s = 0; s < BASE_SCREEN_COUNT; ++s) {
    const ScreenSet* set = GetBaseScreenSet(s);
    for (int p = 0; p < 4; ++p) {
      const ScreenPlane& plane = set->plane[p];
      if (!plane.cx) continue;
      const std::string path = zrkv_test::Joined(
          {ZRKV_RASTER_OUTPUT_DIR, "/screen_", kNames[s], "_", std::string_view(&kPlanes[p], 1), ".pgm"});
      std::ofstream out(path, std::ios::binary);
      // Level indexes are spread over the grey range: 128 of them are doubled and 64 are
      // multiplied by 4, which makes the largest values 254 and 252, still within a byte.
      const int scale = plane.pLevels ? int(256 / plane.cbLevelRow) : 1;
      out << "P5\n" << plane.cx << " " << plane.cy << "\n255\n";
      for (size_t i = 0; i < size_t(plane.cx) * plane.cy; ++i) out.put(char(plane.pMatrix[i] * scale));
      EXPECT_TRUE(out.good()) << path;
    }
  }
}

// A one-plane source set of a given matrix, for the build tests.
struct SourceSet {
  // The black plane points into this vector, so the set is valid only while the object lives. A
  // copied object would still refer to the original's matrix.
  std::vector<BYTE> matrix;
  ScreenSet set = {};
  SourceSet(DWORD cx, DWORD cy, std::vector<BYTE> m) : matrix(std::move(m)) {
    set.uKind = SCREEN_KIND_LEVEL_MINUS_ONE;
    set.plane[PLANE_BLACK] = {cx, cy, 0, 0, cx, 0, matrix.data(), nullptr, 0, 0};
  }
};

struct BuiltSet {
  ScreenSet set = {};
  // The destructor also runs when an ASSERT returns early, so the built planes are freed on that
  // path as well.
  ~BuiltSet() { FreeScreenSet(&set); }
  const ScreenPlane& k() const { return set.plane[PLANE_BLACK]; }
  BYTE at(const ScreenPlane& p, DWORD x, DWORD y) const { return p.pMatrix[y * p.cbStride + x]; }
};

TEST(BuildScreenSet, QuarterTurnOfTheTallBlackPlane) {
  const ScreenPlane& k = GetBaseScreenSet(BASE_SCREEN_COLOUR_DOUBLED)->plane[PLANE_BLACK];
  ASSERT_EQ(k.cx, 16u);
  ASSERT_EQ(k.cy, 20u);
  for (DWORD b : {0u, 5u, 37u}) {
    BuiltSet out;
    ASSERT_TRUE(BuildScreenSet(&out.set, GetBaseScreenSet(BASE_SCREEN_COLOUR_DOUBLED), nullptr, SCREEN_TURN_QUARTER, b, 0));
    ASSERT_EQ(out.k().cx, 20u);
    ASSERT_EQ(out.k().cy, 16u);
    EXPECT_EQ(out.k().cbStride, 20u);
    for (DWORD y = 0; y < 16; ++y) {
      // Output row y is a source column, counted down from the anchor b, and x runs along the
      // source rows. With b = 37 row 0 is column 5 and row 6 is column 15. Adding 16 first keeps
      // the unsigned subtraction from wrapping.
      const DWORD column = (b % 16 + 16 - y) % 16;
      for (DWORD x = 0; x < 20; ++x)
        ASSERT_EQ(out.at(out.k(), x, y), k.pMatrix[x * 16 + column]) << "b " << b << " row " << y << " x " << x;
    }
  }
}

// Four quarter turns (either way) and two half turns give the matrix back when the page sizes
// are multiples of the matrix.
TEST(BuildScreenSet, TurnsComposeToTheOriginal) {
  for (int s = 0; s < BASE_SCREEN_COUNT; ++s) {
    const ScreenSet* base = GetBaseScreenSet(s);
    const std::pair<ScreenTurn, int> turns[] = {{SCREEN_TURN_QUARTER, 4}, {SCREEN_TURN_QUARTER_BACK, 4}, {SCREEN_TURN_HALF, 2}};
    for (auto [turn, times] : turns) {
      ScreenSet current = {};
      // The loop frees its input after each turn, so it starts from a copy and not from the base
      // set, which it does not own.
      ASSERT_TRUE(BuildScreenSet(&current, base, nullptr, SCREEN_TURN_NONE, 0, 0));
      for (int i = 0; i < times; ++i) {
        ScreenSet next = {};
        // A page size that is a multiple of every matrix size of the sets.
        ASSERT_TRUE(BuildScreenSet(&next, &current, nullptr, turn, 180960, 180960));
        // The input can be freed only now, after the next set has been built from it. The
        // assignment then hands the planes of next to current, which is why next itself is not
        // freed.
        FreeScreenSet(&current);
        current = next;
      }
      for (int p = 0; p < 4; ++p) {
        const ScreenPlane& a = base->plane[p];
        const ScreenPlane& b = current.plane[p];
        ASSERT_EQ(a.cx, b.cx);
        ASSERT_EQ(a.cy, b.cy);
        if (a.cx) {
          EXPECT_EQ(memcmp(a.pMatrix, b.pMatrix, size_t(a.cx) * a.cy), 0) << "set " << s << " plane " << p << " turn " << turn;
        }
        if (a.pLevels) {
          // A turn moves cells of the matrix only; the level rows are looked up by tone and index
          // and stay as they are.
          EXPECT_EQ(memcmp(a.pLevels, b.pLevels, 256 * size_t(a.cbLevelRow)), 0);
        }
      }
      FreeScreenSet(&current);
    }
  }
}

TEST(BuildScreenSet, ThresholdsThroughTheToneCurve) {
  SourceSet src(4, 1, {1, 128, 200, 255});
  BYTE gamma[GAMMA_TABLE_BLOCK_BYTES];
  for (int i = 0; i < 256; ++i) {
    // The block holds four tables of 256 entries, one for each plane, with black last. Only the
    // black one bends here, so the expected values show that the black plane reads its own table.
    gamma[i] = gamma[256 + i] = gamma[512 + i] = BYTE(i);
    gamma[768 + i] = BYTE(i / 2);  // K: never reaches 128 or above
  }
  struct Case {
    const BYTE* curve;
    BYTE expect[4];
  };
  const Case cases[] = {
      {SCREEN_CURVE_IDENTITY, {0, 127, 199, 254}},
      {gamma, {1, 255, 255, 255}},  // k of t = 1 is 2 (i/2 reaches 1 at 2); nothing reaches 128
      {nullptr, {1, 128, 200, 255}},
  };
  for (const Case& c : cases) {
    BuiltSet out;
    ASSERT_TRUE(BuildScreenSet(&out.set, &src.set, c.curve, SCREEN_TURN_NONE, 0, 0));
    EXPECT_EQ(std::vector<BYTE>(out.k().pMatrix, out.k().pMatrix + 4), std::vector<BYTE>(c.expect, c.expect + 4));
  }
  // A curve that starts at its top still gives level 0, never a wrapped -1.
  std::vector<BYTE> full(GAMMA_TABLE_BLOCK_BYTES, 255);
  BuiltSet out;
  ASSERT_TRUE(BuildScreenSet(&out.set, &src.set, full.data(), SCREEN_TURN_NONE, 0, 0));
  EXPECT_EQ(std::vector<BYTE>(out.k().pMatrix, out.k().pMatrix + 4), std::vector<BYTE>(4, 0));
}

TEST(BuildScreenSet2Bit, LevelRowsThroughTheCurve) {
  RasterPdev pdev({600, RES_TWO_BIT});
  const ScreenSet* base = GetBaseScreenSet(BASE_SCREEN_COLOUR_2BIT);
  std::vector<BYTE> zero(GAMMA_TABLE_BLOCK_BYTES, 0);
  BuiltSet out;
  ASSERT_TRUE(BuildScreenSet2Bit(pdev.get(), base, &out.set, zero.data(), SCREEN_TURN_NONE, 0, 0));
  EXPECT_EQ(pdev->iScreenMode, 3u);
  for (int p = 0; p < 4; ++p) {
    const ScreenPlane& plane = out.set.plane[p];
    ASSERT_NE(plane.pLevels, nullptr);
    // In a 2-bit build the curve picks which source row each tone reads, while the matrix of
    // indexes is copied. A curve of zeros therefore gives the empty row 0 for all 256 tones.
    EXPECT_EQ(CountBits(plane.pLevels, 256 * plane.cbLevelRow), 0u) << "every row is source row 0";
    EXPECT_EQ(memcmp(plane.pMatrix, base->plane[p].pMatrix, size_t(plane.cx) * plane.cy), 0) << "no mapping";
  }
  // A curve that maps tone v to 255 - v reads the rows backwards.
  std::vector<BYTE> reverse(GAMMA_TABLE_BLOCK_BYTES);
  for (int i = 0; i < GAMMA_TABLE_BLOCK_BYTES; ++i) reverse[i] = BYTE(255 - i % 256);
  BuiltSet back;
  ASSERT_TRUE(BuildScreenSet2Bit(pdev.get(), base, &back.set, reverse.data(), SCREEN_TURN_NONE, 0, 0));
  const ScreenPlane& c = back.set.plane[PLANE_CYAN];
  // Tone 10 maps to 255 - 10 = 245, so row 10 of the built table is row 245 of the base. Cyan rows
  // are 128 bytes long.
  EXPECT_EQ(memcmp(c.pLevels + 10 * 128, base->plane[0].pLevels + 245 * 128, 128), 0);
}

TEST(SetScreenPhase, NonNegativeRemaindersPerPlane) {
  struct Case {
    LONG x, y;
    DWORD cPhase, yellowPhase, kyPhase;
  };
  const Case cases[] = {
      {-1, -1, 51, 15, 39}, {-52, 0, 0, 12, 0}, {53, 40, 1, 5, 0}, {0, -41, 0, 0, 39}, {LONG(0x80000000), 7, 28, 0, 7},
  };
  for (const Case& c : cases) {
    // This copies the descriptors only. The phases change in the copy, while the matrices are
    // still those of the base set, so this set must not be freed.
    ScreenSet set = *GetBaseScreenSet(BASE_SCREEN_COLOUR);
    SetScreenPhase(&set, c.x, c.y);
    EXPECT_EQ(set.plane[PLANE_CYAN].xPhase, c.cPhase) << c.x;
    EXPECT_EQ(set.plane[PLANE_YELLOW].xPhase, c.yellowPhase) << c.x;
    EXPECT_EQ(set.plane[PLANE_BLACK].yPhase, c.kyPhase) << c.y;
  }
  ScreenSet mono = *GetBaseScreenSet(BASE_SCREEN_MONO);
  SetScreenPhase(&mono, -3, -3);
  EXPECT_EQ(mono.plane[PLANE_CYAN].xPhase, 0u) << "empty planes keep their phase";
  EXPECT_EQ(mono.plane[PLANE_BLACK].xPhase, 13u);
}

TEST(WorkingScreens, FirstUseBuildsWithTheIdentityCurve) {
  RasterPdev pdev({600, 0, true, true, 0x3});
  EXPECT_FALSE(ScreenSetComplete(&pdev->screenColor)) << "empty until built";
  ASSERT_TRUE(EnsureScreenSets(pdev.get()));
  for (const ScreenSet* s : {&pdev->screenColor, &pdev->screenColorTurned, &pdev->screenMono, &pdev->screenMonoTurned})
    EXPECT_TRUE(ScreenSetComplete(s));
  EXPECT_EQ(pdev->screenMono.plane[PLANE_CYAN].cx, 0u);
  // Turned and flipped: the other quarter turn, anchored at the plane size.
  const ScreenPlane& k = pdev->screenColor.plane[PLANE_BLACK];
  // The identity curve lowers each threshold by one, and screenColor is the set that is not
  // turned, so its first cell is simply the base cell less 1.
  EXPECT_EQ(k.pMatrix[0], GetBaseScreenSet(BASE_SCREEN_COLOUR)->plane[PLANE_BLACK].pMatrix[0] - 1);
  BuiltSet expect;
  // The expected set is built from the plane width and the allocated page height, the same two
  // sizes that must anchor the device's turned set.
  ASSERT_TRUE(BuildScreenSet(&expect.set, GetBaseScreenSet(BASE_SCREEN_COLOUR), SCREEN_CURVE_IDENTITY,
                             SCREEN_TURN_QUARTER_BACK, pdev->cxPlaneLine, pdev->cyPageAlloc));
  EXPECT_EQ(memcmp(expect.k().pMatrix, pdev->screenColorTurned.plane[PLANE_BLACK].pMatrix, 40 * 40), 0);
  // Complete sets are kept.
  BYTE* before = pdev->screenColor.plane[0].pMatrix;
  ASSERT_TRUE(EnsureScreenSets(pdev.get()));
  // The same address shows that the second call did not build again, so pointers into complete
  // sets stay good across it.
  EXPECT_EQ(pdev->screenColor.plane[0].pMatrix, before);
}

TEST(WorkingScreens, PageTurnTypes) {
  struct Case {
    bool turned;
    WORD flip;
    ScreenTurn expect;
  };
  // One flip bit alone is not a half turn: 1 gives no turn, and 2 on a turned page leaves the
  // plain quarter turn. With both low bits set the turn is reversed, and the further bit in 7
  // changes nothing.
  for (const Case& c : {Case{false, 0, SCREEN_TURN_NONE}, {false, 1, SCREEN_TURN_NONE}, {false, 3, SCREEN_TURN_HALF},
                        {true, 2, SCREEN_TURN_QUARTER}, {true, 7, SCREEN_TURN_QUARTER_BACK}}) {
    RasterPdev pdev({600, 0, true, c.turned, c.flip});
    EXPECT_EQ(PageScreenTurn(pdev.get()), c.expect) << c.turned << " " << c.flip;
  }
}

// Every allocation of the build failing in turn: the four sets end up freed (the sanitizer run
// sees any block left behind), and a later build succeeds.
TEST(WorkingScreens, WholeOrFreed) {
  FailureHookGuard guard;
  // The 2-bit run adds the level tables, and with them more points at which a build can fail
  // halfway.
  for (WORD flags : {WORD(0), WORD(RES_TWO_BIT)}) {
    RasterPdev pdev({600, flags});
    // With 0 no allocation fails, but they are counted, which gives the number of failure points
    // for the loop below.
    ZrkvFailAllocation(0, FALSE);
    ASSERT_TRUE(BuildWorkingScreens(pdev.get(), SCREEN_CURVE_IDENTITY));
    const ULONG allocations = ZrkvAllocationCount();
    ASSERT_GT(allocations, 4u);
    for (ULONG n = 1; n <= allocations; ++n) {
      ZrkvFailAllocation(n, FALSE);
      // In the first pass the device still holds the complete sets of the counting run. After a
      // failed build these are gone as well: callers get four empty sets, not the earlier ones.
      EXPECT_FALSE(BuildWorkingScreens(pdev.get(), SCREEN_CURVE_IDENTITY)) << n;
      ZrkvResetAllocationFailures();
      for (const ScreenSet* s : {&pdev->screenColor, &pdev->screenColorTurned, &pdev->screenMono, &pdev->screenMonoTurned})
        for (const ScreenPlane& plane : s->plane) {
          ASSERT_EQ(plane.pMatrix, nullptr) << n;
          ASSERT_EQ(plane.pLevels, nullptr) << n;
        }
    }
    EXPECT_TRUE(EnsureScreenSets(pdev.get()));
  }
}

TEST(WorkingScreens, CopiesOwnTheirLevelTables) {
  RasterPdev pdev({600, RES_TWO_BIT});
  ASSERT_TRUE(EnsureScreenSets(pdev.get()));
  ScreenSet copy = {};
  ASSERT_TRUE(CopyScreenSet(&copy, &pdev->screenColor));
  for (int p = 0; p < 4; ++p) {
    // The tables must be equal in content but separate blocks, because FreeScreenSet frees them
    // with each set and a shared one would be freed twice.
    ASSERT_NE(copy.plane[p].pLevels, pdev->screenColor.plane[p].pLevels);
    EXPECT_EQ(memcmp(copy.plane[p].pLevels, pdev->screenColor.plane[p].pLevels, 128 * 256), 0);
  }
  FreeScreenSet(&copy);
  FailureHookGuard guard;
  // The third allocation fails after two have succeeded, so the copy has to release blocks it
  // already holds. The set was emptied just before, so its null pointers are the work of this
  // call.
  ZrkvFailAllocation(3, FALSE);
  EXPECT_FALSE(CopyScreenSet(&copy, &pdev->screenColor));
  for (const ScreenPlane& plane : copy.plane) EXPECT_EQ(plane.pMatrix, nullptr);
}

}  // namespace
}  // namespace raster_test
