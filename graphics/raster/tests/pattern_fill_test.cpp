// The pattern-fill members and their pattern record: bitmap-pattern brushes converted tile by
// tile through an in-test converter whose halftone is exact (ink where a channel is below 128),
// checked dot by dot against the pattern anchored at plane dot (0, 0).
#include <memory>

#include "gdi/engine/engine.h"
#include "hooks.h"
#include "plane_blit.h"
#include "raster_fixture.h"
#include "rotate.h"

namespace raster_test {
namespace {

constexpr LONG kSide = 96;
const HANDLE kGeneral = reinterpret_cast<HANDLE>(0x1001);
const HANDLE kBlackWhite = reinterpret_cast<HANDLE>(0x2002);

struct ConverterLog {
  int calls = 0;
  HANDLE transform = nullptr;
  bool outOfRow = false;  // a dot asked for beyond the declared line or row
};
ConverterLog g_log;

// RGB of a pixel of the header-described bitmap.
void PixelRgb(const void* bits, const BITMAPINFOHEADER* h, LONG x, LONG y, BYTE rgb[3]) {
  const LONG stride = (h->biWidth * h->biBitCount + 31) / 32 * 4;
  const LONG row = h->biHeight < 0 ? y : h->biHeight - 1 - y;
  const BYTE* p = static_cast<const BYTE*>(bits) + size_t(row) * size_t(stride);
  if (h->biBitCount == 24) {
    rgb[0] = p[3 * x + 2], rgb[1] = p[3 * x + 1], rgb[2] = p[3 * x];
    return;
  }
  const int bpp = h->biBitCount;
  const int index = (p[x * bpp / 8] >> (8 - bpp - (x * bpp) % 8)) & ((1 << bpp) - 1);
  const RGBQUAD q = reinterpret_cast<const BITMAPINFO*>(h)->bmiColors[index];
  rgb[0] = q.rgbRed, rgb[1] = q.rgbGreen, rgb[2] = q.rgbBlue;
}

// Ink where a channel is below 128; black is K alone. Grey: K only.
DWORD Convert(HANDLE t, const void* bits, const BITMAPINFOHEADER* h, const RECTL* src, const RECTL* dst,
              const PlaneDescriptor* pd, const RECTL* clip, bool grey) {
  ++g_log.calls;
  g_log.transform = t;
  for (LONG y = dst->top; y < dst->bottom; ++y)
    for (LONG x = dst->left; x < dst->right; ++x) {
      if (x < clip->left || x >= clip->right || y < clip->top || y >= clip->bottom) continue;
      if (x < 0 || y < 0 || DWORD(x) >= pd->cx || DWORD(y) >= pd->cLines || DWORD(x / 8) >= pd->cbLine) {
        g_log.outOfRow = true;
        continue;
      }
      BYTE rgb[3];
      PixelRgb(bits, h, src->left + (x - dst->left), src->top + (y - dst->top), rgb);
      const bool k = rgb[0] < 128 && rgb[1] < 128 && rgb[2] < 128;
      const bool ink[4] = {!k && rgb[0] < 128, !k && rgb[1] < 128, !k && rgb[2] < 128, k};
      for (int p = grey ? 3 : 0; p < 4; ++p) {
        BYTE& b = pd->plane[p][size_t(y) * pd->cbLine + size_t(x / 8)];
        const BYTE bit = BYTE(0x80 >> (x % 8));
        b = ink[p] ? BYTE(b | bit) : BYTE(b & ~bit);
      }
    }
  return COLORANT_USE_OK;
}
DWORD WINAPI ColourConvert(HANDLE t, const void* b, const BITMAPINFOHEADER* h, const RECTL* s, const RECTL* d,
                           const PlaneDescriptor* p, const RECTL* c, const ScreenSet*, DWORD) {
  return Convert(t, b, h, s, d, p, c, false);
}
DWORD WINAPI GreyConvert(HANDLE t, const void* b, const BITMAPINFOHEADER* h, const RECTL* s, const RECTL* d,
                         const PlaneDescriptor* p, const RECTL* c, const ScreenSet*, DWORD) {
  return Convert(t, b, h, s, d, p, c, true);
}

std::unique_ptr<RasterPdev> MakeDevice(bool colour = true) {
  PdevShape shape;
  shape.dpi = 300;  // pattern brushes at their own size
  shape.colour = colour;
  shape.cxPlane = shape.cyPlane = kSide;
  auto dev = std::make_unique<RasterPdev>(shape);
  DriverPdev& d = *dev->get();
  d.sizlPrintable = d.sizlPage = {kSide, kSide};
  d.colorModule.hGeneralTransform = kGeneral;
  d.colorModule.hBlackWhiteTransform = kBlackWhite;
  d.colorModule.pfnTranslateStretchRGBBitmapToBinary =
      reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&ColourConvert));
  d.colorModule.pfnTranslateStretchRGBBitmapToGrayBinary =
      reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&GreyConvert));
  g_log = {};
  return dev;
}

