// 'curv' and 'para' tags, the curve holder and the LUT curve sets: reading (from memory and
// from a descriptor), limits, evaluation, the inverses against LittleCMS's reversed curves, and
// write-then-read round trips.
#include "curve_tags.h"
#include "colour_encoding.h"
#include "lut_curve_set.h"
#include "tag_bytes.h"
#include "text_tags.h"
#include "xyz_tags.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using tag_bytes::Bytes;
using tag_bytes::Exact;
using tag_bytes::Owned;
using tag_bytes::TagFile;

// Lays out a 'curv' tag in memory: signature, four zero bytes, a big-endian entry count at bytes 8
// to 11, then two bytes per entry. The length is therefore 12 + 2n, which is where the read
// results expected below come from: no entries give 12, one gives 14, four give 20. The tests
// patch single bytes of the result, so this layout must not shift.
Bytes Curv(const std::vector<uint16_t>& entries)
{
    Bytes t;
    t.sig("curv").u32(0).u32(uint32_t(entries.size()));
    for (uint16_t e : entries)
        t.u16(e);
    return t;
}

// Lays out a 'para' tag: signature, four zero bytes, the 16-bit function type, two more zero
// bytes, then four bytes of s15Fixed16 per parameter, 12 + 4n in all. The type and the number of
// parameters are not checked against each other, so a test can build tags a reader has to refuse.
Bytes Para(uint16_t type, const std::vector<double>& params)
{
    Bytes t;
    t.sig("para").u32(0).u16(type).u16(0);
    for (double p : params)
        t.s15(p);
    return t;
}

// Runs one value through the curve as the first float of a four-float pixel, count 1 and stride 4.
// The status of the call is dropped, so tests that care about success or refusal call Forward
// themselves.
float Fwd(TTP_CurveBase& c, float v)
{
    float px[4] = {v, 0, 0, 0};
    c.Forward(px, 1, 4);
    return px[0];
}

float Inv(TTP_CurveBase& c, float v)
{
    float px[4] = {v, 0, 0, 0};
    c.Inverse(px, 1, 4);
    return px[0];
}

