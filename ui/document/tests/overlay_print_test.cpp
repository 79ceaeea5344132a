// The overlay test print through the whole road: the sheet's devmode on a printer whose name is
// longer than a devmode's device name, both driver DLLs, the spooler and a file port, and the
// job read back with the job decoder.
#include <job_decoder.h>

#include <memory>

#include "document_fixture.h"
#include "overlay.h"

namespace document_test {
namespace {

// Longer than the 31 characters a devmode's device name holds.
constexpr const char16_t* kLongPrinter = u"Colour printer on the second floor by the east stairs";
constexpr const char16_t* kPort = u"C:\\Output\\overlay.prn";

struct JobSeen {
  HANDLE Printer = nullptr;
  std::vector<std::u16string> Documents;  // the printer's jobs while the pass-through was sent
  std::vector<std::string> PassedThrough;
  std::vector<int> Results;
};

void ObservePassThrough(void* context, HDC, int code, int cjIn, LPCSTR in, int, LPSTR, int result) {
  if (code != PASSTHROUGH) return;
  auto* seen = static_cast<JobSeen*>(context);
  seen->PassedThrough.emplace_back(in, in + cjIn);
  seen->Results.push_back(result);
  DWORD needed = 0, count = 0;
  EnumJobsW(seen->Printer, 0, 16, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> jobs(needed);
  if (needed && EnumJobsW(seen->Printer, 0, 16, 1, jobs.data(), needed, &needed, &count))
    for (DWORD i = 0; i < count; ++i)
      if (LPCWSTR name = reinterpret_cast<const JOB_INFO_1W*>(jobs.data())[i].pDocument) seen->Documents.push_back(name);
}

class OverlayPrint : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    if (HasFatalFailure()) return;
    PORT_INFO_1W port{W(kPort)};
    ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Local Port")));
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(kLongPrinter);
    info.pPortName = W(kPort);
    info.pDriverName = W(kColorModel);
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
    HANDLE printer = Open(kLongPrinter, PRINTER_ALL_ACCESS);
    SetText(printer, u"ColorModule3", u"ZRKVCMSU.DLL");
    SetText(printer, u"CompressModule3", u"ZRKVSQMU.DLL");
  }
};

TEST_F(OverlayPrint, TheTestPageCarriesItsCommandThroughTheSpoolerAndTheFieldsComeBack) {
  auto ctx = std::make_unique<SheetContext>();
  ctx->Working = Devmode(kLongPrinter);
  ctx->Current = &ctx->Working;
  ctx->Private = &ctx->Working.priv;
  ctx->Printer = Open(kLongPrinter);
  DriverPrivate& p = ctx->Working.priv;
  p.Select832 = OVERLAY_SWITCH_ON;
  p.WatermarkFlags = 0x0101;
  p.OverlayIds[0] = 8, p.OverlayIds[1] = 4, p.OverlayIds[2] = 1;
  const DriverDevmode before = ctx->Working;

  JobSeen seen;
  seen.Printer = Open(kLongPrinter);
  ZrkvSetEscapeObserver(ObservePassThrough, &seen);
  EXPECT_EQ(PrintOverlayTest(ctx.get(), 2), 1) << GetLastError();
  ZrkvSetEscapeObserver(nullptr, nullptr);
  EXPECT_EQ(std::memcmp(&ctx->Working, &before, sizeof before), 0) << "the five fields are put back";

  ASSERT_EQ(seen.PassedThrough, (std::vector<std::string>{std::string("\x02\x00\x1b\x1b", 4)}));
  EXPECT_EQ(seen.Results, (std::vector<int>{1}));
  // Printed without the watermark, so the spooled name carries the watermark-off mark.
  EXPECT_EQ(seen.Documents, (std::vector<std::u16string>{u"WM\x30AA\x30D5/Overlay Test Print"}));

  WaitForIdle();
  const std::string file = root_.ReadFile("C/Output/overlay.prn");
  // The pass-through bytes go out while the page is open, so they stand before the job header
  // that the page's end writes; after them comes a whole one-page job.
  ASSERT_EQ(file.substr(0, 2), "\x1b\x1b");
  EXPECT_EQ(file.find("\x1b\x1b", 2), std::string::npos);
  zrkvjob::DecodedJob job;
  zrkvjob::DecodeError error;
  ASSERT_TRUE(zrkvjob::DecodeJob(std::span(reinterpret_cast<const uint8_t*>(file.data()) + 2, file.size() - 2), &job, &error))
      << error.offset << ": " << error.message;
  EXPECT_TRUE(job.hasJobHeader);
  // The job-information module's command stands among the header's lines.
  bool jobInfo = false;
  for (const std::string& line : job.pjlLines) jobInfo |= line.rfind("@PJL COMMENT JOBINFO PRINTER=", 0) == 0;
  EXPECT_TRUE(jobInfo);
  EXPECT_TRUE(job.hasTrailer);
  ASSERT_EQ(job.sheets.size(), 1u);
  EXPECT_TRUE(job.sheets[0].printed);
}

}  // namespace
}  // namespace document_test