// A pattern whose pixel (x, y) is black, red, or white by a rule with no short period.
enum Ink { kWhite, kBlack, kRed };
Ink PatternInk(LONG x, LONG y) {
  const int v = int((x * 7 + y * 3 + x * y) % 5);
  return v == 0 ? kBlack : v == 1 ? kRed : kWhite;
}

struct Pattern {
  std::vector<BYTE> bits;
  SURFOBJ so = {};
  ULONG palette[4] = {0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00};
  XLATEOBJ xlo = {};
  Pattern(ULONG format, LONG cx, LONG cy) {
    const int bpp = format == BMF_1BPP ? 1 : format == BMF_8BPP ? 8 : 24;
    const LONG row = (cx * bpp + 31) / 32 * 4;
    bits.assign(size_t(row) * size_t(cy), 0);
    for (LONG y = 0; y < cy; ++y)
      for (LONG x = 0; x < cx; ++x) {
        Ink ink = PatternInk(x, y);
        if (bpp == 1 && ink == kRed) ink = kWhite;
        BYTE* p = bits.data() + size_t(y) * row;
        if (bpp == 24) {
          const BYTE red = ink == kWhite || ink == kRed ? 0xFF : 0, other = ink == kWhite ? 0xFF : 0;
          p[3 * x] = other, p[3 * x + 1] = other, p[3 * x + 2] = red;
        } else if (bpp == 8) {
          p[x] = BYTE(ink);
        } else if (ink == kBlack) {
          p[x / 8] |= BYTE(0x80 >> (x % 8));
        }
      }
    so.iType = STYPE_BITMAP;
    so.iBitmapFormat = format;
    so.sizlBitmap = {cx, cy};
    so.pvBits = so.pvScan0 = bits.data();
    so.cjBits = ULONG(bits.size());
    so.lDelta = row;
    so.fjBitmap = BMF_TOPDOWN;
    xlo.flXlate = XO_TABLE;
    xlo.cEntries = 4;
    xlo.pulXlate = palette;
  }
  Ink At(LONG x, LONG y) const {
    const Ink ink = PatternInk(x % so.sizlBitmap.cx, y % so.sizlBitmap.cy);
    return so.iBitmapFormat == BMF_1BPP && ink == kRed ? kWhite : ink;
  }
};

struct Brush {
  BRUSHOBJ* bo;
  Brush(Pattern& p, RasterPdev& dev, SURFOBJ* mask = nullptr) {
    bo = zrkv::CreatePatternBrush(&p.so, &p.xlo, mask, HS_DDI_MAX);
    zrkv::SetBrushTarget(bo, dev.device());
    EXPECT_TRUE(DrvRealizeBrush(bo, dev.device(), &p.so, mask ? zrkv::BrushFromObject(bo)->psoMask : nullptr,
                                &p.xlo, HS_DDI_MAX));
  }
  ~Brush() { zrkv::DeleteBrush(bo); }
};

int Dot(const DriverPdev* d, int plane, LONG x, LONG y) {
  return (d->pPlane[plane][size_t(y) * d->cbPlaneLine + size_t(x / 8)] >> (7 - x % 8)) & 1;
}

// Every dot of the planes against the pattern over `filled` (PATCOPY; black lays K, red M and Y)
// and nothing elsewhere.
// With `inked` the planes started all ink and an AND of the pattern leaves the same inside.
void ExpectCopied(const DriverPdev* d, const Pattern& p, const RECTL& filled, bool fourInk = false,
                  bool inked = false) {
  for (LONG y = 0; y < kSide; ++y)
    for (LONG x = 0; x < kSide; ++x) {
      const bool in = x >= filled.left && x < filled.right && y >= filled.top && y < filled.bottom;
      const Ink ink = in ? p.At(x, y) : kWhite;
      const int want[4] = {ink == kBlack && fourInk, ink == kRed || (ink == kBlack && fourInk),
                           ink == kRed || (ink == kBlack && fourInk), ink == kBlack};
      for (int pl = 0; pl < 4; ++pl)
        ASSERT_EQ(Dot(d, pl, x, y), in || !inked ? want[pl] : 1) << "plane " << pl << " at " << x << "," << y;
    }
}

