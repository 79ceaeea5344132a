/*
 * Maps host file state to its Windows form: errno values to error codes, times to FILETIME, and
 * mode bits plus an extended attribute to file attributes. Share modes are kept as locks on six
 * marker bytes of the file: AcquireShareMarks tests them through Conflicts and then places its
 * own, and the descriptor it returns carries them. Deletion builds on the same marks, since
 * DeleteOrMarkPending unlinks a file nobody has marked and otherwise flags it for a later
 * CheckPendingDelete. g_shareLock spans each test and the step that depends on it, so threads of
 * this process cannot slip in between.
 */
#include "file/host_file.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

ZRKV_INTERNAL_NAMESPACE {
namespace {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;

constexpr char kAttributeName[] = "user.zrkv.attributes";
constexpr char kDeletePendingName[] = "user.zrkv.delete-pending";
// The bits the extended attribute keeps (read-only is the mode, directory the entry's kind).
constexpr DWORD kStoredAttributes = kSettableAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY);

// Byte offsets of the share-mode marks: far above any file size the package writes and below the
// largest offset a lock may name.
constexpr off_t kMarkBase = off_t(0x7FFFFFFFFFFFFF00LL);
// Each value is a byte's distance from kMarkBase, so kHasRead is at +0 and kDeniesDelete at +5.
// Processes sharing files must agree on this order.
enum Mark { kHasRead, kHasWrite, kHasDelete, kDeniesRead, kDeniesWrite, kDeniesDelete };

// Marks between threads of this process are checked and taken under one lock.
std::mutex g_shareLock;

// Probes for a write lock because that clashes with the read locks HoldMark places. The kernel
// sets l_type to F_UNLCK when nothing clashes, and does not report locks held through fd's own
// open file description. A failed probe counts as no mark.
bool MarkHeld(int fd, Mark mark) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kMarkBase + mark;
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

bool HoldMark(int fd, Mark mark) {
  struct flock lock = {};
  // Read locks can overlap, so several opens can hold the same mark at once. They need a
  // descriptor open for reading, which OpenForMarks provides.
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkBase + mark;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Tests both directions: the rights wanted against what others deny, then the sharing refused
// against the rights others hold. A reader sharing only reads holds kHasRead, kDeniesWrite and
// kDeniesDelete; a second such reader passes, while a writer meets kDeniesWrite.
bool Conflicts(int fd, unsigned access, DWORD shareMode) {
  if ((access & kShareAccessRead) && MarkHeld(fd, kDeniesRead)) return true;
  if ((access & kShareAccessWrite) && MarkHeld(fd, kDeniesWrite)) return true;
  if ((access & kShareAccessDelete) && MarkHeld(fd, kDeniesDelete)) return true;
  if (!(shareMode & FILE_SHARE_READ) && MarkHeld(fd, kHasRead)) return true;
  if (!(shareMode & FILE_SHARE_WRITE) && MarkHeld(fd, kHasWrite)) return true;
  if (!(shareMode & FILE_SHARE_DELETE) && MarkHeld(fd, kHasDelete)) return true;
  return false;
}

int OpenForMarks(const std::string& hostPath) {
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and holding its marks
  // on, and O_NONBLOCK keeps the open from waiting on a FIFO without a writer.
  return open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

}  // namespace

bool ParentDirectoryExists(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  struct stat st;
  return stat(hostPath.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD WindowsErrorFromErrno(int error, const std::string& hostPath) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    // This runs another stat, which may change errno; the switch works on the value passed in.
    case ENOENT: return ParentDirectoryExists(hostPath) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ELOOP: return ERROR_INVALID_NAME;
    default: return ERROR_GEN_FAILURE;
  }
}

void SetLastErrorFromErrno(int error, const std::string& hostPath) { SetLastError(WindowsErrorFromErrno(error, hostPath)); }

FILETIME FileTimeFromTimespec(const timespec& time) {
  // One second and 250 ns after the Unix epoch adds 10,000,000 + 2 ticks; the odd 50 ns are
  // dropped.
  LONGLONG ticks = LONGLONG(time.tv_sec) * 10000000LL + time.tv_nsec / 100 + LONGLONG(kUnixEpochAsFileTime);
  // Times before 1601 become 0, as the unsigned FILETIME cannot hold them.
  if (ticks < 0) ticks = 0;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(ULONGLONG(ticks));
  ft.dwHighDateTime = DWORD(ULONGLONG(ticks) >> 32);
  return ft;
}

timespec TimespecFromFileTime(const FILETIME& time) {
  LONGLONG ticks = LONGLONG((ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime) -
                   LONGLONG(kUnixEpochAsFileTime);
  timespec ts;
  ts.tv_sec = time_t(ticks / 10000000LL);
  LONGLONG rest = ticks % 10000000LL;
  // Division rounds toward zero, so times before 1970 can leave a negative rest, which tv_nsec
  // must not be. One tick before the epoch gives 0 s and -1, corrected to -1 s and 999,999,900 ns.
  if (rest < 0) {
    rest += 10000000LL;
    ts.tv_sec -= 1;
  }
  ts.tv_nsec = long(rest * 100);
  return ts;
}

DWORD AttributesOf(const std::string& hostPath, const struct stat& st) {
  DWORD attributes = 0;
  char text[16];
  // One byte is kept back for the terminator, because StoreAttributes writes the digits without
  // one. A value too long for the buffer makes the call fail and reads like a missing attribute.
  ssize_t n = getxattr(hostPath.c_str(), kAttributeName, text, sizeof text - 1);
  if (n > 0) {
    text[n] = 0;
    attributes = DWORD(strtoul(text, nullptr, 10)) & kStoredAttributes;
  } else if (!S_ISDIR(st.st_mode)) {
    attributes = FILE_ATTRIBUTE_ARCHIVE;
  }
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // FILE_ATTRIBUTE_NORMAL is reported only when no other bit is set, as with a writable file whose
  // stored value is "0".
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

bool StoreAttributes(const std::string& hostPath, DWORD attributes) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, hostPath);
    return false;
  }
  mode_t mode = st.st_mode & 07777;
  // Read-only takes away the write bits of owner, group and others, but clearing it returns only
  // the owner's: 0664 becomes 0444 and then 0644.
  mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  if (wanted != mode && chmod(hostPath.c_str(), wanted) != 0) {
    SetLastErrorFromErrno(errno, hostPath);
    return false;
  }
  DWORD stored = attributes & kStoredAttributes;
  // This is what AttributesOf assumes without the extended attribute, so an equal value is stored
  // by removing it. A file whose archive bit is cleared needs an explicit "0".
  DWORD plain = S_ISDIR(st.st_mode) ? 0 : FILE_ATTRIBUTE_ARCHIVE;
  if (stored == plain) {
    removexattr(hostPath.c_str(), kAttributeName);
  } else {
    char text[16];
    int n = snprintf(text, sizeof text, "%u", stored);
    // A file system without user attributes keeps read-only only; the other bits are advisory.
    setxattr(hostPath.c_str(), kAttributeName, text, size_t(n), 0);
  }
  return true;
}

void InfoFromStat(const std::string& hostPath, const struct stat& st, HostFileInfo* info) {
  info->attributes = AttributesOf(hostPath, st);
  info->write = FileTimeFromTimespec(st.st_mtim);
  info->access = FileTimeFromTimespec(st.st_atim);
  // The host keeps no creation time that can be set, so the last change of the entry stands in,
  // bounded by the write time so that a file is never written before it was created.
  info->creation = FileTimeFromTimespec(
      (st.st_ctim.tv_sec < st.st_mtim.tv_sec ||
       (st.st_ctim.tv_sec == st.st_mtim.tv_sec && st.st_ctim.tv_nsec < st.st_mtim.tv_nsec))
          ? st.st_ctim
          : st.st_mtim);
  // Windows reports no size for directories, whatever the host's stat says.
  info->size = S_ISDIR(st.st_mode) ? 0 : ULONGLONG(st.st_size);
}

bool QueryHostFile(const std::string& hostPath, HostFileInfo* info) {
  struct stat st;
  // stat follows symbolic links, so a link reports its target and a dangling one counts as
  // missing.
  if (stat(hostPath.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, hostPath);
    return false;
  }
  InfoFromStat(hostPath, st, info);
  return true;
}

unsigned ShareAccessOf(DWORD desiredAccess) {
  unsigned access = 0;
  if (desiredAccess & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE | MAXIMUM_ALLOWED))
    access |= kShareAccessRead;
  if (desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | MAXIMUM_ALLOWED))
    access |= kShareAccessWrite;
  if (desiredAccess & (DELETE | GENERIC_ALL | MAXIMUM_ALLOWED)) access |= kShareAccessDelete;
  return access;
}

