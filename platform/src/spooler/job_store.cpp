// The spool folder's shadow records and the locks that let the processes of a root share them.
//
// A shadow file holds one record, little-endian:
//   0   "ZSHD"                       magic
//   4   DWORD version (1)
//   8   DWORD record size in bytes   (the whole file)
//   12  DWORD checksum               (FNV-1a of the bytes from 16 to the end)
//   16  DWORD id, status, error, priority, total pages, pages printed
//   40  QWORD stamp, size
//   56  SYSTEMTIME submitted, started
//   88  ten strings, each a DWORD count of UTF-16 units and the units (no terminator): printer,
//       document, user, machine, datatype, print processor, driver, port, output file, status
//   ..  DWORD devmode size and the devmode's bytes (none, or one whose header accounts for them)
//
// A job that has left the queue leaves NNNNN.END, the same record with JOB_STATUS_PRINTED or
// JOB_STATUS_DELETED for its state; LASTJOB.ID holds the last id given in the root.
#include "spooler/job_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "kernel/sysroot.h"
#include "spooler/spooler.h"

ZRKV_INTERNAL_NAMESPACE {
namespace spooler {
namespace {

constexpr char kMagic[4] = {'Z', 'S', 'H', 'D'};
constexpr DWORD kVersion = 1;
constexpr size_t kFixedBytes = 88;
constexpr DWORD kMaxStringUnits = 32767;
constexpr DWORD kMaxDevmodeBytes = 65536;
constexpr size_t kMaxRecordBytes = 16 * (2 * kMaxStringUnits + 4) + kMaxDevmodeBytes + kFixedBytes;
constexpr DWORD kMaxJobId = 99999;

// Queue locks of this thread that could not be taken, and why the last one could not. While one
// lives the records may be read but are never changed: the change fails instead.
thread_local int t_missedQueueLocks = 0;
thread_local DWORD t_missedQueueLockError = ERROR_SUCCESS;

// True, with the reason as the last error, while a queue lock of this thread is missing.
bool QueueLockMissing() {
  if (t_missedQueueLocks == 0) return false;
  SetLastError(t_missedQueueLockError);
  return true;
}

DWORD Checksum(const BYTE* data, size_t size) {
  DWORD h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

class Writer {
 public:
  template <class T>
  void Put(const T& value) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&value);
    out.insert(out.end(), p, p + sizeof value);
  }
  void PutString(const std::u16string& text) {
    DWORD n = DWORD(std::min<size_t>(text.size(), kMaxStringUnits));
    Put(n);
    const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
    out.insert(out.end(), p, p + size_t(n) * 2);
  }
  std::vector<BYTE> out;
};

class Reader {
 public:
  explicit Reader(std::span<const BYTE> bytes) : bytes_(bytes) {}
  template <class T>
  bool Get(T* value) {
    if (bytes_.size() - at_ < sizeof *value) return false;
    memcpy(value, bytes_.data() + at_, sizeof *value);
    at_ += sizeof *value;
    return true;
  }
  bool GetString(std::u16string* text) {
    DWORD n = 0;
    if (!Get(&n) || n > kMaxStringUnits || (bytes_.size() - at_) / 2 < n) return false;
    text->resize(n);
    memcpy(text->data(), bytes_.data() + at_, size_t(n) * 2);
    at_ += size_t(n) * 2;
    return true;
  }
  bool GetBlob(std::string* blob) {
    DWORD n = 0;
    if (!Get(&n) || n > kMaxDevmodeBytes || bytes_.size() - at_ < n) return false;
    blob->assign(reinterpret_cast<const char*>(bytes_.data() + at_), n);
    at_ += n;
    return true;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  std::span<const BYTE> bytes_;
  size_t at_ = 0;
};

// The record's strings in their stored order.
template <class Job>
auto Strings(Job& j) {
  return std::array{&j.printer, &j.document,  &j.user, &j.machine,    &j.datatype,
                    &j.printProcessor, &j.driver, &j.port, &j.outputFile, &j.statusText};
}

bool JobFilePath(DWORD id, const char16_t* extension, std::string* path) {
  WCHAR file[16];
  wsprintfW(file, u"%05u.%s", unsigned(id), extension);
  return MapWindowsPath(Join(kSpoolDirectory, file), path);
}

// False with errno set when the file cannot be read; a file larger than any record the spooler
// writes fails with EFBIG.
bool ReadWholeFile(const std::string& path, std::vector<BYTE>* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->clear();
  BYTE chunk[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // A record larger than any the spooler writes is not one of its records.
    if (bytes->size() + size_t(n) > kMaxRecordBytes) {
      ok = false;
      errno = EFBIG;
      break;
    }
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Renames a file to "<path>.BAD" (or "<path>.<n>.BAD" when that is taken), never over another.
void SetAside(const std::string& path) {
  for (int n = 0; n < 100; ++n) {
    std::string aside = n == 0 ? path + ".BAD" : path + "." + std::to_string(n) + ".BAD";
    if (link(path.c_str(), aside.c_str()) == 0) {
      unlink(path.c_str());
      return;
    }
    if (errno != EEXIST) return;
  }
}

bool EndNotePath(DWORD id, std::string* path) { return JobFilePath(id, u"END", path); }

// The root's last job id, kept beside the jobs so that every process of the root numbers on
// from it: a DWORD, little-endian.
bool LastIdPath(std::string* path) { return MapWindowsPath(Join(kSpoolDirectory, u"LASTJOB.ID"), path); }

// The ids that the spool folder's files hold (a job's spool file, shadow record or end note, or
// a file set aside), whatever the case of their names.
std::vector<bool> IdsInFolder(const std::string& folder) {
  std::vector<bool> taken(kMaxJobId + 1, false);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return taken;
  while (dirent* e = readdir(dir)) {
    DWORD id = 0;
    int i = 0;
    for (; i < 5 && e->d_name[i] >= '0' && e->d_name[i] <= '9'; ++i) id = id * 10 + DWORD(e->d_name[i] - '0');
    if (i == 5 && e->d_name[5] == '.') taken[id] = true;
  }
  closedir(dir);
  return taken;
}

// Keeps the newest kKeptEndNotes end notes of the folder (store lock held).
void PruneEndNotes(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::pair<struct timespec, std::string>> notes;
  while (dirent* e = readdir(dir)) {
    const char* n = e->d_name;
    if (strlen(n) != 9 || strcasecmp(n + 5, ".END") != 0) continue;
    struct stat st;
    std::string path = folder + "/" + n;
    if (stat(path.c_str(), &st) == 0) notes.emplace_back(st.st_mtim, std::move(path));
  }
  closedir(dir);
  if (notes.size() <= kKeptEndNotes) return;
  std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.tv_sec, a.first.tv_nsec, a.second) < std::tie(b.first.tv_sec, b.first.tv_nsec, b.second);
  });
  for (size_t i = 0; i + kKeptEndNotes < notes.size(); ++i) unlink(notes[i].second.c_str());
}

bool WriteRecordFile(const std::string& path, const std::vector<BYTE>& bytes) {
  // Written aside and renamed over the record, so that no reader sees half of it.
  std::string aside = path + "." + std::to_string(getpid()) + ".new";
  int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  bool ok = close(fd) == 0 && done == bytes.size() && rename(aside.c_str(), path.c_str()) == 0;
  if (!ok) unlink(aside.c_str());
  return ok;
}

auto SubmissionKey(const ShadowJob& j) {
  const SYSTEMTIME& t = j.submitted;
  return std::make_tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, j.id);
}

}  // namespace

