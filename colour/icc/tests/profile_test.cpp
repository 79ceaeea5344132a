// Profiles as a whole: classification and evaluation of every profile Debian's icc-profiles-free
// and colord-data install, against LittleCMS; generated profiles of the other kinds; damaged
// profiles, from memory and from a descriptor.
#include "color_profile.h"
#include "icc_numbers.h"
#include "lcms_fixtures.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace lcms_fixtures;

constexpr uint32_t kXYZ = IccSignature("XYZ ");
constexpr uint32_t kLab = IccSignature("Lab ");
constexpr uint32_t kRGB = IccSignature("RGB ");
constexpr uint32_t kGRAY = IccSignature("GRAY");
constexpr uint32_t kCMYK = IccSignature("CMYK");
// Ends in a slash because file names are appended to it directly.
const std::string kIcc = "/usr/share/color/icc/";

// A profile written to a temporary file, for the descriptor path.
struct TempFile {
    explicit TempFile(const std::vector<uint8_t>& bytes)
    {
        // mkstemp writes the chosen name over the X characters, so this must be a writable array
        // and path can be copied only after the call.
        char name[] = "/tmp/icc_profile_XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
            close(fd);
        }
    }
    // The file lasts as long as the object, so a test must keep the object in scope until its load
    // has returned.
    ~TempFile() { unlink(path.c_str()); }
    std::string path;
};

// Loads the same bytes through both entry points and expects the same result and the same kind.
// The caller gets the result of the memory load, 0 for success, and can inspect either object
// afterwards.
int LoadBoth(const std::vector<uint8_t>& bytes, ColorProfile& fromMemory, ColorProfile& fromFile)
{
    const int memory = fromMemory.LoadProfile(bytes.data(), -1, uint32_t(bytes.size()));
    TempFile f(bytes);
    const int file = fromFile.LoadProfileFromPath(f.path.c_str());
    EXPECT_EQ(memory, file) << "memory and descriptor loads disagree";
    EXPECT_EQ(fromMemory.GetProfileKind(), fromFile.GetProfileKind());
    return memory;
}

// The reference side of the comparisons. It owns the profile under test and two connection-space
// profiles, one of which Run picks as the other end of the transform. The profile handle is null
// when LittleCMS can't open the bytes, so callers check it before they call Run.
struct Lcms {
    cmsHPROFILE profile = nullptr;
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHPROFILE lab = cmsCreateLab2Profile(nullptr);
    explicit Lcms(const std::vector<uint8_t>& bytes)
        : profile(cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size())))
    {
    }
    ~Lcms()
    {
        if (profile)
            cmsCloseProfile(profile);
        cmsCloseProfile(xyz);
        cmsCloseProfile(lab);
    }
    // Device to PCS (or the reverse) for float pixels of n channels.
    std::vector<float> Run(bool forward, cmsUInt32Number deviceType, bool toLab, int intent,
                           const std::vector<float>& in, int inChannels, int outChannels)
    {
        cmsHPROFILE pcs = toLab ? lab : xyz;
        const cmsUInt32Number pcsType = toLab ? TYPE_Lab_FLT : TYPE_XYZ_FLT;
        // Optimisation is turned off so that LittleCMS evaluates the profile's own stages and
        // doesn't swap in a faster approximation, which would blur the tight tolerances used here.
        cmsHTRANSFORM x = forward ? cmsCreateTransform(profile, deviceType, pcs, pcsType, cmsUInt32Number(intent), cmsFLAGS_NOOPTIMIZE)
                                  : cmsCreateTransform(pcs, pcsType, profile, deviceType, cmsUInt32Number(intent), cmsFLAGS_NOOPTIMIZE);
        std::vector<float> out;
        // An empty vector reports that no transform could be built. Callers must test for it,
        // because WorstDifference over an empty reference would return 0 and look like perfect
        // agreement.
        if (!x)
            return out;
        const size_t n = in.size() / size_t(inChannels);
        out.resize(n * size_t(outChannels));
        cmsDoTransform(x, in.data(), out.data(), cmsUInt32Number(n));
        cmsDeleteTransform(x);
        return out;
    }
};

