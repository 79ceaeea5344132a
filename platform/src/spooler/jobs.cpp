// Jobs: spooling a document to a file in the root's spool folder, and despooling it to the
// printer's port through the chain of the language monitor and the port monitor.
//
// Despooling starts when the document ends (EndDocPrinter) and runs on a spooler thread of the
// queue, one job at a time in the order the jobs were submitted; the thread ends when the queue
// has nothing ready. A job whose port fails keeps its spool file and stays in the queue in the
// error state until it is restarted (JOB_CONTROL_RESTART) or deleted. A printed job is removed
// with its spool file.
//
// The queue is the root's: each job's shadow record in the spool folder (job_store.h) is what
// every process of the root lists and controls, and a process's queue is brought up to those
// records whenever it is asked about or runs. Any process that runs a printer's despooler takes
// every ready job of that printer, its own or another's (one left by a process that ended or
// died too); the lock on the spool file makes sure only one process sends a job. A process that
// has printed on a queue takes the jobs of others only while one of its own still waits there:
// once its own are done it has nothing to wait for, and ends, so a job it took then would be cut
// short.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <zrkv/spooler.h>

#include "kernel/sysroot.h"
#include "kernel/utf.h"
#include "spooler/job_store.h"
#include "spooler/spooler.h"

using namespace zrkv;
using namespace zrkv::spooler;

