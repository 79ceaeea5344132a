// Numeric contract of the ICC encodings: byte source, fixed-point numbers, Lab and XYZ codes,
// matrices and the sampling grids.
#include "cmm_object.h"
#include "colour_encoding.h"
#include "icc_numbers.h"
#include "profile_aux_data.h"
#include "tag_table.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kXYZ = IccSignature("XYZ ");
constexpr uint32_t kLab = IccSignature("Lab ");
const float kD50[3] = {0.9642f, 1.0f, 0.8249f};

// Writes the bytes to a new file and returns its path. mkstemp replaces the X's in the local
// array, so the name is unique per call. The caller unlinks the file.
std::string TempFile(const std::vector<uint8_t>& bytes)
{
    char path[] = "/tmp/icc_encoding_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    return path;
}

TEST(CmmObjects, SerialCountersStartAtOneAndSkipZeroOnWrap)
{
    // Sets the last number handed out for profiles and for calibrations, in that order. From 0 the
    // next is 1, and from 0xFFFFFFFE it is 0xFFFFFFFF and then 1, since 0 is the id of an object
    // that has none.
    SetSerialCountersForTesting(0, 0);
    EXPECT_EQ(NextProfileId(), 1u);
    EXPECT_EQ(NextProfileId(), 2u);
    EXPECT_EQ(NextCalibrationId(), 1u);  // its own counter
    SetSerialCountersForTesting(0xFFFFFFFEu, 0xFFFFFFFFu);
    EXPECT_EQ(NextProfileId(), 0xFFFFFFFFu);
    EXPECT_EQ(NextProfileId(), 1u);
    EXPECT_EQ(NextCalibrationId(), 1u);
    // The counters are shared by the whole process, so they are put back for whatever test runs
    // next.
    SetSerialCountersForTesting(0, 0);
}

TEST(CmmObjects, RootsWhiteAndAuxData)
{
    CmmDataObject data;
    EXPECT_EQ(data.GetKind(), 0);
    EXPECT_EQ(data.GetId(), 0u);
    EXPECT_EQ(data.GetOutOfMemory(), 0);

    ProfileAuxData aux;
    // The bit patterns of the floats nearest to 0.9642, 1.0 and 0.8249. Comparing bits catches a
    // white point that was worked out and came one rounding step away from these.
    const uint32_t bits[3] = {0x3F76D5D0u, 0x3F800000u, 0x3F532CA5u};
    for (int i = 0; i < 3; ++i) {
        uint32_t b;
        std::memcpy(&b, &aux.white[i], 4);
        EXPECT_EQ(b, bits[i]);
    }
    // The object is looked at through both of its base classes. The id set below must appear
    // through each of them, so there has to be one id and not a copy per base.
    const CmmObject& asRoot = aux;
    const PcsWhiteRef& asWhite = aux;
    EXPECT_EQ(asRoot.GetKind(), 4);
    EXPECT_EQ(asRoot.GetSubKind(), 0);
    aux.id = 77;
    EXPECT_EQ(asRoot.GetId(), 77u);
    EXPECT_EQ(asWhite.GetId(), 77u);
    EXPECT_EQ(aux.table.GetCount(), 0);
    EXPECT_EQ(aux.reserved, -1);
    EXPECT_EQ(aux.cornerOffsets[6], 1092u);

    TagTable tags;
    EXPECT_EQ(tags.count, 0u);
    EXPECT_EQ(tags.entries, nullptr);

    // Destroying a null allocator and freeing a null block must both do nothing, so clean-up code
    // needs no checks of its own. An allocation of zero bytes still gives a block that can be
    // freed.
    DestroyTableAllocator(nullptr);
    TableAllocator* a = CreateTableAllocator();
    ASSERT_NE(a, nullptr);
    a->Free(nullptr);
    void* block = a->Allocate(0);
    EXPECT_NE(block, nullptr);
    a->Free(block);
    DestroyTableAllocator(a);
}

