// The tag directory and the models' tag lists: directories laid out as profiles are read back by
// LittleCMS tag by tag against the profiles they came from, and reloaded by this library.
#include "color_profile.h"
#include "icc_numbers.h"
#include "lcms_fixtures.h"
#include "profile_writer.h"
#include "tag_directory.h"
#include "trc_models.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace lcms_fixtures;

const std::string kIcc = "/usr/share/color/icc/";
constexpr uint32_t kXYZ = IccSignature("XYZ ");
constexpr uint32_t kLab = IccSignature("Lab ");
constexpr uint32_t kRGB = IccSignature("RGB ");
constexpr uint32_t kCMYK = IccSignature("CMYK");

// Follows one directory through its states: empty, freshly sized, filled, shared, overwritten and
// cleared. Calls return 0 on success and 1 on refusal.
TEST(TagDirectory, EntriesDataAndShares)
{
    TagDirectory d;
    // A directory of no entries is valid; even index 0 is then out of range and must be refused.
    EXPECT_EQ(d.Init(0), 0);
    EXPECT_EQ(d.count, 0u);
    EXPECT_EQ(d.entries, nullptr);
    EXPECT_EQ(d.SetEntry(0, 1), 1);
    EXPECT_EQ(d.SetData(0, nullptr, 0), 1);

    ASSERT_EQ(d.Init(4), 0);
    for (uint32_t i = 0; i < 4; ++i) {
        // No share is -1 because 0 is a valid index; AssembleProfile takes any value from 0 up as
        // a share.
        EXPECT_EQ(d.shared[i], -1);
        EXPECT_EQ(d.data[i], nullptr);
        EXPECT_EQ(d.entries[i].size, 0u);
    }
    EXPECT_EQ(d.SetEntry(4, 1), 1);
    EXPECT_EQ(d.SetEntry(3, IccSignature("A2B2")), 0);
    EXPECT_EQ(d.entries[3].signature, IccSignature("A2B2"));

    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    // With a null pointer the last argument is not a size but the index of the entry to share.
    // Entry 2 may therefore name only 0 or 1, and naming itself is refused as well.
    EXPECT_EQ(d.SetData(2, nullptr, 5), 1) << "a share must point backwards";
    EXPECT_EQ(d.SetData(2, nullptr, 2), 1);
    EXPECT_EQ(d.SetData(2, nullptr, 0), 1) << "entry 0 has no data yet";
    ASSERT_EQ(d.SetData(0, bytes, 6), 0);
    EXPECT_NE(d.data[0], bytes) << "a copy";
    ASSERT_EQ(d.SetData(2, nullptr, 0), 0);
    EXPECT_EQ(d.shared[2], 0);
    EXPECT_EQ(d.entries[2].size, 6u);
    EXPECT_EQ(d.Data(2), d.data[0]);
    // Entry 2 is itself a share of entry 0. Refusing a second level means the data of a share are
    // always found in one step.
    EXPECT_EQ(d.SetData(3, nullptr, 2), 1) << "a share of a share";
    // New data replace a share, and a failed share leaves the entry empty.
    ASSERT_EQ(d.SetData(2, bytes, 3), 0);
    EXPECT_EQ(d.shared[2], -1);
    EXPECT_EQ(d.entries[2].size, 3u);
    // Entry 1 never received data, so the share fails, and the three bytes entry 2 held until now
    // are gone too.
    EXPECT_EQ(d.SetData(2, nullptr, 1), 1);
    EXPECT_EQ(d.data[2], nullptr);
    EXPECT_EQ(d.entries[2].size, 0u);
    EXPECT_EQ(d.SetData(4, bytes, 1), 1);
    d.Clear();
    EXPECT_EQ(d.count, 0u);
}

std::string Ascii(cmsHPROFILE h, cmsTagSignature sig)
{
    const auto* mlu = static_cast<const cmsMLU*>(cmsReadTag(h, sig));
    if (!mlu)
        return "<none>";
    char text[1024] = {};
    cmsMLUgetASCII(mlu, "en", "US", text, sizeof text);
    return text;
}

// Gives an empty string when the holder has no plain description or its text is null, since a
// std::string must not be built from a null pointer.
std::string HeldAscii(const TTP_DescHolder& holder)
{
    const TTP_TextDescription* d = holder.GetDescription();
    return d && d->GetAscii().Data() ? d->GetAscii().Data() : "";
}

