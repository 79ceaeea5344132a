/*
 * Builds colour transform blocks from a caller's parameter words and keeps finished ones in cache
 * files. CreateCcmTransformCached turns the parameters into a header and a stamp of the colour
 * data, and takes the stored block only if both match; otherwise BuildCcmTransform makes it anew
 * from two profiles, the calibration tables and the tone curves, and the file is replaced. The
 * stamp includes a digest of the module file, held in globals that SetCcmModuleFile resets, so
 * that call has to follow each load of the module, and calls must not overlap.
 */
#include "ccm_transform.h"

#include <black_table.h>
#include <ccm_engine.h>
#include <ccm_profile.h>
#include <colour_data_module.h>
#include <cmm_object.h>
#include <colour_block.h>
#include <colour_maths.h>
#include <stage_eval.h>

#include "module_files.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// The header takes all 20 bytes, text and zero padding alike.
const char kCcmCacheVersion[20] = "2.0.5.X_0";

namespace {

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// Only words 6 to 22 and 54 to 62 arrive big-endian; the others are copied as they are. Word 6
// with the bytes 00 00 02 58 reads as 0x58020000 on a little-endian host and becomes 0x258, or
// 600, after the swap.
bool BigEndianWord(size_t w) { return (w >= 6 && w <= 22) || (w >= 54 && w <= 62); }

// The library's black table for entries 90..255 of the default calibration, in 1/257 steps.
const uint8_t kDefaultBlackSteps[166] = {
    1,   1,   1,   1,   2,   2,   2,   2,   3,   3,   3,   4,   4,   5,   5,   6,   6,   6,   7,   7,   8,
    8,   9,   9,   10,  11,  11,  12,  12,  13,  14,  14,  15,  15,  16,  17,  17,  18,  19,  20,  20,  21,
    22,  22,  23,  24,  25,  26,  26,  27,  28,  29,  30,  30,  31,  32,  33,  34,  35,  36,  37,  37,  38,
    39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,
    60,  61,  63,  64,  65,  66,  67,  68,  69,  70,  72,  73,  74,  75,  76,  77,  79,  80,  81,  82,  83,
    85,  86,  87,  88,  90,  91,  92,  94,  95,  96,  97,  99,  100, 101, 103, 104, 105, 107, 108, 109, 111,
    112, 113, 115, 116, 118, 119, 120, 122, 123, 125, 126, 127, 129, 130, 132, 133, 135, 136, 138, 139, 141,
    142, 144, 145, 147, 148, 150, 151, 153, 154, 156, 157, 159, 161, 162, 164, 165, 167, 168, 170};

// The curves are the identity and flags stays 0 from the initialiser. The black table is 0 below
// entry 90; entry 90 is 257 * 1 and entry 255 is 257 * 170 = 43690.
DefaultCalibrationData MakeDefaultCalibration() {
  DefaultCalibrationData d = {};
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 256; ++i) d.curves[c][i] = uint8_t(i);
  for (int i = 0; i < 256; ++i) {
    d.inkLimit[i] = 638;
    d.black[i] = i < 90 ? 0 : uint16_t(257 * kDefaultBlackSteps[i - 90]);
  }
  return d;
}

// Unlocks on every way out of the scope. A null handle or a failed lock leaves p null, and then
// nothing is unlocked.
struct GlobalLockGuard {
  explicit GlobalLockGuard(HGLOBAL h) : h(h), p(h ? GlobalLock(h) : nullptr) {}
  ~GlobalLockGuard() {
    if (p) GlobalUnlock(h);
  }
  HGLOBAL h;
  void* p;
};

}  // namespace

// The order of x and y matters: 600 x 1200 gives 0 but 1200 x 600 gives 3. Pairs not listed, such
// as 600 x 600, give 1. The build and the stamp both use this, so they ask the library for the
// same table.
int32_t ResolutionClass(uint32_t x, uint32_t y) {
  if ((x == 300 && y == 300) || (x == 600 && y == 2400) || (x == 1200 && y == 2400)) return 2;
  if ((x == 600 && y == 1200) || (x == 1200 && y == 1200)) return 0;
  if (x == 1200 && y == 600) return 3;
  return 1;
}