// Reads each case twice, once from memory with descriptor -1 and once through a descriptor with no
// image, and expects the same answer from both. Read returns the number of bytes the tag took, or
// 0 when it refuses.
TEST(CurvTag, ReadLimitsAndShapes)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t result;
    };
    // 20000 is the largest count the reader accepts: 12 + 2 * 20000 = 40012 bytes.
    std::vector<uint16_t> big(20000, 7);
    Bytes over = Curv(big);
    // 20000 is 0x4E20, so changing the low byte of the count to 0x21 claims 20001.
    over.b[11] = 0x21;  // 20001 entries claimed; the tag is one entry short as well
    // With this entry appended the tag is 12 + 2 * 20001 = 40014 bytes long and holds all the
    // entries it claims, so the expected 0 tests the limit on the count and not the length.
    over.u16(7);
    Bytes shortTag = Curv({1, 2, 3});
    shortTag.b[11] = 200;  // claims 200 entries in a 18-byte tag
    Bytes wrong = Curv({1, 2});
    wrong.b[0] = 'X';
    const Case cases[] = {
        {"identity", Curv({}).b, 12},
        {"gamma", Curv({0x0233}).b, 14},
        {"20000 entries", Curv(big).b, 40012},
        {"20001 entries", over.b, 0},
        {"count beyond the tag", shortTag.b, 0},
        {"wrong type", wrong.b, 0},
        {"no count", {'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0}, 0},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        Exact tag(c.bytes);
        TTP_Curve curve;
        EXPECT_EQ(curve.Read(tag.data(), -1, tag.size()), c.result) << c.what;
        TagFile file(c.bytes);
        TTP_Curve fromFile;
        EXPECT_EQ(fromFile.Read(nullptr, file.fd(), uint32_t(c.bytes.size())), c.result) << c.what;
        // A refused tag must leave the curve as if nothing had been read: no type and no entries,
        // so that a caller who looks at the object instead of the result is not misled.
        if (c.result == 0) {
            EXPECT_EQ(curve.GetTypeSignature(), 0u) << c.what;
            EXPECT_EQ(curve.GetCount(), 0u) << c.what;
        }
    }
    TTP_Curve gamma;
    const auto g = Curv({0x0233});
    ASSERT_EQ(gamma.Read(g.data(), -1, g.size()), 14u);
    // A single entry is not a sample but an exponent with eight fraction bits: 0x0233 is 563, and
    // 563 / 256 = 2.19921875.
    EXPECT_FLOAT_EQ(gamma.GetGamma(), 2.19921875f);
    EXPECT_NEAR(Fwd(gamma, 0.5f), std::pow(0.5, 2.19921875), 1e-6);
    EXPECT_NEAR(Inv(gamma, Fwd(gamma, 0.3f)), 0.3f, 1e-6);

    TTP_Curve identity;
    const auto id = Curv({});
    ASSERT_EQ(identity.Read(id.data(), -1, id.size()), 12u);
    // Compared exactly, because a curve without entries hands its input through unchanged in both
    // directions; a detour through a sampled ramp could round.
    EXPECT_EQ(Fwd(identity, 0.37f), 0.37f);
    EXPECT_EQ(Inv(identity, 0.37f), 0.37f);
}

TEST(CurvTag, ForwardClampsAndInterpolates)
{
    const auto t = Curv({1000, 2000, 40000, 60000});
    TTP_Curve c;
    ASSERT_EQ(c.Read(t.data(), -1, t.size()), 20u);
    // Four entries leave three intervals, so 0.5 falls at position 1.5, halfway from 2000 to
    // 40000, which is 21000. Inputs beyond the ends, infinities included, take the nearest end
    // entry, and NaN takes the first. The huge 1e30 is there because turning it into an index
    // before limiting it would overflow an integer.
    const struct { float in, out; } cases[] = {
        {1.5f, 60000 / 65535.0f}, {-0.2f, 1000 / 65535.0f}, {NAN, 1000 / 65535.0f},
        {INFINITY, 60000 / 65535.0f}, {-INFINITY, 1000 / 65535.0f}, {1e30f, 60000 / 65535.0f},
        {0.5f, 21000 / 65535.0f}, {1.0f, 60000 / 65535.0f}, {0.0f, 1000 / 65535.0f}};
    for (const auto& k : cases)
        EXPECT_FLOAT_EQ(Fwd(c, k.in), k.out) << k.in;

    // Values stride floats apart: a plain array of three floats is stepped one by one.
    std::vector<float> plain = {0.0f, 0.5f, 1.0f};
    // With stride 1 each float is a value of its own, so all three must change. At the stride of
    // four used elsewhere, this count would run past the end of the array.
    ASSERT_EQ(c.Forward(plain.data(), 3, 1), 0);
    EXPECT_FLOAT_EQ(plain[1], 21000 / 65535.0f);
    EXPECT_FLOAT_EQ(plain[2], 60000 / 65535.0f);
}

TEST(CurvTag, InverseOfTwoEntriesIsIdentityAndStaysInRange)
{
    const auto ramp = Curv({0, 65535});
    TTP_Curve c;
    ASSERT_EQ(c.Read(ramp.data(), -1, ramp.size()), 16u);
    for (float v : {0.0f, 0.25f, 0.5f, 0.999f, 1.0f})
        EXPECT_NEAR(Inv(c, v), v, 1e-6) << v;

    // A curve that never reaches white, and one with a flat run: the inverse stays in 0..1.
    for (const auto& entries : {std::vector<uint16_t>{0, 10000, 20000, 30000},
                                std::vector<uint16_t>{0, 30000, 30000, 30000, 65535},
                                std::vector<uint16_t>{5, 5, 5}}) {
        // None of these three curves has an ordinary inverse everywhere: the first stops at 30000,
        // the second has several inputs for one output, and the third has the same output for all
        // inputs, so a division by the difference of neighbouring entries would be a division by
        // zero.
        const auto t = Curv(entries);
        TTP_Curve k;
        ASSERT_NE(k.Read(t.data(), -1, t.size()), 0u);
        for (float v : {0.0f, 0.3f, 0.9f, 1.0f, NAN, -3.0f}) {
            const float x = Inv(k, v);
            // Both comparisons are false for NaN, so this also fails when the inverse gives
            // something that is not a number.
            EXPECT_TRUE(x >= 0.0f && x <= 1.0f) << v << " -> " << x;
        }
    }
}

TEST(CurvTag, InverseOfSampledCurvesMatchesLittleCms)
{
    std::mt19937 rng(4);
    // The sizes run from one inner entry to 4096, so both coarse tables, where interpolation
    // dominates, and fine ones, where neighbouring entries may round to the same code, are
    // covered.
    for (int n : {3, 17, 256, 1024, 4096}) {
        // A monotone curve from 0 to 65535 with random steps, gamma-like overall.
        std::vector<uint16_t> e(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double x = double(i) / (n - 1);
            // The exponent swings between 1.6 and 2.0, so the curve is no pure power and an
            // inverse that merely guessed a gamma would miss. The ends stay at 0 and 65535
            // whatever the exponent. With 4096 entries the second one is about 0.02 before
            // rounding and becomes 0, which makes a flat run at the dark end.
            e[size_t(i)] = uint16_t(std::lround(65535.0 * std::pow(x, 1.8 + 0.2 * std::sin(7 * x))));
        }
        const auto t = Curv(e);
        TTP_Curve c;
        ASSERT_NE(c.Read(t.data(), -1, t.size()), 0u);
        cmsToneCurve* lc = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(n), e.data());
        cmsToneCurve* rev = cmsReverseToneCurve(lc);
        ASSERT_NE(rev, nullptr);
        for (int i = 0; i <= 200; ++i) {
            const float y = float(i) / 200.0f;
            // The forward direction may differ by two 16-bit codes, enough for the different
            // rounding of two interpolations.
            EXPECT_NEAR(Fwd(c, y), cmsEvalToneCurveFloat(lc, y), 2.0 / 65535) << n << " at " << y;
            // Where the curve is flat at y any point of the flat run is an inverse; there both
            // answers must map back to the same value.
            const float ours = Inv(c, y), ref = cmsEvalToneCurveFloat(rev, y);
            // The first condition compares the inputs found, the second the outputs they lead to.
            // On the flat run at the dark end the two inverses may choose inputs further apart
            // than 1e-3, yet both are right as long as the forward curve takes them to the same
            // output within two codes.
            EXPECT_TRUE(std::fabs(ours - ref) <= 1e-3 || std::fabs(Fwd(c, ours) - Fwd(c, ref)) <= 2.0 / 65535)
                << n << " at " << y << ": " << ours << " against " << ref;
        }
        cmsFreeToneCurve(rev);
        cmsFreeToneCurve(lc);
    }
}

