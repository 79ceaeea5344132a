// Device contexts: memory and screen DCs, their state, coordinate mapping, clipping and
// regions, and GetDeviceCaps.
#include "gdi/front/front.h"
#include "gdi/engine/path.h"
#include "user/window_dc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

// Serves device contexts and regions behind GDI handles and maps logical coordinates to device
// pixels. Apart from ReleaseDC, the calls that take an HDC resolve it through RefDc, which also
// locks printer and info DCs for as long as the result is held, and then read or change the
// DcState inside. A point passes through the world transform, then from window to viewport, then
// by dcOrigin to its place on the surface. The clip is kept in those final surface units, so
// regions are shifted by dcOrigin on their way in and out. SaveDC and RestoreDC copy the whole
// state.
ZRKV_INTERNAL_NAMESPACE {
namespace front {

void DeletePrinterDc(Dc &dc);  // printer.cpp

namespace {

constexpr LONG kScreenWidth = 1024, kScreenHeight = 768;

}  // namespace

// The result is in surface pixels: a window DC's area starts where the window shows on the screen,
// not at 0,0. A memory DC without a bitmap has an empty area, so nothing can be drawn on it.
RECTL SurfaceBounds(const Dc &dc) {
  switch (dc.type) {
    case DcType::Memory:
      return dc.s.bitmap ? RECTL{0, 0, dc.s.bitmap->Width(), dc.s.bitmap->Height()} : RECTL{0, 0, 0, 0};
    case DcType::Screen: return dc.windowDc ? dc.windowArea : RECTL{0, 0, kScreenWidth, kScreenHeight};
    default: return {0, 0, LONG(dc.gdiInfo.ulHorzRes), LONG(dc.gdiInfo.ulVertRes)};
  }
}

namespace {

// Rounds n / d to the nearest whole number, halves away from zero: -7 / 2 gives -4. The sign of d
// is moved to n first, as the half is added to a positive magnitude; d must not be 0. A quotient
// beyond the clamp stays so far out that an origin of up to kMaxCoord the other way cannot bring
// it back into range.
LONG Round(LONGLONG n, LONGLONG d) {
  if (d < 0) n = -n, d = -d;
  LONGLONG q = n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
  return LONG(std::clamp<LONGLONG>(q, -(kMaxCoord + 1) * 2, (kMaxCoord + 1) * 2));
}

// Windows bends the viewport of MM_ISOTROPIC so that one logical unit is as long on both axes.
void FitIsotropic(DcState &s) {
  if (s.mapMode != MM_ISOTROPIC) return;
  // Compares the scales of both axes by cross-multiplying, without a division. The axis with the
  // larger scale is reduced: for a window of 100 by 100 and a viewport of 200 by 100, xs is 20000
  // and ys 10000, so the viewport becomes 100 by 100.
  LONGLONG xs = LONGLONG(std::abs(s.viewportExt.cx)) * std::abs(s.windowExt.cy);
  LONGLONG ys = LONGLONG(std::abs(s.viewportExt.cy)) * std::abs(s.windowExt.cx);
  if (xs == ys) return;
  auto sign = [](LONG v) { return v < 0 ? -1 : 1; };
  if (xs < ys) {
    LONG cy = Round(LONGLONG(std::abs(s.viewportExt.cx)) * std::abs(s.windowExt.cy), std::abs(s.windowExt.cx));
    // The sign is kept, so a flipped axis stays flipped, and the extent never falls to 0, because
    // DPtoLP divides by it.
    s.viewportExt.cy = sign(s.viewportExt.cy) * std::max<LONG>(cy, 1);
  } else {
    LONG cx = Round(LONGLONG(std::abs(s.viewportExt.cy)) * std::abs(s.windowExt.cx), std::abs(s.windowExt.cy));
    s.viewportExt.cx = sign(s.viewportExt.cx) * std::max<LONG>(cx, 1);
  }
}

RECTL Ordered(LONG l, LONG t, LONG r, LONG b) {
  return {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

// Takes 64 bits so that a sum of coordinates can be tested before it is narrowed to LONG.
bool InRange(LONGLONG v) { return v >= -kMaxCoord && v <= kMaxCoord; }

int RegionKind(const Region &r) { return r.IsEmpty() ? NULLREGION : r.IsRect() ? SIMPLEREGION : COMPLEXREGION; }

// Rectangles exclude their right and bottom edges, so two that merely touch, one ending at 10 and
// the other starting at 10, are disjoint.
bool Disjoint(const RECTL &a, const RECTL &b) {
  return a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
}

}  // namespace

// Carries out the waiting cuts in a single subtraction, so a row of exclusions costs one rebuild
// of the region. It is const because the pixels the clip stands for do not change, only how they
// are stored. The list is cleared last: if the subtraction throws, the cuts are still waiting.
void DcClip::Apply() const {
  if (cuts_.empty() || !region_) return;
  region_ = region_->Subtract(Region::FromRects(cuts_.data(), cuts_.size()));
  cuts_.clear();
}

// Looks for two rectangles of one band that no waiting cut touches; they prove that the result is
// more than one rectangle without working it out. False means undecided, not simple. There must be
// at least one cut waiting, as the first one starts the box.
bool DcClip::KeepsTwoPieces() const {
  // Only the first rectangles are looked at: when they do not tell, the cuts are made.
  constexpr size_t kLooked = 1024;
  // The box around all cuts is a quick test: a rectangle clear of it is clear of each cut, and
  // only the others are compared one by one.
  RECTL box = cuts_[0];
  for (const RECTL &c : cuts_)
    box = {std::min(box.left, c.left), std::min(box.top, c.top), std::max(box.right, c.right),
           std::max(box.bottom, c.bottom)};
  auto clear = [&](const RECTL &r) {
    if (Disjoint(r, box)) return true;
    for (const RECTL &c : cuts_)
      if (!Disjoint(r, c)) return false;
    return true;
  };
  const std::vector<RECTL> &rects = region_->Rects();
  const size_t n = std::min(rects.size(), kLooked);
  int inBand = 0;
  for (size_t i = 0; i < n; ++i) {
    // The count starts again with each band. Only survivors side by side are taken as proof; two
    // from different bands are not counted together.
    if (i == 0 || rects[i].top != rects[i - 1].top) inBand = 0;
    if (clear(rects[i]) && ++inBand == 2) return true;
  }
  return false;
}

// Queues the cut instead of making it and tries to answer from the pieces that surely remain. When
// that does not settle it, the kind is taken from the clip itself.
int DcClip::Exclude(const RECTL &rect) {
  constexpr size_t kMostCuts = 256;
  // An empty rectangle removes nothing, so only the present kind is reported.
  if (rect.left >= rect.right || rect.top >= rect.bottom) return RegionKind(**this);
  // Bounds the list, which KeepsTwoPieces walks for many rectangles: the 257th exclusion first
  // carries out the 256 that wait.
  if (cuts_.size() >= kMostCuts) Apply();
  cuts_.push_back(rect);
  if (region_->Rects().size() > 1 && KeepsTwoPieces()) return COMPLEXREGION;
  return RegionKind(**this);
}

namespace {

std::shared_ptr<RegionObject> RefRgn(HRGN h) {
  auto r = Ref<RegionObject>(h);
  if (!r) SetLastError(ERROR_INVALID_HANDLE);
  return r;
}

HDC InsertDc(std::shared_ptr<Dc> dc) {
  void *h = Insert(dc);
  dc->handle = static_cast<HDC>(h);
  return dc->handle;
}

}  // namespace

// Resolves a handle to its DC, with ERROR_INVALID_HANDLE set on failure. For a printer or info DC
// the returned pointer also stands for the lock: callLock is released when its last copy goes, so
// a caller must keep it for the whole call and not just fetch a raw pointer from it.
std::shared_ptr<Dc> RefDc(HDC hdc) {
  auto dc = Ref<Dc>(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return dc;
  }
  // Memory and screen DCs draw with the engine alone and stay unlocked, as Windows leaves its DCs
  // to the application to share: a blit between two of them on two threads must not wait on
  // each other.
  if (dc->type != DcType::Printer && dc->type != DcType::Info) return dc;
  // The same thread may come here twice for one DC: GetClipBox holds it while calling DPtoLP.
  dc->callLock.lock();
  // The DC may have been deleted while this call waited for the one before.
  if (Ref<Dc>(hdc) != dc) {
    dc->callLock.unlock();
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Dc *held = dc.get();
  // The deleter owns the real reference. It must unlock before it lets go of that, because the
  // lock lives inside the DC and may be destroyed with it.
  return std::shared_ptr<Dc>(held, [dc = std::move(dc)](Dc *p) mutable {
    p->callLock.unlock();
    dc.reset();
  });
}

// Covers a DC that ends without DeleteDC, which clears the state itself. Stock bitmaps are shared
// and carry no selection mark.
Dc::~Dc() {
  if (s.bitmap && !s.bitmap->stock) s.bitmap->selected = false;
}

void ScreenGdiInfo(GDIINFO *gi) {
  *gi = {};
  gi->ulVersion = 0x500;
  gi->ulTechnology = DT_RASDISPLAY;
  gi->ulHorzRes = kScreenWidth;
  gi->ulVertRes = kScreenHeight;
  // 254 / 960 is 25.4 / 96 in whole numbers: 1024 pixels give 270 mm and 768 give 203, with the
  // fraction dropped.
  gi->ulHorzSize = ULONG(kScreenWidth * 254 / 960);  // millimetres at 96 dpi
  gi->ulVertSize = ULONG(kScreenHeight * 254 / 960);
  gi->cBitsPixel = 32;
  gi->cPlanes = 1;
  gi->ulNumColors = ULONG(-1);
  gi->ulLogPixelsX = gi->ulLogPixelsY = 96;
  gi->ulAspectX = gi->ulAspectY = 36;
  // The diagonal of the 36 by 36 aspect: the square root of 2592 is about 50.9.
  gi->ulAspectXY = 51;
  gi->ulVRefresh = 60;
  gi->ulBltAlignment = 1;
  gi->szlPhysSize = {kScreenWidth, kScreenHeight};
  // The depth stays at 32 bits even then. GetDeviceCaps takes a nonzero ulNumPalReg on a DC that
  // is not a printer's as the sign of a palette device.
  if (ScreenIsPaletteDevice()) {
    gi->ulNumColors = 20;
    gi->ulNumPalReg = 256;
  }
}

std::shared_ptr<Bitmap> ScreenBitmap() {
  // Made once, on first use, and never freed, so DCs on any thread draw on the same pixels. A
  // failed creation is kept as well: later calls then return the same null pointer, which GetDC
  // checks for.
  static std::shared_ptr<Bitmap> *screen = [] {
    auto *p = new std::shared_ptr<Bitmap>(MakeBitmap(kScreenWidth, kScreenHeight, 32, true, {}, nullptr));
    if (*p) (*p)->stock = true;
    return p;
  }();
  return *screen;
}

// Gives the transform that applies a first and b second. The order matters: scaling by 2 and then
// moving by 10 takes 3 to 16, while moving first takes it to 26.
Affine Then(const Affine &a, const Affine &b) {
  Affine r;
  r.m11 = a.m11 * b.m11 + a.m12 * b.m21;
  r.m12 = a.m11 * b.m12 + a.m12 * b.m22;
  r.m21 = a.m21 * b.m11 + a.m22 * b.m21;
  r.m22 = a.m21 * b.m12 + a.m22 * b.m22;
  r.dx = a.dx * b.m11 + a.dy * b.m21 + b.dx;
  r.dy = a.dx * b.m12 + a.dy * b.m22 + b.dy;
  return r;
}

Affine DeviceXform(const DcState &s) {
  const double ax = double(s.viewportExt.cx) / s.windowExt.cx, ay = double(s.viewportExt.cy) / s.windowExt.cy;
  Affine page;
  page.m11 = ax;
  page.m22 = ay;
  // The window origin is scaled before it is taken off, so that it lands on the viewport origin.
  // With a window origin of 10, a scale of 2, a viewport origin of 5 and no dcOrigin, dx is -15
  // and logical 10 maps to 5.
  page.dx = double(s.viewportOrg.x) + s.dcOrigin.x - double(s.windowOrg.x) * ax;
  page.dy = double(s.viewportOrg.y) + s.dcOrigin.y - double(s.windowOrg.y) * ay;
  return Then(s.world, page);
}

namespace {

// A point through the whole mapping in doubles; false when it leaves GDI's range.
bool MapDouble(const DcState &s, double x, double y, double *dx, double *dy) {
  const Affine m = DeviceXform(s);
  *dx = x * m.m11 + y * m.m21 + m.dx;
  *dy = x * m.m12 + y * m.m22 + m.dy;
  // Written as a negated comparison so that NaN, which fails every comparison, is refused too.
  if (!(std::fabs(*dx) <= double(kMaxCoord)) || !(std::fabs(*dy) <= double(kMaxCoord))) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return false;
  }
  return true;
}

}  // namespace

// Maps a logical point to a whole surface pixel. With an identity world it stays in integers and
// rounds before the origins are added; otherwise it works in doubles and rounds once at the end.
// The output is written only on success, and x and y come by value, so it may be the point they
// were read from.
bool ToDevice(const DcState &s, LONG x, LONG y, POINT *out) {
  if (!s.world.Identity()) {
    double dx, dy;
    if (!MapDouble(s, x, y, &dx, &dy)) return false;
    out->x = LONG(std::llround(dx));
    out->y = LONG(std::llround(dy));
    return true;
  }
  // Widened to 64 bits before subtracting and multiplying, as the product of a coordinate and an
  // extent can exceed a LONG.
  LONGLONG dx = Round((LONGLONG(x) - s.windowOrg.x) * s.viewportExt.cx, s.windowExt.cx) + LONGLONG(s.viewportOrg.x) + s.dcOrigin.x;
  LONGLONG dy = Round((LONGLONG(y) - s.windowOrg.y) * s.viewportExt.cy, s.windowExt.cy) + LONGLONG(s.viewportOrg.y) + s.dcOrigin.y;
  if (!InRange(dx) || !InRange(dy)) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return false;
  }
  out->x = LONG(dx);
  out->y = LONG(dy);
  return true;
}

bool ToDeviceFix(const DcState &s, double x, double y, POINTFIX *out) {
  if (s.world.Identity()) {
    // Logical coordinates are whole numbers here; the mapping rounds to whole pixels.
    if (!(std::fabs(x) <= double(INT32_MAX)) || !(std::fabs(y) <= double(INT32_MAX))) {
      SetLastError(ERROR_ARITHMETIC_OVERFLOW);
      return false;
    }
    POINT d;
    // The check above has made sure that both rounded values fit a LONG.
    if (!ToDevice(s, LONG(std::llround(x)), LONG(std::llround(y)), &d)) return false;
    *out = {FIX(d.x) * FIX_ONE, FIX(d.y) * FIX_ONE};
    return true;
  }
  double dx, dy;
  if (!MapDouble(s, x, y, &dx, &dy)) return false;
  *out = {FIX(std::llround(dx * FIX_ONE)), FIX(std::llround(dy * FIX_ONE))};
  return true;
}

// Unlike ToDeviceFix, this keeps the fraction under an identity world too. At 4 logical units a
// pixel, 10 becomes 2.5 pixels here, where ToDeviceFix gives 3.
bool MapToFix(const DcState &s, double x, double y, POINTFIX *out) {
  double dx, dy;
  if (!MapDouble(s, x, y, &dx, &dy)) return false;
  *out = {FIX(std::llround(dx * FIX_ONE)), FIX(std::llround(dy * FIX_ONE))};
  return true;
}

bool ToDeviceRect(const DcState &s, LONG l, LONG t, LONG r, LONG b, RECTL *out) {
  POINT a, c;
  if (!ToDevice(s, l, t, &a) || !ToDevice(s, r, b, &c)) return false;
  *out = Ordered(a.x, a.y, c.x, c.y);
  // Two opposite corners bound the rectangle only while its sides follow the axes. Turned by 45
  // degrees, the diagonal of a square can map to a line of no width; the other two corners then
  // supply the missing extent.
  if (!s.world.AxisAligned()) {
    POINT d, e;
    if (!ToDevice(s, r, t, &d) || !ToDevice(s, l, b, &e)) return false;
    out->left = std::min({out->left, d.x, e.x});
    out->top = std::min({out->top, d.y, e.y});
    out->right = std::max({out->right, d.x, e.x});
    out->bottom = std::max({out->bottom, d.y, e.y});
  }
  return true;
}

// Gives a width in device pixels without regard to its sign. Only the horizontal extents count.
// For a world scaling by 2 and 8 the determinant is 16 and the mean scale 4, so a width of 3
// becomes 12 when the extents are equal. A thin width can come out as 0.
LONG ToDeviceWidth(const DcState &s, LONG w) {
  if (!s.world.Identity()) {
    // A width turns and scales with the world: its length is the transform's mean scale.
    const double v = std::fabs(double(w)) * std::sqrt(std::fabs(s.world.Determinant())) *
                     std::fabs(double(s.viewportExt.cx) / s.windowExt.cx);
    return LONG(std::min(std::llround(v), LONGLONG(kMaxCoord)));
  }
  LONG v = Round(LONGLONG(std::abs(w)) * std::abs(s.viewportExt.cx), std::abs(s.windowExt.cx));
  return std::min<LONG>(v, LONG(kMaxCoord));
}

// Fills the closed polygon by the winding rule, cut to limit. Fewer than three points, or a
// polygon wholly outside limit, count as success with an empty region.
bool PolygonRegion(const std::vector<POINTFIX> &points, const RECTL &limit, Region *out) {
  *out = Region();
  if (points.size() < 3) return true;
  PATHOBJ *ppo = EngCreatePath();
  if (!ppo) return false;
  bool ok = PATHOBJ_bMoveTo(ppo, points[0]) &&
            PATHOBJ_bPolyLineTo(ppo, const_cast<POINTFIX *>(points.data()) + 1, ULONG(points.size() - 1)) &&
            PATHOBJ_bCloseFigure(ppo);
  RECTFX fx = {};
  if (ok) PATHOBJ_vGetBounds(ppo, &fx);
  // Rounded outwards to whole pixels with one pixel to spare, then cut to limit, so a polygon far
  // larger than the surface is not filled beyond it.
  const RECTL bounds = {std::max<LONG>(FXTOLFLOOR(fx.xLeft) - 1, limit.left), std::max<LONG>(FXTOLFLOOR(fx.yTop) - 1, limit.top),
                        std::min<LONG>(FXTOLCEILING(fx.xRight) + 1, limit.right),
                        std::min<LONG>(FXTOLCEILING(fx.yBottom) + 1, limit.bottom)};
  if (ok && bounds.left < bounds.right && bounds.top < bounds.bottom) ok = PathFillRegion(ppo, FP_WINDINGMODE, bounds, out);
  EngDeletePath(ppo);
  if (!ok) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return ok;
}

// The clip is stored as it was set and may reach beyond the surface, so the two are intersected
// here. Without a clip the whole surface is drawable.
Region DrawableRegion(const Dc &dc) {
  Region r(SurfaceBounds(dc));
  return dc.s.clip ? r.Intersect(*dc.s.clip) : r;
}

}  // namespace front
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::front;

ZRKV_BEGIN_API

HDC WINAPI CreateCompatibleDC(HDC hdc) {
  std::shared_ptr<Dc> ref;
  if (hdc && !(ref = RefDc(hdc))) return nullptr;
  std::shared_ptr<Dc> dc;
  try {
    dc = std::make_shared<Dc>();
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  dc->type = DcType::Memory;
  if (ref && (ref->type == DcType::Printer || ref->type == DcType::Info)) dc->gdiInfo = ref->gdiInfo;
  else ScreenGdiInfo(&dc->gdiInfo);
  // The technology follows the reference DC even where the metrics do not: a memory DC made from
  // another memory DC gets the screen's resolution but keeps the other's ulTechnology.
  dc->gdiInfo.ulTechnology = ref ? ref->gdiInfo.ulTechnology : DT_RASDISPLAY;
  InitDcState(*dc);
  return InsertDc(dc);
}

HDC WINAPI GetDC(HWND hWnd) {
  // Headless: every window draws on the one screen surface, a window's DC at its place there.
  POINT origin = {0, 0};
  RECT visible = {0, 0, kScreenWidth, kScreenHeight};
  if (hWnd && !user::WindowDcPlacement(hWnd, &origin, &visible)) return nullptr;
  if (!ScreenBitmap()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto dc = std::make_shared<Dc>();
  dc->type = DcType::Screen;
  ScreenGdiInfo(&dc->gdiInfo);
  InitDcState(*dc);
  if (hWnd) {
    dc->windowDc = true;
    // Only the part of the window on the screen can be drawn on. For a window from 1100 to 1300
    // the cut gives left 1100 and right 1024; the lines below then raise right to 1100, an empty
    // area instead of a reversed one.
    dc->windowArea = {std::max<LONG>(visible.left, 0), std::max<LONG>(visible.top, 0),
                      std::min<LONG>(visible.right, kScreenWidth), std::min<LONG>(visible.bottom, kScreenHeight)};
    if (dc->windowArea.right < dc->windowArea.left) dc->windowArea.right = dc->windowArea.left;
    if (dc->windowArea.bottom < dc->windowArea.top) dc->windowArea.bottom = dc->windowArea.top;
    // The window's own origin, not the corner of its visible part: for a window starting at -20,
    // logical 0 stays at -20 although the drawable area begins at 0.
    dc->s.dcOrigin = origin;
  }
  return InsertDc(dc);
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
  (void)hWnd;
  auto dc = Ref<Dc>(hDC);
  // Only screen DCs end here; for another type the handle stays valid and the answer is 0.
  if (!dc || dc->type != DcType::Screen) return 0;
  RemoveGdiHandle(hDC, GdiObjectType::Other);
  return 1;
}

BOOL WINAPI DeleteDC(HDC hdc) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (dc->type == DcType::Printer || dc->type == DcType::Info) DeletePrinterDc(*dc);
  // The bitmap it held may be deleted or selected elsewhere from now on.
  if (dc->s.bitmap && !dc->s.bitmap->stock) dc->s.bitmap->selected = false;
  // The state is dropped now and not with the last reference, since another call may still hold
  // this DC and the selected objects must not wait for it.
  dc->s = DcState();
  dc->saved.clear();
  RemoveGdiHandle(hdc, GdiObjectType::Other);
  return TRUE;
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
  auto dc = RefDc(hdc);
  if (!dc) return 0;
  const GDIINFO &g = dc->gdiInfo;
  bool printer = dc->type == DcType::Printer || dc->type == DcType::Info;
  switch (index) {
    case DRIVERVERSION: return int(g.ulVersion);
    case TECHNOLOGY: return int(g.ulTechnology);
    case HORZSIZE: return int(g.ulHorzSize);
    case VERTSIZE: return int(g.ulVertSize);
    case HORZRES: return int(g.ulHorzRes);
    case VERTRES: return int(g.ulVertRes);
    case BITSPIXEL: return int(g.cBitsPixel);
    case PLANES: return int(g.cPlanes);
    case NUMBRUSHES:
    case NUMPENS: return g.cBitsPixel > 8 ? -1 : int(g.ulNumColors);
    case NUMMARKERS:
    case NUMFONTS:
    case PDEVICESIZE: return 0;
    case NUMCOLORS:
      // A palette screen reports its 20 colours although its pixels have 32 bits. Printers report
      // their own number at whatever depth, and other devices above 8 bits answer -1.
      if (!printer && g.ulNumPalReg) return int(g.ulNumColors);
      return g.cBitsPixel > 8 && !printer ? -1 : int(g.ulNumColors);
    case CURVECAPS: return CC_CIRCLES | CC_PIE | CC_CHORD | CC_ELLIPSES | CC_WIDE | CC_STYLED | CC_WIDESTYLED | CC_INTERIORS | CC_ROUNDRECT;
    case LINECAPS: return LC_POLYLINE | LC_MARKER | LC_POLYMARKER | LC_WIDE | LC_STYLED | LC_WIDESTYLED | LC_INTERIORS;
    case POLYGONALCAPS: return PC_POLYGON | PC_RECTANGLE | PC_WINDPOLYGON | PC_SCANLINE | PC_WIDE | PC_STYLED | PC_WIDESTYLED | PC_INTERIORS;
    case TEXTCAPS: return int(g.flTextCaps);
    case CLIPCAPS: return CP_RECTANGLE;
    case RASTERCAPS: {
      int caps = RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_BIGFONT | RC_STRETCHBLT | RC_STRETCHDIB;
      if (dc->printer && dc->printer->banding) caps |= RC_BANDING;
      if (!printer && g.ulNumPalReg) caps |= RC_PALETTE;
      return caps;
    }
    case ASPECTX: return int(g.ulAspectX);
    case ASPECTY: return int(g.ulAspectY);
    case ASPECTXY: return int(g.ulAspectXY);
    case LOGPIXELSX: return int(g.ulLogPixelsX);
    case LOGPIXELSY: return int(g.ulLogPixelsY);
    case SIZEPALETTE: return int(g.ulNumPalReg);
    case NUMRESERVED: return !printer && g.ulNumPalReg ? 20 : 0;
    // At 32 bits a pixel still has 24 bits of colour.
    case COLORRES: return g.cBitsPixel >= 24 ? 24 : int(g.cBitsPixel);
    case PHYSICALWIDTH: return printer ? int(g.szlPhysSize.cx) : 0;
    case PHYSICALHEIGHT: return printer ? int(g.szlPhysSize.cy) : 0;
    case PHYSICALOFFSETX: return printer ? int(g.ptlPhysOffset.x) : 0;
    case PHYSICALOFFSETY: return printer ? int(g.ptlPhysOffset.y) : 0;
    case SCALINGFACTORX:
    case SCALINGFACTORY: return 0;
    case VREFRESH: return printer ? 0 : int(g.ulVRefresh);
    case DESKTOPHORZRES: return int(g.ulHorzRes);
    case DESKTOPVERTRES: return int(g.ulVertRes);
    case BLTALIGNMENT: return int(g.ulBltAlignment);
    case SHADEBLENDCAPS: return int(g.flShadeBlend);
    case COLORMGMTCAPS: return 0;
    default: return 0;
  }
}

int WINAPI SaveDC(HDC hdc) {
  auto dc = RefDc(hdc);
  if (!dc) return 0;
  try {
    // The copy holds a reference to the selected bitmap, which therefore lives on while the state
    // is saved. The first save returns level 1.
    dc->saved.push_back(dc->s);
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return int(dc->saved.size());
}

BOOL WINAPI RestoreDC(HDC hdc, int nSavedDC) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  int count = int(dc->saved.size());
  // A negative level counts back from the newest: with three states saved, -1 gives 3 and -3 gives
  // 1. Level 0 is refused.
  int level = nSavedDC < 0 ? count + nSavedDC + 1 : nSavedDC;
  if (level < 1 || level > count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Works on a copy, so that a refusal below leaves both the DC and its saved states as they were.
  DcState restored = dc->saved[size_t(level - 1)];
  // The saved bitmap comes back only while no other DC holds it.
  if (restored.bitmap != dc->s.bitmap) {
    if (restored.bitmap && !restored.bitmap->stock && restored.bitmap->selected) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (dc->s.bitmap && !dc->s.bitmap->stock) dc->s.bitmap->selected = false;
    if (restored.bitmap && !restored.bitmap->stock) restored.bitmap->selected = true;
  }
  dc->s = std::move(restored);
  // The restored level goes too, with those above it: restoring level 2 of 3 leaves one saved
  // state.
  dc->saved.resize(size_t(level - 1));
  return TRUE;
}

// ---- State ----

#define DC_SETTER(Name, Getter, field, type, check)  \
  type WINAPI Name(HDC hdc, type value) {              \
    auto dc = RefDc(hdc);                              \
    if (!dc) return 0;                                 \
    if (!(check)) {                                    \
      SetLastError(ERROR_INVALID_PARAMETER);           \
      return 0;                                        \
    }                                                  \
    type old = type(dc->s.field);                      \
    dc->s.field = value;                               \
    return old;                                        \
  }                                                    \
  type WINAPI Getter(HDC hdc) {                        \
    auto dc = RefDc(hdc);                              \
    return dc ? type(dc->s.field) : 0;                 \
  }

// Each line makes a setter that returns the old value and its getter, both answering 0 on failure.
// The check sees the new value before anything is stored. For text alignment 0 is also a valid old
// value, TA_LEFT.
DC_SETTER(SetROP2, GetROP2, rop2, int, value >= R2_BLACK && value <= R2_WHITE)
DC_SETTER(SetBkMode, GetBkMode, bkMode, int, value == TRANSPARENT || value == OPAQUE)
DC_SETTER(SetPolyFillMode, GetPolyFillMode, polyFillMode, int, value == ALTERNATE || value == WINDING)
DC_SETTER(SetStretchBltMode, GetStretchBltMode, stretchMode, int, value >= BLACKONWHITE && value <= HALFTONE)
DC_SETTER(SetTextAlign, GetTextAlign, textAlign, UINT, (value & ~UINT(TA_MASK)) == 0)
#undef DC_SETTER

COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color) {
  auto dc = RefDc(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->s.bkColor;
  // Resolved once, with the state as it is now; selecting another palette later does not change
  // the stored colour.
  dc->s.bkColor = ResolveColour(dc->s, color);
  return old;
}
COLORREF WINAPI GetBkColor(HDC hdc) {
  auto dc = RefDc(hdc);
  return dc ? dc->s.bkColor : CLR_INVALID;
}
COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
  auto dc = RefDc(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->s.textColor;
  // Held as the colour it draws with: GetTextColor answers the RGB of a palette index.
  dc->s.textColor = ResolveColour(dc->s, color);
  return old;
}
COLORREF WINAPI GetTextColor(HDC hdc) {
  auto dc = RefDc(hdc);
  return dc ? dc->s.textColor : CLR_INVALID;
}

BOOL WINAPI SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (lppt) *lppt = dc->s.brushOrg;
  dc->s.brushOrg = {x, y};
  return TRUE;
}
BOOL WINAPI GetBrushOrgEx(HDC hdc, LPPOINT lppt) {
  auto dc = RefDc(hdc);
  if (!dc || !lppt) return FALSE;
  *lppt = dc->s.brushOrg;
  return TRUE;
}

BOOL WINAPI GetCurrentPositionEx(HDC hdc, LPPOINT lppt) {
  auto dc = RefDc(hdc);
  if (!dc || !lppt) return FALSE;
  *lppt = dc->s.curPos;
  return TRUE;
}

// ---- Mapping ----

// The metric and English modes are scaled by the device's resolution (LOGPIXELSX/Y), so a
// millimetre is a millimetre on the paper, and the y axis points up.
int WINAPI SetMapMode(HDC hdc, int iMode) {
  auto dc = RefDc(hdc);
  if (!dc) return 0;
  if (iMode < MM_TEXT || iMode > MM_ANISOTROPIC) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DcState &s = dc->s;
  int old = s.mapMode;
  // A resolution of 0 would make a viewport extent of 0, by which DPtoLP divides.
  LONG px = LONG(std::max<ULONG>(dc->gdiInfo.ulLogPixelsX, 1)), py = LONG(std::max<ULONG>(dc->gdiInfo.ulLogPixelsY, 1));
  // One inch of logical units spans one inch of device pixels, with y negated. In MM_LOMETRIC at
  // 96 dpi, 254 units map to 96 pixels to the right or 96 pixels up.
  auto metric = [&](LONG perInch) {
    s.windowExt = {perInch, perInch};
    s.viewportExt = {px, -py};
  };
  s.mapMode = iMode;
  switch (iMode) {
    case MM_TEXT: s.windowExt = {1, 1}, s.viewportExt = {1, 1}; break;
    case MM_LOMETRIC: metric(254); break;
    case MM_HIMETRIC: metric(2540); break;
    case MM_LOENGLISH: metric(100); break;
    case MM_HIENGLISH: metric(1000); break;
    case MM_TWIPS: metric(1440); break;
    case MM_ISOTROPIC:
      // Starts from the extents of MM_LOMETRIC; the application may then replace them through
      // SetExtent.
      metric(254);
      break;
    // Keeps the extents of the mode before until the application sets its own.
    case MM_ANISOTROPIC: break;
  }
  return old;
}

int WINAPI GetMapMode(HDC hdc) {
  auto dc = RefDc(hdc);
  return dc ? dc->s.mapMode : 0;
}

// Shared by the calls that set or move the viewport and window origins; field picks which. The old
// point is handed out even when the new one is refused.
static BOOL SetPoint(HDC hdc, POINT DcState::*field, int x, int y, LPPOINT lppt, bool offset) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  POINT &p = dc->s.*field;
  if (lppt) *lppt = p;
  // Added in 64 bits, so that a sum beyond a LONG is seen by the range check and does not wrap.
  LONGLONG nx = offset ? LONGLONG(p.x) + x : x, ny = offset ? LONGLONG(p.y) + y : y;
  if (!InRange(nx) || !InRange(ny)) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return FALSE;
  }
  p = {LONG(nx), LONG(ny)};
  return TRUE;
}

BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return SetPoint(hdc, &DcState::viewportOrg, x, y, lppt, false);
}
BOOL WINAPI SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return SetPoint(hdc, &DcState::windowOrg, x, y, lppt, false);
}
BOOL WINAPI OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return SetPoint(hdc, &DcState::viewportOrg, x, y, lppt, true);
}
BOOL WINAPI OffsetWindowOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return SetPoint(hdc, &DcState::windowOrg, x, y, lppt, true);
}

