/*
 * Checks how 228-byte colour parameter blocks are merged and adjusted. Parts are first chosen
 * between a library block and an optional caller block, then a header's deltas are added under
 * limits that differ by field, and composing runs both steps into one parameter set. Blocks are
 * built as raw bytes and read back by offset, so the tests pin the layout as well as the
 * arithmetic. A marker at byte 64 decides whether a block is accepted. The conversions between
 * levels and factors are checked on their own.
 */
#include "ccm_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

// Starts as zeros plus a good marker, so an untouched block used as a header adds nothing. Values
// go through memcpy because the byte array promises no alignment for a uint32_t or a float.
struct Block {
  uint8_t b[228] = {};
  Block() { SetU32(64, kCcmMarker); }
  void SetU32(size_t o, uint32_t v) { memcpy(b + o, &v, 4); }
  void SetF(size_t o, float v) { memcpy(b + o, &v, 4); }
  float F(size_t o) const {
    float v;
    memcpy(&v, b + o, 4);
    return v;
  }
};

// A library block whose every part is told apart from the caller's: factors 2, chromaticities
// at their centres, settings 10, output white D50.
Block LibraryBlock(float tag) {
  Block k;
  // The tag lands in each of the three parts the selector can choose (offset 8, bytes 68 to 191,
  // offset 216), so a merged block shows which source each part came from. Bytes 64 to 67 are left
  // out to keep the marker.
  for (size_t o : {8, 16, 24}) k.SetF(o, tag);
  const float c[8] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f};
  for (int i = 0; i < 8; ++i) k.SetF(32 + 4 * i, c[i]);
  for (size_t i = 68; i < 192; ++i) k.b[i] = uint8_t(tag);
  k.SetU32(64, kCcmMarker);
  k.SetF(192, 0.3457f);
  k.SetF(196, 0.3585f);
  k.SetF(216, tag);
  return k;
}

TEST(CcmSelect, SelectorChoosesThePartsAndTruncates) {
  const Block library = LibraryBlock(2), caller0 = LibraryBlock(1);
  // Which parts (8..63, 64..191, 192..227) come from the caller for each selector.
  struct Case { float selector; bool p0, p1, p2; };
  // The selector is a list of cases, not a bit mask: 3 takes the last part alone and 4 the first
  // two. 2.9 truncates to 2, and 0, -1, 8 and NaN take nothing from the caller.
  const Case cases[] = {{1, 1, 0, 0}, {2, 0, 1, 0}, {2.9f, 0, 1, 0}, {3, 0, 0, 1}, {4, 1, 1, 0}, {5, 1, 0, 1},
                        {6, 0, 1, 1}, {7, 1, 1, 1}, {0, 0, 0, 0},    {-1, 0, 0, 0}, {8, 0, 0, 0}, {NAN, 0, 0, 0}};
  for (const Case& c : cases) {
    Block caller = caller0;
    caller.SetF(4, c.selector);
    CcmParamBlock out;
    // The filler makes any byte the selection fails to write stand out, including the first one,
    // checked below.
    memset(out.bytes, 0xee, sizeof out.bytes);
    CcmSelectBlocks(&out, library.b, caller.b);
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(out.Float(8), c.p0 ? 1.0f : 2.0f);
    EXPECT_EQ(out.bytes[100], c.p1 ? 1 : 2);
    EXPECT_EQ(out.Float(216), c.p2 ? 1.0f : 2.0f);
    EXPECT_EQ(out.bytes[0], 0);
  }
  // A caller block with a wrong marker: selector 0 and everything from the library.
  Block wrong = caller0;
  // Selector 7 would take all parts from the caller, so a missed marker check could not go
  // unnoticed.
  wrong.SetF(4, 7);
  wrong.SetU32(64, 0x11de784b);
  CcmParamBlock out;
  CcmSelectBlocks(&out, library.b, wrong.b);
  EXPECT_EQ(out.Float(4), 0.0f);
  EXPECT_EQ(memcmp(out.bytes + 8, library.b + 8, 220), 0);
  CcmSelectBlocks(&out, library.b, nullptr);
  EXPECT_EQ(memcmp(out.bytes + 8, library.b + 8, 220), 0);
}

TEST(CcmAdders, SaturateAtTheirLimits) {
  // Factors stay within 1/3 and 3: 2.8 + 0.5 = 3.3 is held at 3, and 0.4 - 0.2 = 0.2 is raised to
  // 1/3. NaN falls to the lower limit.
  EXPECT_EQ(AddFactor(2.8f, 0.5f), 3.0f);
  EXPECT_EQ(AddFactor(0.4f, -0.2f), float(1.0 / 3.0));
  EXPECT_EQ(AddFactor(2.2f, 0.1f), 2.2f + 0.1f);
  EXPECT_EQ(AddFactor(NAN, 0.0f), float(1.0 / 3.0));
  EXPECT_EQ(SetUnitGain(0.3f, 5.0f), 1.0f);
  EXPECT_EQ(AddLevel(90, 20), 100);
  EXPECT_EQ(AddLevel(-90, -20), -100);
  EXPECT_EQ(AddLevel(101, 0), 100);
  EXPECT_EQ(AddLevelKeep101(101, -50), 101);
  EXPECT_EQ(AddLevelKeep101(100, 5), 100);
  EXPECT_EQ(AddSetting200(250, 10), 200);
  EXPECT_EQ(AddSetting255(250, 10), 255);
  EXPECT_EQ(AddSetting255(5, -10), 0);
  EXPECT_EQ(AddSetting200(5, -10), 0);
}