namespace {

struct Job {
  DWORD id = 0;
  std::string root;
  std::u16string printer, document, datatype, outputFile, user, machine, statusText, driver,
      printProcessor, port;
  std::string spoolHost;
  int fd = -1;
  std::string devmode;  // the job's settings, handed to its print processor
  // Not local: a job of another process of the root, mirrored from its shadow record.
  bool local = true;
  uint64_t stamp = 0;
  DWORD errorCode = 0;
  SYSTEMTIME started{};
  bool spooling = true, printing = false, error = false;
  // Read by the send without the queue's lock: a pause holds the data where it is.
  std::atomic<bool> paused{false};
  // The record asks the process that sends the job to begin it again (shown as restarting).
  bool restartAsked = false;
  // This process's despooler has the job. `printing` alone may be another process's sending,
  // mirrored from the record, which this process must keep following.
  bool sendingHere = false;
  std::atomic<bool> cancelled{false};
  // The user restarted the job while it was sent: the send stops and begins again whole.
  std::atomic<bool> restart{false};
  // While a write waits for the printer (out of paper, jammed): the printer's state as job status
  // bits, and the status text the job had before.
  DWORD printerBits = 0;
  bool waitingOnPrinter = false;
  std::u16string textBeforeWait;
  // Left by a despooler that stopped because its process ends: the job waits for the next one.
  bool abandoned = false;
  std::atomic<uint64_t> progress{0};  // see DespoolTicket::progress
  std::atomic<uint64_t> sent{0};      // see DespoolTicket::sent
  // Spooled whole by this process, which may be waiting for it to print.
  bool submittedHere = false;
  // This process waits for the job: it spools it, or restarted or resumed it to send it here.
  bool ownedHere = false;
  DWORD priority = DEF_PRIORITY, totalPages = 0;
  std::atomic<DWORD> pagesPrinted{0};
  uint64_t size = 0;
  SYSTEMTIME submitted{};
};

// A printer's pause lives in its stored status only, so that SetPrinterW at any level, another
// process of the root, or a printer deleted and added again under the same name never leave the
// queue with a stale copy of it.
struct Queue {
  std::vector<std::shared_ptr<Job>> jobs;
  bool workerRunning = false;
  // A job of this process has been on the queue (see MayTake).
  bool hadOwnJobs = false;
};

struct RootJobs {
  // Shared so that a despooler still finishing a job of a deleted printer keeps its own queue
  // while a printer added again under the name starts a new one.
  std::map<std::u16string, std::shared_ptr<Queue>> queues;
};

struct SpoolerState {
  std::mutex lock;
  std::condition_variable idle;
  int activeWorkers = 0;
  bool exiting = false;    // the process ends: no despooler takes another job
  bool exitHook = false;   // StopDespoolersAtExit is registered
  std::map<std::string, RootJobs> roots;
};

// The chains that are despooling now, by root and printer, so that a question for the port
// (GetPrinterDataFromPort) goes to the port the job holds open.
struct ActiveChains {
  std::recursive_mutex lock;
  std::map<std::pair<std::string, std::u16string>, PortChain*> chains;
};

ActiveChains& Active() {
  static auto* active = new ActiveChains;
  return *active;
}

SpoolerState& State() {
  static SpoolerState* state = new SpoolerState;
  return *state;
}

std::u16string Fold(std::u16string_view name) {
  std::u16string folded(name);
  for (auto& c : folded) c = FoldUpper(c);
  return folded;
}

// The queue of a printer of the current root (lock held); created on first use.
std::shared_ptr<Queue> SharedQueueOf(std::u16string_view printer) {
  std::shared_ptr<Queue>& q = State().roots[SystemRootHostPath()].queues[Fold(printer)];
  if (!q) q = std::make_shared<Queue>();
  return q;
}

Queue& QueueOf(std::u16string_view printer) { return *SharedQueueOf(printer); }

// A printer that is gone is not paused: its queue only holds cancelled jobs that must drain.
bool IsPrinterPaused(std::u16string_view printer) {
  RegKey k;
  return OpenPrinterKey(printer, &k) == ERROR_SUCCESS &&
         (ReadDword(k.get(), u"Status", 0) & PRINTER_STATUS_PAUSED) != 0;
}

std::shared_ptr<Job> FindJob(Queue& q, DWORD id) {
  for (auto& j : q.jobs)
    if (j->id == id) return j;
  return nullptr;
}

void RemoveJobFilesOf(const Job& job, DWORD ended);

// Takes a job out of the queue; ended says how it ended (JOB_STATUS_PRINTED or JOB_STATUS_DELETED).
void RemoveJob(Queue& q, const std::shared_ptr<Job>& job, DWORD ended) {
  for (auto it = q.jobs.begin(); it != q.jobs.end(); ++it)
    if (*it == job) {
      q.jobs.erase(it);
      break;
    }
  RemoveJobFilesOf(*job, ended);
  if (job->fd >= 0) close(job->fd);
  job->fd = -1;
}

bool IsReady(const Job& j) {
  return !j.spooling && !j.printing && !j.paused && !j.error && !j.cancelled;
}

// What a despool of the job reads of it, taken under the queue's lock: another process may
// rename the job (SetJob) while it is being sent, and the names handed to the port and the print
// processor stay those the job started with.
DespoolTicket TicketOf(Job& job) {
  DespoolTicket ticket;
  ticket.id = job.id;
  ticket.root = job.root;
  ticket.printer = job.printer;
  ticket.document = job.document;
  ticket.datatype = job.datatype;
  ticket.outputFile = job.outputFile;
  ticket.processor = job.printProcessor;
  ticket.devmode = job.devmode;
  ticket.spoolHost = job.spoolHost;
  ticket.size = job.size;
  ticket.totalPages = job.totalPages;
  ticket.cancelled = &job.cancelled;
  ticket.pagesPrinted = &job.pagesPrinted;
  ticket.progress = &job.progress;
  ticket.paused = &job.paused;
  ticket.sent = &job.sent;
  return ticket;
}

DWORD JobStatus(const Job& j);

ShadowJob ShadowOf(const Job& j) {
  ShadowJob r;
  r.id = j.id;
  r.stamp = j.stamp;
  r.status = JobStatus(j) & kShadowStatusBits;
  r.error = j.errorCode;
  r.priority = j.priority;
  r.totalPages = j.totalPages;
  r.pagesPrinted = j.pagesPrinted;
  r.size = j.size;
  r.submitted = j.submitted;
  r.started = j.started;
  r.printer = j.printer;
  r.document = j.document;
  r.user = j.user;
  r.machine = j.machine;
  r.datatype = j.datatype;
  r.printProcessor = j.printProcessor;
  r.driver = j.driver;
  r.port = j.port;
  r.outputFile = j.outputFile;
  r.statusText = j.statusText;
  r.devmode = j.devmode;
  return r;
}

// A job of another process as its record has it.
void MirrorShadow(Job& j, const ShadowJob& r, bool leased) {
  j.id = r.id;
  j.stamp = r.stamp;
  j.root = SystemRootHostPath();
  SpoolFilePath(r.id, &j.spoolHost);
  j.spooling = (r.status & JOB_STATUS_SPOOLING) != 0;
  // A record that says printing while nobody holds the job was left by a process that died.
  j.printing = (r.status & JOB_STATUS_PRINTING) && leased;
  j.totalPages = r.totalPages;
  j.pagesPrinted = r.pagesPrinted;
  j.size = r.size;
  j.submitted = r.submitted;
  j.started = r.started;
  j.printer = r.printer;
  j.user = r.user;
  j.machine = r.machine;
  j.datatype = r.datatype;
  j.printProcessor = r.printProcessor;
  j.driver = r.driver;
  j.port = r.port;
  j.outputFile = r.outputFile;
  j.devmode = r.devmode;
}

// The note a job leaves of how it ended: its record, done.
void EndJob(ShadowJob& r, DWORD ended, DWORD pagesPrinted) {
  r.status = ended;
  r.pagesPrinted = std::max(r.pagesPrinted, pagesPrinted);
  EndJobFiles(r);
}

// Removes a job's files unless its id has passed to a later job meanwhile.
void RemoveJobFilesOf(const Job& job, DWORD ended) {
  if (SystemRootHostPath() != job.root) return;
  QueueStoreLock lock;
  ShadowJob r;
  const bool recorded = ReadShadow(job.id, &r);
  if (recorded && r.stamp != job.stamp) return;
  // Another process that holds the job removes it itself: its record says the job is deleted.
  if (!job.local && IsJobLeased(job.id)) return;
  // A job whose record another process removed has its note of that process's.
  if (recorded)
    EndJob(r, ended, job.pagesPrinted);
  else
    RemoveJobFiles(job.id);
}

// A job still being spooled by a process that ended is incomplete and goes (lock held).
void DropIncompleteJob(DWORD id, uint64_t stamp) {
  QueueStoreLock lock;
  ShadowJob r;
  if (ReadShadow(id, &r) && r.stamp == stamp && (r.status & JOB_STATUS_SPOOLING) && !IsJobLeased(id))
    EndJob(r, JOB_STATUS_DELETED, 0);
}

// A job being sent stops at its processor's next read and its port's next write.
void CancelTcpPortJobOf(const Job& job) {
  ControlDespoolingJob(job.root, job.id, JOB_CONTROL_CANCEL);
  CancelTcpPortJob(job.id);
}

// Brings a printer's queue up to the records of the root (lock held): jobs of other processes
// appear, jobs they removed go, and what they changed (pause, delete, restart, the name and status
// text) reaches the jobs of this process.
void SyncQueue(Queue& q, std::u16string_view printer) {
  std::vector<ShadowJob> records = ReadAllShadows();
  std::vector<std::shared_ptr<Job>> next;
  for (const ShadowJob& r : records) {
    if (!EqualNoCase(r.printer, printer)) continue;
    std::shared_ptr<Job> job = FindJob(q, r.id);
    if (job && job->stamp != r.stamp) job = nullptr;
    bool leased = IsJobLeased(r.id);
    // A job this process neither spools nor sends now is as its record says: another process
    // may be sending it.
    if (!job || !job->local || (!job->spooling && !job->sendingHere)) {
      if ((r.status & JOB_STATUS_SPOOLING) && !leased) {
        DropIncompleteJob(r.id, r.stamp);
        continue;
      }
      if (!job) {
        job = std::make_shared<Job>();
        job->local = false;
      }
      MirrorShadow(*job, r, leased);
    }
    job->paused = (r.status & JOB_STATUS_PAUSED) != 0;
    job->restartAsked = (r.status & JOB_STATUS_RESTART) != 0;
    job->error = (r.status & JOB_STATUS_ERROR) != 0;
    job->printerBits = r.status & kPrinterStateJobBits;
    job->errorCode = r.error;
    job->document = r.document;
    job->statusText = r.statusText;
    if (r.priority) job->priority = r.priority;
    if ((r.status & JOB_STATUS_DELETING) && !job->cancelled) {
      job->cancelled = true;
      if (job->local && job->sendingHere) CancelTcpPortJobOf(*job);
    }
    // A deleted job that nobody works on goes now.
    if (job->cancelled && !job->spooling && !job->printing && !leased) {
      if (job->fd >= 0) close(job->fd);
      job->fd = -1;
      RemoveJobFilesOf(*job, JOB_STATUS_DELETED);
      continue;
    }
    next.push_back(job);
  }
  // This process's jobs that have a record no more: one it spools or prints stays (cancelled, as
  // another process removed it); one that waited was deleted by another process.
  for (auto& j : q.jobs) {
    bool kept = false;
    for (auto& n : next) kept = kept || n == j;
    if (kept || !j->local || !(j->spooling || j->sendingHere)) continue;
    j->cancelled = true;
    next.push_back(j);
  }
  q.jobs = std::move(next);
}

// A job that failed stays listed with the error (and what was wrong, when the despooler knows)
// until it is restarted or deleted.
void RecordDespoolFailure(const Job& job, const std::u16string& said) {
  if (SystemRootHostPath() != job.root) return;
  UpdateShadow(job.id, [&](ShadowJob& r) {
    r.status = (r.status & ~DWORD(JOB_STATUS_PRINTING)) | JOB_STATUS_ERROR;
    r.error = job.errorCode;
    r.pagesPrinted = job.pagesPrinted;
    if (!said.empty()) r.statusText = said;
  });
}

// The errors of a spool file that is not what its record says; their status text is the
// despooler's, and goes when the job is restarted.
bool IsSpoolFileError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_FILE_CORRUPT || error == ERROR_INVALID_DATA;
}

// A job cut short by the end of the process that sent it (the printer may have part of it) has
// this error, and the despooler's words for it until it is restarted.
constexpr DWORD kCutShortError = ERROR_PRINT_CANCELLED;

bool IsDespoolerText(DWORD error) { return IsSpoolFileError(error) || error == kCutShortError; }

