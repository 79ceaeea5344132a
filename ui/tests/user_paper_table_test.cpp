// The table of user-defined papers from ZRKV.INI, which every user may write: whatever the file
// says, the table stays within its block and keeps every listed paper.
#include <windows.h>

#include <gtest/gtest.h>
#include <temp_root.h>

#include <string>
#include <vector>

#include "interface_module.h"
#include "model_queries.h"
#include "user_paper_table.h"

namespace {

constexpr const char16_t* kIni = u"C:\\Windows\\ZRKV.INI";

struct Table {
  UserPaperHeader header{};
  std::vector<UserPaperRow> rows;
  size_t blockBytes = 0;
};

Table Read(HGLOBAL block) {
  Table t;
  if (!block) return t;
  t.blockBytes = GlobalSize(block);
  auto* bytes = static_cast<const BYTE*>(GlobalLock(block));
  t.header = *reinterpret_cast<const UserPaperHeader*>(bytes);
  auto* rows = reinterpret_cast<const UserPaperRow*>(bytes + sizeof(UserPaperHeader));
  t.rows.assign(rows, rows + t.header.Count);
  GlobalUnlock(block);
  return t;
}

std::u16string Name(const UserPaperRow& row) { return std::u16string(row.Name); }

class UserPaperTableTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadUserPaperKeys(&keys_); }
  void TearDown() override {
    if (HGLOBAL old = SetUserPaperTable(nullptr)) GlobalFree(old);
    SetSharedIniPath(nullptr);
  }
  void WriteIni(const std::string& section) { root_.WriteFile("C/Windows/ZRKV.INI", "[UserDefPaper]\r\n" + section); }
  Table Build() {
    HGLOBAL block = BuildUserPaperTable(kIni, &keys_);
    Table t = Read(block);
    EXPECT_GE(t.blockBytes, sizeof(UserPaperHeader) + t.rows.size() * sizeof(UserPaperRow));
    GlobalFree(block);
    return t;
  }

  zrkv_test::TempSystemRoot root_;
  UserPaperKeys keys_;
};

TEST_F(UserPaperTableTest, RowsFollowTheListAndItsCommas) {
  const std::string papers = "Paper277=Card,1000,1500,0,1\r\nPaper278=Long envelope,1100,2200,1,0\r\n";
  struct Case {
    const char* list;
    int numDefine;
    int rows;
  } cases[] = {
      {"277,278,", 2, 2},
      {"277,278", 2, 1},   // the last ID without its comma is not taken
      {"277,278,", 1, 1},  // no more rows than declared
      {"", 2, 0},
      {"277,278,", 0, 0},
      {"277,278,", -5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + std::to_string(c.numDefine));
    WriteIni("numDefine=" + std::to_string(c.numDefine) + "\r\nUpdateNo=4\r\nPaperEntry=" + c.list + "\r\n" + papers);
    Table t = Build();
    ASSERT_EQ(t.header.Count, c.rows);
    EXPECT_EQ(t.header.UpdateNo, 4);
    EXPECT_EQ(t.header.HighestId, c.rows == 2 ? 278 : c.rows == 1 ? 277 : 276);
    if (c.rows >= 1) {
      EXPECT_EQ(t.rows[0].PaperId, 277);
      EXPECT_EQ(Name(t.rows[0]), u"Card");
      EXPECT_EQ(t.rows[0].Width, 1000);
      EXPECT_EQ(t.rows[0].Length, 1500);
      EXPECT_EQ(t.rows[0].Kind, 0);
      EXPECT_EQ(t.rows[0].Unit, 1);
    }
    if (c.rows == 2) {
      EXPECT_EQ(t.rows[1].Kind, 1);
      EXPECT_EQ(t.rows[1].Unit, 0);
    }
  }
}

