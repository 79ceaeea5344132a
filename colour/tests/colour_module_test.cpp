// The colour management module through its exports, loaded from a temporary system root with the
// colour-data stand-in beside it.
#include <windows.h>

#include <icm.h>
#include <zrkv_colour_block.h>
#include <zrkv_colour_cms.h>

#include <ccm_transform.h>
#include <stage_eval.h>

#include <gtest/gtest.h>
#include <temp_root.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The same directory in two notations: kDriverDir is relative to the temporary root, where the
// drive is a plain directory C, and kModulePath is what the loader is given.
const char* kDriverDir = "C/Windows/System32/spool/drivers/x64/3/";
const char* kModulePath = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKWCMSC.DLL";

// A file that cannot be opened gives an empty vector rather than an error, so a caller that
// depends on the content has to check for that.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class ColourModule : public testing::Test {
 protected:
  // Installs the module alone. The colour-data library is left out so that a test can choose
  // between running without it and calling WithLibrary.
  void SetUp() override {
    std::filesystem::create_directories(root_.HostPath(kDriverDir));
    Copy(ZRKV_CMS_MODULE, zrkv_test::Joined({kDriverDir, "ZRKWCMSC.DLL"}));
  }
  void TearDown() override {
    // A test that unloads the module itself must set module_ back to null, or it would be freed a
    // second time here.
    if (module_) FreeLibrary(module_);
  }
  void Copy(const char* from, const std::string& to) {
    // Overwriting is needed because one test installs several libraries in turn under the same
    // name.
    std::filesystem::copy_file(from, root_.HostPath(to), std::filesystem::copy_options::overwrite_existing);
  }
  void WithLibrary(const char* library = ZRKV_COLOUR_DATA_LIBRARY) {
    Copy(library, zrkv_test::Joined({kDriverDir, "ZRKWCMDT.DLL"}));
  }
  // Loads the module and binds the eight exports the tests share; one missing export makes the
  // result false. The handle is kept in that case too, so TearDown still unloads the module.
  bool Load() {
    module_ = LoadLibraryA(kModulePath);
    if (!module_) return false;
    open_ = Bind<PFN_OpenColorProfile>("OpenColorProfile");
    close_ = Bind<PFN_CloseColorProfile>("CloseColorProfile");
    create_ = Bind<PFN_CreateColorTransform>("CreateColorTransform");
    create2_ = Bind<PFN_CreateColorTransform2>("CreateColorTransform2");
    ccm_ = Bind<PFN_CreateColorTransformCCM>("CreateColorTransformCCM");
    cache_ = Bind<PFN_CreateColorTransformCCMCache>("CreateColorTransformCCMCache");
    delete_ = Bind<PFN_DeleteColorTransform>("DeleteColorTransform");
    copy_ = Bind<PFN_CopyColorTransformHToM>("CopyColorTransformHToM");
    return open_ && close_ && create_ && create2_ && ccm_ && cache_ && delete_ && copy_;
  }
  template <typename F>
  F Bind(const char* name) {
    // The step through void* avoids the compiler's warning about casting between unrelated
    // function pointer types. A missing export gives null.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  // Fills a request that differs between tests only in enable: 1 asks for colour matching, which
  // needs the library, and 0 for calibration alone.
  static void Request(DWORD p[CCM_PARAMS_WORDS], DWORD enable) {
    // The size is spelled out because an array parameter is really a pointer, so sizeof p would
    // clear just the first few bytes.
    memset(p, 0, 4 * CCM_PARAMS_WORDS);
    p[kCcmEnable] = enable;
    p[kCcmResolutionX] = p[kCcmResolutionY] = 600;
    p[kCcmOutputMode] = 4;
    p[kCcmBlackSelect] = 1;
  }
  HANDLE MemoryProfile(const std::vector<uint8_t>& bytes) {
    // The cast is there because the PROFILE field is a non-const pointer. The record refers to the
    // vector's memory without copying it, so the bytes must stay alive during the call.
    PROFILE p = {PROFILE_MEMBUFFER, const_cast<uint8_t*>(bytes.data()), DWORD(bytes.size())};
    return open_(&p, 0, 0, 0);
  }
  // Fetches a transform's block in two calls, the first for the size and the second for the bytes.
  // The handle stays with the caller. EXPECT is used because the ASSERT macros return without a
  // value and cannot stand in a function that returns one.
  std::vector<uint8_t> Block(HANDLE h) {
    DWORD size = 0;
    EXPECT_TRUE(copy_(h, nullptr, &size));
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(copy_(h, bytes.data(), &size));
    return bytes;
  }

  // Each test gets a new fixture and so a new root, which is why no cache file or library is left
  // over from another test.
  zrkv_test::TempSystemRoot root_;
  HMODULE module_ = nullptr;
  PFN_OpenColorProfile open_ = nullptr;
  PFN_CloseColorProfile close_ = nullptr;
  PFN_CreateColorTransform create_ = nullptr;
  PFN_CreateColorTransform2 create2_ = nullptr;
  PFN_CreateColorTransformCCM ccm_ = nullptr;
  PFN_CreateColorTransformCCMCache cache_ = nullptr;
  PFN_DeleteColorTransform delete_ = nullptr;
  PFN_CopyColorTransformHToM copy_ = nullptr;
};

