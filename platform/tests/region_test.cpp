// Banded regions: the canonical band form after every operation, and the set operations checked
// pixel by pixel against a plain membership test.
#include "gdi/engine/region.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (GCC ships no header for its allocator interface).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

using zrkv::Region;

// Bytes handed out by the heap so far: the work a region operation does shows in what it
// allocates, without timing anything. The sanitizer's allocator reports through its hook; the
// plain build counts through operator new (region storage is all vectors).
namespace {
std::atomic<uint64_t> g_allocatedBytes{0};
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
namespace {
void CountMalloc(const volatile void *, size_t size) { g_allocatedBytes.fetch_add(size, std::memory_order_relaxed); }
void IgnoreFree(const volatile void *) {}
const int g_hooked = __sanitizer_install_malloc_and_free_hooks(CountMalloc, IgnoreFree);
}  // namespace
#else
// free() is what the replacement new above allocates with; the compiler cannot see the pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t size) {
  g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
  if (void *p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
#endif

namespace {

template <typename F>
uint64_t BytesAllocatedBy(F &&f) {
  uint64_t before = g_allocatedBytes.load();
  f();
  return g_allocatedBytes.load() - before;
}

std::vector<RECTL> R(std::initializer_list<RECTL> rects) { return rects; }

void ExpectRects(const Region &rgn, const std::vector<RECTL> &want) {
  const auto &got = rgn.Rects();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].left, want[i].left) << i;
    EXPECT_EQ(got[i].top, want[i].top) << i;
    EXPECT_EQ(got[i].right, want[i].right) << i;
    EXPECT_EQ(got[i].bottom, want[i].bottom) << i;
  }
}

TEST(Region, UnionOfOverlappingRectsIsBanded) {
  Region a(RECTL{0, 0, 10, 10});
  Region u = a.Union(Region(RECTL{5, 5, 15, 15}));
  ExpectRects(u, R({{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}));
  RECTL b = u.Bounds();
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.top, 0);
  EXPECT_EQ(b.right, 15);
  EXPECT_EQ(b.bottom, 15);
}

TEST(Region, SubtractingAHoleLeavesFourRects) {
  Region frame = Region(RECTL{0, 0, 10, 10}).Subtract(Region(RECTL{3, 3, 7, 7}));
  ExpectRects(frame, R({{0, 0, 10, 3}, {0, 3, 3, 7}, {7, 3, 10, 7}, {0, 7, 10, 10}}));
  EXPECT_FALSE(frame.Contains(5, 5));
  EXPECT_TRUE(frame.Contains(0, 0));
  EXPECT_FALSE(frame.Contains(10, 0)) << "right edge is exclusive";
}

TEST(Region, TouchingPiecesMergeBackIntoOne) {
  Region left(RECTL{0, 0, 5, 10});
  Region whole = left.Union(Region(RECTL{5, 0, 10, 10}));
  ExpectRects(whole, R({{0, 0, 10, 10}}));
  Region stacked = Region(RECTL{0, 0, 10, 4}).Union(Region(RECTL{0, 4, 10, 10}));
  EXPECT_TRUE(stacked == whole) << "vertically adjacent equal bands coalesce";
  EXPECT_TRUE(whole.Subtract(whole).IsEmpty());
}

