// The processing models: intent rules against LittleCMS on generated printer profiles, shared
// tables, the reverse grid, adaptation, the matrix/TRC and gray models, synthesised profiles and
// the diagnostic prints.
#include "color_profile.h"
#include "colour_encoding.h"
#include "icc_numbers.h"
#include "lcms_fixtures.h"
#include "tag_bytes.h"
#include "trc_models.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace lcms_fixtures;

// Checks what a loaded or synthesised ColorProfile does with pixels for each rendering intent.
// Printer and reverse-grid results are compared with LittleCMS transforms on the same bytes.
// Display, gray and device link results are compared with direct calls to the model's own tables
// or with known values. Two small structs build tag sets in memory for the profiles made without a
// file. The working intent is state of the profile, so it is set before each Forward or Reverse
// whose result depends on it. Pixels are always four floats apart, while LittleCMS packs three or
// four.
constexpr uint32_t kXYZ = IccSignature("XYZ ");
constexpr uint32_t kLab = IccSignature("Lab ");
constexpr uint32_t kRGB = IccSignature("RGB ");
constexpr uint32_t kGRAY = IccSignature("GRAY");
constexpr uint32_t kCMYK = IccSignature("CMYK");
const std::string kIcc = "/usr/share/color/icc/";

// A failed ASSERT here ends Load, not the test that called it.
void Load(ColorProfile& p, const std::vector<uint8_t>& bytes)
{
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(p.LoadProfile(bytes.data(), -1, uint32_t(bytes.size())), 0);
}

// CMYK nodes of the 9-point grid: there the 4-input schemes of both sides agree.
std::vector<float> CmykNodes(int n)
{
    // A fixed seed makes the same nodes on each run. Node 3 of 0..8 becomes 3 / 8 = 0.375, and the
    // result holds 4 * n floats.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> node(0, 8);
    std::vector<float> v;
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            v.push_back(float(node(rng)) / 8.0f);
    return v;
}

TEST(ProfileModels, PrinterIntentsAgreeWithLittleCms)
{
    const std::vector<uint8_t> bytes = PrinterProfile({});
    ColorProfile p;
    Load(p, bytes);
    cmsHPROFILE lp = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
    const std::vector<float> device = CmykNodes(150);
    const int n = int(device.size() / 4);
    // Keeps the Lab values of intent 0. They serve as the input of the reverse check for each
    // intent, so all reverse tables see the same colours.
    std::vector<float> first(device.size());
    for (int intent = 0; intent <= 3; ++intent) {
        SCOPED_TRACE(intent);
        p.SetWorkingIntent(intent);
        // Intent 3 is compared in XYZ (media white scaling), the others in Lab.
        const bool toXyz = intent == 3;
        std::vector<float> ours = device;
        ASSERT_EQ(p.Forward(kCMYK, ours.data(), n, toXyz ? kXYZ : kLab), 0);
        // A copy is scaled because Forward already works on its own 0..1 copy of the same nodes.
        std::vector<float> in100(device);
        for (float& v : in100)
            v *= 100.0f;  // LittleCMS's CMYK floats run 0..100
        std::vector<float> ref(size_t(n) * 3);
        cmsHTRANSFORM x = cmsCreateTransform(lp, TYPE_CMYK_FLT, toXyz ? xyz : lab,
                                             toXyz ? TYPE_XYZ_FLT : TYPE_Lab_FLT,
                                             cmsUInt32Number(intent), cmsFLAGS_NOOPTIMIZE);
        ASSERT_NE(x, nullptr);
        cmsDoTransform(x, in100.data(), ref.data(), cmsUInt32Number(n));
        cmsDeleteTransform(x);
        // Our pixels advance by four floats and those of LittleCMS by three, hence the two index
        // steps.
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(ours[4 * i + k], ref[3 * i + k], toXyz ? 1e-4 : 0.01) << i;
        if (intent == 0) {
            first = ours;
        } else if (intent < 3) {
            // Without this check a profile that used one table for all intents could pass if the
            // fixture's tables were alike. The lightness of the first two pixels must differ by
            // more than 0.5 in sum.
            EXPECT_GT(std::fabs(ours[0] - first[0]) + std::fabs(ours[4] - first[4]), 0.5)
                << "each intent has its own table";
        }

        // The way back, from Lab, against LittleCMS's Lab input (trilinear on both sides).
        if (intent == 3)
            continue;
        // Intent 3 has left the loop by now: its forward result is XYZ, and the reverse comparison
        // is made in Lab for intents 0 to 2.
        std::vector<float> labIn, back(size_t(n) * 4);
        for (int i = 0; i < n; ++i)
            labIn.insert(labIn.end(), {first[4 * i], first[4 * i + 1], first[4 * i + 2]});
        std::vector<float> px(size_t(n) * 4, 0.0f);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                px[4 * i + k] = labIn[3 * i + k];
        ASSERT_EQ(p.Reverse(kLab, px.data(), n, kCMYK), 0);
        x = cmsCreateTransform(lab, TYPE_Lab_FLT, lp, TYPE_CMYK_FLT, cmsUInt32Number(intent),
                               cmsFLAGS_NOOPTIMIZE);
        ASSERT_NE(x, nullptr);
        cmsDoTransform(x, labIn.data(), back.data(), cmsUInt32Number(n));
        cmsDeleteTransform(x);
        for (int i = 0; i < 4 * n; ++i)
            ASSERT_NEAR(px[i], back[i] / 100.0f, 1e-3) << i;
    }
    cmsCloseProfile(lp);
    cmsCloseProfile(xyz);
    cmsCloseProfile(lab);
}