// A job whose spool file is gone cannot print: it goes into error, once, for every process to see.
void RecordMissingSpoolFile(Job& job) {
  QueueStoreLock lock;
  ShadowJob r;
  std::string spool;
  constexpr DWORD kNotWaiting = JOB_STATUS_SPOOLING | JOB_STATUS_ERROR | JOB_STATUS_DELETING;
  // The record goes before the spool file when a job is removed: a record without its spool
  // file under the lock is a job whose data was lost.
  if (!ReadShadow(job.id, &r) || r.stamp != job.stamp || (r.status & kNotWaiting) || !SpoolFilePath(job.id, &spool) ||
      access(spool.c_str(), F_OK) == 0 || errno != ENOENT)
    return;
  r.status = (r.status & ~DWORD(JOB_STATUS_PRINTING)) | JOB_STATUS_ERROR;
  r.error = ERROR_FILE_NOT_FOUND;
  r.statusText = u"spool file missing";
  if (!WriteShadow(r)) return;
  job.error = true;
  job.errorCode = r.error;
  job.statusText = r.statusText;
  NotifyPrinterChange(job.printer, PRINTER_CHANGE_SET_JOB);
}

// Sends one job to its port; false when the port fails or the spool file is not the one its
// record describes (*said tells how), and the job keeps its data.
bool DespoolOnce(Job& job, DespoolTicket ticket, const std::u16string& port, std::u16string* said) {
  if (SystemRootHostPath() != ticket.root) return false;
  // Nothing of a spool file that changed since it was spooled reaches the port.
  if (!CheckSpoolFile(ticket, said)) return false;
  PortChain chain;
  if (!chain.Open(ticket.printer, port)) return false;
  DOC_INFO_1W doc{ticket.document.data(), ticket.outputFile.empty() ? nullptr : ticket.outputFile.data(),
                  ticket.datatype.data()};
  if (!chain.StartDoc(job.id, 1, reinterpret_cast<LPBYTE>(&doc))) return false;
  auto slot = std::make_pair(ticket.root, Fold(ticket.printer));
  {
    std::lock_guard<std::recursive_mutex> guard(Active().lock);
    Active().chains[slot] = &chain;
  }
  ticket.chain = &chain;
  bool ok = PrintJobOnProcessor(ticket);
  // A job paused after its last byte went ends only when it is resumed.
  if (ok) HoldWhilePaused(ticket);
  {
    std::lock_guard<std::recursive_mutex> guard(Active().lock);
    Active().chains.erase(slot);
  }
  DWORD error = GetLastError();
  // A port that could not deliver the end of the job fails it as a failed write would.
  if (!chain.EndDoc() && ok) {
    ok = false;
    error = GetLastError();
  }
  chain.Close();
  SetLastError(error);
  return ok || job.cancelled;
}

// The printer's state in words for the job's status text.
std::u16string PrinterStateText(DWORD printerStatus) {
  static constexpr std::pair<DWORD, const char16_t*> kWords[] = {
      {PRINTER_STATUS_PAPER_OUT, u"paper out"},       {PRINTER_STATUS_PAPER_JAM, u"paper jam"},
      {PRINTER_STATUS_DOOR_OPEN, u"door open"},       {PRINTER_STATUS_NO_TONER, u"no toner"},
      {PRINTER_STATUS_OUTPUT_BIN_FULL, u"output bin full"}, {PRINTER_STATUS_PAPER_PROBLEM, u"paper problem"},
      {PRINTER_STATUS_MANUAL_FEED, u"manual feed"},   {PRINTER_STATUS_OFFLINE, u"offline"},
      {PRINTER_STATUS_USER_INTERVENTION, u"user intervention"},
  };
  for (auto& [bit, words] : kWords)
    if (printerStatus & bit) return u"error - printing: " + std::u16string(words);
  return u"error - printing";
}

// While a write waits for the printer the job is in error and still printing, with the
// printer's state, for every process of the root to see; 0 ends the wait.
void ShowPrinterState(Job& job, DWORD printerStatus) {
  std::lock_guard<std::mutex> guard(State().lock);
  const bool waiting = printerStatus != 0;
  if (!waiting && !job.waitingOnPrinter) return;
  DWORD bits = 0;
  if (printerStatus & PRINTER_STATUS_PAPER_OUT) bits |= JOB_STATUS_PAPEROUT;
  if (printerStatus & PRINTER_STATUS_OFFLINE) bits |= JOB_STATUS_OFFLINE;
  if (printerStatus & ~DWORD(PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_OFFLINE | PRINTER_STATUS_ERROR))
    bits |= JOB_STATUS_USER_INTERVENTION;
  if (waiting && !job.waitingOnPrinter) job.textBeforeWait = job.statusText;
  const std::u16string text = waiting ? PrinterStateText(printerStatus) : job.textBeforeWait;
  const bool changed = job.waitingOnPrinter != waiting || job.printerBits != bits || job.statusText != text;
  job.waitingOnPrinter = waiting;
  job.error = waiting;
  job.printerBits = bits;
  job.statusText = text;
  if (!changed) return;
  if (SystemRootHostPath() == job.root)
    UpdateShadow(job.id, [&](ShadowJob& r) {
      if (r.stamp != job.stamp) return;
      r.status = (r.status & ~(kPrinterStateJobBits | DWORD(JOB_STATUS_ERROR))) | bits | (waiting ? JOB_STATUS_ERROR : 0);
      r.statusText = text;
    });
  NotifyPrinterChange(job.printer, PRINTER_CHANGE_SET_JOB);
}

// Sends one job to its port as DespoolOnce does; a restart while it is sent sends it again, whole
// from its start, on a connection of its own.
bool Despool(Job& job, DespoolTicket ticket, const std::u16string& port, std::u16string* said) {
  job.restart = false;
  ticket.restart = &job.restart;
  ticket.printerState = [&job](DWORD printerStatus) { ShowPrinterState(job, printerStatus); };
  for (;;) {
    job.sent = 0;
    bool ok = DespoolOnce(job, ticket, port, said);
    if (!job.restart.exchange(false) || job.cancelled) return ok;
    job.pagesPrinted = 0;
    said->clear();
  }
}

// Takes a ready job for this process's despooler: its lock, then its record marked printing.
// False when another process has it or its record no longer lets it print.
bool ClaimJob(Job& job, JobLease* lease) {
  if (SystemRootHostPath() != job.root) return false;
  bool missing = false;
  if (!lease->Take(job.id, &missing)) {
    if (missing) RecordMissingSpoolFile(job);
    return false;
  }
  QueueStoreLock lock;
  ShadowJob r;
  constexpr DWORD kHeld = JOB_STATUS_SPOOLING | JOB_STATUS_PAUSED | JOB_STATUS_ERROR | JOB_STATUS_DELETING;
  if (!ReadShadow(job.id, &r) || r.stamp != job.stamp || (r.status & kHeld)) {
    lease->Release();
    return false;
  }
  // A restart asked of a sender that died meanwhile is this send.
  r.status = (r.status | JOB_STATUS_PRINTING) & ~DWORD(JOB_STATUS_RESTART);
  GetSystemTime(&r.started);
  if (!WriteShadow(r)) {
    lease->Release();
    return false;
  }
  job.local = true;
  job.started = r.started;
  return true;
}