TEST(ByteSource, ImageDescriptorAndBounds)
{
    const uint8_t image[6] = {1, 2, 3, 4, 5, 6};
    uint8_t dst[6] = {};
    // Descriptor 0 counts as "no descriptor": the image is used.
    for (int fd : {-1, 0}) {
        std::memset(dst, 0, sizeof dst);
        // The last two arguments are the bytes wanted and the bytes the source holds. The result
        // is the number copied, or -1 if there is no source or too much is asked for.
        EXPECT_EQ(ReadProfileBytes(image, fd, dst, 4, 6), 4);
        EXPECT_EQ(dst[3], 4);
    }
    EXPECT_EQ(ReadProfileBytes(nullptr, -1, dst, 4, 6), -1);
    // More than the source holds is refused before anything is copied.
    std::memset(dst, 0xEE, sizeof dst);
    EXPECT_EQ(ReadProfileBytes(image, -1, dst, 6, 5), -1);
    EXPECT_EQ(dst[0], 0xEE);

    // Two big-endian numbers: 0x12345678 for the peek and 0x00018000, which is 98304 / 65536 = 1.5
    // as s15Fixed16. The calls below depend on the position the previous one left.
    const std::string path = TempFile({0x12, 0x34, 0x56, 0x78, 0x00, 0x01, 0x80, 0x00});
    int fd = FileOpen(path.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(PeekBigEndian32(fd), 0x12345678u);
    uint32_t pos = 99;
    EXPECT_EQ(FileTell(fd, &pos), 0);
    EXPECT_EQ(pos, 0u);  // the peek moved back
    EXPECT_EQ(ReadProfileBytes(image, fd, dst, 4, 100), 4);  // the descriptor wins
    EXPECT_EQ(dst[0], 0x12);
    // Reads bytes 4 to 7, because the read before it moved the descriptor on by four. That uses up
    // the file, so the next read returns 0.
    EXPECT_FLOAT_EQ(ReadS15Fixed16FromFile(fd), 1.5f);
    EXPECT_EQ(ReadProfileBytes(nullptr, fd, dst, 4, 100), 0);  // end of file: short read
    const uint32_t two = 2;
    // This seek takes its offset through a pointer. From 2 a relative step of 2 lands on 4, and
    // the absolute seek after it lands on 1.
    EXPECT_EQ(FileSeekTo(fd, &two), 0);
    EXPECT_EQ(FileSeekRelative(fd, 2), 4);
    EXPECT_EQ(FileSeek(fd, 1), 1);
    EXPECT_EQ(FileClose(fd), 0);
    EXPECT_EQ(FileTell(fd, &pos), -1);
    // A failed FileTell overwrites the position with 0xFFFFFFFF, so the earlier value cannot pass
    // for a current one.
    EXPECT_EQ(pos, 0xFFFFFFFFu);
    unlink(path.c_str());
}

// With standard input closed, open() hands out 0, which the byte source reads as "none".
TEST(ByteSource, FileOpenNeverAnswersAStandardDescriptor)
{
    const std::string path = TempFile({1, 2, 3, 4});
    // Keeps a duplicate of standard input so that descriptor 0 can be closed and restored
    // afterwards.
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    close(0);
    int fd = FileOpen(path.c_str(), O_RDONLY, 0);
    // Standard input is restored before the first ASSERT on fd, because a failing ASSERT leaves
    // the function and would leave the rest of the run with descriptor 0 closed.
    dup2(saved, 0);
    close(saved);
    ASSERT_GE(fd, 3);
    EXPECT_TRUE(IsProfileDescriptor(fd));
    uint8_t b[4] = {};
    EXPECT_EQ(ReadProfileBytes(nullptr, fd, b, 4, 4), 4);
    EXPECT_EQ(b[3], 4);
    FileClose(fd);
    unlink(path.c_str());
    EXPECT_EQ(FileOpen("/nonexistent/icc/profile", O_RDONLY, 0), -1);
}

TEST(Numbers, ByteOrderAndSignatures)
{
    uint16_t h = 0x1234;
    ByteSwap16(&h);
    EXPECT_EQ(h, 0x3412);
    uint32_t w = 0x11223344;
    ByteSwap32(&w);
    EXPECT_EQ(w, 0x44332211u);
    const uint8_t be[4] = {0x58, 0x59, 0x5A, 0x20};
    uint32_t raw;
    // The signature is copied into an integer in memory order, the way it would sit in a profile
    // image. ReadBigEndian32 must give the same number whatever the byte order of the machine, and
    // 0 for a null pointer.
    std::memcpy(&raw, be, 4);
    EXPECT_EQ(ReadBigEndian32(&raw), kXYZ);
    EXPECT_EQ(ReadBigEndian32(nullptr), 0u);
    char text[5];
    SignatureToText(IccSignature("CMYK"), text);
    EXPECT_STREQ(text, "CMYK");
    const uint8_t u8f8[2] = {0x02, 0x33};
    EXPECT_FLOAT_EQ(ReadU8Fixed8(u8f8), 2.19921875f);

    // A pixel here has at most four channels, so spaces with five or more give 0, as does anything
    // unknown. Case matters: "rgb " is not "RGB ".
    struct { const char* sig; uint8_t channels; } cases[] = {
        {"GRAY", 1}, {"2CLR", 2}, {"3CLR", 3}, {"CMY ", 3}, {"HLS ", 3}, {"HSV ", 3},
        {"Lab ", 3}, {"Luv ", 3}, {"RGB ", 3}, {"XYZ ", 3}, {"YCbr", 3}, {"Yxy ", 3},
        {"4CLR", 4}, {"CMYK", 4}, {"5CLR", 0}, {"FCLR", 0}, {"rgb ", 0}};
    for (const auto& c : cases) {
        char s[5];
        std::memcpy(s, c.sig, 5);
        EXPECT_EQ(ColorSpaceChannels(IccSignature(s)), c.channels) << c.sig;
    }
}

TEST(Numbers, S15Fixed16ReadAndCeilWrite)
{
    // The number is a signed 32-bit integer divided by 65536. 0xFFFF8000 is -32768, hence -0.5,
    // and the last two rows are the ends of the range.
    struct { uint8_t b[4]; double v; } reads[] = {
        {{0xFF, 0xFF, 0x80, 0x00}, -0.5}, {{0xFF, 0xFF, 0x00, 0x00}, -1.0},
        {{0x00, 0x01, 0x00, 0x00}, 1.0},  {{0x80, 0x00, 0x00, 0x00}, -32768.0},
        {{0x7F, 0xFF, 0xFF, 0xFF}, 32767.0 + 65535.0 / 65536.0}};
    for (const auto& r : reads)
        EXPECT_EQ(ReadS15Fixed16(r.b), r.v);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In units of 1/65536, 0.00001 is about 0.66 and goes up to 1, while -0.00001 is about -0.66
    // and goes up to 0. Values from 32768 upwards do not fit, and NaN has no code; for those
    // nothing is written.
    struct { float x; bool written; uint8_t b[4]; } writes[] = {
        {1.0f, true, {0x00, 0x01, 0x00, 0x00}},
        {0.00001f, true, {0x00, 0x00, 0x00, 0x01}},   // rounded up, not to the nearest
        {-0.00001f, true, {0x00, 0x00, 0x00, 0x00}},  // ceil towards plus infinity
        {-0.5f, true, {0xFF, 0xFF, 0x80, 0x00}},
        {-32768.0f, true, {0x80, 0x00, 0x00, 0x00}},
        {40000.0f, false, {}},
        {32768.0f, false, {}},
        {nan, false, {}}};
    for (const auto& c : writes) {
        // Filled with a pattern so that a value that cannot be encoded shows as four untouched
        // bytes, distinct from an encoded zero.
        uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        WriteS15Fixed16(c.x, out);
        const uint8_t untouched[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(std::memcmp(out, c.written ? c.b : untouched, 4), 0) << c.x;
    }
}

TEST(Numbers, S15Fixed16AgainstLittleCms)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_real_distribution<float> real(-3.0f, 3.0f);
    for (int i = 0; i < 2000; ++i) {
        const int32_t fix = any(rng);
        const uint8_t b[4] = {uint8_t(uint32_t(fix) >> 24), uint8_t(uint32_t(fix) >> 16),
                              uint8_t(uint32_t(fix) >> 8), uint8_t(fix)};
        ASSERT_EQ(ReadS15Fixed16(b), _cms15Fixed16toDouble(fix));

        // Ours rounds up, LittleCMS to the nearest: they agree or ours is one unit higher.
        const float x = real(rng);
        uint8_t out[4];
        WriteS15Fixed16(x, out);
        const int32_t ours = int32_t((uint32_t(out[0]) << 24) | (uint32_t(out[1]) << 16) |
                                     (uint32_t(out[2]) << 8) | out[3]);
        const int32_t theirs = _cmsDoubleTo15Fixed16(x);
        // A value a quarter of a unit above a whole number rounds down to it in LittleCMS but up
        // here, one unit higher. At three quarters both go up and agree.
        ASSERT_TRUE(ours == theirs || ours == theirs + 1) << x;
        // States the rounding rule without LittleCMS: what is read back is not below what was
        // written.
        ASSERT_GE(ReadS15Fixed16(out), double(x));
    }
}

TEST(Colour, XyzLabEdgeCases)
{
    // Black, the white point itself and a colour twice as bright as white. The fourth channel
    // carries 7 to show whether the conversion touches it.
    float px[3][4] = {{0, 0, 0, 7}, {0.9642f, 1.0f, 0.8249f, 7}, {2.0f, 2.0f, 2.0f, 7}};
    XyzToLabPixels(&px[0][0], 3, kD50[0], kD50[1], kD50[2]);
    EXPECT_EQ(px[0][0], 0.0f);  // -0.0000035 before the limit
    EXPECT_FLOAT_EQ(px[0][1], 0.0f);
    EXPECT_FLOAT_EQ(px[0][2], 0.0f);
    EXPECT_FLOAT_EQ(px[1][0], 100.0f);
    EXPECT_NEAR(px[1][1], 0.0f, 1e-5);
    EXPECT_EQ(px[1][3], 7.0f);  // the fourth channel is left alone
    // Y = 2 would give an L well above 100 by the formula; the result is limited to 100.
    EXPECT_EQ(px[2][0], 100.0f);

    float lab[2][4] = {{120, 0, 0, 0}, {-5, 0, 0, 0}};
    float copy[4] = {120, 0, 0, 0};
    LabToXyzPixels(copy, 1, kD50[0], kD50[1], kD50[2]);
    float hundred[4] = {100, 0, 0, 0};
    LabToXyzPixels(hundred, 1, kD50[0], kD50[1], kD50[2]);
    EXPECT_EQ(std::memcmp(copy, hundred, sizeof copy), 0);  // L 120 is taken as 100
    // L below 0 is taken as black, so X, Y and Z come out as zero, with a little room for rounding
    // in X and Z.
    LabToXyzPixels(&lab[1][0], 1, kD50[0], kD50[1], kD50[2]);
    EXPECT_NEAR(lab[1][0], 0.0f, 1e-7);
    EXPECT_EQ(lab[1][1], 0.0f);
    EXPECT_NEAR(lab[1][2], 0.0f, 1e-7);
    EXPECT_NEAR(hundred[1], 1.0f, 1e-5);
}

TEST(Colour, XyzLabAgainstLittleCms)
{
    const cmsCIEXYZ white = {kD50[0], kD50[1], kD50[2]};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    double worstLab = 0, worstXyz = 0;
    for (int i = 0; i < 5000; ++i) {
        // Include the dark end, where the linear segment and the knee sit.
        const float s = (i % 4 == 0) ? 0.02f : 1.0f;
        // X and Z are scaled by the white point, so the samples stay between black and white in
        // each channel.
        float px[4] = {u(rng) * s * kD50[0], u(rng) * s, u(rng) * s * kD50[2], 0};
        const cmsCIEXYZ xyz = {px[0], px[1], px[2]};
        cmsCIELab ref;
        cmsXYZ2Lab(&white, &ref, &xyz);
        XyzToLabPixels(px, 1, kD50[0], kD50[1], kD50[2]);
        worstLab = std::max({worstLab, std::fabs(px[0] - ref.L), std::fabs(px[1] - ref.a),
                             std::fabs(px[2] - ref.b)});

        float lab[4] = {u(rng) * 100.0f, u(rng) * 200.0f - 100.0f, u(rng) * 200.0f - 100.0f, 0};
        const cmsCIELab in = {lab[0], lab[1], lab[2]};
        cmsCIEXYZ back;
        cmsLab2XYZ(&white, &back, &in);
        LabToXyzPixels(lab, 1, kD50[0], kD50[1], kD50[2]);
        worstXyz = std::max({worstXyz, std::fabs(lab[0] - back.X), std::fabs(lab[1] - back.Y),
                             std::fabs(lab[2] - back.Z)});
    }
    // The largest difference over all samples is kept and checked once, so a failure reports the
    // worst case and not thousands of lines.
    EXPECT_LT(worstLab, 2e-3);
    EXPECT_LT(worstXyz, 2e-3);
}

TEST(Colour, ConvertPcsPairs)
{
    float px[4] = {0.9642f, 1.0f, 0.8249f, 0};
    // Equal spaces succeed and leave the pixel exactly as it was; going through the other space
    // and back would round.
    EXPECT_EQ(ConvertPcs(px, 1, kXYZ, kXYZ, kD50), 0);
    EXPECT_EQ(px[0], 0.9642f);
    EXPECT_EQ(ConvertPcs(px, 1, kXYZ, kLab, kD50), 0);
    EXPECT_FLOAT_EQ(px[0], 100.0f);
    EXPECT_EQ(ConvertPcs(px, 1, kLab, kXYZ, kD50), 0);
    EXPECT_NEAR(px[1], 1.0f, 1e-5);
    const float before = px[0];
    // A space that is neither XYZ nor Lab is refused with 1, and the pixel keeps its values, so a
    // caller may still use them.
    EXPECT_EQ(ConvertPcs(px, 1, kLab, IccSignature("RGB "), kD50), 1);
    EXPECT_EQ(px[0], before);
}

TEST(Colour, Lab16And8Codes)
{
    // L is scaled by 655.35 for 16 bits, a and b are shifted by 128 and scaled by 256. So a = -0.5
    // gives 127.5 * 256 = 32640, and L = 25 gives 16383.75, rounded to 16384. 127.99609375 is 128
    // - 1/256, the largest a or b that fits, at code 65535.
    struct { float L, a, b; uint16_t c16[3]; uint8_t c8[3]; } cases[] = {
        {50, 0, -0.5f, {32767, 32768, 32640}, {127, 128, 128}},
        {25, -128, 127.99609375f, {16384, 0, 0xFFFF}, {64, 0, 255}},
        {100, -127.5f, 126.6f, {0xFFFF, 128, 65178}, {255, 1, 255}},
        {0, 127.0f, -200, {0, 65280, 0}, {0, 255, 0}},
        {-3, 300, 127.5f, {0, 0xFFFF, 65408}, {0, 255, 255}},
        {std::nanf(""), std::nanf(""), 1.0f, {0, 0, 33024}, {0, 0, 129}},  // NaN: the low limit
    };
    for (const auto& c : cases) {
        const float px[4] = {c.L, c.a, c.b, 9};
        uint16_t out16[4] = {1, 1, 1, 1};
        uint8_t out8[4] = {1, 1, 1, 1};
        EncodeLab16(px, out16, 1);
        EncodeLab8(px, out8, 1);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(out16[k], c.c16[k]) << c.L << " " << c.a << " " << c.b << " ch" << k;
            EXPECT_EQ(out8[k], c.c8[k]) << c.L << " " << c.a << " " << c.b << " ch" << k;
        }
        // The arrays start at 1, so a zero here was written by the encoder; the input's fourth
        // value of 9 is not carried over.
        EXPECT_EQ(out16[3], 0);
        EXPECT_EQ(out8[3], 0);
    }
}

