// QueryUserPapers over the process's UserPaperTable, and the paper queries that consult it.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "queries_fixture.h"

namespace settings_test {
namespace {

// Builds user-paper tables as raw global-memory blocks, makes them the process's table and checks
// what QueryUserPapers reads from them. Row fills one entry, MakeTable lays a header and the rows
// end to end, and the fixture's Install and Remove swap the block in and out, freeing the one that
// SetUserPaperTable hands back. The tests then go through the query modes, the filter by the
// model's size limits, and blocks whose header or size does not match their rows. The table is
// shared by the whole process, so TearDown has to take it out again.
UserPaperRow Row(SHORT id, const char16_t* name, SHORT w, SHORT l, SHORT kind, SHORT unit) {
  UserPaperRow r = {};
  r.PaperId = id;
  lstrcpynW(r.Name, name, USER_PAPER_NAME_CHARS);
  r.Width = w;
  r.Length = l;
  r.Kind = kind;
  r.Unit = unit;
  return r;
}

// Lies outside the range of a SHORT, so it cannot be mistaken for a count that a test claims, such
// as 500 or -5.
constexpr int kRealCount = 0x10000;

// A table block: header then rows; `claimed` overrides the header's count.
HGLOBAL MakeTable(const std::vector<UserPaperRow>& rows, int claimed) {
  const SIZE_T size = sizeof(UserPaperHeader) + rows.size() * sizeof(UserPaperRow);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  // A GMEM_MOVEABLE block is a handle and not an address, so it must be locked before it is
  // written.
  auto* bytes = static_cast<BYTE*>(GlobalLock(h));
  UserPaperHeader header = {278, static_cast<SHORT>(claimed == kRealCount ? int(rows.size()) : claimed), 4};
  memcpy(bytes, &header, sizeof header);
  // An empty vector may give a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!rows.empty()) memcpy(bytes + sizeof header, rows.data(), rows.size() * sizeof(UserPaperRow));
  GlobalUnlock(h);
  return h;
}

// The three rows cover the filter: 276 and 278 fit the limits, while 277 is narrow enough at 2100
// but too long at 9000. Row 278 also has kind 1, which makes it an envelope, and row 277 has unit
// 1, which shows its size in inches.
class UserPapers : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    // Free-size limits of the model: 900..2159 wide, 1480..2970 long.
    Install({Row(276, u"Postcard XL", 1000, 1500, 0, 0),
             Row(277, u"Banner", 2100, 9000, 0, 1),
             Row(278, u"Envelope Big Long Name", 1200, 2400, 1, 0)});
  }
  void TearDown() override {
    Remove();
    QueryFixture::TearDown();
  }
  void Install(const std::vector<UserPaperRow>& rows, int claimed = kRealCount) {
    // The previous block comes back to the caller, who owns it from then on; it is freed only
    // after the new one has taken its place.
    HGLOBAL old = SetUserPaperTable(MakeTable(rows, claimed));
    if (old) GlobalFree(old);
  }
  void Remove() {
    HGLOBAL old = SetUserPaperTable(nullptr);
    if (old) GlobalFree(old);
  }
  template <class T>
  std::vector<T> Query(int mode, SHORT id, SHORT* result, size_t items = 8) {
    // The buffer holds one item more than the query is told of. That item starts as zero, so a
    // write past the stated size shows up in the comparisons that include it.
    std::vector<T> out(items + 1, T{});
    *result = QueryUserPapers(info_, mode, out.data(), items * sizeof(T), id);
    return out;
  }
};

TEST_F(UserPapers, CountsAndIds) {
  SHORT result;
  auto count = Query<SHORT>(UPQ_COUNT, 0, &result);
  EXPECT_EQ(result, 276);
  EXPECT_EQ(count[0], 3);
  EXPECT_EQ(QueryUserPapers(info_, UPQ_HIGHEST_ID, nullptr, 0, 0), 278);

  struct Case {
    int mode;
    std::vector<SHORT> ids;
  } cases[] = {
      {UPQ_IDS, {276, 278, 0}},                      // inside the limits
      {UPQ_IDS | UPQ_INVERT_FILTER, {277, 0, 0}},    // outside them
      {UPQ_IDS | UPQ_NO_FILTER, {276, 277, 278}},
  };
  for (const Case& c : cases) {
    auto ids = Query<SHORT>(c.mode, 0, &result, 3);
    EXPECT_EQ(result, 3) << "the row count, before filtering";
    // Drops the extra item. Filtered rows leave no gap: 276 and 278 stand side by side, and the
    // zero comes last.
    ids.resize(3);
    EXPECT_EQ(ids, c.ids) << c.mode;
  }
}

