// Turning and converting sources, work planes, masks and brush patterns, checked against
// per-pixel models of the page turns and by turning back.
#include <random>

#include "raster_fixture.h"
#include "rotate.h"

namespace raster_test {
namespace {

// Pixel access of the model: most significant bits first, multi-byte pixels lowest byte first.
DWORD Get(const BYTE* row, DWORD x, DWORD bpp) {
  // A pixel below 8 bits stays inside one byte, because 1 and 4 bits both divide 8. The shift
  // brings it down to bit 0: the 1-bit pixel 10 is in byte 1 with shift 8 - 1 - 2 = 5, and the
  // 4-bit pixel 3 is in byte 1 with shift 0, its low half.
  if (bpp < 8) {
    const DWORD bit = x * bpp;
    return (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
  }
  DWORD v = 0;
  // Whole-byte pixels start at x * bpp / 8, so the 24-bit pixel 2 starts at byte 6. The bytes are
  // put together one at a time, which needs no alignment and does not depend on the machine's byte
  // order.
  for (DWORD b = 0; b < bpp / 8; ++b) v |= DWORD(row[x * bpp / 8 + b]) << (8 * b);
  return v;
}

// Owns random pixel bytes and describes them with a SURFOBJ that points into them. A copy of the
// object would still point at the bytes of the one it was copied from, so the tests use it in
// place.
struct Bitmap {
  std::vector<BYTE> bits;
  SURFOBJ so = {};
  Bitmap(ULONG format, LONG cx, LONG cy, bool bottomUp, std::mt19937& rng, LONG extra = 0) {
    // The extra bytes widen the stride beyond the usual row size, so that strides which are not a
    // multiple of four are tested too.
    const LONG row = LONG(FormatRowBytes(format, DWORD(cx))) + extra;
    bits.resize(size_t(row) * size_t(cy));
    // The fill covers the padding at the row ends as well, so code that took padding for pixels
    // would bring random values into its result.
    for (BYTE& b : bits) b = BYTE(rng());
    so.iType = STYPE_BITMAP;
    so.iBitmapFormat = format;
    so.sizlBitmap = {cx, cy};
    so.pvBits = bits.data();
    so.cjBits = ULONG(bits.size());
    // A bottom-up surface has a negative stride and its scan 0 at the last row in memory. With 23
    // rows, row 0 starts at offset 22 * row and row 22 at offset 0, so stepping by lDelta stays
    // inside the vector.
    so.lDelta = bottomUp ? -row : row;
    so.pvScan0 = bottomUp ? bits.data() + size_t(row) * size_t(cy - 1) : bits.data();
  }
  // The product is signed and 64 bits wide, so the same formula walks up through memory for a
  // top-down surface and down for a bottom-up one.
  const BYTE* RowAt(LONG y) const { return static_cast<const BYTE*>(so.pvScan0) + LONG64(y) * so.lDelta; }
  DWORD At(LONG x, LONG y) const { return Get(RowAt(y), DWORD(x), FormatPixelBits(so.iBitmapFormat)); }
};

// A surface over a turned copy, to turn it again.
SURFOBJ Over(BYTE* bits, ULONG format, LONG cx, LONG cy, DWORD row) {
  // The surface only borrows the bytes, top row first. The caller still frees the block, and must
  // not do so before it has finished with the surface.
  SURFOBJ so = {};
  so.iBitmapFormat = format;
  so.sizlBitmap = {cx, cy};
  so.lDelta = LONG(row);
  so.pvBits = so.pvScan0 = bits;
  so.cjBits = row * DWORD(cy);
  return so;
}

// Translates a turn into the two page properties that the device record keeps: the quarter turn is
// a flag, the half turn is both flip bits set. PAGE_TURN_BOTH sets the two together, and a turn
// that matches neither test leaves an upright page.
PdevShape Turned(PageTurn turn) {
  PdevShape s;
  s.turned = turn == PAGE_TURN_TURNED || turn == PAGE_TURN_BOTH;
  s.flipBits = turn == PAGE_TURN_FLIPPED || turn == PAGE_TURN_BOTH ? 3 : 0;
  return s;
}

constexpr ULONG kFormats[] = {BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP, BMF_32BPP};

TEST(RotateSurfaceRegion, MatchesTheTurnTable) {
  std::mt19937 rng(7);
  for (ULONG format : kFormats)
    for (PageTurn turn : {PAGE_TURN_TURNED, PAGE_TURN_FLIPPED, PAGE_TURN_BOTH})
      for (bool bottomUp : {false, true}) {
        RasterPdev pdev(Turned(turn));
        Bitmap src(format, 37, 23, bottomUp, rng);
        // The right edge falls in 4..37 and the bottom edge in 3..23, so the region has at least
        // one pixel and stays inside the 37 x 23 surface. The left edge of 3 starts it inside a
        // byte for the 1-bit and 4-bit formats.
        const RECTL r = {3, 2, 3 + LONG(rng() % 34) + 1, 2 + LONG(rng() % 21) + 1};
        DWORD row = 0;
        BYTE* out = RotateSurfaceRegion(pdev.get(), &src.so, &r, &row);
        ASSERT_NE(out, nullptr);
        const LONG w = r.right - r.left, h = r.bottom - r.top;
        const bool quarter = turn != PAGE_TURN_FLIPPED;
        // A quarter turn swaps the sides, so an output row then holds h pixels instead of w. The
        // row size is the format's usual one for that width, whatever the stride of the source.
        EXPECT_EQ(row, FormatRowBytes(format, DWORD(quarter ? h : w)));
        const DWORD bpp = FormatPixelBits(format);
        for (LONG i = 0; i < (quarter ? w : h); ++i)
          for (LONG j = 0; j < (quarter ? h : w); ++j) {
            LONG sx, sy;
            // For the region {3, 2, 6, 4}, output pixel 0 of row 0 comes from (5, 2) when turned,
            // (5, 3) when flipped and (3, 3) when both. Along an output row the turned case walks
            // down a source column, the flipped case walks left along a source row, and the
            // combined case walks up a column.
            if (turn == PAGE_TURN_TURNED) sy = r.top + j, sx = r.right - 1 - i;
            else if (turn == PAGE_TURN_FLIPPED) sy = r.bottom - 1 - i, sx = r.right - 1 - j;
            else sy = r.bottom - 1 - j, sx = r.left + i;
            ASSERT_EQ(Get(out + SIZE_T(i) * row, DWORD(j), bpp), src.At(sx, sy))
                << "format " << format << " turn " << turn << " at " << i << "," << j;
          }
        // No shared buffer was set up on this device, so the result is a block of its own that the
        // caller has to free.
        GlobalFree(out);
      }
}

// Turning a region and turning it back gives it again, in every format, for both strides.
TEST(RotateSurfaceRegion, TurnAndTurnBack) {
  std::mt19937 rng(11);
  // The two quarter turns undo each other. The first puts source column right - 1 - i into row i,
  // and the second reads its input from the last row up, which brings the columns back into order.
  // The half turn is its own inverse.
  const std::pair<PageTurn, PageTurn> pairs[] = {{PAGE_TURN_TURNED, PAGE_TURN_BOTH}, {PAGE_TURN_FLIPPED, PAGE_TURN_FLIPPED}};
  for (ULONG format : kFormats)
    for (auto [there, back] : pairs)
      for (bool bottomUp : {false, true})
        for (int round = 0; round < 4; ++round) {
          RasterPdev first(Turned(there)), second(Turned(back));
          Bitmap src(format, 1 + LONG(rng() % 70), 1 + LONG(rng() % 40), bottomUp, rng, LONG(rng() % 5));
          // The left edge is below cx and the width is between 1 and cx - l, so the region is not
          // empty and does not leave the surface. The vertical edges follow the same rule.
          const LONG l = LONG(rng() % DWORD(src.so.sizlBitmap.cx)), t = LONG(rng() % DWORD(src.so.sizlBitmap.cy));
          const RECTL r = {l, t, l + 1 + LONG(rng() % DWORD(src.so.sizlBitmap.cx - l)),
                           t + 1 + LONG(rng() % DWORD(src.so.sizlBitmap.cy - t))};
          const LONG w = r.right - r.left, h = r.bottom - r.top;
          DWORD row = 0;
          BYTE* once = RotateSurfaceRegion(first.get(), &src.so, &r, &row);
          ASSERT_NE(once, nullptr);
          const bool quarter = there != PAGE_TURN_FLIPPED;
          // The intermediate surface has its sides swapped after a quarter turn, and takes the row
          // size reported by the first call as its stride.
          SURFOBJ mid = Over(once, format, quarter ? h : w, quarter ? w : h, row);
          const RECTL all = {0, 0, mid.sizlBitmap.cx, mid.sizlBitmap.cy};
          DWORD row2 = 0;
          BYTE* twice = RotateSurfaceRegion(second.get(), &mid, &all, &row2);
          ASSERT_NE(twice, nullptr);
          const DWORD bpp = FormatPixelBits(format);
          // The second turn covers the whole intermediate surface, so its pixel (x, y) must be the
          // source pixel at the same offset from the region's corner.
          for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x)
              ASSERT_EQ(Get(twice + SIZE_T(y) * row2, DWORD(x), bpp), src.At(r.left + x, r.top + y))
                  << "format " << format << " turn " << there << " " << x << "," << y;
          GlobalFree(once);
          GlobalFree(twice);
        }
}

TEST(RotateSurfaceRegion, EdgesAndBuffers) {
  std::mt19937 rng(3);
  Bitmap src(BMF_8BPP, 8, 4, false, rng);
  DWORD row = 0;
  const RECTL two = {2, 1, 4, 2};
  {
    // A null result has two meanings, told apart by the last error: ERROR_SUCCESS says that the
    // page is not turned, an error code says that the call failed.
    RasterPdev none;
    EXPECT_EQ(RotateSurfaceRegion(none.get(), &src.so, &two, &row), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS)) << "no turn is no failure";
  }
  RasterPdev pdev(Turned(PAGE_TURN_TURNED));
  // A 2-pixel, 1-row region turns into two rows of one pixel, the right pixel first.
  BYTE* out = RotateSurfaceRegion(pdev.get(), &src.so, &two, &row);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(row, 4u);
  EXPECT_EQ(out[0], src.At(3, 1));
  // The second row starts at byte 4, because a row of one 8-bit pixel is padded to four bytes.
  EXPECT_EQ(out[4], src.At(2, 1));
  GlobalFree(out);
  // The shared buffer serves when it is large enough, as it is.
  pdev->cbConvBuffer = 8;
  // Eight bytes are exactly what two rows of four bytes need, so this also tests the limit at
  // which the shared buffer still serves. The result is then the device's own buffer, not a block
  // for the caller to free.
  pdev->pConvBuffer = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, 8));
  EXPECT_EQ(RotateSurfaceRegion(pdev.get(), &src.so, &two, &row), pdev->pConvBuffer);
  // The whole surface turns into 8 rows of 4 bytes. These 32 bytes do not fit in the shared 8, so
  // this result is a separate block that is freed here.
  const RECTL big = {0, 0, 8, 4};
  out = RotateSurfaceRegion(pdev.get(), &src.so, &big, &row);
  EXPECT_NE(out, pdev->pConvBuffer);
  GlobalFree(out);
  // Regions outside the surface and rows shorter than the surface's width are refused.
  for (RECTL bad : {RECTL{-1, 0, 2, 2}, RECTL{0, 0, 9, 2}, RECTL{2, 2, 2, 3}, RECTL{0, 3, 2, 5}}) {
    EXPECT_EQ(RotateSurfaceRegion(pdev.get(), &src.so, &bad, &row), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  // Eight 8-bit pixels need 8 bytes, so with a stride of 7 neighbouring rows would overlap.
  src.so.lDelta = 7;
  EXPECT_EQ(RotateSurfaceRegion(pdev.get(), &src.so, &two, &row), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Work planes

// Dot of a work or output row of dots with `bits` bits each.
DWORD Dot(const BYTE* row, DWORD x, DWORD bits) { return Get(row, x, bits); }

// Restores the quarter turn's vector width when a test ends.
struct TurnLanesGuard {
  // The initializer has a side effect: it sets the limit to 4 and keeps the value that was in
  // force before. The destructor restores that value even when an ASSERT leaves the test early.
  DWORD before = LimitTurnLanes(4);
  ~TurnLanesGuard() { LimitTurnLanes(before); }
};

// Every turn of both depths against the dot model; the 1-bit quarter turns on each vector width
// (the plain transpose too), with planes of ragged sizes around the blocks of 16 to 64 rows and
// 128 columns and the strips of 256 columns, so that full blocks, edge blocks and the last partial
// byte all meet the model.
TEST(RotateWorkBuffer, MatchesTheDotModel) {
  std::mt19937 rng(5);
  TurnLanesGuard guard;
  struct Size {
    DWORD w, n;
  };
  for (DWORD bits : {1u, 2u})
    for (DWORD lanes : {4u, 2u, 1u, 0u}) {
      if (bits == 2 && lanes != 4) continue;  // the 2-bit turn has one path
      LimitTurnLanes(lanes);
      for (PageTurn turn : {PAGE_TURN_TURNED, PAGE_TURN_BOTH, PAGE_TURN_FLIPPED})
        for (int round = 0; round < 9; ++round) {
          RasterPdev pdev(Turned(turn));
          // Small planes, then large ones: ragged, and exact multiples of the blocks.
          const Size sizes[] = {{1 + DWORD(rng() % 45), 1 + DWORD(rng() % 30)},
                                {130 + DWORD(rng() % 600), 17 + DWORD(rng() % 60)},
                                {250 + DWORD(rng() % 800), 60 + DWORD(rng() % 150)},
                                {256, 64},
                                {1024 + 3, 128 + 5}};
          // Rounds 0 to 3 take the small random size, 4 and 5 the second one, 6 the third, and 7
          // and 8 the two fixed sizes. The array is built anew in each round, so the random sizes
          // differ between rounds.
          const Size size = round < 4 ? sizes[0] : round < 6 ? sizes[1] : round < 7 ? sizes[2] : sizes[round - 4];
          const DWORD w = size.w, n = size.n;
          const DWORD planes = 1 + rng() % 4;
          // A byte holds 8 one-bit or 4 two-bit dots, and wb rounds a work row up to whole bytes:
          // 1027 one-bit dots take 129 bytes.
          const DWORD per = 8 / bits, wb = (w + per - 1) / per;
          // The plane rectangle: on a turned page W is the work height and H its width.
          const bool quarter = turn != PAGE_TURN_FLIPPED;
          // The rectangle is measured on the page. After a quarter turn the n work rows become its
          // width and the w work columns its height. Its corner is not at 0, so a turn that used
          // the edges instead of their differences would show.
          const RECTL rect = {5, 9, 5 + LONG(quarter ? n : w), 9 + LONG(quarter ? w : n)};
          const DWORD W = DWORD(rect.right - rect.left), H = DWORD(rect.bottom - rect.top);
          BYTE* work = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, SIZE_T(wb) * n * planes));
          for (DWORD i = 0; i < wb * n * planes; ++i) work[i] = BYTE(rng());
          // The turn takes over the work buffer, so the model needs its own copy of the input. The
          // random fill also covers the unused dots at the end of each row.
          std::vector<BYTE> copy(work, work + wb * n * planes);
          BYTE* out = bits == 1 ? Rotate1bppBuffer(pdev.get(), work, w, n, &rect, planes)
                                : Rotate2bppBuffer(pdev.get(), work, w, n, &rect, planes);
          ASSERT_NE(out, nullptr);
          const DWORD rowBytes = quarter ? (n + per - 1) / per : wb;
          // A quarter turn works on whole bytes of work columns, so its row count is w rounded up
          // to a full byte: 1027 one-bit columns give 1032 rows. Planes follow each other at
          // rowBytes * rows, which makes the extra rows part of the layout.
          const DWORD rows = quarter ? (w + per - 1) / per * per : n;
          for (DWORD p = 0; p < planes; ++p) {
            const BYTE* in = copy.data() + SIZE_T(wb) * n * p;
            const BYTE* o = out + SIZE_T(rowBytes) * rows * p;
            auto work_ = [&](DWORD y, DWORD x) { return Dot(in + y * wb, x, bits); };
            for (DWORD r = 0; r < rows; ++r)
              for (DWORD k = 0; k < rowBytes * per; ++k) {
                // The loops cover the padding dots and the extra rows too. Where no case below
                // applies the expected dot is 0, so random dots from the end of a work row must
                // not reach the output.
                DWORD want = 0;
                // On a turned page H equals w, so row 0 is the last real column of the work plane.
                // With w = 13 it is column 12, not column 15 of the padded row.
                if (turn == PAGE_TURN_TURNED && r < H && k < n) want = work_(k, H - 1 - r);
                if (turn == PAGE_TURN_BOTH && r < w && k < W) want = work_(W - 1 - k, r);
                // The half turn also starts from the last real dot. With w = 13, output dot 0 is
                // work dot 12, and output dots 13 to 15 must be blank.
                if (turn == PAGE_TURN_FLIPPED && k < W) want = work_(n - 1 - r, W - 1 - k);
                ASSERT_EQ(Dot(o + r * rowBytes, k, bits), want) << bits << "-bit turn " << turn << " lanes " << lanes
                                                                << " w " << w << " n " << n << " plane " << p
                                                                << " at " << r << "," << k;
              }
          }
          GlobalFree(out);
        }
    }
}

TEST(RotateWorkBuffer, NoTurnAndFailure) {
  RasterPdev none;
  BYTE* work = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 16));
  const RECTL rect = {0, 0, 8, 2};
  // Without a turn the function hands back the very buffer it was given and does not free it, so
  // the same block can serve the next call.
  EXPECT_EQ(Rotate1bppBuffer(none.get(), work, 8, 2, &rect, 1), work);
  RasterPdev turned(Turned(PAGE_TURN_TURNED));
  FailureHookGuard guard;
  // The hook is armed after the device is built, so that the allocation that fails is the first
  // one made by the turn itself.
  ZrkvFailAllocation(1, FALSE);
  // The work buffer goes whatever happens (the sanitizer run sees a leak otherwise).
  EXPECT_EQ(Rotate2bppBuffer(turned.get(), work, 8, 2, &rect, 1), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Mask fetches

TEST(FetchRotatedSource, TurnedMatchesTheDotModel) {
  std::mt19937 rng(9);
  for (PageTurn turn : {PAGE_TURN_TURNED, PAGE_TURN_BOTH})
    for (bool bottomUp : {false, true})
      for (int round = 0; round < 12; ++round) {
        RasterPdev pdev(Turned(turn));
        Bitmap mask(BMF_1BPP, 1 + LONG(rng() % 50), 1 + LONG(rng() % 50), bottomUp, rng);
        // The left edge may be negative, and neither edge is tied to the size of the mask. The
        // rectangle gives the extent and the bit alignment of the result, while the start point
        // says where in the mask to read.
        const LONG left = LONG(rng() % 40) - 5, top = LONG(rng() % 40);
        const RECTL rect = {left, top, left + 1 + LONG(rng() % 30), top + 1 + LONG(rng() % 30)};
        const POINTL start = {LONG(rng() % 20) - 3, LONG(rng() % 20) - 3};
        // The point is both input and output: it goes in as the mask position and comes back as
        // the position of the first dot in the returned block. Each fetch therefore gets its own
        // copy, and start stays unchanged for the model.
        POINTL p1 = start, p2 = start;
        LONG row1 = 0, row2 = 0;
        BYTE* one = FetchRotatedSource1bpp(pdev.get(), &mask.so, &row1, &p1, &rect);
        BYTE* two = FetchRotatedSource2bpp(pdev.get(), &mask.so, &row2, &p2, &rect);
        ASSERT_TRUE(one && two);
        const LONG W = rect.right - rect.left, H = rect.bottom - rect.top;
        // The remainder is made non-negative, since % keeps the sign of its left operand: left =
        // -3 gives -3 + 8 = 5. The block thus starts at the same bit within a byte as the
        // destination does.
        const LONG d = ((left % 8) + 8) % 8;
        EXPECT_EQ(p1.x, d);
        EXPECT_EQ(p1.y, 0);
        // Adding 64 keeps both operands positive, so that the divisions round down. For left = -3
        // and right = 10 the row is 82 / 8 - 61 / 8 = 10 - 7 = 3 bytes, enough for the 5 leading
        // and 13 real dots.
        EXPECT_EQ(row1, (rect.right + 8 + 64) / 8 - (left + 64) / 8);
        EXPECT_EQ(p2.x, ((left % 4) + 4) % 4);
        auto at = [&](LONG x, LONG y) -> DWORD {
          // Positions outside the mask count as blank. Start points down to -3 and rectangles
          // larger than the mask reach them on all sides.
          return x < 0 || y < 0 || x >= mask.so.sizlBitmap.cx || y >= mask.so.sizlBitmap.cy ? 0 : mask.At(x, y);
        };
        for (LONG R = 0; R < H; ++R)
          for (LONG k = 0; k < W; ++k) {
            // H - 1 - R makes the first output row the rightmost mask column of the area for the
            // plain turn. The combined turn begins at the leftmost column and reads it from the
            // bottom up.
            const DWORD want = turn == PAGE_TURN_TURNED ? at(start.x + H - 1 - R, start.y + k)
                                                        : at(start.x + R, start.y + W - 1 - k);
            ASSERT_EQ(Dot(one + R * row1, DWORD(p1.x + k), 1), want) << R << "," << k;
            // The 2-bit fetch is the 1-bit one widened.
            ASSERT_EQ(Dot(two + R * row2, DWORD(p2.x + k), 2), want * 3) << R << "," << k;
          }
        GlobalFree(one);
        GlobalFree(two);
      }
}

TEST(FetchRotatedSource, FlippedAndUnturned) {
  std::mt19937 rng(13);
  Bitmap mask(BMF_1BPP, 32, 5, false, rng);  // 5 rows of 4 bytes
  const RECTL rect = {0, 0, 10, 5};
  {
    RasterPdev pdev(Turned(PAGE_TURN_FLIPPED));
    POINTL point = {0, 0};
    LONG row = 0;
    BYTE* block = FetchRotatedSource1bpp(pdev.get(), &mask.so, &row, &point, &rect);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(row, 4);
    // The half turn covers the whole mask and moves the point with it: the area's right edge
    // becomes its left edge, at 32 - 0 - 10 = 22. Vertically the area is the full height, so y
    // stays 0.
    EXPECT_EQ(point.x, 22);
    EXPECT_EQ(point.y, 0);
    EXPECT_EQ(GlobalSize(block), 21u) << "5 rows of 4 bytes and a spare byte";
    for (LONG y = 0; y < 5; ++y)
      for (LONG x = 0; x < 32; ++x) ASSERT_EQ(Dot(block + 4 * y, DWORD(x), 1), mask.At(31 - x, 4 - y));
    POINTL point2 = {0, 0};
    LONG row2 = 0;
    BYTE* wide = FetchRotatedSource2bpp(pdev.get(), &mask.so, &row2, &point2, &rect);
    ASSERT_NE(wide, nullptr);
    // A row of 32 dots with 2 bits each takes 8 bytes. The point counts dots, not bits, so it is
    // the same 22 as in the 1-bit fetch.
    EXPECT_EQ(row2, 8);
    EXPECT_EQ(point2.x, 22);
    for (LONG y = 0; y < 5; ++y)
      for (LONG x = 0; x < 32; ++x) ASSERT_EQ(Dot(wide + 8 * y, DWORD(x), 2), 3 * Dot(block + 4 * y, DWORD(x), 1));
    GlobalFree(block);
    GlobalFree(wide);
  }
  RasterPdev none;
  POINTL point = {3, 1};
  LONG row = 0;
  // On an upright page the 1-bit fetch returns the mask's own first row with its own stride and
  // leaves the point alone. There is no block to free.
  EXPECT_EQ(FetchRotatedSource1bpp(none.get(), &mask.so, &row, &point, &rect), mask.so.pvScan0);
  EXPECT_EQ(row, mask.so.lDelta);
  EXPECT_EQ(point.x, 3);
  // The 2-bit fetch has to allocate even without a turn, because the dots get wider. The point
  // does not shift the block: row 2 of the result, at byte 16, is row 2 of the mask.
  BYTE* wide = FetchRotatedSource2bpp(none.get(), &mask.so, &row, &point, &rect);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(row, 8);
  for (LONG x = 0; x < 32; ++x) ASSERT_EQ(Dot(wide + 8 * 2, DWORD(x), 2), 3 * mask.At(x, 2));
  GlobalFree(wide);
  // Masks that are not 1-bit, or have rows shorter than their width, are refused.
  Bitmap colour(BMF_8BPP, 8, 2, false, rng);
  EXPECT_EQ(FetchRotatedSource1bpp(none.get(), &colour.so, &row, &point, &rect), nullptr);
  // A row of 32 one-bit dots needs 4 bytes, so a stride of 3 is one byte short.
  mask.so.lDelta = 3;
  EXPECT_EQ(FetchRotatedSource1bpp(none.get(), &mask.so, &row, &point, &rect), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Conversion and scaling

TEST(ConvertToRgb24, FormatsThroughTheTranslation) {
  std::mt19937 rng(17);
  ULONG table[256];
  // The XOR makes the three colour bytes of an entry differ, so that swapped bytes would be
  // noticed: entry 1 is 0x010101 ^ 0x00A05A = 0x01A15B, stored as 5B, A1, 01.
  for (ULONG i = 0; i < 256; ++i) table[i] = (i * 0x10101u) ^ 0x00A05Au;
  XLATEOBJ xlo = {};
  xlo.flXlate = XO_TABLE;
  xlo.cEntries = 256;
  xlo.pulXlate = table;
  for (ULONG format : kFormats)
    for (bool translate : {false, true}) {
      Bitmap src(format, 19, 6, true, rng);
      // The area ends at column 18 of 19 and at row 6 of 6, so it reaches the last row of the
      // bottom-up source.
      const SIZEL size = {13, 4};
      const POINTL origin = {5, 2};
      // A row of 13 pixels takes 39 bytes, padded to 40. The one byte after the four rows is a
      // marker that shows a write past the end.
      std::vector<BYTE> out(((3 * 13 + 3) & ~3) * 4 + 1, 0xEE);
      const DWORD bpp = FormatPixelBits(format);
      // The table has 256 entries, so it can only be indexed by pixels of 8 bits or fewer. The
      // deeper formats run without a translation in both passes.
      XLATEOBJ* x = translate && bpp <= 8 ? &xlo : nullptr;
      ASSERT_TRUE(ConvertToRgb24(&src.so, out.data(), x, origin, bpp, size));
      for (LONG y = 0; y < size.cy; ++y)
        for (LONG i = 0; i < size.cx; ++i) {
          DWORD v = src.At(origin.x + i, origin.y + y);
          if (x) v = table[v];
          const BYTE* px = out.data() + y * 40 + 3 * i;
          // Untranslated values are copied, not expanded to colours: a 1-bit pixel 1 becomes the
          // bytes 1, 0, 0. The mask drops the fourth byte of a 32-bit pixel.
          ASSERT_EQ(DWORD(px[0]) | DWORD(px[1]) << 8 | DWORD(px[2]) << 16, v & 0xFFFFFF) << format << " " << i;
        }
      EXPECT_EQ(out.back(), 0xEE);
      // 7 + 13 = 20 is one column more than the source has.
      EXPECT_FALSE(ConvertToRgb24(&src.so, out.data(), x, {7, 2}, bpp, size)) << "past the right edge";
      EXPECT_FALSE(ConvertToRgb24(&src.so, out.data(), x, {-1, 0}, bpp, {1, 1}));
      EXPECT_FALSE(ConvertToRgb24(&src.so, out.data(), x, origin, bpp == 8 ? 4 : 8, size)) << "not its pixel size";
    }
}

TEST(ScaleSurface, RepeatsTheBitmap) {
  std::mt19937 rng(19);
  Bitmap pattern(BMF_1BPP, 8, 8, false, rng);
  const SIZEL factors = {4, 2};
  SurfaceCopy* copy = ScaleSurface(&pattern.so, &factors);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->so.sizlBitmap.cx, 32);
  EXPECT_EQ(copy->so.sizlBitmap.cy, 16);
  EXPECT_EQ(copy->so.lDelta, 4);
  EXPECT_EQ(copy->so.cjBits, 64u);
  EXPECT_EQ(copy->flOwn, DWORD(SURFACE_OWNS_BITS));
  // The factors say how often the bitmap is laid side by side, not how far its pixels are
  // stretched: 8 x 8 with {4, 2} gives 32 x 16, and dot 9 is source dot 1 again.
  for (LONG y = 0; y < 16; ++y)
    for (LONG x = 0; x < 32; ++x)
      ASSERT_EQ(Dot(static_cast<BYTE*>(copy->so.pvScan0) + 4 * y, DWORD(x), 1), pattern.At(x % 8, y % 8));
  FreeSurfaceCopy(copy);
  // A width that is not whole bytes goes pixel by pixel; null factors copy once.
  Bitmap odd(BMF_4BPP, 3, 2, true, rng);
  const SIZEL three = {3, 1};
  copy = ScaleSurface(&odd.so, &three);
  ASSERT_NE(copy, nullptr);
  // Three 4-bit pixels take 12 bits, so the second repeat begins in the middle of a byte. Row 1 is
  // compared because the source is bottom-up, where a wrong row step would show.
  for (LONG x = 0; x < 9; ++x)
    ASSERT_EQ(Dot(static_cast<BYTE*>(copy->so.pvScan0) + copy->so.lDelta, DWORD(x), 4), odd.At(x % 3, 1));
  FreeSurfaceCopy(copy);
  copy = ScaleSurface(&odd.so, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->so.sizlBitmap.cx, 3);
  FreeSurfaceCopy(copy);
  // Each side would be 8 << 20 = 2^23 pixels, or 2^43 bytes in all, which no 32-bit size can hold.
  // The call returns null instead of working with a wrapped size.
  const SIZEL huge = {1 << 20, 1 << 20};
  EXPECT_EQ(ScaleSurface(&pattern.so, &huge), nullptr);
}

// A realized 1-bit pattern brush of the test's own, 16 pixels wide.
struct PatternBlock {
  std::vector<BYTE> block;
  RealizedBrush* rb;
  // One vector holds the record and its pattern rows, 4 bytes for each row, of which 16 dots use
  // two. rb points into the vector, so it is valid only as long as this object is.
  PatternBlock(LONG cx, LONG cy, std::mt19937& rng) : block(sizeof(RealizedBrush) + 4 * size_t(cy)) {
    rb = reinterpret_cast<RealizedBrush*>(block.data());
    // The colour value HS_DDI_MAX marks a pattern, not a hatch; ScaleByModeAndResolution later
    // stores 3 here to get a hatch brush.
    rb->ulColor = HS_DDI_MAX;
    rb->cbPatternRow = 4;
    rb->cxPattern = DWORD(cx);
    rb->cyPattern = DWORD(cy);
    rb->iPatternFormat = BMF_1BPP;
    for (LONG i = 0; i < 4 * cy; ++i) BrushPatternBits(rb)[i] = BYTE(rng());
  }
  DWORD At(LONG x, LONG y) const { return Dot(BrushPatternBits(rb) + 4 * y, DWORD(x), 1); }
};

TEST(ScaleBrushPattern, ScaleByModeAndResolution) {
  std::mt19937 rng(23);
  PatternBlock pattern(16, 4, rng);
  struct Case {
    SHORT dpi;
    WORD flags;
    SHORT hbrMode;
    bool raw;
    LONG cx, cy;
    LONG row;
  };
  // Where raw is set the factor is the brush mode itself, so mode 3 turns 16 x 4 into 48 x 12. In
  // the other cases it follows the resolution, 2 at 600 dpi and 4 at 1200, and doubled lines
  // double the height once more, giving 32 x 16. A row of 48 dots takes 6 bytes, padded to 8.
  const Case cases[] = {
      {600, 0, 3, true, 48, 12, 8},  {600, 0, 0, false, 32, 8, 4},  {600, RES_DOUBLE_LINES, 1, false, 32, 16, 4},
      {300, RES_UPSCALED_300, 0, false, 32, 8, 4}, {1200, 0, 2, true, 32, 8, 4}, {1200, 0, 0, false, 64, 16, 8},
  };
  for (const Case& c : cases) {
    PdevShape shape;
    shape.dpi = c.dpi;
    shape.resFlags = c.flags;
    RasterPdev pdev(shape);
    pdev->dm.priv.HbrMode = c.hbrMode;
    pdev->dm.priv.RenderOptions = c.raw ? 0x8 : 0;
    SurfaceCopy* copy = ScaleBrushPattern(pdev.get(), pattern.rb, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->so.sizlBitmap.cx, c.cx) << c.dpi << " " << c.hbrMode;
    EXPECT_EQ(copy->so.sizlBitmap.cy, c.cy) << c.dpi << " " << c.hbrMode;
    EXPECT_EQ(copy->so.lDelta, c.row);
    const SIZEL s = BrushPatternScale(pdev.get(), pattern.rb);
    // Here the dots are enlarged, not repeated, hence the division: with a factor of 3, dots 6 to
    // 8 of a row all show pattern dot 2.
    for (LONG y = 0; y < c.cy; ++y)
      for (LONG x = 0; x < c.cx; ++x)
        ASSERT_EQ(Dot(static_cast<BYTE*>(copy->so.pvScan0) + y * c.row, DWORD(x), 1), pattern.At(x / s.cx, y / s.cy));
    FreeSurfaceCopy(copy);
  }
  // Hatch brushes keep their size.
  pattern.rb->ulColor = 3;
  RasterPdev pdev;
  SurfaceCopy* copy = ScaleBrushPattern(pdev.get(), pattern.rb, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->so.sizlBitmap.cx, 16);
  FreeSurfaceCopy(copy);
}

// The scaled pattern's first pixel falls on the brush origin, also for negative origins; on a
// turned page the pattern is turned first.
TEST(ScaleBrushPattern, AlignedWithTheOrigin) {
  std::mt19937 rng(29);
  PatternBlock pattern(16, 4, rng);
  RasterPdev pdev;
  // Mode 1 with the raw option gives a factor of 1, so only the shift by the origin remains to be
  // checked.
  pdev->dm.priv.HbrMode = 1;
  pdev->dm.priv.RenderOptions = 0x8;
  for (POINTL origin : {POINTL{5, 3}, POINTL{-3, -1}, POINTL{16, 4}}) {
    SurfaceCopy* copy = ScaleBrushPattern(pdev.get(), pattern.rb, &origin);
    ASSERT_NE(copy, nullptr);
    for (LONG y = 0; y < 4; ++y)
      for (LONG x = 0; x < 16; ++x) {
        // The remainder is made non-negative for either sign. With the origin at {5, 3}, dot 0
        // shows pattern column 11 and dot 5 shows column 0; the origin {16, 4} is one full period
        // and shifts nothing.
        const LONG px = ((x - origin.x) % 16 + 16) % 16, py = ((y - origin.y) % 4 + 4) % 4;
        ASSERT_EQ(Dot(static_cast<BYTE*>(copy->so.pvScan0) + y * 4, DWORD(x), 1), pattern.At(px, py));
      }
    FreeSurfaceCopy(copy);
  }
  RasterPdev turned(Turned(PAGE_TURN_TURNED));
  turned->dm.priv.HbrMode = 1;
  turned->dm.priv.RenderOptions = 0x8;
  SurfaceCopy* copy = ScaleBrushPattern(turned.get(), pattern.rb, nullptr);
  ASSERT_NE(copy, nullptr);
  // The 16 x 4 pattern comes out as 4 x 16, because the quarter turn swaps its sides before the
  // factor of 1 is applied.
  EXPECT_EQ(copy->so.sizlBitmap.cx, 4);
  EXPECT_EQ(copy->so.sizlBitmap.cy, 16);
  FreeSurfaceCopy(copy);
}

TEST(ScaleBrushPattern, FallsBackToTheBrushBits) {
  std::mt19937 rng(31);
  PatternBlock pattern(16, 4, rng);
  RasterPdev pdev;
  FailureHookGuard guard;
  ZrkvFailAllocation(2, FALSE);  // the record is made, its bits are not
  SurfaceCopy* copy = ScaleBrushPattern(pdev.get(), pattern.rb, nullptr);
  ZrkvResetAllocationFailures();
  // Running out of memory for the bits is not an error to the caller. The copy then points at the
  // brush's own unscaled bits, so callers must take the size from the copy and must not use it
  // after the brush is gone.
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->flOwn, DWORD(SURFACE_BRUSH_BITS));
  EXPECT_EQ(copy->so.pvScan0, BrushPatternBits(pattern.rb));
  EXPECT_EQ(copy->so.sizlBitmap.cx, 16);
  FreeSurfaceCopy(copy);  // frees the record only
  EXPECT_EQ(ScaleBrushSurface(pdev.get(), pattern.rb, nullptr), nullptr) << "no mask";
}

}  // namespace
}  // namespace raster_test
