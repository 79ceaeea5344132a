/*
 * Reads a profile's bytes from a descriptor or a memory image and converts its big-endian numbers,
 * fixed-point values and signatures. The platform's descriptor calls sit behind one set of
 * wrappers with 64-bit offsets, and the File functions narrow their results to 32 bits. Nothing is
 * kept between calls except the descriptor's own position, so reads and seeks on one descriptor
 * depend on their order.
 */
#include "icc_numbers.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// The C runtime's descriptors: binary, so a profile's bytes are never CR-LF translated, and not
// inherited by child processes.
int OpenDescriptor(const char* path, int flags, int mode)
{
    return ::_open(path, flags | _O_BINARY | _O_NOINHERIT, mode);
}

// _dup answers the lowest free descriptor, so each low one is held until a copy lands above 2.
int MoveAboveStandardStreams(int fd)
{
    int low[3];
    int count = 0;
    // With 0 and 2 free, the open yields 0, then _dup yields 2 and 3; 0 and 2 are closed
    // afterwards. A failed _dup ends the loop with -1, and the file is then closed too.
    while (fd >= 0 && fd < 3 && count < 3) {
        low[count++] = fd;
        fd = ::_dup(fd);
    }
    for (int i = 0; i < count; ++i)
        ::_close(low[i]);
    return fd;
}

int CloseDescriptor(int fd) { return ::_close(fd); }
int64_t ReadDescriptor(int fd, void* buf, uint32_t n) { return ::_read(fd, buf, n); }
int64_t SeekDescriptor(int fd, int64_t offset, int whence) { return ::_lseeki64(fd, offset, whence); }

