// The renderer's colour module: RGB to C, M, Y, K through the colour management module's
// transform block — its brightness and contrast tables, its lookup-table stages when they lead
// from RGB to CMY or CMYK, and its channel curves — and halftoned through the graphics DLL's
// screen sets into 1-bit or 2-bit planes. Blocks without such stages (the identity block, a
// single stage to Lab) and a null transform use the plain under-colour formula. Three-ink output
// (stages that end in three inks, or a block for three-colour output) leaves black to this
// module: black and the colours near it print on black toner alone, darker colours pass over to
// it gradually, and no colour carries more of the three inks than the block's ink limit.
#include <windows.h>

#include <zrkv_colour_module.h>
#include <zrkv_printer_model.h>

#include <colour_block.h>
#include <stage_eval.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// What a transform keeps of its block.
struct Transform {
  BYTE brightness[256];
  BYTE contrast[256];
  BYTE curves[4][256];
  bool blackInk;  // false for a three-colour (C, M, Y) output
  // Its own rebased copy of the block when the stages convert RGB to inks; null otherwise.
  std::unique_ptr<uint64_t[]> storage;
  const ColorTransformBlock* stages = nullptr;
  bool threeInkStages = false;
  // The most of the three inks together (255 a solid) a three-ink colour may carry: the block's
  // ink limit for no black; none (3 x 255) when the block carries none.
  int inkLimit = 3 * 255;
  // Three-ink output: the black toner of black and its lightness (L*), as dark as the toning
  // leaves black toner and no lighter than the darkest colour the three inks print alone.
  BYTE blackK = 255;
  double blackLightness = 0;
};

constexpr BYTE kIdentity(int i) { return BYTE(i); }

// A channel through the brightness and then the contrast table; unchanged without a transform.
inline BYTE Tone(const Transform* t, BYTE v) { return t ? t->contrast[t->brightness[v]] : v; }

struct Ink {
  BYTE c, m, y, k;
};

// Three separated inks held to the transform's ink limit, each in proportion.
void HoldToInkLimit(const Transform* t, int* c, int* m, int* y) {
  const int sum = *c + *m + *y;
  if (sum <= t->inkLimit) return;
  *c = *c * t->inkLimit / sum, *m = *m * t->inkLimit / sum, *y = *y * t->inkLimit / sum;
}

// Three-ink output: how much of a colour goes to black toner, out of 256, from the channels the
// application drew. It is decided before the toning, so that toner saving or a raised brightness
// lightens black without taking it off black toner. Black and the colours whose lightest
// channel is at most kAllBlack (black text, its anti-aliased edges, near-black fills) print on
// black toner alone; from kNoBlack on a colour has its three inks alone; in between the share
// falls with the lightest channel, so that a ramp to black passes from the three inks to black
// toner without a step.
constexpr int kAllBlack = 8;
constexpr int kNoBlack = 96;

inline int BlackShare(BYTE r, BYTE g, BYTE b) {
  const int lightest = std::max({r, g, b});
  if (lightest <= kAllBlack) return 256;
  if (lightest >= kNoBlack) return 0;
  return ((kNoBlack - lightest) * 256 + (kNoBlack - kAllBlack) / 2) / (kNoBlack - kAllBlack);
}

// The luminance (paper 100) of four ink amounts 0..255 on the printer the colour data are made for.
double InkLuminance(int c, int m, int y, int k) {
  const double ink[4] = {c / 255.0, m / 255.0, y / 255.0, k / 255.0};
  double xyz[3];
  zrkv_printer_model::InkXyz(ink, xyz);
  return xyz[1];
}
double LightnessOf(double luminance) { return 116 * zrkv_printer_model::LabF(luminance / 100) - 16; }
double LuminanceOf(double lightness) {
  const double f = (lightness + 16) / 116;
  return 100 * (f > 6.0 / 29 ? f * f * f : (f - 16.0 / 116) * 3 * (6.0 / 29) * (6.0 / 29));
}

// The black toner that prints three inks (through their curves already) at a luminance: none when
// they are as dark alone, a solid when even that is lighter, else the nearest in lightness.
int BlackForLuminance(int c, int m, int y, double target) {
  if (InkLuminance(c, m, y, 0) <= target) return 0;
  if (InkLuminance(c, m, y, 255) >= target) return 255;
  int lo = 0, hi = 255;  // luminance(lo) > target >= luminance(hi)
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (InkLuminance(c, m, y, mid) > target) lo = mid;
    else hi = mid;
  }
  // The nearer of the two in lightness.
  const double l = LightnessOf(target);
  return std::fabs(LightnessOf(InkLuminance(c, m, y, lo)) - l) < std::fabs(LightnessOf(InkLuminance(c, m, y, hi)) - l)
             ? lo
             : hi;
}

// A three-ink colour's inks from its separated C, M and Y and its black share. Black toner is so
// much darker than the three inks that a mix of the two in proportion would print the colours
// next to black darker than black itself (and far darker with toner saving, which lightens black
// toner): a ramp to black would turn back. So the mix is made for a lightness: the colour's own
// (its three inks alone, held to the ink limit) for no black share, the transform's black for a
// whole share, and in between in proportion to the share; the three inks go out with the share,
// slowly at first and quickly near black, and black toner comes in as far as that lightness asks,
// never more than black's and within the ink limit.
Ink ThreeInkColour(const Transform* t, int share, int c, int m, int y) {
  if (share >= 256) return {0, 0, 0, t->blackK};
  HoldToInkLimit(t, &c, &m, &y);
  c = t->curves[0][c], m = t->curves[1][m], y = t->curves[2][y];
  if (share <= 0) return {BYTE(c), BYTE(m), BYTE(y), 0};
  const double own = std::max(LightnessOf(InkLuminance(c, m, y, 0)), t->blackLightness);
  const double target = LuminanceOf(t->blackLightness + (own - t->blackLightness) * (256 - share) / 256);
  // The three inks kept, out of 256: all of them where black toner starts to come in, leaving
  // without a step, and little of them near black, where black toner carries the colour.
  const int64_t left = 256 - share;
  int keep = int((left * left * left * left * (5 * 256 - 4 * left)) >> 32);
  int k = 0;
  for (int round = 0; round < 4; ++round) {
    const int kc = (c * keep + 128) >> 8, km = (m * keep + 128) >> 8, ky = (y * keep + 128) >> 8;
    k = std::min(BlackForLuminance(kc, km, ky, target), int(t->blackK));
    const int sum = kc + km + ky;
    if (sum + k <= t->inkLimit || sum == 0) break;
    // Over the ink limit: the three inks give way, and black toner takes up what they leave.
    const int room = std::max(0, t->inkLimit - k);
    const int scaled = c + m + y > 0 ? room * 256 / (c + m + y) : 0;
    keep = std::min(keep - 1, scaled);
    if (keep <= 0) {
      keep = 0;
      k = std::min({BlackForLuminance(0, 0, 0, target), t->inkLimit, int(t->blackK)});
      break;
    }
  }
  return {BYTE((c * keep + 128) >> 8), BYTE((m * keep + 128) >> 8), BYTE((y * keep + 128) >> 8), BYTE(k)};
}

