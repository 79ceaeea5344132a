// The monitor's entry point, the table the spooler calls through, and the life cycle of a port:
// open, read, device queries and close. The document path is in document.cpp.
#include <cstdio>
#include <cstring>

#include "port_context.h"

namespace zrdmn {

CRITICAL_SECTION MonitorLock;
PortContext* PortList = nullptr;
HMODULE MonitorModule = nullptr;
BYTE ReplyBuffer[kReplyBufferSize];

namespace {

constexpr DWORD kNameBytes = 260;
constexpr DWORD kValueNameBytes = 256;
constexpr DWORD kLocalPollMs = 500;
constexpr DWORD kNetworkPollMs = 5000;
constexpr DWORD kContinuousJobIntervalMs = 8000;
constexpr DWORD kWarningDispConfirmTimeMs = 20000;
constexpr DWORD kControlSoftResetRequest = 7;

// A UTF-16 name in the OEM code page; false when it is missing or does not fit.
bool ToOem(LPCWSTR wide, char* out, DWORD size) {
  if (!wide) return false;
  int n = WideCharToMultiByte(CP_OEMCP, 0, wide, -1, out, int(size), nullptr, nullptr);
  return n > 0;
}

PortContext* PortFromHandle(HANDLE handle) {
  auto* context = static_cast<PortContext*>(handle);
  if (!context || context->signature != kPortSignature) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return context;
}

void FreeContextStrings(PortContext* context) {
  FreeString(context->printerName);
  context->printerName = nullptr;
  FreeString(context->statusProgramPath);
  context->statusProgramPath = nullptr;
  FreeString(context->networkModuleDirectory);
  context->networkModuleDirectory = nullptr;
  FreeString(context->printerAddress);
  context->printerAddress = nullptr;
  FreeCapabilityValues(context);
}

// The value a query learnt last, for a query that may not ask the printer now: the printer's
// data key (where every answer is kept), or for the density adjustment the answer the status
// header brought. TRUE with the value; FALSE with ERROR_INVALID_PARAMETER for a value that does
// not fit, or ERROR_BUSY when none is known yet.
BOOL AnswerFromLastKnown(PortContext* context, const char* name, bool adjust, LPWSTR out, DWORD outSize,
                         LPDWORD returned) {
  BYTE value[kStatusBufferSize];
  DWORD size = sizeof value;
  bool known = ReadDriverDataValue(context->printerName, name, value, &size) != 0;
  if (!known && adjust) {
    char path[MAX_PATH + 32];
    HKEY root = IsWindowsAtLeast(context, VER_PLATFORM_WIN32_NT, 6, 0, 0) ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    size = sizeof value;
    int n = snprintf(path, sizeof path, "Software\\Zordata\\%s", context->portName);
    known = n > 0 && size_t(n) < sizeof path && ReadRegistryValue(root, path, name, value, &size) != 0;
  }
  if (!known || size > sizeof value || (!adjust && size != sizeof(DWORD))) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  if ((!adjust && (!out || outSize < sizeof(DWORD))) || (adjust && out && size > outSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (out) std::memcpy(out, value, size);
  if (returned) *returned = size;
  return TRUE;
}

// Memory questions asked of a printer and not answered yet, kept from one connection to the next:
// a network printer that answers only after the job's connection has closed is asked again on
// the next one. Few printers have a question open at once; a full table gives up the oldest.
// Guarded by MonitorLock.
struct OpenQuestions {
  char port[kNameBytes];
  char printer[kNameBytes];
  DWORD bits;
};
constexpr int kOpenQuestionSlots = 8;
OpenQuestions OpenQuestionTable[kOpenQuestionSlots];
int NextOpenQuestionSlot = 0;

OpenQuestions* FindOpenQuestions(const char* port, const char* printer) {
  for (OpenQuestions& q : OpenQuestionTable)
    if (q.bits && lstrcmpiA(q.port, port) == 0 && lstrcmpiA(q.printer, printer) == 0) return &q;
  return nullptr;
}

void KeepOpenQuestions(const PortContext* context) {
  if (!context->printerName) return;
  OpenQuestions* q = FindOpenQuestions(context->portName, context->printerName);
  // A question carried here and asked again without an answer is not carried further: the next
  // query that finds no value asks it anew.
  DWORD bits = (context->unansweredQueries & ~context->reaskedQueries) | DWORD(context->deferredQueries);
  bits &= DEFER_INSTALLED_MEMORY | DEFER_AVAILABLE_MEMORY;
  if (!bits) {
    if (q) q->bits = 0;
    return;
  }
  if (strlen(context->portName) >= kNameBytes || strlen(context->printerName) >= kNameBytes) return;
  if (!q) {
    for (OpenQuestions& slot : OpenQuestionTable)
      if (!slot.bits) q = &slot;
  }
  if (!q) {
    q = &OpenQuestionTable[NextOpenQuestionSlot];
    NextOpenQuestionSlot = (NextOpenQuestionSlot + 1) % kOpenQuestionSlots;
  }
  std::strcpy(q->port, context->portName);
  std::strcpy(q->printer, context->printerName);
  q->bits = bits;
}

DWORD TakeOpenQuestions(const PortContext* context) {
  if (!context->printerName) return 0;
  OpenQuestions* q = FindOpenQuestions(context->portName, context->printerName);
  if (!q) return 0;
  DWORD bits = q->bits;
  q->bits = 0;
  return bits;
}

// A memory query while a document is open, answered without MonitorLock: from the printer's data,
// or, when the value is not known yet, asked of the printer after the document's last byte.
BOOL AnswerMemoryDuringDocument(PortContext* context, LONG state, bool installed, LPWSTR out, DWORD outSize,
                                LPDWORD returned) {
  if (returned) *returned = 0;
  if (!(state & QS_MEMORY_ASKABLE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char* value = installed ? "Installed Memory" : "Available Memory";
  if (AnswerFromLastKnown(context, value, false, out, outSize, returned)) return TRUE;
  if (GetLastError() == ERROR_BUSY)
    InterlockedOr(&context->deferredQueries, LONG(installed ? DEFER_INSTALLED_MEMORY : DEFER_AVAILABLE_MEMORY));
  return FALSE;
}

}  // namespace

void EnsureMonitorLock() {
  static const bool created = [] {
    InitializeCriticalSection(&MonitorLock);
    return true;
  }();
  (void)created;
}

PortContext* FindPortContext(PortContext* list, const char* portName) {
  if (!portName) return nullptr;
  for (PortContext* c = list; c; c = c->next)
    if (lstrcmpiA(c->portName, portName) == 0) return c;
  return nullptr;
}

PortContext* CreatePortContext(const char* portName, const char* printerName) {
  size_t nameBytes = strlen(portName) + 1;
  DWORD size = DWORD(offsetof(PortContext, portNameText) + nameBytes);
  auto* context = static_cast<PortContext*>(LocalAlloc(LPTR, size));
  if (!context) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  context->signature = kPortSignature;
  context->size = size;
  std::memcpy(context->portNameText, portName, nameBytes);
  context->portName = context->portNameText;
  context->printerName = DuplicateString(printerName);
  context->localPollInterval = kLocalPollMs;
  context->networkPollInterval = kNetworkPollMs;
  context->continuousJobInterval =
      ReadDriverDataDword(context->printerName, "ContinuousJobInterval", kContinuousJobIntervalMs);
  context->warningDispConfirmTime =
      ReadDriverDataDword(context->printerName, "WarningDispConfirmTime", kWarningDispConfirmTimeMs);
  context->version.dwOSVersionInfoSize = sizeof context->version;
  GetVersionExA(&context->version);
  context->readChunk = IsWindowsAtLeast(context, VER_PLATFORM_WIN32_NT, 5, 1, 0) ? 0x10000 : 4096;
  context->unansweredQueries = TakeOpenQuestions(context);
  PortContext** tail = &PortList;
  while (*tail) tail = &(*tail)->next;
  *tail = context;
  return context;
}

void DestroyPortContext(PortContext* context) {
  for (PortContext** link = &PortList; *link; link = &(*link)->next) {
    if (*link == context) {
      *link = context->next;
      break;
    }
  }
  KeepOpenQuestions(context);
  if (context->writer) StopRegistryWriter(context);
  ClosePrinterForStatus(context);
  FreeContextStrings(context);
  context->signature = 0;
  LocalFree(context);
}

BOOL WINAPI OpenPortEx(LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle, LPMONITOR pMonitor) {
  char portName[kNameBytes] = {}, printerName[kNameBytes] = {};
  if (!pHandle || !ToOem(pPortName, portName, sizeof portName) || !portName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool hasPrinter = pPrinterName && ToOem(pPrinterName, printerName, sizeof printerName) && printerName[0];
  EnterCriticalSection(&MonitorLock);
  if (!pMonitor || !pMonitor->pfnOpenPort || !pMonitor->pfnStartDocPort || !pMonitor->pfnWritePort ||
      !pMonitor->pfnReadPort || !pMonitor->pfnClosePort) {
    LeaveCriticalSection(&MonitorLock);
    SetLastError(ERROR_INVALID_PRINT_MONITOR);
    return FALSE;
  }
  if (FindPortContext(PortList, portName)) {
    LeaveCriticalSection(&MonitorLock);
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  PortContext* context = CreatePortContext(portName, hasPrinter ? printerName : nullptr);
  if (!context) {
    LeaveCriticalSection(&MonitorLock);
    return FALSE;
  }
  if (!pMonitor->pfnOpenPort(pPortName, &context->portMonitorHandle)) {
    DWORD error = GetLastError();
    DestroyPortContext(context);
    LeaveCriticalSection(&MonitorLock);
    SetLastError(error);
    return FALSE;
  }
  context->flags |= PF_PORT_OPEN;
  *pHandle = context;
  context->portMonitor = *pMonitor;

  if (DetectNetworkPort(context)) {
    context->networkPort = 1;
    context->portClass = context->portSubtype = PORTCLASS_NETWORK;
    LoadWinsock(context);
  } else {
    context->networkPort = 0;
    ClassifyPort(context->printerName, context->portName, &context->portClass, &context->portSubtype);
    if (context->portClass == PORTCLASS_NETWORK && context->portSubtype == PORTSUB_DOTTED)
      context->statusFeaturesOff = 1;
  }

  context->portMutex = OpenPortMutex(context);
  InitParallelModes(context);
  if (context->portMutex && CreateSharedPortStatus(context) && context->shared) {
    LeaveCriticalSection(&MonitorLock);
    StartRegistryWriter(context);
    EnterCriticalSection(&MonitorLock);
    {
      SharedBlockAccess block(context);
      if (block.ok()) block->portOpen |= 1;
    }
    EnsureLauncherThread(context);
  }
  LeaveCriticalSection(&MonitorLock);
  return TRUE;
}

BOOL WINAPI ReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead) {
  PortContext* context = PortFromHandle(hPort);
  if (!context || !pBuffer || !cbBuffer || !pcbRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcbRead = 0;
  MonitorLockScope lock;
  if (!(context->flags & PF_PORT_OPEN)) return FALSE;
  BOOL ok = context->portMonitor.pfnReadPort(context->portMonitorHandle, pBuffer, cbBuffer, pcbRead);
  if (*pcbRead > cbBuffer) *pcbRead = cbBuffer;
  return ok;
}

BOOL WINAPI ClosePort(HANDLE hPort) {
  PortContext* context = PortFromHandle(hPort);
  if (!context) return FALSE;
  StopStatusPollThread(context, 500);
  context->portMonitor.pfnClosePort(context->portMonitorHandle);
  // A job that never reached EndDocPort may still hold its SNMP client. A client that cannot be
  // closed may still call back into the context, which then stays allocated (and unlisted).
  bool clientHeld = false;
  {
    MonitorLockScope lock;
    clientHeld = context->snmpClient != 0;
  }
  if (clientHeld && !ReleaseSnmpClient(context)) {
    MonitorLockScope lock;
    context->flags &= ~PF_PORT_OPEN;
    for (PortContext** link = &PortList; *link; link = &(*link)->next)
      if (*link == context) {
        *link = context->next;
        break;
      }
    return TRUE;
  }
  MonitorLockScope lock;
  StopLauncherThread(context);
  FreeSessionProcesses(context);
  context->flags &= ~PF_PORT_OPEN;
  {
    SharedBlockAccess block(context);
    if (block.ok()) {
      block->portOpen &= ~1u;
      block->warningAnswered = 0;
      block->warningShowing = 0;
    }
  }
  ReleaseSharedPortStatus(context);
  if (context->portMutex) CloseHandle(context->portMutex);
  context->portMutex = nullptr;
  if (context->pollEvent) CloseHandle(context->pollEvent);
  context->pollEvent = nullptr;
  FreeSnmpResponse(context);
  UnloadWinsock(context);
  DestroyPortContext(context);
  return TRUE;
}

BOOL WINAPI GetPrinterDataFromPort(HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer,
                                   DWORD cbInBuffer, LPWSTR lpOutBuffer, DWORD cbOutBuffer,
                                   LPDWORD lpcbReturned) {
  PortContext* context = PortFromHandle(hPort);
  if (!context) return FALSE;
  if (ControlID != 0) {
    MonitorLockScope lock;
    auto below = context->portMonitor.pfnGetPrinterDataFromPort;
    if (!below) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (ControlID == kControlSoftResetRequest && context->portClass == PORTCLASS_USB)
      return below(context->portMonitorHandle, IOCTL_USBPRINT_SOFT_RESET, nullptr, nullptr, 0, nullptr, 0,
                   lpcbReturned);
    return below(context->portMonitorHandle, ControlID, pValueName, lpInBuffer, cbInBuffer, lpOutBuffer,
                 cbOutBuffer, lpcbReturned);
  }
  char name[kValueNameBytes] = {};
  if (!ToOem(pValueName, name, sizeof name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool adjust = lstrcmpiA(name, "ZorXferAdjustDCS") == 0;
  bool installed = lstrcmpiA(name, "Installed Memory") == 0;
  bool available = lstrcmpiA(name, "Available Memory") == 0;
  if (!adjust && !installed && !available) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A write to a slow printer holds MonitorLock for as long as the printer takes its buffer; a
  // memory query meanwhile could not ask the printer anyway, and must not wait for it.
  if (!adjust) {
    LONG state = InterlockedCompareExchange(&context->questionState, 0, 0);
    if (state & QS_DOC_OPEN) return AnswerMemoryDuringDocument(context, state, installed, lpOutBuffer, cbOutBuffer,
                                                               lpcbReturned);
  }
  MonitorLockScope lock;
  if (!(context->flags & PF_STATUS_CAPABLE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool pjl = (context->languageBits & LANG_PJL) != 0;
  if (lpcbReturned) *lpcbReturned = 0;
  if (adjust && (!pjl || !context->adjustDcs)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // While a document is open its data owns the port: a query written now would land inside the
  // job, and a printer that does not answer in the middle of a job would hold the job up for the
  // query's whole wait. The value learnt last answers instead; a memory value not known yet is
  // asked of the printer after the document's last byte (EndDocPort), and kept for next time.
  if (context->flags & PF_DOC_ACTIVE) {
    if (!adjust && (!pjl || context->networkPort)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const char* value = adjust ? "ZorXferAdjustDCS" : installed ? "Installed Memory" : "Available Memory";
    if (!AnswerFromLastKnown(context, value, adjust, lpOutBuffer, cbOutBuffer, lpcbReturned)) {
      if (!adjust && GetLastError() == ERROR_BUSY)
        InterlockedOr(&context->deferredQueries, LONG(installed ? DEFER_INSTALLED_MEMORY : DEFER_AVAILABLE_MEMORY));
      return FALSE;
    }
    if (adjust && lpOutBuffer && lpcbReturned)
      StoreDriverDataValue(context, context->printerName, value, REG_BINARY, lpOutBuffer, *lpcbReturned);
    return TRUE;
  }
  if (adjust) {
    DWORD length = 0;
    int ok = QueryAdjustDcs(context, reinterpret_cast<BYTE*>(lpOutBuffer), lpOutBuffer ? cbOutBuffer : 0, &length);
    if (lpcbReturned) *lpcbReturned = ok ? length : 0;
    if (!ok) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Kept with the printer's data as the memory values are, so that the spooler answers the
    // next question from there.
    if (lpOutBuffer)
      StoreDriverDataValue(context, context->printerName, "ZorXferAdjustDCS", REG_BINARY, lpOutBuffer, length);
    return TRUE;
  }
  LONG value = -1;
  if (pjl && !context->networkPort) value = installed ? QueryInstalledMemory(context) : QueryAvailableMemory(context);
  if (!lpOutBuffer || cbOutBuffer < sizeof(DWORD) || value == -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD bytes = DWORD(value);
  std::memcpy(lpOutBuffer, &bytes, sizeof bytes);
  if (lpcbReturned) *lpcbReturned = sizeof bytes;
  StoreDriverDataValue(context, context->printerName, installed ? "Installed Memory" : "Available Memory", REG_DWORD,
                       &bytes, sizeof bytes);
  return TRUE;
}

BOOL FillMonitorTable(LPMONITOR table) {
  if (!table) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  table->pfnEnumPorts = nullptr;
  table->pfnOpenPort = nullptr;
  table->pfnOpenPortEx = OpenPortEx;
  table->pfnStartDocPort = StartDocPort;
  table->pfnWritePort = WritePort;
  table->pfnReadPort = ReadPort;
  table->pfnEndDocPort = EndDocPort;
  table->pfnClosePort = ClosePort;
  table->pfnAddPort = nullptr;
  table->pfnConfigurePort = nullptr;
  table->pfnDeletePort = nullptr;
  table->pfnGetPrinterDataFromPort = GetPrinterDataFromPort;
  table->pfnSetPortTimeOuts = nullptr;
  return TRUE;
}

}  // namespace zrdmn