bool AcquireShareMarks(const std::string& hostPath, unsigned access, DWORD shareMode, int* markFd) {
  *markFd = -1;
  // An open that neither reads, writes nor deletes (attributes only) is not checked and does not
  // count against later opens, as on Windows.
  if (!access) return true;
  int fd = OpenForMarks(hostPath);
  // *markFd is still -1 here, so the caller gets success without a descriptor to close.
  if (fd < 0) return true;  // nothing to mark on (an entry the process may not read)
  std::lock_guard<std::mutex> guard(g_shareLock);
  if (Conflicts(fd, access, shareMode)) {
    close(fd);
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
  }
  // Marks go on only after the whole check has passed, so a refused open leaves none behind. They
  // last as long as the descriptor, which the caller now owns and must keep open for the life of
  // its handle.
  if (access & kShareAccessRead) HoldMark(fd, kHasRead);
  if (access & kShareAccessWrite) HoldMark(fd, kHasWrite);
  if (access & kShareAccessDelete) HoldMark(fd, kHasDelete);
  if (!(shareMode & FILE_SHARE_READ)) HoldMark(fd, kDeniesRead);
  if (!(shareMode & FILE_SHARE_WRITE)) HoldMark(fd, kDeniesWrite);
  if (!(shareMode & FILE_SHARE_DELETE)) HoldMark(fd, kDeniesDelete);
  *markFd = fd;
  return true;
}

