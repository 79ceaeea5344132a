/*
 * Reads, evaluates, builds and writes ICC lookup-table tags, and converts pixels between colour
 * values and table sample units. TTP_Lut handles lut8 and lut16: it encodes a pixel to sample
 * units, runs input curves, grid and output curves, then decodes. TTP_LutAB handles the 'mAB ' and
 * 'mBA ' types, whose stages work on 0..1 values and may each be absent. TTP_LutHolder picks the
 * class from the tag signature, owns the one table and forwards calls to it. Pixels are four
 * floats each and are changed in place; a table must be read or initialised before it evaluates
 * anything.
 */
#include "lut_tags.h"

#include "colour_encoding.h"
#include "icc_numbers.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

constexpr uint32_t kLab = IccSignature("Lab ");
constexpr uint32_t kXYZ = IccSignature("XYZ ");
constexpr uint32_t kRGB = IccSignature("RGB ");
constexpr uint32_t kCMY = IccSignature("CMY ");
constexpr uint32_t kCMYK = IccSignature("CMYK");
constexpr uint32_t kGRAY = IccSignature("GRAY");
constexpr uint32_t kMft1 = IccSignature("mft1");
constexpr uint32_t kMft2 = IccSignature("mft2");
constexpr uint32_t kMAB = IccSignature("mAB ");
constexpr uint32_t kMBA = IccSignature("mBA ");

float MaxFor(int precision) { return precision == 1 ? 255.0f : 65535.0f; }

// One value clamped into 0..max; NaN counts as the low end so it can never reach an index.
float EncodeDevice(float v, float max)
{
    if (v >= 1.0f)
        return max;
    if (v > 0.0f)
        return float(double(v) * double(max));
    return 0.0f;
}

// Lab L or a/b into sample units: low at or below lo (and NaN), max at or above hi, else
// (v + shift) x factor.
float EncodeLabValue(float v, float lo, float hi, double shift, double factor, float max)
{
    if (!(v > lo))
        return 0.0f;
    if (v >= hi)
        return max;
    return float((double(v) + shift) * factor);
}

// The comparisons are strict and NaN fails them, so such a pixel goes through the table. Any space
// other than 'Lab ' is tested as XYZ, within 0.001 of the D50 white 0.9642, 1, 0.8249; the caller
// admits only these two.
bool InWhiteWindow(uint32_t inSpace, const float* p)
{
    if (inSpace == kLab)
        return p[0] > 99.0f && p[0] < 101.0f && p[1] > -1.0f && p[1] < 1.0f && p[2] > -1.0f &&
               p[2] < 1.0f;
    return p[0] > 0.9632f && p[0] < 0.9652f && p[1] > 0.999f && p[1] < 1.001f && p[2] > 0.8239f &&
           p[2] < 0.8259f;
}

} // namespace

