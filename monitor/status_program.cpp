// The status program's side of the first write: the program started for the console session
// through a launcher thread per port, the warning gate that asks the user about consumable-life
// warnings, and the status poll thread's stop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port_context.h"

namespace zrdmn {

// Gets a status program running for the console session and decides from the consumable warnings
// whether a job may go on. EnsureStatusProgram keeps a list of process handles by session and
// passes a start to the launcher thread through flags, an event and launchResult. WarningGate then
// raises a question in the shared block and polls for the answer. It needs the process handle that
// EnsureStatusProgram sets, and lets the job through without one. The port's flags change under
// MonitorLock, which the polling loops leave while they sleep so that the other threads can move
// on.
struct SessionProcess {
  SessionProcess* next;
  DWORD session;
  HANDLE process;
};

namespace {

constexpr DWORD kLauncherStackBytes = 0x4000;
constexpr DWORD kModeWaitMs = 5000;
constexpr DWORD kInputIdleWaitMs = 10000;
constexpr DWORD kGatePollMs = 300;
constexpr DWORD kStatusKnownWaitMs = 5000;
constexpr DWORD kStatusKnownStepMs = 10;
constexpr char kWarningDayValue[] = "ValueDay";
// ValueDay's "%d%d%d" form is what the status program reads, but it cannot tell 2024-1-15 from
// 2024-11-5; whether today's warning was shown is decided on this value, year, month and day
// each in its own digits.
constexpr char kWarningDateValue[] = "ValueDate";
constexpr DWORD kWarningAnswerCancel = 2;

bool Nt51(const PortContext* context) { return IsWindowsAtLeast(context, VER_PLATFORM_WIN32_NT, 5, 1, 0); }
bool Nt60(const PortContext* context) { return IsWindowsAtLeast(context, VER_PLATFORM_WIN32_NT, 6, 0, 0); }

bool IsLifeWarning(DWORD level) {
  return level == STATUS_LV_WARNING_LIFE || level == STATUS_LV_WARNING_NEARLIFE;
}

// A code that table B does not hold is no life warning here, whatever level LookupStatusCode would
// give it.
bool TableBLifeWarning(DWORD code) {
  StatusLookup lookup{};
  return FindStatusCode(code, kTableBRanges, kTableBExact, &lookup) && IsLifeWarning(lookup.level);
}

// Adds an access-allowed entry for sid to a user object's DACL, keeping every entry it has. An
// object without a DACL is open to everyone already and is left as it is; a user who holds the
// rights already gets no second entry.
bool AddUserObjectAce(HANDLE object, PSID sid, DWORD mask) {
  SECURITY_INFORMATION asked = DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  // This call has no buffer and is expected to fail; it is made for the size it reports. A size of
  // 0 means that the descriptor cannot be read.
  GetUserObjectSecurity(object, &asked, nullptr, 0, &needed);
  if (!needed) return false;
  auto* current = static_cast<BYTE*>(LocalAlloc(LPTR, needed));
  if (!current) return false;
  bool ok = false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (GetUserObjectSecurity(object, &asked, current, needed, &needed) &&
      GetSecurityDescriptorDacl(current, &present, &dacl, &defaulted)) {
    if (!present || !dacl) {
      ok = true;
    } else {
      bool held = false;
      for (DWORD i = 0; i < dacl->AceCount && !held; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        // An entry counts when it allows every bit of mask to this same sid. Partial rights do not
        // count and lead to a new entry.
        if (GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)) && ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            (ace->Mask & mask) == mask && EqualSid(&ace->SidStart, sid))
          held = true;
      }
      // ACCESS_ALLOWED_ACE already contains the first 4 bytes of the SID, so the sum is slightly
      // generous: a 100-byte DACL with a 28-byte SID gives 100 + 12 + 28 = 140, where 136 would
      // do.
      DWORD size = DWORD(dacl->AclSize) + DWORD(sizeof(ACCESS_ALLOWED_ACE)) + GetLengthSid(sid);
      if (held) {
        // AclSize is a WORD, so a list over 0xFFFF bytes cannot be expressed; ok then stays false
        // and the object is left unchanged.
        ok = true;
      } else if (size <= 0xFFFF) {
        auto* grown = static_cast<PACL>(LocalAlloc(LPTR, size));
        if (grown) {
          std::memcpy(grown, dacl, dacl->AclSize);
          // The copied header still states the old size. It has to be raised first, as
          // AddAccessAllowedAce appends only within the size that the header declares.
          grown->AclSize = WORD(size);
          SECURITY_DESCRIPTOR updated;
          // The descriptor points at grown instead of copying it, so grown may be freed only after
          // SetUserObjectSecurity has returned.
          ok = AddAccessAllowedAce(grown, ACL_REVISION, mask, sid) &&
               InitializeSecurityDescriptor(&updated, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorDacl(&updated, TRUE, grown, FALSE) &&
               SetUserObjectSecurity(object, &asked, &updated);
          LocalFree(grown);
        }
      }
    }
  }
  LocalFree(current);
  return ok;
}

// Asks the launcher thread to start the status program; 0 when no launcher runs for the port.
int RequestStatusMonitorLaunch(PortContext* context) {
  MonitorLockScope lock;
  if (!(context->flags & PF_LAUNCHER_RUNNING)) return 0;
  context->flags |= PF_LAUNCH_REQUEST;
  if (context->launcherEvent) SetEvent(context->launcherEvent);
  // The launcher clears the request bit once launchResult is final, so this bit is the completion
  // signal. The lock is left in each round because the launcher needs it to get there.
  while (context->flags & PF_LAUNCH_REQUEST) {
    LeaveCriticalSection(&MonitorLock);
    Sleep(1);
    EnterCriticalSection(&MonitorLock);
    // A launcher that is told to stop can end with the request bit still set; without this test
    // the loop would wait for a thread that is gone.
    if (!(context->flags & PF_LAUNCHER_RUNNING)) return 0;
  }
  return int(context->launchResult);
}

// The program's path, its directory and its command line; false when any is missing or too long.
struct LaunchPlan {
  char* path = nullptr;
  char directory[MAX_PATH] = {};
  char commandLine[kStatusCommandLineBytes] = {};
  ~LaunchPlan() { FreeString(path); }
};

// A path of C:\Tools\st.exe gives the directory C:\Tools. A path without a backslash gives an
// empty directory, for which the callers pass null, so that the program starts in the current
// directory of this process.
bool PlanLaunch(PortContext* context, LaunchPlan* plan) {
  if (!ReadStatusMonitorPath(context) || !context->statusProgramPath || !context->printerName) return false;
  plan->path = DuplicateString(context->statusProgramPath);
  if (!plan->path) return false;
  const char* cut = std::strrchr(plan->path, '\\');
  size_t length = cut ? size_t(cut - plan->path) : 0;
  if (length >= sizeof plan->directory) return false;
  std::memcpy(plan->directory, plan->path, length);
  plan->directory[length] = '\0';
  return BuildStatusCommandLine(context->printerName, plan->commandLine, sizeof plan->commandLine);
}

// Serves one request per wake and holds MonitorLock except while it waits for its event. A
// requester therefore sees either the request bit still set or a finished result.
DWORD WINAPI LauncherThread(LPVOID parameter) {
  auto* context = static_cast<PortContext*>(parameter);
  EnterCriticalSection(&MonitorLock);
  context->flags |= PF_LAUNCHER_RUNNING;
  while (context->flags & PF_LAUNCHER_KEEP) {
    context->flags |= PF_LAUNCHER_WAITING;
    LeaveCriticalSection(&MonitorLock);
    WaitForSingleObject(context->launcherEvent, INFINITE);
    EnterCriticalSection(&MonitorLock);
    context->flags &= ~PF_LAUNCHER_WAITING;
    // A stop sets the same event as a request, so the keep bit is tested first and a stop wins
    // over a pending request.
    if (!(context->flags & PF_LAUNCHER_KEEP)) break;
    if (!context->shared || !(context->flags & PF_LAUNCH_REQUEST)) continue;
    context->launchResult = 0;
    bool current = Nt51(context);
    // From NT 5.1 the program is started with the console user's token; older systems have no such
    // call and start it as an ordinary child process.
    if (current ? LaunchStatusMonitor(context) : StartStatusMonitorLegacy(context)) {
      // The session path counts as started once the process exists. The older path also requires
      // the program to become idle for input within 10 seconds.
      if (current) {
        context->launchResult = 1;
      } else if (WaitForInputIdle(context->statusProgram.hProcess, kInputIdleWaitMs) == 0) {
        context->launchResult = 1;
      }
      // Nobody waits on the thread handle. The process handle stays open, because
      // EnsureStatusProgram moves it into the session list.
      if (context->statusProgram.hThread) CloseHandle(context->statusProgram.hThread);
      context->statusProgram.hThread = nullptr;
      if (!context->launchResult) {
        CloseHandle(context->statusProgram.hProcess);
        context->statusProgram = PROCESS_INFORMATION{};
      }
    }
    // Cleared last: the requester goes on as soon as it sees this bit gone and then reads
    // launchResult and statusProgram.
    context->flags &= ~PF_LAUNCH_REQUEST;
  }
  context->flags &= ~PF_LAUNCHER_RUNNING;
  LeaveCriticalSection(&MonitorLock);
  return 0;
}

}  // namespace

