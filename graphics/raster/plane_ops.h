// Ink-space raster operations of the page planes: the PlaneOp byte, the translation of GDI's
// ROP3 and ROP4 codes into it, the reference evaluation of one plane byte, the byte range and
// edge masks of a span, and the small rectangle and translation helpers of the blit entries.
//
// A plane bit is ink (1 = a dot of the colorant), so every operation is GDI's RGB operation
// restated on NOT RGB: SRCAND ORs ink, SRCPAINT ANDs it, BLACKNESS inks, WHITENESS clears.
#pragma once
#include <windows.h>
#include <winddi.h>

#include <cstdint>
#include <cstring>

// PlaneOp bits.
#define PLANE_OP_PATTERN 0x80         // the operand is the brush pattern (else the source)
#define PLANE_OP_INVERT_OPERAND 0x40  // operand inverted before it is combined
#define PLANE_OP_COMBINE 0x30         // 0x00 o, 0x10 o AND d, 0x20 o OR d, 0x30 NOT (d XOR o)
#define PLANE_OP_AND 0x10
#define PLANE_OP_OR 0x20
#define PLANE_OP_XNOR 0x30
#define PLANE_OP_NO_OPERAND 0x08      // result d (with a bit of 0x33), else all ink / no ink (0x0C)
#define PLANE_OP_CLEAR_MARK 0x04
#define PLANE_OP_READS_DEST 0x33      // any of these bits: the result depends on d
#define PLANE_OP_INVERT_RESULT 0x01

// Pairs with a meaning of their own (foreground PlaneOp in the high byte).
#define PLANE_PAIR_AND_MODE 0xA0A0u
#define PLANE_PAIR_COPY_SOURCE 0x0404u
#define PLANE_PAIR_PATCOPY 0x8484u
#define PLANE_PAIR_TRANSPARENT_COPY 0x840Au
#define PLANE_PAIR_TRANSPARENT_OR 0xA00Au
#define PLANE_PAIR_BLACKNESS 0x0808u
#define PLANE_PAIR_WHITENESS 0x0C0Cu
#define PLANE_PAIR_DSTINVERT 0x0D0Du

// BlitFlags of the image family.
#define BLIT_SOURCE_MARKED 0x02   // the module call marks the source with compression word 0x10000
#define BLIT_SOURCE_PREPARED 0x04 // the source is already turned and at plane resolution

// Indexed by ROP3; 0 for every ROP3 of three operands (not supported).
extern const DWORD RopToPlaneOp[256];

// Foreground (GDI's low ROP3 byte) in the high byte, background in the low byte.
inline DWORD PlaneOpPair(ROP4 rop4) {
  return (RopToPlaneOp[rop4 & 0xFF] << 8) | RopToPlaneOp[(rop4 >> 8) & 0xFF];
}
inline BYTE PairForeground(DWORD pair) { return BYTE(pair >> 8); }
inline BYTE PairBackground(DWORD pair) { return BYTE(pair); }

// The reference semantics of one plane byte: o the operand as ink (brush pattern or aligned
// source), d the plane byte. Every writer computes exactly this.
// Bit by bit, so the same for a byte or a word of bytes.
template <class T>
inline T EvalPlaneOpBits(BYTE op, T o, T d) {
  if (op & PLANE_OP_INVERT_OPERAND) o = T(~o);
  T r;
  if (op & PLANE_OP_NO_OPERAND) {
    r = (op & PLANE_OP_READS_DEST) ? d : ((op & PLANE_OP_CLEAR_MARK) ? T(0) : T(~T(0)));
  } else {
    switch (op & PLANE_OP_COMBINE) {
      case 0x00: r = o; break;
      case PLANE_OP_AND: r = T(o & d); break;
      case PLANE_OP_OR: r = T(o | d); break;
      default: r = T(~(d ^ o)); break;
    }
  }
  if (op & PLANE_OP_INVERT_RESULT) r = T(~r);
  return r;
}
inline BYTE EvalPlaneOp(BYTE op, BYTE o, BYTE d) { return EvalPlaneOpBits<BYTE>(op, o, d); }

// With a mask byte: mask bits 1 take the foreground result, 0 the background.
inline BYTE EvalPlanePair(DWORD pair, BYTE oFore, BYTE oBack, BYTE mask, BYTE d) {
  return BYTE((mask & EvalPlaneOp(PairForeground(pair), oFore, d)) |
              (~mask & EvalPlaneOp(PairBackground(pair), oBack, d)));
}

