// The paper types of the paper page's source list, each chosen in the document sheet as a user
// would and printed with the sheet's devmode through both driver DLLs: the media record of the
// printed sheet names what the list showed.
#include <job_decoder.h>

#include <functional>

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

}  // namespace
}  // namespace document_test
