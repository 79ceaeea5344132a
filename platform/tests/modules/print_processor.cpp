// A print processor for the spooler tests: it takes RAW jobs and writes what it was opened with
// (the datatype, the job id and the devmode's copies) before the job's bytes, which it reads
// back through the job handle.
#include <windows.h>
#include <winspool.h>
#include <winsplp.h>

#include <cstdio>
#include <string>
#include <vector>

#include <zrkv/api.h>

namespace {

// Copies a job's bytes from the job handle back into that same handle, behind a bracketed header
// line. Opening allocates the state and builds the header, and its pointer is the handle the later
// calls cast back. Printing writes the header, then loops until the data ends, a write fails or
// the cancel flag is seen, which happens only between chunks. Closing frees the state, so it must
// be the last call.
struct Processor {
  std::string header;
  bool cancelled = false;
};

std::string Narrow(LPCWSTR s) {
  std::string out;
  for (; s && *s; ++s) out += char(*s);
  return out;
}

}  // namespace

ZRKV_BEGIN_API

BOOL WINAPI EnumPrintProcessorDatatypesW(LPWSTR, LPWSTR, DWORD Level, LPBYTE pDatatypes, DWORD cbBuf,
                                         LPDWORD pcbNeeded, LPDWORD pcReturned) {
  // One structure plus R, A, W and the terminator, since the name is stored in the caller's buffer
  // right behind the structure that points to it.
  const DWORD needed = sizeof(DATATYPES_INFO_1W) + 4 * sizeof(WCHAR);
  *pcReturned = 0;
  *pcbNeeded = needed;
  if (Level != 1 || !pDatatypes || cbBuf < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* text = reinterpret_cast<WCHAR*>(pDatatypes + sizeof(DATATYPES_INFO_1W));
  text[0] = 'R', text[1] = 'A', text[2] = 'W', text[3] = 0;
  reinterpret_cast<DATATYPES_INFO_1W*>(pDatatypes)->pName = text;
  *pcReturned = 1;
  return TRUE;
}

HANDLE WINAPI OpenPrintProcessor(LPWSTR, PPRINTPROCESSOROPENDATA data) {
  auto* p = new Processor;
  char line[160];
  // A RAW job 7 with two copies gives "[RAW job 7 copies 2]"; without a devmode the count is 0.
  snprintf(line, sizeof line, "[%s job %u copies %d]", Narrow(data->pDatatype).c_str(), unsigned(data->JobId),
           data->pDevMode ? int(data->pDevMode->dmCopies) : 0);
  p->header = line;
  return p;
}

BOOL WINAPI PrintDocumentOnPrintProcessor(HANDLE h, LPWSTR pDocumentName) {
  auto* p = static_cast<Processor*>(h);
  HANDLE job = nullptr;
  if (!OpenPrinterW(pDocumentName, &job, nullptr)) return FALSE;
  DWORD n = 0;
  BOOL ok = WritePrinter(job, p->header.data(), DWORD(p->header.size()), &n);
  std::vector<BYTE> chunk(777);
  while (ok && !p->cancelled) {
    DWORD got = 0;
    if (!ReadPrinter(job, chunk.data(), DWORD(chunk.size()), &got) || got == 0) break;
    ok = WritePrinter(job, chunk.data(), got, &n);
  }
  ClosePrinter(job);
  return ok;
}

BOOL WINAPI ControlPrintProcessor(HANDLE h, DWORD command) {
  if (command == JOB_CONTROL_CANCEL) static_cast<Processor*>(h)->cancelled = true;
  return TRUE;
}

BOOL WINAPI ClosePrintProcessor(HANDLE h) {
  delete static_cast<Processor*>(h);
  return TRUE;
}

ZRKV_END_API