TEST(CurvTag, InverseOfGammaAndIdentityMatchesLittleCms)
{
    // As 8.8 fixed-point numbers these are the exponents 1.0, 2.19921875, 1.80078125 and 0.5, so
    // the set covers a straight line and curves bending either way.
    for (uint16_t code : {uint16_t(0x0100), uint16_t(0x0233), uint16_t(0x01CD), uint16_t(0x0080)}) {
        const auto t = Curv({code});
        TTP_Curve c;
        ASSERT_EQ(c.Read(t.data(), -1, t.size()), 14u);
        cmsToneCurve* lc = cmsBuildGamma(nullptr, code / 256.0);
        cmsToneCurve* rev = cmsReverseToneCurve(lc);
        for (int i = 0; i <= 50; ++i) {
            const float y = float(i) / 50.0f;
            // The bounds are tighter than for sampled curves because a lone exponent is evaluated
            // as a formula, with no table steps to allow for.
            EXPECT_NEAR(Fwd(c, y), cmsEvalToneCurveFloat(lc, y), 1e-5) << code;
            EXPECT_NEAR(Inv(c, y), cmsEvalToneCurveFloat(rev, y), 1e-4) << code << " at " << y;
        }
        cmsFreeToneCurve(rev);
        cmsFreeToneCurve(lc);
    }
    const auto id = Curv({});
    TTP_Curve c;
    ASSERT_EQ(c.Read(id.data(), -1, id.size()), 12u);
    cmsToneCurve* lc = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* rev = cmsReverseToneCurve(lc);
    for (float y : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f})
        EXPECT_NEAR(Inv(c, y), cmsEvalToneCurveFloat(rev, y), 1e-6);
    cmsFreeToneCurve(rev);
    cmsFreeToneCurve(lc);
}

// Follows one table through each way out of a curve and back: serialised, read again, copied,
// serialised from the copy and written to disk. The bytes must be the same at each stage. The
// entries go up and then down, since storage must not depend on a curve being monotone.
TEST(CurvTag, SerializeWriteAndCopyRoundTrip)
{
    const std::vector<uint16_t> e = {0, 3, 700, 65535, 12};
    NumTable16 table;
    ASSERT_EQ(table.Resize(int32_t(e.size())), 0);
    for (size_t i = 0; i < e.size(); ++i)
        table.SetInt(int32_t(i), e[i]);
    TTP_Curve c;
    ASSERT_EQ(c.SetTable(table), 0);
    EXPECT_EQ(c.GetTypeSignature(), IccSignature("curv"));
    uint32_t n = 0;
    uint8_t* serialised = c.Serialize(&n);
    const auto bytes = Owned(serialised, n);
    // Compares against bytes built independently of Serialize. A writer and a reader that shared
    // one mistake would pass a plain round trip but not this.
    EXPECT_EQ(bytes, Curv(e).b);

    TTP_Curve back;
    ASSERT_EQ(back.Read(bytes.data(), -1, n), n);
    ASSERT_EQ(back.GetCount(), e.size());
    EXPECT_EQ(std::vector<uint16_t>(back.GetEntries(), back.GetEntries() + e.size()), e);

    TTP_Curve copy;
    ASSERT_EQ(back.CopyTo(copy), 0);
    uint32_t m = 0;
    uint8_t* again = copy.Serialize(&m);
    EXPECT_EQ(Owned(again, m), bytes);

    const std::string path = ::testing::TempDir() + "curve_tag.bin";
    ASSERT_EQ(copy.WriteToFile(path.c_str()), 0);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The buffer is larger than the 22 bytes expected, 12 + 2 * 5, so surplus bytes in the file
    // would be read as well and make the comparison fail.
    std::vector<uint8_t> onDisk(64);
    onDisk.resize(std::fread(onDisk.data(), 1, onDisk.size(), f));
    std::fclose(f);
    std::remove(path.c_str());
    EXPECT_EQ(onDisk, bytes);

    TTP_Curve empty;
    // n still holds the 22 from the first call, so the check for 0 shows that a refused Serialize
    // overwrites the length and does not leave an old one beside a null pointer.
    EXPECT_EQ(empty.Serialize(&n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(empty.WriteToFile(path.c_str()), 1);
}

// The function type fixes how many parameters must follow: 1, 3, 4, 5 and 7 for types 0 to 4. At
// 12 + 4n bytes that gives the results 16, 24, 28, 32 and 40. Type 5 is refused even though eight
// parameters follow it, so the type itself is the reason and not a lack of bytes.
TEST(ParaTag, ReadLimits)
{
    Bytes shortTag = Para(3, {2.4, 1, 0, 1, 0});
    // Cuts the last parameter in half: 30 bytes remain of the 32 that type 3 needs.
    shortTag.b.resize(shortTag.b.size() - 2);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t result;
    } cases[] = {
        {"type 0", Para(0, {2.2}).b, 16},
        {"type 1", Para(1, {2.2, 1, 0}).b, 24},
        {"type 2", Para(2, {2.2, 1, 0, 0.1}).b, 28},
        {"type 3", Para(3, {2.4, 1, 0, 1, 0}).b, 32},
        {"type 4", Para(4, {2.4, 1, 0, 1, 0, 0, 0}).b, 40},
        {"type 5", Para(5, {1, 1, 1, 1, 1, 1, 1, 1}).b, 0},
        {"parameters beyond the tag", shortTag.b, 0},
        {"header only", std::vector<uint8_t>(8, 0), 0},
    };
    for (const auto& c : cases) {
        Exact tag(c.bytes);
        TTP_ParaCurve p;
        EXPECT_EQ(p.Read(tag.data(), -1, tag.size()), c.result) << c.what;
        TagFile file(c.bytes);
        TTP_ParaCurve q;
        EXPECT_EQ(q.Read(nullptr, file.fd(), uint32_t(c.bytes.size())), c.result) << c.what;
        if (!c.result) {
            // A separate marker is needed for a refused tag because 0 is itself a valid function
            // type, the plain power.
            EXPECT_EQ(p.GetFunctionType(), TTP_ParaCurve::kNoFunction) << c.what;
        }
    }
}

TEST(ParaTag, SrgbCurveMapsHalfAndBack)
{
    const auto t = Para(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045});
    TTP_ParaCurve p;
    ASSERT_EQ(p.Read(t.data(), -1, t.size()), 32u);
    // 0.5 lies above the knee at 0.04045, so this takes the power branch: ((0.5 + 0.055) /
    // 1.055)^2.4 is about 0.214. The last check, at 0.02, takes the other branch.
    const float y = Fwd(p, 0.5f);
    EXPECT_NEAR(y, 0.214, 1e-3);
    EXPECT_NEAR(Inv(p, y), 0.5f, 1e-5);
    EXPECT_NEAR(Fwd(p, 0.02f), 0.02 / 12.92, 1e-6);  // the linear part
}