// Converting twice would undo the swap, so BuildCcmTransform and CreateCcmTransformCached both
// expect the caller's raw words.
void ConvertCcmParams(const uint32_t in[kCcmParamsWords], uint32_t out[kCcmParamsWords]) {
  for (size_t w = 0; w < kCcmParamsWords; ++w) out[w] = BigEndianWord(w) ? Swap32(in[w]) : in[w];
}

const DefaultCalibrationData& DefaultCalibration() {
  static const DefaultCalibrationData data = MakeDefaultCalibration();
  return data;
}

// Takes the black and ink-limit tables from the library's loader, or the built-in defaults when
// there is no loader or the fetch fails. The channel curves are the identity either way.
void FillCalibrationTables(ColorTransformBlock* block, int32_t outputMode, int32_t blackSelect,
                           int32_t inkLimitType, int32_t keepFlag2) {
  if (!block) return;
  const DefaultCalibrationData& defaults = DefaultCalibration();
  // Left uninitialised: they are read only when filled says the fetch returned 0.
  uint16_t black[256], inkLimit[256];
  int32_t flags = 0;
  bool filled = false;
  if (BlackTableLoader* loader = BlackTableLoader::Access()) {
    loader->outputMode = outputMode;
    loader->blackSelector = blackSelect;
    // A type outside 1 to 3 is passed on as 0.
    loader->inkLimitType = (inkLimitType >= 1 && inkLimitType <= 3) ? inkLimitType : 0;
    filled = loader->BlackTableFetch(black, inkLimit, &flags) == 0;
    delete loader;
  }
  if (filled) {
    NextCalibrationId();  // the filled tables are a new calibration
    memcpy(block->channelCurves, defaults.curves, sizeof block->channelCurves);
    memcpy(block->blackTable, black, sizeof block->blackTable);
    memcpy(block->inkLimitTable, inkLimit, sizeof block->inkLimitTable);
  } else {
    memcpy(block->channelCurves, defaults.curves, sizeof block->channelCurves);
    memcpy(block->blackTable, defaults.black, sizeof block->blackTable);
    memcpy(block->inkLimitTable, defaults.inkLimit, sizeof block->inkLimitTable);
    flags = defaults.flags;
  }
  // The block's mode follows the flags, not the outputMode argument, which only steers the loader.
  // The defaults have flags 0 and so give mode 4.
  block->outputMode = (flags & 2) ? 3 : 4;
  // Flags 6 give mode 3 and, with keepFlag2 0, are stored as 2. In mode 4 the bit stays whatever
  // keepFlag2 is.
  if (block->outputMode == 3 && keepFlag2 == 0) flags &= ~4;
  block->calibrationFlags = flags;
}

void SetBrightnessContrast(ColorTransformBlock* block, int32_t brightness, int32_t contrast) {
  if (!block) return;
  block->brightness = brightness;
  block->contrast = contrast;
  MakeBrightnessCurve(brightness, block->brightnessTable);
  MakeContrastCurve(contrast, block->contrastTable);
}

