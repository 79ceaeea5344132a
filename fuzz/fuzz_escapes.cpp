// DrvEscape on arbitrary payloads, then the PJL frame written from what was kept. Each payload
// lies in a block of exactly its size, so a read past it is caught; and no value kept from the
// escapes may change the structure of the job header: every line starts a PJL command, and every
// quoted string ends on its own line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "escapes.h"
#include "gdi/engine/engine.h"
#include "pdev.h"
#include "pjl.h"
#include "spool.h"

namespace {

std::string g_written;

BOOL Write(HANDLE, LPVOID data, DWORD count, LPDWORD written) {
  g_written.append(static_cast<const char*>(data), count);
  *written = count;
  return TRUE;
}
DWORD GetData(HANDLE, LPWSTR, LPDWORD, LPBYTE, DWORD, LPDWORD) { return ERROR_FILE_NOT_FOUND; }
DWORD SetData(HANDLE, LPWSTR, DWORD, LPBYTE, DWORD) { return ERROR_SUCCESS; }
BOOL Cancelled(HANDLE) { return FALSE; }
const zrkv::EngPrinterFunctions kPrinter = {Write, GetData, SetData, Cancelled};

// Reads the whole block as the colour module would.
HANDLE WINAPI CopyTransform(const void* block) {
  DWORD size;
  memcpy(&size, block, 4);
  volatile BYTE sum = 0;
  for (DWORD i = 0; i < size; ++i) sum = BYTE(sum + static_cast<const BYTE*>(block)[i]);
  return reinterpret_cast<HANDLE>(0x10);
}
HANDLE WINAPI FreeTransform(HANDLE) { return nullptr; }

constexpr ULONG kCodes[] = {
    ESC_QUERYESCSUPPORT, ESC_SETCOPYCOUNT, ESC_PASSTHROUGH, ESC_SETANDMODE, ESC_CLEARANDMODE, ESC_SETJOBNAME,
    ESC_SETJOBDATA, ESC_SETJOBACCOUNTID, ESC_SETJOBUSERID, ESC_GETJOBID, ESC_SETACCOUNTJOBNAME, ESC_SETALTUSERID,
    ESC_SETAUXDOCUMENTNAME, ESC_SETAUXUSERNAME, ESC_SETAUXCOMPUTERNAME, ESC_SETAUXRECEPTIONTIME,
    ESC_SETAUXPORTNAME, ESC_SETRAWPATTERN, ESC_CLEARRAWPATTERN, ESC_QUERYRAWPATTERN, ESC_SETCOLORTRANSFORM,
    ESC_SETBWTRANSFORM, ESC_SETFIRSTPAGECOLORTRANSFORM, ESC_SETFIRSTPAGEBWTRANSFORM, ESC_SETGAMMATABLES,
    ESC_SETFIRSTPAGEGAMMATABLES, ESC_SETTRANSFORMMODE, ESC_SETJOBINFOCOMMAND, ESC_SETCUSTOMSIZEUNIT, 10200, 11022};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrkv::SetEngPrinterFunctions(&kPrinter);
  g_written.clear();
  auto pdev = std::make_unique<DriverPdev>();
  pdev->dwSignature = pdev->dwSignature2 = DRIVER_PDEV_SIGNATURE;
  pdev->flState = PDEV_DOC_OPEN;
  pdev->cCopies = 1;
  pdev->cLinesPerBlock = LINES_PER_BLOCK;
  pdev->cbPlaneLine = 620;
  pdev->dm.dm.dmPaperSize = 9;
  pdev->colorModule.hColorModule = reinterpret_cast<HMODULE>(0x1);
  pdev->colorModule.pfnCopyColorTransformMToH = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&CopyTransform));
  pdev->colorModule.pfnFreeColorTransform = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FreeTransform));
  if (!AllocSpoolBuffer(pdev.get())) return 0;
  SURFOBJ so = {};
  so.dhpdev = reinterpret_cast<DHPDEV>(pdev.get());

  // Records: code selector, 16-bit length, output size, then the payload.
  size_t at = 0;
  while (at + 4 <= size) {
    const ULONG code = kCodes[data[at] % (sizeof kCodes / sizeof kCodes[0])];
    size_t len = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
    const ULONG cjOut = data[at + 3] % 9;
    at += 4;
    if (len > size - at) len = size - at;
    std::unique_ptr<BYTE[]> in(len ? new BYTE[len] : nullptr);
    if (len) memcpy(in.get(), data + at, len);
    at += len;
    std::unique_ptr<BYTE[]> out(cjOut ? new BYTE[cjOut] : nullptr);
    if (code == ESC_SETCUSTOMSIZEUNIT) {
      BYTE dummy = 0;
      JobDrvEscape(&so, code, ULONG(len), &dummy, 0, nullptr);
    } else {
      JobDrvEscape(&so, code, ULONG(len), in.get(), cjOut, out.get());
    }
    JobDrvDrawEscape(&so, code, nullptr, nullptr, ULONG(len), in.get());
  }

  // The header, on its own: pass-through bytes went out before it.
  SpoolFlush(pdev.get());
  g_written.clear();
  pdev->dm.priv.JobType = SHORT(size % 3);
  WriteJobHeader(pdev.get());
  SpoolFlush(pdev.get());
  if (!pdev->obJobInfoCommand.pData) {
    const std::string uel = "\x1B%-12345X";
    size_t from = 0;
    for (size_t lf; (lf = g_written.find('\n', from)) != std::string::npos; from = lf + 1) {
      const std::string line = g_written.substr(from, lf - from);
      Check(line.rfind("@PJL ", 0) == 0 || line == uel + "@PJL\r");
      size_t quotes = 0;
      for (size_t i = 0; i < line.size(); ++i) {
        quotes += line[i] == '"';
        Check(line[i] != '\r' || i + 1 == line.size());
      }
      Check(quotes % 2 == 0);
    }
    Check(from == g_written.size());
  }

  PageMedia media = {};
  BuildPageMedia(pdev.get(), &media);
  WritePagePjl(pdev.get(), &media, TRUE);
  WriteJobTrailer(pdev.get());

  FreeDocumentJobValues(pdev.get());
  FreeJobColorRecord(pdev.get());
  for (BYTE*& block : pdev->colorModule.pTransformBlock) {
    if (block) GlobalFree(block);
    block = nullptr;
  }
  FreeSpoolBuffer(pdev.get());
  return 0;
}
