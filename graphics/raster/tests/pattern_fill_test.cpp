// The pattern-fill members and their pattern record: bitmap-pattern brushes converted tile by
// tile through an in-test converter whose halftone is exact (ink where a channel is below 128),
// checked dot by dot against the pattern anchored at plane dot (0, 0).
#include <climits>
#include <memory>
#include <random>

#include "gdi/engine/engine.h"
#include "hooks.h"
#include "layout/imposition.h"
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
  int specialCalls = 0;   // through the special-colour entry
  HANDLE specialModule = nullptr;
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
      if (!DescriptorHolds(pd, x, y)) {
        g_log.outOfRow = true;
        continue;
      }
      BYTE rgb[3];
      PixelRgb(bits, h, src->left + (x - dst->left), src->top + (y - dst->top), rgb);
      const bool k = rgb[0] < 128 && rgb[1] < 128 && rgb[2] < 128;
      const bool ink[4] = {!k && rgb[0] < 128, !k && rgb[1] < 128, !k && rgb[2] < 128, k};
      for (int p = grey ? 3 : 0; p < 4; ++p) PutDot(pd, p, x, y, ink[p] ? InkLevel(p, int(pd->cBitsPerDot)) : 0);
    }
  return COLORANT_USE_OK;
}
DWORD WINAPI ColourConvert(HANDLE t, const void* b, const BITMAPINFOHEADER* h, const RECTL* s, const RECTL* d,
                           const PlaneDescriptor* p, const RECTL* c, const ScreenSet*, DWORD) {
  return Convert(t, b, h, s, d, p, c, false);
}
DWORD WINAPI SpecialConvert(HANDLE t, const void* b, const BITMAPINFOHEADER* h, const RECTL* s, const RECTL* d,
                            const PlaneDescriptor* p, const RECTL* c, const ScreenSet*, DWORD, HANDLE module) {
  ++g_log.specialCalls;
  g_log.specialModule = module;
  return Convert(t, b, h, s, d, p, c, false);
}
DWORD WINAPI GreyConvert(HANDLE t, const void* b, const BITMAPINFOHEADER* h, const RECTL* s, const RECTL* d,
                         const PlaneDescriptor* p, const RECTL* c, const ScreenSet*, DWORD) {
  return Convert(t, b, h, s, d, p, c, true);
}

// The two transforms and the in-test converters bound as the colour module's.
void BindConverters(DriverPdev& d) {
  d.colorModule.hGeneralTransform = kGeneral;
  d.colorModule.hBlackWhiteTransform = kBlackWhite;
  d.colorModule.pfnTranslateStretchRGBBitmapToBinary =
      reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&ColourConvert));
  d.colorModule.pfnTranslateStretchRGBBitmapToGrayBinary =
      reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&GreyConvert));
  g_log = {};
}

std::unique_ptr<RasterPdev> MakeDevice(bool colour = true) {
  PdevShape shape;
  shape.dpi = 300;  // pattern brushes at their own size
  shape.colour = colour;
  shape.cxPlane = shape.cyPlane = kSide;
  auto dev = std::make_unique<RasterPdev>(shape);
  DriverPdev& d = *dev->get();
  d.sizlPrintable = d.sizlPage = {kSide, kSide};
  BindConverters(d);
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
  // Translated colours as the device palette holds them: red in the low byte.
  ULONG palette[4] = {0xFFFFFF, 0x000000, 0x0000FF, 0x00FF00};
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
    so = TopDownBitmap(format, cx, cy, bits, row);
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

// ---------------------------------------------------------------------------------------------
// Pattern brushes through PlaneBitBlt against the logical page

// A logical page of kPageCx x kPageCy pixels in the shape's resolution and turn, bound to the
// in-test converters (the special-colour entry too when asked).
constexpr LONG kPageCx = 90, kPageCy = 70;
const HANDLE kSpecialModule = reinterpret_cast<HANDLE>(0x5C5C);

std::unique_ptr<RasterPdev> MakePage(const PageShape& s, bool special) {
  auto dev = MakePageDevice(s, kPageCx, kPageCy);
  DriverPdev& d = *dev->get();
  BindConverters(d);
  if (special) {
    d.colorModule.hSpecialColorModule = reinterpret_cast<HMODULE>(kSpecialModule);
    d.colorModule.pfnTranslateStretchRGBBitmapToBinarySC =
        reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&SpecialConvert));
  }
  return dev;
}

