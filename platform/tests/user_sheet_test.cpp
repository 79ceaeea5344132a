// Property sheets through a test interface module behind a test printer: DocumentPropertiesW
// with and without UI, PrinterPropertiesW and the access it grants, and the order of reasons,
// page messages and notifications the module hears.
#include <windows.h>
#include <commctrl.h>
#include <compstui.h>
#include <prsht.h>
#include <winspool.h>
#include <gtest/gtest.h>
#include <zrkv/test_log.h>
#include <zrkv/user.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dialog_template.h"
#include "temp_root.h"

namespace {

// Installs a driver, a port and a printer in a temporary system root for each fixture test, then
// opens real sheets with nobody at the screen. A sheet call blocks until the sheet ends, so a test
// first stores a script in g_script and queues RunScript, which drives the sheet from inside that
// call. The module under test writes its steps to the "sheet" log, and the tests compare that text
// with the order they expect. The page-handle test at the end builds its own pages and needs no
// printer.
constexpr char16_t kPrinter[] = u"Sheet Test Printer";
LPWSTR W(const char16_t* text) { return const_cast<LPWSTR>(text); }

// Reads in binary so the module's bytes arrive unchanged. A path that can't be opened gives an
// empty string, not a failure here.
std::string HostFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Held globally because the queued callback is a plain function pointer and can't carry captures.
// Scripts capture test locals by reference, so they must run before those locals go out of scope.
std::function<void(HWND)> g_script;
void CALLBACK RunScript(HWND sheet, LPARAM) { g_script(sheet); }

class UserSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZrkvUserReset();
    // The returned text is dropped: this only empties the log, so a test compares nothing but its
    // own entries.
    ZrkvTestLog("sheet", true);
    root_.WriteFile("C/Install/ZRGDTEST.DLL", HostFile(ZRKV_GDI_TEST_DRIVER_PATH));
    root_.WriteFile("C/Install/ZRSHTSUI.DLL", HostFile(ZRKV_SHEET_TEST_UI_PATH));
    root_.WriteFile("C/Install/ZRGDTEST.DAT", "data");
    // Written so that the directory the port prints into exists.
    root_.WriteFile("C/Output/.keep", "");
    DRIVER_INFO_3W d{};
    d.cVersion = 3;
    d.pName = W(u"Sheet Test Driver");
    d.pDriverPath = W(u"C:\\Install\\ZRGDTEST.DLL");
    d.pDataFile = W(u"C:\\Install\\ZRGDTEST.DAT");
    d.pConfigFile = W(u"C:\\Install\\ZRSHTSUI.DLL");
    d.pDefaultDataType = W(u"RAW");
    ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&d), APD_COPY_ALL_FILES)) << GetLastError();
    PORT_INFO_1W port{W(u"C:\\Output\\sheet.prn")};
    ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&port), W(u"Local Port")));
    // The printer refers to its driver and port by name, so both are added first and the strings
    // must match theirs.
    PRINTER_INFO_2W info{};
    info.pPrinterName = W(kPrinter);
    info.pPortName = W(u"C:\\Output\\sheet.prn");
    info.pDriverName = W(u"Sheet Test Driver");
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
  }
  void TearDown() override { ZrkvUserReset(); }

  // A failed open is recorded but doesn't stop the test, and the handle is then null. The caller
  // closes it.
  HANDLE Open(ACCESS_MASK access) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(W(kPrinter), &h, &defaults));
    return h;
  }
  static std::string TakeLog() {
    return ZrkvTestLog("sheet", true);
  }
  // Runs the document sheet with a script; the output devmode and the answer.
  LONG Prompt(std::function<void(HWND)> script, std::vector<BYTE>* out) {
    HANDLE h = Open(PRINTER_ACCESS_USE);
    LONG size = DocumentPropertiesW(nullptr, h, W(kPrinter), nullptr, nullptr, 0);
    // An error answer is negative; cast straight to size_t it would ask for a huge buffer, so it
    // is clamped to 0.
    out->assign(size_t(std::max<LONG>(size, 0)), 0);
    g_script = std::move(script);
    ZrkvUserQueueScript(RunScript, 0);
    // There is no DM_IN_BUFFER, so the sheet starts from the printer's own settings, not from the
    // zeroed buffer.
    LONG r = DocumentPropertiesW(nullptr, h, W(kPrinter), reinterpret_cast<PDEVMODEW>(out->data()), nullptr,
                                 DM_IN_PROMPT | DM_OUT_BUFFER);
    ClosePrinter(h);
    return r;
  }

  // As a member it outlives TearDown, so the files are still there while the user state is reset.
  zrkv_test::TempSystemRoot root_;
};

