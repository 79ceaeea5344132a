// What the document events show: the print-time job dialog, the free disk and memory warning,
// the RAW-data warning and the density-sensor prompt, with the figures the warning compares.
#include "document_events.h"

#include <wtsapi32.h>

#include <cstring>

#include "interface_module.h"
#include "job_page.h"
#include "resource_modules.h"
#include "ui_services.h"

// The terminal-services entry points, bound at run time from WTSAPI32.DLL.
using WtsEnumerateSessions = decltype(&WTSEnumerateSessionsW);
using WtsQuerySessionInformation = decltype(&WTSQuerySessionInformationW);
using WtsSendMessage = decltype(&WTSSendMessageW);
using WtsFreeMemory = decltype(&WTSFreeMemory);

#define IDD_PRINT_TIME_JOB 1101
#define IDS_WARNING_CAPTION 3801
#define IDS_LOW_DISK 10201
#define IDS_LOW_MEMORY 10202
#define IDS_LOW_RESOURCES_NOTE 10204
#define IDS_RAW_WITH_WATERMARK 11702
// NotifySensorStatus reaches the other sensor strings by adding 0 to 6 to this ID, so 11400 to
// 11406 must keep their order in the resources.
#define IDS_SENSOR_FIRST 11400

namespace {

// Holds a string module for one scope and gives it back on each way out. Copying is deleted
// because two holders of one handle would free it twice.
struct StringModule {
  HMODULE Module;
  explicit StringModule(LPCWSTR model) : Module(LoadStringResourceModule(model)) {}
  ~StringModule() {
    if (Module) FreeResourceModule(Module);
  }
  StringModule(const StringModule&) = delete;
  StringModule& operator=(const StringModule&) = delete;
};

// The model section of the locator is the model's name as the devmode carries it.
LPCWSTR ModelSection(LPCWSTR modelName) { return modelName && modelName[0] ? modelName : nullptr; }

// The capacity counts WCHARs with the terminator, and text must already be terminated. With 1590
// of 1600 used, at most 9 more characters fit and the rest of the part is cut; a full buffer stays
// as it is.
void Append(WCHAR* text, int capacity, LPCWSTR part) {
  const int used = lstrlenW(text);
  if (used < capacity - 1) lstrcpynW(text + used, part, capacity - used);
}

// The text's user name without a "DOMAIN\" part, and that domain (empty when none).
void SplitAccount(LPCWSTR account, WCHAR* domain, int domainChars, LPCWSTR* user) {
  domain[0] = 0;
  *user = account;
  for (LPCWSTR p = account; *p; ++p) {
    if (*p != TEXT('\\')) continue;
    const int n = int(p - account) + 1;
    lstrcpynW(domain, account, n < domainChars ? n : domainChars);
    *user = p + 1;
    return;
  }
}

// The session whose user is the job's user in the job's domain; 0xFFFFFFFF when none.
DWORD FindJobSession(HANDLE hPrinter, DWORD jobId, WtsEnumerateSessions enumerate,
                     WtsQuerySessionInformation query, WtsFreeMemory freeMemory) {
  // This value is both "not found" and the loop's condition to go on, so the first matching
  // session ends the search.
  DWORD session = 0xFFFFFFFF;
  DWORD needed = 0;
  // The first call has no buffer and only asks for the size. If it fails for another reason,
  // needed stays too small for the structure and the search ends.
  GetJobW(hPrinter, jobId, 1, nullptr, 0, &needed);
  if (needed < sizeof(JOB_INFO_1W)) return session;
  // The buffer holds the structure and the strings it points to, so it must outlive the
  // comparisons that use the user name.
  HGLOBAL memory = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, needed);
  if (!memory) return session;
  auto* job = static_cast<JOB_INFO_1W*>(memory);
  if (GetJobW(hPrinter, jobId, 1, reinterpret_cast<LPBYTE>(job), needed, &needed) && job->pUserName) {
    WCHAR domain[256];
    LPCWSTR user = nullptr;
    SplitAccount(job->pUserName, domain, 256, &user);
    // A job without a domain in its user name was submitted by this process's user.
    if (!domain[0] && !GetEnvironmentVariableW(TEXT("USERDOMAIN"), domain, 256)) domain[0] = 0;
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    if (enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count) && sessions) {
      for (DWORD i = 0; i < count && session == 0xFFFFFFFF; ++i) {
        LPWSTR name = nullptr, sessionDomain = nullptr;
        DWORD bytes = 0;
        // The domain is asked for only once the user name matches. Both comparisons ignore case.
        if (query(WTS_CURRENT_SERVER_HANDLE, sessions[i].SessionId, WTSUserName, &name, &bytes) && name &&
            lstrcmpiW(name, user) == 0 &&
            query(WTS_CURRENT_SERVER_HANDLE, sessions[i].SessionId, WTSDomainName, &sessionDomain, &bytes) &&
            sessionDomain && lstrcmpiW(sessionDomain, domain) == 0)
          session = sessions[i].SessionId;
        // Each round frees what its queries allocated, match or not; the session number has been
        // copied out by then.
        if (name) freeMemory(name);
        if (sessionDomain) freeMemory(sessionDomain);
      }
      freeMemory(sessions);
    }
  }
  GlobalFree(memory);
  return session;
}

}  // namespace

