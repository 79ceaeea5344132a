// Turning and converting sources, masks and brush patterns.
//
// One general routine per operation, with fast members where the hot paths are: whole-byte
// pixels turn in cache-sized tiles, and 1-bit work planes turn 16 to 64 rows at a time (as wide
// as the processor's vectors) through byte unpacks and sign masks.
#include "rotate.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define ZRKV_TURN_WIDE 1
#endif

namespace {

// The quarter-turn blocks of 1-bit work planes: SSE2 everywhere on x86-64, AVX2 and AVX-512BW
// where the processor has them, chosen once at run time.
#ifdef __SSE2__
#define TURN_ATTRIBUTES
#define TURN_BLOCK TurnBlockSse2
#define TURN_LANES 1
#define TURN_VEC __m128i
#define TURN_LOAD(rows, r, cb) _mm_loadu_si128(reinterpret_cast<const __m128i*>((rows)[r] + (cb)))
#define TURN_UNPACKLO8 _mm_unpacklo_epi8
#define TURN_UNPACKHI8 _mm_unpackhi_epi8
#define TURN_UNPACKLO16 _mm_unpacklo_epi16
#define TURN_UNPACKHI16 _mm_unpackhi_epi16
#define TURN_UNPACKLO32 _mm_unpacklo_epi32
#define TURN_UNPACKHI32 _mm_unpackhi_epi32
#define TURN_UNPACKLO64 _mm_unpacklo_epi64
#define TURN_UNPACKHI64 _mm_unpackhi_epi64
#define TURN_SIGNS(v) uint16_t(_mm_movemask_epi8(v))
#define TURN_DOUBLE(v) _mm_add_epi8(v, v)
#include "turn_block.inc"
#endif

#ifdef ZRKV_TURN_WIDE
#define TURN_ATTRIBUTES __attribute__((target("avx2")))
TURN_ATTRIBUTES inline __m256i LoadLanes2(const BYTE* const* rows, int r, DWORD cb) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + cb));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[16 + r] + cb));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
#define TURN_BLOCK TurnBlockAvx2
#define TURN_LANES 2
#define TURN_VEC __m256i
#define TURN_LOAD LoadLanes2
#define TURN_UNPACKLO8 _mm256_unpacklo_epi8
#define TURN_UNPACKHI8 _mm256_unpackhi_epi8
#define TURN_UNPACKLO16 _mm256_unpacklo_epi16
#define TURN_UNPACKHI16 _mm256_unpackhi_epi16
#define TURN_UNPACKLO32 _mm256_unpacklo_epi32
#define TURN_UNPACKHI32 _mm256_unpackhi_epi32
#define TURN_UNPACKLO64 _mm256_unpacklo_epi64
#define TURN_UNPACKHI64 _mm256_unpackhi_epi64
#define TURN_SIGNS(v) uint32_t(_mm256_movemask_epi8(v))
#define TURN_DOUBLE(v) _mm256_add_epi8(v, v)
#include "turn_block.inc"

#define TURN_ATTRIBUTES __attribute__((target("avx512f,avx512bw")))
TURN_ATTRIBUTES inline __m512i LoadLanes4(const BYTE* const* rows, int r, DWORD cb) {
  const auto* p0 = reinterpret_cast<const __m128i*>(rows[r] + cb);
  const auto* p1 = reinterpret_cast<const __m128i*>(rows[16 + r] + cb);
  const auto* p2 = reinterpret_cast<const __m128i*>(rows[32 + r] + cb);
  const auto* p3 = reinterpret_cast<const __m128i*>(rows[48 + r] + cb);
  __m512i v = _mm512_zextsi128_si512(_mm_loadu_si128(p0));
  v = _mm512_inserti32x4(v, _mm_loadu_si128(p1), 1);
  v = _mm512_inserti32x4(v, _mm_loadu_si128(p2), 2);
  return _mm512_inserti32x4(v, _mm_loadu_si128(p3), 3);
}
#define TURN_BLOCK TurnBlockAvx512
#define TURN_LANES 4
#define TURN_VEC __m512i
#define TURN_LOAD LoadLanes4
#define TURN_UNPACKLO8 _mm512_unpacklo_epi8
#define TURN_UNPACKHI8 _mm512_unpackhi_epi8
#define TURN_UNPACKLO16 _mm512_unpacklo_epi16
#define TURN_UNPACKHI16 _mm512_unpackhi_epi16
// The zero-masked forms with every lane kept: the plain ones of some compilers' headers pass an
// undefined vector through, which the uninitialized-use warning reports.
#define TURN_UNPACKLO32(a, b) _mm512_maskz_unpacklo_epi32(__mmask16(0xFFFF), a, b)
#define TURN_UNPACKHI32(a, b) _mm512_maskz_unpackhi_epi32(__mmask16(0xFFFF), a, b)
#define TURN_UNPACKLO64(a, b) _mm512_maskz_unpacklo_epi64(__mmask8(0xFF), a, b)
#define TURN_UNPACKHI64(a, b) _mm512_maskz_unpackhi_epi64(__mmask8(0xFF), a, b)
#define TURN_SIGNS(v) uint64_t(_mm512_movepi8_mask(v))
#define TURN_DOUBLE(v) _mm512_add_epi8(v, v)
#include "turn_block.inc"
#endif

struct TurnBlockKernel {
  void (*turn)(const BYTE* const* rows, DWORD cb, BYTE* dst, ptrdiff_t next);
  DWORD rows;  // work rows a block
};

// The widest block the processor runs, up to the lane limit; no kernel (rows 0) where there is
// no vector unit.
DWORD g_turnLaneLimit = 4;
TurnBlockKernel WidestTurnBlock() {
#ifdef ZRKV_TURN_WIDE
  static const bool avx512 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (g_turnLaneLimit >= 4 && avx512) return {TurnBlockAvx512, 64};
  if (g_turnLaneLimit >= 2 && avx2) return {TurnBlockAvx2, 32};
#endif
#ifdef __SSE2__
  if (g_turnLaneLimit >= 1) return {TurnBlockSse2, 16};
#endif
  return {nullptr, 0};
}

