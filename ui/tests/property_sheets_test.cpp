// The document and device sheets as the common property-sheet UI shows them through
// DocumentPropertiesW and PrinterPropertiesW.
#include <prsht.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <span>
#include <thread>

#include "devmode.h"
#include "interface_fixture.h"
#include <zrkv/locale.h>

namespace ui_test {
namespace {

// RunScript is a plain callback and cannot capture, so a test's lambda reaches the sheet through
// this global. Set it before the call that opens the sheet and clear it afterwards, because the
// lambdas hold references to the test's locals.
std::function<void(HWND)> g_script;
void CALLBACK RunScript(HWND sheet, LPARAM) {
  if (g_script) g_script(sheet);
}

// The values the sheet's module passed with CPSFUNC_SET_RESULT, in order.
std::vector<ULONG_PTR> ReportedResults() {
  // The records are read by index until ZrkvUserGetCall finds no further one. Values[0] holds the
  // CPSFUNC_ code and Values[2] the result passed with it.
  std::vector<ULONG_PTR> results;
  ZRKV_USER_CALL call;
  for (DWORD i = 0; ZrkvUserGetCall(u"ComPropSheet", i, &call); ++i)
    if (call.Values[0] == CPSFUNC_SET_RESULT) results.push_back(call.Values[2]);
  return results;
}

std::u16string WindowText(HWND hwnd) {
  // The zeroed buffer makes a window without text, or a failed call, come back as an empty string.
  // Text beyond 127 characters is cut.
  WCHAR text[128] = {};
  GetWindowTextW(hwnd, text, 128);
  return std::u16string(text);
}

class PropertySheetsTest : public InterfaceFixture {
 protected:
  // Runs the document sheet without an input devmode and returns what DocumentPropertiesW returns.
  // The script has to be queued before the call, since the call does not come back until the sheet
  // is closed, and the script is what closes it. The output starts zeroed, so whatever is in it
  // afterwards was written by the call.
  LONG Prompt(const char16_t* printer, std::function<void(HWND)> script, std::vector<BYTE>* out) {
    HANDLE h = Open(printer);
    out->assign(kDevmodeSize, 0);
    g_script = std::move(script);
    ZrkvUserQueueScript(RunScript, 0);
    LONG r = DocumentPropertiesW(nullptr, h, W(printer), reinterpret_cast<DEVMODEW*>(out->data()), nullptr,
                                 DM_IN_PROMPT | DM_OUT_BUFFER);
    g_script = nullptr;
    return r;
  }
};

TEST_F(PropertySheetsTest, DocumentSheetShowsItsPagesAndOkFillsTheOutput) {
  std::vector<std::u16string> titles;
  std::vector<BYTE> out;
  // The script walks pages 0 to 2 while the sheet is open and then presses OK. The fourth page is
  // not opened here; it shows up as the page count of 4 in the recorded call.
  LONG r = Prompt(kColorPrinter, [&](HWND sheet) {
    for (int i = 0; i < 3; ++i) {
      ZrkvUserShowPage(sheet, i);
      titles.push_back(WindowText(ZrkvUserCurrentPage(sheet)));
    }
    ZrkvUserOk(sheet);
  }, &out);
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(titles, (std::vector<std::u16string>{u"Paper", u"Job Options", u"Image"}));
  ZRKV_USER_CALL call;
  ASSERT_TRUE(ZrkvUserGetCall(u"CommonPropertySheetUIW", 0, &call));
  EXPECT_EQ(call.Values[0], ULONG_PTR(PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE));
  EXPECT_EQ(call.Values[1], 13u);
  EXPECT_EQ(call.Values[2], 4u) << "the model's support page";
  const auto& dm = *reinterpret_cast<const DriverDevmode*>(out.data());
  // 220 bytes is the public DEVMODEW and 1512 the driver's private part behind it, 1732 bytes
  // together.
  EXPECT_EQ(dm.dm.dmSize, 220);
  EXPECT_EQ(dm.dm.dmDriverExtra, 1512);
  EXPECT_EQ(std::u16string(dm.priv.ModelName), kColorModel);
  EXPECT_EQ(ReportedResults().back(), 1u);
}

// Four pages are expected when both keys are there and AskZorRES is a bare file name. A missing
// key, or a name with a directory in it, leaves the three ordinary pages.
TEST_F(PropertySheetsTest, SupportPageNeedsBothKeysAndAPlainModuleName) {
  struct Case {
    const char* keys;
    DWORD pages;
  } cases[] = {
      {"AskZorURL=https://support.example/\r\nAskZorRES=ZRKVASK.DLL\r\n", 4},
      {"AskZorRES=ZRKVASK.DLL\r\n", 3},
      {"AskZorURL=https://support.example/\r\n", 3},
      {"AskZorURL=https://support.example/\r\nAskZorRES=..\\ZRKVASK.DLL\r\n", 3},
      {"AskZorURL=https://support.example/\r\nAskZorRES=C:\\Windows\\ZRKVASK.DLL\r\n", 3},
  };
  // The module also exists in C:\Windows, so the case with the absolute path names a real file.
  // Its page is therefore missing because of the path in the name, not because there is nothing to
  // load.
  root_.WriteFile("C/Windows/ZRKVASK.DLL", ReadHostFile(zrkv_test::Joined({ZRKV_MODULE_DIR, "/ZRKVASK.DLL"})));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    root_.WriteFile(zrkv_test::Joined({kDriverDir, "ZVMODELS.CAP"}),
                    std::string("[Capability]\r\nZordata NV M2210=M\r\n[M]\r\n") + c.keys);
    // With all arguments null this call flushes the profile cache. ZVMODELS.CAP was just rewritten
    // behind the profile functions, which might otherwise answer with the previous case's keys.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZVMODELS.CAP");
    // Clearing the records makes index 0 below the sheet of this round and not that of the first.
    ZrkvUserClearRecords();
    std::u16string last;
    std::vector<BYTE> out;
    Prompt(kMonoPrinter, [&](HWND sheet) {
      // Shows the last page expected: index 3 for four pages, titled Support, or index 2 for three
      // pages, titled Image.
      ZrkvUserShowPage(sheet, int(c.pages) - 1);
      last = WindowText(ZrkvUserCurrentPage(sheet));
      ZrkvUserCancel(sheet);
    }, &out);
    ZRKV_USER_CALL call;
    ASSERT_TRUE(ZrkvUserGetCall(u"CommonPropertySheetUIW", 0, &call));
    EXPECT_EQ(call.Values[2], ULONG_PTR(c.pages));
    EXPECT_EQ(last, c.pages == 4 ? u"Support" : u"Image");
  }
}

// The support module's page speaks the user's language.
TEST_F(PropertySheetsTest, SupportPageIsInTheUsersLanguage) {
  for (auto [language, button] : {std::pair{LANGID(0x0409), u"&Open the support site"},
                                  std::pair{LANGID(0x0407), u"&Support-Website öffnen"}}) {
    SCOPED_TRACE(language);
    // Only the first argument changes between the rounds, so the German button text has to follow
    // from that one.
    ZrkvSetLanguage(language, 0x0409);
    std::u16string shown;
    std::vector<BYTE> out;
    Prompt(kColorPrinter, [&](HWND sheet) {
      // A failed ASSERT leaves the lambda, not the test. The text then stays empty and the
      // comparison after the sheet fails as well.
      ASSERT_TRUE(ZrkvUserShowPage(sheet, 3));
      shown = WindowText(GetDlgItem(ZrkvUserCurrentPage(sheet), 1002));
      ZrkvUserCancel(sheet);
    }, &out);
    EXPECT_EQ(shown, button);
  }
  // The last round left German set; English is put back for whatever runs next.
  ZrkvSetLanguage(0x0409, 0x0409);
}

// Applying a page hands the caller the devmode before the colour-matching commands are settled
// (here: dropped, as the colour mode loads none); the sheet's confirmation then carries them.
TEST_F(PropertySheetsTest, ApplyFillsTheOutputBeforeColourMatchingAndConfirmationCarriesIt) {
  // Prompt passes no input devmode, so this test makes the call itself with DM_IN_BUFFER. The
  // input carries three command bytes that the final output must no longer have.
  std::vector<BYTE> in = OutputDevmode(kColorPrinter);
  auto& caller = *reinterpret_cast<DriverDevmode*>(in.data());
  const BYTE commands[3] = {0x1B, 0x41, 0x42};
  std::memcpy(caller.priv.ColorMatchCmdA, commands, 3);
  // The check byte follows the commands, at index 3, and the length does not count it: four bytes
  // are stored, but the length is 3.
  caller.priv.ColorMatchCmdA[3] = ColorMatchCheckByte(std::span<const BYTE>(commands, 3));
  caller.priv.ColorMatchCmdALength = 3;
  HANDLE h = Open(kColorPrinter);
  std::vector<BYTE> out(kDevmodeSize, 0);
  // Neither expected value is -1, so a script that never ran cannot pass for an apply.
  SHORT afterApply = -1;
  g_script = [&](HWND sheet) {
    HWND page = ZrkvUserCurrentPage(sheet);
    PSHNOTIFY apply = {{sheet, 0, UINT(PSN_APPLY)}, 0};
    // SendMessageW returns once the page has handled the notification, so the output can be read
    // on the next line while the sheet is still open. It holds length 3 there, and 0 after OK.
    SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&apply));
    afterApply = reinterpret_cast<const DriverDevmode*>(out.data())->priv.ColorMatchCmdALength;
    ZrkvUserOk(sheet);
  };
  ZrkvUserQueueScript(RunScript, 0);
  LONG r = DocumentPropertiesW(nullptr, h, W(kColorPrinter), reinterpret_cast<DEVMODEW*>(out.data()),
                               reinterpret_cast<DEVMODEW*>(in.data()), DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER);
  g_script = nullptr;
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(afterApply, 3) << "the caller's devmode was filled after the commands were settled";
  EXPECT_EQ(reinterpret_cast<const DriverDevmode*>(out.data())->priv.ColorMatchCmdALength, 0);
}

