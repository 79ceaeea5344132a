/*
 * Holds the integer stage evaluators to references of other kinds: nodes read from hand-built
 * stages, one-pixel calls, a float simplex kernel and the caches of a two-profile block. The four
 * evaluators pair 8- or 16-bit input with 8- or 16-bit samples, and the stage's sample size must
 * suit the evaluator called. A call takes pixels of four slots and returns the pixel count, or -1
 * when it refuses. The two whose input and output have the same width overwrite their input.
 */
#include "block_fixtures.h"

#include "clut_table.h"
#include "stage_eval.h"

#include <gtest/gtest.h>

#include <array>

using namespace block_fixtures;

namespace {

// floor((v0 x 2^s + (v1 - v0) x f) / 2^s): one step along one input.
int Between(int v0, int v1, int f, int s) { return (v0 * (1 << s) + (v1 - v0) * f) >> s; }

// The upper bits of an input pick the cell and the low bits the step into it, with one step added
// for the top code. For 8 bits and 17 nodes, 254 is cell 15 with step 14 of 16, and 255 is cell 15
// with step 15 + 1 = 16, which is node 16 exactly.
TEST(StageEvalTest, InputSplitLandsOnTheNodes)
{
    HandStage single(3, 4, 17, 1);  // EvalStage8
    HandStage middle(3, 3, 17, 2);  // EvalStage16
    struct Case {
        const char* what;
        HandStage* stage;
        std::array<int, 3> in;
        std::array<int, 4> want;
    } cases[] = {
        {"8-bit 255 is node 16", &single, {255, 255, 255},
         {single.Node({16, 16, 16}, 0), single.Node({16, 16, 16}, 1), single.Node({16, 16, 16}, 2),
          single.Node({16, 16, 16}, 3)}},
        {"8-bit 0 is node 0", &single, {0, 0, 0},
         {single.Node({0, 0, 0}, 0), single.Node({0, 0, 0}, 1), single.Node({0, 0, 0}, 2),
          single.Node({0, 0, 0}, 3)}},
        {"8-bit 254 is 14/16 from node 15 to 16", &single, {254, 0, 0},
         {Between(single.Node({15, 0, 0}, 0), single.Node({16, 0, 0}, 0), 14, 4),
          Between(single.Node({15, 0, 0}, 1), single.Node({16, 0, 0}, 1), 14, 4),
          Between(single.Node({15, 0, 0}, 2), single.Node({16, 0, 0}, 2), 14, 4),
          Between(single.Node({15, 0, 0}, 3), single.Node({16, 0, 0}, 3), 14, 4)}},
        {"16-bit 65535 is the last node", &middle, {65535, 65535, 65535},
         {middle.Node({16, 16, 16}, 0), middle.Node({16, 16, 16}, 1), middle.Node({16, 16, 16}, 2), 0}},
        {"16-bit 65534 is 4094/4096 into cell 15", &middle, {0, 65534, 0},
         {Between(middle.Node({0, 15, 0}, 0), middle.Node({0, 16, 0}, 0), 4094, 12),
          Between(middle.Node({0, 15, 0}, 1), middle.Node({0, 16, 0}, 1), 4094, 12),
          Between(middle.Node({0, 15, 0}, 2), middle.Node({0, 16, 0}, 2), 4094, 12), 0}},
        {"16-bit nodes exactly", &middle, {3 * 4096, 0, 65535},
         {middle.Node({3, 0, 16}, 0), middle.Node({3, 0, 16}, 1), middle.Node({3, 0, 16}, 2), 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<int, 4> got;
        // The sample size picks the evaluator: single holds u8 samples and middle u16. The table
        // keeps its columns as int so that it serves both widths.
        if (c.stage->stage->sampleBytes == 1) {
            uint8_t px[4] = {uint8_t(c.in[0]), uint8_t(c.in[1]), uint8_t(c.in[2]), 0};
            ASSERT_EQ(EvalStage8(c.stage->block, c.stage->stage, px, 1), 1);
            got = {px[0], px[1], px[2], px[3]};
        } else {
            // The fourth slot starts at 7 because middle has three outputs: the 0 expected there
            // shows that the slot was written and not left alone.
            uint16_t px[4] = {uint16_t(c.in[0]), uint16_t(c.in[1]), uint16_t(c.in[2]), 7};
            ASSERT_EQ(EvalStage16(c.stage->block, c.stage->stage, px, 1), 1);
            got = {px[0], px[1], px[2], px[3]};
        }
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(got[k], c.want[k]) << "channel " << k;
    }
}

// Runs a, a, a, b, a through one call and compares every pixel with a one-pixel call on the same
// input. The last a follows b, so it must not take over b's output.
TEST(StageEvalTest, RepeatedPixelsCopyTheirOutput)
{
    // In place, so a skip that compared with the overwritten pixel would go wrong.
    HandStage single(3, 3, 17, 1);
    const uint8_t a[4] = {10, 200, 37, 0}, b[4] = {255, 3, 128, 0};
    uint8_t run[5][4];
    const uint8_t* order[5] = {a, a, a, b, a};
    for (int i = 0; i < 5; ++i)
        std::memcpy(run[i], order[i], 4);
    ASSERT_EQ(EvalStage8(single.block, single.stage, &run[0][0], 5), 5);
    uint8_t one[2][4];
    std::memcpy(one[0], a, 4);
    std::memcpy(one[1], b, 4);
    EvalStage8(single.block, single.stage, one[0], 1);
    EvalStage8(single.block, single.stage, one[1], 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(std::memcmp(run[i], one[order[i] == b ? 1 : 0], 4), 0) << "pixel " << i;
    EXPECT_EQ(run[0][3], 0);  // a three-output stage writes 0 as the fourth value
}

TEST(StageEvalTest, StagesOfAnotherKindAreRefusedUntouched)
{
    HandStage four(4, 4, 17, 1);
    HandStage middle(3, 3, 17, 2);
    HandStage wide(3, 4, 17, 2);
    uint16_t in16[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out8[8];
    std::memset(out8, 0xA5, sizeof out8);
    // The u8 samples suit this evaluator, and the kernel test below runs it on three-input stages;
    // the four inputs are what it refuses.
    EXPECT_EQ(EvalStage16To8(four.block, four.stage, in16, out8, 2), -1);
    uint8_t px8[4] = {1, 2, 3, 4};
    uint16_t out16[4] = {9, 9, 9, 9};
    EXPECT_EQ(EvalStage8To16(wide.block, wide.stage, px8, out16, 1), -1);  // four outputs
    EXPECT_EQ(EvalStage8(middle.block, middle.stage, px8, 1), -1);        // u16 samples
    EXPECT_EQ(EvalStage16(four.block, four.stage, in16, 1), -1);          // u8 samples
    EXPECT_EQ(EvalStage8(four.block, four.stage, px8, 0), -1);            // no pixels
    // A record whose corner table was damaged is not followed.
    four.stage->cornerOffset[3] = 1u << 30;
    // A table of four inputs and 17 nodes has 17^4 x 4 = 334084 samples, so an offset of 2^30 lies
    // far outside it.
    EXPECT_EQ(EvalStage8(four.block, four.stage, px8, 1), -1);
    for (uint8_t v : out8)
        EXPECT_EQ(v, 0xA5);
    EXPECT_EQ(px8[0], 1);
    EXPECT_EQ(out16[0], 9);
    EXPECT_EQ(in16[0], 1);

    // The identity block's stage has no LUT: every evaluator refuses it.
    Block identity(BuildColorTransformBlock(nullptr, 0, nullptr, 0));
    ASSERT_TRUE(identity.handle);
    const TransformStage* s = BlockStage(identity.get(), 0);
    EXPECT_EQ(EvalStage8(identity.get(), s, px8, 1), -1);
    EXPECT_EQ(EvalStage8To16(identity.get(), s, px8, out16, 1), -1);
    EXPECT_EQ(EvalStage16(identity.get(), s, in16, 1), -1);
    EXPECT_EQ(EvalStage16To8(identity.get(), s, in16, out8, 1), -1);
    // The result counts the stages whose caches were filled: none here, two for the chained block
    // in the last test.
    EXPECT_EQ(PrecomputeStageCaches(identity.get()), 0);
    // A record that is not one of the block's own.
    EXPECT_EQ(EvalStage8(identity.get(), four.stage, px8, 1), -1);
}

// The float simplex kernel of the profile library on the same samples, fed the position the
// integer split gives, within one code of the integer result.
TEST(StageEvalTest, EvaluatorsAgreeWithTheFloatSimplexKernel)
{
    struct Shape {
        uint32_t inputs, outputs, grid, sampleBytes;
        int inputBits;
    } shapes[] = {
        {3, 3, 17, 1, 8}, {4, 4, 17, 1, 8},   // EvalStage8
        {3, 3, 17, 2, 8}, {4, 3, 17, 2, 8},   // EvalStage8To16
        {3, 4, 17, 2, 16}, {4, 4, 17, 2, 16}, // EvalStage16
        {3, 4, 33, 1, 16}, {3, 3, 17, 1, 16}, // EvalStage16To8
    };
    for (const Shape& sh : shapes) {
        SCOPED_TRACE(testing::Message() << sh.inputs << " in " << sh.outputs << " out grid "
                                        << sh.grid << " samples " << sh.sampleBytes << " input bits "
                                        << sh.inputBits);
        HandStage h(sh.inputs, sh.outputs, sh.grid, sh.sampleBytes, sh.grid + sh.inputs);
        ClutTable table;
        ASSERT_EQ(table.Init(int(sh.sampleBytes), uint8_t(sh.inputs), uint8_t(sh.outputs),
                             uint8_t(sh.grid)), 0);
        uint32_t nodes = 1;
        for (uint32_t j = 0; j < sh.inputs; ++j)
            nodes *= sh.grid;
        for (uint32_t n = 0; n < nodes; ++n) {
            int32_t idx[4], values[4];
            uint32_t rest = n;
            // Node numbers run with the last input fastest, so the base-grid digits come off from
            // the end: with grid 17 and three inputs, n = 18 gives idx 0, 1, 1.
            for (int j = int(sh.inputs) - 1; j >= 0; --j) {
                idx[j] = int32_t(rest % sh.grid);
                rest /= sh.grid;
            }
            const uint8_t* lut = StageLut(h.block, h.stage);
            // The stage keeps four samples for a node even when it has three outputs, so node 18
            // starts at sample 72.
            for (uint32_t c = 0; c < sh.outputs; ++c)
                values[c] = sh.sampleBytes == 1 ? lut[4 * n + c]
                                                : reinterpret_cast<const uint16_t*>(lut)[4 * n + c];
            ASSERT_EQ(table.SetGridPoint(idx, values), 0);
        }
        const ClutKernel kernel = table.GetSimplexKernel();
        ASSERT_TRUE(kernel);

        // The shift is the input width less the bits that number the cells: 17 nodes make 16
        // cells, so 8 - 4 = 4 and 16 - 4 = 12; 33 nodes make 32 cells, so 16 - 5 = 11.
        const int s = sh.inputBits == 8 ? (sh.grid == 17 ? 4 : 3) : (sh.grid == 17 ? 12 : 11);
        const int top = sh.inputBits == 8 ? 255 : 65535;
        std::mt19937 rng(3);
        double worst = 0;
        for (int trial = 0; trial < 4000; ++trial) {
            int in[4] = {};
            for (uint32_t j = 0; j < sh.inputs; ++j) {
                // The ends of the range are drawn on purpose, about one time in ten each; a plain
                // draw from 65536 codes would seldom hit the top one, which the split treats
                // specially.
                const int pick = int(rng() % 10);
                in[j] = pick == 0 ? top : pick == 1 ? 0 : int(rng() % uint32_t(top + 1));
            }
            int32_t index[4] = {};
            float fraction[4] = {};
            for (uint32_t j = 0; j < sh.inputs; ++j) {
                index[j] = in[j] >> s;
                // The top code becomes fraction 1.0 in the last cell, not index grid - 1, so index
                // + 1 still names a node.
                const int f = (in[j] & ((1 << s) - 1)) + (in[j] == top);
                fraction[j] = float(f) / float(1 << s);
            }
            float want[4];
            kernel(table, want, index, fraction);
            int got[4] = {};
            if (sh.inputBits == 8) {
                uint8_t px[4] = {uint8_t(in[0]), uint8_t(in[1]), uint8_t(in[2]), uint8_t(in[3])};
                if (sh.sampleBytes == 1) {
                    ASSERT_EQ(EvalStage8(h.block, h.stage, px, 1), 1);
                    for (int c = 0; c < 4; ++c) got[c] = px[c];
                } else {
                    uint16_t out[4];
                    ASSERT_EQ(EvalStage8To16(h.block, h.stage, px, out, 1), 1);
                    for (int c = 0; c < 4; ++c) got[c] = out[c];
                }
            } else {
                uint16_t px[4] = {uint16_t(in[0]), uint16_t(in[1]), uint16_t(in[2]), uint16_t(in[3])};
                if (sh.sampleBytes == 2) {
                    ASSERT_EQ(EvalStage16(h.block, h.stage, px, 1), 1);
                    for (int c = 0; c < 4; ++c) got[c] = px[c];
                } else {
                    uint8_t out[4];
                    ASSERT_EQ(EvalStage16To8(h.block, h.stage, px, out, 1), 1);
                    for (int c = 0; c < 4; ++c) got[c] = out[c];
                }
            }
            // A floored integer code can lie almost one below the float value, so the largest
            // difference over all trials is kept and judged once for the shape.
            for (uint32_t c = 0; c < sh.outputs; ++c)
                worst = std::max(worst, std::fabs(double(got[c]) - double(want[c])));
            if (sh.outputs == 3) {
                EXPECT_EQ(got[3], 0);
            }
        }
        // The float kernel's own rounding near 65535 is a few thousandths of a code.
        EXPECT_LE(worst, 1.01);
    }
}

// Runs white and black through both stages of an sRGB-to-printer chain and expects the same bytes
// in the caches that were filled beforehand.
TEST(StageEvalTest, TwoStageCachesHoldWhiteAndBlack)
{
    auto srgb = LoadProfile(lcms_fixtures::FileBytes(kSrgbPath));
    const auto printerBytes = PrinterBytes();
    auto printer = LoadProfile(printerBytes);
    ASSERT_TRUE(srgb && printer);
    ColorProfile* chain[] = {srgb.get(), printer.get()};
    int intents[2] = {};
    Block b(BuildColorTransformBlock(chain, 2, intents, 1));
    ASSERT_TRUE(b.handle);
    ASSERT_EQ(PrecomputeStageCaches(b.get()), 2);

    const TransformStage* first = BlockStage(b.get(), 0);
    const TransformStage* last = BlockStage(b.get(), 1);
    const uint8_t in8[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    uint16_t lab[8];
    ASSERT_EQ(EvalStage8To16(b.get(), first, in8, lab, 2), 2);
    uint8_t ink[8];
    ASSERT_EQ(EvalStage16To8(b.get(), last, lab, ink, 2), 2);
    EXPECT_GT(lab[0], 65000);       // white's L near 100
    EXPECT_LT(lab[4], 2000);        // black's L near 0
    EXPECT_LT(ink[0] + ink[1] + ink[2] + ink[3], 8);  // paper for white

    const uint8_t* c0 = StageCache(b.get(), first);
    const uint8_t* c1 = StageCache(b.get(), last);
    ASSERT_TRUE(c0 && c1);
    // Entry 0 is white and entries 1 to 4 are black. An entry is 12 bytes, input before output: 4
    // + 8 in the first stage's cache and 8 + 4 in the last one's. Entry 3 thus starts at byte 36,
    // with its output at byte 40 in c0 and 44 in c1.
    for (int e = 0; e < 5; ++e) {
        SCOPED_TRACE(e);
        const int w = e == 0 ? 0 : 1;
        EXPECT_EQ(std::memcmp(c0 + 12 * e, in8 + 4 * w, 4), 0);
        EXPECT_EQ(std::memcmp(c0 + 12 * e + 4, lab + 4 * w, 8), 0);
        EXPECT_EQ(std::memcmp(c1 + 12 * e, lab + 4 * w, 8), 0);
        EXPECT_EQ(std::memcmp(c1 + 12 * e + 8, ink + 4 * w, 4), 0);
    }
    // Filling the caches must leave the block in a state its validator accepts.
    EXPECT_TRUE(ValidateColorTransformBlock(b.bytes(), b.size()));
}

} // namespace