// Turns colour values into the units the curves and the grid index with: 0..255 for precision 1,
// 0..65535 otherwise. Out-of-range Lab and device values are clamped. v4Lab selects between the
// two 16-bit Lab encodings and makes no difference at 8 bits.
void EncodeSamples(uint32_t space, float* pixels, int count, int precision, bool v4Lab)
{
    if (!pixels || count <= 0)
        return;
    const float max = MaxFor(precision);
    if (space == kLab) {
        const bool eight = precision == 1;
        float lTop, abTop;
        double lFactor, abFactor;
        if (v4Lab) {
            // In the v4 encoding L 100 and a/b 127 land on full scale: at 16 bits (127 + 128) x
            // 257 = 65535, and a = 0 gives 32896.
            lTop = 100.0f;
            abTop = 127.0f;
            // The L factors are float constants widened to double. Writing them as double literals
            // would shift results in the low bits.
            lFactor = eight ? double(2.55f) : double(655.35f);
            abFactor = eight ? 1.0 : 257.0;
        } else {
            // The older 16-bit encoding puts L 100 at 65280, so full scale lies slightly above it:
            // 100.390625 x 652.8 = 65535. For a/b, (127.99609375 + 128) x 256 = 65535, and a = 0
            // gives 32768.
            lTop = eight ? 100.0f : 100.390625f;
            abTop = eight ? 127.0f : 127.99609375f;
            lFactor = eight ? double(2.55f) : double(652.8f);
            abFactor = eight ? 1.0 : 256.0;
        }
        // The fourth float is not part of a Lab value and is left as it came.
        for (int i = 0; i < count; ++i, pixels += 4) {
            pixels[0] = EncodeLabValue(pixels[0], 0.0f, lTop, 0.0, lFactor, max);
            pixels[1] = EncodeLabValue(pixels[1], -128.0f, abTop, 128.0, abFactor, max);
            pixels[2] = EncodeLabValue(pixels[2], -128.0f, abTop, 128.0, abFactor, max);
        }
        return;
    }
    if (space == kXYZ) {
        if (precision != 1 && precision != 2)
            return;
        // The XYZ encoder passes NaN through; it must not reach the curves or the grid.
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c)
                if (!(pixels[4 * i + c] == pixels[4 * i + c]))
                    pixels[4 * i + c] = 0.0f;
        EncodeXyzInPlace(pixels, count, precision);
        return;
    }
    // Device spaces encode all four floats, used or not, so 0.5 becomes 127.5 or 32767.5.
    // Fractions are kept for the curves to interpolate with.
    for (int i = 0; i < 4 * count; ++i)
        pixels[i] = EncodeDevice(pixels[i], max);
}

// The inverse of EncodeSamples, without clamping. precision and v4Lab must match the units the
// table produced, or Lab comes out scaled and shifted.
void DecodeSamples(uint32_t space, float* pixels, int count, int precision, bool v4Lab)
{
    if (!pixels || count <= 0)
        return;
    const bool eight = precision == 1;
    const double max = MaxFor(precision);
    if (space == kRGB || space == kCMY || space == kGRAY) {
        // Unused floats are zeroed, so leftovers of a four-channel input do not survive in a one-
        // or three-channel result. CMYK is handled by the last loop, which keeps all four.
        const int used = space == kGRAY ? 1 : 3;
        for (int i = 0; i < count; ++i, pixels += 4)
            for (int c = 0; c < 4; ++c)
                pixels[c] = c < used ? float(double(pixels[c]) / max) : 0.0f;
        return;
    }
    if (space == kLab) {
        // At 16 bits without v4Lab, 65280 gives L 100 and 32768 gives a = 0; with v4Lab those
        // points are 65535 and 32896.
        const double lScale = eight ? 100.0 / 255.0 : (v4Lab ? 100.0 / 65535.0 : 100.0 / 65280.0);
        const double abShift = eight ? 128.0 : (v4Lab ? 32896.0 : 32768.0);
        const double abScale = eight ? 1.0 : (v4Lab ? 257.0 : 256.0);
        for (int i = 0; i < count; ++i, pixels += 4) {
            pixels[0] = float(double(pixels[0]) * lScale);
            pixels[1] = float((double(pixels[1]) - abShift) / abScale);
            pixels[2] = float((double(pixels[2]) - abShift) / abScale);
            pixels[3] = 0.0f;
        }
        return;
    }
    if (space == kXYZ) {
        DecodeXyzInPlace(pixels, count, precision);
        return;
    }
    for (int i = 0; i < 4 * count; ++i)
        pixels[i] = float(double(pixels[i]) / max);
}

void ApplyMatrixOffset(const float m[12], float* pixels, int count)
{
    if (!pixels)
        return;
    for (int i = 0; i < count; ++i, pixels += 4) {
        // The three inputs are copied first because the results overwrite them. m holds the 3x3
        // part row by row in 0..8 and the offsets in 9..11; the fourth float is untouched.
        const double x = pixels[0], y = pixels[1], z = pixels[2];
        pixels[0] = float(double(m[0]) * x + double(m[1]) * y + double(m[2]) * z + double(m[9]));
        pixels[1] = float(double(m[3]) * x + double(m[4]) * y + double(m[5]) * z + double(m[10]));
        pixels[2] = float(double(m[6]) * x + double(m[7]) * y + double(m[8]) * z + double(m[11]));
    }
}