static BOOL SetExtent(HDC hdc, SIZE DcState::*field, int x, int y, LPSIZE lpsz) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  SIZE &e = dc->s.*field;
  if (lpsz) *lpsz = e;
  // Fixed modes ignore extents; Windows reports success.
  if (dc->s.mapMode != MM_ISOTROPIC && dc->s.mapMode != MM_ANISOTROPIC) return TRUE;
  // The mapping divides by these extents in one direction or the other, so 0 is refused; negative
  // values are allowed and flip the axis.
  if (x == 0 || y == 0 || !InRange(x) || !InRange(y)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  e = {x, y};
  // Whichever pair was set, it is the viewport that gets reduced in MM_ISOTROPIC, so
  // GetViewportExtEx can answer less than the caller gave.
  FitIsotropic(dc->s);
  return TRUE;
}

BOOL WINAPI SetViewportExtEx(HDC hdc, int x, int y, LPSIZE lpsz) {
  return SetExtent(hdc, &DcState::viewportExt, x, y, lpsz);
}
BOOL WINAPI SetWindowExtEx(HDC hdc, int x, int y, LPSIZE lpsz) {
  return SetExtent(hdc, &DcState::windowExt, x, y, lpsz);
}

#define DC_GET(Name, type, field)      \
  BOOL WINAPI Name(HDC hdc, type out) { \
    auto dc = RefDc(hdc);              \
    if (!dc || !out) return FALSE;     \
    *out = dc->s.field;                \
    return TRUE;                       \
  }
