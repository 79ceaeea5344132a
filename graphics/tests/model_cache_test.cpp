// The model data the graphics DLL reads from the caches, and its devmode merge.
#include <cstring>

#include "graphics_fixture.h"

namespace graphics_test {
namespace {

class ModelCache : public GraphicsFixture {
 protected:
  DriverDevmode Default() { return DefaultDevmode(kColorModel); }
  static DriverDevmode WithPaper(DriverDevmode dm, SHORT paper) {
    dm.dm.dmFields |= DM_PAPERSIZE;
    dm.dm.dmPaperSize = paper;
    return dm;
  }
  Enabled EnableColour(const DriverDevmode& dm) { return Enable(OpenTestPrinter(u"Colour printer"), &dm); }
  // Puts a value into an image at a record offset (the model cache holds the record after its
  // leading size word).
  template <typename T>
  static void Patch(std::string& image, size_t offset, T value) {
    memcpy(image.data() + offset, &value, sizeof value);
  }
};

TEST_F(ModelCache, MissingOrGarbledCachesMeanAnUnknownModel) {
  const std::string model = ReadCache(u"ZRKVC352.cah");
  const std::string common = ReadCache(u"ZRKVHTBL.cah");
  ASSERT_EQ(model.size(), size_t(MODEL_CACHE_BYTES));
  ASSERT_EQ(common.size(), size_t(COMMON_CACHE_BYTES));

  std::string badCount = model;
  Patch<SHORT>(badCount, 4 + offsetof(ModelRecord, Info.Paper.Count), 1000);
  std::string badRow = model;
  Patch<LONG>(badRow, 4 + offsetof(ModelRecord, Info.Paper.List), 4000);
  std::string badSize = model;
  Patch<DWORD>(badSize, 0, 18000);
  std::string unterminated = model;
  for (size_t i = 0; i < sizeof(WCHAR) * MODEL_NAME_CHARS; i += 2) Patch<WCHAR>(unterminated, 4 + 18 + i, u'Z');
  std::string badCommand = common;
  Patch<SHORT>(badCommand, COMMON_CACHE_PAPER_OFFSET + offsetof(PaperTableEntry, PortraitCommandCount), 200);

  struct Case {
    const char* what;
    const char16_t* file;
    std::string bytes;
    bool remove;
  };
  const Case cases[] = {
      {"model cache missing", u"ZRKVC352.cah", "", true},
      {"model cache short", u"ZRKVC352.cah", model.substr(0, 9000), false},
      {"model cache long", u"ZRKVC352.cah", model + "x", false},
      {"leading size wrong", u"ZRKVC352.cah", badSize, false},
      {"paper count beyond its list", u"ZRKVC352.cah", badCount, false},
      {"paper row beyond the table", u"ZRKVC352.cah", badRow, false},
      {"model name unterminated", u"ZRKVC352.cah", unterminated, false},
      {"common cache missing", u"ZRKVHTBL.cah", "", true},
      {"paper command count too large", u"ZRKVHTBL.cah", badCommand, false},
  };
  const DriverDevmode dm = Default();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.remove)
      DeleteFileW(CachePath(c.file).c_str());
    else
      WriteCache(c.file, c.bytes);
    Enabled e = EnableColour(dm);
    EXPECT_EQ(e.pdev, nullptr);
    Disable(e);
    // The graphics DLL never writes a cache, not even a missing one.
    if (c.remove) {
      EXPECT_EQ(GetFileAttributesW(CachePath(c.file).c_str()), INVALID_FILE_ATTRIBUTES);
    }
    // Unload so that the next case starts from an empty list.
    auto disable = Proc<PFN_DrvDisableDriver>(module_, "DrvDisableDriver");
    disable();
    WriteCache(u"ZRKVC352.cah", model);
    WriteCache(u"ZRKVHTBL.cah", common);
  }
  Enabled e = EnableColour(dm);
  EXPECT_NE(e.pdev, nullptr);
  Disable(e);
}

