// NumTable8 and NumTable16: limits, raw reads, big-endian output and copies.
#include "num_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The same inputs go through both widths so their limits can be compared. 300 becomes 255 in the
// byte table but stays 300 in the 16-bit one, and -5 becomes 0 in both.
TEST(NumTable, SetIntLimitsAndOutOfRangeAccess)
{
    NumTable8 t8;
    NumTable16 t16;
    ASSERT_EQ(t8.Resize(3), 0);
    ASSERT_EQ(t16.Resize(3), 0);
    struct { int32_t value, as8, as16; } cases[] = {
        {300, 255, 300}, {-5, 0, 0}, {70000, 255, 65535}, {128, 128, 128}};
    for (const auto& c : cases) {
        t8.SetInt(1, c.value);
        t16.SetInt(1, c.value);
        EXPECT_EQ(t8.GetInt(1), c.as8) << c.value;
        EXPECT_EQ(t16.GetInt(1), c.as16) << c.value;
        EXPECT_EQ(t16.GetReal(1), float(c.as16));
    }
    // With three entries, index 3 is the first one past the end. The base pointers put both
    // classes through the same contract: bad writes are dropped, bad reads give 0, and the count
    // stays 3.
    for (NumTable* t : {static_cast<NumTable*>(&t8), static_cast<NumTable*>(&t16)}) {
        t->SetInt(3, 9);   // ignored
        t->SetInt(-1, 9);  // ignored
        EXPECT_EQ(t->GetInt(3), 0);
        EXPECT_EQ(t->GetInt(-1), 0);
        EXPECT_EQ(t->GetReal(3), 0.0f);
        EXPECT_EQ(t->GetCount(), 3);
    }
    // A typed pointer comes back only when the width matches and the index is in range; anything
    // else gives null.
    EXPECT_NE(t8.GetData8(2), nullptr);
    EXPECT_EQ(t8.GetData8(3), nullptr);
    EXPECT_EQ(t8.GetData16(0), nullptr);
    EXPECT_NE(t16.GetData16(2), nullptr);
    EXPECT_EQ(t16.GetData16(-1), nullptr);
    EXPECT_EQ(t16.GetData8(0), nullptr);
    EXPECT_EQ(t8.EntryBytes(), 1);
    EXPECT_EQ(t16.EntryBytes(), 2);
}

TEST(NumTable, ResizeRefusesBadCountsAndEmpties)
{
    NumTable16 t;
    // The table holds four entries first, so the count of 0 below shows that a refused Resize
    // empties it rather than keeping the old contents.
    ASSERT_EQ(t.Resize(4), 0);
    EXPECT_EQ(t.Resize(-1), 1);
    EXPECT_EQ(t.GetCount(), 0);
    EXPECT_EQ(t.Data(), nullptr);
    EXPECT_EQ(t.Resize(0), 0);
    EXPECT_EQ(t.GetCount(), 0);
    uint8_t out[4];
    EXPECT_EQ(t.CopyOut(out), 0);
    EXPECT_EQ(t.WriteToFile(stdout), 0);
    NumTable16 other;
    EXPECT_EQ(t.CopyTo(other), 1);  // nothing to copy
    EXPECT_EQ(t.ReadRaw(out, -1, 2, 4), 0u);  // no storage
}

TEST(NumTable, ReadRawSwapAndBigEndianOutput)
{
    const uint8_t image[6] = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF};
    NumTable16 one;
    ASSERT_EQ(one.Resize(1), 0);
    EXPECT_EQ(one.ReadRaw(image, -1, 4, 6), 0u);  // more than the table holds

    NumTable16 t;
    ASSERT_EQ(t.Resize(3), 0);
    EXPECT_EQ(t.ReadRaw(image, -1, 6, 5), 0u);  // more than the source holds
    ASSERT_EQ(t.ReadRaw(image, -1, 6, 6), 6u);
    // ReadRaw keeps the bytes in file order, so the swap must come before GetInt can give 0x1234
    // for the bytes 12 34.
    t.SwapFromBigEndian();
    EXPECT_EQ(t.GetInt(0), 0x1234);
    EXPECT_EQ(t.GetInt(1), 0xABCD);
    uint8_t out[6] = {};
    EXPECT_EQ(t.CopyOut(out), 6);
    EXPECT_EQ(std::memcmp(out, image, 6), 0);

    // No unsigned entry can read as -1, so a slot the getters failed to write would show.
    int32_t q[4] = {-1, -1, -1, -1};
    t.Get2(1, q);
    EXPECT_EQ(q[0], 0xABCD);
    EXPECT_EQ(q[1], 0x00FF);
    t.GetN(0, 3, q);
    EXPECT_EQ(q[2], 0x00FF);

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // WriteToFile counts entries, 3 here, while CopyOut above counts bytes, 6 for the same table.
    EXPECT_EQ(t.WriteToFile(f), 3);
    std::rewind(f);
    // The buffer is larger than the six bytes expected, so surplus output would raise the fread
    // count.
    uint8_t back[8] = {};
    EXPECT_EQ(std::fread(back, 1, sizeof back, f), 6u);
    EXPECT_EQ(std::memcmp(back, image, 6), 0);
    std::fclose(f);

    NumTable8 t8;
    ASSERT_EQ(t8.Resize(4), 0);
    ASSERT_EQ(t8.ReadRaw(image, -1, 4, 6), 4u);
    t8.SwapFromBigEndian();  // nothing for bytes
    t8.Get4(0, q);
    EXPECT_EQ(q[0], 0x12);
    EXPECT_EQ(q[3], 0xCD);
    EXPECT_EQ(t8.CopyOut(out), 4);
    EXPECT_EQ(out[2], 0xAB);
}

TEST(NumTable, CopyToReplacesTheOtherTable)
{
    NumTable8 a, b;
    ASSERT_EQ(a.Resize(3), 0);
    for (int i = 0; i < 3; ++i)
        a.SetInt(i, 10 * i + 1);
    // The target starts out larger, so a count of 3 proves that it was replaced and not partly
    // overwritten.
    ASSERT_EQ(b.Resize(10), 0);
    ASSERT_EQ(a.CopyTo(b), 0);
    EXPECT_EQ(b.GetCount(), 3);
    EXPECT_EQ(b.GetInt(2), 21);
    EXPECT_NE(a.Data(), b.Data());

    // The target was never sized, so CopyTo has to give it storage. 60000 would come back negative
    // if entries were read as signed 16-bit values.
    NumTable16 c, d;
    ASSERT_EQ(c.Resize(2), 0);
    c.SetInt(1, 60000);
    ASSERT_EQ(c.CopyTo(d), 0);
    EXPECT_EQ(d.GetInt(1), 60000);
}

} // namespace
