// The player: each record read back with every offset and count checked against the record
// (the metafile comes from a spool file, outside input), the state records kept, and the drawing
// records turned into the front's operations on the target DC.
#include "gdi/journal/emf_player.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <map>
#include <mutex>
#include <optional>

#include "gdi/engine/font.h"
#include "gdi/engine/handles.h"
#include "gdi/journal/emf_records.h"

ZRKV_INTERNAL_NAMESPACE {
namespace journal {

using front::Bitmap;
using front::Brush;
using front::Op;

namespace {

constexpr uint32_t kMaxObjects = 1024;
constexpr LONG kMaxDib = 1 << 15;

bool UsesPattern(BYTE rop3) { return ((rop3 >> 4) ^ rop3) & 0x0F; }

// A DIB of a record, read and checked: a top-down or bottom-up BITMAPINFOHEADER with its
// colours and rows.
struct DibShape {
  LONG width = 0, height = 0;  // height as recorded: negative for top-down rows
  uint32_t bpp = 0;
  bool masks = false;
  DWORD mask[3] = {0, 0, 0};
  std::vector<RGBQUAD> colors;
  const uint8_t* bits = nullptr;
  size_t row = 0;
};

bool ParseDib(Reader& r, uint32_t offInfo, uint32_t cbInfo, uint32_t offBits, uint32_t cbBits, DibShape* dib) {
  const uint8_t* info = r.Span(offInfo, cbInfo);
  const uint8_t* bits = r.Span(offBits, cbBits);
  if (!info || !bits || cbInfo < 40) return false;
  Reader h(info, cbInfo);
  const uint32_t headerSize = h.U32(0);
  const LONG w = h.I32(4), hh = h.I32(8);
  const uint32_t bpp = h.U32(12) >> 16, compression = h.U32(16), used = h.U32(32);
  if (headerSize != 40 || w <= 0 || w > kMaxDib || hh == 0 || hh < -kMaxDib || hh > kMaxDib) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  dib->masks = compression == BI_BITFIELDS;
  if (compression != BI_RGB && !(dib->masks && (bpp == 16 || bpp == 32))) return false;
  size_t at = 40;
  if (dib->masks) {
    for (int i = 0; i < 3; ++i) dib->mask[i] = h.U32(at + 4 * size_t(i));
    if (!h.ok()) return false;
    at += 12;
  }
  if (bpp <= 8) {
    const uint32_t n = used ? used : 1u << bpp;
    if (n > (1u << bpp)) return false;
    const uint8_t* table = h.Span(at, uint64_t(n) * 4);
    if (!table) return false;
    dib->colors.resize(n);
    std::memcpy(dib->colors.data(), table, size_t(n) * 4);
  }
  dib->row = (size_t(w) * bpp + 31) / 32 * 4;
  if (uint64_t(dib->row) * uint64_t(std::abs(hh)) > cbBits) return false;
  dib->width = w;
  dib->height = hh;
  dib->bpp = bpp;
  dib->bits = bits;
  return true;
}

std::shared_ptr<Bitmap> ReadDib(Reader& r, uint32_t offInfo, uint32_t cbInfo, uint32_t offBits, uint32_t cbBits,
                                uint32_t usage) {
  DibShape dib;
  if (!ParseDib(r, offInfo, cbInfo, offBits, cbBits, &dib)) return nullptr;
  const LONG height = std::abs(dib.height);
  auto b = front::MakeBitmap(dib.width, height, dib.bpp, true, dib.colors, dib.masks ? dib.mask : nullptr);
  if (!b) return nullptr;
  b->monoDevice = usage == 2 && dib.bpp == 1;
  auto* scan = static_cast<uint8_t*>(b->pso->pvScan0);
  const size_t have = size_t(std::abs(b->pso->lDelta));
  for (LONG y = 0; y < height; ++y) {
    const LONG from = dib.height < 0 ? y : height - 1 - y;
    std::memcpy(scan + ptrdiff_t(y) * b->pso->lDelta, dib.bits + size_t(from) * dib.row, std::min(dib.row, have));
  }
  return b;
}

struct Object {
  std::shared_ptr<Brush> brush;
  std::optional<front::PenSpec> pen;
  std::optional<LOGFONTW> font;
};

}  // namespace

class Player {
 public:
  Player(front::Dc& dc, double sx, double sy, double ox, double oy) : dc_(&dc), sx_(sx), sy_(sy), ox_(ox), oy_(oy) {}
  // A player without a target only checks the records: every offset, count and bitmap of them,
  // and the objects they select, as a play would find them; it draws nothing.
  Player() : dc_(nullptr), sx_(1), sy_(1), ox_(0), oy_(0) {}

  // FALSE ends the play: a malformed record, or a drawing the target refused.
  BOOL Play(uint32_t type, Reader& r) {
    switch (type) {
      case kEmrSetTextColor: textColor_ = r.U32(8); break;
      case kEmrSetBkColor: bkColor_ = r.U32(8); break;
      case kEmrSetBkMode: bkMode_ = int(r.U32(8)); break;
      case kEmrSetRop2: rop2_ = int(r.U32(8)); break;
      case kEmrSetPolyFillMode: polyFill_ = int(r.U32(8)); break;
      case kEmrSetStretchBltMode: stretchMode_ = int(r.U32(8)); break;
      case kEmrSetTextAlign: break;  // recorded references are baseline origins
      case kEmrSetBrushOrgEx: brushOrg_ = {X(r.I32(8)), Y(r.I32(12))}; break;
      case kEmrSetWorldTransform: world_ = r.F32(8); break;
      case kEmrExtSelectClipRgn: return Clip(r);
      case kEmrCreateBrushIndirect: return MakeBrush(r);
      case kEmrCreateMonoBrush:
      case kEmrCreateDibPatternBrushPt: return MakePattern(r);
      case kEmrExtCreatePen: return MakePen(r);
      case kEmrExtCreateFontIndirectW: return MakeFont(r);
      case kEmrSelectObject: return SelectObj(r.U32(8)) && r.ok();
      case kEmrDeleteObject: {
        uint32_t i = r.U32(8);
        if (i < objects_.size()) objects_[i] = Object();
        break;
      }
      case kEmrBeginPath: figures_.clear(); inPath_ = true; break;
      case kEmrMoveToEx: {
        front::Figure f;
        f.start = Fix(r.I32(8), r.I32(12));
        if (!r.ok()) return FALSE;
        figures_.push_back(std::move(f));
        break;
      }
      case kEmrPolylineTo:
      case kEmrPolyBezierTo: return Run(r, type == kEmrPolyBezierTo);
      case kEmrCloseFigure:
        if (!figures_.empty()) figures_.back().closed = true;
        break;
      case kEmrEndPath: inPath_ = false; break;
      case kEmrFillPath: return DrawPath(true, false);
      case kEmrStrokePath: return DrawPath(false, true);
      case kEmrStrokeAndFillPath: return DrawPath(true, true);
      case kEmrBitBlt:
      case kEmrStretchBlt:
      case kEmrMaskBlt: return Blit(type, r);
      case kEmrExtTextOutW: return Text(r);
      default: break;  // records this player does not draw are passed over, as GDI does
    }
    return r.ok() ? TRUE : FALSE;
  }

 private:
  LONG X(double x) const { return LONG(std::llround(ox_ + x * world_ * sx_)); }
  LONG Y(double y) const { return LONG(std::llround(oy_ + y * world_ * sy_)); }
  POINTFIX Fix(int32_t x, int32_t y) const {
    auto c = [](double v) { return FIX(std::clamp(std::llround(v * 16), -(1LL << 31) + 1, (1LL << 31) - 1)); };
    return {c(ox_ + double(x) * world_ * sx_), c(oy_ + double(y) * world_ * sy_)};
  }
  bool Identity() const { return sx_ == 1 && sy_ == 1; }

  Region ClipOf() const {
    Region r = front::DrawableRegion(*dc_);
    return clip_ ? r.Intersect(*clip_) : r;
  }

  BOOL Clip(Reader& r) {
    const uint32_t cb = r.U32(8), mode = r.U32(12);
    if (!r.ok() || mode != RGN_COPY) return r.ok();
    if (cb == 0) {
      clip_.reset();
      return TRUE;
    }
    if (cb < 32 || !r.Span(16, cb)) return FALSE;
    const uint32_t n = r.U32(16 + 8);
    if (uint64_t(n) * 16 > cb - 32) return FALSE;
    std::vector<RECTL> rects(n);
    for (uint32_t i = 0; i < n; ++i) {
      size_t at = 16 + 32 + 16 * size_t(i);
      rects[i] = {X(r.I32(at)), Y(r.I32(at + 4)), X(r.I32(at + 8)), Y(r.I32(at + 12))};
    }
    clip_ = Region::FromRects(rects.data(), rects.size());
    return r.ok();
  }

  Object* Slot(uint32_t i) {
    if (i == 0 || i >= kMaxObjects) return nullptr;
    if (objects_.size() <= i) objects_.resize(i + 1);
    return &objects_[i];
  }

  BOOL MakeBrush(Reader& r) {
    Object* o = Slot(r.U32(8));
    const uint32_t style = r.U32(12);
    if (!o || !r.ok() || (style != BS_SOLID && style != BS_HATCHED && style != BS_NULL)) return FALSE;
    auto b = std::make_shared<Brush>();
    b->style = style;
    b->color = r.U32(16) & 0x00FFFFFF;
    b->hatch = std::min<uint32_t>(r.U32(20), HS_DIAGCROSS);
    *o = Object();
    o->brush = std::move(b);
    return r.ok();
  }

  BOOL MakePattern(Reader& r) {
    Object* o = Slot(r.U32(8));
    if (!o) return FALSE;
    if (!dc_) {
      DibShape dib;
      if (!ParseDib(r, r.U32(16), r.U32(20), r.U32(24), r.U32(28), &dib) || dib.width > 4096 ||
          std::abs(dib.height) > 4096)
        return FALSE;
      *o = Object();
      o->brush = std::make_shared<Brush>();
      return TRUE;
    }
    auto bm = ReadDib(r, r.U32(16), r.U32(20), r.U32(24), r.U32(28), r.U32(12));
    if (!bm || bm->Width() > 4096 || bm->Height() > 4096) return FALSE;
    auto b = std::make_shared<Brush>();
    b->style = BS_DIBPATTERNPT;
    b->pattern = std::move(bm);
    *o = Object();
    o->brush = std::move(b);
    return TRUE;
  }

  BOOL MakePen(Reader& r) {
    Object* o = Slot(r.U32(8));
    if (!o) return FALSE;
    front::PenSpec p;
    p.style = r.U32(28);
    const uint32_t width = r.U32(32);
    p.color = r.U32(40) & 0x00FFFFFF;
    const uint32_t n = r.U32(48);
    if (!r.ok() || n > 16 || width > uint32_t(front::kMaxCoord)) return FALSE;
    for (uint32_t i = 0; i < n; ++i) p.userStyle.push_back(r.U32(52 + 4 * size_t(i)));
    p.width = std::max<LONG>(1, LONG(std::llround(double(width) * (sx_ + sy_) / 2)));
    p.geometric = (p.style & PS_TYPE_MASK) == PS_GEOMETRIC || p.width > 1;
    *o = Object();
    o->pen = std::move(p);
    return r.ok();
  }

  BOOL MakeFont(Reader& r) {
    Object* o = Slot(r.U32(8));
    const uint8_t* p = r.Span(12, sizeof(LOGFONTW));
    if (!o || !p) return FALSE;
    LOGFONTW lf;
    std::memcpy(&lf, p, sizeof lf);
    lf.lfFaceName[LF_FACESIZE - 1] = 0;
    // A size past any coordinate makes no font: refused with the record, before any page plays,
    // rather than when the page that selects it draws.
    if (std::llabs(LONGLONG(lf.lfHeight)) > front::kMaxCoord || std::llabs(LONGLONG(lf.lfWidth)) > front::kMaxCoord)
      return FALSE;
    lf.lfHeight = LONG(std::llround(lf.lfHeight * sy_));
    lf.lfWidth = LONG(std::llround(lf.lfWidth * sx_));
    *o = Object();
    o->font = lf;
    return TRUE;
  }

  bool SelectObj(uint32_t i) {
    if (i & kStockObject) return true;  // the recorder selects stock objects never; a play ignores them
    if (i >= objects_.size()) return false;
    Object& o = objects_[i];
    if (o.brush) brush_ = o.brush;
    if (o.pen) pen_ = *o.pen;
    if (o.font && (!font_ || std::memcmp(&*o.font, &*font_, sizeof(LOGFONTW)) != 0)) {
      font_ = *o.font;
      realized_.reset();
    }
    return o.brush || o.pen || o.font;
  }

  BOOL Run(Reader& r, bool bezier) {
    const uint32_t n = r.U32(24);
    if (!r.ok() || !r.Span(28, uint64_t(n) * 8) || figures_.empty()) return FALSE;
    front::Figure& f = figures_.back();
    if (f.runs.empty() || f.runs.back().bezier != bezier) f.runs.push_back({bezier, {}});
    for (uint32_t i = 0; i < n; ++i) f.runs.back().points.push_back(Fix(r.I32(28 + 8 * size_t(i)), r.I32(32 + 8 * size_t(i))));
    return TRUE;
  }

  front::BrushSpec BrushSpec() const {
    front::BrushSpec b;
    b.brush = brush_;
    b.textColor = textColor_;
    b.bkColor = bkColor_;
    b.transparent = bkMode_ == TRANSPARENT;
    b.origin = brushOrg_;
    return b;
  }

  Op Base(Op::Type type) const {
    Op op;
    op.type = type;
    op.clip = ClipOf();
    op.textColor = textColor_;
    op.bkColor = bkColor_;
    op.stretchMode = stretchMode_;
    return op;
  }

  BOOL DrawPath(bool fill, bool stroke) {
    fill = fill && brush_ && brush_->style != BS_NULL;
    stroke = stroke && pen_ && (pen_->style & PS_STYLE_MASK) != PS_NULL;
    std::vector<front::Figure> figures = std::move(figures_);
    figures_.clear();
    if ((!fill && !stroke) || figures.empty() || !dc_) return TRUE;
    Op op = Base(Op::Type::Path);
    op.figures = std::move(figures);
    op.fill = fill;
    op.stroke = stroke;
    op.winding = polyFill_ == WINDING;
    op.rop2 = rop2_;
    if (fill) {
      op.useBrush = true;
      op.brush = BrushSpec();
    }
    if (stroke) {
      op.pen = *pen_;
      LONG style = LONG(op.pen.style & PS_STYLE_MASK);
      op.opaqueGaps = bkMode_ == OPAQUE && style >= PS_DASH && style <= PS_DASHDOTDOT && !op.pen.geometric;
    }
    return front::SubmitOp(*dc_, std::move(op));
  }

  // What a play of the blit reads: its source and mask bitmaps and the fields that place them.
  BOOL CheckBlit(Reader& r, bool stretch, bool masked, bool source) {
    DibShape dib;
    if (source && !ParseDib(r, r.U32(84), r.U32(88), r.U32(92), r.U32(96), &dib)) return FALSE;
    if (source && stretch) r.I32(104);
    if (masked) {
      r.I32(104);
      if (!ParseDib(r, r.U32(112), r.U32(116), r.U32(120), r.U32(124), &dib)) return FALSE;
    }
    return r.ok();
  }

  BOOL Blit(uint32_t type, Reader& r) {
    const bool stretch = type == kEmrStretchBlt, masked = type == kEmrMaskBlt;
    const LONG x = r.I32(24), y = r.I32(28), cx = r.I32(32), cy = r.I32(36);
    const uint32_t rop = r.U32(40);
    const LONG xs = r.I32(44), ys = r.I32(48);
    const COLORREF srcBk = r.U32(76);
    const uint32_t usage = r.U32(80), offInfo = r.U32(84), cbInfo = r.U32(88), offBits = r.U32(92),
                   cbBits = r.U32(96);
    if (!r.ok()) return FALSE;
    const BYTE fore = BYTE(rop >> 16), back = masked ? BYTE(rop >> 24) : fore;
    auto usesSource = [](BYTE r) { return ((r >> 2) ^ r) & 0x33; };
    if (!dc_) {
      if (!cbInfo && (usesSource(fore) || usesSource(back))) return TRUE;
      return CheckBlit(r, stretch, masked, cbInfo && (usesSource(fore) || usesSource(back)));
    }
    Op op = Base(Op::Type::Blt);
    if (cbInfo && (usesSource(fore) || usesSource(back))) {
      op.src = ReadDib(r, offInfo, cbInfo, offBits, cbBits, usage);
      if (!op.src) return FALSE;
    } else if (usesSource(fore) || usesSource(back)) {
      return TRUE;  // a source operation without its source draws nothing, as a failed blit
    }
    op.srcBkColor = srcBk;
    op.rop4 = ROP4(fore) | ROP4(back) << 8;
    RECTL d = {X(x), Y(y), X(double(x) + cx), Y(double(y) + cy)};
    // What a source operation reads must lie inside its bitmap (and mask).
    auto inside = [](const Bitmap& b, LONGLONG l, LONGLONG t, LONGLONG w, LONGLONG h) {
      return l >= 0 && t >= 0 && w >= 0 && h >= 0 && l + w <= b.Width() && t + h <= b.Height();
    };
    if (op.src && (stretch || !Identity())) {
      op.type = Op::Type::Stretch;
      const LONG cxs = stretch ? r.I32(100) : cx, cys = stretch ? r.I32(104) : cy;
      if (!r.ok()) return FALSE;
      if (!inside(*op.src, xs, ys, cxs, cys) || cxs == 0 || cys == 0) return TRUE;
      op.dst = d;
      op.srcRect = {xs, ys, xs + cxs, ys + cys};
    } else {
      if (cx < 0 || cy < 0) return TRUE;
      op.dst = {std::min(d.left, d.right), std::min(d.top, d.bottom), std::max(d.left, d.right),
                std::max(d.top, d.bottom)};
      op.srcPt = {xs, ys};
      if (op.src && !inside(*op.src, xs, ys, cx, cy)) {
        // Only the part of the source that is there is copied, as a blit from beyond a
        // bitmap's edge copies.
        const LONGLONG l = std::max<LONGLONG>(xs, 0), t = std::max<LONGLONG>(ys, 0);
        const LONGLONG rr = std::min<LONGLONG>(LONGLONG(xs) + cx, op.src->Width());
        const LONGLONG bb = std::min<LONGLONG>(LONGLONG(ys) + cy, op.src->Height());
        if (l >= rr || t >= bb) return TRUE;
        op.dst = {LONG(op.dst.left + (l - xs)), LONG(op.dst.top + (t - ys)), LONG(op.dst.left + (rr - xs)),
                  LONG(op.dst.top + (bb - ys))};
        op.srcPt = {LONG(l), LONG(t)};
        d = op.dst;
      }
    }
    if (masked) {
      op.maskPt = {r.I32(100), r.I32(104)};
      op.mask = ReadDib(r, r.U32(112), r.U32(116), r.U32(120), r.U32(124), r.U32(108));
      if (!op.mask || !r.ok()) return FALSE;
      if (op.mask->bpp != 1 || op.type != Op::Type::Blt || !inside(*op.mask, op.maskPt.x, op.maskPt.y, cx, cy))
        return TRUE;
    }
    RECTL box = {std::min(d.left, d.right), std::min(d.top, d.bottom), std::max(d.left, d.right),
                 std::max(d.top, d.bottom)};
    op.clip = op.clip.Intersect(box);
    if (UsesPattern(fore) || UsesPattern(back)) {
      if (!brush_ || brush_->style == BS_NULL) return TRUE;
      op.useBrush = true;
      op.brush = BrushSpec();
    }
    return front::SubmitOp(*dc_, std::move(op));
  }

  BOOL Text(Reader& r) {
    if (!font_) return FALSE;
    const LONG rx = r.I32(36), ry = r.I32(40);
    const uint32_t n = r.U32(44), offString = r.U32(48), options = r.U32(52), offDx = r.U32(72);
    const RECTL opaque = {X(r.I32(56)), Y(r.I32(60)), X(r.I32(64)), Y(r.I32(68))};
    if (!r.ok() || n > (1u << 20)) return FALSE;
    const uint8_t* s = r.Span(offString, uint64_t(n) * 2);
    if (!s) return FALSE;
    if (!dc_) return !offDx || r.Span(offDx, uint64_t(n) * 4) ? TRUE : FALSE;
    Op op = Base(Op::Type::Text);
    for (uint32_t i = 0; i < n; ++i) op.text.push_back(char16_t(s[2 * i] | s[2 * i + 1] << 8));
    if (offDx) {
      if (!r.Span(offDx, uint64_t(n) * 4)) return FALSE;
      for (uint32_t i = 0; i < n; ++i) op.dx.push_back(LONG(std::llround(r.I32(offDx + 4 * size_t(i)) * sx_)));
    }
    if (!realized_) {
      ULONG dpiX = std::max<ULONG>(dc_->gdiInfo.ulLogPixelsX, 1), dpiY = std::max<ULONG>(dc_->gdiInfo.ulLogPixelsY, 1);
      FONTOBJ* pfo = CreateRealizedFont(*font_, dpiX, dpiY);
      if (!pfo) return FALSE;
      realized_.reset(pfo, [](FONTOBJ* p) { DeleteRealizedFont(p); });
    }
    op.pfo = realized_;
    op.glyphIndices = (options & ETO_GLYPH_INDEX) != 0;
    op.textOrg = {X(rx), Y(ry)};
    if (options & ETO_OPAQUE) {
      op.hasOpaque = true;
      op.opaque = opaque;
    }
    return front::SubmitOp(*dc_, std::move(op));
  }

  front::Dc* dc_;
  double sx_, sy_, ox_, oy_;
  double world_ = 1;
  COLORREF textColor_ = 0, bkColor_ = RGB(255, 255, 255);
  int bkMode_ = OPAQUE, rop2_ = R2_COPYPEN, polyFill_ = ALTERNATE, stretchMode_ = BLACKONWHITE;
  POINTL brushOrg_ = {0, 0};
  std::optional<Region> clip_;
  std::vector<Object> objects_;
  std::shared_ptr<Brush> brush_;
  std::optional<front::PenSpec> pen_;
  std::optional<LOGFONTW> font_;
  std::shared_ptr<FONTOBJ> realized_;
  std::vector<front::Figure> figures_;
  bool inPath_ = false;
};

bool CheckEmf(const uint8_t* data, size_t size, uint32_t* bytes) {
  Reader h(data, size);
  const uint32_t type = h.U32(0), headerSize = h.U32(4), signature = h.U32(40), total = h.U32(48);
  if (!h.ok() || type != kEmrHeader || headerSize < 88 || headerSize > size || signature != kEmfSignature ||
      total < headerSize || total > size || headerSize % 4 || total % 4)
    return false;
  for (size_t at = headerSize; at < total;) {
    Reader r(data + at, total - at);
    const uint32_t n = r.U32(4);
    if (!r.ok() || n < 8 || n % 4 || n > total - at) return false;
    at += n;
  }
  *bytes = total;
  return true;
}

bool CheckEmfRecords(const uint8_t* data, size_t size) {
  uint32_t total = 0;
  if (!CheckEmf(data, size, &total)) return false;
  Reader h(data, size);
  try {
    Player check;
    for (size_t at = h.U32(4); at < total;) {
      Reader r(data + at, total - at);
      const uint32_t type = r.U32(0), n = r.U32(4);
      Reader rec(data + at, n);
      if (type == kEmrEof) break;
      if (!check.Play(type, rec)) return false;
      at += n;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

BOOL PlayEmf(front::Dc& dc, const uint8_t* data, size_t size, const RECT* rect) {
  uint32_t total = 0;
  if (!CheckEmf(data, size, &total)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  Reader h(data, size);
  const LONG devW = h.I32(72), devH = h.I32(76);
  double sx = 1, sy = 1, ox = 0, oy = 0;
  if (rect) {
    ox = rect->left;
    oy = rect->top;
    if (devW > 0 && devH > 0 && (rect->right - rect->left != devW || rect->bottom - rect->top != devH)) {
      sx = double(rect->right - rect->left) / devW;
      sy = double(rect->bottom - rect->top) / devH;
    }
  }
  try {
    Player player(dc, sx, sy, ox, oy);
    for (size_t at = h.U32(4); at < total;) {
      Reader r(data + at, total - at);
      const uint32_t type = r.U32(0), n = r.U32(4);
      Reader rec(data + at, n);
      if (type == kEmrEof) break;
      if (!player.Play(type, rec)) {
        if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_INVALID_DATA);
        return FALSE;
      }
      at += n;
    }
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

}  // namespace journal
}  // namespace zrkv

// ---- Metafile handles and the record-by-record play ----

ZRKV_INTERNAL_NAMESPACE {
namespace journal {
namespace {

struct Metafiles {
  std::mutex lock;
  uintptr_t next = 0x4D450001;
  std::map<uintptr_t, std::shared_ptr<const std::vector<uint8_t>>> files;
  // The enumerations running now, by their handle tables: PlayEnhMetaFileRecord plays into the
  // state of the enumeration whose table it is handed.
  std::map<const void*, std::pair<HDC, zrkv::journal::Player*>> plays;
};
Metafiles& Files() {
  static auto* files = new Metafiles;
  return *files;
}

std::shared_ptr<const std::vector<uint8_t>> FileOf(HENHMETAFILE h) {
  std::lock_guard<std::mutex> guard(Files().lock);
  auto it = Files().files.find(reinterpret_cast<uintptr_t>(h));
  if (it == Files().files.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

bool PageTransform(const std::vector<uint8_t>& emf, const RECT* rect, double t[4]) {
  Reader h(emf.data(), emf.size());
  const LONG devW = h.I32(72), devH = h.I32(76);
  t[0] = t[1] = 1, t[2] = t[3] = 0;
  if (!rect) return true;
  t[2] = rect->left, t[3] = rect->top;
  if (devW > 0 && devH > 0 && (rect->right - rect->left != devW || rect->bottom - rect->top != devH)) {
    t[0] = double(rect->right - rect->left) / devW;
    t[1] = double(rect->bottom - rect->top) / devH;
  }
  return true;
}

}  // namespace
}  // namespace journal
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::journal;

ZRKV_BEGIN_API

HENHMETAFILE WINAPI SetEnhMetaFileBits(UINT nSize, const BYTE* pb) {
  uint32_t bytes = 0;
  if (!pb || !CheckEmf(pb, nSize, &bytes)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // A metafile is a GDI object of the process like any other.
  if (!TakeGdiQuota()) return nullptr;
  try {
    auto file = std::make_shared<const std::vector<uint8_t>>(pb, pb + bytes);
    std::lock_guard<std::mutex> guard(Files().lock);
    const uintptr_t h = Files().next++;
    Files().files[h] = std::move(file);
    return reinterpret_cast<HENHMETAFILE>(h);
  } catch (const std::bad_alloc&) {
    ReturnGdiQuota();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

UINT WINAPI GetEnhMetaFileBits(HENHMETAFILE hEMF, UINT nSize, LPBYTE lpData) {
  auto file = FileOf(hEMF);
  if (!file) return 0;
  if (!lpData) return UINT(file->size());
  if (nSize < file->size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpData, file->data(), file->size());
  return UINT(file->size());
}

BOOL WINAPI DeleteEnhMetaFile(HENHMETAFILE hmf) {
  std::lock_guard<std::mutex> guard(Files().lock);
  if (!Files().files.erase(reinterpret_cast<uintptr_t>(hmf))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ReturnGdiQuota();
  return TRUE;
}

BOOL WINAPI PlayEnhMetaFile(HDC hdc, HENHMETAFILE hmf, const RECT* lprect) {
  auto file = FileOf(hmf);
  if (!file) return FALSE;
  auto dc = front::RefDc(hdc);
  if (!dc) return FALSE;
  return PlayEmf(*dc, file->data(), file->size(), lprect);
}

// Every record goes to the callback, the header and the end included; a callback answering 0
// ends the enumeration. The callback plays a record with PlayEnhMetaFileRecord, into the state
// the records before it built up.
BOOL WINAPI EnumEnhMetaFile(HDC hdc, HENHMETAFILE hmf, ENHMFENUMPROC proc, LPVOID param, const RECT* lpRect) {
  auto file = FileOf(hmf);
  if (!file) return FALSE;
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<front::Dc> dc;
  if (hdc && !(dc = front::RefDc(hdc))) return FALSE;
  Reader h(file->data(), file->size());
  const int handles = int(std::clamp<uint32_t>(h.U32(52) & 0xFFFF, 1, kMaxObjects));
  std::vector<HGDIOBJ> table(size_t(handles), nullptr);
  auto* ht = reinterpret_cast<HANDLETABLE*>(table.data());
  double t[4];
  PageTransform(*file, lpRect, t);
  std::unique_ptr<Player> player;
  if (dc) player = std::make_unique<Player>(*dc, t[0], t[1], t[2], t[3]);
  {
    std::lock_guard<std::mutex> guard(Files().lock);
    Files().plays[ht] = {hdc, player.get()};
  }
  BOOL ok = TRUE;
  for (size_t at = 0; at < file->size();) {
    Reader r(file->data() + at, file->size() - at);
    const uint32_t type = r.U32(0), n = r.U32(4);
    if (!proc(hdc, ht, reinterpret_cast<const ENHMETARECORD*>(file->data() + at), handles, LPARAM(param))) {
      ok = FALSE;
      break;
    }
    at += n;
    if (type == kEmrEof) break;
  }
  std::lock_guard<std::mutex> guard(Files().lock);
  Files().plays.erase(ht);
  return ok;
}

BOOL WINAPI PlayEnhMetaFileRecord(HDC hdc, LPHANDLETABLE pht, const ENHMETARECORD* pmr, UINT) {
  if (!pmr || pmr->nSize < 8 || pmr->nSize % 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Player* player = nullptr;
  {
    std::lock_guard<std::mutex> guard(Files().lock);
    auto it = Files().plays.find(pht);
    if (it != Files().plays.end() && it->second.first == hdc) player = it->second.second;
  }
  if (pmr->iType == kEmrHeader || pmr->iType == kEmrEof) return TRUE;
  Reader rec(reinterpret_cast<const uint8_t*>(pmr), pmr->nSize);
  if (player) return player->Play(pmr->iType, rec);
  // A record on its own plays from the DC's default state.
  auto dc = front::RefDc(hdc);
  if (!dc) return FALSE;
  Player alone(*dc, 1, 1, 0, 0);
  return alone.Play(pmr->iType, rec);
}

ZRKV_END_API
