// The write side of the profile library: a model lists its tags, serialised in ICC big-endian
// form, in a TagDirectory. Laying the directory out as a profile file (header, tag table with
// offsets, data) is the file writer's part; an entry that shares an earlier entry's data is
// written once and its tag-table entry points at the same offset.
#pragma once

#include <cstdint>

struct TagDirectoryEntry {
    uint32_t signature;
    uint32_t offset;  // left 0 here: the file writer's
    uint32_t size;
};

struct TagDirectory {
    TagDirectory() = default;
    TagDirectory(const TagDirectory&) = delete;
    TagDirectory& operator=(const TagDirectory&) = delete;
    ~TagDirectory() { Clear(); }

    void Clear();
    // n zeroed entries without data. 0, or 1 (and an empty directory) when memory runs out.
    int Init(uint32_t n);
    int SetEntry(uint32_t index, uint32_t signature);
    // With bytes: a copy of sizeOrIndex bytes. Without: a share of earlier entry sizeOrIndex,
    // which must hold data of its own. 0 or 1.
    int SetData(uint32_t index, const uint8_t* bytes, uint32_t sizeOrIndex);

    // The entry's bytes, its own or the shared entry's; NULL when it has none.
    const uint8_t* Data(uint32_t index) const
    {
        if (index >= count)
            return nullptr;
        return shared[index] >= 0 ? data[shared[index]] : data[index];
    }

    uint32_t count = 0;
    TagDirectoryEntry* entries = nullptr;
    uint8_t** data = nullptr;  // std::malloc blocks
    int32_t* shared = nullptr;
};