TEST_F(ColourModule, WithoutTheNameResourceTheModuleDoesNotLoad) {
  std::filesystem::create_directories(root_.HostPath("C/Unnamed"));
  Copy(ZRKV_CMS_MODULE_UNNAMED, "C/Unnamed/ZRKWCMSC.DLL");
  EXPECT_EQ(LoadLibraryA("C:\\Unnamed\\ZRKWCMSC.DLL"), nullptr);
  // This code tells a module that was found but refused to initialise from one that was not found,
  // which would give a different error.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
}

// Follows one request through building, caching, fetching again and copying out, and ends with a
// refused request.
TEST_F(ColourModule, ColourMatchingThroughTheExports) {
  WithLibrary();
  ASSERT_TRUE(Load());
  DWORD params[CCM_PARAMS_WORDS];
  Request(params, 1);
  const char* cachePath = "C:\\ZRKVCMS0.BIN";
  const std::string cacheFile = root_.HostPath("C/ZRKVCMS0.BIN");
  HANDLE h = cache_(params, nullptr, 3, 1, cachePath);
  ASSERT_NE(h, nullptr);
  const auto block = Block(h);
  // Pins the full block size. The calibration-only block in CalibrationDefaultsWithoutTheLibrary
  // is smaller, at 81684 bytes.
  EXPECT_EQ(block.size(), 140864u);
  // The cache file is the header followed by the block, with nothing after it.
  EXPECT_EQ(FileBytes(cacheFile).size(), kCcmCacheHeaderBytes + block.size());
  EXPECT_TRUE(delete_(h));

  // The cache file exists by now. Whether the module reads it or builds the transform again, the
  // block must be identical.
  HANDLE again = cache_(params, nullptr, 3, 1, cachePath);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Block(again), block);
  delete_(again);

  // The copy protocol: a size of 0 asks for the size and leaves the buffer alone; one byte
  // short copies nothing.
  HANDLE c = cache_(params, nullptr, 3, 1, cachePath);
  ASSERT_NE(c, nullptr);
  // The 0xEE fill makes a stray write visible: a call that should copy nothing must leave each
  // byte at this value.
  std::vector<uint8_t> buffer(block.size(), 0xEE);
  DWORD size = 0;
  EXPECT_TRUE(copy_(c, buffer.data(), &size));
  EXPECT_EQ(size, block.size());
  EXPECT_EQ(buffer, std::vector<uint8_t>(block.size(), 0xEE));
  size = DWORD(block.size() - 1);
  EXPECT_FALSE(copy_(c, buffer.data(), &size));
  EXPECT_EQ(buffer, std::vector<uint8_t>(block.size(), 0xEE));
  EXPECT_FALSE(copy_(c, buffer.data(), nullptr));
  EXPECT_TRUE(delete_(c));

  // Two transforms built separately from one request must match byte for byte, which would fail if
  // uninitialised memory or a per-handle value got into the block.
  HANDLE a = ccm_(params, nullptr, 0), b = ccm_(params, nullptr, 0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Block(a), Block(b));
  delete_(a);
  delete_(b);
  // A missing request is refused even though a usable cache file is present at the path.
  EXPECT_EQ(cache_(nullptr, nullptr, 3, 1, cachePath), nullptr);
}

