// The tags of the real profiles Debian ships (icc-profiles-free and colord-data), each read from
// the memory image and from a descriptor, and checked against LittleCMS's reading of the same
// tags: curves and their inverses, XYZ values, the adaptation matrix, descriptions and
// localised texts. Every tag that has a serialised form is also written and read back.
#include "curve_tags.h"
#include "icc_numbers.h"
#include "text_tags.h"
#include "xyz_tags.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

uint32_t Be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A folder that cannot be opened gives an empty list, which the tests below take as a reason to
// skip. Subfolders are not searched.
std::vector<std::string> ProfilesIn(const std::string& dir)
{
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        std::string lower = name;
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower.size() > 4 && (lower.ends_with(".icc") || lower.ends_with(".icm")))
            out.push_back(dir + "/" + name);
    }
    closedir(d);
    // readdir promises no order, so sorting keeps the sequence of checks and messages the same
    // from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint8_t> Load(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Takes over the block Serialize returns and releases it with free, so the caller only handles a
// vector. A count of zero gives an empty vector, which RoundTrip reads as a tag without a
// serialised form.
template <typename T>
std::vector<uint8_t> Serialised(T& tag)
{
    uint32_t n = 0;
    uint8_t* p = tag.Serialize(&n);
    std::vector<uint8_t> v(p, p + n);
    std::free(p);
    return v;
}

// Counts of the checks that ran to their end: a fatal assertion leaves a check before its
// increment. The tests demand minimum counts, so a type that is no longer recognised fails there
// instead of passing unnoticed.
struct Tally {
    int curves = 0, paras = 0, inverses = 0, xyz = 0, chad = 0, desc = 0, mluc = 0, text = 0;
};

// A tag found in the table, its size already limited to the bytes the profile holds.
struct Tag {
    uint32_t signature, offset, size, type;
};

class ProfileChecker {
public:
    // Opens the profile three ways: as bytes, as a LittleCMS handle and as a descriptor. Fatal
    // assertions cannot be used in a constructor, so Run tests all three results before anything
    // relies on them.
    ProfileChecker(const std::string& path, Tally& tally) : path_(path), tally_(tally)
    {
        bytes_ = Load(path);
        ctx_ = cmsCreateContext(nullptr, nullptr);
        cmsSetLogErrorHandlerTHR(ctx_, nullptr);
        lcms_ = cmsOpenProfileFromMemTHR(ctx_, bytes_.data(), cmsUInt32Number(bytes_.size()));
        fd_ = FileOpen(path.c_str(), O_RDONLY, 0);
    }
    // The profile was opened in ctx_, so it is closed before the context is deleted. Closing it
    // also ends the life of the tag structures cmsReadTag returned, which is why the checks do not
    // free them.
    ~ProfileChecker()
    {
        if (lcms_)
            cmsCloseProfile(lcms_);
        cmsDeleteContext(ctx_);
        if (fd_ >= 0)
            FileClose(fd_);
    }

    // Walks the tag table. A fatal assertion here ends the profile, while one inside Check ends
    // only that tag's check and the loop goes on to the next.
    void Run()
    {
        ASSERT_GE(bytes_.size(), 132u) << path_;
        ASSERT_NE(lcms_, nullptr) << path_;
        // Descriptors 0 to 2 are normally the standard streams, so a file opened here is expected
        // at 3 or above.
        ASSERT_GE(fd_, 3) << path_;
        const uint32_t n = Be32(&bytes_[128]);
        // The product is taken in 64 bits: a count of 357913942 times 12 would wrap to 8 in 32
        // bits and pass the check.
        ASSERT_LE(132 + uint64_t(n) * 12, bytes_.size());
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = &bytes_[132 + 12 * i];
            Tag t{Be32(e), Be32(e + 4), Be32(e + 8), 0};
            ASSERT_LE(t.offset, bytes_.size()) << path_;
            // The assertion above keeps this subtraction from going below zero. In a file of 1000
            // bytes, a tag at offset 900 that claims 200 bytes is cut to 100.
            t.size = std::min<uint32_t>(t.size, uint32_t(bytes_.size()) - t.offset);
            // A tag too short to hold its type signature keeps type 0, which Check ignores.
            if (t.size >= 4)
                t.type = Be32(&bytes_[t.offset]);
            SCOPED_TRACE(path_ + " tag " + Text(t.signature) + " of type " + Text(t.type));
            Check(t);
        }
    }

