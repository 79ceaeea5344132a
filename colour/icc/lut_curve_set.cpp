/*
 * Loads, builds, copies and applies the per-channel curve tables of a lut8 or lut16 tag. Read or
 * Init fills one of two tables, 8-bit or 16-bit, then points active at it and routine at the
 * matching evaluator; Evaluate, CopyOut and GetCount work through those pointers and do nothing or
 * give 0 while active is null. Each filling call drops the old state first, so a failed one leaves
 * the set empty. Pixels are four floats wide whatever the channel count, and tables lie one
 * channel after another.
 */
#include "lut_curve_set.h"

#include <cstring>

namespace {

constexpr uint32_t k8BitEntries = 256;
// Larger than any curve table of a lut16 tag (the format allows 4096 entries per channel).
constexpr uint32_t kMaxEntriesPerChannel = 65536;

} // namespace

void LutCurveSet::Drop()
{
    // Only the description is cleared. The two tables keep their contents, which cannot be reached
    // while active is null.
    active = nullptr;
    routine = nullptr;
    channels = 0;
    entriesPerChannel = 0;
}

// The evaluation routines index a channel's table with entriesPerChannel entries and write
// channels floats of a four-float pixel, so both are checked here, once, for every source.
uint32_t LutCurveSet::Read(const uint8_t* data, int fd, uint32_t entries, int precision,
                           int channelCount, uint32_t available)
{
    Drop();
    if (channelCount < 1 || channelCount > kMaxChannels)
        return 0;
    NumTable* table;
    Routine r;
    if (precision == 1) {
        if (entries != k8BitEntries)
            return 0;
        table = &table8;
        r = Evaluate8;
    } else if (precision == 2) {
        // Two entries are the least that form an interval to interpolate in; Init also divides by
        // entries - 1.
        if (entries < 2 || entries > kMaxEntriesPerChannel)
            return 0;
        table = &table16;
        r = Evaluate16;
    } else {
        return 0;
    }
    // Computed in 64 bits so the comparison with available cannot be fooled by a wrapped product.
    // At most 65536 x 4 entries of 2 bytes give 524288, which also fits the narrower casts below.
    const uint64_t total = uint64_t(entries) * uint32_t(channelCount);
    const uint64_t bytes = total * uint32_t(precision);
    if (bytes > available)
        return 0;
    if (table->Resize(int32_t(total)))
        return 0;
    if (table->ReadRaw(data, fd, uint32_t(bytes), available) != bytes)
        return 0;
    table->SwapFromBigEndian();
    // Set only after the bytes have arrived and been swapped, so an early return above leaves
    // nothing for Evaluate to run on.
    active = table;
    routine = r;
    channels = uint8_t(channelCount);
    entriesPerChannel = entries;
    return uint32_t(bytes);
}

// Any precision other than 1 builds a 16-bit set here, whereas Read refuses values other than 1
// and 2.
int LutCurveSet::Init(int precision, int channelCount, uint32_t entries)
{
    Drop();
    if (channelCount < 1 || channelCount > kMaxChannels)
        return 1;
    NumTable* table;
    int32_t maximum;
    if (precision == 1) {
        entries = k8BitEntries;
        table = &table8;
        maximum = 255;
        routine = Evaluate8;
    } else {
        if (entries < 2 || entries > kMaxEntriesPerChannel)
            return 1;
        table = &table16;
        maximum = 65535;
        routine = Evaluate16;
    }
    const int32_t total = int32_t(entries) * channelCount;
    if (table->Resize(total)) {
        routine = nullptr;
        return 1;
    }
    // The remainder restarts the ramp for each channel. With 3 entries of 16 bits the values are
    // 0, 32767 (65535 / 2 rounded down) and 65535. The product needs 64 bits, since 65535 x 65535
    // overflows an int32_t.
    for (int32_t i = 0; i < total; ++i)
        table->SetInt(i, int32_t(int64_t(maximum) * (uint32_t(i) % entries) / (entries - 1)));
    active = table;
    channels = uint8_t(channelCount);
    entriesPerChannel = entries;
    return 0;
}

// Copying onto itself succeeds and changes nothing. An empty source gives 1 and leaves the target
// empty.
int LutCurveSet::CopyTo(LutCurveSet& other) const
{
    if (&other == this)
        return 0;
    other.Drop();
    if (!active || !channels)
        return 1;
    NumTable* table;
    int failed;
    if (active == &table8) {
        failed = table8.CopyTo(other.table8);
        table = &other.table8;
        other.routine = Evaluate8;
    } else {
        failed = table16.CopyTo(other.table16);
        table = &other.table16;
        other.routine = Evaluate16;
    }
    if (failed) {
        other.Drop();
        return 1;
    }
    other.active = table;
    other.channels = channels;
    other.entriesPerChannel = uint32_t(table->GetCount()) / channels;
    return 0;
}

void LutCurveSet::Evaluate(float* pixels, int count) const
{
    if (routine && active && active->Data() && pixels)
        routine(*this, pixels, count);
}

void LutCurveSet::Evaluate8(const LutCurveSet& set, float* pixels, int count)
{
    const uint8_t* base = static_cast<const uint8_t*>(set.active->Data());
    for (int p = 0; p < count; ++p, pixels += 4) {
        for (uint32_t j = 0; j < set.channels; ++j) {
            const uint8_t* t = base + j * set.entriesPerChannel;
            const float v = pixels[j];
            if (v >= 255.0f)
                pixels[j] = t[255];
            else if (v > 0.0f) {
                // Here 0 < v < 255, so i is at most 254 and t[i + 1] stays inside the channel. For
                // v = 10.25 the result is 0.75 x t[10] + 0.25 x t[11]. NaN fails both comparisons
                // and takes t[0].
                const uint32_t i = uint32_t(v);
                const float f = v - float(i);
                pixels[j] = float(t[i]) * (1.0f - f) + float(t[i + 1]) * f;
            } else {
                pixels[j] = t[0];
            }
        }
    }
}

void LutCurveSet::Evaluate16(const LutCurveSet& set, float* pixels, int count)
{
    const uint16_t* base = static_cast<const uint16_t*>(set.active->Data());
    // Maps a sample of 0..65535 onto an entry position. With 3 entries, 49151.25 becomes 1.5,
    // halfway between t[1] and t[2].
    const float scale = float(set.entriesPerChannel - 1) / 65535.0f;
    const uint32_t last = set.entriesPerChannel - 1;
    const float top = float(last);
    for (int p = 0; p < count; ++p, pixels += 4) {
        // All four floats are scaled, so those past the set's channels change too, although they
        // pass through no table.
        for (int c = 0; c < 4; ++c)
            pixels[c] *= scale;
        for (uint32_t j = 0; j < set.channels; ++j) {
            const uint16_t* t = base + j * set.entriesPerChannel;
            const float v = pixels[j];
            if (v >= top)
                pixels[j] = t[last];
            else if (v > 0.0f) {
                const uint32_t i = uint32_t(v);
                const float f = v - float(i);
                pixels[j] = float(t[i]) + (float(t[i + 1]) - float(t[i])) * f;
            } else {
                pixels[j] = t[0];
            }
        }
    }
}

int32_t LutCurveSet::CopyOut(uint8_t* dst) const
{
    if (!active || !dst)
        return 0;
    return active->CopyOut(dst);
}

int32_t LutCurveSet::GetCount() const { return active ? active->GetCount() : 0; }