Ink RgbToInk(const Transform* t, BYTE r, BYTE g, BYTE b) {
  const int share = BlackShare(r, g, b);
  r = Tone(t, r), g = Tone(t, g), b = Tone(t, b);
  int c = 255 - r, m = 255 - g, y = 255 - b;
  int k = std::min(c, std::min(m, y));
  Ink ink;
  if (t && !t->blackInk) {
    return ThreeInkColour(t, share, c, m, y);
  } else {
    // Full grey component replacement: neutral colours are black ink alone.
    ink = {BYTE(c - k), BYTE(m - k), BYTE(y - k), BYTE(k)};
  }
  if (t) {
    ink.c = t->curves[0][ink.c];
    ink.m = t->curves[1][ink.m];
    ink.y = t->curves[2][ink.y];
    ink.k = t->curves[3][ink.k];
  }
  return ink;
}

BYTE RgbToGreyInk(const Transform* t, BYTE r, BYTE g, BYTE b) {
  r = Tone(t, r), g = Tone(t, g), b = Tone(t, b);
  int luma = (77 * r + 150 * g + 29 * b + 128) >> 8;
  BYTE k = BYTE(255 - luma);
  return t ? t->curves[3][k] : k;
}

// n pixels of R, G, B, x bytes into inks. The stages work on a chunk of toned pixels at a time.
void RgbRowToInks(const Transform* t, const BYTE* rgbx, Ink* inks, size_t n) {
  if (!t || !t->stages) {
    for (size_t i = 0; i < n; ++i) inks[i] = RgbToInk(t, rgbx[4 * i], rgbx[4 * i + 1], rgbx[4 * i + 2]);
    return;
  }
  constexpr size_t kChunk = 1024;
  BYTE px[4 * kChunk];
  short share[kChunk];
  for (size_t done = 0; done < n; done += kChunk) {
    const size_t k = std::min(kChunk, n - done);
    for (size_t i = 0; i < k; ++i) {
      const BYTE* p = rgbx + 4 * (done + i);
      share[i] = short(BlackShare(p[0], p[1], p[2]));
      px[4 * i] = Tone(t, p[0]), px[4 * i + 1] = Tone(t, p[1]), px[4 * i + 2] = Tone(t, p[2]), px[4 * i + 3] = 0;
    }
    // The block was validated and evaluates as a chain: this cannot fail.
    EvalBlock8(t->stages, px, px, int(k));
    for (size_t i = 0; i < k; ++i) {
      const BYTE* q = px + 4 * i;
      if (!t->threeInkStages) {
        inks[done + i] = {t->curves[0][q[0]], t->curves[1][q[1]], t->curves[2][q[2]], t->curves[3][q[3]]};
        continue;
      }
      // A run of one colour (a fill, a flat area of an image) is mixed once.
      if (i > 0 && share[i] == share[i - 1] && std::memcmp(q, q - 4, 3) == 0) {
        inks[done + i] = inks[done + i - 1];
        continue;
      }
      inks[done + i] = ThreeInkColour(t, share[i], q[0], q[1], q[2]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Source pixels.

struct Source {
  const BYTE* bits;
  LONG width;
  LONG height;
  bool bottomUp;
  size_t stride;
  WORD bpp;
  RGBQUAD palette[256];
  DWORD paletteCount;
  DWORD masks[3];
  int shifts[3];
  int widths[3];
};

int LowestBit(DWORD m) {
  int s = 0;
  while (m && !(m & 1)) {
    m >>= 1;
    ++s;
  }
  return s;
}
int BitCount(DWORD m) {
  int n = 0;
  for (; m; m &= m - 1) ++n;
  return n;
}

bool OpenSource(const void* bits, const BITMAPINFOHEADER* info, Source* s) {
  if (!bits || !info || info->biSize < sizeof(BITMAPINFOHEADER) || info->biWidth <= 0 || info->biHeight == 0 ||
      info->biHeight == LONG(0x80000000) || info->biPlanes != 1)
    return false;
  s->bits = static_cast<const BYTE*>(bits);
  s->width = info->biWidth;
  s->bottomUp = info->biHeight > 0;
  s->height = s->bottomUp ? info->biHeight : -info->biHeight;
  s->bpp = info->biBitCount;
  DWORD compression = info->biCompression;
  if (compression == BI_ZRKV_DEVICE_RGB) compression = BI_RGB;
  const BYTE* table = reinterpret_cast<const BYTE*>(info) + sizeof(BITMAPINFOHEADER);
  switch (s->bpp) {
    case 1:
    case 4:
    case 8: {
      if (compression != BI_RGB) return false;
      DWORD full = 1u << s->bpp;
      s->paletteCount = info->biClrUsed == 0 ? full : std::min<DWORD>(info->biClrUsed, full);
      std::memcpy(s->palette, table, s->paletteCount * sizeof(RGBQUAD));
      break;
    }
    case 16:
    case 32: {
      if (compression == BI_BITFIELDS) {
        std::memcpy(s->masks, table, sizeof s->masks);
      } else if (compression == BI_RGB) {
        if (s->bpp == 16) {
          s->masks[0] = 0x7C00, s->masks[1] = 0x03E0, s->masks[2] = 0x001F;
        } else {
          s->masks[0] = 0xFF0000, s->masks[1] = 0x00FF00, s->masks[2] = 0x0000FF;
        }
      } else {
        return false;
      }
      for (int i = 0; i < 3; ++i) {
        if (s->bpp == 16) s->masks[i] &= 0xFFFF;
        s->shifts[i] = LowestBit(s->masks[i]);
        s->widths[i] = BitCount(s->masks[i] >> s->shifts[i]);
      }
      break;
    }
    case 24:
      if (compression != BI_RGB) return false;
      break;
    default:
      return false;
  }
  s->stride = ((size_t(s->width) * s->bpp + 31) / 32) * 4;
  return true;
}

BYTE ScaleField(DWORD value, DWORD mask, int shift, int width) {
  if (!mask || width == 0) return 0;
  DWORD v = (value & mask) >> shift;
  DWORD max = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  return BYTE((uint64_t(v) * 255 + max / 2) / max);
}

// The bytes of source row y (0 the top row), whichever way the bitmap is stored.
const BYTE* RowOf(const Source& s, LONG y) {
  return s.bits + size_t(s.bottomUp ? s.height - 1 - y : y) * s.stride;
}

// The colour-table index of the pixel at (x, y) of an indexed source, both inside it; an index
// past the table reads as its first entry, as ReadPixel has it.
DWORD ReadIndex(const Source& s, LONG x, LONG y) {
  const BYTE* line = RowOf(s, y);
  DWORD index;
  if (s.bpp == 8) index = line[x];
  else if (s.bpp == 4) index = (line[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
  else index = (line[x / 8] >> (7 - x % 8)) & 1;
  return index < s.paletteCount ? index : 0;
}

// Each byte's eight bits as eight bytes of 0 or 1, the most significant bit in the first byte in
// memory (the module runs on little-endian processors only).
struct BitBytes {
  uint64_t v[256];
  constexpr BitBytes() : v() {
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned k = 0; k < 8; ++k)
        if ((b >> (7 - k)) & 1) v[b] |= uint64_t(1) << (8 * k);
  }
};
constexpr BitBytes kBitBytes;

// The colour-table indices of columns [c0, c1) of row y of an indexed source, as ReadIndex reads
// them, a byte of the row at a time.
void UnpackIndices(const Source& s, LONG y, LONG c0, LONG c1, BYTE* out) {
  const BYTE* line = RowOf(s, y);
  const DWORD count = s.paletteCount;
  auto keep = [count](DWORD v) { return BYTE(v < count ? v : 0); };
  LONG x = c0;
  if (s.bpp == 8) {
    for (; x < c1; ++x) *out++ = keep(line[x]);
  } else if (s.bpp == 4) {
    if (x < c1 && (x & 1)) *out++ = keep(line[x / 2] & 0xF), ++x;
    for (; x + 2 <= c1; x += 2) {
      const BYTE b = line[x / 2];
      *out++ = keep(b >> 4), *out++ = keep(b & 0xF);
    }
    if (x < c1) *out++ = keep(line[x / 2] >> 4);
  } else {
    for (; x < c1 && (x & 7); ++x) *out++ = keep((line[x / 8] >> (7 - x % 8)) & 1);
    // Whole bytes through a table of their eight indices; an index 1 past a table of one entry
    // reads as entry 0.
    const uint64_t one = count > 1 ? 1 : 0;
    for (; x + 8 <= c1; x += 8, out += 8) {
      const uint64_t eight = kBitBytes.v[line[x / 8]] * one;
      std::memcpy(out, &eight, 8);
    }
    for (; x < c1; ++x) *out++ = keep((line[x / 8] >> (7 - x % 8)) & 1);
  }
}

// The pixel at (x, y) of the source, both inside it.
void ReadPixel(const Source& s, LONG x, LONG y, BYTE* r, BYTE* g, BYTE* b) {
  const BYTE* line = RowOf(s, y);
  switch (s.bpp) {
    case 1:
    case 4:
    case 8: {
      const RGBQUAD& q = s.palette[ReadIndex(s, x, y)];
      *r = q.rgbRed, *g = q.rgbGreen, *b = q.rgbBlue;
      return;
    }
    case 16:
    case 32: {
      DWORD v;
      if (s.bpp == 16) {
        v = DWORD(line[2 * x]) | DWORD(line[2 * x + 1]) << 8;
      } else {
        std::memcpy(&v, line + 4 * size_t(x), 4);
      }
      *r = ScaleField(v, s.masks[0], s.shifts[0], s.widths[0]);
      *g = ScaleField(v, s.masks[1], s.shifts[1], s.widths[1]);
      *b = ScaleField(v, s.masks[2], s.shifts[2], s.widths[2]);
      return;
    }
    default: {
      const BYTE* p = line + 3 * size_t(x);
      *b = p[0], *g = p[1], *r = p[2];
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Halftoning.

struct PlaneScreen {
  const ScreenPlane* screen;
  bool usable;
  bool twoBit;
};

PlaneScreen CheckScreen(const ScreenPlane& p, bool twoBit) {
  bool usable = p.cx > 0 && p.cy > 0 && p.pMatrix && p.cbStride >= p.cx;
  if (twoBit) usable = usable && p.pLevels && p.cbLevelRow > 0;
  return {&p, usable, twoBit};
}

// The dot of ink v through matrix byte t: 1-bit, a dot where t < v (kind LEVEL_MINUS_ONE) or where
// the level 256 - t (none for t = 0) is at or below v; 2-bit, the low two bits of entry t of the
// level row of v (no dot past the row).

inline void PutDot(BYTE* line, LONG x, bool twoBit, DWORD value) {
  if (twoBit) {
    int shift = 6 - 2 * (x % 4);
    line[x / 4] = BYTE((line[x / 4] & ~(3 << shift)) | (value << shift));
  } else {
    BYTE bit = BYTE(0x80 >> (x % 8));
    line[x / 8] = value ? BYTE(line[x / 8] | bit) : BYTE(line[x / 8] & ~bit);
  }
}

inline DWORD Mod(int64_t v, DWORD m) {
  int64_t r = v % int64_t(m);
  return DWORD(r < 0 ? r + m : r);
}

enum class Mode { Colour, Grey };

// One plane's 1-bit screen for one call, as thresholds: a dot is set where the ink is above its
// threshold. Each matrix row is followed by its first 16 thresholds again (wrapping as often as
// a narrow matrix needs), so that the thresholds of 16 dots from any column lie side by side.
// Rows are made when a line first needs them: a call of a few lines (a pattern's strip, a clip
// band) through a large matrix reads only those rows.
struct ThresholdRows {
  std::unique_ptr<BYTE[]> t;  // uninitialised: a row is written before it is read
  std::vector<bool> made;
  const ScreenPlane* plane = nullptr;
  DWORD kind = 0;
  DWORD cx = 0, stride = 0;

  bool Reserve(const ScreenPlane& p, DWORD screenKind) {
    plane = &p;
    kind = screenKind;
    cx = p.cx;
    stride = p.cx + 16;
    t.reset(new (std::nothrow) BYTE[size_t(stride) * p.cy]);
    if (!t) return false;
    try {
      made.assign(p.cy, false);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  const BYTE* Row(DWORD y) {
    BYTE* out = t.get() + size_t(y) * stride;
    if (made[y]) return out;
    made[y] = true;
    const BYTE* m = plane->pMatrix + size_t(y) * plane->cbStride;
    // The matrix column steps with k and wraps, without a division an entry.
    for (DWORD k = 0, mx = 0; k < stride; ++k) {
      // The 1-bit dot rule above as a threshold: level - 1 below the ink, or the negated level
      // (0: never a dot) at or below it.
      const BYTE v = m[mx];
      if (++mx == cx) mx = 0;
      out[k] = kind == SCREEN_KIND_LEVEL_MINUS_ONE ? v : v == 0 ? BYTE(255) : BYTE(255 - v);
    }
    return out;
  }
};

// One plane's 2-bit screen for one call: each matrix row, when a line first needs it, followed by
// its first three entries again (wrapping as often as a narrow matrix needs), so that the entries
// of four dots from any column lie side by side; and whether every entry of the row has a level
// (is below the level row's length), which lets four dots go without a test each.
struct LevelMatrixRows {
  std::unique_ptr<BYTE[]> t;  // uninitialised: a row is written before it is read
  std::vector<BYTE> made;  // 0 not made, 1 every entry has a level, 2 some have none
  const ScreenPlane* plane = nullptr;
  DWORD cx = 0, stride = 0;

  bool Reserve(const ScreenPlane& p) {
    plane = &p;
    cx = p.cx;
    stride = p.cx + 3;
    t.reset(new (std::nothrow) BYTE[size_t(stride) * p.cy]);
    if (!t) return false;
    try {
      made.assign(p.cy, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  const BYTE* Row(DWORD y, bool* allLevelled) {
    BYTE* out = t.get() + size_t(y) * stride;
    if (!made[y]) {
      const BYTE* m = plane->pMatrix + size_t(y) * plane->cbStride;
      bool all = true;
      for (DWORD k = 0, mx = 0; k < stride; ++k) {
        out[k] = m[mx];
        all = all && m[mx] < plane->cbLevelRow;
        if (++mx == cx) mx = 0;
      }
      made[y] = all ? 1 : 2;
    }
    *allLevelled = made[y] == 1;
    return out;
  }
};

// The bits of a byte in the opposite order.
constexpr BYTE Reversed(unsigned v) {
  unsigned r = 0;
  for (int i = 0; i < 8; ++i) r |= ((v >> i) & 1u) << (7 - i);
  return BYTE(r);
}
struct ReverseTable {
  BYTE b[256];
  constexpr ReverseTable() : b() {
    for (unsigned v = 0; v < 256; ++v) b[v] = Reversed(v);
  }
};
constexpr ReverseTable kReverse;

// n dots, from a whole byte on, of ink against the thresholds of one matrix row starting at
// column mx, packed most significant bit first into (n + 7) / 8 bytes of `packed` (which holds
// two more). The ink holds 16 readable bytes past n.
void PackDots(const BYTE* ink, const ThresholdRows& rows, const BYTE* thr, DWORD mx, size_t n, BYTE* packed) {
  const DWORD cx = rows.cx;
#if defined(__SSE2__)
  const __m128i flip = _mm_set1_epi8(char(0x80));
  for (size_t i = 0; i < n; i += 16) {
    const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ink + i)), flip);
    const __m128i t = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(thr + mx)), flip);
    const unsigned bits = unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(v, t)));
    packed[i / 8] = kReverse.b[bits & 0xFF];
    packed[i / 8 + 1] = kReverse.b[bits >> 8];
    mx += 16;
    mx = mx >= cx ? (cx >= 16 ? mx - cx : mx % cx) : mx;
  }
#else
  for (size_t i = 0; i < n; i += 8) {
    unsigned byte = 0;
    for (size_t k = 0; k < 8; ++k) byte |= unsigned(ink[i + k] > thr[mx + k]) << (7 - k);
    packed[i / 8] = BYTE(byte);
    mx += 8;
    mx = mx >= cx ? (cx >= 8 ? mx - cx : mx % cx) : mx;
  }
#endif
}

// The pixels [*first, *last] of columns [c0, c1) of a 24-bit row from the first to the last that is
// not white; false when all are white. Whole words of white are stepped over at once.
bool NonWhiteSpan(const BYTE* row, LONG c0, LONG c1, size_t* first, size_t* last) {
  const BYTE* p = row + 3 * size_t(c0);
  const size_t n = 3 * size_t(c1 - c0);
  size_t i = 0;
  for (uint64_t w; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (w != ~uint64_t(0)) break;
  }
  while (i < n && p[i] == 0xFF) ++i;
  if (i == n) return false;
  size_t e = n;
  for (uint64_t w; e >= i + 8; e -= 8) {
    std::memcpy(&w, p + e - 8, 8);
    if (w != ~uint64_t(0)) break;
  }
  while (p[e - 1] == 0xFF) --e;
  *first = size_t(c0) + i / 3;
  *last = size_t(c0) + (e - 1) / 3;
  return true;
}

// Dots [x0, x1) of a line cleared: the bytes between the end bytes at once.
void ClearDots(BYTE* line, int64_t x0, int64_t x1, bool twoBit) {
  const int64_t a = twoBit ? 2 * x0 : x0, b = twoBit ? 2 * x1 : x1;  // bit positions
  const int64_t fa = a / 8, fb = (b - 1) / 8;
  const BYTE head = BYTE(0xFF >> (a % 8)), tail = BYTE(0xFF << (7 - (b - 1) % 8));
  if (fa == fb) {
    line[fa] = BYTE(line[fa] & ~(head & tail));
    return;
  }
  line[fa] = BYTE(line[fa] & ~head);
  if (fb > fa + 1) std::memset(line + fa + 1, 0, size_t(fb - fa - 1));
  line[fb] = BYTE(line[fb] & ~tail);
}

// The dots of [x0, x1) of a 1-bit line from the packed bytes of [xa, x1), xa = x0 rounded down to
// a whole byte; the dots outside keep what the line holds. Whether any dot was set.
bool MergeDots(BYTE* line, int64_t xa, int64_t x0, int64_t x1, BYTE* packed) {
  const size_t n = size_t(x1 - xa), bytes = (n + 7) / 8;
  BYTE first = BYTE(0xFF >> (x0 - xa));
  BYTE last = n % 8 ? BYTE(0xFF << (8 - n % 8)) : BYTE(0xFF);
  if (bytes == 1) first = last = BYTE(first & last);
  BYTE* out = line + xa / 8;
  packed[0] &= first;
  packed[bytes - 1] &= last;
  out[0] = BYTE((out[0] & ~first) | packed[0]);
  if (bytes > 1) {
    if (bytes > 2) std::memcpy(out + 1, packed + 1, bytes - 2);
    out[bytes - 1] = BYTE((out[bytes - 1] & ~last) | packed[bytes - 1]);
  }
  uint64_t any = 0;
  size_t i = 0;
  for (uint64_t w; i + 8 <= bytes; i += 8) {
    std::memcpy(&w, packed + i, 8);
    any |= w;
  }
  for (; i < bytes; ++i) any |= packed[i];
  return any != 0;
}

// The inks of n dots of a source of two colours: a where the pixel's index is 0, b where it is 1.
// Eight dots a word: indices of 0 or 1 times 0xFF are byte masks with no carry between bytes.
void PickInks(BYTE* out, const BYTE* index, size_t n, BYTE a, BYTE b) {
  const BYTE d = BYTE(a ^ b);
  const uint64_t a8 = a * 0x0101010101010101u, d8 = d * 0x0101010101010101u;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, index + i, 8);
    v = a8 ^ (d8 & (v * 0xFF));
    std::memcpy(out + i, &v, 8);
  }
  for (; i < n; ++i) out[i] = BYTE(a ^ (d & BYTE(0 - index[i])));
}

DWORD Convert(Mode mode, HANDLE transform, const void* bits, const BITMAPINFOHEADER* info, const RECTL* source,
              const RECTL* destination, const PlaneDescriptor* planes, const RECTL* clip, const ScreenSet* screen,
              bool sameSize) {
  if (!source || !destination || !planes || !clip || !screen) return 0;
  Source src;
  if (!OpenSource(bits, info, &src)) return 0;
  if (planes->cBitsPerDot != 1 && planes->cBitsPerDot != 2) return 0;
  bool twoBit = planes->cBitsPerDot == 2;
  if (planes->cx == 0 || planes->cx > 0x7FFFFFFF || planes->cLines > 0x7FFFFFFF ||
      planes->cbLine < (uint64_t(planes->cx) * planes->cBitsPerDot + 7) / 8)
    return 0;
  const Transform* t = static_cast<const Transform*>(transform);

  int64_t srcW = int64_t(source->right) - source->left, srcH = int64_t(source->bottom) - source->top;
  int64_t dstW = int64_t(destination->right) - destination->left;
  int64_t dstH = int64_t(destination->bottom) - destination->top;
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return COLORANT_USE_OK;
  if (sameSize && (srcW != dstW || srcH != dstH)) return 0;
  // Only pixels inside the bitmap are ever read.
  if (source->left < 0 || source->top < 0 || source->right > src.width || source->bottom > src.height) return 0;

  int64_t x0 = std::max<int64_t>({destination->left, clip->left, 0});
  int64_t x1 = std::min<int64_t>({destination->right, clip->right, int64_t(planes->cx)});
  int64_t y0 = std::max<int64_t>({destination->top, clip->top, 0});
  int64_t y1 = std::min<int64_t>({destination->bottom, clip->bottom, int64_t(planes->cLines)});
  if (x0 >= x1 || y0 >= y1) return COLORANT_USE_OK;

  int first = mode == Mode::Grey ? PLANE_DESC_BLACK : PLANE_DESC_CYAN;
  PlaneScreen ps[SCREEN_PLANES];
  for (int p = 0; p < SCREEN_PLANES; ++p) ps[p] = CheckScreen(screen->plane[p], twoBit);

  // The inks of a row, plane by plane, from xa (x0 rounded down to a whole byte, the dots before
  // x0 blank) with room for whole groups of 16 dots past x1.
  const int64_t xa = twoBit ? x0 : x0 & ~int64_t(7);
  const size_t width = size_t(x1 - x0), lead = size_t(x0 - xa);
  const size_t inkBytes = (lead + width + 15) / 16 * 16 + 16;
  // An indexed source whose colour table is smaller than the dots written converts each table
  // entry once: a pattern of two colours across a band costs two conversions, not one a dot.
  const int64_t rows = y1 - y0;
  const bool byIndex = src.bpp <= 8 && int64_t(src.paletteCount) <= int64_t(width) * std::min<int64_t>(rows, srcH);
  // Source column of every destination column written; a same-width row reads its pixels in turn.
  const bool straight = src.bpp == 24 && srcW == dstW;
  const bool columns = !straight && !(byIndex && srcW == dstW);
  std::vector<LONG> column;
  std::vector<Ink> row;
  std::vector<BYTE> rgbx;
  // Every row written converts all `width` inks of a plane; only the lead before them and the
  // tail the screening reads past them are cleared here, not the whole row a call.
  std::unique_ptr<BYTE[]> inks[SCREEN_PLANES];
  std::vector<BYTE> packed;
  ThresholdRows thresholds[SCREEN_PLANES];
  LevelMatrixRows levelRows[SCREEN_PLANES];
  try {
    if (columns) column.resize(width);
    // Only a row converted pixel by pixel through the transform needs these.
    if (mode == Mode::Colour && t && !byIndex) {
      row.resize(width);
      rgbx.resize(4 * width);
    }
    for (int p = first; p < SCREEN_PLANES; ++p) {
      inks[p].reset(new BYTE[inkBytes]);
      std::memset(inks[p].get(), 0, lead);
      std::memset(inks[p].get() + lead + width, 0, inkBytes - lead - width);
    }
    packed.resize(inkBytes / 8 + 2);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (int p = first; p < SCREEN_PLANES; ++p) {
    if (!planes->plane[p] || !ps[p].usable) continue;
    if (twoBit ? !levelRows[p].Reserve(screen->plane[p]) : !thresholds[p].Reserve(screen->plane[p], screen->uKind))
      return 0;
  }
  if (columns) {
    // source->left + (x - destination->left) * srcW / dstW, stepped: whole steps and a remainder
    // instead of a division a column.
    const int64_t start = (x0 - destination->left) * srcW;
    int64_t q = start / dstW, r = start % dstW;
    const int64_t stepQ = srcW / dstW, stepR = srcW % dstW;
    for (size_t i = 0; i < width; ++i) {
      column[i] = LONG(source->left + q);
      q += stepQ;
      r += stepR;
      if (r >= dstW) r -= dstW, ++q;
    }
  }
  const LONG straightLeft = LONG(source->left + (x0 - destination->left));

  Ink tableInks[256];
  if (byIndex) {
    BYTE entries[4 * 256];
    for (DWORD i = 0; i < src.paletteCount; ++i) {
      const RGBQUAD& q = src.palette[i];
      entries[4 * i] = q.rgbRed, entries[4 * i + 1] = q.rgbGreen, entries[4 * i + 2] = q.rgbBlue, entries[4 * i + 3] = 0;
    }
    if (mode == Mode::Grey) {
      for (DWORD i = 0; i < src.paletteCount; ++i)
        tableInks[i] = {0, 0, 0, RgbToGreyInk(t, entries[4 * i], entries[4 * i + 1], entries[4 * i + 2])};
    } else {
      RgbRowToInks(t, entries, tableInks, src.paletteCount);
    }
  }

  // A 24-bit row is mostly white on most pages. White's inks are found once; the pixels of a row
  // before its first and after its last other pixel take them by fills, and where white's ink
  // in a plane is 0 (no dot whatever the screen; a 2-bit plane needs its level row 0 to give
  // none) the plane's dots there are cleared by bytes instead of screened.
  const bool whiteSpans = src.bpp == 24;
  Ink white = {};
  if (whiteSpans) {
    const BYTE w[4] = {255, 255, 255, 0};
    if (mode == Mode::Grey) white.k = RgbToGreyInk(t, 255, 255, 255);
    else if (t) RgbRowToInks(t, w, &white, 1);
  }
  const BYTE whiteOf[SCREEN_PLANES] = {white.c, white.m, white.y, white.k};
  bool blankOnWhite[SCREEN_PLANES] = {};
  for (int p = first; p < SCREEN_PLANES; ++p) {
    blankOnWhite[p] = whiteSpans && whiteOf[p] == 0 && ps[p].usable;
    if (blankOnWhite[p] && twoBit) {
      const ScreenPlane& sp = *ps[p].screen;
      for (DWORD i = 0; i < sp.cbLevelRow && blankOnWhite[p]; ++i) blankOnWhite[p] = (sp.pLevels[i] & 3) == 0;
    }
  }
  // The row's pixels [ia, ib) hold every pixel that is not white (ia = ib: none).
  size_t ia = 0, ib = width;

  std::vector<BYTE> unpacked;  // an indexed row's indices, column by column
  std::vector<BYTE> twoColours;  // a row of a source of one or two colours: the index of each pixel
  if (byIndex) {
    try {
      unpacked.resize(size_t(std::min<int64_t>(srcW, 2 * int64_t(width) + 64)) + 1);
      if (src.paletteCount <= 2) twoColours.resize(width);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  DWORD used = COLORANT_USE_OK;
  LONG lastRow = -1;
  for (int64_t y = y0; y < y1; ++y) {
    LONG sy = LONG(source->top + (y - destination->top) * srcH / dstH);
    if (sy != lastRow) {
      BYTE* c = mode == Mode::Colour ? inks[0].get() + lead : nullptr;
      BYTE* m = mode == Mode::Colour ? inks[1].get() + lead : nullptr;
      BYTE* ye = mode == Mode::Colour ? inks[2].get() + lead : nullptr;
      BYTE* k = inks[3].get() + lead;
      const BYTE* line = straight ? RowOf(src, sy) +
                                        3 * size_t(straightLeft)
                                  : nullptr;
      auto pixel = [&](size_t i, BYTE* r, BYTE* g, BYTE* b) {
        if (line) {
          const BYTE* q = line + 3 * i;
          *b = q[0], *g = q[1], *r = q[2];
        } else {
          ReadPixel(src, column[i], sy, r, g, b);
        }
      };
      ia = 0, ib = width;
      if (whiteSpans) {
        const BYTE* rowBytes = RowOf(src, sy);
        const LONG c0 = straight ? straightLeft : column[0];
        const LONG c1 = straight ? LONG(straightLeft + width - 1) : column[width - 1];
        size_t sa = 0, sb = 0;
        if (!NonWhiteSpan(rowBytes, c0, c1 + 1, &sa, &sb)) {
          ia = ib = 0;
        } else if (straight) {
          ia = sa - size_t(c0), ib = sb + 1 - size_t(c0);
        } else {
          // Columns rise with the destination: the first destination pixel reading sa, and the
          // first past the last reading sb.
          ia = size_t(std::lower_bound(column.begin(), column.end(), LONG(sa)) - column.begin());
          ib = size_t(std::upper_bound(column.begin(), column.end(), LONG(sb)) - column.begin());
        }
        auto fill = [&](size_t from, size_t to) {
          if (from >= to) return;
          std::memset(k + from, white.k, to - from);
          if (mode != Mode::Grey)
            std::memset(c + from, white.c, to - from), std::memset(m + from, white.m, to - from),
                std::memset(ye + from, white.y, to - from);
        };
        fill(0, ia);
        fill(std::max(ia, ib), width);
      }
      if (byIndex) {
        // Runs of one index take their ink in one fill each: bands and fills are mostly long runs.
        // A same-width 8-bit row is read as it lies; any other row has the indices of the columns
        // it reads unpacked once, unless those are many more than the pixels written.
        const bool sameWidth = srcW == dstW;
        const BYTE* bytes = src.bpp == 8 && sameWidth
                                ? RowOf(src, sy) +
                                      size_t(straightLeft)
                                : nullptr;
        const LONG c0 = sameWidth ? straightLeft : column[0];
        const LONG c1 = sameWidth ? LONG(straightLeft + width - 1) : column[width - 1];
        const bool unpack = !bytes && size_t(c1 - c0) < 2 * width + 64;
        if (unpack) UnpackIndices(src, sy, c0, c1 + 1, unpacked.data());
        const DWORD count = src.paletteCount;
        const bool twoInks = unpack && count <= 2;
        if (twoInks) {
          // Two inks a plane: each byte picked from the pixel's index by a mask, a loop the
          // compiler widens.
          const BYTE* u = unpacked.data();
          if (!sameWidth) {
            for (size_t i = 0; i < width; ++i) twoColours[i] = unpacked[size_t(column[i] - c0)];
            u = twoColours.data();
          }
          const Ink& i0 = tableInks[0];
          const Ink& i1 = count == 2 ? tableInks[1] : tableInks[0];
          PickInks(k, u, width, i0.k, i1.k);
          if (mode != Mode::Grey)
            PickInks(c, u, width, i0.c, i1.c), PickInks(m, u, width, i0.m, i1.m), PickInks(ye, u, width, i0.y, i1.y);
        }
        auto index = [&](size_t i) -> DWORD {
          if (unpack) return unpacked[sameWidth ? i : size_t(column[i] - c0)];
          if (!bytes) return ReadIndex(src, column[i], sy);
          const DWORD v = bytes[i];
          return v < count ? v : 0;
        };
        for (size_t i = 0; !twoInks && i < width;) {
          const DWORD v = index(i);
          size_t j = i + 1;
          while (j < width && index(j) == v) ++j;
          const Ink& ink = tableInks[v];
          const size_t n = j - i;
          if (n >= 8) {
            std::memset(k + i, ink.k, n);
            if (mode != Mode::Grey) std::memset(c + i, ink.c, n), std::memset(m + i, ink.m, n), std::memset(ye + i, ink.y, n);
          } else if (mode == Mode::Grey) {
            for (size_t q = i; q < j; ++q) k[q] = ink.k;
          } else {
            for (size_t q = i; q < j; ++q) c[q] = ink.c, m[q] = ink.m, ye[q] = ink.y, k[q] = ink.k;
          }
          i = j;
        }
      } else if (mode == Mode::Grey) {
        for (size_t i = ia; i < ib; ++i) {
          BYTE r, g, b;
          pixel(i, &r, &g, &b);
          k[i] = RgbToGreyInk(t, r, g, b);
        }
      } else if (!t) {
        // The plain conversion, as RgbToInk has it without a transform: the ink is the distance
        // to white, its grey part black.
        auto plain = [&](size_t i, int r, int g, int b) {
          const int ci = 255 - r, mi = 255 - g, yi = 255 - b;
          const int ki = std::min(ci, std::min(mi, yi));
          c[i] = BYTE(ci - ki), m[i] = BYTE(mi - ki), ye[i] = BYTE(yi - ki), k[i] = BYTE(ki);
        };
        if (line) {
          for (size_t i = ia; i < ib; ++i) plain(i, line[3 * i + 2], line[3 * i + 1], line[3 * i]);
        } else {
          for (size_t i = ia; i < ib; ++i) {
            BYTE r, g, b;
            ReadPixel(src, column[i], sy, &r, &g, &b);
            plain(i, r, g, b);
          }
        }
      } else if (ia < ib) {
        for (size_t i = ia; i < ib; ++i) {
          BYTE r, g, b;
          pixel(i, &r, &g, &b);
          rgbx[4 * i] = r, rgbx[4 * i + 1] = g, rgbx[4 * i + 2] = b, rgbx[4 * i + 3] = 0;
        }
        RgbRowToInks(t, rgbx.data() + 4 * ia, row.data() + ia, ib - ia);
        for (size_t i = ia; i < ib; ++i) c[i] = row[i].c, m[i] = row[i].m, ye[i] = row[i].y, k[i] = row[i].k;
      }
      lastRow = sy;
    }
    for (int p = first; p < SCREEN_PLANES; ++p) {
      BYTE* base = planes->plane[p];
      if (!base) continue;
      BYTE* line = base + size_t(y) * planes->cbLine;
      const ScreenPlane& sp = *ps[p].screen;
      if (!ps[p].usable) {
        ClearDots(line, x0, x1, twoBit);
        continue;
      }
      // The dots screened: [s0, s1), the rest of [x0, x1) cleared.
      int64_t s0 = x0, s1 = x1;
      if (blankOnWhite[p]) {
        s0 = x0 + int64_t(ia), s1 = x0 + int64_t(std::max(ia, ib));
        if (s0 >= s1) {
          ClearDots(line, x0, x1, twoBit);
          continue;
        }
        if (s0 > x0) ClearDots(line, x0, s0, twoBit);
        if (s1 < x1) ClearDots(line, s1, x1, twoBit);
      }
      const DWORD my = Mod(y - clip->top + int64_t(sp.yPhase), sp.cy);
      if (!twoBit) {
        const int64_t sa = s0 & ~int64_t(7);
        const DWORD mx = Mod(sa - clip->left + int64_t(sp.xPhase), sp.cx);
        PackDots(inks[p].get() + (sa - xa), thresholds[p], thresholds[p].Row(my), mx, size_t(s1 - sa), packed.data());
        if (MergeDots(line, sa, s0, s1, packed.data())) used |= DWORD(COLORANT_USE_CYAN) << p;
        continue;
      }
      const BYTE* matrixRow = sp.pMatrix + size_t(my) * sp.cbStride;
      DWORD mx = Mod(s0 - clip->left + int64_t(sp.xPhase), sp.cx);
      DWORD any = 0;
      const BYTE* ink = inks[p].get() + lead;
      // The 2-bit dot rule, with the level rows held here: the plane writes below may alias any
      // byte, so fields read through the screen would be read again for every dot.
      const BYTE* const levels = sp.pLevels;
      const DWORD levelRow = sp.cbLevelRow, cx = sp.cx;
      auto next = [&](int64_t x) {
        const BYTE t = matrixRow[mx];
        if (++mx == cx) mx = 0;
        const DWORD dot = t < levelRow ? levels[size_t(ink[x - x0]) * levelRow + t] & 3u : 0u;
        any |= dot;
        return dot;
      };
      // Dot by dot up to a whole byte, then four dots a byte, then the last few dot by dot.
      int64_t x = s0;
      for (; x < s1 && (x & 3); ++x) PutDot(line, LONG(x), twoBit, next(x));
      bool allLevelled = false;
      const BYTE* const entries = levelRows[p].Row(my, &allLevelled);
      if (allLevelled) {
        // Every entry has a level: the four entries side by side, no test a dot.
        for (; x + 4 <= s1; x += 4) {
          const BYTE* e = entries + mx;
          const BYTE* v = ink + (x - x0);
          const DWORD a = levels[size_t(v[0]) * levelRow + e[0]] & 3u, b = levels[size_t(v[1]) * levelRow + e[1]] & 3u,
                      c = levels[size_t(v[2]) * levelRow + e[2]] & 3u, d = levels[size_t(v[3]) * levelRow + e[3]] & 3u;
          any |= a | b | c | d;
          line[x / 4] = BYTE(a << 6 | b << 4 | c << 2 | d);
          mx += 4;
          if (mx >= cx) mx = cx >= 4 ? mx - cx : mx % cx;
        }
      }
      for (; x + 4 <= s1; x += 4) {
        const DWORD a = next(x), b = next(x + 1), c = next(x + 2), d = next(x + 3);
        line[x / 4] = BYTE(a << 6 | b << 4 | c << 2 | d);
      }
      for (; x < s1; ++x) PutDot(line, LONG(x), twoBit, next(x));
      if (any) used |= DWORD(COLORANT_USE_CYAN) << p;
    }
  }
  return used;
}

// Three-ink output: black's black toner. As much as the toning leaves black toner (a solid
// without toning), but never lighter than the darkest colours the three inks print alone, those
// whose lightest channel is where black toner starts to come in: otherwise toner saving or a
// raised brightness, which lighten black toner more than the separation lightens the colours,
// would print black lighter than the dark colours next to it.
void SetThreeInkBlack(Transform* t) {
  const BYTE tonedBlack = Tone(t, 0);
  const int toned = t->curves[3][255 - tonedBlack];
  double lightness = LightnessOf(InkLuminance(0, 0, 0, toned));
  constexpr BYTE kSteps[] = {0, 24, 48, 72, kNoBlack};
  BYTE px[4 * 125];
  int n = 0;
  for (BYTE r : kSteps)
    for (BYTE g : kSteps)
      for (BYTE b : kSteps) {
        if (std::max({r, g, b}) != kNoBlack) continue;
        px[4 * n] = Tone(t, r), px[4 * n + 1] = Tone(t, g), px[4 * n + 2] = Tone(t, b), px[4 * n + 3] = 0;
        ++n;
      }
  if (t->stages) {
    EvalBlock8(t->stages, px, px, n);
  } else {
    for (int i = 0; i < 4 * n; ++i) px[i] = BYTE(255 - px[i]);
  }
  for (int i = 0; i < n; ++i) {
    int c = px[4 * i], m = px[4 * i + 1], y = px[4 * i + 2];
    HoldToInkLimit(t, &c, &m, &y);
    // A little below the darkest, for the colours between the samples.
    const double own = LightnessOf(InkLuminance(t->curves[0][c], t->curves[1][m], t->curves[2][y], 0)) - 2;
    lightness = std::min(lightness, own);
  }
  // Never more black toner than its curve gives a solid.
  t->blackK = BYTE(std::min<int>(BlackForLuminance(0, 0, 0, LuminanceOf(lightness)), t->curves[3][255]));
  t->blackLightness = LightnessOf(InkLuminance(0, 0, 0, t->blackK));
}

// Stages that lead from RGB to three or four inks, which this module evaluates.
bool InkStages(const ColorTransformBlock* b, bool* threeInks) {
  if (b->stageCount < 2) return false;
  const TransformStage* first = BlockStage(b, 0);
  const TransformStage* last = BlockStage(b, b->stageCount - 1);
  if (first->inputSpace != kSpaceRgb) return false;
  *threeInks = last->outputSpace == kSpaceCmy;
  return last->outputSpace == kSpaceCmy || last->outputSpace == kSpaceCmyk;
}

// With ZRKV_COLOUR_TRACE set (to anything but an empty text), each transform made from a block
// is logged on standard error: how big the block was and what its stages lead to, so that a
// printed job shows which transforms its pages would go through.
void TraceTransform(const ColorTransformBlock* b, const Transform& t) {
  const char* trace = getenv("ZRKV_COLOUR_TRACE");
  if (!trace || !*trace) return;
  const char* what = t.stages ? (t.threeInkStages ? "RGB to CMY stages" : "RGB to CMYK stages") : "no ink stages";
  fprintf(stderr, "ZRKVCMSU: transform from a %u-byte block: %u stages, %s, output mode %d\n",
          unsigned(b->totalSize), unsigned(b->stageCount), what, int(b->outputMode));
}

}  // namespace

ZRKV_EXPORT HANDLE WINAPI CopyColorTransformMToH(const void* block) {
  // The block comes without its size: its own totalSize is checked as a whole before anything
  // else of it is used.
  DWORD size = 0;
  if (block) std::memcpy(&size, block, sizeof size);
  if (!block || !ValidateColorTransformBlock(block, size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_ptr<Transform> t(new (std::nothrow) Transform);
  if (!t) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const ColorTransformBlock* b = static_cast<const ColorTransformBlock*>(block);
  std::memcpy(t->brightness, b->brightnessTable, 256);
  std::memcpy(t->contrast, b->contrastTable, 256);
  // Calibration curves exist only once the block says which inks it serves.
  if (b->outputMode == 0) {
    for (int p = 0; p < 4; ++p)
      for (int i = 0; i < 256; ++i) t->curves[p][i] = kIdentity(i);
  } else {
    std::memcpy(t->curves, b->channelCurves, sizeof t->curves);
  }
  t->blackInk = b->outputMode != 3;
  // The ink limit as the calibration fills it (510..1020); a block without calibration, or with
  // a value the fill never makes, holds the inks to nothing but their own range.
  const WORD limit = b->inkLimitTable[0];
  if (b->outputMode != 0 && limit >= 510 && limit <= 1020) t->inkLimit = limit;
  bool threeInks = false;
  if (InkStages(b, &threeInks)) {
    t->storage.reset(new (std::nothrow) uint64_t[(size_t(size) + 7) / 8]);
    if (!t->storage) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    auto* copy = reinterpret_cast<ColorTransformBlock*>(t->storage.get());
    std::memcpy(copy, block, size);
    std::memset(copy->processLocal, 0, sizeof copy->processLocal);
    t->stages = RebaseColorTransformBlock(copy);
    t->threeInkStages = threeInks;
  }
  if (t->stages ? t->threeInkStages : !t->blackInk) SetThreeInkBlack(t.get());
  TraceTransform(b, *t);
  return t.release();
}

ZRKV_EXPORT HANDLE WINAPI FreeColorTransform(HANDLE transform) {
  delete static_cast<Transform*>(transform);
  return nullptr;
}

ZRKV_EXPORT BOOL WINAPI TranslateColors(HANDLE transform, const COLOR* input, DWORD count, COLORTYPE inputType,
                                        COLOR* output, COLORTYPE outputType) {
  if (!input || !output || inputType != COLOR_RGB || outputType != COLOR_CMYK) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Transform* t = static_cast<const Transform*>(transform);
  constexpr DWORD kChunk = 256;
  BYTE rgbx[4 * kChunk];
  Ink inks[kChunk];
  for (DWORD done = 0; done < count; done += kChunk) {
    const DWORD k = std::min(kChunk, count - done);
    for (DWORD i = 0; i < k; ++i) {
      const RGBCOLOR& c = input[done + i].rgb;
      rgbx[4 * i] = BYTE(c.red >> 8), rgbx[4 * i + 1] = BYTE(c.green >> 8), rgbx[4 * i + 2] = BYTE(c.blue >> 8);
      rgbx[4 * i + 3] = 0;
    }
    RgbRowToInks(t, rgbx, inks, k);
    for (DWORD i = 0; i < k; ++i) output[done + i].cmyk = {inks[i].c, inks[i].m, inks[i].y, inks[i].k};
  }
  return TRUE;
}

ZRKV_EXPORT DWORD WINAPI TranslateStretchRGBBitmapToBinary(HANDLE transform, const void* bits,
                                                           const BITMAPINFOHEADER* info, const RECTL* source,
                                                           const RECTL* destination, const PlaneDescriptor* planes,
                                                           const RECTL* clip, const ScreenSet* screen, DWORD) {
  return Convert(Mode::Colour, transform, bits, info, source, destination, planes, clip, screen, false);
}

ZRKV_EXPORT DWORD WINAPI TranslateStretchRGBBitmapToGrayBinary(HANDLE transform, const void* bits,
                                                               const BITMAPINFOHEADER* info, const RECTL* source,
                                                               const RECTL* destination,
                                                               const PlaneDescriptor* planes, const RECTL* clip,
                                                               const ScreenSet* screen, DWORD) {
  return Convert(Mode::Grey, transform, bits, info, source, destination, planes, clip, screen, false);
}

ZRKV_EXPORT DWORD WINAPI TranslateStretchRGBBitmapToBinarySC(HANDLE transform, const void* bits,
                                                             const BITMAPINFOHEADER* info, const RECTL* source,
                                                             const RECTL* destination, const PlaneDescriptor* planes,
                                                             const RECTL* clip, const ScreenSet* screen, DWORD,
                                                             HMODULE) {
  return Convert(Mode::Colour, transform, bits, info, source, destination, planes, clip, screen, false);
}

ZRKV_EXPORT DWORD WINAPI TranslateRGBBitmapToBinary(HANDLE transform, const void* bits, const BITMAPINFOHEADER* info,
                                                    const RECTL* source, const RECTL* destination,
                                                    const PlaneDescriptor* planes, const RECTL* clip,
                                                    const ScreenSet* screen, DWORD) {
  return Convert(Mode::Colour, transform, bits, info, source, destination, planes, clip, screen, true);
}

ZRKV_EXPORT DWORD WINAPI TranslateRGBBitmapToBinarySC(HANDLE transform, const void* bits,
                                                      const BITMAPINFOHEADER* info, const RECTL* source,
                                                      const RECTL* destination, const PlaneDescriptor* planes,
                                                      const RECTL* clip, const ScreenSet* screen, DWORD, HMODULE) {
  return Convert(Mode::Colour, transform, bits, info, source, destination, planes, clip, screen, true);
}

ZRKV_EXPORT BOOL WINAPI TranslateRGBBitmapBits(HANDLE transform, const BYTE* input, DWORD pixelCount, BYTE* output) {
  if ((!input || !output) && pixelCount > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Transform* t = static_cast<const Transform*>(transform);
  for (size_t i = 0; i < size_t(pixelCount) * 3; ++i) output[i] = Tone(t, input[i]);
  return TRUE;
}

ZRKV_EXPORT BOOL WINAPI TranslateRGBBitmapBitsSC(HANDLE transform, const BYTE* input, DWORD pixelCount, BYTE* output,
                                                 HMODULE) {
  return TranslateRGBBitmapBits(transform, input, pixelCount, output);
}

ZRKV_EXPORT BOOL WINAPI TranslateRGBBitmapBitsToCMYK(HANDLE transform, const BYTE* input, DWORD pixelCount,
                                                     BYTE* output) {
  if ((!input || !output) && pixelCount > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Transform* t = static_cast<const Transform*>(transform);
  constexpr size_t kChunk = 256;
  BYTE rgbx[4 * kChunk];
  Ink inks[kChunk];
  for (size_t done = 0; done < pixelCount; done += kChunk) {
    const size_t k = std::min(kChunk, size_t(pixelCount) - done);
    for (size_t i = 0; i < k; ++i) {
      const BYTE* p = input + 3 * (done + i);
      rgbx[4 * i] = p[2], rgbx[4 * i + 1] = p[1], rgbx[4 * i + 2] = p[0], rgbx[4 * i + 3] = 0;
    }
    RgbRowToInks(t, rgbx, inks, k);
    for (size_t i = 0; i < k; ++i) {
      BYTE* o = output + 4 * (done + i);
      o[0] = inks[i].c, o[1] = inks[i].m, o[2] = inks[i].y, o[3] = inks[i].k;
    }
  }
  return TRUE;
}

ZRKV_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
