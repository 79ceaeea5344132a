// ClutTable: the two profile layouts, refusal of damaged sizes, indexing, the split and copies.
#include "clut_table.h"
#include "icc_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Exercises ClutTable from loading to evaluation, with sample bytes generated by a formula so that
// the expected value at any grid point can be computed instead of stored. SampleBytes makes the
// raw samples, V4Clut puts the v4 header in front of them, and TempProfileFile puts either on
// disk, so the memory and descriptor sources of a reader can be held to the same answers. The
// tests then go through accepted layouts, refused sizes, splitting a value into cell and fraction,
// kernel choice, grid point access and copying. The last two use a table again after a failed
// read, when its earlier shape must no longer take effect.
constexpr uint32_t kRGB = IccSignature("RGB ");
constexpr uint32_t kLab = IccSignature("Lab ");

// Samples 0, 1, 2, ... (mod the sample range), big-endian for 16 bits.
std::vector<uint8_t> SampleBytes(uint64_t count, int precision, uint32_t seed = 0)
{
    std::vector<uint8_t> bytes;
    for (uint64_t i = 0; i < count; ++i) {
        // The odd step 7919 keeps samples from repeating within 65536 entries at 16 bits, or 256
        // at 8 bits, so an index that is off by a little gives a wrong value. With seed 0, sample
        // 1 is 0x1EEF, stored as 1E EF in 16 bits and as EF alone in 8.
        const uint32_t v = uint32_t(i * 7919 + seed);
        if (precision == 2) {
            bytes.push_back(uint8_t(v >> 8));
            bytes.push_back(uint8_t(v));
        } else {
            bytes.push_back(uint8_t(v));
        }
    }
    return bytes;
}

// Builds a 20-byte header (one grid byte per input from byte 0, the precision at byte 16) followed
// by the samples. Unused grid bytes stay 0. With outputs 0 the samples are left out, which lets a
// test claim a huge grid without building it.
std::vector<uint8_t> V4Clut(std::vector<uint8_t> grids, int precision, int outputs)
{
    std::vector<uint8_t> bytes(20, 0);
    uint64_t points = 1;
    for (size_t i = 0; i < grids.size(); ++i) {
        bytes[i] = grids[i];
        points *= grids[i];
    }
    bytes[16] = uint8_t(precision);
    bytes[17] = 0xEE;  // reserved bytes are skipped, whatever they hold
    const auto samples = SampleBytes(points * outputs, precision);
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    return bytes;
}

