// Monochrome jobs with toner saving, brightness and contrast chosen in the document sheet as a
// user would, printed with the sheet's devmode through both driver DLLs and the colour
// management module (whose monochrome transforms lead from RGB to three inks), and read back:
// text, a line, a fill and an image each keep black ink, lighter where the choice lightens.
#include <coverage.h>
#include <job_decoder.h>

#include <functional>

#include "document_fixture.h"
#include "print_marks.h"
#include "image_page.h"
#include "job_page.h"

namespace document_test {
namespace {

constexpr int kJobPage = 1, kImagePage = 2;
constexpr int kImageMonochrome = 313;  // the image page's monochrome radio of a colour model


// The marks of the page, in device dots, each in a box of its own.
enum Mark { kText, kLine, kFill, kImage, kMarks };
constexpr const char* kMarkNames[kMarks] = {"text", "line", "fill", "image"};
constexpr RECT kBoxes[kMarks] = {{200, 200, 1400, 320}, {200, 500, 1400, 540}, {200, 700, 800, 1100},
                                 {1000, 700, 1600, 1100}};

struct Choice {
  const char* name;
  SHORT tonerSave;   // 0 off, 1 low, 2 high
  int brightness;    // the image page's values, 0 neutral
  int contrast;
};

class MonoTonePrint : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    if (HasFatalFailure()) return;
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKWCMSC.DLL"}), ReadHostFile(ZRKV_CMS_MODULE));
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKWCMDT.DLL"}),
                    ReadHostFile(zrkv_test::Joined({ZRKV_MODULE_DIR, "/ZRKWCMDT.DLL"})));
  }

  // The sheet with the choice made on its job and image pages, confirmed.
  DriverDevmode Choose(const char16_t* printer, const Choice& c) {
    return PromptDocumentSheet(printer, [&](HWND sheet) {
      ASSERT_TRUE(ZrkvUserShowPage(sheet, kJobPage));
      HWND page = ZrkvUserCurrentPage(sheet);
      if (c.tonerSave) {
        ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_TONER_OFF + c.tonerSave));
      }
      ASSERT_TRUE(ZrkvUserShowPage(sheet, kImagePage));
      page = ZrkvUserCurrentPage(sheet);
      if (printer == kColorPrinter) {
        ASSERT_TRUE(ZrkvUserClick(page, kImageMonochrome));
      }
      for (auto [edit, value] : {std::pair{IDC_TONE_A_EDIT, c.brightness}, std::pair{IDC_TONE_B_EDIT, c.contrast}}) {
        if (!value) continue;
        const std::string digits = std::to_string(value);
        SetDlgItemTextW(page, edit, u"");
        ASSERT_TRUE(ZrkvUserType(page, edit, std::u16string(digits.begin(), digits.end()).c_str()));
      }
      ZrkvUserOk(sheet);
    });
  }

  // The page printed with the devmode: the black share of each mark's box.
  std::vector<double> Print(const char16_t* printer, const DriverDevmode& dm) {
    std::vector<double> black(kMarks, -1);
    HDC dc = CreateDCW(nullptr, printer, nullptr, &dm.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return black;
    DOCINFOW di = {sizeof(DOCINFOW), u"Tones", u"C:\\Output\\job.prn", nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0);
    StartPage(dc);
    DrawTextMark(dc, kBoxes[kText]);
    DrawLineMark(dc, kBoxes[kLine]);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    const RECT& f = kBoxes[kFill];
    EXPECT_TRUE(FillRect(dc, &f, red));
    // A grey ramp, dark to light, across the image's box.
    const int w = 64, hgt = 16;
    std::vector<BYTE> bits(size_t(w) * 3 * hgt);
    for (int y = 0; y < hgt; ++y)
      for (int x = 0; x < w; ++x) bits[size_t(y) * w * 3 + 3 * x] = bits[size_t(y) * w * 3 + 3 * x + 1] =
                                      bits[size_t(y) * w * 3 + 3 * x + 2] = BYTE(x * 3);
    BITMAPINFO bi = {};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, hgt, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    const RECT& g = kBoxes[kImage];
    EXPECT_NE(StretchDIBits(dc, g.left, g.top, g.right - g.left, g.bottom - g.top, 0, 0, w, hgt, bits.data(), &bi,
                            DIB_RGB_COLORS, SRCCOPY),
              0);
    DeleteObject(red);
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
    const zrkvjob::DecodedJob job = DecodedJobFile(JobFile());
    if (job.sheets.size() != 1) return black;
    for (int m = 0; m < kMarks; ++m) black[m] = BoxInks(job.sheets[0], kBoxes[m]).ink[3];
    return black;
  }
};

TEST_F(MonoTonePrint, TonerSavingBrightnessAndContrastLightenOrChangeTheMarksAndNeverBlankThem) {
  const Choice neutral = {"neutral", 0, 0, 0};
  const Choice choices[] = {{"toner saving low", 1, 0, 0},
                            {"toner saving high", 2, 0, 0},
                            {"brightness 10", 0, 10, 0},
                            {"contrast 10", 0, 0, 10}};
  for (const char16_t* printer : {kMonoPrinter, kColorPrinter}) {
    SCOPED_TRACE(reinterpret_cast<const char*>(printer));
    const DriverDevmode plain = Choose(printer, neutral);
    EXPECT_EQ(plain.priv.ColorOn, 0);
    const std::vector<double> base = Print(printer, plain);
    for (int m = 0; m < kMarks; ++m) EXPECT_GT(base[m], 0.05) << kMarkNames[m];
    for (const Choice& c : choices) {
      SCOPED_TRACE(c.name);
      const DriverDevmode dm = Choose(printer, c);
      EXPECT_EQ(dm.priv.TonerSave, c.tonerSave);
      EXPECT_EQ(dm.priv.ImageAdjustA, 128 + c.brightness);
      EXPECT_EQ(dm.priv.ImageAdjustB, 128 + c.contrast);
      const std::vector<double> black = Print(printer, dm);
      for (int m = 0; m < kMarks; ++m) {
        SCOPED_TRACE(kMarkNames[m]);
        EXPECT_GT(black[m], 0.05) << "neutral " << base[m];
        // Toner saving and brightness print lighter, never darker.
        if (c.tonerSave || c.brightness) {
          EXPECT_LE(black[m], base[m] + 0.01);
        }
      }
      if (c.tonerSave || c.brightness) {
        EXPECT_LT(black[kFill], base[kFill]) << "the fill is not lighter";
      }
    }
  }
}

}  // namespace
}  // namespace document_test
