/*
 * Reads a profile's tag table, resolves its tags to data within the profile, and decides which
 * kind of model the profile has the tags for. ReadTagTable has to succeed first, since it sets the
 * entries and the image length against which offsets and sizes are checked. ClassifyProfile then
 * matches the table against the signature list of the device class and records where each tag was
 * found; the slot-based calls look up those records. Data is reached by pointer in an image or by
 * seeking a descriptor.
 */
#include "tag_table.h"

#include "icc_numbers.h"

#include <cstdlib>

TagTable::TagTable() : count(0), entries(nullptr), requiredCount(0), imageLength(0)
{
    for (int i = 0; i < kMaxRequiredTags; ++i) {
        requiredSignatures[i] = 0;
        requiredIndex[i] = 0;
    }
}

TagTable::~TagTable() { std::free(entries); }

void TagTable::ClearTagTable()
{
    std::free(entries);
    entries = nullptr;
    count = 0;
    requiredCount = 0;
    imageLength = 0;
    for (int i = 0; i < kMaxRequiredTags; ++i) {
        requiredSignatures[i] = 0;
        requiredIndex[i] = 0;
    }
}

// tableStart points at the tag count, kTagTableOffset bytes into the profile, while length counts
// from the profile's start. A descriptor must already stand at the count, as nothing here seeks. A
// failure leaves the table empty.
int TagTable::ReadTagTable(const uint8_t* tableStart, int fd, uint32_t length)
{
    ClearTagTable();
    if (length < kTagTableOffset + 4)
        return 1;
    const uint32_t available = length - kTagTableOffset;
    const bool file = IsProfileDescriptor(fd);
    if (!file && !tableStart)
        return 1;
    uint8_t word[4];
    if (ReadProfileBytes(tableStart, fd, word, 4, available) != 4)
        return 1;
    const uint32_t n = (uint32_t(word[0]) << 24) | (uint32_t(word[1]) << 16) |
                       (uint32_t(word[2]) << 8) | word[3];
    if (n > kMaxTagCount)
        return 1;
    if (n == 0) {
        imageLength = length;
        return 0;
    }
    auto* table = static_cast<TagEntry*>(std::malloc(sizeof(TagEntry) * n));
    if (!table)
        return 1;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t e[12];
        const uint32_t at = 4 + 12 * i;
        // Testing at first keeps available - at from wrapping. With 20 bytes available and two
        // entries, the second starts at 16, only 4 bytes remain and the table is rejected.
        if (at > available ||
            ReadProfileBytes(file ? nullptr : tableStart + at, fd, e, 12, available - at) != 12) {
            std::free(table);
            return 1;
        }
        uint32_t w[3];
        for (int k = 0; k < 3; ++k)
            w[k] = (uint32_t(e[4 * k]) << 24) | (uint32_t(e[4 * k + 1]) << 16) |
                   (uint32_t(e[4 * k + 2]) << 8) | e[4 * k + 3];
        table[i] = {w[0], w[1], w[2]};
    }
    entries = table;
    count = n;
    imageLength = length;
    return 0;
}

int TagTable::FindTag(uint32_t signature) const
{
    // The first match wins, but an entry whose offset lies outside the image is passed over, so a
    // later duplicate of the signature can still be found.
    for (uint32_t i = 0; i < count; ++i)
        if (entries[i].signature == signature && entries[i].offset < imageLength)
            return int(i);
    return -1;
}

uint32_t TagTable::GetTagSize(int index) const
{
    if (!ValidIndex(index) || entries[index].offset >= imageLength)
        return 0;
    // A size running past the end is cut: in a 1000-byte image, offset 900 with size 200 gives
    // 100.
    const uint32_t there = imageLength - entries[index].offset;
    return entries[index].size < there ? entries[index].size : there;
}

int TagTable::RequiredEntry(int slot) const
{
    // Slots beyond the current list must be refused here: their requiredIndex is 0, which would
    // name the first table entry.
    if (slot < 0 || slot >= kMaxRequiredTags || uint32_t(slot) >= requiredCount)
        return -1;
    return requiredIndex[slot];
}

uint32_t TagTable::GetRequiredTagSize(int slot) const { return GetTagSize(RequiredEntry(slot)); }

const uint8_t* TagTable::GetTagData(int index, const uint8_t* tableStart) const
{
    if (!ValidIndex(index) || !tableStart || entries[index].offset >= imageLength)
        return nullptr;
    // The image starts kTagTableOffset bytes before the table.
    return tableStart - kTagTableOffset + entries[index].offset;
}

const uint8_t* TagTable::GetRequiredTagData(int slot, const uint8_t* tableStart) const
{
    return GetTagData(RequiredEntry(slot), tableStart);
}

int TagTable::SeekToTag(int index, int fd) const
{
    if (!ValidIndex(index) || !IsProfileDescriptor(fd) || entries[index].offset >= imageLength)
        return -1;
    const uint32_t at = entries[index].offset;
    // Success returns the descriptor itself, so a caller can pass the result straight to a tag's
    // Read.
    return FileSeekTo(fd, &at) == 0 ? fd : -1;
}

