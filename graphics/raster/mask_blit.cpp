// The brush and mask members of the page-plane rasterizer: a realized brush's plane patterns
// painted through a PlaneOpPair, optionally selected by a 1-bit mask. One writer family serves
// the colour planes and the K plane alone, at one or two bits a dot; the policy says which
// planes are drawn, which screen set gives the pattern geometry, what a black brush becomes and
// how wide a dot is. Every operation is bitwise, so a 2-bit dot's level is never interpreted;
// the mask is widened to two bits a pixel so that it selects whole dots.
//
// The inner loops do no per-pixel work: the operation is decided once per plane row, the common
// operations have loops of their own over whole bytes, and pattern rows reach the planes by
// block copies.
#include <algorithm>
#include <cstring>

#include "brushes.h"
#include "layout/imposition.h"
#include "plane_blit.h"
#include "rotate.h"
#include "screens.h"
#include "zrkv_colour_module.h"

namespace {

// Four-ink black: the colour word that asks for full ink in all four planes, and the value
// iSolidColor holds while prbSolid is that brush.
constexpr ULONG kFourInkBlackWord = RB_DITHERCOLOR | BRUSH_FOUR_INK_BLACK;
constexpr DWORD kFourInkBlackMarker = 0x8FFFFFFFu;

template <int kBits>
struct ColourPolicy {
  static constexpr int kBitsPerDot = kBits;
  static constexpr int kFirstPlane = PLANE_CYAN;
  static constexpr int kEndPlane = PLANE_COUNT;
  static constexpr bool kFourInkBlack = true;
  static constexpr bool kColorantUse = true;
  static const ScreenSet& Screens(const DriverPdev* pdev) { return pdev->screenColor; }
  static const BYTE* Repeat(const DriverPdev* pdev) { return pdev->pRepeatColor; }
  static BOOL PatternFill(SURFOBJ* t, XLATEOBJ* x, RECTL* r, BRUSHOBJ* b, POINTL* o, DWORD pair) {
    return kBits == 2 ? PatternFill2BitColor(t, x, r, b, o, pair, nullptr)
                      : PatternFillColor(t, x, r, b, o, pair, nullptr);
  }
};

template <int kBits>
struct MonoPolicy {
  static constexpr int kBitsPerDot = kBits;
  static constexpr int kFirstPlane = PLANE_BLACK;
  static constexpr int kEndPlane = PLANE_COUNT;
  static constexpr bool kFourInkBlack = false;
  static constexpr bool kColorantUse = false;
  static const ScreenSet& Screens(const DriverPdev* pdev) { return pdev->screenMono; }
  static const BYTE* Repeat(const DriverPdev* pdev) { return pdev->pRepeatMono; }
  static BOOL PatternFill(SURFOBJ* t, XLATEOBJ* x, RECTL* r, BRUSHOBJ* b, POINTL* o, DWORD pair) {
    return kBits == 2 ? PatternFill2BitMono(t, x, r, b, o, pair, nullptr)
                      : PatternFillMono(t, x, r, b, o, pair, nullptr);
  }
};

using Colour1 = ColourPolicy<1>;
using Colour2 = ColourPolicy<2>;
using Mono1 = MonoPolicy<1>;
using Mono2 = MonoPolicy<2>;

// The byte column of a dot: the pattern phase and the first span byte.
template <class Policy>
LONG64 ByteOfDot(LONG64 x) {
  return Policy::kBitsPerDot == 2 ? x >> 2 : x >> 3;
}

// One plane of the brush as the writers read it.
struct PlaneBrush {
  BYTE* plane;          // the page plane
  const BYTE* pattern;  // null: the brush holds no ink here (operand 0)
  DWORD rowBytes;
  DWORD rows;
};

template <class Policy>
PlaneBrush BrushOfPlane(const DriverPdev* pdev, RealizedBrush* rb, int p) {
  PlaneBrush b = {pdev->pPlane[p], nullptr, 0, 0};
  const ScreenPlane& sp = Policy::Screens(pdev).plane[p];
  const BYTE* repeat = Policy::Repeat(pdev);
  if (!rb->bPlaneValue[p] || !repeat || !sp.cy) return b;
  const ULONG64 rowBytes = ULONG64(repeat[p]) * sp.cx / kDotsPerByte<Policy::kBitsPerDot>;
  // A pattern made for sets of another size is not read: the plane then takes no ink.
  if (!rowBytes || rowBytes * sp.cy > rb->cbPlane[p]) return b;
  b.pattern = BrushPlane(rb, p);
  b.rowBytes = DWORD(rowBytes);
  b.rows = sp.cy;
  return b;
}

// n bytes of a pattern row from byte `phase` on, wrapping: one row in place, then the bytes
// already written copied on in doubling blocks.
void GatherPattern(BYTE* out, const BYTE* row, DWORD rowBytes, ULONG64 phase, SIZE_T n) {
  if (!n) return;
  if (rowBytes == 1) {
    memset(out, row[0], n);
    return;
  }
  // Callers mostly pass a phase already within the row: no division for them.
  const DWORD at = DWORD(phase < rowBytes ? phase : phase % rowBytes);
  const SIZE_T head = std::min<SIZE_T>(n, rowBytes - at);
  memcpy(out, row + at, head);
  BYTE* base = out + head;
  const SIZE_T rest = n - head;
  if (!rest) return;
  SIZE_T filled = std::min<SIZE_T>(rest, rowBytes);
  memcpy(base, row, filled);
  while (filled < rest) {
    const SIZE_T c = std::min(filled, rest - filled);
    memcpy(base + filled, base, c);
    filled += c;
  }
}

// With no ink in a plane the operand is 0; the common operations then become operations without
// an operand, the rest is evaluated with the constant.
BYTE EmptyPlaneOp(BYTE op) {
  switch (op) {
    case 0x84: case 0x04: return 0x0C;
    case 0xC4: case 0x44: return 0x08;
    case 0xA0: return 0x0A;
    case 0xB6: return 0x0D;
    default: return op;
  }
}

constexpr SIZE_T kChunk = 256;

bool NeedsOperand(BYTE op) { return op != 0x0A && op != 0x08 && op != 0x0C && op != 0x0D; }

// Middle bytes [1, n - 1) of a span row without a mask. `line` is the row's operand already laid
// out for the middle bytes (null: gathered here from the pattern row).
void WriteMiddle(BYTE op, BYTE* d, SIZE_T m, const PlaneBrush& b, const BYTE* row, ULONG64 phase, const BYTE* line) {
  switch (op) {
    case 0x0A: return;
    case 0x08: memset(d, 0xFF, m); return;
    case 0x0C: memset(d, 0x00, m); return;
    case 0x0D:
      for (SIZE_T i = 0; i < m; ++i) d[i] = BYTE(~d[i]);
      return;
    default: break;
  }
  if (line) {
    CombinePlaneBytes(op, d, line, m);
    return;
  }
  if (op == 0x84 && row) {
    GatherPattern(d, row, b.rowBytes, phase, m);
    return;
  }
  BYTE o[kChunk];
  for (SIZE_T k = 0; k < m; k += kChunk) {
    const SIZE_T c = std::min(kChunk, m - k);
    if (row) GatherPattern(o, row, b.rowBytes, phase + k, c);
    else memset(o, 0, c);
    CombinePlaneBytes(op, d + k, o, c);
  }
}

// The planes of a brush as the writers read them, found once for all the pieces of a call.
template <class Policy>
struct CallPlanes {
  PlaneBrush plane[PLANE_COUNT] = {};
  CallPlanes(const DriverPdev* pdev, RealizedBrush* rb) {
    for (int p = Policy::kFirstPlane; p < Policy::kEndPlane; ++p) plane[p] = BrushOfPlane<Policy>(pdev, rb, p);
  }
};

// The plane rectangle's rows of the page planes, without a mask.
template <class Policy>
void WriteUnmasked(DriverPdev* pdev, const RECTL& r, const CallPlanes<Policy>& planes, DWORD pair) {
  const PlaneSpan s = SpanOfDots<Policy::kBitsPerDot>(r.left, r.right);
  const BYTE fore = PairForeground(pair);
  for (int p = Policy::kFirstPlane; p < Policy::kEndPlane; ++p) {
    const PlaneBrush& b = planes.plane[p];
    if (!b.plane) continue;
    const BYTE op = b.pattern ? fore : EmptyPlaneOp(fore);
    const ULONG64 phase0 = ULONG64(ByteOfDot<Policy>(LONG64(r.left) + pdev->ptlBandOrigin.x));
    // A rectangle taller than the pattern takes each pattern row laid out for its middle bytes
    // once, so that every plane row is one block operation. Without the block the rows are
    // gathered one by one.
    const SIZE_T m = s.count > 2 ? SIZE_T(s.count) - 2 : 0;
    BYTE* lines = nullptr;
    if (b.pattern && NeedsOperand(op) && m >= 16 && ULONG64(r.bottom - r.top) > b.rows &&
        ULONG64(b.rows) * m <= (16u << 20)) {
      lines = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, SIZE_T(b.rows) * m));
      if (lines)
        for (DWORD py = 0; py < b.rows; ++py)
          GatherPattern(lines + SIZE_T(py) * m, b.pattern + SIZE_T(py) * b.rowBytes, b.rowBytes, phase0 + 1, m);
    }
    // The pattern row and the end bytes' places in it are found once and stepped: divisions a row
    // would cost a narrow piece (a wide line's rows, a clip's one-line bands) most of its time.
    const SIZE_T last = SIZE_T(s.count) - 1;
    const SIZE_T at0 = b.pattern ? SIZE_T(phase0 % b.rowBytes) : 0;
    // The others from at0, taken round the row: a span shorter than the row needs no division.
    auto on = [&](SIZE_T k) -> SIZE_T {
      if (!b.pattern) return 0;
      const SIZE_T v = at0 + k;
      return k < b.rowBytes ? (v >= b.rowBytes ? v - b.rowBytes : v) : v % b.rowBytes;
    };
    const SIZE_T atLast = on(last);
    const ULONG64 phase1 = on(1);
    ULONG64 py = b.pattern ? ULONG64(LONG64(r.top) + pdev->ptlBandOrigin.y) % b.rows : 0;
    for (LONG y = r.top; y < r.bottom; ++y) {
      BYTE* d = b.plane + SIZE_T(y) * pdev->cbPlaneLine + SIZE_T(s.first);
      const BYTE* row = nullptr;
      const BYTE* line = nullptr;
      if (b.pattern) {
        row = b.pattern + SIZE_T(py) * b.rowBytes;
        if (lines) line = lines + SIZE_T(py) * m;
        if (++py == b.rows) py = 0;
      }
      StoreMasked(d, s.firstMask, EvalPlaneOp(op, row ? row[at0] : BYTE(0), d[0]));
      if (s.count == 1) continue;
      if (s.lastMask) StoreMasked(d + last, s.lastMask, EvalPlaneOp(op, row ? row[atLast] : BYTE(0), d[last]));
      if (last > 1) WriteMiddle(op, d + 1, last - 1, b, row, phase1, line);
    }
    if (lines) GlobalFree(lines);
  }
}

