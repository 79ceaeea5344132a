// Selection and building of the screen sets, and their phases.
#include "screens.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "brushes.h"

namespace {

BYTE* AllocZeroed(SIZE_T bytes) { return static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes)); }

DWORD Wrap(LONG64 v, DWORD n) {
  const LONG64 r = v % LONG64(n);
  return DWORD(r < 0 ? r + n : r);
}

int BaseIndex(const DriverPdev* pdev, bool colour) {
  // 2-bit planes need level tables at every resolution: a 1-bit set would leave them dotless.
  if (pdev->wResFlags & RES_TWO_BIT) return colour ? BASE_SCREEN_COLOUR_2BIT : BASE_SCREEN_MONO_2BIT;
  if (pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES))
    return colour ? BASE_SCREEN_COLOUR_DOUBLED : BASE_SCREEN_MONO_DOUBLED;
  return colour ? BASE_SCREEN_COLOUR : BASE_SCREEN_MONO;
}

bool IsCurveBlock(const BYTE* curve) { return curve && curve != SCREEN_CURVE_IDENTITY; }

// The byte a threshold t becomes through tone curve p: the first tone whose curve value reaches
// t (256 when none does), at least 1, stored by the set's kind.
void ThresholdMap(const BYTE* curve, DWORD kind, BYTE map[256]) {
  // The first k with curve[k] >= t is the first k whose running maximum reaches t, and that
  // index only grows with t: one sweep serves all thresholds.
  int k = 0, high = curve == SCREEN_CURVE_IDENTITY ? 0 : curve[0];
  for (int t = 0; t < 256; ++t) {
    int at = t;
    if (curve != SCREEN_CURVE_IDENTITY) {
      while (k < 256 && high < t) {
        ++k;
        if (k < 256 && curve[k] > high) high = curve[k];
      }
      at = k;
    }
    if (at == 0) at = 1;
    map[t] = kind == SCREEN_KIND_LEVEL_MINUS_ONE ? BYTE(at - 1) : BYTE(-at);
  }
}

// Matrix row (or column) index a + step * i, wrapped into 0..n-1.
struct Walk {
  DWORD start;
  int step;  // +1 or -1
  DWORD n;
  DWORD At(DWORD i) const { return Wrap(LONG64(start) + LONG64(step) * i, n); }
};

// out[y][x] = src[rows.At(x)][columns.At(y)]: the quarter turns. Whole 8 x 8 tiles whose columns
// do not wrap are transposed in registers; the rest byte by byte.
void TransposeMatrix(const BYTE* src, SIZE_T stride, Walk rows, Walk columns, BYTE* out, DWORD cx, DWORD cy,
                     DWORD outStride) {
  // The source row of every output column, worked out once (the base matrices are at most a
  // few hundred wide; larger ones go byte by byte).
  constexpr DWORD kMaxRows = 512;
  const BYTE* rowAt[kMaxRows];
  const bool tiled = cx <= kMaxRows;
  if (tiled) {
    DWORD r = rows.At(0);
    for (DWORD x = 0; x < cx; ++x) {
      rowAt[x] = src + SIZE_T(r) * stride;
      r = rows.step > 0 ? (r + 1 == rows.n ? 0 : r + 1) : (r ? r - 1 : rows.n - 1);
    }
  }
  for (DWORD y0 = 0; y0 < cy; y0 += 8) {
    const DWORD c0 = columns.At(y0);
    for (DWORD x0 = 0; x0 < cx; x0 += 8) {
#ifdef __SSE2__
      const bool whole = tiled && x0 + 8 <= cx && y0 + 8 <= cy;
      // The eight columns of the tile as one run of eight bytes, first or last.
      const LONG64 low = columns.step > 0 ? LONG64(c0) : LONG64(c0) - 7;
      if (whole && low >= 0 && low + 8 <= LONG64(columns.n)) {
        __m128i a[8];
        for (int i = 0; i < 8; ++i)
          a[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rowAt[x0 + DWORD(i)] + low));
        const __m128i b0 = _mm_unpacklo_epi8(a[0], a[1]), b1 = _mm_unpacklo_epi8(a[2], a[3]);
        const __m128i b2 = _mm_unpacklo_epi8(a[4], a[5]), b3 = _mm_unpacklo_epi8(a[6], a[7]);
        const __m128i c0v = _mm_unpacklo_epi16(b0, b1), c1 = _mm_unpackhi_epi16(b0, b1);
        const __m128i c2 = _mm_unpacklo_epi16(b2, b3), c3 = _mm_unpackhi_epi16(b2, b3);
        // Lane j of the run's byte column j: the eight rows of the tile.
        const __m128i d[4] = {_mm_unpacklo_epi32(c0v, c2), _mm_unpackhi_epi32(c0v, c2), _mm_unpacklo_epi32(c1, c3),
                              _mm_unpackhi_epi32(c1, c3)};
        for (int k = 0; k < 8; ++k) {
          const int j = columns.step > 0 ? k : 7 - k;
          const __m128i lane = (j & 1) ? _mm_unpackhi_epi64(d[j / 2], d[j / 2]) : d[j / 2];
          _mm_storel_epi64(reinterpret_cast<__m128i*>(out + SIZE_T(y0 + DWORD(k)) * outStride + x0), lane);
        }
        continue;
      }
#endif
      for (DWORD y = y0; y < y0 + 8 && y < cy; ++y) {
        const DWORD column = columns.At(y);
        BYTE* row = out + SIZE_T(y) * outStride;
        for (DWORD x = x0; x < x0 + 8 && x < cx; ++x)
          row[x] = tiled ? rowAt[x][column] : src[SIZE_T(rows.At(x)) * stride + column];
      }
    }
  }
}

