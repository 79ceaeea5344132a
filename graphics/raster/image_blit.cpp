// The image members of the page-plane rasterizer: a source bitmap of 1 to 32 bits per pixel,
// possibly stretched, halftoned by the colour module into the planes. Plain copies on a page in
// plane orientation let the module write the page planes directly; everything else goes through
// a work buffer in page orientation that is turned into the planes and combined with the page
// through the pair, optionally through a 1-bit mask.
//
// Page planes of two bits a dot take the same plan with four dots a byte: the colour module writes
// 2-bit work planes, black marks whole dots, and the combine runs over both bits of every dot;
// the 2-bit modes have no resolution doubling.
//
// Two corrections keep black exact: under the ink-AND pairs every black source pixel is ink in
// every work plane (so the page keeps all its inks under it), and under the ink-OR pair a
// black-and-white source lays the same dots in all four planes.
#include <algorithm>
#include <cstring>

#include "layout/imposition.h"
#include "plane_blit.h"
#include "rotate.h"
#include "screens.h"
#include "zrkv_colour_module.h"

namespace {

constexpr SIZE_T kInfoBytes = 1064;  // BITMAPINFOHEADER and 256 colour entries
constexpr ULONG kWhite = 0xFFFFFF;

void* AllocZeroed(SIZE_T bytes) { return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes); }
void FreeBlock(void* p) {
  if (p) GlobalFree(p);
}

// A block freed when the call ends, whatever path it takes.
struct Block {
  void* p = nullptr;
  ~Block() { FreeBlock(p); }
  BYTE* bytes() const { return static_cast<BYTE*>(p); }
};

ULONG PixelValue(const BYTE* row, LONG x, DWORD bpp) {
  switch (bpp) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case 8: return row[x];
    case 16: return ULONG(row[2 * SIZE_T(x)]) | ULONG(row[2 * SIZE_T(x) + 1]) << 8;
    case 24: {
      const BYTE* p = row + 3 * SIZE_T(x);
      return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16;
    }
    default: {
      ULONG v;
      memcpy(&v, row + 4 * SIZE_T(x), 4);
      return v;
    }
  }
}

bool TwoByTwo(const DriverPdev* pdev) { return pdev->sDpi == 300 && (pdev->wResFlags & RES_UPSCALED_300); }
bool DoubledLines(const DriverPdev* pdev) { return pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES); }

