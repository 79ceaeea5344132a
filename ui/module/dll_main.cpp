// ZRKV_UI.DLL start-up and shut-down.
#include <windows.h>
#include <shlobj.h>

#include "interface_module.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"
#include "module_api.h"
#include "resource_modules.h"
#include "sheet_services.h"
#include "user_paper_table.h"

namespace {

HMODULE g_user32 = nullptr;
HMODULE g_uxTheme = nullptr;
FARPROC g_trackMouseEvent = nullptr;
FARPROC g_themeFunctions[6] = {};
BOOL g_themesAvailable = FALSE;

const char* const kThemeFunctions[6] = {"OpenThemeData", "CloseThemeData", "DrawThemeBackground",
                                        "GetThemeBackgroundContentRect", "DrawThemeText", "DrawThemeEdge"};

void BuildSharedIniPath(DWORD major) {
  WCHAR name[MAX_PATH];
  LoadOwnString(IDS_SHARED_INI_NAME, TEXT("ZRKV.INI"), name, MAX_PATH);
  WCHAR path[MAX_PATH] = {};
  if (major > 5) {
    if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path) != S_OK) path[0] = 0;
    if (lstrlenW(path) + 6 + lstrlenW(name) < MAX_PATH) {
      lstrcatW(path, TEXT("\\ZRKV\\"));
      lstrcatW(path, name);
    } else {
      path[0] = 0;
    }
  } else {
    UINT n = GetWindowsDirectoryW(path, MAX_PATH);
    if (n && n + 1 + lstrlenW(name) < MAX_PATH) {
      lstrcatW(path, TEXT("\\"));
      lstrcatW(path, name);
    } else {
      path[0] = 0;
    }
  }
  SetSharedIniPath(path);
  SetSharedSettingsPath(path[0] ? path : nullptr);
}

// TrackMouseEvent and the theme functions; without all six theme functions the preview
// controls draw the classic look and track no mouse.
void BindLateFunctions(void) {
  g_user32 = LoadLibraryW(TEXT("user32.dll"));
  if (g_user32) g_trackMouseEvent = GetProcAddress(g_user32, "TrackMouseEvent");
  g_uxTheme = LoadLibraryW(TEXT("UxTheme.dll"));
  bool all = g_uxTheme != nullptr;
  for (int i = 0; all && i < 6; ++i) {
    g_themeFunctions[i] = GetProcAddress(g_uxTheme, kThemeFunctions[i]);
    all = g_themeFunctions[i] != nullptr;
  }
  g_themesAvailable = all ? TRUE : FALSE;
  if (!all) {
    for (auto& f : g_themeFunctions) f = nullptr;
    g_trackMouseEvent = nullptr;
    if (g_uxTheme) FreeLibrary(g_uxTheme);
    if (g_user32) FreeLibrary(g_user32);
    g_uxTheme = g_user32 = nullptr;
  }
  LateFunctions late = {g_themesAvailable, g_themeFunctions[0], g_themeFunctions[1], g_themeFunctions[2],
                        g_trackMouseEvent};
  SetInterfaceLateFunctions(&late);
}

void Attach(HINSTANCE instance) {
  InterfaceLock();
  SetInterfaceInstance(instance);
  SetSupportModule(nullptr);
  SetSettingsModule(instance);
  SetModelDataLock(InterfaceLock());
  // The DLL keeps itself loaded for the process: the spooler and applications free and load
  // it often, and the model data and the paper table live as long as the process.
  WCHAR self[MAX_PATH];
  DWORD n = GetModuleFileNameW(instance, self, MAX_PATH);
  if (n && n < MAX_PATH) LoadLibraryW(self);

  SetStringResourceModule(instance);
  LoadPaperTableNames();

  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExW(&version);
  SetInterfaceMajorVersion(version.dwMajorVersion);
  BuildSharedIniPath(version.dwMajorVersion);
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, SharedIniPath());
  CreateUserPaperTable();
  BindLateFunctions();
  CheckWinHelpViewer();
}

void Detach(void) {
  SetInterfaceLateFunctions(nullptr);
  StopSharedPrinterWatches();
  // Shut-down runs under the loader's lock with no other thread in the module; the model-data
  // list is freed without the interface lock, which model-data loading holds while it loads
  // modules.
  SetModelDataLock(nullptr);
  FreeModelRecordList();
  if (g_uxTheme) FreeLibrary(g_uxTheme);
  if (g_user32) FreeLibrary(g_user32);
  g_uxTheme = g_user32 = nullptr;
  FreeDocumentJobTable();
  if (HGLOBAL table = SetUserPaperTable(nullptr)) GlobalFree(table);
  SetSharedSettingsPath(nullptr);
}

}  // namespace

BOOL ThemesAvailable(void) { return g_themesAvailable; }

ZRKV_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Attach(instance);
  if (reason == DLL_PROCESS_DETACH) Detach();
  return TRUE;
}
