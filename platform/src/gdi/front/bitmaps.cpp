// Bitmaps: device bitmaps, DIB sections and the DIB headers applications hand in.
#include "gdi/front/front.h"
#include "gdi/front/dib.h"
#include "gdi/engine/pixels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

ZRKV_INTERNAL_NAMESPACE {
namespace front {

namespace {

ULONG FormatOf(ULONG bpp) {
  switch (bpp) {
    case 1: return BMF_1BPP;
    case 4: return BMF_4BPP;
    case 8: return BMF_8BPP;
    case 16: return BMF_16BPP;
    case 24: return BMF_24BPP;
    case 32: return BMF_32BPP;
    default: return 0;
  }
}

// The 16 colours of the VGA palette, the default table of 4-bit bitmaps.
constexpr COLORREF kVga[16] = {
    RGB(0, 0, 0),       RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
    RGB(0, 0, 128),     RGB(128, 0, 128), RGB(0, 128, 128), RGB(192, 192, 192),
    RGB(128, 128, 128), RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(255, 255, 0),
    RGB(0, 0, 255),     RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255)};

RGBQUAD Quad(COLORREF c) { return {GetBValue(c), GetGValue(c), GetRValue(c), 0}; }

}  // namespace

Bitmap::~Bitmap() {
  if (pso) EngUnlockSurface(pso);
  if (hsurf) EngDeleteSurface(hsurf);
  if (hpal) EngDeletePalette(hpal);
  std::free(bits);
}

std::shared_ptr<Bitmap> MakeBitmap(LONG cx, LONG cy, ULONG bpp, bool topDown,
                                   const std::vector<RGBQUAD> &colors, const DWORD *masks) {
  ULONG format = FormatOf(bpp);
  LONG stride = AlignedRowBytes(cx, format);
  if (cy <= 0 || cy > kMaxCoord || stride == 0 || ULONGLONG(stride) * ULONGLONG(cy) > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<Bitmap> b;
  try {
    b = std::make_shared<Bitmap>();
    b->bpp = bpp;
    if (bpp <= 8) {
      size_t n = size_t(1) << bpp;
      if (!colors.empty()) {
        b->colors.assign(colors.begin(), colors.begin() + std::min(colors.size(), n));
      } else if (bpp == 1) {
        b->colors = {Quad(RGB(0, 0, 0)), Quad(RGB(255, 255, 255))};
      } else if (bpp == 4) {
        for (COLORREF c : kVga) b->colors.push_back(Quad(c));
      } else {
        for (int i = 0; i < 256; ++i) b->colors.push_back(Quad(RGB(i, i, i)));
      }
    }
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (masks) std::memcpy(b->masks, masks, sizeof b->masks);
  else if (bpp == 16) {
    b->masks[0] = 0x7C00, b->masks[1] = 0x03E0, b->masks[2] = 0x001F;
  } else if (bpp >= 24) {
    b->masks[0] = 0xFF0000, b->masks[1] = 0xFF00, b->masks[2] = 0xFF;
  }
  b->stride = stride;
  b->bits = std::calloc(1, size_t(stride) * size_t(cy));
  if (!b->bits) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  InternalGdiObjects internal;  // the bitmap is one object, whatever serves it
  HBITMAP hbm = EngCreateBitmap({cx, cy}, stride, format, topDown ? BMF_TOPDOWN : 0, b->bits);
  if (!hbm) return nullptr;
  b->hsurf = reinterpret_cast<HSURF>(hbm);
  b->pso = EngLockSurface(b->hsurf);
  if (!b->pso) return nullptr;
  if (bpp <= 8) {
    std::vector<ULONG> pal(b->colors.size());
    for (size_t i = 0; i < pal.size(); ++i)
      pal[i] = RGB(b->colors[i].rgbRed, b->colors[i].rgbGreen, b->colors[i].rgbBlue);
    b->hpal = EngCreatePalette(PAL_INDEXED, ULONG(pal.size()), pal.data(), 0, 0, 0);
  } else if (b->masks[0] == 0xFF0000 && b->masks[1] == 0xFF00 && b->masks[2] == 0xFF) {
    b->hpal = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  } else {
    b->hpal = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, b->masks[0], b->masks[1], b->masks[2]);
  }
  if (!b->hpal) return nullptr;
  return b;
}

std::shared_ptr<Bitmap> CopyBitmap(const Bitmap &src, const RECTL &part) {
  LONG cx = part.right - part.left, cy = part.bottom - part.top;
  auto b = MakeBitmap(cx, cy, src.bpp, true, src.colors, src.masks);
  if (!b) return nullptr;
  b->monoDevice = src.monoDevice;
  PixelView sv, dv;
  if (!ViewOfSurface(src.pso, &sv) || !ViewOfSurface(b->pso, &dv)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<uint32_t> row(size_t(cx), 0);
  for (LONG y = 0; y < cy; ++y) {
    LONG sy = part.top + y;
    if (sy < 0 || sy >= sv.cy) continue;
    LONG x0 = std::max<LONG>(0, -part.left), x1 = std::min<LONG>(cx, sv.cx - part.left);
    if (x0 >= x1) continue;
    ReadRow(sv, part.left + x0, sy, x1 - x0, row.data());
    WriteRow(dv, x0, y, x1 - x0, row.data());
  }
  return b;
}

COLORREF BitmapPixelRgb(const Bitmap &b, ULONG value) {
  if (b.bpp <= 8) {
    if (value >= b.colors.size()) return 0;
    const RGBQUAD &q = b.colors[value];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  auto channel = [&](DWORD mask) -> BYTE {
    if (!mask) return 0;
    int shift = __builtin_ctz(mask), bits = __builtin_popcount(mask);
    ULONG v = (value & mask) >> shift;
    if (bits >= 8) return BYTE(v >> (bits - 8));
    return BYTE((v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1));
  };
  return RGB(channel(b.masks[0]), channel(b.masks[1]), channel(b.masks[2]));
}

// ---------------------------------------------------------------------------------------------
// DIB headers

namespace {

// Where the header's fields beyond BITMAPINFOHEADER lie: from 52 bytes on (BITMAPV2INFOHEADER,
// BITMAPV4HEADER, BITMAPV5HEADER) the red, green and blue masks are the header's own fields at
// offset 40; a shorter header is followed by them.
constexpr DWORD kMasksInHeader = 52;
constexpr size_t kMasksOffset = 40;

bool OneRunOfBits(DWORD m) {
  if (!m) return true;
  const DWORD low = m >> __builtin_ctz(m);
  return (low & (low + 1)) == 0;
}

// Writes pixels of a run-length coded image into the rows of `out` it holds, and keeps the spans
// they cover.
struct RleTarget {
  const DibFormat &f;
  Bitmap &out;
  LONG firstRow;
  std::vector<Region::Span> *spans;
  // The copy's row of stream row y (stream rows run from the image's bottom); -1 off the copy.
  LONG Row(LONG y) const {
    const LONG r = f.height - 1 - y - firstRow;
    return r >= 0 && r < out.Height() ? r : -1;
  }
  // Pixels [x, x + n) of stream row y, cut at the row's end; pixel(i) gives the i-th index.
  template <class F>
  void Put(LONG x, LONG y, LONG n, F &&pixel) {
    const LONG r = Row(y);
    const LONG end = std::min<LONG>(x + n, f.width);
    if (r < 0 || x >= end) return;
    BYTE *row = static_cast<BYTE *>(out.bits) + size_t(r) * size_t(out.stride);
    for (LONG px = x; px < end; ++px) {
      const BYTE v = pixel(px - x);
      if (f.bpp == 8) {
        row[px] = v;
      } else {
        BYTE &b = row[px / 2];
        b = (px & 1) ? BYTE((b & 0xF0) | (v & 0x0F)) : BYTE((b & 0x0F) | (v << 4));
      }
    }
    if (spans) {
      if (!spans->empty() && spans->back().y == r && spans->back().right == x)
        spans->back().right = end;
      else
        spans->push_back({r, x, end});
    }
  }
};

// Decodes a BI_RLE8 or BI_RLE4 stream of n bytes: encoded runs, absolute runs and the escapes for
// the end of a line, the end of the bitmap and a move (delta). The stream stops at its end mark,
// at its last whole unit, at a run whose bytes are not all there, and where it leaves the image
// upwards; runs are cut at the row's end, as nothing of them can show beyond it.
void DecodeRunLength(const BYTE *s, size_t n, RleTarget &t) {
  const bool four = t.f.compression == BI_RLE4;
  const LONG width = t.f.width;
  LONG x = 0, y = 0;
  size_t at = 0;
  while (at + 2 <= n && y < t.f.height) {
    const BYTE count = s[at], value = s[at + 1];
    at += 2;
    if (count) {
      if (four)
        t.Put(x, y, count, [&](LONG i) { return BYTE((i & 1) ? value & 0x0F : value >> 4); });
      else
        t.Put(x, y, count, [&](LONG) { return value; });
      x = std::min<LONG>(x + count, width);
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return;
      case 2:  // delta: right and up (towards the image's top) from here
        if (at + 2 > n) return;
        x = std::min<LONG>(x + s[at], width);
        y += s[at + 1];
        at += 2;
        break;
      default: {  // absolute run of `value` pixels, padded to a 16-bit boundary
        const size_t bytes = four ? (size_t(value) + 1) / 2 : value;
        if (bytes > n - at) return;
        const BYTE *p = s + at;
        if (four)
          t.Put(x, y, value, [&](LONG i) { return BYTE((i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4); });
        else
          t.Put(x, y, value, [&](LONG i) { return p[i]; });
        x = std::min<LONG>(x + value, width);
        at += std::min(n - at, (bytes + 1) & ~size_t(1));
        break;
      }
    }
  }
}

}  // namespace

bool ParseDib(const BITMAPINFO *bmi, UINT usage, DibFormat *out, const DcState *dc) {
  if (!bmi || (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const BITMAPINFOHEADER &h = bmi->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 4096 || h.biWidth <= 0 ||
      h.biWidth > kMaxCoord || h.biHeight == 0 || h.biHeight < -kMaxCoord || h.biHeight > kMaxCoord ||
      h.biPlanes != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DibFormat f;
  f.width = h.biWidth;
  f.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  f.topDown = h.biHeight < 0;
  f.bpp = h.biBitCount;
  f.compression = h.biCompression;
  if (FormatOf(f.bpp) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const BYTE *header = reinterpret_cast<const BYTE *>(bmi);
  const BYTE *table = header + h.biSize;
  auto colourTable = [&]() -> bool {
    if (f.bpp > 8) return true;
    const ULONG max = 1u << f.bpp;
    const ULONG n = h.biClrUsed == 0 || h.biClrUsed > max ? max : h.biClrUsed;
    try {
      if (usage == DIB_RGB_COLORS) {
        f.colors.resize(n);
        std::memcpy(f.colors.data(), table, size_t(n) * 4);
        f.tableBytes = size_t(n) * 4;
      } else {
        // Indices into the logical palette selected into the DC, as it is when the call is made.
        DcState none;
        const DcState &state = dc ? *dc : none;
        for (ULONG i = 0; i < n; ++i) {
          WORD index;
          std::memcpy(&index, table + 2 * size_t(i), 2);
          const COLORREF c = ResolveColour(state, PALETTEINDEX(index));
          f.colors.push_back({GetBValue(c), GetGValue(c), GetRValue(c), 0});
        }
        f.tableBytes = size_t(n) * 2;
      }
    } catch (const std::bad_alloc &) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    return true;
  };
  switch (h.biCompression) {
    case BI_BITFIELDS:
      if (f.bpp != 16 && f.bpp != 32) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      if (h.biSize >= kMasksInHeader) {
        std::memcpy(f.masks, header + kMasksOffset, sizeof f.masks);
      } else {
        std::memcpy(f.masks, table, sizeof f.masks);
        f.tableBytes = 12;
      }
      for (DWORD m : f.masks) {
        if (!OneRunOfBits(m)) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return false;
        }
      }
      break;
    case BI_RGB:
      if (f.bpp == 16) f.masks[0] = 0x7C00, f.masks[1] = 0x03E0, f.masks[2] = 0x001F;
      if (f.bpp >= 24) f.masks[0] = 0xFF0000, f.masks[1] = 0xFF00, f.masks[2] = 0xFF;
      if (!colourTable()) return false;
      break;
    case BI_RLE8:
    case BI_RLE4:
      // A stream runs from the image's bottom row up; its length is the header's image size,
      // the only bound the caller gives.
      if (f.bpp != (h.biCompression == BI_RLE8 ? 8u : 4u) || f.topDown || h.biSizeImage == 0 ||
          h.biSizeImage > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      f.streamBytes = h.biSizeImage;
      if (!colourTable()) return false;
      break;
    default:
      // JPEG and PNG images are not drawn by this engine.
      SetLastError(ERROR_NOT_SUPPORTED);
      return false;
  }
  ULONGLONG stride = ((ULONGLONG(f.width) * f.bpp + 31) / 32) * 4;
  if (stride * ULONGLONG(f.height) > 0x7FFFFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  f.stride = LONG(stride);
  *out = std::move(f);
  return true;
}

std::shared_ptr<Bitmap> BitmapFromDib(const DibFormat &f, const void *bits, LONG firstRow, LONG rows,
                                      Region *drawn) {
  auto b = MakeBitmap(f.width, rows, f.bpp, true, f.colors, f.masks);
  if (!b) return nullptr;
  if (f.RunLength()) {
    std::vector<Region::Span> spans;
    try {
      RleTarget t{f, *b, firstRow, drawn ? &spans : nullptr};
      DecodeRunLength(static_cast<const BYTE *>(bits), f.streamBytes, t);
      if (drawn) *drawn = Region::FromSpans(spans);
    } catch (const std::bad_alloc &) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    return b;
  }
  // DIB rows run bottom-up unless the height is negative; row r of the result is image row
  // firstRow + r counted from the top.
  const BYTE *src = static_cast<const BYTE *>(bits);
  for (LONG r = 0; r < rows; ++r) {
    LONG imageRow = firstRow + r;
    LONG storage = f.topDown ? imageRow : f.height - 1 - imageRow;
    std::memcpy(static_cast<BYTE *>(b->bits) + size_t(r) * size_t(b->stride),
                src + size_t(storage) * size_t(f.stride), size_t(f.stride));
  }
  if (drawn) *drawn = Region(RECTL{0, 0, f.width, rows});
  return b;
}

}  // namespace front
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::front;

ZRKV_BEGIN_API

HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void *lpBits) {
  if (nWidth < 0 || nHeight < 0 || nPlanes != 1 || FormatOf(nBitCount) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A zero-sized bitmap is the 1x1 stock bitmap, as on Windows.
  if (nWidth == 0 || nHeight == 0) return static_cast<HBITMAP>(StockBitmap());
  auto b = MakeBitmap(nWidth, nHeight, nBitCount, true, {}, nullptr);
  if (!b) return nullptr;
  b->monoDevice = nBitCount == 1;
  if (lpBits) {
    // Device bitmap rows are WORD-aligned.
    size_t srcStride = ((size_t(nWidth) * nBitCount + 15) / 16) * 2;
    size_t rowBytes = (size_t(nWidth) * nBitCount + 7) / 8;
    for (int y = 0; y < nHeight; ++y)
      std::memcpy(static_cast<BYTE *>(b->bits) + size_t(y) * size_t(b->stride),
                  static_cast<const BYTE *>(lpBits) + size_t(y) * srcStride, rowBytes);
  }
  return static_cast<HBITMAP>(Insert(b));
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  auto dc = RefDc(hdc);
  if (!dc) return nullptr;
  if (cx < 0 || cy < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (cx == 0 || cy == 0) return static_cast<HBITMAP>(StockBitmap());
  ULONG bpp = 32;
  if (dc->type == DcType::Memory && dc->s.bitmap) bpp = dc->s.bitmap->bpp;
  else if (dc->type == DcType::Printer || dc->type == DcType::Info)
    bpp = dc->gdiInfo.cBitsPixel == 1 ? 1 : 24;
  auto src = dc->type == DcType::Memory ? dc->s.bitmap : nullptr;
  auto b = MakeBitmap(cx, cy, bpp, true, src ? src->colors : std::vector<RGBQUAD>{},
                      src ? src->masks : nullptr);
  if (!b) return nullptr;
  b->monoDevice = bpp == 1;
  return static_cast<HBITMAP>(Insert(b));
}

HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO *pbmi, UINT usage, void **ppvBits,
                                HANDLE hSection, DWORD offset) {
  (void)offset;
  if (ppvBits) *ppvBits = nullptr;
  std::shared_ptr<Dc> dc;
  if (hdc && !(dc = RefDc(hdc))) return nullptr;
  if (hSection) {
    SetLastError(ERROR_NOT_SUPPORTED);  // file-mapping backed sections are not served
    return nullptr;
  }
  DibFormat f;
  if (!ParseDib(pbmi, usage, &f, dc ? &dc->s : nullptr)) return nullptr;
  if (f.RunLength()) {
    // A section's bits are drawn as they lie: compressed ones cannot be.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = MakeBitmap(f.width, f.height, f.bpp, f.topDown, f.colors, f.masks);
  if (!b) return nullptr;
  b->dib = true;
  HBITMAP h = static_cast<HBITMAP>(Insert(b));
  if (h && ppvBits) *ppvBits = b->bits;
  return h;
}

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  auto dc = RefDc(hdc);
  if (!dc) return CLR_INVALID;
  auto bm = dc->type == DcType::Memory ? dc->s.bitmap : dc->type == DcType::Screen ? ScreenBitmap() : nullptr;
  POINT p;
  PixelView v;
  if (!bm || !ToDevice(dc->s, x, y, &p) || !ViewOfSurface(bm->pso, &v) || p.x < 0 || p.y < 0 ||
      p.x >= v.cx || p.y >= v.cy)
    return CLR_INVALID;
  if (dc->s.clip && !dc->s.clip->Contains(p.x, p.y)) return CLR_INVALID;
  uint32_t value = 0;
  ReadRow(v, p.x, p.y, 1, &value);
  return BitmapPixelRgb(*bm, value);
}

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color) {
  auto dc = RefDc(hdc);
  if (!dc) return CLR_INVALID;
  POINT p;
  if (!ToDevice(dc->s, x, y, &p)) return CLR_INVALID;
  Op op;
  op.dst = {p.x, p.y, p.x + 1, p.y + 1};
  op.clip = DrawableRegion(*dc).Intersect(op.dst);
  op.rop4 = 0xF0F0;
  op.useBrush = true;
  op.brush.brush = std::make_shared<Brush>();
  op.brush.brush->color = color & 0x00FFFFFF;
  if (!SubmitOp(*dc, std::move(op))) return CLR_INVALID;
  return color & 0x00FFFFFF;
}

BOOL WINAPI GdiFlush(void) { return TRUE; }

ZRKV_END_API

namespace {

// Copies rows between a bitmap and a DIB-format bitmap through the engine, with the colour
// translation between their palettes; only the target's pixels inside `only` when it is given.
bool CopyRows(Bitmap &from, LONG fromRow, Bitmap &to, LONG toRow, LONG rows, const Region *only = nullptr) {
  XLATEOBJ *x = CreateXlate(from.hpal, to.hpal);
  if (!x) return false;
  CLIPOBJ *clip = only ? CreateClip(*only) : nullptr;
  RECTL dst = {0, toRow, std::min(from.Width(), to.Width()), toRow + rows};
  POINTL srcPt = {0, fromRow};
  BOOL ok = (!only || clip) && EngCopyBits(to.pso, from.pso, clip, x, &dst, &srcPt);
  DeleteClip(clip);
  DeleteXlate(x);
  return ok;
}

}  // namespace

ZRKV_BEGIN_API

int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage) {
  if (!RefDc(hdc)) return 0;
  auto bm = Ref<Bitmap>(hbm);
  if (!bm || !lpbmi || lpbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(bm ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  BITMAPINFOHEADER &h = lpbmi->bmiHeader;
  if (h.biBitCount == 0) {
    // The format query: the bitmap's own.
    h.biWidth = bm->Width();
    h.biHeight = bm->Height();
    h.biPlanes = 1;
    h.biBitCount = WORD(bm->bpp);
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(bm->stride) * DWORD(bm->Height());
    h.biClrUsed = 0;
    return bm->Height();
  }
  h.biWidth = bm->Width();
  if (h.biHeight == 0) h.biHeight = bm->Height();
  if (h.biHeight > 0) h.biHeight = bm->Height();
  else h.biHeight = -bm->Height();
  DibFormat f;
  if (!ParseDib(lpbmi, DIB_RGB_COLORS, &f)) return 0;
  if (f.RunLength()) {
    SetLastError(ERROR_INVALID_PARAMETER);  // bits are handed out uncompressed only
    return 0;
  }
  if (f.bpp <= 8) {
    // The colour table is an output: the bitmap's colours when the depth matches.
    f.colors = f.bpp == bm->bpp ? bm->colors : std::vector<RGBQUAD>{};
  }
  auto tmp = MakeBitmap(f.width, f.height, f.bpp, true, f.colors, f.masks);
  if (!tmp) return 0;
  if (f.bpp <= 8 && usage == DIB_RGB_COLORS) std::memcpy(lpbmi->bmiColors, tmp->colors.data(), tmp->colors.size() * 4);
  h.biSizeImage = DWORD(f.stride) * DWORD(f.height);
  if (!lpvBits) return f.height;
  if (start >= UINT(f.height)) return 0;
  LONG lines = LONG(std::min<UINT>(cLines, UINT(f.height) - start));
  if (!CopyRows(*bm, 0, *tmp, 0, f.height)) return 0;
  for (LONG k = 0; k < lines; ++k) {
    LONG scan = LONG(start) + k;
    LONG row = f.topDown ? scan : f.height - 1 - scan;
    std::memcpy(static_cast<BYTE *>(lpvBits) + size_t(k) * size_t(f.stride),
                static_cast<BYTE *>(tmp->bits) + size_t(row) * size_t(tmp->stride), size_t(f.stride));
  }
  return lines;
}

int WINAPI SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void *lpBits, const BITMAPINFO *lpbmi,
                     UINT ColorUse) {
  std::shared_ptr<Dc> dc;
  if (hdc && !(dc = RefDc(hdc))) return 0;
  auto bm = Ref<Bitmap>(hbm);
  DibFormat f;
  if (!bm) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!lpBits || !ParseDib(lpbmi, ColorUse, &f, dc ? &dc->s : nullptr)) {
    if (!lpBits) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (f.RunLength()) {
    // The stream is one whole: it sets the pixels it codes, from the image's bottom row up, and
    // leaves the bitmap's others as they were. Only the image rows the bitmap has are decoded.
    const LONG rows = std::min(f.height, bm->Height());
    Region drawn;
    auto src = BitmapFromDib(f, lpBits, 0, rows, &drawn);
    if (!src) return 0;
    if (!drawn.IsEmpty() && !CopyRows(*src, 0, *bm, 0, rows, &drawn)) return 0;
    return f.height;
  }
  if (start >= UINT(f.height) || cLines == 0) return 0;
  LONG lines = LONG(std::min<UINT>(cLines, UINT(f.height) - start));
  auto src = MakeBitmap(f.width, lines, f.bpp, true, f.colors, f.masks);
  if (!src) return 0;
  // Scan k of the caller's bits is image row k from the top (top-down) or from the bottom.
  LONG copied = 0;
  for (LONG k = 0; k < lines; ++k) {
    LONG scan = LONG(start) + k;
    LONG row = f.topDown ? scan : f.height - 1 - scan;
    if (row >= bm->Height()) continue;
    std::memcpy(static_cast<BYTE *>(src->bits) + size_t(k) * size_t(src->stride),
                static_cast<const BYTE *>(lpBits) + size_t(k) * size_t(f.stride), size_t(f.stride));
    if (!CopyRows(*src, k, *bm, row, 1)) return 0;
    ++copied;
  }
  return copied;
}

ZRKV_END_API
