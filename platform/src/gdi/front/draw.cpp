// The drawing calls: blits, DIBs, rectangles, lines, shapes and paths. Each maps its logical
// coordinates to the device and hands one operation to the DC.
#include "gdi/front/dib.h"
#include "gdi/front/front.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

ZRKV_INTERNAL_NAMESPACE {
namespace front {

namespace {

// R2 code r (1..16) is a truth table over pen and destination; the ROP3 with the same table
// over pattern and destination draws it with a brush.
BYTE Rop3OfRop2(int rop2) {
  int t = (rop2 - 1) & 0xF;
  BYTE rop3 = 0;
  for (int bit = 0; bit < 8; ++bit) {
    int p = (bit >> 2) & 1, d = bit & 1;
    if ((t >> (p * 2 + d)) & 1) rop3 |= BYTE(1 << bit);
  }
  return rop3;
}

constexpr bool UsesSource(BYTE rop) { return ((rop >> 2) ^ rop) & 0x33; }
constexpr bool UsesPattern(BYTE rop) { return ((rop >> 4) ^ rop) & 0x0F; }

// The brush origin as the pattern sees it: its remainder by the pattern's size, so that the sums
// with band and surface offsets that follow stay far from the integer limits whatever origin the
// application set. A hatch repeats every 8 pixels and a pattern brush with its bitmap; a solid
// brush is dithered by the device in cells of at most 16 a side, and 720720 is a multiple of
// every such size.
LONG PatternRemainder(LONG v, LONG period) {
  if (period <= 0) return v;
  const LONG r = LONG(LONGLONG(v) % period);
  return r < 0 ? r + period : r;
}

POINTL ReducedOrigin(const Brush *brush, POINT origin) {
  LONG cx = 720720, cy = 720720;
  if (brush && brush->style == BS_HATCHED) {
    cx = cy = 8;
  } else if (brush && brush->pattern && brush->pattern->Width() > 0 && brush->pattern->Height() > 0) {
    cx = brush->pattern->Width();
    cy = brush->pattern->Height();
  }
  return {PatternRemainder(origin.x, cx), PatternRemainder(origin.y, cy)};
}

}  // namespace

BrushSpec SpecOf(const Dc &dc, std::shared_ptr<Brush> brush) {
  BrushSpec b;
  b.brush = std::move(brush);
  b.textColor = dc.s.textColor;
  b.bkColor = dc.s.bkColor;
  b.transparent = dc.s.bkMode == TRANSPARENT;
  b.origin = ReducedOrigin(b.brush.get(), dc.s.brushOrg);
  return b;
}

namespace {

bool HasBrush(const std::shared_ptr<Brush> &b) { return b && b->style != BS_NULL; }
bool HasPen(const Dc &dc) { return dc.s.pen && dc.s.pen->Style() != PS_NULL; }

bool Dev(const Dc &dc, LONG x, LONG y, POINT *out) { return ToDevice(dc.s, x, y, out); }

bool FitsLong(LONGLONG v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The far corner of a rectangle given by a corner and its extents, in device coordinates. Its
// logical coordinates must be LONGs themselves: a sum past them would name another place, and GDI
// draws nothing it cannot place.
bool DevEnd(const Dc &dc, LONG x, LONG y, LONG cx, LONG cy, POINT *out) {
  const LONGLONG ex = LONGLONG(x) + cx, ey = LONGLONG(y) + cy;
  if (!FitsLong(ex) || !FitsLong(ey)) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return false;
  }
  return Dev(dc, LONG(ex), LONG(ey), out);
}

}  // namespace

Op BaseOp(const Dc &dc, Op::Type type) {
  Op op;
  op.type = type;
  op.clip = DrawableRegion(dc);
  op.textColor = dc.s.textColor;
  op.bkColor = dc.s.bkColor;
  op.stretchMode = dc.s.stretchMode;
  return op;
}

namespace {

}  // namespace

std::shared_ptr<Bitmap> SourceBitmap(const Dc &src) {
  if (src.type == DcType::Memory) return src.s.bitmap;
  if (src.type == DcType::Screen) return ScreenBitmap();
  SetLastError(ERROR_NOT_SUPPORTED);
  return nullptr;
}

namespace {

PenSpec PenOf(const Dc &dc) {
  PenSpec p;
  const Pen &pen = *dc.s.pen;
  p.style = pen.style;
  p.color = pen.color;
  p.userStyle = pen.userStyle;
  p.geometric = (pen.style & PS_TYPE_MASK) == PS_GEOMETRIC;
  // A geometric pen's dashes and gaps are logical lengths, as its width is.
  if (p.geometric)
    for (DWORD &v : p.userStyle) v = DWORD(ToDeviceWidth(dc.s, LONG(std::min<DWORD>(v, DWORD(kMaxCoord)))));
  p.width = ToDeviceWidth(dc.s, pen.width);
  if (!p.geometric && p.width > 1) p.geometric = true;  // a wide CreatePen pen is geometric
  if (p.width < 1) p.width = 1;
  return p;
}

// Draws figures, or adds them to the open path.
BOOL DrawFigures(Dc &dc, std::vector<Figure> &&figures, bool fill, bool stroke) {
  if (dc.path.open) {
    try {
      for (Figure &f : figures) dc.path.figures.push_back(std::move(f));
    } catch (const std::bad_alloc &) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    return TRUE;
  }
  fill = fill && HasBrush(dc.s.brush);
  stroke = stroke && HasPen(dc);
  if ((!fill && !stroke) || figures.empty()) return TRUE;
  Op op = BaseOp(dc, Op::Type::Path);
  op.figures = std::move(figures);
  op.fill = fill;
  op.stroke = stroke;
  op.winding = dc.s.polyFillMode == WINDING;
  op.rop2 = dc.s.rop2;
  if (fill) {
    op.useBrush = true;
    op.brush = SpecOf(dc, dc.s.brush);
  }
  if (stroke) {
    op.pen = PenOf(dc);
    LONG style = LONG(op.pen.style & PS_STYLE_MASK);
    op.opaqueGaps = dc.s.bkMode == OPAQUE && style >= PS_DASH && style <= PS_DASHDOTDOT && !op.pen.geometric;
  }
  return SubmitOp(dc, std::move(op));
}

bool Points(const Dc &dc, const POINT *apt, size_t n, std::vector<POINTFIX> *out) {
  try {
    out->reserve(n);
    for (size_t i = 0; i < n; ++i) {
      POINTFIX d;
      if (!ToDeviceFix(dc.s, apt[i].x, apt[i].y, &d)) return false;
      out->push_back(d);
    }
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

// A figure from device points: lines or Beziers after the first point.
Figure MakeFigure(std::vector<POINTFIX> &&pts, bool bezier, bool closed) {
  Figure f;
  f.start = pts.front();
  PathRun run;
  run.bezier = bezier;
  run.points.assign(pts.begin() + 1, pts.end());
  if (!run.points.empty()) f.runs.push_back(std::move(run));
  f.closed = closed;
  return f;
}

POINTFIX DevicePoint(double x, double y) { return {FIX(std::lround(x * FIX_ONE)), FIX(std::lround(y * FIX_ONE))}; }

// Points of a figure built in logical coordinates, each through the DC's whole mapping; ok turns
// false when one leaves GDI's range.
struct LogicalPoints {
  const DcState &s;
  bool ok = true;
  POINTFIX operator()(double x, double y) {
    POINTFIX p = {0, 0};
    if (ok && !MapToFix(s, x, y, &p)) ok = false;
    return p;
  }
};

// The four Beziers of an ellipse in a box, as a closed figure; with corner radii (rx, ry) less
// than half the box, the rounded rectangle. P places a point of the box's space in 28.4.
template <class Place>
Figure RoundFigure(double l, double t, double r, double b, double rx, double ry, Place &&P) {
  constexpr double k = 0.5522847498;  // control distance of a quarter circle
  Figure f;
  f.start = P(r - rx, t);
  f.closed = true;
  auto line = [&](double x, double y) {
    if (f.runs.empty() || f.runs.back().bezier) f.runs.push_back({false, {}});
    f.runs.back().points.push_back(P(x, y));
  };
  auto curve = [&](double x1, double y1, double x2, double y2, double x3, double y3) {
    if (f.runs.empty() || !f.runs.back().bezier) f.runs.push_back({true, {}});
    auto &pts = f.runs.back().points;
    pts.push_back(P(x1, y1));
    pts.push_back(P(x2, y2));
    pts.push_back(P(x3, y3));
  };
  curve(r - rx + k * rx, t, r, t + ry - k * ry, r, t + ry);
  if (b - ry > t + ry) line(r, b - ry);
  curve(r, b - ry + k * ry, r - rx + k * rx, b, r - rx, b);
  if (l + rx < r - rx) line(l + rx, b);
  curve(l + rx - k * rx, b, l, b - ry + k * ry, l, b - ry);
  if (t + ry < b - ry) line(l, t + ry);
  curve(l, t + ry - k * ry, l + rx - k * rx, t, l + rx, t);
  if (r - rx > l + rx) line(r - rx, t);
  return f;
}

Figure RoundFigure(double l, double t, double r, double b, double rx, double ry) {
  return RoundFigure(l, t, r, b, rx, ry, DevicePoint);
}

// The arc of the ellipse in the box (l, t, r, b) from where the ray from its centre through
// (xs, ys) meets it to where the ray through (xe, ye) does, as Beziers of at most a quarter turn:
// the start point, then three points a Bezier. ccw: the arc runs counter-clockwise as the space's
// x axis and its y axis pointing down see it. Equal rays make the whole ellipse.
std::vector<std::pair<double, double>> ArcPoints(double l, double t, double r, double b, double xs, double ys, double xe,
                                                 double ye, bool ccw) {
  const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
  constexpr double kPi = 3.14159265358979323846;
  // The parameter of a ray's point on the ellipse, counted counter-clockwise from the x axis.
  auto angle = [&](double x, double y) {
    const double u = rx > 0 ? (x - cx) / rx : x - cx, v = ry > 0 ? -(y - cy) / ry : -(y - cy);
    return u == 0 && v == 0 ? 0.0 : std::atan2(v, u);
  };
  const double a0 = angle(xs, ys), a1 = angle(xe, ye);
  double sweep = ccw ? a1 - a0 : a0 - a1;
  while (sweep <= 1e-9) sweep += 2 * kPi;
  while (sweep > 2 * kPi + 1e-9) sweep -= 2 * kPi;
  if (!ccw) sweep = -sweep;
  auto at = [&](double a) { return std::make_pair(cx + rx * std::cos(a), cy - ry * std::sin(a)); };
  const int n = std::max(1, int(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
  const double step = sweep / n, k = 4.0 / 3.0 * std::tan(step / 4);
  std::vector<std::pair<double, double>> pts = {at(a0)};
  for (int i = 0; i < n; ++i) {
    const double p = a0 + step * i, q = p + step;
    const auto p0 = at(p), p3 = at(q);
    pts.push_back({p0.first - k * rx * std::sin(p), p0.second - k * ry * std::cos(p)});
    pts.push_back({p3.first + k * rx * std::sin(q), p3.second + k * ry * std::cos(q)});
    pts.push_back(p3);
  }
  return pts;
}

// Which way an arc of the DC runs in logical coordinates: GM_COMPATIBLE keeps the arc direction
// on the device, so a mapping that mirrors the page turns it in logical space; GM_ADVANCED keeps
// it in logical space.
bool LogicalCounterClockwise(const DcState &s) {
  const bool ccw = s.arcDirection == AD_COUNTERCLOCKWISE;
  return s.graphicsMode == GM_COMPATIBLE && DeviceXform(s).Determinant() < 0 ? !ccw : ccw;
}

// A box for the closed shapes: device corners ordered, right and bottom exclusive as Windows
// draws them in GM_COMPATIBLE, and moved inside by half the pen for PS_INSIDEFRAME.
bool ShapeBox(const Dc &dc, int l, int t, int r, int b, double box[4]) {
  RECTL d;
  if (!ToDeviceRect(dc.s, l, t, r, b, &d)) return false;
  double inset = 0;
  if (HasPen(dc) && dc.s.pen->Style() == PS_INSIDEFRAME) {
    LONG w = ToDeviceWidth(dc.s, dc.s.pen->width);
    if (w > 1) inset = (w - 1) / 2.0;
  }
  box[0] = d.left + inset;
  box[1] = d.top + inset;
  const double exclusive = dc.s.graphicsMode == GM_COMPATIBLE ? 1 : 0;
  box[2] = std::max(box[0], d.right - exclusive - inset);
  box[3] = std::max(box[1], d.bottom - exclusive - inset);
  return true;
}

BOOL BlitRect(Dc &dc, const RECTL &dst, BYTE rop3, std::shared_ptr<Brush> brush) {
  Op op = BaseOp(dc, Op::Type::Blt);
  op.dst = dst;
  op.clip = op.clip.Intersect(dst);
  op.rop4 = ROP4(rop3) | ROP4(rop3) << 8;
  if (UsesPattern(rop3)) {
    if (!HasBrush(brush)) return TRUE;
    op.useBrush = true;
    op.brush = SpecOf(dc, std::move(brush));
  }
  return SubmitOp(dc, std::move(op));
}

// USER's brushes by system colour index ((HBRUSH)(COLOR_x + 1)), with the classic defaults.
std::shared_ptr<Brush> BrushFromHandle(HBRUSH hbr) {
  ULONG_PTR v = reinterpret_cast<ULONG_PTR>(hbr);
  if (v >= 1 && v <= 31) {
    static constexpr COLORREF kSys[31] = {
        RGB(200, 200, 200), RGB(0, 0, 0),       RGB(0, 84, 227),    RGB(122, 150, 223), RGB(240, 240, 240),
        RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
        RGB(212, 208, 200), RGB(212, 208, 200), RGB(128, 128, 128), RGB(49, 106, 197),  RGB(255, 255, 255),
        RGB(240, 240, 240), RGB(128, 128, 128), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(255, 255, 255),
        RGB(160, 160, 160), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
        RGB(181, 181, 181), RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(51, 153, 255),
        RGB(240, 240, 240)};
    auto b = std::make_shared<Brush>();
    b->color = kSys[v - 1];
    return b;
  }
  auto b = Ref<Brush>(hbr);
  if (!b) SetLastError(ERROR_INVALID_HANDLE);
  return b;
}

// The destination pixels [*lo, *hi) that show source pixels [a, b) of a source span of sw pixels
// from s0, drawn over |dw| pixels from d0 (dw < 0: leftwards, d0 excluded): each destination
// pixel shows the source pixel under its centre, as the stretches sample.
void ShownBy(LONGLONG a, LONGLONG b, LONGLONG s0, LONGLONG sw, LONGLONG d0, LONGLONG dw, LONGLONG *lo, LONGLONG *hi) {
  const LONGLONG n = dw < 0 ? -dw : dw;
  // The first i whose sample (2i + 1) sw / 2n is at least v: i >= (2 v n - sw) / 2 sw, rounded up.
  auto first = [&](LONGLONG v) {
    const __int128 num = __int128(2) * (v - s0) * n - sw, den = __int128(2) * sw;
    __int128 q = num / den;
    if (num % den != 0 && num > 0) ++q;
    return LONGLONG(std::clamp<__int128>(q, 0, n));
  };
  const LONGLONG ia = first(a), ib = first(b);
  if (dw >= 0) {
    *lo = d0 + ia, *hi = d0 + ib;
  } else {
    *lo = d0 - ib, *hi = d0 - ia;
  }
}

// `shape`: the source pixels that draw (a run-length coded image's), in the source bitmap's
// coordinates; the destination elsewhere is left as it is.
BOOL Stretch(Dc &dc, POINT d0, POINT d1, std::shared_ptr<Bitmap> src, RECTL s, BYTE rop3, COLORREF srcBkColor,
             std::shared_ptr<Bitmap> mask = nullptr, POINTL maskPt = {0, 0}, BYTE bgRop3 = 0,
             const Region *shape = nullptr) {
  // Device points lie within the device's coordinate space, but a source rectangle of a DIB comes
  // as the caller gave it: its extents and the mirrored corners are taken in 64 bits, and one that
  // would not be a LONG is not drawn.
  LONG dw = d1.x - d0.x, dh = d1.y - d0.y;
  const LONGLONG sw64 = LONGLONG(s.right) - s.left, sh64 = LONGLONG(s.bottom) - s.top;
  if (dw == 0 || dh == 0 || sw64 == 0 || sh64 == 0) return TRUE;
  LONGLONG sl = s.left, sr = s.right, st = s.top, sb = s.bottom;
  // A negative extent counts from the pixel at the origin backwards, the origin's pixel
  // included, as Windows mirrors: (x, -w) covers x - w + 1 .. x.
  if (dw < 0) ++d0.x, ++d1.x;
  if (dh < 0) ++d0.y, ++d1.y;
  if (sw64 < 0) ++sl, ++sr;
  if (sh64 < 0) ++st, ++sb;
  if (!FitsLong(sw64) || !FitsLong(-sw64) || !FitsLong(sh64) || !FitsLong(-sh64) || !FitsLong(sl) ||
      !FitsLong(sr) || !FitsLong(st) || !FitsLong(sb)) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return FALSE;
  }
  s = {LONG(sl), LONG(st), LONG(sr), LONG(sb)};
  LONG sw = LONG(sw64), sh = LONG(sh64);
  // A source taken right to left or bottom to top mirrors the destination instead, so the
  // source rectangle a driver sees is always well ordered.
  if (sw < 0) std::swap(s.left, s.right), std::swap(d0.x, d1.x), sw = -sw, dw = -dw;
  if (sh < 0) std::swap(s.top, s.bottom), std::swap(d0.y, d1.y), sh = -sh, dh = -dh;
  bool plain = dw == sw && dh == sh;
  Op op = BaseOp(dc, plain ? Op::Type::Blt : Op::Type::Stretch);
  RECTL box = {std::min(d0.x, d1.x), std::min(d0.y, d1.y), std::max(d0.x, d1.x), std::max(d0.y, d1.y)};
  op.clip = op.clip.Intersect(box);
  if (shape) {
    std::vector<RECTL> shown;
    for (const RECTL &r : shape->Rects()) {
      LONGLONG l, rt, t, b;
      ShownBy(r.left, r.right, s.left, sw, d0.x, dw, &l, &rt);
      ShownBy(r.top, r.bottom, s.top, sh, d0.y, dh, &t, &b);
      if (l < rt && t < b) shown.push_back({LONG(l), LONG(t), LONG(rt), LONG(b)});
    }
    op.clip = op.clip.Intersect(Region::FromRects(shown.data(), shown.size()));
    if (op.clip.IsEmpty()) return TRUE;
  }
  op.src = std::move(src);
  op.srcBkColor = srcBkColor;
  BYTE bg = mask ? bgRop3 : rop3;
  op.rop4 = ROP4(rop3) | ROP4(bg) << 8;
  if (mask) {
    op.mask = std::move(mask);
    op.maskPt = maskPt;
  }
  if (UsesPattern(rop3) || UsesPattern(bg)) {
    if (!HasBrush(dc.s.brush)) return TRUE;
    op.useBrush = true;
    op.brush = SpecOf(dc, dc.s.brush);
  }
  if (plain) {
    op.dst = box;
    op.srcPt = {s.left, s.top};
  } else {
    op.dst = {d0.x, d0.y, d1.x, d1.y};
    op.srcRect = s;
  }
  return SubmitOp(dc, std::move(op));
}

}  // namespace

}  // namespace front
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::front;

ZRKV_BEGIN_API

BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  BYTE rop3 = BYTE(rop >> 16);
  RECTL r;
  if (UsesSource(rop3)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!dc->s.world.AxisAligned()) {
    POINTFIX c[3];
    return TurnedCorners(dc->s, x, y, w, h, c) && TurnedPatBlt(*dc, c, rop3, dc->s.brush);
  }
  if (!ToDeviceRect(dc->s, x, y, LONG(std::clamp<LONGLONG>(LONGLONG(x) + w, INT32_MIN, INT32_MAX)),
                    LONG(std::clamp<LONGLONG>(LONGLONG(y) + h, INT32_MIN, INT32_MAX)), &r))
    return FALSE;
  return BlitRect(*dc, r, rop3, dc->s.brush);
}

BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                       int ySrc, int wSrc, int hSrc, DWORD rop) {
  auto dc = RefDc(hdcDest);
  if (!dc) return FALSE;
  BYTE rop3 = BYTE(rop >> 16);
  POINT d0, d1;
  if (!Dev(*dc, xDest, yDest, &d0) || !DevEnd(*dc, xDest, yDest, wDest, hDest, &d1)) return FALSE;
  POINTFIX turned[3];
  const bool turns = !dc->s.world.AxisAligned();
  if (turns && !TurnedCorners(dc->s, xDest, yDest, wDest, hDest, turned)) return FALSE;
  if (!UsesSource(rop3)) {
    if (turns) return TurnedPatBlt(*dc, turned, rop3, dc->s.brush);
    RECTL r = {std::min(d0.x, d1.x), std::min(d0.y, d1.y), std::max(d0.x, d1.x), std::max(d0.y, d1.y)};
    return BlitRect(*dc, r, rop3, dc->s.brush);
  }
  auto sdc = RefDc(hdcSrc);
  if (!sdc) return FALSE;
  auto src = SourceBitmap(*sdc);
  if (!src) return FALSE;
  POINT s0, s1;
  if (!Dev(*sdc, xSrc, ySrc, &s0) || !DevEnd(*sdc, xSrc, ySrc, wSrc, hSrc, &s1)) return FALSE;
  if (turns) return TurnedBlit(*dc, turned, src, {s0.x, s0.y, s1.x, s1.y}, rop3, nullptr, {0, 0});
  return Stretch(*dc, d0, d1, src, {s0.x, s0.y, s1.x, s1.y}, rop3, sdc->s.bkColor);
}

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  BYTE rop3 = BYTE(rop >> 16);
  if (!UsesSource(rop3)) return PatBlt(hdc, x, y, cx, cy, rop);
  // The source's extent is the destination's in logical units of the source DC: a blit between
  // DCs of different mappings stretches.
  return StretchBlt(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop);
}

BOOL WINAPI MaskBlt(HDC hdcDest, int xDest, int yDest, int width, int height, HDC hdcSrc, int xSrc,
                    int ySrc, HBITMAP hbmMask, int xMask, int yMask, DWORD rop) {
  if (!hbmMask) return BitBlt(hdcDest, xDest, yDest, width, height, hdcSrc, xSrc, ySrc, rop & 0x00FFFFFF);
  auto dc = RefDc(hdcDest);
  if (!dc) return FALSE;
  auto mask = Ref<Bitmap>(hbmMask);
  if (!mask || mask->bpp != 1) {
    SetLastError(mask ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  BYTE fg = BYTE(rop >> 16), bg = BYTE(rop >> 24);
  POINT d0, d1;
  if (!Dev(*dc, xDest, yDest, &d0) || !DevEnd(*dc, xDest, yDest, width, height, &d1)) return FALSE;
  // A mapping that scales the destination scales the mask with it, where the background keeps
  // the destination (as a transparent blit's does).
  const bool scaled = d1.x - d0.x != width || d1.y - d0.y != height;
  if (!dc->s.world.AxisAligned() || (scaled && bg == 0xAA && width > 0 && height > 0)) {
    // Turned or scaled, the mask chooses the pixels the foreground operation draws; the others
    // stay.
    POINTFIX c[3];
    if (!TurnedCorners(dc->s, xDest, yDest, width, height, c)) return FALSE;
    std::shared_ptr<Bitmap> src = mask;
    POINT s0 = {xMask, yMask};
    if (UsesSource(fg)) {
      auto sdc = RefDc(hdcSrc);
      if (!sdc || !(src = SourceBitmap(*sdc)) || !Dev(*sdc, xSrc, ySrc, &s0)) return FALSE;
    }
    return TurnedBlit(*dc, c, src, {s0.x, s0.y, s0.x + width, s0.y + height}, fg, mask, {xMask, yMask});
  }
  std::shared_ptr<Bitmap> src;
  POINT s0 = {0, 0};
  COLORREF srcBk = RGB(255, 255, 255);
  if (UsesSource(fg) || UsesSource(bg)) {
    auto sdc = RefDc(hdcSrc);
    if (!sdc || !(src = SourceBitmap(*sdc)) || !Dev(*sdc, xSrc, ySrc, &s0)) return FALSE;
    srcBk = sdc->s.bkColor;
  } else {
    // A mask without a source still needs a bitmap to blit from: the mask itself serves.
    src = mask;
  }
  if (d1.x - d0.x != width || d1.y - d0.y != height || width <= 0 || height <= 0) {
    if (width == 0 || height == 0) return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);  // masks are not stretched
    return FALSE;
  }
  POINTL maskPt = {xMask, yMask};
  return Stretch(*dc, d0, d1, src, {s0.x, s0.y, s0.x + width, s0.y + height}, fg, srcBk, mask, maskPt, bg);
}

int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc,
                         int ySrc, int SrcWidth, int SrcHeight, const void *lpBits,
                         const BITMAPINFO *lpbmi, UINT iUsage, DWORD rop) {
  auto dc = RefDc(hdc);
  if (!dc) return 0;
  DibFormat f;
  if (!lpBits || !ParseDib(lpbmi, iUsage, &f, &dc->s)) {
    if (!lpBits) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BYTE rop3 = BYTE(rop >> 16);
  POINT d0, d1;
  if (!Dev(*dc, xDest, yDest, &d0) || !DevEnd(*dc, xDest, yDest, DestWidth, DestHeight, &d1)) return 0;
  if (SrcWidth == 0 || SrcHeight == 0 || DestWidth == 0 || DestHeight == 0) return 0;
  // The source rectangle is the caller's, not mapped: its far corner and its size must be LONGs
  // (an extent of INT_MIN has no size, and no height to report).
  const LONGLONG sxEnd = LONGLONG(xSrc) + SrcWidth, syEnd = LONGLONG(ySrc) + SrcHeight;
  const LONGLONG sw = SrcWidth < 0 ? -LONGLONG(SrcWidth) : LONGLONG(SrcWidth);
  const LONGLONG sh = SrcHeight < 0 ? -LONGLONG(SrcHeight) : LONGLONG(SrcHeight);
  if (!FitsLong(sxEnd) || !FitsLong(syEnd) || !FitsLong(sw) || !FitsLong(sh)) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return 0;
  }
  // Only the rows the source rectangle touches are copied out of the caller's bits.
  const LONGLONG sx0 = std::min<LONGLONG>(xSrc, sxEnd), sx1 = std::max<LONGLONG>(xSrc, sxEnd);
  const LONGLONG sy0 = std::min<LONGLONG>(ySrc, syEnd);
  // DIB y counts from the bottom of a bottom-up image.
  const LONGLONG top = f.topDown ? sy0 : LONGLONG(f.height) - sy0 - sh;
  const LONGLONG first = std::clamp<LONGLONG>(top, 0, f.height), last = std::clamp<LONGLONG>(top + sh, 0, f.height);
  if (first >= last || sx1 <= 0 || sx0 >= f.width) return LONG(sh);
  // Source rectangle in the copy: rows from `first`; a bottom-up DIB's rectangle runs upwards
  // in the image, which the row order of the copy has already turned.
  const LONGLONG sTop = top - first, sBottom = sTop + sh;
  if (!FitsLong(sTop) || !FitsLong(sBottom)) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return 0;
  }
  Region drawn;
  auto bm = BitmapFromDib(f, lpBits, LONG(first), LONG(last - first), &drawn);
  if (!bm) return 0;
  RECTL s = {xSrc, LONG(sTop), LONG(sxEnd), LONG(sBottom)};
  if (SrcHeight < 0) std::swap(s.top, s.bottom);
  if (!dc->s.world.AxisAligned()) {
    POINTFIX c[3];
    if (!TurnedCorners(dc->s, xDest, yDest, DestWidth, DestHeight, c)) return 0;
    return TurnedBlit(*dc, c, bm, s, rop3, nullptr, {0, 0}) ? LONG(sh) : 0;
  }
  BOOL ok = Stretch(*dc, d0, d1, bm, s, rop3, CLR_INVALID, nullptr, {0, 0}, 0, f.RunLength() ? &drawn : nullptr);
  return ok ? LONG(sh) : 0;
}

