// The tag readers of the ICC profile library on arbitrary tag bytes: each reader is given an
// image of exactly the tag's size (so any read past it shows) and the same bytes through a
// descriptor, and both must agree. What was read is then evaluated, copied, written and read
// back, and the copy must write the same bytes. Selectors 8 and 9 read lookup-table tags.
#include "colour_encoding.h"
#include "curve_tags.h"
#include "icc_numbers.h"
#include "lut_curve_set.h"
#include "lut_tags.h"
#include "text_tags.h"
#include "xyz_tags.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// The tag in a memory file, positioned at a few junk bytes in, as a tag table seek leaves it.
class MemoryFile {
public:
    explicit MemoryFile(const std::vector<uint8_t>& tag)
    {
        fd_ = memfd_create("icc_tag", MFD_CLOEXEC);
        if (fd_ >= 0 && fd_ < 3) {
            close(fd_);
            fd_ = -1;
        }
        const uint8_t lead[5] = {1, 2, 3, 4, 5};
        if (fd_ < 0 || write(fd_, lead, 5) != 5 ||
            (!tag.empty() && write(fd_, tag.data(), tag.size()) != ssize_t(tag.size())) ||
            FileSeek(fd_, 5) != 5) {
            if (fd_ >= 0)
                close(fd_);
            fd_ = -1;
        }
    }
    ~MemoryFile()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int fd() const { return fd_; }
    void Rewind() const { FileSeek(fd_, 5); }

private:
    int fd_ = -1;
};

std::vector<uint8_t> Bytes(uint8_t* p, uint32_t n)
{
    std::vector<uint8_t> v(p, p + n);
    std::free(p);
    return v;
}

template <typename T>
std::vector<uint8_t> Serialised(T& tag)
{
    uint32_t n = 0;
    uint8_t* p = tag.Serialize(&n);
    Check(p != nullptr || n == 0);
    return Bytes(p, n);
}

// Read from memory and from the descriptor; both must give the same result and bytes.
template <typename T>
uint32_t ReadBoth(T& tag, const std::vector<uint8_t>& image, const MemoryFile& file)
{
    const uint8_t* data = image.empty() ? nullptr : image.data();
    const uint32_t size = uint32_t(image.size());
    const uint32_t got = tag.Read(data, -1, size);
    if (file.fd() >= 0) {
        file.Rewind();
        T other;
        Check(other.Read(nullptr, file.fd(), size) == got);
        if constexpr (requires { other.Serialize(nullptr); })
            Check(Serialised(other) == Serialised(tag));
    }
    return got;
}

// Written tags read back to the same bytes.
template <typename T>
void RoundTrip(T& tag)
{
    const auto out = Serialised(tag);
    if (out.empty())
        return;
    T back;
    Check(back.Read(out.data(), -1, uint32_t(out.size())) == out.size());
    Check(Serialised(back) == out);
}

