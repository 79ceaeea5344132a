/*
 * Builds transform blocks from short chains of profiles and holds them to exact sizes, offsets and
 * validation rules, with LittleCMS as an independent reference for the colours. On the usual path
 * the fixture loads an sRGB and a printer profile, Build samples them into one global memory
 * block, and the test reads the stage records and LUTs through BlockStage and StageLut. Damaged or
 * moved copies of a good block exercise the validator and the rebase. Two tests do without the
 * fixture: one compares LUT nodes with a profile's exact reverse, the other fills a block laid out
 * by hand.
 */
#include "block_fixtures.h"

#include "colour_encoding.h"
#include "stage_eval.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace block_fixtures;

namespace {

// gtest makes a new fixture object for each test, so a working intent set on a profile in one test
// cannot leak into the next.
class ColourBlockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        srgb = LoadProfile(lcms_fixtures::FileBytes(kSrgbPath));
        printerBytes = PrinterBytes();
        printer = LoadProfile(printerBytes);
        // LoadProfile gives null for empty or refused bytes. A fatal failure in SetUp makes gtest
        // skip the test body, which is why the tests use both pointers without checking them.
        ASSERT_TRUE(srgb && printer);
    }
    // Builds with intent 0 for each profile. The handle is the caller's to free, which the tests
    // do by wrapping it in a Block. An empty list means a count of 0 and asks for the identity
    // block; it is not an error.
    HGLOBAL Build(std::initializer_list<ColorProfile*> chain, uint32_t caches = 0)
    {
        std::vector<ColorProfile*> p(chain);
        std::vector<int> intents(p.size(), 0);
        return BuildColorTransformBlock(p.data(), int(p.size()), intents.data(), caches);
    }
    std::unique_ptr<ColorProfile> srgb, printer;
    // Kept beside the loaded profile so that LittleCMS and the colour-matching probe can open the
    // very same bytes.
    std::vector<uint8_t> printerBytes;
};

