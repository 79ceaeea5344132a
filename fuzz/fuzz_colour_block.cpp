// The transform block validator on foreign bytes: either the input itself, or one of four sound
// blocks (identity, one stage, RGB to CMYK with caches, three stages) with words of the input
// written over it at offsets the input chooses. A block the validator accepts is copied to
// another address, rebased, copied again, its caches precomputed, and pixels from the input run
// through every stage and the chain; nothing may read or write outside the block, and a rebased
// copy must equal the block rebased in place.
#include "colour_block.h"
#include "stage_eval.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Smooth made-up samples for a stage (values 0..1 for device outputs, Lab otherwise).
void Samples(std::vector<float>& px, uint32_t inputs, uint32_t grid, bool lab)
{
    uint32_t n = 1;
    for (uint32_t j = 0; j < inputs; ++j)
        n *= grid;
    px.assign(4 * size_t(n), 0.0f);
    for (uint32_t i = 0; i < n; ++i) {
        const float a = float(i % grid) / float(grid - 1);
        const float b = float(i / grid % grid) / float(grid - 1);
        const float c = float(i / grid / grid % grid) / float(grid - 1);
        float* p = &px[4 * size_t(i)];
        if (lab) {
            p[0] = 100.0f * (a + b + c) / 3.0f, p[1] = 60.0f * (a - b), p[2] = 60.0f * (b - c);
        } else {
            p[0] = 1.0f - a, p[1] = 1.0f - b, p[2] = 1.0f - c, p[3] = a * b * c;
        }
    }
}

struct Stage {
    uint32_t inputs, outputs, grid, sampleBytes, inSpace, outSpace;
};

std::vector<uint8_t> MakeBlock(const std::vector<Stage>& stages, bool caches)
{
    uint32_t luts[3] = {}, cacheSizes[3] = {};
    uint32_t lutTotal = 0, cacheTotal = 0;
    const uint32_t n = uint32_t(stages.size());
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t nodes = 1;
        for (uint32_t j = 0; j < stages[i].inputs; ++j)
            nodes *= stages[i].grid;
        luts[i] = nodes * 4 * stages[i].sampleBytes;
        lutTotal += luts[i];
        cacheSizes[i] = !caches ? 0 : n == 1 ? 40 : i == 0 || i + 1 == n ? 60 : 80;
        cacheTotal += cacheSizes[i];
    }
    const uint32_t total = kTransformBaseBytes + kTransformStageBytes * (n ? n : 1) + lutTotal + cacheTotal;
    std::vector<uint8_t> bytes(total);
    auto* block = reinterpret_cast<ColorTransformBlock*>(bytes.data());
    InitColorTransformBlock(block, n ? n : 1, total, lutTotal, luts, caches, cacheSizes);
    block->cachesRequested = caches;
    std::vector<float> px;
    for (uint32_t i = 0; i < n; ++i) {
        const Stage& s = stages[i];
        Samples(px, s.inputs, s.grid, s.outSpace == kSpaceLab);
        FillStageRecord(block, i, int(s.grid), int(s.sampleBytes), px.data(), uint32_t(px.size() / 4),
                        s.inSpace, s.outSpace, int(s.inputs), int(s.outputs));
    }
    if (n)
        block->lutsValid = 1;
    PrecomputeStageCaches(block);
    Check(ValidateColorTransformBlock(bytes.data(), bytes.size()));
    return bytes;
}

const std::vector<std::vector<uint8_t>>& Seeds()
{
    static const std::vector<std::vector<uint8_t>> seeds = {
        MakeBlock({}, false),
        MakeBlock({{4, 3, 17, 1, kSpaceCmyk, kSpaceLab}}, true),
        MakeBlock({{3, 3, 17, 2, kSpaceRgb, kSpaceLab}, {3, 4, 33, 1, kSpaceLab, kSpaceCmyk}}, true),
        MakeBlock({{3, 3, 17, 2, kSpaceRgb, kSpaceLab},
                   {3, 3, 17, 2, kSpaceLab, kSpaceLab},
                   {3, 3, 17, 1, kSpaceLab, kSpaceCmy}},
                  false),
    };
    return seeds;
}

// Every stage through the evaluator of its kind (and the others, which must refuse cleanly or
// stay inside the block), then the whole chain.
void RunPixels(ColorTransformBlock* block, const uint8_t* data, size_t size)
{
    uint8_t px8[4 * 8];
    uint16_t px16[4 * 8];
    for (int i = 0; i < 32; ++i)
        px8[i] = size ? data[(size_t(i) * 7) % size] : 0;
    for (int i = 0; i < 32; ++i)
        px16[i] = uint16_t(px8[i] * 257 + (i & 1));
    for (uint32_t i = 0; i < block->stageCount; ++i) {
        const TransformStage* s = BlockStage(block, i);
        uint8_t out8[4 * 8];
        uint16_t out16[4 * 8];
        uint8_t in8[4 * 8];
        uint16_t in16[4 * 8];
        std::memcpy(in8, px8, sizeof in8);
        std::memcpy(in16, px16, sizeof in16);
        EvalStage8(block, s, in8, 8);
        EvalStage8To16(block, s, px8, out16, 8);
        EvalStage16(block, s, in16, 8);
        EvalStage16To8(block, s, px16, out8, 8);
    }
    uint8_t out[4 * 8];
    EvalBlock8(block, px8, out, 8);
    PrecomputeStageCaches(block);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<uint8_t> bytes;
    const uint8_t pick = data[0] % 5;
    if (pick == 4) {
        bytes.assign(data + 1, data + size);  // exactly sized, so overreads show
    } else {
        bytes = Seeds()[pick];
        // Words of the input over the block: (offset, value) pairs.
        for (size_t at = 1; at + 8 <= size && at < 1 + 8 * 16; at += 8) {
            uint32_t offset, value;
            std::memcpy(&offset, data + at, 4);
            std::memcpy(&value, data + at + 4, 4);
            offset %= uint32_t(bytes.size() - 3);
            std::memcpy(bytes.data() + offset, &value, 4);
        }
        if (size > 1 && (data[size - 1] & 0x80))
            bytes.resize(bytes.size() - (data[size - 1] & 0x7F));
    }
    if (!ValidateColorTransformBlock(bytes.data(), bytes.size()))
        return 0;

    // Other addresses (new[] aligns for the records), exactly the block's size.
    std::unique_ptr<uint8_t[]> a(new uint8_t[bytes.size()]), b(new uint8_t[bytes.size()]);
    std::memcpy(a.get(), bytes.data(), bytes.size());
    auto* first = reinterpret_cast<ColorTransformBlock*>(a.get());
    Check(RebaseColorTransformBlock(first) == first);
    std::memcpy(b.get(), a.get(), bytes.size());
    auto* second = reinterpret_cast<ColorTransformBlock*>(b.get());
    Check(RebaseColorTransformBlock(second) == second);
    Check(std::memcmp(first, second, bytes.size()) == 0);
    Check(ValidateColorTransformBlock(second, bytes.size()));
    RunPixels(second, data, size);
    return 0;
}
