/*
 * Reads, stores and serializes s15Fixed16 numbers as ICC tags, and uses them for white-point
 * scaling and chromatic adaptation of four-float pixels. Both tag types read through
 * ReadFixedGroups and write through SerializeFixedValues, and each object owns one malloc block of
 * floats that it frees before taking new contents. For adaptation the nine values must be loaded
 * first and then go through Prepare, which derives the matrices that ApplyForward and ApplyReverse
 * use. The media white scales by its first triple and a PCS white kept beside it.
 */
#include "xyz_tags.h"

#include "colour_encoding.h"
#include "icc_numbers.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kSf32 = IccSignature("sf32");
constexpr uint32_t kXYZ = IccSignature("XYZ ");

const float kD50[3] = {0.9642f, 1.0f, 0.8249f};
// D50 as an 'XYZ ' tag encodes it: 63190, 65536 and 54061 / 65536.
const float kD50Fixed[3] = {0.964202880859375f, 1.0f, 0.8249053955078125f};

// Row-major, XYZ to cone responses. Each row sums to about 1, the first to 0.8951 + 0.2664 -
// 0.1614 = 1.0001, so XYZ (1, 1, 1) gives nearly equal responses.
constexpr double kBradford[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};

void SetIdentity(float m[9])
{
    for (int i = 0; i < 9; ++i)
        m[i] = i % 4 == 0 ? 1.0f : 0.0f;
}

float* CopyFloats(const float* src, uint32_t n)
{
    // At least one float is requested even for n = 0, because malloc(0) may return NULL and the
    // callers take NULL as out of memory.
    auto* copy = static_cast<float*>(std::malloc(size_t(n ? n : 1) * sizeof(float)));
    if (copy && n)
        std::memcpy(copy, src, size_t(n) * sizeof(float));
    return copy;
}

// The rest of the tag as s15Fixed16 numbers in groups of group (one 'sf32' value, one 'XYZ '
// triple) into a new block, with the number of groups in groups. NULL when the rest is not
// whole groups, holds more than kMaxNumberValues groups, or on a short tag or no memory.
float* ReadFixedGroups(TagReader& r, uint32_t group, uint32_t* groups)
{
    const uint32_t body = r.Remaining();
    // Both tests come before the allocation, so the tag's length cannot demand an unbounded block.
    // For triples a body of 36 bytes passes as three groups, while 40 leaves 4 bytes over and is
    // refused.
    if (body % (4 * group) || body / (4 * group) > kMaxNumberValues)
        return nullptr;
    const uint32_t n = body / 4;
    auto* v = static_cast<float*>(std::malloc(size_t(n ? n : 1) * sizeof(float)));
    if (!v)
        return nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        // The group count is stored only after the whole loop has succeeded, so a caller that
        // reset its count beforehand still has 0 after a failure.
        if (!r.S15Fixed16(v[i])) {
            std::free(v);
            return nullptr;
        }
    }
    *groups = n / group;
    return v;
}

uint8_t* SerializeFixedValues(const TTP_Base& tag, const float* values, uint32_t n, uint32_t* outSize)
{
    // The sum is 64-bit because 8 + 4 x n can wrap in 32 bits: n = 0x3FFFFFFF would give 4 and a
    // far too small buffer.
    const uint64_t bytes = 8 + uint64_t(n) * 4;
    if (bytes > UINT32_MAX || (n && !values))
        return nullptr;
    auto* buffer = static_cast<uint8_t*>(std::calloc(size_t(bytes), 1));
    if (!buffer)
        return nullptr;
    uint8_t* p = buffer + tag.WriteTypeHeader(buffer);
    for (uint32_t i = 0; i < n; ++i, p += 4)
        WriteS15Fixed16(values[i], p);
    if (outSize)
        *outSize = uint32_t(bytes);
    // The block comes from calloc and passes to the caller, who releases it with free.
    return buffer;
}

} // namespace

// ---- 'sf32' ----

TTP_S15Fixed16Array::~TTP_S15Fixed16Array() { std::free(values); }

void TTP_S15Fixed16Array::ResetArray()
{
    std::free(values);
    values = nullptr;
    count = 0;
    typeSignature = reserved = size = 0;
}