// Inputs spread over the unit cube of n channels: every combination of 0, 0.25, .., 1.
std::vector<float> Nodes(int n)
{
    std::vector<float> v;
    int total = 1;
    for (int i = 0; i < n; ++i)
        total *= 5;
    // The digits of k in base 5 choose the values, first channel fastest. For n = 3, k = 7 has the
    // digits 2, 1, 0 and gives 0.5, 0.25, 0. Three channels make 125 points, four make 625.
    for (int k = 0; k < total; ++k)
        for (int c = 0, r = k; c < n; ++c, r /= 5)
            v.push_back(float(r % 5) / 4);
    return v;
}

// Every written tag read back by LittleCMS equal to the original's.
void ExpectSameTags(const std::vector<uint8_t>& original, const std::vector<uint8_t>& written,
                    const TagDirectory& d, const ProfileModel* model)
{
    // The loop follows the directory, not the original's tag table, so a tag the model left out is
    // not noticed here; the tests check counts and order for that.
    cmsHPROFILE a = cmsOpenProfileFromMem(original.data(), cmsUInt32Number(original.size()));
    cmsHPROFILE b = cmsOpenProfileFromMem(written.data(), cmsUInt32Number(written.size()));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // One step of the 16.16 fixed-point format, the most a value may move when it is converted and
    // written again.
    const double fixedUnit = 1.0 / 65536;
    for (uint32_t i = 0; i < d.count; ++i) {
        const auto sig = cmsTagSignature(d.entries[i].signature);
        // For the trace only: a little-endian machine stores the signature's last letter first, so
        // the four bytes are read backwards to give "wtpt" and not "tptw".
        const std::string name(reinterpret_cast<const char*>(&d.entries[i].signature), 4);
        SCOPED_TRACE(std::string(name.rbegin(), name.rend()));
        // Fatal, so the cases below can use the written profile's tag without a null check.
        ASSERT_NE(cmsReadTag(b, sig), nullptr);
        switch (uint32_t(sig)) {
        case IccSignature("wtpt"):
        case IccSignature("rXYZ"):
        case IccSignature("gXYZ"):
        case IccSignature("bXYZ"): {
            const auto* x = static_cast<const cmsCIEXYZ*>(cmsReadTag(a, sig));
            const auto* y = static_cast<const cmsCIEXYZ*>(cmsReadTag(b, sig));
            EXPECT_NEAR(x->X, y->X, fixedUnit);
            EXPECT_NEAR(x->Y, y->Y, fixedUnit);
            EXPECT_NEAR(x->Z, y->Z, fixedUnit);
            break;
        }
        case IccSignature("chad"): {
            const auto* x = static_cast<const double*>(cmsReadTag(a, sig));
            const auto* y = static_cast<const double*>(cmsReadTag(b, sig));
            for (int k = 0; k < 9; ++k)
                EXPECT_NEAR(x[k], y[k], fixedUnit);
            break;
        }
        case IccSignature("rTRC"):
        case IccSignature("gTRC"):
        case IccSignature("bTRC"): {
            const auto* x = static_cast<const cmsToneCurve*>(cmsReadTag(a, sig));
            const auto* y = static_cast<const cmsToneCurve*>(cmsReadTag(b, sig));
            // The last step, 256 * 256 = 65536, does not fit in 16 bits and is limited to 65535,
            // so the curve's end point is tested too.
            for (int k = 0; k <= 256; ++k)
                EXPECT_EQ(cmsEvalToneCurve16(x, cmsUInt16Number(std::min(65535, k * 256))),
                          cmsEvalToneCurve16(y, cmsUInt16Number(std::min(65535, k * 256))));
            break;
        }
        case IccSignature("desc"):
        case IccSignature("dmnd"):
        case IccSignature("dmdd"):
        case IccSignature("cprt"):
            EXPECT_EQ(Ascii(a, sig), Ascii(b, sig));
            break;
        case IccSignature("pseq"): {
            // LittleCMS does not read back the sequence it wrote into the fixture, so the
            // written one is compared with the records this library read.
            const auto* link = dynamic_cast<const DeviceLinkModel*>(model);
            ASSERT_NE(link, nullptr);
            const TTP_ProfileSeq& seq = link->GetSequence();
            const auto* y = static_cast<const cmsSEQ*>(cmsReadTag(b, sig));
            // Fatal, because the loop uses LittleCMS's count to index this library's records.
            ASSERT_EQ(y->n, seq.GetCount());
            for (cmsUInt32Number k = 0; k < y->n; ++k) {
                const ProfileSeqRecord* r = seq.GetRecord(k);
                EXPECT_EQ(uint32_t(y->seq[k].deviceMfg), r->deviceManufacturer);
                EXPECT_EQ(uint32_t(y->seq[k].technology), r->technology);
                char model[256] = {}, maker[256] = {};
                cmsMLUgetASCII(y->seq[k].Model, "en", "US", model, sizeof model);
                cmsMLUgetASCII(y->seq[k].Manufacturer, "en", "US", maker, sizeof maker);
                EXPECT_EQ(std::string(model), HeldAscii(r->modelDescription));
                EXPECT_EQ(std::string(maker), HeldAscii(r->manufacturerDescription));
            }
            break;
        }
        // Every signature without a case above ends here and is cast to a pipeline. cmsReadTag
        // returns an untyped pointer, so a tag of another kind needs its own case before a model
        // may write it.
        default: {  // the LUT tags
            auto* x = static_cast<cmsPipeline*>(cmsReadTag(a, sig));
            auto* y = static_cast<cmsPipeline*>(cmsReadTag(b, sig));
            ASSERT_NE(x, nullptr);
            ASSERT_EQ(cmsPipelineInputChannels(x), cmsPipelineInputChannels(y));
            ASSERT_EQ(cmsPipelineOutputChannels(x), cmsPipelineOutputChannels(y));
            const int in = int(cmsPipelineInputChannels(x)), out = int(cmsPipelineOutputChannels(x));
            const std::vector<float> nodes = Nodes(in);
            // Steps one point at a time, as the nodes hold the input channels of each point side
            // by side.
            for (size_t k = 0; k < nodes.size(); k += size_t(in)) {
                float p[16] = {}, q[16] = {};
                cmsPipelineEvalFloat(&nodes[k], p, x);
                cmsPipelineEvalFloat(&nodes[k], q, y);
                // Allows one 16-bit code of difference, and stops at the first failure so that a
                // wrong table does not report every node.
                for (int c = 0; c < out; ++c)
                    ASSERT_NEAR(p[c], q[c], 1.0 / 65535) << k << " " << c;
            }
        }
        }
    }
    cmsCloseProfile(a);
    cmsCloseProfile(b);
}

