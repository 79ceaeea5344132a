// Module loader extras that are not Windows API: built-in system modules and the search
// directory the loading context (the spooler) chooses.
#pragma once
#include <windows.h>

// One entry point of a built-in module.
typedef struct _ZRKV_BUILTIN_EXPORT {
  const char* Name;
  FARPROC Proc;
} ZRKV_BUILTIN_EXPORT;

ZRKV_BEGIN_API
// Registers a system module that the platform library implements itself ("WS2_32.DLL"). A bare
// LoadLibraryW of that name, or of the name in the system directory, answers from the table and
// GetProcAddress looks names up in it. The table must outlive the process; registering a name
// again replaces its table. FALSE with ERROR_INVALID_PARAMETER for a bad name.
BOOL ZrkvRegisterBuiltinModule(LPCWSTR moduleName, const ZRKV_BUILTIN_EXPORT* exports, DWORD count);

// The driver directory that bare module names are looked up in before the system directory
// (a Windows path). NULL restores the default "C:\Windows\System32\spool\drivers\x64\3".
void ZrkvSetModuleSearchDriverDirectory(LPCWSTR driverDirectory);

// The reference count of a loaded module; 0 for a handle that names no module (tests use it to
// see that a caller released what it loaded).
DWORD ZrkvModuleReferenceCount(HMODULE module);
ZRKV_END_API
