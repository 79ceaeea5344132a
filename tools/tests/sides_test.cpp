// Sides on sheets as the person taking them from the printer finds them: one-sided, from the
// duplex unit, and fed by hand between side notices from a stacked tray and from the front tray,
// in jobs written from the format's tables.
#include <windows.h>

#include <gtest/gtest.h>
#include <temp_root.h>

#include <string>
#include <vector>

#include "job_decoder.h"
#include "novarc_test_writer.h"
#include "sides.h"

namespace {

using jobtest::JobWriter;
using jobtest::SheetSpec;

struct Case {
  const char* what;
  const char* pjl;       // the set-up's road
  const char* sequence;  // 's' a side, '1' and '2' the side notices
  std::vector<std::string> places;
};

TEST(Sides, EverySideHasItsSheetAndFace) {
  const Case cases[] = {
      {"one-sided", "", "ss", {"one-sided", "one-sided"}},
      {"duplex unit", "@PJL SET DUPLEX=ON\n", "sss", {"front", "back", "front"}},
      // A stack: every back (a blank one on the last sheet), the stack turned, every front.
      {"stacked tray", "@PJL SET ZORMANUALDUPLEX=ON\n", "ss1ss",
       {"back of sheet 1 before any notice", "back of sheet 2 before any notice", "front of sheet 1 after the notice",
        "front of sheet 2 after the notice"}},
      // The front tray: a sheet's back, then its front, the next sheet announced; the last of an
      // odd count has a front only.
      {"front tray, odd count", "@PJL SET ZORMANUALDUPLEX=ON\n", "s1s2s",
       {"back of sheet 1 before any notice", "front of sheet 1 after notice 1", "front of sheet 2 after notice 2"}},
      {"front tray, even count", "@PJL SET ZORMANUALDUPLEX=ON\n", "s1s2s1s",
       {"back of sheet 1 before any notice", "front of sheet 1 after notice 1", "back of sheet 2 after notice 2",
        "front of sheet 2 after notice 3"}},
  };
  for (const Case& c : cases) {
    SheetSpec s;
    s.cx = 64, s.cyPlane = 8;
    JobWriter w(nullptr);
    w.setupLines = c.pjl;
    w.JobHeader(s);
    for (const char* at = c.sequence; *at; ++at) {
      if (*at == 's')
        ASSERT_TRUE(w.Sheet(s)) << c.what;
      else
        w.SideNotice(*at - '0');
    }
    w.Trailer();
    zrkvjob::DecodedJob job;
    zrkvjob::DecodeError error;
    ASSERT_TRUE(zrkvjob::DecodeJob(w.out, &job, &error)) << c.what << ": " << error.offset << " " << error.message;
    const std::vector<zrkvjob::SideNotice> notices = zrkvjob::FindSideNotices(w.out);
    const std::vector<zrkvjob::SidePlace> places = zrkvjob::PlaceSides(job, notices);
    ASSERT_EQ(places.size(), c.places.size()) << c.what;
    for (size_t i = 0; i < places.size(); ++i)
      EXPECT_EQ(zrkvjob::PlaceWords(zrkvjob::RoadOf(job), places[i], notices.size()), c.places[i])
          << c.what << ", side " << i + 1;
  }
}

}  // namespace
