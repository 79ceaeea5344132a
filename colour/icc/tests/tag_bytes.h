// Builds tag bytes for the tag type tests: big-endian numbers appended to a byte vector, and a
// descriptor positioned at a tag inside a temporary file.
#pragma once

#include "icc_numbers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace tag_bytes {

struct Bytes {
    std::vector<uint8_t> b;

    Bytes& u8(uint32_t v)
    {
        b.push_back(uint8_t(v));
        return *this;
    }
    Bytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Bytes& sig(const char (&s)[5]) { return u32(IccSignature(s)); }
    Bytes& s15(double v) { return u32(uint32_t(int32_t(std::lround(v * 65536.0)))); }
    Bytes& text(const std::string& s, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            u8(i < s.size() ? uint8_t(s[i]) : 0);
        return *this;
    }
    Bytes& zeros(size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
    Bytes& append(const std::vector<uint8_t>& v)
    {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    uint32_t size() const { return uint32_t(b.size()); }
    const uint8_t* data() const { return b.data(); }
};

// A temporary file holding lead junk bytes and then the tag; the descriptor is left at the
// tag's first byte, as the tag table's seek leaves it.
class TagFile {
public:
    TagFile(const std::vector<uint8_t>& tag, size_t lead = 37)
    {
        char path[] = "/tmp/icc_tag_XXXXXX";
        fd_ = mkstemp(path);
        path_ = path;
        std::vector<uint8_t> all(lead, 0xA5);
        all.insert(all.end(), tag.begin(), tag.end());
        all.insert(all.end(), 64, 0x5A);  // what follows the tag in a profile
        if (fd_ >= 0 && write(fd_, all.data(), all.size()) == ssize_t(all.size()))
            FileSeek(fd_, int32_t(lead));
    }
    ~TagFile()
    {
        if (fd_ >= 0)
            close(fd_);
        unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    uint32_t Position() const
    {
        uint32_t p = 0;
        FileTell(fd_, &p);
        return p;
    }

private:
    int fd_ = -1;
    std::string path_;
};

// A tag kept in a block of exactly its size, so a read past the end shows under AddressSanitizer.
struct Exact {
    explicit Exact(const std::vector<uint8_t>& v) : b(v) {}
    const uint8_t* data() const { return b.empty() ? nullptr : b.data(); }
    uint32_t size() const { return uint32_t(b.size()); }
    std::vector<uint8_t> b;
};

// The first n bytes of a tag (at most all of them).
inline std::vector<uint8_t> Prefix(const Bytes& t, size_t n)
{
    return std::vector<uint8_t>(t.b.begin(), t.b.begin() + std::ptrdiff_t(n < t.b.size() ? n : t.b.size()));
}

inline std::vector<uint8_t> Owned(uint8_t* p, uint32_t n)
{
    std::vector<uint8_t> v(p, p + n);
    std::free(p);
    return v;
}

} // namespace tag_bytes