TEST(ProfileModels, SharedTablesAreOneHolder)
{
    PrinterOptions o;
    // The profile's A2B1 and A2B2 tags then link to the A2B0 data, and likewise for the B2A tags.
    o.distinctIntents = false;
    ColorProfile shared, distinct, labi;
    Load(shared, PrinterProfile(o));
    Load(distinct, PrinterProfile({}));
    Load(labi, FileBytes(kIcc + "LCMSLABI.ICM"));
    // Slots: A2B0, B2A0, A2B1, B2A1, A2B2, B2A2.
    for (ColorProfile* p : {&shared, &labi}) {
        const ProfileModel* m = p->GetModel();
        ASSERT_NE(m->GetLut(0), nullptr);
        // The pointers are compared, not the contents: tags that share data must share one holder,
        // while A2B0 and B2A0 stay separate.
        EXPECT_EQ(m->GetLut(2), m->GetLut(0));
        EXPECT_EQ(m->GetLut(4), m->GetLut(0));
        EXPECT_EQ(m->GetLut(3), m->GetLut(1));
        EXPECT_EQ(m->GetLut(5), m->GetLut(1));
        EXPECT_NE(m->GetLut(1), m->GetLut(0));
    }
    const ProfileModel* d = distinct.GetModel();
    EXPECT_NE(d->GetLut(2), d->GetLut(0));
    EXPECT_NE(d->GetLut(4), d->GetLut(2));
    // Reloading and destruction free each shared holder once (checked by the sanitizer build).
    Load(labi, FileBytes(kIcc + "LCMSLABI.ICM"));
}

