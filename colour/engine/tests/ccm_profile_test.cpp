// The synthesised colour-matching profiles: the block sampled from the pair reproduces the engine
// at the grid nodes; the box adjustment; the grey-axis smoothing of three-colour tables; the
// profiles written through their tag lists.
#include "ccm_profile.h"

#include <colour_block.h>
#include <colour_encoding.h>
#include <icc_header.h>
#include <profile_writer.h>
#include <stage_eval.h>
#include <tag_directory.h>

#include <gtest/gtest.h>
#include <lcms2.h>
#include <temp_root.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class CcmProfileTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* hostDir = "C/Windows/System32/spool/drivers/x64/3/";
    std::filesystem::create_directories(root_.HostPath(hostDir));
    std::filesystem::copy_file(ZRKV_COLOUR_DATA_LIBRARY, root_.HostPath(zrkv_test::Joined({hostDir, "ZRKWCMDT.DLL"})),
                               std::filesystem::copy_options::overwrite_existing);
    SetColorDataDllPath("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKWCMDT.DLL");
  }
  void TearDown() override {
    CcmDeleteEngine();
    SetColorDataDllPath("");
  }
  CcmEngine* Engine(int32_t outputMode) {
    CcmEngine* e = CcmGetEngine();
    EXPECT_NE(e, nullptr);
    if (e) { EXPECT_FALSE(CcmEngineConfigure(e, nullptr, 0, 0, 1, 0, 1, outputMode, 0)); }
    return e;
  }
  zrkv_test::TempSystemRoot root_;
};

uint8_t Node(int n) { return uint8_t(n == 16 ? 255 : 16 * n); }

TEST_F(CcmProfileTest, PairReproducesTheEngineAtTheNodes) {
  for (int32_t mode : {4, 3}) {
    CcmEngine* e = Engine(mode);
    ASSERT_NE(e, nullptr);
    CcmColorProfile test, resident;
    ASSERT_EQ(BuildCcmTestProfile(&test, e, 1024), 0);
    ASSERT_EQ(BuildResidentProfile(&resident, e, 17, 1), 0);
    EXPECT_EQ(resident.GetColorSpace(), mode == 3 ? kSpaceCmy : kSpaceCmyk);
    EXPECT_EQ(resident.GetReverseGridPoints(), 17);

    ColorProfile* chain[2] = {&test, &resident};
    const int intents[2] = {0, 0};
    HGLOBAL h = BuildColorTransformBlock(chain, 2, intents, 0);
    ASSERT_NE(h, nullptr) << mode;
    auto* block = static_cast<ColorTransformBlock*>(GlobalLock(h));
    std::vector<uint8_t> in, expected;
    for (int r = 0; r < 17; ++r)
      for (int g = 0; g < 17; ++g)
        for (int b = 0; b < 17; ++b) {
          const uint8_t rgb[3] = {Node(r), Node(g), Node(b)};
          uint8_t out[4];
          CcmEngineEvaluateBytes(e, rgb, out);
          if (mode == 3) out[3] = 0;
          in.insert(in.end(), {rgb[0], rgb[1], rgb[2], 0});
          expected.insert(expected.end(), out, out + 4);
        }
    // The three-colour table was smoothed along its grey cells, and the box adjustment moves the
    // nodes inside its box on purpose: every other node is the engine's exactly.
    std::vector<uint8_t> got(in.size());
    const int count = int(in.size() / 4);
    ASSERT_EQ(EvalBlock8(block, in.data(), got.data(), count), count);
    int differ = 0;
    for (int n = 0; n < count; ++n) {
      const int r = n / 289, g = n / 17 % 17, b = n % 17;
      const bool greyCell = mode == 3 && std::max({r, g, b}) - std::min({r, g, b}) <= 1;
      auto within = [](int n, int lo, int hi) {
        const float v = n * 4096.0f / 65535.0f * 255.0f;
        return v > lo && v < hi;
      };
      const bool inBox = within(r, 171, 251) && within(g, 122, 192) && within(b, 99, 169);
      if (greyCell || inBox) continue;
      for (int c = 0; c < (mode == 3 ? 3 : 4); ++c)
        if (got[4 * n + c] != expected[4 * n + c]) {
          if (++differ < 5)
            ADD_FAILURE() << "mode " << mode << " node " << r << "," << g << "," << b << " channel " << c << ": "
                          << int(got[4 * n + c]) << " != " << int(expected[4 * n + c]);
        }
    }
    EXPECT_EQ(differ, 0) << mode;
    GlobalUnlock(h);
    GlobalFree(h);
    CcmDeleteEngine();
  }
}

