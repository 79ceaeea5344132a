// The NOVARC records of whole sheets in every resolution mode, raw and JBIG-coded through the real
// JBIG module, read back and decoded; the byte layouts; blank sheets; the encoder callback; the
// end of the first sheet.
#include <initializer_list>
#include <random>
#include <vector>

#include "escapes.h"
#ifdef ZRKV_HAVE_JOBDECODE
#include <job_decoder.h>
#endif
#include "output_fixture.h"

namespace output_test {
namespace {

// A page of device lines: 1-bit lines of cxPlaneLine / 8 bytes, or packed 2-bit lines of
// cxPlaneLine / 4 bytes. Patterns differ per plane.
struct Page {
  DWORD lines = 0;
  DWORD cbLine = 0;
  Bytes plane[PLANE_COUNT];
};

Page MakePage(const DriverPdev* p, bool twoBit, const std::function<int(DWORD, DWORD, DWORD)>& dot) {
  Page page;
  const bool doubled = (p->sDpi == 600 && (p->wResFlags & RES_DOUBLE_LINES)) ||
                       (p->sDpi == 300 && (p->wResFlags & RES_UPSCALED_300));
  page.lines = p->cyPlane * (doubled ? 2 : 1);
  page.cbLine = twoBit ? p->cxPlaneLine / 4 : p->cxPlaneLine / 8;
  for (DWORD pl = 0; pl < PLANE_COUNT; ++pl) {
    page.plane[pl].assign(size_t(page.lines) * page.cbLine, 0);
    for (DWORD y = 0; y < page.lines; ++y)
      for (DWORD x = 0; x < p->cxPlaneLine; ++x) {
        const int v = dot(pl, x, y);
        if (!v) continue;
        BYTE* line = &page.plane[pl][size_t(y) * page.cbLine];
        if (twoBit)
          line[x / 4] |= BYTE((v & 3) << (6 - 2 * (x % 4)));
        else
          line[x / 8] |= BYTE(0x80 >> (x % 8));
      }
  }
  return page;
}

int Pattern(DWORD plane, DWORD x, DWORD y) { return int((x * (plane + 2) + y * 3 + plane) % 7 == 0 ? 1 + (x + y) % 3 : 0); }

// What the plane's wire lines must hold: the device lines, or each 2-bit line as its low-bit line,
// high-bit line and two blank lines; blank up to cyPageAlloc.
Bytes ExpectedWire(const DriverPdev* p, const Page& page, DWORD plane, bool twoBit) {
  const DWORD stride = p->cxPlaneLine / 8;
  Bytes wire(size_t(stride) * p->cyPageAlloc, 0);
  for (DWORD y = 0; y < page.lines; ++y) {
    const BYTE* src = &page.plane[plane][size_t(y) * page.cbLine];
    if (twoBit) {
      for (DWORD x = 0; x < p->cxPlaneLine; ++x) {
        const int v = (src[x / 4] >> (6 - 2 * (x % 4))) & 3;
        if (v & 1) wire[size_t(4 * y) * stride + x / 8] |= BYTE(0x80 >> (x % 8));
        if (v & 2) wire[size_t(4 * y + 1) * stride + x / 8] |= BYTE(0x80 >> (x % 8));
      }
    } else {
      memcpy(&wire[size_t(y) * stride], src, stride);
    }
  }
  return wire;
}

class Records : public OutputTest {
 protected:
  // A new document's colour sheet of cy lines in the given rendering mode, JBIG-coded, with its
  // page: every plane patterned but yellow, which stays blank.
  Page StartColourSheet(DWORD cy, bool bandMode) {
    StartDocument();
    SetGeometry(600, 0, 640, cy, bandMode, true);
    pdev()->dm.priv.ColorOn = 1;
    pdev()->flColorantUse = 0x1F;
    AllocPlaneBuffers();
    return MakePage(pdev(), false, [](DWORD plane, DWORD x, DWORD y) {
      return plane == PLANE_YELLOW ? 0 : Pattern(plane, x, y);
    });
  }

  std::vector<DWORD> PlanesInUse(bool colour) {
    return colour ? std::vector<DWORD>{0, 1, 2, 3} : std::vector<DWORD>{3};
  }

  // The band converters' way: lines gathered in the PlaneBuffers, one record per full block
  // (1-bit) or per band of `band` device lines (2-bit), the page ended by FinishPage.
  BOOL EmitBands(const Page& page, bool colour, bool twoBit, DWORD band = 50) {
    DriverPdev* p = pdev();
    const DWORD stride = p->cxPlaneLine / 8;
    if (!twoBit) {
      for (DWORD y = 0; y < page.lines; ++y) {
        for (DWORD pl : PlanesInUse(colour)) {
          PlaneBuffer& b = p->planeBuf[pl];
          memcpy(b.pCursor, &page.plane[pl][size_t(y) * page.cbLine], stride);
          b.pCursor += stride;
          b.cbFilled += stride;
        }
        if (++p->cLinesInBlock == p->cLinesPerBlock) {
          for (DWORD pl : PlanesInUse(colour))
            if (!WriteBandRecord(p, BAND_DESCRIPTOR(pl), &p->planeBuf[pl], nullptr, 0)) return FALSE;
          p->cLinesInBlock = 0;
        }
      }
      return FinishPage(p);
    }
    for (DWORD y0 = 0; y0 < page.lines; y0 += band) {
      const DWORD L = std::min(band, page.lines - y0);
      const DWORD entered = p->cLinesInBlock;
      for (DWORD pl : PlanesInUse(colour))
        for (DWORD k = 0; k < L; ++k) {
          BYTE* out = p->planeBuf[pl].pBase + size_t(4 * k) * stride;
          RepackLine2Bit(&page.plane[pl][size_t(y0 + k) * page.cbLine], p->cxPlaneLine, out, out + stride);
        }
      p->cLinesInBlock = 4 * L;
      for (DWORD pl : PlanesInUse(colour))
        if (!WriteBandRecord(p, BAND_DESCRIPTOR(pl), &p->planeBuf[pl], nullptr, 0)) return FALSE;
      p->cLinesInBlock = (entered + 4 * L) % 256;
    }
    return FinishPage(p);
  }

