/*
 * Converts pixels, stored as four floats each, between device values and the profile connection
 * space for matrix/TRC and gray profiles. A load must succeed first: it reads or copies the tags,
 * and for the matrix model it also builds the matrix and its inverse. For intents 0 and 2 a lookup
 * table, where the profile has one, replaces the curve calculation; the other intents always use
 * the curves. Forward applies the chromatic adaptation last and the reverse direction undoes it
 * first, so the order of steps in one must mirror the other. Pixels are changed in place.
 */
#include "trc_models.h"

#include "colour_encoding.h"
#include "icc_numbers.h"
#include "profile_tag_sets.h"

#include <cmath>

namespace {

constexpr uint32_t kXYZ = IccSignature("XYZ ");
constexpr uint32_t kLab = IccSignature("Lab ");

} // namespace

// ---- matrix/TRC ----

// Column c of the matrix is colorant c's XYZ, so device (1, 1, 1) lands on their sum.
int MatrixTrcModel::BuildMatrix()
{
    // The matrix is stored row by row, so colorant c's values go to elements c, c + 3 and c + 6:
    // green's Y lands in matrix[4].
    const TTP_XYZ* colorants[3] = {&rXYZ, &gXYZ, &bXYZ};
    for (int c = 0; c < 3; ++c) {
        float v[3];
        colorants[c]->GetValue(0, v);
        for (int r = 0; r < 3; ++r)
            matrix[3 * r + c] = v[r];
    }
    // The inversion runs in double and is narrowed at the end, which keeps rounding small when the
    // colorants are nearly dependent. Colorants with no usable inverse fail the load, since the
    // reverse direction could not work.
    double m[9], inv[9];
    for (int i = 0; i < 9; ++i)
        m[i] = matrix[i];
    if (InvertMatrix3d(m, inv))
        return 1;
    for (int i = 0; i < 9; ++i) {
        if (!std::isfinite(inv[i]))
            return 1;
        inverse[i] = float(inv[i]);
    }
    return 0;
}

int MatrixTrcModel::LoadFromFile(const TagTable& tags, const uint8_t* image, int fd)
{
    LoadCommonTags(tags, image, fd);
    if (!wtpt)
        return 1;
    if (!ReadRequired(rXYZ, tags, image, fd, 1) || !ReadRequired(gXYZ, tags, image, fd, 2) ||
        !ReadRequired(bXYZ, tags, image, fd, 3) || !ReadRequired(rTRC, tags, image, fd, 4) ||
        !ReadRequired(gTRC, tags, image, fd, 5) || !ReadRequired(bTRC, tags, image, fd, 6))
        return 1;
    ReadRequired(cprt, tags, image, fd, 8);
    return BuildMatrix();
}

int MatrixTrcModel::LoadFromTagSet(const MatrixTrcTagSet& set)
{
    if (!set.rXYZ.GetTypeSignature() || !set.gXYZ.GetTypeSignature() ||
        !set.bXYZ.GetTypeSignature() || !set.wtpt.GetTypeSignature() ||
        !set.cprt.GetTypeSignature() || !set.rTRC.GetCurve() || !set.gTRC.GetCurve() ||
        !set.bTRC.GetCurve() || !set.desc.GetTypeSignature())
        return 1;
    if (CopyCommonFromSet(set.desc, set.wtpt, set.chad, set.cprt))
        return 1;
    if (set.rXYZ.CopyTo(rXYZ) || set.gXYZ.CopyTo(gXYZ) || set.bXYZ.CopyTo(bXYZ) ||
        set.rTRC.CopyTo(rTRC) || set.gTRC.CopyTo(gTRC) || set.bTRC.CopyTo(bTRC))
        return 1;
    return BuildMatrix();
}

void MatrixTrcModel::MatrixTrc(float* pixels, int count)
{
    // Each curve starts at its own channel and steps by 4 floats, one pixel. The curves must run
    // before the matrix, which expects linear values.
    rTRC.Forward(pixels, count, 4);
    gTRC.Forward(pixels + 1, count, 4);
    bTRC.Forward(pixels + 2, count, 4);
    ApplyMatrixToPixels(matrix, pixels, count);
}