BYTE* AllocZeroed(ULONG64 bytes) {
  if (bytes == 0 || bytes > SIZE_T(-1)) return nullptr;
  return static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, SIZE_T(bytes)));
}
void FreeBlock(void* block) {
  if (block) GlobalFree(block);
}

LONG FloorDiv(LONG a, LONG b) { return a >= 0 ? a / b : -((-LONG64(a) + b - 1) / b); }
LONG FloorMod(LONG64 a, LONG64 b) {
  const LONG64 r = a % b;
  return LONG(r < 0 ? r + b : r);
}
DWORD RoundUp(DWORD n, DWORD to) { return (n + to - 1) / to * to; }

LONG64 AbsDelta(const SURFOBJ* so) { return so->lDelta < 0 ? -LONG64(so->lDelta) : LONG64(so->lDelta); }

bool Readable(const SURFOBJ* so, DWORD bpp) { return SurfaceRowsReadable(so, bpp); }

const BYTE* Row(const SURFOBJ* so, LONG y) { return static_cast<const BYTE*>(so->pvScan0) + LONG64(y) * so->lDelta; }

// Pixels of any size, most significant bits first.
DWORD GetPixel(const BYTE* row, DWORD x, DWORD bpp) {
  switch (bpp) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 2: return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case 8: return row[x];
    case 16: return DWORD(row[2 * x]) | DWORD(row[2 * x + 1]) << 8;
    case 24: return DWORD(row[3 * x]) | DWORD(row[3 * x + 1]) << 8 | DWORD(row[3 * x + 2]) << 16;
    default: {
      DWORD v;
      memcpy(&v, row + 4 * x, 4);
      return v;
    }
  }
}

void PutPixel(BYTE* row, DWORD x, DWORD bpp, DWORD v) {
  switch (bpp) {
    case 1: {
      const BYTE m = BYTE(0x80 >> (x & 7));
      row[x >> 3] = BYTE((row[x >> 3] & ~m) | (v ? m : 0));
      return;
    }
    case 2: {
      const int s = 6 - 2 * int(x & 3);
      row[x >> 2] = BYTE((row[x >> 2] & ~(3 << s)) | ((v & 3) << s));
      return;
    }
    case 4: {
      const int s = (x & 1) ? 0 : 4;
      row[x >> 1] = BYTE((row[x >> 1] & ~(0xF << s)) | ((v & 0xF) << s));
      return;
    }
    case 8: row[x] = BYTE(v); return;
    case 16: row[2 * x] = BYTE(v), row[2 * x + 1] = BYTE(v >> 8); return;
    case 24: row[3 * x] = BYTE(v), row[3 * x + 1] = BYTE(v >> 8), row[3 * x + 2] = BYTE(v >> 16); return;
    default: memcpy(row + 4 * x, &v, 4); return;
  }
}

constexpr auto MakeReverse() {
  struct {
    BYTE v[256];
  } t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t.v[i] = BYTE(r);
  }
  return t;
}
constexpr auto kReverse = MakeReverse();

// Each bit of a byte as two equal bits, most significant first.
constexpr auto MakeWiden() {
  struct {
    WORD v[256];
  } t{};
  for (int i = 0; i < 256; ++i) {
    int w = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) w |= 3 << (2 * b);
    t.v[i] = WORD(w);
  }
  return t;
}
constexpr auto kWiden = MakeWiden();

// Source pixel of output row i, pixel j, for a region L, T, R, B.
struct TurnMap {
  PageTurn turn;
  LONG L, T, R, B;
  void Source(DWORD i, DWORD j, LONG* sx, LONG* sy) const {
    switch (turn) {
      case PAGE_TURN_TURNED: *sy = T + LONG(j), *sx = R - 1 - LONG(i); return;
      case PAGE_TURN_FLIPPED: *sy = B - 1 - LONG(i), *sx = R - 1 - LONG(j); return;
      default: *sy = B - 1 - LONG(j), *sx = L + LONG(i); return;
    }
  }
};

// One pixel of BYTES bytes. A 3-byte pixel moves as 4 bytes when `wide` says both the byte after
// the source pixel and the byte after the target pixel may be touched (the latter is written
// again by the next pixel).
template <int BYTES>
inline void MovePixel(BYTE* dst, const BYTE* src, bool wide) {
  if (BYTES == 3 && wide) {
    uint32_t v;
    memcpy(&v, src, 4);
    memcpy(dst, &v, 4);
  } else {
    memcpy(dst, src, BYTES);
  }
}

