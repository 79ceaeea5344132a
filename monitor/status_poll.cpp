// The status poll thread of a port, its one-shot polls, and the IEEE 1284 mode handling of
// parallel ports.
//
// While a job that asked for status runs, the thread reads the printer's replies (local ports) or
// asks the network client (network ports) every poll interval, turns them into the current status
// code, tells the spooler and the shared block, and keeps the error-state flag that the write path
// and the warning gate consult. A cycle holds MonitorLock, so that its reads never run at the same
// time as the job's writes on USB and parallel ports; only the pauses of a reply that is still
// coming in leave it (port_io.cpp), so that the job's data goes on meanwhile.
#include <cstring>

#include "port_context.h"

namespace zrdmn {

namespace {

// A memory answer that came after the wait of its question (asked at a job's end) is kept when
// a later read meets it.
void KeepLateMemoryAnswers(PortContext* context, const BYTE* reply, DWORD length) {
  if (context->unansweredQueries)
    context->unansweredQueries &= ~KeepMemoryAnswers(context, reply, length, context->unansweredQueries);
}

constexpr DWORD kErrorTickMs = 10;
constexpr DWORD kIdleTickMs = 300;
constexpr DWORD kRetryStepMs = 100;
constexpr DWORD kNoResponseRetryMs = 3000;
constexpr DWORD kRedetectPauseMs = 100;

// Poll flags of a cycle.
enum : DWORD { POLL_REQUESTED = 0x8, POLL_DETECTING = 0x10 };

// Parallel class driver modes.
enum : WORD {
  MODE_ECP_HW_NOIRQ = 0x100,
  MODE_ECP_HW_IRQ = 0x200,
  MODE_ECP_SW = 0x400,
  MODE_RESTORE = 0x8000,
};
constexpr WORD kDefaultReadMode = 4, kDefaultWriteMode = 1;

struct PollState {
  DWORD interval;
  DWORD lastPoll;
  DWORD flags;
  DWORD code;
  DWORD secondary;
  DWORD online;
  bool errorState;
};

bool IsParallelClass(const PortContext* context) { return context->portClass == PORTCLASS_PARALLEL; }

bool IsErrorClass(DWORD level) { return level == STATUS_LV_ALARM || level == STATUS_LV_FATAL_ERROR; }

bool ReadModes(PortContext* context, WORD* readMode, WORD* writeMode) {
  WORD modes[2] = {};
  DWORD returned = 0;
  if (!PortControl(context, IOCTL_IEEE1284_GET_MODE, nullptr, 0, modes, sizeof modes, &returned) ||
      returned < sizeof modes)
    return false;
  *readMode = modes[0];
  *writeMode = modes[1];
  return true;
}

// One poll of whichever kind the port is.
void PollOnce(PortContext* context, PollState* state) {
  if (context->networkPort)
    PollNetworkOnce(context, &state->code, &state->secondary, &state->online);
  else
    PollLocalOnce(context, &state->code, &state->secondary, &state->online);
}

// MonitorLock is held; the network query leaves it while it waits for the client.
int DetectCapability(PortContext* context) {
  if (!context->networkPort) return DetectLocalCapability(context);
  LeaveCriticalSection(&MonitorLock);
  int capable = QueryNetworkCapability(context);
  EnterCriticalSection(&MonitorLock);
  return capable;
}

// Polls again every 100 ms for up to 3 s while the printer gives no answer (or, while the
// capability is being detected, no status yet).
void RetryWhileSilent(PortContext* context, PollState* state) {
  DWORD start = GetTickCount();
  while ((state->code == CODE_NO_RESPONSE || ((state->flags & POLL_DETECTING) && state->code == STATUS_NONE)) &&
         GetTickCount() - start < kNoResponseRetryMs) {
    Sleep(kRetryStepMs);
    PollOnce(context, state);
    if (state->code != STATUS_NONE) state->flags &= ~POLL_DETECTING;
  }
}

// MonitorLock is held.
void PollPortStatus(PortContext* context, PollState* state) {
  if (!(state->flags & (POLL_REQUESTED | POLL_DETECTING))) return;
  if (!(context->flags & PF_STATUS_CAPABLE)) {
    PollOnce(context, state);
    state->flags &= ~(POLL_REQUESTED | POLL_DETECTING);
    if (state->code == STATUS_NONE)
      state->code = (context->flags & PF_STATUS_CAPABLE) ? context->statusCode : STATUS_UNKNOWN;
    return;
  }
  PollOnce(context, state);
  state->flags &= ~POLL_REQUESTED;
  if (state->code != STATUS_NONE) state->flags &= ~POLL_DETECTING;
  if ((state->flags & POLL_DETECTING) || state->code == CODE_NO_RESPONSE) {
    // A printer that answers its device ID but not its status would keep the cycle (and with
    // it MonitorLock) forever: it gets one re-detection per cycle, then counts as not answering.
    bool redetected = false;
    for (;;) {
      RetryWhileSilent(context, state);
      if (state->flags & POLL_DETECTING) {
        state->flags &= ~POLL_DETECTING;
        state->code = CODE_NO_RESPONSE;
        state->secondary = 0;
        state->online = 0;
        StoreBlockStatus(context, CODE_NO_RESPONSE, 0, 0);
      }
      if (state->code != CODE_NO_RESPONSE || redetected) break;
      redetected = true;
      if (!DetectCapability(context)) {
        context->flags &= ~(PF_STATUS_CAPABLE | PF_REPLY_PENDING);
        break;
      }
      state->code = STATUS_NONE;
      PollOnce(context, state);
    }
  }
  if (state->code == STATUS_NONE) {
    state->code = context->statusCode;
    state->secondary = context->secondaryCode;
  }
}

// Publishes a polled status that differs from the one held before the poll, and keeps the
// error state of the alarm and fatal classes.
void ApplyPolledStatus(PortContext* context, PollState* state) {
  // Code 0 is no status at all: the printer has not answered yet in this job (a printer busy
  // with its start reads nothing, not even the status header). That is not the "unknown code
  // while offline" alarm of the tables: the spooler is told nothing and writes keep their
  // busy window until a real answer says otherwise.
  if (state->code == 0 && state->secondary == 0) return;
  DWORD reported = SelectReportedCode(state->code, state->secondary, state->online);
  StatusLookup lookup{};
  LookupStatusCode(reported, state->online, &lookup);
  bool error = IsErrorClass(lookup.level);
  if (state->code == context->statusCode && state->secondary == context->secondaryCode) {
    if (error) {
      state->errorState = true;
      context->flags |= PF_ERROR_STATE;
      if (!(context->flags & PF_PRINTER_STATUS_SET)) PublishPrinterStatus(context, reported, state->online);
    }
    return;
  }
  PublishPrinterStatus(context, reported, state->online);
  state->errorState = error;
  if (error)
    context->flags |= PF_ERROR_STATE;
  else
    context->flags &= ~PF_ERROR_STATE;
  context->statusCode = state->code;
  context->secondaryCode = state->secondary;
  context->online = state->online;
}

DWORD WINAPI StatusPollThread(LPVOID parameter) {
  auto* context = static_cast<PortContext*>(parameter);
  EnterCriticalSection(&MonitorLock);
  context->flags |= PF_POLL_RUNNING;
  PollState state{};
  state.interval = context->networkPort ? context->networkPollInterval : context->localPollInterval;
  state.lastPoll = GetTickCount() - state.interval - 1;
  state.online = context->online;
  while (context->flags & PF_POLL_KEEP) {
    if (!(context->flags & PF_PORT_OPEN) || (context->flags & PF_FIRST_WRITE)) {
      context->flags |= PF_POLL_WAITING;
      HANDLE event = context->pollEvent;
      LeaveCriticalSection(&MonitorLock);
      WaitForSingleObject(event, INFINITE);
      EnterCriticalSection(&MonitorLock);
      context->flags &= ~PF_POLL_WAITING;
      state.lastPoll = GetTickCount() - state.interval - 1;
      state.flags = 0;
      state.errorState = false;
      continue;
    }
    if (GetTickCount() - state.lastPoll > state.interval) {
      state.code = STATUS_NONE;
      state.secondary = 0;
      if (context->flags & PF_STATUS_CAPABLE) {
        state.flags |= POLL_REQUESTED;
        PollPortStatus(context, &state);
      } else {
        state.flags |= POLL_REQUESTED | POLL_DETECTING;
        PollPortStatus(context, &state);
        if ((context->flags & PF_STATUS_CAPABLE) && state.code == STATUS_UNKNOWN) {
          state.flags &= ~POLL_DETECTING;
          state.code = STATUS_READY;
          state.secondary = 0;
          state.online = 1;
          StoreBlockStatus(context, STATUS_READY, 0, 1);
        }
      }
      ApplyPolledStatus(context, &state);
      state.lastPoll = GetTickCount();
      context->flags &= ~PF_CHECK_REQUESTED;
    }
    DWORD tick = state.errorState ? kErrorTickMs : kIdleTickMs;
    // A stop (or any other wake) ends the tick at once, so that a job's end does not wait it out.
    HANDLE event = context->pollEvent;
    LeaveCriticalSection(&MonitorLock);
    if (event)
      WaitForSingleObject(event, tick);
    else
      Sleep(tick);
    EnterCriticalSection(&MonitorLock);
  }
  context->flags &= ~PF_POLL_RUNNING;
  LeaveCriticalSection(&MonitorLock);
  return 0;
}

// Sets the parallel port's read and write modes; 1 when the port took them.
int Negotiate(PortContext* context, WORD readMode, WORD writeMode, bool restoring) {
  WORD in[2] = {readMode, writeMode};
  WORD out[2] = {};
  DWORD returned = 0;
  if (!PortControl(context, IOCTL_IEEE1284_NEGOTIATE, in, sizeof in, out, sizeof out, &returned)) return 0;
  InterlockedExchange(&context->parallelNegotiated, restoring ? 0 : 1);
  return 1;
}

}  // namespace

// The running bit is set before the thread exists, so that a stop that comes before the thread's
// first cycle still waits for it.
int StartStatusPollThread(PortContext* context) {
  context->flags |= PF_POLL_KEEP | PF_POLL_RUNNING;
  if (!context->pollEvent) context->pollEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = context->pollEvent ? CreateThread(nullptr, 0x4000, StatusPollThread, context, 0, nullptr) : nullptr;
  if (!thread) {
    context->flags &= ~(PF_POLL_KEEP | PF_POLL_RUNNING);
    return 0;
  }
  CloseHandle(thread);
  return 1;
}

void PollLocalOnce(PortContext* context, DWORD* code, DWORD* secondary, DWORD* online) {
  *code = STATUS_NONE;
  *secondary = 0;
  DWORD readResult = ERROR_DEVICE_NOT_CONNECTED;
  if (!(context->flags & PF_STATUS_CAPABLE) && DetectLocalCapability(context)) {
    context->flags |= PF_STATUS_CAPABLE;
    *code = STATUS_READY;
    *online = 1;
  }
  if (context->languageBits & LANG_PJL) {
    DWORD count = 0;
    readResult = ReadPortReply(context, ReplyBuffer, kReplyBufferSize, &count);
    if (readResult == 0 && count) {
      if (context->adjustDcs && context->portSubtype == PORTSUB_USB)
        ExtractAdjustDcsReply(context, ReplyBuffer, count, nullptr, 0, nullptr);
      KeepLateMemoryAnswers(context, ReplyBuffer, count);
      DWORD length = count, polled = 0, polledSecondary = 0, polledOnline = *online;
      if (UpdateStatusFromPjlReply(context, ReplyBuffer, &length, &polled, &polledSecondary, &polledOnline)) {
        *code = polled;
        *secondary = polledSecondary;
        *online = polledOnline;
      }
    }
    if (readResult != ERROR_DEVICE_NOT_CONNECTED) return;
  }
  *code = CODE_NO_RESPONSE;
  *secondary = 0;
  *online = 0;
  StoreBlockStatus(context, CODE_NO_RESPONSE, 0, 0);
}

int DetectLocalCapability(PortContext* context) {
  if (IsParallelClass(context)) {
    RestoreCompatibilityMode(context);
    Sleep(kRedetectPauseMs);
    NegotiateJobMode(context);
  }
  return QueryLocalCapability(context);
}

int PollStatusNow(PortContext* context) {
  if (context->networkPort) {
    DWORD code = 0, secondary = 0, online = 0;
    LeaveCriticalSection(&MonitorLock);
    int known = QueryNetworkStatus(context, &code, &secondary, &online);
    EnterCriticalSection(&MonitorLock);
    if (!known) return 0;
    if (code == context->statusCode && secondary == context->secondaryCode && online == context->online) return 0;
    context->statusCode = code;
    context->secondaryCode = secondary;
    context->online = online;
    if (context->jobKind == 2) PublishPrinterStatus(context, SelectReportedCode(code, secondary, online), online);
    return 1;
  }
  DWORD count = 0;
  if (ReadPortReply(context, ReplyBuffer, kReplyBufferSize, &count) != 0 || !count) return 0;
  if (context->adjustDcs && context->portSubtype == PORTSUB_USB)
    ExtractAdjustDcsReply(context, ReplyBuffer, count, nullptr, 0, nullptr);
  KeepLateMemoryAnswers(context, ReplyBuffer, count);
  return ApplyPjlReply(context, ReplyBuffer, &count);
}

void InitParallelModes(PortContext* context) {
  context->parallelCaps = 0;
  context->savedReadMode = kDefaultReadMode;
  context->savedWriteMode = kDefaultWriteMode;
  InterlockedExchange(&context->parallelNegotiated, 0);
  if (!IsParallelClass(context)) return;
  ReadModes(context, &context->savedReadMode, &context->savedWriteMode);
  WORD caps = 0;
  DWORD returned = 0;
  if (PortControl(context, IOCTL_PAR_GET_DEVICE_CAPS, nullptr, 0, &caps, sizeof caps, &returned) &&
      returned >= sizeof caps)
    context->parallelCaps = caps;
}

int NegotiateIeee1284Mode(PortContext* context, WORD mode) {
  if (!IsParallelClass(context)) return 0;
  if (mode & (MODE_ECP_HW_IRQ | MODE_ECP_HW_NOIRQ)) {
    ReadModes(context, &context->savedReadMode, &context->savedWriteMode);
    WORD wanted = (mode & MODE_ECP_HW_IRQ) ? MODE_ECP_HW_IRQ : MODE_ECP_HW_NOIRQ;
    return Negotiate(context, wanted, wanted, (mode & MODE_RESTORE) != 0);
  }
  if ((mode & MODE_ECP_SW) || !context->parallelNegotiated || !(mode & MODE_RESTORE)) return 0;
  return Negotiate(context, context->savedReadMode, context->savedWriteMode, true);
}

void NegotiateJobMode(PortContext* context) { NegotiateIeee1284Mode(context, context->parallelCaps); }

void RestoreCompatibilityMode(PortContext* context) { NegotiateIeee1284Mode(context, MODE_RESTORE); }

}  // namespace zrdmn
