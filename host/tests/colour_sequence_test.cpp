// The request records the host's colour sequence fills from a job's devmode.
#include "colour_sequence.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each test starts from this zeroed record with colour on and both image adjustments at 128, the
// value FillToneAdjustment subtracts, so they come to 0. A test sets just the fields its rule
// reads, runs the fillers on a local array and checks words by number, because the named indexes
// are private to the implementation.
DriverPrivate Job() {
  DriverPrivate p;
  memset(&p, 0, sizeof p);
  p.ColorOn = 1;
  p.ImageAdjustA = p.ImageAdjustB = 128;
  return p;
}

TEST(ColourSequence, ModeAndSlotsFollowTheFirstPagesMediaKind) {
  DriverPrivate p = Job();
  p.CoverPrint = 1;
  // The 3 in the high nibble must be ignored: 0x31 & 0xF is 1, the first page's kind, so comparing
  // whole values would ask for two sets.
  p.MediaNibbles = 0x31;  // plain paper in the low nibble
  p.CoverThick = 1;
  EXPECT_EQ(TransformMode(p), 0u) << "the first page on the same media kind";
  p.CoverThick = 7;  // a transparency first
  EXPECT_EQ(TransformMode(p), 1u);
  // The kinds still differ here (7 against 1), so the 0 comes from CoverPrint alone.
  p.CoverPrint = 0;
  EXPECT_EQ(TransformMode(p), 0u);

  // Word 1 marks transparencies: the first page's only in slots 2 and 3; word 5 the slot's kind.
  p.CoverPrint = 1;
  DWORD w[kCcmWords] = {};
  FillCommonWords(p, {600, 0, false}, w);
  const DWORD kind[4] = {0, 1, 0, 1}, transparency[4] = {0, 0, 1, 1};
  // The slots must run in order on one record. Only slot 2 writes word 1, from the first page's
  // kind, and slot 3 inherits that 1; slots 0 and 1 keep the 0 FillCommonWords left.
  for (int j = 0; j < 4; ++j) {
    FillSlotWords(p, j, w);
    EXPECT_EQ(w[5], kind[j]) << j;
    EXPECT_EQ(w[1], transparency[j]) << j;
  }
}

TEST(ColourSequence, CommonWords) {
  struct Case {
    SHORT resolution, modeFlags;
    WORD finish;
    DWORD x, y, w66, w67;
  };
  // At 300 the mode flags are ignored, so flag 2 gives neither 600 nor a 2 in word 67. Otherwise
  // flag 2 beats flag 1: flags 3 give 600 lines, not 1200. Word 66 is bit 5 alone, so 0x120 >> 5 =
  // 9 still yields 1.
  const Case cases[] = {{300, 2, 0, 300, 300, 0, 0},     {600, 2, 0x20, 600, 600, 1, 2},
                        {600, 1, 0, 600, 1200, 0, 0},    {600, 0, 0x120, 600, 600, 1, 0},
                        {1200, 3, 0, 600, 600, 0, 2}};
  for (const Case& c : cases) {
    DriverPrivate p = Job();
    p.BlackFinishCode = c.finish;
    DWORD w[kCcmWords] = {};
    FillCommonWords(p, {c.resolution, c.modeFlags, false}, w);
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(w[2], c.x) << c.resolution << "/" << c.modeFlags;
    EXPECT_EQ(w[3], c.y) << c.resolution << "/" << c.modeFlags;
    EXPECT_EQ(w[4], 1u);
    EXPECT_EQ(w[63], 3u);
    EXPECT_EQ(w[66], c.w66) << c.finish;
    EXPECT_EQ(w[67], c.w67) << c.resolution << "/" << c.modeFlags;
  }
  // No colour matching when the switches say so.
  DriverPrivate p = Job();
  // Word 0 drops to 0 only with both settings together.
  p.Switch692 = 1;
  p.ColorAdjust = 2;
  DWORD w[kCcmWords] = {};
  FillCommonWords(p, {600, 0, false}, w);
  EXPECT_EQ(w[0], 0u);
}

