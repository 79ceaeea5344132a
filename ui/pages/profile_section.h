// Whole sections of the shared ZRKV.INI. Every user's programs write that file, so a section may
// hold any number of keys, and keys this DLL does not understand: a save reads the section to its
// full length, leaves what it does not own as the file has it, and replaces the section in one
// write (a write per key rewrites the file each time).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

typedef std::basic_string<WCHAR> ProfileText;

struct ProfileLine {
  ProfileText Key;   // the text before '=' (the whole line when it has none), blanks trimmed
  ProfileText Line;  // the line as the file holds it: key, '=' and the value unchanged
};

// The section's key names as a double-NUL list, however long. Throws std::bad_alloc.
std::vector<WCHAR> ReadProfileKeyNames(LPCWSTR section, LPCWSTR ini);
// The section's lines in file order. Throws std::bad_alloc.
std::vector<ProfileLine> ReadProfileSectionLines(LPCWSTR section, LPCWSTR ini);

class ProfileSectionWriter {
 public:
  // Throw std::bad_alloc.
  void Add(LPCWSTR key, LPCWSTR value);
  void AddLine(const ProfileText& line);
  // Replaces the section with the lines added, in order; with none the section is deleted.
  BOOL Write(LPCWSTR section, LPCWSTR ini) const;

 private:
  ProfileText text_;
};
