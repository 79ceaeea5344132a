// Enhanced-metafile records as a printer DC journals a page and the player reads them back,
// and the records of an EMF spool file around the pages. Layouts are the documented ones;
// every record is little-endian and a multiple of four bytes long.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Names record types by number and provides two small helpers for the bytes inside them. Bytes
// builds a record by appending at the end of a growing buffer, and a size or offset known only
// later goes in as a placeholder that PutU32 overwrites. Reader takes the opposite direction,
// fetching values by offset from a block it doesn't own. Its failures don't stop the caller: a bad
// read yields zero or null and is remembered, so a run of fields can be read first and ok() asked
// once before the values are trusted.
ZRKV_INTERNAL_NAMESPACE {
namespace journal {

// These numbers are the stored type field, so they must not be renumbered; 69, 107 and 117 have no
// name here. The fixed underlying type lets any 32-bit value from a file be cast to the enum, so a
// switch over it still needs a default.
enum EmrType : uint32_t {
  kEmrHeader = 1,
  kEmrPolyBezier = 2,
  kEmrPolygon = 3,
  kEmrPolyline = 4,
  kEmrPolyBezierTo = 5,
  kEmrPolylineTo = 6,
  kEmrPolyPolyline = 7,
  kEmrPolyPolygon = 8,
  kEmrSetWindowExtEx = 9,
  kEmrSetWindowOrgEx = 10,
  kEmrSetViewportExtEx = 11,
  kEmrSetViewportOrgEx = 12,
  kEmrSetBrushOrgEx = 13,
  kEmrEof = 14,
  kEmrSetPixelV = 15,
  kEmrSetMapperFlags = 16,
  kEmrSetMapMode = 17,
  kEmrSetBkMode = 18,
  kEmrSetPolyFillMode = 19,
  kEmrSetRop2 = 20,
  kEmrSetStretchBltMode = 21,
  kEmrSetTextAlign = 22,
  kEmrSetColorAdjustment = 23,
  kEmrSetTextColor = 24,
  kEmrSetBkColor = 25,
  kEmrOffsetClipRgn = 26,
  kEmrMoveToEx = 27,
  kEmrSetMetaRgn = 28,
  kEmrExcludeClipRect = 29,
  kEmrIntersectClipRect = 30,
  kEmrScaleViewportExtEx = 31,
  kEmrScaleWindowExtEx = 32,
  kEmrSaveDc = 33,
  kEmrRestoreDc = 34,
  kEmrSetWorldTransform = 35,
  kEmrModifyWorldTransform = 36,
  kEmrSelectObject = 37,
  kEmrCreatePen = 38,
  kEmrCreateBrushIndirect = 39,
  kEmrDeleteObject = 40,
  kEmrAngleArc = 41,
  kEmrEllipse = 42,
  kEmrRectangle = 43,
  kEmrRoundRect = 44,
  kEmrArc = 45,
  kEmrChord = 46,
  kEmrPie = 47,
  kEmrSelectPalette = 48,
  kEmrCreatePalette = 49,
  kEmrSetPaletteEntries = 50,
  kEmrResizePalette = 51,
  kEmrRealizePalette = 52,
  kEmrExtFloodFill = 53,
  kEmrLineTo = 54,
  kEmrArcTo = 55,
  kEmrPolyDraw = 56,
  kEmrSetArcDirection = 57,
  kEmrSetMiterLimit = 58,
  kEmrBeginPath = 59,
  kEmrEndPath = 60,
  kEmrCloseFigure = 61,
  kEmrFillPath = 62,
  kEmrStrokeAndFillPath = 63,
  kEmrStrokePath = 64,
  kEmrFlattenPath = 65,
  kEmrWidenPath = 66,
  kEmrSelectClipPath = 67,
  kEmrAbortPath = 68,
  kEmrGdiComment = 70,
  kEmrFillRgn = 71,
  kEmrFrameRgn = 72,
  kEmrInvertRgn = 73,
  kEmrPaintRgn = 74,
  kEmrExtSelectClipRgn = 75,
  kEmrBitBlt = 76,
  kEmrStretchBlt = 77,
  kEmrMaskBlt = 78,
  kEmrPlgBlt = 79,
  kEmrSetDiBitsToDevice = 80,
  kEmrStretchDiBits = 81,
  kEmrExtCreateFontIndirectW = 82,
  kEmrExtTextOutA = 83,
  kEmrExtTextOutW = 84,
  kEmrPolyBezier16 = 85,
  kEmrPolygon16 = 86,
  kEmrPolyline16 = 87,
  kEmrPolyBezierTo16 = 88,
  kEmrPolylineTo16 = 89,
  kEmrPolyPolyline16 = 90,
  kEmrPolyPolygon16 = 91,
  kEmrPolyDraw16 = 92,
  kEmrCreateMonoBrush = 93,
  kEmrCreateDibPatternBrushPt = 94,
  kEmrExtCreatePen = 95,
  kEmrPolyTextOutA = 96,
  kEmrPolyTextOutW = 97,
  kEmrSetIcmMode = 98,
  kEmrCreateColorSpace = 99,
  kEmrSetColorSpace = 100,
  kEmrDeleteColorSpace = 101,
  kEmrGlsRecord = 102,
  kEmrGlsBoundedRecord = 103,
  kEmrPixelFormat = 104,
  kEmrDrawEscape = 105,
  kEmrExtEscape = 106,
  kEmrSmallTextOut = 108,
  kEmrForceUfiMapping = 109,
  kEmrNamedEscape = 110,
  kEmrColorCorrectPalette = 111,
  kEmrSetIcmProfileA = 112,
  kEmrSetIcmProfileW = 113,
  kEmrAlphaBlend = 114,
  kEmrSetLayout = 115,
  kEmrTransparentBlt = 116,
  kEmrGradientFill = 118,
  kEmrSetLinkedUfis = 119,
  kEmrSetTextJustification = 120,
  kEmrColorMatchToTargetW = 121,
  kEmrCreateColorSpaceW = 122,
};

// Written through Bytes::U32 this comes out as 20 45 4D 46, a space followed by "EMF".
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr uint32_t kEmfVersion = 0x00010000;
constexpr uint32_t kEmfHeaderSize = 108;        // with both header extensions
constexpr uint32_t kStockObject = 0x80000000;

// EMF spool file records (ulID, then cjSize bytes of data).
enum EmriType : uint32_t {
  kEmriMetafile = 0x01,
  kEmriDevmode = 0x03,
  kEmriMetafileData = 0x0C,
  kEmriMetafileExt = 0x0D,
};
constexpr uint32_t kSpoolVersion = 0x00010000;
constexpr uint32_t kSpoolHeaderSize = 16;  // dwVersion, cjSize, dpszDocName, dpszOutput

// Little-endian bytes, appended.
class Bytes {
 public:
  std::vector<uint8_t> data;
  // Shifting rather than copying memory keeps the stored order the same whatever the host's byte
  // order.
  void U32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    data.insert(data.end(), b, b + 4);
  }
  void I32(int32_t v) { U32(uint32_t(v)); }
  void U16(uint16_t v) {
    data.push_back(uint8_t(v));
    data.push_back(uint8_t(v >> 8));
  }
  // Keeps the bit pattern and does not convert the value: 1.0f is 0x3F800000, stored as 00 00 80
  // 3F.
  void F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(v);
  }
  // The source must not lie inside data itself, because the insert may move the buffer while
  // copying.
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
  }
  // Counts from the start of the buffer, not of the current record, so the record must itself
  // begin on a multiple of four. A size of 13 grows to 16; 16 stays.
  void Pad() {
    while (data.size() % 4) data.push_back(0);
  }
  size_t size() const { return data.size(); }
  // Overwrites without growing: all four bytes from at must already exist, as there is no bounds
  // check.
  void PutU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
};

