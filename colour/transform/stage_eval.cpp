// Integer simplex interpolation of the stage LUTs. One routine per (inputs, outputs, grid, input
// and sample width), chosen from a table once per call; the split of an input is a shift and a
// mask, so the top code of the range lands exactly on the last node.
#include "stage_eval.h"

#include "block_roles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace {

template <typename T>
constexpr int InputShift(int grid)
{
    if constexpr (sizeof(T) == 1)
        return grid == 17 ? 4 : 3;
    else
        return grid == 17 ? 12 : 11;
}

// The previous input pixel as a whole, for the skip of repeated pixels.
template <typename T>
using PixelWord = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;

template <typename T>
inline PixelWord<T> LoadPixel(const T* p)
{
    PixelWord<T> w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The stride of input j in samples (the first input slowest).
template <int In, int Grid>
constexpr int32_t Stride(int j)
{
    int32_t v = 4;
    for (int k = In - 1; k > j; --k)
        v *= Grid;
    return v;
}

// The orders of three inputs by fraction, largest first and equal fractions in input order,
// indexed by (f0 >= f1) | (f1 >= f2) << 1 | (f0 >= f2) << 2. Indices 3 and 4 cannot occur.
constexpr int kTetrahedron[8][3] = {{2, 1, 0}, {2, 0, 1}, {1, 2, 0}, {0, 1, 2},
                                    {0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}};

// Per tetrahedron: the offsets of its second and third vertices from the base; the fourth is
// the far corner of the cell.
struct Tetra {
    int32_t v1, v2;
};

template <int In, int Grid>
constexpr std::array<Tetra, 8> TetraOffsets()
{
    std::array<Tetra, 8> t{};
    for (int c = 0; c < 8; ++c) {
        t[c].v1 = Stride<In, Grid>(kTetrahedron[c][0]);
        t[c].v2 = t[c].v1 + Stride<In, Grid>(kTetrahedron[c][1]);
    }
    return t;
}

template <int In, int Out, int Grid, typename InT, typename SampleT>
void Interpolate(const SampleT* lut, const InT* in, SampleT* out, int count)
{
    constexpr int s = InputShift<InT>(Grid);
    constexpr int32_t mask = (1 << s) - 1;
    constexpr int32_t top = sizeof(InT) == 1 ? 0xFF : 0xFFFF;
    constexpr int32_t stride[4] = {Stride<In, Grid>(0), Stride<In, Grid>(1), Stride<In, Grid>(2),
                                   In > 3 ? Stride<In, Grid>(3) : 0};
    constexpr std::array<Tetra, 8> tetra = TetraOffsets<In, Grid>();
    constexpr int32_t farCorner = stride[0] + stride[1] + stride[2] + stride[3];

    PixelWord<InT> previous = 0;
    SampleT last[4] = {};
    for (int n = 0; n < count; ++n, in += 4, out += 4) {
        const PixelWord<InT> word = LoadPixel(in);
        if (n > 0 && word == previous) {
            std::memcpy(out, last, sizeof last);
            continue;
        }
        previous = word;

        int32_t base = 0;
        int32_t f[In];
        for (int j = 0; j < In; ++j) {
            const int32_t v = in[j];
            // v >> s is the cell; at the top code the cell below the last node is taken with
            // the full weight 2^s.
            base += (v >> s) * stride[j];
            f[j] = (v & mask) + (v == top);
        }
        const SampleT* v0 = lut + base;
        int32_t acc[Out];
        if constexpr (In == 3) {
            // The tetrahedron is picked without branches (random pixels would mispredict them)
            // its weights are the fractions in its order. Each vertex then carries the
            // difference of the weights around it: v0 (2^s - hi) + v1 (hi - mid) + v2 (mid - lo)
            // + v3 lo, the same integer sum as the stepwise form.
            const int k = int(f[0] >= f[1]) | int(f[1] >= f[2]) << 1 | int(f[0] >= f[2]) << 2;
            const int32_t hi = f[kTetrahedron[k][0]], mid = f[kTetrahedron[k][1]],
                          lo = f[kTetrahedron[k][2]];
            const int32_t c0 = (1 << s) - hi, c1 = hi - mid, c2 = mid - lo;
            const SampleT* v1 = v0 + tetra[k].v1;
            const SampleT* v2 = v0 + tetra[k].v2;
            const SampleT* v3 = v0 + farCorner;
            for (int c = 0; c < Out; ++c)
                acc[c] = int32_t(v0[c]) * c0 + int32_t(v1[c]) * c1 + int32_t(v2[c]) * c2 +
                         int32_t(v3[c]) * lo;
        } else {
            // Inputs ordered by fraction, largest first; equal fractions keep the input order.
            int order[In];
            for (int j = 0; j < In; ++j) {
                int k = j;
                while (k > 0 && f[order[k - 1]] < f[j]) {
                    order[k] = order[k - 1];
                    --k;
                }
                order[k] = j;
            }
            // Vertex k is base + the corner offset of the first k ordered inputs.
            for (int c = 0; c < Out; ++c)
                acc[c] = int32_t(v0[c]) << s;
            const SampleT* prev = v0;
            for (int k = 0; k < In; ++k) {
                const SampleT* next = prev + stride[order[k]];
                const int32_t w = f[order[k]];
                for (int c = 0; c < Out; ++c)
                    acc[c] += (int32_t(next[c]) - int32_t(prev[c])) * w;
                prev = next;
            }
        }
        for (int c = 0; c < Out; ++c)
            last[c] = SampleT(acc[c] >> s);
        if constexpr (Out == 3)
            last[3] = 0;
        std::memcpy(out, last, sizeof last);
    }
}

template <typename InT, typename SampleT>
using Routine = void (*)(const SampleT* lut, const InT* in, SampleT* out, int count);

template <typename InT, typename SampleT>
Routine<InT, SampleT> SelectRoutine(uint32_t inputs, uint32_t outputs, uint32_t grid)
{
    // [inputs - 3][outputs - 3][grid 33]
    static constexpr Routine<InT, SampleT> table[2][2][2] = {
        {{Interpolate<3, 3, 17, InT, SampleT>, Interpolate<3, 3, 33, InT, SampleT>},
         {Interpolate<3, 4, 17, InT, SampleT>, Interpolate<3, 4, 33, InT, SampleT>}},
        {{Interpolate<4, 3, 17, InT, SampleT>, Interpolate<4, 3, 33, InT, SampleT>},
         {Interpolate<4, 4, 17, InT, SampleT>, Interpolate<4, 4, 33, InT, SampleT>}},
    };
    return table[inputs - 3][outputs - 3][grid == 33 ? 1 : 0];
}

struct Handled {
    bool inputs3, inputs4, outputs3, outputs4;
    uint32_t sampleBytes;
};

// The stage's LUT when the evaluator handles its shape and the record is self-consistent:
// the LUT lies in the block with the size of its shape and the corners are those of its grid.
const uint8_t* CheckedLut(const ColorTransformBlock* block, const TransformStage* stage,
                          const Handled& h)
{
    if (!block || !stage || stage->sampleBytes != h.sampleBytes)
        return nullptr;
    if (!((stage->inputs == 3 && h.inputs3) || (stage->inputs == 4 && h.inputs4)))
        return nullptr;
    if (!((stage->outputs == 3 && h.outputs3) || (stage->outputs == 4 && h.outputs4)))
        return nullptr;
    if (stage->gridPoints != 17 && stage->gridPoints != 33)
        return nullptr;
    // The record must be one of the block's own.
    bool own = false;
    for (uint32_t i = 0; i < block->stageCount && !own; ++i)
        own = BlockStage(block, i) == stage;
    if (!own)
        return nullptr;
    uint64_t bytes = 4ull * stage->sampleBytes;
    for (uint32_t j = 0; j < stage->inputs; ++j)
        bytes *= stage->gridPoints;
    if (bytes != stage->lutBytes)
        return nullptr;
    DWORD corners[15];
    StageCornerOffsets(stage->inputs, stage->gridPoints, corners);
    if (std::memcmp(corners, stage->cornerOffset, sizeof corners) != 0)
        return nullptr;
    return StageLut(block, stage);
}

template <typename InT, typename SampleT>
int Evaluate(const ColorTransformBlock* block, const TransformStage* stage, const InT* in,
             SampleT* out, int count, const Handled& h)
{
    const uint8_t* lut = CheckedLut(block, stage, h);
    if (!lut || count < 1 || !in || !out)
        return -1;
    SelectRoutine<InT, SampleT>(stage->inputs, stage->outputs, stage->gridPoints)(
        reinterpret_cast<const SampleT*>(lut), in, out, count);
    return count;
}

} // namespace

