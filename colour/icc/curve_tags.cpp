#include "curve_tags.h"

#include "colour_encoding.h"
#include "icc_numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kCurv = IccSignature("curv");
constexpr uint32_t kPara = IccSignature("para");

// A curve result that is not a number (a negative value under a fractional power, a division by
// a zero parameter) would travel on into matrices and tables; it becomes 0 instead.
// A result too large for a float is as useless as an infinite one: both become 0.
inline float Finite(double y)
{
    return std::fabs(y) <= double(std::numeric_limits<float>::max()) ? float(y) : 0.0f;
}

// g, a, b, c, d, e, f of a parametric curve; those its type does not use are 0.
struct Parameters {
    Parameters(const float* q, uint32_t n)
    {
        double* out[7] = {&g, &a, &b, &c, &d, &e, &f};
        for (uint32_t i = 0; i < 7; ++i)
            *out[i] = i < n ? q[i] : 0.0;
    }
    double g, a, b, c, d, e, f;
};

} // namespace

// ---- 'curv' ----

TTP_Curve::~TTP_Curve() { std::free(entries); }

void TTP_Curve::Reset()
{
    std::free(entries);
    entries = nullptr;
    count = 0;
    gamma = 0.0f;
    typeSignature = 0;
    reserved = 0;
    size = 0;
}

uint32_t TTP_Curve::Read(const uint8_t* data, int fd, uint32_t tagSize)
{
    Reset();
    TagReader r(data, fd, tagSize);
    uint32_t sig, res, n;
    if (!r.U32(sig) || sig != kCurv || !r.U32(res) || !r.U32(n))
        return 0;
    // The entries must lie inside the tag: a short tag claiming many entries is damaged.
    if (n > kMaxCurveEntries || !r.Fits(uint64_t(n) * 2))
        return 0;
    uint16_t* table = nullptr;
    if (n) {
        table = static_cast<uint16_t*>(std::malloc(size_t(n) * 2));
        if (!table || !r.Bytes(table, n * 2)) {
            std::free(table);
            return 0;
        }
        for (uint32_t i = 0; i < n; ++i)
            ByteSwap16(&table[i]);
    }
    entries = table;
    count = n;
    if (n == 1)
        gamma = float(entries[0]) / 256.0f;
    typeSignature = sig;
    reserved = res;
    size = 12 + 2 * n;
    return size;
}

uint8_t* TTP_Curve::Serialize(uint32_t* outSize)
{
    if (outSize)
        *outSize = 0;
    if (typeSignature != kCurv || (count && !entries))
        return nullptr;
    const uint32_t bytes = 12 + 2 * count;
    auto* buffer = static_cast<uint8_t*>(std::malloc(bytes));
    if (!buffer)
        return nullptr;
    uint8_t* p = buffer + WriteTypeHeader(buffer);
    p = PutBigEndian32(p, count);
    for (uint32_t i = 0; i < count; ++i)
        p = PutBigEndian16(p, entries[i]);
    if (outSize)
        *outSize = bytes;
    return buffer;
}

int TTP_Curve::WriteToFile(const char* path) { return WriteSerializedToFile(*this, path); }

float TTP_Curve::ForwardOne(float v) const
{
    if (count == 0)
        return v;
    if (count == 1)
        return Finite(std::pow(double(v), double(gamma)));
    // The tests come before the conversion to an index, so NaN and huge values never reach it.
    const float x = float(count - 1) * v;
    float y;
    if (!(x > 0.0f))
        y = entries[0];
    else if (x >= float(count - 1))
        y = entries[count - 1];
    else {
        const uint32_t i = uint32_t(x);
        const float f = x - float(i);
        y = float(entries[i]) + f * (float(entries[i + 1]) - float(entries[i]));
    }
    return y / 65535.0f;
}

int TTP_Curve::EntryOrder() const
{
    if (count < 4)
        return 0;
    bool rises = true, falls = true;
    for (uint32_t i = 2; i + 1 < count; ++i) {
        rises = rises && entries[i] >= entries[i - 1];
        falls = falls && entries[i] <= entries[i - 1];
    }
    return rises ? 1 : falls ? -1 : 0;
}

namespace {

constexpr uint32_t kBucketShift = 6;  // 65,536 values in TTP_Curve::kInverseBuckets buckets

} // namespace

