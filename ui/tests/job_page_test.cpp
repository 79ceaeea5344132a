// The job options page and its dialogs as the user meets them: the document sheet opened through
// DocumentPropertiesW with DM_IN_PROMPT on both shipped models, the job page scripted through
// the dialog layer, and the devmode the sheet hands back, the files and the recorded calls read
// after.
#include <commctrl.h>
#include <prsht.h>
#include <shlobj.h>
#include <zrkv/test_log.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "conflicts.h"
#include "devmode.h"
#include "interface_fixture.h"
#include "job_page.h"
#include "saved_settings.h"

namespace {

using ui_test::InterfaceFixture;
using ui_test::kColorPrinter;
using ui_test::kDevmodeSize;
using ui_test::kDriverDir;
using ui_test::kMonoPrinter;
using ui_test::ReadHostFile;
using ui_test::W;

constexpr int kJobPage = 1;

std::function<void(HWND)> g_script;
void CALLBACK RunScript(HWND sheet, LPARAM) {
  if (g_script) g_script(sheet);
}

DriverDevmode& AsDevmode(std::vector<BYTE>& bytes) { return *reinterpret_cast<DriverDevmode*>(bytes.data()); }

SheetContext* PageContext(HWND page) {
  return reinterpret_cast<SheetContext*>(GetWindowLongPtrW(page, GWLP_USERDATA));
}

std::u16string Text(HWND dialog, int id) {
  WCHAR text[256] = {};
  GetDlgItemTextW(dialog, id, text, 256);
  return std::u16string(text);
}

int Number(const char16_t* digits) {
  int value = 0;
  for (; *digits; ++digits) value = value * 10 + (*digits - u'0');
  return value;
}

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
bool Visible(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }
bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// The texts of the message boxes shown since the records were cleared.
std::vector<std::u16string> Messages() {
  std::vector<std::u16string> texts;
  ZRKV_USER_CALL call;
  for (DWORD i = 0; ZrkvUserGetCall(u"MessageBoxW", i, &call); ++i) texts.emplace_back(call.Text);
  return texts;
}

// A modal dialog's script: a function of the test, run once per showing.
struct DialogScript {
  int shown = 0;
  std::function<void(HWND)> act;
};
void CALLBACK RunDialogScript(HWND dialog, LPARAM context) {
  auto* script = reinterpret_cast<DialogScript*>(context);
  ++script->shown;
  if (script->act) script->act(dialog);
}

class JobPageTest : public InterfaceFixture {
 protected:
  void SetUp() override {
    InterfaceFixture::SetUp();
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZRJOBWMK.DLL"}),
                    ReadHostFile(zrkv_test::Joined({ZRKV_MODULE_DIR, "/ZRJOBWMK.DLL"})));
    ZrkvTestLog("jobinfo", true);
  }

  // The installed options of a printer where the sheet reads them: the printer data and the
  // printer's section of ZRKV.INI.
  void SetDeviceOptions(const char16_t* printer, DWORD device) {
    HANDLE h = Open(printer, PRINTER_ALL_ACCESS);
    ASSERT_EQ(SetPrinterDataW(h, W(u"DeviceOption"), REG_DWORD, reinterpret_cast<LPBYTE>(&device), sizeof device),
              DWORD(ERROR_SUCCESS));
    WCHAR digits[16];
    wsprintfW(digits, u"%d", int(device));
    WritePrivateProfileStringW((std::u16string(printer) + u", Device Option").c_str(), u"DeviceOption", digits,
                               u"C:\\ProgramData\\ZRKV\\ZRKV.INI");
  }

  // Shows the document sheet at the job page; the script runs there and the sheet is confirmed
  // after it unless the script ended it. The page's messages are answered by default.
  LONG Prompt(const char16_t* printer, std::function<void(HWND sheet, HWND page)> script, std::vector<BYTE>* out,
              const std::vector<BYTE>* in = nullptr) {
    HANDLE h = Open(printer);
    out->assign(kDevmodeSize, 0);
    g_script = [&](HWND sheet) {
      EXPECT_TRUE(ZrkvUserShowPage(sheet, kJobPage));
      script(sheet, ZrkvUserCurrentPage(sheet));
      if (ZrkvUserCurrentDialog()) ZrkvUserOk(sheet);
    };
    ZrkvUserQueueScript(RunScript, 0);
    LONG r = DocumentPropertiesW(nullptr, h, W(printer), reinterpret_cast<DEVMODEW*>(out->data()),
                                 in ? reinterpret_cast<DEVMODEW*>(const_cast<BYTE*>(in->data())) : nullptr,
                                 DM_IN_PROMPT | DM_OUT_BUFFER | (in ? DM_IN_BUFFER : 0));
    g_script = nullptr;
    return r;
  }
};

