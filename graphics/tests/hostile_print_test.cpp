// Documents an application should not send, printed in both rendering modes: every call ends in
// success or a clean failure, the job still decodes, and (under the sanitizers) nothing reads,
// writes or overflows where it must not.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "layout/imposition.h"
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

// What the driver wrote, as a printer reading along would have it (a print processor writes
// straight to the port, so nothing of an aborted document is dropped on the way).
std::string g_written;
BOOL RecordingWrite(HANDLE h, LPVOID b, DWORD n, LPDWORD w) {
  g_written.append(static_cast<const char*>(b), n);
  return EngWrite(h, b, n, w);
}
const zrkv::EngPrinterFunctions kRecordingFunctions = {RecordingWrite, EngGetData, EngSetData, EngCancelled};

// A document given up on its second page after the first sheet went out: the driver ends the
// job it began (the trailer follows the first sheet) and writes nothing of the given-up page; one
// given up before its first sheet writes nothing at all.
TEST_F(HostilePrint, AnAbortAfterTheFirstSheetEndsTheJob) {
  for (bool bands : {true, false})
    for (int sheetsBefore : {1, 0}) {
      SCOPED_TRACE(testing::Message() << (bands ? "bands" : "planes") << ", sheets before " << sheetsBefore);
      SetCompression(u"Colour printer", 1);
      const DriverDevmode dm = WithBands(Devmode(kColorModel), bands);
      HDC dc = CreateDCW(nullptr, u"Colour printer", nullptr, &dm.dm);
      ASSERT_NE(dc, nullptr) << GetLastError();
      g_written.clear();
      zrkv::SetEngPrinterFunctions(&kRecordingFunctions);
      DOCINFOW di = {sizeof(DOCINFOW), u"Aborted", u"C:\\Output\\job.prn", nullptr, 0};
      ASSERT_GT(StartDocW(dc, &di), 0) << GetLastError();
      HBRUSH brush = CreateSolidBrush(RGB(90, 140, 200));
      const RECT page = {0, 0, 2000, 2000};
      for (int n = 0; n <= sheetsBefore; ++n) {
        EXPECT_GT(StartPage(dc), 0);
        EXPECT_GT(FillRect(dc, &page, brush), 0);
        if (n < sheetsBefore) {
          EXPECT_GT(EndPage(dc), 0);
        }
      }
      EXPECT_GT(AbortDoc(dc), 0);
      DeleteObject(brush);
      EXPECT_TRUE(DeleteDC(dc));
      EXPECT_TRUE(zrkv::spooler::WaitForSpoolerIdle(20000));
      zrkv::SetEngPrinterFunctions(&kPrinterFunctions);
      if (sheetsBefore == 0) {
        EXPECT_TRUE(g_written.empty()) << g_written.size() << " bytes";
        continue;
      }
      zrkvjob::DecodedJob job;
      zrkvjob::DecodeError error;
      ASSERT_TRUE(zrkvjob::DecodeJob(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(g_written.data()), g_written.size()), &job, &error))
          << error.message;
      EXPECT_EQ(job.sheets.size(), size_t(sheetsBefore));
      EXPECT_TRUE(job.hasJobHeader);
      EXPECT_TRUE(job.hasTrailer) << "the printer is left inside the job";
    }
}

// AbortDoc from another thread while EndPage draws and codes the page's bands: the call waits for
// EndPage to end instead of freeing the document under it, then ends the document; the device
// context then prints a new document whose job is the only one that reaches the port.
std::thread g_aborter;
std::atomic<int> g_abortResult{0};
void StartAborter(HDC dc) {
  g_aborter = std::thread([dc] { g_abortResult = AbortDoc(dc); });
}
BOOL CALLBACK AbortFromAnotherThreadAtSecondBand(HDC dc, int) {
  if (++g_bandsSeen != 2) return TRUE;
  StartAborter(dc);
  // Long enough for the other thread to reach the device context while this one is still inside
  // EndPage; the test holds whichever way the two meet.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return TRUE;
}

