// The density text, the density model's fit and the gamma builder on the colour-data stand-in.
#include "dcs_gamma.h"

#include <gtest/gtest.h>
#include <temp_root.h>
#include <zrkv_colour_data.h>
#include <zrkv_printer_model.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Numbers(int count, const char* value = "0.5") {
  std::string s;
  for (int i = 0; i < count; ++i) s += (i ? "," : "") + std::string(value);
  return s;
}

TEST(DcsDensityText, FieldsAreClampedAndCounted) {
  auto model = std::make_unique<DcsDensityModel>();
  // 28 densities with the clamps in the first fields, consecutive and leading commas, then the
  // indices and a 33rd field that is ignored.
  std::string text = ",,2.9,-1,abc,nan,1.234,,, 0.5,inf," + Numbers(21) + ",3.4,25,99999.7,-7,12345";
  ASSERT_TRUE(DcsParseDensityText(*model, text.c_str()));
  EXPECT_EQ(model->measured[0][0], 2.55);
  EXPECT_EQ(model->measured[0][1], 0);
  EXPECT_EQ(model->measured[0][2], 0);
  EXPECT_EQ(model->measured[0][3], 0);
  EXPECT_EQ(model->measured[0][4], 1.234);
  EXPECT_EQ(model->measured[0][5], 0.5);
  EXPECT_EQ(model->measured[0][6], 2.55);
  EXPECT_EQ(model->measured[3][6], 0.5);
  EXPECT_EQ(model->refIndex[0], 3);
  EXPECT_EQ(model->refIndex[1], 25);
  EXPECT_EQ(model->refIndex[2], 99999);
  EXPECT_EQ(model->refIndex[3], 0);

  // Too few fields fail; what was read stays.
  auto shortModel = std::make_unique<DcsDensityModel>();
  EXPECT_FALSE(DcsParseDensityText(*shortModel, (Numbers(28, "1.5") + ",1,2,3").c_str()));
  EXPECT_FALSE(DcsParseDensityText(*shortModel, Numbers(28, "1.25").c_str()));
  EXPECT_EQ(shortModel->measured[3][6], 1.25);
  EXPECT_FALSE(DcsParseDensityText(*shortModel, ""));
}

TEST(DcsDensityText, ReadsNoMoreThan511Bytes) {
  // 32 fields that end exactly at byte 511 are read; one more byte pushes the last one out.
  std::string fields = Numbers(31) + ",";
  const std::string padded = fields + std::string(511 - fields.size() - 1, '0') + "7";
  ASSERT_EQ(padded.size(), 511u);
  auto model = std::make_unique<DcsDensityModel>();
  // An unterminated 512-byte buffer: the sanitizer build catches any read past it.
  std::vector<char> buffer(padded.begin(), padded.end());
  buffer.push_back(',');
  auto heap = std::make_unique<char[]>(512);
  memcpy(heap.get(), buffer.data(), 512);
  ASSERT_TRUE(DcsParseDensityText(*model, heap.get()));
  EXPECT_EQ(model->refIndex[3], 7);

  const std::string over = fields + std::string(511 - fields.size(), ',') + "7";
  std::vector<char> longBuffer(over.begin(), over.end());
  longBuffer.push_back(0);
  EXPECT_FALSE(DcsParseDensityText(*model, longBuffer.data()));
}

TEST(GaussJordanSolve, SolvesAndRefusesDegeneratePivots) {
  double a[3][3] = {{4, 1, 2}, {1, 5, 1}, {2, 1, 6}}, b[3] = {4 + 2 + 6, 1 + 10 + 3, 2 + 2 + 18}, x[3] = {};
  ASSERT_TRUE(GaussJordanSolve(a, b, 3, x));
  EXPECT_NEAR(x[0], 1, 1e-12);
  EXPECT_NEAR(x[1], 2, 1e-12);
  EXPECT_NEAR(x[2], 3, 1e-12);

  // Only the first n equations and unknowns take part.
  double a1[3][3] = {{2, 0, 0}, {0, 0, 0}, {0, 0, 0}}, b1[3] = {3, 0, 0}, x1[3] = {9, 9, 9};
  ASSERT_TRUE(GaussJordanSolve(a1, b1, 1, x1));
  EXPECT_EQ(x1[0], 1.5);
  EXPECT_EQ(x1[1], 9);

  const double nan = std::nan("");
  for (double pivot : {0.0, nan, HUGE_VAL}) {
    double d[3][3] = {{1, 1, 0}, {1, 1, 0}, {0, 0, 1}}, e[3] = {1, 2, 3}, y[3] = {};
    d[0][0] = pivot == 0 ? 1 : pivot;  // 0: the second pivot becomes 0 without row exchanges
    EXPECT_FALSE(GaussJordanSolve(d, e, 3, y)) << pivot;
  }
}

