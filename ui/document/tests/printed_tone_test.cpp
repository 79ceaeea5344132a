// The grey ramp printed through the whole road with the real colour management module, the
// colour-data library and the density sensor: the sheet carries the inks the document's transform
// asks for. The gamma tables come from the sensor's readings of the printer the separation was
// made for, so the screens built through them leave every tone where the transform put it.
#include <job_decoder.h>
#include <coverage.h>
#include <scenes.h>
#include <zrkv_colour_block.h>
#include <zrkv_colour_module.h>

#include <algorithm>

#include "document_fixture.h"
#include "print_marks.h"

namespace document_test {
namespace {

constexpr int kPatches = 17;
constexpr double kTolerance = 0.03;

class PrintedTone : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    if (HasFatalFailure()) return;
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKWCMSC.DLL"}), ReadHostFile(ZRKV_CMS_MODULE));
    for (const char* name : {"ZRKWCMDT.DLL", "ZRKVLDCS.DLL"})
      root_.WriteFile(zrkv_test::Joined({kDriverDir, name}), ReadHostFile(zrkv_test::Joined({ZRKV_MODULE_DIR, "/", name})));
    unsetenv("ZRKV_DCS_STANDIN_DIR");  // the sensor reads the printer
    ASSERT_TRUE(renderer_.Load());
  }
  void TearDown() override {
    renderer_.Free();
    DocumentFixture::TearDown();
  }

