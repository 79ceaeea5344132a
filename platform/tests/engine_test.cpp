// The graphics engine's services as a driver uses them: surfaces, palettes and translation, clip
// enumeration, brush realization and the bit-block transfer, checked on pixels.
#include <winddi.h>
#include <zrkv/memory.h>

#include "gdi/engine/engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace zrkv;

// Tests that loop over this list reach each pixel-size branch of Bitmap::Get and Set: packed bits,
// nibbles, and one to four whole bytes.
constexpr ULONG kFormats[] = {BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP, BMF_32BPP};

// An engine bitmap, locked for the test's use.
struct Bitmap {
  // Pass a Bitmap by reference: a copy would hold the same handle and lock, and both destructors
  // would release them.
  HSURF hsurf = nullptr;
  SURFOBJ *so = nullptr;
  // The zero stride and null bits leave layout and storage to the engine. When creation fails, so
  // stays null. The accessors below read it without a check, so a test that expects a possible
  // failure must look at so first.
  Bitmap(LONG cx, LONG cy, ULONG format, FLONG fl = BMF_TOPDOWN) {
    hsurf = reinterpret_cast<HSURF>(EngCreateBitmap({cx, cy}, 0, format, fl, nullptr));
    if (hsurf) so = EngLockSurface(hsurf);
  }
  ~Bitmap() {
    // The lock goes before the handle, the reverse of the constructor. Either may be missing after
    // a failed creation.
    if (so) EngUnlockSurface(so);
    if (hsurf) EngDeleteSurface(hsurf);
  }
  ULONG bpp() const { return FormatBits(so->iBitmapFormat); }
  ULONG Get(LONG x, LONG y) const {
    // y counts from the top scan whatever the direction: lDelta is negative for a bottom-up
    // bitmap, so the product has to be signed and pointer-wide.
    const BYTE *row = static_cast<const BYTE *>(so->pvScan0) + ptrdiff_t(y) * so->lDelta;
    switch (bpp()) {
      // The leftmost pixel sits in the highest bit: x = 10 is byte 1, shifted right by 7 - 2 = 5.
      case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
      // An even x is the high nibble and an odd x the low one, so x = 3 reads the low half of byte
      // 1.
      case 4: return x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4;
      case 8: return row[x];
      // The value is assembled low byte first, so the result is the same number that Set was
      // given.
      case 16: return row[2 * x] | (row[2 * x + 1] << 8);
      case 24: return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
      default: {
        ULONG v;
        // memcpy reads the pixel without an aliasing or alignment assumption about the byte
        // buffer.
        std::memcpy(&v, row + 4 * x, 4);
        return v;
      }
    }
  }
  void Set(LONG x, LONG y, ULONG v) {
    BYTE *row = static_cast<BYTE *>(so->pvScan0) + ptrdiff_t(y) * so->lDelta;
    switch (bpp()) {
      // The pixel's own bit is cleared first and the low bit of v put there, so the seven
      // neighbours in the byte survive. For x = 10 the cleared bit is 0x20 and v moves up by 5.
      case 1: row[x / 8] = BYTE((row[x / 8] & ~(0x80 >> x % 8)) | ((v & 1) << (7 - x % 8))); break;
      // The other pixel's nibble is kept. Excess bits of v are dropped, by the & 15 for an odd x
      // and by the BYTE cast after the shift for an even one.
      case 4: row[x / 2] = x % 2 ? BYTE((row[x / 2] & 0xF0) | (v & 15)) : BYTE((row[x / 2] & 15) | (v << 4)); break;
      case 8: row[x] = BYTE(v); break;
      case 16: row[2 * x] = BYTE(v), row[2 * x + 1] = BYTE(v >> 8); break;
      case 24: row[3 * x] = BYTE(v), row[3 * x + 1] = BYTE(v >> 8), row[3 * x + 2] = BYTE(v >> 16); break;
      default: std::memcpy(row + 4 * x, &v, 4);
    }
  }
  // Calls f once per pixel, row by row from the top, and stores the result through Set, which cuts
  // it to the pixel size. f may read another bitmap, which is how the overlap test takes its
  // snapshot.
  void Fill(const std::function<ULONG(LONG, LONG)> &f) {
    for (LONG y = 0; y < so->sizlBitmap.cy; ++y)
      for (LONG x = 0; x < so->sizlBitmap.cx; ++x) Set(x, y, f(x, y));
  }
};

// 32 is handled apart because shifting a 32-bit value by 32 is undefined. For 4 bits the result is
// (1 << 4) - 1 = 15.
ULONG Mask(ULONG bpp) { return bpp == 32 ? 0xFFFFFFFFu : (1u << bpp) - 1; }
// A byte pattern spread over a pixel of bpp bits (4-bit pixels take the high nibble).
ULONG Spread(BYTE b, ULONG bpp) {
  // 0x96 becomes 1 at one bit, 9 at four, 0x96 at eight, 0x9696 at sixteen and 0x969696 at
  // twenty-four.
  if (bpp == 1) return b >> 7;
  if (bpp == 4) return b >> 4;
  return (b * 0x01010101u) & Mask(bpp);
}

// Owns an engine brush for a scope. A failed ASSERT returns from the test at once, and the
// destructor still releases the brush then.
struct BrushGuard {
  BRUSHOBJ *bo;
  ~BrushGuard() { DeleteBrush(bo); }
};
// co may be null: the overlap test builds the guard that way for its unclipped runs, and the
// destructor then hands null to DeleteClip.
struct ClipGuard {
  CLIPOBJ *co;
  ~ClipGuard() { DeleteClip(co); }
};
// Several tests delete the palettes while this guard still holds the translation made from them,
// so a translation has to outlast the handles of its palettes.
struct XlateGuard {
  XLATEOBJ *xo;
  ~XlateGuard() { DeleteXlate(xo); }
};

// ---------------------------------------------------------------------------------------------
// Surfaces

TEST(EngSurface, BitmapLayoutFollowsDirection) {
  for (ULONG format : kFormats) {
    // The same size in both directions, so the two differ in nothing but the sign of the stride
    // and where the first scan lies.
    Bitmap up(13, 5, format, 0), down(13, 5, format, BMF_TOPDOWN);
    ASSERT_NE(up.so, nullptr);
    ASSERT_NE(down.so, nullptr);
    // Rows are padded to whole 32-bit words. 13 pixels take (13 + 31) / 32 = 1 word, 4 bytes, at
    // one bit, and (312 + 31) / 32 = 10 words, 40 bytes, at twenty-four.
    LONG stride = LONG(((13 * FormatBits(format) + 31) / 32) * 4);
    EXPECT_EQ(down.so->lDelta, stride) << format;
    EXPECT_EQ(down.so->pvScan0, down.so->pvBits);
    EXPECT_EQ(up.so->lDelta, -stride) << format;
    // With five rows the top scan starts four strides in, at byte 160 for the 24-bit case, and the
    // negative lDelta walks back from there to pvBits.
    EXPECT_EQ(static_cast<BYTE *>(up.so->pvScan0), static_cast<BYTE *>(up.so->pvBits) + 4 * stride)
        << "a bottom-up bitmap's first scan is its last row in memory";
    EXPECT_EQ(up.so->cjBits, ULONG(5 * stride));
    EXPECT_EQ(up.so->iType, STYPE_BITMAP);
    EXPECT_EQ(down.so->fjBitmap & BMF_TOPDOWN, BMF_TOPDOWN);
    const BYTE *bits = static_cast<const BYTE *>(up.so->pvBits);
    // Walks the whole buffer by bytes rather than by pixels, so the padding at the row ends must
    // be zero too.
    for (ULONG i = 0; i < up.so->cjBits; ++i) ASSERT_EQ(bits[i], 0) << "engine bits start zeroed";
  }
}

