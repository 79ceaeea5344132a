/*
 * Builds small ICC profiles in memory with Little CMS and returns them as byte vectors, alongside
 * helpers that read a profile's tag table straight from the bytes. The lookup tables come from
 * plain float formulas: SampledPipeline hands a formula to Sampler, which lcms calls at the grid
 * nodes, and the resulting pipeline is written as a tag. The profile builders share one order:
 * create a context, fill a profile, serialize it, close the profile, then delete the context. lcms
 * keeps its own copy of written tags, so the builders free their curves, texts and pipelines right
 * after use.
 */
#include "lcms_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace lcms_fixtures {

// Reads a big-endian value, the byte order of ICC files; p must have four readable bytes.
uint32_t Be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A file that can't be opened gives an empty vector, the same result as an empty file.
std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<uint8_t> SaveProfile(cmsHPROFILE h)
{
    std::vector<uint8_t> bytes;
    cmsUInt32Number size = 0;
    // With a null buffer lcms just reports the size needed; the second call below fills the
    // allocated buffer. Failure in either call yields an empty vector.
    if (!cmsSaveProfileToMem(h, nullptr, &size) || size == 0)
        return bytes;
    bytes.resize(size);
    if (!cmsSaveProfileToMem(h, bytes.data(), &size))
        bytes.clear();
    return bytes;
}

// Returns the index of the first table entry with this signature, or -1 if it is absent or the
// data is too short to hold the 128-byte header and the 4-byte tag count.
int FindEntry(const std::vector<uint8_t>& p, uint32_t signature)
{
    if (p.size() < 132)
        return -1;
    const uint32_t n = Be32(&p[128]);
    // The count comes from the data, so the loop also stops at the last 12-byte entry that fits.
    // With 150 bytes, entry 0 ends at 144 and is read, while entry 1 would end at 156 and is not.
    // The 64-bit sum keeps a huge count from wrapping.
    for (uint32_t i = 0; i < n && 132 + 12 * (uint64_t(i) + 1) <= p.size(); ++i)
        if (Be32(&p[132 + 12 * i]) == signature)
            return int(i);
    return -1;
}

// If the tag is missing, offset and size are left untouched. If the entry exists but its data runs
// past the end, both are filled in and the result is still false.
bool FindTag(const std::vector<uint8_t>& p, uint32_t signature, uint32_t& offset, uint32_t& size)
{
    const int i = FindEntry(p, signature);
    if (i < 0)
        return false;
    offset = Be32(&p[132 + 12 * i + 4]);
    size = Be32(&p[132 + 12 * i + 8]);
    // Widened to 64 bits so that a large offset plus size can't wrap round and pass.
    return uint64_t(offset) + size <= p.size();
}

namespace {

// Carries a formula and its settings through the untyped pointer that lcms passes to Sampler.
struct Cargo {
    SampleFn fn;
    int variant;
    int inputs;
    int outputs;
};

int Sampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    const auto* c = static_cast<const Cargo*>(cargo);
    // Eight slots cap inputs and outputs at eight. Zero filling matters: a formula may read an
    // input the table lacks, as PrinterForward does with in[3] for three colorants.
    float fin[8] = {}, fout[8] = {};
    for (int i = 0; i < c->inputs; ++i)
        fin[i] = float(in[i]) / 65535.0f;
    c->fn(fin, fout, c->variant);
    // Clamping comes before scaling so the cast can't wrap; 0.5 becomes 32767.5 and rounds to
    // 32768.
    for (int k = 0; k < c->outputs; ++k)
        out[k] = cmsUInt16Number(std::lround(std::clamp(fout[k], 0.0f, 1.0f) * 65535.0f));
    // A zero return would make lcms abort the sampling.
    return 1;
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The caller owns the result and must free it, or hand it to a structure that does.
cmsMLU* Text(cmsContext ctx, const char* s)
{
    cmsMLU* m = cmsMLUalloc(ctx, 1);
    cmsMLUsetASCII(m, "en", "US", s);
    return m;
}

void WriteTexts(cmsHPROFILE h, cmsContext ctx, const char* desc)
{
    cmsMLU* d = Text(ctx, desc);
    cmsMLU* c = Text(ctx, "no copyright, test fixture");
    cmsWriteTag(h, cmsSigProfileDescriptionTag, d);
    cmsWriteTag(h, cmsSigCopyrightTag, c);
    cmsMLUfree(d);
    cmsMLUfree(c);
}

} // namespace

