// DrvEnablePDEV and the engine's device description; reset and disable paths.
#include <cstring>

#include "graphics_fixture.h"

namespace graphics_test {
namespace {

using Pdev = GraphicsFixture;

// Enables printer devices through the driver's hook table and compares the resulting GDIINFO,
// DEVINFO and DriverPdev fields with fixed expected values. Most tests open a test printer, adjust
// a devmode built from the model's defaults, pass it to Enable, check the returned records and
// give the device back with Disable. The expected values come from tables or stand beside the
// checks, so a change in the driver's arithmetic shows up as a mismatch in one field. The last
// tests corrupt a live record's signatures or write document state into it by hand, then call the
// hooks directly to see what is refused and what ResetPDEV hands over.
DriverDevmode WithJob(DriverDevmode dm, SHORT paper, SHORT orientation, SHORT quality, SHORT color) {
  // A DEVMODE member counts only when its dmFields bit is set, so the four bits go in together
  // with the four values. The bits are ORed in, which keeps the fields that the defaults already
  // mark.
  dm.dm.dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_PRINTQUALITY | DM_COLOR;
  dm.dm.dmPaperSize = paper;
  dm.dm.dmOrientation = orientation;
  dm.dm.dmPrintQuality = quality;
  dm.dm.dmColor = color;
  return dm;
}

// Values the device description takes for a job (paper, orientation, quality, colour), worked
// out by hand from the paper table rows of the data files.
struct GdiCase {
  const char16_t* model;
  const char16_t* printer;
  SHORT paper, orientation, quality, color;
  // The sizes are the printable dots turned into whole millimetres and cut, not rounded: 4760 dots
  // at 600 dpi are 201.5 mm, giving 201, and 6400 dots are 270.9 mm, giving 270.
  ULONG horzRes, vertRes, horzSize, vertSize, logPixels;
  // The physical size is the printable size plus the offset on both sides: 4760 + 2 * 100 = 4960
  // and 6816 + 2 * 100 = 7016.
  LONG offX, offY, physX, physY;
  // Follows the resolution as dpi / 25: 24 at 600, 48 at 1,200 and 12 at 300.
  LONG denStyle;
  SHORT colorOn;
};

// The dot counts quoted from the paper table are at 300 dpi, so 2380 becomes 4760 at 600 dpi and
// 9520 at 1,200. The second row is the first one turned: width and height change places in the
// resolution, millimetre and physical sizes, while the equal margins leave the offsets as they
// were.
const GdiCase kGdiCases[] = {
    // A4 (printable 2380 x 3408 dots, margins 50) at 600 dpi.
    {kColorModel, u"Colour printer", 9, 1, -1, 2, 4760, 6816, 201, 288, 600, 100, 100, 4960, 7016, 24, 1},
    {kColorModel, u"Colour printer", 9, 2, -1, 1, 6816, 4760, 288, 201, 600, 100, 100, 7016, 4960, 24, 8},
    // A4 at 1,200 dpi.
    {kColorModel, u"Colour printer", 9, 1, -4, 2, 9520, 13632, 201, 288, 1200, 200, 200, 9920, 14032, 48, 1},
    // Letter (printable 2450 x 3200) at 600 dpi, monochrome.
    {kColorModel, u"Colour printer", 1, 1, -1, 1, 4900, 6400, 207, 270, 600, 100, 100, 5100, 6600, 24, 8},
    // The monochrome model at 300 dpi rendered 2 x 2.
    {kMonoModel, u"Mono printer", 9, 1, -1, 1, 2380, 3408, 201, 288, 300, 50, 50, 2480, 3508, 12, 8},
};

TEST_F(Pdev, GdiInfoForPaperOrientationQualityAndColour) {
  for (const GdiCase& c : kGdiCases) {
    SCOPED_TRACE(testing::Message() << "paper " << c.paper << " orientation " << c.orientation << " quality "
                                    << c.quality << " colour " << c.color);
    HANDLE printer = OpenTestPrinter(c.printer);
    DriverDevmode dm = WithJob(DefaultDevmode(c.model), c.paper, c.orientation, c.quality, c.color);
    Enabled e = Enable(printer, &dm);
    // Must be fatal, because the checks below read through e.pdev.
    ASSERT_NE(e.pdev, nullptr);
    const GDIINFO& g = e.gdi;
    EXPECT_EQ(g.ulVersion, 0x500u);
    EXPECT_EQ(g.ulTechnology, ULONG(DT_RASPRINTER));
    EXPECT_EQ(g.ulHorzRes, c.horzRes);
    EXPECT_EQ(g.ulVertRes, c.vertRes);
    EXPECT_EQ(g.ulHorzSize, c.horzSize);
    EXPECT_EQ(g.ulVertSize, c.vertSize);
    EXPECT_EQ(g.ulLogPixelsX, c.logPixels);
    EXPECT_EQ(g.ulLogPixelsY, c.logPixels);
    EXPECT_EQ(g.ptlPhysOffset.x, c.offX);
    EXPECT_EQ(g.ptlPhysOffset.y, c.offY);
    EXPECT_EQ(g.szlPhysSize.cx, c.physX);
    EXPECT_EQ(g.szlPhysSize.cy, c.physY);
    EXPECT_EQ(g.denStyleStep, c.denStyle);
    EXPECT_EQ(g.cBitsPixel, 24u);
    EXPECT_EQ(g.cPlanes, 1u);
    EXPECT_EQ(g.ulNumColors, 8u);
    // The aspect diagonal stays the same for the 300, 600 and 1,200 dpi rows, so it does not
    // follow the resolution. 707 is the length of a 500 by 500 diagonal, cut to a whole number.
    EXPECT_EQ(g.ulAspectXY, 707u);
    EXPECT_EQ(g.ulHTPatternSize, ULONG(HT_PATSIZE_6x6_M));
    EXPECT_EQ(g.ulHTOutputFormat, ULONG(HT_FORMAT_24BPP));
    EXPECT_EQ(g.flHTFlags, ULONG(HT_FLAG_HAS_BLACK_DYE));
    EXPECT_EQ(g.ciDevice.Red.x, 6380);
    EXPECT_EQ(g.ciDevice.MagentaInYellowDye, 10000);
    // The private colour setting has to follow the public dmColor: in the table, 2 gives 1 and 1
    // gives 8.
    EXPECT_EQ(e.pdev->dm.priv.ColorOn, c.colorOn);
    EXPECT_EQ(e.pdev->sizlPage.cx, LONG(c.horzRes));
    EXPECT_EQ(e.pdev->sizlPage.cy, LONG(c.vertRes));
    EXPECT_EQ(e.dev.iDitherFormat, ULONG(BMF_24BPP));
    EXPECT_NE(e.dev.hpalDefault, nullptr);
    Disable(e);
  }
}

// Calls the hook directly instead of through Enable, because the test needs its own buffer and a
// size smaller than the structure.
TEST_F(Pdev, GdiInfoKeepsEngineFieldsItDoesNotSet) {
  HANDLE printer = OpenTestPrinter(u"Colour printer");
  Enabled e;
  e.hdev = NewDevice(printer);
  GDIINFO gdi;
  // The fill pattern makes untouched bytes recognisable; with a zeroed buffer, a field left alone
  // could not be told from one written as zero.
  memset(&gdi, 0x5A, sizeof gdi);
  DEVINFO dev = {};
  DriverDevmode dm = DefaultDevmode(kColorModel);
  // A short buffer: only the bytes the engine gave are written.
  auto* dhpdev = hooks_.EnablePDEV(&dm.dm, nullptr, 0, nullptr, 16, reinterpret_cast<ULONG*>(&gdi), sizeof dev, &dev,
                                   e.hdev, W(u"Printer"), printer);
  ASSERT_NE(dhpdev, nullptr);
  EXPECT_EQ(gdi.ulVersion, 0x500u);
  // The 16 bytes offered hold the version, technology and two millimetre sizes. ulHorzRes is the
  // next field, so it is the first one that an overrun would change.
  EXPECT_EQ(gdi.ulHorzRes, 0x5A5A5A5Au);
  // Disable works on the Enabled record, so the handle from the direct call has to be stored there
  // for the device to be released.
  e.pdev = reinterpret_cast<DriverPdev*>(dhpdev);
  Disable(e);
}

// Resolution modes: the plane lines, their bytes and the lines allocated for a page of A4.
struct ResolutionCase {
  const char16_t* model;
  const char16_t* printer;
  SHORT quality;
  SHORT dpi;
  WORD flags;
  // Bytes per line are dots times bits per dot over eight: 4760 dots take 595 bytes at one bit and
  // 1190 at two. The page's lines are rounded up to whole blocks of 256, so 6816 becomes 27 * 256
  // = 6912.
  DWORD cxPlaneLine, cbPlaneLine, cyPageAlloc;
  USHORT cxDither;
};

// Quality -3 has two bits per dot and four times the lines: 4 * 6816 = 27264, rounded up to 107 *
// 256 = 27392. The mono row doubles 2380 dots to 4760 and pads the line to 4768, which is 596
// bytes. Its 3408 lines are rounded to 3584 before doubling; doubling first would give 6912
// instead of 7168.
const ResolutionCase kResolutionCases[] = {
    {kColorModel, u"Colour printer", -1, 600, 0x00, 4760, 595, 6912, 16},
    {kColorModel, u"Colour printer", -2, 600, 0x01, 4760, 595, 2 * 6912, 32},
    {kColorModel, u"Colour printer", -3, 600, 0x02, 4760, 1190, 27392, 16},
    {kColorModel, u"Colour printer", -4, 1200, 0x00, 9520, 1190, 13824, 16},
    {kMonoModel, u"Mono printer", -1, 300, 0x10, 4768, 596, 2 * 3584, 16},
};

TEST_F(Pdev, ResolutionModesSizeThePlaneLines) {
  for (const ResolutionCase& c : kResolutionCases) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality);
    DriverDevmode dm = WithJob(DefaultDevmode(c.model), 9, 1, c.quality, 1);
    Enabled e = Enable(OpenTestPrinter(c.printer), &dm);
    ASSERT_NE(e.pdev, nullptr);
    EXPECT_EQ(e.pdev->sDpi, c.dpi);
    // The mask keeps just the three bits that tell the modes in the table apart; other bits of
    // wResFlags are left unchecked.
    EXPECT_EQ(e.pdev->wResFlags & 0x13, c.flags);
    EXPECT_EQ(e.pdev->cxPlaneLine, c.cxPlaneLine);
    EXPECT_EQ(e.pdev->cbPlaneLine, c.cbPlaneLine);
    EXPECT_EQ(e.pdev->cyPageAlloc, c.cyPageAlloc);
    EXPECT_EQ(e.pdev->cLinesPerBlock, 256u);
    EXPECT_EQ(e.dev.cxDither, c.cxDither);
    EXPECT_EQ(e.pdev->dm.dm.dmYResolution, c.dpi);
    // The private detail bit 0x8 must be set for the mode with flag 0x10 and clear for the other
    // rows, so the devmode and the resolution flags cannot drift apart.
    EXPECT_EQ((e.pdev->dm.priv.DetailFlags & 0x8) != 0, c.flags == 0x10);
    Disable(e);
  }
}

