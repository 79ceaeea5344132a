// The document's colour sequence with its modules: the colour management module and the
// density-sensor module by the names the data locator gives, from the interface DLL's directory.
#include "colour_transforms.h"

#include <shlobj.h>
#include <userenv.h>

#include <cstring>

#include "interface_module.h"
#include "locator.h"
#include "model_data.h"
#include "model_queries.h"

namespace {

// Data-locator entries.
constexpr int kDcsLoadFile = 23;
constexpr int kColorModuleCommonFile = 31;
constexpr int kColorModuleCacheFile = 39;
constexpr int kDataFolder = 50;

// A name from the data file chooses a module or a file of the package's: a plain file name
// only, never a path.
bool PlainFileName(LPCWSTR name) {
  if (!name || !name[0]) return false;
  if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) return false;
  for (LPCWSTR c = name; *c; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') return false;
  return true;
}

// The locator's entry (model section first, then [General]) of at most chars characters, or
// the fallback when it gives none.
void LocatorName(int id, LPCWSTR section, DWORD chars, LPCWSTR fallback, WCHAR out[DATA_PATH_CHARS]) {
  if (GetGeneralEntry(id, section, out, chars + 1) != 0) return;
  lstrcpynW(out, fallback, DATA_PATH_CHARS);
}

HMODULE LoadFromDriverDirectory(LPCWSTR name) {
  WCHAR path[DATA_PATH_CHARS] = {};
  if (!PlainFileName(name) || GetDriverDirectory(path, DATA_PATH_CHARS) == 0) return nullptr;
  if (lstrlenW(path) + lstrlenW(name) >= DATA_PATH_CHARS) return nullptr;
  lstrcatW(path, name);
  return LoadLibraryW(path);
}

template <typename F>
F Bind(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

int SendEscape(void*, HDC hdc, int code, int cbIn, const void* in) {
  char ignored[4] = {};
  return ExtEscape(hdc, code, cbIn, static_cast<LPCSTR>(in), sizeof ignored, ignored);
}

int PromptUser(void*, HANDLE printer, LPCWSTR model, DWORD jobId, DWORD status) {
  return NotifySensorStatus(printer, model, jobId, status);
}

// The folder of the cache files; created when missing. FALSE when there is none.
BOOL CacheFolder(LPCWSTR model, WCHAR folder[MAX_PATH]) {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version) || version.dwMajorVersion >= 6) {
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return FALSE;
    if (lstrlenW(folder) + 5 >= MAX_PATH) return FALSE;
    lstrcatW(folder, TEXT("\\ZRKV"));
  } else {
    HANDLE token = nullptr;
    DWORD chars = MAX_PATH;
    BOOL haveToken = OpenThreadToken(GetCurrentThread(), TOKEN_READ, TRUE, &token) ||
                     OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token);
    if (haveToken) {
      const BOOL ok = GetUserProfileDirectoryW(token, folder, &chars);
      CloseHandle(token);
      if (!ok) return FALSE;
      WCHAR name[DATA_PATH_CHARS] = {};
      LocatorName(kDataFolder, model, 128, TEXT("ZorData"), name);
      if (!PlainFileName(name) || lstrlenW(folder) + 1 + lstrlenW(name) >= MAX_PATH) return FALSE;
      lstrcatW(folder, TEXT("\\"));
      lstrcatW(folder, name);
    } else {
      if (GetSystemDirectoryW(folder, MAX_PATH) == 0) return FALSE;
      return TRUE;
    }
  }
  return CreateDirectoryW(folder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

void GetTransformCachePath(char out[CT_CACHE_PATH_BYTES], const PrinterInfo* info) {
  out[0] = 0;
  LPCWSTR model = info ? info->ModelName : nullptr;
  WCHAR prefix[DATA_PATH_CHARS] = {};
  LocatorName(kColorModuleCacheFile, model, 64, TEXT("ZRKVCMS"), prefix);
  WCHAR folder[MAX_PATH] = {};
  if (!PlainFileName(prefix) || !CacheFolder(model, folder)) return;
  if (lstrlenW(folder) + 1 + lstrlenW(prefix) >= MAX_PATH) return;
  lstrcatW(folder, TEXT("\\"));
  lstrcatW(folder, prefix);
  if (WideCharToMultiByte(CP_ACP, 0, folder, -1, out, CT_CACHE_PATH_BYTES, nullptr, nullptr) == 0) out[0] = 0;
}

int SendColorTransforms(HANDLE hPrinter, HDC hdc, const PRINTER_INFO_2W* info, DriverDevmode* devmode,
                        DcSettingsEntry*, DWORD jobId) {
  if (!devmode) return 1;
  WCHAR model[CT_MODEL_CHARS + 1];
  CopyColourModelName(&devmode->priv, model);
  EnterCriticalSection(InterfaceLock());
  int result = 1;
  WCHAR name[DATA_PATH_CHARS] = {};
  LocatorName(kColorModuleCommonFile, model, 40, TEXT(ZRKV_CMS_MODULE_FILE), name);
  HMODULE colour = LoadFromDriverDirectory(name);
  if (colour) {
    ColourSequenceCalls calls{};
    calls.Create = Bind<PFN_CreateColorTransformCCMCache>(colour, "CreateColorTransformCCMCache");
    calls.Delete = Bind<PFN_DeleteColorTransform>(colour, "DeleteColorTransform");
    calls.Copy = Bind<PFN_CopyColorTransformHToM>(colour, "CopyColorTransformHToM");
    calls.Gamma = Bind<PFN_DCS_GetGammaResource2>(colour, "DCS_GetGammaResource2");
    calls.Escape = SendEscape;
    calls.Prompt = PromptUser;
    if (calls.Create && calls.Delete && calls.Copy && calls.Gamma) {
      char prefix[CT_CACHE_PATH_BYTES] = {};
      GetTransformCachePath(prefix, FindPrinterInfo(model));
      // The sensor is asked only when the settings want it; without its module or its entry
      // point the gamma tables are built without measurements.
      HMODULE sensor = nullptr;
      if (devmode->priv.IgnoreDCS == 0) {
        LocatorName(kDcsLoadFile, model, 40, TEXT("ZRKVLDCS.DLL"), name);
        sensor = LoadFromDriverDirectory(name);
        if (sensor) calls.Sensor = Bind<PFN_DCS_GetSensorDensityW>(sensor, "DCS_GetSensorDensityW");
      }
      result = RunColourSequence(&calls, hPrinter, hdc, info, devmode, jobId, prefix);
      if (sensor) FreeLibrary(sensor);
    }
    FreeLibrary(colour);
  }
  LeaveCriticalSection(InterfaceLock());
  return result;
}
