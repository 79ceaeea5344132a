// Evaluation of a transform block's stages: integer simplex interpolation in the stage LUT
// (six tetrahedra for three inputs, 24 simplices for four), which is what a stage LUT means to
// every module that evaluates a block.
//
// Pixels are four channels: an 8-bit pixel four bytes, a 16-bit pixel four u16; three-channel
// data leave the fourth value 0. Each evaluator returns count, or -1 for a stage it does not
// handle (another grid, channel count or sample width, a stage without a LUT such as the
// identity block's, a LUT or corner table that does not match its shape); then nothing is read
// and the pixels are left as they were. The stage must be a record of the block given.
#pragma once

#include "colour_block.h"

#include <cstdint>

// Single stage: 8-bit in place, u8 samples, 3 or 4 inputs and outputs.
int EvalStage8(const ColorTransformBlock* block, const TransformStage* stage, uint8_t* pixels,
               int count);
// First stage of a chain: 8-bit in, 16-bit out, u16 samples, 3 or 4 inputs, 3 outputs.
int EvalStage8To16(const ColorTransformBlock* block, const TransformStage* stage,
                   const uint8_t* in, uint16_t* out, int count);
// Middle stage: 16-bit in place, u16 samples, 3 or 4 inputs and outputs.
int EvalStage16(const ColorTransformBlock* block, const TransformStage* stage, uint16_t* pixels,
                int count);
// Last stage: 16-bit in, 8-bit out, u8 samples, 3 inputs, 3 or 4 outputs.
int EvalStage16To8(const ColorTransformBlock* block, const TransformStage* stage,
                   const uint16_t* in, uint8_t* out, int count);

// Runs white (255, 255, 255, 0) and black (0, 0, 0, 0) through the chain into the stages'
// caches. The result of the last evaluator that ran; 0 when no stage has a cache, -1 for a
// block whose stages the evaluators refuse.
int PrecomputeStageCaches(ColorTransformBlock* block);

// A chain of two or three stages from 8-bit device pixels to 8-bit device pixels (in and out may
// be the same array). count, or -1 when the block is no such chain.
int EvalBlock8(const ColorTransformBlock* block, const uint8_t* in, uint8_t* out, int count);
