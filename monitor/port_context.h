// The language monitor's per-port state and the routines that share it.
//
// One PortContext per open port, in one process-wide list guarded by MonitorLock. The monitor
// speaks 8-bit ANSI text throughout; the UTF-16 names the spooler passes are converted on entry.
#pragma once
#include <windows.h>
#include <winspool.h>
#include <winsplp.h>

#include <cstddef>
#include <cstdint>

#include "shared_status.h"

// The SNMP client's records (zrkv_snmp_client.h).
struct SnmpRequest;
struct SnmpVarBind;

namespace zrdmn {

constexpr DWORD kPortSignature = 0x5A52;

// PortFlags.
enum : DWORD {
  PF_DOC_ACTIVE = 0x1,
  PF_PORT_OPEN = 0x10,
  PF_STATUS_CAPABLE = 0x20,
  PF_PRINTER_SILENT = 0x40,  // the job's writes have taken nothing since silentSince
  PF_WRITE_FAILING = 0x80,
  PF_REPLY_PENDING = 0x100,
  PF_HEADER_WRITTEN = 0x400,
  PF_PRINTER_STATUS_SET = 0x800,
  PF_FIRST_WRITE = 0x1000,
  PF_CHECK_REQUESTED = 0x2000,
  PF_ERROR_STATE = 0x4000,
  PF_USER_CANCELLED = 0x8000,
  PF_POLL_RUNNING = 0x10000,
  PF_POLL_KEEP = 0x20000,
  PF_POLL_WAITING = 0x80000,
  PF_LAUNCHER_RUNNING = 0x100000,
  PF_LAUNCHER_KEEP = 0x200000,
  PF_LAUNCHER_WAITING = 0x800000,
  PF_LAUNCH_REQUEST = 0x2000000,
  PF_ADJUST_DCS_JOB = 0x4000000,
  PF_WARNING_DAY_SET = 0x8000000,
};

// Cleared by StartDocPort once the port monitor has taken the document; PF_FIRST_WRITE is set.
constexpr DWORD kStartDocClearMask = PF_WRITE_FAILING | PF_PRINTER_SILENT | PF_REPLY_PENDING | PF_HEADER_WRITTEN |
                                     PF_PRINTER_STATUS_SET | PF_CHECK_REQUESTED | PF_ERROR_STATE |
                                     PF_USER_CANCELLED | PF_POLL_WAITING | PF_ADJUST_DCS_JOB |
                                     PF_WARNING_DAY_SET;

// Memory values a query asked for while a document was open, asked of the printer at its end.
enum : DWORD { DEFER_INSTALLED_MEMORY = 0x1, DEFER_AVAILABLE_MEMORY = 0x2 };

// What a memory query may learn of an open document without MonitorLock, which a write to a slow
// printer can hold for seconds (questionState; 0 while no document is open).
enum : LONG { QS_DOC_OPEN = 0x1, QS_MEMORY_ASKABLE = 0x2 };

// Writer flags.
constexpr DWORD WF_WRITER_RUNNING = 0x40000;

// PortClass and PortSubtype.
enum : DWORD {
  PORTCLASS_PARALLEL = 1,
  PORTCLASS_USB = 0x20000000,
  PORTCLASS_UNC = 0x40000000,
  PORTCLASS_NETWORK = 0x80000000,
  PORTSUB_LPT = 1,
  PORTSUB_USB = 0x20020000,
  PORTSUB_ZR1USB = 0x20010000,
  PORTSUB_UNC = 0x40000000,
  PORTSUB_NETWORK = 0x80000000,
  PORTSUB_DOTTED = 0x80010000,
};

// Language bits of a device ID's command set.
constexpr DWORD LANG_PJL = 0x2;

// Pseudo status codes (no PJL codes).
constexpr DWORD CODE_HEADER_FAILED = 65537;
constexpr DWORD CODE_NO_RESPONSE = 65538;
constexpr DWORD STATUS_READY = 10001;
// No new status from a poll yet; the code of a printer that is not status-capable.
constexpr DWORD STATUS_NONE = 0x7FFFFFFF;
constexpr DWORD STATUS_UNKNOWN = 0x20000;

// Device controls passed to the port monitor's GetPrinterDataFromPort as ControlID.
enum : DWORD {
  IOCTL_PAR_QUERY_INFORMATION = 0x160004,
  IOCTL_PAR_QUERY_DEVICE_ID = 0x16000C,
  IOCTL_IEEE1284_GET_MODE = 0x160014,
  IOCTL_IEEE1284_NEGOTIATE = 0x160018,
  IOCTL_PAR_GET_DEVICE_CAPS = 0x160024,
  IOCTL_USBPRINT_VENDOR_SET_COMMAND = 0x220038,
  IOCTL_USBPRINT_VENDOR_GET_COMMAND = 0x22003C,
  IOCTL_USBPRINT_SOFT_RESET = 0x220040,
  IOCTL_SERIAL_SET_TIMEOUTS = 0x1B001C,
  IOCTL_SERIAL_GET_TIMEOUTS = 0x1B0020,
};

// The serial time-out record the parallel class driver reads and writes (20 bytes).
struct SerialTimeouts {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
static_assert(sizeof(SerialTimeouts) == 20);

struct RegistryWriteRequest;
struct RegistryWriter;
struct SessionProcess;

struct PortContext {
  DWORD signature;
  DWORD size;
  PortContext* next;
  char* portName;
  DWORD flags;
  char* printerName;
  DWORD jobKind;
  DWORD jobId;
  DWORD level;
  DWORD statusFeaturesOff;
  DWORD portClass;
  DWORD portSubtype;
  HANDLE portMonitorHandle;
  HANDLE printerHandle;
  BYTE printerAccess;
  HANDLE pollEvent;
  DWORD publishedStatus;
  DWORD statusCode;
  DWORD secondaryCode;
  DWORD online;
  DWORD languageBits;
  DWORD headerBytesSent;
  DWORD headerDone;
  DWORD headerStepFailed;
  DWORD networkPort;
  DWORD snmpState;
  char* networkModuleDirectory;
  char* printerAddress;
  HMODULE winsock;
  FARPROC wsaStartup, wsaCleanup, wsaSocket, wsaIoctl, closeSocket;
  HMODULE snmpModule;
  DWORD snmpClient;
  FARPROC snmpOpenPort, snmpPostMessage, snmpClosePort;
  DWORD snmpResult;
  void* snmpResponse;
  DWORD localPollInterval;
  DWORD networkPollInterval;
  MONITOR portMonitor;
  HANDLE sharedMapping;
  SharedPortStatus* shared;
  SECURITY_ATTRIBUTES sharedSecurity;
  HANDLE portMutex;
  HANDLE launcherEvent;
  DWORD writerFlags;
  RegistryWriter* writer;
  HANDLE launcherThread;
  LONG parallelNegotiated;
  WORD parallelCaps, savedReadMode, savedWriteMode;
  DWORD busyTimeout;
  DWORD failureStreakStart;
  DWORD silentSince;
  OSVERSIONINFOA version;
  DWORD readChunk;
  char* statusProgramPath;
  char* statusMonitorPath;
  char* printerCode;
  char* statusMonitorSupportCode;
  char* getIpDll;
  LONG manualDuplex;
  LONG adjustDcs;
  LONG usbBufferClear;
  LONG statusRequest;
  DWORD warningMode;
  DWORD headerMode;
  PROCESS_INFORMATION statusProgram;
  SessionProcess* sessions;
  DWORD launchResult;
  DWORD lastJobEnd;
  DWORD continuousJobInterval;
  DWORD warningDispConfirmTime;
  volatile LONG deferredQueries;  // DEFER_* bits: memory values asked for while the document was open
  DWORD unansweredQueries;  // DEFER_* bits: asked, not answered yet (kept past the port's close)
  DWORD reaskedQueries;  // DEFER_* bits: carried from the last connection, asked again on this one
  volatile LONG questionState;  // QS_* bits, set by the document path, read without MonitorLock
  char portNameText[1];  // the OEM port name, NUL-terminated, allocated behind the record
};

// ---- Process-wide state (monitor_entry.cpp) ----

extern CRITICAL_SECTION MonitorLock;
extern PortContext* PortList;
extern HMODULE MonitorModule;
// Replies of every port are read here, under MonitorLock only.
constexpr DWORD kReplyBufferSize = 0x10000;
extern BYTE ReplyBuffer[kReplyBufferSize];

// Enters MonitorLock for a scope.
struct MonitorLockScope {
  MonitorLockScope() { EnterCriticalSection(&MonitorLock); }
  ~MonitorLockScope() { LeaveCriticalSection(&MonitorLock); }
  MonitorLockScope(const MonitorLockScope&) = delete;
  MonitorLockScope& operator=(const MonitorLockScope&) = delete;
};

// Makes sure MonitorLock exists (InitializeMonitorEx; also the tests of the static library).
void EnsureMonitorLock();

PortContext* FindPortContext(PortContext* list, const char* portName);
PortContext* CreatePortContext(const char* portName, const char* printerName);
void DestroyPortContext(PortContext* context);

BOOL WINAPI OpenPortEx(LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle, LPMONITOR pMonitor);
BOOL WINAPI ReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
BOOL WINAPI ClosePort(HANDLE hPort);
BOOL WINAPI GetPrinterDataFromPort(HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer,
                                   DWORD cbInBuffer, LPWSTR lpOutBuffer, DWORD cbOutBuffer,
                                   LPDWORD lpcbReturned);
BOOL FillMonitorTable(LPMONITOR table);

// ---- Services (services.cpp) ----

enum WindowsPlatform : DWORD { WIN_9X = VER_PLATFORM_WIN32_WINDOWS, WIN_NT = VER_PLATFORM_WIN32_NT };
int IsWindowsAtLeast(const PortContext* context, DWORD platform, DWORD major, DWORD minor, DWORD servicePack);
PRINTER_INFO_2A* GetPrinterInfo2(const char* printerName);
PRINTER_INFO_5A* GetPrinterInfo5(const char* printerName);
PRINTER_INFO_2A* QueryPrinterInfo2(HANDLE printer);
int OpenPrinterForStatus(PortContext* context);
void ClosePrinterForStatus(PortContext* context);
DWORD GetPrinterDriverName(const char* printerName, char* buffer, DWORD size);
int GetDriverDirectory(PortContext* context, char* buffer, DWORD* length);
void ClassifyPort(const char* printerName, const char* portName, DWORD* portClass, DWORD* subtype);
int ReadRegistryValue(HKEY root, const char* path, const char* name, void* buffer, DWORD* size);
int ReadDriverDataValue(const char* printerName, const char* name, void* buffer, DWORD* size);
int ReadSoftwareValue(const char* printerName, const char* name, void* buffer, DWORD* size);
int ReadUserDword(const char* name, const char* keyPart, DWORD* value);
int WriteUserDword(const char* name, const char* keyPart, DWORD value);
int DeleteUserValue(const char* name, const char* keyPart);
int FindCapabilityFile(PortContext* context, const char* driverName);
int FreeCapabilityValues(PortContext* context);
int ReadStatusMonitorPath(PortContext* context);
int FindLibraryPath(const char* name, char* found, DWORD size);
int GetModuleDirectory(char* buffer, DWORD* length);
int PathExists(const char* path);
char* DuplicateString(const char* text);
void FreeString(char* text);
int CompareBytes(const void* a, const void* b, DWORD count);
const char* FindChar(const char* text, char c);
char* TrimPortName(char* text);
// The printer's PrinterDriverData key path for a printer name; false when it does not fit.
bool DriverDataKey(const char* printerName, char* path, DWORD size);
// A DWORD setting of the PrinterDriverData key, or the default when it is missing or empty.
DWORD ReadDriverDataDword(const char* printerName, const char* name, DWORD defaultValue);

// ---- Port I/O (port_io.cpp) ----

DWORD ReadPortChunked(PortContext* context, BYTE* buffer, DWORD size, DWORD* count);
DWORD ReadPortReply(PortContext* context, BYTE* buffer, DWORD size, DWORD* count);
int WaitForReply(PortContext* context, BYTE* buffer, DWORD size, DWORD* count, DWORD timeoutMs);
int WritePortRaw(PortContext* context, const void* bytes, DWORD length);
DWORD UsbReplyPending(PortContext* context, DWORD* pending);
BOOL UsbClearBuffer(PortContext* context);
int IsParallelPrinterPresent(PortContext* context);
int QueryLocalCapability(PortContext* context);
// A device control through the port monitor; FALSE with ERROR_INVALID_PARAMETER without one.
BOOL PortControl(PortContext* context, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                 DWORD* returned);

// ---- Device IDs (device_id.cpp) ----

constexpr int kMaxCommandSet = 8;
struct DeviceIdRecord {
  char* commandSet[kMaxCommandSet];
  int count;
  char* manufacturer;
};
void ParseDeviceId(char* text, DeviceIdRecord* record);
void LanguageBitsFromName(const char* name, DWORD* bits);

// ---- Network status (network_status.cpp) ----

// Unless said otherwise these are entered without MonitorLock: they wait for the SNMP client,
// whose callback takes it.
int DetectNetworkPort(PortContext* context);  // MonitorLock may be held
int BindSnmpClient(PortContext* context);
int ReleaseSnmpClient(PortContext* context);
int IsSnmpClientPresent(PortContext* context);  // MonitorLock may be held
int LoadWinsock(PortContext* context);          // MonitorLock may be held
void UnloadWinsock(PortContext* context);       // MonitorLock may be held
int IsNetworkUp(PortContext* context);
int CheckNetworkReady(PortContext* context);
// MonitorLock is held.
int PostSnmpRequest(PortContext* context, SnmpVarBind* bindings, DWORD count, DWORD pduType);
void WINAPI SnmpResponseCallback(void* callbackContext, SnmpRequest* response);
// 1 with the response kept in the context (free it with FreeSnmpResponse under MonitorLock).
int SnmpGet(PortContext* context, DWORD pduType, const char* oid, DWORD valueType, DWORD length, void* data);
// The monitor's own copy of a client's response in one global block; null for a response that
// is malformed or too large, or when memory runs out.
void* CopySnmpResponse(const SnmpRequest* response);
void FreeSnmpResponse(PortContext* context);  // MonitorLock is held
int QueryNetworkCapability(PortContext* context);
int QueryNetworkStatus(PortContext* context, DWORD* code, DWORD* secondary, DWORD* online);
// The network side of a poll; MonitorLock is held on entry and return and left while it waits.
void PollNetworkOnce(PortContext* context, DWORD* code, DWORD* secondary, DWORD* online);
DWORD SnmpClientError(int result);
DWORD SnmpErrorStatusError(DWORD status);

// ---- Descriptors (security.cpp) ----

int BuildSecurityDescriptor(DWORD count, PSID* sids, const DWORD* masks, const DWORD* flags, PSID group,
                            PSECURITY_DESCRIPTOR* out);
PSECURITY_DESCRIPTOR BuildWorldDescriptor(DWORD mask);
// The descriptor of the shared block and the port mutex: SYSTEM and interactive users only.
PSECURITY_DESCRIPTOR BuildPortObjectDescriptor(DWORD mask);

// ---- The PJL status layer (pjl_status.cpp) ----

struct StatusLookup {
  DWORD code;
  DWORD status;
  DWORD level;
};
struct ExactStatusRow {
  DWORD code, status, level;
};
struct RangeStatusRow {
  DWORD low, high, status, level;
};

enum : DWORD {
  STATUS_LV_NORMAL = 0,
  STATUS_LV_WARNING = 0x10000,
  STATUS_LV_WARNING_LIFE = 0x10001,
  STATUS_LV_WARNING_NEARLIFE = 0x10002,
  STATUS_LV_WARNING_CHECK = 0x10004,
  STATUS_LV_WARNING_NEAR = 0x10008,
  STATUS_LV_WARNING_BG = 0x10010,
  STATUS_LV_ALARM = 0x100000,
  STATUS_LV_FATAL_ERROR = 0x1000000,
};

extern const ExactStatusRow kTableA[];
extern const RangeStatusRow kTableBRanges[];
extern const ExactStatusRow kTableBExact[];
extern const RangeStatusRow kTableCRanges[];
extern const ExactStatusRow kTableCExact[];

constexpr DWORD kStatusBufferSize = 256;
DWORD BuildPjlStatusHeader(const PortContext* context, BYTE* buffer, DWORD size);
int WriteStatusHeader(PortContext* context, DWORD* headerBytesSent);
DWORD BuildStatusQuery(const PortContext* context, BYTE* buffer, DWORD size);
int SendStatusQuery(PortContext* context);
int FindStatusCode(DWORD code, const RangeStatusRow* ranges, const ExactStatusRow* exact, StatusLookup* out);
int LookupStatusCode(DWORD code, DWORD online, StatusLookup* out);
DWORD SelectReportedCode(DWORD code, DWORD secondary, DWORD online);
DWORD PublishPrinterStatus(PortContext* context, DWORD code, DWORD online);
int UpdateStatusFromPjlReply(PortContext* context, const BYTE* reply, DWORD* length, DWORD* code,
                             DWORD* secondary, DWORD* online);
int ApplyPjlReply(PortContext* context, const BYTE* reply, DWORD* length);
LONG QueryInstalledMemory(PortContext* context);
LONG QueryAvailableMemory(PortContext* context);
// Asks the memory values of `ask` (DEFER_* bits) together and reads their answers, and those of
// `listen` (asked before), for at most limitMs from the first write; every answer that comes is
// kept with the printer's data. The bits answered.
DWORD AskMemoryValues(PortContext* context, DWORD ask, DWORD listen, DWORD limitMs);
// Writes the memory questions of `wanted` without waiting for their answers, closed by a UEL when
// a job's data follows them; the bytes sent.
DWORD SendMemoryQuestions(PortContext* context, DWORD wanted, bool aheadOfData, DWORD limitMs);
// Keeps every memory answer of `wanted` that a reply holds with the printer's data, so that an
// answer that comes after its question's wait still serves the next question. The bits found.
DWORD KeepMemoryAnswers(PortContext* context, const BYTE* reply, DWORD length, DWORD wanted);
int QueryAdjustDcs(PortContext* context, BYTE* out, DWORD capacity, DWORD* outLength);
int ExtractAdjustDcsReply(PortContext* context, const BYTE* reply, DWORD length, BYTE* out, DWORD capacity,
                          DWORD* outLength);
// The value of a memory reply chunk: 1 with *value when the echo was found (-1 for a bad or
// missing key line), 0 when the chunk holds no echo.
int ScanMemoryReply(const BYTE* reply, DWORD length, const char* query, const char* key, LONG* value);
// The position and length of the density-adjustment value in a reply; 0 when there is none.
int ScanAdjustDcsReply(const BYTE* reply, DWORD length, DWORD* start, DWORD* valueLength);

// ---- Shared block, port mutex and registry writer (shared_status.cpp) ----

int CreateSharedPortStatus(PortContext* context);
void ReleaseSharedPortStatus(PortContext* context);
HANDLE OpenPortMutex(PortContext* context);
HANDLE CreateRestrictedMutex(BOOL owned, const char* name);
int StartRegistryWriter(PortContext* context);
int StopRegistryWriter(PortContext* context);
int PostRegistryWrite(PortContext* context, HKEY root, const char* path, DWORD options, REGSAM access,
                      const char* valueName, DWORD type, const void* data, DWORD size);
int StoreDriverDataValue(PortContext* context, const char* printerName, const char* name, DWORD type,
                         const void* data, DWORD size);
int StoreAdjustDcs(PortContext* context, const char* portName, const BYTE* answer, DWORD length);
// True when the mutex was taken (or was abandoned and is now ours); a wait that times out
// skips the block access it guards.
bool LockPortMutex(HANDLE mutex);
void UnlockPortMutex(HANDLE mutex);
bool SharedBlockName(const PortContext* context, char* name, DWORD size);
bool PortMutexName(const PortContext* context, char* name, DWORD size);
constexpr DWORD kPortMutexWaitMs = 2000;
constexpr DWORD kRegistryWriteWaitMs = 5000;

// Holds the port mutex for a scope when the block exists; ok() says whether the block may be used.
class SharedBlockAccess {
 public:
  explicit SharedBlockAccess(PortContext* context)
      : context_(context), locked_(context->shared && LockPortMutex(context->portMutex)) {}
  ~SharedBlockAccess() {
    if (locked_) UnlockPortMutex(context_->portMutex);
  }
  SharedBlockAccess(const SharedBlockAccess&) = delete;
  SharedBlockAccess& operator=(const SharedBlockAccess&) = delete;
  bool ok() const { return locked_ && context_->shared; }
  SharedPortStatus* operator->() const { return context_->shared; }