int BuildStatusCommandLine(const char* printerName, char* out, DWORD size) {
  if (!printerName || !out || !size) return 0;
  // A name that does not fit leaves an empty string and a result of 0, not a shortened command
  // line.
  out[0] = '\0';
  char line[kStatusCommandLineBytes];
  DWORD n = 0;
  auto put = [&](char c) {
    // One byte stays free for the terminator that is written at the end.
    if (n + 1 >= sizeof line) return false;
    line[n++] = c;
    return true;
  };
  // The program's path goes to the create call separately, so this line starts with the command
  // word and not with a program name.
  for (const char* p = " EXEC2LM "; *p; ++p) put(*p);
  // A plain name goes as it is, which is what a program reading plain names expects; a name
  // with a blank, tab or quote is quoted so that it reaches the program as one argument.
  bool quote = !printerName[0] || std::strpbrk(printerName, " \t\"") != nullptr;
  bool fits = true;
  if (!quote) {
    for (const char* p = printerName; *p && fits; ++p) fits = put(*p);
  } else {
    fits = put('"');
    DWORD backslashes = 0;
    for (const char* p = printerName; *p && fits; ++p) {
      if (*p == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled and the quote escaped; others stand as they are.
      DWORD count = *p == '"' ? backslashes * 2 + 1 : backslashes;
      for (DWORD i = 0; i < count && fits; ++i) fits = put('\\');
      backslashes = 0;
      if (fits) fits = put(*p);
    }
    // Trailing backslashes stand right before the closing quote. Undoubled, the last one would
    // escape that quote and the argument would not end.
    for (DWORD i = 0; i < backslashes * 2 && fits; ++i) fits = put('\\');
    if (fits) fits = put('"');
  }
  if (!fits || n + 1 > size) return 0;
  std::memcpy(out, line, n);
  out[n] = '\0';
  return 1;
}

// Case does not matter. Null and unknown text both mean no display, so a misspelt setting turns
// the question off.
DWORD WarningModeFromText(const char* text) {
  if (!text) return WARNING_NODISPLAY;
  if (lstrcmpiA(text, "PerDay") == 0) return WARNING_PERDAY;
  if (lstrcmpiA(text, "PerDoc") == 0) return WARNING_PERDOC;
  if (lstrcmpiA(text, "FirstDoc") == 0) return WARNING_FIRSTDOC;
  return WARNING_NODISPLAY;
}

// Both 2024-1-15 and 2024-11-5 give 2024115 here.
DWORD LegacyWarningDay(const SYSTEMTIME& day) {
  char text[32];
  std::snprintf(text, sizeof text, "%d%d%d", int(day.wYear), int(day.wMonth), int(day.wDay));
  return DWORD(std::strtoul(text, nullptr, 10));
}

// Month and day have at most two digits, so each date has its own number: 2024-1-15 gives 20240115
// and 2024-11-5 gives 20241105.
DWORD CalendarWarningDay(const SYSTEMTIME& day) {
  return DWORD(day.wYear) * 10000 + DWORD(day.wMonth) * 100 + DWORD(day.wDay);
}

// The function is looked up at run time so that the module still loads where Kernel32 does not
// export it; session 0 is the answer there. Windows returns 0xFFFFFFFF while no session is
// attached to the console, and that value is passed on as it is.
DWORD GetConsoleSessionId(PortContext* context) {
  if (!Nt51(context)) return 0;
  HMODULE kernel = GetModuleHandleA("Kernel32.dll");
  FARPROC proc = kernel ? GetProcAddress(kernel, "WTSGetActiveConsoleSessionId") : nullptr;
  auto query = reinterpret_cast<DWORD(WINAPI*)(void)>(reinterpret_cast<void*>(proc));
  return query ? query() : 0;
}

// On success the caller owns the token and has to close it. A session without a logged-on user has
// no token and gives 0.
int QuerySessionToken(PortContext* context, DWORD session, HANDLE* token) {
  *token = nullptr;
  if (!Nt51(context)) return 0;
  HMODULE wts = LoadLibraryA("wtsapi32.dll");
  if (!wts) return 0;
  auto query = reinterpret_cast<BOOL(WINAPI*)(ULONG, PHANDLE)>(
      reinterpret_cast<void*>(GetProcAddress(wts, "WTSQueryUserToken")));
  int ok = query && query(session, token) ? 1 : 0;
  FreeLibrary(wts);
  if (!ok) *token = nullptr;
  return ok;
}

// The grant outlasts the program: the console user keeps its entry on the service's window
// station and desktop after the program ends, as the status program's windows need them while
// it runs and nothing marks when the last one closes.
int GrantDesktopAccess(HANDLE userToken) {
  DWORD needed = 0;
  GetTokenInformation(userToken, TokenUser, nullptr, 0, &needed);
  if (!needed) return 0;
  auto* user = static_cast<TOKEN_USER*>(LocalAlloc(LPTR, needed));
  if (!user) return 0;
  int ok = 0;
  if (GetTokenInformation(userToken, TokenUser, user, needed, &needed)) {
    // Both handles are borrowed from the process and the thread and must not be closed here.
    HWINSTA station = GetProcessWindowStation();
    HDESK desktop = GetThreadDesktop(GetCurrentThreadId());
    constexpr DWORD kStationRights = WINSTA_ALL_ACCESS | READ_CONTROL;
    constexpr DWORD kDesktopRights = DESKTOP_READOBJECTS | DESKTOP_CREATEWINDOW | DESKTOP_CREATEMENU |
                                     DESKTOP_HOOKCONTROL | DESKTOP_JOURNALRECORD | DESKTOP_JOURNALPLAYBACK |
                                     DESKTOP_ENUMERATE | DESKTOP_WRITEOBJECTS | DESKTOP_SWITCHDESKTOP |
                                     STANDARD_RIGHTS_REQUIRED;
    // Both grants are needed: the window station lets the user's process connect, the desktop lets
    // it create windows. The result is 1 only when both are in place.
    ok = station && desktop && AddUserObjectAce(station, user->User.Sid, kStationRights) &&
         AddUserObjectAce(desktop, user->User.Sid, kDesktopRights);
  }
  LocalFree(user);
  return ok;
}

int LaunchStatusMonitor(PortContext* context) {
  LaunchPlan plan;
  if (!PlanLaunch(context, &plan)) return 0;
  SetErrorMode(SEM_FAILCRITICALERRORS);
  HANDLE user = nullptr, primary = nullptr;
  if (!QuerySessionToken(context, GetConsoleSessionId(context), &user)) return 0;
  // CreateProcessAsUserA needs a primary token with these access rights, so one is made from the
  // session's token.
  BOOL duplicated = DuplicateTokenEx(user, TOKEN_READ | TOKEN_IMPERSONATE | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY,
                                     nullptr, SecurityImpersonation, TokenPrimary, &primary);
  // Ends any impersonation on this thread, so that the desktop grant and the process start run
  // with the rights of the process itself.
  RevertToSelf();
  CloseHandle(user);
  if (!duplicated) return 0;
  int started = 0;
  // The grant comes before the start, since the program needs its access to the desktop as soon as
  // it begins to load.
  if (GrantDesktopAccess(primary)) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    started = CreateProcessAsUserA(primary, plan.path, plan.commandLine, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                                   nullptr, plan.directory[0] ? plan.directory : nullptr, &startup,
                                   &context->statusProgram)
                  ? 1
                  : 0;
  }
  CloseHandle(primary);
  return started;
}