void ApplyMatrixOffset(const TTP_LutBase& table, float* pixels, int count)
{
    ApplyMatrixOffset(table.GetMatrix(), pixels, count);
}

TTP_LutBase::TTP_LutBase()
{
    // -1 in matrix[0] stands for "no matrix": the lutAtoB and lutBtoA stages test for it before
    // applying one.
    for (float& v : matrix)
        v = -1.0f;
}

// A white window applies from 'Lab ' or 'XYZ ' into 'CMY ', 'CMYK' or 'RGB ': a pixel strictly
// inside it becomes device white without going through the table, so paper white stays
// unprinted whatever the table's rounding near the white point. The other pixels are evaluated
// in runs, which gives what one-by-one evaluation gives.
int TTP_LutBase::EvaluateKeepWhite(uint32_t inSpace, float* pixels, int count, uint32_t outSpace)
{
    const bool window = (inSpace == kLab || inSpace == kXYZ) &&
                        (outSpace == kCMY || outSpace == kCMYK || outSpace == kRGB);
    if (!window)
        return Evaluate(inSpace, pixels, count, outSpace);
    if (!pixels || count <= 0)
        return 0;
    const float white = outSpace == kRGB ? 1.0f : 0.0f;
    int result = 0;
    int run = 0;
    // The loop goes one step past the last pixel so that a run reaching the end is evaluated as
    // well. With five pixels and only index 2 white, Evaluate gets pixels 0-1, then pixels 3-4.
    for (int i = 0; i <= count; ++i) {
        if (i < count && !InWhiteWindow(inSpace, pixels + 4 * i)) {
            ++run;
            continue;
        }
        if (run)
            result |= Evaluate(inSpace, pixels + 4 * (i - run), run, outSpace);
        run = 0;
        if (i < count) {
            float* p = pixels + 4 * i;
            p[0] = p[1] = p[2] = white;
            p[3] = 0.0f;
        }
    }
    return result;
}

// ---- lut8 / lut16 ----

void TTP_Lut::Reset()
{
    // The curves and the grid keep their old data. Clearing loaded is what stops Evaluate and
    // Serialize from using them.
    inputs = outputs = 0;
    precision = 0;
    typeSignature = 0;
    size = 0;
    for (float& v : matrix)
        v = -1.0f;
    loaded = false;
}

// Reads the header, input curves, grid and output curves in file order and returns the bytes
// consumed, or 0. The members describing the table are set only at the end, so a failed read
// leaves loaded false.
uint32_t TTP_Lut::Read(const uint8_t* data, int fd, uint32_t tagSize)
{
    Reset();
    TagReader r(data, fd, tagSize);
    uint32_t sig = 0, res = 0;
    uint8_t in = 0, out = 0, grid = 0, pad = 0;
    if (!r.U32(sig) || (sig != kMft1 && sig != kMft2) || !r.U32(res) || !r.U8(in) || !r.U8(out) ||
        !r.U8(grid) || !r.U8(pad))
        return 0;
    if (in < 1 || in > 4 || out < 1 || out > 4 || grid > kMaxLutGridPoints || grid < 2)
        return 0;
    float m[12];
    for (int i = 0; i < 9; ++i)
        if (!r.S15Fixed16(m[i]))
            return 0;
    // These types store nine matrix values and no offsets, so the offsets are zero for
    // ApplyMatrixOffset.
    m[9] = m[10] = m[11] = 0.0f;
    int prec = 1;
    uint16_t n = 256, mOut = 256;
    if (sig == kMft2) {
        prec = 2;
        if (!r.U16(n) || !r.U16(mOut))
            return 0;
        // Fewer than two entries leave no interval to interpolate in.
        if (n < 2 || mOut < 2 || n > kMaxLutCurveEntries || mOut > kMaxLutCurveEntries)
            return 0;
    }
    // pos follows the parts for both sources. In memory it gives the address of the next part; a
    // descriptor already stands there after the previous read, so here() answers null. tagSize -
    // pos is what each part may still take.
    uint32_t pos = r.Position();
    const bool memory = !IsProfileDescriptor(fd);
    auto here = [&]() { return memory ? data + pos : nullptr; };

    uint32_t got = inputCurves.Read(here(), fd, n, prec, in, tagSize - pos);
    if (!got)
        return 0;
    pos += got;
    got = clut.ReadLut(here(), fd, in, out, grid, prec, tagSize - pos);
    if (!got)
        return 0;
    pos += got;
    got = outputCurves.Read(here(), fd, mOut, prec, out, tagSize - pos);
    if (!got)
        return 0;
    pos += got;

    typeSignature = sig;
    reserved = res;
    inputs = in;
    outputs = out;
    precision = uint32_t(prec);
    std::memcpy(matrix, m, sizeof matrix);
    size = pos;
    loaded = true;
    return pos;
}