TEST(CcmAdders, ChromaticityBeyondTwoTenthsIsPushedOut) {
  float x = 0.74f, y = 0.33f;
  EXPECT_EQ(LimitChromaticity(&x, &y, 0.64f, 0.33f), 0);
  EXPECT_EQ(x, 0.74f);
  // An offset of 0.1 was left alone above; this one of 0.3 comes back as 0.45, giving 0.64 + 0.45
  // = 1.09, and the result 1 reports the change.
  x = 0.64f + 0.3f;
  EXPECT_EQ(LimitChromaticity(&x, &y, 0.64f, 0.33f), 1);
  EXPECT_NEAR(x, 1.09f, 1e-6);
  EXPECT_NEAR(y, 0.33f, 1e-7);
}

TEST(CcmApply, DeltasFollowEachFieldsRule) {
  Block lib = LibraryBlock(0);
  lib.SetF(8, 2.8f);
  lib.b[72] = 101;   // kept whatever the delta
  lib.b[68] = 101;   // elsewhere 101 is held at 100
  lib.b[124] = 250;  // capped at 200
  lib.b[130] = 250;  // capped at 255
  lib.b[178] = 250;  // unchanged
  Block header;
  for (size_t i = 68; i < 192; ++i) header.b[i] = 10;
  // With no delta here, the drop from 101 to 100 can only come from the limit.
  header.b[68] = 0;
  header.SetF(8, 0.5f);
  header.SetF(12, 7.0f);
  header.SetF(32, 0.3f);   // red (0.64, 0.33) -> (1.09, 0.33)
  header.SetF(192, 0.1f);  // output white within 0.2 of D50: as added
  CcmParamBlock out;
  memcpy(out.bytes, lib.b, 228);
  ASSERT_EQ(CcmApplyAdjustments(&out, header.b), 0);
  EXPECT_EQ(out.Float(8), 3.0f);
  EXPECT_EQ(out.Float(12), 1.0f);
  EXPECT_NEAR(out.Float(32), 1.09f, 1e-6);
  EXPECT_EQ(out.bytes[72], 101);
  EXPECT_EQ(out.bytes[68], 100);
  EXPECT_EQ(out.bytes[124], 200);
  EXPECT_EQ(out.bytes[130], 255);
  EXPECT_EQ(out.bytes[178], 250);
  EXPECT_EQ(int8_t(out.bytes[184]), 10);
  EXPECT_NEAR(out.Float(192), 0.4457f, 1e-6);

  // A header with a wrong marker changes nothing and is no failure; a composed block with one
  // is.
  memcpy(out.bytes, lib.b, 228);
  header.SetU32(64, 0);
  EXPECT_EQ(CcmApplyAdjustments(&out, header.b), -1);
  EXPECT_EQ(memcmp(out.bytes, lib.b, 228), 0);
  // The header's marker is still wrong, so getting 1 and not -1 shows that the composed block's
  // marker decides first.
  out.bytes[64] ^= 1;
  EXPECT_EQ(CcmApplyAdjustments(&out, header.b), 1);
}

TEST(CcmCompose, FailsWithoutBlocksOrMarker) {
  const Block lib = LibraryBlock(2);
  Block header;
  CcmParamSet set;
  // True means failure here as well. A null caller is allowed, while a null library or header is
  // not.
  EXPECT_FALSE(CcmComposeParams(&set, lib.b, header.b, nullptr));
  EXPECT_EQ(set.block.Float(8), 2.0f);
  EXPECT_TRUE(CcmComposeParams(&set, nullptr, header.b, nullptr));
  EXPECT_TRUE(CcmComposeParams(&set, lib.b, nullptr, nullptr));
  Block badLib = lib;
  badLib.SetU32(64, 1);
  EXPECT_TRUE(CcmComposeParams(&set, badLib.b, header.b, nullptr));
  // The caller's part 64..191 carries its marker: a caller with selector 2 and a good marker
  // rescues a library block whose own marker is wrong.
  Block caller = LibraryBlock(1);
  caller.SetF(4, 2);
  EXPECT_FALSE(CcmComposeParams(&set, badLib.b, header.b, caller.b));
}

TEST(CcmLevels, LevelAndFactorConvertBothWays) {
  const CcmParamSet set;
  struct Case { int level; float factor; };
  // A level above zero gives 1 + level / 500, so 99 gives 1.198; -50 gives the reciprocal of 1.1.
  // Past 100 either way the factor is held. The lower limit is 0.83333 and not 1 / 1.2: they
  // differ by about 3.3e-6, more than the tolerance.
  const Case cases[] = {{0, 1.0f},       {50, 1.1f},       {-50, float(1 / 1.1)}, {100, 1.2f},
                        {127, 1.2f},     {-100, 0.83333f}, {-128, 0.83333f},      {99, 1.198f}};
  for (const Case& c : cases) EXPECT_NEAR(set.AdjustLevelToFactor(int8_t(c.level)), c.factor, 1e-6) << c.level;
  EXPECT_EQ(set.AdjustFactorToLevel(1.1f), 50);
  EXPECT_EQ(set.AdjustFactorToLevel(float(1 / 1.1)), -50);
  EXPECT_EQ(set.AdjustFactorToLevel(0.5f), -100);
  EXPECT_EQ(set.AdjustFactorToLevel(1.3f), 100);
  EXPECT_EQ(set.AdjustFactorToLevel(1.0f), 0);
  EXPECT_EQ(set.AdjustFactorToLevel(NAN), -100);
}

}  // namespace