// For a rising table, bounds[b] is the first of entries 1 .. n-2 at or above b * 64; for a
// falling one the first at or below it. The entry that splits the table at a value of bucket b
// then lies between bounds[b] and bounds[b + 1].
void TTP_Curve::InverseBounds(int order, uint32_t* bounds) const
{
    // Taken in the table's order, each bound lies at or after the one before: one pass, up
    // the buckets for a rising table and down them for a falling one.
    const uint16_t* at = entries + 1;
    const uint16_t* hi = entries + count - 1;
    for (uint32_t i = 0; i <= kInverseBuckets; ++i) {
        const uint32_t b = order > 0 ? i : kInverseBuckets - i;
        const uint32_t v = b << kBucketShift;
        if (order > 0)
            while (at < hi && *at < v)
                ++at;
        else
            while (at < hi && *at > v)
                ++at;
        bounds[b] = uint32_t(at - entries);
    }
}

// The entry among 1 .. n-2 nearest to a, the lowest index winning a tie. Entries below a lie
// at exact float distances from it and entries above at distances that grow with the entry, so
// on an ordered table the nearest is the first entry of the run next to a on one side or the
// other, and binary searches find it with the same answer the full scan gives.
uint32_t TTP_Curve::NearestEntry(float a, int order, const uint32_t* bounds) const
{
    const uint32_t first = 1, last = count - 2;
    const auto dist = [&](uint32_t i) { return std::fabs(a - float(entries[i])); };
    if (order == 0) {
        uint32_t k = first;
        float best = dist(first);
        for (uint32_t i = first + 1; i <= last; ++i) {
            const float d = dist(i);
            if (d < best) {
                best = d;
                k = i;
            }
        }
        return k;
    }
    const uint16_t* lo = entries + first;
    const uint16_t* hi = entries + last + 1;
    // `split`: the first entry on a's far side (at or above a rising, at or below a falling),
    // searched inside the bucket's bounds when there are any.
    const uint16_t* from = lo;
    const uint16_t* to = hi;
    if (bounds) {
        const uint32_t b = uint32_t(a) >> kBucketShift;
        from = entries + (order > 0 ? bounds[b] : bounds[b + 1]);
        to = entries + (order > 0 ? bounds[b + 1] : bounds[b]);
    }
    const uint16_t* split = order > 0
        ? std::partition_point(from, to, [&](uint16_t e) { return float(e) < a; })
        : std::partition_point(from, to, [&](uint16_t e) { return float(e) > a; });
    if (split == lo)
        return first;
    // The run of the last entry before the split starts at its first equal entry.
    const uint16_t before = split[-1];
    const uint16_t* run = split - 1;
    if (run > lo && run[-1] == before)
        run = order > 0 ? std::lower_bound(lo, run, before)
                        : std::lower_bound(lo, run, before, [](uint16_t e, uint16_t v) { return e > v; });
    const uint32_t near = uint32_t(run - entries);
    if (split == hi)
        return near;
    const uint32_t far = uint32_t(split - entries);
    return dist(far) < dist(near) ? far : near;
}

float TTP_Curve::InverseOne(float v, int order, const uint32_t* bounds) const
{
    if (count == 0)
        return v;
    if (count == 1)
        return Finite(std::pow(double(v), 1.0 / double(gamma)));
    return InverseAt(InverseArgument(v), order, bounds);
}

float TTP_Curve::InverseArgument(float v)
{
    float a = v * 65535.0f;
    if (!(a > 0.0f))
        a = 0.0f;
    if (a > 65535.0f)
        a = 65535.0f;
    return a;
}

// The segment whose line inverts a: the nearer neighbour's of the entry nearest to a.
uint32_t TTP_Curve::SearchSegment(float a, int order, const uint32_t* bounds) const
{
    const uint32_t k = NearestEntry(a, order, bounds);
    uint32_t j = std::fabs(a - float(entries[k + 1])) < std::fabs(a - float(entries[k - 1])) ? k : k - 1;
    // The nearer neighbour does not always bound a: just past an entry whose lower
    // neighbour is close and whose upper one is far, a lies in the upper segment. The
    // segment that holds a is used, so the inverse never extrapolates inside the table.
    const auto holds = [&](uint32_t s) {
        const float lo = std::min(entries[s], entries[s + 1]);
        const float hi = std::max(entries[s], entries[s + 1]);
        return a >= lo && a <= hi;
    };
    const uint32_t other = j == k ? k - 1 : k;
    if (!holds(j) && holds(other))
        j = other;
    return j;
}