int TTP_Lut::WriteToFile(const char*) { return 0; }

int TTP_Lut::Evaluate(uint32_t inSpace, float* pixels, int count, uint32_t outSpace)
{
    if (!loaded)
        return 1;
    if (!pixels || count <= 0)
        return 0;
    const int prec = int(precision);
    // The matrix applies to XYZ input only, and must run before encoding because it works on
    // colour values, not on sample units.
    if (inSpace == kXYZ)
        ApplyMatrixOffset(matrix, pixels, count);
    EncodeSamples(inSpace, pixels, count, prec, false);
    inputCurves.Evaluate(pixels, count);
    clut.Evaluate(inSpace, pixels, count);
    outputCurves.Evaluate(pixels, count);
    DecodeSamples(outSpace, pixels, count, prec, false);
    return 0;
}

// Evaluates the grid alone: matrix, input curves and output curves are skipped, while encoding and
// decoding stay the same.
int TTP_Lut::EvaluateClut(uint32_t inSpace, float* pixels, int count, uint32_t outSpace)
{
    if (!loaded)
        return 1;
    if (!pixels || count <= 0)
        return 0;
    EncodeSamples(inSpace, pixels, count, int(precision), false);
    clut.Evaluate(inSpace, pixels, count);
    DecodeSamples(outSpace, pixels, count, int(precision), false);
    return 0;
}

// Builds a table with identity curves and an identity matrix. The curve set's Init also checks
// that in and out are 1..4, which Serialize relies on when it divides by them.
int TTP_Lut::Init(int prec, uint8_t in, uint8_t out, uint8_t grid)
{
    const int p = prec == 1 ? 1 : 2;
    // Two entries suffice for a straight 16-bit ramp; at 8 bits the curve set ignores the 2 and
    // uses 256.
    if (inputCurves.Init(p, in, 2) || outputCurves.Init(p, out, 2) || clut.Init(p, in, out, grid)) {
        Reset();
        return 1;
    }
    typeSignature = p == 1 ? kMft1 : kMft2;
    reserved = 0;
    precision = uint32_t(p);
    inputs = in;
    outputs = out;
    for (int i = 0; i < 12; ++i)
        matrix[i] = (i == 0 || i == 4 || i == 8) ? 1.0f : 0.0f;
    // size is the length Serialize will produce. A 16-bit table with 6 + 24 + 6 entries takes 2 x
    // 36 + 52 = 124 bytes.
    const uint64_t entries = uint64_t(inputCurves.GetCount()) + uint64_t(clut.GetSampleCount()) +
                             uint64_t(outputCurves.GetCount());
    size = uint32_t(uint64_t(p) * entries + (p == 1 ? 48 : 52));
    loaded = true;
    return 0;
}

