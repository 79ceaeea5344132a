#include "grid_lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A 3-input table whose sample at node (i, j, k), output o, is given by a function.
template <typename Lut>
struct Table {
  Lut lut;
  std::vector<uint8_t> samples;
  Table(std::vector<float> axis0, std::vector<float> axis1, std::vector<float> axis2, int outputs,
        uint8_t (*value)(int, int, int, int)) {
    const uint32_t nodes[3] = {uint32_t(axis0.size()), uint32_t(axis1.size()), uint32_t(axis2.size())};
    EXPECT_FALSE(lut.Init(3, outputs, nodes));
    for (uint32_t i = 0; i < nodes[0]; ++i)
      for (uint32_t j = 0; j < nodes[1]; ++j)
        for (uint32_t k = 0; k < nodes[2]; ++k)
          for (int o = 0; o < outputs; ++o) samples.push_back(value(i, j, k, o));
    EXPECT_FALSE(lut.SetGrid(samples.data(), samples.size(), 3, outputs, nodes));
    EXPECT_FALSE(lut.SetAxis(axis0.data(), 0));
    EXPECT_FALSE(lut.SetAxis(axis1.data(), 1));
    EXPECT_FALSE(lut.SetAxis(axis2.data(), 2));
  }
};

std::vector<float> Uniform(int n, float last) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) v.push_back(last * i / (n - 1));
  return v;
}

TEST(GridLutLocate, CellsAndFractionsOnAndBetweenNodes) {
  Table<TrilinearGridLut> t(Uniform(6, 50), Uniform(2, 1), Uniform(2, 1), 1,
                            [](int, int, int, int) -> uint8_t { return 0; });
  // Nodes 0, 10, 20, 30, 40, 50 (c = 6).
  struct Case { float x; uint32_t cell; double fraction; };
  const Case cases[] = {{0, 0, 0},   {10, 1, 0},   {20, 1, 1.0}, {30, 2, 1.0}, {40, 4, 0},
                        {45, 4, 0.5}, {50, 4, 1.0}, {70, 4, 1.0}, {25, 2, 0.5}, {-5, 0, -0.5},
                        {29.999999f, 2, 1.0}};
  for (const Case& c : cases) {
    const float in[3] = {c.x, 0, 0};
    uint32_t cell[3];
    double f[3];
    t.lut.LocateCell(in, cell, f);
    EXPECT_EQ(cell[0], c.cell) << c.x;
    EXPECT_NEAR(f[0], c.fraction, 1e-9) << c.x;
  }
}

TEST(GridLutLocate, NonUniformAxisAgainstAHandComputation) {
  // Output = 10 x the index of axis 0; a nonuniform axis 0, 1, 4, 9, 16.
  Table<TrilinearGridLut> t({0, 1, 4, 9, 16}, Uniform(2, 1), Uniform(2, 1), 1,
                            [](int i, int, int, int) -> uint8_t { return uint8_t(10 * i); });
  const float in[3] = {6.0f, 0.25f, 0.5f};
  double out;
  ASSERT_TRUE(t.lut.EvaluateDoubles(in, &out));
  // 6 lies in cell 2 (4..9) at fraction 2/5: 20 + 0.4 x 10.
  EXPECT_NEAR(out, 24.0, 1e-9);
}

TEST(GridLutEvaluate, RoundingAndClampingPerResultType) {
  // Corner values 254 and 255 along axis 2, 0 and 1 along axis 1: a fraction of 0.5 sums to
  // 254.5; 0 and 1 at 0.49 sum to 0.49.
  Table<TrilinearGridLut> t(Uniform(2, 1), Uniform(2, 1), Uniform(2, 1), 2,
                            [](int, int j, int k, int o) -> uint8_t { return o == 0 ? uint8_t(254 + k) : uint8_t(j); });
  const float in[3] = {0, 0.49f, 0.5f};
  uint8_t bytes[2];
  float floats[2];
  ASSERT_TRUE(t.lut.EvaluateBytes(in, bytes));
  ASSERT_TRUE(t.lut.EvaluateFloats(in, floats));
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_NEAR(floats[0], 254.5f, 1e-4);
  EXPECT_NEAR(floats[1], 0.49f, 1e-6);
  // Beyond the grid on the low side the weights extrapolate below 0: held at 0.
  const float below[3] = {0, -0.000001f, 0};
  ASSERT_TRUE(t.lut.EvaluateBytes(below, bytes));
  EXPECT_EQ(bytes[1], 0);
  const float nan[3] = {NAN, NAN, NAN};
  ASSERT_TRUE(t.lut.EvaluateBytes(nan, bytes));
  EXPECT_EQ(bytes[0], 0);
}