// Driver expansion (on in the model defaults) never enlarges the cells of a sheet of several pages.
TEST_F(Pdev, TwoUpSheetFitsThePageIntoHalfTheSheet) {
  for (WORD expansion : {WORD(0), WORD(0x1)}) {
  SCOPED_TRACE(expansion);
  DriverDevmode dm = WithJob(DefaultDevmode(kColorModel), 9, 1, -1, 1);
  dm.priv.NupMode = 1;
  // Clears the expansion bit before setting the wanted value, since the model default already has
  // it on and an OR alone could not test the off case.
  dm.priv.DetailFlags = WORD((dm.priv.DetailFlags & ~0x1) | expansion);
  Enabled e = Enable(OpenTestPrinter(u"Colour printer"), &dm);
  ASSERT_NE(e.pdev, nullptr);
  EXPECT_EQ(e.pdev->flNup, 3u);
  EXPECT_EQ(e.pdev->bTurned, 1u);
  // The cell is the sheet's half across its length: 3408 x 4760 pixels, the page fitted by height.
  EXPECT_EQ(e.pdev->sizlPrintable.cx, 3408);
  EXPECT_EQ(e.pdev->sizlPrintable.cy, 4760);
  // The smaller scale wins: 4760 / 6816 = 0.698 by height against 3408 / 4760 = 0.716 by width.
  // The width is then 4760 * 4760 / 6816 = 3324, cut to a whole dot.
  EXPECT_EQ(e.gdi.ulHorzRes, 3324u);
  EXPECT_EQ(e.gdi.ulVertRes, 4760u);
  // The logical resolution shrinks with the page, 600 * 4760 / 6816 = 419, so an application still
  // sees an A4 page of the usual size.
  EXPECT_EQ(e.gdi.ulLogPixelsX, 419u);
  // The sheet keeps its unturned full size of 4760 x 6816 even though the cell's axes are turned.
  EXPECT_EQ(e.pdev->sizlNupSheet.cx, 4760);
  EXPECT_EQ(e.pdev->sizlNupSheet.cy, 6816);
  Disable(e);
  }
}