// Leaving the page checks the typed copies and scale: a number out of range keeps the user on
// the page with the range in the message; numbers in range are stored.
TEST_F(JobPageTest, LeavingThePageChecksCopiesAndScale) {
  struct Case {
    int field;
    const char16_t* typed;
    bool accepted;
    const char16_t* message;
  } cases[] = {
      {IDC_JOB_COPIES, u"0", false, u"Copies must be a number from 1 to 999."},
      {IDC_JOB_COPIES, u"1", true, nullptr},
      {IDC_JOB_COPIES, u"999", true, nullptr},
      {IDC_JOB_COPIES, u"1000", false, u"Copies must be a number from 1 to 999."},
      {IDC_JOB_COPIES, u"", false, u"Copies must be a number from 1 to 999."},
      {IDC_JOB_SCALE, u"24", false, u"Scale must be a number from 25 to 400."},
      {IDC_JOB_SCALE, u"25", true, nullptr},
      {IDC_JOB_SCALE, u"400", true, nullptr},
      {IDC_JOB_SCALE, u"401", false, u"Scale must be a number from 25 to 400."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(c.typed)) + " in " + std::to_string(c.field));
    ZrkvUserClearRecords();
    std::vector<BYTE> out;
    bool left = false, focused = false;
    std::vector<BYTE> in = OutputDevmode(kColorPrinter);
    AsDevmode(in).dm.dmFields |= DM_SCALE;
    Prompt(kColorPrinter, [&](HWND sheet, HWND page) {
      SetDlgItemTextW(page, c.field, c.typed);  // pasted: the field's own limit does not apply
      left = ZrkvUserShowPage(sheet, 0) && ZrkvUserCurrentPage(sheet) != page;
      focused = GetFocus() == GetDlgItem(page, c.field);
    }, &out, &in);
    EXPECT_EQ(left, c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(Messages().empty());
      const SHORT stored = c.field == IDC_JOB_COPIES ? AsDevmode(out).dm.dmCopies : AsDevmode(out).dm.dmScale;
      EXPECT_EQ(stored, Number(c.typed));
    } else {
      ASSERT_FALSE(Messages().empty());
      EXPECT_EQ(Messages().front(), c.message);
      EXPECT_TRUE(focused);
    }
  }
}

// The spin controls step the fields with wrap-around; the down arrow of an up-down whose range
// is -1..0 arrives as position 0xFFFF, which is a step down, not a position.
TEST_F(JobPageTest, SpinsWrapAtTheirBounds) {
  struct Case {
    int spin, field;
    const char16_t* start;
    int clicks;  // + up, - down, one at a time
    int expected;
  } cases[] = {
      {IDC_JOB_COPIES_SPIN, IDC_JOB_COPIES, u"999", 1, 1},   {IDC_JOB_COPIES_SPIN, IDC_JOB_COPIES, u"1", -1, 999},
      {IDC_JOB_COPIES_SPIN, IDC_JOB_COPIES, u"5", -2, 3},    {IDC_JOB_COPIES_SPIN, IDC_JOB_COPIES, u"5", 3, 8},
      {IDC_JOB_SCALE_SPIN, IDC_JOB_SCALE, u"400", 1, 25},    {IDC_JOB_SCALE_SPIN, IDC_JOB_SCALE, u"25", -1, 400},
      {IDC_JOB_SCALE_SPIN, IDC_JOB_SCALE, u"100", -1, 99},
  };
  std::vector<BYTE> in = OutputDevmode(kColorPrinter);
  AsDevmode(in).dm.dmFields |= DM_SCALE;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.spin) + " x " + std::to_string(c.clicks));
    std::vector<BYTE> out;
    int shown = -1;
    Prompt(kColorPrinter, [&](HWND, HWND page) {
      SetDlgItemTextW(page, c.field, c.start);
      for (int i = 0; i < (c.clicks < 0 ? -c.clicks : c.clicks); ++i)
        ASSERT_TRUE(ZrkvUserSpin(page, c.spin, c.clicks < 0 ? -1 : 1));
      shown = Number(Text(page, c.field).c_str());
    }, &out, &in);
    EXPECT_EQ(shown, c.expected);
    EXPECT_EQ(c.field == IDC_JOB_COPIES ? AsDevmode(out).dm.dmCopies : AsDevmode(out).dm.dmScale, c.expected)
        << "stored when the page was left";
  }
  EXPECT_EQ(SpinDirection(MAKEWPARAM(SB_THUMBPOSITION, 0xFFFF)), -1);
  EXPECT_EQ(SpinDirection(MAKEWPARAM(SB_THUMBPOSITION, 0)), 1);
  EXPECT_EQ(SpinDirection(MAKEWPARAM(SB_ENDSCROLL, 0xFFFF)), 0);
}

// Duplex prints one copy a sheet side: the page forces one copy and locks the field.
TEST_F(JobPageTest, DuplexForcesOneCopy) {
  SetDeviceOptions(kColorPrinter, 0x8);
  std::vector<BYTE> in = OutputDevmode(kColorPrinter);
  AsDevmode(in).dm.dmCopies = 5;
  AsDevmode(in).dm.dmDuplex = DMDUP_VERTICAL;
  std::vector<BYTE> out;
  bool copiesEnabled = true, collateEnabled = true;
  std::u16string shown;
  Prompt(kColorPrinter, [&](HWND, HWND page) {
    shown = Text(page, IDC_JOB_COPIES);
    copiesEnabled = Enabled(page, IDC_JOB_COPIES);
    collateEnabled = Enabled(page, IDC_JOB_COLLATE);
  }, &out, &in);
  EXPECT_EQ(shown, u"1");
  EXPECT_FALSE(copiesEnabled);
  EXPECT_FALSE(collateEnabled);
  EXPECT_EQ(AsDevmode(out).dm.dmCopies, 1);
  // Simplex keeps the copies.
  AsDevmode(in).dm.dmDuplex = DMDUP_SIMPLEX;
  Prompt(kColorPrinter, [&](HWND, HWND page) { copiesEnabled = Enabled(page, IDC_JOB_COPIES); }, &out, &in);
  EXPECT_TRUE(copiesEnabled);
  EXPECT_EQ(AsDevmode(out).dm.dmCopies, 5);
}

