// The four blit hooks and who draws each call: the engine on the band bitmap in EngineBandMode,
// the page-plane rasterizer in PagePlaneMode, the engine on the caller's own bitmaps otherwise.
// Also the mask-through-brush path of the two ROP4s that select a brush by the source, and the
// two source helpers of the image members.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hooks.h"
#include "plane_blit.h"
#include "rotate.h"

namespace {

// The device's record behind the device surface; null for every other surface.
DriverPdev* DevicePdev(SURFOBJ* so) {
  // For any surface that is not the device surface the record is not looked up at all, so callers
  // decide beforehand whether null means "let the engine draw" or "fail".
  if (!so || so->iType != STYPE_DEVICE) return nullptr;
  auto* pdev = reinterpret_cast<DriverPdev*>(so->dhpdev);
  return PdevValid(pdev) ? pdev : nullptr;
}

// Runs f on the band bitmap, locked for the length of the call.
template <class F>
BOOL OnBand(DriverPdev* pdev, F&& f) {
  // A missing handle and a failed lock both end in FALSE before f runs, so the lambdas passed here
  // may use their band without a null test. The result is kept in a variable so that the unlock
  // follows the drawing.
  SURFOBJ* band = pdev->hsurfPrimary ? EngLockSurface(pdev->hsurfPrimary) : nullptr;
  if (!band) return FALSE;
  const BOOL result = f(band);
  EngUnlockSurface(band);
  return result;
}

// Raw value of pixel x, with no translation and no range check, so x must lie inside the row.
// Packed formats keep the leftmost pixel in the high bits: at 1 bit, x = 10 reads byte 1 shifted
// right by 5; at 4 bits, x = 3 reads the low half of byte 1.
ULONG PixelAt(const BYTE* row, LONG x, ULONG format) {
  switch (format) {
    case BMF_1BPP: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case BMF_4BPP: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case BMF_8BPP: return row[x];
    case BMF_16BPP: return ULONG(row[2 * SIZE_T(x)]) | ULONG(row[2 * SIZE_T(x) + 1]) << 8;
    case BMF_24BPP: {
      const BYTE* p = row + 3 * SIZE_T(x);
      return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16;
    }
    // Any other format is read as four bytes. The callers test Readable first, which turns down a
    // format without a pixel size. The memcpy avoids an unaligned 32-bit read.
    default: {
      ULONG v;
      memcpy(&v, row + 4 * SIZE_T(x), 4);
      return v;
    }
  }
}

bool Readable(const SURFOBJ* so) {
  const DWORD bpp = so ? FormatPixelBits(so->iBitmapFormat) : 0;
  return bpp && SurfaceRowsReadable(so, bpp);
}

// Translated values, remembered for the indexed formats so that a whole source costs one
// translation per index.
struct Translator {
  // Null means no translation: the raw pixel value is handed back.
  XLATEOBJ* xlate;
  // Filled when there is a translation and the format is indexed. Otherwise it stays
  // uninitialised, and operator() returns or branches away before reading it.
  ULONG table[256];
  bool indexed;
  // A memory of one value for direct-colour pixels, so that a run of equal pixels costs a single
  // XLATEOBJ_iXlate call.
  ULONG last = 0, lastOut = 0;
  // Needed because last starts at 0, which is also a real pixel value: without the flag a first
  // pixel of 0 would come back as 0, untranslated.
  bool haveLast = false;
  Translator(XLATEOBJ* x, ULONG format) : xlate(x), indexed(format == BMF_1BPP || format == BMF_4BPP || format == BMF_8BPP) {
    if (xlate && indexed)
      for (ULONG i = 0; i < 256; ++i) table[i] = XLATEOBJ_iXlate(xlate, i);
  }
  ULONG operator()(ULONG v) {
    if (!xlate) return v;
    if (indexed) return table[v & 0xFF];
    if (!haveLast || v != last) {
      last = v;
      lastOut = XLATEOBJ_iXlate(xlate, v);
      haveLast = true;
    }
    return lastOut;
  }
};

// Turns the source into a 1-bit mask of the same size, 1 where the brush is to appear, then draws
// the brush through that mask without any source. The mask surface lives for this call alone.
BOOL MaskThroughBrush(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* rect,
                      POINTL* sourcePoint, BRUSHOBJ* brush, POINTL* brushOrigin, ROP4 rop4) {
  if (!source || !Readable(source)) return FALSE;
  // ROP 0xB8 paints the brush where the source is 0 and keeps the target where it is 1; 0xE2 does
  // the opposite. As a mask bit of 1 means brush, 0xB8 needs the bits inverted.
  DWORD invert = (rop4 & 0xFFFF) == 0xB8B8 ? 1 : 0;
  // Rows padded to 32 bits, and never shorter than a source row: the 1-bit copy takes whole rows.
  const SIZEL size = source->sizlBitmap;
  const LONG64 padded = (LONG64(size.cx) + 31) / 32 * 4;
  // The stride may be negative for a bottom-up source, hence the absolute value. A source 100 dots
  // wide pads to 16 bytes, but with a stride of 20 the mask row becomes 20.
  const LONG64 row = std::max<LONG64>(padded, std::llabs(LONG64(source->lDelta)));
  // EngCreateBitmap takes the row length as a LONG, so a larger value would turn negative in the
  // cast below.
  if (row > 0x7FFFFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  HSURF hsurf = reinterpret_cast<HSURF>(EngCreateBitmap(size, LONG(row), BMF_1BPP, BMF_TOPDOWN, nullptr));
  SURFOBJ* maskSo = hsurf ? EngLockSurface(hsurf) : nullptr;
  if (!maskSo) {
    // Nothing can be drawn without the mask: the call failed.
    if (hsurf) EngDeleteSurface(hsurf);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // CopyMonoSource copies 1-bit rows without translating them, so a palette that maps 0 to white
  // and 1 to black is allowed for here. The XOR lets this cancel the inversion of 0xB8. Deeper
  // formats are translated pixel by pixel in the copy.
  if (source->iBitmapFormat == BMF_1BPP && xlate) {
    if ((XLATEOBJ_iXlate(xlate, 0) & 0xFFFFFF) == 0xFFFFFF && (XLATEOBJ_iXlate(xlate, 1) & 0xFFFFFF) == 0) invert ^= 1;
  }
  CopyMonoSource(source, maskSo, xlate, invert);
  // The mask has the source's coordinates, so the source point serves as the mask point; a null
  // point means the origin.
  POINTL maskPoint = sourcePoint ? *sourcePoint : POINTL{0, 0};
  // In 0xAAF0 the low byte applies where the mask is 1 and copies the brush (0xF0); the high byte
  // applies where it is 0 and leaves the target as it is (0xAA).
  const BOOL result =
      PlaneBitBlt(target, nullptr, maskSo, clip, xlate, rect, nullptr, &maskPoint, brush, brushOrigin, 0xAAF0);
  EngUnlockSurface(maskSo);
  EngDeleteSurface(hsurf);
  return result;
}

}  // namespace

// Makes a 1-bit copy of the source: 1-bit rows are copied whole, other formats dot by dot through
// the translation. Unsuitable surfaces return without writing, and the caller gets no sign of it.
void CopyMonoSource(SURFOBJ* source, SURFOBJ* target, XLATEOBJ* xlate, DWORD invert) {
  if (!Readable(source) || !target || target->iBitmapFormat != BMF_1BPP || !Readable(target)) return;
  const LONG rows = std::min(source->sizlBitmap.cy, target->sizlBitmap.cy);
  const LONG64 targetRow = LONG64(std::llabs(LONG64(target->lDelta)));
  if (source->iBitmapFormat == BMF_1BPP) {
    // The shorter of the two strides bounds the copy, so neither row is overrun. Padding bits are
    // copied, and inverted, along with the pixels.
    const SIZE_T bytes = SIZE_T(std::min<LONG64>(std::llabs(LONG64(source->lDelta)), targetRow));
    for (LONG y = 0; y < rows; ++y) {
      // pvScan0 is the top row, and a negative lDelta walks up through a bottom-up bitmap. The
      // 64-bit product keeps y * lDelta from overflowing.
      const BYTE* s = static_cast<const BYTE*>(source->pvScan0) + LONG64(y) * source->lDelta;
      BYTE* t = static_cast<BYTE*>(target->pvScan0) + LONG64(y) * target->lDelta;
      if (!invert) {
        memcpy(t, s, bytes);
      } else {
        for (SIZE_T i = 0; i < bytes; ++i) t[i] = BYTE(~s[i]);
      }
    }
    return;
  }
  Translator translate(xlate, source->iBitmapFormat);
  // Limits the width to the dots a target row can hold, which keeps the byte writes below inside
  // it.
  const LONG cx = LONG(std::min<LONG64>(source->sizlBitmap.cx, targetRow * 8));
  for (LONG y = 0; y < rows; ++y) {
    const BYTE* s = static_cast<const BYTE*>(source->pvScan0) + LONG64(y) * source->lDelta;
    BYTE* t = static_cast<BYTE*>(target->pvScan0) + LONG64(y) * target->lDelta;
    BYTE acc = 0;
    for (LONG x = 0; x < cx; ++x) {
      // Any translated value other than 0 counts as set, and invert flips that: with invert 1, a
      // pixel of 0 sets its bit.
      const bool set = (translate(PixelAt(s, x, source->iBitmapFormat)) != 0) != (invert != 0);
      if (set) acc |= BYTE(0x80 >> (x & 7));
      // A byte is stored when full or at the last dot. With cx = 10, byte 0 is written at x = 7
      // and byte 1 at x = 9, its six unused low bits left 0 even when inverting.
      if ((x & 7) == 7 || x == cx - 1) {
        t[x >> 3] = acc;
        acc = 0;
      }
    }
  }
}

// Stops at the first pixel that is neither 0 nor exactly 0xFFFFFF after translation. A value with
// bits set above the low 24 therefore fails, and without a translation the raw indices are
// compared.
BOOL IsBlackWhiteSource(SURFOBJ* source, XLATEOBJ* xlate) {
  if (!Readable(source)) return FALSE;
  Translator translate(xlate, source->iBitmapFormat);
  for (LONG y = 0; y < source->sizlBitmap.cy; ++y) {
    const BYTE* row = static_cast<const BYTE*>(source->pvScan0) + LONG64(y) * source->lDelta;
    for (LONG x = 0; x < source->sizlBitmap.cx; ++x) {
      const ULONG v = translate(PixelAt(row, x, source->iBitmapFormat));
      if (v != 0 && v != 0xFFFFFF) return FALSE;
    }
  }
  return TRUE;
}

BOOL APIENTRY DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                        RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                        ROP4 rop4) {
  if (!psoTrg) return FALSE;
  if (psoTrg->iType != STYPE_DEVICE)
    return EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
  DriverPdev* pdev = DevicePdev(psoTrg);
  if (!pdev) return FALSE;
  if (EngineBandMode(pdev))
    return OnBand(pdev, [&](SURFOBJ* band) {
      return EngBitBlt(band, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
    });
  // Equal high and low bytes mean the operation is the same on both sides of a mask, so psoMask is
  // not handed on for these two codes. The test follows the band branch because there the engine
  // gets every ROP4 unchanged.
  const ROP4 r = rop4 & 0xFFFF;
  if (r == 0xB8B8 || r == 0xE2E2)
    return MaskThroughBrush(psoTrg, psoSrc, pco, pxlo, prclTrg, pptlSrc, pbo, pptlBrush, rop4);
  return PlaneBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
}

BOOL APIENTRY DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                          POINTL* pptlSrc) {
  const bool toDevice = psoDest && psoDest->iType == STYPE_DEVICE;
  const bool fromDevice = psoSrc && psoSrc->iType == STYPE_DEVICE;
  if (!toDevice && !fromDevice) return EngCopyBits(psoDest, psoSrc, pco, pxlo, prclDest, pptlSrc);
  // When both surfaces are the device, the record is taken from the source.
  DriverPdev* pdev = fromDevice ? DevicePdev(psoSrc) : DevicePdev(psoDest);
  if (!pdev) return FALSE;
  if (EngineBandMode(pdev)) {
    // The device surface's pixels are those of the band bitmap, as target and as source.
    return OnBand(pdev, [&](SURFOBJ* band) {
      return EngCopyBits(toDevice ? band : psoDest, fromDevice ? band : psoSrc, pco, pxlo, prclDest, pptlSrc);
    });
  }
  if (fromDevice) {
    // The planes cannot be read back: what the caller reads is white paper, inside the clipped
    // target rectangle only.
    if (toDevice || !prclDest) return TRUE;
    // 0xFFFF is the whiteness operation in both bytes; it needs no source, brush or mask, which is
    // why they can all be null.
    return EngBitBlt(psoDest, nullptr, nullptr, pco, nullptr, prclDest, nullptr, nullptr, nullptr, nullptr, 0xFFFF);
  }
  return PlaneCopyBits(psoDest, psoSrc, pco, pxlo, prclDest, pptlSrc);
}

BOOL APIENTRY DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                            COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                            POINTL* pptlMask, ULONG iMode) {
  if (!psoDest) return FALSE;
  if (psoDest->iType != STYPE_DEVICE)
    return EngStretchBlt(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, iMode);
  DriverPdev* pdev = DevicePdev(psoDest);
  if (!pdev) return FALSE;
  if (EngineBandMode(pdev))
    return OnBand(pdev, [&](SURFOBJ* band) {
      return EngStretchBlt(band, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, iMode);
    });
  return PlaneStretchBlt(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, iMode);
}

BOOL APIENTRY DrvStretchBltROP(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                               XLATEOBJ* pxlo, COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest,
                               RECTL* prclSrc, POINTL* pptlMask, ULONG iMode, BRUSHOBJ* pbo, DWORD rop4) {
  if (!psoDest) return FALSE;
  if (psoDest->iType != STYPE_DEVICE) {
    // In PagePlaneMode a bitmap of the device takes no stretch with a raster operation.
    auto* owner = reinterpret_cast<DriverPdev*>(psoDest->dhpdev);
    // The owner is read straight from dhpdev because DevicePdev returns null for a bitmap. TRUE
    // reports success although nothing is drawn; a bitmap without a valid record still goes to the
    // engine.
    if (PdevValid(owner) && !EngineBandMode(owner)) return TRUE;
    return EngStretchBltROP(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, iMode,
                            pbo, rop4);
  }
  DriverPdev* pdev = DevicePdev(psoDest);
  if (!pdev) return FALSE;
  if (EngineBandMode(pdev))
    return OnBand(pdev, [&](SURFOBJ* band) {
      return EngStretchBltROP(band, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, iMode,
                              pbo, rop4);
    });
  return PlaneStretchBltROP(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask, iMode,
                            pbo, rop4);
}