// For a rising table, beyond[v] is the first of entries 1 .. n-2 at or above v (n - 1 when
// none is), v = 0 .. 65536; for a falling one the first at or below it.
void TTP_Curve::BeyondTable(int order, uint16_t* beyond) const
{
    const uint32_t last = count - 1;
    if (order > 0) {
        uint32_t v = 0;
        for (uint32_t i = 1; i < last; ++i)
            if (uint32_t(entries[i]) + 1 > v) {
                std::fill(beyond + v, beyond + entries[i] + 1, uint16_t(i));
                v = uint32_t(entries[i]) + 1;
            }
        std::fill(beyond + v, beyond + kWholeValues, uint16_t(last));
    } else {
        uint32_t v = kWholeValues;
        for (uint32_t i = 1; i < last; ++i)
            if (entries[i] < v) {
                std::fill(beyond + entries[i], beyond + v, uint16_t(i));
                v = entries[i];
            }
        std::fill(beyond, beyond + v, uint16_t(last));
    }
}

// Most values of an ordered table lie strictly inside a segment s whose ends both change
// against their outer neighbours (e[s-1] < e[s] < a < e[s+1] <= e[s+2] rising). The nearest
// entry is then s or s + 1, and whichever neighbour it prefers, only segment s holds a: the
// search would answer s. The table proposes s, the entries confirm it; 0 (never such a
// segment) when they do not.
inline uint32_t TTP_Curve::QuickSegment(float a, int order, const uint16_t* beyond) const
{
    const uint16_t* e = entries;
    const uint32_t t = uint32_t(a);
    uint32_t s;
    if (order > 0) {
        // Entries are whole: the first above a is the first at or above trunc(a) + 1.
        s = uint32_t(beyond[t + 1]) - 1;
        if (s < 1 || s + 2 >= count || !(e[s - 1] < e[s] && float(e[s]) < a && a < float(e[s + 1]) &&
                                         e[s + 1] <= e[s + 2]))
            return 0;
    } else {
        // The first below a is the first at or below a - 1 for a whole a, trunc(a) otherwise.
        const uint32_t w = float(t) == a ? t - 1 : t;
        if (w >= kWholeValues)
            return 0;
        s = uint32_t(beyond[w]) - 1;
        if (s < 1 || s + 2 >= count || !(e[s - 1] > e[s] && float(e[s]) > a && a > float(e[s + 1]) &&
                                         e[s + 1] >= e[s + 2]))
            return 0;
    }
    return s;
}

inline uint32_t TTP_Curve::SegmentOf(float a, int order, const uint32_t* bounds,
                                     const uint16_t* beyond) const
{
    if (count <= 2)
        return 0;
    const uint32_t j = order != 0 && beyond ? QuickSegment(a, order, beyond) : 0;
    return j ? j : SearchSegment(a, order, bounds);
}

inline float TTP_Curve::InverseOnSegment(float a, uint32_t j) const
{
    const float d = float(entries[j + 1]) - float(entries[j]);
    float x = float(j);
    x += std::fabs(d) >= 0.00001f ? (a - float(entries[j])) / d : a - float(entries[j]);
    // Outside the range of the table (a curve that does not reach 0 or 65535, or a flat
    // segment) the segment's line would leave 0..1; the inverse of a 0..1 curve stays in it.
    float y = x / float(count - 1);
    if (!(y > 0.0f))
        y = 0.0f;
    if (y > 1.0f)
        y = 1.0f;
    return y;
}

float TTP_Curve::InverseAt(float a, int order, const uint32_t* bounds) const
{
    return InverseOnSegment(a, SegmentOf(a, order, bounds, nullptr));
}

int TTP_Curve::Forward(float* values, int count_, int stride)
{
    if (!values)
        return 1;
    float* p = values;
    for (int i = 0; i < count_; ++i, p = StepFloats(p, stride))
        *p = ForwardOne(*p);
    return 0;
}

