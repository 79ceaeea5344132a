// Basic Windows data types. WCHAR is a 16-bit UTF-16 code unit on every platform the package
// runs on; product code never uses wchar_t, whose size differs between Windows and Linux.
#pragma once
#include <basetsd.h>

#ifndef VOID
#define VOID void
#endif
#define CONST const

typedef unsigned char BYTE, *PBYTE, *LPBYTE;
typedef unsigned short WORD, *PWORD, *LPWORD;
// Built on int rather than long, because long is 64 bits wide on 64-bit Linux and would change the
// layout of the records made from these types.
typedef unsigned int DWORD, *PDWORD, *LPDWORD;
typedef int LONG, *PLONG, *LPLONG;
typedef unsigned int ULONG, *PULONG;
typedef int BOOL, *PBOOL, *LPBOOL;
typedef int INT, *PINT, *LPINT;
typedef unsigned int UINT, *PUINT, *LPUINT;
typedef ULONG FLONG;
typedef short SHORT, *PSHORT;
typedef unsigned short USHORT, *PUSHORT;
typedef long long LONGLONG, *PLONGLONG;
typedef unsigned long long ULONGLONG, *PULONGLONG, DWORDLONG, *PDWORDLONG;
typedef char CHAR, *PCHAR, *LPCH;
typedef unsigned char UCHAR, *PUCHAR;
typedef float FLOAT, *PFLOAT;
// One byte wide, unlike the four-byte BOOL, so the two cannot be swapped in a record or behind a
// pointer.
typedef BYTE BOOLEAN, *PBOOLEAN;
typedef void *PVOID, *LPVOID;
typedef const void *LPCVOID, *PCVOID;

// char16_t is a type of its own in C++, so a WCHAR pointer does not convert to a WORD pointer
// although both point at 16-bit units.
typedef char16_t WCHAR, *PWCHAR, *LPWCH, *PWCH;
typedef WCHAR *PWSTR, *LPWSTR, *NWPSTR;
typedef const WCHAR *PCWSTR, *LPCWSTR, *PCWCH, *LPCWCH;
typedef CHAR *PSTR, *LPSTR, *NPSTR;
typedef const CHAR *PCSTR, *LPCSTR, *PCCH, *LPCCH;

// The package is a Unicode build: TCHAR text is UTF-16 and TEXT() makes UTF-16 literals.
typedef WCHAR TCHAR, *PTCHAR, *LPTSTR, *PTSTR;
typedef const WCHAR *LPCTSTR, *PCTSTR;
// The paste happens one macro below TEXT so that a macro argument is expanded first; pasting
// directly in TEXT would turn TEXT(NAME) into the identifier uNAME.
#define __TEXT(quote) u##quote
#define TEXT(quote) __TEXT(quote)
#ifndef UNICODE
#define UNICODE 1
#endif

typedef LONG HRESULT;
typedef DWORD LCID, *PLCID;
typedef WORD LANGID;
typedef void *HANDLE, **PHANDLE, **LPHANDLE;

// Gives each handle name its own struct pointer type, so the compiler rejects one kind of handle
// where another is expected. A plain HANDLE is void* and accepts them without a cast.
#define DECLARE_HANDLE(name) \
  struct name##__ {          \
    int unused;              \
  };                         \
  typedef struct name##__ *name

// The halves overlay QuadPart, low half first, which matches little-endian storage. HighPart 1
// with LowPart 0 reads as 4294967296. The sign lives in HighPart, so LowPart stays unsigned.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// The primary language takes the low 10 bits and the sublanguage the 6 above: LANG_ENGLISH with
// SUBLANG_ENGLISH_US is (1 << 10) | 0x09 = 0x409.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(lgid) ((WORD)(lgid) & 0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
// The sort order sits above the 16-bit language ID, so with SORT_DEFAULT the locale has the same
// number as its language: 0x409 stays 0x409.
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))
#define LANGIDFROMLCID(lcid) ((WORD)(lcid))
#define SORT_DEFAULT 0x0

#define LANG_NEUTRAL 0x00
#define LANG_INVARIANT 0x7f
#define LANG_CHINESE 0x04
#define LANG_DUTCH 0x13
#define LANG_ENGLISH 0x09
#define LANG_FRENCH 0x0c
#define LANG_GERMAN 0x07
#define LANG_ITALIAN 0x10
#define LANG_JAPANESE 0x11
#define LANG_KOREAN 0x12
#define LANG_PORTUGUESE 0x16
#define LANG_SPANISH 0x0a
#define LANG_SWEDISH 0x1d
#define SUBLANG_NEUTRAL 0x00
// Sublanguage numbers mean something only beside their primary language: 1 is also US English and
// traditional Chinese.
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SUBLANG_ENGLISH_US 0x01
#define SUBLANG_ENGLISH_UK 0x02
#define SUBLANG_CHINESE_TRADITIONAL 0x01
#define SUBLANG_CHINESE_SIMPLIFIED 0x02
#define LANG_SYSTEM_DEFAULT MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT)
#define LANG_USER_DEFAULT MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)
#define LOCALE_SYSTEM_DEFAULT MAKELCID(LANG_SYSTEM_DEFAULT, SORT_DEFAULT)
#define LOCALE_USER_DEFAULT MAKELCID(LANG_USER_DEFAULT, SORT_DEFAULT)
#define LOCALE_INVARIANT MAKELCID(MAKELANGID(LANG_INVARIANT, SUBLANG_NEUTRAL), SORT_DEFAULT)

// Access rights shared by kernel objects, registry keys and printers.
#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L
#define SYNCHRONIZE 0x00100000L
// Joins DELETE, READ_CONTROL, WRITE_DAC and WRITE_OWNER; STANDARD_RIGHTS_ALL adds SYNCHRONIZE to
// them.
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_EXECUTE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000L
#define MAXIMUM_ALLOWED 0x02000000L

#define TOKEN_DUPLICATE 0x0002
#define TOKEN_IMPERSONATE 0x0004
#define TOKEN_QUERY 0x0008
#define TOKEN_QUERY_SOURCE 0x0010
#define TOKEN_READ (STANDARD_RIGHTS_READ | TOKEN_QUERY)
#define TOKEN_ADJUST_GROUPS 0x0040
#define TOKEN_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0x01FF)
#define TOKEN_WRITE (STANDARD_RIGHTS_WRITE | 0x0020 | TOKEN_ADJUST_GROUPS | 0x0080)
#define TOKEN_EXECUTE STANDARD_RIGHTS_EXECUTE
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
// Has each bit set, so compare with it before testing a single attribute; otherwise a failed query
// looks like a directory that is also hidden and read-only.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define MAXCHAR 0x7f
#define MAXSHORT 0x7fff
#define MAXLONG 0x7fffffff
#define MAXDWORD 0xffffffff
#define MAXWORD 0xffff
#define MAXBYTE 0xff

#define UNREFERENCED_PARAMETER(P) (void)(P)

// The status of a transfer that has not ended yet (an OVERLAPPED record's Internal word).
#ifndef STATUS_PENDING
#define STATUS_PENDING ((DWORD)0x00000103L)
#endif
