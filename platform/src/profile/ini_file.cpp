/*
 * Parses the bytes of an initialization file into line records and section indexes, and turns
 * requested changes back into bytes. ParseIniFile picks the encoding, cuts the bytes into lines,
 * classifies them and links sections and keys by line number. The edit functions look names up in
 * that result and append IniEdit records that refer to its line numbers; ApplyIniEdits then merges
 * them with the raw bytes. Edits are therefore valid only for the IniFile they were computed from.
 * Nothing here touches the disk or keeps state between calls.
 */
#include "ini_file.h"

#include "nls/codepage.h"

#include <algorithm>

#include "kernel/utf.h"

namespace zrkv {
namespace {

// 0x80..0x9F of Windows-1252; the undefined bytes keep their own value.

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\v'; }

// Ends the lines built by LineBytes, even in a file whose own lines end in LF alone.
constexpr std::u16string_view kLineBreak = u"\r\n";

// Decodes the text of one line (line break excluded). The text ends at a NUL: what follows a NUL
// on the same line is not part of any name or value.
std::u16string DecodeLine(IniEncoding encoding, std::string_view bytes) {
  std::u16string text;
  switch (encoding) {
    case IniEncoding::kAnsi:
      text = Cp1252ToWide(bytes);
      break;
    case IniEncoding::kUtf8:
      text = Utf8ToUtf16(bytes);
      break;
    case IniEncoding::kUtf16Le:
      // ParseIniFile cuts lines at whole code units, so the size is even here. The low byte comes
      // first: 3D 00 gives 0x003D, '='.
      text.resize(bytes.size() / 2);
      for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
      break;
  }
  // Only the decoded text is cut. The record's raw range still covers the bytes after the NUL, so
  // an unedited line is copied whole.
  size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

// The order of the tests decides: ";a=b" is a comment and "[a=b]" a section because both are
// recognised before '=' is looked for.
void ClassifyLine(std::u16string_view text, bool inSection, IniLine* line) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  std::u16string_view rest = text.substr(i);
  if (rest.empty()) {
    line->kind = IniLineKind::kBlank;
    return;
  }
  if (rest[0] == u';') {
    line->kind = IniLineKind::kComment;
    return;
  }
  if (rest[0] == u'[') {
    // The name ends at the first ']' or, without one, at the end of the line.
    std::u16string_view name = rest.substr(1);
    size_t close = name.find(u']');
    if (close != std::u16string_view::npos) name = name.substr(0, close);
    line->kind = IniLineKind::kSection;
    line->name = TrimBlanks(name);
    return;
  }
  // Tested after the header check, so that the first "[name]" of a file can still open a section.
  if (!inSection) {
    line->kind = IniLineKind::kOther;
    return;
  }
  // The first '=' splits the line: "a=b=c" has the name "a" and the value "b=c".
  size_t eq = rest.find(u'=');
  if (eq == std::u16string_view::npos) {
    // A line without '=' inside a section is a key with an empty value: the key list names it,
    // the string function returns "" for it and the integer function its default.
    line->kind = IniLineKind::kKey;
    line->name = TrimBlanks(rest);
    return;
  }
  std::u16string_view name = TrimBlanks(rest.substr(0, eq));
  if (name.empty()) {
    line->kind = IniLineKind::kOther;
    return;
  }
  line->kind = IniLineKind::kKey;
  line->hasEquals = true;
  line->name = name;
  line->value = TrimBlanks(rest.substr(eq + 1));
}

// The line break of the file's encoding at bytes [pos, end): 0, 1 or 2 code units.
size_t LineBreakUnits(const std::string& raw, size_t pos, size_t end, size_t unit,
                      char16_t (*at)(const std::string&, size_t)) {
  // CR LF counts as one break of two units, a lone CR or LF as one of one unit. The caller keeps
  // pos below end; the unit after a CR has to be checked here, as the CR may be the last one.
  char16_t c = at(raw, pos);
  if (c == u'\n') return 1;
  if (c != u'\r') return 0;
  if (pos + unit < end && at(raw, pos + unit) == u'\n') return 2;
  return 1;
}

// Serves UTF-8 as well, since CR and LF bytes never occur inside a multi-byte sequence. UTF-16
// needs UnitAt: U+010A has the low byte 0A but is no line break.
char16_t ByteAt(const std::string& raw, size_t pos) { return char16_t(uint8_t(raw[pos])); }
char16_t UnitAt(const std::string& raw, size_t pos) {
  return char16_t(uint8_t(raw[pos]) | (uint8_t(raw[pos + 1]) << 8));
}

// One past the last line of the section's contents. Blank lines and comments at its end usually
// introduce the next section: they stay in place when the contents are replaced or removed, and
// new keys go before them.
size_t ContentEnd(const IniFile& file, const IniSection& section) {
  size_t end = section.end;
  while (end > section.header + 1 && (file.lines[end - 1].kind == IniLineKind::kBlank ||
                                      file.lines[end - 1].kind == IniLineKind::kComment))
    --end;
  return end;
}

std::string LineBytes(IniEncoding encoding, std::u16string_view text) {
  std::u16string line(text);
  line += kLineBreak;
  return EncodeIniText(encoding, line);
}

}  // namespace

// Index entries and looked-up names both pass through here and must keep doing so, or lookups
// would miss.
std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = FoldUpper(c);
  return folded;
}