TEST(EngSurface, CallerBitsKeepCallerStride) {
  // Ten 24-bit pixels need 30 bytes, 32 after padding. The 40-byte stride is larger on purpose, so
  // a stride computed by the engine would show up in lDelta.
  std::vector<BYTE> bits(3 * 40, 0x5A);
  HSURF h = reinterpret_cast<HSURF>(EngCreateBitmap({10, 3}, 40, BMF_24BPP, BMF_TOPDOWN, bits.data()));
  ASSERT_NE(h, nullptr);
  SURFOBJ *so = EngLockSurface(h);
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->pvScan0, bits.data());
  EXPECT_EQ(so->lDelta, 40);
  EXPECT_EQ(bits[0], 0x5A) << "caller bits are not cleared";
  EngUnlockSurface(so);
  EXPECT_TRUE(EngDeleteSurface(h));
  EXPECT_FALSE(EngDeleteSurface(h)) << "a deleted handle is gone";
}

TEST(EngSurface, BadBitmapRequestsFail) {
  BYTE bits[64] = {};
  // A zero or negative extent, a format of 0 or a compressed one, sizes whose byte count overflows
  // 32 bits (100000 x 100000 x 4 is 4 * 10^10), and a stride of 8 where 16 pixels need 16 bytes.
  struct Case {
    SIZEL size;
    LONG width;
    ULONG format;
    PVOID pv;
  } cases[] = {
      {{0, 10}, 0, BMF_8BPP, nullptr},         {{10, 0}, 0, BMF_8BPP, nullptr},
      {{-4, 4}, 0, BMF_8BPP, nullptr},         {{4, 4}, 0, 0, nullptr},
      {{4, 4}, 0, BMF_JPEG, nullptr},          {{100000, 100000}, 0, BMF_32BPP, nullptr},
      {{INT32_MAX, 1}, 0, BMF_32BPP, nullptr},  {{16, 2}, 8, BMF_8BPP, bits},  // stride under a row
  };
  for (const Case &c : cases) {
    // Clearing the error first proves that a non-zero code afterwards comes from this call and not
    // from the previous case.
    SetLastError(0);
    EXPECT_EQ(EngCreateBitmap(c.size, c.width, c.format, 0, c.pv), nullptr) << c.size.cx << "x" << c.size.cy;
    EXPECT_NE(GetLastError(), 0u);
  }
  EXPECT_EQ(EngCreateDeviceSurface(nullptr, {0, 5}, BMF_24BPP), nullptr);
}

TEST(EngSurface, LockOutlivesDeleteAndHandlesAreTyped) {
  HSURF h = reinterpret_cast<HSURF>(EngCreateBitmap({8, 8}, 0, BMF_8BPP, BMF_TOPDOWN, nullptr));
  SURFOBJ *so = EngLockSurface(h);
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->hsurf, h);
  // The delete succeeds although a lock is held. It retires the handle, while the surface object
  // lives on until the matching unlock.
  EXPECT_TRUE(EngDeleteSurface(h));
  // Still locked: the bits stay usable until the unlock.
  RECTL all = {0, 0, 8, 8};
  EXPECT_TRUE(EngEraseSurface(so, &all, 7));
  // Eight 8-bit pixels fill a row with no padding, so byte 63 is pixel (7, 7), the last one the
  // erase must reach.
  EXPECT_EQ(static_cast<BYTE *>(so->pvScan0)[63], 7);
  EngUnlockSurface(so);
  // After the last unlock the handle resolves to nothing, just like one that was deleted while
  // unlocked.
  EXPECT_EQ(EngLockSurface(h), nullptr);

  // A handle of another kind is refused by both surface calls. That the palette can still be
  // deleted afterwards shows the refused delete left it alone.
  HPALETTE pal = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  EXPECT_EQ(EngLockSurface(reinterpret_cast<HSURF>(pal)), nullptr) << "a palette is not a surface";
  EXPECT_FALSE(EngDeleteSurface(reinterpret_cast<HSURF>(pal)));
  EXPECT_TRUE(EngDeletePalette(pal));
  EXPECT_FALSE(EngMarkBandingSurface(nullptr));
  EngUnlockSurface(nullptr);  // harmless
}

TEST(EngSurface, DeviceSurfaceAssociatesWithDevice) {
  DRVENABLEDATA ded = {DDI_DRIVER_VERSION_NT4, 0, nullptr};
  // 0x1234, like the 0x99 below, is an arbitrary marker. The test compares these values for
  // equality and never follows them as pointers.
  HDEV hdev = CreateEngineDevice(&ded, reinterpret_cast<DHPDEV>(0x1234), 0, nullptr);
  ASSERT_NE(hdev, nullptr);
  HSURF h = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(0x99), {4960, 7016}, BMF_24BPP);
  ASSERT_NE(h, nullptr);
  // The two refused calls that follow must not disturb this association: hdev and the hook flags
  // are checked later and still have to hold the values set here.
  EXPECT_TRUE(EngAssociateSurface(h, hdev, 0x243B));
  EXPECT_FALSE(EngAssociateSurface(h, nullptr, 0));
  EXPECT_FALSE(EngAssociateSurface(h, hdev, 0x80000000)) << "unknown hook bits";
  EXPECT_TRUE(EngMarkBandingSurface(h));
  SURFOBJ *so = EngLockSurface(h);
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->iType, STYPE_DEVICE);
  EXPECT_EQ(so->dhsurf, reinterpret_cast<DHSURF>(0x99));
  EXPECT_EQ(so->dhpdev, reinterpret_cast<DHPDEV>(0x1234));
  EXPECT_EQ(so->hdev, hdev);
  EXPECT_EQ(so->pvBits, nullptr);
  RECTL r = {0, 0, 10, 10};
  EXPECT_FALSE(EngEraseSurface(so, &r, 0)) << "the engine has no bits of a device surface to draw";
  // flHooks is not part of the public SURFOBJ, so the test steps from it to the engine's own
  // surface to read the recorded hooks.
  EXPECT_EQ(SurfaceFromObject(so)->flHooks, 0x243Bu);
  EngUnlockSurface(so);
  EXPECT_TRUE(EngDeleteSurface(h));
  // A device bitmap needs no driver handle here, and it is released through the same call as any
  // surface.
  HBITMAP dev = EngCreateDeviceBitmap(nullptr, {16, 16}, BMF_8BPP);
  ASSERT_NE(dev, nullptr);
  EXPECT_TRUE(EngDeleteSurface(reinterpret_cast<HSURF>(dev)));
  EXPECT_TRUE(DeleteEngineDevice(hdev));
}

// ---------------------------------------------------------------------------------------------
// Raster operations

// A pattern brush whose pattern is one bitmap of the target's own format.
BRUSHOBJ *PatternOf(const Bitmap &pattern) { return CreatePatternBrush(pattern.so, nullptr, nullptr, 0); }

TEST(EngBitBlt, EveryRop3IsItsOwnTruthTable) {
  // With P = 0xF0, S = 0xCC and D = 0xAA as pixel bits, any ROP3 yields its own code. On 1-bit
  // bitmaps that is eight pixels per code; on 8-bit ones a single pixel per code.
  Bitmap pat1(8, 1, BMF_1BPP), src1(8, 1, BMF_1BPP), dst1(8, 1, BMF_1BPP);
  Bitmap pat8(1, 1, BMF_8BPP), src8(1, 1, BMF_8BPP), dst8(1, 1, BMF_8BPP);
  // 0xF0, 0xCC and 0xAA put each of the eight P, S, D combinations in its own bit column. The
  // result byte therefore spells out the ROP's truth table: S & D gives 0xCC & 0xAA = 0x88, which
  // is also that operation's code.
  static_cast<BYTE *>(pat1.so->pvScan0)[0] = 0xF0;
  static_cast<BYTE *>(src1.so->pvScan0)[0] = 0xCC;
  pat8.Set(0, 0, 0xF0);
  src8.Set(0, 0, 0xCC);
  BrushGuard b1{PatternOf(pat1)}, b8{PatternOf(pat8)};
  ASSERT_NE(b1.bo, nullptr);
  for (ULONG rop = 0; rop < 256; ++rop) {
    // The blit overwrites the destination, so D has to be restored before each code is tried.
    static_cast<BYTE *>(dst1.so->pvScan0)[0] = 0xAA;
    dst8.Set(0, 0, 0xAA);
    RECTL r1 = {0, 0, 8, 1}, r8 = {0, 0, 1, 1};
    POINTL zero = {0, 0};
    // Multiplying by 0x101 puts the same ROP3 in both bytes of the ROP4: 0xCC becomes 0xCCCC. With
    // foreground and background equal the blit needs no mask.
    ASSERT_TRUE(EngBitBlt(dst1.so, src1.so, nullptr, nullptr, nullptr, &r1, &zero, nullptr, b1.bo, &zero,
                          rop * 0x101));
    ASSERT_TRUE(EngBitBlt(dst8.so, src8.so, nullptr, nullptr, nullptr, &r8, &zero, nullptr, b8.bo, &zero,
                          rop * 0x101));
    EXPECT_EQ(static_cast<BYTE *>(dst1.so->pvScan0)[0], rop) << "1-bit ROP3 " << std::hex << rop;
    EXPECT_EQ(dst8.Get(0, 0), rop) << "8-bit ROP3 " << std::hex << rop;
  }
}