// Builds a table of grid^inputs nodes, so 3 inputs at grid 9 take 729 calls of fn. With curves
// set, identity curves (the null argument) surround it. Inserted stages belong to the pipeline,
// which the caller frees.
cmsPipeline* SampledPipeline(cmsContext ctx, int inputs, int outputs, int grid, SampleFn fn,
                             int variant, bool curves)
{
    cmsPipeline* lut = cmsPipelineAlloc(ctx, cmsUInt32Number(inputs), cmsUInt32Number(outputs));
    if (curves)
        cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(ctx, cmsUInt32Number(inputs), nullptr));
    cmsStage* clut = cmsStageAllocCLut16bit(ctx, cmsUInt32Number(grid), cmsUInt32Number(inputs),
                                            cmsUInt32Number(outputs), nullptr);
    // A local is enough here, since lcms uses the pointer only during the sampling call.
    Cargo cargo{fn, variant, inputs, outputs};
    cmsStageSampleCLut16bit(clut, Sampler, &cargo, 0);
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    if (curves)
        cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(ctx, cmsUInt32Number(outputs), nullptr));
    return lut;
}

const cmsCIEXYZ kPaperWhite = {0.9301, 0.9612, 0.7988};

// Device (C, M, Y[, K]) to v2-encoded Lab in 0..1: smooth, monotone, and moved by the variant
// so that each intent's table gives its own answer.
void PrinterForward(const float* in, float* out, int variant)
{
    // Zero for a three-colorant table, thanks to the zero-filled input in Sampler.
    const float k = in[3];
    const float ink = 0.30f * in[0] + 0.35f * in[1] + 0.12f * in[2] + 0.55f * k;
    // Bare paper gives 0.96 for variant 0 and 0.98 for variant 1; full CMYK has ink 1.32, giving
    // -0.03, which clamps to 0.
    out[0] = Clamp01(0.96f - 0.75f * ink + 0.02f * float(variant));
    out[1] = Clamp01(0.5f + 0.25f * (in[1] - in[0]) + 0.01f * float(variant));
    out[2] = Clamp01(0.5f + 0.25f * (in[1] * 0.3f - in[2]) - 0.01f * float(variant));
}

// v2-encoded Lab in 0..1 to device values.
void PrinterReverse(const float* in, float* out, int variant)
{
    // An approximate partner to PrinterForward, not its inverse. Neutral black (0, 0.5, 0.5) gives
    // 0.8, 0.7, 0.6, 0.5 for variant 0, which PrinterForward maps back to a lightness of about
    // 0.34.
    const float dark = Clamp01(1.0f - in[0]);
    out[0] = Clamp01(dark * 0.8f + (0.5f - in[1]) * 0.6f + 0.02f * float(variant));
    out[1] = Clamp01(dark * 0.7f + (in[1] - 0.5f) * 0.6f);
    out[2] = Clamp01(dark * 0.6f + (0.5f - in[2]) * 0.6f);
    out[3] = Clamp01(dark * dark * 0.5f - 0.01f * float(variant));
}

namespace {

void Reverse3(const float* in, float* out, int variant)
{
    // PrinterReverse writes four values, so it needs this buffer; half of the black is then folded
    // into the other three.
    float four[4];
    PrinterReverse(in, four, variant);
    for (int i = 0; i < 3; ++i)
        out[i] = Clamp01(four[i] + 0.5f * four[3]);
}

void Gamut(const float* in, float* out, int)
{
    // Marks 1 beyond a radius of about 0.28 from neutral: (0.8, 0.5) gives 0.09 and is out, (0.7,
    // 0.5) gives 0.04 and is in.
    out[0] = (in[1] - 0.5f) * (in[1] - 0.5f) + (in[2] - 0.5f) * (in[2] - 0.5f) > 0.08f ? 1.0f : 0.0f;
}

// Equal inputs stay neutral at 0.5; lightness runs from 0.2 for black to 1.0 for white.
void ScannerFn(const float* in, float* out, int)
{
    out[0] = Clamp01(0.2f + 0.5f * in[1] + 0.2f * in[0] + 0.1f * in[2]);
    out[1] = Clamp01(0.5f + 0.2f * (in[0] - in[1]));
    out[2] = Clamp01(0.5f + 0.2f * (in[1] - in[2]));
}

} // namespace

