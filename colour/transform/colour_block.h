// The colour transform block: a chain of one to three lookup-table stages sampled from ICC
// profiles, with its tone and calibration tables, in one relocatable allocation of fixed global
// memory (layout in zrkv_colour_block.h). The pointer slots hold offsets from the block's
// start; the accessors below are the only way to a table, and each checks the offset and the
// table's size against the block's totalSize before it adds the block's address.
//
// Bytes from outside (an escape, a cache file, a caller's copy) go through
// ValidateColorTransformBlock before anything rebases, evaluates or frees them.
#pragma once

#include <windows.h>

#include <zrkv_colour_block.h>

#include <cstdint>

class ColorProfile;

constexpr uint32_t kTransformFixedBytes = COLOR_TRANSFORM_FIXED_BYTES;
constexpr uint32_t kTransformStageBytes = COLOR_TRANSFORM_STAGE_BYTES;
constexpr uint32_t kTransformWorkBytes = COLOR_TRANSFORM_WORK_BYTES;
// The fixed part and the three work areas: what every block holds besides stages and tables.
constexpr uint32_t kTransformBaseBytes = kTransformFixedBytes + kTransformWorkBytes;
constexpr uint32_t kIdentityBlockBytes = kTransformBaseBytes + kTransformStageBytes;
static_assert(kTransformBaseBytes == 81580 && kIdentityBlockBytes == 81684);

constexpr uint32_t kSpaceRgb = 0x52474220;   // 'RGB '
constexpr uint32_t kSpaceLab = 0x4C616220;   // 'Lab '
constexpr uint32_t kSpaceXyz = 0x58595A20;   // 'XYZ '
constexpr uint32_t kSpaceCmyk = 0x434D594B;  // 'CMYK'
constexpr uint32_t kSpaceCmy = 0x434D5920;   // 'CMY '

// Offsets of the 15 corners of a cell for 3 or 4 inputs and g grid points (in samples). false
// for another input count.
bool StageCornerOffsets(uint32_t inputs, uint32_t gridPoints, DWORD out[15]);

// Record i, or null when the block does not hold it.
TransformStage* BlockStage(ColorTransformBlock* block, uint32_t i);
const TransformStage* BlockStage(const ColorTransformBlock* block, uint32_t i);
// The stage's LUT and cache, or null when the stage has none or its slot and size reach past
// the block's totalSize.
uint8_t* StageLut(ColorTransformBlock* block, const TransformStage* stage);
const uint8_t* StageLut(const ColorTransformBlock* block, const TransformStage* stage);
uint8_t* StageCache(ColorTransformBlock* block, const TransformStage* stage);
const uint8_t* StageCache(const ColorTransformBlock* block, const TransformStage* stage);
// A table the fixed part's slots point at (channel curve 0..3), or null when the slot is off.
const uint8_t* BlockChannelCurve(const ColorTransformBlock* block, int channel);

// The sizes of a stage chain: total bytes, or -1 (see the .cpp for the roles).
int64_t SizeStageLuts(ColorProfile* const* profiles, int count, uint32_t* lutSizes);
int64_t SizeStageCaches(ColorProfile* const* profiles, int count, uint32_t* cacheSizes);

// 1 when every stage was sampled, 0 on the first failure.
int SampleStageLuts(ColorTransformBlock* block, ColorProfile* const* profiles, int count,
                    const int* intents);
// 0 on success, 1 on failure.
int SampleFirstStage(ColorTransformBlock* block, uint32_t stage, ColorProfile* profile,
                     int intent, int grid, int sampleBytes);
int SampleMiddleStage(ColorTransformBlock* block, uint32_t stage, ColorProfile* profile,
                      int intent, int grid, int sampleBytes);
int SampleLastStage(ColorTransformBlock* block, uint32_t stage, ColorProfile* profile,
                    int intent, int grid, int sampleBytes);
// Writes record `stage` and encodes count float pixels (four floats each) into its LUT, whose
// size the block was laid out with. 0, or 1 when the samples do not fit that LUT.
int FillStageRecord(ColorTransformBlock* block, uint32_t stage, int grid, int sampleBytes,
                    const float* samples, uint32_t count, uint32_t inputSpace,
                    uint32_t outputSpace, int inputs, int outputs);

// Lays out a new block of totalSize bytes in place. 0, or 1 for sizes that do not add up.
int InitColorTransformBlock(ColorTransformBlock* block, uint32_t stageCount, uint32_t totalSize,
                            uint32_t lutTotal, const uint32_t* lutSizes, uint32_t cachesRequested,
                            const uint32_t* cacheSizes);
// Rewrites every slot from the stage fields; null stays null, and so does a block with more
// stages than a block can have. Foreign bytes are validated first.
ColorTransformBlock* RebaseColorTransformBlock(ColorTransformBlock* block);
// True when size bytes hold one whole, consistent block whose stages are what their places in
// the chain make them.
bool ValidateColorTransformBlock(const void* bytes, size_t size);

// A new block (GlobalAlloc, fixed) for profiles[0..count) with one intent each; the identity
// block for count 0. Null on any failure, with nothing left allocated.
HGLOBAL BuildColorTransformBlock(ColorProfile* const* profiles, int count, const int* intents,
                                 uint32_t cachesRequested);
