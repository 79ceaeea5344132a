// The colour-matching commands the sheet copies into the devmode when its settings are applied:
// from the model's record file beside the DLL, or from the hexadecimal text of its colour-
// matching information file; what arrives is what the document events will send.
#include "interface_fixture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "devmode.h"

namespace ui_test {
namespace {

std::function<void(HWND)> g_script;
void CALLBACK RunScript(HWND sheet, LPARAM) {
  if (g_script) g_script(sheet);
}

std::string Record(int n, int seed) {
  std::string r(256, '\0');
  r[0] = char(n);
  for (int i = 0; i < n; ++i) r[1 + i] = char(seed + i);
  return r;
}

class ColourMatchingTest : public InterfaceFixture {
 protected:
  // The devmode after the sheet was applied with the given colour-matching choice.
  DriverPrivate Applied(SHORT colorAdjust, SHORT matchMode, SHORT kind = 0, SHORT number = 0) {
    std::vector<BYTE> in = OutputDevmode(kColorPrinter);
    auto& caller = reinterpret_cast<DriverDevmode*>(in.data())->priv;
    caller.ColorOn = 1;
    caller.ColorModeCode = 0;
    caller.ColorAdjust = colorAdjust;
    caller.ColorMatchMode = matchMode;
    caller.CcmSettingKind = kind;
    caller.CcmSettingNumber = number;
    // Bytes of an earlier choice, which no failed load may leave behind.
    const BYTE stale[2] = {0xEE, 0xEF};
    std::memcpy(caller.ColorMatchCmdB, stale, 2);
    caller.ColorMatchCmdB[2] = ColorMatchCheckByte(std::span<const BYTE>(stale, 2));
    caller.ColorMatchCmdBLength = 2;
    HANDLE h = Open(kColorPrinter);
    std::vector<BYTE> out(kDevmodeSize, 0);
    g_script = [](HWND sheet) {
      HWND page = ZrkvUserCurrentPage(sheet);
      PSHNOTIFY apply = {{sheet, 0, UINT(PSN_APPLY)}, 0};
      SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&apply));
      ZrkvUserOk(sheet);
    };
    ZrkvUserQueueScript(RunScript, 0);
    LONG r = DocumentPropertiesW(nullptr, h, W(kColorPrinter), reinterpret_cast<DEVMODEW*>(out.data()),
                                 reinterpret_cast<DEVMODEW*>(in.data()), DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER);
    g_script = nullptr;
    EXPECT_EQ(r, IDOK);
    return reinterpret_cast<const DriverDevmode*>(out.data())->priv;
  }

  void WriteInfoFile(const std::string& text) {
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZVMODELS.CAP"}),
                    "[Capability]\r\nZordata NV C3520=C3520\r\n[C3520]\r\nCCMInfoFile=ZVCCMTST.INI\r\n");
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZVCCMTST.INI"}), text);
  }
};

void ExpectRecord(const BYTE* area, SHORT length, int n, int seed) {
  ASSERT_EQ(length, n);
  BYTE sum = 0;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(area[i], BYTE(seed + i)) << i;
    sum = BYTE(sum + area[i]);
  }
  EXPECT_EQ(BYTE(sum + area[n]), 0x55) << "data and check byte sum to 0x55";
}

// Records 0..2 of lengths 0, 3 and 255; the model's Natural, Vivid, Light and DigitalCamera
// choices read records 0, 1, 2 and 3 for both transforms.
TEST_F(ColourMatchingTest, RecordFileGivesEachChoiceItsRecordsWithCheckBytes) {
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZVCCM050.BIN"}), Record(0, 0) + Record(3, 1) + Record(255, 7));
  struct Case {
    SHORT mode;
    int length;
    int seed;
  } const cases[] = {{0, 0, 0}, {1, 3, 1}, {2, 255, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const DriverPrivate p = Applied(1, c.mode);
    ExpectRecord(p.ColorMatchCmdA, p.ColorMatchCmdALength, c.length, c.seed);
    ExpectRecord(p.ColorMatchCmdB, p.ColorMatchCmdBLength, c.length, c.seed);
  }
  // Data bytes 01 02 03 carry the check byte 0x4F; an empty record 0x55.
  EXPECT_EQ(Applied(1, 1).ColorMatchCmdA[3], 0x4F);
  EXPECT_EQ(Applied(1, 0).ColorMatchCmdA[0], 0x55);
}

// The package's own colour-matching data: each of the five rendering choices and each preset of
// the information file gives both transforms a parameter block the engine takes (its marker at
// block byte 64, big-endian), and no two rendering choices the same.
TEST_F(ColourMatchingTest, ShippedDataGiveEveryChoiceAndPresetItsParameters) {
  for (const char* name : {"ZVCCM050.BIN", "ZRKVCCMI.INI"})
    root_.WriteFile(zrkv_test::Joined({kDriverDir, name}), ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/", name})));
  auto expectBlock = [](const BYTE* area, SHORT length) {
    ASSERT_GE(length, 68);
    EXPECT_EQ((DWORD(area[64]) << 24) | (DWORD(area[65]) << 16) | (DWORD(area[66]) << 8) | area[67], 0x11de784au);
    // The words after the block stay the request's own.
    EXPECT_LE(length, 228);
  };
  std::vector<std::string> seen;
  for (SHORT mode = 0; mode < 5; ++mode) {
    SCOPED_TRACE(mode);
    const DriverPrivate p = Applied(1, mode);
    expectBlock(p.ColorMatchCmdA, p.ColorMatchCmdALength);
    expectBlock(p.ColorMatchCmdB, p.ColorMatchCmdBLength);
    const std::string record(reinterpret_cast<const char*>(p.ColorMatchCmdA), size_t(p.ColorMatchCmdALength));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), record), 0) << "two choices with one record";
    seen.push_back(record);
  }
  for (const auto& [kind, id] : {std::pair{0, 1}, {0, 2}, {0, 3}, {1, 11}, {1, 12}}) {
    SCOPED_TRACE(id);
    const DriverPrivate p = Applied(3, 0, SHORT(kind), SHORT(id));
    expectBlock(p.ColorMatchCmdA, p.ColorMatchCmdALength);
    expectBlock(p.ColorMatchCmdB, p.ColorMatchCmdBLength);
  }
}