template <class Policy>
void WriteUnmasked(DriverPdev* pdev, const RECTL& r, RealizedBrush* rb, DWORD pair) {
  WriteUnmasked<Policy>(pdev, r, CallPlanes<Policy>(pdev, rb), pair);
}

// The mask in plane orientation, read one aligned byte per plane byte.
struct PlaneMask {
  const BYTE* base = nullptr;
  BYTE* block = nullptr;  // fetched rows of our own, freed at the end
  LONG64 stride = 0;
  LONG64 rowBytes = 0;  // readable bytes of a row
  LONG rows = 0;        // readable rows
  LONG64 bit0 = 0;      // mask bit of the plane rectangle's first dot
  LONG row0 = 0;        // mask row of the plane rectangle's top
  bool halfRows = false;
  LONG top = 0;

  const BYTE* Row(LONG y) const {
    const LONG my = row0 + (halfRows ? (y >> 1) - (top >> 1) : y - top);
    if (my < 0 || my >= rows) return nullptr;
    return base + LONG64(my) * stride;
  }
  // Eight mask bits from bit position `bit` of a row; bits outside the row read as 0.
  BYTE Bits(const BYTE* row, LONG64 bit) const {
    if (!row) return 0;
    const LONG64 q = bit >> 3;
    const int r = int(bit & 7);
    const BYTE a = (q >= 0 && q < rowBytes) ? row[q] : 0;
    if (!r) return a;
    const BYTE b = (q + 1 >= 0 && q + 1 < rowBytes) ? row[q + 1] : 0;
    return BYTE((a << r) | (b >> (8 - r)));
  }
};

