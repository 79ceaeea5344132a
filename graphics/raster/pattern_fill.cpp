// The pattern-fill members of the page-plane rasterizer (bitmap-pattern and hatch brushes), and
// the pattern record they share: the brush's pattern is scaled, turned and repeated once per
// blit, whatever the number of clip pieces.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "brushes.h"
#include "plane_blit.h"
#include "layout/imposition.h"
#include "rotate.h"
#include "screens.h"
#include "zrkv_colour_module.h"

namespace {

void* AllocZeroed(SIZE_T bytes) { return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes); }

LONG FloorMod(LONG64 a, LONG64 b) {
  const LONG64 r = a % b;
  return LONG(r < 0 ? r + b : r);
}

RealizedBrush* RealizedBrushOf(BRUSHOBJ* brush) {
  if (!brush) return nullptr;
  if (brush->pvRbrush) return static_cast<RealizedBrush*>(brush->pvRbrush);
  if (brush->iSolidColor != 0xFFFFFFFFu) return nullptr;
  return static_cast<RealizedBrush*>(BRUSHOBJ_pvGetRbrush(brush));
}

// Frees a tiled copy unless it is the base copy it was made from.
void FreeTiled(SurfaceCopy*& tiled, SurfaceCopy* base) {
  if (tiled && tiled != base) FreeSurfaceCopy(tiled);
  tiled = nullptr;
}

// The copies of the pattern repeated often enough to cover the rectangle's columns (base copies
// when once is enough or the repeat cannot be made); a mask that cannot be repeated takes both
// back to the base copies so that pattern and mask stay the same width.
void TileForRect(const DriverPdev* pdev, const RECTL* rect, PatternRecord* r) {
  FreeTiled(r->tiledPattern, r->pattern);
  FreeTiled(r->tiledMask, r->mask);
  r->tiledPattern = r->pattern;
  r->tiledMask = r->mask;
  const LONG w = r->pattern->so.sizlBitmap.cx;
  if (w <= 0) return;
  LONG64 left = rect->left, right = rect->right;
  if (pdev->wResFlags & RES_UPSCALED_300) {
    left *= 2;
    right *= 2;
  }
  const LONG64 n = (w + right + FloorMod(left, w) - left - 1) / w;
  if (n <= 1 || n * w > 0x7FFFFFFF) return;
  const SIZEL factors = {LONG(n), 1};
  SurfaceCopy* tiled = ScaleSurface(&r->pattern->so, &factors);
  if (!tiled) return;
  if (r->mask) {
    SurfaceCopy* tiledMask = ScaleSurface(&r->mask->so, &factors);
    if (!tiledMask) {
      FreeSurfaceCopy(tiled);
      return;
    }
    r->tiledMask = tiledMask;
  }
  r->tiledPattern = tiled;
}

void FillInfo(RealizedBrush* rb, PatternRecord* r) {
  BITMAPINFOHEADER& h = r->info->bmiHeader;
  const SURFOBJ& so = r->tiledPattern->so;
  memset(r->info, 0, PATTERN_INFO_BYTES);
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = so.sizlBitmap.cx;
  h.biHeight = so.lDelta > 0 ? -so.sizlBitmap.cy : so.sizlBitmap.cy;
  h.biPlanes = 1;
  h.biBitCount = WORD(r->bitsPerPixel);
  h.biCompression = BI_RGB;
  h.biSizeImage = so.cjBits;
  // The colour table never holds more than the 256 entries the header block has room for.
  const DWORD entries = std::min<DWORD>(rb->cPalette, 256);
  const BYTE* palette = BrushData(rb, rb->offPalette);
  // Indexed patterns carry their palette; the brush holds 16- and 32-bit patterns as 24-bit
  // pixels already, so no pattern here needs colour masks.
  // The brush keeps its translated colours as the device palette has them, red in the low
  // byte; the colour table holds RGBQUADs, blue first.
  if (r->bitsPerPixel == 1 || r->bitsPerPixel == 4 || r->bitsPerPixel == 8)
    for (DWORD i = 0; i < entries; ++i) {
      ULONG c;
      memcpy(&c, palette + SIZE_T(i) * 4, 4);
      r->info->bmiColors[i] = {BYTE(c >> 16), BYTE(c >> 8), BYTE(c), 0};
    }
}

DWORD PatternBits(ULONG format) {
  switch (format) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 4;
    case BMF_8BPP: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
    default: return 0;
  }
}

}  // namespace

// A blit's pattern converted to dots, row by row of the plane, kept for its later pieces. The dots
// at plane (x, y) follow from the pattern's and the screens' phases there alone, so rows a whole
// period of both apart get the same dots: a fill through a clip of thousands of bands converts
// each phase of a row once instead of every band. A row's dots are converted as the pieces reach
// them, and no dot twice, so a narrow clip converts no more than it would without them.
struct ConvertedRows {
  LONG period;       // rows: the least common multiple of the pattern's height and the screens'
  SIZE_T rowBytes;   // of a plane row
  LONG dots;         // of a plane row
  LONG doneWords;    // words of a row's dots converted
  int firstPlane;    // planes [firstPlane, PLANE_COUNT) are kept
  LONG chunkRows;    // rows a chunk: the pattern's height, which the period is a multiple of
  // Chunk k, rows [k chunkRows, (k + 1) chunkRows): null until first used, then the words of the
  // dots converted of each of its rows (bit x % 64 of word x / 64 for dot x), then the rows of
  // each kept plane. A strip of the pattern lies in one chunk, so its rows follow one another.
  BYTE** chunks;
};