// A 2 x 2 grid halves both axes alike, so nothing is turned and the whole description scales by
// one half: 600 dpi to 300, an offset of 100 to 50 and a physical width of 4960 to 2480.
TEST_F(Pdev, FourUpSheetGivesEachPageAQuarter) {
  for (WORD expansion : {WORD(0), WORD(0x1)}) {
  SCOPED_TRACE(expansion);
  DriverDevmode dm = WithJob(DefaultDevmode(kColorModel), 9, 1, -1, 1);
  dm.priv.NupMode = 2;
  dm.priv.DetailFlags = WORD((dm.priv.DetailFlags & ~0x1) | expansion);
  Enabled e = Enable(OpenTestPrinter(u"Colour printer"), &dm);
  ASSERT_NE(e.pdev, nullptr);
  EXPECT_EQ(e.pdev->flNup, 1u);
  EXPECT_EQ(e.pdev->bTurned, 0u);
  // Equal grid counts: the page is the cell itself.
  EXPECT_EQ(e.gdi.ulHorzRes, 2380u);
  EXPECT_EQ(e.gdi.ulVertRes, 3408u);
  EXPECT_EQ(e.gdi.ulLogPixelsX, 300u);
  EXPECT_EQ(e.gdi.ptlPhysOffset.x, 50);
  EXPECT_EQ(e.gdi.szlPhysSize.cx, 2480);
  EXPECT_EQ(e.pdev->sizlNupSheet.cx, 4760);
  EXPECT_EQ(e.pdev->sizlNupSheet.cy, 6816);
  Disable(e);
  }
}