// Turned copy of one plane's matrix; out has the turned size already.
void TurnMatrix(const ScreenPlane& src, ScreenPlane& out, ScreenTurn turn, DWORD b, DWORD c) {
  const DWORD W = src.cx, H = src.cy;
  const SIZE_T stride = src.cbStride > src.cx ? src.cbStride : src.cx;
  const DWORD bw = b % W, ch = c % H;
  switch (turn) {
    case SCREEN_TURN_QUARTER:
      // out[y][x] = src[x][(b mod W) - y]
      TransposeMatrix(src.pMatrix, stride, {0, 1, H}, {bw, -1, W}, out.pMatrix, out.cx, out.cy, out.cbStride);
      return;
    case SCREEN_TURN_QUARTER_BACK:
      // out[y][x] = src[H - 1 - (c mod H) - x][W - 1 - (b mod W) - y]
      TransposeMatrix(src.pMatrix, stride, {Wrap(LONG64(H) - 1 - ch, H), -1, H}, {Wrap(LONG64(W) - 1 - bw, W), -1, W},
                      out.pMatrix, out.cx, out.cy, out.cbStride);
      return;
    default:
      break;
  }
  for (DWORD y = 0; y < out.cy; ++y) {
    BYTE* row = out.pMatrix + SIZE_T(y) * out.cbStride;
    if (turn != SCREEN_TURN_HALF) {
      memcpy(row, src.pMatrix + SIZE_T(y) * stride, out.cx);
      continue;
    }
    // out[y][x] = src[H - 1 - (c mod H) - y][W - 1 - (b mod W) - x]
    const BYTE* line = src.pMatrix + SIZE_T(Wrap(LONG64(H) - 1 - ch - y, H)) * stride;
    DWORD sx = Wrap(LONG64(W) - 1 - bw, W);
    for (DWORD x = 0; x < out.cx; ++x) {
      row[x] = line[sx];
      sx = sx ? sx - 1 : W - 1;
    }
  }
}

