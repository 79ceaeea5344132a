// The tag table of a profile and the classification of a profile into its kind. Entries are in
// host order and allocated with std::malloc.
//
// The table also knows how many bytes the profile holds (imageLength): a tag whose offset lies
// at or past the end is treated as absent, and a tag's size is cut to the bytes there, so that
// no tag reader is ever handed a size that reaches past the profile.
#pragma once

#include <cstdint>

struct TagEntry {
    uint32_t signature;
    uint32_t offset;
    uint32_t size;
};
static_assert(sizeof(TagEntry) == 12, "a tag table entry is 12 bytes in the file");

constexpr int kMaxRequiredTags = 20;
constexpr uint32_t kMaxTagCount = 100;
// Offset of the tag table in a profile (it follows the 128-byte header).
constexpr uint32_t kTagTableOffset = 128;

struct TagTable {
    TagTable();
    TagTable(const TagTable&) = delete;
    TagTable& operator=(const TagTable&) = delete;
    ~TagTable();

    // tableStart is byte 128 of a memory image (unused with a descriptor, which must be at byte
    // 128). imageLength is the profile's whole length in bytes. 0 or 1.
    int ReadTagTable(const uint8_t* tableStart, int fd, uint32_t imageLength);
    // Index of the first entry with the signature that lies inside the image, or -1.
    int FindTag(uint32_t signature) const;
    uint32_t GetTagSize(int index) const;
    uint32_t GetRequiredTagSize(int slot) const;
    const uint8_t* GetTagData(int index, const uint8_t* tableStart) const;
    const uint8_t* GetRequiredTagData(int slot, const uint8_t* tableStart) const;
    // The descriptor positioned at the tag, or -1.
    int SeekToTag(int index, int fd) const;
    int SeekToRequiredTag(int slot, int fd) const;
    // False only when both indices are valid and their entries share an offset.
    bool TagsHaveDistinctData(int index1, int index2) const;
    // Kind 0..12; fills the required list and its indices.
    int ClassifyProfile(uint32_t deviceClass, uint32_t pcs, uint32_t colorSpace);
    void ClearTagTable();

    uint32_t count;
    TagEntry* entries;
    uint32_t requiredSignatures[kMaxRequiredTags];
    int32_t requiredIndex[kMaxRequiredTags];
    uint32_t requiredCount;
    uint32_t imageLength;

private:
    bool ValidIndex(int index) const { return index >= 0 && uint32_t(index) < count; }
    int RequiredEntry(int slot) const;
    bool FillRequired(const uint32_t* signatures, uint32_t n);
};
