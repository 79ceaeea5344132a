// The built-in dither tables, the DitherColor pattern built from them and the devmode's tone
// adjustments, and DrvDitherColor.
#include "dither.h"

#include <cstddef>
#include <cstring>

#include "hooks.h"

namespace {

// A built-in dither table: u16 width, u16 height, a 256-byte tone curve, the threshold matrix.
template <int N>
struct DitherTableImage {
  WORD width;
  WORD height;
  BYTE curve[256];
  BYTE matrix[N * N];
};

// An ordered threshold matrix of levels 1..255 (Bayer order) with the identity tone curve.
template <int N>
constexpr DitherTableImage<N> MakeDitherTable() {
  DitherTableImage<N> t{};
  t.width = N;
  t.height = N;
  for (int i = 0; i < 256; ++i) t.curve[i] = BYTE(i);
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      int v = 0;
      for (int bit = N / 2; bit > 0; bit /= 2) {
        const int xb = (x & bit) ? 1 : 0;
        const int yb = (y & bit) ? 1 : 0;
        v = v * 4 + (xb ^ yb) * 2 + yb;
      }
      t.matrix[y * N + x] = BYTE(1 + (v * 254) / (N * N - 1));
    }
  }
  return t;
}

constexpr auto kDitherCoarse = MakeDitherTable<16>();
constexpr auto kDitherFine = MakeDitherTable<32>();
constexpr size_t kDitherCurveOffset = offsetof(DitherTableImage<16>, curve);
constexpr size_t kDitherMatrixOffset = offsetof(DitherTableImage<16>, matrix);
static_assert(kDitherMatrixOffset == offsetof(DitherTableImage<32>, matrix));

WORD TableWord(const BYTE* table, int index) {
  WORD w;
  memcpy(&w, table + index * 2, 2);
  return w;
}

// The ramp of the tone adjustments a (shadow end) and b (highlight end) at x = 255 L; unsigned
// arithmetic with truncating divisions, every divisor tested by the range it is used in.
DWORD Ramp(ULONG64 a, ULONG64 b, ULONG64 L) {
  const ULONG64 x = 255 * L;
  const ULONG64 g = (255 - a) * b, h = 255 * (255 - a), f = a * b;
  const ULONG64 l = (255 - b) * (255 - a), m = (255 - b) * a;
  if (x < g) return DWORD(m * 255 * L / g);
  if (x < h) return b == 255 || l == 0 ? 0 : DWORD(f * (x - g) / l + m);
  if (x < 65025 - f) return b == 255 || m == 0 ? 65025 : DWORD(255 * a + g * (x - h) / m);
  if (b == 0 || f == 0) return DWORD(255 * a);
  return DWORD(l * (x + f - 65025) / f + m + 255 * b);
}

// The tone the ramp value D reaches through the curve, interpolated; the mirrored form reads the
// curve from its other end. Signed, and clamped to 0..255: the mirrored form dips below 0 at the
// top of the ramp.
int RampTone(DWORD D, const BYTE* curve, bool mirror) {
  const DWORD p = D / 255, r = D % 255;
  if (p >= 255) return curve[255];
  int e;
  if (!mirror) {
    e = curve[p] + (int(r) * (int(curve[p + 1]) - int(curve[p])) + 127) / 255;
  } else {
    const int F = curve[255 - p];
    e = int(curve[255]) - (int(r) * (F - int(curve[254 - p])) + 127) / 255 - F;
  }
  return e < 0 ? 0 : e > 255 ? 255 : e;
}

}  // namespace

const BYTE* GetBuiltinDitherTable(BOOL fine) {
  return fine ? reinterpret_cast<const BYTE*>(&kDitherFine) : reinterpret_cast<const BYTE*>(&kDitherCoarse);
}

void ReleaseDitherPattern(DriverPdev* pdev) {
  if (!pdev->pDitherPattern) return;
  if (pdev->pDitherTable && pdev->pDitherPattern == pdev->pDitherTable + kDitherMatrixOffset) {
    pdev->pDitherPattern = nullptr;
    return;
  }
  GlobalFree(pdev->pDitherPattern);
  pdev->pDitherPattern = nullptr;
}