TEST(Colour, Lab16InPlaceAndDecoders)
{
    float px[2][4] = {{50, -0.5f, 127.99609375f, 9}, {101, -130, 0, 9}};
    // The in-place form keeps floats and does not round, unlike EncodeLab16, which gives 32767 for
    // L = 50. The second pixel is out of range and is held to 65535 and 0.
    EncodeLab16InPlace(&px[0][0], 2);
    EXPECT_FLOAT_EQ(px[0][0], 32767.498f);  // unrounded
    EXPECT_EQ(px[0][1], 32640.0f);
    EXPECT_EQ(px[0][2], 65535.0f);
    EXPECT_EQ(px[0][3], 0.0f);
    EXPECT_EQ(px[1][0], 65535.0f);
    EXPECT_EQ(px[1][1], 0.0f);
    // Decodes just the first pixel. Since the codes were not rounded, a comes back as exactly
    // -0.5.
    DecodeLab16InPlace(&px[0][0], 1);
    EXPECT_NEAR(px[0][0], 50.0f, 1e-4);
    EXPECT_EQ(px[0][1], -0.5f);

    const uint8_t codes[4] = {255, 0, 200, 77};
    float lab[4] = {1, 1, 1, 1};
    // L is code * 100 / 255 and a and b are the code minus 128, so 200 gives 72. The fourth code,
    // 77, is dropped and 0 written instead.
    DecodeLab8(codes, lab, 1);
    EXPECT_FLOAT_EQ(lab[0], 100.0f);
    EXPECT_EQ(lab[1], -128.0f);
    EXPECT_EQ(lab[2], 72.0f);
    EXPECT_EQ(lab[3], 0.0f);
}