// While a job is sent, watches its record: a job deleted, paused or restarted from another
// process of the root stops, holds or begins again as one deleted, paused or restarted here does.
class DeleteWatch {
 public:
  explicit DeleteWatch(std::shared_ptr<Job> job) : job_(std::move(job)), thread_([this] { Run(); }) {}
  ~DeleteWatch() { Stop(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!wake_.wait_for(guard, std::chrono::milliseconds(50), [this] { return stop_; })) {
      if (job_->cancelled) return;
      ShadowJob r;
      if (SystemRootHostPath() != job_->root) continue;
      if (!ReadShadow(job_->id, &r) || r.stamp != job_->stamp || (r.status & JOB_STATUS_DELETING)) {
        job_->cancelled = true;
        CancelTcpPortJobOf(*job_);
        return;
      }
      // A pause or resume made by any process of the root holds or frees the send.
      job_->paused = (r.status & JOB_STATUS_PAUSED) != 0;
      if (r.status & JOB_STATUS_RESTART) TakeRestart();
    }
  }
  // A restart asked for in the record (here or by another process) is taken once: the send in
  // progress stops and the job begins again.
  void TakeRestart() {
    bool taken = false;
    UpdateShadow(job_->id, [&](ShadowJob& r) {
      if (r.stamp != job_->stamp || !(r.status & JOB_STATUS_RESTART)) return;
      r.status &= ~DWORD(JOB_STATUS_RESTART);
      taken = true;
    });
    if (!taken) return;
    job_->restart = true;
    CancelTcpPortJob(job_->id);
  }
  std::shared_ptr<Job> job_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// A job whose despooler stopped because its process ends (lock held). One the printer has none
// of is as a job of a process that died: waiting, whole, for the next process that prints. One it
// has part of was cut short and stays in error until someone restarts it: sent again whole, the
// printer would print its start twice. Either way the process lets go of it; the record is what
// the root's processes see of it from now on.
void LetGoOfJob(Queue& q, const std::shared_ptr<Job>& job) {
  const uint64_t sent = job->sent;
  if (sent == 0) {
    if (SystemRootHostPath() == job->root)
      UpdateShadow(job->id, [&](ShadowJob& r) {
        if (r.stamp == job->stamp) r.status &= ~DWORD(JOB_STATUS_PRINTING);
      });
  } else {
    job->errorCode = kCutShortError;
    RecordDespoolFailure(*job, u"cut short: its sender ended when the port had taken " +
                                   Utf8ToUtf16(std::to_string(sent)) +
                                   u" bytes of it; restart it to send it again whole");
  }
  std::erase(q.jobs, job);
  NotifyPrinterChange(job->printer, PRINTER_CHANGE_SET_JOB);
}

// Whether this process's despooler takes the job. Its own jobs, always; another's (a live
// process's, or one left by a process that ended) while one of its own still waits on the queue,
// or when it has never had one there (a process that only runs the queue). A process whose own
// jobs are done ends as soon as it sees so, and would cut short a job it took after them.
bool MayTake(const Queue& q, const Job& job) {
  if (job.ownedHere || !q.hadOwnJobs) return true;
  for (auto& j : q.jobs)
    if (j->ownedHere && !j->cancelled && (!j->error || j->printing)) return true;
  return false;
}

thread_local bool t_despooler = false;

void Worker(std::shared_ptr<Queue> queue, std::u16string printer) {
  SpoolerState& s = State();
  Queue& q = *queue;
  t_despooler = true;
  for (;;) {
    std::shared_ptr<Job> job;
    JobLease lease;
    DespoolTicket ticket;
    std::u16string port;
    {
      std::lock_guard<std::mutex> guard(s.lock);
      if (!s.exiting && !IsPrinterPaused(printer)) {
        SyncQueue(q, printer);
        for (auto& j : q.jobs)
          if (IsReady(*j) && MayTake(q, *j) && ClaimJob(*j, &lease)) {
            job = j;
            break;
          }
      }
      if (!job) {
        q.workerRunning = false;
        --s.activeWorkers;
        s.idle.notify_all();
        return;
      }
      job->printing = job->sendingHere = true;
      ticket = TicketOf(*job);
      port = job->port;
    }
    NotifyPrinterChange(ticket.printer, PRINTER_CHANGE_SET_JOB);
    DeleteWatch watch(job);
    std::u16string said;
    bool ok = Despool(*job, std::move(ticket), port, &said);
    DWORD despoolError = GetLastError();
    // The processors refuse a spool file whose records they cannot play with this error, before
    // its first page: the job's status says so in words.
    if (!ok && said.empty() && despoolError == ERROR_INVALID_DATA) said = u"spool file is damaged: a record cannot be played";
    watch.Stop();
    std::lock_guard<std::mutex> guard(s.lock);
    job->printing = job->sendingHere = false;
    if (job->abandoned) {
      LetGoOfJob(q, job);
    } else if (job->cancelled) {
      RemoveJob(q, job, JOB_STATUS_DELETED);
      NotifyPrinterChange(job->printer, PRINTER_CHANGE_DELETE_JOB);
    } else if (ok) {
      if (job->pagesPrinted.load() == 0) job->pagesPrinted = job->totalPages;
      RemoveJob(q, job, JOB_STATUS_PRINTED);
      NotifyPrinterChange(job->printer, PRINTER_CHANGE_DELETE_JOB);
    } else {
      job->error = true;
      job->errorCode = despoolError;
      if (!said.empty()) job->statusText = said;
      RecordDespoolFailure(*job, said);
      NotifyPrinterChange(job->printer, PRINTER_CHANGE_SET_JOB);
    }
  }
}

// No despooler of this process takes another job, and each send in hand stops at its next read
// or write (lock held); see LetGoOfJob for what becomes of the job.
void StopSends(SpoolerState& s) {
  s.exiting = true;
  for (auto& [root, jobs] : s.roots)
    for (auto& [name, queue] : jobs.queues)
      for (auto& job : queue->jobs)
        if (job->local && job->sendingHere) {
          job->abandoned = true;
          job->cancelled = true;
          ControlDespoolingJob(job->root, job->id, JOB_CONTROL_CANCEL);
          CancelTcpPortJob(job->id);
        }
}

// Bounded, so that a port that never gives up cannot hold the process for ever.
bool WaitForDespoolersToLetGo(SpoolerState& s, std::unique_lock<std::mutex>& guard) {
  return s.idle.wait_for(guard, std::chrono::seconds(30), [&] { return s.activeWorkers == 0; });
}

// At exit (of a program that did not stop its sends itself, see ZrkvStopDespooling): no
// despooler takes another job, and each finishes the send it has in hand, as long as that send
// moves on: a job whose bytes all went is printed, never left to be sent again. Only a send that
// has stopped (nothing read and no page finished for as long as the TCP port waits for a printer
// that takes nothing, which has then given up by itself) is cut off, at its next read or write.
// The exit waits until the despoolers have let go of their jobs.
void StopDespoolersAtExit() {
  SpoolerState& s = State();
  std::unique_lock<std::mutex> guard(s.lock);
  s.exiting = true;
  auto sends = [&] {
    std::vector<std::pair<Job*, uint64_t>> now;
    for (auto& [root, jobs] : s.roots)
      for (auto& [name, queue] : jobs.queues)
        for (auto& job : queue->jobs)
          if (job->local && job->sendingHere) now.emplace_back(job.get(), job->progress.load());
    return now;
  };
  // A despooler that ends the process itself cannot wait for itself, nor for the others.
  if (!t_despooler) {
    constexpr auto kStoppedSend = std::chrono::seconds(60);
    auto seen = sends();
    auto moved = std::chrono::steady_clock::now();
    while (s.activeWorkers > 0 && std::chrono::steady_clock::now() - moved < kStoppedSend) {
      s.idle.wait_for(guard, std::chrono::milliseconds(100), [&] { return s.activeWorkers == 0; });
      auto now = sends();
      if (now != seen) {
        seen = std::move(now);
        moved = std::chrono::steady_clock::now();
      }
    }
  }
  StopSends(s);
  if (!t_despooler) WaitForDespoolersToLetGo(s, guard);
}

// Starts the queue's despooler when something is ready (lock held).
void WakeQueue(Queue& q, std::u16string_view printer) {
  if (q.workerRunning) return;
  SyncQueue(q, printer);
  bool ready = false;
  for (auto& j : q.jobs) ready = ready || IsReady(*j);
  if (!ready || IsPrinterPaused(printer)) return;
  SpoolerState& s = State();
  if (s.exiting) return;
  // The process's exit stops its despoolers before its static objects go (as Windows ends a
  // process's other threads before its DLLs detach); registered when the first one starts, so
  // that it runs before the destructors of everything made until then.
  if (!s.exitHook) s.exitHook = atexit(StopDespoolersAtExit) == 0;
  q.workerRunning = true;
  ++s.activeWorkers;
  std::thread(Worker, SharedQueueOf(printer), std::u16string(printer)).detach();
}

// A job restarted or resumed here that no process sends now is this process's to send: it
// waits for it as for one it spooled (lock held).
void TakeOn(Queue& q, Job& job) {
  if (job.printing || job.spooling) return;
  job.ownedHere = true;
  q.hadOwnJobs = true;
}

// A change of a job made here, written to its record for the other processes of the root.
// False when the queue's lock could not be had or the record cannot be written (a spool folder
// that is read-only: ERROR_WRITE_PROTECT, else ERROR_CANTWRITE): the change is then not made
// anywhere, and the caller fails. A record that is gone (the job left meanwhile) is nothing to
// change.
template <class Change>
bool RecordJobControl(const Job& job, Change change) {
  if (SystemRootHostPath() != job.root) return true;
  QueueStoreLock lock;
  if (!lock.Held()) return false;
  ShadowJob r;
  if (!ReadShadow(job.id, &r) || r.stamp != job.stamp) return true;
  change(r);
  errno = 0;
  if (!WriteShadow(r)) {
    SetLastError(errno == EACCES || errno == EROFS || errno == EPERM ? ERROR_WRITE_PROTECT : ERROR_CANTWRITE);
    return false;
  }
  return true;
}

// Cancels a job (lock held): one being spooled or printed stops at its next write; one waiting
// goes at once.
void CancelJob(Queue& q, const std::shared_ptr<Job>& job) {
  // The record says so first, so that the process that spools or sends the job stops it too.
  if (SystemRootHostPath() == job->root)
    UpdateShadow(job->id, [&](ShadowJob& r) {
      if (r.stamp == job->stamp) r.status |= JOB_STATUS_DELETING;
    });
  job->cancelled = true;
  if (job->printing) {
    ControlDespoolingJob(job->root, job->id, JOB_CONTROL_CANCEL);
    CancelTcpPortJob(job->id);
  }
  if (!job->spooling && !job->printing) {
    RemoveJob(q, job, JOB_STATUS_DELETED);
    NotifyPrinterChange(job->printer, PRINTER_CHANGE_DELETE_JOB);
  } else {
    NotifyPrinterChange(job->printer, PRINTER_CHANGE_SET_JOB);
  }
}

DWORD JobStatus(const Job& j) {
  DWORD status = 0;
  if (j.spooling) status |= JOB_STATUS_SPOOLING;
  if (j.printing) status |= JOB_STATUS_PRINTING;
  if (j.paused) status |= JOB_STATUS_PAUSED;
  if (j.error) status |= JOB_STATUS_ERROR;
  if (j.cancelled) status |= JOB_STATUS_DELETING;
  if (j.restartAsked) status |= JOB_STATUS_RESTART;
  status |= j.printerBits;
  return status;
}

// What the errors that stop a despool mean for the job, as the port and the language monitor
// report them.
const char16_t* DespoolErrorWords(DWORD error) {
  switch (error) {
    case ERROR_CONNECTION_REFUSED: return u"the printer refused the connection (is it switched off?)";
    case ERROR_HOST_UNREACHABLE:
    case ERROR_PORT_UNREACHABLE: return u"the printer cannot be reached";
    case ERROR_WRITE_FAULT: return u"the printer ended the connection before it had the whole job";
    case ERROR_SEM_TIMEOUT:
      return u"the printer took nothing for as long as a write may wait (is it in an alarm state?)";
    case ERROR_IO_DEVICE:
      return u"the printer's language monitor refused the job: the printer is in an error state or does not "
             u"answer its status requests";
    case ERROR_DISK_FULL: return u"the disk of the system root is full";
    case ERROR_CANTWRITE:
    case ERROR_WRITE_PROTECT: return u"the spool folder is read-only";
    case ERROR_ACCESS_DENIED: return u"the port's file cannot be written";
    default: return nullptr;
  }
}

// The status a monitor, an application or the despooler gave the job; for a job that failed
// without one, the error that stopped it, in words where they are known, and its number.
LPWSTR StatusText(const Job& j, InfoPacker& pk) {
  if (!j.statusText.empty()) return pk.String(j.statusText);
  if (!j.error || !j.errorCode) return nullptr;
  const std::u16string number = u"error " + Utf8ToUtf16(std::to_string(j.errorCode));
  const char16_t* words = DespoolErrorWords(j.errorCode);
  return pk.String(words ? std::u16string(words) + u" (" + number + u")" : number);
}

// The record sizes of the levels a job is read at; 0 for a level there is none of.
size_t JobFixedSize(DWORD level) {
  switch (level) {
    case 1: return sizeof(JOB_INFO_1W);
    case 2: return sizeof(JOB_INFO_2W);
    case 3: return sizeof(JOB_INFO_3);
    case 4: return sizeof(JOB_INFO_4W);
    default: return 0;
  }
}

static_assert(offsetof(JOB_INFO_4W, PagesPrinted) == offsetof(JOB_INFO_2W, PagesPrinted),
              "level 4 is level 2 with the size's high half");

// Fills one record of a level; `next` is the id of the job after it in the queue (0: none).
void FillJobInfo(const Job& j, DWORD position, DWORD next, DWORD level, InfoPacker& pk, LPBYTE out) {
  if (level == 3) {
    auto* i = reinterpret_cast<JOB_INFO_3*>(out);
    i->JobId = j.id;
    i->NextJobId = next;
    i->Reserved = 0;
    return;
  }
  if (level == 1) {
    auto* i = reinterpret_cast<JOB_INFO_1W*>(out);
    i->JobId = j.id;
    i->pPrinterName = pk.String(j.printer);
    i->pMachineName = pk.String(j.machine);
    i->pUserName = pk.String(j.user);
    i->pDocument = pk.String(j.document);
    i->pDatatype = pk.String(j.datatype);
    i->pStatus = StatusText(j, pk);
    i->Status = JobStatus(j);
    i->Priority = j.priority;
    i->Position = position;
    i->TotalPages = j.totalPages;
    i->PagesPrinted = j.pagesPrinted.load();
    i->Submitted = j.submitted;
    return;
  }
  auto* i = reinterpret_cast<JOB_INFO_2W*>(out);
  i->JobId = j.id;
  i->pPrinterName = pk.String(j.printer);
  i->pMachineName = pk.String(j.machine);
  i->pUserName = pk.String(j.user);
  i->pDocument = pk.String(j.document);
  i->pNotifyName = pk.String(j.user);
  i->pDatatype = pk.String(j.datatype);
  i->pPrintProcessor = pk.String(j.printProcessor);
  i->pParameters = pk.String(u"");
  i->pDriverName = pk.String(j.driver);
  i->pDevMode = nullptr;
  i->pStatus = StatusText(j, pk);
  i->pSecurityDescriptor = nullptr;
  i->Status = JobStatus(j);
  i->Priority = j.priority;
  i->Position = position;
  i->StartTime = 0;
  i->UntilTime = 0;
  i->TotalPages = j.totalPages;
  i->Size = j.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(j.size);
  i->Submitted = j.submitted;
  i->Time = 0;
  i->PagesPrinted = j.pagesPrinted.load();
  if (level == 4) {
    auto* i4 = reinterpret_cast<JOB_INFO_4W*>(out);
    i4->Size = DWORD(j.size);
    i4->SizeHigh = LONG(j.size >> 32);
  }
}

// The id of the job after the one at a queue position (counted from 1); 0 after the last.
DWORD NextJobId(const std::vector<std::shared_ptr<Job>>& jobs, DWORD position) {
  return position < jobs.size() ? jobs[position]->id : 0;
}

// The printer's default devmode, the settings of a job that brought none.
std::string ReadJobDevmode(HKEY printer) {
  std::string blob;
  if (!ReadBinary(printer, u"Default DevMode", &blob) || !IsStoredDevmodeValid(blob)) return std::string();
  return blob;
}

std::u16string Identity(BOOL(WINAPI* query)(LPWSTR, LPDWORD)) {
  WCHAR name[256];
  DWORD size = 256;
  if (!query(name, &size)) return std::u16string();
  return std::u16string(name);
}

// The job a handle is spooling (lock held); null with ERROR_SPL_NO_STARTDOC.
std::shared_ptr<Job> HandleJob(const PrinterHandle& h, Queue** queue) {
  Queue& q = QueueOf(h.printer);
  std::shared_ptr<Job> job = h.jobId ? FindJob(q, h.jobId) : nullptr;
  if (!job) SetLastError(ERROR_SPL_NO_STARTDOC);
  if (queue) *queue = &q;
  return job;
}

bool FinishDocument(PrinterHandle& h, bool abort) {
  SpoolerState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Queue* q = nullptr;
  std::shared_ptr<Job> job = HandleJob(h, &q);
  h.jobId = 0;
  h.pageOpen = false;
  if (!job) return false;
  job->spooling = false;
  // A metafile job written without page calls has the pages its spool file holds, as the
  // spooler counts them by reading it.
  if (!abort && !job->cancelled && job->totalPages == 0 && EqualNoCase(job->datatype, u"NT EMF 1.008"))
    job->totalPages = CountSpoolFilePages(job->spoolHost, job->size);
  // The record is ready before the spool file's lock goes with its descriptor, so that no other
  // process takes the job for one whose spooler died.
  if (!abort && !job->cancelled && SystemRootHostPath() == job->root &&
      !UpdateShadow(job->id, [&](ShadowJob& r) {
        r.status &= ~DWORD(JOB_STATUS_SPOOLING);
        r.size = job->size;
        r.totalPages = job->totalPages;
        if (r.status & JOB_STATUS_DELETING) job->cancelled = true;
      }))
    job->cancelled = true;
  if (job->fd >= 0) close(job->fd);
  job->fd = -1;
  if (abort || job->cancelled) {
    RemoveJob(*q, job, JOB_STATUS_DELETED);
    NotifyPrinterChange(h.printer, PRINTER_CHANGE_DELETE_JOB);
  } else {
    job->submittedHere = true;
    NotifyPrinterChange(h.printer, PRINTER_CHANGE_SET_JOB);
    WakeQueue(*q, h.printer);
  }
  return true;
}

}  // namespace