// Proof and secure jobs wait on the printer's disk: without one the job is a normal one and the
// job types cannot be chosen.
TEST_F(JobPageTest, WithoutAHardDiskTheJobIsANormalOne) {
  for (DWORD options : {DWORD(0), DWORD(0x2)}) {
    SCOPED_TRACE(options);
    SetDeviceOptions(kColorPrinter, options);
    std::vector<BYTE> in = OutputDevmode(kColorPrinter);
    AsDevmode(in).priv.JobType = 2;
    AsDevmode(in).priv.JobTypeOption &= ~JOB_OPTION_ASK_PIN;
    std::vector<BYTE> out;
    bool normal = false, secure = false, typesEnabled = false, settingsEnabled = false;
    Prompt(kColorPrinter, [&](HWND, HWND page) {
      normal = Checked(page, IDC_JOB_NORMAL);
      secure = Checked(page, IDC_JOB_SECURE);
      typesEnabled = Enabled(page, IDC_JOB_SECURE);
      settingsEnabled = Enabled(page, IDC_JOB_SECURE_SETTINGS);
    }, &out, &in);
    const bool disk = options != 0;
    EXPECT_EQ(AsDevmode(out).priv.JobType, disk ? 2 : 0);
    EXPECT_EQ(normal, !disk);
    EXPECT_EQ(secure, disk);
    EXPECT_EQ(typesEnabled, disk);
    EXPECT_EQ(settingsEnabled, disk);
  }
}

// Choosing a secure job asks for the PIN while JobTypeOption says so: fewer than four digits are
// refused, "0042" is stored as 42 and shown again as "0042", and once the PIN is given the bit is
// clear and the dialog no longer opens by itself.
TEST_F(JobPageTest, SecureJobAsksForThePinOnce) {
  SetDeviceOptions(kColorPrinter, 0x2);
  std::vector<BYTE> in = OutputDevmode(kColorPrinter);
  AsDevmode(in).priv.JobTypeOption |= JOB_OPTION_ASK_PIN;
  std::vector<std::u16string> messages;
  std::u16string shownAgain = u"?";
  WCHAR mask = 0;
  DialogScript pin;
  pin.act = [&](HWND dialog) {
    if (pin.shown == 1) {
      mask = WCHAR(SendDlgItemMessageW(dialog, IDC_SECURE_PIN, EM_GETPASSWORDCHAR, 0, 0));
      EXPECT_EQ(Text(dialog, IDC_SECURE_PIN), u"") << "a PIN still to be asked for is not shown";
      ASSERT_TRUE(ZrkvUserType(dialog, IDC_SECURE_NAME, u"Quarterly"));
      ASSERT_TRUE(ZrkvUserType(dialog, IDC_SECURE_PIN, u"42"));
      ZrkvUserOk(dialog);
      messages = Messages();
      EXPECT_EQ(ZrkvUserCurrentDialog(), dialog) << "the short PIN ends the dialog";
      ASSERT_TRUE(ZrkvUserType(dialog, IDC_SECURE_PIN, u"A04"));  // the letter is refused
      EXPECT_EQ(Text(dialog, IDC_SECURE_PIN), u"4204") << "at most four digits";
      SetDlgItemTextW(dialog, IDC_SECURE_PIN, u"");
      ASSERT_TRUE(ZrkvUserType(dialog, IDC_SECURE_PIN, u"0042"));
      ZrkvUserOk(dialog);
    } else {
      shownAgain = Text(dialog, IDC_SECURE_PIN);
      ZrkvUserCancel(dialog);
    }
  };
  ZrkvUserSetTemplateScript(nullptr, IDD_SECURE_PRINT, RunDialogScript, reinterpret_cast<LPARAM>(&pin));
  std::vector<BYTE> out;
  bool settings = false;
  Prompt(kColorPrinter, [&](HWND, HWND page) {
    ZrkvUserClearRecords();
    ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_SECURE));
    EXPECT_EQ(pin.shown, 1);
    settings = Enabled(page, IDC_JOB_SECURE_SETTINGS);
    ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_SECURE_SETTINGS));  // shows the stored PIN, cancelled
    ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_PROOF));
    ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_STORED));
  }, &out, &in);
  EXPECT_EQ(mask, u'*');
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], u"The PIN must have four digits.");
  EXPECT_TRUE(settings);
  EXPECT_EQ(pin.shown, 2) << "asked once, then only from the settings button";
  EXPECT_EQ(shownAgain, u"0042");
  const DriverPrivate& p = AsDevmode(out).priv;
  EXPECT_EQ(p.JobPin, 42u);
  EXPECT_EQ(std::u16string(p.SecureJobName), u"Quarterly");
  EXPECT_EQ(p.JobTypeOption & JOB_OPTION_ASK_PIN, 0u);
  EXPECT_EQ(p.JobType, 2);
  EXPECT_NE(p.JobTypeOption & JOB_OPTION_KEEP, 0u) << "the stored job was chosen last";
}

