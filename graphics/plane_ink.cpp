// Whole-page plane work of the PagePlaneMode emission that touches nothing but the planes: the
// blank-sheet test, the four-ink black reduction in its 1-bit and 2-bit forms, and the repacking
// of 2-bit device lines into the bit lines the records carry.
#include <cstring>

#include "page_plane.h"

namespace {

// Words of four plane bytes are read least significant byte first: bit 31 is the first dot of the
// group's last byte, bit 0 the last dot of its first byte. The run rules below are stated on this
// order, so it is kept even though dots are packed most significant bit first.
inline DWORD LoadWord(const BYTE* p) {
  return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}
inline void ClearWordBits(BYTE* p, DWORD bits) {
  p[0] &= BYTE(~bits);
  p[1] &= BYTE(~(bits >> 8));
  p[2] &= BYTE(~(bits >> 16));
  p[3] &= BYTE(~(bits >> 24));
}

bool AnyBit(const BYTE* p, SIZE_T count) {
  if (!p) return false;
  SIZE_T i = 0;
  for (; i + sizeof(uint64_t) <= count; i += sizeof(uint64_t)) {
    uint64_t v;
    memcpy(&v, p + i, sizeof v);
    if (v) return true;
  }
  for (; i < count; ++i)
    if (p[i]) return true;
  return false;
}

// Bit pairs whose two bits are both set (with the neighbouring pair's spill-over the rule has).
inline DWORD BothBits(DWORD x) {
  const DWORD both = (x >> 1) & x;
  return both | (both << 1);
}

struct OneBitDots {
  static constexpr int kStep = 1;
  static constexpr DWORD kFirst = 0x80000000u;
  static DWORD Dots(DWORD x) { return x; }
  static bool HasRuns(DWORD a) { return (a & (a >> 1)) != 0; }
  // The run of one dot at the end keeps its ink unless the group 16 bytes on starts with two dots.
  static DWORD LoneEnd(DWORD b) { return (b & 0xC0000000u) == 0xC0000000u ? 0 : 0x1u; }
  static DWORD PairEnd(DWORD b) { return (b & 0x80000000u) ? 0 : 0x2u; }
  static BYTE ByteDots(BYTE x) { return x; }
};

struct TwoBitDots {
  static constexpr int kStep = 2;
  static constexpr DWORD kFirst = 0xC0000000u;
  static DWORD Dots(DWORD x) { return BothBits(x); }
  static bool HasRuns(DWORD a) { return (a & (a >> 2)) != 0; }
  static DWORD LoneEnd(DWORD b) { return ((b & 0xC0000000u) && (b & 0x30000000u)) ? 0 : 0x3u; }
  static DWORD PairEnd(DWORD b) { return (b & 0xC0000000u) ? 0 : 0xCu; }
  static BYTE ByteDots(BYTE x) { return BYTE(BothBits(x)); }
};

// The walk of both forms. Groups of four bytes; for each group with four-ink dots: the dots with a
// four-ink dot one plane line further on (N), and the runs along the group (R), of which a run of
// one dot keeps its colour ink and a run of two keeps it on its upper dot.
template <typename Dots>
void ReduceFourInk(DWORD cbLine, BYTE* c, BYTE* m, BYTE* y, const BYTE* k, SIZE_T count) {
  if (!c || !m || !y || !k) return;
  const SIZE_T groups = count / 4;
  const SIZE_T lineWords = (SIZE_T(cbLine) + 3) / 4;
  for (SIZE_T g = 0; g < groups; ++g) {
    const SIZE_T at = g * 4;
    const SIZE_T remaining = groups - g;
    const DWORD wc = LoadWord(c + at), wm = LoadWord(m + at), wy = LoadWord(y + at), wk = LoadWord(k + at);
    if ((wc & wm & wy & wk) == 0) continue;
    DWORD a = Dots::Dots(wc) & Dots::Dots(wm) & Dots::Dots(wy) & Dots::Dots(wk);
    if (a == 0) continue;

    // remaining > lineWords keeps the word one line on inside the count: 4 * remaining bytes are
    // left from `at`, and 4 * lineWords >= cbLine.
    DWORD next = 0;
    if (remaining > lineWords && cbLine != 0) {
      const SIZE_T below = at + cbLine;
      next = a & Dots::Dots(LoadWord(c + below)) & Dots::Dots(LoadWord(m + below)) &
             Dots::Dots(LoadWord(y + below)) & Dots::Dots(LoadWord(k + below));
    }

    DWORD run = 0;
    if (Dots::HasRuns(a)) {
      run = a;
      int length = 0;
      for (DWORD mask = Dots::kFirst; mask != 0; mask >>= Dots::kStep) {
        if (a & mask) {
          ++length;
          continue;
        }
        if (length == 1 || length == 2) run &= ~(mask << (Dots::kStep * length));
        length = 0;
      }
      // The run that ends at the group's last dot continues in the group 16 bytes on. That group
      // is inside the count only while more than four groups remain (this one included).
      if ((length == 1 || length == 2) && remaining > 4) {
        const SIZE_T on = at + 16;
        const DWORD b = Dots::Dots(LoadWord(c + on)) & Dots::Dots(LoadWord(m + on)) &
                        Dots::Dots(LoadWord(y + on)) & Dots::Dots(LoadWord(k + on));
        run &= ~(length == 1 ? Dots::LoneEnd(b) : Dots::PairEnd(b));
      }
    }

    const DWORD clear = next | run;
    if (clear) {
      ClearWordBits(c + at, clear);
      ClearWordBits(m + at, clear);
      ClearWordBits(y + at, clear);
    }
  }
  for (SIZE_T i = groups * 4; i < count; ++i) {
    const BYTE shared =
        BYTE(Dots::ByteDots(c[i]) & Dots::ByteDots(m[i]) & Dots::ByteDots(y[i]) & Dots::ByteDots(k[i]));
    c[i] &= BYTE(~shared);
    m[i] &= BYTE(~shared);
    y[i] &= BYTE(~shared);
  }
}

}  // namespace