int MatrixTrcModel::InverseMatrixTrc(float* pixels, int count, bool codes)
{
    // Undoes MatrixTrc in the opposite order: the matrix first gives linear channels, then each
    // goes back through its curve. Results are combined with |=, so a failing channel is reported
    // but the others are still converted.
    ApplyMatrixToPixels(inverse, pixels, count);
    TTP_CurveHolder* curves[3] = {&rTRC, &gTRC, &bTRC};
    int result = 0;
    for (int c = 0; c < 3; ++c) {
        if (!codes) {
            result |= curves[c]->Inverse(pixels + c, count, 4);
            continue;
        }
        // A channel whose parametric curve is an earlier channel's goes through that one, and
        // through the cells it has already found for its codes.
        TTP_CurveHolder* curve = curves[c];
        // The search stops at the earliest match. When all three curves are the same function,
        // green and blue both go through red's curve.
        for (int e = 0; e < c && curve == curves[c]; ++e)
            if (curves[c]->GetParaCurve() && curves[e]->GetParaCurve() &&
                curves[c]->GetParaCurve()->SameFunction(*curves[e]->GetParaCurve()))
                curve = curves[e];
        result |= curve->InverseToCodes(pixels + c, count, 4);
    }
    return result;
}

int MatrixTrcModel::Forward(uint32_t deviceSpace, float* pixels, int count, uint32_t pcs, int intent)
{
    if (!pixels || count <= 0)
        return 0;
    int result = 0;
    // An intent without its table falls through to the curves and matrix. The media white is
    // applied only on that path and only for intent 3, before the chromatic adaptation.
    if (intent == 0 && luts[kA2B0])
        result = luts[kA2B0]->Evaluate(deviceSpace, pixels, count, pcs);
    else if (intent == 2 && luts[kA2B2])
        result = luts[kA2B2]->Evaluate(deviceSpace, pixels, count, pcs);
    else {
        MatrixTrc(pixels, count);
        if (intent == 3 && wtpt)
            wtpt->RelativeToAbsolute(pixels, count);
    }
    if (intent >= 0 && intent <= 3 && chad)
        chad->ApplyForward(pixels, count);
    return result;
}

int MatrixTrcModel::Reverse(uint32_t pcs, float* pixels, int count, uint32_t deviceSpace, int intent)
{
    return ReverseWith(pcs, pixels, count, deviceSpace, intent, false);
}

int MatrixTrcModel::ReverseToCodes(uint32_t pcs, float* pixels, int count, uint32_t deviceSpace, int intent)
{
    return ReverseWith(pcs, pixels, count, deviceSpace, intent, true);
}

int MatrixTrcModel::ReverseWith(uint32_t pcs, float* pixels, int count, uint32_t deviceSpace,
                                int intent, bool codes)
{
    if (!pixels || count <= 0)
        return 0;
    if (intent == 0 && luts[kB2A0])
        return ReverseLut(kB2A0, pcs, pixels, count, deviceSpace);
    if (intent == 2 && luts[kB2A2])
        return ReverseLut(kB2A2, pcs, pixels, count, deviceSpace);
    // Every step works pixel by pixel: a grid's worth of pixels is taken through all of them a
    // part at a time, each part while it is still in the cache. Parametric curves keep what
    // they found for their codes from part to part; a table's inverse sets up its search at
    // every call, so tables take the pixels at once.
    constexpr int kPart = 4096;
    const bool parametric = rTRC.GetParaCurve() && gTRC.GetParaCurve() && bTRC.GetParaCurve();
    // With codes and parametric curves, 10000 pixels go through as parts of 4096, 4096 and 1808.
    // Otherwise the part equals count and the loop runs once.
    const int part = codes && parametric ? kPart : count;
    int result = 0;
    for (int done = 0; done < count; done += part) {
        float* p = pixels + 4 * done;
        const int n = count - done < part ? count - done : part;
        // The adaptation was the last step of Forward, so it is undone first, and the media white
        // after it. Swapping them would scale by the white while the colours are still adapted.
        if (chad)
            chad->ApplyReverse(p, n);
        if (intent == 3 && wtpt)
            wtpt->AbsoluteToRelative(p, n);
        result |= InverseMatrixTrc(p, n, codes);
    }
    return result;
}

// The caller must have checked that the slot holds a table. The adaptation is removed first,
// because Forward applies it to what its table gives.
int MatrixTrcModel::ReverseLut(int slot, uint32_t pcs, float* pixels, int count, uint32_t deviceSpace)
{
    if (chad)
        chad->ApplyReverse(pixels, count);
    return luts[slot]->Evaluate(pcs, pixels, count, deviceSpace);
}