int EvalStage8(const ColorTransformBlock* block, const TransformStage* stage, uint8_t* pixels,
               int count)
{
    return Evaluate<uint8_t, uint8_t>(block, stage, pixels, pixels, count, {true, true, true, true, 1});
}

int EvalStage8To16(const ColorTransformBlock* block, const TransformStage* stage,
                   const uint8_t* in, uint16_t* out, int count)
{
    return Evaluate<uint8_t, uint16_t>(block, stage, in, out, count, {true, true, true, false, 2});
}

int EvalStage16(const ColorTransformBlock* block, const TransformStage* stage, uint16_t* pixels,
                int count)
{
    return Evaluate<uint16_t, uint16_t>(block, stage, pixels, pixels, count, {true, true, true, true, 2});
}

int EvalStage16To8(const ColorTransformBlock* block, const TransformStage* stage,
                   const uint16_t* in, uint8_t* out, int count)
{
    return Evaluate<uint16_t, uint8_t>(block, stage, in, out, count, {true, false, true, true, 1});
}

namespace {

// Five cache entries: white, then black four times.
template <typename InT, typename OutT>
void StoreCache(uint8_t* cache, const InT white[4], const OutT whiteOut[4], const InT black[4],
                const OutT blackOut[4])
{
    constexpr size_t entry = 4 * sizeof(InT) + 4 * sizeof(OutT);
    for (int e = 0; e < 5; ++e) {
        uint8_t* at = cache + entry * size_t(e);
        std::memcpy(at, e == 0 ? white : black, 4 * sizeof(InT));
        std::memcpy(at + 4 * sizeof(InT), e == 0 ? whiteOut : blackOut, 4 * sizeof(OutT));
    }
}

} // namespace

