/*
 * Reads initialization files through a cache of parsed results and rewrites them atomically.
 * LoadIniFile compares a file's current stamp with the cached one and either shares the cached
 * parse or reads the file again. UpdateIniFile bypasses the cache: under the thread lock and then
 * the directory lock it reads the file, runs the editor, replaces the file by rename and drops the
 * cached entry. Cached parses are shared and constant, so a caller may go on using one after it
 * has left the cache.
 */
#include "profile/ini_store.h"

#include <zrkv/profile.h>

#include "file/host_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

namespace zrkv {
namespace {

// File systems stamp times from a coarse clock (a few milliseconds, two seconds on some), so a
// file rewritten within that window can keep its stamp. Entries younger than this are checked
// against the file's bytes.
constexpr int64_t kRacyWindowNs = 2'000'000'000;
// Remember scans the whole map to find the entry to drop, so this also bounds that scan.
constexpr size_t kMaxCachedFiles = 64;

// The inode tells a file renamed into place from the one before it, even with equal size and
// times. The change time reveals a write whose modification time was set back.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

int64_t Nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

FileStamp StampOf(const struct stat& st) {
  FileStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtimeNs = Nanoseconds(st.st_mtim);
  s.ctimeNs = Nanoseconds(st.st_ctim);
  return s;
}

// File stamps are in real time, so IsRacy needs the same clock; a monotonic one could not be
// compared with them.
int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return Nanoseconds(t);
}

// A file stamped at 10.0 s and read at 11.5 s is racy, read at 12.0 s it is not. A stamp in the
// future gives a negative difference and counts as racy.
bool IsRacy(const FileStamp& stamp, int64_t readAtNs) {
  int64_t newest = stamp.mtimeNs > stamp.ctimeNs ? stamp.mtimeNs : stamp.ctimeNs;
  return readAtNs - newest < kRacyWindowNs;
}

struct CacheEntry {
  FileStamp stamp;
  std::shared_ptr<const IniFile> file;
  bool racy = true;
  uint64_t lastUse = 0;
};

// Guards g_cache and g_useCounter. It is held for map work only, not during file access, so a slow
// disk does not block readers of other files.
std::mutex g_cacheLock;
std::unordered_map<std::string, CacheEntry> g_cache;
uint64_t g_useCounter = 0;

// Serialises this process's writers; the directory lock serialises processes.
std::mutex g_writeLock;
std::atomic<bool> g_flushWrites{true};

// Pass errno directly after the failing call, before another call can change it. The fallback
// names the operation that failed.
DWORD ErrorFromErrno(int err, DWORD fallback) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return fallback;
  }
}

// Owns the descriptor and closes it once, which is why copying is disabled. A negative value
// stands for a failed open.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole file and the stamp of what was read; false with errno set on failure.
bool ReadWholeFile(const std::string& path, std::string* bytes, FileStamp* stamp, struct stat* info) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st;
  // Taken from the open descriptor, so the stamp belongs to the bytes read below even if another
  // file is renamed over the path meanwhile.
  if (fstat(fd.get(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    errno = EACCES;
    return false;
  }
  *stamp = StampOf(st);
  if (info) *info = st;
  bytes->clear();
  bytes->reserve(size_t(st.st_size));
  char chunk[65536];
  // Reads up to the end of the file, not up to st_size, which is only a hint for the reservation.
  for (;;) {
    ssize_t n = read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    bytes->append(chunk, size_t(n));
  }
  return true;
}

void Forget(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_cacheLock);
  g_cache.erase(path);
}

void Remember(const std::string& path, const FileStamp& stamp, std::shared_ptr<const IniFile> file,
              bool racy) {
  std::lock_guard<std::mutex> guard(g_cacheLock);
  // Refreshing a path that is already cached needs no room, so nothing is evicted for it. The
  // smallest lastUse marks the entry unused the longest.
  if (g_cache.size() >= kMaxCachedFiles && !g_cache.count(path)) {
    auto oldest = g_cache.begin();
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    g_cache.erase(oldest);
  }
  CacheEntry& entry = g_cache[path];
  entry.stamp = stamp;
  entry.file = std::move(file);
  entry.racy = racy;
  entry.lastUse = ++g_useCounter;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than offered; the next round goes on from there.
    done += size_t(n);
  }
  return true;
}

// "/a/b.ini" gives "/a", "/b.ini" gives "/" and "b.ini" gives ".".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes bytes to a temporary file beside path, flushes it and renames it over path. The new file
// gets the old one's mode and Windows attributes (attributes 0: a new file's).
DWORD ReplaceFileContents(const std::string& path, int dirFd, const std::string& bytes, mode_t mode,
                          DWORD attributes) {
  std::string temp = path + ".~XXXXXX";
  // mkostemp puts the name it chose into temp, which the rename and unlink below rely on. The same
  // directory means the same file system, which rename requires.
  int raw = mkostemp(temp.data(), O_CLOEXEC);
  if (raw < 0) return ErrorFromErrno(errno, ERROR_CANNOT_MAKE);
  Fd fd(raw);
  DWORD error = ERROR_SUCCESS;
  const bool flush = g_flushWrites.load(std::memory_order_relaxed);
  // mkostemp creates the file with mode 0600, hence the fchmod. Mode, contents and attributes are
  // all in place before the rename, and the flush comes first so that a crash cannot leave the
  // final name on unwritten data.
  if (fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), bytes) || (flush && fsync(fd.get()) != 0))
    error = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
  else if (attributes && !StoreAttributes(temp, attributes))
    error = GetLastError();
  else if (rename(temp.c_str(), path.c_str()) != 0)
    error = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
  // The error was saved before unlink can alter errno; the file at path is still the old one.
  if (error != ERROR_SUCCESS) {
    unlink(temp.c_str());
    return error;
  }
  // The rename itself is durable once the directory is flushed.
  if (flush) fsync(dirFd);
  return ERROR_SUCCESS;
}

}  // namespace

