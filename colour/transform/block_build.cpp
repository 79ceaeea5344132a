// Building a transform block from a chain of profiles: sizing, sampling each stage's grid
// through the profiles, and the encoding of the samples into the stage LUTs.
#include "colour_block.h"

#include "block_roles.h"
#include "color_profile.h"
#include "colour_encoding.h"
#include "colour_maths.h"
#include "icc_numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kChainGrid = 17;
constexpr int kLastGrid = 33;
// The colour-matching profiles answer this from Reverse; the ICC profiles never do.
constexpr int kColourMatchingResult = 6;

struct FloatsDeleter {
    void operator()(float* p) const { delete[] p; }
};
using Floats = std::unique_ptr<float[], FloatsDeleter>;

// The profile works in the given intent for the calls of one sampling, and in its own after.
class WorkingIntent {
public:
    WorkingIntent(ColorProfile* profile, int intent)
        : profile(profile), previous(profile->SetWorkingIntent(intent)) {}
    ~WorkingIntent() { profile->SetWorkingIntent(previous); }
    WorkingIntent(const WorkingIntent&) = delete;
    WorkingIntent& operator=(const WorkingIntent&) = delete;

private:
    ColorProfile* profile;
    int previous;
};

// The profile's Reverse hands out values good only for their 8-bit codes (when codes is set)
// for the calls of one sampling, and what it did before after.
class ReverseToCodes {
public:
    ReverseToCodes(ColorProfile* profile, bool codes)
        : profile(profile), previous(profile->SetReverseToCodes(codes ? 1 : 0)) {}
    ~ReverseToCodes() { profile->SetReverseToCodes(previous); }
    ReverseToCodes(const ReverseToCodes&) = delete;
    ReverseToCodes& operator=(const ReverseToCodes&) = delete;

private:
    ColorProfile* profile;
    int previous;
};

// The last stage's grid: 17 for a colour-matching profile whose reverse table has 17 points,
// found by asking it for one black pixel.
int LastStageGrid(ColorProfile* profile)
{
    float pixel[4] = {};
    if (profile->Reverse(profile->GetPcs(), pixel, 1, profile->GetColorSpace()) ==
            kColourMatchingResult &&
        profile->GetReverseGridPoints() == kChainGrid)
        return kChainGrid;
    return kLastGrid;
}

uint32_t Power(uint32_t base, uint32_t exponent)
{
    uint32_t v = 1;
    for (uint32_t i = 0; i < exponent; ++i)
        v *= base;
    return v;
}

// XYZ results become Lab against the profile's illuminant; Lab ones stay.
void PcsToLab(ColorProfile* profile, float* pixels, uint32_t count)
{
    if (profile->GetPcs() != kSpaceXyz)
        return;
    float white[3];
    profile->GetIlluminant(white);
    for (uint32_t i = 0; i < count; ++i)
        XyzToLab(pixels + 4 * i, pixels + 4 * i, white);
}

// The Lab inputs of a stage with Lab input: its nodes in 16-bit code units, as float Lab.
Floats LabGrid(int grid, uint32_t* count)
{
    Floats pixels(MakeLab16Grid(3, grid, count));
    if (pixels)
        DecodeLab16InPlace(pixels.get(), int(*count));
    return pixels;
}

} // namespace

int64_t SizeStageLuts(ColorProfile* const* profiles, int count, uint32_t* lutSizes)
{
    if (!profiles || count < 1 || count > COLOR_TRANSFORM_MAX_STAGES || !lutSizes)
        return -1;
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        ColorProfile* p = profiles[i];
        if (!p)
            return -1;
        const StageRole role = RoleOfStage(uint32_t(i), uint32_t(count));
        const uint32_t inputs = ColorSpaceChannels(i == 0 ? p->GetColorSpace() : p->GetPcs());
        // The evaluators take three or four channels in and out; a chain that needs anything
        // else cannot be a block.
        if (inputs != 3 && inputs != 4)
            return -1;
        if (role == StageRole::kLast) {
            const uint32_t outputs = ColorSpaceChannels(p->GetColorSpace());
            if (outputs != 3 && outputs != 4)
                return -1;
        }
        const uint32_t grid = role == StageRole::kLast ? uint32_t(LastStageGrid(p)) : kChainGrid;
        lutSizes[i] = Power(grid, inputs) * 4 * ShapeOfRole(role).sampleBytes;
        total += lutSizes[i];
    }
    return total;
}

