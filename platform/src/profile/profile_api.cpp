// The profile functions: reads through the parsed-file cache, writes as atomic rewrites.
//
// Every read builds its whole answer as UTF-16 first (one string, or a list of NUL-terminated
// strings) and then copies it into the caller's buffer under Windows' size rules, so the W and
// A forms share one path and the A forms only convert code units (Windows-1252 is one byte per
// UTF-16 unit both ways, which keeps every count the same).
#include <windows.h>

#include <mutex>
#include <new>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/sysroot.h"
#include "kernel/utf.h"
#include "profile/ini_file.h"
#include "profile/ini_store.h"

namespace zrkv {
namespace {

constexpr std::u16string_view kWinIni = u"win.ini";
constexpr std::u16string_view kWindowsDirectory = u"C:\\Windows\\";

// A NULL file name is win.ini; a name without a directory lives in the Windows directory.
DWORD FullProfilePath(LPCWSTR fileName, std::u16string* fullPath) {
  std::u16string_view name = fileName ? WideView(fileName) : kWinIni;
  if (name.empty()) return ERROR_ACCESS_DENIED;
  std::u16string path;
  if (name.find_first_of(u"\\/:") == std::u16string_view::npos) path = kWindowsDirectory;
  path += name;
  if (!FullWindowsPath(path, fullPath)) {
    DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? ERROR_PATH_NOT_FOUND : error;
  }
  return ERROR_SUCCESS;
}

DWORD ResolveProfilePath(LPCWSTR fileName, std::string* hostPath) {
  std::u16string full;
  DWORD error = FullProfilePath(fileName, &full);
  if (error != ERROR_SUCCESS) return error;
  if (!MapWindowsPath(full, hostPath)) {
    error = GetLastError();
    return error == ERROR_SUCCESS ? ERROR_PATH_NOT_FOUND : error;
  }
  return ERROR_SUCCESS;
}

// Mapping a path into the root looks at every directory on the way (names match regardless of
// case), which costs more than the cached read itself. Reads remember where an existing file
// was found, per root; the entry is dropped as soon as the file is no longer there.
std::mutex g_mappingLock;
std::unordered_map<std::u16string, std::string> g_mappings;
constexpr size_t kMaxMappings = 256;

IniLoad LoadProfile(LPCWSTR fileName) {
  IniLoad load;
  std::u16string full;
  load.error = FullProfilePath(fileName, &full);
  if (load.error != ERROR_SUCCESS) return load;
  std::u16string key = Utf8ToUtf16(SystemRootHostPath()) + u'|' + FoldName(full);
  std::string host;
  {
    std::lock_guard<std::mutex> guard(g_mappingLock);
    auto it = g_mappings.find(key);
    if (it != g_mappings.end()) host = it->second;
  }
  if (!host.empty()) {
    load = LoadIniFile(host);
    if (load.file) return load;
    std::lock_guard<std::mutex> guard(g_mappingLock);
    g_mappings.erase(key);
  }
  if (!MapWindowsPath(full, &host)) {
    load.error = GetLastError() == ERROR_SUCCESS ? ERROR_PATH_NOT_FOUND : GetLastError();
    return load;
  }
  load = LoadIniFile(host);
  if (load.file) {
    std::lock_guard<std::mutex> guard(g_mappingLock);
    if (g_mappings.size() >= kMaxMappings) g_mappings.clear();
    g_mappings[key] = host;
  }
  return load;
}

struct Answer {
  std::u16string text;  // a list holds each item followed by NUL, without the final NUL
  bool list = false;
  bool missingFile = false;  // an empty list from a file that could not be read
  DWORD error = ERROR_SUCCESS;
};

template <class Ch>
Ch ToUnit(char16_t c);
template <>
WCHAR ToUnit<WCHAR>(char16_t c) {
  return c;
}
template <>
char ToUnit<char>(char16_t c) {
  return Cp1252FromWide(c);
}

template <class Ch>
void CopyUnits(Ch* out, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) out[i] = ToUnit<Ch>(text[i]);
}

// Windows' size rules. A single string that does not fit is cut to nSize - 1 units and the
// return is nSize - 1. A list is taken whole only when it and its final NUL leave one unit of the
// buffer free; otherwise the buffer holds the list's first nSize - 2 units and two NULs (the last
// item cut short) and the return is nSize - 2. ERROR_MORE_DATA tells the caller it was cut.
template <class Ch>
DWORD Deliver(const Answer& answer, Ch* buffer, DWORD size) {
  DWORD error = answer.error;
  DWORD result;
  const std::u16string& text = answer.text;
  if (!answer.list) {
    if (text.size() < size) {
      CopyUnits(buffer, text);
      buffer[text.size()] = 0;
      result = DWORD(text.size());
    } else {
      CopyUnits(buffer, std::u16string_view(text).substr(0, size - 1));
      buffer[size - 1] = 0;
      result = size - 1;
      error = ERROR_MORE_DATA;
    }
  } else if (text.empty()) {
    buffer[0] = 0;
    if (size >= 2 && !answer.missingFile) buffer[1] = 0;
    result = 0;
  } else if (text.size() + 1 < size) {
    CopyUnits(buffer, text);
    buffer[text.size()] = 0;
    result = DWORD(text.size());
  } else if (size < 2) {
    buffer[0] = 0;
    result = 0;
    error = ERROR_MORE_DATA;
  } else {
    CopyUnits(buffer, std::u16string_view(text).substr(0, size - 2));
    buffer[size - 2] = 0;
    buffer[size - 1] = 0;
    result = size - 2;
    error = ERROR_MORE_DATA;
  }
  SetLastError(error);
  return result;
}

Answer SectionNames(const IniLoad& load) {
  Answer answer;
  answer.list = true;
  if (!load.file) {
    answer.missingFile = true;
    answer.error = load.error;
    return answer;
  }
  // A section without a name ("[]") can be read but not listed: its empty name would end the list.
  for (const IniSection& s : load.file->sections) {
    if (s.name.empty()) continue;
    answer.text += s.name;
    answer.text += u'\0';
  }
  return answer;
}

Answer SectionLines(const IniLoad& load, std::u16string_view section, bool namesOnly) {
  Answer answer;
  answer.list = true;
  if (!load.file) {
    answer.missingFile = true;
    answer.error = load.error;
    return answer;
  }
  const IniSection* s = load.file->FindSection(section);
  if (!s) {
    answer.error = ERROR_FILE_NOT_FOUND;
    return answer;
  }
  for (size_t index : s->keys) {
    const IniLine& line = load.file->lines[index];
    answer.text += line.name;
    // The section form gives each line as "name=value" with the value as the file has it
    // (blanks trimmed, quotes kept); a line without '=' is given as its bare name.
    if (!namesOnly && line.hasEquals) {
      answer.text += u'=';
      answer.text += line.value;
    }
    answer.text += u'\0';
  }
  return answer;
}

// The value of a key: nullptr when the file, the section or the key is missing.
const IniLine* FindValue(const IniLoad& load, std::u16string_view section, std::u16string_view key) {
  if (!load.file) return nullptr;
  const IniSection* s = load.file->FindSection(section);
  return s ? load.file->FindKey(*s, key) : nullptr;
}

Answer QueryString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                   LPCWSTR fileName) {
  IniLoad load = LoadProfile(fileName);
  if (!section) return SectionNames(load);
  if (!key) return SectionLines(load, section, true);
  Answer answer;
  if (const IniLine* line = FindValue(load, section, key)) {
    answer.text = StripQuotes(line->value);
    return answer;
  }
  // The default loses its trailing spaces (spaces only, as Windows trims it).
  std::u16string_view d = WideView(defaultValue);
  while (!d.empty() && d.back() == u' ') d.remove_suffix(1);
  answer.text = d;
  answer.error = load.file ? ERROR_FILE_NOT_FOUND : load.error;
  return answer;
}