  // The page-plane emission's way: a 1-bit JBIG plane coded whole, raw planes in 256-line chunks,
  // 2-bit planes in chunks of 64 device lines split into 256 wire lines.
  BOOL EmitWhole(const Page& page, bool colour, bool twoBit) {
    DriverPdev* p = pdev();
    const DWORD stride = p->cxPlaneLine / 8;
    if (!twoBit && p->bJbig) {
      p->cLinesInBlock = page.lines;
      for (DWORD pl : PlanesInUse(colour))
        if (!WriteBandRecord(p, BAND_DESCRIPTOR(pl), nullptr, page.plane[pl].data(), page.lines * page.cbLine))
          return FALSE;
    } else {
      const DWORD chunk = twoBit ? 64 : 256;
      for (DWORD y0 = 0; y0 < page.lines; y0 += chunk) {
        const DWORD n = std::min(chunk, page.lines - y0);
        for (DWORD pl : PlanesInUse(colour))
          for (DWORD k = 0; k < n; ++k) {
            const BYTE* src = &page.plane[pl][size_t(y0 + k) * page.cbLine];
            if (twoBit) {
              BYTE* out = p->planeBuf[pl].pBase + size_t(4 * k) * stride;
              RepackLine2Bit(src, p->cxPlaneLine, out, out + stride);
            } else {
              memcpy(p->planeBuf[pl].pBase + size_t(k) * stride, src, stride);
            }
          }
        p->cLinesInBlock = 256;
        for (DWORD pl : PlanesInUse(colour))
          if (!WriteBandRecord(p, BAND_DESCRIPTOR(pl), &p->planeBuf[pl], nullptr, 0)) return FALSE;
      }
    }
    p->cLinesInBlock = 0;
    return FinishPage(p);
  }

  void StartDocument() {
    g_printer = {};
    DriverPdev* p = pdev();
    p->cPagesDone = 0;
    p->cLinesInBlock = 0;
    p->flState = PDEV_DOC_OPEN;
    p->spool.cbFilled = 0;
  }

