// Path objects: figures of lines and Beziers in 28.4 device coordinates, built with the DDI's
// construction calls and read back in batches by PATHOBJ_bEnum.
//
// A path is stored as one array of points and a list of batches; a batch is a run of points of
// one kind (lines or Bezier control-point triples) within one figure. The first batch of a figure
// starts with the figure's start point and carries PD_BEGINSUBPATH; its last batch carries
// PD_ENDSUBPATH, and PD_CLOSEFIGURE when the figure was closed.
#include "gdi/engine/path_object.h"
#include "gdi/engine/path.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <unordered_set>

ZRKV_INTERNAL_NAMESPACE {

namespace {

std::mutex g_pathLock;
std::unordered_set<const PATHOBJ *> &Paths() {
  static auto *set = new std::unordered_set<const PATHOBJ *>;
  return *set;
}

bool IsInteger(const POINTFIX &p) { return ((p.x | p.y) & (FIX_ONE - 1)) == 0; }

// The PATHOBJ's public summary follows each change: curve count, Beziers, integer points.
void NotePoints(EngPath &path, const POINTFIX *pts, ULONG n) {
  for (ULONG i = 0; i < n; ++i)
    if (!IsInteger(pts[i])) path.po.fl &= ~FLONG(PO_ALL_INTEGERS);
}

// Appends points to the open figure as a batch of the given kind, starting the figure again at
// the closed figure's start when the last one was closed.
bool Append(EngPath &path, const POINTFIX *pts, ULONG n, bool bezier) {
  if (!path.figureOpen) {
    if (!path.haveCurrent) return false;
    if (!AppendMove(path, path.current)) return false;
  }
  try {
    PathBatch *last = &path.batches.back();
    bool lastIsBezier = (last->flags & PD_BEZIERS) != 0;
    // The figure's opening batch holds its start point; it takes Beziers only as a new batch.
    bool opening = (last->flags & PD_BEGINSUBPATH) != 0;
    if (lastIsBezier != bezier || (opening && bezier)) {
      path.batches.push_back({bezier ? FLONG(PD_BEZIERS) : 0, ULONG(path.points.size()), 0});
      last = &path.batches.back();
    }
    path.points.insert(path.points.end(), pts, pts + n);
    last->count += n;
  } catch (const std::bad_alloc &) {
    return false;
  }
  path.current = pts[n - 1];
  NotePoints(path, pts, n);
  path.po.cCurves += bezier ? n / 3 : n;
  if (bezier) path.po.fl |= PO_BEZIERS;
  return true;
}

}  // namespace

bool AppendMove(EngPath &path, POINTFIX p) {
  try {
    // A figure of a start point alone is replaced, as a second MoveToEx replaces the first.
    if (path.figureOpen && !path.batches.empty() && path.batches.back().count == 1 &&
        (path.batches.back().flags & PD_BEGINSUBPATH)) {
      path.points.back() = p;
    } else {
      path.batches.push_back({PD_BEGINSUBPATH | PD_RESETSTYLE, ULONG(path.points.size()), 1});
      path.points.push_back(p);
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  path.figureOpen = true;
  path.figureStart = p;
  path.current = p;
  path.haveCurrent = true;
  NotePoints(path, &p, 1);
  return true;
}

EngPath *PathFromObject(const PATHOBJ *ppo) {
  if (!ppo) return nullptr;
  std::lock_guard<std::mutex> guard(g_pathLock);
  return Paths().count(ppo) ? reinterpret_cast<EngPath *>(const_cast<PATHOBJ *>(ppo)) : nullptr;
}

FLONG BatchFlags(const EngPath &path, size_t i) {
  FLONG f = path.batches[i].flags;
  bool last = i + 1 == path.batches.size() || (path.batches[i + 1].flags & PD_BEGINSUBPATH);
  if (last) f |= PD_ENDSUBPATH;
  return f;
}

namespace {

// One cubic Bezier as line segments no further than a quarter pixel (4 in 28.4) from the curve:
// uniform steps, as many as the curve's second differences ask (the error of n uniform chords is
// at most 3d / 4n^2 for second differences of size d).
void FlattenCubic(const POINTFIX &p0, const POINTFIX &p1, const POINTFIX &p2, const POINTFIX &p3,
                  std::vector<POINTFIX> &out) {
  double x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y, x3 = p3.x, y3 = p3.y;
  double ddx = std::max(std::fabs(x0 - 2 * x1 + x2), std::fabs(x1 - 2 * x2 + x3));
  double ddy = std::max(std::fabs(y0 - 2 * y1 + y2), std::fabs(y1 - 2 * y2 + y3));
  double d = std::sqrt(ddx * ddx + ddy * ddy);
  double nd = std::ceil(std::sqrt(3.0 * d / (4.0 * 4.0)));
  // Huge control points would ask for millions of chords that no surface can show.
  int n = int(std::clamp(nd, 1.0, 1024.0));
  auto fix = [](double v) { return FIX(std::clamp(std::lround(v), long(INT32_MIN), long(INT32_MAX))); };
  for (int i = 1; i < n; ++i) {
    double t = double(i) / n, u = 1 - t;
    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, e = t * t * t;
    out.push_back({fix(a * x0 + b * x1 + c * x2 + e * x3), fix(a * y0 + b * y1 + c * y2 + e * y3)});
  }
  out.push_back(p3);
}

}  // namespace

bool FlattenInto(const EngPath &src, EngPath &dst) {
  try {
    std::vector<POINTFIX> pts;
    for (size_t i = 0; i < src.batches.size(); ++i) {
      const PathBatch &b = src.batches[i];
      const POINTFIX *p = src.points.data() + b.start;
      if (b.flags & PD_BEGINSUBPATH) {
        if (!AppendMove(dst, p[0])) return false;
        if (b.count > 1 && !Append(dst, p + 1, b.count - 1, false)) return false;
      } else if (b.flags & PD_BEZIERS) {
        pts.clear();
        POINTFIX from = dst.current;
        for (ULONG k = 0; k + 2 < b.count; k += 3) {
          FlattenCubic(from, p[k], p[k + 1], p[k + 2], pts);
          from = p[k + 2];
        }
        if (!pts.empty() && !Append(dst, pts.data(), ULONG(pts.size()), false)) return false;
      } else if (b.count && !Append(dst, p, b.count, false)) {
        return false;
      }
      if (b.flags & PD_CLOSEFIGURE) CloseFigure(dst);
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

void CloseFigure(EngPath &path) {
  if (!path.figureOpen || path.batches.empty()) return;
  path.batches.back().flags |= PD_CLOSEFIGURE;
  path.figureOpen = false;
  path.current = path.figureStart;
  ++path.po.cCurves;
}

PATHOBJ *FlattenPath(PATHOBJ *ppo) {
  EngPath *src = PathFromObject(ppo);
  if (!src) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  PATHOBJ *out = EngCreatePath();
  if (!out) return nullptr;
  if (!FlattenInto(*src, *PathFromObject(out))) {
    EngDeletePath(out);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return out;
}

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

PATHOBJ *APIENTRY EngCreatePath(void) {
  static_assert(offsetof(EngPath, po) == 0);
  EngPath *p = new (std::nothrow) EngPath;
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> guard(g_pathLock);
    Paths().insert(&p->po);
  } catch (const std::bad_alloc &) {
    delete p;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  p->po.fl = PO_ALL_INTEGERS;
  return &p->po;
}

void APIENTRY EngDeletePath(PATHOBJ *ppo) {
  if (!ppo) return;
  {
    std::lock_guard<std::mutex> guard(g_pathLock);
    if (!Paths().erase(ppo)) return;
  }
  delete reinterpret_cast<EngPath *>(ppo);
}

void APIENTRY PATHOBJ_vEnumStart(PATHOBJ *ppo) {
  if (EngPath *p = PathFromObject(ppo)) p->enumNext = 0;
}

BOOL APIENTRY PATHOBJ_bEnum(PATHOBJ *ppo, PATHDATA *ppd) {
  EngPath *p = PathFromObject(ppo);
  if (!p || !ppd) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (p->enumNext >= p->batches.size()) {
    ppd->flags = 0;
    ppd->count = 0;
    ppd->pptfx = nullptr;
    return FALSE;
  }
  size_t i = p->enumNext++;
  ppd->flags = BatchFlags(*p, i);
  ppd->count = p->batches[i].count;
  ppd->pptfx = p->points.data() + p->batches[i].start;
  return p->enumNext < p->batches.size() ? TRUE : FALSE;
}

void APIENTRY PATHOBJ_vGetBounds(PATHOBJ *ppo, PRECTFX prectfx) {
  if (!prectfx) return;
  *prectfx = {0, 0, 0, 0};
  EngPath *p = PathFromObject(ppo);
  if (!p || p->points.empty()) return;
  RECTFX r = {p->points[0].x, p->points[0].y, p->points[0].x, p->points[0].y};
  for (const POINTFIX &pt : p->points) {
    r.xLeft = std::min(r.xLeft, pt.x);
    r.yTop = std::min(r.yTop, pt.y);
    r.xRight = std::max(r.xRight, pt.x);
    r.yBottom = std::max(r.yBottom, pt.y);
  }
  *prectfx = r;
}

BOOL APIENTRY PATHOBJ_bMoveTo(PATHOBJ *ppo, POINTFIX ptfx) {
  EngPath *p = PathFromObject(ppo);
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!AppendMove(*p, ptfx)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

BOOL APIENTRY PATHOBJ_bPolyLineTo(PATHOBJ *ppo, POINTFIX *pptfx, ULONG cptfx) {
  EngPath *p = PathFromObject(ppo);
  if (!p || (cptfx && !pptfx) || (!p->figureOpen && !p->haveCurrent)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (cptfx == 0) return TRUE;
  if (!Append(*p, pptfx, cptfx, false)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

BOOL APIENTRY PATHOBJ_bPolyBezierTo(PATHOBJ *ppo, POINTFIX *pptfx, ULONG cptfx) {
  EngPath *p = PathFromObject(ppo);
  if (!p || cptfx % 3 != 0 || (cptfx && !pptfx) || (!p->figureOpen && !p->haveCurrent)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (cptfx == 0) return TRUE;
  if (!Append(*p, pptfx, cptfx, true)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

BOOL APIENTRY PATHOBJ_bCloseFigure(PATHOBJ *ppo) {
  EngPath *p = PathFromObject(ppo);
  if (!p || !p->figureOpen) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CloseFigure(*p);
  return TRUE;
}

ZRKV_END_API