DWORD PagePlaneLines(const DriverPdev* pdev) {
  const bool doubled = (pdev->sDpi == 600 && (pdev->wResFlags & RES_DOUBLE_LINES)) ||
                       (pdev->sDpi == 300 && (pdev->wResFlags & RES_UPSCALED_300));
  return pdev->cyPlane * (doubled ? 2 : 1);
}

BOOL IsPageBlank(const DriverPdev* pdev, const BYTE* c, const BYTE* m, const BYTE* y, const BYTE* k,
                 SIZE_T count) {
  if (AnyBit(k, count)) return FALSE;
  if (pdev && HasColorPlanes(pdev)) {
    if (AnyBit(y, count) || AnyBit(m, count) || AnyBit(c, count)) return FALSE;
  }
  return TRUE;
}

void ReduceFourInkBlack(const DriverPdev* pdev, BYTE* c, BYTE* m, BYTE* y, const BYTE* k, SIZE_T count) {
  if (!pdev) return;
  ReduceFourInk<OneBitDots>(pdev->cbPlaneLine, c, m, y, k, count);
}

void ReduceFourInkBlack2Bit(const DriverPdev* pdev, BYTE* c, BYTE* m, BYTE* y, const BYTE* k, SIZE_T count) {
  if (!pdev) return;
  ReduceFourInk<TwoBitDots>(pdev->cbPlaneLine, c, m, y, k, count);
}

void RepackLine2BitTable(const BYTE* source, DWORD sourceBytes, BYTE* lowOut, BYTE* highOut) {
  const DWORD outBytes = sourceBytes / 2;
  for (DWORD j = 0; j < outBytes; ++j) {
    const BYTE* e0 = kRepack2BitTable.entry[source[2 * j]];
    const BYTE* e1 = kRepack2BitTable.entry[source[2 * j + 1]];
    lowOut[j] = BYTE(e0[0] | e1[2]);
    highOut[j] = BYTE(e0[1] | e1[3]);
  }
}