// Every function type forward against LittleCMS's parametric curves (type + 1) and inverse
// against its reversed curves, on the parameters of real profiles and on awkward ones.
TEST(ParaTag, ForwardAndInverseMatchLittleCms)
{
    const struct {
        uint16_t type;
        std::vector<double> p;
    } cases[] = {
        {0, {2.2}},
        {0, {1.0}},
        {1, {2.2, 1.1, -0.1}},
        {2, {2.4, 0.95, 0.05, 0.1}},
        {3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}},
        {3, {2.2222, 0.909, 0.0909, 0.2222, 0.081}},
        {4, {2.4, 0.9, 0.1, 0.3944, 0.05, 0.02, 0.01}},  // continuous at d
    };
    for (const auto& c : cases) {
        const auto t = Para(c.type, c.p);
        TTP_ParaCurve p;
        ASSERT_NE(p.Read(t.data(), -1, t.size()), 0u);
        double q[10] = {};
        // Passes on the parameters as the tag stores them, rounded to 1/65536. With the unrounded
        // ones LittleCMS would describe a slightly different curve, and that difference would
        // count against the tolerances.
        for (size_t i = 0; i < c.p.size(); ++i)
            q[i] = p.GetParameters()[i];  // the s15Fixed16 values as read
        // LittleCMS numbers its parametric curves from 1 and the tag from 0, hence the shift by
        // one.
        cmsToneCurve* lc = cmsBuildParametricToneCurve(nullptr, c.type + 1, q);
        ASSERT_NE(lc, nullptr);
        cmsToneCurve* rev = cmsReverseToneCurve(lc);
        ASSERT_NE(rev, nullptr);
        for (int i = 0; i <= 100; ++i) {
            // The same number serves as an input to the forward curve and as an output to invert,
            // so one loop sweeps 0 to 1 in both directions.
            const float x = float(i) / 100.0f;
            EXPECT_NEAR(Fwd(p, x), cmsEvalToneCurveFloat(lc, x), 1e-5) << "type " << c.type << " at " << x;
            const float back = Inv(p, x);
            const float ref = cmsEvalToneCurveFloat(rev, x);
            // Type 2 leaves its range below c, where no input maps; both sides give the
            // bottom of the curve's domain there.
            if (c.type == 2 && x < q[3])
                continue;
            EXPECT_NEAR(back, ref, 1e-3) << "type " << c.type << " at " << x;
        }
        cmsFreeToneCurve(rev);
        cmsFreeToneCurve(lc);
    }
}

