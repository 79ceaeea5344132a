// The compiled resource format (.res) as the resource compiler writes it: a sequence of records,
// each a header (DataSize, HeaderSize, TYPE, NAME, DataVersion, MemoryFlags, LanguageId, Version,
// Characteristics) followed by its data, every record on a 4-byte boundary. TYPE and NAME are an
// ordinal (0xFFFF then the ID) or a NUL-terminated UTF-16 string. The records become the same
// type / name / language directory a PE file has, in the order a linker would lay it out.
#include <algorithm>

#include "byte_reader.h"
#include "resource_dir.h"
#include "kernel/utf.h"

namespace zrkv {
namespace {

// Reads an ordinal or a string starting at `at`, not beyond `end`; `at` moves past it.
bool ReadResKey(const ByteReader& r, uint64_t* at, uint64_t end, ResourceKey* key) {
  if (*at + 2 > end) return false;
  WORD first = r.U16(*at);
  if (first == 0xFFFF) {
    if (*at + 4 > end) return false;
    key->isString = false;
    key->id = r.U16(*at + 2);
    *at += 4;
    return true;
  }
  key->isString = true;
  key->name.clear();
  for (uint64_t p = *at;; p += 2) {
    if (p + 2 > end) return false;
    WORD c = r.U16(p);
    if (c == 0) {
      *at = p + 2;
      return true;
    }
    key->name.push_back(char16_t(c));
  }
}

// The order a PE directory has: strings first (by their upper-case form), then ordinals upward.
bool KeyLess(const ResourceKey& a, const ResourceKey& b) {
  if (a.isString != b.isString) return a.isString;
  if (!a.isString) return a.id < b.id;
  size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = FoldUpper(a.name[i]), y = FoldUpper(b.name[i]);
    if (x != y) return x < y;
  }
  return a.name.size() < b.name.size();
}

}  // namespace

bool ParseResBlob(std::span<const BYTE> bytes, ResourceDirectory* dir, DWORD* error) {
  dir->types.clear();
  ResourceDirectory local;
  *error = ERROR_RESOURCE_DATA_NOT_FOUND;
  ByteReader r(bytes);
  uint64_t at = 0;
  while (at < r.size()) {
    if (!r.Has(at, 8)) return false;
    uint64_t dataSize = r.U32(at);
    uint64_t headerSize = r.U32(at + 4);
    if (headerSize < 8 + 4 + 4 + 16 || !r.Has(at, headerSize)) return false;
    uint64_t headerEnd = at + headerSize;
    uint64_t p = at + 8;
    ResourceKey type, name;
    if (!ReadResKey(r, &p, headerEnd, &type) || !ReadResKey(r, &p, headerEnd, &name)) return false;
    p = AlignUp4(p);
    if (p + 16 > headerEnd) return false;
    WORD language = r.U16(p + 6);
    if (!r.Has(headerEnd, dataSize)) return false;

    // The leading empty record (type 0) marks the format and carries nothing.
    if (type.isString || type.id != 0) {
      auto t = std::find_if(local.types.begin(), local.types.end(),
                            [&](const ResourceType& x) { return KeyMatches(x.key, type); });
      if (t == local.types.end()) {
        local.types.push_back(ResourceType{type, {}});
        t = local.types.end() - 1;
      }
      auto n = std::find_if(t->names.begin(), t->names.end(),
                            [&](const ResourceName& x) { return KeyMatches(x.key, name); });
      if (n == t->names.end()) {
        t->names.push_back(ResourceName{name, {}});
        n = t->names.end() - 1;
      }
      bool duplicate = std::any_of(n->languages.begin(), n->languages.end(),
                                   [&](const ResourceLanguage& l) { return l.language == language; });
      if (!duplicate) {
        ResourceLanguage lang;
        lang.language = language;
        lang.data = r.data() + headerEnd;
        lang.size = DWORD(dataSize);
        n->languages.push_back(lang);
      }
    }
    at = AlignUp4(headerEnd + dataSize);
  }

  std::sort(local.types.begin(), local.types.end(),
            [](const ResourceType& a, const ResourceType& b) { return KeyLess(a.key, b.key); });
  for (ResourceType& t : local.types) {
    std::sort(t.names.begin(), t.names.end(),
              [](const ResourceName& a, const ResourceName& b) { return KeyLess(a.key, b.key); });
    for (ResourceName& n : t.names)
      std::sort(n.languages.begin(), n.languages.end(),
                [](const ResourceLanguage& a, const ResourceLanguage& b) { return a.language < b.language; });
  }
  *dir = std::move(local);
  *error = ERROR_SUCCESS;
  return true;
}

}  // namespace zrkv
