// The PagePlaneMode page cycle: the plane routines on small planes of their own, and documents
// printed through the platform's printer device context into a job file that the job decoder
// reads back.
#include <cstring>
#include <functional>
#include <vector>

#include "page_plane_fixture.h"

namespace graphics_test {
namespace {

// ---------------------------------------------------------------------------------------------
// The plane routines

TEST(RepackTable, SplitsEachDotIntoItsLowAndHighBit) {
  struct Case {
    BYTE source;
    BYTE entry[4];
  };
  const Case cases[] = {
      {0x01, {0x10, 0x00, 0x01, 0x00}},
      {0x80, {0x00, 0x80, 0x00, 0x08}},
      {0xFF, {0xF0, 0xF0, 0x0F, 0x0F}},
      {0x1B, {0x50, 0x30, 0x05, 0x03}},  // dots 00 01 10 11
      {0x00, {0, 0, 0, 0}},
  };
  for (const Case& c : cases)
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(kRepack2BitTable.entry[c.source][i], c.entry[i]) << int(c.source) << " byte " << i;

  // Every entry by the rule: dot d of the byte lands in bit 7 - d (bytes 0, 1) and 3 - d (2, 3).
  for (int b = 0; b < 256; ++b) {
    for (int d = 0; d < 4; ++d) {
      const int low = (b >> (6 - 2 * d)) & 1, high = (b >> (7 - 2 * d)) & 1;
      EXPECT_EQ((kRepack2BitTable.entry[b][0] >> (7 - d)) & 1, low);
      EXPECT_EQ((kRepack2BitTable.entry[b][1] >> (7 - d)) & 1, high);
      EXPECT_EQ((kRepack2BitTable.entry[b][2] >> (3 - d)) & 1, low);
      EXPECT_EQ((kRepack2BitTable.entry[b][3] >> (3 - d)) & 1, high);
    }
  }

  // One device line of eight dots: 3 0 1 2 | 0 3 0 1 keeps every dot at its x.
  const BYTE line[2] = {0xC6, 0x31};
  BYTE low = 0, high = 0;
  RepackLine2BitTable(line, 2, &low, &high);
  EXPECT_EQ(low, 0xA5);   // dots 0, 2, 5, 7 have the low bit
  EXPECT_EQ(high, 0x94);  // dots 0, 3, 5
}

struct Planes {
  explicit Planes(size_t bytes) : c(bytes), m(bytes), y(bytes), k(bytes) {}
  // Sets a byte in all four planes (a four-ink byte).
  void Four(size_t at, BYTE v) { c[at] = m[at] = y[at] = k[at] = v; }
  std::vector<BYTE> c, m, y, k;
};

DriverPdev PlanePdev(DWORD cbPlaneLine, SHORT colorOn) {
  DriverPdev pdev{};
  pdev.cbPlaneLine = cbPlaneLine;
  pdev.dm.priv.ColorOn = colorOn;
  return pdev;
}

TEST(IsPageBlank, ExaminesEveryPlaneTheJobHasWhateverTheColorantFlags) {
  struct Case {
    SHORT colorOn;
    DWORD flColorantUse;
    int plane;  // plane holding one dot, -1 none
    BOOL blank;
  };
  const Case cases[] = {
      {0, 0, -1, TRUE},
      // The monochrome rasterizers never set the K flag: the sheet still has ink.
      {0, 0, PLANE_BLACK, FALSE},
      {1, 0x10, PLANE_BLACK, FALSE},
      {1, 0, PLANE_CYAN, FALSE},
      {1, 0, PLANE_YELLOW, FALSE},
      // A monochrome job has no colour planes; a stray C buffer is not part of its sheet.
      {0, 0x2, PLANE_CYAN, TRUE},
  };
  for (const Case& c : cases) {
    DriverPdev pdev = PlanePdev(8, c.colorOn);
    pdev.flColorantUse = c.flColorantUse;
    Planes p(64);
    std::vector<BYTE>* planes[4] = {&p.c, &p.m, &p.y, &p.k};
    if (c.plane >= 0) (*planes[c.plane])[63] = 0x01;  // the very last dot of the page
    EXPECT_EQ(IsPageBlank(&pdev, p.c.data(), p.m.data(), p.y.data(), p.k.data(), 64), c.blank)
        << c.colorOn << " " << c.plane;
  }
}

TEST(ReduceFourInkBlack, RunsLoseTheirColourInkLoneDotsKeepIt) {
  // Lines of 16 bytes; the words are read least significant byte first, so byte 0's first dot is
  // bit 7 of the word and byte 3's first dot bit 31.
  DriverPdev pdev = PlanePdev(16, 1);
  Planes p(66);  // exactly the count, so that any read beyond it is caught
  p.Four(0, 0xE0);   // a run of three dots: reduced
  p.Four(4, 0x10);   // one dot alone: keeps C, M, Y
  p.Four(8, 0xC0);   // a run of two: only its lower bit (bit 6) stays reduced
  p.Four(12, 0x08);  // one dot with a four-ink dot one line below: reduced
  p.Four(28, 0x08);
  p.Four(64, 0x81);  // the bytes after the last whole group: every four-ink dot is reduced
  p.k[40] = 0xFF;    // black alone is never touched
  const std::vector<BYTE> k = p.k;
  ReduceFourInkBlack(&pdev, p.c.data(), p.m.data(), p.y.data(), p.k.data(), p.c.size());
  for (const std::vector<BYTE>* plane : {&p.c, &p.m, &p.y}) {
    EXPECT_EQ((*plane)[0], 0x00);
    EXPECT_EQ((*plane)[4], 0x10);
    EXPECT_EQ((*plane)[8], 0x80);
    EXPECT_EQ((*plane)[12], 0x00);
    EXPECT_EQ((*plane)[28], 0x08);  // nothing four-ink below it
    EXPECT_EQ((*plane)[64], 0x00);
  }
  EXPECT_EQ(p.k, k);
}

TEST(ReduceFourInkBlack, TheRunAtAGroupsLastDotLooksSixteenBytesOn) {
  // A run of three in byte 3 makes the group's run walk happen; bit 0 (byte 0's last dot) is a
  // lone dot that stays reduced only when the group 16 bytes on starts with two four-ink dots.
  for (BYTE on : {BYTE(0x00), BYTE(0xC0)}) {
    DriverPdev pdev = PlanePdev(64, 1);
    Planes p(64);
    p.Four(0, 0x01);
    p.Four(3, 0xE0);
    p.Four(19, on);  // bits 31 and 30 of the word 16 bytes on
    ReduceFourInkBlack(&pdev, p.c.data(), p.m.data(), p.y.data(), p.k.data(), 64);
    EXPECT_EQ(p.c[0], on ? 0x00 : 0x01) << int(on);
    EXPECT_EQ(p.c[3], 0x00);
  }
  // In one of the last four groups the group 16 bytes on lies beyond the page: it is not read,
  // and the dot stays reduced.
  DriverPdev pdev = PlanePdev(64, 1);
  Planes p(16);
  p.Four(12, 0x01);
  p.Four(15, 0xE0);
  ReduceFourInkBlack(&pdev, p.c.data(), p.m.data(), p.y.data(), p.k.data(), 16);
  EXPECT_EQ(p.c[12], 0x00);
}

TEST(ReduceFourInkBlack, TwoBitDotsCountOnlyWhenBothBitsAreSet) {
  DriverPdev pdev = PlanePdev(16, 1);
  Planes p(64);
  p.Four(0, 0xFC);  // three full dots in a row: reduced
  p.Four(4, 0x30);  // one full dot alone: kept
  p.Four(8, 0xAA);  // four half dots: not four-ink
  p.Four(12, 0x0C);  // a full dot with a full dot one line below
  p.Four(28, 0x0C);
  ReduceFourInkBlack2Bit(&pdev, p.c.data(), p.m.data(), p.y.data(), p.k.data(), 64);
  EXPECT_EQ(p.c[0], 0x00);
  EXPECT_EQ(p.m[4], 0x30);
  EXPECT_EQ(p.y[8], 0xAA);
  EXPECT_EQ(p.c[12], 0x00);
  EXPECT_EQ(p.c[28], 0x0C);
  EXPECT_EQ(p.k[0], 0xFC);
}

// ---------------------------------------------------------------------------------------------
// Documents through the printer device context

TEST_F(PagePlane, PagesComeOutAsSheetsWithTheirDots) {
  struct Case {
    const char16_t* printer;
    const char16_t* model;
    DWORD jbig;
    SHORT quality;
    int plane;
  };
  const Case cases[] = {
      {u"Mono printer", kMonoModel, 0, -1, PLANE_BLACK},
      {u"Mono printer", kMonoModel, 1, -1, PLANE_BLACK},
      {u"Colour printer", kColorModel, 1, -1, PLANE_CYAN},
      {u"Colour printer", kColorModel, 0, -1, PLANE_MAGENTA},
      {u"Colour printer", kColorModel, 1, -3, PLANE_YELLOW},  // 2-bit planes, JBIG
      {u"Colour printer", kColorModel, 0, -3, PLANE_BLACK},   // 2-bit planes, raw
      {u"Colour printer", kColorModel, 1, -2, PLANE_CYAN},    // doubled lines
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "jbig " << c.jbig << " quality " << c.quality << " plane " << c.plane);
    SetCompression(c.printer, c.jbig);
    const DriverDevmode dm = Devmode(c.model, c.quality);
    DWORD lines = 0;
    const Printed out = Print(c.printer, dm, 3, [&](DriverPdev* pdev, int page) {
      lines = PagePlaneLines(pdev);
      if (page == 1) {
        PutDot(pdev, c.plane, 100, 200);
        PutDot(pdev, c.plane, 101, lines - 1);  // the page's last line
      }
    });
    ASSERT_TRUE(out.decoded) << out.error;
    EXPECT_EQ(out.endDoc, 1);
    EXPECT_TRUE(out.job.hasJobHeader);
    EXPECT_TRUE(out.job.hasTrailer);
    ASSERT_EQ(out.job.sheets.size(), 3u);
    for (size_t s = 0; s < 3; ++s) {
      const zrkvjob::DecodedSheet& sheet = out.job.sheets[s];
      EXPECT_TRUE(sheet.printed);
      EXPECT_EQ(sheet.jbig, c.jbig != 0);
      // Only a sheet with colour ink gets its colour planes.
      EXPECT_EQ(sheet.planeCount, (s == 1 && c.plane != PLANE_BLACK) ? 4u : 1u);
    }
    const zrkvjob::DecodedPlane* plane = out.job.sheets[1].Plane(c.plane);
    ASSERT_NE(plane, nullptr);
    // A full 2-bit dot reads back as 3.
    const uint32_t ink = (c.quality == -3) ? 3 : 1;
    EXPECT_EQ(plane->bitsPerDot, c.quality == -3 ? 2u : 1u);
    EXPECT_EQ(plane->Dot(100, 200), ink);
    EXPECT_EQ(plane->Dot(101, lines - 1), ink);
    EXPECT_EQ(plane->Dot(102, 200), 0u);
    EXPECT_TRUE(out.job.sheets[0].Plane(PLANE_BLACK)->Blank());
  }
}

TEST_F(PagePlane, FourInkBlackLosesItsColourInkOnTheSheet) {
  SetCompression(u"Colour printer", 0);
  const Printed out = Print(u"Colour printer", Devmode(kColorModel), 1, [](DriverPdev* pdev, int) {
    for (int plane = 0; plane < 4; ++plane)
      for (DWORD x = 16; x < 40; ++x) PutDot(pdev, plane, x, 50);
    PutDot(pdev, PLANE_CYAN, 200, 50);  // cyan alone stays cyan
    pdev->bFourInkBlack = 1;
  });
  ASSERT_TRUE(out.decoded) << out.error;
  ASSERT_EQ(out.job.sheets.size(), 1u);
  const zrkvjob::DecodedSheet& sheet = out.job.sheets[0];
  ASSERT_EQ(sheet.planeCount, 4u);
  EXPECT_EQ(sheet.Plane(PLANE_BLACK)->Dot(20, 50), 1u);
  EXPECT_EQ(sheet.Plane(PLANE_CYAN)->Dot(20, 50), 0u);
  EXPECT_EQ(sheet.Plane(PLANE_YELLOW)->Dot(30, 50), 0u);
  EXPECT_EQ(sheet.Plane(PLANE_CYAN)->Dot(200, 50), 1u);
}

TEST_F(PagePlane, BlankNupSheetsAreSkippedButNeverSheetsWithInk) {
  struct Case {
    const char16_t* printer;
    const char16_t* model;
    int plane;  // -1: the pages stay blank
    size_t sheets;
  };
  const Case cases[] = {
      {u"Colour printer", kColorModel, -1, 0},
      {u"Colour printer", kColorModel, PLANE_MAGENTA, 1},
      {u"Mono printer", kMonoModel, -1, 0},
      // The monochrome members never set colorant flags; the sheet is still printed.
      {u"Mono printer", kMonoModel, PLANE_BLACK, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.model == kMonoModel ? "mono" : "colour") << " plane " << c.plane);
    SetCompression(c.printer, 1);
    DriverDevmode dm = Devmode(c.model);
    dm.priv.NupMode = 2;  // 4-up
    dm.priv.PageBorder = 1;
    dm.priv.BlankPaperSkip = 1;
    const Printed out = Print(c.printer, dm, 4, [&](DriverPdev* pdev, int page) {
      // One dot in the lower half of the sheet, on its third page.
      if (page == 2 && c.plane >= 0) PutDot(pdev, c.plane, 40, PagePlaneLines(pdev) - 10);
    });
    ASSERT_TRUE(out.decoded) << out.error;
    EXPECT_EQ(out.endDoc, 1);
    EXPECT_EQ(out.job.sheets.size(), c.sheets);
    if (c.sheets) {
      EXPECT_TRUE(out.job.sheets[0].printed);
    }
  }
}