TEST_F(PropertySheetsTest, EveryEntryPointOfTheModuleIsExported) {
  // EXPECT instead of ASSERT lets the loop go on, so one run names each missing export.
  for (const char* name :
       {"DllMain", "DrvDocumentPropertySheets", "DrvDevicePropertySheets", "DrvDeviceCapabilities",
        "DrvConvertDevMode", "DrvDriverEvent", "DrvPrinterEvent", "DrvUpgradePrinter", "DevQueryPrintEx",
        "DrvQueryJobAttributes", "DrvDocumentEvent", "MemBmpWndProc", "RgnSelectWndProc", "WatermarkProc",
        "LayoutPreviewProc", "SetupDlgProc", "JobOptionDlgProc", "AdvancedDlgProc", "ImageDlgProc", "WatermarkDlg",
        "FontDlgProc", "OverlayDlgProc", "DialogDm_POSCustom", "AboutDlgProc", "DialogDm_FreeSize",
        "DialogDm_UdefPaper"})
    EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
}

// OK hands the caller no more than its buffer holds, and a caller's devmode the settings cannot
// be copied to fails the request as it fails without UI, before any sheet shows.
TEST_F(PropertySheetsTest, OkKeepsToTheCallersBufferAndAnUnusableCallerDevmodeFails) {
  HANDLE h = Open(kColorPrinter);
  {
    // 300 bytes hold the 220 public ones and 80 of the private part, so the devmode has to be cut
    // short.
    const DWORD room = 300;
    // The buffer is larger than the size given in the header, and its 0xCD filling shows a write
    // past byte 299 without leaving the vector.
    std::vector<BYTE> buffer(kDevmodeSize + 64, 0xCD);
    // DocumentPropertiesW has no parameter for the size of the output, so the sheet is opened
    // through CommonPropertySheetUIW with a header that states it.
    DOCUMENTPROPERTYHEADER header{sizeof header, 0, h, W(kColorPrinter), nullptr,
                                  reinterpret_cast<DEVMODEW*>(buffer.data()), room, DM_IN_PROMPT | DM_OUT_BUFFER};
    g_script = [](HWND sheet) { ZrkvUserOk(sheet); };
    ZrkvUserQueueScript(RunScript, 0);
    DWORD result = 0;
    EXPECT_EQ(CommonPropertySheetUIW(nullptr, documentSheets_, reinterpret_cast<LPARAM>(&header), &result), CPSUI_OK);
    g_script = nullptr;
    for (size_t i = room; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCD) << i;
    auto* dm = reinterpret_cast<DEVMODEW*>(buffer.data());
    EXPECT_EQ(dm->dmSize, 220);
    // The shortened devmode must describe itself truthfully: dmSize stays 220 and dmDriverExtra
    // shrinks to 80, which adds up to the 300 bytes of room.
    EXPECT_EQ(DWORD(dm->dmSize) + dm->dmDriverExtra, room);
  }
  // None of these sizes reaches the dmSize field, which lies at offset 68 behind the 64-byte
  // device name and two version words. The 68 case also states the full private size, so there the
  // public size alone is wrong.
  for (WORD size : {WORD(0), WORD(20), WORD(68)}) {
    SCOPED_TRACE(size);
    std::vector<BYTE> in = OutputDevmode(kColorPrinter);
    reinterpret_cast<DEVMODEW*>(in.data())->dmSize = size;
    if (size == 68) reinterpret_cast<DEVMODEW*>(in.data())->dmDriverExtra = 1512;
    std::vector<BYTE> out(kDevmodeSize, 0);
    // A sheet that showed would be cancelled (no script), which is no failure either.
    EXPECT_LT(DocumentPropertiesW(nullptr, h, W(kColorPrinter), reinterpret_cast<DEVMODEW*>(out.data()),
                                  reinterpret_cast<DEVMODEW*>(in.data()), DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER),
              0);
    EXPECT_EQ(DocumentPropertiesW(nullptr, h, W(kColorPrinter), reinterpret_cast<DEVMODEW*>(out.data()),
                                  reinterpret_cast<DEVMODEW*>(in.data()), DM_IN_BUFFER | DM_OUT_BUFFER),
              -1)
        << "the request without UI";
  }
}

