// The image page of the document sheet, driven as a user drives it: through DocumentPropertiesW
// with a prompt, the page's controls scripted, and the devmode the sheet hands back read.
#include <commctrl.h>
#include <prsht.h>

#include <cstring>
#include <functional>
#include <string>

#include "devmode.h"
#include "interface_fixture.h"
#include "preview_controls.h"
#include <zrkv/locale.h>
#include <zrkv/test_log.h>

namespace ui_test {
namespace {

// A sheet's script is passed by pointer, so that a script may open another sheet with its own.
void CALLBACK RunScript(HWND sheet, LPARAM script) { (*reinterpret_cast<std::function<void(HWND)>*>(script))(sheet); }

// The reference points into out, so it lasts as long as the vector does; a result from a temporary
// has to be copied or read within the same expression.
const DriverPrivate& Priv(const std::vector<BYTE>& out) {
  return reinterpret_cast<const DriverDevmode*>(out.data())->priv;
}

constexpr int kImagePage = 2;
const std::string kDriverWinDir = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

// The picture the bitmap control was last given (BMCM_SETBITMAP), 0 when none was recorded.
LPARAM LastPicture(HWND control) {
  LPARAM last = 0;
  MSG m;
  // Walks the whole record, because messages of other windows may lie between, and lets the last
  // match win.
  for (DWORD i = 0; ZrkvUserGetRecordedMessage(i, &m); ++i)
    if (m.hwnd == control && m.message == WM_USER + 1) last = m.lParam;
  return last;
}

// The colour adjustment the preview control holds now.
ColorAdjustment PreviewAdjustment(HWND page) {
  HWND preview = GetDlgItem(page, 320);
  // Extra window data at offset 0 holds the handle of a global block with the control's state. The
  // adjustment is copied out before the block is unlocked; without a block the result is all zero.
  HGLOBAL block = reinterpret_cast<HGLOBAL>(GetWindowLongPtrW(preview, 0));
  const auto* state = block ? static_cast<const BitmapControlState*>(GlobalLock(block)) : nullptr;
  ColorAdjustment adjustment = state ? state->Adjustment : ColorAdjustment{};
  if (state) GlobalUnlock(block);
  return adjustment;
}

std::u16string ItemText(HWND page, int combo, int row) {
  // CB_GETLBTEXT takes no buffer size, so item texts must stay below 256 characters. For a row
  // that does not exist the text stays empty.
  WCHAR text[256] = {};
  SendDlgItemMessageW(page, combo, CB_GETLBTEXT, WPARAM(row), reinterpret_cast<LPARAM>(text));
  return std::u16string(text);
}

// Opens the sheet through the public DocumentPropertiesW call and judges it mainly by the devmode
// that comes back. The helpers prepare the way in: Edited supplies a changed input devmode,
// WriteDriverFile and UseCcmFiles the files, SetRegistryString the installation entry. These must
// be in place before Run, which shows the sheet and returns after it has closed.
class ImagePageTest : public InterfaceFixture {
 protected:
  // Shows the image page of the printer's sheet, runs script on it and confirms; the devmode
  // the sheet gave back.
  std::vector<BYTE> Run(const char16_t* printer, std::function<void(HWND sheet, HWND page)> script,
                        const std::vector<BYTE>* in = nullptr, DWORD mode = 0) {
    HANDLE h = Open(printer);
    std::vector<BYTE> out(kDevmodeSize, 0);
    // Wraps the test's script: the image page is brought up first, so that its window exists when
    // script gets it, and OK is pressed afterwards. A failed assertion inside script ends script
    // but not this wrapper, so the sheet is still confirmed.
    std::function<void(HWND)> sheetScript = [&](HWND sheet) {
      EXPECT_TRUE(ZrkvUserShowPage(sheet, kImagePage));
      script(sheet, ZrkvUserCurrentPage(sheet));
      ZrkvUserOk(sheet);
    };
    // Queued before the modal call and passed by address; sheetScript outlives the sheet because
    // DocumentPropertiesW returns after the sheet is gone.
    ZrkvUserQueueScript(RunScript, reinterpret_cast<LPARAM>(&sheetScript));
    // DM_IN_BUFFER is added when an input devmode is given. The mode argument adds further flags,
    // such as DM_NOPERMISSION.
    LONG r = DocumentPropertiesW(nullptr, h, W(printer), reinterpret_cast<DEVMODEW*>(out.data()),
                                 in ? reinterpret_cast<DEVMODEW*>(const_cast<BYTE*>(in->data())) : nullptr,
                                 DM_IN_PROMPT | DM_OUT_BUFFER | (in ? DM_IN_BUFFER : 0) | mode);
    EXPECT_EQ(r, IDOK);
    return out;
  }

  std::vector<BYTE> Edited(const char16_t* printer, std::function<void(DriverPrivate&)> edit) {
    // Starts from the printer's own devmode, so the fields that edit leaves alone keep the values
    // the driver gave.
    std::vector<BYTE> dm = OutputDevmode(printer);
    edit(reinterpret_cast<DriverDevmode*>(dm.data())->priv);
    return dm;
  }

