// Documents printed in PagePlaneMode through the platform's printer device context to a FILE
// port, and the job read back with the job decoder. Until the raster engine draws, a page "draws"
// by setting bits in the device's PagePlanes itself, where the rasterizer would.
#pragma once
#include <job_decoder.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "gdi/engine/engine.h"
#include "gdi/front/front.h"
#include "graphics_fixture.h"
#include "page_plane.h"
#include "spooler/spooler.h"

namespace graphics_test {

inline std::atomic<bool> g_cancel{false};
inline BOOL CancelledWhenAsked(HANDLE) { return g_cancel.load() ? TRUE : FALSE; }
inline const zrkv::EngPrinterFunctions kCancellableFunctions = {EngWrite, EngGetData, EngSetData,
                                                                CancelledWhenAsked};

struct Printed {
  std::string bytes;
  zrkvjob::DecodedJob job;
  bool decoded = false;
  std::string error;
  std::vector<int> pageResults;  // EndPage's answers
  int endDoc = 0;
};

// What a page does between StartPage and EndPage, with the device's record at hand.
using PageFn = std::function<void(DriverPdev*, int page)>;
// What the application does after EndPage of `page`, before the next StartPage (a ResetDC).
using BetweenFn = std::function<void(HDC, int page)>;

class PagePlane : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    if (HasFatalFailure()) return;
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVSQMU.DLL"}), ReadHostFile(ZRKV_JBIG_MODULE));
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKVCMSU.DLL"}), ReadHostFile(ZRKV_COLOUR_MODULE));
    root_.WriteFile("C/Output/.keep", "");
    for (const char16_t* printer : {u"Colour printer", u"Mono printer"}) {
      HANDLE h = OpenTestPrinter(printer);
      ASSERT_NE(h, nullptr);
      SetPrinterText(h, u"ColorModule3", u"ZRKVCMSU.DLL");
      SetPrinterText(h, u"CompressModule3", u"ZRKVSQMU.DLL");
    }
    g_cancel = false;
  }

  void SetCompression(const char16_t* printer, DWORD jbig) {
    HANDLE h = OpenTestPrinter(printer);
    ASSERT_NE(h, nullptr);
    SetPrinterDword(h, u"DrvComp", jbig);
  }

  // The model default in PagePlaneMode, A4 portrait at the given quality index.
  DriverDevmode Devmode(const char16_t* model, SHORT quality = -1) {
    DriverDevmode dm = DefaultDevmode(model);
    dm.dm.dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_PRINTQUALITY;
    dm.dm.dmPaperSize = DMPAPER_A4;
    dm.dm.dmOrientation = DMORIENT_PORTRAIT;
    dm.dm.dmPrintQuality = quality;
    dm.priv.UiQuality = quality;
    dm.priv.BlackFinishCode &= ~WORD(BLACK_FINISH_ENGINE_BANDS);
    return dm;
  }

  Printed Print(const char16_t* printer, const DriverDevmode& dm, int pages, const PageFn& onPage = {},
                int cancelAfter = -1, const BetweenFn& between = {}) {
    Printed out;
    HDC dc = CreateDCW(nullptr, printer, nullptr, &dm.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return out;
    zrkv::SetEngPrinterFunctions(&kCancellableFunctions);
    DOCINFOW di = {sizeof(DOCINFOW), u"Page cycle", u"C:\\Output\\job.prn", nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0) << GetLastError();
    for (int page = 0; page < pages; ++page) {
      if (page == cancelAfter) g_cancel = true;
      EXPECT_GT(StartPage(dc), 0);
      // Looked up at every page: a ResetDC between pages gives the device a new record.
      if (onPage) {
        auto ref = zrkv::front::RefDc(dc);
        onPage(reinterpret_cast<DriverPdev*>(ref->printer->dhpdev), page);
      }
      out.pageResults.push_back(EndPage(dc));
      if (between) between(dc, page);
    }
    out.endDoc = EndDoc(dc);
    EXPECT_TRUE(DeleteDC(dc));
    g_cancel = false;
    ReadJob(&out);
    return out;
  }

  // One page drawn by `draw` on the printer's device context, the job decoded.
  Printed PrintOne(const char16_t* printer, const DriverDevmode& dm, const std::function<void(HDC)>& draw) {
    Printed out;
    HDC dc = CreateDCW(nullptr, printer, nullptr, &dm.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return out;
    DOCINFOW di = {sizeof(DOCINFOW), u"One page", u"C:\\Output\\job.prn", nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0) << GetLastError();
    EXPECT_GT(StartPage(dc), 0);
    draw(dc);
    out.pageResults.push_back(EndPage(dc));
    out.endDoc = EndDoc(dc);
    EXPECT_TRUE(DeleteDC(dc));
    ReadJob(&out);
    return out;
  }

  // Waits for the spooler and decodes what it wrote to the FILE port.
  void ReadJob(Printed* out) {
    EXPECT_TRUE(zrkv::spooler::WaitForSpoolerIdle(20000));
    out->bytes = root_.ReadFile("C/Output/job.prn");
    zrkvjob::DecodeError error;
    out->decoded = zrkvjob::DecodeJob(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out->bytes.data()), out->bytes.size()), &out->job,
        &error);
    out->error = error.message;
  }
};

// The record behind a printer device context.
inline DriverPdev* DcPdev(HDC dc) {
  auto ref = zrkv::front::RefDc(dc);
  return reinterpret_cast<DriverPdev*>(ref->printer->dhpdev);
}

// Sets one dot of a 1-bit plane (or a full 2-bit dot) the way a rasterizer would.
inline void PutDot(DriverPdev* pdev, int plane, DWORD x, DWORD line) {
  BYTE* row = pdev->pPlane[plane] + SIZE_T(line) * pdev->cbPlaneLine;
  if (pdev->wResFlags & RES_TWO_BIT)
    row[x / 4] |= BYTE(0xC0 >> (2 * (x % 4)));
  else
    row[x / 8] |= BYTE(0x80 >> (x % 8));
  if (plane != PLANE_BLACK) pdev->flColorantUse |= 0x2u << plane;
}

}  // namespace graphics_test