TEST_F(PagePlane, NupSheetsCollectTheirPagesAndCarryFrames) {
  SetCompression(u"Colour printer", 0);
  for (LONG border : {0, 1, 2}) {
    SCOPED_TRACE(border);
    DriverDevmode dm = Devmode(kColorModel);
    dm.priv.NupMode = 2;
    dm.priv.PageBorder = border;
    SIZEL cell = {};
    // Six pages on 4-up sheets: one full sheet and one that the document's end flushes.
    const Printed out = Print(u"Colour printer", dm, 6, [&](DriverPdev* pdev, int) { cell = pdev->sizlPrintable; });
    ASSERT_TRUE(out.decoded) << out.error;
    ASSERT_EQ(out.job.sheets.size(), 2u);
    for (const zrkvjob::DecodedSheet& sheet : out.job.sheets) {
      EXPECT_TRUE(sheet.printed);
      const zrkvjob::DecodedPlane* k = sheet.Plane(PLANE_BLACK);
      EXPECT_EQ(k->Blank(), border == 0);
      // The solid frame runs between the columns and between the rows.
      if (border == 1) {
        EXPECT_EQ(k->Dot(cell.cx - 1, cell.cy / 2), 1u);
        EXPECT_EQ(k->Dot(cell.cx / 2, cell.cy - 1), 1u);
        EXPECT_EQ(k->Dot(cell.cx / 2, cell.cy / 2), 0u);
      }
    }
  }
}

