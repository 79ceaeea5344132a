// The paint and path hooks. A stroke in PagePlaneMode is walked here: its points rounded to
// pixels and mapped into the planes, each segment clipped to the page and the clip region,
// given the extra lines of the doubled resolution and of the line adjustment, and handed to one
// of the line rasterizers with the stroke's dash state.
#include <algorithm>
#include <cmath>

#include "draw_hooks.h"
#include "hooks.h"
#include "layout/imposition.h"
#include "plane_blit.h"
#include "screens.h"

namespace {

constexpr DWORD kLineAdjustment = 0x8;  // DetailFlags

bool DoubledLines(const DriverPdev* pdev) { return pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES); }
bool TwoByTwo(const DriverPdev* pdev) { return pdev->sDpi == 300 && (pdev->wResFlags & RES_UPSCALED_300); }

// The band bitmap of an EngineBandMode device, locked for one engine call.
class BandLock {
 public:
  explicit BandLock(DriverPdev* pdev) : so_(pdev->hsurfPrimary ? EngLockSurface(pdev->hsurfPrimary) : nullptr) {}
  ~BandLock() {
    if (so_) EngUnlockSurface(so_);
  }
  BandLock(const BandLock&) = delete;
  BandLock& operator=(const BandLock&) = delete;
  SURFOBJ* get() const { return so_; }

 private:
  SURFOBJ* so_;
};

// Who draws a call: the engine on a surface other than the device surface, the engine on the band
// bitmap in EngineBandMode, the driver in PagePlaneMode.
template <class Engine, class Planes>
BOOL RouteDrawing(SURFOBJ* pso, Engine engine, Planes planes) {
  if (!pso || pso->iType != STYPE_DEVICE) return engine(pso);
  DriverPdev* pdev = PlaneTargetPdev(pso);
  if (!pdev) return FALSE;
  if (!EngineBandMode(pdev)) return planes();
  BandLock band(pdev);
  return band.get() ? engine(band.get()) : FALSE;
}

// The DriverPdev behind a hook's surface, or null.
DriverPdev* HookPdev(SURFOBJ* pso) { return PlaneTargetPdev(pso); }
bool DeviceSurface(SURFOBJ* pso) { return pso && pso->iType == STYPE_DEVICE; }

// The page in plane coordinates with inclusive edges, kept inside the planes; empty (left >
// right) when there is no page.
RECTL PagePlaneRect(const DriverPdev* pdev) {
  RECTL page = {0, 0, pdev->sizlPage.cx, pdev->sizlPage.cy};
  MapRectToPlanes(pdev, &page);
  const LONG dots = LONG(std::min<ULONG64>(ULONG64(pdev->cbPlaneLine) * 8 / ((pdev->wResFlags & RES_TWO_BIT) ? 2 : 1),
                                           0x7FFFFFF8));
  const LONG lines = LONG(std::min<ULONG64>(
      {ULONG64(pdev->cyPlane) * (DoubledLines(pdev) || TwoByTwo(pdev) ? 2 : 1), ULONG64(pdev->cyPageAlloc), 0x7FFFFFFF}));
  return {std::max<LONG>(page.left, 0), std::max<LONG>(page.top, 0), std::min(page.right, dots) - 1,
          std::min(page.bottom, lines) - 1};
}

// A logical rectangle (exclusive edges) cut to the page and mapped into the planes as an
// inclusive clip rectangle; FALSE when nothing of it is on the page.
bool PlaneClipRect(const DriverPdev* pdev, const RECTL& logical, const RECTL& pagePlanes, RECTL* out) {
  RECTL r = {std::max<LONG>(logical.left, 0), std::max<LONG>(logical.top, 0), std::min(logical.right, pdev->sizlPage.cx),
             std::min(logical.bottom, pdev->sizlPage.cy)};
  if (r.left >= r.right || r.top >= r.bottom) return false;
  MapRectToPlanes(pdev, &r);
  *out = {std::max(r.left, pagePlanes.left), std::max(r.top, pagePlanes.top), std::min(r.right - 1, pagePlanes.right),
          std::min(r.bottom - 1, pagePlanes.bottom)};
  return out->left <= out->right && out->top <= out->bottom;
}

