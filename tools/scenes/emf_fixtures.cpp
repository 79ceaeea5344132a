// The metafile fixtures: each record written field by field as the EMF format lays it out.
#include "emf_fixtures.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace zrkv_emf {

// Every record opens with its type and a zero that stands in for its size. Bytes() writes the size
// at offset 4 once the record is complete, so the fields added in between start at offset 8.
Record::Record(uint32_t type) { U32(type).U32(0); }

// Writes the low byte first whatever the host's byte order, and returns the record so that calls
// chain. The header's signature 0x464D4520 thus goes out as 20 45 4D 46.
Record& Record::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
  return *this;
}

Record& Record::U16(uint16_t v) {
  bytes_.push_back(uint8_t(v));
  bytes_.push_back(uint8_t(v >> 8));
  return *this;
}

// The float's bits are copied, not its value converted: 1.0f becomes 0x3F800000 and goes out as 00
// 00 80 3F.
Record& Record::F32(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return U32(u);
}

// Appends the bytes as they are, without alignment. A caller whose data may end off a four-byte
// boundary has to call Pad() afterwards.
Record& Record::Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  bytes_.insert(bytes_.end(), b, b + n);
  return *this;
}

// Besides filling unused fields, this reserves room for offset and size words that Patch() fills
// in once the data behind them has its place.
Record& Record::Zeros(size_t n) {
  bytes_.insert(bytes_.end(), n, 0);
  return *this;
}

// The length is counted from the record's start, and the eight bytes of type and size keep that
// count aligned with the fields. A record of 79 bytes gains one zero, one of 80 gains none.
Record& Record::Pad() {
  while (bytes_.size() % 4) bytes_.push_back(0);
  return *this;
}

// Overwrites four bytes that must already be there, since the buffer does not grow. The offset
// counts from the record's type, as the offsets inside EMF records do. Builders use it to fill in
// offsets they could not know earlier, and the damaged fixtures use it to spoil a single field.
Record& Record::Patch(uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_[at + size_t(i)] = uint8_t(v >> (8 * i));
  return *this;
}

// Works on a copy, so a record can be serialised, patched and serialised again.
std::vector<uint8_t> Record::Bytes() const {
  std::vector<uint8_t> b = bytes_;
  // A size set by hand changes only the size word, while the bytes returned keep their real
  // length. That is how a 24-byte rectangle can claim to be 4000 bytes long.
  const uint32_t size = ownSize_ ? size_ : uint32_t(b.size());
  for (int i = 0; i < 4; ++i) b[4 + size_t(i)] = uint8_t(size >> (8 * i));
  return b;
}