// twoBitPlanes: the planes hold two bits a dot, so the mask is widened for the rectangle as it
// is, one mask row a plane row.
bool FetchPlaneMask(DriverPdev* pdev, SURFOBJ* mask, const POINTL* maskPoint, const RECTL& r, bool twoBitPlanes,
                    PlaneMask* out) {
  const bool twoByTwo = !twoBitPlanes && pdev->sDpi == 300 && (pdev->wResFlags & RES_UPSCALED_300);
  const bool doubled = !twoBitPlanes && pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES);
  // The plane rectangle brought back to mask resolution.
  RECTL mr = r;
  if (twoByTwo) mr = {r.left >> 1, r.top >> 1, (r.right + 1) >> 1, (r.bottom + 1) >> 1};
  else if (doubled) mr = {r.left, r.top >> 1, r.right, (r.bottom + 1) >> 1};
  POINTL mp = maskPoint ? *maskPoint : POINTL{0, 0};
  LONG stride = 0;
  BYTE* bits = twoByTwo || twoBitPlanes ? FetchRotatedSource2bpp(pdev, mask, &stride, &mp, &mr)
                                        : FetchRotatedSource1bpp(pdev, mask, &stride, &mp, &mr);
  if (!bits) return false;
  out->base = bits;
  out->block = bits != mask->pvScan0 ? bits : nullptr;
  out->stride = stride;
  const PageTurn turn = PageSourceTurn(pdev);
  if (turn == PAGE_TURN_TURNED || turn == PAGE_TURN_BOTH) {
    out->rows = mr.bottom - mr.top;
    out->rowBytes = stride;
  } else if (out->block) {
    out->rows = mask->sizlBitmap.cy;
    out->rowBytes = stride;
  } else {
    out->rows = mask->sizlBitmap.cy;
    const LONG64 delta = stride < 0 ? -LONG64(stride) : LONG64(stride);
    out->rowBytes = std::min<LONG64>(delta, (LONG64(mask->sizlBitmap.cx) + 7) / 8);
  }
  out->bit0 = twoByTwo ? 2 * LONG64(mp.x) + (r.left & 1) : twoBitPlanes ? 2 * LONG64(mp.x) : LONG64(mp.x);
  out->row0 = mp.y;
  out->halfRows = twoByTwo || doubled;
  out->top = r.top;
  return true;
}

enum class MaskedKind { General, Transparent };

