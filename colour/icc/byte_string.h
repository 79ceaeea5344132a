// An owned byte buffer with its length. When there is a buffer it holds length + 1 bytes and the
// last is a NUL, so the bytes can always be used as a C string, whatever the profile stored.
#pragma once

#include <cstdint>

class ByteString {
public:
    ByteString() = default;
    ByteString(const ByteString&) = delete;
    ByteString& operator=(const ByteString&) = delete;
    ~ByteString();

    // n = 0 frees the buffer. Otherwise a new zeroed buffer of n + 1 bytes keeps the leading
    // bytes of the old one (up to n, or the old length and its NUL). 1 and the old string
    // unchanged when memory runs out.
    int Resize(uint32_t n);
    char* Data() const { return data; }
    uint32_t Length() const { return length; }
    // A copy of s (NULL gives the empty string). 1, with no buffer and length 0, when memory
    // runs out.
    int Assign(const char* s);
    // The byte at pos, 0 beyond the length.
    char GetAt(uint32_t pos) const { return data && pos < length ? data[pos] : '\0'; }
    // Ignored beyond the length.
    void SetAt(uint32_t pos, char c)
    {
        if (data && pos < length)
            data[pos] = c;
    }
    // other := a copy of these length bytes. 1 when memory runs out.
    int CopyTo(ByteString& other) const;
    // Replaces the contents by n bytes from src (used for profile text taken as it is).
    int AssignBytes(const void* src, uint32_t n);

private:
    char* data = nullptr;
    uint32_t length = 0;
};