// L follows the version 4 encoding (x 655.35) and a/b the version 2 one (x 256).
TEST(Colour, Lab16AgainstLittleCms)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uL(0.0f, 99.99f), uab(-127.99f, 127.99f);
    for (int i = 0; i < 5000; ++i) {
        const float px[4] = {uL(rng), uab(rng), uab(rng), 0};
        uint16_t ours[4];
        EncodeLab16(px, ours, 1);
        const cmsCIELab lab = {px[0], px[1], px[2]};
        uint16_t v4[3], v2[3];
        cmsFloat2LabEncoded(v4, &lab);
        cmsFloat2LabEncodedV2(v2, &lab);
        // 655.35f is 655.3499755859375: the product may sit a hair below a rounding step.
        ASSERT_LE(std::abs(int(ours[0]) - int(v4[0])), 1) << px[0];
        // a and b must match exactly, because scaling by 256 is exact in binary, which scaling L
        // by 655.35 is not.
        ASSERT_EQ(ours[1], v2[1]) << px[1];
        ASSERT_EQ(ours[2], v2[2]) << px[2];
    }
}

TEST(Colour, XyzCodes)
{
    // 1.0 is code 32768 at precision 2 and 128 at precision 1, so a little under 2.0 fits before
    // the codes end at 65535 and 255. Precision 3 encodes like precision 1: 0.25 * 128 = 32.
    struct { int precision; float value, code; } encode[] = {
        {2, 1.0f, 32768}, {2, 0.5f, 16384}, {2, 1.999969f, 65535}, {2, 3.0f, 65535},
        {2, -1.0f, 0}, {1, 1.0f, 128}, {1, 1.992188f, 255}, {3, 0.25f, 32}};
    for (const auto& c : encode) {
        float px[4] = {c.value, c.value, c.value, 5};
        EncodeXyzInPlace(px, 1, c.precision);
        EXPECT_EQ(px[0], c.code) << c.precision << " " << c.value;
        EXPECT_EQ(px[2], c.code);
        EXPECT_EQ(px[3], 5.0f);  // the encoder leaves the fourth channel
    }
    // Codes are held to the valid range before or after scaling, so 70000 decodes like 65535 and
    // -4 like 0. The comparison is exact: 65535 must give the float 1.999969, not the slightly
    // larger quotient 65535 / 32768.
    struct { int precision; float code, value; } decode[] = {
        {2, 32768, 1.0f}, {2, 65535, 1.999969f}, {2, 70000, 1.999969f}, {2, -4, 0.0f},
        {1, 64, 0.5f}, {1, 255, 1.992188f}};
    for (const auto& c : decode) {
        float px[4] = {c.code, c.code, c.code, 5};
        DecodeXyzInPlace(px, 1, c.precision);
        EXPECT_EQ(px[1], c.value) << c.precision << " " << c.code;
        // Here the fourth channel is cleared, whereas the encoder above leaves it alone.
        EXPECT_EQ(px[3], 0.0f);
    }
}

