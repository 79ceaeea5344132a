// Image sources and an in-test colour converter for the image members: sources of every format
// through the engine's own palettes and translations, and a converter whose halftone is exact
// (ink where a channel is below 128, black as K alone) and that stretches by the nearest-pixel
// rule the colour module states, so that a pixel model can say which dot each call must set.
#pragma once
#include <memory>
#include <functional>
#include <random>
#include <vector>

#include "gdi/engine/engine.h"
#include "hooks.h"
#include "layout/imposition.h"
#include "plane_blit.h"
#include "raster_fixture.h"
#include "rotate.h"

namespace raster_test {
namespace image {

inline const HANDLE kGeneral = reinterpret_cast<HANDLE>(0x1001);
inline const HANDLE kBlackWhite = reinterpret_cast<HANDLE>(0x2002);

// What the converter was asked, call by call.
struct ConverterCall {
  HANDLE transform;
  BITMAPINFOHEADER info;
  RECTL source, destination, clip;
  bool intoPagePlanes;  // the descriptor's planes are the device's page planes
  bool grey;
};
inline std::vector<ConverterCall> g_calls;
inline bool g_outside = false;  // a dot asked for outside the descriptor
inline const DriverPdev* g_device = nullptr;

// RGB of pixel (x, y) of the header-described bitmap.
inline void PixelRgb(const void* bits, const BITMAPINFOHEADER* h, LONG x, LONG y, BYTE rgb[3]) {
  const LONG stride = (h->biWidth * h->biBitCount + 31) / 32 * 4;
  const LONG row = h->biHeight < 0 ? y : h->biHeight - 1 - y;
  const BYTE* p = static_cast<const BYTE*>(bits) + size_t(row) * size_t(stride);
  const int bpp = h->biBitCount;
  if (bpp == 24) {
    rgb[0] = p[3 * x + 2], rgb[1] = p[3 * x + 1], rgb[2] = p[3 * x];
    return;
  }
  if (bpp == 16 || bpp == 32) {
    const DWORD v = bpp == 16 ? DWORD(p[2 * x] | p[2 * x + 1] << 8)
                              : DWORD(p[4 * x] | p[4 * x + 1] << 8 | p[4 * x + 2] << 16 | DWORD(p[4 * x + 3]) << 24);
    const DWORD* masks = reinterpret_cast<const DWORD*>(reinterpret_cast<const BITMAPINFO*>(h)->bmiColors);
    for (int c = 0; c < 3; ++c) {
      const DWORD m = masks[c];
      if (!m) {
        rgb[c] = 0;
        continue;
      }
      const int shift = __builtin_ctz(m);
      const DWORD top = m >> shift;
      rgb[c] = BYTE(((v & m) >> shift) * 255 / top);
    }
    return;
  }
  const int index = (p[x * bpp / 8] >> (8 - bpp - (x * bpp) % 8)) & ((1 << bpp) - 1);
  const RGBQUAD q = reinterpret_cast<const BITMAPINFO*>(h)->bmiColors[index];
  rgb[0] = q.rgbRed, rgb[1] = q.rgbGreen, rgb[2] = q.rgbBlue;
}

// The exact halftone of one colour: C, M, Y, K ink (K alone for black; grey: K below mid-grey).
inline void Inks(const BYTE rgb[3], bool grey, int ink[4]) {
  if (grey) {
    ink[0] = ink[1] = ink[2] = 0;
    ink[3] = (rgb[0] * 30 + rgb[1] * 59 + rgb[2] * 11) / 100 < 128;
    return;
  }
  const bool k = rgb[0] < 128 && rgb[1] < 128 && rgb[2] < 128;
  ink[0] = !k && rgb[0] < 128, ink[1] = !k && rgb[1] < 128, ink[2] = !k && rgb[2] < 128, ink[3] = k;
}

inline DWORD Convert(HANDLE t, const void* bits, const BITMAPINFOHEADER* h, const RECTL* src, const RECTL* dst,
                     const PlaneDescriptor* pd, const RECTL* clip, bool grey) {
  g_calls.push_back({t, *h, *src, *dst, *clip, g_device && pd->plane[3] == g_device->pPlane[3], grey});
  const LONG64 sw = LONG64(src->right) - src->left, sh = LONG64(src->bottom) - src->top;
  const LONG64 dw = LONG64(dst->right) - dst->left, dh = LONG64(dst->bottom) - dst->top;
  const LONG absHeight = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return COLORANT_USE_OK;
  if (src->left < 0 || src->top < 0 || src->right > h->biWidth || src->bottom > absHeight) return 0;
  for (LONG y = std::max(dst->top, clip->top); y < std::min(dst->bottom, clip->bottom); ++y)
    for (LONG x = std::max(dst->left, clip->left); x < std::min(dst->right, clip->right); ++x) {
      if (x < 0 || y < 0) continue;
      if (!DescriptorHolds(pd, x, y)) {
        g_outside = true;
        continue;
      }
      BYTE rgb[3];
      PixelRgb(bits, h, LONG(src->left + (x - dst->left) * sw / dw), LONG(src->top + (y - dst->top) * sh / dh), rgb);
      int ink[4];
      Inks(rgb, grey, ink);
      for (int p = grey ? 3 : 0; p < 4; ++p)
        if (pd->plane[p]) PutDot(pd, p, x, y, ink[p] ? InkLevel(p, int(pd->cBitsPerDot)) : 0);
    }
  return COLORANT_USE_OK;
}
inline DWORD WINAPI ColourConvert(HANDLE t, const void* b, const BITMAPINFOHEADER* h, const RECTL* s, const RECTL* d,
                                  const PlaneDescriptor* p, const RECTL* c, const ScreenSet*, DWORD) {
  return Convert(t, b, h, s, d, p, c, false);
}
inline DWORD WINAPI GreyConvert(HANDLE t, const void* b, const BITMAPINFOHEADER* h, const RECTL* s, const RECTL* d,
                                const PlaneDescriptor* p, const RECTL* c, const ScreenSet*, DWORD) {
  return Convert(t, b, h, s, d, p, c, true);
}

using Shape = PageShape;

inline bool TwoByTwo(const Shape& s) { return s.dpi == 300 && (s.resFlags & RES_UPSCALED_300); }

// A device whose logical page is side x side with planes of exactly the mapped size, the
// converter bound.
inline std::unique_ptr<RasterPdev> MakeDevice(const Shape& s, LONG side) {
  auto dev = MakePageDevice(s, side, side);
  DriverPdev& d = *dev->get();
  d.cbDivision = 0x80000;
  d.colorModule.hGeneralTransform = kGeneral;
  d.colorModule.hBlackWhiteTransform = kBlackWhite;
  d.colorModule.pfnTranslateStretchRGBBitmapToBinary = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&ColourConvert));
  d.colorModule.pfnTranslateStretchRGBBitmapToGrayBinary = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&GreyConvert));
  g_calls.clear();
  g_outside = false;
  g_device = dev->get();
  return dev;
}