// Holds the bytes in a temporary file behind lead filler bytes and leaves fd positioned just after
// the filler, where the descriptor readers are expected to start. The destructor closes the
// descriptor and removes the file, so fd must not be used after the object's scope ends.
struct TempProfileFile {
    explicit TempProfileFile(const std::vector<uint8_t>& bytes, size_t lead = 0)
    {
        // mkstemp replaces the X characters in place, so the name has to be a writable array and
        // is copied to path only after the call.
        char name[] = "/tmp/icc_clut_XXXXXX";
        int w = mkstemp(name);
        path = name;
        std::vector<uint8_t> all(lead, 0x55);
        all.insert(all.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(write(w, all.data(), all.size()), ssize_t(all.size()));
        close(w);
        fd = FileOpen(path.c_str(), O_RDONLY, 0);
        FileSeek(fd, int32_t(lead));
    }
    ~TempProfileFile()
    {
        FileClose(fd);
        unlink(path.c_str());
    }
    std::string path;
    int fd = -1;
};

TEST(ClutTable, ReadLutFixtureInBothSources)
{
    const auto bytes = SampleBytes(17 * 17 * 17 * 3, 2);
    ASSERT_EQ(bytes.size(), 29478u);
    ClutTable t;
    ASSERT_EQ(t.ReadLut(bytes.data(), -1, 3, 3, 17, 2, uint32_t(bytes.size())), 29478u);
    EXPECT_EQ(t.GetSampleCount(), 17 * 17 * 17 * 3);
    EXPECT_EQ(t.GetMaxValue(), 65535);
    EXPECT_EQ(t.GetStride(0), 289);
    // Strides count grid points, not samples: 17 x 17 = 289 for the first input and 1 for the
    // last, which varies fastest. Corner offsets count samples, hence the factor 3 for the outputs
    // below.
    EXPECT_EQ(t.GetStride(2), 1);
    EXPECT_EQ(t.GetCornerOffset(7), 3 * (289 + 17 + 1));
    EXPECT_EQ(t.GetGridPoints(3), 0);
    const int32_t at[3] = {2, 5, 11};
    int32_t values[3];
    ASSERT_EQ(t.GetGridPoint(at, values), 0);
    // Point (2, 5, 11) is number 578 + 85 + 11 = 674, so its samples start at 2022. The second
    // output is sample 2023, and 2023 x 7919 cut to 16 bits is 29353.
    const uint64_t first = 3 * (2 * 289 + 5 * 17 + 11);
    EXPECT_EQ(values[1], int32_t(uint16_t((first + 1) * 7919)));
    std::vector<uint8_t> out(bytes.size());
    EXPECT_EQ(t.CopyOut(out.data()), int32_t(bytes.size()));
    EXPECT_EQ(out, bytes);  // big-endian again

    // The 52 filler bytes show that the reader goes on from the descriptor's position: reading
    // from the start of the file would pick up 0x55 bytes as samples.
    TempProfileFile file(bytes, 52);
    ClutTable f;
    ASSERT_EQ(f.ReadLut(nullptr, file.fd, 3, 3, 17, 2, 29478), 29478u);
    EXPECT_EQ(f.GetSampleCount(), t.GetSampleCount());
    int32_t fv[3];
    ASSERT_EQ(f.GetGridPoint(at, fv), 0);
    EXPECT_EQ(fv[1], values[1]);
}

TEST(ClutTable, ReadLutRefusals)
{
    const auto bytes = SampleBytes(4096, 2);
    // Each row breaks one condition and keeps the others valid, so a refusal can be put down to
    // the value named beside it. The buffer holds 8192 bytes, more than any row offers.
    struct { uint8_t in, out, grid; int precision; uint32_t available; } cases[] = {
        {3, 3, 2, 3, 4096},  // precision
        {5, 3, 2, 2, 4096},  // inputs
        {3, 5, 2, 2, 4096},  // outputs
        {0, 3, 2, 2, 4096},  // no inputs
        {3, 0, 2, 2, 4096},  // no outputs
        {3, 3, 1, 2, 4096},  // grid
        {3, 3, 5, 2, 749},   // 5^3 x 3 x 2 = 750 bytes, one missing
        {3, 3, 5, 1, 0},
    };
    for (const auto& c : cases) {
        ClutTable t;
        EXPECT_EQ(t.ReadLut(bytes.data(), -1, c.in, c.out, c.grid, c.precision, c.available), 0u)
            << int(c.in) << " " << int(c.out) << " " << int(c.grid) << " " << c.precision;
        EXPECT_EQ(t.GetSimplexKernel(), nullptr);
    }

    // A descriptor whose file ends early: a short read.
    TempProfileFile file(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 700));
    // The table needs 750 bytes and the caller claims 4096, so the size check has nothing to
    // object to. Only the count of bytes really read, 700, reveals the shortage.
    ClutTable f;
    EXPECT_EQ(f.ReadLut(nullptr, file.fd, 3, 3, 5, 2, 4096), 0u);
}

// Sizes from a damaged tag are refused before anything is allocated: the sample table stays empty.
TEST(ClutTable, HugeGridsAreRefusedWithoutAllocating)
{
    auto v4 = V4Clut({200, 200, 200, 200}, 2, 0);
    v4.resize(40, 0);
    ClutTable t;
    EXPECT_EQ(t.ReadV4Clut(v4.data(), -1, 4, 4, 40), 0u);
    EXPECT_EQ(t.GetSampleCount(), 0);
    // Even a tag that claims 4 GB (200^4 x 4 x 2 = 12.8e9 bytes overflows 32 bits).
    EXPECT_EQ(t.ReadV4Clut(v4.data(), -1, 4, 4, UINT32_MAX), 0u);
    EXPECT_EQ(t.GetSampleCount(), 0);
    TempProfileFile file(v4);
    EXPECT_EQ(t.ReadV4Clut(nullptr, file.fd, 4, 4, UINT32_MAX), 0u);
    EXPECT_EQ(t.GetSampleCount(), 0);
    // lut16 with 255 points on 4 inputs.
    EXPECT_EQ(t.ReadLut(v4.data(), -1, 4, 4, 255, 2, UINT32_MAX), 0u);
    EXPECT_EQ(t.GetSampleCount(), 0);
    // 255^4 is 4,228,250,625, which still fits in 32 bits, but the factor of 4 outputs takes it
    // past them. The product therefore has to be formed in a wider type for the size to be seen as
    // too large.
    EXPECT_EQ(t.Init(2, 4, 4, 255), 1);
    EXPECT_EQ(t.GetSampleCount(), 0);
}