// Pairs a ROP3 code with its formula written out in C++, so the expected pixel does not come from
// the engine's own decoding of the code.
struct NamedRop {
  const char *name;
  BYTE rop;
  // Works on 32-bit values. A formula with ~ sets bits above the pixel, so the caller has to mask
  // the result to the pixel size.
  ULONG (*f)(ULONG p, ULONG s, ULONG d);
};
// A new entry can be checked by hand with P = 0xF0, S = 0xCC and D = 0xAA: for 0xB8, (0xCC & 0xAA)
// | (0x33 & 0xF0) = 0x88 | 0x30 = 0xB8.
const NamedRop kRops[] = {
    {"BLACKNESS", 0x00, [](ULONG, ULONG, ULONG) { return 0u; }},
    {"NOTSRCERASE", 0x11, [](ULONG, ULONG s, ULONG d) { return ~(s | d); }},
    {"NOTSRCCOPY", 0x33, [](ULONG, ULONG s, ULONG) { return ~s; }},
    {"SRCERASE", 0x44, [](ULONG, ULONG s, ULONG d) { return s & ~d; }},
    {"DSTINVERT", 0x55, [](ULONG, ULONG, ULONG d) { return ~d; }},
    {"PATINVERT", 0x5A, [](ULONG p, ULONG, ULONG d) { return p ^ d; }},
    {"SRCINVERT", 0x66, [](ULONG, ULONG s, ULONG d) { return s ^ d; }},
    {"SRCAND", 0x88, [](ULONG, ULONG s, ULONG d) { return s & d; }},
    {"D where S, else P", 0xB8, [](ULONG p, ULONG s, ULONG d) { return (s & d) | (~s & p); }},
    {"MERGEPAINT", 0xBB, [](ULONG, ULONG s, ULONG d) { return ~s | d; }},
    {"MERGECOPY", 0xC0, [](ULONG p, ULONG s, ULONG) { return p & s; }},
    {"SRCCOPY", 0xCC, [](ULONG, ULONG s, ULONG) { return s; }},
    {"P where S, else D", 0xE2, [](ULONG p, ULONG s, ULONG d) { return (s & p) | (~s & d); }},
    {"SRCPAINT", 0xEE, [](ULONG, ULONG s, ULONG d) { return s | d; }},
    {"PATCOPY", 0xF0, [](ULONG p, ULONG, ULONG) { return p; }},
    {"PATPAINT", 0xFB, [](ULONG p, ULONG s, ULONG d) { return p | ~s | d; }},
    {"WHITENESS", 0xFF, [](ULONG, ULONG, ULONG) { return ~0u; }},
};

TEST(EngBitBlt, NamedRopsOnEveryFormat) {
  // Distinct, irregular pixel values for P, S and D at each of 12 pixels, in every format.
  const BYTE pv[] = {0x96, 0x00, 0xFF, 0x3C, 0xA5, 0x0F, 0x71, 0xE8, 0x5A, 0xC3, 0x18, 0x81};
  const BYTE sv[] = {0x3C, 0xFF, 0x00, 0x66, 0x5A, 0xF0, 0x2D, 0x17, 0x99, 0x81, 0xFF, 0x42};
  const BYTE dv[] = {0x5A, 0x0F, 0xF0, 0xAA, 0x33, 0xCC, 0xB4, 0x7E, 0x01, 0x3C, 0x00, 0xE7};
  // Must match the length of the three arrays, since value() wraps its index by it. Twelve 1-bit
  // pixels also end in the middle of a byte.
  const LONG n = 12;
  for (ULONG format : kFormats) {
    Bitmap pat(n, 1, format), src(n, 1, format), dst(n, 1, format);
    ULONG bpp = dst.bpp();
    // Spread each byte differently so that 16-, 24- and 32-bit channels differ too.
    auto value = [bpp](const BYTE *v, LONG i) {
      ULONG x = Spread(v[i], bpp);
      // Mixes another array entry into the second byte. For pixel 0 of P at 16 bits, 0x9696 ^
      // 0x0F00 = 0x9996, so a swap of the two bytes would be noticed.
      if (bpp >= 16) x ^= (ULONG(v[(i + 5) % n]) << 8) & Mask(bpp);
      return x & Mask(bpp);
    };
    for (LONG i = 0; i < n; ++i) {
      pat.Set(i, 0, value(pv, i));
      src.Set(i, 0, value(sv, i));
    }
    BrushGuard brush{PatternOf(pat)};
    for (const NamedRop &op : kRops) {
      // Pattern and source are just read and can be filled once per format, but the destination
      // carries the previous operation's result and is reloaded for each.
      for (LONG i = 0; i < n; ++i) dst.Set(i, 0, value(dv, i));
      RECTL r = {0, 0, n, 1};
      POINTL zero = {0, 0};
      ASSERT_TRUE(EngBitBlt(dst.so, src.so, nullptr, nullptr, nullptr, &r, &zero, nullptr, brush.bo, &zero,
                            op.rop * 0x101u));
      // The mask is needed for formulas with ~: DSTINVERT of a 1-bit pixel 1 gives 0xFFFFFFFE,
      // which must count as 0.
      for (LONG i = 0; i < n; ++i)
        ASSERT_EQ(dst.Get(i, 0), op.f(value(pv, i), value(sv, i), value(dv, i)) & Mask(bpp))
            << op.name << " bpp " << bpp << " pixel " << i;
    }
  }
}

TEST(EngBitBlt, SolidFillsClipToRectangleOnEveryFormat) {
  // Partial bytes at both ends of 1- and 4-bit rows, and the doubling fill of 24-bit rows.
  for (ULONG format : kFormats) {
    Bitmap dst(37, 4, format);
    ULONG bpp = dst.bpp();
    // At 24 bits this leaves 0xABCDEF, three different bytes, so a fill that loses step with the
    // three-byte pixel gives wrong values.
    ULONG color = 0x89ABCDEF & Mask(bpp);
    dst.Fill([&](LONG x, LONG) { return (x * 0x01020305u) & Mask(bpp); });
    BrushGuard brush{CreateSolidBrush(color, 0)};
    // 27 pixels starting at x = 3. At one bit per pixel that is the low five bits of byte 0, bytes
    // 1 and 2 whole, and the high six bits of byte 3. Rows 0 and 3 stay outside.
    RECTL r = {3, 1, 30, 3};
    // A solid fill passes neither a source with its origin nor a brush origin; the null pointers
    // for them must be accepted.
    ASSERT_TRUE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, brush.bo, nullptr,
                          0xF0F0));
    for (LONG y = 0; y < 4; ++y)
      for (LONG x = 0; x < 37; ++x) {
        bool inside = x >= 3 && x < 30 && y >= 1 && y < 3;
        ASSERT_EQ(dst.Get(x, y), inside ? color : (x * 0x01020305u) & Mask(bpp))
            << "bpp " << bpp << " at " << x << "," << y;
      }
  }
}