  void WriteDriverFile(const std::string& name, const std::string& text) {
    root_.WriteFile(zrkv_test::Joined({kDriverDir, name}), text);
    const std::u16string path(kDriverWinDir.begin(), kDriverWinDir.end());
    // The call with null section, key and value flushes the cached copy of the INI file. The file
    // was just replaced past the profile API, and a stale cache could answer with the old text.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, (path + std::u16string(name.begin(), name.end())).c_str());
  }

  // The capability file naming a CCM information file for each model.
  void UseCcmFiles(const std::string& colorFile, const std::string& monoFile = "") {
    // The models are mapped to the sections C and M, each naming its own file. An empty name
    // leaves CCMInfoFile without a value.
    WriteDriverFile("ZVMODELS.CAP", "[Capability]\r\nZordata NV C3520=C\r\nZordata NV M2210=M\r\n[C]\r\nCCMInfoFile=" +
                                        colorFile + "\r\n[M]\r\nCCMInfoFile=" + monoFile + "\r\n");
  }

  static void SetRegistryString(const char16_t* key, const char16_t* name, const char16_t* value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    // The size of REG_SZ data is in bytes and includes the terminating null, hence the plus one
    // before the multiplication.
    const DWORD bytes = DWORD((std::char_traits<char16_t>::length(value) + 1) * sizeof(char16_t));
    RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
    RegCloseKey(h);
  }
};

TEST_F(ImagePageTest, ColourModesSetTheirFieldsAndPreview) {
  // In dmColor 1 is monochrome and 2 is colour. The rows with a mode before show what a click
  // changes and what it leaves: 314 after 312 has Switch692 still 1, while 311 after 313 ends like
  // 311 alone.
  struct Case {
    int before;  // a mode chosen first, or 0
    int radio;
    SHORT colorOn, code, switch688, switch692, dmColor;
    LPARAM picture;
  } cases[] = {
      {0, 311, 1, 3, 1, 0, 2, 200},   {0, 312, 1, 0, 0, 1, 2, 200}, {0, 313, 0, 0, 1, 0, 1, 210},
      {312, 314, 1, 1, 0, 1, 2, 221},  // Switch692 is kept from the mode before
      {312, 315, 1, 2, 0, 1, 2, 200},  {313, 311, 1, 3, 1, 0, 2, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radio);
    LPARAM picture = 0;
    std::vector<BYTE> out = Run(kColorPrinter, [&](HWND, HWND page) {
      if (c.before) {
        ASSERT_TRUE(ZrkvUserClick(page, c.before));
      }
      HWND preview = GetDlgItem(page, 320);
      // Recording starts after the earlier mode was chosen, so LastPicture reports the picture of
      // the tested click.
      ZrkvUserRecordMessages(preview, TRUE);
      ASSERT_TRUE(ZrkvUserClick(page, c.radio));
      picture = LastPicture(preview);
      ZrkvUserRecordMessages(preview, FALSE);
    });
    const DriverPrivate& p = Priv(out);
    EXPECT_EQ(p.ColorOn, c.colorOn);
    EXPECT_EQ(p.ColorModeCode, c.code);
    EXPECT_EQ(p.Switch688, c.switch688);
    EXPECT_EQ(p.Switch692, c.switch692);
    EXPECT_EQ(reinterpret_cast<const DriverDevmode*>(out.data())->dm.dmColor, c.dmColor);
    EXPECT_EQ(picture, c.picture);
  }
}

// Each colour mode shows its groups, and no caption of what shows is clipped in either language.
TEST_F(ImagePageTest, GroupsFollowTheColourModeAndFitTheirCaptions) {
  for (LANGID language : {LANGID(0x0409), LANGID(0x0407)}) {
    SCOPED_TRACE(language);
    ZrkvSetLanguage(language, 0x0409);
    Run(kColorPrinter, [&](HWND, HWND page) {
      auto visible = [&](int id) { return IsWindowVisible(GetDlgItem(page, id)) != FALSE; };
      auto clipped = [&] {
        WCHAR report[2048] = {};
        ZrkvUserClipReport(page, report, 2048);
        const std::u16string text(report);
        return std::string(text.begin(), text.end());
      };
      WCHAR group[64] = {};
      GetDlgItemTextW(page, 310, group, 64);
      EXPECT_EQ(std::u16string(group), language == 0x0407 ? u"Farbmodus" : u"Color mode");
      ASSERT_TRUE(ZrkvUserClick(page, 313));
      EXPECT_TRUE(visible(2610) && visible(2614) && visible(354) && visible(2621));
      EXPECT_FALSE(visible(340) || visible(353) || visible(331) || visible(380));
      EXPECT_EQ(clipped(), "");
      ASSERT_TRUE(ZrkvUserClick(page, 312));
      EXPECT_TRUE(visible(340) && visible(353) && visible(358) && visible(331) && visible(354) && visible(380));
      EXPECT_FALSE(visible(2610) || visible(2621));
      EXPECT_EQ(clipped(), "");
      ASSERT_TRUE(ZrkvUserClick(page, 314));
      EXPECT_FALSE(visible(340) || visible(354) || visible(331) || visible(2610));
    });
  }
  // Puts English back for the tests that follow. A failed assertion in the script leaves the
  // lambda and not the test, so this line is still reached.
  ZrkvSetLanguage(0x0409, 0x0409);
}

// The logo shows whole, and in the model's edition: the one-colour logo (330) for the model that
// prints black only, the colour one (331) for the colour model.
TEST_F(ImagePageTest, TheLogoShowsWholeInTheModelsEdition) {
  for (auto [printer, bitmap] : {std::pair{kColorPrinter, 331}, std::pair{kMonoPrinter, 330}}) {
    SCOPED_TRACE(reinterpret_cast<const char*>(printer));
    // bitmap is a structured binding, which C++17 does not let a lambda capture directly, so it is
    // copied under the same name.
    Run(printer, [&, bitmap = bitmap](HWND, HWND page) {
      HWND logo = GetDlgItem(page, 60);
      HGLOBAL block = reinterpret_cast<HGLOBAL>(GetWindowLongPtrW(logo, 0));
      const auto* state = block ? static_cast<const BitmapControlState*>(GlobalLock(block)) : nullptr;
      ASSERT_NE(state, nullptr);
      EXPECT_EQ(state->Picture.Id, bitmap);
      const SIZE picture = ControlPictureSize(&state->Picture);
      // Without this check, a picture that failed to load could match an empty extent, 0 against
      // 0.
      EXPECT_GT(picture.cx, 0);
      EXPECT_EQ(state->PictureExtent.cx, picture.cx) << "the logo is cut";
      EXPECT_EQ(state->PictureExtent.cy, picture.cy) << "the logo is cut";
      GlobalUnlock(block);
    });
  }
}

// Stored slider values outside their ranges are repaired when the page shows them; a typed
// value beyond the range stops at its end, and a slider moves its field.
TEST_F(ImagePageTest, SlidersRepairStoredValuesAndBoundWhatIsTyped) {
  // 200 and 77 lie outside the range of the image adjustments and fall back to 128, shown as 0; 77
  // is one below 78, the left end of the slider. For the balance 60 is out of range, while -50 is
  // its lower end and is kept.
  std::vector<BYTE> in = Edited(kColorPrinter, [](DriverPrivate& p) {
    p.ImageAdjustA = 200;
    p.ImageAdjustB = 77;
    p.ColorBalanceA = 60;
    p.ColorBalanceB = -50;
  });
  std::u16string toneText;
  std::vector<BYTE> out = Run(kColorPrinter, [&](HWND, HWND page) {
    WCHAR text[16] = {};
    GetDlgItemTextW(page, 2609, text, 16);
    toneText = text;
    ASSERT_TRUE(ZrkvUserClick(page, 312));
    ASSERT_TRUE(ZrkvUserClick(page, 341));
    // The field is emptied first so that 75 is typed on its own and not next to the old number.
    SetDlgItemTextW(page, 352, u"");
    ASSERT_TRUE(ZrkvUserType(page, 352, u"75"));
    // Slider positions are the value plus 50, so the value 50, where 75 was stopped, is position
    // 100.
    EXPECT_EQ(SendDlgItemMessageW(page, 353, TBM_GETPOS, 0, 0), 100);
    // The preview shows the balance: brightness three times, contrast three times.
    ColorAdjustment a = PreviewAdjustment(page);
    // The two balances reach the preview as brightness from A, now 50, and contrast from B, still
    // -50.
    EXPECT_EQ(a.Brightness[0], 50);
    EXPECT_EQ(a.Brightness[2], 50);
    EXPECT_EQ(a.Contrast[1], -50);
    EXPECT_EQ(a.Saturation, 0);
    // Matching through the system darkens the preview's brightness by 5.
    ASSERT_TRUE(ZrkvUserClick(page, 344));
    EXPECT_EQ(PreviewAdjustment(page).Brightness[1], 45);
  }, &in);
  EXPECT_EQ(toneText, u"0");
  EXPECT_EQ(Priv(out).ImageAdjustA, 128);
  EXPECT_EQ(Priv(out).ImageAdjustB, 128);
  EXPECT_EQ(Priv(out).ColorBalanceA, 50);
  EXPECT_EQ(Priv(out).ColorBalanceB, -50);

  out = Run(kMonoPrinter, [&](HWND, HWND page) {
    // A page down raises the first value above its centre of 128. Tracking the second slider to
    // position 0 gives -50, stored as 128 - 50 = 78.
    ASSERT_TRUE(ZrkvUserScroll(page, 2610, TB_PAGEDOWN, 0));
    ASSERT_TRUE(ZrkvUserScroll(page, 2614, TB_THUMBTRACK, 0));
    WCHAR text[16] = {};
    GetDlgItemTextW(page, 2613, text, 16);
    EXPECT_EQ(std::u16string(text), u"-50");
  });
  EXPECT_GT(Priv(out).ImageAdjustA, 128);
  EXPECT_EQ(Priv(out).ImageAdjustB, 128 - 50);
}

// Presets are listed up to the first position without a name and told apart by their place in
// the lists as shown, not by the counts the file claims.
TEST_F(ImagePageTest, PresetsAreCountedAsListed) {
  // SettingID1 is missing from the colour list, which therefore ends after Vivid, and Never is not
  // listed although three settings are claimed.
  WriteDriverFile("CCM.INI",
                  "[Color]\r\nSettingNum=3\r\nSettingID0=5\r\nSettingName5=Vivid\r\nSettingID2=7\r\nSettingName7=Never\r\n"
                  "[Gamma]\r\nSettingNum=2\r\nSettingID0=11\r\nSettingName11=Soft\r\nSettingID1=12\r\nSettingName12=Hard\r\n");
  UseCcmFiles("CCM.INI");
  std::vector<BYTE> in = Edited(kColorPrinter, [](DriverPrivate& p) {
    p.ColorAdjust = 3;
    p.CcmSettingKind = 0;
    p.CcmSettingNumber = 5;
  });
  std::vector<std::u16string> items;
  std::vector<BYTE> out = Run(kColorPrinter, [&](HWND, HWND page) {
    ASSERT_TRUE(ZrkvUserClick(page, 312));
    const int rows = int(SendDlgItemMessageW(page, 347, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < rows; ++i) items.push_back(ItemText(page, 347, i));
    EXPECT_EQ(SendDlgItemMessageW(page, 347, CB_GETCURSEL, 0, 0), 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 347)));
    // Row 2 less the one listed colour preset is row 1 of the gamma list, so kind 1 and number 12.
    // With the claimed count of 3 the row would have counted as a colour preset.
    ASSERT_TRUE(ZrkvUserSelect(page, 347, 2));
  }, &in);
  EXPECT_EQ(items, (std::vector<std::u16string>{u"Vivid", u"Soft", u"Hard"}));
  EXPECT_EQ(Priv(out).CcmSettingKind, 1);
  EXPECT_EQ(Priv(out).CcmSettingNumber, 12);
  EXPECT_EQ(Priv(out).ColorAdjust, 3);
}

TEST_F(ImagePageTest, AnUnknownStoredPresetFallsBackToTheFirstAndAutomaticAdjustment) {
  // Number 42 is in neither file. The fallback is the first entry shown: kind 0 number 5 with a
  // colour list, kind 1 number 9 when there are gamma presets alone.
  struct Case {
    const char* file;
    SHORT kind, number;
  } cases[] = {
      {"[Color]\r\nSettingNum=2\r\nSettingID0=5\r\nSettingName5=A\r\nSettingID1=6\r\nSettingName6=B\r\n", 0, 5},
      {"[Gamma]\r\nSettingNum=1\r\nSettingID0=9\r\nSettingName9=G\r\n", 1, 9},
  };
  UseCcmFiles("CCM.INI");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteDriverFile("CCM.INI", c.file);
    std::vector<BYTE> in = Edited(kColorPrinter, [](DriverPrivate& p) {
      p.ColorOn = 1;
      p.ColorModeCode = 0;
      p.ColorAdjust = 3;
      p.CcmSettingKind = 0;
      p.CcmSettingNumber = 42;
    });
    // Both start with the opposite of what is expected, so a script that did not run fails the
    // test. Nothing is clicked; the repair comes from showing the page.
    bool autoChecked = false, presetEnabled = true;
    std::vector<BYTE> out = Run(kColorPrinter, [&](HWND, HWND page) {
      autoChecked = IsDlgButtonChecked(page, 341) == BST_CHECKED;
      presetEnabled = IsWindowEnabled(GetDlgItem(page, 347)) != FALSE;
    }, &in);
    EXPECT_EQ(Priv(out).CcmSettingKind, c.kind);
    EXPECT_EQ(Priv(out).CcmSettingNumber, c.number);
    EXPECT_EQ(Priv(out).ColorAdjust, 0);
    EXPECT_TRUE(autoChecked);
    EXPECT_FALSE(presetEnabled);
  }
}

