// The outside modules loaded by their printer-data names from the driver directory: the real
// JBIG, colour and special-colour modules, colour modules that lack entry points, names that
// would reach outside the directory.
#include <zrkv/module.h>

#include "output_fixture.h"

namespace output_test {
namespace {

std::string Ascii(const char16_t* s) {
  std::string out;
  for (; *s; ++s) out += *s < 0x80 && *s >= 0x20 ? char(*s) : '?';
  return out;
}

class Modules : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
#if defined(ZRKV_JBIG_MODULE) && defined(ZRKV_COLOUR_MODULE) && defined(ZRKV_SPECIAL_COLOUR_MODULE)
    InstallModule(ZRKV_JBIG_MODULE, "ZRKVSQMU.DLL");
    InstallModule(ZRKV_COLOUR_MODULE, "ZRKVCMSU.DLL");
    InstallModule(ZRKV_SPECIAL_COLOUR_MODULE, "ZRKVCSCU.DLL");
#else
    GTEST_SKIP() << "the outside modules are not in this build";
#endif
  }
  void SetName(WCHAR (&field)[MODULE_NAME_CHARS], const char16_t* name) { lstrcpynW(field, name, MODULE_NAME_CHARS); }
};

// What a document start needs: the JBIG module with its three entry points and the colour module
// with its seven; the special-colour module only for a colour job that asks for it.
TEST_F(Modules, LoadByPrinterDataNames) {
  DriverPdev* p = pdev();
  ASSERT_TRUE(LoadCompressModule(p));
  EXPECT_NE(p->jbigModule.hJbigModule, nullptr);
  EXPECT_TRUE(p->jbigModule.pfnInitEncode && p->jbigModule.pfnDoEncode && p->jbigModule.pfnEndEncode);

  for (SHORT colorOn : {1, 0}) {
    SCOPED_TRACE(colorOn);
    p->dm.priv.ColorOn = colorOn;
    p->dm.priv.SuperColor = 1;
    ASSERT_TRUE(LoadColorModule(p));
    const ColorModuleState& c = p->colorModule;
    EXPECT_TRUE(c.pfnCopyColorTransformMToH && c.pfnFreeColorTransform && c.pfnTranslateColors &&
                c.pfnTranslateRGBBitmapBits && c.pfnTranslateRGBBitmapToBinary &&
                c.pfnTranslateStretchRGBBitmapToBinary && c.pfnTranslateStretchRGBBitmapToGrayBinary);
    EXPECT_NE(c.pfnTranslateRGBBitmapBitsToCMYK, nullptr);
    EXPECT_EQ(c.hSpecialColorModule != nullptr, colorOn == 1);
    EXPECT_EQ(c.pfnTranslateStretchRGBBitmapToBinarySC != nullptr, colorOn == 1);
    UnloadColorModule(p);
    EXPECT_EQ(c.hColorModule, nullptr);
    EXPECT_EQ(c.pfnTranslateColors, nullptr);
  }
  EXPECT_EQ(GetModuleHandleW(u"ZRKVCMSU.DLL"), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"ZRKVCSCU.DLL"), nullptr);

  UnloadCompressModule(p);
  EXPECT_EQ(p->jbigModule.hJbigModule, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"ZRKVSQMU.DLL"), nullptr);
}

// A missing name, a missing file, a module without a required entry point: a clean FALSE. A colour
// module without the optional CMYK operation loads; one without the special-colour operations loads
// with the special-colour path off.
TEST_F(Modules, MissingModulesAndEntryPoints) {
  DriverPdev* p = pdev();
  SetName(p->wszColorModule, u"");
  EXPECT_FALSE(LoadColorModule(p));
  SetName(p->wszCompressModule, u"NOTTHERE.DLL");
  EXPECT_FALSE(LoadCompressModule(p));
  EXPECT_EQ(p->jbigModule.hJbigModule, nullptr);

  // The special-colour module has none of the JBIG operations.
  SetName(p->wszCompressModule, u"ZRKVCSCU.DLL");
  EXPECT_FALSE(LoadCompressModule(p));
  UnloadCompressModule(p);
  EXPECT_EQ(p->jbigModule.hJbigModule, nullptr);

#if defined(ZRKV_TEST_COLOUR_NO_CMYK) && defined(ZRKV_TEST_COLOUR_NO_SC) && defined(ZRKV_TEST_COLOUR_NO_GRAY)
  InstallModule(ZRKV_TEST_COLOUR_NO_CMYK, "ZRTCNOCM.DLL");
  InstallModule(ZRKV_TEST_COLOUR_NO_SC, "ZRTCNOSC.DLL");
  InstallModule(ZRKV_TEST_COLOUR_NO_GRAY, "ZRTCNOGR.DLL");
  p->dm.priv.ColorOn = 1;
  p->dm.priv.SuperColor = 1;

  SetName(p->wszColorModule, u"ZRTCNOCM.DLL");
  EXPECT_TRUE(LoadColorModule(p));
  EXPECT_EQ(p->colorModule.pfnTranslateRGBBitmapBitsToCMYK, nullptr);
  EXPECT_NE(p->colorModule.hSpecialColorModule, nullptr);
  UnloadColorModule(p);

  SetName(p->wszColorModule, u"ZRTCNOSC.DLL");
  EXPECT_TRUE(LoadColorModule(p));
  EXPECT_EQ(p->colorModule.hSpecialColorModule, nullptr);
  EXPECT_EQ(p->colorModule.pfnTranslateStretchRGBBitmapToBinarySC, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"ZRKVCSCU.DLL"), nullptr);
  UnloadColorModule(p);

  SetName(p->wszColorModule, u"ZRTCNOGR.DLL");
  EXPECT_FALSE(LoadColorModule(p));
  UnloadColorModule(p);
  EXPECT_EQ(GetModuleHandleW(u"ZRTCNOGR.DLL"), nullptr);