int PrecomputeStageCaches(ColorTransformBlock* block)
{
    if (!block || block->stageCount < 1 || block->stageCount > COLOR_TRANSFORM_MAX_STAGES)
        return -1;
    const uint32_t n = block->stageCount;
    const uint8_t white8[4] = {255, 255, 255, 0};
    const uint8_t black8[4] = {0, 0, 0, 0};
    int result = 0;

    if (n == 1) {
        const TransformStage* s = BlockStage(block, 0);
        uint8_t* cache = StageCache(block, s);
        if (!cache)
            return 0;
        if (s->cacheBytes != CacheBytesOfRole(StageRole::kSingle))
            return -1;
        uint8_t px[8] = {255, 255, 255, 0, 0, 0, 0, 0};
        result = EvalStage8(block, s, px, 2);
        if (result < 0)
            return result;
        StoreCache<uint8_t, uint8_t>(cache, white8, px, black8, px + 4);
        return result;
    }

    uint16_t px16[8];
    {
        const TransformStage* s = BlockStage(block, 0);
        const uint8_t in[8] = {255, 255, 255, 0, 0, 0, 0, 0};
        result = EvalStage8To16(block, s, in, px16, 2);
        if (result < 0)
            return result;
        if (uint8_t* cache = StageCache(block, s)) {
            if (s->cacheBytes != CacheBytesOfRole(StageRole::kFirst))
                return -1;
            StoreCache<uint8_t, uint16_t>(cache, white8, px16, black8, px16 + 4);
        }
    }
    for (uint32_t i = 1; i + 1 < n; ++i) {
        const TransformStage* s = BlockStage(block, i);
        uint16_t in[8];
        std::memcpy(in, px16, sizeof in);
        result = EvalStage16(block, s, px16, 2);
        if (result < 0)
            return result;
        if (uint8_t* cache = StageCache(block, s)) {
            if (s->cacheBytes != CacheBytesOfRole(StageRole::kMiddle))
                return -1;
            StoreCache<uint16_t, uint16_t>(cache, in, px16, in + 4, px16 + 4);
        }
    }
    const TransformStage* s = BlockStage(block, n - 1);
    uint8_t out[8];
    result = EvalStage16To8(block, s, px16, out, 2);
    if (result < 0)
        return result;
    if (uint8_t* cache = StageCache(block, s)) {
        if (s->cacheBytes != CacheBytesOfRole(StageRole::kLast))
            return -1;
        StoreCache<uint16_t, uint8_t>(cache, px16, out, px16 + 4, out + 4);
    }
    return result;
}

int EvalBlock8(const ColorTransformBlock* block, const uint8_t* in, uint8_t* out, int count)
{
    if (!block || block->stageCount < 2 || block->stageCount > COLOR_TRANSFORM_MAX_STAGES ||
        count < 1 || !in || !out)
        return -1;
    const uint32_t n = block->stageCount;
    // A chunk of the 16-bit pixels between the stages at a time.
    constexpr int kChunk = 1024;
    uint16_t mid[4 * kChunk];
    for (int done = 0; done < count; done += kChunk) {
        const int k = count - done < kChunk ? count - done : kChunk;
        if (EvalStage8To16(block, BlockStage(block, 0), in + 4 * size_t(done), mid, k) < 0)
            return -1;
        for (uint32_t i = 1; i + 1 < n; ++i)
            if (EvalStage16(block, BlockStage(block, i), mid, k) < 0)
                return -1;
        if (EvalStage16To8(block, BlockStage(block, n - 1), mid, out + 4 * size_t(done), k) < 0)
            return -1;
    }
    return count;
}