int64_t SizeStageCaches(ColorProfile* const* profiles, int count, uint32_t* cacheSizes)
{
    if (!profiles || count < 1 || count > COLOR_TRANSFORM_MAX_STAGES || !cacheSizes)
        return -1;
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        if (!profiles[i])
            return -1;
        const uint32_t channels =
            ColorSpaceChannels(i == 0 ? profiles[i]->GetColorSpace() : profiles[i]->GetPcs());
        if (channels != 3 && channels != 4)
            return -1;
        cacheSizes[i] = CacheBytesOfRole(RoleOfStage(uint32_t(i), uint32_t(count)));
        total += cacheSizes[i];
    }
    return total;
}

namespace {

// The LUT of record `stage` when samples of this shape fit it, else null; nothing is written.
uint8_t* LutForSamples(ColorTransformBlock* block, uint32_t stage, int grid, int sampleBytes,
                       uint32_t count, int inputs, int outputs)
{
    TransformStage* s = BlockStage(block, stage);
    if (!s || (sampleBytes != 1 && sampleBytes != 2) || (inputs != 3 && inputs != 4) ||
        (outputs != 3 && outputs != 4) || grid < 2 || count != Power(uint32_t(grid), uint32_t(inputs)))
        return nullptr;
    // The LUT was laid out when the block was; samples of another shape would not fit it.
    if (uint64_t(sampleBytes) * count * 4 != s->lutBytes)
        return nullptr;
    return StageLut(block, s);
}

void WriteStageRecord(ColorTransformBlock* block, uint32_t stage, int grid, int sampleBytes,
                      uint32_t inputSpace, uint32_t outputSpace, int inputs, int outputs)
{
    TransformStage* s = BlockStage(block, stage);
    s->sampleBytes = uint32_t(sampleBytes);
    s->inputs = uint32_t(inputs);
    s->outputs = uint32_t(outputs);
    s->gridPoints = uint32_t(grid);
    s->inputSpace = inputSpace;
    s->outputSpace = outputSpace;
    StageCornerOffsets(uint32_t(inputs), uint32_t(grid), s->cornerOffset);
}

// Nodes first .. first + count - 1 of a LUT from their float samples.
void EncodeSamples(uint8_t* lut, uint32_t first, const float* samples, uint32_t count,
                   int sampleBytes, uint32_t outputSpace, int outputs)
{
    if (outputSpace == kSpaceLab) {
        if (sampleBytes == 1)
            EncodeLab8(samples, lut + 4 * first, int(count));
        else
            EncodeLab16(samples, reinterpret_cast<uint16_t*>(lut) + 4 * first, int(count));
        return;
    }
    uint32_t i = 0;
#if defined(__SSE2__)
    // A pixel's four 8-bit codes at once, each worked out as DeviceCode8 does.
    if (sampleBytes == 1) {
        const __m128 keep = _mm_castsi128_ps(_mm_set_epi32(outputs > 3 ? -1 : 0, -1, -1, -1));
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        const __m128d top = _mm_set1_pd(255.0), half = _mm_set1_pd(0.5);
        for (; i < count; ++i) {
            const __m128 v = _mm_and_ps(_mm_loadu_ps(samples + 4 * i), keep);
            const __m128 unit = _mm_min_ps(_mm_max_ps(v, zero), one);  // NaN becomes 0
            const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(unit), top), half));
            const __m128i hi = _mm_cvttpd_epi32(
                _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(unit, unit)), top), half));
            const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi64(lo, hi), _mm_setzero_si128());
            const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
            std::memcpy(lut + 4 * (first + i), &bytes, 4);
        }
    }
#endif
    for (; i < count; ++i) {
        const float* px = samples + 4 * i;
        const uint32_t at = 4 * (first + i);
        for (int c = 0; c < 4; ++c) {
            const float v = c < outputs ? px[c] : 0.0f;
            if (sampleBytes == 1)
                lut[at + c] = DeviceCode8(v);
            else
                reinterpret_cast<uint16_t*>(lut)[at + c] = DeviceCode16(v);
        }
    }
}

} // namespace

