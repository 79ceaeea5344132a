// The INI reader and writer on arbitrary file contents: list the sections, the keys of each,
// read every value with small and large buffers and as a number, then write one key. Nothing
// may crash, and no answer may reach past the buffer it was given.
#include <windows.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "temp_root.h"
#include <zrkv/profile.h>

namespace {

constexpr const char16_t* kFile = u"C:\\Windows\\FUZZ.INI";
constexpr WCHAR kGuard = 0xBEEF;

const std::string& HostFile() {
  // Made once, on the first input; removed when the fuzzer exits.
  static zrkv_test::TempSystemRoot root;
  static const std::string path = [] {
    ZrkvSetProfileWriteFlush(0);  // atomic is enough here; durability is not under test
    return root.HostPath("C/Windows/FUZZ.INI");
  }();
  return path;
}

void Check(bool ok) {
  if (!ok) abort();
}

// A read into a buffer of exactly size units, with guard units behind it.
std::vector<WCHAR> ReadInto(DWORD size, const char16_t* section, const char16_t* key,
                            DWORD* ret) {
  std::vector<WCHAR> buf(size + 4, kGuard);
  *ret = GetPrivateProfileStringW(section, key, u"def ", buf.data(), size, kFile);
  for (size_t i = size; i < buf.size(); ++i) Check(buf[i] == kGuard);
  Check(size == 0 || *ret < size);
  return buf;
}

// The items of a double-NUL list of ret units.
std::vector<std::u16string> Items(const std::vector<WCHAR>& buf, DWORD ret) {
  std::vector<std::u16string> items;
  size_t at = 0;
  while (at < ret && buf[at]) {
    std::u16string item(buf.data() + at);
    at += item.size() + 1;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = HostFile();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);

  DWORD ret, sectionCount;
  std::vector<WCHAR> sections = ReadInto(1 << 12, nullptr, nullptr, &sectionCount);
  std::vector<std::u16string> names = Items(sections, sectionCount);
  for (DWORD small : {1u, 2u, 5u}) ReadInto(small, nullptr, nullptr, &ret);

  size_t reads = 0, visited = 0;
  for (const std::u16string& section : names) {
    if (reads > 256 || ++visited > 64) break;
    DWORD keyCount;
    std::vector<WCHAR> keyBuf = ReadInto(1 << 12, section.c_str(), nullptr, &keyCount);
    for (DWORD small : {2u, 3u}) ReadInto(small, section.c_str(), nullptr, &ret);
    std::vector<WCHAR> lines((1 << 10) + 4, kGuard);
    DWORD n = GetPrivateProfileSectionW(section.c_str(), lines.data(), 1 << 10, kFile);
    Check(n < (1u << 10) && lines[1 << 10] == kGuard);
    for (const std::u16string& key : Items(keyBuf, keyCount)) {
      if (++reads > 256) break;
      ReadInto(1, section.c_str(), key.c_str(), &ret);
      ReadInto(4, section.c_str(), key.c_str(), &ret);
      ReadInto(1 << 10, section.c_str(), key.c_str(), &ret);
      GetPrivateProfileIntW(section.c_str(), key.c_str(), 7, kFile);
    }
  }

  char ansi[16];
  GetPrivateProfileStringA(nullptr, nullptr, "", ansi, sizeof ansi, "FUZZ.INI");
  const char16_t* target = names.empty() ? u"Fuzz" : names.front().c_str();
  if (WritePrivateProfileStringW(target, u"Written", u"value", kFile)) {
    WCHAR value[8];
    Check(GetPrivateProfileStringW(target, u"Written", u"", value, 8, kFile) == 5);
    Check(std::u16string(value) == u"value");
  }
  return 0;
}