// COLORREF colours the sources are made of.
constexpr ULONG kWhite = 0xFFFFFF, kBlack = 0x000000, kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000,
                kYellow = 0x00FFFF;

inline HPALETTE DevicePalette() {
  static HPALETTE pal = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  return pal;
}

// A source bitmap of any format with a known colour per pixel, and its translation onto the
// device's RGB palette.
class Source {
 public:
  // palette: the colours the pixels take (indexed formats: the palette itself, in order).
  Source(ULONG format, LONG cx, LONG cy, bool bottomUp, bool padded, std::vector<ULONG> palette, std::mt19937& rng)
      : format_(format), cx_(cx), cy_(cy), bottomUp_(bottomUp), palette_(std::move(palette)) {
    bpp_ = FormatPixelBits(format);
    const LONG packed = LONG(FormatRowBytes(format, DWORD(cx)));
    stride_ = padded ? packed + 4 : packed;
    bits_.assign(size_t(stride_) * size_t(cy), 0);
    index_.resize(size_t(cx) * size_t(cy));
    for (LONG y = 0; y < cy; ++y)
      for (LONG x = 0; x < cx; ++x) {
        const int i = int(rng() % palette_.size());
        index_[size_t(y) * size_t(cx) + size_t(x)] = i;
        Put(x, y, i);
      }
    so_.iType = STYPE_BITMAP;
    so_.iBitmapFormat = format;
    so_.sizlBitmap = {cx, cy};
    so_.cjBits = ULONG(bits_.size());
    so_.pvBits = bits_.data();
    if (bottomUp) {
      so_.pvScan0 = bits_.data() + size_t(cy - 1) * size_t(stride_);
      so_.lDelta = -stride_;
    } else {
      so_.pvScan0 = bits_.data();
      so_.lDelta = stride_;
      so_.fjBitmap = BMF_TOPDOWN;
    }
    if (bpp_ <= 8) {
      std::vector<ULONG> entries(size_t(1) << bpp_, kWhite);
      for (size_t i = 0; i < palette_.size() && i < entries.size(); ++i) entries[i] = palette_[i];
      pal_ = EngCreatePalette(PAL_INDEXED, ULONG(entries.size()), entries.data(), 0, 0, 0);
    } else if (bpp_ == 16) {
      pal_ = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0x7C00, 0x03E0, 0x001F);
    } else if (bpp_ == 24) {
      pal_ = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
    } else {
      pal_ = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0xFF0000, 0x00FF00, 0x0000FF);
    }
    xlate_ = zrkv::CreateXlate(pal_, DevicePalette());
  }
  ~Source() {
    zrkv::DeleteXlate(xlate_);
    EngDeletePalette(pal_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  SURFOBJ* so() { return &so_; }
  XLATEOBJ* xlate() { return xlate_; }
  LONG cx() const { return cx_; }
  LONG cy() const { return cy_; }
  // COLORREF of pixel (x, y).
  ULONG At(LONG x, LONG y) const { return palette_[size_t(index_[size_t(y) * size_t(cx_) + size_t(x)])]; }
  void Set(LONG x, LONG y, int i) {
    index_[size_t(y) * size_t(cx_) + size_t(x)] = i;
    Put(x, y, i);
  }

 private:
  void Put(LONG x, LONG y, int i) {
    BYTE* row = bits_.data() + size_t(bottomUp_ ? cy_ - 1 - y : y) * size_t(stride_);
    const ULONG c = palette_[size_t(i)];
    const ULONG r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    switch (bpp_) {
      case 1: row[x / 8] = BYTE((row[x / 8] & ~(0x80 >> (x % 8))) | ((i & 1) << (7 - x % 8))); break;
      case 4: row[x / 2] = BYTE((row[x / 2] & ((x & 1) ? 0xF0 : 0x0F)) | (i << ((x & 1) ? 0 : 4))); break;
      case 8: row[x] = BYTE(i); break;
      case 16: {
        const ULONG v = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
        row[2 * x] = BYTE(v), row[2 * x + 1] = BYTE(v >> 8);
        break;
      }
      case 24: row[3 * x] = BYTE(b), row[3 * x + 1] = BYTE(g), row[3 * x + 2] = BYTE(r); break;
      default: row[4 * x] = BYTE(b), row[4 * x + 1] = BYTE(g), row[4 * x + 2] = BYTE(r), row[4 * x + 3] = 0x5A; break;
    }
  }
  ULONG format_;
  LONG cx_, cy_;
  bool bottomUp_;
  DWORD bpp_;
  LONG stride_;
  std::vector<ULONG> palette_;
  std::vector<int> index_;
  std::vector<BYTE> bits_;
  SURFOBJ so_ = {};
  HPALETTE pal_ = nullptr;
  XLATEOBJ* xlate_ = nullptr;
};

using Planes = PlaneImages;
inline Planes Snapshot(const DriverPdev* d) { return SnapshotPlanes(d); }

inline void Rgb(ULONG colorref, BYTE rgb[3]) {
  rgb[0] = BYTE(colorref), rgb[1] = BYTE(colorref >> 8), rgb[2] = BYTE(colorref >> 16);
}

}  // namespace image
}  // namespace raster_test