TEST_F(HostilePrint, AbortDocFromAnotherThreadWhileEndPageRuns) {
  for (bool bands : {true, false}) {
    SCOPED_TRACE(bands ? "bands" : "planes");
    SetCompression(u"Colour printer", 1);
    root_.WriteFile("C/Output/job.prn", "");
    const DriverDevmode dm = WithBands(Devmode(kColorModel), bands);
    HDC dc = CreateDCW(nullptr, u"Colour printer", nullptr, &dm.dm);
    ASSERT_NE(dc, nullptr) << GetLastError();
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
    g_bandsSeen = 0;
    g_abortResult = 0;
    if (bands) {
      EXPECT_GT(SetAbortProc(dc, AbortFromAnotherThreadAtSecondBand), 0);
    } else {
      StartAborter(dc);  // the page is emitted at EndPage: the other thread meets that
    }
    EndPage(dc);
    SetAbortProc(dc, nullptr);
    ASSERT_TRUE(g_aborter.joinable());
    g_aborter.join();
    EXPECT_GT(g_abortResult.load(), 0) << "the document was still open when AbortDoc got its turn";
    EXPECT_LE(EndDoc(dc), 0) << "the document was aborted";

    DOCINFOW second = {sizeof(DOCINFOW), u"Second", u"C:\\Output\\job.prn", nullptr, 0};
    ASSERT_GT(StartDocW(dc, &second), 0) << GetLastError();
    EXPECT_GT(StartPage(dc), 0);
    fill(RGB(255, 255, 0));
    EXPECT_GT(EndPage(dc), 0);
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    Printed out;
    ReadJob(&out);
    ASSERT_TRUE(out.decoded) << out.error;
    ASSERT_EQ(out.job.sheets.size(), 1u) << "the aborted job reached the port";
    const zrkvjob::DecodedPlane* cyan = out.job.sheets[0].Plane(PLANE_CYAN);
    EXPECT_TRUE(!cyan || cyan->Blank());
  }
}