TEST(Region, OperationsMatchMembership) {
  // Two irregular regions; every operation is compared pixel by pixel with the boolean rule.
  RECTL ra[] = {{0, 0, 6, 3}, {2, 2, 9, 7}, {11, 1, 14, 12}};
  RECTL rb[] = {{4, 1, 12, 5}, {0, 6, 5, 10}, {8, 8, 16, 9}};
  Region a = Region::FromRects(ra, 3), b = Region::FromRects(rb, 3);
  auto in = [](const RECTL *rs, int n, LONG x, LONG y) {
    for (int i = 0; i < n; ++i)
      if (x >= rs[i].left && x < rs[i].right && y >= rs[i].top && y < rs[i].bottom) return true;
    return false;
  };
  struct Case {
    const char *name;
    Region result;
    std::function<bool(bool, bool)> rule;
  } cases[] = {
      {"and", a.Intersect(b), [](bool p, bool q) { return p && q; }},
      {"or", a.Union(b), [](bool p, bool q) { return p || q; }},
      {"minus", a.Subtract(b), [](bool p, bool q) { return p && !q; }},
      {"xor", a.Xor(b), [](bool p, bool q) { return p != q; }},
  };
  for (const Case &c : cases) {
    for (LONG y = -1; y < 14; ++y)
      for (LONG x = -1; x < 18; ++x)
        ASSERT_EQ(c.result.Contains(x, y), c.rule(in(ra, 3, x, y), in(rb, 3, x, y)))
            << c.name << " at " << x << "," << y;
    // Canonical form: within a band sorted and not touching; bands do not overlap.
    const auto &rs = c.result.Rects();
    for (size_t i = 1; i < rs.size(); ++i) {
      if (rs[i].top == rs[i - 1].top) {
        EXPECT_EQ(rs[i].bottom, rs[i - 1].bottom) << c.name;
        EXPECT_GT(rs[i].left, rs[i - 1].right) << c.name;
      } else {
        EXPECT_GE(rs[i].top, rs[i - 1].bottom) << c.name;
      }
    }
  }
}

