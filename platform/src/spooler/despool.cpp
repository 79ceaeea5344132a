// Despooling a job through its print processor: the processor's module is loaded, opened for
// the job, asked to print the document "<printer>, Job <id>" and closed. The processor reads the
// job through a job handle of that name and writes what the printer gets through the same kind
// of handle, which ends at the port chain the despooler opened for the job.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "gdi/journal/spool_file.h"
#include "kernel/sysroot.h"
#include "kernel/utf.h"
#include "spooler/spooler.h"

using namespace zrkv;
using namespace zrkv::spooler;

namespace {

template <class F>
F Export(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The processor entry points of one loaded module.
struct Processor {
  HMODULE module = nullptr;
  PFN_ENUMPRINTPROCESSORDATATYPESW enumDatatypes = nullptr;
  PFN_OPENPRINTPROCESSOR open = nullptr;
  PFN_PRINTDOCUMENTONPRINTPROCESSOR print = nullptr;
  PFN_CONTROLPRINTPROCESSOR control = nullptr;
  PFN_CLOSEPRINTPROCESSOR close = nullptr;
  ~Processor() {
    if (module) FreeLibrary(module);
  }
  bool Load(std::u16string_view name) {
    module = LoadPrintProcessorModule(name);
    if (!module) return false;
    enumDatatypes = Export<PFN_ENUMPRINTPROCESSORDATATYPESW>(module, "EnumPrintProcessorDatatypesW");
    open = Export<PFN_OPENPRINTPROCESSOR>(module, "OpenPrintProcessor");
    print = Export<PFN_PRINTDOCUMENTONPRINTPROCESSOR>(module, "PrintDocumentOnPrintProcessor");
    control = Export<PFN_CONTROLPRINTPROCESSOR>(module, "ControlPrintProcessor");
    close = Export<PFN_CLOSEPRINTPROCESSOR>(module, "ClosePrintProcessor");
    if (!enumDatatypes || !open || !print || !close) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return false;
    }
    return true;
  }
};

// The jobs being played now, by root and id: what their job handles read and write.
struct Despooling {
  const DespoolTicket* ticket = nullptr;
  HANDLE processor = nullptr;
  PFN_CONTROLPRINTPROCESSOR control = nullptr;
};
struct DespoolingTable {
  std::recursive_mutex lock;
  std::map<std::pair<std::string, DWORD>, Despooling> jobs;
};
DespoolingTable& Table() {
  static auto* table = new DespoolingTable;
  return *table;
}

// The processor's datatypes (level 1).
std::vector<std::u16string> Datatypes(Processor& p, std::u16string_view name) {
  std::u16string processor(name);
  DWORD needed = 0, count = 0;
  p.enumDatatypes(nullptr, processor.data(), 1, nullptr, 0, &needed, &count);
  std::vector<std::u16string> out;
  if (needed == 0 || needed > (1u << 20)) return out;
  std::vector<BYTE> b(needed);
  if (!p.enumDatatypes(nullptr, processor.data(), 1, b.data(), needed, &needed, &count)) return out;
  if (size_t(count) * sizeof(DATATYPES_INFO_1W) > b.size()) return out;
  for (DWORD i = 0; i < count; ++i) {
    LPWSTR s = reinterpret_cast<DATATYPES_INFO_1W*>(b.data())[i].pName;
    if (s) out.emplace_back(WideView(s));
  }
  return out;
}

bool Takes(const std::vector<std::u16string>& types, std::u16string_view datatype) {
  for (const auto& t : types)
    if (EqualNoCase(t, datatype)) return true;
  // "RAW [FF appended]" and the like are raw data to a processor that plays RAW.
  if (datatype.size() > 3 && EqualNoCase(datatype.substr(0, 4), u"RAW "))
    for (const auto& t : types)
      if (EqualNoCase(t, u"RAW")) return true;
  return false;
}

}  // namespace

