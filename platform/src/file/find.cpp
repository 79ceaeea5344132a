// FindFirstFileW / FindNextFileW / FindClose and Windows' name patterns.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "file/ansi.h"
#include "file/find_pattern.h"
#include "file/host_file.h"
#include "kernel/object.h"
#include "kernel/sysroot.h"
#include "kernel/utf.h"

// Reads a directory in one go and hands the result out entry by entry. FindFirstFileW has
// ListMatches split the path into directory and pattern, read the host directory, keep the names
// FindPattern accepts and sort them; the list then lives in a FindObject behind the returned
// handle. FindNextFileW steps through that list under the object's lock, so files made or removed
// after the first call do not change which names it returns. The ANSI calls run the wide ones and
// narrow the result, and FindClose gives up the handle.
ZRKV_INTERNAL_NAMESPACE {

// The pattern is compiled into the file system's own wildcard forms, as the Win32 layer hands a
// pattern on: '?' becomes DOS_QM (one character, or none at a dot or the end of the name), '*'
// before a dot DOS_STAR (any run that stops at the name's last dot), a dot before a wildcard or at
// the end DOS_DOT (a dot, or nothing at the end of the name), and "*.*" the plain '*'. There are
// no 8.3 names, so a pattern matches long names only.
FindPattern::FindPattern(std::u16string_view pattern) {
  if (pattern == u"*.*") pattern = u"*";
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    // 0 stands for the end of the pattern, which the dot test below treats like a following
    // wildcard. So "a.*" becomes the literal A, kDosDot and kAny and matches "a" as well as
    // "a.txt", while "*.txt" becomes kDosStar and four literals.
    char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
    Token token{kLiteral, 0};
    if (c == u'?') {
      token.kind = kDosQm;
    } else if (c == u'*') {
      token.kind = next == u'.' ? kDosStar : kAny;
    } else if (c == u'.' && (next == u'?' || next == u'*' || next == 0)) {
      token.kind = kDosDot;
    } else {
      token.c = FoldUpper(c);
    }
    tokens_.push_back(token);
  }
}

bool FindPattern::Matches(std::u16string_view name) const {
  // The constructor folded the pattern's literals, so folding the name the same way makes the
  // comparison ignore case.
  std::u16string folded(name);
  for (char16_t& c : folded) c = FoldUpper(c);
  // Without a dot this is npos, which no index into the name equals, so kDosStar may then run to
  // the end.
  size_t lastDot = folded.rfind(u'.');
  const size_t P = tokens_.size(), N = folded.size();
  // memo[i * (N + 1) + j]: 0 unknown, 1 matches, 2 fails, for tokens from i against name from j.
  std::vector<unsigned char> memo((P + 1) * (N + 1), 0);
  // Asks whether the tokens from i on match the name from j on. Each step raises i or j, so the
  // recursion ends, and the memo keeps a pattern with several stars from trying the same tails
  // over and over.
  auto match = [&](auto&& self, size_t i, size_t j) -> bool {
    if (i == P) return j == N;
    unsigned char& known = memo[i * (N + 1) + j];
    if (known) return known == 1;
    bool result = false;
    const Token& t = tokens_[i];
    switch (t.kind) {
      case kAny:
        result = self(self, i + 1, j) || (j < N && self(self, i, j + 1));
        break;
      case kDosStar:
        // With "*." on "a.txt" the star must stop at index 1, kDosDot takes the dot and "txt" is
        // left over, so the match fails; "readme" has no dot and passes.
        result = self(self, i + 1, j) || (j < N && j != lastDot && self(self, i, j + 1));
        break;
      case kDosQm:
        result = (j == N || folded[j] == u'.') ? self(self, i + 1, j) : self(self, i + 1, j + 1);
        break;
      case kDosDot:
        result = (j < N && folded[j] == u'.') ? self(self, i + 1, j + 1) : (j == N && self(self, i + 1, j));
        break;
      case kLiteral:
        result = j < N && folded[j] == t.c && self(self, i + 1, j + 1);
        break;
    }
    known = result ? 1 : 2;
    return result;
  };
  return match(match, 0, 0);
}

