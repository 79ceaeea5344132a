// The line rasterizers: one clipped, one-dot-wide segment into the page planes, coloured with a
// realized brush's halftone patterns so that a line takes the same dithered colour as an area
// filled with that brush. One template serves the eight members: 1 or 2 bits per dot, C M Y K or
// K alone, and the copy or the mask-pen dot write.
//
// Segments arrive in plane coordinates with P1 the end of the smaller major coordinate. A
// forward walk leaves out P2's dot (the next segment of a path starts there); a reversed walk,
// from P2 toward P1, draws both ends. Dots outside the planes are never written, whatever the
// caller passes.
#pragma once
#include <windows.h>
#include <winddi.h>

#include <algorithm>

#include "brushes.h"
#include "pdev.h"

// The dash state of one stroke, carried from segment to segment.
struct StyleState {
  LONG index;          // element of the style array in progress
  LONG remaining;      // style units left in that element
  LONG pixelsPerUnit;  // dots per style unit along the major axis; 0: not styled
  LONG percentDone;    // how much of the current unit is done, in per cent of a unit
};

namespace line_detail {

struct LinePlane {
  BYTE* base;
  const BYTE* pattern;  // null: the brush puts no ink on this plane (operand 0)
  DWORD rowBytes;
  DWORD rows;
};

template <int Bits, bool Colour, bool MaskPen>
class LineWriter {
 public:
  static constexpr LONG kDotsPerByte = 8 / Bits;
  static constexpr int kFirst = Colour ? PLANE_CYAN : PLANE_BLACK;
  static constexpr int kCount = Colour ? PLANE_COUNT : 1;

  LineWriter(const DriverPdev* pdev, RealizedBrush* rb) : cbLine_(pdev->cbPlaneLine) {
    const ScreenSet& set = Colour ? pdev->screenColor : pdev->screenMono;
    const BYTE* repeat = Colour ? pdev->pRepeatColor : pdev->pRepeatMono;
    const ULONG64 lineBytes = cbLine_;
    dots_ = LONG(std::min<ULONG64>(lineBytes * kDotsPerByte, 0x7FFFFFF8));
    const bool doubled = (pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES)) ||
                         (pdev->sDpi == 300 && (pdev->wResFlags & RES_UPSCALED_300));
    lines_ = LONG(std::min<ULONG64>({ULONG64(pdev->cyPlane) * (doubled ? 2 : 1), ULONG64(pdev->cyPageAlloc),
                                     0x7FFFFFFF}));
    for (int i = 0; i < kCount; ++i) {
      const int p = kFirst + i;
      LinePlane& lp = plane_[i];
      lp = {pdev->pPlane[p], nullptr, 0, 0};
      if (!lp.base) {
        dots_ = 0;  // no planes: nothing to draw into
        continue;
      }
      const ScreenPlane& sp = set.plane[p];
      if (!rb || !rb->bPlaneValue[p] || !repeat || !sp.cy) continue;
      const ULONG64 rowBytes = ULONG64(repeat[p]) * sp.cx / kDotsPerByte;
      // A size of 0, or a pattern made for sets of another size, counts as no ink.
      if (!rowBytes || rowBytes * sp.cy > rb->cbPlane[p]) continue;
      lp.pattern = BrushPlane(rb, p);
      lp.rowBytes = DWORD(rowBytes);
      lp.rows = sp.cy;
    }
  }

  LONG Dots() const { return dots_; }
  LONG Lines() const { return lines_; }

  void Dot(LONG x, LONG y) {
    if (ULONG(x) >= ULONG(dots_) || ULONG(y) >= ULONG(lines_)) return;
    const DWORD column = DWORD(x) / kDotsPerByte;
    const DWORD shift = Bits * DWORD(kDotsPerByte - 1 - x % kDotsPerByte);
    const BYTE m = BYTE(((1u << Bits) - 1) << shift);
    const SIZE_T at = SIZE_T(y) * cbLine_ + column;
    for (int i = 0; i < kCount; ++i) Write(plane_[i].base[at], PatternByte(plane_[i], DWORD(y), column), m);
  }