ZRKV_INTERNAL_NAMESPACE {
namespace spooler {

bool ProcessorTakesDatatype(std::u16string_view processor, std::u16string_view datatype) {
  // The size query of the processor's datatypes fails by design; a call that goes on to succeed
  // leaves the caller's last error as it was.
  const DWORD saved = GetLastError();
  Processor p;
  if (!p.Load(processor)) return false;
  if (!Takes(Datatypes(p, processor), datatype)) return false;
  SetLastError(saved);
  return true;
}

bool ParseJobHandleName(std::u16string_view name, std::u16string* printer, DWORD* jobId) {
  static constexpr std::u16string_view kJob = u", Job ";
  size_t at = name.rfind(kJob);
  if (at == std::u16string_view::npos || at == 0) return false;
  std::u16string_view digits = name.substr(at + kJob.size());
  if (digits.empty() || digits.size() > 9) return false;
  DWORD id = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return false;
    id = id * 10 + DWORD(c - u'0');
  }
  if (id == 0) return false;
  *printer = std::u16string(name.substr(0, at));
  *jobId = id;
  return true;
}

bool PrintJobOnProcessor(const DespoolTicket& ticket) {
  Processor p;
  if (!p.Load(ticket.processor)) return false;
  if (!Takes(Datatypes(p, ticket.processor), ticket.datatype)) {
    SetLastError(ERROR_INVALID_DATATYPE);
    return false;
  }
  std::u16string printer = ticket.printer, datatype = ticket.datatype, document = ticket.document,
                 output = ticket.outputFile, parameters;
  std::string devmode = ticket.devmode;
  PRINTPROCESSOROPENDATA open{devmode.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(devmode.data()),
                              datatype.data(),
                              parameters.data(),
                              document.data(),
                              ticket.id,
                              output.empty() ? nullptr : output.data(),
                              printer.data()};
  const auto slot = std::make_pair(ticket.root, ticket.id);
  {
    std::lock_guard<std::recursive_mutex> guard(Table().lock);
    Table().jobs[slot] = Despooling{&ticket, nullptr, p.control};
  }
  HANDLE h = p.open(printer.data(), &open);
  bool ok = h != nullptr;
  if (ok) {
    {
      std::lock_guard<std::recursive_mutex> guard(Table().lock);
      Table().jobs[slot].processor = h;
    }
    // A cancel that came before the processor had a handle reaches it now.
    if (ticket.cancelled->load() && p.control) p.control(h, JOB_CONTROL_CANCEL);
    WCHAR number[16];
    wsprintfW(number, u"%u", unsigned(ticket.id));
    std::u16string name = printer + u", Job " + std::u16string(WideView(number));
    ok = p.print(h, name.data()) != FALSE;
  }
  DWORD error = GetLastError();
  {
    std::lock_guard<std::recursive_mutex> guard(Table().lock);
    Table().jobs.erase(slot);
  }
  if (h) p.close(h);
  SetLastError(error);
  return ok;
}

namespace {

// How often a write that the printer's state failed is asked again, and how often the wait
// looks for a delete or a restart.
constexpr DWORD kWriteRetryMs = 500, kWriteRetryStepMs = 50;
// How often a paused job looks for its resume.
constexpr DWORD kPauseStepMs = 20;

// The errors of a port whose printer is there but takes nothing now (a write's time-out, the
// monitor's refusal while the printer is in an error state); a connection that broke, a device
// that went or a cancel are no printer to wait for.
bool IsPrinterWaitError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:  // a part of the monitor's header went, the rest goes at the next write
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT:
    case ERROR_IO_DEVICE:
    case ERROR_NOT_READY:
    case ERROR_BUSY:
    case ERROR_OUT_OF_PAPER: return true;
    default: return false;
  }
}

// The printer's status as its monitor last set it.
DWORD PrinterStatusOf(const std::u16string& printer) {
  RegKey k;
  return OpenPrinterKey(printer, &k) == ERROR_SUCCESS ? ReadDword(k.get(), u"Status", 0) : 0;
}