TEST_F(UserPapers, OnePaperByIdGivesTheNextIdAndTheLimitBit) {
  SHORT result;
  auto ids = Query<SHORT>(UPQ_IDS, 276, &result);
  EXPECT_EQ(result, 277);
  EXPECT_EQ(ids[0], 276);
  ids = Query<SHORT>(UPQ_IDS, 277, &result);
  // The result is the next ID, 278 (0x0116), with the top bit set, giving 0x8116. As a SHORT that
  // is negative, hence the cast before comparing.
  EXPECT_EQ(static_cast<USHORT>(result), 0x8000 | 278) << "outside the limits";
  EXPECT_EQ(ids[0], 0) << "filtered out";
  ids = Query<SHORT>(UPQ_IDS, 278, &result);
  EXPECT_EQ(result, 0) << "the last row";
  EXPECT_EQ(QueryUserPapers(info_, UPQ_IDS, nullptr, 0, 300), -1);

  // -2 tells a paper of the user table from a row index of the model's own table, and -1 means no
  // usable paper.
  EXPECT_EQ(FindPaperRow(info_, 276), -2);
  EXPECT_EQ(FindPaperRow(info_, 277), -1) << "outside the model's limits";
  EXPECT_EQ(FindPaperRow(info_, 290), -1);
  EXPECT_EQ(IsEnvelopePaper(info_, 278, 0), 1);
  EXPECT_EQ(IsEnvelopePaper(info_, 276, 0), 0);
}

TEST_F(UserPapers, RowFormats) {
  SHORT result;
  auto texts = Query<std::array<WCHAR, UPQ_TEXT_CHARS>>(UPQ_TEXTS | UPQ_NO_FILTER, 0, &result, 3);
  EXPECT_EQ(std::u16string(texts[0].data()), u"Postcard XL 100.0 x 150.0mm");
  // Sizes are stored in tenths of a millimetre whatever the unit: 2100 is 210 mm, or 8.27 in, and
  // 9000 is 900 mm, or 35.43 in.
  EXPECT_EQ(std::u16string(texts[1].data()), u"Banner 8.27 x 35.43in");
  EXPECT_EQ(std::u16string(texts[2].data()), u"Envelope Big 120.0 x 240.0mm") << "name cut to 12";

  auto names = Query<std::array<WCHAR, UPQ_NAME_CHARS>>(UPQ_NAMES, 278, &result, 1);
  EXPECT_EQ(std::u16string(names[0].data()), u"Envelope Big");

  auto sizes = Query<SHORT>(UPQ_IDS_SIZES, 0, &result, 6);
  // Six SHORTs have room for two rows of ID, width and length; the seventh value is the untouched
  // extra item.
  EXPECT_EQ(sizes, (std::vector<SHORT>{276, 1000, 1500, 278, 1200, 2400, 0}));
  auto longs = Query<LONG>(UPQ_IDS_SIZES_LONG, 278, &result, 3);
  EXPECT_EQ(longs, (std::vector<LONG>{278, 1200, 2400, 0}));
  auto kinds = Query<SHORT>(UPQ_IDS_KINDS | UPQ_NO_FILTER, 0, &result, 6);
  EXPECT_EQ(kinds, (std::vector<SHORT>{276, 0, 277, 0, 278, 1, 0}));
  auto rows = Query<UserPaperRow>(UPQ_ROWS, 277, &result, 1);
  EXPECT_EQ(rows[0].PaperId, 0) << "filtered out";
  rows = Query<UserPaperRow>(UPQ_ROWS | UPQ_NO_FILTER, 277, &result, 1);
  EXPECT_EQ(rows[0].Length, 9000);
  EXPECT_EQ(std::u16string(rows[0].Name), u"Banner");
  auto unit = Query<SHORT>(UPQ_UNIT | UPQ_NO_FILTER, 0, &result, 1);
  EXPECT_EQ(unit[0], 0) << "the last row's unit";
  unit = Query<SHORT>(UPQ_UNIT | UPQ_NO_FILTER, 277, &result, 1);
  EXPECT_EQ(unit[0], 1);
}