  void LoadRealJbig() {
#ifdef ZRKV_JBIG_MODULE
    InstallModule(ZRKV_JBIG_MODULE, "ZRKVSQMU.DLL");
    ASSERT_TRUE(LoadCompressModule(pdev()));
#else
    GTEST_SKIP() << "no JBIG module in this build";
#endif
  }
};

struct ModeCase {
  SHORT dpi;
  WORD flags;
  BYTE code;
  BYTE colourScreens[4];
  BYTE monoScreen;
};
constexpr ModeCase kModes[] = {
    {300, 0, 0x00, {13, 13, 16, 20}, 16},
    {300, RES_UPSCALED_300, 0x11, {13, 13, 16, 20}, 16},
    {600, 0, 0x11, {13, 13, 16, 20}, 16},
    {600, RES_DOUBLE_LINES, 0x21, {20, 20, 12, 20}, 12},
    {600, RES_TWO_BIT, 0x31, {13, 13, 16, 20}, 12},
    {1200, 0, 0x11, {13, 13, 16, 20}, 16},
    {1200, RES_DOUBLE_LINES, 0x21, {20, 20, 12, 20}, 12},
    {1200, RES_TWO_BIT, 0x31, {13, 13, 16, 20}, 12},
};

// Every mode, both rendering modes' emission, raw and JBIG, colour and monochrome: the sheet reads
// back with the announced headers and exactly the planes that went in.
TEST_F(Records, EveryModeRoundTrips) {
  LoadRealJbig();
  if (IsSkipped()) return;
  for (const ModeCase& m : kModes) {
    for (bool bandMode : {true, false}) {
      for (bool jbig : {false, true}) {
        for (bool colour : {true, false}) {
          SCOPED_TRACE(testing::Message() << "dpi " << m.dpi << " flags " << m.flags << (bandMode ? " band" : " plane")
                                          << (jbig ? " jbig" : " raw") << (colour ? " colour" : " mono"));
          StartDocument();
          SetGeometry(m.dpi, m.flags, 100, 300, bandMode, jbig);
          pdev()->dm.priv.ColorOn = colour ? 1 : 0;
          pdev()->flColorantUse = colour ? 0x1F : 0x11;
          const bool twoBit = (m.flags & RES_TWO_BIT) != 0;
          AllocPlaneBuffers(twoBit && !bandMode ? 2 : 1);
          const Page page = MakePage(pdev(), twoBit, Pattern);

          ASSERT_TRUE(StartPageRecords(pdev(), FALSE));
          ASSERT_TRUE(bandMode ? EmitBands(page, colour, twoBit) : EmitWhole(page, colour, twoBit));
          EXPECT_EQ(pdev()->cPagesDone, 1u);
          for (HANDLE h : pdev()->jbigModule.hEncoder) EXPECT_EQ(h, nullptr);

          const std::vector<Sheet> sheets = ReadSheets(Written());
          ASSERT_EQ(sheets.size(), 1u);
          const Sheet& s = sheets[0];
          EXPECT_EQ(s.endMark, NOVARC_PRINT_SHEET);
          ASSERT_EQ(s.headers.size(), colour ? 4u : 1u);
          const JbigImageHeader bih = MakeNovarcImageHeader(pdev()->cxPlaneLine, pdev()->cyPageAlloc);
          for (size_t i = 0; i < s.headers.size(); ++i) {
            const DWORD plane = colour ? DWORD(i) : 3;
            const PlaneHeader& h = s.headers[i];
            EXPECT_EQ(h.descriptor, PLANE_DESCRIPTOR(colour ? 4 : 1, plane) | m.code | (jbig ? PLANE_DESC_JBIG : 0));
            EXPECT_EQ(h.screenWord, DWORD(colour ? m.colourScreens[plane] : m.monoScreen));
            EXPECT_EQ(h.bih, Bytes(reinterpret_cast<const BYTE*>(&bih), reinterpret_cast<const BYTE*>(&bih) + 20));
            Bytes lines;
            ASSERT_TRUE(PlaneLines(s, plane, &lines));
            EXPECT_TRUE(lines == ExpectedWire(pdev(), page, plane, twoBit)) << "plane " << plane;
          }
          if (!jbig) {
            for (const auto& records : s.payloads)
              for (const Bytes& r : records) EXPECT_LE(r.size(), size_t(256) * (pdev()->cxPlaneLine / 8));
          }
        }
      }
    }
  }
}

// A colour sheet's planes coded side by side write the stream that coding them one after another
// writes, byte for byte, on sheets of several stripes and a blank plane; and a sheet still ends
// with every encoder closed.
TEST_F(Records, PlanesCodedSideBySideKeepTheStream) {
  LoadRealJbig();
  if (IsSkipped()) return;
  std::string streams[2];
  for (bool parallel : {false, true}) {
    SetParallelPlaneCoding(parallel);
    const Page page = StartColourSheet(1100, false);
    ASSERT_TRUE(StartPageRecords(pdev(), FALSE));
    pdev()->cLinesInBlock = page.lines;
    const DWORD planes[] = {PLANE_CYAN, PLANE_MAGENTA, PLANE_YELLOW, PLANE_BLACK};
    const BYTE* data[4];
    for (int i = 0; i < 4; ++i) data[i] = page.plane[planes[i]].data();
    ASSERT_TRUE(WriteCodedPlanes(pdev(), planes, 4, data, page.lines * page.cbLine));
    ASSERT_TRUE(FinishPage(pdev()));
    for (HANDLE h : pdev()->jbigModule.hEncoder) EXPECT_EQ(h, nullptr);
    streams[parallel] = Written();
    const std::vector<Sheet> sheets = ReadSheets(streams[parallel]);
    ASSERT_EQ(sheets.size(), 1u);
    for (DWORD plane : planes) {
      Bytes lines;
      ASSERT_TRUE(PlaneLines(sheets[0], plane, &lines));
      EXPECT_TRUE(lines == ExpectedWire(pdev(), page, plane, false)) << "plane " << plane;
    }
  }
  SetParallelPlaneCoding(TRUE);
  EXPECT_FALSE(streams[0].empty());
  EXPECT_TRUE(streams[0] == streams[1]);
}

// Band blocks coded behind the caller write the stream that writing each block at once writes,
// byte for byte: a colour sheet of more blocks than may wait at a time, a blank plane, a
// record written at once between queued blocks (it waits for them), and the sheet's end. A
// failed write stops what is still queued and fails the sheet.
TEST_F(Records, BandBlocksCodedBehindTheCallerKeepTheStream) {
  LoadRealJbig();
  if (IsSkipped()) return;
  std::string streams[2];
  for (bool queued : {false, true}) {
    SetParallelPlaneCoding(queued);
    const Page page = StartColourSheet(6000, true);
    ASSERT_TRUE(StartPageRecords(pdev(), FALSE));
    const DWORD cb = pdev()->cbPlaneLine, blocks = page.lines / LINES_PER_BLOCK;
    for (DWORD block = 0; block < blocks; ++block) {
      pdev()->cLinesInBlock = LINES_PER_BLOCK;
      for (DWORD plane = 0; plane < PLANE_COUNT; ++plane) {
        PlaneBuffer& b = pdev()->planeBuf[plane];
        memcpy(b.pBase, &page.plane[plane][SIZE_T(block) * LINES_PER_BLOCK * cb], SIZE_T(LINES_PER_BLOCK) * cb);
        b.cbFilled = LINES_PER_BLOCK * cb;
        // One block of K goes out at once in the middle of the queued ones; magenta's blocks are
        // queued from the caller's lines, as 2-bit bands give them.
        if (plane == PLANE_MAGENTA) {
          ASSERT_TRUE(QueueBandLines(pdev(), BAND_DESCRIPTOR(plane), b.pBase, LINES_PER_BLOCK * cb));
          memset(b.pBase, 0xA5, SIZE_T(LINES_PER_BLOCK) * cb);  // the lines were copied
          b.cbFilled = 0;
          continue;
        }
        if (block == 5 && plane == PLANE_BLACK)
          ASSERT_TRUE(WriteBandRecord(pdev(), BAND_DESCRIPTOR(plane), &b, nullptr, 0));
        else
          ASSERT_TRUE(QueueBandRecord(pdev(), BAND_DESCRIPTOR(plane), &b));
        EXPECT_EQ(b.cbFilled, 0u);
        EXPECT_EQ(b.pBase[0], 0) << "the buffer is emptied and cleared";
      }
    }
    ASSERT_TRUE(FinishPage(pdev()));
    EXPECT_EQ(pdev()->jbigModule.pBandQueue == nullptr, !queued);
    EndBandCoding(pdev());
    EXPECT_EQ(pdev()->jbigModule.pBandQueue, nullptr);
    streams[queued] = Written();
#ifdef ZRKV_HAVE_JOBDECODE
    const std::vector<Sheet> sheets = ReadSheets(streams[queued]);
    ASSERT_EQ(sheets.size(), 1u);
#endif
  }
  SetParallelPlaneCoding(TRUE);
  EXPECT_FALSE(streams[0].empty());
  EXPECT_TRUE(streams[0] == streams[1]);

  // A write that fails while blocks are queued: nothing more of them goes out, and the sheet fails.
  StartDocument();
  SetGeometry(600, 0, 640, 3000, true, true);
  pdev()->dm.priv.ColorOn = 1;
  AllocPlaneBuffers();
  ASSERT_TRUE(StartPageRecords(pdev(), FALSE));
  Written();
  const size_t before = g_printer.bytes.size();
  g_printer.failCall = g_printer.calls + 1;
  for (DWORD block = 0; block < 8; ++block) {
    pdev()->cLinesInBlock = LINES_PER_BLOCK;
    for (DWORD plane = 0; plane < PLANE_COUNT; ++plane) {
      PlaneBuffer& b = pdev()->planeBuf[plane];
      memset(b.pBase, 0x5A, LINES_PER_BLOCK * pdev()->cbPlaneLine);
      QueueBandRecord(pdev(), BAND_DESCRIPTOR(plane), &b);
    }
  }
  EXPECT_FALSE(WriteQueuedBandRecords(pdev()));
  EXPECT_TRUE(SpoolWriteFailed(pdev()));
  EXPECT_EQ(g_printer.bytes.size(), before) << "nothing after the failed write";
  pdev()->cLinesInBlock = 0;
  EXPECT_FALSE(FinishPage(pdev()));
  EndBandCoding(pdev());
}

// The plane header byte for byte: a monochrome 600-dpi raw sheet, and its JBIG form, whose encoder
// is created with the plane's screen code.
struct InitCall {
  Bytes bih;
  BYTE screen = 0;
  int calls = 0;
};
InitCall g_init;
HANDLE WINAPI FakeInit(const BYTE* bih, BYTE screen, JBIG_OUTPUT_CALLBACK, void*, DWORD) {
  g_init.bih.assign(bih, bih + 20);
  g_init.screen = screen;
  ++g_init.calls;
  return reinterpret_cast<HANDLE>(0x1000 + g_init.calls);
}
struct EncodeCall {
  HANDLE encoder;
  DWORD stride;
  DWORD lines;
};
std::vector<EncodeCall> g_encode;
std::vector<std::pair<HANDLE, DWORD>> g_end;
BOOL WINAPI FakeDo(HANDLE e, const BYTE*, DWORD stride, DWORD lines, DWORD) {
  g_encode.push_back({e, stride, lines});
  return TRUE;
}
BOOL WINAPI FakeEnd(HANDLE e, DWORD how) {
  g_end.emplace_back(e, how);
  return TRUE;
}

class FakeJbig : public Records {
 protected:
  void SetUp() override {
    Records::SetUp();
    g_init = {};
    g_encode.clear();
    g_end.clear();
    JbigModuleState& j = pdev()->jbigModule;
    j.pfnInitEncode = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(FakeInit));
    j.pfnDoEncode = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(FakeDo));
    j.pfnEndEncode = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(FakeEnd));
  }
  void TearDown() override {
    pdev()->jbigModule = {};
    Records::TearDown();
  }
};