private:
    static std::string Text(uint32_t sig)
    {
        char s[5];
        SignatureToText(sig, s);
        return s;
    }

    // Called only for tags whose type was recognised, so at least four bytes exist at the offset.
    const uint8_t* At(const Tag& t) const { return &bytes_[t.offset]; }

    // The same tag read through the descriptor must give the same result and the same bytes.
    template <typename T>
    void SameFromDescriptor(const Tag& t, uint32_t memoryResult, T& fromMemory)
    {
        // With a null memory pointer Read takes its bytes from the descriptor's current position,
        // and earlier reads have moved it.
        ASSERT_EQ(FileSeek(fd_, int32_t(t.offset)), int32_t(t.offset));
        T fromFile;
        EXPECT_EQ(fromFile.Read(nullptr, fd_, t.size), memoryResult);
        EXPECT_EQ(Serialised(fromFile), Serialised(fromMemory));
    }

    // Written and read back, a tag gives the same bytes again.
    template <typename T>
    void RoundTrip(T& tag)
    {
        // Comparing bytes with the first serialised form, not with the profile, allows the
        // profile's own encoding to differ from the one written here.
        const auto out = Serialised(tag);
        if (out.empty())
            return;
        T back;
        EXPECT_EQ(back.Read(out.data(), -1, uint32_t(out.size())), out.size());
        EXPECT_EQ(Serialised(back), out);
    }

    // Chooses by the type stored in the data, not by the tag's signature, so a curve is checked
    // under whatever signature it appears.
    void Check(const Tag& t)
    {
        switch (t.type) {
        case IccSignature("curv"):
        case IccSignature("para"):
            CheckCurve(t);
            break;
        case IccSignature("XYZ "):
            CheckXyz(t);
            break;
        case IccSignature("sf32"):
            CheckChad(t);
            break;
        case IccSignature("desc"):
        case IccSignature("mluc"):
            CheckDescription(t);
            break;
        case IccSignature("text"):
            CheckText(t);
            break;
        default:
            break;  // LUT, named colour, dictionary and private types are read elsewhere
        }
    }

    // Compares a curve three ways: memory against descriptor, forward values against LittleCMS,
    // and inverse values against LittleCMS's reversed curve. Read may use less than the tag's size
    // here, unlike the XYZ and text checks, which demand the whole tag.
    void CheckCurve(const Tag& t)
    {
        TTP_CurveHolder h;
        const uint32_t got = h.Read(At(t), -1, t.size);
        ASSERT_NE(got, 0u);
        EXPECT_LE(got, t.size);
        ASSERT_EQ(FileSeek(fd_, int32_t(t.offset)), int32_t(t.offset));
        TTP_CurveHolder fromFile;
        EXPECT_EQ(fromFile.Read(nullptr, fd_, t.size), got);
        // Only the table form is written and read back; a parametric curve is just evaluated.
        if (h.GetTableCurve()) {
            TTP_Curve c;
            ASSERT_EQ(c.Read(At(t), -1, t.size), got);
            RoundTrip(c);
        }
        auto* ref = static_cast<cmsToneCurve*>(cmsReadTag(lcms_, cmsTagSignature(t.signature)));
        ASSERT_NE(ref, nullptr);
        const bool table = h.GetTypeSignature() == IccSignature("curv");
        // Zero entries for a parametric curve, so the loop below never touches the table pointer.
        const uint32_t entries = table ? h.GetTableCurve()->GetCount() : 0;
        // LittleCMS evaluates a table on its input rounded to 16 bits: on a steep table the
        // result moves by the slope times half a code.
        double slope = 0;
        for (uint32_t i = 1; table && i < entries; ++i)
            slope = std::max(slope, std::fabs(double(h.GetTableCurve()->GetEntries()[i]) -
                                               h.GetTableCurve()->GetEntries()[i - 1]) * (entries - 1) / 65535.0);
        // With 1024 entries, a largest step of 640 codes gives a slope of 640 * 1023 / 65535,
        // about 10, and so a tolerance of about 12 codes out of 65535. Parametric curves have no
        // such rounding and get a fixed 1e-5.
        const double tolerance = table ? (2.0 + slope) / 65535.0 : 1e-5;
        for (int i = 0; i <= 512; ++i) {
            float v = float(i) / 512.0f;
            const float expect = cmsEvalToneCurveFloat(ref, v);
            float px[4] = {v, 0, 0, 0};
            // One sample, with a stride of four floats; the curve works in place on the first
            // float.
            ASSERT_EQ(h.Forward(px, 1, 4), 0);
            EXPECT_NEAR(px[0], expect, tolerance) << "forward at " << v;
            float q[4] = {v, 0, 0, 0};
            ASSERT_EQ(fromFile.Forward(q, 1, 4), 0);
            // Equality is exact because both holders were read from the same bytes and run the
            // same arithmetic.
            EXPECT_EQ(q[0], px[0]);
        }
        (table ? tally_.curves : tally_.paras)++;

        // The inverse against LittleCMS's reversed curve, on monotone curves (the reversal of a
        // curve that turns back has no single answer). Where the curve is flat any point of the
        // flat run is an inverse, so there both answers must map back to the same value.
        if (!cmsIsToneCurveMonotonic(ref))
            return;
        // A reversed curve is a new object that belongs to the caller, unlike ref, and has to be
        // freed. Curves that returned above count as curves but not as inverses, so the two
        // tallies may differ.
        cmsToneCurve* rev = cmsReverseToneCurve(ref);
        ASSERT_NE(rev, nullptr);
        // The test values run between the curve's own end points, so each lies in the range the
        // curve spans. On a falling curve hi is below lo and y runs downwards.
        const float lo = cmsEvalToneCurveFloat(ref, 0.0f), hi = cmsEvalToneCurveFloat(ref, 1.0f);
        for (int i = 0; i <= 256; ++i) {
            const float y = lo + (hi - lo) * float(i) / 256.0f;
            float px[4] = {y, 0, 0, 0};
            ASSERT_EQ(h.Inverse(px, 1, 4), 0);
            const float theirs = cmsEvalToneCurveFloat(rev, y);
            // Both answers go through the forward curve in one call: two samples, at indices 0 and
            // 4.
            float back[8] = {px[0], 0, 0, 0, theirs, 0, 0, 0};
            h.Forward(back, 2, 4);
            // If a curve is 0 for inputs from 0 to 0.1, answers of 0.02 and 0.08 fail the first
            // test by their distance of 0.06 but pass the second, since both map back to 0.
            EXPECT_TRUE(std::fabs(px[0] - theirs) <= 1e-3 || std::fabs(back[0] - back[4]) <= tolerance + 1e-5)
                << "inverse at " << y << ": " << px[0] << " against " << theirs;
        }
        cmsFreeToneCurve(rev);
        ++tally_.inverses;
    }

    // Used for every tag of this type, whatever its signature. Only the first triple is compared
    // with LittleCMS; any others are covered by the byte comparisons alone.
    void CheckXyz(const Tag& t)
    {
        TTP_MediaWhite x;
        const uint32_t got = x.Read(At(t), -1, t.size);
        ASSERT_EQ(got, t.size);
        SameFromDescriptor(t, got, x);
        RoundTrip(x);
        auto* ref = static_cast<cmsCIEXYZ*>(cmsReadTag(lcms_, cmsTagSignature(t.signature)));
        ASSERT_NE(ref, nullptr);
        float v[3];
        x.GetValue(0, v);
        // One step of the stored 16.16 fixed-point numbers is about 1.5e-5, so a tolerance of 1e-6
        // admits float rounding but not a value one step off.
        EXPECT_NEAR(v[0], ref->X, 1e-6);
        EXPECT_NEAR(v[1], ref->Y, 1e-6);
        EXPECT_NEAR(v[2], ref->Z, 1e-6);
        ++tally_.xyz;
    }

    void CheckChad(const Tag& t)
    {
        TTP_ChromaticAdaptation c;
        const uint32_t got = c.Read(At(t), -1, t.size);
        ASSERT_EQ(got, t.size);
        SameFromDescriptor(t, got, c);
        RoundTrip(c);
        // Other tags of this type are still read and written back, but LittleCMS's matrix is asked
        // for by the adaptation tag's signature, so they stop here and are not counted.
        if (t.signature != IccSignature("chad"))
            return;
        auto* ref = static_cast<cmsMAT3*>(cmsReadTag(lcms_, cmsSigChromaticAdaptationTag));
        ASSERT_NE(ref, nullptr);
        const float d50[3] = {0.9642f, 1.0f, 0.8249f};
        // Prepare receives the D50 white before the matrix, the adapted white and the conversion
        // are used below.
        ASSERT_EQ(c.Prepare(d50), 0);
        // The matrix is a flat array stored row by row: row 1, column 2 is index 5.
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c.GetMatrix(0)[3 * r + k], ref->v[r].n[k], 1e-6) << r << "," << k;
        // The white the matrix adapts from, as LittleCMS's inverse gives it.
        cmsMAT3 inverse;
        ASSERT_TRUE(_cmsMAT3inverse(ref, &inverse));
        for (int r = 0; r < 3; ++r) {
            // The tag maps the source white to D50, so its inverse applied to D50 gives the source
            // white. With an identity matrix that is D50 itself.
            const double w = inverse.v[r].n[0] * d50[0] + inverse.v[r].n[1] * d50[1] + inverse.v[r].n[2] * d50[2];
            EXPECT_NEAR(c.GetAdaptedWhite()[r], w, 1e-5);
        }
        // These tags are Bradford adaptations: undoing the tag and adapting again with Bradford
        // leaves colours where they were.
        const float colours[][4] = {{0.4361f, 0.2225f, 0.0139f, 0}, {0.3851f, 0.7169f, 0.0971f, 0},
                                    {0.1431f, 0.0606f, 0.7141f, 0}, {0.9642f, 1.0f, 0.8249f, 0}};
        // ApplyForward works in place, so each colour is copied first. The first three colours add
        // up to about the fourth, the D50 white, so errors in a single direction and at white both
        // show.
        for (const auto& colour : colours) {
            float px[4];
            std::memcpy(px, colour, sizeof px);
            c.ApplyForward(px, 1);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(px[k], colour[k], 2e-5);
        }
        ++tally_.chad;
    }

    // The holder accepts both description types and yields either a plain description or a
    // multi-language one. The first is finished and counted inside the branch that returns; the
    // rest of the method handles the second.
    void CheckDescription(const Tag& t)
    {
        TTP_DescHolder h;
        const uint32_t got = h.Read(At(t), -1, t.size);
        ASSERT_NE(got, 0u);
        ASSERT_EQ(FileSeek(fd_, int32_t(t.offset)), int32_t(t.offset));
        TTP_DescHolder fromFile;
        EXPECT_EQ(fromFile.Read(nullptr, fd_, t.size), got);
        auto* mlu = static_cast<cmsMLU*>(cmsReadTag(lcms_, cmsTagSignature(t.signature)));
        ASSERT_NE(mlu, nullptr);
        if (const TTP_TextDescription* d = h.GetDescription()) {
            // The size read must follow from the counts alone: 12 ASCII characters and no Unicode
            // give 12 + 0 + 90 = 102 bytes.
            EXPECT_EQ(got, d->GetAsciiCount() + 2 * d->GetUnicodeCount() + 90);
            // The holder gives out a const pointer, while RoundTrip reads into an object of the
            // type it is passed, so it needs a copy that is not const. The copy also puts CopyTo
            // under test.
            TTP_TextDescription copy;
            ASSERT_EQ(d->CopyTo(copy), 0);
            RoundTrip(copy);
            // LittleCMS cuts a text to fit the buffer, so a description longer than 511 characters
            // would fail the comparison below; the buffer would then have to grow.
            char ascii[512] = {};
            cmsMLUgetASCII(mlu, cmsNoLanguage, cmsNoCountry, ascii, sizeof ascii);
            EXPECT_STREQ(d->GetAscii().Data(), ascii);
            ++tally_.desc;
            return;
        }
        const TTP_MLUC* m = h.GetMluc();
        ASSERT_NE(m, nullptr);
        // Fatal, because the loop pairs record i with LittleCMS's translation i.
        ASSERT_EQ(m->GetRecordCount(), cmsMLUtranslationsCount(mlu));
        std::map<std::string, bool> seen;
        for (uint32_t i = 0; i < m->GetRecordCount(); ++i) {
            const MlucRecord* r = m->GetRecord(i);
            char language[3] = {}, country[3] = {};
            ASSERT_TRUE(cmsMLUtranslationsCodes(mlu, i, language, country));
            // A code packs two letters, the first in the high byte: "en" is 0x656E, so 0x65 is 'e'
            // and 0x6E is 'n'.
            EXPECT_EQ(uint8_t(language[0]), r->languageCode >> 8);
            EXPECT_EQ(uint8_t(language[1]), r->languageCode & 0xFF);
            EXPECT_EQ(uint8_t(country[0]), r->countryCode >> 8);
            EXPECT_EQ(uint8_t(country[1]), r->countryCode & 0xFF);
            // A lookup by code finds the first record with that code.
            if (seen[std::string(language) + country])
                continue;
            seen[std::string(language) + country] = true;
            // The length is in bytes and each UTF-16 unit takes two: a record of 10 bytes has 5
            // units and needs 6 characters with the terminator.
            std::vector<char> ascii(r->length / 2 + 1);
            const cmsUInt32Number n =
                cmsMLUgetASCII(mlu, language, country, ascii.data(), cmsUInt32Number(ascii.size()));
            // The returned count includes the terminator. It is checked before the loop so that
            // each ascii[k] read there was written.
            ASSERT_EQ(n, r->length / 2 + 1) << "record " << i;
            const uint8_t* s = m->GetString(i);
            for (uint32_t k = 0; k < r->length / 2; ++k) {
                const uint32_t unit = (uint32_t(s[2 * k]) << 8) | s[2 * k + 1];
                // Units outside ASCII have no exact counterpart in LittleCMS's ASCII text, so only
                // their number is checked, through the length above.
                if (unit < 0x80) {
                    EXPECT_EQ(uint8_t(ascii[k]), unit) << "record " << i << " unit " << k;
                }
            }
        }
        // This form is not written back as the plain description is; only the copy and its record
        // count are checked.
        TTP_MLUC copy;
        ASSERT_EQ(m->CopyTo(copy), 0);
        EXPECT_EQ(copy.GetRecordCount(), m->GetRecordCount());
        ++tally_.mluc;
    }

    // The text must use the whole tag, survive being written back, and equal LittleCMS's text,
    // which the buffer limits to 1023 characters.
    void CheckText(const Tag& t)
    {
        TTP_Text x;
        const uint32_t got = x.Read(At(t), -1, t.size);
        ASSERT_EQ(got, t.size);
        SameFromDescriptor(t, got, x);
        RoundTrip(x);
        auto* mlu = static_cast<cmsMLU*>(cmsReadTag(lcms_, cmsTagSignature(t.signature)));
        ASSERT_NE(mlu, nullptr);
        char ascii[1024] = {};
        cmsMLUgetASCII(mlu, cmsNoLanguage, cmsNoCountry, ascii, sizeof ascii);
        EXPECT_STREQ(x.GetText().Data(), ascii);
        ++tally_.text;
    }

    std::string path_;
    // Refers to the caller's counters, which must outlive the checker; this lets one tally add up
    // over a whole folder.
    Tally& tally_;
    std::vector<uint8_t> bytes_;
    cmsContext ctx_;
    cmsHPROFILE lcms_ = nullptr;
    int fd_ = -1;
};