// A pattern of any format whose pixels are indices 0-3 of {white, black, red, green} (1-bit:
// white and black): a palette for the indexed formats, the same values through the table for
// the 16- and 32-bit ones, the colours themselves in 24-bit ones. Colours as the bitmaps hold
// them: blue in the low byte; the translation gives them as the device palette holds them, red
// in the low byte.
constexpr ULONG kPalette[4] = {0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00};
constexpr ULONG DeviceOrder(ULONG c) { return (c & 0x00FF00) | (c >> 16 & 0xFF) | (c & 0xFF) << 16; }
struct AnyPattern {
  std::vector<BYTE> bits;
  SURFOBJ so = {};
  ULONG palette[4] = {DeviceOrder(kPalette[0]), DeviceOrder(kPalette[1]), DeviceOrder(kPalette[2]),
                      DeviceOrder(kPalette[3])};
  XLATEOBJ xlo = {};
  std::vector<BYTE> index;
  LONG cx, cy;
  AnyPattern(ULONG format, LONG w, LONG h, std::mt19937& rng) : cx(w), cy(h) {
    const DWORD bpp = FormatPixelBits(format);
    const LONG row = LONG(FormatRowBytes(format, DWORD(w)));
    bits.assign(size_t(row) * size_t(h), 0);
    index.resize(size_t(w) * size_t(h));
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) {
        const BYTE v = BYTE(bpp == 1 ? rng() % 2 : rng() % 4);
        index[size_t(y) * size_t(w) + size_t(x)] = v;
        BYTE* p = bits.data() + size_t(y) * size_t(row);
        if (bpp < 8) {
          p[x * bpp / 8] |= BYTE(v << (8 - bpp - (x * bpp) % 8));
        } else if (bpp == 24) {
          const ULONG c = kPalette[v];
          p[3 * x] = BYTE(c), p[3 * x + 1] = BYTE(c >> 8), p[3 * x + 2] = BYTE(c >> 16);
        } else {
          p[x * bpp / 8] = v;
        }
      }
    so = TopDownBitmap(format, w, h, bits, row);
    xlo.flXlate = XO_TABLE;
    xlo.cEntries = 4;
    xlo.pulXlate = palette;
  }
  ULONG Rgb(LONG x, LONG y) const { return kPalette[index[size_t(y) * size_t(cx) + size_t(x)]]; }
};

using PlaneBytes = PlaneImages;
PlaneBytes Planes(const DriverPdev* d) { return SnapshotPlanes(d); }
// Where two plane images first differ, for the failure message.
std::string FirstDifference(const DriverPdev* d, const std::vector<BYTE>& got, const std::vector<BYTE>& want, int p) {
  for (LONG y = 0; y < LONG(d->cyPageAlloc); ++y)
    for (LONG x = 0; x < LONG(d->cbPlaneLine * 8); ++x)
      if (PlaneDot(got, d->cbPlaneLine, x, y) != PlaneDot(want, d->cbPlaneLine, x, y))
        return "plane " + std::to_string(p) + " first differs at dot " + std::to_string(x) + "," + std::to_string(y);
  return "plane " + std::to_string(p);
}
LONG FloorMod(LONG a, LONG b) { return ((a % b) + b) % b; }
LONG FloorDiv(LONG a, LONG b) { return (a - FloorMod(a, b)) / b; }

struct PatternCall {
  RECTL rect;
  const zrkv::Region* clip;
  const AnyPattern* pattern;
  const AnyPattern* mask;  // the brush's mask: index 1 is a set bit
  POINTL origin;
  LONG scale;  // logical pixels a pattern pixel
  DWORD pair;
  bool allInks;
};