TEST_F(FakeJbig, MonochromePlaneHeaderBytes) {
  SetGeometry(600, 0, 4960, 7000, false, false);
  pdev()->dm.priv.ColorOn = 0;
  ASSERT_TRUE(StartPageRecords(pdev(), FALSE));
  const std::string raw = Written();
  ASSERT_EQ(raw.size(), 52u);
  const BYTE expected[52] = {0, 0, 0, 52, 0, 0, 0, 0, 0, 0, 0, 16, 0x01, 0x03, 0x00, 0x11, 0, 0, 0x13, 0x60,
                             0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 20, 0, 0, 1, 0, 0, 0, 0x13, 0x60,
                             0, 0, 0x1C, 0x00, 0, 0, 1, 0, 0x10, 0, 0, 0x48};
  EXPECT_EQ(0, memcmp(raw.data(), expected, 52));

  g_printer = {};
  pdev()->bJbig = 1;
  ASSERT_TRUE(StartPageRecords(pdev(), FALSE));
  const std::string coded = Written();
  ASSERT_EQ(coded.size(), 52u);
  EXPECT_EQ(BE32(reinterpret_cast<const BYTE*>(coded.data()) + 12), 0x01038011u);
  EXPECT_EQ(g_init.calls, 1);
  EXPECT_EQ(g_init.screen, 16);
  // The encoder is told the height the printer reads from the plane header.
  const JbigImageHeader bih = MakeNovarcImageHeader(4960, 7168);
  EXPECT_EQ(g_init.bih, Bytes(reinterpret_cast<const BYTE*>(&bih), reinterpret_cast<const BYTE*>(&bih) + 20));
  EXPECT_NE(pdev()->jbigModule.hEncoder[3], nullptr);
}