// Byte range of the span [left, right) of a plane line and its edge masks. The last mask is 0
// when right is a multiple of 8: the last counted byte is then not touched.
struct PlaneSpan {
  LONG first;
  LONG count;
  BYTE firstMask;
  BYTE lastMask;
};
inline PlaneSpan SpanOf(LONG left, LONG right) {
  PlaneSpan s;
  s.first = left >> 3;
  s.count = ((right + 8) >> 3) - s.first;
  s.firstMask = BYTE(0xFF >> (left & 7));
  s.lastMask = BYTE(0xFF << (8 - (right & 7)));
  if (s.count == 1) s.firstMask &= s.lastMask;
  return s;
}
// The same for 2-bit planes: dot x in byte x / 4, the first dot of a byte in its two most
// significant bits. The last mask is 0 when right is a multiple of 4.
inline PlaneSpan SpanOf2Bit(LONG left, LONG right) {
  PlaneSpan s;
  s.first = left >> 2;
  s.count = ((right + 4) >> 2) - s.first;
  s.firstMask = BYTE(0xFF >> (2 * (left & 3)));
  s.lastMask = BYTE(0xFF << (8 - 2 * (right & 3)));
  if (s.count == 1) s.firstMask &= s.lastMask;
  return s;
}
template <int kBitsPerDot>
inline PlaneSpan SpanOfDots(LONG left, LONG right) {
  static_assert(kBitsPerDot == 1 || kBitsPerDot == 2, "planes hold one or two bits a dot");
  return kBitsPerDot == 2 ? SpanOf2Bit(left, right) : SpanOf(left, right);
}
// Dots a plane byte holds.
template <int kBitsPerDot>
constexpr LONG kDotsPerByte = 8 / kBitsPerDot;

inline void StoreMasked(BYTE* p, BYTE mask, BYTE value) { *p = BYTE((mask & value) | (~mask & *p)); }

// n plane bytes of an operation with an operand line in step with them: copy, OR and XNOR
// (either operand order) as loops of their own, the rest through the evaluation.
inline void CombinePlaneBytes(BYTE op, BYTE* d, const BYTE* o, SIZE_T n) {
  switch (op) {
    case 0x84:
    case 0x04:
      memmove(d, o, n);
      return;
    case 0xA0:
    case 0x20:
      for (SIZE_T i = 0; i < n; ++i) d[i] |= o[i];
      return;
    case 0xB6:
    case 0x36:
      for (SIZE_T i = 0; i < n; ++i) d[i] ^= BYTE(~o[i]);
      return;
    default:
      for (SIZE_T i = 0; i < n; ++i) d[i] = EvalPlaneOp(op, o[i], d[i]);
      return;
  }
}

// Left and top inclusive, right and bottom exclusive. first is the rectangle the points refer
// to, second the clip; the points move by the amount the left and top edges moved. An empty
// result has left = right and top = bottom and gives FALSE. Inline: every piece of a clip goes
// through it, mostly twice.
inline BOOL IntersectClipRect(RECTL* out, const RECTL* first, const RECTL* second, POINTL* point, POINTL* point2) {
  // Read both before writing: out may be either input.
  const RECTL a = *first, b = *second;
  RECTL r;
  if (a.left > b.left) {
    r.left = a.left;
  } else {
    r.left = b.left;
    const LONG dx = b.left - a.left;
    if (point) point->x += dx;
    if (point2) point2->x += dx;
  }
  if (a.top > b.top) {
    r.top = a.top;
  } else {
    r.top = b.top;
    const LONG dy = b.top - a.top;
    if (point) point->y += dy;
    if (point2) point2->y += dy;
  }
  r.right = a.right < b.right ? a.right : b.right;
  r.bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  if (r.left < r.right && r.top < r.bottom) {
    *out = r;
    return TRUE;
  }
  r.left = r.right;
  r.top = r.bottom;
  *out = r;
  return FALSE;
}


// TRUE when the source is a 24-bit bitmap whose translation does not keep colours as they are.
BOOL XlateChanges24Bit(SURFOBJ* source, XLATEOBJ* xlate);