TEST(Numbers, MatricesAndRounding)
{
    const float m[9] = {0.4361f, 0.3851f, 0.1431f, 0.2225f, 0.7169f, 0.0606f, 0.0139f, 0.0971f, 0.7141f};
    float inv[9];
    ASSERT_EQ(InvertMatrix3f(m, inv), 0);
    double md[9], invd[9], prod[9];
    for (int i = 0; i < 9; ++i)
        md[i] = m[i];
    ASSERT_EQ(InvertMatrix3d(md, invd), 0);
    MultiplyMatrix3d(md, invd, prod);
    for (int i = 0; i < 9; ++i) {
        // Indices 0, 4 and 8 are the diagonal of a 3 by 3 matrix, so the product must be the
        // identity. The float inverse is then compared with the double one, with a wider margin.
        EXPECT_NEAR(prod[i], i % 4 == 0 ? 1.0 : 0.0, 1e-12);
        EXPECT_NEAR(inv[i], invd[i], 1e-4);
    }
    const float zeroRow[9] = {1, 2, 3, 0, 0, 0, 4, 5, 6};
    float out[9];
    // A matrix without an inverse returns 1 and fills the output with the identity, so a caller
    // who goes on regardless works with defined numbers.
    EXPECT_EQ(InvertMatrix3f(zeroRow, out), 1);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(out[i], i % 4 == 0 ? 1.0f : 0.0f);

    // A pixel of (1, 0, 0) picks out the first column, elements 0, 3 and 6, which fixes the
    // storage as row by row. A transposed matrix would give 0, 1 and 2.
    float px[4] = {1, 0, 0, 9};
    ApplyMatrixToPixels(m, px, 1);
    EXPECT_EQ(px[0], m[0]);
    EXPECT_EQ(px[1], m[3]);
    EXPECT_EQ(px[2], m[6]);
    EXPECT_EQ(px[3], 0.0f);

    float buf[8];
    EXPECT_EQ(StepFloats(buf, 4), buf + 4);
    // Steps of zero or less leave the pointer where it is.
    EXPECT_EQ(StepFloats(buf, 0), buf);
    EXPECT_EQ(StepFloats(buf, -2), buf);
    EXPECT_EQ(RoundToWhole(2.5f), 3.0f);
    EXPECT_EQ(RoundToWhole(254.5f), 255.0f);
    // The float just below 0.5. Adding 0.5 in float precision would round the sum to 1.0 and give
    // 1, so the sum has to be formed with more precision before it is cut to a whole number.
    EXPECT_EQ(RoundToWhole(0.49999997f), 0.0f);
    EXPECT_EQ(RoundToWhole(-0.4f), 0.0f);
    EXPECT_EQ(RoundToWhole(-2.0f), -1.0f);  // truncation towards zero of -1.5
}

