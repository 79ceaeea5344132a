// The root of every ICC tag type, and the reader through which the tag types take their bytes.
//
// A tag is read as Read(data, fd, tagSize): with a descriptor (not -1 and not 0) the bytes come
// sequentially from its current position, which the caller has set to the tag's start;
// otherwise data points at the tag's first byte. tagSize is the tag's size from the tag table,
// already limited by the profile loader to the bytes the profile really holds from the tag's
// offset; every count and offset inside a tag is checked against it before it is used.
#pragma once

#include <cstdint>
#include <cstdio>

// Serialised tags are blocks from std::malloc; the caller frees them with std::free.
class TTP_Base {
public:
    TTP_Base() = default;
    TTP_Base(const TTP_Base&) = delete;
    TTP_Base& operator=(const TTP_Base&) = delete;
    virtual ~TTP_Base() = default;

    // Bytes consumed, 0 on any failure.
    virtual uint32_t Read(const uint8_t* data, int fd, uint32_t tagSize) = 0;
    virtual int WriteToFile(const char* path) = 0;
    // The tag in ICC big-endian form, or NULL (size 0) when the type cannot be serialised, holds
    // nothing or memory runs out.
    virtual uint8_t* Serialize(uint32_t* size) = 0;

    uint32_t GetTypeSignature() const { return typeSignature; }
    uint32_t GetSize() const { return size; }
    // Type signature and reserved word, big-endian. Returns 8.
    uint32_t WriteTypeHeader(uint8_t* out) const;

protected:
    uint32_t typeSignature = 0;
    uint32_t reserved = 0;
    uint32_t size = 0;
};

// Big-endian stores of the serialisers.
inline uint8_t* PutBigEndian16(uint8_t* out, uint16_t v)
{
    out[0] = uint8_t(v >> 8);
    out[1] = uint8_t(v);
    return out + 2;
}

inline uint8_t* PutBigEndian32(uint8_t* out, uint32_t v)
{
    out[0] = uint8_t(v >> 24);
    out[1] = uint8_t(v >> 16);
    out[2] = uint8_t(v >> 8);
    out[3] = uint8_t(v);
    return out + 4;
}

// The type signature a tag starts with, without consuming it: from the descriptor (which is
// moved back) or from the image. 0 when the tag is too short to hold one.
uint32_t PeekTypeSignature(const uint8_t* data, int fd, uint32_t tagSize);

// Writes n bytes to a new file ("wb"); 1 when it cannot be created or written. A NULL block
// with n = 0 makes an empty file.
int WriteBlockToFile(const char* path, const uint8_t* bytes, uint32_t n);

// The tag's serialised form written to a new file; 1 when it cannot be serialised or written.
int WriteSerializedToFile(TTP_Base& tag, const char* path);

// One tag's bytes, read in order or at offsets from the tag's start, never beyond tagSize.
// With a descriptor the tag's start is the descriptor's position when the reader is made.
class TagReader {
public:
    TagReader(const uint8_t* data, int fd, uint32_t tagSize);

    // False when there is no byte source (no image and no descriptor, or an unreadable
    // descriptor position).
    bool Usable() const { return usable; }
    uint32_t Position() const { return pos; }
    uint32_t Size() const { return size; }
    uint32_t Remaining() const { return size - pos; }
    bool Fits(uint64_t n) const { return n <= Remaining(); }

    bool Bytes(void* dst, uint32_t n);
    bool U8(uint8_t& v);
    bool U16(uint16_t& v);
    bool U32(uint32_t& v);
    bool U64(uint64_t& v);
    bool S15Fixed16(float& v);
    bool Skip(uint32_t n);
    // Moves to an offset from the tag's start (at most the tag size).
    bool SeekTo(uint32_t offset);
    // The descriptor (or -1) and the image pointer at the current position, for the readers of
    // nested items (the descriptions inside a profile sequence).
    int Descriptor() const { return fd; }
    const uint8_t* Here() const { return data ? data + pos : nullptr; }

private:
    const uint8_t* data;
    int fd;
    uint32_t size;
    uint32_t pos = 0;
    uint32_t start = 0;
    bool usable = true;
};