// Replaces each 16-bit table entry by the channel's curve value at that entry, then gives the
// matrix as fixed point with 16 fraction bits. The table is already rewritten when a matrix
// element out of range makes it return 1.
int MatrixTrcModel::ExportMatrixTrc(uint16_t table[256], int channel, int32_t out[9])
{
    TTP_CurveHolder* curves[3] = {&rTRC, &gTRC, &bTRC};
    if (channel < 0 || channel > 2 || !table || !out)
        return 1;
    for (int i = 0; i < 256; ++i) {
        float v = float(table[i]) / 65535.0f;
        curves[channel]->Forward(&v, 1, 1);
        // Written as a negated comparison so that NaN also becomes 0. Values of 1 and above are
        // caught before the cast, which could not hold them, and the rest are cut off rather than
        // rounded: 0.5 gives 32767.
        if (!(v > 0.0f))
            table[i] = 0;
        else if (v >= 1.0f)
            table[i] = 65535;
        else
            table[i] = uint16_t(double(v) * 65535.0);
    }
    for (int i = 0; i < 9; ++i) {
        const float e = matrix[i];
        // Negative, NaN and too large elements are all refused by the one test. The others are
        // rounded up: 0.25 gives exactly 16384, and 0.4361 gives 28581 from about 28580.2.
        if (!(e >= 0.0f && e < 2.0f))
            return 1;
        out[i] = int32_t(std::ceil(double(e) * 65536.0));
    }
    return 0;
}

// ---- gray ----

int GrayTrcModel::Load(const TagTable& tags, const uint8_t* image, int fd)
{
    LoadCommonTags(tags, image, fd);
    if (!wtpt || !ReadRequired(kTRC, tags, image, fd, 1))
        return 1;
    ReadRequired(cprt, tags, image, fd, 3);
    return 0;
}

// With a Lab connection space the curve gives L* / 100 and the colour is neutral; otherwise it
// gives Y, and the colour is the PCS white scaled by it.
int GrayTrcModel::Gray(float* pixels, int count, uint32_t pcs)
{
    // The gray value is in the first float of each pixel, and the other three are overwritten
    // below. A curve value of 0.5 becomes (50, 0, 0) in Lab, or half of each white component
    // otherwise.
    const int result = kTRC.Forward(pixels, count, 4);
    float w[3];
    PcsWhite(w);
    for (int i = 0; i < count; ++i, pixels += 4) {
        const double v = pixels[0];
        if (pcs == kLab) {
            pixels[0] = float(100.0 * v);
            pixels[1] = pixels[2] = 0.0f;
        } else {
            for (int c = 0; c < 3; ++c)
                pixels[c] = float(double(w[c]) * v);
        }
        pixels[3] = 0.0f;
    }
    return result;
}

// Puts the one value the curve needs into the first float, L* / 100 for Lab and Y otherwise, then
// inverts the curve there. The remaining components are not looked at, so a coloured input comes
// back as the gray of its lightness.
int GrayTrcModel::InverseGray(float* pixels, int count, uint32_t pcs)
{
    for (int i = 0; i < count; ++i) {
        float* p = pixels + 4 * i;
        p[0] = pcs == kLab ? float(double(p[0]) / 100.0) : p[1];
        p[1] = p[2] = p[3] = 0.0f;
    }
    return kTRC.Inverse(pixels, count, 4);
}

int GrayTrcModel::Forward(uint32_t deviceSpace, float* pixels, int count, uint32_t pcs, int intent)
{
    if (!pixels || count <= 0)
        return 0;
    int result;
    if (intent == 0 && luts[kA2B0])
        result = luts[kA2B0]->Evaluate(deviceSpace, pixels, count, pcs);
    else if (intent == 2 && luts[kA2B2])
        result = luts[kA2B2]->Evaluate(deviceSpace, pixels, count, pcs);
    else {
        result = Gray(pixels, count, pcs);
        // An intent outside 0 to 3 gets the plain curve result, with neither the adaptation nor
        // the clipping that follow.
        if (intent < 0 || intent > 3)
            return result;
        if (intent == 3)
            ScaleByMediaWhite(pcs, pixels, count, true);
    }
    if (chad)
        ApplyChad(pcs, pixels, count, true);
    if (intent != 3 && pcs == kXYZ)
        result = wtpt ? wtpt->ClipToPcsWhite(pixels, count) : ClampToD50(pixels, count);
    return result;
}

int GrayTrcModel::Reverse(uint32_t pcs, float* pixels, int count, uint32_t deviceSpace, int intent)
{
    if (!pixels || count <= 0)
        return 0;
    // Undone before anything else, for the tables as well as the curve, since Forward applies it
    // after both.
    if (chad)
        ApplyChad(pcs, pixels, count, false);
    if (intent == 0 && luts[kB2A0])
        return luts[kB2A0]->EvaluateKeepWhite(pcs, pixels, count, deviceSpace);
    if (intent == 2 && luts[kB2A2])
        return luts[kB2A2]->EvaluateKeepWhite(pcs, pixels, count, deviceSpace);
    // Only the curve path reaches this, as in Forward, where the media white is applied just to
    // the curve's result for intent 3.
    if (intent == 3)
        ScaleByMediaWhite(pcs, pixels, count, false);
    return InverseGray(pixels, count, pcs);
}
