// Building the transform block of sRGB to an RGB destination, whose tone curves are inverted at
// every node of the grid, beside LittleCMS's cmsCreateTransform RGB_8 to RGB_8 on the same pair,
// timed in the same run: the destination sRGB itself (1,024-entry curves) and an RGB profile
// with 20,000-entry curves (the most a 'curv' tag may hold). Reports both sides and the speed-up
// (LittleCMS time / ours) against its target: at least 1. A third case does the same for the
// display profiles of colord-data, whose curves are parametric.
#include "color_profile.h"
#include "colour_block.h"
#include "lcms_fixtures.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::string kSrgb = "/usr/share/color/icc/sRGB.icc";

double Ns(Clock::time_point a, Clock::time_point b)
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
}

// An RGB display profile with sRGB's primaries and gamma 2.2 curves of `entries` entries.
std::vector<uint8_t> LongCurveRgb(uint32_t entries)
{
    std::vector<cmsUInt16Number> table(entries);
    for (uint32_t i = 0; i < entries; ++i)
        table[i] = cmsUInt16Number(std::lround(65535.0 * std::pow(double(i) / (entries - 1), 2.2)));
    cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, entries, table.data());
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    std::vector<uint8_t> bytes;
    if (!p)
        return bytes;
    cmsSetProfileVersion(p, 2.1);
    cmsUInt32Number n = 0;
    if (cmsSaveProfileToMem(p, nullptr, &n) && n) {
        bytes.resize(n);
        if (!cmsSaveProfileToMem(p, bytes.data(), &n))
            bytes.clear();
    }
    cmsCloseProfile(p);
    return bytes;
}

struct Pair {
    std::vector<uint8_t> srgbBytes, destBytes;
    ColorProfile srgb, dest;
    bool ok = false;
    explicit Pair(bool longCurves)
    {
        srgbBytes = lcms_fixtures::FileBytes(kSrgb);
        destBytes = longCurves ? LongCurveRgb(20000) : srgbBytes;
        ok = !srgbBytes.empty() && !destBytes.empty() &&
             srgb.LoadProfile(srgbBytes.data(), -1, uint32_t(srgbBytes.size())) == 0 &&
             dest.LoadProfile(destBytes.data(), -1, uint32_t(destBytes.size())) == 0;
    }
    // Both profiles opened from their bytes for each transform, as LittleCMS's are below, so
    // that nothing worked out for a curve is kept from one transform to the next.
    HGLOBAL Build()
    {
        ColorProfile s, d;
        if (s.LoadProfile(srgbBytes.data(), -1, uint32_t(srgbBytes.size())) != 0 ||
            d.LoadProfile(destBytes.data(), -1, uint32_t(destBytes.size())) != 0)
            return nullptr;
        ColorProfile* chain[] = {&s, &d};
        int intents[2] = {s.GetWorkingIntent(), d.GetWorkingIntent()};
        return BuildColorTransformBlock(chain, 2, intents, 0);
    }
    cmsHTRANSFORM Lcms()
    {
        cmsHPROFILE s = cmsOpenProfileFromMem(srgbBytes.data(), cmsUInt32Number(srgbBytes.size()));
        cmsHPROFILE d = cmsOpenProfileFromMem(destBytes.data(), cmsUInt32Number(destBytes.size()));
        cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_8, d, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
        cmsCloseProfile(s);
        cmsCloseProfile(d);
        return t;
    }
};

