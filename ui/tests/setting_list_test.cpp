// The saved-setting list in ZRKV.INI: slot reuse after a delete, the 16-entry limit, and a
// hand-edited "Entry" that names slots outside the list's range.
#include <windows.h>

#include <gtest/gtest.h>
#include <temp_root.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "setting_list.h"

namespace {

constexpr const char16_t* kIni = u"C:\\Windows\\ZRKV.INI";
constexpr const char16_t* kSection = u"alice, ZRKV, Driver Setting File";

std::u16string Value(const char16_t* key) {
  char16_t text[256] = {};
  GetPrivateProfileStringW(kSection, key, u"<none>", text, 256, kIni);
  return text;
}

std::vector<int> Slots() {
  int slots[SETTING_LIST_MAX_ENTRIES];
  int n = ReadSettingListSlots(kIni, kSection, slots);
  return std::vector<int>(slots, slots + n);
}

class SettingListTest : public ::testing::Test {
 protected:
  void Fresh() { ASSERT_TRUE(EnsureSettingListSection(kIni, kSection, u"Defaults", u"Current")); }
  zrkv_test::TempSystemRoot root_;
};

TEST_F(SettingListTest, FreshSectionHoldsTheTwoFixedRowsOnce) {
  Fresh();
  EXPECT_EQ(Value(u"FILE1"), u"Defaults");
  EXPECT_EQ(Value(u"FILE2"), u"Current");
  EXPECT_EQ(Value(u"Entry"), u"1,2,");
  EXPECT_EQ(Value(u"numDefine"), u"2");
  EXPECT_FALSE(EnsureSettingListSection(kIni, kSection, u"X", u"Y"));
  EXPECT_EQ(Value(u"FILE1"), u"Defaults");
}

TEST_F(SettingListTest, DeletedSlotIsReusedAndOrderKept) {
  Fresh();
  EXPECT_EQ(AddSettingListEntry(kIni, kSection, u"Draft"), 3);
  EXPECT_EQ(AddSettingListEntry(kIni, kSection, u"Photo"), 4);
  EXPECT_EQ(AddSettingListEntry(kIni, kSection, u"Booklet"), 5);
  EXPECT_TRUE(SettingListNameExists(kIni, kSection, u"Draft"));
  EXPECT_FALSE(SettingListNameExists(kIni, kSection, u"draft"));  // names compare with case

  EXPECT_TRUE(RemoveSettingListEntry(kIni, kSection, u"Draft"));
  EXPECT_FALSE(SettingListNameExists(kIni, kSection, u"Draft"));
  EXPECT_EQ(Value(u"FILE3"), u"Draft");  // the name stays until the slot is reused
  EXPECT_FALSE(RemoveSettingListEntry(kIni, kSection, u"Draft"));
  EXPECT_EQ(Value(u"numDefine"), u"4");

  EXPECT_EQ(AddSettingListEntry(kIni, kSection, u"Poster"), 3);
  EXPECT_EQ(Value(u"Entry"), u"1,2,4,5,3,");
  EXPECT_EQ(Value(u"FILE3"), u"Poster");
  EXPECT_EQ(Value(u"numDefine"), u"5");
}

TEST_F(SettingListTest, SixteenEntriesFillTheList) {
  Fresh();
  for (int i = 3; i <= SETTING_LIST_MAX_ENTRIES; ++i) {
    std::u16string name = u"S" + std::u16string(1, char16_t(u'a' + i));
    ASSERT_EQ(AddSettingListEntry(kIni, kSection, name.c_str()), i);
  }
  std::u16string entry = Value(u"Entry");
  EXPECT_EQ(AddSettingListEntry(kIni, kSection, u"One more"), 0);
  EXPECT_EQ(Value(u"Entry"), entry);
  EXPECT_EQ(Value(u"numDefine"), u"16");
  EXPECT_EQ(Value(u"FILE17"), u"<none>");
}

TEST_F(SettingListTest, HandEditedEntryListIsBounded) {
  struct Case {
    const char* entry;
    std::vector<int> slots;
  } cases[] = {
      {"1,2,5,", {1, 2, 5}},
      {"1,2,5", {1, 2}},                      // the last number without its comma
      {"1,0,17,-3,99999999999,x,2,", {1, 2}},  // outside 1..16 or not a number
      {"", {}},
      {"1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,", std::vector<int>(16, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    root_.WriteFile("C/Windows/ZRKV.INI", std::string("[alice, ZRKV, Driver Setting File]\r\nnumDefine=9\r\nEntry=") +
                                              c.entry + "\r\nFILE2=Current\r\n");
    EXPECT_EQ(Slots(), c.slots);
  }
  // A full list of one repeated slot still leaves no room and writes nothing past slot 16.
  EXPECT_EQ(AddSettingListEntry(kIni, kSection, u"New"), 0);
  // A name held only by a slot missing from the list is not removable.
  root_.WriteFile("C/Windows/ZRKV.INI",
                  "[alice, ZRKV, Driver Setting File]\r\nnumDefine=2\r\nEntry=1,2,\r\nFILE7=Old\r\n");
  EXPECT_FALSE(RemoveSettingListEntry(kIni, kSection, u"Old"));
  EXPECT_FALSE(SettingListNameExists(kIni, kSection, u"Old"));
  EXPECT_EQ(AddSettingListEntry(kIni, kSection, u"Old"), 3);
  // A count edited to the largest number is not carried past it.
  root_.WriteFile("C/Windows/ZRKV.INI",
                  "[alice, ZRKV, Driver Setting File]\r\nnumDefine=2147483647\r\nEntry=1,2,\r\n");
  EXPECT_EQ(AddSettingListEntry(kIni, kSection, u"Max"), 3);
  EXPECT_EQ(Value(u"numDefine"), u"2147483647");
}

// The profile functions trim blanks and take off enclosing quotes when they read a value: names
// that start or end with either still read back, are found and can be removed.
TEST_F(SettingListTest, NamesWithOuterBlanksOrQuotesReadBackAsTyped) {
  Fresh();
  const char16_t* names[] = {u" Draft", u"Draft ", u"  both  ", u"\"Quoted\"", u"'single'", u"\"half", u"tail'",
                             u"\t", u"in side"};
  int expected = 3;
  for (const char16_t* name : names) {
    SCOPED_TRACE(reinterpret_cast<const char*>(std::u16string(name).c_str()));
    if (expected > SETTING_LIST_MAX_ENTRIES) break;
    ASSERT_EQ(AddSettingListEntry(kIni, kSection, name), expected);
    WCHAR back[SETTING_NAME_CHARS] = {};
    ReadSettingListName(kIni, kSection, expected, back);
    EXPECT_EQ(std::u16string(back), name);
    EXPECT_EQ(FindSettingListSlot(kIni, kSection, name), expected);
    ++expected;
  }
  EXPECT_EQ(FindSettingListSlot(kIni, kSection, u"Draft"), 0) << "the trimmed name is another name";
  EXPECT_TRUE(RemoveSettingListEntry(kIni, kSection, u" Draft"));
  EXPECT_EQ(FindSettingListSlot(kIni, kSection, u" Draft"), 0);
}

// Two savers at once (each its own thread here; the mutex is named, as between processes) never
// take the same slot or lose each other's entry.
TEST_F(SettingListTest, SaversAtOnceKeepEveryEntry) {
  Fresh();
  auto saver = [](char16_t letter) {
    for (int i = 0; i < 7; ++i) {
      std::u16string name = {letter, char16_t(u'0' + i)};
      AddSettingListEntry(kIni, kSection, name.c_str());
    }
  };
  std::thread a(saver, u'A'), b(saver, u'B');
  a.join();
  b.join();
  std::vector<int> slots = Slots();
  EXPECT_EQ(slots.size(), 16u);
  EXPECT_EQ(std::set<int>(slots.begin(), slots.end()).size(), slots.size());
  std::set<std::u16string> names;
  for (int slot : slots) {
    WCHAR name[SETTING_NAME_CHARS] = {};
    ReadSettingListName(kIni, kSection, slot, name);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 16u);
  EXPECT_EQ(Value(u"numDefine"), u"16");
}

}  // namespace
