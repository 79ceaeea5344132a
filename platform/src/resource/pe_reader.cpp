// The PE/COFF resource reader: DOS header, PE signature, COFF header, optional header (PE32 and
// PE32+), section table, then the resource directory of data directory 2 with its three levels.
// The file is untrusted: every offset and count is checked against the bytes before use, each
// directory is read once (a directory that is reached twice is a loop or a trick and the file is
// refused), and the depth is the three levels Windows reads.
#include <set>

#include "byte_reader.h"
#include "resource_dir.h"

namespace zrkv {
namespace {

// Walks a PE file's headers to its resource directory and turns that into types, names and
// languages whose data points into the caller's bytes. ParsePeResources checks the headers, fills
// the walker's section list, maps the directory's RVA to base and limit, and only then calls Walk.
// Walk goes down the levels with Directory for each table, Key for types and names, and Data for
// the leaves. Offsets inside the tree count from base, whereas a leaf's data is given by RVA and
// goes through the section list again.
constexpr DWORD kImageFileDll = 0x2000;
constexpr WORD kMagicPe32 = 0x10B;
constexpr WORD kMagicPe32Plus = 0x20B;
constexpr DWORD kResourceDataDirectory = 2;
constexpr DWORD kHighBit = 0x80000000u;

struct Section {
  DWORD virtualAddress;
  DWORD virtualSize;
  DWORD rawSize;
  DWORD rawOffset;
};

struct ResourceWalker {
  explicit ResourceWalker(std::span<const BYTE> bytes) : file(bytes) {}
  ByteReader file;
  std::vector<Section> sections;
  // The resource section as it lies in the file: directory offsets are relative to its start.
  uint64_t base = 0;
  // Absolute file offset, like base, so limit - base is the room that section-relative offsets are
  // checked against.
  uint64_t limit = 0;
  // Section-relative offsets of the directories read so far. It is not cleared, so a walker serves
  // a single Walk.
  std::set<DWORD> visited;

  // Maps an RVA range to a file offset inside one section's raw data.
  bool RvaToOffset(DWORD rva, DWORD size, uint64_t* offset, uint64_t* sectionEnd) const {
    for (const Section& s : sections) {
      uint64_t span = s.rawSize;
      // The length in the file decides whether a section holds the RVA. The minimum of 1 lets a
      // section without raw data still claim its first address, where any non-empty range is then
      // refused.
      if (rva < s.virtualAddress || uint64_t(rva) - s.virtualAddress >= std::max<uint64_t>(span, 1))
        continue;
      uint64_t delta = uint64_t(rva) - s.virtualAddress;
      if (delta + size > span) return false;
      // With virtualAddress 0x3000, rawOffset 0x800 and rawSize 0x200, RVA 0x3010 gives delta 0x10
      // and start 0x810; the section ends at 0xA00.
      uint64_t start = uint64_t(s.rawOffset) + delta;
      uint64_t end = uint64_t(s.rawOffset) + span;
      // A section may claim more raw data than the file has; the end is cut to the file, and a
      // range that crosses it fails.
      if (end > file.size()) end = file.size();
      if (start + size > end) return false;
      *offset = start;
      if (sectionEnd) *sectionEnd = end;
      return true;
    }
    return false;
  }

  // Checks the 16-byte header and then the whole entry array, so Walk can read each of the count
  // entries without further checks.
  bool Directory(DWORD relative, uint64_t* entries, DWORD* count) {
    if (!visited.insert(relative).second) return false;
    uint64_t at = base + relative;
    if (uint64_t(relative) + 16 > limit - base) return false;
    WORD named = file.U16(at + 12);
    WORD ids = file.U16(at + 14);
    // The entries with string names and those with IDs form one array; Key tells them apart by the
    // high bit.
    DWORD n = DWORD(named) + ids;
    if (uint64_t(relative) + 16 + uint64_t(n) * 8 > limit - base) return false;
    *entries = at + 16;
    *count = n;
    return true;
  }

  // A clear high bit means an ordinal, which must fit 16 bits. Otherwise the low 31 bits locate a
  // counted UTF-16 string without a terminator: a length in characters, then two bytes for each.
  bool Key(DWORD nameField, ResourceKey* key) const {
    if (!(nameField & kHighBit)) {
      if (nameField > 0xFFFF) return false;
      key->isString = false;
      key->id = WORD(nameField);
      return true;
    }
    uint64_t relative = nameField & ~kHighBit;
    if (relative + 2 > limit - base) return false;
    WORD length = file.U16(base + relative);
    if (relative + 2 + uint64_t(length) * 2 > limit - base) return false;
    key->isString = true;
    key->name.resize(length);
    for (WORD i = 0; i < length; ++i) key->name[i] = char16_t(file.U16(base + relative + 2 + i * 2u));
    return true;
  }

  bool Data(DWORD relative, ResourceLanguage* lang) const {
    if (uint64_t(relative) + 16 > limit - base) return false;
    uint64_t at = base + relative;
    DWORD rva = file.U32(at);
    DWORD size = file.U32(at + 4);
    lang->codePage = file.U32(at + 8);
    uint64_t offset = 0;
    // An empty resource is valid whatever its RVA says. It gets the start of the file as a
    // non-null pointer with size 0.
    if (size == 0) {
      lang->data = file.data();
      lang->size = 0;
      return true;
    }
    if (!RvaToOffset(rva, size, &offset, nullptr)) return false;
    lang->data = file.data() + offset;
    lang->size = size;
    return true;
  }

