// The colour-data library through the binding, loaded by full path in a temporary system root,
// and the black and ink-limit tables taken from it.
#include "black_table.h"
#include "colour_data_module.h"
#include "colour_maths.h"
#include "white_stages.h"

#include <gtest/gtest.h>
#include <zrkv_printer_model.h>
#include <temp_root.h>
#include <zrkv/module.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kHostDir = "C/Windows/System32/spool/drivers/x64/3/";
constexpr const char* kLibraryPath = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKWCMDT.DLL";

constexpr const char* kProcedures[] = {"getinst", "delinst", "stGetCCMPARAM", "stGetCCMLUT", "stGetOTHERTBL",
                                       "stGetBKTBL", "stGetFILTERCONF", "stGetDATARF_C", "stGetGRADATDENSITY",
                                       "stGetTARGETDENSITY", "stGetCONVERT"};

class ColourData : public testing::Test {
 protected:
  void SetUp() override { Install(ZRKV_COLOUR_DATA_LIBRARY); }
  void Install(const char* build) {
    std::filesystem::create_directories(root_.HostPath(kHostDir));
    std::filesystem::copy_file(build, root_.HostPath(zrkv_test::Joined({kHostDir, "ZRKWCMDT.DLL"})),
                               std::filesystem::copy_options::overwrite_existing);
    SetColorDataDllPath(kLibraryPath);
    // Strict: a query outside an instance, or an instance left open at unload, aborts.
    setenv("ZRKWCMDT_TEST", "strict", 1);
  }
  void TearDown() override {
    if (held_) FreeLibrary(held_);
    unsetenv("ZRKWCMDT_TEST");
    SetColorDataDllPath("");
  }
  // A reference of the test's own, so that the users' loads and frees show in its count.
  HMODULE Hold() {
    held_ = LoadLibraryA(kLibraryPath);
    EXPECT_NE(held_, nullptr);
    return held_;
  }

  zrkv_test::TempSystemRoot root_;
  HMODULE held_ = nullptr;
};

template <typename T>
T Field(const uint8_t* b, size_t offset) {
  return ReadBlockField<T>(b, offset);
}

TEST_F(ColourData, ExportsExactlyTheInterface) {
  HMODULE m = Hold();
  for (const char* name : kProcedures) EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
  for (const char* name : {"FillLutBlock", "Separate", "SolveCmy", "g_open"}) EXPECT_EQ(GetProcAddress(m, name), nullptr);
  FreeLibrary(m);
  held_ = nullptr;
  // The build without stGetOTHERTBL under the same name.
  Install(ZRKV_COLOUR_DATA_LACKING);
  m = Hold();
  for (const char* name : kProcedures)
    EXPECT_EQ(GetProcAddress(m, name) == nullptr, std::string(name) == "stGetOTHERTBL") << name;
}