// One page of calls an application should not make: huge and negative coordinates, empty and
// mirrored extents, degenerate and enormous bitmaps, odd headers and palettes. Each ends in
// success or a clean failure; what they return is not checked, only that the page goes on.
void DrawHostilePage(HDC dc) {
  HBRUSH brush = CreateSolidBrush(RGB(30, 90, 160));
  const RECT huge = {INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};
  FillRect(dc, &huge, brush);
  const RECT inverted = {900, 900, 100, 100};
  FillRect(dc, &inverted, brush);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  PatBlt(dc, 600, 600, -500, -400, PATCOPY);
  PatBlt(dc, 600, 600, 0, 400, PATINVERT);
  PatBlt(dc, INT_MAX - 10, INT_MAX - 10, 100, 100, PATCOPY);
  PatBlt(dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX, DSTINVERT);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);

  HPEN pen = CreatePen(PS_SOLID, 5, RGB(200, 0, 0));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  MoveToEx(dc, -2000000000, -2000000000, nullptr);
  LineTo(dc, 2000000000, 2000000000);
  const POINT far[] = {{INT_MIN / 4, 0}, {0, INT_MAX / 4}, {INT_MAX / 4, INT_MIN / 4}, {300, 300}};
  Polyline(dc, far, 4);
  Polygon(dc, far, 4);
  Ellipse(dc, -100000000, -100000000, 100000000, 100000000);
  SelectObject(dc, oldPen);
  DeleteObject(pen);

  // DIBs: a good 2 x 2 24-bit image drawn in ways that should do nothing or little.
  std::vector<BYTE> bits(64 * 1024, 0x5A);
  std::vector<BYTE> infoBlock(sizeof(BITMAPINFOHEADER) + 300 * sizeof(RGBQUAD), 0x77);
  auto* bi = reinterpret_cast<BITMAPINFO*>(infoBlock.data());
  auto header = [&](LONG w, LONG h, WORD bpp, DWORD compression, DWORD used) {
    bi->bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, bpp, compression, 0, 0, 0, used, 0};
  };
  header(2, 2, 24, BI_RGB, 0);
  StretchDIBits(dc, 100, 100, 0, 500, 0, 0, 2, 2, bits.data(), bi, DIB_RGB_COLORS, SRCCOPY);       // no width
  StretchDIBits(dc, 900, 900, -800, -700, 0, 0, 2, 2, bits.data(), bi, DIB_RGB_COLORS, SRCAND);    // mirrored
  StretchDIBits(dc, 100, 100, 500, 500, 2, 2, -2, -2, bits.data(), bi, DIB_RGB_COLORS, SRCCOPY);   // source mirrored
  StretchDIBits(dc, 100, 100, 500, 500, -5, -5, 100, 100, bits.data(), bi, DIB_RGB_COLORS, SRCPAINT);  // past the bitmap
  StretchDIBits(dc, INT_MIN / 2, INT_MIN / 2, INT_MAX, INT_MAX, 0, 0, 2, 2, bits.data(), bi, DIB_RGB_COLORS,
                NOTSRCCOPY);  // enormous target
  StretchDIBits(dc, 0, 0, 1000, 1000, 0, 0, 0, 0, bits.data(), bi, DIB_RGB_COLORS, SRCCOPY);  // empty source
  // Odd headers: no height, negative width, seven bits a pixel, palettes that claim too much,
  // a run-length stream of noise, bit fields without masks.
  header(2, 0, 24, BI_RGB, 0);
  StretchDIBits(dc, 0, 0, 100, 100, 0, 0, 2, 2, bits.data(), bi, DIB_RGB_COLORS, SRCCOPY);
  header(-4, 4, 24, BI_RGB, 0);
  StretchDIBits(dc, 0, 0, 100, 100, 0, 0, 4, 4, bits.data(), bi, DIB_RGB_COLORS, SRCCOPY);
  header(4, 4, 7, BI_RGB, 0);
  StretchDIBits(dc, 0, 0, 100, 100, 0, 0, 4, 4, bits.data(), bi, DIB_RGB_COLORS, SRCCOPY);
  header(16, 16, 8, BI_RGB, 300);
  StretchDIBits(dc, 200, 200, 300, 300, 0, 0, 16, 16, bits.data(), bi, DIB_RGB_COLORS, SRCCOPY);
  header(16, 16, 8, BI_RGB, 0);
  StretchDIBits(dc, 200, 200, 300, 300, 0, 0, 16, 16, bits.data(), bi, DIB_PAL_COLORS, SRCCOPY);  // 0x7777 indices
  header(16, 16, 4, BI_RGB, 2);  // pixels 5 and 10 name entries that are not there
  StretchDIBits(dc, 200, 600, 300, 300, 0, 0, 16, 16, bits.data(), bi, DIB_RGB_COLORS, SRCCOPY);
  header(64, 64, 8, BI_RLE8, 16);
  bi->bmiHeader.biSizeImage = 200;
  StretchDIBits(dc, 200, 200, 300, 300, 0, 0, 64, 64, bits.data(), bi, DIB_RGB_COLORS, SRCCOPY);
  header(16, 16, 16, BI_BITFIELDS, 0);
  memset(bi->bmiColors, 0, 3 * sizeof(RGBQUAD));
  StretchDIBits(dc, 200, 200, 300, 300, 0, 0, 16, 16, bits.data(), bi, DIB_RGB_COLORS, SRCCOPY);
  header(100000, 100000, 24, BI_RGB, 0);  // far more pixels than the bits hold
  SetDIBitsToDevice(dc, 0, 0, 100, 100, 0, 0, 0, 1, bits.data(), bi, DIB_RGB_COLORS);

  // An enormous and a degenerate bitmap through a memory DC.
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP big = CreateCompatibleBitmap(dc, 200000, 200000);
  if (big) DeleteObject(big);
  HBITMAP none = CreateBitmap(0, 0, 1, 1, nullptr);
  if (none) DeleteObject(none);
  HBITMAP one = CreateBitmap(1, 1, 1, 1, nullptr);
  HGDIOBJ oldBitmap = SelectObject(memory, one);
  StretchBlt(dc, 0, 0, 3000, 3000, memory, 0, 0, 1, 1, SRCCOPY);
  StretchBlt(dc, 3000, 3000, -3000, -3000, memory, 0, 0, 1, 1, SRCINVERT);
  BitBlt(dc, INT_MAX - 5, 0, 100, 100, memory, 0, 0, SRCCOPY);
  SelectObject(memory, oldBitmap);
  DeleteObject(one);
  DeleteDC(memory);

  TextOutW(dc, INT_MAX - 100, INT_MIN + 100, reinterpret_cast<LPCWSTR>(u"far away"), 8);
  TextOutW(dc, 100, 1200, reinterpret_cast<LPCWSTR>(u"near"), 4);
}

