// The kernel's API (kernel32), one header per area under win32/.
#pragma once
#include <windef.h>
#include <winerror.h>
#include <zrkv/api.h>

// Declares the basic kernel records for time, OS version and handle security, plus the last-error
// and handle-closing calls. The per-area headers are included after these declarations, so they
// can use the types without including anything themselves. Records whose exact size matters to
// callers are pinned by static_asserts.
typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME layout");

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;
static_assert(sizeof(FILETIME) == 8, "FILETIME layout");

typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;
// Five DWORDs take 20 bytes and 128 two-byte WCHARs take 256, giving 276. A build with four-byte
// wide characters would give 532 and stop here.
static_assert(sizeof(OSVERSIONINFOW) == 276, "OSVERSIONINFOW layout");

typedef struct _OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "OSVERSIONINFOEXW layout");

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Going through LONG_PTR widens -1 to pointer size first, so the whole handle is ones. It differs
// from NULL, so a null test does not catch it.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

ZRKV_BEGIN_API
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);
BOOL WINAPI CloseHandle(HANDLE hObject);
ZRKV_END_API

#include <win32/memory.h>
#include <win32/sync.h>
#include <win32/file.h>
#include <win32/string.h>
#include <win32/profile.h>
#include <win32/system.h>
#include <win32/module.h>
#include <win32/resource.h>
#include <win32/security.h>
#include <win32/process.h>