// The stand-in's density blocks, held for one test.
class DensityModelTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* hostDir = "C/Windows/System32/spool/drivers/x64/3/";
    std::filesystem::create_directories(root_.HostPath(hostDir));
    std::filesystem::copy_file(ZRKV_COLOUR_DATA_LIBRARY, root_.HostPath(zrkv_test::Joined({hostDir, "ZRKWCMDT.DLL"})),
                               std::filesystem::copy_options::overwrite_existing);
    SetColorDataDllPath("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKWCMDT.DLL");
  }
  void TearDown() override {
    unsetenv("ZRKWCMDT_TEST");
    SetColorDataDllPath("");
  }
  // The model fitted to the measurements on the stand-in's blocks; the reference block is kept
  // (altered by change) for the test to look at.
  std::unique_ptr<DcsDensityModel> Fit(const double measured[4][7], void (*change)(std::vector<uint8_t>&) = nullptr) {
    ColorDataModule library;
    ColorDataInstance inst(library);
    EXPECT_TRUE(inst);
    const uint8_t* reference = library.DensityReference(inst.get(), 0, 1, 1, 0);
    const uint8_t* convert = library.DensityConvert(inst.get(), 0, 1, 1, 0);
    EXPECT_TRUE(reference && convert);
    reference_.assign(reference, reference + kDensityReferenceBytes);
    if (change) change(reference_);
    auto model = std::make_unique<DcsDensityModel>();
    memcpy(model->measured, measured, sizeof model->measured);
    model->TakeReference(reference_.data());
    model->convert = convert;
    DcsFitModel(*model);
    return model;
  }
  // The printer of the colour data drifted: its inks print from 15 % weaker to 15 % stronger
  // than the reference, and its dot gain differs from colorant to colorant.
  static void Measured(double m[4][7]) {
    for (int c = 0; c < 4; ++c)
      for (int p = 0; p < 7; ++p) {
        const double t = kDensityPatchLevels[p] / 255.0, gained = std::pow(t, 1.1 - 0.1 * c);
        m[c][p] = zrkv_printer_model::kPaperDensity +
                  (zrkv_printer_model::InkDensity(c, gained) - zrkv_printer_model::kPaperDensity) * (0.85 + 0.1 * c);
      }
  }

  zrkv_test::TempSystemRoot root_;
  std::vector<uint8_t> reference_;
};

TEST_F(DensityModelTest, FitsARisingGradationWithinTheMeasurements) {
  double m[4][7];
  Measured(m);
  auto model = Fit(m);
  for (int c = 0; c < 4; ++c) {
    const DcsColorantFit& f = model->fit[c];
    EXPECT_NE(f.coef[2], 0) << c;
    for (int u = 0; u < 16; ++u) {
      ASSERT_TRUE(std::isfinite(f.fitted[u]));
      EXPECT_GE(f.fitted[u], f.fitted[0]);
    }
    // At the patches, where the expansion holds what was measured (between them it runs
    // straight, which a curve of density need not).
    for (int u : {3, 5, 7, 9, 12, 15}) {
      EXPECT_NEAR(f.fitted[u], f.expanded[u], 0.07) << c << " " << u;
    }
    EXPECT_LT(f.fitted[0], f.fitted[15]);
    // Expansion: points between the patches lie on the straight lines between them.
    EXPECT_DOUBLE_EQ(f.expanded[0], f.converted[0]);
    EXPECT_DOUBLE_EQ(f.expanded[15], f.converted[6]);
    EXPECT_DOUBLE_EQ(f.expanded[8], (f.converted[3] + f.converted[4]) / 2);
  }
}

TEST_F(DensityModelTest, BasisWithZeroRowsFitsFewerCoefficients) {
  double m[4][7];
  Measured(m);
  auto model = Fit(m, [](std::vector<uint8_t>& ref) {
    for (size_t rec = 0; rec < 200; ++rec) memset(ref.data() + 384 * rec + 8 * 16, 0, 2 * 16 * 8);
  });
  for (int c = 0; c < 4; ++c) {
    EXPECT_NE(model->fit[c].coef[0], 0);
    EXPECT_EQ(model->fit[c].coef[1], 0);
    EXPECT_EQ(model->fit[c].coef[2], 0);
  }
}

TEST(DcsDensityModel, ReferenceIndexOutsideTheRecordsTakesRecordZero) {
  auto model = std::make_unique<DcsDensityModel>();
  std::vector<uint8_t> ref(kDensityReferenceBytes);
  for (int rec = 0; rec < 200; ++rec) {
    const double v = rec;
    memcpy(ref.data() + 384 * rec, &v, sizeof v);
  }
  const int32_t indices[4] = {25, 99999, 7, -1};
  memcpy(model->refIndex, indices, sizeof indices);
  model->TakeReference(ref.data());
  const double expectedLow[4] = {0, 25, 57, 75};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(model->fit[c].lowBasis[0][0], expectedLow[c]) << c;
    EXPECT_EQ(model->fit[c].highBasis[0][0], expectedLow[c] + 100) << c;
  }
}

TEST_F(DensityModelTest, DegenerateDataStillGiveFiniteCurves) {
  // Equal ends (no relative range) and a basis that is all zeros (a zero first pivot).
  double m[4][7];
  for (auto& colorant : m)
    for (double& v : colorant) v = 0.7;
  auto model = Fit(m, [](std::vector<uint8_t>& ref) { memset(ref.data(), 0, 200 * 384); });
  for (int c = 0; c < 4; ++c) {
    const DcsColorantFit& f = model->fit[c];
    // Patch weight 0.5: half the absolute table (identity: 70 -> 0.70), half the first density.
    for (int p = 0; p < 7; ++p) EXPECT_NEAR(f.converted[p], 0.7, 1e-12);
    for (int u = 0; u < 16; ++u) EXPECT_NEAR(f.fitted[u], f.expanded[u], 1e-12);
  }

  // Reference densities of 0 and weights that are no number.
  Measured(m);
  model = Fit(m, [](std::vector<uint8_t>& ref) {
    const double nan = std::nan(""), zero = 0;
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 34; ++k) memcpy(ref.data() + 76800 + 272 * c + 8 * k, k < 16 ? &zero : &nan, 8);
  });
  for (int c = 0; c < 4; ++c)
    for (int u = 0; u < 16; ++u) ASSERT_TRUE(std::isfinite(model->fit[c].fitted[u])) << c << " " << u;
}

}  // namespace
