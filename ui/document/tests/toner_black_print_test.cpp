// Black through toner saving, printed with the real colour management module and colour data
// through both driver DLLs and read back: every object takes less toner with toner saving than
// without, what the document drew black or near-black stays on black toner alone, and one
// object prints alike in page planes and in engine bands. And the dark ends of ramps to black
// through the document's own transform, seen through the printer model: they pass over to
// black toner without a step and within the ink limit.
#include <coverage.h>
#include <job_decoder.h>
#include <zrkv_colour_block.h>
#include <zrkv_colour_module.h>
#include <zrkv_printer_model.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "document_fixture.h"
#include "print_marks.h"

namespace document_test {
namespace {

// The page's objects, in device dots, each in a box of its own.
enum Object { kText, kLine, kBlackFill, kNearBlackFill, kGreyFill, kImage, kObjects };
constexpr const char* kObjectNames[kObjects] = {"text", "line", "black fill", "near-black fill", "grey fill", "image"};
constexpr RECT kBoxes[kObjects] = {{200, 200, 1400, 320},  {200, 500, 1400, 540},  {200, 700, 800, 1000},
                                   {1000, 700, 1600, 1000}, {200, 1100, 800, 1400}, {1000, 1100, 1600, 1400}};
// Objects the document draws in black or near-black.
constexpr bool kBlack[kObjects] = {true, true, true, true, false, true};

struct Inks {
  double ink[4] = {};
  double Total() const { return ink[0] + ink[1] + ink[2] + ink[3]; }
  double Colour() const { return ink[0] + ink[1] + ink[2]; }
};

// CIEDE2000 colour difference.
double DeltaE00(const double a[3], const double b[3]) {
  constexpr double kPi = 3.14159265358979323846;
  auto deg = [](double r) { return r * 180 / kPi; };
  auto rad = [](double d) { return d * kPi / 180; };
  const double c1 = std::hypot(a[1], a[2]), c2 = std::hypot(b[1], b[2]);
  const double cm = (c1 + c2) / 2;
  const double g = 0.5 * (1 - std::sqrt(std::pow(cm, 7) / (std::pow(cm, 7) + std::pow(25.0, 7))));
  const double a1 = (1 + g) * a[1], a2 = (1 + g) * b[1];
  const double cp1 = std::hypot(a1, a[2]), cp2 = std::hypot(a2, b[2]);
  auto hue = [&](double x, double y) {
    if (x == 0 && y == 0) return 0.0;
    double h = deg(std::atan2(y, x));
    return h < 0 ? h + 360 : h;
  };
  const double h1 = hue(a1, a[2]), h2 = hue(a2, b[2]);
  const double dl = b[0] - a[0], dc = cp2 - cp1;
  double dh = 0;
  if (cp1 * cp2 != 0) {
    dh = h2 - h1;
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
  }
  const double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(rad(dh / 2));
  const double lm = (a[0] + b[0]) / 2, cpm = (cp1 + cp2) / 2;
  double hm = h1 + h2;
  if (cp1 * cp2 != 0) {
    if (std::fabs(h1 - h2) > 180) hm += h1 + h2 < 360 ? 360 : -360;
    hm /= 2;
  }
  const double t = 1 - 0.17 * std::cos(rad(hm - 30)) + 0.24 * std::cos(rad(2 * hm)) + 0.32 * std::cos(rad(3 * hm + 6)) -
                   0.20 * std::cos(rad(4 * hm - 63));
  const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
  const double sc = 1 + 0.045 * cpm, sh = 1 + 0.015 * cpm * t;
  const double rt = -2 * std::sqrt(std::pow(cpm, 7) / (std::pow(cpm, 7) + std::pow(25.0, 7))) *
                    std::sin(rad(60 * std::exp(-((hm - 275) / 25) * ((hm - 275) / 25))));
  const double x = dl / sl, y = dc / sc, z = dH / sh;
  return std::sqrt(x * x + y * y + z * z + rt * y * z);
}

bool Reporting() {
  const char* v = std::getenv("ZRKV_INK_REPORT");
  return v && *v;
}

class TonerBlackPrint : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    if (HasFatalFailure()) return;
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKWCMSC.DLL"}), ReadHostFile(ZRKV_CMS_MODULE));
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRKWCMDT.DLL"}),
                    ReadHostFile(zrkv_test::Joined({ZRKV_MODULE_DIR, "/ZRKWCMDT.DLL"})));
    ASSERT_TRUE(renderer_.Load());
  }
  void TearDown() override {
    renderer_.Free();
    DocumentFixture::TearDown();
  }

  // The page printed with the printer's devmode and the toner saving given, in engine bands or
  // page planes: the inks of each object's box. The colour transform the job's pages went
  // through, as the graphics DLL received it, in *block.
  std::vector<Inks> Print(const char16_t* printer, SHORT tonerSave, bool bands, std::string* block = nullptr,
                          SHORT brightness = 0) {
    std::vector<Inks> inks(kObjects);
    DriverDevmode dm = Devmode(printer);
    dm.priv.TonerSave = tonerSave;
    if (brightness) {
      // The colour balance's brightness, as the image page sets it.
      dm.priv.Switch692 = 1;
      dm.priv.ColorBalanceA = brightness;
    }
    if (bands) dm.priv.BlackFinishCode |= WORD(0x100);
    else dm.priv.BlackFinishCode &= ~WORD(0x100);
    ForgetEscapes();
    keepWhole_ = true;
    HDC dc = CreateDCW(nullptr, printer, nullptr, &dm.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return inks;
    DOCINFOW di = {sizeof(DOCINFOW), u"Toner", u"C:\\Output\\job.prn", nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0);
    StartPage(dc);
    DrawTextMark(dc, kBoxes[kText]);
    DrawLineMark(dc, kBoxes[kLine]);
    for (auto [object, colour] : {std::pair{kBlackFill, RGB(0, 0, 0)}, std::pair{kNearBlackFill, RGB(8, 8, 8)},
                                  std::pair{kGreyFill, RGB(128, 128, 128)}}) {
      HBRUSH brush = CreateSolidBrush(colour);
      EXPECT_TRUE(FillRect(dc, &kBoxes[object], brush));
      DeleteObject(brush);
    }
    // A black image.
    const int w = 32, h = 16;
    std::vector<BYTE> bits(size_t(w) * 3 * h, 0);
    BITMAPINFO bi = {};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    const RECT& g = kBoxes[kImage];
    EXPECT_NE(StretchDIBits(dc, g.left, g.top, g.right - g.left, g.bottom - g.top, 0, 0, w, h, bits.data(), &bi,
                            DIB_RGB_COLORS, SRCCOPY),
              0);
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
    const zrkvjob::DecodedJob job = DecodedJobFile(JobFile());
    if (block) {
      const std::vector<SeenEscape> sent = Seen(11040);
      block->clear();
      if (!sent.empty()) *block = sent.front().In;
    }
    EXPECT_EQ(job.sheets.size(), 1u);
    if (job.sheets.size() != 1) return inks;
    for (int o = 0; o < kObjects; ++o) {
      const zrkvjob::RegionCoverage cover = BoxInks(job.sheets[0], kBoxes[o]);
      for (int p = 0; p < 4; ++p) inks[size_t(o)].ink[p] = cover.ink[p];
    }
    return inks;
  }

  RendererColour renderer_;
};

