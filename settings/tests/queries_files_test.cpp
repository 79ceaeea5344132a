// The colour-matching choices of a model and the files its capability file names.
#include <string>

#include "queries_fixture.h"

namespace settings_test {
namespace {

// Checks the colour-matching reader and the capability-file queries against files the fixtures
// write first. ColorMatching appends sections to the model's DefaultFile and CustomFile and reads
// them back through ReadColorMatching, with -100 marking an output that was not written.
// CapabilityFiles installs a driver and printer through the spooler, because its queries start
// from a printer handle and the files installed with that driver. Its tests call Install before
// they query, and TearDown closes the handle.
class ColorMatching : public QueryFixture {
 protected:
  void SetUp() override {
    // The base SetUp writes QTESTD.INI and QTESTC.INI, so the sections can only be appended after
    // it.
    QueryFixture::SetUp();
    AppendDriverFile("QTESTD.INI",
                     "[COLORMATCHING]\nStdMonitor_NT=Natural\nStdMonitor_NV=\"Light\"\n"
                     "Vivid_NT=xx vivid photo\nVivid_NV=Sepia\nsRGB_NT=;Vivid\nsRGB_NV=DigitalCameraX\n"
                     "[COLORMATCHING_FILE]\nNatural=7\nLight=-1\n");
    AppendDriverFile("QTESTC.INI",
                     "[COLORMATCHING]\nHighBrightness_NT=Vivid\n"
                     "[COLORMATCHING_FILE]\nNatural=-1\nVivid=11\n");
  }
  std::pair<LONG, LONG> Read(int mode) {
    LONG first = -100, second = -100;
    ReadColorMatching(kQueryModel, mode, &first, &second);
    return {first, second};
  }
};

TEST_F(ColorMatching, KeywordsResolveThroughTheCustomFileThenTheDefaultFile) {
  using P = std::pair<LONG, LONG>;
  // Natural: -1 in the CustomFile sends the read to the DefaultFile (7). Light: the CustomFile
  // gives the built-in 2 (no key).
  EXPECT_EQ(Read(0), P(7, 2));
  // The first D/L/N/S/V letter must begin a keyword: "vivid" does; "Sepia" does not.
  EXPECT_EQ(Read(1), P(11, -100));
  // A CustomFile value wins over the DefaultFile's key.
  EXPECT_EQ(Read(2), P(11, -100));
  EXPECT_EQ(Read(3), P(-100, -100)) << "no keys";
  // ";" ends the text; a keyword may be followed by anything.
  EXPECT_EQ(Read(4), P(-100, 3));
  // Modes 6 and -1 leave both outputs unwritten.
  EXPECT_EQ(Read(6), P(-100, -100));
  EXPECT_EQ(Read(-1), P(-100, -100));
}

class CapabilityFiles : public QueryFixture {
 protected:
  void TearDown() override {
    if (printer_) ClosePrinter(printer_);
    QueryFixture::TearDown();
  }
  void Install(const std::string& capability, const std::vector<std::u16string>& dependents) {
    // SettingID0=5 leads to SettingName5, SettingID1=-1 leads to no name, and the gamma entry sits
    // at index 99, the last one accepted.
    printer_ = InstallQueryPrinter(
        root_, u"ZRKV.DAT", {{"ZRKV.DAT", "[Common]\n"}, {"ZRKV.CAP", capability}, {"Z.INI", ""}, {"ZRKVCCM.INI",
            "[Color]\nSettingID0=5\nSettingID1=-1\nSettingName5=Vivid colours\n[Gamma]\nSettingID99=3\n"
            "SettingName3=Soft\n"}}, dependents);
    ASSERT_NE(printer_, nullptr) << GetLastError();
  }
  std::u16string Call(void (*f)(HANDLE, LPCWSTR, LPWSTR, DWORD), DWORD chars = 520) {
    // The "#" filling makes a call that writes no terminator visible: the returned text would then
    // hold "#" instead of being empty or a path.
    std::u16string out(chars + 1, u'#');
    f(printer_, kQueryModel, out.data(), chars);
    return out.c_str();
  }
  const std::u16string dir_ = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
  HANDLE printer_ = nullptr;
};

TEST_F(CapabilityFiles, TheModelsSectionNamesFilesInTheDriverDirectory) {
  Install("[Capability]\nQuery Model=QCAP\n[QCAP]\nCCMInfoFile=ZRKVCCM.INI\nJobInfoWMK=ZRKVJWMK.BMP\n",
          {u"Z.INI", u"ZRKV.CAP", u"ZRKVCCM.INI"});
  WCHAR cap[520];
  EXPECT_EQ(FindDriverCapabilityFile(printer_, cap, 520), 1);
  EXPECT_EQ(std::u16string(cap), dir_ + u"ZRKV.CAP");
  // The directory takes 40 characters and ZRKV.CAP another 8, so the path needs 49 with its NUL.
  EXPECT_EQ(FindDriverCapabilityFile(printer_, cap, 10), 0) << "a path that does not fit is no path";
  EXPECT_EQ(Call(GetCcmInfoFilePath), dir_ + u"ZRKVCCM.INI");
  // ZRKVJWMK.BMP was not installed, so a path is given without the file having to exist.
  EXPECT_EQ(Call(GetJobInfoWmkPath), dir_ + u"ZRKVJWMK.BMP");
  EXPECT_EQ(Call(GetJobInfoWmkPath, 12), u"");

  WCHAR name[1024];
  EXPECT_EQ(GetColorSettingName(printer_, kQueryModel, 0, name, 1024), 1);
  EXPECT_EQ(std::u16string(name), u"Vivid colours");
  // GetColorSettingId takes no printer or model and answers from state kept in the process, so it
  // is asked after the name query.
  EXPECT_EQ(GetColorSettingId(0), 5);
  EXPECT_EQ(GetColorSettingName(printer_, kQueryModel, 1, name, 1024), 0);
  EXPECT_EQ(GetColorSettingId(1), -1);
  EXPECT_EQ(GetGammaSettingName(printer_, kQueryModel, 99, name, 1024), 1);
  EXPECT_EQ(std::u16string(name), u"Soft");
  EXPECT_EQ(GetGammaSettingId(99), 3);
  EXPECT_EQ(GetGammaSettingName(printer_, kQueryModel, 100, name, 1024), 0) << "the table has 100 entries";
  EXPECT_EQ(GetColorSettingName(printer_, kQueryModel, -1, name, 1024), 0);
  EXPECT_EQ(GetColorSettingId(100), -1);
}

TEST_F(CapabilityFiles, NamesThatLeaveTheDriverDirectoryAreRefused) {
  Install("[Capability]\nQuery Model=QCAP\n[QCAP]\nCCMInfoFile=..\\..\\ZRKVCCM.INI\n"
          "JobInfoWMK=C:\\Windows\\WIN.INI\n",
          {u"ZRKV.CAP", u"ZRKVCCM.INI"});
  // ZRKVCCM.INI does lie in the driver directory; the empty result comes from the path in its
  // name.
  EXPECT_EQ(Call(GetCcmInfoFilePath), u"");
  EXPECT_EQ(Call(GetJobInfoWmkPath), u"");
  WCHAR name[64];
  EXPECT_EQ(GetColorSettingName(printer_, kQueryModel, 0, name, 64), 0);
}

TEST_F(CapabilityFiles, WithoutACapabilityFileEverythingIsEmpty) {
  // ZRKV.CAP is still written to C:\Install, but it is not a dependent file of the driver, so the
  // search does not find it.
  Install("", {u"Z.INI"});
  WCHAR cap[520];
  EXPECT_EQ(FindDriverCapabilityFile(printer_, cap, 520), 0);
  EXPECT_EQ(std::u16string(cap), u"");
  EXPECT_EQ(Call(GetCcmInfoFilePath), u"");
  EXPECT_EQ(FindDriverCapabilityFile(nullptr, cap, 520), 0);
}

}  // namespace
}  // namespace settings_test