// Bits [a, b) of a row set (a < b), the first bit of a byte its most significant.
inline void MarkDots(BYTE* row, LONG64 a, LONG64 b) {
  const LONG64 fa = a >> 3, fb = (b - 1) >> 3;
  const BYTE head = BYTE(0xFF >> (a & 7)), tail = BYTE(0xFF << (7 - ((b - 1) & 7)));
  if (fa == fb) {
    row[fa] |= BYTE(head & tail);
    return;
  }
  row[fa] |= head;
  if (fb > fa + 1) memset(row + fa + 1, 0xFF, SIZE_T(fb - fa - 1));
  row[fb] |= tail;
}

// n plane bytes d from operand bytes o (and mask bytes m, when there is a mask: without one the
// foreground operation alone) in step with them, changed only where `cover` has a bit: the
// pieces of one band of a clip, combined in one pass over the band instead of once a piece.
inline void CombineCovered(DWORD pair, BYTE* d, const BYTE* o, const BYTE* m, const BYTE* cover, LONG n) {
  const BYTE op = PairForeground(pair);
  // The common pairs eight bytes a word (bitwise, so bytes never carry into one another).
  auto words = [&](auto&& f) {
    LONG i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t dw, ow, cw, mw = ~uint64_t(0);
      memcpy(&dw, d + i, 8);
      memcpy(&ow, o + i, 8);
      memcpy(&cw, cover + i, 8);
      if (m) memcpy(&mw, m + i, 8);
      dw = f(dw, ow, cw, mw);
      memcpy(d + i, &dw, 8);
    }
    for (; i < n; ++i) d[i] = BYTE(f(uint64_t(d[i]), uint64_t(o[i]), uint64_t(cover[i]), m ? uint64_t(m[i]) : 0xFFu));
  };
  if (m && pair == PLANE_PAIR_TRANSPARENT_COPY) {
    words([](uint64_t dw, uint64_t ow, uint64_t cw, uint64_t mw) {
      const uint64_t take = cw & mw;
      return (dw & ~take) | (ow & take);
    });
    return;
  }
  if (!m && (op == 0xA0 || op == 0x20)) {
    words([](uint64_t dw, uint64_t ow, uint64_t cw, uint64_t) { return dw | (ow & cw); });
    return;
  }
  if (!m && (op == 0x84 || op == 0x04)) {
    words([](uint64_t dw, uint64_t ow, uint64_t cw, uint64_t) { return (dw & ~cw) | (ow & cw); });
    return;
  }
  if (!m) {
    words([op](uint64_t dw, uint64_t ow, uint64_t cw, uint64_t) {
      return (dw & ~cw) | (EvalPlaneOpBits<uint64_t>(op, ow, dw) & cw);
    });
    return;
  }
  for (LONG i = 0; i < n; ++i) {
    const BYTE c = cover[i];
    if (!c) continue;
    const BYTE r = m ? EvalPlanePair(pair, o[i], o[i], m[i], d[i]) : EvalPlaneOp(op, o[i], d[i]);
    d[i] = BYTE((d[i] & ~c) | (r & c));
  }
}

// The pieces of one band of a clip (rectangles on the same plane rows), gathered to be combined
// through one row of the dots they cover; a band of more pieces than the record holds goes in
// several passes.
struct BandPieces {
  RECTL piece[256];
  ULONG count = 0;
  // Whether r can join the pieces gathered so far.
  bool Takes(const RECTL& r) const {
    return count == 0 || (count < 256 && r.top == piece[0].top && r.bottom == piece[0].bottom);
  }
  // The plane bytes [first, first + bytes) the pieces reach, at bitsPerDot bits a dot.
  void Reach(LONG64 bitsPerDot, LONG64* first, LONG64* bytes) const {
    LONG left = piece[0].left, right = piece[0].right;
    for (ULONG i = 1; i < count; ++i) {
      if (piece[i].left < left) left = piece[i].left;
      if (piece[i].right > right) right = piece[i].right;
    }
    *first = (LONG64(left) * bitsPerDot) >> 3;
    *bytes = ((LONG64(right) * bitsPerDot - 1) >> 3) - *first + 1;
  }
  // Their dots marked in cover[0, bytes), which starts at plane byte `first`.
  void Mark(BYTE* cover, LONG64 bitsPerDot, LONG64 first, LONG64 bytes) const {
    memset(cover, 0, SIZE_T(bytes));
    for (ULONG i = 0; i < count; ++i)
      MarkDots(cover, LONG64(piece[i].left) * bitsPerDot - 8 * first, LONG64(piece[i].right) * bitsPerDot - 8 * first);
  }
};