namespace {

struct FoundEntry {
  std::u16string name;
  HostFileInfo info;
};

// The entries are complete before the handle exists and do not change afterwards; only next, the
// index of the first entry not yet handed out, moves, and lock guards it.
struct FindObject final : KernelObject {
  ObjectType Type() const override { return ObjectType::FindFile; }
  std::mutex lock;
  std::vector<FoundEntry> entries;
  size_t next = 0;
};

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// NTFS lists a directory in the order of its upper-cased names, "." and ".." first.
bool ListedBefore(const FoundEntry& a, const FoundEntry& b) {
  auto rank = [](const std::u16string& n) { return n == u"." ? 0 : n == u".." ? 1 : 2; };
  if (rank(a.name) != rank(b.name)) return rank(a.name) < rank(b.name);
  size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = FoldUpper(a.name[i]), y = FoldUpper(b.name[i]);
    if (x != y) return x < y;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  // The host may hold names that differ only in case, such as "README" and "readme"; comparing the
  // raw characters gives them a fixed order.
  return a.name < b.name;
}

bool ListMatches(LPCWSTR fileName, std::vector<FoundEntry>* found) {
  std::u16string_view given(fileName);
  if (given.empty() || IsSeparator(given.back())) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::u16string full;
  if (!FullWindowsPath(given, &full, kMapAllowWildcards)) return false;
  size_t cut = full.rfind(u'\\');
  // The root keeps its backslash: "C:\*.txt" has its cut at 2 and gives "C:\", while "C:\dir\*"
  // gives "C:\dir".
  std::u16string directory = full.substr(0, cut == 2 ? 3 : cut);
  std::u16string pattern = full.substr(cut + 1);
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::string hostDirectory;
  if (!MapWindowsPath(directory, &hostDirectory)) return false;
  DIR* dir = opendir(hostDirectory.c_str());
  if (!dir) {
    // What is missing here is the directory to search, so ENOENT is a missing path even when its
    // parent exists, a case WindowsErrorFromErrno would report as a missing file.
    SetLastError(errno == ENOTDIR || errno == ENOENT ? ERROR_PATH_NOT_FOUND : WindowsErrorFromErrno(errno, hostDirectory));
    return false;
  }
  const bool driveRoot = directory.size() == 3;  // a drive's root lists no "." and ".."
  FindPattern matcher(pattern);
  while (dirent* e = readdir(dir)) {
    bool dots = strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0;
    if (dots && driveRoot) continue;
    std::u16string name = NameFromUtf8(e->d_name);
    // cFileName holds MAX_PATH characters with the terminator, so a longer name is left out;
    // FillFindData copies without a length check and relies on this.
    if (name.size() >= MAX_PATH || !matcher.Matches(name)) continue;
    // The host path uses the name's original bytes, so it does not depend on the converted name
    // turning back into the same bytes.
    std::string host = hostDirectory + "/" + e->d_name;
    FoundEntry entry;
    entry.name = std::move(name);
    if (!QueryHostFile(host, &entry.info)) continue;  // gone meanwhile, or a dangling link
    found->push_back(std::move(entry));
  }
  closedir(dir);
  // Success therefore means at least one entry, which FindFirstFileW needs to read entries[0].
  if (found->empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::sort(found->begin(), found->end(), ListedBefore);
  return true;
}

void FillFindData(const FoundEntry& entry, WIN32_FIND_DATAW* data) {
  // The zeros also end the name, which is copied without a terminator, and leave the alternate
  // name empty.
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = entry.info.attributes;
  data->ftCreationTime = entry.info.creation;
  data->ftLastAccessTime = entry.info.access;
  data->ftLastWriteTime = entry.info.write;
  // A size of 5,000,000,000 bytes gives high 1 and low 705,032,704.
  data->nFileSizeHigh = DWORD(entry.info.size >> 32);
  data->nFileSizeLow = DWORD(entry.info.size);
  std::memcpy(data->cFileName, entry.name.data(), entry.name.size() * sizeof(WCHAR));
}

void NarrowFindData(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA* data) {
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = wide.dwFileAttributes;
  data->ftCreationTime = wide.ftCreationTime;
  data->ftLastAccessTime = wide.ftLastAccessTime;
  data->ftLastWriteTime = wide.ftLastWriteTime;
  data->nFileSizeHigh = wide.nFileSizeHigh;
  data->nFileSizeLow = wide.nFileSizeLow;
  std::string name = AnsiFromWide(wide.cFileName);
  // Stopping one byte short of the array keeps a zero from the memset as terminator, however long
  // the converted name is.
  std::memcpy(data->cFileName, name.data(), std::min(name.size(), size_t(MAX_PATH - 1)));
}

}  // namespace
}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (!lpFileName || !lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  if (!ListMatches(lpFileName, &find->entries)) return INVALID_HANDLE_VALUE;
  FillFindData(find->entries[0], lpFindFileData);
  find->next = 1;
  HANDLE handle = InsertHandle(std::move(find));
  // A failed insert is a null handle, but callers of this function test for INVALID_HANDLE_VALUE.
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  // Entries skipped during the listing may have left an error behind, since QueryHostFile sets one
  // on failure.
  SetLastError(NO_ERROR);
  return handle;
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  // The shared reference keeps the object alive for this call even if another thread closes the
  // handle meanwhile.
  std::shared_ptr<FindObject> find = ReferenceHandleAs<FindObject>(hFindFile, ObjectType::FindFile);
  if (!find) return FALSE;
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(find->lock);
  // next stays at the end, so further calls keep failing with the same error.
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  FillFindData(find->entries[find->next++], lpFindFileData);
  return TRUE;
}

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  std::u16string name;
  if (!AnsiArgument(lpFileName, &name)) return INVALID_HANDLE_VALUE;
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  WIN32_FIND_DATAW wide;
  HANDLE handle = FindFirstFileW(name.c_str(), &wide);
  if (handle != INVALID_HANDLE_VALUE) NarrowFindData(wide, lpFindFileData);
  return handle;
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WIN32_FIND_DATAW wide;
  if (!FindNextFileW(hFindFile, &wide)) return FALSE;
  NarrowFindData(wide, lpFindFileData);
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
  // The type check comes first so that a handle to some other kind of object is not removed here.
  if (!ReferenceHandleAs<FindObject>(hFindFile, ObjectType::FindFile)) return FALSE;
  return RemoveHandle(hFindFile) ? TRUE : FALSE;
}

ZRKV_END_API
