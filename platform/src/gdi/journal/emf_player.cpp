// The player: a metafile's records played onto a DC as Windows plays them. Each record is read
// with every offset, count and size checked against its own length (a metafile is outside
// input), and is played as the GDI calls that recorded it, on the target DC. The metafile's own
// mapping (its map mode, window and viewport, world transform) is kept here and handed to the
// target as one world transform, together with the fit of the picture's frame into the
// caller's rectangle; the target's own mapping and clip stay under it, and its state comes back
// as it was when the play ends.
//
// A record the player does not know, or one it cannot play (an object that is not there, a
// value no call takes), is passed over and the play goes on. The play fails only where a drawing
// is lost: a record that does not hold together, or a drawing the target refused, with its error.
#include "gdi/journal/emf_player.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "gdi/engine/handles.h"
#include "gdi/journal/emf_records.h"

ZRKV_INTERNAL_NAMESPACE {
namespace journal {

using front::Affine;
using front::Bitmap;
using front::Brush;
using front::Op;

namespace {

constexpr size_t kLeastObjects = 1024;  // slots a metafile may use whatever its header says
constexpr LONG kMaxDib = 1 << 15;
constexpr LONG kMaxPattern = 4096;
constexpr uint32_t kMaxCount = 1u << 24;  // points, characters, rectangles of one record
constexpr uint32_t kEtoNoRect = 0x0100;     // the text record carries no rectangle
constexpr uint32_t kEtoSmallChars = 0x0200; // a small text record's characters are bytes
constexpr uint32_t kMwtSet = 4;             // MODIFYWORLDTRANSFORM's "set" mode
constexpr DWORD kDibPalIndices = 2;         // a monochrome device bitmap's colour use

bool UsesPattern(BYTE rop3) { return ((rop3 >> 4) ^ rop3) & 0x0F; }
bool UsesSource(BYTE rop3) { return ((rop3 >> 2) ^ rop3) & 0x33; }

// ---- Bitmaps of records ----

// A DIB of a record as the blit records draw it: a BITMAPINFOHEADER (or one of its longer
// forms), BI_RGB or BI_BITFIELDS, with its colours and rows.
struct DibShape {
  LONG width = 0, height = 0;  // height as recorded: negative for top-down rows
  uint32_t bpp = 0;
  bool masks = false;
  DWORD mask[3] = {0, 0, 0};
  std::vector<RGBQUAD> colors;
  const uint8_t* bits = nullptr;
  size_t row = 0;
  // Sound, but in a form these records are not drawn from (compressed rows, palette indices):
  // the drawing is lost, not the record.
  bool playable = true;
};

// False when the DIB does not hold together: its header, colours or rows past the record, or
// sizes no DIB has.
bool ParseDib(Reader& r, uint32_t offInfo, uint32_t cbInfo, uint32_t offBits, uint32_t cbBits, uint32_t usage,
              DibShape* dib) {
  const uint8_t* info = r.Span(offInfo, cbInfo);
  const uint8_t* bits = r.Span(offBits, cbBits);
  if (!info || !bits || cbInfo < 40) return false;
  Reader h(info, cbInfo);
  const uint32_t headerSize = h.U32(0);
  const LONG w = h.I32(4), hh = h.I32(8);
  const uint32_t bpp = h.U32(12) >> 16, compression = h.U32(16), sizeImage = h.U32(20), used = h.U32(32);
  if (headerSize < 40 || headerSize > cbInfo || w <= 0 || w > kMaxDib || hh == 0 || hh < -kMaxDib || hh > kMaxDib)
    return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  dib->masks = compression == BI_BITFIELDS && (bpp == 16 || bpp == 32);
  if (compression != BI_RGB && !dib->masks) {
    // Compressed rows: their stated size must lie in the record.
    dib->playable = false;
    return sizeImage != 0 && sizeImage <= cbBits;
  }
  // The masks follow a plain header and are part of the longer ones.
  size_t at = headerSize;
  if (dib->masks) {
    for (int i = 0; i < 3; ++i) dib->mask[i] = h.U32(40 + 4 * size_t(i));
    if (!h.ok()) return false;
    if (headerSize == 40) at += 12;
  }
  if (bpp <= 8) {
    const uint32_t n = used ? used : 1u << bpp;
    if (n > (1u << bpp)) return false;
    // Palette indices (two bytes each) name colours of a palette these records do not carry; a
    // monochrome device bitmap has no colours of its own.
    const size_t entry = usage == DIB_PAL_COLORS ? 2 : usage == kDibPalIndices ? 0 : 4;
    const uint8_t* table = h.Span(at, uint64_t(n) * entry);
    if (entry && !table) return false;
    if (entry == 4) {
      dib->colors.resize(n);
      std::memcpy(dib->colors.data(), table, size_t(n) * 4);
    } else if (entry == 2 || bpp != 1) {
      dib->playable = false;
    } else {
      dib->colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    }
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
  if (!ParseDib(r, offInfo, cbInfo, offBits, cbBits, usage, &dib) || !dib.playable) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const LONG height = std::abs(dib.height);
  auto b = front::MakeBitmap(dib.width, height, dib.bpp, true, dib.colors, dib.masks ? dib.mask : nullptr);
  if (!b) return nullptr;
  b->monoDevice = usage == kDibPalIndices && dib.bpp == 1;
  auto* scan = static_cast<uint8_t*>(b->pso->pvScan0);
  const size_t have = size_t(std::abs(b->pso->lDelta));
  for (LONG y = 0; y < height; ++y) {
    const LONG from = dib.height < 0 ? y : height - 1 - y;
    std::memcpy(scan + ptrdiff_t(y) * b->pso->lDelta, dib.bits + size_t(from) * dib.row, std::min(dib.row, have));
  }
  return b;
}

// A DIB handed on to StretchDIBits and the like, which read its header themselves: the header
// and colour table must lie in the record, and so must the rows the call reads (`rows` of them;
// all of them when negative), or, compressed, the image's stated size. The header is copied to
// aligned memory, with zeros behind it.
struct DibCall {
  std::vector<uint32_t> info;
  const uint8_t* bits = nullptr;
  const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

bool CheckDibCall(Reader& r, uint32_t offInfo, uint32_t cbInfo, uint32_t offBits, uint32_t cbBits, uint32_t usage,
                  int64_t rows, DibCall* out) {
  const uint8_t* info = r.Span(offInfo, cbInfo);
  const uint8_t* bits = r.Span(offBits, cbBits);
  if (!info || !bits || cbInfo < 40) return false;
  Reader h(info, cbInfo);
  const uint32_t headerSize = h.U32(0), compression = h.U32(16), sizeImage = h.U32(20), used = h.U32(32);
  const LONG w = h.I32(4), hh = h.I32(8);
  const uint32_t bpp = h.U32(12) >> 16;
  if (headerSize < 40 || headerSize > cbInfo || w <= 0 || w > kMaxDib || hh == 0 || hh < -kMaxDib || hh > kMaxDib)
    return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  uint64_t table = compression == BI_BITFIELDS && headerSize == 40 ? 12 : 0;
  if (bpp <= 8) table += uint64_t(used && used < (1u << bpp) ? used : 1u << bpp) * (usage == DIB_PAL_COLORS ? 2 : 4);
  if (headerSize + table > cbInfo) return false;
  const uint64_t stride = (uint64_t(w) * bpp + 31) / 32 * 4;
  const uint64_t lines = rows < 0 ? uint64_t(std::abs(hh)) : uint64_t(rows);
  if (compression == BI_RGB || compression == BI_BITFIELDS) {
    if (stride * lines > cbBits) return false;
  } else if (sizeImage == 0 || sizeImage > cbBits) {
    return false;
  }
  out->info.assign((cbInfo + 1036 + 3) / 4, 0);
  std::memcpy(out->info.data(), info, cbInfo);
  out->bits = bits;
  return true;
}

// ---- Regions of records ----

// A RegionData object: its rectangles, which must lie in the record.
bool ReadRegion(Reader& r, size_t at, uint32_t cb, std::vector<RECTL>* rects) {
  if (cb < 32 || !r.Span(at, cb)) return false;
  const uint32_t n = r.U32(at + 8);
  if (uint64_t(n) * 16 > cb - 32) return false;
  rects->resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t p = at + 32 + 16 * size_t(i);
    (*rects)[i] = {r.I32(p), r.I32(p + 4), r.I32(p + 8), r.I32(p + 12)};
  }
  return r.ok();
}

// A record's points: n of them at `at`, 32-bit pairs or (small) 16-bit ones.
bool ReadPoints(Reader& r, size_t at, uint32_t n, bool small, std::vector<POINT>* pts) {
  if (n > kMaxCount || !r.Span(at, uint64_t(n) * (small ? 4 : 8))) return false;
  pts->resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (small) {
      const uint32_t v = r.U32(at + 4 * size_t(i));
      (*pts)[i] = {int16_t(v & 0xFFFF), int16_t(v >> 16)};
    } else {
      (*pts)[i] = {r.I32(at + 8 * size_t(i)), r.I32(at + 8 * size_t(i) + 4)};
    }
  }
  return true;
}

// The metafile's own mapping, which its SAVEDC keeps with the DC's state.
struct Mapping {
  Affine world;
  int mapMode = MM_TEXT;
  double winOrgX = 0, winOrgY = 0, vpOrgX = 0, vpOrgY = 0;
  double winExtX = 1, winExtY = 1, vpExtX = 1, vpExtY = 1;
};

}  // namespace

// The header's fields a play needs.
struct EmfHeader {
  RECTL bounds = {}, frame = {};  // bounds in reference device pixels, frame in .01 mm
  SIZEL device = {}, mm = {}, um = {};
  uint32_t handles = 0;
};

namespace {

EmfHeader ReadHeader(const uint8_t* data, size_t size) {
  Reader h(data, size);
  EmfHeader e;
  e.bounds = {h.I32(8), h.I32(12), h.I32(16), h.I32(20)};
  e.frame = {h.I32(24), h.I32(28), h.I32(32), h.I32(36)};
  e.handles = h.U32(56) & 0xFFFF;
  e.device = {h.I32(72), h.I32(76)};
  e.mm = {h.I32(80), h.I32(84)};
  if (h.U32(4) >= 108) e.um = {h.I32(100), h.I32(104)};
  return e;
}

// Reference device pixels onto the target's logical units: the frame fitted into the rectangle,
// or, without one, the reference device's pixels at their size on the target.
Affine FrameFit(const EmfHeader& h, const front::Dc& dc, const RECT* rect) {
  Affine a;
  if (!rect) {
    const GDIINFO& g = dc.gdiInfo;
    auto ratio = [](ULONG res, ULONG size, LONG device, LONG mm) {
      if (!size || device <= 0 || mm <= 0) return 1.0;
      const double k = (double(res) / size) / (double(device) / mm);
      return std::isfinite(k) && k > 0 ? k : 1.0;
    };
    a.m11 = ratio(g.ulHorzRes, g.ulHorzSize, h.device.cx, h.mm.cx);
    a.m22 = ratio(g.ulVertRes, g.ulVertSize, h.device.cy, h.mm.cy);
    return a;
  }
  // The frame in reference pixels: .01 mm through the device's size in micrometres (or
  // millimetres).
  auto pixels = [](LONG v, LONG device, LONG um, LONG mm) {
    const double hundredths = um > 0 ? um / 10.0 : mm > 0 ? mm * 100.0 : 0;
    return hundredths > 0 && device > 0 ? double(v) * device / hundredths : double(v);
  };
  double l = pixels(h.frame.left, h.device.cx, h.um.cx, h.mm.cx), r = pixels(h.frame.right, h.device.cx, h.um.cx, h.mm.cx);
  double t = pixels(h.frame.top, h.device.cy, h.um.cy, h.mm.cy), b = pixels(h.frame.bottom, h.device.cy, h.um.cy, h.mm.cy);
  if (!(r - l != 0) || !(b - t != 0)) {
    // No frame: the picture's bounds stand for it.
    l = h.bounds.left, r = double(h.bounds.right) + 1, t = h.bounds.top, b = double(h.bounds.bottom) + 1;
  }
  a.m11 = (double(rect->right) - rect->left) / (r - l);
  a.m22 = (double(rect->bottom) - rect->top) / (b - t);
  if (!std::isfinite(a.m11) || a.m11 == 0) a.m11 = 1;
  if (!std::isfinite(a.m22) || a.m22 == 0) a.m22 = 1;
  a.dx = rect->left - l * a.m11;
  a.dy = rect->top - t * a.m22;
  return a;
}

}  // namespace

class Player {
 public:
  // Plays onto dc (null: only checks the records), the reference device's pixels put where
  // `fit` says; the objects the records make go into `table` (null: the player's own).
  Player(front::Dc* dc, const EmfHeader& h, const Affine& fit, HGDIOBJ* table = nullptr, size_t tableSize = 0)
      : dc_(dc), header_(h), fit_(fit) {
    if (table) {
      table_ = table;
      tableSize_ = tableSize;
    } else {
      owned_.assign(std::max<size_t>(kLeastObjects, h.handles), nullptr);
      table_ = owned_.data();
      tableSize_ = owned_.size();
    }
    if (dc_) Begin();
  }
  ~Player() {
    if (dc_) End();
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // One record. False when it does not hold together; a drawing the target refused is kept in
  // Lost() and the record still counts as sound.
  bool Play(uint32_t type, Reader& r) {
    failedNow_ = false;
    const bool sound = Dispatch(type, r) && r.ok();
    if (dc_ && graphicsModeSet_) {
      dc_->s.graphicsMode = GM_COMPATIBLE;
      graphicsModeSet_ = false;
    }
    return sound;
  }
  DWORD Lost() const { return lost_; }
  bool FailedNow() const { return failedNow_; }
  // The target's document is gone: nothing further can be drawn.
  bool Stopped() const { return stopped_; }

 private:
  HDC Hdc() const { return dc_->handle; }

  void Begin() {
    front::Dc& dc = *dc_;
    savedState_ = dc.s;
    savedDepth_ = dc.saved.size();
    savedPath_ = dc.path;
    callerWorld_ = dc.s.world;
    targetPage_ = front::DeviceXform([&] {
      front::DcState s = dc.s;
      s.world = Affine();
      return s;
    }());
    deviceFit_ = front::Then(front::Then(fit_, callerWorld_), targetPage_);
    if (dc.s.clip) metaClip_ = *dc.s.clip;
    // The records start from a DC's defaults, in the caller's mapping and clip.
    dc.s.textColor = 0;
    dc.s.bkColor = RGB(255, 255, 255);
    dc.s.bkMode = OPAQUE;
    dc.s.rop2 = R2_COPYPEN;
    dc.s.polyFillMode = ALTERNATE;
    dc.s.stretchMode = BLACKONWHITE;
    dc.s.textAlign = 0;
    dc.s.brushOrg = {0, 0};
    dc.s.curPos = {0, 0};
    dc.s.arcDirection = AD_COUNTERCLOCKWISE;
    dc.s.graphicsMode = GM_COMPATIBLE;
    SelectObject(Hdc(), GetStockObject(BLACK_PEN));
    SelectObject(Hdc(), GetStockObject(WHITE_BRUSH));
    SelectObject(Hdc(), GetStockObject(SYSTEM_FONT));
    dc.path = front::PathData();
    Sync();
  }

  void End() {
    front::Dc& dc = *dc_;
    if (dc.saved.size() > savedDepth_) dc.saved.resize(savedDepth_);
    dc.s = savedState_;
    dc.path = savedPath_;
    for (size_t i = 0; i < tableSize_; ++i)
      if (table_[i]) {
        DeleteObject(table_[i]);
        table_[i] = nullptr;
      }
  }

  // A drawing call's result: a refusal is a lost drawing; one that ended the document ends the
  // play.
  void Did(BOOL ok) {
    if (ok) return;
    DWORD error = GetLastError();
    if (error == ERROR_SUCCESS) error = ERROR_INVALID_DATA;
    if (!lost_) lost_ = error;
    failedNow_ = true;
    if (error == ERROR_PRINT_CANCELLED || error == ERROR_CANCELLED) stopped_ = true;
  }

  // ---- the metafile's mapping ----

  Affine Page() const {
    const Mapping& m = map_;
    Affine p;
    p.m11 = m.vpExtX / m.winExtX;
    p.m22 = m.vpExtY / m.winExtY;
    p.dx = m.vpOrgX - m.winOrgX * p.m11;
    p.dy = m.vpOrgY - m.winOrgY * p.m22;
    return p;
  }

  // The target's world: the metafile's world and page, the frame's fit, the caller's world.
  void Sync() {
    if (!dc_ || !dirty_) return;
    dirty_ = false;
    Affine w = front::Then(front::Then(front::Then(map_.world, Page()), fit_), callerWorld_);
    for (double v : {w.m11, w.m12, w.m21, w.m22, w.dx, w.dy})
      if (!std::isfinite(v)) return;
    if (w.Determinant() == 0 || !std::isfinite(w.Determinant())) return;
    dc_->s.world = w;
  }

  // Millimetres of the reference device, finer where the header says.
  double RefMm(bool x) const {
    const LONG um = x ? header_.um.cx : header_.um.cy, mm = x ? header_.mm.cx : header_.mm.cy;
    return um > 0 ? um / 1000.0 : mm > 0 ? mm : 1;
  }
  double RefPixels(bool x) const {
    const LONG d = x ? header_.device.cx : header_.device.cy;
    return d > 0 ? d : 1;
  }

  void SetMapMode(int mode) {
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return;
    Mapping& m = map_;
    // Logical units per millimetre of each fixed mode; the y axis points up.
    auto fixed = [&](double perMm) {
      m.winExtX = RefMm(true) * perMm;
      m.winExtY = RefMm(false) * perMm;
      m.vpExtX = RefPixels(true);
      m.vpExtY = -RefPixels(false);
    };
    m.mapMode = mode;
    switch (mode) {
      case MM_TEXT: m.winExtX = m.winExtY = m.vpExtX = m.vpExtY = 1; break;
      case MM_LOMETRIC: fixed(10); break;
      case MM_HIMETRIC: fixed(100); break;
      case MM_LOENGLISH: fixed(100 / 25.4); break;
      case MM_HIENGLISH: fixed(1000 / 25.4); break;
      case MM_TWIPS: fixed(1440 / 25.4); break;
      case MM_ISOTROPIC: fixed(10); break;
      case MM_ANISOTROPIC: break;
    }
    dirty_ = true;
  }

  // MM_ISOTROPIC keeps one logical unit as long on both axes: the viewport gives way.
  void FitIsotropic() {
    Mapping& m = map_;
    if (m.mapMode != MM_ISOTROPIC) return;
    const double kx = std::fabs(m.vpExtX / m.winExtX), ky = std::fabs(m.vpExtY / m.winExtY);
    if (kx < ky) m.vpExtY = std::copysign(kx * std::fabs(m.winExtY), m.vpExtY);
    else if (ky < kx) m.vpExtX = std::copysign(ky * std::fabs(m.winExtX), m.vpExtX);
  }

  void SetExtent(bool window, double x, double y) {
    if (map_.mapMode != MM_ISOTROPIC && map_.mapMode != MM_ANISOTROPIC) return;
    if (x == 0 || y == 0) return;
    (window ? map_.winExtX : map_.vpExtX) = x;
    (window ? map_.winExtY : map_.vpExtY) = y;
    FitIsotropic();
    dirty_ = true;
  }

  static Affine ReadXform(Reader& r, size_t at) {
    return {r.F32(at), r.F32(at + 4), r.F32(at + 8), r.F32(at + 12), r.F32(at + 16), r.F32(at + 20)};
  }
  static bool Usable(const Affine& a) {
    for (double v : {a.m11, a.m12, a.m21, a.m22, a.dx, a.dy})
      if (!std::isfinite(v)) return false;
    return a.Determinant() != 0 && std::isfinite(a.Determinant());
  }

  // A point of the reference device (regions, brush origins) on the target's device.
  POINT RefToDevice(double x, double y) const {
    const Affine& m = deviceFit_;
    auto held = [](double v) { return LONG(std::clamp(std::llround(v), -front::kMaxCoord, front::kMaxCoord)); };
    return {held(x * m.m11 + y * m.m21 + m.dx), held(x * m.m12 + y * m.m22 + m.dy)};
  }

  Region RegionOnDevice(const std::vector<RECTL>& rects) const {
    std::vector<RECTL> mapped;
    mapped.reserve(rects.size());
    for (const RECTL& r : rects) {
      const POINT a = RefToDevice(r.left, r.top), b = RefToDevice(r.right, r.bottom);
      mapped.push_back({std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)});
    }
    return Region::FromRects(mapped.data(), mapped.size());
  }

  // Every clip the records set stays inside the clip the DC had when the play began.
  void KeepInMetaClip() {
    if (!metaClip_) return;
    dc_->s.clip = dc_->s.clip ? dc_->s.clip->Intersect(*metaClip_) : *metaClip_;
  }

  bool Clip(Reader& r) {
    const uint32_t cb = r.U32(8), mode = r.U32(12);
    if (!r.ok()) return false;
    std::vector<RECTL> rects;
    const bool none = cb == 0;
    if (!none && !ReadRegion(r, 16, cb, &rects)) return false;
    if (!dc_ || mode < RGN_AND || mode > RGN_COPY) return true;
    front::DcState& s = dc_->s;
    if (none) {
      // Only RGN_COPY goes without a region: back to the clip the play began with.
      if (mode == RGN_COPY) {
        if (metaClip_) s.clip = *metaClip_;
        else s.clip.reset();
      }
      return true;
    }
    const Region given = RegionOnDevice(rects);
    const Region current = s.clip ? *s.clip : Region(front::SurfaceBounds(*dc_));
    switch (mode) {
      case RGN_AND: s.clip = current.Intersect(given); break;
      case RGN_OR: s.clip = current.Union(given); break;
      case RGN_XOR: s.clip = current.Xor(given); break;
      case RGN_DIFF: s.clip = current.Subtract(given); break;
      default: s.clip = given; break;
    }
    KeepInMetaClip();
    return true;
  }

  // ---- objects ----

  HGDIOBJ* Slot(uint32_t i) { return i == 0 || i >= tableSize_ ? nullptr : &table_[i]; }

  // Puts a new object in its slot, deleting the one there.
  void Keep(HGDIOBJ* slot, HGDIOBJ h) {
    if (!slot) {
      if (h) DeleteObject(h);
      return;
    }
    if (*slot) DeleteObject(*slot);
    *slot = h;
  }

  HGDIOBJ Insert(std::shared_ptr<front::FrontObject> o) { return static_cast<HGDIOBJ>(front::Insert(std::move(o))); }

  HGDIOBJ Object(uint32_t i) {
    if (i & kStockObject) return GetStockObject(int(i & ~kStockObject));
    HGDIOBJ* slot = Slot(i);
    return slot ? *slot : nullptr;
  }

  bool MakePen(Reader& r) {
    const uint32_t slot = r.U32(8), style = r.U32(12);
    const LONG width = r.I32(16);
    const COLORREF color = r.U32(24);
    if (!r.ok()) return false;
    if (!dc_) return true;
    // Styles a LOGPEN cannot hold draw solid, as the wide pens do.
    const int line = int(style & PS_STYLE_MASK) <= PS_INSIDEFRAME ? int(style & PS_STYLE_MASK) : PS_SOLID;
    Keep(Slot(slot), CreatePen(line, int(std::clamp<LONG>(width, 0, LONG(front::kMaxCoord))), color));
    return true;
  }

  bool MakeExtPen(Reader& r) {
    const uint32_t slot = r.U32(8), style = r.U32(28), width = r.U32(32), brushStyle = r.U32(36), n = r.U32(48);
    const COLORREF color = r.U32(40);
    if (!r.ok() || n > kMaxCount || !r.Span(52, uint64_t(n) * 4)) return false;
    if (!dc_ || width > uint32_t(front::kMaxCoord)) return true;
    auto pen = std::make_shared<front::Pen>();
    pen->style = brushStyle == BS_NULL ? (style & ~DWORD(PS_STYLE_MASK)) | PS_NULL : style;
    pen->width = LONG(width);
    pen->color = color & 0x00FFFFFF;
    pen->extended = true;
    if ((style & PS_STYLE_MASK) == PS_USERSTYLE) {
      if (n == 0 || n > 16) pen->style = (style & ~DWORD(PS_STYLE_MASK)) | PS_SOLID;
      else
        for (uint32_t i = 0; i < n; ++i) pen->userStyle.push_back(r.U32(52 + 4 * size_t(i)));
    }
    Keep(Slot(slot), Insert(pen));
    return true;
  }

  bool MakeBrush(Reader& r) {
    const uint32_t slot = r.U32(8), style = r.U32(12), hatch = r.U32(20);
    const COLORREF color = r.U32(16);
    if (!r.ok()) return false;
    if (!dc_) return true;
    auto b = std::make_shared<Brush>();
    b->style = style == BS_HATCHED || style == BS_NULL ? style : BS_SOLID;
    b->color = color & 0x00FFFFFF;
    b->hatch = std::min<uint32_t>(hatch, HS_DIAGCROSS);
    Keep(Slot(slot), Insert(b));
    return true;
  }

  bool MakePattern(Reader& r) {
    const uint32_t slot = r.U32(8), usage = r.U32(12);
    DibShape dib;
    if (!ParseDib(r, r.U32(16), r.U32(20), r.U32(24), r.U32(28), usage, &dib) || dib.width > kMaxPattern ||
        std::abs(dib.height) > kMaxPattern)
      return false;
    if (!dc_) return true;
    auto bm = ReadDib(r, r.U32(16), r.U32(20), r.U32(24), r.U32(28), usage);
    if (!bm) {
      Did(FALSE);
      return true;
    }
    auto b = std::make_shared<Brush>();
    b->style = BS_DIBPATTERNPT;
    b->pattern = std::move(bm);
    Keep(Slot(slot), Insert(b));
    return true;
  }

  bool MakeFont(Reader& r) {
    const uint32_t slot = r.U32(8);
    const uint8_t* p = r.Span(12, sizeof(LOGFONTW));
    if (!p) return false;
    LOGFONTW lf;
    std::memcpy(&lf, p, sizeof lf);
    lf.lfFaceName[LF_FACESIZE - 1] = 0;
    // A size past any coordinate makes no font: refused with the record, before any page plays,
    // rather than when the page that selects it draws.
    if (std::llabs(LONGLONG(lf.lfHeight)) > front::kMaxCoord || std::llabs(LONGLONG(lf.lfWidth)) > front::kMaxCoord)
      return false;
    if (!dc_) return true;
    Keep(Slot(slot), CreateFontIndirectW(&lf));
    return true;
  }

  bool MakePalette(Reader& r) {
    const uint32_t slot = r.U32(8), head = r.U32(12);
    const uint32_t n = head >> 16;
    const uint8_t* entries = r.Span(16, uint64_t(n) * 4);
    if (!r.ok() || !entries) return false;
    if (!dc_ || n == 0) return true;
    std::vector<uint8_t> lp(4 + size_t(n) * 4);
    lp[0] = 0x00, lp[1] = 0x03;  // version 0x300
    lp[2] = uint8_t(n), lp[3] = uint8_t(n >> 8);
    std::memcpy(lp.data() + 4, entries, size_t(n) * 4);
    Keep(Slot(slot), CreatePalette(reinterpret_cast<const LOGPALETTE*>(lp.data())));
    return true;
  }

  void Select(uint32_t i) {
    HGDIOBJ h = Object(i);
    if (!h) return;  // nothing in the slot: the record is passed over
    if (GetObjectType(h) == OBJ_PAL) return;
    SelectObject(Hdc(), h);
  }

  void DeleteSlot(uint32_t i) {
    HGDIOBJ* slot = Slot(i);
    if (!slot || !*slot) return;
    DeleteObject(*slot);
    *slot = nullptr;
  }

  // ---- drawing ----

  bool Poly(Reader& r, uint32_t type) {
    const bool small = type >= kEmrPolyBezier16;
    std::vector<POINT> pts;
    if (!ReadPoints(r, 28, r.U32(24), small, &pts) || !r.ok()) return false;
    if (!dc_ || pts.empty()) return true;
    const DWORD n = DWORD(pts.size());
    switch (small ? type - kEmrPolyBezier16 + kEmrPolyBezier : type) {
      case kEmrPolyBezier:
        if (n >= 4 && (n - 1) % 3 == 0) Did(PolyBezier(Hdc(), pts.data(), n));
        break;
      case kEmrPolygon:
        if (n >= 2) Did(Polygon(Hdc(), pts.data(), int(n)));
        break;
      case kEmrPolyline:
        if (n >= 2) Did(Polyline(Hdc(), pts.data(), int(n)));
        break;
      case kEmrPolyBezierTo:
        if (n % 3 == 0) Did(PolyBezierTo(Hdc(), pts.data(), n));
        break;
      case kEmrPolylineTo: Did(PolylineTo(Hdc(), pts.data(), n)); break;
    }
    return true;
  }

  bool PolyPoly(Reader& r, uint32_t type) {
    const bool small = type == kEmrPolyPolyline16 || type == kEmrPolyPolygon16;
    const uint32_t figures = r.U32(24), total = r.U32(28);
    if (!r.ok() || figures > kMaxCount || !r.Span(32, uint64_t(figures) * 4)) return false;
    std::vector<DWORD> counts(figures);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < figures; ++i) sum += counts[i] = r.U32(32 + 4 * size_t(i));
    std::vector<POINT> pts;
    if (sum > total || !ReadPoints(r, 32 + 4 * size_t(figures), total, small, &pts)) return false;
    if (!dc_ || figures == 0) return true;
    const bool polygon = type == kEmrPolyPolygon || type == kEmrPolyPolygon16;
    // Figures of too few points are left out, as one call each would have drawn nothing.
    std::vector<POINT> kept;
    std::vector<DWORD> keptCounts;
    size_t at = 0;
    for (DWORD c : counts) {
      if (c >= 2) {
        kept.insert(kept.end(), pts.begin() + ptrdiff_t(at), pts.begin() + ptrdiff_t(at + c));
        keptCounts.push_back(c);
      }
      at += c;
    }
    if (keptCounts.empty()) return true;
    if (polygon) {
      std::vector<INT> ints(keptCounts.begin(), keptCounts.end());
      Did(PolyPolygon(Hdc(), kept.data(), ints.data(), int(ints.size())));
    } else {
      Did(PolyPolyline(Hdc(), kept.data(), keptCounts.data(), DWORD(keptCounts.size())));
    }
    return true;
  }

  // Point kinds of a POLYDRAW record.
  static constexpr uint8_t kPtCloseFigure = 0x01, kPtLineTo = 0x02, kPtBezierTo = 0x04,
                           kPtMoveTo = 0x06;

  bool PolyDraw(Reader& r, bool small) {
    const uint32_t n = r.U32(24);
    std::vector<POINT> pts;
    if (!r.ok() || !ReadPoints(r, 28, n, small, &pts)) return false;
    const uint8_t* types = r.Span(28 + uint64_t(n) * (small ? 4 : 8), n);
    if (!types) return false;
    if (!dc_) return true;
    POINT figureStart = dc_->s.curPos;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t t = types[i] & ~kPtCloseFigure;
      if (t == kPtMoveTo) {
        Did(MoveToEx(Hdc(), pts[i].x, pts[i].y, nullptr));
        figureStart = pts[i];
      } else if (t == kPtLineTo) {
        Did(LineTo(Hdc(), pts[i].x, pts[i].y));
      } else if (t == kPtBezierTo && i + 2 < n) {
        Did(PolyBezierTo(Hdc(), &pts[i], 3));
        i += 2;
      } else {
        continue;  // a point of no known kind is passed over
      }
      if (types[i] & kPtCloseFigure) {
        if (dc_->path.open) Did(CloseFigure(Hdc()));
        else Did(LineTo(Hdc(), figureStart.x, figureStart.y));
      }
    }
    return true;
  }

  bool Box(Reader& r, uint32_t type) {
    const LONG l = r.I32(8), t = r.I32(12), rr = r.I32(16), b = r.I32(20);
    LONG x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (type == kEmrRoundRect) x1 = r.I32(24), y1 = r.I32(28);
    if (type == kEmrArc || type == kEmrChord || type == kEmrPie || type == kEmrArcTo)
      x1 = r.I32(24), y1 = r.I32(28), x2 = r.I32(32), y2 = r.I32(36);
    if (!r.ok()) return false;
    if (!dc_) return true;
    switch (type) {
      case kEmrRectangle: Did(Rectangle(Hdc(), l, t, rr, b)); break;
      case kEmrEllipse: Did(Ellipse(Hdc(), l, t, rr, b)); break;
      case kEmrRoundRect: Did(RoundRect(Hdc(), l, t, rr, b, x1, y1)); break;
      case kEmrArc: Did(Arc(Hdc(), l, t, rr, b, x1, y1, x2, y2)); break;
      case kEmrChord: Did(Chord(Hdc(), l, t, rr, b, x1, y1, x2, y2)); break;
      case kEmrPie: Did(Pie(Hdc(), l, t, rr, b, x1, y1, x2, y2)); break;
      case kEmrArcTo: Did(ArcTo(Hdc(), l, t, rr, b, x1, y1, x2, y2)); break;
    }
    return true;
  }

  // A widened path is filled as the stroke of its pen, in the brush's colour.
  BOOL FillWidened() {
    const front::Dc& dc = *dc_;
    if (!dc.s.pen || !dc.s.brush || dc.s.brush->style == BS_NULL) return AbortPath(Hdc());
    LOGBRUSH lb = {BS_SOLID, dc.s.brush->color, 0};
    const DWORD style = (dc.s.pen->style & ~DWORD(PS_STYLE_MASK | PS_TYPE_MASK)) | PS_GEOMETRIC | PS_SOLID;
    HPEN pen = ExtCreatePen(style, DWORD(std::max<LONG>(dc.s.pen->width, 1)), &lb, 0, nullptr);
    if (!pen) return FALSE;
    HGDIOBJ old = SelectObject(Hdc(), pen);
    const BOOL ok = StrokePath(Hdc());
    SelectObject(Hdc(), old);
    DeleteObject(pen);
    return ok;
  }

  bool RegionRecord(Reader& r, uint32_t type) {
    const uint32_t cb = r.U32(24);
    const size_t at = type == kEmrFrameRgn ? 40 : type == kEmrFillRgn ? 32 : 28;
    std::vector<RECTL> rects;
    if (!r.ok() || !ReadRegion(r, at, cb, &rects)) return false;
    const uint32_t brush = type == kEmrFillRgn || type == kEmrFrameRgn ? r.U32(28) : 0;
    const LONG w = type == kEmrFrameRgn ? r.I32(32) : 0, h = type == kEmrFrameRgn ? r.I32(36) : 0;
    if (!r.ok()) return false;
    if (!dc_ || rects.empty()) return true;
    if (type == kEmrInvertRgn) {
      for (const RECTL& rc : rects) {
        const RECT box = {rc.left, rc.top, rc.right, rc.bottom};
        Did(InvertRect(Hdc(), &box));
      }
      return true;
    }
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    auto object = front::Ref<front::RegionObject>(rgn);
    if (!object) {
      Did(FALSE);
      return true;
    }
    object->region = Region::FromRects(rects.data(), rects.size());
    if (type == kEmrPaintRgn) {
      Did(PaintRgn(Hdc(), rgn));
    } else if (HGDIOBJ hbr = Object(brush)) {
      if (type == kEmrFillRgn) Did(FillRgn(Hdc(), rgn, static_cast<HBRUSH>(hbr)));
      else if (w > 0 && h > 0) Did(FrameRgn(Hdc(), rgn, static_cast<HBRUSH>(hbr), w, h));
    }
    DeleteObject(rgn);
    return true;
  }

  // What a play of a blit reads: its source and mask bitmaps and the fields that place them.
  bool CheckBlit(Reader& r, uint32_t type, bool source) {
    DibShape dib;
    if (source && !ParseDib(r, r.U32(84), r.U32(88), r.U32(92), r.U32(96), r.U32(80), &dib)) return false;
    if (type == kEmrStretchBlt) r.I32(104);
    if (type == kEmrMaskBlt && r.U32(116) && !ParseDib(r, r.U32(112), r.U32(116), r.U32(120), r.U32(124), r.U32(108), &dib))
      return false;
    return r.ok();
  }

  bool Blit(uint32_t type, Reader& r) {
    const bool stretch = type == kEmrStretchBlt, masked = type == kEmrMaskBlt;
    const LONG x = r.I32(24), y = r.I32(28), cx = r.I32(32), cy = r.I32(36);
    const uint32_t rop = r.U32(40);
    const LONG xs = r.I32(44), ys = r.I32(48);
    const COLORREF srcBk = r.U32(76);
    const uint32_t usage = r.U32(80), cbInfo = r.U32(88);
    if (!r.ok()) return false;
    const BYTE fore = BYTE(rop >> 16), back = masked ? BYTE(rop >> 24) : fore;
    const bool source = UsesSource(fore) || UsesSource(back);
    if (!CheckBlit(r, type, source && cbInfo)) return false;
    if (!dc_) return true;
    // A source operation without its source draws nothing, as a failed blit.
    if (source && !cbInfo) return true;
    std::shared_ptr<Bitmap> src, mask;
    if (source) src = ReadDib(r, r.U32(84), r.U32(88), r.U32(92), r.U32(96), usage);
    if (masked && r.U32(116)) mask = ReadDib(r, r.U32(112), r.U32(116), r.U32(120), r.U32(124), r.U32(108));
    if ((source && !src) || (masked && r.U32(116) && !mask)) {
      Did(FALSE);
      return true;
    }
    const LONG cxs = stretch ? r.I32(100) : cx, cys = stretch ? r.I32(104) : cy;
    const Affine m = front::DeviceXform(dc_->s);
    const bool unscaled = m.m11 == 1 && m.m22 == 1;
    // A mask stretched with the destination: the foreground where the mask says, the background
    // kept (the only background such a blit can keep apart).
    if (mask && !unscaled && back != 0xAA) return true;
    if (!dc_->s.world.AxisAligned() || (mask && !unscaled)) {
      POINTFIX c[3];
      if (!front::TurnedCorners(dc_->s, x, y, cx, cy, c)) return true;
      if (!src) Did(front::TurnedPatBlt(*dc_, c, fore, dc_->s.brush));
      else Did(front::TurnedBlit(*dc_, c, src, {xs, ys, xs + cxs, ys + cys}, fore, mask, {r.I32(100), r.I32(104)}));
      return true;
    }
    POINT p0, p1;
    if (!front::ToDevice(dc_->s, x, y, &p0) ||
        !front::ToDevice(dc_->s, LONG(std::clamp<LONGLONG>(LONGLONG(x) + cx, INT32_MIN, INT32_MAX)),
                         LONG(std::clamp<LONGLONG>(LONGLONG(y) + cy, INT32_MIN, INT32_MAX)), &p1))
      return true;
    Op op = front::BaseOp(*dc_, Op::Type::Blt);
    op.src = src;
    op.srcBkColor = srcBk;
    op.rop4 = ROP4(fore) | ROP4(back) << 8;
    RECTL d = {p0.x, p0.y, p1.x, p1.y};
    // What a source operation reads must lie inside its bitmap (and mask).
    auto inside = [](const Bitmap& b, LONGLONG l, LONGLONG t, LONGLONG w, LONGLONG h) {
      return l >= 0 && t >= 0 && w >= 0 && h >= 0 && l + w <= b.Width() && t + h <= b.Height();
    };
    if (op.src && (stretch || !unscaled)) {
      op.type = Op::Type::Stretch;
      if (!inside(*op.src, xs, ys, cxs, cys) || cxs == 0 || cys == 0) return true;
      op.dst = d;
      op.srcRect = {xs, ys, xs + cxs, ys + cys};
    } else {
      if (cx < 0 || cy < 0) return true;
      op.dst = {std::min(d.left, d.right), std::min(d.top, d.bottom), std::max(d.left, d.right),
                std::max(d.top, d.bottom)};
      op.srcPt = {xs, ys};
      if (op.src && !inside(*op.src, xs, ys, cx, cy)) {
        // Only the part of the source that is there is copied, as a blit from beyond a
        // bitmap's edge copies.
        const LONGLONG l = std::max<LONGLONG>(xs, 0), t = std::max<LONGLONG>(ys, 0);
        const LONGLONG rr = std::min<LONGLONG>(LONGLONG(xs) + cx, op.src->Width());
        const LONGLONG bb = std::min<LONGLONG>(LONGLONG(ys) + cy, op.src->Height());
        if (l >= rr || t >= bb) return true;
        op.dst = {LONG(op.dst.left + (l - xs)), LONG(op.dst.top + (t - ys)), LONG(op.dst.left + (rr - xs)),
                  LONG(op.dst.top + (bb - ys))};
        op.srcPt = {LONG(l), LONG(t)};
        d = op.dst;
      }
    }
    if (mask) {
      op.maskPt = {r.I32(100), r.I32(104)};
      if (mask->bpp != 1 || op.type != Op::Type::Blt || !inside(*mask, op.maskPt.x, op.maskPt.y, cx, cy)) return true;
      op.mask = mask;
    }
    RECTL box = {std::min(d.left, d.right), std::min(d.top, d.bottom), std::max(d.left, d.right),
                 std::max(d.top, d.bottom)};
    op.clip = op.clip.Intersect(box);
    if (UsesPattern(fore) || UsesPattern(back)) {
      if (!dc_->s.brush || dc_->s.brush->style == BS_NULL) return true;
      op.useBrush = true;
      op.brush = front::SpecOf(*dc_, dc_->s.brush);
    }
    Did(front::SubmitOp(*dc_, std::move(op)));
    return true;
  }

  bool PlgBlt(Reader& r) {
    POINTL pts[3];
    for (int i = 0; i < 3; ++i) pts[i] = {r.I32(24 + 8 * size_t(i)), r.I32(28 + 8 * size_t(i))};
    const LONG xs = r.I32(48), ys = r.I32(52), cxs = r.I32(56), cys = r.I32(60);
    DibShape dib;
    if (!r.ok() || !ParseDib(r, r.U32(96), r.U32(100), r.U32(104), r.U32(108), r.U32(92), &dib)) return false;
    const bool masked = r.U32(128) != 0;
    if (masked && !ParseDib(r, r.U32(124), r.U32(128), r.U32(132), r.U32(136), r.U32(120), &dib)) return false;
    if (!r.ok()) return false;
    if (!dc_) return true;
    auto src = ReadDib(r, r.U32(96), r.U32(100), r.U32(104), r.U32(108), r.U32(92));
    std::shared_ptr<Bitmap> mask;
    if (masked) mask = ReadDib(r, r.U32(124), r.U32(128), r.U32(132), r.U32(136), r.U32(120));
    if (!src || (masked && (!mask || mask->bpp != 1))) {
      Did(FALSE);
      return true;
    }
    POINTFIX c[3];
    for (int i = 0; i < 3; ++i)
      if (!front::MapToFix(dc_->s, pts[i].x, pts[i].y, &c[i])) return true;
    Did(front::TurnedBlit(*dc_, c, src, {xs, ys, xs + cxs, ys + cys}, 0xCC, mask, {r.I32(112), r.I32(116)}));
    return true;
  }

  bool StretchDib(Reader& r) {
    const LONG x = r.I32(24), y = r.I32(28), xs = r.I32(32), ys = r.I32(36), cxs = r.I32(40), cys = r.I32(44);
    const uint32_t offInfo = r.U32(48), cbInfo = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60),
                   usage = r.U32(64), rop = r.U32(68);
    const LONG cx = r.I32(72), cy = r.I32(76);
    if (!r.ok()) return false;
    DibCall dib;
    const bool source = UsesSource(BYTE(rop >> 16));
    if (source && cbInfo && !CheckDibCall(r, offInfo, cbInfo, offBits, cbBits, usage, -1, &dib)) return false;
    if (!dc_) return true;
    if (!source) {
      Did(PatBlt(Hdc(), x, y, cx, cy, rop));
      return true;
    }
    if (!cbInfo) return true;
    // StretchDIBits answers the lines it drew: 0 is a failure only with an error set.
    SetLastError(ERROR_SUCCESS);
    const int lines = StretchDIBits(Hdc(), x, y, cx, cy, xs, ys, cxs, cys, dib.bits, dib.Info(), usage, rop);
    if (lines == 0 && GetLastError() != ERROR_SUCCESS) Did(FALSE);
    return true;
  }

  bool DibToDevice(Reader& r) {
    const LONG x = r.I32(24), y = r.I32(28), xs = r.I32(32), ys = r.I32(36), cx = r.I32(40), cy = r.I32(44);
    const uint32_t offInfo = r.U32(48), cbInfo = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60),
                   usage = r.U32(64), start = r.U32(68), scans = r.U32(72);
    if (!r.ok()) return false;
    DibCall dib;
    if (cbInfo && !CheckDibCall(r, offInfo, cbInfo, offBits, cbBits, usage, scans, &dib)) return false;
    if (!dc_ || !cbInfo || cx <= 0 || cy <= 0 || scans == 0) return true;
    BITMAPINFOHEADER& h = reinterpret_cast<BITMAPINFO*>(dib.info.data())->bmiHeader;
    SetLastError(ERROR_SUCCESS);
    int lines = 0;
    if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) {
      lines = SetDIBitsToDevice(Hdc(), x, y, DWORD(cx), DWORD(cy), xs, ys, start, scans, dib.bits, dib.Info(), usage);
    } else {
      // The picture's pixels are the reference device's: the scans given are stretched with the
      // rest of the picture, one logical unit a pixel, as the record's own rectangle says. The
      // rows drawn are those of the source rectangle the scans hold, counted from the bottom of
      // a bottom-up DIB and from the top of a top-down one.
      const bool topDown = h.biHeight < 0;
      const LONGLONG lo = std::max<LONGLONG>(ys, start), hi = std::min<LONGLONG>(LONGLONG(ys) + cy, LONGLONG(start) + scans);
      const LONGLONG left = std::max<LONGLONG>(xs, 0), right = std::min<LONGLONG>(LONGLONG(xs) + cx, h.biWidth);
      if (lo >= hi || left >= right) return true;
      const LONGLONG top = topDown ? LONGLONG(y) + (lo - ys) : LONGLONG(y) + (LONGLONG(ys) + cy - hi);
      const LONGLONG dx = LONGLONG(x) + (left - xs);
      if (top > INT32_MAX || dx > INT32_MAX) return true;
      h.biHeight = topDown ? -LONG(scans) : LONG(scans);
      h.biSizeImage = 0;
      lines = StretchDIBits(Hdc(), int(dx), int(top), int(right - left), int(hi - lo), int(left), int(lo - start),
                            int(right - left), int(hi - lo), dib.bits, dib.Info(), usage, SRCCOPY);
    }
    if (lines == 0 && GetLastError() != ERROR_SUCCESS) Did(FALSE);
    return true;
  }

  // A memory DC holding a record's DIB, for the calls that blit from a DC.
  struct SourceDc {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    ~SourceDc() {
      if (dc) {
        SelectObject(dc, old);
        DeleteDC(dc);
      }
      if (bitmap) DeleteObject(bitmap);
    }
  };

  bool MakeSourceDc(const DibCall& dib, uint32_t usage, SourceDc* out) {
    void* bits = nullptr;
    const BITMAPINFOHEADER& h = dib.Info()->bmiHeader;
    out->bitmap = CreateDIBSection(nullptr, dib.Info(), usage, &bits, nullptr, 0);
    if (!out->bitmap || !bits) return false;
    const size_t stride = (size_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    std::memcpy(bits, dib.bits, stride * size_t(std::abs(h.biHeight)));
    out->dc = CreateCompatibleDC(nullptr);
    if (!out->dc) return false;
    out->old = SelectObject(out->dc, out->bitmap);
    return true;
  }

  // ALPHABLEND and TRANSPARENTBLT: STRETCHBLT's layout, the blend or the transparent colour in
  // place of the ROP.
  bool BlendBlit(Reader& r, bool alpha) {
    const LONG x = r.I32(24), y = r.I32(28), cx = r.I32(32), cy = r.I32(36);
    const uint32_t how = r.U32(40);
    const LONG xs = r.I32(44), ys = r.I32(48), cxs = r.I32(100), cys = r.I32(104);
    const uint32_t usage = r.U32(80);
    if (!r.ok()) return false;
    DibCall dib;
    if (!CheckDibCall(r, r.U32(84), r.U32(88), r.U32(92), r.U32(96), usage, -1, &dib)) return false;
    const BITMAPINFOHEADER& h = dib.Info()->bmiHeader;
    if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) return true;
    if (!dc_) return true;
    SourceDc source;
    if (!MakeSourceDc(dib, usage == DIB_PAL_COLORS ? DIB_PAL_COLORS : DIB_RGB_COLORS, &source)) {
      Did(FALSE);
      return true;
    }
    if (alpha) {
      BLENDFUNCTION bf = {BYTE(how), BYTE(how >> 8), BYTE(how >> 16), BYTE(how >> 24)};
      Did(AlphaBlend(Hdc(), x, y, cx, cy, source.dc, xs, ys, cxs, cys, bf));
    } else {
      Did(TransparentBlt(Hdc(), x, y, cx, cy, source.dc, xs, ys, cxs, cys, how));
    }
    return true;
  }

  bool Gradient(Reader& r) {
    const uint32_t nVer = r.U32(24), nTri = r.U32(28), mode = r.U32(32);
    if (!r.ok() || nVer > kMaxCount || nTri > kMaxCount) return false;
    const size_t meshSize = mode == GRADIENT_FILL_TRIANGLE ? 12 : 8;
    const uint8_t* verts = r.Span(36, uint64_t(nVer) * 16);
    const uint8_t* mesh = r.Span(36 + uint64_t(nVer) * 16, uint64_t(nTri) * meshSize);
    if (!verts || !mesh) return false;
    if (!dc_ || mode > GRADIENT_FILL_TRIANGLE || nVer == 0 || nTri == 0) return true;
    std::vector<TRIVERTEX> v(nVer);
    std::memcpy(v.data(), verts, size_t(nVer) * 16);
    std::vector<ULONG> m(size_t(nTri) * meshSize / 4);
    std::memcpy(m.data(), mesh, size_t(nTri) * meshSize);
    for (ULONG index : m)
      if (index >= nVer) return true;  // a vertex that is not there: nothing to fill
    Did(GradientFill(Hdc(), v.data(), nVer, m.data(), nTri, mode));
    return true;
  }

  // ---- text ----

  // One EmrText at `at`: its string (wide or 8-bit), options, rectangle and advances.
  bool TextAt(Reader& r, size_t at, uint32_t graphicsMode, bool wide) {
    const LONG x = r.I32(at), y = r.I32(at + 4);
    const uint32_t n = r.U32(at + 8), offString = r.U32(at + 12), options = r.U32(at + 16);
    const bool noRect = (options & kEtoNoRect) != 0;
    const RECT rect = noRect ? RECT{} : RECT{r.I32(at + 20), r.I32(at + 24), r.I32(at + 28), r.I32(at + 32)};
    const uint32_t offDx = r.U32(at + (noRect ? 20 : 36));
    if (!r.ok() || n > kMaxCount) return false;
    const uint8_t* s = r.Span(offString, uint64_t(n) * (wide ? 2 : 1));
    const bool pairs = (options & ETO_PDY) != 0;
    if (!s || (offDx && !r.Span(offDx, uint64_t(n) * (pairs ? 8 : 4)))) return false;
    if (!dc_) return true;
    std::vector<WCHAR> text;
    if (wide) {
      text.resize(n);
      for (uint32_t i = 0; i < n; ++i) text[i] = WCHAR(s[2 * i] | s[2 * i + 1] << 8);
    } else if (n) {
      const int w = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCCH>(s), int(n), nullptr, 0);
      if (w <= 0) return true;
      text.resize(size_t(w));
      MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCCH>(s), int(n), text.data(), w);
    }
    std::vector<INT> dx;
    // Advances go with the characters: a multi-byte string whose characters are fewer than its
    // bytes keeps the font's own.
    if (offDx && text.size() == n) {
      dx.resize(size_t(n) * (pairs ? 2 : 1));
      for (size_t i = 0; i < dx.size(); ++i) dx[i] = r.I32(offDx + 4 * i);
    }
    UINT flags = options & (ETO_OPAQUE | ETO_CLIPPED | ETO_GLYPH_INDEX | ETO_RTLREADING | ETO_IGNORELANGUAGE);
    if (!dx.empty() && pairs) flags |= ETO_PDY;
    if (noRect) flags &= ~UINT(ETO_OPAQUE | ETO_CLIPPED);
    if (graphicsMode == GM_ADVANCED) {
      dc_->s.graphicsMode = GM_ADVANCED;
      graphicsModeSet_ = true;
    }
    Did(ExtTextOutW(Hdc(), x, y, flags, noRect ? nullptr : &rect, text.data(), UINT(text.size()),
                    dx.empty() ? nullptr : dx.data()));
    if (graphicsModeSet_) {
      dc_->s.graphicsMode = GM_COMPATIBLE;
      graphicsModeSet_ = false;
    }
    return true;
  }

  bool PolyText(Reader& r, bool wide) {
    const uint32_t mode = r.U32(24), n = r.U32(36);
    if (!r.ok() || n > kMaxCount || !r.Span(40, uint64_t(n) * 40)) return false;
    for (uint32_t i = 0; i < n; ++i)
      if (!TextAt(r, 40 + 40 * size_t(i), mode, wide)) return false;
    return true;
  }

  bool SmallText(Reader& r) {
    const LONG x = r.I32(8), y = r.I32(12);
    const uint32_t n = r.U32(16), options = r.U32(20), mode = r.U32(24);
    const bool noRect = (options & kEtoNoRect) != 0, bytes = (options & kEtoSmallChars) != 0;
    const RECT rect = noRect ? RECT{} : RECT{r.I32(36), r.I32(40), r.I32(44), r.I32(48)};
    const size_t at = noRect ? 36 : 52;
    if (!r.ok() || n > kMaxCount) return false;
    const uint8_t* s = r.Span(at, uint64_t(n) * (bytes ? 1 : 2));
    if (!s) return false;
    if (!dc_) return true;
    std::vector<WCHAR> text(n);
    for (uint32_t i = 0; i < n; ++i) text[i] = bytes ? WCHAR(s[i]) : WCHAR(s[2 * i] | s[2 * i + 1] << 8);
    UINT flags = options & (ETO_OPAQUE | ETO_CLIPPED | ETO_GLYPH_INDEX);
    if (noRect) flags &= ~UINT(ETO_OPAQUE | ETO_CLIPPED);
    if (mode == GM_ADVANCED) {
      dc_->s.graphicsMode = GM_ADVANCED;
      graphicsModeSet_ = true;
    }
    Did(ExtTextOutW(Hdc(), x, y, flags, noRect ? nullptr : &rect, text.data(), n, nullptr));
    return true;
  }

  // ---- the records ----

  // A record of one value at offset 8.
  bool Value(Reader& r, uint32_t* v) {
    *v = r.U32(8);
    return r.ok() && dc_;
  }

  bool Dispatch(uint32_t type, Reader& r) {
    if (dc_) Sync();
    uint32_t v = 0;
    switch (type) {
      // State
      case kEmrSetTextColor:
        if (Value(r, &v)) SetTextColor(Hdc(), v);
        break;
      case kEmrSetBkColor:
        if (Value(r, &v)) SetBkColor(Hdc(), v);
        break;
      case kEmrSetBkMode:
        if (Value(r, &v)) SetBkMode(Hdc(), int(v));
        break;
      case kEmrSetRop2:
        if (Value(r, &v)) SetROP2(Hdc(), int(v));
        break;
      case kEmrSetPolyFillMode:
        if (Value(r, &v)) SetPolyFillMode(Hdc(), int(v));
        break;
      case kEmrSetStretchBltMode:
        if (Value(r, &v)) SetStretchBltMode(Hdc(), int(v));
        break;
      case kEmrSetTextAlign:
        if (Value(r, &v)) SetTextAlign(Hdc(), v & TA_MASK);
        break;
      case kEmrSetArcDirection:
        if (Value(r, &v)) SetArcDirection(Hdc(), int(v));
        break;
      case kEmrSetBrushOrgEx: {
        const LONG x = r.I32(8), y = r.I32(12);
        if (!r.ok()) return false;
        // Brush origins are device units of the reference device.
        if (dc_) {
          const POINT p = RefToDevice(x, y);
          SetBrushOrgEx(Hdc(), p.x, p.y, nullptr);
        }
        break;
      }
      case kEmrSetMapMode:
        if (Value(r, &v)) SetMapMode(int(v));
        break;
      case kEmrSetWindowExtEx:
      case kEmrSetViewportExtEx: {
        const LONG x = r.I32(8), y = r.I32(12);
        if (!r.ok()) return false;
        SetExtent(type == kEmrSetWindowExtEx, x, y);
        break;
      }
      case kEmrSetWindowOrgEx:
      case kEmrSetViewportOrgEx: {
        const LONG x = r.I32(8), y = r.I32(12);
        if (!r.ok()) return false;
        (type == kEmrSetWindowOrgEx ? map_.winOrgX : map_.vpOrgX) = x;
        (type == kEmrSetWindowOrgEx ? map_.winOrgY : map_.vpOrgY) = y;
        dirty_ = true;
        break;
      }
      case kEmrScaleViewportExtEx:
      case kEmrScaleWindowExtEx: {
        const LONG xn = r.I32(8), xd = r.I32(12), yn = r.I32(16), yd = r.I32(20);
        if (!r.ok()) return false;
        if (xd && yd) {
          const bool window = type == kEmrScaleWindowExtEx;
          SetExtent(window, (window ? map_.winExtX : map_.vpExtX) * xn / xd,
                    (window ? map_.winExtY : map_.vpExtY) * yn / yd);
        }
        break;
      }
      case kEmrSetWorldTransform: {
        const Affine x = ReadXform(r, 8);
        if (!r.ok()) return false;
        if (Usable(x)) map_.world = x, dirty_ = true;
        break;
      }
      case kEmrModifyWorldTransform: {
        const Affine x = ReadXform(r, 8);
        const uint32_t mode = r.U32(32);
        if (!r.ok()) return false;
        Affine next = map_.world;
        if (mode == MWT_IDENTITY) next = Affine();
        else if (mode == MWT_LEFTMULTIPLY) next = front::Then(x, map_.world);
        else if (mode == MWT_RIGHTMULTIPLY) next = front::Then(map_.world, x);
        else if (mode == kMwtSet) next = x;
        if (Usable(next)) map_.world = next, dirty_ = true;
        break;
      }
      case kEmrSaveDc:
        if (dc_ && SaveDC(Hdc())) saves_.push_back(map_);
        break;
      case kEmrRestoreDc: {
        const LONG n = r.I32(8);
        if (!r.ok()) return false;
        // Only the play's own saves: a negative count back from the last.
        const LONG level = LONG(saves_.size()) + n + 1;
        if (!dc_ || n >= 0 || level < 1) break;
        if (RestoreDC(Hdc(), int(savedDepth_) + level)) {
          map_ = saves_[size_t(level - 1)];
          saves_.resize(size_t(level - 1));
          dirty_ = true;
        }
        break;
      }

      // Clipping
      case kEmrExtSelectClipRgn: return Clip(r);
      case kEmrIntersectClipRect:
      case kEmrExcludeClipRect: {
        const LONG l = r.I32(8), t = r.I32(12), rr = r.I32(16), b = r.I32(20);
        if (!r.ok()) return false;
        if (!dc_) break;
        if (type == kEmrIntersectClipRect) IntersectClipRect(Hdc(), l, t, rr, b);
        else ExcludeClipRect(Hdc(), l, t, rr, b);
        break;
      }
      case kEmrOffsetClipRgn: {
        const LONG x = r.I32(8), y = r.I32(12);
        if (!r.ok()) return false;
        if (!dc_ || !dc_->s.clip) break;
        // The offset is logical: its length on the device is the mapping's, without the move.
        POINT a, b;
        if (!front::ToDevice(dc_->s, 0, 0, &a) || !front::ToDevice(dc_->s, x, y, &b)) break;
        Region moved = *dc_->s.clip;
        if (moved.Offset(b.x - a.x, b.y - a.y)) dc_->s.clip = std::move(moved);
        KeepInMetaClip();
        break;
      }
      case kEmrSelectClipPath:
        if (Value(r, &v)) {
          SelectClipPath(Hdc(), int(v));
          KeepInMetaClip();
        }
        break;
      case kEmrSetMetaRgn:
        if (dc_ && dc_->s.clip) metaClip_ = *dc_->s.clip;
        break;

      // Objects
      case kEmrCreatePen: return MakePen(r);
      case kEmrExtCreatePen: return MakeExtPen(r);
      case kEmrCreateBrushIndirect: return MakeBrush(r);
      case kEmrCreateMonoBrush:
      case kEmrCreateDibPatternBrushPt: return MakePattern(r);
      case kEmrExtCreateFontIndirectW: return MakeFont(r);
      case kEmrCreatePalette: return MakePalette(r);
      case kEmrSelectObject:
        if (Value(r, &v)) Select(v);
        break;
      case kEmrDeleteObject:
        if (Value(r, &v)) DeleteSlot(v);
        break;
      case kEmrSelectPalette:
        if (Value(r, &v)) {
          HGDIOBJ h = Object(v);
          if (h && GetObjectType(h) == OBJ_PAL) SelectPalette(Hdc(), static_cast<HPALETTE>(h), FALSE);
        }
        break;
      case kEmrRealizePalette:
        if (dc_) RealizePalette(Hdc());
        break;

      // Lines, curves and shapes
      case kEmrMoveToEx:
      case kEmrLineTo: {
        const LONG x = r.I32(8), y = r.I32(12);
        if (!r.ok()) return false;
        if (!dc_) break;
        if (type == kEmrMoveToEx) Did(MoveToEx(Hdc(), x, y, nullptr));
        else Did(LineTo(Hdc(), x, y));
        break;
      }
      case kEmrSetPixelV: {
        const LONG x = r.I32(8), y = r.I32(12);
        const COLORREF c = r.U32(16);
        if (!r.ok()) return false;
        if (dc_) Did(SetPixel(Hdc(), x, y, c) != COLORREF(-1));
        break;
      }
      case kEmrPolyBezier:
      case kEmrPolygon:
      case kEmrPolyline:
      case kEmrPolyBezierTo:
      case kEmrPolylineTo:
      case kEmrPolyBezier16:
      case kEmrPolygon16:
      case kEmrPolyline16:
      case kEmrPolyBezierTo16:
      case kEmrPolylineTo16: return Poly(r, type);
      case kEmrPolyPolyline:
      case kEmrPolyPolygon:
      case kEmrPolyPolyline16:
      case kEmrPolyPolygon16: return PolyPoly(r, type);
      case kEmrPolyDraw:
      case kEmrPolyDraw16: return PolyDraw(r, type == kEmrPolyDraw16);
      case kEmrRectangle:
      case kEmrEllipse:
      case kEmrRoundRect:
      case kEmrArc:
      case kEmrChord:
      case kEmrPie:
      case kEmrArcTo: return Box(r, type);
      case kEmrAngleArc: {
        const LONG x = r.I32(8), y = r.I32(12);
        const uint32_t radius = r.U32(16);
        const float start = r.F32(20), sweep = r.F32(24);
        if (!r.ok()) return false;
        if (dc_ && std::isfinite(start) && std::isfinite(sweep) && radius <= uint32_t(front::kMaxCoord))
          Did(AngleArc(Hdc(), x, y, radius, start, sweep));
        break;
      }

      // Paths
      case kEmrBeginPath:
        if (dc_) BeginPath(Hdc());
        widened_ = false;
        break;
      case kEmrEndPath:
        if (dc_) EndPath(Hdc());
        break;
      case kEmrCloseFigure:
        if (dc_) CloseFigure(Hdc());
        break;
      case kEmrAbortPath:
        if (dc_) AbortPath(Hdc());
        break;
      case kEmrFlattenPath: break;  // curves are flattened as they are drawn
      case kEmrWidenPath:
        if (dc_ && dc_->path.closed) widened_ = true;
        break;
      case kEmrFillPath:
      case kEmrStrokePath:
      case kEmrStrokeAndFillPath:
        if (!dc_ || !dc_->path.closed) break;
        if (widened_ && type != kEmrStrokePath) Did(FillWidened());
        else if (type == kEmrFillPath) Did(FillPath(Hdc()));
        else if (type == kEmrStrokePath) Did(StrokePath(Hdc()));
        else Did(StrokeAndFillPath(Hdc()));
        widened_ = false;
        break;

      // Regions
      case kEmrFillRgn:
      case kEmrFrameRgn:
      case kEmrInvertRgn:
      case kEmrPaintRgn: return RegionRecord(r, type);

      // Bitmaps
      case kEmrBitBlt:
      case kEmrStretchBlt:
      case kEmrMaskBlt: return Blit(type, r);
      case kEmrPlgBlt: return PlgBlt(r);
      case kEmrStretchDiBits: return StretchDib(r);
      case kEmrSetDiBitsToDevice: return DibToDevice(r);
      case kEmrAlphaBlend: return BlendBlit(r, true);
      case kEmrTransparentBlt: return BlendBlit(r, false);
      case kEmrGradientFill: return Gradient(r);

      // Text
      case kEmrExtTextOutW:
      case kEmrExtTextOutA: {
        const uint32_t mode = r.U32(24);
        if (!r.ok()) return false;
        return TextAt(r, 36, mode, type == kEmrExtTextOutW);
      }
      case kEmrPolyTextOutW:
      case kEmrPolyTextOutA: return PolyText(r, type == kEmrPolyTextOutW);
      case kEmrSmallTextOut: return SmallText(r);

      // Comments (EMF+ records among them, whose drawing the EMF records after them repeat),
      // colour management, escapes, layout and the rest change nothing this player draws.
      default: break;
    }
    return r.ok();
  }

  front::Dc* dc_;
  EmfHeader header_;
  Affine fit_, callerWorld_, targetPage_, deviceFit_;
  Mapping map_;
  std::vector<Mapping> saves_;
  bool dirty_ = true;
  std::vector<HGDIOBJ> owned_;
  HGDIOBJ* table_ = nullptr;
  size_t tableSize_ = 0;
  front::DcState savedState_;
  size_t savedDepth_ = 0;
  front::PathData savedPath_;
  std::optional<Region> metaClip_;
  bool widened_ = false, graphicsModeSet_ = false;
  DWORD lost_ = 0;
  bool failedNow_ = false, stopped_ = false;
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
    Player check(nullptr, ReadHeader(data, size), Affine());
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
  const EmfHeader header = ReadHeader(data, size);
  Reader h(data, size);
  bool sound = true;
  DWORD lost = 0;
  try {
    Player player(&dc, header, FrameFit(header, dc, rect));
    for (size_t at = h.U32(4); at < total && !player.Stopped();) {
      Reader r(data + at, total - at);
      const uint32_t type = r.U32(0), n = r.U32(4);
      Reader rec(data + at, n);
      if (type == kEmrEof) break;
      sound = player.Play(type, rec) && sound;
      at += n;
    }
    lost = player.Lost();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (lost) {
    SetLastError(lost);
    return FALSE;
  }
  if (!sound) {
    SetLastError(ERROR_INVALID_DATA);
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
// the records before it built up; the objects they make are in the handle table it is handed.
BOOL WINAPI EnumEnhMetaFile(HDC hdc, HENHMETAFILE hmf, ENHMFENUMPROC proc, LPVOID param, const RECT* lpRect) {
  auto file = FileOf(hmf);
  if (!file) return FALSE;
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<front::Dc> dc;
  if (hdc && !(dc = front::RefDc(hdc))) return FALSE;
  const EmfHeader header = ReadHeader(file->data(), file->size());
  const int handles = int(std::max<uint32_t>(header.handles, 1));
  std::vector<HGDIOBJ> table(std::max<size_t>(size_t(handles), kLeastObjects), nullptr);
  auto* ht = reinterpret_cast<HANDLETABLE*>(table.data());
  std::unique_ptr<Player> player;
  if (dc) player = std::make_unique<Player>(dc.get(), header, FrameFit(header, *dc, lpRect), table.data(), table.size());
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
  {
    std::lock_guard<std::mutex> guard(Files().lock);
    Files().plays.erase(ht);
  }
  player.reset();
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
  auto played = [&](Player& p) {
    if (!p.Play(pmr->iType, rec)) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    return p.FailedNow() ? FALSE : TRUE;
  };
  try {
    if (player) return played(*player);
    // A record on its own plays from the DC's default state, which it leaves as it was.
    auto dc = front::RefDc(hdc);
    if (!dc) return FALSE;
    Player alone(dc.get(), EmfHeader(), Affine());
    return played(alone);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

ZRKV_END_API
