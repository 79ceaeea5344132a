// Documents through CreateDCW ... DeleteDC with both driver DLLs: the devmode the interface DLL
// hands GDI, the escapes of a document as the graphics DLL receives them and what reaches the
// job file.
#include <thread>

#include "document_fixture.h"

namespace document_test {
namespace {

// Prints through GDI, or calls DrvDocumentEvent directly, and counts the escapes that follow.
// Print takes one document from CreateDCW to DeleteDC and keeps what StartDocW, StartPage and
// EndDoc returned, with the finished job file, for comparison with the escapes the fixture
// recorded. The counts run from the fixture's set-up or the last ForgetEscapes, so documents
// counted one by one need a ForgetEscapes between them.
constexpr int kOsVersion = 10200, kGetJobId = 11023, kClearRaw = 11037, kJobInfo = 11060, kSizeUnit = 11100;

class DocumentEvents : public DocumentFixture {
 protected:
  struct Printed {
    int job = 0;
    std::vector<int> pages;
    int endDoc = 0;
    std::string file;
  };

  // A null dm leaves CreateDCW with the printer's default devmode. When StartDocW gives no job, no
  // page is started, so pages and file stay empty and endDoc stays 0, but the DC is still deleted.
  Printed Print(const char16_t* printer, DriverDevmode* dm, int pages, const char16_t* name = u"Report") {
    Printed out;
    HDC dc = CreateDCW(nullptr, printer, nullptr, dm ? &dm->dm : nullptr);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return out;
    DOCINFOW di = {sizeof(DOCINFOW), name, u"C:\\Output\\job.prn", nullptr, 0};
    out.job = StartDocW(dc, &di);
    for (int page = 0; out.job > 0 && page < pages; ++page) {
      out.pages.push_back(StartPage(dc));
      EndPage(dc);
    }
    if (out.job > 0) out.endDoc = EndDoc(dc);
    EXPECT_TRUE(DeleteDC(dc));
    if (out.job > 0) out.file = JobFile();
    return out;
  }
};

TEST_F(DocumentEvents, EachDocumentSendsItsEscapesOnceAndClearsTheRawPatternPerPage) {
  for (const char16_t* printer : {kColorPrinter, kMonoPrinter}) {
    SCOPED_TRACE(reinterpret_cast<const char*>(printer));
    // Without this the mono printer's counts would include the colour printer's escapes.
    ForgetEscapes();
    Printed p = Print(printer, nullptr, 3);
    ASSERT_GT(p.job, 0) << GetLastError();
    EXPECT_EQ(p.pages, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(p.endDoc, 1);

    auto os = Seen(kOsVersion);
    ASSERT_EQ(os.size(), 1u);
    EXPECT_EQ(os[0].InBytes, 148);
    EXPECT_EQ(os[0].Result, 0);
    auto ids = Seen(kGetJobId);
    ASSERT_FALSE(ids.empty());
    // The job id may be asked for more than once, so the answers are checked and not their number.
    for (const SeenEscape& e : ids) EXPECT_EQ(e.Result, 1);
    auto info = Seen(kJobInfo);
    ASSERT_EQ(info.size(), 1u);
    const std::string command = info[0].In;
    // The space after the number ends the match: job 1 must not be found in "JOB=12 ".
    EXPECT_NE(command.find("JOB=" + std::to_string(p.job) + " "), std::string::npos) << command;
    EXPECT_EQ(Seen(kSizeUnit).size(), 1u);
    EXPECT_EQ(Seen(kClearRaw).size(), 3u);

    // The command stands in the job header after the PJL lines that come before it.
    const size_t at = p.file.find(command);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(p.file.rfind("@PJL", at - 1), std::string::npos);
    EXPECT_NE(p.file.find(std::string("@PJL COMMENT JOBINFO PRINTER=\"") +
                          (printer == kColorPrinter ? "Colour printer" : "Mono printer") + "\""),
              std::string::npos);
    const std::string log = ZrkvTestLog("jobinfo", true);
    EXPECT_NE(log.find("GetJobInfoCmd printer=" + std::string(printer == kColorPrinter ? "Colour" : "Mono") +
                       " printer job=" + std::to_string(p.job)),
              std::string::npos)
        << log;
  }
}

TEST_F(DocumentEvents, ADifferentJobIdAtStartDocPostLeavesTheEscapesToTheFirstPage) {
  HDC dc = CreateDCW(nullptr, kMonoPrinter, nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  DOCINFOW di = {sizeof(DOCINFOW), u"Twice", u"C:\\Output\\job.prn", nullptr, 0};
  const int job = StartDocW(dc, &di);
  ASSERT_GT(job, 0);
  EXPECT_EQ(Seen(kOsVersion).size(), 1u);
  // The same document started again as a spooler would report another job for it.
  HANDLE h = Open(kMonoPrinter);
  DOCINFOW again = di;
  // Both document start events take a pointer as input, but here it points to another pointer: the
  // size is that of pAgain, not of the DOCINFOW.
  DOCINFOW* pAgain = &again;
  EXPECT_EQ(documentEvent_(h, dc, DOCUMENTEVENT_STARTDOCPRE, sizeof pAgain, &pAgain, 0, nullptr), 1);
  // Job 5 becomes 1005, an id that cannot equal the one the DC was started with.
  DWORD other = DWORD(job) + 1000;
  EXPECT_EQ(documentEvent_(h, dc, DOCUMENTEVENT_STARTDOCPOST, sizeof other, &other, 0, nullptr), 1);
  EXPECT_EQ(Seen(kOsVersion).size(), 1u);
  EXPECT_EQ(StartPage(dc), 1);
  // The event with the other id sent nothing itself; the first page after it sends the version and
  // job information a second time, and the next page adds none.
  EXPECT_EQ(Seen(kOsVersion).size(), 2u);
  EXPECT_EQ(Seen(kJobInfo).size(), 2u);
  EndPage(dc);
  EXPECT_EQ(StartPage(dc), 1);
  EXPECT_EQ(Seen(kOsVersion).size(), 2u);
  EndPage(dc);
  EndDoc(dc);
  EXPECT_TRUE(DeleteDC(dc));
}

TEST_F(DocumentEvents, UnhandledEventsAndUnknownDcsGiveSuccessAndTouchNothing) {
  HANDLE h = Open(kColorPrinter);
  DOCEVENT_ESCAPE escape = {kGetJobId, 0, nullptr};
  DWORD out = 0;
  for (int event : {DOCUMENTEVENT_ESCAPE, DOCUMENTEVENT_ENDDOCPOST, DOCUMENTEVENT_QUERYFILTER, 99, -1})
    EXPECT_EQ(documentEvent_(h, nullptr, event, sizeof escape, &escape, sizeof out, &out), 1) << event;
  // Unknown DCs, null inputs and a bad printer handle: every event ends cleanly.
  HDC unknown = reinterpret_cast<HDC>(0x7777);
  // The numbers 1 to 13 run from DOCUMENTEVENT_CREATEDCPRE to DOCUMENTEVENT_STARTDOCPOST;
  // DOCUMENTEVENT_QUERYFILTER, 14, is in the list above.
  for (int event = 1; event <= 13; ++event) {
    EXPECT_EQ(documentEvent_(h, unknown, event, 0, nullptr, 0, nullptr), 1) << event;
    EXPECT_EQ(documentEvent_(reinterpret_cast<HANDLE>(0x1234), unknown, event, 0, nullptr, 0, nullptr), 1) << event;
  }
  EXPECT_TRUE(Seen(kOsVersion).empty());
}

}  // namespace
}  // namespace document_test