int WINAPI SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc,
                             UINT StartScan, UINT cLines, const void *lpvBits, const BITMAPINFO *lpbmi,
                             UINT ColorUse) {
  auto dc = RefDc(hdc);
  if (!dc) return 0;
  DibFormat f;
  if (!lpvBits || !ParseDib(lpbmi, ColorUse, &f, &dc->s)) {
    if (!lpvBits) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (w > DWORD(kMaxCoord) || h > DWORD(kMaxCoord) || StartScan > UINT(kMaxCoord) || cLines > UINT(kMaxCoord)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (w == 0 || h == 0 || cLines == 0) return 0;
  if (f.RunLength()) {
    // The stream codes the whole image, from its bottom row up: the rows of the source
    // rectangle are decoded and drawn where the stream sets pixels.
    const LONGLONG top = LONGLONG(f.height) - ySrc - LONGLONG(h);
    const LONGLONG first = std::clamp<LONGLONG>(top, 0, f.height), last = std::clamp<LONGLONG>(top + h, 0, f.height);
    if (first >= last || !FitsLong(LONGLONG(xSrc) + LONG(w))) return 0;
    Region drawn;
    auto bm = BitmapFromDib(f, lpvBits, LONG(first), LONG(last - first), &drawn);
    if (!bm) return 0;
    POINT r0;
    if (!DevEnd(*dc, xDest, yDest, 0, LONG(first - top), &r0)) return 0;
    const LONG rows = LONG(last - first);
    POINT r1 = {LONG(r0.x + LONG(w)), r0.y + rows};
    if (!Stretch(*dc, r0, r1, bm, {xSrc, 0, xSrc + LONG(w), rows}, BYTE(SRCCOPY >> 16), CLR_INVALID, nullptr, {0, 0}, 0,
                 &drawn))
      return 0;
    return rows;
  }
  // Row j of the destination (from the top) is image row rb = ySrc + h - 1 - j counted from the
  // bottom (bottom-up DIB) or rt = ySrc + j from the top; the caller's bits hold the scans
  // StartScan .. StartScan + cLines - 1 in the DIB's own order.
  LONG jFirst = -1, jLast = -1;
  for (LONG j = 0; j < LONG(h); ++j) {
    LONGLONG scan = f.topDown ? LONGLONG(ySrc) + j : LONGLONG(ySrc) + LONG(h) - 1 - j;
    if (scan >= StartScan && scan < LONGLONG(StartScan) + cLines) {
      if (jFirst < 0) jFirst = j;
      jLast = j;
    }
  }
  if (jFirst < 0) return 0;
  LONG rows = jLast - jFirst + 1;
  auto bm = MakeBitmap(f.width, rows, f.bpp, true, f.colors, f.masks);
  if (!bm) return 0;
  for (LONG j = jFirst; j <= jLast; ++j) {
    LONGLONG scan = f.topDown ? LONGLONG(ySrc) + j : LONGLONG(ySrc) + LONG(h) - 1 - j;
    size_t index = size_t(scan - StartScan);
    std::memcpy(static_cast<BYTE *>(bm->bits) + size_t(j - jFirst) * size_t(bm->stride),
                static_cast<const BYTE *>(lpvBits) + index * size_t(f.stride), size_t(f.stride));
  }
  POINT d0;
  if (!FitsLong(LONGLONG(xSrc) + LONG(w))) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return 0;
  }
  if (!dc->s.world.AxisAligned()) {
    // Under a turning world transform the bits turn with it, a logical unit a pixel.
    POINTFIX c[3];
    if (!TurnedCorners(dc->s, xDest, double(yDest) + jFirst, double(w), rows, c))
      return 0;
    return TurnedBlit(*dc, c, bm, {xSrc, 0, xSrc + LONG(w), rows}, BYTE(SRCCOPY >> 16), nullptr, {0, 0}) ? rows : 0;
  }
  if (!DevEnd(*dc, xDest, yDest, 0, jFirst, &d0)) return 0;
  POINT d1 = {LONG(d0.x + LONG(w)), d0.y + rows};
  if (!Stretch(*dc, d0, d1, bm, {xSrc, 0, xSrc + LONG(w), rows}, BYTE(SRCCOPY >> 16), CLR_INVALID)) return 0;
  return rows;
}

int WINAPI FillRect(HDC hDC, const RECT *lprc, HBRUSH hbr) {
  auto dc = RefDc(hDC);
  if (!dc) return 0;
  if (!lprc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto brush = BrushFromHandle(hbr);
  if (!brush) return 0;
  if (!dc->s.world.AxisAligned()) {
    POINTFIX c[3];
    return TurnedCorners(dc->s, lprc->left, lprc->top, double(lprc->right) - lprc->left, double(lprc->bottom) - lprc->top, c) &&
           TurnedPatBlt(*dc, c, 0xF0, brush);
  }
  RECTL r;
  if (!ToDeviceRect(dc->s, lprc->left, lprc->top, lprc->right, lprc->bottom, &r)) return 0;
  return BlitRect(*dc, r, 0xF0, brush);
}

int WINAPI FrameRect(HDC hDC, const RECT *lprc, HBRUSH hbr) {
  auto dc = RefDc(hDC);
  if (!dc) return 0;
  if (!lprc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto brush = BrushFromHandle(hbr);
  if (!brush) return 0;
  RECTL r;
  if (!ToDeviceRect(dc->s, lprc->left, lprc->top, lprc->right, lprc->bottom, &r)) return 0;
  if (r.left >= r.right || r.top >= r.bottom) return 1;
  const RECTL sides[4] = {{r.left, r.top, r.right, r.top + 1},
                          {r.left, r.bottom - 1, r.right, r.bottom},
                          {r.left, r.top + 1, r.left + 1, r.bottom - 1},
                          {r.right - 1, r.top + 1, r.right, r.bottom - 1}};
  for (const RECTL &s : sides)
    if (s.left < s.right && s.top < s.bottom && !BlitRect(*dc, s, 0xF0, brush)) return 0;
  return 1;
}

BOOL WINAPI InvertRect(HDC hDC, const RECT *lprc) {
  auto dc = RefDc(hDC);
  if (!dc) return FALSE;
  if (!lprc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECTL r;
  if (!ToDeviceRect(dc->s, lprc->left, lprc->top, lprc->right, lprc->bottom, &r)) return FALSE;
  return BlitRect(*dc, r, 0x55, nullptr);
}

BOOL WINAPI FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr) {
  auto dc = RefDc(hdc);
  auto rgn = Ref<RegionObject>(hrgn);
  if (!dc) return FALSE;
  if (!rgn) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto brush = BrushFromHandle(hbr);
  if (!brush) return FALSE;
  // Region coordinates are logical: each rectangle goes through the mapping. A mapping that only
  // moves keeps the region canonical, so it is moved whole instead of rebuilt; under a turning
  // world transform each rectangle is the region of its four corners.
  const DcState &s = dc->s;
  Region area;
  if (!s.world.AxisAligned()) {
    for (const RECTL &r : rgn->region.Rects()) {
      std::vector<POINTFIX> corners(4);
      const LONG xs[4] = {r.left, r.right, r.right, r.left}, ys[4] = {r.top, r.top, r.bottom, r.bottom};
      for (int i = 0; i < 4; ++i)
        if (!ToDeviceFix(s, xs[i], ys[i], &corners[size_t(i)])) return FALSE;
      Region turned;
      if (!PolygonRegion(corners, SurfaceBounds(*dc), &turned)) return FALSE;
      area = area.Union(turned);
    }
  } else if (s.world.Identity() && s.windowExt.cx == s.viewportExt.cx && s.windowExt.cy == s.viewportExt.cy) {
    // The bounds' corners are the farthest any rectangle's corner moves to.
    RECTL b = rgn->region.Bounds();
    POINT tl, br;
    if (!ToDevice(s, b.left, b.top, &tl) || !ToDevice(s, b.right, b.bottom, &br)) return FALSE;
    area = rgn->region;
    area.Offset(tl.x - b.left, tl.y - b.top);
  } else {
    std::vector<RECTL> rects;
    rects.reserve(rgn->region.Rects().size());
    for (const RECTL &r : rgn->region.Rects()) {
      RECTL d;
      if (!ToDeviceRect(s, r.left, r.top, r.right, r.bottom, &d)) return FALSE;
      rects.push_back(d);
    }
    area = Region::FromRects(rects.data(), rects.size());
  }
  if (area.IsEmpty() || !HasBrush(brush)) return TRUE;
  Op op = BaseOp(*dc, Op::Type::Blt);
  op.clip = op.clip.Intersect(area);
  op.dst = area.Bounds();
  op.rop4 = Rop3OfRop2(dc->s.rop2) * 0x101u;
  op.useBrush = true;
  op.brush = SpecOf(*dc, brush);
  return SubmitOp(*dc, std::move(op));
}

BOOL WINAPI PaintRgn(HDC hdc, HRGN hrgn) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  return FillRgn(hdc, hrgn, static_cast<HBRUSH>(dc->s.hBrush));
}

// The frame is what the region loses when it is shrunk by w pixels at the left and right and by
// h at the top and bottom: the region less its copies moved by w and h in each direction.
BOOL WINAPI FrameRgn(HDC hdc, HRGN hrgn, HBRUSH hbr, int w, int h) {
  if (!RefDc(hdc)) return FALSE;
  auto rgn = Ref<RegionObject>(hrgn);
  if (!rgn) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (w <= 0 || h <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Region inner = rgn->region;
  const LONG moves[4][2] = {{-w, 0}, {w, 0}, {0, -h}, {0, h}};
  for (const auto &m : moves) {
    Region moved = rgn->region;
    moved.Offset(m[0], m[1]);
    inner = inner.Intersect(moved);
  }
  HRGN frame = CreateRectRgn(0, 0, 0, 0);
  auto frameObject = Ref<RegionObject>(frame);
  if (!frameObject) return FALSE;
  frameObject->region = rgn->region.Subtract(inner);
  BOOL ok = FillRgn(hdc, frame, hbr);
  DeleteObject(frame);
  return ok;
}

// ---- Lines ----

BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  POINTFIX d;
  if (!ToDeviceFix(dc->s, x, y, &d)) return FALSE;
  if (lppt) *lppt = dc->s.curPos;
  dc->s.curPos = {x, y};
  if (dc->path.open) {
    Figure f;
    f.start = d;
    dc->path.figures.push_back(std::move(f));
  }
  return TRUE;
}

static BOOL LinesFromCurrent(Dc &dc, const POINT *apt, size_t n, bool bezier) {
  POINTFIX cur;
  if (!ToDeviceFix(dc.s, dc.s.curPos.x, dc.s.curPos.y, &cur)) return FALSE;
  std::vector<POINTFIX> pts;
  if (!Points(dc, apt, n, &pts)) return FALSE;
  dc.s.curPos = apt[n - 1];
  if (dc.path.open) {
    if (dc.path.figures.empty() || dc.path.figures.back().closed) {
      Figure f;
      f.start = cur;
      dc.path.figures.push_back(std::move(f));
    }
    Figure &f = dc.path.figures.back();
    if (f.runs.empty() || f.runs.back().bezier != bezier) f.runs.push_back({bezier, {}});
    auto &run = f.runs.back().points;
    run.insert(run.end(), pts.begin(), pts.end());
    return TRUE;
  }
  pts.insert(pts.begin(), cur);
  std::vector<Figure> figs;
  figs.push_back(MakeFigure(std::move(pts), bezier, false));
  return DrawFigures(dc, std::move(figs), false, true);
}

BOOL WINAPI LineTo(HDC hdc, int x, int y) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  POINT p = {x, y};
  return LinesFromCurrent(*dc, &p, 1, false);
}

BOOL WINAPI PolylineTo(HDC hdc, const POINT *apt, DWORD cpt) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (!apt || cpt == 0 || cpt > DWORD(kMaxCoord)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return LinesFromCurrent(*dc, apt, cpt, false);
}

BOOL WINAPI PolyBezierTo(HDC hdc, const POINT *apt, DWORD cpt) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (!apt || cpt == 0 || cpt % 3 != 0 || cpt > DWORD(kMaxCoord)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return LinesFromCurrent(*dc, apt, cpt, true);
}

static BOOL Figures(HDC hdc, const POINT *apt, const DWORD *counts, size_t nFig, DWORD minPoints, bool closed,
                    bool bezier) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (!apt || !counts || nFig == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<Figure> figs;
  size_t at = 0;
  for (size_t i = 0; i < nFig; ++i) {
    DWORD n = counts[i];
    if (n < minPoints || n > DWORD(kMaxCoord) || (bezier && (n - 1) % 3 != 0)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::vector<POINTFIX> pts;
    if (!Points(*dc, apt + at, n, &pts)) return FALSE;
    at += n;
    figs.push_back(MakeFigure(std::move(pts), bezier, closed));
  }
  return DrawFigures(*dc, std::move(figs), closed, true);
}

BOOL WINAPI Polyline(HDC hdc, const POINT *apt, int cpt) {
  if (cpt < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD n = DWORD(cpt);
  return Figures(hdc, apt, &n, 1, 2, false, false);
}

BOOL WINAPI PolyBezier(HDC hdc, const POINT *apt, DWORD cpt) { return Figures(hdc, apt, &cpt, 1, 4, false, true); }

BOOL WINAPI PolyPolyline(HDC hdc, const POINT *apt, const DWORD *asz, DWORD csz) {
  return Figures(hdc, apt, asz, csz, 2, false, false);
}

BOOL WINAPI Polygon(HDC hdc, const POINT *apt, int cpt) {
  if (cpt < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD n = DWORD(cpt);
  return Figures(hdc, apt, &n, 1, 2, true, false);
}

BOOL WINAPI PolyPolygon(HDC hdc, const POINT *apt, const INT *asz, int csz) {
  if (!asz || csz <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<DWORD> counts;
  for (int i = 0; i < csz; ++i) {
    if (asz[i] < 2) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    counts.push_back(DWORD(asz[i]));
  }
  return Figures(hdc, apt, counts.data(), counts.size(), 2, true, false);
}

BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (!dc->s.world.AxisAligned()) {
    // Turned by the world transform: the rectangle's corners, each mapped.
    LogicalPoints P{dc->s};
    std::vector<POINTFIX> pts = {P(left, top), P(right, top), P(right, bottom), P(left, bottom)};
    if (!P.ok) return FALSE;
    std::vector<Figure> figs;
    figs.push_back(MakeFigure(std::move(pts), false, true));
    return DrawFigures(*dc, std::move(figs), true, true);
  }
  double b[4];
  if (!ShapeBox(*dc, left, top, right, bottom, b)) return FALSE;
  auto P = [](double x, double y) { return POINTFIX{FIX(std::lround(x * FIX_ONE)), FIX(std::lround(y * FIX_ONE))}; };
  std::vector<POINTFIX> pts = {P(b[0], b[1]), P(b[2], b[1]), P(b[2], b[3]), P(b[0], b[3])};
  std::vector<Figure> figs;
  figs.push_back(MakeFigure(std::move(pts), false, true));
  return DrawFigures(*dc, std::move(figs), true, true);
}

BOOL WINAPI RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  std::vector<Figure> figs;
  if (!dc->s.world.AxisAligned()) {
    const double l = std::min(left, right), r = std::max(left, right), t = std::min(top, bottom),
                 b = std::max(top, bottom);
    LogicalPoints P{dc->s};
    figs.push_back(RoundFigure(l, t, r, b, std::min(std::fabs(double(width)) / 2, (r - l) / 2),
                               std::min(std::fabs(double(height)) / 2, (b - t) / 2), P));
    if (!P.ok) return FALSE;
    return DrawFigures(*dc, std::move(figs), true, true);
  }
  double b[4];
  if (!ShapeBox(*dc, left, top, right, bottom, b)) return FALSE;
  double rx, ry;
  if (dc->s.world.Identity()) {
    rx = std::abs(ToDeviceWidth(dc->s, width)) / 2.0;
    ry = std::abs(double(height) * dc->s.viewportExt.cy / dc->s.windowExt.cy) / 2.0;
  } else {
    const Affine m = DeviceXform(dc->s);
    rx = std::fabs(width * m.m11) / 2;
    ry = std::fabs(height * m.m22) / 2;
  }
  figs.push_back(RoundFigure(b[0], b[1], b[2], b[3], std::min(rx, (b[2] - b[0]) / 2), std::min(ry, (b[3] - b[1]) / 2)));
  return DrawFigures(*dc, std::move(figs), true, true);
}

BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (!dc->s.world.AxisAligned()) {
    const double l = left, r = right, t = top, b = bottom;
    LogicalPoints P{dc->s};
    std::vector<Figure> figs;
    figs.push_back(RoundFigure(std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b), std::fabs(r - l) / 2,
                               std::fabs(b - t) / 2, P));
    if (!P.ok) return FALSE;
    return DrawFigures(*dc, std::move(figs), true, true);
  }
  double b[4];
  if (!ShapeBox(*dc, left, top, right, bottom, b)) return FALSE;
  std::vector<Figure> figs;
  figs.push_back(RoundFigure(b[0], b[1], b[2], b[3], (b[2] - b[0]) / 2, (b[3] - b[1]) / 2));
  return DrawFigures(*dc, std::move(figs), true, true);
}

// ---- Arcs ----

namespace {

enum class ArcKind { Arc, Chord, Pie };

// Arc, Chord and Pie: the arc in logical coordinates, each point mapped, closed along its chord
// or through the centre.
BOOL ArcFigure(HDC hdc, int l, int t, int r, int b, int xs, int ys, int xe, int ye, ArcKind kind) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (l == r || t == b) return TRUE;  // an empty box has no ellipse to run along
  std::vector<std::pair<double, double>> arc;
  try {
    arc = ArcPoints(l, t, r, b, xs, ys, xe, ye, LogicalCounterClockwise(dc->s));
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  LogicalPoints P{dc->s};
  Figure f;
  f.start = P(arc[0].first, arc[0].second);
  PathRun curve{true, {}};
  for (size_t i = 1; i < arc.size(); ++i) curve.points.push_back(P(arc[i].first, arc[i].second));
  f.runs.push_back(std::move(curve));
  if (kind == ArcKind::Pie) f.runs.push_back({false, {P((double(l) + r) / 2, (double(t) + b) / 2)}});
  f.closed = kind != ArcKind::Arc;
  if (!P.ok) return FALSE;
  std::vector<Figure> figs;
  figs.push_back(std::move(f));
  return DrawFigures(*dc, std::move(figs), kind != ArcKind::Arc, true);
}

// ArcTo and AngleArc: a line from the current position to the arc's start, then the arc; the
// current position moves to its end.
BOOL ArcFromCurrent(Dc &dc, const std::vector<std::pair<double, double>> &arc) {
  LogicalPoints P{dc.s};
  POINTFIX cur;
  if (!ToDeviceFix(dc.s, dc.s.curPos.x, dc.s.curPos.y, &cur)) return FALSE;
  std::vector<PathRun> runs;
  runs.push_back({false, {P(arc[0].first, arc[0].second)}});
  runs.push_back({true, {}});
  for (size_t i = 1; i < arc.size(); ++i) runs.back().points.push_back(P(arc[i].first, arc[i].second));
  if (!P.ok) return FALSE;
  const auto &end = arc.back();
  if (!(std::fabs(end.first) <= double(kMaxCoord)) || !(std::fabs(end.second) <= double(kMaxCoord))) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return FALSE;
  }
  dc.s.curPos = {LONG(std::lround(end.first)), LONG(std::lround(end.second))};
  if (dc.path.open) {
    if (dc.path.figures.empty() || dc.path.figures.back().closed) {
      Figure f;
      f.start = cur;
      dc.path.figures.push_back(std::move(f));
    }
    for (PathRun &run : runs) dc.path.figures.back().runs.push_back(std::move(run));
    return TRUE;
  }
  Figure f;
  f.start = cur;
  f.runs = std::move(runs);
  std::vector<Figure> figs;
  figs.push_back(std::move(f));
  return DrawFigures(dc, std::move(figs), false, true);
}

}  // namespace

