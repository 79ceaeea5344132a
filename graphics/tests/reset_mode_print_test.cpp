// A ResetDC that moves a running document into another resolution mode: the page after the reset
// prints as the first page of a fresh document of the new mode prints it, in both rendering modes,
// for every ordered pair of the models' modes, with a tone curve that came before the first page.
#include "job/escapes.h"
#include "page_plane_fixture.h"

namespace graphics_test {
namespace {

struct ResolutionMode {
  const char* name;
  SHORT quality;
};
constexpr ResolutionMode kColourModes[] = {{"600", -1}, {"600x2", -2}, {"2bit", -3}, {"1200", -4}};
constexpr ResolutionMode kMonoModes[] = {{"600", -2}, {"600x2", -3}, {"300x2", -1}};

// Ink of a decoded sheet: the fraction of dots of all planes that carry any.
double InkFraction(const zrkvjob::DecodedSheet& sheet) {
  uint64_t inked = 0, dots = 0;
  for (const zrkvjob::DecodedPlane& p : sheet.planes) {
    inked += p.Inked();
    dots += uint64_t(p.width) * p.lines;
  }
  return dots ? double(inked) / double(dots) : 0.0;
}

// Tints of every plane, a colour, a gradient image and a line: halftoned through every screen.
void DrawPage(HDC dc) {
  static constexpr COLORREF kTints[] = {RGB(128, 128, 128), RGB(200, 60, 30), RGB(40, 170, 220), RGB(240, 230, 90)};
  for (int i = 0; i < 4; ++i) {
    HBRUSH brush = CreateSolidBrush(kTints[i]);
    const RECT r = {100 + 250 * i, 100, 300 + 250 * i, 400};
    EXPECT_NE(FillRect(dc, &r, brush), 0);
    DeleteObject(brush);
  }
  constexpr LONG kSide = 32;
  std::vector<BYTE> bits(kSide * kSide * 3);
  for (LONG y = 0; y < kSide; ++y)
    for (LONG x = 0; x < kSide; ++x) {
      BYTE* p = &bits[size_t(y * kSide + x) * 3];
      p[0] = BYTE(x * 8), p[1] = BYTE(y * 8), p[2] = BYTE(255 - x * 4 - y * 4);
    }
  BITMAPINFO bi = {};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kSide, kSide, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  EXPECT_NE(StretchDIBits(dc, 100, 500, 600, 500, 0, 0, kSide, kSide, bits.data(), &bi, DIB_RGB_COLORS, SRCCOPY), 0);
  HPEN pen = CreatePen(PS_SOLID, 6, RGB(90, 90, 90));
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, 100, 1100, nullptr);
  LineTo(dc, 1000, 1300);
  SelectObject(dc, old);
  DeleteObject(pen);
}

class ResetModePrint : public PagePlane {
 protected:
  DriverDevmode ModeDevmode(bool colourModel, SHORT quality, bool bands) {
    DriverDevmode dm = DefaultDevmode(colourModel ? kColorModel : kMonoModel);
    dm.dm.dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_PRINTQUALITY;
    dm.dm.dmPaperSize = DMPAPER_A6;
    dm.priv.OutputPaper = DMPAPER_A6;
    dm.priv.OutputPaperFlags &= ~WORD(1);
    dm.dm.dmOrientation = DMORIENT_PORTRAIT;
    dm.dm.dmPrintQuality = quality;
    dm.priv.UiQuality = quality;
    if (bands)
      dm.priv.BlackFinishCode |= WORD(BLACK_FINISH_ENGINE_BANDS);
    else
      dm.priv.BlackFinishCode &= ~WORD(BLACK_FINISH_ENGINE_BANDS);
    return dm;
  }