// Pixels taken two at a time and the odd one after them give, bit for bit, the products summed
// in double from left to right and rounded once to float; NaN, infinities and denormals too.
TEST(Numbers, MatrixOnPixelsRoundsAsTheFormula)
{
    const float m[9] = {3.1338561f, -1.6168667f, -0.4906146f, -0.9787684f, 1.9161415f,
                        0.0334540f, 0.0719453f, -0.2289914f, 1.4052427f};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> any(-2.0f, 3.0f);
    // Odd counts leave a single pixel after the pairs, and a count of 1 has no pair at all.
    for (int count : {1, 2, 3, 7, 1000}) {
        std::vector<float> px(4 * size_t(count));
        for (float& v : px)
            v = any(rng);
        const float odd[] = {NAN, INFINITY, -INFINITY, 1e-40f, -0.0f, 3.4e38f};
        // Steps of five floats over four-float pixels put the special values in different channels
        // and pixels. In the smallest buffers the index wraps round to stay inside.
        for (size_t i = 0; i < std::size(odd) && i < px.size(); ++i)
            px[(i * 5) % px.size()] = odd[i];
        std::vector<float> want(px);
        for (int i = 0; i < count; ++i) {
            float* w = &want[4 * size_t(i)];
            // The three inputs are copied first because the results overwrite them in place; the
            // second row would otherwise use the first row's result.
            const double c0 = w[0], c1 = w[1], c2 = w[2];
            for (int r = 0; r < 3; ++r)
                w[r] = float(double(m[3 * r]) * c0 + double(m[3 * r + 1]) * c1 + double(m[3 * r + 2]) * c2);
            w[3] = 0.0f;
        }
        ApplyMatrixToPixels(m, px.data(), count);
        // Compares bytes, because NaN is unequal to itself and -0 equals 0 under ==.
        EXPECT_EQ(std::memcmp(px.data(), want.data(), px.size() * sizeof(float)), 0) << count << " pixels";
    }
}

