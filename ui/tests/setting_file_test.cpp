// The saved-setting file: byte-exact round trips on the shipped models, and files of another
// size, another model or with lying block lengths.
#include "setting_file.h"

#include <cstring>
#include <memory>
#include <vector>

#include "interface_fixture.h"
#include "model_data.h"

namespace {

using ui_test::InterfaceFixture;
using ui_test::W;

// root_.ReadFile opens this same file below by its host spelling, so the two have to change
// together.
constexpr const char16_t* kPath = u"C:\\Users\\Setting.B1";

// Formats the record into a buffer of exactly SETTING_FILE_BYTES, the reference image for both
// tests.
std::vector<BYTE> Bytes(const ModelRecord& r) {
  std::vector<BYTE> out(SETTING_FILE_BYTES);
  FormatSettingFile(&r, out.data());
  return out;
}

class SettingFileTest : public InterfaceFixture {
 protected:
  // EXPECT_NE is used because the ASSERT macros need a function returning void; callers repeat the
  // null test with ASSERT_NE before they touch the record.
  ModelRecord* Record(const char16_t* model) {
    LoadModelData(W(model), nullptr, TRUE);
    ModelRecord* r = FindModelRecord(W(model));
    EXPECT_NE(r, nullptr);
    return r;
  }
};

TEST_F(SettingFileTest, WriteReadWriteGivesTheSameBytes) {
  CreateDirectoryW(u"C:\\Users", nullptr);
  for (const char16_t* model : {ui_test::kColorModel, ui_test::kMonoModel}) {
    ModelRecord* r = Record(model);
    ASSERT_NE(r, nullptr);
    r->SettingInfo = r->Info;
    r->SettingDefaults = r->Defaults;
    r->SettingDefaults.UDCopies = 12;
    r->SettingInfo.Paper.Order = 3;
    ASSERT_TRUE(WriteSettingFileAt(kPath, r));
    const std::vector<BYTE> first = Bytes(*r);
    ASSERT_EQ(root_.ReadFile("C/Users/Setting.B1"), std::string(first.begin(), first.end()));
    // With both blocks zeroed, the 12 copies and the equal bytes checked next have to come from
    // the file.
    r->SettingInfo = {};
    r->SettingDefaults = {};
    EXPECT_EQ(ReadSettingFileAt(kPath, W(model), r), 1);
    EXPECT_EQ(r->SettingDefaults.UDCopies, 12);
    EXPECT_EQ(Bytes(*r), first);
  }
}

TEST_F(SettingFileTest, BadFilesGiveTheModelsOwnBlocksOrAreRefused) {
  ModelRecord* r = Record(ui_test::kColorModel);
  ASSERT_NE(r, nullptr);
  r->SettingInfo = r->Info;
  r->SettingDefaults = r->Defaults;
  r->SettingDefaults.UDCopies = 33;
  r->SettingInfo.Paper.Order = 5;
  const std::vector<BYTE> good = Bytes(*r);
  const SHORT ownCopies = r->Defaults.UDCopies;
  const LONG ownOrder = r->Info.Paper.Order;
  // Copies the good image and overwrites two bytes at a byte offset. The block count is at 0, the
  // first block's length at 4 and the second block's length at 1992.
  auto withShort = [&](size_t at, SHORT v) {
    std::vector<BYTE> b = good;
    std::memcpy(&b[at], &v, 2);
    return b;
  };
  std::vector<BYTE> otherModel = good;
  // The first block's data starts at byte 6 and the name two bytes into it. Flipping bit 0x20
  // changes just the case of an ASCII letter: 'A' 0x41 becomes 'a' 0x61.
  otherModel[6 + 2] ^= 0x20;  // the model name's first letter in the other case: still the model
  std::vector<BYTE> foreign = good;
  foreign[1994] = 'X';  // the UserDefaults block of another model
  // The last two columns tell three outcomes apart: 5 and 33 come from the file, ownOrder and
  // ownCopies from the model, and -1 is what the loop sets before the read.
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
    int result;
    LONG order;   // SettingInfo.Paper.Order after the read
    SHORT copies; // SettingDefaults.UDCopies after the read
  } cases[] = {
      {"good", good, 1, 5, 33},
      {"one byte short", std::vector<BYTE>(good.begin(), good.end() - 1), SETTING_FILE_DAMAGED, ownOrder, ownCopies},
      {"one byte long", [&] { auto b = good; b.push_back(0); return b; }(), SETTING_FILE_DAMAGED, ownOrder, ownCopies},
      {"name case differs", otherModel, 1, 5, 33},
      // Refused: the setting area keeps what it had, nothing of the file.
      {"foreign defaults", foreign, SETTING_FILE_REFUSED, -1, -1},
      {"negative first length", withShort(4, -4), SETTING_FILE_REFUSED, -1, -1},
      {"second block passes the end", withShort(1992, 2405), SETTING_FILE_REFUSED, -1, -1},
      {"first block swallows the file", withShort(4, 4396), SETTING_FILE_REFUSED, -1, -1},
      {"count zero", withShort(0, 0), SETTING_FILE_REFUSED, -1, -1},
      {"count negative", withShort(0, -2), SETTING_FILE_REFUSED, -1, -1},
      {"defaults block missing", withShort(1990, 7), SETTING_FILE_REFUSED, -1, -1},
  };
  for (const auto& c : cases) {
    r->SettingInfo.Paper.Order = -1;
    r->SettingDefaults.UDCopies = -1;
    // A heap block of exactly the file's size lets a memory checker catch a read one byte past the
    // end, which spare vector capacity could hide.
    std::unique_ptr<BYTE[]> exact(new BYTE[c.bytes.size()]);
    std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ParseSettingFile(exact.get(), DWORD(c.bytes.size()), W(ui_test::kColorModel), r), c.result) << c.what;
    EXPECT_EQ(r->SettingInfo.Paper.Order, c.order) << c.what;
    EXPECT_EQ(r->SettingDefaults.UDCopies, c.copies) << c.what;
  }
  // The last case left UDCopies at -1, so finding ownCopies here shows that a missing file still
  // loads the model's blocks.
  EXPECT_EQ(ReadSettingFileAt(u"C:\\Users\\missing.B9", W(ui_test::kColorModel), r), 0);
  EXPECT_EQ(r->SettingDefaults.UDCopies, ownCopies);
}

}  // namespace