// Whether the sheet's Help button serves each page (the page asked for help), in page order.
std::vector<bool> HelpPerPage(const char16_t* printer, bool device) {
  std::vector<bool> help;
  g_script = [&](HWND sheet) {
    // The loop has no bound of its own. Page 0 is the one the sheet opens with, and showing an
    // index past the last page fails and ends it: four pages give four entries, and index 4 stops.
    for (int i = 0;; ++i) {
      if (i > 0 && !ZrkvUserShowPage(sheet, i)) break;
      HWND button = GetDlgItem(sheet, IDHELP);
      // A sheet without a Help button counts the same as one whose button is disabled.
      help.push_back(button && IsWindowEnabled(button));
      if (device) break;
    }
    ZrkvUserCancel(sheet);
  };
  ZrkvUserQueueScript(RunScript, 0);
  // This is a free function without the fixture's Open, so it opens and closes its own handle.
  HANDLE h = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  EXPECT_TRUE(OpenPrinterW(W(printer), &h, &defaults));
  if (device) {
    PrinterPropertiesW(nullptr, h);
  } else {
    std::vector<BYTE> out(kDevmodeSize);
    DocumentPropertiesW(nullptr, h, W(printer), reinterpret_cast<DEVMODEW*>(out.data()), nullptr,
                        DM_IN_PROMPT | DM_OUT_BUFFER);
  }
  ClosePrinter(h);
  g_script = nullptr;
  return help;
}