TEST_F(ImagePageTest, WithoutPresetsTheirChoiceIsHiddenAndAChosenPresetModeDropped) {
  // Three ways to have no presets: no file named, a count of 0, and a count of 4 whose first ID
  // has no name.
  for (const char* file : {"", "[Color]\r\nSettingNum=0\r\n", "[Color]\r\nSettingNum=4\r\nSettingID0=3\r\n"}) {
    SCOPED_TRACE(file);
    WriteDriverFile("CCM.INI", file);
    UseCcmFiles(*file ? "CCM.INI" : "");
    std::vector<BYTE> in = Edited(kColorPrinter, [](DriverPrivate& p) {
      p.ColorOn = 1;
      p.ColorModeCode = 0;
      p.ColorAdjust = 3;
    });
    bool shown = true;
    std::vector<BYTE> out = Run(kColorPrinter, [&](HWND, HWND page) {
      shown = IsWindowVisible(GetDlgItem(page, 345)) || IsWindowVisible(GetDlgItem(page, 347));
    }, &in);
    EXPECT_FALSE(shown);
    EXPECT_EQ(Priv(out).ColorAdjust, 0);
  }
}

// The file is writable by every user: counts and lists stop at 100, and the update mark is
// written only when it is not there already.
TEST_F(ImagePageTest, PresetListsAreBoundedAndTheUpdateMarkWrittenOnce) {
  // The blanks around 0 must not make the mark look different. Rewriting it would alter the
  // blanks, which the comparison of the whole file below would show.
  std::string file = "[Config]\r\nUpdate = 0  \r\n[Color]\r\nSettingNum=100000\r\n";
  for (int i = 0; i < 130; ++i)
    file += "SettingID" + std::to_string(i) + "=" + std::to_string(i) + "\r\nSettingName" + std::to_string(i) + "=P" +
            std::to_string(i) + "\r\n";
  // A negative count lists nothing, so the 100 rows are all from the colour list, which offers
  // 130.
  file += "[Gamma]\r\nSettingNum=-5\r\nSettingID0=1\r\nSettingName1=G\r\n";
  WriteDriverFile("CCM.INI", file);
  UseCcmFiles("CCM.INI");
  LRESULT rows = 0;
  Run(kColorPrinter, [&](HWND, HWND page) { rows = SendDlgItemMessageW(page, 347, CB_GETCOUNT, 0, 0); });
  EXPECT_EQ(rows, 100);
  EXPECT_EQ(root_.ReadFile(zrkv_test::Joined({kDriverDir, "CCM.INI"})), file) << "the mark was rewritten";

  WriteDriverFile("CCM.INI", "[Config]\r\nUpdate=1\r\n[Color]\r\nSettingNum=1\r\nSettingID0=1\r\nSettingName1=A\r\n");
  Run(kColorPrinter, [&](HWND, HWND) {});
  EXPECT_NE(root_.ReadFile(zrkv_test::Joined({kDriverDir, "CCM.INI"})).find("Update=0"), std::string::npos);
}

