// From operations to DDI calls: the clip object, colour translation and brush of each call, the
// choice between the driver's hook and the engine's service, and the fall-backs.
#include "gdi/front/front.h"
#include "gdi/journal/journal.h"
#include "gdi/engine/font.h"
#include "gdi/engine/font_object.h"
#include "gdi/engine/path.h"
#include "gdi/engine/pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

ZRKV_INTERNAL_NAMESPACE {
namespace front {

namespace {

// Owners of the per-call DDI records.
struct ClipHolder {
  CLIPOBJ *pco = nullptr;
  ~ClipHolder() { DeleteClip(pco); }
};
struct XlateHolder {
  XLATEOBJ *pxlo = nullptr;
  HPALETTE temp = nullptr;
  ~XlateHolder() {
    DeleteXlate(pxlo);
    if (temp) EngDeletePalette(temp);
  }
};
struct BrushHolder {
  BRUSHOBJ *pbo = nullptr;
  XlateHolder xlate;
  std::shared_ptr<Bitmap> pattern;
  ~BrushHolder() { DeleteBrush(pbo); }
};

HPALETTE RgbPalette() {
  static HPALETTE pal = [] {
    InternalGdiObjects internal;
    return EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  }();
  return pal;
}

RECTL Cut(const RECTL &a, const RECTL &b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
bool Empty(const RECTL &r) { return r.left >= r.right || r.top >= r.bottom; }

// The translation of a bitmap's pixels onto the target; a monochrome device bitmap is drawn in
// the DC's text (0) and background (1) colours. A colour source DC drawn onto a monochrome
// device bitmap gives 1 only where it has its background colour (srcBk; CLR_INVALID: the
// nearer of black and white, as DIBs without a DC are drawn).
bool MakeXlate(const Bitmap &src, COLORREF fg, COLORREF bg, HPALETTE dst, XlateHolder *out, bool toMono = false,
               COLORREF srcBk = CLR_INVALID) {
  if (toMono && !src.monoDevice && srcBk != CLR_INVALID) {
    out->pxlo = CreateMonoXlate(src.hpal, dst, srcBk);
    return out->pxlo != nullptr;
  }
  HPALETTE from = src.hpal;
  if (src.monoDevice) {
    ULONG colors[2] = {fg & 0x00FFFFFF, bg & 0x00FFFFFF};
    InternalGdiObjects internal;
    out->temp = EngCreatePalette(PAL_INDEXED, 2, colors, 0, 0, 0);
    if (!out->temp) return false;
    from = out->temp;
  }
  out->pxlo = CreateXlate(from, dst);
  return out->pxlo != nullptr;
}

constexpr BYTE kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00},  // HS_HORIZONTAL
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},  // HS_VERTICAL
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // HS_FDIAGONAL
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // HS_BDIAGONAL
    {0x10, 0x10, 0x10, 0xFF, 0x10, 0x10, 0x10, 0x10},  // HS_CROSS
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // HS_DIAGCROSS
};

// The hatch as a 1-bit bitmap whose set bits are the lines.
std::shared_ptr<Bitmap> HatchBitmap(ULONG hatch) {
  auto b = MakeBitmap(8, 8, 1, true, {}, nullptr);
  if (!b) return nullptr;
  for (int y = 0; y < 8; ++y) static_cast<BYTE *>(b->bits)[size_t(y) * size_t(b->stride)] = kHatch[hatch % 6][y];
  return b;
}

// DrvRealizeBrush's iHatch for a pattern that is not a standard hatch.
constexpr ULONG kNotHatch = 6;

bool RealizeBrush(SURFOBJ *pso, HPALETTE hpal, const BrushSpec &spec, BrushHolder *out) {
  const Brush &b = *spec.brush;
  switch (b.style) {
    case BS_SOLID:
      out->pbo = CreateSolidBrush(TargetColor(hpal, b.color), b.color);
      break;
    case BS_HATCHED: {
      out->pattern = HatchBitmap(b.hatch);
      if (!out->pattern) return false;
      // Lines in the brush colour on the background colour. A transparent hatch carries its
      // lines as the brush's own mask, which a call needing a mask uses when it passes none, as
      // Windows hands hatches to drivers.
      ULONG colors[2] = {spec.bkColor & 0x00FFFFFF, b.color & 0x00FFFFFF};
      InternalGdiObjects internal;
      out->xlate.temp = EngCreatePalette(PAL_INDEXED, 2, colors, 0, 0, 0);
      if (!out->xlate.temp) return false;
      out->xlate.pxlo = CreateXlate(out->xlate.temp, hpal);
      if (!out->xlate.pxlo) return false;
      out->pbo = CreatePatternBrush(out->pattern->pso, out->xlate.pxlo, spec.transparent ? out->pattern->pso : nullptr,
                                    b.hatch);
      break;
    }
    case BS_PATTERN:
    case BS_DIBPATTERNPT:
      if (!b.pattern || !MakeXlate(*b.pattern, spec.textColor, spec.bkColor, hpal, &out->xlate)) return false;
      out->pbo = CreatePatternBrush(b.pattern->pso, out->xlate.pxlo, nullptr, kNotHatch);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
  }
  if (!out->pbo) return false;
  SetBrushTarget(out->pbo, pso);
  return true;
}

struct Dispatch {
  std::shared_ptr<EngDevice> device;
  FLONG flHooks = 0;
  PFN Hook(ULONG index, FLONG hookBit) const {
    if (!device || !(flHooks & hookBit)) return nullptr;
    return device->hooks[index];
  }
};

Dispatch DispatchOf(SURFOBJ *pso) {
  Dispatch d;
  auto surface = SurfaceFromObject(pso);
  if (surface && pso->hdev) {
    d.device = ReferenceDevice(pso->hdev);
    d.flHooks = surface->flHooks;
  }
  return d;
}

bool IsBitmap(const SURFOBJ *pso) { return pso->iType == STYPE_BITMAP && pso->pvScan0; }

bool PlaceClipOnce(const Target &t, const Region &opClip, Region *clip);

// The operation's clip on the target: moved by the target's offset and cut to its bounds; false
// when nothing of it is left to draw.
bool PlaceClip(const Target &t, const Region &opClip, Region *clip) {
  auto same = [](const RECTL &a, const RECTL &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  if (const auto &last = t.lastClip; last && last->source.SharesRects(opClip) && last->offset.x == t.offset.x &&
                                     last->offset.y == t.offset.y && same(last->bounds, t.bounds)) {
    *clip = last->placed;
    return !clip->IsEmpty();
  }
  const bool placed = PlaceClipOnce(t, opClip, clip);
  if (t.lastClip) *t.lastClip = {opClip, placed ? *clip : Region(), t.offset, t.bounds};
  return placed;
}

bool PlaceClipOnce(const Target &t, const Region &opClip, Region *clip) {
  // Cut to the target first, in the operation's coordinates: a band then copies and moves only
  // the clip's rectangles that reach it, not the whole clip for every band.
  const LONGLONG l = LONGLONG(t.bounds.left) - t.offset.x, r = LONGLONG(t.bounds.right) - t.offset.x;
  const LONGLONG top = LONGLONG(t.bounds.top) - t.offset.y, bottom = LONGLONG(t.bounds.bottom) - t.offset.y;
  auto held = [](LONGLONG v) { return LONG(std::clamp<LONGLONG>(v, INT32_MIN, INT32_MAX)); };
  *clip = opClip.Intersect(RECTL{held(l), held(top), held(r), held(bottom)});
  if (!clip->Offset(t.offset.x, t.offset.y)) return false;
  const RECTL b = clip->Bounds();
  if (b.left < t.bounds.left || b.top < t.bounds.top || b.right > t.bounds.right || b.bottom > t.bounds.bottom)
    *clip = clip->Intersect(t.bounds);
  return !clip->IsEmpty();
}

RECTL Shift(const RECTL &r, POINTL by) { return {r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y}; }
POINTL Shift(POINTL p, POINTL by) { return {p.x + by.x, p.y + by.y}; }

CLIPOBJ *ClipObject(const Region &clip, const RECTL &rect) {
  return clip.IsRect() ? CreateTrivialClip(rect) : CreateClip(clip);
}

// The clip of an operation whose extent is not cut to it beforehand (text, paths, stretches):
// trivial only when it leaves the whole target drawable, else a rectangle the engine honours.
CLIPOBJ *OperationClip(const Region &clip, const Target &t) {
  RECTL b = clip.Bounds();
  bool whole = clip.IsRect() && b.left <= t.bounds.left && b.top <= t.bounds.top && b.right >= t.bounds.right &&
               b.bottom >= t.bounds.bottom;
  return whole ? CreateTrivialClip(b) : CreateClip(clip);
}

BOOL EmitBlt(const Target &t, const Op &op) {
  Region clip;
  if (!PlaceClip(t, op.clip, &clip)) return TRUE;
  RECTL dst = Shift(op.dst, t.offset);
  RECTL cut = Cut(dst, clip.Bounds());
  if (Empty(cut)) return TRUE;
  // The driver is handed only the clip's part under the destination: a small blit through a clip
  // of a whole page would otherwise walk every rectangle of it.
  clip = clip.Intersect(cut);
  if (clip.IsEmpty()) return TRUE;
  POINTL srcPt = {op.srcPt.x + (cut.left - dst.left), op.srcPt.y + (cut.top - dst.top)};
  POINTL maskPt = {op.maskPt.x + (cut.left - dst.left), op.maskPt.y + (cut.top - dst.top)};
  ROP4 rop4 = op.rop4;

  ClipHolder clipObj;
  clipObj.pco = ClipObject(clip, cut);
  if (!clipObj.pco) return FALSE;

  XlateHolder xlate;
  SURFOBJ *psoSrc = nullptr;
  if (op.src) {
    psoSrc = op.src->pso;
    if (!MakeXlate(*op.src, op.textColor, op.bkColor, t.hpal, &xlate, t.monoDevice, op.srcBkColor)) return FALSE;
  }
  SURFOBJ *psoMask = op.mask ? op.mask->pso : nullptr;

  BrushHolder brush;
  POINTL brushOrg = Shift(op.brush.origin, t.offset);
  if (op.useBrush) {
    if (!RealizeBrush(t.pso, t.hpal, op.brush, &brush)) return FALSE;
    // A transparent hatch leaves the background alone: the call needs a mask and passes none,
    // so that the brush's own mask (its lines) is used.
    if (op.brush.transparent && op.brush.brush->style == BS_HATCHED && !psoMask && (rop4 >> 8) == (rop4 & 0xFF))
      rop4 = (0xAA << 8) | (rop4 & 0xFF);
  }

  Dispatch d = DispatchOf(t.pso);
  XLATEOBJ *pxlo = xlate.pxlo;
  if (rop4 == 0xCCCC && !psoMask) {
    if (auto copy = reinterpret_cast<PFN_DrvCopyBits>(d.Hook(INDEX_DrvCopyBits, HOOK_COPYBITS)))
      return copy(t.pso, psoSrc, clipObj.pco, pxlo, &cut, &srcPt);
  }
  if (auto blt = reinterpret_cast<PFN_DrvBitBlt>(d.Hook(INDEX_DrvBitBlt, HOOK_BITBLT)))
    return blt(t.pso, psoSrc, psoMask, clipObj.pco, pxlo, &cut, psoSrc ? &srcPt : nullptr,
               psoMask ? &maskPt : nullptr, brush.pbo, brush.pbo ? &brushOrg : nullptr, rop4);
  if (!IsBitmap(t.pso)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return EngBitBlt(t.pso, psoSrc, psoMask, clipObj.pco, pxlo, &cut, psoSrc ? &srcPt : nullptr,
                   psoMask ? &maskPt : nullptr, brush.pbo, brush.pbo ? &brushOrg : nullptr, rop4);
}

// The front's own stretch: the visible part of the destination sampled from the source pixel by
// pixel (pixel centres, as COLORONCOLOR does), then drawn as a plain blit.
BOOL StretchByBlit(const Target &t, const Op &op) {
  LONG dw = op.dst.right - op.dst.left, dh = op.dst.bottom - op.dst.top;
  LONG sw = op.srcRect.right - op.srcRect.left, sh = op.srcRect.bottom - op.srcRect.top;
  if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return TRUE;
  RECTL box = {std::min(op.dst.left, op.dst.right), std::min(op.dst.top, op.dst.bottom),
               std::max(op.dst.left, op.dst.right), std::max(op.dst.top, op.dst.bottom)};
  Region visible;
  if (!PlaceClip(t, op.clip, &visible)) return TRUE;
  RECTL part = Cut(Shift(box, t.offset), visible.Bounds());
  if (Empty(part)) return TRUE;
  // Back to operation coordinates.
  part = Shift(part, {-t.offset.x, -t.offset.y});
  const Bitmap &src = *op.src;
  PixelView sv;
  if (!ViewOfSurface(src.pso, &sv)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto tmp = MakeBitmap(part.right - part.left, part.bottom - part.top, src.bpp, true, src.colors, src.masks);
  if (!tmp) return FALSE;
  tmp->monoDevice = src.monoDevice;
  PixelView tv;
  ViewOfSurface(tmp->pso, &tv);
  std::vector<uint32_t> row(size_t(tv.cx)), one(1);
  // Source coordinate of destination pixel x: srcLeft + floor((x - dstLeft + 0.5) * sw / dw),
  // with signed extents doing the mirroring.
  auto sample = [](LONG d, LONG d0, LONG dExt, LONG s0, LONG sExt) {
    LONGLONG num = (2 * (LONGLONG(d) - d0) + 1) * sExt;
    LONGLONG den = 2 * LONGLONG(dExt);
    LONGLONG q = num / den;
    if ((num % den != 0) && ((num < 0) != (den < 0))) --q;
    return LONGLONG(s0) + q;
  };
  for (LONG y = 0; y < tv.cy; ++y) {
    LONGLONG sy = sample(part.top + y, op.dst.top, dh, op.srcRect.top, sh);
    for (LONG x = 0; x < tv.cx; ++x) {
      LONGLONG sx = sample(part.left + x, op.dst.left, dw, op.srcRect.left, sw);
      if (sx < 0 || sy < 0 || sx >= sv.cx || sy >= sv.cy) {
        row[size_t(x)] = 0;
        continue;
      }
      ReadRow(sv, LONG(sx), LONG(sy), 1, one.data());
      row[size_t(x)] = one[0];
    }
    WriteRow(tv, 0, y, tv.cx, row.data());
  }
  Op blt;
  blt.type = Op::Type::Blt;
  blt.clip = op.clip;
  blt.dst = part;
  blt.rop4 = op.rop4;
  blt.src = tmp;
  blt.srcPt = {0, 0};
  blt.textColor = op.textColor;
  blt.bkColor = op.bkColor;
  blt.srcBkColor = op.srcBkColor;
  blt.useBrush = op.useBrush;
  blt.brush = op.brush;
  return EmitBlt(t, blt);
}

BOOL EmitStretch(const Target &t, const Op &op) {
  Region clip;
  if (!PlaceClip(t, op.clip, &clip)) return TRUE;
  RECTL dst = Shift(op.dst, t.offset);
  RECTL srcRect = op.srcRect;
  // Only the clip's part under the destination (either way round) reaches the driver.
  const RECTL area = {std::min(dst.left, dst.right), std::min(dst.top, dst.bottom), std::max(dst.left, dst.right),
                      std::max(dst.top, dst.bottom)};
  if (!Empty(area)) {
    clip = clip.Intersect(area);
    if (clip.IsEmpty()) return TRUE;
  }
  Dispatch d = DispatchOf(t.pso);
  // A plain copy goes to DrvStretchBlt; any other ROP, or a driver with only the ROP hook, to
  // DrvStretchBltROP.
  PFN stretch = op.rop4 == 0xCCCC ? d.Hook(INDEX_DrvStretchBlt, HOOK_STRETCHBLT) : nullptr;
  PFN stretchRop = stretch ? nullptr : d.Hook(INDEX_DrvStretchBltROP, HOOK_STRETCHBLTROP);
  bool engine = IsBitmap(t.pso);
  if (stretchRop || stretch || engine) {
    ClipHolder clipObj;
    clipObj.pco = OperationClip(clip, t);
    XlateHolder xlate;
    if (!clipObj.pco || !MakeXlate(*op.src, op.textColor, op.bkColor, t.hpal, &xlate, t.monoDevice, op.srcBkColor))
      return FALSE;
    BrushHolder brush;
    if (op.useBrush && !RealizeBrush(t.pso, t.hpal, op.brush, &brush)) return FALSE;
    COLORADJUSTMENT ca = {sizeof(COLORADJUSTMENT), 0, 0, 10000, 10000, 10000, 0, 10000, 0, 0, 0, 0};
    POINTL htOrg = Shift(op.brush.origin, t.offset);
    ULONG mode = ULONG(op.stretchMode);
    BOOL done = FALSE;
    if (stretchRop)
      done = reinterpret_cast<PFN_DrvStretchBltROP>(stretchRop)(t.pso, op.src->pso, nullptr, clipObj.pco, xlate.pxlo, &ca,
                                                                &htOrg, &dst, &srcRect, nullptr, mode, brush.pbo, op.rop4);
    else if (stretch)
      done = reinterpret_cast<PFN_DrvStretchBlt>(stretch)(t.pso, op.src->pso, nullptr, clipObj.pco, xlate.pxlo, &ca, &htOrg,
                                                          &dst, &srcRect, nullptr, mode);
    // A driver that declines leaves the stretch to the engine, which breaks it into blits.
    if (done) return TRUE;
    if (!stretchRop && !stretch && engine &&
        EngStretchBltROP(t.pso, op.src->pso, nullptr, clipObj.pco, xlate.pxlo, &ca, &htOrg, &dst, &srcRect,
                         nullptr, mode, brush.pbo, op.rop4))
      return TRUE;
  }
  return StretchByBlit(t, op);
}


// ---- Paths ----

struct PathHolder {
  PATHOBJ *ppo = nullptr;
  ~PathHolder() {
    if (ppo) EngDeletePath(ppo);
  }
};

bool BuildPath(const std::vector<Figure> &figures, POINTL off, bool flatten, PathHolder *out) {
  out->ppo = EngCreatePath();
  if (!out->ppo) return false;
  FIX dx = off.x * FIX_ONE, dy = off.y * FIX_ONE;
  std::vector<POINTFIX> pts;
  for (const Figure &f : figures) {
    if (!PATHOBJ_bMoveTo(out->ppo, {f.start.x + dx, f.start.y + dy})) return false;
    for (const PathRun &run : f.runs) {
      pts.assign(run.points.begin(), run.points.end());
      for (POINTFIX &p : pts) p.x += dx, p.y += dy;
      ULONG n = ULONG(pts.size());
      if (n == 0) continue;
      if (!(run.bezier ? PATHOBJ_bPolyBezierTo(out->ppo, pts.data(), n) : PATHOBJ_bPolyLineTo(out->ppo, pts.data(), n)))
        return false;
    }
    if (f.closed && !PATHOBJ_bCloseFigure(out->ppo)) return false;
  }
  if (flatten) {
    PATHOBJ *flat = FlattenPath(out->ppo);
    if (!flat) return false;
    EngDeletePath(out->ppo);
    out->ppo = flat;
  }
  return true;
}

// Line attributes of a pen in device units; the style array lives in `style`.
LINEATTRS LineAttrsOf(const PenSpec &pen, std::vector<FLOAT_LONG> *style) {
  LINEATTRS la = {};
  LONG kind = LONG(pen.style & PS_STYLE_MASK);
  // Cosmetic styles in style units: the device's style step makes them pixels.
  static const std::vector<LONG> kStyles[5] = {{}, {6, 2}, {1, 1}, {3, 2, 1, 2}, {3, 1, 1, 1, 1, 1}};
  static const std::vector<LONG> kWideStyles[5] = {{}, {3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  style->clear();
  if (pen.geometric) {
    la.fl = LA_GEOMETRIC;
    la.elWidth.e = FLOATL(pen.width);
    switch (pen.style & PS_JOIN_MASK) {
      case PS_JOIN_BEVEL: la.iJoin = JOIN_BEVEL; break;
      case PS_JOIN_MITER: la.iJoin = JOIN_MITER; break;
      default: la.iJoin = JOIN_ROUND; break;
    }
    switch (pen.style & PS_ENDCAP_MASK) {
      case PS_ENDCAP_SQUARE: la.iEndCap = ENDCAP_SQUARE; break;
      case PS_ENDCAP_FLAT: la.iEndCap = ENDCAP_BUTT; break;
      default: la.iEndCap = ENDCAP_ROUND; break;
    }
    la.eMiterLimit = 10.0f;
    if (kind >= PS_DASH && kind <= PS_DASHDOTDOT)
      for (LONG v : kWideStyles[kind]) style->push_back(FLOAT_LONG{FLOATL(v * pen.width)});
    if (kind == PS_USERSTYLE)
      for (DWORD v : pen.userStyle) style->push_back(FLOAT_LONG{FLOATL(v)});
  } else {
    la.elWidth.l = 1;
    la.iJoin = JOIN_ROUND;
    la.iEndCap = ENDCAP_ROUND;
    if (kind == PS_ALTERNATE) la.fl |= LA_ALTERNATE;
    auto push = [&](LONG v) {
      FLOAT_LONG f;
      f.l = v;
      style->push_back(f);
    };
    if (kind >= PS_DASH && kind <= PS_DASHDOTDOT)
      for (LONG v : kStyles[kind]) push(v);
    if (kind == PS_USERSTYLE)
      for (DWORD v : pen.userStyle) push(LONG(std::min<DWORD>(v, 0xFFFF)));
  }
  if (!style->empty()) {
    la.fl |= LA_STYLED;
    la.cstyle = ULONG(style->size());
    la.pstyle = style->data();
  }
  return la;
}

// Windows' road for an area a path hook declined: DrvPaint through a clip of the area, then the
// bit-block transfer.
BOOL PaintArea(const Target &t, const Region &area, const BrushSpec &spec, int rop2, const Dispatch &d,
               POINTL brushOrg) {
  if (area.IsEmpty()) return TRUE;
  MIX mix = MIX(rop2) | MIX(rop2) << 8;
  bool transparentHatch = spec.transparent && spec.brush->style == BS_HATCHED;
  if (auto paint = reinterpret_cast<PFN_DrvPaint>(d.Hook(INDEX_DrvPaint, HOOK_PAINT)); paint && !transparentHatch) {
    ClipHolder pco;
    pco.pco = CreateClip(area);
    BrushHolder brush;
    if (!pco.pco || !RealizeBrush(t.pso, t.hpal, spec, &brush)) return FALSE;
    if (paint(t.pso, pco.pco, brush.pbo, &brushOrg, mix)) return TRUE;
  }
  Target flat = t;
  flat.offset = {0, 0};
  flat.lastClip.reset();  // its clips are the operation's own
  Op blt;
  blt.clip = area;
  blt.dst = area.Bounds();
  blt.rop4 = MixToRop4(mix);
  blt.useBrush = true;
  blt.brush = spec;
  blt.brush.origin = brushOrg;
  return EmitBlt(flat, blt);
}

BOOL EmitPath(const Target &t, const Op &op) {
  Region clip;
  if (!PlaceClip(t, op.clip, &clip)) return TRUE;
  if (op.rop2 == R2_NOP) return TRUE;
  Dispatch d = DispatchOf(t.pso);
  bool beziers = d.device && (d.device->flGraphicsCaps & GCAPS_BEZIERS);
  PathHolder path;
  if (!BuildPath(op.figures, t.offset, !beziers, &path)) return FALSE;
  ClipHolder pco;
  pco.pco = OperationClip(clip, t);
  if (!pco.pco) return FALSE;
  POINTL org = Shift(op.brush.origin, t.offset);
  MIX mix = MIX(op.rop2) | MIX(op.rop2) << 8;
  RECTL bounds = clip.Bounds();
  XFORML identity = {1, 0, 0, 1, 0, 0};
  XFORMOBJ *pxo = CreateXform(identity);
  struct XformHolder {
    XFORMOBJ *p;
    ~XformHolder() { DeleteXform(p); }
  } xformHolder{pxo};
  std::vector<FLOAT_LONG> style;
  LINEATTRS la = op.stroke ? LineAttrsOf(op.pen, &style) : LINEATTRS{};
  BrushSpec penSpec;
  penSpec.brush = std::make_shared<Brush>();
  penSpec.brush->color = op.pen.color;
  penSpec.origin = op.brush.origin;
  bool strokeDone = !op.stroke;

  if (op.fill) {
    FLONG fl = op.winding ? FP_WINDINGMODE : FP_ALTERNATEMODE;
    BrushHolder brush;
    if (!RealizeBrush(t.pso, t.hpal, op.brush, &brush)) return FALSE;
    bool done = false;
    if (op.stroke && !op.opaqueGaps) {
      if (auto both = reinterpret_cast<PFN_DrvStrokeAndFillPath>(d.Hook(INDEX_DrvStrokeAndFillPath, HOOK_STROKEANDFILLPATH))) {
        BrushHolder penBrush;
        if (!RealizeBrush(t.pso, t.hpal, penSpec, &penBrush)) return FALSE;
        done = both(t.pso, path.ppo, pco.pco, pxo, penBrush.pbo, &la, brush.pbo, &org, mix, fl);
        strokeDone = done;
      }
    }
    if (!done)
      if (auto fillHook = reinterpret_cast<PFN_DrvFillPath>(d.Hook(INDEX_DrvFillPath, HOOK_FILLPATH)))
        done = fillHook(t.pso, path.ppo, pco.pco, brush.pbo, &org, mix, fl);
    if (!done) {
      Region area;
      if (!PathFillRegion(path.ppo, fl, bounds, &area)) {
        if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
      }
      if (!PaintArea(t, area.Intersect(clip), op.brush, op.rop2, d, org)) return FALSE;
    }
  }
  if (strokeDone) return TRUE;
  // Geometric wide lines reach DrvStrokePath only on a device that widens them itself
  // (GCAPS_GEOMETRICWIDE); for any other the widened path is filled here.
  const bool widens = d.device && (d.device->flGraphicsCaps & GCAPS_GEOMETRICWIDE);
  auto strokeOnce = [&](const LINEATTRS &attrs, const BrushSpec &spec) -> BOOL {
    auto strokeHook = reinterpret_cast<PFN_DrvStrokePath>(d.Hook(INDEX_DrvStrokePath, HOOK_STROKEPATH));
    if (strokeHook && (attrs.fl & LA_GEOMETRIC) && !widens) strokeHook = nullptr;
    if (strokeHook) {
      BrushHolder b;
      if (!RealizeBrush(t.pso, t.hpal, spec, &b)) return FALSE;
      LINEATTRS copy = attrs;
      if (strokeHook(t.pso, path.ppo, pco.pco, pxo, b.pbo, &org, &copy, mix)) return TRUE;
    }
    Region area;
    if (!PathStrokeRegion(path.ppo, nullptr, &attrs, bounds, &area, d.device ? d.device->styleStep : StyleStep())) {
      if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    return PaintArea(t, area.Intersect(clip), spec, op.rop2, d, org);
  };
  if (op.opaqueGaps) {
    // The gaps of a styled line in OPAQUE mode: the same style started the other way round, in
    // the background colour.
    LINEATTRS gaps = la;
    gaps.fl ^= LA_STARTGAP;
    BrushSpec bk = penSpec;
    bk.brush = std::make_shared<Brush>();
    bk.brush->color = op.bkColor;
    if (!strokeOnce(gaps, bk)) return FALSE;
  }
  return strokeOnce(la, penSpec);
}

// ---- Text ----

// Underline and strike-out: GDI draws them itself once the glyphs are down, as bars in the text
// colour across the whole string, its spaces included, from the first glyph's origin to the pen
// position after the last; drivers get no extra rectangles. The font's metrics place each bar
// (its middle that far below or above the baseline) and give its thickness; a turned baseline
// turns the bars with it.
BOOL EmitDecorations(const Target &t, const Op &op, const STROBJ *pstro) {
  FontMetrics fm = {};
  if (!GetFontMetrics(op.pfo.get(), &fm) || (!fm.underlined && !fm.struckOut)) return TRUE;
  const POINTL end = StringEndPoint(pstro);
  // Along the baseline, in operation coordinates.
  const double ex = double(end.x) - t.offset.x - op.textOrg.x, ey = double(end.y) - t.offset.y - op.textOrg.y;
  const EngFont *font = FontFromObject(op.pfo.get());
  const double c = font ? font->cosEsc : 1, sn = font ? font->sinEsc : 0;
  // Signed length along the baseline's direction (a string can run backwards with negative
  // advances); the across direction points below the baseline.
  const double along = ex * c - ey * sn;
  if (std::fabs(along) < 0.5) return TRUE;
  struct Bar {
    bool on;
    LONG position, thickness;
  };
  const Bar bars[] = {{fm.underlined != 0, fm.underlinePosition, fm.underlineThickness},
                      {fm.struckOut != 0, fm.strikeoutPosition, fm.strikeoutThickness}};
  BrushSpec ink;
  ink.brush = std::make_shared<Brush>();
  ink.brush->color = op.textColor;
  for (const Bar &bar : bars) {
    if (!bar.on) continue;
    const LONG thick = std::max<LONG>(bar.thickness, 1);
    const LONG top = bar.position - thick / 2;  // across the baseline, downwards
    if (font && font->escapement == 0) {
      const LONG x0 = op.textOrg.x, x1 = LONG(std::lround(double(op.textOrg.x) + along));
      Op blt;
      blt.clip = op.clip;
      blt.dst = {std::min(x0, x1), op.textOrg.y + top, std::max(x0, x1), op.textOrg.y + top + thick};
      blt.rop4 = 0xF0F0;
      blt.useBrush = true;
      blt.brush = ink;
      if (!EmitBlt(t, blt)) return FALSE;
      continue;
    }
    // A turned bar: the parallelogram of its four corners, filled.
    auto corner = [&](double a, double across) {
      const double x = op.textOrg.x + a * c + across * sn, y = op.textOrg.y - a * sn + across * c;
      return POINTFIX{FIX(std::lround(x * 16)), FIX(std::lround(y * 16))};
    };
    Op fill;
    fill.type = Op::Type::Path;
    fill.clip = op.clip;
    Figure f;
    f.start = corner(0, top);
    PathRun run;
    run.points = {corner(along, top), corner(along, top + thick), corner(0, top + thick)};
    f.runs.push_back(std::move(run));
    f.closed = true;
    fill.figures.push_back(std::move(f));
    fill.fill = true;
    fill.brush = ink;
    if (!EmitPath(t, fill)) return FALSE;
  }
  return TRUE;
}

BOOL EmitText(const Target &t, const Op &op) {
  Region clip;
  if (!PlaceClip(t, op.clip, &clip)) return TRUE;
  RECTL opaque = Shift(op.opaque, t.offset);
  STROBJ *pstro = nullptr;
  if (!op.text.empty()) {
    pstro = CreateStringObject(op.pfo.get(), reinterpret_cast<const WCHAR *>(op.text.data()), ULONG(op.text.size()),
                               op.textOrg.x + t.offset.x, op.textOrg.y + t.offset.y, op.dx.empty() ? nullptr : op.dx.data(),
                               op.glyphIndices ? STRING_GLYPH_INDICES : 0);
    if (!pstro) return FALSE;
  }
  struct StrHolder {
    STROBJ *p;
    ~StrHolder() {
      if (p) DeleteStringObject(p);
    }
  } strHolder{pstro};
  if (pstro) {
    // Only the clip's part around the string (its cell box, with a margin of the box's height on
    // every side for glyphs that overhang it) and its opaque box reaches the driver.
    const RECTL &bk = pstro->rclBkGround;
    const LONGLONG m = std::max<LONGLONG>(LONGLONG(bk.bottom) - bk.top, 0);
    auto held = [](LONGLONG v) { return LONG(std::clamp<LONGLONG>(v, INT32_MIN, INT32_MAX)); };
    RECTL around = {held(bk.left - m), held(bk.top - m), held(LONGLONG(bk.right) + m), held(LONGLONG(bk.bottom) + m)};
    if (op.hasOpaque && !Empty(opaque)) {
      around.left = std::min(around.left, opaque.left);
      around.top = std::min(around.top, opaque.top);
      around.right = std::max(around.right, opaque.right);
      around.bottom = std::max(around.bottom, opaque.bottom);
    }
    if (!Empty(around)) {
      clip = clip.Intersect(around);
      if (clip.IsEmpty()) return TRUE;
    }
  }
  ClipHolder pco;
  pco.pco = OperationClip(clip, t);
  if (!pco.pco) return FALSE;
  BrushSpec fore;
  fore.brush = std::make_shared<Brush>();
  fore.brush->color = op.textColor;
  BrushHolder foreBrush, opaqueBrush;
  if (!RealizeBrush(t.pso, t.hpal, fore, &foreBrush)) return FALSE;
  if (op.hasOpaque) {
    BrushSpec bk;
    bk.brush = std::make_shared<Brush>();
    bk.brush->color = op.bkColor;
    if (!RealizeBrush(t.pso, t.hpal, bk, &opaqueBrush)) return FALSE;
  }
  if (!pstro) {
    // Only the opaque rectangle: a fill.
    if (!op.hasOpaque || Empty(opaque)) return TRUE;
    Target flat = t;
    flat.offset = {0, 0};
    flat.lastClip.reset();  // its clips are the operation's own
    Op blt;
    blt.clip = clip.Intersect(opaque);
    blt.dst = opaque;
    blt.rop4 = 0xF0F0;
    blt.useBrush = true;
    blt.brush.brush = std::make_shared<Brush>();
    blt.brush.brush->color = op.bkColor;
    return EmitBlt(flat, blt);
  }
  POINTL org = {0, 0};
  MIX mix = MIX(R2_COPYPEN) | MIX(R2_COPYPEN) << 8;
  RECTL *prclOpaque = op.hasOpaque && !Empty(opaque) ? &opaque : nullptr;
  Dispatch d = DispatchOf(t.pso);
  BOOL drawn;
  if (auto textOut = reinterpret_cast<PFN_DrvTextOut>(d.Hook(INDEX_DrvTextOut, HOOK_TEXTOUT))) {
    drawn = textOut(t.pso, pstro, op.pfo.get(), pco.pco, nullptr, prclOpaque, foreBrush.pbo,
                    prclOpaque ? opaqueBrush.pbo : nullptr, &org, mix);
  } else if (!IsBitmap(t.pso)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  } else {
    drawn = EngTextOut(t.pso, pstro, op.pfo.get(), pco.pco, nullptr, prclOpaque, foreBrush.pbo,
                       prclOpaque ? opaqueBrush.pbo : nullptr, &org, mix);
  }
  return drawn && EmitDecorations(t, op, pstro);
}

}  // namespace

ULONG TargetColor(HPALETTE hpal, COLORREF rgb) {
  XLATEOBJ *x = CreateXlate(RgbPalette(), hpal);
  ULONG v = x ? XLATEOBJ_iXlate(x, rgb & 0x00FFFFFF) : (rgb & 0x00FFFFFF);
  DeleteXlate(x);
  return v;
}

BOOL EmitOp(const Target &t, const Op &op) {
  if (!t.pso) return TRUE;
  try {
    switch (op.type) {
      case Op::Type::Blt: return EmitBlt(t, op);
      case Op::Type::Stretch: return EmitStretch(t, op);
      case Op::Type::Text: return EmitText(t, op);
      case Op::Type::Path: return EmitPath(t, op);
    }
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return FALSE;
}

BOOL SubmitOp(Dc &dc, Op &&op) {
  if (op.clip.IsEmpty()) return TRUE;
  Target t;
  switch (dc.type) {
    case DcType::Memory:
    case DcType::Screen: {
      auto bm = dc.type == DcType::Memory ? dc.s.bitmap : ScreenBitmap();
      if (!bm) return TRUE;
      t.pso = bm->pso;
      t.hpal = bm->hpal;
      t.monoDevice = bm->monoDevice;
      t.bounds = {0, 0, bm->Width(), bm->Height()};
      return EmitOp(t, op);
    }
    case DcType::Info: return TRUE;  // information DCs have nothing to draw on
    case DcType::Printer: break;
  }
  PrinterDc &p = *dc.printer;
  if (p.journal) return p.journal->Record(dc, op);
  if (!p.pso || !p.pageStarted) return TRUE;
  if (p.banding) {
    // The page is drawn once per band: what the call reads is copied now, so later changes to
    // the application's bitmaps do not reach the bands.
    try {
      if (op.src) {
        RECTL need = op.type == Op::Type::Stretch
                         ? RECTL{std::min(op.srcRect.left, op.srcRect.right), std::min(op.srcRect.top, op.srcRect.bottom),
                                 std::max(op.srcRect.left, op.srcRect.right), std::max(op.srcRect.top, op.srcRect.bottom)}
                         : RECTL{op.srcPt.x, op.srcPt.y, op.srcPt.x + (op.dst.right - op.dst.left),
                                 op.srcPt.y + (op.dst.bottom - op.dst.top)};
        need = Cut(need, {0, 0, op.src->Width(), op.src->Height()});
        if (Empty(need)) need = {0, 0, 1, 1};
        auto copy = CopyBitmap(*op.src, need);
        if (!copy) return FALSE;
        if (op.type == Op::Type::Stretch) {
          op.srcRect = {op.srcRect.left - need.left, op.srcRect.top - need.top, op.srcRect.right - need.left,
                        op.srcRect.bottom - need.top};
        } else {
          op.srcPt = {op.srcPt.x - need.left, op.srcPt.y - need.top};
        }
        op.src = std::move(copy);
      }
      if (op.mask) {
        auto copy = CopyBitmap(*op.mask, {0, 0, op.mask->Width(), op.mask->Height()});
        if (!copy) return FALSE;
        op.mask = std::move(copy);
      }
      p.page.push_back(std::move(op));
    } catch (const std::bad_alloc &) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    return TRUE;
  }
  t.pso = p.pso;
  t.hpal = p.devInfo.hpalDefault;
  t.bounds = {0, 0, p.pso->sizlBitmap.cx, p.pso->sizlBitmap.cy};
  return EmitOp(t, op);
}

}  // namespace front
}  // namespace zrkv
