// What the document events ask and tell the user while a document starts: the print-time job
// dialog (the typed PIN reaching the job header), the RAW-data warning, the free disk and memory
// warning, and the renames of the document while the job-information watermark is off.
#include <thread>

#include "document_fixture.h"

namespace document_test {
namespace {

// Codes handed to Seen() to pick one kind of escape out of those recorded for a document; the
// template number below selects the dialog that the tests script.
constexpr int kOsVersion = 10200, kSizeUnit = 11100, kJobInfo = 11060;
constexpr UINT kPrintTimeTemplate = 1101;

class DocumentDialogs : public DocumentFixture {
 protected:
  // Stores one value in two places, as the printer's DeviceOption number and as decimal text in
  // the INI section "<printer>, Device Option", so a reader of either finds the same options. 0x2
  // is written as "2". The sixteen characters hold any 32-bit number with its sign and terminator.
  void SetDeviceOptions(const char16_t* printer, DWORD device) {
    SetDword(printer, u"DeviceOption", device);
    WCHAR digits[16];
    wsprintfW(digits, u"%d", int(device));
    WritePrivateProfileStringW((std::u16string(printer) + u", Device Option").c_str(), u"DeviceOption", digits,
                               u"C:\\ProgramData\\ZRKV\\ZRKV.INI");
  }

  // One document of `pages` pages; ResetDCW with `reset` before the first page when given.
  int PrintDocument(const char16_t* printer, DriverDevmode* dm, int pages, const DriverDevmode* reset = nullptr,
                    const char16_t* name = u"Report", std::u16string* spooledName = nullptr) {
    // A null dm creates the DC without a devmode of the caller's own.
    HDC dc = CreateDCW(nullptr, printer, nullptr, dm ? &dm->dm : nullptr);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return 0;
    DOCINFOW di = {sizeof(DOCINFOW), name, u"C:\\Output\\job.prn", nullptr, 0};
    // Zero or less means the document did not start. The steps below are then skipped, but the DC
    // is still deleted and the value returned, so callers must check for a result above 0.
    const int job = StartDocW(dc, &di);
    // Asked for while the document is still open, before EndDoc can let the job leave the queue.
    if (job > 0 && spooledName) *spooledName = JobDocument(printer, DWORD(job));
    if (job > 0 && reset) {
      // The same devmode is applied twice on purpose: a prompt raised by the first reset must not
      // come back at the second. Both calls come before the first StartPage, because ResetDC is
      // not allowed inside a page.
      EXPECT_EQ(ResetDCW(dc, &reset->dm), dc);
      EXPECT_EQ(ResetDCW(dc, &reset->dm), dc);
    }
    for (int page = 0; job > 0 && page < pages; ++page) {
      EXPECT_EQ(StartPage(dc), 1);
      EndPage(dc);
    }
    if (job > 0) { EXPECT_EQ(EndDoc(dc), 1); }
    EXPECT_TRUE(DeleteDC(dc));
    return job;
  }

  // The first GetJobW call only fetches the size needed. A job that cannot be read gives "?",
  // which stays distinct from a job with an empty name.
  std::u16string JobDocument(const char16_t* printer, DWORD job) {
    HANDLE h = Open(printer);
    DWORD needed = 0;
    GetJobW(h, job, 1, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + 16);
    if (!needed || !GetJobW(h, job, 1, buffer.data(), needed, &needed)) return u"?";
    auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
    return info->pDocument ? info->pDocument : u"";
  }