// Pixels of c channels into the module's four-float form and back.
std::vector<float> ToPixels(const std::vector<float>& v, int c)
{
    // Channels that the input lacks stay 0. Gray values 0.2 and 0.7 become 0.2 0 0 0 0.7 0 0 0.
    std::vector<float> px(v.size() / size_t(c) * 4, 0.0f);
    for (size_t i = 0; i < v.size() / size_t(c); ++i)
        for (int k = 0; k < c; ++k)
            px[4 * i + size_t(k)] = v[size_t(c) * i + size_t(k)];
    return px;
}

// The fixed seed repeats the same probes on each run, so a failure can be reproduced. Pixel 0 has
// all channels at 0 and pixel 1 all at 1, which puts both ends of the range under test.
std::vector<float> Probes(int channels, int n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> v;
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            v.push_back(i < 2 ? float(i) : unit(rng));  // black and white first
    return v;
}

// Returns the largest absolute difference in any channel. The two inputs have different strides,
// four floats per pixel in ours4 and c in ref, so the padding floats are never compared. The size
// of ref decides how many pixels are visited.
double WorstDifference(const std::vector<float>& ours4, const std::vector<float>& ref, int c)
{
    double worst = 0;
    for (size_t i = 0; i < ref.size() / size_t(c); ++i)
        for (int k = 0; k < c; ++k)
            worst = std::max(worst, std::fabs(double(ours4[4 * i + size_t(k)]) - ref[size_t(c) * i + size_t(k)]));
    return worst;
}

