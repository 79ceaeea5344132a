// The interface DLL's process-wide state.
#include "interface_module.h"
#include "spooler_info.h"

namespace {

HINSTANCE g_instance = nullptr;
CRITICAL_SECTION g_lock;
WCHAR g_iniPath[MAX_PATH] = {};
DWORD g_major = 0;
HMODULE g_support = nullptr;
LateFunctions g_late = {};
WCHAR g_helpFile[MAX_PATH] = {};

}  // namespace

const LateFunctions* InterfaceLateFunctions(void) { return &g_late; }
// A null pointer stores an all-zero record, so ThemesAvailable reads FALSE and every function
// pointer is null.
void SetInterfaceLateFunctions(const LateFunctions* functions) { g_late = functions ? *functions : LateFunctions{}; }

WCHAR* SheetHelpFileBuffer(void) { return g_helpFile; }
LPCWSTR SheetHelpFile(void) { return g_helpFile; }

HINSTANCE InterfaceInstance(void) { return g_instance; }
void SetInterfaceInstance(HINSTANCE instance) { g_instance = instance; }

LPCRITICAL_SECTION InterfaceLock(void) {
  // Created on first use (the DLL's start-up makes that first use), never deleted while code
  // of the module can still run.
  static const bool created = [] {
    // The initializer of a function-local static runs once even when threads race here;
    // initializing the section again while a thread held it would corrupt the lock.
    InitializeCriticalSection(&g_lock);
    return true;
  }();
  (void)created;
  return &g_lock;
}

LPCWSTR SharedIniPath(void) { return g_iniPath; }
void SetSharedIniPath(LPCWSTR path) {
  if (path)
    lstrcpynW(g_iniPath, path, MAX_PATH);
  else
    g_iniPath[0] = 0;
}

DWORD InterfaceMajorVersion(void) { return g_major; }
void SetInterfaceMajorVersion(DWORD major) { g_major = major; }

HMODULE SupportModule(void) { return g_support; }
void SetSupportModule(HMODULE module) { g_support = module; }

// Needs SetInterfaceInstance first: with a null instance, GetModuleFileNameW reports the
// executable's path instead. On failure out is left empty.
void GetInterfaceDirectory(LPWSTR out, DWORD outChars) {
  if (!outChars) return;
  out[0] = 0;
  WCHAR path[MAX_PATH];
  DWORD n = GetModuleFileNameW(g_instance, path, MAX_PATH);
  // A result of MAX_PATH means the path was cut, so its last separator could be the wrong one.
  if (n == 0 || n >= MAX_PATH) return;
  while (n > 0 && path[n - 1] != TEXT('\\') && path[n - 1] != TEXT('/')) --n;
  // Cuts just after the last separator: for C:\a\b.dll, n drops from 10 to 5, leaving C:\a\.
  path[n] = 0;
  lstrcpynW(out, path, int(outChars));
}

void LoadOwnString(UINT id, LPCWSTR fallback, LPWSTR out, int capacity) {
  if (capacity <= 0) return;
  // A null instance would search the executable's strings, so it goes straight to the fallback.
  if (!g_instance || LoadStringW(g_instance, id, out, capacity) <= 0) lstrcpynW(out, fallback, capacity);
}

PRINTER_INFO_2W* ReadPrinterInfo2(HANDLE hPrinter) {
  constexpr DWORD kUsual = 4096;
  // The strings of PRINTER_INFO_2 lie in this same block, so one GlobalFree by the caller releases
  // them too.
  LPBYTE block = static_cast<LPBYTE>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, kUsual));
  if (!block) return nullptr;
  DWORD needed = 0;
  if (GetPrinterW(hPrinter, 2, block, kUsual, &needed)) return reinterpret_cast<PRINTER_INFO_2W*>(block);
  GlobalFree(block);
  return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? AllocPrinterInfo2(hPrinter) : nullptr;
}

BOOL IsPlainFileName(LPCWSTR name) {
  if (!name || !*name) return FALSE;
  for (LPCWSTR p = name; *p; ++p)
    if (*p == TEXT('\\') || *p == TEXT('/') || *p == TEXT(':')) return FALSE;
  // Refuses exactly "." and ".."; a name such as ".x" passes.
  return !(name[0] == TEXT('.') && (name[1] == 0 || (name[1] == TEXT('.') && name[2] == 0)));
}