// Each sheet keeps the presets it listed: a second sheet of another model opened meanwhile
// does not change what the first one's entries stand for.
TEST_F(ImagePageTest, TwoOpenSheetsKeepTheirPresets) {
  WriteDriverFile("CCMC.INI", "[Color]\r\nSettingNum=2\r\nSettingID0=5\r\nSettingName5=A\r\nSettingID1=6\r\nSettingName6=B\r\n");
  WriteDriverFile("CCMM.INI", "[Color]\r\nSettingNum=2\r\nSettingID0=8\r\nSettingName8=X\r\nSettingID1=9\r\nSettingName9=Y\r\n");
  UseCcmFiles("CCMC.INI", "CCMM.INI");
  std::vector<BYTE> out = Run(kColorPrinter, [&](HWND, HWND page) {
    ASSERT_TRUE(ZrkvUserClick(page, 312));
    // The other printer's sheet, opened and closed while this one is open.
    std::vector<BYTE> inner = Run(kMonoPrinter, [&](HWND, HWND) {});
    ASSERT_TRUE(ZrkvUserClick(page, 345));
    // Row 1 stands for number 6 in this sheet's list; presets shared between the sheets would
    // yield 9 from CCMM.INI.
    ASSERT_TRUE(ZrkvUserSelect(page, 347, 1));
  });
  EXPECT_EQ(Priv(out).CcmSettingKind, 0);
  EXPECT_EQ(Priv(out).CcmSettingNumber, 6);
}