TEST_F(ModelCache, CacheOlderThanItsFilesIsReadAgainAndUsed) {
  // A newer DefaultFile than the one the cache was built from.
  const std::string path = zrkv_test::Joined({kDriverDir, "ZRKVC352.INI"});
  std::string ini = root_.ReadFile(path);
  const size_t at = ini.find("[VERSION]");
  ASSERT_NE(at, std::string::npos);
  const size_t ver = ini.find("Ver=", at);
  ini.replace(ver, ini.find('\n', ver) - ver, "Ver=99");
  root_.WriteFile(path, ini);
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, nullptr);
  DriverDevmode dm = Default();
  dm.dm.dmFields |= DM_PAPERSIZE;
  dm.dm.dmPaperSize = DMPAPER_A4;
  for (int i = 0; i < 3; ++i) {
    Enabled e = EnableColour(dm);
    ASSERT_NE(e.pdev, nullptr) << i;
    EXPECT_EQ(e.gdi.ulHorzRes, 4760u);
    Disable(e);
  }
}

TEST_F(ModelCache, RecordsStayPutWhenAnotherModelIsLoaded) {
  const DriverDevmode colour = Default();
  Enabled first = EnableColour(colour);
  ASSERT_NE(first.pdev, nullptr);
  const DriverDevmode mono = DefaultDevmode(kMonoModel);
  Enabled second = Enable(OpenTestPrinter(u"Mono printer"), &mono);
  ASSERT_NE(second.pdev, nullptr);
  EXPECT_EQ(second.pdev->sDpi, 600);
  // The first device keeps working on its model after the list grew.
  ASSERT_NE(hooks_.EnableSurface(reinterpret_cast<DHPDEV>(first.pdev)), nullptr);
  EXPECT_EQ(std::u16string(first.pdev->pPrinterInfo->ModelName), kColorModel);
  hooks_.DisableSurface(reinterpret_cast<DHPDEV>(first.pdev));
  Enabled third = EnableColour(colour);
  ASSERT_NE(third.pdev, nullptr);
  EXPECT_EQ(third.gdi.ulHorzRes, first.gdi.ulHorzRes);
  Disable(first);
  Disable(second);
  Disable(third);
}

TEST_F(ModelCache, CustomPapersTakeTheirOwnGeometry) {
  struct Case {
    SHORT paper;
    SHORT userPaperKind;
    SHORT expectId;
    SHORT expectFlags;
  };
  // 263 and 264 themselves are not in this model's list, so only 256 reaches them.
  for (const Case& c : {Case{256, 0, 263, 0x1}, Case{256, 1, 264, 0x7}}) {
    SCOPED_TRACE(c.paper);
    DriverDevmode dm = Default();
    dm.dm.dmFields |= DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
    dm.dm.dmPaperSize = c.paper;
    dm.dm.dmPaperWidth = 2000;
    dm.dm.dmPaperLength = 3000;
    dm.priv.UserPaperKind = c.userPaperKind;
    Enabled e = EnableColour(dm);
    ASSERT_NE(e.pdev, nullptr);
    EXPECT_EQ(e.pdev->paperJob.PaperId, c.expectId);
    EXPECT_EQ(e.pdev->paperJob.Flags, c.expectFlags);
    Disable(e);
  }
}

TEST_F(ModelCache, UserDefinedPaperTakesTheCallersSizeNarrowSideFirst) {
  DriverDevmode dm = Default();
  dm.dm.dmFields |= DM_PAPERSIZE | DM_ORIENTATION;
  dm.dm.dmOrientation = DMORIENT_PORTRAIT;
  dm.dm.dmPaperSize = 300;
  dm.dm.dmPaperWidth = 2100;
  dm.dm.dmPaperLength = 1480;
  dm.priv.UserPaperKind = 0;
  Enabled e = EnableColour(dm);
  ASSERT_NE(e.pdev, nullptr);
  EXPECT_EQ(e.pdev->dm.dm.dmPaperSize, 263);
  EXPECT_EQ(e.pdev->dm.dm.dmPaperWidth, 1480);
  EXPECT_EQ(e.pdev->dm.dm.dmPaperLength, 2100);
  // 1480 x 2100 (0.1 mm) is 1748 x 2480 dots; the printable sheet is that less the margins.
  EXPECT_EQ(e.pdev->cxSheet, DWORD(1748 - 100) * 2);
  EXPECT_EQ(e.pdev->cySheet, DWORD(2480 - 100) * 2);
  Disable(e);

  // A size the model cannot print is no user paper: the job takes the model's default paper
  // (Letter where the locale uses inch papers).
  dm.dm.dmPaperWidth = 20;
  dm.dm.dmPaperLength = 9000;
  e = EnableColour(dm);
  ASSERT_NE(e.pdev, nullptr);
  EXPECT_EQ(e.pdev->dm.dm.dmPaperSize, DMPAPER_LETTER);
  EXPECT_EQ(e.gdi.ulHorzRes, 4900u);
  Disable(e);
}

}  // namespace
}  // namespace graphics_test