// Leading blanks, one sign, then decimal digits or "0x" and hexadecimal digits, up to the first
// other character. The value wraps modulo 2^32 as the UINT result does, so "4294967295" is -1.
// Text without digits is 0, not the default.
UINT ParseProfileInt(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  UINT value = 0;
  if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    for (i += 2; i < text.size(); ++i) {
      char16_t c = text[i];
      UINT digit;
      if (c >= u'0' && c <= u'9') digit = c - u'0';
      else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
      else break;
      value = value * 16 + digit;
    }
  } else {
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
      value = value * 10 + UINT(text[i] - u'0');
  }
  return negative ? 0u - value : value;
}

UINT QueryInt(const char16_t* section, const char16_t* key, INT defaultValue, LPCWSTR fileName) {
  if (!section || !key) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return UINT(defaultValue);
  }
  IniLoad load = LoadProfile(fileName);
  const IniLine* line = FindValue(load, section, key);
  if (!line) {
    SetLastError(load.file ? ERROR_FILE_NOT_FOUND : load.error);
    return UINT(defaultValue);
  }
  SetLastError(ERROR_SUCCESS);
  std::u16string_view value = StripQuotes(line->value);
  if (value.empty()) return UINT(defaultValue);
  return ParseProfileInt(value);
}

bool HasLineBreak(std::u16string_view text) {
  return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// Names and values that would not read back as written are refused instead of being written:
// a line break would start a new line, a ']' would end the section name early, and a key with
// '=' or a leading ';' or '[' would read back as another key, a comment or a section.
bool ValidSectionName(std::u16string_view name) {
  return !HasLineBreak(name) && name.find(u']') == std::u16string_view::npos;
}
bool ValidKeyName(std::u16string_view name) {
  std::u16string_view key = TrimBlanks(name);
  return !key.empty() && !HasLineBreak(key) && key.find(u'=') == std::u16string_view::npos &&
         key[0] != u';' && key[0] != u'[';
}
bool ValidSectionLine(std::u16string_view line) {
  std::u16string_view text = TrimBlanks(line);
  return !HasLineBreak(line) && (text.empty() || text[0] != u'[');
}

BOOL Finish(DWORD error) {
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

BOOL WriteString(const char16_t* section, const char16_t* key, const char16_t* value,
                 LPCWSTR fileName) {
  if (!section && !key && !value) {
    // All three NULL asks to flush the profile cache; the files are always up to date.
    FlushIniCache();
    std::lock_guard<std::mutex> guard(g_mappingLock);
    g_mappings.clear();
    return Finish(ERROR_SUCCESS);
  }
  if (!section) return Finish(ERROR_FILE_NOT_FOUND);
  std::u16string_view s = WideView(section);
  if (!ValidSectionName(s) || (key && !ValidKeyName(key)) || (key && value && HasLineBreak(value)))
    return Finish(ERROR_INVALID_PARAMETER);
  std::string host;
  DWORD error = ResolveProfilePath(fileName, &host);
  if (error != ERROR_SUCCESS) return Finish(error);
  if (!key) {
    error = UpdateIniFile(host, false, [&](const IniFile& file, std::vector<IniEdit>* edits) {
      return EditDeleteSection(file, s, edits);
    });
  } else if (!value) {
    error = UpdateIniFile(host, false, [&](const IniFile& file, std::vector<IniEdit>* edits) {
      return EditDeleteKey(file, s, key, edits);
    });
  } else {
    error = UpdateIniFile(host, true, [&](const IniFile& file, std::vector<IniEdit>* edits) {
      return EditSetValue(file, s, key, value, edits);
    });
  }
  return Finish(error);
}

BOOL WriteSection(const char16_t* section, const std::vector<std::u16string>* lines,
                  LPCWSTR fileName) {
  if (!section || !ValidSectionName(section)) return Finish(ERROR_INVALID_PARAMETER);
  if (lines)
    for (const std::u16string& line : *lines)
      if (!ValidSectionLine(line)) return Finish(ERROR_INVALID_PARAMETER);
  std::string host;
  DWORD error = ResolveProfilePath(fileName, &host);
  if (error != ERROR_SUCCESS) return Finish(error);
  std::u16string_view s = WideView(section);
  error = UpdateIniFile(host, lines != nullptr,
                        [&](const IniFile& file, std::vector<IniEdit>* edits) {
                          return lines ? EditReplaceSection(file, s, *lines, edits)
                                       : EditDeleteSection(file, s, edits);
                        });
  return Finish(error);
}

// A double-NUL-terminated list of strings.
template <class Ch>
std::vector<std::u16string> SplitList(const Ch* list) {
  std::vector<std::u16string> out;
  while (*list) {
    const Ch* end = list;
    while (*end) ++end;
    std::u16string item;
    for (const Ch* p = list; p < end; ++p) {
      if constexpr (sizeof(Ch) == 1)
        item += Cp1252ToWide(static_cast<unsigned char>(*p));
      else
        item += *p;
    }
    out.push_back(std::move(item));
    list = end + 1;
  }
  return out;
}

// An ANSI argument as UTF-16, keeping NULL as NULL.
class Wide {
 public:
  explicit Wide(LPCSTR text) {
    if (text) value_ = Cp1252ToWide(std::string_view(text));
  }
  const char16_t* get() const { return value_ ? value_->c_str() : nullptr; }

 private:
  std::optional<std::u16string> value_;
};

template <class Ch, class Query>
DWORD Read(Ch* buffer, DWORD size, Query query) {
  if (!buffer) {
    if (size) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size == 0) return 0;
  try {
    return Deliver(query(), buffer, size);
  } catch (const std::bad_alloc&) {
    buffer[0] = 0;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

template <class Fn>
auto Guard(Fn fn, decltype(fn()) onFailure) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return onFailure;
  }
}

}  // namespace
}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