int TagTable::SeekToRequiredTag(int slot, int fd) const { return SeekToTag(RequiredEntry(slot), fd); }

bool TagTable::TagsHaveDistinctData(int index1, int index2) const
{
    if (!ValidIndex(index1) || !ValidIndex(index2))
        return true;
    return entries[index1].offset != entries[index2].offset;
}

bool TagTable::FillRequired(const uint32_t* signatures, uint32_t n)
{
    bool complete = true;
    requiredCount = n;
    for (uint32_t i = 0; i < uint32_t(kMaxRequiredTags); ++i) {
        requiredSignatures[i] = i < n ? signatures[i] : 0;
        requiredIndex[i] = 0;
    }
    // The search goes on after a miss, so every slot of the list is filled, a missing tag with -1,
    // and nothing remains of a list tried before.
    for (uint32_t i = 0; i < n; ++i) {
        const int at = FindTag(signatures[i]);
        requiredIndex[i] = at;
        if (at < 0)
            complete = false;
    }
    return complete;
}

namespace {

constexpr uint32_t S(const char (&s)[5]) { return IccSignature(s); }

// A tag's position in its list is its slot number, so reordering a list changes what the
// slot-based calls return. Slot 1 is B2A0 in kSpaceList but A2B0 in kDisplayLutList.
constexpr uint32_t kGrayList[] = {S("desc"), S("kTRC"), S("wtpt"), S("cprt")};
constexpr uint32_t kMatrixList[] = {S("desc"), S("rXYZ"), S("gXYZ"), S("bXYZ"), S("rTRC"),
                                    S("gTRC"), S("bTRC"), S("wtpt"), S("cprt")};
constexpr uint32_t kInputLutList[] = {S("desc"), S("A2B0"), S("wtpt"), S("cprt")};
constexpr uint32_t kDisplayLutList[] = {S("desc"), S("A2B0"), S("B2A0"), S("wtpt"), S("cprt")};
constexpr uint32_t kOutputList[] = {S("desc"), S("A2B0"), S("B2A0"), S("gamt"), S("A2B1"),
                                    S("B2A1"), S("A2B2"), S("B2A2"), S("wtpt"), S("cprt")};
constexpr uint32_t kLinkList[] = {S("desc"), S("A2B0"), S("pseq"), S("cprt")};
constexpr uint32_t kSpaceList[] = {S("desc"), S("B2A0"), S("A2B0"), S("wtpt"), S("cprt"), S("chad")};
constexpr uint32_t kAbstractList[] = {S("desc"), S("A2B0"), S("wtpt"), S("cprt"), S("chad")};
constexpr uint32_t kNamedList[] = {S("desc"), S("ncl2"), S("wtpt"), S("cprt"), S("chad")};

template <size_t N>
constexpr uint32_t Count(const uint32_t (&)[N]) { return uint32_t(N); }

} // namespace

int TagTable::ClassifyProfile(uint32_t deviceClass, uint32_t pcs, uint32_t colorSpace)
{
    const bool gray = colorSpace == S("GRAY");
    // Classes with a gray, a matrix and a LUT row: base is the first kind of the class.
    auto byRows = [&](int base, const uint32_t* lut, uint32_t lutCount) {
        if (gray)
            return FillRequired(kGrayList, Count(kGrayList)) ? base : 0;
        // An incomplete matrix set falls through to the LUT list, which refills the slots. A
        // display profile (base 4) with an XYZ connection space that lacks bTRC but has all of
        // kDisplayLutList is therefore kind 6, not 5.
        if (pcs == S("XYZ ") && FillRequired(kMatrixList, Count(kMatrixList)))
            return base + 1;
        return FillRequired(lut, lutCount) ? base + 2 : 0;
    };
    if (deviceClass == S("scnr"))
        return byRows(1, kInputLutList, Count(kInputLutList));
    if (deviceClass == S("mntr"))
        return byRows(4, kDisplayLutList, Count(kDisplayLutList));
    if (deviceClass == S("prtr")) {
        if (gray)
            return FillRequired(kGrayList, Count(kGrayList)) ? 7 : 0;
        return FillRequired(kOutputList, Count(kOutputList)) ? 8 : 0;
    }
    if (deviceClass == S("link"))
        return FillRequired(kLinkList, Count(kLinkList)) ? 9 : 0;
    if (deviceClass == S("spac"))
        return FillRequired(kSpaceList, Count(kSpaceList)) ? 10 : 0;
    if (deviceClass == S("abst"))
        return FillRequired(kAbstractList, Count(kAbstractList)) ? 11 : 0;
    if (deviceClass == S("nmcl"))
        return FillRequired(kNamedList, Count(kNamedList)) ? 12 : 0;
    // No list belongs to this class, so slots of an earlier classification must stop resolving.
    requiredCount = 0;
    return 0;
}