namespace raster_test {
namespace image {

// Calls the engine makes back into the blit hooks.
inline int g_bitBltCalls = 0, g_copyBitsCalls = 0;
inline BOOL APIENTRY CountingBitBlt(SURFOBJ* t, SURFOBJ* s, SURFOBJ* m, CLIPOBJ* c, XLATEOBJ* x, RECTL* r, POINTL* sp,
                                    POINTL* mp, BRUSHOBJ* b, POINTL* bo, ROP4 rop4) {
  ++g_bitBltCalls;
  return DrvBitBlt(t, s, m, c, x, r, sp, mp, b, bo, rop4);
}
inline BOOL APIENTRY CountingCopyBits(SURFOBJ* t, SURFOBJ* s, CLIPOBJ* c, XLATEOBJ* x, RECTL* r, POINTL* sp) {
  ++g_copyBitsCalls;
  return DrvCopyBits(t, s, c, x, r, sp);
}

// The device surface of a RasterPdev as the engine knows it: an engine device with the blit
// hooks, so that the engine's services call the driver back.
class EngineDevice {
 public:
  explicit EngineDevice(DriverPdev* pdev) {
    static DRVFN fns[] = {{INDEX_DrvBitBlt, reinterpret_cast<PFN>(&CountingBitBlt)},
                          {INDEX_DrvCopyBits, reinterpret_cast<PFN>(&CountingCopyBits)}};
    DRVENABLEDATA ded = {DDI_DRIVER_VERSION_NT5, ULONG(std::size(fns)), fns};
    hdev_ = zrkv::CreateEngineDevice(&ded, reinterpret_cast<DHPDEV>(pdev), 0, nullptr);
    hsurf_ = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(pdev), pdev->sizlPage, BMF_24BPP);
    if (hdev_ && hsurf_ && EngAssociateSurface(hsurf_, hdev_, HOOK_BITBLT | HOOK_COPYBITS)) so_ = EngLockSurface(hsurf_);
    g_bitBltCalls = g_copyBitsCalls = 0;
  }
  ~EngineDevice() {
    if (so_) EngUnlockSurface(so_);
    if (hsurf_) EngDeleteSurface(hsurf_);
    if (hdev_) zrkv::DeleteEngineDevice(hdev_);
  }
  EngineDevice(const EngineDevice&) = delete;
  EngineDevice& operator=(const EngineDevice&) = delete;
  SURFOBJ* so() const { return so_; }