std::u16string Number(uint64_t n) {
  std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

// The whole of a file; false when it cannot be read or is not `size` bytes long.
bool ReadSpoolBytes(int fd, uint64_t size, std::vector<uint8_t>* bytes) {
  if (size > SIZE_MAX) return false;
  bytes->resize(size_t(size));
  size_t done = 0;
  while (done < bytes->size()) {
    ssize_t n = pread(fd, bytes->data() + done, bytes->size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  uint8_t more;
  ssize_t n;
  do n = pread(fd, &more, 1, off_t(done));
  while (n < 0 && errno == EINTR);
  return n == 0;
}

}  // namespace

bool CheckSpoolFile(const DespoolTicket& ticket, std::u16string* problem) {
  problem->clear();
  int fd = open(ticket.spoolHost.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const bool missing = errno == ENOENT;
    *problem = missing ? u"spool file missing" : u"spool file cannot be read";
    SetLastError(missing ? ERROR_FILE_NOT_FOUND : ERROR_READ_FAULT);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    *problem = u"spool file cannot be read";
    SetLastError(ERROR_READ_FAULT);
  } else if (uint64_t(st.st_size) != ticket.size) {
    *problem = u"spool file changed since it was spooled: " + Number(uint64_t(st.st_size)) +
               u" bytes, its record says " + Number(ticket.size);
    SetLastError(ERROR_FILE_CORRUPT);
    ok = false;
  } else if (EqualNoCase(ticket.datatype, u"NT EMF 1.008")) {
    // Its records must hold together. Its count of pages is its own: the record's counts the
    // page calls of the application, which need not make one per page metafile, or any.
    std::vector<uint8_t> bytes;
    journal::SpoolFileIndex index;
    if (!ReadSpoolBytes(fd, ticket.size, &bytes)) {
      *problem = u"spool file changed while it was checked";
      ok = false;
    } else if (!journal::ParseSpoolFile(bytes.data(), bytes.size(), &index)) {
      *problem = u"spool file is damaged: its records do not hold together";
      ok = false;
    } else if (index.pages.empty()) {
      *problem = u"spool file holds no page";
      ok = false;
    }
    if (!ok) SetLastError(ERROR_FILE_CORRUPT);
  }
  close(fd);
  return ok;
}

DWORD CountSpoolFilePages(const std::string& spoolHost, uint64_t size) {
  int fd = open(spoolHost.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<uint8_t> bytes;
  journal::SpoolFileIndex index;
  const bool read = ReadSpoolBytes(fd, size, &bytes);
  close(fd);
  if (!read || !journal::ParseSpoolFile(bytes.data(), bytes.size(), &index)) return 0;
  return index.pages.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(index.pages.size());
}

void ControlDespoolingJob(const std::string& root, DWORD jobId, DWORD command) {
  std::lock_guard<std::recursive_mutex> guard(Table().lock);
  auto it = Table().jobs.find({root, jobId});
  if (it != Table().jobs.end() && it->second.processor && it->second.control)
    it->second.control(it->second.processor, command);
}

BOOL ReadJobData(PrinterHandle& h, LPVOID buffer, DWORD size, LPDWORD read) {
  std::string spool;
  uint64_t limit = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(Table().lock);
    auto it = Table().jobs.find({h.root, h.despoolJob});
    if (it == Table().jobs.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (it->second.ticket->cancelled->load()) {
      SetLastError(ERROR_PRINT_CANCELLED);
      return FALSE;
    }
    spool = it->second.ticket->spoolHost;
    limit = it->second.ticket->size;
  }
  // The job is the bytes its record counts: a file that grew since is not read past them, and
  // one that lost some fails the read instead of ending the job early.
  if (h.readOffset >= limit) return TRUE;
  if (limit - h.readOffset < size) size = DWORD(limit - h.readOffset);
  int fd = open(spool.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  ssize_t got;
  do got = pread(fd, buffer, size, off_t(h.readOffset));
  while (got < 0 && errno == EINTR);
  close(fd);
  if (got < 0) {
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
  }
  if (got == 0 && size > 0) {
    SetLastError(ERROR_FILE_CORRUPT);
    return FALSE;
  }
  h.readOffset += uint64_t(got);
  *read = DWORD(got);
  if (got > 0) NoteProgress(h);
  return TRUE;
}

void HoldWhilePaused(const DespoolTicket& ticket) {
  while (ticket.paused && ticket.paused->load() && !ticket.cancelled->load() &&
         !(ticket.restart && ticket.restart->load()))
    Sleep(kPauseStepMs);
}

BOOL WriteJobPort(PrinterHandle& h, const void* buffer, DWORD size, LPDWORD written) {
  DespoolTicket ticket;  // what the writes need of it, copied under the table's lock
  {
    std::lock_guard<std::recursive_mutex> guard(Table().lock);
    auto it = Table().jobs.find({h.root, h.despoolJob});
    if (it == Table().jobs.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    const DespoolTicket& t = *it->second.ticket;
    ticket.chain = t.chain;
    ticket.cancelled = t.cancelled;
    ticket.restart = t.restart;
    ticket.paused = t.paused;
    ticket.sent = t.sent;
    ticket.printerState = t.printerState;
    ticket.printer = t.printer;
  }
  PortChain* chain = ticket.chain;
  std::atomic<bool>* cancelled = ticket.cancelled;
  std::atomic<bool>* restart = ticket.restart;
  const std::function<void(DWORD)>& printerState = ticket.printerState;
  const std::u16string& printer = ticket.printer;
  auto stopped = [&] { return cancelled->load() || (restart && restart->load()); };
  const BYTE* p = static_cast<const BYTE*>(buffer);
  DWORD done = 0;
  bool waiting = false;  // the job shows the printer's state
  while (done < size) {
    // A pause stops the data where it is, mid-buffer as between pages; the port keeps the
    // connection, and the rest follows it on the resume.
    HoldWhilePaused(ticket);
    if (stopped()) {
      SetLastError(ERROR_PRINT_CANCELLED);
      break;
    }
    DWORD n = 0;
    BOOL ok = chain->Write(const_cast<BYTE*>(p + done), size - done, &n);
    DWORD error = GetLastError();
    // What the port took is taken, whether or not the write went through.
    n = n > size - done ? size - done : n;
    done += n;
    if (ticket.sent) *ticket.sent += n;
    if (ok) {
      if (waiting && n > 0) {
        if (printerState) printerState(0);
        waiting = false;
      }
      // A port that takes nothing for now is asked again; a cancel ends the wait.
      if (n == 0) Sleep(1);
      continue;
    }
    if (stopped()) {
      SetLastError(ERROR_PRINT_CANCELLED);
      break;
    }
    // A printer that needs someone (out of paper, jammed) fails the write until it is seen to;
    // the write is asked again from the first byte not taken, for as long as the printer says
    // so. A port that is gone, or a printer that says nothing of the kind, fails the job.
    const DWORD status = IsPrinterWaitError(error) ? PrinterStatusOf(printer) & kPrinterWaitsStatus : 0;
    if (!status) {
      SetLastError(error);
      break;
    }
    if (printerState) printerState(status);
    waiting = true;
    for (DWORD slept = 0; slept < kWriteRetryMs && !stopped(); slept += kWriteRetryStepMs) Sleep(kWriteRetryStepMs);
  }
  if (waiting && printerState) printerState(0);
  *written = done;
  if (restart && restart->load()) return FALSE;
  return done == size || (done > 0 && !cancelled->load()) ? TRUE : FALSE;
}

void NoteProgress(PrinterHandle& h) {
  std::lock_guard<std::recursive_mutex> guard(Table().lock);
  auto it = Table().jobs.find({h.root, h.despoolJob});
  if (it != Table().jobs.end() && it->second.ticket->progress) ++*it->second.ticket->progress;
}

void CountJobPage(PrinterHandle& h) {
  std::lock_guard<std::recursive_mutex> guard(Table().lock);
  auto it = Table().jobs.find({h.root, h.despoolJob});
  if (it != Table().jobs.end() && it->second.ticket->pagesPrinted) ++*it->second.ticket->pagesPrinted;
  NoteProgress(h);
}

}  // namespace spooler
}  // namespace zrkv