ZRKV_INTERNAL_NAMESPACE {
namespace spooler {

DWORD JobCount(std::u16string_view printer, bool* printing) {
  SpoolerState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Queue& q = QueueOf(printer);
  SyncQueue(q, printer);
  *printing = false;
  for (auto& j : q.jobs) *printing = *printing || j->printing;
  return DWORD(q.jobs.size());
}

void PurgeJobs(std::u16string_view printer) {
  SpoolerState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Queue& q = QueueOf(printer);
  SyncQueue(q, printer);
  std::vector<std::shared_ptr<Job>> jobs = q.jobs;
  for (auto& j : jobs) CancelJob(q, j);
}

void EndDocumentOfHandle(const std::shared_ptr<PrinterHandle>& handle) { FinishDocument(*handle, false); }

void WakePrinterQueue(std::u16string_view printer) {
  SpoolerState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  WakeQueue(QueueOf(printer), printer);
}

void DropPrinterQueue(std::u16string_view printer) {
  SpoolerState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  RootJobs& root = s.roots[SystemRootHostPath()];
  auto it = root.queues.find(Fold(printer));
  if (it == root.queues.end()) it = root.queues.emplace(Fold(printer), std::make_shared<Queue>()).first;
  SyncQueue(*it->second, printer);
  std::vector<std::shared_ptr<Job>> jobs = it->second->jobs;
  for (auto& j : jobs) CancelJob(*it->second, j);
  // A job that is still being spooled or printed goes when its writer or despooler lets go of it;
  // until then its queue stays, holding nothing but that cancelled job.
  if (it->second->jobs.empty()) root.queues.erase(it);
}

DWORD PrinterDataFromPort(std::u16string_view printer, LPCWSTR valueName, LPBYTE data, DWORD size,
                          LPDWORD needed) {
  // A monitor that asks the spooler for printer data is not asked back.
  if (PortChain::InMonitorCall()) return ERROR_FILE_NOT_FOUND;
  std::u16string name(WideView(valueName));
  DWORD returned = 0;
  BOOL ok = FALSE;
  bool asked = false;
  DWORD error = ERROR_FILE_NOT_FOUND;
  {
    std::lock_guard<std::recursive_mutex> guard(Active().lock);
    auto it = Active().chains.find({SystemRootHostPath(), Fold(printer)});
    if (it != Active().chains.end()) {
      asked = true;
      if (it->second->HasLanguageMonitor())
        ok = it->second->GetPrinterDataFromPort(0, name.data(), nullptr, 0, reinterpret_cast<LPWSTR>(data),
                                                size, &returned);
      else
        return ERROR_FILE_NOT_FOUND;
      if (!ok) error = GetLastError();
    }
  }
  if (!asked) {
    RegKey key;
    if (OpenPrinterKey(printer, &key) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
    std::u16string port = ReadStringOr(key.get(), u"Port");
    port = port.substr(0, port.find(u','));
    key.Close();
    PortChain chain;
    if (!chain.Open(printer, port, false)) return ERROR_FILE_NOT_FOUND;
    if (!chain.HasLanguageMonitor()) return ERROR_FILE_NOT_FOUND;
    ok = chain.GetPrinterDataFromPort(0, name.data(), nullptr, 0, reinterpret_cast<LPWSTR>(data), size,
                                      &returned);
    if (!ok) error = GetLastError();
  }
  // A monitor tells the size of an answer that does not fit in *returned: failing with
  // ERROR_INSUFFICIENT_BUFFER (or ERROR_MORE_DATA), or succeeding with a size beyond the room it
  // was given, as some answer a query without a buffer. Either way the caller learns that size.
  *needed = returned;
  if (!ok) {
    if (error == ERROR_INSUFFICIENT_BUFFER || error == ERROR_MORE_DATA) return ERROR_MORE_DATA;
    return ERROR_FILE_NOT_FOUND;
  }
  return returned > size ? DWORD(ERROR_MORE_DATA) : DWORD(ERROR_SUCCESS);
}

bool WaitForSpoolerIdle(DWORD timeoutMs) {
  SpoolerState& s = State();
  std::unique_lock<std::mutex> guard(s.lock);
  return s.idle.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                         [&] { return s.activeWorkers == 0; });
}

}  // namespace spooler
}  // namespace zrkv