// cover, when given: a bit for each plane bit of the span's bytes that may change (the pieces of a
// clip band within r); the others keep their value.
template <class Policy>
BOOL WriteMasked(DriverPdev* pdev, SURFOBJ* mask, POINTL* maskPoint, const RECTL& r, RealizedBrush* rb, DWORD pair,
                 MaskedKind kind, const BYTE* cover = nullptr) {
  PlaneMask pm;
  if (!mask || !FetchPlaneMask(pdev, mask, maskPoint, r, Policy::kBitsPerDot == 2, &pm)) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  const PlaneSpan s = SpanOfDots<Policy::kBitsPerDot>(r.left, r.right);
  const BYTE fore = PairForeground(pair), back = PairBackground(pair);
  PlaneBrush brushes[PLANE_COUNT] = {};
  for (int p = Policy::kFirstPlane; p < Policy::kEndPlane; ++p) brushes[p] = BrushOfPlane<Policy>(pdev, rb, p);
  const ULONG64 phase0 = ULONG64(ByteOfDot<Policy>(LONG64(r.left) + pdev->ptlBandOrigin.x));
  // Mask bit of the first plane bit of the span's first byte (a widened mask has two a dot).
  const LONG64 bitOfByte0 =
      pm.bit0 - (Policy::kBitsPerDot == 2 ? 2 * LONG64(r.left & 3) : LONG64(r.left & 7));
  // A last byte whose mask is 0 is not counted: it may lie past the plane's end.
  const bool lastCounted = s.count > 1 && s.lastMask;
  const SIZE_T n = SIZE_T(s.count) - (s.count > 1 && !s.lastMask ? 1 : 0);
  BYTE m[kChunk], o[kChunk];
  // Each plane's pattern row and phase, found once and stepped row by row.
  ULONG64 rowOf[PLANE_COUNT] = {}, phaseOf[PLANE_COUNT] = {};
  for (int p = Policy::kFirstPlane; p < Policy::kEndPlane; ++p)
    if (brushes[p].plane && brushes[p].pattern) {
      rowOf[p] = ULONG64(LONG64(r.top) + pdev->ptlBandOrigin.y) % brushes[p].rows;
      phaseOf[p] = phase0 % brushes[p].rowBytes;
    }
  for (LONG y = r.top; y < r.bottom; ++y) {
    const BYTE* mrow = pm.Row(y);
    for (SIZE_T k0 = 0; k0 < n; k0 += kChunk) {
      const SIZE_T c = std::min(kChunk, n - k0);
      for (SIZE_T i = 0; i < c; ++i) m[i] = pm.Bits(mrow, bitOfByte0 + 8 * LONG64(k0 + i));
      // The edge masks folded into the mask bytes of the first and last byte.
      const bool hasFirst = k0 == 0, hasLast = k0 + c == n && lastCounted;
      if (hasFirst) m[0] &= s.firstMask;
      if (hasLast) m[c - 1] &= s.lastMask;
      const BYTE* covered = cover ? cover + k0 : nullptr;
      if (covered && kind == MaskedKind::Transparent)
        for (SIZE_T i = 0; i < c; ++i) m[i] &= covered[i];
      for (int p = Policy::kFirstPlane; p < Policy::kEndPlane; ++p) {
        const PlaneBrush& b = brushes[p];
        if (!b.plane) continue;
        BYTE* d = b.plane + SIZE_T(y) * pdev->cbPlaneLine + SIZE_T(s.first) + k0;
        if (b.pattern) {
          GatherPattern(o, b.pattern + SIZE_T(rowOf[p]) * b.rowBytes, b.rowBytes, phaseOf[p] + k0, c);
        } else {
          memset(o, 0, c);
        }
        if (kind == MaskedKind::Transparent) {
          if (fore == 0xA0) {
            for (SIZE_T i = 0; i < c; ++i) d[i] |= BYTE(m[i] & o[i]);
          } else {
            for (SIZE_T i = 0; i < c; ++i) d[i] = BYTE((d[i] & ~m[i]) | (o[i] & m[i]));
          }
          continue;
        }
        // Bytes outside the edges keep their value: the edge is part of both sides here.
        BYTE edge0 = hasFirst ? s.firstMask : 0xFF, edge1 = hasLast ? s.lastMask : 0xFF;
        for (SIZE_T i = 0; i < c; ++i) {
          BYTE e = covered ? covered[i] : BYTE(0xFF);
          if (i == 0) e &= edge0;
          if (i == c - 1) e &= edge1;
          if (!e) continue;
          const BYTE rf = EvalPlaneOp(fore, o[i], d[i]), rb2 = EvalPlaneOp(back, o[i], d[i]);
          StoreMasked(d + i, e, BYTE((m[i] & rf) | (~m[i] & rb2)));
        }
      }
    }
    for (int p = Policy::kFirstPlane; p < Policy::kEndPlane; ++p)
      if (brushes[p].plane && brushes[p].pattern && ++rowOf[p] == brushes[p].rows) rowOf[p] = 0;
  }
  if (pm.block) GlobalFree(pm.block);
  return TRUE;
}

// The fast clear: the rectangle's rows of every drawn plane lose their ink.
template <class Policy>
void ClearRect(DriverPdev* pdev, const RECTL& r) {
  const PlaneSpan s = SpanOfDots<Policy::kBitsPerDot>(r.left, r.right);
  for (int p = Policy::kFirstPlane; p < Policy::kEndPlane; ++p) {
    BYTE* plane = pdev->pPlane[p];
    if (!plane) continue;
    for (LONG y = r.top; y < r.bottom; ++y) {
      BYTE* d = plane + SIZE_T(y) * pdev->cbPlaneLine + SIZE_T(s.first);
      d[0] &= BYTE(~s.firstMask);
      if (s.count == 1) continue;
      const SIZE_T last = SIZE_T(s.count) - 1;
      if (last > 1) memset(d + 1, 0, last - 1);
      if (s.lastMask) d[last] &= BYTE(~s.lastMask);
    }
  }
}

}  // namespace