void BM_RgbDestinationVsCreateTransform(benchmark::State& state)
{
    static Pair srgb(false), longCurves(true);
    Pair& pair = state.range(0) ? longCurves : srgb;
    if (!pair.ok) {
        state.SkipWithError("profiles not available");
        return;
    }
    double oursNs = 0, lcmsNs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        HGLOBAL h = pair.Build();
        auto t1 = Clock::now();
        cmsHTRANSFORM t = pair.Lcms();
        auto t2 = Clock::now();
        if (!h || !t) {
            state.SkipWithError("a transform was not built");
            return;
        }
        benchmark::DoNotOptimize(h);
        benchmark::DoNotOptimize(t);
        GlobalFree(h);
        cmsDeleteTransform(t);
        oursNs += Ns(t0, t1);
        lcmsNs += Ns(t1, t2);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = oursNs / n / 1e6;
    state.counters["lcms_ms"] = lcmsNs / n / 1e6;
    state.counters["speedup"] = lcmsNs / oursNs;
    state.counters["target_at_least"] = 1.0;
}
BENCHMARK(BM_RgbDestinationVsCreateTransform)
    ->ArgName("curve_entries_20000")  // 0: sRGB's 1,024 entries
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The display profiles of colord-data (v4, parametric 'para' curves), each as the destination of
// a transform from itself, so that its curves are both read forwards and inverted; ours against
// LittleCMS's on the same pair. Each side opens its two profiles from the bytes inside its
// timing, so that neither keeps anything worked out for a profile from one transform to the next.
// Reports the median and the lowest speed-up over the profiles.
void BM_ColordProfilesVsCreateTransform(benchmark::State& state)
{
    static const char* const kNames[] = {
        "AdobeRGB1998", "AppleRGB", "BestRGB", "BetaRGB", "Bluish", "BruceRGB", "CIE-RGB",
        "ColorMatchRGB", "DonRGB4", "ECI-RGBv1", "ECI-RGBv2", "EktaSpacePS5", "Gamma5000K",
        "Gamma5500K", "Gamma6500K", "NTSC-RGB", "PAL-RGB", "ProPhotoRGB", "Rec709", "SMPTE-C-RGB",
        "SwappedRedAndGreen", "WideGamutRGB", "sRGB"};
    static std::vector<std::vector<uint8_t>> profiles = [] {
        std::vector<std::vector<uint8_t>> out;
        for (const char* name : kNames) {
            auto bytes = lcms_fixtures::FileBytes(std::string("/usr/share/color/icc/colord/") + name + ".icc");
            ColorProfile p;
            if (!bytes.empty() && p.LoadProfile(bytes.data(), -1, uint32_t(bytes.size())) == 0)
                out.push_back(std::move(bytes));
        }
        return out;
    }();
    if (profiles.empty()) {
        state.SkipWithError("colord profiles not available");
        return;
    }
    std::vector<double> ours(profiles.size()), lcms(profiles.size());
    for (auto _ : state) {
        for (size_t i = 0; i < profiles.size(); ++i) {
            const std::vector<uint8_t>& bytes = profiles[i];
            auto t0 = Clock::now();
            HGLOBAL h = nullptr;
            {
                ColorProfile source, dest;
                if (source.LoadProfile(bytes.data(), -1, uint32_t(bytes.size())) == 0 &&
                    dest.LoadProfile(bytes.data(), -1, uint32_t(bytes.size())) == 0) {
                    ColorProfile* chain[] = {&source, &dest};
                    int intents[2] = {source.GetWorkingIntent(), dest.GetWorkingIntent()};
                    h = BuildColorTransformBlock(chain, 2, intents, 0);
                }
            }
            auto t1 = Clock::now();
            cmsHPROFILE s = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
            cmsHPROFILE d = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
            cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_8, d, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
            cmsCloseProfile(s);
            cmsCloseProfile(d);
            auto t2 = Clock::now();
            if (!h || !t) {
                state.SkipWithError("a transform was not built");
                return;
            }
            GlobalFree(h);
            cmsDeleteTransform(t);
            ours[i] += Ns(t0, t1);
            lcms[i] += Ns(t1, t2);
        }
    }
    std::vector<double> ratio(profiles.size());
    double oursTotal = 0, lcmsTotal = 0;
    for (size_t i = 0; i < profiles.size(); ++i) {
        ratio[i] = lcms[i] / ours[i];
        oursTotal += ours[i];
        lcmsTotal += lcms[i];
    }
    std::sort(ratio.begin(), ratio.end());
    const double n = double(state.iterations()) * double(profiles.size());
    state.counters["profiles"] = double(profiles.size());
    state.counters["ours_ms"] = oursTotal / n / 1e6;
    state.counters["lcms_ms"] = lcmsTotal / n / 1e6;
    state.counters["speedup_median"] = ratio[ratio.size() / 2];
    state.counters["speedup_lowest"] = ratio.front();
    state.counters["target_at_least"] = 1.0;
}
BENCHMARK(BM_ColordProfilesVsCreateTransform)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