ZRKV_BEGIN_API

DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h) return 0;
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return 0;
  }
  auto* doc = reinterpret_cast<DOC_INFO_1W*>(pDocInfo);
  if (!doc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!(h->access & (PRINTER_ACCESS_USE | PRINTER_ACCESS_ADMINISTER))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // A processor's document on a job handle is the job itself, already on its way to the port.
  if (h->despoolJob) return h->despoolJob;
  if (h->jobId) {
    SetLastError(ERROR_INVALID_PRINTER_STATE);
    return 0;
  }
  RegKey key;
  LONG rc = OpenPrinterKey(h->printer, &key);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return 0;
  }
  auto job = std::make_shared<Job>();
  job->datatype = doc->pDatatype && *doc->pDatatype ? std::u16string(WideView(doc->pDatatype))
                  : !h->datatype.empty()            ? h->datatype
                                                    : ReadStringOr(key.get(), u"Datatype", u"RAW");
  job->printProcessor = ReadStringOr(key.get(), u"Print Processor", u"winprint");
  if (!ProcessorTakesDatatype(job->printProcessor, job->datatype)) {
    SetLastError(ERROR_INVALID_DATATYPE);
    return 0;
  }
  job->devmode = h->devmode.empty() ? ReadJobDevmode(key.get()) : h->devmode;
  job->port = ReadStringOr(key.get(), u"Port");
  job->port = job->port.substr(0, job->port.find(u','));
  PortMonitor monitor;
  if (!FindPortMonitor(job->port, &monitor)) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return 0;
  }
  job->root = SystemRootHostPath();
  job->printer = h->printer;
  job->document = WideView(doc->pDocName);
  job->outputFile = WideView(doc->pOutputFile);
  job->driver = ReadStringOr(key.get(), u"Printer Driver");
  job->priority = ReadDword(key.get(), u"Default Priority", 0);
  if (!job->priority) job->priority = DEF_PRIORITY;
  job->user = Identity(GetUserNameW);
  job->machine = u"\\\\" + Identity(GetComputerNameW);
  GetSystemTime(&job->submitted);

  SpoolerState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  RootJobs& root = s.roots[job->root];
  {
    // The id is the root's, given under the queue's lock, and the job's record is there before
    // the lock goes: no other process gives the id again while the job, or the note of its end
    // that a waiter reads, is in the spool folder.
    QueueStoreLock lock;
    job->fd = CreateJobSpoolFile(&job->id, &job->spoolHost);
    if (job->fd < 0) return 0;
    // The job is this process's while it spools: the lock on its spool file says so to the
    // others (and goes with the process), the record tells them what it is.
    static std::atomic<uint64_t> serial{0};
    job->stamp = (uint64_t(GetCurrentProcessId()) << 40) ^ (uint64_t(GetTickCount()) << 16) ^ ++serial ^
                 (uint64_t(job->id) << 20);
    if (!LeaseOpenSpoolFile(job->fd) || !WriteShadow(ShadowOf(*job))) {
      close(job->fd);
      job->fd = -1;
      RemoveJobFiles(job->id);
      SetLastError(ERROR_CANTWRITE);
      return 0;
    }
  }
  // A mirror of an earlier job of that id, removed by its process, is gone with it.
  for (auto& [name, queue] : root.queues)
    std::erase_if(queue->jobs, [&](const std::shared_ptr<Job>& j) { return !j->local && j->id == job->id; });
  job->ownedHere = true;
  Queue& queue = QueueOf(h->printer);
  queue.hadOwnJobs = true;
  queue.jobs.push_back(job);
  h->jobId = job->id;
  NotifyPrinterChange(h->printer, PRINTER_CHANGE_ADD_JOB);
  return job->id;
}