namespace {

// What the kept rows of one blit may take, and the longest period kept.
constexpr SIZE_T kMostConvertedBytes = SIZE_T(16) << 20;
constexpr LONG kMostConvertedPeriod = 1 << 14;

void FreeConverted(ConvertedRows*& c) {
  if (!c) return;
  if (c->chunks) {
    for (LONG k = 0; k < c->period / c->chunkRows; ++k)
      if (c->chunks[k]) GlobalFree(c->chunks[k]);
    GlobalFree(c->chunks);
  }
  GlobalFree(c);
  c = nullptr;
}

// The chunk of row q, made (nothing converted) when first asked for; null without memory.
BYTE* KeptChunk(ConvertedRows* c, LONG q) {
  BYTE*& chunk = c->chunks[q / c->chunkRows];
  if (!chunk)
    chunk = static_cast<BYTE*>(AllocZeroed(SIZE_T(c->chunkRows) * (SIZE_T(c->doneWords) * sizeof(uint64_t) +
                                                                   SIZE_T(PLANE_COUNT - c->firstPlane) * c->rowBytes)));
  return chunk;
}
uint64_t* DoneDots(const ConvertedRows* c, BYTE* chunk, LONG q) {
  return reinterpret_cast<uint64_t*>(chunk) + SIZE_T(q % c->chunkRows) * SIZE_T(c->doneWords);
}
BYTE* KeptPlaneRow(const ConvertedRows* c, BYTE* chunk, int p, LONG q) {
  return chunk + SIZE_T(c->chunkRows) * SIZE_T(c->doneWords) * sizeof(uint64_t) +
         (SIZE_T(p - c->firstPlane) * SIZE_T(c->chunkRows) + SIZE_T(q % c->chunkRows)) * c->rowBytes;
}

// Whether any of bits [a, b) of a row is set, the first bit of a byte its most significant.
bool AnyBits(const BYTE* row, LONG64 a, LONG64 b) {
  if (a >= b) return false;
  const LONG64 fa = a >> 3, fb = (b - 1) >> 3;
  const BYTE head = BYTE(0xFF >> (a & 7)), tail = BYTE(0xFF << (7 - ((b - 1) & 7)));
  if (fa == fb) return (row[fa] & head & tail) != 0;
  if ((row[fa] & head) || (row[fb] & tail)) return true;
  for (LONG64 i = fa + 1; i < fb; ++i)
    if (row[i]) return true;
  return false;
}

// Bits [a, b) of a row of words set, bit x in bit x % 64 of word x / 64.
void SetDone(uint64_t* row, LONG64 a, LONG64 b) {
  for (LONG64 x = a; x < b;) {
    const LONG64 w = x >> 6, end = std::min<LONG64>(b, (w + 1) << 6);
    const int from = int(x & 63), count = int(end - x);
    row[w] |= (count == 64 ? ~uint64_t(0) : ((uint64_t(1) << count) - 1)) << from;
    x = end;
  }
}

// The first bit in [a, b) that is set (want) or clear (!want), or b.
LONG64 NextDone(const uint64_t* row, LONG64 a, LONG64 b, bool want) {
  for (LONG64 x = a; x < b;) {
    const LONG64 w = x >> 6;
    uint64_t bits = (want ? row[w] : ~row[w]) >> (x & 63);
    if (bits) return std::min<LONG64>(b, x + __builtin_ctzll(bits));
    x = (w + 1) << 6;
  }
  return b;
}

}  // namespace

SIZE_T OrBytes(BYTE* destination, const BYTE* source, SIZE_T length) {
  SIZE_T i = 0;
  for (; i + 4 <= length; i += 4) {
    DWORD d, s;
    memcpy(&d, destination + i, 4);
    memcpy(&s, source + i, 4);
    d |= s;
    memcpy(destination + i, &d, 4);
  }
  for (; i < length; ++i) destination[i] |= source[i];
  return length;
}