int FillStageRecord(ColorTransformBlock* block, uint32_t stage, int grid, int sampleBytes,
                    const float* samples, uint32_t count, uint32_t inputSpace,
                    uint32_t outputSpace, int inputs, int outputs)
{
    uint8_t* lut = samples ? LutForSamples(block, stage, grid, sampleBytes, count, inputs, outputs) : nullptr;
    if (!lut)
        return 1;
    WriteStageRecord(block, stage, grid, sampleBytes, inputSpace, outputSpace, inputs, outputs);
    EncodeSamples(lut, 0, samples, count, sampleBytes, outputSpace, outputs);
    return 0;
}

int SampleFirstStage(ColorTransformBlock* block, uint32_t stage, ColorProfile* profile,
                     int intent, int grid, int sampleBytes)
{
    if (!profile || grid < 1 || (sampleBytes != 1 && sampleBytes != 2))
        return 1;
    const uint32_t space = profile->GetColorSpace();
    const int inputs = ColorSpaceChannels(space);
    uint32_t count = 0;
    Floats pixels(MakeDeviceGrid(inputs, grid, &count));
    if (!pixels)
        return 1;
    WorkingIntent scope(profile, intent);
    const int result = profile->Forward(space, pixels.get(), int(count), profile->GetPcs());
    if (result == 1)
        return 1;
    if (result != kColourMatchingResult)
        PcsToLab(profile, pixels.get(), count);
    return FillStageRecord(block, stage, grid, sampleBytes, pixels.get(), count, space, kSpaceLab,
                           inputs, 3);
}

int SampleMiddleStage(ColorTransformBlock* block, uint32_t stage, ColorProfile* profile,
                      int intent, int grid, int sampleBytes)
{
    if (!profile || grid < 1 || (sampleBytes != 1 && sampleBytes != 2))
        return 1;
    uint32_t count = 0;
    Floats pixels = LabGrid(grid, &count);
    if (!pixels)
        return 1;
    WorkingIntent scope(profile, intent);
    const uint32_t space = profile->GetColorSpace();
    if (profile->Reverse(kSpaceLab, pixels.get(), int(count), space) != 0 ||
        profile->Forward(space, pixels.get(), int(count), profile->GetPcs()) != 0)
        return 1;
    PcsToLab(profile, pixels.get(), count);
    return FillStageRecord(block, stage, grid, sampleBytes, pixels.get(), count, kSpaceLab,
                           kSpaceLab, 3, 3);
}

int SampleLastStage(ColorTransformBlock* block, uint32_t stage, ColorProfile* profile,
                    int intent, int grid, int sampleBytes)
{
    if (!profile || (grid != 17 && grid != 33) || (sampleBytes != 1 && sampleBytes != 2))
        return 1;
    const uint32_t space = profile->GetColorSpace();
    const int outputs = int(ColorSpaceChannels(space));
    const uint32_t count = Power(uint32_t(grid), 3);
    uint8_t* lut = LutForSamples(block, stage, grid, sampleBytes, count, 3, outputs);
    if (!lut)
        return 1;
    // The grid goes through the profile a part at a time, each part made, reversed and encoded
    // while it is in the cache; every step works node by node, so the samples are those of
    // the grid taken at once.
    constexpr uint32_t kPart = 4096;
    Floats part(new (std::nothrow) float[4 * kPart]);
    if (!part)
        return 1;
    // The Lab of each node value of an axis, channel by channel: node i is (i / g^2, i / g % g,
    // i % g) in 16-bit Lab code units (MakeLab16Grid), decoded (DecodeLab16InPlace), and a
    // channel's decoded value depends on that channel's code alone.
    const int step = grid == 17 ? 4096 : 2048;
    float axis[3][kLastGrid];
    {
        float nodes[4 * kLastGrid];
        for (int d = 0; d < grid; ++d)
            for (int c = 0; c < 4; ++c)
                nodes[4 * d + c] = c < 3 ? float(std::min(d * step, 65535)) : 0.0f;
        DecodeLab16InPlace(nodes, grid);
        for (int d = 0; d < grid; ++d)
            for (int c = 0; c < 3; ++c)
                axis[c][d] = nodes[4 * d + c];
    }
    WorkingIntent scope(profile, intent);
    // EncodeSamples keeps no more of an 8-bit sample's value than its DeviceCode8.
    ReverseToCodes codes(profile, sampleBytes == 1);
    // The digits of a node are counted up from node to node.
    uint32_t digits[3] = {};
    for (uint32_t first = 0; first < count; first += kPart) {
        const uint32_t n = std::min(kPart, count - first);
        for (uint32_t i = 0; i < n; ++i) {
            float* px = part.get() + 4 * i;
            for (int c = 0; c < 3; ++c)
                px[c] = axis[c][digits[c]];
            px[3] = 0.0f;
            for (int c = 2; c >= 0 && ++digits[c] == uint32_t(grid); --c)
                digits[c] = 0;
        }
        if (profile->Reverse(kSpaceLab, part.get(), int(n), space) & 1)
            return 1;
        EncodeSamples(lut, first, part.get(), n, sampleBytes, space, outputs);
    }
    WriteStageRecord(block, stage, grid, sampleBytes, kSpaceLab, space, 3, outputs);
    return 0;
}