bool ShareWouldConflict(const std::string& hostPath, unsigned access, DWORD shareMode) {
  int fd = OpenForMarks(hostPath);
  if (fd < 0) return false;
  bool conflict;
  {
    std::lock_guard<std::mutex> guard(g_shareLock);
    conflict = Conflicts(fd, access, shareMode);
  }
  close(fd);
  return conflict;
}

namespace {

// Any handle with marks on the file; the caller holds g_shareLock.
bool AnyHandleLocked(const std::string& hostPath) {
  int fd = OpenForMarks(hostPath);
  if (fd < 0) return false;
  // All three rights with nothing shared makes Conflicts look at all six marks. ShareWouldConflict
  // cannot be used instead, as it takes g_shareLock itself and the mutex is not recursive.
  bool held = Conflicts(fd, kShareAccessRead | kShareAccessWrite | kShareAccessDelete, 0);
  close(fd);
  return held;
}

bool DeletePendingMarked(const std::string& hostPath) {
  // A size of 0 asks only for the value's length, so any result from 0 up means the attribute is
  // there.
  return getxattr(hostPath.c_str(), kDeletePendingName, nullptr, 0) >= 0;
}

}  // namespace

PendingDelete CheckPendingDelete(const std::string& hostPath) {
  if (!DeletePendingMarked(hostPath)) return PendingDelete::kNone;
  // Held over the test and the unlink, so that no other thread can mark the file in between.
  std::lock_guard<std::mutex> guard(g_shareLock);
  if (AnyHandleLocked(hostPath)) return PendingDelete::kHeld;
  unlink(hostPath.c_str());
  return PendingDelete::kFinished;
}

bool DeleteOrMarkPending(const std::string& hostPath) {
  // AnyHandleLocked probes through a descriptor of its own, so marks the caller still holds on the
  // file count too and make the delete pending.
  std::lock_guard<std::mutex> guard(g_shareLock);
  // A file system without user attributes cannot keep the state: the name goes at once.
  if (AnyHandleLocked(hostPath) && setxattr(hostPath.c_str(), kDeletePendingName, "1", 1, 0) == 0) return true;
  if (unlink(hostPath.c_str()) != 0) {
    SetLastErrorFromErrno(errno, hostPath);
    return false;
  }
  return true;
}

}  // namespace zrkv
