// 'XYZ ', the media white, 'sf32' and the chromatic adaptation tag: limits, round trips, the
// absolute colorimetric scaling and the adaptation matrices against LittleCMS's Bradford.
#include "tag_bytes.h"
#include "xyz_tags.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <cmath>
#include <vector>

namespace {

using tag_bytes::Bytes;
using tag_bytes::Exact;
using tag_bytes::Owned;
using tag_bytes::TagFile;

// Gives the bytes Serialize produces as a vector, empty when the tag has no values to write.
std::vector<uint8_t> Serialised(TTP_Base& tag)
{
    uint32_t n = 0;
    uint8_t* p = tag.Serialize(&n);
    return Owned(p, n);
}

// An 8-byte header followed by 4 bytes per value in s15Fixed16, a signed number in steps of
// 1/65536. The number of values is free, so incomplete triples can be built too.
Bytes Xyz(const std::vector<double>& v)
{
    Bytes t;
    t.sig("XYZ ").u32(0);
    for (double x : v)
        t.s15(x);
    return t;
}

Bytes Sf32(const std::vector<double>& v)
{
    Bytes t;
    t.sig("sf32").u32(0);
    for (double x : v)
        t.s15(x);
    return t;
}

// LittleCMS's Bradford adaptation from white s to white d as a matrix: its columns are the
// adapted unit vectors.
cmsMAT3 LcmsBradford(const cmsCIEXYZ& s, const cmsCIEXYZ& d)
{
    cmsMAT3 m;
    // Adaptation is linear, so the image of each unit vector is one column of the matrix. For c =
    // 1 the input is (0, 1, 0) and the result fills the middle column.
    for (int c = 0; c < 3; ++c) {
        const cmsCIEXYZ unit = {c == 0 ? 1.0 : 0.0, c == 1 ? 1.0 : 0.0, c == 2 ? 1.0 : 0.0};
        cmsCIEXYZ out;
        EXPECT_TRUE(cmsAdaptToIlluminant(&out, &s, &d, &unit));
        m.v[0].n[c] = out.X;
        m.v[1].n[c] = out.Y;
        m.v[2].n[c] = out.Z;
    }
    return m;
}

TEST(XyzTag, ReadLimitsValuesAndRoundTrip)
{
    Bytes odd = Xyz({0.9642, 1.0, 0.8249});
    // 21 bytes leave one over after the header and a 12-byte triple; a remainder refuses the tag.
    odd.u8(0);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t result, count;
    } cases[] = {
        {"one triple", Xyz({0.9642, 1.0, 0.8249}).b, 20, 1},
        {"size 21", odd.b, 0, 0},
        {"two triples", Xyz({0.1, 0.2, 0.3, -0.5, 1.5, 2.0}).b, 32, 2},
        {"none", Xyz({}).b, 8, 0},
        {"short", Bytes().sig("XYZ ").b, 0, 0},
        {"wrong type", Sf32({1, 2, 3}).b, 0, 0},
    };
    for (const auto& c : cases) {
        Exact tag(c.bytes);
        TTP_XYZ x;
        EXPECT_EQ(x.Read(tag.data(), -1, tag.size()), c.result) << c.what;
        EXPECT_EQ(x.GetCount(), c.count) << c.what;
        TagFile file(c.bytes);
        TTP_XYZ f;
        EXPECT_EQ(f.Read(nullptr, file.fd(), uint32_t(c.bytes.size())), c.result) << c.what;
        if (c.result) {
            EXPECT_EQ(Serialised(f), c.bytes) << c.what;  // the values come back exactly
        }
    }

    const auto t = Xyz({0.1, 0.2, 0.3, -0.5, 1.5, 2.0});
    TTP_XYZ x;
    ASSERT_EQ(x.Read(t.data(), -1, t.size()), 32u);
    float v[3];
    x.GetValue(1, v);
    EXPECT_FLOAT_EQ(v[0], -0.5f);
    EXPECT_FLOAT_EQ(v[2], 2.0f);
    // The default is D50 rounded to s15Fixed16: 0.9642 * 65536 is about 63189.8, stored as 63190,
    // which is 0.964202880859375. It differs slightly from the 0.9642f that the media white uses,
    // hence the exact comparison.
    x.GetValue(5, v);  // beyond: D50 as a tag holds it
    EXPECT_EQ(v[0], 0.964202880859375f);
    EXPECT_EQ(v[1], 1.0f);
    EXPECT_EQ(v[2], 0.8249053955078125f);

