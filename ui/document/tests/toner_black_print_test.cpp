// Black through toner saving, printed with the real colour management module and colour data
// through both driver DLLs and read back: every object takes less toner with toner saving than
// without, what the document drew black or near-black stays on black toner alone, one object
// prints alike in page planes and in engine bands, and on the monochrome model a grey fill
// prints the grey of an image of its colour. And the dark ends of ramps to black
// through the document's own transform, seen through the printer model: they pass over to
// black toner without a step and within the ink limit.
#include <coverage.h>
#include <job_decoder.h>
#include <zrkv_colour_block.h>
#include <zrkv_colour_module.h>
#include <zrkv_printer_model.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>

#include "document_fixture.h"
#include "print_marks.h"

namespace document_test {
namespace {

// The page's objects, in device dots, each in a box of its own.
enum Object { kText, kLine, kBlackFill, kNearBlackFill, kGreyFill, kImage, kGreyImage, kObjects };
constexpr const char* kObjectNames[kObjects] = {"text",      "line",  "black fill", "near-black fill",
                                                "grey fill", "image", "grey image"};
constexpr RECT kBoxes[kObjects] = {{200, 200, 1400, 320},   {200, 500, 1400, 540},   {200, 700, 800, 1000},
                                   {1000, 700, 1600, 1000}, {200, 1100, 800, 1400}, {1000, 1100, 1600, 1400},
                                   {1000, 1500, 1600, 1800}};
// Objects the document draws in black or near-black.
constexpr bool kBlack[kObjects] = {true, true, true, true, false, true, false};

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

  // Engine bands or the driver's page planes.
  static void ChooseMode(DriverDevmode* dm, bool bands) {
    if (bands) dm->priv.BlackFinishCode |= WORD(0x100);
    else dm->priv.BlackFinishCode &= ~WORD(0x100);
  }