// The old values go before parsing starts, so a failure leaves an empty tag of size 0, which
// Serialize refuses. Matrices derived in TTP_ChromaticAdaptation are not touched, so Prepare has
// to run again after new values are read.
uint32_t TTP_S15Fixed16Array::Read(const uint8_t* data, int fd, uint32_t tagSize)
{
    ResetArray();
    TagReader r(data, fd, tagSize);
    uint32_t sig, res;
    if (!r.U32(sig) || sig != kSf32 || !r.U32(res))
        return 0;
    float* v = ReadFixedGroups(r, 1, &count);
    if (!v)
        return 0;
    values = v;
    typeSignature = sig;
    reserved = res;
    size = tagSize;
    return size;
}

int TTP_S15Fixed16Array::WriteToFile(const char* path) { return WriteBlockToFile(path, nullptr, 0); }

uint8_t* TTP_S15Fixed16Array::Serialize(uint32_t* outSize)
{
    if (outSize)
        *outSize = 0;
    // The stored size must agree with the count: nine values need 8 + 9 x 4 = 44 bytes. A size of
    // 0 marks a tag that holds nothing.
    if (size == 0 || uint64_t(size) != 8 + uint64_t(count) * 4)
        return nullptr;
    return SerializeFixedValues(*this, values, count, outSize);
}

int TTP_S15Fixed16Array::SetValues(uint32_t n, const float* v)
{
    // The old block is freed before v is read, so v must not point into this tag's own values. A
    // refused call leaves the tag empty.
    ResetArray();
    if (n > kMaxNumberValues || (n && !v))
        return 1;
    float* copy = CopyFloats(v, n);
    if (!copy)
        return 1;
    values = copy;
    count = n;
    typeSignature = kSf32;
    size = 8 + 4 * n;
    return 0;
}

int TTP_S15Fixed16Array::CopyArrayTo(TTP_S15Fixed16Array& other) const
{
    other.ResetArray();
    if (count && !values)
        return 1;
    float* copy = CopyFloats(values, count);
    if (!copy)
        return 1;
    other.values = copy;
    other.count = count;
    other.typeSignature = typeSignature;
    other.reserved = reserved;
    other.size = size;
    return 0;
}

// ---- 'chad' ----

TTP_ChromaticAdaptation::TTP_ChromaticAdaptation()
{
    // Until Prepare succeeds both whites are D50 and all four matrices are identities, so
    // ApplyForward and ApplyReverse have no effect on colours.
    for (int i = 0; i < 3; ++i)
        referenceWhite[i] = adaptedWhite[i] = kD50[i];
    for (auto& matrix : m)
        SetIdentity(matrix);
}

int AdaptationMatrix(const float source[3], const float destination[3], float out[9],
                     float inverseOut[9], const double cone[9])
{
    const double* c = cone ? cone : kBradford;
    double rhoS[3], rhoD[3];
    for (int i = 0; i < 3; ++i) {
        rhoS[i] = c[3 * i] * source[0] + c[3 * i + 1] * source[1] + c[3 * i + 2] * source[2];
        rhoD[i] = c[3 * i] * destination[0] + c[3 * i + 1] * destination[1] + c[3 * i + 2] * destination[2];
    }
    double cInverse[9];
    bool usable = InvertMatrix3d(c, cInverse) == 0;
    double k[9] = {};
    for (int i = 0; i < 3 && usable; ++i) {
        // A source white with no response in a cone would divide by zero.
        usable = rhoS[i] != 0.0;
        // Indices 0, 4 and 8 are the diagonal, which holds one gain per cone. Equal whites give
        // gains of 1, and the product below then collapses to the identity.
        k[4 * i] = usable ? rhoD[i] / rhoS[i] : 0.0;
    }
    double a[9], kc[9], aInverse[9];
    if (usable) {
        // The rightmost factor acts first on a colour: into cone space, then the gains, then back
        // to XYZ.
        MultiplyMatrix3d(k, c, kc);
        MultiplyMatrix3d(cInverse, kc, a);
        InvertMatrix3d(a, aInverse);
    }
    // The outputs are filled on failure too, so a caller that ignores the result still has a
    // neutral matrix.
    for (int i = 0; i < 9; ++i) {
        const float identity = i % 4 == 0 ? 1.0f : 0.0f;
        if (out)
            out[i] = usable ? float(a[i]) : identity;
        if (inverseOut)
            inverseOut[i] = usable ? float(aInverse[i]) : identity;
    }
    return usable ? 0 : 1;
}