TEST(ProfileModels, ReverseGridAgreesWithLittleCms)
{
    const std::vector<uint8_t> bytes = PrinterProfile({});
    ColorProfile p;
    Load(p, bytes);
    ProfileModel* m = p.GetModel();
    float* grid = nullptr;
    int count = 0;
    // The call allocates the grid, which this test releases with delete[] below.
    ASSERT_EQ(m->SampleReverseGrid(1, 0, kCMYK, kLab, &grid, &count), 0);
    ASSERT_EQ(count, kReverseGridCount);
    ASSERT_NE(grid, nullptr);

    // The same PCS nodes in the order the model samples them, so entry i of both results belongs
    // to the same colour. The fourth float of each node is dropped for LittleCMS.
    float* lab = MakePcsGrid(kLab, 2);
    std::vector<float> labIn;
    for (int i = 0; i < count; ++i)
        labIn.insert(labIn.end(), {lab[4 * i], lab[4 * i + 1], lab[4 * i + 2]});
    delete[] lab;
    cmsHPROFILE lp = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    cmsHPROFILE labProfile = cmsCreateLab2Profile(nullptr);
    cmsHTRANSFORM x = cmsCreateTransform(labProfile, TYPE_Lab_FLT, lp, TYPE_CMYK_16, 0, cmsFLAGS_NOOPTIMIZE);
    std::vector<uint16_t> ref(size_t(count) * 4);
    cmsDoTransform(x, labIn.data(), ref.data(), cmsUInt32Number(count));
    cmsDeleteTransform(x);
    cmsCloseProfile(lp);
    cmsCloseProfile(labProfile);
    double worst = 0;
    for (int i = 0; i < 4 * count; ++i) {
        // The grid holds whole 8-bit codes as floats. Dividing a 16-bit reference by 257 gives the
        // same scale, since 65535 / 257 = 255.
        ASSERT_EQ(grid[i], std::floor(grid[i]));  // whole numbers
        worst = std::max(worst, std::fabs(grid[i] - ref[i] / 257.0));
    }
    // The limit is in 8-bit codes, so a channel may differ by 2 of 255.
    EXPECT_LE(worst, 2.0);
    // Released before the next call, which overwrites the pointer with null when it refuses.
    delete[] grid;

    EXPECT_EQ(m->SampleReverseGrid(0, 0, kCMYK, kLab, &grid, &count), 1);
    EXPECT_EQ(grid, nullptr);
    // The gamut table takes and gives plain 0..1 channels.
    float gamut[8] = {0.5f, 0.5f, 0.5f, 0, 0.5f, 0.9f, 0.1f, 0};
    // The result replaces the first channel: low for the near-neutral first pixel, which is in
    // gamut, and high for the strongly coloured second one.
    EXPECT_EQ(m->GamutCheck(gamut, 2), 0);
    EXPECT_LT(gamut[0], 0.5f);
    EXPECT_GT(gamut[4], 0.5f);

    // Kinds without a reverse grid.
    ColorProfile srgb;
    Load(srgb, FileBytes(kIcc + "sRGB.icc"));
    // A matrix/TRC profile has no reverse table to sample.
    EXPECT_EQ(srgb.GetModel()->SampleReverseGrid(1, 0, kRGB, kXYZ, &grid, &count), 1);
    EXPECT_EQ(srgb.GetReverseGridPoints(), 0);
}

// A 'curv' tag with no entries: the identity.
std::vector<uint8_t> IdentityCurve()
{
    tag_bytes::Bytes b;
    b.sig("curv").u32(0).u32(0);
    return b.b;
}

std::vector<uint8_t> XyzTag(float X, float Y, float Z)
{
    tag_bytes::Bytes b;
    b.sig("XYZ ").u32(0).s15(X).s15(Y).s15(Z);
    return b.b;
}