std::vector<uint8_t> PrinterProfile(const PrinterOptions& o)
{
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    cmsHPROFILE h = cmsCreateProfilePlaceholder(ctx);
    // Set before any tag is written, because lcms picks the stored type of texts and tables from
    // the profile version at that moment.
    cmsSetProfileVersion(h, o.version);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetPCS(h, o.gray ? cmsSigXYZData : cmsSigLabData);
    WriteTexts(h, ctx, o.gray ? "gray printer fixture" : "printer fixture");
    cmsWriteTag(h, cmsSigMediaWhitePointTag, &kPaperWhite);
    // The gray form has one curve and no tables, so the colorant, grid, intent and gamut options
    // don't apply to it.
    if (o.gray) {
        cmsSetColorSpace(h, cmsSigGrayData);
        cmsToneCurve* g = cmsBuildGamma(ctx, 1.8);
        cmsWriteTag(h, cmsSigGrayTRCTag, g);
        cmsFreeToneCurve(g);
    } else {
        cmsSetColorSpace(h, o.colorants == 4 ? cmsSigCmykData : cmsSigCmyData);
        const cmsTagSignature a2b[3] = {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag};
        const cmsTagSignature b2a[3] = {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag};
        // The index serves as the variant, so distinct intents get different tables. Otherwise one
        // pair is written and the other intents link to it.
        const int tables = o.distinctIntents ? 3 : 1;
        for (int i = 0; i < tables; ++i) {
            cmsPipeline* f = SampledPipeline(ctx, o.colorants, 3, o.grid, PrinterForward, i, true);
            cmsWriteTag(h, a2b[i], f);
            cmsPipelineFree(f);
            cmsPipeline* r = SampledPipeline(ctx, 3, o.colorants, o.grid + 8,
                                             o.colorants == 4 ? PrinterReverse : Reverse3, i, true);
            // Affects the reverse tables alone; the forward ones stay 16-bit.
            if (o.eightBitB2A)
                cmsPipelineSetSaveAs8bitsFlag(r, TRUE);
            cmsWriteTag(h, b2a[i], r);
            cmsPipelineFree(r);
        }
        for (int i = tables; i < 3; ++i) {
            cmsLinkTag(h, a2b[i], a2b[0]);
            cmsLinkTag(h, b2a[i], b2a[0]);
        }
        if (o.gamt) {
            cmsPipeline* g = SampledPipeline(ctx, 3, 1, 9, Gamut, 0, true);
            cmsWriteTag(h, cmsSigGamutTag, g);
            cmsPipelineFree(g);
        }
    }
    std::vector<uint8_t> bytes = SaveProfile(h);
    cmsCloseProfile(h);
    cmsDeleteContext(ctx);
    return bytes;
}

// Kind 1 is a gray curve, kind 2 an RGB matrix with curves, and any other value an RGB table with
// Lab as its connection space.
std::vector<uint8_t> ScannerProfile(int kind)
{
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    cmsHPROFILE h = nullptr;
    if (kind == 1) {
        cmsToneCurve* g = cmsBuildGamma(ctx, 2.2);
        h = cmsCreateGrayProfileTHR(ctx, cmsD50_xyY(), g);
        cmsFreeToneCurve(g);
    } else if (kind == 2) {
        cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
        cmsToneCurve* g = cmsBuildGamma(ctx, 1.8);
        cmsToneCurve* curves[3] = {g, g, g};
        h = cmsCreateRGBProfileTHR(ctx, cmsD50_xyY(), &primaries, curves);
        cmsFreeToneCurve(g);
    } else {
        h = cmsCreateProfilePlaceholder(ctx);
        cmsSetColorSpace(h, cmsSigRgbData);
        cmsSetPCS(h, cmsSigLabData);
        cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
        cmsPipeline* f = SampledPipeline(ctx, 3, 3, 9, ScannerFn, 0, true);
        cmsWriteTag(h, cmsSigAToB0Tag, f);
        cmsPipelineFree(f);
    }
    // The gray and RGB helpers create version 4 display profiles, so version and class are
    // overridden here, and the texts are rewritten after that.
    cmsSetProfileVersion(h, 2.1);
    cmsSetDeviceClass(h, cmsSigInputClass);
    WriteTexts(h, ctx, "scanner fixture");
    std::vector<uint8_t> bytes = SaveProfile(h);
    cmsCloseProfile(h);
    cmsDeleteContext(ctx);
    return bytes;
}