int TTP_Curve::Inverse(float* values, int count_, int stride)
{
    if (!values)
        return 1;
    const int order = EntryOrder();
    // Many values on a long ordered table: bounds per bucket first, so that each search covers
    // the few entries of its value's bucket.
    uint32_t bounds[kInverseBuckets + 1];
    const bool bucketed = order != 0 && count > 64 && count_ >= 256;
    if (bucketed)
        InverseBounds(order, bounds);
    float* p = values;
    // A stride that does not step applies the inverse again and again to one value.
    if (count < 2 || count_ < 16 || stride <= 0) {
        for (int i = 0; i < count_; ++i, p = StepFloats(p, stride))
            *p = InverseOne(*p, order, bucketed ? bounds : nullptr);
        return 0;
    }
    // Values outside 0..1 are limited to its ends, and on a grid that reaches out of the
    // destination's gamut a good part of them does: their segments are found once. The
    // segments of a batch are found before its values are worked out, so that the divisions
    // of one value do not wait on the search of the next.
    const uint32_t* b = bucketed ? bounds : nullptr;
    // Without memory for the table every value is searched; the answers are the same.
    std::unique_ptr<uint16_t[]> beyond;
    if (bucketed) {
        beyond.reset(new (std::nothrow) uint16_t[kWholeValues]);
        if (beyond)
            BeyondTable(order, beyond.get());
    }
    const uint16_t* quick = beyond.get();
    const uint32_t atBottom = SegmentOf(0.0f, order, b, quick);
    const uint32_t atTop = SegmentOf(65535.0f, order, b, quick);
    constexpr int kBatch = 64;
    float args[kBatch];
    uint32_t segments[kBatch];
    for (int done = 0; done < count_; done += kBatch) {
        const int batch = count_ - done < kBatch ? count_ - done : kBatch;
        const float* in = p;
        for (int i = 0; i < batch; ++i, in += stride) {
            const float a = InverseArgument(*in);
            args[i] = a;
            segments[i] = a == 0.0f ? atBottom : a == 65535.0f ? atTop : SegmentOf(a, order, b, quick);
        }
        for (int i = 0; i < batch; ++i, p += stride)
            *p = InverseOnSegment(args[i], segments[i]);
    }
    return 0;
}

void TTP_Curve::Dump(FILE* out)
{
    if (!out)
        return;
    char sig[5];
    SignatureToText(typeSignature, sig);
    std::fprintf(out, "--------------------\n");
    std::fprintf(out, "-- TTP_Curve Dump --\n");
    std::fprintf(out, "--------------------\n");
    std::fprintf(out, "signature  = %s:%X\n", sig, typeSignature);
    std::fprintf(out, "cntCurve   = %d\n", int(count));
    std::fprintf(out, "Curve Data = \n");
    for (uint32_t i = 0; i < count && entries; ++i)
        std::fprintf(out, "[%d]=%d ", int(i), int(entries[i]));
    std::fprintf(out, "\ngamma=%f\n", double(gamma));
}

int TTP_Curve::SetTable(const NumTable16& table)
{
    Reset();
    const int32_t n = table.GetCount();
    if (n < 0)
        return 1;
    uint16_t* copy = nullptr;
    if (n > 0) {
        copy = static_cast<uint16_t*>(std::malloc(size_t(n) * 2));
        if (!copy)
            return 1;
        for (int32_t i = 0; i < n; ++i)
            copy[i] = uint16_t(table.GetInt(i));
    }
    entries = copy;
    count = uint32_t(n);
    if (count == 1)
        gamma = float(entries[0]) / 256.0f;
    typeSignature = kCurv;
    size = 12 + 2 * count;
    return 0;
}

int TTP_Curve::CopyTo(TTP_Curve& other) const
{
    if (&other == this)
        return 0;
    other.Reset();
    uint16_t* copy = nullptr;
    if (count) {
        copy = static_cast<uint16_t*>(std::malloc(size_t(count) * 2));
        if (!copy || !entries) {
            std::free(copy);
            return 1;
        }
        std::memcpy(copy, entries, size_t(count) * 2);
    }
    other.entries = copy;
    other.count = count;
    other.gamma = gamma;
    other.typeSignature = typeSignature;
    other.size = size;
    return 0;
}

