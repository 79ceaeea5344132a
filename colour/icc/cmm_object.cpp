#include "cmm_object.h"

#include <cstdlib>
#include <new>

namespace {

uint32_t profileCounter = 0;
uint32_t calibrationCounter = 0;

uint32_t NextSerial(uint32_t& counter)
{
    ++counter;
    if (counter == 0)
        counter = 1;
    return counter;
}

} // namespace

uint32_t NextProfileId() { return NextSerial(profileCounter); }
uint32_t NextCalibrationId() { return NextSerial(calibrationCounter); }

void SetSerialCountersForTesting(uint32_t profile, uint32_t calibration)
{
    profileCounter = profile;
    calibrationCounter = calibration;
}

void* TableAllocator::Allocate(uint32_t bytes)
{
    // malloc(0) may legitimately answer null; a zero-byte block is still a block.
    void* block = std::malloc(bytes ? bytes : 1);
    if (!block && owner)
        owner->SetOutOfMemory();
    return block;
}

void TableAllocator::Free(void* block) { std::free(block); }

TableAllocator* CreateTableAllocator() { return new (std::nothrow) TableAllocator; }

void DestroyTableAllocator(TableAllocator* allocator) { delete allocator; }

// The white is given by its bit patterns so that every build holds exactly the same floats.
PcsWhiteRef::PcsWhiteRef()
{
    static constexpr uint32_t kD50Bits[3] = {0x3F76D5D0u, 0x3F800000u, 0x3F532CA5u};
    for (int i = 0; i < 3; ++i)
        white[i] = __builtin_bit_cast(float, kD50Bits[i]);
}
