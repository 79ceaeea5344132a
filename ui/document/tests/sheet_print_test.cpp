// What the user chose on the document sheet is what prints: the sheet opened through
// DocumentPropertiesW with DM_IN_PROMPT and scripted as a user works it, its devmode printed
// through a printer device context, the spooler and the file port, and the job read back with
// the job decoder.
#include <job_decoder.h>
#include <zrkv/locale.h>
#include <commctrl.h>

#include <filesystem>
#include <functional>
#include <string>

#include "conflicts.h"
#include "devmode.h"
#include "job_page.h"
#include "layout_dialog.h"
#include "paper_options.h"
#include "merge_devmode.h"
#include "document_fixture.h"
#include "image_page.h"
#include "model_queries.h"
#include "saved_settings.h"
#include "setting_file.h"
#include "setup_lists.h"
#include "setup_page.h"

namespace document_test {
namespace {


void CALLBACK CancelDialog(HWND dialog, LPARAM shown) {
  ++*reinterpret_cast<int*>(shown);
  ZrkvUserCancel(dialog);
}

int EntryOf(HWND page, int combo, LPARAM value) {
  const int count = int(SendDlgItemMessageW(page, combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i)
    if (SendDlgItemMessageW(page, combo, CB_GETITEMDATA, WPARAM(i), 0) == value) return i;
  return -1;
}

class SheetPrint : public DocumentFixture {
 protected:
  // Shows the document sheet on the printer's default devmode; the script runs on the sheet,
  // which is confirmed after it. The devmode the sheet hands back.
  DriverDevmode Prompt(const char16_t* printer, std::function<void(HWND sheet)> script) {
    return PromptDocumentSheet(printer, script);
  }

  // One page with a black box printed with the devmode, decoded.
  zrkvjob::DecodedJob Print(const char16_t* printer, DriverDevmode* dm) {
    zrkvjob::DecodedJob job;
    HDC dc = CreateDCW(nullptr, printer, nullptr, &dm->dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return job;
    DOCINFOW di = {sizeof(DOCINFOW), u"Chosen", u"C:\\Output\\job.prn", nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0);
    StartPage(dc);
    RECT box = {300, 300, 900, 900};
    FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EndPage(dc);
    EndDoc(dc);
    EXPECT_TRUE(DeleteDC(dc));
    const std::string bytes = JobFile();
    zrkvjob::DecodeError error;
    EXPECT_TRUE(zrkvjob::DecodeJob({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, &job, &error))
        << error.message;
    return job;
  }

  static std::string PjlValue(const zrkvjob::DecodedJob& job, const std::string& name) {
    const std::string head = "@PJL SET " + name + "=";
    for (const std::string& line : job.pjlLines)
      if (line.compare(0, head.size(), head) == 0) return line.substr(head.size());
    return "";
  }
};

TEST_F(SheetPrint, CancelledFreeSizeDialogPrintsThePaperTheUserHad) {
  for (const char16_t* printer : {kColorPrinter, kMonoPrinter}) {
    SCOPED_TRACE(std::string(printer, printer + std::char_traits<char16_t>::length(printer)));
    const DriverDevmode stored = Devmode(printer);
    ASSERT_NE(stored.dm.dmPaperSize, PAPER_ID_CUSTOM);
    int freeSizeShown = 0;
    for (UINT id : {IDD_FREE_SIZE, IDD_FREE_SIZE_ENVELOPE})
      ZrkvUserSetTemplateScript(nullptr, id, CancelDialog, reinterpret_cast<LPARAM>(&freeSizeShown));
    DriverDevmode dm = Prompt(printer, [](HWND sheet) {
      HWND page = ZrkvUserCurrentPage(sheet);
      const int at = EntryOf(page, IDC_SETUP_PAPER_SIZE, PAPER_ID_CUSTOM);
      ASSERT_GE(at, 0);
      ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_PAPER_SIZE, at));
    });
    EXPECT_EQ(freeSizeShown, 1);
    EXPECT_EQ(dm.dm.dmPaperSize, stored.dm.dmPaperSize);
    DriverDevmode untouched = stored;
    const std::string had = PjlValue(Print(printer, &untouched), "PAPER");
    ASSERT_FALSE(had.empty());
    EXPECT_EQ(PjlValue(Print(printer, &dm), "PAPER"), had);
    EXPECT_NE(had, "CUSTOM");
    ZrkvUserReset();
  }
}

// N-up and the face-up bin chosen in the sheet: the devmode it hands back passes the library's
// own checks, the fields derived from the choices included.
TEST_F(SheetPrint, NupAndFaceUpChoicesGiveADevmodeThatPassesTheChecks) {
  constexpr int kJobPage = 1;
  const DriverDevmode nup = Prompt(kColorPrinter, [](HWND sheet) {
    HWND page = ZrkvUserCurrentPage(sheet);
    const int at = EntryOf(page, IDC_SETUP_LAYOUT, LAYOUT_ENTRY_FIRST_NUP);
    ASSERT_GE(at, 0);
    ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_LAYOUT, at));
  });
  EXPECT_GT(nup.priv.NupMode, 0);
  const char* failed = CheckDevmodeInvariants(nup, true);
  EXPECT_EQ(failed, nullptr) << failed;