// Parameters that make the formulas divide by zero, raise to a zero or enormous exponent, or take
// a power of a negative base. What is checked is that the answers are finite, not which numbers
// they are. With a = 0, for example, solving a * x + b for x divides by zero.
TEST(ParaTag, DegenerateParametersGiveNumbers)
{
    const struct {
        uint16_t type;
        std::vector<double> p;
    } cases[] = {
        {0, {0.0}}, {1, {2.2, 0.0, 0.0}}, {1, {2.2, 0.0, -1.0}}, {2, {0.0, 1, 0, 0}},
        {3, {2.4, 0.0, 0.0, 0.0, 0.5}}, {4, {2.4, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0}}, {0, {-32768.0}},
        {0, {-131.0}}};  // 0.3^-131 is a double, but beyond any float
    for (const auto& c : cases) {
        const auto t = Para(c.type, c.p);
        TTP_ParaCurve p;
        ASSERT_NE(p.Read(t.data(), -1, t.size()), 0u);
        for (float v : {-0.5f, 0.0f, 0.3f, 1.0f, 2.0f}) {
            EXPECT_TRUE(std::isfinite(Fwd(p, v))) << c.type << " " << v;
            EXPECT_TRUE(std::isfinite(Inv(p, v))) << c.type << " " << v;
        }
        EXPECT_TRUE(std::isfinite(Fwd(p, NAN))) << c.type;
    }
    // A negative value under a gamma table entry is not a number either.
    const auto g = Curv({0x0233});
    TTP_Curve gamma;
    ASSERT_NE(gamma.Read(g.data(), -1, g.size()), 0u);
    // A negative base with a fractional exponent gives NaN from std::pow, so the input has to be
    // limited to zero first. Even a rounding error as small as -1e-7 from an earlier step would
    // otherwise spoil the pixel.
    EXPECT_EQ(Fwd(gamma, -1e-7f), 0.0f);
}

// The inverse for 8-bit codes gives, value by value, the code the exact inverse gives: for every
// function type, on the parameters of real profiles, on curves with a jump at the knee, with a
// falling part or with exponents the shortcut does not take; on a sweep, on the very edges
// between codes and a few floats either side, and around the points where the formula changes.
TEST(ParaTag, InverseToCodesGivesTheCodesOfTheInverse)
{
    const double s = 1 / 1.055, t = 0.055 / 1.055;
    const struct {
        uint16_t type;
        std::vector<double> p;
    } cases[] = {
        {0, {2.2}}, {0, {2.19921875}}, {0, {1.0}}, {0, {0.5}}, {0, {0.01}},
        {1, {2.2, 1.1, -0.1}}, {1, {2.4, 0.95, 0.05}}, {1, {2.2, -1.0, 1.0}},
        {2, {2.4, 0.95, 0.05, 0.1}}, {2, {2.2, 1.0, 0.0, -0.05}},
        {3, {2.4, s, t, 1 / 12.92, 0.04045}}, {3, {2.2222, 0.909, 0.0909, 0.2222, 0.081}},
        {3, {2.4, s, t, 0.2, 0.04045}}, {3, {2.4, s, t, 0.05, 0.3}}, {3, {2.4, s, t, -1 / 12.92, 0.04045}},
        {4, {2.4, 0.9, 0.1, 0.3944, 0.05, 0.02, 0.01}}, {4, {2.2, 1, 0, 0.5, 0.1, -0.1, 0.05}},
        {4, {2.6, 1, 0, 1 / 12.92, 0.04, 0, 0}}, {4, {2.4, s, t, 0, 0.04045, 0, 0}},
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " g " + std::to_string(c.p[0]));
        const auto tag = Para(c.type, c.p);
        TTP_ParaCurve p;
        ASSERT_NE(p.Read(tag.data(), -1, tag.size()), 0u);
        std::vector<float> probes;
        // Steps of 0.0002 from -1.5 to 2.5, so a good part of the sweep lies outside the 0 to 1
        // range and tests the limits too.
        for (int i = 0; i <= 20000; ++i)
            probes.push_back(-1.5f + 4.0f * float(i) / 20000.0f);
        // Adds y itself and the given number of neighbouring floats on each side, 2 * floats + 1
        // probes. Walking with nextafter reaches the exact float at which a code changes, which an
        // even sweep would step over.
        const auto around = [&](float y, int floats) {
            float lo = y, hi = y;
            probes.push_back(y);
            for (int i = 0; i < floats; ++i) {
                lo = std::nextafter(lo, -inf);
                hi = std::nextafter(hi, inf);
                probes.push_back(lo);
                probes.push_back(hi);
            }
        };
        // Where each code starts, as the forward curve puts it.
        for (int k = 1; k <= 255; ++k)
            around(Fwd(p, float((k - 0.5) / 255.0)), 6);
        // Types 3 and 4 have a knee, kept as the fifth parameter. The shorter types have none, and
        // 0 stands in for it.
        const double d = c.p.size() > 4 ? c.p[4] : 0.0;
        for (float y : {0.0f, float(c.p.size() > 3 ? c.p[3] : 0.0), float(c.p.size() > 5 ? c.p[5] : 0.0),
                        Fwd(p, float(d)), 1.0f, -64.0f, 64.0f})
            around(y, 4);
        // Denormals, values far outside the range, infinities and NaN, which a shortcut that works
        // out a table index from the float could send outside its table.
        for (float y : {1e-40f, -1e-40f, 1e7f, -1e7f, inf, -inf, std::numeric_limits<float>::quiet_NaN()})
            probes.push_back(y);

        // Each probe is the first float of a four-float pixel, and the other three hold -7, a
        // value whose change would show that a call wrote outside its channel.
        std::vector<float> exact(4 * probes.size(), -7.0f), codes;
        for (size_t i = 0; i < probes.size(); ++i)
            exact[4 * i] = probes[i];
        codes = exact;
        ASSERT_EQ(p.Inverse(exact.data(), int(probes.size()), 4), 0);
        ASSERT_EQ(p.InverseToCodes(codes.data(), int(probes.size()), 4), 0);
        int wrong = 0;
        for (size_t i = 0; i < probes.size(); ++i) {
            // The two calls are compared after rounding to an 8-bit code, since the shortcut may
            // return a different float as long as the code is the same. At most three mismatches
            // per curve are reported, so that one bad curve does not flood the log.
            if (DeviceCode8(codes[4 * i]) != DeviceCode8(exact[4 * i]) && ++wrong <= 3)
                ADD_FAILURE() << "at " << probes[i] << ": code " << int(DeviceCode8(codes[4 * i]))
                              << ", the inverse gives " << exact[4 * i];
            EXPECT_EQ(codes[4 * i + 1], -7.0f);
        }
        // A few values at a time, through what the first call kept.
        for (size_t i = 0; i < probes.size(); i += 97) {
            float px[4] = {probes[i], 0, 0, 0};
            ASSERT_EQ(p.InverseToCodes(px, 1, 4), 0);
            EXPECT_EQ(DeviceCode8(px[0]), DeviceCode8(exact[4 * i])) << "one value at " << probes[i];
        }
    }
    // New parameters read into the same curve are the ones its codes follow.
    const auto gamma1 = Para(0, {1.0}), srgb = Para(3, {2.4, s, t, 1 / 12.92, 0.04045});
    TTP_ParaCurve p;
    ASSERT_NE(p.Read(gamma1.data(), -1, gamma1.size()), 0u);
    std::vector<float> many(4 * 5000, 0.25f);
    // A large batch first, so that whatever the curve keeps for exponent 1.0 exists before other
    // parameters are read. 0.25 * 255 = 63.75, which is code 64.
    ASSERT_EQ(p.InverseToCodes(many.data(), 5000, 4), 0);
    EXPECT_EQ(DeviceCode8(many[0]), 64);
    ASSERT_NE(p.Read(srgb.data(), -1, srgb.size()), 0u);
    float px[4] = {0.25f, 0, 0, 0};
    ASSERT_EQ(p.InverseToCodes(px, 1, 4), 0);
    EXPECT_EQ(DeviceCode8(px[0]), DeviceCode8(Inv(p, 0.25f)));
    // 1.055 * 0.25^(1 / 2.4) - 0.055 is about 0.537, and times 255 that rounds to 137. Anything
    // still kept from the earlier exponent would give 64 here.
    EXPECT_EQ(DeviceCode8(px[0]), 137);
}