  // Returns each message box recorded since the records were last cleared, so a test that counts
  // boxes calls ZrkvUserClearRecords first.
  std::vector<ZRKV_USER_CALL> MessageBoxes() {
    std::vector<ZRKV_USER_CALL> calls(ZrkvUserCallCount(u"MessageBoxW"));
    for (DWORD i = 0; i < calls.size(); ++i) ZrkvUserGetCall(u"MessageBoxW", i, &calls[i]);
    return calls;
  }
};

// Travels to the dialog script as its LPARAM, so it must outlive the printing call. Shown counts
// how often the dialog came up.
struct PrintTimeAnswer {
  const char16_t* Name;
  const char16_t* Pin;
  int Shown = 0;
};

void CALLBACK AnswerPrintTimeDialog(HWND dialog, LPARAM context) {
  auto* answer = reinterpret_cast<PrintTimeAnswer*>(context);
  ++answer->Shown;
  // Both fields are emptied first; otherwise the typed characters could join a value the dialog
  // already shows, such as the devmode's PIN.
  SetDlgItemTextW(dialog, 1112, u"");
  SetDlgItemTextW(dialog, 1121, u"");
  ZrkvUserType(dialog, 1112, answer->Name);
  ZrkvUserType(dialog, 1121, answer->Pin);
  ZrkvUserOk(dialog);
}

TEST_F(DocumentDialogs, APinTypedAtPrintTimeReachesTheJobHeader) {
  SetDeviceOptions(kColorPrinter, 0x2);
  DriverDevmode dm = Devmode(kColorPrinter);
  dm.priv.JobType = 2;
  // Differs from the PIN typed below, so the header shows which of the two was used: 4711 must
  // appear and 1234 must not.
  dm.priv.JobPin = 1234;
  dm.priv.JobTypeOption = DOC_ASK_AT_PRINT_TIME;
  PrintTimeAnswer answer{u"Payroll", u"4711"};
  ZrkvUserSetTemplateScript(nullptr, kPrintTimeTemplate, AnswerPrintTimeDialog, reinterpret_cast<LPARAM>(&answer));
  ASSERT_GT(PrintDocument(kColorPrinter, &dm, 1), 0);
  EXPECT_EQ(answer.Shown, 1);
  const std::string job = JobFile();
  EXPECT_NE(job.find("@PJL ZORSECURE PASSWORD=4711"), std::string::npos) << job.substr(0, 600);
  EXPECT_EQ(job.find("PASSWORD=1234"), std::string::npos);
}

TEST_F(DocumentDialogs, AProofJobRaisedToThreeCopiesByResetDcAsksOnceAtTheReset) {
  SetDeviceOptions(kColorPrinter, 0x2);
  DriverDevmode dm = Devmode(kColorPrinter);
  dm.priv.JobType = 1;
  dm.priv.JobTypeOption = DOC_ASK_AT_PRINT_TIME;
  dm.dm.dmFields |= DM_COPIES | DM_COLLATE;
  dm.dm.dmCopies = 1;
  dm.dm.dmCollate = DMCOLLATE_TRUE;
  dm.priv.DetailFlags |= 0x10;
  // Copied after the other settings are in place, so the two devmodes differ only in the number of
  // copies, 1 against 3.
  DriverDevmode three = dm;
  three.dm.dmCopies = 3;
  PrintTimeAnswer answer{u"Proof", u"2468"};
  ZrkvUserSetTemplateScript(nullptr, kPrintTimeTemplate, AnswerPrintTimeDialog, reinterpret_cast<LPARAM>(&answer));
  ASSERT_GT(PrintDocument(kColorPrinter, &dm, 1, &three), 0);
  EXPECT_EQ(answer.Shown, 1) << "not at the start (one copy), once at the first reset, not at the second";
  const std::string job = JobFile();
  EXPECT_NE(job.find("@PJL ZORPROOF PASSWORD=2468"), std::string::npos) << job.substr(0, 800);
}

TEST_F(DocumentDialogs, ARawJobWithTheWatermarkOnIsAbortedWithItsWarning) {
  SetDword(kColorPrinter, u"JobInfoWMK", 1);
  ZrkvUserClearRecords();
  HDC dc = CreateDCW(nullptr, kColorPrinter, nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  DOCINFOW di = {sizeof(DOCINFOW), u"Raw", u"C:\\Output\\job.prn", nullptr, 0};
  EXPECT_LE(StartDocW(dc, &di), 0);
  EXPECT_TRUE(DeleteDC(dc));
  auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(std::u16string(boxes[0].Text), ModuleString(11702));
  EXPECT_EQ(std::u16string(boxes[0].Caption), ModuleString(3801));
  EXPECT_EQ(boxes[0].Window, nullptr);
  // The mask leaves only the icon bits of the box's flags, so the choice of buttons does not
  // matter here.
  EXPECT_EQ(boxes[0].Values[0] & MB_ICONMASK, ULONG_PTR(MB_ICONWARNING));
  // Nothing more for the aborted document.
  EXPECT_TRUE(Seen(kOsVersion).empty());
  EXPECT_TRUE(Seen(kSizeUnit).empty());
  EXPECT_EQ(ZrkvUserCallCount(u"DialogBoxIndirectParamW"), 0u);
}

TEST_F(DocumentDialogs, TheEnvironmentWarningComparesTheFiguresWithTheLimitsOfTheDocumentKind) {
  // Memory is judged by the sum of physical and page file space: 40 + 40 = 80 MB falls below 100,
  // while 60 + 60 = 120 MB passes. For contents 1, 300 + 300 = 600 MB falls below 1000.
  struct Case {
    SHORT Display, Contents;
    ULONGLONG DiskMB, PhysMB, PageMB;
    bool Disk, Memory;
  } cases[] = {
      {1, 0, 50, 40, 40, true, true},     // general limits 100 MB disk, 100 MB memory
      {1, 0, 500, 60, 60, false, false},  // 120 MB of memory is enough
      {1, 0, 99, 500, 500, true, false},
      {1, 1, 150, 300, 300, false, true},  // publishing limits 120 MB disk, 1000 MB memory
      {1, 1, 100, 900, 900, true, false},
      {1, 2, 1, 1, 1, false, false},  // an unknown kind shows nothing
      {0, 0, 1, 1, 1, false, false},  // the warning switched off
  };
  const std::u16string disk = ModuleString(10201), memory = ModuleString(10202), note = ModuleString(10204);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Contents << " " << c.DiskMB << " " << c.PhysMB);
    SetDword(kMonoPrinter, u"EnvWarningDisplay", DWORD(c.Display));
    SetDword(kMonoPrinter, u"EnvDocContents", DWORD(c.Contents));
    // The shift by 20 turns megabytes into bytes.
    ZrkvSetFreeDiskSpace(TRUE, c.DiskMB << 20);
    ZrkvSetFreeMemory(TRUE, c.PhysMB << 20, c.PageMB << 20);
    DriverDevmode dm = Devmode(kMonoPrinter);
    // Both pairs of limits are set in every case, so EnvDocContents alone decides which pair
    // counts: 100 MB of disk is short of the publishing limit of 120 but would meet the general
    // one.
    dm.priv.FreeHddGeneral = 100;
    dm.priv.FreeMemGeneral = 100;
    dm.priv.FreeHddDtp = 120;
    dm.priv.FreeMemDtp = 1000;
    ZrkvUserClearRecords();
    ASSERT_GT(PrintDocument(kMonoPrinter, &dm, 1), 0);
    auto boxes = MessageBoxes();
    if (!c.Disk && !c.Memory) {
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    // Two shortages share one box: the disk line, the memory line, an empty line, then the note.
    ASSERT_EQ(boxes.size(), 1u);
    std::u16string expected;
    if (c.Disk) expected += disk + u"\r\n";
    if (c.Memory) expected += memory + u"\r\n";
    expected += u"\r\n" + note;
    EXPECT_EQ(std::u16string(boxes[0].Text), expected);
    EXPECT_EQ(std::u16string(boxes[0].Caption), u"Error") << "the system's own caption";
    EXPECT_EQ(boxes[0].Values[0] & MB_ICONMASK, ULONG_PTR(MB_ICONINFORMATION));
  }
}

TEST_F(DocumentDialogs, WhileTheWatermarkIsOffTheSpooledNameIsMarkedAndTheApplicationsNameComesBack) {
  std::u16string spooled;
  ASSERT_GT(PrintDocument(kColorPrinter, nullptr, 1, nullptr, u"Report", &spooled), 0);
  // The slash ends the second hex escape. Without it, a following letter such as the D of "Doc"
  // would be read as another hex digit.
  EXPECT_EQ(spooled, u"WM\x30AA\x30D5/Report");
  // The model without the watermark module keeps its names.
  ASSERT_GT(PrintDocument(kMonoPrinter, nullptr, 1, nullptr, u"Report", &spooled), 0);
  EXPECT_EQ(spooled, u"Report");
  // A long name is marked whole.
  const std::u16string longName(300, u'n');
  ASSERT_GT(PrintDocument(kColorPrinter, nullptr, 1, nullptr, longName.c_str(), &spooled), 0);
  // The mark is five characters long, slash included, so the 300-character name is spooled with
  // 305.
  EXPECT_EQ(spooled.substr(0, 5), u"WM\x30AA\x30D5/");
  EXPECT_EQ(spooled.size(), 5u + 300u);
}

TEST_F(DocumentDialogs, RenamesGiveBackTheApplicationsOwnPointerAndAreFreedWithTheirDocument) {
  HANDLE h = Open(kColorPrinter);
  // Made-up handles, never used for drawing; they only tell the documents apart when events are
  // sent straight to the handler.
  auto dcOf = [](int i) { return reinterpret_cast<HDC>(0x50000 + i); };
  // A document without a name: marked, and after STARTDOCPOST the pointer is null again.
  DOCINFOW unnamed = {sizeof(DOCINFOW), nullptr, nullptr, nullptr, 0};
  // The event's input is the address of a DOCINFOW pointer, hence &p and the size of a pointer.
  // The structure must stay alive until STARTDOCPOST, which puts the original name pointer back
  // into it.
  DOCINFOW* p = &unnamed;
  ASSERT_EQ(documentEvent_(h, dcOf(0), DOCUMENTEVENT_STARTDOCPRE, sizeof p, &p, 0, nullptr), 1);
  ASSERT_NE(unnamed.lpszDocName, nullptr);
  EXPECT_EQ(std::u16string(unnamed.lpszDocName), u"WM\x30AA\x30D5/");
  DWORD job = 0;
  ASSERT_EQ(documentEvent_(h, dcOf(0), DOCUMENTEVENT_STARTDOCPOST, sizeof job, &job, 0, nullptr), 1);
  EXPECT_EQ(unnamed.lpszDocName, nullptr);

  // 32 documents that never reach STARTDOCPOST hold every entry: the 33rd keeps its name.
  std::vector<DOCINFOW> docs(33, DOCINFOW{sizeof(DOCINFOW), u"Doc", nullptr, nullptr, 0});
  // Handles start at 1, and document 0 has already given its entry back at STARTDOCPOST, so 32
  // entries are free here. The 33rd event still returns 1: a full table costs the mark, not the
  // document.
  for (int i = 0; i < 33; ++i) {
    DOCINFOW* d = &docs[i];
    ASSERT_EQ(documentEvent_(h, dcOf(i + 1), DOCUMENTEVENT_STARTDOCPRE, sizeof d, &d, 0, nullptr), 1);
  }
  for (int i = 0; i < 32; ++i) EXPECT_EQ(std::u16string(docs[i].lpszDocName), u"WM\x30AA\x30D5/Doc") << i;
  EXPECT_EQ(std::u16string(docs[32].lpszDocName), u"Doc");
  // Aborted or deleted, their entries are free again.
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(documentEvent_(h, dcOf(i + 1), i % 2 ? DOCUMENTEVENT_ABORTDOC : DOCUMENTEVENT_DELETEDC, 0, nullptr, 0,
                             nullptr),
              1);
  DOCINFOW again = {sizeof(DOCINFOW), u"Again", nullptr, nullptr, 0};
  p = &again;
  // Handle 40 is new, so this mark needs an entry released by the loop above, where even indexes
  // end with DELETEDC and odd ones with ABORTDOC.
  ASSERT_EQ(documentEvent_(h, dcOf(40), DOCUMENTEVENT_STARTDOCPRE, sizeof p, &p, 0, nullptr), 1);
  EXPECT_EQ(std::u16string(again.lpszDocName), u"WM\x30AA\x30D5/Again");
  // Releases the last entry, so this test leaves none occupied.
  EXPECT_EQ(documentEvent_(h, dcOf(40), DOCUMENTEVENT_DELETEDC, 0, nullptr, 0, nullptr), 1);
}

TEST_F(DocumentDialogs, TheJobInformationCommandIsSentOnlyWhenItsSizeIsUsable) {
  // The limit is 1 MB inclusive: 1048576 bytes are sent, one byte more or zero bytes are not. The
  // document must print in all three cases.
  for (const char* size : {"0", "1048577", "1048576"}) {
    SCOPED_TRACE(size);
    SetEnvironmentVariableA("ZRJOBCMD_SIZE", size);
    ForgetEscapes();
    ASSERT_GT(PrintDocument(kMonoPrinter, nullptr, 1), 0);
    auto sent = Seen(kJobInfo);
    if (std::string(size) == "1048576") {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].InBytes, 1048576);
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
  // Removes the variable, so the size set here does not reach later tests in the same process.
  SetEnvironmentVariableA("ZRJOBCMD_SIZE", nullptr);
}

// Unit 1 gives a byte count of 1, while 0 and the out-of-range 7 both give 0. The escape is
// expected once per document even when its count is 0.
TEST_F(DocumentDialogs, TheCustomSizeUnitGoesAsTheEscapesByteCount) {
  for (SHORT unit : {0, 1, 7}) {
    DriverDevmode dm = Devmode(kMonoPrinter);
    dm.dm.dmFields |= DM_PAPERSIZE;
    dm.dm.dmPaperSize = DMPAPER_USER;
    dm.priv.DispType = unit;
    ForgetEscapes();
    ASSERT_GT(PrintDocument(kMonoPrinter, &dm, 1), 0);
    auto sent = Seen(kSizeUnit);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].InBytes, unit == 1 ? 1 : 0) << unit;
  }
}

}  // namespace
}  // namespace document_test
