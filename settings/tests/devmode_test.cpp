/*
 * Pins the byte layout of the driver's devmode record and checks the helpers that recognise and
 * fill it. The layout is tested from two sides: a walk over the field table shows that it has no
 * gaps, and a list of literal offsets catches a field that moved or changed width while the table
 * stayed consistent. The remaining tests cover header recognition, the values derived from the
 * n-up and poster modes, and colour-match records with their check byte. They work on local
 * records and share no state.
 */
#include "devmode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns a pointer into the field table, or null for an unknown name, so callers must check it
// before reading the offset.
const DriverFieldInfo* FindField(const char* name) {
  for (const DriverFieldInfo& f : DriverPrivateFieldTable()) {
    if (std::strcmp(f.name, name) == 0) return &f;
  }
  return nullptr;
}

TEST(DriverDevmodeLayout, FieldTableTilesThePrivatePartInOrder) {
  // Where the next field has to start. A gap, an overlap or a row out of order makes the
  // comparison below fail at the first field concerned.
  unsigned next = 0;
  std::vector<std::string> names;
  for (const DriverFieldInfo& f : DriverPrivateFieldTable()) {
    EXPECT_EQ(f.offset, next) << f.name;
    EXPECT_GT(f.size, 0u) << f.name;
    // Every 32-bit field is 4-aligned in the whole record, as a naturally aligned reader expects.
    if (f.size == 4) {
      EXPECT_EQ((DRIVER_PUBLIC_SIZE + f.offset) % 4, 0u) << f.name;
    }
    next = f.offset + f.size;
    names.emplace_back(f.name);
  }
  // The last field must end exactly at the private size. Together with the 220 public bytes this
  // makes the 1732 checked next.
  EXPECT_EQ(next, static_cast<unsigned>(DRIVER_EXTRA_SIZE));
  EXPECT_EQ(sizeof(DriverDevmode), 1732u);
}

// Absolute record offsets and widths written down independently of the field table, covering
// each group and every field whose width other readers have been tempted to change.
struct Expected {
  const char* name;
  unsigned absolute;
  unsigned size;
};
constexpr Expected kExpected[] = {
    {"LayoutMode", 220, 4},         {"NupOrder", 236, 4},           {"BookletFlags", 256, 4},
    {"OutputCustomLength", 278, 2}, {"PosterSize", 312, 4},         {"PageTotal", 320, 4},
    {"ManualDuplex", 332, 2},       {"Reserved114", 334, 66},       {"ImageSwitch", 400, 4},
    {"DitherMode", 420, 2},         {"CustomWidth", 436, 2},        {"MediaNibbles", 458, 2},
    {"WatermarkKey", 474, 40},      {"WatermarkText", 514, 128},    {"WatermarkFont", 642, 64},
    {"WatermarkColor", 776, 4},     {"WatermarkWeight", 788, 4},    {"PrintModeCode", 818, 2},
    {"ModelName", 820, 64},         {"MemoryEstimate", 884, 4},     {"Reserved668", 888, 2},
    {"DeviceOption", 934, 2},       {"SourceOption", 938, 2},       {"JobPin", 944, 4},
    {"SecureJobName", 948, 80},     {"JobTypeOption", 1028, 4},     {"MultiColorRop", 1032, 2},
    {"OverlayIds", 1036, 16},       {"Select832", 1052, 2},         {"Switch834", 1054, 2},
    {"DetailFlags", 1064, 2},       {"BlackFinishCode", 1066, 2},   {"FinisherOptions", 1072, 4},
    {"VersionSignature", 1076, 8},  {"Reserved864", 1084, 4},       {"CoverThick", 1092, 2},
    {"SavedSettingName", 1118, 64}, {"EnableEnv", 1186, 2},         {"ColorMatchCmdA", 1188, 256},
    {"ColorMatchCmdALength", 1444, 2}, {"ColorMatchCmdB", 1446, 256}, {"ColorMatchCmdBLength", 1702, 2},
    {"PaperHandlingFlags", 1704, 2}, {"ColorDensity", 1714, 2},     {"IgnoreDCS", 1724, 2},
    {"Reserved1506", 1726, 6},
};

TEST(DriverDevmodeLayout, FieldsSitAtTheirRecordOffsets) {
  for (const Expected& e : kExpected) {
    const DriverFieldInfo* f = FindField(e.name);
    // Stops at a name the table lacks, because the lines below read through the pointer.
    ASSERT_NE(f, nullptr) << e.name;
    EXPECT_EQ(DRIVER_PUBLIC_SIZE + f->offset, e.absolute) << e.name;
    EXPECT_EQ(f->size, e.size) << e.name;
  }
  // The checks above see only the table. These two compare the structure itself, so the table
  // cannot agree with the list while the compiler lays the fields out differently.
  EXPECT_EQ(offsetof(DriverDevmode, priv.SecureJobName), 948u);
  EXPECT_EQ(offsetof(DriverDevmode, priv.VersionSignature), 1076u);
}

