// The lookup-table tag types: the sample packers, the lut8/lut16 and lutAtoB/lutBtoA readers
// against LittleCMS's reading of the same tags, their refusals, the white windows and the
// holder's copies.
#include "color_profile.h"
#include "icc_numbers.h"
#include "lcms_fixtures.h"
#include "lut_tags.h"
#include "tag_bytes.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using lcms_fixtures::FileBytes;
using lcms_fixtures::FindTag;
using tag_bytes::Bytes;
using tag_bytes::TagFile;

// Checks how lookup-table tags are packed, read, evaluated and copied. The first tests pin the
// sample codes for Lab, XYZ and device channels. The next ones build tags by hand with Mft2 and
// LutAB, so that each damaged byte or offset is known, and read them both from memory and through
// a file descriptor. Generated and installed profiles are then evaluated beside LittleCMS's
// pipeline for the same tag. The last tests cover the white windows and what a TTP_LutHolder does
// when it is copied or serialised. Throughout, Read returns the bytes used or 0 for a refusal,
// while Evaluate returns 0 on success.
constexpr uint32_t kLab = IccSignature("Lab ");
constexpr uint32_t kXYZ = IccSignature("XYZ ");
constexpr uint32_t kRGB = IccSignature("RGB ");
constexpr uint32_t kCMYK = IccSignature("CMYK");
constexpr uint32_t kGRAY = IccSignature("GRAY");
// Installed profiles are read from here; the tests that use them fail, and do not skip, when a
// file is absent.
const std::string kIcc = "/usr/share/color/icc/";