TEST_F(UserPapers, FittingCount) {
  SHORT result;
  auto count = Query<SHORT>(UPQ_FITTING_COUNT, 0, &result);
  EXPECT_EQ(count[0], 2);
  EXPECT_EQ(result, 276);
  count = Query<SHORT>(UPQ_FITTING_COUNT | UPQ_INVERT_FILTER, 0, &result);
  EXPECT_EQ(count[0], 1);
  // Without a model every paper lies outside (all limits are 0).
  std::vector<SHORT> out(2);
  // The room is given in bytes, so 4 means two SHORTs.
  EXPECT_EQ(QueryUserPapers(nullptr, UPQ_FITTING_COUNT, out.data(), 4, 0), 3);
  EXPECT_EQ(out[0], 0);
}

TEST_F(UserPapers, TheCallersBufferAndTheBlockBoundTheQuery) {
  SHORT result;
  auto ids = Query<SHORT>(UPQ_IDS | UPQ_NO_FILTER, 0, &result, 2);
  EXPECT_EQ(ids, (std::vector<SHORT>{276, 277, 0})) << "the third ID does not fit";
  auto texts = Query<std::array<WCHAR, UPQ_TEXT_CHARS>>(UPQ_IDS_TEXTS | UPQ_NO_FILTER, 0, &result, 1);
  EXPECT_EQ(texts[0][0], 0) << "an ID and a text need more than one text's room";
  // Without a buffer nothing is written, whatever size is stated, and the row count still comes
  // back.
  EXPECT_EQ(QueryUserPapers(info_, UPQ_ROWS | UPQ_NO_FILTER, nullptr, 1000, 0), 3);

  // A header that claims more rows than the block holds, a negative count, a name without NUL.
  UserPaperRow unterminated = Row(280, u"", 1000, 1500, 0, 0);
  for (WCHAR& c : unterminated.Name) c = u'Z';
  Install({unterminated}, 500);
  auto all = Query<SHORT>(UPQ_IDS | UPQ_NO_FILTER, 0, &result, 8);
  // The header claims 500 rows, but the block has room for one, and the block's size decides.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(all[1], 0);
  auto names = Query<std::array<WCHAR, UPQ_NAME_CHARS>>(UPQ_NAMES, 0, &result, 1);
  EXPECT_EQ(std::u16string(names[0].data()), u"ZZZZZZZZZZZZ");
  EXPECT_EQ(QueryUserPapers(info_, UPQ_IDS, nullptr, 0, 281), -1);
  Install({Row(276, u"A", 1000, 1500, 0, 0)}, -5);
  // A negative count reads as an empty table and gives 0, unlike the -1 for no table at all.
  EXPECT_EQ(QueryUserPapers(info_, UPQ_COUNT, nullptr, 0, 0), 0);
  Remove();
  EXPECT_EQ(QueryUserPapers(info_, UPQ_COUNT, nullptr, 0, 0), -1) << "no table";
  EXPECT_EQ(FindPaperRow(info_, 276), -1);
  HGLOBAL tiny = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 2);
  // The result can be ignored here because Remove has just left no table behind.
  SetUserPaperTable(tiny);
  EXPECT_EQ(QueryUserPapers(info_, UPQ_COUNT, nullptr, 0, 0), -1) << "shorter than its header";
  // The block is taken out before it is freed, so TearDown finds no table and does not free it a
  // second time.
  EXPECT_EQ(SetUserPaperTable(nullptr), tiny);
  GlobalFree(tiny);
}

}  // namespace
}  // namespace settings_test