// Device to XYZ and Lab for intents 0 and 1, and the matrix/TRC way back, against LittleCMS.
void CompareRgbOrGray(const std::string& path, const std::vector<uint8_t>& bytes, ColorProfile& p)
{
    const bool gray = p.GetColorSpace() == kGRAY;
    const int c = gray ? 1 : 3;
    const cmsUInt32Number type = gray ? TYPE_GRAY_FLT : TYPE_RGB_FLT;
    const uint32_t space = gray ? kGRAY : kRGB;
    const bool labPcs = p.GetPcs() == kLab;
    Lcms lcms(bytes);
    // A fatal assertion leaves only this helper; the calling test goes on with its next profile.
    ASSERT_NE(lcms.profile, nullptr);
    const std::vector<float> device = Probes(c, 200, 7);
    for (int intent : {0, 1}) {
        // The working intent is state of the profile and applies to the Forward and Reverse calls
        // that follow, so it has to match the intent passed to LittleCMS below.
        p.SetWorkingIntent(intent);
        for (bool toLab : {false, true}) {
            // A Lab-PCS gray profile is compared in Lab only: XYZ of its dark end is tiny.
            if (labPcs && !toLab)
                continue;
            // Forward converts in place, so each pass needs a fresh copy of the device values.
            std::vector<float> ours = ToPixels(device, c);
            ASSERT_EQ(p.Forward(space, ours.data(), int(ours.size() / 4), toLab ? kLab : kXYZ), 0);
            const std::vector<float> ref = lcms.Run(true, type, toLab, intent, device, c, 3);
            ASSERT_FALSE(ref.empty());
            // The tolerances follow the scales: Lab lightness runs to 100 and XYZ to about 1, so
            // 0.01 in Lab corresponds roughly to 1e-4 in XYZ.
            EXPECT_LE(WorstDifference(ours, ref, 3), toLab ? 0.01 : 1e-4)
                << path << " intent " << intent << (toLab ? " Lab" : " XYZ");
        }
        // Back from our own PCS values to the device, against LittleCMS's way back. On a flat
        // stretch of a curve (the toe and shoulder of a log curve) many inputs give one output,
        // and either side may pick another of them: there the answer must only lead forward to
        // the same PCS value again.
        std::vector<float> px = ToPixels(device, c);
        const uint32_t pcs = labPcs ? kLab : kXYZ;
        ASSERT_EQ(p.Forward(space, px.data(), int(px.size() / 4), pcs), 0);
        // Keeps the three connection values of each pixel before Reverse overwrites px. They serve
        // both as input for LittleCMS and as the target for the round trip.
        std::vector<float> pcsValues;
        for (size_t i = 0; i < px.size() / 4; ++i)
            pcsValues.insert(pcsValues.end(), {px[4 * i], px[4 * i + 1], px[4 * i + 2]});
        ASSERT_EQ(p.Reverse(pcs, px.data(), int(px.size() / 4), space), 0);
        // px now holds our device values and is still needed for the comparison with LittleCMS, so
        // the second forward run works on a copy.
        std::vector<float> again = px;
        ASSERT_EQ(p.Forward(space, again.data(), int(again.size() / 4), pcs), 0);
        const std::vector<float> back = lcms.Run(false, type, labPcs, intent, pcsValues, 3, c);
        ASSERT_FALSE(back.empty());
        // Counts the pixels where both sides chose the same device value. The round trip alone
        // would accept an inverse that never matches LittleCMS, so at least 30 of the 200 probes
        // must agree directly.
        int agreeing = 0;
        // Twice the forward tolerance, since these values have been through a reverse and a second
        // forward conversion.
        const double pcsTolerance = labPcs ? 0.02 : 2e-4;
        for (size_t i = 0; i < back.size() / size_t(c); ++i) {
            bool same = true, leadsBack = true;
            for (int k = 0; k < c; ++k)
                same &= std::fabs(px[4 * i + size_t(k)] - back[size_t(c) * i + size_t(k)]) <= 1e-3;
            for (int k = 0; k < 3; ++k)
                leadsBack &= std::fabs(again[4 * i + size_t(k)] - pcsValues[3 * i + size_t(k)]) <= pcsTolerance;
            agreeing += same;
            EXPECT_TRUE(same || leadsBack) << path << " back, intent " << intent << " pixel " << i;
        }
        EXPECT_GE(agreeing, 30) << path;
    }
    // Puts the intent back to 0 so that the caller doesn't inherit the last one of the loop.
    p.SetWorkingIntent(0);
}

// Handles profiles whose device side is itself Lab or XYZ; a space other than Lab is taken as XYZ.
// One hundred points on a straight line are converted to the connection space of the same type,
// forward and with intent 0 only.
void CompareLabProfile(const std::string& path, const std::vector<uint8_t>& bytes, ColorProfile& p)
{
    const bool lab = p.GetColorSpace() == kLab;
    const cmsUInt32Number type = lab ? TYPE_Lab_FLT : TYPE_XYZ_FLT;
    std::vector<float> device;
    for (int i = 0; i < 100; ++i) {
        const float t = float(i) / 99.0f;
        if (lab) {
            // The line runs from 0, -60, 50 to 100, 60, -40, so both colour axes change sign on
            // the way.
            device.insert(device.end(), {100.0f * t, 120.0f * t - 60.0f, 50.0f - 90.0f * t});
        } else {
            device.insert(device.end(), {0.9f * t, t, 0.8f * t});
        }
    }
    Lcms lcms(bytes);
    std::vector<float> ours = ToPixels(device, 3);
    ASSERT_EQ(p.Forward(p.GetColorSpace(), ours.data(), 100, lab ? kLab : kXYZ), 0);
    const std::vector<float> ref = lcms.Run(true, type, lab, 0, device, 3, 3);
    ASSERT_FALSE(ref.empty());
    EXPECT_LE(WorstDifference(ours, ref, 3), lab ? 0.01 : 2e-4) << path;
}