// Shows settings that the driver rewrites while enabling: the checks read the device's own
// devmode, which may differ from the one passed in.
TEST_F(Pdev, LayoutForcing) {
  HANDLE printer = OpenTestPrinter(u"Colour printer");
  {
    DriverDevmode dm = WithJob(DefaultDevmode(kColorModel), 9, 1, -1, 1);
    dm.priv.LayoutMode = 1;  // booklet
    Enabled e = Enable(printer, &dm);
    ASSERT_NE(e.pdev, nullptr);
    // The job did not ask for duplex; the booklet layout forces it, along with the two-page grid
    // checked next.
    EXPECT_EQ(e.pdev->dm.dm.dmDuplex, DMDUP_HORIZONTAL);
    EXPECT_EQ(e.pdev->dm.priv.NupGridB, 2);
    EXPECT_EQ(e.pdev->dm.priv.NupPages, 2);
    EXPECT_EQ(e.pdev->flNup & NUP_ON, DWORD(NUP_ON));
    EXPECT_EQ(e.dev.flGraphicsCaps, 0x200430u);
    Disable(e);
  }
  {
    DriverDevmode dm = WithJob(DefaultDevmode(kColorModel), 9, 1, -1, 1);
    dm.priv.JobType = 1;  // a proof of one copy is an ordinary job
    // The copy count needs its field bit to count as set, and the rule under test depends on that
    // count being one.
    dm.dm.dmFields |= DM_COPIES;
    dm.dm.dmCopies = 1;
    Enabled e = Enable(printer, &dm);
    ASSERT_NE(e.pdev, nullptr);
    EXPECT_EQ(e.pdev->dm.priv.JobType, 0);
    Disable(e);
  }
}