#endif

  // A special-colour module that is not there only leaves the special-colour path off.
  SetName(p->wszColorModule, u"ZRKVCMSU.DLL");
  SetName(p->wszSpecialColorModule, u"NOSC.DLL");
  p->dm.priv.ColorOn = 1;
  p->dm.priv.SuperColor = 1;
  EXPECT_TRUE(LoadColorModule(p));
  EXPECT_EQ(p->colorModule.hSpecialColorModule, nullptr);
  EXPECT_EQ(p->colorModule.pfnTranslateStretchRGBBitmapToBinarySC, nullptr);
}

// Names from the registry never reach outside the driver directory: no path, drive or dot name is
// taken, and a module that exists only in the system directory or the current directory is not
// found through a search order.
TEST_F(Modules, NamesStayInTheDriverDirectory) {
  DriverPdev* p = pdev();
#ifdef ZRKV_JBIG_MODULE
  InstallModule(ZRKV_JBIG_MODULE, "ELSEWHERE.DLL", "C/Windows/System32");
  InstallModule(ZRKV_JBIG_MODULE, "UP.DLL", "C/Windows/System32/spool/drivers/x64");
#endif
  for (const char16_t* name :
       {u"..\\UP.DLL", u"../UP.DLL", u"C:\\Windows\\System32\\ELSEWHERE.DLL", u"\\Windows\\System32\\ELSEWHERE.DLL",
        u"C:ELSEWHERE.DLL", u"ELSEWHERE.DLL", u"..", u"ZRKV*.DLL", u"ZRKV\x01.DLL"}) {
    SCOPED_TRACE(testing::Message() << Ascii(name));
    SetName(p->wszCompressModule, name);
    EXPECT_FALSE(LoadCompressModule(p));
    EXPECT_EQ(p->jbigModule.hJbigModule, nullptr);
  }
  EXPECT_FALSE(IsPlainModuleName(u"..."));
  EXPECT_FALSE(IsPlainModuleName(nullptr));
  EXPECT_TRUE(IsPlainModuleName(u"ZRKVSQMU.DLL"));
  EXPECT_TRUE(IsPlainModuleName(u"zrkvsqmu"));  // the loader adds ".DLL"

  // Case does not matter inside the directory, and a name without extension finds the DLL.
  SetName(p->wszCompressModule, u"zrkvsqmu");
  EXPECT_TRUE(LoadCompressModule(p));
  UnloadCompressModule(p);

  // A directory and name that do not fit the path buffer are refused, not cut.
  std::u16string longDir = u"C:\\";
  while (longDir.size() < MODULE_DIR_CHARS - 10) longDir += u"d\\";
  lstrcpynW(p->wszModuleDir, longDir.c_str(), MODULE_DIR_CHARS);
  SetName(p->wszCompressModule, u"ZRKVSQMU.DLL");
  EXPECT_FALSE(LoadCompressModule(p));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE));
  // No directory at all: nothing is loaded.
  p->wszModuleDir[0] = 0;
  EXPECT_FALSE(LoadCompressModule(p));
}

// A whole sheet through the loaded JBIG module ends its encoders; unloading with an encoder still
// open frees the encoder first.
TEST_F(Modules, UnloadEndsOpenEncoders) {
  DriverPdev* p = pdev();
  ASSERT_TRUE(LoadCompressModule(p));
  p->bJbig = 1;
  p->cxPlaneLine = 64;
  p->cbPlaneLine = 8;
  p->cyPlane = 10;
  p->cyPageAlloc = 256;
  p->sDpi = 600;
  p->dm.priv.ColorOn = 0;
  ASSERT_TRUE(StartPageRecords(p, FALSE));
  EXPECT_NE(p->jbigModule.hEncoder[3], nullptr);
  UnloadCompressModule(p);
  for (HANDLE h : p->jbigModule.hEncoder) EXPECT_EQ(h, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"ZRKVSQMU.DLL"), nullptr);
}

}  // namespace
}  // namespace output_test