void Curves(TTP_CurveHolder& h, const std::vector<uint8_t>& image)
{
    const float specials[] = {NAN, INFINITY, -INFINITY, -1.0f, 0.0f, 0.5f, 1.0f, 2.0f, 1e-30f};
    float px[4 * 9];
    for (int i = 0; i < 9; ++i)
        px[4 * i] = specials[i];
    h.Forward(px, 9, 4);
    for (int i = 0; i < 9; ++i)
        px[4 * i] = specials[i];
    h.Inverse(px, 9, 4);
    if (h.GetTypeSignature() == IccSignature("curv")) {
        TTP_Curve c;
        Check(c.Read(image.data(), -1, uint32_t(image.size())) != 0);
        if (c.GetCount() >= 2) {
            // A table gives 0..1 for every input, and so does its inverse.
            float q[4] = {image.empty() ? 0.0f : float(image[0]) / 100.0f, NAN, -5.0f, 1e30f};
            float r[4];
            std::memcpy(r, q, sizeof r);
            c.Forward(q, 4, 1);
            c.Inverse(r, 4, 1);
            for (int i = 0; i < 4; ++i)
                Check(q[i] >= 0.0f && q[i] <= 1.0f && r[i] >= 0.0f && r[i] <= 1.0f);
        }
        TTP_Curve copy;
        Check(c.CopyTo(copy) == 0);
        RoundTrip(copy);
    }
    if (const TTP_ParaCurve* para = h.GetParaCurve()) {
        // Inverted for 8-bit codes, whatever the parameters, a sweep and the edges between codes
        // where the forward curve puts them give each value the exact inverse's code.
        TTP_ParaCurve p;
        Check(para->CopyTo(p) == 0);
        constexpr int kValues = 4096 + 2 * 255;
        std::vector<float> exact(4 * kValues), codes;
        for (int i = 0; i < 4096; ++i)
            exact[4 * i] = -2.0f + 5.0f * float(i) / 4095.0f;
        for (int k = 1; k <= 255; ++k) {
            float y[4] = {float((k - 0.5) / 255.0)};
            p.Forward(y, 1, 4);
            exact[4 * (4096 + 2 * (k - 1))] = y[0];
            exact[4 * (4097 + 2 * (k - 1))] = std::nextafter(y[0], INFINITY);
        }
        codes = exact;
        Check(p.Inverse(exact.data(), kValues, 4) == 0);
        Check(p.InverseToCodes(codes.data(), kValues, 4) == 0);
        for (int i = 0; i < kValues; ++i)
            Check(DeviceCode8(codes[4 * i]) == DeviceCode8(exact[4 * i]));
    }
    TTP_CurveHolder copy;
    Check(h.CopyTo(copy) == 0);
}

void LutCurves(const uint8_t* header, const std::vector<uint8_t>& image)
{
    const uint32_t entries = (uint32_t(header[0]) << 8) | header[1];
    const int precision = header[2] & 3;
    const int channels = header[2] >> 4;
    LutCurveSet s;
    const uint32_t got = s.Read(image.empty() ? nullptr : image.data(), -1, entries, precision,
                                channels, uint32_t(image.size()));
    if (!got)
        return;
    Check(got <= image.size());
    const float top = precision == 1 ? 255.0f : 65535.0f;
    float px[8] = {NAN, -1.0f, top, top * 3, 0.5f, top / 3, INFINITY, -INFINITY};
    s.Evaluate(px, 2);
    for (int p = 0; p < 2; ++p)
        for (int c = 0; c < channels; ++c)
            Check(px[4 * p + c] >= 0.0f && px[4 * p + c] <= top);
    LutCurveSet copy;
    Check(s.CopyTo(copy) == 0);
    std::vector<uint8_t> out(size_t(copy.GetCount()) * size_t(precision));
    Check(copy.CopyOut(out.data()) == int32_t(out.size()));
    Check(std::memcmp(out.data(), image.data(), out.size()) == 0);
}