TEST(CcmBoxAdjustment, FacesCentreAndOutside) {
  auto code = [](float v8) { return v8 / 255.0f * 65535.0f; };
  struct Case { float rgb[3]; float gain; };  // gain on the first channel
  const Case cases[] = {{{211, 157, 134}, 6.04f},  // centre: full gain
                        {{171, 157, 134}, 0},      // on a face
                        {{211, 192, 134}, 0},
                        {{211, 157, 99}, 0},
                        {{241, 157, 134}, -1},     // inside, near a face: a little
                        {{170, 157, 134}, 0},      // outside
                        {{211, 100, 134}, 0}};
  for (const Case& c : cases) {
    float px[4] = {code(c.rgb[0]), code(c.rgb[1]), code(c.rgb[2]), 7};
    const float before[4] = {px[0], px[1], px[2], px[3]};
    ApplyBoxAdjustment(nullptr, px, 1);
    EXPECT_EQ(px[1], before[1]);
    EXPECT_EQ(px[2], before[2]);
    EXPECT_EQ(px[3], before[3]);
    if (c.gain > 0) {
      EXPECT_NEAR(px[0], std::min(before[0] * (1 + c.gain), 65535.0f), 1.0f) << c.rgb[0];
    } else if (c.gain == 0) {
      EXPECT_EQ(px[0], before[0]) << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2];
    } else {
      EXPECT_GT(px[0], before[0]);
      EXPECT_LT(px[0], before[0] * 1.05f);
    }
  }
}

// A three-output 8-bit table with the given grid, each node from f.
template <typename F>
void FillTable(OutputLutTagSet& set, int g, F f) {
  ASSERT_EQ(set.B2A0.CreateLut(1, 3, 3, uint8_t(g)), 0);
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j)
      for (int k = 0; k < g; ++k) {
        const int32_t idx[3] = {i, j, k};
        int32_t v[4] = {};
        f(i, j, k, v);
        ASSERT_EQ(set.B2A0.SetGridPoint(idx, v), 0);
      }
}

int32_t At(const OutputLutTagSet& set, int i, int j, int k, int c) {
  const int32_t idx[3] = {i, j, k};
  int32_t v[4] = {};
  EXPECT_EQ(set.B2A0.GetGridPoint(idx, v), 0);
  return v[c];
}

TEST(SmoothGreyAxis, CornersAverageToTheDiagonal) {
  const int g = 5;
  OutputLutTagSet set;
  // Uneven values; one cell holds a corner far above the limit's reach.
  FillTable(set, g, [](int i, int j, int k, int32_t v[4]) {
    v[0] = (37 * i + 11 * j + 5 * k) % 256;
    v[1] = (i + j + k) * 20;
    v[2] = (i == 2 && j == 3 && k == 2) ? 255 : (7 * i * j + 3 * k) % 200;
  });
  OutputLutTagSet before;
  ASSERT_EQ(set.B2A0.CopyTo(before.B2A0), 0);
  ASSERT_EQ(SmoothGreyAxis(set, g), 0);
  static const int corners[6][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};
  for (int i = 0; i + 1 < g; ++i)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(At(set, i, i, i, c), At(before, i, i, i, c));
      EXPECT_EQ(At(set, i + 1, i + 1, i + 1, c), At(before, i + 1, i + 1, i + 1, c));
      if (i == 0) continue;  // the first cell is nudged after
      int sum = 0;
      for (const auto& k : corners) {
        const int v = At(set, i + k[0], i + k[1], i + k[2], c);
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 255);
        sum += v;
      }
      const double target = 3.0 * (At(set, i, i, i, c) + At(set, i + 1, i + 1, i + 1, c));
      // The correction is rounded toward zero: within one of the target.
      EXPECT_NEAR(sum, target, 1.0) << "cell " << i << " channel " << c;
    }
  // Nodes off the grey cells are left alone.
  EXPECT_EQ(At(set, 4, 0, 0, 0), At(before, 4, 0, 0, 0));
}

TEST(SmoothGreyAxis, LimitsAndTheFirstCellsNudges) {
  // Cell 1 needs its corners to rise (or fall) past the limits; what the limit cuts moves onto the
  // others so the sum holds. Cell 0 only shows its nudges.
  static const int corners[6][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};
  struct Case { int32_t fill, odd; int32_t cell1[6]; int32_t stepped, other; };
  const Case cases[] = {{255, 0, {255, 255, 255, 255, 255, 254}, 253, 255},
                        {0, 255, {0, 0, 0, 0, 0, 0}, 0, 2}};
  for (const Case& c : cases) {
    OutputLutTagSet set;
    FillTable(set, 3, [&](int i, int j, int k, int32_t v[4]) {
      for (int ch = 0; ch < 3; ++ch) v[ch] = (i == 2 && j == 1 && k == 2) ? c.odd : c.fill;
    });
    ASSERT_EQ(SmoothGreyAxis(set, 3), 0);
    for (int n = 0; n < 6; ++n) {
      const auto& k = corners[n];
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(At(set, 1 + k[0], 1 + k[1], 1 + k[2], ch), c.cell1[n]) << c.fill << " corner " << n;
        EXPECT_EQ(At(set, k[0], k[1], k[2], ch), k[ch] ? c.stepped : c.other) << c.fill << " corner " << n;
      }
    }
  }
  // Four outputs are not smoothed.
  OutputLutTagSet four;
  ASSERT_EQ(four.B2A0.CreateLut(1, 3, 4, 2), 0);
  EXPECT_EQ(SmoothGreyAxis(four, 2), 1);
}