// The result is a view into text and lives no longer than it does. Text of blanks alone gives an
// empty view.
std::u16string_view TrimBlanks(std::u16string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::u16string_view StripQuotes(std::u16string_view value) {
  // The size check keeps a lone quote from serving as both the opening and the closing one.
  if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0])
    return value.substr(1, value.size() - 2);
  return value;
}

char16_t Cp1252ToWide(unsigned char c) { return Decode1252(c); }

char Cp1252FromWide(char16_t c) {
  int byte = Encode1252(c);
  return byte < 0 ? '?' : char(byte);
}

std::u16string Cp1252ToWide(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = Cp1252ToWide(uint8_t(text[i]));
  return out;
}

// Writes one byte per UTF-16 unit, so a surrogate pair takes two bytes.
std::string Cp1252FromWide(std::u16string_view text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = Cp1252FromWide(text[i]);
  return out;
}

// Adds no byte-order mark; ApplyIniEdits copies the file's own. A file that starts out empty
// parses as kAnsi, so its first lines are written in Windows-1252.
std::string EncodeIniText(IniEncoding encoding, std::u16string_view text) {
  switch (encoding) {
    case IniEncoding::kAnsi:
      return Cp1252FromWide(text);
    case IniEncoding::kUtf8:
      return Utf16ToUtf8(text);
    case IniEncoding::kUtf16Le: {
      std::string out(text.size() * 2, '\0');
      for (size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = char(text[i] & 0xFF);
        out[2 * i + 1] = char(text[i] >> 8);
      }
      return out;
    }
  }
  return {};
}

const IniSection* IniFile::FindSection(std::u16string_view name) const {
  auto it = index.find(FoldName(TrimBlanks(name)));
  return it == index.end() ? nullptr : &sections[it->second];
}

// The section must come from this file, since its index holds numbers into this file's lines.
const IniLine* IniFile::FindKey(const IniSection& section, std::u16string_view name) const {
  auto it = section.index.find(FoldName(TrimBlanks(name)));
  return it == section.index.end() ? nullptr : &lines[it->second];
}