BOOL MakePatternRecord(DriverPdev* pdev, const RECTL* rect, BRUSHOBJ* brush, DWORD pair, POINTL* brushOrigin,
                       PatternRecord* record) {
  RealizedBrush* rb = RealizedBrushOf(brush);
  if (!rb || !rb->psoPattern) return FALSE;
  if (PairForeground(pair) != PairBackground(pair) && !rb->psoMaskCopy) return FALSE;
  if (!record) return TRUE;
  if (!pdev) return FALSE;

  if (!record->pattern) {
    POINTL origin = brushOrigin ? *brushOrigin : POINTL{0, 0};
    record->brush = rb;
    record->pattern = ScaleBrushPattern(pdev, rb, &origin);
    if (!record->pattern) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    if (rb->psoMaskCopy) record->mask = ScaleBrushSurface(pdev, rb, &origin);
    // The brush holds 16- and 32-bit patterns as 24-bit pixels: the copies are in its format.
    record->bitsPerPixel = PatternBits(rb->iPatternFormat);
    record->tiledPattern = record->pattern;
    record->tiledMask = record->mask;
  }
  if (!rect) return TRUE;

  FreeConverted(record->converted);
  TileForRect(pdev, rect, record);
  if (!record->info) {
    record->info = static_cast<BITMAPINFO*>(AllocZeroed(PATTERN_INFO_BYTES));
    if (!record->info) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
  }
  FillInfo(rb, record);
  return TRUE;
}

void FreePatternRecord(DriverPdev*, PatternRecord* record) {
  if (!record) return;
  if (record->info) GlobalFree(record->info);
  record->info = nullptr;
  FreeConverted(record->converted);
  if (record->scratch) GlobalFree(record->scratch);
  record->scratch = nullptr;
  record->scratchBytes = 0;
  FreeTiled(record->tiledPattern, record->pattern);
  FreeTiled(record->tiledMask, record->mask);
  // Each copy knows whether its bits are its own or the brush's.
  FreeSurfaceCopy(record->pattern);
  FreeSurfaceCopy(record->mask);
  record->pattern = record->mask = nullptr;
}