TEST(EngBitBlt, PatternFollowsBrushOrigin) {
  Bitmap pat(4, 3, BMF_8BPP);
  // The twelve pattern pixels hold 1 to 12, all different and none 0, so a pixel the blit missed
  // cannot pass as a pattern pixel on the zeroed target.
  pat.Fill([](LONG x, LONG y) { return ULONG(1 + x + 4 * y); });
  BrushGuard brush{PatternOf(pat)};
  // The origins lie on the surface, at negative coordinates and far beyond the target, while two
  // of the rectangles do not start at (0, 0). The phase must depend on the origin and not on the
  // rectangle.
  struct Case {
    POINTL org;
    RECTL rect;
  } cases[] = {{{0, 0}, {0, 0, 9, 7}}, {{1, 2}, {2, 1, 9, 7}}, {{-3, -7}, {0, 0, 9, 7}}, {{100, 50}, {5, 3, 6, 5}}};
  for (const Case &c : cases) {
    Bitmap dst(9, 7, BMF_8BPP);
    RECTL r = c.rect;
    POINTL org = c.org;
    ASSERT_TRUE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, brush.bo, &org,
                          0xF0F0));
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) {
        // % keeps the sign of the dividend, hence the second wrap. With origin (100, 50), x = 5
        // gives -95 % 4 = -3, then 1, and y = 3 gives -47 % 3 = -2, then 1. Pixel (5, 3) therefore
        // shows pattern pixel (1, 1), value 6.
        LONG px = ((x - org.x) % 4 + 4) % 4, py = ((y - org.y) % 3 + 3) % 3;
        ASSERT_EQ(dst.Get(x, y), ULONG(1 + px + 4 * py)) << "origin " << org.x << "," << org.y << " at " << x << "," << y;
      }
  }
}

TEST(EngBitBlt, MaskSelectsForegroundAndBackgroundRop) {
  Bitmap mask(16, 2, BMF_1BPP);
  BYTE *m = static_cast<BYTE *>(mask.so->pvScan0);
  m[0] = 0xB2;  // row 0: 1011 0010 ...
  m[1] = 0x0F;
  // Sixteen mask bits take two bytes but the rows are padded, so the second row is reached through
  // lDelta.
  BYTE *m1 = m + mask.so->lDelta;
  m1[0] = 0x5D;
  m1[1] = 0xF0;
  // The low byte of the ROP4 applies where the mask bit is 1 and the high byte where it is 0.
  // 0xAACC copies the source under set bits and keeps the target elsewhere, 0xCCAA does the
  // reverse, and 0x00CC blackens under clear bits.
  struct Case {
    ROP4 rop;
    POINTL maskOrg;
  } cases[] = {{0xAACC, {0, 0}}, {0xCCAA, {0, 0}}, {0xAACC, {3, 1}}, {0x00CC, {0, 0}}};
  for (ULONG format : kFormats) {
    Bitmap src(16, 2, format), dst(16, 2, format);
    ULONG mk = Mask(src.bpp());
    src.Fill([&](LONG x, LONG y) { return ULONG(0x9D5E3A71u * (x + 16 * y + 1)) & mk; });
    for (const Case &c : cases) {
      dst.Fill([&](LONG x, LONG) { return ULONG(~x) & mk; });
      // The rectangle shrinks by the mask origin so that no mask pixel outside 16 x 2 is asked
      // for: origin (3, 1) leaves 13 x 1.
      LONG w = 16 - c.maskOrg.x, h = 2 - c.maskOrg.y;
      RECTL r = {0, 0, w, h};
      POINTL srcOrg = {0, 0}, maskOrg = c.maskOrg;
      ASSERT_TRUE(EngBitBlt(dst.so, src.so, mask.so, nullptr, nullptr, &r, &srcOrg, &maskOrg, nullptr, nullptr,
                            c.rop));
      for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
          bool bit = mask.Get(x + maskOrg.x, y + maskOrg.y) != 0;
          // Mask byte 0xB2 begins 1, 0: with 0xAACC and no offset, pixel 0 takes 0xCC, the source,
          // and pixel 1 takes 0xAA, its old value.
          BYTE rop3 = BYTE(bit ? c.rop : c.rop >> 8);
          // Covers just the ROP3s used in the cases above. A case with another code needs its own
          // branch, because whatever is neither 0xCC nor 0xAA is expected to be black.
          ULONG want = rop3 == 0xCC ? src.Get(x, y) : rop3 == 0xAA ? (ULONG(~x) & mk) : 0;
          ASSERT_EQ(dst.Get(x, y), want) << std::hex << c.rop << " bpp " << std::dec << src.bpp() << " at " << x
                                         << "," << y;
        }
    }
  }
}

TEST(EngBitBlt, MonoPatternBrushTranslatedToTarget) {
  // A 1-bit 2 x 2 checker pattern with a red / white palette onto a 24-bit BGR bitmap.
  ULONG colors[] = {0x000000FF, 0x00FFFFFF};
  // Index 0 is red and index 1 white, in COLORREF order with red in the low byte. On the BGR
  // target red therefore has to come out as 0xFF0000.
  HPALETTE pMono = EngCreatePalette(PAL_INDEXED, 2, colors, 0, 0, 0);
  HPALETTE pBgr = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  XlateGuard x{CreateXlate(pMono, pBgr)};
  Bitmap pat(2, 2, BMF_1BPP);
  pat.Set(0, 0, 1);
  pat.Set(1, 1, 1);
  BrushGuard brush{CreatePatternBrush(pat.so, x.xo, nullptr, 0)};
  Bitmap dst(6, 3, BMF_24BPP);
  RECTL r = {0, 0, 6, 3};
  POINTL org = {1, 0};
  ASSERT_TRUE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, brush.bo, &org, 0xF0F0));
  // With the origin at (1, 0), target pixel (1, 0) shows pattern pixel (0, 0), which is white.
  // Pixel (0, 0) wraps round to pattern column 1 and is red.
  for (LONG y = 0; y < 3; ++y)
    for (LONG xx = 0; xx < 6; ++xx)
      EXPECT_EQ(dst.Get(xx, y), ((xx - 1 + y) % 2 == 0) ? 0xFFFFFFu : 0xFF0000u) << xx << "," << y;
  EXPECT_TRUE(EngDeletePalette(pMono));
  EXPECT_TRUE(EngDeletePalette(pBgr));
}

TEST(EngBitBlt, OverlappingCopiesOnOneSurface) {
  // Every direction of a move within one bitmap, against a copy taken before the move; complex
  // clipping makes several rectangles read what others write.
  const POINTL shifts[] = {{3, 2}, {-3, -2}, {5, -1}, {-4, 3}, {1, 0}, {0, 1}};
  // Under shift (5, -1), pixel (12, 4) in the second rectangle reads (7, 5), which the first
  // rectangle overwrites. Drawing the rectangles one after another straight from the live bitmap
  // could thus pick up moved pixels.
  RECTL clipRects[] = {{0, 0, 10, 6}, {12, 0, 24, 6}, {2, 8, 20, 20}};
  Region clipRegion = Region::FromRects(clipRects, 3);
  for (ULONG format : {BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_24BPP}) {
    for (bool clipped : {false, true}) {
      for (POINTL d : shifts) {
        // A fresh bitmap per shift, because the move changes its own source.
        Bitmap bmp(24, 20, format);
        ULONG bpp = bmp.bpp();
        bmp.Fill([&](LONG x, LONG y) { return ULONG(x * 7 + y * 13 + x * y) & Mask(bpp); });
        Bitmap before(24, 20, format);
        before.Fill([&](LONG x, LONG y) { return bmp.Get(x, y); });
        RECTL r = {4, 4, 18, 15};
        // The source origin is the target corner minus the shift. For shift (5, -1) it is (-1, 5),
        // so the target column x = 4 has no source pixel and must keep its old value.
        POINTL s = {r.left - d.x, r.top - d.y};
        ClipGuard clip{clipped ? CreateClip(clipRegion) : nullptr};
        // The same surface is source and target. For shift (1, 0) a plain left-to-right copy would
        // read pixels it had just written, so the engine must choose its direction or buffer the
        // source.
        ASSERT_TRUE(EngCopyBits(bmp.so, bmp.so, clip.co, nullptr, &r, &s));
        for (LONG y = 0; y < 20; ++y)
          for (LONG x = 0; x < 24; ++x) {
            // Pixels whose source lies off the bitmap are left alone.
            bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom &&
                          x - d.x >= 0 && x - d.x < 24 && y - d.y >= 0 && y - d.y < 20 &&
                          (!clipped || clipRegion.Contains(x, y));
            ULONG want = inside ? before.Get(x - d.x, y - d.y) : before.Get(x, y);
            ASSERT_EQ(bmp.Get(x, y), want) << "bpp " << bpp << " shift " << d.x << "," << d.y
                                           << (clipped ? " clipped" : "") << " at " << x << "," << y;
          }
      }
    }
  }
}