TEST(ClutTable, ReadV4ClutLayout)
{
    const auto bytes = V4Clut({9, 5, 3}, 1, 3);
    for (int source = 0; source < 2; ++source) {
        ClutTable t;
        uint32_t got;
        if (source == 0) {
            got = t.ReadV4Clut(bytes.data(), -1, 3, 3, uint32_t(bytes.size()));
        } else {
            TempProfileFile file(bytes, 32);
            got = t.ReadV4Clut(nullptr, file.fd, 3, 3, uint32_t(bytes.size()));
        }
        // 9 x 5 x 3 points with 3 one-byte outputs make 405 bytes, and the returned length
        // includes the 20-byte header.
        ASSERT_EQ(got, 425u) << source;
        EXPECT_EQ(t.GetSampleCount(), 405);
        EXPECT_EQ(t.GetStride(0), 15);
        EXPECT_EQ(t.GetStride(1), 3);
        EXPECT_EQ(t.GetStride(2), 1);
        EXPECT_EQ(t.GetMaxValue(), 255);
        EXPECT_EQ(t.GetGridPoints(1), 5);
        // The last point is number 8 x 15 + 4 x 3 + 2 = 134, so its third output is sample 404,
        // the final one in the table.
        const int32_t last[3] = {8, 4, 2};
        int32_t v[3];
        ASSERT_EQ(t.GetGridPoint(last, v), 0);
        EXPECT_EQ(v[2], int32_t(uint8_t(404 * 7919)));
    }

    // The grid of 201 needs only 27135 sample bytes out of the million offered, so it is refused
    // for the grid value itself. The last two rows are one byte short of the full 425 and one byte
    // short of the header.
    struct { std::vector<uint8_t> grids; int precision; uint32_t available; } bad[] = {
        {{9, 5, 201}, 1, 1000000}, {{9, 1, 3}, 1, 1000000}, {{9, 5, 3}, 3, 1000000},
        {{9, 5, 3}, 1, 424}, {{9, 5, 3}, 1, 19}};
    for (const auto& b : bad) {
        auto image = V4Clut(b.grids, b.precision == 3 ? 1 : b.precision, 3);
        image[16] = uint8_t(b.precision);
        // Padding the image to a million bytes keeps every claimed length backed by real memory,
        // even if a reader went on to read all of it.
        image.resize(std::max<size_t>(image.size(), 1000000));
        ClutTable t;
        EXPECT_EQ(t.ReadV4Clut(image.data(), -1, 3, 3, b.available), 0u) << b.available;
    }
}

