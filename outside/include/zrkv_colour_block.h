// The colour management module's ColorTransformBlock as bytes: one relocatable allocation that
// is copied into caller memory, sent in escapes and stored in cache files, so every field has a
// fixed offset and width (little-endian words).
//
// The pointer slots are 32 bits wide. They hold offsets from the start of the block, never
// process addresses: a rebase writes them, and code reaches a table only through accessors that
// check the offset against the block's size and add the block's address. A copy, a cache file
// or an escape therefore carries no address of the process that made it.
#pragma once
#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#define COLOR_TRANSFORM_FIXED_BYTES 4780
#define COLOR_TRANSFORM_STAGE_BYTES 104
#define COLOR_TRANSFORM_WORK_A_BYTES 19200
#define COLOR_TRANSFORM_WORK_B_BYTES 19200
#define COLOR_TRANSFORM_WORK_C_BYTES 38400
#define COLOR_TRANSFORM_WORK_BYTES 76800
#define COLOR_TRANSFORM_MAX_STAGES 3
#define COLOR_TRANSFORM_PROCESS_LOCAL 564
#define COLOR_TRANSFORM_PROCESS_LOCAL_BYTES 2144

typedef struct ColorTransformBlock {
  DWORD totalSize;
  DWORD lutsValid;
  DWORD outputMode;  // 3: C, M, Y only; 4: C, M, Y, K; 0: no calibration yet
  DWORD reserved0;
  INT32 brightness;
  BYTE brightnessTable[256];
  INT32 contrast;
  BYTE contrastTable[256];
  DWORD channelTablePtr[4];
  DWORD blackTablePtr;
  DWORD inkLimitTablePtr;
  INT32 calibrationFlags;
  BYTE processLocal[2144];  // the u32 words at block offsets 2692 and 2696 are memory handles
  DWORD stageCount;
  DWORD stagesPtr;
  DWORD cachesRequested;
  DWORD reserved1;
  DWORD workA;
  DWORD workB;
  BYTE channelCurves[4][256];
  WORD blackTable[256];
  WORD inkLimitTable[256];
} ColorTransformBlock;
static_assert(offsetof(ColorTransformBlock, brightnessTable) == 20, "ColorTransformBlock layout");
static_assert(offsetof(ColorTransformBlock, contrast) == 276, "ColorTransformBlock layout");
static_assert(offsetof(ColorTransformBlock, contrastTable) == 280, "ColorTransformBlock layout");
static_assert(offsetof(ColorTransformBlock, channelTablePtr) == 536, "ColorTransformBlock layout");
static_assert(offsetof(ColorTransformBlock, blackTablePtr) == 552, "ColorTransformBlock layout");
static_assert(offsetof(ColorTransformBlock, inkLimitTablePtr) == 556, "ColorTransformBlock layout");
static_assert(offsetof(ColorTransformBlock, calibrationFlags) == 560, "ColorTransformBlock layout");
static_assert(offsetof(ColorTransformBlock, processLocal) == COLOR_TRANSFORM_PROCESS_LOCAL, "ColorTransformBlock layout");
static_assert(offsetof(ColorTransformBlock, stageCount) == 2708, "ColorTransformBlock layout");
static_assert(offsetof(ColorTransformBlock, stagesPtr) == 2712, "ColorTransformBlock layout");
static_assert(offsetof(ColorTransformBlock, cachesRequested) == 2716, "ColorTransformBlock layout");
static_assert(offsetof(ColorTransformBlock, workA) == 2724, "ColorTransformBlock layout");
static_assert(offsetof(ColorTransformBlock, workB) == 2728, "ColorTransformBlock layout");
static_assert(offsetof(ColorTransformBlock, channelCurves) == 2732, "ColorTransformBlock layout");
static_assert(offsetof(ColorTransformBlock, blackTable) == 3756, "ColorTransformBlock layout");
static_assert(offsetof(ColorTransformBlock, inkLimitTable) == 4268, "ColorTransformBlock layout");
static_assert(sizeof(ColorTransformBlock) == COLOR_TRANSFORM_FIXED_BYTES, "ColorTransformBlock layout");

// One lookup-table stage; the records follow the fixed part. Its LUT has gridPoints^inputs
// nodes, the first input slowest, four samples of sampleBytes bytes per node.
typedef struct TransformStage {
  DWORD lutBytes;
  DWORD lutPtr;  // offset of the LUT; 0 when lutBytes is 0
  DWORD sampleBytes;
  DWORD inputs;
  DWORD outputs;
  DWORD gridPoints;
  DWORD inputSpace;  // ICC colour-space signature as a number ('RGB ' is 0x52474220)
  DWORD outputSpace;
  DWORD cornerOffset[15];  // samples from a cell's base node to corner k = 1..15
  DWORD cachePtr;  // offset of the white/black cache; 0 when none
  DWORD cacheBytes;
  DWORD workPtr;  // offset of the third work area, shared by every stage
} TransformStage;
static_assert(offsetof(TransformStage, inputSpace) == 24, "TransformStage layout");
static_assert(offsetof(TransformStage, cornerOffset) == 32, "TransformStage layout");
static_assert(offsetof(TransformStage, cachePtr) == 92, "TransformStage layout");
static_assert(offsetof(TransformStage, workPtr) == 100, "TransformStage layout");
static_assert(sizeof(TransformStage) == COLOR_TRANSFORM_STAGE_BYTES, "TransformStage layout");