// The name is relative to kIcc, and kind 0 marks a profile that must be refused.
struct Expected {
    const char* name;
    int kind;
};

// Each installed profile is loaded both ways and checked for its kind. Refused ones must leave
// pixels alone, kind 6 goes to the Lab and XYZ comparison, and the rest go to the RGB or gray one.
TEST(ProfileLoad, EveryDebianProfileLoadsAsItsKindAndAgreesWithLittleCms)
{
    std::vector<Expected> all = {
        {"sRGB.icc", 5}, {"LStar-RGB.icc", 5}, {"compatibleWithAdobeRGB1998.icc", 5},
        {"CineonLog_M.icc", 5}, {"CineonLog_M_Knee_10.icc", 5}, {"CineonLog_M_Knee_20.icc", 5},
        {"CineonLog_M_Knee_30.icc", 5}, {"CineonLog_M_Knee_60.icc", 5},
        {"Gray.icc", 4}, {"Gray-CIE_L.icc", 4}, {"LCMSLABI.ICM", 6}, {"LCMSXYZI.ICM", 6},
        {"ITULab.icc", 0}, {"CineLogCurve.icc", 0},
        {"colord/Crayons.icc", 0}, {"colord/x11-colors.icc", 0},
    };
    for (const char* rgb : {"AdobeRGB1998", "AppleRGB", "BestRGB", "BetaRGB", "Bluish", "BruceRGB",
                            "CIE-RGB", "ColorMatchRGB", "DonRGB4", "ECI-RGBv1", "ECI-RGBv2",
                            "EktaSpacePS5", "Gamma5000K", "Gamma5500K", "Gamma6500K", "NTSC-RGB",
                            "PAL-RGB", "ProPhotoRGB", "Rec709", "SMPTE-C-RGB", "SwappedRedAndGreen",
                            "WideGamutRGB", "sRGB"}) {
        static std::vector<std::string> names;
        names.push_back(std::string("colord/") + rgb + ".icc");
        all.push_back({names.back().c_str(), 5});
    }
    // 16 profiles listed by hand and 23 from the loop. Update the number whenever either list
    // changes.
    ASSERT_EQ(all.size(), 39u);
    for (const Expected& e : all) {
        const std::string path = kIcc + e.name;
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = FileBytes(path);
        ASSERT_FALSE(bytes.empty()) << "missing: install icc-profiles-free and colord-data";
        ColorProfile memory, file;
        const int result = LoadBoth(bytes, memory, file);
        EXPECT_EQ(memory.GetProfileKind(), e.kind);
        if (e.kind == 0) {
            EXPECT_EQ(result, 1);
            EXPECT_FALSE(memory.IsLoaded());
            EXPECT_STREQ(memory.GetName().Data(), "null");
            // A refused profile must fail the conversion and leave the caller's pixels as they
            // were, hence the check that the first value is still 1.
            float px[4] = {1, 2, 3, 4};
            EXPECT_EQ(memory.Forward(kRGB, px, 1, kXYZ), 1);
            EXPECT_EQ(px[0], 1.0f);
            continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_NE(memory.GetId(), 0u);
        if (e.kind == 6)
            CompareLabProfile(path, bytes, memory);
        else
            CompareRgbOrGray(path, bytes, memory);
    }
}

// Lightness is proportional to the gray value here: 50/255 is about 0.196, which gives L of 19.6,
// with both colour axes exactly 0. Reverse then has to return the starting value.
TEST(ProfileLoad, GrayWithLabConnectionGivesLightness)
{
    ColorProfile p;
    ASSERT_EQ(p.LoadProfileFromPath((kIcc + "Gray-CIE_L.icc").c_str()), 0);
    ASSERT_EQ(p.GetPcs(), kLab);
    float px[4] = {50.0f / 255.0f, 0, 0, 0};
    ASSERT_EQ(p.Forward(kGRAY, px, 1, kLab), 0);
    EXPECT_NEAR(px[0], 19.6, 0.05);
    EXPECT_EQ(px[1], 0.0f);
    EXPECT_EQ(px[2], 0.0f);
    ASSERT_EQ(p.Reverse(kLab, px, 1, kGRAY), 0);
    EXPECT_NEAR(px[0], 50.0f / 255.0f, 1e-4);
    // A PCS neither side converts to fails after the model has run.
    float rgb[4] = {0.5f, 0, 0, 0};
    EXPECT_EQ(p.Forward(kGRAY, rgb, 1, kRGB), 1);
}

// Covers kinds that the installed profiles don't supply, with generated bytes. Each options object
// departs from the defaults in a few fields, so a failing case points to the feature it changes.
TEST(ProfileLoad, GeneratedProfilesLoadAsTheirKinds)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int kind;
    };
    PrinterOptions cmy;
    cmy.colorants = 3;
    cmy.eightBitB2A = true;
    cmy.grid = 17;
    PrinterOptions shared;
    shared.distinctIntents = false;
    PrinterOptions grayPrinter;
    grayPrinter.gray = true;
    PrinterOptions noGamut;
    noGamut.gamt = false;
    const Case cases[] = {
        {"gray scanner", ScannerProfile(1), 1},
        {"matrix scanner", ScannerProfile(2), 2},
        {"LUT scanner", ScannerProfile(3), 3},
        {"v4 LUT display", V4LutProfile(), 6},
        {"gray printer", PrinterProfile(grayPrinter), 7},
        {"CMYK printer", PrinterProfile({}), 8},
        {"CMY printer, lut8 B2A", PrinterProfile(cmy), 8},
        {"printer with shared tables", PrinterProfile(shared), 8},
        {"printer without gamt", PrinterProfile(noGamut), 0},
        {"device link", DeviceLinkProfile(), 9},
        {"colour space with chad", V4LutProfile(true, true), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        ColorProfile memory, file;
        // Kind 0 stands for refusal, so only the printer without gamt is expected to return 1.
        EXPECT_EQ(LoadBoth(c.bytes, memory, file), c.kind ? 0 : 1);
        EXPECT_EQ(memory.GetProfileKind(), c.kind);
    }
}