// Returns a handle the caller owns, or null on failure. With kCcmEnable set, the block is built
// from a source and a destination profile; without it, from an empty chain.
HGLOBAL BuildCcmTransform(const uint32_t* params, const ToneAdjustment* adjustment, uint32_t cachesRequested) {
  if (!params) return nullptr;
  uint32_t p[kCcmParamsWords];
  ConvertCcmParams(params, p);
  const int32_t outputMode = int32_t(p[kCcmOutputMode]);
  HGLOBAL h = nullptr;
  if (p[kCcmEnable] != 0) {
    CcmEngine* engine = CcmGetEngine();
    if (!engine) return nullptr;
    // The result is only noted here, so that a failure in this step or in either profile leads to
    // the single exit below that deletes the engine.
    const bool failed = CcmEngineConfigure(
        engine, reinterpret_cast<const uint8_t*>(&p[kCcmParamBlock]), CcmSelectParamMode(0, int32_t(p[kCcmParamKind])),
        int32_t(p[kCcmLutSelect1]), ResolutionClass(p[kCcmResolutionX], p[kCcmResolutionY]),
        int32_t(p[kCcmLutSelect2]), int32_t(p[kCcmBlackSelect]), outputMode, int32_t(p[kCcmLutSelect3]));
    auto source = std::make_unique<CcmColorProfile>();
    auto destination = std::make_unique<CcmColorProfile>();
    // Non-zero means failure, and the || stops at the first one, so no profile is built from an
    // engine that was not configured.
    if (failed || BuildCcmTestProfile(source.get(), engine, 1024) ||
        BuildResidentProfile(destination.get(), engine, 17, 1)) {
      CcmDeleteEngine();
      return nullptr;
    }
    CcmDeleteEngine();
    // The chain only borrows the profiles. They are freed at the end of this branch, after the
    // block has been built from them.
    ColorProfile* chain[2] = {source.get(), destination.get()};
    const int intents[2] = {0, 0};
    h = BuildColorTransformBlock(chain, 2, intents, cachesRequested);
  } else {
    h = BuildColorTransformBlock(nullptr, 0, nullptr, cachesRequested);
  }
  if (!h) return nullptr;
  GlobalLockGuard lock(h);
  auto* block = static_cast<ColorTransformBlock*>(lock.p);
  if (!block) {
    // Freeing here is sound only because the lock failed: the guard holds a null pointer and will
    // not unlock a freed handle.
    GlobalFree(h);
    return nullptr;
  }
  // A disabled transform asks for mode 3, whatever its parameters say.
  FillCalibrationTables(block, p[kCcmEnable] ? outputMode : 3, int32_t(p[kCcmBlackSelect]),
                        int32_t(p[kCcmInkLimitType]), int32_t(p[kCcmKeepFlag2]));
  if (adjustment) SetBrightnessContrast(block, adjustment->brightness, adjustment->contrast);
  // Comes last, once the calibration and tone tables are in the block.
  if (cachesRequested) PrecomputeStageCaches(block);
  return h;
}

// ---- cache files ----

void MakeCcmCacheHeader(const uint32_t converted[kCcmParamsWords], const ToneAdjustment& adjustment,
                        uint32_t cachesRequested, uint8_t header[kCcmCacheHeaderBytes]) {
  // After the parameters come the adjustment at 272, the version at 288 and the requested caches
  // at 308, ending at byte 312. CheckCcmCacheImage compares everything but the 8 check bytes
  // exactly, so a file made for another request is not used.
  memcpy(header, converted, kCcmParamsBytes);
  memcpy(header + 272, &adjustment, 16);
  memcpy(header + 288, kCcmCacheVersion, 20);
  memcpy(header + 308, &cachesRequested, 4);
}

namespace {

// 64-bit FNV-1a: a check against stale or damaged files, not against a forger.
class Fnv64 {
 public:
  // The hash runs on across calls without marking where one ends: adding "ab" equals adding "a"
  // and then "b". That is why variable-length data is preceded by its length.
  void Add(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h_ = (h_ ^ p[i]) * 0x100000001b3ull;
  }
  void AddWord(uint64_t v) { Add(&v, sizeof v); }
  uint64_t Value() const { return h_; }

