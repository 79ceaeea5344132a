// The colour-matching engine on the colour-data stand-in: its lifetime, configuration failures,
// special codes, output clamping and the choice of separation output.
#include "ccm_engine.h"

#include <gtest/gtest.h>
#include <temp_root.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const char* kHostDir = "C/Windows/System32/spool/drivers/x64/3/";
const char* kLibraryPath = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKWCMDT.DLL";

class CcmEngineTest : public testing::Test {
 protected:
  // The host path under the temporary root and kLibraryPath name the same file, so the engine
  // finds the copy through its Windows path. Overwriting lets a test call this again after SetUp
  // to swap in another library.
  void Install(const char* library) {
    std::filesystem::create_directories(root_.HostPath(kHostDir));
    std::filesystem::copy_file(library, root_.HostPath(zrkv_test::Joined({kHostDir, "ZRKWCMDT.DLL"})),
                               std::filesystem::copy_options::overwrite_existing);
    SetColorDataDllPath(kLibraryPath);
  }
  void SetUp() override { Install(ZRKV_COLOUR_DATA_LIBRARY); }
  // The engine, the environment variable and the library path all outlive a test object, so each
  // is reset here; a leftover variable would make the library refuse calls in the next test.
  void TearDown() override {
    CcmDeleteEngine();
    unsetenv("ZRKWCMDT_TEST");
    SetColorDataDllPath("");
  }
  // The configuration the transform builder asks for: general slot, 600 dpi class, four colours.
  static bool Configure(CcmEngine* e, int32_t outputMode = 4) {
    // The result is true on failure, so a working setup reads ASSERT_FALSE(Configure(e)).
    return CcmEngineConfigure(e, nullptr, CcmSelectParamMode(0, 0), 0, 1, 0, 1, outputMode, 0);
  }

  zrkv_test::TempSystemRoot root_;
};

TEST(CcmSelectParamMode, Table) {
  // Columns follow this order and rows are types 0 to 4: type 2 with kind 3 expects
  // expected[2][3], which is 2. Kind -1, like type -1 below, ends at mode 2.
  const int32_t kinds[] = {0, 1, 2, 3, -1};
  const int32_t expected[5][5] = {{0, 1, 1, 2, 2}, {0, 0, 0, 2, 2}, {1, 1, 1, 2, 2}, {1, 0, 0, 2, 2}, {2, 2, 2, 2, 2}};
  for (int type = 0; type < 5; ++type)
    for (int k = 0; k < 5; ++k) EXPECT_EQ(CcmSelectParamMode(type, kinds[k]), expected[type][k]) << type << "," << k;
  EXPECT_EQ(CcmSelectParamMode(-1, 0), 2);
}

TEST(CcmOutputByte, ClampsAndRounds) {
  // Halves go up: 0.5 gives 1 and 254.5 gives 255, where rounding to even would give 0 and 254.
  // NaN must land on 0, so it needs its own case beside the two infinities.
  const struct { float in; int out; } cases[] = {{-1.0f, 0},   {NAN, 0},      {0.0f, 0},    {0.49f, 0}, {0.5f, 1},
                                                 {254.49f, 254}, {254.5f, 255}, {255.0f, 255}, {300.0f, 255},
                                                 {INFINITY, 255}, {-INFINITY, 0}};
  for (const auto& c : cases) EXPECT_EQ(CcmOutputByte(c.in), c.out) << c.in;
}

TEST_F(CcmEngineTest, OneEngineUntilDeleted) {
  CcmEngine* first = CcmGetEngine();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CcmGetEngine(), first);
  EXPECT_EQ(GetHueAdjustmentSet(), first->hueAdjustments());
  CcmDeleteEngine();
  // Deleting an engine directly clears the reference too.
  CcmEngine* second = CcmGetEngine();
  ASSERT_NE(second, nullptr);
  delete second;
  // The address is not compared with the deleted engine's, because the allocator may hand the same
  // one out again. That the new engine can be configured is the evidence that no stale pointer
  // came back.
  CcmEngine* third = CcmGetEngine();
  ASSERT_NE(third, nullptr);
  EXPECT_FALSE(Configure(third));
}

TEST_F(CcmEngineTest, FailuresOfTheLibrary) {
  SetColorDataDllPath("");
  EXPECT_EQ(CcmGetEngine(), nullptr);
  SetColorDataDllPath(kLibraryPath);

  // Each refusal of the library fails the configuration, and the engine evaluates nothing.
  const char* envs[] = {"noinst", "null:stGetCCMPARAM", "null:stGetCCMLUT", "null:stGetOTHERTBL", "wrongmarker"};
  for (const char* env : envs) {
    // The variable is set before the engine is obtained, and the engine is deleted at the end of
    // each round, so one refusal cannot carry over into the next. The first round sees
    // "strict,noinst".
    setenv("ZRKWCMDT_TEST", (std::string("strict,") + env).c_str(), 1);
    CcmEngine* e = CcmGetEngine();
    ASSERT_NE(e, nullptr) << env;
    EXPECT_TRUE(Configure(e)) << env;
    EXPECT_EQ(e->enabledMapper, nullptr) << env;
    CcmDeleteEngine();
  }
  unsetenv("ZRKWCMDT_TEST");
  EXPECT_TRUE(CcmEngineConfigure(nullptr, nullptr, 0, 0, 1, 0, 1, 4, 0));
}