// ---- 'para' ----

TTP_ParaCurve::~TTP_ParaCurve() { std::free(parameters); }

void TTP_ParaCurve::Reset()
{
    std::free(parameters);
    parameters = nullptr;
    parameterCount = 0;
    functionType = kNoFunction;
    typeSignature = 0;
    reserved = 0;
    size = 0;
}

uint32_t TTP_ParaCurve::ParameterCount(uint16_t type)
{
    static constexpr uint32_t kCounts[5] = {1, 3, 4, 5, 7};
    return type < 5 ? kCounts[type] : 0;
}

uint32_t TTP_ParaCurve::Read(const uint8_t* data, int fd, uint32_t tagSize)
{
    Reset();
    TagReader r(data, fd, tagSize);
    uint32_t sig, res;
    uint16_t type, res16;
    if (!r.U32(sig) || sig != kPara || !r.U32(res) || !r.U16(type) || !r.U16(res16))
        return 0;
    const uint32_t n = ParameterCount(type);
    if (n == 0 || !r.Fits(uint64_t(n) * 4))
        return 0;
    auto* values = static_cast<float*>(std::malloc(n * sizeof(float)));
    if (!values)
        return 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!r.S15Fixed16(values[i])) {
            std::free(values);
            return 0;
        }
    }
    parameters = values;
    parameterCount = n;
    functionType = type;
    typeSignature = sig;
    reserved = res;
    size = 12 + 4 * n;
    return size;
}

int TTP_ParaCurve::WriteToFile(const char* path) { return WriteBlockToFile(path, nullptr, 0); }

uint8_t* TTP_ParaCurve::Serialize(uint32_t* outSize)
{
    if (outSize)
        *outSize = 0;
    return nullptr;
}

namespace {

// The last few inputs a curve was given and what it made of them. A curve sampled over a grid
// sees each grid value again and again; a value found here is the very value computed before,
// so the results do not change, only the pow calls go.
class CurveMemo {
public:
    template <typename F>
    float Get(float x, F compute)
    {
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        Entry& e = entries_[(bits ^ (bits >> 11) ^ (bits >> 19)) & (kEntries - 1)];
        if (e.used && e.bits == bits)
            return e.value;
        e = {bits, compute(x), true};
        return e.value;
    }

private:
    static constexpr uint32_t kEntries = 64;
    struct Entry {
        uint32_t bits = 0;
        float value = 0.0f;
        bool used = false;
    };
    Entry entries_[kEntries];
};

} // namespace

int TTP_ParaCurve::Forward(float* values, int count, int stride)
{
    if (!values || functionType > 4 || !parameters || parameterCount < ParameterCount(functionType))
        return 1;
    const Parameters q(parameters, parameterCount);
    const double g = q.g, a = q.a, b = q.b, c = q.c, d = q.d, e = q.e, f = q.f;
    const double start = -b / a;
    const uint16_t type = functionType;
    auto curve = [&](float in) {
        const double x = in;
        double y;
        switch (type) {
        case 0:
            y = std::pow(x, g);
            break;
        case 1:
            y = x >= start ? std::pow(a * x + b, g) : 0.0;
            break;
        case 2:
            y = x >= start ? std::pow(a * x + b, g) + c : c;
            break;
        case 3:
            y = x >= d ? std::pow(a * x + b, g) : c * x;
            break;
        default:
            y = x >= d ? std::pow(a * x + b, g) + e : c * x + f;
            break;
        }
        return Finite(y);
    };
    CurveMemo memo;
    float* p = values;
    for (int i = 0; i < count; ++i, p = StepFloats(p, stride))
        *p = memo.Get(*p, curve);
    return 0;
}