namespace {

// Record types, as the format numbers them.
enum : uint32_t {
  kHeader = 1, kPolyBezier = 2, kPolygon = 3, kPolyline = 4, kPolyBezierTo = 5, kPolylineTo = 6,
  kPolyPolyline = 7, kPolyPolygon = 8, kSetWindowExtEx = 9, kSetWindowOrgEx = 10, kSetViewportExtEx = 11,
  kSetViewportOrgEx = 12, kSetBrushOrgEx = 13, kEof = 14, kSetPixelV = 15, kSetMapMode = 17, kSetBkMode = 18,
  kSetPolyFillMode = 19, kSetRop2 = 20, kSetStretchBltMode = 21, kSetTextAlign = 22, kSetTextColor = 24,
  kSetBkColor = 25, kOffsetClipRgn = 26, kMoveToEx = 27, kSetMetaRgn = 28, kExcludeClipRect = 29,
  kIntersectClipRect = 30, kScaleViewportExtEx = 31, kScaleWindowExtEx = 32, kSaveDc = 33, kRestoreDc = 34,
  kSetWorldTransform = 35, kModifyWorldTransform = 36, kSelectObject = 37, kCreatePen = 38,
  kCreateBrushIndirect = 39, kDeleteObject = 40, kAngleArc = 41, kEllipse = 42, kRectangle = 43,
  kRoundRect = 44, kArc = 45, kChord = 46, kPie = 47, kSelectPalette = 48, kCreatePalette = 49,
  kRealizePalette = 52, kLineTo = 54, kArcTo = 55, kPolyDraw = 56, kSetArcDirection = 57,
  kSetMiterLimit = 58, kBeginPath = 59, kEndPath = 60, kCloseFigure = 61, kFillPath = 62,
  kStrokeAndFillPath = 63, kStrokePath = 64, kFlattenPath = 65, kWidenPath = 66, kSelectClipPath = 67,
  kAbortPath = 68, kGdiComment = 70, kFillRgn = 71, kFrameRgn = 72, kInvertRgn = 73, kPaintRgn = 74,
  kExtSelectClipRgn = 75, kBitBlt = 76, kStretchBlt = 77, kMaskBlt = 78, kPlgBlt = 79,
  kSetDiBitsToDevice = 80, kStretchDiBits = 81, kExtCreateFontIndirectW = 82, kExtTextOutA = 83,
  kExtTextOutW = 84, kPolyBezier16 = 85, kPolygon16 = 86, kPolyline16 = 87, kPolyBezierTo16 = 88,
  kPolylineTo16 = 89, kPolyPolyline16 = 90, kPolyPolygon16 = 91, kPolyDraw16 = 92, kCreateMonoBrush = 93,
  kCreateDibPatternBrushPt = 94, kExtCreatePen = 95, kPolyTextOutA = 96, kPolyTextOutW = 97,
  kSetIcmMode = 98, kSmallTextOut = 108, kAlphaBlend = 114, kSetLayout = 115, kTransparentBlt = 116,
  kGradientFill = 118,
};

// With this bit set, the index in a SELECTOBJECT record names a stock object instead of a slot of
// the metafile's own object table.
constexpr uint32_t kStock = 0x80000000;
// The close flag is added to a line's kind: the last point of a closed figure is 2 | 1 = 3.
constexpr uint8_t kPtCloseFigure = 1, kPtLineTo = 2, kPtMoveTo = 6;  // POLYDRAW's point kinds
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kEtoNoRect = 0x100, kEtoSmallChars = 0x200;
constexpr COLORREF kBlack = 0, kWhite = 0xFFFFFF;

using Records = std::vector<Record>;

Record Value(uint32_t type, uint32_t v) { return Record(type).U32(v); }
Record Pair(uint32_t type, LONG x, LONG y) { return Record(type).Pt(x, y); }
Record Bare(uint32_t type) { return Record(type); }
// Slots are places in the metafile's object table. The fixtures keep to one scheme: 1 for brushes,
// 2 for the wide pen, 3 for fonts and a second pen, 4 for the palette. The header announces 16
// handles, so a new slot must stay below that.
Record Select(uint32_t slot) { return Value(kSelectObject, slot); }
Record Stock(int object) { return Select(kStock | uint32_t(object)); }
Record Brush(uint32_t slot, COLORREF c, uint32_t style = BS_SOLID, uint32_t hatch = 0) {
  return Record(kCreateBrushIndirect).U32(slot).U32(style).U32(c).U32(hatch);
}
// The format stores a pen's width as a point, of which only x counts; y is written as zero.
Record Pen(uint32_t slot, uint32_t style, LONG width, COLORREF c) {
  return Record(kCreatePen).U32(slot).U32(style).Pt(width, 0).U32(c);
}
Record Box(uint32_t type, LONG l, LONG t, LONG r, LONG b) { return Record(type).Rect(l, t, r, b); }
// A shape of the arc family: its box, then its start and end points.
Record ArcLike(uint32_t type, RECT box, POINT start, POINT end) {
  return Record(type).Rect(box.left, box.top, box.right, box.bottom).Pt(start.x, start.y).Pt(end.x, end.y);
}
// The six values follow XFORM's order: x' = m11 x + m21 y + dx and y' = m12 x + m22 y + dy. A
// quarter turn written as 0, 1, -1, 0 therefore sends the point (1, 0) to (0, 1), which is
// downwards on the page.
Record Transform(uint32_t type, float m11, float m12, float m21, float m22, float dx, float dy) {
  return Record(type).F32(m11).F32(m12).F32(m21).F32(m22).F32(dx).F32(dy);
}
Record Modify(float m11, float m12, float m21, float m22, float dx, float dy, uint32_t mode) {
  return Transform(kModifyWorldTransform, m11, m12, m21, m22, dx, dy).U32(mode);
}

// Needs at least one point, because the first one seeds all four sides. The right and bottom are
// the largest coordinates themselves, not one past them.
RECT BoundsOf(const std::vector<POINT>& pts) {
  RECT r = {pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (const POINT& p : pts) {
    r.left = std::min(r.left, p.x), r.top = std::min(r.top, p.y);
    r.right = std::max(r.right, p.x), r.bottom = std::max(r.bottom, p.y);
  }
  return r;
}

// POLYLINE and its kin: bounds, a count, the points in 32 or 16 bits.
Record Points(uint32_t type, const std::vector<POINT>& pts, bool small) {
  // The bounds take 16 bytes after the type and size, which puts the point count at offset 24. One
  // of the damaged fixtures patches that word.
  const RECT b = BoundsOf(pts);
  Record r(type);
  r.Rect(b.left, b.top, b.right, b.bottom).U32(uint32_t(pts.size()));
  // The 16-bit records hold signed coordinates, so points passed with `small` must lie between
  // -32768 and 32767 or the cast changes them.
  for (const POINT& p : pts) small ? r.I16(int16_t(p.x)).I16(int16_t(p.y)) : r.Pt(p.x, p.y);
  return r;
}

// POLYPOLYLINE and POLYPOLYGON: the figures' counts, then all their points.
Record PolyPoints(uint32_t type, const std::vector<std::vector<POINT>>& figures, bool small) {
  // The points are gathered first because both the bounds and the total count stand ahead of them
  // in the record. At least one figure must have a point, as BoundsOf reads the first.
  std::vector<POINT> all;
  for (const auto& f : figures) all.insert(all.end(), f.begin(), f.end());
  const RECT b = BoundsOf(all);
  Record r(type);
  r.Rect(b.left, b.top, b.right, b.bottom).U32(uint32_t(figures.size())).U32(uint32_t(all.size()));
  // All the counts come before the first point, so a player finds a figure's points by adding up
  // the counts of the figures ahead of it.
  for (const auto& f : figures) r.U32(uint32_t(f.size()));
  for (const POINT& p : all) small ? r.I16(int16_t(p.x)).I16(int16_t(p.y)) : r.Pt(p.x, p.y);
  return r;
}

// Takes one kind for each point. The kinds are single bytes behind the points, so three of them
// need one byte of padding to bring the record back to a multiple of four.
Record PolyDraw(const std::vector<POINT>& pts, const std::vector<uint8_t>& types, bool small) {
  Record r = Points(small ? kPolyDraw16 : kPolyDraw, pts, small);
  r.Bytes(types.data(), types.size()).Pad();
  return r;
}

// A RegionData object: its header and rectangles.
void PutRegion(Record& r, const std::vector<RECT>& rects) {
  // The list must not be empty, since the first rectangle seeds the bounds.
  RECT b = rects[0];
  for (const RECT& x : rects) {
    b.left = std::min(b.left, x.left), b.top = std::min(b.top, x.top);
    b.right = std::max(b.right, x.right), b.bottom = std::max(b.bottom, x.bottom);
  }
  // The header is 32 bytes: its own size, the type 1 for rectangles, their count, the bytes they
  // take, and then the bounds. Two rectangles give a count of 2 and 32 bytes of data.
  r.U32(32).U32(1).U32(uint32_t(rects.size())).U32(uint32_t(rects.size() * 16));
  r.Rect(b.left, b.top, b.right, b.bottom);
  for (const RECT& x : rects) r.Rect(x.left, x.top, x.right, x.bottom);
}
// Has to agree with what PutRegion writes, a 32-byte header and 16 bytes a rectangle, because the
// records state this size before the region itself. Two rectangles make 64.
uint32_t RegionSize(const std::vector<RECT>& rects) { return uint32_t(32 + 16 * rects.size()); }

Record ClipRegion(const std::vector<RECT>& rects, uint32_t mode) {
  Record r(kExtSelectClipRgn);
  r.U32(RegionSize(rects)).U32(mode);
  PutRegion(r, rects);
  return r;
}

// FILLRGN, FRAMERGN, INVERTRGN and PAINTRGN.
Record RegionDraw(uint32_t type, const std::vector<RECT>& rects, uint32_t brush = 0, SIZE stroke = {}) {
  Record r(type);
  const RECT b = rects[0];
  r.Rect(b.left, b.top, b.right, b.bottom).U32(RegionSize(rects));
  // The kinds differ only between the region's size and its data: FILLRGN adds a brush slot,
  // FRAMERGN a brush slot and the stroke's width and height, the other two nothing. In a FILLRGN
  // record the region thus starts at offset 32 and its rectangle count stands at 40.
  if (type == kFillRgn || type == kFrameRgn) r.U32(brush);
  if (type == kFrameRgn) r.I32(stroke.cx).I32(stroke.cy);
  PutRegion(r, rects);
  return r;
}

// A font of the face at a height in logical units (negative: of the characters).
Record Font(uint32_t slot, LONG height, LONG escapement = 0, const char* face = "DejaVu Sans") {
  Record r(kExtCreateFontIndirectW);
  // The escapement is written twice, the second time as the orientation, so that the characters
  // turn together with their line. Both are in tenths of a degree: 900 is a quarter turn
  // anticlockwise.
  r.U32(slot).I32(height).I32(0).I32(escapement).I32(escapement).I32(FW_BOLD);
  // Italic, underline, strike-out, character set, precisions, quality, pitch and family.
  const uint8_t bytes[8] = {0, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY, 0};
  r.Bytes(bytes, 8);
  size_t n = 0;
  for (; face[n]; ++n) r.U16(uint16_t(face[n]));
  // Fills the name up to the format's fixed 32 characters. "DejaVu Sans" has 11, which take 22
  // bytes and leave 42 zeros. A longer name than LF_FACESIZE would make this difference wrap
  // round.
  r.Zeros(2 * (LF_FACESIZE - n));
  return r;
}

// An EmrText at the record's current end, with its string and advances behind it.
void PutText(Record& r, POINT ref, const std::string& s, bool wide, uint32_t options,
             const std::vector<INT>& dx, RECT clip = {}) {
  r.Pt(ref.x, ref.y).U32(uint32_t(s.size()));
  // The string's offset precedes the options and the rectangle, so its place is remembered here
  // and filled in when the string is about to be written.
  const uint32_t offString = r.Here();
  r.U32(0).U32(options);
  // With kEtoNoRect the rectangle is left out altogether, which moves all that follows 16 bytes
  // forward. Because the offsets are taken from Here(), they come out right in both layouts.
  if (!(options & kEtoNoRect)) r.Rect(clip.left, clip.top, clip.right, clip.bottom);
  const uint32_t offDx = r.Here();
  // Stays zero when no advances are given.
  r.U32(0);
  r.Patch(offString, r.Here());
  // The cast through uint8_t keeps a character above 0x7F from being sign-extended: 0xE9 becomes
  // 0x00E9 and not 0xFFE9.
  for (char c : s) wide ? r.U16(uint16_t(uint8_t(c))) : r.Bytes(&c, 1);
  // Seven one-byte characters end off a word boundary, and the 32-bit advances that may follow
  // have to start on one.
  r.Pad();
  if (!dx.empty()) {
    r.Patch(offDx, r.Here());
    for (INT d : dx) r.I32(d);
  }
}

Record TextOut(const std::string& s, POINT at, bool wide, const std::vector<INT>& dx = {}, uint32_t options = 0,
               RECT clip = {}, uint32_t graphicsMode = GM_COMPATIBLE) {
  Record r(wide ? kExtTextOutW : kExtTextOutA);
  // The bounds have their right and bottom below their left and top, which marks them as empty.
  // The two scales of 1 leave the text at its own size. The text's reference point then starts at
  // offset 36 and its character count stands at 44.
  r.Rect(0, 0, -1, -1).U32(graphicsMode).F32(1).F32(1);
  PutText(r, at, s, wide, options, dx, clip);
  return r;
}

// POLYTEXTOUT: the EmrText headers first, then every string and its advances.
Record PolyText(const std::vector<std::pair<POINT, std::string>>& lines, bool wide) {
  Record r(wide ? kPolyTextOutW : kPolyTextOutA);
  r.Rect(0, 0, -1, -1).U32(GM_COMPATIBLE).F32(1).F32(1).U32(uint32_t(lines.size()));
  // Holds the place of each header's string offset. The headers stand together in front of all the
  // strings, so no offset is known until the last header is written.
  std::vector<uint32_t> strings;
  for (const auto& [p, s] : lines) {
    r.Pt(p.x, p.y).U32(uint32_t(s.size()));
    strings.push_back(r.Here());
    // String offset and options, an empty rectangle, then the offset of the advances, which stays
    // zero because none are written. Each header takes 40 bytes.
    r.U32(0).U32(0).Rect(0, 0, 0, 0).U32(0);
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    // With two lines the headers fill offsets 40 to 119, so the first string starts at 120. "Ham"
    // in wide characters takes 6 bytes, padded to 8, and the second string starts at 128.
    r.Patch(strings[i], r.Here());
    for (char c : lines[i].second) wide ? r.U16(uint16_t(uint8_t(c))) : r.Bytes(&c, 1);
    r.Pad();
  }
  return r;
}

// A DIB as a record carries it: its BITMAPINFO (header and colour table) and its rows, bottom
// up unless `topDown`. `ink(x, y)` (y from the top) says which dots are black; the rest are
// white, or `paper` where the image has one.
struct Dib {
  // Kept apart because a record gives each its own offset and size.
  std::vector<uint8_t> info, bits;
};

Dib MakeDib(LONG w, LONG h, int bpp, const std::function<bool(LONG, LONG)>& ink, bool topDown = false,
            COLORREF paper = kWhite, const std::function<uint8_t(LONG, LONG)>& alpha = {}, uint32_t headerSize = 40) {
  Dib d;
  Record hdr(0);  // a scratch buffer: its first eight bytes are dropped
  // A negative height is how a DIB says that its rows run from the top down. The image size may be
  // left at zero for BI_RGB, where it follows from the width, height and depth.
  hdr.U32(headerSize).I32(w).I32(topDown ? -h : h).U16(1).U16(uint16_t(bpp)).U32(BI_RGB).U32(0).I32(0).I32(0);
  // The 1-bit and 8-bit images declare two colours, so the table holds two entries and not the
  // full 2 or 256 the depth allows.
  hdr.U32(bpp <= 8 ? 2 : 0).U32(0);
  // The header size must be at least 40, or the subtraction wraps round. A size of 124 adds 84
  // zeros ahead of the pixels.
  hdr.Zeros(headerSize - 40);  // a longer header's colour-space fields, left at their defaults
  if (bpp <= 8) {
    hdr.U32(0x00000000);  // black
    // A COLORREF keeps red in its low byte and a colour table entry keeps blue there, so the two
    // change places. Red, 0x0000FF, becomes 0x00FF0000 and is stored as 00 00 FF 00.
    hdr.U32(GetRValue(paper) << 16 | GetGValue(paper) << 8 | GetBValue(paper));
  }
  const std::vector<uint8_t> hb = hdr.Bytes();
  d.info.assign(hb.begin() + 8, hb.end());
  // Rows are rounded up to whole 32-bit words. Ten dots at 24 bits need 30 bytes and get (240 +
  // 31) / 32 * 4 = 32; eight dots at one bit need a single byte and get 4.
  const size_t stride = (size_t(w) * size_t(bpp) + 31) / 32 * 4;
  d.bits.assign(stride * size_t(h), 0);
  for (LONG row = 0; row < h; ++row) {
    // In a bottom-up image the first stored row is the picture's lowest line: for h = 80, row 0 is
    // y = 79. `ink` and `alpha` are asked in picture coordinates in both cases, so one shape
    // serves either order.
    const LONG y = topDown ? row : h - 1 - row;
    uint8_t* line = d.bits.data() + size_t(row) * stride;
    for (LONG x = 0; x < w; ++x) {
      const bool black = ink(x, y);
      const COLORREF c = black ? kBlack : paper;
      switch (bpp) {
        case 1:
          // The leftmost dot is the highest bit. A set bit selects colour 1, the paper, and black
          // dots keep the zero the buffer was filled with.
          if (!black) line[x / 8] |= uint8_t(0x80 >> (x % 8));
          break;
        case 8: line[x] = black ? 0 : 1; break;
        case 24:
          line[3 * x] = GetBValue(c), line[3 * x + 1] = GetGValue(c), line[3 * x + 2] = GetRValue(c);
          break;
        case 32: {
          // Without an alpha function the fourth byte is zero, so the image suits only records
          // that ignore it. An image meant for ALPHABLEND has to bring its own alpha.
          const uint8_t a = alpha ? alpha(x, y) : 0;
          line[4 * x] = GetBValue(c), line[4 * x + 1] = GetGValue(c), line[4 * x + 2] = GetRValue(c);
          line[4 * x + 3] = a;
          break;
        }
      }
    }
  }
  return d;
}

// Appends a DIB to a record and writes its four offset and size words at `fields`.
void PutDib(Record& r, uint32_t fields, const Dib& d) {
  // The words are, in order, the header's offset and size and the bits' offset and size. Here()
  // must be read before the data is appended, because it gives the place where that data will
  // begin.
  r.Patch(fields, r.Here()).Patch(fields + 4, uint32_t(d.info.size()));
  r.Bytes(d.info.data(), d.info.size());
  // Taken only now, since the bits start where the header and colour table end.
  r.Patch(fields + 8, r.Here()).Patch(fields + 12, uint32_t(d.bits.size()));
  r.Bytes(d.bits.data(), d.bits.size());
}

// The identity as a record's XFORM.
void PutIdentity(Record& r) { r.F32(1).F32(0).F32(0).F32(1).F32(0).F32(0); }

// BITBLT, STRETCHBLT, MASKBLT, ALPHABLEND and TRANSPARENTBLT: the destination, the operation (or
// blend or colour), the source's place and its DIB.
Record Blit(uint32_t type, RECT dst, uint32_t rop, POINT src, const Dib* dib, SIZE srcSize = {},
            const Dib* mask = nullptr, POINT maskAt = {}) {
  Record r(type);
  // Record bounds include their last row and column, while the rectangles in these fixtures end
  // one past it; hence the minus one.
  r.Rect(dst.left, dst.top, dst.right - 1, dst.bottom - 1);
  // The fifth word means something different in each type: a raster operation, ALPHABLEND's packed
  // blend function or TRANSPARENTBLT's key colour. The caller passes the one that suits.
  r.I32(dst.left).I32(dst.top).I32(dst.right - dst.left).I32(dst.bottom - dst.top).U32(rop);
  r.I32(src.x).I32(src.y);
  PutIdentity(r);
  r.U32(kWhite).U32(DIB_RGB_COLORS);
  const uint32_t fields = r.Here();
  // Left at zero when there is no source image, as in a blit that only lays down the brush.
  r.Zeros(16);
  // BITBLT and MASKBLT copy without scaling and have no source size in their layout. For the other
  // types the caller must pass one, or it is written as zero.
  if (type != kBitBlt && type != kMaskBlt) r.I32(srcSize.cx).I32(srcSize.cy);
  uint32_t maskFields = 0;
  if (type == kMaskBlt) {
    r.I32(maskAt.x).I32(maskAt.y).U32(DIB_RGB_COLORS);
    maskFields = r.Here();
    r.Zeros(16);
  }
  if (dib) PutDib(r, fields, *dib);
  // A mask may only be given with kMaskBlt. For another type maskFields is still 0, and the
  // patches would overwrite the record's own type and size.
  if (mask) PutDib(r, maskFields, *mask);
  return r;
}

Record PlgBlt(const POINT corners[3], RECT src, const Dib& dib) {
  Record r(kPlgBlt);
  r.Rect(0, 0, 799, 799);
  // The corners are where the source's upper left, upper right and lower left go. The player works
  // out the fourth as the second plus the third minus the first.
  for (int i = 0; i < 3; ++i) r.Pt(corners[i].x, corners[i].y);
  r.I32(src.left).I32(src.top).I32(src.right - src.left).I32(src.bottom - src.top);
  PutIdentity(r);
  r.U32(kWhite).U32(DIB_RGB_COLORS);
  const uint32_t fields = r.Here();
  r.Zeros(16);
  r.I32(0).I32(0).U32(DIB_RGB_COLORS).Zeros(16);  // no mask
  PutDib(r, fields, dib);
  return r;
}

Record StretchDibits(RECT dst, RECT src, const Dib& dib, uint32_t rop = SRCCOPY) {
  Record r(kStretchDiBits);
  r.Rect(dst.left, dst.top, dst.right - 1, dst.bottom - 1);
  // Here the destination's size does not follow its origin but stands at the record's end, behind
  // the raster operation. The bitmap's four words therefore begin at offset 48, and the offset of
  // its bits is at 56.
  r.I32(dst.left).I32(dst.top).I32(src.left).I32(src.top).I32(src.right - src.left).I32(src.bottom - src.top);
  const uint32_t fields = r.Here();
  r.Zeros(16).U32(DIB_RGB_COLORS).U32(rop).I32(dst.right - dst.left).I32(dst.bottom - dst.top);
  PutDib(r, fields, dib);
  return r;
}

Record DibitsToDevice(POINT dst, RECT src, uint32_t startScan, uint32_t scans, const Dib& dib) {
  Record r(kSetDiBitsToDevice);
  // The picture is placed dot for dot, so the destination's extent is the source's width and
  // height; there is no size of its own to write.
  r.Rect(dst.x, dst.y, dst.x + src.right - src.left - 1, dst.y + src.bottom - src.top - 1);
  r.I32(dst.x).I32(dst.y).I32(src.left).I32(src.top).I32(src.right - src.left).I32(src.bottom - src.top);
  const uint32_t fields = r.Here();
  r.Zeros(16).U32(DIB_RGB_COLORS).U32(startScan).U32(scans);
  PutDib(r, fields, dib);
  return r;
}

Record PatternBrush(uint32_t type, uint32_t slot, const Dib& dib, uint32_t usage) {
  Record r(type);
  r.U32(slot).U32(usage);
  const uint32_t fields = r.Here();
  r.Zeros(16);
  PutDib(r, fields, dib);
  return r;
}

struct Vertex {
  LONG x, y;
  COLORREF c;
};
Record Gradient(const std::vector<Vertex>& v, const std::vector<ULONG>& mesh, uint32_t mode) {
  Record r(kGradientFill);
  r.Rect(0, 0, 799, 799).U32(uint32_t(v.size()));
  // The mesh is counted in shapes and not in indices: three vertices make a triangle, two opposite
  // corners a rectangle. Six indices are two triangles or three rectangles.
  r.U32(uint32_t(mesh.size() / (mode == GRADIENT_FILL_TRIANGLE ? 3 : 2))).U32(mode);
  // Vertex colours have 16 bits a channel, so the eight-bit values move to the upper byte: 96
  // becomes 0x6000.
  for (const Vertex& x : v)
    r.I32(x.x).I32(x.y).U16(uint16_t(GetRValue(x.c) << 8)).U16(uint16_t(GetGValue(x.c) << 8))
        .U16(uint16_t(GetBValue(x.c) << 8)).U16(0xFF00);
  for (ULONG m : mesh) r.U32(m);
  return r;
}

// A public comment: its identifier and data.
Record Comment(uint32_t id, const std::vector<uint8_t>& data) {
  Record r(kGdiComment);
  // The stated data length covers the four-byte identifier and the data but not the padding. Eight
  // bytes of data give 12.
  r.U32(uint32_t(4 + data.size())).U32(id).Bytes(data.data(), data.size()).Pad();
  return r;
}

// EMF+ records in a comment: type, flags, size and data size, then the data.
std::vector<uint8_t> EmfPlus(uint16_t type, uint16_t flags, const std::vector<uint32_t>& data) {
  Record r(0);
  // An EMF+ record counts its own 12-byte header in the first size and only the data in the
  // second. Four data words give 28 and 16.
  r.U16(type).U16(flags).U32(uint32_t(12 + 4 * data.size())).U32(uint32_t(4 * data.size()));
  for (uint32_t v : data) r.U32(v);
  std::vector<uint8_t> b = r.Bytes();
  // Drops the scratch record's type and size, which are EMF fields and have no place inside the
  // comment.
  return {b.begin() + 8, b.end()};
}

// The null pen leaves shapes without an outline, so their ink comes from the brush alone.
Records Black() { return {Brush(1, kBlack), Select(1), Stock(NULL_PEN)}; }
// A width of 16 puts 8 units on each side of the line. The fixtures' boxes allow 10 around their
// strokes, and the small squares from Around(x, y, 3) lie well inside them. Joined after Black(),
// this pen replaces the null pen while the black brush stays selected.
Records WidePen(LONG width = 16) { return {Pen(2, PS_SOLID, width, kBlack), Select(2)}; }
Records Join(std::initializer_list<Records> parts) {
  Records all;
  for (const Records& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A box of the reference pixels around a point, `r` each way.
RECT Around(LONG x, LONG y, LONG r) { return {x - r, y - r, x + r, y + r}; }

// Each entry pairs a metafile with what its picture must look like: `box` bounds all the ink,
// `solid` lists parts that must be inked throughout, and `minInk` is the least share of the box to
// be covered. MeasureInk and InkHolds judge a rendering by these, so moving a shape means working
// out its box and solid parts again.
std::vector<Fixture> Build() {
  std::vector<Fixture> f;
  auto add = [&](const std::string& name, const Records& records, RECT box, std::vector<RECT> solid = {},
                 double minInk = 0.02) {
    Fixture x;
    x.name = name;
    x.emf = Metafile(records);
    x.box = box;
    x.solid = std::move(solid);
    x.minInk = minInk;
    f.push_back(std::move(x));
  };
  const RECT quarter = {300, 100, 500, 300};
  // The circle in this box has its centre at (300, 300) and a radius of 200. Its point at 45
  // degrees is (300 + 141, 300 - 141) = (441, 159), which several of the arc fixtures test.
  const RECT arcBox = {100, 100, 500, 500};

  // Shapes and stock objects.
  add("rectangle", Join({Black(), {Box(kRectangle, 100, 100, 300, 250)}}), {100, 100, 300, 250}, {{100, 100, 300, 250}});
  add("stock objects",
      {Stock(BLACK_BRUSH), Stock(NULL_PEN), Box(kRectangle, 100, 100, 300, 250), Stock(GRAY_BRUSH),
       Box(kRectangle, 320, 100, 500, 250), Stock(BLACK_PEN), Stock(NULL_BRUSH), Box(kRectangle, 100, 300, 500, 400)},
      {100, 100, 500, 400}, {{100, 100, 300, 250}});
  add("round rectangle", Join({Black(), {Record(kRoundRect).Rect(100, 100, 400, 300).Pt(80, 80)}}),
      {100, 100, 400, 300}, {{140, 140, 360, 260}});
  // The solid part's corner (350, 230) lies well within the curve: (50 / 200)² + (30 / 100)² =
  // 0.15, against 1 on the edge.
  add("ellipse", Join({Black(), {Box(kEllipse, 100, 100, 500, 300)}}), {100, 100, 500, 300}, {{250, 170, 350, 230}});
  // From the right of the circle to its top, drawn anticlockwise by default, gives the upper right
  // quarter alone. A player that went the other way would ink far outside this box.
  add("arc", Join({WidePen(), {ArcLike(kArc, arcBox, {500, 300}, {300, 100})}}), {290, 90, 510, 310},
      {Around(441, 159, 3)}, 0.05);
  // The chord is the line x - y = 200. The point (420, 180) gives 240, on the arc's side of it,
  // and is 170 from the centre, so it lies inside the segment.
  add("chord", Join({Black(), {ArcLike(kChord, arcBox, {500, 300}, {300, 100})}}), quarter, {Around(420, 180, 5)});
  // The solid part lies between the centre and the chord, where a pie is filled and a chord figure
  // is empty. A quarter disc covers about 0.785 of its box, well over the half asked for.
  add("pie", Join({Black(), {ArcLike(kPie, arcBox, {500, 300}, {300, 100})}}), quarter, {{330, 220, 370, 280}}, 0.5);
  // ARCTO first draws a line from the current position to the arc's start. The point (300, 400) is
  // halfway between (100, 500) and (500, 300) and is inked only if that line is there.
  add("arc to", Join({WidePen(), {Pair(kMoveToEx, 100, 500), ArcLike(kArcTo, arcBox, {500, 300}, {300, 100})}}),
      {90, 90, 510, 510}, {Around(300, 400, 3), Around(441, 159, 3)});
  // The same end points taken clockwise give the other three quarters, tested at the circle's
  // lowest and leftmost points.
  add("arc clockwise",
      Join({WidePen(), {Value(kSetArcDirection, AD_CLOCKWISE), ArcLike(kArc, arcBox, {500, 300}, {300, 100})}}),
      {90, 90, 510, 510}, {Around(300, 500, 3), Around(100, 300, 3)});
  // Sweeps 90 degrees anticlockwise from the right. The current position is the centre, so the
  // line to the arc's start passes through (400, 300).
  add("angle arc",
      Join({WidePen(), {Pair(kMoveToEx, 300, 300), Record(kAngleArc).Pt(300, 300).U32(200).F32(0).F32(90)}}),
      {290, 90, 510, 310}, {Around(400, 300, 3), Around(441, 159, 3)});
  add("line to", Join({WidePen(), {Pair(kMoveToEx, 100, 100), Pair(kLineTo, 500, 100), Pair(kLineTo, 500, 300)}}),
      {90, 90, 510, 310}, {Around(300, 100, 3), Around(500, 200, 3)});
  const std::vector<POINT> corner = {{100, 100}, {500, 100}, {500, 300}};
  const std::vector<POINT> triangle = {{100, 100}, {500, 100}, {300, 400}};
  // The same figures go through the 32-bit and the 16-bit records with the same expectations, so a
  // difference between the two shows up as one failing name.
  for (bool small : {false, true}) {
    const std::string bits = small ? " 16" : "";
    add("polyline" + bits, Join({WidePen(), {Points(small ? kPolyline16 : kPolyline, corner, small)}}),
        {90, 90, 510, 310}, {Around(300, 100, 3), Around(500, 200, 3)});
    // The first corner is not in the point list: the "to" records continue from the current
    // position, which MOVETOEX has to set.
    add("polyline to" + bits,
        Join({WidePen(), {Pair(kMoveToEx, 100, 100),
                          Points(small ? kPolylineTo16 : kPolylineTo, {{500, 100}, {500, 300}}, small)}}),
        {90, 90, 510, 310}, {Around(300, 100, 3), Around(500, 200, 3)});
    add("polygon" + bits, Join({Black(), {Points(small ? kPolygon16 : kPolygon, triangle, small)}}),
        {100, 100, 500, 400}, {{280, 150, 320, 250}});
    add("polypolygon" + bits,
        Join({Black(), {PolyPoints(small ? kPolyPolygon16 : kPolyPolygon,
                                   {{{100, 100}, {200, 100}, {200, 200}, {100, 200}},
                                    {{300, 100}, {400, 100}, {400, 200}, {300, 200}}},
                                   small)}}),
        {100, 100, 400, 200}, {{110, 110, 190, 190}, {310, 110, 390, 190}});
    add("polypolyline" + bits,
        Join({WidePen(), {PolyPoints(small ? kPolyPolyline16 : kPolyPolyline,
                                     {{{100, 100}, {500, 100}}, {{100, 300}, {500, 300}}}, small)}}),
        {90, 90, 510, 310}, {Around(300, 100, 3), Around(300, 300, 3)});
    // Halfway along, the curve is at x = (100 + 3 * 200 + 3 * 400 + 500) / 8 = 300 and y = (300 +
    // 3 * 100 + 3 * 100 + 300) / 8 = 150, the point tested.
    add("bezier" + bits,
        Join({WidePen(), {Points(small ? kPolyBezier16 : kPolyBezier, {{100, 300}, {200, 100}, {400, 100}, {500, 300}},
                                 small)}}),
        {90, 140, 510, 310}, {Around(300, 150, 3)});
    add("bezier to" + bits,
        Join({WidePen(), {Pair(kMoveToEx, 100, 300),
                          Points(small ? kPolyBezierTo16 : kPolyBezierTo, {{200, 100}, {400, 100}, {500, 300}},
                                 small)}}),
        {90, 140, 510, 310}, {Around(300, 150, 3)});
    // The close flag adds a line from (500, 300) back to (100, 100). Its middle, (300, 200), is
    // the third point tested.
    add("polydraw" + bits,
        Join({WidePen(), {PolyDraw(corner, {kPtMoveTo, kPtLineTo, kPtLineTo | kPtCloseFigure}, small)}}),
        {90, 90, 510, 310}, {Around(300, 100, 3), Around(500, 200, 3), Around(300, 200, 3)});
  }
  // Two dots are all the ink there is, so the share is tiny. InkHolds still asks for at least one
  // dot in any box that is not empty.
  add("pixels", {Record(kSetPixelV).Pt(200, 200).U32(kBlack), Record(kSetPixelV).Pt(300, 200).U32(kBlack)},
      {196, 196, 304, 204}, {}, 0.0001);

  // Pens and brushes.
  add("extended pen",
      {Record(kExtCreatePen).U32(2).Zeros(16).U32(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT).U32(20)
           .U32(BS_SOLID).U32(kBlack).U32(0).U32(0),
       Select(2), Pair(kMoveToEx, 100, 200), Pair(kLineTo, 500, 200)},
      {100, 190, 500, 210}, {{110, 195, 490, 205}});
  // The style's dashes are 40 long with gaps of 20, so the first dash covers 100 to 140, and the
  // solid part stays inside it. The second line uses a thin dashed pen at y = 300, which only has
  // to keep within the box.
  add("styled pen",
      {Record(kExtCreatePen).U32(2).Zeros(16).U32(PS_GEOMETRIC | PS_USERSTYLE | PS_ENDCAP_FLAT).U32(20)
           .U32(BS_SOLID).U32(kBlack).U32(0).U32(2).U32(40).U32(20),
       Select(2), Pair(kMoveToEx, 100, 200), Pair(kLineTo, 500, 200), Pen(3, PS_DASH, 1, kBlack), Select(3),
       Pair(kMoveToEx, 100, 300), Pair(kLineTo, 500, 300)},
      {100, 190, 500, 302}, {{105, 195, 135, 205}});
  add("hatched brush",
      {Brush(1, kBlack, BS_HATCHED, HS_CROSS), Select(1), Stock(NULL_PEN), Pair(kSetBrushOrgEx, 3, 3),
       Box(kRectangle, 100, 100, 400, 300)},
      {100, 100, 400, 300}, {}, 0.05);
  // Four-dot squares, black where exactly one of x / 4 and y / 4 is odd. Half the tile is ink, so
  // the brush fixture can ask for 0.3 of the box without depending on where the pattern starts.
  const Dib checker = MakeDib(8, 8, 24, [](LONG x, LONG y) { return ((x / 4) ^ (y / 4)) & 1; });
  add("pattern brush",
      {PatternBrush(kCreateDibPatternBrushPt, 1, checker, DIB_RGB_COLORS), Select(1), Stock(NULL_PEN),
       Box(kRectangle, 100, 100, 400, 300)},
      {100, 100, 400, 300}, {}, 0.3);
  const Dib mono = MakeDib(8, 8, 1, [](LONG x, LONG) { return x < 4; });
  add("mono brush",
      {PatternBrush(kCreateMonoBrush, 1, mono, 2 /* DIB_PAL_INDICES */), Select(1), Stock(NULL_PEN),
       Box(kRectangle, 100, 100, 400, 300)},
      {100, 100, 400, 300}, {}, 0.3);

  // State.
  add("save and restore",
      Join({Black(), {Value(kSaveDc, 0), Stock(NULL_BRUSH), Value(kSetMapMode, MM_LOMETRIC),
                      Record(kRestoreDc).I32(-1), Box(kRectangle, 100, 100, 300, 250)}}),
      {100, 100, 300, 250}, {{100, 100, 300, 250}});
  // The black comes from the opaque rectangle behind white letters. The solid parts are strips
  // above, below and to the right of the text, which no letter reaches.
  add("opaque text",
      {Font(3, -60), Select(3), Value(kSetBkMode, OPAQUE), Value(kSetBkColor, kBlack), Value(kSetTextColor, kWhite),
       TextOut("HH", {110, 110}, true, {}, ETO_OPAQUE, {100, 100, 400, 200})},
      {100, 100, 400, 200}, {{100, 100, 400, 108}, {100, 180, 400, 200}, {300, 100, 400, 200}}, 0.5);
  // R2_NOT inverts what is on the page and disregards the brush's colour, so a white brush turns
  // white paper black.
  add("not rop2", {Value(kSetRop2, R2_NOT), Stock(WHITE_BRUSH), Stock(NULL_PEN), Box(kRectangle, 100, 100, 300, 250)},
      {100, 100, 300, 250}, {{102, 102, 298, 248}});
  // A five-pointed star: its middle is filled in the winding mode only.
  const std::vector<POINT> star = {{300, 100}, {418, 462}, {110, 238}, {490, 238}, {182, 462}};
  add("winding fill", Join({Black(), {Value(kSetPolyFillMode, WINDING), Points(kPolygon, star, false)}}),
      {110, 100, 490, 462}, {Around(300, 300, 30)});
  add("text align",
      {Font(3, -60), Select(3), Value(kSetBkMode, TRANSPARENT), Value(kSetTextAlign, TA_BASELINE | TA_CENTER),
       TextOut("HHH", {300, 200}, true)},
      {200, 140, 400, 205}, {}, 0.05);
  // None of these records should alter a plainly filled rectangle. The fixture fails if a player
  // stumbles over one of them or lets it disturb the selected brush.
  add("other state records",
      Join({Black(),
            {Value(kSetIcmMode, 1), Record(kSetMiterLimit).U32(10), Value(kSetLayout, 0),
             Value(kSetStretchBltMode, HALFTONE), Record(kCreatePalette).U32(4).U16(0x300).U16(2).U32(0).U32(kWhite),
             Value(kSelectPalette, 4), Bare(kRealizePalette), Box(kRectangle, 100, 100, 300, 250),
             Value(kDeleteObject, 4)}}),
      {100, 100, 300, 250}, {{100, 100, 300, 250}});

  // Mapping modes, origins and extents.
  const RECT mapped = {100, 100, 300, 250};
  // Units of 0.1 mm with y pointing up, hence the negative coordinates. The expected box shows the
  // reference scale of ten pixels to the millimetre: 100 units are 10 mm, or 100 pixels.
  add("lometric", Join({Black(), {Value(kSetMapMode, MM_LOMETRIC), Box(kRectangle, 100, -100, 300, -250)}}), mapped,
      {{102, 102, 298, 248}});
  add("himetric", Join({Black(), {Value(kSetMapMode, MM_HIMETRIC), Box(kRectangle, 1000, -1000, 3000, -2500)}}),
      mapped, {{102, 102, 298, 248}});
  const RECT inch = {127, 127, 381, 254};
  // Fifty hundredths of an inch are 12.7 mm, or 127 pixels. The next two modes draw the same box
  // in thousandths of an inch and in twips of 1/1440 inch.
  add("loenglish", Join({Black(), {Value(kSetMapMode, MM_LOENGLISH), Box(kRectangle, 50, -50, 150, -100)}}), inch,
      {{130, 130, 378, 251}});
  add("hienglish", Join({Black(), {Value(kSetMapMode, MM_HIENGLISH), Box(kRectangle, 500, -500, 1500, -1000)}}),
      inch, {{130, 130, 378, 251}});
  add("twips", Join({Black(), {Value(kSetMapMode, MM_TWIPS), Box(kRectangle, 720, -720, 2160, -1440)}}), inch,
      {{130, 130, 378, 251}});
  // The isotropic mode uses the smaller of the two scales, 600 / 100 and 300 / 100, for both axes.
  // So 20 maps to 20 * 3 + 100 = 160 and 80 to 340.
  add("isotropic",
      Join({Black(), {Value(kSetMapMode, MM_ISOTROPIC), Pair(kSetWindowExtEx, 100, 100), Pair(kSetViewportExtEx, 600, 300),
                      Pair(kSetViewportOrgEx, 100, 100), Box(kRectangle, 20, 20, 80, 80)}}),
      {160, 160, 340, 340}, {{162, 162, 338, 338}});
  // Each axis has its own scale, 5 across and 2.5 down: x = (20 - 10) * 5 + 50 = 100 and y = (20 -
  // 10) * 2.5 + 50 = 75.
  add("anisotropic",
      Join({Black(), {Value(kSetMapMode, MM_ANISOTROPIC), Pair(kSetWindowOrgEx, 10, 10), Pair(kSetWindowExtEx, 100, 100),
                      Pair(kSetViewportExtEx, 500, 250), Pair(kSetViewportOrgEx, 50, 50),
                      Box(kRectangle, 20, 20, 80, 80)}}),
      {100, 75, 400, 225}, {{102, 77, 398, 223}});
  // The scale records hold a numerator and a denominator for x, then for y. The viewport becomes
  // 300 by 200 and the window 50 by 100, which scales x by 6 and y by 2: 20 maps to 120 and 50 to
  // 100.
  add("scaled extents",
      Join({Black(), {Value(kSetMapMode, MM_ANISOTROPIC), Pair(kSetWindowExtEx, 100, 100),
                      Pair(kSetViewportExtEx, 100, 100), Record(kScaleViewportExtEx).I32(3).I32(1).I32(2).I32(1),
                      Record(kScaleWindowExtEx).I32(1).I32(2).I32(1).I32(1), Box(kRectangle, 20, 50, 60, 150)}}),
      {120, 100, 360, 300}, {{122, 102, 358, 298}});
  // The window's origin is subtracted and the viewport's added: x = 0 + 100 + 50 = 150 and y = 0 +
  // 50 + 50 = 100.
  add("window and viewport origins",
      Join({Black(), {Pair(kSetWindowOrgEx, -100, -50), Pair(kSetViewportOrgEx, 50, 50), Box(kRectangle, 0, 0, 200, 200)}}),
      {150, 100, 350, 300}, {{152, 102, 348, 298}});

  // World transforms.
  const float c30 = float(std::cos(kPi / 6)), s30 = 0.5f;
  // Turned by 30 degrees, the box reaches 86.6 + 25 = 111.6 each way across and 50 + 43.3 = 93.3
  // down. The point (380, 330) is inside only for a turn in the right direction; turned the other
  // way, the box misses it.
  add("world rotation",
      Join({Black(), {Transform(kSetWorldTransform, c30, s30, -s30, c30, 300, 300), Box(kRectangle, -100, -50, 100, 50)}}),
      {186, 204, 414, 396}, {Around(300, 300, 30), Around(380, 330, 5)});
  // The doubling comes first and the shift after it, so the box lands on 100 to 300 by 100 to 200.
  // With the order reversed the shift would be doubled too. MWT_IDENTITY then drops both, and the
  // second box is drawn where its coordinates say.
  add("world modified",
      Join({Black(), {Modify(2, 0, 0, 2, 0, 0, MWT_LEFTMULTIPLY), Modify(1, 0, 0, 1, 100, 100, MWT_RIGHTMULTIPLY),
                      Box(kRectangle, 0, 0, 100, 50), Modify(1, 0, 0, 1, 0, 0, MWT_IDENTITY),
                      Box(kRectangle, 400, 100, 500, 200)}}),
      {100, 100, 500, 200}, {{102, 102, 298, 198}, {402, 102, 498, 198}});
  // The world transform applies before the map mode: 50 is doubled to 100 units of 0.1 mm, which
  // are 100 pixels.
  add("world under a map mode",
      Join({Black(), {Value(kSetMapMode, MM_LOMETRIC), Transform(kSetWorldTransform, 2, 0, 0, 2, 0, 0),
                      Box(kRectangle, 50, -50, 150, -125)}}),
      mapped, {{102, 102, 298, 248}});
  add("turned ellipse",
      Join({Black(), {Transform(kSetWorldTransform, 0, 1, -1, 0, 300, 300), Box(kEllipse, -200, -50, 200, 50)}}),
      {250, 100, 350, 500}, {{290, 150, 310, 450}});
  add("turned text",
      {Font(3, -60), Select(3), Value(kSetBkMode, TRANSPARENT), Transform(kSetWorldTransform, 0, 1, -1, 0, 300, 100),
       TextOut("HHHH", {0, 0}, true, {}, 0, {}, GM_ADVANCED)},
      {225, 95, 305, 310}, {}, 0.05);
  // The line runs upwards from (300, 500), so the box lies above the reference point and the
  // glyphs extend to its right.
  add("font escapement",
      {Font(3, -60, 900), Select(3), Value(kSetBkMode, TRANSPARENT), TextOut("HHHH", {300, 500}, true)},
      {295, 295, 375, 505}, {}, 0.05);

  // Clipping.
  const RECT clipped = {100, 100, 300, 250};
  // Covers the whole picture, so in the fixtures that use it the clip alone decides where ink
  // appears, and a clip that is ignored shows up as ink outside the box.
  const Records cover = {Box(kRectangle, 0, 0, 800, 800)};
  add("clip region", Join({Black(), {ClipRegion({clipped}, RGN_COPY)}, cover}), clipped, {clipped});
  // The first two regions unite to 100 to 300. The last one is a set of two rectangles, and its
  // small square lies outside that union, so the intersection must leave it blank.
  add("clip combined",
      Join({Black(), {ClipRegion({{100, 100, 200, 250}}, RGN_COPY), ClipRegion({{150, 100, 300, 250}}, RGN_OR),
                      ClipRegion({{100, 100, 300, 250}, {0, 0, 50, 50}}, RGN_AND)}, cover}),
      clipped, {clipped});
  add("intersect clip", Join({Black(), {Box(kIntersectClipRect, 100, 100, 300, 250)}, cover}), clipped, {clipped});
  add("exclude clip",
      Join({Black(), {Box(kIntersectClipRect, 100, 100, 400, 250), Box(kExcludeClipRect, 300, 100, 400, 250)}, cover}),
      clipped, {clipped});
  // The clip box of 0 to 200 by 0 to 150 moves by 100 each way and becomes the expected one.
  add("offset clip", Join({Black(), {Box(kIntersectClipRect, 0, 0, 200, 150), Pair(kOffsetClipRgn, 100, 100)}, cover}),
      clipped, {clipped});
  add("clip path",
      Join({Black(), {Bare(kBeginPath), Box(kRectangle, 100, 100, 300, 250), Bare(kEndPath),
                      Value(kSelectClipPath, RGN_COPY)}, cover}),
      clipped, {{102, 102, 298, 248}});
  // SETMETARGN puts the first clip aside as a lasting limit. Even RGN_COPY, which replaces the
  // clip, then stays within it: 250 onwards meets 100 to 400 in 250 to 400.
  add("meta region",
      Join({Black(), {Box(kIntersectClipRect, 100, 100, 400, 300), Bare(kSetMetaRgn),
                      ClipRegion({{250, 0, 800, 800}}, RGN_COPY)}, cover}),
      {250, 100, 400, 300}, {{250, 100, 400, 300}});

  // Paths.
  const Records trianglePath = {Bare(kBeginPath), Pair(kMoveToEx, 100, 100), Pair(kLineTo, 500, 100),
                                Pair(kLineTo, 300, 400), Bare(kCloseFigure), Bare(kEndPath)};
  add("fill path", Join({Black(), trianglePath, {Box(kFillPath, 100, 100, 500, 400)}}), {100, 100, 500, 400},
      {{280, 150, 320, 250}});
  // The point (200, 250) is the middle of the side from (300, 400) back to (100, 100), which
  // exists only because the figure is closed.
  add("stroke path", Join({WidePen(), trianglePath, {Box(kStrokePath, 100, 100, 500, 400)}}), {85, 90, 515, 415},
      {Around(300, 100, 3), Around(200, 250, 3)});
  // The order matters: Black() selects the null pen, so the wide pen has to be selected after it.
  add("stroke and fill path",
      Join({Black(), WidePen(), trianglePath, {Box(kStrokeAndFillPath, 100, 100, 500, 400)}}), {85, 90, 515, 415},
      {{280, 150, 320, 250}, Around(300, 100, 3)});
  // WIDENPATH replaces the line by the outline of its 20-unit stroke, so filling the path gives a
  // bar from 190 to 210. Without it the line has no area to fill.
  add("widened path",
      Join({Black(), WidePen(20),
            {Bare(kBeginPath), Pair(kMoveToEx, 100, 200), Pair(kLineTo, 500, 200), Bare(kEndPath), Bare(kWidenPath),
             Box(kFillPath, 90, 190, 510, 210)}}),
      {88, 188, 512, 212}, {{150, 195, 450, 205}});
  add("curved path",
      Join({Black(), {Bare(kBeginPath), Pair(kMoveToEx, 100, 300),
                      Points(kPolyBezierTo16, {{200, 100}, {400, 100}, {500, 300}}, true), Bare(kCloseFigure),
                      Bare(kEndPath), Bare(kFlattenPath), Box(kFillPath, 100, 150, 500, 300)}}),
      {100, 148, 500, 302}, {{200, 220, 400, 295}});
  // The rectangle recorded in the path lies far outside the expected box and would be caught there
  // if ABORTPATH failed to discard it.
  add("aborted path",
      Join({Black(), {Bare(kBeginPath), Box(kRectangle, 400, 400, 700, 700), Bare(kAbortPath),
                      Box(kRectangle, 100, 100, 300, 250)}}),
      clipped, {clipped});

  // Regions.
  const std::vector<RECT> twoSquares = {{100, 100, 200, 200}, {300, 100, 400, 200}};
  // FILLRGN names its brush by slot, so the brush is created but never selected. PAINTRGN, in the
  // next fixture, uses the selected one.
  add("fill region", {Brush(1, kBlack), RegionDraw(kFillRgn, twoSquares, 1)}, {100, 100, 400, 200},
      {{100, 100, 200, 200}, {300, 100, 400, 200}});
  add("paint region", Join({Black(), {RegionDraw(kPaintRgn, twoSquares)}}), {100, 100, 400, 200},
      {{100, 100, 200, 200}, {300, 100, 400, 200}});
  // The frame covers 300 * 200 - 280 * 180 = 9600 of 60000 dots, or 0.16 of the box. The two solid
  // strips share the corner at the upper left.
  add("frame region", {Brush(1, kBlack), RegionDraw(kFrameRgn, {{100, 100, 400, 300}}, 1, {10, 10})},
      {100, 100, 400, 300}, {{100, 100, 400, 110}, {100, 100, 110, 300}}, 0.1);
  add("invert region", {RegionDraw(kInvertRgn, {clipped})}, clipped, {clipped});

  // Bitmaps: the top half of each image black, so that the rows must come the right way up.
  auto topHalf = [](LONG h) { return [h](LONG, LONG y) { return y < h / 2; }; };
  const Dib block24 = MakeDib(100, 80, 24, topHalf(80));
  const Dib small32 = MakeDib(10, 8, 32, topHalf(8), true);
  const Dib solid24 = MakeDib(40, 40, 24, [](LONG, LONG) { return true; });
  // PATCOPY needs no source, so the record carries no bitmap and its four offset and size words
  // stay zero.
  add("pattern blit", Join({Black(), {Blit(kBitBlt, {100, 100, 300, 250}, PATCOPY, {}, nullptr)}}), clipped, {clipped});
  add("bitblt", {Blit(kBitBlt, {100, 100, 200, 180}, SRCCOPY, {}, &block24)}, {100, 100, 200, 140},
      {{100, 100, 200, 140}});
  const Dib v5 = MakeDib(100, 80, 24, topHalf(80), false, kWhite, {}, 124);
  add("bitblt of a version 5 header", {Blit(kBitBlt, {100, 100, 200, 180}, SRCCOPY, {}, &v5)}, {100, 100, 200, 140},
      {{100, 100, 200, 140}});
  // Ten by eight dots are stretched to 300 by 160, so the four black rows at the top become 80
  // lines. The image is stored top-down, which a player must see from the negative height.
  add("stretchblt", {Blit(kStretchBlt, {100, 100, 400, 260}, SRCCOPY, {}, &small32, {10, 8})}, {100, 100, 400, 180},
      {{100, 100, 400, 180}});
  const Dib leftMask = MakeDib(100, 80, 1, [](LONG x, LONG) { return x >= 50; });  // white (1) on the left
  const Dib allBlack = MakeDib(100, 80, 24, [](LONG, LONG) { return true; });
  // The image is black throughout, so the mask alone decides the result: its white left half lets
  // the source through, and the paper stays as it is on the right.
  add("maskblt", {Blit(kMaskBlt, {100, 100, 200, 180}, 0xAACC0020, {}, &allBlack, {}, &leftMask)},
      {100, 100, 150, 180}, {{100, 100, 150, 180}});
  const POINT diamond[3] = {{300, 100}, {500, 300}, {100, 300}};
  // The fourth corner comes to (500, 300) + (100, 300) - (300, 100) = (300, 500). The diamond
  // fills half of its box, so 0.4 leaves room for the edges.
  add("plgblt", {PlgBlt(diamond, {0, 0, 40, 40}, solid24)}, {100, 100, 500, 500}, {Around(300, 300, 60)}, 0.4);
  add("stretchdibits 24", {StretchDibits({100, 100, 300, 300}, {0, 0, 100, 80}, block24)}, {100, 100, 300, 200},
      {{100, 100, 300, 200}});
  add("stretchdibits 32 top-down", {StretchDibits({100, 100, 300, 300}, {0, 0, 10, 8}, small32)},
      {100, 100, 300, 200}, {{100, 100, 300, 200}});
  add("stretchdibits 8", {StretchDibits({100, 100, 300, 300}, {0, 0, 16, 16}, MakeDib(16, 16, 8, topHalf(16)))},
      {100, 100, 300, 200}, {{100, 100, 300, 200}});
  add("stretchdibits 1", {StretchDibits({100, 100, 300, 300}, {0, 0, 16, 16}, MakeDib(16, 16, 1, topHalf(16)))},
      {100, 100, 300, 200}, {{100, 100, 300, 200}});
  add("setdibitstodevice", {DibitsToDevice({100, 100}, {0, 0, 100, 80}, 0, 80, block24)}, {100, 100, 200, 140},
      {{100, 100, 200, 140}});
  // Scans 20 to 59 (from the bottom) of an image 80 high: its rows 20 to 59 from the top.
  Dib band = MakeDib(100, 40, 24, [](LONG, LONG) { return true; });
  // Byte 8 is the lowest byte of the header's height. The header now describes an image 80 rows
  // high although only 40 rows of bits follow, which is how SETDIBITSTODEVICE carries a band of a
  // larger image.
  band.info[8] = 80;
  add("setdibitstodevice band", {DibitsToDevice({100, 100}, {0, 0, 100, 80}, 20, 40, band)}, {100, 120, 200, 160},
      {{100, 120, 200, 160}});
  const COLORREF red = RGB(255, 0, 0);
  const Dib redLeft = MakeDib(10, 8, 24, [](LONG x, LONG) { return x >= 5; }, false, red);
  // Blit's operation word carries the key colour here. The red left half is left out, and the
  // black columns 5 to 9 land on 200 to 300.
  add("transparentblt", {Blit(kTransparentBlt, {100, 100, 300, 260}, red, {}, &redLeft, {10, 8})},
      {200, 100, 300, 260}, {{200, 100, 300, 260}});
  const Dib halfAlpha = MakeDib(10, 8, 32, [](LONG, LONG) { return true; }, false, kWhite,
                                [](LONG x, LONG) { return uint8_t(x < 5 ? 255 : 0); });
  // The blend function is packed with the alpha format in its top byte and a constant alpha of 255
  // below it, so the image's own alpha alone decides: opaque on the left, nothing on the right.
  add("alphablend",
      {Blit(kAlphaBlend, {100, 100, 300, 260}, uint32_t(AC_SRC_ALPHA) << 24 | 255u << 16, {}, &halfAlpha, {10, 8})},
      {100, 100, 200, 260}, {{100, 100, 200, 260}});
  add("gradient rectangle",
      {Gradient({{100, 100, kBlack}, {400, 200, RGB(96, 96, 96)}}, {0, 1}, GRADIENT_FILL_RECT_H)},
      {100, 100, 400, 200}, {}, 0.4);
  add("gradient triangle",
      {Gradient({{100, 100, kBlack}, {500, 100, kBlack}, {300, 400, kBlack}}, {0, 1, 2}, GRADIENT_FILL_TRIANGLE)},
      {100, 100, 500, 400}, {{280, 150, 320, 250}});

  // Text in both character sets.
  const Records font = {Font(3, -60), Select(3), Value(kSetBkMode, TRANSPARENT)};
  add("exttextoutw", Join({font, {TextOut("Hamburg", {100, 100}, true, {40, 40, 40, 40, 40, 40, 40})}}),
      {95, 95, 400, 180}, {}, 0.05);
  add("exttextouta", Join({font, {TextOut("Hamburg", {100, 100}, false)}}), {95, 95, 440, 180}, {}, 0.05);
  // With ETO_PDY the advances come in pairs, one across and one down, so four characters need
  // eight values.
  add("text with dx and dy",
      Join({font, {TextOut("HHHH", {100, 100}, true, {50, 30, 50, 30, 50, 30, 50, 30}, ETO_PDY)}}),
      {95, 95, 300, 250}, {}, 0.05);
  add("clipped text",
      Join({font, {TextOut("HHHHHHHH", {100, 100}, true, {}, ETO_CLIPPED, {100, 100, 250, 200})}}),
      {100, 100, 250, 200}, {}, 0.05);
  add("polytextoutw", Join({font, {PolyText({{{100, 100}, "Ham"}, {{100, 200}, "burg"}}, true)}}),
      {95, 95, 300, 280}, {}, 0.03);
  add("polytextouta", Join({font, {PolyText({{{100, 100}, "Ham"}, {{100, 200}, "burg"}}, false)}}),
      {95, 95, 300, 280}, {}, 0.03);
  // This record has no offsets: the string follows its fixed fields directly. The two flags say
  // that there is no rectangle and that each character takes one byte, so three characters need
  // one byte of padding.
  add("smalltextout",
      Join({font, {Record(kSmallTextOut).Pt(100, 100).U32(3).U32(kEtoNoRect | kEtoSmallChars).U32(GM_COMPATIBLE)
                       .F32(1).F32(1).Bytes("HHH", 3).Pad()}}),
      {95, 95, 260, 170}, {}, 0.05);
  // The stock font is far smaller than the 60-unit one of the other text fixtures, hence the very
  // low share of ink.
  add("stock font",
      {Stock(ANSI_VAR_FONT), Value(kSetBkMode, TRANSPARENT), TextOut("HHHH", {100, 100}, true)}, {95, 95, 400, 160},
      {}, 0.002);

  // Records no player knows and comments: passed over, the drawing around them played.
  add("unknown record",
      Join({Black(), {Box(kRectangle, 100, 100, 200, 200), Record(200).U32(0xDEADBEEF).U32(7).Zeros(12),
                      Box(kRectangle, 300, 100, 400, 200)}}),
      {100, 100, 400, 200}, {{100, 100, 200, 200}, {300, 100, 400, 200}});
  {
    // An EMF+ header, a fill of the whole picture that only an EMF+ player draws, the end of the
    // EMF+ records; the EMF drawing after them is the picture.
    std::vector<uint8_t> header = EmfPlus(0x4001, 1, {0xDBC01002, 1, 96, 96});
    std::vector<uint8_t> fill = EmfPlus(0x400A, 0x8000, {0xFF000000, 1});  // FillRects, ARGB black
    std::vector<uint8_t> end = EmfPlus(0x4002, 0, {});
    // If a player drew the EMF+ fill, its ink would cover the page and fail as ink outside the
    // box.
    add("emf+ comment",
        Join({{Comment(0x2B464D45, header), Comment(0x2B464D45, fill)}, Black(),
              {Box(kRectangle, 100, 100, 300, 250), Comment(0x2B464D45, end),
               Comment(0x43494447, {2, 0, 0, 0, 0, 0, 0, 0})}}),
        clipped, {clipped});
  }

  // Damaged files.
  auto damaged = [&](const std::string& name, std::vector<uint8_t> emf, bool loads, bool plays, RECT box,
                     std::vector<RECT> solid = {}) {
    // The minimum share is zero here, and files that are not expected to load get an empty box as
    // well, so InkHolds asks for no ink at all from them.
    Fixture x;
    x.name = name;
    x.emf = std::move(emf);
    x.box = box;
    x.solid = std::move(solid);
    x.minInk = 0;
    x.loads = loads;
    x.plays = plays;
    f.push_back(std::move(x));
  };
  const Records before = Join({Black(), {Box(kRectangle, 100, 100, 200, 200)}});
  // Puts the damaged record between two good rectangles. As both are listed as solid parts, a
  // player has to pass over the bad record and go on drawing.
  auto around = [&](Record bad) { return Join({before, {std::move(bad), Box(kRectangle, 300, 100, 400, 200)}}); };
  const RECT both = {100, 100, 400, 200};
  const std::vector<RECT> bothSolid = {{100, 100, 200, 200}, {300, 100, 400, 200}};
  // The last record's size runs past the end of the file.
  damaged("record past the file", Metafile(Join({before, {Box(kRectangle, 300, 100, 400, 200).Size(4000)}})), false,
          false, {});
  // The record is really 24 bytes long; 23 is not a multiple of four, which the format requires.
  damaged("record size not in words", Metafile(around(Box(kRectangle, 0, 0, 1, 1).Size(23))), false, false, {});
  // Offset 24 is the point count, raised from 3 to 1000 while the record keeps its real size.
  damaged("points past the record", Metafile(around(Points(kPolygon16, triangle, true).Patch(24, 1000))), true, false,
          both, bothSolid);
  // Offset 28 is the total of all points, raised from 3 to 300. The figure's own count still says
  // 3.
  damaged("figures past the record",
          Metafile(around(PolyPoints(kPolyPolygon, {{{0, 0}, {9, 0}, {9, 9}}}, false).Patch(28, 300))), true, false,
          both, bothSolid);
  damaged("rectangles past the record",
          Metafile(around(RegionDraw(kFillRgn, {{0, 0, 10, 10}}, 1).Patch(40, 100))), true, false, both, bothSolid);
  // Offset 56 holds where the bits start. The value is near the top of the signed 32-bit range, so
  // adding the size of the bits to it overflows a signed sum.
  damaged("bits past the record",
          Metafile(around(StretchDibits({0, 0, 50, 50}, {0, 0, 100, 80}, block24).Patch(56, 0x7FFFFFF0))), true, false,
          both, bothSolid);
  // Offset 44 is the character count, raised from 7 to 5000.
  damaged("string past the record", Metafile(around(TextOut("Hamburg", {0, 0}, true).Patch(44, 5000))), true, false,
          both, bothSolid);
  {
    std::vector<uint8_t> shortHeader = Metafile(before);
    // The total is the 32-bit word at offset 48, and only its two lower bytes are rewritten, which
    // is enough while the file stays small. This one has 108 + 72 + 20 = 200 bytes, so the total
    // becomes 264, stored as 08 01.
    shortHeader[48] = uint8_t(shortHeader.size() + 64);  // the header's total past the file
    shortHeader[49] = uint8_t((shortHeader.size() + 64) >> 8);
    damaged("total past the file", shortHeader, false, false, {});
  }
  return f;
}

}  // namespace

// Puts the header in front of the records and the end record behind them. The records are written
// as they are, including sizes set by hand, so damaged ones reach the file unchanged.
std::vector<uint8_t> Metafile(const std::vector<Record>& records, const Picture& p) {
  Record h(kHeader);
  h.Rect(p.bounds.left, p.bounds.top, p.bounds.right, p.bounds.bottom);
  h.Rect(p.frame.left, p.frame.top, p.frame.right, p.frame.bottom);
  h.U32(0x464D4520).U32(0x10000);
  const uint32_t totalAt = h.Here();
  // The zero is the file's total size, patched in at the end. The record count includes the header
  // and the end record, hence the 2 added.
  h.U32(0).U32(uint32_t(records.size() + 2)).U16(16).U16(0);
  h.U32(0).U32(0).U32(0);  // no description, no palette
  h.I32(p.device.cx).I32(p.device.cy).I32(p.mm.cx).I32(p.mm.cy);
  h.U32(0).U32(0).U32(0);  // no pixel format, no OpenGL
  // The device's size once more, in micrometres: the header's last extension, which brings it to
  // 108 bytes.
  h.I32(p.mm.cx * 1000).I32(p.mm.cy * 1000);
  std::vector<uint8_t> out = h.Bytes();
  for (const Record& r : records) {
    const std::vector<uint8_t> b = r.Bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  // The end record has no palette entries, and its last word repeats the record's own size: 8 + 12
  // = 20 bytes.
  const std::vector<uint8_t> eof = Record(kEof).U32(0).U32(16).U32(20).Bytes();
  out.insert(out.end(), eof.begin(), eof.end());
  // Only now is the size known. It is written into the finished bytes, because the header was
  // serialised first.
  const uint32_t total = uint32_t(out.size());
  for (int i = 0; i < 4; ++i) out[totalAt + size_t(i)] = uint8_t(total >> (8 * i));
  return out;
}

const std::vector<Fixture>& Fixtures() {
  // Built on the first call and never deleted, so the reference stays valid until the process
  // ends, even while other static objects are being destroyed.
  static const auto* fixtures = new std::vector<Fixture>(Build());
  return *fixtures;
}

// Counts a rendering's ink against a fixture. `at` maps the fixture's reference pixels to dots of
// the rendering, and `inked` is asked once for each dot of `searched`. InkHolds then judges the
// counts.
Ink MeasureInk(const Fixture& f, const Placement& at, RECT searched, LONG margin,
               const std::function<bool(LONG, LONG)>& inked) {
  // Rounds outwards before growing, so a dot that the shape only partly covers belongs to it. At
  // scale 2.5 and offset 10, a side from 101 to 201 runs from 262.5 to 512.5 and becomes 262 to
  // 513; a margin of 2 makes it 260 to 515.
  auto dots = [&](const RECT& r, LONG grow) {
    return RECT{LONG(std::floor(r.left * at.scaleX + at.x)) - grow, LONG(std::floor(r.top * at.scaleY + at.y)) - grow,
                LONG(std::ceil(r.right * at.scaleX + at.x)) + grow, LONG(std::ceil(r.bottom * at.scaleY + at.y)) + grow};
  };
  auto in = [](const RECT& r, LONG x, LONG y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
  Ink ink;
  ink.box = dots(f.box, margin);
  std::vector<RECT> solids;
  for (const RECT& s : f.solid) {
    // The margin that widens the box narrows the solid parts, so edge dots that may fall either
    // way are not demanded. A part 6 dots wide vanishes at a margin of 3 and is then left out.
    const RECT d = dots(s, -margin);
    if (d.right > d.left && d.bottom > d.top) solids.push_back(d);
  }
  // Starts inside out, so the first inked dot sets all four sides.
  ink.inked = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (LONG y = searched.top; y < searched.bottom; ++y)
    for (LONG x = searched.left; x < searched.right; ++x) {
      const bool boxed = in(ink.box, x, y);
      const bool dot = inked(x, y);
      ink.boxArea += boxed;
      if (dot) {
        (boxed ? ink.inBox : ink.outside) += 1;
        // The right and bottom are one past the last inked dot, like the other rectangles here.
        ink.inked = {std::min(ink.inked.left, x), std::min(ink.inked.top, y), std::max(ink.inked.right, x + 1),
                     std::max(ink.inked.bottom, y + 1)};
      }
      // A dot where two solid parts overlap counts once for each, in the area and in the inked
      // count alike, so the ratio between them stays meaningful.
      for (const RECT& s : solids)
        if (in(s, x, y)) {
          ink.solidArea += 1;
          ink.solidInked += dot;
        }
    }
  // Without any ink, the starting values are replaced by an empty rectangle, so that messages do
  // not show them.
  if (ink.inked.left == INT32_MAX) ink.inked = {};
  return ink;
}

// Applies three tests in turn and describes the first that fails in `why`, which is left untouched
// when all hold.
bool InkHolds(const Fixture& f, const Ink& ink, std::string* why) {
  auto rect = [](const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  };
  const std::string where = " (box " + rect(ink.box) + ", ink found over " + rect(ink.inked) + ")";
  // A box of 30000 dots with a share of 0.02 needs 600. However small the share, a box that is not
  // empty needs at least one dot, so a blank page cannot pass.
  const uint64_t least = std::max<uint64_t>(f.box.right > f.box.left ? 1 : 0, uint64_t(f.minInk * double(ink.boxArea)));
  // No stray dot is tolerated; the margin given to MeasureInk is the only allowance.
  if (ink.outside) {
    *why = std::to_string(ink.outside) + " dots inked outside the drawing" + where;
    return false;
  }
  // At least 99 in 100 dots must be inked, worked out in whole numbers: 30000 dots need 29700.
  // With no solid parts both sides are zero and the test holds.
  if (ink.solidInked * 100 < ink.solidArea * 99) {
    *why = std::to_string(ink.solidArea - ink.solidInked) + " of " + std::to_string(ink.solidArea) +
           " dots of the solid parts not inked" + where;
    return false;
  }
  if (ink.inBox < least) {
    *why = std::to_string(ink.inBox) + " dots inked in the box, fewer than " + std::to_string(least) + where;
    return false;
  }
  return true;
}

// Wraps finished metafiles as the pages of one spool file, in the order given. The pages are only
// read through their pointers, none of which may be null.
std::vector<uint8_t> SpoolFile(const std::vector<const std::vector<uint8_t>*>& pages) {
  // The version, the header's size, no document name and no output.
  std::vector<uint8_t> b = Record(0x10000).U32(0).U32(0).Bytes();
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  for (const std::vector<uint8_t>* page : pages) {
    u32(0x0C);  // the page's metafile
    // The length covers the metafile alone, without the eight bytes of type and length in front of
    // it.
    u32(uint32_t(page->size()));
    b.insert(b.end(), page->begin(), page->end());
    u32(0x0D);  // where the page began, eight bytes of it
    u32(8);
    // The distance back from this second record to the start of the page's first: the metafile and
    // its eight leading bytes. A page of 200 bytes gives 208. The zero after it is the upper half
    // of the 64-bit value.
    u32(uint32_t(page->size() + 8));
    u32(0);
  }
  return b;
}

}  // namespace zrkv_emf
