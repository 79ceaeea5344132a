// The transform block's layout: accessors, init, rebase and the validator of foreign bytes.
#include "colour_block.h"

#include "block_roles.h"
#include "icc_numbers.h"

#include <bit>
#include <cstring>

// Lays out a transform block as one run of memory: the fixed part, the stage records, the LUTs of
// all stages, their caches, then the work areas. Its slots hold 32-bit byte offsets from the
// block's start, not addresses, so the block can be moved or copied whole. Init checks the sizes
// and writes them into the records, and the rebase derives the offsets from them. The accessors
// turn an offset back into an address, or null when it doesn't fit. The validator judges shapes
// and sizes but not stored offsets, so foreign bytes need a rebase before their tables are
// reached.
static_assert(std::endian::native == std::endian::little,
              "the block's words are little-endian and read in place");

// The offsets count samples, not bytes, so one set serves 8-bit and 16-bit LUTs. The last input
// varies fastest: three inputs on a 17-point grid give strides 1156, 68 and 4, so corner 5 (first
// and third input) is 1160 and corner 7 is 1228.
bool StageCornerOffsets(uint32_t inputs, uint32_t gridPoints, DWORD out[15])
{
    if (inputs != 3 && inputs != 4)
        return false;
    // Corner k steps +1 along every input whose bit is set in k, bit 0 being the first input.
    uint32_t stride[4];
    uint32_t s = 4;
    for (int j = int(inputs) - 1; j >= 0; --j) {
        stride[j] = s;
        s *= gridPoints;
    }
    const uint32_t corners = (1u << inputs) - 1;
    // With three inputs the corners 8 to 15 are written as 0, not left unset, because ValidStage
    // compares all fifteen words.
    for (uint32_t k = 1; k <= 15; ++k) {
        uint32_t sum = 0;
        if (k <= corners)
            for (uint32_t j = 0; j < inputs; ++j)
                if (k & (1u << j))
                    sum += stride[j];
        out[k - 1] = sum;
    }
    return true;
}

namespace {

// The record area ends inside the block and the record lies within it.
bool HoldsStage(const ColorTransformBlock* block, uint32_t i)
{
    // The 64-bit sum cannot wrap, and testing i against stageCount first keeps i + 1 small.
    return block && i < block->stageCount && block->stageCount <= COLOR_TRANSFORM_MAX_STAGES &&
           uint64_t(kTransformFixedBytes) + uint64_t(kTransformStageBytes) * (i + 1) <=
               block->totalSize;
}

// The slot's table, when offset and bytes lie inside the block past its fixed part.
const uint8_t* Resolve(const ColorTransformBlock* block, uint32_t offset, uint32_t bytes)
{
    // A table of zero bytes gives null, which is how a stage without a LUT or cache reads. The sum
    // is taken in 64 bits so that a large offset cannot wrap back into range.
    if (!block || bytes == 0 || offset < kTransformFixedBytes ||
        uint64_t(offset) + bytes > block->totalSize)
        return nullptr;
    return reinterpret_cast<const uint8_t*>(block) + offset;
}

} // namespace

const TransformStage* BlockStage(const ColorTransformBlock* block, uint32_t i)
{
    if (!HoldsStage(block, i))
        return nullptr;
    // The pointer steps by the record type's own size while HoldsStage counts
    // kTransformStageBytes, so the two must stay equal.
    return reinterpret_cast<const TransformStage*>(reinterpret_cast<const uint8_t*>(block) +
                                                   kTransformFixedBytes) + i;
}

TransformStage* BlockStage(ColorTransformBlock* block, uint32_t i)
{
    // The inner cast picks the const overload; without it this function would call itself without
    // end.
    return const_cast<TransformStage*>(BlockStage(const_cast<const ColorTransformBlock*>(block), i));
}

const uint8_t* StageLut(const ColorTransformBlock* block, const TransformStage* stage)
{
    return stage ? Resolve(block, stage->lutPtr, stage->lutBytes) : nullptr;
}

uint8_t* StageLut(ColorTransformBlock* block, const TransformStage* stage)
{
    return const_cast<uint8_t*>(StageLut(const_cast<const ColorTransformBlock*>(block), stage));
}

const uint8_t* StageCache(const ColorTransformBlock* block, const TransformStage* stage)
{
    return stage ? Resolve(block, stage->cachePtr, stage->cacheBytes) : nullptr;
}

uint8_t* StageCache(ColorTransformBlock* block, const TransformStage* stage)
{
    return const_cast<uint8_t*>(StageCache(const_cast<const ColorTransformBlock*>(block), stage));
}