BOOL WINAPI Arc(HDC hdc, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  return ArcFigure(hdc, x1, y1, x2, y2, x3, y3, x4, y4, ArcKind::Arc);
}
BOOL WINAPI Chord(HDC hdc, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  return ArcFigure(hdc, x1, y1, x2, y2, x3, y3, x4, y4, ArcKind::Chord);
}
BOOL WINAPI Pie(HDC hdc, int left, int top, int right, int bottom, int xr1, int yr1, int xr2, int yr2) {
  return ArcFigure(hdc, left, top, right, bottom, xr1, yr1, xr2, yr2, ArcKind::Pie);
}

BOOL WINAPI ArcTo(HDC hdc, int left, int top, int right, int bottom, int xr1, int yr1, int xr2, int yr2) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (left == right || top == bottom) return TRUE;
  try {
    return ArcFromCurrent(*dc, ArcPoints(left, top, right, bottom, xr1, yr1, xr2, yr2, LogicalCounterClockwise(dc->s)));
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

BOOL WINAPI AngleArc(HDC hdc, int x, int y, DWORD r, FLOAT StartAngle, FLOAT SweepAngle) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (r > DWORD(kMaxCoord) || !std::isfinite(StartAngle) || !std::isfinite(SweepAngle)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A sweep of more than a turn goes round again over the same circle: one turn and the rest
  // draw the same line and end at the same place.
  double sweep = SweepAngle;
  if (std::fabs(sweep) > 360) sweep = std::copysign(360 + std::fmod(std::fabs(sweep), 360.0), sweep);
  constexpr double kPi = 3.14159265358979323846;
  const double a0 = double(StartAngle) * kPi / 180, a1 = a0 + sweep * kPi / 180;
  const double rr = double(r);
  // Positive angles turn counter-clockwise whatever the arc direction.
  try {
    std::vector<std::pair<double, double>> arc;
    if (sweep == 0) {
      arc = {{x + rr * std::cos(a0), y - rr * std::sin(a0)}};
    } else {
      const int n = std::max(1, int(std::ceil(std::fabs(sweep) / 90 - 1e-9)));
      const double step = (a1 - a0) / n, k = 4.0 / 3.0 * std::tan(step / 4);
      auto at = [&](double a) { return std::make_pair(x + rr * std::cos(a), y - rr * std::sin(a)); };
      arc.push_back(at(a0));
      for (int i = 0; i < n; ++i) {
        const double p = a0 + step * i, q = p + step;
        const auto p0 = at(p), p3 = at(q);
        arc.push_back({p0.first - k * rr * std::sin(p), p0.second - k * rr * std::cos(p)});
        arc.push_back({p3.first + k * rr * std::sin(q), p3.second + k * rr * std::cos(q)});
        arc.push_back(p3);
      }
    }
    if (arc.size() == 1) {
      // No sweep: the line to the arc's start alone.
      POINT p = {LONG(std::lround(arc[0].first)), LONG(std::lround(arc[0].second))};
      return LinesFromCurrent(*dc, &p, 1, false);
    }
    return ArcFromCurrent(*dc, arc);
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

// ---- Paths ----

BOOL WINAPI BeginPath(HDC hdc) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  dc->path = PathData();
  dc->path.open = true;
  return TRUE;
}

BOOL WINAPI EndPath(HDC hdc) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (!dc->path.open) {
    SetLastError(ERROR_CAN_NOT_COMPLETE);
    return FALSE;
  }
  dc->path.open = false;
  dc->path.closed = true;
  return TRUE;
}

BOOL WINAPI AbortPath(HDC hdc) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  dc->path = PathData();
  return TRUE;
}

BOOL WINAPI CloseFigure(HDC hdc) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (!dc->path.open || dc->path.figures.empty()) {
    SetLastError(ERROR_CAN_NOT_COMPLETE);
    return FALSE;
  }
  dc->path.figures.back().closed = true;
  return TRUE;
}

static BOOL UsePath(HDC hdc, bool fill, bool stroke) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (!dc->path.closed) {
    SetLastError(ERROR_CAN_NOT_COMPLETE);
    return FALSE;
  }
  std::vector<Figure> figs = std::move(dc->path.figures);
  dc->path = PathData();
  // Figures of a single point draw nothing and are dropped.
  figs.erase(std::remove_if(figs.begin(), figs.end(), [](const Figure &f) { return f.runs.empty(); }), figs.end());
  if (fill)
    for (Figure &f : figs) f.closed = true;
  return DrawFigures(*dc, std::move(figs), fill, stroke);
}

BOOL WINAPI FillPath(HDC hdc) { return UsePath(hdc, true, false); }
BOOL WINAPI StrokePath(HDC hdc) { return UsePath(hdc, false, true); }
BOOL WINAPI StrokeAndFillPath(HDC hdc) { return UsePath(hdc, true, true); }

ZRKV_END_API