int TTP_Lut::SetGridPoint(const int32_t* indices, const int32_t* values)
{
    return clut.SetGridPoint(indices, values);
}

int TTP_Lut::GetGridPoint(const int32_t* indices, int32_t* values) const
{
    return clut.GetGridPoint(indices, values);
}

// Returns a malloc'd buffer that the caller must release with free, or null with *outSize at 0.
// outSize may be null.
uint8_t* TTP_Lut::Serialize(uint32_t* outSize)
{
    if (outSize)
        *outSize = 0;
    if (!loaded || size == 0)
        return nullptr;
    const uint32_t header = typeSignature == kMft1 ? 48 : 52;
    const uint64_t body = uint64_t(precision) * (uint64_t(inputCurves.GetCount()) +
                                                  uint64_t(clut.GetSampleCount()) +
                                                  uint64_t(outputCurves.GetCount()));
    // size comes from Read or Init, the body from the tables as they stand now. A mismatch would
    // overrun the buffer or leave part of it unwritten, so it is refused before allocating.
    if (header + body != size)
        return nullptr;
    auto* buffer = static_cast<uint8_t*>(std::malloc(size));
    if (!buffer)
        return nullptr;
    uint8_t* p = buffer + WriteTypeHeader(buffer);
    *p++ = inputs;
    *p++ = outputs;
    *p++ = clut.GetGridPoints(0);
    *p++ = 0;
    for (int i = 0; i < 9; ++i, p += 4)
        WriteS15Fixed16(matrix[i], p);
    // Only the 16-bit type stores the curve lengths, which makes its header 52 bytes rather than
    // 48. The counts are per channel, hence the divisions.
    if (header == 52) {
        p = PutBigEndian16(p, uint16_t(inputCurves.GetCount() / inputs));
        p = PutBigEndian16(p, uint16_t(outputCurves.GetCount() / outputs));
    }
    p += inputCurves.CopyOut(p);
    p += clut.CopyOut(p);
    p += outputCurves.CopyOut(p);
    if (uint32_t(p - buffer) != size) {
        std::free(buffer);
        return nullptr;
    }
    if (outSize)
        *outSize = size;
    return buffer;
}

int TTP_Lut::CopyTo(TTP_Lut& other) const
{
    // Copying onto itself is reported as a failure here, unlike in LutCurveSet::CopyTo. In both
    // cases of this test other stays as it was.
    if (&other == this || !loaded)
        return 1;
    if (clut.CopyTo(other.clut) || inputCurves.CopyTo(other.inputCurves) ||
        outputCurves.CopyTo(other.outputCurves)) {
        // One of the parts may already have been replaced, so the target is marked unloaded
        // instead of keeping a mixture.
        other.Reset();
        return 1;
    }
    other.inputs = inputs;
    other.outputs = outputs;
    other.precision = precision;
    other.typeSignature = typeSignature;
    other.reserved = reserved;
    other.size = size;
    std::memcpy(other.matrix, matrix, sizeof matrix);
    other.loaded = true;
    return 0;
}

// ---- lutAtoB / lutBtoA ----

void TTP_LutAB::Reset()
{
    // With no routine, Evaluate answers 1. The grid keeps its old data, but clutRead keeps
    // ApplyClut away from it.
    routine = Routine::None;
    clutRead = false;
    inputs = outputs = 0;
    precision = 0;
    typeSignature = 0;
    size = 0;
    for (float& v : matrix)
        v = -1.0f;
    for (int i = 0; i < 16; ++i) {
        aCurves[i].Clear();
        mCurves[i].Clear();
        bCurves[i].Clear();
    }
}