// Holds the tags and header of an RGB monitor profile. redX lets a test put an unusual number into
// the matrix without repeating the rest.
struct SynthesisedMonitor {
    MatrixTrcTagSet set;
    uint32_t words[32];
    explicit SynthesisedMonitor(float redX = 0.4361f)
    {
        const auto curve = IdentityCurve();
        for (TTP_CurveHolder* c : {&set.rTRC, &set.gTRC, &set.bTRC})
            EXPECT_GT(c->Read(curve.data(), -1, uint32_t(curve.size())), 0u);
        // The three colorants add up to the white point: in Y, 0.2225 + 0.7169 + 0.0606 = 1.0.
        // That is what lets the test expect white for an RGB of 1, 1, 1.
        auto r = XyzTag(redX, 0.2225f, 0.0139f), g = XyzTag(0.3851f, 0.7169f, 0.0971f),
             b = XyzTag(0.1431f, 0.0606f, 0.7141f), w = XyzTag(0.9642f, 1.0f, 0.8249f);
        EXPECT_GT(set.rXYZ.Read(r.data(), -1, uint32_t(r.size())), 0u);
        EXPECT_GT(set.gXYZ.Read(g.data(), -1, uint32_t(g.size())), 0u);
        EXPECT_GT(set.bXYZ.Read(b.data(), -1, uint32_t(b.size())), 0u);
        EXPECT_GT(set.wtpt.Read(w.data(), -1, uint32_t(w.size())), 0u);
        EXPECT_EQ(set.cprt.SetText("synthesised"), 0);
        EXPECT_EQ(set.desc.SetTexts("monitor", nullptr, nullptr, 0, 0), 0);
        IccHeader h;
        MakeDefaultHeader(&h);
        h.deviceClass = IccSignature("mntr");
        h.colorSpace = kRGB;
        h.pcs = kXYZ;
        // The header is 128 bytes, so it fills the 32 words exactly. Tests change a field by its
        // word: 4 is the colour space at byte 16, 5 the PCS at byte 20 and 9 the 'acsp' signature
        // at byte 36.
        std::memcpy(words, &h, sizeof words);
    }
};

