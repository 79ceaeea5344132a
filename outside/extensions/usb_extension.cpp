// ZUREZEZI.DLL: the USB extension. A read succeeds for a printer whose section is in the report
// "ZUREZEZI.DAT" of the user's application-data folder, where the driver then reads it.
#include <windows.h>

#include <zrkv_option_extensions.h>

#include "option_report.h"

extern "C" __attribute__((visibility("default"))) int WINAPI ReadPrinterOptionUSB(LPCSTR printer) {
  char path[MAX_PATH];
  return ReportPath("ZUREZEZI.DAT", path, MAX_PATH) && ReportAnswers(path, printer) ? 1 : 0;
}