// No token is involved: the program runs under the account of this process.
int StartStatusMonitorLegacy(PortContext* context) {
  LaunchPlan plan;
  if (!PlanLaunch(context, &plan)) return 0;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  return CreateProcessA(plan.path, plan.commandLine, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                        plan.directory[0] ? plan.directory : nullptr, &startup, &context->statusProgram)
             ? 1
             : 0;
}

// The keep bit doubles as the mark that a launcher exists, so repeated calls start one thread per
// port. When the event or the thread cannot be made, the flags stay clear and
// RequestStatusMonitorLaunch answers 0 instead of waiting.
void EnsureLauncherThread(PortContext* context) {
  if (context->flags & PF_LAUNCHER_KEEP) return;
  if (!context->launcherEvent) context->launcherEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!context->launcherEvent) return;
  // The thread counts as running from here: it cannot take MonitorLock before we leave it, and a
  // wait for it to say so would hang on a clock that only a test moves.
  context->flags |= PF_LAUNCHER_KEEP | PF_LAUNCHER_RUNNING;
  DWORD id = 0;
  context->launcherThread = CreateThread(nullptr, kLauncherStackBytes, LauncherThread, context, 0, &id);
  if (!context->launcherThread) context->flags &= ~(PF_LAUNCHER_KEEP | PF_LAUNCHER_RUNNING);
}

