/*
 * Lays out a profile in two steps: the tag data are appended first, which fixes the offset of each
 * entry, then the total size and the tag table are written into the zeroed space reserved at the
 * front. A shared entry copies an offset already set, so it must refer to a lower index.
 */
#include "profile_writer.h"

#include <cstring>

namespace {

void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

} // namespace

std::vector<uint8_t> AssembleProfile(const uint8_t header[128], const TagDirectory& directory)
{
    const uint32_t n = directory.count;
    // Three entries reserve 128 + 4 + 36 = 168 bytes, where the first tag starts.
    std::vector<uint8_t> out(Align4(128 + 4 + 12 * size_t(n)), 0);
    std::memcpy(out.data(), header, 128);
    std::memset(out.data() + 84, 0, 16);  // the profile ID no longer matches
    std::vector<uint32_t> offsets(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        if (directory.shared[i] >= 0) {
            offsets[i] = offsets[directory.shared[i]];
            continue;
        }
        offsets[i] = uint32_t(out.size());
        const uint32_t size = directory.entries[i].size;
        out.insert(out.end(), directory.data[i], directory.data[i] + size);
        out.resize(Align4(out.size()), 0);
    }
    PutBe32(out.data(), uint32_t(out.size()));
    PutBe32(out.data() + 128, n);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* e = out.data() + 132 + 12 * i;
        PutBe32(e, directory.entries[i].signature);
        PutBe32(e + 4, offsets[i]);
        PutBe32(e + 8, directory.entries[i].size);
    }
    return out;
}
