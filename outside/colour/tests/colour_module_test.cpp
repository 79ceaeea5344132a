// The renderer's colour module through its exports, loaded by name from the driver directory.
#include <windows.h>

#include <gtest/gtest.h>
#include <temp_root.h>
#include <zrkv_colour_module.h>

#include <color_profile.h>
#include <colour_block.h>
#include <colour_maths.h>
#include <lcms_fixtures.h>
#include <stage_eval.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

template <typename T>
T Proc(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

constexpr const char* kDriverDir = "C/Windows/System32/spool/drivers/x64/3/";

// A screen set whose four planes share one matrix (and level table for 2-bit sets).
struct TestScreen {
  ScreenSet set = {};
  Bytes matrix;
  Bytes levels;
  TestScreen(DWORD cx, DWORD cy, Bytes m, Bytes lv = {}, DWORD levelRow = 0) : matrix(std::move(m)), levels(std::move(lv)) {
    set.uKind = SCREEN_KIND_LEVEL_MINUS_ONE;
    for (ScreenPlane& p : set.plane) {
      p.cx = cx, p.cy = cy, p.cbStride = cx, p.pMatrix = matrix.data();
      p.pLevels = levels.empty() ? nullptr : levels.data();
      p.cbLevelRow = levelRow;
      p.uLevelParam = levelRow ? 8 : 0;
    }
  }
};

// Four output planes of cx dots x lines, prefilled with a byte.
struct TestPlanes {
  PlaneDescriptor pd = {};
  Bytes plane[4];
  TestPlanes(DWORD cx, DWORD lines, DWORD bits, BYTE fill = 0, DWORD count = 4) {
    pd.cx = cx, pd.cLines = lines, pd.cbLine = (cx * bits + 7) / 8, pd.cPlanes = count, pd.cBitsPerDot = bits;
    for (int p = 0; p < 4; ++p) {
      plane[p].assign(size_t(pd.cbLine) * lines, fill);
      pd.plane[p] = plane[p].data();
    }
  }
  int Dot1(int p, DWORD x, DWORD y) const { return (plane[p][y * pd.cbLine + x / 8] >> (7 - x % 8)) & 1; }
  int Dot2(int p, DWORD x, DWORD y) const { return (plane[p][y * pd.cbLine + x / 4] >> (6 - 2 * (x % 4))) & 3; }
};

// A top-down 24-bit source of one colour, or of a colour per pixel.
struct TestImage {
  BITMAPINFOHEADER info = {};
  Bytes bits;
  TestImage(LONG w, LONG h, BYTE r, BYTE g, BYTE b) {
    Init(w, h);
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) Set(x, y, r, g, b);
  }
  void Init(LONG w, LONG h) {
    info.biSize = sizeof info, info.biWidth = w, info.biHeight = -h, info.biPlanes = 1, info.biBitCount = 24;
    info.biCompression = BI_ZRKV_DEVICE_RGB;
    info.biSizeImage = DWORD(Stride() * h);
    bits.assign(Stride() * h, 0);
  }
  size_t Stride() const { return ((size_t(info.biWidth) * 24 + 31) / 32) * 4; }
  void Set(LONG x, LONG y, BYTE r, BYTE g, BYTE b) {
    BYTE* p = &bits[y * Stride() + 3 * x];
    p[0] = b, p[1] = g, p[2] = r;
  }
};

class ColourModule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(ZRKV_COLOUR_MODULE, root_.HostPath(zrkv_test::Joined({kDriverDir, "ZRKVCMSU.DLL"})));
    module_ = LoadLibraryW(u"ZRKVCMSU.DLL");
    ASSERT_NE(module_, nullptr);
    copy_ = Proc<PFN_CopyColorTransformMToH>(module_, "CopyColorTransformMToH");
    free_ = Proc<PFN_FreeColorTransform>(module_, "FreeColorTransform");
    colors_ = Proc<PFN_TranslateColors>(module_, "TranslateColors");
    stretch_ = Proc<PFN_TranslateStretchRGBBitmapToBinary>(module_, "TranslateStretchRGBBitmapToBinary");
    grey_ = Proc<PFN_TranslateStretchRGBBitmapToGrayBinary>(module_, "TranslateStretchRGBBitmapToGrayBinary");
    sc_ = Proc<PFN_TranslateStretchRGBBitmapToBinarySC>(module_, "TranslateStretchRGBBitmapToBinarySC");
    ASSERT_TRUE(copy_ && free_ && colors_ && stretch_ && grey_ && sc_);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  DWORD Run(HANDLE xf, const TestImage& img, RECTL src, RECTL dst, TestPlanes& planes, RECTL clip, const TestScreen& s) {
    return stretch_(xf, img.bits.data(), &img.info, &src, &dst, &planes.pd, &clip, &s.set, 0);
  }

  zrkv_test::TempSystemRoot root_;
  HMODULE module_ = nullptr;
  PFN_CopyColorTransformMToH copy_ = nullptr;
  PFN_FreeColorTransform free_ = nullptr;
  PFN_TranslateColors colors_ = nullptr;
  PFN_TranslateStretchRGBBitmapToBinary stretch_ = nullptr;
  PFN_TranslateStretchRGBBitmapToGrayBinary grey_ = nullptr;
  PFN_TranslateStretchRGBBitmapToBinarySC sc_ = nullptr;
};

TEST_F(ColourModule, EveryEntryPointIsExported) {
  for (const char* name : {"CopyColorTransformMToH", "FreeColorTransform", "TranslateColors", "TranslateRGBBitmapBits",
                           "TranslateRGBBitmapToBinary", "TranslateStretchRGBBitmapToBinary",
                           "TranslateStretchRGBBitmapToGrayBinary", "TranslateRGBBitmapBitsSC",
                           "TranslateRGBBitmapToBinarySC", "TranslateStretchRGBBitmapToBinarySC",
                           "TranslateRGBBitmapBitsToCMYK"})
    EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
  EXPECT_EQ(GetProcAddress(module_, "TranslateBitmapBits"), nullptr);
}

