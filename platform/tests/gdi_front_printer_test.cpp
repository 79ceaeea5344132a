// Printer DCs through a recording graphics DLL and interface DLL: the order of the driver's
// hooks and the document events, banding, escapes, the hook table and the engine's fall-backs.
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zrkv/spooler.h>
#include <zrkv/test_log.h>

#include "gdi/journal/spool_file.h"
#include "scenes.h"
#include "spooler/spooler.h"
#include "temp_root.h"

namespace {

constexpr char16_t kPrinter[] = u"GDI Test Printer";
constexpr char16_t kDriver[] = u"GDI Test Driver";
// The same file as the port `C:\Output\printer.prn`, spelled relative to the temporary root, so
// reading it shows the bytes that a job sent to the port.
constexpr const char* kOutput = "C/Output/printer.prn";

// Drops the const that spooler structures do not accept in their LPWSTR members. The text is a
// literal, so nothing may be written through the result.
LPWSTR W(const char16_t* text) { return const_cast<LPWSTR>(text); }

// Reads in binary so that the bytes of a DLL survive unchanged. A path that cannot be opened gives
// an empty string and no error here.
std::string HostFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test its own system root with the test driver, a file port and one printer installed.
// Tests then look at three things: the log of hooks and events (TakeLog), the pixels the driver
// sent (LastPage) and the bytes at the port (kOutput).
class PrinterDc : public ::testing::Test {
 protected:
  // The log and the environment belong to the process, not to the fixture, so both are cleared
  // first, or an earlier test's text and settings would leak into this one.
  void SetUp() override {
    ZrkvTestLog("gdi", true);
    unsetenv("ZRKV_GDI_TEST_CONFIG");
    root_.WriteFile("C/Install/ZRGDTEST.DLL", HostFile(ZRKV_GDI_TEST_DRIVER_PATH));
    root_.WriteFile("C/Install/ZRGDTSUI.DLL", HostFile(ZRKV_GDI_TEST_UI_PATH));
    root_.WriteFile("C/Install/ZRGDTEST.DAT", "data");
    // A placeholder file, so that the directory the port prints into exists before the first job.
    root_.WriteFile("C/Output/.keep", "");
    DRIVER_INFO_3W d{};
    // Version 3 is also the last directory in the path from which LastPage loads the installed
    // driver. The two must agree.
    d.cVersion = 3;
    d.pName = W(kDriver);
    d.pDriverPath = W(u"C:\\Install\\ZRGDTEST.DLL");
    d.pDataFile = W(u"C:\\Install\\ZRGDTEST.DAT");
    d.pConfigFile = W(u"C:\\Install\\ZRGDTSUI.DLL");
    d.pDefaultDataType = W(u"RAW");
    ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_ALL_FILES)) << GetLastError();
    PORT_INFO_1W port{W(u"C:\\Output\\printer.prn")};
    ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Local Port")));
    // The printer refers to the driver and the port by name, so both have to be added before it.
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(kPrinter);
    info.pPortName = W(u"C:\\Output\\printer.prn");
    info.pDriverName = W(kDriver);
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
  }
  // The wait comes first because jobs may still be running. They must finish while the
  // configuration is set and before root_ is destroyed, which happens after TearDown.
  void TearDown() override {
    EXPECT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
    unsetenv("ZRKV_GDI_TEST_CONFIG");
  }

  // Each call replaces the whole word list instead of adding to it, so a later Config("failreset")
  // also drops an earlier "uicopies=9".
  void Config(const char* words) { setenv("ZRKV_GDI_TEST_CONFIG", words, 1); }
  // The log since the last call.
  std::string TakeLog() {
    return ZrkvTestLog("gdi", true);
  }
  // With no DEVMODE given, the CREATEDCPRE event logs in=-1 in place of a copy count.
  HDC Create(const DEVMODEW* dm = nullptr) { return CreateDCW(nullptr, kPrinter, nullptr, dm); }

  // The 24-bit page the driver sent last, as 0xRRGGBB per pixel.
  struct Page {
    LONG w = 0, h = 0;
    std::vector<BYTE> bits;
    // Rows lie top down with no padding, three bytes per pixel in the order blue, green, red. On a
    // page 200 wide, pixel 10,50 starts at byte (50*200+10)*3 = 30030. Nothing checks the range,
    // so callers first make sure that bits is not empty where the page may be missing.
    DWORD At(LONG x, LONG y) const {
      const BYTE* p = bits.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
      return DWORD(p[2]) << 16 | DWORD(p[1]) << 8 | p[0];
    }
  };
  // Asks the installed driver DLL itself for its page. The page is the module's own data, so
  // something else, a live DC or a LoadLibrary reference, must have kept the driver loaded since
  // it was sent.
  Page LastPage() {
    Page page;
    HMODULE m = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRGDTEST.DLL");
    EXPECT_NE(m, nullptr);
    auto get = reinterpret_cast<const BYTE* (*)(LONG*, LONG*)>(reinterpret_cast<void (*)()>(GetProcAddress(m, "TestDriverPage")));
    const BYTE* bits = get ? get(&page.w, &page.h) : nullptr;
    // Copied before FreeLibrary, since the pointer is into memory of the module, which may go with
    // its last reference.
    if (bits) page.bits.assign(bits, bits + size_t(page.w) * size_t(page.h) * 3);
    FreeLibrary(m);
    return page;
  }
  // Takes a plain function pointer, so the lambdas passed in cannot capture anything. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  void PrintOnePage(HDC dc, void (*draw)(HDC)) {
    DOCINFOW di{sizeof(DOCINFOW), u"doc", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0);
    ASSERT_GT(StartPage(dc), 0);
    draw(dc);
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
  }

  zrkv_test::TempSystemRoot root_;
};