RECTL Normalized(const RECTL& r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

// Page coordinates at work resolution: the doubled axis of the planes, in page orientation.
RECTL ScaleToWork(const DriverPdev* pdev, RECTL r, bool twoBitPlanes) {
  if (twoBitPlanes) return r;
  const bool both = TwoByTwo(pdev);
  const bool x2 = both || (DoubledLines(pdev) && pdev->bTurned);
  const bool y2 = both || (DoubledLines(pdev) && !pdev->bTurned);
  auto twice = [](LONG v) { return LONG(std::clamp<LONG64>(2 * LONG64(v), -0x7FFFFFFFLL - 1, 0x7FFFFFFFLL)); };
  if (x2) r.left = twice(r.left), r.right = twice(r.right);
  if (y2) r.top = twice(r.top), r.bottom = twice(r.bottom);
  return r;
}

template <int kBits>
struct ColourImage {
  static constexpr int kBitsPerDot = kBits;
  static constexpr int kFirstPlane = PLANE_CYAN;
  static constexpr DWORD kModulePlanes = 4;
  static constexpr bool kBlackWhiteCopy = true;
  static ScreenSet* Screens(DriverPdev* pdev, bool prepared) {
    return prepared ? &pdev->screenColor : &pdev->screenColorTurned;
  }
  static bool Loaded(const DriverPdev* pdev) {
    const ColorModuleState& cm = pdev->colorModule;
    return (cm.hSpecialColorModule && cm.pfnTranslateStretchRGBBitmapToBinarySC) ||
           cm.pfnTranslateStretchRGBBitmapToBinary;
  }
  static HANDLE Transform(const DriverPdev* pdev, bool blackWhite) {
    return blackWhite ? pdev->colorModule.hBlackWhiteTransform : pdev->colorModule.hGeneralTransform;
  }
  static DWORD Convert(DriverPdev* pdev, HANDLE t, const void* bits, const BITMAPINFOHEADER* info, const RECTL* src,
                       const RECTL* dst, const PlaneDescriptor* planes, const RECTL* clip, const ScreenSet* screen) {
    const ColorModuleState& cm = pdev->colorModule;
    if (cm.hSpecialColorModule && cm.pfnTranslateStretchRGBBitmapToBinarySC)
      return reinterpret_cast<PFN_TranslateStretchRGBBitmapToBinarySC>(
          reinterpret_cast<void*>(cm.pfnTranslateStretchRGBBitmapToBinarySC))(t, bits, info, src, dst, planes, clip,
                                                                               screen, 0, cm.hSpecialColorModule);
    return reinterpret_cast<PFN_TranslateStretchRGBBitmapToBinary>(
        reinterpret_cast<void*>(cm.pfnTranslateStretchRGBBitmapToBinary))(t, bits, info, src, dst, planes, clip,
                                                                         screen, 0);
  }
  static void Use(DriverPdev* pdev, DWORD word) { pdev->flColorantUse |= word; }
};

template <int kBits>
struct MonoImage {
  static constexpr int kBitsPerDot = kBits;
  static constexpr int kFirstPlane = PLANE_BLACK;
  static constexpr DWORD kModulePlanes = 1;
  static constexpr bool kBlackWhiteCopy = false;
  static ScreenSet* Screens(DriverPdev* pdev, bool prepared) {
    return prepared ? &pdev->screenMono : &pdev->screenMonoTurned;
  }
  static bool Loaded(const DriverPdev* pdev) { return pdev->colorModule.pfnTranslateStretchRGBBitmapToGrayBinary; }
  static HANDLE Transform(const DriverPdev* pdev, bool) { return pdev->colorModule.hGeneralTransform; }
  static DWORD Convert(DriverPdev* pdev, HANDLE t, const void* bits, const BITMAPINFOHEADER* info, const RECTL* src,
                       const RECTL* dst, const PlaneDescriptor* planes, const RECTL* clip, const ScreenSet* screen) {
    return reinterpret_cast<PFN_TranslateStretchRGBBitmapToGrayBinary>(
        reinterpret_cast<void*>(pdev->colorModule.pfnTranslateStretchRGBBitmapToGrayBinary))(
        t, bits, info, src, dst, planes, clip, screen, 0);
  }
  static void Use(DriverPdev*, DWORD) {}  // the K plane alone says nothing of colorants
};

bool PairValid(DWORD pair, bool haveMask) {
  const BYTE fg = PairForeground(pair), bg = PairBackground(pair);
  if (!fg || !bg || (fg & PLANE_OP_PATTERN) || (bg & PLANE_OP_PATTERN)) return false;
  return fg == bg || haveMask;
}

// The source as the colour module reads it: the surface's own bits, or a packed 24-bit copy of
// the part that is used when its rows are padded.
struct ModuleSource {
  const BYTE* bits = nullptr;  // lowest row in memory
  const BYTE* firstRow = nullptr;
  LONG rowStep = 0;
  LONG width = 0, height = 0;
  DWORD bpp = 0;
  RECTL rect = {};  // the source rectangle in these bits
  Block packed;
  const BYTE* Row(LONG y) const { return firstRow + LONG64(y) * rowStep; }
};

// FALSE: a block could not be made. *empty: the rectangle holds no source pixel.
BOOL PrepareSource(SURFOBJ* source, XLATEOBJ* xlate, const RECTL& sourceRect, DWORD bpp, ModuleSource* out,
                   bool* empty) {
  *empty = false;
  const LONG cx = source->sizlBitmap.cx, cy = source->sizlBitmap.cy;
  if (!StrideIsPadded(source)) {
    out->bpp = bpp;
    out->width = cx;
    out->height = cy;
    out->rowStep = source->lDelta;
    out->firstRow = static_cast<const BYTE*>(source->pvScan0);
    out->bits = source->lDelta >= 0 ? out->firstRow : out->firstRow + LONG64(cy - 1) * source->lDelta;
    out->rect = sourceRect;
    return TRUE;
  }
  // Held to the surface on every side: a source point left of or above the bitmap must not make
  // the copy read before it.
  const LONG x0 = std::max<LONG>(sourceRect.left, 0), y0 = std::max<LONG>(sourceRect.top, 0);
  const LONG w = LONG(std::min<LONG64>(LONG64(sourceRect.right) - x0, LONG64(cx) - x0));
  const LONG h = LONG(std::min<LONG64>(LONG64(sourceRect.bottom) - y0, LONG64(cy) - y0));
  if (w <= 0 || h <= 0) {
    *empty = true;
    return TRUE;
  }
  const SIZE_T row = (SIZE_T(3) * SIZE_T(w) + 3) & ~SIZE_T(3);
  out->packed.p = GlobalAlloc(GMEM_FIXED, row * SIZE_T(h));
  if (!out->packed.p) return FALSE;
  memset(out->packed.p, 0xFF, row * SIZE_T(h));
  if (!ConvertToRgb24(source, out->packed.bytes(), xlate, POINTL{x0, y0}, bpp, SIZEL{w, h})) {
    *empty = true;
    return TRUE;
  }
  // A translated colour is the device's (PAL_RGB, red in the low byte), which the conversion
  // stores first; the copy is a DIB, blue first.
  if (xlate)
    for (LONG y = 0; y < h; ++y) {
      BYTE* p = out->packed.bytes() + SIZE_T(y) * row;
      for (LONG x = 0; x < w; ++x, p += 3) std::swap(p[0], p[2]);
    }
  out->bpp = 24;
  out->width = w;
  out->height = h;
  out->rowStep = LONG(row);
  out->bits = out->firstRow = out->packed.bytes();
  out->rect = {0, 0, w, h};
  return TRUE;
}

void FillInfo(BITMAPINFO* info, const ModuleSource& s, XLATEOBJ* xlate, DWORD blitFlags) {
  BITMAPINFOHEADER& h = info->bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = s.width;
  h.biHeight = s.rowStep > 0 ? -s.height : s.height;
  h.biPlanes = 1;
  h.biBitCount = WORD(s.bpp);
  h.biCompression = (blitFlags & BLIT_SOURCE_MARKED) ? BI_ZRKV_DEVICE_RGB : BI_RGB;
  h.biSizeImage = DWORD(std::min<ULONG64>(ULONG64(std::abs(LONG64(s.rowStep))) * ULONG64(s.height), 0xFFFFFFFFu));
  if (s.packed.p) return;
  if (s.bpp <= 8) {
    // Palette entries come red first (PALETTEENTRY order); the colour table holds RGBQUADs.
    ULONG entries[256] = {};
    const ULONG n = xlate ? XLATEOBJ_cGetPalette(xlate, XO_SRCPALETTE, 1u << s.bpp, entries) : 0;
    for (ULONG i = 0; i < n && i < 256; ++i) {
      const ULONG c = entries[i];
      info->bmiColors[i] = {BYTE(c >> 16), BYTE(c >> 8), BYTE(c), 0};
    }
    return;
  }
  if (s.bpp == 16 || s.bpp == 32) {
    h.biCompression = BI_BITFIELDS;
    ULONG masks[3] = {};
    if (!xlate || XLATEOBJ_cGetPalette(xlate, XO_SRCBITFIELDS, 3, masks) != 3) {
      // Without a translation the source is in the standard layout of its size.
      masks[0] = s.bpp == 16 ? 0x7C00 : 0xFF0000;
      masks[1] = s.bpp == 16 ? 0x03E0 : 0x00FF00;
      masks[2] = s.bpp == 16 ? 0x001F : 0x0000FF;
    }
    memcpy(info->bmiColors, masks, sizeof masks);
  }
}

// Whether a source value is black, as the marking of the ink-AND pairs sees it.
struct BlackTest {
  const ModuleSource* s;
  XLATEOBJ* xlate;
  bool table[256] = {};
  bool Black(ULONG v) const {
    if (s->bpp <= 8) return table[v & 0xFF];
    if (s->bpp == 24) return (v & 0xFFFFFF) == 0;
    return (xlate ? XLATEOBJ_iXlate(xlate, v) : v) == 0;
  }
  BlackTest(const ModuleSource* source, XLATEOBJ* x) : s(source), xlate(x) {
    if (s->bpp > 8) return;
    for (ULONG i = 0; i < (1u << s->bpp); ++i) {
      if (xlate)
        table[i] = (XLATEOBJ_iXlate(xlate, i) & 0xFFFFFF) == 0;
      else
        table[i] = s->bpp == 1 ? i == 1 : i == 0;
    }
  }
};

// Every work dot whose source pixel (by the module's own nearest-pixel rule) is black becomes
// full ink in every work plane (both bits of a 2-bit dot).
BOOL MarkBlack(const ModuleSource& s, XLATEOBJ* xlate, const RECTL& src, const RECTL& dst, BYTE* work, SIZE_T planeBytes,
               DWORD rowBytes, LONG w, LONG h, DWORD planes, bool twoBit) {
  const LONG64 srcW = LONG64(src.right) - src.left, srcH = LONG64(src.bottom) - src.top;
  const LONG64 dstW = LONG64(dst.right) - dst.left, dstH = LONG64(dst.bottom) - dst.top;
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return TRUE;
  const LONG x0 = LONG(std::max<LONG64>(dst.left, 0)), x1 = LONG(std::min<LONG64>(dst.right, w));
  const LONG y0 = LONG(std::max<LONG64>(dst.top, 0)), y1 = LONG(std::min<LONG64>(dst.bottom, h));
  if (x0 >= x1 || y0 >= y1) return TRUE;
  Block columns;
  columns.p = AllocZeroed(SIZE_T(x1 - x0) * sizeof(LONG));
  if (!columns.p) return FALSE;
  LONG* column = static_cast<LONG*>(columns.p);
  for (LONG x = x0; x < x1; ++x) column[x - x0] = LONG(src.left + (LONG64(x) - dst.left) * srcW / dstW);
  const BlackTest test(&s, xlate);
  for (LONG y = y0; y < y1; ++y) {
    const LONG64 sy = src.top + (LONG64(y) - dst.top) * srcH / dstH;
    if (sy < 0 || sy >= s.height) continue;
    const BYTE* row = s.Row(LONG(sy));
    for (LONG x = x0; x < x1; ++x) {
      const LONG sx = column[x - x0];
      if (sx < 0 || sx >= s.width || !test.Black(PixelValue(row, sx, s.bpp))) continue;
      const SIZE_T at = SIZE_T(y) * rowBytes + SIZE_T(twoBit ? x >> 2 : x >> 3);
      const BYTE bit = twoBit ? BYTE(0xC0 >> (2 * (x & 3))) : BYTE(0x80 >> (x & 7));
      for (DWORD p = 0; p < planes; ++p) work[planeBytes * p + at] |= bit;
    }
  }
  return TRUE;
}

// A 1-bit source whose translation makes it black and white.
bool OneBitBlackWhite(XLATEOBJ* xlate) {
  if (!xlate) return false;
  const ULONG a = XLATEOBJ_iXlate(xlate, 0) & 0xFFFFFF, b = XLATEOBJ_iXlate(xlate, 1) & 0xFFFFFF;
  return (a == 0 && b == kWhite) || (b == 0 && (a == kWhite || a == 0));
}

// The mask as the combine reads it: bit (bit0 + dots) of row row0 + lines / rowDiv, with two
// bits a mask dot when widened. widenOnRead: 1-bit rows serving planes of two bits a dot, each
// mask bit read for both bits of its dot.
struct MaskRows {
  bool widenOnRead = false;
  const BYTE* first = nullptr;
  LONG step = 0;
  LONG rows = 0;     // rows that exist
  LONG64 bits = 0;   // bits of a row that exist
  LONG64 bit0 = 0;
  LONG row0 = 0;
  LONG rowDiv = 1;
  Block own;
  BYTE Byte(LONG line, LONG64 dot) const {
    const LONG r = row0 + line / rowDiv;
    if (r < 0 || r >= rows) return 0;
    const BYTE* row = first + LONG64(r) * step;
    BYTE m = 0;
    for (int i = 0; i < 8; ++i) {
      const LONG64 b = widenOnRead ? bit0 + ((dot + i) >> 1) : bit0 + dot + i;
      if (b >= 0 && b < bits && ((row[b >> 3] >> (7 - (b & 7))) & 1)) m |= BYTE(0x80 >> i);
    }
    return m;
  }
};

BOOL FetchMask(DriverPdev* pdev, SURFOBJ* mask, POINTL maskPoint, const RECTL& planeRect, bool prepared,
               bool twoBitPlanes, MaskRows* out) {
  const bool two = !twoBitPlanes && TwoByTwo(pdev);
  out->rowDiv = two || (!twoBitPlanes && DoubledLines(pdev)) ? 2 : 1;
  if (prepared && !two) {
    out->widenOnRead = twoBitPlanes;
    out->first = static_cast<const BYTE*>(mask->pvScan0);
    out->step = mask->lDelta;
    out->rows = mask->sizlBitmap.cy;
    out->bits = mask->sizlBitmap.cx;
    out->bit0 = maskPoint.x;
    out->row0 = maskPoint.y;
    return out->first != nullptr;
  }
  RECTL r = planeRect;
  if (two) {
    r = {r.left / 2, r.top / 2, (r.right + 1) / 2, (r.bottom + 1) / 2};
  } else if (out->rowDiv == 2) {
    r.top /= 2;
    r.bottom = (r.bottom + 1) / 2;
  }
  POINTL p = maskPoint;
  LONG step = 0;
  BYTE* rows = two || twoBitPlanes ? FetchRotatedSource2bpp(pdev, mask, &step, &p, &r)
                                    : FetchRotatedSource1bpp(pdev, mask, &step, &p, &r);
  if (!rows) return FALSE;
  if (rows != mask->pvScan0) out->own.p = rows;
  out->first = rows;
  out->step = step;
  const PageTurn turn = PageSourceTurn(pdev);
  if (rows == mask->pvScan0) {
    out->rows = mask->sizlBitmap.cy;
    out->bits = mask->sizlBitmap.cx;
  } else if (turn == PAGE_TURN_TURNED || turn == PAGE_TURN_BOTH) {
    out->rows = r.bottom - r.top;
    out->bits = LONG64(std::abs(step)) * 8;
  } else {
    out->rows = mask->sizlBitmap.cy;
    out->bits = LONG64(std::abs(step)) * 8;
  }
  out->bit0 = two || twoBitPlanes ? 2 * LONG64(p.x) : p.x;
  out->row0 = p.y;
  return TRUE;
}

constexpr LONG kCombineRun = 256;

// n bytes of a row's bits from bit `at` on (which may lie before the row or reach past it: bits
// outside its `bytes` read 0), in `out`. Only the first and last bytes are checked against the
// row's ends.
void GatherBits(const BYTE* row, LONG64 bytes, LONG64 at, LONG n, BYTE* out) {
  const LONG64 base = at >> 3;
  const int phase = int(at & 7);
  auto byteAt = [&](LONG64 i) -> unsigned { return i >= 0 && i < bytes ? row[i] : 0u; };
  auto guarded = [&](LONG k) {
    const LONG64 i = base + k;
    out[k] = phase ? BYTE((byteAt(i) << phase) | (byteAt(i + 1) >> (8 - phase))) : BYTE(byteAt(i));
  };
  // Bytes k with base + k and base + k + 1 both inside the row.
  const LONG lo = LONG(std::clamp<LONG64>(-base, 0, n));
  const LONG hi = LONG(std::clamp<LONG64>(bytes - 1 - base, lo, n));
  for (LONG k = 0; k < lo; ++k) guarded(k);
  const BYTE* from = row + (base + lo);
  if (phase) {
    // Eight bytes a word, the first byte the most significant, and the ninth for the bits shifted in.
    LONG k = lo;
    for (; k + 8 <= hi; k += 8, from += 8) {
      uint64_t w;
      memcpy(&w, from, 8);
      w = (__builtin_bswap64(w) << phase) | (uint64_t(from[8]) >> (8 - phase));
      w = __builtin_bswap64(w);
      memcpy(out + k, &w, 8);
    }
    for (; k < hi; ++k, ++from) out[k] = BYTE((from[0] << phase) | (from[1] >> (8 - phase)));
  } else if (hi > lo) {
    memcpy(out + lo, from, SIZE_T(hi - lo));
  }
  for (LONG k = hi; k < n; ++k) guarded(k);
}

// One turned work plane onto its page plane over r, a part of the plane rectangle that starts
// (dx, dy) into it: work row and mask line wy, work dot and mask dot dx + k pair with plane dot
// (r.left + k, r.top - dy + wy). Offsets below count plane bits (two a dot in 2-bit planes).
template <int kBits>
void Combine(DWORD pair, const MaskRows* mask, BYTE* plane, DWORD planeRow, const BYTE* work, DWORD workRow,
             LONG workRows, const RECTL& r, LONG dx, LONG dy) {
  const BYTE fg = PairForeground(pair);
  const PlaneSpan s = SpanOfDots<kBits>(r.left, r.right);
  const int sh = kBits == 2 ? int(2 * (r.left & 3)) : int(r.left & 7);
  const LONG64 dxBits = LONG64(dx) * kBits;
  const LONG64 workBytes = workRow;
  for (LONG y = r.top; y < r.bottom; ++y) {
    const LONG wy = y - r.top + dy;
    if (wy < 0 || wy >= workRows) continue;
    const BYTE* o = work + SIZE_T(wy) * workRow;
    BYTE* d = plane + SIZE_T(y) * planeRow + SIZE_T(s.first);
    // Work bit offset of the first plane bit of byte i: 8 i - sh + dx bits.
    auto bitOf = [&](LONG i) { return LONG64(8) * i - sh + dxBits; };
    // Without a mask the middle bytes are combined a run at a time: the operand shifted into line
    // with the plane, then one loop of the operation.
    const bool runs = !mask && s.count > 2;
    for (LONG i = 1; runs && i < s.count - 1;) {
      const LONG n = std::min<LONG>(s.count - 1 - i, kCombineRun);
      BYTE run[kCombineRun];
      GatherBits(o, workBytes, bitOf(i), n, run);
      CombinePlaneBytes(fg, d + i, run, SIZE_T(n));
      i += n;
    }
    for (LONG i = 0; i < s.count; i = runs && i == 0 ? s.count - 1 : i + 1) {
      const BYTE m = i == 0 ? s.firstMask : (i == s.count - 1 ? s.lastMask : BYTE(0xFF));
      if (!m) continue;
      BYTE ob;
      GatherBits(o, workBytes, bitOf(i), 1, &ob);
      BYTE v;
      if (mask) {
        const BYTE mb = mask->Byte(wy, bitOf(i));
        v = EvalPlanePair(pair, ob, ob, mb, d[i]);
      } else {
        v = EvalPlaneOp(fg, ob, d[i]);
      }
      d[i] = BYTE((v & m) | (d[i] & ~m));
    }
  }
}

// pieces, when given: rectangles of one clip within clampedRect (page coordinates). The image is
// converted once over clampedRect and combined through each piece, so a clip of many rectangles
// costs their dots, not a conversion each.
template <class Policy>
BOOL ImageBlit(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, RECTL* sourceRect,
               RECTL* clampedRect, POINTL* maskPoint, DWORD pair, DWORD blitFlags, const RECTL* pieces = nullptr,
               ULONG pieceCount = 0) {
  constexpr bool kTwoBit = Policy::kBitsPerDot == 2;
  DriverPdev* pdev = PlaneTargetPdev(target);
  if (!pdev || !source) return FALSE;
  const DWORD bpp = FormatPixelBits(source->iBitmapFormat);
  if (!bpp || !PairValid(pair, mask != nullptr) || !Policy::Loaded(pdev)) return FALSE;
  if (!rect) return TRUE;
  if (!sourceRect || !clampedRect) return FALSE;
  if (!SurfaceRowsReadable(source, bpp)) return FALSE;
  if (mask && (mask->iBitmapFormat != BMF_1BPP || !SurfaceRowsReadable(mask, 1))) return FALSE;
  if (!EnsureScreenSets(pdev)) return FALSE;
  if (xlate && (xlate->flXlate & XO_TRIVIAL)) xlate = nullptr;

  const bool prepared = (blitFlags & BLIT_SOURCE_PREPARED) != 0;
  const bool direct = pair == PLANE_PAIR_COPY_SOURCE && !mask && !pieces &&
                      (prepared || PageSourceTurn(pdev) == PAGE_TURN_NONE);
  ScreenSet* screens = Policy::Screens(pdev, prepared);

  auto fail = [](DWORD error) {
    SetLastError(error);
    return FALSE;
  };
  // A source rectangle reaching past the bitmap draws the part that exists, where it would lie.
  RECTL heldSource = *sourceRect, heldTarget = *rect, clampedHeld = *clampedRect;
  if (!HoldSourceToBitmap(&heldTarget, &heldSource, source->sizlBitmap)) return TRUE;
  if (!NormalizeClipRect(&clampedHeld, &heldTarget)) return TRUE;
  // The mask point stays with the first pixel drawn.
  const RECTL clampedGiven = Normalized(*clampedRect);
  POINTL heldMaskPoint = maskPoint ? *maskPoint : POINTL{0, 0};
  heldMaskPoint.x += clampedHeld.left - clampedGiven.left;
  heldMaskPoint.y += clampedHeld.top - clampedGiven.top;
  if (maskPoint) maskPoint = &heldMaskPoint;
  rect = &heldTarget;
  clampedRect = &clampedHeld;

  ModuleSource s;
  bool empty = false;
  if (!PrepareSource(source, xlate, heldSource, bpp, &s, &empty)) return fail(ERROR_NOT_ENOUGH_MEMORY);
  if (empty) return TRUE;
  Block infoBlock;
  infoBlock.p = AllocZeroed(kInfoBytes);
  if (!infoBlock.p) return fail(ERROR_NOT_ENOUGH_MEMORY);
  auto* info = static_cast<BITMAPINFO*>(infoBlock.p);
  FillInfo(info, s, xlate, blitFlags);

  const bool blackWhite24 =
      Policy::kBlackWhiteCopy && pair == 0x2020 && bpp == 24 && IsBlackWhiteSource(source, xlate);
  const HANDLE transform = Policy::Transform(pdev, bpp == 1 || blackWhite24);

  const RECTL clamped = Normalized(*clampedRect);
  if (direct) {
    RECTL dst = *rect, clip = clamped;
    MapImageRectToPlanes(pdev, &dst);
    MapRectToPlanes(pdev, &clip);
    PlaneDescriptor planes = {pdev->cxPlaneLine, pdev->cyPageAlloc, pdev->cbPlaneLine, Policy::kModulePlanes,
                              DWORD(Policy::kBitsPerDot), 0, {}};
    for (int p = Policy::kFirstPlane; p < PLANE_COUNT; ++p) planes.plane[p] = pdev->pPlane[p];
    SetScreenPhase(screens, clip.left, clip.top);
    Policy::Use(pdev, Policy::Convert(pdev, transform, s.bits, &info->bmiHeader, &s.rect, &dst, &planes, &clip,
                                      screens));
    return TRUE;
  }

  // The work rectangle: plane coordinates for a source already in plane orientation, page
  // coordinates at work resolution otherwise.
  RECTL dst = *rect, area = clamped;
  if (prepared) {
    MapImageRectToPlanes(pdev, &dst);
    MapRectToPlanes(pdev, &area);
  } else {
    dst = ScaleToWork(pdev, dst, kTwoBit);
    area = ScaleToWork(pdev, area, kTwoBit);
  }
  const LONG64 w64 = LONG64(area.right) - area.left, h64 = LONG64(area.bottom) - area.top;
  if (w64 <= 0 || h64 <= 0) return TRUE;
  if (w64 > 0x7FFFFFF0 || h64 > 0x7FFFFFF0) return fail(ERROR_NOT_ENOUGH_MEMORY);
  const LONG w = LONG(w64), h = LONG(h64);
  const DWORD lineDots = (DWORD(w) + 3) & ~3u;
  const DWORD rowBytes = kTwoBit ? lineDots / 4 : (lineDots + 7) / 8;
  const ULONG64 planeBytes64 = ULONG64(rowBytes) * ULONG64(h);
  if (planeBytes64 * Policy::kModulePlanes > SURFACE_COPY_LIMIT) return fail(ERROR_NOT_ENOUGH_MEMORY);
  const SIZE_T planeBytes = SIZE_T(planeBytes64);
  BYTE* work = static_cast<BYTE*>(AllocZeroed(planeBytes * Policy::kModulePlanes));
  if (!work) return fail(ERROR_NOT_ENOUGH_MEMORY);
  Block workBlock;
  workBlock.p = work;

  const RECTL moved = {LONG(LONG64(dst.left) - area.left), LONG(LONG64(dst.top) - area.top),
                       LONG(LONG64(dst.right) - area.left), LONG(LONG64(dst.bottom) - area.top)};
  const RECTL clip = {0, 0, w, h};
  PlaneDescriptor planes = {lineDots, DWORD(h), rowBytes, Policy::kModulePlanes, DWORD(Policy::kBitsPerDot), 0, {}};
  for (DWORD p = 0; p < Policy::kModulePlanes; ++p)
    planes.plane[Policy::kFirstPlane + int(p)] = work + planeBytes * p;
  SetScreenPhase(screens, area.left, area.top);
  Policy::Use(pdev, Policy::Convert(pdev, transform, s.bits, &info->bmiHeader, &s.rect, &moved, &planes, &clip,
                                    screens));
  FreeBlock(infoBlock.p);
  infoBlock.p = nullptr;

  if (pair == 0x1616 || pair == 0x5454) {
    if (!MarkBlack(s, xlate, s.rect, moved, work, planeBytes, rowBytes, w, h, Policy::kModulePlanes, kTwoBit))
      return fail(ERROR_NOT_ENOUGH_MEMORY);
  }

  // Into plane orientation. A prepared source is turned already, but the rectangle it combines
  // into is still a page rectangle: it is mapped all the same, or the image lands unturned.
  RECTL planeRect = clamped;
  MapRectToPlanes(pdev, &planeRect);
  planeRect = Normalized(planeRect);
  DWORD turnedRow = rowBytes;
  LONG turnedRows = h;
  SIZE_T turnedPlane = planeBytes;
  if (!prepared) {
    const PageTurn turn = PageSourceTurn(pdev);
    workBlock.p = nullptr;  // the turn frees the work buffer itself
    BYTE* out = kTwoBit ? Rotate2bppBuffer(pdev, work, DWORD(w), DWORD(h), &planeRect, Policy::kModulePlanes)
                        : Rotate1bppBuffer(pdev, work, DWORD(w), DWORD(h), &planeRect, Policy::kModulePlanes);
    if (!out) return fail(ERROR_NOT_ENOUGH_MEMORY);
    work = out;
    workBlock.p = work;
    constexpr DWORD kPerByte = DWORD(kDotsPerByte<Policy::kBitsPerDot>);
    if (turn == PAGE_TURN_TURNED || turn == PAGE_TURN_BOTH) {
      turnedRow = (DWORD(h) + kPerByte - 1) / kPerByte;
      turnedRows = LONG((DWORD(w) + kPerByte - 1) / kPerByte * kPerByte);
      turnedPlane = SIZE_T(turnedRow) * SIZE_T(turnedRows);
    } else {
      turnedRow = (DWORD(w) + kPerByte - 1) / kPerByte;
      turnedPlane = SIZE_T(turnedRow) * SIZE_T(h);
    }
  }

  MaskRows maskRows;
  if (mask && !FetchMask(pdev, mask, maskPoint ? *maskPoint : POINTL{0, 0}, planeRect, prepared, kTwoBit, &maskRows))
    return fail(ERROR_NOT_ENOUGH_MEMORY);

  if (Policy::kBlackWhiteCopy && pair == 0x2020 && (bpp == 1 ? OneBitBlackWhite(xlate) : blackWhite24)) {
    pdev->bFourInkBlack = 1;
    BYTE* k = work + turnedPlane * PLANE_BLACK;
    const DWORD code = pdev->dm.priv.BlackFinishCode;
    if ((code & 0x02) && !(code & 0x20))
      for (int p = PLANE_CYAN; p < PLANE_BLACK; ++p) OrBytes(k, work + turnedPlane * p, turnedPlane);
    for (int p = PLANE_CYAN; p < PLANE_BLACK; ++p) memcpy(work + turnedPlane * p, k, turnedPlane);
  }

  // Held to the planes; the work origin moves with the edges that were cut.
  RECTL r = planeRect;
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min(r.right, PlaneDots(pdev));
  r.bottom = std::min(r.bottom, PlaneLines(pdev));
  if (r.left >= r.right || r.top >= r.bottom) return TRUE;
  auto combine = [&](const RECTL& part) {
    const LONG dx = part.left - planeRect.left, dy = part.top - planeRect.top;
    for (DWORD p = 0; p < Policy::kModulePlanes; ++p) {
      BYTE* plane = pdev->pPlane[Policy::kFirstPlane + int(p)];
      if (plane)
        Combine<Policy::kBitsPerDot>(pair, mask ? &maskRows : nullptr, plane, pdev->cbPlaneLine, work + turnedPlane * p,
                                     turnedRow, turnedRows, part, dx, dy);
    }
  };
  if (!pieces) {
    combine(r);
    return TRUE;
  }
  // Pieces that share their rows (one band of the clip) are combined through one row of the dots
  // they cover, a pass over the band's bytes for each of its rows, unless a mask is read.
  constexpr LONG64 kBits = Policy::kBitsPerDot;
  Block coverBlock, runBlock;
  const SIZE_T rowLimit = SIZE_T(pdev->cbPlaneLine) + 2;
  if (!mask) {
    coverBlock.p = AllocZeroed(rowLimit);
    runBlock.p = AllocZeroed(rowLimit);
  }
  auto* cover = static_cast<BYTE*>(coverBlock.p);
  auto* run = static_cast<BYTE*>(runBlock.p);
  BandPieces band;
  auto flush = [&]() {
    if (band.count == 0) return;
    LONG64 j0 = 0, n = 0;
    band.Reach(kBits, &j0, &n);
    if (band.count == 1 || !cover || !run || SIZE_T(n) > rowLimit) {
      for (ULONG i = 0; i < band.count; ++i) combine(band.piece[i]);
      band.count = 0;
      return;
    }
    band.Mark(cover, kBits, j0, n);
    // Plane bit 8 j + b reads work bit 8 j + b - lag of row y - planeRect.top.
    const LONG64 lag = LONG64(planeRect.left) * kBits;
    for (DWORD p = 0; p < Policy::kModulePlanes; ++p) {
      BYTE* plane = pdev->pPlane[Policy::kFirstPlane + int(p)];
      if (!plane) continue;
      for (LONG y = band.piece[0].top; y < band.piece[0].bottom; ++y) {
        const LONG wy = y - planeRect.top;
        if (wy < 0 || wy >= turnedRows) continue;
        GatherBits(work + turnedPlane * p + SIZE_T(wy) * turnedRow, turnedRow, 8 * j0 - lag, LONG(n), run);
        CombineCovered(pair, plane + SIZE_T(y) * pdev->cbPlaneLine + SIZE_T(j0), run, nullptr, cover, LONG(n));
      }
    }
    band.count = 0;
  };
  for (ULONG i = 0; i < pieceCount; ++i) {
    RECTL part = pieces[i];
    if (!NormalizeClipRect(&part, &clampedHeld)) continue;
    MapRectToPlanes(pdev, &part);
    part = Normalized(part);
    if (!NormalizeClipRect(&part, &r)) continue;
    if (!band.Takes(part)) flush();
    band.piece[band.count++] = part;
  }
  flush();
  return TRUE;
}

}  // namespace