TEST_F(UserSheetTest, DocumentPropertiesWithoutUiAnswerSizeAndDevmode) {
  HANDLE h = Open(PRINTER_ACCESS_USE);
  LONG size = DocumentPropertiesW(nullptr, h, W(kPrinter), nullptr, nullptr, 0);
  // The 16 bytes past the public structure are the driver's private part.
  EXPECT_EQ(size, LONG(sizeof(DEVMODEW) + 16));
  std::vector<BYTE> out(static_cast<size_t>(size));
  DEVMODEW in = {};
  in.dmSize = sizeof(DEVMODEW);
  // dmFields stays 0, yet the 9 is expected in the output.
  in.dmCopies = 9;
  EXPECT_EQ(DocumentPropertiesW(nullptr, h, W(kPrinter), reinterpret_cast<PDEVMODEW>(out.data()), &in,
                                DM_IN_BUFFER | DM_OUT_BUFFER),
            IDOK);
  EXPECT_EQ(reinterpret_cast<DEVMODEW*>(out.data())->dmCopies, 9);
  EXPECT_EQ(DocumentPropertiesW(nullptr, h, W(kPrinter), nullptr, nullptr, DM_OUT_BUFFER), -1);
  EXPECT_EQ(TakeLog(), "") << "no sheet without DM_IN_PROMPT";
  ClosePrinter(h);
}

TEST_F(UserSheetTest, OkRunsTheReasonsAndNotificationsInOrder) {
  std::vector<BYTE> out;
  std::u16string caption;
  // Both start as the opposite of what is expected, so a script that didn't run fails the checks.
  bool hasApply = true, hasHelp = false;
  LONG r = Prompt(
      [&](HWND sheet) {
        WCHAR text[128];
        GetWindowTextW(sheet, text, 128);
        caption = text;
        hasApply = GetDlgItem(sheet, ID_APPLY_NOW) != nullptr;
        hasHelp = GetDlgItem(sheet, IDHELP) != nullptr;
        // The 3 typed here on the first page must come back as dmCopies after OK.
        ZrkvUserType(ZrkvUserCurrentPage(sheet), 1002, u"3");
        ZrkvUserShowPage(sheet, 1);
        ZrkvUserOk(sheet);
      },
      &out);
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(caption, u"Test Printer Properties");
  EXPECT_FALSE(hasApply) << "the document sheet has no Apply";
  EXPECT_TRUE(hasHelp);
  EXPECT_EQ(reinterpret_cast<DEVMODEW*>(out.data())->dmCopies, 3);
  // Page indexes in the script count from 0, page numbers in the log from 1. Page 2 gets
  // INITDIALOG only when first shown. KILLACTIVE 1 comes from the switch and KILLACTIVE 2 from OK,
  // which then applies both pages; each page has its own RELEASE.
  EXPECT_EQ(TakeLog(),
            "INIT;HEADER;INITDIALOG 1;CHILDACTIVATE;SETACTIVE 1;KILLACTIVE 1;INITDIALOG 2;CHILDACTIVATE;"
            "SETACTIVE 2;KILLACTIVE 2;APPLY 1;APPLY 2;SET_RESULT 1;RELEASE;RELEASE;DESTROY;");
  EXPECT_EQ(ZrkvUserCallCount(u"PSM_CHANGED"), 1u);
}

TEST_F(UserSheetTest, KillActiveTrueKeepsThePageAndCancelResets) {
  std::vector<BYTE> out;
  HWND stayed = nullptr, first = nullptr;
  LONG r = Prompt(
      [&](HWND sheet) {
        first = ZrkvUserCurrentPage(sheet);
        ZrkvUserClick(first, 1001);  // the page now refuses to be left
        ZrkvUserShowPage(sheet, 1);
        stayed = ZrkvUserCurrentPage(sheet);
        // The second click lifts the refusal, so the next switch succeeds.
        ZrkvUserClick(first, 1001);
        ZrkvUserShowPage(sheet, 1);
        ZrkvUserShowPage(sheet, 0);  // shown again: WM_CHILDACTIVATE and PSN_SETACTIVE again
        ZrkvUserCancel(sheet);
      },
      &out);
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_EQ(stayed, first);
  // The two KILLACTIVE 1 entries are the refused switch and the accepted one. Going back to page 1
  // brings no second INITDIALOG, and Cancel resets both pages without a KILLACTIVE.
  EXPECT_EQ(TakeLog(),
            "INIT;HEADER;INITDIALOG 1;CHILDACTIVATE;SETACTIVE 1;KILLACTIVE 1;KILLACTIVE 1;INITDIALOG 2;"
            "CHILDACTIVATE;SETACTIVE 2;KILLACTIVE 2;CHILDACTIVATE;SETACTIVE 1;RESET 1;RESET 2;SET_RESULT 0;"
            "RELEASE;RELEASE;DESTROY;");
}

