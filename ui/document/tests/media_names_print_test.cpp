// The paper types of the paper page's source list and the rows of its paper-type list, each
// chosen in the document sheet as a user would and printed with the sheet's devmode through both
// driver DLLs: the media record and the PJL media lines of the printed sheet say what the list
// showed, in both languages.
#include <job_decoder.h>
#include <zrkv/locale.h>

#include <functional>
#include <map>

#include "document_fixture.h"
#include "conflicts.h"
#include "model_queries.h"
#include "setup_lists.h"

namespace document_test {
namespace {

void CALLBACK Confirm(HWND dialog, LPARAM) { ZrkvUserOk(dialog); }

class MediaNamesPrint : public DocumentFixture {
 protected:
  // Shows the printer's document sheet, runs the script on its paper page and confirms it.
  DriverDevmode Prompt(const char16_t* printer, std::function<void(HWND page)> script) {
    return PromptDocumentSheet(printer, [&](HWND sheet) { script(ZrkvUserCurrentPage(sheet)); });
  }

  // One page through CreateDCW with the devmode, decoded.
  zrkvjob::DecodedJob PrintPage(const char16_t* printer, const DriverDevmode& dm) {
    zrkvjob::DecodedJob job;
    HDC dc = CreateDCW(nullptr, printer, nullptr, &dm.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return job;
    DOCINFOW di = {sizeof(DOCINFOW), u"Media", u"C:\\Output\\job.prn", nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0);
    StartPage(dc);
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
    const std::string file = JobFile();
    zrkvjob::DecodeError error;
    EXPECT_TRUE(zrkvjob::DecodeJob({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, &job, &error))
        << error.message;
    return job;
  }
};

TEST_F(MediaNamesPrint, EveryPaperTypeOfTheSourceListPrintsUnderTheNameTheListShows) {
  // A choice the model cannot print as it stands is confirmed as the conflict dialog offers.
  ZrkvUserSetTemplateScript(nullptr, IDD_CONFLICT, Confirm, 0);
  for (const char16_t* printer : {kColorPrinter, kMonoPrinter}) {
    SCOPED_TRACE(reinterpret_cast<const char*>(printer));
    std::vector<std::pair<int, std::u16string>> types;  // entry, text
    Prompt(printer, [&](HWND page) {
      const int count = int(SendDlgItemMessageW(page, IDC_SETUP_SOURCE, CB_GETCOUNT, 0, 0));
      for (int i = 0; i < count; ++i) {
        if (SendDlgItemMessageW(page, IDC_SETUP_SOURCE, CB_GETITEMDATA, WPARAM(i), 0) < PAPER_TYPE_ROW_BASE) continue;
        WCHAR text[64] = {};
        SendDlgItemMessageW(page, IDC_SETUP_SOURCE, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
        types.emplace_back(i, text);
      }
    });
    ASSERT_GE(types.size(), 3u);
    for (const auto& [entry, text] : types) {
      SCOPED_TRACE(std::string(text.begin(), text.end()));
      const DriverDevmode dm = Prompt(printer, [&](HWND page) { ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_SOURCE, entry)); });
      ASSERT_GE(dm.dm.dmDefaultSource, 512);
      const zrkvjob::DecodedJob job = PrintPage(printer, dm);
      ASSERT_EQ(job.sheets.size(), 1u);
      EXPECT_EQ(std::u16string(job.sheets[0].mediaName.begin(), job.sheets[0].mediaName.end()), text)
          << "bin " << dm.dm.dmDefaultSource;
    }
  }
  ZrkvUserReset();
}

// What a paper-type row tells the printer: the PJL media weight ("" none), the PJL media type
// when the page set-up names one for its tray ("" none), and the sheet's media record.
struct PrintedMedia {
  const char* weight;
  const char* type;
  const char* record;
};

// The PJL value of every line that starts with `key` (the tray number and "=" skipped).
std::vector<std::string> PjlValues(const zrkvjob::DecodedJob& job, const std::string& key) {
  std::vector<std::string> values;
  for (const std::string& line : job.pjlLines) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const size_t eq = line.find('=', key.size());
    if (eq != std::string::npos) values.push_back(line.substr(eq + 1));
  }
  return values;
}

TEST_F(MediaNamesPrint, EveryPaperTypeRowPrintsAsTheMediaItNamesInBothLanguages) {
  // The names of both languages, each with what the row must make of the sheet.
  const std::map<std::u16string, PrintedMedia> expected = {
      {u"Printer Default", {"", "", ""}},          {u"Druckerstandard", {"", "", ""}},
      {u"Thin Paper", {"LIGHT", "PLAIN", "Plain"}}, {u"D\u00fcnnes Papier", {"LIGHT", "PLAIN", "Plain"}},
      {u"Plain Paper", {"MEDIUMLIGHT", "PLAIN", "Plain"}}, {u"Normalpapier", {"MEDIUMLIGHT", "PLAIN", "Plain"}},
      {u"Thick Paper 1", {"MEDIUM", "PLAIN", "Plain"}}, {u"Dickes Papier 1", {"MEDIUM", "PLAIN", "Plain"}},
      {u"Thick Paper 2", {"MEDIUMHEAVY", "PLAIN", "Plain"}}, {u"Dickes Papier 2", {"MEDIUMHEAVY", "PLAIN", "Plain"}},
      {u"Envelope", {"HEAVY", "PLAIN", "Plain"}},   {u"Umschlag", {"HEAVY", "PLAIN", "Plain"}},
      {u"Postcard", {"ULTRAHEAVY", "PLAIN", "Plain"}}, {u"Postkarte", {"ULTRAHEAVY", "PLAIN", "Plain"}},
      {u"Transparency", {"", "TRANSPARENCY", "Transparency"}}, {u"Folie", {"", "TRANSPARENCY", "Transparency"}},
      {u"Labels", {"HEAVY", "LABELS", "Labels"}},   {u"Etiketten", {"HEAVY", "LABELS", "Labels"}},
      {u"Thick Labels", {"ULTRAHEAVY", "LABELS", "Labels"}}, {u"Dicke Etiketten", {"ULTRAHEAVY", "LABELS", "Labels"}},
  };
  ZrkvUserSetTemplateScript(nullptr, IDD_CONFLICT, Confirm, 0);
  int rows = 0;
  for (LANGID language : {LANGID(0x0409), LANGID(0x0407)}) {
    ASSERT_TRUE(ZrkvSetLanguage(language, 0x0409));
    for (const char16_t* printer : {kColorPrinter, kMonoPrinter}) {
      // German on the colour model, whose rows are the monochrome model's and one more.
      if (language != 0x0409 && printer != kColorPrinter) continue;
      SCOPED_TRACE(testing::Message() << reinterpret_cast<const char*>(printer) << " language " << std::hex << language);
      std::vector<std::u16string> names;
      DriverDevmode dm = Prompt(printer, [&](HWND page) {
        const int count = int(SendDlgItemMessageW(page, IDC_SETUP_MEDIA, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
          WCHAR text[64] = {};
          SendDlgItemMessageW(page, IDC_SETUP_MEDIA, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
          names.emplace_back(text);
        }
      });
      ASSERT_GE(names.size(), 8u);
      for (size_t row = 0; row < names.size(); ++row) {
        const std::string shown(names[row].begin(), names[row].end());
        SCOPED_TRACE(shown);
        const auto want = expected.find(names[row]);
        ASSERT_NE(want, expected.end()) << "a row of no known media";
        // From tray 1, which names the media type in the page set-up.
        dm = Prompt(printer, [&](HWND page) {
          ASSERT_TRUE(ZrkvUserSelect(page, IDC_SETUP_MEDIA, int(row)));
        });
        dm.dm.dmDefaultSource = DMBIN_UPPER;
        const zrkvjob::DecodedJob job = PrintPage(printer, dm);
        ASSERT_EQ(job.sheets.size(), 1u);
        ++rows;
        const std::vector<std::string> weights = PjlValues(job, "@PJL SET ZORMEDIAINTRAY");
        const std::vector<std::string> types = PjlValues(job, "@PJL SET ZORMEDIATYPEINTRAY");
        if (*want->second.weight) {
          EXPECT_EQ(weights, std::vector<std::string>{want->second.weight});
        } else {
          EXPECT_EQ(weights, std::vector<std::string>{});
        }
        if (*want->second.type) {
          EXPECT_EQ(types, std::vector<std::string>{want->second.type});
        } else {
          EXPECT_EQ(types, std::vector<std::string>{});
        }
        EXPECT_EQ(job.sheets[0].mediaName, want->second.record);
      }
    }
  }
  EXPECT_EQ(rows, 17 + 9);
  ASSERT_TRUE(ZrkvSetLanguage(0x0409, 0x0409));
  ZrkvUserReset();
}

}  // namespace
}  // namespace document_test