// A cancelled PIN dialog leaves a normal job and absorbs the next choice of another job type;
// choosing the normal job again ends that, and the dialog opens again.
TEST_F(JobPageTest, CancelledPinDialogLeavesANormalJob) {
  SetDeviceOptions(kColorPrinter, 0x2);
  std::vector<BYTE> in = OutputDevmode(kColorPrinter);
  AsDevmode(in).priv.JobTypeOption |= JOB_OPTION_ASK_PIN;
  DialogScript pin;
  pin.act = [](HWND dialog) { ZrkvUserCancel(dialog); };
  ZrkvUserSetTemplateScript(nullptr, IDD_SECURE_PRINT, RunDialogScript, reinterpret_cast<LPARAM>(&pin));
  std::vector<BYTE> out;
  std::vector<int> shownAfter;
  std::vector<bool> normalChecked;
  SHORT typeWhilePending = -1;
  Prompt(kColorPrinter, [&](HWND, HWND page) {
    ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_SECURE));
    shownAfter.push_back(pin.shown);
    normalChecked.push_back(Checked(page, IDC_JOB_NORMAL));
    ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_PROOF));
    shownAfter.push_back(pin.shown);
    normalChecked.push_back(Checked(page, IDC_JOB_NORMAL));
    typeWhilePending = PageContext(page)->Private->JobType;
    ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_NORMAL));
    ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_PROOF));
    shownAfter.push_back(pin.shown);
  }, &out, &in);
  EXPECT_EQ(shownAfter, (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(normalChecked, (std::vector<bool>{true, true}));
  EXPECT_EQ(typeWhilePending, 0) << "the page shows a normal job, and the devmode holds one";
  EXPECT_EQ(AsDevmode(out).priv.JobType, 0);
  EXPECT_NE(AsDevmode(out).priv.JobTypeOption & JOB_OPTION_ASK_PIN, 0u);
}

// The secure-print dialog needs a job name unless the name may stay empty, and its Cancel
// changes nothing it was shown.
TEST_F(JobPageTest, SecurePrintDialogNeedsANameAndCancelKeepsEverything) {
  SetDeviceOptions(kColorPrinter, 0x2);
  std::vector<BYTE> in = OutputDevmode(kColorPrinter);
  DriverPrivate& p = AsDevmode(in).priv;
  p.JobType = 2;
  p.JobTypeOption = JOB_OPTION_KEEP;
  p.JobPin = 1234;
  DialogScript dialog;
  std::vector<std::u16string> messages;
  dialog.act = [&](HWND d) {
    if (dialog.shown == 1) {
      ZrkvUserClick(d, IDC_SECURE_KEEP);
      ZrkvUserClick(d, IDC_SECURE_NAME_OPTIONAL);
      SetDlgItemTextW(d, IDC_SECURE_PIN, u"9");
      ZrkvUserCancel(d);
    } else {
      EXPECT_EQ(Text(d, IDC_SECURE_PIN), u"1234");
      ZrkvUserOk(d);  // no name, and the name may not stay empty
      messages = Messages();
      ZrkvUserClick(d, IDC_SECURE_NAME_OPTIONAL);
      ZrkvUserOk(d);
    }
  };
  ZrkvUserSetTemplateScript(nullptr, IDD_SECURE_PRINT, RunDialogScript, reinterpret_cast<LPARAM>(&dialog));
  std::vector<BYTE> out;
  DWORD optionsAfterCancel = 0;
  Prompt(kColorPrinter, [&](HWND, HWND page) {
    ZrkvUserClearRecords();
    ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_SECURE_SETTINGS));
    optionsAfterCancel = PageContext(page)->Private->JobTypeOption;
    ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_SECURE_SETTINGS));
  }, &out, &in);
  EXPECT_EQ(optionsAfterCancel, DWORD(JOB_OPTION_KEEP));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], u"Please enter a job name.");
  EXPECT_EQ(AsDevmode(out).priv.JobPin, 1234u);
  EXPECT_EQ(AsDevmode(out).priv.JobTypeOption, DWORD(JOB_OPTION_KEEP | JOB_OPTION_NAME_OPTIONAL));
}

