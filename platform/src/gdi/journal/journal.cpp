// The recorder: a page's operations as enhanced-metafile records, and the EMF spool file that
// carries the pages, their devmodes and the resets between them to the spooler.
#include "gdi/journal/journal.h"

#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/utf.h"
#include "spooler/spooler.h"

ZRKV_INTERNAL_NAMESPACE {
namespace journal {

using front::Bitmap;
using front::Brush;
using front::Op;
using front::PenSpec;

namespace {

constexpr uint32_t kBrushSlot = 1, kPenSlot = 2, kFontSlot = 3;

// A bitmap as a top-down DIB: its header (with colours or masks) and its rows.
void AppendDib(const Bitmap& b, Bytes* info, Bytes* bits) {
  const LONG w = b.Width(), h = b.Height();
  const bool masks = b.bpp == 16 || b.bpp == 32;
  info->U32(40);
  info->I32(w);
  info->I32(-h);
  info->U16(1);
  info->U16(uint16_t(b.bpp));
  info->U32(masks ? BI_BITFIELDS : BI_RGB);
  const size_t row = (size_t(w) * b.bpp + 31) / 32 * 4;
  info->U32(uint32_t(row * size_t(h)));
  info->I32(0);
  info->I32(0);
  info->U32(b.bpp <= 8 ? uint32_t(b.colors.size()) : 0);
  info->U32(0);
  if (masks)
    for (DWORD m : b.masks) info->U32(m);
  for (const RGBQUAD& q : b.colors) info->Raw(&q, 4);
  const auto* scan = static_cast<const uint8_t*>(b.pso->pvScan0);
  const size_t have = size_t(std::abs(b.pso->lDelta));
  for (LONG y = 0; y < h; ++y) {
    const uint8_t* p = scan + ptrdiff_t(y) * b.pso->lDelta;
    bits->Raw(p, std::min(row, have));
    for (size_t i = have; i < row; ++i) bits->data.push_back(0);
  }
}

bool SamePen(const PenSpec& a, const PenSpec& b) {
  return a.style == b.style && a.width == b.width && a.color == b.color && a.userStyle == b.userStyle &&
         a.geometric == b.geometric;
}

}  // namespace

class PageRecorder {
 public:
  PageRecorder(SIZEL device, SIZEL mm) {
    emf_.data.resize(kEmfHeaderSize);
    header_.device = device;
    header_.mm = mm;
    // The state every page starts from, stated so that a player starts from the same.
    Value(kEmrSetTextAlign, TA_BASELINE, &textAlign_);
  }

  BOOL Record(front::Dc& dc, const Op& op) {
    Clip(op.clip);
    Value(kEmrSetTextColor, op.textColor, &textColor_);
    Value(kEmrSetBkColor, op.bkColor, &bkColor_);
    Value(kEmrSetStretchBltMode, uint32_t(op.stretchMode), &stretchMode_);
    switch (op.type) {
      case Op::Type::Path: return Path(op);
      case Op::Type::Text: return Text(dc, op);
      case Op::Type::Blt:
      case Op::Type::Stretch: return Blit(op);
    }
    return TRUE;
  }

  std::vector<uint8_t> Finish() {
    Bytes eof;
    eof.U32(0);
    eof.U32(16);  // the palette would start after nSizeLast
    eof.U32(20);
    Emit(kEmrEof, eof);
    Bytes h;
    h.U32(kEmrHeader);
    h.U32(kEmfHeaderSize);
    h.I32(0), h.I32(0), h.I32(header_.device.cx - 1), h.I32(header_.device.cy - 1);  // rclBounds
    h.I32(0), h.I32(0), h.I32(header_.mm.cx * 100), h.I32(header_.mm.cy * 100);      // rclFrame
    h.U32(kEmfSignature);
    h.U32(kEmfVersion);
    h.U32(uint32_t(emf_.size()));
    h.U32(records_ + 1);
    h.U16(uint16_t(kFontSlot + 1));
    h.U16(0);
    h.U32(0), h.U32(0), h.U32(0);  // no description, no palette
    h.I32(header_.device.cx), h.I32(header_.device.cy);
    h.I32(header_.mm.cx), h.I32(header_.mm.cy);
    h.U32(0), h.U32(0), h.U32(0);  // no pixel format, no OpenGL
    h.I32(header_.mm.cx * 1000), h.I32(header_.mm.cy * 1000);
    std::memcpy(emf_.data.data(), h.data.data(), kEmfHeaderSize);
    return std::move(emf_.data);
  }

 private:
  void Emit(uint32_t type, const Bytes& body) {
    emf_.U32(type);
    emf_.U32(uint32_t(8 + ((body.size() + 3) & ~size_t(3))));
    emf_.Raw(body.data.data(), body.size());
    emf_.Pad();
    ++records_;
  }
  void Emit(uint32_t type) { Emit(type, Bytes()); }
  void Value(uint32_t type, uint32_t value, int64_t* last) {
    if (*last == int64_t(value)) return;
    *last = value;
    Bytes b;
    b.U32(value);
    Emit(type, b);
  }
  void Rect(Bytes& b, const RECTL& r) { b.I32(r.left), b.I32(r.top), b.I32(r.right), b.I32(r.bottom); }

  void Clip(const Region& clip) {
    if (haveClip_ && clip == clip_) return;
    clip_ = clip;
    haveClip_ = true;
    const auto& rects = clip.Rects();
    Bytes b;
    b.U32(uint32_t(32 + 16 * rects.size()));
    b.U32(RGN_COPY);
    b.U32(32), b.U32(1), b.U32(uint32_t(rects.size())), b.U32(uint32_t(16 * rects.size()));
    Rect(b, clip.Bounds());
    for (const RECTL& r : rects) Rect(b, r);
    Emit(kEmrExtSelectClipRgn, b);
  }

  void Select(uint32_t slot, bool* made) {
    Bytes s;
    s.U32(slot);
    Emit(kEmrSelectObject, s);
    *made = true;
  }
  void Delete(uint32_t slot, bool made) {
    if (!made) return;
    Bytes d;
    d.U32(slot);
    Emit(kEmrDeleteObject, d);
  }

  void UseBrush(const front::BrushSpec& spec) {
    Value(kEmrSetBkMode, spec.transparent ? TRANSPARENT : OPAQUE, &bkMode_);
    if (spec.origin.x != brushOrg_.x || spec.origin.y != brushOrg_.y || !haveBrushOrg_) {
      brushOrg_ = spec.origin;
      haveBrushOrg_ = true;
      Bytes o;
      o.I32(spec.origin.x), o.I32(spec.origin.y);
      Emit(kEmrSetBrushOrgEx, o);
    }
    if (brush_ == spec.brush) return;
    Delete(kBrushSlot, brushMade_);
    brush_ = spec.brush;
    const Brush& br = *spec.brush;
    if ((br.style == BS_PATTERN || br.style == BS_DIBPATTERNPT) && br.pattern) {
      Bytes info, bits;
      AppendDib(*br.pattern, &info, &bits);
      Bytes b;
      b.U32(kBrushSlot);
      b.U32(br.pattern->monoDevice ? 2 /* DIB_PAL_INDICES */ : DIB_RGB_COLORS);
      const uint32_t fixed = 8 + 24;
      b.U32(fixed), b.U32(uint32_t(info.size()));
      b.U32(uint32_t(fixed + info.size())), b.U32(uint32_t(bits.size()));
      b.Raw(info.data.data(), info.size());
      b.Raw(bits.data.data(), bits.size());
      Emit(br.pattern->monoDevice ? kEmrCreateMonoBrush : kEmrCreateDibPatternBrushPt, b);
    } else {
      Bytes b;
      b.U32(kBrushSlot);
      b.U32(br.style), b.U32(br.color), b.U32(br.hatch);
      Emit(kEmrCreateBrushIndirect, b);
    }
    Select(kBrushSlot, &brushMade_);
  }

  void UsePen(const PenSpec& pen) {
    if (penMade_ && SamePen(pen, pen_)) return;
    Delete(kPenSlot, penMade_);
    pen_ = pen;
    Bytes b;
    b.U32(kPenSlot);
    b.U32(0), b.U32(0), b.U32(0), b.U32(0);  // no brush bitmap
    b.U32(pen.style), b.U32(uint32_t(pen.width)), b.U32(BS_SOLID), b.U32(pen.color), b.U32(0);
    b.U32(uint32_t(pen.userStyle.size()));
    for (DWORD v : pen.userStyle) b.U32(v);
    Emit(kEmrExtCreatePen, b);
    Select(kPenSlot, &penMade_);
  }

  void Transform(float scale) {
    Bytes b;
    b.F32(scale), b.F32(0), b.F32(0), b.F32(scale), b.F32(0), b.F32(0);
    Emit(kEmrSetWorldTransform, b);
  }

  // Figures in 28.4 device coordinates, recorded under a world transform of 1/16 so that no
  // fraction of a pixel is lost.
  BOOL Path(const Op& op) {
    if (op.fill) {
      UseBrush(op.brush);
      Value(kEmrSetPolyFillMode, op.winding ? WINDING : ALTERNATE, &polyFill_);
    }
    if (op.stroke) {
      UsePen(op.pen);
      if (!op.fill) Value(kEmrSetBkMode, op.opaqueGaps ? OPAQUE : TRANSPARENT, &bkMode_);
    }
    Value(kEmrSetRop2, uint32_t(op.rop2), &rop2_);
    Transform(1.0f / 16);
    Emit(kEmrBeginPath);
    for (const front::Figure& f : op.figures) {
      Bytes m;
      m.I32(f.start.x), m.I32(f.start.y);
      Emit(kEmrMoveToEx, m);
      for (const front::PathRun& run : f.runs) {
        if (run.points.empty()) continue;
        Bytes r;
        LONG l = 0x7FFFFFFF, t = 0x7FFFFFFF, rr = -0x7FFFFFFF, bb = -0x7FFFFFFF;
        for (const POINTFIX& p : run.points) l = std::min(l, p.x), t = std::min(t, p.y), rr = std::max(rr, p.x), bb = std::max(bb, p.y);
        r.I32(l), r.I32(t), r.I32(rr), r.I32(bb);
        r.U32(uint32_t(run.points.size()));
        for (const POINTFIX& p : run.points) r.I32(p.x), r.I32(p.y);
        Emit(run.bezier ? kEmrPolyBezierTo : kEmrPolylineTo, r);
      }
      if (f.closed) Emit(kEmrCloseFigure);
    }
    Emit(kEmrEndPath);
    Transform(1.0f);
    Bytes bounds;
    Rect(bounds, op.clip.Bounds());
    Emit(op.fill && op.stroke ? kEmrStrokeAndFillPath : op.fill ? kEmrFillPath : kEmrStrokePath, bounds);
    return TRUE;
  }

  BOOL Text(front::Dc& dc, const Op& op) {
    LOGFONTW lf = dc.s.font ? dc.s.font->lf : LOGFONTW{};
    if (op.pfo == dc.realizedFont) {
      lf.lfHeight = dc.realizedHeight;
      lf.lfWidth = dc.realizedWidth;
      lf.lfEscapement = dc.realizedEscapement;
    }
    if (!fontMade_ || std::memcmp(&lf, &font_, sizeof lf) != 0) {
      Delete(kFontSlot, fontMade_);
      font_ = lf;
      Bytes f;
      f.U32(kFontSlot);
      f.Raw(&lf, sizeof lf);
      Emit(kEmrExtCreateFontIndirectW, f);
      Select(kFontSlot, &fontMade_);
    }
    // The text's own box is its opaque rectangle: a player that draws the DC's background
    // behind text in OPAQUE mode is told not to.
    Value(kEmrSetBkMode, TRANSPARENT, &bkMode_);
    Bytes t;
    Rect(t, op.hasOpaque ? op.opaque : RECTL{0, 0, -1, -1});
    t.U32(1);  // GM_COMPATIBLE
    t.F32(0), t.F32(0);
    const uint32_t fixed = 8 + 16 + 12 + 40;
    const uint32_t n = uint32_t(op.text.size());
    const uint32_t offString = fixed, offDx = op.dx.empty() ? 0 : uint32_t(fixed + ((n * 2 + 3) & ~3u));
    t.I32(op.textOrg.x), t.I32(op.textOrg.y);
    t.U32(n), t.U32(offString);
    t.U32((op.hasOpaque ? ETO_OPAQUE : 0) | (op.glyphIndices ? ETO_GLYPH_INDEX : 0));
    Rect(t, op.opaque);
    t.U32(offDx);
    for (char16_t c : op.text) t.U16(uint16_t(c));
    t.Pad();
    for (LONG d : op.dx) t.I32(d);
    Emit(kEmrExtTextOutW, t);
    return TRUE;
  }

  BOOL Blit(const Op& op) {
    if (op.useBrush) UseBrush(op.brush);
    const BYTE fore = BYTE(op.rop4), back = BYTE(op.rop4 >> 8);
    const bool stretch = op.type == Op::Type::Stretch;
    const bool masked = op.mask && !stretch;
    Bytes info, bits, minfo, mbits;
    if (op.src) AppendDib(*op.src, &info, &bits);
    if (masked) AppendDib(*op.mask, &minfo, &mbits);
    Bytes b;
    Rect(b, op.clip.Bounds());
    const RECTL& d = op.dst;
    b.I32(d.left), b.I32(d.top), b.I32(d.right - d.left), b.I32(d.bottom - d.top);
    b.U32(masked ? (uint32_t(back) << 24 | uint32_t(fore) << 16) : uint32_t(fore) << 16);
    const POINTL src = stretch ? POINTL{op.srcRect.left, op.srcRect.top} : op.srcPt;
    b.I32(src.x), b.I32(src.y);
    b.F32(1), b.F32(0), b.F32(0), b.F32(1), b.F32(0), b.F32(0);
    b.U32(op.srcBkColor);
    b.U32(op.src && op.src->monoDevice ? 2 : DIB_RGB_COLORS);
    const uint32_t fixed = masked ? 128 : stretch ? 108 : 100;
    b.U32(op.src ? fixed : 0), b.U32(uint32_t(info.size()));
    b.U32(op.src ? uint32_t(fixed + info.size()) : 0), b.U32(uint32_t(bits.size()));
    if (stretch) b.I32(op.srcRect.right - op.srcRect.left), b.I32(op.srcRect.bottom - op.srcRect.top);
    if (masked) {
      const uint32_t at = uint32_t(fixed + info.size() + bits.size());
      b.I32(op.maskPt.x), b.I32(op.maskPt.y);
      b.U32(op.mask->monoDevice ? 2 : DIB_RGB_COLORS);
      b.U32(at), b.U32(uint32_t(minfo.size())), b.U32(uint32_t(at + minfo.size())), b.U32(uint32_t(mbits.size()));
    }
    b.Raw(info.data.data(), info.size());
    b.Raw(bits.data.data(), bits.size());
    b.Raw(minfo.data.data(), minfo.size());
    b.Raw(mbits.data.data(), mbits.size());
    Emit(masked ? kEmrMaskBlt : stretch ? kEmrStretchBlt : kEmrBitBlt, b);
    return TRUE;
  }

  struct {
    SIZEL device, mm;
  } header_;
  Bytes emf_;
  uint32_t records_ = 0;
  int64_t textColor_ = 0, bkColor_ = RGB(255, 255, 255), bkMode_ = OPAQUE, rop2_ = R2_COPYPEN,
          polyFill_ = ALTERNATE, stretchMode_ = BLACKONWHITE, textAlign_ = 0;
  POINTL brushOrg_ = {0, 0};
  bool haveBrushOrg_ = true;
  Region clip_;
  bool haveClip_ = false;
  std::shared_ptr<Brush> brush_;  // held, so that its address names no other brush meanwhile
  bool brushMade_ = false, penMade_ = false, fontMade_ = false;
  PenSpec pen_;
  LOGFONTW font_ = {};
};

Journal::Journal(HANDLE hPrinter, SIZEL device, SIZEL millimeters)
    : hPrinter_(hPrinter), device_(device), millimeters_(millimeters) {}
Journal::~Journal() = default;

bool Journal::Write(const void* data, size_t size) {
  const auto* p = static_cast<const BYTE*>(data);
  while (size) {
    DWORD n = DWORD(std::min<size_t>(size, 1u << 20)), written = 0;
    if (!WritePrinter(hPrinter_, const_cast<BYTE*>(p), n, &written) || written == 0) return false;
    p += written;
    size -= written;
    written_ += written;
  }
  return true;
}

bool Journal::WriteRecord(uint32_t type, const void* data, size_t size) {
  if (size > 0xFFFFFFF0u) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  Bytes head;
  head.U32(type);
  head.U32(uint32_t((size + 3) & ~size_t(3)));
  static const uint8_t kZeros[3] = {};
  return Write(head.data.data(), head.size()) && Write(data, size) && Write(kZeros, (4 - size % 4) % 4);
}

bool Journal::Begin(const std::u16string& docName, const std::vector<BYTE>& devmode) {
  Bytes h;
  const uint32_t nameBytes = uint32_t((docName.size() + 1) * 2);
  h.U32(kSpoolVersion);
  h.U32(uint32_t((kSpoolHeaderSize + nameBytes + 3) & ~3u));
  h.U32(kSpoolHeaderSize);
  h.U32(0);
  for (char16_t c : docName) h.U16(uint16_t(c));
  h.U16(0);
  h.Pad();
  if (!Write(h.data.data(), h.size())) return false;
  return devmode.empty() || WriteRecord(kEmriDevmode, devmode.data(), devmode.size());
}

bool Journal::StartPage() {
  try {
    page_ = std::make_unique<PageRecorder>(device_, millimeters_);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

bool Journal::EndPage() {
  if (!page_) return false;
  std::vector<uint8_t> emf;
  try {
    emf = page_->Finish();
  } catch (const std::bad_alloc&) {
    page_.reset();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  page_.reset();
  const uint64_t at = written_;
  if (!WriteRecord(kEmriMetafileData, emf.data(), emf.size())) return false;
  // The page's end: how far back its metafile starts.
  const uint64_t back = written_ - at;
  uint8_t ext[8];
  for (int i = 0; i < 8; ++i) ext[i] = uint8_t(back >> (8 * i));
  return WriteRecord(kEmriMetafileExt, ext, sizeof ext);
}

bool Journal::Reset(const std::vector<BYTE>& devmode, SIZEL device, SIZEL millimeters) {
  device_ = device;
  millimeters_ = millimeters;
  return devmode.empty() || WriteRecord(kEmriDevmode, devmode.data(), devmode.size());
}

BOOL Journal::Record(front::Dc& dc, const Op& op) {
  if (!page_) return TRUE;
  try {
    return page_->Record(dc, op);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

bool ShouldJournal(const front::PrinterDc& p, const DOCINFOW& doc) {
  if (p.despoolDc || (p.devInfo.flGraphicsCaps & GCAPS_DONTJOURNAL)) return false;
  if (doc.lpszDatatype && *doc.lpszDatatype && lstrcmpiW(doc.lpszDatatype, kEmfDatatype) != 0) return false;
  DWORD needed = 0;
  GetPrinterW(p.hPrinter, 2, nullptr, 0, &needed);
  if (needed < sizeof(PRINTER_INFO_2W)) return false;
  std::vector<BYTE> b(needed);
  if (!GetPrinterW(p.hPrinter, 2, b.data(), needed, &needed)) return false;
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(b.data());
  if (info->Attributes & (PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_RAW_ONLY)) return false;
  return info->pPrintProcessor && spooler::ProcessorTakesDatatype(WideView(info->pPrintProcessor), kEmfDatatype);
}

void JournalPageSize(const front::Dc& dc, SIZEL* device, SIZEL* millimeters) {
  *device = {LONG(dc.gdiInfo.ulHorzRes), LONG(dc.gdiInfo.ulVertRes)};
  *millimeters = {LONG(dc.gdiInfo.ulHorzSize), LONG(dc.gdiInfo.ulVertSize)};
}

}  // namespace journal
}  // namespace zrkv
