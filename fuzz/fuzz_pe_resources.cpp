// The resource reader on hostile bytes, through the entry points a module uses: the input is
// opened as a data-file module (a PE file, or an ELF file when it starts like one) and, wrapped
// in a minimal ELF file, as a module's embedded .res blob. Everything found is enumerated, every
// resource touched, every string loaded and the version information queried.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "temp_root.h"

namespace {

constexpr char kDriverDir[] = "C/Windows/System32/spool/drivers/x64/3";

zrkv_test::TempSystemRoot& Root() {
  static zrkv_test::TempSystemRoot* root = new zrkv_test::TempSystemRoot;
  return *root;
}

volatile unsigned g_sink;

void Put(std::string& s, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A 64-bit ELF file with a section table of three: null, the name table and .rsrc_res.
std::string WrapAsElf(const uint8_t* data, size_t size) {
  static const char names[] = "\0.shstrtab\0.rsrc_res";
  std::string f(64, '\0');
  f.append(reinterpret_cast<const char*>(data), size);
  size_t namesAt = f.size();
  f.append(names, sizeof names);
  while (f.size() % 8) f.push_back('\0');
  size_t table = f.size();
  f.append(3 * 64, '\0');
  memcpy(f.data(), "\x7f" "ELF\x02\x01\x01", 7);
  Put(f, 16, 3, 2);       // ET_DYN
  Put(f, 18, 62, 2);      // x86-64
  Put(f, 20, 1, 4);
  Put(f, 0x28, table, 8);
  Put(f, 0x34, 64, 2);
  Put(f, 0x3A, 64, 2);
  Put(f, 0x3C, 3, 2);
  Put(f, 0x3E, 1, 2);
  size_t s1 = table + 64, s2 = table + 128;
  Put(f, s1, 1, 4);                     // ".shstrtab"
  Put(f, s1 + 4, 3, 4);                 // SHT_STRTAB
  Put(f, s1 + 24, namesAt, 8);
  Put(f, s1 + 32, sizeof names, 8);
  Put(f, s2, 11, 4);                    // ".rsrc_res"
  Put(f, s2 + 4, 1, 4);                 // SHT_PROGBITS
  Put(f, s2 + 24, 64, 8);
  Put(f, s2 + 32, size, 8);
  return f;
}

void Touch(const void* data, DWORD size) {
  const BYTE* p = static_cast<const BYTE*>(data);
  unsigned sum = 0;
  for (DWORD i = 0; i < size; ++i) sum += p[i];
  g_sink = g_sink + sum;
}

BOOL CALLBACK OnLanguage(HMODULE m, LPCWSTR type, LPCWSTR name, WORD lang, LONG_PTR) {
  HRSRC r = FindResourceExW(m, type, name, lang);
  if (r) {
    DWORD size = SizeofResource(m, r);
    void* data = LockResource(LoadResource(m, r));
    if (data) Touch(data, size);
  }
  if (type == RT_STRING && IS_INTRESOURCE(name)) {
    UINT base = (UINT(reinterpret_cast<ULONG_PTR>(name)) - 1) * 16;
    for (UINT id = base; id < base + 16; ++id) {
      WCHAR buffer[32];
      LoadStringW(m, id, buffer, 32);
      const WCHAR* inPlace = nullptr;
      int n = LoadStringW(m, id, reinterpret_cast<LPWSTR>(&inPlace), 0);
      if (n > 0 && inPlace) Touch(inPlace, DWORD(n) * 2);
      char narrow[8];
      LoadStringA(m, id, narrow, sizeof narrow);
    }
  }
  return TRUE;
}

BOOL CALLBACK OnName(HMODULE m, LPCWSTR type, LPWSTR name, LONG_PTR p) {
  EnumResourceLanguagesW(m, type, name, OnLanguage, p);
  FindResourceW(m, name, type);
  return TRUE;
}

BOOL CALLBACK OnType(HMODULE m, LPWSTR type, LONG_PTR p) {
  EnumResourceNamesW(m, type, OnName, p);
  return TRUE;
}

void QueryVersion(LPCWSTR file) {
  DWORD size = GetFileVersionInfoSizeW(file, nullptr);
  if (!size || size > (1u << 20)) return;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(file, 0, size, block.data())) return;
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), u"\\", &value, &length)) Touch(value, length);
  std::u16string key = u"\\StringFileInfo\\040904B0\\CompanyName";
  if (VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
    Touch(value, length);
    WORD pair[2];
    memcpy(pair, value, sizeof pair);
    char hex[9];
    snprintf(hex, sizeof hex, "%04X%04X", pair[0], pair[1]);
    key = u"\\StringFileInfo\\" + std::u16string(hex, hex + 8) + u"\\CompanyName";
  }
  if (VerQueryValueW(block.data(), key.c_str(), &value, &length)) Touch(value, length * 2);
  std::string narrow(key.begin(), key.end());
  if (VerQueryValueA(block.data(), narrow.c_str(), &value, &length)) Touch(value, length);
  VerQueryValueW(block.data(), u"\\StringFileInfo", &value, &length);
}

void Exercise(const std::string& bytes, const char16_t* name) {
  Root().WriteFile(std::string(kDriverDir) + "/" + std::string(name, name + 9), bytes);
  for (DWORD flags : {DWORD(LOAD_LIBRARY_AS_DATAFILE), DWORD(LOAD_LIBRARY_AS_IMAGE_RESOURCE)}) {
    HMODULE m = LoadLibraryExW(name, nullptr, flags);
    if (!m) continue;
    EnumResourceTypesW(m, OnType, 0);
    FreeLibrary(m);
  }
  QueryVersion(name);
}

// The input as a version block straight away: the root's wLength is trusted by the API, so the
// block lies in a buffer that covers any wLength.
void QueryBlock(const uint8_t* data, size_t size) {
  static std::vector<BYTE> block(0x10000 * 2 + 8);
  std::fill(block.begin(), block.end(), 0);
  memcpy(block.data(), data, std::min(size, block.size()));
  static const char16_t* const paths[] = {
      u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo",
      u"\\StringFileInfo\\040904B0\\CompanyName", u"VarFileInfo\\\\Translation\\"};
  for (const char16_t* path : paths) {
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), path, &value, &length) && value)
      Touch(value, std::min<UINT>(length, 2));
    std::string narrow(path, path + std::char_traits<char16_t>::length(path));
    if (VerQueryValueA(block.data(), narrow.c_str(), &value, &length) && value)
      Touch(value, std::min<UINT>(length, 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Root();
  QueryBlock(data, size);
  Exercise(std::string(reinterpret_cast<const char*>(data), size), u"FUZZA.DLL");
  Exercise(WrapAsElf(data, size), u"FUZZB.DLL");
  return 0;
}
