#include "profile_section.h"

namespace {

// Far beyond any section a user keeps; a larger one is read no further.
constexpr DWORD kMostChars = DWORD(1) << 24;

// The profile call's list answer read whole: a list that fills the buffer (size - 2 characters)
// may have been cut, so it is read again into one twice as large.
template <typename Read>
std::vector<WCHAR> ReadWholeList(Read read) {
  std::vector<WCHAR> buffer(4096);
  for (;;) {
    const DWORD n = read(buffer.data(), DWORD(buffer.size()));
    if (n + 2 < buffer.size() || buffer.size() >= kMostChars) {
      buffer.resize(size_t(n) + 2);
      buffer[n] = 0;
      buffer[size_t(n) + 1] = 0;
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::vector<WCHAR> ReadProfileKeyNames(LPCWSTR section, LPCWSTR ini) {
  return ReadWholeList(
      [&](LPWSTR out, DWORD size) { return GetPrivateProfileStringW(section, nullptr, TEXT(""), out, size, ini); });
}

std::vector<ProfileLine> ReadProfileSectionLines(LPCWSTR section, LPCWSTR ini) {
  const std::vector<WCHAR> list =
      ReadWholeList([&](LPWSTR out, DWORD size) { return GetPrivateProfileSectionW(section, out, size, ini); });
  std::vector<ProfileLine> lines;
  for (LPCWSTR at = list.data(); *at; at += lstrlenW(at) + 1) {
    ProfileLine line;
    line.Line = at;
    // A line without '=' is a key with no value, as the profile functions list it among the
    // section's keys: the loads see it so, and a save must own it the same way.
    const size_t equals = line.Line.find(TEXT('='));
    line.Key = line.Line.substr(0, equals);
    while (!line.Key.empty() && (line.Key.back() == TEXT(' ') || line.Key.back() == TEXT('\t'))) line.Key.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

void ProfileSectionWriter::Add(LPCWSTR key, LPCWSTR value) {
  text_ += key;
  text_ += TEXT('=');
  text_ += value;
  text_ += WCHAR(0);
}

void ProfileSectionWriter::AddLine(const ProfileText& line) {
  text_ += line;
  text_ += WCHAR(0);
}

BOOL ProfileSectionWriter::Write(LPCWSTR section, LPCWSTR ini) const {
  if (text_.empty()) return WritePrivateProfileStringW(section, nullptr, nullptr, ini);
  // The text's own terminator after the last line's NUL ends the list.
  return WritePrivateProfileSectionW(section, text_.c_str(), ini);
}
