// Images made a pixel at a time on the device: blits onto a parallelogram (PlgBlt, and every
// blit under a world transform that turns), GradientFill and AlphaBlend. None of them is a DDI
// call the driver hooks: each is drawn as the device pixels it gives, copied by an ordinary blit
// through a clip of exactly those pixels, so that the driver's own blit prints them.
#include "gdi/engine/pixels.h"
#include "gdi/front/front.h"

#include <algorithm>
#include <cmath>
#include <new>

ZRKV_INTERNAL_NAMESPACE {
namespace front {

namespace {

// Rows of an image made at once: a strip of the page at most this many pixels large.
constexpr LONGLONG kStripPixels = 1 << 20;

struct Vec {
  double x, y;
};
Vec Of(POINTFIX p) { return {double(p.x) / FIX_ONE, double(p.y) / FIX_ONE}; }

// A parallelogram of the device: the point for (0, 0) and the edges to (1, 0) and (0, 1). A
// device pixel's centre has the coordinates (u, v) in it.
struct Frame {
  Vec o, e1, e2;
  double det = 0;
  Frame(POINTFIX a, POINTFIX b, POINTFIX c) : o(Of(a)) {
    const Vec pb = Of(b), pc = Of(c);
    e1 = {pb.x - o.x, pb.y - o.y};
    e2 = {pc.x - o.x, pc.y - o.y};
    det = e1.x * e2.y - e1.y * e2.x;
  }
  void At(LONG px, LONG py, double *u, double *v) const {
    const double qx = px + 0.5 - o.x, qy = py + 0.5 - o.y;
    *u = (qx * e2.y - qy * e2.x) / det;
    *v = (e1.x * qy - e1.y * qx) / det;
  }
  // The device pixels around it (the far corner is o + e1 + e2).
  RECTL Box() const {
    const double xs[4] = {o.x, o.x + e1.x, o.x + e2.x, o.x + e1.x + e2.x};
    const double ys[4] = {o.y, o.y + e1.y, o.y + e2.y, o.y + e1.y + e2.y};
    return {LONG(std::floor(*std::min_element(xs, xs + 4))), LONG(std::floor(*std::min_element(ys, ys + 4))),
            LONG(std::ceil(*std::max_element(xs, xs + 4))), LONG(std::ceil(*std::max_element(ys, ys + 4)))};
  }
};

// Makes the image over the frame's box, strip by strip: pixel(u, v, &rgb) says whether the pixel
// at (u, v) is drawn and in which colour (0x00RRGGBB). Each strip is one SRCCOPY blit through the
// region of its drawn pixels (or `rop3` with the DC's brush when given).
template <class Pixel>
BOOL DrawFrame(Dc &dc, const Frame &f, Pixel &&pixel, BYTE rop3 = 0xCC, std::shared_ptr<Brush> brush = nullptr) {
  if (!(std::fabs(f.det) > 1e-9) || !std::isfinite(f.det)) return TRUE;  // a flat parallelogram covers nothing
  const Region drawable = DrawableRegion(dc);
  const RECTL limit = drawable.Bounds(), box = f.Box();
  const RECTL area = {std::max(limit.left, box.left), std::max(limit.top, box.top), std::min(limit.right, box.right),
                      std::min(limit.bottom, box.bottom)};
  if (area.left >= area.right || area.top >= area.bottom) return TRUE;
  const LONG width = area.right - area.left;
  const LONG rows = LONG(std::max<LONGLONG>(1, std::min<LONGLONG>(area.bottom - area.top, kStripPixels / width)));
  try {
    for (LONG top = area.top; top < area.bottom; top += rows) {
      const LONG h = std::min(rows, area.bottom - top);
      auto image = MakeBitmap(width, h, 32, true, {}, nullptr);
      if (!image) return FALSE;
      std::vector<Region::Span> spans;
      for (LONG y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(static_cast<BYTE *>(image->bits) + size_t(y) * size_t(image->stride));
        LONG runStart = -1;
        for (LONG x = 0; x <= width; ++x) {
          bool in = false;
          if (x < width) {
            double u, v;
            f.At(area.left + x, top + y, &u, &v);
            COLORREF rgb = 0;
            in = pixel(u, v, &rgb);
            if (in) row[x] = uint32_t(GetRValue(rgb)) << 16 | uint32_t(GetGValue(rgb)) << 8 | GetBValue(rgb);
          }
          if (in && runStart < 0) runStart = x;
          if (!in && runStart >= 0) {
            spans.push_back({top + y, area.left + runStart, area.left + x});
            runStart = -1;
          }
        }
      }
      if (spans.empty()) continue;
      Op op = BaseOp(dc, Op::Type::Blt);
      op.clip = drawable.Intersect(Region::FromSpans(spans));
      if (op.clip.IsEmpty()) continue;
      op.dst = {area.left, top, area.right, top + h};
      op.src = std::move(image);
      op.srcPt = {0, 0};
      op.rop4 = ROP4(rop3) | ROP4(rop3) << 8;
      if (RopUsesPattern(rop3)) {
        if (!brush || brush->style == BS_NULL) return TRUE;
        op.useBrush = true;
        op.brush = SpecOf(dc, brush);
      }
      if (!SubmitOp(dc, std::move(op))) return FALSE;
    }
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

// The pixel of a source rectangle at (u, v) of it: false outside the bitmap (or where the mask
// has 0). Extents may be negative: the rectangle then runs backwards from its first corner.
struct Sampler {
  PixelView view, maskView;
  const Bitmap &src;
  const Bitmap *mask = nullptr;
  RECTL rect;
  POINTL maskPt = {0, 0};
  COLORREF text = 0, back = RGB(255, 255, 255);  // a monochrome device bitmap's two colours
  bool ok = false;

  Sampler(const Bitmap &b, const RECTL &r, const Bitmap *m, POINTL mp) : src(b), mask(m), rect(r), maskPt(mp) {
    ok = ViewOfSurface(b.pso, &view) && (!m || ViewOfSurface(m->pso, &maskView));
  }
  static LONG Index(LONG from, LONG to, double t) {
    const double at = from + t * (to - from);
    return to >= from ? LONG(std::floor(at)) : LONG(std::ceil(at)) - 1;
  }
  bool At(double u, double v, COLORREF *rgb, LONG *sx = nullptr, LONG *sy = nullptr) const {
    if (u < 0 || u >= 1 || v < 0 || v >= 1) return false;
    const LONG x = Index(rect.left, rect.right, u), y = Index(rect.top, rect.bottom, v);
    if (x < 0 || y < 0 || x >= view.cx || y >= view.cy) return false;
    if (mask) {
      const LONG mx = maskPt.x + (x - std::min(rect.left, rect.right)), my = maskPt.y + (y - std::min(rect.top, rect.bottom));
      if (mx < 0 || my < 0 || mx >= maskView.cx || my >= maskView.cy) return false;
      uint32_t bit = 0;
      ReadMaskRow(maskView, mx, my, 1, &bit);
      if (!bit) return false;
    }
    uint32_t value = 0;
    ReadRow(view, x, y, 1, &value);
    *rgb = src.monoDevice ? (value ? back : text) : BitmapPixelRgb(src, value);
    if (sx) *sx = x, *sy = y;
    return true;
  }
};

BYTE Channel(COLOR16 c) { return BYTE(c >> 8); }

}  // namespace

bool TurnedCorners(const DcState &s, double x, double y, double cx, double cy, POINTFIX corners[3]) {
  return MapToFix(s, x, y, &corners[0]) && MapToFix(s, x + cx, y, &corners[1]) && MapToFix(s, x, y + cy, &corners[2]);
}

BOOL TurnedPatBlt(Dc &dc, const POINTFIX corners[3], BYTE rop3, std::shared_ptr<Brush> brush) {
  const POINTFIX far = {corners[1].x + corners[2].x - corners[0].x, corners[1].y + corners[2].y - corners[0].y};
  Region shape;
  if (!PolygonRegion({corners[0], corners[1], far, corners[2]}, SurfaceBounds(dc), &shape)) return FALSE;
  if (shape.IsEmpty()) return TRUE;
  Op op = BaseOp(dc, Op::Type::Blt);
  op.clip = op.clip.Intersect(shape);
  op.dst = shape.Bounds();
  op.rop4 = ROP4(rop3) | ROP4(rop3) << 8;
  if (RopUsesPattern(rop3)) {
    if (!brush || brush->style == BS_NULL) return TRUE;
    op.useBrush = true;
    op.brush = SpecOf(dc, std::move(brush));
  }
  return SubmitOp(dc, std::move(op));
}

BOOL TurnedBlit(Dc &dc, const POINTFIX corners[3], const std::shared_ptr<Bitmap> &src, const RECTL &srcRect,
                BYTE rop3, const std::shared_ptr<Bitmap> &mask, POINTL maskPt) {
  if (!src) return FALSE;
  Sampler sampler(*src, srcRect, mask.get(), maskPt);
  if (!sampler.ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  sampler.text = dc.s.textColor;
  sampler.back = dc.s.bkColor;
  const Frame f(corners[0], corners[1], corners[2]);
  return DrawFrame(dc, f, [&](double u, double v, COLORREF *rgb) { return sampler.At(u, v, rgb); }, rop3, dc.s.brush);
}

}  // namespace front
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::front;

ZRKV_BEGIN_API

BOOL WINAPI PlgBlt(HDC hdcDest, const POINT *lpPoint, HDC hdcSrc, int xSrc, int ySrc, int width, int height,
                   HBITMAP hbmMask, int xMask, int yMask) {
  auto dc = RefDc(hdcDest);
  if (!dc) return FALSE;
  auto sdc = RefDc(hdcSrc);
  if (!sdc) return FALSE;
  if (!lpPoint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<Bitmap> mask;
  if (hbmMask && (!(mask = Ref<Bitmap>(hbmMask)) || mask->bpp != 1)) {
    SetLastError(mask ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto src = SourceBitmap(*sdc);
  if (!src) return FALSE;
  POINT s0, s1;
  if (!ToDevice(sdc->s, xSrc, ySrc, &s0) || !ToDevice(sdc->s, LONG(std::clamp<LONGLONG>(LONGLONG(xSrc) + width, INT32_MIN, INT32_MAX)),
                                                         LONG(std::clamp<LONGLONG>(LONGLONG(ySrc) + height, INT32_MIN, INT32_MAX)), &s1))
    return FALSE;
  POINTFIX corners[3];
  for (int i = 0; i < 3; ++i)
    if (!MapToFix(dc->s, lpPoint[i].x, lpPoint[i].y, &corners[i])) return FALSE;
  return TurnedBlit(*dc, corners, src, {s0.x, s0.y, s1.x, s1.y}, 0xCC, mask, {xMask, yMask});
}

BOOL WINAPI GradientFill(HDC hdc, PTRIVERTEX pVertex, ULONG nVertex, PVOID pMesh, ULONG nMesh, ULONG ulMode) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (!pVertex || !pMesh || nVertex == 0 || ulMode > GRADIENT_FILL_TRIANGLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto colour = [](const TRIVERTEX &v) { return RGB(Channel(v.Red), Channel(v.Green), Channel(v.Blue)); };
  auto corner = [&](double x, double y, POINTFIX *p) { return MapToFix(dc->s, x, y, p); };
  for (ULONG i = 0; i < nMesh; ++i) {
    if (ulMode == GRADIENT_FILL_TRIANGLE) {
      const GRADIENT_TRIANGLE &t = static_cast<const GRADIENT_TRIANGLE *>(pMesh)[i];
      if (t.Vertex1 >= nVertex || t.Vertex2 >= nVertex || t.Vertex3 >= nVertex) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      const TRIVERTEX &a = pVertex[t.Vertex1], &b = pVertex[t.Vertex2], &c = pVertex[t.Vertex3];
      POINTFIX p[3];
      if (!corner(a.x, a.y, &p[0]) || !corner(b.x, b.y, &p[1]) || !corner(c.x, c.y, &p[2])) return FALSE;
      // Barycentric: (u, v) are the weights of the second and third vertices.
      auto mix = [](COLOR16 ca, COLOR16 cb, COLOR16 cc, double u, double v) {
        const double m = (1 - u - v) * ca + u * cb + v * cc;
        return BYTE(std::clamp(std::floor(m / 256.0), 0.0, 255.0));
      };
      if (!DrawFrame(*dc, Frame(p[0], p[1], p[2]), [&](double u, double v, COLORREF *rgb) {
            if (u < 0 || v < 0 || u + v > 1) return false;
            *rgb = RGB(mix(a.Red, b.Red, c.Red, u, v), mix(a.Green, b.Green, c.Green, u, v), mix(a.Blue, b.Blue, c.Blue, u, v));
            return true;
          }))
        return FALSE;
    } else {
      const GRADIENT_RECT &r = static_cast<const GRADIENT_RECT *>(pMesh)[i];
      if (r.UpperLeft >= nVertex || r.LowerRight >= nVertex) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      const TRIVERTEX &a = pVertex[r.UpperLeft], &b = pVertex[r.LowerRight];
      // The rectangle's corners in order, whichever way the vertices were given; the colour runs
      // from the upper-left vertex's to the lower-right's, across or down.
      const double l = std::min(a.x, b.x), t = std::min(a.y, b.y), rr = std::max(a.x, b.x), bb = std::max(a.y, b.y);
      POINTFIX p[3];
      if (!corner(l, t, &p[0]) || !corner(rr, t, &p[1]) || !corner(l, bb, &p[2])) return FALSE;
      const bool across = ulMode == GRADIENT_FILL_RECT_H;
      const bool backwards = across ? a.x > b.x : a.y > b.y;
      const COLORREF from = colour(backwards ? b : a), to = colour(backwards ? a : b);
      if (!DrawFrame(*dc, Frame(p[0], p[1], p[2]), [&](double u, double v, COLORREF *rgb) {
            if (u < 0 || u >= 1 || v < 0 || v >= 1) return false;
            const double k = across ? u : v;
            auto lerp = [k](BYTE x, BYTE y) { return BYTE(std::lround(x + (double(y) - x) * k)); };
            *rgb = RGB(lerp(GetRValue(from), GetRValue(to)), lerp(GetGValue(from), GetGValue(to)),
                       lerp(GetBValue(from), GetBValue(to)));
            return true;
          }))
        return FALSE;
    }
  }
  return TRUE;
}

// The source over the destination, by the constant alpha and (AC_SRC_ALPHA) the source's own
// premultiplied alpha. A memory or screen DC's pixels are read back and blended; a printer's page
// cannot be read, so the source is blended over white paper there. Pixels the source leaves
// wholly transparent are not drawn at all.
BOOL WINAPI AlphaBlend(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc,
                       int xoriginSrc, int yoriginSrc, int wSrc, int hSrc, BLENDFUNCTION ftn) {
  auto dc = RefDc(hdcDest);
  if (!dc) return FALSE;
  auto sdc = RefDc(hdcSrc);
  if (!sdc) return FALSE;
  if (ftn.BlendOp != AC_SRC_OVER || (ftn.AlphaFormat & ~AC_SRC_ALPHA) || wDest < 0 || hDest < 0 || wSrc < 0 ||
      hSrc < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto src = SourceBitmap(*sdc);
  if (!src) return FALSE;
  POINT s0, s1;
  if (!ToDevice(sdc->s, xoriginSrc, yoriginSrc, &s0) ||
      !ToDevice(sdc->s, LONG(std::min<LONGLONG>(LONGLONG(xoriginSrc) + wSrc, INT32_MAX)),
                LONG(std::min<LONGLONG>(LONGLONG(yoriginSrc) + hSrc, INT32_MAX)), &s1))
    return FALSE;
  const RECTL s = {std::min(s0.x, s1.x), std::min(s0.y, s1.y), std::max(s0.x, s1.x), std::max(s0.y, s1.y)};
  // The source rectangle must lie in the source, and per-pixel alpha needs 32-bit pixels.
  if (s.left < 0 || s.top < 0 || s.right > src->Width() || s.bottom > src->Height() ||
      ((ftn.AlphaFormat & AC_SRC_ALPHA) && src->bpp != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!wDest || !hDest || s.left == s.right || s.top == s.bottom) return TRUE;
  POINTFIX corners[3];
  if (!TurnedCorners(dc->s, xoriginDest, yoriginDest, wDest, hDest, corners)) return FALSE;
  Sampler sampler(*src, s, nullptr, {0, 0});
  PixelView below;
  std::shared_ptr<Bitmap> target =
      dc->type == DcType::Memory ? dc->s.bitmap : dc->type == DcType::Screen ? ScreenBitmap() : nullptr;
  const bool readable = target && ViewOfSurface(target->pso, &below);
  if (!sampler.ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Frame f(corners[0], corners[1], corners[2]);
  const double constant = ftn.SourceConstantAlpha / 255.0;
  const bool perPixel = (ftn.AlphaFormat & AC_SRC_ALPHA) != 0;
  return DrawFrame(*dc, f, [&](double u, double v, COLORREF *rgb) {
    COLORREF c;
    LONG sx = 0, sy = 0;
    if (!sampler.At(u, v, &c, &sx, &sy)) return false;
    double a = constant;
    if (perPixel) {
      uint32_t value = 0;
      ReadRow(sampler.view, sx, sy, 1, &value);
      a *= (value >> 24) / 255.0;
    }
    if (a <= 0) return false;
    // The destination pixel this sample lands on: found again from (u, v), as the image is made
    // row by row over the frame's box.
    COLORREF d = RGB(255, 255, 255);
    if (readable) {
      const double px = f.o.x + u * f.e1.x + v * f.e2.x, py = f.o.y + u * f.e1.y + v * f.e2.y;
      const LONG dx = LONG(std::floor(px)), dy = LONG(std::floor(py));
      if (dx >= 0 && dy >= 0 && dx < below.cx && dy < below.cy) {
        uint32_t value = 0;
        ReadRow(below, dx, dy, 1, &value);
        d = BitmapPixelRgb(*target, value);
      }
    }
    // Premultiplied sources already carry their alpha in the colour; straight ones get it here.
    const double k = perPixel ? constant : a;
    auto blend = [&](BYTE sc, BYTE dcl) { return BYTE(std::clamp(std::lround(sc * k + dcl * (1 - a)), 0L, 255L)); };
    *rgb = RGB(blend(GetRValue(c), GetRValue(d)), blend(GetGValue(c), GetGValue(d)), blend(GetBValue(c), GetBValue(d)));
    return true;
  });
}

ZRKV_END_API