std::shared_ptr<IniFile> ParseIniFile(std::string raw) {
  auto file = std::make_shared<IniFile>();
  file->raw = std::move(raw);
  const std::string& r = file->raw;

  size_t unit = 1;
  char16_t (*at)(const std::string&, size_t) = ByteAt;
  // The byte-order mark alone decides. Without one of these two, the bytes are read as
  // Windows-1252.
  if (r.size() >= 2 && uint8_t(r[0]) == 0xFF && uint8_t(r[1]) == 0xFE) {
    file->encoding = IniEncoding::kUtf16Le;
    file->textBegin = 2;
    unit = 2;
    at = UnitAt;
  } else if (r.size() >= 3 && uint8_t(r[0]) == 0xEF && uint8_t(r[1]) == 0xBB &&
             uint8_t(r[2]) == 0xBF) {
    file->encoding = IniEncoding::kUtf8;
    file->textBegin = 3;
  }
  const size_t begin = file->textBegin;
  // Rounds down to whole units: a UTF-16 file of 9 bytes has begin 2 and (9 - 2) / 2 * 2 = 6, so
  // end is 8 and the byte at 8 belongs to no line.
  const size_t end = begin + (r.size() - begin) / unit * unit;
  file->textEnd = end;

  IniSection* current = nullptr;
  size_t pos = begin;
  // "a\r\n\r\nb" gives the byte ranges 0-3, 3-5 and 5-6, the last with no break. A break at the
  // very end of the file does not start another, empty line.
  while (pos < end) {
    size_t stop = pos;
    size_t breakUnits = 0;
    while (stop < end && (breakUnits = LineBreakUnits(r, stop, end, unit, at)) == 0) stop += unit;

    IniLine line;
    line.rawBegin = pos;
    line.rawEnd = stop + breakUnits * unit;
    line.breakBytes = uint8_t(breakUnits * unit);
    std::u16string text = DecodeLine(file->encoding, std::string_view(r).substr(pos, stop - pos));
    ClassifyLine(text, current != nullptr, &line);

    size_t lineIndex = file->lines.size();
    if (line.kind == IniLineKind::kSection) {
      if (current) current->end = lineIndex;
      IniSection section;
      section.name = line.name;
      section.header = lineIndex;
      // emplace leaves an existing entry alone, so the first of several sections with one name is
      // the one found. The size before push_back is the new section's position.
      file->index.emplace(FoldName(section.name), file->sections.size());
      file->sections.push_back(std::move(section));
      // push_back may move the sections in memory, so the pointer has to be taken anew after it.
      current = &file->sections.back();
    } else if (line.kind == IniLineKind::kKey && current) {
      // The key list keeps duplicates while the index keeps the first copy; EditDeleteKey depends
      // on the list for the others.
      current->keys.push_back(lineIndex);
      current->index.emplace(FoldName(line.name), lineIndex);
    }
    file->lines.push_back(std::move(line));
    pos = file->lines.back().rawEnd;
  }
  if (current) current->end = file->lines.size();
  return file;
}

std::string ApplyIniEdits(const IniFile& file, std::vector<IniEdit> edits) {
  // At the same first line an insertion must precede a replacement. With {5,6} before {5,5}, next
  // would fall back to 5 and the replaced line would be written again.
  std::sort(edits.begin(), edits.end(), [](const IniEdit& a, const IniEdit& b) {
    return a.first != b.first ? a.first < b.first : a.last < b.last;
  });
  const std::string& raw = file.raw;
  std::string out;
  out.reserve(raw.size() + 256);
  out.append(raw, 0, file.textBegin);

  bool openLine = false;  // the last line written has no line break
  auto emitInserted = [&](const std::string& bytes) {
    // A deletion has no bytes and must not close an open line with a break.
    if (bytes.empty()) return;
    if (openLine) out += EncodeIniText(file.encoding, kLineBreak);
    out += bytes;
    openLine = false;
  };
  // Neighbouring lines are contiguous in raw, so one append copies the whole run, breaks included.
  auto emitLines = [&](size_t from, size_t to) {
    if (from >= to) return;
    out.append(raw, file.lines[from].rawBegin, file.lines[to - 1].rawEnd - file.lines[from].rawBegin);
    openLine = file.lines[to - 1].breakBytes == 0;
  };

  size_t next = 0;
  for (const IniEdit& edit : edits) {
    emitLines(next, edit.first);
    emitInserted(edit.bytes);
    next = std::max(edit.last, edit.first);
  }
  emitLines(next, file.lines.size());
  return out;
}