TEST_F(ColourModule, TranslateColorsGivesInkBytes) {
  struct Case {
    BYTE r, g, b;
    WORD c, m, y, k;
  } cases[] = {
      {255, 255, 255, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 255}, {255, 0, 0, 0, 255, 255, 0},
      {128, 128, 128, 0, 0, 0, 127}, {0, 128, 255, 255, 127, 0, 0}, {64, 32, 16, 0, 32, 48, 191},
  };
  for (const Case& c : cases) {
    COLOR in = {}, out = {};
    in.rgb = {WORD(c.r * 257), WORD(c.g * 257), WORD(c.b * 257)};
    ASSERT_TRUE(colors_(nullptr, &in, 1, COLOR_RGB, &out, COLOR_CMYK));
    EXPECT_EQ(out.cmyk.cyan, c.c);
    EXPECT_EQ(out.cmyk.magenta, c.m);
    EXPECT_EQ(out.cmyk.yellow, c.y);
    EXPECT_EQ(out.cmyk.black, c.k);
  }
  COLOR in = {}, out = {};
  EXPECT_FALSE(colors_(nullptr, &in, 1, COLOR_CMYK, &out, COLOR_RGB));
  EXPECT_FALSE(colors_(nullptr, nullptr, 1, COLOR_RGB, &out, COLOR_CMYK));
}

// A block made by the colour management module's builder, freed with the test.
struct BuiltBlock {
  HGLOBAL handle;
  explicit BuiltBlock(HGLOBAL h) : handle(h) {}
  ~BuiltBlock() {
    if (handle) GlobalFree(handle);
  }
  ColorTransformBlock* get() const { return static_cast<ColorTransformBlock*>(handle); }
};

std::unique_ptr<ColorProfile> Profile(const std::vector<uint8_t>& bytes) {
  auto p = std::make_unique<ColorProfile>();
  if (bytes.empty() || p->LoadProfile(bytes.data(), -1, uint32_t(bytes.size())) != 0) return nullptr;
  return p;
}

