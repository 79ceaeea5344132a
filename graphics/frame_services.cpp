// Services of the document, screen and brush code that the PDEV life cycle calls: the built-in
// dither tables and the DitherColor pattern, the brush cache, screen sets and the band clear.
//
// The dither pattern is the table's matrix as it stands, the brush cache holds no entries and a
// screen set carried to a reset record is copied as it is; the band emission declines.
#include <cstring>

#include "pdev.h"

struct BrushCache {
  LONG cUsed;
  DWORD cHits;
  DWORD cMisses;
  DWORD cLookups;
};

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
constexpr size_t kDitherMatrixOffset = offsetof(DitherTableImage<16>, matrix);
static_assert(kDitherMatrixOffset == offsetof(DitherTableImage<32>, matrix));

WORD TableWord(const BYTE* table, int index) {
  WORD w;
  memcpy(&w, table + index * 2, 2);
  return w;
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
  PdevRelease(pdev->pDitherPattern);
}

BOOL InitDitherTable(DriverPdev* pdev) {
  const BYTE* table = pdev->pDitherTable;
  if (!table) return FALSE;
  pdev->cxDither = TableWord(table, 0);
  pdev->cyDither = TableWord(table, 1);
  ReleaseDitherPattern(pdev);
  const DWORD cells = pdev->cxDither * pdev->cyDither;
  pdev->pDitherPattern = static_cast<BYTE*>(PdevAlloc(cells));
  if (!pdev->pDitherPattern) return FALSE;
  memcpy(pdev->pDitherPattern, table + kDitherMatrixOffset, cells);
  return TRUE;
}

BrushCache* CreateBrushCache(void) { return static_cast<BrushCache*>(PdevAlloc(sizeof(BrushCache))); }

BrushCache* ClearBrushCache(BrushCache* cache) {
  if (cache) cache->cUsed = 0;
  return cache;
}

void FreeBrushCache(BrushCache* cache) { PdevFree(cache); }

BOOL EmitBand(DriverPdev* pdev, SURFOBJ*, BOOL) {
  if (!PdevValid(pdev)) return FALSE;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

void ClearBandRect(SURFOBJ* pso, const RECTL* rect, DWORD color) {
  if (!pso || !rect || !pso->pvScan0 || pso->iBitmapFormat != BMF_24BPP) return;
  const LONG left = rect->left < 0 ? 0 : rect->left;
  const LONG top = rect->top < 0 ? 0 : rect->top;
  const LONG right = rect->right > pso->sizlBitmap.cx ? pso->sizlBitmap.cx : rect->right;
  const LONG bottom = rect->bottom > pso->sizlBitmap.cy ? pso->sizlBitmap.cy : rect->bottom;
  const BYTE pixel[3] = {BYTE(color & 0xFF), BYTE((color >> 8) & 0xFF), BYTE((color >> 16) & 0xFF)};
  for (LONG y = top; y < bottom; ++y) {
    BYTE* row = static_cast<BYTE*>(pso->pvScan0) + ptrdiff_t(y) * pso->lDelta;
    for (LONG x = left; x < right; ++x) memcpy(row + size_t(x) * 3, pixel, 3);
  }
}
