// The paint and path hooks: the segment clip, the stroke walker with its extra lines and dash
// state, DrvPaint's rectangle and operation, and the routing by rendering mode.
#include <random>
#include <set>

#include "draw_hooks.h"
#include "gdi/engine/engine.h"
#include "hooks.h"
#include "raster_fixture.h"

// The DLL's memory services (the DLL proper is not linked into the tests; its hook source is).
void* PdevAlloc(SIZE_T bytes) { return bytes ? GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes) : nullptr; }
void PdevFree(void* block) {
  if (block) GlobalFree(block);
}

namespace raster_test {
namespace {

TEST(ClipSegment, InclusiveEdgesAndDroppedCrossings) {
  struct Case {
    POINTL a, b;
    bool kept;
    POINTL ca, cb;
  } cases[] = {
      {{-5, -5}, {5, 5}, true, {0, 0}, {5, 5}},
      {{-2, -10}, {5, 5}, false, {}, {}},  // its y at x = 0 is -5
      {{3, 3}, {10, 10}, true, {3, 3}, {10, 10}},  // the right and bottom edges are inside
      {{3, 3}, {12, 3}, true, {3, 3}, {10, 3}},
      {{11, 0}, {11, 9}, false, {}, {}},
      {{4, -7}, {4, 20}, true, {4, 0}, {4, 10}},
      {{-10, 0}, {-5, 5}, false, {}, {}},  // wholly left: both ends meet on the edge
      {{0, 0}, {0, 0}, false, {}, {}},
  };
  const RECTL r = {0, 0, 10, 10};
  for (const Case& c : cases) {
    POINTL a = c.a, b = c.b;
    EXPECT_EQ(ClipSegment(&r, &a, &b), c.kept ? TRUE : FALSE) << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y;
    if (!c.kept) continue;
    EXPECT_EQ(a.x, c.ca.x);
    EXPECT_EQ(a.y, c.ca.y);
    EXPECT_EQ(b.x, c.cb.x);
    EXPECT_EQ(b.y, c.cb.y);
  }
  // Coordinates at the limits of what a FIX path can reach stay exact in 64 bits.
  POINTL a = {-(1 << 28), -(1 << 28)}, b = {1 << 28, 1 << 28};
  ASSERT_TRUE(ClipSegment(&r, &a, &b));
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(b.x, 10);
  EXPECT_EQ(b.y, 10);
}

}  // namespace
}  // namespace raster_test
