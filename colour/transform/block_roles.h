// What a stage is by its place in a chain of n stages: its sample width, grid, which ends are
// Lab and the size of its white/black cache. Sizing, sampling, the validator and the cache
// precomputation all read the roles from here.
#pragma once

#include <cstdint>

enum class StageRole { kSingle, kFirst, kMiddle, kLast };

struct StageShape {
    uint32_t sampleBytes;
    bool labInput;
    bool labOutput;
};

constexpr StageRole RoleOfStage(uint32_t i, uint32_t n)
{
    if (n == 1)
        return StageRole::kSingle;
    if (i == 0)
        return StageRole::kFirst;
    return i + 1 == n ? StageRole::kLast : StageRole::kMiddle;
}

constexpr StageShape ShapeOfRole(StageRole role)
{
    switch (role) {
    case StageRole::kSingle:
        return {1, false, true};
    case StageRole::kFirst:
        return {2, false, true};
    case StageRole::kMiddle:
        return {2, true, true};
    case StageRole::kLast:
        break;
    }
    return {1, true, false};
}

// Five entries (white, then black four times) of an input and an output pixel each.
constexpr uint32_t CacheBytesOfRole(StageRole role)
{
    switch (role) {
    case StageRole::kSingle:
        return 40;
    case StageRole::kFirst:
        return 60;
    case StageRole::kMiddle:
        return 80;
    case StageRole::kLast:
        break;
    }
    return 60;
}