TEST_F(ImagePageTest, SwatchProgramStartsByItsNameAloneOrTheMissingInstallationIsReported) {
  // No installation recorded: message 8910 with a warning icon, nothing started.
  ZrkvTestLog("process", true);
  Run(kColorPrinter, [&](HWND, HWND page) {
    ASSERT_TRUE(ZrkvUserClick(page, 312));
    ASSERT_TRUE(ZrkvUserClick(page, 380));
  });
  ZRKV_USER_CALL call;
  ASSERT_TRUE(ZrkvUserGetCall(u"MessageBoxW", 0, &call));
  EXPECT_EQ(std::u16string(call.Text), u"The color swatch program is not installed.");
  EXPECT_EQ(call.Values[0] & 0xF0, ULONG_PTR(MB_ICONEXCLAMATION));
  EXPECT_EQ(ZrkvTestLog("process", true).find("CreateProcessW"), std::string::npos);

  // The capability file's key, then the built-in key when the file names none.
  struct Case {
    const char* capability;
    const char16_t* key;
  } cases[] = {
      {"SwatchRegPath=Software\\Zor Tools\\Swatch\r\n", u"Software\\Zor Tools\\Swatch"},
      {"", u"Software\\Zordata\\ZOR Tint Card Utility"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capability);
    WriteDriverFile("ZVMODELS.CAP", std::string("[Capability]\r\nZordata NV C3520=C\r\n[C]\r\n") + c.capability);
    // The directory ends in a backslash, and the expected path in the log has a single one before
    // swatch.exe.
    SetRegistryString(c.key, u"Install", u"C:\\Program Files\\Swatch Tool\\");
    ZrkvUserClearRecords();
    Run(kColorPrinter, [&](HWND, HWND page) {
      ASSERT_TRUE(ZrkvUserClick(page, 312));
      ASSERT_TRUE(ZrkvUserClick(page, 380));
    });
    EXPECT_EQ(ZrkvUserCallCount(u"MessageBoxW"), 0u);
    const std::string log = ZrkvTestLog("process", true);
    // app carries the full path and cmd is none, so the blanks in the directory name are not split
    // into arguments.
    EXPECT_NE(log.find("CreateProcessW app=C:\\Program Files\\Swatch Tool\\swatch.exe cmd=none"), std::string::npos)
        << log;
    // Removed so that the next case finds its own key and nothing left by this one.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, c.key);
  }

  // The program's file name from the locator is a plain name in the installation directory.
  std::string locator = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZRKV.DAT"}));
  // The 9 is the length of "[General]", which is put back with the new key right after it.
  // SwatchFile holds a path here instead of a plain name, and no process may start.
  locator.replace(locator.find("[General]"), 9, "[General]\nSwatchFile=\\..\\..\\Windows\\tool.exe");
  WriteDriverFile("ZRKV.DAT", locator);
  SetRegistryString(u"Software\\Zordata\\ZOR Tint Card Utility", u"Install", u"C:\\Program Files\\Swatch Tool");
  Run(kColorPrinter, [&](HWND, HWND page) {
    ASSERT_TRUE(ZrkvUserClick(page, 312));
    ASSERT_TRUE(ZrkvUserClick(page, 380));
  });
  EXPECT_EQ(ZrkvTestLog("process", true).find("CreateProcessW"), std::string::npos);
}

