// The interpolation kernels of ClutTable: one member per shape and family, chosen once per
// table so that a pixel is evaluated without any test of shape or sample width.
//
// n-linear: all 2^n corners of the cell, as nested linear interpolations along the last input
// first. Simplex: the n + 1 vertices of the simplex picked by the stable descending order of the
// fractions (for three inputs the usual tetrahedral interpolation).
#include "clut_table.h"

namespace {

// First sample of the cell's lower corner.
inline int32_t CellBase(const int32_t index[4], int inputs, int outputs, const int32_t stride[16])
{
    int32_t point = 0;
    for (int i = 0; i < inputs; ++i)
        point += index[i] * stride[i];
    return point * outputs;
}

} // namespace

template <int In, int Out>
struct NLinearKernel {
    static void Run(const ClutTable& t, float* pixel, const int32_t index[4], const float fraction[4])
    {
        // The samples are read straight from the table's storage: a virtual read per corner
        // costs more than the interpolation itself.
        if (t.samples == &t.samples16)
            RunOn(t.samples16.GetData16(0), t, pixel, index, fraction);
        else
            RunOn(t.samples8.GetData8(0), t, pixel, index, fraction);
    }

    template <typename Sample>
    static void RunOn(const Sample* data, const ClutTable& t, float* pixel, const int32_t index[4],
                      const float fraction[4])
    {
        constexpr int kCorners = 1 << In;
        const Sample* cell = data + CellBase(index, In, Out, t.stride);
        float v[kCorners][Out];
        for (int j = 0; j < kCorners; ++j) {
            const Sample* corner = cell + t.cornerOffset[j];
            for (int k = 0; k < Out; ++k)
                v[j][k] = float(corner[k]);
        }
        // Corner j and corner j + half differ only in input i; folding them leaves the corners
        // of the remaining inputs in the lower half.
        for (int i = In - 1; i >= 0; --i) {
            const int half = 1 << i;
            const float f = fraction[i];
            for (int j = 0; j < half; ++j)
                for (int k = 0; k < Out; ++k)
                    v[j][k] = v[j][k] + (v[j + half][k] - v[j][k]) * f;
        }
        for (int k = 0; k < Out; ++k)
            pixel[k] = v[0][k];
        for (int k = Out; k < 4; ++k)
            pixel[k] = 0.0f;
    }
};

template <int In, int Out, typename Sample>
struct SimplexKernel {
    static const Sample* SampleData(const ClutTable& t)
    {
        if constexpr (sizeof(Sample) == 1)
            return t.samples8.GetData8(0);
        else
            return t.samples16.GetData16(0);
    }

    static void Run(const ClutTable& t, float* pixel, const int32_t index[4], const float fraction[4])
    {
        const Sample* cell = SampleData(t) + CellBase(index, In, Out, t.stride);

        // Stable descending order: x before y when f[x] > f[y], or when equal and x < y.
        int order[In];
        if constexpr (In == 1) {
            order[0] = 0;
        } else {
            int rank[In] = {};
            // Counted rather than branched on: the fractions of neighbouring pixels are in no
            // particular order, so a branch here would be mispredicted half of the time.
            for (int x = 0; x < In; ++x)
                for (int y = x + 1; y < In; ++y) {
                    const int xFirst = fraction[x] >= fraction[y];
                    rank[y] += xFirst;
                    rank[x] += 1 - xFirst;
                }
            for (int x = 0; x < In; ++x)
                order[rank[x]] = x;
        }

        float result[Out];
        const Sample* prev = cell;
        for (int k = 0; k < Out; ++k)
            result[k] = float(prev[k]);
        int vertex = 0;
        for (int m = 0; m < In; ++m) {
            const int input = order[m];
            vertex |= 1 << input;
            const Sample* next = cell + t.cornerOffset[vertex];
            const float f = fraction[input];
            for (int k = 0; k < Out; ++k)
                result[k] += (float(next[k]) - float(prev[k])) * f;
            prev = next;
        }
        for (int k = 0; k < Out; ++k)
            pixel[k] = result[k];
        for (int k = Out; k < 4; ++k)
            pixel[k] = 0.0f;
    }
};

namespace {

template <template <int, int> class K, int In>
constexpr ClutKernel kRow[4] = {&K<In, 1>::Run, &K<In, 2>::Run, &K<In, 3>::Run, &K<In, 4>::Run};

template <int In, int Out>
using Simplex8 = SimplexKernel<In, Out, uint8_t>;
template <int In, int Out>
using Simplex16 = SimplexKernel<In, Out, uint16_t>;

template <template <int, int> class K>
constexpr const ClutKernel* kFamily[4] = {kRow<K, 1>, kRow<K, 2>, kRow<K, 3>, kRow<K, 4>};

bool ShapeOk(int inputs, int outputs)
{
    return inputs >= 1 && inputs <= 4 && outputs >= 1 && outputs <= 4;
}

} // namespace

ClutKernel SelectNLinearKernel(int inputs, int outputs)
{
    return ShapeOk(inputs, outputs) ? kFamily<NLinearKernel>[inputs - 1][outputs - 1] : nullptr;
}

ClutKernel SelectSimplexKernel(int inputs, int outputs, bool eightBit)
{
    if (!ShapeOk(inputs, outputs))
        return nullptr;
    return eightBit ? kFamily<Simplex8>[inputs - 1][outputs - 1]
                    : kFamily<Simplex16>[inputs - 1][outputs - 1];
}