TEST_F(ColourData, BlocksHaveTheirSizesAndHoldTogether) {
  ColorDataModule library;
  ASSERT_TRUE(library.Loaded());
  ColorDataInstance inst(library);
  ASSERT_TRUE(inst);
  const uint8_t* param = library.CcmParam(inst.get(), 0);
  const uint8_t* lut = library.CcmLut(inst.get(), 0, 1, 0, 1, 4, 0);
  const uint8_t* other = library.OtherTable(inst.get());
  ASSERT_TRUE(param && lut && other);
  EXPECT_EQ(Field<uint32_t>(param, 64), kCcmParamMarker);
  EXPECT_EQ(Field<uint32_t>(lut, 64), kCcmParamMarker);
  EXPECT_FLOAT_EQ(Field<float>(param, 8), 2.2f);
  EXPECT_EQ(library.CcmParam(inst.get(), 3), nullptr);
  // Static per selector: the same block again.
  EXPECT_EQ(library.CcmLut(inst.get(), 0, 1, 0, 1, 4, 0), lut);
  // The whole minimum sizes are readable (the sanitizer build checks the last byte).
  volatile uint8_t last = lut[kCcmLutBlockMinBytes - 1] + other[kOtherTableMinBytes - 1];
  (void)last;

  // Axes ascend evenly over L 0..100, a and b -121..132, with the neutral axis on node 11.
  for (size_t axis = 0; axis < 3; ++axis) {
    const float first = Field<float>(lut, kCcmLutAxisOffset[axis]);
    EXPECT_EQ(first, axis == 0 ? 0.0f : -121.0f);
    for (int i = 1; i < kCcmLutGridNodes; ++i)
      EXPECT_LT(Field<float>(lut, kCcmLutAxisOffset[axis] + 4 * (i - 1)), Field<float>(lut, kCcmLutAxisOffset[axis] + 4 * i));
    EXPECT_EQ(Field<float>(lut, kCcmLutAxisOffset[axis] + 4 * 23), axis == 0 ? 100.0f : 132.0f);
    if (axis) {
      EXPECT_EQ(Field<float>(lut, kCcmLutAxisOffset[axis] + 4 * 11), 0.0f);
    }
  }
  // The grid: paper white takes no ink, the neutral axis takes less ink the lighter it is, black
  // comes in at the dark end (where the ink limit holds the total), and no node passes the ink limit.
  auto node = [&](int l, int a, int b) { return lut + kCcmLutGridOffset + 4 * ((l * 24 + a) * 24 + b); };
  const uint8_t* white = node(23, 11, 11);
  EXPECT_EQ(white[0] + white[1] + white[2] + white[3], 0);
  auto total = [](const uint8_t* n) { return n[0] + n[1] + n[2] + n[3]; };
  for (int l = 1; l < 24; ++l) {
    EXPECT_GE(node(l - 1, 11, 11)[3], node(l, 11, 11)[3]) << l;
    if (l >= 10) {
      EXPECT_GT(total(node(l - 1, 11, 11)), total(node(l, 11, 11))) << l;
    }
  }
  EXPECT_GT(node(0, 11, 11)[3], 200);
  // Four colours end in black toner alone, which is also special code -1's colour.
  EXPECT_EQ(memcmp(node(0, 11, 11), lut + kCcmLutCodeMinus1ColourOffset, 4), 0);
  EXPECT_EQ(node(0, 11, 11)[0] + node(0, 11, 11)[1] + node(0, 11, 11)[2], 0);
  // Three colours have a grid of their own, in which the process inks carry the darkness.
  const uint8_t* three = library.CcmLut(inst.get(), 0, 1, 0, 1, 3, 0);
  ASSERT_NE(three, nullptr);
  EXPECT_NE(three, lut);
  for (int i = 0; i < 24 * 24 * 24; ++i) ASSERT_EQ(three[kCcmLutGridOffset + 4 * i + 3], 0) << i;
  const uint8_t* threeBlack = three + kCcmLutGridOffset + 4 * (11 * 24 + 11);
  EXPECT_GT(threeBlack[0] + threeBlack[1] + threeBlack[2], 600);
  for (int i = 0; i < 24 * 24 * 24; ++i) {
    const uint8_t* n = lut + kCcmLutGridOffset + 4 * i;
    ASSERT_LE(n[0] + n[1] + n[2] + n[3], int(2.8 * 255 + 2)) << i;
  }

  // The boundary in Lab against the separation white: the axis runs from white to black, and
  // every ring runs once around in increasing hue.
  float paper[3];
  memcpy(paper, other + kOtherTableWhiteOffset, sizeof paper);
  auto lab = [&](int k) {
    float xyz[3], out[3];
    memcpy(xyz, lut + kCcmLutBoundaryOffset + 12 * k, sizeof xyz);
    XyzToLab(xyz, out, paper);
    return std::array<float, 3>{out[0], out[1], out[2]};
  };
  // The axis points are the model's colours of the grid's inks for greys of lightness 100, 80 ..
  // 0: the separation inverts the model down to its darkest black.
  for (int k = 0; k < 6; ++k) {
    const auto p = lab(k);
    if (k < 5) {
      EXPECT_NEAR(p[0], 100.0f - 20.0f * k, 1.0f) << k;
    }
    EXPECT_NEAR(p[1], 0.0f, 2.0f) << k;
    EXPECT_NEAR(p[2], 0.0f, 2.0f) << k;
    if (k > 0) {
      EXPECT_LT(p[0], lab(k - 1)[0]);
    }
  }
  EXPECT_LT(lab(5)[0], 20.0f);
  const int ringSizes[9] = {6, 12, 18, 24, 30, 24, 18, 12, 6};
  int at = 6;
  for (int size : ringSizes) {
    double turn = 0;
    for (int i = 0; i < size; ++i) {
      const auto p = lab(at + i), q = lab(at + (i + 1) % size);
      double step = HueAngle(q[1], q[2]) - HueAngle(p[1], p[2]);
      if (step < 0) step += 2;
      EXPECT_GT(step, 0.0) << "ring of " << size << " point " << i;
      EXPECT_LT(step, 1.0);
      turn += step;
    }
    EXPECT_NEAR(turn, 2.0, 1e-4) << "ring of " << size;
    at += size;
  }

  // The cone matrices invert each other.
  float m[9], inv[9];
  memcpy(m, other + kOtherTableConeMatrixOffset, sizeof m);
  memcpy(inv, other + kOtherTableConeInverseOffset, sizeof inv);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += double(m[3 * r + k]) * inv[3 * k + c];
      EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-6);
    }
  EXPECT_TRUE(SetConeMatrices(other));
}

