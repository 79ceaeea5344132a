// ZRNETEXT.DLL: the network extension. It serves a printer whose section is in its report
// "ZRNETEXT.DAT" (the user's application-data folder); a report section without "Installed"
// means a printer it knows but cannot ask. Every read answers from the report as it stands.
#include <windows.h>

#include <zrkv_option_extensions.h>

#include "option_report.h"

namespace {

constexpr char kReportFile[] = "ZRNETEXT.DAT";

bool KnowsPrinter(LPCSTR printer) {
  char path[MAX_PATH];
  if (!printer || !printer[0] || !ReportPath(kReportFile, path, MAX_PATH)) return false;
  // The section's keys, to see that the section is there at all.
  char keys[64] = {};
  return GetPrivateProfileStringA(printer, nullptr, "", keys, sizeof keys, path) > 0;
}

bool CanRead(LPCSTR printer) {
  char path[MAX_PATH];
  return ReportPath(kReportFile, path, MAX_PATH) && ReportAnswers(path, printer);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int WINAPI IsValidPort(LPCSTR printer) { return KnowsPrinter(printer) ? 1 : 0; }

__attribute__((visibility("default"))) int WINAPI GetNetextCapability(LPCSTR printer) {
  return CanRead(printer) ? 1 : 0;
}

__attribute__((visibility("default"))) int WINAPI ReadPrinterOptionFlag32(LPCSTR printer, int, int, int, DWORD flags) {
  // Only a silent read is served here: anything else would need the extension's own window.
  if (flags != OPTION_READ_SILENT) return 0;
  return CanRead(printer) ? 1 : 0;
}

__attribute__((visibility("default"))) int WINAPI ReadPrinterOption32(LPCSTR printer, HWND, int, int) {
  return CanRead(printer) ? 1 : 0;
}

__attribute__((visibility("default"))) void WINAPI GetDataFileName(LPCSTR, LPSTR path, int pathChars) {
  if (!path || pathChars <= 0) return;
  if (!ReportPath(kReportFile, path, pathChars)) path[0] = 0;
}

}  // extern "C"
