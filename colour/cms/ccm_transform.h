// The colour management module's transform building for colour-matching requests: the request
// record, its resolution class and byte order, the calibration and tone parts of a block, and the
// cache files that keep a built transform between jobs.
#pragma once

#include <windows.h>

#include <zrkv_colour_block.h>

#include <cstddef>
#include <cstdint>

// The caller's request: 68 words. Words 6..62 hold a parameter block whose words 6..22 and
// 54..62 arrive big-endian; the others are in host order.
constexpr size_t kCcmParamsWords = 68;
constexpr size_t kCcmParamsBytes = 4 * kCcmParamsWords;
enum CcmParamsWord : int {
  kCcmEnable = 0,
  kCcmLutSelect1 = 1,
  kCcmResolutionX = 2,
  kCcmResolutionY = 3,
  kCcmLutSelect2 = 4,
  kCcmParamKind = 5,
  kCcmParamBlock = 6,
  kCcmOutputMode = 63,
  kCcmBlackSelect = 64,
  kCcmInkLimitType = 65,
  kCcmKeepFlag2 = 66,
  kCcmLutSelect3 = 67,
};

struct ToneAdjustment {
  int32_t brightness;
  int32_t contrast;
  int32_t reserved[2];
};
static_assert(sizeof(ToneAdjustment) == 16);

int32_t ResolutionClass(uint32_t x, uint32_t y);

// The request with the parameter block's big-endian words in host order (in and out may be the
// same).
void ConvertCcmParams(const uint32_t in[kCcmParamsWords], uint32_t out[kCcmParamsWords]);

// The calibration used when the colour-data library gives none.
struct DefaultCalibrationData {
  uint8_t curves[4][256];
  uint16_t black[256];
  uint16_t inkLimit[256];
  int32_t flags;
};
const DefaultCalibrationData& DefaultCalibration();

// The curves, black and ink-limit tables and flags of the block, from the library or the
// defaults, and the block's output mode from the flags.
void FillCalibrationTables(ColorTransformBlock* block, int32_t outputMode, int32_t blackSelect,
                           int32_t inkLimitType, int32_t keepFlag2);
void SetBrightnessContrast(ColorTransformBlock* block, int32_t brightness, int32_t contrast);

// A new transform for the request (host-order words as the caller gave them); null on any
// failure.
HGLOBAL BuildCcmTransform(const uint32_t* params, const ToneAdjustment* adjustment, uint32_t cachesRequested);

// ---- cache files ----

constexpr size_t kCcmCacheHeaderBytes = 312;
extern const char kCcmCacheVersion[20];

// The version text is NUL-padded to 20 bytes; the file's check value lies in that padding, after
// the text's NUL, so the header keeps its layout and a reader comparing the text still sees
// "2.0.5.X_0".
constexpr size_t kCcmCacheCheckOffset = 288 + 10;

// The header a cache file for the request starts with (its check value zero).
void MakeCcmCacheHeader(const uint32_t converted[kCcmParamsWords], const ToneAdjustment& adjustment,
                        uint32_t cachesRequested, uint8_t header[kCcmCacheHeaderBytes]);

// What a cached block was made from besides the request: the colour data the request reads from
// the colour-data library now (parameter, LUT, other and black tables) and this module's own
// file (named by SetCcmModuleFile), so that a file made from other colour data or by another
// build of the module is not taken for this one's.
uint64_t CcmSourceStamp(const uint32_t converted[kCcmParamsWords]);
// The module file whose contents go into every stamp; null or empty leaves them out.
void SetCcmModuleFile(const char* path);

// The check value of a cache file: the stamp, the header (check value zero) and the block's bytes
// but its process-local area, which means nothing outside the writing process.
uint64_t CcmCacheCheckValue(uint64_t stamp, const uint8_t header[kCcmCacheHeaderBytes], const uint8_t* block,
                            size_t total);

// True when size bytes are a cache file with that header (the check value aside), one whole,
// valid block and the check value the stamp gives for them.
bool CheckCcmCacheImage(const uint8_t* bytes, size_t size, const uint8_t header[kCcmCacheHeaderBytes],
                        uint64_t stamp);

// The cached transform when the file holds the request's, else a built one, written back under a
// temporary name and moved over the old file. Null when nothing could be built.
HGLOBAL CreateCcmTransformCached(const uint32_t* params, const ToneAdjustment* adjustment,
                                 uint32_t cachesRequested, const char* path);

// ---- handles ----

// Frees the memory handles the process-local area holds (a block made in this process only),
// then the block. 1 when the block was freed.
int DeleteTransformHandle(HGLOBAL h);
// The copy protocol: a size of 0 asks for the size; a large enough destination gets the block,
// rebased there, with its process-local area cleared. 1 or 0.
int CopyTransformToMemory(HGLOBAL h, void* destination, uint32_t* size);