// Whole-byte pixels: quarter turns in tiles, so that the rows read and the rows written both
// stay in the cache, each output row written front to back; the half turn row by row.
template <int BYTES>
void TurnWholePixels(const SURFOBJ* so, const TurnMap& m, BYTE* out, DWORD outRow) {
  const DWORD w = DWORD(m.R - m.L), h = DWORD(m.B - m.T);
  if (m.turn == PAGE_TURN_FLIPPED) {
    for (DWORD i = 0; i < h; ++i) {
      const BYTE* src = Row(so, m.B - 1 - LONG(i)) + SIZE_T(m.R - 1) * BYTES;
      BYTE* dst = out + SIZE_T(i) * outRow;
      // The first pixel read is the row's last, and the last written is the output row's last:
      // both move exactly, the others as whole words.
      if (w) MovePixel<BYTES>(dst, src, false);
      DWORD j = 1;
      for (; j + 1 < w; ++j) MovePixel<BYTES>(dst + SIZE_T(j) * BYTES, src - SIZE_T(j) * BYTES, true);
      if (j < w) MovePixel<BYTES>(dst + SIZE_T(j) * BYTES, src - SIZE_T(j) * BYTES, false);
    }
    return;
  }
  constexpr DWORD kTile = 64;
  const bool turned = m.turn == PAGE_TURN_TURNED;
  // Output row i holds source column R - 1 - i (turned) or L + i; its pixel j source row T + j
  // (turned) or B - 1 - j.
  const ptrdiff_t down = turned ? ptrdiff_t(so->lDelta) : -ptrdiff_t(so->lDelta);
  const BYTE* firstRow = Row(so, turned ? m.T : m.B - 1);
  // The source pixel at the right edge of the surface has no byte after it to read.
  const LONG lastColumn = so->sizlBitmap.cx - 1;
  for (DWORD i0 = 0; i0 < w; i0 += kTile) {
    const DWORD i1 = i0 + kTile < w ? i0 + kTile : w;
    for (DWORD j0 = 0; j0 < h; j0 += kTile) {
      const DWORD j1 = j0 + kTile < h ? j0 + kTile : h;
      for (DWORD i = i0; i < i1; ++i) {
        const LONG column = turned ? m.R - 1 - LONG(i) : m.L + LONG(i);
        const bool wideSource = column < lastColumn;
        const BYTE* src = firstRow + SIZE_T(column) * BYTES + ptrdiff_t(j0) * down;
        BYTE* dst = out + SIZE_T(i) * outRow + SIZE_T(j0) * BYTES;
        // The output row's last pixel moves exactly.
        const DWORD wideEnd = wideSource ? (j1 < h ? j1 : h - 1) : j0;
        DWORD j = j0;
        for (; j < wideEnd; ++j, src += down, dst += BYTES) MovePixel<BYTES>(dst, src, true);
        for (; j < j1; ++j, src += down, dst += BYTES) MovePixel<BYTES>(dst, src, false);
      }
    }
  }
}

void TurnSmallPixels(const SURFOBJ* so, const TurnMap& m, DWORD bpp, BYTE* out, DWORD outRow) {
  const DWORD w = DWORD(m.R - m.L), h = DWORD(m.B - m.T);
  const bool quarter = m.turn != PAGE_TURN_FLIPPED;
  const DWORD rows = quarter ? w : h, pixels = quarter ? h : w;
  for (DWORD i = 0; i < rows; ++i) {
    BYTE* dst = out + SIZE_T(i) * outRow;
    for (DWORD j = 0; j < pixels; ++j) {
      LONG sx, sy;
      m.Source(i, j, &sx, &sy);
      PutPixel(dst, j, bpp, GetPixel(Row(so, sy), DWORD(sx), bpp));
    }
  }
}

// Transposes an 8 x 8 bit block: byte t of the input is row t (most significant bit column 0);
// byte q of the result is column q (most significant bit row 0).
uint64_t Transpose8(uint64_t x) {
  uint64_t t;
  t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x = x ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x = x ^ t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x = x ^ t ^ (t << 28);
  return x;
}

struct WorkTurn {
  DWORD rows, rowBytes;  // per output plane
};

// The geometry of a turned work plane of w x n dots with dotsPerByte dots a byte.
WorkTurn WorkTurnShape(PageTurn turn, DWORD w, DWORD n, DWORD dotsPerByte) {
  if (turn == PAGE_TURN_FLIPPED) return {n, (w + dotsPerByte - 1) / dotsPerByte};
  return {RoundUp(w, dotsPerByte), (n + dotsPerByte - 1) / dotsPerByte};
}