// MonitorLock must be held once on entry. It is left for the wait because the thread has to take
// it to see the cleared keep bit and finish.
void StopLauncherThread(PortContext* context) {
  if ((context->flags & PF_LAUNCHER_RUNNING) && context->launcherThread) {
    context->flags &= ~PF_LAUNCHER_KEEP;
    SetEvent(context->launcherEvent);
    LeaveCriticalSection(&MonitorLock);
    WaitForSingleObject(context->launcherThread, INFINITE);
    EnterCriticalSection(&MonitorLock);
  }
  context->flags &= ~PF_LAUNCHER_KEEP;
  if (context->launcherThread) CloseHandle(context->launcherThread);
  context->launcherThread = nullptr;
  // The launcher waits on this event, so it is closed only after the thread has ended.
  if (context->launcherEvent) CloseHandle(context->launcherEvent);
  context->launcherEvent = nullptr;
}

// Closing the handles does not end the programs. statusProgram holds a copy of a handle from this
// list, so it is cleared too and cannot refer to a closed one.
void FreeSessionProcesses(PortContext* context) {
  while (SessionProcess* entry = context->sessions) {
    context->sessions = entry->next;
    if (entry->process) CloseHandle(entry->process);
    GlobalFree(entry);
  }
  context->statusProgram = PROCESS_INFORMATION{};
}