int SampleStageLuts(ColorTransformBlock* block, ColorProfile* const* profiles, int count,
                    const int* intents)
{
    if (!block || !profiles || !intents || count < 1 || count > COLOR_TRANSFORM_MAX_STAGES)
        return 0;
    for (int i = 0; i < count; ++i) {
        const StageRole role = RoleOfStage(uint32_t(i), uint32_t(count));
        const int sampleBytes = int(ShapeOfRole(role).sampleBytes);
        int failed;
        if (i == 0)
            failed = SampleFirstStage(block, 0, profiles[0], intents[0], kChainGrid, sampleBytes);
        else if (role == StageRole::kMiddle)
            failed = SampleMiddleStage(block, uint32_t(i), profiles[i], intents[i], kChainGrid,
                                       sampleBytes);
        else
            failed = SampleLastStage(block, uint32_t(i), profiles[i], intents[i],
                                     profiles[i] ? LastStageGrid(profiles[i]) : 0, sampleBytes);
        if (failed)
            return 0;
    }
    return 1;
}

namespace {

struct GlobalBlock {
    HGLOBAL handle = nullptr;
    ~GlobalBlock()
    {
        if (handle) {
            GlobalUnlock(handle);
            GlobalFree(handle);
        }
    }
    HGLOBAL Release()
    {
        GlobalUnlock(handle);
        HGLOBAL h = handle;
        handle = nullptr;
        return h;
    }
};

} // namespace

HGLOBAL BuildColorTransformBlock(ColorProfile* const* profiles, int count, const int* intents,
                                 uint32_t cachesRequested)
{
    uint32_t lutSizes[COLOR_TRANSFORM_MAX_STAGES] = {};
    uint32_t cacheSizes[COLOR_TRANSFORM_MAX_STAGES] = {};
    uint32_t stages = 1;
    int64_t lutTotal = 0, cacheTotal = 0;
    if (count != 0) {
        if (!profiles || !intents || count < 0)
            return nullptr;
        lutTotal = SizeStageLuts(profiles, count, lutSizes);
        if (lutTotal < 0)
            return nullptr;
        if (cachesRequested) {
            cacheTotal = SizeStageCaches(profiles, count, cacheSizes);
            if (cacheTotal < 0)
                return nullptr;
        }
        stages = uint32_t(count);
    }
    const uint64_t size = uint64_t(lutTotal) + uint64_t(cacheTotal) +
                          uint64_t(kTransformStageBytes) * stages + kTransformBaseBytes;
    GlobalBlock memory;
    memory.handle = GlobalAlloc(GMEM_FIXED, SIZE_T(size));
    if (!memory.handle)
        return nullptr;
    auto* block = static_cast<ColorTransformBlock*>(GlobalLock(memory.handle));
    if (!block)
        return nullptr;
    if (InitColorTransformBlock(block, stages, uint32_t(size), uint32_t(lutTotal), lutSizes,
                                cachesRequested, cacheSizes))
        return nullptr;
    block->cachesRequested = cachesRequested;
    if (lutTotal == 0)
        return memory.Release();
    if (!SampleStageLuts(block, profiles, count, intents))
        return nullptr;
    block->lutsValid = 1;
    return memory.Release();
}