// The dialog edits a copy of the devmode, and only the job name, PIN and job options are copied
// back. If the context cannot be allocated or locked, the devmode is left untouched, with its
// request to ask still set. savedJobName needs room for as many characters as SecureJobName.
void RunPrintTimeJobDialog(HDC hdc, DriverDevmode* devmode, DWORD mode, WCHAR* savedJobName) {
  (void)hdc;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(SheetContext));
  if (!memory) return;
  auto* ctx = static_cast<SheetContext*>(GlobalLock(memory));
  if (!ctx) {
    GlobalFree(memory);
    return;
  }
  LPCWSTR model = ModelSection(devmode->priv.ModelName);
  ctx->StringModule = LoadStringResourceModule(model);
  ctx->DialogModule = LoadDialogResourceModule(model);
  ctx->Instance = InterfaceInstance();
  // Cleared before the copy is made, because JobTypeOption is later copied back from it and would
  // otherwise bring the old bit along.
  devmode->priv.JobTypeOption &= ~DWORD(DOC_ASK_AT_PRINT_TIME);
  std::memcpy(&ctx->Working, devmode, sizeof ctx->Working);
  ctx->Current = &ctx->Working;
  ctx->Private = &ctx->Working.priv;
  LOGFONTW font{};
  if (SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0)) ctx->DialogFont = CreateFontIndirectW(&font);
  const int nameChars = int(ARRAYSIZE(devmode->priv.SecureJobName));
  // Mode 1 is the repeated run: the saved name replaces the one now in the devmode. Any other mode
  // saves the current name for such a run.
  if (mode == 1) {
    std::memset(ctx->Private->SecureJobName, 0, sizeof ctx->Private->SecureJobName);
    lstrcpynW(ctx->Private->SecureJobName, savedJobName, nameChars);
  } else {
    lstrcpynW(savedJobName, devmode->priv.SecureJobName, nameChars);
  }
  HMODULE templates = ctx->DialogModule ? ctx->DialogModule : ctx->StringModule;
  ResourceDialogBox(nullptr, templates, IDD_PRINT_TIME_JOB, GetActiveWindow(), SecurePrintDlgProc,
                    reinterpret_cast<LPARAM>(ctx));
  // What the user typed for this job comes back: its name, its PIN and the job options.
  std::memcpy(devmode->priv.SecureJobName, ctx->Private->SecureJobName, sizeof devmode->priv.SecureJobName);
  devmode->priv.JobPin = ctx->Private->JobPin;
  devmode->priv.JobTypeOption = ctx->Private->JobTypeOption;
  if (ctx->DialogFont) DeleteObject(ctx->DialogFont);
  if (ctx->DialogModule) FreeResourceModule(ctx->DialogModule);
  if (ctx->StringModule) FreeResourceModule(ctx->StringModule);
  // The context holds the job's PIN, so it is wiped in a way the compiler may not drop. This must
  // follow the releases above, which read their handles from it.
  SecureZeroMemory(ctx, sizeof *ctx);
  GlobalUnlock(memory);
  GlobalFree(memory);
}

