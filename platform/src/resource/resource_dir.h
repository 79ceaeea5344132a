// The resources of one module as a three-level directory (type / name / language), read from a
// PE file's resource section or from a compiled .res blob. Every reader checks each offset and
// size against the bytes it was given; the model's data pointers stay inside those bytes.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

ZRKV_INTERNAL_NAMESPACE {

// A type or name: an ordinal or a string (compared ignoring case, as Windows does).
struct ResourceKey {
  bool isString = false;
  WORD id = 0;
  std::u16string name;
};

struct ResourceLanguage {
  WORD language = 0;
  DWORD codePage = 0;
  const BYTE* data = nullptr;
  DWORD size = 0;
};

struct ResourceName {
  ResourceKey key;
  std::vector<ResourceLanguage> languages;
};

struct ResourceType {
  ResourceKey key;
  std::vector<ResourceName> names;
};

struct ResourceDirectory {
  std::vector<ResourceType> types;
  bool empty() const { return types.empty(); }
};

// What a PE file says about itself beyond its resources.
struct PeImageInfo {
  bool isDll = false;
  bool is64 = false;
  DWORD entryPoint = 0;
};

// Reads the resource directory of a PE file. A file without a resource section gives an empty
// directory. A malformed file gives false and *error (ERROR_BAD_EXE_FORMAT for the headers,
// ERROR_RESOURCE_DATA_NOT_FOUND... never a read outside the bytes).
bool ParsePeResources(std::span<const BYTE> file, ResourceDirectory* dir, PeImageInfo* info,
                      DWORD* error);

// Reads a .res blob (RESOURCEHEADER records) into the same model.
bool ParseResBlob(std::span<const BYTE> res, ResourceDirectory* dir, DWORD* error);

// Reads up to `length` bytes at `offset` of an ELF file; false when they are not all there.
using ElfReadAt = std::function<bool(uint64_t offset, size_t length, void* out)>;

// The name of the section that carries a module's compiled resources in an ELF file.
inline constexpr char kElfResourceSection[] = ".rsrc_res";

// Finds a section of a 64-bit little-endian ELF file by name. Returns false for a malformed
// file; *found is false when the file is sound but has no such section.
bool FindElfSection(const ElfReadAt& read, uint64_t fileSize, const char* name, bool* found,
                    uint64_t* offset, uint64_t* size);

bool IsElfImage(std::span<const BYTE> head);
bool IsPeImage(std::span<const BYTE> head);

// Lookups in the model. A key from the API is an ordinal (IS_INTRESOURCE) or a string; a string
// "#123" names ordinal 123, as on Windows.
bool KeyFromApi(LPCWSTR value, ResourceKey* key);
bool KeyMatches(const ResourceKey& key, const ResourceKey& wanted);
const ResourceType* FindType(const ResourceDirectory& dir, const ResourceKey& type);
const ResourceName* FindName(const ResourceType& type, const ResourceKey& name);

// The language Windows would choose for `wanted` among a resource's languages (exact, the
// primary language neutral and default, neutral, the thread's, English (US), the first).
const ResourceLanguage* ChooseLanguage(const ResourceName& name, WORD wanted);

// The language that a FindResourceW without a language asks for: the thread locale's.
WORD DefaultResourceLanguage();

}  // namespace zrkv
