// EngStretchBlt and EngStretchBltROP: the source (and its mask) resampled to the size of the
// target rectangle, then combined with the target by the bit-block transfer.
//
// Target pixel i of a span of n samples source pixel (2i + 1) * m / 2n of the source span of m,
// the source pixel under the target pixel's centre, so enlarging repeats pixels evenly and
// shrinking drops them evenly. A rectangle given right-to-left or bottom-to-top mirrors the
// image; both mirrored cancel out. Target pixels whose sample lies outside the source bitmap are
// left alone.
//
// Onto a surface without bits of its own (a driver's device surface) the stretch is drawn into a
// temporary bitmap of the source's format, which is handed back to the driver's DrvCopyBits (a
// plain copy) or DrvBitBlt, as the graphics engine does for a driver that leaves a stretch to it.
//
// Modes: BLACKONWHITE and WHITEONBLACK keep, where pixels are dropped, their AND and their OR so
// that thin lines of the kept colour survive shrinking, as on Windows. HALFTONE gives each target
// pixel the average colour of the source area under it, each source pixel weighted by the part
// of it that area covers; the colours are read through the source's palette and the average
// handed on as 32-bit RGB, translated to the target. A source whose colours the engine cannot
// read (indices without a palette) is drawn as COLORONCOLOR. The dither of Windows' halftone is
// left to the device: the printer's graphics DLL halftones the band afterwards. COLORADJUSTMENT
// is read by no mode.
#include "gdi/engine/engine.h"
#include "gdi/engine/pixels.h"

#include <wingdi.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

