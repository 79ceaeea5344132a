/*
 * Manages a heap buffer that ends in a NUL, so its bytes also work as a C string. Resize builds
 * the new buffer before it frees the old one, while Assign and AssignBytes free first, so their
 * source must not lie in the string itself.
 */
#include "byte_string.h"

#include <cstdlib>
#include <cstring>

ByteString::~ByteString() { std::free(data); }

int ByteString::Resize(uint32_t n)
{
    if (n == 0) {
        std::free(data);
        data = nullptr;
        length = 0;
        return 0;
    }
    if (n == UINT32_MAX)
        return 1;
    auto* fresh = static_cast<char*>(std::calloc(size_t(n) + 1, 1));
    if (!fresh)
        return 1;
    if (data) {
        // Growing from 3 to 8 copies 4 bytes, the old NUL included; shrinking from 8 to 3 copies
        // 3.
        const uint64_t keep = uint64_t(length) + 1 < n ? uint64_t(length) + 1 : n;
        std::memcpy(fresh, data, size_t(keep));
        fresh[n] = '\0';
    }
    std::free(data);
    data = fresh;
    length = n;
    return 0;
}

int ByteString::Assign(const char* s)
{
    std::free(data);
    data = nullptr;
    length = 0;
    const size_t n = s ? std::strlen(s) : 0;
    if (n >= UINT32_MAX)
        return 1;
    auto* fresh = static_cast<char*>(std::malloc(n + 1));
    if (!fresh)
        return 1;
    if (n)
        std::memcpy(fresh, s, n);
    fresh[n] = '\0';
    data = fresh;
    length = uint32_t(n);
    return 0;
}

int ByteString::AssignBytes(const void* src, uint32_t n)
{
    if (Resize(0) || (n && Resize(n)))
        return 1;
    if (n)
        std::memcpy(data, src, n);
    return 0;
}

int ByteString::CopyTo(ByteString& other) const
{
    if (&other == this)
        return 0;
    if (other.Resize(length))
        return 1;
    if (length)
        std::memcpy(other.data, data, length);
    return 0;
}