bool EditSetValue(const IniFile& file, std::u16string_view sectionName, std::u16string_view keyName,
                  std::u16string_view value, std::vector<IniEdit>* edits) {
  std::u16string_view section = TrimBlanks(sectionName);
  std::u16string_view key = TrimBlanks(keyName);
  const IniSection* s = file.FindSection(section);
  if (!s) {
    // A new section goes at the end of the file, directly after the last line.
    std::string bytes = LineBytes(file.encoding, std::u16string(u"[") + std::u16string(section) + u"]");
    bytes += LineBytes(file.encoding, std::u16string(key) + u"=" + std::u16string(value));
    edits->push_back({file.lines.size(), file.lines.size(), std::move(bytes)});
    return true;
  }
  // A bare name is rewritten even for an empty value, as it has no '=' yet: "x" becomes "x=".
  // Later duplicates stay as they are, since lookups use the first copy.
  if (const IniLine* line = file.FindKey(*s, key)) {
    // The key keeps its place and its spelling in the file; only the value changes.
    if (line->hasEquals && line->value == value) return false;
    size_t index = size_t(line - file.lines.data());
    std::string bytes = EncodeIniText(file.encoding, line->name + u"=" + std::u16string(value));
    // Reuses the line's own break, which is zero bytes for an unterminated last line.
    bytes.append(file.raw, line->rawEnd - line->breakBytes, line->breakBytes);
    edits->push_back({index, index + 1, std::move(bytes)});
    return true;
  }
  // A new key goes after the section's last line that is neither blank nor a comment.
  size_t after = ContentEnd(file, *s);
  edits->push_back(
      {after, after, LineBytes(file.encoding, std::u16string(key) + u"=" + std::u16string(value))});
  return true;
}

// Looks only in the first section of that name, whereas EditDeleteSection removes every section
// that has it.
bool EditDeleteKey(const IniFile& file, std::u16string_view sectionName, std::u16string_view keyName,
                   std::vector<IniEdit>* edits) {
  const IniSection* s = file.FindSection(sectionName);
  if (!s) return false;
  // Every copy of the key in the section goes, so that a later duplicate does not resurface.
  std::u16string folded = FoldName(TrimBlanks(keyName));
  bool changed = false;
  for (size_t index : s->keys) {
    if (FoldName(file.lines[index].name) != folded) continue;
    edits->push_back({index, index + 1, {}});
    changed = true;
  }
  return changed;
}

bool EditDeleteSection(const IniFile& file, std::u16string_view sectionName,
                       std::vector<IniEdit>* edits) {
  std::u16string folded = FoldName(TrimBlanks(sectionName));
  bool changed = false;
  for (const IniSection& s : file.sections) {
    if (FoldName(s.name) != folded) continue;
    // ContentEnd never passes the next header, so the edits of several sections cannot overlap.
    edits->push_back({s.header, ContentEnd(file, s), {}});
    changed = true;
  }
  return changed;
}

bool EditReplaceSection(const IniFile& file, std::u16string_view sectionName,
                        const std::vector<std::u16string>& lines, std::vector<IniEdit>* edits) {
  std::u16string_view section = TrimBlanks(sectionName);
  std::string body;
  for (const std::u16string& line : lines) body += LineBytes(file.encoding, line);
  const IniSection* s = file.FindSection(section);
  if (!s) {
    std::string bytes = LineBytes(file.encoding, std::u16string(u"[") + std::u16string(section) + u"]");
    bytes += body;
    edits->push_back({file.lines.size(), file.lines.size(), std::move(bytes)});
    return true;
  }
  // The header line stays as written. A section without contents gives first == last, a plain
  // insertion below the header.
  edits->push_back({s->header + 1, ContentEnd(file, *s), std::move(body)});
  return true;
}

}  // namespace zrkv