// Reads little-endian values inside a record; any read past its end makes the reader bad.
class Reader {
 public:
  // Keeps only the pointer, so the bytes must outlive the reader and any span taken from it.
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  size_t size() const { return n_; }
  uint32_t U32(size_t at) {
    // Testing at first keeps n_ - at from wrapping below zero. With 8 bytes, offset 4 passes and
    // offset 5 fails, as only 3 remain.
    if (at > n_ || n_ - at < 4) {
      ok_ = false;
      return 0;
    }
    // Each byte is widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
    // would shift into the sign bit.
    return uint32_t(p_[at]) | uint32_t(p_[at + 1]) << 8 | uint32_t(p_[at + 2]) << 16 | uint32_t(p_[at + 3]) << 24;
  }
  int32_t I32(size_t at) { return int32_t(U32(at)); }
  float F32(size_t at) {
    uint32_t v = U32(at);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  // A span of the record: [off, off + len) must lie inside it.
  const uint8_t* Span(uint64_t off, uint64_t len) {
    // Subtracting instead of adding off and len avoids overflow. In 20 bytes, offset 12 takes
    // length 8 but not 9; offset 20 with length 0 passes and gives the end pointer, which must not
    // be read.
    if (off > n_ || len > n_ - off) {
      ok_ = false;
      return nullptr;
    }
    return p_ + off;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  // Once false it stays false, so a later good read cannot hide an earlier bad one.
  bool ok_ = true;
};

}  // namespace journal
}  // namespace zrkv