// Lab to XYZ keeps what a run of one L (and of one a inside it) has in common from pixel to
// pixel; each pixel still gets, bit for bit, what it gets on its own: on a grid's runs, with
// 0 and -0 and NaN in them, and on pixels in no order.
TEST(Encodings, LabToXyzOfRunsIsThatOfEachPixel)
{
    std::vector<float> px;
    // 0 and -0 are next to each other because they compare equal though their bits differ, and NaN
    // is included because it does not equal even itself. Both matter to code that asks whether a
    // pixel has the same L as the last. 7.999536 and 8 lie close together near the knee of the Lab
    // formula.
    const float ls[] = {0.0f, -0.0f, 5.0f, 7.999536f, 8.0f, 50.0f, 100.0f, 120.0f, -3.0f, NAN};
    const float abs[] = {-128.0f, -0.0f, 0.0f, 12.5f, 127.0f, NAN};
    for (float L : ls)
        for (float a : abs)
            for (float b : abs)
                px.insert(px.end(), {L, a, b, 0.0f});
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> any(-130.0f, 130.0f);
    for (int i = 0; i < 500; ++i)
        px.insert(px.end(), {std::fabs(any(rng)) * 0.8f, any(rng), any(rng), 0.0f});
    const int count = int(px.size() / 4);
    std::vector<float> one(px);
    // The reference converts each pixel in a call of its own, so nothing can be carried over from
    // a neighbour.
    for (int i = 0; i < count; ++i)
        LabToXyzPixels(&one[4 * size_t(i)], 1, 0.9642f, 1.0f, 0.8249f);
    LabToXyzPixels(px.data(), count, 0.9642f, 1.0f, 0.8249f);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(std::memcmp(&px[4 * size_t(i)], &one[4 * size_t(i)], 16), 0) << "pixel " << i;
}