int TTP_ParaCurve::Inverse(float* values, int count, int stride)
{
    if (!values || functionType > 4 || !parameters || parameterCount < ParameterCount(functionType))
        return 1;
    const Parameters q(parameters, parameterCount);
    if (functionType >= 2 && q.g == 0.0)
        return 0;
    const double g = q.g, a = q.a, b = q.b, c = q.c, d = q.d, e = q.e, f = q.f;
    const double inverseGamma = 1.0 / g, start = -b / a;
    // Where the power segment starts on the output side: the same for every value.
    const double knee = functionType == 3 ? std::pow(a * d + b, g) : std::pow(a * d + b, g) + e;
    const uint16_t type = functionType;
    auto curve = [&](float out) {
        const double y = out;
        double x;
        switch (type) {
        case 0:
            x = std::pow(y, inverseGamma);
            break;
        case 1:
            x = y != 0.0 ? (std::pow(y, inverseGamma) - b) / a : start;
            break;
        case 2:
            x = y != c ? (std::pow(y - c, inverseGamma) - b) / a : start;
            break;
        case 3:
            x = y >= knee ? (std::pow(y, inverseGamma) - b) / a : y / c;
            break;
        default:
            x = y >= knee ? (std::pow(y - e, inverseGamma) - b) / a : (y - f) / c;
            break;
        }
        return Finite(x);
    };
    // Values to invert come from a matrix and seldom repeat: no memo.
    float* p = values;
    for (int i = 0; i < count; ++i, p = StepFloats(p, stride))
        *p = curve(*p);
    return 0;
}

void TTP_ParaCurve::Dump(FILE* out)
{
    if (!out)
        return;
    char sig[5];
    SignatureToText(typeSignature, sig);
    std::fprintf(out, "------------------------\n");
    std::fprintf(out, "-- TTP_ParaCurve Dump --\n");
    std::fprintf(out, "------------------------\n");
    std::fprintf(out, "signature      = %s:%X\n", sig, typeSignature);
    std::fprintf(out, "functionType   = %d\n", int(functionType));
    std::fprintf(out, "parameters     =\n");
    for (uint32_t i = 0; i < parameterCount && parameters; ++i)
        std::fprintf(out, "[%d] %f ", int(i), double(parameters[i]));
}

int TTP_ParaCurve::CopyTo(TTP_ParaCurve& other) const
{
    if (&other == this)
        return 0;
    other.Reset();
    float* copy = nullptr;
    if (parameterCount) {
        copy = static_cast<float*>(std::malloc(parameterCount * sizeof(float)));
        if (!copy || !parameters) {
            std::free(copy);
            return 1;
        }
        std::memcpy(copy, parameters, parameterCount * sizeof(float));
    }
    other.parameters = copy;
    other.parameterCount = parameterCount;
    other.functionType = functionType;
    other.typeSignature = typeSignature;
    other.size = size;
    return 0;
}

// ---- the holder ----

void TTP_CurveHolder::Clear()
{
    delete curve;
    delete para;
    curve = nullptr;
    para = nullptr;
}

uint32_t TTP_CurveHolder::Read(const uint8_t* data, int fd, uint32_t tagSize)
{
    Clear();
    const uint32_t type = PeekTypeSignature(data, fd, tagSize);
    uint32_t got = 0;
    if (type == kCurv) {
        curve = new (std::nothrow) TTP_Curve;
        got = curve ? curve->Read(data, fd, tagSize) : 0;
    } else if (type == kPara) {
        para = new (std::nothrow) TTP_ParaCurve;
        got = para ? para->Read(data, fd, tagSize) : 0;
    }
    if (got == 0)
        Clear();
    return got;
}

int TTP_CurveHolder::SetTable(const NumTable16& table)
{
    Clear();
    curve = new (std::nothrow) TTP_Curve;
    if (!curve || curve->SetTable(table)) {
        Clear();
        return 1;
    }
    return 0;
}

int TTP_CurveHolder::CopyTo(TTP_CurveHolder& other) const
{
    if (&other == this)
        return 0;
    other.Clear();
    if (curve) {
        other.curve = new (std::nothrow) TTP_Curve;
        if (!other.curve || curve->CopyTo(*other.curve)) {
            other.Clear();
            return 1;
        }
    } else if (para) {
        other.para = new (std::nothrow) TTP_ParaCurve;
        if (!other.para || para->CopyTo(*other.para)) {
            other.Clear();
            return 1;
        }
    }
    return 0;
}

int TTP_CurveHolder::Forward(float* values, int count, int stride)
{
    TTP_CurveBase* held = GetCurve();
    return held ? held->Forward(values, count, stride) : 1;
}

int TTP_CurveHolder::Inverse(float* values, int count, int stride)
{
    TTP_CurveBase* held = GetCurve();
    return held ? held->Inverse(values, count, stride) : 1;
}
