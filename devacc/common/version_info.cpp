// A module's version strings, read from its VERSIONINFO resource in the language and code page
// of the resource's first translation.
#include <windows.h>
#include <winver.h>

#include <cstring>

#include "common_library.h"

namespace {

// Copies up to twelve version strings out of a module's resource into global blocks that the
// caller's structure then owns. GetModuleVersionInformation loads the resource into a
// VersionBlock, takes language and code page from the first translation and uses them to look up
// each name in kVersionFields. The table pairs a name with a pointer to member, and
// FreeModuleVersionInformation walks the same table, so a row added there is both filled and
// released.
struct VersionField {
  const char* name;
  LPSTR ModuleVersionInformation::*field;
};

constexpr VersionField kVersionFields[] = {
    {"Comments", &ModuleVersionInformation::Comments},
    {"CompanyName", &ModuleVersionInformation::CompanyName},
    {"FileDescription", &ModuleVersionInformation::FileDescription},
    {"FileVersion", &ModuleVersionInformation::FileVersion},
    {"InternalName", &ModuleVersionInformation::InternalName},
    {"LegalCopyright", &ModuleVersionInformation::LegalCopyright},
    {"LegalTrademarks", &ModuleVersionInformation::LegalTrademarks},
    {"OriginalFilename", &ModuleVersionInformation::OriginalFilename},
    {"PrivateBuild", &ModuleVersionInformation::PrivateBuild},
    {"ProductName", &ModuleVersionInformation::ProductName},
    {"ProductVersion", &ModuleVersionInformation::ProductVersion},
    {"SpecialBuild", &ModuleVersionInformation::SpecialBuild},
};

// The version resource, freed with the owner.
class VersionBlock {
 public:
  VersionBlock() = default;
  // The destructor frees data_, so a copied object would free the same block twice.
  VersionBlock(const VersionBlock&) = delete;
  VersionBlock& operator=(const VersionBlock&) = delete;
  ~VersionBlock() {
    if (data_) GlobalFree(data_);
  }
  bool Load(LPCSTR fileName) {
    DWORD handle = 0;
    size_ = GetFileVersionInfoSizeA(fileName, &handle);
    if (!size_) return false;
    // GPTR gives fixed memory, so the returned handle is also the address and needs no GlobalLock.
    // Call Load once per object: a second call would overwrite data_ without freeing the first
    // block.
    data_ = GlobalAlloc(GPTR, size_);
    return data_ && GetFileVersionInfoA(fileName, handle, size_, data_);
  }
  LPVOID data() const { return data_; }
  // Bytes of the block from p on; 0 for a pointer that lies outside it.
  SIZE_T BytesFrom(const void* p) const {
    const BYTE* base = static_cast<const BYTE*>(data_);
    const BYTE* at = static_cast<const BYTE*>(p);
    return at >= base && at < base + size_ ? SIZE_T(base + size_ - at) : 0;
  }

 private:
  LPVOID data_ = nullptr;
  DWORD size_ = 0;
};

}  // namespace

ZRKV_BEGIN_API

BOOL WINAPI GetModuleVersionInformation(HMODULE module, LPCSTR fileName, ModuleVersionInformation* info) {
  if (!info || info->Size != sizeof(ModuleVersionInformation)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  char ownName[MAX_PATH + 1] = {};
  if (!fileName) {
    DWORD n = GetModuleFileNameA(module, ownName, MAX_PATH);
    // A result equal to the buffer size means the path was cut off, so it is refused rather than
    // used to open another file.
    if (n == 0 || n >= MAX_PATH) return FALSE;
    fileName = ownName;
  }
  VersionBlock block;
  if (!block.Load(fileName)) return FALSE;

  LPVOID translation = nullptr;
  UINT translationBytes = 0;
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &translation, &translationBytes) ||
      translationBytes < 4 || block.BytesFrom(translation) < 4) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  // The first entry is two 16-bit words, language then code page. They are copied out byte by
  // byte, so the pointer needs no alignment.
  WORD language = 0, codePage = 0;
  memcpy(&language, translation, sizeof language);
  memcpy(&codePage, static_cast<const BYTE*>(translation) + 2, sizeof codePage);

  bool found = false;
  for (const VersionField& f : kVersionFields) {
    char path[64];
    // Language 0x0409 with code page 0x04B0 gives \StringFileInfo\040904B0\CompanyName. The
    // longest name, OriginalFilename, needs 42 bytes with the terminator, so 64 is enough.
    wsprintfA(path, "\\StringFileInfo\\%04X%04X\\%s", language, codePage, f.name);
    LPVOID value = nullptr;
    UINT valueLength = 0;
    if (!VerQueryValueA(block.data(), path, &value, &valueLength)) continue;
    found = true;
    // The text ends at its terminator, and never beyond the block it lies in.
    SIZE_T length = 0;
    if (valueLength && value) {
      // A bound of 0 means the pointer lies outside the block; the length reported by
      // VerQueryValueA then limits the scan.
      SIZE_T bound = block.BytesFrom(value);
      length = strnlen(static_cast<const char*>(value), bound ? bound : valueLength);
    }
    if (!length) {
      info->*f.field = nullptr;
      continue;
    }
    auto* text = static_cast<LPSTR>(GlobalAlloc(GPTR, length + 1));
    if (!text) continue;
    memcpy(text, value, length);
    info->*f.field = text;
  }
  return found ? TRUE : FALSE;
}

BOOL WINAPI FreeModuleVersionInformation(ModuleVersionInformation* info) {
  if (!info || info->Size != sizeof(ModuleVersionInformation)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  for (const VersionField& f : kVersionFields) {
    if (info->*f.field) GlobalFree(info->*f.field);
    info->*f.field = nullptr;
  }
  return TRUE;
}

ZRKV_END_API
