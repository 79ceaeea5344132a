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

void CALLBACK NameTheSetting(HWND dialog, LPARAM) {
  ZrkvUserType(dialog, IDC_SETTING_NAME_EDIT, TEXT("Kept"));
  ZrkvUserOk(dialog);
}

// The user sets A5 and 3 copies, then picks a saved setting whose file cannot be loaded: cut
// short, emptied, grown, random bytes, or another model's. The message says the current settings
// are kept, and they are: the sheet shows 3 copies, and the job prints A5, 3 copies.
TEST_F(SheetPrint, ADamagedSavedSettingKeepsTheUsersChoices) {
  constexpr int kJobPage = 1;
  auto settingFiles = [&] {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.host()))
      if (entry.is_regular_file() && entry.path().string().find("/ZRKV/") != std::string::npos &&
          entry.file_size() == SETTING_FILE_BYTES)
        files.push_back(entry.path().string());
    return files;
  };
  // A saved setting on each model, as the user saves one: the mono model's file is the other
  // model's file below.
  ZrkvUserSetTemplateScript(nullptr, IDD_SETTING_NAME, NameTheSetting, 0);
  for (const char16_t* printer : {kMonoPrinter, kColorPrinter}) {
    const std::vector<std::string> before = settingFiles();
    Prompt(printer, [](HWND sheet) { ASSERT_TRUE(ZrkvUserClick(ZrkvUserCurrentPage(sheet), IDC_SETUP_SAVE)); });
    ASSERT_EQ(settingFiles().size(), before.size() + 1);
  }
  std::string path, good, monoFile;  // the colour model's setting file and the two files' bytes
  for (const std::string& file : settingFiles()) {
    const std::string bytes = ReadHostFile(file);
    if (bytes.find(std::string("M\0" "2\0" "2\0" "1\0" "0\0", 10)) != std::string::npos) {
      monoFile = bytes;
    } else {
      path = file;
      good = bytes;
    }
  }
  ASSERT_FALSE(monoFile.empty());
  ASSERT_FALSE(good.empty());
  std::string random(SETTING_FILE_BYTES, '\0');
  uint32_t seed = 84;
  for (char& c : random) c = char((seed = seed * 1103515245u + 12345u) >> 24);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut short", good.substr(0, 2000)},
      {"emptied", ""},
      {"grown", good + std::string(512, '\0')},
      {"random bytes", random},
      {"another model's", monoFile},
  };
  const std::u16string unreadable = ModuleString(IDS_SETTING_UNREADABLE);
  ASSERT_FALSE(unreadable.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    root_.WriteFile(path.substr(root_.host().size() + 1), c.bytes);
    ZrkvUserClearRecords();
    std::u16string copiesShown;
    LRESULT rowShown = -1;
    DriverDevmode dm = Prompt(kColorPrinter, [&](HWND sheet) {
      HWND page = ZrkvUserCurrentPage(sheet);
      const int a5 = EntryOf(page, IDC_SETUP_PAPER_SIZE, DMPAPER_A5);
      ASSERT_GE(a5, 0);
      ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_PAPER_SIZE, a5));
      ASSERT_TRUE(ZrkvUserShowPage(sheet, kJobPage));
      SetDlgItemTextW(ZrkvUserCurrentPage(sheet), IDC_JOB_COPIES, TEXT("3"));
      ASSERT_TRUE(ZrkvUserShowPage(sheet, 0));
      page = ZrkvUserCurrentPage(sheet);
      ASSERT_GE(SendDlgItemMessageW(page, IDC_SETUP_SAVED, CB_GETCOUNT, 0, 0), 3);
      ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_SAVED, 2));
      rowShown = SendDlgItemMessageW(page, IDC_SETUP_SAVED, CB_GETCURSEL, 0, 0);
      ASSERT_TRUE(ZrkvUserShowPage(sheet, kJobPage));
      WCHAR text[8] = {};
      GetDlgItemTextW(ZrkvUserCurrentPage(sheet), IDC_JOB_COPIES, text, 8);
      copiesShown = text;
    });
    std::vector<std::u16string> messages;
    ZRKV_USER_CALL call;
    for (DWORD i = 0; ZrkvUserGetCall(u"MessageBoxW", i, &call); ++i) messages.push_back(call.Text);
    EXPECT_EQ(messages, std::vector<std::u16string>{unreadable});
    EXPECT_EQ(std::string(copiesShown.begin(), copiesShown.end()), "3");
    EXPECT_EQ(rowShown, LRESULT(SETTING_ROW_CURRENT));
    const zrkvjob::DecodedJob job = Print(kColorPrinter, &dm);
    printf("  %s: the sheet shows %s copies; the job prints PAPER=%s, QTY=%s, COPIES=%s\n", c.what,
           std::string(copiesShown.begin(), copiesShown.end()).c_str(), PjlValue(job, "PAPER").c_str(),
           PjlValue(job, "QTY").c_str(), PjlValue(job, "COPIES").c_str());
    EXPECT_EQ(PjlValue(job, "PAPER"), "A5");
    EXPECT_EQ(std::stoi("0" + PjlValue(job, "QTY")) * std::stoi("0" + PjlValue(job, "COPIES")), 3);
  }
  // The sound file again: chosen, its settings (Letter, 1 copy) come back without a word.
  root_.WriteFile(path.substr(root_.host().size() + 1), good);
  ZrkvUserClearRecords();
  DriverDevmode dm = Prompt(kColorPrinter, [&](HWND sheet) {
    HWND page = ZrkvUserCurrentPage(sheet);
    ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_PAPER_SIZE, EntryOf(page, IDC_SETUP_PAPER_SIZE, DMPAPER_A5)));
    ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_SAVED, 2));
  });
  EXPECT_EQ(ZrkvUserCallCount(u"MessageBoxW"), 0u);
  EXPECT_EQ(dm.dm.dmPaperSize, Devmode(kColorPrinter).dm.dmPaperSize);
  EXPECT_EQ(dm.priv.SavedSettingIndex, 2);
  ZrkvUserReset();
}