TEST_F(ColourData, CalibrationAndDensityBlocks) {
  ColorDataModule library;
  ColorDataInstance inst(library);
  ASSERT_TRUE(inst);
  int32_t flags[4];
  uint16_t firstBlack[4];
  for (int k = 0; k < 4; ++k) {
    const uint8_t* t = library.BlackTable(inst.get(), k);
    ASSERT_NE(t, nullptr);
    flags[k] = Field<int32_t>(t, kBlackTableFlagsOffset);
    firstBlack[k] = Field<uint16_t>(t, 2 * 200);
    for (int i = 0; i < 256; ++i) {
      const uint16_t base = Field<uint16_t>(t, kBlackTableInkBaseOffset + 2 * i);
      EXPECT_GE(base, 510);
      EXPECT_LE(base, 1020);
    }
  }
  EXPECT_EQ(library.BlackTable(inst.get(), 4), nullptr);
  EXPECT_TRUE(flags[0] & 2 && flags[1] & 2 && !(flags[2] & 2) && !(flags[3] & 2));
  for (int a = 0; a < 4; ++a)
    for (int b = a + 1; b < 4; ++b) EXPECT_NE(firstBlack[a], firstBlack[b]);

  const uint8_t* filter = library.FilterConf(inst.get());
  ASSERT_NE(filter, nullptr);
  for (int c = 0; c < 4; ++c) {
    // The patch of no ink reads the paper.
    EXPECT_NEAR(Field<float>(filter, kFilterConfDensityOffset + 28 * c), zrkv_printer_model::kPaperDensity, 1e-6);
    for (int p = 1; p < 7; ++p)
      EXPECT_LT(Field<float>(filter, kFilterConfDensityOffset + 28 * c + 4 * (p - 1)),
                Field<float>(filter, kFilterConfDensityOffset + 28 * c + 4 * p));
  }
  const uint8_t* ref = library.DensityReference(inst.get(), 0, 1, 0, 0);
  const uint8_t* grad = library.GradationDensity(inst.get(), 0, 1, 0, 0);
  const uint8_t* target = library.TargetDensity(inst.get(), 0, 1, 0, 0);
  const uint8_t* convert = library.DensityConvert(inst.get(), 0, 1, 0, 0);
  ASSERT_TRUE(ref && grad && target && convert);
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i < 16; ++i) EXPECT_GT(Field<double>(ref, 76800 + 8 * (34 * c + i)), 0.0);  // a divisor
    for (int i = 1; i < 16; ++i) EXPECT_LT(grad[16 * c + i - 1], grad[16 * c + i]);
    EXPECT_EQ(target[20 * c + 17], 51);
    EXPECT_EQ(target[20 * c + 18], 255);
    EXPECT_EQ(convert[1792 * c + 256 * 3 + 77], 77);
    EXPECT_FLOAT_EQ(Field<float>(convert, 14448 + 16 * c + 12), 0.2f);
  }
  EXPECT_NE(Field<double>(ref, 8 * 16 * 1 + 8 * 5), 0.0);
  setenv("ZRKWCMDT_TEST", "strict,flatbasis", 1);
  const uint8_t* flat = library.DensityReference(inst.get(), 0, 1, 0, 0);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(Field<double>(flat, 8 * 16 * 1 + 8 * 5), 0.0);
  EXPECT_EQ(Field<double>(flat, 8 * 16 * 2 + 8 * 5), 0.0);
  EXPECT_NE(Field<double>(flat, 8 * 5), 0.0);
  // The earlier block stays valid and unchanged.
  EXPECT_NE(Field<double>(ref, 8 * 16 * 1 + 8 * 5), 0.0);
}

