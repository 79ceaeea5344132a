// BuildDefaultDevmode of the installed models, byte for byte, and the routines that keep derived
// fields in step.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "devmode_dump.h"
#include "devmode_fixture.h"

namespace settings_test {
namespace {

// The golden files lie in the source tree, reached from the data directory, so an update changes
// the files there.
std::string GoldenPath(const char* name) {
  return zrkv_test::Joined({ZRKV_DATA_DIR, "/../settings/tests/golden/", name});
}

// Compares the dump with the golden file line by line; ZRKV_UPDATE_GOLDEN=1 rewrites the file.
void ExpectGolden(const std::string& dump, const char* name, const std::string& title) {
  const std::string path = GoldenPath(name);
  // The two heading lines are part of the comparison, so a changed title needs new golden files as
  // well.
  const std::string text = "# " + title +
                           "\n# record offset, private offset, field, bytes as stored (little-endian), value\n" + dump;
  // Any value of the variable counts, 0 included, and such a run compares nothing.
  if (std::getenv("ZRKV_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  const std::string golden = ReadHostFile(path);
  ASSERT_FALSE(golden.empty()) << "missing " << path;
  std::istringstream a(golden), b(text);
  std::string la, lb;
  int line = 0;
  while (true) {
    // Both texts are read before either result is tested, which keeps them on the same line.
    // Differing lines do not stop the loop, so one run shows them all up to the end of the shorter
    // text.
    const bool ga = bool(std::getline(a, la)), gb = bool(std::getline(b, lb));
    ++line;
    if (!ga && !gb) break;
    EXPECT_EQ(la, lb) << name << " line " << line;
    if (!ga || !gb) break;
  }
}

class DefaultDevmodeTest : public DevmodeFixture {};

TEST_F(DefaultDevmodeTest, EachInstalledModelGivesItsGoldenDefault) {
  struct Case {
    const char16_t* model;
    const char* golden;
  };
  for (const Case& c : {Case{kColourModel, "default_C3520.txt"}, Case{kMonoModel, "default_M2210.txt"}}) {
    DriverDevmode dm;
    ASSERT_EQ(BuildDefaultDevmode(&dm, FindPrinterInfo(c.model), u"Test printer", c.model), 1);
    // This check also guards a run that rewrites the golden files, where the dump is compared with
    // nothing.
    EXPECT_EQ(CheckDevmodeInvariants(dm, false), nullptr) << c.golden;
    ExpectGolden(DumpDevmode(dm), c.golden,
                 "Default devmode of " + Narrow(c.model) + " for the printer \"Test printer\" (BuildDefaultDevmode)");
  }
}

TEST_F(DefaultDevmodeTest, ColourModelDefaultsToColour) {
  const DriverDevmode dm = Default(kColourModel);
  EXPECT_EQ(dm.dm.dmColor, DMCOLOR_COLOR);
  EXPECT_EQ(dm.priv.ColorOn, 1);
  EXPECT_EQ(dm.priv.ColorModeCode, 3);
}

// A monochrome model whose files ask for colour gets monochrome in every default, the first one
// after loading included.
TEST_F(DefaultDevmodeTest, MonochromeModelIsMonochromeFromTheFirstDefault) {
  WriteDriverFile("ZRKVM22C.INI", "[VERSION]\nVer=2\n[APCOLOR]\nUDfColor=1\n[COLORMODE]\nUDcolormode=0\n");
  ASSERT_EQ(LoadModelData(kMonoModel, nullptr, TRUE), 0);
  // Makes sure the file's wish for colour has been loaded. Without this the test could pass merely
  // because the new file was not read.
  ASSERT_EQ(FindUserDefaults(kMonoModel)->UDcolormode, 0);
  // Two rounds, as the first default after loading must not differ from a later one.
  for (int i = 0; i < 2; ++i) {
    const DriverDevmode dm = Default(kMonoModel);
    EXPECT_EQ(dm.dm.dmColor, DMCOLOR_MONOCHROME) << "default " << i;
    EXPECT_EQ(dm.priv.ColorOn, 0);
    EXPECT_EQ(dm.priv.ColorModeCode, 0);
  }
}

// Media index 16 does not fit a nibble; the default keeps media 0 rather than spilling into the
// second nibble.
TEST_F(DefaultDevmodeTest, ADefaultMediaAboveFifteenIsNotSpilled) {
  // The order key 0 picks the first list item, row 8, and the assertion below shows that this row
  // has the id 16. That is 0x10, whose only set bit would land in the second nibble.
  WriteDriverFile("ZRKVC35C.INI", "[VERSION]\nVer=2\n[PRINTERINFO]\nMediaType=8,0\nMediatypeOrder=0\n");
  ASSERT_EQ(LoadModelData(kColourModel, nullptr, TRUE), 0);
  PrinterInfo* info = FindPrinterInfo(kColourModel);
  ASSERT_EQ(GetMediaIdByRow(info, 0), 16);
  const DriverDevmode dm = Default(kColourModel);
  EXPECT_EQ(dm.priv.MediaNibbles, 0);
}

TEST_F(DefaultDevmodeTest, MissingModelOrArgumentsFailCleanly) {
  DriverDevmode dm;
  // Fills the record with a pattern, so that a dmSize of 0 afterwards proves the failed call wrote
  // it.
  std::memset(&dm, 0xAB, sizeof dm);
  // The printer info is valid here and only the model name is unknown, so the failure comes from
  // the name.
  EXPECT_EQ(BuildDefaultDevmode(&dm, colourInfo_, u"P", u"No such model"), 0);
  EXPECT_EQ(dm.dm.dmSize, 0);
  EXPECT_EQ(BuildDefaultDevmode(&dm, nullptr, u"P", kColourModel), 0);
  EXPECT_EQ(BuildDefaultDevmode(nullptr, colourInfo_, u"P", kColourModel), 0);
  // Names longer than the fields are cut to 31 characters.
  ASSERT_EQ(BuildDefaultDevmode(&dm, colourInfo_, u"A printer name of more than thirty-one characters", kColourModel), 1);
  EXPECT_EQ(std::u16string(dm.dm.dmDeviceName), u"A printer name of more than thi");
}

TEST_F(DefaultDevmodeTest, PrinterDefaultTakesTheModelFromTheDriver) {
  InstallPrinter(u"Mono printer", kMonoModel);
  DriverDevmode dm;
  ASSERT_EQ(BuildPrinterDefaultDevmode(&dm, u"Mono printer", printer_), 1);
  EXPECT_EQ(std::u16string(dm.priv.ModelName), kMonoModel);
  EXPECT_EQ(std::u16string(dm.dm.dmDeviceName), u"Mono printer");
  const DriverDevmode direct = Default(kMonoModel);
  // Only the private parts are compared as a whole; the device name in the public part was checked
  // by itself above.
  EXPECT_EQ(std::memcmp(&dm.priv, &direct.priv, sizeof dm.priv), 0);
  EXPECT_EQ(BuildPrinterDefaultDevmode(&dm, u"x", reinterpret_cast<HANDLE>(0x4321)), 0);
}

// In these cases the code bits 0x1, 0x2 and 0x4 give the levels 1, 0 and 3. Bit 0x10 raises
// BlackFinish from 1 to 2, and 0x100 turns on MultiColorRop. Code 0x101 ends with the same
// BlackFinish and level as 0x2.
TEST(BlackFinishFields, FollowTheCode) {
  struct Case {
    WORD code;
    SHORT colorModeCode, halftone;
    SHORT multiColorRop, blackFinish, level;
  };
  // BlackFinish starts at 7 to show where it is left unchanged.
  const Case cases[] = {
      {0x1, 3, 0, 0, 1, 1},     {0x4, 3, 0, 0, 0, 3},     {0x2, 3, 0, 0, 1, 0},
      {0x0, 3, 0, 0, 7, 0},     {0x11, 3, 0, 0, 2, 1},    {0x24, 3, 0, 0, 0, 3},
      {0x101, 3, 0, 1, 1, 0},   // multi-colour with level 1 becomes level 2
      {0x1, 0, 2, 1, 1, 0},     // monochrome halftone 2 adds multi-colour
      {0x101, 0, 2, 1, 1, 0},   // and keeps it when it is there already
      {0x104, 3, 0, 1, 0, 3},
  };
  for (const Case& c : cases) {
    DriverPrivate p{};
    p.BlackFinishCode = c.code;
    p.ColorModeCode = c.colorModeCode;
    p.Halftone = c.halftone;
    p.BlackFinish = 7;
    UpdateBlackFinishFields(&p);
    // The code is printed in hex so that a failure can be found in the table above.
    EXPECT_EQ(p.MultiColorRop, c.multiColorRop) << std::hex << c.code;
    EXPECT_EQ(p.BlackFinish, c.blackFinish) << std::hex << c.code;
    EXPECT_EQ(p.BlackFinishLevel, c.level) << std::hex << c.code;
    // The fields are derived from the code and never the other way round, so the code must come
    // out unchanged.
    EXPECT_EQ(p.BlackFinishCode, c.code);
  }
}

TEST_F(DefaultDevmodeTest, CollateAndIcmRoutines) {
  DriverDevmode dm = Default();
  // Cleared first, so that finding the bit set later shows the routine sets it.
  dm.dm.dmFields &= ~DWORD(DM_COLLATE);
  const SHORT five = 5, one = 1;
  // A value other than 0 and 1 is stored as 0.
  SetDevmodeCollate(&dm, &dm.priv, &five);
  EXPECT_EQ(dm.priv.Collate, 0);
  EXPECT_TRUE(dm.dm.dmFields & DM_COLLATE);
  SetDevmodeCollate(&dm, &dm.priv, &one);
  EXPECT_EQ(dm.dm.dmCollate, 1);
  dm.priv.Collate = 0;
  // With a null pointer the private Collate is the source. It was just set to 0 while dmCollate
  // still held 1, so the 0 expected next can only come from this call.
  SetDevmodeCollate(&dm, &dm.priv, nullptr);
  EXPECT_EQ(dm.dm.dmCollate, 0);

  UserDefaults* ud = FindUserDefaults(kColourModel);
  // Written straight into the loaded defaults. The values 3 and 2 differ from each other, so a
  // mix-up of method and intent would show.
  ud->UDICMMethod = 3;
  ud->UDICMIntent = 2;
  dm.priv.ColorOn = 1;
  dm.priv.Switch692 = 1;
  dm.priv.ColorAdjust = 2;
  EXPECT_EQ(ApplyIcmSettings(&dm, colourInfo_), 0);
  EXPECT_EQ(dm.dm.dmFields & DRIVER_ICM_FIELDS, DRIVER_ICM_FIELDS);
  EXPECT_EQ(dm.dm.dmICMMethod, 3u);
  EXPECT_EQ(dm.dm.dmICMIntent, 2u);
  // Only ColorAdjust changes between the two calls, so it alone decides that the ICM fields are
  // withdrawn and the method goes back to 0.
  dm.priv.ColorAdjust = 1;
  ApplyIcmSettings(&dm, colourInfo_);
  EXPECT_EQ(dm.dm.dmFields & DRIVER_ICM_FIELDS, 0u);
  EXPECT_EQ(dm.dm.dmICMMethod, 0u);
  // Without a model nothing changes.
  dm.dm.dmICMMethod = 9;
  ApplyIcmSettings(&dm, nullptr);
  EXPECT_EQ(dm.dm.dmICMMethod, 9u);
}

}  // namespace
}  // namespace settings_test
