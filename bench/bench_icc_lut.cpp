// Whole lookup-table tags (curves, CLUT, sample packing) and the matrix/TRC model per pixel,
// beside LittleCMS's float pipeline of the same tag or profile, timed in the same run. Each
// benchmark reports ours and LittleCMS's ns per pixel and the speed-up (LittleCMS time / ours)
// beside its target of 1.0.
#include "color_profile.h"
#include "icc_numbers.h"
#include "lcms_fixtures.h"
#include "lut_tags.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kPixels = 4096;
constexpr uint32_t kLab = IccSignature("Lab ");
constexpr uint32_t kXYZ = IccSignature("XYZ ");
constexpr uint32_t kRGB = IccSignature("RGB ");
constexpr uint32_t kCMYK = IccSignature("CMYK");

using Clock = std::chrono::steady_clock;

// Takes total nanoseconds over all iterations. With 20 ns per pixel for ours and 50 for LittleCMS
// the speed-up is 2.5; above 1.0 ours is faster.
void Report(benchmark::State& state, double oursNs, double lcmsNs)
{
    const double n = double(state.iterations()) * kPixels;
    state.counters["ours_ns_px"] = oursNs / n;
    state.counters["lcms_ns_px"] = lcmsNs / n;
    state.counters["speedup"] = lcmsNs / oursNs;
    state.counters["target"] = 1.0;
}

struct TagCase {
    std::vector<uint8_t> profile;
    cmsTagSignature sig;
    uint32_t inSpace, outSpace;
};

// Case 0 depends on a file installed on the system, so the caller must check for an empty profile;
// the other two are generated from default options.
TagCase MakeCase(int which)
{
    lcms_fixtures::PrinterOptions o;
    switch (which) {
    case 0:
        return {lcms_fixtures::FileBytes("/usr/share/color/icc/LCMSLABI.ICM"), cmsSigAToB0Tag, kLab, kLab};
    case 1:
        return {lcms_fixtures::PrinterProfile(o), cmsSigAToB0Tag, kCMYK, kLab};
    default:
        return {lcms_fixtures::PrinterProfile(o), cmsSigBToA0Tag, kLab, kCMYK};
    }
}

// Inputs in the tag's float form (ours) and as the same 0..1 codes (LittleCMS's pipeline).
void Inputs(uint32_t space, int channels, std::vector<float>& ours, std::vector<float>& unit)
{
    // The fixed seed gives the same pixels in each run. Both buffers keep four floats per pixel,
    // so channels may be at most 4, and unused ones stay zero.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    ours.assign(kPixels * 4, 0.0f);
    unit.assign(kPixels * 4, 0.0f);
    for (int p = 0; p < kPixels; ++p)
        for (int c = 0; c < channels; ++c) {
            const float v = u(rng);
            unit[4 * p + c] = v;
            if (space == kLab)
                ours[4 * p + c] = c == 0 ? v * 65535.0f * 100.0f / 65280.0f : v * 65535.0f / 256.0f - 128.0f;
            else
                ours[4 * p + c] = v;
        }
}

void BM_LutTagVsLittleCms(benchmark::State& state)
{
    const TagCase tc = MakeCase(int(state.range(0)));
    uint32_t off = 0, size = 0;
    TTP_LutHolder h;
    // The order of the tests matters: FindTag fills off and size, which Read then uses, and
    // neither runs on an empty profile.
    if (tc.profile.empty() || !lcms_fixtures::FindTag(tc.profile, uint32_t(tc.sig), off, size) ||
        !h.Read(&tc.profile[off], -1, size)) {
        state.SkipWithError("tag not available");
        return;
    }
    cmsHPROFILE p = cmsOpenProfileFromMem(tc.profile.data(), cmsUInt32Number(tc.profile.size()));
    // The pipeline belongs to the profile handle, so it is not freed here and p must stay open
    // until the last evaluation.
    auto* lut = static_cast<cmsPipeline*>(cmsReadTag(p, tc.sig));
    std::vector<float> ours, unit, work;
    Inputs(tc.inSpace, h.GetInputChannels(), ours, unit);
    double oursNs = 0, lcmsNs = 0;
    float out[4];
    for (auto _ : state) {
        // Evaluate works in place, so the input is restored first, before t0, and the copy stays
        // out of both totals.
        work = ours;
        auto t0 = Clock::now();
        h.Evaluate(tc.inSpace, work.data(), kPixels, tc.outSpace);
        auto t1 = Clock::now();
        for (int i = 0; i < kPixels; ++i) {
            cmsPipelineEvalFloat(&unit[4 * size_t(i)], out, lut);
            benchmark::DoNotOptimize(out);
        }
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(work.data());
        oursNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        lcmsNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count());
    }
    Report(state, oursNs, lcmsNs);
    cmsCloseProfile(p);
}
// The benchmark's own time covers the copy and both evaluations together; the comparison is in the
// counters from Report.
BENCHMARK(BM_LutTagVsLittleCms)
    ->ArgName("tag")  // 0 LCMSLABI A2B0 (Lab 16^3), 1 generated CMYK A2B0 (9^4), 2 its B2A0 (17^3)
    ->DenseRange(0, 2)
    ->UseRealTime();

void BM_MatrixTrcForwardVsLittleCms(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = lcms_fixtures::FileBytes("/usr/share/color/icc/sRGB.icc");
    ColorProfile profile;
    // A non-zero result from LoadProfile is treated as failure.
    if (bytes.empty() || profile.LoadProfile(bytes.data(), -1, uint32_t(bytes.size()))) {
        state.SkipWithError("sRGB.icc not available");
        return;
    }
    // Intent 1 is relative colorimetric, the same as the LittleCMS transform below, so both sides
    // do the same conversion.
    profile.SetWorkingIntent(1);
    cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    // Without NOOPTIMIZE LittleCMS could replace the curves and matrix by a merged or
    // precalculated form, and the timing would no longer compare the same steps.
    cmsHTRANSFORM x = cmsCreateTransform(p, TYPE_RGB_FLT, xyz, TYPE_XYZ_FLT,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    std::vector<float> ours, unit, work, packed(kPixels * 3), out(kPixels * 3);
    Inputs(kRGB, 3, ours, unit);
    // TYPE_RGB_FLT means three floats per pixel with no gap, so the fourth float is dropped: pixel
    // 1 moves from unit[4..6] to packed[3..5].
    for (int i = 0; i < kPixels; ++i)
        for (int c = 0; c < 3; ++c)
            packed[3 * i + c] = unit[4 * i + c];
    double oursNs = 0, lcmsNs = 0;
    for (auto _ : state) {
        work = ours;
        auto t0 = Clock::now();
        profile.Forward(kRGB, work.data(), kPixels, kXYZ);
        auto t1 = Clock::now();
        // Here LittleCMS gets all pixels in one call, as ours does, so neither side pays a call
        // per pixel.
        cmsDoTransform(x, packed.data(), out.data(), kPixels);
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(work.data());
        benchmark::DoNotOptimize(out.data());
        oursNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        lcmsNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count());
    }
    Report(state, oursNs, lcmsNs);
    cmsDeleteTransform(x);
    cmsCloseProfile(xyz);
    cmsCloseProfile(p);
}
BENCHMARK(BM_MatrixTrcForwardVsLittleCms)->UseRealTime();

} // namespace