// What GDI draws, on ink: logical pixel (x, y) shows pattern pixel
// ((x / scale - origin.x) mod width, (y / scale - origin.y) mod height), converted by the in-test
// rule, at each of its plane dots; the brush's mask there picks the foreground or background
// operation.
PlaneBytes ExpectedFill(const DriverPdev* d, const PlaneBytes& before, const PatternCall& c) {
  PlaneBytes out = before;
  const bool colour = HasColorPlanes(d);
  for (LONG ly = std::max<LONG>(c.rect.top, 0); ly < std::min(c.rect.bottom, kPageCy); ++ly)
    for (LONG lx = std::max<LONG>(c.rect.left, 0); lx < std::min(c.rect.right, kPageCx); ++lx) {
      if (c.clip && !c.clip->Contains(lx, ly)) continue;
      const LONG px = FloorMod(FloorDiv(lx, c.scale) - c.origin.x, c.pattern->cx);
      const LONG py = FloorMod(FloorDiv(ly, c.scale) - c.origin.y, c.pattern->cy);
      const ULONG rgb = c.pattern->Rgb(px, py);
      const bool r = ((rgb >> 16) & 0xFF) < 128, g = ((rgb >> 8) & 0xFF) < 128, b = (rgb & 0xFF) < 128;
      const bool k = r && g && b;
      const int bits = DotBitsOf(d);
      const bool inked[4] = {!k && r, !k && g, !k && b, k};
      int level[4];
      for (int p = 0; p < 4; ++p) level[p] = inked[p] && (colour || p == PLANE_BLACK) ? InkLevel(p, bits) : 0;
      // Black ORed into C, M and Y.
      if (colour && c.allInks && k)
        for (int p = 0; p < PLANE_BLACK; ++p) level[p] |= InkLevel(PLANE_BLACK, bits);
      const bool selected = c.mask ? c.mask->index[size_t(py) * size_t(c.mask->cx) + size_t(px)] == 1 : true;
      const BYTE op = selected ? PairForeground(c.pair) : PairBackground(c.pair);
      RECTL dots = {lx, ly, lx + 1, ly + 1};
      MapRectToPlanes(d, &dots);
      // Every bit of a dot under the dot's one operation (bit j of the dot is line bit x bits + j).
      for (LONG y = dots.top; y < dots.bottom; ++y)
        for (LONG x = dots.left; x < dots.right; ++x)
          for (int j = 0; j < bits; ++j)
            for (int p = colour ? 0 : PLANE_BLACK; p < PLANE_COUNT; ++p) {
              const LONG bit = x * bits + j;
              const int dv = PlaneDot(before[p], d->cbPlaneLine, bit, y);
              const int o = (level[p] >> (bits - 1 - j)) & 1 ? 0xFF : 0x00;
              SetPlaneDot(out[p], d->cbPlaneLine, bit, y, EvalPlaneOp(op, BYTE(o), dv ? 0xFF : 0x00) & 1);
            }
    }
  return out;
}

const PageShape kPageShapes[] = {
    {"300", 300, 0, true, false, 0},
    {"300 turned", 300, 0, true, true, 0},
    {"300 flipped", 300, 0, true, false, 3},
    {"300 turned flipped", 300, 0, true, true, 3},
    {"600", 600, 0, true, false, 0},
    {"600 turned flipped", 600, 0, true, true, 3},
    {"600 doubled", 600, RES_DOUBLE_LINES, true, false, 0},
    {"600 doubled turned", 600, RES_DOUBLE_LINES, true, true, 0},
    {"600 doubled flipped", 600, RES_DOUBLE_LINES, true, false, 3},
    {"300 2x2", 300, RES_UPSCALED_300, true, false, 0},
    {"300 2x2 turned", 300, RES_UPSCALED_300, true, true, 0},
    {"300 2x2 flipped", 300, RES_UPSCALED_300, true, false, 3},
    {"300 2x2 turned flipped", 300, RES_UPSCALED_300, true, true, 3},
    {"mono 300 turned", 300, 0, false, true, 0},
    {"mono 600 flipped", 600, 0, false, false, 3},
    {"mono 300 2x2", 300, RES_UPSCALED_300, false, false, 0},
};

// The brush-family operations the pattern fill takes.
constexpr BYTE kPatternRops[] = {0xF0, 0x0F, 0xA0, 0xFA, 0x5A, 0xA5, 0x05, 0x5F,
                                 0x0A, 0x50, 0xAF, 0xF5, 0x00, 0xFF, 0x55, 0xAA};