TEST_F(Pdev, DevInfoCapabilitiesAndDefaultFont) {
  HANDLE printer = OpenTestPrinter(u"Colour printer");
  // The font name has to be in the printer data before Enable, because the device description is
  // filled in during that call.
  SetPrinterText(printer, u"DefaultFont", u"Zor Sans");
  DriverDevmode dm = WithJob(DefaultDevmode(kColorModel), 9, 1, -1, 2);
  dm.priv.DetailFlags &= ~0x8000;
  dm.priv.WatermarkFlags &= ~0x1;
  Enabled e = Enable(printer, &dm);
  ASSERT_NE(e.pdev, nullptr);
  // These two checks pin the conditions under which the capability value below is expected, so
  // changed model defaults stop the test here instead of appearing as an unexplained mask.
  ASSERT_EQ(e.pdev->dm.priv.LayoutMode, 0);
  ASSERT_EQ(e.pdev->dm.priv.DuplexOn, 0);
  EXPECT_EQ(e.dev.flGraphicsCaps, 0x202430u);
  EXPECT_EQ(e.dev.lfDefaultFont.lfCharSet, DEFAULT_CHARSET);
  EXPECT_EQ(std::u16string(e.dev.lfDefaultFont.lfFaceName), u"Zor Sans");
  Disable(e);

  // A face name that does not fit its field is no face name at all.
  SetPrinterText(printer, u"DefaultFont", std::u16string(40, u'F'));
  dm.priv.DetailFlags |= 0x8000;
  e = Enable(printer, &dm);
  ASSERT_NE(e.pdev, nullptr);
  // Compared with the first device, only bit 0x2000 is gone: 0x202430 becomes 0x200430 once detail
  // bit 0x8000 is set.
  EXPECT_EQ(e.dev.flGraphicsCaps, 0x200430u);
  // A LOGFONT face name holds 32 characters with its terminator, so 40 cannot fit. The name is
  // dropped whole instead of being cut, and the character set stays 0 instead of DEFAULT_CHARSET.
  EXPECT_EQ(e.dev.lfDefaultFont.lfFaceName[0], 0);
  EXPECT_EQ(e.dev.lfDefaultFont.lfCharSet, 0);
  Disable(e);
}

TEST_F(Pdev, RendererPrinterDataWithDefaultsAndLimits) {
  HANDLE printer = OpenTestPrinter(u"Colour printer");
  DriverDevmode dm = DefaultDevmode(kColorModel);
  {
    // This has to run before the loop below writes its values to the same printer, as it checks
    // what the driver uses when they have not been set.
    Enabled e = Enable(printer, &dm);
    ASSERT_NE(e.pdev, nullptr);
    EXPECT_EQ(e.pdev->cbDivision, 0x80000u);
    EXPECT_EQ(e.pdev->bJbig, 1u);
    EXPECT_EQ(e.pdev->wszColorModule[0], 0);
    Disable(e);
  }
  struct Case {
    DWORD banding, division, drvComp;
    DWORD bands, budget, jbig;
  };
  // Values out of range fall back to the default and are not clamped to the nearest limit. Banding
  // 31 is kept but 32 and 40 give 0; Division 0x10000 and 0x100000 are kept, but 0x8000 and
  // 0x200000 both give 0x80000. DrvComp counts as a switch, so 7 becomes 1.
  for (const Case& c : {Case{40, 0x8000, 0, 0, 0x80000, 0}, Case{5, 0x10000, 7, 5, 0x10000, 1},
                        Case{31, 0x100000, 1, 31, 0x100000, 1}, Case{32, 0x200000, 0, 0, 0x80000, 0}}) {
    SetPrinterDword(printer, u"Banding", c.banding);
    SetPrinterDword(printer, u"Division", c.division);
    SetPrinterDword(printer, u"DrvComp", c.drvComp);
    SetPrinterText(printer, u"ColorModule3", u"ZRKVCMSU.DLL");
    Enabled e = Enable(printer, &dm);
    ASSERT_NE(e.pdev, nullptr);
    EXPECT_EQ(e.pdev->cBands, c.bands);
    EXPECT_EQ(e.pdev->cbDivision, c.budget);
    EXPECT_EQ(e.pdev->bJbig, c.jbig);
    EXPECT_EQ(std::u16string(e.pdev->wszColorModule), u"ZRKVCMSU.DLL");
    Disable(e);
  }
}