 private:
  PortContext* context_;
  bool locked_;
};

// Writes the status, secondary and online words of the block.
void StoreBlockStatus(PortContext* context, DWORD code, DWORD secondary, DWORD online);

// ---- Document path (document.cpp) ----

BOOL WINAPI StartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
BOOL WINAPI WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
BOOL WINAPI EndDocPort(HANDLE hPort);
void SetJobParameters(PortContext* context, DWORD jobId, DWORD level, const BYTE* docInfo);
void ReadBusyTimeout(PortContext* context);
DWORD ApplyPortTimeouts(PortContext* context);
void DetectStatusCapability(PortContext* context);
BOOL InjectStatusHeader(PortContext* context, DWORD* headerBytesSent);
// Publishes what a memory query may learn of the document without MonitorLock (held by the caller).
void PublishQuestionState(PortContext* context);
int RequestStatusCheck(PortContext* context);
int IsJobDeleting(PortContext* context);
void StopStatusPollThread(PortContext* context, DWORD stepMs);

// ---- Status program launch and the warning gate (status_program.cpp) ----

// WarningMode.
enum : DWORD { WARNING_NODISPLAY = 0, WARNING_FIRSTDOC = 1, WARNING_PERDOC = 2, WARNING_PERDAY = 3 };
constexpr DWORD kStatusCommandLineBytes = 260;

// The status program's command line for a printer: 1 when it fits in size bytes (at most 260).
int BuildStatusCommandLine(const char* printerName, char* out, DWORD size);
DWORD WarningModeFromText(const char* text);
// The day as ValueDay holds it ("%d%d%d": 2024-01-25 is 2024125), and as year * 10000 +
// month * 100 + day, which tells every day apart.
DWORD LegacyWarningDay(const SYSTEMTIME& day);
DWORD CalendarWarningDay(const SYSTEMTIME& day);

// The status program's answer words as the gate takes them.
struct GateAnswer {
  bool answered;
  bool showing;
  bool cancel;
};
GateAnswer ReadGateAnswer(const volatile DWORD* showing, const volatile DWORD* answered, const volatile DWORD* answer);

// MonitorLock is held by the callers of EnsureStatusProgram, EnsureLauncherThread,
// StopLauncherThread, EnsureStatusKnown and the launcher's start routines.
void EnsureStatusProgram(PortContext* context);
void EnsureLauncherThread(PortContext* context);
void StopLauncherThread(PortContext* context);
void FreeSessionProcesses(PortContext* context);
int LaunchStatusMonitor(PortContext* context);
int StartStatusMonitorLegacy(PortContext* context);
DWORD GetConsoleSessionId(PortContext* context);
int QuerySessionToken(PortContext* context, DWORD session, HANDLE* token);
int GrantDesktopAccess(HANDLE userToken);
int WarningGate(PortContext* context);
int CollectWarningCodes(PortContext* context, DWORD code);
int ReadWarningCheckMode(PortContext* context, const char* printerName);
int ReadWarningModeFromBlock(PortContext* context);
int CheckWarningDay(PortContext* context, const char* portName);
int EnsureStatusKnown(PortContext* context);
int CancelJob(PortContext* context);

// ---- Status polling and parallel modes (status_poll.cpp) ----

// MonitorLock is held by the callers of these.
int StartStatusPollThread(PortContext* context);
void PollLocalOnce(PortContext* context, DWORD* code, DWORD* secondary, DWORD* online);
int DetectLocalCapability(PortContext* context);
// 1 when an immediate poll changed the status.
int PollStatusNow(PortContext* context);
void InitParallelModes(PortContext* context);
int NegotiateIeee1284Mode(PortContext* context, WORD mode);
void NegotiateJobMode(PortContext* context);
void RestoreCompatibilityMode(PortContext* context);

}  // namespace zrdmn