TEST_F(PropertySheetsTest, DocumentPagesOfferHelpWhileHelpIsAvailableAndTheDevicePageNever) {
  // Comparing whole vectors also checks the number of pages, four here and one for the device
  // sheet.
  EXPECT_EQ(HelpPerPage(kColorPrinter, false), (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(HelpPerPage(kColorPrinter, true), std::vector<bool>{false});
}

// A help viewer that cannot show the driver's help turns help off when the DLL starts.
class WithoutHelpTest : public PropertySheetsTest {
 protected:
  void SetUp() override {
    // Help is settled when the DLL starts, so a copy already in the process would not notice the
    // file written below. Skipping returns before that file is written and before the base SetUp
    // runs.
    if (GetModuleHandleW(u"ZRKV_UI.DLL")) GTEST_SKIP() << "ZRKV_UI.DLL was loaded earlier in this process";
    root_.WriteFile("C/Windows/WINHLP32.EXE", ReadHostFile(ZRKV_TEST_WINHELP6));
    PropertySheetsTest::SetUp();
  }
};

TEST_F(WithoutHelpTest, NoPageOffersHelp) {
  EXPECT_EQ(HelpPerPage(kColorPrinter, false), (std::vector<bool>{false, false, false, false}));
}

// The last result reported must be 0 even though a page was applied before the cancel. The check
// for an empty list comes first because back() needs an element.
TEST_F(PropertySheetsTest, ResetAfterApplyReportsNothingApplied) {
  std::vector<BYTE> out;
  LONG r = Prompt(kMonoPrinter, [&](HWND sheet) {
    HWND page = ZrkvUserCurrentPage(sheet);
    PSHNOTIFY apply = {{sheet, 0, UINT(PSN_APPLY)}, 0};
    SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&apply));
    ZrkvUserCancel(sheet);
  }, &out);
  EXPECT_EQ(r, IDCANCEL);
  ASSERT_FALSE(ReportedResults().empty());
  EXPECT_EQ(ReportedResults().back(), 0u);
}