// The profile written from its model, checked against the original and reloaded with the same
// conversions. The directory is kept for the caller.
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& original, TagDirectory& d, uint32_t device,
                               uint32_t pcs, int channels)
{
    // p stays alive through the whole function: its model writes the directory, supplies the
    // sequence to ExpectSameTags and serves as the reference for the reloaded profile.
    ColorProfile p;
    EXPECT_EQ(p.LoadProfile(original.data(), -1, uint32_t(original.size())), 0);
    EXPECT_EQ(p.GetModel()->WriteTags(&d), 0);
    // The original's header is reused, so the reloaded profile has the same class and colour
    // spaces, and differences can only come from the tags.
    const std::vector<uint8_t> written = AssembleProfile(original.data(), d);
    ExpectSameTags(original, written, d, p.GetModel());

    ColorProfile q;
    EXPECT_EQ(q.LoadProfile(written.data(), -1, uint32_t(written.size())), 0);
    EXPECT_EQ(q.GetProfileKind(), p.GetProfileKind());
    std::vector<float> a, b;
    const std::vector<float> nodes = Nodes(channels);
    for (size_t k = 0; k < nodes.size(); k += size_t(channels)) {
        // Pixels are four floats wide whatever the channel count, so a three-channel colour gets a
        // zero as its fourth.
        for (int c = 0; c < 4; ++c)
            a.push_back(c < channels ? nodes[k + size_t(c)] : 0);
    }
    b = a;
    const int count = int(a.size() / 4);
    // Both conversions work in place: a holds the original's results and b the reloaded profile's.
    EXPECT_EQ(p.Forward(device, a.data(), count, pcs), 0);
    EXPECT_EQ(q.Forward(device, b.data(), count, pcs), 0);
    for (size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(a[k], b[k], 2e-4) << k;
    // Reverse starts from the forward results, which may already differ by 2e-4, so the tolerance
    // after it is ten times wider.
    EXPECT_EQ(p.Reverse(pcs, a.data(), count, device), 0);
    EXPECT_EQ(q.Reverse(pcs, b.data(), count, device), 0);
    for (size_t k = 0; k < a.size(); ++k)
        EXPECT_NEAR(a[k], b[k], 2e-3) << k;
    return written;
}

TEST(ModelTags, MatrixTrcProfilesRoundTrip)
{
    for (const char* file : {"sRGB.icc", "LStar-RGB.icc", "compatibleWithAdobeRGB1998.icc"}) {
        SCOPED_TRACE(file);
        TagDirectory d;
        RoundTrip(FileBytes(kIcc + file), d, kRGB, kXYZ, 3);
        // A profile may produce further tags, so only the first nine are fixed. Fatal, as the loop
        // below indexes them.
        ASSERT_GE(d.count, 9u);
        const char* order[9] = {"desc", "wtpt", "cprt", "rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};
        for (int i = 0; i < 9; ++i) {
            // IccSignature takes an array of exactly five characters, which a const char pointer
            // cannot bind to, so the letters are copied into one with its terminator.
            char s[5] = {order[i][0], order[i][1], order[i][2], order[i][3], 0};
            EXPECT_EQ(d.entries[i].signature, IccSignature(reinterpret_cast<const char(&)[5]>(s))) << i;
        }
    }
}

TEST(ModelTags, OutputLutSharesItsTablesByIndex)
{
    PrinterOptions o;
    // Makes the intents use the same tables, so the model should store each table once: entries 5
    // and 6 refer to 4, and 8 and 9 to 7. RoundTrip also reads the shares through LittleCMS, which
    // proves the repeated offsets usable.
    o.distinctIntents = false;
    TagDirectory d;
    RoundTrip(PrinterProfile(o), d, kCMYK, kLab, 4);
    ASSERT_EQ(d.count, 10u);
    EXPECT_EQ(d.entries[3].signature, IccSignature("gamt"));
    EXPECT_EQ(d.entries[4].signature, IccSignature("A2B0"));
    for (uint32_t i : {5u, 6u}) {
        EXPECT_EQ(d.shared[i], 4);
        EXPECT_EQ(d.entries[i].size, d.entries[4].size);
    }
    EXPECT_EQ(d.entries[7].signature, IccSignature("B2A0"));
    EXPECT_EQ(d.shared[8], 7);
    EXPECT_EQ(d.shared[9], 7);

    // Distinct tables each have their own data; lut8 tables too.
    PrinterOptions distinct;
    // distinctIntents keeps its default here, so no entry may be a share.
    distinct.eightBitB2A = true;
    TagDirectory e;
    RoundTrip(PrinterProfile(distinct), e, kCMYK, kLab, 4);
    ASSERT_EQ(e.count, 10u);
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(e.shared[i], -1) << i;
}

TEST(ModelTags, DeviceLinkWritesItsSequence)
{
    TagDirectory d;
    // A link has no connection space of its own, so its output space, CMYK, is passed where the
    // other tests give the PCS.
    RoundTrip(DeviceLinkProfile(), d, kRGB, kCMYK, 3);
    ASSERT_EQ(d.count, 4u);
    const uint32_t order[4] = {IccSignature("desc"), IccSignature("cprt"), IccSignature("A2B0"), IccSignature("pseq")};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(d.entries[i].signature, order[i]);
}

TEST(ModelTags, ModelsWithoutASerialisedFormRefuse)
{
    // colord's v4 profiles hold 'mluc' descriptions and 'para' curves; v4 LUT profiles 'mAB '.
    for (const std::vector<uint8_t>& bytes : {FileBytes(kIcc + "colord/sRGB.icc"), V4LutProfile()}) {
        ColorProfile p;
        // Loading must succeed, so that the 1 below is a refusal to write and not the result of a
        // profile that failed to load.
        ASSERT_EQ(p.LoadProfile(bytes.data(), -1, uint32_t(bytes.size())), 0);
        TagDirectory d;
        EXPECT_EQ(p.GetModel()->WriteTags(&d), 1);
    }
    // Kinds that have no tag list.
    ColorProfile gray;
    // A gray profile loads like the others, yet its model must refuse as well.
    const auto bytes = FileBytes(kIcc + "Gray.icc");
    ASSERT_EQ(gray.LoadProfile(bytes.data(), -1, uint32_t(bytes.size())), 0);
    TagDirectory d;
    EXPECT_EQ(gray.GetModel()->WriteTags(&d), 1);
}

} // namespace