// The geometry of a build: sizes, phases and copied fields, and the turned matrix. The level
// table is allocated when the source has one (always for 2-bit builds) but not filled.
bool BuildGeometry(ScreenSet* out, const ScreenSet* source, ScreenTurn turn, DWORD b, DWORD c, bool levels) {
  *out = {};
  out->uKind = source->uKind;
  out->uReserved = source->uReserved;
  for (int p = 0; p < SCREEN_PLANES; ++p) {
    const ScreenPlane& from = source->plane[p];
    ScreenPlane& to = out->plane[p];
    const bool quarter = turn == SCREEN_TURN_QUARTER || turn == SCREEN_TURN_QUARTER_BACK;
    to.cx = quarter ? from.cy : from.cx;
    to.cy = quarter ? from.cx : from.cy;
    to.xPhase = from.xPhase;
    to.yPhase = from.yPhase;
    to.cbStride = to.cx;
    to.uReserved = from.uReserved;
    to.uLevelParam = from.uLevelParam;
    to.cbLevelRow = from.cbLevelRow;
    if (from.cx == 0 || from.cy == 0 || !from.pMatrix) {
      to.cx = to.cy = to.cbStride = 0;
      continue;
    }
    to.pMatrix = AllocZeroed(SIZE_T(to.cx) * to.cy);
    if (!to.pMatrix) return false;
    TurnMatrix(from, to, turn, b, c);
    if (to.cbLevelRow && (levels || from.pLevels)) {
      to.pLevels = AllocZeroed(SIZE_T(to.cbLevelRow) * SCREEN_LEVEL_ROWS);
      if (!to.pLevels) return false;
    }
  }
  return true;
}

const BYTE* CurveOf(const BYTE* curve, int p) { return IsCurveBlock(curve) ? curve + 256 * p : curve; }

bool Build(DriverPdev* pdev, ScreenSet* out, const ScreenSet* base, const BYTE* curve, ScreenTurn turn) {
  const bool twoBit = (pdev->wResFlags & RES_TWO_BIT) != 0;
  const DWORD b = turn == SCREEN_TURN_NONE ? 0 : pdev->cxPlaneLine;
  const DWORD c = turn == SCREEN_TURN_NONE ? 0 : pdev->cyPageAlloc;
  return twoBit ? BuildScreenSet2Bit(pdev, base, out, curve, turn, b, c) != FALSE
                : BuildScreenSet(out, base, curve, turn, b, c) != FALSE;
}

void FreeWorkingScreens(DriverPdev* pdev) {
  FreeScreenSet(&pdev->screenColor);
  FreeScreenSet(&pdev->screenColorTurned);
  FreeScreenSet(&pdev->screenMono);
  FreeScreenSet(&pdev->screenMonoTurned);
}

constexpr RasterServices kServices = {BuildWorkingScreens, ForgetRealizedBrushes};

}  // namespace

const ScreenSet* SelectColorScreenTables(DriverPdev* pdev) {
  const int index = BaseIndex(pdev, true);
  pdev->pRepeatColor = GetBaseScreenRepeat(index);
  return GetBaseScreenSet(index);
}

const ScreenSet* SelectMonoScreenTables(DriverPdev* pdev) {
  const int index = BaseIndex(pdev, false);
  pdev->pRepeatMono = GetBaseScreenRepeat(index);
  return GetBaseScreenSet(index);
}

ScreenTurn PageScreenTurn(const DriverPdev* pdev) {
  const bool flipped = (pdev->dm.priv.FlipBits & 0x3) == 0x3;
  if (pdev->bTurned) return flipped ? SCREEN_TURN_QUARTER_BACK : SCREEN_TURN_QUARTER;
  return flipped ? SCREEN_TURN_HALF : SCREEN_TURN_NONE;
}

BOOL BuildScreenSet(ScreenSet* out, const ScreenSet* source, const BYTE* curve, ScreenTurn turn, DWORD b, DWORD c) {
  if (!out || !source) return FALSE;
  if (!BuildGeometry(out, source, turn, b, c, false)) {
    FreeScreenSet(out);
    return FALSE;
  }
  for (int p = 0; p < SCREEN_PLANES; ++p) {
    ScreenPlane& to = out->plane[p];
    const ScreenPlane& from = source->plane[p];
    if (to.pLevels) memcpy(to.pLevels, from.pLevels, SIZE_T(to.cbLevelRow) * SCREEN_LEVEL_ROWS);
    if (!to.pMatrix || !curve) continue;
    const SIZE_T n = SIZE_T(to.cx) * to.cy;
    if (curve == SCREEN_CURVE_IDENTITY && out->uKind == SCREEN_KIND_LEVEL_MINUS_ONE) {
      // The identity's level - 1, at least 0: one saturating step down.
      BYTE* m = to.pMatrix;
      SIZE_T i = 0;
#ifdef __SSE2__
      const __m128i one = _mm_set1_epi8(1);
      for (; i + 16 <= n; i += 16) {
        __m128i* at = reinterpret_cast<__m128i*>(m + i);
        _mm_storeu_si128(at, _mm_subs_epu8(_mm_loadu_si128(at), one));
      }
#endif
      for (; i < n; ++i) m[i] = BYTE(m[i] - (m[i] != 0));
      continue;
    }
    BYTE map[256];
    ThresholdMap(CurveOf(curve, p), out->uKind, map);
    for (SIZE_T i = 0; i < n; ++i) to.pMatrix[i] = map[to.pMatrix[i]];
  }
  return TRUE;
}

