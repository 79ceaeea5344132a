// Tables of unsigned integer samples: curve sets and colour lookup tables keep their samples in
// one. Out-of-range reads give 0 and out-of-range writes are ignored; Get4, Get2 and GetN are the
// unchecked accessors of the interpolation loops, whose callers keep index + n inside the table.
#pragma once

#include "cmm_object.h"

#include <cstdint>
#include <cstdio>

class NumTable {
public:
    NumTable();
    NumTable(const NumTable&) = delete;
    NumTable& operator=(const NumTable&) = delete;
    virtual ~NumTable();

    // The old entries are not kept; the new ones are undefined until written. 0 or 1.
    virtual int Resize(int32_t count) = 0;
    virtual int32_t GetCount() const = 0;
    virtual int32_t GetInt(int32_t index) const = 0;
    virtual float GetReal(int32_t index) const = 0;
    virtual void SetInt(int32_t index, int32_t value) = 0;
    // Raw bytes (no byte swap) into the storage from the byte source; available is what the
    // source still holds. Result: bytes, or 0.
    virtual uint32_t ReadRaw(const uint8_t* image, int fd, uint32_t bytes, uint32_t available) = 0;
    virtual int32_t EntryBytes() const = 0;
    virtual void SwapFromBigEndian() = 0;
    virtual int32_t WriteToFile(FILE* out) const = 0;
    virtual int32_t CopyOut(void* dst) const = 0;
    virtual void Get4(int32_t index, int32_t out[4]) const = 0;
    virtual void Get2(int32_t index, int32_t out[2]) const = 0;
    virtual void GetN(int32_t index, int32_t n, int32_t out[]) const = 0;
    virtual const uint8_t* GetData8(int32_t index) const;
    virtual const uint16_t* GetData16(int32_t index) const;

    void* Data() const { return storage; }

protected:
    TableAllocator* allocator;
    void* storage = nullptr;
    int32_t count = 0;

    int ResizeBytes(int32_t newCount, uint32_t entryBytes);
};

class NumTable8 final : public NumTable {
public:
    NumTable8() = default;
    ~NumTable8() override = default;

    int Resize(int32_t count) override;
    int32_t GetCount() const override { return count; }
    int32_t GetInt(int32_t index) const override;
    float GetReal(int32_t index) const override;
    void SetInt(int32_t index, int32_t value) override;
    uint32_t ReadRaw(const uint8_t* image, int fd, uint32_t bytes, uint32_t available) override;
    int32_t EntryBytes() const override { return 1; }
    void SwapFromBigEndian() override {}
    int32_t WriteToFile(FILE* out) const override;
    int32_t CopyOut(void* dst) const override;
    void Get4(int32_t index, int32_t out[4]) const override;
    void Get2(int32_t index, int32_t out[2]) const override;
    void GetN(int32_t index, int32_t n, int32_t out[]) const override;
    const uint8_t* GetData8(int32_t index) const override;

    int CopyTo(NumTable8& other) const;

private:
    const uint8_t* Entries() const { return static_cast<const uint8_t*>(storage); }
};

class NumTable16 final : public NumTable {
public:
    NumTable16() = default;
    ~NumTable16() override = default;

    int Resize(int32_t count) override;
    int32_t GetCount() const override { return count; }
    int32_t GetInt(int32_t index) const override;
    float GetReal(int32_t index) const override;
    void SetInt(int32_t index, int32_t value) override;
    uint32_t ReadRaw(const uint8_t* image, int fd, uint32_t bytes, uint32_t available) override;
    int32_t EntryBytes() const override { return 2; }
    void SwapFromBigEndian() override;
    int32_t WriteToFile(FILE* out) const override;
    int32_t CopyOut(void* dst) const override;
    void Get4(int32_t index, int32_t out[4]) const override;
    void Get2(int32_t index, int32_t out[2]) const override;
    void GetN(int32_t index, int32_t n, int32_t out[]) const override;
    const uint16_t* GetData16(int32_t index) const override;

    int CopyTo(NumTable16& other) const;

private:
    const uint16_t* Entries() const { return static_cast<const uint16_t*>(storage); }
    uint16_t* Entries() { return static_cast<uint16_t*>(storage); }
};