BOOL ImageBlitColor(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, RECTL* sourceRect,
                    RECTL* clampedRect, POINTL* maskPoint, BRUSHOBJ*, DWORD pair, DWORD, DWORD blitFlags) {
  return ImageBlit<ColourImage<1>>(target, source, mask, xlate, rect, sourceRect, clampedRect, maskPoint, pair,
                                   blitFlags);
}

BOOL ImageBlitMono(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, RECTL* sourceRect,
                   RECTL* clampedRect, POINTL* maskPoint, BRUSHOBJ*, DWORD pair, DWORD, DWORD blitFlags) {
  return ImageBlit<MonoImage<1>>(target, source, mask, xlate, rect, sourceRect, clampedRect, maskPoint, pair,
                                 blitFlags);
}

BOOL ImageBlit2BitColor(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect,
                        RECTL* sourceRect, RECTL* clampedRect, POINTL* maskPoint, BRUSHOBJ*, DWORD pair, DWORD,
                        DWORD blitFlags) {
  return ImageBlit<ColourImage<2>>(target, source, mask, xlate, rect, sourceRect, clampedRect, maskPoint, pair,
                                   blitFlags);
}

BOOL ImageBlit2BitMono(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect,
                       RECTL* sourceRect, RECTL* clampedRect, POINTL* maskPoint, BRUSHOBJ*, DWORD pair, DWORD,
                       DWORD blitFlags) {
  return ImageBlit<MonoImage<2>>(target, source, mask, xlate, rect, sourceRect, clampedRect, maskPoint, pair,
                                 blitFlags);
}