// The advanced dialog works on copies: OK stores them, Cancel stores nothing, not even what its
// sliders stored as they moved. Its service switch shows only with Ctrl, Alt and Shift held.
TEST_F(JobPageTest, AdvancedDialogStoresOnlyWhenConfirmed) {
  std::vector<BYTE> in = OutputDevmode(kColorPrinter);
  DriverPrivate& p = AsDevmode(in).priv;
  p.OverPrint = 0;
  p.DetailFlags = 0;
  p.ImageThinOut = 50;
  p.PrDensity = -2;
  for (bool confirm : {false, true}) {
    SCOPED_TRACE(confirm);
    DialogScript advanced;
    bool service = true;
    advanced.act = [&](HWND d) {
      service = Visible(d, IDC_ADV_HIDDEN_SWITCH);
      ZrkvUserClick(d, IDC_ADV_OVERPRINT);
      ZrkvUserClick(d, IDC_ADV_SPOOL_RAW);  // ticked while the bit is clear
      ZrkvUserClick(d, IDC_ADV_DENSITY_ON);
      ZrkvUserScroll(d, IDC_ADV_THIN_OUT, TB_BOTTOM, 0);
      if (confirm)
        ZrkvUserOk(d);
      else
        ZrkvUserCancel(d);
    };
    ZrkvUserSetTemplateScript(nullptr, IDD_ADVANCED, RunDialogScript, reinterpret_cast<LPARAM>(&advanced));
    std::vector<BYTE> out;
    Prompt(kColorPrinter, [&](HWND, HWND page) { ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_ADVANCED)); }, &out, &in);
    ASSERT_EQ(advanced.shown, 1);
    EXPECT_FALSE(service);
    const DriverPrivate& q = AsDevmode(out).priv;
    EXPECT_EQ(q.OverPrint, confirm ? 1 : 0);
    EXPECT_EQ(q.DetailFlags, confirm ? 0x8000 : 0);
    EXPECT_EQ(q.ImageThinOut, confirm ? 100 : 50);
    EXPECT_EQ(q.PrDensity, confirm ? 2 : -2) << "the sign is the on/off state";
  }
  // Held keys show the service switch, which sets detail bit 0x2.
  for (int key : {VK_CONTROL, VK_MENU, VK_SHIFT}) ZrkvUserSetKeyDown(key, TRUE);
  DialogScript advanced;
  bool service = false;
  advanced.act = [&](HWND d) {
    service = Visible(d, IDC_ADV_HIDDEN_SWITCH) && Enabled(d, IDC_ADV_HIDDEN_SWITCH);
    ZrkvUserClick(d, IDC_ADV_HIDDEN_SWITCH);
    ZrkvUserOk(d);
  };
  ZrkvUserSetTemplateScript(nullptr, IDD_ADVANCED, RunDialogScript, reinterpret_cast<LPARAM>(&advanced));
  std::vector<BYTE> out;
  Prompt(kColorPrinter, [&](HWND, HWND page) { ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_ADVANCED)); }, &out, &in);
  EXPECT_TRUE(service);
  EXPECT_EQ(AsDevmode(out).priv.DetailFlags & 0x2, 0x2);
}

// The fonts button opens the font-substitution dialog on the sheet's context: its face list is
// there and filled.
TEST_F(JobPageTest, FontsButtonOpensTheFontSubstitutionDialog) {
  DialogScript fonts;
  LRESULT faces = -1;
  fonts.act = [&](HWND d) {
    faces = SendDlgItemMessageW(d, 1622, LB_GETCOUNT, 0, 0);
    ZrkvUserCancel(d);
  };
  ZrkvUserSetTemplateScript(nullptr, 1600, RunDialogScript, reinterpret_cast<LPARAM>(&fonts));
  std::vector<BYTE> out;
  Prompt(kColorPrinter, [&](HWND, HWND page) { ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_FONTS)); }, &out);
  EXPECT_EQ(fonts.shown, 1);
  EXPECT_GE(faces, 0);
}

// The overlay button opens the overlay dialog on the sheet's list, read from the machine's
// ZRKV.INI when the sheet opened: an overlay chosen there and the switch turned on reach the
// devmode the sheet gives back.
TEST_F(JobPageTest, OverlayButtonChoosesOverlaysForTheDocument) {
  WCHAR folder[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder), S_OK);
  const std::u16string ini = std::u16string(folder) + u"\\ZRKV\\ZRKV.INI";
  ASSERT_TRUE(WritePrivateProfileStringW(u"Defined Overlay", u"4", u"Letterhead!12,!0!", ini.c_str()));
  DialogScript overlay;
  overlay.act = [&](HWND d) {
    ASSERT_EQ(SendDlgItemMessageW(d, 1321, LVM_GETITEMCOUNT, 0, 0), 1);
    ASSERT_TRUE(ZrkvUserSelect(d, 1321, 0));
    ASSERT_TRUE(ZrkvUserClick(d, 1313));
    ASSERT_TRUE(ZrkvUserClick(d, 1310));
    ZrkvUserOk(d);
  };
  ZrkvUserSetTemplateScript(nullptr, 1300, RunDialogScript, reinterpret_cast<LPARAM>(&overlay));
  std::vector<BYTE> out;
  Prompt(kColorPrinter, [&](HWND, HWND page) { ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_OVERLAY)); }, &out);
  EXPECT_EQ(overlay.shown, 1);
  EXPECT_EQ(AsDevmode(out).priv.OverlayIds[0], 4u);
  EXPECT_EQ(AsDevmode(out).priv.OverlayIds[1], 0u);
  EXPECT_EQ(AsDevmode(out).priv.Select832, 1);
}

