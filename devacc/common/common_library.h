// The common library's exports besides the status parser (printer_status.h): the registry
// helpers for a printer's driver data and the maker's software keys, the printer's driver name,
// a module's version strings, the port reservation pair, the port-type and model-type tables and
// the entry point. Every export returns a 32-bit result with the reason of a failure in the
// thread's last error; texts are 8-bit ANSI.
#pragma once
#include <windows.h>

#include <cstddef>

#include "module_api.h"
#include "printer_status.h"

// A caller-owned record of a module's version strings. The caller zeroes it and sets Size; each
// text is a global block owned by the record until FreeModuleVersionInformation.
typedef struct ModuleVersionInformation {
  DWORD Size;  // sizeof(ModuleVersionInformation): 52 in a 32-bit build, 104 in a 64-bit one
  LPSTR Comments;
  LPSTR CompanyName;
  LPSTR FileDescription;
  LPSTR FileVersion;
  LPSTR InternalName;
  LPSTR LegalCopyright;
  LPSTR LegalTrademarks;
  LPSTR OriginalFilename;
  LPSTR PrivateBuild;
  LPSTR ProductName;
  LPSTR ProductVersion;
  LPSTR SpecialBuild;
} ModuleVersionInformation;
#if defined(__LP64__) || defined(_WIN64)
static_assert(offsetof(ModuleVersionInformation, Comments) == 8 && sizeof(ModuleVersionInformation) == 104,
              "ModuleVersionInformation layout (64-bit)");
#else
static_assert(sizeof(ModuleVersionInformation) == 52, "ModuleVersionInformation layout (32-bit)");
#endif

// Port types, as DeviceTypeCheck classifies port names.
#define PORTTYPE_UNKNOWN 0
#define PORTTYPE_PARALLEL 1
#define PORTTYPE_USB 2
#define PORTTYPE_USB_TO_PARALLEL 4
#define PORTTYPE_NETWORK 128

// Results of RegOpenPort besides 0, as the dispatcher reads them.
#define REGOPENPORT_PORT_IN_USE 20001
#define REGOPENPORT_SHARED_OK 20002

ZRKV_BEGIN_API
// The printer's "Printer Driver" value in a new global block (the caller frees it with
// GlobalFree). 0 or a system error code.
DWORD WINAPI GetOriginalDriverName(LPCSTR printerName, LPSTR* driverName);

// A value of the printer's driver-data key. *size is the buffer's size in, the bytes read out.
BOOL WINAPI GetPrinterDataFromRegistory(LPCSTR printerName, LPCSTR valueName, LPBYTE buffer, LPDWORD size);
BOOL WINAPI SetPrinterDataToRegistory(LPCSTR printerName, LPCSTR valueName, DWORD type, const BYTE* data,
                                      DWORD size);

// A value under HKLM "Software\Zordata\<group>[\<component>][\<version>]"; the group is the
// printer's driver name, or "Common" without a printer.
BOOL WINAPI GetSoftwareDataFromRegistory(LPCSTR printerName, LPCSTR component, LPCSTR version,
                                         LPCSTR valueName, LPBYTE buffer, LPDWORD size);
BOOL WINAPI SetSoftwareDataToRegistory(LPCSTR printerName, LPCSTR component, LPCSTR version,
                                       LPCSTR valueName, DWORD type, const BYTE* data, DWORD size);

BOOL WINAPI GetModuleVersionInformation(HMODULE module, LPCSTR fileName, ModuleVersionInformation* info);
BOOL WINAPI FreeModuleVersionInformation(ModuleVersionInformation* info);

DWORD WINAPI RegOpenPort(LPCSTR portName, DWORD multifunction);
DWORD WINAPI UnregOpenPort(LPCSTR portName, DWORD multifunction);

// *portType receives a PORTTYPE_* value.
BOOL WINAPI DeviceTypeCheck(LPCSTR printerName, LPCSTR portName, LPDWORD portType);
// *modelType receives type1 << 16 | (type2 & 0xFFFF) of the model, or 0.
BOOL WINAPI PrinterTypeCheck(LPCSTR printerName, LPCSTR modelName, LPDWORD modelType);

BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved);
ZRKV_END_API
