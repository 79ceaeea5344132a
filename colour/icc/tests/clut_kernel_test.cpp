// The interpolation kernels over every shape (1-4 inputs x 1-4 outputs x 8/16-bit samples):
// exact at the nodes, linear on the cell edges, weights that add up to 1, the vertex order of
// the simplex, and agreement with LittleCMS's evaluation of the same table.
#include "clut_table.h"
#include "icc_numbers.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

// Exported by LittleCMS but not declared by its headers: it gives the trilinear float
// interpolator, which the public pipeline only uses on request.
extern "C" cmsInterpParams* _cmsComputeInterpParams(cmsContext ContextID, cmsUInt32Number nSamples,
                                                    cmsUInt32Number InputChan, cmsUInt32Number OutputChan,
                                                    const void* Table, cmsUInt32Number dwFlags);
extern "C" void _cmsFreeInterpParams(cmsInterpParams* p);

namespace {

constexpr uint32_t kRGB = IccSignature("RGB ");
constexpr uint32_t kLab = IccSignature("Lab ");

int GridFor(int inputs) { return inputs == 1 ? 9 : inputs == 2 ? 7 : inputs == 3 ? 5 : 4; }

// A table of random samples read through the lut8/lut16 reader.
void MakeRandomTable(ClutTable& t, int precision, int inputs, int outputs, int grid, uint32_t seed)
{
    std::mt19937 rng(seed);
    uint64_t count = outputs;
    for (int i = 0; i < inputs; ++i)
        count *= grid;
    std::vector<uint8_t> bytes;
    for (uint64_t i = 0; i < count * precision; ++i)
        bytes.push_back(uint8_t(rng()));
    ASSERT_EQ(t.ReadLut(bytes.data(), -1, uint8_t(inputs), uint8_t(outputs), uint8_t(grid),
                        precision, uint32_t(bytes.size())),
              bytes.size());
}

std::vector<int32_t> PointSamples(const ClutTable& t, const int32_t index[4])
{
    std::vector<int32_t> v(4, 0);
    EXPECT_EQ(t.GetGridPoint(index, v.data()), 0);
    return v;
}

using Shape = std::tuple<int, int, int>;  // inputs, outputs, precision

class ClutKernels : public ::testing::TestWithParam<Shape> {
protected:
    void SetUp() override
    {
        std::tie(inputs, outputs, precision) = GetParam();
        grid = GridFor(inputs);
        MakeRandomTable(table, precision, inputs, outputs, grid, uint32_t(inputs * 100 + outputs * 10 + precision));
        kernels[0] = table.GetNLinearKernel();
        kernels[1] = table.GetSimplexKernel();
        ASSERT_NE(kernels[0], nullptr);
        ASSERT_NE(kernels[1], nullptr);
        top = float(table.GetMaxValue());
    }
    int inputs = 0, outputs = 0, precision = 0, grid = 0;
    float top = 0;
    ClutTable table;
    ClutKernel kernels[2] = {};
    std::mt19937 rng{42};
};

TEST_P(ClutKernels, ExactAtNodesLinearOnEdges)
{
    std::uniform_int_distribution<int> cell(0, grid - 2);
    std::uniform_real_distribution<float> frac(0.0f, 1.0f);
    for (int trial = 0; trial < 200; ++trial) {
        int32_t index[4] = {0, 0, 0, 0};
        float fraction[4] = {0, 0, 0, 0};
        int32_t lower[4] = {0, 0, 0, 0};
        for (int i = 0; i < inputs; ++i) {
            index[i] = cell(rng);
            lower[i] = index[i];
        }
        // A node: every fraction 0 or 1 (the upper node of the cell).
        int32_t node[4] = {0, 0, 0, 0};
        for (int i = 0; i < inputs; ++i) {
            fraction[i] = (trial >> i) & 1 ? 1.0f : 0.0f;
            node[i] = index[i] + int32_t(fraction[i]);
        }
        const auto nodeSamples = PointSamples(table, node);
        for (ClutKernel k : kernels) {
            float px[4] = {-1, -1, -1, -1};
            k(table, px, index, fraction);
            for (int c = 0; c < outputs; ++c)
                ASSERT_EQ(px[c], float(nodeSamples[c])) << "trial " << trial << " ch " << c;
            for (int c = outputs; c < 4; ++c)
                ASSERT_EQ(px[c], 0.0f);
        }

        // An edge: one input between its nodes, the others at the lower node.
        const int axis = trial % inputs;
        for (int i = 0; i < 4; ++i)
            fraction[i] = 0.0f;
        fraction[axis] = frac(rng);
        int32_t upper[4];
        std::copy(lower, lower + 4, upper);
        upper[axis] += 1;
        const auto a = PointSamples(table, lower), b = PointSamples(table, upper);
        for (ClutKernel k : kernels) {
            float px[4];
            k(table, px, index, fraction);
            for (int c = 0; c < outputs; ++c) {
                const double expect = a[c] + (double(b[c]) - a[c]) * fraction[axis];
                ASSERT_NEAR(px[c], expect, 1e-6 * top) << "trial " << trial;
            }
        }
    }
}

// Weights are non-negative and add up to 1: a constant table gives its constant, and any result
// lies between the smallest and largest corner sample of its cell.
TEST_P(ClutKernels, ResultsAreConvexCombinationsOfTheCell)
{
    std::uniform_int_distribution<int> cell(0, grid - 2);
    std::uniform_real_distribution<float> frac(0.0f, 1.0f);
    for (int trial = 0; trial < 300; ++trial) {
        int32_t index[4] = {0, 0, 0, 0};
        float fraction[4] = {0, 0, 0, 0};
        for (int i = 0; i < inputs; ++i) {
            index[i] = cell(rng);
            fraction[i] = frac(rng);
        }
        for (int c = 0; c < outputs; ++c) {
            float lo = top, hi = 0;
            for (int j = 0; j < (1 << inputs); ++j) {
                int32_t corner[4] = {0, 0, 0, 0};
                for (int i = 0; i < inputs; ++i)
                    corner[i] = index[i] + ((j >> i) & 1);
                const float s = float(PointSamples(table, corner)[c]);
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            for (ClutKernel k : kernels) {
                float px[4];
                k(table, px, index, fraction);
                ASSERT_GE(px[c], lo - 1e-5f * top);
                ASSERT_LE(px[c], hi + 1e-5f * top);
            }
        }
    }

    ClutTable flat;
    ASSERT_EQ(flat.Init(precision, uint8_t(inputs), uint8_t(outputs), uint8_t(grid)), 0);
    const int32_t c = precision == 1 ? 200 : 54321;
    for (int32_t i = 0; i < flat.GetSampleCount(); ++i)
        const_cast<NumTable*>(flat.GetSamples())->SetInt(i, c);
    for (int trial = 0; trial < 50; ++trial) {
        float px[4];
        for (int i = 0; i < 4; ++i)
            px[i] = frac(rng) * top;
        float q[4];
        std::copy(px, px + 4, q);
        flat.Evaluate(kRGB, px, 1);
        flat.Evaluate(kLab, q, 1);
        for (int k = 0; k < outputs; ++k) {
            ASSERT_NEAR(px[k], float(c), 1e-6 * top);
            ASSERT_NEAR(q[k], float(c), 1e-6 * top);
        }
    }
}

// The same table as a LittleCMS float CLUT (samples / maximum, inputs in 0..1).
struct LcmsClut {
    LcmsClut(const ClutTable& t, int inputs, int outputs, int grid)
        : ctx(cmsCreateContext(nullptr, nullptr))
    {
        const float top = float(t.GetMaxValue());
        for (int32_t i = 0; i < t.GetSampleCount(); ++i)
            samples.push_back(t.GetSamples()->GetReal(i) / top);
        cmsUInt32Number points[MAX_INPUT_DIMENSIONS];
        for (int i = 0; i < inputs; ++i)
            points[i] = cmsUInt32Number(grid);
        pipeline = cmsPipelineAlloc(ctx, cmsUInt32Number(inputs), cmsUInt32Number(outputs));
        cmsStage* stage = cmsStageAllocCLutFloatGranular(ctx, points, cmsUInt32Number(inputs),
                                                         cmsUInt32Number(outputs), samples.data());
        cmsPipelineInsertStage(pipeline, cmsAT_END, stage);
        if (inputs == 3)
            trilinear = _cmsComputeInterpParams(ctx, cmsUInt32Number(grid), 3, cmsUInt32Number(outputs),
                                                samples.data(),
                                                CMS_LERP_FLAGS_FLOAT | CMS_LERP_FLAGS_TRILINEAR);
    }
    ~LcmsClut()
    {
        if (trilinear)
            _cmsFreeInterpParams(trilinear);
        cmsPipelineFree(pipeline);
        cmsDeleteContext(ctx);
    }
    cmsContext ctx;
    std::vector<float> samples;
    cmsPipeline* pipeline = nullptr;
    cmsInterpParams* trilinear = nullptr;
};

TEST_P(ClutKernels, AgreeWithLittleCms)
{
    LcmsClut peer(table, inputs, outputs, grid);
    std::uniform_int_distribution<int> nodeDist(0, grid - 1);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Inside the cells the n-linear family is LittleCMS's 1-D, bilinear and trilinear
    // interpolation, and the 1- and 3-input simplex is its linear and tetrahedral one. The
    // 2-input simplex (triangles) and the 4-input simplex (5 vertices, where LittleCMS mixes two
    // tetrahedral evaluations) are compared at the nodes and on the edges only.
    const bool simplexInside = inputs == 1 || inputs == 3;
    const bool nLinearInside = inputs <= 3;
    for (int trial = 0; trial < 400; ++trial) {
        const int kind = trial % 3;  // 0 node, 1 edge, 2 inside
        float in[4] = {0, 0, 0, 0};
        for (int i = 0; i < inputs; ++i)
            in[i] = float(nodeDist(rng)) / float(grid - 1);
        if (kind == 1)
            in[trial % inputs] = unit(rng);
        if (kind == 2)
            for (int i = 0; i < inputs; ++i)
                in[i] = unit(rng);

        float ref[4] = {0, 0, 0, 0};
        cmsPipelineEvalFloat(in, ref, peer.pipeline);
        float refTri[4] = {0, 0, 0, 0};
        if (peer.trilinear)
            peer.trilinear->Interpolation.LerpFloat(in, refTri, peer.trilinear);

        float simplex[4], nLinear[4];
        for (int i = 0; i < 4; ++i)
            simplex[i] = nLinear[i] = in[i] * top;
        table.Evaluate(kRGB, simplex, 1);
        table.Evaluate(kLab, nLinear, 1);
        for (int c = 0; c < outputs; ++c) {
            if (kind < 2 || simplexInside) {
                ASSERT_NEAR(simplex[c] / top, ref[c], 2e-5) << "trial " << trial << " kind " << kind;
            }
            if (kind < 2 || nLinearInside) {
                const float want = inputs == 3 ? refTri[c] : ref[c];
                ASSERT_NEAR(nLinear[c] / top, want, 2e-5) << "trial " << trial << " kind " << kind;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllShapes, ClutKernels,
                         ::testing::Combine(::testing::Range(1, 5), ::testing::Range(1, 5),
                                            ::testing::Values(1, 2)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "in" +
                                    std::to_string(std::get<1>(info.param)) + "out" +
                                    (std::get<2>(info.param) == 1 ? "8bit" : "16bit");
                         });

// One-output tables with 2 points per input whose corner j holds 2^j: the result names the
// vertices and their weights.
float Simplex(int inputs, const float (&fraction)[4])
{
    ClutTable t;
    EXPECT_EQ(t.Init(2, uint8_t(inputs), 1, 2), 0);
    for (int j = 0; j < (1 << inputs); ++j) {
        int32_t idx[4] = {0, 0, 0, 0};
        for (int i = 0; i < inputs; ++i)
            idx[i] = (j >> i) & 1;
        const int32_t v = 1 << j;
        EXPECT_EQ(t.SetGridPoint(idx, &v), 0);
    }
    const int32_t index[4] = {0, 0, 0, 0};
    float px[4];
    t.GetSimplexKernel()(t, px, index, fraction);
    return px[0];
}

TEST(SimplexOrder, VerticesFollowTheStableDescendingOrder)
{
    // (0.75, 0.25, 0.5): order (0, 2, 1), vertices 0, 1, 5, 7, each weight 0.25.
    EXPECT_EQ(Simplex(3, {0.75f, 0.25f, 0.5f, 0}), 0.25f * (1 + 2 + 32 + 128));
    // (0.5, 0.5): order (0, 1), vertices 0, 1, 3 with weights 0.5, 0, 0.5.
    EXPECT_EQ(Simplex(2, {0.5f, 0.5f, 0, 0}), 0.5f * 1 + 0.5f * 8);
    // (0.5, 0.5, 0.25): order (0, 1, 2): vertices 0, 1, 3, 7, weights 0.5, 0, 0.25, 0.25.
    EXPECT_EQ(Simplex(3, {0.5f, 0.5f, 0.25f, 0}), 0.5f * 1 + 0.25f * 8 + 0.25f * 128);
    // (0.25, 0.5, 0.5): order (1, 2, 0): vertices 0, 2, 6, 7, weights 0.5, 0, 0.25, 0.25.
    EXPECT_EQ(Simplex(3, {0.25f, 0.5f, 0.5f, 0}), 0.5f * 1 + 0.25f * 64 + 0.25f * 128);
    // All four equal: (1 - t) corner 0 + t corner 15.
    EXPECT_EQ(Simplex(4, {0.25f, 0.25f, 0.25f, 0.25f}), 0.75f * 1 + 0.25f * 32768);
    // (0.1, 0.7, 0.3, 0.5): order (1, 3, 2, 0): vertices 0, 2, 10, 14, 15.
    const float w[5] = {0.3f, 0.7f - 0.5f, 0.5f - 0.3f, 0.3f - 0.1f, 0.1f};
    const float expect = w[0] * 1 + w[1] * 4 + w[2] * 1024 + w[3] * 16384 + w[4] * 32768;
    EXPECT_NEAR(Simplex(4, {0.1f, 0.7f, 0.3f, 0.5f}), expect, 1e-2);
    // One input: plain linear interpolation.
    EXPECT_EQ(Simplex(1, {0.25f, 0, 0, 0}), 0.75f * 1 + 0.25f * 2);
}

TEST(SimplexOrder, SixteenBitSamplesKeepTheirUnits)
{
    ClutTable t;
    ASSERT_EQ(t.Init(2, 3, 4, 2), 0);
    for (int32_t i = 0; i < t.GetSampleCount(); ++i)
        const_cast<NumTable*>(t.GetSamples())->SetInt(i, 65535);
    float px[4] = {1000, 40000, 65535, 0};
    t.Evaluate(kRGB, px, 1);
    for (float v : px)
        EXPECT_EQ(v, 65535.0f);
}

} // namespace