TEST(GridLutEvaluate, EqualFractionsGiveTheDiagonalForBothCornerChoices) {
  // The tetrahedral sum keeps to the diagonal for any samples; the trilinear one does for samples
  // linear in the node indices.
  auto value = [](int i, int j, int k, int) -> uint8_t { return uint8_t(7 * i + 50 * j * k + 3 * (i ^ k) + 40); };
  auto linear = [](int i, int j, int k, int) -> uint8_t { return uint8_t(7 * i + 11 * j + 13 * k + 40); };
  Table<TrilinearGridLut> tri(Uniform(3, 2), Uniform(3, 2), Uniform(3, 2), 1, linear);
  Table<TetrahedralGridLut> tet(Uniform(3, 2), Uniform(3, 2), Uniform(3, 2), 1, value);
  const float in[3] = {1.3f, 1.3f, 1.3f};
  double a, b;
  ASSERT_TRUE(tri.lut.EvaluateDoubles(in, &a));
  ASSERT_TRUE(tet.lut.EvaluateDoubles(in, &b));
  const double diagonal = value(1, 1, 1, 0) * 0.7 + value(2, 2, 2, 0) * 0.3;
  EXPECT_NEAR(a, linear(1, 1, 1, 0) * 0.7 + linear(2, 2, 2, 0) * 0.3, 1e-5);
  EXPECT_NEAR(b, diagonal, 1e-5);
  // Off the diagonal the tetrahedral sum uses the simplex the fractions order: (0.8, 0.2, 0.5)
  // walks axis 0, then 2, then 1.
  const float off[3] = {0.8f, 0.2f, 0.5f};
  ASSERT_TRUE(tet.lut.EvaluateDoubles(off, &b));
  const double expected = value(0, 0, 0, 0) * 0.2 + value(1, 0, 0, 0) * 0.3 + value(1, 0, 1, 0) * 0.3 +
                          value(1, 1, 1, 0) * 0.2;
  EXPECT_NEAR(b, expected, 1e-5);
}

TEST(GridLutSetUp, RefusesWhatDoesNotFit) {
  TrilinearGridLut lut;
  const uint32_t max24[3] = {24, 24, 24}, n25[3] = {25, 24, 24}, n24[3] = {24, 24, 24};
  std::vector<uint8_t> samples(24 * 24 * 24 * 4);
  EXPECT_TRUE(lut.SetGrid(samples.data(), samples.size(), 3, 4, n24));  // not initialised
  ASSERT_FALSE(lut.Init(3, 4, max24));
  EXPECT_EQ(lut.capacity(), 24 * 24 * 24 * 4);
  EXPECT_TRUE(lut.SetGrid(samples.data(), samples.size(), 3, 4, n25));
  EXPECT_TRUE(lut.SetGrid(samples.data(), samples.size(), 3, 5, n24));
  EXPECT_TRUE(lut.SetGrid(samples.data(), samples.size(), 4, 4, n24));
  EXPECT_TRUE(lut.SetGrid(samples.data(), samples.size() - 1, 3, 4, n24));
  float axis[24];
  EXPECT_TRUE(lut.SetAxis(axis, 0));  // no grid yet
  ASSERT_FALSE(lut.SetGrid(samples.data(), samples.size(), 3, 4, n24));

  for (int i = 0; i < 24; ++i) axis[i] = float(i);
  EXPECT_FALSE(lut.SetAxis(axis, 2));
  EXPECT_TRUE(lut.SetAxis(axis, 3));
  axis[10] = axis[9];
  EXPECT_TRUE(lut.SetAxis(axis, 0));  // not strictly ascending
  axis[10] = 5;
  EXPECT_TRUE(lut.SetAxis(axis, 0));
  axis[10] = NAN;
  EXPECT_TRUE(lut.SetAxis(axis, 0));

  lut.Release();
  EXPECT_EQ(lut.capacity(), -1);
  uint8_t out[4];
  const float in[3] = {0, 0, 0};
  EXPECT_FALSE(lut.EvaluateBytes(in, out));
}

}  // namespace