BOOL WINAPI StartPagePrinter(HANDLE hPrinter) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h) return FALSE;
  if (h->despoolJob) return TRUE;
  std::lock_guard<std::mutex> guard(State().lock);
  std::shared_ptr<Job> job = HandleJob(*h, nullptr);
  if (!job) return FALSE;
  ++job->totalPages;
  h->pageOpen = true;
  // Another process of the root sees the job grow; one that deleted it stops it here.
  if (SystemRootHostPath() == job->root)
    UpdateShadow(job->id, [&](ShadowJob& r) {
      r.totalPages = job->totalPages;
      r.size = job->size;
      if (r.status & JOB_STATUS_DELETING) job->cancelled = true;
    });
  return TRUE;
}

BOOL WINAPI EndPagePrinter(HANDLE hPrinter) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h) return FALSE;
  if (h->despoolJob) {
    // A despooled page is printed when it ends: one that failed half-way is not counted.
    CountJobPage(*h);
    return TRUE;
  }
  std::lock_guard<std::mutex> guard(State().lock);
  if (!HandleJob(*h, nullptr)) return FALSE;
  h->pageOpen = false;
  return TRUE;
}

// A write that stores only part of the data succeeds with the count it stored; one that stores
// nothing fails.
BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h) return FALSE;
  if (!pcWritten || (!pBuf && cbBuf)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcWritten = 0;
  if (h->despoolJob) return WriteJobPort(*h, pBuf, cbBuf, pcWritten);
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    job = HandleJob(*h, nullptr);
  }
  if (!job) return FALSE;
  if (job->cancelled) {
    SetLastError(ERROR_PRINT_CANCELLED);
    return FALSE;
  }
  const BYTE* p = static_cast<const BYTE*>(pBuf);
  DWORD done = 0;
  while (done < cbBuf) {
    ssize_t n = write(job->fd, p + done, cbBuf - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    done += DWORD(n);
  }
  job->size += done;
  *pcWritten = done;
  if (done) NotifyPrinterChange(h->printer, PRINTER_CHANGE_WRITE_JOB);
  if (done == 0 && cbBuf) {
    SetLastError(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}

// A job's data is read through a job handle only: the despooler's print processor reads it so.
BOOL WINAPI ReadPrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pNoBytesRead) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h) return FALSE;
  if (!pNoBytesRead || (!pBuf && cbBuf)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pNoBytesRead = 0;
  if (!h->despoolJob) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return ReadJobData(*h, pBuf, cbBuf, pNoBytesRead);
}