TEST_F(Pdev, EnableRefusesMissingHandlesAndUnknownDrivers) {
  HANDLE printer = OpenTestPrinter(u"Colour printer");
  DriverDevmode dm = DefaultDevmode(kColorModel);
  HDEV hdev = NewDevice(printer);
  GDIINFO gdi = {};
  DEVINFO dev = {};
  // Varies just the three arguments under test and keeps the buffers and devmode valid, so a null
  // result can be put down to the argument that was changed.
  auto enable = [&](HDEV d, LPWSTR name, HANDLE h) {
    return hooks_.EnablePDEV(&dm.dm, nullptr, 0, nullptr, sizeof gdi, reinterpret_cast<ULONG*>(&gdi), sizeof dev,
                             &dev, d, name, h);
  };
  EXPECT_EQ(enable(nullptr, W(u"Printer"), printer), nullptr);
  EXPECT_EQ(enable(hdev, nullptr, printer), nullptr);
  EXPECT_EQ(enable(hdev, W(u"Printer"), nullptr), nullptr);
  // A handle the spooler does not know: the driver query fails.
  EXPECT_EQ(enable(hdev, W(u"Printer"), reinterpret_cast<HANDLE>(0x1234)), nullptr);
}

TEST_F(Pdev, GarbledCallerDevmodeStillGivesAValidDevice) {
  HANDLE printer = OpenTestPrinter(u"Colour printer");
  DriverDevmode dm = DefaultDevmode(kColorModel);
  // Every private field out of range, and a public part that asks for nonsense.
  memset(&dm.priv, 0xA5, sizeof dm.priv);
  // Has to follow the fill, which overwrites the model name as well. The 34 bytes are 17 UTF-16
  // units.
  memcpy(dm.priv.ModelName, kColorModel, 34);
  // Marks every public field as set, so the nonsense values below cannot be passed over as absent.
  dm.dm.dmFields = 0xFFFFFFFF;
  dm.dm.dmPaperSize = 12345;
  dm.dm.dmPaperWidth = -5;
  dm.dm.dmPaperLength = 0;
  dm.dm.dmScale = 0;
  dm.dm.dmPrintQuality = 77;
  Enabled e = Enable(printer, &dm);
  ASSERT_NE(e.pdev, nullptr);
  // Only positive sizes are required here; the test does not fix which paper or resolution
  // replaces the bad values.
  EXPECT_GT(e.gdi.ulHorzRes, 0u);
  EXPECT_GT(e.gdi.ulVertRes, 0u);
  EXPECT_GT(e.gdi.ulLogPixelsX, 0u);
  Disable(e);
  // No devmode at all: the printer's default, Letter where the locale uses inch papers.
  e = Enable(printer, nullptr);
  ASSERT_NE(e.pdev, nullptr);
  EXPECT_EQ(e.pdev->dm.dm.dmPaperSize, DMPAPER_LETTER);
  // The same width as the Letter row of kGdiCases: 2450 dots at 300 dpi, doubled for 600.
  EXPECT_EQ(e.gdi.ulHorzRes, 4900u);
  Disable(e);
}

