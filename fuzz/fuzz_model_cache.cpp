// The model-data cache checks on arbitrary bytes. The input is laid out at both cache sizes
// (cut or zero-padded, with the size field set so the check goes past it) and also checked as it
// stands, so wrong sizes meet the checks too. A read past the image is the fault looked for.
#include <model_data.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void CheckAt(const uint8_t* data, size_t size, DWORD cacheSize) {
  std::vector<BYTE> image(cacheSize);
  std::memcpy(image.data(), data, size < cacheSize ? size : cacheSize);
  std::memcpy(image.data(), &cacheSize, sizeof cacheSize);
  if (cacheSize == COMMON_CACHE_BYTES) CheckCommonCacheImage(image.data(), cacheSize);
  else CheckModelCacheImage(image.data(), cacheSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckAt(data, size, COMMON_CACHE_BYTES);
  CheckAt(data, size, MODEL_CACHE_BYTES);
  std::vector<BYTE> raw(data, data + size);
  CheckCommonCacheImage(raw.data(), static_cast<DWORD>(raw.size()));
  CheckModelCacheImage(raw.data(), static_cast<DWORD>(raw.size()));
  return 0;
}