TEST(ParaTag, CopyDumpAndUnwritable)
{
    const auto t = Para(4, {2.4, 0.9, 0.05, 0.07, 0.05, 0.02, 0.01});
    TTP_ParaCurve p;
    ASSERT_EQ(p.Read(t.data(), -1, t.size()), 40u);
    TTP_ParaCurve copy;
    ASSERT_EQ(p.CopyTo(copy), 0);
    EXPECT_EQ(copy.GetFunctionType(), 4);
    ASSERT_EQ(copy.GetParameterCount(), 7u);
    for (float v : {0.0f, 0.04f, 0.6f})
        EXPECT_EQ(Fwd(copy, v), Fwd(p, v));
    uint32_t n = 7;
    // Parametric curves are not written out, even when fully read: the result is null and the
    // length goes to 0. n starts at 7 so that the reset can be seen.
    EXPECT_EQ(p.Serialize(&n), nullptr);
    EXPECT_EQ(n, 0u);

    char* text = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&text, &len);
    p.Dump(out);
    // The text and length of a memory stream are valid after a flush or close, so the stream is
    // closed before text is looked at. The buffer then belongs to the caller, who frees it below.
    std::fclose(out);
    EXPECT_NE(std::string(text).find("functionType   = 4\n"), std::string::npos);
    EXPECT_NE(std::string(text).find("signature      = para:70617261\n"), std::string::npos);
    std::free(text);
}

// The holder picks the curve class by the signature at the start of the tag. Refused are a
// well-formed tag of another type, a 'para' tag whose own reader rejects its function type, and
// two bytes too short to hold a signature; each leaves the holder without a curve.
TEST(CurveHolder, ReadsEitherTypeAndRefusesOthers)
{
    const struct {
        std::vector<uint8_t> bytes;
        uint32_t type;
        uint32_t result;
    } cases[] = {
        {Curv({0, 30000, 65535}).b, IccSignature("curv"), 18},
        {Para(0, {2.2}).b, IccSignature("para"), 16},
        {Bytes().sig("XYZ ").u32(0).s15(1).s15(1).s15(1).b, 0, 0},
        {Para(7, {1}).b, 0, 0},
        {{'c', 'u'}, 0, 0},
    };
    for (const auto& c : cases) {
        Exact tag(c.bytes);
        TTP_CurveHolder h;
        EXPECT_EQ(h.Read(tag.data(), -1, tag.size()), c.result);
        EXPECT_EQ(h.GetTypeSignature(), c.type);
        TagFile file(c.bytes);
        TTP_CurveHolder f;
        EXPECT_EQ(f.Read(nullptr, file.fd(), uint32_t(c.bytes.size())), c.result);
        if (c.result == 0) {
            float v = 0.5f;
            // With no curve inside, both directions answer 1 instead of failing on a null pointer,
            // so callers have to look at the status.
            EXPECT_EQ(h.Forward(&v, 1, 4), 1);
            EXPECT_EQ(h.Inverse(&v, 1, 4), 1);
            EXPECT_EQ(h.GetCurve(), nullptr);
        }
    }
    // The peek leaves the descriptor at the tag's start for the reader.
    const auto t = Curv({0, 65535});
    TagFile file(t.b);
    TTP_CurveHolder h;
    ASSERT_EQ(h.Read(nullptr, file.fd(), t.size()), 16u);
    // The tag starts at offset 37 and takes 16 bytes, so the descriptor ends at 53. If the four
    // signature bytes were looked at without moving back, it would end further on.
    EXPECT_EQ(file.Position(), 37u + 16u);

    TTP_CurveHolder copy;
    ASSERT_EQ(h.CopyTo(copy), 0);
    float px[8] = {0.25f, 0, 0, 0, 0.75f, 0, 0, 0};
    ASSERT_EQ(copy.Forward(px, 2, 4), 0);
    EXPECT_NEAR(px[0], 0.25f, 1e-6);
    EXPECT_NEAR(px[4], 0.75f, 1e-6);
    TTP_CurveHolder empty;
    // Copying an empty holder counts as success and empties the target, which held a curve until
    // now. The target must not keep its old curve.
    EXPECT_EQ(empty.CopyTo(copy), 0);
    EXPECT_EQ(copy.GetCurve(), nullptr);
}