// Rebuilds a profile with its tag table grown to n entries (copies of the first entry), the
// tag data moved behind the larger table.
std::vector<uint8_t> WithTagCount(const std::vector<uint8_t>& p, uint32_t n)
{
    // The tag count sits at byte 128, right after the header, and the 12-byte entries start at
    // 132. n must not be below the old count, or the unsigned subtraction wraps. Growing from 10
    // to 100 entries moves the data by 12 * 90 = 1080 bytes.
    const uint32_t old = Be32(&p[128]);
    const uint32_t shift = 12 * (n - old);
    std::vector<uint8_t> out(p.begin(), p.begin() + 132);
    PutBe32(&out[128], n);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t e[12];
        std::copy_n(&p[132 + 12 * (i < old ? i : 0)], 12, e);
        // Added entries point at the first tag's data but get a signature of their own, so the
        // table holds no duplicates of that tag.
        if (i >= old)
            PutBe32(e, IccSignature("zz00") + i);
        // Bytes 4 to 7 of an entry hold the data offset from the start of the file, so old and
        // added entries alike must move with the data.
        PutBe32(e + 4, Be32(e + 4) + shift);
        out.insert(out.end(), e, e + 12);
    }
    out.insert(out.end(), p.begin() + 132 + 12 * old, p.end());
    // The first header field is the total profile size and has to match the longer file, or the
    // load could fail for a reason other than the tag count.
    PutBe32(&out[0], uint32_t(out.size()));
    return out;
}