// Dots of a plane line and plane lines the planes hold.
// Page planes of two bits a dot hold four dots a byte; the band buffers of EngineBandMode are
// 1-bit lines whatever the mode.
LONG PlaneDots(const DriverPdev* pdev) {
  const ULONG64 perByte = (pdev->wResFlags & RES_TWO_BIT) && !EngineBandMode(pdev) ? 4 : 8;
  return LONG(std::min<ULONG64>(ULONG64(pdev->cbPlaneLine) * perByte, 0x7FFFFFF8));
}
LONG PlaneLines(const DriverPdev* pdev) {
  const bool doubled = (pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES)) ||
                       (pdev->sDpi == 300 && (pdev->wResFlags & RES_UPSCALED_300));
  return LONG(std::min<ULONG64>(ULONG64(pdev->cyPlane) * (doubled ? 2 : 1), 0x7FFFFFFF));
}

namespace {

// Whether a solid black brush is four-ink black: full dots in all four planes, whose colour
// dots under black go at the page end. That stands for a black that the colour conversion makes
// of black toner and colour inks together. Where the conversion's black is black toner alone, or
// lighter (toner saving, a raised brightness), the brush takes the conversion's own black, as
// text, images, the other colours and engine bands do: four-ink black would add colour ink the
// conversion never asks for at the edges of thin lines, take colour dots out of the colours
// mixed with black elsewhere on the page, and save nothing when the toning lightens black.
bool IsFourInk(BYTE c, BYTE m, BYTE y, BYTE k) { return k == 0xFF && (c | m | y) != 0; }

bool ConversionBlackIsFourInk(const DriverPdev* pdev) {
  // The device's solid brush, when it is black, holds the conversion's black already.
  if (pdev->iSolidColor == kFourInkBlackMarker && pdev->prbSolid) return true;
  if (pdev->iSolidColor == 0 && pdev->prbSolid) {
    const BYTE* v = pdev->prbSolid->bPlaneValue;
    return IsFourInk(v[PLANE_CYAN], v[PLANE_MAGENTA], v[PLANE_YELLOW], v[PLANE_BLACK]);
  }
  const ColorModuleState& cm = pdev->colorModule;
  auto translate = reinterpret_cast<PFN_TranslateColors>(reinterpret_cast<void*>(cm.pfnTranslateColors));
  if (!translate) return true;
  COLOR in = {}, out = {};
  if (!translate(cm.hBlackWhiteTransform, &in, 1, COLOR_RGB, &out, COLOR_CMYK)) return true;
  return IsFourInk(BYTE(out.cmyk.cyan), BYTE(out.cmyk.magenta), BYTE(out.cmyk.yellow), BYTE(out.cmyk.black));
}

// The brush of the call: its own realization, or the device's solid brush for its colour.
template <class Policy>
RealizedBrush* CallBrush(DriverPdev* pdev, SURFOBJ* target, BRUSHOBJ* bo, DWORD pair) {
  if (bo->pvRbrush) return static_cast<RealizedBrush*>(bo->pvRbrush);
  const ULONG c = bo->iSolidColor;
  if (c == 0xFFFFFFFFu) return static_cast<RealizedBrush*>(BRUSHOBJ_pvGetRbrush(bo));
  if (Policy::kFourInkBlack && c == 0 && (pair == PLANE_PAIR_AND_MODE || pair == PLANE_PAIR_PATCOPY) &&
      ConversionBlackIsFourInk(pdev)) {
    pdev->bFourInkBlack = 1;
    if (pdev->iSolidColor != kFourInkBlackMarker || !pdev->prbSolid) {
      if (!RealizeDriverBrush(nullptr, target, nullptr, nullptr, nullptr, kFourInkBlackWord)) return nullptr;
      pdev->iSolidColor = kFourInkBlackMarker;
    }
    return pdev->prbSolid;
  }
  if (pdev->iSolidColor != c || !pdev->prbSolid) {
    if (!RealizeDriverBrush(nullptr, target, nullptr, nullptr, nullptr, c | RB_DITHERCOLOR)) return nullptr;
    pdev->iSolidColor = c;
  }
  return pdev->prbSolid;
}

// A call's rectangle in plane coordinates, cut to the planes: nothing is ever written outside
// them, whatever the rectangle. False when nothing is left.
bool PlaneRect(DriverPdev* pdev, const RECTL& rect, RECTL* out) {
  RECTL r = rect;
  MapRectToPlanes(pdev, &r);
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min(r.right, PlaneDots(pdev));
  r.bottom = std::min(r.bottom, PlaneLines(pdev));
  *out = r;
  return r.left < r.right && r.top < r.bottom;
}

// The set-up a call shares between its pieces: the screens, the brush and the colorants it uses.
// Null with FALSE in *result when the call fails, null with TRUE when it is done (a bitmap-pattern
// brush went on to the pattern fill, piece by piece).
template <class Policy>
RealizedBrush* BeginCall(DriverPdev* pdev, SURFOBJ* target, XLATEOBJ* xlate, const RECTL* pieces, ULONG count,
                         BRUSHOBJ* bo, POINTL* brushOrigin, DWORD pair, bool haveMask, BOOL* result) {
  *result = FALSE;
  if (!pdev || !bo) return nullptr;
  if (!EnsureScreenSets(pdev)) return nullptr;
  RealizedBrush* rb = CallBrush<Policy>(pdev, target, bo, pair);
  if (!rb) return nullptr;
  if (Policy::kColorantUse) pdev->flColorantUse |= rb->flBrush;
  if (bo->iSolidColor == 0xFFFFFFFFu && !(rb->ulColor & RB_DITHERCOLOR)) {
    if (!pieces) {
      *result = Policy::PatternFill(target, xlate, nullptr, bo, brushOrigin, pair);
      return nullptr;
    }
    *result = TRUE;
    for (ULONG i = 0; i < count && *result; ++i) {
      RECTL piece = pieces[i];
      *result = Policy::PatternFill(target, xlate, &piece, bo, brushOrigin, pair);
    }
    return nullptr;
  }
  if (!BrushPairValid(pair, haveMask)) return nullptr;
  *result = TRUE;
  return rb;
}

// Whether the pair and brush only clear the planes.
bool Clears(const RealizedBrush* rb, DWORD pair) {
  const BYTE fore = PairForeground(pair);
  return fore == 0x0C ||
         (fore == 0x84 && (rb->ulColor & BRUSH_RGB_MASK) == BRUSH_RGB_MASK && !rb->psoPattern && !rb->psoMaskCopy);
}

template <class Policy>
BOOL MaskBlit(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, POINTL* maskPoint, BRUSHOBJ* bo,
              POINTL* brushOrigin, DWORD pair) {
  DriverPdev* pdev = PlaneTargetPdev(target);
  BOOL result;
  RealizedBrush* rb = BeginCall<Policy>(pdev, target, xlate, rect, rect ? 1 : 0, bo, brushOrigin, pair, mask != nullptr,
                                        &result);
  if (!rb || !rect) return result;

  RECTL r;
  if (!PlaneRect(pdev, *rect, &r)) return TRUE;
  if (!mask && Clears(rb, pair)) {
    ClearRect<Policy>(pdev, r);
    return TRUE;
  }
  if (!mask) {
    WriteUnmasked<Policy>(pdev, r, rb, pair);
    return TRUE;
  }
  const bool transparent = pair == PLANE_PAIR_TRANSPARENT_COPY || pair == PLANE_PAIR_TRANSPARENT_OR;
  return WriteMasked<Policy>(pdev, mask, maskPoint, r, rb, pair,
                             transparent ? MaskedKind::Transparent : MaskedKind::General);
}

// The pieces of one clip band under a mask (disjoint rectangles of the target on the same rows,
// in order of x, the mask point the first one's): one mask fetch and one pass over the band's
// bytes a row, changing only the dots the pieces cover.
template <class Policy>
BOOL MaskBlitBand(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, const RECTL* pieces, ULONG count,
                  POINTL* maskPoint, BRUSHOBJ* bo, POINTL* brushOrigin, DWORD pair) {
  DriverPdev* pdev = PlaneTargetPdev(target);
  BOOL result;
  RealizedBrush* rb = BeginCall<Policy>(pdev, target, xlate, pieces, count, bo, brushOrigin, pair, true, &result);
  if (!rb) return result;
  RECTL whole = pieces[0];
  for (ULONG i = 1; i < count; ++i) whole.right = std::max(whole.right, pieces[i].right);
  BandPieces band;
  RECTL r;
  if (!PlaneRect(pdev, whole, &r)) return TRUE;
  for (ULONG i = 0; i < count; ++i) {
    RECTL part;
    if (PlaneRect(pdev, pieces[i], &part) && band.Takes(part)) band.piece[band.count++] = part;
  }
  LONG64 first = 0, bytes = 0;
  band.Reach(Policy::kBitsPerDot, &first, &bytes);
  const PlaneSpan s = SpanOfDots<Policy::kBitsPerDot>(r.left, r.right);
  // Pieces that do not map onto the rows and bytes of the whole go one by one, each with the mask
  // point moved as far as its left edge is from the first one's.
  if (band.count != count || first != s.first || bytes > s.count || band.piece[0].top != r.top ||
      band.piece[0].bottom != r.bottom) {
    for (ULONG i = 0; i < count; ++i) {
      RECTL piece = pieces[i];
      POINTL m = {maskPoint->x + (pieces[i].left - pieces[0].left), maskPoint->y};
      if (!MaskBlit<Policy>(target, mask, xlate, &piece, &m, bo, brushOrigin, pair)) return FALSE;
    }
    return TRUE;
  }
  BYTE* cover = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, SIZE_T(s.count) + 1));
  if (!cover) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  memset(cover, 0, SIZE_T(s.count) + 1);
  band.Mark(cover, Policy::kBitsPerDot, first, bytes);
  const bool transparent = pair == PLANE_PAIR_TRANSPARENT_COPY || pair == PLANE_PAIR_TRANSPARENT_OR;
  result = WriteMasked<Policy>(pdev, mask, maskPoint, r, rb, pair,
                               transparent ? MaskedKind::Transparent : MaskedKind::General, cover);
  GlobalFree(cover);
  return result;
}