 private:
  HDEV hdev_ = nullptr;
  HSURF hsurf_ = nullptr;
  SURFOBJ* so_ = nullptr;
};

// An engine bitmap, locked.
class EngineBitmap {
 public:
  EngineBitmap(LONG cx, LONG cy, ULONG format, BYTE fill) {
    hsurf_ = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{cx, cy}, 0, format, BMF_TOPDOWN, nullptr));
    so_ = hsurf_ ? EngLockSurface(hsurf_) : nullptr;
    if (so_) memset(so_->pvBits, fill, so_->cjBits);
  }
  ~EngineBitmap() {
    if (so_) EngUnlockSurface(so_);
    if (hsurf_) EngDeleteSurface(hsurf_);
  }
  EngineBitmap(const EngineBitmap&) = delete;
  EngineBitmap& operator=(const EngineBitmap&) = delete;
  SURFOBJ* so() const { return so_; }
  HSURF hsurf() const { return hsurf_; }
  const BYTE* Pixel(LONG x, LONG y) const {
    return static_cast<const BYTE*>(so_->pvScan0) + LONG64(y) * so_->lDelta + 3 * x;
  }

 private:
  HSURF hsurf_ = nullptr;
  SURFOBJ* so_ = nullptr;
};

// The dots of a logical rectangle, cut to the page.
inline std::vector<BYTE> MappedPlane(const DriverPdev* d, RECTL r) {
  std::vector<BYTE> plane(size_t(d->cbPlaneLine) * d->cyPageAlloc, 0);
  r = {std::max<LONG>(std::min(r.left, r.right), 0), std::max<LONG>(std::min(r.top, r.bottom), 0),
       std::min(std::max(r.left, r.right), d->sizlPage.cx), std::min(std::max(r.top, r.bottom), d->sizlPage.cy)};
  if (r.left >= r.right || r.top >= r.bottom) return plane;
  MapRectToPlanes(d, &r);
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) SetPlaneDot(plane, d->cbPlaneLine, x, y, 1);
  return plane;
}

}  // namespace image
}  // namespace raster_test