// The special colour mode and the colour density correction do not print together: switching
// the mode on while density is on needs the conflict dialog's consent, which turns density off.
TEST_F(JobPageTest, SpecialColourWithDensityNeedsConsent) {
  std::vector<BYTE> in = OutputDevmode(kColorPrinter);
  AsDevmode(in).priv.SuperColor = 0;
  for (int density : {1, 0}) {
    for (bool consent : {false, true}) {
      SCOPED_TRACE(std::to_string(density) + (consent ? " consent" : " refusal"));
      AsDevmode(in).priv.ColorDensity = SHORT(density);
      DialogScript conflict;
      conflict.act = [&](HWND d) {
        if (consent)
          ZrkvUserOk(d);
        else
          ZrkvUserCancel(d);
      };
      ZrkvUserSetTemplateScript(nullptr, IDD_CONFLICT, RunDialogScript, reinterpret_cast<LPARAM>(&conflict));
      std::vector<BYTE> out;
      bool shown = false, checked = false;
      Prompt(kColorPrinter, [&](HWND, HWND page) {
        shown = Visible(page, IDC_JOB_SUPER_COLOR);
        ZrkvUserClick(page, IDC_JOB_SUPER_COLOR);
        checked = Checked(page, IDC_JOB_SUPER_COLOR);
      }, &out, &in);
      ASSERT_TRUE(shown);
      const bool on = density == 0 || consent;
      EXPECT_EQ(conflict.shown, density);
      EXPECT_EQ(checked, on);
      EXPECT_EQ(AsDevmode(out).priv.SuperColor, on ? 1 : 0);
      EXPECT_EQ(AsDevmode(out).priv.ColorDensity, density && !consent ? 1 : 0);
    }
  }
  // The mono model offers no special colour mode.
  std::vector<BYTE> out;
  bool shown = true;
  Prompt(kMonoPrinter, [&](HWND, HWND page) { shown = Visible(page, IDC_JOB_SUPER_COLOR); }, &out);
  EXPECT_FALSE(shown);
}

// The job-information button opens the module the capability file names, with the page and the
// printer's name; a name that is not a plain file name is not loaded and hides the button.
TEST_F(JobPageTest, JobInformationModuleGetsThePageAndThePrinter) {
  std::vector<BYTE> out;
  HWND jobPage = nullptr;
  bool shown = false;
  Prompt(kColorPrinter, [&](HWND, HWND page) {
    jobPage = page;
    shown = Visible(page, IDC_JOB_INFORMATION);
    ZrkvUserClick(page, IDC_JOB_INFORMATION);
  }, &out);
  EXPECT_TRUE(shown);
  char expected[128];
  snprintf(expected, sizeof expected, "JobInfoWMK_SettingW window=%p printer=Colour printer\n",
           static_cast<void*>(jobPage));
  EXPECT_EQ(ZrkvTestLog("jobinfo", true), expected);

  for (const char* name : {"..\\ZRJOBWMK.DLL", "C:\\Windows\\ZRJOBWMK.DLL", "MISSING.DLL"}) {
    SCOPED_TRACE(name);
    root_.WriteFile("C/Windows/ZRJOBWMK.DLL", ReadHostFile(zrkv_test::Joined({ZRKV_MODULE_DIR, "/ZRJOBWMK.DLL"})));
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZVMODELS.CAP"}),
                    std::string("[Capability]\r\nZordata NV C3520=C\r\n[C]\r\nSuperColor=1\r\nJobInfoWMK=") + name +
                        "\r\n");
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZVMODELS.CAP");
    Prompt(kColorPrinter, [&](HWND, HWND page) {
      shown = Visible(page, IDC_JOB_INFORMATION);
      EXPECT_EQ(CallJobInfoSetting(page, PageContext(page)->Printer, PageContext(page)->Private->ModelName), 0);
    }, &out);
    EXPECT_FALSE(shown);
    EXPECT_EQ(ZrkvTestLog("jobinfo", true), "");
  }
}

// The PIN travels in the devmode, since the job header sends it, but is written to no file: not
// to ZRKV.INI, not to a saved setting.
TEST_F(JobPageTest, ThePinStaysInTheDevmodeAndOutOfEveryFile) {
  SetDeviceOptions(kColorPrinter, 0x2);
  std::vector<BYTE> in = OutputDevmode(kColorPrinter);
  AsDevmode(in).priv.JobTypeOption |= JOB_OPTION_ASK_PIN;
  DialogScript pin;
  pin.act = [](HWND d) {
    ZrkvUserType(d, IDC_SECURE_NAME, u"Payroll");
    ZrkvUserType(d, IDC_SECURE_PIN, u"4711");
    ZrkvUserOk(d);
  };
  ZrkvUserSetTemplateScript(nullptr, IDD_SECURE_PRINT, RunDialogScript, reinterpret_cast<LPARAM>(&pin));
  DialogScript name;
  name.act = [](HWND d) {
    ZrkvUserType(d, IDC_SETTING_NAME_EDIT, u"Secure set");
    ZrkvUserOk(d);
  };
  ZrkvUserSetTemplateScript(nullptr, IDD_SETTING_NAME, RunDialogScript, reinterpret_cast<LPARAM>(&name));
  std::vector<BYTE> out;
  Prompt(kColorPrinter, [&](HWND sheet, HWND page) {
    ASSERT_TRUE(ZrkvUserClick(page, IDC_JOB_SECURE));
    ASSERT_TRUE(ZrkvUserShowPage(sheet, 0));
    ASSERT_TRUE(ZrkvUserClick(ZrkvUserCurrentPage(sheet), 142));  // save the settings
  }, &out, &in);
  ASSERT_EQ(pin.shown, 1);
  ASSERT_EQ(name.shown, 1);
  EXPECT_EQ(AsDevmode(out).priv.JobPin, 4711u);

  const DWORD pinValue = 4711;
  const std::string needles[] = {"4711", std::string("4\0" "7\0" "1\0" "1\0", 8),
                                 std::string(reinterpret_cast<const char*>(&pinValue), 4)};
  int files = 0;
  bool settingFile = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.host())) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    // The driver's own files and the registry's store (which keeps the printer's devmodes) are
    // not the user's files.
    if (path.find("spool/drivers") != std::string::npos || path.find("System32") != std::string::npos) continue;
    const std::string bytes = ReadHostFile(path);
    if (path.find(".db") != std::string::npos) continue;
    ++files;
    if (bytes.size() == 4398) settingFile = true;
    for (const std::string& needle : needles) EXPECT_EQ(bytes.find(needle), std::string::npos) << path;
  }
  EXPECT_TRUE(settingFile) << "the saved setting was written";
  EXPECT_GT(files, 1);
}