// 1-bit work plane, turned by eight rows and eight columns at a time.
void TurnWorkPlane1(PageTurn turn, const BYTE* work, DWORD w, DWORD n, DWORD W, DWORD H, BYTE* out, const WorkTurn& s) {
  const DWORD wb = (w + 7) / 8;
  if (turn == PAGE_TURN_FLIPPED) {
    const DWORD Wc = W < w ? W : w;
    const DWORD shift = 8 * wb - Wc, sB = shift / 8, sb = shift % 8;
    for (DWORD y = 0; y < n; ++y) {
      const BYTE* src = work + SIZE_T(n - 1 - y) * wb;
      BYTE* dst = out + SIZE_T(y) * s.rowBytes;
      auto reversed = [&](DWORD i) -> BYTE { return i < wb ? kReverse.v[src[wb - 1 - i]] : 0; };
      for (DWORD i = 0; i < s.rowBytes; ++i) {
        BYTE v = BYTE(reversed(i + sB) << sb);
        if (sb) v |= BYTE(reversed(i + sB + 1) >> (8 - sb));
        dst[i] = v;
      }
      // No dot beyond the rectangle's width.
      if (Wc % 8) dst[Wc / 8] &= BYTE(0xFF00 >> (Wc % 8));
      for (DWORD i = (Wc + 7) / 8; i < s.rowBytes; ++i) dst[i] = 0;
    }
    return;
  }
  const bool turned = turn == PAGE_TURN_TURNED;
  // Output row r of a turned plane is work column H - 1 - r (turned) or r; its bit k is work row k
  // (turned) or W - 1 - k. A cache line of work bytes across (512 work columns, as many output
  // rows) at a time, down all work rows, so that the rows written stay in the cache.
  const DWORD Hc = H < w ? H : w, Wc = W < n ? W : n;
  const DWORD sourceRows = turned ? n : Wc;
  const DWORD columns = turned ? Hc : w;
  const SIZE_T step = s.rowBytes;
  const ptrdiff_t next = turned ? -ptrdiff_t(step) : ptrdiff_t(step);
  auto workRow = [&](DWORD k) { return work + SIZE_T(turned ? k : Wc - 1 - k) * wb; };
  // Output byte kb of the row of work column 8 cb (the rows of the next columns one step on).
  auto target = [&](DWORD cb, DWORD kb) {
    return (turned ? out + SIZE_T(Hc - 1 - cb * 8) * step : out + SIZE_T(cb * 8) * step) + kb;
  };
  const TurnBlockKernel kernel = WidestTurnBlock();
  const DWORD columnBytes = (columns + 7) / 8;
  if (!kernel.rows) {
    // Eight rows and eight columns at a time through the 8 x 8 transpose.
    for (DWORD kb = 0; kb * 8 < sourceRows; ++kb)
      for (DWORD c = 0; c < columnBytes; ++c) {
        uint64_t x = 0;
        for (DWORD t = 0; t < 8; ++t) {
          const DWORD k = kb * 8 + t;
          x = (x << 8) | (k < sourceRows ? workRow(k)[c] : 0);
        }
        x = Transpose8(x);
        BYTE* dst = target(c, kb);
        for (DWORD q = 0; q < 8 && c * 8 + q < columns; ++q, dst += next) *dst = BYTE(x >> (56 - 8 * q));
      }
    return;
  }
  // A block at the plane's right or bottom edge goes through copies padded with zeros, so that
  // the kernel reads and writes whole blocks there too.
  const DWORD blockRows = kernel.rows;
  BYTE edgeIn[64][16];
  BYTE edgeOut[128][8];
  const BYTE* rows[64];
  auto edgeBlock = [&](DWORD k0, DWORD cb) {
    const DWORD validRows = sourceRows - k0 < blockRows ? sourceRows - k0 : blockRows;
    const DWORD validColumns = columns - cb * 8 < 128 ? columns - cb * 8 : 128;
    const DWORD bytes = wb - cb < 16 ? wb - cb : 16;
    memset(edgeIn, 0, sizeof(edgeIn));
    for (DWORD t = 0; t < blockRows; ++t) {
      if (t < validRows) memcpy(edgeIn[t], workRow(k0 + t) + cb, bytes);
      rows[t] = edgeIn[t];
    }
    kernel.turn(rows, 0, edgeOut[0], 8);
    BYTE* dst = target(cb, k0 / 8);
    for (DWORD j = 0; j < validColumns; ++j) memcpy(dst + ptrdiff_t(j) * next, edgeOut[j], (validRows + 7) / 8);
  };
  // Strips of 32 work bytes (256 output rows, which stay in the first-level cache) down all work
  // rows.
  constexpr DWORD kSpan = 32;
  for (DWORD cb0 = 0; cb0 < columnBytes; cb0 += kSpan) {
    const DWORD cb1 = cb0 + kSpan < columnBytes ? cb0 + kSpan : columnBytes;
    for (DWORD k0 = 0; k0 < sourceRows; k0 += blockRows) {
      if (k0 + blockRows > sourceRows) {
        for (DWORD cb = cb0; cb < cb1; cb += 16) edgeBlock(k0, cb);
        continue;
      }
      for (DWORD t = 0; t < blockRows; ++t) rows[t] = workRow(k0 + t);
      // The strip's rows of the next block: the walk down the rows defeats the prefetcher.
      for (DWORD t = k0 + blockRows; t < k0 + 2 * blockRows && t < sourceRows; ++t) {
        const BYTE* p = workRow(t) + cb0;
        __builtin_prefetch(p);
        __builtin_prefetch(p + (cb1 - cb0) - 1);
      }
      DWORD cb = cb0;
      for (; cb + 16 <= cb1 && (cb + 16) * 8 <= columns; cb += 16) kernel.turn(rows, cb, target(cb, k0 / 8), next);
      for (; cb < cb1; cb += 16) edgeBlock(k0, cb);
    }
  }
}

// 2-bit work plane.
void TurnWorkPlane2(PageTurn turn, const BYTE* work, DWORD w, DWORD n, DWORD W, DWORD H, BYTE* out, const WorkTurn& s) {
  const DWORD wb = (w + 3) / 4;
  if (turn == PAGE_TURN_FLIPPED) {
    const DWORD Wc = W < w ? W : w;
    for (DWORD y = 0; y < n; ++y) {
      const BYTE* src = work + SIZE_T(n - 1 - y) * wb;
      BYTE* dst = out + SIZE_T(y) * s.rowBytes;
      for (DWORD x = 0; x < Wc; ++x) PutPixel(dst, x, 2, GetPixel(src, Wc - 1 - x, 2));
    }
    return;
  }
  // As the 1-bit turn, with 4 x 4 blocks of two-bit dots: four work rows give one byte of each
  // of four output rows.
  const bool turned = turn == PAGE_TURN_TURNED;
  const DWORD Hc = H < w ? H : w, Wc = W < n ? W : n;
  const DWORD sourceRows = turned ? n : Wc;
  const DWORD columns = turned ? Hc : w;
  const SIZE_T step = s.rowBytes;
  for (DWORD k0 = 0; k0 < sourceRows; k0 += 4) {
    const BYTE* rows[4];
    for (DWORD t = 0; t < 4; ++t) {
      const DWORD k = k0 + t;
      rows[t] = k < sourceRows ? work + SIZE_T(turned ? k : Wc - 1 - k) * wb : nullptr;
    }
    for (DWORD cb = 0; cb * 4 < columns; ++cb) {
      uint32_t x = 0;
      for (DWORD t = 0; t < 4; ++t) x = (x << 8) | (rows[t] ? rows[t][cb] : 0);
      if (!x) continue;
      // Transpose of the 4 x 4 block of two-bit dots (row t, dot c at bit 30 - 8t - 2c).
      uint32_t d = (x ^ (x >> 6)) & 0x00CC00CCu;
      x ^= d ^ (d << 6);
      d = (x ^ (x >> 12)) & 0x0000F0F0u;
      x ^= d ^ (d << 12);
      for (DWORD q = 0; q < 4 && cb * 4 + q < columns; ++q) {
        const DWORD c = cb * 4 + q;
        out[SIZE_T(turned ? Hc - 1 - c : c) * step + k0 / 4] = BYTE(x >> (24 - 8 * q));
      }
    }
  }
}

