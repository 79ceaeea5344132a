// Where each side of a job lands among the printed sheets, as the person who takes them from the
// printer finds it: one-sided sheets, the two faces a duplex unit prints one after the other, or
// sides fed by hand between the job's side notices (the notice tells the user to turn the printed
// sheets over into the tray, side 1, or to put in the next sheet, side 2).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "job_decoder.h"

namespace zrkvjob {

enum class SideRoad { OneSided, DuplexUnit, ByHand };

struct SideNotice {
  size_t offset = 0;  // the notice's UEL in the job
  int side = 0;       // 1 (ZORNOTIFYPAPERSIDE=ON) or 2 (OFF)
};

struct SidePlace {
  uint32_t sheet = 0;  // 1-based, in the order the sheets first reach the printer
  bool back = false;
  size_t notice = 0;  // by hand: the notice the side follows (1-based), 0 before any
};

// The road of the job's sides, from its PJL: DUPLEX=ON, ZORMANUALDUPLEX=ON or neither.
SideRoad RoadOf(const DecodedJob& job);

// The side notices of a job in the order they stand in its bytes.
std::vector<SideNotice> FindSideNotices(std::span<const uint8_t> bytes);

// Each side of the job on its sheet. By hand, the sides between two notices make one pass of the
// paper: a pass that a side-1 notice follows puts the backs of new sheets (all of them from a
// stacked tray, one from the front tray), the pass after that notice their fronts in the same
// order, and a pass that neither follows nor precedes a side-1 notice the fronts of new sheets
// with nothing on the back (the front tray's last sheet of an odd count).
std::vector<SidePlace> PlaceSides(const DecodedJob& job, const std::vector<SideNotice>& notices);

// A side's place in words: "one-sided"; "front" or "back" from the duplex unit; by hand, for
// example "back of sheet 2 before any notice", "front of sheet 1 after the notice" (a job with
// one notice) or "front of sheet 2 after notice 3".
std::string PlaceWords(SideRoad road, const SidePlace& place, size_t noticeCount);

}  // namespace zrkvjob