TEST_F(ImagePageTest, SwatchColoursNeedBothDataFiles) {
  auto shown = [&] {
    bool visible = false;
    Run(kColorPrinter, [&](HWND, HWND page) { visible = IsWindowVisible(GetDlgItem(page, 316)) != FALSE; });
    return visible;
  };
  EXPECT_FALSE(shown());
  root_.WriteFile("C/Windows/System32/QLUCPNT.DAT", "t");
  EXPECT_FALSE(shown());
  root_.WriteFile("C/Windows/System32/QLUCPNV.DAT", "v");
  EXPECT_TRUE(shown());
}

TEST_F(ImagePageTest, MonochromeModelsOfferNoColourMode) {
  std::vector<int> enabled;
  bool photoTaken = true;
  std::vector<BYTE> out = Run(kMonoPrinter, [&](HWND, HWND page) {
    for (int id = 311; id <= 315; ++id)
      if (IsWindowEnabled(GetDlgItem(page, id))) enabled.push_back(id);
    EXPECT_EQ(IsDlgButtonChecked(page, 313), BST_CHECKED);
    // Clicking a disabled control reports failure, which is the expected result here.
    photoTaken = ZrkvUserClick(page, 315) != FALSE;
  });
  EXPECT_EQ(enabled, (std::vector<int>{313}));
  EXPECT_FALSE(photoTaken);
  const DriverDevmode& dm = *reinterpret_cast<const DriverDevmode*>(out.data());
  EXPECT_EQ(dm.dm.dmColor, DMCOLOR_MONOCHROME);
  EXPECT_EQ(dm.priv.ColorOn, 0);
}

// The monochrome group's radios choose the same setting as the colour group's, and both groups
// show what was chosen.
TEST_F(ImagePageTest, MonochromeScreenRadiosChooseTheScreen) {
  // The low byte comes from 2624 and 2625, the high byte from 2626 to 2628, and a click keeps the
  // other byte: from 0xFD03 a click on 2628 gives 0xFF03, and 2624 turns 0xFE03 into 0xFE01.
  struct Step {
    int radio;
    WORD mode;
    int colourTwin;
  } steps[] = {{2625, 0xFD03, 2595}, {2628, 0xFF03, 2599}, {2627, 0xFE03, 2598}, {2624, 0xFE01, 2594},
               {2626, 0xFD01, 2600}};
  // The start equals the last step's value, so each click in the order of steps has a change to
  // make.
  std::vector<BYTE> in = Edited(kMonoPrinter, [](DriverPrivate& p) { p.DitherMode = 0xFD01; });
  std::vector<WORD> modes;
  std::vector<int> unchecked;
  std::vector<BYTE> out = Run(kMonoPrinter, [&](HWND, HWND page) {
    // The page's DWLP_USER slot holds the sheet's context. Reading it after each click gives the
    // steps in between, where the returned devmode has the last one.
    SheetContext* ctx = reinterpret_cast<SheetContext*>(GetWindowLongPtrW(page, DWLP_USER));
    ASSERT_NE(ctx, nullptr);
    for (const Step& s : steps) {
      ASSERT_TRUE(IsWindowVisible(GetDlgItem(page, s.radio))) << s.radio;
      ASSERT_TRUE(ZrkvUserClick(page, s.radio)) << s.radio;
      modes.push_back(ctx->Private->DitherMode);
      for (int id : {s.radio, s.colourTwin})
        if (IsDlgButtonChecked(page, id) != BST_CHECKED) unchecked.push_back(id);
    }
  }, &in);
  std::vector<WORD> expected;
  for (const Step& s : steps) expected.push_back(s.mode);
  EXPECT_EQ(modes, expected);
  EXPECT_EQ(unchecked, std::vector<int>{});
  EXPECT_EQ(Priv(out).DitherMode, 0xFD01);
}