TEST_F(ColourMatchingTest, MissingShortOrTooSmallRecordFilesLeaveNoEarlierBytes) {
  // No file: both records empty, the stale second record included.
  DriverPrivate p = Applied(1, 1);
  EXPECT_EQ(p.ColorMatchCmdALength, 0);
  EXPECT_EQ(p.ColorMatchCmdBLength, 0);
  EXPECT_EQ(p.ColorMatchCmdB[0], 0);
  // Record 3 is beyond a file of three records; a record whose length byte claims more than the
  // file holds is not taken either.
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZVCCM050.BIN"}), Record(0, 0) + Record(3, 1) + Record(255, 7));
  p = Applied(1, 3);
  EXPECT_EQ(p.ColorMatchCmdALength, 0);
  EXPECT_EQ(p.ColorMatchCmdBLength, 0);
  root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZVCCM050.BIN"}), Record(0, 0) + Record(200, 1).substr(0, 100));
  p = Applied(1, 1);
  EXPECT_EQ(p.ColorMatchCmdALength, 0);
  EXPECT_EQ(p.ColorMatchCmdBLength, 0);
}

TEST_F(ColourMatchingTest, InformationFileHexTextBecomesTheRecords) {
  const std::string longest(510, 'a'), tooLong(512, 'b');
  WriteInfoFile("[Color]\r\nCCMNT0=0a0B\r\nCCMNV0=010203\r\n"
                "CCMNT1=abc\r\nCCMNV1=00\r\n"
                "CCMNT2=0g\r\nCCMNV2=00\r\n"
                "CCMNT3=" + longest + "\r\nCCMNV3=" + longest + "\r\n"
                "CCMNT4=" + tooLong + "\r\nCCMNV4=00\r\n"
                "CCMNT5=01\r\n"
                "[Gamma]\r\nCCMNT0=7F\r\nCCMNV0=80\r\n");
  DriverPrivate p = Applied(3, 0, 0, 0);
  ASSERT_EQ(p.ColorMatchCmdALength, 2);
  EXPECT_EQ(p.ColorMatchCmdA[0], 0x0A);
  EXPECT_EQ(p.ColorMatchCmdA[1], 0x0B);
  ExpectRecord(p.ColorMatchCmdB, p.ColorMatchCmdBLength, 3, 1);

  p = Applied(3, 0, 0, 3);
  EXPECT_EQ(p.ColorMatchCmdALength, 255);
  EXPECT_EQ(p.ColorMatchCmdA[254], 0xAA);
  EXPECT_EQ(p.ColorMatchCmdBLength, 255);

  p = Applied(3, 0, 1, 0);  // the gamma section
  ASSERT_EQ(p.ColorMatchCmdALength, 1);
  EXPECT_EQ(p.ColorMatchCmdA[0], 0x7F);
  EXPECT_EQ(p.ColorMatchCmdB[0], 0x80);

  // Odd digits, a character that is no digit, more than a record holds, a missing second key:
  // nothing of the earlier choice stays in either record.
  for (SHORT number : {1, 2, 4, 5, 9}) {
    SCOPED_TRACE(number);
    p = Applied(3, 0, 0, number);
    EXPECT_EQ(p.ColorMatchCmdBLength, 0);
    EXPECT_EQ(p.ColorMatchCmdB[0], 0);
    if (number != 5) { EXPECT_EQ(p.ColorMatchCmdALength, 0); }
  }
  EXPECT_EQ(Applied(3, 0, 0, 5).ColorMatchCmdALength, 1);
}

}  // namespace
}  // namespace ui_test
