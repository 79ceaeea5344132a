/*
 * Storage for tables of unsigned 8-bit and 16-bit samples, with checked element access and raw
 * reading, writing and copying. The base class owns one block, obtained from an allocator object
 * that each table creates for itself; the two derived classes only interpret its bytes. A table is
 * filled by Resize, then ReadRaw or SetInt. Sixteen-bit samples read from a profile are
 * big-endian, so SwapFromBigEndian has to follow ReadRaw once before the values are used as
 * numbers.
 */
#include "num_table.h"

#include "icc_numbers.h"

#include <cstring>

NumTable::NumTable() : allocator(CreateTableAllocator()) {}

NumTable::~NumTable()
{
    // The block goes back before the allocator that issued it is destroyed.
    if (allocator)
        allocator->Free(storage);
    DestroyTableAllocator(allocator);
}

// The base answers null for both widths and each derived class overrides its own, so a non-null
// pointer also tells the caller the entry width.
const uint8_t* NumTable::GetData8(int32_t) const { return nullptr; }
const uint16_t* NumTable::GetData16(int32_t) const { return nullptr; }

// Frees the old block before asking for the new one, so after a failure the table is empty rather
// than unchanged.
int NumTable::ResizeBytes(int32_t newCount, uint32_t entryBytes)
{
    if (allocator)
        allocator->Free(storage);
    // Cleared at once, because the early returns below would otherwise leave a freed pointer for
    // the destructor to free again.
    storage = nullptr;
    count = 0;
    if (!allocator || newCount < 0)
        return 1;
    // An empty table is a success without storage; the checked accessors then read 0.
    if (newCount == 0)
        return 0;
    // Multiplied in 64 bits so the product cannot wrap. The largest count with 2-byte entries
    // gives 2147483647 * 2 = 4294967294, which still fits; wider entries could exceed the limit.
    const uint64_t bytes = uint64_t(newCount) * entryBytes;
    if (bytes > UINT32_MAX)
        return 1;
    storage = allocator->Allocate(uint32_t(bytes));
    if (!storage)
        return 1;
    // Set only once the block exists, so a non-zero count implies storage.
    count = newCount;
    return 0;
}

namespace {

// The byte count of a read checked against the table: bytes beyond the storage are refused.
bool FitsStorage(const void* storage, int32_t count, uint32_t entryBytes, uint32_t bytes)
{
    // Filling only part of the table is allowed: 256 two-byte entries accept up to 512 bytes and
    // refuse 513.
    return storage && uint64_t(bytes) <= uint64_t(count) * entryBytes;
}

uint32_t ReadRawInto(void* storage, const uint8_t* image, int fd, uint32_t bytes, uint32_t available)
{
    int32_t got = ReadProfileBytes(image, fd, storage, bytes, available);
    // The sign is tested before the cast, since -1 would turn into 4294967295. A short read counts
    // as a failure.
    return got >= 0 && uint32_t(got) == bytes ? bytes : 0;
}

} // namespace

// ---- 8-bit entries ----

int NumTable8::Resize(int32_t newCount) { return ResizeBytes(newCount, 1); }

int32_t NumTable8::GetInt(int32_t index) const
{
    if (!storage || index < 0 || index >= count)
        return 0;
    return Entries()[index];
}

float NumTable8::GetReal(int32_t index) const { return float(GetInt(index)); }