// The tag's matrix converts the actual illuminant's XYZ to the PCS, with its nine values in
// the ICC's row order (row r, column c is value 3r + c); its inverse gives the adapted white
// back from the PCS white.
int TTP_ChromaticAdaptation::Prepare(const float white[3])
{
    if (count != 9 || !values || !white)
        return 1;
    double t[9], ti[9];
    for (int i = 0; i < 9; ++i)
        t[i] = values[i];
    if (InvertMatrix3d(t, ti))
        return 1;
    // Results are built in locals and copied to the members only after the last possible failure,
    // which keeps the object unchanged when this returns 1.
    float m1[9], m2[9], m3[9], m4[9], adapted[3];
    for (int i = 0; i < 9; ++i) {
        m1[i] = float(t[i]);
        m2[i] = float(ti[i]);
    }
    // The inverse tag matrix takes the PCS white back to the white before adaptation. With an
    // identity tag that is the PCS white itself, and the Bradford matrix is then an identity as
    // well, up to rounding.
    for (int r = 0; r < 3; ++r)
        adapted[r] = float(double(m2[3 * r]) * white[0] + double(m2[3 * r + 1]) * white[1] +
                           double(m2[3 * r + 2]) * white[2]);
    if (AdaptationMatrix(adapted, white, m3, m4, nullptr))
        return 1;
    std::memcpy(m[0], m1, sizeof m1);
    std::memcpy(m[1], m2, sizeof m2);
    std::memcpy(m[2], m3, sizeof m3);
    std::memcpy(m[3], m4, sizeof m4);
    for (int i = 0; i < 3; ++i) {
        referenceWhite[i] = white[i];
        adaptedWhite[i] = adapted[i];
    }
    return 0;
}

void TTP_ChromaticAdaptation::ApplyForward(float* pixels, int n) const
{
    if (!pixels)
        return;
    // The order matters: the inverse tag matrix first recovers the colour under the actual
    // illuminant, and Bradford then brings that to the PCS white.
    ApplyMatrixToPixels(m[1], pixels, n);
    ApplyMatrixToPixels(m[2], pixels, n);
}

void TTP_ChromaticAdaptation::ApplyReverse(float* pixels, int n) const
{
    if (!pixels)
        return;
    // Uses the inverses of the two forward steps in the opposite order, so it cancels ApplyForward
    // up to rounding.
    ApplyMatrixToPixels(m[3], pixels, n);
    ApplyMatrixToPixels(m[0], pixels, n);
}

int TTP_ChromaticAdaptation::CopyTo(TTP_ChromaticAdaptation& other) const
{
    // Without this test a copy onto itself would free the values it is about to read.
    if (&other == this)
        return 0;
    if (CopyArrayTo(other))
        return 1;
    std::memcpy(other.referenceWhite, referenceWhite, sizeof referenceWhite);
    std::memcpy(other.adaptedWhite, adaptedWhite, sizeof adaptedWhite);
    std::memcpy(other.m, m, sizeof m);
    return 0;
}

// ---- 'XYZ ' ----

TTP_XYZ::~TTP_XYZ() { std::free(values); }

void TTP_XYZ::DropValues()
{
    std::free(values);
    values = nullptr;
    count = 0;
}

uint32_t TTP_XYZ::Read(const uint8_t* data, int fd, uint32_t tagSize)
{
    DropValues();
    // DropValues leaves these fields alone. If they were not cleared, a failed read would keep an
    // earlier 'XYZ ' signature, the one thing Serialize checks.
    typeSignature = reserved = size = 0;
    TagReader r(data, fd, tagSize);
    uint32_t sig, res;
    if (!r.U32(sig) || sig != kXYZ || !r.U32(res))
        return 0;
    float* v = ReadFixedGroups(r, 3, &count);
    if (!v)
        return 0;
    values = v;
    typeSignature = sig;
    reserved = res;
    size = 8 + 12 * count;
    return size;
}

int TTP_XYZ::WriteToFile(const char* path) { return WriteBlockToFile(path, nullptr, 0); }

uint8_t* TTP_XYZ::Serialize(uint32_t* outSize)
{
    if (outSize)
        *outSize = 0;
    if (typeSignature != kXYZ)
        return nullptr;
    return SerializeFixedValues(*this, values, count * 3, outSize);
}