Tally CheckFolder(const std::string& dir)
{
    Tally tally;
    for (const std::string& path : ProfilesIn(dir)) {
        // Built anew for each file, so one profile's handle and descriptor are closed before the
        // next is opened.
        ProfileChecker checker(path, tally);
        checker.Run();
    }
    return tally;
}

// Skips where the profiles are not installed. The numbers are lower bounds, so further profiles in
// the folder do no harm, while a reader that stops recognising a type does fail.
TEST(RealProfileTags, IccProfilesFree)
{
    const std::string dir = "/usr/share/color/icc";
    if (ProfilesIn(dir).empty())
        GTEST_SKIP() << "no profiles in " << dir;
    const Tally t = CheckFolder(dir);
    // 1-entry, 256-entry and 1024-entry tables; v2 descriptions and texts.
    EXPECT_GE(t.curves, 20);
    EXPECT_GE(t.inverses, 20);
    EXPECT_GE(t.xyz, 40);
    EXPECT_GE(t.desc, 14);
    EXPECT_GE(t.text, 14);
}

TEST(RealProfileTags, ColordData)
{
    // A subfolder of the one above, which that test does not descend into, so its profiles are
    // counted only here.
    const std::string dir = "/usr/share/color/icc/colord";
    if (ProfilesIn(dir).empty())
        GTEST_SKIP() << "no profiles in " << dir;
    const Tally t = CheckFolder(dir);
    // Parametric types 0 and 3, the 4096-entry tables of Rec709, v4 adaptation and mluc texts.
    EXPECT_GE(t.paras, 50);
    EXPECT_GE(t.curves, 3);
    EXPECT_GE(t.chad, 20);
    EXPECT_GE(t.mluc, 60);
    EXPECT_GE(t.xyz, 80);
}

} // namespace
