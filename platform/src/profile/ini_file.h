// The parsed form of one initialization file, and the edits the write functions make to it.
//
// A file is kept as its bytes plus one record per line that says where the line's bytes are and
// what the line means. Reads look names up in the records; writes replace, insert or drop whole
// lines and copy every other byte of the file as it was, so comments, unknown lines and odd
// encodings outside the edited lines survive a write unchanged.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

ZRKV_INTERNAL_NAMESPACE {

enum class IniEncoding : uint8_t {
  kAnsi,     // Windows-1252, no byte-order mark
  kUtf8,     // EF BB BF
  kUtf16Le,  // FF FE
};

enum class IniLineKind : uint8_t {
  kBlank,
  kComment,  // first non-blank character is ';'
  kSection,  // "[name]"
  kKey,      // "name=value", or a bare name inside a section
  kOther,    // text before the first section, or "=value" without a name
};

struct IniLine {
  IniLineKind kind = IniLineKind::kBlank;
  bool hasEquals = false;
  uint8_t breakBytes = 0;  // bytes of the line break at the end of the line's bytes (0 at EOF)
  size_t rawBegin = 0;     // the line's bytes in IniFile::raw, line break included
  size_t rawEnd = 0;
  std::u16string name;   // section or key name, blanks trimmed
  std::u16string value;  // value, blanks trimmed, quotes kept
};

struct IniSection {
  std::u16string name;
  size_t header = 0;   // line of "[name]"
  size_t end = 0;      // one past the section's last line
  std::vector<size_t> keys;                          // key lines in file order
  std::unordered_map<std::u16string, size_t> index;  // folded key name -> first key line
};

struct IniFile {
  std::string raw;
  IniEncoding encoding = IniEncoding::kAnsi;
  size_t textBegin = 0;  // bytes of the byte-order mark
  size_t textEnd = 0;    // end of whole code units (a stray odd byte of UTF-16 lies past it)
  std::vector<IniLine> lines;
  std::vector<IniSection> sections;                  // in file order, duplicates included
  std::unordered_map<std::u16string, size_t> index;  // folded section name -> first section

  // The first section of that name (blanks around the name ignored), or nullptr.
  const IniSection* FindSection(std::u16string_view name) const;
  // The first key line of that name in the section, or nullptr.
  const IniLine* FindKey(const IniSection& section, std::u16string_view name) const;
};

// Never fails on malformed input: every byte sequence parses to some set of lines.
std::shared_ptr<IniFile> ParseIniFile(std::string raw);

// Folded form of a name for the indexes; section and key names compare case-insensitively.
std::u16string FoldName(std::u16string_view name);
// Blanks around names and values: space, tab and vertical tab.
std::u16string_view TrimBlanks(std::u16string_view text);
// A value wholly inside one pair of double or single quotes loses them.
std::u16string_view StripQuotes(std::u16string_view value);

// Windows-1252, as the ANSI code page of the profile functions. The five bytes 1252 leaves
// undefined map to the C1 controls of the same value, so every byte string round-trips.
char16_t Cp1252ToWide(unsigned char c);
char Cp1252FromWide(char16_t c);  // '?' for characters 1252 cannot hold
std::u16string Cp1252ToWide(std::string_view text);
std::string Cp1252FromWide(std::u16string_view text);

// Text of new lines in the file's own encoding.
std::string EncodeIniText(IniEncoding encoding, std::u16string_view text);

// One change to a file: lines [first, last) are replaced by bytes (first == last inserts before
// line first; first == lines.size() appends).
struct IniEdit {
  size_t first = 0;
  size_t last = 0;
  std::string bytes;
};

// The file's bytes with the edits applied; edits must not overlap. A line break is added before
// inserted text that would otherwise continue the file's unterminated last line.
std::string ApplyIniEdits(const IniFile& file, std::vector<IniEdit> edits);

// Edits for the write functions. Each returns false when the file needs no change.
bool EditSetValue(const IniFile& file, std::u16string_view section, std::u16string_view key,
                  std::u16string_view value, std::vector<IniEdit>* edits);
bool EditDeleteKey(const IniFile& file, std::u16string_view section, std::u16string_view key,
                   std::vector<IniEdit>* edits);
bool EditDeleteSection(const IniFile& file, std::u16string_view section,
                       std::vector<IniEdit>* edits);
bool EditReplaceSection(const IniFile& file, std::u16string_view section,
                        const std::vector<std::u16string>& lines, std::vector<IniEdit>* edits);

}  // namespace zrkv