// The lookup-table tags: the same table from both sources; lut8/lut16 outputs finite and, for
// the packed device spaces, inside 0..1 whatever the input; copies and written forms agree.
void LutTags(const std::vector<uint8_t>& image, const MemoryFile& file, bool pcsSpaces)
{
    TTP_LutHolder h;
    const uint32_t size = uint32_t(image.size());
    const uint32_t got = h.Read(image.empty() ? nullptr : image.data(), -1, size);
    if (file.fd() >= 0) {
        file.Rewind();
        TTP_LutHolder other;
        Check(other.Read(nullptr, file.fd(), size) == got);
    }
    if (!got)
        return;
    Check(h.GetInputChannels() >= 1 && h.GetInputChannels() <= 4);
    const uint32_t in = pcsSpaces ? IccSignature("Lab ") : IccSignature("RGB ");
    const uint32_t out = pcsSpaces ? IccSignature("XYZ ") : IccSignature("CMYK");
    // Values no table can index with: they must stay harmless (the sanitizers watch).
    float odd[8] = {NAN, INFINITY, -INFINITY, NAN, -INFINITY, NAN, INFINITY, 0};
    h.Evaluate(in, odd, 2, out);
    const float specials[] = {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f, 100.0f, -128.0f, 1e30f, 0.25f,
                              1e-30f, 0.999f, 65535.0f};
    float px[4 * 12];
    for (int i = 0; i < 48; ++i)
        px[i] = specials[(i * 5 + i / 4) % 12];
    Check(h.Evaluate(in, px, 12, out) == 0);
    // The lut8/lut16 packing clamps at both ends; a lutAtoB matrix may scale without bound.
    const bool v2 = h.GetTypeSignature() == IccSignature("mft1") ||
                    h.GetTypeSignature() == IccSignature("mft2");
    for (int i = 0; v2 && i < 48; ++i)
        Check(std::isfinite(px[i]) && (pcsSpaces || (px[i] >= 0.0f && px[i] <= 1.0f)));
    h.EvaluateKeepWhite(IccSignature("Lab "), px, 12, IccSignature("CMYK"));
    TTP_LutHolder copy;
    const int copied = h.CopyTo(copy);
    if (v2) {
        Check(copied == 0);
        uint32_t n = 0, m = 0;
        const std::vector<uint8_t> a = Bytes(h.Serialize(&n), n), b = Bytes(copy.Serialize(&m), m);
        Check(a == b && !a.empty());
        TTP_LutHolder back;
        Check(back.Read(a.data(), -1, uint32_t(a.size())) == a.size());
    } else {
        Check(copied == 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 200000)
        return 0;
    const uint8_t selector = data[0];
    std::vector<uint8_t> image(data + 4, data + size);
    const MemoryFile file(image);
    const uint32_t tagSize = uint32_t(image.size());

    switch (selector % 10) {
    case 0: {
        TTP_CurveHolder h;
        const uint32_t got = h.Read(image.data(), -1, tagSize);
        if (file.fd() >= 0) {
            file.Rewind();
            TTP_CurveHolder other;
            Check(other.Read(nullptr, file.fd(), tagSize) == got);
        }
        if (got) {
            Check(got <= tagSize);
            Curves(h, image);
        }
        break;
    }
    case 1: {
        TTP_TextDescription d;
        if (ReadBoth(d, image, file)) {
            Check(d.GetAsciiCount() <= tagSize);
            Check(d.GetAscii().Length() == d.GetAsciiCount());
            RoundTrip(d);
            // A copy writes the same tag; only its reserved word is 0.
            TTP_TextDescription copy;
            Check(d.CopyTo(copy) == 0);
            const auto a = Serialised(copy), b = Serialised(d);
            Check(a.size() == b.size() && a.size() >= 8 && std::memcmp(&a[8], &b[8], a.size() - 8) == 0);
        }
        break;
    }
    case 2: {
        TTP_MLUC m;
        if (ReadBoth(m, image, file)) {
            for (uint32_t i = 0; i < m.GetRecordCount(); ++i)
                Check(uint64_t(m.GetRecord(i)->offset) + m.GetRecord(i)->length <= tagSize);
            TTP_MLUC copy;
            Check(m.CopyTo(copy) == 0);
        }
        TTP_DescHolder h;
        h.Read(image.data(), -1, tagSize);
        break;
    }
    case 3: {
        TTP_Text t;
        if (ReadBoth(t, image, file)) {
            Check(t.GetText().Length() + 8 == tagSize);
            RoundTrip(t);
        }
        break;
    }
    case 4: {
        TTP_ProfileSeq s;
        if (const uint32_t got = ReadBoth(s, image, file)) {
            Check(got <= tagSize);
            RoundTrip(s);
        }
        break;
    }
    case 5: {
        TTP_MediaWhite w;
        if (ReadBoth(w, image, file)) {
            RoundTrip(w);
            float px[8] = {0.5f, 0.5f, 0.5f, 0, 1, 1, 1, 0};
            w.RelativeToAbsolute(px, 2);
            w.AbsoluteToRelative(px, 2);
            w.ClipToPcsWhite(px, 2);
        }
        break;
    }
    case 6: {
        TTP_ChromaticAdaptation c;
        if (ReadBoth(c, image, file)) {
            RoundTrip(c);
            const float d50[3] = {0.9642f, 1.0f, 0.8249f};
            if (c.Prepare(d50) == 0) {
                float px[4] = {0.3f, 0.4f, 0.5f, 0};
                c.ApplyForward(px, 1);
                c.ApplyReverse(px, 1);
            }
        }
        break;
    }
    case 8:
    case 9:
        LutTags(image, file, selector % 10 == 9);
        break;
    default:
        // The curve sets of the lut tags: entry count, precision and channels from the header.
        LutCurves(data + 1, image);
        break;
    }
    return 0;
}