// MonitorLock is held on entry and on exit.
void EnsureStatusProgram(PortContext* context) {
  // Dropped without a CloseHandle, as the session list owns the handle.
  context->statusProgram = PROCESS_INFORMATION{};
  // Parallel ports are served only below NT 6.0; USB and network ports are served on each version.
  bool served = context->portClass == PORTCLASS_USB || context->portClass == PORTCLASS_NETWORK ||
                (context->portClass == PORTCLASS_PARALLEL && !Nt60(context));
  if (!context->statusMonitorSupportCode || !served) return;
  // Programs that have ended are taken out first, so that the search below cannot hand out a dead
  // process. Walking the links instead of the entries lets the first entry go like the others.
  for (SessionProcess** link = &context->sessions; *link;) {
    SessionProcess* entry = *link;
    if (WaitForSingleObject(entry->process, 0) == WAIT_OBJECT_0) {
      *link = entry->next;
      CloseHandle(entry->process);
      GlobalFree(entry);
    } else {
      link = &entry->next;
    }
  }
  DWORD session = GetConsoleSessionId(context);
  for (SessionProcess* entry = context->sessions; entry; entry = entry->next) {
    if (entry->session == session) {
      context->statusProgram.hProcess = entry->process;
      return;
    }
  }
  // A critical section counts its entries. Kept here, it would still be held after
  // RequestStatusMonitorLaunch leaves its own level, and the launcher could not answer.
  LeaveCriticalSection(&MonitorLock);
  if (RequestStatusMonitorLaunch(context)) {
    if (Nt60(context) && context->shared) {
      // The program says how it wants warnings shown once it has mapped the block.
      for (DWORD waited = 0; waited < kModeWaitMs; ++waited) {
        {
          SharedBlockAccess block(context);
          if (block.ok() && block->warningMode[0]) break;
        }
        Sleep(1);
      }
    }
    MonitorLockScope lock;
    auto* entry = static_cast<SessionProcess*>(GlobalAlloc(GPTR, sizeof(SessionProcess)));
    // The list entry takes over the process handle. Without an entry nothing would own the handle,
    // so it is closed and cleared, and WarningGate then lets the job pass.
    if (entry && context->statusProgram.hProcess) {
      entry->session = session;
      entry->process = context->statusProgram.hProcess;
      SessionProcess** tail = &context->sessions;
      while (*tail) tail = &(*tail)->next;
      *tail = entry;
    } else {
      if (entry) GlobalFree(entry);
      if (context->statusProgram.hProcess) CloseHandle(context->statusProgram.hProcess);
      context->statusProgram = PROCESS_INFORMATION{};
    }
  }
  EnterCriticalSection(&MonitorLock);
}