std::vector<BYTE> EncodeShadow(const ShadowJob& job) {
  Writer w;
  w.out.insert(w.out.end(), kMagic, kMagic + 4);
  w.Put(kVersion);
  w.Put(DWORD(0));  // size, filled in below
  w.Put(DWORD(0));  // checksum, filled in below
  for (DWORD v : {job.id, job.status, job.error, job.priority, job.totalPages, job.pagesPrinted}) w.Put(v);
  w.Put(job.stamp);
  w.Put(job.size);
  w.Put(job.submitted);
  w.Put(job.started);
  for (const std::u16string* s : Strings(job)) w.PutString(*s);
  const bool devmodeOk = job.devmode.size() <= kMaxDevmodeBytes && IsStoredDevmodeValid(job.devmode);
  w.Put(DWORD(devmodeOk ? job.devmode.size() : 0));
  if (devmodeOk) w.out.insert(w.out.end(), job.devmode.begin(), job.devmode.end());
  DWORD size = DWORD(w.out.size());
  memcpy(w.out.data() + 8, &size, 4);
  DWORD sum = Checksum(w.out.data() + 16, w.out.size() - 16);
  memcpy(w.out.data() + 12, &sum, 4);
  return w.out;
}

bool DecodeShadow(std::span<const BYTE> bytes, ShadowJob* out) {
  if (bytes.size() < kFixedBytes || memcmp(bytes.data(), kMagic, 4) != 0) return false;
  DWORD version, size, sum;
  memcpy(&version, bytes.data() + 4, 4);
  memcpy(&size, bytes.data() + 8, 4);
  memcpy(&sum, bytes.data() + 12, 4);
  if (version != kVersion || size != bytes.size() || sum != Checksum(bytes.data() + 16, bytes.size() - 16))
    return false;
  Reader r(bytes.subspan(16));
  ShadowJob j;
  for (DWORD* v : {&j.id, &j.status, &j.error, &j.priority, &j.totalPages, &j.pagesPrinted})
    if (!r.Get(v)) return false;
  if (!r.Get(&j.stamp) || !r.Get(&j.size) || !r.Get(&j.submitted) || !r.Get(&j.started)) return false;
  for (std::u16string* s : Strings(j))
    if (!r.GetString(s)) return false;
  if (!r.GetBlob(&j.devmode) || !r.AtEnd()) return false;
  if (j.id == 0 || j.id > kMaxJobId || (j.status & ~(kShadowStatusBits | kEndedStatusBits)) || j.printer.empty())
    return false;
  if (!j.devmode.empty() && !IsStoredDevmodeValid(j.devmode)) return false;
  if (j.pagesPrinted > j.totalPages) j.pagesPrinted = j.totalPages;
  *out = std::move(j);
  return true;
}

