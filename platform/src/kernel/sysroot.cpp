/*
 * Translates between Windows paths and host paths below the system root, and keeps the one current
 * directory that relative paths start from. Windows paths are first reduced to a drive letter and
 * a list of components; that form is either joined back into a full Windows path or walked down
 * the host tree, name by name, to find the spelling on disk. The reverse direction works on the
 * text alone. The root is read from the environment on each use, while the current directory is
 * shared state behind a lock. Failures set the last error and leave the output string untouched.
 */
#include "sysroot.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "utf.h"
#include <zrkv/sysroot.h>

namespace zrkv {
namespace {

// Guards g_cwd. Readers get a copy, so a path being resolved keeps its starting directory even if
// another thread changes it meanwhile.
std::mutex g_cwdLock;
std::u16string g_cwd = u"C:\\";

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Separators need no check because the caller has already split on them. The drive's colon never
// gets here either, so a colon inside a name, as in "a:b", is refused.
bool ValidComponent(std::u16string_view name, bool wildcards) {
  for (char16_t c : name) {
    if (c < 0x20) return false;
    switch (c) {
      case u'<': case u'>': case u':': case u'"': case u'|':
        return false;
      case u'*': case u'?':
        if (!wildcards) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// Splits a full path "X:\a\b" into the drive letter and its components, resolving "." and "..".
bool Normalise(std::u16string_view path, unsigned flags, char16_t* drive,
               std::vector<std::u16string>* parts) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // The long-path prefix names the same path, its last name taken as it is written.
  const bool literal = HasLongPathPrefix(path);
  if (literal) path.remove_prefix(4);

  std::u16string joined;
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':') {
    // "X:name" is taken relative to the drive's root: the layer keeps one current directory.
    joined.assign(path.substr(0, 2));
    // For "c:/a" this gives "c:\/a"; the empty component between the two separators is skipped
    // below.
    joined += u'\\';
    joined.append(path.substr(2));
  } else if (!path.empty() && IsSeparator(path[0])) {
    // Rooted and UNC paths name no drive of the root; a host path looks the same.
    SetLastError(ERROR_INVALID_NAME);
    return false;
  } else {
    joined = CurrentWindowsDirectory();
    if (joined.empty() || !IsSeparator(joined.back())) joined += u'\\';
    joined.append(path);
  }

  *drive = FoldUpper(joined[0]);
  parts->clear();
  // Skips "X:\", which both branches above put in front; the current directory must therefore
  // begin with a drive, colon and separator.
  size_t i = 3;
  while (i <= joined.size()) {
    size_t end = i;
    while (end < joined.size() && !IsSeparator(joined[end])) ++end;
    std::u16string_view name(joined.data() + i, end - i);
    if (name.empty() || name == u".") {
      // nothing: doubled separators and "." name the same directory
    } else if (name == u"..") {
      // Refusing ".." at the drive's top keeps the result below the drive's directory.
      if (parts->empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      parts->pop_back();
    } else {
      bool last = end >= joined.size();
      if (!ValidComponent(name, last && (flags & kMapAllowWildcards))) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
      }
      // Windows drops the trailing dots and spaces of a path's last name ("a.txt. ." opens
      // a.txt), and a last name of nothing else names the directory it is in. A find pattern
      // keeps them: "*." matches the names without an extension.
      if (last && !literal && name.find_first_of(u"*?") == std::u16string_view::npos) {
        while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.remove_suffix(1);
      }
      if (!name.empty()) parts->emplace_back(name);
    }
    i = end + 1;
  }
  return true;
}

// lstat does not follow links, so a dangling symbolic link still counts as an existing name.
bool Exists(const std::string& hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0;
}

// The entry of a directory whose name matches case-insensitively, or empty.
std::string FindNoCase(const std::string& dir, const std::u16string& name) {
  DIR* d = opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    if (EqualNoCase(NameFromUtf8(e->d_name), name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

bool HasLongPathPrefix(std::u16string_view path) {
  return path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == u'?' && IsSeparator(path[3]);
}

std::string SystemRootHostPath() {
  const char* root = getenv("ZRKV_SYSTEM_ROOT");
  if (!root || !*root) return {};
  std::string path(root);
  if (path[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return {};
    path = std::string(cwd) + "/" + path;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// For example, "c:/a//b/../d. ." becomes "C:\a\d". The root is not consulted, so this works with
// no root set.
bool FullWindowsPath(std::u16string_view path, std::u16string* fullPath, unsigned flags) {
  char16_t drive;
  std::vector<std::u16string> parts;
  if (!Normalise(path, flags, &drive, &parts)) return false;
  std::u16string out;
  out += drive;
  out += u":\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += u'\\';
    out += parts[i];
  }
  *fullPath = std::move(out);
  return true;
}

// Success does not mean that the file exists. With root "/r" holding "C/Windows",
// "c:\windows\New.txt" gives "/r/C/Windows/New.txt" whether or not the last name is there.
bool MapWindowsPath(std::u16string_view path, std::string* hostPath, unsigned flags) {
  std::string root = SystemRootHostPath();
  if (root.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  char16_t drive;
  std::vector<std::u16string> parts;
  if (!Normalise(path, flags, &drive, &parts)) return false;

  std::string out = root;
  out += '/';
  out += char(drive);
  bool parentExists = Exists(out);
  if (!parentExists) {
    std::string other = FindNoCase(root, std::u16string(1, drive));
    if (!other.empty()) {
      out = root + "/" + other;
      parentExists = true;
    }
  }
  for (const std::u16string& part : parts) {
    std::string name = NameToUtf8(part);
    std::string exact = out + "/" + name;
    // The exact spelling wins over other casings and saves a directory scan.
    if (parentExists && !Exists(exact)) {
      std::string match = FindNoCase(out, part);
      if (!match.empty()) {
        out += "/" + match;
        continue;
      }
      // Nothing can exist below a missing name, so the remaining components are appended as
      // written without further lookups.
      parentExists = false;
    }
    out = std::move(exact);
  }
  *hostPath = std::move(out);
  return true;
}

bool WindowsPathFromHost(std::string_view hostPath, std::u16string* windowsPath) {
  std::string root = SystemRootHostPath();
  // The separator check stops root "/r" from accepting "/rx/C". The prefix is compared byte for
  // byte, case included.
  if (root.empty() || hostPath.size() < root.size() + 2 || hostPath.substr(0, root.size()) != root ||
      hostPath[root.size()] != '/') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::string_view rest = hostPath.substr(root.size() + 1);
  size_t slash = rest.find('/');
  std::string_view drive = rest.substr(0, slash);
  if (drive.size() != 1 || !IsDriveLetter(char16_t(drive[0]))) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::u16string out;
  out += FoldUpper(char16_t(drive[0]));
  out += u":\\";
  if (slash != std::string_view::npos) {
    std::u16string tail = NameFromUtf8(rest.substr(slash + 1));
    // "/r/c/Dir/" becomes "C:\Dir", while the drive alone keeps its backslash.
    for (char16_t& c : tail)
      if (c == u'/') c = u'\\';
    while (!tail.empty() && tail.back() == u'\\') tail.pop_back();
    out += tail;
  }
  *windowsPath = std::move(out);
  return true;
}

std::u16string CurrentWindowsDirectory() {
  std::lock_guard<std::mutex> guard(g_cwdLock);
  return g_cwd;
}

// Stores the path unchecked; the caller must pass a full one, such as FullWindowsPath produces.
void SetCurrentWindowsDirectory(std::u16string fullPath) {
  std::lock_guard<std::mutex> guard(g_cwdLock);
  g_cwd = std::move(fullPath);
}

}  // namespace zrkv

ZRKV_BEGIN_API

void ZrkvSetSystemRoot(const char* hostPath) {
  if (hostPath)
    setenv("ZRKV_SYSTEM_ROOT", hostPath, 1);
  else
    unsetenv("ZRKV_SYSTEM_ROOT");
  // The old current directory may not exist under the new root, so relative paths start again from
  // the drive's top.
  zrkv::SetCurrentWindowsDirectory(u"C:\\");
}

ZRKV_END_API
