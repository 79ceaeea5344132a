// The print spooler's internals: where its state lives in the registry and the root, the printer
// handle table, the buffer packing of the Get/Enum calls, and the job queues.
//
// Printers, drivers, monitors and ports are kept in the registry of the current system root under
// the keys Windows uses, so every process of one root sees them. Jobs are the root's too: their
// data and shadow records stay in the root's spool folder (job_store.h); a printer handle belongs
// to the root it was opened in and is refused once another root is current.
#pragma once
#include <windows.h>
#include <winspool.h>
#include <winsplp.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/keys.h"

ZRKV_INTERNAL_NAMESPACE {
namespace spooler {

inline constexpr char16_t kPrintersKey[] = u"System\\CurrentControlSet\\Control\\Print\\Printers";
inline constexpr char16_t kDriversKey[] =
    u"System\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3";
inline constexpr char16_t kMonitorsKey[] = u"System\\CurrentControlSet\\Control\\Print\\Monitors";
inline constexpr char16_t kLocalPortsKey[] =
    u"System\\CurrentControlSet\\Control\\Print\\Monitors\\Local Port\\Ports";
inline constexpr char16_t kPerUserDevmodeKey[] = u"Printers\\DevModePerUser";
inline constexpr char16_t kWindowsKey[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
inline constexpr char16_t kDriverDataKey[] = u"PrinterDriverData";
inline constexpr char16_t kEnvironment[] = u"Windows x64";
inline constexpr char16_t kEnvironmentDirectory[] = u"C:\\Windows\\System32\\spool\\drivers\\x64";
inline constexpr char16_t kDriverDirectory[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3";
inline constexpr char16_t kSpoolDirectory[] = u"C:\\Windows\\System32\\spool\\PRINTERS";
inline constexpr char16_t kLocalMonitorName[] = u"Local Port";

// ---- Registry access ----

class RegKey {
 public:
  RegKey() = default;
  ~RegKey() { Close(); }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  LONG Open(HKEY base, std::u16string_view path, REGSAM access = KEY_READ);
  LONG Create(HKEY base, std::u16string_view path, REGSAM access = KEY_ALL_ACCESS);
  void Close();
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

bool ReadString(HKEY key, const char16_t* name, std::u16string* out);
std::u16string ReadStringOr(HKEY key, const char16_t* name, std::u16string_view fallback = u"");
DWORD ReadDword(HKEY key, const char16_t* name, DWORD fallback);
bool ReadBinary(HKEY key, const char16_t* name, std::string* out);
// A REG_MULTI_SZ as its strings.
std::vector<std::u16string> ReadMultiString(HKEY key, const char16_t* name);
LONG WriteString(HKEY key, const char16_t* name, std::u16string_view text, DWORD type = REG_SZ);
LONG WriteDword(HKEY key, const char16_t* name, DWORD value);
LONG WriteBinary(HKEY key, const char16_t* name, const void* data, size_t size);
LONG WriteMultiString(HKEY key, const char16_t* name, const std::vector<std::u16string>& texts);
// A record's values written together: WriteKeyValues creates the key under a predefined root and
// sets them all in one registry transaction, so no reader or crash sees half a record.
using KeyValue = registry::Value;
KeyValue StringValue(const char16_t* name, std::u16string_view text, DWORD type = REG_SZ);
KeyValue DwordValue(const char16_t* name, DWORD value);
KeyValue MultiStringValue(const char16_t* name, const std::vector<std::u16string>& texts);
LONG WriteKeyValues(HKEY root, std::u16string_view path, const std::vector<KeyValue>& values);
std::vector<std::u16string> SubkeyNames(HKEY key);
std::vector<std::u16string> ValueNames(HKEY key);

std::u16string Join(std::u16string_view a, std::u16string_view b);  // a + "\" + b

// Creates the spooler's keys, the built-in local monitor and its FILE: port, and the spool and
// driver folders in the current root, once per root.
bool EnsureSpoolerRoot();

// Creates a Windows folder with the folders above it that are missing.
void CreateWindowsDirectories(std::u16string_view path);

// The opening every local Enum* call shares: both count pointers present (*pcReturned zeroed),
// no server name, a known level (fixedSize non-zero). False with the Windows error otherwise.
bool BeginLocalEnum(LPCWSTR pName, size_t fixedSize, LPDWORD pcbNeeded, LPDWORD pcReturned);

// ---- Names and devmodes ----

// A printer name as AddPrinterW accepts it: not empty, at most 220 characters, no '\' or ','.
bool IsValidPrinterName(std::u16string_view name);
// A plain file name: no directory part, no drive, not "." or "..", no wildcards.
bool IsPlainFileName(std::u16string_view name);
// The last component of a Windows path.
std::u16string_view FileNamePart(std::u16string_view path);

// The number of bytes of a devmode (dmSize + dmDriverExtra) when its header is sane, else 0.
size_t DevmodeSize(const DEVMODEW* devmode);
// A stored devmode blob is used only when its header accounts for exactly its bytes.
bool IsStoredDevmodeValid(const std::string& blob);

// ---- Buffer packing ----

// Lays out the records of a Get or Enum call: the fixed records at the start of the caller's
// buffer, their strings and devmodes packed downwards from its end, each item 8-byte aligned.
// A packer without a buffer only counts, so that the same fill code gives *pcbNeeded.
class InfoPacker {
 public:
  InfoPacker(LPBYTE buffer, size_t bufferSize, size_t fixedSize);
  LPWSTR String(std::u16string_view text);
  LPBYTE Bytes(const void* data, size_t size);
  size_t Needed() const { return needed_; }

 private:
  LPBYTE buffer_;
  size_t top_;
  size_t needed_;
};

// Runs fill(packer, fixedRecords) once to size and, when the buffer is large enough, again to
// write. Returns FALSE with ERROR_INSUFFICIENT_BUFFER (and *pcbNeeded) when it is not.
template <class Fill>
BOOL PackInfo(LPBYTE buffer, DWORD cbBuf, LPDWORD pcbNeeded, size_t fixedSize, Fill fill) {
  std::vector<BYTE> scratch(fixedSize ? fixedSize : 1);
  InfoPacker sizing(nullptr, 0, fixedSize);
  fill(sizing, scratch.data());
  size_t needed = sizing.Needed();
  if (needed > 0xFFFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (pcbNeeded) *pcbNeeded = DWORD(needed);
  if (cbBuf < needed || (!buffer && needed)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (!needed) return TRUE;
  memset(buffer, 0, fixedSize);
  InfoPacker writing(buffer, cbBuf, fixedSize);
  fill(writing, buffer);
  return TRUE;
}

// ---- Printer handles ----

struct PrinterHandle {
  std::string root;        // host path of the root the handle was opened in
  bool server = false;     // opened with no printer name: the local print server
  std::u16string printer;  // the printer's name as stored
  ACCESS_MASK access = 0;
  std::u16string datatype;  // from PRINTER_DEFAULTSW; empty: the printer's
  DWORD jobId = 0;          // the job this handle is spooling, 0 when none
  bool pageOpen = false;
  std::string devmode;      // from PRINTER_DEFAULTSW, checked; empty: the printer's
  // A job handle ("<printer>, Job <id>"), which a print processor opens for the job it plays:
  // reads give the job's spooled data, writes go to the port the job is being despooled to.
  DWORD despoolJob = 0;
  uint64_t readOffset = 0;
};

HANDLE InsertPrinterHandle(std::shared_ptr<PrinterHandle> handle);
// The handle's record, or null with ERROR_INVALID_HANDLE (closed, foreign, or of another root).
std::shared_ptr<PrinterHandle> ReferencePrinterHandle(HANDLE handle);
// A printer (not server) handle, else null with ERROR_INVALID_HANDLE.
std::shared_ptr<PrinterHandle> ReferencePrinter(HANDLE handle);

// The driver's default devmode of a printer, as its interface module's DrvConvertDevMode
// (CDM_DRIVER_DEFAULT) hands it out; empty when the module gives none.
std::string DriverDefaultDevmode(LPCWSTR printerName);
// DrvPrinterEvent of the printer's interface module, when the module loads and has it.
void SendPrinterEvent(LPCWSTR printerName, INT event, LPARAM lParam);
bool RemovePrinterHandle(HANDLE handle);

// Held while a printer record is read, changed and written back, added or deleted: the record is
// many registry values, so without it a change made between the read and the write is lost, an
// update recreates a printer deleted meanwhile, and two adds of one name both succeed. A named
// mutex of the root, so the processes of one root take turns as its threads do; recursive, so
// a monitor called back on the same thread may take it again.
class PrinterRecordLock {
 public:
  PrinterRecordLock();
  ~PrinterRecordLock();
  PrinterRecordLock(const PrinterRecordLock&) = delete;
  PrinterRecordLock& operator=(const PrinterRecordLock&) = delete;

 private:
  HANDLE mutex_ = nullptr;
};

// Opens the key of a printer by name (case-insensitive); ERROR_INVALID_PRINTER_NAME when none.
LONG OpenPrinterKey(std::u16string_view name, RegKey* key, REGSAM access = KEY_READ,
                    std::u16string* storedName = nullptr);
// The default printer's name, empty when there is none.
std::u16string DefaultPrinterName();

// ---- Drivers ----

struct DriverRecord {
  std::u16string name;
  std::u16string driverPath, dataFile, configFile, helpFile;  // full paths in the driver directory
  std::vector<std::u16string> dependentFiles;                 // full paths as well
  std::u16string monitorName, defaultDataType;
};
// The installed driver of that name; false with ERROR_UNKNOWN_PRINTER_DRIVER when there is none.
bool LoadDriver(std::u16string_view name, DriverRecord* driver);
bool IsDriverEnvironment(LPCWSTR environment);
// DrvDriverEvent (with the driver's DRIVER_INFO_3W) and DrvUpgradePrinter (level 1, for one
// printer) of the driver's interface module, when the module loads and has them.
void SendDriverEvent(const DriverRecord& driver, DWORD event);
void SendDriverUpgrade(const DriverRecord& driver, const std::u16string& printer);

// ---- Print processors ----

// Whether a processor of that name (compared without case) is installed; *stored gets its name.
bool IsInstalledPrintProcessor(std::u16string_view name, std::u16string* stored);
// Loads an installed processor's module: winprint is built in, the others come from the
// processor folder. Null with the last error set.
HMODULE LoadPrintProcessorModule(std::u16string_view name);
// Whether the processor lists the datatype (a "RAW ..." variant counts as RAW).
bool ProcessorTakesDatatype(std::u16string_view processor, std::u16string_view datatype);

class PortChain;

// What the despooler hands the print processor of one job.
struct DespoolTicket {
  DWORD id = 0;
  std::string root;
  std::u16string printer, document, datatype, outputFile, processor;
  std::string devmode;    // the job's devmode, empty when it has none
  std::string spoolHost;  // the job's spool file
  uint64_t size = 0;      // its bytes and pages as its record has them: all that is sent of it
  DWORD totalPages = 0;
  PortChain* chain = nullptr;
  std::atomic<bool>* cancelled = nullptr;
  std::atomic<DWORD>* pagesPrinted = nullptr;
  // Set when the user restarts the job while it is sent: the send stops, to begin again whole.
  std::atomic<bool>* restart = nullptr;
  // Told when the port's write failed while the printer says it needs someone (paper out, a jam:
  // its status bits, as its monitor set them) and the write waits for it, and with 0 when the
  // printer takes data again.
  std::function<void(DWORD printerStatus)> printerState;
  // Moves whenever the processor reads some of the job or finishes a page: how the process's
  // exit tells a send that goes on from one that stopped.
  std::atomic<uint64_t>* progress = nullptr;
  // While set the job is paused: nothing more goes to the port, and the connection is kept for
  // the rest of the job.
  std::atomic<bool>* paused = nullptr;
  // The job's bytes the port has taken in this send: what the printer may already have of it.
  std::atomic<uint64_t>* sent = nullptr;
};
// Waits while the job is paused, until it is resumed or its send stops (a cancel or a restart).
void HoldWhilePaused(const DespoolTicket& ticket);
// The printer's status bits under which a write that failed waits for the printer: a printer
// that needs someone (paper, a jam, a door, toner, offline) takes the rest once it is seen to.
inline constexpr DWORD kPrinterWaitsStatus = PRINTER_STATUS_ERROR | PRINTER_STATUS_PAPER_JAM | PRINTER_STATUS_PAPER_OUT |
                                             PRINTER_STATUS_PAPER_PROBLEM | PRINTER_STATUS_OFFLINE |
                                             PRINTER_STATUS_OUTPUT_BIN_FULL | PRINTER_STATUS_NO_TONER |
                                             PRINTER_STATUS_USER_INTERVENTION | PRINTER_STATUS_DOOR_OPEN |
                                             PRINTER_STATUS_MANUAL_FEED;
// Plays the job through its processor onto the open chain; false with the last error.
bool PrintJobOnProcessor(const DespoolTicket& ticket);
// Whether the job's spool file is still the one its record describes: its size, and for an EMF
// spool file records that hold together, with at least one page. False with the last error set
// and *problem saying what is wrong, in words for the job's status.
bool CheckSpoolFile(const DespoolTicket& ticket, std::u16string* problem);
// The page metafiles of an EMF spool file of `size` bytes; 0 when it cannot be read or does not
// hold together.
DWORD CountSpoolFilePages(const std::string& spoolHost, uint64_t size);
// Passes a job control (pause, resume, cancel) to the processor playing that job, if one is.
void ControlDespoolingJob(const std::string& root, DWORD jobId, DWORD command);
// "<printer>, Job <id>": the printer and the job; false for any other name.
bool ParseJobHandleName(std::u16string_view name, std::u16string* printer, DWORD* jobId);
// Job handles: the job's data, and the port the job is being despooled to.
BOOL ReadJobData(PrinterHandle& h, LPVOID buffer, DWORD size, LPDWORD read);
BOOL WriteJobPort(PrinterHandle& h, const void* buffer, DWORD size, LPDWORD written);
void CountJobPage(PrinterHandle& h);
// The job a handle despools moved on (see DespoolTicket::progress).
void NoteProgress(PrinterHandle& h);

// ---- Ports and port monitors ----

inline constexpr char16_t kTcpMonitorName[] = u"Standard TCP/IP Port";
inline constexpr char16_t kTcpPortsKey[] =
    u"System\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports";
inline constexpr DWORD kDefaultRawPortNumber = 9100;

// The monitor that serves a port, with the port monitor's table.
struct PortMonitor {
  std::u16string name;
  const MONITOR* table = nullptr;
};
bool FindPortMonitor(std::u16string_view portName, PortMonitor* monitor);
const MONITOR* LocalMonitorTable();
const MONITOR* TcpMonitorTable();
// Local ports: "FILE:" (the job's output file), "NUL:", or a full Windows path in the root.
bool IsValidLocalPortName(std::u16string_view name);

// Raw TCP ports: "host:port" or "host" (port 9100); host a dotted address or a host name.
bool ParseTcpPortName(std::u16string_view name, std::string* host, DWORD* port);
bool IsRegisteredTcpPort(std::u16string_view name, std::u16string* stored);
LONG AddTcpPort(std::u16string_view name);
LONG DeleteTcpPort(std::u16string_view name);
std::vector<std::u16string> TcpPortNames();
// Makes the TCP port that carries this job of the current root give up its transfer at once.
void CancelTcpPortJob(DWORD jobId);

// The road of a job below the spooler: the language monitor that the printer's driver names
// (when it is installed) stacked on the port monitor of the printer's port, or the port monitor
// alone. Every call goes to the top of the chain.
class PortChain {
 public:
  PortChain() = default;
  ~PortChain() { Close(); }
  PortChain(const PortChain&) = delete;
  PortChain& operator=(const PortChain&) = delete;

  // Opens the port for the printer; false with the last error set. Without `wait`, a port that
  // another job holds gives ERROR_BUSY at once.
  bool Open(std::u16string_view printer, std::u16string_view port, bool wait = true);
  BOOL StartDoc(DWORD jobId, DWORD level, LPBYTE docInfo);
  BOOL Write(LPBYTE buffer, DWORD size, LPDWORD written);
  BOOL Read(LPBYTE buffer, DWORD size, LPDWORD read);
  BOOL EndDoc();
  BOOL GetPrinterDataFromPort(DWORD controlId, LPWSTR valueName, LPWSTR in, DWORD inSize,
                              LPWSTR out, DWORD outSize, LPDWORD returned);
  void Close();
  bool HasLanguageMonitor() const { return languageMonitor_; }
  // True on a thread that is inside a call into a monitor (which may call the spooler back).
  static bool InMonitorCall();

 private:
  // The port-handle calls, which both generations of the monitor table share.
  struct Calls {
    decltype(MONITOR::pfnStartDocPort) startDoc = nullptr;
    decltype(MONITOR::pfnWritePort) write = nullptr;
    decltype(MONITOR::pfnReadPort) read = nullptr;
    decltype(MONITOR::pfnEndDocPort) endDoc = nullptr;
    decltype(MONITOR::pfnClosePort) close = nullptr;
    decltype(MONITOR::pfnGetPrinterDataFromPort) getData = nullptr;
    template <class Table>
    static Calls Of(const Table& t) {
      return {t.pfnStartDocPort, t.pfnWritePort, t.pfnReadPort,
              t.pfnEndDocPort,   t.pfnClosePort, t.pfnGetPrinterDataFromPort};
    }
  };
  std::u16string printer_, port_;
  MONITOR below_{};    // the port monitor's table, as handed to a language monitor
  MONITOR2 below2_{};  // the same for a language monitor of the second generation
  Calls calls_;
  bool open_ = false, languageMonitor_ = false;
  HANDLE handle_ = nullptr;
  std::shared_ptr<void> portLock_;
};

// The language monitor a driver names, loaded once per root; null when the driver names none
// or names one that is not installed (then jobs go to the port monitor alone). *failed says
// that an installed monitor could not be loaded (the last error says why).
struct LanguageMonitor;
const MONITOR* LanguageMonitorTable(std::u16string_view driver, bool* failed,
                                    const MONITOR2** second, HANDLE* instance);

// ---- Change notifications ----

// Tells the waiters on the printer (and those on the server) that something changed.
void NotifyPrinterChange(std::u16string_view printer, DWORD change);

// ---- Jobs ----

// The number of jobs queued on a printer of the current root and whether one is printing.
DWORD JobCount(std::u16string_view printer, bool* printing);
// Cancels every job of a printer (purge, deletion).
void PurgeJobs(std::u16string_view printer);
// Ends the document a closing handle still spools.
void EndDocumentOfHandle(const std::shared_ptr<PrinterHandle>& handle);
// Starts despooling a printer's queue when it has ready jobs and the printer's stored status is
// not paused; called whenever that status may have changed.
void WakePrinterQueue(std::u16string_view printer);
// Cancels every job of a deleted printer and forgets its queue.
void DropPrinterQueue(std::u16string_view printer);
// Asks the printer's language monitor for a value the printer data does not hold
// (GetPrinterDataFromPort with ControlID 0), through the port a job holds open or one opened for
// the question. ERROR_FILE_NOT_FOUND when there is no monitor or it has no answer;
// ERROR_MORE_DATA with the answer's size in *needed when it does not fit in size bytes.
DWORD PrinterDataFromPort(std::u16string_view printer, LPCWSTR valueName, LPBYTE data, DWORD size,
                          LPDWORD needed);
// Waits until no despooler of this process has work; false on time-out. For tests and the host.
bool WaitForSpoolerIdle(DWORD timeoutMs);

}  // namespace spooler
}  // namespace zrkv