// The side state goes into the screen word unless the driver-ordered duplex is on; a colour
// page-plane sheet that used black only gets one header.
TEST_F(FakeJbig, ScreenWordAndSheetKind) {
  SetGeometry(600, 0, 64, 10, false, false);
  pdev()->ulSideState = 0x20000;
  pdev()->flColorantUse = 0x10;
  ASSERT_TRUE(StartPageRecords(pdev(), FALSE));
  std::string s = Written();
  ASSERT_EQ(s.size(), 52u);
  EXPECT_EQ(BE32(reinterpret_cast<const BYTE*>(s.data()) + 12), 0x01030011u);
  EXPECT_EQ(std::string(s.data() + 24, 4), std::string("\x10\x00\x02\x00", 4));

  g_printer = {};
  pdev()->dm.priv.DuplexOn = 1;
  pdev()->flColorantUse = 0x4;
  ASSERT_TRUE(StartPageRecords(pdev(), FALSE));
  s = Written();
  ASSERT_EQ(s.size(), 4 * 52u);
  EXPECT_EQ(BE32(reinterpret_cast<const BYTE*>(s.data()) + 52 + 12), 0x04010011u);
  EXPECT_EQ(std::string(s.data() + 52 + 24, 4), std::string("\x0D\x00\x00\x00", 4));
}

