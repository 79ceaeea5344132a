// The colour-matching cache file on arbitrary bytes: the check either accepts a file whose header
// is the request's and whose block validates, or asks for a rebuild. An accepted file's block is
// taken the way a hit takes it (process-local area cleared, rebased, copied out) and must stay
// inside itself. The first input byte chooses whether the input is the whole file or is written
// over a sound file at offsets it chooses.
#include "ccm_transform.h"

#include <colour_block.h>
#include <stage_eval.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Any stamp serves: the check value is made with the same one.
constexpr uint64_t kStamp = 0x5A52;

const uint8_t* Header() {
  static uint8_t header[kCcmCacheHeaderBytes];
  static bool made = false;
  if (!made) {
    uint32_t params[kCcmParamsWords] = {};
    uint32_t converted[kCcmParamsWords];
    ConvertCcmParams(params, converted);
    MakeCcmCacheHeader(converted, ToneAdjustment{}, 1, header);
    made = true;
  }
  return header;
}

// A sound file: the header and the identity block.
std::vector<uint8_t> SoundFile() {
  std::vector<uint8_t> file(Header(), Header() + kCcmCacheHeaderBytes);
  uint32_t params[kCcmParamsWords] = {};
  HGLOBAL h = BuildCcmTransform(params, nullptr, 1);
  if (!h) std::abort();
  const auto* block = static_cast<const uint8_t*>(GlobalLock(h));
  uint32_t total;
  memcpy(&total, block, 4);
  file.insert(file.end(), block, block + total);
  GlobalUnlock(h);
  DeleteTransformHandle(h);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> file;
  if (data[0] & 1) {
    file.assign(data + 1, data + size);
  } else {
    static const std::vector<uint8_t> sound = SoundFile();
    file = sound;
    // Records of (u32 offset, u32 value) written over the sound file.
    for (size_t i = 1; i + 8 <= size; i += 8) {
      uint32_t offset, value;
      memcpy(&offset, data + i, 4);
      memcpy(&value, data + i + 4, 4);
      offset %= uint32_t(file.size());
      memcpy(file.data() + offset, &value, std::min<size_t>(4, file.size() - offset));
    }
  }
  // The check value is a digest the writer computes; the fuzzer's file gets the one its bytes
  // would have, so that what lies behind it (the block's own checks) is reached.
  if (file.size() >= kCcmCacheHeaderBytes + 4 && (data[0] & 2)) {
    uint32_t total;
    memcpy(&total, file.data() + kCcmCacheHeaderBytes, 4);
    if (file.size() - kCcmCacheHeaderBytes == total) {
      const uint64_t check = CcmCacheCheckValue(kStamp, file.data(), file.data() + kCcmCacheHeaderBytes, total);
      memcpy(file.data() + kCcmCacheCheckOffset, &check, 8);
    }
  }
  if (!CheckCcmCacheImage(file.data(), file.size(), Header(), kStamp)) return 0;
  const size_t total = file.size() - kCcmCacheHeaderBytes;
  std::vector<uint8_t> block(file.begin() + kCcmCacheHeaderBytes, file.end());
  auto* b = reinterpret_cast<ColorTransformBlock*>(block.data());
  memset(b->processLocal, 0, sizeof b->processLocal);
  if (!RebaseColorTransformBlock(b)) std::abort();  // a validated block always rebases
  if (b->totalSize != total) std::abort();
  PrecomputeStageCaches(b);
  return 0;
}
