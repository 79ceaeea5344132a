// The ink-space operations against GDI's ROP3 truth table, the span masks and the rectangle and
// translation helpers of the blit entries.
#include <gtest/gtest.h>

#include "plane_ops.h"

namespace {

// GDI's ROP3 on RGB bits: bit (P << 2 | S << 1 | D) of the code.
int Rop3Rgb(int rop3, int p, int s, int d) { return (rop3 >> ((p << 2) | (s << 1) | d)) & 1; }

bool DependsOn(int rop3, int which) {  // which: 2 pattern, 1 source
  for (int i = 0; i < 8; ++i)
    if (Rop3Rgb(rop3, (i >> 2) & 1, (i >> 1) & 1, i & 1) !=
        Rop3Rgb(rop3, ((i ^ (which << 1)) >> 2) & 1, ((i ^ (which << 1)) >> 1) & 1, i & 1))
      return true;
  return false;
}

TEST(PlaneOps, EveryTwoOperandRop3MatchesGdiOnInk) {
  int supported = 0;
  for (int rop3 = 0; rop3 < 256; ++rop3) {
    const bool usesPattern = DependsOn(rop3, 2), usesSource = DependsOn(rop3, 1);
    const DWORD op = RopToPlaneOp[rop3];
    SCOPED_TRACE(testing::Message() << "rop3 0x" << std::hex << rop3);
    if (usesPattern && usesSource) {
      EXPECT_EQ(op, 0u);
      continue;
    }
    ASSERT_NE(op, 0u);
    ASSERT_LT(op, 0x100u);
    ++supported;
    if (usesPattern) {
      EXPECT_TRUE(op & PLANE_OP_PATTERN);
    }
    if (usesSource) {
      EXPECT_FALSE(op & PLANE_OP_PATTERN);
    }
    if (!usesPattern && !usesSource) {
      EXPECT_TRUE(op & PLANE_OP_NO_OPERAND);
    }
    // Every operand/destination ink combination, the unused operand both ways.
    for (int o = 0; o < 2; ++o)
      for (int d = 0; d < 2; ++d)
        for (int other = 0; other < 2; ++other) {
          const int rgbOperand = 1 - o, rgbDest = 1 - d;
          const int p = (op & PLANE_OP_PATTERN) ? rgbOperand : other;
          const int s = (op & PLANE_OP_PATTERN) ? other : rgbOperand;
          const int inkExpected = 1 - Rop3Rgb(rop3, p, s, rgbDest);
          const BYTE r = EvalPlaneOp(BYTE(op), o ? 0xFF : 0x00, d ? 0xFF : 0x00);
          EXPECT_EQ(r, inkExpected ? 0xFF : 0x00) << "o " << o << " d " << d;
        }
  }
  EXPECT_EQ(supported, 28);
}

TEST(PlaneOps, PairsTakeForegroundFromTheLowByte) {
  struct Case {
    ROP4 rop4;
    DWORD pair;
  } cases[] = {
      {0xF0F0, 0x8484}, {0xCCCC, 0x0404}, {0xAAF0, 0x840A}, {0xAAA0, 0xA00A},
      {0x0000, 0x0808}, {0xFFFF, 0x0C0C}, {0x5555, 0x0D0D}, {0xB8B8, 0x0000},
  };
  for (const Case& c : cases) EXPECT_EQ(PlaneOpPair(c.rop4), c.pair) << std::hex << c.rop4;
  // A mask bit 1 takes the foreground: transparent copy of all-ink onto 0x0F under mask 0xF0.
  EXPECT_EQ(EvalPlanePair(0x840A, 0xFF, 0xFF, 0xF0, 0x0F), 0xFF);
  EXPECT_EQ(EvalPlanePair(0x840A, 0x00, 0x00, 0xF0, 0x0F), 0x0F);
}

TEST(PlaneOps, SpanBytesAndEdgeMasks) {
  struct Case {
    LONG left, right, first, count;
    BYTE firstMask, lastMask;
  } cases[] = {
      {0, 8, 0, 2, 0xFF, 0x00},   // right on a byte edge: byte 1 is counted but untouched
      {0, 16, 0, 3, 0xFF, 0x00},
      {3, 5, 0, 1, 0x18, 0xF8},   // one byte: the two masks ANDed
      {3, 13, 0, 2, 0x1F, 0xF8},
      {7, 9, 0, 2, 0x01, 0x80},
      {8, 9, 1, 1, 0x80, 0x80},
      {15, 16, 1, 2, 0x01, 0x00},
  };
  for (const Case& c : cases) {
    const PlaneSpan s = SpanOf(c.left, c.right);
    SCOPED_TRACE(testing::Message() << c.left << ".." << c.right);
    EXPECT_EQ(s.first, c.first);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.firstMask, c.firstMask);
    EXPECT_EQ(s.lastMask, c.lastMask);
  }
}

TEST(BlitSupport, IntersectClipRectMovesThePoints) {
  RECTL out;
  POINTL pt{0, 0}, mask{5, 5};
  const RECTL a{10, 10, 50, 50}, b{20, 0, 40, 30};
  ASSERT_TRUE(IntersectClipRect(&out, &a, &b, &pt, &mask));
  EXPECT_EQ(out.left, 20);
  EXPECT_EQ(out.top, 10);
  EXPECT_EQ(out.right, 40);
  EXPECT_EQ(out.bottom, 30);
  EXPECT_EQ(pt.x, 10);
  EXPECT_EQ(pt.y, 0);
  EXPECT_EQ(mask.x, 15);
  EXPECT_EQ(mask.y, 5);

  const RECTL c{0, 0, 10, 10}, d{10, 0, 20, 10};
  EXPECT_FALSE(IntersectClipRect(&out, &c, &d, nullptr, nullptr));
  EXPECT_EQ(out.left, 10);
  EXPECT_EQ(out.right, 10);
  EXPECT_EQ(out.top, out.bottom);

  // In place, and an inverted first rectangle is empty.
  RECTL inv{40, 40, 10, 10};
  EXPECT_FALSE(IntersectClipRect(&inv, &inv, &a, nullptr, nullptr));
  EXPECT_EQ(inv.left, inv.right);
}

TEST(BlitSupport, XlateChanges24BitProbesOnlyTwentyFourBitSources) {
  ULONG table[256] = {};
  XLATEOBJ changing{};
  changing.flXlate = XO_TABLE;
  changing.cEntries = 256;
  changing.pulXlate = table;  // 0x123456 lies past the table: translated to 0
  XLATEOBJ trivial{};
  trivial.flXlate = XO_TRIVIAL;
  SURFOBJ s24{}, s8{};
  s24.iBitmapFormat = BMF_24BPP;
  s8.iBitmapFormat = BMF_8BPP;
  EXPECT_TRUE(XlateChanges24Bit(&s24, &changing));
  EXPECT_FALSE(XlateChanges24Bit(&s24, &trivial));
  EXPECT_FALSE(XlateChanges24Bit(&s24, nullptr));
  EXPECT_FALSE(XlateChanges24Bit(&s8, &changing));
  EXPECT_FALSE(XlateChanges24Bit(nullptr, &changing));
}

}  // namespace