  // Appends to dir as each type is completed, so a failure midway leaves earlier types behind;
  // ParsePeResources clears them.
  bool Walk(ResourceDirectory* dir) {
    uint64_t typeEntries;
    DWORD typeCount;
    if (!Directory(0, &typeEntries, &typeCount)) return false;
    for (DWORD t = 0; t < typeCount; ++t) {
      ResourceType type;
      DWORD nameField = file.U32(typeEntries + t * 8ull);
      DWORD target = file.U32(typeEntries + t * 8ull + 4);
      // On the first two levels the target must be a subdirectory: 0x80000018 has the high bit set
      // and leads to the table at base + 0x18.
      if (!Key(nameField, &type.key) || !(target & kHighBit)) return false;
      uint64_t nameEntries;
      DWORD nameCount;
      if (!Directory(target & ~kHighBit, &nameEntries, &nameCount)) return false;
      for (DWORD n = 0; n < nameCount; ++n) {
        ResourceName name;
        DWORD field = file.U32(nameEntries + n * 8ull);
        DWORD sub = file.U32(nameEntries + n * 8ull + 4);
        if (!Key(field, &name.key) || !(sub & kHighBit)) return false;
        uint64_t langEntries;
        DWORD langCount;
        if (!Directory(sub & ~kHighBit, &langEntries, &langCount)) return false;
        for (DWORD l = 0; l < langCount; ++l) {
          DWORD langField = file.U32(langEntries + l * 8ull);
          DWORD data = file.U32(langEntries + l * 8ull + 4);
          // The third level holds languages (ordinals) and data entries only.
          if ((langField & kHighBit) || langField > 0xFFFF || (data & kHighBit)) return false;
          ResourceLanguage lang;
          lang.language = WORD(langField);
          if (!Data(data, &lang)) return false;
          name.languages.push_back(lang);
        }
        type.names.push_back(std::move(name));
      }
      dir->types.push_back(std::move(type));
    }
    return true;
  }
};

}  // namespace

bool IsPeImage(std::span<const BYTE> head) {
  return head.size() >= 2 && head[0] == 'M' && head[1] == 'Z';
}

// ERROR_BAD_EXE_FORMAT is set up front, so the early header checks can simply return false. info
// may be null, and it can already be filled when a later check fails.
bool ParsePeResources(std::span<const BYTE> bytes, ResourceDirectory* dir, PeImageInfo* info,
                      DWORD* error) {
  dir->types.clear();
  *error = ERROR_BAD_EXE_FORMAT;
  ResourceWalker w(bytes);
  const ByteReader& f = w.file;
  if (f.size() < 64 || !IsPeImage(bytes)) return false;
  uint64_t pe = f.U32(0x3C);
  // 24 bytes cover the 4-byte signature and the 20-byte COFF header, whose fields are read next.
  if (pe < 4 || pe + 24 > f.size()) return false;
  if (f.U32(pe) != 0x00004550u) return false;  // "PE\0\0"
  WORD sectionCount = f.U16(pe + 6);
  WORD optionalSize = f.U16(pe + 20);
  WORD characteristics = f.U16(pe + 22);
  uint64_t optional = pe + 24;
  if (optional + optionalSize > f.size() || optionalSize < 2) return false;
  WORD magic = f.U16(optional);
  // Both are offsets within the optional header. PE32+ has wider fields ahead of them, hence the
  // 16-byte shift.
  uint64_t countField, directories;
  if (magic == kMagicPe32) {
    countField = 92;
    directories = 96;
  } else if (magic == kMagicPe32Plus) {
    countField = 108;
    directories = 112;
  } else {
    return false;
  }
  if (countField + 4 > optionalSize) return false;
  if (info) {
    info->isDll = (characteristics & kImageFileDll) != 0;
    info->is64 = magic == kMagicPe32Plus;
    info->entryPoint = optionalSize >= 20 ? f.U32(optional + 16) : 0;
  }
  uint64_t sectionTable = optional + optionalSize;
  if (sectionTable + uint64_t(sectionCount) * 40 > f.size()) return false;
  for (WORD i = 0; i < sectionCount; ++i) {
    uint64_t s = sectionTable + i * 40ull;
    // The initialiser follows the member order of Section, not the file's order, where the virtual
    // size (8) comes before the address (12).
    w.sections.push_back({f.U32(s + 12), f.U32(s + 8), f.U32(s + 16), f.U32(s + 20)});
  }

  DWORD directoryCount = f.U32(optional + countField);
  // The count alone is not enough, as the entry must also lie in the optional header: for PE32
  // that takes 96 + 3 * 8 = 120 bytes.
  if (directoryCount <= kResourceDataDirectory ||
      directories + (kResourceDataDirectory + 1) * 8ull > optionalSize) {
    *error = ERROR_SUCCESS;
    return true;  // no resource directory: a module without resources
  }
  DWORD rva = f.U32(optional + directories + kResourceDataDirectory * 8);
  DWORD size = f.U32(optional + directories + kResourceDataDirectory * 8 + 4);
  if (rva == 0 || size == 0) {
    *error = ERROR_SUCCESS;
    return true;
  }
  *error = ERROR_RESOURCE_DATA_NOT_FOUND;
  // Asks only for the root table's 16 bytes, but limit becomes the end of the section's raw data,
  // so the tree is bounded by the section and not by the directory's size field.
  if (!w.RvaToOffset(rva, 16, &w.base, &w.limit)) return false;
  if (!w.Walk(dir)) {
    dir->types.clear();
    *error = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  *error = ERROR_SUCCESS;
  return true;
}

}  // namespace zrkv