int TTP_XYZ::SetValues(uint32_t n, const float* triples)
{
    DropValues();
    if (n > kMaxNumberValues || (n && !triples))
        return 1;
    float* copy = CopyFloats(triples, n * 3);
    if (!copy)
        return 1;
    values = copy;
    count = n;
    typeSignature = kXYZ;
    reserved = 0;
    size = 8 + 12 * n;
    return 0;
}

int TTP_XYZ::CopyTo(TTP_XYZ& other) const
{
    if (&other == this)
        return 0;
    other.DropValues();
    if (count && !values)
        return 1;
    float* copy = CopyFloats(values, count * 3);
    if (!copy)
        return 1;
    other.values = copy;
    other.count = count;
    other.typeSignature = typeSignature;
    other.reserved = reserved;
    other.size = size;
    return 0;
}

void TTP_XYZ::GetValue(uint32_t index, float out[3]) const
{
    const float* v = values && index < count ? values + 3 * index : kD50Fixed;
    for (int i = 0; i < 3; ++i)
        out[i] = v[i];
}

// ---- the media white ----

TTP_MediaWhite::TTP_MediaWhite()
{
    for (int i = 0; i < 3; ++i)
        pcsWhite[i] = kD50[i];
}

void TTP_MediaWhite::SetPcsWhite(float X, float Y, float Z)
{
    pcsWhite[0] = X;
    pcsWhite[1] = Y;
    pcsWhite[2] = Z;
}

void TTP_MediaWhite::GetPcsWhite(float out[3]) const
{
    for (int i = 0; i < 3; ++i)
        out[i] = pcsWhite[i];
}

namespace {

// Multiplies X, Y and Z of n four-float pixels by to / from, channel by channel; 1 when a divisor is 0.
int ScaleByWhites(float* pixels, int n, const float to[3], const float from[3])
{
    if (from[0] == 0 || from[1] == 0 || from[2] == 0)
        return 1;
    // With a media white Y of 0.9 and a PCS white Y of 1, going to absolute multiplies by 0.9, so
    // 0.5 becomes 0.45. The fourth float of each pixel is stepped over.
    const float ratio[3] = {to[0] / from[0], to[1] / from[1], to[2] / from[2]};
    for (int p = 0; p < n; ++p, pixels += 4)
        for (int c = 0; c < 3; ++c)
            pixels[c] *= ratio[c];
    return 0;
}

}  // namespace

int TTP_MediaWhite::RelativeToAbsolute(float* pixels, int n) const
{
    if (!values || count == 0 || !pixels)
        return 1;
    // values points at the first triple, which serves as the media white; further triples play no
    // part.
    return ScaleByWhites(pixels, n, values, pcsWhite);
}

int TTP_MediaWhite::AbsoluteToRelative(float* pixels, int n) const
{
    if (!values || count == 0 || !pixels)
        return 1;
    return ScaleByWhites(pixels, n, pcsWhite, values);
}

int TTP_MediaWhite::ClipToPcsWhite(float* pixels, int n) const
{
    // A zero white component is refused although nothing is divided here: its threshold would be
    // -0.0001, and every non-negative value in that channel would become 0.
    if (!values || count == 0 || !pixels || pcsWhite[0] == 0 || pcsWhite[1] == 0 || pcsWhite[2] == 0)
        return 1;
    // Components are tested independently. Against a white Y of 1, 0.99995 becomes 1 while 0.9998
    // stays as it is.
    for (int p = 0; p < n; ++p, pixels += 4)
        for (int c = 0; c < 3; ++c)
            if (pixels[c] > pcsWhite[c] - 0.0001f)
                pixels[c] = pcsWhite[c];
    return 0;
}

// Works like ClipToPcsWhite but against fixed D50, so it needs no media white. Null pixels are
// skipped and the result is still 0.
int ClampToD50(float* pixels, int n)
{
    static const float kLimit[3] = {0.9641f, 0.9999f, 0.8248f};
    for (int p = 0; pixels && p < n; ++p, pixels += 4)
        for (int c = 0; c < 3; ++c)
            if (pixels[c] > kLimit[c])
                pixels[c] = kD50[c];
    return 0;
}