  const DriverDevmode faceUp = Prompt(kColorPrinter, [](HWND sheet) {
    ASSERT_TRUE(ZrkvUserShowPage(sheet, kJobPage));
    HWND page = ZrkvUserCurrentPage(sheet);
    const int count = int(SendDlgItemMessageW(page, IDC_JOB_OUTPUT_BIN, CB_GETCOUNT, 0, 0));
    ASSERT_GE(count, 2);
    const int current = int(SendDlgItemMessageW(page, IDC_JOB_OUTPUT_BIN, CB_GETCURSEL, 0, 0));
    ASSERT_TRUE(ZrkvUserSelect(page, IDC_JOB_OUTPUT_BIN, current == 0 ? 1 : 0));
  });
  EXPECT_NE(faceUp.priv.OutputBin, Devmode(kColorPrinter).priv.OutputBin);
  failed = CheckDevmodeInvariants(faceUp, true);
  EXPECT_EQ(failed, nullptr) << failed;
  ZrkvUserReset();
}

void CALLBACK ChooseSecondBorder(HWND dialog, LPARAM) {
  const int count = int(SendDlgItemMessageW(dialog, IDC_LAYOUT_BORDER, CB_GETCOUNT, 0, 0));
  const int current = int(SendDlgItemMessageW(dialog, IDC_LAYOUT_BORDER, CB_GETCURSEL, 0, 0));
  if (count > 2) ZrkvUserSelect(dialog, IDC_LAYOUT_BORDER, current == 2 ? 1 : 2);
  ZrkvUserOk(dialog);
}

// The frame lines chosen in the page layout dialog: the devmode the sheet hands back passes the
// library's own checks, the copy of the choice that the graphics DLL draws the frames by included.
TEST_F(SheetPrint, PageLayoutBorderGivesADevmodeThatPassesTheChecks) {
  ZrkvUserSetTemplateScript(nullptr, IDD_PAGE_LAYOUT_DIALOG, ChooseSecondBorder, 0);
  DriverDevmode framed = Prompt(kColorPrinter, [](HWND sheet) {
    HWND page = ZrkvUserCurrentPage(sheet);
    const int at = EntryOf(page, IDC_SETUP_LAYOUT, LAYOUT_ENTRY_FIRST_NUP);
    ASSERT_GE(at, 0);
    ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_LAYOUT, at));
    ASSERT_TRUE(ZrkvUserClick(page, IDC_SETUP_PAGE_LAYOUT));
  });
  EXPECT_NE(framed.priv.PageBorder, Devmode(kColorPrinter).priv.PageBorder);
  EXPECT_NE(framed.priv.PageBorder, 0);
  const char* failed = CheckDevmodeInvariants(framed, true);
  EXPECT_EQ(failed, nullptr) << failed;
  EXPECT_EQ(framed.priv.PageBorderCopy, SHORT(framed.priv.PageBorder));
  ZrkvUserReset();
}