BOOL DispatchImageBlitPieces(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect,
                             RECTL* sourceRect, RECTL* bounds, const RECTL* pieces, ULONG count, POINTL* maskPoint,
                             DWORD pair, DWORD blitFlags) {
  DriverPdev* pdev = PlaneTargetPdev(target);
  if (!pdev) return FALSE;
  const bool colour = HasColorPlanes(pdev);
  if (pdev->wResFlags & RES_TWO_BIT)
    return colour ? ImageBlit<ColourImage<2>>(target, source, mask, xlate, rect, sourceRect, bounds, maskPoint, pair,
                                              blitFlags, pieces, count)
                  : ImageBlit<MonoImage<2>>(target, source, mask, xlate, rect, sourceRect, bounds, maskPoint, pair,
                                            blitFlags, pieces, count);
  return colour ? ImageBlit<ColourImage<1>>(target, source, mask, xlate, rect, sourceRect, bounds, maskPoint, pair,
                                            blitFlags, pieces, count)
                : ImageBlit<MonoImage<1>>(target, source, mask, xlate, rect, sourceRect, bounds, maskPoint, pair,
                                          blitFlags, pieces, count);
}

BOOL DispatchImageBlit(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect,
                       RECTL* sourceRect, RECTL* clampedRect, POINTL* maskPoint, BRUSHOBJ* brush, DWORD pair,
                       DWORD reserved, DWORD blitFlags) {
  DriverPdev* pdev = PlaneTargetPdev(target);
  if (!pdev) return FALSE;
  const bool colour = HasColorPlanes(pdev);
  if (pdev->wResFlags & RES_TWO_BIT)
    return colour ? ImageBlit2BitColor(target, source, mask, xlate, rect, sourceRect, clampedRect, maskPoint, brush,
                                       pair, reserved, blitFlags)
                  : ImageBlit2BitMono(target, source, mask, xlate, rect, sourceRect, clampedRect, maskPoint, brush,
                                      pair, reserved, blitFlags);
  return colour ? ImageBlitColor(target, source, mask, xlate, rect, sourceRect, clampedRect, maskPoint, brush, pair,
                                 reserved, blitFlags)
                : ImageBlitMono(target, source, mask, xlate, rect, sourceRect, clampedRect, maskPoint, brush, pair,
                                reserved, blitFlags);
}