// Compares whole log strings, so an extra, missing or swapped hook fails the test as surely as a
// wrong argument.
TEST_F(PrinterDc, LifeCycleRunsHooksAndDocumentEventsInWindowsOrder) {
  HDC dc = Create();
  ASSERT_NE(dc, nullptr) << GetLastError();
  EXPECT_EQ(TakeLog(),
            "CREATEDCPRE hdc=0 in=-1;EnableDriver;EnablePDEV copies=-1;CompletePDEV;EnableSurface;"
            "CREATEDCPOST hdc=1 pre=-1;");
  // A position of 10,20 and a size of 30 by 40 reach the hook as the rectangle 10,20,40,60, whose
  // right and bottom edges are exclusive.
  PrintOnePage(dc, [](HDC dc) { PatBlt(dc, 10, 20, 30, 40, BLACKNESS); });
  EXPECT_EQ(TakeLog(),
            "STARTDOCPRE doc=1;StartDoc doc job;STARTDOCPOST job=1;STARTPAGE;StartPage;"
            "BitBlt 0000 10,20,40,60 c0;ENDPAGE;SendPage;ENDDOCPRE;EndDoc 0;ENDDOCPOST;");
  EXPECT_TRUE(DeleteDC(dc));
  // Teardown runs in reverse: the surface goes before the PDEV it belongs to, and the driver goes
  // last.
  EXPECT_EQ(TakeLog(), "DELETEDC;DisableSurface;DisablePDEV;DisableDriver;");
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  // The driver's EngWritePrinter reached the job through the DC's printer handle.
  EXPECT_EQ(root_.ReadFile(kOutput), "PAGE\n");
}

// Follows one copy count through creation: the application asks for 2, the interface DLL answers
// 7, and the driver's EnablePDEV and the CREATEDCPOST event both see 7.
TEST_F(PrinterDc, TheInterfaceDllChoosesTheDevmodeOfTheDc) {
  Config("uicopies=7");
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  dm.dmSpecVersion = DM_SPECVERSION;
  dm.dmCopies = 2;
  dm.dmFields = DM_COPIES;
  HDC dc = Create(&dm);
  ASSERT_NE(dc, nullptr);
  std::string log = TakeLog();
  EXPECT_NE(log.find("CREATEDCPRE hdc=0 in=2;"), std::string::npos) << log;
  EXPECT_NE(log.find("EnablePDEV copies=7;"), std::string::npos) << log;
  EXPECT_NE(log.find("CREATEDCPOST hdc=1 pre=7;"), std::string::npos) << log;

  // ResetDC: a new PDEV, the state carried over, the old PDEV and surface released first.
  Config("uicopies=9");
  // The request changes to 3 while the DLL answers 9, so the log tells the two sources apart.
  dm.dmCopies = 3;
  EXPECT_EQ(ResetDCW(dc, &dm), dc);
  EXPECT_EQ(TakeLog(),
            "RESETDCPRE hdc=1 in=3;EnablePDEV copies=9;CompletePDEV;ResetPDEV;DisableSurface;DisablePDEV;"
            "EnableSurface;RESETDCPOST hdc=1 pre=9;");
  // A driver that refuses the reset leaves the DC on its old PDEV.
  Config("failreset");
  EXPECT_EQ(ResetDCW(dc, &dm), nullptr);
  // The new PDEV is built and completed before ResetPDEV can refuse it, then disabled again. No
  // DisableSurface appears, because the old surface stays in use.
  EXPECT_EQ(TakeLog(),
            "RESETDCPRE hdc=1 in=3;EnablePDEV copies=3;CompletePDEV;ResetPDEV;DisablePDEV;RESETDCPOST hdc=1 pre=-1;");
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 200);
  EXPECT_TRUE(DeleteDC(dc));
}

// The sizes in millimetres follow from the pixels: 200 at 100 per inch is 2 inches or 50.8 mm,
// reported as 51, and 300 is 76.2 mm, reported as 76. The last index, 12345, is not a known
// capability and has to answer 0.
TEST_F(PrinterDc, DeviceCapsComeFromTheDriversGdiInfo) {
  Config("banding");
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  struct Cap {
    int index, value;
  } caps[] = {{TECHNOLOGY, DT_RASPRINTER}, {HORZRES, 200},      {VERTRES, 300},         {HORZSIZE, 51},
              {VERTSIZE, 76},              {BITSPIXEL, 24},     {LOGPIXELSX, 100},      {LOGPIXELSY, 100},
              {PHYSICALWIDTH, 220},        {PHYSICALHEIGHT, 330}, {PHYSICALOFFSETX, 10}, {PHYSICALOFFSETY, 12},
              {ASPECTXY, 707},             {NUMCOLORS, 8},      {12345, 0}};
  for (const Cap& c : caps) EXPECT_EQ(GetDeviceCaps(dc, c.index), c.value) << c.index;
  // RASTERCAPS is a set of bits, so only the one that the "banding" setting concerns is tested.
  EXPECT_TRUE(GetDeviceCaps(dc, RASTERCAPS) & RC_BANDING);
  EXPECT_TRUE(DeleteDC(dc));
  TakeLog();
  // An information DC answers the same questions without a surface.
  HDC ic = CreateICW(nullptr, kPrinter, nullptr, nullptr);
  ASSERT_NE(ic, nullptr);
  EXPECT_EQ(GetDeviceCaps(ic, HORZRES), 200);
  EXPECT_EQ(TakeLog().find("EnableSurface"), std::string::npos);
  EXPECT_EQ(StartDocW(ic, nullptr), SP_ERROR);
  EXPECT_TRUE(DeleteDC(ic));
}