bool SpoolFilePath(DWORD id, std::string* path) { return JobFilePath(id, u"SPL", path); }
bool ShadowFilePath(DWORD id, std::string* path) { return JobFilePath(id, u"SHD", path); }

bool ReadShadow(DWORD id, ShadowJob* job) {
  std::string path;
  std::vector<BYTE> bytes;
  ShadowJob read;
  if (!ShadowFilePath(id, &path) || !ReadWholeFile(path, &bytes) || !DecodeShadow(bytes, &read) ||
      read.id != id || (read.status & kEndedStatusBits))
    return false;
  *job = std::move(read);
  return true;
}

bool WriteShadow(const ShadowJob& job) {
  std::string path;
  return !QueueLockMissing() && ShadowFilePath(job.id, &path) && WriteRecordFile(path, EncodeShadow(job));
}

void RemoveJobFiles(DWORD id) {
  std::string path;
  if (QueueLockMissing()) return;
  if (ShadowFilePath(id, &path)) unlink(path.c_str());
  if (SpoolFilePath(id, &path)) unlink(path.c_str());
}

void EndJobFiles(const ShadowJob& ended) {
  if (QueueLockMissing()) return;
  std::string path, folder;
  // The note is there before the record goes, so that a waiter that finds no record finds it.
  if (EndNotePath(ended.id, &path)) WriteRecordFile(path, EncodeShadow(ended));
  RemoveJobFiles(ended.id);
  if (MapWindowsPath(kSpoolDirectory, &folder)) PruneEndNotes(folder);
}

bool ReadEndNote(DWORD id, ShadowJob* job) {
  std::string path;
  std::vector<BYTE> bytes;
  ShadowJob read;
  if (!EndNotePath(id, &path) || !ReadWholeFile(path, &bytes) || !DecodeShadow(bytes, &read) || read.id != id ||
      !(read.status & kEndedStatusBits))
    return false;
  *job = std::move(read);
  return true;
}

