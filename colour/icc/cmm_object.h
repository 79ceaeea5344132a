// Root classes of the profile and calibration objects, their serial counters, the allocator of
// the numeric tables and the PCS white every profile carries.
#pragma once

#include <cstdint>

// Root of every object of the colour management module that has a kind and an id.
class CmmObject {
public:
    CmmObject() = default;
    CmmObject(const CmmObject&) = delete;
    CmmObject& operator=(const CmmObject&) = delete;
    virtual ~CmmObject() = default;

    virtual int GetKind() const { return 0; }
    virtual int GetSubKind() const { return 0; }
    virtual uint32_t GetId() const { return 0; }

    uint8_t GetOutOfMemory() const { return outOfMemory; }
    void SetOutOfMemory() { outOfMemory = 1; }

protected:
    uint8_t flag = 0;  // kept for the layout; nothing reads it
    uint8_t outOfMemory = 0;
};

class CmmDataObject : public CmmObject {};
class CmmProfileObject : public CmmObject {};

// Process-wide serial numbers: 1, 2, ..., 4294967295, 1, ... and never 0, so that 0 can mean
// "no id yet". Callers serialise every use of the module, so the counters take no lock.
uint32_t NextProfileId();
uint32_t NextCalibrationId();

// Test hook: puts both counters back to a chosen value (0 is the state at load).
void SetSerialCountersForTesting(uint32_t profile, uint32_t calibration);

// Heap of the numeric tables. Never throws: a failed allocation is a null result and, when the
// allocator has an owner, the owner's outOfMemory flag.
class TableAllocator {
public:
    TableAllocator() = default;
    TableAllocator(const TableAllocator&) = delete;
    TableAllocator& operator=(const TableAllocator&) = delete;
    virtual ~TableAllocator() = default;

    void* Allocate(uint32_t bytes);
    void Free(void* block);

    CmmObject* owner = nullptr;
};

TableAllocator* CreateTableAllocator();
void DestroyTableAllocator(TableAllocator* allocator);

// The D50 white of the profile connection space.
class PcsWhiteRef {
public:
    PcsWhiteRef();
    PcsWhiteRef(const PcsWhiteRef&) = delete;
    PcsWhiteRef& operator=(const PcsWhiteRef&) = delete;
    virtual ~PcsWhiteRef() = default;

    virtual uint32_t GetId() const = 0;

    float white[3];
};
