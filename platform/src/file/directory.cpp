// Directories, deleting, moving and copying files, and file attributes.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "file/ansi.h"
#include "file/file_object.h"
#include "file/host_file.h"
#include "kernel/sysroot.h"
#include "kernel/utf.h"

// Implements Win32 path calls on top of POSIX ones. A Windows path is first mapped to a host path,
// then checked against the entry's type, attributes and the share modes of open handles, and after
// that the host call runs and its errno becomes a Windows last error. The ANSI entry points
// convert their names and forward to the wide ones. MoveFileW and MoveFileExW share MoveEntry,
// which falls back on CopyFileData between file systems and hands deferred moves to
// RecordPendingMove. The checks come before the host call because POSIX rename, unlink and rmdir
// know nothing of Windows share modes or the read-only attribute.
ZRKV_INTERNAL_NAMESPACE {
namespace {

// Passed as the caller's own share mode when probing with ShareWouldConflict: it shares
// everything, so a conflict can come only from what the existing handles refuse.
constexpr DWORD kAllShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Rejects a null path here so that callers can pass their API argument straight through; on
// failure they return at once with the last error left as it is.
bool MapArgument(LPCWSTR path, std::string* host) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return MapWindowsPath(path, host);
}

// Uses lstat, so a symbolic link is examined as itself and not as what it points to. That matches
// rename and unlink, which also act on the link. The copy and attribute queries use stat instead
// and follow links.
bool StatEntry(const std::string& host, struct stat* st) {
  if (lstat(host.c_str(), st) != 0) {
    SetLastErrorFromErrno(errno, host);
    return false;
  }
  return true;
}

// A drive root is the one full path of three characters, such as "C:\". A path that cannot be
// expanded counts as no root.
bool IsDriveRoot(LPCWSTR path) {
  std::u16string full;
  return FullWindowsPath(path, &full) && full.size() == 3;
}

// Cuts at the last slash, so "/a/b/c" gives "/a/b". The path must contain a slash, otherwise the
// whole string comes back.
std::string HostParent(const std::string& host) { return host.substr(0, host.rfind('/')); }

// Flushes a directory's entries, so that a rename within it reaches the disk. This is best effort:
// a directory that cannot be opened is skipped and the caller is not told.
void SyncDirectory(const std::string& hostDirectory) {
  int fd = open(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Copies the data, the attributes and the last write time of a file to a new or replaced file.
bool CopyFileData(LPCWSTR from, LPCWSTR to, bool failIfExists) {
  std::string fromHost, toHost;
  if (!MapArgument(from, &fromHost) || !MapArgument(to, &toHost)) return false;
  struct stat source;
  if (stat(fromHost.c_str(), &source) != 0) {
    SetLastErrorFromErrno(errno, fromHost);
    return false;
  }
  if (S_ISDIR(source.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  struct stat target;
  // Device and inode numbers reveal the same file even under another spelling or through a link.
  // This must be settled before the target is opened, because CREATE_ALWAYS would empty the
  // source.
  if (stat(toHost.c_str(), &target) == 0 && target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
    SetLastError(failIfExists ? ERROR_FILE_EXISTS : ERROR_SHARING_VIOLATION);
    return false;
  }
  // Others may go on reading or deleting the source during the copy, but sharing without
  // FILE_SHARE_WRITE keeps writers out, so the contents hold still.
  std::shared_ptr<FileObject> in = OpenFileObject(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                  OPEN_EXISTING, 0);
  if (!in) return false;
  DWORD attributes = AttributesOf(fromHost, source);
  // Share mode 0 keeps other opens away from the half-written target. CREATE_NEW leaves the
  // existence check to the open itself, so there is no gap between checking and creating.
  std::shared_ptr<FileObject> out =
      OpenFileObject(to, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS, attributes & kSettableAttributes);
  if (!out) return false;
  std::vector<char> buffer(64 * 1024);
  // A read that succeeds with 0 bytes marks the end. With full reads, a file of 150000 bytes takes
  // rounds of 65536, 65536 and 18928 bytes, then the empty one; an empty source ends in the first
  // round without a write.
  for (;;) {
    DWORD got = 0, put = 0;
    if (!in->Read(buffer.data(), DWORD(buffer.size()), &got, nullptr) ||
        (got && !out->Write(buffer.data(), got, &put, nullptr))) {
      // The error is saved first because closing and unlinking may overwrite it. The target is
      // closed before its partial contents are removed.
      DWORD error = GetLastError();
      out.reset();
      unlink(toHost.c_str());
      SetLastError(error);
      return false;
    }
    if (got == 0) break;
  }
  FILETIME access, write;
  // Set after the last write, which would otherwise move the write time again. Failing to carry
  // the times over does not fail the copy.
  if (in->GetTimes(nullptr, &access, &write)) out->SetTimes(nullptr, &access, &write);
  SetLastError(NO_ERROR);
  return true;
}

// A move deferred to the next start is kept where Windows keeps it, in the Session Manager's
// PendingFileRenameOperations: pairs of "\??\" paths, the target marked "!" when it may be
// replaced and empty for a deletion. The system never restarts, so the list only grows; tests and
// installers read it back. A named mutex of the root keeps two writers from losing an entry.
bool RecordPendingMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  std::u16string source, target;
  // A null target is valid here and means deletion. Both paths are stored in full, so an entry
  // does not depend on the current directory.
  if (!FullWindowsPath(from, &source) || (to && !FullWindowsPath(to, &target))) return false;
  std::u16string entry = u"\\??\\" + source;
  entry.push_back(0);
  if (to) entry += ((flags & MOVEFILE_REPLACE_EXISTING) ? u"!\\??\\" : u"\\??\\") + target;
  entry.push_back(0);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"ZrkvPendingFileRenameOperations");
  // Held from the read of the old list to the write of the new one, since appending is a
  // read-modify-write of the whole value.
  if (mutex) WaitForSingleObject(mutex, INFINITE);
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, nullptr,
                            0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    std::u16string list;
    DWORD type = 0, size = 0;
    // The first query asks for the size alone. A missing value or one of another type leaves the
    // list empty, and the new pair then starts a fresh one.
    if (RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ && size >= sizeof(WCHAR)) {
      list.resize(size / sizeof(WCHAR));
      if (RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type,
                           reinterpret_cast<LPBYTE>(list.data()), &size) != ERROR_SUCCESS)
        list.clear();
      // Sizes are in bytes and the list in 16-bit units; the second query may report fewer bytes
      // than the first.
      list.resize(size / sizeof(WCHAR));
      // Entries end with one NUL each and the list with one more, which goes and comes back after
      // the new pair. Only that one: a deletion's empty target is a NUL of its own.
      const size_t n = list.size();
      // A lone NUL is an empty list. A stored deletion of C:\a ends in three NULs: the source's,
      // the empty target's and the list's. Dropping one leaves two, so the pair stays whole and
      // the next entry starts in a source position. Dropping more would shift every later source
      // and target by one.
      if (n == 1 && list[0] == 0)
        list.clear();
      else if (n >= 2 && list[n - 1] == 0 && list[n - 2] == 0)
        list.pop_back();
      else if (list.back() != 0)
        list.push_back(0);  // a list written without its closing NULs
    }
    list += entry;
    list.push_back(0);
    rc = RegSetValueExW(key, u"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                        reinterpret_cast<const BYTE*>(list.data()), DWORD(list.size() * sizeof(WCHAR)));
    RegCloseKey(key);
  }
  if (mutex) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  if (rc != ERROR_SUCCESS) {
    // Registry calls return their error instead of setting the last error, so it is stored here,
    // after the mutex calls that could change it.
    SetLastError(DWORD(rc));
    return false;
  }
  SetLastError(NO_ERROR);
  return true;
}

// Settles the cases in order: bad flags, deferred moves, a change of case, an occupied target, the
// rename itself, and last the copy between file systems. The change of case must come before the
// occupied-target check, which would otherwise refuse it because the entry exists already.
bool MoveEntry(LPCWSTR from, LPCWSTR to, DWORD flags) {
  constexpr DWORD kKnown = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_DELAY_UNTIL_REBOOT |
                           MOVEFILE_WRITE_THROUGH | 0x10 /* CREATE_HARDLINK */ | 0x20 /* FAIL_IF_NOT_TRACKABLE */;
  if (!from || (flags & ~kKnown)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The one path on which a null target is accepted; an immediate move rejects it in MapArgument.
  // A deferred move cannot be combined with permission to copy.
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    if (flags & MOVEFILE_COPY_ALLOWED) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    return RecordPendingMove(from, to, flags);
  }
  std::string fromHost, toHost;
  if (!MapArgument(from, &fromHost) || !MapArgument(to, &toHost)) return false;
  struct stat source;
  if (!StatEntry(fromHost, &source)) return false;
  if (ShareWouldConflict(fromHost, kShareAccessDelete, kAllShare)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }
  struct stat target;
  bool targetExists = lstat(toHost.c_str(), &target) == 0;
  if (targetExists && target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
    // The same entry under another spelling: only the case of its name changes.
    std::u16string full;
    if (!FullWindowsPath(to, &full)) return false;
    // The parent comes from the host path, but the last component comes from the Windows path,
    // which carries the caller's new spelling.
    std::string renamed = HostParent(toHost) + "/" + NameToUtf8(full.substr(full.rfind(u'\\') + 1));
    // An identical name needs no rename and counts as success.
    if (renamed != fromHost && rename(fromHost.c_str(), renamed.c_str()) != 0) {
      SetLastErrorFromErrno(errno, renamed);
      return false;
    }
    return true;
  }
  // The target is probed with share mode 0, stricter than the source's probe, because its contents
  // are about to disappear.
  if (targetExists) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
    // A directory is never replaced nor replaces, and an open or read-only file is not replaced.
    if (S_ISDIR(target.st_mode) || S_ISDIR(source.st_mode) ||
        (AttributesOf(toHost, target) & FILE_ATTRIBUTE_READONLY) ||
        ShareWouldConflict(toHost, kShareAccessDelete, 0)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  // Without the replace flag, RENAME_NOREPLACE lets the kernel refuse a target that appeared after
  // the lstat above; a plain rename would silently overwrite it.
  int result = (flags & MOVEFILE_REPLACE_EXISTING)
                   ? rename(fromHost.c_str(), toHost.c_str())
                   : renameat2(AT_FDCWD, fromHost.c_str(), AT_FDCWD, toHost.c_str(), RENAME_NOREPLACE);
  if (result != 0) {
    // Kept at once, since later calls may change errno.
    int error = errno;
    if (error == EEXIST) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
    // EXDEV means the two paths lie on different file systems, where rename cannot work. Files may
    // then be copied if the caller allows it; a directory falls through to the general error.
    if (error == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && !S_ISDIR(source.st_mode)) {
      if (!CopyFileData(from, to, !(flags & MOVEFILE_REPLACE_EXISTING))) return false;
      // The source goes only after the copy has succeeded, so a failed copy leaves it in place.
      unlink(fromHost.c_str());
    } else if (error == ENOENT) {
      // The source was found by lstat above, so a missing name is reported as a missing directory
      // on the way to the target.
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    } else {
      SetLastErrorFromErrno(error, toHost);
      return false;
    }
  }
  // The entry leaves one directory and enters another, so both parents are flushed.
  if (flags & MOVEFILE_WRITE_THROUGH) {
    SyncDirectory(HostParent(toHost));
    SyncDirectory(HostParent(fromHost));
  }
  return true;
}

}  // namespace
}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

// Without the long-path prefix Windows refuses a directory whose full path is longer than
// MAX_PATH less room for an 8.3 name (248 characters), so that a file name fits below it.
BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  constexpr size_t kDirectoryPathLimit = MAX_PATH - 12;
  std::string host;
  if (!MapArgument(lpPathName, &host)) return FALSE;
  std::u16string full;
  // The length counts UTF-16 units of the expanded path, so a short relative name can still exceed
  // the limit: 248 units pass, 249 are refused.
  if (!HasLongPathPrefix(lpPathName) && FullWindowsPath(lpPathName, &full) && full.size() > kDirectoryPathLimit) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  if (mkdir(host.c_str(), 0777) != 0) {
    // For mkdir, ENOENT means a missing parent, hence the path error and not the file one.
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                                                           : WindowsErrorFromErrno(errno, host));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  std::u16string name;
  if (!AnsiArgument(lpPathName, &name)) return FALSE;
  return CreateDirectoryW(name.c_str(), lpSecurityAttributes);
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
  std::string host;
  if (!MapArgument(lpPathName, &host)) return FALSE;
  struct stat st;
  if (!StatEntry(host, &st)) return FALSE;
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  // The read-only attribute has to be checked here because rmdir does not know it.
  if (IsDriveRoot(lpPathName) || (AttributesOf(host, st) & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The process holds its current directory open, so neither it nor a directory above it goes.
  std::string current;
  // The appended slash limits the match to whole components: removing /a/b is refused while the
  // current directory is /a/b/c, but not while it is /a/bc.
  if (MapWindowsPath(CurrentWindowsDirectory(), &current) &&
      (current == host || current.compare(0, host.size() + 1, host + "/") == 0)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (ShareWouldConflict(host, kShareAccessDelete, kAllShare)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  // Whether the directory is empty is left to rmdir, which fails on one that still has entries.
  if (rmdir(host.c_str()) != 0) {
    SetLastErrorFromErrno(errno, host);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
  std::u16string name;
  if (!AnsiArgument(lpPathName, &name)) return FALSE;
  return RemoveDirectoryW(name.c_str());
}

// A file that other handles (opened with FILE_SHARE_DELETE) still have open keeps its name until
// the last of them closes, and cannot be opened meanwhile, as on the systems the package runs on.
BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  std::string host;
  if (!MapArgument(lpFileName, &host)) return FALSE;
  struct stat st;
  if (!StatEntry(host, &st)) return FALSE;
  // The entry can still exist on the host while its deletion is pending, so finding it with lstat
  // is not enough. A held deletion refuses access; a finished one is reported as a file that is
  // already gone.
  switch (CheckPendingDelete(host)) {
    case PendingDelete::kHeld:
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    case PendingDelete::kFinished:
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    case PendingDelete::kNone:
      break;
  }
  // Checked before anything is marked or removed, because POSIX unlink goes by the directory's
  // permissions and would delete a read-only file.
  if (S_ISDIR(st.st_mode) || (AttributesOf(host, st) & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (ShareWouldConflict(host, kShareAccessDelete, kAllShare)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  return DeleteOrMarkPending(host) ? TRUE : FALSE;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  std::u16string name;
  if (!AnsiArgument(lpFileName, &name)) return FALSE;
  return DeleteFileW(name.c_str());
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  return MoveEntry(lpExistingFileName, lpNewFileName, dwFlags) ? TRUE : FALSE;
}

BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  std::u16string from, to;
  if (!AnsiArgument(lpExistingFileName, &from) || !AnsiArgument(lpNewFileName, &to)) return FALSE;
  return MoveFileExW(from.c_str(), to.c_str(), dwFlags);
}

// Permits a copy between file systems but no replacement, so an existing target fails with
// ERROR_ALREADY_EXISTS unless it is the source entry itself.
BOOL WINAPI MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  return MoveEntry(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED) ? TRUE : FALSE;
}

BOOL WINAPI CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  return CopyFileData(lpExistingFileName, lpNewFileName, bFailIfExists != FALSE) ? TRUE : FALSE;
}

BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  std::u16string from, to;
  if (!AnsiArgument(lpExistingFileName, &from) || !AnsiArgument(lpNewFileName, &to)) return FALSE;
  return CopyFileW(from.c_str(), to.c_str(), bFailIfExists);
}

// Failure is INVALID_FILE_ATTRIBUTES and not 0, so callers must compare against that value. A link
// reports what it points to, and a dangling one fails.
DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  std::string host;
  if (!MapArgument(lpFileName, &host)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, host);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(host, st);
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
  std::u16string name;
  if (!AnsiArgument(lpFileName, &name)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(name.c_str());
}

BOOL WINAPI GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
  // Only the standard level is supported, and its layout is what the caller's buffer must hold.
  if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string host;
  if (!MapArgument(lpFileName, &host)) return FALSE;
  HostFileInfo info;
  // The caller's record is filled only once the query has succeeded, so a failure leaves it
  // untouched.
  if (!QueryHostFile(host, &info)) return FALSE;
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  data->dwFileAttributes = info.attributes;
  data->ftCreationTime = info.creation;
  data->ftLastAccessTime = info.access;
  data->ftLastWriteTime = info.write;
  // The 64-bit size is split into two halves: 5 GiB, or 0x140000000, gives 1 in the high part and
  // 0x40000000 in the low one.
  data->nFileSizeHigh = DWORD(info.size >> 32);
  data->nFileSizeLow = DWORD(info.size);
  return TRUE;
}

BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  std::string host;
  if (!MapArgument(lpFileName, &host)) return FALSE;
  // Bits outside the settable mask are dropped silently and do not make the call fail.
  return StoreAttributes(host, dwFileAttributes & kSettableAttributes) ? TRUE : FALSE;
}

ZRKV_END_API
