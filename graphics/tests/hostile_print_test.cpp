// Documents an application should not send, printed in both rendering modes: every call ends in
// success or a clean failure, the job still decodes, and (under the sanitizers) nothing reads,
// writes or overflows where it must not.
#include <atomic>
#include <climits>

#include "page_plane_fixture.h"

namespace graphics_test {
namespace {

using HostilePrint = PagePlane;

DriverDevmode WithBands(DriverDevmode dm, bool bands) {
  if (bands)
    dm.priv.BlackFinishCode |= WORD(BLACK_FINISH_ENGINE_BANDS);
  else
    dm.priv.BlackFinishCode &= ~WORD(BLACK_FINISH_ENGINE_BANDS);
  return dm;
}

// A brush origin at the integer limits aligns a hatch as its remainder by the pattern does: the
// same dots as the origin (limit mod 8), with no sum past the limits on the way.
TEST_F(HostilePrint, BrushOriginsAtTheIntegerLimits) {
  struct Origin {
    int x, y;
  };
  const Origin limits[] = {{INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};
  auto remainder = [](int v) { return int(((long long)v % 8 + 8) % 8); };
  for (bool bands : {false, true})
    for (const Origin& o : limits) {
      SCOPED_TRACE(testing::Message() << (bands ? "bands " : "planes ") << o.x << "," << o.y);
      const DriverDevmode dm = WithBands(Devmode(kColorModel), bands);
      auto print = [&](int x, int y) {
        return PrintOne(u"Colour printer", dm, [&](HDC dc) {
          EXPECT_TRUE(SetBrushOrgEx(dc, x, y, nullptr));
          HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 0, 255));
          HGDIOBJ old = SelectObject(dc, hatch);
          EXPECT_TRUE(PatBlt(dc, 100, 100, 700, 500, PATCOPY));
          const RECT r = {-50, 900, 5000, 1200};  // past the page's edges
          EXPECT_GT(FillRect(dc, &r, hatch), 0);
          SelectObject(dc, old);
          DeleteObject(hatch);
          POINT kept = {};
          EXPECT_TRUE(GetBrushOrgEx(dc, &kept));
          EXPECT_EQ(kept.x, x);
          EXPECT_EQ(kept.y, y);
        });
      };
      const Printed limit = print(o.x, o.y);
      const Printed reduced = print(remainder(o.x), remainder(o.y));
      ASSERT_TRUE(limit.decoded && reduced.decoded) << limit.error << reduced.error;
      ASSERT_EQ(limit.job.sheets.size(), 1u);
      ASSERT_EQ(reduced.job.sheets.size(), 1u);
      const auto& a = limit.job.sheets[0].planes;
      const auto& b = reduced.job.sheets[0].planes;
      ASSERT_EQ(a.size(), b.size());
      bool inked = false;
      for (size_t p = 0; p < a.size(); ++p) {
        EXPECT_EQ(a[p].data, b[p].data) << "plane " << a[p].index;
        inked = inked || !a[p].Blank();
      }
      EXPECT_TRUE(inked);
    }
}

// How the second page of the aborted document ends.
enum class AbortWay {
  BeforeEndPage,   // AbortDoc between the page's drawing and its EndPage
  FromAbortProc,   // the abort procedure calls AbortDoc between two bands of EndPage
  FromAbortProcGoingOn,  // the same, the procedure answering that printing goes on
  AfterCancel,     // the job is cancelled while EndPage codes its bands; AbortDoc follows
};
std::atomic<int> g_bandsSeen{0};
std::atomic<bool> g_goOn{false};
BOOL CALLBACK AbortAtSecondBand(HDC dc, int) {
  if (++g_bandsSeen != 2) return TRUE;
  AbortDoc(dc);
  return g_goOn.load() ? TRUE : FALSE;
}

// AbortDoc while the second page's bands are drawn or coded, then a new document on the same
// device context: the coders finish or stop before what they read goes, and the job that reaches
// the port is the second document's alone.
TEST_F(HostilePrint, AbortDocWhileBandsAreCodedThenANewDocument) {
  for (bool bands : {true, false})
    for (AbortWay way :
         {AbortWay::BeforeEndPage, AbortWay::FromAbortProc, AbortWay::FromAbortProcGoingOn, AbortWay::AfterCancel}) {
      SCOPED_TRACE(testing::Message() << (bands ? "bands" : "planes") << " way " << int(way));
      SetCompression(u"Colour printer", 1);
      root_.WriteFile("C/Output/job.prn", "");
      const DriverDevmode dm = WithBands(Devmode(kColorModel), bands);
      HDC dc = CreateDCW(nullptr, u"Colour printer", nullptr, &dm.dm);
      ASSERT_NE(dc, nullptr) << GetLastError();
      zrkv::SetEngPrinterFunctions(&kCancellableFunctions);
      auto fill = [&](COLORREF colour) {
        HBRUSH brush = CreateSolidBrush(colour);
        const RECT page = {0, 0, 20000, 20000};
        EXPECT_GT(FillRect(dc, &page, brush), 0);
        DeleteObject(brush);
      };
      DOCINFOW aborted = {sizeof(DOCINFOW), u"Aborted", u"C:\\Output\\job.prn", nullptr, 0};
      ASSERT_GT(StartDocW(dc, &aborted), 0) << GetLastError();
      EXPECT_GT(StartPage(dc), 0);
      fill(RGB(90, 140, 200));
      EXPECT_GT(EndPage(dc), 0);
      EXPECT_GT(StartPage(dc), 0);
      fill(RGB(200, 120, 60));
      switch (way) {
        case AbortWay::BeforeEndPage:
          EXPECT_GT(AbortDoc(dc), 0);
          break;
        case AbortWay::FromAbortProc:
        case AbortWay::FromAbortProcGoingOn:
          g_bandsSeen = 0;
          g_goOn = way == AbortWay::FromAbortProcGoingOn;
          EXPECT_GT(SetAbortProc(dc, AbortAtSecondBand), 0);
          EndPage(dc);
          SetAbortProc(dc, nullptr);
          if (bands) {
            EXPECT_GE(g_bandsSeen.load(), 2);
          }
          AbortDoc(dc);  // refused when the procedure's AbortDoc ended the document already
          break;
        case AbortWay::AfterCancel:
          g_cancel = true;
          EndPage(dc);
          g_cancel = false;
          AbortDoc(dc);
          break;
      }

      DOCINFOW second = {sizeof(DOCINFOW), u"Second", u"C:\\Output\\job.prn", nullptr, 0};
      ASSERT_GT(StartDocW(dc, &second), 0) << GetLastError();
      EXPECT_GT(StartPage(dc), 0);
      fill(RGB(255, 255, 0));  // yellow alone: any cyan or magenta came from the aborted pages
      EXPECT_GT(EndPage(dc), 0);
      EXPECT_GT(EndDoc(dc), 0);
      EXPECT_TRUE(DeleteDC(dc));
      Printed out;
      ReadJob(&out);
      ASSERT_TRUE(out.decoded) << out.error;
      ASSERT_EQ(out.job.sheets.size(), 1u) << "the aborted job reached the port";
      EXPECT_EQ(out.job.loneDiscardMarks, 0u);
      EXPECT_TRUE(out.job.hasJobHeader && out.job.hasTrailer);
      const zrkvjob::DecodedSheet& sheet = out.job.sheets[0];
      for (DWORD p : {DWORD(PLANE_CYAN), DWORD(PLANE_MAGENTA)}) {
        const zrkvjob::DecodedPlane* plane = sheet.Plane(p);
        EXPECT_TRUE(!plane || plane->Blank()) << "plane " << p;
      }
      const zrkvjob::DecodedPlane* yellow = sheet.Plane(PLANE_YELLOW);
      ASSERT_NE(yellow, nullptr);
      EXPECT_FALSE(yellow->Blank());
    }
}

}  // namespace
}  // namespace graphics_test