 private:
  uint64_t h_ = 0xcbf29ce484222325ull;
};

std::string g_moduleFile;
bool g_moduleDigestDone = false;
uint64_t g_moduleDigest = 0;

// The module file's digest, read once per load of the module (the callers serialise every call).
uint64_t ModuleDigest() {
  if (g_moduleDigestDone) return g_moduleDigest;
  // Set before the read, so a file that cannot be read is not tried again. Its digest stays 0
  // until SetCcmModuleFile is called.
  g_moduleDigestDone = true;
  std::vector<uint8_t> bytes;
  if (!g_moduleFile.empty() && ReadWholeFile(g_moduleFile.c_str(), 256u << 20, &bytes)) {
    Fnv64 f;
    f.AddWord(bytes.size());
    f.Add(bytes.data(), bytes.size());
    g_moduleDigest = f.Value();
  }
  return g_moduleDigest;
}

// One of the library's blocks, or a marker for a block it did not give.
void AddLibraryBlock(Fnv64& f, const uint8_t* block, size_t bytes) {
  // A missing block counts as length 0, so the stamp changes when the library stops or starts
  // giving it.
  f.AddWord(block ? bytes : 0);
  if (block) f.Add(block, bytes);
}

}  // namespace

// Resets the digest even for an unchanged path, since the file behind it may be a different one.
// Null means no file and a digest of 0.
void SetCcmModuleFile(const char* path) {
  g_moduleFile = path ? path : "";
  g_moduleDigestDone = false;
  g_moduleDigest = 0;
}

// Hashes what the result depends on besides the request: the module file and the blocks the
// library hands out. It is computed on cache hits as well, so a changed library makes an old file
// miss.
uint64_t CcmSourceStamp(const uint32_t converted[kCcmParamsWords]) {
  Fnv64 f;
  f.AddWord(ModuleDigest());
  if (converted[kCcmEnable] == 0) return f.Value();  // the identity block reads no colour data
  ColorDataModule library;
  f.AddWord(library.Loaded());
  if (!library.Loaded()) return f.Value();
  const auto* p = reinterpret_cast<const int32_t*>(converted);
  const int32_t outputMode = p[kCcmOutputMode];
  // Gives 0 to 3: a non-zero black select adds 1 and any mode but 3 adds 2. Black select 5 in mode
  // 4 gives 3.
  const int32_t black = (p[kCcmBlackSelect] != 0 ? 1 : 0) + (outputMode == 3 ? 0 : 2);
  // The same queries, with the same arguments, as building the transform and its calibration.
  {
    // The scope ends this instance before the next query opens its own. The block is hashed while
    // its instance still exists.
    ColorDataInstance inst(library);
    AddLibraryBlock(f, inst ? library.CcmParam(inst.get(), CcmSelectParamMode(0, p[kCcmParamKind])) : nullptr,
                    kCcmParamBlockBytes);
  }
  {
    ColorDataInstance inst(library);
    AddLibraryBlock(f,
                    inst ? library.CcmLut(inst.get(), p[kCcmLutSelect1],
                                          ResolutionClass(converted[kCcmResolutionX], converted[kCcmResolutionY]),
                                          p[kCcmLutSelect2], p[kCcmBlackSelect], outputMode, p[kCcmLutSelect3])
                         : nullptr,
                    kCcmLutBlockMinBytes);
  }
  ColorDataInstance inst(library);
  AddLibraryBlock(f, inst ? library.OtherTable(inst.get()) : nullptr, kOtherTableMinBytes);
  AddLibraryBlock(f, inst ? library.BlackTable(inst.get(), black) : nullptr, kBlackTableMinBytes);
  return f.Value();
}

uint64_t CcmCacheCheckValue(uint64_t stamp, const uint8_t header[kCcmCacheHeaderBytes], const uint8_t* block,
                            size_t total) {
  Fnv64 f;
  f.AddWord(stamp);
  f.Add(header, kCcmCacheCheckOffset);
  // The check field is left out because it cannot cover itself. WriteCacheFile can thus pass the
  // header before the value is in it, and CheckCcmCacheImage the stored one, and both get the same
  // result.
  f.Add(header + kCcmCacheCheckOffset + 8, kCcmCacheHeaderBytes - kCcmCacheCheckOffset - 8);
  f.AddWord(total);
  constexpr size_t localStart = offsetof(ColorTransformBlock, processLocal);
  constexpr size_t localEnd = localStart + sizeof(ColorTransformBlock::processLocal);
  // The process-local part is skipped, as its contents are dropped on loading. The two tests keep
  // a block that ends before or inside that part from being read past its end or making the
  // subtraction wrap.
  if (total > localStart) f.Add(block, localStart);
  if (total > localEnd) f.Add(block + localEnd, total - localEnd);
  return f.Value();
}