TEST_F(PropertySheetsTest, DeviceSheetHasOnePageAndKeepsTheOptionsOnOk) {
  HANDLE h = Open(kColorPrinter, PRINTER_ALL_ACCESS);
  // The value counts as present only if it can be read into four bytes; any error, a larger value
  // included, counts as absent.
  auto hasOptions = [h] {
    DWORD type = 0, value = 0, needed = 0;
    return GetPrinterDataW(h, W(u"DeviceOption"), &type, reinterpret_cast<LPBYTE>(&value), sizeof value, &needed) ==
           ERROR_SUCCESS;
  };
  // Cancelled: nothing is saved.
  ASSERT_EQ(DeletePrinterDataW(h, W(u"DeviceOption")), DWORD(ERROR_SUCCESS));
  // DeviceOption was deleted just before, so if it is there afterwards a sheet has written it.
  // This lambda captures nothing and can be queued directly, without g_script.
  ZrkvUserQueueScript([](HWND sheet, LPARAM) { ZrkvUserCancel(sheet); }, 0);
  // PrinterPropertiesW reports success for a cancelled sheet too, so only the stored value tells
  // the two outcomes apart.
  EXPECT_TRUE(PrinterPropertiesW(nullptr, h));
  EXPECT_FALSE(hasOptions());
  ZrkvUserClearRecords();
  std::u16string title;
  g_script = [&](HWND sheet) {
    title = WindowText(ZrkvUserCurrentPage(sheet));
    ZrkvUserOk(sheet);
  };
  ZrkvUserQueueScript(RunScript, 0);
  EXPECT_TRUE(PrinterPropertiesW(nullptr, h));
  g_script = nullptr;
  EXPECT_EQ(title, u"Device Options");
  ZRKV_USER_CALL call;
  ASSERT_TRUE(ZrkvUserGetCall(u"CommonPropertySheetUIW", 0, &call));
  EXPECT_EQ(call.Values[1], 64082u);
  EXPECT_EQ(call.Values[2], 1u);
  EXPECT_TRUE(hasOptions());
  EXPECT_EQ(ReportedResults().back(), 1u);
}

// The defaults and current-settings rows of combo 141 can never be deleted: Delete (143) is
// disabled on them in every dialog and page that lists the saved settings.
std::vector<std::string> DeleteEnabledOnFixedRows(HWND dialog, const std::string& where) {
  std::vector<std::string> enabled;
  for (int row : {0, 1}) {
    ZrkvUserSelect(dialog, 141, row);
    if (IsWindowEnabled(GetDlgItem(dialog, 143))) enabled.push_back(where + " row " + std::to_string(row));
  }
  return enabled;
}

// The callback's single LPARAM carries the dialog's name, so the findings are collected in this
// global.
std::vector<std::string> g_deleteEnabled;
// The name arrives as a pointer to the opener's own string, which must therefore live until the
// dialog has closed. The cancel at the end closes the dialog, so that the sheet's script can go
// on.
void CALLBACK CheckSubDialog(HWND dialog, LPARAM name) {
  for (const std::string& e : DeleteEnabledOnFixedRows(dialog, *reinterpret_cast<const std::string*>(name)))
    g_deleteEnabled.push_back(e);
  ZrkvUserCancel(dialog);
}