// A FIX coordinate (28.4) to the nearest pixel, halves up.
LONG FixToPixel(FIX v) { return ((v >> 3) + 1) >> 1; }

// The brush of a segment: the BRUSHOBJ's own realization, the engine's for a pattern brush, or
// the device's solid brush for the colour.
RealizedBrush* SegmentBrush(DriverPdev* pdev, SURFOBJ* pso, BRUSHOBJ* pbo) {
  if (pbo->pvRbrush) return static_cast<RealizedBrush*>(pbo->pvRbrush);
  const ULONG c = pbo->iSolidColor;
  if (c == 0xFFFFFFFFu) return static_cast<RealizedBrush*>(BRUSHOBJ_pvGetRbrush(pbo));
  if (pdev->iSolidColor != c || !pdev->prbSolid) {
    if (!RealizeDriverBrush(nullptr, pso, nullptr, nullptr, nullptr, c | RB_DITHERCOLOR)) return nullptr;
    pdev->iSolidColor = c;
  }
  return pdev->prbSolid;
}

// Smallest n not below max(|dx|, |dy|) with n * n >= dx * dx + dy * dy.
LONG64 CeilLength(LONG64 dx, LONG64 dy) {
  const LONG64 s = dx * dx + dy * dy;
  LONG64 n = LONG64(std::sqrt(double(s)));
  while (n > 0 && (n - 1) * (n - 1) >= s) --n;
  while (n * n < s) ++n;
  return std::max({n, dx < 0 ? -dx : dx, dy < 0 ? -dy : dy});
}

// An edge of a clip rectangle moved with an extra line: toward 0 only when it stays >= 0.
LONG MoveEdge(LONG e, LONG d) { return d >= 0 || e >= -d ? e + d : e; }

struct ExtraLine {
  POINTL a, b;
  bool drawn;
};

ExtraLine ShiftedLine(const RECTL& r, const RECTL& page, POINTL p1, POINTL p2, LONG dx, LONG dy) {
  RECTL s = {MoveEdge(r.left, dx), MoveEdge(r.top, dy), MoveEdge(r.right, dx), MoveEdge(r.bottom, dy)};
  // The extra lines may leave the clip rectangle by their shift, never the page.
  s = {std::max(s.left, page.left), std::max(s.top, page.top), std::min(s.right, page.right),
       std::min(s.bottom, page.bottom)};
  ExtraLine e = {{p1.x + dx, p1.y + dy}, {p2.x + dx, p2.y + dy}, false};
  e.drawn = s.left <= s.right && s.top <= s.bottom && ClipSegment(&s, &e.a, &e.b);
  return e;
}

using LineRasterizer = BOOL (*)(DriverPdev*, POINTL*, POINTL*, RealizedBrush*, BOOL, BOOL, BOOL, BOOL, LINEATTRS*,
                                StyleState*);
// [two-bit][colour][mask-pen]
constexpr LineRasterizer kRasterizers[2][2][2] = {
    {{DrawLine1bppMono, DrawLineAnd1bppMono}, {DrawLine1bppColor, DrawLineAnd1bppColor}},
    {{DrawLine2bppMono, DrawLineAnd2bppMono}, {DrawLine2bppColor, DrawLineAnd2bppColor}},
};

// Puts the brush's own colour back whatever way the stroke ends.
class SolidColourKeeper {
 public:
  explicit SolidColourKeeper(BRUSHOBJ* pbo) : pbo_(pbo), kept_(pbo->iSolidColor) {}
  ~SolidColourKeeper() { pbo_->iSolidColor = kept_; }
  SolidColourKeeper(const SolidColourKeeper&) = delete;
  SolidColourKeeper& operator=(const SolidColourKeeper&) = delete;

 private:
  BRUSHOBJ* pbo_;
  ULONG kept_;
};

// One segment against a complex clip: each of its rectangles, cut to the clip's bounds and the
// page, in enumeration order; the dash state runs on from piece to piece.
BOOL DrawSegmentComplexClip(DriverPdev* pdev, SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, const RECTL& page,
                            POINTL from, POINTL to, LINEATTRS* la, StyleState* st, MIX mix) {
  BOOL result = TRUE;
  EnumClipRects(pco, CD_ANY, [&](const RECTL& c) {
    const RECTL& b = pco->rclBounds;
    const RECTL piece = {std::max(c.left, b.left), std::max(c.top, b.top), std::min(c.right, b.right),
                         std::min(c.bottom, b.bottom)};
    RECTL planes;
    if (PlaneClipRect(pdev, piece, page, &planes))
      result = DrawClippedSegment(pdev, pso, pbo, &planes, from, to, la, st, mix);
    return TRUE;
  });
  return result;
}

}  // namespace