// Bitmap-pattern and hatch brushes of every format through PlaneBitBlt: brush origins on both
// sides of the page origin, odd pattern sizes that do not divide the page, the brush's own mask
// for pairs whose halves differ, AND mode and the OR pair with and without raw patterns, pattern
// scales, the special-colour entry, random clips of several batches, every page turn and
// resolution mode; every dot of every plane against the logical page.
TEST(PatternFill, ThroughPlaneBitBltMatchesTheLogicalPage) {
  std::mt19937 rng(123);
  const ULONG formats[] = {BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP, BMF_32BPP};
  int drawn = 0;
  for (const PageShape& shape : WithTwoBitShapes(kPageShapes)) {
    SCOPED_TRACE(shape.name);
    for (int round = 0; round < 24; ++round) {
      const bool special = shape.colour && round % 2 == 1;
      auto dev = MakePage(shape, special);
      DriverPdev* d = dev->get();
      const size_t planeBytes = size_t(d->cbPlaneLine) * d->cyPageAlloc;
      for (BYTE* plane : d->pPlane)
        for (size_t i = 0; i < planeBytes; ++i) plane[i] = BYTE(rng());

      const bool hatch = round % 6 == 5;
      const ULONG format = hatch ? BMF_1BPP : formats[rng() % 6];
      const LONG pw = hatch ? 8 : 3 + LONG(rng() % 11), ph = hatch ? 8 : 3 + LONG(rng() % 11);
      AnyPattern pattern(format, pw, ph, rng);
      const bool raw = rng() % 3 == 0;
      const SHORT hbr = SHORT(rng() % 3 == 0 ? 2 : 0);
      d->dm.priv.HbrMode = hbr;
      if (raw) d->dm.priv.RenderOptions |= 0x8;
      const LONG scale = hatch ? 1 : std::max<LONG>(hbr, 1) * (raw ? 1 : shape.dpi / 300);

      // The operation: one ROP3 for both halves, AND mode, or two that the brush's mask picks.
      const int kind = int(rng() % 8);
      const bool andMode = kind == 6;
      ROP4 rop4 = ROP4(kPatternRops[rng() % 16]) * 0x101;
      // BLACKNESS draws no pattern but a black brush's black (the blit tests have it).
      if (rop4 == 0x0000) rop4 = 0xF0F0;
      if (kind == 5) rop4 = 0xFAFA;  // the OR pair that lays black in all inks
      if (kind == 7) rop4 = ROP4(kPatternRops[rng() % 16]) | ROP4(kPatternRops[rng() % 16]) << 8;
      if (andMode) d->flState |= PDEV_AND_MODE;
      const DWORD pair = andMode ? PLANE_PAIR_AND_MODE : PlaneOpPair(rop4);
      const bool masked = PairForeground(pair) != PairBackground(pair);
      std::unique_ptr<AnyPattern> mask;
      if (masked || rng() % 4 == 0) mask = std::make_unique<AnyPattern>(BMF_1BPP, pw, ph, rng);

      BRUSHOBJ* bo = zrkv::CreatePatternBrush(&pattern.so, &pattern.xlo, mask ? &mask->so : nullptr,
                                              hatch ? HS_DIAGCROSS : HS_DDI_MAX);
      zrkv::SetBrushTarget(bo, dev->device());
      ASSERT_TRUE(DrvRealizeBrush(bo, dev->device(), &pattern.so, mask ? zrkv::BrushFromObject(bo)->psoMask : nullptr,
                                  &pattern.xlo, hatch ? HS_DIAGCROSS : HS_DDI_MAX));

      RECTL rect = {LONG(rng() % (kPageCx + 20)) - 10, LONG(rng() % (kPageCy + 20)) - 10, 0, 0};
      rect.right = rect.left + 1 + LONG(rng() % 70);
      rect.bottom = rect.top + 1 + LONG(rng() % 60);
      POINTL origin = {LONG(rng() % 41) - 20, LONG(rng() % 41) - 20};
      zrkv::Region region;
      CLIPOBJ* clip = nullptr;
      const int clipKind = int(rng() % 3);
      if (clipKind == 1) {
        region = zrkv::Region(RECTL{LONG(rng() % 30), LONG(rng() % 30), 40 + LONG(rng() % 50), 35 + LONG(rng() % 35)});
        clip = zrkv::CreateClip(region);
      } else if (clipKind == 2) {
        for (int i = 0, n = 3 + int(rng() % 40); i < n; ++i) {
          const LONG x = LONG(rng() % kPageCx), y = LONG(rng() % kPageCy);
          region = region.Union(zrkv::Region(RECTL{x, y, x + 1 + LONG(rng() % 25), y + 1 + LONG(rng() % 20)}));
        }
        clip = zrkv::CreateClip(region);
      }

      const PlaneBytes before = Planes(d);
      const BOOL ok = PlaneBitBlt(dev->device(), nullptr, nullptr, clip, nullptr, &rect, nullptr, nullptr, bo,
                                  &origin, rop4);
      if (clip) zrkv::DeleteClip(clip);
      zrkv::DeleteBrush(bo);
      SCOPED_TRACE(testing::Message() << "round " << round << " format " << format << " " << pw << "x" << ph
                                      << " rop4 0x" << std::hex << rop4 << std::dec << " origin " << origin.x << ","
                                      << origin.y << " scale " << scale << " raw " << raw << " rect " << rect.left
                                      << "," << rect.top << "," << rect.right << "," << rect.bottom << " clip "
                                      << clipKind);
      ASSERT_TRUE(ok);
      EXPECT_FALSE(g_log.outOfRow);
      // The ORing pairs (AND mode's among them) lay black in all four inks.
      const bool allInks = (pair == PLANE_PAIR_AND_MODE && !raw) || pair == 0x9696u;
      const PatternCall call = {rect, clip ? &region : nullptr, &pattern, masked ? mask.get() : nullptr, origin,
                                scale, pair, allInks};
      const PlaneBytes want = ExpectedFill(d, before, call);
      const PlaneBytes got = Planes(d);
      for (int p = 0; p < PLANE_COUNT; ++p) ASSERT_EQ(got[p], want[p]) << FirstDifference(d, got[p], want[p], p);
      if (g_log.calls + g_log.specialCalls > 0) {
        EXPECT_EQ(g_log.transform, shape.colour && format == BMF_1BPP ? kBlackWhite : kGeneral);
        EXPECT_EQ(g_log.specialCalls > 0, special);
        if (special) {
          EXPECT_EQ(g_log.specialModule, kSpecialModule);
        }
      }
      ++drawn;
    }
  }
  EXPECT_EQ(drawn, int(std::size(kPageShapes) + std::size(kTwoBitShapes)) * 24);
}