BOOL BuildScreenSet2Bit(DriverPdev* pdev, const ScreenSet* source, ScreenSet* out, const BYTE* curve, ScreenTurn turn,
                        DWORD b, DWORD c) {
  if (!out || !source) return FALSE;
  if (!BuildGeometry(out, source, turn, b, c, true)) {
    FreeScreenSet(out);
    return FALSE;
  }
  for (int p = 0; p < SCREEN_PLANES; ++p) {
    ScreenPlane& to = out->plane[p];
    const ScreenPlane& from = source->plane[p];
    if (!to.pLevels) continue;
    const SIZE_T row = to.cbLevelRow;
    if (!from.pLevels) continue;  // a source without levels leaves every row at dot value 0
    if (!IsCurveBlock(curve)) {
      memcpy(to.pLevels, from.pLevels, row * SCREEN_LEVEL_ROWS);
      continue;
    }
    const BYTE* tone = CurveOf(curve, p);
    for (int v = 0; v < SCREEN_LEVEL_ROWS; ++v) memcpy(to.pLevels + v * row, from.pLevels + tone[v] * row, row);
  }
  if (pdev) pdev->iScreenMode = 3;
  return TRUE;
}

BOOL BuildWorkingScreens(DriverPdev* pdev, const BYTE* curve) {
  if (!PdevValid(pdev)) return FALSE;
  ForgetRealizedBrushes(pdev);
  FreeWorkingScreens(pdev);
  const ScreenSet* colour = SelectColorScreenTables(pdev);
  const ScreenSet* mono = SelectMonoScreenTables(pdev);
  const ScreenTurn turn = PageScreenTurn(pdev);
  const bool ok = Build(pdev, &pdev->screenColor, colour, curve, SCREEN_TURN_NONE) &&
                  Build(pdev, &pdev->screenColorTurned, colour, curve, turn) &&
                  Build(pdev, &pdev->screenMono, mono, SCREEN_CURVE_IDENTITY, SCREEN_TURN_NONE) &&
                  Build(pdev, &pdev->screenMonoTurned, mono, SCREEN_CURVE_IDENTITY, turn);
  if (ok) {
    if (IsCurveBlock(curve)) {
      memmove(pdev->abScreenCurve, curve, sizeof pdev->abScreenCurve);
      pdev->bScreenCurve = 1;
    } else if (curve == SCREEN_CURVE_IDENTITY) {
      pdev->bScreenCurve = 0;
    }
    return TRUE;
  }
  FreeWorkingScreens(pdev);
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

BOOL EnsureScreenSets(DriverPdev* pdev) {
  if (!PdevValid(pdev)) return FALSE;
  if (ScreenSetComplete(&pdev->screenColor) && ScreenSetComplete(&pdev->screenMono) &&
      ScreenSetComplete(&pdev->screenColorTurned) && ScreenSetComplete(&pdev->screenMonoTurned))
    return TRUE;
  return BuildWorkingScreens(pdev, SCREEN_CURVE_IDENTITY);
}

void SetScreenPhase(ScreenSet* set, LONG x, LONG y) {
  if (!set) return;
  for (ScreenPlane& plane : set->plane) {
    if (plane.cx == 0 || plane.cy == 0) continue;
    plane.xPhase = Wrap(x, plane.cx);
    plane.yPhase = Wrap(y, plane.cy);
  }
}

const RasterServices* GetRasterServices(void) { return &kServices; }
