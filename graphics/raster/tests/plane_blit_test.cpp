// The brush and mask members driven through PlaneBitBlt against a per-pixel model: each logical
// pixel of target, clip and page, its plane dots, the realized brush's plane pattern as operand,
// the mask pixel and the ink restatement of GDI's ROP3 table; every other byte unchanged.
#include <memory>
#include <random>

#include "gdi/engine/engine.h"
#include "layout/imposition.h"
#include "plane_blit.h"
#include "raster_fixture.h"

namespace raster_test {
namespace {

using zrkv::Region;

constexpr LONG kPage = 96;  // logical page side of every shape

struct Shape {
  const char* name;
  SHORT dpi;
  WORD resFlags;
  bool colour;
  bool turned;
  WORD flipBits;
};

// A device whose logical page is kPage x kPage, with planes of exactly the size the mapping
// needs (no slack).
std::unique_ptr<RasterPdev> MakeDevice(const Shape& s) {
  PdevShape shape;
  shape.dpi = s.dpi;
  shape.resFlags = s.resFlags;
  shape.colour = s.colour;
  shape.turned = s.turned;
  shape.flipBits = s.flipBits;
  const bool twoByTwo = s.dpi == 300 && (s.resFlags & RES_UPSCALED_300);
  const bool doubled = twoByTwo || (s.dpi == 600 && (s.resFlags & RES_DOUBLE_LINES));
  shape.cxPlane = twoByTwo ? 2 * kPage : kPage;
  shape.cyPlane = doubled ? 2 * kPage : kPage;
  auto dev = std::make_unique<RasterPdev>(shape);
  DriverPdev& d = *dev->get();
  d.cyPlane = kPage;
  d.sizlPrintable = {kPage, kPage};
  d.sizlPage = {kPage, kPage};
  return dev;
}

struct MaskBitmap {
  std::vector<BYTE> bits;
  SURFOBJ so = {};
  LONG cx, cy;
  MaskBitmap(LONG w, LONG h, std::mt19937& rng) : cx(w), cy(h) {
    const LONG row = (w + 31) / 32 * 4;
    bits.assign(size_t(row) * size_t(h), 0);
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x)
        if (rng() & 1) bits[size_t(y) * row + x / 8] |= BYTE(0x80 >> (x % 8));
    so.iType = STYPE_BITMAP;
    so.iBitmapFormat = BMF_1BPP;
    so.sizlBitmap = {w, h};
    so.pvBits = so.pvScan0 = bits.data();
    so.cjBits = ULONG(bits.size());
    so.lDelta = row;
    so.fjBitmap = BMF_TOPDOWN;
  }
  int At(LONG x, LONG y) const {
    if (x < 0 || y < 0 || x >= cx || y >= cy) return 0;
    return (bits[size_t(y) * size_t(so.lDelta) + size_t(x / 8)] >> (7 - x % 8)) & 1;
  }
};

using Planes = std::vector<std::vector<BYTE>>;

Planes Snapshot(const DriverPdev* d) {
  Planes out(PLANE_COUNT);
  const size_t bytes = size_t(d->cbPlaneLine) * d->cyPageAlloc;
  for (int p = 0; p < PLANE_COUNT; ++p) out[p].assign(d->pPlane[p], d->pPlane[p] + bytes);
  return out;
}

int Bit(const std::vector<BYTE>& plane, DWORD cbLine, LONG x, LONG y) {
  return (plane[size_t(y) * cbLine + size_t(x / 8)] >> (7 - x % 8)) & 1;
}
void SetBit(std::vector<BYTE>& plane, DWORD cbLine, LONG x, LONG y, int v) {
  BYTE& b = plane[size_t(y) * cbLine + size_t(x / 8)];
  const BYTE m = BYTE(0x80 >> (x % 8));
  b = v ? BYTE(b | m) : BYTE(b & ~m);
}

int OpBit(BYTE op, int o, int d) { return EvalPlaneOp(op, o ? 0xFF : 0x00, d ? 0xFF : 0x00) & 1; }

// The brush's operand bit at a plane dot, anchored at plane dot (0, 0).
int BrushBit(const DriverPdev* d, RealizedBrush* rb, int p, LONG x, LONG y) {
  if (!rb || !rb->bPlaneValue[p]) return 0;
  const bool colour = HasColorPlanes(d);
  const ScreenPlane& sp = (colour ? d->screenColor : d->screenMono).plane[p];
  const BYTE* repeat = colour ? d->pRepeatColor : d->pRepeatMono;
  const DWORD rowBytes = repeat[p] * sp.cx / 8;
  const BYTE* row = BrushPlane(rb, p) + size_t(y % LONG(sp.cy)) * rowBytes;
  return (row[(x / 8) % LONG(rowBytes)] >> (7 - x % 8)) & 1;
}

struct Call {
  RECTL rect;
  const Region* clip;  // null: no clip object
  const MaskBitmap* mask;
  POINTL maskPoint;
  DWORD pair;  // as applied
};

Planes Expected(const DriverPdev* d, const Planes& before, const Call& c, RealizedBrush* rb) {
  Planes out = before;
  const int first = HasColorPlanes(d) ? 0 : PLANE_BLACK;
  for (LONG ly = std::max<LONG>(c.rect.top, 0); ly < std::min(c.rect.bottom, kPage); ++ly)
    for (LONG lx = std::max<LONG>(c.rect.left, 0); lx < std::min(c.rect.right, kPage); ++lx) {
      if (c.clip && !c.clip->Contains(lx, ly)) continue;
      const int m = c.mask ? c.mask->At(c.maskPoint.x + lx - c.rect.left, c.maskPoint.y + ly - c.rect.top) : 1;
      const BYTE op = m ? PairForeground(c.pair) : PairBackground(c.pair);
      RECTL dots = {lx, ly, lx + 1, ly + 1};
      MapRectToPlanes(d, &dots);
      for (LONG y = dots.top; y < dots.bottom; ++y)
        for (LONG x = dots.left; x < dots.right; ++x)
          for (int p = first; p < PLANE_COUNT; ++p) {
            const int dv = Bit(before[p], d->cbPlaneLine, x, y);
            SetBit(out[p], d->cbPlaneLine, x, y, OpBit(op, BrushBit(d, rb, p, x, y), dv));
          }
    }
  return out;
}

void RandomPlanes(DriverPdev* d, std::mt19937& rng) {
  const size_t bytes = size_t(d->cbPlaneLine) * d->cyPageAlloc;
  for (int p = 0; p < PLANE_COUNT; ++p)
    for (size_t i = 0; i < bytes; ++i) d->pPlane[p][i] = BYTE(rng());
}

LONG Edge(std::mt19937& rng) { return LONG(rng() % (kPage + 24)) - 12; }

Region RandomRegion(std::mt19937& rng, int kind) {
  if (kind == 0) {  // a comb: far more than one batch of rectangles
    Region r;
    for (LONG x = 1; x < kPage; x += 3) r = r.Union(Region(RECTL{x, 0, x + 1, kPage}));
    return r.Union(Region(RECTL{0, 40, kPage, 44}));
  }
  Region r;
  for (int i = 0, n = 2 + int(rng() % 6); i < n; ++i) {
    LONG a = LONG(rng() % kPage), b = LONG(rng() % kPage);
    const LONG w = 1 + LONG(rng() % 40), h = 1 + LONG(rng() % 40);
    r = r.Union(Region(RECTL{a, b, a + w, b + h}));
  }
  return r;
}

const Shape kShapes[] = {
    {"600", 600, 0, true, false, 0},
    {"600 turned", 600, 0, true, true, 0},
    {"600 flipped", 600, 0, true, false, 3},
    {"600 turned flipped", 600, 0, true, true, 3},
    {"600 doubled", 600, RES_DOUBLE_LINES, true, false, 0},
    {"600 doubled turned", 600, RES_DOUBLE_LINES, true, true, 0},
    {"300", 300, 0, true, false, 0},
    {"300 2x2", 300, RES_UPSCALED_300, true, false, 0},
    {"300 2x2 turned", 300, RES_UPSCALED_300, true, true, 0},
    {"mono 600", 600, 0, false, false, 0},
    {"mono 600 turned", 600, 0, false, true, 0},
    {"mono 300 2x2 flipped", 300, RES_UPSCALED_300, false, false, 3},
};

// Pattern and no-operand ROP3s: every brush-family operation.
constexpr BYTE kBrushRops[] = {0xF0, 0x0F, 0xA0, 0xFA, 0x5A, 0xA5, 0x05, 0x5F,
                               0x0A, 0x50, 0xAF, 0xF5, 0x00, 0xFF, 0x55, 0xAA};

TEST(PlaneBitBlt, BrushAndMaskMembersMatchThePixelModel) {
  std::mt19937 rng(22);
  int drawn = 0;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    for (int round = 0; round < 60; ++round) {
      auto dev = MakeDevice(shape);
      DriverPdev* d = dev->get();
      RandomPlanes(d, rng);
      const bool andMode = round % 9 == 8;
      if (andMode) d->flState |= PDEV_AND_MODE;

      RECTL rect = {Edge(rng), Edge(rng), 0, 0};
      rect.right = rect.left + 1 + LONG(rng() % 60);
      rect.bottom = rect.top + 1 + LONG(rng() % 60);
      // Spans inside one byte, and edges on every bit of a byte.
      if (round % 5 == 0) rect.right = rect.left + 1 + LONG(rng() % 3);

      const int clipKind = int(rng() % 4);
      Region region;
      CLIPOBJ* clip = nullptr;
      if (clipKind == 1) {
        region = Region(RECTL{LONG(rng() % 30), LONG(rng() % 30), 40 + LONG(rng() % 56), 40 + LONG(rng() % 56)});
        clip = zrkv::CreateClip(region);
      } else if (clipKind >= 2) {
        region = RandomRegion(rng, clipKind == 2 && round % 3 == 0 ? 0 : 1);
        clip = zrkv::CreateClip(region);
      }

      const int maskKind = int(rng() % 3);  // none, general pair, transparent pair
      std::unique_ptr<MaskBitmap> mask;
      POINTL maskPoint = {0, 0};
      ROP4 rop4;
      const BYTE fore = kBrushRops[rng() % 16];
      if (maskKind == 0) {
        rop4 = ROP4(fore) * 0x101;
      } else {
        mask = std::make_unique<MaskBitmap>(8 + LONG(rng() % 90), 8 + LONG(rng() % 90), rng);
        maskPoint = {LONG(rng() % 20) - 4, LONG(rng() % 20) - 4};
        rop4 = maskKind == 2 ? (rng() & 1 ? 0xAAF0 : 0xAAA0) : ROP4(fore) | (ROP4(kBrushRops[rng() % 16]) << 8);
      }
      const DWORD colours[] = {0x000000, 0xFFFFFF, 0x0000FF, 0x808080, 0x33CC99, DWORD(rng() & 0xFFFFFF)};
      BRUSHOBJ brush = {};
      brush.iSolidColor = colours[rng() % 6];
      const DWORD pair = andMode ? PLANE_PAIR_AND_MODE : PlaneOpPair(rop4);

      const Planes before = Snapshot(d);
      POINTL origin = {0, 0};
      const BOOL ok = PlaneBitBlt(dev->device(), nullptr, mask ? &mask->so : nullptr, clip, nullptr, &rect, nullptr,
                                  mask ? &maskPoint : nullptr, &brush, &origin, rop4);
      if (clip) zrkv::DeleteClip(clip);
      SCOPED_TRACE(testing::Message() << "round " << round << " rop4 0x" << std::hex << rop4 << " colour 0x"
                                      << brush.iSolidColor << std::dec << " rect " << rect.left << "," << rect.top
                                      << "," << rect.right << "," << rect.bottom << " clip " << clipKind);
      ASSERT_TRUE(ok);
      const Call call = {rect, clip ? &region : nullptr, mask.get(), maskPoint, pair};
      const Planes want = Expected(d, before, call, d->prbSolid);
      const Planes got = Snapshot(d);
      for (int p = 0; p < PLANE_COUNT; ++p) ASSERT_EQ(got[p], want[p]) << "plane " << p;
      ++drawn;
    }
  }
  EXPECT_GT(drawn, 600);
}

}  // namespace
}  // namespace raster_test