  // Dots x1 through x2 of row y, byte by byte. Two-bit planes take the same bytes in order that
  // their 16-bit units of eight dots hold most significant byte first.
  void Span(LONG y, LONG x1, LONG x2) {
    if (ULONG(y) >= ULONG(lines_)) return;
    x1 = std::max<LONG>(x1, 0);
    x2 = std::min<LONG>(x2, dots_ - 1);
    if (x1 > x2) return;
    const DWORD first = DWORD(x1) / kDotsPerByte, last = DWORD(x2) / kDotsPerByte;
    const BYTE firstMask = BYTE(0xFFu >> (Bits * (x1 % kDotsPerByte)));
    const BYTE lastMask = BYTE(0xFFu << (Bits * (kDotsPerByte - 1 - x2 % kDotsPerByte)));
    const SIZE_T row = SIZE_T(y) * cbLine_;
    for (int i = 0; i < kCount; ++i) {
      const LinePlane& lp = plane_[i];
      BYTE* out = lp.base + row;
      if (first == last) {
        Write(out[first], PatternByte(lp, DWORD(y), first), BYTE(firstMask & lastMask));
        continue;
      }
      Write(out[first], PatternByte(lp, DWORD(y), first), firstMask);
      if (!lp.pattern) {
        for (DWORD c = first + 1; c < last; ++c) Write(out[c], 0, 0xFF);
      } else {
        const BYTE* pat = lp.pattern + SIZE_T(DWORD(y) % lp.rows) * lp.rowBytes;
        DWORD phase = (first + 1) % lp.rowBytes;
        for (DWORD c = first + 1; c < last; ++c) {
          Write(out[c], pat[phase], 0xFF);
          if (++phase == lp.rowBytes) phase = 0;
        }
      }
      Write(out[last], PatternByte(lp, DWORD(y), last), lastMask);
    }
  }

 private:
  static BYTE PatternByte(const LinePlane& lp, DWORD y, DWORD column) {
    if (!lp.pattern) return 0;
    return lp.pattern[SIZE_T(y % lp.rows) * lp.rowBytes + column % lp.rowBytes];
  }
  static void Write(BYTE& b, BYTE q, BYTE m) {
    if (MaskPen)
      b = BYTE(b | (q & m));
    else
      b = BYTE((q & m) | (b & ~m));
  }

  DWORD cbLine_;
  LONG dots_ = 0, lines_ = 0;
  LinePlane plane_[kCount];
};

// The element of the style array the state is in; an element of no length counts as one unit,
// so that an array of zeros still moves on.
inline LONG StyleEntry(const LINEATTRS* la, LONG index) {
  const LONG v = la->pstyle[index].l;
  return v > 0 ? v : 1;
}
inline bool StyleInGap(const LINEATTRS* la, const StyleState* st) {
  return ((st->index & 1) ^ ((la->fl & LA_STARTGAP) ? 1 : 0)) != 0;
}
inline void TakeStyleUnit(const LINEATTRS* la, StyleState* st) {
  if (--st->remaining > 0) return;
  st->index = st->index + 1 >= LONG(la->cstyle) ? 0 : st->index + 1;
  st->remaining = StyleEntry(la, st->index);
}

}  // namespace line_detail