TEST_F(UserSheetTest, WithoutAScriptTheSheetIsCancelled) {
  HANDLE h = Open(PRINTER_ACCESS_USE);
  std::vector<BYTE> out(sizeof(DEVMODEW) + 16);
  EXPECT_EQ(DocumentPropertiesW(nullptr, h, W(kPrinter), reinterpret_cast<PDEVMODEW>(out.data()), nullptr,
                                DM_IN_PROMPT | DM_OUT_BUFFER),
            IDCANCEL);
  EXPECT_NE(TakeLog().find("SET_RESULT 0;RELEASE;RELEASE;DESTROY;"), std::string::npos);
  ClosePrinter(h);
}

TEST_F(UserSheetTest, PrinterPropertiesGrantWhatTheHandleMay) {
  const struct {
    ACCESS_MASK access;
    bool readOnly;
  } cases[] = {{PRINTER_ACCESS_USE, true}, {PRINTER_ALL_ACCESS, false}};
  for (const auto& c : cases) {
    HANDLE h = Open(c.access);
    bool hasApply = false;
    g_script = [&](HWND sheet) {
      hasApply = GetDlgItem(sheet, ID_APPLY_NOW) != nullptr;
      ZrkvUserOk(sheet);
    };
    ZrkvUserQueueScript(RunScript, 0);
    EXPECT_TRUE(PrinterPropertiesW(nullptr, h));
    std::string log = TakeLog();
    // Checks both directions: NOPERMISSION must appear for the use-only handle and be absent for
    // full access.
    EXPECT_EQ(log.find("NOPERMISSION") != std::string::npos, c.readOnly) << log;
    EXPECT_NE(log.find("HEADER;INITDIALOG 1"), std::string::npos) << log;
    // Apply is present even when the handle is read-only, unlike on the document sheet.
    EXPECT_TRUE(hasApply);
    ZRKV_USER_CALL call;
    ASSERT_TRUE(ZrkvUserGetCall(u"CommonPropertySheetUIW", 0, &call));
    EXPECT_EQ(call.Values[1], ULONG_PTR(IDI_CPSUI_PRINTER));
    // The next round looks up call 0 again, which must be its own call and not this round's.
    ZrkvUserClearRecords();
    ClosePrinter(h);
  }
}

// Page handles given to PropertySheetW: up to MAXPROPPAGES of them are shown, and every one,
// shown or not, is destroyed by the sheet (each page's callback hears PSPCB_RELEASE once).
int g_released = 0;
// The nonzero return matters for PSPCB_CREATE, where 0 would keep the page from being created.
UINT CALLBACK CountRelease(HWND, UINT msg, LPPROPSHEETPAGEW) {
  if (msg == PSPCB_RELEASE) ++g_released;
  return 1;
}
INT_PTR CALLBACK PlainPage(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

TEST(UserSheetPages, UpToMaxPropPagesAreShownAndEveryHandleIsDestroyed) {
  ZrkvUserReset();
  // Must outlive the sheets: PSP_DLGINDIRECT pages point at this memory.
  zrkv_test::DialogTemplateBuilder t(DS_CONTROL | WS_CHILD, 100, 60, u"Page");
  for (UINT given : {UINT(MAXPROPPAGES), UINT(MAXPROPPAGES) + 20}) {
    SCOPED_TRACE(given);
    g_released = 0;
    std::vector<HPROPSHEETPAGE> pages;
    for (UINT i = 0; i < given; ++i) {
      PROPSHEETPAGEW p = {};
      p.dwSize = sizeof p;
      // Without PSP_USECALLBACK the release callback is ignored and the count would stay 0.
      p.dwFlags = PSP_DLGINDIRECT | PSP_USECALLBACK;
      p.pResource = t.get();
      p.pfnDlgProc = PlainPage;
      p.pfnCallback = CountRelease;
      pages.push_back(CreatePropertySheetPageW(&p));
      ASSERT_NE(pages.back(), nullptr);
    }
    // Static, so the captureless script below can reach it; it is cleared by hand each round.
    static LRESULT tabs;
    tabs = 0;
    g_script = [](HWND sheet) {
      tabs = SendDlgItemMessageW(sheet, ID_PSTABCONTROL, TCM_GETITEMCOUNT, 0, 0);
      ZrkvUserCancel(sheet);
    };
    ZrkvUserQueueScript(RunScript, 0);
    PROPSHEETHEADERW h = {};
    h.dwSize = sizeof h;
    h.pszCaption = u"Many";
    h.nPages = given;
    h.phpage = pages.data();
    EXPECT_EQ(PropertySheetW(&h), 0);
    EXPECT_EQ(tabs, LRESULT(MAXPROPPAGES));
    // With MAXPROPPAGES at 100, the second round gives 120 pages: 100 tabs, but 120 releases.
    EXPECT_EQ(g_released, int(given));
    SetLastError(0);
    // The sheet has already destroyed this handle, in the second round without having shown its
    // page, so destroying it again must be refused.
    EXPECT_FALSE(DestroyPropertySheetPage(pages.back()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  }
  ZrkvUserReset();
}

}  // namespace
