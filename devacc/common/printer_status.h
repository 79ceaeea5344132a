// The printer status record: the parsed form of a printer's PJL or binary status reply, and the
// parser, free and paper-out functions that hand it out. The record layout is exported: callers
// outside the package walk these lists, so every offset is pinned below.
//
// The same sources are compiled into the common library (where these functions are exports) and
// into the language monitor (where its own export list keeps them local).
#pragma once
#include <windows.h>

#include <cstddef>

#include "module_api.h"

struct PrinterStatusSubCode;

// One status block of a reply. The display text, when there is one, lies behind the header in
// the same block and is zero-terminated.
typedef struct PrinterStatusRecord {
  DWORD Size;  // bytes in this block
  struct PrinterStatusRecord* Next;
  DWORD Code;  // the five-digit PJL code as a number, or the binary code
  DWORD Reserved;
  LPSTR Display;  // inside this block, or NULL
  DWORD DisplayLength;  // without the terminator
  struct PrinterStatusSubCode* SubCodes;
  DWORD Online;  // 1 TRUE, 0 FALSE
  DWORD Kind;  // PRINTER_STATUS_KIND_* for PJL; 1 or 2 for binary packets
} PrinterStatusRecord;

// A further code of a PJL block (CODE2=, or a continuation line after ONLINE=).
typedef struct PrinterStatusSubCode {
  DWORD Size;
  struct PrinterStatusSubCode* Next;
  DWORD Index;  // the CODE line's index, or the running number of a continuation code
  DWORD Code;
  DWORD Reserved;
  LPSTR Display;  // inside this block, or NULL
  DWORD DisplayLength;
} PrinterStatusSubCode;

#if defined(__LP64__) || defined(_WIN64)
static_assert(offsetof(PrinterStatusRecord, Next) == 8 && offsetof(PrinterStatusRecord, Code) == 16 &&
              offsetof(PrinterStatusRecord, Reserved) == 20 &&
              offsetof(PrinterStatusRecord, Display) == 24 &&
              offsetof(PrinterStatusRecord, DisplayLength) == 32 &&
              offsetof(PrinterStatusRecord, SubCodes) == 40 &&
              offsetof(PrinterStatusRecord, Online) == 48 && offsetof(PrinterStatusRecord, Kind) == 52 &&
              sizeof(PrinterStatusRecord) == 56,
              "PrinterStatusRecord layout (64-bit)");
static_assert(offsetof(PrinterStatusSubCode, Next) == 8 && offsetof(PrinterStatusSubCode, Index) == 16 &&
              offsetof(PrinterStatusSubCode, Code) == 20 &&
              offsetof(PrinterStatusSubCode, Reserved) == 24 &&
              offsetof(PrinterStatusSubCode, Display) == 32 &&
              offsetof(PrinterStatusSubCode, DisplayLength) == 40 &&
              sizeof(PrinterStatusSubCode) == 48,
              "PrinterStatusSubCode layout (64-bit)");
#else
static_assert(offsetof(PrinterStatusRecord, Kind) == 32 && sizeof(PrinterStatusRecord) == 36,
              "PrinterStatusRecord layout (32-bit)");
static_assert(offsetof(PrinterStatusSubCode, DisplayLength) == 24 && sizeof(PrinterStatusSubCode) == 28,
              "PrinterStatusSubCode layout (32-bit)");
#endif

// Kinds of a PJL record: the header line that opened its block.
#define PRINTER_STATUS_KIND_INFO_STATUS 1
#define PRINTER_STATUS_KIND_USTATUS_DEVICE 2
#define PRINTER_STATUS_KIND_USTATUS_TIMED 3
#define PRINTER_STATUS_KIND_INFO_ZORSTATUS 4
#define PRINTER_STATUS_KIND_USTATUS_ZORDEVICE 5

// Kinds of a reply as GetPrinterResponseDataKind tells them apart.
#define PRINTER_RESPONSE_NONE 0
#define PRINTER_RESPONSE_BINARY 1
#define PRINTER_RESPONSE_PJL 2

ZRKV_BEGIN_API
// 2 for a PJL reply, 1 for binary status packets, 0 for neither (decided by the first match).
DWORD WINAPI GetPrinterResponseDataKind(const BYTE* data, DWORD length);

// Parses a reply into a list of records. *kind 1 or 2 chooses the parser; any other value is
// replaced by the detected kind. TRUE when at least one record was built; the page-report count
// is stored whenever its address is given.
BOOL WINAPI GetStatusCodeFromReadData(INT* kind, const BYTE* data, DWORD length,
                                      PrinterStatusRecord** list, DWORD* recordCount,
                                      DWORD* pageReports);

// Frees a list from GetStatusCodeFromReadData with every record's sub-codes.
BOOL WINAPI StatusBufferFree(PrinterStatusRecord* list);

// 1 when a printer's display text is a paper-out message, else 0.
DWORD WINAPI PJL_CheckPaperOutString(LPCSTR text, DWORD length);
ZRKV_END_API