bool CheckCcmCacheImage(const uint8_t* bytes, size_t size, const uint8_t header[kCcmCacheHeaderBytes],
                        uint64_t stamp) {
  // The 4 extra bytes are the block's own total, which is read before anything else in it.
  if (!bytes || size < kCcmCacheHeaderBytes + 4) return false;
  if (memcmp(bytes, header, kCcmCacheCheckOffset) != 0 ||
      memcmp(bytes + kCcmCacheCheckOffset + 8, header + kCcmCacheCheckOffset + 8,
             kCcmCacheHeaderBytes - kCcmCacheCheckOffset - 8) != 0)
    return false;
  uint32_t total;
  memcpy(&total, bytes + kCcmCacheHeaderBytes, 4);
  // The size must match exactly; both a cut-off file and one with bytes appended are refused.
  if (size - kCcmCacheHeaderBytes != total) return false;
  uint64_t stored;
  memcpy(&stored, bytes + kCcmCacheCheckOffset, 8);
  if (stored != CcmCacheCheckValue(stamp, bytes, bytes + kCcmCacheHeaderBytes, total)) return false;
  // The block's structure is looked at last, after the check value has shown that the bytes are
  // those that were written.
  return ValidateColorTransformBlock(bytes + kCcmCacheHeaderBytes, total);
}

namespace {

// A stored block larger than this is no block of this module's.
constexpr uint64_t kCacheBlockLimit = 16u << 20;

// The file's bytes when it is a cache file for the header; empty otherwise. The header and size
// are looked at first, so a file of another request costs one small read.
std::vector<uint8_t> ReadCacheFile(const char* path, const uint8_t header[kCcmCacheHeaderBytes], uint64_t stamp) {
  // Stays empty on every kind of miss. A valid image has at least the header and 4 bytes, so empty
  // cannot be mistaken for a hit.
  std::vector<uint8_t> bytes;
  uint8_t head[kCcmCacheHeaderBytes + 4];
  uint64_t length = 0;
  if (!ReadFileHead(path, head, &length) || memcmp(head, header, kCcmCacheCheckOffset) != 0) return bytes;
  uint32_t total;
  memcpy(&total, head + kCcmCacheHeaderBytes, 4);
  // The limit of 16777216 bytes bounds what a damaged total can make the read allocate, and the
  // 64-bit sum cannot wrap.
  if (total > kCacheBlockLimit || length != kCcmCacheHeaderBytes + uint64_t(total)) return bytes;
  // The file may have changed since: the whole image is checked again.
  if (!ReadWholeFile(path, length, &bytes) || !CheckCcmCacheImage(bytes.data(), bytes.size(), header, stamp))
    bytes.clear();
  return bytes;
}

void WriteCacheFile(const char* path, const uint8_t header[kCcmCacheHeaderBytes], uint64_t stamp,
                    const void* block, uint32_t size) {
  // The check value goes into a copy, as the caller's header is const.
  uint8_t stamped[kCcmCacheHeaderBytes];
  memcpy(stamped, header, kCcmCacheHeaderBytes);
  const uint64_t check = CcmCacheCheckValue(stamp, header, static_cast<const uint8_t*>(block), size);
  memcpy(stamped + kCcmCacheCheckOffset, &check, 8);
  const std::span<const uint8_t> parts[] = {{stamped, kCcmCacheHeaderBytes},
                                            {static_cast<const uint8_t*>(block), size}};
  ReplaceWholeFile(path, parts);  // a file that cannot be written is skipped
}

}  // namespace

