/*
 * Reads and replaces whole files through Win32 handles that close when they leave scope. Reads
 * report plain failure when a file cannot be opened, has an unacceptable length or ends early.
 * Replacement writes a sibling file first and moves it over the target last, so a failed write
 * leaves the old contents in place.
 */
#include "module_files.h"

#include <string>

namespace {

struct FileHandle {
  explicit FileHandle(HANDLE h) : h(h) {}
  ~FileHandle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE h;
};

HANDLE OpenForReading(const char* path) {
  if (!path || !*path) return INVALID_HANDLE_VALUE;
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool Length(HANDLE h, uint64_t* length) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) return false;
  *length = uint64_t(size.QuadPart);
  return true;
}

// ReadFile moves at most a DWORD at a time; short reads end the file.
bool ReadExactly(HANDLE h, uint8_t* to, uint64_t n) {
  while (n > 0) {
    const DWORD step = n > 0x40000000u ? 0x40000000u : DWORD(n);
    DWORD got = 0;
    // Success with no bytes means the file ended before n was reached, which counts as failure.
    if (!ReadFile(h, to, step, &got, nullptr) || got == 0) return false;
    to += got;
    n -= got;
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const char* path, uint64_t limit, std::vector<uint8_t>* out) {
  out->clear();
  FileHandle f(OpenForReading(path));
  uint64_t length = 0;
  // The limit is tested before the buffer is sized, so an oversized file costs no allocation.
  if (f.h == INVALID_HANDLE_VALUE || !Length(f.h, &length) || length > limit || length > SIZE_MAX) return false;
  out->resize(size_t(length));
  if (ReadExactly(f.h, out->data(), length)) return true;
  out->clear();
  return false;
}

bool ReadFileHead(const char* path, std::span<uint8_t> head, uint64_t* fileSize) {
  FileHandle f(OpenForReading(path));
  return f.h != INVALID_HANDLE_VALUE && Length(f.h, fileSize) && *fileSize >= head.size() &&
         ReadExactly(f.h, head.data(), head.size());
}

bool ReplaceWholeFile(const char* path, std::span<const std::span<const uint8_t>> parts) {
  if (!path || !*path) return false;
  const std::string temporary = std::string(path) + ".tmp";
  bool ok;
  {
    // Share mode 0 keeps a second writer out: its open fails, and it returns without deleting the
    // file the first one is still filling.
    FileHandle f(CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
    if (f.h == INVALID_HANDLE_VALUE) return false;
    ok = true;
    for (std::span<const uint8_t> part : parts) {
      for (size_t at = 0; ok && at < part.size();) {
        const size_t left = part.size() - at;
        const DWORD step = left > 0x40000000u ? 0x40000000u : DWORD(left);
        DWORD written = 0;
        ok = WriteFile(f.h, part.data() + at, step, &written, nullptr) && written == step;
        at += written;
      }
    }
  }
  // The handle must be closed by now, which the block above ensures; it was opened without delete
  // sharing, so the move would fail.
  ok = ok && MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING);
  if (!ok) DeleteFileA(temporary.c_str());
  return ok;
}