BOOL BuildDitherPattern(DWORD a, DWORD b, const BYTE* curve, SIZEL matrixSize, const BYTE* matrix, SIZEL patternSize,
                        BYTE* pattern, BOOL mirror, DWORD walk) {
  if (b >= 256 || a >= 256 || !curve || !matrix || !pattern) return FALSE;
  const LONG w = matrixSize.cx, h = matrixSize.cy;
  if (w <= 0 || h <= 0) return FALSE;
  const bool turned = walk == 1 || walk == 2;
  // The walks that turn the matrix need it square.
  if (turned && w != h) return FALSE;
  if (patternSize.cx < (turned ? h : w) || patternSize.cy < (turned ? w : h)) return FALSE;
  const LONG pw = patternSize.cx;
  memset(pattern, 0, SIZE_T(pw) * patternSize.cy);

  auto cell = [&](LONG i, LONG k) -> BYTE& {
    switch (walk) {
      case 1: return pattern[SIZE_T(k) * pw + (w - 1 - i)];
      case 2: return pattern[SIZE_T(w - 1 - k) * pw + (w - 1 - i)];
      default: return pattern[SIZE_T(i) * pw + k];
    }
  };
  for (DWORD L = 1; L <= 254; ++L) {
    const int e = RampTone(Ramp(a, b, L), curve, mirror != FALSE);
    for (LONG i = 0; i < h; ++i)
      for (LONG k = 0; k < w; ++k) {
        BYTE& out = cell(i, k);
        if (out == 0 && e >= matrix[SIZE_T(i) * w + k]) out = BYTE(L);
      }
  }
  for (LONG i = 0; i < h; ++i)
    for (LONG k = 0; k < w; ++k)
      if (cell(i, k) == 0) cell(i, k) = 255;
  return TRUE;
}

BOOL InitDitherTable(DriverPdev* pdev) {
  const BYTE* table = pdev->pDitherTable;
  if (!table) return FALSE;
  const LONG w = TableWord(table, 0), h = TableWord(table, 1);
  ReleaseDitherPattern(pdev);
  pdev->cxDither = DWORD(w);
  pdev->cyDither = DWORD(h);
  pdev->pDitherPattern = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, SIZE_T(w) * h));
  if (!pdev->pDitherPattern) return FALSE;

  DriverPrivate& priv = pdev->dm.priv;
  if (priv.ImageOptionBits & 0x2) {
    priv.ImageAdjustB = 255;
    priv.ImageAdjustA = 0;
  }
  DWORD walk = 0;
  SIZEL patternSize = {w, h};
  if (pdev->bTurned) {
    walk = priv.Reserved208 < 0 ? 1 : 2;
    if (w == h) patternSize = {h, w};
  }
  if (priv.ImageAdjustA >= 0 && priv.ImageAdjustA < 256 && priv.ImageAdjustB >= 0)
    BuildDitherPattern(DWORD(priv.ImageAdjustA), DWORD(priv.ImageAdjustB), table + kDitherCurveOffset, {w, h},
                       table + kDitherMatrixOffset, patternSize, pdev->pDitherPattern, (pdev->dm.priv.FlipBits & 0x4) != 0,
                       walk);
  return TRUE;
}

ULONG APIENTRY DrvDitherColor(DHPDEV dhpdev, ULONG iMode, ULONG rgb, ULONG* pul) {
  DriverPdev* pdev = reinterpret_cast<DriverPdev*>(dhpdev);
  if (!PdevValid(pdev) || !pul || !pdev->pDitherPattern) return DCR_SOLID;
  if (pdev->dm.dm.dmColor == DMCOLOR_COLOR || pdev->dm.priv.PrintMode == 0) return DCR_SOLID;
  const DWORD cx = pdev->cxDither, cy = pdev->cyDither;
  const DWORD luma = (77 * (rgb & 0xFF) + 151 * ((rgb >> 8) & 0xFF) + 28 * ((rgb >> 16) & 0xFF)) >> 8;
  const bool mono = iMode == DM_MONOCHROME;
  const DWORD rowBytes = ((mono ? cx : 24 * cx) + 31) / 8 & ~DWORD(3);
  BYTE* out = reinterpret_cast<BYTE*>(pul);
  memset(out, 0, SIZE_T(rowBytes) * cy);
  for (DWORD i = 0; i < cy; ++i) {
    BYTE* row = out + SIZE_T(i) * rowBytes;
    for (DWORD j = 0; j < cx; ++j) {
      const bool ink = luma < pdev->pDitherPattern[i * cx + j];
      if (mono) {
        if (ink) row[j / 8] |= BYTE(0x80 >> (j % 8));
      } else if (!ink) {
        // The engine reads these rows as the 24-bit pixels DEVINFO declares: white where no dot.
        memset(row + 3 * j, 0xFF, 3);
      }
    }
  }
  return DCR_DRIVER;
}