TEST_F(ColourModule, IdentityBlockTablesApplyAndDamagedBlocksFail) {
  BuiltBlock identity(BuildColorTransformBlock(nullptr, 0, nullptr, 0));
  ASSERT_NE(identity.handle, nullptr);
  ColorTransformBlock* b = identity.get();
  b->outputMode = 3;  // three-colour output: no black ink, curves halve cyan
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < 256; ++i) b->channelCurves[p][i] = BYTE(p == 0 ? i / 2 : i);
  std::vector<BYTE> bytes(reinterpret_cast<BYTE*>(b), reinterpret_cast<BYTE*>(b) + b->totalSize);
  HANDLE xf = copy_(bytes.data());
  ASSERT_NE(xf, nullptr);
  std::memset(bytes.data(), 0xCD, bytes.size());  // the transform keeps its own copy
  COLOR in = {}, out = {};
  in.rgb = {0, 0, 0xFFFF};
  ASSERT_TRUE(colors_(xf, &in, 1, COLOR_RGB, &out, COLOR_CMYK));
  EXPECT_EQ(out.cmyk.cyan, 127);
  EXPECT_EQ(out.cmyk.magenta, 255);
  EXPECT_EQ(out.cmyk.yellow, 0);
  EXPECT_EQ(out.cmyk.black, 0);
  // Black and the colours near it leave the three inks for black toner: black's.
  in.rgb = {0x0800, 0x0500, 0};
  ASSERT_TRUE(colors_(xf, &in, 1, COLOR_RGB, &out, COLOR_CMYK));
  EXPECT_EQ(out.cmyk.cyan + out.cmyk.magenta + out.cmyk.yellow, 0);
  EXPECT_EQ(out.cmyk.black, 255);
  EXPECT_EQ(free_(xf), nullptr);
  // A lifted brightness (toner saving) lightens black and keeps it on black toner: black, toned
  // to 64, takes at most 191 of black toner, and more where a dark colour of the three inks
  // alone would print darker than that; the near-blacks take black's.
  MakeBrightnessCurve(25, b->brightnessTable);
  bytes.assign(reinterpret_cast<BYTE*>(b), reinterpret_cast<BYTE*>(b) + b->totalSize);
  xf = copy_(bytes.data());
  ASSERT_NE(xf, nullptr);
  WORD blackToner = 0;
  for (WORD v : {WORD(0), WORD(0x0500), WORD(0x0800)}) {
    in.rgb = {v, v, v};
    ASSERT_TRUE(colors_(xf, &in, 1, COLOR_RGB, &out, COLOR_CMYK));
    EXPECT_EQ(out.cmyk.cyan + out.cmyk.magenta + out.cmyk.yellow, 0) << v;
    if (v == 0) blackToner = out.cmyk.black;
    EXPECT_EQ(out.cmyk.black, blackToner) << v;
  }
  EXPECT_EQ(b->brightnessTable[0], 64);
  EXPECT_GE(blackToner, 255 - 64);
  EXPECT_LT(blackToner, 255);
  free_(xf);
  EXPECT_EQ(free_(nullptr), nullptr);

  auto srgb = Profile(lcms_fixtures::FileBytes("/usr/share/color/icc/sRGB.icc"));
  auto printer = Profile(lcms_fixtures::PrinterProfile({}));
  ASSERT_TRUE(srgb && printer);
  ColorProfile* chain[] = {srgb.get(), printer.get()};
  int intents[2] = {};
  BuiltBlock real(BuildColorTransformBlock(chain, 2, intents, 0));
  ASSERT_NE(real.handle, nullptr);
  const std::vector<BYTE> good(reinterpret_cast<BYTE*>(real.get()),
                               reinterpret_cast<BYTE*>(real.get()) + real.get()->totalSize);
  struct Damage {
    const char* what;
    size_t offset;
    DWORD value;
  } damages[] = {
      {"stage count", offsetof(ColorTransformBlock, stageCount), 4},
      {"total size", offsetof(ColorTransformBlock, totalSize), DWORD(good.size() - 4)},
      {"output mode", offsetof(ColorTransformBlock, outputMode), 5},
      {"LUT size", COLOR_TRANSFORM_FIXED_BYTES + COLOR_TRANSFORM_STAGE_BYTES, 0x10000},
      {"grid", COLOR_TRANSFORM_FIXED_BYTES + offsetof(TransformStage, gridPoints), 33},
      {"corner", COLOR_TRANSFORM_FIXED_BYTES + offsetof(TransformStage, cornerOffset), 1u << 31},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<BYTE> bad = good;
    std::memcpy(bad.data() + d.offset, &d.value, 4);
    SetLastError(0);
    EXPECT_EQ(copy_(bad.data()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  SetLastError(0);
  EXPECT_EQ(copy_(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(ColourModule, IdentityBlockKeepsTheFormula) {
  BuiltBlock identity(BuildColorTransformBlock(nullptr, 0, nullptr, 0));
  ASSERT_NE(identity.handle, nullptr);
  HANDLE xf = copy_(identity.get());
  ASSERT_NE(xf, nullptr);
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    COLOR in = {}, plain = {}, out = {};
    in.rgb = {WORD((rng() & 255) * 257), WORD((rng() & 255) * 257), WORD((rng() & 255) * 257)};
    ASSERT_TRUE(colors_(nullptr, &in, 1, COLOR_RGB, &plain, COLOR_CMYK));
    ASSERT_TRUE(colors_(xf, &in, 1, COLOR_RGB, &out, COLOR_CMYK));
    EXPECT_EQ(std::memcmp(&plain.cmyk, &out.cmyk, sizeof out.cmyk), 0);
  }
  free_(xf);
}

// Three-ink stages leave black to the module: their full black prints on black toner alone, in
// the colour conversion and in the halftoning converter alike (other colours keep their three
// inks, as StagesGiveTheEvaluatorsInks holds).
TEST_F(ColourModule, ThreeInkBlackIsBlackToner) {
  auto srgb = Profile(lcms_fixtures::FileBytes("/usr/share/color/icc/sRGB.icc"));
  lcms_fixtures::PrinterOptions o;
  o.colorants = 3;
  auto printer = Profile(lcms_fixtures::PrinterProfile(o));
  ASSERT_TRUE(srgb && printer);
  ColorProfile* chain[] = {srgb.get(), printer.get()};
  int intents[2] = {};
  BuiltBlock block(BuildColorTransformBlock(chain, 2, intents, 0));
  ASSERT_NE(block.handle, nullptr);
  block.get()->outputMode = 3;
  // A last stage that answers full inks for every colour, as the colour-matching transform does
  // for black.
  ColorTransformBlock* b = block.get();
  const TransformStage* last = BlockStage(b, b->stageCount - 1);
  std::memset(StageLut(b, last), 0xFF, last->lutBytes);
  BYTE black[4] = {0, 0, 0, 0}, inks[4];
  ASSERT_EQ(EvalBlock8(b, black, inks, 1), 1);
  ASSERT_EQ(inks[0] + inks[1] + inks[2], 3 * 255);
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < 256; ++i) b->channelCurves[p][i] = BYTE(p == 3 ? 200 * i / 255 : i);
  HANDLE xf = copy_(block.get());
  ASSERT_NE(xf, nullptr);
  COLOR in = {}, out = {};
  ASSERT_TRUE(colors_(xf, &in, 1, COLOR_RGB, &out, COLOR_CMYK));
  EXPECT_EQ(out.cmyk.cyan + out.cmyk.magenta + out.cmyk.yellow, 0);
  EXPECT_EQ(out.cmyk.black, 200);

  TestImage img(16, 1, 0, 0, 0);
  TestPlanes planes(16, 1, 1);
  TestScreen zero(1, 1, {0});
  const RECTL r = {0, 0, 16, 1};
  const DWORD used = Run(xf, img, r, r, planes, r, zero);
  EXPECT_EQ(used & (COLORANT_USE_CYAN | COLORANT_USE_MAGENTA | COLORANT_USE_YELLOW), 0u);
  EXPECT_NE(used & COLORANT_USE_BLACK, 0u);
  free_(xf);

}

// A block whose stages lead from RGB to inks: the converters give exactly what the evaluators
// give for the toned pixels, through the channel curves.
TEST_F(ColourModule, StagesGiveTheEvaluatorsInks) {
  auto bits = Proc<PFN_TranslateRGBBitmapBitsToCMYK>(module_, "TranslateRGBBitmapBitsToCMYK");
  ASSERT_TRUE(bits);
  auto srgb = Profile(lcms_fixtures::FileBytes("/usr/share/color/icc/sRGB.icc"));
  ASSERT_TRUE(srgb);
  for (int colorants : {4, 3}) {
    SCOPED_TRACE(colorants);
    lcms_fixtures::PrinterOptions o;
    o.colorants = colorants;
    auto printer = Profile(lcms_fixtures::PrinterProfile(o));
    ASSERT_TRUE(printer);
    ColorProfile* chain[] = {srgb.get(), printer.get()};
    int intents[2] = {};
    BuiltBlock block(BuildColorTransformBlock(chain, 2, intents, 0));
    ASSERT_NE(block.handle, nullptr);
    ColorTransformBlock* b = block.get();
    MakeBrightnessCurve(30, b->brightnessTable);
    MakeContrastCurve(-20, b->contrastTable);
    b->outputMode = 4;
    for (int p = 0; p < 4; ++p)
      for (int i = 0; i < 256; ++i) b->channelCurves[p][i] = BYTE(p == 1 ? 255 - i : (i * (p + 2)) / 5);
    HANDLE xf = copy_(b);
    ASSERT_NE(xf, nullptr);

    constexpr int kPixels = 3000;
    std::mt19937 rng(11);
    std::vector<BYTE> rgbx(4 * kPixels), bgr(3 * kPixels);
    std::vector<COLOR> in(kPixels), out(kPixels);
    for (int i = 0; i < kPixels; ++i) {
      BYTE r = BYTE(rng()), g = BYTE(rng()), bl = BYTE(rng());
      if (i % 7 == 3) r = g = bl = BYTE(i);  // some neutrals and runs
      if (i % 11 == 5) r = BYTE(r % 96), g = BYTE(g % 96), bl = BYTE(bl % 96);  // dark colours
      in[i].rgb = {WORD(r * 257), WORD(g * 257), WORD(bl * 257)};
      bgr[3 * i] = bl, bgr[3 * i + 1] = g, bgr[3 * i + 2] = r;
      rgbx[4 * i] = b->contrastTable[b->brightnessTable[r]];
      rgbx[4 * i + 1] = b->contrastTable[b->brightnessTable[g]];
      rgbx[4 * i + 2] = b->contrastTable[b->brightnessTable[bl]];
    }
    std::vector<BYTE> inks(4 * kPixels);
    ASSERT_EQ(EvalBlock8(b, rgbx.data(), inks.data(), kPixels), kPixels);
    ASSERT_TRUE(colors_(xf, in.data(), kPixels, COLOR_RGB, out.data(), COLOR_CMYK));
    std::vector<BYTE> fromBits(4 * kPixels);
    ASSERT_TRUE(bits(xf, bgr.data(), kPixels, fromBits.data()));
    COLOR black = {}, blackInks = {};
    ASSERT_TRUE(colors_(xf, &black, 1, COLOR_RGB, &blackInks, COLOR_CMYK));
    int wrong = 0;
    for (int i = 0; i < kPixels; ++i) {
      const WORD got[4] = {out[i].cmyk.cyan, out[i].cmyk.magenta, out[i].cmyk.yellow, out[i].cmyk.black};
      if (colorants == 3) {
        // Three inks pass over to black toner by the lightest channel the document drew: the
        // black of black toner alone up to 8, the three inks alone from 96; between them less of
        // each of the three inks and some black toner, no more than black's.
        const int drawn = std::max({in[i].rgb.red, in[i].rgb.green, in[i].rgb.blue}) >> 8;
        BYTE own[3];
        for (int c = 0; c < 3; ++c) own[c] = b->channelCurves[c][inks[4 * i + c]];
        if (drawn <= 8) {
          inks[4 * i] = inks[4 * i + 1] = inks[4 * i + 2] = 0, inks[4 * i + 3] = BYTE(blackInks.cmyk.black);
        } else if (drawn >= 96) {
          for (int c = 0; c < 3; ++c) inks[4 * i + c] = own[c];
          inks[4 * i + 3] = 0;
        } else {
          for (int c = 0; c < 3; ++c) wrong += got[c] > own[c] + 1;
          wrong += got[3] > blackInks.cmyk.black;
          for (int c = 0; c < 4; ++c) inks[4 * i + c] = BYTE(got[c]);
        }
      } else {
        for (int c = 0; c < 4; ++c) inks[4 * i + c] = b->channelCurves[c][inks[4 * i + c]];
      }
      for (int c = 0; c < 4; ++c) {
        wrong += got[c] != inks[4 * i + c];
        wrong += fromBits[4 * i + c] != inks[4 * i + c];
      }
    }
    EXPECT_EQ(wrong, 0);

    // The halftoning converter: a screen of zero thresholds sets a dot wherever the ink is not 0.
    TestImage img(64, 1, 0, 0, 0);
    for (int x = 0; x < 64; ++x) img.Set(x, 0, bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]);
    TestPlanes planes(64, 1, 1);
    TestScreen zero(1, 1, {0});
    const RECTL r = {0, 0, 64, 1};
    ASSERT_NE(Run(xf, img, r, r, planes, r, zero), 0u);
    for (int x = 0; x < 64; ++x)
      for (int p = 0; p < 4; ++p) EXPECT_EQ(planes.Dot1(p, x, 0), inks[4 * x + p] != 0 ? 1 : 0) << x << " " << p;
    free_(xf);
  }
}

// The inks the module gives pixel (x, y) without a transform: the distance to white, its grey
// part black.
std::array<int, 4> PlainInks(const TestImage& img, LONG x, LONG y) {
  const BYTE* px = &img.bits[y * img.Stride() + 3 * x];
  const int ci = 255 - px[2], mi = 255 - px[1], yi = 255 - px[0];
  const int k = std::min(ci, std::min(mi, yi));
  return {ci - k, mi - k, yi - k, k};
}

// w x 3 pixels as a page has them: row 0 white, row 1 white but for a stretch starting and ending
// inside bytes, row 2 random between white ends.
TestImage PageLikeImage(LONG w, std::mt19937& rng) {
  TestImage img(w, 3, 255, 255, 255);
  for (LONG x = 0; x < w; ++x) {
    if (x >= w / 5 && x < w / 5 + w / 4) img.Set(x, 1, BYTE(rng()), BYTE(rng()), BYTE(rng()));
    if (x >= 3 && x < w - 5) img.Set(x, 2, BYTE(rng()), BYTE(rng()), BYTE(rng()));
  }
  img.Set(w - 1, 0, 255, 255, 254);  // white but for one ink level at the end of a row
  return img;
}

// A 2 x 2 matrix of thresholds 0, 64, 128, 192 (kind 1: dot where the threshold is below the ink).
TestScreen Quad() { return TestScreen(2, 2, {0, 64, 128, 192}); }

TEST_F(ColourModule, OneBitHalftoneOfKnownInks) {
  struct Case {
    BYTE r, g, b;
    int dotsPerCell[4];
    DWORD word;
  } cases[] = {
      {255, 255, 255, {0, 0, 0, 0}, COLORANT_USE_OK},
      {0, 0, 0, {0, 0, 0, 4}, COLORANT_USE_OK | COLORANT_USE_BLACK},
      {255, 0, 0, {0, 4, 4, 0}, COLORANT_USE_OK | COLORANT_USE_MAGENTA | COLORANT_USE_YELLOW},
      {155, 155, 155, {0, 0, 0, 2}, COLORANT_USE_OK | COLORANT_USE_BLACK},  // ink 100
      {255, 255, 190, {0, 0, 2, 0}, COLORANT_USE_OK | COLORANT_USE_YELLOW},  // ink 65: t = 0 and 64
  };
  TestScreen screen = Quad();
  for (const Case& c : cases) {
    TestImage img(8, 4, c.r, c.g, c.b);
    TestPlanes planes(8, 4, 1);
    RECTL whole = {0, 0, 8, 4};
    EXPECT_EQ(Run(nullptr, img, whole, whole, planes, whole, screen), c.word);
    for (int p = 0; p < 4; ++p) {
      int dots = 0;
      for (DWORD y = 0; y < 2; ++y)
        for (DWORD x = 0; x < 2; ++x) dots += planes.Dot1(p, x, y);
      EXPECT_EQ(dots, c.dotsPerCell[p]) << "plane " << p << " of " << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
  }
  // Ink 65 sets the dots of thresholds 0 and 64, the matrix's first row, on every cell.
  TestImage img(8, 4, 255, 255, 190);
  TestPlanes planes(8, 4, 1);
  RECTL whole = {0, 0, 8, 4};
  Run(nullptr, img, whole, whole, planes, whole, screen);
  EXPECT_EQ(planes.plane[2][0], 0xFF);
  EXPECT_EQ(planes.plane[2][1], 0x00);
}

TEST_F(ColourModule, PhaseCarriesAcrossBandsAndClipIsKept) {
  // A gradient converted in one call equals the same converted in two bands of 3 and 5 lines
  // with the vertical phase advanced by the lines done.
  TestImage img(16, 8, 0, 0, 0);
  for (LONG y = 0; y < 8; ++y)
    for (LONG x = 0; x < 16; ++x) img.Set(x, y, BYTE(x * 16), BYTE(y * 30), BYTE(200));
  Bytes m(5 * 3);
  for (size_t i = 0; i < m.size(); ++i) m[i] = BYTE(i * 17);
  TestScreen whole(5, 3, m);
  whole.set.plane[0].xPhase = 2;
  TestPlanes once(16, 8, 1);
  RECTL all = {0, 0, 16, 8};
  ASSERT_NE(Run(nullptr, img, all, all, once, all, whole), 0u);

  TestScreen banded(5, 3, m);
  banded.set.plane[0].xPhase = 2;
  TestPlanes twice(16, 8, 1);
  RECTL top = {0, 0, 16, 3};
  ASSERT_NE(Run(nullptr, img, top, top, twice, top, banded), 0u);
  for (ScreenPlane& p : banded.set.plane) p.yPhase = (p.yPhase + 3) % p.cy;
  // The second band writes into planes that start at line 3.
  TestPlanes rest(16, 5, 1);
  RECTL src = {0, 3, 16, 8}, dst = {0, 0, 16, 5};
  ASSERT_NE(Run(nullptr, img, src, dst, rest, dst, banded), 0u);
  for (int p = 0; p < 4; ++p) std::memcpy(twice.plane[p].data() + 3 * 2, rest.plane[p].data(), 5 * 2);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(twice.plane[p], once.plane[p]) << "plane " << p;

  // Only the clip is written, and the matrix is anchored at the clip's corner.
  TestPlanes clipped(16, 8, 1, 0x5A);
  RECTL clip = {3, 2, 11, 6};
  TestScreen s = Quad();
  TestImage black(16, 8, 0, 0, 0);
  ASSERT_NE(Run(nullptr, black, all, all, clipped, clip, s), 0u);
  for (DWORD y = 0; y < 8; ++y)
    for (DWORD x = 0; x < 16; ++x) {
      bool inside = x >= 3 && x < 11 && y >= 2 && y < 6;
      int old = (0x5A >> (7 - x % 8)) & 1;
      EXPECT_EQ(clipped.Dot1(3, x, y), inside ? 1 : old) << x << "," << y;
      EXPECT_EQ(clipped.Dot1(0, x, y), inside ? 0 : old) << x << "," << y;
    }
  EXPECT_EQ(s.set.plane[3].yPhase, 0u) << "the screen set is not changed";
}

// Every dot of a 1-bit conversion against the threshold rule, for matrices narrower and wider
// than the groups of dots the module screens at once, both threshold kinds, phases, and clips that
// start and end inside a byte: the dots outside the clip keep what the planes held.
TEST_F(ColourModule, OneBitDotsFollowTheThresholdRuleAtEveryColumn) {
  struct Case {
    DWORD cx, cy, xPhase, yPhase;
    DWORD kind;
    RECTL clip;
  } cases[] = {
      {1, 1, 0, 0, SCREEN_KIND_LEVEL_MINUS_ONE, {0, 0, 70, 3}},
      {3, 2, 1, 1, 0, {5, 0, 61, 3}},
      {16, 3, 15, 2, SCREEN_KIND_LEVEL_MINUS_ONE, {7, 1, 9, 2}},
      {17, 5, 4, 0, 0, {9, 0, 66, 3}},
      {37, 4, 36, 3, SCREEN_KIND_LEVEL_MINUS_ONE, {1, 0, 64, 3}},
      {8, 8, 3, 5, 0, {3, 0, 4, 3}},
  };
  std::mt19937 rng(7);
  TestImage random(70, 3, 0, 0, 0);
  for (LONG y = 0; y < 3; ++y)
    for (LONG x = 0; x < 70; ++x) random.Set(x, y, BYTE(rng()), BYTE(rng()), BYTE(rng()));
  // Sources of 70 pixels, and of 35 stretched onto the 70 dots.
  const TestImage page = PageLikeImage(70, rng), halfPage = PageLikeImage(35, rng);
  const TestImage* sources[] = {&random, &page, &halfPage};
  for (size_t source = 0; source < std::size(sources); ++source)
  for (const Case& c : cases) {
    const TestImage& img = *sources[source];
    const LONG scale = 70 / img.info.biWidth;
    SCOPED_TRACE(testing::Message() << "matrix " << c.cx << "x" << c.cy << " kind " << c.kind << " clip "
                                    << c.clip.left << ".." << c.clip.right << " source " << source);
    Bytes m(c.cx * c.cy);
    for (BYTE& v : m) v = BYTE(rng());
    m[0] = 0;
    TestScreen s(c.cx, c.cy, m);
    s.set.uKind = c.kind;
    for (ScreenPlane& p : s.set.plane) p.xPhase = c.xPhase, p.yPhase = c.yPhase;
    s.set.plane[2].cx = 0;  // a plane without a screen takes no ink
    TestPlanes planes(70, 3, 1, 0xA5);
    const RECTL all = {0, 0, 70, 3}, whole = {0, 0, img.info.biWidth, 3};
    const DWORD word = Run(nullptr, img, whole, all, planes, c.clip, s);
    DWORD expectedWord = COLORANT_USE_OK;
    for (LONG y = 0; y < 3; ++y)
      for (LONG x = 0; x < 70; ++x) {
        const std::array<int, 4> inks = PlainInks(img, x / scale, y);
        const bool inside = x >= c.clip.left && x < c.clip.right && y >= c.clip.top && y < c.clip.bottom;
        for (int p = 0; p < 4; ++p) {
          int want = (0xA5 >> (7 - x % 8)) & 1;
          if (inside && p == 2) {
            want = 0;
          } else if (inside) {
            const BYTE t = m[((y - c.clip.top + c.yPhase) % c.cy) * c.cx + (x - c.clip.left + c.xPhase) % c.cx];
            want = c.kind == SCREEN_KIND_LEVEL_MINUS_ONE ? t < inks[p] : t != 0 && 256 - t <= inks[p];
            if (want) expectedWord |= DWORD(COLORANT_USE_CYAN) << p;
          }
          ASSERT_EQ(planes.Dot1(p, DWORD(x), DWORD(y)), want) << "plane " << p << " at " << x << "," << y;
        }
      }
    EXPECT_EQ(word, expectedWord);
  }
}

TEST_F(ColourModule, TwoBitDotsComeFromTheLevelRows) {
  // Matrix indices 0..3 into level rows of 4 entries: row v gives dot v / 64 at index 0, 1 elsewhere.
  Bytes levels(256 * 4);
  for (int v = 0; v < 256; ++v) {
    levels[v * 4] = BYTE(v / 64);
    levels[v * 4 + 1] = levels[v * 4 + 2] = levels[v * 4 + 3] = v ? 1 : 0;
  }
  TestScreen s(2, 2, {0, 1, 2, 3}, levels, 4);
  TestImage img(8, 2, 60, 60, 60);  // ink 195 in K
  TestPlanes planes(8, 2, 2);
  RECTL all = {0, 0, 8, 2};
  EXPECT_EQ(Run(nullptr, img, all, all, planes, all, s), DWORD(COLORANT_USE_OK | COLORANT_USE_BLACK));
  EXPECT_EQ(planes.Dot2(3, 0, 0), 3);
  EXPECT_EQ(planes.Dot2(3, 1, 0), 1);
  EXPECT_EQ(planes.Dot2(3, 2, 0), 3);
  EXPECT_EQ(planes.Dot2(3, 0, 1), 1);
  EXPECT_EQ(planes.plane[3][0], 0xDD);  // dots 3,1,3,1
  EXPECT_EQ(planes.plane[0][0], 0x00);
}

// Every dot of a 2-bit conversion from the level rows, for clips that start and end inside a
// byte: the dots outside the clip keep what the planes held. Matrices with values past the level
// row (no dot there), with every value in it, and narrower than four dots.
TEST_F(ColourModule, TwoBitDotsFollowTheLevelRowsAtEveryColumn) {
  std::mt19937 rng(3);
  constexpr DWORD kRow = 6;  // matrix values past the row give no dot
  struct MatrixShape {
    DWORD cx, cy, range;
  };
  for (const MatrixShape shape : {MatrixShape{5, 3, kRow + 2}, MatrixShape{5, 3, kRow}, MatrixShape{3, 2, kRow}}) {
    const DWORD cx = shape.cx, cy = shape.cy;
    Bytes m(cx * cy);
    for (BYTE& v : m) v = BYTE(rng() % shape.range);
    TestImage random(70, 3, 0, 0, 0);
    for (LONG y = 0; y < 3; ++y)
      for (LONG x = 0; x < 70; ++x) random.Set(x, y, BYTE(rng()), BYTE(rng()), BYTE(rng()));
    const TestImage page = PageLikeImage(70, rng), halfPage = PageLikeImage(35, rng);
    // Level rows at random, and with row 0 (white's) giving no dot.
    const TestImage* sources[] = {&random, &page, &halfPage};
    for (const bool blankRow0 : {false, true})
    for (size_t source = 0; source < std::size(sources); ++source)
    for (const RECTL clip : {RECTL{3, 0, 61, 3}, RECTL{0, 1, 70, 3}, RECTL{5, 0, 7, 2}, RECTL{9, 0, 12, 3}}) {
      const TestImage& img = *sources[source];
      const LONG scale = 70 / img.info.biWidth;
      SCOPED_TRACE(testing::Message() << "matrix " << cx << "x" << cy << " of values below " << shape.range << " clip "
                                      << clip.left << ".." << clip.right << " source " << source
                                      << (blankRow0 ? " blank row 0" : ""));
      Bytes levels(256 * kRow);
      for (BYTE& v : levels) v = BYTE(rng());
      if (blankRow0)
        for (DWORD i = 0; i < kRow; ++i) levels[i] &= 0xFC;
      TestScreen s(cx, cy, m, levels, kRow);
      for (ScreenPlane& p : s.set.plane) p.xPhase = 4, p.yPhase = 1;
      s.set.plane[1].pLevels = nullptr;  // a 2-bit plane without level rows takes no ink
      TestPlanes planes(70, 3, 2, 0x9C);
      const RECTL all = {0, 0, 70, 3}, whole = {0, 0, img.info.biWidth, 3};
      Run(nullptr, img, whole, all, planes, clip, s);
      for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 70; ++x) {
          const std::array<int, 4> inks = PlainInks(img, x / scale, y);
          const bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
          for (int p = 0; p < 4; ++p) {
            int want = (0x9C >> (6 - 2 * (x % 4))) & 3;
            if (inside && p == 1) {
              want = 0;
            } else if (inside) {
              const BYTE t = m[((y - clip.top + 1) % cy) * cx + (x - clip.left + 4) % cx];
              want = t < kRow ? levels[size_t(inks[p]) * kRow + t] & 3 : 0;
            }
            ASSERT_EQ(planes.Dot2(p, DWORD(x), DWORD(y)), want) << "plane " << p << " at " << x << "," << y;
          }
        }
    }
  }
}

TEST_F(ColourModule, StretchPalettesAndBottomUpSources) {
  // A 2 x 2 one-bit, bottom-up source stretched onto 4 x 4 dots: index 1 black, index 0 white.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[2];
  } info = {};
  info.h.biSize = sizeof(BITMAPINFOHEADER), info.h.biWidth = 2, info.h.biHeight = 2, info.h.biPlanes = 1;
  info.h.biBitCount = 1;
  info.colors[1] = {0, 0, 0, 0};
  info.colors[0] = {255, 255, 255, 0};
  // Bottom-up: the first row in memory is the bottom row. Bottom row 10, top row 01.
  BYTE bits[8] = {0x80, 0, 0, 0, 0x40, 0, 0, 0};
  TestPlanes planes(8, 4, 1);
  RECTL src = {0, 0, 2, 2}, dst = {0, 0, 4, 4};
  TestScreen s = Quad();
  ASSERT_NE(stretch_(nullptr, bits, &info.h, &src, &dst, &planes.pd, &dst, &s.set, 0), 0u);
  EXPECT_EQ(planes.plane[3][0], 0x30);  // top rows: right half black
  EXPECT_EQ(planes.plane[3][1], 0x30);
  EXPECT_EQ(planes.plane[3][2], 0xC0);  // bottom rows: left half black
  EXPECT_EQ(planes.plane[3][3], 0xC0);

  // Grey writes the K plane alone; SC converts like the plain entry.
  TestImage img(8, 4, 0, 0, 0);
  TestPlanes g(8, 4, 1, 0x77, 1);
  RECTL all = {0, 0, 8, 4};
  EXPECT_EQ(grey_(nullptr, img.bits.data(), &img.info, &all, &all, &g.pd, &all, &s.set, 0),
            DWORD(COLORANT_USE_OK | COLORANT_USE_BLACK));
  EXPECT_EQ(g.plane[3][0], 0xFF);
  EXPECT_EQ(g.plane[0][0], 0x77);
  TestPlanes a(8, 4, 1), b(8, 4, 1);
  TestImage red(8, 4, 255, 0, 0);
  EXPECT_EQ(Run(nullptr, red, all, all, a, all, s), sc_(nullptr, red.bits.data(), &red.info, &all, &all, &b.pd, &all, &s.set, 0, nullptr));
  EXPECT_EQ(a.plane[1], b.plane[1]);
}

// Indexed sources convert each colour of their table once; stretched sources pick their columns
// by stepping. Both must give the dots that the same pixels give as a 24-bit source of the
// destination's own size, through the stages of a real transform and without one, in colour and
// in grey, shrunk and enlarged, from a destination that starts left of the clip.
TEST_F(ColourModule, IndexedAndStretchedSourcesGiveTheDotsOfTheirPixels) {
  auto srgb = Profile(lcms_fixtures::FileBytes("/usr/share/color/icc/sRGB.icc"));
  ASSERT_TRUE(srgb);
  auto printer = Profile(lcms_fixtures::PrinterProfile(lcms_fixtures::PrinterOptions{}));
  ASSERT_TRUE(printer);
  ColorProfile* chain[] = {srgb.get(), printer.get()};
  int intents[2] = {};
  BuiltBlock block(BuildColorTransformBlock(chain, 2, intents, 0));
  ASSERT_NE(block.handle, nullptr);
  block.get()->outputMode = 4;
  HANDLE staged = copy_(block.get());
  ASSERT_NE(staged, nullptr);

  std::mt19937 rng(5);
  Bytes m(23 * 7);
  for (BYTE& v : m) v = BYTE(rng());
  TestScreen screen(23, 7, m);
  struct Case {
    WORD bpp;
    DWORD colours;  // table entries; indices past them read as the first
    LONG srcW, dstLeft, dstW;
    bool runs = false;  // pixels in runs of 1 to 24, as bands and fills have them
  } cases[] = {
      {8, 200, 37, 0, 37}, {8, 256, 40, -5, 100}, {4, 11, 90, 3, 60}, {4, 16, 37, 1, 29}, {1, 2, 16, -9, 333},
      {8, 3, 1000, 0, 77}, {8, 200, 330, 1, 330, true}, {4, 9, 333, 0, 333, true},
      // One or two colours: two inks a plane.
      {1, 2, 333, 0, 333, true}, {1, 1, 50, 0, 50}, {4, 2, 90, 2, 90, true}, {8, 2, 40, 0, 100},
  };
  constexpr LONG kRows = 3, kWidth = 340;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpp << "-bit, " << c.srcW << " onto " << c.dstW << " at " << c.dstLeft);
    struct {
      BITMAPINFOHEADER h;
      RGBQUAD colors[256];
    } info = {};
    info.h = {sizeof(BITMAPINFOHEADER), c.srcW, -kRows, 1, c.bpp, BI_RGB, 0, 0, 0, c.colours, 0};
    for (DWORD i = 0; i < c.colours; ++i) info.colors[i] = {BYTE(rng()), BYTE(rng()), BYTE(rng()), 0};
    const size_t stride = ((size_t(c.srcW) * c.bpp + 31) / 32) * 4;
    Bytes bits(stride * kRows);
    std::vector<DWORD> index(size_t(c.srcW) * kRows);
    for (LONG y = 0; y < kRows; ++y)
      for (LONG x = 0, left = 0, i = 0; x < c.srcW; ++x, --left) {
        if (!c.runs || left <= 0) i = LONG(rng() % (1u << c.bpp)), left = c.runs ? LONG(1 + rng() % 24) : 1;
        index[size_t(y) * c.srcW + x] = DWORD(i) < c.colours ? DWORD(i) : 0;
        BYTE& byte = bits[size_t(y) * stride + size_t(x) * c.bpp / 8];
        const int shift = 8 - c.bpp - int(size_t(x) * c.bpp % 8);
        byte = BYTE(byte | (i << shift));
      }
    // The same pixels as 24 bits, already at the destination's size: column x of the destination
    // shows source column x * srcW / dstW.
    TestImage wide(c.dstW, kRows, 0, 0, 0);
    for (LONG y = 0; y < kRows; ++y)
      for (LONG x = 0; x < c.dstW; ++x) {
        const RGBQUAD& q = info.colors[index[size_t(y) * c.srcW + size_t(LONGLONG(x) * c.srcW / c.dstW)]];
        wide.Set(x, y, q.rgbRed, q.rgbGreen, q.rgbBlue);
      }
    const RECTL src = {0, 0, c.srcW, kRows}, dst = {c.dstLeft, 0, c.dstLeft + c.dstW, kRows};
    const RECTL wideSrc = {0, 0, c.dstW, kRows}, clip = {2, 0, kWidth, kRows};
    for (HANDLE xf : {HANDLE(nullptr), staged}) {
      TestPlanes got(kWidth, kRows, 1, 0x3C), want(kWidth, kRows, 1, 0x3C);
      const DWORD word = stretch_(xf, bits.data(), &info.h, &src, &dst, &got.pd, &clip, &screen.set, 0);
      EXPECT_EQ(word, stretch_(xf, wide.bits.data(), &wide.info, &wideSrc, &dst, &want.pd, &clip, &screen.set, 0));
      for (int p = 0; p < 4; ++p) EXPECT_EQ(got.plane[p], want.plane[p]) << "plane " << p << (xf ? " staged" : "");
      TestPlanes greyGot(kWidth, kRows, 1, 0x3C, 1), greyWant(kWidth, kRows, 1, 0x3C, 1);
      grey_(xf, bits.data(), &info.h, &src, &dst, &greyGot.pd, &clip, &screen.set, 0);
      grey_(xf, wide.bits.data(), &wide.info, &wideSrc, &dst, &greyWant.pd, &clip, &screen.set, 0);
      EXPECT_EQ(greyGot.plane[3], greyWant.plane[3]) << (xf ? "grey staged" : "grey");
    }
  }
  free_(staged);
}