TEST_F(TonerBlackPrint, TonerSavingTakesLessTonerForEveryObjectAndBlackStaysOnBlackToner) {
  for (const char16_t* printer : {kColorPrinter, kMonoPrinter}) {
    const bool colourModel = printer == kColorPrinter;
    std::vector<Inks> printed[2][2];  // [bands][toner saving]
    for (int bands = 0; bands < 2; ++bands)
      for (int save = 0; save < 2; ++save) printed[bands][save] = Print(printer, SHORT(save), bands != 0);
    for (int bands = 0; bands < 2; ++bands)
      for (int save = 0; save < 2; ++save) {
        if (Reporting()) {
          for (int o = 0; o < kObjects; ++o) {
            const Inks& i = printed[bands][save][size_t(o)];
            std::printf("%-6s %-6s saving %-3s %-16s C %.3f M %.3f Y %.3f K %.3f total %.3f\n",
                        colourModel ? "colour" : "mono", bands ? "bands" : "planes", save ? "on" : "off",
                        kObjectNames[o], i.ink[0], i.ink[1], i.ink[2], i.ink[3], i.Total());
          }
        }
      }
    for (int o = 0; o < kObjects; ++o) {
      SCOPED_TRACE(testing::Message() << (colourModel ? "colour model, " : "monochrome model, ") << kObjectNames[o]);
      for (int bands = 0; bands < 2; ++bands) {
        SCOPED_TRACE(bands ? "bands" : "planes");
        const Inks& plain = printed[bands][0][size_t(o)];
        const Inks& saved = printed[bands][1][size_t(o)];
        EXPECT_GT(plain.Total(), 0.05);
        EXPECT_GT(saved.Total(), 0.02) << "toner saving blanked the object";
        EXPECT_LT(saved.Total(), plain.Total() * 0.97) << "toner saving saved no toner";
        if (kBlack[o]) {
          EXPECT_EQ(plain.Colour(), 0) << "black off black toner";
          EXPECT_EQ(saved.Colour(), 0) << "black off black toner with toner saving";
        }
      }
      // One document, one print, whichever way the driver renders it. (A grey brush on the
      // monochrome model is toned as a grey through the brush transform, a grey image through
      // the image's: the two differ with toner saving, and that is no black.)
      if (!colourModel && !kBlack[o]) continue;
      for (int save = 0; save < 2; ++save)
        for (int p = 0; p < 4; ++p)
          EXPECT_NEAR(printed[0][save][size_t(o)].ink[p], printed[1][save][size_t(o)].ink[p], 0.03)
              << "planes and bands differ in " << "CMYK"[p] << (save ? " with toner saving" : "");
    }
    // One black for fills and images.
    for (int save = 0; save < 2; ++save)
      for (int bands = 0; bands < 2; ++bands)
        EXPECT_NEAR(printed[bands][save][kBlackFill].ink[3], printed[bands][save][kImage].ink[3], 0.03)
            << (colourModel ? "colour model" : "monochrome model") << (save ? ", toner saving" : "")
            << (bands ? ", bands" : ", planes");
  }
}