// Every refusal of the colour-data library ends in no transform, and no cache file is written.
TEST_F(ColourModule, LibraryFailuresGiveNoTransform) {
  struct Case {
    const char* library;
    const char* refusal;  // the stand-in's test switch
  };
  const Case cases[] = {{ZRKV_COLOUR_DATA_LACKING, ""},
                        {ZRKV_COLOUR_DATA_LIBRARY, "noinst"},
                        {ZRKV_COLOUR_DATA_LIBRARY, "null:stGetCCMPARAM"},
                        {ZRKV_COLOUR_DATA_LIBRARY, "null:stGetCCMLUT"},
                        {ZRKV_COLOUR_DATA_LIBRARY, "null:stGetOTHERTBL"},
                        {ZRKV_COLOUR_DATA_LIBRARY, "wrongmarker"}};
  DWORD params[CCM_PARAMS_WORDS];
  Request(params, 1);
  // The module is loaded afresh for each case, so nothing it keeps in memory can carry over from
  // the case before.
  for (const Case& c : cases) {
    WithLibrary(c.library);
    ASSERT_TRUE(Load());
    // The variable belongs to the whole process. Between here and unsetenv only EXPECT is used,
    // since an ASSERT would leave the test early with the switch still set.
    setenv("ZRKWCMDT_TEST", c.refusal, 1);
    EXPECT_EQ(ccm_(params, nullptr, 0), nullptr) << c.refusal;
    EXPECT_EQ(cache_(params, nullptr, 3, 1, "C:\\ZRKVCMS0.BIN"), nullptr) << c.refusal;
    EXPECT_FALSE(std::filesystem::exists(root_.HostPath("C/ZRKVCMS0.BIN"))) << c.refusal;
    unsetenv("ZRKWCMDT_TEST");
    FreeLibrary(module_);
    module_ = nullptr;
  }
}

// Builds the same calibration request first without and then with the library, and compares the
// black tables with the built-in defaults.
TEST_F(ColourModule, CalibrationDefaultsWithoutTheLibrary) {
  DWORD params[CCM_PARAMS_WORDS];
  Request(params, 0);
  std::vector<uint8_t> withLibrary, without;
  {
    ASSERT_TRUE(Load());
    HANDLE h = ccm_(params, nullptr, 0);
    ASSERT_NE(h, nullptr);
    without = Block(h);
    delete_(h);
    // A colour-matching request needs the library.
    Request(params, 1);
    // The module that has just served a calibration request must refuse this one, so the refusal
    // depends on the request and not on a failed load.
    EXPECT_EQ(ccm_(params, nullptr, 0), nullptr);
    Request(params, 0);
    FreeLibrary(module_);
    // Unloading lets the second half start with a fresh module that finds the library beside it.
    module_ = nullptr;
  }
  WithLibrary();
  ASSERT_TRUE(Load());
  HANDLE h = ccm_(params, nullptr, 0);
  ASSERT_NE(h, nullptr);
  withLibrary = Block(h);
  delete_(h);
  ASSERT_EQ(without.size(), 81684u);
  const auto* d = reinterpret_cast<const ColorTransformBlock*>(without.data());
  EXPECT_EQ(memcmp(d->blackTable, DefaultCalibration().black, 512), 0);
  EXPECT_EQ(d->inkLimitTable[0], 638);
  const auto* l = reinterpret_cast<const ColorTransformBlock*>(withLibrary.data());
  // A table that differs from the default shows that the library's data was really used and did
  // not fall back silently.
  EXPECT_NE(memcmp(l->blackTable, DefaultCalibration().black, 512), 0);
}