// Each of these getters returns FALSE for an invalid DC or a null output pointer.
DC_GET(GetViewportOrgEx, LPPOINT, viewportOrg)
DC_GET(GetWindowOrgEx, LPPOINT, windowOrg)
DC_GET(GetViewportExtEx, LPSIZE, viewportExt)
DC_GET(GetWindowExtEx, LPSIZE, windowExt)
#undef DC_GET

BOOL WINAPI LPtoDP(HDC hdc, LPPOINT lppt, int c) {
  auto dc = RefDc(hdc);
  // A count of 0 succeeds even without an array. Points are converted in place, one after another:
  // if one leaves the range, those before it have already been changed.
  if (!dc || (c > 0 && !lppt) || c < 0) return FALSE;
  for (int i = 0; i < c; ++i)
    if (!ToDevice(dc->s, lppt[i].x, lppt[i].y, &lppt[i])) return FALSE;
  return TRUE;
}

BOOL WINAPI DPtoLP(HDC hdc, LPPOINT lppt, int c) {
  auto dc = RefDc(hdc);
  if (!dc || (c > 0 && !lppt) || c < 0) return FALSE;
  const DcState &s = dc->s;
  if (!s.world.Identity()) {
    // The world transform is invertible: SetWorldTransform takes no other.
    const Affine m = DeviceXform(s);
    // Not 0, as the extents are nonzero too. The loop takes off the offset and applies the inverse
    // matrix: with m11 2, m22 4 and no shear, det is 8 and the offset-free point 6,8 gives 3,2.
    const double det = m.Determinant();
    for (int i = 0; i < c; ++i) {
      const double px = lppt[i].x - m.dx, py = lppt[i].y - m.dy;
      const double x = (px * m.m22 - py * m.m21) / det, y = (py * m.m11 - px * m.m12) / det;
      if (!(std::fabs(x) <= double(kMaxCoord)) || !(std::fabs(y) <= double(kMaxCoord))) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return FALSE;
      }
      lppt[i] = {LONG(std::llround(x)), LONG(std::llround(y))};
    }
    return TRUE;
  }
  for (int i = 0; i < c; ++i) {
    // The steps of ToDevice in reverse, with the extents swapped. Rounding loses detail: at 3
    // logical units a pixel, logical 1 maps to pixel 0 and comes back as 0.
    LONGLONG x = Round((LONGLONG(lppt[i].x) - s.dcOrigin.x - s.viewportOrg.x) * s.windowExt.cx, s.viewportExt.cx) + LONGLONG(s.windowOrg.x);
    LONGLONG y = Round((LONGLONG(lppt[i].y) - s.dcOrigin.y - s.viewportOrg.y) * s.windowExt.cy, s.viewportExt.cy) + LONGLONG(s.windowOrg.y);
    if (!InRange(x) || !InRange(y)) {
      SetLastError(ERROR_ARITHMETIC_OVERFLOW);
      return FALSE;
    }
    lppt[i] = {LONG(x), LONG(y)};
  }
  return TRUE;
}