TEST(PatternFill, TilesFromPlaneOriginAtEveryPhase) {
  // Widths that are not a multiple of 8 put a piece's dots past the pattern's own width at the
  // bit phase of its first dot.
  struct Case {
    ULONG format;
    LONG cx, cy;
    RECTL rect;
  };
  const Case cases[] = {
      {BMF_24BPP, 16, 8, {13, 3, 90, 41}},  {BMF_24BPP, 15, 7, {1, 0, 96, 96}}, {BMF_8BPP, 8, 8, {0, 5, 7, 6}},
      {BMF_1BPP, 8, 8, {9, 9, 80, 30}},     {BMF_8BPP, 5, 11, {3, 2, 93, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.cx << "x" << c.cy << " left " << c.rect.left);
    auto dev = MakeDevice();
    Pattern p(c.format, c.cx, c.cy);
    Brush brush(p, *dev);
    POINTL origin = {0, 0};
    RECTL rect = c.rect;
    ASSERT_TRUE(PatternFillColor(dev->device(), nullptr, &rect, brush.bo, &origin, PLANE_PAIR_PATCOPY, nullptr));
    EXPECT_FALSE(g_log.outOfRow);
    EXPECT_EQ(g_log.transform, c.format == BMF_1BPP ? kBlackWhite : kGeneral);
    ExpectCopied(dev->get(), p, c.rect);
  }
}

TEST(PatternFill, OneRecordServesPiecesThatMeetAtASeam) {
  auto dev = MakeDevice();
  Pattern p(BMF_24BPP, 16, 8);
  Brush brush(p, *dev);
  POINTL origin = {0, 0};
  PatternRecord record = {};
  const RECTL bounds = {13, 0, 96, 40};
  ASSERT_TRUE(MakePatternRecord(dev->get(), &bounds, brush.bo, PLANE_PAIR_PATCOPY, &origin, &record));
  EXPECT_GT(record.tiledPattern->so.sizlBitmap.cx, 16) << "repeated for the bounds";
  EXPECT_EQ(record.info->bmiHeader.biWidth, record.tiledPattern->so.sizlBitmap.cx);
  EXPECT_LT(record.info->bmiHeader.biHeight, 0) << "top-down rows";
  RECTL left = {13, 0, 50, 40}, right = {50, 0, 96, 40};
  ASSERT_TRUE(PatternFillColor(dev->device(), nullptr, &left, brush.bo, &origin, PLANE_PAIR_PATCOPY, &record));
  ASSERT_TRUE(PatternFillColor(dev->device(), nullptr, &right, brush.bo, &origin, PLANE_PAIR_PATCOPY, &record));
  FreePatternRecord(dev->get(), &record);
  ExpectCopied(dev->get(), p, bounds);
}

TEST(PatternFill, BlackLaysAllFourInksUnderAndModeAndTheOrPair) {
  struct Case {
    DWORD pair;
    bool raw;
    bool fourInk;
  };
  // AND mode ORs ink into blank planes; the pair of PATPAINT ANDs it into fully inked ones.
  const Case cases[] = {{PLANE_PAIR_AND_MODE, false, true}, {PLANE_PAIR_AND_MODE, true, false}, {0x9696u, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pair << " raw " << c.raw);
    auto dev = MakeDevice();
    if (c.raw) (*dev)->dm.priv.RenderOptions |= 0x8;
    Pattern p(BMF_24BPP, 8, 8);
    Brush brush(p, *dev);
    const bool inked = c.pair == 0x9696u;
    if (inked)
      for (BYTE* plane : (*dev)->pPlane) memset(plane, 0xFF, size_t((*dev)->cbPlaneLine) * kSide);
    POINTL origin = {0, 0};
    RECTL rect = {4, 4, 60, 30};
    ASSERT_TRUE(PatternFillColor(dev->device(), nullptr, &rect, brush.bo, &origin, c.pair, nullptr));
    ExpectCopied(dev->get(), p, rect, c.fourInk, inked);
  }
}

TEST(PatternFill, MonoInksKOnlyThroughTheGeneralTransform) {
  auto dev = MakeDevice(false);
  Pattern p(BMF_1BPP, 8, 8);
  Brush brush(p, *dev);
  POINTL origin = {0, 0};
  RECTL rect = {3, 1, 70, 50};
  ASSERT_TRUE(PatternFillMono(dev->device(), nullptr, &rect, brush.bo, &origin, PLANE_PAIR_PATCOPY, nullptr));
  EXPECT_EQ(g_log.transform, kGeneral);
  ExpectCopied(dev->get(), p, rect);
}

TEST(PatternFill, RefusalsAndFailuresLeaveThePlanesAlone) {
  auto dev = MakeDevice();
  DriverPdev* d = dev->get();
  Pattern p(BMF_24BPP, 8, 8);
  Brush brush(p, *dev);
  POINTL origin = {0, 0};
  RECTL rect = {0, 0, 40, 40};
  // Probes, and a pair that needs the brush's mask on a brush that has none.
  EXPECT_TRUE(PatternFillColor(dev->device(), nullptr, nullptr, brush.bo, &origin, PLANE_PAIR_PATCOPY, nullptr));
  EXPECT_FALSE(PatternFillColor(dev->device(), nullptr, nullptr, brush.bo, &origin, 0x840Au, nullptr));
  EXPECT_FALSE(PatternFillColor(dev->device(), nullptr, &rect, brush.bo, &origin, 0x840Au, nullptr));
  EXPECT_FALSE(PatternFillColor(dev->device(), nullptr, &rect, nullptr, &origin, PLANE_PAIR_PATCOPY, nullptr));
  BRUSHOBJ solid = {};
  solid.iSolidColor = 0x123456;
  EXPECT_FALSE(MakePatternRecord(d, nullptr, &solid, PLANE_PAIR_PATCOPY, &origin, nullptr));
  for (int pl = 0; pl < PLANE_COUNT; ++pl)
    EXPECT_EQ(CountBits(d->pPlane[pl], size_t(d->cbPlaneLine) * kSide), 0u) << pl;

  // Each allocation of the call failing in turn: either a fall-back that draws the same dots, or
  // a clean FALSE with nothing drawn; nothing is left allocated either way.
  FailureHookGuard guard;
  const size_t planeBytes = size_t(d->cbPlaneLine) * kSide;
  ZrkvFailAllocation(0, FALSE);
  ASSERT_TRUE(PatternFillColor(dev->device(), nullptr, &rect, brush.bo, &origin, PLANE_PAIR_PATCOPY, nullptr));
  const ULONG allocations = ZrkvAllocationCount();
  ASSERT_GE(allocations, 2u);
  std::vector<BYTE> good(d->pPlane[PLANE_BLACK], d->pPlane[PLANE_BLACK] + planeBytes);
  int refused = 0;
  for (ULONG n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    for (BYTE* plane : d->pPlane) memset(plane, 0, planeBytes);
    const ULONG live = ZrkvLiveMemoryBlocks(nullptr);
    ZrkvFailAllocation(n, FALSE);
    SetLastError(0);
    const BOOL ok = PatternFillColor(dev->device(), nullptr, &rect, brush.bo, &origin, PLANE_PAIR_PATCOPY, nullptr);
    ZrkvResetAllocationFailures();
    EXPECT_EQ(ZrkvLiveMemoryBlocks(nullptr), live);
    if (ok) {
      EXPECT_EQ(memcmp(d->pPlane[PLANE_BLACK], good.data(), planeBytes), 0);
      continue;
    }
    ++refused;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    for (int pl = 0; pl < PLANE_COUNT; ++pl) EXPECT_EQ(CountBits(d->pPlane[pl], planeBytes), 0u) << pl;
  }
  EXPECT_GT(refused, 0) << "the work planes have no fall-back";
}

TEST(PatternFill, TheBrushMaskSelectsForegroundAndBackground) {
  auto dev = MakeDevice();
  DriverPdev* d = dev->get();
  Pattern p(BMF_24BPP, 8, 8);
  Pattern mask(BMF_1BPP, 8, 8);  // its black pixels are the set mask bits
  Brush brush(p, *dev, &mask.so);
  const size_t planeBytes = size_t(d->cbPlaneLine) * kSide;
  for (BYTE* plane : d->pPlane) memset(plane, 0xFF, planeBytes);
  POINTL origin = {0, 0};
  RECTL rect = {5, 3, 77, 40};
  // Pattern copy where the mask is set, the plane kept elsewhere.
  ASSERT_TRUE(PatternFillColor(dev->device(), nullptr, &rect, brush.bo, &origin, PLANE_PAIR_TRANSPARENT_COPY, nullptr));
  for (LONG y = 0; y < kSide; ++y)
    for (LONG x = 0; x < kSide; ++x) {
      const bool in = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
      const bool selected = in && mask.At(x, y) == kBlack;
      const Ink ink = p.At(x, y);
      const int want[4] = {0, ink == kRed, ink == kRed, ink == kBlack};
      for (int pl = 0; pl < 4; ++pl)
        ASSERT_EQ(Dot(d, pl, x, y), selected ? want[pl] : 1) << "plane " << pl << " at " << x << "," << y;
    }
}

TEST(PatternFill, OrBytesAnyLengthAndAlignment) {
  for (SIZE_T n = 0; n < 12; ++n) {
    BYTE dst[16], src[16], want[16];
    for (int i = 0; i < 16; ++i) dst[i] = BYTE(0x11 * i), src[i] = BYTE(0x80 >> (i % 8)), want[i] = dst[i];
    for (SIZE_T i = 0; i < n; ++i) want[i + 1] |= src[i + 3];
    EXPECT_EQ(OrBytes(dst + 1, src + 3, n), n);
    EXPECT_EQ(memcmp(dst, want, 16), 0) << n;
  }
}

}  // namespace
}  // namespace raster_test