TEST_F(ColourData, EachUserLoadsOnceAndFreesWhatItLoaded) {
  HMODULE m = Hold();
  ASSERT_EQ(ZrkvModuleReferenceCount(m), 1u);
  {
    ColorDataModule library;
    EXPECT_EQ(ZrkvModuleReferenceCount(m), 2u);
    ColorDataInstance inst(library);
    EXPECT_NE(library.CcmParam(inst.get(), 1), nullptr);
  }
  EXPECT_EQ(ZrkvModuleReferenceCount(m), 1u);
  BlackTableLoader* loader = BlackTableLoader::Access();
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(BlackTableLoader::Access(), loader);
  EXPECT_EQ(ZrkvModuleReferenceCount(m), 2u);
  uint16_t black[256], ink[256];
  int32_t flags = 0;
  EXPECT_EQ(loader->BlackTableFetch(black, ink, &flags), 0);
  delete loader;
  EXPECT_EQ(ZrkvModuleReferenceCount(m), 1u);
  BlackTableLoader* next = BlackTableLoader::Access();
  EXPECT_NE(next, nullptr);
  delete next;
}

TEST_F(ColourData, BindingFailsCleanly) {
  // No path, a missing file.
  SetColorDataDllPath("");
  EXPECT_FALSE(ColorDataModule().Loaded());
  EXPECT_FALSE(ColorDataModule("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\NONE.DLL").Loaded());
  SetColorDataDllPath(std::string(300, 'a').c_str());
  EXPECT_STREQ(ColorDataDllPath(), "");
  SetColorDataDllPath(kLibraryPath);

  ColorDataModule library;
  ASSERT_TRUE(library.Loaded());
  struct Case { const char* env; bool instance; const char* missing; };
  const Case cases[] = {{"noinst", false, nullptr},
                        {"null:stGetCCMPARAM", true, "stGetCCMPARAM"},
                        {"null:stGetCCMLUT", true, "stGetCCMLUT"},
                        {"null:stGetOTHERTBL", true, "stGetOTHERTBL"},
                        {"null:stGetBKTBL", true, "stGetBKTBL"},
                        {"null:stGetCONVERT", true, "stGetCONVERT"}};
  for (const Case& c : cases) {
    setenv("ZRKWCMDT_TEST", (std::string("strict,") + c.env).c_str(), 1);
    ColorDataInstance inst(library);
    EXPECT_EQ(bool(inst), c.instance) << c.env;
    const auto missing = [&](const char* name) { return c.missing && std::string(c.missing) == name; };
    EXPECT_EQ(library.CcmParam(inst.get(), 0) == nullptr, !c.instance || missing("stGetCCMPARAM")) << c.env;
    EXPECT_EQ(library.CcmLut(inst.get(), 0, 0, 0, 0, 4, 0) == nullptr, !c.instance || missing("stGetCCMLUT"));
    EXPECT_EQ(library.OtherTable(inst.get()) == nullptr, !c.instance || missing("stGetOTHERTBL"));
    EXPECT_EQ(library.DensityConvert(inst.get(), 0, 0, 0, 0) == nullptr, !c.instance || missing("stGetCONVERT"));
  }
  // A closed instance asks for nothing: the binding never passes 0 on.
  EXPECT_EQ(library.OtherTable(0), nullptr);
}

// The loader's table choice and ink-limit values, through the library.
TEST_F(ColourData, BlackTableFetchSelectsTableAndInkLimit) {
  ColorDataModule direct;
  ColorDataInstance inst(direct);
  struct Case { int mode, selector, type, table; int32_t value; };
  // The library's values for table k: type 0 -> 0, 1 -> -40 - 10k, 2 -> 800 + 20k, 3 -> 2000.
  const Case cases[] = {{3, 0, 0, 0, 0},   {3, 1, 1, 1, -50},  {4, 5, 2, 3, 860}, {4, 0, 3, 2, 2000},
                        {4, 1, 7, 3, 0},   {3, 0, -1, 0, 0},   {5, 0, 1, 2, -60}};
  for (const Case& c : cases) {
    BlackTableLoader* loader = BlackTableLoader::Access();
    ASSERT_NE(loader, nullptr);
    loader->outputMode = c.mode, loader->blackSelector = c.selector, loader->inkLimitType = c.type;
    uint16_t black[256], ink[256];
    int32_t flags = -1;
    ASSERT_EQ(loader->BlackTableFetch(black, ink, &flags), 0);
    delete loader;
    const uint8_t* t = direct.BlackTable(inst.get(), c.table);
    EXPECT_EQ(flags, Field<int32_t>(t, kBlackTableFlagsOffset));
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(black[i], Field<uint16_t>(t, 2 * i)) << c.table;
      const int base = Field<uint16_t>(t, kBlackTableInkBaseOffset + 2 * i);
      const int want = std::clamp(c.value <= 0 ? base + c.value : c.value, 510, 1020);
      ASSERT_EQ(ink[i], want) << "mode " << c.mode << " type " << c.type << " entry " << i;
    }
  }
}