// Curves follow each other, each padded to a four-byte boundary as the format requires.
bool TTP_LutAB::ReadCurves(TagReader& reader, const uint8_t* data, int fd, uint32_t tagSize,
                           uint32_t offset, int count, TTP_CurveHolder* curves, uint32_t& bytes)
{
    // Offset 0 means the group is absent, which is not an error. The result is false only for an
    // offset outside the tag body; a curve that cannot be read ends the group and keeps those
    // before it.
    if (offset == 0)
        return true;
    if (offset < kHeaderBytes || offset >= tagSize)
        return false;
    uint32_t at = offset;
    for (int i = 0; i < count; ++i) {
        if (at >= tagSize || !reader.SeekTo(at))
            break;
        const uint32_t got =
            curves[i].Read(IsProfileDescriptor(fd) ? nullptr : data + at, fd, tagSize - at);
        if (!got) {
            curves[i].Clear();
            break;
        }
        bytes += got;
        // Only the step to the next curve is padded, while bytes counts the unpadded length. After
        // 14 bytes the next curve starts 16 further on.
        at += (got + 3u) & ~3u;
    }
    return true;
}

uint32_t TTP_LutAB::Read(const uint8_t* data, int fd, uint32_t tagSize)
{
    Reset();
    TagReader r(data, fd, tagSize);
    uint32_t sig = 0, res = 0;
    uint8_t in = 0, out = 0;
    uint16_t pad = 0;
    uint32_t offB = 0, offMatrix = 0, offM = 0, offClut = 0, offA = 0;
    if (!r.U32(sig) || (sig != kMAB && sig != kMBA) || !r.U32(res) || !r.U8(in) || !r.U8(out) ||
        !r.U16(pad) || !r.U32(offB) || !r.U32(offMatrix) || !r.U32(offM) || !r.U32(offClut) ||
        !r.U32(offA))
        return 0;
    if (in < 1 || in > 4 || out < 1 || out > 4)
        return 0;
    const bool aToB = sig == kMAB;
    // Every part must start inside the tag, after its header: the offsets come from the file.
    for (uint32_t off : {offB, offMatrix, offM, offClut, offA})
        if (off != 0 && (off < kHeaderBytes || off >= tagSize))
            return 0;
    // B and M curves sit on the connection-space side and A curves on the device side, so the
    // direction decides the counts. An 'mAB ' tag with 4 inputs and 3 outputs has 3 B, 3 M and 4 A
    // curves.
    const int bCount = aToB ? out : in;
    const int aCount = aToB ? in : out;
    uint32_t bytes = kHeaderBytes;

    if (!ReadCurves(r, data, fd, tagSize, offB, bCount, bCurves, bytes))
        return 0;
    float m[12];
    if (offMatrix) {
        // Parts may lie in any order in the tag, so each one is sought by its own offset instead
        // of following on from the previous read.
        if (!r.SeekTo(offMatrix))
            return 0;
        for (float& v : m)
            if (!r.S15Fixed16(v)) {
                Reset();
                return 0;
            }
        bytes += 48;
    }
    if (!ReadCurves(r, data, fd, tagSize, offM, bCount, mCurves, bytes))
        return 0;
    if (offClut) {
        if (!r.SeekTo(offClut))
            return 0;
        const uint32_t got =
            clut.ReadV4Clut(IsProfileDescriptor(fd) ? nullptr : data + offClut, fd, in, out,
                            tagSize - offClut);
        if (!got) {
            Reset();
            return 0;
        }
        clutRead = true;
        bytes += got;
    }
    if (!ReadCurves(r, data, fd, tagSize, offA, aCount, aCurves, bytes)) {
        Reset();
        return 0;
    }

    // Copied only if the tag has a matrix; otherwise m was never filled and the -1 marker from
    // Reset has to stay.
    if (offMatrix)
        std::memcpy(matrix, m, sizeof matrix);
    // Set after all parts have been read: until then Evaluate refuses to run.
    routine = aToB ? Routine::AtoB : Routine::BtoA;
    typeSignature = sig;
    reserved = res;
    inputs = in;
    outputs = out;
    // The grid's maximum tells its sample width, 255 for one byte. Without a grid the table counts
    // as 16-bit.
    precision = clutRead ? uint32_t(clut.GetMaxValue() == 255 ? 1 : 2) : 2;
    size = bytes;
    return bytes;
}