TEST_F(PagePlane, BookletDuplexAndCopiesPrintEverySheet) {
  SetCompression(u"Colour printer", 1);
  struct Case {
    const char* name;
    std::function<void(DriverDevmode&)> set;
    size_t sheets;
  };
  const Case cases[] = {
      {"duplex with gutter",
       [](DriverDevmode& dm) {
         dm.dm.dmFields |= DM_DUPLEX;
         dm.dm.dmDuplex = DMDUP_VERTICAL;
         dm.priv.BindArea = 0x11;
         dm.priv.BindWidth = 100;
       },
       3},
      {"copies",
       [](DriverDevmode& dm) {
         dm.dm.dmFields |= DM_COPIES;
         dm.dm.dmCopies = 3;
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverDevmode dm = Devmode(kColorModel);
    c.set(dm);
    const Printed out = Print(u"Colour printer", dm, 3, [](DriverPdev* pdev, int page) {
      PutDot(pdev, PLANE_BLACK, 8 + page, 8);
    });
    ASSERT_TRUE(out.decoded) << out.error;
    EXPECT_EQ(out.endDoc, 1);
    ASSERT_EQ(out.job.sheets.size(), c.sheets);
    for (const zrkvjob::DecodedSheet& sheet : out.job.sheets) EXPECT_TRUE(sheet.printed);
  }
}

TEST_F(PagePlane, ACancelledJobEndsWithTheDiscardMark) {
  SetCompression(u"Colour printer", 1);
  const Printed out = Print(u"Colour printer", Devmode(kColorModel), 4, {}, 2);
  ASSERT_TRUE(out.decoded) << out.error;
  ASSERT_EQ(out.pageResults.size(), 4u);
  EXPECT_GT(out.pageResults[0], 0);
  EXPECT_GT(out.pageResults[1], 0);
  EXPECT_LE(out.pageResults[2], 0);
  EXPECT_EQ(out.job.sheets.size(), 2u);
  EXPECT_GE(out.job.loneDiscardMarks, 1u);
  EXPECT_TRUE(out.job.hasTrailer);
}

TEST_F(PagePlane, InkOfAGivenUpDocumentNeverReachesTheNextOne) {
  // The first document of a device context draws a black and a cyan dot and is given up: by
  // AbortDoc in the middle of its page, or by a cancel. The second
  // document on the same device context draws nothing: its sheet is blank, and with blank-page
  // skip on a 4-up sheet it is not printed at all.
  struct Case {
    const char* name;
    bool cancelled;
    LONG nupMode;
    size_t sheets;
  };
  const Case cases[] = {
      {"AbortDoc, one page a sheet", false, 0, 1},
      {"cancel, one page a sheet", true, 0, 1},
      {"AbortDoc, 4-up with blank-page skip", false, 2, 0},
      {"cancel, 4-up with blank-page skip", true, 2, 0},
  };
  SetCompression(u"Colour printer", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverDevmode dm = Devmode(kColorModel);
    dm.priv.NupMode = c.nupMode;
    dm.priv.BlankPaperSkip = c.nupMode ? 1 : 0;
    dm.priv.PageBorder = 0;  // no frame lines: an empty sheet is blank
    HDC dc = CreateDCW(nullptr, u"Colour printer", nullptr, &dm.dm);
    ASSERT_NE(dc, nullptr) << GetLastError();
    zrkv::SetEngPrinterFunctions(&kCancellableFunctions);
    DOCINFOW first = {sizeof(DOCINFOW), u"Given up", u"C:\\Output\\first.prn", nullptr, 0};
    ASSERT_GT(StartDocW(dc, &first), 0) << GetLastError();
    ASSERT_GT(StartPage(dc), 0);
    {
      auto ref = zrkv::front::RefDc(dc);
      auto* pdev = reinterpret_cast<DriverPdev*>(ref->printer->dhpdev);
      PutDot(pdev, PLANE_BLACK, 40, 40);
      PutDot(pdev, PLANE_CYAN, 80, 40);
    }
    if (c.cancelled) {
      // A one-page sheet sees the cancel at its page's end, a part-filled 4-up sheet at the
      // document's end.
      g_cancel = true;
      if (c.nupMode == 0) {
        EXPECT_LE(EndPage(dc), 0);
      }
    }
    EXPECT_GT(AbortDoc(dc), 0);
    g_cancel = false;

    DOCINFOW second = {sizeof(DOCINFOW), u"Empty", u"C:\\Output\\second.prn", nullptr, 0};
    ASSERT_GT(StartDocW(dc, &second), 0) << GetLastError();
    ASSERT_GT(StartPage(dc), 0);
    EXPECT_GT(EndPage(dc), 0);
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(20000));
    const std::string bytes = root_.ReadFile("C/Output/second.prn");
    zrkvjob::DecodedJob job;
    zrkvjob::DecodeError error;
    ASSERT_TRUE(zrkvjob::DecodeJob(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), &job, &error))
        << error.message;
    ASSERT_EQ(job.sheets.size(), c.sheets);
    for (const zrkvjob::DecodedSheet& sheet : job.sheets)
      for (int plane = 0; plane < PLANE_COUNT; ++plane)
        if (const zrkvjob::DecodedPlane* p = sheet.Plane(uint32_t(plane))) {
          EXPECT_TRUE(p->Blank()) << "plane " << plane;
        }
  }
}