// A 2-bit pattern piece that starts at dot 6 keeps dots 4 and 5 of its first byte and the dots
// after its end in its last, whatever the levels the converter wrote.
TEST(PatternFill, TwoBitPiecesKeepTheDotsBesideThem) {
  std::mt19937 rng(6);
  auto dev = MakePage(kTwoBitShapes[0], false);
  DriverPdev* d = dev->get();
  for (BYTE* plane : d->pPlane) memset(plane, 0x33, size_t(d->cbPlaneLine) * d->cyPageAlloc);
  AnyPattern pattern(BMF_1BPP, 8, 8, rng);
  std::fill(pattern.bits.begin(), pattern.bits.end(), BYTE(0xFF));  // black everywhere
  std::fill(pattern.index.begin(), pattern.index.end(), BYTE(1));
  BRUSHOBJ* bo = zrkv::CreatePatternBrush(&pattern.so, &pattern.xlo, nullptr, HS_DDI_MAX);
  zrkv::SetBrushTarget(bo, dev->device());
  ASSERT_TRUE(DrvRealizeBrush(bo, dev->device(), &pattern.so, nullptr, &pattern.xlo, HS_DDI_MAX));
  RECTL rect = {6, 0, 14, 1};
  POINTL origin = {0, 0};
  ASSERT_TRUE(PlaneBitBlt(dev->device(), nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, bo, &origin,
                          0xF0F0));
  zrkv::DeleteBrush(bo);
  // K is level 2 (binary 10) where drawn; C, M and Y are empty there.
  const BYTE k[4] = {0x33, 0x3A, 0xAA, 0xA3}, cmy[4] = {0x33, 0x30, 0x00, 0x03};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d->pPlane[PLANE_BLACK][i], k[i]) << "byte " << i;
    for (int p = 0; p < PLANE_BLACK; ++p) EXPECT_EQ(d->pPlane[p][i], cmy[i]) << "plane " << p << " byte " << i;
  }
}