TEST(EngBitBlt, SourceTranslatedThroughXlate) {
  // 1-bit source with a two-colour palette onto 24-bit BGR and 16-bit 565 targets.
  ULONG mono[] = {0x000000FF, 0x0000FF00};  // red, green (COLORREF order)
  HPALETTE pMono = EngCreatePalette(PAL_INDEXED, 2, mono, 0, 0, 0);
  HPALETTE pBgr = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  HPALETTE p565 = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0xF800, 0x07E0, 0x001F);
  ASSERT_TRUE(pMono && pBgr && p565);
  Bitmap src(8, 1, BMF_1BPP);
  static_cast<BYTE *>(src.so->pvScan0)[0] = 0x96;  // 1001 0110
  struct Case {
    // red and green are the expected pixels in the target's own encoding, the same two colours
    // written once as 24-bit BGR and once as 565.
    HPALETTE dstPal;
    ULONG format;
    ULONG red, green;
  } cases[] = {{pBgr, BMF_24BPP, 0xFF0000, 0x00FF00}, {p565, BMF_16BPP, 0xF800, 0x07E0}};
  for (const Case &c : cases) {
    XlateGuard x{CreateXlate(pMono, c.dstPal)};
    ASSERT_NE(x.xo, nullptr);
    // An indexed source has few possible values, so the translation is expected to be offered as a
    // table.
    EXPECT_TRUE(x.xo->flXlate & XO_TABLE);
    Bitmap dst(8, 1, c.format);
    RECTL r = {0, 0, 8, 1};
    POINTL zero = {0, 0};
    ASSERT_TRUE(EngCopyBits(dst.so, src.so, nullptr, x.xo, &r, &zero));
    for (LONG i = 0; i < 8; ++i) EXPECT_EQ(dst.Get(i, 0), ((0x96 >> (7 - i)) & 1) ? c.green : c.red) << i;
  }
  // 24-bit BGR source onto 16-bit 565 without a table.
  XlateGuard x{CreateXlate(pBgr, p565)};
  // Neither flag is set: the formats differ, so the translation is not trivial, and a
  // direct-colour source is converted by value instead of by table.
  EXPECT_FALSE(x.xo->flXlate & (XO_TABLE | XO_TRIVIAL));
  Bitmap s24(3, 1, BMF_24BPP), d16(3, 1, BMF_16BPP);
  s24.Set(0, 0, 0xFF0000);
  s24.Set(1, 0, 0x0000FF);
  s24.Set(2, 0, 0x808080);
  RECTL r = {0, 0, 3, 1};
  POINTL zero = {0, 0};
  ASSERT_TRUE(EngCopyBits(d16.so, s24.so, nullptr, x.xo, &r, &zero));
  EXPECT_EQ(d16.Get(0, 0), 0xF800u);
  EXPECT_EQ(d16.Get(1, 0), 0x001Fu);
  // 0x80 is cut to five bits for red and blue (0x80 >> 3 = 0x10) and to six for green (0x80 >> 2 =
  // 0x20), which gives 0x8410.
  EXPECT_EQ(d16.Get(2, 0), (0x10u << 11) | (0x20u << 5) | 0x10u);
  for (HPALETTE p : {pMono, pBgr, p565}) EXPECT_TRUE(EngDeletePalette(p));
}

// ---------------------------------------------------------------------------------------------
// Translation objects

TEST(XlateObj, ConversionsBetweenPalettes) {
  // Black, white, red and mid grey. The nearest-colour cases rely on these positions: 0x707070 is
  // 0x10 per channel from the grey at index 3 and much further from the rest.
  ULONG four[] = {0x000000, 0xFFFFFF, 0x0000FF, 0x808080};
  HPALETTE pIdx = EngCreatePalette(PAL_INDEXED, 4, four, 0, 0, 0);
  HPALETTE pRgb = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  HPALETTE pBgr = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  HPALETTE p555 = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0x7C00, 0x03E0, 0x001F);
  // Widening must stretch a full field to a full byte: 0x7C00 holds red 31 of 31 and has to become
  // 0xFF, not 0xF8. An index past the end of the source palette translates to 0.
  struct Case {
    HPALETTE src, dst;
    ULONG in, out;
  } cases[] = {
      {pRgb, pBgr, 0x00123456, 0x00563412},  {pBgr, pRgb, 0x00563412, 0x00123456},
      {p555, pRgb, 0x7C00, 0x000000FF},      {p555, pRgb, 0x001F, 0x00FF0000},
      {pRgb, p555, 0x0000FF00, 0x03E0},      {pRgb, pIdx, 0x000000F0, 2},  // nearest: red
      {pRgb, pIdx, 0x00707070, 3},           {pRgb, pIdx, 0x00FFFFFF, 1},
      {pIdx, pRgb, 2, 0x000000FF},           {pIdx, pBgr, 2, 0x00FF0000},
      {pIdx, pRgb, 9, 0},  // past the table
  };
  for (const Case &c : cases) {
    XlateGuard x{CreateXlate(c.src, c.dst)};
    ASSERT_NE(x.xo, nullptr);
    EXPECT_EQ(XLATEOBJ_iXlate(x.xo, c.in), c.out) << std::hex << c.in;
  }
  // The same palette on both sides yields a trivial translation that returns its input, and so
  // does a null XLATEOBJ.
  XlateGuard same{CreateXlate(pRgb, pRgb)};
  EXPECT_TRUE(same.xo->flXlate & XO_TRIVIAL);
  EXPECT_EQ(XLATEOBJ_iXlate(same.xo, 0xABCDEF), 0xABCDEFu);
  EXPECT_EQ(XLATEOBJ_iXlate(nullptr, 77), 77u);

  XlateGuard x{CreateXlate(pIdx, p555)};
  ULONG buf[8] = {};
  // A null buffer with a count of 0 asks for the size of the palette. With a buffer, the count
  // limits how many entries are copied, here the first 2 of 4.
  EXPECT_EQ(XLATEOBJ_cGetPalette(x.xo, XO_SRCPALETTE, 0, nullptr), 4u);
  EXPECT_EQ(XLATEOBJ_cGetPalette(x.xo, XO_SRCPALETTE, 2, buf), 2u);
  EXPECT_EQ(buf[1], 0xFFFFFFu);
  // The masks arrive in the order red, green, blue.
  EXPECT_EQ(XLATEOBJ_cGetPalette(x.xo, XO_DESTBITFIELDS, 3, buf), 3u);
  EXPECT_EQ(buf[0], 0x7C00u);
  EXPECT_EQ(buf[2], 0x001Fu);
  EXPECT_EQ(XLATEOBJ_cGetPalette(x.xo, XO_SRCBITFIELDS, 3, buf), 0u) << "an indexed palette has no fields";
  EXPECT_EQ(XLATEOBJ_cGetPalette(x.xo, XO_DESTBITFIELDS, 2, buf), 0u) << "room for three masks";
  XlateGuard bgr{CreateXlate(pBgr, pRgb)};
  // The BGR palette was created without masks, yet it reports the fields its mode implies.
  EXPECT_EQ(XLATEOBJ_cGetPalette(bgr.xo, XO_SRCBITFIELDS, 3, buf), 3u);
  EXPECT_EQ(buf[0], 0xFF0000u);
  // A zeroed XLATEOBJ that CreateXlate did not make has no palettes to report, and the call
  // answers 0 entries.
  XLATEOBJ foreign = {};
  EXPECT_EQ(XLATEOBJ_cGetPalette(&foreign, XO_SRCPALETTE, 8, buf), 0u);

  // An indexed palette needs both a count and a colour array. The mask 0xF0F0 has two separate
  // runs of bits, which cannot form one colour field.
  EXPECT_EQ(EngCreatePalette(PAL_INDEXED, 0, four, 0, 0, 0), nullptr);
  EXPECT_EQ(EngCreatePalette(PAL_INDEXED, 4, nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0xF0F0, 0, 0), nullptr) << "split mask";
  EXPECT_EQ(EngCreatePalette(0x40, 0, nullptr, 0, 0, 0), nullptr);
  EXPECT_FALSE(EngDeletePalette(nullptr));
  for (HPALETTE p : {pIdx, pRgb, pBgr, p555}) EXPECT_TRUE(EngDeletePalette(p));
}