int64_t DescriptorLength(int fd)
{
    struct _stati64 st;
    return ::_fstati64(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}
#else
int OpenDescriptor(const char* path, int flags, int mode) { return ::open(path, flags | O_CLOEXEC, mode); }

int MoveAboveStandardStreams(int fd)
{
    // Answers the lowest free descriptor from 3 up. The original is closed even when this fails,
    // so the caller is left with either the copy or -1.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

int CloseDescriptor(int fd) { return ::close(fd); }
int64_t ReadDescriptor(int fd, void* buf, uint32_t n) { return ::read(fd, buf, n); }
int64_t SeekDescriptor(int fd, int64_t offset, int whence) { return ::lseek(fd, offset, whence); }

int64_t DescriptorLength(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}
#endif

} // namespace

// A descriptor is read at its current position and moves on, while an image is copied from its
// first byte, so the caller advances the pointer. A file that ends early gives a count below n,
// which callers must compare.
int32_t ReadProfileBytes(const uint8_t* image, int fd, void* dst, uint32_t n, uint32_t available)
{
    if (n > available || n > uint32_t(INT32_MAX))
        return -1;
    if (IsProfileDescriptor(fd))
        return FileRead(fd, dst, n);
    if (!image)
        return -1;
    if (n)
        std::memcpy(dst, image, n);
    return int32_t(n);
}

int FileOpen(const char* path, int flags, int mode)
{
    if (!path)
        return -1;
    int fd = OpenDescriptor(path, flags, mode);
    // In a process started with a standard stream closed, the file could take descriptor 0, 1 or
    // 2, and output meant for that stream would land in it.
    if (fd >= 0 && fd < 3)
        fd = MoveAboveStandardStreams(fd);
    return fd < 0 ? -1 : fd;
}

int FileClose(int fd) { return CloseDescriptor(fd); }

// A single read may deliver fewer bytes than asked before the end of a file (signals, pipes);
// the loop keeps "fewer bytes" meaning "the data ended".
int32_t FileRead(int fd, void* buf, uint32_t n)
{
    // The count is returned as int32_t, so a larger request could not be told from an error.
    if (n > uint32_t(INT32_MAX))
        return -1;
    auto* p = static_cast<uint8_t*>(buf);
    uint32_t done = 0;
    while (done < n) {
        int64_t got = ReadDescriptor(fd, p + done, n - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += uint32_t(got);
    }
    return int32_t(done);
}

int32_t FileSeek(int fd, int32_t offset)
{
    int64_t pos = SeekDescriptor(fd, offset, SEEK_SET);
    return pos < 0 || pos > INT32_MAX ? -1 : int32_t(pos);
}

int32_t FileSeekRelative(int fd, int32_t delta)
{
    int64_t pos = SeekDescriptor(fd, delta, SEEK_CUR);
    return pos < 0 || pos > INT32_MAX ? -1 : int32_t(pos);
}

// Takes the offset as unsigned and widens it before the seek, so positions from 2 GiB up to 4 GiB,
// out of reach for FileSeek, work here.
int FileSeekTo(int fd, const uint32_t* position)
{
    if (!position)
        return -1;
    int64_t pos = SeekDescriptor(fd, int64_t(*position), SEEK_SET);
    return pos >= 0 && uint64_t(pos) == *position ? 0 : -1;
}

int FileLength(int fd, uint32_t* length)
{
    if (!length)
        return -1;
    int64_t size = DescriptorLength(fd);
    if (size < 0 || uint64_t(size) > UINT32_MAX)
        return -1;
    *length = uint32_t(size);
    return 0;
}

int FileTell(int fd, uint32_t* position)
{
    int64_t pos = SeekDescriptor(fd, 0, SEEK_CUR);
    if (pos < 0 || uint64_t(pos) > UINT32_MAX) {
        // UINT32_MAX is also a valid position, so only the return value tells failure.
        if (position)
            *position = UINT32_MAX;
        return -1;
    }
    if (position)
        *position = uint32_t(pos);
    return 0;
}

void ByteSwap16(uint16_t* value) { *value = uint16_t((*value >> 8) | (*value << 8)); }

void ByteSwap32(uint32_t* value) { *value = __builtin_bswap32(*value); }

uint32_t ReadBigEndian32(const uint32_t* p)
{
    if (!p)
        return 0;
    uint8_t b[4];
    std::memcpy(b, p, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

uint32_t PeekBigEndian32(int fd)
{
    uint32_t word = 0;
    int32_t got = FileRead(fd, &word, 4);
    // Steps back by what was really read, so a short read near the end also leaves the position
    // unchanged. The result 0 may mean a short read, an error or a stored zero.
    if (got > 0)
        FileSeekRelative(fd, -got);
    return got == 4 ? ReadBigEndian32(&word) : 0;
}

double ReadS15Fixed16(const uint8_t* p)
{
    uint32_t word = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    // The signed cast restores the sign: FF FF 00 00 becomes -65536, hence -1.0.
    return double(int32_t(word)) / 65536.0;
}

float ReadS15Fixed16FromFile(int fd)
{
    uint8_t b[4];
    if (FileRead(fd, b, 4) != 4)
        return 0.0f;
    return float(ReadS15Fixed16(b));
}

// Rounds up (towards plus infinity), not to the nearest: the tables written by this module have
// always been encoded this way, and a value that does not fit (or NaN) leaves out as it was.
void WriteS15Fixed16(float x, uint8_t out[4])
{
    // For example, 0.9642 x 65536 is about 63189.8, which rounds up to 63190 and is stored as 00
    // 00 F6 D6.
    double v = std::ceil(double(x) * 65536.0);
    if (!(v >= -2147483648.0 && v < 2147483648.0))
        return;
    uint32_t word = uint32_t(int32_t(v));
    out[0] = uint8_t(word >> 24);
    out[1] = uint8_t(word >> 16);
    out[2] = uint8_t(word >> 8);
    out[3] = uint8_t(word);
}

// The bytes 02 33 give (512 + 51) / 256 = 2.19921875.
float ReadU8Fixed8(const uint8_t* p) { return float(p[0] * 256 + p[1]) / 256.0f; }

void SignatureToText(uint32_t signature, char out[5])
{
    out[0] = char(signature >> 24);
    out[1] = char(signature >> 16);
    out[2] = char(signature >> 8);
    out[3] = char(signature);
    out[4] = '\0';
}

// Expects the signature in host order. Zero marks a space not listed here, so callers must check
// it before using it as a channel count.
uint8_t ColorSpaceChannels(uint32_t space)
{
    switch (space) {
    case IccSignature("GRAY"):
        return 1;
    case IccSignature("2CLR"):
        return 2;
    case IccSignature("3CLR"):
    case IccSignature("CMY "):
    case IccSignature("HLS "):
    case IccSignature("HSV "):
    case IccSignature("Lab "):
    case IccSignature("Luv "):
    case IccSignature("RGB "):
    case IccSignature("XYZ "):
    case IccSignature("YCbr"):
    case IccSignature("Yxy "):
        return 3;
    case IccSignature("4CLR"):
    case IccSignature("CMYK"):
        return 4;
    default:
        return 0;
    }
}