TEST_F(UserPaperTableTest, HostileValuesStayBounded) {
  // An empty value keeps its (zero) row; a long name is cut to 39 characters; an ID above 65,535
  // keeps its low 16 bits; a huge count allocates no more than the rows that can be listed.
  WriteIni("numDefine=2147483647\r\nPaperEntry=277,278,65815,\r\nPaper277=\r\nPaper278=" + std::string(50, 'N') +
           ",1,2,3,1\r\nPaper279=Wrapped,10,20,0,0\r\n");
  Table t = Build();
  ASSERT_EQ(t.header.Count, 3);
  EXPECT_EQ(t.rows[0].PaperId, 0);
  EXPECT_EQ(Name(t.rows[1]), std::u16string(39, u'N'));
  EXPECT_EQ(t.rows[1].Width, 1);
  EXPECT_EQ(t.rows[2].PaperId, 279);
  EXPECT_EQ(Name(t.rows[2]), u"Wrapped");
  EXPECT_LE(t.blockBytes, sizeof(UserPaperHeader) + USER_PAPER_MAX_ROWS * sizeof(UserPaperRow) + 64);
}

// The save keeps only IDs of the user-paper range, once each: the table takes no other, so no
// standard paper comes back as a user paper and no row of ID 0 is listed.
TEST_F(UserPaperTableTest, OnlyUserPaperIdsAreTakenAndEachOnce) {
  WriteIni("numDefine=7\r\nPaperEntry=9,1,0,277,275,277,278,\r\nPaper9=Big A4,2100,2970,0,0\r\n"
           "Paper1=Letter,2159,2794,0,0\r\nPaper0=Nothing,1,1,0,0\r\nPaper275=Below,100,100,0,0\r\n"
           "Paper277=Card,1000,1500,0,0\r\nPaper278=Note,1200,1800,0,0\r\n");
  Table t = Build();
  ASSERT_EQ(t.header.Count, 2);
  EXPECT_EQ(t.rows[0].PaperId, 277);
  EXPECT_EQ(t.rows[1].PaperId, 278);
  EXPECT_EQ(t.header.HighestId, 278);
}

// More papers than any fixed cap once held: every listed paper is in the table.
TEST_F(UserPaperTableTest, ElevenHundredPapersAreAllKept) {
  std::string list, papers;
  for (int id = 277; id < 277 + 1100; ++id) {
    list += std::to_string(id) + ",";
    papers += "Paper" + std::to_string(id) + "=P" + std::to_string(id) + ",100,200,0,0\r\n";
  }
  WriteIni("numDefine=1100\r\nUpdateNo=1\r\nPaperEntry=" + list + "\r\n" + papers);
  Table t = Build();
  ASSERT_EQ(t.header.Count, 1100);
  EXPECT_EQ(Name(t.rows[1099]), u"P1376");
  EXPECT_EQ(t.header.HighestId, 1376);
}

TEST_F(UserPaperTableTest, LongListsAreReadWholeAtStartAndOnRefresh) {
  // 700 IDs make a list of 2,800 characters, past both of the old fixed buffers.
  std::string list, papers;
  for (int id = 277; id < 277 + 700; ++id) {
    list += std::to_string(id) + ",";
    papers += "Paper" + std::to_string(id) + "=P" + std::to_string(id) + ",100,200,0,0\r\n";
  }
  WriteIni("numDefine=700\r\nUpdateNo=1\r\nPaperEntry=" + list + "\r\n" + papers);
  SetSharedIniPath(kIni);
  CreateUserPaperTable();
  Table start = Read(GetUserPaperTable());
  EXPECT_EQ(start.header.Count, 700);
  EXPECT_EQ(start.header.HighestId, 976);

  // The same UpdateNo keeps the table; a new one reloads it, long list and all.
  HGLOBAL before = GetUserPaperTable();
  RefreshUserPaperTable();
  EXPECT_EQ(GetUserPaperTable(), before);
  WriteIni("numDefine=700\r\nUpdateNo=2\r\nPaperEntry=" + list + "\r\n" + papers);
  RefreshUserPaperTable();
  Table refreshed = Read(GetUserPaperTable());
  EXPECT_EQ(refreshed.header.UpdateNo, 2);
  EXPECT_EQ(refreshed.header.Count, 700);
  EXPECT_EQ(Name(refreshed.rows[699]), u"P976");
}

}  // namespace