// ---------------------------------------------------------------------------------------------
// Clip objects

// All rectangles of an enumeration, batch by batch, with the result of each CLIPOBJ_bEnum.
struct Batches {
  // Runs parallel to more: entry i holds the rectangles of call i, and more[i] what that call
  // returned.
  std::vector<std::vector<RECTL>> rects;
  std::vector<BOOL> more;
};
Batches Enumerate(CLIPOBJ *co, ULONG direction, ULONG room) {
  Batches out;
  // Sets direction and rewinds, so it has to come before the first CLIPOBJ_bEnum. The limit 0
  // stands for no limit, as the count check in the next test relies on.
  CLIPOBJ_cEnumStart(co, TRUE, CT_RECTANGLES, direction, 0);
  // Room for the count and exactly room rectangles. ENUMRECTS itself is declared with a single
  // one, so its sizeof would not do: for room 2 the buffer is 4 + 32 = 36 bytes.
  std::vector<BYTE> buffer(sizeof(ULONG) + room * sizeof(RECTL));
  // The bound keeps an enumeration that never returns FALSE from hanging the test. It ends with
  // too many batches instead, and the caller's size check fails.
  for (int guard = 0; guard < 100; ++guard) {
    BOOL more = CLIPOBJ_bEnum(co, ULONG(buffer.size()), reinterpret_cast<ULONG *>(buffer.data()));
    ENUMRECTS *er = reinterpret_cast<ENUMRECTS *>(buffer.data());
    const RECTL *r = er->arcl;
    out.rects.emplace_back(r, r + er->c);
    // The batch is stored before the return value is acted on, because the call that returns FALSE
    // still delivers the last rectangles.
    out.more.push_back(more);
    if (!more) break;
  }
  return out;
}

TEST(ClipObj, EnumerationOrdersAndBatches) {
  // Two bands: [A B] over [C D E].
  RECTL rs[] = {{0, 0, 2, 2}, {4, 0, 6, 2}, {0, 3, 1, 5}, {2, 3, 3, 5}, {4, 3, 5, 5}};
  ClipGuard clip{CreateClip(Region::FromRects(rs, 5))};
  ASSERT_NE(clip.co, nullptr);
  EXPECT_EQ(clip.co->iDComplexity, DC_COMPLEX);
  EXPECT_EQ(clip.co->iFComplexity, FC_COMPLEX);
  EXPECT_EQ(clip.co->rclBounds.right, 6);
  EXPECT_EQ(clip.co->rclBounds.bottom, 5);
  struct Case {
    // order lists indices into rs. The direction sets both the order of the bands and the order
    // inside each: CD_LEFTDOWN goes from the top band down but right to left, hence B A, then E D
    // C.
    ULONG direction;
    int order[5];
  } cases[] = {{CD_RIGHTDOWN, {0, 1, 2, 3, 4}},
               {CD_ANY, {0, 1, 2, 3, 4}},
               {CD_LEFTDOWN, {1, 0, 4, 3, 2}},
               {CD_RIGHTUP, {2, 3, 4, 0, 1}},
               {CD_LEFTUP, {4, 3, 2, 1, 0}}};
  for (const Case &c : cases) {
    for (ULONG room : {1u, 2u, 5u, 8u}) {
      Batches b = Enumerate(clip.co, c.direction, room);
      // Five rectangles divided by the room, rounded up: room 2 gives (5 + 1) / 2 = 3 batches of
      // 2, 2 and 1, and room 8 a single batch of 5.
      size_t batches = (5 + room - 1) / room;
      ASSERT_EQ(b.rects.size(), batches) << "room " << room;
      std::vector<RECTL> all;
      for (size_t i = 0; i < b.rects.size(); ++i) {
        EXPECT_EQ(b.more[i], i + 1 < batches) << "only the last batch returns FALSE";
        EXPECT_EQ(b.rects[i].size(), std::min<size_t>(room, 5 - i * room));
        all.insert(all.end(), b.rects[i].begin(), b.rects[i].end());
      }
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(all[i].left, rs[c.order[i]].left) << c.direction << " room " << room << " #" << i;
        EXPECT_EQ(all[i].top, rs[c.order[i]].top) << c.direction << " room " << room << " #" << i;
      }
    }
  }
  // The return value is the number of rectangles. 0xFFFFFFFF means no usable count, either because
  // the limit of 4 is exceeded or because the direction is unknown.
  EXPECT_EQ(CLIPOBJ_cEnumStart(clip.co, TRUE, CT_RECTANGLES, CD_ANY, 0), 5u);
  EXPECT_EQ(CLIPOBJ_cEnumStart(clip.co, TRUE, CT_RECTANGLES, CD_ANY, 4), 0xFFFFFFFFu) << "more than the limit";
  EXPECT_EQ(CLIPOBJ_cEnumStart(clip.co, TRUE, CT_RECTANGLES, 9, 0), 0xFFFFFFFFu);
  // Two bytes cannot hold even the count, so the call has to fail before it touches the null
  // buffer.
  EXPECT_FALSE(CLIPOBJ_bEnum(clip.co, 2, nullptr));
}

TEST(ClipObj, RectAndTrivialClipsEnumerateTheirBounds) {
  ClipGuard rect{CreateClip(Region(RECTL{3, 4, 10, 9}))};
  EXPECT_EQ(rect.co->iDComplexity, DC_RECT);
  EXPECT_EQ(rect.co->iFComplexity, FC_RECT);
  Batches b = Enumerate(rect.co, CD_ANY, 4);
  ASSERT_EQ(b.rects.size(), 1u);
  ASSERT_EQ(b.rects[0].size(), 1u);
  EXPECT_EQ(b.rects[0][0].right, 10);
  EXPECT_FALSE(b.more[0]);
  ClipGuard trivial{CreateTrivialClip({0, 0, 50, 40})};
  EXPECT_EQ(trivial.co->iDComplexity, DC_TRIVIAL);
  EXPECT_EQ(Enumerate(trivial.co, CD_RIGHTDOWN, 1).rects[0][0].bottom, 40);
  // An empty region still yields one batch, with a count of 0 and no more to come. Callers that
  // loop on bEnum therefore need no special case.
  ClipGuard empty{CreateClip(Region())};
  Batches e = Enumerate(empty.co, CD_ANY, 4);
  EXPECT_EQ(e.rects[0].size(), 0u);
  EXPECT_FALSE(e.more[0]);
}

