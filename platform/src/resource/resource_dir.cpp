// Lookups in a resource directory, the language choice, and the ELF section that carries a
// module's compiled resources.
#include "resource_dir.h"

#include <cstring>

#include "byte_reader.h"
#include "kernel/utf.h"

namespace zrkv {

// Recognises ELF files, finds a named section in them, and answers lookups in a parsed resource
// directory. FindElfSection reaches the file only through the caller's read function, so it works
// on a descriptor or on memory alike. For lookups, KeyFromApi turns an API argument into a key,
// FindType and FindName compare it through KeyMatches, and ChooseLanguage picks among the
// languages of the name found. The pointers returned refer into the directory, which must outlive
// them.
bool IsElfImage(std::span<const BYTE> head) {
  return head.size() >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

bool FindElfSection(const ElfReadAt& read, uint64_t fileSize, const char* name, bool* found,
                    uint64_t* offset, uint64_t* size) {
  *found = false;
  BYTE header[64];
  if (fileSize < sizeof header || !read(0, sizeof header, header)) return false;
  ByteReader h(header);
  // 64-bit little-endian objects only: the modules this layer builds.
  if (!IsElfImage(header) || header[4] != 2 || header[5] != 1) return false;
  uint64_t sectionTable = h.U64(0x28);
  WORD entrySize = h.U16(0x3A);
  WORD count = h.U16(0x3C);
  WORD namesIndex = h.U16(0x3E);
  if (sectionTable == 0 || count == 0) return true;  // no section table: nothing embedded
  // Entries may be larger than the 64 bytes read here, so entrySize serves as the stride. Smaller
  // ones are refused.
  if (entrySize < 64 || namesIndex >= count) return false;
  uint64_t tableSize = uint64_t(entrySize) * count;
  if (sectionTable > fileSize || tableSize > fileSize - sectionTable) return false;

  auto sectionAt = [&](WORD index, BYTE (&out)[64]) {
    return read(sectionTable + uint64_t(index) * entrySize, 64, out);
  };
  BYTE names[64];
  if (!sectionAt(namesIndex, names)) return false;
  ByteReader nh(names);
  uint64_t namesOffset = nh.U64(24), namesSize = nh.U64(32);
  if (namesOffset > fileSize || namesSize > fileSize - namesOffset) return false;
  // Counts the terminating NUL, so a section whose name merely begins with the wanted one does not
  // match.
  const size_t wantedLength = strlen(name) + 1;

  for (WORD i = 1; i < count; ++i) {
    BYTE sh[64];
    if (!sectionAt(i, sh)) return false;
    ByteReader s(sh);
    DWORD nameOffset = s.U32(0);
    // A name that cannot fit in the rest of the string table is no match, not an error.
    if (nameOffset >= namesSize || namesSize - nameOffset < wantedLength) continue;
    char candidate[64];
    if (wantedLength > sizeof candidate) return false;
    if (!read(namesOffset + nameOffset, wantedLength, candidate)) return false;
    if (memcmp(candidate, name, wantedLength) != 0) continue;
    constexpr DWORD kSectionNoBits = 8;
    uint64_t o = s.U64(24), n = s.U64(32);
    // A section of the right name must have bytes in the file; one without them makes the whole
    // file count as malformed.
    if (s.U32(4) == kSectionNoBits || o > fileSize || n > fileSize - o) return false;
    *found = true;
    *offset = o;
    *size = n;
    return true;
  }
  return true;
}

bool KeyFromApi(LPCWSTR value, ResourceKey* key) {
  if (IS_INTRESOURCE(value)) {
    key->isString = false;
    key->id = WORD(reinterpret_cast<ULONG_PTR>(value));
    return true;
  }
  std::u16string_view text(value);
  if (!text.empty() && text[0] == u'#') {
    DWORD id = 0;
    // One to five digits after the '#', so id cannot overflow. "#65535" is accepted, while
    // "#70000" passes here and fails the range check below.
    if (text.size() < 2 || text.size() > 6) return false;
    for (char16_t c : text.substr(1)) {
      if (c < u'0' || c > u'9') return false;
      id = id * 10 + (c - u'0');
    }
    if (id > 0xFFFF) return false;
    key->isString = false;
    key->id = WORD(id);
    return true;
  }
  key->isString = true;
  key->name.assign(text);
  return true;
}

bool KeyMatches(const ResourceKey& key, const ResourceKey& wanted) {
  if (key.isString != wanted.isString) return false;
  return key.isString ? EqualNoCase(key.name, wanted.name) : key.id == wanted.id;
}

const ResourceType* FindType(const ResourceDirectory& dir, const ResourceKey& type) {
  for (const ResourceType& t : dir.types)
    if (KeyMatches(t.key, type)) return &t;
  return nullptr;
}

const ResourceName* FindName(const ResourceType& type, const ResourceKey& name) {
  for (const ResourceName& n : type.names)
    if (KeyMatches(n.key, name)) return &n;
  return nullptr;
}

WORD DefaultResourceLanguage() {
  return LANGIDFROMLCID(GetThreadLocale());
}

// Null only when the name has no languages; otherwise some entry is returned, even if none suits
// the request.
const ResourceLanguage* ChooseLanguage(const ResourceName& name, WORD wanted) {
  if (name.languages.empty()) return nullptr;
  // The neutral and "default" requests mean the thread's language.
  if (PRIMARYLANGID(wanted) == LANG_NEUTRAL) {
    WORD thread = DefaultResourceLanguage();
    if (PRIMARYLANGID(thread) != LANG_NEUTRAL) wanted = thread;
  }
  WORD primary = PRIMARYLANGID(wanted);
  // For wanted 0x0C07 the primary language is 0x07, and the order is 0x0C07, 0x0007, 0x0407,
  // 0x0000, 0x0400, 0x0409.
  const WORD order[] = {
      wanted,
      WORD(MAKELANGID(primary, SUBLANG_NEUTRAL)),
      WORD(MAKELANGID(primary, SUBLANG_DEFAULT)),
      WORD(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)),
      WORD(MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)),
      WORD(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
  };
  // Candidates form the outer loop so that their order decides, not the order of the stored
  // languages.
  for (WORD candidate : order)
    for (const ResourceLanguage& l : name.languages)
      if (l.language == candidate) return &l;
  return &name.languages.front();
}

}  // namespace zrkv
