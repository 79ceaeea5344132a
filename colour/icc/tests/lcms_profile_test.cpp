// CLUTs in profiles written by LittleCMS: a version 2 lut16Type ('mft2') and a version 4
// lutAtoBType ('mAB ') tag, found through the profile's tag table and read by ClutTable.
#include "clut_table.h"
#include "icc_numbers.h"
#include "lcms_fixtures.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using lcms_fixtures::Be32;

// Checks ClutTable against profiles that LittleCMS writes with a CLUT of random 16-bit samples.
// WriteProfile returns the saved bytes together with the samples it put in, so the test can first
// compare the stored numbers exactly and then compare interpolation. For the second step LittleCMS
// reopens the same bytes and both sides evaluate the same 300 inputs. The type signature found in
// the tag selects the reader, and the version of the case says which type must have been written.
struct Written {
    std::vector<uint8_t> bytes;
    std::vector<cmsUInt16Number> samples;
};

// The seed fixes the samples, so a failing case repeats with the same table.
Written WriteProfile(double version, int inputs, int outputs, int grid, uint32_t seed)
{
    Written w;
    std::mt19937 rng(seed);
    // Nodes times outputs: 4 inputs, 3 outputs and a grid of 9 give 3 * 9^4 = 19683 samples.
    uint64_t count = outputs;
    for (int i = 0; i < inputs; ++i)
        count *= grid;
    w.samples.resize(count);
    for (auto& s : w.samples)
        s = cmsUInt16Number(rng());

    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    cmsHPROFILE h = cmsCreateProfilePlaceholder(ctx);
    cmsSetProfileVersion(h, version);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, inputs == 4 ? cmsSigCmykData : cmsSigRgbData);
    cmsSetPCS(h, cmsSigXYZData);
    cmsUInt32Number points[8];
    for (int i = 0; i < inputs; ++i)
        points[i] = cmsUInt32Number(grid);
    cmsPipeline* lut = cmsPipelineAlloc(ctx, cmsUInt32Number(inputs), cmsUInt32Number(outputs));
    // lutAtoBType keeps a CLUT only between A and B curves; identities here.
    if (version >= 4.0)
        cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(ctx, cmsUInt32Number(inputs), nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END,
                           cmsStageAllocCLut16bitGranular(ctx, points, cmsUInt32Number(inputs),
                                                          cmsUInt32Number(outputs), w.samples.data()));
    if (version >= 4.0)
        cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(ctx, cmsUInt32Number(outputs), nullptr));
    // cmsWriteTag keeps its own duplicate of the pipeline, so lut still belongs to this function.
    EXPECT_TRUE(cmsWriteTag(h, cmsSigAToB0Tag, lut));
    w.bytes = lcms_fixtures::SaveProfile(h);
    EXPECT_FALSE(w.bytes.empty());
    cmsPipelineFree(lut);
    // The profile was allocated in ctx and has to be closed before the context goes.
    cmsCloseProfile(h);
    cmsDeleteContext(ctx);
    return w;
}

struct Case {
    double version;
    int inputs, outputs, grid;
};

class LcmsWrittenClut : public ::testing::TestWithParam<Case> {};

