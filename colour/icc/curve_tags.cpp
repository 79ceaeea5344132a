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

// A parametric curve's function and its inverse for one value, in double, before the result is
// made finite: g, a, b, c, d, e, f as the type uses them (the others 0), and what the inverse
// works out once for every value.
struct ParaFunction {
    ParaFunction(uint16_t functionType, const float* q, uint32_t n) : type(functionType)
    {
        double* out[7] = {&g, &a, &b, &c, &d, &e, &f};
        for (uint32_t i = 0; i < 7; ++i)
            *out[i] = i < n ? q[i] : 0.0;
        start = -b / a;
        inverseGamma = 1.0 / g;
        // Where the power segment starts on the output side.
        knee = type == 3 ? std::pow(a * d + b, g) : std::pow(a * d + b, g) + e;
    }
    double Forward(double x) const
    {
        switch (type) {
        case 0:
            return std::pow(x, g);
        case 1:
            return x >= start ? std::pow(a * x + b, g) : 0.0;
        case 2:
            return x >= start ? std::pow(a * x + b, g) + c : c;
        case 3:
            return x >= d ? std::pow(a * x + b, g) : c * x;
        default:
            return x >= d ? std::pow(a * x + b, g) + e : c * x + f;
        }
    }
    double Inverse(double y) const
    {
        switch (type) {
        case 0:
            return std::pow(y, inverseGamma);
        case 1:
            return y != 0.0 ? (std::pow(y, inverseGamma) - b) / a : start;
        case 2:
            return y != c ? (std::pow(y - c, inverseGamma) - b) / a : start;
        case 3:
            return y >= knee ? (std::pow(y, inverseGamma) - b) / a : y / c;
        default:
            return y >= knee ? (std::pow(y - e, inverseGamma) - b) / a : (y - f) / c;
        }
    }

    uint16_t type;
    double g, a, b, c, d, e, f;
    double start, inverseGamma, knee;
};

} // namespace

// ---- 'curv' ----

// What the inverse works out from the entries before it searches them: their order, the
// bucket bounds and the table of whole values. Kept from call to call while the entries stay.
struct TTP_Curve::InverseSearch {
    int order = 0;
    bool haveBounds = false;
    uint32_t bounds[kInverseBuckets + 1];
    std::unique_ptr<uint16_t[]> beyond;
};

TTP_Curve::~TTP_Curve() { Reset(); }