int TTP_LutAB::WriteToFile(const char*) { return 0; }

uint8_t* TTP_LutAB::Serialize(uint32_t* outSize)
{
    if (outSize)
        *outSize = 0;
    return nullptr;
}

void TTP_LutAB::ApplyCurves(TTP_CurveHolder* curves, int channels, float* pixels, int count)
{
    // An empty first curve means the whole group is absent, and the stage then passes pixels
    // through unchanged.
    if (!curves[0].GetCurve())
        return;
    for (int c = 0; c < channels && c < 4; ++c)
        curves[c].Forward(pixels + c, count, 4);
}

void TTP_LutAB::ApplyClut(uint32_t inSpace, float* pixels, int count) const
{
    if (!clutRead)
        return;
    // The stages around the grid use 0..1 but the grid takes and gives sample units, so inputs are
    // scaled up before it and outputs down after it. For a 16-bit grid, 0.5 goes in as 32767.5.
    const float max = float(clut.GetMaxValue());
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < inputs; ++c)
            pixels[4 * i + c] *= max;
    clut.Evaluate(inSpace, pixels, count);
    const double scale = 1.0 / double(max);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < outputs; ++c)
            pixels[4 * i + c] = float(double(pixels[4 * i + c]) * scale);
}

void TTP_LutAB::RunAtoB(uint32_t inSpace, float* pixels, int count)
{
    // Order: A curves, grid, M curves, matrix, B curves. The grid turns inputs channels into
    // outputs channels, so the stages before it use one count and those after it the other.
    ApplyCurves(aCurves, inputs, pixels, count);
    ApplyClut(inSpace, pixels, count);
    ApplyCurves(mCurves, outputs, pixels, count);
    if (matrix[0] != -1.0f)
        ApplyMatrixOffset(matrix, pixels, count);
    ApplyCurves(bCurves, outputs, pixels, count);
}

void TTP_LutAB::RunBtoA(uint32_t inSpace, float* pixels, int count)
{
    // The mirror of RunAtoB: B curves, matrix, M curves, grid, A curves. Everything up to the grid
    // therefore works on the input channels.
    ApplyCurves(bCurves, inputs, pixels, count);
    if (matrix[0] != -1.0f)
        ApplyMatrixOffset(matrix, pixels, count);
    ApplyCurves(mCurves, inputs, pixels, count);
    ApplyClut(inSpace, pixels, count);
    ApplyCurves(aCurves, outputs, pixels, count);
}

int TTP_LutAB::Evaluate(uint32_t inSpace, float* pixels, int count, uint32_t outSpace)
{
    if (routine == Routine::None)
        return 1;
    if (!pixels || count <= 0)
        return 0;
    // Lab is brought to 0..1 through the v4 16-bit encoding, whatever the width of the grid: L 50
    // becomes 32767.5 and then 0.5.
    if (inSpace == kLab) {
        EncodeSamples(kLab, pixels, count, 2, true);
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < inputs; ++c)
                pixels[4 * i + c] = float(double(pixels[4 * i + c]) / 65535.0);
    }
    if (routine == Routine::AtoB)
        RunAtoB(inSpace, pixels, count);
    else
        RunBtoA(inSpace, pixels, count);
    // Without a CLUT nothing else narrows the pixel to the table's outputs.
    for (int i = 0; i < count; ++i)
        for (int c = outputs; c < 4; ++c)
            pixels[4 * i + c] = 0.0f;
    // The way back: 0..1 is raised to 16-bit units, because DecodeSamples expects those for
    // precision 2.
    if (outSpace == kLab) {
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < outputs; ++c)
                pixels[4 * i + c] = float(double(pixels[4 * i + c]) * 65535.0);
        DecodeSamples(kLab, pixels, count, 2, true);
    }
    return 0;
}