TEST_F(PagePlane, AMissingModuleStopsTheDocumentCleanly) {
  HANDLE h = OpenTestPrinter(u"Mono printer");
  ASSERT_NE(h, nullptr);
  SetPrinterText(h, u"CompressModule3", u"NOSUCH.DLL");
  const DriverDevmode dm = Devmode(kMonoModel);
  HDC dc = CreateDCW(nullptr, u"Mono printer", nullptr, &dm.dm);
  ASSERT_NE(dc, nullptr);
  DOCINFOW di = {sizeof(DOCINFOW), u"No module", u"C:\\Output\\none.prn", nullptr, 0};
  EXPECT_LE(StartDocW(dc, &di), 0);
  auto ref = zrkv::front::RefDc(dc);
  auto* pdev = reinterpret_cast<DriverPdev*>(ref->printer->dhpdev);
  EXPECT_EQ(pdev->spool.pBase, nullptr);
  EXPECT_EQ(pdev->jbigModule.hJbigModule, nullptr);
  EXPECT_EQ(pdev->colorModule.hColorModule, nullptr);
  EXPECT_EQ(pdev->flState & PDEV_DOC_OPEN, 0u);
  ref.reset();
  EXPECT_TRUE(DeleteDC(dc));
}

}  // namespace
}  // namespace graphics_test