// ---- World transforms ----

int WINAPI SetGraphicsMode(HDC hdc, int iMode) {
  auto dc = RefDc(hdc);
  if (!dc) return 0;
  // Back to GM_COMPATIBLE only once the world transform is the identity again.
  if ((iMode != GM_COMPATIBLE && iMode != GM_ADVANCED) || (iMode == GM_COMPATIBLE && !dc->s.world.Identity())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int old = dc->s.graphicsMode;
  dc->s.graphicsMode = iMode;
  return old;
}

int WINAPI GetGraphicsMode(HDC hdc) {
  auto dc = RefDc(hdc);
  return dc ? dc->s.graphicsMode : 0;
}

namespace {

Affine FromXform(const XFORM &x) { return {x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy}; }

// A world transform GDI keeps: invertible and of finite terms.
bool Usable(const Affine &a) {
  for (double v : {a.m11, a.m12, a.m21, a.m22, a.dx, a.dy})
    if (!std::isfinite(v)) return false;
  // Finite terms can still multiply to an infinite determinant, and DPtoLP divides by it, so both
  // are tested.
  return a.Determinant() != 0 && std::isfinite(a.Determinant());
}

}  // namespace

BOOL WINAPI SetWorldTransform(HDC hdc, const XFORM *lpxf) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  // Together with the check in SetGraphicsMode, this keeps a changed world transform out of
  // GM_COMPATIBLE.
  if (!lpxf || dc->s.graphicsMode != GM_ADVANCED || !Usable(FromXform(*lpxf))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  dc->s.world = FromXform(*lpxf);
  return TRUE;
}

BOOL WINAPI ModifyWorldTransform(HDC hdc, const XFORM *lpxf, DWORD mode) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  Affine next;
  bool ok = dc->s.graphicsMode == GM_ADVANCED;
  // A left multiply applies the given transform before the present one, a right multiply after it.
  // MWT_IDENTITY ignores lpxf and leaves next as it was constructed.
  if (ok && mode == MWT_LEFTMULTIPLY && lpxf) next = Then(FromXform(*lpxf), dc->s.world);
  else if (ok && mode == MWT_RIGHTMULTIPLY && lpxf) next = Then(dc->s.world, FromXform(*lpxf));
  else ok = ok && mode == MWT_IDENTITY;
  // The product is tested before it is stored, so a refused one leaves the world transform as it
  // was.
  if (!ok || !Usable(next)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  dc->s.world = next;
  return TRUE;
}

BOOL WINAPI GetWorldTransform(HDC hdc, LPXFORM lpxf) {
  auto dc = RefDc(hdc);
  if (!dc) return FALSE;
  if (!lpxf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The terms are held as doubles and narrowed here, so after several multiplications the answer
  // may be less exact than the transform in use.
  const Affine &w = dc->s.world;
  *lpxf = {FLOAT(w.m11), FLOAT(w.m12), FLOAT(w.m21), FLOAT(w.m22), FLOAT(w.dx), FLOAT(w.dy)};
  return TRUE;
}

int WINAPI SetArcDirection(HDC hdc, int dir) {
  auto dc = RefDc(hdc);
  if (!dc) return 0;
  if (dir != AD_COUNTERCLOCKWISE && dir != AD_CLOCKWISE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int old = dc->s.arcDirection;
  dc->s.arcDirection = dir;
  return old;
}

int WINAPI GetArcDirection(HDC hdc) {
  auto dc = RefDc(hdc);
  return dc ? dc->s.arcDirection : 0;
}

// ---- Regions ----

HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2) {
  if (!InRange(x1) || !InRange(y1) || !InRange(x2) || !InRange(y2)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto r = std::make_shared<RegionObject>();
  // The corners may come in any order; Ordered sorts them.
  r->region = Region(Ordered(x1, y1, x2, y2));
  return static_cast<HRGN>(Insert(r));
}

HRGN WINAPI CreateRectRgnIndirect(const RECT *lprect) {
  if (!lprect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateRectRgn(lprect->left, lprect->top, lprect->right, lprect->bottom);
}

BOOL WINAPI SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom) {
  auto r = RefRgn(hrgn);
  if (!r) return FALSE;
  if (!InRange(left) || !InRange(top) || !InRange(right) || !InRange(bottom)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A DC clipped with this region keeps its clip, as ExtSelectClipRgn stores a copy.
  r->region = Region(Ordered(left, top, right, bottom));
  return TRUE;
}

int WINAPI CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode) {
  auto d = RefRgn(hrgnDst), a = RefRgn(hrgnSrc1);
  if (!d || !a) return ERROR;
  std::shared_ptr<RegionObject> b;
  // RGN_COPY never looks at the second source, which may then be null. The destination must
  // already exist and may also be a source, since a combination is worked out before it is
  // assigned.
  if (iMode != RGN_COPY && !(b = RefRgn(hrgnSrc2))) return ERROR;
  try {
    switch (iMode) {
      case RGN_AND: d->region = a->region.Intersect(b->region); break;
      case RGN_OR: d->region = a->region.Union(b->region); break;
      case RGN_XOR: d->region = a->region.Xor(b->region); break;
      case RGN_DIFF: d->region = a->region.Subtract(b->region); break;
      case RGN_COPY: d->region = a->region; break;
      default: SetLastError(ERROR_INVALID_PARAMETER); return ERROR;
    }
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return ERROR;
  }
  return RegionKind(d->region);
}

int WINAPI OffsetRgn(HRGN hrgn, int x, int y) {
  auto r = RefRgn(hrgn);
  if (!r) return ERROR;
  // Moved as a copy, so the region stays in place when the move is refused. An empty region has no
  // bounds worth testing and skips the range check.
  Region moved = r->region;
  RECTL b = moved.Bounds();
  if (!moved.IsEmpty() && (!InRange(LONGLONG(b.left) + x) || !InRange(LONGLONG(b.right) + x) ||
                           !InRange(LONGLONG(b.top) + y) || !InRange(LONGLONG(b.bottom) + y))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  if (!moved.Offset(x, y)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  r->region = std::move(moved);
  return RegionKind(r->region);
}

int WINAPI GetRgnBox(HRGN hrgn, LPRECT lprc) {
  auto r = RefRgn(hrgn);
  if (!r || !lprc) return ERROR;
  RECTL b = r->region.Bounds();
  *lprc = {b.left, b.top, b.right, b.bottom};
  return RegionKind(r->region);
}

BOOL WINAPI PtInRegion(HRGN hrgn, int x, int y) {
  auto r = RefRgn(hrgn);
  return r && r->region.Contains(x, y);
}

BOOL WINAPI EqualRgn(HRGN hrgn1, HRGN hrgn2) {
  auto a = RefRgn(hrgn1), b = RefRgn(hrgn2);
  // ERROR is 0, so an invalid handle reads as not equal.
  if (!a || !b) return ERROR;
  return a->region == b->region;
}

// ---- Clipping ----

int WINAPI ExtSelectClipRgn(HDC hdc, HRGN hrgn, int mode) {
  auto dc = RefDc(hdc);
  if (!dc) return ERROR;
  DcState &s = dc->s;
  // A null region is valid only with RGN_COPY and removes the clip, so the whole surface is
  // drawable again.
  if (!hrgn) {
    if (mode != RGN_COPY) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return ERROR;
    }
    s.clip.reset();
    return SIMPLEREGION;
  }
  auto r = RefRgn(hrgn);
  if (!r) return ERROR;
  // Without a clip the combination starts from the whole surface, so RGN_DIFF cuts a hole into it.
  Region current = s.clip ? *s.clip : Region(SurfaceBounds(*dc));
  Region given = r->region;
  // Regions are given relative to the DC's origin, while the clip is in surface pixels: for a
  // window at 100,50 the rectangle 0,0,10,10 becomes 100,50,110,60. Only the copy is moved, not
  // the caller's region.
  if (s.dcOrigin.x || s.dcOrigin.y) given.Offset(s.dcOrigin.x, s.dcOrigin.y);
  Region next;
  switch (mode) {
    case RGN_COPY: next = given; break;
    case RGN_AND: next = current.Intersect(given); break;
    case RGN_OR: next = current.Union(given); break;
    case RGN_XOR: next = current.Xor(given); break;
    case RGN_DIFF: next = current.Subtract(given); break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return ERROR;
  }
  s.clip = std::move(next);
  return RegionKind(*s.clip);
}

int WINAPI SelectClipRgn(HDC hdc, HRGN hrgn) { return ExtSelectClipRgn(hdc, hrgn, RGN_COPY); }

static int ClipRect(HDC hdc, int left, int top, int right, int bottom, bool exclude) {
  auto dc = RefDc(hdc);
  if (!dc) return ERROR;
  RECTL r;
  if (!ToDeviceRect(dc->s, left, top, right, bottom, &r)) return ERROR;
  if (!dc->s.clip) dc->s.clip = Region(SurfaceBounds(*dc));
  if (!dc->s.world.AxisAligned()) {
    // A turned rectangle is the region of its four corners.
    std::vector<POINTFIX> corners(4);
    // The corners go round the rectangle in order; any other order would make the outline cross
    // itself.
    const LONG xs[4] = {left, right, right, left}, ys[4] = {top, top, bottom, bottom};
    for (int i = 0; i < 4; ++i)
      if (!ToDeviceFix(dc->s, xs[i], ys[i], &corners[size_t(i)])) return ERROR;
    Region turned;
    if (!PolygonRegion(corners, SurfaceBounds(*dc), &turned)) return ERROR;
    dc->s.clip = exclude ? dc->s.clip->Subtract(turned) : dc->s.clip->Intersect(turned);
    return RegionKind(*dc->s.clip);
  }
  // Left to DcClip, which collects the cuts of repeated exclusions. An intersection is made at
  // once.
  if (exclude) return dc->s.clip.Exclude(r);
  dc->s.clip = dc->s.clip->Intersect(r);
  return RegionKind(*dc->s.clip);
}

int WINAPI IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  return ClipRect(hdc, left, top, right, bottom, false);
}
int WINAPI ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  return ClipRect(hdc, left, top, right, bottom, true);
}

int WINAPI GetClipBox(HDC hdc, LPRECT lprect) {
  auto dc = RefDc(hdc);
  if (!dc || !lprect) return ERROR;
  Region r = DrawableRegion(*dc);
  RECTL b = r.Bounds();
  POINT p[2] = {{b.left, b.top}, {b.right, b.bottom}};
  // Back to logical units, where y may point up, so the two corners are sorted again below. The
  // returned kind is that of the device region.
  DPtoLP(hdc, p, 2);
  *lprect = {std::min(p[0].x, p[1].x), std::min(p[0].y, p[1].y), std::max(p[0].x, p[1].x), std::max(p[0].y, p[1].y)};
  return RegionKind(r);
}

int WINAPI GetClipRgn(HDC hdc, HRGN hrgn) {
  auto dc = RefDc(hdc);
  auto r = RefRgn(hrgn);
  if (!dc || !r) return -1;
  // 0 says that no clip is set and leaves the caller's region as it was; 1 says it was filled, and
  // -1 is an error.
  if (!dc->s.clip) return 0;
  r->region = *dc->s.clip;
  if (dc->s.dcOrigin.x || dc->s.dcOrigin.y) r->region.Offset(-dc->s.dcOrigin.x, -dc->s.dcOrigin.y);
  return 1;
}

ZRKV_END_API


namespace {

// Turns the path into a region handle and takes over the path: it is deleted whether or not the
// fill succeeds, so callers must not use it afterwards.
HRGN RegionOfPath(PATHOBJ *ppo, FLONG mode) {
  RECTFX fx = {};
  PATHOBJ_vGetBounds(ppo, &fx);
  RECTL bounds = {FXTOLFLOOR(fx.xLeft) - 1, FXTOLFLOOR(fx.yTop) - 1, FXTOLCEILING(fx.xRight) + 1, FXTOLCEILING(fx.yBottom) + 1};
  auto r = std::make_shared<RegionObject>();
  bool ok = PathFillRegion(ppo, mode, bounds, &r->region);
  EngDeletePath(ppo);
  if (!ok) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return static_cast<HRGN>(Insert(r));
}

}  // namespace

ZRKV_BEGIN_API

HRGN WINAPI CreatePolygonRgn(const POINT *pptl, int cPoint, int iMode) {
  if (!pptl || cPoint < 2 || cPoint > (1 << 20) || (iMode != ALTERNATE && iMode != WINDING)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<POINTFIX> pts;
  for (int i = 0; i < cPoint; ++i) {
    // Checked before the multiplication by FIX_ONE below, which scales the coordinate to fixed
    // point.
    if (!InRange(pptl[i].x) || !InRange(pptl[i].y)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    pts.push_back({pptl[i].x * FIX_ONE, pptl[i].y * FIX_ONE});
  }
  PATHOBJ *ppo = EngCreatePath();
  if (!ppo) return nullptr;
  if (!PATHOBJ_bMoveTo(ppo, pts[0]) || !PATHOBJ_bPolyLineTo(ppo, pts.data() + 1, ULONG(pts.size() - 1)) ||
      !PATHOBJ_bCloseFigure(ppo)) {
    // The path still belongs to this call until RegionOfPath takes it, so a failure here must free
    // it.
    EngDeletePath(ppo);
    return nullptr;
  }
  return RegionOfPath(ppo, iMode == WINDING ? FP_WINDINGMODE : FP_ALTERNATEMODE);
}

HRGN WINAPI CreateEllipticRgn(int x1, int y1, int x2, int y2) {
  if (!InRange(x1) || !InRange(y1) || !InRange(x2) || !InRange(y2)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RECTL b = Ordered(x1, y1, x2, y2);
  PATHOBJ *ppo = EngCreatePath();
  if (!ppo) return nullptr;
  // A box without width or height adds no figure and leaves the path empty.
  if (b.right > b.left && b.bottom > b.top) {
    // Four quarter-circle Beziers through the middles of the box's sides.
    constexpr double k = 0.5522847498;
    double cx = (b.left + b.right) / 2.0, cy = (b.top + b.bottom) / 2.0, rx = (b.right - b.left) / 2.0,
           ry = (b.bottom - b.top) / 2.0;
    auto P = [](double x, double y) { return POINTFIX{FIX(std::lround(x * FIX_ONE)), FIX(std::lround(y * FIX_ONE))}; };
    // Three points for each quarter, from the middle of the right side over the top, left and
    // bottom back to the start. For a box of 200 by 100 at 0,0 the path starts at 200,50; the
    // first curve has its control points near 200,22.4 and 155.2,0 and ends at 100,0.
    POINTFIX curve[12] = {P(cx + rx, cy - k * ry), P(cx + k * rx, cy - ry), P(cx, cy - ry),
                          P(cx - k * rx, cy - ry), P(cx - rx, cy - k * ry), P(cx - rx, cy),
                          P(cx - rx, cy + k * ry), P(cx - k * rx, cy + ry), P(cx, cy + ry),
                          P(cx + k * rx, cy + ry), P(cx + rx, cy + k * ry), P(cx + rx, cy)};
    if (!PATHOBJ_bMoveTo(ppo, P(cx + rx, cy)) || !PATHOBJ_bPolyBezierTo(ppo, curve, 12) || !PATHOBJ_bCloseFigure(ppo)) {
      EngDeletePath(ppo);
      return nullptr;
    }
  }
  return RegionOfPath(ppo, FP_ALTERNATEMODE);
}

ZRKV_END_API
