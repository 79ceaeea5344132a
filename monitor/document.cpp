// The document path: StartDocPort, WritePort and EndDocPort carry one job from the spooler to
// the port monitor, with the status header injected at the first write and failed writes
// retried while the printer is merely busy.
#include <cstring>

#include "port_context.h"

namespace zrdmn {

namespace {

constexpr DWORD kNameBytes = 260;
constexpr DWORD kHoldStepMs = 100;
constexpr DWORD kHoldLimitMs = 120000;
constexpr DWORD kBusyTimeoutMs = 90000;
constexpr DWORD kPollStartStepMs = 100;
constexpr DWORD kStatusCheckLimitMs = 5000;
constexpr DWORD kBusyChannelRetryMs = 250;
constexpr DWORD kPortReadIntervalMs = 500, kPortReadTotalMs = 5000, kPortWriteTotalMs = 5000;
constexpr DWORD kDeferredQueryMs = 2000;  // all the questions asked after a job, answers included
constexpr DWORD kDeferredReadMs = 100;    // one read of their answers
constexpr DWORD kLocalPollFloorMs = 300, kLocalPollDefaultMs = 500;
constexpr DWORD kNetworkPollFloorMs = 1000, kNetworkPollDefaultMs = 5000;
constexpr char kAdjustDcsRequest[] = "ZorXferAdjustDCS";
constexpr DWORD kAdjustDcsRequestLength = 16;

// The flags as the job thread sees them between its holds of MonitorLock: the poll thread
// changes them under that lock at any time.
DWORD Flags(const PortContext* context) {
  MonitorLockScope lock;
  return context->flags;
}

bool IsLocalIoClass(const PortContext* context) {
  return context->portClass == PORTCLASS_USB || context->portClass == PORTCLASS_PARALLEL;
}

// The spooler hands the document information in its UTF-16 form.
LPCWSTR DocumentName(DWORD level, const BYTE* docInfo) {
  if (!docInfo || (level != 1 && level != 2)) return nullptr;
  return reinterpret_cast<const DOC_INFO_1W*>(docInfo)->pDocName;
}

void PublishCurrentStatus(PortContext* context) {
  if (context->jobKind == 2)
    PublishPrinterStatus(context, SelectReportedCode(context->statusCode, context->secondaryCode, context->online),
                         context->online);
}

void SetJobActive(PortContext* context, bool active) {
  SharedBlockAccess block(context);
  if (!block.ok()) return;
  if (active)
    block->jobActive |= 1;
  else
    block->jobActive &= ~1u;
}

// A DWORD setting of the driver's software key; a value of another size keeps the default
// rather than part of it.
DWORD ReadIntervalSetting(PortContext* context, const char* name, DWORD defaultValue) {
  BYTE value[sizeof(DWORD)] = {};
  DWORD size = sizeof value;
  if (!ReadSoftwareValue(context->printerName, name, value, &size) || size != sizeof value) return defaultValue;
  DWORD ms;
  std::memcpy(&ms, value, sizeof ms);
  return ms;
}

void PrepareJobStatus(PortContext* context, DWORD level, const BYTE* docInfo) {
  context->snmpState = 0;
  context->headerBytesSent = 0;
  context->headerDone = 0;
  context->headerStepFailed = 0;
  bool taken = false;
  {
    SharedBlockAccess block(context);
    if (block.ok()) {
      std::memset(block->documentName, 0, sizeof block->documentName);
      if (LPCWSTR name = DocumentName(level, docInfo)) {
        // At most 255 bytes, so that the field always ends with its terminator.
        char ansi[kDocumentNameBytes * 2] = {};
        WideCharToMultiByte(CP_ACP, 0, name, -1, ansi, sizeof ansi - 1, nullptr, nullptr);
        ansi[sizeof ansi - 1] = '\0';
        size_t n = strnlen(ansi, kDocumentNameBytes - 1);
        std::memcpy(block->documentName, ansi, n);
      }
      if (block->takeCodes) {
        context->statusCode = block->status;
        context->secondaryCode = block->secondary;
        context->online = block->online ? 1 : 0;
        taken = true;
      }
    }
  }
  if (!taken) context->statusCode = context->secondaryCode = context->online = 0;
  DWORD local = ReadIntervalSetting(context, "Local Status Read Interval Time", kLocalPollDefaultMs);
  DWORD network = ReadIntervalSetting(context, "Network Status Read Interval Time", kNetworkPollDefaultMs);
  context->localPollInterval = local < kLocalPollFloorMs ? kLocalPollDefaultMs : local;
  context->networkPollInterval = network < kNetworkPollFloorMs ? kNetworkPollDefaultMs : network;
}

// 1 when the hold word is clear (the job-active bit is then set), 0 after two minutes of hold.
int WaitWhileHeld(PortContext* context) {
  if (!context->shared) return 1;
  DWORD start = GetTickCount();
  bool first = true;
  for (;;) {
    DWORD hold = 0;
    {
      SharedBlockAccess block(context);
      if (block.ok()) {
        if (first) block->jobActive |= 1;
        hold = block->hold;
      }
    }
    first = false;
    if (!hold) return 1;
    if (GetTickCount() - start >= kHoldLimitMs) {
      SetJobActive(context, false);
      FreeCapabilityValues(context);
      SetLastError(ERROR_BUSY);
      return 0;
    }
    Sleep(kHoldStepMs);
  }
}

// The memory values asked for while the document was open, now that its data is all out: the
// printer answers them between this job and the next, and the answers are kept with the
// printer's data, where the next question finds them. A printer that does not answer PJL after a
// job must not hold the job's end: the questions together get kDeferredQueryMs, and an answer that
// comes later is kept when the port reads it (the next job's polls). Questions asked again ahead
// of this job's data and not answered while it went out are listened for in the same wait.
void AskDeferredQueries(PortContext* context, bool dataWritten) {
  MonitorLockScope lock;
  DWORD wanted = DWORD(InterlockedExchange(&context->deferredQueries, 0));
  context->reaskedQueries &= ~wanted;  // asked anew: an open question again
  DWORD listen = context->unansweredQueries & context->reaskedQueries;
  if ((!wanted && !listen) || !dataWritten || !(context->flags & PF_STATUS_CAPABLE) ||
      !(context->languageBits & LANG_PJL) || context->networkPort || IsJobDeleting(context))
    return;
  // The port's reads and writes wait no longer than the questions may.
  if (context->portClass != PORTCLASS_PARALLEL && context->portMonitor.pfnSetPortTimeOuts) {
    COMMTIMEOUTS timeouts{kPortReadIntervalMs, 0, kDeferredReadMs, 0, kDeferredQueryMs};
    context->portMonitor.pfnSetPortTimeOuts(context->portMonitorHandle, &timeouts, 0);
  }
  DWORD answered = AskMemoryValues(context, wanted, listen, kDeferredQueryMs);
  context->unansweredQueries |= wanted & ~answered;
  context->unansweredQueries &= ~answered;
}

// The end of a job waits for the printer to take the rest of it as long as a write may be
// retried (the busy window), not a single write's time-out: a printer that reads slowly opens
// its window in steps far apart, and one that takes nothing at all fails the job only then.
// Writes that have been failing already used the window's start: the end gets what is left of
// it (at least 1 ms), so that a printer that takes nothing fails the job after one window in all.
void ApplyEndTimeouts(PortContext* context) {
  if (context->portClass == PORTCLASS_PARALLEL || !context->portMonitor.pfnSetPortTimeOuts) return;
  DWORD window = context->busyTimeout;
  if (context->flags & PF_WRITE_FAILING) {
    DWORD used = GetTickCount() - context->failureStreakStart;
    window = used < window ? window - used : 1;
  }
  COMMTIMEOUTS timeouts{kPortReadIntervalMs, 0, kPortReadTotalMs, 0, window};
  context->portMonitor.pfnSetPortTimeOuts(context->portMonitorHandle, &timeouts, 0);
}

void ClearJobWords(PortContext* context) {
  SharedBlockAccess block(context);
  if (!block.ok()) return;
  block->jobWord1 = block->jobWord2 = block->jobWord3 = 0;
}

}  // namespace

void SetJobParameters(PortContext* context, DWORD jobId, DWORD level, const BYTE* docInfo) {
  context->jobId = jobId;
  context->level = level;
  context->jobKind = 2;
  if (level == 2 && docInfo) {
    auto* info = reinterpret_cast<const DOC_INFO_2W*>(docInfo);
    if (info->JobId == 0) context->jobKind = info->dwMode;
  }
}

void ReadBusyTimeout(PortContext* context) {
  context->busyTimeout = 0;
  if (context->portClass == PORTCLASS_PARALLEL && context->portMonitor.pfnGetPrinterDataFromPort) {
    SerialTimeouts timeouts{};
    DWORD returned = 0;
    if (PortControl(context, IOCTL_SERIAL_GET_TIMEOUTS, nullptr, 0, &timeouts, sizeof timeouts, &returned) &&
        returned == sizeof timeouts)
      context->busyTimeout = timeouts.WriteTotalTimeoutConstant;
  }
  if (!context->busyTimeout) {
    if (PRINTER_INFO_5A* info = GetPrinterInfo5(context->printerName)) {
      // Seconds; a value that would not fit in milliseconds is taken as the largest that does.
      ULONGLONG ms = ULONGLONG(info->TransmissionRetryTimeout) * 1000;
      context->busyTimeout = ms > 0xFFFFFFFFull ? 0xFFFFFFFF : DWORD(ms);
      GlobalFree(info);
    }
  }
  if (!context->busyTimeout) context->busyTimeout = ReadDriverDataDword(context->printerName, "BusyTimeOut", 0);
  if (!context->busyTimeout) context->busyTimeout = kBusyTimeoutMs;
}

DWORD ApplyPortTimeouts(PortContext* context) {
  if (context->portClass == PORTCLASS_PARALLEL && context->portMonitor.pfnGetPrinterDataFromPort) {
    SerialTimeouts timeouts{};
    DWORD returned = 0;
    if (PortControl(context, IOCTL_SERIAL_GET_TIMEOUTS, nullptr, 0, &timeouts, sizeof timeouts, &returned) &&
        returned == sizeof timeouts) {
      timeouts.ReadIntervalTimeout = 200;
      timeouts.ReadTotalTimeoutConstant = 250;
      timeouts.WriteTotalTimeoutConstant = 3000;
      PortControl(context, IOCTL_SERIAL_SET_TIMEOUTS, &timeouts, sizeof timeouts, nullptr, 0, nullptr);
    }
    return 0;
  }
  if (context->portMonitor.pfnSetPortTimeOuts) {
    COMMTIMEOUTS timeouts{kPortReadIntervalMs, 0, kPortReadTotalMs, 0, kPortWriteTotalMs};
    context->portMonitor.pfnSetPortTimeOuts(context->portMonitorHandle, &timeouts, 0);
    return 0;
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

void PublishQuestionState(PortContext* context) {
  LONG state = 0;
  if (context->flags & PF_DOC_ACTIVE) {
    state = QS_DOC_OPEN;
    if ((context->flags & PF_STATUS_CAPABLE) && (context->languageBits & LANG_PJL) && !context->networkPort)
      state |= QS_MEMORY_ASKABLE;
  }
  InterlockedExchange(&context->questionState, state);
}

void DetectStatusCapability(PortContext* context) {
  if (context->statusFeaturesOff) {
    context->flags &= ~PF_STATUS_CAPABLE;
    return;
  }
  int capable = context->networkPort ? QueryNetworkCapability(context) : 0;
  MonitorLockScope lock;
  if (!context->networkPort) capable = QueryLocalCapability(context);
  if (capable)
    context->flags |= PF_STATUS_CAPABLE;
  else
    context->flags &= ~PF_STATUS_CAPABLE;
}

namespace {

// A status question that found the printer's status channel busy: no answer in time, as when
// other hosts hold the printer or it is busy with a job it got. That is no word that the printer
// cannot answer.
bool IsBusyChannelError(DWORD error) {
  return error == ERROR_SEM_TIMEOUT || error == ERROR_TIMEOUT || error == ERROR_BUSY;
}

// The capability asked again while the status channel is busy, for as long as a write may be
// retried (BusyTimeOut): only a printer that answers without PJL, or one that is not there,
// counts as not status-capable. A job deleted meanwhile stops the questions.
void DetectCapabilityPastBusyChannel(PortContext* context) {
  const DWORD start = GetTickCount();
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DetectStatusCapability(context);
    if (Flags(context) & PF_STATUS_CAPABLE) return;
    if (!IsBusyChannelError(GetLastError()) || GetTickCount() - start >= context->busyTimeout) return;
    {
      MonitorLockScope lock;
      if (IsJobDeleting(context)) return;
    }
    Sleep(kBusyChannelRetryMs);
  }
}

}  // namespace

BOOL InjectStatusHeader(PortContext* context, DWORD* headerBytesSent) {
  if (!(Flags(context) & PF_STATUS_CAPABLE)) DetectCapabilityPastBusyChannel(context);
  if (!(Flags(context) & PF_STATUS_CAPABLE)) {
    MonitorLockScope lock;
    context->statusCode = CODE_NO_RESPONSE;
    context->secondaryCode = 0;
    context->online = 0;
    StoreBlockStatus(context, CODE_NO_RESPONSE, 0, 0);
    PublishCurrentStatus(context);
    SetLastError(ERROR_IO_DEVICE);
    return FALSE;
  }
  if (!(context->languageBits & LANG_PJL)) return TRUE;
  MonitorLockScope lock;
  if (context->networkPort || WriteStatusHeader(context, headerBytesSent)) {
    if (context->statusCode) PublishCurrentStatus(context);
    context->flags |= PF_HEADER_WRITTEN;
    context->headerDone = 1;
    PublishQuestionState(context);
    // Memory questions that found no answer on an earlier connection (a network printer may
    // answer after the job's connection has closed) are asked again ahead of this job's data;
    // this job's status reads keep the answers.
    if (!context->networkPort && context->unansweredQueries &&
        SendMemoryQuestions(context, context->unansweredQueries, true, kDeferredQueryMs))
      context->reaskedQueries |= context->unansweredQueries;
    return TRUE;
  }
  DWORD error = GetLastError();
  if (!context->statusCode) {
    context->statusCode = CODE_HEADER_FAILED;
    context->secondaryCode = 0;
    context->online = 0;
    StoreBlockStatus(context, CODE_HEADER_FAILED, 0, 0);
  }
  PublishCurrentStatus(context);
  SetLastError(error);
  return FALSE;
}

int RequestStatusCheck(PortContext* context) {
  EnterCriticalSection(&MonitorLock);
  if (!(context->flags & PF_POLL_RUNNING)) {
    LeaveCriticalSection(&MonitorLock);
    return 1;
  }
  if (context->flags & PF_ERROR_STATE) {
    LeaveCriticalSection(&MonitorLock);
    return 0;
  }
  context->flags |= PF_CHECK_REQUESTED;
  DWORD start = GetTickCount();
  while ((context->flags & PF_CHECK_REQUESTED) && (context->flags & PF_POLL_RUNNING) &&
         GetTickCount() - start < kStatusCheckLimitMs) {
    if ((context->flags & PF_POLL_WAITING) && context->pollEvent) SetEvent(context->pollEvent);
    LeaveCriticalSection(&MonitorLock);
    Sleep(10);
    EnterCriticalSection(&MonitorLock);
  }
  int result = (context->flags & PF_ERROR_STATE) ? 0 : 1;
  LeaveCriticalSection(&MonitorLock);
  return result;
}

int IsJobDeleting(PortContext* context) {
  if (!context->printerHandle) OpenPrinterForStatus(context);
  if (!context->printerHandle) return 0;
  DWORD needed = 0;
  GetJobA(context->printerHandle, context->jobId, 1, nullptr, 0, &needed);
  if (!needed) return 0;
  auto* job = static_cast<JOB_INFO_1A*>(LocalAlloc(LPTR, needed));
  if (!job) return 0;
  int deleting = 0;
  if (GetJobA(context->printerHandle, context->jobId, 1, reinterpret_cast<LPBYTE>(job), needed, &needed))
    deleting = (job->Status & JOB_STATUS_DELETING) != 0;
  LocalFree(job);
  return deleting;
}

BOOL WINAPI StartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo) {
  auto* context = static_cast<PortContext*>(hPort);
  if (!context || context->signature != kPortSignature || !pDocInfo || !pPrinterName || !pPrinterName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char printerName[kNameBytes] = {};
  if (!WideCharToMultiByte(CP_ACP, 0, pPrinterName, -1, printerName, sizeof printerName, nullptr, nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!context->printerName || strcmp(context->printerName, printerName) != 0) {
    MonitorLockScope lock;
    char* copy = DuplicateString(printerName);
    if (copy) {
      FreeString(context->printerName);
      context->printerName = copy;
    }
  }
  {
    MonitorLockScope lock;
    ClosePrinterForStatus(context);
    OpenPrinterForStatus(context);
  }
  if (DetectNetworkPort(context)) {
    if (!context->networkPort) LoadWinsock(context);
    context->networkPort = 1;
    context->portClass = context->portSubtype = PORTCLASS_NETWORK;
    context->statusFeaturesOff = 0;
  }
  if (context->portClass != PORTCLASS_PARALLEL && context->portClass != PORTCLASS_USB &&
      context->portClass != PORTCLASS_NETWORK)
    context->statusFeaturesOff = 1;
  if (Flags(context) & PF_DOC_ACTIVE) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  {
    MonitorLockScope lock;
    PRINTER_INFO_2A* info = QueryPrinterInfo2(context->printerHandle);
    if (info) {
      if (!FindCapabilityFile(context, info->pDriverName)) context->statusFeaturesOff = 1;
      context->headerMode =
          context->statusRequest == 1 || context->statusRequest == 2 ? DWORD(context->statusRequest) : 0;
      LocalFree(info);
    } else {
      context->statusFeaturesOff = 1;
    }
  }
  InterlockedExchange(&context->deferredQueries, 0);
  PrepareJobStatus(context, Level, pDocInfo);
  if (!WaitWhileHeld(context)) return FALSE;
  {
    MonitorLockScope lock;
    context->flags |= PF_DOC_ACTIVE;
    NegotiateJobMode(context);
  }
  if (!context->portMonitor.pfnStartDocPort(context->portMonitorHandle, pPrinterName, JobId, Level, pDocInfo)) {
    DWORD error = GetLastError();
    {
      MonitorLockScope lock;
      context->flags &= ~PF_DOC_ACTIVE;
    }
    SetJobActive(context, false);
    FreeCapabilityValues(context);
    SetLastError(error);
    return FALSE;
  }
  ReadBusyTimeout(context);
  ApplyPortTimeouts(context);
  if (context->networkPort) BindSnmpClient(context);
  DetectStatusCapability(context);
  {
    MonitorLockScope lock;
    context->flags = (context->flags & ~kStartDocClearMask) | PF_FIRST_WRITE;
    PublishQuestionState(context);
  }
  SetJobParameters(context, JobId, Level, pDocInfo);
  ClearJobWords(context);
  {
    MonitorLockScope lock;
    context->publishedStatus = 0;
    if ((context->languageBits & LANG_PJL) && context->adjustDcs == 2 && context->portClass == PORTCLASS_USB) {
      BYTE scratch[kStatusBufferSize];
      DWORD length = 0;
      QueryAdjustDcs(context, scratch, sizeof scratch, &length);
    }
  }
  if (!context->headerMode || context->statusFeaturesOff) return TRUE;
  EnterCriticalSection(&MonitorLock);
  if (context->flags & PF_POLL_KEEP) {
    if (context->pollEvent) SetEvent(context->pollEvent);
  } else {
    StartStatusPollThread(context);
  }
  LeaveCriticalSection(&MonitorLock);
  return TRUE;
}

BOOL WINAPI WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
  auto* context = static_cast<PortContext*>(hPort);
  if (!context || context->signature != kPortSignature || !pBuffer || !cbBuf || !pcbWritten) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcbWritten = 0;
  if (!(Flags(context) & PF_PORT_OPEN)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Flags(context) & PF_FIRST_WRITE) {
    {
      MonitorLockScope lock;
      EnsureStatusProgram(context);
    }
    {
      SharedBlockAccess block(context);
      if (block.ok()) block->posted = 1;
    }
    if ((context->languageBits & LANG_PJL) && context->adjustDcs && context->portClass == PORTCLASS_USB &&
        cbBuf == kAdjustDcsRequestLength && std::memcmp(pBuffer, kAdjustDcsRequest, kAdjustDcsRequestLength) == 0) {
      MonitorLockScope lock;
      BYTE scratch[kStatusBufferSize];
      DWORD length = 0;
      QueryAdjustDcs(context, scratch, sizeof scratch, &length);
      context->flags |= PF_ADJUST_DCS_JOB;
      *pcbWritten = kAdjustDcsRequestLength;
      return TRUE;
    }
    if (!context->statusFeaturesOff) {
      // A direct-channel document carries the application's own printer bytes: no status
      // header goes in front of them and the gate does not stop them.
      bool directChannel = context->jobKind == 1;
      if (directChannel) context->headerDone = 1;
      if (!context->headerDone && !InjectStatusHeader(context, &context->headerBytesSent)) {
        context->headerStepFailed = 1;
        return FALSE;
      }
      if (context->headerStepFailed) {
        context->headerStepFailed = 0;
        return TRUE;  // nothing of this buffer went out: the spooler offers it again
      }
      if (!directChannel && !(Flags(context) & PF_USER_CANCELLED) && context->headerMode != 0 &&
          !WarningGate(context)) {
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
      }
    }
    {
      MonitorLockScope lock;
      context->flags &= ~PF_FIRST_WRITE;
      if (!context->statusFeaturesOff && context->pollEvent) SetEvent(context->pollEvent);
    }
  }
  BOOL ok;
  DWORD written = 0;
  if (IsLocalIoClass(context)) {
    // The poll thread reads these ports under the same lock; the flag is settled in that hold.
    MonitorLockScope lock;
    ok = context->portMonitor.pfnWritePort(context->portMonitorHandle, pBuffer, cbBuf, &written);
    if (ok) context->flags &= ~PF_WRITE_FAILING;
  } else {
    ok = context->portMonitor.pfnWritePort(context->portMonitorHandle, pBuffer, cbBuf, &written);
    if (ok) {
      MonitorLockScope lock;
      context->flags &= ~PF_WRITE_FAILING;
    }
  }
  *pcbWritten = written > cbBuf ? cbBuf : written;
  if (ok) return TRUE;
  DWORD error = GetLastError();
  {
    // A streak starts when its first write comes back failed: the clock is read only then, so
    // that a write that goes through costs no tick read.
    MonitorLockScope lock;
    if (!(context->flags & PF_WRITE_FAILING)) context->failureStreakStart = GetTickCount();
    context->flags |= PF_WRITE_FAILING;
  }
  if (GetTickCount() - context->failureStreakStart < context->busyTimeout) {
    if (RequestStatusCheck(context)) return TRUE;
    MonitorLockScope lock;
    context->flags &= ~PF_WRITE_FAILING;
  }
  SetLastError(error);
  return FALSE;
}

BOOL WINAPI EndDocPort(HANDLE hPort) {
  auto* context = static_cast<PortContext*>(hPort);
  if (!context || context->signature != kPortSignature) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // From here memory queries take MonitorLock again: the questions deferred so far are asked now.
  InterlockedExchange(&context->questionState, 0);
  StopStatusPollThread(context, kPollStartStepMs);
  bool dataWritten = !(Flags(context) & PF_FIRST_WRITE);
  AskDeferredQueries(context, dataWritten);
  if (context->portClass == PORTCLASS_USB && dataWritten && context->usbBufferClear == 1) {
    MonitorLockScope lock;
    if (IsJobDeleting(context)) UsbClearBuffer(context);
  }
  EnterCriticalSection(&MonitorLock);
  char prefix[4] = {};
  strncpy(prefix, context->portName, 3);
  if (!dataWritten && lstrcmpiA(prefix, "WSD") == 0) {
    BYTE empty[1] = {0};
    DWORD written = 0;
    context->portMonitor.pfnWritePort(context->portMonitorHandle, empty, 0, &written);
  }
  // The port monitor's end may wait for the printer to take the rest of the job; the lock stays
  // free meanwhile (the poll thread has ended), and a failed end fails the document.
  BOOL ended = TRUE;
  DWORD endError = 0;
  if (context->portMonitor.pfnEndDocPort) {
    if (dataWritten) ApplyEndTimeouts(context);
    LeaveCriticalSection(&MonitorLock);
    ended = context->portMonitor.pfnEndDocPort(context->portMonitorHandle);
    endError = ended ? 0 : GetLastError();
    EnterCriticalSection(&MonitorLock);
  }
  RestoreCompatibilityMode(context);
  if (context->jobKind == 2 && !context->printerHandle) OpenPrinterForStatus(context);
  if (context->printerHandle) {
    if ((context->flags & PF_PRINTER_STATUS_SET) && context->printerAccess == 2)
      SetPrinterA(context->printerHandle, 0, nullptr, PRINTER_CONTROL_SET_STATUS);
    context->flags &= ~PF_PRINTER_STATUS_SET;
    SetJobA(context->printerHandle, context->jobId, 0, nullptr, JOB_CONTROL_LAST_PAGE_EJECTED);
    ClosePrinterForStatus(context);
  }
  context->printerAccess = 0;
  if (dataWritten && !(context->flags & PF_ADJUST_DCS_JOB)) context->lastJobEnd = GetTickCount();
  bool clientBound = context->snmpClient != 0;
  LeaveCriticalSection(&MonitorLock);
  if (clientBound) ReleaseSnmpClient(context);
  MonitorLockScope lock;
  FreeCapabilityValues(context);
  SetJobActive(context, false);
  context->flags &= ~(PF_DOC_ACTIVE | PF_REPLY_PENDING);
  if (!ended) {
    SetLastError(endError);
    return FALSE;
  }
  return TRUE;
}

}  // namespace zrdmn
