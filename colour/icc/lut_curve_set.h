// The input or output curve set of the lut8 ('mft1') and lut16 ('mft2') tags: one table per
// channel, channel after channel, in sample units (0..255 or 0..65535).
#pragma once

#include "num_table.h"

#include <cstdint>

class LutCurveSet {
public:
    static constexpr int kMaxChannels = 4;

    LutCurveSet() = default;
    LutCurveSet(const LutCurveSet&) = delete;
    LutCurveSet& operator=(const LutCurveSet&) = delete;

    // entries per channel, precision 1 (8-bit, 256 entries) or 2 (16-bit, 2 or more entries),
    // 1..4 channels. available is what the tag still holds from the current position. Result:
    // bytes read, or 0.
    uint32_t Read(const uint8_t* data, int fd, uint32_t entries, int precision, int channels,
                  uint32_t available);
    // Identity ramps: precision 1 gives 256 entries per channel (0..255) whatever entries says;
    // otherwise entries per channel spanning 0..65535. 0 or 1.
    int Init(int precision, int channels, uint32_t entries);
    int CopyTo(LutCurveSet& other) const;
    // Every channel below the set's channel count of every pixel through its table; values and
    // results in sample units. Nothing happens without a table.
    void Evaluate(float* pixels, int count) const;
    // The entries, 16-bit ones big-endian. Bytes written, 0 without a table.
    int32_t CopyOut(uint8_t* dst) const;
    // Total entries, 0 without a table.
    int32_t GetCount() const;

    uint8_t GetChannels() const { return channels; }
    uint32_t GetEntriesPerChannel() const { return entriesPerChannel; }
    const NumTable* GetTable() const { return active; }

private:
    using Routine = void (*)(const LutCurveSet& set, float* pixels, int count);
    static void Evaluate8(const LutCurveSet& set, float* pixels, int count);
    static void Evaluate16(const LutCurveSet& set, float* pixels, int count);
    void Drop();

    uint8_t channels = 0;
    NumTable* active = nullptr;
    NumTable8 table8;
    NumTable16 table16;
    uint32_t entriesPerChannel = 0;
    Routine routine = nullptr;
};