TEST(ColourSequence, BlackSelectOfEachSlot) {
  struct Case {
    SHORT colorOn, switch692;
    WORD finish;
    DWORD general, blackAndWhite;
  };
  // With the switch at 0 the finish bits don't count, hence 0 and 1 for 0x06. With it at 1, the
  // general slot takes bit 2 and the black-and-white slot the inverse of bit 1: 0x04 gives 1 and
  // 1, 0x02 gives 0 and 0. Any ColorOn other than 1 forces 1 in both.
  const Case cases[] = {{1, 0, 0x06, 0, 1}, {1, 1, 0x04, 1, 1}, {1, 1, 0x02, 0, 0},
                        {1, 1, 0x00, 0, 1}, {0, 1, 0x02, 1, 1}, {2, 0, 0x00, 1, 1}};
  for (const Case& c : cases) {
    DriverPrivate p = Job();
    p.ColorOn = c.colorOn;
    p.Switch692 = c.switch692;
    p.BlackFinishCode = c.finish;
    DWORD w[kCcmWords] = {};
    FillSlotWords(p, 0, w);
    EXPECT_EQ(w[64], c.general) << c.colorOn << " " << c.switch692 << " " << c.finish;
    FillSlotWords(p, 1, w);
    EXPECT_EQ(w[64], c.blackAndWhite) << c.colorOn << " " << c.switch692 << " " << c.finish;
  }
}

TEST(ColourSequence, ToneAdjustment) {
  struct Case {
    SHORT colorOn, switch692, imageBrightness, balance, tonerSave, density, modeCode;
    bool office;
    INT32 brightness;
  };
  const Case cases[] = {
      {0, 0, 148, 0, 0, 0, 0, false, 20},   // colour off: the image brightness about 128
      {1, 1, 148, -7, 0, 0, 0, false, -7},  // colour matching's own brightness
      {1, 0, 148, -7, 0, 0, 0, false, 0},
      {0, 0, 148, 0, 1, 0, 0, false, 45},  // toner saving
      {0, 0, 148, 0, 1, 1, 3, true, 50},   // a special office job: 20 + 45 stops at 50
      {0, 0, 148, 0, 1, 0, 3, true, 50},   // 20 + 30
      {0, 0, 118, 0, 1, 0, 3, true, 20},   // -10 + 30
      {0, 0, 118, 0, 0, 1, 3, true, 10},   // special without toner saving: + 20
      {0, 0, 118, 0, 0, 0, 0, true, -10},
  };
  for (const Case& c : cases) {
    DriverPrivate p = Job();
    p.ColorOn = c.colorOn;
    p.Switch692 = c.switch692;
    p.ImageAdjustA = c.imageBrightness;
    p.ImageAdjustB = 100;
    p.ColorBalanceA = c.balance;
    p.ColorBalanceB = 3;
    p.TonerSave = c.tonerSave;
    p.ColorDensity = c.density;
    p.ColorModeCode = c.modeCode;
    // The 9s show that all four entries are overwritten, even those no rule adjusts.
    INT32 tone[4] = {9, 9, 9, 9};
    FillToneAdjustment(p, {600, 0, c.office}, tone);
    EXPECT_EQ(tone[0], c.brightness) << c.colorOn << " " << c.imageBrightness << " " << c.office;
    // Toner saving and office jobs move only the brightness; this entry stays 100 - 128 = -28 with
    // colour off.
    EXPECT_EQ(tone[1], c.colorOn != 1 ? -28 : c.switch692 == 1 ? 3 : 0);
    EXPECT_EQ(tone[2], 0);
    EXPECT_EQ(tone[3], 0);
  }
}