DWORD WINAPI GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                      LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
  return Read(lpReturnedString, nSize,
              [&] { return QueryString(lpAppName, lpKeyName, lpDefault, lpFileName); });
}

DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                      LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
  return Read(lpReturnedString, nSize, [&] {
    Wide app(lpAppName), key(lpKeyName), def(lpDefault), file(lpFileName);
    return QueryString(app.get(), key.get(), def.get(), file.get());
  });
}

UINT WINAPI GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault,
                                  LPCWSTR lpFileName) {
  return Guard([&] { return QueryInt(lpAppName, lpKeyName, nDefault, lpFileName); },
               UINT(nDefault));
}

UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault,
                                  LPCSTR lpFileName) {
  return Guard(
      [&] {
        Wide app(lpAppName), key(lpKeyName), file(lpFileName);
        return QueryInt(app.get(), key.get(), nDefault, file.get());
      },
      UINT(nDefault));
}

DWORD WINAPI GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize,
                                       LPCWSTR lpFileName) {
  return Read(lpReturnedString, nSize, [&] {
    if (!lpAppName) {
      Answer none;
      none.list = true;
      none.error = ERROR_INVALID_PARAMETER;
      return none;
    }
    return SectionLines(LoadProfile(lpFileName), WideView(lpAppName), false);
  });
}