int CreateJobSpoolFile(DWORD* id, std::string* path) {
  std::string folder, lastPath;
  if (!MapWindowsPath(kSpoolDirectory, &folder) || !LastIdPath(&lastPath)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return -1;
  }
  // One look at the folder: with thousands of jobs queued, a lookup of each name tried would
  // read it again for every id.
  const std::vector<bool> taken = IdsInFolder(folder);
  DWORD last = 0;
  std::vector<BYTE> bytes;
  if (ReadWholeFile(lastPath, &bytes) && bytes.size() == 4) memcpy(&last, bytes.data(), 4);
  // A root without its last id (a new root, or one whose file is damaged) goes on from the
  // highest id its folder still holds.
  if (last == 0 || last > kMaxJobId)
    for (last = kMaxJobId; last > 0 && !taken[last]; --last) continue;
  for (DWORD tried = 0; tried < kMaxJobId; ++tried) {
    const DWORD next = last % kMaxJobId + 1;
    last = next;
    if (taken[next]) continue;
    char name[16];
    snprintf(name, sizeof name, "/%05u.SPL", unsigned(next));
    std::string spool = folder + name;
    int fd = open(spool.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    BYTE stored[4];
    memcpy(stored, &next, 4);
    WriteRecordFile(lastPath, std::vector<BYTE>(stored, stored + 4));
    *id = next;
    *path = std::move(spool);
    return fd;
  }
  SetLastError(ERROR_CANTWRITE);
  return -1;
}

std::vector<ShadowJob> ReadAllShadows(size_t* unreadable) {
  std::vector<ShadowJob> jobs;
  if (unreadable) *unreadable = 0;
  std::string folder;
  if (!MapWindowsPath(kSpoolDirectory, &folder)) return jobs;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return jobs;
  while (dirent* e = readdir(dir)) {
    // Only the spooler's own names: five digits and ".SHD".
    const char* n = e->d_name;
    if (strlen(n) != 9 || strcasecmp(n + 5, ".SHD") != 0) continue;
    DWORD id = 0;
    bool digits = true;
    for (int i = 0; i < 5; ++i) {
      digits = digits && n[i] >= '0' && n[i] <= '9';
      id = id * 10 + DWORD(n[i] - '0');
    }
    if (!digits) continue;
    std::vector<BYTE> bytes;
    ShadowJob job;
    const std::string path = folder + "/" + n;
    // A record removed since the folder was read was no job's any more; one that cannot be read
    // now (out of descriptors, say) may be read next time.
    if (!ReadWholeFile(path, &bytes) && errno != EFBIG) continue;
    if (DecodeShadow(bytes, &job) && job.id == id && !(job.status & kEndedStatusBits)) {
      jobs.push_back(std::move(job));
      continue;
    }
    if (unreadable) ++*unreadable;
    // Records are replaced whole, so one that does not decode under the store lock either is
    // not the spooler's: it and its spool file are set aside once, not read on every pass.
    QueueStoreLock lock;
    bytes.clear();
    if (!ReadWholeFile(path, &bytes) && errno != EFBIG) continue;
    if (DecodeShadow(bytes, &job) && job.id == id && !(job.status & kEndedStatusBits)) continue;
    std::string spool;
    if (SpoolFilePath(id, &spool) && IsJobLeased(id)) continue;
    SetAside(path);
    if (!spool.empty() && Exists(spool)) SetAside(spool);
  }
  closedir(dir);
  std::sort(jobs.begin(), jobs.end(),
            [](const ShadowJob& a, const ShadowJob& b) { return SubmissionKey(a) < SubmissionKey(b); });
  return jobs;
}

QueueStoreLock::QueueStoreLock() {
  DWORD saved = GetLastError();
  mutex_ = CreateMutexW(nullptr, FALSE, u"ZRKV spooler job queue");
  // A holder that died left every record whole (each is replaced by a rename); an abandoned
  // mutex is taken like a released one.
  if (mutex_ && WaitForSingleObject(mutex_, INFINITE) == WAIT_FAILED) {
    DWORD error = GetLastError();
    CloseHandle(mutex_);
    mutex_ = nullptr;
    SetLastError(error);
  }
  if (!mutex_) {
    t_missedQueueLockError = GetLastError() ? GetLastError() : DWORD(ERROR_LOCK_VIOLATION);
    ++t_missedQueueLocks;
  }
  SetLastError(saved);
}

bool QueueStoreLock::Held() const {
  if (mutex_) return true;
  SetLastError(t_missedQueueLockError);
  return false;
}

QueueStoreLock::~QueueStoreLock() {
  if (!mutex_) {
    --t_missedQueueLocks;
    return;
  }
  DWORD saved = GetLastError();
  ReleaseMutex(mutex_);
  CloseHandle(mutex_);
  SetLastError(saved);
}

namespace {

// Open-file-description locks: held per open of the file (two opens in one process exclude each
// other, as two processes do) and dropped when the last descriptor of that open closes.
bool LockWhole(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

bool LeaseOpenSpoolFile(int fd) { return fd >= 0 && LockWhole(fd); }

bool JobLease::Take(DWORD id, bool* missing) {
  Release();
  if (missing) *missing = false;
  std::string path;
  if (!SpoolFilePath(id, &path)) return false;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT;
    return false;
  }
  if (!LockWhole(fd)) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void JobLease::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool IsJobLeased(DWORD id) {
  std::string path;
  if (!SpoolFilePath(id, &path)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return held;
}

}  // namespace spooler
}  // namespace zrkv