    TTP_XYZ copy;
    ASSERT_EQ(x.CopyTo(copy), 0);
    EXPECT_EQ(Serialised(copy), t.b);
    // Multiples of 1/4 are exact both as floats and in s15Fixed16, so the round trip can be
    // compared without a tolerance.
    const float triples[6] = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f};
    TTP_XYZ set;
    ASSERT_EQ(set.SetValues(2, triples), 0);
    const auto out = Serialised(set);
    TTP_XYZ back;
    ASSERT_EQ(back.Read(out.data(), -1, uint32_t(out.size())), 32u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(back.GetValues()[i], triples[i]);
    TTP_XYZ none;
    EXPECT_TRUE(Serialised(none).empty());
}

TEST(MediaWhite, AbsoluteScalingAndClips)
{
    const auto t = Xyz({0.75, 0.875, 0.625});  // exact in s15Fixed16
    TTP_MediaWhite w;
    float pcs[3];
    // Before any call to SetPcsWhite the PCS white is D50.
    w.GetPcsWhite(pcs);
    EXPECT_FLOAT_EQ(pcs[0], 0.9642f);
    // Two pixels of four floats. The fourth is not a colour value and must pass through the
    // scaling unchanged, which the 7 shows.
    float px[8] = {0.5f, 0.5f, 0.5f, 7.0f, 1.0f, 1.0f, 1.0f, 0.0f};
    EXPECT_EQ(w.RelativeToAbsolute(px, 2), 1);  // no value yet
    EXPECT_EQ(px[0], 0.5f);
    ASSERT_EQ(w.Read(t.data(), -1, t.size()), 20u);
    ASSERT_EQ(w.RelativeToAbsolute(px, 2), 0);
    // Going to absolute multiplies by media white over PCS white, channel by channel: 0.5 * 0.75 /
    // 0.9642 is about 0.389.
    EXPECT_FLOAT_EQ(px[0], 0.5f * (0.75f / 0.9642f));
    EXPECT_FLOAT_EQ(px[1], 0.5f * 0.875f);
    EXPECT_FLOAT_EQ(px[6], 0.625f / 0.8249f);
    EXPECT_EQ(px[3], 7.0f);
    ASSERT_EQ(w.AbsoluteToRelative(px, 2), 0);
    EXPECT_NEAR(px[0], 0.5f, 1e-6);
    EXPECT_NEAR(px[6], 1.0f, 1e-6);

    // A zero in the PCS white makes the forward scaling impossible, as it divides by it, and the
    // clip refuses it as well.
    w.SetPcsWhite(0.9642f, 0.0f, 0.8249f);
    EXPECT_EQ(w.RelativeToAbsolute(px, 2), 1);
    EXPECT_EQ(w.ClipToPcsWhite(px, 2), 1);
    EXPECT_EQ(w.AbsoluteToRelative(px, 2), 0);  // the media white is what counts here
    // The opposite case: the reverse scaling divides by the media white, so a zero there is
    // refused.
    const auto zero = Xyz({0.8, 0.0, 0.7});
    TTP_MediaWhite z;
    ASSERT_EQ(z.Read(zero.data(), -1, zero.size()), 20u);
    EXPECT_EQ(z.AbsoluteToRelative(px, 2), 1);

    w.SetPcsWhite(0.9642f, 1.0f, 0.8249f);
    // Values above the white are cut down to it, as 0.9 to 0.8249. Values just below are raised:
    // 0.96415 is 0.00005 short and snaps to 0.9642, while 0.9640 is 0.0002 short and stays.
    float clip[4] = {0.96415f, 0.9640f, 0.9f, 0.0f};
    ASSERT_EQ(w.ClipToPcsWhite(clip, 1), 0);
    EXPECT_EQ(clip[0], 0.9642f);
    EXPECT_EQ(clip[1], 0.9640f);
    EXPECT_EQ(clip[2], 0.8249f);

    // The first pixel is 0.00005 below D50 in each channel and snaps to it. The second is 0.0001
    // below and keeps its values, so the tolerance lies between the two.
    float d50[8] = {0.96415f, 0.99995f, 0.82485f, 3.0f, 0.9641f, 0.9999f, 0.8248f, 0.0f};
    EXPECT_EQ(ClampToD50(d50, 2), 0);
    EXPECT_EQ(d50[0], 0.9642f);
    EXPECT_EQ(d50[1], 1.0f);
    EXPECT_EQ(d50[2], 0.8249f);
    EXPECT_EQ(d50[3], 3.0f);
    EXPECT_EQ(d50[4], 0.9641f);
    EXPECT_EQ(d50[6], 0.8248f);
}