TEST(ProfileLoad, DamagedProfilesAreRefusedCleanly)
{
    const std::vector<uint8_t> printer = PrinterProfile({});
    const std::vector<uint8_t> srgb = FileBytes(kIcc + "sRGB.icc");
    const std::vector<uint8_t> v4 = V4LutProfile();
    ASSERT_FALSE(srgb.empty());
    // Takes the profile by value, so each case damages its own copy and the source stays intact
    // for the next one.
    auto edit = [](std::vector<uint8_t> p, auto change) {
        change(p);
        return p;
    };
    // Gives the position of a tag's data in the file. The array reference accepts only literals of
    // four characters plus the terminator, so a mistyped signature length doesn't compile.
    auto tagOffset = [](const std::vector<uint8_t>& p, const char (&sig)[5]) {
        uint32_t off = 0, size = 0;
        EXPECT_TRUE(FindTag(p, IccSignature(sig), off, size));
        return off;
    };
    // Gives the position of a tag's table entry, not of its data. Within the entry the offset is
    // at +4 and the size at +8; entry 2, for example, starts at 156.
    auto entry = [](const std::vector<uint8_t>& p, const char (&sig)[5]) {
        return size_t(132 + 12 * FindEntry(p, IccSignature(sig)));
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int result;
    };
    // The accepted cases mark the limits: 100 tags load and 101 don't, and an A2B0 size that runs
    // past the end is tolerated while an offset past the end is not.
    const Case cases[] = {
        {"100 tags", WithTagCount(printer, 100), 0},
        {"101 tags", WithTagCount(printer, 101), 1},
        {"not acsp", edit(printer, [](auto& p) { p[36] = 'x'; }), 1},
        {"header only", std::vector<uint8_t>(printer.begin(), printer.begin() + 128), 1},
        {"truncated in the tag table", std::vector<uint8_t>(printer.begin(), printer.begin() + 140), 1},
        {"truncated in the tags", std::vector<uint8_t>(printer.begin(), printer.begin() + printer.size() / 2), 1},
        {"A2B0 past the end", edit(printer, [&](auto& p) { PutBe32(&p[entry(p, "A2B0") + 4], uint32_t(p.size()) + 64); }), 1},
        {"A2B0 size past the end", edit(printer, [&](auto& p) { PutBe32(&p[entry(p, "A2B0") + 8], 0xFFFFFF00u); }), 0},
        {"curv count beyond its tag", edit(srgb, [&](auto& p) { PutBe32(&p[tagOffset(p, "rTRC") + 8], 0x7FFFFFFFu); }), 1},
        {"A2B0 CLUT of 200^4 points", edit(printer, [&](auto& p) { p[tagOffset(p, "A2B0") + 10] = 200; }), 1},
        {"mAB CLUT of 200^3 points", edit(v4, [&](auto& p) {
             // The field at +24 holds the CLUT position relative to the tag, and the CLUT begins
             // with one grid size per input channel. Three sizes of 200 ask for 8,000,000 points.
             const uint32_t t = tagOffset(p, "A2B0");
             const uint32_t clut = t + Be32(&p[t + 24]);
             p[clut] = p[clut + 1] = p[clut + 2] = 200;
         }), 1},
        {"mAB part offset past its tag", edit(v4, [&](auto& p) { PutBe32(&p[tagOffset(p, "A2B0") + 28], 0x10000u); }), 1},
        {"tag count wraps", edit(printer, [](auto& p) { PutBe32(&p[128], 0xFFFFFFFFu); }), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColorProfile memory, file;
        EXPECT_EQ(LoadBoth(c.bytes, memory, file), c.result);
        // A failed load must not leave a half-built profile behind: the kind reads 0 and there is
        // no model.
        if (c.result) {
            EXPECT_EQ(memory.GetProfileKind(), 0);
            EXPECT_EQ(memory.GetModel(), nullptr);
        }
    }
}

TEST(ProfileLoad, HeaderAndPaths)
{
    std::vector<uint8_t> printer = PrinterProfile({});
    // The intent is a big-endian 32-bit field at byte 64, so byte 67 is its lowest byte. Loading
    // must take the working intent from it.
    printer[67] = 1;  // rendering intent 1
    ColorProfile p;
    ASSERT_EQ(p.LoadProfile(printer.data(), -1, uint32_t(printer.size())), 0);
    EXPECT_EQ(p.GetWorkingIntent(), 1);
    EXPECT_EQ(p.SetWorkingIntent(3), 1);
    EXPECT_EQ(p.GetDeviceClass(), IccSignature("prtr"));
    EXPECT_EQ(p.GetColorSpace(), kCMYK);
    float white[3];
    p.GetIlluminant(white);
    EXPECT_NEAR(white[0], 0.9642, 1e-4);
    EXPECT_NEAR(white[2], 0.8249, 1e-4);
    EXPECT_EQ(p.GetReverseGridPoints(), 17);
    EXPECT_EQ(p.GetReversePrecision(), 2);
    // Loading identical bytes again must still give a new id, so the id stands for one load and
    // not for the content.
    const uint32_t first = p.GetId();
    ASSERT_EQ(p.LoadProfile(printer.data(), -1, uint32_t(printer.size())), 0);
    EXPECT_NE(p.GetId(), first);

    ColorProfile q;
    const std::string srgb = kIcc + "sRGB.icc";
    ASSERT_EQ(q.LoadProfileFromPath(srgb.c_str()), 0);
    EXPECT_STREQ(q.GetName().Data(), srgb.c_str());
    // Without a path or a file nothing is opened and the profile stays as it was.
    EXPECT_EQ(q.LoadProfileFromPath(""), 1);
    EXPECT_EQ(q.LoadProfileFromPath(nullptr), 1);
    EXPECT_EQ(q.LoadProfileFromPath("/nonexistent/profile.icc"), 1);
    EXPECT_STREQ(q.GetName().Data(), srgb.c_str());
    // These 300 bytes are longer than a header and the file opens normally, so the refusal comes
    // from the content. Unlike a path that can't be opened, this discards the loaded profile and
    // takes over the new name.
    TempFile junk(std::vector<uint8_t>(300, 0x41));
    EXPECT_EQ(q.LoadProfileFromPath(junk.path.c_str()), 1);
    EXPECT_FALSE(q.IsLoaded());
    EXPECT_STREQ(q.GetName().Data(), junk.path.c_str());
    EXPECT_EQ(q.LoadProfile(nullptr, -1, 1000), 1);
    // 100 bytes is less than the 128-byte header, so the length alone rules the data out.
    EXPECT_EQ(q.LoadProfile(printer.data(), -1, 100), 1);
    float px[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    // Nothing is loaded any more, so the conversion must fail and leave the pixel untouched.
    EXPECT_EQ(q.Reverse(kLab, px, 1, kCMYK), 1);
    EXPECT_EQ(px[0], 0.5f);

    IccHeader h;
    MakeDefaultHeader(&h);
    EXPECT_EQ(h.version[0], 2);
    EXPECT_EQ(h.magic, IccSignature("acsp"));
    uint32_t words[32];
    // The header is 128 bytes, which is 32 words, so word 17 lies at byte 68, where the illuminant
    // starts.
    std::memcpy(words, &h, sizeof words);
    // The illuminant is stored in 16.16 fixed point: 63190 / 65536 is about 0.9642, 65536 is 1.0
    // and 54061 / 65536 is about 0.8249.
    EXPECT_EQ(words[17], 63190u);
    EXPECT_EQ(words[18], 65536u);
    EXPECT_EQ(words[19], 54061u);
    // The date comes from the clock, so only plausible ranges for year and month can be checked.
    EXPECT_GE(h.dateTime[0], 2024);
    EXPECT_GE(h.dateTime[1], 1);
    EXPECT_LE(h.dateTime[1], 12);
}

} // namespace