namespace {

template <int kBits>
struct ColourFill {
  static constexpr int kBitsPerDot = kBits;
  static constexpr int kFirstPlane = PLANE_CYAN;
  static constexpr DWORD kModulePlanes = 4;
  static ScreenSet* Screens(DriverPdev* pdev) { return &pdev->screenColor; }
  static HANDLE Transform(const DriverPdev* pdev, const PatternRecord* r) {
    return r->bitsPerPixel == 1 ? pdev->colorModule.hBlackWhiteTransform : pdev->colorModule.hGeneralTransform;
  }
  // Black in the pattern lays all four inks under AND mode (unless raw patterns are asked for)
  // and under the pair that ORs the pattern in.
  static bool AllInks(const DriverPdev* pdev, DWORD pair) {
    return (pair == PLANE_PAIR_AND_MODE && !(pdev->dm.priv.RenderOptions & 0x8)) || pair == 0x9696u;
  }
  static DWORD Convert(DriverPdev* pdev, HANDLE t, const void* bits, const BITMAPINFOHEADER* info, const RECTL* src,
                       const RECTL* dst, const PlaneDescriptor* planes, bool* loaded) {
    const ColorModuleState& cm = pdev->colorModule;
    if (cm.hSpecialColorModule && cm.pfnTranslateStretchRGBBitmapToBinarySC) {
      *loaded = true;
      return reinterpret_cast<PFN_TranslateStretchRGBBitmapToBinarySC>(reinterpret_cast<void*>(cm.pfnTranslateStretchRGBBitmapToBinarySC))(
          t, bits, info, src, dst, planes, dst, &pdev->screenColor, 0, cm.hSpecialColorModule);
    }
    *loaded = cm.pfnTranslateStretchRGBBitmapToBinary != nullptr;
    if (!*loaded) return 0;
    return reinterpret_cast<PFN_TranslateStretchRGBBitmapToBinary>(reinterpret_cast<void*>(cm.pfnTranslateStretchRGBBitmapToBinary))(
        t, bits, info, src, dst, planes, dst, &pdev->screenColor, 0);
  }
  static void Use(DriverPdev* pdev, DWORD word) { pdev->flColorantUse |= word; }
  // The colorant bits already known to be used: a strip need not look for them again.
  static DWORD Known(const DriverPdev* pdev) { return pdev->flColorantUse; }
  // The module's dots depend on the place alone; a special colour module is not known to keep to it.
  static bool Repeatable(const DriverPdev* pdev) {
    return !(pdev->colorModule.hSpecialColorModule && pdev->colorModule.pfnTranslateStretchRGBBitmapToBinarySC);
  }
};

template <int kBits>
struct MonoFill {
  static constexpr int kBitsPerDot = kBits;
  static constexpr int kFirstPlane = PLANE_BLACK;
  static constexpr DWORD kModulePlanes = 1;
  static ScreenSet* Screens(DriverPdev* pdev) { return &pdev->screenMono; }
  static HANDLE Transform(const DriverPdev* pdev, const PatternRecord*) { return pdev->colorModule.hGeneralTransform; }
  static bool AllInks(const DriverPdev*, DWORD) { return false; }
  static DWORD Convert(DriverPdev* pdev, HANDLE t, const void* bits, const BITMAPINFOHEADER* info, const RECTL* src,
                       const RECTL* dst, const PlaneDescriptor* planes, bool* loaded) {
    const ColorModuleState& cm = pdev->colorModule;
    *loaded = cm.pfnTranslateStretchRGBBitmapToGrayBinary != nullptr;
    if (!*loaded) return 0;
    return reinterpret_cast<PFN_TranslateStretchRGBBitmapToGrayBinary>(reinterpret_cast<void*>(cm.pfnTranslateStretchRGBBitmapToGrayBinary))(
        t, bits, info, src, dst, planes, dst, &pdev->screenMono, 0);
  }
  static void Use(DriverPdev*, DWORD) {}  // the K plane alone says nothing of colorants
  static DWORD Known(const DriverPdev*) { return ~DWORD(0); }
  static bool Repeatable(const DriverPdev*) { return true; }
};

// The kept rows of the record for this fill, made when first needed; null when they would take
// too much (the fill then converts every strip itself).
template <class Policy>
ConvertedRows* KeptRows(DriverPdev* pdev, PatternRecord* rec, LONG patternRows) {
  if (rec->converted) return rec->converted;
  if (!Policy::Repeatable(pdev)) return nullptr;
  LONG64 period = patternRows;
  const ScreenSet* screens = Policy::Screens(pdev);
  for (int p = Policy::kFirstPlane; p < PLANE_COUNT && period <= kMostConvertedPeriod; ++p) {
    const ScreenPlane& sp = screens->plane[p];
    if (sp.cx == 0 || sp.cy == 0) continue;
    period = std::lcm(period, LONG64(sp.cy));
  }
  const LONG dots = PlaneDots(pdev);
  const int planes = PLANE_COUNT - Policy::kFirstPlane;
  const SIZE_T rowBytes = pdev->cbPlaneLine;
  if (period > kMostConvertedPeriod || dots <= 0 || rowBytes == 0 ||
      SIZE_T(period) * rowBytes * SIZE_T(planes) > kMostConvertedBytes)
    return nullptr;
  auto* c = static_cast<ConvertedRows*>(AllocZeroed(sizeof(ConvertedRows)));
  if (!c) return nullptr;
  c->period = LONG(period);
  c->rowBytes = rowBytes;
  c->dots = dots;
  c->doneWords = LONG((LONG64(dots) + 63) / 64);
  c->firstPlane = Policy::kFirstPlane;
  c->chunkRows = patternRows;
  // Chunks are made as a fill reaches them: a small fill makes no more than it uses.
  c->chunks = static_cast<BYTE**>(AllocZeroed(SIZE_T(period / patternRows) * sizeof(BYTE*)));
  if (!c->chunks) {
    FreeConverted(c);
    return nullptr;
  }
  rec->converted = c;
  return c;
}

// Converts rows [y, y + n) of the plane, dots [u, v), into the kept rows: their phases follow one
// another (no wrap past the period) and the pattern rows [r, r + n) are whole.
template <class Policy>
bool ConvertKept(DriverPdev* pdev, HANDLE transform, const PatternRecord* rec, ConvertedRows* c, LONG y, LONG n,
                 LONG r, LONG64 u, LONG64 v) {
  const SURFOBJ& pat = rec->tiledPattern->so;
  const LONG W = pat.sizlBitmap.cx;
  const LONG q = y % c->period;
  BYTE* chunk = KeptChunk(c, q);
  if (!chunk) return false;
  PlaneDescriptor planes = {DWORD(c->dots), DWORD(n), DWORD(c->rowBytes), Policy::kModulePlanes,
                            DWORD(Policy::kBitsPerDot), 0, {}};
  for (int p = c->firstPlane; p < PLANE_COUNT; ++p) planes.plane[p] = KeptPlaneRow(c, chunk, p, q);
  for (LONG64 x0 = u; x0 < v;) {
    const LONG c0 = LONG(x0 % W);
    const LONG64 x1 = std::min<LONG64>(v, x0 - c0 + W);
    SetScreenPhase(Policy::Screens(pdev), LONG(x0), y);
    const RECTL src = {c0, r, LONG(c0 + (x1 - x0)), r + n};
    const RECTL dst = {LONG(x0), 0, LONG(x1), n};
    bool loaded = false;
    if (!Policy::Convert(pdev, transform, pat.pvBits, &rec->info->bmiHeader, &src, &dst, &planes, &loaded) || !loaded)
      return false;
    x0 = x1;
  }
  for (LONG k = 0; k < n; ++k) SetDone(DoneDots(c, chunk, q + k), u, v);
  return true;
}

// The strip's rows [y0, y1) (pattern rows from r0), dots [x0, x1), into the work planes from the
// kept rows, converting the dots not yet kept; work byte 0 holds the plane byte of x0. The
// colorant word is the one the module gives for the dots of [x0, x1), a bit for each plane that has
// one, with the bits the page already has. 0 when a conversion failed, kNotKept when there is no
// room to keep the strip's rows.
constexpr DWORD kNotKept = ~DWORD(0);
template <class Policy>
DWORD FillFromKept(DriverPdev* pdev, HANDLE transform, const PatternRecord* rec, ConvertedRows* c, LONG y0, LONG y1,
                   LONG r0, LONG x0, LONG x1, const PlaneDescriptor& work) {
  constexpr LONG kPerByte = kDotsPerByte<Policy::kBitsPerDot>;
  // The strip's rows lie in one chunk.
  if (!KeptChunk(c, y0 % c->period)) return kNotKept;
  // Runs of dots of row q in [x0, x1) not kept yet, as [from, to).
  auto missing = [&](LONG q, std::pair<LONG64, LONG64>* runs, int most) {
    const uint64_t* done = DoneDots(c, c->chunks[q / c->chunkRows], q);
    int count = 0;
    for (LONG64 x = NextDone(done, x0, x1, false); x < x1;) {
      const LONG64 to = NextDone(done, x, x1, true);
      if (count == most) return -1;
      runs[count++] = {x, to};
      x = NextDone(done, to, x1, false);
    }
    return count;
  };
  constexpr int kRuns = 8;
  std::pair<LONG64, LONG64> runs[kRuns], next[kRuns];
  for (LONG y = y0; y < y1;) {
    const LONG q = y % c->period;
    int count = missing(q, runs, kRuns);
    LONG n = 1;
    if (count != 0) {
      // Rows that follow with the same dots missing are converted with this one.
      while (count > 0 && y + n < y1 && q + n < c->period) {
        const int more = missing(q + n, next, kRuns);
        if (more != count || !std::equal(runs, runs + count, next)) break;
        ++n;
      }
      if (count < 0) {
        // Too broken up to convert run by run: the whole of it again, which changes no kept dot.
        runs[0] = {x0, x1};
        count = 1;
      }
      for (int i = 0; i < count; ++i)
        if (!ConvertKept<Policy>(pdev, transform, rec, c, y, n, r0 + (y - y0), runs[i].first, runs[i].second)) return 0;
    }
    y += n;
  }
  const SIZE_T first = SIZE_T(x0 / kPerByte), bytes = SIZE_T((x1 - 1) / kPerByte) - first + 1;
  const LONG64 bitFrom = LONG64(x0 % kPerByte) * Policy::kBitsPerDot;
  const LONG64 bitTo = bitFrom + LONG64(x1 - x0) * Policy::kBitsPerDot;
  DWORD word = COLORANT_USE_OK;
  const DWORD known = Policy::Known(pdev);
  for (int p = c->firstPlane; p < PLANE_COUNT; ++p) {
    const DWORD bit = DWORD(COLORANT_USE_CYAN) << p;
    bool any = (known & bit) != 0;
    for (LONG y = y0; y < y1; ++y) {
      const LONG q = y % c->period;
      const BYTE* row = KeptPlaneRow(c, c->chunks[q / c->chunkRows], p, q) + first;
      BYTE* out = work.plane[p] + SIZE_T(y - y0) * work.cbLine;
      memcpy(out, row, bytes);
      any = any || AnyBits(out, bitFrom, bitTo);
    }
    if (any) word |= bit;
  }
  return word;
}

// One piece of work plane into the page plane, rows [0, rows): work dot e + k pairs with plane
// dot x0 + k, at the same place in its byte. Dots outside [x0, x1) keep their values.
template <int kBits>
void CombineUnmasked(BYTE op, BYTE* plane, SIZE_T planeRow, const BYTE* work, SIZE_T workRow, LONG x0, LONG x1,
                     LONG rows) {
  const PlaneSpan s = SpanOfDots<kBits>(x0, x1);
  const bool copy = op == 0x04 || op == 0x84;
  for (LONG y = 0; y < rows; ++y) {
    BYTE* d = plane + SIZE_T(y) * planeRow + SIZE_T(s.first);
    const BYTE* o = work + SIZE_T(y) * workRow;
    for (LONG i = 0; i < s.count; ++i) {
      const BYTE m = i == 0 ? s.firstMask : (i == s.count - 1 ? s.lastMask : BYTE(0xFF));
      if (!m) continue;
      if (m == 0xFF && copy) {
        LONG j = i;
        while (j + 1 < s.count - 1) ++j;  // the whole middle bytes
        memcpy(d + i, o + i, SIZE_T(j - i + 1));
        i = j;
        continue;
      }
      d[i] = BYTE((EvalPlaneOp(op, o[i], d[i]) & m) | (d[i] & ~m));
    }
  }
}

// n (1 to 8) bits of a 1-bit row from bit `at` on, as the top bits of a byte; reads no byte past
// the one that holds the last of them.
inline BYTE TakeBits(const BYTE* row, LONG64 at, int n) {
  const LONG64 byte = at >> 3;
  const int shift = int(at & 7);
  unsigned v = unsigned(row[byte]) << 8;
  if (shift + n > 8) v |= row[byte + 1];
  return BYTE(((v << shift) >> 8) & (0xFF00u >> n));
}

// Four mask bits (the first in bit 3) widened to the two bits of each of four 2-bit dots.
constexpr BYTE WidenNibble(unsigned v) {
  unsigned r = 0;
  for (int i = 0; i < 4; ++i)
    if ((v >> (3 - i)) & 1) r |= 0xC0u >> (2 * i);
  return BYTE(r);
}
constexpr BYTE kWidenedNibble[16] = {
    WidenNibble(0),  WidenNibble(1),  WidenNibble(2),  WidenNibble(3),  WidenNibble(4),  WidenNibble(5),
    WidenNibble(6),  WidenNibble(7),  WidenNibble(8),  WidenNibble(9),  WidenNibble(10), WidenNibble(11),
    WidenNibble(12), WidenNibble(13), WidenNibble(14), WidenNibble(15)};
static_assert(kWidenedNibble[0x8] == 0xC0 && kWidenedNibble[0x1] == 0x03 && kWidenedNibble[0x5] == 0x33);

// One piece of work plane into the page plane under the repeated mask: mask bit 1 takes the
// foreground operation, 0 the background, for both bits of a 2-bit dot alike. Work dot w0 + k
// pairs with plane dot x0 + k.
template <int kBits>
void CombineMasked(DWORD pair, BYTE* plane, SIZE_T planeRow, const BYTE* work, SIZE_T workRow, const SURFOBJ& mask,
                   LONG c0, LONG r0, LONG x0, LONG x1, LONG rows, LONG w0 = 0) {
  if constexpr (kBits == 1) {
    if (x0 >= x1) return;
    // A plane byte at a time: its dots' operand and mask bits gathered from wherever they start,
    // and the operation, which works bit by bit, applied to the whole byte.
    for (LONG y = 0; y < rows; ++y) {
      BYTE* d = plane + SIZE_T(y) * planeRow;
      const BYTE* o = work + SIZE_T(y) * workRow;
      const BYTE* m = static_cast<const BYTE*>(mask.pvScan0) + LONG64(r0 + y) * mask.lDelta;
      for (LONG j = x0 >> 3; j <= (x1 - 1) >> 3; ++j) {
        const LONG a = std::max<LONG>(j * 8, x0), b = std::min<LONG64>(LONG64(j) * 8 + 8, x1);
        const int n = int(b - a), at = int(a - j * 8);
        const BYTE ob = BYTE(TakeBits(o, LONG64(w0) + (a - x0), n) >> at);
        const BYTE mb = BYTE(TakeBits(m, LONG64(c0) + (a - x0), n) >> at);
        const BYTE dots = BYTE(((0xFF00u >> n) & 0xFFu) >> at);
        const BYTE r = EvalPlanePair(pair, ob, ob, mb, d[j]);
        d[j] = BYTE((d[j] & ~dots) | (r & dots));
      }
    }
    return;
  } else {
    static_assert(kBits == 2, "planes of one or two bits a dot");
    if (x0 >= x1) return;
    // As for 1-bit planes, a plane byte (four dots) at a time: the dots' two operand bits each
    // from wherever they start in the work row, their mask bits widened to both bits of a dot.
    for (LONG y = 0; y < rows; ++y) {
      BYTE* d = plane + SIZE_T(y) * planeRow;
      const BYTE* o = work + SIZE_T(y) * workRow;
      const BYTE* m = static_cast<const BYTE*>(mask.pvScan0) + LONG64(r0 + y) * mask.lDelta;
      for (LONG j = x0 >> 2; j <= (x1 - 1) >> 2; ++j) {
        const LONG a = std::max<LONG>(j * 4, x0), b = std::min<LONG64>(LONG64(j) * 4 + 4, x1);
        const int n = int(b - a), at = int(a - j * 4);
        const BYTE ob = BYTE(TakeBits(o, 2 * (LONG64(w0) + (a - x0)), 2 * n) >> (2 * at));
        const BYTE mb = kWidenedNibble[(TakeBits(m, LONG64(c0) + (a - x0), n) >> at) >> 4];
        const BYTE dots = BYTE(((0xFF00u >> (2 * n)) & 0xFFu) >> (2 * at));
        const BYTE r = EvalPlanePair(pair, ob, ob, mb, d[j]);
        d[j] = BYTE((d[j] & ~dots) | (r & dots));
      }
    }
  }
}

// pieces, when given: page rectangles within rect, all on rect's rows (one band of a clip). Each
// strip of the pattern is converted once across rect and combined through every piece, so a band
// cut into many pieces costs one conversion, not one a piece.
template <class Policy>
BOOL PatternFill(SURFOBJ* target, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair,
                 PatternRecord* given, const RECTL* pieces = nullptr, ULONG pieceCount = 0) {
  DriverPdev* pdev = PlaneTargetPdev(target);
  if (!pdev || !brush) return FALSE;
  if (!rect) return MakePatternRecord(pdev, nullptr, brush, pair, brushOrigin, nullptr);
  if (!EnsureScreenSets(pdev)) return FALSE;

  RECTL r = *rect;
  MapRectToPlanes(pdev, &r);
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min(r.right, PlaneDots(pdev));
  r.bottom = std::min(r.bottom, PlaneLines(pdev));

  PatternRecord own = {};
  PatternRecord* rec = given;
  if (!rec) {
    if (!MakePatternRecord(pdev, &r, brush, pair, brushOrigin, &own)) {
      const bool refused = !MakePatternRecord(pdev, nullptr, brush, pair, brushOrigin, nullptr);
      FreePatternRecord(pdev, &own);
      if (!refused) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    rec = &own;
  } else if (!rec->tiledPattern || !rec->info) {
    return FALSE;
  }
  auto done = [&](BOOL result) {
    if (rec == &own) FreePatternRecord(pdev, &own);
    return result;
  };
  if (r.left >= r.right || r.top >= r.bottom) return done(TRUE);

  const bool masked = PairForeground(pair) != PairBackground(pair);
  const SurfaceCopy* mask = masked ? rec->tiledMask : nullptr;
  const SURFOBJ& pat = rec->tiledPattern->so;
  const LONG W = pat.sizlBitmap.cx, H = pat.sizlBitmap.cy;
  if (W <= 0 || H <= 0) return done(TRUE);
  if (masked && (!mask || mask->so.iBitmapFormat != BMF_1BPP || mask->so.sizlBitmap.cx < W ||
                 mask->so.sizlBitmap.cy < H)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return done(FALSE);
  }

  // Rows wide enough for a piece at any phase in its byte: up to 7 dots (3 at two bits a dot)
  // before the pattern's width, in whole 32-bit words.
  constexpr LONG kPerByte = kDotsPerByte<Policy::kBitsPerDot>;
  const DWORD lineDots = DWORD(W) + kPerByte - 1;
  const DWORD workRow = (lineDots + 4 * kPerByte - 1) / (4 * kPerByte) * 4;
  const SIZE_T planeBytes = SIZE_T(workRow) * DWORD(H);
  // The work planes and the cover row: made once for the record, so that a blit of thousands of
  // bands does not make and clear them for each. Bits a strip does not write keep what an earlier
  // strip left there; nothing reads them.
  const SIZE_T coverBytes = SIZE_T(W) / 8 + 2;
  if (!rec->scratch || rec->scratchBytes < planeBytes * 4 + coverBytes) {
    if (rec->scratch) GlobalFree(rec->scratch);
    rec->scratchBytes = planeBytes * 4 + coverBytes;
    rec->scratch = static_cast<BYTE*>(AllocZeroed(rec->scratchBytes));
    if (!rec->scratch) rec->scratchBytes = 0;
  }
  BYTE* work = rec->scratch;
  if (!work) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return done(FALSE);
  }
  PlaneDescriptor planes = {lineDots, DWORD(H), workRow, Policy::kModulePlanes, DWORD(Policy::kBitsPerDot), 0, {}};
  for (int p = 0; p < 4; ++p) planes.plane[p] = work + planeBytes * SIZE_T(p);
  const HANDLE transform = Policy::Transform(pdev, rec);
  const bool allInks = Policy::AllInks(pdev, pair);
  const BYTE op = PairForeground(pair);

  // The dots a strip's pieces cover, a bit each over the bytes of one strip of the pattern: a band's
  // pieces, or the rectangle's strip itself under a mask.
  const bool covers = pieces ? pieceCount > 1 : mask != nullptr;
  BYTE* cover = covers ? work + planeBytes * 4 : nullptr;
  ConvertedRows* kept = KeptRows<Policy>(pdev, rec, H);
  BOOL result = TRUE;
  for (LONG y0 = r.top; y0 < r.bottom && result;) {
    const LONG r0 = y0 % H;
    const LONG y1 = std::min<LONG64>(r.bottom, LONG64(y0) - r0 + H);
    for (LONG x0 = r.left; x0 < r.right;) {
      const LONG c0 = x0 % W;
      const LONG x1 = std::min<LONG64>(r.right, LONG64(x0) - c0 + W);
      // The work row starts at x0's place in its byte, so that work and plane bytes line up.
      const LONG e = x0 % kPerByte;
      const RECTL src = {c0, r0, c0 + (x1 - x0), r0 + (y1 - y0)};
      const RECTL dst = {e, 0, e + (x1 - x0), y1 - y0};
      bool loaded = false;
      DWORD word = kept ? FillFromKept<Policy>(pdev, transform, rec, kept, y0, y1, r0, x0, x1, planes) : kNotKept;
      if (word == kNotKept) {
        SetScreenPhase(Policy::Screens(pdev), x0, y0);
        word = Policy::Convert(pdev, transform, pat.pvBits, &rec->info->bmiHeader, &src, &dst, &planes, &loaded);
      } else {
        loaded = word != 0;
      }
      if (!loaded) {
        result = FALSE;
        break;
      }
      Policy::Use(pdev, word);
      if (allInks)
        for (int p = PLANE_CYAN; p < PLANE_BLACK; ++p) OrBytes(planes.plane[p], planes.plane[PLANE_BLACK], planeBytes);
      // The part [a, b) of the strip's columns into the planes.
      auto combine = [&](LONG a, LONG b) {
        for (int p = Policy::kFirstPlane; p < PLANE_COUNT; ++p) {
          BYTE* plane = pdev->pPlane[p];
          if (!plane) continue;
          BYTE* rows = plane + SIZE_T(y0) * pdev->cbPlaneLine;
          if (mask) {
            CombineMasked<Policy::kBitsPerDot>(pair, rows, pdev->cbPlaneLine, planes.plane[p], workRow, mask->so,
                                               c0 + (a - x0), r0, a, b, y1 - y0, e + (a - x0));
          } else {
            // Work byte 0 holds the plane byte of x0; a later start is as many bytes on.
            const SIZE_T skip = SIZE_T(a / kPerByte - x0 / kPerByte);
            CombineUnmasked<Policy::kBitsPerDot>(op, rows, pdev->cbPlaneLine, planes.plane[p] + skip, workRow, a, b,
                                                 y1 - y0);
          }
        }
      };
      // 1-bit work (and mask) bytes in step with the plane's: the dots of the strip's pieces are
      // marked in one row, and every plane row of the strip is combined once through it, instead
      // of once a piece and dot by dot at its ends.
      const LONG first = x0 >> 3, last = (x1 - 1) >> 3;
      const bool inStep = Policy::kBitsPerDot == 1 && (!mask || ((LONG64(c0) - x0) & 7) == 0);
      if (inStep && cover) {
        memset(cover, 0, SIZE_T(last - first + 1));
        bool any = false;
        auto mark = [&](LONG a, LONG b) {
          if (a >= b) return;
          MarkDots(cover, LONG64(a) - LONG64(first) * 8, LONG64(b) - LONG64(first) * 8);
          any = true;
        };
        if (!pieces) mark(x0, x1);
        for (ULONG i = 0; pieces && i < pieceCount; ++i) {
          RECTL part = pieces[i];
          MapRectToPlanes(pdev, &part);
          mark(std::max(std::min(part.left, part.right), x0), std::min(std::max(part.left, part.right), x1));
        }
        if (any)
          for (int p = Policy::kFirstPlane; p < PLANE_COUNT; ++p) {
            BYTE* plane = pdev->pPlane[p];
            if (!plane) continue;
            // Mask byte j + (c0 - x0) / 8 lies under plane byte j.
            const BYTE* m = mask ? static_cast<const BYTE*>(mask->so.pvScan0) + ((LONG64(c0) - x0) / 8 + first) : nullptr;
            for (LONG y = 0; y < y1 - y0; ++y)
              CombineCovered(pair, plane + SIZE_T(y0 + y) * pdev->cbPlaneLine + first, planes.plane[p] + SIZE_T(y) * workRow,
                             m ? m + LONG64(r0 + y) * mask->so.lDelta : nullptr, cover, last - first + 1);
          }
      } else if (!pieces) {
        combine(x0, x1);
      } else {
        for (ULONG i = 0; i < pieceCount; ++i) {
          RECTL part = pieces[i];
          MapRectToPlanes(pdev, &part);
          const LONG a = std::max(std::min(part.left, part.right), x0), b = std::min(std::max(part.left, part.right), x1);
          if (a < b) combine(a, b);
        }
      }
      x0 = x1;
    }
    y0 = y1;
  }
  return done(result);
}

}  // namespace

