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
#include "spooler/job_store.h"

#include <dirent.h>
#include <fcntl.h>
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
      break;
    }
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
  close(fd);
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
  if (j.id == 0 || j.id > kMaxJobId || (j.status & ~kShadowStatusBits) || j.printer.empty()) return false;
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
      read.id != id)
    return false;
  *job = std::move(read);
  return true;
}

bool WriteShadow(const ShadowJob& job) {
  std::string path;
  if (QueueLockMissing() || !ShadowFilePath(job.id, &path)) return false;
  std::vector<BYTE> bytes = EncodeShadow(job);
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

void RemoveJobFiles(DWORD id) {
  std::string path;
  if (QueueLockMissing()) return;
  if (ShadowFilePath(id, &path)) unlink(path.c_str());
  if (SpoolFilePath(id, &path)) unlink(path.c_str());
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
    // A record removed since the folder was read was no job's any more.
    if (!ReadWholeFile(folder + "/" + n, &bytes) && errno == ENOENT) continue;
    if (DecodeShadow(bytes, &job) && job.id == id)
      jobs.push_back(std::move(job));
    else if (unreadable)
      ++*unreadable;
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

bool JobLease::Take(DWORD id) {
  Release();
  std::string path;
  if (!SpoolFilePath(id, &path)) return false;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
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
