// What the colour-matching engine's separations print, judged through the colour-data stand-in's
// printer model: greys stay neutral and graded, and a darker colour never prints lighter, on
// three-colour and four-colour output alike.
#include "ccm_engine.h"

#include <gtest/gtest.h>
#include <temp_root.h>
#include <zrkv_printer_model.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Rgb {
  int r, g, b;
};

struct Printed {
  std::array<int, 4> ink;
  double lab[3];
};

class PrintedColour : public testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    const char* dir = "C/Windows/System32/spool/drivers/x64/3/";
    std::filesystem::create_directories(root_.HostPath(dir));
    std::filesystem::copy_file(ZRKV_COLOUR_DATA_LIBRARY, root_.HostPath(zrkv_test::Joined({dir, "ZRKWCMDT.DLL"})),
                               std::filesystem::copy_options::overwrite_existing);
    SetColorDataDllPath("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKWCMDT.DLL");
    engine_ = CcmGetEngine();
    ASSERT_NE(engine_, nullptr);
    // The general slot at 600 dpi, as the transform builder configures it.
    ASSERT_FALSE(CcmEngineConfigure(engine_, nullptr, CcmSelectParamMode(0, 0), 0, 1, 0, 1, GetParam(), 0));
  }
  void TearDown() override {
    CcmDeleteEngine();
    SetColorDataDllPath("");
  }

  Printed Print(Rgb c) const {
    const uint8_t rgb[3] = {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)};
    uint8_t out[4];
    CcmEngineEvaluateBytes(engine_, rgb, out);
    Printed p;
    double ink[4];
    for (int i = 0; i < 4; ++i) p.ink[size_t(i)] = out[i], ink[i] = out[i] / 255.0;
    if (GetParam() == 3) ink[3] = 0;  // three outputs: the fourth value is not an ink
    zrkv_printer_model::InkLab(ink, p.lab);
    return p;
  }

  zrkv_test::TempSystemRoot root_;
  CcmEngine* engine_ = nullptr;
};

TEST_P(PrintedColour, GreysAreNeutralAndGraded) {
  double previous = -1;
  for (int v = 0; v <= 256; v += 16) {
    const int g = std::min(v, 255);
    const Printed p = Print({g, g, g});
    SCOPED_TRACE("grey " + std::to_string(g) + ": L* " + std::to_string(p.lab[0]) + " a* " +
                 std::to_string(p.lab[1]) + " b* " + std::to_string(p.lab[2]));
    if (v == 0) {
      // Black: four-colour output prints it on black alone; three-colour output gives the full
      // process inks, which the renderer puts on black.
      const std::array<int, 4> black = GetParam() == 4 ? std::array<int, 4>{0, 0, 0, 255}
                                                       : std::array<int, 4>{255, 255, 255, 0};
      EXPECT_EQ(p.ink, black);
    } else {
      EXPECT_GT(p.lab[0], previous);
      EXPECT_LE(p.lab[0] - previous, 20);
      EXPECT_LE(std::abs(p.lab[1]), 5);
      EXPECT_LE(std::abs(p.lab[2]), 9);
      if (GetParam() == 3) {
        EXPECT_EQ(p.ink[3], 0);
      }
    }
    if (v == 16) {
      EXPECT_LT(p.lab[0], 55);
    }
    if (v == 256) {
      EXPECT_GT(p.lab[0], 97);
    }
    previous = p.lab[0];
  }
}

// Along a ramp from a colour to black (within 2 L*, about what an eye tells apart on paper), and
// among the colour test page's bars and dark primaries, a colour of lower CIE lightness never
// prints lighter than one of higher (bars more than 5 L* apart).
TEST_P(PrintedColour, DarkerNeverPrintsLighter) {
  const Rgb ends[] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {255, 0, 0},
                      {0, 255, 0},   {0, 0, 255},   {0x80, 0x60, 0x20}, {255, 255, 255}};
  for (const Rgb& e : ends) {
    double previous = 1000;
    for (int i = 0; i <= 12; ++i) {
      const double t = 1 - i / 12.0;
      const Rgb c = {int(std::lround(e.r * t)), int(std::lround(e.g * t)), int(std::lround(e.b * t))};
      const Printed p = Print(c);
      EXPECT_LE(p.lab[0], previous + 2) << c.r << "," << c.g << "," << c.b;
      previous = p.lab[0];
    }
  }
  const Rgb bars[] = {{0, 0xA0, 0xE0}, {0xE0, 0, 0x80}, {0xFF, 0xE0, 0},    {0xD0, 0x20, 0x20},
                      {0x20, 0xA0, 0x40}, {0x20, 0x40, 0xC0}, {0x80, 0x80, 0x80}, {0, 0, 0},
                      {40, 0, 0},      {0, 40, 0},      {0, 0, 40},         {0x40, 0x40, 0x40}};
  for (const Rgb& a : bars)
    for (const Rgb& b : bars) {
      const double la = zrkv_printer_model::SrgbLightness(a.r, a.g, a.b);
      const double lb = zrkv_printer_model::SrgbLightness(b.r, b.g, b.b);
      if (la + 5 > lb) continue;
      EXPECT_LT(Print(a).lab[0], Print(b).lab[0]) << a.r << "," << a.g << "," << a.b << " (L* " << la << ") against "
                                                  << b.r << "," << b.g << "," << b.b << " (L* " << lb << ")";
    }
  if (getenv("ZRKV_PRINTED_COLOUR_REPORT"))
    for (const Rgb& a : bars) {
      const Printed p = Print(a);
      std::printf("%3d,%3d,%3d asks L* %5.1f prints %3d %3d %3d %3d L* %5.1f a* %6.1f b* %6.1f\n", a.r, a.g, a.b,
                  zrkv_printer_model::SrgbLightness(a.r, a.g, a.b), p.ink[0], p.ink[1], p.ink[2], p.ink[3], p.lab[0],
                  p.lab[1], p.lab[2]);
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, PrintedColour, testing::Values(3, 4),
                         [](const testing::TestParamInfo<int32_t>& i) {
                           return i.param == 3 ? std::string("ThreeColour") : std::string("FourColour");
                         });

}  // namespace