TEST(Sf32Tag, ReadLimitsAndRoundTrip)
{
    Bytes odd = Sf32({1, 2});
    // Two bytes after two whole values: 10 bytes of data are not a multiple of 4.
    odd.u16(0);
    std::vector<double> many(20001, 0.5);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t result;
    } cases[] = {
        {"nine", Sf32({1, 0, 0, 0, 1, 0, 0, 0, 1}).b, 44},
        {"remainder", odd.b, 0},
        {"20001 values", Sf32(many).b, 0},
        {"none", Sf32({}).b, 8},
        {"short", Bytes().sig("sf32").b, 0},
    };
    for (const auto& c : cases) {
        Exact tag(c.bytes);
        TTP_S15Fixed16Array a;
        EXPECT_EQ(a.Read(tag.data(), -1, tag.size()), c.result) << c.what;
        TagFile file(c.bytes);
        // The descriptor read goes through the chromatic adaptation type, which must accept the
        // same 'sf32' tags, including those without nine values. The count matters later, in
        // Prepare.
        TTP_ChromaticAdaptation f;
        EXPECT_EQ(f.Read(nullptr, file.fd(), uint32_t(c.bytes.size())), c.result) << c.what;
        if (c.result) {
            EXPECT_EQ(Serialised(f), c.bytes) << c.what;
        }
    }
    // A negative value, zero, a value near the top of the range and the smallest step of
    // s15Fixed16. A float holds each of them exactly.
    const float values[4] = {-1.5f, 0.0f, 32767.0f, 1.0f / 65536};
    TTP_S15Fixed16Array a;
    ASSERT_EQ(a.SetValues(4, values), 0);
    const auto out = Serialised(a);
    TTP_S15Fixed16Array back;
    ASSERT_EQ(back.Read(out.data(), -1, uint32_t(out.size())), 24u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back.GetValues()[i], values[i]);
}

void ExpectIdentity(const float* m, double tolerance)
{
    // Indices 0, 4 and 8 are the diagonal of a 3x3 matrix. A tolerance of 0 asks for the exact
    // identity.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], i % 4 == 0 ? 1.0 : 0.0, tolerance) << i;
}

TEST(ChromaticAdaptation, IdentityTagGivesIdentities)
{
    const auto t = Sf32({1, 0, 0, 0, 1, 0, 0, 0, 1});
    TTP_ChromaticAdaptation c;
    ASSERT_EQ(c.Read(t.data(), -1, t.size()), 44u);
    const float d50[3] = {0.9642f, 1.0f, 0.8249f};
    ASSERT_EQ(c.Prepare(d50), 0);
    for (int i = 0; i < 4; ++i)
        ExpectIdentity(c.GetMatrix(i), 1e-6);
    float px[4] = {0.3f, 0.6f, 0.9f, 5.0f};
    c.ApplyForward(px, 1);
    EXPECT_NEAR(px[0], 0.3f, 1e-6);
    EXPECT_NEAR(px[2], 0.9f, 1e-6);
    // ApplyForward sets the fourth float to 0, whereas the media white scaling leaves it alone.
    EXPECT_EQ(px[3], 0.0f);
}

TEST(ChromaticAdaptation, PrepareRefusesAndKeepsItsState)
{
    const float d50[3] = {0.9642f, 1.0f, 0.8249f};
    // Eight values do not make a 3x3 matrix, and in the second list the second row is twice the
    // first, so the matrix has no inverse. Both are valid 'sf32' data: Read accepts them and
    // Prepare returns 1.
    for (const auto& v : {std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0},
                          std::vector<double>{1, 2, 3, 2, 4, 6, 0, 0, 1}}) {
        const auto t = Sf32(v);
        TTP_ChromaticAdaptation c;
        ASSERT_NE(c.Read(t.data(), -1, t.size()), 0u);
        EXPECT_EQ(c.Prepare(d50), 1);
        ExpectIdentity(c.GetMatrix(0), 0);
        ExpectIdentity(c.GetMatrix(2), 0);
    }
    // A white with no response in a cone.
    float out[9], inverse[9];
    // Black has zero response in the cones, and the adaptation divides by the source's response.
    // The outputs are set to the identity even though the call fails.
    const float black[3] = {0, 0, 0};
    EXPECT_EQ(AdaptationMatrix(black, d50, out, inverse, nullptr), 1);
    ExpectIdentity(out, 0);
    ExpectIdentity(inverse, 0);
}

