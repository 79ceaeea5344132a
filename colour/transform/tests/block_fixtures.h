// Blocks for the transform block tests: profiles loaded from bytes, the sRGB to printer chain,
// a colour-matching stand-in whose Reverse answers 6, and blocks of one stage laid out by hand
// with samples the test chooses.
#pragma once

#include "color_profile.h"
#include "colour_block.h"
#include "lcms_fixtures.h"

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace block_fixtures {

inline const std::string kSrgbPath = "/usr/share/color/icc/sRGB.icc";

inline std::unique_ptr<ColorProfile> LoadProfile(const std::vector<uint8_t>& bytes)
{
    auto p = std::make_unique<ColorProfile>();
    if (bytes.empty() || p->LoadProfile(bytes.data(), -1, uint32_t(bytes.size())) != 0)
        return nullptr;
    return p;
}

// The B2A tables have grid + 8 points: 17 by default, what the colour-matching probe wants.
inline std::vector<uint8_t> PrinterBytes(int grid = 9)
{
    lcms_fixtures::PrinterOptions o;
    o.grid = grid;
    return lcms_fixtures::PrinterProfile(o);
}

// A printer profile that answers the colour-matching probe as the colour-matching profiles do.
class ColourMatchingProbe : public ColorProfile {
public:
    int Reverse(uint32_t pcs, float* pixels, int count, uint32_t space) override
    {
        const int r = ColorProfile::Reverse(pcs, pixels, count, space);
        return r == 0 ? 6 : r;
    }
};

// A block that frees itself.
struct Block {
    HGLOBAL handle = nullptr;
    explicit Block(HGLOBAL h) : handle(h) {}
    ~Block()
    {
        if (handle)
            GlobalFree(handle);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ColorTransformBlock* get() const { return static_cast<ColorTransformBlock*>(handle); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(handle); }
    size_t size() const { return handle ? get()->totalSize : 0; }
};

// A block of one stage of the given shape laid out in a byte vector, its LUT filled with random
// samples (the fourth sample 0 for three outputs).
struct HandStage {
    std::vector<uint64_t> storage;  // 8-byte aligned bytes
    ColorTransformBlock* block = nullptr;
    TransformStage* stage = nullptr;

    HandStage(uint32_t inputs, uint32_t outputs, uint32_t grid, uint32_t sampleBytes,
              unsigned seed = 1)
    {
        uint32_t nodes = 1;
        for (uint32_t j = 0; j < inputs; ++j)
            nodes *= grid;
        const uint32_t lut = nodes * 4 * sampleBytes;
        const uint32_t total = kTransformBaseBytes + kTransformStageBytes + lut;
        storage.assign((total + 7) / 8, 0);
        block = reinterpret_cast<ColorTransformBlock*>(storage.data());
        InitColorTransformBlock(block, 1, total, lut, &lut, 0, nullptr);
        stage = BlockStage(block, 0);
        stage->sampleBytes = sampleBytes;
        stage->inputs = inputs;
        stage->outputs = outputs;
        stage->gridPoints = grid;
        StageCornerOffsets(inputs, grid, stage->cornerOffset);
        std::mt19937 rng(seed);
        uint8_t* p = StageLut(block, stage);
        for (uint32_t n = 0; n < nodes * 4; ++n) {
            const uint32_t v = (n % 4) < outputs ? rng() : 0;
            if (sampleBytes == 1)
                p[n] = uint8_t(v);
            else
                reinterpret_cast<uint16_t*>(p)[n] = uint16_t(v);
        }
    }
    // Sample c of node (i0, i1, i2[, i3]).
    int Node(std::initializer_list<int> idx, int c) const
    {
        uint32_t node = 0;
        for (int i : idx)
            node = node * stage->gridPoints + uint32_t(i);
        const uint8_t* p = StageLut(block, stage);
        return stage->sampleBytes == 1 ? p[4 * node + c]
                                       : reinterpret_cast<const uint16_t*>(p)[4 * node + c];
    }
};

} // namespace block_fixtures
