// The CLUT readers of the ICC profile library on arbitrary tag bytes: a version 4 CLUT or a
// lut8/lut16 CLUT, read from an image of exactly the input's size, then evaluated on pixels
// taken from the input (NaN and infinities included) by both kernel families. Nothing may read
// past the image, and every result must lie inside the sample range (within rounding).
#include "clut_table.h"
#include "icc_numbers.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // Header: layout, inputs, outputs, grid points (lut form) or precision bits.
    const uint8_t layout = data[0];
    const uint8_t inputs = data[1] % 6;
    const uint8_t outputs = data[2] % 6;
    const uint8_t grid = data[3];
    std::vector<uint8_t> image(data + 4, data + size);  // exactly sized, so overreads show
    const uint32_t available = uint32_t(image.size());

    ClutTable table;
    uint32_t got;
    if (layout & 1)
        got = table.ReadV4Clut(image.data(), -1, inputs, outputs, available);
    else
        got = table.ReadLut(image.data(), -1, inputs, outputs, grid, (layout >> 1) & 3, available);
    if (!got)
        return 0;
    Check(got <= available);

    const float top = float(table.GetMaxValue());
    const float specials[] = {NAN, INFINITY, -INFINITY, -1.0f, 0.0f, top, top * 2};
    for (int round = 0; round < 16; ++round) {
        float px[4];
        for (int c = 0; c < 4; ++c) {
            const size_t at = (size_t(round) * 4 + size_t(c)) * 4 % image.size();
            uint32_t bits = 0;
            std::memcpy(&bits, &image[at], std::min<size_t>(4, image.size() - at));
            float v;
            std::memcpy(&v, &bits, 4);
            px[c] = (round & 1) ? specials[bits % 7] : v;
        }
        float q[4];
        std::memcpy(q, px, sizeof q);
        table.Evaluate(IccSignature("RGB "), px, 1);
        table.Evaluate(IccSignature("Lab "), q, 1);
        // The sums are formed in single precision, so a result may stray by a rounding step.
        const float slack = top * 1e-5f;
        for (int c = 0; c < 4; ++c) {
            Check(px[c] >= -slack && px[c] <= top + slack);
            Check(q[c] >= -slack && q[c] <= top + slack);
        }
    }

    ClutTable copy;
    Check(table.CopyTo(copy) == 0);
    std::vector<uint8_t> out(size_t(copy.GetSampleCount()) * size_t(copy.GetSamples()->EntryBytes()));
    Check(copy.CopyOut(out.data()) == int32_t(out.size()));
    return 0;
}
