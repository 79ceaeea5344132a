// Little-endian reads from untrusted bytes. Callers check ranges first; a read that would still
// fall outside the bytes gives 0 rather than touching memory it does not own.
#pragma once
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <span>

ZRKV_INTERNAL_NAMESPACE {

class ByteReader {
 public:
  explicit ByteReader(std::span<const BYTE> bytes) : bytes_(bytes) {}
  const BYTE* data() const { return bytes_.data(); }
  uint64_t size() const { return bytes_.size(); }
  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  WORD U16(uint64_t at) const {
    if (!Has(at, 2)) return 0;
    return WORD(bytes_[at] | (bytes_[at + 1] << 8));
  }
  DWORD U32(uint64_t at) const {
    if (!Has(at, 4)) return 0;
    return DWORD(bytes_[at]) | (DWORD(bytes_[at + 1]) << 8) | (DWORD(bytes_[at + 2]) << 16) |
           (DWORD(bytes_[at + 3]) << 24);
  }
  uint64_t U64(uint64_t at) const {
    if (!Has(at, 8)) return 0;
    return uint64_t(U32(at)) | (uint64_t(U32(at + 4)) << 32);
  }

 private:
  std::span<const BYTE> bytes_;
};

inline uint64_t AlignUp4(uint64_t v) { return (v + 3) & ~uint64_t(3); }

}  // namespace zrkv