// Goes through the ways to open a profile, then the kinds of source colour space for a transform,
// then tone values, and ends with the refusals.
TEST_F(ColourModule, ProfilesAndProfileTransforms) {
  ASSERT_TRUE(Load());
  const auto srgb = FileBytes(SRGB_PROFILE_FILE);
  ASSERT_FALSE(srgb.empty());
  // Profile files are named by Windows paths in the root.
  const std::string onDisk = "C:\\srgb.icc";
  std::filesystem::copy_file(SRGB_PROFILE_FILE, root_.HostPath("C/srgb.icc"));

  // Opening: refusals, then a memory image and a file.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  // In order: no data, no length, a type that is neither file name nor memory buffer, an
  // unterminated name, a file that does not exist, and a host path.
  PROFILE bad[] = {{PROFILE_MEMBUFFER, nullptr, 10},
                   {PROFILE_MEMBUFFER, const_cast<uint8_t*>(srgb.data()), 0},
                   {3, const_cast<uint8_t*>(srgb.data()), 10},
                   {PROFILE_FILENAME, unterminated, 4},
                   {PROFILE_FILENAME, const_cast<char*>("C:\\no\\such.icc"), 16},
                   // A host path names nothing in the root, even where the host has the file.
                   {PROFILE_FILENAME, const_cast<char*>(SRGB_PROFILE_FILE), DWORD(strlen(SRGB_PROFILE_FILE) + 1)}};
  for (PROFILE& p : bad) EXPECT_EQ(open_(&p, 0, 0, 0), nullptr) << p.dwType;
  EXPECT_EQ(open_(nullptr, 0, 0, 0), nullptr);
  HANDLE destination = MemoryProfile(srgb);
  ASSERT_NE(destination, nullptr);
  // The profile handle is a global memory block of exactly the profile's length, whether it was
  // opened from memory or from a file.
  EXPECT_EQ(GlobalSize(destination), srgb.size());
  PROFILE file = {PROFILE_FILENAME, const_cast<char*>(onDisk.c_str()), DWORD(onDisk.size() + 1)};
  HANDLE fromFile = open_(&file, 0, 0, 0);
  ASSERT_NE(fromFile, nullptr);
  EXPECT_EQ(GlobalSize(fromFile), srgb.size());
  EXPECT_TRUE(close_(fromFile));

  // Sources: the built-in profile, a file, and the calibrated space of the record.
  auto lcsFor = [](LONG type) {
    // The zeroed record has an empty file name and zero endpoints. named and calibrated share one
    // type, so what is filled in afterwards is all that sets them apart.
    LOGCOLORSPACEA lcs = {};
    lcs.lcsCSType = type;
    return lcs;
  };
  LOGCOLORSPACEA builtIn = lcsFor(LCS_sRGB), windows = lcsFor(LCS_WINDOWS_COLOR_SPACE);
  LOGCOLORSPACEA named = lcsFor(LCS_CALIBRATED_RGB);
  // Copying one byte less than the field holds keeps the final zero from lcsFor as the terminator.
  strncpy(named.lcsFilename, onDisk.c_str(), sizeof named.lcsFilename - 1);
  LOGCOLORSPACEA calibrated = lcsFor(LCS_CALIBRATED_RGB);
  // sRGB's colorants (adapted to the D50 connection space, as a profile holds them) in 2.30 and
  // a gamma of 2.2 in 16.16: about the sRGB destination, so colours come back about as they went.
  const double xyz[3][3] = {{0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};
  CIEXYZ* ends[3] = {&calibrated.lcsEndpoints.ciexyzRed, &calibrated.lcsEndpoints.ciexyzGreen,
                     &calibrated.lcsEndpoints.ciexyzBlue};
  for (int c = 0; c < 3; ++c) {
    // 1073741824 is 2^30, the scale of a 2.30 number: red's X of 0.4361 becomes 468258809 after
    // truncation.
    ends[c]->ciexyzX = FXPT2DOT30(xyz[c][0] * 1073741824.0);
    ends[c]->ciexyzY = FXPT2DOT30(xyz[c][1] * 1073741824.0);
    ends[c]->ciexyzZ = FXPT2DOT30(xyz[c][2] * 1073741824.0);
  }
  // 2.2 x 65536 = 144179.2, stored as 144179.
  calibrated.lcsGammaRed = calibrated.lcsGammaGreen = calibrated.lcsGammaBlue = DWORD(2.2 * 65536);
  for (LOGCOLORSPACEA* lcs : {&builtIn, &windows, &named, &calibrated}) {
    HANDLE h = create_(lcs, destination, nullptr, 0);
    ASSERT_NE(h, nullptr) << lcs->lcsCSType;
    auto bytes = Block(h);
    const auto* block = reinterpret_cast<const ColorTransformBlock*>(bytes.data());
    EXPECT_EQ(block->stageCount, 2u);
    EXPECT_EQ(block->outputMode == 3 || block->outputMode == 4, true) << "calibration filled for RGB out";
    // sRGB into sRGB: white, black and a mid grey come back about where they were.
    uint8_t px[12] = {255, 255, 255, 0, 0, 0, 0, 0, 128, 128, 128, 0};
    ASSERT_EQ(EvalBlock8(block, px, px, 3), 3);
    for (int c = 0; c < 3; ++c) {
      EXPECT_GE(px[c], 250) << lcs->lcsCSType;
      EXPECT_LE(px[4 + c], 8) << lcs->lcsCSType;
      // The margin is needed because a 2.2 gamma only approximates sRGB's curve: code 128 decodes
      // to about 0.2195 with the gamma and 0.2159 with sRGB.
      EXPECT_NEAR(px[8 + c], 128, 6) << lcs->lcsCSType;
    }
    EXPECT_TRUE(delete_(h));
  }
  // Tone tables with CreateColorTransform2.
  const INT32 tone[4] = {30, -20, 0, 0};
  HANDLE toned = create2_(&builtIn, destination, nullptr, tone, 0);
  ASSERT_NE(toned, nullptr);
  const auto tonedBytes = Block(toned);
  // The first tone value must arrive unchanged in the block's brightness field.
  EXPECT_EQ(reinterpret_cast<const ColorTransformBlock*>(tonedBytes.data())->brightness, 30);
  delete_(toned);

  // Refusals: no record, no destination, an unknown type, an unterminated name, a missing file.
  LOGCOLORSPACEA unknown = lcsFor(0x12345678), longName = lcsFor(LCS_CALIBRATED_RGB),
                 missing = lcsFor(LCS_CALIBRATED_RGB), hostPath = lcsFor(LCS_CALIBRATED_RGB);
  // Fills the whole field, so the name has no terminator anywhere inside it.
  memset(longName.lcsFilename, 'a', sizeof longName.lcsFilename);
  strcpy(missing.lcsFilename, "C:\\no\\such\\profile.icc");
  strncpy(hostPath.lcsFilename, SRGB_PROFILE_FILE, sizeof hostPath.lcsFilename - 1);
  EXPECT_EQ(create_(nullptr, destination, nullptr, 0), nullptr);
  EXPECT_EQ(create_(&builtIn, nullptr, nullptr, 0), nullptr);
  for (LOGCOLORSPACEA* lcs : {&unknown, &longName, &missing, &hostPath})
    EXPECT_EQ(create_(lcs, destination, nullptr, 0), nullptr);
  // The destination stays open and usable through all the transforms above, the refused ones
  // included, and is closed just once at the end.
  EXPECT_TRUE(close_(destination));
}

// The display profile made for a calibrated colour space: its endpoints are the colorant
// columns and each channel has its own gamma. Into sRGB with sRGB's own colorants the matrices
// cancel, so every channel leaves as sRGB's encoding of (v / 255) ^ gamma; with the red and
// green endpoints swapped, red input comes out green.
TEST_F(ColourModule, CalibratedRgbFollowsTheEndpointsAndGammas) {
  ASSERT_TRUE(Load());
  const auto srgb = FileBytes(SRGB_PROFILE_FILE);
  HANDLE destination = MemoryProfile(srgb);
  ASSERT_NE(destination, nullptr);
  const double colorants[3][3] = {{0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};
  // Builds a calibrated space in which order[c] picks the colorant for channel c, while gammas[c]
  // stays with the channel. In the swapped cases red input therefore keeps gamma 1.0 although it
  // comes out as green.
  auto space = [&](const int order[3], const double gammas[3]) {
    LOGCOLORSPACEA lcs = {};
    lcs.lcsCSType = LCS_CALIBRATED_RGB;
    CIEXYZ* ends[3] = {&lcs.lcsEndpoints.ciexyzRed, &lcs.lcsEndpoints.ciexyzGreen, &lcs.lcsEndpoints.ciexyzBlue};
    for (int c = 0; c < 3; ++c) {
      ends[c]->ciexyzX = FXPT2DOT30(colorants[order[c]][0] * 1073741824.0);
      ends[c]->ciexyzY = FXPT2DOT30(colorants[order[c]][1] * 1073741824.0);
      ends[c]->ciexyzZ = FXPT2DOT30(colorants[order[c]][2] * 1073741824.0);
    }
    lcs.lcsGammaRed = DWORD(gammas[0] * 65536);
    lcs.lcsGammaGreen = DWORD(gammas[1] * 65536);
    lcs.lcsGammaBlue = DWORD(gammas[2] * 65536);
    return lcs;
  };
  // Compared in linear light: sRGB's encoding is so steep near black that a sampled block's
  // small errors there show as several codes.
  auto decode = [](double code) {
    // The inverse of sRGB's encoding, with its linear part near black and the 2.4 power above.
    const double v = code / 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const int straight[3] = {0, 1, 2}, swapped[3] = {1, 0, 2};
  // Three different gammas, so that a mixed-up channel shows. Code 128 gives 0.502, about 0.289
  // and about 0.167.
  const double gammas[3] = {1.0, 1.8, 2.6};
  struct Case {
    // Points at straight or swapped, and the failure message compares this address to tell which
    // one was used.
    const int* order;
    uint8_t in[3];
    double want[3];
  };
  const double grey = 128 / 255.0, red = 200 / 255.0;
  const Case cases[] = {
      {straight, {128, 128, 128}, {grey, std::pow(grey, 1.8), std::pow(grey, 2.6)}},
      {straight, {200, 0, 0}, {red, 0, 0}},
      {straight, {255, 255, 255}, {1, 1, 1}},
      {swapped, {200, 0, 0}, {0, red, 0}},
      {swapped, {0, 128, 0}, {std::pow(grey, 1.8), 0, 0}},
  };
  for (const Case& c : cases) {
    LOGCOLORSPACEA lcs = space(c.order, gammas);
    HANDLE h = create_(&lcs, destination, nullptr, 0);
    ASSERT_NE(h, nullptr);
    const auto bytes = Block(h);
    uint8_t px[4] = {c.in[0], c.in[1], c.in[2], 0};
    ASSERT_EQ(EvalBlock8(reinterpret_cast<const ColorTransformBlock*>(bytes.data()), px, px, 1), 1);
    // In codes the tolerance of 0.012 depends on the level: where 1 is wanted 254 passes and 253
    // fails, while where 0 is wanted anything up to 28 passes.
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(decode(px[k]), c.want[k], 0.012) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << " channel " << k
                                       << (c.order == swapped ? " swapped" : "");
    EXPECT_TRUE(delete_(h));
  }
  EXPECT_TRUE(close_(destination));
}

// ---- density-sensor gamma tables ----

struct GammaRequest {
  // Passed by address as the raw parameter block, so the order and width of the fields are the
  // interface. They add up to 4 + 4 + 12 + 48 + 4 = 72 bytes, and the explicit padding keeps the
  // three bytes after colorType at zero.
  uint16_t xResolution = 600, yResolution = 600;
  uint8_t colorType = 0, padding[3] = {};
  int32_t mode = 1, endFlag = 0, curveSelect = 1;
  int32_t adjust[4][3] = {};
  int32_t secondType = 0;
};
static_assert(sizeof(GammaRequest) == DCS_GAMMA_PARAMS_BYTES);

// Makes the comma-separated text the export parses: densities that cycle through seven levels from
// 0.1 to 1.36, then indices counting up from 0. DensityText(28, 4) gives 32 numbers, each followed
// by a comma.
std::string DensityText(int densities, int indices) {
  std::string s;
  for (int c = 0; c < densities; ++c) s += std::to_string(0.1 + 0.21 * (c % 7)) + ",";
  for (int r = 0; r < indices; ++r) s += std::to_string(r) + ",";
  return s;
}

class GammaExport : public ColourModule {
 protected:
  void SetUp() override {
    ColourModule::SetUp();
    // The whole buffer gets the pattern, the tables as well as the 16 guard bytes on either side
    // that ExpectGuards checks.
    memset(guarded_, 0x5a, sizeof guarded_);
  }
  void TearDown() override {
    // The environment outlives the fixture, so a switch left set here would change the tests that
    // run later in the process.
    unsetenv("ZRKWCMDT_TEST");
    ColourModule::TearDown();
  }
  PFN_DCS_GetGammaResource2 Export() {
    // Loads on first use, so a test must call WithLibrary before Export if it wants the library in
    // place. After setting module_ to null, a second call loads the module again.
    if (!module_) {
      EXPECT_TRUE(Load());
    }
    return Bind<PFN_DCS_GetGammaResource2>("DCS_GetGammaResource2");
  }
  uint8_t* Tables() { return guarded_ + 16; }
  // Nothing outside the block is written.
  void ExpectGuards() {
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(guarded_[i], 0x5a);
      EXPECT_EQ(guarded_[16 + DCS_GAMMA_TABLE_BYTES + i], 0x5a);
    }
  }
  bool Identity() {
    // The block is a row of 256-entry tables. Identity means each entry equals its index within
    // its own table, so the expected value restarts at 0 every 256 bytes.
    for (int i = 0; i < DCS_GAMMA_TABLE_BYTES; ++i)
      if (Tables()[i] != uint8_t(i % 256)) return false;
    return true;
  }

  uint8_t guarded_[DCS_GAMMA_TABLE_BYTES + 32];
};

TEST_F(GammaExport, ResultsAndIdentityTables) {
  WithLibrary();
  auto gamma = Export();
  ASSERT_NE(gamma, nullptr);
  const std::string full = DensityText(28, 5);
  GammaRequest request;
  GammaRequest uncalibrated;
  uncalibrated.mode = 3;

  // Without an output block the result is 3, even though the request and the text are both good.
  EXPECT_EQ(gamma(&request, full.c_str(), nullptr), 3);
  struct Case {
    const char* what;
    const GammaRequest* params;
    const char* text;
    int32_t result;
    bool identity;
  };
  const std::string few = DensityText(28, 0), almost = DensityText(28, 3);
  // The results are 3 for a null argument, -1 for too few numbers and 0 for success. The second
  // case shows that a null text counts before mode 3 is looked at, and the third that mode 3
  // succeeds with text that could not be parsed.
  const Case cases[] = {
      {"params null", nullptr, full.c_str(), 3, true},
      {"text null, even with mode 3", &uncalibrated, nullptr, 3, true},
      {"mode 3: no parsing", &uncalibrated, "not numbers", 0, true},
      {"28 numbers", &request, few.c_str(), -1, true},
      {"31 numbers", &request, almost.c_str(), -1, true},
      {"33 numbers", &request, full.c_str(), 0, false},
  };
  for (const Case& c : cases) {
    // The fill shows that the call itself wrote the identity tables and that they are not left
    // from the previous case.
    memset(Tables(), 0x77, DCS_GAMMA_TABLE_BYTES);
    EXPECT_EQ(gamma(c.params, c.text, Tables()), c.result) << c.what;
    EXPECT_EQ(Identity(), c.identity) << c.what;
    ExpectGuards();
  }
}

TEST_F(GammaExport, LibraryFailuresGiveIdentityTables) {
  const std::string text = DensityText(28, 4);
  GammaRequest request;
  {
    auto gamma = Export();  // no colour-data library beside the module
    memset(Tables(), 0, DCS_GAMMA_TABLE_BYTES);
    // The text holds enough numbers, as the final call of this test confirms, so -1 here comes
    // from the missing library.
    EXPECT_EQ(gamma(&request, text.c_str(), Tables()), -1);
    EXPECT_TRUE(Identity());
  }
  // The module has to go before the library is installed, so that the next Export starts from a
  // fresh load.
  FreeLibrary(module_);
  module_ = nullptr;
  WithLibrary();
  auto gamma = Export();
  for (const char* env : {"noinst", "null:stGetDATARF_C", "null:stGetGRADATDENSITY", "null:stGetTARGETDENSITY",
                          "null:stGetCONVERT"}) {
    setenv("ZRKWCMDT_TEST", (std::string("strict,") + env).c_str(), 1);
    // Cleared for each switch, so identity tables from the round before cannot satisfy the check.
    memset(Tables(), 0, DCS_GAMMA_TABLE_BYTES);
    EXPECT_EQ(gamma(&request, text.c_str(), Tables()), -1) << env;
    EXPECT_TRUE(Identity()) << env;
  }
  // Without the seeding query the request still works.
  setenv("ZRKWCMDT_TEST", "strict,null:stGetFILTERCONF", 1);
  EXPECT_EQ(gamma(&request, text.c_str(), Tables()), 0);
  ExpectGuards();
}

TEST_F(GammaExport, CalibratedTablesRiseFromZeroAndEndAt255OnlyWithTheFlag) {
  WithLibrary();
  auto gamma = Export();
  const std::string text = DensityText(28, 4);
  // Together with the two inner loops this gives eight combinations of switch, curve and end flag,
  // and each must meet the same conditions.
  for (const char* env : {"strict", "strict,flatbasis"}) {
    setenv("ZRKWCMDT_TEST", env, 1);
    for (int32_t curveSelect : {0, 1})
      for (int32_t endFlag : {0, 1}) {
        GammaRequest request;
        request.curveSelect = curveSelect;
        request.endFlag = endFlag;
        // One upward and one downward adjustment in different rows, so that the rising order is
        // also checked on shifted curves.
        request.adjust[1][1] = 2;
        request.adjust[2][0] = -3;
        request.xResolution = 1200;
        request.colorType = 9;    // counts as 0
        request.secondType = -4;  // counts as 0
        ASSERT_EQ(gamma(&request, text.c_str(), Tables()), 0);
        for (int c = 0; c < 4; ++c) {
          const uint8_t* t = Tables() + 256 * c;
          EXPECT_EQ(t[0], 0);
          EXPECT_EQ(t[1], 0);
          // Equal neighbours are allowed; only a fall is an error. ASSERT stops at the first one
          // and names the switch, table and index.
          for (int i = 1; i < 256; ++i) ASSERT_GE(t[i], t[i - 1]) << env << " " << c << " " << i;
          // The last entry is checked only with the flag set; without it the test makes no demand
          // on that value.
          if (endFlag) {
            EXPECT_EQ(t[255], 255);
          }
          // A table of zeros would pass the start and order checks, so the middle entry has to be
          // above 0.
          EXPECT_GT(t[128], 0);
        }
        ExpectGuards();
      }
  }
}

}  // namespace