DWORD WINAPI GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize,
                                       LPCSTR lpFileName) {
  return Read(lpReturnedString, nSize, [&] {
    Wide app(lpAppName), file(lpFileName);
    if (!app.get()) {
      Answer none;
      none.list = true;
      none.error = ERROR_INVALID_PARAMETER;
      return none;
    }
    return SectionLines(LoadProfile(file.get()), app.get(), false);
  });
}

DWORD WINAPI GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize,
                                            LPCWSTR lpFileName) {
  return Read(lpszReturnBuffer, nSize, [&] { return SectionNames(LoadProfile(lpFileName)); });
}

DWORD WINAPI GetPrivateProfileSectionNamesA(LPSTR lpszReturnBuffer, DWORD nSize,
                                            LPCSTR lpFileName) {
  return Read(lpszReturnBuffer, nSize, [&] {
    Wide file(lpFileName);
    return SectionNames(LoadProfile(file.get()));
  });
}

BOOL WINAPI WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString,
                                       LPCWSTR lpFileName) {
  return Guard([&] { return WriteString(lpAppName, lpKeyName, lpString, lpFileName); }, FALSE);
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                       LPCSTR lpFileName) {
  return Guard(
      [&] {
        Wide app(lpAppName), key(lpKeyName), value(lpString), file(lpFileName);
        return WriteString(app.get(), key.get(), value.get(), file.get());
      },
      FALSE);
}

// Replaces the section's contents with the "key=value" strings of lpString (a double-NUL
// terminated list); a NULL list deletes the section.
BOOL WINAPI WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName) {
  return Guard(
      [&] {
        if (!lpString) return WriteSection(lpAppName, nullptr, lpFileName);
        std::vector<std::u16string> lines = SplitList(lpString);
        return WriteSection(lpAppName, &lines, lpFileName);
      },
      FALSE);
}

BOOL WINAPI WritePrivateProfileSectionA(LPCSTR lpAppName, LPCSTR lpString, LPCSTR lpFileName) {
  return Guard(
      [&] {
        Wide app(lpAppName), file(lpFileName);
        if (!lpString) return WriteSection(app.get(), nullptr, file.get());
        std::vector<std::u16string> lines = SplitList(lpString);
        return WriteSection(app.get(), &lines, file.get());
      },
      FALSE);
}

DWORD WINAPI GetProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                               LPWSTR lpReturnedString, DWORD nSize) {
  return GetPrivateProfileStringW(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize,
                                  nullptr);
}

DWORD WINAPI GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize) {
  return GetPrivateProfileStringA(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize,
                                  nullptr);
}

UINT WINAPI GetProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault) {
  return GetPrivateProfileIntW(lpAppName, lpKeyName, nDefault, nullptr);
}

UINT WINAPI GetProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault) {
  return GetPrivateProfileIntA(lpAppName, lpKeyName, nDefault, nullptr);
}

BOOL WINAPI WriteProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString) {
  return WritePrivateProfileStringW(lpAppName, lpKeyName, lpString, nullptr);
}

BOOL WINAPI WriteProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString) {
  return WritePrivateProfileStringA(lpAppName, lpKeyName, lpString, nullptr);
}

ZRKV_END_API
