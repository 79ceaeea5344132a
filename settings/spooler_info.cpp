/*
 * Reads records of varying size from the spooler into global blocks and picks single file names
 * out of them. The two Alloc functions pass the block on to their caller, while the two file-name
 * functions copy the text out and free the block themselves. The copy has to come before the free,
 * because the strings of a spooler record lie in the same block as the record.
 */
#include "spooler_info.h"

namespace {

// The Windows two-call protocol: ask for the size, allocate it, fetch.
template <class Query>
LPBYTE QueryIntoGlobalBlock(Query query) {
  DWORD needed = 0;
  // A first call that succeeds, or that fails for another reason, gives no size to allocate.
  if (query(nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
    return nullptr;
  LPBYTE block = static_cast<LPBYTE>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, needed));
  if (!block) return nullptr;
  DWORD got = 0;
  if (!query(block, needed, &got)) {
    GlobalFree(block);
    return nullptr;
  }
  return block;
}

// Copies a whole text into out, or leaves out empty when it is missing or does not fit.
void CopyWhole(LPCWSTR text, LPWSTR out, DWORD outChars) {
  if (!out || outChars == 0) return;
  out[0] = 0;
  if (!text) return;
  int length = lstrlenW(text);
  if (length < 0 || DWORD(length) >= outChars) return;
  // The check above left room for the terminator, so nothing is cut here.
  lstrcpynW(out, text, int(outChars));
}

}  // namespace

PRINTER_INFO_2W* AllocPrinterInfo2(HANDLE hPrinter) {
  return reinterpret_cast<PRINTER_INFO_2W*>(QueryIntoGlobalBlock([&](LPBYTE buffer, DWORD size, DWORD* needed) {
    return GetPrinterW(hPrinter, 2, buffer, size, needed);
  }));
}

LPBYTE AllocDriverInfo(HANDLE hPrinter, DWORD level) {
  return QueryIntoGlobalBlock([&](LPBYTE buffer, DWORD size, DWORD* needed) {
    return GetPrinterDriverW(hPrinter, nullptr, level, buffer, size, needed);
  });
}

LPWSTR GetDriverHelpFile(HANDLE hPrinter, LPWSTR out, DWORD outChars) {
  if (out && outChars) out[0] = 0;
  auto* info = reinterpret_cast<DRIVER_INFO_3W*>(AllocDriverInfo(hPrinter, 3));
  if (info) {
    CopyWhole(info->pHelpFile, out, outChars);
    GlobalFree(info);
  }
  return out;
}

void GetDriverDataFile(HANDLE hPrinter, LPWSTR out, DWORD outChars) {
  if (out && outChars) out[0] = 0;
  auto* info = reinterpret_cast<DRIVER_INFO_2W*>(AllocDriverInfo(hPrinter, 2));
  if (!info) return;
  CopyWhole(info->pDataFile, out, outChars);
  GlobalFree(info);
}