TEST_F(Pdev, WrongSignatureIsRefused) {
  HANDLE printer = OpenTestPrinter(u"Colour printer");
  DriverDevmode dm = DefaultDevmode(kColorModel);
  Enabled e = Enable(printer, &dm);
  // A second, intact device lets ResetPDEV be tried with the bad record as the old one and then as
  // the new one.
  Enabled other = Enable(printer, &dm);
  ASSERT_NE(e.pdev, nullptr);
  ASSERT_NE(other.pdev, nullptr);
  auto dh = reinterpret_cast<DHPDEV>(e.pdev);
  // The record carries two signatures. Spoiling one at a time and restoring it before the next
  // round shows that either mismatch is enough for a refusal.
  for (DWORD* copy : {&e.pdev->dwSignature, &e.pdev->dwSignature2}) {
    *copy = 0x5A564445;
    hooks_.CompletePDEV(dh, reinterpret_cast<HDEV>(0x77));
    // CompletePDEV returns nothing, so its refusal can be seen only in the handle it left
    // unchanged.
    EXPECT_NE(e.pdev->hdev, reinterpret_cast<HDEV>(0x77));
    EXPECT_EQ(hooks_.EnableSurface(dh), nullptr);
    EXPECT_FALSE(hooks_.ResetPDEV(dh, reinterpret_cast<DHPDEV>(other.pdev)));
    EXPECT_FALSE(hooks_.ResetPDEV(reinterpret_cast<DHPDEV>(other.pdev), dh));
    hooks_.DisableSurface(dh);
    hooks_.DisablePDEV(dh);  // refused: the record stays
    EXPECT_EQ(*copy, 0x5A564445u);
    *copy = DRIVER_PDEV_SIGNATURE;
  }
  // Works only because the loop has put both signatures back; with a bad one, DisablePDEV would
  // refuse and the record would stay allocated.
  Disable(e);
  Disable(other);
}

TEST_F(Pdev, ResetBeforeAnyDocumentCarriesOnlyRenderOptions) {
  HANDLE printer = OpenTestPrinter(u"Colour printer");
  DriverDevmode dm = DefaultDevmode(kColorModel);
  Enabled old = Enable(printer, &dm);
  Enabled fresh = Enable(printer, &dm);
  ASSERT_NE(old.pdev, nullptr);
  ASSERT_NE(fresh.pdev, nullptr);
  // The two values differ so that a copy can be seen, and the new record's 0x10 has bit 0x2 clear,
  // which lets the old options replace it.
  old.pdev->dm.priv.RenderOptions = 0x51;
  fresh.pdev->dm.priv.RenderOptions = 0x10;
  // A page count without an open document: it must stay behind, which the zero in the new record
  // confirms below.
  old.pdev->cPagesDone = 9;
  EXPECT_TRUE(hooks_.ResetPDEV(reinterpret_cast<DHPDEV>(old.pdev), reinterpret_cast<DHPDEV>(fresh.pdev)));
  EXPECT_EQ(fresh.pdev->dm.priv.RenderOptions, 0x51);
  EXPECT_EQ(fresh.pdev->cPagesDone, 0u);
  EXPECT_EQ(fresh.pdev->flState & PDEV_RESET_CARRIED, 0u);
  // A new record whose own bit 0x2 is set keeps its options.
  fresh.pdev->dm.priv.RenderOptions = 0x12;
  EXPECT_TRUE(hooks_.ResetPDEV(reinterpret_cast<DHPDEV>(old.pdev), reinterpret_cast<DHPDEV>(fresh.pdev)));
  EXPECT_EQ(fresh.pdev->dm.priv.RenderOptions, 0x12);
  Disable(old);
  Disable(fresh);
}