TEST(Grids, PcsGridOrderAndRefusals)
{
    // The grid has 17 * 17 * 17 = 4913 points in an unusual order: first the 16 * 16 * 16 = 4096
    // without a channel at its maximum, then three faces of 256, three edges of 16 and finally the
    // corner, 4096 + 768 + 48 + 1. The caller frees it with delete[].
    float* g = MakePcsGrid(kXYZ, 2);
    ASSERT_NE(g, nullptr);
    auto at = [&](int i, int c) { return g[4 * i + c]; };
    EXPECT_EQ(at(0, 0), 0.0f);
    // Channel 0 runs fastest in the body, and one step is 1.999969 / 16.
    EXPECT_NEAR(at(1, 0), 0.124998f, 1e-6);
    EXPECT_EQ(at(1, 1), 0.0f);
    EXPECT_EQ(at(4096, 0), 1.999969f);
    EXPECT_EQ(at(4096, 1), 0.0f);
    EXPECT_EQ(at(4097, 1), at(1, 0));  // face ch0 = max: channel 1 fastest
    EXPECT_EQ(at(4096 + 256, 1), 1.999969f);  // face ch1 = max starts
    EXPECT_EQ(at(4096 + 256 + 1, 0), at(1, 0));
    EXPECT_EQ(at(4096 + 768, 0), 1.999969f);  // edge ch0, ch1 at max
    EXPECT_EQ(at(4096 + 768, 1), 1.999969f);
    EXPECT_EQ(at(4096 + 768 + 1, 2), at(1, 0));
    EXPECT_EQ(at(4096 + 768 + 47, 0), at(15, 0));  // last of the ch1/ch2 edge
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(at(4912, c), 1.999969f);
    EXPECT_EQ(at(4912, 3), 0.0f);
    delete[] g;

    g = MakePcsGrid(kLab, 1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g[0], 0.0f);
    EXPECT_EQ(g[1], -128.0f);
    EXPECT_EQ(g[4 * 4912 + 0], 100.0f);
    EXPECT_EQ(g[4 * 4912 + 1], 127.0f);
    delete[] g;
    g = MakePcsGrid(kLab, 2);
    ASSERT_NE(g, nullptr);
    // At precision 2 the top of L is 100.390625 and that of a and b 127.99609375, where precision
    // 1 ends at 100 and 127. The two grids are not interchangeable.
    EXPECT_EQ(g[4 * 4912 + 0], 100.390625f);
    EXPECT_EQ(g[4 * 4912 + 2], 127.99609375f);
    delete[] g;

    EXPECT_EQ(MakePcsGrid(IccSignature("RGB "), 2), nullptr);
    EXPECT_EQ(MakePcsGrid(kLab, 3), nullptr);
}

TEST(Grids, DeviceAndLab16Grids)
{
    uint32_t n = 0;
    // Arguments are channels and points per channel; n receives their power, 2^3 = 8. The last
    // channel runs fastest, so point 1 is (0, 0, 1) and point 4 is (1, 0, 0).
    float* g = MakeDeviceGrid(3, 2, &n);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(n, 8u);
    const float p1[4] = {0, 0, 1, 0}, p4[4] = {1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(g + 4, p1, 16), 0);
    EXPECT_EQ(std::memcmp(g + 16, p4, 16), 0);
    delete[] g;
    g = MakeDeviceGrid(4, 3, &n);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(n, 81u);
    EXPECT_EQ(g[4 * 1 + 3], 0.5f);  // channel 3 fastest
    // With four channels of three points, channel 0 changes after 3 * 3 * 3 = 27 points.
    EXPECT_EQ(g[4 * 27 + 0], 0.5f);
    delete[] g;
    n = 123;
    // Refused are channel counts other than 3 and 4, fewer than two points per channel, and a size
    // that does not fit: 100000^4 is 10^20, beyond even 64 bits.
    for (auto [in, gp] : {std::pair{2, 5}, {5, 5}, {3, 1}, {3, 0}, {3, -4}, {4, 100000}})
        EXPECT_EQ(MakeDeviceGrid(in, gp, &n), nullptr) << in << " " << gp;

    g = MakeLab16Grid(3, 17, &n);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(n, 4913u);
    // The step is a round 4096 and not 65535 / 16. The seventeenth point would be 65536 and is
    // held to 65535, so the last interval is one code shorter. With 33 points the step is 2048 and
    // the end is the same.
    EXPECT_EQ(g[4 * 1 + 2], 4096.0f);
    const float last[4] = {65535, 65535, 65535, 0};
    EXPECT_EQ(std::memcmp(g + 4 * 4912, last, 16), 0);
    delete[] g;
    g = MakeLab16Grid(4, 33, &n);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(n, 33u * 33 * 33 * 33);
    EXPECT_EQ(g[4 * 1 + 3], 2048.0f);
    EXPECT_EQ(g[4 * (n - 1) + 0], 65535.0f);
    delete[] g;
    // Nine points per channel and two channels are both refused with a null pointer.
    EXPECT_EQ(MakeLab16Grid(3, 9, &n), nullptr);
    EXPECT_EQ(MakeLab16Grid(2, 17, &n), nullptr);
}

} // namespace
