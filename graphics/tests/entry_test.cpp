// The DLL's exports and the hook table, through the loaded module.
#include "graphics_fixture.h"

namespace graphics_test {
namespace {

using Entry = GraphicsFixture;

// Each refused case misses by one: 0x1FFFF is just under version 0x20000, and 15 bytes is one
// short of the 16 that two ULONGs and a 64-bit pointer take. A newer engine, 0x30000, is accepted
// but is still answered with driver version 0x20000.
TEST_F(Entry, EnableDriverChecksEngineVersionAndRecordSize) {
  auto enable = Proc<PFN_DrvEnableDriver>(module_, "DrvEnableDriver");
  struct Case {
    ULONG version;
    ULONG cj;
    BOOL result;
  };
  for (const Case& c : {Case{0x1FFFF, 16, FALSE}, Case{0x20000, 15, FALSE}, Case{0x20000, 16, TRUE},
                        Case{0x30000, 16, TRUE}}) {
    // The filler values show whether the call wrote: after a refusal c must still be 0xBBBB.
    DRVENABLEDATA ded = {0xAAAA, 0xBBBB, nullptr};
    EXPECT_EQ(enable(c.version, c.cj, &ded), c.result) << std::hex << c.version << " " << c.cj;
    if (c.result) {
      EXPECT_EQ(ded.iDriverVersion, 0x20000u);
      EXPECT_EQ(ded.c, 25u);
      EXPECT_NE(ded.pdrvfn, nullptr);
    } else {
      EXPECT_EQ(ded.c, 0xBBBBu);
    }
  }
}

TEST_F(Entry, HookTableHasTheTwentyFiveHooksInOrder) {
  // Find in the fixture searches by iFunc, so it would not notice reordered rows; this comparison
  // does.
  const ULONG expected[25] = {0, 7, 1, 2, 3, 4, 13, 33, 35, 32, 34, 57, 58, 18, 20, 69, 12, 19, 14, 15, 16, 23, 24, 25, 17};
  // Fatal on a mismatch, because the loop reads 25 rows whatever the count says.
  ASSERT_EQ(ded_.c, 25u);
  for (ULONG i = 0; i < 25; ++i) {
    EXPECT_EQ(ded_.pdrvfn[i].iFunc, expected[i]) << "row " << i + 1;
    EXPECT_NE(ded_.pdrvfn[i].pfn, nullptr) << "row " << i + 1;
  }
}

TEST_F(Entry, QueryDriverInfoAnswersOnlyTheUserModeQuery) {
  auto query = Proc<PFN_DrvQueryDriverInfo>(module_, "DrvQueryDriverInfo");
  ASSERT_NE(query, nullptr);
  DWORD needed = 0;
  // A size probe: the call fails yet reports the 4 bytes a DWORD needs.
  EXPECT_FALSE(query(DRVQUERY_USERMODE, nullptr, 0, &needed));
  EXPECT_EQ(needed, 4u);
  DWORD value = 0;
  needed = 0;
  // One byte short, so value must stay 0, with no partial write.
  EXPECT_FALSE(query(DRVQUERY_USERMODE, &value, 3, &needed));
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(query(DRVQUERY_USERMODE, &value, 4, &needed));
  EXPECT_EQ(value, 1u);
  // A marker that an unanswered query must leave untouched.
  needed = 77;
  EXPECT_FALSE(query(2, &value, 4, &needed));
  EXPECT_EQ(needed, 77u);
}

TEST_F(Entry, UnimplementedHooksDeclineSafely) {
  auto startBanding = Find<PFN_DrvStartBanding>(INDEX_DrvStartBanding);
  auto escape = Find<PFN_DrvEscape>(INDEX_DrvEscape);
  auto dither = Find<PFN_DrvDitherColor>(INDEX_DrvDitherColor);
  auto bitblt = Find<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
  // A banding hook given no surface of the device fails without reading anything.
  POINTL origin = {};
  EXPECT_FALSE(startBanding(nullptr, &origin));
  // The output size claims 4 bytes but the buffer is null; 0 is the answer for an unsupported
  // escape.
  EXPECT_EQ(escape(nullptr, 11023, 0, nullptr, 4, nullptr), 0u);
  ULONG pattern[64] = {};
  // DCR_SOLID tells the engine to use a solid colour, so the pattern's contents do not matter.
  EXPECT_EQ(dither(nullptr, DM_DEFAULT, 0x808080, pattern), ULONG(DCR_SOLID));
  EXPECT_FALSE(bitblt(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0xCCCC));
}

}  // namespace
}  // namespace graphics_test
