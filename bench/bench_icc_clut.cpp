// ClutTable evaluation (simplex and n-linear kernels) beside LittleCMS evaluating the same
// table, per pixel, on the shapes the printer and monitor tables use.
#include "clut_table.h"
#include "icc_numbers.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <random>
#include <vector>

namespace {

constexpr int kPixels = 4096;

// Time per pixel, shown beside items_per_second (e.g. "31n" is 31 ns per pixel).
void CountPixels(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kPixels);
    // The two flags turn pixels per iteration into seconds per pixel: an iteration of 127 us over
    // 4,096 pixels shows as about 31n.
    state.counters["per_pixel"] = benchmark::Counter(
        kPixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Holds one random table in two forms, ours and a LittleCMS pipeline with a single CLUT stage,
// plus the same pixels scaled for each.
struct Fixture {
    Fixture(int inputs, int outputs, int grid, int precision)
        : inputs(inputs), outputs(outputs)
    {
        // The seed depends only on the shape, so each benchmark of a shape gets the same table and
        // pixels: 3 inputs, 4 outputs and grid 33 give 3433.
        std::mt19937 rng(uint32_t(inputs * 1000 + outputs * 100 + grid));
        // Samples in the table are outputs x grid^inputs; for 3, 4 and 33 that is 4 x 35,937 =
        // 143,748, taking twice as many bytes at 16-bit precision.
        uint64_t count = uint64_t(outputs);
        for (int i = 0; i < inputs; ++i)
            count *= uint64_t(grid);
        std::vector<uint8_t> bytes(count * uint64_t(precision));
        for (auto& b : bytes)
            b = uint8_t(rng());
        // The table counts as built only if the reader consumed the whole buffer.
        ok = table.ReadLut(bytes.data(), -1, uint8_t(inputs), uint8_t(outputs), uint8_t(grid),
                           precision, uint32_t(bytes.size())) == bytes.size();

        const float top = float(table.GetMaxValue());
        // LittleCMS takes 16-bit words, so the samples are read back from our table and rescaled;
        // with a maximum of 255, sample 128 becomes 32,896.
        std::vector<cmsUInt16Number> words(count);
        for (uint64_t i = 0; i < count; ++i)
            words[i] = cmsUInt16Number(table.GetSamples()->GetInt(int32_t(i)) * 65535 /
                                       table.GetMaxValue());
        cmsUInt32Number points[8];
        for (int i = 0; i < inputs; ++i)
            points[i] = cmsUInt32Number(grid);
        ctx = cmsCreateContext(nullptr, nullptr);
        pipeline = cmsPipelineAlloc(ctx, cmsUInt32Number(inputs), cmsUInt32Number(outputs));
        // The pipeline owns the stage once it is inserted, and the stage keeps its own copy of
        // words, which may therefore die with the constructor.
        cmsPipelineInsertStage(pipeline, cmsAT_END,
                               cmsStageAllocCLut16bitGranular(ctx, points, cmsUInt32Number(inputs),
                                                              cmsUInt32Number(outputs), words.data()));

        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        // Pixels are four floats apart whatever the number of inputs; three-input tables leave the
        // fourth unused. LittleCMS reads 0..1 values, our table 0..top.
        unitPixels.resize(kPixels * 4);
        samplePixels.resize(kPixels * 4);
        for (int p = 0; p < kPixels * 4; ++p) {
            unitPixels[p] = unit(rng);
            samplePixels[p] = unitPixels[p] * top;
        }
    }
    ~Fixture()
    {
        // The pipeline was allocated in ctx, so it must be freed first.
        cmsPipelineFree(pipeline);
        cmsDeleteContext(ctx);
    }

    int inputs, outputs;
    bool ok = false;
    ClutTable table;
    cmsContext ctx = nullptr;
    cmsPipeline* pipeline = nullptr;
    std::vector<float> unitPixels, samplePixels;
};

void RunClut(benchmark::State& state, uint32_t space)
{
    Fixture f(int(state.range(0)), int(state.range(1)), int(state.range(2)), int(state.range(3)));
    if (!f.ok) {
        state.SkipWithError("table not built");
        return;
    }
    std::vector<float> work(f.samplePixels.size());
    for (auto _ : state) {
        state.PauseTiming();
        // Evaluate overwrites its input, so each iteration starts from a fresh copy, made with the
        // clock stopped.
        work = f.samplePixels;
        state.ResumeTiming();
        f.table.Evaluate(space, work.data(), kPixels);
        benchmark::DoNotOptimize(work.data());
    }
    CountPixels(state);
}

// This and the next benchmark differ only in the colour space signature passed to Evaluate; table
// and pixels are identical.
void BM_ClutSimplex(benchmark::State& state) { RunClut(state, IccSignature("RGB ")); }
void BM_ClutNLinear(benchmark::State& state) { RunClut(state, IccSignature("Lab ")); }

void BM_LittleCmsPipelineEvalFloat(benchmark::State& state)
{
    Fixture f(int(state.range(0)), int(state.range(1)), int(state.range(2)), int(state.range(3)));
    float out[4];
    for (auto _ : state) {
        // This LittleCMS call takes one pixel at a time, so its time includes 4,096 calls where
        // ours makes one.
        for (int p = 0; p < kPixels; ++p) {
            cmsPipelineEvalFloat(&f.unitPixels[size_t(p) * 4], out, f.pipeline);
            benchmark::DoNotOptimize(out);
        }
    }
    CountPixels(state);
}

// inputs, outputs, grid points, sample precision (1 = 8-bit, 2 = 16-bit)
void Shapes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"in", "out", "grid", "prec"});
    b->Args({3, 3, 17, 2});
    b->Args({3, 3, 33, 2});
    b->Args({3, 4, 17, 2});
    // This shape and the next differ only in sample width, which separates the cost of 8-bit from
    // 16-bit samples.
    b->Args({3, 4, 33, 1});
    b->Args({3, 4, 33, 2});
    b->Args({4, 3, 9, 2});
}

BENCHMARK(BM_ClutSimplex)->Apply(Shapes);
BENCHMARK(BM_ClutNLinear)->Apply(Shapes);
BENCHMARK(BM_LittleCmsPipelineEvalFloat)->Apply(Shapes);

} // namespace