TEST_F(ImagePageTest, DitherRadiosKeepTheOtherByteAndAZeroScreenMeansTheResolutionDefault) {
  // The high byte is zero and the low byte 1, so the screen shown, 2600, comes from the
  // resolution. Clicking 2595 sets the low byte to 3 and 2599 the high byte to 0xFF, which gives
  // 0xFF03.
  std::vector<BYTE> in = Edited(kColorPrinter, [](DriverPrivate& p) { p.DitherMode = 0x0001; });
  bool fineShown = false;
  std::vector<BYTE> out = Run(kColorPrinter, [&](HWND, HWND page) {
    fineShown = IsDlgButtonChecked(page, 2600) == BST_CHECKED;  // 600 dpi: the fine screen
    ASSERT_TRUE(ZrkvUserClick(page, 2595));
    ASSERT_TRUE(ZrkvUserClick(page, 2599));
  }, &in);
  EXPECT_TRUE(fineShown);
  EXPECT_EQ(Priv(out).DitherMode, 0xFF03);
  EXPECT_EQ(Priv(out).SavedSettingIndex, 1) << "a change leaves the defaults entry for the current settings";
}

TEST_F(ImagePageTest, BlackFinishRadiosSetTheCodeAndItsPicture) {
  struct Case {
    int radio;
    WORD code;
    LPARAM picture;
  } cases[] = {{373, 4, 293}, {372, 2, 292}, {371, 1, 292}};
  // Taken from the untouched devmode, because the bits above the low four must come through: the
  // expected code is this value with its low nibble replaced.
  const WORD before = Priv(OutputDevmode(kColorPrinter)).BlackFinishCode;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radio);
    LPARAM picture = 0;
    std::vector<BYTE> out = Run(kColorPrinter, [&](HWND, HWND page) {
      ASSERT_TRUE(ZrkvUserClick(page, 312));
      EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 2698))) << "the colour model chooses among three";
      HWND picture374 = GetDlgItem(page, 374);
      ZrkvUserRecordMessages(picture374, TRUE);
      ASSERT_TRUE(ZrkvUserClick(page, c.radio));
      picture = LastPicture(picture374);
      ZrkvUserRecordMessages(picture374, FALSE);
    });
    EXPECT_EQ(Priv(out).BlackFinishCode, WORD((before & ~0xF) | c.code));
    EXPECT_EQ(picture, c.picture);
  }
}

// The matching mode is chosen by item data, and only while colour matching is the adjustment.
TEST_F(ImagePageTest, MatchingModeFollowsItsItemDataAndTheAdjustment) {
  bool enabledAuto = true, enabledMatching = false;
  std::vector<BYTE> out = Run(kColorPrinter, [&](HWND, HWND page) {
    ASSERT_TRUE(ZrkvUserClick(page, 312));
    ASSERT_TRUE(ZrkvUserClick(page, 341));
    enabledAuto = IsWindowEnabled(GetDlgItem(page, 346)) != FALSE;
    ASSERT_TRUE(ZrkvUserClick(page, 342));
    enabledMatching = IsWindowEnabled(GetDlgItem(page, 346)) != FALSE;
    ASSERT_TRUE(ZrkvUserSelect(page, 346, 3));
    EXPECT_EQ(ItemText(page, 346, 3), u"Absolute colorimetric");
  });
  EXPECT_FALSE(enabledAuto);
  EXPECT_TRUE(enabledMatching);
  EXPECT_EQ(Priv(out).ColorAdjust, 1);
  EXPECT_EQ(Priv(out).ColorMatchMode, 3);
}

// Choosing the defaults entry of the saved settings puts every group back and the page shows it.
TEST_F(ImagePageTest, TheDefaultsEntryRefreshesThePage) {
  // Index 1 is the entry for the current settings, so choosing entry 0 is a real change of the
  // selection. The balance of 20 is the value the defaults must remove.
  std::vector<BYTE> in = Edited(kColorPrinter, [](DriverPrivate& p) {
    p.ColorOn = 1;
    p.ColorModeCode = 0;
    p.ColorBalanceA = 20;
    p.SavedSettingIndex = 1;
  });
  std::u16string shown;
  bool standardChecked = true;
  std::vector<BYTE> out = Run(kColorPrinter, [&](HWND, HWND page) {
    ASSERT_TRUE(ZrkvUserSelect(page, 141, 0));
    WCHAR text[16] = {};
    GetDlgItemTextW(page, 352, text, 16);
    shown = text;
    standardChecked = IsDlgButtonChecked(page, 312) == BST_CHECKED;
  }, &in);
  // Copied by value, since the vector from OutputDevmode is gone after this statement.
  const DriverPrivate defaults = Priv(OutputDevmode(kColorPrinter));
  EXPECT_EQ(Priv(out).ColorBalanceA, defaults.ColorBalanceA);
  EXPECT_EQ(Priv(out).ColorModeCode, defaults.ColorModeCode);
  EXPECT_EQ(Priv(out).SavedSettingIndex, 0);
  EXPECT_EQ(shown, u"0");
  // 312 is the radio of mode code 0, so the check follows whichever code the defaults hold.
  EXPECT_EQ(standardChecked, defaults.ColorModeCode == 0);
}