TEST(LutCurveSet, InitGivesIdentityRamps)
{
    LutCurveSet s8;
    ASSERT_EQ(s8.Init(1, 3, 2), 0);
    // Two entries were asked for, but an 8-bit table has 256 per channel whatever the request: 3 *
    // 256 = 768. The 16-bit set below does follow the request, 3 * 2 = 6.
    ASSERT_EQ(s8.GetCount(), 768);
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ(s8.GetTable()->GetInt(i), i % 256);
    LutCurveSet s16;
    ASSERT_EQ(s16.Init(2, 3, 2), 0);
    ASSERT_EQ(s16.GetCount(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(s16.GetTable()->GetInt(i), i % 2 ? 65535 : 0);

    float px[4] = {65535.0f, 32767.5f, 0.0f, 9.0f};
    // Evaluate takes and returns values on the scale of the set's precision, 0 to 65535 here.
    // 32767.5 becomes 0.5 of the way through the table and interpolates back to 32767.5.
    s16.Evaluate(px, 1);
    EXPECT_FLOAT_EQ(px[0], 65535.0f);
    EXPECT_FLOAT_EQ(px[1], 32767.5f);
    EXPECT_FLOAT_EQ(px[2], 0.0f);
    EXPECT_FLOAT_EQ(px[3], 9.0f / 65535.0f);  // scaled with the others, but no channel of the set

    for (auto [precision, channels, entries] : {std::tuple{1, 0, 256u}, std::tuple{1, 5, 256u},
                                                 std::tuple{2, 3, 1u}, std::tuple{2, 3, 0u}}) {
        LutCurveSet bad;
        EXPECT_EQ(bad.Init(precision, channels, entries), 1);
        // A failed Init leaves an empty set. No channels, more than four, or fewer than two
        // entries per channel are refused, the last because there would be no interval to
        // interpolate over.
        EXPECT_EQ(bad.GetCount(), 0);
    }
}

TEST(LutCurveSet, ReadEvaluateCopyOut)
{
    // Two 16-bit channels of three entries; the last channel's last entry marks the end.
    Bytes t;
    for (uint16_t v : {0, 1000, 2000, 65535, 30000, 123})
        t.u16(v);
    Exact tag(t.b);
    LutCurveSet s;
    // The arguments after the descriptor are entries per channel, bytes per entry, channels and
    // the bytes available: 3 * 2 * 2 = 12 are used. Channels are stored one after another, so the
    // second starts at the fourth entry.
    ASSERT_EQ(s.Read(tag.data(), -1, 3, 2, 2, tag.size()), 12u);
    EXPECT_EQ(s.GetEntriesPerChannel(), 3u);
    float px[4] = {65535.0f, 65535.0f, 1.0f, 1.0f};
    s.Evaluate(px, 1);
    EXPECT_FLOAT_EQ(px[0], 2000.0f);
    EXPECT_FLOAT_EQ(px[1], 123.0f);
    // With three entries 32767.5 falls on the middle one, 1000. 16383.75 is a quarter of the
    // range, halfway between the second channel's first two entries, 65535 and 30000, which gives
    // 47767.5.
    float mid[4] = {32767.5f, 16383.75f, 0, 0};
    s.Evaluate(mid, 1);
    EXPECT_FLOAT_EQ(mid[0], 1000.0f);
    EXPECT_NEAR(mid[1], 65535.0f + (30000.0f - 65535.0f) * 0.5f, 0.01f);
    float odd[4] = {NAN, -5.0f, 0, 0};
    s.Evaluate(odd, 1);
    // NaN and negative input both take the channel's first entry, which is 0 in the first channel
    // and 65535 in the second.
    EXPECT_EQ(odd[0], 0.0f);
    EXPECT_EQ(odd[1], 65535.0f);

    std::vector<uint8_t> out(12);
    EXPECT_EQ(s.CopyOut(out.data()), 12);
    EXPECT_EQ(out, t.b);

    LutCurveSet copy;
    ASSERT_EQ(s.CopyTo(copy), 0);
    float again[4] = {65535.0f, 65535.0f, 0, 0};
    copy.Evaluate(again, 1);
    EXPECT_FLOAT_EQ(again[1], 123.0f);

    // An 8-bit set from a descriptor.
    Bytes b8;
    for (int i = 0; i < 256; ++i)
        b8.u8(255 - i);
    TagFile file(b8.b);
    LutCurveSet s8;
    ASSERT_EQ(s8.Read(nullptr, file.fd(), 256, 1, 1, b8.size()), 256u);
    float p8[4] = {255.0f, 0.5f, 0, 0};
    s8.Evaluate(p8, 1);
    EXPECT_FLOAT_EQ(p8[0], 0.0f);
    EXPECT_FLOAT_EQ(p8[1], 0.5f);  // the second channel is not the set's
    float q8[4] = {10.5f, 0, 0, 0};
    s8.Evaluate(q8, 1);
    // The table falls from 255 to 0, so 10.5 lies between entries 245 and 244 and gives 244.5: the
    // 8-bit set works on a 0 to 255 scale and interpolates as well.
    EXPECT_FLOAT_EQ(q8[0], 244.5f);
}

TEST(LutCurveSet, RefusesWhatTheTagDoesNotHold)
{
    Bytes t;
    t.zeros(24);
    Exact tag(t.b);
    // Each row breaks one rule. The last asks for 4294967295 * 2 * 4 bytes, more than 32 bits can
    // hold; cut down to a signed 32-bit number it would be -8 and would pass a comparison with the
    // 24 bytes available.
    const struct {
        uint32_t entries;
        int precision, channels;
        uint32_t available;
    } cases[] = {
        {3, 2, 5, 30},      // more channels than a pixel has
        {3, 2, 0, 24},      // none
        {7, 2, 2, 24},      // 28 bytes wanted
        {3, 2, 4, 20},      // beyond what the tag holds
        {12, 1, 2, 24},     // 8-bit tables always have 256 entries
        {1, 2, 1, 24},      // no interval to interpolate over
        {0, 2, 1, 24},
        {3, 3, 1, 24},      // precision
        {0xFFFFFFFFu, 2, 4, 24},
    };
    for (const auto& c : cases) {
        LutCurveSet s;
        EXPECT_EQ(s.Read(tag.data(), -1, c.entries, c.precision, c.channels, c.available), 0u)
            << c.entries << " " << c.channels;
        EXPECT_EQ(s.GetCount(), 0);
        // An empty set leaves pixels as they are, without even the scaling that an Evaluate on a
        // filled 16-bit set applies to the fourth value.
        float px[4] = {1, 2, 3, 4};
        s.Evaluate(px, 1);
        EXPECT_EQ(px[3], 4.0f);
        uint8_t out[4];
        EXPECT_EQ(s.CopyOut(out), 0);
    }
}

// Without an image and without a descriptor (0 and -1 are no descriptor), or with a descriptor
// whose position cannot be read, every reader fails cleanly.
TEST(TagReaders, RefuseWithoutAByteSource)
{
    TTP_Curve curve;
    TTP_ParaCurve para;
    TTP_TextDescription desc;
    TTP_MLUC mluc;
    TTP_Text text;
    TTP_ProfileSeq pseq;
    TTP_XYZ xyz;
    TTP_MediaWhite white;
    TTP_S15Fixed16Array sf32;
    TTP_ChromaticAdaptation chad;
    TTP_Base* readers[] = {&curve, &para, &desc, &mluc, &text, &pseq, &xyz, &white, &sf32, &chad};
    // Opens and closes a file to get a descriptor number that was valid but no longer is. Nothing
    // may open a file between here and the loop, or the number could be in use again.
    const int closed = FileOpen("/dev/null", O_RDONLY, 0);
    ASSERT_GE(closed, 3);
    FileClose(closed);
    // All the tag classes are driven through their common base, so a new reader gets the same
    // check by being added to the array.
    for (TTP_Base* r : readers) {
        for (int fd : {-1, 0, closed})
            EXPECT_EQ(r->Read(nullptr, fd, 64), 0u) << fd;
        EXPECT_EQ(r->GetTypeSignature(), 0u);
    }
    TTP_CurveHolder curves;
    TTP_DescHolder descriptions;
    EXPECT_EQ(curves.Read(nullptr, -1, 64), 0u);
    EXPECT_EQ(descriptions.Read(nullptr, 0, 64), 0u);
    LutCurveSet set;
    EXPECT_EQ(set.Read(nullptr, -1, 256, 1, 1, 256), 0u);
}

TEST(CurvTag, Dump)
{
    const auto t = Curv({0, 65535});
    TTP_Curve c;
    ASSERT_EQ(c.Read(t.data(), -1, t.size()), 16u);
    char* text = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&text, &len);
    c.Dump(out);
    std::fclose(out);
    // Compares the whole text, so spacing and line ends count too. The trailing space after the
    // last entry is part of the format, and the gamma line prints 0 for a curve that holds samples
    // instead of an exponent.
    EXPECT_STREQ(text, "--------------------\n-- TTP_Curve Dump --\n--------------------\n"
                       "signature  = curv:63757276\ncntCurve   = 2\nCurve Data = \n[0]=0 [1]=65535 \n"
                       "gamma=0.000000\n");
    std::free(text);
}

} // namespace