TEST(ColourSequence, CommandRecordsFillTheParameterBlock) {
  DriverPrivate p = Job();
  p.Switch692 = 1;
  p.ColorAdjust = 1;
  memset(p.ColorMatchCmdA, 0xAA, sizeof p.ColorMatchCmdA);
  // The block from word 6 to word 67 holds 62 * 4 = 248 bytes, so the copy is cut there.
  p.ColorMatchCmdALength = 256;  // longer than the record can take
  memset(p.ColorMatchCmdB, 0xBB, sizeof p.ColorMatchCmdB);
  p.ColorMatchCmdBLength = 8;
  DWORD w[kCcmWords] = {};
  FillCommonWords(p, {600, 0, false}, w);
  FillSlotWords(p, 0, w);
  // The first record reaches the last word, replacing 63, 65, 66 and 67; 64 is set after it.
  for (int i = 6; i < kCcmWords; ++i) {
    if (i == 64) continue;
    EXPECT_EQ(w[i], 0xAAAAAAAAu) << i;
  }
  EXPECT_EQ(w[64], 0u);
  // The second is shorter: the first's bytes stay beyond it.
  FillSlotWords(p, 1, w);
  // Eight bytes cover just words 6 and 7.
  EXPECT_EQ(w[6], 0xBBBBBBBBu);
  EXPECT_EQ(w[7], 0xBBBBBBBBu);
  EXPECT_EQ(w[8], 0xAAAAAAAAu);
  // Other switch settings copy nothing; a negative length neither.
  for (SHORT adjust : {0, 2}) {
    p.ColorAdjust = adjust;
    DWORD untouched[kCcmWords] = {};
    FillSlotWords(p, 0, untouched);
    EXPECT_EQ(untouched[6], 0u) << adjust;
  }
  p.ColorAdjust = 3;
  // Setting 3 does ask for the copy, so the zero below comes from the length. Unclamped, -1 would
  // turn into a huge size_t and copy the full 248 bytes.
  p.ColorMatchCmdALength = -1;
  DWORD none[kCcmWords] = {};
  FillSlotWords(p, 0, none);
  EXPECT_EQ(none[6], 0u);
}

TEST(ColourSequence, GammaRequests) {
  struct Case {
    SHORT resolution, modeFlags;
    BYTE media, firstPage;
    int set;
    uint16_t y;
    uint8_t colorType;
    int32_t secondType;
  };
  // Set 0 reads the document's media and set 1 the first page's, so kinds 1 and 7 give 0 and then
  // 1. Lines are 1200 only when word 3 says so; resolution 1200 without flag 1 leaves 600.
  const Case cases[] = {
      {300, 2, 1, 1, 0, 600, 0, 0},    // 300 dpi still asks for 600 x 600
      {600, 1, 1, 1, 0, 1200, 0, 0},   // 1200 lines
      {600, 2, 1, 7, 0, 600, 0, 2},    // a transparency first page: only set 1 says so
      {600, 2, 1, 7, 1, 600, 1, 2},
      {1200, 0, 7, 1, 0, 600, 1, 0},
  };
  for (const Case& c : cases) {
    DriverPrivate p = Job();
    p.MediaNibbles = c.media;
    p.CoverPrint = 1;
    p.CoverThick = c.firstPage;
    DWORD w[kCcmWords] = {};
    // This must come first: the gamma request takes its lines from word 3 and its last field from
    // word 67.
    FillCommonWords(p, {c.resolution, c.modeFlags, false}, w);
    BYTE record[kGammaParamsBytes];
    // Bytes the filler doesn't set must read 0, as offset 20 checks; the 0xEE would show through
    // if it stopped clearing the record.
    memset(record, 0xEE, sizeof record);
    FillGammaParams(p, w, c.set, record);
    uint16_t x = 0, y = 0;
    int32_t mode = 0, endFlag = -1, curveSelect = 0, secondType = -1, adjust = -1;
    memcpy(&x, record, 2);
    memcpy(&y, record + 2, 2);
    memcpy(&mode, record + 8, 4);
    memcpy(&endFlag, record + 12, 4);
    memcpy(&curveSelect, record + 16, 4);
    memcpy(&adjust, record + 20, 4);
    memcpy(&secondType, record + 68, 4);
    EXPECT_EQ(x, 600);
    EXPECT_EQ(y, c.y) << c.resolution << "/" << c.modeFlags;
    EXPECT_EQ(record[4], c.colorType) << int(c.media) << "/" << int(c.firstPage) << " set " << c.set;
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(endFlag, 0);
    EXPECT_EQ(curveSelect, 1);
    EXPECT_EQ(adjust, 0);
    EXPECT_EQ(secondType, c.secondType);
  }
}

}  // namespace