TEST_F(CcmProfileTest, ResidentSamplingAndRefusals) {
  CcmEngine* e = Engine(4);
  ASSERT_NE(e, nullptr);
  CcmColorProfile p;
  EXPECT_EQ(BuildResidentProfile(&p, e, 17, 3), 1);
  EXPECT_EQ(BuildResidentProfile(&p, e, 1, 1), 1);
  EXPECT_EQ(BuildCcmTestProfile(&p, e, 0), 1);
  EXPECT_EQ(BuildCcmTestProfile(&p, nullptr, 1024), 1);

  // A 9-point table: the colour-matching path still, without the encoding adaptation.
  ASSERT_EQ(BuildResidentProfile(&p, e, 9, 1), 0);
  EXPECT_EQ(p.GetReverseGridPoints(), 9);
  float px[4] = {50, 0, 0, 0};
  EXPECT_EQ(p.Reverse(kSpaceLab, px, 1, kSpaceCmyk), CcmColorProfile::kColourMatching);
  // Another conversion takes the ordinary path.
  float xyz[4] = {0.5f, 0.5f, 0.5f, 0};
  EXPECT_NE(p.Reverse(kSpaceXyz, xyz, 1, kSpaceCmyk), CcmColorProfile::kColourMatching);

  // The display profile's path: RGB node n/16 leaves as the 16-bit code n x 4096.
  CcmColorProfile test;
  ASSERT_EQ(BuildCcmTestProfile(&test, e, 1024), 0);
  float grid[3 * 4];
  for (int n = 0; n < 3; ++n) {
    const float v = n == 2 ? 1.0f : n * 8 / 16.0f;
    for (int c = 0; c < 3; ++c) grid[4 * n + c] = v;
    grid[4 * n + 3] = 0;
  }
  ASSERT_EQ(test.Forward(kSpaceRgb, grid, 3, kSpaceXyz), CcmColorProfile::kColourMatching);
  uint16_t codes[3 * 4];
  EncodeLab16(grid, codes, 3);
  const int expected[3] = {0, 8 * 4096, 65535};
  for (int n = 0; n < 3; ++n)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(codes[4 * n + c], expected[n], 1) << n << "," << c;
}

// The synthesised profiles written through their tag lists: LittleCMS opens the assembled
// profiles and reads every tag, and the profile library reloads them with the same conversions.
void CheckWritten(const ColorProfile& p, uint32_t device, uint32_t pcs, uint32_t expectedEntries) {
  TagDirectory d;
  ASSERT_EQ(p.GetModel()->WriteTags(&d), 0);
  EXPECT_EQ(d.count, expectedEntries);
  IccHeader header = p.GetHeader();
  SwapHeaderToHost(&header);  // back to the file's byte order
  const std::vector<uint8_t> bytes = AssembleProfile(reinterpret_cast<const uint8_t*>(&header), d);

  cmsHPROFILE h = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
  ASSERT_NE(h, nullptr);
  for (uint32_t i = 0; i < d.count; ++i)
    EXPECT_NE(cmsReadTag(h, cmsTagSignature(d.entries[i].signature)), nullptr) << i;
  cmsCloseProfile(h);

  ColorProfile q;
  ASSERT_EQ(q.LoadProfile(bytes.data(), -1, uint32_t(bytes.size())), 0);
  EXPECT_EQ(q.GetProfileKind(), p.GetProfileKind());
  std::vector<float> a;
  for (int n = 0; n <= 8; ++n)
    for (int c = 0; c < 4; ++c) a.push_back(float((n * (c + 3)) % 9) / 8);
  std::vector<float> b = a;
  const int count = int(a.size() / 4);
  ASSERT_EQ(p.GetModel()->Forward(device, a.data(), count, pcs, 0), 0);
  ASSERT_EQ(q.GetModel()->Forward(device, b.data(), count, pcs, 0), 0);
  for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-4) << k;
}

TEST_F(CcmProfileTest, SynthesisedProfilesAreWrittenThroughTheirTagLists) {
  CcmEngine* e = Engine(4);
  ASSERT_NE(e, nullptr);
  CcmColorProfile display, resident;
  ASSERT_EQ(BuildCcmTestProfile(&display, e, 1024), 0);
  ASSERT_EQ(BuildResidentProfile(&resident, e, 17, 1), 0);
  CheckWritten(display, kSpaceRgb, kSpaceXyz, 9);
  CheckWritten(resident, kSpaceCmyk, kSpaceLab, 10);
}

}  // namespace
