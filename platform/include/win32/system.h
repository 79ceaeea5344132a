// System information and the process environment (kernel32, advapi32).
#pragma once
#include <winbase.h>

// Declares the version records and the calls that report the system's version, directories, names
// and environment variables. Wide records come from winbase.h, their ANSI counterparts are laid
// out here, and static asserts hold both to fixed byte layouts. A caller sets dwOSVersionInfoSize
// before passing a record to GetVersionEx.
typedef struct _OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA layout");

// Repeats the OSVERSIONINFOA fields in the same order, so a pointer to it can be cast to
// LPOSVERSIONINFOA; the size field tells the two apart.
typedef struct _OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXA, *POSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;
// The common part takes 5 * 4 + 128 = 148 bytes; three WORDs and two BYTEs add 8, giving 156.
static_assert(sizeof(OSVERSIONINFOEXA) == 156 && FIELD_OFFSET(OSVERSIONINFOEXA, wServicePackMajor) == 148,
              "OSVERSIONINFOEXA layout");
// Wide characters double the string: 20 + 128 * 2 = 276, then three WORDs put wProductType at 282.
static_assert(FIELD_OFFSET(OSVERSIONINFOEXW, wServicePackMajor) == 276 &&
                  FIELD_OFFSET(OSVERSIONINFOEXW, wProductType) == 282,
              "OSVERSIONINFOEXW offsets");

typedef OSVERSIONINFOW OSVERSIONINFO;
typedef LPOSVERSIONINFOW LPOSVERSIONINFO;
typedef OSVERSIONINFOEXW OSVERSIONINFOEX;

#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_NT_SERVER 0x0000003
#define VER_SUITE_SMALLBUSINESS 0x00000001
#define VER_SUITE_ENTERPRISE 0x00000002
#define VER_SUITE_TERMINAL 0x00000010
#define VER_SUITE_PERSONAL 0x00000200
#define VER_SUITE_SINGLEUSERTS 0x00000100

// Excludes the terminating NUL, so a name buffer needs 16 characters.
#define MAX_COMPUTERNAME_LENGTH 15
#define UNLEN 256

ZRKV_BEGIN_API
// a * b / c rounded half away from zero, with a 64-bit intermediate; -1 when c is 0 or the
// result does not fit in an int.
int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator);

UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
UINT WINAPI GetSystemWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);

DWORD WINAPI GetVersion(void);
BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

// nSize goes in as the buffer's capacity and comes back as a character count.
BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);
BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);
BOOL WINAPI GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer);
BOOL WINAPI GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer);

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
// A null lpValue removes the variable.
BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);
DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize);

ZRKV_END_API
