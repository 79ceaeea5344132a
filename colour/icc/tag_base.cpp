/*
 * Supplies the byte-level work the tag types share: storing the type header, writing blocks to
 * files, and reading big-endian values from an image or a descriptor. TagReader settles on one
 * source when it is made, and its typed reads and Skip go through Bytes and SeekTo, which keep the
 * position within the tag size. A short read or a failed descriptor seek makes the reader unusable
 * from then on, whereas a request that is merely too long leaves it as it was.
 */
#include "tag_base.h"

#include "icc_numbers.h"

#include <cstdio>
#include <cstdlib>

uint32_t TTP_Base::WriteTypeHeader(uint8_t* out) const
{
    PutBigEndian32(PutBigEndian32(out, typeSignature), reserved);
    return 8;
}

uint32_t PeekTypeSignature(const uint8_t* data, int fd, uint32_t tagSize)
{
    if (tagSize < 4)
        return 0;
    if (IsProfileDescriptor(fd))
        return PeekBigEndian32(fd);
    if (!data)
        return 0;
    return (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
}

int WriteBlockToFile(const char* path, const uint8_t* bytes, uint32_t n)
{
    if (!path)
        return 1;
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return 1;
    const bool written = n == 0 || (bytes && std::fwrite(bytes, 1, n, f) == n);
    // The file is closed even after a failed write, and a failing close counts as a failure, since
    // buffered bytes may reach the disk only then.
    const bool closed = std::fclose(f) == 0;
    return written && closed ? 0 : 1;
}

int WriteSerializedToFile(TTP_Base& tag, const char* path)
{
    uint32_t bytes = 0;
    uint8_t* buffer = tag.Serialize(&bytes);
    if (!buffer)
        return 1;
    const int result = WriteBlockToFile(path, buffer, bytes);
    std::free(buffer);
    return result;
}

TagReader::TagReader(const uint8_t* d, int descriptor, uint32_t tagSize)
    : data(d), fd(IsProfileDescriptor(descriptor) ? descriptor : -1), size(tagSize)
{
    if (fd != -1) {
        data = nullptr;
        usable = FileTell(fd, &start) == 0;
    } else {
        usable = data != nullptr;
    }
}

bool TagReader::Bytes(void* dst, uint32_t n)
{
    if (!usable || !Fits(n))
        return false;
    if (n == 0)
        return true;
    const int32_t got = ReadProfileBytes(data ? data + pos : nullptr, fd, dst, n, Remaining());
    if (got < 0 || uint32_t(got) != n) {
        usable = false;  // a descriptor that came up short has an unknown position
        return false;
    }
    pos += n;
    return true;
}

bool TagReader::U8(uint8_t& v) { return Bytes(&v, 1); }

bool TagReader::U16(uint16_t& v)
{
    uint8_t b[2];
    if (!Bytes(b, 2))
        return false;
    v = uint16_t((b[0] << 8) | b[1]);
    return true;
}

bool TagReader::U32(uint32_t& v)
{
    uint8_t b[4];
    if (!Bytes(b, 4))
        return false;
    v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return true;
}

bool TagReader::U64(uint64_t& v)
{
    uint32_t hi, lo;
    if (!U32(hi) || !U32(lo))
        return false;
    v = (uint64_t(hi) << 32) | lo;
    return true;
}

bool TagReader::S15Fixed16(float& v)
{
    uint8_t b[4];
    if (!Bytes(b, 4))
        return false;
    v = float(ReadS15Fixed16(b));
    return true;
}

bool TagReader::Skip(uint32_t n)
{
    // Checked before the addition, so pos + n cannot wrap around 32 bits.
    if (!Fits(n))
        return false;
    return SeekTo(pos + n);
}

bool TagReader::SeekTo(uint32_t offset)
{
    if (!usable || offset > size)
        return false;
    if (fd != -1) {
        // Added in 64 bits: start 0xFFFFFFF0 with offset 0x20 would wrap to 0x10 in 32 bits, but
        // is refused here.
        const uint64_t at = uint64_t(start) + offset;
        if (at > UINT32_MAX)
            return false;
        const uint32_t position = uint32_t(at);
        if (FileSeekTo(fd, &position) != 0) {
            usable = false;
            return false;
        }
    }
    pos = offset;
    return true;
}