// Media names of 1 to 23 bytes get a record; the first page with a job header gets its PJL first.
TEST_F(FakeJbig, MediaNameAndPageSetup) {
  SetGeometry(600, 0, 64, 10, true, false);
  struct {
    SHORT source;
    DWORD nibbles;
    const char* name;
  } cases[] = {{7, 0, ""}, {7, 1, "Plain"}, {518, 0, "Card Stock"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_printer = {};
    pdev()->dm.dm.dmDefaultSource = c.source;
    pdev()->dm.priv.MediaNibbles = c.nibbles;
    ASSERT_TRUE(StartPageRecords(pdev(), FALSE));
    const std::string s = Written();
    const size_t n = strlen(c.name);
    if (n == 0) {
      EXPECT_EQ(s.size(), 4 * 52u);
    } else {
      ASSERT_EQ(s.size(), 16 + n + 4 * 52);
      const BYTE* b = reinterpret_cast<const BYTE*>(s.data());
      EXPECT_EQ(BE32(b), 16 + n);
      EXPECT_EQ(BE32(b + 4), 2u);
      EXPECT_EQ(BE32(b + 8), 1u);
      EXPECT_EQ(BE32(b + 12), n);
      EXPECT_EQ(s.substr(16, n), c.name);
    }
  }
  g_printer = {};
  ASSERT_TRUE(StartPageRecords(pdev(), TRUE));
  const std::string first = Written();
  const size_t records = first.size() - 4 * 52 - (16 + 10);
  EXPECT_GT(records, 0u);
  EXPECT_NE(first.substr(0, records).find("@PJL"), std::string::npos);
}

// A block with 100 lines at the page end is filled with 156 blank lines: the 1-bit record carries
// the whole block, the 2-bit record (whose 100 lines went out with the bands) the 156 alone.
TEST_F(FakeJbig, FinishPagePadsTheLastBlock) {
  for (bool twoBit : {false, true}) {
    SCOPED_TRACE(twoBit ? "2-bit" : "1-bit");
    StartDocument();
    SetGeometry(600, twoBit ? RES_TWO_BIT : 0, 64, 300, true, false);
    pdev()->dm.priv.ColorOn = 0;
    AllocPlaneBuffers();
    PlaneBuffer& k = pdev()->planeBuf[3];
    memset(k.pBase, 0xFF, twoBit ? 8 : 100 * 8);  // stale bytes where only blank lines belong
    if (!twoBit) {
      k.pCursor = k.pBase + 100 * 8;
      k.cbFilled = 100 * 8;
    }
    pdev()->cLinesInBlock = 100;
    ASSERT_TRUE(StartPageRecords(pdev(), FALSE));
    ASSERT_TRUE(FinishPage(pdev()));
    const auto sheets = ReadSheets(Written());
    ASSERT_EQ(sheets.size(), 1u);
    ASSERT_EQ(sheets[0].payloads[3].size(), 1u);
    const Bytes& r = sheets[0].payloads[3][0];
    ASSERT_EQ(r.size(), (twoBit ? 156u : 256u) * 8);
    EXPECT_EQ(std::count(r.begin(), r.end(), 0xFF), twoBit ? 0 : 800);
    EXPECT_EQ(pdev()->cLinesInBlock, 0u);
  }
}

// 2-bit page planes coded by JBIG: the encoder reads wire lines of cxPlaneLine / 8 bytes, four per
// device line, never the packed line size; the 1,200-dpi header has room for all of them.
TEST_F(FakeJbig, TwoBitEncoderReadsWireLines) {
  SetGeometry(1200, RES_TWO_BIT, 9920, 100, false, true);
  pdev()->flColorantUse = 0x1E;
  EXPECT_EQ(pdev()->cbPlaneLine, 2480u);
  AllocPlaneBuffers(2);
  ASSERT_TRUE(StartPageRecords(pdev(), FALSE));
  EXPECT_EQ(JbigReadBE32(g_init.bih.data() + 8), 512u);  // R(4 x 100) lines
  pdev()->cLinesInBlock = 256;
  ASSERT_TRUE(WriteBandRecord(pdev(), BAND_DESCRIPTOR(1), &pdev()->planeBuf[1], nullptr, 0));
  ASSERT_EQ(g_encode.size(), 1u);
  EXPECT_EQ(g_encode[0].stride, 1240u);
  EXPECT_EQ(g_encode[0].lines, 256u);
  EXPECT_EQ(pdev()->jbigModule.iCurrentPlane, 1u);

  // Data that holds fewer lines than the count is never read past.
  pdev()->cLinesInBlock = 1000;
  BYTE small[1240 * 3] = {};
  ASSERT_TRUE(WriteBandRecord(pdev(), BAND_DESCRIPTOR(0), nullptr, small, sizeof small));
  EXPECT_EQ(g_encode.back().lines, 3u);
}

// A JBIG band record without encoder is a failed document; a cancelled sheet frees its encoders
// without output and writes the lone discard mark.
TEST_F(FakeJbig, MissingEncoderAndCancel) {
  SetGeometry(600, 0, 64, 10, true, true);
  pdev()->cLinesInBlock = 1;
  AllocPlaneBuffers();
  EXPECT_FALSE(WriteBandRecord(pdev(), BAND_DESCRIPTOR(2), &pdev()->planeBuf[2], nullptr, 0));
  EXPECT_TRUE(SpoolWriteFailed(pdev()));

  StartDocument();
  ASSERT_TRUE(StartPageRecords(pdev(), FALSE));
  g_printer = {};
  EXPECT_TRUE(WriteEndMark(pdev()));
  EXPECT_EQ(g_printer.bytes, std::string("\0\0\0\x08\0\0\0\x7F", 8));
  ASSERT_EQ(g_end.size(), 4u);
  for (const auto& e : g_end) EXPECT_EQ(e.second, DWORD(JBIG_END_DISCARD));
  for (HANDLE h : pdev()->jbigModule.hEncoder) EXPECT_EQ(h, nullptr);
}

// The callback: one record per delivery, straight to the printer after what waited in the buffer;
// a chain whose counts do not add up to the total is refused; a failed write is sticky.
TEST_F(FakeJbig, CallbackWritesOneRecordPerDelivery) {
  auto chain = std::make_unique<JbigBlock[]>(3);
  chain[0].count = 2048;
  memset(chain[0].data, 0xA1, 2048);
  chain[0].next = &chain[1];
  chain[1].count = 10;
  memset(chain[1].data, 0xB2, 10);
  chain[1].next = &chain[2];
  chain[2].count = 0;
  chain[2].next = nullptr;
  DWORD accepted = 0;
  ASSERT_TRUE(SpoolWrite(pdev(), "pending", 7, &accepted));
  pdev()->jbigModule.iCurrentPlane = 2;
  JbigOutputCallback(chain.get(), 2058, pdev());
  const std::string& s = g_printer.bytes;
  ASSERT_EQ(s.size(), 7 + 20 + 2058u);
  EXPECT_EQ(s.substr(0, 7), "pending");
  const BYTE* h = reinterpret_cast<const BYTE*>(s.data()) + 7;
  EXPECT_EQ(BE32(h), 2078u);
  EXPECT_EQ(BE32(h + 4), 1u);
  EXPECT_EQ(BE32(h + 8), 4u);
  EXPECT_EQ(BE32(h + 12), 0x02000000u);
  EXPECT_EQ(BE32(h + 16), 2058u);
  EXPECT_EQ(BYTE(s[27 + 2047]), 0xA1);
  EXPECT_EQ(BYTE(s[27 + 2048]), 0xB2);
  EXPECT_EQ(pdev()->bPageBlank, 0u);
  EXPECT_FALSE(SpoolWriteFailed(pdev()));

  g_printer = {};
  JbigOutputCallback(chain.get(), 2000, pdev());
  EXPECT_TRUE(g_printer.bytes.empty());
  EXPECT_TRUE(SpoolWriteFailed(pdev()));

  pdev()->flState = PDEV_DOC_OPEN;
  g_printer = {};
  g_printer.failCall = 2;
  JbigOutputCallback(chain.get(), 2058, pdev());
  EXPECT_TRUE(SpoolWriteFailed(pdev()));
  EXPECT_EQ(g_printer.calls, 2);
}

// Blank sheets: with blank-page skip on, a simplex sheet with no ink ends with the discard mark,
// in raw form by its data and in JBIG form by its three-byte deliveries; a sheet with one dot, or
// a duplex sheet, is printed.
TEST_F(Records, BlankSheets) {
  LoadRealJbig();
  if (IsSkipped()) return;
  struct Case {
    bool jbig;
    bool dot;
    bool duplex;
    DWORD mark;
  } cases[] = {{false, false, false, 0x7F}, {true, false, false, 0x7F}, {false, true, false, 0xFF},
               {true, true, false, 0xFF},   {true, false, true, 0xFF},  {false, false, true, 0xFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.jbig ? "jbig" : "raw") << (c.dot ? " dot" : " blank") << (c.duplex ? " duplex" : ""));
    StartDocument();
    SetGeometry(600, 0, 200, 600, true, c.jbig);
    pdev()->dm.priv.BlankPaperSkip = 1;
    pdev()->dm.dm.dmDuplex = c.duplex ? DMDUP_VERTICAL : DMDUP_SIMPLEX;
    AllocPlaneBuffers();
    const Page page = MakePage(pdev(), false, [&](DWORD plane, DWORD x, DWORD y) {
      return c.dot && plane == 2 && x == 150 && y == 590 ? 1 : 0;
    });
    ASSERT_TRUE(StartPageRecords(pdev(), FALSE));
    ASSERT_TRUE(EmitBands(page, true, false));
    const auto sheets = ReadSheets(Written());
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].endMark, c.mark);
  }
}

