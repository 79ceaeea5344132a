// Reading a module file for its resources. A PE file is read whole (resource-only DLLs are small)
// and its resource directory parsed; an ELF module carries its compiled .res in a section of its
// own, which is the only part of it that is read. Nothing of the file is executed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "module/module.h"

namespace zrkv {
namespace {

// Module files beyond this size are not module files of this system.
constexpr uint64_t kMaxImageBytes = 256ull << 20;

// Turns a module on disk, or one already in memory, into a ModuleImage that holds the bytes
// together with a resource directory pointing into them. ReadModuleImage opens the path through
// File, which owns the descriptor, and picks the ELF or PE branch from the first four bytes;
// ParseModuleImage makes the same split on a span. Both ELF branches end in ParseElfResources.
// Bytes go into their final vector before parsing, since the parsed entries point into it, and
// *image is assigned only on success.
class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }
  bool ReadAt(uint64_t offset, size_t length, void* out) const {
    BYTE* p = static_cast<BYTE*>(out);
    // pread may deliver fewer bytes than asked, so the loop goes on from where it stopped. End of
    // file with bytes still wanted counts as failure, just like a read error.
    while (length) {
      ssize_t n = pread(fd_, p, length, off_t(offset));
      if (n <= 0) return false;
      p += n;
      offset += uint64_t(n);
      length -= size_t(n);
    }
    return true;
  }

 private:
  int fd_;
};

// An empty blob, which is also what a module without the section yields, skips the parser and
// succeeds with no resources.
bool ParseElfResources(std::vector<BYTE> res, std::shared_ptr<ModuleImage>* image, DWORD* error) {
  auto out = std::make_shared<ModuleImage>();
  out->bytes = std::move(res);
  if (!out->bytes.empty() && !ParseResBlob(out->bytes, &out->resources, error)) {
    *error = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  *image = std::move(out);
  return true;
}

}  // namespace

bool ReadModuleImage(const std::string& hostPath, std::shared_ptr<ModuleImage>* image, bool* isPe,
                     PeImageInfo* pe, DWORD* error) {
  if (isPe) *isPe = false;
  File file(hostPath);
  struct stat st;
  if (file.fd() < 0 || fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = ERROR_MOD_NOT_FOUND;
    return false;
  }
  uint64_t size = uint64_t(st.st_size);
  BYTE head[4] = {};
  // The size limits are tested first, so later allocations stay within kMaxImageBytes.
  if (size < sizeof head || size > kMaxImageBytes || !file.ReadAt(0, sizeof head, head)) {
    *error = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  if (IsElfImage(head)) {
    bool found = false;
    uint64_t offset = 0, length = 0;
    auto read = [&](uint64_t at, size_t n, void* out) { return file.ReadAt(at, n, out); };
    if (!FindElfSection(read, size, kElfResourceSection, &found, &offset, &length)) {
      *error = ERROR_BAD_EXE_FORMAT;
      return false;
    }
    std::vector<BYTE> res;
    if (found) {
      // FindElfSection has already bounded length by the file size.
      res.resize(size_t(length));
      if (length && !file.ReadAt(offset, size_t(length), res.data())) {
        *error = ERROR_BAD_EXE_FORMAT;
        return false;
      }
    }
    return ParseElfResources(std::move(res), image, error);
  }
  if (!IsPeImage(head)) {
    *error = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  auto out = std::make_shared<ModuleImage>();
  out->bytes.resize(size_t(size));
  if (!file.ReadAt(0, size_t(size), out->bytes.data())) {
    *error = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  PeImageInfo info;
  if (!ParsePeResources(out->bytes, &out->resources, &info, error)) return false;
  if (isPe) *isPe = true;
  // Written only after a successful parse; for an ELF module *pe keeps its old value.
  if (pe) *pe = info;
  *image = std::move(out);
  return true;
}

bool ParseModuleImage(std::span<const BYTE> bytes, std::shared_ptr<ModuleImage>* image, DWORD* error) {
  if (IsElfImage(bytes)) {
    bool found = false;
    uint64_t offset = 0, length = 0;
    auto read = [&](uint64_t at, size_t n, void* out) {
      // Comparing n with the bytes left avoids at + n, which could wrap.
      if (at > bytes.size() || n > bytes.size() - at) return false;
      memcpy(out, bytes.data() + at, n);
      return true;
    };
    if (!FindElfSection(read, bytes.size(), kElfResourceSection, &found, &offset, &length)) {
      *error = ERROR_BAD_EXE_FORMAT;
      return false;
    }
    std::vector<BYTE> res;
    if (found) res.assign(bytes.begin() + offset, bytes.begin() + offset + length);
    return ParseElfResources(std::move(res), image, error);
  }
  auto out = std::make_shared<ModuleImage>();
  // The copy makes the image independent of the caller's span.
  out->bytes.assign(bytes.begin(), bytes.end());
  if (!ParsePeResources(out->bytes, &out->resources, nullptr, error)) return false;
  *image = std::move(out);
  return true;
}

}  // namespace zrkv