// The page is 300 rows high, so bands of 64 start at 0, 64, 128, 192 and 256, the last one short.
// NextBand -1 marks the end of the bands.
TEST_F(PrinterDc, BandingReplaysThePageOncePerBandCutToTheBand) {
  Config("banding bandheight=64");
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  TakeLog();
  // A source bitmap changed after the call: the bands see it as it was at the call.
  HDC mem = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  // The negative height makes the rows run top down, so the first DWORD in bits is the top left
  // pixel.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP hbm = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(hbm, nullptr);
  for (int i = 0; i < 16; ++i) static_cast<DWORD*>(bits)[i] = 0x0000FF;  // blue
  SelectObject(mem, hbm);

  DOCINFOW di{sizeof(DOCINFOW), u"bands", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &di), 0);
  ASSERT_GT(StartPage(dc), 0);
  ASSERT_TRUE(PatBlt(dc, 10, 50, 50, 90, BLACKNESS));       // rows 50..139: bands 0, 1 and 2
  ASSERT_TRUE(BitBlt(dc, 100, 250, 4, 4, mem, 0, 0, SRCCOPY));  // rows 250..253: band 3
  for (int i = 0; i < 16; ++i) static_cast<DWORD*>(bits)[i] = 0xFF0000;  // red, too late
  // Throws away what was logged up to here, so that the next log holds just what EndPage causes:
  // the replay of the recorded page.
  TakeLog();
  ASSERT_GT(EndPage(dc), 0);
  // Rows are relative to the band. The black box covers rows 50 to 139: 50..64 of band 0, all of
  // band 1, and 0..12 of band 2, since 140-128 = 12. The bitmap at row 250 lands at 250-192 = 58.
  // The band at 256 gets no drawing but is still asked for.
  EXPECT_EQ(TakeLog(),
            "ENDPAGE;StartBanding;BitBlt 0000 10,50,60,64 c0;NextBand 64;BitBlt 0000 10,0,60,64 c0;NextBand 128;"
            "BitBlt 0000 10,0,60,12 c0;NextBand 192;CopyBits 100,58,104,62;NextBand 256;NextBand -1;SendPage;");
  Page page = LastPage();
  ASSERT_FALSE(page.bits.empty());
  // The points sit on either side of the edges: column 59 and row 139 are the last inside the box
  // (10+50 and 50+90 are exclusive), while 60, 140 and 9 are the first outside. Row 139 also shows
  // that the bands were joined at the right height.
  EXPECT_EQ(page.At(10, 50), 0x000000u);
  EXPECT_EQ(page.At(59, 139), 0x000000u);
  EXPECT_EQ(page.At(59, 140), 0xFFFFFFu);
  EXPECT_EQ(page.At(60, 100), 0xFFFFFFu);
  EXPECT_EQ(page.At(9, 63), 0xFFFFFFu);
  // Blue proves that the pixels were taken at the time of the BitBlt, not at the replay.
  EXPECT_EQ(page.At(101, 251), 0x0000FFu);
  EXPECT_EQ(page.At(104, 251), 0xFFFFFFu);
  ASSERT_GT(EndDoc(dc), 0);
  // The bitmap is still selected into this DC, and GDI does not delete a selected bitmap, so the
  // DC has to go first.
  DeleteDC(mem);
  DeleteObject(hbm);
  EXPECT_TRUE(DeleteDC(dc));
}

TEST_F(PrinterDc, EscapesReachDrvEscapeAfterTheDocumentEvent) {
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  DWORD code = PASSTHROUGH;
  TakeLog();
  // The input of QUERYESCSUPPORT is the escape code being asked about, hence 4 bytes. The query
  // passes the interface DLL's event and then the driver, which answers 1 for a code it supports
  // and 0 for 0x999 below.
  EXPECT_EQ(ExtEscape(dc, QUERYESCSUPPORT, 4, reinterpret_cast<LPCSTR>(&code), 0, nullptr), 1);
  EXPECT_EQ(TakeLog(), "ESCAPE 8 4;Escape 8 4;");
  code = 0x999;
  EXPECT_EQ(ExtEscape(dc, QUERYESCSUPPORT, 4, reinterpret_cast<LPCSTR>(&code), 0, nullptr), 0);
  // Zeroed so that the three reversed bytes the driver writes are followed by a NUL for the string
  // comparison.
  char out[4] = {};
  EXPECT_EQ(ExtEscape(dc, 0x1234, 3, "abc", 4, out), 3);
  EXPECT_STREQ(out, "cba");

  DOCINFOW di{sizeof(DOCINFOW), u"esc", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &di), 0);
  ASSERT_GT(StartPage(dc), 0);
  // PASSTHROUGH data begins with a 16-bit little-endian count: 05 00 means 5 bytes, then "@PJL!".
  // That makes 7 bytes of input, without the literal's own NUL, and the call returns the 5 that
  // were payload.
  const char raw[] = "\x05\x00@PJL!";
  EXPECT_EQ(ExtEscape(dc, PASSTHROUGH, 7, raw, 0, nullptr), 5);
  EXPECT_EQ(Escape(dc, PASSTHROUGH, 7, raw, nullptr), 5);
  ASSERT_GT(EndPage(dc), 0);
  ASSERT_GT(EndDoc(dc), 0);
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  // Both raw strings come before "PAGE" because they are written when the escape is called, while
  // the page goes out at EndPage.
  EXPECT_EQ(root_.ReadFile(kOutput), "@PJL!@PJL!PAGE\n");

  // Bad buffers never reach the driver.
  TakeLog();
  // Three kinds of bad buffer: a negative input size, a null input with a size, and a null output
  // with a size. The log stays empty, so they are turned away before the document event as well as
  // before the driver.
  EXPECT_EQ(ExtEscape(dc, 0x1234, -1, "abc", 4, out), -1);
  EXPECT_EQ(ExtEscape(dc, 0x1234, 4, nullptr, 4, out), -1);
  EXPECT_EQ(ExtEscape(dc, 0x1234, 3, "abc", 4, nullptr), -1);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(TakeLog(), "");
  EXPECT_TRUE(DeleteDC(dc));
}