BOOL ClipSegment(const RECTL* r, POINTL* a, POINTL* b) {
  LONG64 ax = a->x, ay = a->y, bx = b->x, by = b->y;
  const LONG64 left = r->left, right = r->right, top = r->top, bottom = r->bottom;
  // The y of the line a-b at x = e, and its x at y = e, truncated toward zero.
  auto yAt = [&](LONG64 e) { return ((ay - by) * e - ay * bx + by * ax) / (ax - bx); };
  auto xAt = [&](LONG64 e) { return ((ax - bx) * e - by * ax + ay * bx) / (ay - by); };
  if (ax == bx) {
    if (ax < left || ax > right) return FALSE;
  } else {
    for (int end = 0; end < 2; ++end) {
      LONG64& px = end ? bx : ax;
      LONG64& py = end ? by : ay;
      if (px >= left && px <= right) continue;
      const LONG64 edge = px < left ? left : right;
      const LONG64 y = yAt(edge);
      if (y < top || y > bottom) return FALSE;
      py = y;
      px = edge;
    }
  }
  if (ay == by) {
    if (ay < top || ay > bottom) return FALSE;
  } else {
    for (int end = 0; end < 2; ++end) {
      LONG64& px = end ? bx : ax;
      LONG64& py = end ? by : ay;
      if (py >= top && py <= bottom) continue;
      const LONG64 edge = py < top ? top : bottom;
      const LONG64 x = xAt(edge);
      if (x < left || x > right) return FALSE;
      px = x;
      py = edge;
    }
  }
  // Every coordinate now lies within the rectangle's edges.
  *a = {LONG(ax), LONG(ay)};
  *b = {LONG(bx), LONG(by)};
  return ax == bx && ay == by ? FALSE : TRUE;
}

BOOL DrawSegment(DriverPdev* pdev, POINTL p1, POINTL p2, RealizedBrush* rb, BOOL xMajor, BOOL vertical,
                 BOOL horizontal, BOOL reversed, LINEATTRS* la, StyleState* st, MIX mix) {
  const LineRasterizer draw = kRasterizers[(pdev->wResFlags & RES_TWO_BIT) ? 1 : 0][HasColorPlanes(pdev) ? 1 : 0]
                                          [mix == 0x0909 ? 1 : 0];
  return draw(pdev, &p1, &p2, rb, xMajor, vertical, horizontal, reversed, la, st);
}