// The one template of the eight rasterizers. P1 and P2 may be moved (the caller passes copies);
// the style state is updated in place. Returns TRUE.
//
// A styled segment counts dots along the major axis: every unit of a dash or a gap is exactly
// pixelsPerUnit dots, and the count of the unit in progress is carried to the next segment in
// per cent, rounded up so that a segment with the same dots per unit reads back the same count.
// A styled path thus dashes the same whether it arrives as one segment or as several.
template <int Bits, bool Colour, bool MaskPen>
BOOL DrawLine(DriverPdev* pdev, POINTL* p1, POINTL* p2, RealizedBrush* rb, BOOL xMajor, BOOL vertical,
              BOOL horizontal, BOOL reversed, LINEATTRS* la, StyleState* st) {
  using namespace line_detail;
  if (!pdev || !p1 || !p2) return TRUE;
  LineWriter<Bits, Colour, MaskPen> w(pdev, rb);
  if (w.Dots() <= 0 || w.Lines() <= 0) return TRUE;
  const LONG b = st ? st->pixelsPerUnit : 0;
  const bool styled = b > 0 && la && la->pstyle && la->cstyle > 0;
  if (!styled) {
    if (horizontal) {
      w.Span(p1->y, std::min(p1->x, p2->x), std::max(p1->x, p2->x));
      return TRUE;
    }
    if (vertical) {
      const LONG top = std::max<LONG>(p1->y, 0), bottom = std::min<LONG>(p2->y, w.Lines());
      for (LONG y = top; y < bottom; ++y) w.Dot(p1->x, y);
      return TRUE;
    }
  }

  // The exact line rounded to the nearest dot, halves up: minor(v) = (10 N(v) / D + 5) / 10. The
  // reversed forms are the forward ones negated, so both directions put a dot in the same place.
  // For points inside the planes every term stays far inside 64 bits.
  const LONG64 x1 = p1->x, y1 = p1->y, x2 = p2->x, y2 = p2->y;
  LONG64 slope, offset, d;
  if (xMajor) {
    slope = y2 - y1;
    offset = y1 * x2 - y2 * x1;
    d = x2 - x1;
  } else {
    slope = x2 - x1;
    offset = y2 * x1 - y1 * x2;
    d = y2 - y1;
  }
  if (reversed) {
    slope = -slope;
    offset = -offset;
    d = -d;
  }
  const LONG64 m1 = xMajor ? x1 : y1, m2 = xMajor ? x2 : y2;
  const LONG64 minorAtP1 = xMajor ? y1 : x1;
  auto minor = [&](LONG64 v) -> LONG {
    if (d == 0) return LONG(minorAtP1);
    return LONG((10 * (slope * v + offset) / d + 5) / 10);
  };
  auto plot = [&](LONG64 v) {
    const LONG m = minor(v);
    if (xMajor)
      w.Dot(LONG(v), m);
    else
      w.Dot(m, LONG(v));
  };
  if (!styled) {
    // Kept to the planes' extent along the major axis: nothing beyond it is drawn.
    const LONG64 limit = xMajor ? w.Dots() : w.Lines();
    if (reversed) {
      for (LONG64 v = std::min<LONG64>(m2, limit - 1); v >= std::max<LONG64>(m1, 0); --v) plot(v);
    } else {
      for (LONG64 v = std::max<LONG64>(m1, 0); v < std::min<LONG64>(m2, limit); ++v) plot(v);
    }
    return TRUE;
  }

  // Styled: the count of the unit in progress, then dot by dot (the caller has cut the segment
  // to the page, so the walk is never longer than the planes).
  if (st->index < 0 || st->index >= LONG(la->cstyle)) {
    st->index = 0;
    st->remaining = StyleEntry(la, 0);
  }
  if (st->remaining <= 0) st->remaining = StyleEntry(la, st->index);
  LONG64 count = LONG64(std::clamp<LONG>(st->percentDone, 0, 100)) * b / 100;
  const LONG64 step = reversed ? -1 : 1;
  for (LONG64 v = reversed ? m2 : m1; reversed ? v >= m1 : v < m2; v += step) {
    if (count >= b) {
      count = 0;
      TakeStyleUnit(la, st);
    }
    if (!StyleInGap(la, st)) plot(v);
    ++count;
  }
  st->percentDone = LONG((count * 100 + b - 1) / b);
  return TRUE;
}

// The eight members.
inline constexpr auto DrawLine1bppColor = &DrawLine<1, true, false>;
inline constexpr auto DrawLine1bppMono = &DrawLine<1, false, false>;
inline constexpr auto DrawLineAnd1bppColor = &DrawLine<1, true, true>;
inline constexpr auto DrawLineAnd1bppMono = &DrawLine<1, false, true>;
inline constexpr auto DrawLine2bppColor = &DrawLine<2, true, false>;
inline constexpr auto DrawLine2bppMono = &DrawLine<2, false, false>;
inline constexpr auto DrawLineAnd2bppColor = &DrawLine<2, true, true>;
inline constexpr auto DrawLineAnd2bppMono = &DrawLine<2, false, true>;