TEST_F(PrinterDc, DecliningHooksFallBackToTheEngine) {
  Config("failstretch failfillpath");
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  HDC mem = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  // Two pixels in one row, red on the left and green on the right, set just below.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP hbm = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  static_cast<DWORD*>(bits)[0] = 0xFF0000;
  static_cast<DWORD*>(bits)[1] = 0x00FF00;
  SelectObject(mem, hbm);
  // The drawing lambda cannot capture, but it can name a static local. That is how the source DC
  // gets to it.
  static HDC s_mem;
  s_mem = mem;
  TakeLog();
  PrintOnePage(dc, [](HDC dc) {
    // Each source pixel becomes four columns wide, so columns 0 to 3 are red and 4 to 7 are green.
    // The checks at columns 3 and 4 sit on that border.
    StretchBlt(dc, 0, 0, 8, 2, s_mem, 0, 0, 2, 1, SRCCOPY);
    SelectObject(dc, GetStockObject(NULL_PEN));
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    // With a null pen, a rectangle to 31,31 fills only up to pixel 29, so 29,29 is black and 30,30
    // is still paper.
    Rectangle(dc, 20, 20, 31, 31);
  });
  std::string log = TakeLog();
  // The stretch declined becomes a blit of the stretched pixels; the fill declined becomes a
  // paint of its region.
  EXPECT_NE(log.find("StretchBlt 0,0,8,2;CopyBits 0,0,8,2;"), std::string::npos) << log;
  EXPECT_NE(log.find("FillPath 1;Paint 0D0D;"), std::string::npos) << log;
  Page page = LastPage();
  ASSERT_FALSE(page.bits.empty());
  EXPECT_EQ(page.At(3, 1), 0xFF0000u);
  EXPECT_EQ(page.At(4, 0), 0x00FF00u);
  EXPECT_EQ(page.At(20, 20), 0x000000u);
  EXPECT_EQ(page.At(29, 29), 0x000000u);
  EXPECT_EQ(page.At(30, 30), 0xFFFFFFu);
  DeleteDC(mem);
  DeleteObject(hbm);
  EXPECT_TRUE(DeleteDC(dc));
}

// With no hooks offered, the engine has to draw on the surface itself. The log must not name the
// four drawing hooks, and the pixels must still be there.
TEST_F(PrinterDc, UnhookedCallsAreDrawnByTheEngine) {
  Config("hooks=0");
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  TakeLog();
  PrintOnePage(dc, [](HDC dc) {
    PatBlt(dc, 0, 0, 5, 5, BLACKNESS);
    MoveToEx(dc, 0, 10, nullptr);
    // LineTo leaves out its end point, so column 19 is the last black pixel and column 20 stays
    // white.
    LineTo(dc, 20, 10);
    TextOutW(dc, 50, 50, u"Hi", 2);
  });
  std::string log = TakeLog();
  for (const char* hook : {"BitBlt", "StrokePath", "TextOut", "Paint"})
    EXPECT_EQ(log.find(hook), std::string::npos) << hook << " in " << log;
  Page page = LastPage();
  ASSERT_FALSE(page.bits.empty());
  EXPECT_EQ(page.At(4, 4), 0x000000u);
  EXPECT_EQ(page.At(19, 10), 0x000000u);
  EXPECT_EQ(page.At(20, 10), 0xFFFFFFu);
  // Glyph shapes depend on the font, so the test counts black pixels in a box around the text
  // instead of checking fixed ones.
  int ink = 0;
  for (LONG y = 40; y < 80; ++y)
    for (LONG x = 50; x < 90; ++x) ink += page.At(x, y) == 0;
  EXPECT_GT(ink, 10);
  EXPECT_TRUE(DeleteDC(dc));
}

TEST_F(PrinterDc, HookedShapesAndTextReachTheirHooks) {
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  TakeLog();
  PrintOnePage(dc, [](HDC dc) {
    Rectangle(dc, 10, 10, 20, 20);
    TextOutW(dc, 50, 50, u"Hello", 5);
  });
  std::string log = TakeLog();
  // White inside the rectangle looks the same as bare paper, so it is this log entry that shows
  // the shape went to the driver's hook.
  EXPECT_NE(log.find("StrokeAndFillPath;"), std::string::npos) << log;
  EXPECT_NE(log.find("TextOut 5;"), std::string::npos) << log;
  Page page = LastPage();
  EXPECT_EQ(page.At(10, 10), 0x000000u);  // the pen
  EXPECT_EQ(page.At(15, 15), 0xFFFFFFu);  // the white brush
  EXPECT_TRUE(DeleteDC(dc));
}