HGLOBAL CreateCcmTransformCached(const uint32_t* params, const ToneAdjustment* adjustment,
                                 uint32_t cachesRequested, const char* path) {
  if (!params) return nullptr;
  const ToneAdjustment tone = adjustment ? *adjustment : ToneAdjustment{};
  // Without a path nothing is read, stamped or written.
  if (!path) return BuildCcmTransform(params, adjustment, cachesRequested);

  uint32_t converted[kCcmParamsWords];
  // The converted words serve only the header and the stamp; BuildCcmTransform gets the raw ones
  // and converts them itself.
  ConvertCcmParams(params, converted);
  uint8_t header[kCcmCacheHeaderBytes];
  MakeCcmCacheHeader(converted, tone, cachesRequested, header);

  const uint64_t stamp = CcmSourceStamp(converted);
  const std::vector<uint8_t> cached = ReadCacheFile(path, header, stamp);
  if (!cached.empty()) {
    const size_t total = cached.size() - kCcmCacheHeaderBytes;
    // If the allocation or the rebase fails, control drops through to a full build, so a cached
    // block that cannot be used costs time but not the result.
    HGLOBAL h = GlobalAlloc(GMEM_FIXED, total);
    if (h) {
      auto* block = static_cast<ColorTransformBlock*>(GlobalLock(h));
      memcpy(block, cached.data() + kCcmCacheHeaderBytes, total);
      // The writing process's handles mean nothing here.
      memset(block->processLocal, 0, sizeof block->processLocal);
      const bool rebased = RebaseColorTransformBlock(block) != nullptr;
      GlobalUnlock(h);
      if (rebased) return h;
      GlobalFree(h);
    }
  }

  HGLOBAL h = BuildCcmTransform(params, adjustment, cachesRequested);
  if (!h) return nullptr;
  GlobalLockGuard lock(h);
  // The file is a by-product: if the block cannot be locked, h is still returned and only the file
  // is not written.
  if (const auto* block = static_cast<const ColorTransformBlock*>(lock.p))
    WriteCacheFile(path, header, stamp, block, block->totalSize);
  return h;
}

// ---- handles ----

int DeleteTransformHandle(HGLOBAL h) {
  if (!h) return 0;
  if (auto* block = static_cast<uint8_t*>(GlobalLock(h))) {
    // Makes sure both handle fields lie inside the allocation before they are read.
    if (GlobalSize(h) >= kTransformFixedBytes)
      for (size_t offset : {size_t(2696), size_t(2692)}) {
        // The handles are stored as 32-bit values and widened for GlobalFree. Zero means there is
        // none.
        uint32_t handle;
        memcpy(&handle, block + offset, 4);
        if (handle) GlobalFree(reinterpret_cast<HGLOBAL>(uintptr_t(handle)));
      }
    GlobalUnlock(h);
  }
  // GlobalFree returns null on success, so 1 means the block is gone.
  return GlobalFree(h) == nullptr ? 1 : 0;
}

// Called with *size 0 it stores the size needed and returns 1; a second call with a buffer of at
// least that size does the copy. A null size, a failed lock or too small a buffer returns 0.
int CopyTransformToMemory(HGLOBAL h, void* destination, uint32_t* size) {
  if (!size) return 0;
  GlobalLockGuard lock(h);
  const auto* block = static_cast<const ColorTransformBlock*>(lock.p);
  if (!block) return 0;
  const uint32_t total = block->totalSize;
  if (*size == 0) {
    *size = total;
    return 1;
  }
  // The allocation is measured too, so a totalSize larger than the block really is cannot make the
  // copy read past its end.
  if (*size < total || !destination || GlobalSize(h) < total) return 0;
  memcpy(destination, block, total);
  auto* copy = static_cast<ColorTransformBlock*>(destination);
  // The handles stay with the source block; the copy starts with none.
  memset(copy->processLocal, 0, sizeof copy->processLocal);
  return RebaseColorTransformBlock(copy) ? 1 : 0;
}