// Fills the block's warning list from its code list, or from code alone when the list yields no
// life warning. The result is 0 when there is nothing to ask about.
int CollectWarningCodes(PortContext* context, DWORD code) {
  if (!context->shared) return 0;
  SharedBlockAccess block(context);
  if (!block.ok()) return 0;
  // Reset first, so that each early return below leaves an empty warning list behind.
  block->warningCount = 0;
  DWORD count = block->codeCount;
  // The count comes from shared memory and is checked before it bounds an index.
  if (count > kCodeListEntries) return 0;
  DWORD collected = 0;
  if (count != 0) {
    if (count < 5) return 0;
    DWORD first = 2;
    // With entry 1 empty the codes start at index 2. With entry 1 filled, entry 2 must be empty
    // and the codes start at 3; both filled is a form this code does not take.
    if (block->codeList[1] != 0) {
      if (block->codeList[2] != 0) return 0;
      first = 3;
    }
    // The last two entries are left out: with a count of 6 and a start at 2, indexes 2 and 3 are
    // read. A zero entry ends the list early.
    for (DWORD i = first; i + 2 < count; ++i) {
      DWORD entry = block->codeList[i];
      if (!entry) break;
      if (TableBLifeWarning(entry) && collected < kWarningCodeEntries) block->warningCodes[collected++] = entry;
    }
  }
  if (!collected) {
    if (!TableBLifeWarning(code)) return 0;
    block->warningCodes[collected++] = code;
  }
  block->warningCount = collected;
  return 1;
}

int ReadWarningModeFromBlock(PortContext* context) {
  SharedBlockAccess block(context);
  if (!block.ok()) return 0;
  char text[kWarningModeBytes];
  // The check and the use work on a copy, as the other program could change the text in between.
  std::memcpy(text, block->warningMode, sizeof text);
  const void* end = std::memchr(text, '\0', sizeof text);
  // Empty text means that no mode has been written yet. That and unterminated text give 0 and
  // leave warningMode alone, so the caller can try the registry.
  if (!end || end == text) return 0;
  context->warningMode = WarningModeFromText(text);
  return 1;
}

int ReadWarningCheckMode(PortContext* context, const char* printerName) {
  char path[400];
  if (!printerName ||
      std::snprintf(path, sizeof path, "Software\\Zordata\\zrstm030\\%s\\WarningCheck", printerName) >=
          int(sizeof path))
    return 0;
  char text[64] = {};
  // Registry text need not end in a zero, so one byte is held back for the terminator.
  DWORD size = sizeof text - 1;
  if (!ReadRegistryValue(HKEY_LOCAL_MACHINE, path, "Mode", text, &size)) return 0;
  text[sizeof text - 1] = '\0';
  context->warningMode = WarningModeFromText(text);
  return 1;
}