TEST(ProfileModels, MatrixTrcFromATagSet)
{
    SynthesisedMonitor s;
    ColorProfile p;
    ASSERT_EQ(p.CreateMatrixTrc(s.set, s.words), 0);
    EXPECT_EQ(p.GetProfileKind(), 5);
    EXPECT_STREQ(p.GetName().Data(), "sample - 3cm.icc");
    EXPECT_EQ(p.GetWorkingIntent(), 0);
    float white[3];
    p.GetIlluminant(white);
    EXPECT_NEAR(white[0], 0.9642, 1e-4);
    float px[4] = {1, 1, 1, 0};
    ASSERT_EQ(p.Forward(kRGB, px, 1, kXYZ), 0);
    EXPECT_NEAR(px[0], 0.4361 + 0.3851 + 0.1431, 1e-4);
    EXPECT_NEAR(px[1], 0.2225 + 0.7169 + 0.0606, 1e-4);
    // px still holds the XYZ from Forward, so this completes the round trip back to white.
    ASSERT_EQ(p.Reverse(kXYZ, px, 1, kRGB), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(px[i], 1.0, 1e-4);

    uint16_t table[256];
    // An identity ramp over 16 bits: 255 * 257 = 65535. The curves are identities too, so the
    // export must leave the entries as they are.
    for (int i = 0; i < 256; ++i)
        table[i] = uint16_t(i * 257);
    int32_t m[9];
    ASSERT_EQ(p.GetModel()->ExportMatrixTrc(table, 1, m), 0);
    EXPECT_EQ(table[255], 65535);
    EXPECT_EQ(table[128], 128 * 257);
    EXPECT_EQ(m[0], 28580);  // the tag's s15Fixed16 value exactly: ceil leaves it
    // The matrix runs row by row with one colorant per column, so this is green's X: 0.3851 *
    // 65536 = 25237.9, which the tag stores as 25238.
    EXPECT_EQ(m[1], 25238);
    // Indices 0 and 1 are accepted in this test; 3 is refused.
    EXPECT_EQ(p.GetModel()->ExportMatrixTrc(table, 3, m), 1);

    // Refusals: the header, a singular matrix, an entry that s15Fixed16 export cannot carry.
    ColorProfile q;
    uint32_t words[32];
    std::memcpy(words, s.words, sizeof words);
    // Each refusal gets one fault at a time, so the signature is put back before the colour space
    // is changed.
    words[9] = 0;
    EXPECT_EQ(q.CreateMatrixTrc(s.set, words), 1);
    words[9] = IccSignature("acsp");
    words[4] = kCMYK;
    EXPECT_EQ(q.CreateMatrixTrc(s.set, words), 1);
    EXPECT_FALSE(q.IsLoaded());
    // Red's X is 0 already; the tag read below clears its Y and Z as well, which leaves a zero
    // column and no inverse.
    SynthesisedMonitor singular(0.0f);
    auto zero = XyzTag(0, 0, 0);
    ASSERT_GT(singular.set.rXYZ.Read(zero.data(), -1, uint32_t(zero.size())), 0u);
    EXPECT_EQ(q.CreateMatrixTrc(singular.set, singular.words), 1);
    EXPECT_FALSE(q.IsLoaded());
    // Export rounds up: a value between two s15Fixed16 steps goes to the step above.
    SynthesisedMonitor between;
    const float red[3] = {0.30001f, 0.2225f, 0.0139f};
    // SetValues puts the float in directly. Going through tag bytes would first round it to an
    // s15Fixed16 step, and there would be nothing left to round up.
    ASSERT_EQ(between.set.rXYZ.SetValues(1, red), 0);
    ASSERT_EQ(q.CreateMatrixTrc(between.set, between.words), 0);
    ASSERT_EQ(q.GetModel()->ExportMatrixTrc(table, 0, m), 0);
    EXPECT_EQ(m[0], 19662);  // 0.30001 x 65536 = 19661.46
    SynthesisedMonitor wide(2.0f);
    // A red X of 2.0 can be inverted, so the profile is accepted and just the export refuses it.
    ASSERT_EQ(q.CreateMatrixTrc(wide.set, wide.words), 0);
    EXPECT_EQ(q.GetModel()->ExportMatrixTrc(table, 0, m), 1);
}

TEST(ProfileModels, MatrixProfileUsesItsTableOnlyForIntentZero)
{
    const std::vector<uint8_t> bytes = MatrixProfileWithA2B0();
    ColorProfile p;
    Load(p, bytes);
    ASSERT_EQ(p.GetProfileKind(), 5);
    const float in[4] = {0.3f, 0.6f, 0.2f, 0};
    float table[4], matrix[4], viaLut[4];
    std::memcpy(table, in, sizeof in);
    std::memcpy(matrix, in, sizeof in);
    std::memcpy(viaLut, in, sizeof in);
    p.SetWorkingIntent(0);
    // Intent 0 must match slot 0 evaluated directly, to the last bit.
    p.Forward(kRGB, table, 1, kXYZ);
    p.SetWorkingIntent(1);
    p.Forward(kRGB, matrix, 1, kXYZ);
    p.GetModel()->GetLut(0)->Evaluate(kRGB, viaLut, 1, kXYZ);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(table[i], viaLut[i]);
    // Gamma 1 curves: the matrix alone.
    const float* mm = static_cast<MatrixTrcModel*>(p.GetModel())->GetMatrix();
    // Elements 3 to 5 are the matrix row for Y, so this is Y computed by hand from the linear
    // input.
    EXPECT_NEAR(matrix[1], mm[3] * in[0] + mm[4] * in[1] + mm[5] * in[2], 1e-5);
    // The fixture's table gives other values than its matrix. If they agreed, the test could not
    // tell which path was taken.
    EXPECT_GT(std::fabs(matrix[1] - table[1]), 0.01);
}

TEST(ProfileModels, DisplayIntentsAndAdaptation)
{
    ColorProfile plain, adapted;
    Load(plain, V4LutProfile());
    Load(adapted, V4LutProfile(true));
    ASSERT_EQ(adapted.GetProfileKind(), 6);
    ASSERT_NE(adapted.GetModel()->GetChad(), nullptr);
    // Sets the intent on the profile it is given and leaves it set, so later calls on that profile
    // must choose their own.
    auto forward = [](ColorProfile& p, int intent) {
        std::vector<float> px = {0.2f, 0.5f, 0.8f, 0, 0.9f, 0.1f, 0.4f, 0};
        p.SetWorkingIntent(intent);
        p.Forward(kRGB, px.data(), 2, kLab);
        return px;
    };
    EXPECT_EQ(forward(plain, 2), forward(plain, 0)) << "no A2B2: intent 2 is A2B0";
    // Intent 7 evaluates A2B0 alone; intents 0 to 3 adapt after the table.
    std::vector<float> raw = {0.2f, 0.5f, 0.8f, 0, 0.9f, 0.1f, 0.4f, 0};
    // The table called directly, without the model's adaptation, gives the reference for intent 7.
    adapted.GetModel()->GetLut(0)->Evaluate(kRGB, raw.data(), 2, kLab);
    EXPECT_EQ(forward(adapted, 7), raw);
    EXPECT_GT(std::fabs(forward(adapted, 0)[2] - raw[2]), 0.1);

    // Reverse applies the adaptation first whatever the intent.
    std::vector<float> lab = {60, 10, -20, 0};
    // The steps of Reverse done by hand: Lab to XYZ, the inverse adaptation, back to Lab, then
    // B2A0 in slot 1. The intent is 7 on purpose, since Forward skips the adaptation for it and
    // Reverse must not.
    std::vector<float> manual = lab;
    adapted.SetWorkingIntent(7);
    adapted.Reverse(kLab, lab.data(), 1, kRGB);
    const float w[3] = {0.9642f, 1.0f, 0.8249f};
    LabToXyzPixels(manual.data(), 1, w[0], w[1], w[2]);
    adapted.GetModel()->GetChad()->ApplyReverse(manual.data(), 1);
    XyzToLabPixels(manual.data(), 1, w[0], w[1], w[2]);
    adapted.GetModel()->GetLut(1)->Evaluate(kLab, manual.data(), 1, kRGB);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(lab[i], manual[i], 1e-6);

    // A 'chad' of eight values cannot be prepared: it is dropped and nothing adapts.
    std::vector<uint8_t> eight = V4LutProfile(true);
    const int e = FindEntry(eight, IccSignature("chad"));
    ASSERT_GE(e, 0);
    // The table entries start at byte 132 and take 12 bytes each: signature, offset and size.
    // Writing 8 + 8 * 4 = 40 into the size leaves the 8-byte tag header and eight of the nine
    // matrix values.
    PutBe32(&eight[132 + 12 * e + 8], 8 + 8 * 4);
    ColorProfile dropped;
    Load(dropped, eight);
    EXPECT_EQ(dropped.GetModel()->GetChad(), nullptr);
    // Without the adaptation the result is exactly that of the profile that never had one.
    EXPECT_EQ(forward(dropped, 0), forward(plain, 0));

    // A colour-space profile loads and leaves pixels as they are.
    ColorProfile space;
    Load(space, V4LutProfile(true, true));
    ASSERT_EQ(space.GetProfileKind(), 10);
    std::vector<float> px = {0.2f, 0.5f, 0.8f, 0};
    // Both directions report success although they change nothing.
    EXPECT_EQ(space.Forward(kRGB, px.data(), 1, kLab), 0);
    EXPECT_EQ(space.Reverse(kLab, px.data(), 1, kRGB), 0);
    EXPECT_EQ(px, (std::vector<float>{0.2f, 0.5f, 0.8f, 0}));
}

TEST(ProfileModels, GrayClipsToWhiteExceptAbsolute)
{
    ColorProfile p;
    // The media white has Y 1.05, above the PCS white, so an unclipped result is easy to tell from
    // a clipped one.
    Load(p, GrayProfile({1.0, 1.05, 0.9}));
    ASSERT_EQ(p.GetProfileKind(), 4);
    float px[8] = {1, 0, 0, 0, 0.999f, 0, 0, 0};
    p.SetWorkingIntent(0);
    ASSERT_EQ(p.Forward(kGRAY, px, 2, kXYZ), 0);
    // The limit is the X of the D50 white, and the Y of full gray must come out as 1.
    EXPECT_LE(px[0], 0.9642f);
    EXPECT_LE(px[4], 0.9642f);
    EXPECT_FLOAT_EQ(px[1], 1.0f);
    float abs[4] = {1, 0, 0, 0};
    p.SetWorkingIntent(3);
    ASSERT_EQ(p.Forward(kGRAY, abs, 1, kXYZ), 0);
    EXPECT_NEAR(abs[1], 1.05, 1e-4);  // media white above the PCS white, not clipped
    // Reverse at the same intent must undo the media white scaling, which takes Y 1.05 back to
    // gray 1.0.
    ASSERT_EQ(p.Reverse(kXYZ, abs, 1, kGRAY), 0);
    EXPECT_NEAR(abs[0], 1.0, 1e-3);
}

// An output-LUT tag set of identity-shaped tables.
struct OutputSet {
    // B2A1, A2B2 and B2A2 are left empty on purpose, so the profile has to share the tables of
    // intent 0 for them. A2B1 has 3 grid points where A2B0 has 2.
    OutputLutTagSet set;
    uint32_t words[32];
    explicit OutputSet(int gamutOutputs)
    {
        EXPECT_EQ(set.A2B0.CreateLut(2, 4, 3, 2), 0);
        EXPECT_EQ(set.B2A0.CreateLut(2, 3, 4, 2), 0);
        EXPECT_EQ(set.A2B1.CreateLut(2, 4, 3, 3), 0);
        // A gamut table must have one output; the test passes 2 to get a set that is refused.
        EXPECT_EQ(set.gamt.CreateLut(2, 3, uint8_t(gamutOutputs), 2), 0);
        auto w = XyzTag(0.93f, 0.96f, 0.80f);
        EXPECT_GT(set.wtpt.Read(w.data(), -1, uint32_t(w.size())), 0u);
        EXPECT_EQ(set.cprt.SetText("synthesised"), 0);
        EXPECT_EQ(set.desc.SetTexts("printer", nullptr, nullptr, 0, 0), 0);
        IccHeader h;
        MakeDefaultHeader(&h);
        h.deviceClass = IccSignature("prtr");
        h.colorSpace = kCMYK;
        h.pcs = kLab;
        std::memcpy(words, &h, sizeof words);
    }
};

TEST(ProfileModels, OutputLutFromATagSet)
{
    ColorProfile p;
    Load(p, PrinterProfile({}));
    // The id is taken before the refused call, so the check shows that the loaded profile was not
    // replaced.
    const uint32_t id = p.GetId();
    OutputSet bad(2);
    EXPECT_EQ(p.CreateOutputLut(bad.set, bad.words), 1);
    EXPECT_EQ(p.GetId(), id) << "a refused set leaves the profile as it was";
    EXPECT_EQ(p.GetProfileKind(), 8);

    OutputSet good(1);
    ASSERT_EQ(p.CreateOutputLut(good.set, good.words), 0);
    EXPECT_STREQ(p.GetName().Data(), "sample - outputcolor.icc");
    EXPECT_EQ(p.GetProfileKind(), 8);
    const ProfileModel* m = p.GetModel();
    EXPECT_NE(m->GetLut(2), m->GetLut(0)) << "A2B1 copied";
    EXPECT_EQ(m->GetLut(4), m->GetLut(0)) << "A2B2 shares A2B0";
    EXPECT_EQ(m->GetLut(5), m->GetLut(1));
    float px[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(p.Forward(kCMYK, px, 1, kLab), 0);

    // A reverse table of four inputs cannot give the reverse grid.
    OutputSet four(1);
    // With a CMYK PCS in the header, the tables below need four channels on that side as well, and
    // the gamut table four inputs. The set is then consistent and is accepted.
    four.words[5] = kCMYK;  // a device link-like pair of four-channel spaces
    ASSERT_EQ(four.set.A2B0.CreateLut(2, 4, 4, 2), 0);
    ASSERT_EQ(four.set.B2A0.CreateLut(2, 4, 4, 2), 0);
    ASSERT_EQ(four.set.A2B1.CreateLut(2, 4, 4, 2), 0);
    ASSERT_EQ(four.set.gamt.CreateLut(2, 4, 1, 2), 0);
    ColorProfile q;
    ASSERT_EQ(q.CreateOutputLut(four.set, four.words), 0);
    float* grid = nullptr;
    int count = 0;
    // The reverse grid is made of three-channel PCS nodes, which do not fit a table of four
    // inputs. The count is set even though the call refuses.
    EXPECT_EQ(q.GetModel()->SampleReverseGrid(1, 0, kCMYK, kLab, &grid, &count), 1);
    EXPECT_EQ(count, kReverseGridCount);
}

TEST(ProfileModels, DeviceLinkEvaluatesItsTableWhateverTheIntent)
{
    ColorProfile p;
    Load(p, DeviceLinkProfile());
    ASSERT_EQ(p.GetProfileKind(), 9);
    std::vector<float> a = {0.2f, 0.4f, 0.6f, 0}, b = a, raw = a;
    // The intent changes between the two calls while the input stays the same, and both results
    // must equal the table evaluated directly.
    p.SetWorkingIntent(0);
    ASSERT_EQ(p.Forward(kRGB, a.data(), 1, kCMYK), 0);
    p.SetWorkingIntent(3);
    ASSERT_EQ(p.Forward(kRGB, b.data(), 1, kCMYK), 0);
    p.GetModel()->GetLut(0)->Evaluate(kRGB, raw.data(), 1, kCMYK);
    EXPECT_EQ(a, raw);
    EXPECT_EQ(b, raw);
    // The fourth float went in as 0, so a positive value shows that the black channel was written.
    EXPECT_GT(a[3], 0.0f);
    std::vector<float> back = a;
    // A device link has no way back: Reverse reports success and leaves the pixels alone.
    EXPECT_EQ(p.Reverse(kCMYK, back.data(), 1, kRGB), 0);
    EXPECT_EQ(back, a);
}

// Runs one of the two print methods into a temporary file and returns the text, up to 4096 bytes.
std::string Printed(ProfileModel* m, bool description)
{
    FILE* f = std::tmpfile();
    if (description)
        m->PrintTextDescription(f);
    else
        m->PrintCprt(f);
    std::string s(4096, '\0');
    std::rewind(f);
    // The string is allocated at full size for fread and then cut to the number of bytes read.
    s.resize(std::fread(s.data(), 1, s.size(), f));
    std::fclose(f);
    return s;
}

TEST(ProfileModels, DiagnosticPrints)
{
    ColorProfile v2, v4;
    Load(v2, FileBytes(kIcc + "sRGB.icc"));
    Load(v4, FileBytes(kIcc + "colord/sRGB.icc"));
    EXPECT_EQ(Printed(v2.GetModel(), false), "no copyright, use freely\n");
    // Finding the text at position 0 makes this a test of how the output begins. The version 2
    // description prints as ASCII text, and the version 4 one as numbered language records.
    EXPECT_EQ(Printed(v2.GetModel(), true).rfind("ASCII(", 0), 0u);
    const std::string mluc = Printed(v4.GetModel(), true);
    EXPECT_EQ(mluc.rfind("[0]:\nlanguageCode=", 0), 0u) << mluc;
    EXPECT_NE(mluc.find("data[0]:\n"), std::string::npos);
}

} // namespace