TEST(ClipObj, BlitDrawsOnlyInsideComplexClip) {
  RECTL rs[] = {{1, 1, 4, 3}, {6, 0, 8, 8}, {0, 5, 3, 7}};
  Region region = Region::FromRects(rs, 3);
  ClipGuard clip{CreateClip(region)};
  // Colour 1 is a valid pixel at each of the depths below and differs from the zeroed background,
  // so one brush serves the three formats.
  BrushGuard brush{CreateSolidBrush(1, 0)};
  for (ULONG format : {BMF_1BPP, BMF_8BPP, BMF_32BPP}) {
    Bitmap dst(8, 8, format);
    // The rectangle stops at x = 7 while the second clip rectangle reaches 8, so column 7 lies
    // inside the clip and must still stay 0: rectangle and clip both apply.
    RECTL r = {0, 0, 7, 8};
    ASSERT_TRUE(EngBitBlt(dst.so, nullptr, nullptr, clip.co, nullptr, &r, nullptr, nullptr, brush.bo, nullptr,
                          0xF0F0));
    for (LONG y = 0; y < 8; ++y)
      for (LONG x = 0; x < 8; ++x)
        ASSERT_EQ(dst.Get(x, y), (x < 7 && region.Contains(x, y)) ? 1u : 0u) << x << "," << y;
  }
}

// ---------------------------------------------------------------------------------------------
// Brush realization through the device's driver

struct RealizeLog {
  // Kept in a global because the driver callback has a fixed signature with no place for test
  // data. result goes the other way: the test sets it to make the callback refuse.
  int calls = 0;
  ULONG iHatch = 0;
  SIZEL patternSize = {0, 0};
  BOOL result = TRUE;
} g_realize;

BOOL APIENTRY TestRealizeBrush(BRUSHOBJ *pbo, SURFOBJ *, SURFOBJ *psoPattern, SURFOBJ *, XLATEOBJ *,
                               ULONG iHatch) {
  ++g_realize.calls;
  g_realize.iHatch = iHatch;
  // The pattern surface can be absent, so the size falls back to 0 x 0 and the pointer is not
  // followed.
  g_realize.patternSize = psoPattern ? psoPattern->sizlBitmap : SIZEL{0, 0};
  if (!g_realize.result) return FALSE;
  // The memory belongs to the brush: the driver asks the engine for it through pbo and never frees
  // it. The marker written next lets the test recognise the block.
  ULONG *block = static_cast<ULONG *>(BRUSHOBJ_pvAllocRbrush(pbo, 64));
  if (!block) return FALSE;
  block[0] = 0xC0FFEE;
  return TRUE;  // the block is not hung on pvRbrush by the driver: the engine does it
}

TEST(BrushObj, RealizedByTheTargetsDriver) {
  DRVFN fns[] = {{INDEX_DrvRealizeBrush, reinterpret_cast<PFN>(TestRealizeBrush)}};
  DRVENABLEDATA ded = {DDI_DRIVER_VERSION_NT4, 1, fns};
  // GCAPS_DITHERONREALIZE announces that the driver dithers while realizing, which the solid-brush
  // check further down depends on.
  HDEV hdev = CreateEngineDevice(&ded, nullptr, GCAPS_DITHERONREALIZE, nullptr);
  Bitmap target(16, 16, BMF_24BPP), pattern(8, 4, BMF_1BPP);
  ASSERT_TRUE(EngAssociateSurface(target.hsurf, hdev, 0));

  // Assigning {} also brings result back to TRUE, its default, so the callback accepts again.
  g_realize = {};
  BrushGuard pat{CreatePatternBrush(pattern.so, nullptr, nullptr, 0)};
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(pat.bo), nullptr) << "no target yet";
  // Realization is per target: until this call the brush has no surface and hence no driver to
  // ask, which is why the request just before returns null.
  SetBrushTarget(pat.bo, target.so);
  ULONG *rb = static_cast<ULONG *>(BRUSHOBJ_pvGetRbrush(pat.bo));
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb[0], 0xC0FFEEu);
  EXPECT_EQ(pat.bo->pvRbrush, rb);
  EXPECT_EQ(g_realize.patternSize.cx, 8);
  EXPECT_EQ(g_realize.patternSize.cy, 4);
  // The second request must return the same block without going back to the driver, so the call
  // count stays at 1.
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(pat.bo), rb);
  EXPECT_EQ(g_realize.calls, 1) << "a realization is kept";
  // A pattern has no single colour, which is reported as 0xFFFFFFFF.
  EXPECT_EQ(BRUSHOBJ_ulGetBrushColor(pat.bo), 0xFFFFFFFFu);

  // The first argument is the pixel value for the target and the second the COLORREF. The colour
  // query and the realization below both go by the second.
  BrushGuard solid{CreateSolidBrush(0x3456, 0x00123456)};
  SetBrushTarget(solid.bo, target.so);
  EXPECT_EQ(BRUSHOBJ_ulGetBrushColor(solid.bo), 0x00123456u);
  ASSERT_NE(BRUSHOBJ_pvGetRbrush(solid.bo), nullptr);
  EXPECT_EQ(g_realize.iHatch, RB_DITHERCOLOR | 0x123456u) << "a solid colour is realized as a dither colour";

  // From here the callback refuses before it allocates, so neither the return value nor pvRbrush
  // may hold a block.
  g_realize.result = FALSE;
  BrushGuard refused{CreatePatternBrush(pattern.so, nullptr, nullptr, 0)};
  SetBrushTarget(refused.bo, target.so);
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(refused.bo), nullptr);
  EXPECT_EQ(refused.bo->pvRbrush, nullptr);

  // A BRUSHOBJ built by hand was not made by the engine, so it can neither hold a realization nor
  // report a colour.
  BRUSHOBJ foreign = {0, nullptr, 0};
  EXPECT_EQ(BRUSHOBJ_pvAllocRbrush(&foreign, 16), nullptr);
  EXPECT_EQ(BRUSHOBJ_ulGetBrushColor(&foreign), 0xFFFFFFFFu);
  EXPECT_EQ(BRUSHOBJ_pvGetRbrush(nullptr), nullptr);
  EXPECT_TRUE(DeleteEngineDevice(hdev));
}

// ---------------------------------------------------------------------------------------------
// Bad input