// A complex clip of far more rectangles than one enumeration batch holds: every piece is drawn
// once (the pieces of one band share one conversion across them), pieces
// outside the target are never dispatched, and on a turned page each logical column's run is
// one piece however many rectangles it crosses, converted at most once. Both a plain pattern under PATINVERT and a hatch
// with its mask under a transparent background (the pieces of a band combined through one row of
// the dots they cover) give every dot the logical page has.
TEST(PatternFill, ComplexClipsDispatchEveryPieceOnce) {
  // Cells of two rectangles: a narrow one above a wider one, meeting edge to edge.
  std::vector<RECTL> rects;
  for (LONG j = 0; 8 * j + 6 <= kPageCy; ++j)
    for (LONG i = 0; 8 * i + 6 <= kPageCx; ++i) {
      rects.push_back({8 * i + 2, 8 * j + 2, 8 * i + 5, 8 * j + 4});
      rects.push_back({8 * i + 1, 8 * j + 4, 8 * i + 6, 8 * j + 6});
    }
  const zrkv::Region region = zrkv::Region::FromRects(rects.data(), rects.size());
  ASSERT_GT(region.Rects().size(), 150u);
  std::mt19937 rng(9);
  for (const PageShape& shape : {kPageShapes[0], kPageShapes[1]})
  for (const bool hatch : {false, true}) {
    for (const RECTL target : {RECTL{0, 0, kPageCx, kPageCy}, RECTL{0, 3, 44, 70}, RECTL{5, 1, 61, 77}}) {
      SCOPED_TRACE(testing::Message() << shape.name << (hatch ? " hatch" : " pattern") << " target " << target.left
                                      << "," << target.right);
      auto dev = MakePage(shape, false);
      DriverPdev* d = dev->get();
      for (BYTE* plane : d->pPlane)
        for (size_t i = 0; i < size_t(d->cbPlaneLine) * d->cyPageAlloc; ++i) plane[i] = BYTE(rng());
      AnyPattern pattern(hatch ? BMF_1BPP : BMF_24BPP, 8, 8, rng);
      AnyPattern mask(BMF_1BPP, 8, 8, rng);
      const ULONG style = hatch ? HS_DIAGCROSS : HS_DDI_MAX;
      BRUSHOBJ* bo = zrkv::CreatePatternBrush(&pattern.so, &pattern.xlo, hatch ? &mask.so : nullptr, style);
      zrkv::SetBrushTarget(bo, dev->device());
      ASSERT_TRUE(DrvRealizeBrush(bo, dev->device(), &pattern.so, hatch ? zrkv::BrushFromObject(bo)->psoMask : nullptr,
                                  &pattern.xlo, style));
      CLIPOBJ* clip = zrkv::CreateClip(region);
      const PlaneBytes before = Planes(d);
      RECTL rect = target;
      POINTL origin = {hatch ? 3 : 0, hatch ? -2 : 0};
      // PATINVERT: a piece drawn twice would give the planes back as they were. The hatch is
      // PATCOPY where its mask is set and the plane as it was elsewhere.
      const ROP4 rop4 = hatch ? 0xAAF0 : 0x5A5A;
      ASSERT_TRUE(PlaneBitBlt(dev->device(), nullptr, nullptr, clip, nullptr, &rect, nullptr, nullptr, bo, &origin,
                              rop4));
      zrkv::DeleteClip(clip);
      zrkv::DeleteBrush(bo);

      int pieces = 0;
      if (shape.turned) {
        for (LONG x = target.left; x < target.right; ++x)
          for (LONG y = target.top; y < target.bottom; ++y)
            if (region.Contains(x, y) && (y == target.top || !region.Contains(x, y - 1))) ++pieces;
      } else {
        // Unturned, the pieces of one band share one conversion across them.
        LONG lastTop = INT32_MIN;  // LONG is 32 bits, not the host's long
        for (const RECTL& r : region.Rects())
          if (r.left < target.right && r.right > target.left && r.top < target.bottom && r.bottom > target.top &&
              r.top != lastTop) {
            ++pieces;
            lastTop = r.top;
          }
      }
      // A turned page's pieces lie along plane rows; those that share a block of a row's dots
      // share its conversion, so there are at most as many conversions as pieces.
      if (shape.turned) {
        EXPECT_LE(g_log.calls, pieces);
        EXPECT_GT(g_log.calls, 0);
      } else {
        EXPECT_EQ(g_log.calls, pieces);
      }
      const PatternCall call = {target, &region, &pattern, hatch ? &mask : nullptr, origin, 1, PlaneOpPair(rop4), false};
      const PlaneBytes want = ExpectedFill(d, before, call);
      const PlaneBytes got = Planes(d);
      for (int p = 0; p < PLANE_COUNT; ++p) ASSERT_EQ(got[p], want[p]) << FirstDifference(d, got[p], want[p], p);
    }
  }
}

}  // namespace
}  // namespace raster_test
