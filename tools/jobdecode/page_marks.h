// Page marks: a row of black squares that the printing host draws in the top right corner of
// every page it prints, naming the page, so that the decoder can tell which pages a printed
// sheet side carries and how each lies on it (N-up cells, booklet halves, turned backs).
//
// Sixteen slots of side s at a pitch of 2s along the page's x axis: filled, filled, filled,
// empty, the page number in ten bits (most significant first), empty, filled. Read from the
// other end the row starts with "filled, empty", so its direction is never in doubt.
#pragma once
#include <cstdint>
#include <vector>

namespace zrkvjob {

struct DecodedPlane;

constexpr int kPageMarkSlots = 16;
constexpr int kPageMarkBits = 10;

// The slots of a page's mark, filled or not.
std::vector<bool> PageMarkSlots(uint32_t page);

struct PageMark {
  uint32_t page = 0;  // 1-based
  int turn = 0;       // degrees clockwise the page lies turned on the sheet: 0, 90, 180, 270
  uint32_t x = 0, y = 0;  // the mark's first square, in dots of the sheet
};

// The marks found in a plane (the black one), in reading order of the sheet (top to bottom,
// then left to right).
std::vector<PageMark> FindPageMarks(const DecodedPlane& plane);

}  // namespace zrkvjob
