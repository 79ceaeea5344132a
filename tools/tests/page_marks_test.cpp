// Page marks read back from a plane: the page number and the turn of the page, for every turn,
// beside other marks and clutter, and nothing from a row that is no mark.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "job_decoder.h"
#include "page_marks.h"

namespace {

zrkvjob::DecodedPlane Plane(uint32_t w, uint32_t h) {
  zrkvjob::DecodedPlane p;
  p.index = 3;
  p.width = w;
  p.lines = h;
  p.stride = (w + 7) / 8;
  p.data.assign(p.stride * h, 0);
  return p;
}

void Fill(zrkvjob::DecodedPlane& p, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  for (uint32_t y = y0; y < y0 + h; ++y)
    for (uint32_t x = x0; x < x0 + w; ++x) p.data[y * p.stride + x / 8] |= uint8_t(0x80 >> (x % 8));
}

// The mark of a page with squares of side s from (x, y), laid along the page's x axis turned
// by `turn` degrees clockwise on the sheet.
void Mark(zrkvjob::DecodedPlane& p, uint32_t page, uint32_t x, uint32_t y, uint32_t s, int turn) {
  const std::vector<bool> slots = zrkvjob::PageMarkSlots(page);
  const uint32_t span = 2 * s * uint32_t(slots.size() - 1);
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) continue;
    const uint32_t along = 2 * s * uint32_t(i);
    switch (turn) {
      case 0: Fill(p, x + along, y, s, s); break;
      case 180: Fill(p, x + span - along, y, s, s); break;
      case 90: Fill(p, x, y + along, s, s); break;
      case 270: Fill(p, x, y + span - along, s, s); break;
    }
  }
}

TEST(PageMarks, EveryTurnAndNumberReadsBack) {
  zrkvjob::DecodedPlane p = Plane(800, 600);
  Mark(p, 1, 10, 10, 6, 0);
  Mark(p, 999, 300, 12, 5, 180);
  Mark(p, 2, 20, 100, 4, 90);
  Mark(p, 512, 700, 100, 7, 270);
  Fill(p, 200, 300, 300, 40);  // a black bar, no square
  for (uint32_t i = 0; i < 5; ++i) Fill(p, 100 + 30 * i, 500, 9, 9);  // squares evenly spaced
  const std::vector<zrkvjob::PageMark> marks = zrkvjob::FindPageMarks(p);
  ASSERT_EQ(marks.size(), 4u);
  struct Want {
    uint32_t page;
    int turn;
  } want[] = {{1, 0}, {999, 180}, {2, 90}, {512, 270}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(marks[i].page, want[i].page) << i;
    EXPECT_EQ(marks[i].turn, want[i].turn) << i;
  }
}

TEST(PageMarks, RowsThatAreNoMarkGiveNone) {
  zrkvjob::DecodedPlane p = Plane(400, 100);
  // Sixteen slots all filled: neither direction starts filled, filled, filled, empty.
  for (uint32_t i = 0; i < 16; ++i) Fill(p, 5 + 12 * i, 10, 6, 6);
  // A mark cut short.
  Mark(p, 5, 5, 60, 6, 0);
  Fill(p, 5 + 12 * 15, 60, 6, 6);
  for (uint32_t y = 60; y < 66; ++y)
    for (uint32_t x = 5 + 12 * 14; x < 5 + 12 * 16; ++x) p.data[y * p.stride + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
  EXPECT_TRUE(zrkvjob::FindPageMarks(p).empty());
}

// A page drawn enlarged or reduced (a poster's tile, an N-up cell) rounds its squares and gaps
// apart: 21-dot squares 42 dots apart, 11-dot ones 23 apart. Such a mark still reads.
TEST(PageMarks, MarksOfAnotherScaleRead) {
  zrkvjob::DecodedPlane p = Plane(900, 800);
  auto scaled = [&](uint32_t page, uint32_t x, uint32_t y, uint32_t size, uint32_t pitch, bool vertical) {
    const std::vector<bool> slots = zrkvjob::PageMarkSlots(page);
    for (size_t i = 0; i < slots.size(); ++i)
      if (slots[i]) Fill(p, vertical ? x : x + pitch * uint32_t(i), vertical ? y + pitch * uint32_t(i) : y, size, size);
  };
  scaled(1, 10, 10, 21, 42, false);
  scaled(37, 20, 100, 11, 23, true);
  const std::vector<zrkvjob::PageMark> marks = zrkvjob::FindPageMarks(p);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].page, 1u);
  EXPECT_EQ(marks[0].turn, 0);
  EXPECT_EQ(marks[1].page, 37u);
  EXPECT_EQ(marks[1].turn, 90);
}

// A halftoned page: rows of small dots in their thousands beside the marks, which still read
// wherever they lie across the finder's cells, whatever their turn.
TEST(PageMarks, MarksReadBesideAHalftonedField) {
  zrkvjob::DecodedPlane p = Plane(1300, 400);
  for (uint32_t y = 150; y + 3 <= 400; y += 6)
    for (uint32_t x = 0; x + 3 <= 1300; x += 6) Fill(p, x, y, 3, 3);
  Mark(p, 7, 61, 61, 8, 0);       // from just short of a cell's edge
  Mark(p, 300, 1100, 5, 6, 180);
  Mark(p, 41, 700, 10, 4, 90);    // turned, down to just above the field
  const std::vector<zrkvjob::PageMark> marks = zrkvjob::FindPageMarks(p);
  ASSERT_EQ(marks.size(), 3u);  // one row of the sheet: left to right
  EXPECT_EQ(marks[0].page, 7u);
  EXPECT_EQ(marks[0].turn, 0);
  EXPECT_EQ(marks[0].x, 61u);
  EXPECT_EQ(marks[0].y, 61u);
  EXPECT_EQ(marks[1].page, 41u);
  EXPECT_EQ(marks[1].turn, 90);
  EXPECT_EQ(marks[2].page, 300u);
  EXPECT_EQ(marks[2].turn, 180);
}

}  // namespace
