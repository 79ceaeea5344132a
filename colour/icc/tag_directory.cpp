/*
 * Turns a model's tags into a TagDirectory. Each WriteTags first collects serialised tags in a
 * TagWriteList, in output order, and gives up with 1 when a mandatory tag is absent or a present
 * one cannot be serialised; the caller's directory is touched only after the whole list is
 * complete. LUT tags of one direction that use the same holder are stored once, the later ones as
 * shares of the earlier entry. The list owns its serialised blocks and the directory owns copies
 * of them, so each frees its own.
 */
#include "tag_directory.h"

#include "curve_tags.h"
#include "icc_numbers.h"
#include "lut_tags.h"
#include "profile_model.h"
#include "text_tags.h"
#include "trc_models.h"
#include "xyz_tags.h"

#include <cstdlib>
#include <cstring>
#include <vector>

void TagDirectory::Clear()
{
    // A sharing entry has a null block of its own, so each block is freed once.
    for (uint32_t i = 0; data && i < count; ++i)
        std::free(data[i]);
    std::free(entries);
    std::free(data);
    std::free(shared);
    entries = nullptr;
    data = nullptr;
    shared = nullptr;
    count = 0;
}

int TagDirectory::Init(uint32_t n)
{
    Clear();
    if (n == 0)
        return 0;
    entries = static_cast<TagDirectoryEntry*>(std::calloc(n, sizeof *entries));
    data = static_cast<uint8_t**>(std::calloc(n, sizeof *data));
    shared = static_cast<int32_t*>(std::malloc(n * sizeof *shared));
    if (!entries || !data || !shared) {
        Clear();
        return 1;
    }
    // -1 marks an entry that shares nothing; 0 would name a real entry, so zeroed memory would not
    // do.
    for (uint32_t i = 0; i < n; ++i)
        shared[i] = -1;
    // Set only when all three arrays exist, so that Clear after a failed allocation walks no
    // entries.
    count = n;
    return 0;
}

int TagDirectory::SetEntry(uint32_t index, uint32_t signature)
{
    if (!entries || index >= count)
        return 1;
    entries[index].signature = signature;
    return 0;
}

int TagDirectory::SetData(uint32_t index, const uint8_t* bytes, uint32_t sizeOrIndex)
{
    if (index >= count)
        return 1;
    // The old content goes first, so a failed call leaves the entry without data and with size 0.
    // bytes must therefore not point into this entry's own block.
    std::free(data[index]);
    data[index] = nullptr;
    shared[index] = -1;
    entries[index].size = 0;
    if (bytes) {
        // malloc(0) may return null, which would look like a lack of memory; one byte keeps an
        // empty block non-null and thus a possible target for shares.
        auto* copy = static_cast<uint8_t*>(std::malloc(sizeOrIndex ? sizeOrIndex : 1));
        if (!copy)
            return 1;
        std::memcpy(copy, bytes, sizeOrIndex);
        data[index] = copy;
        entries[index].size = sizeOrIndex;
        return 0;
    }
    // The target must be an earlier entry with a block of its own. If entry 3 shares entry 1,
    // entry 5 may share 1 but not 3, because data[3] is null; Data() thus has to follow one step
    // only.
    if (sizeOrIndex >= index || !data[sizeOrIndex])
        return 1;
    shared[index] = int32_t(sizeOrIndex);
    entries[index].size = entries[sizeOrIndex].size;
    return 0;
}

// ---- the models' tag lists ----

// The tags of one model in the order they are written: each its serialised bytes, or the
// index of an earlier entry whose bytes it shares.
class TagWriteList {
public:
    TagWriteList() = default;
    TagWriteList(const TagWriteList&) = delete;
    TagWriteList& operator=(const TagWriteList&) = delete;
    ~TagWriteList()
    {
        for (Item& item : items)
            std::free(item.bytes);
    }

    // False when the tag has no serialised form (or memory ran out).
    bool Add(uint32_t signature, uint8_t* bytes, uint32_t size)
    {
        if (!bytes)
            return false;
        // From here the list owns the block and frees it in its destructor; a member-wise copy of
        // the list would free it twice, hence the deleted copy operations.
        items.push_back({signature, bytes, size, -1});
        return true;
    }
    template <typename Tag>
    bool AddTag(uint32_t signature, Tag& tag)
    {
        uint32_t size = 0;
        uint8_t* bytes = tag.Serialize(&size);
        return Add(signature, bytes, size);
    }
    bool AddCurve(uint32_t signature, const TTP_CurveHolder& curve)
    {
        TTP_CurveBase* held = curve.GetCurve();
        if (!held)
            return false;
        uint32_t size = 0;
        uint8_t* bytes = held->Serialize(&size);
        return Add(signature, bytes, size);
    }
    void AddShare(uint32_t signature, int32_t entry) { items.push_back({signature, nullptr, 0, entry}); }
    // The index the next item will get, which is also its directory entry, as Write keeps the
    // order.
    int32_t Next() const { return int32_t(items.size()); }

    // Init discards what the directory held before. SetData copies the blocks, so the list may be
    // destroyed afterwards. After a result of 1 the directory may be partly filled.
    int Write(TagDirectory* directory) const
    {
        if (!directory || directory->Init(uint32_t(items.size())))
            return 1;
        for (uint32_t i = 0; i < items.size(); ++i) {
            const Item& item = items[i];
            if (directory->SetEntry(i, item.signature))
                return 1;
            const int failed = item.bytes ? directory->SetData(i, item.bytes, item.size)
                                          : directory->SetData(i, nullptr, uint32_t(item.shared));
            if (failed)
                return 1;
        }
        return 0;
    }

private:
    struct Item {
        uint32_t signature;
        uint8_t* bytes;
        uint32_t size;
        int32_t shared;
    };
    std::vector<Item> items;
};