ZRKV_INTERNAL_NAMESPACE {

namespace {

// One axis of the resampling, for the target pixels [first, first + count) of the target span.
struct Axis {
  LONGLONG trgStart = 0, trgLen = 0;  // normalised target span
  LONGLONG srcStart = 0, srcLen = 0;  // normalised source span
  bool mirror = false;

  // Source pixel for target pixel t (target coordinates), and the last source pixel before the
  // next target pixel's sample (the pixels a shrink drops into this one).
  LONGLONG Sample(LONGLONG t) const {
    LONGLONG i = t - trgStart;
    if (mirror) i = trgLen - 1 - i;
    return srcStart + LONGLONG((__int128(2 * i + 1) * srcLen) / (2 * trgLen));
  }
  // The source pixels [lo, hi] that target pixel t stands for.
  void Covered(LONGLONG t, LONGLONG *lo, LONGLONG *hi) const {
    LONGLONG i = t - trgStart;
    if (mirror) i = trgLen - 1 - i;
    *lo = srcStart + LONGLONG(__int128(i) * srcLen / trgLen);
    *hi = std::max(*lo, srcStart + LONGLONG(__int128(i + 1) * srcLen / trgLen) - 1);
  }
};

bool MakeAxis(LONG t0, LONG t1, LONG s0, LONG s1, Axis *a) {
  bool tFlip = t1 < t0, sFlip = s1 < s0;
  a->trgStart = tFlip ? t1 : t0;
  a->trgLen = tFlip ? LONGLONG(t0) - t1 : LONGLONG(t1) - t0;
  a->srcStart = sFlip ? s1 : s0;
  a->srcLen = sFlip ? LONGLONG(s0) - s1 : LONGLONG(s1) - s0;
  a->mirror = tFlip != sFlip;
  return a->trgLen > 0 && a->srcLen > 0;
}

// The target pixels [*lo, *hi) within [lo, hi) whose samples lie inside [0, size) of the source.
void KeepInside(const Axis &a, LONG size, LONGLONG *lo, LONGLONG *hi) {
  while (*lo < *hi && (a.Sample(*lo) < 0 || a.Sample(*lo) >= size)) ++*lo;
  while (*hi > *lo && (a.Sample(*hi - 1) < 0 || a.Sample(*hi - 1) >= size)) --*hi;
}

// Fills out (cx x cy, in the source's format) with the resampled source. Only the source columns
// between the first and last pixel the target row stands for are read: a row can be far wider
// than the part stretched.
void Resample(const PixelView &src, const PixelView &out, const Axis &ax, const Axis &ay,
              LONG x0, LONG y0, ULONG iMode, bool isMask) {
  LONG cx = out.cx, cy = out.cy;
  bool combine = (iMode == BLACKONWHITE || iMode == WHITEONBLACK) &&
                 (ax.srcLen > ax.trgLen || ay.srcLen > ay.trgLen);
  // The source columns [colLo, colHi] the target pixels reach (samples are monotonic in x).
  LONGLONG colLo, colHi;
  if (combine) {
    LONGLONG lo0, hi0, lo1, hi1;
    ax.Covered(x0, &lo0, &hi0);
    ax.Covered(x0 + cx - 1, &lo1, &hi1);
    colLo = std::max<LONGLONG>(std::min(lo0, lo1), 0);
    colHi = std::min<LONGLONG>(std::max(hi0, hi1), src.cx - 1);
  } else {
    LONGLONG a = ax.Sample(x0), b = ax.Sample(x0 + cx - 1);
    colLo = std::min(a, b);
    colHi = std::max(a, b);
  }
  LONG cols = LONG(colHi - colLo + 1);
  std::vector<LONGLONG> sx(static_cast<size_t>(cx));
  for (LONG i = 0; i < cx; ++i) sx[size_t(i)] = ax.Sample(x0 + i) - colLo;
  std::vector<uint32_t> srow(static_cast<size_t>(cols)), orow(static_cast<size_t>(cx)), acc(static_cast<size_t>(cx));
  // The source columns each target column stands for, relative to colLo: the same on every row,
  // so found once, not divided anew for every column of every source row.
  std::vector<LONG> spanLo, spanHi;
  std::vector<uint32_t> columns;  // the source rows a target row stands for, combined per column
  if (combine) {
    columns.resize(static_cast<size_t>(cols));
    spanLo.resize(static_cast<size_t>(cx));
    spanHi.resize(static_cast<size_t>(cx));
    for (LONG i = 0; i < cx; ++i) {
      LONGLONG xlo, xhi;
      ax.Covered(x0 + i, &xlo, &xhi);
      spanLo[size_t(i)] = LONG(std::max<LONGLONG>(xlo, colLo) - colLo);
      spanHi[size_t(i)] = LONG(std::min<LONGLONG>(xhi, colHi) - colLo);
    }
  }
  auto readRow = [&](LONG sy) {
    if (isMask)
      ReadMaskRow(src, LONG(colLo), sy, cols, srow.data());
    else
      ReadRow(src, LONG(colLo), sy, cols, srow.data());
  };
  for (LONG j = 0; j < cy; ++j) {
    if (!combine) {
      readRow(LONG(ay.Sample(y0 + j)));
      for (LONG i = 0; i < cx; ++i) orow[size_t(i)] = srow[size_t(sx[size_t(i)])];
      WriteRow(out, 0, j, cx, orow.data());
      continue;
    }
    // AND (black on white) or OR (white on black) of every source pixel the target pixel
    // stands for.
    bool andMode = iMode == BLACKONWHITE;
    LONGLONG ylo, yhi;
    ay.Covered(y0 + j, &ylo, &yhi);
    ylo = std::max<LONGLONG>(ylo, 0);
    yhi = std::min<LONGLONG>(yhi, src.cy - 1);
    // The source rows are combined column by column first, then each target pixel combines the
    // columns it stands for: the same pixels in another order, at the cost of the source's
    // columns a row instead of the target's (an image a few pixels wide spread over the page).
    const uint32_t none = andMode ? 0xFFFFFFFFu : 0u;
    std::fill(columns.begin(), columns.end(), none);
    for (LONGLONG sy = ylo; sy <= yhi; ++sy) {
      readRow(LONG(sy));
      if (andMode)
        for (size_t c = 0; c < columns.size(); ++c) columns[c] &= srow[c];
      else
        for (size_t c = 0; c < columns.size(); ++c) columns[c] |= srow[c];
    }
    for (LONG i = 0; i < cx; ++i) {
      uint32_t v = none;
      for (LONG sxi = spanLo[size_t(i)]; sxi <= spanHi[size_t(i)]; ++sxi)
        v = andMode ? v & columns[size_t(sxi)] : v | columns[size_t(sxi)];
      acc[size_t(i)] = v;
    }
    WriteRow(out, 0, j, cx, acc.data());
  }
}

// The source pixels one target pixel of a HALFTONE stretch averages along an axis, with the
// share of the target pixel's area each covers (the shares add up to 1). Target pixel i stands
// for the source span [i * srcLen / trgLen, (i + 1) * srcLen / trgLen); only pixels inside
// [0, size) of the bitmap count, their shares made up to 1 again.
struct Share {
  LONG pixel;
  double weight;
};
void AreaShares(const Axis &a, LONGLONG t, LONG size, std::vector<Share> *out) {
  out->clear();
  LONGLONG i = t - a.trgStart;
  if (a.mirror) i = a.trgLen - 1 - i;
  // In units of 1 / trgLen of a source pixel: the span is [lo, hi), pixel k is [k, k + 1) trgLen.
  const __int128 lo = __int128(i) * a.srcLen, hi = lo + a.srcLen;
  const LONGLONG first = LONGLONG(lo / a.trgLen), last = LONGLONG((hi - 1) / a.trgLen);
  double total = 0;
  for (LONGLONG k = first; k <= last; ++k) {
    const LONGLONG p = a.srcStart + k;
    if (p < 0 || p >= size) continue;
    const __int128 from = std::max<__int128>(lo, __int128(k) * a.trgLen);
    const __int128 to = std::min<__int128>(hi, __int128(k + 1) * a.trgLen);
    const double w = double(to - from);
    out->push_back({LONG(p), w});
    total += w;
  }
  for (Share &s : *out) s.weight /= total;
}

// Reads source pixels as 8-bit channels: through the palette (as 0x00RRGGBB), or, for a source in
// the target's own format, its bytes as they are.
struct Channels {
  const EngPalette *palette = nullptr;  // null: the bytes themselves
  uint32_t operator()(uint32_t v) const {
    if (!palette) return v;
    const ULONG rgb = PaletteRgb(*palette, v);
    return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
  }
};

// Fills out with the area average of the source, four 8-bit channels a pixel.
void Average(const PixelView &src, const PixelView &out, const Axis &ax, const Axis &ay, LONG x0, LONG y0,
             const Channels &channels) {
  const LONG cx = out.cx, cy = out.cy;
  std::vector<std::vector<Share>> across(static_cast<size_t>(cx));
  LONG colLo = src.cx, colHi = -1;
  for (LONG i = 0; i < cx; ++i) {
    AreaShares(ax, x0 + i, src.cx, &across[size_t(i)]);
    for (const Share &s : across[size_t(i)]) colLo = std::min(colLo, s.pixel), colHi = std::max(colHi, s.pixel);
  }
  if (colHi < colLo) return;
  const LONG cols = colHi - colLo + 1;
  std::vector<uint32_t> srow(static_cast<size_t>(cols)), orow(static_cast<size_t>(cx));
  std::vector<double> column(static_cast<size_t>(cols) * 4);
  std::vector<Share> down;
  for (LONG j = 0; j < cy; ++j) {
    AreaShares(ay, y0 + j, src.cy, &down);
    std::fill(column.begin(), column.end(), 0.0);
    for (const Share &r : down) {
      ReadRow(src, colLo, r.pixel, cols, srow.data());
      for (LONG c = 0; c < cols; ++c) {
        const uint32_t v = channels(srow[size_t(c)]);
        double *acc = &column[size_t(c) * 4];
        for (int k = 0; k < 4; ++k) acc[k] += r.weight * double((v >> (8 * k)) & 0xFF);
      }
    }
    for (LONG i = 0; i < cx; ++i) {
      double acc[4] = {0, 0, 0, 0};
      for (const Share &s : across[size_t(i)])
        for (int k = 0; k < 4; ++k) acc[k] += s.weight * column[size_t(s.pixel - colLo) * 4 + size_t(k)];
      uint32_t v = 0;
      for (int k = 0; k < 4; ++k) v |= uint32_t(std::clamp(std::lround(acc[k]), 0L, 255L)) << (8 * k);
      orow[size_t(i)] = v;
    }
    WriteRow(out, 0, j, cx, orow.data());
  }
}

// The driver's hook for a surface, when the surface hooks that call; null otherwise.
PFN SurfaceHook(SURFOBJ *pso, ULONG index, FLONG hookBit) {
  auto surface = SurfaceFromObject(pso);
  if (!surface || !pso->hdev || !(surface->flHooks & hookBit)) return nullptr;
  auto device = ReferenceDevice(pso->hdev);
  return device ? device->hooks[index] : nullptr;
}

}  // namespace

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

BOOL APIENTRY EngStretchBltROP(SURFOBJ *psoDest, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco,
                               XLATEOBJ *pxlo, COLORADJUSTMENT *pca, POINTL *pptlHTOrg,
                               RECTL *prclDest, RECTL *prclSrc, POINTL *pptlMask, ULONG iMode,
                               BRUSHOBJ *pbo, DWORD rop4) {
  (void)pca;
  PixelView dst, src, mask;
  // A surface the driver draws: only its size is known here.
  const bool driverSurface = psoDest && psoDest->iType != STYPE_BITMAP;
  if (driverSurface) {
    dst.cx = psoDest->sizlBitmap.cx;
    dst.cy = psoDest->sizlBitmap.cy;
  }
  if (!prclDest || !prclSrc || (!driverSurface && !ViewOfSurface(psoDest, &dst)) || !ViewOfSurface(psoSrc, &src) ||
      (rop4 & 0xFFFF0000) || iMode < BLACKONWHITE || iMode > HALFTONE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool masked = BYTE(rop4) != BYTE(rop4 >> 8);
  if (masked && (!psoMask || !ViewOfSurface(psoMask, &mask) || mask.bpp != 1)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Axis ax, ay;
  if (!MakeAxis(prclDest->left, prclDest->right, prclSrc->left, prclSrc->right, &ax) ||
      !MakeAxis(prclDest->top, prclDest->bottom, prclSrc->top, prclSrc->bottom, &ay))
    return TRUE;  // an empty rectangle draws nothing

  // Target pixels that can change: the rectangle cut by the surface and the clip's bounds, then
  // by where the source exists.
  LONGLONG x0 = std::max<LONGLONG>(ax.trgStart, 0), x1 = std::min<LONGLONG>(ax.trgStart + ax.trgLen, dst.cx);
  LONGLONG y0 = std::max<LONGLONG>(ay.trgStart, 0), y1 = std::min<LONGLONG>(ay.trgStart + ay.trgLen, dst.cy);
  if (pco && pco->iDComplexity != DC_TRIVIAL) {
    x0 = std::max<LONGLONG>(x0, pco->rclBounds.left);
    x1 = std::min<LONGLONG>(x1, pco->rclBounds.right);
    y0 = std::max<LONGLONG>(y0, pco->rclBounds.top);
    y1 = std::min<LONGLONG>(y1, pco->rclBounds.bottom);
  }
  if (x0 >= x1 || y0 >= y1) return TRUE;
  KeepInside(ax, src.cx, &x0, &x1);
  KeepInside(ay, src.cy, &y0, &y1);
  if (x0 >= x1 || y0 >= y1) return TRUE;

  // The mask lies over the source rectangle from its point on.
  Axis mx = ax, my = ay;
  if (masked) {
    LONGLONG mdx = (pptlMask ? pptlMask->x : 0) - ax.srcStart, mdy = (pptlMask ? pptlMask->y : 0) - ay.srcStart;
    mx.srcStart += mdx;
    my.srcStart += mdy;
    KeepInside(mx, mask.cx, &x0, &x1);
    KeepInside(my, mask.cy, &y0, &y1);
    if (x0 >= x1 || y0 >= y1) return TRUE;
  }

  // HALFTONE averages colours: through the translation's source palette into 32-bit RGB, which a
  // translation of its own takes to the target; a source in the target's format (no
  // translation) is averaged byte by byte in 24 or 32 bits.
  const EngXlate *engXlate = pxlo ? XlateFromObject(pxlo) : nullptr;
  const bool trivial = !pxlo || (pxlo->flXlate & XO_TRIVIAL);
  const EngPalette *srcPalette = nullptr;
  bool average = false;
  if (iMode == HALFTONE) {
    if (engXlate && engXlate->monoBackground == CLR_INVALID && engXlate->src.iMode != 0) {
      srcPalette = &engXlate->src;
      average = true;
    } else if (trivial && (src.bpp == 24 || src.bpp == 32)) {
      average = true;
    }
  }
  XLATEOBJ *averageXlate = nullptr;
  struct XlateHolder {
    XLATEOBJ *&p;
    ~XlateHolder() {
      if (p) DeleteXlate(p);
    }
  } holdAverageXlate{averageXlate};
  if (srcPalette) {
    EngPalette bgr;
    bgr.iMode = PAL_BGR;
    // A translation into no palette leaves values in the source's own format.
    averageXlate = CreateXlateOf(bgr, engXlate->dst.iMode != 0 ? engXlate->dst : engXlate->src);
    if (!averageXlate) return FALSE;
    pxlo = averageXlate;
  }

  LONG cx = LONG(x1 - x0), cy = LONG(y1 - y0);
  TempBitmap tsrc, tmask;
  const ULONG format = srcPalette ? BMF_32BPP : psoSrc->iBitmapFormat;
  if (!tsrc.Create(cx, cy, format) || (masked && !tmask.Create(cx, cy, BMF_1BPP))) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  try {
    PixelView out;
    ViewOfSurface(tsrc.so, &out);
    if (average)
      Average(src, out, ax, ay, LONG(x0), LONG(y0), Channels{srcPalette});
    else
      Resample(src, out, ax, ay, LONG(x0), LONG(y0), iMode, false);
    if (masked) {
      ViewOfSurface(tmask.so, &out);
      Resample(mask, out, mx, my, LONG(x0), LONG(y0), COLORONCOLOR, true);
    }
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  RECTL trg = {LONG(x0), LONG(y0), LONG(x1), LONG(y1)};
  POINTL origin = {0, 0};
  if (driverSurface) {
    if (rop4 == 0xCCCC && !masked) {
      if (auto copy = reinterpret_cast<PFN_DrvCopyBits>(SurfaceHook(psoDest, INDEX_DrvCopyBits, HOOK_COPYBITS)))
        return copy(psoDest, tsrc.so, pco, pxlo, &trg, &origin);
    }
    if (auto blt = reinterpret_cast<PFN_DrvBitBlt>(SurfaceHook(psoDest, INDEX_DrvBitBlt, HOOK_BITBLT)))
      return blt(psoDest, tsrc.so, masked ? tmask.so : nullptr, pco, pxlo, &trg, &origin, masked ? &origin : nullptr,
                 pbo, pptlHTOrg, rop4);
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return EngBitBlt(psoDest, tsrc.so, masked ? tmask.so : nullptr, pco, pxlo, &trg, &origin, &origin,
                   pbo, nullptr, rop4);
}

BOOL APIENTRY EngStretchBlt(SURFOBJ *psoDest, SURFOBJ *psoSrc, SURFOBJ *psoMask, CLIPOBJ *pco,
                            XLATEOBJ *pxlo, COLORADJUSTMENT *pca, POINTL *pptlHTOrg,
                            RECTL *prclDest, RECTL *prclSrc, POINTL *pptlMask, ULONG iMode) {
  // With a mask the source shows where the mask is 1 and the target stays where it is 0.
  return EngStretchBltROP(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc,
                          pptlMask, iMode, nullptr, psoMask ? 0xAACC : 0xCCCC);
}

ZRKV_END_API