  // One page drawn by `draw` on a printer DC of the devmode, printed whole and decoded; no sheet
  // when the DC or the document could not be started.
  zrkvjob::DecodedJob PrintPage(const char16_t* printer, DriverDevmode& dm, const char16_t* title,
                                const std::function<void(HDC)>& draw) {
    ForgetEscapes();
    keepWhole_ = true;
    HDC dc = CreateDCW(nullptr, printer, nullptr, &dm.dm);
    EXPECT_NE(dc, nullptr) << GetLastError();
    if (!dc) return {};
    DOCINFOW di = {sizeof(DOCINFOW), title, u"C:\\Output\\job.prn", nullptr, 0};
    const bool started = StartDocW(dc, &di) > 0;
    EXPECT_TRUE(started);
    if (started) {
      StartPage(dc);
      draw(dc);
      EndPage(dc);
      EndDoc(dc);
    }
    DeleteDC(dc);
    return started ? DecodedJobFile(JobFile()) : zrkvjob::DecodedJob{};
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
    ChooseMode(&dm, bands);
    const zrkvjob::DecodedJob job = PrintPage(printer, dm, u"Toner", [](HDC dc) {
      DrawTextMark(dc, kBoxes[kText]);
      DrawLineMark(dc, kBoxes[kLine]);
      for (auto [object, colour] : {std::pair{kBlackFill, RGB(0, 0, 0)}, std::pair{kNearBlackFill, RGB(8, 8, 8)},
                                    std::pair{kGreyFill, RGB(128, 128, 128)}}) {
        HBRUSH brush = CreateSolidBrush(colour);
        EXPECT_TRUE(FillRect(dc, &kBoxes[object], brush));
        DeleteObject(brush);
      }
      // A black image, and one of the grey fill's grey.
      for (auto [object, grey] : {std::pair{kImage, BYTE(0)}, std::pair{kGreyImage, BYTE(128)}}) {
        const int w = 32, h = 16;
        std::vector<BYTE> bits(size_t(w) * 3 * h, grey);
        BITMAPINFO bi = {};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        const RECT& g = kBoxes[object];
        EXPECT_NE(StretchDIBits(dc, g.left, g.top, g.right - g.left, g.bottom - g.top, 0, 0, w, h, bits.data(), &bi,
                                DIB_RGB_COLORS, SRCCOPY),
                  0);
      }
    });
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
      // One document, one print, whichever way the driver renders it.
      for (int save = 0; save < 2; ++save)
        for (int p = 0; p < 4; ++p)
          EXPECT_NEAR(printed[0][save][size_t(o)].ink[p], printed[1][save][size_t(o)].ink[p], 0.03)
              << "planes and bands differ in " << "CMYK"[p] << (save ? " with toner saving" : "");
    }
    // One black for fills and images, and on the monochrome model one grey.
    for (int save = 0; save < 2; ++save)
      for (int bands = 0; bands < 2; ++bands) {
        EXPECT_NEAR(printed[bands][save][kBlackFill].ink[3], printed[bands][save][kImage].ink[3], 0.03)
            << (colourModel ? "colour model" : "monochrome model") << (save ? ", toner saving" : "")
            << (bands ? ", bands" : ", planes");
        if (!colourModel) {
          EXPECT_NEAR(printed[bands][save][kGreyFill].ink[3], printed[bands][save][kGreyImage].ink[3], 0.03)
              << "grey fill and grey image" << (save ? ", toner saving" : "") << (bands ? ", bands" : ", planes");
        }
      }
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

// An ink model of this test's own, apart from the printer model: the sixteen overprints of the
// four inks (Neugebauer primaries, Demichel's weights) with their own absorptions and a smaller
// dot gain, and light scattered in the paper between dots (Yule-Nielsen, n = 1.7).
double OwnModelLightness(const double ink[4]) {
  constexpr double kAbsorb[4][3] = {{0.92, 0.28, 0.08}, {0.12, 0.92, 0.30}, {0.02, 0.10, 0.93}, {0.97, 0.97, 0.97}};
  constexpr double kN = 1.7;
  double area[4];
  for (int i = 0; i < 4; ++i) {
    const double t = std::clamp(ink[i], 0.0, 1.0);
    area[i] = t + 0.25 * t * (1 - t);
  }
  double r[3] = {};
  for (int primary = 0; primary < 16; ++primary) {
    double weight = 1;
    double reflect[3] = {1, 1, 1};
    for (int i = 0; i < 4; ++i) {
      const bool on = (primary >> i) & 1;
      weight *= on ? area[i] : 1 - area[i];
      if (on)
        for (int ch = 0; ch < 3; ++ch) reflect[ch] *= 1 - kAbsorb[i][ch];
    }
    for (int ch = 0; ch < 3; ++ch) r[ch] += weight * std::pow(reflect[ch], 1 / kN);
  }
  for (double& v : r) v = std::pow(v, kN);
  const double y = 0.2225 * r[0] + 0.7169 * r[1] + 0.0606 * r[2];
  return 116 * zrkv_printer_model::LabF(y) - 16;
}

// Ramps to black from 13 colours, printed as patches through a printer DC under the defaults,
// toner saving and a colour-balance brightness of +50, in page planes and in engine bands, and
// judged from the decoded planes through the printer model and the test's own ink model: every
// ramp darkens all the way to black (no patch lighter than a patch further from black by more
// than 1 L*, 2.5 in the own model), and black is the darkest patch on the sheet.
TEST_F(TonerBlackPrint, RampsToBlackDarkenAllTheWayUnderEverySetting) {
  constexpr int kRamps = 13, kLevels = 16, kPitch = 72, kSize = 56, kMargin = 6;
  const BYTE ends[kRamps][3] = {{255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {0, 255, 255},
                                {255, 0, 255},   {255, 255, 0}, {128, 0, 128}, {255, 128, 0},   {128, 64, 0},
                                {0, 0, 128},     {0, 128, 128}, {160, 120, 90}};
  const int levels[kLevels] = {0, 8, 16, 24, 32, 40, 48, 64, 80, 96, 112, 128, 160, 192, 224, 255};
  struct Setting {
    const char* name;
    SHORT tonerSave, brightness;
  };
  const Setting settings[] = {{"defaults", 0, 0}, {"toner saving", 1, 0}, {"brightness +50", 0, 50}};
  auto box = [&](int ramp, int level) {
    return RECT{200 + level * kPitch, 200 + ramp * kPitch, 200 + level * kPitch + kSize, 200 + ramp * kPitch + kSize};
  };
  for (const Setting& setting : settings) {
    for (int bands = 0; bands < 2; ++bands) {
      SCOPED_TRACE(testing::Message() << setting.name << (bands ? ", bands" : ", planes"));
      DriverDevmode dm = Devmode(kColorPrinter);
      dm.priv.TonerSave = setting.tonerSave;
      if (setting.brightness) dm.priv.Switch692 = 1, dm.priv.ColorBalanceA = setting.brightness;
      ChooseMode(&dm, bands);
      const zrkvjob::DecodedJob job = PrintPage(kColorPrinter, dm, u"Ramps", [&](HDC dc) {
        for (int r = 0; r < kRamps; ++r)
          for (int l = 0; l < kLevels; ++l) {
            const int i = levels[l];
            HBRUSH brush = CreateSolidBrush(RGB((ends[r][0] * i + 127) / 255, (ends[r][1] * i + 127) / 255,
                                                (ends[r][2] * i + 127) / 255));
            const RECT b = box(r, l);
            EXPECT_TRUE(FillRect(dc, &b, brush));
            DeleteObject(brush);
          }
      });
      ASSERT_EQ(job.sheets.size(), 1u);
      double lightness[2][kRamps][kLevels];  // [model]
      for (int r = 0; r < kRamps; ++r)
        for (int l = 0; l < kLevels; ++l) {
          RECT b = box(r, l);
          InflateRect(&b, -kMargin, -kMargin);
          const zrkvjob::RegionCoverage cover = BoxInks(job.sheets[0], b);
          const double ink[4] = {cover.ink[0], cover.ink[1], cover.ink[2], cover.ink[3]};
          double lab[3];
          zrkv_printer_model::InkLab(ink, lab);
          lightness[0][r][l] = lab[0];
          lightness[1][r][l] = OwnModelLightness(ink);
          if (l == 0) {
            EXPECT_EQ(ink[0] + ink[1] + ink[2], 0) << "black off black toner";
          }
        }
      // The separation is made for the printer model; a printer that differs from it (the own
      // model's black toner is less steep near a solid) may see a little more.
      constexpr double kAllowed[2] = {1.0, 2.5};
      for (int model = 0; model < 2; ++model) {
        SCOPED_TRACE(model ? "the test's own ink model" : "the printer model");
        double largest = 0, darkest = 1000;
        for (int r = 0; r < kRamps; ++r) {
          double turnBack = 0, lightestSoFar = -1;
          int at = 0;
          for (int l = 0; l < kLevels; ++l) {
            const double v = lightness[model][r][l];
            if (lightestSoFar - v > turnBack) turnBack = lightestSoFar - v, at = levels[l];
            lightestSoFar = std::max(lightestSoFar, v);
            darkest = std::min(darkest, v);
          }
          EXPECT_LE(turnBack, kAllowed[model]) << "ramp to " << int(ends[r][0]) << "," << int(ends[r][1]) << ","
                                   << int(ends[r][2]) << " turns back at level " << at;
          largest = std::max(largest, turnBack);
        }
        const double black = lightness[model][0][0];
        EXPECT_LE(black, darkest + kAllowed[model]) << "black is not the darkest colour printed";
        if (Reporting())
          std::printf("%-14s %-6s %-17s black L* %.1f, darkest %.1f, largest turn back %.2f L*\n", setting.name,
                      bands ? "bands" : "planes", model ? "own ink model" : "printer model", black, darkest, largest);
      }
    }
  }
}

// One drawing, one ink, whichever way the driver renders it: what a chart draws with black text,
// dark red and green fills and lines of dark half-intensity pens prints with the same inks in
// page planes (the driver's own brushes) and in engine bands (the colour module on the band),
// with and without toner saving.
TEST_F(TonerBlackPrint, DarkLineTextAndFillColoursPrintTheSameInksInBothModes) {
  struct Mark {
    const char* what;
    COLORREF colour;
    int kind;  // 0 fill, 1 line, 2 text
  };
  const Mark marks[] = {{"dark red fill", RGB(128, 0, 0), 0},  {"dark green fill", RGB(0, 96, 0), 0},
                        {"navy pen", RGB(0, 0, 128), 1},       {"green pen", RGB(0, 128, 0), 1},
                        {"teal pen", RGB(0, 128, 128), 1},     {"maroon pen", RGB(128, 0, 0), 1},
                        {"dark grey text", RGB(48, 48, 48), 2}, {"maroon text", RGB(128, 0, 0), 2}};
  constexpr int kMarks = int(std::size(marks));
  auto box = [](int i) { return RECT{200, 200 + 160 * i, 1400, 320 + 160 * i}; };
  for (SHORT save : {SHORT(0), SHORT(1)}) {
    SCOPED_TRACE(save ? "toner saving" : "no toner saving");
    Inks printed[2][kMarks];
    for (int bands = 0; bands < 2; ++bands) {
      DriverDevmode dm = Devmode(kColorPrinter);
      dm.priv.TonerSave = save;
      ChooseMode(&dm, bands);
      const zrkvjob::DecodedJob job = PrintPage(kColorPrinter, dm, u"Chart", [&](HDC dc) {
        for (int i = 0; i < kMarks; ++i) {
          const RECT b = box(i);
          if (marks[i].kind == 0) {
            HBRUSH brush = CreateSolidBrush(marks[i].colour);
            EXPECT_TRUE(FillRect(dc, &b, brush));
            DeleteObject(brush);
          } else if (marks[i].kind == 1) {
            HPEN pen = CreatePen(PS_SOLID, 40, marks[i].colour);
            HGDIOBJ old = SelectObject(dc, pen);
            MoveToEx(dc, b.left, b.top + 60, nullptr);
            LineTo(dc, b.right, b.top + 60);
            SelectObject(dc, old);
            DeleteObject(pen);
          } else {
            DrawTextMark(dc, b, marks[i].colour);
          }
        }
      });
      ASSERT_EQ(job.sheets.size(), 1u);
      for (int i = 0; i < kMarks; ++i) {
        const zrkvjob::RegionCoverage cover = BoxInks(job.sheets[0], box(i));
        for (int p = 0; p < 4; ++p) printed[bands][i].ink[p] = cover.ink[p];
      }
    }
    for (int i = 0; i < kMarks; ++i) {
      SCOPED_TRACE(marks[i].what);
      if (Reporting())
        std::printf("%-16s planes C %.3f M %.3f Y %.3f K %.3f  bands C %.3f M %.3f Y %.3f K %.3f\n", marks[i].what,
                    printed[0][i].ink[0], printed[0][i].ink[1], printed[0][i].ink[2], printed[0][i].ink[3],
                    printed[1][i].ink[0], printed[1][i].ink[1], printed[1][i].ink[2], printed[1][i].ink[3]);
      EXPECT_GT(printed[0][i].Total(), 0.02);
      for (int p = 0; p < 4; ++p)
        EXPECT_NEAR(printed[0][i].ink[p], printed[1][i].ink[p], 0.01) << "planes and bands differ in " << "CMYK"[p];
    }
  }
}

// The rendering choices of the image page and the presets of the colour-matching information
// file, each printed from the package's own colour-matching data (the record file and the
// information file's hexadecimal records, put into the devmode as the sheet puts them) on a
// page of saturated colours, and judged against Automatic through the printer model: each
// choice prints its own colours, except the one that names what Automatic already does (the
// source gamma 2.2 of the colour data).
TEST_F(TonerBlackPrint, RenderingChoicesAndPresetsPrintTheirOwnColours) {
  // The primaries and secondaries and the hues between them at full saturation (the source
  // gamut's cusps), the same hues darker and lighter (its outline above and below the cusps),
  // and a colour well inside it.
  constexpr int kColours = 15, kPitch = 120, kSize = 100, kMargin = 8;
  const BYTE colours[kColours][3] = {{255, 0, 0},   {0, 255, 0},     {0, 0, 255},     {0, 255, 255},  {255, 0, 255},
                                     {255, 255, 0}, {255, 128, 0},   {0, 255, 128},   {128, 0, 255},  {128, 0, 0},
                                     {0, 96, 0},    {0, 0, 128},     {255, 128, 128}, {128, 255, 255}, {200, 90, 60}};
  const std::string records = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZVCCM050.BIN"}));
  const std::string info = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZRKVCCMI.INI"}));
  ASSERT_GE(records.size(), 5u * 256) << "the package ships no colour-matching record file";
  // A record's data into the devmode with its check byte, as the sheet copies it.
  auto put = [](BYTE* area, SHORT* length, const std::string& data) {
    ASSERT_LE(data.size(), 255u);
    std::memcpy(area, data.data(), data.size());
    area[data.size()] = ColorMatchCheckByte(std::span<const BYTE>(area, data.size()));
    *length = SHORT(data.size());
  };
  auto infoRecord = [&](const std::string& key) {
    const size_t at = info.find("\n" + key + "=");
    std::string bytes;
    if (at == std::string::npos) return bytes;
    for (size_t i = at + key.size() + 2; i + 1 < info.size() && std::isxdigit(BYTE(info[i])); i += 2)
      bytes.push_back(char(std::stoi(info.substr(i, 2), nullptr, 16)));
    return bytes;
  };
  struct Choice {
    const char* name;
    SHORT adjust, mode;
    int preset;  // the information file's ID, for adjust 3
    bool likeAutomatic;
  };
  const Choice choices[] = {{"Automatic", 0, 0, 0, true},
                            {"Perceptual", 1, 0, 0, false},
                            {"Saturation", 1, 1, 0, false},
                            {"Relative colorimetric", 1, 2, 0, false},
                            {"Absolute colorimetric", 1, 3, 0, false},
                            {"Printer matching", 1, 4, 0, false},
                            {"Vivid presentation", 3, 0, 1, false},
                            {"Natural photo", 3, 0, 2, false},
                            {"Office colours", 3, 0, 3, false},
                            {"Gamma 1.8", 3, 0, 11, false},
                            {"Gamma 2.2", 3, 0, 12, true}};
  std::vector<std::array<double, 3>> automatic;
  std::vector<std::vector<std::array<double, 3>>> all;
  auto meanDifference = [&](const std::vector<std::array<double, 3>>& a, const std::vector<std::array<double, 3>>& b,
                            double* largest) {
    double mean = 0;
    *largest = 0;
    for (int i = 0; i < kColours; ++i) {
      const double d = DeltaE00(a[size_t(i)].data(), b[size_t(i)].data());
      mean += d / kColours;
      *largest = std::max(*largest, d);
    }
    return mean;
  };
  for (const Choice& choice : choices) {
    SCOPED_TRACE(choice.name);
    DriverDevmode dm = Devmode(kColorPrinter);
    dm.priv.ColorOn = 1, dm.priv.ColorModeCode = 0, dm.priv.Switch692 = 1;
    dm.priv.ColorAdjust = choice.adjust;
    ChooseMode(&dm, false);
    if (choice.adjust == 1) {
      // Record k of the file is the choice the model data gives index k (Natural 0 .. sRGB 4).
      const std::string r = records.substr(256 * size_t(choice.mode), 256);
      put(dm.priv.ColorMatchCmdA, &dm.priv.ColorMatchCmdALength, r.substr(1, BYTE(r[0])));
      put(dm.priv.ColorMatchCmdB, &dm.priv.ColorMatchCmdBLength, r.substr(1, BYTE(r[0])));
      dm.priv.ColorMatchMode = choice.mode;
    } else if (choice.adjust == 3) {
      const std::string a = infoRecord("CCMNT" + std::to_string(choice.preset));
      const std::string b = infoRecord("CCMNV" + std::to_string(choice.preset));
      ASSERT_FALSE(a.empty());
      ASSERT_FALSE(b.empty());
      put(dm.priv.ColorMatchCmdA, &dm.priv.ColorMatchCmdALength, a);
      put(dm.priv.ColorMatchCmdB, &dm.priv.ColorMatchCmdBLength, b);
      dm.priv.CcmSettingKind = SHORT(choice.preset >= 11);
      dm.priv.CcmSettingNumber = SHORT(choice.preset);
    }
    const zrkvjob::DecodedJob job = PrintPage(kColorPrinter, dm, u"Choices", [&](HDC dc) {
      for (int i = 0; i < kColours; ++i) {
        HBRUSH brush = CreateSolidBrush(RGB(colours[i][0], colours[i][1], colours[i][2]));
        const RECT b = {200 + i * kPitch, 200, 200 + i * kPitch + kSize, 200 + kSize};
        EXPECT_TRUE(FillRect(dc, &b, brush));
        DeleteObject(brush);
      }
    });
    ASSERT_EQ(job.sheets.size(), 1u);
    std::vector<std::array<double, 3>> printed(kColours);
    for (int i = 0; i < kColours; ++i) {
      const RECT b = {200 + i * kPitch + kMargin, 200 + kMargin, 200 + i * kPitch + kSize - kMargin,
                      200 + kSize - kMargin};
      const zrkvjob::RegionCoverage cover = BoxInks(job.sheets[0], b);
      const double ink[4] = {cover.ink[0], cover.ink[1], cover.ink[2], cover.ink[3]};
      zrkv_printer_model::InkLab(ink, printed[size_t(i)].data());
    }
    if (automatic.empty()) automatic = printed;
    double largest = 0;
    const double mean = meanDifference(automatic, printed, &largest);
    double chroma = 0, lightness = 0;
    for (const auto& lab : printed) chroma += std::hypot(lab[1], lab[2]) / kColours, lightness += lab[0] / kColours;
    if (Reporting())
      std::printf("%-22s against Automatic: mean %.2f dE00, largest %.2f; mean C* %.1f, L* %.1f\n", choice.name, mean,
                  largest, chroma, lightness);
    if (choice.likeAutomatic) {
      EXPECT_LT(largest, 0.5);
    } else {
      EXPECT_GT(mean, 1.0) << "prints as Automatic";
    }
    all.push_back(printed);
  }
  // And no two choices of their own print alike.
  for (size_t a = 0; a < all.size(); ++a)
    for (size_t b = a + 1; b < all.size(); ++b) {
      if (choices[a].likeAutomatic || choices[b].likeAutomatic) continue;
      double largest = 0;
      const double mean = meanDifference(all[a], all[b], &largest);
      if (Reporting()) std::printf("  %-22s against %-22s: mean %.2f dE00\n", choices[a].name, choices[b].name, mean);
      EXPECT_GT(mean, 0.5) << choices[a].name << " and " << choices[b].name << " print alike";
    }
}

}  // namespace
}  // namespace document_test