TEST_F(CcmEngineTest, LibraryLackingAProcedure) {
  // This replaces the library SetUp installed. The engine is still created; the lack only shows as
  // a failed configuration.
  Install(ZRKV_COLOUR_DATA_LACKING);
  CcmEngine* e = CcmGetEngine();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(Configure(e));
}

TEST_F(CcmEngineTest, InksAtTheGridNodes) {
  setenv("ZRKWCMDT_TEST", "strict", 1);
  CcmEngine* e = CcmGetEngine();
  ASSERT_NE(e, nullptr);
  ASSERT_FALSE(Configure(e));
  // Nodes lie at 0, 16, ... 240 and 255. The last is a special case because 16 * 16 = 256 would
  // wrap to 0 in a byte and turn white into black.
  auto node = [](int n) { return uint8_t(n == 16 ? 255 : 16 * n); };
  int inked = 0;
  for (int r = 0; r < 17; ++r)
    for (int g = 0; g < 17; ++g)
      for (int b = 0; b < 17; ++b) {
        const uint8_t rgb[3] = {node(r), node(g), node(b)};
        uint8_t out[4];
        CcmEngineEvaluateBytes(e, rgb, out);
        const int total = out[0] + out[1] + out[2] + out[3];
        if (total) ++inked;
        if (r == 16 && g == 16 && b == 16) {
          EXPECT_EQ(total, 0) << "white takes no ink";
        }
      }
  // Of the 4913 nodes only white may stay without ink, so 4912 are expected; a second blank node
  // would fail here even though the check on white passes.
  EXPECT_EQ(inked, 17 * 17 * 17 - 1);
  uint8_t black[4];
  const uint8_t zero[3] = {0, 0, 0};
  CcmEngineEvaluateBytes(e, zero, black);
  EXPECT_GT(black[3], 128);
}

TEST_F(CcmEngineTest, SpecialCodesOfFullSecondaries) {
  CcmEngine* e = CcmGetEngine();
  ASSERT_NE(e, nullptr);
  ASSERT_FALSE(Configure(e));
  HueAdjustmentSet* set = e->hueAdjustments();
  ASSERT_NE(set, nullptr);
  // A status of the mapper is the code: white is the mapper's white.
  const uint8_t white[3] = {255, 255, 255};
  float values[4];
  // The mapper is still enabled here, so its status 1 is returned ahead of the secondary codes;
  // white gets 21 below once the mapper is gone.
  EXPECT_EQ(CcmEngineEvaluate(e, white, values), 1);
  // Without a mapper status, full secondaries get their codes while their hue entry is neutral.
  e->enabledMapper = nullptr;
  // Only the two full channels matter: 254, 255, 255 still gets 23. White has all three pairs full
  // and gets 21, so red with green is decided first.
  const struct { uint8_t rgb[3]; int entry; int32_t code; } cases[] = {
      {{255, 255, 0}, 0, 21}, {{255, 255, 255}, 0, 21}, {{0, 255, 255}, 1, 23},
      {{255, 0, 255}, 2, 25}, {{254, 255, 255}, 1, 23}};
  for (const auto& c : cases) {
    set->hueShift[c.entry] = 0.0f;
    set->exponent[c.entry] = 0.0f;
    set->sextantMode[c.entry] = 8;
    EXPECT_EQ(CcmEngineEvaluate(e, c.rgb, values), c.code) << int(c.rgb[0]) << "," << int(c.rgb[2]);
    // Mode 4 alone, then exponent 0.5 alone, must each drop the code to 0. The other setting is
    // put back to neutral in between, so that a failure points to one condition.
    set->sextantMode[c.entry] = 4;
    EXPECT_EQ(CcmEngineEvaluate(e, c.rgb, values), 0);
    set->sextantMode[c.entry] = 8;
    set->exponent[c.entry] = 0.5f;
    EXPECT_EQ(CcmEngineEvaluate(e, c.rgb, values), 0);
    set->exponent[c.entry] = 0.0f;
  }
  // Green one step below full leaves no complete pair, so there is no code even though the hue
  // entries are neutral again.
  const uint8_t almost[3] = {255, 254, 0};
  EXPECT_EQ(CcmEngineEvaluate(e, almost, values), 0);
}

TEST_F(CcmEngineTest, OutputModeThreePicksTheThreeValueOutput) {
  CcmEngine* e = CcmGetEngine();
  ASSERT_NE(e, nullptr);
  // The same engine is configured three times without being deleted, so the switch from mode 3
  // back to the four-value output is covered too. Mode 0 stands for the modes other than 3 and 4.
  for (int32_t mode : {3, 4, 0}) {
    ASSERT_FALSE(Configure(e, mode)) << mode;
    EXPECT_EQ(e->outputMode, mode);
    const bool three = dynamic_cast<SeparationOutput3*>(e->activeOutput()) != nullptr;
    EXPECT_EQ(three, mode == 3) << mode;
    // Full red+green keeps only the kept colorant of the active output's rule.
    uint8_t yellow[4];
    const uint8_t rgb[3] = {255, 255, 0};
    CcmEngineEvaluateBytes(e, rgb, yellow);
    EXPECT_GT(yellow[0] + yellow[1] + yellow[2] + yellow[3], 0) << mode;
  }
}

}  // namespace