  // The grey-ramp scene on one page; the decoded job, and the transform block of `slot` as the
  // graphics DLL received it (empty when none came).
  zrkvjob::DecodedJob Print(const char16_t* printer, bool bands, int slot, std::string* block) {
    DriverDevmode dm = Devmode(printer);
    if (bands) dm.priv.BlackFinishCode |= WORD(0x100);
    else dm.priv.BlackFinishCode &= ~WORD(0x100);
    ForgetEscapes();
    keepWhole_ = true;
    HDC dc = CreateDCW(nullptr, printer, nullptr, &dm.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    zrkvjob::DecodedJob job;
    if (!dc) return job;
    DOCINFOW di = {sizeof(DOCINFOW), u"Grey ramp", u"C:\\Output\\job.prn", nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0) << GetLastError();
    EXPECT_GT(StartPage(dc), 0);
    EXPECT_TRUE(zrkv_scenes::PlayGdi(dc, *zrkv_scenes::FindScene("grey-ramp"), {u"Grey ramp", 0, 1}));
    EXPECT_GT(EndPage(dc), 0);
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    const std::string bytes = JobFile();
    zrkvjob::DecodeError error;
    EXPECT_TRUE(zrkvjob::DecodeJob(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                   &job, &error))
        << error.message;
    const std::vector<SeenEscape> sent = Seen(11040 + slot);
    block->clear();
    if (!sent.empty()) *block = sent.front().In;
    return job;
  }

  // What the transform makes of grey v before screening: through its stages for a colour job;
  // for a monochrome one, as the renderer turns grey into black, the complement of the toned
  // grey through the black curve.
  COLOR TransformInk(const std::string& block, int v, bool colour) {
    COLOR in{}, out{};
    if (!colour) {
      ColorTransformBlock b;
      EXPECT_GE(block.size(), sizeof b);
      std::memcpy(&b, block.data(), std::min(block.size(), sizeof b));
      const BYTE toned = b.contrastTable[b.brightnessTable[v]];
      out.cmyk.black = b.outputMode == 0 ? WORD(255 - toned) : b.channelCurves[3][255 - toned];
      return out;
    }
    in.rgb.red = in.rgb.green = in.rgb.blue = WORD(v << 8);
    HANDLE t = renderer_.copy(block.data());
    EXPECT_NE(t, nullptr);
    if (!t) return out;
    EXPECT_TRUE(renderer_.translate(t, &in, 1, COLOR_RGB, &out, COLOR_CMYK));
    renderer_.free(t);
    return out;
  }

  RendererColour renderer_;
};

// The middles of the ramp's patches, as the scene's 1,000 x 1,400 frame lands on the sheet: the
// frame fills the printable area's width or its height, whichever is reached first.
std::vector<zrkvjob::Region> PatchRegions(const zrkvjob::DecodedSheet& sheet) {
  uint32_t width = 0, lines = 0;
  for (const zrkvjob::DecodedPlane& p : sheet.planes)
    if (p.index == 3) width = p.width, lines = p.lines;
  uint64_t n = width, d = 1000;
  if (uint64_t(lines) * 1000 < uint64_t(width) * 1400) n = lines, d = 1400;
  std::vector<zrkvjob::Region> regions;
  for (int i = 0; i < kPatches; ++i)
    regions.push_back({uint32_t(80 * n / d), uint32_t((54 + 60 * i) * n / d), uint32_t(440 * n / d),
                       uint32_t((82 + 60 * i) * n / d)});
  return regions;
}

// Every grey patch of the ramp, in page planes and in engine bands, carries the transform's inks
// within 0.03 of coverage: C, M and Y on the colour model, K on the monochrome one.
TEST_F(PrintedTone, GreyRampPrintsTheTransformsInks) {
  struct Case {
    const char16_t* printer;
    int slot;  // the transform the job's pages go through: general or black-and-white
    bool colour;
  };
  for (const Case& c : {Case{kColorPrinter, 0, true}, Case{kMonoPrinter, 1, false}})
    for (bool bands : {false, true}) {
      SCOPED_TRACE(std::string(c.colour ? "colour model" : "monochrome model") + (bands ? ", bands" : ", planes"));
      std::string block;
      const zrkvjob::DecodedJob job = Print(c.printer, bands, c.slot, &block);
      ASSERT_EQ(job.sheets.size(), 1u);
      ASSERT_FALSE(block.empty()) << "no transform reached the graphics DLL";
      const std::vector<zrkvjob::Region> regions = PatchRegions(job.sheets[0]);
      for (int i = 1; i < kPatches; ++i) {
        const int v = std::min(255, 16 * i);
        const COLOR want = TransformInk(block, v, c.colour);
        const int inks[4] = {want.cmyk.cyan, want.cmyk.magenta, want.cmyk.yellow, want.cmyk.black};
        const zrkvjob::RegionCoverage got = zrkvjob::MeasureRegion(job.sheets[0], regions[size_t(i)]);
        ASSERT_GT(got.dots, 0u);
        for (int p = c.colour ? 0 : 3; p < 4; ++p)
          EXPECT_NEAR(got.ink[p], inks[p] / 255.0, kTolerance) << "grey " << v << " plane " << "CMYK"[p];
      }
    }
}

// Near-blacks on the colour model's three-colour output, through the document's own transform:
// no colour carries more of the inks than the colour data's ink limit (280 %), black and every
// colour with no channel above 8 print on black toner alone, and those with none above 15
// mostly so. On the sheet, text and fills in such colours have no dot of C, M or Y, in page
// planes and in engine bands alike.
TEST_F(PrintedTone, NearBlacksPrintOnBlackWithinTheInkLimit) {
  constexpr int kInkLimit = 714;  // 280 % of one solid
  const BYTE levels[] = {0, 1, 2, 5, 8, 12, 15, 16, 20, 24, 32, 48, 64};
  struct Mark {
    RECT rect;
    COLORREF colour;
  };
  const Mark marks[] = {{{300, 300, 1500, 500}, RGB(5, 5, 5)},
                        {{300, 600, 1500, 800}, RGB(8, 0, 5)},
                        {{300, 900, 1500, 1100}, RGB(0, 0, 0)}};
  for (bool bands : {false, true}) {
    SCOPED_TRACE(bands ? "bands" : "planes");
    DriverDevmode dm = Devmode(kColorPrinter);
    if (bands) dm.priv.BlackFinishCode |= WORD(0x100);
    else dm.priv.BlackFinishCode &= ~WORD(0x100);
    ForgetEscapes();
    keepWhole_ = true;
    HDC dc = CreateDCW(nullptr, kColorPrinter, nullptr, &dm.dm);
    ASSERT_NE(dc, nullptr) << GetLastError();
    DOCINFOW di = {sizeof(DOCINFOW), u"Near blacks", u"C:\\Output\\job.prn", nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0) << GetLastError();
    EXPECT_GT(StartPage(dc), 0);
    for (const Mark& m : marks) {
      HBRUSH brush = CreateSolidBrush(m.colour);
      EXPECT_NE(FillRect(dc, &m.rect, brush), 0);
      DeleteObject(brush);
    }
    // Text in a near-black colour, anti-aliased edges and all.
    HFONT font = CreateFontW(-160, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, u"Arial");
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, RGB(1, 1, 1));
    SetBkMode(dc, TRANSPARENT);
    EXPECT_TRUE(TextOutW(dc, 300, 1200, u"Near black", 10));
    SelectObject(dc, old);
    DeleteObject(font);
    EXPECT_GT(EndPage(dc), 0);
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    const std::string bytes = JobFile();
    zrkvjob::DecodedJob job;
    zrkvjob::DecodeError error;
    ASSERT_TRUE(zrkvjob::DecodeJob(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                   &job, &error))
        << error.message;
    ASSERT_EQ(job.sheets.size(), 1u);
    for (const Mark& m : marks) {
      const zrkvjob::RegionCoverage got = zrkvjob::MeasureRegion(
          job.sheets[0], {uint32_t(m.rect.left), uint32_t(m.rect.top), uint32_t(m.rect.right), uint32_t(m.rect.bottom)});
      ASSERT_GT(got.dots, 0u);
      EXPECT_EQ(got.ink[0] + got.ink[1] + got.ink[2], 0) << std::hex << m.colour;
      EXPECT_GT(got.ink[3], 0.9) << std::hex << m.colour;
    }
    const zrkvjob::RegionCoverage text = zrkvjob::MeasureRegion(job.sheets[0], {300, 1200, 1500, 1400});
    EXPECT_EQ(text.ink[0] + text.ink[1] + text.ink[2], 0);
    EXPECT_GT(text.ink[3], 0.05);

    const std::vector<SeenEscape> sent = Seen(11040);
    ASSERT_FALSE(sent.empty());
    HANDLE t = renderer_.copy(sent.front().In.data());
    ASSERT_NE(t, nullptr);
    for (BYTE r : levels)
      for (BYTE g : levels)
        for (BYTE b : levels) {
          COLOR in{}, out{};
          in.rgb.red = WORD(r << 8), in.rgb.green = WORD(g << 8), in.rgb.blue = WORD(b << 8);
          ASSERT_TRUE(renderer_.translate(t, &in, 1, COLOR_RGB, &out, COLOR_CMYK));
          const int cmy = out.cmyk.cyan + out.cmyk.magenta + out.cmyk.yellow;
          EXPECT_LE(cmy + out.cmyk.black, kInkLimit) << int(r) << "," << int(g) << "," << int(b);
          if (std::max({r, g, b}) <= 8) {
            EXPECT_EQ(cmy, 0) << int(r) << "," << int(g) << "," << int(b);
            EXPECT_GE(out.cmyk.black, 224) << int(r) << "," << int(g) << "," << int(b);
          } else if (std::max({r, g, b}) <= 15) {
            EXPECT_GT(out.cmyk.black, cmy) << int(r) << "," << int(g) << "," << int(b);
          }
        }
    renderer_.free(t);
  }
}

}  // namespace
}  // namespace document_test
