// ZRDMN035.DLL: the spooler's language monitor. Its one export fills the spooler's table.
#include "module_api.h"
#include "port_context.h"

ZRKV_BEGIN_API

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) zrdmn::MonitorModule = instance;
  return TRUE;
}

BOOL WINAPI InitializeMonitorEx(LPWSTR, LPMONITOR pMonitor) {
  zrdmn::EnsureMonitorLock();
  return zrdmn::FillMonitorTable(pMonitor);
}

ZRKV_END_API