TEST_F(PrinterDc, DocumentEventsCanStopAPageAndBadCallsFail) {
  // With this setting the STARTPAGE event fails. The driver's StartPage hook is then not called
  // and no page is opened, though the document stays open.
  Config("uifail=6");
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  DOCINFOW di{sizeof(DOCINFOW), u"x", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &di), 0);
  TakeLog();
  EXPECT_LE(StartPage(dc), 0);
  EXPECT_EQ(TakeLog(), "STARTPAGE;");
  EXPECT_LE(EndPage(dc), 0);  // no page is open
  EXPECT_LE(StartDocW(dc, &di), 0);  // a document is open
  EXPECT_GT(AbortDoc(dc), 0);
  // The argument of EndDoc tells the two endings apart: 1 for an aborted document, 0 for one ended
  // normally.
  EXPECT_EQ(TakeLog(), "ABORTDOC;EndDoc 1;");
  EXPECT_LE(EndDoc(dc), 0);
  EXPECT_TRUE(DeleteDC(dc));

  EXPECT_EQ(CreateDCW(nullptr, u"No Such Printer", nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateDCW(nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_FALSE(DeleteDC(nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  // A memory DC has no printer behind it, so the document, reset and escape calls must fail on it
  // without harm to the DC, which is then deleted normally.
  HDC mem = CreateCompatibleDC(nullptr);
  EXPECT_EQ(StartDocW(mem, &di), SP_ERROR);
  EXPECT_EQ(ResetDCW(mem, nullptr), nullptr);
  EXPECT_EQ(ExtEscape(mem, QUERYESCSUPPORT, 0, nullptr, 0, nullptr), 0);
  DeleteDC(mem);
  EXPECT_FALSE(DeleteDC(mem));  // already gone
}

TEST_F(PrinterDc, TheDriverReadsPrinterDataThroughTheEngine) {
  HANDLE h = nullptr;
  // Writing printer data needs administrative access to the printer, which a handle opened with
  // null defaults would not ask for.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(W(kPrinter), &h, &defaults));
  DWORD value = 42;
  ASSERT_EQ(SetPrinterDataW(h, W(u"TestValue"), REG_DWORD, reinterpret_cast<LPBYTE>(&value), sizeof value), DWORD(ERROR_SUCCESS));
  ClosePrinter(h);
  // Both the stored value and this setting must be in place before Create, as the driver reads the
  // value while the DC is being made.
  Config("readdata");
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  EXPECT_NE(TakeLog().find("PrinterData 0 42;"), std::string::npos);
  EXPECT_TRUE(DeleteDC(dc));
}

TEST_F(PrinterDc, DeletingADcInsideADocumentAbortsIt) {
  HDC dc = Create();
  ASSERT_NE(dc, nullptr);
  DOCINFOW di{sizeof(DOCINFOW), u"x", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &di), 0);
  ASSERT_GT(StartPage(dc), 0);
  TakeLog();
  EXPECT_TRUE(DeleteDC(dc));
  // The open document is ended with the abort flag before the DELETEDC event and before the
  // surface goes. Neither ENDPAGE nor SendPage appears, so the unfinished page leaves the output
  // empty.
  EXPECT_EQ(TakeLog(), "EndDoc 1;DELETEDC;DisableSurface;DisablePDEV;DisableDriver;");
  ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  EXPECT_EQ(root_.ReadFile(kOutput), "");
}

}  // namespace

// A driver that leaves GCAPS_DONTJOURNAL out gets its documents journaled: the pages go to the
// spooler as an EMF spool file and the print processor plays them through a printer DC of its
// own. Every test scene must reach the driver's page exactly as it does when drawn directly.
TEST_F(PrinterDc, EveryScenePrintsTheSamePageJournaledAndDirect) {
  // The driver stays loaded, so that the page it sent last outlives the DCs that drew it.
  HMODULE driver = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRGDTEST.DLL");
  ASSERT_NE(driver, nullptr);
  std::vector<const zrkv_scenes::Scene*> scenes = {&zrkv_scenes::ColourTestScene()};
  // Only pointers are kept, so the scenes must live in storage that lasts as long as this test.
  for (const zrkv_scenes::Scene& s : zrkv_scenes::SmallScenes()) scenes.push_back(&s);
  // Prints a scene as a two-page document and returns the last page with the log. It uses EXPECT
  // throughout because ASSERT cannot be used in a function that returns a value.
  auto print = [&](const zrkv_scenes::Scene& scene, const char* config) {
    Config(config);
    HDC dc = Create();
    EXPECT_NE(dc, nullptr);
    DOCINFOW di{sizeof(DOCINFOW), u"scene", nullptr, nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0);
    for (int page = 0; page < 2; ++page) {
      EXPECT_GT(StartPage(dc), 0);
      EXPECT_TRUE(zrkv_scenes::PlayGdi(dc, scene, {u"Scene title", page, 2}));
      EXPECT_GT(EndPage(dc), 0);
    }
    EXPECT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    // A journaled document is drawn by the print processor after EndDoc, so the page and the log
    // are complete only once the spooler is idle.
    EXPECT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
    std::string log = TakeLog();
    return std::make_pair(LastPage(), log);
  };
  for (const zrkv_scenes::Scene* scene : scenes) {
    // Four prints per scene: direct and journaled, each with and without banding.
    for (const char* banding : {"", "banding"}) {
      auto [direct, directLog] = print(*scene, banding);
      auto [journaled, journaledLog] = print(*scene, (std::string("journal ") + banding).c_str());
      ASSERT_FALSE(direct.bits.empty());
      EXPECT_TRUE(direct.bits == journaled.bits) << scene->name << " " << banding;
      // Journaled, the application's document never reaches the driver: the processor's DC
      // runs the driver's document after the application's has ended.
      EXPECT_LT(directLog.find("StartDoc scene"), directLog.find("STARTDOCPOST"));
      EXPECT_LT(journaledLog.find("ENDDOCPOST"), journaledLog.find("StartDoc scene")) << journaledLog;
    }
  }
  FreeLibrary(driver);
}

// An EMF spool file is outside input: every record and every metafile inside it must hold
// together, and any cut of a good file is refused or read as the pages it does hold.
TEST(EmfSpoolFile, RecordsAreCheckedBeforeUse) {
  // Values are stored low byte first, whatever the byte order of the host.
  auto u32 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  std::vector<uint8_t> emf;
  // A 108-byte header record: the signature lands at byte 40, the version at 44, the total length
  // at 48 and the record count at 52. 128 is the header plus the 20-byte end record, and 2 counts
  // those two records.
  u32(emf, 1), u32(emf, 108);
  for (int i = 0; i < 8; ++i) u32(emf, 0);
  u32(emf, 0x464D4520), u32(emf, 0x10000), u32(emf, 128), u32(emf, 2);
  while (emf.size() < 108) u32(emf, 0);
  u32(emf, 14), u32(emf, 20), u32(emf, 0), u32(emf, 16), u32(emf, 20);
  std::vector<uint8_t> devmode(sizeof(DEVMODEW), 0);
  reinterpret_cast<DEVMODEW*>(devmode.data())->dmSize = sizeof(DEVMODEW);
  std::vector<uint8_t> file;
  // The spool file's own header, 16 bytes long, with its size in the second field. The records
  // that follow are a type, a size and that many bytes of body.
  u32(file, 0x10000), u32(file, 16), u32(file, 0), u32(file, 0);
  const size_t afterHeader = file.size();
  u32(file, 3), u32(file, uint32_t(devmode.size()));
  file.insert(file.end(), devmode.begin(), devmode.end());
  const size_t afterDevmode = file.size();
  const size_t data = file.size();
  u32(file, 0x0C), u32(file, uint32_t(emf.size()));
  file.insert(file.end(), emf.begin(), emf.end());
  const size_t ext = file.size();
  // The page end record tells how far back its metafile record starts: 8 bytes of type and size
  // plus 128 of metafile, so 136 here.
  u32(file, 0x0D), u32(file, 8), u32(file, uint32_t(ext - data)), u32(file, 0);

  zrkv::journal::SpoolFileIndex index;
  ASSERT_TRUE(zrkv::journal::ParseSpoolFile(file.data(), file.size(), &index));
  ASSERT_EQ(index.pages.size(), 1u);
  EXPECT_EQ(index.pages[0].devmode, 0);
  EXPECT_EQ(index.pages[0].size, emf.size());
  // Tries each length short of the whole file. Only two cuts pass, the bare header and the header
  // with its devmode, because each ends between records and leaves no page begun. A metafile
  // without its page end record is refused.
  for (size_t cut = 0; cut < file.size(); ++cut) {
    std::vector<uint8_t> part(file.begin(), file.begin() + ptrdiff_t(cut));
    const bool whole = cut == afterHeader || cut == afterDevmode;
    EXPECT_EQ(zrkv::journal::ParseSpoolFile(part.data(), part.size(), &index), whole) << "cut at " << cut;
  }
  // Each entry overwrites four bytes in a copy of the good file and leaves its length alone. At
  // byte 68 of the devmode the low half of the value is dmSize, kept correct, and the high half is
  // dmDriverExtra, which becomes 0x1000 and so claims 4096 bytes the record lacks.
  struct Damage {
    size_t at;
    uint32_t value;
    const char* what;
  } damages[] = {
      {0, 0x20000, "an unknown version"},
      {afterHeader + 4, 0xFFFFFFF0u, "a record longer than the file"},
      {afterHeader + 8 + 68, uint32_t(sizeof(DEVMODEW)) | 0x10000000u, "a devmode claiming more than its record"},
      {data + 8 + 48, 0x10000, "a metafile longer than its record"},
      {data + 8 + 108 + 4, 7, "a metafile record that is no multiple of four"},
      {ext + 8, 4, "a page end pointing elsewhere"},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> bad = file;
    for (int i = 0; i < 4; ++i) bad[d.at + size_t(i)] = uint8_t(d.value >> (8 * i));
    EXPECT_FALSE(zrkv::journal::ParseSpoolFile(bad.data(), bad.size(), &index)) << d.what;
  }
}

// A metafile's records through the public calls: played whole, fitted into a rectangle, and
// enumerated with each record played by the callback into the state the earlier ones built.
TEST(EnhancedMetafile, PlaysWholeFittedAndRecordByRecord) {
  zrkv_test::TempSystemRoot root;
  auto u32 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  std::vector<uint8_t> body;
  // Creates a solid red brush in handle slot 1. The next record selects that slot, and the blit
  // record after it paints with the brush.
  u32(body, 39), u32(body, 24), u32(body, 1), u32(body, BS_SOLID), u32(body, RGB(255, 0, 0)), u32(body, 0);
  u32(body, 37), u32(body, 12), u32(body, 1);
  // A blit record without a source image: 100 bytes of fixed fields, made up of 8 for type and
  // size, 32 for the rectangles, 4 for the rop, 8 for the source origin, 24 for the matrix and 24
  // of zeros.
  u32(body, 76), u32(body, 100);
  for (int v : {2, 2, 11, 7, 2, 2, 10, 6}) u32(body, uint32_t(v));  // bounds, then x, y, cx, cy
  u32(body, 0xF00021);                                                // PATCOPY
  u32(body, 0), u32(body, 0);
  // The identity matrix. memcpy takes the bit pattern of each float, where a cast would convert
  // its value.
  for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    u32(body, v);
  }
  for (int i = 0; i < 6; ++i) u32(body, 0);
  std::vector<uint8_t> emf;
  u32(emf, 1), u32(emf, 108);
  // The bounds are 32 by 16 pixels and the frame, in hundredths of a millimetre, is 8 by 4 mm. The
  // device sizes written below are the same 32 by 16 pixels and 8 by 4 mm, so the frame covers
  // exactly the bounds.
  for (int v : {0, 0, 31, 15, 0, 0, 800, 400}) u32(emf, uint32_t(v));
  u32(emf, 0x464D4520), u32(emf, 0x10000), u32(emf, uint32_t(108 + body.size() + 20)), u32(emf, 5);
  // Two handles: slot 0, which is reserved, and the brush in slot 1.
  u32(emf, 2), u32(emf, 0), u32(emf, 0), u32(emf, 0), u32(emf, 32), u32(emf, 16), u32(emf, 8), u32(emf, 4);
  while (emf.size() < 108) u32(emf, 0);
  emf.insert(emf.end(), body.begin(), body.end());
  u32(emf, 14), u32(emf, 20), u32(emf, 0), u32(emf, 16), u32(emf, 20);

  EXPECT_EQ(SetEnhMetaFileBits(UINT(emf.size() - 4), emf.data()), nullptr) << "a cut metafile";
  HENHMETAFILE hemf = SetEnhMetaFileBits(UINT(emf.size()), emf.data());
  ASSERT_NE(hemf, nullptr);
  // With no buffer the call only reports the size needed.
  EXPECT_EQ(GetEnhMetaFileBits(hemf, 0, nullptr), emf.size());

  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(64, 32, 1, 32, nullptr);
  SelectObject(dc, bitmap);
  auto clear = [&] {
    RECT all = {0, 0, 64, 32};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  };
  clear();
  ASSERT_TRUE(PlayEnhMetaFile(dc, hemf, nullptr));
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 12, 5), RGB(255, 255, 255));
  clear();
  // Twice the picture's size. The blit from 2,2 to 12,8 becomes 4,4 to 24,16, so 20,10 turns red
  // and 2,2, which was red at the original size, stays white.
  RECT twice = {0, 0, 64, 32};
  ASSERT_TRUE(PlayEnhMetaFile(dc, hemf, &twice));
  EXPECT_EQ(GetPixel(dc, 20, 10), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(255, 255, 255));

  // Passed to the callback through its LPARAM. A stopAt of -1 matches no record, since the count
  // starts at 0.
  struct Count {
    int records = 0, stopAt = -1;
  } count;
  auto proc = [](HDC hdc, HANDLETABLE* ht, const ENHMETARECORD* rec, int n, LPARAM data) -> int {
    auto* c = reinterpret_cast<Count*>(data);
    // The record is counted even when it ends the enumeration. With stopAt 2 the header and the
    // brush creation are played, the selection is counted but not played, and the blit is never
    // reached: three records and a white picture.
    if (c->records++ == c->stopAt) return 0;
    return PlayEnhMetaFileRecord(hdc, ht, rec, UINT(n));
  };
  clear();
  ASSERT_TRUE(EnumEnhMetaFile(dc, hemf, proc, &count, nullptr));
  EXPECT_EQ(count.records, 5);
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 0, 0)) << "the blit used the brush an earlier record selected";
  clear();
  count = {0, 2};
  EXPECT_FALSE(EnumEnhMetaFile(dc, hemf, proc, &count, nullptr));
  EXPECT_EQ(count.records, 3);
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 255, 255));
  EXPECT_TRUE(DeleteEnhMetaFile(hemf));
  // The handle was deleted just above, so playing it must be refused.
  EXPECT_FALSE(PlayEnhMetaFile(dc, hemf, nullptr));
  DeleteDC(dc);
  DeleteObject(bitmap);
}