// A field's offset is also the size of a structure that ends just before it. That makes the three
// known sizes 188, 212 and 220; 200 lies between them and is not rounded to either neighbour.
TEST(DriverDevmodeLayout, OldPublicSizesEndWhereDevmodeFieldsEnd) {
  EXPECT_EQ(SpecVersionForPublicSize(offsetof(DEVMODEW, dmICMMethod)), 0x320);
  EXPECT_EQ(SpecVersionForPublicSize(offsetof(DEVMODEW, dmPanningWidth)), 0x400);
  EXPECT_EQ(SpecVersionForPublicSize(sizeof(DEVMODEW)), 0x401);
  EXPECT_EQ(SpecVersionForPublicSize(200), 0);
  EXPECT_EQ(SpecVersionForPublicSize(0), 0);
}

TEST(DriverDevmodeLayout, HeaderRecognition) {
  DriverDevmode dm{};
  dm.dm.dmSize = DRIVER_PUBLIC_SIZE;
  dm.dm.dmDriverExtra = DRIVER_EXTRA_SIZE;
  dm.dm.dmSpecVersion = DRIVER_SPEC_VERSION;
  dm.dm.dmDriverVersion = DRIVER_DRIVER_VERSION;
  EXPECT_TRUE(IsDriverDevmodeHeader(dm.dm));
  dm.dm.dmDriverVersion = 0x400;  // right sizes, other driver version: foreign
  EXPECT_FALSE(IsDriverDevmodeHeader(dm.dm));
  // The version is put right again so that the size is the one thing wrong in the last check.
  dm.dm.dmDriverVersion = DRIVER_DRIVER_VERSION;
  dm.dm.dmSize = 188;
  EXPECT_FALSE(IsDriverDevmodeHeader(dm.dm));
}

TEST(DriverDevmodeDerivation, NupAndPosterTables) {
  struct Case {
    LONG mode, pages, a, b;
  };
  // The page count is the product of the two grid values, as in mode 3 with 2 x 3 = 6. Modes
  // outside the table, 9 and -1, fall back to a single page.
  const Case nup[] = {{0, 1, 1, 1}, {1, 2, 1, 2}, {2, 4, 2, 2}, {3, 6, 2, 3}, {4, 8, 2, 4},
                      {5, 9, 3, 3}, {6, 16, 4, 4}, {9, 1, 1, 1}, {-1, 1, 1, 1}};
  for (const Case& c : nup) {
    DriverPrivate p{};
    p.NupMode = c.mode;
    DeriveNupFields(p);
    EXPECT_EQ(p.NupPages, c.pages) << c.mode;
    EXPECT_EQ(p.NupGridA, c.a) << c.mode;
    EXPECT_EQ(p.NupGridB, c.b) << c.mode;
  }
  // Poster size 3 gives -1 and not a page count. Sizes outside the table, 4 and -7, give 2, the
  // same as size 0.
  const LONG poster[][2] = {{0, 2}, {1, 4}, {2, 9}, {3, -1}, {4, 2}, {-7, 2}};
  for (const auto& c : poster) {
    DriverPrivate p{};
    p.PosterSize = c[0];
    DerivePosterPages(p);
    EXPECT_EQ(p.PosterPages, c[1]) << c[0];
  }
}

// The check byte is 0x55 minus the sum of the bytes, modulo 256. For FF FF the sum is 0x1FE, its
// low byte 0xFE, and 0x55 - 0xFE wraps to 0x57. An empty record has 0x55 itself.
TEST(ColorMatchRecord, CheckByteMakesTheSumCome55) {
  EXPECT_EQ(ColorMatchCheckByte({}), 0x55);
  const BYTE one[] = {0x55};
  EXPECT_EQ(ColorMatchCheckByte(one), 0x00);
  const BYTE wraps[] = {0xFF, 0xFF};  // the sum passes 256
  EXPECT_EQ(ColorMatchCheckByte(wraps), 0x57);
  const BYTE two[] = {0x10, 0x20};
  EXPECT_EQ(ColorMatchCheckByte(two), 0x25);
}

TEST(ColorMatchRecord, StoreFitsAtMost255BytesPlusCheck) {
  DriverPrivate p{};
  std::vector<BYTE> bytes(255, 0x01);
  ASSERT_TRUE(StoreColorMatchRecord(p.ColorMatchCmdA, p.ColorMatchCmdALength, bytes));
  EXPECT_EQ(p.ColorMatchCmdALength, 255);
  // The check byte goes directly behind the data, here into the last place of the 256-byte array:
  // 85 - 255 = -170, which is 0x56 as a byte.
  EXPECT_EQ(p.ColorMatchCmdA[255], static_cast<BYTE>(0x55 - 255));
  EXPECT_EQ(p.ColorMatchCmdBLength, 0);  // the neighbouring record is untouched

  // With 256 bytes there is no place left for the check byte. The refusal also empties the record,
  // so the one stored before is lost rather than kept.
  bytes.push_back(0x01);
  EXPECT_FALSE(StoreColorMatchRecord(p.ColorMatchCmdA, p.ColorMatchCmdALength, bytes));
  EXPECT_EQ(p.ColorMatchCmdALength, 0);
  EXPECT_EQ(p.ColorMatchCmdA[0], 0);

  // An empty record is valid and still gets its check byte, while a refused one has 0 in the first
  // place.
  ASSERT_TRUE(StoreColorMatchRecord(p.ColorMatchCmdB, p.ColorMatchCmdBLength, {}));
  EXPECT_EQ(p.ColorMatchCmdB[0], 0x55);
}

}  // namespace