TEST(EngBitBlt, BadInputFailsCleanly) {
  Bitmap dst(8, 8, BMF_8BPP), src(4, 4, BMF_8BPP);
  BrushGuard solid{CreateSolidBrush(5, 0)};
  // iSolidColor 0xFFFFFFFF marks a brush as a pattern, so the engine would have to look for
  // pattern data that this object lacks.
  BRUSHOBJ foreignPattern = {0xFFFFFFFF, nullptr, 0};
  RECTL r = {0, 0, 8, 8}, inverted = {8, 8, 0, 0};
  POINTL zero = {0, 0};
  SURFOBJ empty = {};
  EXPECT_FALSE(EngBitBlt(nullptr, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, solid.bo, nullptr, 0xF0F0));
  EXPECT_FALSE(EngBitBlt(&empty, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, solid.bo, nullptr, 0xF0F0));
  EXPECT_FALSE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, solid.bo, nullptr, 0xF0F0));
  EXPECT_FALSE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &inverted, nullptr, nullptr, solid.bo, nullptr, 0xF0F0));
  EXPECT_FALSE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0xF0F0))
      << "a pattern ROP needs a brush";
  EXPECT_FALSE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, &foreignPattern, nullptr, 0xF0F0))
      << "a pattern brush the engine did not make";
  EXPECT_FALSE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &r, &zero, nullptr, nullptr, nullptr, 0xCCCC))
      << "a source ROP needs a source";
  EXPECT_FALSE(EngBitBlt(dst.so, src.so, nullptr, nullptr, nullptr, &r, &zero, nullptr, nullptr, nullptr, 0xAACC))
      << "two ROP3s need a mask";
  EXPECT_FALSE(EngBitBlt(dst.so, src.so, src.so, nullptr, nullptr, &r, &zero, &zero, nullptr, nullptr, 0xAACC))
      << "a mask has one bit per pixel";
  // A ROP4 fills 16 bits, and anything set above them is refused although the low part is a plain
  // source copy.
  EXPECT_FALSE(EngBitBlt(dst.so, src.so, nullptr, nullptr, nullptr, &r, &zero, nullptr, nullptr, nullptr, 0x1CCCC));
  // A complex clip keeps its rectangles in the engine's own object. A bare CLIPOBJ that claims to
  // be complex has none to enumerate.
  CLIPOBJ foreignClip = {0, {0, 0, 8, 8}, DC_COMPLEX, FC_COMPLEX, TC_RECTANGLES, 0};
  EXPECT_FALSE(EngBitBlt(dst.so, nullptr, nullptr, &foreignClip, nullptr, &r, nullptr, nullptr, solid.bo, nullptr, 0xF0F0));
  EXPECT_FALSE(EngCopyBits(dst.so, nullptr, nullptr, nullptr, &r, &zero));
  EXPECT_FALSE(EngCopyBits(dst.so, src.so, nullptr, nullptr, &r, nullptr));
  EXPECT_FALSE(EngEraseSurface(nullptr, &r, 0));
  EXPECT_FALSE(EngEraseSurface(dst.so, nullptr, 0));

  // Huge or far-off rectangles draw what lies on the surface and read only what the source has.
  src.Fill([](LONG x, LONG y) { return ULONG(10 + x + 4 * y); });
  // The width, INT32_MAX - INT32_MIN, does not fit in 32 signed bits, so the rectangle has to be
  // cut to the surface before any size is computed. The fill leaves 5 everywhere for the next
  // check.
  RECTL huge = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  POINTL far = {INT32_MIN, INT32_MIN};
  EXPECT_TRUE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &huge, nullptr, nullptr, solid.bo, nullptr, 0xF0F0));
  EXPECT_EQ(dst.Get(7, 7), 5u);
  RECTL big = {-100, -100, 100, 100};
  // The source starts 2 left of and 1 above the target corner, so target (x, y) reads source (x -
  // 2, y - 1). The 4 x 4 source lands at x 2 to 5 and y 1 to 4, and the rest keeps its 5.
  POINTL srcAt = {-102, -101};
  ASSERT_TRUE(EngCopyBits(dst.so, src.so, nullptr, nullptr, &big, &srcAt));
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < 8; ++x) {
      bool fromSrc = x >= 2 && x < 6 && y >= 1 && y < 5;
      ASSERT_EQ(dst.Get(x, y), fromSrc ? ULONG(10 + (x - 2) + 4 * (y - 1)) : 5u) << x << "," << y;
    }
  EXPECT_TRUE(EngCopyBits(dst.so, src.so, nullptr, nullptr, &r, &far)) << "nothing of the source is there";
  POINTL farPositive = {INT32_MAX, INT32_MAX};
  SetLastError(0);
  // Going from INT32_MIN in the target to INT32_MAX in the source is an offset of 2^32 - 1. This
  // is reported as a bad parameter, unlike the far source above, which merely has nothing to copy.
  EXPECT_FALSE(EngCopyBits(dst.so, src.so, nullptr, nullptr, &huge, &farPositive))
      << "source offsets beyond 32 bits";
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // left equals right, so there is nothing to draw, and that counts as success. The inverted
  // rectangle earlier is an error.
  RECTL emptyRect = {3, 3, 3, 9};
  EXPECT_TRUE(EngBitBlt(dst.so, nullptr, nullptr, nullptr, nullptr, &emptyRect, nullptr, nullptr, solid.bo, nullptr, 0));
}

// ---------------------------------------------------------------------------------------------
// Memory and the printer services

struct FailureHookGuard {
  // Runs even when an assertion leaves the test early, so a forced failure cannot spill over into
  // the tests that follow.
  ~FailureHookGuard() { ZrkvResetAllocationFailures(); }
};

TEST(EngMemory, ZeroedTaggedBlocksAndFailures) {
  BYTE *p = static_cast<BYTE *>(EngAllocMem(FL_ZERO_MEMORY, 1000, 0x74736574));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0);
  EngFreeMem(p);
  EngFreeMem(nullptr);
  void *u = EngAllocUserMem(32, 0x75736572);
  ASSERT_NE(u, nullptr);
  EngFreeUserMem(u);
  // A request for zero bytes gives null rather than an empty block.
  EXPECT_EQ(EngAllocMem(0, 0, 0), nullptr);
  FailureHookGuard guard;
  // Makes the next allocation fail, so EngAllocMem has to return null and set the error. The guard
  // must already exist at this point to undo the setting.
  ZrkvFailAllocation(1, FALSE);
  SetLastError(0);
  EXPECT_EQ(EngAllocMem(FL_ZERO_MEMORY, 16, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
}

struct PrinterLog {
  // Global because the table below holds plain function pointers, whose lambdas cannot capture.
  // cancelled is what the abort callback reports to the engine.
  bool cancelled = false;
  DWORD written = 0;
} g_printer;

const EngPrinterFunctions kTestPrinter = {
    [](HANDLE, LPVOID, DWORD cb, LPDWORD pcWritten) -> BOOL {
      // Accepts the bytes without looking at them and reports them all as written, adding up the
      // total.
      g_printer.written += cb;
      *pcWritten = cb;
      return TRUE;
    },
    [](HANDLE, LPWSTR, LPDWORD, LPBYTE, DWORD, LPDWORD) -> DWORD { return ERROR_FILE_NOT_FOUND; },
    [](HANDLE, LPWSTR, DWORD, LPBYTE, DWORD) -> DWORD { return ERROR_SUCCESS; },
    [](HANDLE) -> BOOL { return g_printer.cancelled; },
};

TEST(EngPrinter, ServicesReachTheSpoolerTable) {
  BYTE data[10] = {};
  // written starts at 123 so that the 0 expected after the failed write shows that the call
  // cleared it.
  DWORD written = 123, type = 0, needed = 0;
  WCHAR name[] = u"Banding";
  // The table is shared by the whole process. Clearing it first makes the checks with no spooler
  // independent of what ran before.
  SetEngPrinterFunctions(nullptr);
  SetLastError(0);
  EXPECT_FALSE(EngWritePrinter(nullptr, data, 10, &written));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(EngGetPrinterData(nullptr, name, &type, data, 10, &needed), DWORD(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(EngSetPrinterData(nullptr, name, 3, data, 4), DWORD(ERROR_NOT_SUPPORTED));

  DRVENABLEDATA ded = {DDI_DRIVER_VERSION_NT4, 0, nullptr};
  HDEV hdev = CreateEngineDevice(&ded, nullptr, 0, reinterpret_cast<HANDLE>(0x77));
  Bitmap band(8, 8, BMF_24BPP);
  // The band is tied to a device that was created with printer handle 0x77, so there is a job
  // whose state EngCheckAbort can ask about.
  ASSERT_TRUE(EngAssociateSurface(band.hsurf, hdev, 0));
  EXPECT_FALSE(EngCheckAbort(band.so)) << "no spooler, no cancelled job";

  SetEngPrinterFunctions(&kTestPrinter);
  g_printer = {};
  EXPECT_TRUE(EngWritePrinter(reinterpret_cast<HANDLE>(0x77), data, 10, &written));
  EXPECT_EQ(written, 10u);
  // The spooler's result codes come back unchanged, including one that reports a missing value.
  EXPECT_EQ(EngGetPrinterData(nullptr, name, &type, data, 10, &needed), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(EngSetPrinterData(nullptr, name, 3, data, 4), DWORD(ERROR_SUCCESS));
  EXPECT_FALSE(EngCheckAbort(band.so));
  // The same band now reports an abort, so the state is asked for on each call and not remembered
  // from the FALSE before.
  g_printer.cancelled = true;
  EXPECT_TRUE(EngCheckAbort(band.so));
  EXPECT_FALSE(EngCheckAbort(nullptr));
  // Takes the test table out again, so later tests do not write into g_printer.
  SetEngPrinterFunctions(nullptr);
  EXPECT_TRUE(DeleteEngineDevice(hdev));
}

}  // namespace