// A failed printer write makes every record writer report FALSE from then on.
TEST_F(FakeJbig, WriteFailureIsReported) {
  SetGeometry(600, 0, 64, 10, true, false);
  AllocPlaneBuffers();
  g_printer.failCall = 1;
  EXPECT_FALSE(StartPageRecords(pdev(), FALSE));
  pdev()->cLinesInBlock = 10;
  EXPECT_FALSE(WriteBandRecord(pdev(), 0, &pdev()->planeBuf[0], nullptr, 0));
  EXPECT_FALSE(FinishPage(pdev()));
  EXPECT_EQ(pdev()->cPagesDone, 0u);
}

// The end of the first sheet in transform mode 1: the first page's transforms are freed, the later
// pages' are made from their blocks, and the screens are rebuilt from the deferred table.
int g_freed = 0;
std::vector<const void*> g_copied;
HANDLE WINAPI FakeFree(HANDLE) {
  ++g_freed;
  return nullptr;
}
HANDLE WINAPI FakeCopy(const void* block) {
  g_copied.push_back(block);
  return reinterpret_cast<HANDLE>(0x700 + g_copied.size());
}

int g_rebuilds = 0, g_forgets = 0;
BYTE g_rebuildCurve = 0;
BOOL FakeRebuild(DriverPdev*, const BYTE* curve) {
  ++g_rebuilds;
  g_rebuildCurve = curve[1023];
  return TRUE;
}
void FakeForget(DriverPdev*) { ++g_forgets; }
constexpr RasterServices kFakeRaster = {FakeRebuild, FakeForget};

TEST_F(FakeJbig, FirstSheetSwitchesToLaterPageColour) {
  SetGeometry(600, 0, 64, 10, true, false);
  ColorModuleState& c = pdev()->colorModule;
  c.hColorModule = reinterpret_cast<HMODULE>(0x1);  // never released: the test clears it
  c.pfnCopyColorTransformMToH = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(FakeCopy));
  c.pfnFreeColorTransform = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(FakeFree));
  c.hGeneralTransform = reinterpret_cast<HANDLE>(0x11);
  c.hBlackWhiteTransform = reinterpret_cast<HANDLE>(0x12);
  c.iTransformMode = 1;
  memset(c.gammaDeferred, 0x5A, sizeof c.gammaDeferred);
  BYTE generalBlock[8] = {}, bwBlock[8] = {};
  c.pTransformBlock[0] = generalBlock;
  c.pTransformBlock[1] = bwBlock;
  pdev()->pRaster = &kFakeRaster;
  g_rebuilds = g_forgets = 0;

  // Without a later-page table the screens stay; the brushes go with the old transforms.
  ASSERT_TRUE(WriteEndOfPage(pdev()));
  EXPECT_EQ(g_rebuilds, 0);
  EXPECT_EQ(g_forgets, 1);
  c.hGeneralTransform = reinterpret_cast<HANDLE>(0x11);
  c.hBlackWhiteTransform = reinterpret_cast<HANDLE>(0x12);
  g_freed = 0;
  g_copied.clear();

  // A later-page table that arrived rebuilds them from it.
  const BYTE later[GAMMA_TABLE_BLOCK_BYTES] = {};
  c.iTransformMode = 1;
  SURFOBJ so = {};
  so.dhpdev = reinterpret_cast<DHPDEV>(pdev());
  ASSERT_EQ(JobDrvEscape(&so, ESC_SETGAMMATABLES, sizeof later, const_cast<BYTE*>(later), 0, nullptr), 1u);
  memset(c.gammaDeferred, 0x5A, sizeof c.gammaDeferred);
  ASSERT_TRUE(WriteEndOfPage(pdev()));
  EXPECT_EQ(g_rebuilds, 1);
  EXPECT_EQ(g_rebuildCurve, 0x5A);
  EXPECT_EQ(g_forgets, 2);
  EXPECT_EQ(g_freed, 2);
  ASSERT_EQ(g_copied.size(), 2u);
  EXPECT_EQ(g_copied[0], generalBlock);
  EXPECT_EQ(g_copied[1], bwBlock);
  EXPECT_EQ(c.hGeneralTransform, reinterpret_cast<HANDLE>(0x701));
  EXPECT_EQ(c.hBlackWhiteTransform, reinterpret_cast<HANDLE>(0x702));

  // Later sheets keep what they have.
  pdev()->cPagesDone = 1;
  ASSERT_TRUE(WriteEndOfPage(pdev()));
  EXPECT_EQ(g_freed, 2);
  EXPECT_EQ(g_rebuilds, 1);
  c = {};
}