namespace {

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A metafile page of the given records, framed by its header and end record.
std::vector<uint8_t> EmfPage(const std::vector<uint8_t>& body) {
  // Wraps the body in a header for a page of 200 by 300 pixels, the size the test driver reports,
  // at 50 by 75 mm. The total length is worked out from the body: 108 + body + 20.
  std::vector<uint8_t> emf;
  Put32(emf, 1), Put32(emf, 108);
  for (int v : {0, 0, 199, 299, 0, 0, 5000, 7500}) Put32(emf, uint32_t(v));
  Put32(emf, 0x464D4520), Put32(emf, 0x10000), Put32(emf, uint32_t(108 + body.size() + 20)), Put32(emf, 5);
  Put32(emf, 2), Put32(emf, 0), Put32(emf, 0), Put32(emf, 0), Put32(emf, 200), Put32(emf, 300), Put32(emf, 50),
      Put32(emf, 75);
  while (emf.size() < 108) Put32(emf, 0);
  emf.insert(emf.end(), body.begin(), body.end());
  Put32(emf, 14), Put32(emf, 20), Put32(emf, 0), Put32(emf, 16), Put32(emf, 20);
  return emf;
}

// A red brush selected, then a blit of the rop over 10,10 .. 60,40; a source rop is given a
// DIB whose header lies at `offInfo` in the record (past its end when the record is damaged).
std::vector<uint8_t> BlitBody(uint32_t rop, uint32_t offInfo) {
  std::vector<uint8_t> b;
  Put32(b, 39), Put32(b, 24), Put32(b, 1), Put32(b, BS_SOLID), Put32(b, RGB(255, 0, 0)), Put32(b, 0);
  Put32(b, 37), Put32(b, 12), Put32(b, 1);
  const bool source = rop == SRCCOPY;
  // With a source, the record also carries a 40-byte bitmap header and 50 by 30 pixels of 4 bytes,
  // so it is 100 + 40 + 6000 = 6140 bytes long.
  Put32(b, 76), Put32(b, source ? 100 + 40 + 4 * 50 * 30 : 100);
  for (int v : {10, 10, 59, 39, 10, 10, 50, 30}) Put32(b, uint32_t(v));
  Put32(b, rop), Put32(b, 0), Put32(b, 0);
  for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(b, v);
  }
  Put32(b, 0), Put32(b, 0);
  if (!source) {
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    return b;
  }
  // The bitmap header really follows the fixed fields at 100 and the pixels start at 140, whatever
  // offInfo says. An offInfo of 4000 points in among the pixels, where the first field reads 0xFF
  // instead of the header size 40.
  Put32(b, offInfo), Put32(b, 40), Put32(b, 140), Put32(b, 4 * 50 * 30);
  Put32(b, 40), Put32(b, 50), Put32(b, 30), Put32(b, 32u << 16 | 1);
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  for (int i = 0; i < 50 * 30; ++i) Put32(b, 0x000000FF);
  return b;
}