// The return value is 1 on every path; a shortage is only shown to the user. A figure that could
// not be read skips its comparison.
int CheckPcEnvironment(const DriverDevmode* devmode) {
  StringModule strings(ModelSection(devmode->priv.ModelName));
  DWORD diskMB = 0, physMB = 0, pageMB = 0;
  WCHAR drive[MAX_PATH] = {};
  const BOOL haveDisk = GetSpoolDiskFreeMB(&diskMB, drive);
  const BOOL haveMemory = GetFreeMemoryMB(&physMB, &pageMB);
  LONG diskLimit, memoryLimit;
  switch (devmode->priv.EnvDocContents) {
    case 0: diskLimit = devmode->priv.FreeHddGeneral; memoryLimit = devmode->priv.FreeMemGeneral; break;
    case 1: diskLimit = devmode->priv.FreeHddDtp; memoryLimit = devmode->priv.FreeMemDtp; break;
    // Other document kinds have no limits, so nothing is compared or shown.
    default: return 1;
  }
  // Large enough for three parts of at most 511 characters and three line breaks, 1539 characters
  // in all.
  WCHAR text[1600] = {};
  WCHAR part[512];
  // Both sides are compared as signed 64-bit values. Compared as DWORD, a limit of -1 would become
  // 4294967295 and nearly any disk would seem too small.
  if (haveDisk && LONGLONG(diskMB) < diskLimit) {
    LoadResourceString(strings.Module, IDS_LOW_DISK, part, 512);
    Append(text, 1600, part);
    Append(text, 1600, TEXT("\r\n"));
  }
  // Physical and page file memory count together: 600 MB and 900 MB free make 1500, which warns at
  // a limit of 2000.
  if (haveMemory && LONGLONG(physMB) + LONGLONG(pageMB) < memoryLimit) {
    LoadResourceString(strings.Module, IDS_LOW_MEMORY, part, 512);
    Append(text, 1600, part);
    Append(text, 1600, TEXT("\r\n"));
  }
  if (text[0]) {
    Append(text, 1600, TEXT("\r\n"));
    LoadResourceString(strings.Module, IDS_LOW_RESOURCES_NOTE, part, 512);
    Append(text, 1600, part);
    MessageBoxW(nullptr, text, nullptr, MB_ICONINFORMATION);
  }
  return 1;
}

void ShowRawDataWarning(HANDLE hPrinter, LPCWSTR modelName) {
  (void)hPrinter;
  StringModule strings(ModelSection(modelName));
  WCHAR caption[64], text[520];
  LoadResourceString(strings.Module, IDS_WARNING_CAPTION, caption, 64);
  LoadResourceString(strings.Module, IDS_RAW_WITH_WATERMARK, text, 520);
  MessageBoxW(nullptr, text, caption, MB_ICONWARNING);
}

