// A DriverPdev of the test's own with an open document, and a printer that records every write
// the engine's EngWritePrinter hands it and can fail or cut one write short.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "escapes.h"
#include "gdi/engine/engine.h"
#include "pdev.h"
#include "pjl.h"
#include "spool.h"

namespace job_test {

struct FakePrinter {
  std::string bytes;           // everything written, in order
  std::vector<DWORD> sizes;    // size of each write call
  int failCall = 0;            // 1-based call that fails (0: none)
  int shortCall = 0;           // 1-based call that writes one byte less
  int calls = 0;
};

inline FakePrinter g_printer;

inline BOOL FakeWrite(HANDLE, LPVOID data, DWORD count, LPDWORD written) {
  ++g_printer.calls;
  g_printer.sizes.push_back(count);
  *written = 0;
  if (g_printer.calls == g_printer.failCall) return FALSE;
  DWORD n = count;
  if (g_printer.calls == g_printer.shortCall && n) --n;
  g_printer.bytes.append(static_cast<const char*>(data), n);
  *written = n;
  return TRUE;
}
inline DWORD FakeGetData(HANDLE, LPWSTR, LPDWORD, LPBYTE, DWORD, LPDWORD) { return ERROR_FILE_NOT_FOUND; }
inline DWORD FakeSetData(HANDLE, LPWSTR, DWORD, LPBYTE, DWORD) { return ERROR_SUCCESS; }
inline BOOL FakeCancelled(HANDLE) { return FALSE; }
inline const zrkv::EngPrinterFunctions kFakePrinter = {FakeWrite, FakeGetData, FakeSetData, FakeCancelled};

constexpr const char* kUel = "\x1B%-12345X";

class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_printer = {};
    zrkv::SetEngPrinterFunctions(&kFakePrinter);
    pdev_ = std::make_unique<DriverPdev>();
    DriverPdev* p = pdev_.get();
    p->dwSignature = p->dwSignature2 = DRIVER_PDEV_SIGNATURE;
    p->hPrinter = reinterpret_cast<HANDLE>(0x55);
    p->dm.dm.dmSize = DRIVER_PUBLIC_SIZE;
    p->dm.dm.dmDriverExtra = DRIVER_EXTRA_SIZE;
    p->dm.dm.dmFields = DRIVER_BASE_FIELDS;
    p->dm.dm.dmOrientation = 1;
    p->dm.dm.dmPaperSize = 9;
    p->dm.dm.dmPaperWidth = 2100;
    p->dm.dm.dmPaperLength = 2970;
    p->dm.dm.dmDefaultSource = 7;
    p->dm.dm.dmDuplex = 1;
    p->dm.priv.ColorOn = 1;
    p->cCopies = 1;
    p->cLinesPerBlock = LINES_PER_BLOCK;
    p->cbPlaneLine = 620;
    p->flState = PDEV_DOC_OPEN;
    surface_.dhpdev = reinterpret_cast<DHPDEV>(p);
    ASSERT_TRUE(AllocSpoolBuffer(p));
  }

  void TearDown() override {
    DriverPdev* p = pdev_.get();
    FreeDocumentJobValues(p);
    FreeJobColorRecord(p);
    for (int i = 0; i < TRANSFORM_SLOTS; ++i) {
      if (p->colorModule.pTransformBlock[i]) GlobalFree(p->colorModule.pTransformBlock[i]);
      p->colorModule.pTransformBlock[i] = nullptr;
    }
    FreeSpoolBuffer(p);
    zrkv::SetEngPrinterFunctions(nullptr);
  }

  DriverPdev* pdev() { return pdev_.get(); }
  // A fresh record and printer for the next case of a table.
  void Reset() {
    TearDown();
    SetUp();
  }

  ULONG Escape(ULONG code, const void* in, ULONG cjIn, void* out = nullptr, ULONG cjOut = 0) {
    return JobDrvEscape(&surface_, code, cjIn, const_cast<void*>(in), cjOut, out);
  }
  ULONG EscapeText(ULONG code, const std::string& text) {
    return Escape(code, text.data(), ULONG(text.size()));
  }

  // What reached the printer, the buffer flushed first.
  std::string Written() {
    SpoolFlush(pdev());
    return g_printer.bytes;
  }
  std::string Header() {
    EXPECT_TRUE(WriteJobHeader(pdev()));
    return Written();
  }

  SURFOBJ surface_ = {};
  std::unique_ptr<DriverPdev> pdev_;
};

}  // namespace job_test