// An EMF spool file: its header, then per page the devmode that comes before it (if any) and
// the page's metafile with its end record.
std::vector<uint8_t> SpoolFile(const std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>& pages) {
  std::vector<uint8_t> file;
  Put32(file, 0x10000), Put32(file, 16), Put32(file, 0), Put32(file, 0);
  for (const auto& [devmode, emf] : pages) {
    // A page with no devmode of its own gets no devmode record.
    if (!devmode.empty()) {
      Put32(file, 3), Put32(file, uint32_t(devmode.size()));
      file.insert(file.end(), devmode.begin(), devmode.end());
    }
    const size_t data = file.size();
    Put32(file, 0x0C), Put32(file, uint32_t(emf.size()));
    file.insert(file.end(), emf.begin(), emf.end());
    const size_t ext = file.size();
    // The distance is taken from the metafile record's start, so it holds no absolute position and
    // survives a change in the length of the file header.
    Put32(file, 0x0D), Put32(file, 8), Put32(file, uint32_t(ext - data)), Put32(file, 0);
  }
  return file;
}

// Builds a devmode of just the given size. At 76 bytes it ends right after dmFields, so the
// orientation and copies lie past the buffer and are not written, although dmFields still names
// them.
std::vector<uint8_t> Devmode(size_t size, short copies) {
  std::vector<uint8_t> b(size, 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(b.data());
  dm->dmSize = WORD(size);
  dm->dmFields = DM_COPIES | DM_ORIENTATION;
  if (size >= offsetof(DEVMODEW, dmCopies) + sizeof(short)) dm->dmCopies = copies;
  if (size >= offsetof(DEVMODEW, dmOrientation) + sizeof(short)) dm->dmOrientation = DMORIENT_PORTRAIT;
  return b;
}

struct SpooledJob {
  DWORD status = 0, pagesPrinted = 0, count = 0;
};

}  // namespace