BOOL DrawClippedSegment(DriverPdev* pdev, SURFOBJ* pso, BRUSHOBJ* pbo, const RECTL* clip, POINTL a, POINTL b,
                        LINEATTRS* la, StyleState* st, MIX mix) {
  if (a.x == b.x && a.y == b.y) return TRUE;
  const bool doubled = DoubledLines(pdev);
  bool xMajor = false;
  if (a.x != b.x) {
    const LONG64 k = (LONG64(b.y) - a.y) / (LONG64(b.x) - a.x);
    xMajor = k == 0 || (doubled && k >= -1 && k <= 1);
  }
  const bool styled = la && (la->fl & LA_STYLED);
  POINTL p1 = a, p2 = b;
  bool reversed = false;
  if ((xMajor ? b.x < a.x : b.y < a.y)) {
    std::swap(p1, p2);
    reversed = styled;
  }
  const POINTL end = p2;
  if (!ClipSegment(clip, &p1, &p2)) return TRUE;
  bool horizontal = p1.y == p2.y, vertical = p1.x == p2.x;
  // A forward walk leaves its end dot to the next segment of the path; an end the clip cut off
  // has no next segment, so its dot (the last one inside the clip) is drawn here.
  const bool cutEnd = !styled && !horizontal && (p2.x != end.x || p2.y != end.y);

  // The extra lines, each clipped against the clip rectangle shifted with it.
  const RECTL page = PagePlaneRect(pdev);
  const bool adjust = (pdev->dm.priv.DetailFlags & kLineAdjustment) != 0;
  ExtraLine extra[3] = {};
  int extras = 0;
  if (doubled && xMajor) {
    extra[extras++] = ShiftedLine(*clip, page, p1, p2, 0, horizontal && p1.y == 0 ? 1 : -1);
    if (adjust) {
      extra[extras++] = ShiftedLine(*clip, page, p1, p2, 0, horizontal && p1.y <= 1 ? 2 : -2);
      extra[extras++] = ShiftedLine(*clip, page, p1, p2, 0, horizontal && p1.y <= 2 ? 3 : -3);
    }
  } else if (adjust) {
    LONG dx = 0, dy = 0;
    if (horizontal && p1.y == 0)
      dy = 1;
    else if (vertical && p1.x == 0)
      dx = 1;
    else if (xMajor)
      dy = -1;
    else
      dx = -1;
    extra[extras++] = ShiftedLine(*clip, page, p1, p2, dx, dy);
  }

  RealizedBrush* rb = SegmentBrush(pdev, pso, pbo);
  if (!rb) return FALSE;
  pdev->flColorantUse |= rb->flBrush;

  if (styled) {
    const LONG64 dx = LONG64(p2.x) - p1.x, dy = LONG64(p2.y) - p1.y;
    const LONG64 len = std::max<LONG64>(CeilLength(dx, doubled ? dy / 2 : dy), 1);
    const LONG64 dpi = TwoByTwo(pdev) ? 600 : pdev->sDpi;
    const LONG64 ppu = (xMajor ? dx : dy) * dpi / (25 * len);
    st->pixelsPerUnit = LONG(ppu < 0 ? -ppu : ppu);
    horizontal = vertical = false;
  }

  const StyleState saved = *st;
  auto draw = [&](POINTL a1, POINTL a2, StyleState* state) {
    BOOL ok = DrawSegment(pdev, a1, a2, rb, xMajor, vertical, horizontal, reversed, la, state, mix);
    if (ok && cutEnd) ok = DrawSegment(pdev, a2, a2, rb, TRUE, FALSE, TRUE, FALSE, la, state, mix);
    return ok;
  };
  BOOL result = draw(p1, p2, st);
  auto drawExtra = [&](const ExtraLine& e, StyleState* state) {
    if (e.drawn) result = draw(e.a, e.b, state);
  };
  if (doubled && xMajor) {
    if (extra[0].drawn) *st = saved;
    drawExtra(extra[0], st);
    if (adjust) {
      if (extra[1].drawn) *st = saved;
      drawExtra(extra[1], st);
      StyleState own = saved;
      drawExtra(extra[2], &own);
    }
  } else if (adjust) {
    StyleState own = saved;
    drawExtra(extra[0], &own);
  }
  return result;
}

BOOL PaintWithBitBlt(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
  DriverPdev* pdev = HookPdev(pso);
  if (!pdev) return FALSE;
  RECTL rect = {0, 0, pso->sizlBitmap.cx, pso->sizlBitmap.cy};
  if (pco && pco->rclBounds.top < pco->rclBounds.bottom && pco->rclBounds.left < pco->rclBounds.right)
    rect = pco->rclBounds;
  const ROP4 rop4 = (pdev->flState & PDEV_AND_MODE) ? 0xA0A0 : MixToRop4(mix);
  return DrvBitBlt(pso, nullptr, nullptr, pco, nullptr, &rect, nullptr, nullptr, pbo, pptlBrushOrg, rop4);
}