// Returns the ID of the button pressed. The box is tried first in the session of the job's user,
// then in the caller's own session if terminal services cannot be used or the sending fails.
int NotifySensorStatus(HANDLE hPrinter, LPCWSTR modelName, DWORD jobId, DWORD statusFlags) {
  StringModule strings(ModelSection(modelName));
  WCHAR caption[64] = {}, text[520] = {};
  LoadResourceString(strings.Module, IDS_WARNING_CAPTION, caption, 64);
  UINT id = 0;
  const UINT late = (statusFlags & 0x10) ? 4 : 0;
  // The lowest set bit of 0x2, 0x4 and 0x8 picks the text, and 0x10 moves it on by 4: flags 0x14
  // give 11405. With 0x10 as the only one of these bits, the text is 11403.
  if (statusFlags & 0x2) id = IDS_SENSOR_FIRST + late;
  else if (statusFlags & 0x4) id = IDS_SENSOR_FIRST + 1 + late;
  else if (statusFlags & 0x8) id = IDS_SENSOR_FIRST + 2 + late;
  else if (statusFlags & 0x10) id = IDS_SENSOR_FIRST + 3;
  if (id) LoadResourceString(strings.Module, id, text, 520);
  const DWORD style = ((statusFlags & 0x8) ? MB_OKCANCEL : MB_RETRYCANCEL) | MB_ICONWARNING;

  WCHAR path[MAX_PATH];
  UINT n = GetSystemDirectoryW(path, MAX_PATH);
  HMODULE wts = nullptr;
  // The name with its backslash takes 13 characters and the terminator one. The test also rejects
  // a failed call, which gives 0, and a too long path, which gives the size needed.
  if (n && n + 14 < MAX_PATH) {
    lstrcatW(path, TEXT("\\WTSAPI32.DLL"));
    wts = LoadLibraryW(path);
  }
  if (wts) {
    auto freeMemory = ExportOf<WtsFreeMemory>(wts, "WTSFreeMemory");
    auto enumerate = ExportOf<WtsEnumerateSessions>(wts, "WTSEnumerateSessionsW");
    auto query = ExportOf<WtsQuerySessionInformation>(wts, "WTSQuerySessionInformationW");
    auto send = ExportOf<WtsSendMessage>(wts, "WTSSendMessageW");
    if (freeMemory && enumerate && query && send) {
      const DWORD session = FindJobSession(hPrinter, jobId, enumerate, query, freeMemory);
      DWORD answer = 0;
      // When no session matched, 0xFFFFFFFF is the value of WTS_CURRENT_SESSION, so the box
      // appears in the caller's session. TRUE with a timeout of 0 waits until the user answers.
      const BOOL sent = send(WTS_CURRENT_SERVER_HANDLE, session, caption, 64, text, 520, style, 0, &answer, TRUE);
      FreeLibrary(wts);
      if (sent) return int(answer);
      return MessageBoxW(nullptr, text, caption, style | MB_TOPMOST);
    }
    FreeLibrary(wts);
  }
  return MessageBoxW(nullptr, text, caption, style | MB_TOPMOST);
}

BOOL GetSpoolDiskFreeMB(DWORD* freeMB, WCHAR* text) {
  if (text) text[0] = 0;
  if (freeMB) *freeMB = 0;
  HMODULE kernel = GetModuleHandleW(TEXT("KERNEL32.DLL"));
  using GetFreeEx = BOOL(WINAPI*)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
  auto freeEx = kernel ? ExportOf<GetFreeEx>(kernel, "GetDiskFreeSpaceExW") : nullptr;
  BOOL ok = FALSE;
  Sleep(1);
  if (freeEx) {
    // One element longer than the size given to the query, so a terminator can be set at the end
    // even if the registry value has none.
    WCHAR folder[MAX_PATH + 1] = {};
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers"), 0, KEY_READ,
                      &key) == ERROR_SUCCESS) {
      DWORD type = 0, bytes = MAX_PATH * sizeof(WCHAR);
      if (RegQueryValueExW(key, TEXT("DefaultSpoolDirectory"), nullptr, &type, reinterpret_cast<LPBYTE>(folder),
                           &bytes) != ERROR_SUCCESS ||
          type != REG_SZ)
        folder[0] = 0;
      folder[MAX_PATH] = 0;
      RegCloseKey(key);
    }
    ULARGE_INTEGER available{}, total{}, free{};
    // With no usable folder the null pointer makes the call measure the disk of the current
    // directory.
    ok = freeEx(folder[0] ? folder : nullptr, &available, &total, &free);
    if (ok && freeMB) *freeMB = DWORD(free.QuadPart >> 20);
  } else {
    DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
    ok = GetDiskFreeSpaceW(nullptr, &sectors, &bytes, &freeClusters, &clusters);
    // The cast comes first so that the product is formed in 64 bits: 2,000,000 clusters of 8
    // sectors of 512 bytes are 8,192,000,000 bytes, too many for a DWORD, and give 7812 MB.
    if (ok && freeMB) *freeMB = DWORD((ULONGLONG(freeClusters) * sectors * bytes) >> 20);
  }
  Sleep(1);
  return ok;
}

BOOL GetFreeMemoryMB(DWORD* physMB, DWORD* pageFileMB) {
  // The page file figure is required, while physMB may be null.
  if (!pageFileMB) return FALSE;
  MEMORYSTATUS status{};
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  if (physMB) *physMB = DWORD(status.dwAvailPhys >> 20);
  *pageFileMB = DWORD(status.dwAvailPageFile >> 20);
  return TRUE;
}