// A geometric dashed pen with flat caps, one dot wide (3 dots on, 1 off), over far more dashes
// than a page of ordinary drawing has, in one call and, in band mode, in every band: each dash
// prints its 3 dots. Page-high vertical lines and lines two rows apart (several hundred thousand
// dashes in one call, over a hundred thousand in a band) count exactly; a zigzag of one Polyline
// turns with joins and is held to its length within a per cent.
class GeometricDashes : public PagePlane, public testing::WithParamInterface<bool> {};

TEST_P(GeometricDashes, EveryDashPrints) {
  const bool bands = GetParam();
  const DriverDevmode dm = WithBands(Devmode(kMonoModel, 600), bands);
  enum Shape { kColumns, kRows, kZigzag };
  for (Shape shape : {kColumns, kRows, kZigzag}) {
    SCOPED_TRACE(testing::Message() << "shape " << int(shape));
    RECTL area = {};
    uint64_t want = 0;
    BOOL drawn = FALSE;
    const Printed out = PrintOne(u"Mono printer", dm, [&](HDC dc) {
      const LONG w = GetDeviceCaps(dc, HORZRES), h = GetDeviceCaps(dc, VERTRES);
      LOGBRUSH lb = {BS_SOLID, RGB(0, 0, 0), 0};
      HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_DASH | PS_ENDCAP_FLAT | PS_JOIN_BEVEL, 1, &lb, 0, nullptr);
      HGDIOBJ old = SelectObject(dc, pen);
      std::vector<POINT> points;
      std::vector<DWORD> counts;
      const LONG length = (h - 200) / 4 * 4, across = (w - 200) / 4 * 4;
      if (shape == kColumns) {
        for (LONG i = 0; i < 100; ++i) {
          points.push_back({100 + 40 * i, 100});
          points.push_back({100 + 40 * i, 100 + length});
          counts.push_back(2);
        }
        area = {100, 100, 100 + 40 * 99 + 1, 100 + length};
        want = 100 * uint64_t(length) / 4 * 3;
      } else if (shape == kRows) {
        for (LONG i = 0; i < 250; ++i) {
          points.push_back({100, 100 + 2 * i});
          points.push_back({100 + across, 100 + 2 * i});
          counts.push_back(2);
        }
        area = {100, 100, 100 + across, 100 + 2 * 249 + 1};
        want = 250 * uint64_t(across) / 4 * 3;
      } else {
        // Down one column, 40 dots across, up the next ...: the style runs on round the turns.
        for (LONG i = 0; i < 100; ++i) {
          points.push_back({100 + 40 * i, i % 2 ? 100 + length : 100});
          points.push_back({100 + 40 * i, i % 2 ? 100 : 100 + length});
        }
        counts.push_back(DWORD(points.size()));
        area = {99, 99, 100 + 40 * 99 + 2, 100 + length + 2};
        want = (100 * uint64_t(length) + 99 * 40) / 4 * 3;
      }
      drawn = PolyPolyline(dc, points.data(), counts.data(), DWORD(counts.size()));
      SelectObject(dc, old);
      DeleteObject(pen);
      MapRectToPlanes(DcPdev(dc), &area);
    });
    EXPECT_TRUE(drawn);
    ASSERT_TRUE(out.decoded) << out.error;
    ASSERT_EQ(out.job.sheets.size(), 1u);
    const zrkvjob::DecodedPlane* k = out.job.sheets[0].Plane(PLANE_BLACK);
    ASSERT_NE(k, nullptr);
    const uint64_t inked = k->Inked(uint32_t(area.left), uint32_t(area.top), uint32_t(area.right), uint32_t(area.bottom));
    EXPECT_EQ(inked, k->Inked()) << "ink outside the lines";
    if (shape == kZigzag) {
      EXPECT_GE(inked, want * 99 / 100);
      EXPECT_LE(inked, want * 101 / 100);
    } else {
      EXPECT_EQ(inked, want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, GeometricDashes, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "bands" : "planes"; });

struct HostileMode {
  const char* name;
  bool colourModel;
  SHORT quality;
};
constexpr HostileMode kHostileModes[] = {{"c600", true, -1},    {"c600x2", true, -2}, {"c2bit", true, -3},
                                         {"c1200", true, -4},   {"m600", false, -2},  {"m600x2", false, -3},
                                         {"m300x2", false, -1}};

class HostileSet : public PagePlane, public testing::WithParamInterface<std::tuple<size_t, bool>> {};

// Every resolution mode in both rendering modes: portrait, landscape, the page half turned, 4-up,
// a ResetDC between pages that changes orientation, paper and quality, and AbortDoc mid-page.
TEST_P(HostileSet, EveryCallEndsCleanly) {
  const auto [index, bands] = GetParam();
  const HostileMode& m = kHostileModes[index];
  const char16_t* printer = m.colourModel ? u"Colour printer" : u"Mono printer";
  SetCompression(printer, 0);
  auto devmode = [&](SHORT orientation, SHORT paper, SHORT quality, LONG nup) {
    DriverDevmode dm = WithBands(Devmode(m.colourModel ? kColorModel : kMonoModel, quality), bands);
    dm.dm.dmPaperSize = paper;
    dm.priv.OutputPaper = paper;
    dm.priv.OutputPaperFlags &= ~WORD(1);
    dm.dm.dmOrientation = orientation;
    dm.priv.NupMode = nup;
    return dm;
  };
  const DriverDevmode first = devmode(DMORIENT_PORTRAIT, DMPAPER_A6, m.quality, 0);
  const DriverDevmode turned = devmode(DMORIENT_LANDSCAPE, DMPAPER_A5, m.quality, 0);
  const SHORT otherQuality = m.colourModel ? (m.quality == -3 ? -1 : -3) : (m.quality == -1 ? -2 : -1);
  const DriverDevmode other = devmode(DMORIENT_PORTRAIT, DMPAPER_A6, otherQuality, 2);
  root_.WriteFile("C/Output/job.prn", "");
  HDC dc = CreateDCW(nullptr, printer, nullptr, &first.dm);
  ASSERT_NE(dc, nullptr) << GetLastError();
  DOCINFOW di = {sizeof(DOCINFOW), u"Hostile", u"C:\\Output\\job.prn", nullptr, 0};
  ASSERT_GT(StartDocW(dc, &di), 0) << GetLastError();
  // Portrait, the same page half turned, then landscape A5, then 4-up at another quality.
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE(page);
    EXPECT_GT(StartPage(dc), 0);
    if (page == 1 && !bands) DcPdev(dc)->dm.priv.FlipBits ^= 3;
    DrawHostilePage(dc);
    EXPECT_GT(EndPage(dc), 0);
    if (page == 1) {
      EXPECT_EQ(ResetDCW(dc, &turned.dm), dc);
    }
    if (page == 2) {
      EXPECT_EQ(ResetDCW(dc, &other.dm), dc);
    }
  }
  EXPECT_GT(EndDoc(dc), 0);
  Printed out;
  ReadJob(&out);
  EXPECT_TRUE(out.decoded) << out.error;
  EXPECT_GE(out.job.sheets.size(), 3u);

  // A document given up in the middle of its page, and one after it.
  ASSERT_GT(StartDocW(dc, &di), 0) << GetLastError();
  EXPECT_GT(StartPage(dc), 0);
  DrawHostilePage(dc);
  EXPECT_GT(AbortDoc(dc), 0);
  ASSERT_GT(StartDocW(dc, &di), 0) << GetLastError();
  EXPECT_GT(StartPage(dc), 0);
  DrawHostilePage(dc);
  EXPECT_GT(EndPage(dc), 0);
  EXPECT_GT(EndDoc(dc), 0);
  EXPECT_TRUE(DeleteDC(dc));
  ReadJob(&out);
  EXPECT_TRUE(out.decoded) << out.error;
  EXPECT_EQ(out.job.sheets.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileSet,
                         testing::Combine(testing::Range(size_t(0), std::size(kHostileModes)), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                           return std::string(kHostileModes[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) ? "_bands" : "_planes");
                         });

}  // namespace
}  // namespace graphics_test
