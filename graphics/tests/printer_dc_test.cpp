// The graphics DLL behind a printer device context: the platform's CreateDCW loads it from the
// printer's driver, enables its PDEV and surface and answers GetDeviceCaps from its GDIINFO.
#include "graphics_fixture.h"

namespace graphics_test {
namespace {

using PrinterDc = GraphicsFixture;

TEST_F(PrinterDc, DeviceCapsComeFromTheDriversGdiInfo) {
  DriverDevmode dm = DefaultDevmode(kColorModel);
  dm.dm.dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_PRINTQUALITY;
  dm.dm.dmPaperSize = DMPAPER_A4;
  dm.dm.dmOrientation = DMORIENT_PORTRAIT;
  dm.dm.dmPrintQuality = -1;
  HDC dc = CreateDCW(nullptr, u"Colour printer", nullptr, &dm.dm);
  ASSERT_NE(dc, nullptr) << GetLastError();
  EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 4760);
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 6816);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 600);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), 4960);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETY), 100);

  // A new devmode for the same context: the driver's reset answers the new page.
  dm.dm.dmOrientation = DMORIENT_LANDSCAPE;
  EXPECT_EQ(ResetDCW(dc, &dm.dm), dc);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 6816);
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 4760);
  EXPECT_TRUE(DeleteDC(dc));
}

TEST_F(PrinterDc, NoDeviceContextWithoutTheModelCache) {
  DeleteFileW(CachePath(u"ZRKVM221.cah").c_str());
  EXPECT_EQ(CreateDCW(nullptr, u"Mono printer", nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace graphics_test