const uint8_t* BlockChannelCurve(const ColorTransformBlock* block, int channel)
{
    if (!block || channel < 0 || channel > 3)
        return nullptr;
    // The curves live in the fixed part; a slot that names anything else is not followed.
    const uint32_t expected = uint32_t(offsetof(ColorTransformBlock, channelCurves)) + 256u * channel;
    if (block->channelTablePtr[channel] != expected)
        return nullptr;
    return block->channelCurves[channel];
}

// Works only from stageCount and the byte sizes in the records, never from the old offsets, so
// repeating it changes nothing. It does not compare against totalSize: the sizes must already be
// known to fit.
ColorTransformBlock* RebaseColorTransformBlock(ColorTransformBlock* block)
{
    if (!block || block->stageCount > COLOR_TRANSFORM_MAX_STAGES)
        return nullptr;
    for (uint32_t i = 0; i < 4; ++i)
        block->channelTablePtr[i] = uint32_t(offsetof(ColorTransformBlock, channelCurves)) + 256 * i;
    block->blackTablePtr = uint32_t(offsetof(ColorTransformBlock, blackTable));
    block->inkLimitTablePtr = uint32_t(offsetof(ColorTransformBlock, inkLimitTable));

    const uint32_t n = block->stageCount;
    TransformStage* stages = reinterpret_cast<TransformStage*>(reinterpret_cast<uint8_t*>(block) +
                                                               kTransformFixedBytes);
    const uint32_t stagesAt = n ? kTransformFixedBytes : 0;
    block->stagesPtr = stagesAt;
    // Offsets are formed in 32 bits as the slots are; a validated block's sum equals its size.
    uint32_t at = kTransformFixedBytes + kTransformStageBytes * n;
    // All LUTs come before the first cache. For two stages of 39304 and 143748 bytes, the second
    // LUT starts 39304 past the records and the caches start 183052 past them.
    for (uint32_t i = 0; i < n; ++i) {
        stages[i].lutPtr = stages[i].lutBytes ? at : 0;
        at += stages[i].lutBytes;
    }
    for (uint32_t i = 0; i < n; ++i) {
        stages[i].cachePtr = stages[i].cacheBytes ? at : 0;
        at += stages[i].cacheBytes;
    }
    block->workA = at;
    block->workB = at + COLOR_TRANSFORM_WORK_A_BYTES;
    // All stages share one work area, which lies behind work areas A and B.
    for (uint32_t i = 0; i < n; ++i)
        stages[i].workPtr = at + COLOR_TRANSFORM_WORK_A_BYTES + COLOR_TRANSFORM_WORK_B_BYTES;
    block->reserved1 = 0;
    return block;
}

// Returns 0 on success and 1 on a refusal, which leaves the block untouched. The caller must own
// totalSize writable bytes.
int InitColorTransformBlock(ColorTransformBlock* block, uint32_t stageCount, uint32_t totalSize,
                            uint32_t lutTotal, const uint32_t* lutSizes, uint32_t cachesRequested,
                            const uint32_t* cacheSizes)
{
    if (!block || stageCount < 1 || stageCount > COLOR_TRANSFORM_MAX_STAGES)
        return 1;
    uint64_t luts = 0, caches = 0;
    for (uint32_t i = 0; i < stageCount; ++i) {
        luts += lutSizes ? lutSizes[i] : 0;
        caches += cachesRequested && cacheSizes ? cacheSizes[i] : 0;
    }
    // The sizes must add up exactly before the memset below relies on totalSize.
    if (luts != lutTotal ||
        uint64_t(kTransformBaseBytes) + kTransformStageBytes * stageCount + luts + caches != totalSize)
        return 1;

    std::memset(block, 0, totalSize);
    block->totalSize = totalSize;
    block->stageCount = stageCount;
    RebaseColorTransformBlock(block);
    for (uint32_t i = 0; i < stageCount; ++i) {
        TransformStage* s = BlockStage(block, i);
        s->lutBytes = lutSizes ? lutSizes[i] : 0;
        if (cachesRequested && cacheSizes)
            s->cacheBytes = cacheSizes[i];
        s->inputSpace = s->outputSpace = kSpaceRgb;
    }
    // The earlier pass saw table sizes of 0; only now can the LUTs and caches get their offsets.
    RebaseColorTransformBlock(block);
    // The flag is 0 after the memset and stays so; BuildColorTransformBlock sets it to 1 once
    // sampling has succeeded.
    block->lutsValid = lutTotal ? block->lutsValid : 0;
    block->outputMode = 0;
    block->brightness = 0;
    block->contrast = 0;
    // Both tables start as the identity, each code mapping to itself.
    for (int i = 0; i < 256; ++i)
        block->brightnessTable[i] = block->contrastTable[i] = uint8_t(i);
    return 0;
}