TEST_P(LcmsWrittenClut, SamplesAndEvaluationMatch)
{
    const Case c = GetParam();
    const Written w = WriteProfile(c.version, c.inputs, c.outputs, c.grid, uint32_t(c.grid * 7 + c.inputs));
    uint32_t off = 0, size = 0;
    ASSERT_TRUE(lcms_fixtures::FindTag(w.bytes, IccSignature("A2B0"), off, size));
    const uint8_t* tag = &w.bytes[off];

    ClutTable t;
    if (Be32(tag) == IccSignature("mft2")) {
        ASSERT_LT(c.version, 4.0);
        ASSERT_EQ(tag[8], c.inputs);
        ASSERT_EQ(tag[10], c.grid);
        // A big-endian count of entries per input curve. The 16-bit curves follow the 52-byte
        // header and the CLUT follows them: 3 inputs of 2 entries put it at 52 + 3 * 2 * 2 = 64.
        const uint32_t inEntries = (uint32_t(tag[48]) << 8) | tag[49];
        const uint32_t clut = 52 + uint32_t(c.inputs) * inEntries * 2;
        ASSERT_LT(clut, size);
        ASSERT_EQ(t.ReadLut(tag + clut, -1, tag[8], tag[9], tag[10], 2, size - clut),
                  w.samples.size() * 2);
    } else {
        ASSERT_GE(c.version, 4.0);
        ASSERT_EQ(Be32(tag), IccSignature("mAB "));
        // The CLUT's offset counts from the start of the tag, and 0 would mean that the tag has
        // none.
        const uint32_t clut = Be32(tag + 24);
        ASSERT_GT(clut, 0u);
        ASSERT_LT(clut, size);
        // The extra 20 bytes are the CLUT's own header: 16 grid bytes, the precision byte and 3
        // bytes of padding.
        ASSERT_EQ(t.ReadV4Clut(tag + clut, -1, tag[8], tag[9], size - clut),
                  w.samples.size() * 2 + 20);
    }
    ASSERT_EQ(t.GetSampleCount(), int32_t(w.samples.size()));
    for (size_t i = 0; i < w.samples.size(); ++i)
        ASSERT_EQ(t.GetSamples()->GetInt(int32_t(i)), w.samples[i]) << i;

    // LittleCMS's own reading of the tag (its curves are identities) against our evaluation.
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    cmsHPROFILE h = cmsOpenProfileFromMemTHR(ctx, w.bytes.data(), cmsUInt32Number(w.bytes.size()));
    ASSERT_NE(h, nullptr);
    auto* lut = static_cast<cmsPipeline*>(cmsReadTag(h, cmsSigAToB0Tag));
    ASSERT_NE(lut, nullptr);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> node(0, c.grid - 1);
    for (int trial = 0; trial < 300; ++trial) {
        float in[4] = {0, 0, 0, 0};
        // Four inputs start on a node, such as 3 / 8 for a grid of 9, while three inputs may fall
        // anywhere.
        for (int i = 0; i < c.inputs; ++i)
            in[i] = c.inputs == 3 ? unit(rng) : float(node(rng)) / float(c.grid - 1);
        if (c.inputs == 4)
            in[trial % 4] = unit(rng);  // on an edge: the 4-input schemes agree there
        float ref[4] = {0, 0, 0, 0};
        cmsPipelineEvalFloat(in, ref, lut);
        float px[4];
        // ClutTable works in raw 16-bit units and LittleCMS in 0..1, so the result is divided by
        // 65535 again below.
        for (int i = 0; i < 4; ++i)
            px[i] = in[i] * 65535.0f;
        t.Evaluate(c.inputs == 4 ? IccSignature("CMYK") : IccSignature("RGB "), px, 1);
        // LittleCMS evaluates a 16-bit CLUT on inputs rounded to 16 bits: on a table of random
        // samples that moves a result by up to (grid - 1) / 65535.
        const double tolerance = 1.5 * (c.grid - 1) / 65535.0;
        for (int k = 0; k < c.outputs; ++k)
            ASSERT_NEAR(px[k] / 65535.0f, ref[k], tolerance) << "trial " << trial;
    }
    cmsCloseProfile(h);
    cmsDeleteContext(ctx);
}

INSTANTIATE_TEST_SUITE_P(Tags, LcmsWrittenClut,
                         ::testing::Values(Case{2.1, 3, 3, 16}, Case{2.1, 3, 3, 17}, Case{2.1, 4, 3, 9}, Case{2.1, 3, 4, 33},
                                           Case{4.3, 3, 3, 17}, Case{4.3, 4, 3, 9}, Case{4.3, 3, 4, 33}),
                         [](const auto& info) {
                             const Case& c = info.param;
                             // Test names must be unique and cannot hold the space of 'mAB '. The
                             // first case becomes mft2_3to3_grid16.
                             return std::string(c.version < 4 ? "mft2_" : "mAB_") +
                                    std::to_string(c.inputs) + "to" + std::to_string(c.outputs) +
                                    "_grid" + std::to_string(c.grid);
                         });

} // namespace