TEST(ClutTable, SplitLimitsEveryValue)
{
    ClutTable t16, t8;
    ASSERT_EQ(t16.Init(2, 1, 1, 17), 0);
    ASSERT_EQ(t8.Init(1, 1, 1, 2), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // With 17 points there are 16 cells, so 6143.90625 / 65535 x 16 = 1.5 gives cell 1, fraction
    // 0.5. The maximum gives cell 15 with fraction 1, not cell 16 with fraction 0, because the
    // kernels also read the node above the index.
    struct { const ClutTable* t; float v; int32_t index; float fraction; } cases[] = {
        {&t16, 65535.0f, 15, 1.0f}, {&t16, 0.0f, 0, 0.0f}, {&t16, 6143.90625f, 1, 0.5f},
        {&t8, 255.0f, 0, 1.0f}, {&t8, 127.5f, 0, 0.5f},
        {&t16, nan, 0, 0.0f},       {&t16, -5.0f, 0, 0.0f}, {&t16, -inf, 0, 0.0f},
        {&t16, 1e30f, 15, 1.0f},    {&t16, inf, 15, 1.0f},  {&t8, 300.0f, 0, 1.0f}};
    for (const auto& c : cases) {
        const float px[4] = {c.v, 0, 0, 0};
        int32_t index[4];
        float fraction[4];
        c.t->Split(px, index, fraction);
        EXPECT_EQ(index[0], c.index) << c.v;
        EXPECT_NEAR(fraction[0], c.fraction, 1e-5) << c.v;
    }
}

// A 2x2x2 table whose corner samples are 1, 2, 4, ..., 128: every interpolation weight shows.
void FillPowersOfTwo(ClutTable& t)
{
    // Bit i of j is the index on input i, the same corner numbering that GetCornerOffset uses.
    for (int j = 0; j < 8; ++j) {
        const int32_t idx[3] = {j & 1, (j >> 1) & 1, (j >> 2) & 1};
        const int32_t v = 1 << j;
        ASSERT_EQ(t.SetGridPoint(idx, &v), 0);
    }
}

TEST(ClutTable, EvaluateChoosesTheKernelByInputSpace)
{
    ClutTable t;
    ASSERT_EQ(t.Init(1, 3, 1, 2), 0);
    FillPowersOfTwo(t);
    const float mid = 127.5f;  // fraction 0.5 on every input
    float lab[4] = {mid, mid, mid, 9}, rgb[4] = {mid, mid, mid, 9};
    t.Evaluate(kLab, lab, 1);
    t.Evaluate(kRGB, rgb, 1);
    EXPECT_NEAR(lab[0], 255.0f / 8.0f, 1e-4);        // all eight corners, equally
    EXPECT_NEAR(rgb[0], 0.5f * 1 + 0.5f * 128, 1e-4);  // corner 0 and corner 7 only
    // The table has one output, so the remaining channels of the pixel are set to 0, including the
    // fourth, which came in as 9.
    EXPECT_EQ(lab[1], 0.0f);
    EXPECT_EQ(rgb[3], 0.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    float px[4][4] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {nan, nan, nan, nan}, {-1e9f, 1e9f, 3e38f, 0}};
    for (uint32_t space : {kLab, kRGB}) {
        float q[4][4];
        // Evaluate overwrites its pixels, so each colour space starts from a fresh copy. These
        // pixels all land on nodes once limited, where both kernels must give the same sample.
        std::memcpy(q, px, sizeof q);
        t.Evaluate(space, &q[0][0], 4);
        EXPECT_EQ(q[0][0], 1.0f);
        EXPECT_EQ(q[1][0], 128.0f);
        EXPECT_EQ(q[2][0], 1.0f);                 // NaN is taken as 0
        EXPECT_EQ(q[3][0], float(1 << 6));        // (0, max, max): corner 6
    }
    float untouched[4] = {1, 2, 3, 4};
    t.Evaluate(kRGB, untouched, 0);
    t.Evaluate(kRGB, untouched, -3);
    EXPECT_EQ(untouched[0], 1.0f);
}

TEST(ClutTable, InitGridPointsAndCopy)
{
    ClutTable t;
    ASSERT_EQ(t.Init(1, 3, 4, 2), 0);
    EXPECT_EQ(t.GetSampleCount(), 32);
    EXPECT_EQ(t.GetMaxValue(), 255);
    EXPECT_EQ(t.GetSamples()->EntryBytes(), 1);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(t.GetSamples()->GetInt(i), 0);
    EXPECT_EQ(t.GetGridPoints(16), 0);
    EXPECT_EQ(t.GetGridPoints(-1), 0);

    // 300 and -3 lie outside the 8-bit range and are stored as 255 and 0.
    const int32_t values[4] = {300, -3, 7, 8};
    const int32_t ok[3] = {1, 0, 1};
    const int32_t tooFar[3] = {1, 2, 0};
    const int32_t negative[3] = {0, -1, 0};
    EXPECT_EQ(t.SetGridPoint(tooFar, values), 1);
    EXPECT_EQ(t.SetGridPoint(negative, values), 1);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(t.GetSamples()->GetInt(i), 0);  // nothing written
    ASSERT_EQ(t.SetGridPoint(ok, values), 0);
    int32_t back[4];
    ASSERT_EQ(t.GetGridPoint(ok, back), 0);
    EXPECT_EQ(back[0], 255);
    EXPECT_EQ(back[1], 0);
    EXPECT_EQ(back[3], 8);
    EXPECT_EQ(t.GetGridPoint(tooFar, back), 1);

    ClutTable copy;
    ASSERT_EQ(t.CopyTo(copy), 0);
    EXPECT_EQ(copy.GetSampleCount(), 32);
    EXPECT_EQ(copy.GetCornerOffset(5), t.GetCornerOffset(5));
    EXPECT_NE(copy.GetSimplexKernel(), nullptr);
    const int32_t zero[4] = {0, 0, 0, 0};
    ASSERT_EQ(t.SetGridPoint(ok, zero), 0);  // the copy has its own samples
    ASSERT_EQ(copy.GetGridPoint(ok, back), 0);
    EXPECT_EQ(back[3], 8);
    // At the 8-bit maximum on inputs 0 and 2 the pixel falls exactly on node (1, 0, 1), so the
    // result is the stored samples without any mixing.
    float px[4] = {255, 0, 255, 0};
    copy.Evaluate(kRGB, px, 1);
    EXPECT_EQ(px[0], 255.0f);
    EXPECT_EQ(px[3], 8.0f);

    ClutTable empty, target;
    EXPECT_EQ(empty.CopyTo(target), 1);
    EXPECT_EQ(empty.GetSampleCount(), 0);
    EXPECT_EQ(empty.CopyOut(back), 0);
    EXPECT_EQ(empty.SetGridPoint(ok, values), 1);
    float still[4] = {1, 2, 3, 4};
    empty.Evaluate(kRGB, still, 1);
    EXPECT_EQ(still[0], 1.0f);

    EXPECT_EQ(t.Init(2, 5, 1, 2), 1);
    EXPECT_EQ(t.Init(2, 1, 5, 2), 1);
    EXPECT_EQ(t.Init(2, 1, 1, 1), 1);
    EXPECT_EQ(t.Init(2, 0, 1, 2), 1);
    ASSERT_EQ(t.Init(7, 4, 4, 3), 0);  // any precision other than 1 is 16-bit
    EXPECT_EQ(t.GetMaxValue(), 65535);
    EXPECT_EQ(t.GetSampleCount(), 81 * 4);
}

// A reader that fails after the table had a shape leaves a table that evaluates nothing, so
// kernels of the old shape never run over samples of the new one.
TEST(ClutTable, FailedReadLeavesAnInertTable)
{
    ClutTable t;
    ASSERT_EQ(t.Init(2, 3, 3, 17), 0);
    const auto small = SampleBytes(16, 2);
    // Four inputs with 2 points and 4 outputs need 16 x 4 x 2 = 128 bytes, but only 32 are
    // offered.
    EXPECT_EQ(t.ReadLut(small.data(), -1, 4, 4, 2, 2, uint32_t(small.size())), 0u);
    // Init leaves the samples at 0, so running either kernel over the old table would pull these
    // maximum values down. Unchanged pixels show that nothing was evaluated.
    float px[4] = {65535, 65535, 65535, 65535};
    t.Evaluate(kRGB, px, 1);
    t.Evaluate(kLab, px, 1);
    EXPECT_EQ(px[0], 65535.0f);
    EXPECT_EQ(px[3], 65535.0f);
}

// A failed read after a good one must not leave the new shape over the old samples: the table is
// emptied, and a copy of it is refused rather than handed out with a grid its samples do not fill.
TEST(ClutTable, FailedReadIsEmptiedAndNotCopied)
{
    const auto good = SampleBytes(2 * 2 * 2 * 3, 2);
    auto shortClut = V4Clut({2, 2, 2}, 2, 3);
    shortClut[0] = shortClut[1] = shortClut[2] = 200;  // claims 200^3 points, holds 8
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        uint32_t (*fail)(ClutTable&, const std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"v4 grid beyond the bytes",
         [](ClutTable& t, const std::vector<uint8_t>& b) {
             return t.ReadV4Clut(b.data(), -1, 3, 3, uint32_t(b.size()));
         }},
        {"lut grid beyond the bytes",
         [](ClutTable& t, const std::vector<uint8_t>& b) {
             return t.ReadLut(b.data(), -1, 3, 3, 200, 2, uint32_t(b.size()));
         }},
        {"bad precision",
         [](ClutTable& t, const std::vector<uint8_t>& b) {
             // The 68 bytes offered cover the 48 that this grid takes at 16 bits, leaving the
             // precision of 3 as the reason for refusal.
             return t.ReadLut(b.data(), -1, 3, 3, 2, 3, uint32_t(b.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClutTable t;
        ASSERT_EQ(t.ReadLut(good.data(), -1, 3, 3, 2, 2, uint32_t(good.size())), 48u);
        EXPECT_EQ(c.fail(t, shortClut), 0u);
        EXPECT_EQ(t.GetSampleCount(), 0);
        EXPECT_EQ(t.GetInputs(), 0);
        EXPECT_EQ(t.GetGridPoints(0), 0);

        ClutTable copy;
        ASSERT_EQ(copy.Init(2, 3, 3, 2), 0);
        EXPECT_EQ(t.CopyTo(copy), 1);
        float px[4] = {65535, 65535, 65535, 0};
        copy.Evaluate(kRGB, px, 1);  // the target keeps its own whole table
        t.Evaluate(kRGB, px, 1);
        // The zero comes from the target's own all-zero table, which shows that the refused copy
        // left it working. The emptied source then runs on the same pixel and must leave it alone.
        EXPECT_EQ(px[0], 0.0f);
    }
}

} // namespace
