// The tag table of a profile. Entries are in host order and allocated with std::malloc.
#pragma once

#include <cstdint>

struct TagEntry {
    uint32_t signature;
    uint32_t offset;
    uint32_t size;
};
static_assert(sizeof(TagEntry) == 12, "a tag table entry is 12 bytes in the file");

constexpr int kMaxRequiredTags = 20;

struct TagTable {
    TagTable();
    TagTable(const TagTable&) = delete;
    TagTable& operator=(const TagTable&) = delete;
    ~TagTable();

    uint32_t count;
    TagEntry* entries;
    uint32_t requiredSignatures[kMaxRequiredTags];
    int32_t requiredIndex[kMaxRequiredTags];
    uint32_t requiredCount;
};