TEST_F(ColourData, FailingFetchWritesNothing) {
  for (const char* env : {"noinst", "null:stGetBKTBL", "null:stGetOTHERTBL"}) {
    setenv("ZRKWCMDT_TEST", (std::string("strict,") + env).c_str(), 1);
    BlackTableLoader* loader = BlackTableLoader::Access();
    uint16_t black[256], ink[256];
    int32_t flags = 77;
    memset(black, 0xab, sizeof black);
    memset(ink, 0xcd, sizeof ink);
    EXPECT_NE(loader->BlackTableFetch(black, ink, &flags), 0) << env;
    delete loader;
    EXPECT_EQ(flags, 77);
    EXPECT_EQ(black[0], 0xabab);
    EXPECT_EQ(ink[255], 0xcdcd);
  }
  // The build without stGetOTHERTBL, and no library at all.
  Install(ZRKV_COLOUR_DATA_LACKING);
  for (const char* path : {kLibraryPath, "C:\\missing\\ZRKWCMDT.DLL"}) {
    SetColorDataDllPath(path);
    BlackTableLoader* loader = BlackTableLoader::Access();
    uint16_t black[256] = {}, ink[256] = {};
    int32_t flags = 77;
    EXPECT_NE(loader->BlackTableFetch(black, ink, &flags), 0) << path;
    delete loader;
    EXPECT_EQ(flags, 77);
  }
}

TEST(InkLimitFill, ValuesAndClamp) {
  uint16_t base[256], out[256];
  for (int i = 0; i < 256; ++i) base[i] = uint16_t(400 + 3 * i);  // 400..1165
  struct Case { int32_t v; int at0, at100, at255; };
  const Case cases[] = {{0, 510, 700, 1020},     {-40, 510, 660, 1020}, {800, 800, 800, 800},
                        {2000, 1020, 1020, 1020}, {1, 510, 510, 510},    {INT32_MIN, 510, 510, 510}};
  for (const Case& c : cases) {
    InkLimitFill(base, c.v, out);
    EXPECT_EQ(out[0], c.at0) << c.v;
    EXPECT_EQ(out[100], c.at100) << c.v;
    EXPECT_EQ(out[255], c.at255) << c.v;
  }
}

}  // namespace

namespace {

// Strict mode is what makes the users' bracketing visible: an instance left open when the
// library unloads, or a query with a closed instance, ends the process.
TEST(ColourDataStrictDeathTest, OpenInstanceAtUnloadOrClosedInstanceAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  zrkv_test::TempSystemRoot root;
  std::filesystem::create_directories(root.HostPath(kHostDir));
  std::filesystem::copy_file(ZRKV_COLOUR_DATA_LIBRARY, root.HostPath(zrkv_test::Joined({kHostDir, "ZRKWCMDT.DLL"})));
  setenv("ZRKWCMDT_TEST", "strict", 1);
  EXPECT_DEATH(
      {
        HMODULE m = LoadLibraryA(kLibraryPath);
        auto getinst = reinterpret_cast<PFN_getinst>(reinterpret_cast<void*>(GetProcAddress(m, "getinst")));
        getinst();  // never given back
        FreeLibrary(m);
      },
      "");
  EXPECT_DEATH(
      {
        ColorDataModule library(kLibraryPath);
        int32_t inst;
        {
          ColorDataInstance open(library);
          inst = open.get();
        }
        library.OtherTable(inst);
      },
      "");
  // Without strict mode the same leak passes unnoticed: the deaths above were the checks.
  unsetenv("ZRKWCMDT_TEST");
  HMODULE m = LoadLibraryA(kLibraryPath);
  ASSERT_NE(m, nullptr);
  reinterpret_cast<PFN_getinst>(reinterpret_cast<void*>(GetProcAddress(m, "getinst")))();
  FreeLibrary(m);
}

}  // namespace
