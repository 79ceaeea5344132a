// Sides on sheets: the road from the job's PJL, the side notices from its bytes, and each side's
// sheet and face from the passes of paper between the notices.
#include "sides.h"

#include <string_view>

namespace zrkvjob {

SideRoad RoadOf(const DecodedJob& job) {
  bool unit = false, manual = false;
  for (const std::string& line : job.pjlLines) {
    unit = unit || line == "@PJL SET DUPLEX=ON";
    manual = manual || line == "@PJL SET ZORMANUALDUPLEX=ON";
  }
  return manual ? SideRoad::ByHand : unit ? SideRoad::DuplexUnit : SideRoad::OneSided;
}

std::vector<SideNotice> FindSideNotices(std::span<const uint8_t> bytes) {
  static constexpr std::string_view kNotice = "\x1B%-12345X@PJL SET ZORNOTIFYPAPERSIDE=";
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<SideNotice> notices;
  for (size_t at = text.find(kNotice); at != std::string_view::npos; at = text.find(kNotice, at + 1))
    notices.push_back({at, text.substr(at + kNotice.size(), 2) == "ON" ? 1 : 2});
  return notices;
}

std::vector<SidePlace> PlaceSides(const DecodedJob& job, const std::vector<SideNotice>& notices) {
  const SideRoad road = RoadOf(job);
  std::vector<SidePlace> places(job.sheets.size());
  if (road != SideRoad::ByHand) {
    for (size_t s = 0; s < places.size(); ++s)
      places[s] = road == SideRoad::DuplexUnit ? SidePlace{uint32_t(s / 2 + 1), s % 2 == 1, 0}
                                               : SidePlace{uint32_t(s + 1), false, 0};
    return places;
  }
  // The notice each side follows: the count of notices that stand before its first record.
  std::vector<size_t> after(places.size(), 0);
  for (size_t s = 0, n = 0; s < places.size(); ++s) {
    while (n < notices.size() && notices[n].offset < job.sheets[s].offset) ++n;
    after[s] = n;
  }
  uint32_t sheets = 0;
  std::vector<uint32_t> backs;  // the sheets whose backs the last pass printed, in its order
  for (size_t pass = 0, s = 0; pass <= notices.size(); ++pass) {
    const bool turnedBefore = pass > 0 && notices[pass - 1].side == 1;
    const bool turnedAfter = pass < notices.size() && notices[pass].side == 1;
    std::vector<uint32_t> printed;
    for (size_t i = 0; s < places.size() && after[s] == pass; ++s, ++i) {
      SidePlace& p = places[s];
      p.notice = pass;
      if (turnedBefore) {
        p.sheet = i < backs.size() ? backs[i] : ++sheets;
      } else {
        p.sheet = ++sheets;
        p.back = turnedAfter;
        if (p.back) printed.push_back(p.sheet);
      }
    }
    backs = turnedBefore ? std::vector<uint32_t>() : printed;
  }
  return places;
}

std::string PlaceWords(SideRoad road, const SidePlace& place, size_t noticeCount) {
  if (road == SideRoad::OneSided) return "one-sided";
  const std::string face = place.back ? "back" : "front";
  if (road == SideRoad::DuplexUnit) return face;
  std::string words = face + " of sheet " + std::to_string(place.sheet);
  if (place.notice == 0) return words + " before any notice";
  if (noticeCount == 1) return words + " after the notice";
  return words + " after notice " + std::to_string(place.notice);
}

}  // namespace zrkvjob