TEST(LutPackers, EncodeEdgeCases)
{
    // One pixel of four floats and the codes it must become. The 7 in the fourth float of two Lab
    // rows shows that only three channels of a Lab pixel are packed.
    struct Case {
        const char* what;
        uint32_t space;
        int precision;
        bool v4;
        float in[4];
        float out[4];
    };
    // Version 2 Lab maps L 100 to 65280 and a or b to (value + 128) * 256, so 0 becomes 32768.
    // Version 4 uses the full range: L 100 becomes 65535 and 0 becomes 128 * 257 = 32896. XYZ
    // scales by 32768, so 0.5 gives 16384. Codes are clamped but not rounded, which is why 0.5 on
    // a device channel stays 32767.5, and NaN becomes 0.
    const Case cases[] = {
        {"v2 Lab white", kLab, 2, false, {100, 0, 0, 7}, {65280, 32768, 32768, 7}},
        {"v4 Lab white", kLab, 2, true, {100, 0, 0, 7}, {65535, 32896, 32896, 7}},
        {"v2 Lab extremes", kLab, 2, false, {50, -128, 127.99609375f, 0}, {32640, 0, 65535, 0}},
        {"v2 Lab above range", kLab, 2, false, {101, -200, 300, 0}, {65535, 0, 65535, 0}},
        {"8-bit Lab", kLab, 1, false, {100, 0, 127, 0}, {255, 128, 255, 0}},
        {"NaN Lab", kLab, 2, true, {NAN, NAN, 0, 0}, {0, 0, 32896, 0}},
        {"device clamps", kCMYK, 2, false, {1.2f, -0.1f, 0.5f, NAN}, {65535, 0, 32767.5f, 0}},
        {"8-bit device", kRGB, 1, false, {1, 0.5f, 0, 0}, {255, 127.5f, 0, 0}},
        {"XYZ NaN", kXYZ, 2, false, {NAN, 0.5f, 0, 0}, {0, 16384, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float px[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        EncodeSamples(c.space, px, 1, c.precision, c.v4);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(px[i], c.out[i]) << i;
    }
}

TEST(LutPackers, DecodeIsTheInverseOfEncode)
{
    // Values well inside the Lab range, since clamped codes could not be decoded back.
    const float lab[4] = {62.5f, -40.25f, 33.5f, 0};
    for (bool v4 : {false, true}) {
        float px[4] = {lab[0], lab[1], lab[2], 0};
        EncodeSamples(kLab, px, 1, 2, v4);
        DecodeSamples(kLab, px, 1, 2, v4);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(px[i], lab[i], 1e-3) << v4;
    }
    // Gray uses one channel, and decoding clears the other three floats whatever they held.
    float gray[4] = {32767.5f, 9, 9, 9};
    DecodeSamples(kGRAY, gray, 1, 2, false);
    EXPECT_FLOAT_EQ(gray[0], 0.5f);
    EXPECT_EQ(gray[1] + gray[2] + gray[3], 0.0f);
    // A space of 0 is decoded as four plain channels divided by the largest code: 51 / 255 = 0.2.
    // The comparisons with LittleCMS below depend on this to see raw table values.
    float any[4] = {255, 0, 51, 255};
    DecodeSamples(0, any, 1, 1, false);
    EXPECT_FLOAT_EQ(any[2], 0.2f);
    EXPECT_FLOAT_EQ(any[3], 1.0f);
}

// An 'mft2' tag with identity-ish curves and a grid of samples i * 7919.
Bytes Mft2(int in, int out, int grid, int n, int m)
{
    // The header is 52 bytes: type, reserved word, three counts and a pad byte, nine matrix
    // elements and the two curve lengths. The damage tests address bytes 8, 9 and 10 as inputs,
    // outputs and grid, so this order must stay.
    Bytes b;
    b.sig("mft2").u32(0).u8(in).u8(out).u8(grid).u8(0);
    // Elements 0, 4 and 8 are the diagonal of the 3 by 3 matrix.
    for (int i = 0; i < 9; ++i)
        b.s15(i % 4 == 0 ? 1.0 : 0.0);
    b.u16(n).u16(m);
    // The entries rise evenly from 0 to 65535. A curve of one entry would divide by zero without
    // the max, and such a curve is needed for a refusal case.
    for (int c = 0; c < in; ++c)
        for (int i = 0; i < n; ++i)
            b.u16(uint32_t(65535.0 * i / std::max(n - 1, 1)));
    uint64_t points = out;
    for (int i = 0; i < in; ++i)
        points *= grid;
    // The cap bounds the memory a large grid can take; a 5-point grid with 3 inputs and 3 outputs
    // needs just 375 samples.
    for (uint64_t i = 0; i < points && i < 2000000; ++i)
        b.u16(uint32_t(i * 7919));
    for (int c = 0; c < out; ++c)
        for (int i = 0; i < m; ++i)
            b.u16(uint32_t(65535.0 * i / std::max(m - 1, 1)));
    return b;
}

TEST(LutTags, Mft2ReadsFromImageAndDescriptorAlike)
{
    const Bytes b = Mft2(3, 3, 5, 16, 2);
    // With a null image pointer Read takes the bytes from the descriptor, and with a descriptor of
    // -1 it takes them from the image.
    TTP_Lut fromImage, fromFile;
    ASSERT_EQ(fromImage.Read(b.data(), -1, b.size()), b.size());
    TagFile f(b.b);
    ASSERT_EQ(fromFile.Read(nullptr, f.fd(), b.size()), b.size());
    // The descriptor must end at an exact position, so a reader that takes too few or too many
    // bytes fails here.
    EXPECT_EQ(f.Position(), 37 + b.size());
    EXPECT_EQ(fromImage.GetPrecision(), 2u);
    EXPECT_EQ(fromImage.GetClut().GetGridPoints(2), 5);
    float a[8] = {0.3f, 0.7f, 0.1f, 0, 1, 1, 1, 0};
    float c[8] = {0.3f, 0.7f, 0.1f, 0, 1, 1, 1, 0};
    ASSERT_EQ(fromImage.Evaluate(kRGB, a, 2, kRGB), 0);
    ASSERT_EQ(fromFile.Evaluate(kRGB, c, 2, kRGB), 0);
    // Both tables hold the same bytes, so the results must be identical and not just close.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(a[i], c[i]);
}

TEST(LutTags, DamagedLutTagsAreRefused)
{
    // Both helpers take the tag by value, so good stays intact for the next row and for the
    // re-read at the end.
    auto cut = [](Bytes b, size_t n) {
        b.b.resize(n);
        return b;
    };
    auto with = [](Bytes b, size_t at, uint8_t v) {
        b.b[at] = v;
        return b;
    };
    // This tag is 52 + 12 + 48 + 12 = 124 bytes long: header, input curves, CLUT and output
    // curves.
    const Bytes good = Mft2(3, 3, 2, 2, 2);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The rows made by calling Mft2 directly carry all the data they announce, so they must be
    // refused for their counts and not for missing bytes. The grid of 200 is the opposite: the
    // rows beside it put the limit right there, but 200^3 * 3 * 2 = 48000000 bytes cannot lie in a
    // 124-byte tag. The cut at 50 falls inside the 52-byte header.
    const Case cases[] = {
        {"5 inputs", Mft2(5, 3, 2, 2, 2)},
        {"no outputs", with(good, 9, 0)},
        {"20001 input entries", Mft2(3, 3, 2, 20001, 2)},
        {"1 input entry", Mft2(3, 3, 2, 1, 2)},
        {"0 output entries", Mft2(3, 3, 2, 2, 0)},
        {"201 grid points", with(good, 10, 201)},
        {"grid of 200 beyond the tag", with(good, 10, 200)},
        {"type", with(good, 0, 'x')},
        {"truncated in the header", cut(good, 50)},
        {"truncated in the output curves", cut(good, good.size() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTP_LutHolder h;
        // A refusal leaves the holder empty: its type is 0, and Evaluate reports 1 without
        // touching the pixel.
        EXPECT_EQ(h.Read(c.bytes.data(), -1, c.bytes.size()), 0u);
        EXPECT_EQ(h.GetTypeSignature(), 0u);
        float px[4] = {0.5f, 0.5f, 0.5f, 0};
        EXPECT_EQ(h.Evaluate(kRGB, px, 1, kRGB), 1);
        EXPECT_EQ(px[0], 0.5f);
    }
    TTP_Lut direct;
    ASSERT_EQ(direct.Read(good.data(), -1, good.size()), good.size());
    // The index 5 picks the row with 201 grid points, so rows added above it would change which
    // damage is tested.
    EXPECT_EQ(direct.Read(cases[5].bytes.data(), -1, cases[5].bytes.size()), 0u);
    float px[4] = {0.5f, 0.5f, 0.5f, 0};
    EXPECT_EQ(direct.Evaluate(kRGB, px, 1, kRGB), 1);  // a failed re-read leaves nothing usable
}

// An 'mAB ' or 'mBA ' of three channels built by hand: optional matrix (identity plus the
// offsets), optional identity 2-point CLUT, optional B curves of gamma 2.
Bytes LutAB(const char (&type)[5], bool matrix, bool clut, bool bCurves, uint32_t badOffset = 0)
{
    // Type, reserved word, channel counts and padding take 12 bytes and the five offsets take 20,
    // so the first part starts at byte 32. Each part that is present moves the next one on: with B
    // curves and a matrix, the curves are at 32, the matrix at 80 and the CLUT at 128.
    Bytes b;
    b.sig(type).u32(0).u8(3).u8(3).u16(0);
    uint32_t at = 32;
    const uint32_t offB = bCurves ? at : 0;
    at += bCurves ? 3 * 16 : 0;
    const uint32_t offMatrix = matrix ? at : 0;
    at += matrix ? 48 : 0;
    const uint32_t offClut = clut ? at : 0;
    // The offsets go in the order B curves, matrix, M curves, CLUT, A curves, with 0 for an absent
    // part. A nonzero badOffset replaces just the B curve offset and leaves the parts where they
    // are.
    b.u32(badOffset ? badOffset : offB).u32(offMatrix).u32(0).u32(offClut).u32(0);
    if (bCurves)
        for (int i = 0; i < 3; ++i)
            b.sig("curv").u32(0).u32(1).u16(0x0200).u16(0);  // gamma 2.0, padded to 16 bytes
    if (matrix) {
        for (int i = 0; i < 9; ++i)
            b.s15(i % 4 == 0 ? 1.0 : 0.0);
        // The three offsets follow the nine matrix elements and complete the 48 bytes reserved
        // above.
        b.s15(0.1).s15(0.2).s15(0.3);
    }
    if (clut) {
        // Sixteen bytes of grid sizes, of which three are used, then the precision of 2 bytes per
        // sample and three bytes of padding.
        b.u8(2).u8(2).u8(2).zeros(13).u8(2).zeros(3);
        // The first input varies slowest. Each node stores its own coordinates, which makes the
        // CLUT an identity.
        for (int r = 0; r < 2; ++r)
            for (int g = 0; g < 2; ++g)
                for (int bl = 0; bl < 2; ++bl)
                    b.u16(r * 65535).u16(g * 65535).u16(bl * 65535);
    }
    return b;
}

TEST(LutTags, LutAtoBAndBtoAParts)
{
    struct Case {
        const char* what;
        Bytes bytes;
        float out[3];
    };
    // Input (0.2, 0.3, 0.4).
    const Case cases[] = {
        {"mAB matrix offsets are added", LutAB("mAB ", true, false, false), {0.3f, 0.5f, 0.7f}},
        {"mBA without a matrix leaves the step out", LutAB("mBA ", false, true, false), {0.2f, 0.3f, 0.4f}},
        {"mBA B curves then matrix", LutAB("mBA ", true, true, true), {0.14f, 0.29f, 0.46f}},
        {"mAB matrix then B curves", LutAB("mAB ", true, false, true), {0.09f, 0.25f, 0.49f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTP_LutHolder h;
        ASSERT_GT(h.Read(c.bytes.data(), -1, c.bytes.size()), 0u);
        float px[4] = {0.2f, 0.3f, 0.4f, 0};
        ASSERT_EQ(h.Evaluate(kRGB, px, 1, kRGB), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(px[i], c.out[i], 2e-4) << i;
        // The same tag read through a descriptor must give exactly the same result.
        TagFile f(c.bytes.b);
        TTP_LutHolder viaFile;
        ASSERT_GT(viaFile.Read(nullptr, f.fd(), c.bytes.size()), 0u);
        float q[4] = {0.2f, 0.3f, 0.4f, 0};
        viaFile.Evaluate(kRGB, q, 1, kRGB);
        EXPECT_EQ(q[2], px[2]);
    }
}

TEST(LutTags, LutAtoBOffsetsOutsideTheTagAreRefused)
{
    // All three parts are present: 32 + 48 + 48 + 68 = 196 bytes.
    const Bytes good = LutAB("mAB ", true, true, true);
    // The first value points just past the end, the second far past it, and 8 points into the
    // tag's own header. The last is so large that adding a length of 16 in 32 bits would wrap to 0
    // and seem to fit.
    for (uint32_t bad : {good.size(), good.size() + 400, 8u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(bad);
        const Bytes b = LutAB("mAB ", true, true, true, bad);
        TTP_LutHolder h;
        EXPECT_EQ(h.Read(b.data(), -1, b.size()), 0u);
        TagFile f(b.b);
        EXPECT_EQ(h.Read(nullptr, f.fd(), b.size()), 0u);
    }
    // A matrix or CLUT that starts inside the tag but runs past it.
    Bytes shortTag = good;
    // The CLUT is the last part, so the cut takes its final 10 bytes.
    shortTag.b.resize(good.size() - 10);
    TTP_LutHolder h;
    EXPECT_EQ(h.Read(shortTag.data(), -1, shortTag.size()), 0u);
    // A CLUT whose grid claims 200^3 points.
    Bytes huge = good;
    // Bytes 24 to 27 hold the CLUT's offset, here 128, and its first three bytes are the grid
    // sizes.
    const uint32_t clut = lcms_fixtures::Be32(&good.b[24]);
    huge.b[clut] = huge.b[clut + 1] = huge.b[clut + 2] = 200;
    EXPECT_EQ(h.Read(huge.data(), -1, huge.size()), 0u);
}

// The tags of real profiles against LittleCMS's pipeline of the same tag, on 0..1 inputs (the
// plain device packing on both sides, so both see the raw sample units). 3-input tables are
// tetrahedral on both sides.
void CompareBytesWithLcms(const std::string& path, const std::vector<uint8_t>& bytes,
                          cmsTagSignature sig, double tolerance, int probes, uint32_t expectedType)
{
    // ASSERT leaves just this helper, so a test with several comparisons goes on to the next one.
    ASSERT_FALSE(bytes.empty()) << path << " is missing (scripts/debian-packages.txt)";
    uint32_t off = 0, size = 0;
    ASSERT_TRUE(FindTag(bytes, uint32_t(sig), off, size));
    TTP_LutHolder h;
    ASSERT_GT(h.Read(&bytes[off], -1, size), 0u);
    ASSERT_EQ(h.GetTypeSignature(), expectedType);
    TTP_LutHolder fromFile;
    {
        // The inner block ends the TagFile before anything is evaluated, so the holder must have
        // taken in all it needs while reading.
        TagFile f(std::vector<uint8_t>(bytes.begin() + off, bytes.begin() + off + size));
        ASSERT_GT(fromFile.Read(nullptr, f.fd(), size), 0u);
    }

    cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    ASSERT_NE(p, nullptr);
    // The pipeline belongs to the profile: it is not freed here and must not be used after
    // cmsCloseProfile.
    auto* lut = static_cast<cmsPipeline*>(cmsReadTag(p, sig));
    ASSERT_NE(lut, nullptr) << path;
    const int in = h.GetInputChannels(), out = h.GetOutputChannels();
    ASSERT_EQ(int(cmsPipelineInputChannels(lut)), in);
    ASSERT_EQ(int(cmsPipelineOutputChannels(lut)), out);
    // Seeding from the tag signature gives each tag the same probes on every run.
    std::mt19937 rng{uint32_t(sig)};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> ours(4 * size_t(probes)), file(4 * size_t(probes));
    std::vector<float> inputs(4 * size_t(probes));
    // The first eight probes are corners of the input cube, taken from the bits of the index:
    // probe 5 is 1, 0, 1. The rest are random. Channels that the table lacks are 0, as is the
    // fourth channel on the corners.
    for (int p2 = 0; p2 < probes; ++p2)
        for (int c = 0; c < 4; ++c)
            inputs[4 * p2 + c] = c < in ? (p2 < 8 ? float((p2 >> c) & 1) : unit(rng)) : 0.0f;
    ours = inputs;
    file = inputs;
    // A space of 0 on both ends keeps Lab and XYZ scaling out of the comparison.
    ASSERT_EQ(h.Evaluate(0, ours.data(), probes, 0), 0);
    ASSERT_EQ(fromFile.Evaluate(0, file.data(), probes, 0), 0);
    double worst = 0;
    for (int p2 = 0; p2 < probes; ++p2) {
        float ref[4] = {0, 0, 0, 0};
        cmsPipelineEvalFloat(&inputs[4 * p2], ref, lut);
        for (int k = 0; k < out; ++k) {
            // The largest difference is kept and judged once at the end, so a failure reports how
            // far off the table is. The two readings of our own must match exactly.
            worst = std::max(worst, std::fabs(double(ours[4 * p2 + k]) - ref[k]));
            ASSERT_EQ(ours[4 * p2 + k], file[4 * p2 + k]);
        }
    }
    EXPECT_LE(worst, tolerance) << path;
    cmsCloseProfile(p);
}

void CompareWithLcms(const std::string& path, cmsTagSignature sig, double tolerance, int probes,
                     uint32_t expectedType)
{
    CompareBytesWithLcms(path, FileBytes(path), sig, tolerance, probes, expectedType);
}

TEST(LutTags, GeneratedLut8AndLut16AgreeWithLittleCms)
{
    // The 8-bit option changes the B2A tables alone, so the A2B0 of the same profile is still
    // expected as 'mft2'.
    lcms_fixtures::PrinterOptions eight;
    eight.colorants = 3;
    eight.eightBitB2A = true;
    const std::vector<uint8_t> cmy = lcms_fixtures::PrinterProfile(eight);
    const std::vector<uint8_t> cmyk = lcms_fixtures::PrinterProfile({});
    // 8-bit samples: one code is 1/255 of the range, and LittleCMS widens them to 16 bits.
    CompareBytesWithLcms("CMY printer B2A0", cmy, cmsSigBToA0Tag, 2e-3, 300, IccSignature("mft1"));
    // The tolerance is ten times tighter than for 8-bit data, where 2e-3 is about half a code.
    CompareBytesWithLcms("CMY printer A2B0", cmy, cmsSigAToB0Tag, 2e-4, 300, IccSignature("mft2"));
    CompareBytesWithLcms("CMYK printer B2A2", cmyk, cmsSigBToA2Tag, 2e-4, 300, IccSignature("mft2"));
    CompareBytesWithLcms("CMYK printer gamt", cmyk, cmsSigGamutTag, 2e-4, 300, IccSignature("mft2"));
}

TEST(LutTags, RealTagsAgreeWithLittleCms)
{
    const uint32_t mft2 = IccSignature("mft2"), mBA = IccSignature("mBA ");
    CompareWithLcms(kIcc + "LCMSLABI.ICM", cmsSigAToB0Tag, 2e-4, 500, mft2);
    CompareWithLcms(kIcc + "LCMSLABI.ICM", cmsSigBToA0Tag, 2e-4, 500, mft2);
    CompareWithLcms(kIcc + "LCMSXYZI.ICM", cmsSigAToB0Tag, 2e-4, 500, mft2);
    CompareWithLcms(kIcc + "ITULab.icc", cmsSigAToB0Tag, 2e-4, 500, mft2);
    // colord's named-colour profiles carry an 'mBA ' of 3 inputs and 1 output without a CLUT,
    // whose parts overlap: LittleCMS declines it; it must read and give finite values.
    for (const char* name : {"colord/x11-colors.icc", "colord/Crayons.icc"}) {
        const std::vector<uint8_t> bytes = FileBytes(kIcc + name);
        ASSERT_FALSE(bytes.empty()) << name;
        uint32_t off = 0, size = 0;
        ASSERT_TRUE(FindTag(bytes, IccSignature("B2A0"), off, size));
        TTP_LutHolder h;
        ASSERT_GT(h.Read(&bytes[off], -1, size), 0u) << name;
        EXPECT_EQ(h.GetTypeSignature(), mBA);
        // An ordinary colour and the Lab white, two pixels of four floats each.
        float px[8] = {50, 20, -30, 0, 100, 0, 0, 0};
        EXPECT_EQ(h.Evaluate(kLab, px, 2, kLab), 0);
        for (float v : px)
            EXPECT_TRUE(std::isfinite(v));
    }
}

// Lab floats through a real lut16 (v2 Lab packing on both ends), against LittleCMS fed the
// same v2 codes; probed on grid nodes, where trilinear and tetrahedral agree.
TEST(LutTags, LabPackingAroundARealTable)
{
    const std::vector<uint8_t> bytes = FileBytes(kIcc + "LCMSLABI.ICM");
    ASSERT_FALSE(bytes.empty());
    uint32_t off = 0, size = 0;
    ASSERT_TRUE(FindTag(bytes, IccSignature("A2B0"), off, size));
    TTP_LutHolder h;
    ASSERT_GT(h.Read(&bytes[off], -1, size), 0u);
    cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    auto* lut = static_cast<cmsPipeline*>(cmsReadTag(p, cmsSigAToB0Tag));
    ASSERT_NE(lut, nullptr);
    // The grid size comes from the table itself so that the probes below land exactly on its
    // nodes.
    const int grid = h.GetTable()->GetClut().GetGridPoints(0);
    // Different strides visit a spread of nodes on each axis without walking the whole grid.
    for (int i = 0; i < grid; i += 3)
        for (int j = 0; j < grid; j += 5)
            for (int k = 0; k < grid; k += 4) {
                // The 16-bit code of each node: on a 33-point grid node 16 would be 65535 * 16 /
                // 32 = 32767.5.
                const float code[3] = {65535.0f * i / (grid - 1), 65535.0f * j / (grid - 1),
                                       65535.0f * k / (grid - 1)};
                // This undoes the version 2 packing, so Evaluate has to arrive at the same code
                // again. The top node gives L = 65535 * 100 / 65280, about 100.39, so values above
                // 100 must survive the packing.
                float px[4] = {code[0] * 100.0f / 65280.0f, code[1] / 256.0f - 128.0f,
                               code[2] / 256.0f - 128.0f, 0};
                ASSERT_EQ(h.Evaluate(kLab, px, 1, kLab), 0);
                float in[3] = {code[0] / 65535.0f, code[1] / 65535.0f, code[2] / 65535.0f};
                float ref[3];
                cmsPipelineEvalFloat(in, ref, lut);
                // LittleCMS returns 0..1 codes, which are decoded here with the same version 2
                // scales.
                EXPECT_NEAR(px[0], ref[0] * 65535.0f * 100.0f / 65280.0f, 0.01);
                EXPECT_NEAR(px[1], ref[1] * 65535.0f / 256.0f - 128.0f, 0.01);
                EXPECT_NEAR(px[2], ref[2] * 65535.0f / 256.0f - 128.0f, 0.01);
            }
    cmsCloseProfile(p);
}

TEST(LutTags, GeneratedV4TablesAgreeWithLittleCms)
{
    const std::vector<uint8_t> bytes = lcms_fixtures::V4LutProfile();
    ASSERT_FALSE(bytes.empty());
    cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    for (cmsTagSignature sig : {cmsSigAToB0Tag, cmsSigBToA0Tag}) {
        uint32_t off = 0, size = 0;
        ASSERT_TRUE(FindTag(bytes, uint32_t(sig), off, size));
        TTP_LutHolder h;
        ASSERT_GT(h.Read(&bytes[off], -1, size), 0u);
        // The cast holds because V4LutProfile stores both tags as 'mAB ' or 'mBA '. The checks
        // after it make sure that the optional parts were read, since a fixture without them would
        // agree too easily.
        const auto* t = static_cast<const TTP_LutAB*>(h.GetTable());
        EXPECT_TRUE(t->HasClut());
        EXPECT_NE(t->GetMatrix()[0], -1.0f);
        EXPECT_NE(t->GetMCurve(2).GetCurve(), nullptr);
        auto* lut = static_cast<cmsPipeline*>(cmsReadTag(p, sig));
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int n = 0; n < 300; ++n) {
            float in[4] = {unit(rng), unit(rng), unit(rng), 0};
            float px[4] = {in[0], in[1], in[2], 0};
            // Device packing on both ends compares the raw table values; Lab scaling is tested
            // separately below.
            h.Evaluate(kRGB, px, 1, kRGB);
            float ref[4];
            cmsPipelineEvalFloat(in, ref, lut);
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(px[k], ref[k], 2e-4) << n;
        }
    }
    // The version 4 Lab packing at the table's output, through the whole profile. Relative
    // colorimetric on both sides (the one table serves every intent): LittleCMS adds black
    // point compensation to perceptual rendering with version 4 profiles.
    ColorProfile profile;
    ASSERT_EQ(profile.LoadProfile(bytes.data(), -1, uint32_t(bytes.size())), 0);
    profile.SetWorkingIntent(1);
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // NOOPTIMIZE stops LittleCMS from replacing the pipeline by a resampled one, which would add
    // an error of its own.
    cmsHTRANSFORM x = cmsCreateTransform(p, TYPE_RGB_FLT, lab, TYPE_Lab_FLT, 1, cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(x, nullptr);
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int n = 0; n < 200; ++n) {
        // LittleCMS takes three floats per pixel, while ours are always four apart.
        float in[3] = {unit(rng), unit(rng), unit(rng)};
        float px[4] = {in[0], in[1], in[2], 0}, ref[3];
        ASSERT_EQ(profile.Forward(kRGB, px, 1, kLab), 0);
        cmsDoTransform(x, in, ref, 1);
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(px[k], ref[k], 0.01) << n;
    }
    cmsDeleteTransform(x);
    cmsCloseProfile(lab);
    cmsCloseProfile(p);
}

TEST(LutTags, KeepWhiteWindows)
{
    TTP_Lut t;
    // Two bytes per sample, 3 inputs, 4 outputs and 2 grid points.
    ASSERT_EQ(t.Init(2, 3, 4, 2), 0);
    const int32_t values[4] = {1000, 2000, 3000, 4000};
    // All eight nodes get the same values, so any input evaluates to them and a different result
    // can only come from the white window. The bits of n give the node: 5 is 1, 0, 1.
    for (int n = 0; n < 8; ++n) {
        const int32_t idx[3] = {n >> 2, (n >> 1) & 1, n & 1};
        ASSERT_EQ(t.SetGridPoint(idx, values), 0);
    }
    // Exact white, a lightness of 98.9 just outside the window, and a pixel slightly off white in
    // all three channels but inside it. White in CMYK is no ink, hence 0, and the middle pixel
    // gets the table's 1000 / 65535 in its first channel.
    float px[12] = {100, 0, 0, 0, 98.9f, 0, 0, 0, 100.5f, 0.9f, -0.9f, 0};
    ASSERT_EQ(t.EvaluateKeepWhite(kLab, px, 3, kCMYK), 0);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(px[c], 0.0f);
        EXPECT_NEAR(px[4 + c], values[c] / 65535.0f, 1e-6);
        EXPECT_EQ(px[8 + c], 0.0f);
    }
    // Here the target is RGB, whose white is 1. The second pixel differs from the first in Z
    // alone, by 0.0021, and that already puts it outside.
    float xyz[8] = {0.9642f, 1.0f, 0.8249f, 0, 0.9642f, 1.0f, 0.8270f, 0};
    ASSERT_EQ(t.EvaluateKeepWhite(kXYZ, xyz, 2, IccSignature("RGB ")), 0);
    EXPECT_EQ(xyz[0], 1.0f);
    EXPECT_EQ(xyz[2], 1.0f);
    EXPECT_NEAR(xyz[4], values[0] / 65535.0f, 1e-6);  // Z outside the window

    TTP_Lut g;
    ASSERT_EQ(g.Init(2, 3, 1, 2), 0);
    for (int n = 0; n < 8; ++n) {
        const int32_t idx[3] = {n >> 2, (n >> 1) & 1, n & 1};
        ASSERT_EQ(g.SetGridPoint(idx, values), 0);
    }
    float white[4] = {100, 0, 0, 0};
    ASSERT_EQ(g.EvaluateKeepWhite(kLab, white, 1, kGRAY), 0);
    EXPECT_NEAR(white[0], values[0] / 65535.0f, 1e-6);  // no window into GRAY
}

TEST(LutTags, HolderCopiesAndSerialises)
{
    TTP_LutHolder h;
    // The grid of 3 puts index 1, 2, 0 at input 0.5, 1, 0, which is the pixel evaluated further
    // down.
    ASSERT_EQ(h.CreateLut(2, 3, 3, 3), 0);
    const int32_t idx[3] = {1, 2, 0};
    const int32_t values[3] = {100, 40000, 65535};
    ASSERT_EQ(h.SetGridPoint(idx, values), 0);
    uint32_t size = 0;
    uint8_t* bytes = h.Serialize(&size);
    ASSERT_NE(bytes, nullptr);
    // A 52-byte header, then 16-bit values: three input curves of 2 entries, 27 nodes of 3 outputs
    // and three output curves of 2 entries, 238 bytes in all.
    EXPECT_EQ(size, 52u + 2 * (3 * 2 + 27 * 3 + 3 * 2));
    TTP_LutHolder back;
    ASSERT_EQ(back.Read(bytes, -1, size), size);
    // The buffer from Serialize belongs to the caller and is released with free, not delete.
    std::free(bytes);
    int32_t got[3];
    ASSERT_EQ(back.GetGridPoint(idx, got), 0);
    EXPECT_EQ(got[1], 40000);

    TTP_LutHolder copy;
    ASSERT_EQ(back.CopyTo(copy), 0);
    float a[4] = {0.5f, 1.0f, 0.0f, 0}, b[4] = {0.5f, 1.0f, 0.0f, 0};
    back.Evaluate(kRGB, a, 1, kRGB);
    copy.Evaluate(kRGB, b, 1, kRGB);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a[i], b[i]);
    // The pixel lies on the node set above, so the table returns the stored value without
    // interpolation.
    EXPECT_NEAR(a[1], 40000 / 65535.0f, 1e-6);

    TTP_LutHolder eight;
    ASSERT_EQ(eight.CreateLut(1, 3, 1, 2), 0);
    EXPECT_EQ(eight.GetTypeSignature(), IccSignature("mft1"));
    bytes = eight.Serialize(&size);
    // An 'mft1' header has no curve lengths and is 48 bytes. Its curves have 256 one-byte entries
    // each, and the 2^3 nodes with one output take 8 bytes: 1080 in all.
    EXPECT_EQ(size, 48u + 3 * 256 + 8 + 256);
    TTP_LutHolder eightBack;
    EXPECT_EQ(eightBack.Read(bytes, -1, size), size);
    std::free(bytes);

    // A lutAtoB table has no copy: the copy is empty, evaluates nothing and is reported.
    const Bytes ab = LutAB("mAB ", true, false, false);
    TTP_LutHolder v4, v4Copy;
    ASSERT_GT(v4.Read(ab.data(), -1, ab.size()), 0u);
    EXPECT_EQ(v4.CopyTo(v4Copy), 1);
    EXPECT_EQ(v4Copy.GetTypeSignature(), 0u);
    float px[4] = {0.2f, 0.3f, 0.4f, 0};
    EXPECT_EQ(v4Copy.Evaluate(kRGB, px, 1, kRGB), 1);
    EXPECT_EQ(px[0], 0.2f);
    // Serialising and setting grid points are refused for this type as well: a null pointer from
    // one, 1 from the other.
    EXPECT_EQ(v4.Serialize(&size), nullptr);
    EXPECT_EQ(v4.SetGridPoint(idx, values), 1);

    TTP_LutHolder none, target;
    ASSERT_EQ(target.CreateLut(2, 3, 3, 2), 0);
    // Copying an empty holder succeeds and empties the target, unlike the failed copy above, which
    // returns 1.
    EXPECT_EQ(none.CopyTo(target), 0);
    EXPECT_EQ(target.GetTypeSignature(), 0u);
}

} // namespace
