// The 128-byte profile header in its file layout. SwapHeaderToHost turns the fields the module
// reads into host order; the version, the rendering intent and the illuminant stay big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

struct IccHeader {
    uint32_t size;
    uint32_t cmmType;
    uint8_t version[4];
    uint32_t deviceClass;
    uint32_t colorSpace;
    uint32_t pcs;
    uint16_t dateTime[6];
    uint32_t magic;
    uint32_t platform;
    uint16_t flags[2];
    uint32_t manufacturer;
    uint32_t model;
    uint16_t attributes[4];
    uint8_t intent[4];
    uint8_t illuminant[12];
    uint32_t creator;
    uint32_t profileId[4];
    uint32_t reserved[7];
};
static_assert(sizeof(IccHeader) == 128, "the profile header is 128 bytes");
static_assert(offsetof(IccHeader, magic) == 36 && offsetof(IccHeader, intent) == 64 &&
                  offsetof(IccHeader, illuminant) == 68 && offsetof(IccHeader, creator) == 80 &&
                  offsetof(IccHeader, reserved) == 100,
              "header fields sit where the file has them");

void SwapHeaderToHost(IccHeader* header);
// A zeroed header with version 2, 'acsp', the D50 illuminant and the local date and time, in
// host order. Returns out.
IccHeader* MakeDefaultHeader(IccHeader* out);