// Returns 1 for the first warning of a calendar day on this port and 0 after that. shown starts at
// 0, which no date produces, so a port without a record gets its warning.
int CheckWarningDay(PortContext* context, const char* portName) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  DWORD shown = 0;
  ReadUserDword(kWarningDateValue, portName, &shown);
  if (shown == CalendarWarningDay(now)) return 0;
  WriteUserDword(kWarningDayValue, portName, LegacyWarningDay(now));
  WriteUserDword(kWarningDateValue, portName, CalendarWarningDay(now));
  // The day is recorded before the user has seen anything; this flag lets WarningGate take the
  // record back when the job is deleted.
  context->flags |= PF_WARNING_DAY_SET;
  return 1;
}

// Returns 1 only when the status query could not be sent. A printer that stays silent for 5
// seconds gives 0 with statusCode still 0, which the gate tests for itself. Network ports do not
// wait here.
int EnsureStatusKnown(PortContext* context) {
  PollStatusNow(context);
  if (context->networkPort || context->statusCode != 0) return 0;
  if (!SendStatusQuery(context)) return 1;
  DWORD start = GetTickCount();
  while (GetTickCount() - start < kStatusKnownWaitMs) {
    LeaveCriticalSection(&MonitorLock);
    Sleep(kStatusKnownStepMs);
    EnterCriticalSection(&MonitorLock);
    if (PollStatusNow(context) && context->statusCode != 0) break;
  }
  return 0;
}

// Returns 0 on success and a Windows error code otherwise. ERROR_INVALID_HANDLE stands in when
// opening failed without setting an error, as 0 would read as success.
int CancelJob(PortContext* context) {
  MonitorLockScope lock;
  if (!context->printerHandle) OpenPrinterForStatus(context);
  if (!context->printerHandle) return int(GetLastError() ? GetLastError() : ERROR_INVALID_HANDLE);
  if (!SetJobA(context->printerHandle, context->jobId, 0, nullptr, JOB_CONTROL_CANCEL)) return int(GetLastError());
  return 0;
}

GateAnswer ReadGateAnswer(const volatile DWORD* showing, const volatile DWORD* answered,
                          const volatile DWORD* answer) {
  // The words come from another program: answered counts only as 1, and anything but the
  // cancel answer prints.
  GateAnswer words{};
  // Each word is read once, so a whole round of the gate decides on the same values even if the
  // other program writes meanwhile.
  words.answered = *answered == 1;
  words.showing = *showing != 0;
  words.cancel = *answer == kWarningAnswerCancel;
  return words;
}