TEST_F(Pdev, ResetDuringADocumentMovesItsStateOnce) {
  HANDLE printer = OpenTestPrinter(u"Colour printer");
  DriverDevmode dm = DefaultDevmode(kColorModel);
  dm.priv.NupMode = 2;  // 4-up
  Enabled old = Enable(printer, &dm);
  Enabled fresh = Enable(printer, &dm);
  ASSERT_NE(old.pdev, nullptr);
  ASSERT_NE(fresh.pdev, nullptr);
  // The planes must exist before the reset, since their hand-over is what the test follows.
  ASSERT_NE(hooks_.EnableSurface(reinterpret_cast<DHPDEV>(old.pdev)), nullptr);
  // A document in the middle of a 4-up sheet, with a transform block from the interface DLL.
  DriverPdev* o = old.pdev;
  // The document state is written by hand, so the reset can be tested without printing any pages.
  o->flState |= PDEV_DOC_OPEN | PDEV_FIRST_PAGE_BEGUN;
  o->iPageOnSheet = 2;
  o->cPagesDone = 3;
  o->dwJobId = 42;
  o->dm.priv.PageTotal = 17;
  o->colorModule.hColorModule = reinterpret_cast<HMODULE>(0x1000);
  o->colorModule.hGeneralTransform = reinterpret_cast<HANDLE>(0x2000);
  // The record takes ownership of this memory, so it comes from GlobalAlloc and the test does not
  // free it itself.
  o->colorModule.pTransformBlock[0] = static_cast<BYTE*>(GlobalAlloc(GPTR, 64));
  o->colorModule.cbTransformBlock[0] = 64;
  BYTE* block = o->colorModule.pTransformBlock[0];
  o->obJobUserId.pData = static_cast<BYTE*>(GlobalAlloc(GPTR, 8));
  // Eight bytes are the seven characters and the terminator, which the string comparison after the
  // reset relies on.
  o->obJobUserId.cb = 8;
  memcpy(o->obJobUserId.pData, "user-id", 8);
  BYTE* planes[PLANE_COUNT];
  // Copies the plane addresses, not their contents. Comparing them after the reset shows that the
  // same buffers were handed over.
  memcpy(planes, o->pPlane, sizeof planes);
  ASSERT_NE(planes[PLANE_BLACK], nullptr);

  ASSERT_TRUE(hooks_.ResetPDEV(reinterpret_cast<DHPDEV>(o), reinterpret_cast<DHPDEV>(fresh.pdev)));
  DriverPdev* n = fresh.pdev;
  EXPECT_EQ(n->iPageOnSheet, 2u);
  EXPECT_EQ(memcmp(n->pPlane, planes, sizeof planes), 0);
  // Both records carry the flag: the old one so that its release leaves the planes alone, the new
  // one so that its surface adopts them.
  EXPECT_NE(o->flState & PDEV_PLANES_CARRIED, 0u);
  EXPECT_NE(n->flState & PDEV_PLANES_CARRIED, 0u);
  EXPECT_EQ(n->flState & (PDEV_DOC_OPEN | PDEV_FIRST_PAGE_BEGUN | PDEV_RESET_CARRIED),
            DWORD(PDEV_DOC_OPEN | PDEV_FIRST_PAGE_BEGUN | PDEV_RESET_CARRIED));
  EXPECT_EQ(n->cPagesDone, 3u);
  EXPECT_EQ(n->dwJobId, 42u);
  EXPECT_EQ(n->dm.priv.PageTotal, 17);
  // The transform's block goes with the transform: the old record neither keeps nor frees it.
  EXPECT_EQ(n->colorModule.hGeneralTransform, reinterpret_cast<HANDLE>(0x2000));
  EXPECT_EQ(n->colorModule.pTransformBlock[0], block);
  EXPECT_EQ(o->colorModule.pTransformBlock[0], nullptr);
  ASSERT_NE(n->obJobUserId.pData, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(n->obJobUserId.pData), "user-id");
  // The old pointer must be cleared, otherwise both records would hold the same memory and it
  // could be released twice.
  EXPECT_EQ(o->obJobUserId.pData, nullptr);

  // The engine releases the old record; its surface leaves the carried planes alone.
  hooks_.DisableSurface(reinterpret_cast<DHPDEV>(o));
  // The old device is gone before the new surface is enabled, as in the engine's order, so the
  // planes must outlive the record that allocated them.
  Disable(old);
  // 0x1000 is a made-up value and not a loaded module, so it is cleared before the new device is
  // released.
  n->colorModule.hColorModule = nullptr;
  // The new record's surface takes the carried planes as its own.
  ASSERT_NE(hooks_.EnableSurface(reinterpret_cast<DHPDEV>(n)), nullptr);
  // An equal address shows that the surface took over the carried plane and did not allocate
  // another.
  EXPECT_EQ(n->pPlane[PLANE_BLACK], planes[PLANE_BLACK]);
  hooks_.DisableSurface(reinterpret_cast<DHPDEV>(n));
  Disable(fresh);
}

}  // namespace
}  // namespace graphics_test