  // A document of the scene on every page; `reset`, when given, is the devmode of a ResetDC
  // after the first page. A tone curve that thins every plane comes before the first page.
  Printed PrintScene(bool colourModel, const DriverDevmode& first, const DriverDevmode* reset) {
    const char16_t* printer = colourModel ? u"Colour printer" : u"Mono printer";
    Printed out;
    root_.WriteFile("C/Output/job.prn", "");
    HDC dc = CreateDCW(nullptr, printer, nullptr, &first.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return out;
    DOCINFOW di = {sizeof(DOCINFOW), u"Reset", u"C:\\Output\\job.prn", nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0) << GetLastError();
    BYTE gamma[GAMMA_TABLE_BLOCK_BYTES];
    for (int i = 0; i < GAMMA_TABLE_BLOCK_BYTES; ++i) gamma[i] = BYTE((i % 256) * 3 / 4);
    EXPECT_EQ(ExtEscape(dc, ESC_SETGAMMATABLES, sizeof gamma, reinterpret_cast<LPCSTR>(gamma), 0, nullptr), 1);
    const int pages = reset ? 2 : 1;
    for (int page = 0; page < pages; ++page) {
      EXPECT_GT(StartPage(dc), 0);
      DrawPage(dc);
      out.pageResults.push_back(EndPage(dc));
      if (page == 0 && reset) {
        EXPECT_EQ(ResetDCW(dc, &reset->dm), dc) << GetLastError();
      }
    }
    out.endDoc = EndDoc(dc);
    EXPECT_TRUE(DeleteDC(dc));
    ReadJob(&out);
    return out;
  }

  // The documents that reset into mode `to` from every other mode of the model against a fresh
  // document of mode `to`.
  void RunInto(bool colourModel, std::span<const ResolutionMode> modes, size_t to, bool bands) {
    // Raw planes: the coding has tests of its own, and would be most of the time here.
    SetCompression(colourModel ? u"Colour printer" : u"Mono printer", 0);
    const DriverDevmode next = ModeDevmode(colourModel, modes[to].quality, bands);
    const Printed fresh = PrintScene(colourModel, next, nullptr);
    ASSERT_TRUE(fresh.decoded) << fresh.error;
    ASSERT_EQ(fresh.job.sheets.size(), 1u);
    const zrkvjob::DecodedSheet& want = fresh.job.sheets[0];
    EXPECT_GT(InkFraction(want), 0.0005);
    for (size_t from = 0; from < modes.size(); ++from) {
      if (from == to) continue;
      SCOPED_TRACE(std::string("from ") + modes[from].name);
      const Printed reset = PrintScene(colourModel, ModeDevmode(colourModel, modes[from].quality, bands), &next);
      ASSERT_TRUE(reset.decoded) << reset.error;
      ASSERT_EQ(reset.job.sheets.size(), 2u);
      EXPECT_GT(reset.endDoc, 0);
      const zrkvjob::DecodedSheet& got = reset.job.sheets[1];
      ASSERT_EQ(got.planes.size(), want.planes.size());
      bool same = true;
      for (size_t p = 0; p < got.planes.size(); ++p)
        same = same && got.planes[p].bitsPerDot == want.planes[p].bitsPerDot && got.planes[p].data == want.planes[p].data;
      EXPECT_TRUE(same) << "ink after the reset " << InkFraction(got) << ", fresh " << InkFraction(want);
    }
  }
};

// (colour model, index of the mode reset into, EngineBandMode)
class ResetIntoMode : public ResetModePrint, public testing::WithParamInterface<std::tuple<bool, size_t, bool>> {};

TEST_P(ResetIntoMode, PrintsAsAFreshDocumentOfTheMode) {
  const auto [colourModel, to, bands] = GetParam();
  if (colourModel)
    RunInto(true, kColourModes, to, bands);
  else
    RunInto(false, kMonoModes, to, bands);
}

std::string CaseName(const testing::TestParamInfo<std::tuple<bool, size_t, bool>>& info) {
  const auto [colourModel, to, bands] = info.param;
  std::string name = std::string(colourModel ? "colour_" : "mono_") +
                     (colourModel ? kColourModes[to].name : kMonoModes[to].name) + (bands ? "_bands" : "_planes");
  return name;
}

INSTANTIATE_TEST_SUITE_P(ColourModel, ResetIntoMode,
                         testing::Combine(testing::Values(true), testing::Range(size_t(0), std::size(kColourModes)),
                                          testing::Bool()),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(MonoModel, ResetIntoMode,
                         testing::Combine(testing::Values(false), testing::Range(size_t(0), std::size(kMonoModes)),
                                          testing::Bool()),
                         CaseName);

}  // namespace
}  // namespace graphics_test