void Retype(HWND dialog, int id, const WCHAR* text) {
  SendDlgItemMessageW(dialog, id, EM_SETSEL, 0, -1);
  ZrkvUserType(dialog, id, text);
}

void CALLBACK CustomSize100x200(HWND dialog, LPARAM) {
  ZrkvUserClick(dialog, IDC_FREE_MM);
  Retype(dialog, IDC_FREE_WIDTH, TEXT("100.0"));
  Retype(dialog, IDC_FREE_LENGTH, TEXT("200.0"));
  ZrkvUserOk(dialog);
}

// What the conflict dialog showed: the present value of its first row, and what of its texts
// did not fit.
struct ConflictSeen {
  std::u16string present, clipped;
  std::string png;
  int shown = 0;
};

void CALLBACK SeeConflictAndConfirm(HWND dialog, LPARAM context) {
  auto* seen = reinterpret_cast<ConflictSeen*>(context);
  ++seen->shown;
  HWND list = GetDlgItem(dialog, IDC_CONFLICT_LIST);
  WCHAR text[300] = {};
  LVITEMW cell{};
  cell.iSubItem = 1;
  cell.pszText = text;
  cell.cchTextMax = 300;
  SendMessageW(list, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&cell));
  seen->present = text;
  WCHAR report[2048] = {};
  if (ZrkvUserClipReport(dialog, report, 2048)) seen->clipped = report;
  if (!seen->png.empty()) {
    ZrkvUserPaintWindow(dialog);
    ZrkvSaveWindowPng(dialog, seen->png.c_str());
  }
  ZrkvUserOk(dialog);
}

// A custom size that the chosen tray cannot take: the conflict dialog names it whole in its
// "present value" column in both languages, and when it puts the model's default paper (Letter,
// A4 in German) in its place, the devmode the sheet hands back is that paper through and
// through: no custom width and length fields left in dmFields, and every check passed.
TEST_F(SheetPrint, ConflictDialogReplacesACustomSizeWholeAndNamesItWhole) {
  ZrkvUserSetTemplateScript(nullptr, IDD_FREE_SIZE, CustomSize100x200, 0);
  ZrkvUserSetTemplateScript(nullptr, IDD_FREE_SIZE_ENVELOPE, CustomSize100x200, 0);
  const struct {
    LANGID language;
    const char* tag;
    const char16_t* name;
    SHORT replacement;
    const char* pjl;
  } languages[] = {{0x0409, "enu", u"Custom 100.0 x 200.0mm", DMPAPER_LETTER, "LETTER"},
                   {0x0407, "deu", u"Benutzerdefiniert 100.0 x 200.0mm", DMPAPER_A4, "A4"}};
  for (const auto& l : languages) {
    SCOPED_TRACE(l.tag);
    ASSERT_TRUE(ZrkvSetLanguage(l.language, 0x0409));
    ConflictSeen seen;
    if (const char* folder = std::getenv("ZRKV_TEST_PICTURES"))
      seen.png = zrkv_test::Joined({folder, "/conflict_custom_", l.tag, ".png"});
    ZrkvUserSetTemplateScript(nullptr, IDD_CONFLICT, SeeConflictAndConfirm, reinterpret_cast<LPARAM>(&seen));
    const DriverDevmode dm = Prompt(kMonoPrinter, [](HWND sheet) {
      HWND page = ZrkvUserCurrentPage(sheet);
      const int custom = EntryOf(page, IDC_SETUP_PAPER_SIZE, PAPER_ID_CUSTOM);
      ASSERT_GE(custom, 0);
      ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_PAPER_SIZE, custom));
      // Tray 1 (the model's source row 1) takes no paper narrower than 105 mm.
      const int tray1 = EntryOf(page, IDC_SETUP_SOURCE, 1);
      ASSERT_GE(tray1, 0);
      ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_SOURCE, tray1));
    });
    ASSERT_EQ(seen.shown, 1);
    EXPECT_EQ(seen.present, l.name);
    EXPECT_EQ(std::string(seen.clipped.begin(), seen.clipped.end()), "");
    EXPECT_EQ(dm.dm.dmPaperSize, l.replacement);
    EXPECT_EQ(dm.dm.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH), 0u);
    const char* failed = CheckDevmodeInvariants(dm, true);
    EXPECT_EQ(failed, nullptr) << failed;
    DriverDevmode printed = dm;
    EXPECT_EQ(PjlValue(Print(kMonoPrinter, &printed), "PAPER"), l.pjl);
  }
  ASSERT_TRUE(ZrkvSetLanguage(0x0409, 0x0409));
  ZrkvUserReset();
}

}  // namespace
}  // namespace document_test