// The pieces of one call without a mask (disjoint rectangles of the target), with the set-up
// of one: a clip of many small rectangles costs their dots, not a call's set-up each.
template <class Policy>
BOOL MaskBlitPieces(SURFOBJ* target, XLATEOBJ* xlate, const RECTL* pieces, ULONG count, BRUSHOBJ* bo,
                    POINTL* brushOrigin, DWORD pair) {
  DriverPdev* pdev = PlaneTargetPdev(target);
  BOOL result;
  RealizedBrush* rb = BeginCall<Policy>(pdev, target, xlate, pieces, count, bo, brushOrigin, pair, false, &result);
  if (!rb) return result;
  const bool clears = Clears(rb, pair);
  const CallPlanes<Policy> planes(pdev, rb);
  // Pieces on the same rows (a band of the clip) go through one row of the dots they cover, a
  // pass over the band's bytes a row and plane instead of one a piece; the brush's phase must then
  // be the same for every byte of a row, as it is unless the band origin splits a byte.
  const bool bands = !clears && count > 1 && LONG64(pdev->ptlBandOrigin.x) % (8 / Policy::kBitsPerDot) == 0;
  struct Held {
    BYTE* p = nullptr;
    ~Held() {
      if (p) GlobalFree(p);
    }
  } coverBlock, operandBlock;
  const SIZE_T rowLimit = SIZE_T(pdev->cbPlaneLine) + 2;
  if (bands) {
    coverBlock.p = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, rowLimit));
    operandBlock.p = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, rowLimit));
  }
  BYTE* cover = coverBlock.p;
  BYTE* operand = operandBlock.p;
  BandPieces band;
  auto flush = [&]() {
    if (band.count == 0) return;
    LONG64 j0 = 0, n = 0;
    band.Reach(Policy::kBitsPerDot, &j0, &n);
    if (band.count == 1 || !cover || !operand || SIZE_T(n) > rowLimit) {
      for (ULONG i = 0; i < band.count; ++i) WriteUnmasked<Policy>(pdev, band.piece[i], planes, pair);
      band.count = 0;
      return;
    }
    band.Mark(cover, Policy::kBitsPerDot, j0, n);
    const BYTE fore = PairForeground(pair);
    const RECTL& rows = band.piece[0];
    for (int p = Policy::kFirstPlane; p < Policy::kEndPlane; ++p) {
      const PlaneBrush& b = planes.plane[p];
      if (!b.plane) continue;
      const BYTE op = b.pattern ? fore : EmptyPlaneOp(fore);
      if (!b.pattern) memset(operand, 0, SIZE_T(n));
      // The brush phase of the band's first byte: the same for every piece's bytes, the origin
      // being a whole number of bytes.
      const ULONG64 phase = b.pattern ? ULONG64(j0 + ByteOfDot<Policy>(pdev->ptlBandOrigin.x)) % b.rowBytes : 0;
      ULONG64 py = b.pattern ? ULONG64(LONG64(rows.top) + pdev->ptlBandOrigin.y) % b.rows : 0;
      for (LONG y = rows.top; y < rows.bottom; ++y) {
        if (b.pattern) {
          GatherPattern(operand, b.pattern + SIZE_T(py) * b.rowBytes, b.rowBytes, phase, SIZE_T(n));
          if (++py == b.rows) py = 0;
        }
        CombineCovered(DWORD(op) << 8 | op, b.plane + SIZE_T(y) * pdev->cbPlaneLine + SIZE_T(j0), operand, nullptr,
                       cover, LONG(n));
      }
    }
    band.count = 0;
  };
  for (ULONG i = 0; i < count; ++i) {
    RECTL r;
    if (!PlaneRect(pdev, pieces[i], &r)) continue;
    if (clears) {
      ClearRect<Policy>(pdev, r);
      continue;
    }
    if (!bands) {
      WriteUnmasked<Policy>(pdev, r, planes, pair);
      continue;
    }
    if (!band.Takes(r)) flush();
    band.piece[band.count++] = r;
  }
  flush();
  return TRUE;
}

