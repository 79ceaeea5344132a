// Processes started from program files in the system root, and the session, token and
// window-station calls that go with starting a program for the console user.
#include <windows.h>
#include <zrkv/module.h>
#include <zrkv/test_log.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "file/ansi.h"
#include "kernel/sysroot.h"
#include "kernel/utf.h"
#include "security/security_internal.h"
#include "sync/waitable.h"
#include "system/system_state.h"

// Starts host programs on behalf of Windows process calls and keeps the state that later calls on
// the returned handles need. The CreateProcess entry points check or convert their arguments and
// meet in StartProcess, which maps Windows paths to host paths, spawns the child and puts a
// ProcessObject behind the returned handles; waits, exit-code queries and termination then work
// through that object's Reap under the wait lock. A program for the console user takes a fixed
// order of calls: WTSQueryUserToken, DuplicateTokenEx for a primary token, then
// CreateProcessAsUserA. The console session, its user, the error mode and the descriptors of the
// window station and desktop are shared state under g_lock.
extern char** environ;

ZRKV_INTERNAL_NAMESPACE {
namespace {

constexpr const char* kLog = "process";
// Carries the exact command line from StartProcess to GetCommandLineA in the child, so both sides
// must use the same name.
constexpr const char* kCommandLineVariable = "ZRKV_COMMAND_LINE";

// The waitable state of one child process. It becomes signaled when Reap sees that the child has
// ended and stays so, because exited is never cleared.
struct ProcessObject : Waitable {
  ObjectType Type() const override { return ObjectType::Process; }
  // The child ends in the host kernel, not through a call on this object.
  bool ChangesElsewhere() const override { return true; }
  bool TryAcquire(DWORD, bool* abandoned) override {
    *abandoned = false;
    // Acquiring consumes nothing, so many waiters can succeed on the same ended process and
    // UndoAcquire has nothing to give back.
    return Reap();
  }
  void UndoAcquire(DWORD, bool) override {}
  // Collects the child if it has already ended; WNOHANG keeps the destructor from blocking on one
  // that still runs.
  ~ProcessObject() override { Reap(); }

  // True once the child has ended; its exit code is kept. Called with the wait lock held.
  bool Reap() {
    // A pid may be waited for successfully only once. After that the host can give the number to
    // another process, so the stored result is used from here on.
    if (exited) return true;
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0) return false;
    exited = true;
    if (r < 0) return true;  // reaped elsewhere: the code is lost
    // TerminateProcess has already stored the caller's exit code; without this test the SIGKILL
    // status would replace it with 0xC0000009.
    if (terminated) return true;
    // A normal exit keeps its host status, so exit(3) gives 3. Death by a signal gives 0xC0000000
    // with the signal number in the low bits: SIGSEGV, 11, becomes 0xC000000B.
    exitCode = WIFEXITED(status) ? DWORD(WEXITSTATUS(status)) : DWORD(0xC0000000u | WTERMSIG(status));
    return true;
  }

  pid_t pid = 0;
  bool exited = false;
  bool terminated = false;
  // Holds the final code only once exited is set, or the code passed to TerminateProcess once
  // terminated is set.
  DWORD exitCode = STILL_ACTIVE;
};

// A token for a session's user; the plain process token counts as session 0's.
struct SessionToken : TokenObject {
  DWORD session = 0;
  // Set by DuplicateTokenEx when asked for TokenPrimary; CreateProcessAsUserA refuses a token
  // without it.
  bool primary = false;
};

// Guards the console and error-mode values below and the map behind UserObjectDescriptors. Process
// state is under WaitLock() instead.
std::mutex g_lock;
DWORD g_consoleSession = 1;
std::u16string g_consoleUser;
// Tells a user name set to the empty string apart from no name set, which falls back to the
// system's user name.
bool g_consoleUserSet = false;
UINT g_errorMode = 0;

// Reads two globals that change together, so call it with g_lock held.
std::u16string ConsoleUser() { return g_consoleUserSet ? g_consoleUser : SystemUserName(); }

void Record(const std::string& text) { ZrkvTestLogAppend(kLog, (text + "\n").c_str()); }

std::string Narrow(const std::u16string& text) { return AnsiFromWide(text); }

// The first word of a command line: quoted, or up to the first blank.
std::string FirstWord(const char* commandLine) {
  // For "C:\a b\c.exe" -x with the quotes, the result is C:\a b\c.exe; without them it would be
  // C:\a. A missing closing quote takes the rest of the line, and a blank line gives an empty
  // string, which StartProcess reports as a file not found.
  std::string word;
  const char* p = commandLine;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '"') {
    for (++p; *p && *p != '"'; ++p) word += *p;
  } else {
    for (; *p && *p != ' ' && *p != '\t'; ++p) word += *p;
  }
  return word;
}

