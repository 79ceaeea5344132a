// The queue as the root's spool folder keeps it, so that every process of the root sees the same
// jobs and a job outlives the process that spooled it: beside each job's spool file NNNNN.SPL a
// shadow file NNNNN.SHD records who printed what and where the job stands.
//
// A shadow file is replaced whole (written aside, then renamed over), so a reader sees the old
// record or the new one. Changes are read, made and written under the queue's named mutex, so
// two processes never lose each other's change. A process that works on a job (spooling it or
// sending it to the port) holds a lock on its spool file; the system drops that lock when the
// process ends, however it ends, so a job whose record says it is being worked on while nobody
// holds the lock was left by a process that died.
#pragma once
#include <windows.h>
#include <winspool.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

ZRKV_INTERNAL_NAMESPACE {
namespace spooler {

// The printer's state shown on a job whose write waits for the printer.
inline constexpr DWORD kPrinterStateJobBits = JOB_STATUS_PAPEROUT | JOB_STATUS_OFFLINE | JOB_STATUS_USER_INTERVENTION;
// The state bits a shadow record keeps: JOB_STATUS_* values; JOB_STATUS_RESTART asks the process
// that sends the job to begin it again.
inline constexpr DWORD kShadowStatusBits = JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING | JOB_STATUS_PAUSED |
                                           JOB_STATUS_ERROR | JOB_STATUS_DELETING | kPrinterStateJobBits |
                                           JOB_STATUS_RESTART;

struct ShadowJob {
  DWORD id = 0;
  uint64_t stamp = 0;  // tells this job from a later one that reuses its id
  DWORD status = 0;    // kShadowStatusBits
  DWORD error = 0;     // why the last despool failed (a Windows error), 0 when it did not
  DWORD priority = 0, totalPages = 0, pagesPrinted = 0;
  uint64_t size = 0;
  SYSTEMTIME submitted{}, started{};  // started: the last time a despool began
  std::u16string printer, document, user, machine, datatype, printProcessor, driver, port, outputFile,
      statusText;
  std::string devmode;
};

// The record's bytes, and back. Decoding refuses a record that is truncated, garbled (its
// checksum), of another version, or whose lengths or devmode do not hold.
std::vector<BYTE> EncodeShadow(const ShadowJob& job);
bool DecodeShadow(std::span<const BYTE> bytes, ShadowJob* job);

// Host paths of a job's files in the current root's spool folder; false when there is no root.
bool SpoolFilePath(DWORD id, std::string* path);
bool ShadowFilePath(DWORD id, std::string* path);

// Reads one job's record; false when it is missing or does not decode.
bool ReadShadow(DWORD id, ShadowJob* job);
bool WriteShadow(const ShadowJob& job);
// Removes the job's spool and shadow files.
void RemoveJobFiles(DWORD id);
// Every record of the spool folder that decodes, in the order the jobs were submitted. A shadow
// file that does not decode is counted in *unreadable and set aside with its spool file, renamed
// to "<name>.BAD", so that its job is not looked at again and its data is kept for whoever
// wants to know what it was.
std::vector<ShadowJob> ReadAllShadows(size_t* unreadable = nullptr);

// The status bits of a job that has left the queue: printed (the port took all of it) or
// deleted (cancelled, aborted or refused before it was).
inline constexpr DWORD kEndedStatusBits = JOB_STATUS_PRINTED | JOB_STATUS_DELETED;
// A job that leaves the queue leaves a note NNNNN.END of how it ended (its record, with
// JOB_STATUS_PRINTED or JOB_STATUS_DELETED), so that a program of any process of the root that
// waits for the job learns what became of it. The newest kKeptEndNotes notes are kept; their
// ids are not given to new jobs while they are there.
inline constexpr size_t kKeptEndNotes = 128;
// Writes the note of the job's end, then removes its shadow and spool files (store lock held).
void EndJobFiles(const ShadowJob& ended);
// The note of how a job ended; false when there is none.
bool ReadEndNote(DWORD id, ShadowJob* job);

// Gives a new job an id and creates its spool file (store lock held): ids go up from the last
// one given in the root, by any of its processes, and skip every id that a spool file, a shadow
// record or an end note still holds. The open descriptor, or -1 with the last error set.
int CreateJobSpoolFile(DWORD* id, std::string* path);

// Held while a record is read, changed and written back. When the lock cannot be had, the
// thread's WriteShadow and RemoveJobFiles fail (doing nothing) while this object lives.
class QueueStoreLock {
 public:
  QueueStoreLock();
  ~QueueStoreLock();
  QueueStoreLock(const QueueStoreLock&) = delete;
  QueueStoreLock& operator=(const QueueStoreLock&) = delete;
  // False when the lock could not be had (the reason in the last error).
  bool Held() const;

 private:
  HANDLE mutex_ = nullptr;
};

// Reads the record, lets change() alter it and writes it back, under the store lock; false when
// the record is missing or unreadable (change is not called) or cannot be written.
template <class Change>
bool UpdateShadow(DWORD id, Change change) {
  QueueStoreLock lock;
  ShadowJob job;
  if (!ReadShadow(id, &job)) return false;
  change(job);
  return WriteShadow(job);
}

// The claim of one process on a job: a lock on its spool file, dropped by Release, by the
// destructor or by the end of the process.
class JobLease {
 public:
  JobLease() = default;
  ~JobLease() { Release(); }
  JobLease(const JobLease&) = delete;
  JobLease& operator=(const JobLease&) = delete;
  // Takes the lock without waiting; false when another holds it or the spool file is gone
  // (*missing says which).
  bool Take(DWORD id, bool* missing = nullptr);
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
// Locks an open spool file (the spooler's own descriptor) for the process that writes it.
bool LeaseOpenSpoolFile(int fd);
// Whether a process (this one included) works on the job now.
bool IsJobLeased(DWORD id);

}  // namespace spooler
}  // namespace zrkv