IniLoad LoadIniFile(const std::string& hostPath) {
  IniLoad result;
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) {
    result.error = ErrorFromErrno(errno, ERROR_FILE_NOT_FOUND);
    Forget(hostPath);
    return result;
  }
  if (S_ISDIR(st.st_mode)) {
    result.error = ERROR_ACCESS_DENIED;
    return result;
  }
  FileStamp seen = StampOf(st);
  std::shared_ptr<const IniFile> candidate;
  {
    std::lock_guard<std::mutex> guard(g_cacheLock);
    auto it = g_cache.find(hostPath);
    // An equal stamp settles it only for an entry that is not racy. A racy one becomes a candidate
    // whose bytes are compared with the file below.
    if (it != g_cache.end() && it->second.stamp == seen) {
      it->second.lastUse = ++g_useCounter;
      if (!it->second.racy) {
        result.file = it->second.file;
        return result;
      }
      candidate = it->second.file;
    }
  }

  // Taken before the read. A later time would make the stamp look older than it was when the bytes
  // were read.
  int64_t readAt = NowNs();
  std::string bytes;
  FileStamp stamp;
  if (!ReadWholeFile(hostPath, &bytes, &stamp, nullptr)) {
    result.error = ErrorFromErrno(errno, ERROR_READ_FAULT);
    Forget(hostPath);
    return result;
  }
  std::shared_ptr<const IniFile> file;
  if (candidate && candidate->raw == bytes)
    file = std::move(candidate);
  else
    file = ParseIniFile(std::move(bytes));
  // Racy is judged anew on each read: a file stamped at 10 s and read at 11 s is compared again at
  // 13 s, after which the cache answers without reading it.
  Remember(hostPath, stamp, file, IsRacy(stamp, readAt));
  result.file = std::move(file);
  return result;
}

void FlushIniCache() {
  std::lock_guard<std::mutex> guard(g_cacheLock);
  g_cache.clear();
}

size_t IniCacheSize() {
  std::lock_guard<std::mutex> guard(g_cacheLock);
  return g_cache.size();
}

DWORD UpdateIniFile(const std::string& hostPath, bool create, const IniEditor& edit) {
  std::lock_guard<std::mutex> processGuard(g_writeLock);
  // The lock is on the directory because the rename replaces the file: a lock on the file would
  // stay with the old inode, and a new file has none to lock.
  Fd dirFd(open(DirectoryOf(hostPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) {
    // Windows creates the file but never its directory.
    DWORD error = ErrorFromErrno(errno, ERROR_PATH_NOT_FOUND);
    return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
  }
  while (flock(dirFd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return ErrorFromErrno(errno, ERROR_LOCK_VIOLATION);
  }
  // Declared after dirFd and so destroyed before it, while the descriptor is still open.
  struct Unlock {
    int fd;
    ~Unlock() { flock(fd, LOCK_UN); }
  } unlock{dirFd.get()};

  std::string bytes;
  FileStamp stamp;
  struct stat st;
  mode_t mode = 0644;
  DWORD attributes = 0;
  bool exists = ReadWholeFile(hostPath, &bytes, &stamp, &st);
  if (!exists) {
    if (errno != ENOENT) return ErrorFromErrno(errno, ERROR_READ_FAULT);
    // Deleting from a missing file has nothing to do and succeeds.
    if (!create) return ERROR_SUCCESS;
    bytes.clear();
  } else {
    // The rewrite stands for an open for reading and writing that shares both, as the profile
    // calls open a file on Windows: a read-only file, or one whose open handles do not let
    // others write, is refused before anything changes. The file keeps its attributes and is
    // marked changed.
    mode = st.st_mode & 07777;
    attributes = AttributesOf(hostPath, st);
    if (attributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
    if (ShareWouldConflict(hostPath, kShareAccessRead | kShareAccessWrite, FILE_SHARE_READ | FILE_SHARE_WRITE))
      return ERROR_SHARING_VIOLATION;
    // The archive bit makes this nonzero for an existing file; a new file keeps 0, for which
    // ReplaceFileContents stores no attributes.
    attributes = (attributes & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE;
  }
  std::shared_ptr<IniFile> file = ParseIniFile(std::move(bytes));
  std::vector<IniEdit> edits;
  // Without edits the file is not rewritten and keeps its time stamps.
  if (!edit(*file, &edits) || edits.empty()) return ERROR_SUCCESS;
  std::string contents = ApplyIniEdits(*file, std::move(edits));
  DWORD error = ReplaceFileContents(hostPath, dirFd.get(), contents, mode, attributes);
  Forget(hostPath);
  return error;
}

}  // namespace zrkv

// Zero makes later writes skip both fsync calls. Readers still see either the old or the new file
// through the rename, but a power failure may lose recent writes.
ZRKV_BEGIN_API

void ZrkvSetProfileWriteFlush(int flush) { zrkv::g_flushWrites = flush != 0; }

ZRKV_END_API