// Fails if either the conversion to UTF-16 or the mapping to a host path fails; the output is
// meant to be used only after true.
bool HostPathOf(const char* windowsPath, std::string* hostPath) {
  std::u16string wide;
  if (!AnsiArgument(windowsPath, &wide)) return false;
  return MapWindowsPath(wide, hostPath);
}

// The common path of the CreateProcess calls. how names the caller in the log, and token, which
// may be null, adds only the user and session to the log entry. Once the pointers pass the first
// check, info is zeroed, so later failures leave it without handles.
BOOL StartProcess(const char* how, SessionToken* token, LPCSTR applicationName, LPSTR commandLine,
                  DWORD creationFlags, LPCSTR currentDirectory, LPSTARTUPINFOA startup,
                  LPPROCESS_INFORMATION info) {
  if (!info || !startup || (!applicationName && !commandLine)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *info = PROCESS_INFORMATION{};
  std::string program = applicationName ? std::string(applicationName) : FirstWord(commandLine);
  std::string hostProgram;
  // The path is mapped before access() because the host knows nothing of Windows paths. An empty
  // name, an unmappable path and a file that cannot be executed give the caller the same error.
  if (program.empty() || !HostPathOf(program.c_str(), &hostProgram) || access(hostProgram.c_str(), X_OK) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::string hostDirectory;
  // A directory the caller names must map, or the call fails. If only the default current
  // directory cannot be mapped, hostDirectory stays empty and the child keeps this process's host
  // directory.
  if (currentDirectory) {
    if (!HostPathOf(currentDirectory, &hostDirectory)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  } else if (!MapWindowsPath(CurrentWindowsDirectory(), &hostDirectory)) {
    hostDirectory.clear();
  }
  // With no command line given, the child sees the program name as its command line, still in
  // Windows form.
  std::string line = commandLine ? std::string(commandLine) : program;

  char record[160];
  std::snprintf(record, sizeof record, " flags=0x%lX cb=%lu startf=0x%lX", (unsigned long)creationFlags,
                (unsigned long)startup->cb, (unsigned long)startup->dwFlags);
  std::string entry = std::string(how) + " app=" + program + " cmd=[" + line + "]" + record;
  if (token) entry += " user=" + Narrow(token->user) + " session=" + std::to_string(token->session);
  if (startup->lpDesktop) entry += std::string(" desktop=") + startup->lpDesktop;
  if (currentDirectory) entry += std::string(" dir=") + currentDirectory;
  Record(entry);

  // Copies the environment without this process's own command-line variable, which may be there
  // because it was itself started here; otherwise the child could find two entries and read the
  // parent's. The test for '=' keeps variables whose names merely begin the same way.
  std::vector<std::string> variables;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kCommandLineVariable, std::strlen(kCommandLineVariable)) != 0 ||
        (*e)[std::strlen(kCommandLineVariable)] != '=')
      variables.emplace_back(*e);
  variables.push_back(std::string(kCommandLineVariable) + "=" + line);
  // The pointers refer to the strings' own storage, so they are taken only after the last
  // push_back; growing the vector later could move the strings and leave them dangling. The null
  // entry ends the list for posix_spawn.
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  // Only the program path goes into argv. The full line travels in the environment, so its quoting
  // and spacing reach the child unchanged.
  std::vector<char*> argv{hostProgram.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The directory change runs in the child, so this process's own current directory, which its
  // other threads share, is not touched.
  if (!hostDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, hostDirectory.c_str());
  // Handles are not inherited: the child gets none of the parent's host descriptors either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (startup->dwFlags & STARTF_USESTDHANDLES) {
    // The standard handles are the layer's own objects, not host descriptors: the child gets none.
    for (int fd = 0; fd < 3; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = 0;
  int result = posix_spawn(&pid, hostProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself rather than setting errno. ENOENT can still occur
  // after the access() check, for example if the file is removed in between.
  if (result != 0) {
    SetLastError(result == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto process = std::make_shared<ProcessObject>();
  process->pid = pid;
  HANDLE processHandle = InsertHandle(process);
  HANDLE threadHandle = InsertHandle(process);  // the primary thread ends with the process
  // The child is already running here, so a failure kills it rather than leave a process the
  // caller has no handle to.
  if (!processHandle || !threadHandle) {
    if (processHandle) RemoveHandle(processHandle);
    kill(pid, SIGKILL);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  info->hProcess = processHandle;
  info->hThread = threadHandle;
  // The host pid serves as both process and thread id, and GetProcessId gives the same number for
  // the handle.
  info->dwProcessId = DWORD(pid);
  info->dwThreadId = DWORD(pid);
  return TRUE;
}

// Gives null for a handle that is not a process; callers turn that into their own failure value.
// The shared pointer keeps the object alive while a call uses it.
std::shared_ptr<ProcessObject> ProcessOf(HANDLE handle) {
  return ReferenceHandleAs<ProcessObject>(handle, ObjectType::Process);
}

// The SID of a user name: S-1-5-21-0-0-0-<rid>, the rid from the name, so that two names differ.
std::vector<BYTE> UserSid(const std::u16string& user) {
  DWORD rid = 1000;
  // Lower-case ASCII letters are folded to upper case, so "ab" and "AB" share a SID. For "ab":
  // 1000 * 31 + 65 = 31065, then 31065 * 31 + 66 = 963081, reduced to 63081; with the 1000 added
  // below, the SID ends in 64081. The modulo keeps each step far from DWORD overflow.
  for (char16_t c : user) rid = (rid * 31 + (c >= u'a' && c <= u'z' ? c - 32 : c)) % 100000;
  // Binary SID layout: an 8-byte header, then four 4-byte sub-authorities, 24 bytes in all. Byte 1
  // is the sub-authority count and must match parts; bytes 2 to 7 hold the authority in big-endian
  // order, so the value 5 goes into byte 7.
  std::vector<BYTE> sid(8 + 4 * 4);
  sid[0] = SID_REVISION;
  sid[1] = 4;
  sid[7] = 5;
  DWORD parts[4] = {21, 0, 0, 1000 + rid};
  std::memcpy(sid.data() + 8, parts, sizeof parts);
  return sid;
}

// The user objects (one window station, one desktop) and their descriptors.
const HWINSTA kWindowStation = reinterpret_cast<HWINSTA>(ULONG_PTR(0x57A0));
const HDESK kDesktop = reinterpret_cast<HDESK>(ULONG_PTR(0x57A4));

// Builds the descriptor a user object has until one is set: a DACL with a single entry that grants
// GENERIC_ALL to the local system account.
std::vector<BYTE> SystemOnlyDescriptor() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
  // Room for more than is needed: an 8-byte ACL header and one 20-byte entry holding a SID with
  // one sub-authority take 28 bytes.
  std::vector<BYTE> acl(64);
  InitializeAcl(reinterpret_cast<PACL>(acl.data()), DWORD(acl.size()), ACL_REVISION);
  AddAccessAllowedAce(reinterpret_cast<PACL>(acl.data()), ACL_REVISION, GENERIC_ALL, system);
  // The absolute form only points at acl, which dies with this function, so the result must be the
  // self-relative form, which holds everything in one block.
  SECURITY_DESCRIPTOR absolute;
  InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&absolute, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE);
  DWORD size = 0;
  // The first call is expected to fail; it only reports the size for the buffer that the second
  // call fills.
  MakeSelfRelativeSD(&absolute, nullptr, &size);
  std::vector<BYTE> out(size);
  MakeSelfRelativeSD(&absolute, out.data(), &size);
  FreeSid(system);
  return out;
}

// The map is allocated once and never freed, so it stays usable while static objects are being
// destroyed. Callers hold g_lock while they use the reference.
std::map<HANDLE, std::vector<BYTE>>& UserObjectDescriptors() {
  static auto* kept = new std::map<HANDLE, std::vector<BYTE>>;
  return *kept;
}

bool IsUserObject(HANDLE object) { return object == kWindowStation || object == kDesktop; }
// Anything but the window station is called a desktop, so check the handle with IsUserObject
// first.
const char* UserObjectName(HANDLE object) { return object == kWindowStation ? "winsta" : "desktop"; }

}  // namespace
}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID, LPCSTR lpCurrentDirectory,
                           LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  // The unnamed parameters have no effect: the child gets a copy of this process's environment
  // whatever block is passed, and no host descriptors from 3 up.
  return StartProcess("CreateProcessA", nullptr, lpApplicationName, lpCommandLine, dwCreationFlags,
                      lpCurrentDirectory, lpStartupInfo, lpProcessInformation);
}

// Narrows the strings to ANSI and goes on through StartProcess. The request is logged before the
// startup pointer is checked, so a call that fails on it still leaves an entry.
BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID, LPCWSTR lpCurrentDirectory,
                           LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  // Null stays null, which StartProcess tells apart from an empty string. Otherwise the result
  // points into *out, so each argument needs its own string and those strings must outlive the
  // StartProcess call.
  auto narrow = [](LPCWSTR text, std::string* out) {
    if (text) *out = AnsiFromWide(std::u16string_view(text));
    return text ? out->c_str() : nullptr;
  };
  std::string application, commandLine, directory, desktop;
  LPCSTR app = narrow(lpApplicationName, &application);
  LPCSTR dir = narrow(lpCurrentDirectory, &directory);
  char record[96];
  std::snprintf(record, sizeof record, " flags=0x%lX cb=%lu", (unsigned long)dwCreationFlags,
                (unsigned long)(lpStartupInfo ? lpStartupInfo->cb : 0));
  Record(std::string("CreateProcessW app=") + (app ? app : "none") +
         (lpCommandLine ? " cmd=[" + AnsiFromWide(std::u16string_view(lpCommandLine)) + "]" : std::string(" cmd=none")) +
         record);
  if (!lpStartupInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LPSTR line = lpCommandLine ? const_cast<LPSTR>(narrow(lpCommandLine, &commandLine)) : nullptr;
  // Only the flags, show-window value and desktop are carried over. The standard handles need no
  // copy, since StartProcess looks at the flag alone.
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = lpStartupInfo->dwFlags;
  startup.wShowWindow = lpStartupInfo->wShowWindow;
  startup.lpDesktop = lpStartupInfo->lpDesktop ? const_cast<LPSTR>(narrow(lpStartupInfo->lpDesktop, &desktop)) : nullptr;
  return StartProcess("CreateProcessW started", nullptr, app, line, dwCreationFlags, dir, &startup, lpProcessInformation);
}

BOOL WINAPI CreateProcessAsUserA(HANDLE hToken, LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                 LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags,
                                 LPVOID, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                                 LPPROCESS_INFORMATION lpProcessInformation) {
  // This reference keeps the token alive for the whole call, because StartProcess receives only a
  // raw pointer.
  std::shared_ptr<KernelObject> object = ReferenceHandle(hToken);
  // A plain process token is a TokenObject but not a SessionToken, so it is refused here; a
  // duplicate of it made by DuplicateTokenEx passes this test.
  auto* token = dynamic_cast<SessionToken*>(object.get());
  if (!token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The token from WTSQueryUserToken has the access right but is not primary, so it must first go
  // through DuplicateTokenEx with TokenPrimary.
  if (!token->primary || !(token->access & TOKEN_ASSIGN_PRIMARY)) {
    SetLastError(ERROR_BAD_TOKEN_TYPE);
    return FALSE;
  }
  return StartProcess("CreateProcessAsUserA", token, lpApplicationName, lpCommandLine, dwCreationFlags,
                      lpCurrentDirectory, lpStartupInfo, lpProcessInformation);
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The calling process is by definition still running, so no object is looked up.
  if (hProcess == GetCurrentProcess()) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto process = ProcessOf(hProcess);
  if (!process) return FALSE;
  // Reap changes fields that waiting threads also read through TryAcquire, so both use the wait
  // lock.
  std::lock_guard<std::mutex> guard(WaitLock());
  *lpExitCode = process->Reap() ? process->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  auto process = ProcessOf(hProcess);
  if (!process) return FALSE;
  {
    std::lock_guard<std::mutex> guard(WaitLock());
    // Reaping first lets a process that has already ended keep its own exit code; the call still
    // succeeds. If it has not been reaped, its pid cannot have been reused, so the signal reaches
    // the right process. The flag and code are set under the same lock as the kill, so no other
    // Reap can see the SIGKILL status without them.
    if (!process->Reap()) {
      process->terminated = true;
      process->exitCode = uExitCode;
      kill(process->pid, SIGKILL);
    }
  }
  WakeWaiters();
  return TRUE;
}

DWORD WINAPI GetProcessId(HANDLE Process) {
  if (Process == GetCurrentProcess()) return DWORD(getpid());
  auto process = ProcessOf(Process);
  return process ? DWORD(process->pid) : 0;
}

// Answers at once without looking at the timeout: 0 for a process handle, WAIT_FAILED for anything
// else.
DWORD WINAPI WaitForInputIdle(HANDLE hProcess, DWORD) { return ProcessOf(hProcess) ? 0 : WAIT_FAILED; }

LPSTR WINAPI GetCommandLineA(void) {
  // Built once, on the first call, and never freed, so the returned pointer stays valid until the
  // process ends. Later changes to the environment do not show.
  static std::string* line = [] {
    if (const char* given = getenv(kCommandLineVariable)) return new std::string(given);
    auto* joined = new std::string;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string argument;
    // The host separates arguments with NUL bytes; they are joined with single blanks. This is
    // used only when StartProcess did not supply the line, and an argument "b c" comes back
    // without quotes.
    while (std::getline(in, argument, '\0')) {
      if (!joined->empty()) *joined += ' ';
      *joined += argument;
    }
    return joined;
  }();
  return line->data();
}

// The mode is only stored and handed back by the next call; the first call returns 0.
UINT WINAPI SetErrorMode(UINT uMode) {
  std::lock_guard<std::mutex> guard(g_lock);
  UINT previous = g_errorMode;
  g_errorMode = uMode;
  Record("SetErrorMode 0x" + [&] {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", uMode);
    return std::string(hex);
  }());
  return previous;
}

DWORD WINAPI WTSGetActiveConsoleSessionId(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_consoleSession;
}

BOOL WINAPI WTSQueryUserToken(ULONG SessionId, PHANDLE phToken) {
  if (!phToken) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phToken = nullptr;
  auto token = std::make_shared<SessionToken>();
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // 0xFFFFFFFF is the documented answer for no attached console session, so it gets no token
    // even when it is the current console value.
    if (SessionId != g_consoleSession || SessionId == 0xFFFFFFFFu) {
      Record("WTSQueryUserToken " + std::to_string(SessionId) + " failed");
      SetLastError(ERROR_NO_TOKEN);
      return FALSE;
    }
    // Read under the same lock as the session check, so the user belongs to that session even if
    // ZrkvSetConsoleSession runs at the same time.
    token->user = ConsoleUser();
  }
  token->session = SessionId;
  token->primary = false;  // an impersonation token, as Windows hands it out
  // TOKEN_DUPLICATE is what lets DuplicateTokenEx accept this token, and TOKEN_READ includes the
  // TOKEN_QUERY that GetTokenInformation asks for.
  token->access = TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_READ;
  HANDLE handle = InsertHandle(token);
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  Record("WTSQueryUserToken " + std::to_string(SessionId) + " user=" + Narrow(token->user));
  *phToken = handle;
  return TRUE;
}

namespace {
// The access a duplicate gets: 0 asks for the existing token's own, MAXIMUM_ALLOWED for all the
// process's user may have over its own token (every right), and generic rights are mapped
// through the token's generic mapping.
DWORD TokenAccess(DWORD desired, DWORD existing) {
  if (desired == 0) return existing;
  if (desired & (MAXIMUM_ALLOWED | GENERIC_ALL)) return TOKEN_ALL_ACCESS;
  // Generic bits are removed before their mapped rights are added, because later checks test
  // specific rights. GENERIC_READ | TOKEN_DUPLICATE, for example, becomes TOKEN_READ |
  // TOKEN_DUPLICATE.
  DWORD access = desired & ~DWORD(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
  if (desired & GENERIC_READ) access |= TOKEN_READ;
  if (desired & GENERIC_WRITE) access |= TOKEN_WRITE;
  if (desired & GENERIC_EXECUTE) access |= TOKEN_EXECUTE;
  return access;
}
}  // namespace

BOOL WINAPI DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess, LPSECURITY_ATTRIBUTES,
                             SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType,
                             PHANDLE phNewToken) {
  if (!phNewToken) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phNewToken = nullptr;
  std::shared_ptr<KernelObject> object = ReferenceHandle(hExistingToken);
  auto* existing = dynamic_cast<TokenObject*>(object.get());
  if (!existing) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(existing->access & TOKEN_DUPLICATE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The copy is a SessionToken whatever the source was; one made from a plain process token keeps
  // the default session 0.
  auto copy = std::make_shared<SessionToken>();
  copy->user = existing->user;
  if (auto* session = dynamic_cast<SessionToken*>(existing)) copy->session = session->session;
  copy->access = TokenAccess(dwDesiredAccess, existing->access);
  copy->primary = TokenType == TokenPrimary;
  HANDLE handle = InsertHandle(copy);
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  char record[120];
  std::snprintf(record, sizeof record, "DuplicateTokenEx access=0x%lX level=%d type=%d",
                (unsigned long)dwDesiredAccess, int(ImpersonationLevel), int(TokenType));
  Record(record);
  *phNewToken = handle;
  return TRUE;
}

// Only logs the call and reports success; no state changes.
BOOL WINAPI RevertToSelf(void) {
  Record("RevertToSelf");
  return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, LPDWORD ReturnLength) {
  std::shared_ptr<KernelObject> object = ReferenceHandle(TokenHandle);
  auto* token = dynamic_cast<TokenObject*>(object.get());
  // A bad handle is reported ahead of a missing length pointer.
  if (!token || !ReturnLength) {
    SetLastError(token ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (TokenInformationClass != TokenUser) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(token->access & TOKEN_QUERY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<BYTE> sid = UserSid(token->user);
  // The SID follows the structure in the same buffer: on a 64-bit build 16 + 24 = 40 bytes. The
  // size is stored before the buffer is checked, so a caller can ask with a null buffer, allocate
  // and call again.
  DWORD needed = DWORD(sizeof(TOKEN_USER) + sid.size());
  *ReturnLength = needed;
  if (!TokenInformation || TokenInformationLength < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* out = static_cast<TOKEN_USER*>(TokenInformation);
  BYTE* sidOut = static_cast<BYTE*>(TokenInformation) + sizeof(TOKEN_USER);
  std::memcpy(sidOut, sid.data(), sid.size());
  // Points into the caller's own buffer, so the result is valid only while that buffer stays where
  // it is.
  out->User.Sid = sidOut;
  out->User.Attributes = 0;
  return TRUE;
}

HWINSTA WINAPI GetProcessWindowStation(void) { return kWindowStation; }
HDESK WINAPI GetThreadDesktop(DWORD) { return kDesktop; }

BOOL WINAPI GetUserObjectSecurity(HANDLE hObj, PSECURITY_INFORMATION pSIRequested, PSECURITY_DESCRIPTOR pSID,
                                  DWORD nLength, LPDWORD lpnLengthNeeded) {
  if (!IsUserObject(hObj)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!pSIRequested || !lpnLengthNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  auto& kept = UserObjectDescriptors()[hObj];
  // The lookup creates an empty entry on first use, and empty means nothing has been set yet, so
  // the default is built once and then kept.
  if (kept.empty()) kept = SystemOnlyDescriptor();
  *lpnLengthNeeded = DWORD(kept.size());
  if (!pSID || nLength < kept.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(pSID, kept.data(), kept.size());
  return TRUE;
}

BOOL WINAPI SetUserObjectSecurity(HANDLE hObj, PSECURITY_INFORMATION pSIRequested, PSECURITY_DESCRIPTOR pSID) {
  if (!IsUserObject(hObj)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!pSIRequested || !pSID) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // SelfRelativeCopy takes its input as SECURITY_ATTRIBUTES, so the descriptor is wrapped in one.
  // The copy is made before anything is stored, so a descriptor it rejects leaves the old one in
  // place.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, pSID, FALSE};
  std::vector<BYTE> copy;
  if (!SelfRelativeCopy(&attributes, &copy)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(copy.data(), &present, &dacl, &defaulted);
  // The nodacl mark tells a missing or null DACL, which has no entry list, from a DACL that is
  // present with zero entries.
  Record(std::string("SetUserObjectSecurity ") + UserObjectName(hObj) +
         " aces=" + std::to_string(present && dacl ? dacl->AceCount : 0) + (present && dacl ? "" : " nodacl"));
  std::lock_guard<std::mutex> guard(g_lock);
  // Replaces the whole stored descriptor; the next GetUserObjectSecurity returns this copy.
  UserObjectDescriptors()[hObj] = std::move(copy);
  return TRUE;
}

// Sets session and user together under the lock. A null name goes back to the system's user name.
// Tokens already handed out keep the user and session they were made with.
void ZrkvSetConsoleSession(DWORD sessionId, LPCWSTR userName) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_consoleSession = sessionId;
  g_consoleUserSet = userName != nullptr;
  g_consoleUser = userName ? std::u16string(userName) : std::u16string();
}

ZRKV_END_API

namespace {
// The table holds untyped entry points; going through the generic function type says so.
template <typename F>
FARPROC EntryOf(F* f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f));
}
// Terminal-session entry points are found by name: the console session in Kernel32.dll, the
// user's token in wtsapi32.dll.
const ZRKV_BUILTIN_EXPORT kWtsExports[] = {
    {"WTSGetActiveConsoleSessionId", EntryOf(&WTSGetActiveConsoleSessionId)},
    {"WTSQueryUserToken", EntryOf(&WTSQueryUserToken)},
};
// Kernel32.dll also answers for the entries that callers look up to learn what the system has.
const ZRKV_BUILTIN_EXPORT kKernelSessionExports[] = {
    {"WTSGetActiveConsoleSessionId", EntryOf(&WTSGetActiveConsoleSessionId)},
    {"GetDiskFreeSpaceExW", EntryOf(&GetDiskFreeSpaceExW)},
    {"GetDiskFreeSpaceW", EntryOf(&GetDiskFreeSpaceW)},
};
// Its one static instance registers both tables during static initialization. It must stay below
// the tables, since objects in one source file are initialized in the order of their definitions.
struct RegisterSessionModules {
  RegisterSessionModules() {
    ZrkvRegisterBuiltinModule(u"WTSAPI32.DLL", kWtsExports, ARRAYSIZE(kWtsExports));
    ZrkvRegisterBuiltinModule(u"KERNEL32.DLL", kKernelSessionExports, ARRAYSIZE(kKernelSessionExports));
  }
} g_registerSessionModules;
}  // namespace