void NumTable8::SetInt(int32_t index, int32_t value)
{
    if (!storage || index < 0 || index >= count)
        return;
    // Clamps instead of wrapping: 300 is stored as 255, where a bare cast would give 44.
    static_cast<uint8_t*>(storage)[index] = uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

uint32_t NumTable8::ReadRaw(const uint8_t* image, int fd, uint32_t bytes, uint32_t available)
{
    if (!FitsStorage(storage, count, 1, bytes))
        return 0;
    return ReadRawInto(storage, image, fd, bytes, available);
}

int32_t NumTable8::WriteToFile(FILE* out) const
{
    if (!storage || count <= 0 || !out)
        return 0;
    std::fwrite(storage, 1, size_t(count), out);
    return count;
}

int32_t NumTable8::CopyOut(void* dst) const
{
    if (!storage || count <= 0 || !dst)
        return 0;
    std::memcpy(dst, storage, size_t(count));
    return count;
}

void NumTable8::Get4(int32_t index, int32_t out[4]) const
{
    const uint8_t* p = Entries() + index;
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    out[3] = p[3];
}

void NumTable8::Get2(int32_t index, int32_t out[2]) const
{
    const uint8_t* p = Entries() + index;
    out[0] = p[0];
    out[1] = p[1];
}

void NumTable8::GetN(int32_t index, int32_t n, int32_t out[]) const
{
    const uint8_t* p = Entries() + index;
    // Writes at most four values whatever n says, so out needs no more room than that.
    for (int32_t i = 0; i < n && i < 4; ++i)
        out[i] = p[i];
}

const uint8_t* NumTable8::GetData8(int32_t index) const
{
    if (!storage || index < 0 || index >= count)
        return nullptr;
    return Entries() + index;
}

int NumTable8::CopyTo(NumTable8& other) const
{
    // Copying onto itself is refused because Resize would free the source before the copy.
    if (!storage || count <= 0 || &other == this)
        return 1;
    if (other.Resize(count))
        return 1;
    std::memcpy(other.storage, storage, size_t(count));
    return 0;
}

// ---- 16-bit entries ----

int NumTable16::Resize(int32_t newCount) { return ResizeBytes(newCount, 2); }

int32_t NumTable16::GetInt(int32_t index) const
{
    if (!storage || index < 0 || index >= count)
        return 0;
    return Entries()[index];
}

float NumTable16::GetReal(int32_t index) const { return float(GetInt(index)); }

void NumTable16::SetInt(int32_t index, int32_t value)
{
    if (!storage || index < 0 || index >= count)
        return;
    Entries()[index] = uint16_t(value < 0 ? 0 : value > 65535 ? 65535 : value);
}

uint32_t NumTable16::ReadRaw(const uint8_t* image, int fd, uint32_t bytes, uint32_t available)
{
    if (!FitsStorage(storage, count, 2, bytes))
        return 0;
    return ReadRawInto(storage, image, fd, bytes, available);
}

void NumTable16::SwapFromBigEndian()
{
    uint16_t* p = Entries();
    // The swap is unconditional, so a second call would undo the first.
    for (int32_t i = 0; p && i < count; ++i)
        ByteSwap16(&p[i]);
}

int32_t NumTable16::WriteToFile(FILE* out) const
{
    if (!storage || count <= 0 || !out)
        return 0;
    const uint16_t* p = Entries();
    for (int32_t i = 0; i < count; ++i) {
        // Shifts put the high byte first on any host: 0x1234 is written as 0x12, 0x34.
        const uint8_t be[2] = {uint8_t(p[i] >> 8), uint8_t(p[i])};
        std::fwrite(be, 1, 2, out);
    }
    // Counts entries, whereas CopyOut below returns bytes.
    return count;
}

int32_t NumTable16::CopyOut(void* dst) const
{
    // The destination must have room for two bytes per entry, as its size is not passed in.
    if (!storage || count <= 0 || !dst || !allocator)
        return 0;
    const uint32_t bytes = uint32_t(count) * 2;
    auto* temp = static_cast<uint8_t*>(allocator->Allocate(bytes));
    if (!temp)
        return 0;
    const uint16_t* p = Entries();
    for (int32_t i = 0; i < count; ++i) {
        temp[2 * i] = uint8_t(p[i] >> 8);
        temp[2 * i + 1] = uint8_t(p[i]);
    }
    std::memcpy(dst, temp, bytes);
    allocator->Free(temp);
    return int32_t(bytes);
}

void NumTable16::Get4(int32_t index, int32_t out[4]) const
{
    const uint16_t* p = Entries() + index;
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    out[3] = p[3];
}

void NumTable16::Get2(int32_t index, int32_t out[2]) const
{
    const uint16_t* p = Entries() + index;
    out[0] = p[0];
    out[1] = p[1];
}

void NumTable16::GetN(int32_t index, int32_t n, int32_t out[]) const
{
    const uint16_t* p = Entries() + index;
    for (int32_t i = 0; i < n && i < 4; ++i)
        out[i] = p[i];
}

const uint16_t* NumTable16::GetData16(int32_t index) const
{
    if (!storage || index < 0 || index >= count)
        return nullptr;
    return Entries() + index;
}

int NumTable16::CopyTo(NumTable16& other) const
{
    if (!storage || count <= 0 || &other == this)
        return 1;
    if (other.Resize(count))
        return 1;
    // Entries are copied in their in-memory order, without a byte swap.
    std::memcpy(other.storage, storage, size_t(count) * 2);
    return 0;
}