// A raised colour-balance brightness lightens black as toner saving does: every black object on
// black toner alone and lighter, alike in both modes.
TEST_F(TonerBlackPrint, RaisedBrightnessLightensBlackOnBlackToner) {
  const std::vector<Inks> plain = Print(kColorPrinter, 0, false);
  std::vector<Inks> brighter[2];
  for (int bands = 0; bands < 2; ++bands) brighter[bands] = Print(kColorPrinter, 0, bands != 0, nullptr, 25);
  for (int o = 0; o < kObjects; ++o) {
    if (!kBlack[o]) continue;
    SCOPED_TRACE(kObjectNames[o]);
    for (int bands = 0; bands < 2; ++bands) {
      const Inks& b = brighter[bands][size_t(o)];
      EXPECT_EQ(b.Colour(), 0) << (bands ? "bands" : "planes");
      EXPECT_GT(b.ink[3], 0.02) << (bands ? "bands" : "planes");
      EXPECT_LT(b.Total(), plain[size_t(o)].Total() * 0.97) << (bands ? "bands" : "planes");
    }
    EXPECT_NEAR(brighter[0][size_t(o)].ink[3], brighter[1][size_t(o)].ink[3], 0.03);
  }
}

// Ramps to black from 13 colours through the colour model's transform, with and without toner
// saving, as the printer model sees their inks: no neighbour step above 1.5 dE00 in their dark
// half, no colour over the ink limit (280 % of one solid), and the darkest near-blacks on black
// toner alone.
TEST_F(TonerBlackPrint, RampsToBlackPassOverToBlackTonerWithoutAStep) {
  constexpr int kInkLimit = 714;
  const BYTE ends[13][3] = {{255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {0, 255, 255},
                            {255, 0, 255},   {255, 255, 0}, {128, 0, 128}, {255, 128, 0},   {128, 64, 0},
                            {0, 0, 128},     {0, 128, 128}, {160, 120, 90}};
  for (SHORT save : {SHORT(0), SHORT(1)}) {
    SCOPED_TRACE(save ? "toner saving" : "no toner saving");
    std::string block;
    Print(kColorPrinter, save, false, &block);
    ASSERT_FALSE(block.empty());
    HANDLE t = renderer_.copy(block.data());
    ASSERT_NE(t, nullptr);
    double largest = 0;
    for (const auto& end : ends) {
      SCOPED_TRACE(testing::Message() << int(end[0]) << "," << int(end[1]) << "," << int(end[2]));
      double previous[3] = {};
      double rampLargest = 0;
      int at = 0, darker = 0;
      double drop = 0;
      for (int i = 0; i <= 255; ++i) {
        BYTE rgb[3];
        for (int ch = 0; ch < 3; ++ch) rgb[ch] = BYTE((end[ch] * i + 127) / 255);
        COLOR in{}, out{};
        in.rgb.red = WORD(rgb[0] * 257), in.rgb.green = WORD(rgb[1] * 257), in.rgb.blue = WORD(rgb[2] * 257);
        ASSERT_TRUE(renderer_.translate(t, &in, 1, COLOR_RGB, &out, COLOR_CMYK));
        const int c = BYTE(out.cmyk.cyan), m = BYTE(out.cmyk.magenta), y = BYTE(out.cmyk.yellow),
                  k = BYTE(out.cmyk.black);
        EXPECT_LE(c + m + y + k, kInkLimit) << "level " << i;
        if (std::max({rgb[0], rgb[1], rgb[2]}) <= 8) {
          EXPECT_EQ(c + m + y, 0) << "level " << i;
          EXPECT_GT(k, 0) << "level " << i;
        }
        const double ink[4] = {c / 255.0, m / 255.0, y / 255.0, k / 255.0};
        double lab[3];
        zrkv_printer_model::InkLab(ink, lab);
        // The dark end of the ramp: up to the level whose lightest channel is half the scale.
        if (i > 0 && std::max({rgb[0], rgb[1], rgb[2]}) <= 128) {
          const double step = DeltaE00(previous, lab);
          if (step > rampLargest) rampLargest = step, at = i;
          // Lighter towards the ramp's end, never darker.
          if (lab[0] < previous[0] - 0.05) ++darker;
          drop = std::max(drop, previous[0] - lab[0]);
        }
        std::memcpy(previous, lab, sizeof lab);
      }
      if (Reporting())
        std::printf("ramp to %3d,%3d,%3d %s: largest neighbour step %.2f dE00 at level %d, %d levels darker, by %.2f L* at most\n",
                    end[0], end[1], end[2], save ? "toner saving" : "            ", rampLargest, at, darker, drop);
      EXPECT_LE(rampLargest, 1.5) << "at level " << at;
      // No more than the transform's own ramps turn back (about half an L*).
      EXPECT_LE(drop, 1.0) << darker << " levels darker than the one before";
      largest = std::max(largest, rampLargest);
    }
    if (Reporting()) std::printf("largest neighbour step %s: %.2f dE00\n", save ? "with toner saving" : "", largest);
    renderer_.free(t);
  }
}

}  // namespace
}  // namespace document_test
