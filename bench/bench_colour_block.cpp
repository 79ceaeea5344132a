// The colour transform block of sRGB to a printer profile: evaluation of its two stages on 8-bit
// RGB images of 4 Mpixel (random, a smooth gradient, flat runs) beside LittleCMS's
// cmsDoTransform RGBA_8 to CMYK_8 with default flags on the same profile pair, and the building
// of the block beside cmsCreateTransform, timed in the same run. Each benchmark reports both
// sides and the ratio against its target: speed-up (LittleCMS time / ours) at least 1.5 for the
// evaluation, time ratio (ours / LittleCMS) at most 2 for the building.
#include "color_profile.h"
#include "colour_block.h"
#include "lcms_fixtures.h"
#include "stage_eval.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 2048, kHeight = 2048, kPixels = kWidth * kHeight;
const std::string kSrgb = "/usr/share/color/icc/sRGB.icc";

double Ns(Clock::time_point a, Clock::time_point b)
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
}

struct Pair {
    std::vector<uint8_t> srgbBytes, printerBytes;
    ColorProfile srgb, printer;
    bool ok = false;
    Pair()
    {
        srgbBytes = lcms_fixtures::FileBytes(kSrgb);
        printerBytes = lcms_fixtures::PrinterProfile({});
        ok = !srgbBytes.empty() && !printerBytes.empty() &&
             srgb.LoadProfile(srgbBytes.data(), -1, uint32_t(srgbBytes.size())) == 0 &&
             printer.LoadProfile(printerBytes.data(), -1, uint32_t(printerBytes.size())) == 0;
    }
    HGLOBAL Build()
    {
        ColorProfile* chain[] = {&srgb, &printer};
        int intents[2] = {};
        return BuildColorTransformBlock(chain, 2, intents, 0);
    }
    cmsHTRANSFORM Lcms()
    {
        cmsHPROFILE s = cmsOpenProfileFromMem(srgbBytes.data(), cmsUInt32Number(srgbBytes.size()));
        cmsHPROFILE p = cmsOpenProfileFromMem(printerBytes.data(), cmsUInt32Number(printerBytes.size()));
        cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGBA_8, p, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
        cmsCloseProfile(s);
        cmsCloseProfile(p);
        return t;
    }
};

Pair& Profiles()
{
    static Pair pair;
    return pair;
}

// 0 random pixels, 1 a smooth gradient, 2 flat runs of 256 pixels.
std::vector<uint8_t> Image(int kind)
{
    std::vector<uint8_t> img(4 * size_t(kPixels));
    std::mt19937 rng(kind + 1);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &img[4 * (size_t(y) * kWidth + x)];
            if (kind == 0) {
                p[0] = uint8_t(rng()), p[1] = uint8_t(rng()), p[2] = uint8_t(rng());
            } else if (kind == 1) {
                p[0] = uint8_t(x * 255 / (kWidth - 1));
                p[1] = uint8_t(y * 255 / (kHeight - 1));
                p[2] = uint8_t((x + y) * 255 / (kWidth + kHeight - 2));
            } else {
                const uint32_t run = uint32_t(y * kWidth + x) / 256;
                p[0] = uint8_t(run * 37), p[1] = uint8_t(run * 91), p[2] = uint8_t(run * 13);
            }
            p[3] = 0;
        }
    return img;
}

void BM_BlockVsLittleCms(benchmark::State& state)
{
    Pair& pair = Profiles();
    if (!pair.ok) {
        state.SkipWithError("profiles not available");
        return;
    }
    HGLOBAL h = pair.Build();
    cmsHTRANSFORM t = pair.Lcms();
    const std::vector<uint8_t> img = Image(int(state.range(0)));
    std::vector<uint8_t> ours(img.size()), theirs(img.size());
    const auto* block = static_cast<const ColorTransformBlock*>(h);
    double oursNs = 0, lcmsNs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        EvalBlock8(block, img.data(), ours.data(), kPixels);
        auto t1 = Clock::now();
        cmsDoTransform(t, img.data(), theirs.data(), kPixels);
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(ours.data());
        benchmark::DoNotOptimize(theirs.data());
        oursNs += Ns(t0, t1);
        lcmsNs += Ns(t1, t2);
    }
    const double n = double(state.iterations()) * kPixels;
    state.counters["ours_Mpx_s"] = n / oursNs * 1e3;
    state.counters["lcms_Mpx_s"] = n / lcmsNs * 1e3;
    state.counters["speedup"] = lcmsNs / oursNs;
    state.counters["target"] = 1.5;
    cmsDeleteTransform(t);
    GlobalFree(h);
}
BENCHMARK(BM_BlockVsLittleCms)
    ->ArgName("image")  // 0 random, 1 smooth gradient, 2 flat runs
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BuildVsCreateTransform(benchmark::State& state)
{
    Pair& pair = Profiles();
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
    state.counters["time_ratio"] = oursNs / lcmsNs;
    state.counters["target_at_most"] = 2.0;
}
BENCHMARK(BM_BuildVsCreateTransform)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