namespace graphics_test {
namespace {

TEST_F(ModelCache, PaperLongerThanTheResolutionLimitTakesThePlainQuality) {
  // The site's resolution-change limit: 280 mm of length.
  const std::string path = zrkv_test::Joined({kDriverDir, "ZRKVC35C.INI"});
  root_.WriteFile(path, root_.ReadFile(path) +
                            "\n[USERFREESIZE]\nUDDPIChange_Portrait=2970, 2800, 3508, 3307, 900, 1480, 1063, 1748\n");
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, nullptr);
  BuildCaches();
  const SHORT plain = GetPlainQuality(FindPrinterInfo(kColorModel));
  ASSERT_NE(plain, -2);
  struct Case {
    SHORT paper;
    SHORT quality;
  };
  for (const Case& c : {Case{DMPAPER_A4, plain}, Case{DMPAPER_LETTER, -2}}) {
    SCOPED_TRACE(c.paper);
    DriverDevmode dm = Default();
    dm.dm.dmFields |= DM_PAPERSIZE | DM_PRINTQUALITY;
    dm.dm.dmPaperSize = c.paper;
    dm.dm.dmPrintQuality = -2;
    dm.priv.UiQuality = -2;  // a quality with mode flags
    dm.priv.OutputPaperFlags = 0;
    Enabled e = EnableColour(dm);
    ASSERT_NE(e.pdev, nullptr);
    EXPECT_EQ(e.pdev->dm.dm.dmPrintQuality, c.quality);
    Disable(e);
  }
}

}  // namespace
}  // namespace graphics_test

#include <thread>

namespace graphics_test {
namespace {

TEST_F(ModelCache, DevicesOfBothModelsEnableAtOnce) {
  // A newer DefaultFile makes every enable read the colour model's cache again while the other
  // thread's devices read the record.
  const std::string path = zrkv_test::Joined({kDriverDir, "ZRKVC352.INI"});
  std::string ini = root_.ReadFile(path);
  const size_t ver = ini.find("Ver=", ini.find("[VERSION]"));
  ini.replace(ver, ini.find('\n', ver) - ver, "Ver=7");
  root_.WriteFile(path, ini);
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, nullptr);

  const DriverDevmode colour = WithPaper(Default(), DMPAPER_A4);
  const DriverDevmode mono = WithPaper(DefaultDevmode(kMonoModel), DMPAPER_A4);
  HANDLE colourPrinter = OpenTestPrinter(u"Colour printer");
  HANDLE monoPrinter = OpenTestPrinter(u"Mono printer");
  HDEV colourDevice = NewDevice(colourPrinter);
  HDEV monoDevice = NewDevice(monoPrinter);
  auto run = [&](HANDLE printer, HDEV hdev, const DriverDevmode* dm, ULONG* horz) {
    for (int i = 0; i < 6; ++i) {
      GDIINFO gdi = {};
      DEVINFO dev = {};
      DHPDEV p = hooks_.EnablePDEV(const_cast<DEVMODEW*>(&dm->dm), nullptr, 0, nullptr, sizeof gdi,
                                   reinterpret_cast<ULONG*>(&gdi), sizeof dev, &dev, hdev, W(u"Printer"), printer);
      if (!p) {
        *horz = 0;
        return;
      }
      hooks_.CompletePDEV(p, hdev);
      *horz = gdi.ulHorzRes;
      hooks_.DisablePDEV(p);
    }
  };
  ULONG colourHorz = 0, monoHorz = 0;
  std::thread a(run, colourPrinter, colourDevice, &colour, &colourHorz);
  std::thread b(run, monoPrinter, monoDevice, &mono, &monoHorz);
  a.join();
  b.join();
  EXPECT_EQ(colourHorz, 4760u);
  EXPECT_EQ(monoHorz, 4760u);  // its default quality is 600 dpi
}

}  // namespace
}  // namespace graphics_test
