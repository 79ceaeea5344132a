// Initialization files on disk: the process-wide cache of parsed files and the atomic rewrite.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "profile/ini_file.h"

ZRKV_INTERNAL_NAMESPACE {

struct IniLoad {
  std::shared_ptr<const IniFile> file;  // nullptr when the file cannot be read
  DWORD error = ERROR_SUCCESS;          // why, when it cannot
};

// The parsed file at a host path. A cached parse is used while the file's identity, size and
// time stamps are unchanged; a file changed so recently that its time stamp cannot tell two
// versions apart is compared byte for byte until it has aged. Safe for concurrent threads.
IniLoad LoadIniFile(const std::string& hostPath);

// Drops every cached parse.
void FlushIniCache();

// Reads the file (missing = empty when create is set), lets edit compute the changes and, when
// there are any, writes the new contents to a temporary file in the same directory, flushes it
// to disk and renames it over the file. Writers of one directory are serialised across threads
// and processes, so concurrent updates never lose each other's changes. Returns a Win32 error.
using IniEditor = std::function<bool(const IniFile&, std::vector<IniEdit>*)>;
DWORD UpdateIniFile(const std::string& hostPath, bool create, const IniEditor& edit);

// The number of cached files (for tests).
size_t IniCacheSize();

}  // namespace zrkv