// The quality radios come in the group that fits the number of qualities the model offers;
// each radio shown stands for one of the model's quality indices, best first, carries that
// index's name and stores it (as the model's default has it: an index or a resolution). An index
// the model lacks (the monochrome model has no -4) has no radio.
TEST_F(JobPageTest, QualityRadiosAreTheModelsQualitiesByTheirNames) {
  HMODULE strings = LoadLibraryExW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKVSENU.DLL", nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(strings, nullptr);
  auto name = [&](SHORT index) {
    WCHAR text[64] = {};
    LoadStringW(strings, UINT(10800 + index + 4), text, 64);
    return std::u16string(text);
  };
  struct Case {
    const char16_t* printer;
    std::vector<int> radios;
    std::vector<SHORT> indices;
  } cases[] = {{kColorPrinter, {215, 216, 217, 218}, {-4, -3, -2, -1}}, {kMonoPrinter, {212, 213, 214}, {-3, -2, -1}}};
  for (const Case& c : cases) {
    for (size_t k = 0; k < c.radios.size(); ++k) {
      SCOPED_TRACE(std::string(reinterpret_cast<const char*>(c.printer)) + " radio " + std::to_string(c.radios[k]));
      std::vector<BYTE> out;
      std::vector<int> shown;
      std::vector<std::u16string> captions;
      bool chosen = false;
      Prompt(c.printer, [&](HWND, HWND page) {
        for (int id : {212, 213, 214, 215, 216, 217, 218, 236, 237})
          if (Visible(page, id)) {
            shown.push_back(id);
            WCHAR text[64] = {};
            GetDlgItemTextW(page, id, text, 64);
            captions.push_back(text);
          }
        ASSERT_TRUE(ZrkvUserClick(page, c.radios[k]));
        chosen = Checked(page, c.radios[k]);
      }, &out);
      EXPECT_EQ(shown, c.radios);
      ASSERT_EQ(captions.size(), c.indices.size());
      for (size_t i = 0; i < captions.size(); ++i) {
        EXPECT_FALSE(captions[i].empty());
        EXPECT_EQ(captions[i], name(c.indices[i])) << "radio " << c.radios[i];
      }
      EXPECT_TRUE(chosen);
      const DriverDevmode& dm = AsDevmode(out);
      EXPECT_EQ(dm.priv.UiQuality, c.indices[k]);
      if (dm.dm.dmPrintQuality < 0)
        EXPECT_EQ(dm.dm.dmPrintQuality, c.indices[k]);
      else
        EXPECT_GE(dm.dm.dmPrintQuality, 300);
    }
  }
  FreeLibrary(strings);
}