RECTL Rect(const RECTL* r) { return *r; }

}  // namespace

BOOL DispatchMaskBlitPieces(SURFOBJ* target, XLATEOBJ* xlate, const RECTL* pieces, ULONG count, BRUSHOBJ* brush,
                            POINTL* brushOrigin, DWORD pair) {
  DriverPdev* pdev = PlaneTargetPdev(target);
  if (!pdev) return FALSE;
  const bool colour = HasColorPlanes(pdev);
  if (pdev->wResFlags & RES_TWO_BIT)
    return colour ? MaskBlitPieces<Colour2>(target, xlate, pieces, count, brush, brushOrigin, pair)
                  : MaskBlitPieces<Mono2>(target, xlate, pieces, count, brush, brushOrigin, pair);
  return colour ? MaskBlitPieces<Colour1>(target, xlate, pieces, count, brush, brushOrigin, pair)
                : MaskBlitPieces<Mono1>(target, xlate, pieces, count, brush, brushOrigin, pair);
}

BOOL DispatchMaskBlitBand(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, const RECTL* pieces, ULONG count,
                          POINTL* maskPoint, BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair) {
  DriverPdev* pdev = PlaneTargetPdev(target);
  if (!pdev || !mask || !maskPoint || !pieces || count == 0) return FALSE;
  const bool colour = HasColorPlanes(pdev);
  if (pdev->wResFlags & RES_TWO_BIT)
    return colour ? MaskBlitBand<Colour2>(target, mask, xlate, pieces, count, maskPoint, brush, brushOrigin, pair)
                  : MaskBlitBand<Mono2>(target, mask, xlate, pieces, count, maskPoint, brush, brushOrigin, pair);
  return colour ? MaskBlitBand<Colour1>(target, mask, xlate, pieces, count, maskPoint, brush, brushOrigin, pair)
                : MaskBlitBand<Mono1>(target, mask, xlate, pieces, count, maskPoint, brush, brushOrigin, pair);
}