BOOL WINAPI EndDocPrinter(HANDLE hPrinter) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h) return FALSE;
  if (h->despoolJob) return TRUE;
  return FinishDocument(*h, false) ? TRUE : FALSE;
}

BOOL WINAPI AbortPrinter(HANDLE hPrinter) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h) return FALSE;
  if (h->despoolJob) return TRUE;
  return FinishDocument(*h, true) ? TRUE : FALSE;
}

BOOL WINAPI GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                    LPDWORD pcbNeeded) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h) return FALSE;
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t fixed = JobFixedSize(Level);
  if (!fixed) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(State().lock);
  Queue& q = QueueOf(h->printer);
  SyncQueue(q, h->printer);
  DWORD position = 0;
  std::shared_ptr<Job> job;
  for (size_t i = 0; i < q.jobs.size() && !job; ++i)
    if (q.jobs[i]->id == JobId) {
      job = q.jobs[i];
      position = DWORD(i + 1);
    }
  if (!job) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A job of this process's that another process took and left waiting (it ended or died while
  // sending it, or resumed the printer and ended before its despooler took the job) is sent from
  // here when this process asks after it, instead of waiting for whatever prints next.
  if (job->submittedHere && IsReady(*job)) WakeQueue(q, h->printer);
  DWORD next = NextJobId(q.jobs, position);
  return PackInfo(pJob, cbBuf, pcbNeeded, fixed,
                  [&](InfoPacker& pk, LPBYTE out) { FillJobInfo(*job, position, next, Level, pk, out); });
}

BOOL WINAPI EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob,
                      DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h) return FALSE;
  if (!pcbNeeded || !pcReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcReturned = 0;
  // A list has the first three levels only.
  size_t fixed = Level <= 3 ? JobFixedSize(Level) : 0;
  if (!fixed) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(State().lock);
  Queue& q = QueueOf(h->printer);
  SyncQueue(q, h->printer);
  std::vector<std::pair<std::shared_ptr<Job>, DWORD>> jobs;
  for (size_t i = FirstJob; i < q.jobs.size() && jobs.size() < NoJobs; ++i)
    jobs.emplace_back(q.jobs[i], DWORD(i + 1));
  BOOL ok = PackInfo(pJob, cbBuf, pcbNeeded, fixed * jobs.size(), [&](InfoPacker& pk, LPBYTE out) {
    for (size_t i = 0; i < jobs.size(); ++i)
      FillJobInfo(*jobs[i].first, jobs[i].second, NextJobId(q.jobs, jobs[i].second), Level, pk, out + i * fixed);
  });
  if (ok) *pcReturned = DWORD(jobs.size());
  return ok;
}

BOOL WINAPI SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h) return FALSE;
  if (Level > 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (Level != 0 && !pJob) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(State().lock);
  Queue& q = QueueOf(h->printer);
  SyncQueue(q, h->printer);
  std::shared_ptr<Job> job = FindJob(q, JobId);
  if (!job) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Level == 1 || Level == 2) {
    // JOB_INFO_1W and JOB_INFO_2W share the fields that can change here up to pDocument.
    LPCWSTR document = Level == 1 ? reinterpret_cast<JOB_INFO_1W*>(pJob)->pDocument
                                  : reinterpret_cast<JOB_INFO_2W*>(pJob)->pDocument;
    LPCWSTR status = Level == 1 ? reinterpret_cast<JOB_INFO_1W*>(pJob)->pStatus
                                : reinterpret_cast<JOB_INFO_2W*>(pJob)->pStatus;
    DWORD priority = Level == 1 ? reinterpret_cast<JOB_INFO_1W*>(pJob)->Priority
                                : reinterpret_cast<JOB_INFO_2W*>(pJob)->Priority;
    if (priority && (priority < MIN_PRIORITY || priority > MAX_PRIORITY)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const std::u16string newDocument = document ? std::u16string(WideView(document)) : job->document;
    const std::u16string newStatus(WideView(status));
    const DWORD newPriority = priority ? priority : job->priority;
    if (!RecordJobControl(*job, [&](ShadowJob& r) {
          r.document = newDocument;
          r.statusText = newStatus;
          r.priority = newPriority;
        }))
      return FALSE;
    job->document = newDocument;
    job->statusText = newStatus;
    job->priority = newPriority;
  }
  switch (Command) {
    case 0: break;
    case JOB_CONTROL_PAUSE:
      // A job being sent holds where it is (its sender sees the record), keeping the port.
      if (!RecordJobControl(*job, [](ShadowJob& r) { r.status |= JOB_STATUS_PAUSED; })) return FALSE;
      job->paused = true;
      break;
    case JOB_CONTROL_RESUME:
      if (!RecordJobControl(*job, [](ShadowJob& r) { r.status &= ~DWORD(JOB_STATUS_PAUSED); })) return FALSE;
      job->paused = false;
      TakeOn(q, *job);
      WakeQueue(q, h->printer);
      break;
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE: CancelJob(q, job); break;
    case JOB_CONTROL_RESTART:
      if (!RecordJobControl(*job, [](ShadowJob& r) {
            if (IsDespoolerText(r.error)) r.statusText.clear();
            r.status &= ~DWORD(JOB_STATUS_ERROR);
            r.error = 0;
            // The process that sends the job stops and sends it again from its start.
            if (r.status & JOB_STATUS_PRINTING) r.status |= JOB_STATUS_RESTART;
          }))
        return FALSE;
      if (IsDespoolerText(job->errorCode)) job->statusText.clear();
      job->error = false;
      job->errorCode = 0;
      // The process that sends the job begins it again; one that waits is sent from here.
      if (job->printing)
        job->restartAsked = true;
      else
        TakeOn(q, *job);
      WakeQueue(q, h->printer);
      break;
    case JOB_CONTROL_SENT_TO_PRINTER:
    case JOB_CONTROL_LAST_PAGE_EJECTED:
    case JOB_CONTROL_RETAIN:
    case JOB_CONTROL_RELEASE: break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  // A cancel has told its own waiters already.
  if (Command != JOB_CONTROL_CANCEL && Command != JOB_CONTROL_DELETE)
    NotifyPrinterChange(h->printer, PRINTER_CHANGE_SET_JOB);
  return TRUE;
}

BOOL ZrkvStopDespooling(void) {
  SpoolerState& s = State();
  std::unique_lock<std::mutex> guard(s.lock);
  StopSends(s);
  if (t_despooler || WaitForDespoolersToLetGo(s, guard)) return TRUE;
  SetLastError(ERROR_TIMEOUT);
  return FALSE;
}

BOOL ZrkvGetJobEnd(HANDLE hPrinter, DWORD JobId, LPDWORD pStatus, LPDWORD pPagesPrinted) {
  std::shared_ptr<PrinterHandle> h = ReferencePrinter(hPrinter);
  if (!h) return FALSE;
  if (!pStatus) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(State().lock);
  Queue& q = QueueOf(h->printer);
  SyncQueue(q, h->printer);
  ShadowJob r;
  if (FindJob(q, JobId) || !ReadEndNote(JobId, &r) || !EqualNoCase(r.printer, h->printer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pStatus = r.status & kEndedStatusBits;
  if (pPagesPrinted) *pPagesPrinted = r.pagesPrinted;
  return TRUE;
}

ZRKV_END_API