// Returns 1 when the job may print and 0 when it may not. It moves from checking to waiting to
// answered, and where no question can be asked it lets the job through.
int WarningGate(PortContext* context) {
  if (!context->shared || !context->statusProgram.hProcess) return 1;
  // Without a network status client there is no status to warn about.
  if (context->networkPort && !context->snmpModule && !IsSnmpClientPresent(context)) return 1;
  MonitorLockScope lock;
  if (EnsureStatusKnown(context)) return 0;
  if (context->statusCode == 0) return 1;

  enum { kCheck, kWaiting, kAnswered } phase = kCheck;
  DWORD shownAt = 0, answeredAt = 0;
  for (;;) {
    // Tested in every round, so that a job deleted while its question is open does not wait for an
    // answer.
    if (IsJobDeleting(context)) {
      // A deleted job must not use up the day's warning, so both values go and the next job asks
      // again.
      if (context->flags & PF_WARNING_DAY_SET) {
        DeleteUserValue(kWarningDayValue, context->portName);
        DeleteUserValue(kWarningDateValue, context->portName);
        context->flags &= ~PF_WARNING_DAY_SET;
      }
      SharedBlockAccess block(context);
      if (block.ok()) block->warningAnswered = block->warningShowing = 0;
      return 0;
    }
    if (phase == kCheck) {
      DWORD reported = SelectReportedCode(context->statusCode, context->secondaryCode, context->online);
      StatusLookup lookup{};
      LookupStatusCode(reported, context->online, &lookup);
      // Alarm and fatal states end the gate with 0 before any question: a warning about
      // consumables has no point while the printer cannot print.
      if (lookup.level == STATUS_LV_ALARM || lookup.level == STATUS_LV_FATAL_ERROR) return 0;
      if (!IsLifeWarning(lookup.level)) return 1;
      if (!CollectWarningCodes(context, reported)) return 1;
      context->warningMode = WARNING_NODISPLAY;
      {
        SharedBlockAccess block(context);
        if (block.ok()) block->warningShowing = 0;
      }
      // From NT 6.0 the mode in the block comes first and the registry is the fallback; older
      // systems use the registry alone. With neither, no question is asked.
      if (!(Nt60(context) && ReadWarningModeFromBlock(context)) && !ReadWarningCheckMode(context, context->printerName))
        return 1;
      bool show = false;
      switch (context->warningMode) {
        case WARNING_FIRSTDOC:
          // A lastJobEnd of 0 means no earlier job. With an interval of 60000 ms, a job 20000 ms
          // after the last one belongs to the same run and is not asked about, while one after
          // 70000 ms is. The unsigned difference stays right when the tick count wraps.
          show = !context->lastJobEnd || GetTickCount() - context->lastJobEnd > context->continuousJobInterval;
          break;
        case WARNING_PERDOC: show = true; break;
        case WARNING_PERDAY: show = CheckWarningDay(context, context->portName) != 0; break;
        default: break;
      }
      if (!show) return 1;
      {
        SharedBlockAccess block(context);
        if (!block.ok()) return 1;
        // The old answer is cleared before the question is raised; otherwise the answer to an
        // earlier job could be taken for this one's.
        block->warningAnswer = 0;
        block->warningAnswered = 0;
        block->warningShowing = 1;
      }
      shownAt = GetTickCount();
      phase = kWaiting;
      continue;
    }
    GateAnswer words{};
    {
      SharedBlockAccess block(context);
      if (!block.ok()) return 1;
      words = ReadGateAnswer(&block->warningShowing, &block->warningAnswered, &block->warningAnswer);
    }
    if (phase == kWaiting && words.answered) {
      phase = kAnswered;
      answeredAt = GetTickCount();
    }
    // An answer is acted on once the program has also taken its window down, which it shows by
    // clearing warningShowing.
    if (phase == kAnswered && !words.showing) {
      if (!words.cancel) return 1;
      CancelJob(context);
      // Set whatever CancelJob returns, so the user's decision stands even when the spooler
      // refused the call.
      context->flags |= PF_USER_CANCELLED;
      return 0;
    }
    // Neither an unanswered warning nor an answer whose window never closes holds the job longer
    // than the confirmation time.
    DWORD since = phase == kWaiting ? shownAt : answeredAt;
    // Each phase has its own limit. With 30000 ms, an answer after 20000 ms gives the window until
    // 50000 ms to close.
    if (GetTickCount() - since > context->warningDispConfirmTime) {
      SharedBlockAccess block(context);
      if (block.ok()) block->warningShowing = block->warningAnswered = 0;
      return 1;
    }
    LeaveCriticalSection(&MonitorLock);
    Sleep(kGatePollMs);
    EnterCriticalSection(&MonitorLock);
  }
}

// The caller must not hold MonitorLock, since the sleep below would then keep it and the poll
// thread could not finish. StartStatusPollThread closes the thread's handle, so the running bit is
// what shows the end.
void StopStatusPollThread(PortContext* context, DWORD stepMs) {
  EnterCriticalSection(&MonitorLock);
  if (context->flags & PF_POLL_RUNNING) {
    context->flags &= ~PF_POLL_KEEP;
    // Wakes the thread from its endless wait on a closed port as well as from the pause between
    // two polls.
    if (context->pollEvent) SetEvent(context->pollEvent);
    while (context->flags & PF_POLL_RUNNING) {
      LeaveCriticalSection(&MonitorLock);
      Sleep(stepMs);
      EnterCriticalSection(&MonitorLock);
    }
  }
  LeaveCriticalSection(&MonitorLock);
}

}  // namespace zrdmn