// A total is 81580 fixed bytes, 104 per stage record, the LUTs and the caches. One RGB profile:
// 81580 + 104 + 19652 = 101336. A LUT takes grid^inputs nodes of four samples, so 17^3 * 4 * 2 =
// 39304 for a 16-bit stage, 17^3 * 4 = 19652 for an 8-bit one and 33^3 * 4 = 143748 for an 8-bit
// one on the finer grid.
TEST_F(ColourBlockTest, SizesFollowTheStageRoles)
{
    // Holds the same bytes as printer but answers 6 from Reverse. That answer alone moves the last
    // stage from 33 grid points to 17, so its LUT shrinks from 143748 to 19652 bytes.
    auto matching = std::make_unique<ColourMatchingProbe>();
    ASSERT_EQ(matching->LoadProfile(printerBytes.data(), -1, uint32_t(printerBytes.size())), 0);
    ASSERT_EQ(matching->GetReverseGridPoints(), 17);

    struct Case {
        const char* what;
        std::vector<ColorProfile*> chain;
        // Asking for caches adds 60 bytes for each of the two stages of the colour-matching chain:
        // 140744 + 120 = 140864.
        uint32_t caches;
        uint32_t total;
        std::vector<uint32_t> luts;
    } cases[] = {
        {"one RGB profile", {srgb.get()}, 0, 101336, {19652}},
        {"RGB to CMYK", {srgb.get(), printer.get()}, 0, 39304 + 143748 + 208 + 81580, {39304, 143748}},
        {"colour-matching destination", {srgb.get(), matching.get()}, 0, 140744, {39304, 19652}},
        {"colour-matching with caches", {srgb.get(), matching.get()}, 1, 140864, {39304, 19652}},
        {"three profiles", {srgb.get(), printer.get(), printer.get()}, 1,
         39304 + 39304 + 143748 + 312 + 81580 + 200, {39304, 39304, 143748}},
        {"identity", {}, 0, 81684, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> intents(c.chain.size(), 0);
        Block b(BuildColorTransformBlock(c.chain.data(), int(c.chain.size()), intents.data(), c.caches));
        ASSERT_TRUE(b.handle);
        EXPECT_EQ(b.get()->totalSize, c.total);
        ASSERT_EQ(b.get()->stageCount, c.luts.size());
        for (uint32_t i = 0; i < c.luts.size(); ++i)
            EXPECT_EQ(BlockStage(b.get(), i)->lutBytes, c.luts[i]);
        // The identity block has nothing sampled, so its flag stays 0 and the validator must still
        // accept it.
        EXPECT_EQ(b.get()->lutsValid, c.chain.empty() ? 0u : 1u);
        EXPECT_TRUE(ValidateColorTransformBlock(b.bytes(), b.size()));
    }
    Block identity(Build({}));
    // The identity block still has one stage record, but a LUT offset of 0 means there is none,
    // and StageLut must turn that into null and not into the start of the block.
    EXPECT_EQ(BlockStage(identity.get(), 0)->lutPtr, 0u);
    EXPECT_EQ(StageLut(identity.get(), BlockStage(identity.get(), 0)), nullptr);
}

// With the printer first, the first stage takes four inks and its LUT has 17^4 nodes.
TEST_F(ColourBlockTest, FourChannelSourceHasFourInputCorners)
{
    Block b(Build({printer.get(), srgb.get()}));
    ASSERT_TRUE(b.handle);
    const TransformStage* s = BlockStage(b.get(), 0);
    EXPECT_EQ(s->inputs, 4u);
    EXPECT_EQ(s->lutBytes, 17u * 17 * 17 * 17 * 4 * 2);
    const uint32_t g = 17;
    // Entry k - 1 is the distance in samples from a cell's base node to corner k, where bit 0 of k
    // steps the first input, bit 1 the second and so on. The first input varies slowest, so its
    // step is 4 * 17^3 = 19652 samples and the fourth input's is 4. Corner 5 steps the first and
    // third inputs: 19652 + 68 = 19720.
    const uint32_t expected[15] = {4 * g * g * g, 4 * g * g, 4 * g * g * g + 4 * g * g, 4 * g,
                                   4 * g * g * g + 4 * g, 4 * g * g + 4 * g,
                                   4 * g * g * g + 4 * g * g + 4 * g, 4, 4 * g * g * g + 4,
                                   4 * g * g + 4, 4 * g * g * g + 4 * g * g + 4, 4 * g + 4,
                                   4 * g * g * g + 4 * g + 4, 4 * g * g + 4 * g + 4,
                                   4 * g * g * g + 4 * g * g + 4 * g + 4};
    EXPECT_EQ(std::memcmp(s->cornerOffset, expected, sizeof expected), 0);
}

// Refusals come back as a null handle, so there is nothing to free in any of these cases.
TEST_F(ColourBlockTest, ChainsThatCannotBeBlocksGiveNull)
{
    auto gray = LoadProfile(lcms_fixtures::GrayProfile(lcms_fixtures::kPaperWhite));
    ASSERT_TRUE(gray);
    int intents[3] = {};
    ColorProfile* withGray[] = {gray.get()};
    EXPECT_EQ(BuildColorTransformBlock(withGray, 1, intents, 0), nullptr);
    ColorProfile* toGray[] = {srgb.get(), gray.get()};
    EXPECT_EQ(BuildColorTransformBlock(toGray, 2, intents, 0), nullptr);
    // A colour space the profile library knows no channel count for.
    std::vector<uint8_t> odd = lcms_fixtures::FileBytes(kSrgbPath);
    // An ICC header holds the data colour space signature at byte 16, big-endian.
    lcms_fixtures::PutBe32(odd.data() + 16, 0x41424344);  // 'ABCD'
    ColorProfile unknown;
    // The profile library may refuse the altered header on loading; only when it accepts it is
    // there a profile to try in a chain. The two sizing functions are then asked directly as well,
    // and report -1 where the build gives null.
    if (unknown.LoadProfile(odd.data(), -1, uint32_t(odd.size())) == 0) {
        ColorProfile* withUnknown[] = {&unknown, printer.get()};
        EXPECT_EQ(BuildColorTransformBlock(withUnknown, 2, intents, 0), nullptr);
        uint32_t sizes[2];
        EXPECT_EQ(SizeStageLuts(withUnknown, 2, sizes), -1);
        EXPECT_EQ(SizeStageCaches(withUnknown, 2, sizes), -1);
    }
    ColorProfile* missing[] = {srgb.get(), nullptr};
    EXPECT_EQ(BuildColorTransformBlock(missing, 2, intents, 0), nullptr);
    EXPECT_EQ(BuildColorTransformBlock(nullptr, 1, intents, 0), nullptr);
    ColorProfile* one[] = {srgb.get()};
    EXPECT_EQ(BuildColorTransformBlock(one, 1, nullptr, 0), nullptr);
    // Each profile here is usable by itself; the chain is refused for its length, since a block
    // holds at most three stages.
    ColorProfile* four[] = {srgb.get(), srgb.get(), srgb.get(), printer.get()};
    EXPECT_EQ(BuildColorTransformBlock(four, 4, intents, 0), nullptr);
    // An unloaded profile fails its sampling: the build frees and gives null.
    ColorProfile empty;
    ColorProfile* unloaded[] = {srgb.get(), &empty};
    EXPECT_EQ(BuildColorTransformBlock(unloaded, 2, intents, 0), nullptr);
}

// Build samples with intent 0 while the profiles are set to 3 and 2, so sampling has to switch the
// intent and put each profile's own value back. The caller keeps using these profiles after the
// build.
TEST_F(ColourBlockTest, SamplingRestoresTheWorkingIntent)
{
    srgb->SetWorkingIntent(3);
    printer->SetWorkingIntent(2);
    Block b(Build({srgb.get(), printer.get()}));
    ASSERT_TRUE(b.handle);
    EXPECT_EQ(srgb->GetWorkingIntent(), 3);
    EXPECT_EQ(printer->GetWorkingIntent(), 2);
}

// Pointer slots hold offsets from the start of the block, so a rebased copy must equal the source
// byte for byte wherever it lies in memory.
TEST_F(ColourBlockTest, CopiesRebaseToTheSameRelativeLayout)
{
    Block b(Build({srgb.get(), printer.get()}, 1));
    ASSERT_TRUE(b.handle);
    std::vector<uint8_t> original(b.bytes(), b.bytes() + b.size());

    // A copy elsewhere whose slots hold another process's values.
    std::vector<uint64_t> storage(b.size() / 8 + 2);
    // Four bytes into 8-byte aligned storage, so the copy is aligned to 4 but not to 8. The two
    // spare words make room for the shift and for the remainder of the division by 8.
    auto* copy = reinterpret_cast<uint8_t*>(storage.data()) + 4;
    std::memcpy(copy, original.data(), original.size());
    auto* cb = reinterpret_cast<ColorTransformBlock*>(copy);
    for (DWORD& slot : cb->channelTablePtr)
        slot = 0xDEADBEEF;
    cb->workA = cb->workB = cb->stagesPtr = 0x12345678;
    BlockStage(cb, 1)->lutPtr = 0x7FFFFFF0;
    // The validator has to pass a block whose slots are stale, because validation comes before the
    // rebase that rewrites them.
    ASSERT_TRUE(ValidateColorTransformBlock(copy, original.size()));
    ASSERT_EQ(RebaseColorTransformBlock(cb), cb);
    EXPECT_EQ(std::memcmp(copy, original.data(), original.size()), 0);

    // The slots are offsets: the accessors land on the same tables in each copy.
    const TransformStage* s = BlockStage(cb, 1);
    EXPECT_EQ(StageLut(cb, s) - copy, StageLut(b.get(), BlockStage(b.get(), 1)) - b.bytes());
    // The order of the parts is 4780 header bytes, two records of 104, the LUTs, the caches, then
    // the work areas. The second LUT therefore starts after the first one, at 4780 + 208 + 39304 =
    // 44292.
    EXPECT_EQ(s->lutPtr, 4780u + 208 + 39304);
    // Caches follow both LUTs, and the first stage's 60 bytes come before this one: 188040 + 60 =
    // 188100.
    EXPECT_EQ(s->cachePtr, 4780u + 208 + 39304 + 143748 + 60);
    // Work memory starts after both caches, at 188160, and its 76800 bytes run to the end of the
    // block at 264960: 19200 for workA, 19200 for workB and 38400 from the stages' workPtr on.
    EXPECT_EQ(cb->workA, 4780u + 208 + 39304 + 143748 + 120);
    EXPECT_EQ(s->workPtr, cb->workA + 38400);
    EXPECT_EQ(cb->workB + 19200 + 38400, cb->totalSize - 0u);

    // A second rebase must change nothing, as the offsets are worked out from the layout and not
    // added to what the slots hold.
    RebaseColorTransformBlock(cb);
    EXPECT_EQ(std::memcmp(copy, original.data(), original.size()), 0);
    EXPECT_EQ(RebaseColorTransformBlock(nullptr), nullptr);
}

TEST_F(ColourBlockTest, ValidatorRefusesDamagedBlocks)
{
    Block b(Build({srgb.get(), printer.get()}, 1));
    ASSERT_TRUE(b.handle);
    const std::vector<uint8_t> good(b.bytes(), b.bytes() + b.size());
    ASSERT_TRUE(ValidateColorTransformBlock(good.data(), good.size()));

    using Damage = std::function<void(ColorTransformBlock*, TransformStage*)>;
    // Each damage gets the block header and the first stage record; s[1] is the next record, as
    // they lie back to back. Swapping the two LUT sizes keeps their sum, so the total cannot
    // reveal it and each size has to be checked against its own stage's shape. A three-input stage
    // uses corner entries 0 to 6, and the later ones must stay 0.
    struct Case {
        const char* what;
        Damage damage;
    } cases[] = {
        {"total size", [](ColorTransformBlock* h, TransformStage*) { h->totalSize -= 4; }},
        {"no stages", [](ColorTransformBlock* h, TransformStage*) { h->stageCount = 0; }},
        {"four stages", [](ColorTransformBlock* h, TransformStage*) { h->stageCount = 4; }},
        {"stage count 1", [](ColorTransformBlock* h, TransformStage*) { h->stageCount = 1; }},
        {"output mode", [](ColorTransformBlock* h, TransformStage*) { h->outputMode = 5; }},
        {"LUTs not valid", [](ColorTransformBlock* h, TransformStage*) { h->lutsValid = 0; }},
        {"caches not requested", [](ColorTransformBlock* h, TransformStage*) { h->cachesRequested = 0; }},
        {"LUT size", [](ColorTransformBlock*, TransformStage* s) { s[1].lutBytes -= 4; }},
        {"LUT sizes swapped", [](ColorTransformBlock*, TransformStage* s) { std::swap(s[0].lutBytes, s[1].lutBytes); }},
        {"grid", [](ColorTransformBlock*, TransformStage* s) { s[0].gridPoints = 33; }},
        {"grid 9", [](ColorTransformBlock*, TransformStage* s) { s[1].gridPoints = 9; }},
        {"inputs", [](ColorTransformBlock*, TransformStage* s) { s[0].inputs = 4; }},
        {"outputs", [](ColorTransformBlock*, TransformStage* s) { s[1].outputs = 3; }},
        {"outputs 5", [](ColorTransformBlock*, TransformStage* s) { s[1].outputs = 5; }},
        {"sample width", [](ColorTransformBlock*, TransformStage* s) { s[1].sampleBytes = 2; }},
        {"first stage width", [](ColorTransformBlock*, TransformStage* s) { s[0].sampleBytes = 1; }},
        {"corner offset", [](ColorTransformBlock*, TransformStage* s) { s[0].cornerOffset[6] += 4; }},
        {"stray fourth-input corner", [](ColorTransformBlock*, TransformStage* s) { s[1].cornerOffset[9] = 4; }},
        {"chaining", [](ColorTransformBlock*, TransformStage* s) { s[1].inputSpace = 0x52474220; }},
        {"output space", [](ColorTransformBlock*, TransformStage* s) { s[0].outputSpace = 0x58595A20; }},
        {"device space of other count", [](ColorTransformBlock*, TransformStage* s) { s[1].outputSpace = 0x434D5920; }},
        {"cache size", [](ColorTransformBlock*, TransformStage* s) { s[0].cacheBytes = 80; }},
        {"caches swapped to none", [](ColorTransformBlock*, TransformStage* s) { s[1].cacheBytes = 0; }},
        {"LUT-less stage in a chain",
         [](ColorTransformBlock*, TransformStage* s) {
             // A record without a LUT is accepted as the single stage of an identity block, but
             // not as part of a chain.
             std::memset(&s[0], 0, sizeof s[0]);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new copy for each case, so exactly one damage is present and a refusal can be put down
        // to it.
        std::vector<uint8_t> bad = good;
        auto* h = reinterpret_cast<ColorTransformBlock*>(bad.data());
        c.damage(h, reinterpret_cast<TransformStage*>(bad.data() + kTransformFixedBytes));
        EXPECT_FALSE(ValidateColorTransformBlock(bad.data(), bad.size()));
    }
    // The size passed in must match too: one byte short, shorter than the header, and a null
    // pointer with a plausible size.
    EXPECT_FALSE(ValidateColorTransformBlock(good.data(), good.size() - 1));
    EXPECT_FALSE(ValidateColorTransformBlock(good.data(), 100));
    EXPECT_FALSE(ValidateColorTransformBlock(nullptr, good.size()));

    Block identity(Build({}));
    EXPECT_TRUE(ValidateColorTransformBlock(identity.bytes(), identity.size()));
    std::vector<uint8_t> id(identity.bytes(), identity.bytes() + identity.size());
    // The identity stage must not claim a grid, since there is no LUT to go with it.
    BlockStage(reinterpret_cast<ColorTransformBlock*>(id.data()), 0)->gridPoints = 17;
    EXPECT_FALSE(ValidateColorTransformBlock(id.data(), id.size()));
}

// Lab distance per channel in eight-bit codes (L: 100/255, a and b: 1).
double LabCodes(const float a[3], const double b[3], int c)
{
    return std::fabs(double(a[c]) - b[c]) * (c == 0 ? 2.55 : 1.0);
}

// Checks the stored samples themselves, before any interpolation: the first stage against sRGB to
// Lab, the last against Lab to ink. An error here lies in sampling or encoding, not in the
// evaluators.
TEST_F(ColourBlockTest, StageNodesMatchLittleCms)
{
    Block b(Build({srgb.get(), printer.get()}));
    ASSERT_TRUE(b.handle);
    cmsHPROFILE hs = cmsOpenProfileFromFile(kSrgbPath.c_str(), "r");
    cmsHPROFILE hp = cmsOpenProfileFromMem(printerBytes.data(), cmsUInt32Number(printerBytes.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    ASSERT_TRUE(hs && hp && lab);
    cmsHTRANSFORM toLab = cmsCreateTransform(hs, TYPE_RGB_FLT, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
    cmsHTRANSFORM toInk = cmsCreateTransform(lab, TYPE_Lab_DBL, hp, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    ASSERT_TRUE(toLab && toInk);

    const TransformStage* first = BlockStage(b.get(), 0);
    const auto* lut16 = reinterpret_cast<const uint16_t*>(StageLut(b.get(), first));
    double worstLab = 0;
    for (int n = 0; n < 17 * 17 * 17; ++n) {
        // Turns a node number into its RGB, with red varying slowest and 16 steps per axis. Node
        // 300 is 289 + 0 * 17 + 11, so its colour is (1/16, 0, 11/16).
        const float rgb[3] = {float(n / 289) / 16, float(n / 17 % 17) / 16, float(n % 17) / 16};
        double want[3];
        cmsDoTransform(toLab, rgb, want, 1);
        float got[4] = {float(lut16[4 * n]), float(lut16[4 * n + 1]), float(lut16[4 * n + 2]), 0};
        // The LUT holds Lab as 16-bit codes; decoding them gives the units of the LittleCMS
        // doubles. The fourth value is padding.
        DecodeLab16InPlace(got, 1);
        for (int c = 0; c < 3; ++c)
            worstLab = std::max(worstLab, LabCodes(got, want, c));
    }
    EXPECT_LT(worstLab, 2.0);

    const TransformStage* last = BlockStage(b.get(), 1);
    ASSERT_EQ(last->gridPoints, 33u);
    const uint8_t* ink = StageLut(b.get(), last);
    uint32_t count = 0;
    // MakeLab16Grid gives an array the caller must delete, four floats per node in the LUT's node
    // order. Decoding it yields the Lab values the stage was sampled at, so both sides see the
    // same inputs.
    std::unique_ptr<float[]> grid(MakeLab16Grid(3, 33, &count));
    DecodeLab16InPlace(grid.get(), int(count));
    int worstInk = 0;
    for (uint32_t n = 0; n < count; ++n) {
        const double in[3] = {grid[4 * n], grid[4 * n + 1], grid[4 * n + 2]};
        uint8_t want[4];
        cmsDoTransform(toInk, in, want, 1);
        for (int c = 0; c < 4; ++c)
            worstInk = std::max(worstInk, std::abs(int(ink[4 * n + c]) - int(want[c])));
    }
    EXPECT_LE(worstInk, 2);
    std::printf("stage nodes against LittleCMS: Lab %.3f codes, ink %d codes at most\n", worstLab, worstInk);
    cmsDeleteTransform(toLab);
    cmsDeleteTransform(toInk);
    cmsCloseProfile(hs);
    cmsCloseProfile(hp);
    cmsCloseProfile(lab);
}

// Takes in what the node test leaves out: interpolation in both stages and the 16-bit hand-over
// between them.
TEST_F(ColourBlockTest, WholeChainStaysNearLittleCms)
{
    Block b(Build({srgb.get(), printer.get()}));
    ASSERT_TRUE(b.handle);
    cmsHPROFILE hs = cmsOpenProfileFromFile(kSrgbPath.c_str(), "r");
    cmsHPROFILE hp = cmsOpenProfileFromMem(printerBytes.data(), cmsUInt32Number(printerBytes.size()));
    // RGBA makes LittleCMS step four bytes per pixel, as the block's pixels do, and pass over the
    // fourth.
    cmsHTRANSFORM t = cmsCreateTransform(hs, TYPE_RGBA_8, hp, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    ASSERT_TRUE(t);
    constexpr int kPixels = 100000;
    std::vector<uint8_t> in(4 * kPixels), ours(4 * kPixels), theirs(4 * kPixels);
    // A fixed seed keeps the pixels, and with them the printed mean and maximum, the same from run
    // to run.
    std::mt19937 rng(7);
    for (int i = 0; i < kPixels; ++i)
        for (int c = 0; c < 4; ++c)
            in[4 * i + c] = c < 3 ? uint8_t(rng()) : 0;
    ASSERT_EQ(EvalBlock8(b.get(), in.data(), ours.data(), kPixels), kPixels);
    cmsDoTransform(t, in.data(), theirs.data(), kPixels);
    double sum = 0;
    int worst = 0;
    for (int i = 0; i < 4 * kPixels; ++i) {
        const int d = std::abs(int(ours[i]) - int(theirs[i]));
        sum += d;
        worst = std::max(worst, d);
    }
    const double mean = sum / (4.0 * kPixels);
    std::printf("block against LittleCMS on %d random pixels: mean %.3f, maximum %d codes\n", kPixels,
                mean, worst);
    // The mean catches a small shift across all pixels, the maximum a single bad cell that the
    // mean would hide.
    EXPECT_LT(mean, 1.5);
    EXPECT_LT(worst, 8);
    cmsDeleteTransform(t);
    cmsCloseProfile(hs);
    cmsCloseProfile(hp);
}

// A v4 RGB display profile with parametric curves (one function on red and blue, another on
// green) and sRGB's or a wide gamut's primaries, as LittleCMS writes it.
std::vector<uint8_t> ParametricRgb(int type, const std::vector<double>& p, int greenType,
                                   const std::vector<double>& greenP, bool wide)
{
    // LittleCMS numbers its parametric curves from 1 and the ICC function types start at 0, hence
    // the + 1.
    cmsToneCurve* a = cmsBuildParametricToneCurve(nullptr, type + 1, p.data());
    cmsToneCurve* g = cmsBuildParametricToneCurve(nullptr, greenType + 1, greenP.data());
    std::vector<uint8_t> bytes;
    if (a && g) {
        cmsToneCurve* curves[3] = {a, g, a};
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 6504);
        cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
        if (wide)
            primaries = {{0.7347, 0.2653, 1}, {0.1152, 0.8264, 1}, {0.1566, 0.0177, 1}};
        if (cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves)) {
            cmsSetProfileVersion(h, 4.3);
            bytes = lcms_fixtures::SaveProfile(h);
            cmsCloseProfile(h);
        }
    }
    cmsFreeToneCurve(a);
    cmsFreeToneCurve(g);
    return bytes;
}

// The last stage of a chain ending in a matrix/TRC profile holds, node for node, the 8-bit codes
// of the profile's exact reverse of the node's Lab, whatever shortcut sampling takes to them:
// for the display profiles of colord-data (when installed) and for parametric curves of every
// function type, sane and awkward, with and without absolute colorimetry.
TEST(ColourBlockLastStage, NodesAreTheCodesOfTheExactReverse)
{
    // A file that is not installed leaves empty bytes here and is passed over in the loop below.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> profiles;
    for (const char* name : {"AdobeRGB1998", "BestRGB", "Bluish", "CIE-RGB", "ProPhotoRGB", "Rec709",
                             "SwappedRedAndGreen", "WideGamutRGB", "sRGB"})
        profiles.emplace_back(name, lcms_fixtures::FileBytes(std::string("/usr/share/color/icc/colord/") +
                                                             name + ".icc"));
    const double s = 1 / 1.055, t = 0.055 / 1.055;
    const struct {
        int type;
        std::vector<double> p;
    } curves[] = {
        {0, {2.2}}, {0, {1.0}}, {0, {0.5}}, {1, {2.4, 0.95, 0.05}}, {1, {2.2, 1.2, -0.1}},
        {2, {2.4, s, t, 0.1}}, {3, {2.4, s, t, 1 / 12.92, 0.04045}}, {3, {2.4, s, t, 0.2, 0.04045}},
        {3, {2.4, s, t, -1 / 12.92, 0.04045}}, {3, {2.4, s, t, 0.05, 0.3}},
        {4, {2.4, s, t, 1 / 12.92, 0.04045, 0.01, 0.02}},
        {4, {2.2, 1, 0, 0.5, 0.1, -0.1, 0.05}},
    };
    for (size_t i = 0; i < std::size(curves); ++i) {
        // 7 has no common factor with the 12 curves, so green runs through all of them, and never
        // meets the same curve on red and blue: i = 0 takes entry 3, i = 1 entry 10. Odd entries
        // get the wide primaries.
        const auto& green = curves[(i * 7 + 3) % std::size(curves)];
        profiles.emplace_back("parametric " + std::to_string(i),
                              ParametricRgb(curves[i].type, curves[i].p, green.type, green.p, i % 2));
    }
    int checked = 0;
    for (const auto& [name, bytes] : profiles) {
        if (bytes.empty())
            continue;
        SCOPED_TRACE(name);
        auto source = LoadProfile(bytes), dest = LoadProfile(bytes);
        ASSERT_TRUE(source && dest);
        for (int intent : {0, 3}) {
            ColorProfile* chain[] = {source.get(), dest.get()};
            const int intents[2] = {intent, intent};
            Block b(BuildColorTransformBlock(chain, 2, intents, 0));
            ASSERT_TRUE(b.handle);
            const TransformStage* last = BlockStage(b.get(), 1);
            ASSERT_EQ(last->gridPoints, 33u);
            const uint8_t* lut = StageLut(b.get(), last);
            uint32_t count = 0;
            std::unique_ptr<float[]> grid(MakeLab16Grid(3, 33, &count));
            DecodeLab16InPlace(grid.get(), int(count));
            // The build has put the working intent back, so it must be set again for the direct
            // call to reverse under the intent the LUT was sampled with.
            const int previous = dest->SetWorkingIntent(intent);
            // Reverse works in place: from here on grid holds unrounded device values, no longer
            // Lab.
            ASSERT_EQ(dest->Reverse(kSpaceLab, grid.get(), int(count), dest->GetColorSpace()), 0);
            dest->SetWorkingIntent(previous);
            int wrong = 0;
            // Three outputs leave the fourth sample of each node 0. Every mismatch is counted, but
            // only the first three are reported.
            for (uint32_t n = 0; n < 4 * count; ++n)
                if (lut[n] != (n % 4 < 3 ? DeviceCode8(grid[n]) : 0) && ++wrong <= 3)
                    ADD_FAILURE() << "intent " << intent << ", node " << n / 4 << " channel " << n % 4
                                  << ": " << int(lut[n]) << ", the reverse gives " << grid[n];
            ++checked;
        }
    }
    // The floor is 24: twelve parametric profiles at two intents. It keeps the test from passing
    // when the loop has skipped its profiles.
    EXPECT_GE(checked, 2 * int(std::size(curves)));
}

} // namespace

namespace {

// Profile results outside 0..1 and NaN are limited before they become codes; a sample set of
// another shape than the LUT was laid out for is refused.
TEST(ColourBlockEncoding, DeviceSamplesAreClampedAndShapesMustFit)
{
    HandStage h(3, 4, 17, 1);
    const uint32_t nodes = 17 * 17 * 17;
    std::vector<float> samples(4 * nodes, 0.25f);
    // Worked through: NaN and -0.5 give 0, 1.5 gives 255, 0.5 * 255 = 127.5 rounds up to 128,
    // 0.998 * 255 = 254.49 gives 254 and 0.002 * 255 = 0.51 gives 1.
    const float odd[8] = {std::nanf(""), -0.5f, 1.5f, 0.5f, 1.0f, 0.0f, 0.998f, 0.002f};
    std::memcpy(samples.data(), odd, sizeof odd);
    ASSERT_EQ(FillStageRecord(h.block, 0, 17, 1, samples.data(), nodes, kSpaceLab, kSpaceCmyk, 3, 4), 0);
    const uint8_t want[8] = {0, 0, 255, 128, 255, 0, 254, 1};
    EXPECT_EQ(std::memcmp(StageLut(h.block, h.stage), want, 8), 0);
    // The first sample after the odd ones: 0.25 * 255 = 63.75, stored as 64.
    EXPECT_EQ(StageLut(h.block, h.stage)[8], 64);

    // One argument at a time departs from the layout: sample width, grid, a stage index past the
    // only stage, and the number of outputs. Each is answered with 1.
    EXPECT_EQ(FillStageRecord(h.block, 0, 17, 2, samples.data(), nodes, kSpaceLab, kSpaceCmyk, 3, 4), 1);
    EXPECT_EQ(FillStageRecord(h.block, 0, 33, 1, samples.data(), nodes, kSpaceLab, kSpaceCmyk, 3, 4), 1);
    EXPECT_EQ(FillStageRecord(h.block, 1, 17, 1, samples.data(), nodes, kSpaceLab, kSpaceCmyk, 3, 4), 1);
    EXPECT_EQ(FillStageRecord(h.block, 0, 17, 1, samples.data(), nodes, kSpaceLab, kSpaceCmyk, 3, 5), 1);
}

} // namespace