namespace {

bool SpaceHasChannels(uint32_t space, uint32_t channels)
{
    return ColorSpaceChannels(space) == channels;
}

bool ValidStage(const TransformStage& s, StageRole role, uint32_t cachesRequested)
{
    const StageShape shape = ShapeOfRole(role);
    if (s.inputs != 3 && s.inputs != 4)
        return false;
    if (s.outputs != 3 && s.outputs != 4)
        return false;
    if (s.sampleBytes != shape.sampleBytes)
        return false;
    // These are the grids the sampling uses: 17 anywhere, 33 only for the last stage. The limit
    // also keeps the node product below small.
    if (s.gridPoints != 17 && !(role == StageRole::kLast && s.gridPoints == 33))
        return false;
    if (shape.labInput && (s.inputSpace != kSpaceLab || s.inputs != 3))
        return false;
    if (shape.labOutput && (s.outputSpace != kSpaceLab || s.outputs != 3))
        return false;
    if (!SpaceHasChannels(s.inputSpace, s.inputs) || !SpaceHasChannels(s.outputSpace, s.outputs))
        return false;
    uint64_t nodes = 1;
    for (uint32_t j = 0; j < s.inputs; ++j)
        nodes *= s.gridPoints;
    // A single stage with four inputs has 17^4 = 83521 nodes, so its 8-bit LUT must be 334084
    // bytes.
    if (s.lutBytes != nodes * 4 * s.sampleBytes)
        return false;
    if (s.cacheBytes != (cachesRequested ? CacheBytesOfRole(role) : 0))
        return false;
    DWORD corners[15];
    StageCornerOffsets(s.inputs, s.gridPoints, corners);
    // The offsets follow wholly from inputs and grid, so they are worked out again and must match
    // word for word.
    return std::memcmp(corners, s.cornerOffset, sizeof corners) == 0;
}

// The identity block's one stage has no table: every shape field is 0.
bool IdentityStage(const TransformStage& s)
{
    static const uint32_t zeros[15] = {};
    // The colour spaces are left out of the test because init sets them to RGB even here.
    return s.lutBytes == 0 && s.sampleBytes == 0 && s.inputs == 0 && s.outputs == 0 &&
           s.gridPoints == 0 && s.cacheBytes == 0 &&
           std::memcmp(s.cornerOffset, zeros, sizeof zeros) == 0;
}

} // namespace

bool ValidateColorTransformBlock(const void* bytes, size_t size)
{
    // totalSize is a 32-bit word, so a larger size could never match it.
    if (!bytes || size < kIdentityBlockBytes || size > UINT32_MAX)
        return false;
    // Foreign bytes need not be aligned for the records: read a copy of each.
    ColorTransformBlock head;
    std::memcpy(&head, bytes, sizeof head);
    if (head.totalSize != size)
        return false;
    const uint32_t n = head.stageCount;
    if (n < 1 || n > COLOR_TRANSFORM_MAX_STAGES)
        return false;
    if (head.outputMode != 0 && head.outputMode != 3 && head.outputMode != 4)
        return false;
    TransformStage stages[COLOR_TRANSFORM_MAX_STAGES];
    std::memcpy(stages, static_cast<const uint8_t*>(bytes) + kTransformFixedBytes,
                sizeof(TransformStage) * n);

    uint64_t total = uint64_t(kTransformBaseBytes) + uint64_t(kTransformStageBytes) * n;
    if (n == 1 && IdentityStage(stages[0])) {
        if (head.lutsValid != 0)
            return false;
    } else {
        // A block with tables passes only once its LUTs have been filled.
        if (head.lutsValid != 1)
            return false;
        for (uint32_t i = 0; i < n; ++i) {
            const TransformStage& s = stages[i];
            if (!ValidStage(s, RoleOfStage(i, n), head.cachesRequested))
                return false;
            // Each stage takes what the one before it gives.
            if (i > 0 && (s.inputSpace != stages[i - 1].outputSpace ||
                          s.inputs != stages[i - 1].outputs))
                return false;
            total += uint64_t(s.lutBytes) + s.cacheBytes;
        }
    }
    // Neither spare nor lacking bytes are accepted, so the rebase, which packs the same sizes end
    // to end, stays within the block.
    return total == size;
}