BYTE* RotateWorkBuffer(DriverPdev* pdev, BYTE* work, DWORD w, DWORD n, const RECTL* planeRect, DWORD planeCount,
                       bool twoBit) {
  const PageTurn turn = PageSourceTurn(pdev);
  if (turn == PAGE_TURN_NONE) return work;
  if (!work || !planeRect || planeRect->right < planeRect->left || planeRect->bottom < planeRect->top) {
    FreeBlock(work);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DWORD dotsPerByte = twoBit ? 4 : 8;
  const WorkTurn s = WorkTurnShape(turn, w, n, dotsPerByte);
  const ULONG64 plane = ULONG64(s.rows) * s.rowBytes;
  const ULONG64 workPlane = ULONG64((w + dotsPerByte - 1) / dotsPerByte) * n;
  BYTE* out = AllocZeroed(plane * planeCount);
  if (!out) {
    FreeBlock(work);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const DWORD W = DWORD(planeRect->right - planeRect->left), H = DWORD(planeRect->bottom - planeRect->top);
  for (DWORD p = 0; p < planeCount; ++p) {
    const BYTE* src = work + SIZE_T(workPlane * p);
    BYTE* dst = out + SIZE_T(plane * p);
    if (twoBit)
      TurnWorkPlane2(turn, src, w, n, W, H, dst, s);
    else
      TurnWorkPlane1(turn, src, w, n, W, H, dst, s);
  }
  FreeBlock(work);
  return out;
}

// Mask geometry of a fetch.
struct MaskFetch {
  LONG W, H;
  LONG x0, y0;
};

// Mask dot (x, y), 0 outside the mask.
DWORD MaskDot(const SURFOBJ* mask, LONG64 x, LONG64 y) {
  if (x < 0 || y < 0 || x >= mask->sizlBitmap.cx || y >= mask->sizlBitmap.cy) return 0;
  return GetPixel(Row(mask, LONG(y)), DWORD(x), 1);
}

// The turned fetch, dot by dot: dot d + k of block row R, each set dot written as `value` of
// `bits` bits.
void FetchTurned(PageTurn turn, const SURFOBJ* mask, const MaskFetch& f, LONG d, BYTE* block, DWORD rowBytes,
                 DWORD bits) {
  for (LONG R = 0; R < f.H; ++R) {
    BYTE* row = block + SIZE_T(R) * rowBytes;
    for (LONG k = 0; k < f.W; ++k) {
      const bool set = turn == PAGE_TURN_TURNED ? MaskDot(mask, LONG64(f.x0) + f.H - 1 - R, LONG64(f.y0) + k)
                                                : MaskDot(mask, LONG64(f.x0) + R, LONG64(f.y0) + f.W - 1 - k);
      if (set) PutPixel(row, DWORD(d + k), bits, bits == 1 ? 1 : 3);
    }
  }
}

bool FetchArguments(const SURFOBJ* mask, LONG* rowBytes, POINTL* point, const RECTL* rect) {
  if (!mask || !rowBytes || !point || !rect || mask->iBitmapFormat != BMF_1BPP || !Readable(mask, 1)) return false;
  if (rect->right < rect->left || rect->bottom < rect->top) return false;
  return LONG64(rect->right) - rect->left <= SURFACE_COPY_LIMIT && LONG64(rect->bottom) - rect->top <= SURFACE_COPY_LIMIT;
}

BYTE* Fetch(DriverPdev* pdev, const SURFOBJ* mask, LONG* rowBytes, POINTL* point, const RECTL* rect, bool widen) {
  if (!FetchArguments(mask, rowBytes, point, rect)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const PageTurn turn = PageSourceTurn(pdev);
  const MaskFetch f = {rect->right - rect->left, rect->bottom - rect->top, point->x, point->y};
  const LONG delta = LONG(AbsDelta(mask));
  if (turn == PAGE_TURN_TURNED || turn == PAGE_TURN_BOTH) {
    const LONG per = widen ? 4 : 8;
    const LONG d = FloorMod(rect->left, per);
    const LONG a = FloorDiv(rect->right + per, per) - FloorDiv(rect->left, per);
    const DWORD spacing = DWORD(widen ? 2 * a : a);
    BYTE* block = AllocZeroed(ULONG64(RoundUp(DWORD(f.H), 8)) * spacing + 1);
    if (!block) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    FetchTurned(turn, mask, f, d, block, spacing, widen ? 2 : 1);
    *rowBytes = LONG(spacing);
    *point = {d, 0};
    return block;
  }
  const LONG cy = mask->sizlBitmap.cy;
  if (turn == PAGE_TURN_FLIPPED) {
    const DWORD spacing = DWORD(widen ? 2 * delta : delta);
    BYTE* block = AllocZeroed(ULONG64(cy) * spacing + (widen ? 2 : 1));
    if (!block) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    for (LONG y = 0; y < cy; ++y) {
      const BYTE* src = Row(mask, cy - 1 - y);
      BYTE* dst = block + SIZE_T(y) * spacing;
      for (LONG i = 0; i < delta; ++i) {
        const BYTE v = kReverse.v[src[delta - 1 - i]];
        if (widen) {
          dst[2 * i] = BYTE(kWiden.v[v] >> 8);
          dst[2 * i + 1] = BYTE(kWiden.v[v]);
        } else {
          dst[i] = v;
        }
      }
    }
    *rowBytes = LONG(spacing);
    *point = {8 * delta - f.W - f.x0, cy - f.H - f.y0};
    return block;
  }
  if (!widen) {
    *rowBytes = mask->lDelta;
    return static_cast<BYTE*>(mask->pvScan0);
  }
  BYTE* block = AllocZeroed(ULONG64(cy) * 2 * ULONG64(delta));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  for (LONG y = 0; y < cy; ++y) {
    const BYTE* src = Row(mask, y);
    BYTE* dst = block + SIZE_T(y) * 2 * SIZE_T(delta);
    for (LONG i = 0; i < delta; ++i) {
      dst[2 * i] = BYTE(kWiden.v[src[i]] >> 8);
      dst[2 * i + 1] = BYTE(kWiden.v[src[i]]);
    }
  }
  *rowBytes = 2 * delta;
  return block;
}

SurfaceCopy* NewCopy(const SURFOBJ* source, LONG cx, LONG cy, ULONG format) {
  const DWORD row = FormatRowBytes(format, DWORD(cx));
  const ULONG64 bytes = ULONG64(row) * ULONG64(cy);
  if (cx <= 0 || cy <= 0 || !row || bytes > SURFACE_COPY_LIMIT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* copy = reinterpret_cast<SurfaceCopy*>(AllocZeroed(sizeof(SurfaceCopy)));
  BYTE* bits = AllocZeroed(bytes);
  if (!copy || !bits) {
    FreeBlock(copy);
    FreeBlock(bits);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  copy->so = *source;
  copy->so.iBitmapFormat = format;
  copy->so.sizlBitmap = {cx, cy};
  copy->so.lDelta = LONG(row);
  copy->so.cjBits = ULONG(bytes);
  copy->so.pvBits = copy->so.pvScan0 = bits;
  copy->so.fjBitmap |= BMF_TOPDOWN;
  copy->flOwn = SURFACE_OWNS_BITS;
  return copy;
}

// The brush's pattern copy, or its mask copy, as a surface.
bool BrushSource(RealizedBrush* rb, bool mask, SURFOBJ* so) {
  *so = {};
  if (mask) {
    if (!rb->psoMaskCopy) return false;
    *so = *rb->psoMaskCopy;
    return true;
  }
  if (!rb->cxPattern || !rb->cyPattern || !FormatPixelBits(rb->iPatternFormat)) return false;
  if (rb->psoPattern) *so = *rb->psoPattern;
  so->iType = STYPE_BITMAP;
  so->iBitmapFormat = rb->iPatternFormat;
  so->sizlBitmap = {LONG(rb->cxPattern), LONG(rb->cyPattern)};
  so->lDelta = LONG(rb->cbPatternRow);
  so->cjBits = rb->cbPatternRow * rb->cyPattern;
  so->pvBits = so->pvScan0 = BrushPatternBits(rb);
  so->fjBitmap = rb->flPattern | BMF_TOPDOWN;
  return true;
}

DWORD Complement(LONG64 v, LONG64 size) {
  const LONG r = FloorMod(v, size);
  return r ? DWORD(size - r) : 0;
}

SurfaceCopy* ScaleBrush(DriverPdev* pdev, RealizedBrush* rb, const POINTL* origin, bool mask) {
  if (!PdevValid(pdev) || !rb) return nullptr;
  SURFOBJ source;
  if (!BrushSource(rb, mask, &source)) return nullptr;
  const DWORD bpp = FormatPixelBits(source.iBitmapFormat);
  if (!Readable(&source, bpp)) return nullptr;
  const SIZEL scale = BrushPatternScale(pdev, rb);
  const PageTurn turn = PageSourceTurn(pdev);

  // The turned intermediate, when the page needs one.
  SURFOBJ turned = source;
  BYTE* turnedBits = nullptr;
  if (turn != PAGE_TURN_NONE) {
    const RECTL all = {0, 0, source.sizlBitmap.cx, source.sizlBitmap.cy};
    DWORD row = 0;
    turnedBits = RotateSurfaceRegion(pdev, &source, &all, &row);
    if (turnedBits) {
      if (turn != PAGE_TURN_FLIPPED) turned.sizlBitmap = {source.sizlBitmap.cy, source.sizlBitmap.cx};
      turned.lDelta = LONG(row);
      turned.pvBits = turned.pvScan0 = turnedBits;
      turned.cjBits = row * DWORD(turned.sizlBitmap.cy);
    }
  }
  auto releaseTurned = [&]() {
    if (turnedBits && turnedBits != pdev->pConvBuffer) FreeBlock(turnedBits);
  };

  const LONG pw = turned.sizlBitmap.cx, ph = turned.sizlBitmap.cy;
  const LONG64 sw = LONG64(pw) * scale.cx, sh = LONG64(ph) * scale.cy;
  SurfaceCopy* out = sw <= BRUSH_SIDE_LIMIT * 64 && sh <= BRUSH_SIDE_LIMIT * 64 && (turnedBits || turn == PAGE_TURN_NONE)
                         ? NewCopy(&source, LONG(sw), LONG(sh), source.iBitmapFormat)
                         : nullptr;
  if (!out) {
    releaseTurned();
    // The brush's own bits as they stand: unscaled, unturned, unshifted.
    auto* own = reinterpret_cast<SurfaceCopy*>(AllocZeroed(sizeof(SurfaceCopy)));
    if (!own) return nullptr;
    own->so = source;
    own->flOwn = SURFACE_BRUSH_BITS;
    return own;
  }

  // Alignment with the brush origin; the origin's coordinates are exchanged on a turned page.
  LONG u = origin ? origin->x : 0, v = origin ? origin->y : 0;
  if (turn == PAGE_TURN_TURNED || turn == PAGE_TURN_BOTH) {
    const LONG t = u;
    u = v;
    v = t;
  }
  LONG64 hs = LONG64(scale.cx) * FloorMod(-LONG64(u), pw);
  LONG64 vs = LONG64(scale.cy) * FloorMod(-LONG64(v), ph);
  // A reversed axis runs from the printable edge, counted in plane dots: the edge of a doubled
  // axis lies twice as far out. Every turn takes the complement, so that the origin moves the
  // pattern the way it moves it on an unturned page.
  const bool twoByTwo = pdev->sDpi == 300 && (pdev->wResFlags & RES_UPSCALED_300);
  const bool doubled = twoByTwo || (pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES));
  const LONG64 fx = twoByTwo ? 2 : 1, fy = doubled ? 2 : 1;
  const SIZEL printable = pdev->sizlPrintable;
  if (turn == PAGE_TURN_BOTH) hs = Complement(hs + fx * printable.cy, sw);
  if (turn == PAGE_TURN_FLIPPED) {
    hs = Complement(hs + fx * printable.cx, sw);
    vs = Complement(vs + fy * printable.cy, sh);
  }
  if (turn == PAGE_TURN_TURNED) vs = Complement(vs + fy * printable.cx, sh);
  const DWORD hshift = DWORD(FloorMod(hs, sw)), vshift = DWORD(FloorMod(vs, sh));

  BYTE* bits = static_cast<BYTE*>(out->so.pvScan0);
  for (LONG y = 0; y < LONG(sh); ++y) {
    const LONG srcY = LONG((y + vshift) % sh) / scale.cy;
    const BYTE* src = Row(&turned, srcY);
    BYTE* dst = bits + SIZE_T(y) * out->so.lDelta;
    for (LONG x = 0; x < LONG(sw); ++x) {
      const LONG srcX = LONG((x + hshift) % sw) / scale.cx;
      PutPixel(dst, DWORD(x), bpp, GetPixel(src, DWORD(srcX), bpp));
    }
  }
  releaseTurned();
  return out;
}

}  // namespace

bool SurfaceRowsReadable(const SURFOBJ* so, DWORD bpp) {
  if (!so || !so->pvScan0 || !bpp || so->sizlBitmap.cx <= 0 || so->sizlBitmap.cy <= 0) return false;
  const LONG64 rowBytes = (LONG64(so->sizlBitmap.cx) * bpp + 7) / 8;
  if (AbsDelta(so) < rowBytes) return false;
  if (so->pvBits && so->cjBits) {
    const BYTE* base = static_cast<const BYTE*>(so->pvBits);
    const BYTE* first = static_cast<const BYTE*>(so->pvScan0);
    const BYTE* last = first + LONG64(so->sizlBitmap.cy - 1) * so->lDelta;
    const BYTE* lo = first < last ? first : last;
    const BYTE* hi = (first < last ? last : first) + rowBytes;
    if (lo < base || hi > base + so->cjBits) return false;
  }
  return true;
}

PageTurn PageSourceTurn(const DriverPdev* pdev) {
  const bool flipped = (pdev->dm.priv.FlipBits & 0x3) == 0x3;
  if (pdev->bTurned) return flipped ? PAGE_TURN_BOTH : PAGE_TURN_TURNED;
  return flipped ? PAGE_TURN_FLIPPED : PAGE_TURN_NONE;
}

DWORD FormatPixelBits(ULONG format) {
  switch (format) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 4;
    case BMF_8BPP: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
    default: return 0;
  }
}

DWORD FormatRowBytes(ULONG format, DWORD n) {
  const ULONG64 m = n;
  ULONG64 bytes;
  switch (format) {
    case BMF_1BPP: bytes = ((m + 31) / 8) & ~ULONG64(3); break;
    case BMF_4BPP: bytes = ((m + 7) / 2) & ~ULONG64(3); break;
    case BMF_8BPP: bytes = (m + 3) & ~ULONG64(3); break;
    case BMF_16BPP: bytes = (2 * m + 2) & ~ULONG64(3); break;
    case BMF_24BPP: bytes = (3 * m + 3) & ~ULONG64(3); break;
    case BMF_32BPP: bytes = 4 * m; break;
    default: return 0;
  }
  return bytes > 0xFFFFFFFFull ? 0 : DWORD(bytes);
}

BOOL ConvertToRgb24(const SURFOBJ* pso, BYTE* out, XLATEOBJ* pxlo, POINTL origin, DWORD bpp, SIZEL size) {
  if (!out || !pso || bpp != FormatPixelBits(pso->iBitmapFormat) || !Readable(pso, bpp)) return FALSE;
  if (size.cx < 0 || size.cy < 0 || origin.x < 0 || origin.y < 0 ||
      LONG64(origin.x) + size.cx > pso->sizlBitmap.cx || LONG64(origin.y) + size.cy > pso->sizlBitmap.cy)
    return FALSE;
  const SIZE_T outRow = (SIZE_T(3) * DWORD(size.cx) + 3) & ~SIZE_T(3);
  const bool trivial = !pxlo || (pxlo->flXlate & XO_TRIVIAL);
  const ULONG* table = pxlo && (pxlo->flXlate & XO_TABLE) ? pxlo->pulXlate : nullptr;
  const ULONG entries = table ? pxlo->cEntries : 0;
  for (LONG y = 0; y < size.cy; ++y) {
    const BYTE* src = Row(pso, origin.y + y);
    BYTE* dst = out + SIZE_T(y) * outRow;
    if (bpp == 24 && trivial) {
      memcpy(dst, src + SIZE_T(origin.x) * 3, SIZE_T(size.cx) * 3);
      continue;
    }
    if (bpp == 8 && table) {
      const BYTE* s = src + origin.x;
      for (LONG x = 0; x < size.cx; ++x) {
        const ULONG v = s[x] < entries ? table[s[x]] : 0;
        dst[3 * x] = BYTE(v), dst[3 * x + 1] = BYTE(v >> 8), dst[3 * x + 2] = BYTE(v >> 16);
      }
      continue;
    }
    for (LONG x = 0; x < size.cx; ++x) {
      ULONG v = GetPixel(src, DWORD(origin.x + x), bpp);
      if (table)
        v = v < entries ? table[v] : 0;
      else if (!trivial)
        v = XLATEOBJ_iXlate(pxlo, v);
      dst[3 * x] = BYTE(v), dst[3 * x + 1] = BYTE(v >> 8), dst[3 * x + 2] = BYTE(v >> 16);
    }
  }
  return TRUE;
}

BYTE* RotateSurfaceRegion(DriverPdev* pdev, const SURFOBJ* pso, const RECTL* region, DWORD* rowBytes) {
  if (!PdevValid(pdev) || !pso || !region || !rowBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const PageTurn turn = PageSourceTurn(pdev);
  if (turn == PAGE_TURN_NONE) {
    SetLastError(ERROR_SUCCESS);
    return nullptr;
  }
  const DWORD bpp = FormatPixelBits(pso->iBitmapFormat);
  const RECTL& r = *region;
  if (!Readable(pso, bpp) || r.left < 0 || r.top < 0 || r.right > pso->sizlBitmap.cx || r.bottom > pso->sizlBitmap.cy ||
      r.left >= r.right || r.top >= r.bottom) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DWORD w = DWORD(r.right - r.left), h = DWORD(r.bottom - r.top);
  const bool quarter = turn != PAGE_TURN_FLIPPED;
  const DWORD rows = quarter ? w : h;
  const DWORD row = FormatRowBytes(pso->iBitmapFormat, quarter ? h : w);
  const ULONG64 bytes = ULONG64(row) * rows;
  if (!row || bytes > SURFACE_COPY_LIMIT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  BYTE* out = pdev->pConvBuffer && pdev->cbConvBuffer >= bytes ? pdev->pConvBuffer : AllocZeroed(bytes);
  if (!out) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const TurnMap m = {turn, r.left, r.top, r.right, r.bottom};
  switch (bpp) {
    case 8: TurnWholePixels<1>(pso, m, out, row); break;
    case 16: TurnWholePixels<2>(pso, m, out, row); break;
    case 24: TurnWholePixels<3>(pso, m, out, row); break;
    case 32: TurnWholePixels<4>(pso, m, out, row); break;
    default: TurnSmallPixels(pso, m, bpp, out, row); break;
  }
  *rowBytes = row;
  return out;
}

DWORD LimitTurnLanes(DWORD lanes) {
  const DWORD before = g_turnLaneLimit;
  g_turnLaneLimit = lanes;
  return before;
}

BYTE* Rotate1bppBuffer(DriverPdev* pdev, BYTE* work, DWORD w, DWORD n, const RECTL* planeRect, DWORD planeCount) {
  return RotateWorkBuffer(pdev, work, w, n, planeRect, planeCount, false);
}

BYTE* Rotate2bppBuffer(DriverPdev* pdev, BYTE* work, DWORD w, DWORD n, const RECTL* planeRect, DWORD planeCount) {
  return RotateWorkBuffer(pdev, work, w, n, planeRect, planeCount, true);
}

BYTE* FetchRotatedSource1bpp(DriverPdev* pdev, const SURFOBJ* mask, LONG* rowBytes, POINTL* maskPoint,
                             const RECTL* planeRect) {
  if (!PdevValid(pdev)) return nullptr;
  return Fetch(pdev, mask, rowBytes, maskPoint, planeRect, false);
}

BYTE* FetchRotatedSource2bpp(DriverPdev* pdev, const SURFOBJ* mask, LONG* rowBytes, POINTL* maskPoint,
                             const RECTL* planeRect) {
  if (!PdevValid(pdev)) return nullptr;
  return Fetch(pdev, mask, rowBytes, maskPoint, planeRect, true);
}

void FreeSurfaceCopy(SurfaceCopy* copy) {
  if (!copy) return;
  if (copy->flOwn & SURFACE_OWNS_BITS) FreeBlock(copy->so.pvBits);
  FreeBlock(copy);
}

SurfaceCopy* ScaleSurface(const SURFOBJ* source, const SIZEL* factors) {
  const DWORD bpp = source ? FormatPixelBits(source->iBitmapFormat) : 0;
  if (!Readable(source, bpp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const LONG fx = factors ? factors->cx : 1, fy = factors ? factors->cy : 1;
  if (fx <= 0 || fy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const LONG cx = source->sizlBitmap.cx, cy = source->sizlBitmap.cy;
  const LONG64 nx = LONG64(cx) * fx, ny = LONG64(cy) * fy;
  if (nx > 0x7FFFFFFF || ny > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SurfaceCopy* copy = NewCopy(source, LONG(nx), LONG(ny), source->iBitmapFormat);
  if (!copy) return nullptr;
  BYTE* bits = static_cast<BYTE*>(copy->so.pvScan0);
  const SIZE_T row = SIZE_T(copy->so.lDelta);
  const ULONG64 srcBits = ULONG64(cx) * bpp;
  for (LONG y = 0; y < cy; ++y) {
    const BYTE* src = Row(source, y);
    BYTE* dst = bits + SIZE_T(y) * row;
    if (srcBits % 8 == 0) {
      const SIZE_T n = SIZE_T(srcBits / 8);
      for (LONG i = 0; i < fx; ++i) memcpy(dst + SIZE_T(i) * n, src, n);
    } else {
      for (LONG i = 0; i < fx; ++i)
        for (LONG x = 0; x < cx; ++x) PutPixel(dst, DWORD(i * cx + x), bpp, GetPixel(src, DWORD(x), bpp));
    }
  }
  const SIZE_T block = SIZE_T(cy) * row;
  for (LONG i = 1; i < fy; ++i) memcpy(bits + SIZE_T(i) * block, bits, block);
  return copy;
}

SIZEL BrushPatternScale(const DriverPdev* pdev, const RealizedBrush* rb) {
  LONG s = 1;
  if (rb->ulColor >= HS_DDI_MAX && !(rb->ulColor & RB_DITHERCOLOR)) {
    s = pdev->dm.priv.HbrMode > 0 ? pdev->dm.priv.HbrMode : 1;
    if (!(pdev->dm.priv.RenderOptions & 0x8)) s *= pdev->sDpi / 300 > 0 ? pdev->sDpi / 300 : 1;
  }
  if (pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES)) return {s, 2 * s};
  if (pdev->sDpi == 300 && (pdev->wResFlags & RES_UPSCALED_300)) return {2 * s, 2 * s};
  return {s, s};
}

SurfaceCopy* ScaleBrushPattern(DriverPdev* pdev, RealizedBrush* rb, const POINTL* origin) {
  return ScaleBrush(pdev, rb, origin, false);
}

SurfaceCopy* ScaleBrushSurface(DriverPdev* pdev, RealizedBrush* rb, const POINTL* origin) {
  return ScaleBrush(pdev, rb, origin, true);
}