std::vector<uint8_t> DeviceLinkProfile()
{
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    // The CMYK_16 format below relies on the default options describing a four-colorant, non-gray
    // printer.
    const std::vector<uint8_t> printer = PrinterProfile({});
    cmsHPROFILE out = cmsOpenProfileFromMemTHR(ctx, printer.data(), cmsUInt32Number(printer.size()));
    cmsHPROFILE in = cmsCreate_sRGBProfileTHR(ctx);
    cmsHTRANSFORM x = cmsCreateTransformTHR(ctx, in, TYPE_RGB_16, out, TYPE_CMYK_16,
                                            INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    cmsHPROFILE link = cmsTransform2DeviceLink(x, 2.1, 0);
    std::vector<uint8_t> bytes;
    if (link) {
        if (!cmsIsTag(link, cmsSigCopyrightTag))
            WriteTexts(link, ctx, "device link fixture");
        // One entry per profile in the transform, in its order: sRGB, then printer. The texts
        // stored in it are freed with the sequence.
        cmsSEQ* seq = cmsAllocProfileSequenceDescription(ctx, 2);
        for (int i = 0; i < 2; ++i) {
            if (!seq->seq[i].Manufacturer)
                seq->seq[i].Manufacturer = Text(ctx, "fixture maker");
            if (!seq->seq[i].Model)
                seq->seq[i].Model = Text(ctx, i ? "printer" : "sRGB");
        }
        cmsWriteTag(link, cmsSigProfileSequenceDescTag, seq);
        cmsFreeProfileSequenceDescription(seq);
        bytes = SaveProfile(link);
        cmsCloseProfile(link);
    }
    cmsDeleteTransform(x);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    cmsDeleteContext(ctx);
    return bytes;
}

const double kChadFixture[9] = {1.04, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.93};

std::vector<uint8_t> V4LutProfile(bool chad, bool spaceClass)
{
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    cmsHPROFILE h = cmsCreateProfilePlaceholder(ctx);
    cmsSetProfileVersion(h, 4.3);
    cmsSetDeviceClass(h, spaceClass ? cmsSigColorSpaceClass : cmsSigDisplayClass);
    // A colour space class profile gets the adaptation matrix even when chad is false.
    if (chad || spaceClass)
        cmsWriteTag(h, cmsSigChromaticAdaptationTag, kChadFixture);
    cmsSetColorSpace(h, cmsSigRgbData);
    cmsSetPCS(h, cmsSigLabData);
    WriteTexts(h, ctx, "v4 lut fixture");
    cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());

    cmsToneCurve* g22 = cmsBuildGamma(ctx, 2.2);
    cmsToneCurve* g15 = cmsBuildGamma(ctx, 1.5);
    cmsToneCurve* a[3] = {g22, g22, g22};
    cmsToneCurve* m[3] = {g15, g15, g15};
    const double matrix[9] = {0.8, 0.1, 0.05, 0.05, 0.7, 0.1, 0.02, 0.1, 0.6};
    const double offsets[3] = {0.1, 0.05, 0.15};

    // Follows the stage order that lcms can store as a v4 A-to-B table: curves, CLUT, curves,
    // matrix, curves. Its writer rejects sequences it doesn't recognise.
    cmsPipeline* f = cmsPipelineAlloc(ctx, 3, 3);
    cmsPipelineInsertStage(f, cmsAT_END, cmsStageAllocToneCurves(ctx, 3, a));
    cmsStage* clut = cmsStageAllocCLut16bit(ctx, 9, 3, 3, nullptr);
    // Also used for the reverse table's sampling below, so it must outlive both calls.
    Cargo cargo{ScannerFn, 0, 3, 3};
    cmsStageSampleCLut16bit(clut, Sampler, &cargo, 0);
    cmsPipelineInsertStage(f, cmsAT_END, clut);
    cmsPipelineInsertStage(f, cmsAT_END, cmsStageAllocToneCurves(ctx, 3, m));
    cmsPipelineInsertStage(f, cmsAT_END, cmsStageAllocMatrix(ctx, 3, 3, matrix, offsets));
    cmsPipelineInsertStage(f, cmsAT_END, cmsStageAllocToneCurves(ctx, 3, nullptr));
    cmsWriteTag(h, cmsSigAToB0Tag, f);
    cmsPipelineFree(f);

    // Runs the stage kinds in the opposite order, as a B-to-A table needs, but with the same
    // matrix, offsets and sampled formula, so it does not invert the forward table.
    cmsPipeline* r = cmsPipelineAlloc(ctx, 3, 3);
    cmsPipelineInsertStage(r, cmsAT_END, cmsStageAllocToneCurves(ctx, 3, m));
    cmsPipelineInsertStage(r, cmsAT_END, cmsStageAllocMatrix(ctx, 3, 3, matrix, offsets));
    cmsPipelineInsertStage(r, cmsAT_END, cmsStageAllocToneCurves(ctx, 3, nullptr));
    // A new stage is needed because the first one belonged to f and was freed with it.
    clut = cmsStageAllocCLut16bit(ctx, 9, 3, 3, nullptr);
    cmsStageSampleCLut16bit(clut, Sampler, &cargo, 0);
    cmsPipelineInsertStage(r, cmsAT_END, clut);
    cmsPipelineInsertStage(r, cmsAT_END, cmsStageAllocToneCurves(ctx, 3, a));
    cmsWriteTag(h, cmsSigBToA0Tag, r);
    cmsPipelineFree(r);

    cmsFreeToneCurve(g22);
    cmsFreeToneCurve(g15);
    std::vector<uint8_t> bytes = SaveProfile(h);
    cmsCloseProfile(h);
    cmsDeleteContext(ctx);
    return bytes;
}

