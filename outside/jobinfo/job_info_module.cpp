// ZRJOBWMK.DLL: the job-information watermark module. Its settings (whether the user name,
// computer name, date and document name are printed on every page) live in the printer's data
// under "JobInfoWMK"; the settings call turns the watermark on for the printer, and the query
// reports it. Every call is written to the "jobinfo" test log as
// "<export> window=<handle> printer=<name>" so that a test can see what the driver passed.
#include <windows.h>
#include <winspool.h>

#include <zrkv/test_log.h>

#include <cstdio>

namespace {

constexpr WCHAR kValueName[] = u"JobInfoWMK";

void Record(const char* call, HWND window, LPCWSTR printer) {
  char name[256] = {};
  if (printer) WideCharToMultiByte(CP_UTF8, 0, printer, -1, name, int(sizeof name) - 1, nullptr, nullptr);
  char line[400];
  snprintf(line, sizeof line, "%s window=%p printer=%s\n", call, static_cast<void*>(window), name);
  ZrkvTestLogAppend("jobinfo", line);
}

HANDLE OpenForSettings(LPCWSTR printer, ACCESS_MASK access) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
  HANDLE h = nullptr;
  if (!printer || !OpenPrinterW(const_cast<LPWSTR>(printer), &h, &defaults)) return nullptr;
  return h;
}

}  // namespace

extern "C" {

// The settings of the printer's job-information watermark; TRUE when they were stored.
__attribute__((visibility("default"))) BOOL WINAPI JobInfoWMK_SettingW(HWND window, LPCWSTR printer) {
  Record("JobInfoWMK_SettingW", window, printer);
  HANDLE h = OpenForSettings(printer, PRINTER_ALL_ACCESS);
  if (!h) return FALSE;
  DWORD on = 1;
  const BOOL stored = SetPrinterDataW(h, const_cast<LPWSTR>(kValueName), REG_DWORD, reinterpret_cast<LPBYTE>(&on),
                                      sizeof on) == ERROR_SUCCESS;
  ClosePrinter(h);
  return stored;
}

// Non-zero while the printer's job-information watermark is on.
__attribute__((visibility("default"))) BOOL WINAPI JobInfoWMK_IsJobInfoWMK_ONW(LPCWSTR printer) {
  Record("JobInfoWMK_IsJobInfoWMK_ONW", nullptr, printer);
  HANDLE h = OpenForSettings(printer, PRINTER_ACCESS_USE);
  if (!h) return FALSE;
  DWORD type = 0, value = 0, needed = 0;
  const bool read = GetPrinterDataW(h, const_cast<LPWSTR>(kValueName), &type, reinterpret_cast<LPBYTE>(&value),
                                    sizeof value, &needed) == ERROR_SUCCESS;
  ClosePrinter(h);
  return read && type == REG_DWORD && value != 0;
}

}  // extern "C"