// Output bin and finishing pass the conflict check with their trigger words: a refused bin puts
// the list back; finishing on the long edge turns a short-edge duplex and binding to that edge.
TEST_F(JobPageTest, BinAndFinishingChangesAreCheckedAndMoveTheBinding) {
  SetDeviceOptions(kColorPrinter, 0x1 | 0x8);
  std::vector<BYTE> in = OutputDevmode(kColorPrinter);
  AsDevmode(in).dm.dmDuplex = DMDUP_HORIZONTAL;
  AsDevmode(in).priv.BindArea = AsDevmode(in).priv.BindAreaNup = 18;
  AsDevmode(in).priv.FinisherOptions = 0;
  AsDevmode(in).priv.OutputBin = 0;
  std::vector<BYTE> out;
  DWORD binTrigger = 0, finishTrigger = 0;
  LPARAM longEdge = 0, binShown = -1;
  std::vector<LPARAM> bins;
  DialogScript conflict;
  // The bin is refused; the finishing is accepted with the fixes the dialog offers.
  conflict.act = [&](HWND d) {
    if (conflict.shown == 1)
      ZrkvUserCancel(d);
    else
      ZrkvUserOk(d);
  };
  ZrkvUserSetTemplateScript(nullptr, IDD_CONFLICT, RunDialogScript, reinterpret_cast<LPARAM>(&conflict));
  Prompt(kColorPrinter, [&](HWND, HWND page) {
    for (int i = 0; i < int(SendDlgItemMessageW(page, IDC_JOB_OUTPUT_BIN, CB_GETCOUNT, 0, 0)); ++i)
      bins.push_back(SendDlgItemMessageW(page, IDC_JOB_OUTPUT_BIN, CB_GETITEMDATA, WPARAM(i), 0));
    ASSERT_TRUE(Visible(page, IDC_JOB_FINISHER));
    ASSERT_TRUE(ZrkvUserSelect(page, IDC_JOB_OUTPUT_BIN, 1));  // the finisher's bin: A4 does not go there
    binTrigger = PageContext(page)->ConflictTrigger;
    binShown = SendDlgItemMessageW(page, IDC_JOB_OUTPUT_BIN, CB_GETITEMDATA,
                                   WPARAM(SendDlgItemMessageW(page, IDC_JOB_OUTPUT_BIN, CB_GETCURSEL, 0, 0)), 0);
    longEdge = SendDlgItemMessageW(page, IDC_JOB_FINISHER, CB_GETITEMDATA, 3, 0);
    ASSERT_TRUE(ZrkvUserSelect(page, IDC_JOB_FINISHER, 3));
    finishTrigger = PageContext(page)->ConflictTrigger;
  }, &out, &in);
  EXPECT_EQ(bins, (std::vector<LPARAM>{0, 17, 18})) << "the finisher's bins";
  EXPECT_EQ(conflict.shown, 2);
  EXPECT_EQ(binTrigger, (17u << 16) | CONFLICT_TRIGGER_OUTPUT_BIN);
  EXPECT_EQ(binShown, 0) << "the refused bin is put back";
  EXPECT_EQ(finishTrigger, (3u << 16) | CONFLICT_TRIGGER_FINISHING);
  const DriverDevmode& dm = AsDevmode(out);
  EXPECT_EQ(dm.priv.OutputBin, 18) << "finishing needs a finisher bin: the accepted fix";
  EXPECT_EQ(LPARAM(dm.priv.FinisherOptions), longEdge);
  EXPECT_NE(dm.priv.FinisherOptions & 0x1110000u, 0u);
  EXPECT_EQ(dm.dm.dmDuplex, DMDUP_VERTICAL);
  EXPECT_EQ(dm.priv.BindArea, 17);
}

// Help on a control names its topic; the job-information button opens that module's own help
// file, and the logo has none.
TEST_F(JobPageTest, HelpNamesEachControlsTopic) {
  struct Case {
    int control;
    ULONG_PTR command, context;
  } cases[] = {{IDC_JOB_COPIES, HELP_WM_HELP, 5165},     {IDC_JOB_NORMAL, HELP_WM_HELP, 5163},
               {IDC_JOB_SUPER_COLOR, HELP_WM_HELP, 5178}, {IDC_JOB_TONER_OFF, HELP_WM_HELP, 5161},
               {IDC_JOB_NO_SCALING, HELP_WM_HELP, 5169},  {IDC_JOB_DEFAULTS, HELP_WM_HELP, 5027},
               {IDC_JOB_INFORMATION, HELP_CONTENTS, 0}};
  std::vector<BYTE> out;
  std::vector<ZRKV_USER_CALL> calls;
  DWORD logoCalls = 1;
  Prompt(kColorPrinter, [&](HWND, HWND page) {
    for (const Case& c : cases) {
      ZrkvUserClearRecords();
      ZrkvUserHelp(page, c.control);
      ZRKV_USER_CALL call{};
      ZrkvUserGetCall(u"WinHelpW", 0, &call);
      calls.push_back(call);
    }
    ZrkvUserClearRecords();
    ZrkvUserHelp(page, IDC_JOB_LOGO);
    logoCalls = ZrkvUserCallCount(u"WinHelpW");
  }, &out);
  ASSERT_EQ(calls.size(), std::size(cases));
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(cases[i].control);
    EXPECT_EQ(calls[i].Values[0], cases[i].command);
    if (cases[i].command == HELP_WM_HELP) { EXPECT_EQ(calls[i].Values[1], cases[i].context); }
  }
  const std::u16string file(calls.back().Text);
  EXPECT_EQ(file.substr(file.size() - 12), u"ZRJOBWMK.HLP");
  EXPECT_EQ(logoCalls, 0u);
}

// The number warning's format comes from the string module: only its "%s" take the texts, and
// one more "%s" than there are texts, or any other directive, is shown as it stands.
TEST(JobPageTextTest, FormatFillsOnlyItsTexts) {
  const LPCWSTR args[3] = {u"Copies", u"1", u"999"};
  WCHAR out[64];
  FillTextFormat(u"%s: %s-%s", args, 3, out, 64);
  EXPECT_EQ(std::u16string(out), u"Copies: 1-999");
  FillTextFormat(u"%s %d %n %s%s%s!", args, 3, out, 64);
  EXPECT_EQ(std::u16string(out), u"Copies %d %n 1999%s!");
  FillTextFormat(u"%s and more", args, 3, out, 8);
  EXPECT_EQ(std::u16string(out), u"Copies ");
}

}  // namespace
