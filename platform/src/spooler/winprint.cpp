// "winprint.dll": the spooler's own print processor, built in. It plays RAW data straight
// through to the printer and enhanced-metafile spool files ("NT EMF 1.008") page by page through
// a printer device context made with the job's devmode (see winprint_emf.cpp).
#include <windows.h>
#include <winspool.h>
#include <winsplp.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <zrkv/module.h>

#include "kernel/utf.h"
#include "spooler/winprint.h"

using namespace zrkv;

namespace {

constexpr char16_t kRaw[] = u"RAW";
constexpr char16_t kEmf[] = u"NT EMF 1.008";
constexpr DWORD kRawChunk = 4096;

const std::u16string_view kDatatypes[] = {kRaw, kEmf};

// Turns the opaque handle back into its context. A null handle or a wrong signature yields nullptr
// with the last error already set, so callers just return FALSE.
winprint::Context* ContextOf(HANDLE h) {
  auto* c = static_cast<winprint::Context*>(h);
  if (!c || c->signature != winprint::Context::kSignature) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return c;
}

BOOL WINAPI WinprintEnumDatatypes(LPWSTR pName, LPWSTR, DWORD Level, LPBYTE pDatatypes, DWORD cbBuf,
                                  LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (!pcbNeeded || !pcReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcReturned = 0;
  // Null and the empty string both pass; a named server is refused.
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  const DWORD count = DWORD(std::size(kDatatypes));
  // The buffer holds the array of entries, then the strings with their terminators. With 8-byte
  // pointers that is 2 * 8 + 4 * 2 + 13 * 2 = 50 bytes.
  DWORD needed = count * DWORD(sizeof(DATATYPES_INFO_1W));
  for (auto t : kDatatypes) needed += DWORD((t.size() + 1) * sizeof(WCHAR));
  *pcbNeeded = needed;
  // The size is already in *pcbNeeded here, so a caller can ask with a null buffer first and then
  // allocate.
  if (!pDatatypes || cbBuf < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* info = reinterpret_cast<DATATYPES_INFO_1W*>(pDatatypes);
  auto* text = reinterpret_cast<WCHAR*>(pDatatypes + count * sizeof(DATATYPES_INFO_1W));
  for (DWORD i = 0; i < count; ++i) {
    // Each pName points into the caller's own buffer, so the names last as long as that buffer and
    // need no separate free.
    info[i].pName = text;
    for (char16_t c : kDatatypes[i]) *text++ = c;
    *text++ = 0;
  }
  *pcReturned = count;
  return TRUE;
}

HANDLE WINAPI WinprintOpen(LPWSTR pPrinterName, PPRINTPROCESSOROPENDATA data) {
  if (!pPrinterName || !data || !data->pDatatype) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string_view datatype = WideView(data->pDatatype);
  const bool emf = EqualNoCase(datatype, kEmf);
  // Only the first three characters are compared for raw data, so "RAW [FF appended]" opens too
  // and is played just like "RAW". The EMF name must match in full.
  if (!emf && !EqualNoCase(datatype.substr(0, 3), kRaw)) {
    SetLastError(ERROR_INVALID_DATATYPE);
    return nullptr;
  }
  auto* c = new (std::nothrow) winprint::Context;
  if (!c) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  c->emf = emf;
  c->printer = WideView(pPrinterName);
  c->document = WideView(data->pDocumentName);
  c->jobId = data->JobId;
  if (data->pDevMode) {
    const DEVMODEW* dm = data->pDevMode;
    size_t size = size_t(dm->dmSize) + dm->dmDriverExtra;
    // The public part must reach through dmFields, and public plus driver part may not exceed 64
    // KB. A devmode that fails this is dropped and the open still succeeds, leaving the job
    // without one.
    if (dm->dmSize >= offsetof(DEVMODEW, dmFields) + sizeof(DWORD) && size <= 0x10000)
      c->devmode.assign(reinterpret_cast<const BYTE*>(dm), reinterpret_cast<const BYTE*>(dm) + size);
  }
  return c;
}

// The job's bytes as they were spooled, in order.
bool PlayRaw(winprint::Context& c, LPWSTR document) {
  HANDLE job = nullptr;
  if (!OpenPrinterW(document, &job, nullptr)) return false;
  std::vector<BYTE> chunk(kRawChunk);
  bool ok = true;
  // Cancellation is looked at between chunks, so at most the chunk in hand still goes out after
  // it.
  while (ok && !c.cancelled) {
    DWORD got = 0;
    if (!ReadPrinter(job, chunk.data(), DWORD(chunk.size()), &got)) ok = false;
    // A successful read of zero bytes is the end of the job, which leaves ok true.
    if (!ok || got == 0) break;
    DWORD written = 0;
    if (!WritePrinter(job, chunk.data(), got, &written) || written != got) ok = false;
  }
  // ClosePrinter may change the last error, so it is saved around the call.
  DWORD error = GetLastError();
  ClosePrinter(job);
  SetLastError(error);
  // A cancelled job counts as played, not as failed.
  return ok || c.cancelled;
}

BOOL WINAPI WinprintPrint(HANDLE h, LPWSTR pDocumentName) {
  winprint::Context* c = ContextOf(h);
  if (!c) return FALSE;
  if (!pDocumentName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return (c->emf ? winprint::PlayEmfJob(*c, pDocumentName) : PlayRaw(*c, pDocumentName)) ? TRUE : FALSE;
}

BOOL WINAPI WinprintControl(HANDLE h, DWORD command) {
  winprint::Context* c = ContextOf(h);
  if (!c) return FALSE;
  // May arrive on another thread while WinprintPrint is running; the flag is atomic and both
  // players poll it.
  if (command == JOB_CONTROL_CANCEL) c->cancelled = true;
  return TRUE;
}

// Ends the ownership that WinprintOpen handed out, so no print may still be running on the handle.
BOOL WINAPI WinprintClose(HANDLE h) {
  winprint::Context* c = ContextOf(h);
  if (!c) return FALSE;
  c->signature = 0;
  delete c;
  return TRUE;
}

template <class F>
FARPROC Proc(F f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(f));
}

const ZRKV_BUILTIN_EXPORT kWinprintExports[] = {
    {"EnumPrintProcessorDatatypesW", Proc(&WinprintEnumDatatypes)},
    {"OpenPrintProcessor", Proc(&WinprintOpen)},
    {"PrintDocumentOnPrintProcessor", Proc(&WinprintPrint)},
    {"ControlPrintProcessor", Proc(&WinprintControl)},
    {"ClosePrintProcessor", Proc(&WinprintClose)},
};

// Registers the table during static initialization. It has to stay below kWinprintExports, since
// statics in one file are initialized in order of definition.
struct RegisterWinprint {
  RegisterWinprint() { ZrkvRegisterBuiltinModule(u"WINPRINT.DLL", kWinprintExports, ARRAYSIZE(kWinprintExports)); }
} g_registerWinprint;

}  // namespace