std::vector<uint8_t> GrayProfile(const cmsCIEXYZ& mediaWhite)
{
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    cmsToneCurve* g = cmsBuildGamma(ctx, 1.8);
    cmsHPROFILE h = cmsCreateGrayProfileTHR(ctx, cmsD50_xyY(), g);
    cmsFreeToneCurve(g);
    cmsSetProfileVersion(h, 2.1);
    // Replaces the D50 white point that the gray helper has already written.
    cmsWriteTag(h, cmsSigMediaWhitePointTag, &mediaWhite);
    WriteTexts(h, ctx, "gray fixture");
    std::vector<uint8_t> bytes = SaveProfile(h);
    cmsCloseProfile(h);
    cmsDeleteContext(ctx);
    return bytes;
}

// Holds both a linear matrix description and a table, and they disagree: black is 0 through the
// matrix, but the table's first output there is 0.2, which shows which path a reader took.
std::vector<uint8_t> MatrixProfileWithA2B0()
{
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* g = cmsBuildGamma(ctx, 1.0);
    cmsToneCurve* curves[3] = {g, g, g};
    cmsHPROFILE h = cmsCreateRGBProfileTHR(ctx, cmsD50_xyY(), &primaries, curves);
    cmsFreeToneCurve(g);
    cmsSetProfileVersion(h, 2.1);
    cmsPipeline* f = SampledPipeline(ctx, 3, 3, 5, ScannerFn, 0, true);
    cmsWriteTag(h, cmsSigAToB0Tag, f);
    cmsPipelineFree(f);
    WriteTexts(h, ctx, "matrix fixture with a table");
    std::vector<uint8_t> bytes = SaveProfile(h);
    cmsCloseProfile(h);
    cmsDeleteContext(ctx);
    return bytes;
}

} // namespace lcms_fixtures
