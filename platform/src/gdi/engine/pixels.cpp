/*
 * Moves runs of pixels between packed bitmap memory and rows holding one 32-bit value a pixel, and
 * combines such rows bit by bit. ViewOfSurface comes first: it checks a surface's format, size and
 * stride and fills the view that the row routines address through. Those routines check no bounds
 * themselves, so x, y and n must already be clipped to the view. A drawing step reads its rows,
 * passes them through ApplyRop3 and writes the result back; no state is kept between calls.
 */
#include "gdi/engine/pixels.h"

#include "gdi/engine/engine.h"

#include <cstring>

ZRKV_INTERNAL_NAMESPACE {

bool ViewOfSurface(const SURFOBJ *pso, PixelView *view) {
  if (!pso || !pso->pvScan0 || pso->sizlBitmap.cx <= 0 || pso->sizlBitmap.cy <= 0) return false;
  ULONG bpp = FormatBits(pso->iBitmapFormat);
  if (bpp == 0) return false;
  // Rounds a row up to whole bytes, in 64 bits so that a large cx cannot overflow: 5 pixels at 4
  // bpp are 20 bits, (20 + 7) / 8 = 3 bytes.
  ULONGLONG need = (ULONGLONG(pso->sizlBitmap.cx) * bpp + 7) / 8;
  // Only the magnitude of the stride matters here. It is widened before negation because the most
  // negative LONG has no positive counterpart.
  ULONGLONG step = pso->lDelta < 0 ? ULONGLONG(-LONGLONG(pso->lDelta)) : ULONGLONG(pso->lDelta);
  if (step < need) return false;
  view->scan0 = static_cast<BYTE *>(pso->pvScan0);
  // Keeps its sign, so Row steps backwards through memory when the stride is negative.
  view->delta = pso->lDelta;
  view->cx = pso->sizlBitmap.cx;
  view->cy = pso->sizlBitmap.cy;
  view->bpp = bpp;
  return true;
}

void ReadRow(const PixelView &v, LONG x, LONG y, LONG n, uint32_t *out) {
  const BYTE *row = v.Row(y);
  switch (v.bpp) {
    case 1:
      for (LONG i = 0; i < n; ++i) {
        LONG px = x + i;
        // Pixel 10 is in byte 1 at shift 7 - 2 = 5.
        out[i] = (row[px >> 3] >> (7 - (px & 7))) & 1;
      }
      break;
    case 4:
      for (LONG i = 0; i < n; ++i) {
        LONG px = x + i;
        out[i] = (px & 1) ? row[px >> 1] & 0x0F : row[px >> 1] >> 4;
      }
      break;
    case 8: {
      const BYTE *p = row + x;
      for (LONG i = 0; i < n; ++i) out[i] = p[i];
      break;
    }
    case 16: {
      const BYTE *p = row + ptrdiff_t(x) * 2;
      // Built from single bytes, so the row needs no 2-byte alignment.
      for (LONG i = 0; i < n; ++i) out[i] = uint32_t(p[2 * i]) | (uint32_t(p[2 * i + 1]) << 8);
      break;
    }
    case 24: {
      const BYTE *p = row + ptrdiff_t(x) * 3;
      for (LONG i = 0; i < n; ++i, p += 3) out[i] = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
      break;
    }
    case 32:
      std::memcpy(out, row + ptrdiff_t(x) * 4, size_t(n) * 4);
      break;
  }
}

void WriteRow(const PixelView &v, LONG x, LONG y, LONG n, const uint32_t *in) {
  BYTE *row = v.Row(y);
  switch (v.bpp) {
    case 1:
      for (LONG i = 0; i < n; ++i) {
        LONG px = x + i;
        BYTE bit = BYTE(0x80 >> (px & 7));
        // Eight pixels share the byte, so only this pixel's bit is changed.
        if (in[i] & 1)
          row[px >> 3] |= bit;
        else
          row[px >> 3] &= BYTE(~bit);
      }
      break;
    case 4:
      for (LONG i = 0; i < n; ++i) {
        LONG px = x + i;
        BYTE &b = row[px >> 1];
        // Replaces one nibble and keeps the other, which belongs to the neighbouring pixel.
        b = (px & 1) ? BYTE((b & 0xF0) | (in[i] & 0x0F)) : BYTE((b & 0x0F) | ((in[i] & 0x0F) << 4));
      }
      break;
    case 8: {
      BYTE *p = row + x;
      for (LONG i = 0; i < n; ++i) p[i] = BYTE(in[i]);
      break;
    }
    case 16: {
      BYTE *p = row + ptrdiff_t(x) * 2;
      for (LONG i = 0; i < n; ++i) {
        p[2 * i] = BYTE(in[i]);
        p[2 * i + 1] = BYTE(in[i] >> 8);
      }
      break;
    }
    case 24: {
      BYTE *p = row + ptrdiff_t(x) * 3;
      for (LONG i = 0; i < n; ++i, p += 3) {
        p[0] = BYTE(in[i]);
        p[1] = BYTE(in[i] >> 8);
        p[2] = BYTE(in[i] >> 16);
      }
      break;
    }
    case 32:
      std::memcpy(row + ptrdiff_t(x) * 4, in, size_t(n) * 4);
      break;
  }
}

void ReadMaskRow(const PixelView &v, LONG x, LONG y, LONG n, uint32_t *out) {
  const BYTE *row = v.Row(y);
  for (LONG i = 0; i < n; ++i) {
    LONG px = x + i;
    // Widened to all ones or zeros so that a mask value can select whole pixels with a plain AND
    // at any depth.
    out[i] = ((row[px >> 3] >> (7 - (px & 7))) & 1) ? 0xFFFFFFFFu : 0u;
  }
}

void ApplyRop3(BYTE rop, const uint32_t *p, const uint32_t *s, const uint32_t *d, uint32_t *out,
               LONG n) {
  // The ROP3 is a truth table over (P, S, D): bit (4P + 2S + D) of the code is the result, and
  // each set bit adds one minterm. An operand the code does not depend on appears in pairs of
  // minterms that differ only in it, so whatever its row holds cancels out.
  // The codes applications use most are their own one-pass loops, with the same bits.
  auto each = [&](auto f) {
    for (LONG i = 0; i < n; ++i) out[i] = f(p[i], s[i], d[i]);
  };
  switch (rop) {
    case 0xF0: each([](uint32_t P, uint32_t, uint32_t) { return P; }); return;
    case 0xCC: each([](uint32_t, uint32_t S, uint32_t) { return S; }); return;
    case 0x88: each([](uint32_t, uint32_t S, uint32_t D) { return S & D; }); return;
    case 0xEE: each([](uint32_t, uint32_t S, uint32_t D) { return S | D; }); return;
    case 0x66: each([](uint32_t, uint32_t S, uint32_t D) { return S ^ D; }); return;
    case 0xA0: each([](uint32_t P, uint32_t, uint32_t D) { return P & D; }); return;
    case 0xFA: each([](uint32_t P, uint32_t, uint32_t D) { return P | D; }); return;
    case 0x5A: each([](uint32_t P, uint32_t, uint32_t D) { return P ^ D; }); return;
    case 0xC0: each([](uint32_t P, uint32_t S, uint32_t) { return P & S; }); return;
    case 0xAA: each([](uint32_t, uint32_t, uint32_t D) { return D; }); return;
    default: break;
  }
  // Cleared before the operands are read, so on this path out must not be the same row as p, s or
  // d.
  for (LONG i = 0; i < n; ++i) out[i] = 0;
  for (int k = 0; k < 8; ++k) {
    if (!((rop >> k) & 1)) continue;
    // XOR with 0 keeps an operand and with all ones inverts it: k = 5 (binary 101) gives P & ~S &
    // D.
    uint32_t pm = (k & 4) ? 0 : 0xFFFFFFFFu, sm = (k & 2) ? 0 : 0xFFFFFFFFu, dm = (k & 1) ? 0 : 0xFFFFFFFFu;
    // Inverted operands also set bits above the pixel's depth; WriteRow drops them when it packs
    // the row.
    for (LONG i = 0; i < n; ++i) out[i] |= (p[i] ^ pm) & (s[i] ^ sm) & (d[i] ^ dm);
  }
}

}  // namespace zrkv