namespace {

bool HoldsTable(const TTP_LutHolder* holder) { return holder && holder->GetTable(); }

// The LUT tags of one direction: the first when it holds a table, then the others, each a
// share of the first earlier entry with the same holder, else its own bytes when it holds a
// table. Every slot must be written when all are required.
bool AddLutTags(TagWriteList& list, const uint32_t signatures[3], TTP_LutHolder* const holders[3], bool required)
{
    // The entry that holds the bytes for each slot, or -1 while there is none. Holders X, X, Y
    // with the list at entry 9 give 9, 9, 11: the share itself takes entry 10 but refers to 9.
    int32_t entryOf[3] = {-1, -1, -1};
    for (int k = 0; k < 3; ++k) {
        // Two null holders compare equal as well, but their entryOf stays -1, so they never become
        // a share.
        for (int j = 0; j < k && entryOf[k] < 0; ++j)
            if (holders[j] == holders[k] && entryOf[j] >= 0)
                entryOf[k] = entryOf[j];
        if (entryOf[k] >= 0) {
            list.AddShare(signatures[k], entryOf[k]);
            continue;
        }
        if (!HoldsTable(holders[k])) {
            if (required)
                return false;
            if (k == 0)
                return true;  // without the first table the direction is not written
            continue;
        }
        entryOf[k] = list.Next();
        if (!list.AddTag(signatures[k], *holders[k]))
            return false;
    }
    return true;
}

bool HasText(const TTP_Text& text) { return text.GetTypeSignature() != 0; }

} // namespace

int ProfileModel::WriteOptionalTags(TagWriteList& list)
{
    // Absence is accepted here, but a tag that is present and cannot be serialised fails the whole
    // write.
    if (dmnd && dmnd->GetTypeSignature() && !list.AddTag(IccSignature("dmnd"), *dmnd))
        return 1;
    if (dmdd && dmdd->GetTypeSignature() && !list.AddTag(IccSignature("dmdd"), *dmdd))
        return 1;
    if (chad && chad->GetCount() && !list.AddTag(IccSignature("chad"), *chad))
        return 1;
    return 0;
}

int ProfileModel::WriteCommonTags(TagWriteList& list, bool withWhite)
{
    if (!desc || !list.AddTag(IccSignature("desc"), *desc))
        return 1;
    if (withWhite && (!wtpt || !wtpt->GetCount() || !list.AddTag(IccSignature("wtpt"), *wtpt)))
        return 1;
    if (!HasText(cprt) || !list.AddTag(IccSignature("cprt"), cprt))
        return 1;
    return 0;
}

int ProfileModel::WriteLutTags(TagWriteList& list, bool required)
{
    // Regroups the interleaved slots by direction. Shares are looked for within one direction
    // only, so a holder used for both A2B and B2A is written once in each.
    const uint32_t a2b[3] = {IccSignature("A2B0"), IccSignature("A2B1"), IccSignature("A2B2")};
    const uint32_t b2a[3] = {IccSignature("B2A0"), IccSignature("B2A1"), IccSignature("B2A2")};
    TTP_LutHolder* const forward[3] = {luts[kA2B0], luts[kA2B1], luts[kA2B2]};
    TTP_LutHolder* const reverse[3] = {luts[kB2A0], luts[kB2A1], luts[kB2A2]};
    return AddLutTags(list, a2b, forward, required) && AddLutTags(list, b2a, reverse, required) ? 0 : 1;
}

int MatrixTrcModel::WriteTags(TagDirectory* directory)
{
    TagWriteList list;
    if (WriteCommonTags(list, true))
        return 1;
    TTP_XYZ* colorants[3] = {&rXYZ, &gXYZ, &bXYZ};
    const uint32_t colorantTags[3] = {IccSignature("rXYZ"), IccSignature("gXYZ"), IccSignature("bXYZ")};
    for (int c = 0; c < 3; ++c)
        if (!colorants[c]->GetCount() || !list.AddTag(colorantTags[c], *colorants[c]))
            return 1;
    const TTP_CurveHolder* curves[3] = {&rTRC, &gTRC, &bTRC};
    const uint32_t curveTags[3] = {IccSignature("rTRC"), IccSignature("gTRC"), IccSignature("bTRC")};
    for (int c = 0; c < 3; ++c)
        if (!list.AddCurve(curveTags[c], *curves[c]))
            return 1;
    if (WriteOptionalTags(list))
        return 1;
    // LUTs are extras for this model: a direction without its first table is left out instead of
    // failing the write.
    if (WriteLutTags(list, false))
        return 1;
    return list.Write(directory);
}

int DeviceLinkModel::WriteTags(TagDirectory* directory)
{
    TagWriteList list;
    // A link carries no wtpt, in keeping with kLinkList in tag_table.cpp, which does not require
    // one.
    if (WriteCommonTags(list, false))
        return 1;
    if (!HoldsTable(luts[kA2B0]) || !list.AddTag(IccSignature("A2B0"), *luts[kA2B0]))
        return 1;
    if (!list.AddTag(IccSignature("pseq"), pseq))
        return 1;
    return list.Write(directory);
}

int OutputLutModel::WriteTags(TagDirectory* directory)
{
    TagWriteList list;
    if (WriteCommonTags(list, true))
        return 1;
    if (!gamt.GetTable() || !list.AddTag(IccSignature("gamt"), gamt))
        return 1;
    if (WriteOptionalTags(list))
        return 1;
    if (WriteLutTags(list, true))
        return 1;
    return list.Write(directory);
}