TEST_F(PropertySheetsTest, DeleteIsDisabledOnTheDefaultsAndCurrentSettingsRows) {
  g_deleteEnabled.clear();
  struct Opener {
    int page, control;
    std::string name;
  };
  const Opener document[] = {{0, 122, "layout"}, {1, 260, "watermark"}, {1, 261, "overlay"}, {1, 441, "fonts"}};
  auto open = [](HWND sheet, const Opener& o) {
    ZrkvUserShowPage(sheet, o.page);
    HWND page = ZrkvUserCurrentPage(sheet);
    // The opening control may be disabled or hidden under the current settings; it is enabled and
    // shown so that the click can reach it.
    EnableWindow(GetDlgItem(page, o.control), TRUE);
    ShowWindow(GetDlgItem(page, o.control), SW_SHOW);
    // The check is queued before the click, because the click opens the dialog that runs it.
    ZrkvUserQueueScript(CheckSubDialog, reinterpret_cast<LPARAM>(&o.name));
    EXPECT_TRUE(ZrkvUserClick(page, o.control)) << o.name;
  };
  std::vector<BYTE> out;
  Prompt(kColorPrinter, [&](HWND sheet) {
    for (const Opener& o : document) open(sheet, o);
    ZrkvUserCancel(sheet);
  }, &out);
  HANDLE h = Open(kColorPrinter, PRINTER_ALL_ACCESS);
  const Opener processMode = {0, 440, "process mode"};
  g_script = [&](HWND sheet) {
    // The device page lists the saved settings itself, so it is checked directly before the dialog
    // behind control 440.
    for (const std::string& e : DeleteEnabledOnFixedRows(ZrkvUserCurrentPage(sheet), "device page"))
      g_deleteEnabled.push_back(e);
    open(sheet, processMode);
    ZrkvUserCancel(sheet);
  };
  ZrkvUserQueueScript(RunScript, 0);
  EXPECT_TRUE(PrinterPropertiesW(nullptr, h));
  g_script = nullptr;
  // Comparing with an empty list makes a failure print the offending places, such as "layout row
  // 0".
  EXPECT_EQ(g_deleteEnabled, std::vector<std::string>{});
}

// The SetCursor calls recorded so far: the IDC_* number of each cursor shown (0: none or not a
// system cursor).
std::vector<ULONG_PTR> CursorsShown() {
  std::vector<ULONG_PTR> shown;
  ZRKV_USER_CALL call;
  for (DWORD i = 0; ZrkvUserGetCall(u"SetCursor", i, &call); ++i) shown.push_back(call.Values[1]);
  return shown;
}

// Another process's sheet holding the shared settings' lock keeps this sheet from opening until
// it lets go: the user sees the wait cursor for that time, and the cursor from before afterwards.
TEST_F(PropertySheetsTest, ASettingsLockHeldElsewhereShowsTheWaitCursorUntilTheSheetOpens) {
  constexpr ULONG_PTR kWait = 32514;  // IDC_WAIT
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr), release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A mutex belongs to a thread, and its owner can take it again without waiting. The lock is
  // therefore held by a thread of its own, which must also be the one to release it.
  std::thread holder([&] {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"ZrkvSharedIniSections");
    SetEvent(held);
    WaitForSingleObject(release, INFINITE);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  // The sheet may start only once the lock is taken, or it could open without waiting.
  WaitForSingleObject(held, INFINITE);
  ZrkvUserClearRecords();
  std::vector<ULONG_PTR> atOpening;
  std::atomic<bool> opened{false};
  LONG result = 0;
  std::vector<BYTE> out;
  // The call blocks until the lock is released, so it runs on its own thread while this one
  // watches the recorded cursors.
  std::thread sheet([&] {
    result = Prompt(kColorPrinter, [&](HWND sheet) {
      opened = true;
      atOpening = CursorsShown();
      ZrkvUserOk(sheet);
    }, &out);
  });
  // The sheet waits on the lock as long as it is held; whether it shows the wait cursor is
  // what the records say once it has had time to.
  bool waitShown = false;
  // Polls every 5 ms and stops as soon as the latest cursor is the wait cursor; the 20 seconds
  // only limit a failing run.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !waitShown && std::chrono::steady_clock::now() < until;) {
    const std::vector<ULONG_PTR> shown = CursorsShown();
    waitShown = !shown.empty() && shown.back() == kWait;
    if (!waitShown) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // This must be read before the release is signalled, since the sheet may open right after it.
  const bool stillWaiting = !opened;
  SetEvent(release);
  // The joins come before result and atOpening are read, which the sheet's thread writes without a
  // lock, and before the events are closed, on one of which the holder waits.
  sheet.join();
  holder.join();
  CloseHandle(held);
  CloseHandle(release);
  EXPECT_TRUE(waitShown);
  EXPECT_TRUE(stillWaiting) << "the wait cursor shows while the sheet waits";
  EXPECT_EQ(result, IDOK);
  ASSERT_GE(atOpening.size(), 2u);
  // The last two cursors at opening must be 32514 and then 0. The size check above keeps the index
  // from going below zero.
  EXPECT_EQ(atOpening[atOpening.size() - 2], kWait);
  EXPECT_EQ(atOpening.back(), 0u) << "the cursor from before is back once the sheet shows";
}

}  // namespace
}  // namespace ui_test