void TTP_Curve::Reset()
{
    delete search;
    search = nullptr;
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
    // Without memory to keep it, the search is set up for this call alone.
    InverseSearch local;
    if (!search) {
        search = new (std::nothrow) InverseSearch;
        if (search)
            search->order = EntryOrder();
    }
    InverseSearch& kept = search ? *search : local;
    if (!search)
        kept.order = EntryOrder();
    const int order = kept.order;
    // Many values on a long ordered table: bounds per bucket first, so that each search covers
    // the few entries of its value's bucket.
    const bool bucketed = order != 0 && count > 64 && count_ >= 256;
    if (bucketed && !kept.haveBounds) {
        InverseBounds(order, kept.bounds);
        kept.haveBounds = true;
    }
    const uint32_t* bounds = kept.bounds;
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
    if (bucketed && !kept.beyond) {
        kept.beyond.reset(new (std::nothrow) uint16_t[kWholeValues]);
        if (kept.beyond)
            BeyondTable(order, kept.beyond.get());
    }
    const uint16_t* quick = bucketed ? kept.beyond.get() : nullptr;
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

namespace {

// A device value of each 8-bit code.
struct CodeValues {
    constexpr CodeValues()
    {
        for (int k = 0; k < 256; ++k)
            v[k] = k == 0 ? 0.0f : k == 255 ? 1.0f : float(k / 255.0);
    }
    float v[256] = {};
};
constexpr CodeValues kValueOfCode;

} // namespace

// The 8-bit device codes (DeviceCode8) of a parametric curve's inverse, as cells: intervals of
// values that all have one code. A monotone inverse followed by the codes is a step function,
// so a value inside a cell has the cell's code without a power being taken; values in the
// narrow gaps between cells, where the code changes, and values beyond kReach are inverted as
// they always are.
//
// A cell is trusted only once the inverse itself has been worked out at both its ends. Inside
// a cell the function is one formula, monotone on its whole width: no cell holds a point where
// the inverse changes formula (the knee, the value the inverse takes apart) or where a power's
// base changes sign. So the exact inverse of every value inside lies between the exact inverses
// of the ends, and the computed one within far less than kGuard of that. The cell's code is that
// of both ends moved kGuard either way, so every value inside computes to that code.
class ParaCodeCells {
public:
    // False when the curve's parameters are outside the ranges the argument above was made for
    // (the caller inverts every value then), or memory is short.
    bool Build(const ParaFunction& fn);
    // The code of y, or -1 when y is not inside a cell.
    int CodeOf(float y) const
    {
        if (y >= bucketLow && y <= bucketHigh) {
            uint32_t bucket = uint32_t((double(y) - bucketLow) * scale);
            if (bucket >= kBuckets)
                bucket = kBuckets - 1;
            // Most buckets lie inside one cell and give its code; the others name the cell
            // where a walk starts.
            const uint32_t entry = buckets[bucket];
            return entry & kWalk ? Walk(y, entry & ~kWalk) : int(entry);
        }
        // Below and above the buckets: the few cells of the lowest and the highest code, most
        // values in the lowest cell or the highest.
        if (count == 0)
            return -1;
        const Cell& end = y < bucketLow ? cells[0] : cells[count - 1];
        if (end.lo <= y && y <= end.hi)
            return end.code;
        if (y < bucketLow)
            return y >= float(-kReach) ? Walk(y, 0) : -1;
        return y <= float(kReach) ? Walk(y, count - 1) : -1;
    }
    // A device value with code k: what a value of a cell becomes.
    static float ValueOfCode(int k) { return kValueOfCode.v[k]; }

private:
    // Distance in the inverse's results from a code's edge that covers the rounding of the
    // computed inverse (a few units in 1e-9 for the parameters Build accepts) and of the
    // conversion to float.
    static constexpr double kGuard = 1e-6;
    // Values and results of at most this size are those the argument above holds for.
    static constexpr double kLargest = 1e6;
    // The cells reach this far either side of 0; a profile's values lie well inside.
    static constexpr double kReach = 64.0;
    static constexpr uint32_t kMaxCells = 256 + 8;
    static constexpr uint32_t kBuckets = 8192;
    static constexpr uint32_t kWalk = 0x8000;

    struct Cell {
        float lo, hi;
        int code;
    };

    // The cells themselves decide, from cell j on, whichever way y lies.
    int Walk(float y, uint32_t j) const
    {
        while (j > 0 && cells[j - 1].hi >= y)
            --j;
        while (j < count && cells[j].hi < y)
            ++j;
        return j < count && cells[j].lo <= y ? cells[j].code : -1;
    }
    static int CodeOfResult(double x) { return DeviceCode8(float(x)); }
    // The code every value of [lo, hi] has, or -1 when that cannot be shown.
    int CellCode(const ParaFunction& fn, float lo, float hi) const;
    void Add(const ParaFunction& fn, float lo, float hi);
    void AddBetweenSpecials(const ParaFunction& fn, float lo, float hi);

    Cell cells[kMaxCells];
    uint32_t count = 0;
    double specials[2] = {};
    int specialCount = 0;
    float bucketLow = 0.0f, bucketHigh = -1.0f;
    double scale = 0.0;
    std::unique_ptr<uint16_t[]> buckets;
};

int ParaCodeCells::CellCode(const ParaFunction& fn, float lo, float hi) const
{
    const double xl = fn.Inverse(lo), xh = fn.Inverse(hi);
    // A power of a negative base with a fractional exponent: not a number across the whole
    // cell (the base keeps its sign in a cell), which the curve makes 0.
    if (std::isnan(xl) && std::isnan(xh))
        return 0;
    if (!(std::fabs(xl) <= kLargest && std::fabs(xh) <= kLargest))
        return -1;
    const int k = CodeOfResult(xl - kGuard);
    if (CodeOfResult(xl + kGuard) != k || CodeOfResult(xh - kGuard) != k ||
        CodeOfResult(xh + kGuard) != k)
        return -1;
    return k;
}

void ParaCodeCells::Add(const ParaFunction& fn, float lo, float hi)
{
    // Cells stay in order and apart; one that would not is left out, and its values inverted.
    if (!(lo <= hi) || count == kMaxCells || (count && !(lo > cells[count - 1].hi)))
        return;
    const int code = CellCode(fn, lo, hi);
    if (code >= 0)
        cells[count++] = {lo, hi, code};
}

namespace {

// The largest float below s and the smallest above it.
float FloatBelow(double s)
{
    float v = float(s);
    return double(v) < s ? v : std::nextafter(v, -std::numeric_limits<float>::infinity());
}
float FloatAbove(double s)
{
    float v = float(s);
    return double(v) > s ? v : std::nextafter(v, std::numeric_limits<float>::infinity());
}

} // namespace

void ParaCodeCells::AddBetweenSpecials(const ParaFunction& fn, float lo, float hi)
{
    for (int i = 0; i < specialCount && lo <= hi; ++i) {
        const double s = specials[i];
        if (double(lo) <= s && s <= double(hi)) {
            Add(fn, lo, FloatBelow(s));
            lo = FloatAbove(s);
        }
    }
    Add(fn, lo, hi);
}

bool ParaCodeCells::Build(const ParaFunction& fn)
{
    if (fn.type > 4 || !(fn.g > 0.0) || !(fn.inverseGamma <= 64.0))
        return false;
    if (fn.type >= 1 && !(fn.a > 0.0 && std::fabs(fn.b) / fn.a <= kLargest))
        return false;
    if (fn.type >= 3 && !(fn.c > 0.0 && std::fabs(fn.f) / fn.c <= kLargest && std::fabs(fn.e) <= kLargest))
        return false;
    // Where the inverse changes formula and where a power's base changes sign.
    specialCount = 0;
    const auto special = [&](double s) {
        if (std::isfinite(s))
            specials[specialCount++] = s;
    };
    switch (fn.type) {
    case 0:
    case 1:
        special(0.0);
        break;
    case 2:
        special(fn.c);
        break;
    case 3:
        special(0.0);
        special(fn.knee);
        break;
    default:
        special(fn.e);
        special(fn.knee);
        break;
    }
    if (specialCount == 2 && specials[1] < specials[0])
        std::swap(specials[0], specials[1]);
    buckets.reset(new (std::nothrow) uint16_t[kBuckets]);
    if (!buckets)
        return false;

    // Cell k reaches from just above the edge where code k starts to just below the edge where
    // k + 1 starts; the forward curve says where those edges lie, the inverse checks it.
    const auto edge = [&](int k, double side) {
        const double y = fn.Forward((k - 0.5) / 255.0 + side);
        return float(std::min(std::max(y, -kReach), kReach));
    };
    count = 0;
    for (int k = 0; k <= 255; ++k) {
        const float lo = k == 0 ? float(-kReach) : edge(k, 2 * kGuard);
        const float hi = k == 255 ? float(kReach) : edge(k + 1, -2 * kGuard);
        AddBetweenSpecials(fn, lo, hi);
    }
    // The buckets cover the values of the codes between the lowest and the highest.
    bucketLow = edge(1, -2 * kGuard);
    bucketHigh = edge(255, 2 * kGuard);
    if (!(bucketLow < bucketHigh)) {
        bucketLow = 0.0f;
        bucketHigh = -1.0f;
        return true;
    }
    scale = double(kBuckets) / (double(bucketHigh) - double(bucketLow));
    const double width = (double(bucketHigh) - double(bucketLow)) / double(kBuckets);
    // A value lands in its bucket through rounded arithmetic, so a bucket's code is only given
    // when the cell reaches a margin, far wider than that rounding, beyond both its ends.
    const double margin = 1e-9 * (std::fabs(double(bucketLow)) + std::fabs(double(bucketHigh)) + width);
    uint32_t j = 0;
    for (uint32_t b = 0; b < kBuckets; ++b) {
        const double at = double(bucketLow) + double(b) * width;
        while (j < count && double(cells[j].hi) < at)
            ++j;
        const bool whole = j < count && double(cells[j].lo) <= at - margin &&
                           at + width + margin <= double(cells[j].hi);
        buckets[b] = uint16_t(whole ? uint32_t(cells[j].code) : (kWalk | j));
    }
    return true;
}

TTP_ParaCurve::~TTP_ParaCurve() { Reset(); }

void TTP_ParaCurve::Reset()
{
    delete codeCells;
    codeCells = nullptr;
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
    const ParaFunction fn(functionType, parameters, parameterCount);
    auto curve = [&](float in) { return Finite(fn.Forward(in)); };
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
    const ParaFunction fn(functionType, parameters, parameterCount);
    if (functionType >= 2 && fn.g == 0.0)
        return 0;
    // Values to invert come from a matrix and seldom repeat: no memo.
    float* p = values;
    for (int i = 0; i < count; ++i, p = StepFloats(p, stride))
        *p = Finite(fn.Inverse(*p));
    return 0;
}

int TTP_ParaCurve::InverseToCodes(float* values, int count, int stride)
{
    // Finding the cells takes about a thousand powers: worth it only for many values.
    constexpr int kFewValues = 4096;
    if (!values || functionType > 4 || !parameters || parameterCount < ParameterCount(functionType) ||
        stride <= 0 || (!codeCells && count < kFewValues))
        return Inverse(values, count, stride);
    const ParaFunction fn(functionType, parameters, parameterCount);
    if (functionType >= 2 && fn.g == 0.0)
        return 0;
    if (!codeCells) {
        codeCells = new (std::nothrow) ParaCodeCells;
        if (codeCells && !codeCells->Build(fn)) {
            delete codeCells;
            codeCells = nullptr;
        }
        // Curves the cells are not for, or no memory: every value is inverted, every call.
        if (!codeCells)
            return Inverse(values, count, stride);
    }
    float* p = values;
    for (int i = 0; i < count; ++i, p += stride) {
        const int code = codeCells->CodeOf(*p);
        *p = code >= 0 ? ParaCodeCells::ValueOfCode(code) : Finite(fn.Inverse(*p));
    }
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

bool TTP_ParaCurve::SameFunction(const TTP_ParaCurve& other) const
{
    if (functionType != other.functionType || parameterCount != other.parameterCount)
        return false;
    for (uint32_t i = 0; i < parameterCount; ++i)
        if (!parameters || !other.parameters || parameters[i] != other.parameters[i])
            return false;
    return true;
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

int TTP_CurveHolder::InverseToCodes(float* values, int count, int stride)
{
    TTP_CurveBase* held = GetCurve();
    return held ? held->InverseToCodes(values, count, stride) : 1;
}
