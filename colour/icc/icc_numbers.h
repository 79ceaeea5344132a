// The profile byte source, byte order and the ICC number encodings.
//
// A reader is given (image, fd). A descriptor other than -1 and 0 wins: the bytes come from its
// current position. Otherwise the bytes are at image. Every read also names how many bytes the
// source still holds for the item being read (`available`): a request beyond it is refused
// before anything is copied, so a count taken from a profile can never walk past the image.
#pragma once

#include <cstdint>

constexpr uint32_t IccSignature(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// True when fd is a descriptor the byte source reads from (neither -1 nor 0).
inline bool IsProfileDescriptor(int fd) { return fd != -1 && fd != 0; }

// n bytes into dst. Result: the bytes read, or -1 (no source, a failed read, or n beyond
// available). A short descriptor read is passed through; callers treat any result other than
// n as a failed read.
int32_t ReadProfileBytes(const uint8_t* image, int fd, void* dst, uint32_t n, uint32_t available);

// Descriptor wrappers. FileOpen opens close-on-exec (not inherited) and never answers 0, 1 or 2: a descriptor
// that lands there (the standard streams closed, as under some CI runners) is moved to 3 or
// above, because 0 means "no descriptor" to the byte source.
int FileOpen(const char* path, int flags, int mode);
int FileClose(int fd);
int32_t FileRead(int fd, void* buf, uint32_t n);
int32_t FileSeek(int fd, int32_t offset);
int32_t FileSeekRelative(int fd, int32_t delta);
int FileSeekTo(int fd, const uint32_t* position);
int FileTell(int fd, uint32_t* position);
// The file's length in bytes; -1 when it cannot be told or exceeds 32 bits.
int FileLength(int fd, uint32_t* length);

void ByteSwap16(uint16_t* value);
void ByteSwap32(uint32_t* value);
uint32_t ReadBigEndian32(const uint32_t* p);
uint32_t PeekBigEndian32(int fd);

double ReadS15Fixed16(const uint8_t* p);
float ReadS15Fixed16FromFile(int fd);
void WriteS15Fixed16(float x, uint8_t out[4]);
float ReadU8Fixed8(const uint8_t* p);

void SignatureToText(uint32_t signature, char out[5]);
uint8_t ColorSpaceChannels(uint32_t space);