#ifdef ZRKV_HAVE_JOBDECODE
// The job decoder of the tools reads the sheets back dot for dot: known patterns in the 1-bit and
// 2-bit modes, raw and JBIG; a blank sheet with blank-page skip is discarded in both forms; a
// cancelled sheet leaves its lone discard mark.
TEST_F(Records, JobDecoderReadsSheetsBack) {
  LoadRealJbig();
  if (IsSkipped()) return;
  const std::function<int(DWORD, DWORD, DWORD)> patterns[] = {
      [](DWORD plane, DWORD x, DWORD y) { return int(((x / 8 + y / 8 + plane) % 2) * (1 + (x + plane) % 3)); },
      [](DWORD plane, DWORD x, DWORD y) { return (x == y + plane || x + y == 150) ? 3 : 0; },
      [](DWORD, DWORD, DWORD) { return 0; },
  };
  struct Mode {
    SHORT dpi;
    WORD flags;
  } modes[] = {{600, 0}, {600, RES_DOUBLE_LINES}, {300, RES_UPSCALED_300}, {600, RES_TWO_BIT}, {1200, RES_TWO_BIT}};
  for (const Mode& m : modes)
    for (bool bandMode : {true, false})
      for (bool jbig : {false, true})
        for (size_t pi = 0; pi < std::size(patterns); ++pi) {
          SCOPED_TRACE(testing::Message() << "dpi " << m.dpi << " flags " << m.flags << (bandMode ? " band" : " plane")
                                          << (jbig ? " jbig" : " raw") << " pattern " << pi);
          StartDocument();
          SetGeometry(m.dpi, m.flags, 150, 270, bandMode, jbig);
          pdev()->dm.priv.BlankPaperSkip = 1;
          pdev()->flColorantUse = 0x1F;
          const bool twoBit = (m.flags & RES_TWO_BIT) != 0;
          AllocPlaneBuffers(twoBit && !bandMode ? 2 : 1);
          const Page page = MakePage(pdev(), twoBit, patterns[pi]);
          ASSERT_TRUE(StartPageRecords(pdev(), FALSE));
          ASSERT_TRUE(bandMode ? EmitBands(page, true, twoBit) : EmitWhole(page, true, twoBit));
          ASSERT_TRUE(WriteEndMark(pdev()));  // as after a cancelled next page

          // The page set-up that enters NOVARC, with the block size of the wire lines.
          const std::string stream = std::string("\x1B%-12345X@PJL\r\n@PJL SET NOVARCEFFECTIVEBLOCKSIZE=") +
                                     std::to_string(256 * RecordLineBytes(pdev()) + 20) +
                                     "\n@PJL ENTER LANGUAGE=NOVARC\n" + Written();
          zrkvjob::DecodedJob job;
          zrkvjob::DecodeError error;
          ASSERT_TRUE(zrkvjob::DecodeJob({reinterpret_cast<const uint8_t*>(stream.data()), stream.size()}, &job, &error))
              << error.message << " at " << error.offset;
          ASSERT_EQ(job.sheets.size(), 1u);
          EXPECT_EQ(job.loneDiscardMarks, 1u);
          const zrkvjob::DecodedSheet& sheet = job.sheets[0];
          EXPECT_EQ(sheet.printed, pi != 2);
          ASSERT_EQ(sheet.planes.size(), 4u);
          for (DWORD plane = 0; plane < PLANE_COUNT; ++plane) {
            const zrkvjob::DecodedPlane* d = sheet.Plane(plane);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->bitsPerDot, twoBit ? 2u : 1u);
            int wrong = 0;
            for (DWORD y = 0; y < page.lines; ++y)
              for (DWORD x = 0; x < pdev()->cxPlaneLine; ++x) {
                const int v = patterns[pi](plane, x, y);
                const DWORD want = twoBit ? DWORD(v & 3) : (v ? 1u : 0u);
                wrong += d->Dot(x, y) != want;
              }
            EXPECT_EQ(wrong, 0) << "plane " << plane;
          }
        }
}
#endif

// The split of a 2-bit line: low bits, high bits, each dot at its place; nothing past the end.
TEST(RepackLine2Bit, SplitsDotsInPlace) {
  const BYTE source[3] = {0x1B, 0xE4, 0xC0};  // dots 0,1,2,3 | 3,2,1,0 | 3
  BYTE low[2] = {0xEE, 0xEE}, high[2] = {0xEE, 0xEE};
  RepackLine2Bit(source, 9, low, high);
  EXPECT_EQ(low[0], 0x5A);   // dots with value 1 or 3: 1, 3, 4, 6
  EXPECT_EQ(high[0], 0x3C);  // value 2 or 3: 2, 3, 4, 5
  EXPECT_EQ(low[1], 0x80);
  EXPECT_EQ(high[1], 0x80);

  // Lines of every width up to a few words against the dot-by-dot rule: whole words of 32 dots
  // and the bytes after them agree, and the last byte keeps no bit past the line.
  std::mt19937 rng(5);
  for (DWORD cx = 1; cx <= 140; ++cx) {
    SCOPED_TRACE(cx);
    std::vector<BYTE> line((cx + 3) / 4);
    for (BYTE& b : line) b = BYTE(rng());
    std::vector<BYTE> lowOut((cx + 7) / 8, 0xEE), highOut((cx + 7) / 8, 0xEE);
    RepackLine2Bit(line.data(), cx, lowOut.data(), highOut.data());
    for (DWORD x = 0; x < 8 * lowOut.size(); ++x) {
      const int dot = x < cx ? (line[x / 4] >> (6 - 2 * (x % 4))) & 3 : 0;
      ASSERT_EQ((lowOut[x / 8] >> (7 - x % 8)) & 1, dot & 1) << "low bit of dot " << x;
      ASSERT_EQ((highOut[x / 8] >> (7 - x % 8)) & 1, dot >> 1) << "high bit of dot " << x;
    }
  }
}

}  // namespace
}  // namespace output_test