// The D65 to D50 Bradford matrix of an sRGB profile, stored the ICC way (row by row). Preparing
// it against D50 gives D65 back as the adapted white, and undoing it and adapting again with
// Bradford changes nothing.
TEST(ChromaticAdaptation, RowOrderMatrixGivesTheProfileWhite)
{
    const cmsCIEXYZ d65 = {0.95045, 1.0, 1.08905}, d50 = {0.9642, 1.0, 0.8249};
    const cmsMAT3 bradford = LcmsBradford(d65, d50);
    std::vector<double> rows;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rows.push_back(bradford.v[r].n[c]);
    const auto t = Sf32(rows);
    TTP_ChromaticAdaptation chad;
    ASSERT_EQ(chad.Read(t.data(), -1, t.size()), 44u);
    const float white[3] = {0.9642f, 1.0f, 0.8249f};
    ASSERT_EQ(chad.Prepare(white), 0);
    // The adapted white is the inverse of the tag's matrix applied to D50. The tolerance leaves
    // room for the rounding of the entries to 1/65536.
    EXPECT_NEAR(chad.GetAdaptedWhite()[0], 0.95045, 2e-4);
    EXPECT_NEAR(chad.GetAdaptedWhite()[2], 1.08905, 2e-4);
    // The Bradford matrix is not symmetric, so a reader that took the values column by column
    // would fail here.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(chad.GetMatrix(0)[3 * r + c], bradford.v[r].n[c], 1e-4);
    // M3 is Bradford from the adapted white to D50: the tag's own matrix again.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(chad.GetMatrix(2)[3 * r + c], bradford.v[r].n[c], 1e-4);
    // An arbitrary colour and the D50 white itself. Forward and then reverse must bring the white
    // back.
    float px[8] = {0.2f, 0.4f, 0.6f, 0, 0.9642f, 1.0f, 0.8249f, 0};
    chad.ApplyForward(px, 2);
    EXPECT_NEAR(px[0], 0.2f, 2e-5);
    EXPECT_NEAR(px[1], 0.4f, 2e-5);
    EXPECT_NEAR(px[2], 0.6f, 2e-5);
    chad.ApplyReverse(px, 2);
    EXPECT_NEAR(px[4], 0.9642f, 2e-5);
    EXPECT_NEAR(px[6], 0.8249f, 2e-5);

    TTP_ChromaticAdaptation copy;
    ASSERT_EQ(chad.CopyTo(copy), 0);
    // The copy is not prepared again, so CopyTo has to carry the computed matrices along with the
    // tag values.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(copy.GetMatrix(i)[k], chad.GetMatrix(i)[k]);
    EXPECT_EQ(Serialised(copy), t.b);
}

TEST(ChromaticAdaptation, AdaptationMatrixMatchesLittleCms)
{
    // The pairs include a white with itself, which must give the identity, and a white with Y =
    // 0.5, which shows that the whites are used as given and not scaled to Y = 1.
    const cmsCIEXYZ whites[] = {{0.95045, 1.0, 1.08905}, {0.9642, 1.0, 0.8249}, {1.0985, 1.0, 0.3558},
                                {0.9807, 1.0, 1.1822}, {0.3, 0.5, 0.2}};
    for (const auto& s : whites) {
        for (const auto& d : whites) {
            const cmsMAT3 ref = LcmsBradford(s, d);
            const float src[3] = {float(s.X), float(s.Y), float(s.Z)};
            const float dst[3] = {float(d.X), float(d.Y), float(d.Z)};
            float out[9], inverse[9];
            ASSERT_EQ(AdaptationMatrix(src, dst, out, inverse, nullptr), 0);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(out[3 * r + c], ref.v[r].n[c], 1e-5);
            // The inverse takes the destination white back to the source.
            for (int r = 0; r < 3; ++r)
                EXPECT_NEAR(inverse[3 * r] * dst[0] + inverse[3 * r + 1] * dst[1] + inverse[3 * r + 2] * dst[2],
                            src[r], 1e-5);
        }
    }
}

} // namespace