// Every quality radio the job options page shows, on both models, chosen as a user does and
// printed: the job is the one the radio's name stands for (the resolution of its drawing, line
// doubling and bits per dot as the model's quality table gives that quality), and every quality
// the model offers has its radio.
TEST_F(SheetPrint, EachQualityRadioPrintsTheQualityItNames) {
  constexpr int kJobPage = 1;
  struct Expected {
    const char* name;   // the radio's caption without its "&"
    uint32_t mode;      // the plane header's mode code
    uint32_t bits;      // per dot
    uint32_t boxDots;   // the 600-dot box of the page across, and down, on the sheet
    uint32_t boxLines;
  };
  const struct {
    const char16_t* printer;
    std::vector<Expected> radios;
  } models[] = {
      {kColorPrinter,
       {{"Best", 0x11, 1, 600, 600}, {"Fine", 0x31, 2, 600, 600}, {"Standard", 0x21, 1, 600, 1200},
        {"Draft", 0x11, 1, 600, 600}}},
      {kMonoPrinter, {{"Fine", 0x21, 1, 600, 1200}, {"Standard", 0x11, 1, 600, 600}, {"Draft", 0x11, 1, 1200, 1200}}},
  };
  for (const auto& model : models) {
    std::vector<int> radios;
    std::vector<std::string> names;
    Prompt(model.printer, [&](HWND sheet) {
      ASSERT_TRUE(ZrkvUserShowPage(sheet, kJobPage));
      HWND page = ZrkvUserCurrentPage(sheet);
      for (int id : {212, 213, 214, 215, 216, 217, 218, 236, 237}) {
        if (!IsWindowVisible(GetDlgItem(page, id))) continue;
        WCHAR text[64] = {};
        GetDlgItemTextW(page, id, text, 64);
        std::string name;
        for (const WCHAR* c = text; *c; ++c)
          if (*c != '&') name.push_back(char(*c));
        radios.push_back(id);
        names.push_back(name);
      }
    });
    ASSERT_EQ(radios.size(), model.radios.size());
    std::vector<uint32_t> widths;
    for (size_t i = 0; i < radios.size(); ++i) {
      const Expected& e = model.radios[i];
      SCOPED_TRACE(std::string(model.printer == kColorPrinter ? "C3520 " : "M2210 ") + names[i]);
      EXPECT_EQ(names[i], e.name);
      DriverDevmode dm = Prompt(model.printer, [&](HWND sheet) {
        ASSERT_TRUE(ZrkvUserShowPage(sheet, kJobPage));
        ASSERT_TRUE(ZrkvUserClick(ZrkvUserCurrentPage(sheet), radios[i]));
      });
      const zrkvjob::DecodedJob job = Print(model.printer, &dm);
      ASSERT_EQ(job.sheets.size(), 1u);
      const zrkvjob::DecodedPlane* k = job.sheets[0].Plane(3);
      ASSERT_NE(k, nullptr);
      // The box drawn at 300-900 device dots across and down, where it lands on the sheet.
      uint32_t x0 = k->width, x1 = 0, y0 = k->lines, y1 = 0;
      for (uint32_t y = 0; y < std::min(k->lines, 2400u); ++y) {
        for (uint32_t x = 0; x < std::min(k->width, 2400u); ++x) {
          if (!k->Dot(x, y)) continue;
          x0 = std::min(x0, x), x1 = std::max(x1, x + 1), y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
        }
      }
      printf("  %s %s: mode 0x%02x, %u bit(s), %u x %u dots, the box %u x %u dots at (%u, %u)\n",
             model.printer == kColorPrinter ? "C3520" : "M2210", names[i].c_str(), job.sheets[0].modeCode,
             k->bitsPerDot, k->width, k->lines, x1 - x0, y1 - y0, x0, y0);
      EXPECT_EQ(job.sheets[0].modeCode, e.mode);
      EXPECT_EQ(k->bitsPerDot, e.bits);
      EXPECT_EQ(x1 - x0, e.boxDots);
      EXPECT_EQ(y1 - y0, e.boxLines);
      widths.push_back(k->width);
    }
    // Best on the colour model draws at 1,200 dots an inch: lines twice as wide as at 600 (each
    // rounded up to whole bytes).
    if (model.printer == kColorPrinter && widths.size() == 4) {
      EXPECT_NEAR(double(widths[0]), 2.0 * widths[3], 8.0);
    }
  }
  ZrkvUserReset();
}

}  // namespace
}  // namespace document_test