// An EMF spool file given to the printer as it is: the built-in processor plays it. A damaged
// record on a later page fails the job before anything reaches the printer; a page the driver
// refuses after the checks ends the driver's document there, and the job fails with the pages
// that did print; a devmode record shorter than DEVMODEW is taken as it is.
TEST_F(PrinterDc, EmfSpoolFilesAreCheckedWholeAndAFailedPageEndsTheDocument) {
  const std::vector<uint8_t> full = Devmode(sizeof(DEVMODEW), 1), shortDm = Devmode(76, 1);
  const std::vector<uint8_t> plain = EmfPage(BlitBody(PATCOPY, 0)), image = EmfPage(BlitBody(SRCCOPY, 100));
  // In the refused case the first page has no drawing records, so the failing BitBlt is first met
  // on page 2. One page is therefore out when the driver's document is aborted. The bad offset is
  // also on page 2, yet no page at all comes out.
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* config;
    bool printed;
    int pagesOut;           // "PAGE" lines at the port
    DWORD pagesPrinted;     // of a failed job
    bool driverEndsAborted;
  } cases[] = {
      {"a sound file", SpoolFile({{full, plain}, {{}, image}}), "journal", true, 2, 0, false},
      {"a bad DIB offset on page 2", SpoolFile({{full, plain}, {{}, EmfPage(BlitBody(SRCCOPY, 4000))}}), "journal",
       false, 0, 0, false},
      {"a short devmode between the pages", SpoolFile({{full, plain}, {shortDm, plain}}), "journal", true, 2, 0, false},
      {"a page the driver refuses", SpoolFile({{full, EmfPage({})}, {{}, plain}}), "journal failbitblt", false, 1, 1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config(c.config);
    // All cases print to the same port file, so it is emptied before each one.
    root_.WriteFile(kOutput, "");
    TakeLog();
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(W(kPrinter), &h, nullptr));
    // The data type marks the bytes as a finished EMF spool file, to be played by the print
    // processor and not sent on raw.
    DOC_INFO_1W doc{W(u"spooled"), nullptr, W(u"NT EMF 1.008")};
    const DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    ASSERT_NE(id, 0u) << GetLastError();
    DWORD written = 0;
    std::vector<uint8_t> file = c.file;
    ASSERT_TRUE(WritePrinter(h, file.data(), DWORD(file.size()), &written));
    // One pair of page calls for each of the two metafiles in the file.
    for (int page = 0; page < 2; ++page) ASSERT_TRUE(StartPagePrinter(h) && EndPagePrinter(h));
    ASSERT_TRUE(EndDocPrinter(h));
    ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
    const std::string out = root_.ReadFile(kOutput), log = TakeLog();
    size_t pagesOut = 0;
    for (size_t at = out.find("PAGE"); at != std::string::npos; at = out.find("PAGE", at + 1)) ++pagesOut;
    EXPECT_EQ(pagesOut, size_t(c.pagesOut)) << log;
    EXPECT_EQ(log.find("EndDoc 1") != std::string::npos, c.driverEndsAborted) << log;
    std::vector<BYTE> jobs(8192);
    DWORD needed = 0, count = 0;
    ASSERT_TRUE(EnumJobsW(h, 0, 10, 2, jobs.data(), DWORD(jobs.size()), &needed, &count));
    // A printed job has left the queue by now, while a failed one stays there with its error
    // status and its count of printed pages.
    if (c.printed) {
      EXPECT_EQ(count, 0u);
    } else {
      ASSERT_EQ(count, 1u);
      const auto* info = reinterpret_cast<JOB_INFO_2W*>(jobs.data());
      EXPECT_TRUE(info->Status & JOB_STATUS_ERROR);
      EXPECT_EQ(info->PagesPrinted, c.pagesPrinted);
      // Removes the failed job, which would otherwise still be in the queue when the next case
      // counts its jobs.
      EXPECT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_DELETE));
    }
    ClosePrinter(h);
    ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
  }
}

// An EMF job as an application may write it: the spool file with WritePrinter and no page calls,
// its header holding the document's name. It prints whole, and the job counts the pages the file
// holds; page calls that are not one per page metafile do not make a sound file damaged either.
TEST_F(PrinterDc, AnEmfJobTakesItsPagesFromItsSpoolFile) {
  const std::vector<uint8_t> plain = EmfPage(BlitBody(PATCOPY, 0));
  std::vector<uint8_t> file = SpoolFile({{Devmode(sizeof(DEVMODEW), 1), plain}, {{}, plain}, {{}, plain}});
  // The header grows by the name ("spooled", NUL-ended, to a 4-byte step), which it points at.
  const uint8_t name[] = {'s', 0, 'p', 0, 'o', 0, 'o', 0, 'l', 0, 'e', 0, 'd', 0, 0, 0};
  file.insert(file.begin() + 16, name, name + sizeof name);
  // The header size becomes 32 and the name's offset 16. Writing the low byte is enough because
  // both values are below 256 and the upper bytes are already right.
  file[4] = uint8_t(16 + sizeof name), file[8] = 16;
  Config("journal");
  // The file holds three pages, so neither no page calls nor two of them matches it.
  for (int pageCalls : {0, 2}) {
    SCOPED_TRACE(pageCalls);
    root_.WriteFile(kOutput, "");
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(W(kPrinter), &h, &all));
    // Holds the job in the queue so that GetJobW can still find it after EndDocPrinter. The
    // printer is resumed once the count has been read.
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DOC_INFO_1W doc{W(u"spooled"), nullptr, W(u"NT EMF 1.008")};
    const DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    ASSERT_NE(id, 0u) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, file.data(), DWORD(file.size()), &written));
    for (int page = 0; page < pageCalls; ++page) ASSERT_TRUE(StartPagePrinter(h) && EndPagePrinter(h));
    ASSERT_TRUE(EndDocPrinter(h));
    BYTE info[4096];
    DWORD needed = 0;
    ASSERT_TRUE(GetJobW(h, id, 2, info, sizeof info, &needed));
    // Page calls, when there are some, set the total: 2 for two calls. Without them it comes from
    // the three page metafiles in the file. The output is three pages in both cases.
    EXPECT_EQ(reinterpret_cast<JOB_INFO_2W*>(info)->TotalPages, DWORD(pageCalls ? pageCalls : 3));
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
    ASSERT_TRUE(zrkv::spooler::WaitForSpoolerIdle(10000));
    const std::string out = root_.ReadFile(kOutput);
    size_t pagesOut = 0;
    for (size_t at = out.find("PAGE"); at != std::string::npos; at = out.find("PAGE", at + 1)) ++pagesOut;
    EXPECT_EQ(pagesOut, 3u);
    DWORD status = 0, printed = 0;
    // The job has left the queue after printing, so its final status is asked for through this
    // call instead of GetJobW.
    ASSERT_TRUE(ZrkvGetJobEnd(h, id, &status, &printed));
    EXPECT_EQ(status, DWORD(JOB_STATUS_PRINTED));
    ClosePrinter(h);
  }
}