// Runs the full chain of stages, unlike TTP_Lut::EvaluateClut, which skips the curves.
int TTP_LutAB::EvaluateClut(uint32_t inSpace, float* pixels, int count, uint32_t outSpace)
{
    return Evaluate(inSpace, pixels, count, outSpace);
}

// ---- holder ----

void TTP_LutHolder::Clear()
{
    // The holder owns lut and lutAB. active only repeats whichever of them is set, so it is reset
    // but not deleted.
    delete lut;
    delete lutAB;
    lut = nullptr;
    lutAB = nullptr;
    active = nullptr;
}

uint32_t TTP_LutHolder::Read(const uint8_t* data, int fd, uint32_t tagSize)
{
    Clear();
    // The chosen table's Read starts with the signature again, so the peek has to leave a
    // descriptor where it was.
    const uint32_t sig = PeekTypeSignature(data, fd, tagSize);
    if (sig == kMAB || sig == kMBA) {
        auto* t = new (std::nothrow) TTP_LutAB;
        if (!t)
            return 0;
        const uint32_t got = t->Read(data, fd, tagSize);
        if (!got) {
            delete t;
            return 0;
        }
        // Attached only after a successful read; on failure the holder stays empty and its
        // Evaluate answers 1.
        lutAB = t;
        active = t;
        return got;
    }
    if (sig == kMft1 || sig == kMft2) {
        auto* t = new (std::nothrow) TTP_Lut;
        if (!t)
            return 0;
        const uint32_t got = t->Read(data, fd, tagSize);
        if (!got) {
            delete t;
            return 0;
        }
        lut = t;
        active = t;
        return got;
    }
    return 0;
}

int TTP_LutHolder::Evaluate(uint32_t inSpace, float* pixels, int count, uint32_t outSpace)
{
    return active ? active->Evaluate(inSpace, pixels, count, outSpace) : 1;
}

int TTP_LutHolder::EvaluateKeepWhite(uint32_t inSpace, float* pixels, int count, uint32_t outSpace)
{
    return active ? active->EvaluateKeepWhite(inSpace, pixels, count, outSpace) : 1;
}

uint8_t* TTP_LutHolder::Serialize(uint32_t* size)
{
    if (active)
        return active->Serialize(size);
    if (size)
        *size = 0;
    return nullptr;
}

// Replaces whatever was held with an identity-curve lut8 or lut16 table. The old table is gone
// even if creation fails.
int TTP_LutHolder::CreateLut(int precision, uint8_t inputs, uint8_t outputs, uint8_t gridPoints)
{
    Clear();
    auto* t = new (std::nothrow) TTP_Lut;
    if (!t)
        return 1;
    if (t->Init(precision, inputs, outputs, gridPoints)) {
        delete t;
        return 1;
    }
    lut = t;
    active = t;
    return 0;
}

int TTP_LutHolder::SetGridPoint(const int32_t* indices, const int32_t* values)
{
    // Grid points can be set only on a lut8 or lut16 table, so lut is tested rather than active;
    // with the other kind, or when empty, the result is 1.
    return lut ? lut->SetGridPoint(indices, values) : 1;
}

int TTP_LutHolder::GetGridPoint(const int32_t* indices, int32_t* values) const
{
    return lut ? lut->GetGridPoint(indices, values) : 1;
}

int TTP_LutHolder::CopyTo(TTP_LutHolder& other) const
{
    // Checked before Clear, which would otherwise delete the very table to be copied.
    if (&other == this)
        return 1;
    other.Clear();
    if (lut) {
        auto* t = new (std::nothrow) TTP_Lut;
        if (!t)
            return 1;
        if (lut->CopyTo(*t)) {
            delete t;
            return 1;
        }
        other.lut = t;
        other.active = t;
        return 0;
    }
    if (lutAB) {
        auto* t = new (std::nothrow) TTP_LutAB;
        if (!t)
            return 1;
        other.lutAB = t;
        other.active = t;
        return 1;
    }
    // Copying an empty holder succeeds and leaves the target empty.
    return 0;
}