bool BrushPairValid(DWORD pair, bool haveMask) {
  const BYTE fore = PairForeground(pair), back = PairBackground(pair);
  if (pair < 0x100 || !back) return false;
  if (!(back & (PLANE_OP_PATTERN | PLANE_OP_NO_OPERAND))) return false;
  if (!(fore & (PLANE_OP_PATTERN | PLANE_OP_NO_OPERAND))) return false;
  return fore == back || haveMask;
}

BOOL MaskBlitColor(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, POINTL* maskPoint, BRUSHOBJ* brush,
                   POINTL* brushOrigin, DWORD pair) {
  return MaskBlit<Colour1>(target, mask, xlate, rect, maskPoint, brush, brushOrigin, pair);
}
BOOL MaskBlitMono(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, POINTL* maskPoint, BRUSHOBJ* brush,
                  POINTL* brushOrigin, DWORD pair) {
  return MaskBlit<Mono1>(target, mask, xlate, rect, maskPoint, brush, brushOrigin, pair);
}
BOOL MaskBlit2BitColor(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, POINTL* maskPoint,
                       BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair) {
  return MaskBlit<Colour2>(target, mask, xlate, rect, maskPoint, brush, brushOrigin, pair);
}
BOOL MaskBlit2BitMono(SURFOBJ* target, SURFOBJ* mask, XLATEOBJ* xlate, RECTL* rect, POINTL* maskPoint,
                      BRUSHOBJ* brush, POINTL* brushOrigin, DWORD pair) {
  return MaskBlit<Mono2>(target, mask, xlate, rect, maskPoint, brush, brushOrigin, pair);
}

// The named writers: one body per family, chosen by the span and the pair in MaskBlit.
namespace {

template <class Policy>
BOOL WriteSpans(DriverPdev* pdev, const RECTL* r, RealizedBrush* rb, DWORD pair) {
  WriteUnmasked<Policy>(pdev, Rect(r), rb, pair);
  return TRUE;
}
template <class Policy>
BOOL WriteMaskedSpans(DriverPdev* pdev, SURFOBJ* mask, POINTL* mp, const RECTL* r, RealizedBrush* rb, DWORD pair) {
  return WriteMasked<Policy>(pdev, mask, mp, Rect(r), rb, pair, MaskedKind::General);
}
template <class Policy>
BOOL WriteTransparentSpans(DriverPdev* pdev, SURFOBJ* mask, POINTL* mp, const RECTL* r, RealizedBrush* rb,
                           DWORD pair) {
  return WriteMasked<Policy>(pdev, mask, mp, Rect(r), rb, pair, MaskedKind::Transparent);
}

}  // namespace

#define ZRKV_SPAN_WRITERS(Policy, Suffix)                                                                           \
  BOOL WriteBrushSpans##Suffix(DriverPdev* pdev, const RECTL* r, RealizedBrush* rb, DWORD pair) {                   \
    return WriteSpans<Policy>(pdev, r, rb, pair);                                                                  \
  }                                                                                                                 \
  BOOL WriteBrushByte##Suffix(DriverPdev* pdev, const RECTL* r, RealizedBrush* rb, DWORD pair) {                    \
    return WriteSpans<Policy>(pdev, r, rb, pair);                                                                  \
  }                                                                                                                 \
  BOOL WriteMaskedBrushSpans##Suffix(DriverPdev* pdev, SURFOBJ* mask, POINTL* mp, const RECTL* r, RealizedBrush* rb, \
                                     DWORD pair) {                                                                  \
    return WriteMaskedSpans<Policy>(pdev, mask, mp, r, rb, pair);                                                  \
  }                                                                                                                 \
  BOOL WriteMaskedBrushByte##Suffix(DriverPdev* pdev, SURFOBJ* mask, POINTL* mp, const RECTL* r, RealizedBrush* rb,  \
                                    DWORD pair) {                                                                   \
    return WriteMaskedSpans<Policy>(pdev, mask, mp, r, rb, pair);                                                  \
  }                                                                                                                 \
  BOOL WriteTransparentBrushSpans##Suffix(DriverPdev* pdev, SURFOBJ* mask, POINTL* mp, const RECTL* r,             \
                                          RealizedBrush* rb, DWORD pair) {                                          \
    return WriteTransparentSpans<Policy>(pdev, mask, mp, r, rb, pair);                                             \
  }

ZRKV_SPAN_WRITERS(Colour1, )
ZRKV_SPAN_WRITERS(Mono1, Mono)
ZRKV_SPAN_WRITERS(Colour2, 2Bit)
ZRKV_SPAN_WRITERS(Mono2, 2BitMono)
#undef ZRKV_SPAN_WRITERS