BOOL PatternFillPieces(SURFOBJ* target, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair,
                       PatternRecord* record, const RECTL* pieces, ULONG count) {
  DriverPdev* pdev = PlaneTargetPdev(target);
  if (!pdev || !record) return FALSE;
  const bool colour = HasColorPlanes(pdev);
  if (pdev->wResFlags & RES_TWO_BIT)
    return colour ? PatternFill<ColourFill<2>>(target, rect, brush, brushOrigin, pair, record, pieces, count)
                  : PatternFill<MonoFill<2>>(target, rect, brush, brushOrigin, pair, record, pieces, count);
  return colour ? PatternFill<ColourFill<1>>(target, rect, brush, brushOrigin, pair, record, pieces, count)
                : PatternFill<MonoFill<1>>(target, rect, brush, brushOrigin, pair, record, pieces, count);
}

BOOL PatternFillColor(SURFOBJ* target, XLATEOBJ*, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair,
                      PatternRecord* record) {
  return PatternFill<ColourFill<1>>(target, rect, brush, brushOrigin, pair, record);
}

BOOL PatternFill2BitColor(SURFOBJ* target, XLATEOBJ*, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair,
                          PatternRecord* record) {
  return PatternFill<ColourFill<2>>(target, rect, brush, brushOrigin, pair, record);
}

BOOL PatternFillMono(SURFOBJ* target, XLATEOBJ*, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair,
                     PatternRecord* record) {
  return PatternFill<MonoFill<1>>(target, rect, brush, brushOrigin, pair, record);
}

BOOL PatternFill2BitMono(SURFOBJ* target, XLATEOBJ*, RECTL* rect, BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair,
                         PatternRecord* record) {
  return PatternFill<MonoFill<2>>(target, rect, brush, brushOrigin, pair, record);
}
