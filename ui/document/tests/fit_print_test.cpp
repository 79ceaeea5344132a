// "Fit to the output paper size" as the user chooses it in the paper options dialog: the
// document page printed reduced or enlarged to the output paper, whole, in its own shape and
// centred, for every output paper the dialog offers on both models, against a Letter and an A4
// document, upright and landscape, in both rendering modes, drawn straight to the printer and
// journaled through the print processor. The sheet is scripted as a user works it; the page
// carries the page mark and a box near each corner, found again on the decoded sheet.
#include <job_decoder.h>
#include <page_marks.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "conflicts.h"
#include "document_fixture.h"
#include "job_page.h"
#include "setup_lists.h"
#include "setup_page.h"

namespace document_test {
namespace {

constexpr int kJobPage = 1;

int EntryOf(HWND dialog, int combo, LPARAM value) {
  const int count = int(SendDlgItemMessageW(dialog, combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i)
    if (SendDlgItemMessageW(dialog, combo, CB_GETITEMDATA, WPARAM(i), 0) == value) return i;
  return -1;
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::u16string ControlText(HWND dialog, int id) {
  WCHAR text[256] = {};
  GetDlgItemTextW(dialog, id, text, 256);
  return text;
}

// What the user chooses, and what the dialogs showed of it.
struct Choice {
  SHORT document = 1;
  SHORT output = 0;  // 0: fit left off
  bool landscape = false;
  bool bands = false;
  bool journaled = false;
  std::u16string outputEntry;  // the entry the paper options dialog selected
  std::vector<LPARAM> outputs;  // every output paper the dialog offered
};

void SetCheck(HWND dialog, int id, bool on) {
  if ((IsDlgButtonChecked(dialog, id) == BST_CHECKED) != on) ZrkvUserClick(dialog, id);
}

void CALLBACK PaperOptions(HWND dialog, LPARAM context) {
  auto* c = reinterpret_cast<Choice*>(context);
  SetCheck(dialog, IDC_OPTION_FIT_OUTPUT, c->output != 0);
  const int count = int(SendDlgItemMessageW(dialog, IDC_SETUP_OUTPUT_SIZE, CB_GETCOUNT, 0, 0));
  c->outputs.clear();
  for (int i = 0; i < count; ++i) c->outputs.push_back(SendDlgItemMessageW(dialog, IDC_SETUP_OUTPUT_SIZE, CB_GETITEMDATA, WPARAM(i), 0));
  const int at = c->output ? EntryOf(dialog, IDC_SETUP_OUTPUT_SIZE, c->output) : -1;
  if (at >= 0) {
    ZrkvUserSelect(dialog, IDC_SETUP_OUTPUT_SIZE, at);
    WCHAR text[256] = {};
    SendDlgItemMessageW(dialog, IDC_SETUP_OUTPUT_SIZE, CB_GETLBTEXT, WPARAM(at), reinterpret_cast<LPARAM>(text));
    c->outputEntry = text;
  }
  ZrkvUserOk(dialog);
}

void CALLBACK Advanced(HWND dialog, LPARAM context) {
  auto* c = reinterpret_cast<Choice*>(context);
  SetCheck(dialog, IDC_ADV_MULTI_COLOR_ROP, c->bands);
  SetCheck(dialog, IDC_ADV_SPOOL_RAW, !c->journaled);  // ticked while the document goes raw
  ZrkvUserOk(dialog);
}

void CALLBACK Confirm(HWND dialog, LPARAM) { ZrkvUserOk(dialog); }

// A page's drawing as the fit places it: the page mark of the printing host in the top right
// corner, and a black box of 10 s near each corner, 6 s in from both edges (clear of the mark).
struct PageLayout {
  LONG width = 0, height = 0;  // HORZRES, VERTRES
  LONG s = 0;
  LONG Box() const { return 10 * s; }
  LONG Inset() const { return 6 * s; }
};

PageLayout LayoutOf(HDC dc) {
  PageLayout l;
  l.width = GetDeviceCaps(dc, HORZRES);
  l.height = GetDeviceCaps(dc, VERTRES);
  l.s = std::max<LONG>(3, std::min(l.width, l.height) / 200);
  return l;
}

bool DrawPage(HDC dc, const PageLayout& l) {
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  const LONG s = l.s, b = l.Box(), m = l.Inset();
  const LONG left = l.width - (4 * s + 2 * s * zrkvjob::kPageMarkSlots);
  bool ok = true;
  const std::vector<bool> slots = zrkvjob::PageMarkSlots(1);
  for (size_t i = 0; i < slots.size(); ++i) {
    const RECT r = {left + 2 * s + 2 * s * LONG(i), 2 * s, left + 3 * s + 2 * s * LONG(i), 3 * s};
    if (slots[i]) ok = FillRect(dc, &r, black) != 0 && ok;
  }
  for (LONG x : {m, l.width - m - b})
    for (LONG y : {m, l.height - m - b}) {
      const RECT r = {x, y, x + b, y + b};
      ok = FillRect(dc, &r, black) != 0 && ok;
    }
  return ok;
}

// Where the page landed on the sheet, read from the black plane.
struct Landing {
  uint32_t sheetWidth = 0, sheetLines = 0;
  uint32_t inkX0 = 0, inkY0 = 0, inkX1 = 0, inkY1 = 0;  // the ink's bounds
  int boxesWhole = 0;
  int marks = 0, turn = -1;
  std::string Text() const {
    char line[160];
    snprintf(line, sizeof line, "ink (%u,%u)-(%u,%u) on %u x %u, %d of 4 boxes whole, %d mark(s) turned %d", inkX0,
             inkY0, inkX1, inkY1, sheetWidth, sheetLines, boxesWhole, marks, turn);
    return line;
  }
};

class FitPrint : public DocumentFixture {
 protected:
  std::u16string datatype_;  // of the last document's job

  void SetUp() override {
    DocumentFixture::SetUp();
    if (HasFatalFailure()) return;
    InstallPrintProcessor();
    ZrkvUserSetTemplateScript(nullptr, IDD_CONFLICT, Confirm, 0);
  }

  // The package's print processor for both printers, as an installation selects it.
  void InstallPrintProcessor() {
    WCHAR directory[MAX_PATH];
    DWORD needed = 0;
    ASSERT_TRUE(GetPrintProcessorDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory),
                                            sizeof directory, &needed));
    std::string folder = Narrow(directory);
    for (char& c : folder) c = c == '\\' ? '/' : c;
    ASSERT_EQ(folder.rfind("C:/", 0), 0u) << folder;
    root_.WriteFile("C/" + folder.substr(3) + "/ZRKVPP2.DLL", ReadHostFile(ZRKV_PRINT_PROCESSOR));
    ASSERT_TRUE(AddPrintProcessorW(nullptr, nullptr, W(u"ZRKVPP2.DLL"), W(u"ZRKVPP2")) ||
                GetLastError() == ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED);
    for (const char16_t* printer : {kColorPrinter, kMonoPrinter}) {
      HANDLE h = Open(printer, PRINTER_ALL_ACCESS);
      DWORD size = 0;
      GetPrinterW(h, 2, nullptr, 0, &size);
      std::vector<BYTE> b(size);
      ASSERT_TRUE(GetPrinterW(h, 2, b.data(), size, &size));
      auto* info = reinterpret_cast<PRINTER_INFO_2W*>(b.data());
      info->pPrintProcessor = W(u"ZRKVPP2");
      info->pSecurityDescriptor = nullptr;
      ASSERT_TRUE(SetPrinterW(h, 2, b.data(), 0)) << GetLastError();
    }
  }

  // The choice made on the sheet; the devmode the sheet hands back.
  DriverDevmode Choose(const char16_t* printer, Choice* c) {
    ZrkvUserSetTemplateScript(nullptr, IDD_PAPER_OPTIONS, PaperOptions, reinterpret_cast<LPARAM>(c));
    ZrkvUserSetTemplateScript(nullptr, IDD_ADVANCED, Advanced, reinterpret_cast<LPARAM>(c));
    std::u16string summary;
    DriverDevmode dm = PromptDocumentSheet(printer, [&](HWND sheet) {
      HWND page = ZrkvUserCurrentPage(sheet);
      const int at = EntryOf(page, IDC_SETUP_PAPER_SIZE, c->document);
      ASSERT_GE(at, 0);
      ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_PAPER_SIZE, at));
      ASSERT_TRUE(ZrkvUserClick(page, IDC_SETUP_PAPER_OPTIONS));
      summary = ControlText(page, IDC_SETUP_PAPER_SUMMARY);
      ASSERT_TRUE(ZrkvUserShowPage(sheet, kJobPage));
      page = ZrkvUserCurrentPage(sheet);
      ASSERT_TRUE(ZrkvUserClick(page, c->landscape ? IDC_JOB_LANDSCAPE : IDC_JOB_PORTRAIT));
      ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_ADVANCED));
    });
    // What the sheet hands back is what was chosen, and the summary says it.
    EXPECT_EQ(dm.dm.dmPaperSize, c->document);
    EXPECT_EQ((dm.priv.OutputPaperFlags & 1) != 0, c->output != 0);
    if (c->output) {
      EXPECT_EQ(SHORT(dm.priv.OutputPaper), c->output);
      EXPECT_FALSE(c->outputEntry.empty());
      EXPECT_NE(summary.find(c->outputEntry), std::u16string::npos)
          << Narrow(summary) << " / " << Narrow(c->outputEntry);
    }
    EXPECT_EQ(dm.dm.dmOrientation, c->landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT);
    EXPECT_EQ((dm.priv.BlackFinishCode & 0x100) != 0, c->bands);
    EXPECT_EQ((dm.priv.DetailFlags & 0x8000) != 0, c->journaled);
    return dm;
  }

  // The page's size as the application sees it through a DC of the devmode.
  PageLayout PageOf(const char16_t* printer, const DriverDevmode& dm) {
    PageLayout l;
    HDC ic = CreateICW(nullptr, printer, nullptr, &dm.dm);
    EXPECT_NE(ic, nullptr);
    if (ic) l = LayoutOf(ic), DeleteDC(ic);
    return l;
  }

  zrkvjob::DecodedJob Print(const char16_t* printer, const DriverDevmode& dm, PageLayout* layout) {
    zrkvjob::DecodedJob job;
    HDC dc = CreateDCW(nullptr, printer, nullptr, &dm.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return job;
    DOCINFOW di = {sizeof(DOCINFOW), u"Fit", u"C:\\Output\\job.prn", nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0);
    *layout = LayoutOf(dc);
    // The road the document takes: kept as a metafile for the print processor, or raw.
    datatype_.clear();
    HANDLE h = Open(printer);
    DWORD needed = 0, count = 0;
    EnumJobsW(h, 0, 1, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> jobs(needed);
    if (needed && EnumJobsW(h, 0, 1, 1, jobs.data(), needed, &needed, &count) && count == 1 &&
        reinterpret_cast<JOB_INFO_1W*>(jobs.data())->pDatatype)
      datatype_ = reinterpret_cast<JOB_INFO_1W*>(jobs.data())->pDatatype;
    EXPECT_GT(StartPage(dc), 0);
    EXPECT_TRUE(DrawPage(dc, *layout));
    EXPECT_GT(EndPage(dc), 0);
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    const std::string bytes = JobFile();
    zrkvjob::DecodeError error;
    EXPECT_TRUE(zrkvjob::DecodeJob({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, &job, &error))
        << error.message;
    return job;
  }

  // The page's boxes and mark on the sheet where a page of `l` centred on the printable sheet
  // (`width` x `lines` dots, the planes' first lines and dots) puts them.
  static Landing Find(const zrkvjob::DecodedSheet& sheet, const PageLayout& l, LONG width, LONG lines) {
    Landing at;
    const zrkvjob::DecodedPlane* k = sheet.Plane(3);
    if (!k) return at;
    at.sheetWidth = uint32_t(width);
    at.sheetLines = uint32_t(lines);
    at.inkX0 = k->width, at.inkY0 = k->lines;
    const size_t lineBytes = (size_t(k->width) * k->bitsPerDot + 7) / 8;
    for (uint32_t y = 0; y < k->lines; ++y) {
      const uint8_t* line = k->data.data() + size_t(y) * k->stride;
      size_t first = 0, last = lineBytes;
      while (first < lineBytes && !line[first]) ++first;
      if (first == lineBytes) continue;
      while (last > first && !line[last - 1]) --last;
      const uint32_t perByte = 8 / k->bitsPerDot;
      uint32_t x0 = uint32_t(first) * perByte, x1 = uint32_t(last) * perByte;
      while (!k->Dot(x0, y)) ++x0;
      while (x1 > x0 && !k->Dot(x1 - 1, y)) --x1;
      at.inkX0 = std::min(at.inkX0, x0), at.inkX1 = std::max(at.inkX1, x1);
      at.inkY0 = std::min(at.inkY0, y), at.inkY1 = std::max(at.inkY1, y + 1);
    }
    const std::vector<zrkvjob::PageMark> marks = zrkvjob::FindPageMarks(*k);
    at.marks = int(marks.size());
    if (marks.size() == 1 && marks[0].page == 1) at.turn = marks[0].turn;
    if (at.turn < 0) return at;
    const bool across = at.turn == 90 || at.turn == 270;
    const LONG ex = across ? l.height : l.width, ey = across ? l.width : l.height;
    const LONG ox = (width - ex) / 2, oy = (lines - ey) / 2;
    const LONG b = l.Box(), m = l.Inset(), slack = 3;
    for (LONG x : {ox + m, ox + ex - m - b})
      for (LONG y : {oy + m, oy + ey - m - b}) {
        if (x - slack < 0 || y - slack < 0) continue;
        const uint64_t all = k->Inked(uint32_t(x - slack), uint32_t(y - slack), uint32_t(x + b + slack),
                                      uint32_t(y + b + slack));
        const uint64_t core = k->Inked(uint32_t(x + slack), uint32_t(y + slack), uint32_t(x + b - slack),
                                       uint32_t(y + b - slack));
        const uint64_t coreArea = uint64_t(b - 2 * slack) * uint64_t(b - 2 * slack);
        // The whole box and nothing else there: its core inked and no more ink around it than
        // the box's own dots.
        if (core == coreArea && all >= uint64_t(b - 1) * uint64_t(b - 1) && all <= uint64_t(b + 1) * uint64_t(b + 1))
          ++at.boxesWhole;
      }
    return at;
  }

  // The fit of one case, printed and read back: the page whole on the sheet, in its shape,
  // filling the sheet across or down, centred.
  void Expect(const char16_t* printer, Choice c) {
    const DriverDevmode dm = Choose(printer, &c);
    if (HasFatalFailure()) return;
    // The document's printable page, and the output paper's printable sheet, each as a page of
    // its own paper prints upright.
    DriverDevmode unfitted = dm;
    unfitted.priv.OutputPaperFlags &= ~1u;
    const PageLayout document = PageOf(printer, unfitted);
    unfitted.dm.dmPaperSize = c.output;
    unfitted.dm.dmOrientation = DMORIENT_PORTRAIT;
    const PageLayout sheet = PageOf(printer, unfitted);
    PageLayout l;
    const zrkvjob::DecodedJob job = Print(printer, dm, &l);
    ASSERT_EQ(job.sheets.size(), 1u);
    EXPECT_EQ(Narrow(datatype_), c.journaled ? "NT EMF 1.008" : "RAW");
    const Landing at = Find(job.sheets[0], l, sheet.width, sheet.height);
    printf("  %s %s %d -> %d%s%s: page %ld x %ld; %s\n", printer == kColorPrinter ? "C3520" : "M2210",
           c.journaled ? "journaled" : "direct", c.document, c.output, c.landscape ? " landscape" : "",
           c.bands ? " bands" : " planes", long(l.width), long(l.height), at.Text().c_str());
    EXPECT_EQ(at.marks, 1) << at.Text();
    EXPECT_EQ(at.turn == 90 || at.turn == 270, c.landscape) << at.Text();
    EXPECT_EQ(at.boxesWhole, 4) << at.Text();
    // In the document's own shape. The fit keeps the shape of the paper's upright printable
    // area, whose margins differ from the page the paper prints by itself by a few dots: a
    // page cut or stretched on one axis would be off by far more.
    const double shape = double(document.width) / document.height;
    EXPECT_NEAR(double(l.width) / l.height / shape, 1.0, 0.005) << at.Text();
    // Filling the output paper's printable sheet across or down.
    const bool across = at.turn == 90 || at.turn == 270;
    const LONG ex = across ? l.height : l.width, ey = across ? l.width : l.height;
    EXPECT_LE(ex, sheet.width);
    EXPECT_LE(ey, sheet.height);
    EXPECT_TRUE(ex == sheet.width || ey == sheet.height) << at.Text();
  }
};

// The output papers the paper options dialog offers for each model.
const std::vector<SHORT> kColorOutputs = {1, 5, 14, 7, 3, 9, 11, 13, 8, 12, 20, 37, 19, 27, 28};
const std::vector<SHORT> kMonoOutputs = {1, 5, 14, 7, 9, 11, 13, 20, 37, 19, 27, 28};

const char* PaperName(SHORT paper) {
  switch (paper) {
    case 1: return "Letter";
    case 3: return "Tabloid";
    case 5: return "Legal";
    case 7: return "Executive";
    case 8: return "A3";
    case 9: return "A4";
    case 11: return "A5";
    case 12: return "B4";
    case 13: return "B5";
    case 14: return "Folio";
    case 19: return "Envelope9";
    case 20: return "Envelope10";
    case 27: return "EnvelopeDL";
    case 28: return "EnvelopeC5";
    case 37: return "Monarch";
    default: return "Other";
  }
}

TEST_F(FitPrint, TheDialogOffersEveryOutputPaperOfTheModel) {
  for (const auto& [printer, outputs] :
       {std::pair{kColorPrinter, kColorOutputs}, std::pair{kMonoPrinter, kMonoOutputs}}) {
    Choice c;
    c.output = 9;
    Choose(printer, &c);
    std::vector<LPARAM> expected(outputs.begin(), outputs.end());
    EXPECT_EQ(c.outputs, expected);
  }
}

struct FitCell {
  bool color;
  SHORT output;
  int index;  // in the model's list
};

class FitTable : public FitPrint, public ::testing::WithParamInterface<FitCell> {};

// Every output paper against a Letter and an A4 document: each page reduced onto the smaller
// papers and enlarged onto the larger. The two prints of a paper differ in everything else
// (upright or landscape, rendering mode, drawn straight or journaled), and from one paper to the
// next those choices run through all their combinations for each document.
TEST_P(FitTable, ThePageLandsWholeAndCentred) {
  const FitCell cell = GetParam();
  const bool landscape = cell.index & 1, bands = cell.index & 2, journaled = cell.index & 4;
  const struct {
    SHORT document;
    bool landscape, bands, journaled;
  } prints[] = {{1, landscape, bands, journaled}, {9, !landscape, !bands, !journaled}};
  for (const auto& p : prints) {
    Choice c;
    c.document = p.document;
    c.output = cell.output;
    c.landscape = p.landscape;
    c.bands = p.bands;
    c.journaled = p.journaled;
    Expect(cell.color ? kColorPrinter : kMonoPrinter, c);
    if (HasFatalFailure()) return;
  }
}

std::vector<FitCell> FitCells() {
  std::vector<FitCell> cells;
  for (size_t i = 0; i < kColorOutputs.size(); ++i) cells.push_back({true, kColorOutputs[i], int(i)});
  for (size_t i = 0; i < kMonoOutputs.size(); ++i) cells.push_back({false, kMonoOutputs[i], int(i)});
  return cells;
}

INSTANTIATE_TEST_SUITE_P(OutputPapers, FitTable, ::testing::ValuesIn(FitCells()),
                         [](const ::testing::TestParamInfo<FitCell>& info) {
                           return std::string(info.param.color ? "C3520_" : "M2210_") + PaperName(info.param.output);
                         });

}  // namespace
}  // namespace document_test