TEST(Region, EmptyAndDegenerateInputs) {
  EXPECT_TRUE(Region(RECTL{5, 5, 5, 10}).IsEmpty());
  EXPECT_TRUE(Region(RECTL{10, 10, 0, 0}).IsEmpty()) << "an inverted rectangle is empty";
  Region e;
  RECTL b = e.Bounds();
  EXPECT_EQ(b.left | b.top | b.right | b.bottom, 0);
  EXPECT_TRUE(e.Union(e).IsEmpty());
  Region huge(RECTL{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
  EXPECT_TRUE(huge.Contains(0, 0));
  ExpectRects(huge.Intersect(RECTL{-3, -3, 3, 3}), R({{-3, -3, 3, 3}}));
}

TEST(Region, OffsetRefusesOverflow) {
  Region r(RECTL{0, 0, 10, 10});
  EXPECT_TRUE(r.Offset(5, -5));
  ExpectRects(r, R({{5, -5, 15, 5}}));
  EXPECT_FALSE(r.Offset(INT32_MAX, 0));
  ExpectRects(r, R({{5, -5, 15, 5}}));
}

TEST(Region, FromSpansEqualsTheUnionOfItsRows) {
  // Spans out of order, overlapping and touching, over rows with gaps: the canonical region.
  std::vector<Region::Span> spans = {{3, 0, 4}, {1, 2, 6}, {1, 4, 9}, {2, 2, 9}, {3, 4, 6}, {1, 0, 1},
                                     {6, 1, 2}, {2, 0, 1}, {3, 5, 7}, {5, 0, 0}};
  std::vector<RECTL> rows;
  for (const Region::Span &s : spans) rows.push_back({s.left, s.y, s.right, s.y + 1});
  Region expect = Region::FromRects(rows.data(), rows.size());
  Region got = Region::FromSpans(spans);
  EXPECT_TRUE(got == expect);
  ExpectRects(got, R({{0, 1, 1, 3}, {2, 1, 9, 3}, {0, 3, 7, 4}, {1, 6, 2, 7}}));
  std::vector<Region::Span> none;
  EXPECT_TRUE(Region::FromSpans(none).IsEmpty());
}

TEST(Region, FromRectsOfManyBandsCostsWhatItsOutputHolds) {
  // A slanted band, one rectangle per row, given bottom to top: the region is one rectangle a
  // row. Building it must not rebuild the region per rectangle (that is quadratic in the rows).
  constexpr LONG kRows = 4000;
  std::vector<RECTL> rows;
  for (LONG y = kRows - 1; y >= 0; --y) rows.push_back({y, y, y + 7, y + 1});
  Region got;
  uint64_t bytes = BytesAllocatedBy([&] { got = Region::FromRects(rows.data(), rows.size()); });
  ASSERT_EQ(got.Rects().size(), size_t(kRows));
  for (LONG y = 0; y < kRows; ++y) {
    const RECTL &r = got.Rects()[size_t(y)];
    ASSERT_TRUE(r.left == y && r.top == y && r.right == y + 7 && r.bottom == y + 1) << y;
  }
  EXPECT_LT(bytes, 64u * kRows * sizeof(RECTL)) << "allocated " << bytes << " bytes for " << kRows << " rows";
}

TEST(Region, FromRectsMatchesTheUnionOfItsRectangles) {
  // Overlapping, touching, nested, empty and repeated rectangles in no order: the same canonical
  // region as adding them one at a time.
  std::vector<RECTL> rs = {{0, 0, 6, 3},   {2, 2, 9, 7},    {11, 1, 14, 12}, {4, 1, 12, 5}, {0, 6, 5, 10},
                           {8, 8, 16, 9},  {9, 0, 9, 20},   {3, 3, 4, 4},    {0, 10, 5, 12}, {5, 10, 8, 12},
                           {2, 2, 9, 7},   {-4, -2, -1, 0}, {20, 4, 1, 9},   {14, 1, 15, 12}};
  Region expect;
  for (const RECTL &r : rs) expect = expect.Union(Region(r));
  EXPECT_TRUE(Region::FromRects(rs.data(), rs.size()) == expect);
  EXPECT_TRUE(Region::FromRects(nullptr, 0).IsEmpty());
  // Full LONG range edges survive the sweep.
  RECTL wide[] = {{INT32_MIN, INT32_MIN, 0, INT32_MAX}, {0, 5, INT32_MAX, 6}};
  Region w = Region::FromRects(wide, 2);
  EXPECT_TRUE(w == Region(wide[0]).Union(Region(wide[1])));
}

TEST(Region, SubtractingOneRectangleEqualsTheGeneralSweep) {
  // Rectangles above, below, through band edges, across every band, covering all, touching
  // edges and empty, taken from an irregular region: the same canonical region as the sweep of
  // two regions gives (a second rectangle far outside leaves the result as it is).
  RECTL ra[] = {{0, 0, 6, 3}, {2, 2, 9, 7}, {11, 1, 14, 12}, {0, 9, 16, 10}, {3, 10, 5, 14}};
  const Region a = Region::FromRects(ra, 5);
  const RECTL cuts[] = {{0, -5, 20, 0},  {0, 14, 20, 20}, {3, 1, 4, 13},   {-1, 2, 30, 8},  {-5, -5, 40, 40},
                        {6, 0, 11, 20},  {1, 9, 2, 10},   {4, 4, 4, 9},    {12, 3, 13, 11}, {5, 0, 6, 3},
                        {0, 9, 16, 10},  {2, 6, 9, 7},    {-3, 11, 100, 12}};
  const Region far(RECTL{1000, 1000, 1001, 1001});
  auto check = [&](const Region &from, const RECTL &c) {
    const Region one(c);
    const Region fast = from.Subtract(one), sweep = from.Subtract(one.Union(far));
    EXPECT_TRUE(fast == sweep) << c.left << "," << c.top << "," << c.right << "," << c.bottom;
    for (LONG y = -1; y < 22; ++y)
      for (LONG x = -1; x < 18; ++x)
        ASSERT_EQ(fast.Contains(x, y), from.Contains(x, y) && !one.Contains(x, y)) << x << "," << y;
  };
  for (const RECTL &c : cuts) check(a, c);
  // Cuts whose last part comes out equal to the band below, or whose first part to the band above.
  RECTL wideOverNarrow[] = {{0, 0, 10, 10}, {0, 10, 5, 20}}, narrowOverWide[] = {{0, 0, 5, 10}, {0, 10, 10, 20}};
  check(Region::FromRects(wideOverNarrow, 2), {5, 5, 10, 10});
  check(Region::FromRects(wideOverNarrow, 2), {5, 0, 12, 10});
  check(Region::FromRects(narrowOverWide, 2), {5, 10, 10, 15});
  check(Region::FromRects(narrowOverWide, 2), {4, 8, 12, 20});
  // Bands that differ only inside the cut come out equal and merge; a cut inside one rectangle of
  // a band of several, and one across several of them.
  RECTL differInside[] = {{0, 0, 5, 4}, {6, 0, 8, 4}, {10, 0, 15, 4}, {0, 4, 5, 9}, {10, 4, 15, 9},
                          {0, 9, 5, 12}, {7, 9, 8, 12}, {10, 9, 15, 12}};
  for (const RECTL &c : {RECTL{5, 0, 10, 12}, RECTL{5, 2, 10, 10}, RECTL{1, 1, 3, 11}, RECTL{4, 3, 11, 5},
                         RECTL{-1, 5, 12, 6}, RECTL{7, -3, 8, 20}})
    check(Region::FromRects(differInside, 8), c);
}

TEST(Region, SubtractingOneBandOfStripsEqualsTheGeneralSweep) {
  // Strips of one band (as clip exclusions made together come) out of irregular regions: strips
  // across several rectangles, inside one, touching their edges, past both ends and over the
  // rows of many bands, each set against the sweep of two regions and the membership rule.
  std::mt19937 rng(11);
  const Region far(RECTL{1000, 1000, 1001, 1001});
  for (int round = 0; round < 200; ++round) {
    std::vector<RECTL> parts;
    for (int i = 0; i < 12; ++i) {
      const LONG x = LONG(rng() % 40), y = LONG(rng() % 30);
      parts.push_back({x, y, x + 1 + LONG(rng() % 15), y + 1 + LONG(rng() % 10)});
    }
    const Region from = Region::FromRects(parts.data(), parts.size());
    const LONG top = LONG(rng() % 40) - 5, bottom = top + 1 + LONG(rng() % 30);
    std::vector<RECTL> strips;
    for (LONG x = LONG(rng() % 6) - 3; x < 60;) {
      const LONG w = 1 + LONG(rng() % 5);
      strips.push_back({x, top, x + w, bottom});
      x += w + 1 + LONG(rng() % 6);
    }
    const Region band = Region::FromRects(strips.data(), strips.size());
    const Region fast = from.Subtract(band), sweep = from.Subtract(band.Union(far));
    ASSERT_TRUE(fast == sweep) << round;
    for (LONG y = -6; y < 45; ++y)
      for (LONG x = -4; x < 62; ++x)
        ASSERT_EQ(fast.Contains(x, y), from.Contains(x, y) && !band.Contains(x, y)) << round << ": " << x << "," << y;
  }
}

TEST(Region, AThinRegionMetWithALargeOneEqualsTheSweep) {
  // A three-dot diagonal (a band a row) and a region of many spans a row with gaps of rows, met
  // either way round, against a - (a - b) through the general sweep and dot by dot.
  std::mt19937 rng(9);
  std::vector<Region::Span> bigSpans, thinSpans;
  for (LONG y = 0; y < 300; ++y) {
    if (y % 37 == 5) continue;
    for (LONG x = LONG(rng() % 7); x < 400; x += 4 + LONG(rng() % 9)) bigSpans.push_back({y / 2 * 2, x, x + 2 + LONG(rng() % 3)});
  }
  for (LONG y = -10; y < 320; ++y) thinSpans.push_back({y, y + 20, y + 23});
  const Region big = Region::FromSpans(bigSpans), thin = Region::FromSpans(thinSpans);
  const Region sweep = thin.Subtract(thin.Subtract(big));
  EXPECT_TRUE(thin.Intersect(big) == sweep);
  EXPECT_TRUE(big.Intersect(thin) == sweep);
  for (LONG y = -12; y < 322; y += 3)
    for (LONG x = 0; x < 420; ++x)
      ASSERT_EQ(sweep.Contains(x, y), thin.Contains(x, y) && big.Contains(x, y)) << x << "," << y;
}

TEST(Region, ACopyKeepsItsRectanglesWhenTheOtherMoves) {
  RECTL ra[] = {{0, 0, 6, 3}, {2, 2, 9, 7}};
  Region a = Region::FromRects(ra, 2);
  Region b = a;
  ASSERT_TRUE(b.Offset(100, 50));
  EXPECT_EQ(a.Bounds().left, 0);
  EXPECT_TRUE(a.Contains(0, 0));
  EXPECT_FALSE(a.Contains(100, 50));
  EXPECT_TRUE(b.Contains(100, 50));
  EXPECT_FALSE(a == b);
  ASSERT_TRUE(b.Offset(-100, -50));
  EXPECT_TRUE(a == b);
}

}  // namespace