TEST_F(ColourModule, BadCallsFailWithoutWriting) {
  TestImage img(8, 4, 0, 0, 0);
  TestScreen s = Quad();
  RECTL all = {0, 0, 8, 4};
  TestPlanes planes(8, 4, 1, 0x11);
  RECTL outside = {0, 0, 9, 4};  // one column past the source
  EXPECT_EQ(Run(nullptr, img, outside, all, planes, all, s), 0u);
  TestPlanes three(8, 4, 3);
  EXPECT_EQ(Run(nullptr, img, all, all, three, all, s), 0u);
  planes.pd.cbLine = 0;
  EXPECT_EQ(Run(nullptr, img, all, all, planes, all, s), 0u);
  planes.pd.cbLine = 1;
  BITMAPINFOHEADER odd = img.info;
  odd.biBitCount = 12;
  EXPECT_EQ(stretch_(nullptr, img.bits.data(), &odd, &all, &all, &planes.pd, &all, &s.set, 0), 0u);
  EXPECT_EQ(stretch_(nullptr, img.bits.data(), &img.info, &all, &all, &planes.pd, nullptr, &s.set, 0), 0u);
  for (BYTE v : planes.plane[3]) EXPECT_EQ(v, 0x11);
  // An empty clip is success with no dots.
  RECTL none = {4, 4, 4, 4};
  EXPECT_EQ(Run(nullptr, img, all, all, planes, none, s), DWORD(COLORANT_USE_OK));
}

TEST(ColourModuleLoad, SpecialColourModuleLoadsAndMissingModulesFail) {
  zrkv_test::TempSystemRoot root;
  EXPECT_EQ(LoadLibraryW(u"ZRKVCMSU.DLL"), nullptr);
  std::filesystem::copy_file(ZRKV_SPECIAL_COLOUR_MODULE,
                             root.HostPath(zrkv_test::Joined({kDriverDir, "ZRKVCSCU.DLL"})));
  HMODULE sc = LoadLibraryW(u"ZRKVCSCU.DLL");
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(GetProcAddress(sc, "TranslateStretchRGBBitmapToBinary"), nullptr);
  EXPECT_TRUE(FreeLibrary(sc));
}

}  // namespace