BOOL StrokePathOwn(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                   LINEATTRS* plineattrs, MIX mix) {
  if (!pbo) return FALSE;
  SolidColourKeeper keep(pbo);
  if (mix == 0x0101)
    pbo->iSolidColor = 0;
  else if (mix == 0x0F0F)
    pbo->iSolidColor = 0xFFFFFF;
  else if (mix == 0x0B0B)
    return TRUE;
  if (!DeviceSurface(pso)) return EngStrokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
  DriverPdev* pdev = HookPdev(pso);
  if (!pdev || !ppo) return FALSE;
  if (!EnsureScreenSets(pdev)) return FALSE;

  // A styled line without style entries has nothing to dash with: it is drawn solid.
  LINEATTRS la = plineattrs ? *plineattrs : LINEATTRS{};
  if (!la.pstyle || la.cstyle == 0) la.fl &= ~FLONG(LA_STYLED);
  const bool styled = (la.fl & LA_STYLED) != 0;
  const StyleState fresh = {0, styled ? std::max<LONG>(la.pstyle[0].l, 1) : 0, 0, 0};
  StyleState st = fresh;

  // The clip: none, or a trivial one, is the page; the page always bounds it.
  const RECTL page = PagePlaneRect(pdev);
  const bool complex = pco && pco->iDComplexity == DC_COMPLEX;
  RECTL bounds = {0, 0, pdev->sizlPage.cx, pdev->sizlPage.cy};
  if (pco && pco->iDComplexity != DC_TRIVIAL) bounds = pco->rclBounds;
  RECTL clip;
  if (!PlaneClipRect(pdev, bounds, page, &clip)) return TRUE;

  BOOL result = TRUE;
  auto segment = [&](POINTL from, POINTL to) {
    result = complex ? DrawSegmentComplexClip(pdev, pso, pco, pbo, page, from, to, &la, &st, mix)
                     : DrawClippedSegment(pdev, pso, pbo, &clip, from, to, &la, &st, mix);
  };
  auto toPlanes = [&](const POINTFIX& p) {
    POINTL q = {FixToPixel(p.x), FixToPixel(p.y)};
    MapDevicePoint(pdev, &q);
    return q;
  };

  bool open = false;
  POINTL start = {0, 0}, current = {0, 0};
  PATHOBJ_vEnumStart(ppo);
  BOOL more;
  do {
    PATHDATA pd = {};
    more = PATHOBJ_bEnum(ppo, &pd);
    if (!pd.pptfx || pd.count == 0) continue;
    ULONG i = 0;
    if ((pd.flags & PD_BEGINSUBPATH) || !open) {
      // A figure the engine marks so starts the dashes afresh (every figure a move begins: each
      // line of a PolyPolyline), as the engine's own stroke does; any other runs them on.
      if ((pd.flags & PD_BEGINSUBPATH) && (pd.flags & PD_RESETSTYLE)) st = fresh;
      start = current = toPlanes(pd.pptfx[0]);
      open = true;
      i = 1;
    }
    for (; i < pd.count; ++i) {
      const POINTL next = toPlanes(pd.pptfx[i]);
      segment(current, next);
      current = next;
    }
    if (pd.flags & PD_CLOSEFIGURE) {
      segment(current, start);
      current = start;
    }
    if (pd.flags & PD_ENDSUBPATH) open = false;
  } while (more);
  return result;
}

BOOL APIENTRY DrvPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix) {
  return RouteDrawing(
      pso, [&](SURFOBJ* so) { return EngPaint(so, pco, pbo, pptlBrushOrg, mix); },
      [&] { return PaintWithBitBlt(pso, pco, pbo, pptlBrushOrg, mix); });
}

BOOL APIENTRY DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                            POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
  if (!pbo) return FALSE;
  DriverPdev* pdev = HookPdev(pso);
  if (!pdev) return DeviceSurface(pso) ? FALSE : EngStrokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
  if (EngineBandMode(pdev)) {
    if (!DeviceSurface(pso)) return EngStrokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
    BandLock band(pdev);
    return band.get() ? EngStrokePath(band.get(), ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix) : FALSE;
  }
  return StrokePathOwn(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
}

// Path fills are declined in PagePlaneMode: the engine then fills the area through DrvPaint and
// DrvBitBlt.
BOOL APIENTRY DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                          FLONG flOptions) {
  return RouteDrawing(
      pso, [&](SURFOBJ* so) { return EngFillPath(so, ppo, pco, pbo, pptlBrushOrg, mix, flOptions); },
      [] { return BOOL(FALSE); });
}

BOOL APIENTRY DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                   LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                   FLONG flOptions) {
  return RouteDrawing(
      pso,
      [&](SURFOBJ* so) {
        return EngStrokeAndFillPath(so, ppo, pco, pxo, pboStroke, plineattrs, pboFill, pptlBrushOrg, mixFill,
                                    flOptions);
      },
      [] { return BOOL(FALSE); });
}