// Without permission the page's settings cannot be changed, not even by loading a saved
// setting; help is offered on its controls but not on the logo.
TEST_F(ImagePageTest, WithoutPermissionNothingChangesAndHelpSkipsTheLogo) {
  std::vector<int> enabled;
  Run(kColorPrinter, [&](HWND, HWND page) {
    // Includes the saved-settings list 141 and the defaults button 20, which would change settings
    // without touching a single field.
    for (int id : {311, 313, 316, 320, 2594, 2624, 2628, 2629, 380, 20, 21, 141})
      if (IsWindowEnabled(GetDlgItem(page, id))) enabled.push_back(id);
    ZrkvUserClearRecords();
    // Two requests but one recorded call: control 2594 gets its help, while the context menu on
    // the logo, control 60, asks for none.
    EXPECT_TRUE(ZrkvUserHelp(page, 2594));
    EXPECT_TRUE(ZrkvUserContextMenu(page, 60));
  }, nullptr, DM_NOPERMISSION);
  EXPECT_EQ(enabled, std::vector<int>{}) << "a saved setting would change every group";
  ASSERT_EQ(ZrkvUserCallCount(u"WinHelpW"), 1u);
  ZRKV_USER_CALL call;
  ASSERT_TRUE(ZrkvUserGetCall(u"WinHelpW", 0, &call));
  EXPECT_EQ(call.Values[0], ULONG_PTR(HELP_WM_HELP));
}

// A model of office documents: the density switch is offered and defaults on.
class OfficeModelTest : public ImagePageTest {
 protected:
  void SetUp() override {
    ImagePageTest::SetUp();
    std::string locator = ReadHostFile(zrkv_test::Joined({ZRKV_DATA_DIR, "/ZRKV.DAT"}));
    // The section is appended to the shipped locator, so the other models stay known. All three
    // files are written before InstallPrinter names the new model.
    locator += "\r\n[Zordata NV C3520 Office]\r\nDefaultFile=ZRKVC352.INI\r\nCustomFile=ZRKVOFFC.INI\r\n";
    WriteDriverFile("ZRKV.DAT", locator);
    // OfficeDocument=Yes offers the switch, and UDColorDensity=1 makes the defaults turn it on,
    // which the step with the refused defaults button relies on.
    WriteDriverFile("ZRKVOFFC.INI", "[PRINTERINFO]\r\nOfficeDocument=Yes\r\n[COLORMODE]\r\nUDColorDensity=1\r\n");
    WriteDriverFile("ZVMODELS.CAP", "[Capability]\r\nZordata NV C3520 Office=C\r\n[C]\r\nSuperColor=1\r\n");
    InstallPrinter(kOffice, kOfficePrinter);
  }
  static constexpr const char16_t* kOffice = u"Zordata NV C3520 Office";
  static constexpr const char16_t* kOfficePrinter = u"Office printer";
};

// The conflict dialog's answers, in order: IDOK confirms the fixes, IDCANCEL refuses them.
std::vector<int> g_conflictAnswers;
// Counts every conflict dialog. The test sets it to 0 before each run, since it is global and
// survives the sheet.
int g_conflictShown = 0;
// Takes one answer per dialog from the front of g_conflictAnswers. With none left it refuses, so
// an unexpected dialog closes and still shows in the count.
void CALLBACK AnswerConflict(HWND dialog, LPARAM) {
  ++g_conflictShown;
  const int answer = g_conflictAnswers.empty() ? IDCANCEL : g_conflictAnswers.front();
  if (!g_conflictAnswers.empty()) g_conflictAnswers.erase(g_conflictAnswers.begin());
  if (answer == IDOK) ZrkvUserOk(dialog);
  else ZrkvUserCancel(dialog);
}

TEST_F(OfficeModelTest, DensityWithTheSpecialColourModeNeedsConsent) {
  // Registered for template 2200 once and used for each conflict dialog in the test, two in the
  // first sheet and one in the second.
  ZrkvUserSetTemplateScript(nullptr, 2200, AnswerConflict, 0);
  std::vector<BYTE> in = Edited(kOfficePrinter, [](DriverPrivate& p) {
    p.ColorOn = 1;
    p.ColorModeCode = 3;
    p.ColorDensity = 0;
    p.SuperColor = 1;
    p.ColorBalanceA = 20;
  });
  g_conflictShown = 0;
  // One refusal is for the click on 327, the other for the defaults button.
  g_conflictAnswers = {IDCANCEL, IDCANCEL};
  bool enabled = false;
  std::vector<BYTE> out = Run(kOfficePrinter, [&](HWND, HWND page) {
    enabled = IsWindowVisible(GetDlgItem(page, 327)) && IsWindowEnabled(GetDlgItem(page, 327));
    ASSERT_TRUE(ZrkvUserClick(page, 327));
    EXPECT_NE(IsDlgButtonChecked(page, 327), BST_CHECKED);
    ASSERT_TRUE(ZrkvUserClick(page, 20));  // the defaults turn density on: refused too
  }, &in);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(g_conflictShown, 2);
  EXPECT_EQ(Priv(out).ColorDensity, 0);
  EXPECT_EQ(Priv(out).ColorBalanceA, 20) << "refused defaults reset nothing";

  g_conflictShown = 0;
  g_conflictAnswers = {IDOK};
  out = Run(kOfficePrinter, [&](HWND, HWND page) { ASSERT_TRUE(ZrkvUserClick(page, 327)); }, &in);
  EXPECT_EQ(g_conflictShown, 1);
  EXPECT_EQ(Priv(out).ColorDensity, 1);
}

}  // namespace
}  // namespace ui_test
