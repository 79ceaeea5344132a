// Pictures of windows: a window's DC draws at its place on the headless screen, the classic
// control look (probed at a few pixels), owner draw into a real DC, the clip report and the PNG.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>
#include <zrkv/user.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "dialog_template.h"
#include "png_golden.h"
#include "temp_root.h"

namespace {

using zrkv_test::DialogTemplateBuilder;

// These tests build real windows, paint them, and read the results back as screen pixels, a clip
// report or a PNG file. Template() describes one dialog, Proc answers its owner-draw messages with
// a solid red fill, and the UserRenderTest fixture creates that dialog afresh for each of its
// tests. ScreenPixel and AnyPixel turn a control's client coordinates into screen reads, so a
// probe may also look just outside a control. Changes of state must come before the paint or save
// call whose picture is checked. The table-driven clip test does without the fixture and creates
// its own parent window for each case.
enum : int { kBox = 10, kGrey = 11, kOwner = 12, kWide = 13, kFits = 14, kOwnerCombo = 15 };

// Returning TRUE for the measure and draw messages marks them as handled. The last line yields
// TRUE for WM_INITDIALOG, which lets the dialog manager set the initial focus, and FALSE for the
// rest, which leaves them to default handling.
INT_PTR CALLBACK Proc(HWND, UINT msg, WPARAM, LPARAM lParam) {
  if (msg == WM_MEASUREITEM) {
    reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = 14;
    return TRUE;
  }
  if (msg == WM_DRAWITEM) {
    auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    // Pure red is the marker that the owner-draw probes search for, so no other part of the dialog
    // may use it.
    FillRect(d->hDC, &d->rcItem, red);
    DeleteObject(red);
    return TRUE;
  }
  return msg == WM_INITDIALOG;
}

// Positions and sizes are in dialog units, not pixels, so tests ask GetClientRect for the real
// extent. The stored golden picture and the pixel probes both depend on this layout.
DialogTemplateBuilder Template() {
  DialogTemplateBuilder b(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_VISIBLE, 200, 100, u"Render");
  b.Item(u"", u"Checked", kBox, BS_AUTOCHECKBOX, 5, 5, 80, 10, 0x80)
      .Item(u"", u"Grey text", kGrey, SS_LEFT | WS_DISABLED, 5, 20, 80, 10, 0x82)
      .Item(u"", u"", kOwner, BS_OWNERDRAW, 100, 5, 40, 20, 0x80)
      .Item(u"", u"A caption far too long for this", kWide, SS_LEFTNOWORDWRAP, 5, 35, 30, 8, 0x82)
      .Item(u"", u"Fits", kFits, SS_LEFT, 5, 50, 60, 8, 0x82)
      .Item(u"", u"", kOwnerCombo, CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED, 100, 40, 60, 50, 0x85)
      .Item(u"", u"OK", IDOK, BS_DEFPUSHBUTTON, 140, 80, 50, 14, 0x80);
  return b;
}

// Coordinates are relative to the control's client area and are not checked against it: x = -1
// reads the column just left of the control, and x = r.right the first one past its right edge.
COLORREF ScreenPixel(HWND control, int x, int y) {
  POINT p = {x, y};
  ClientToScreen(control, &p);
  HDC screen = GetDC(nullptr);
  COLORREF c = GetPixel(screen, p.x, p.y);
  ReleaseDC(nullptr, screen);
  return c;
}

// Scans the client area row by row and stops at the first exact match. Blended shades do not
// count, so a text probe needs at least one pixel of the full text colour.
bool AnyPixel(HWND control, COLORREF colour) {
  RECT r;
  GetClientRect(control, &r);
  for (int y = 0; y < r.bottom; ++y)
    for (int x = 0; x < r.right; ++x)
      if (ScreenPixel(control, x, y) == colour) return true;
  return false;
}

class UserRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the dialog is created, so state left by an earlier test cannot reach
    // this one; TearDown resets again once the window is gone.
    ZrkvUserReset();
    DialogTemplateBuilder t = Template();
    dialog_ = CreateDialogIndirectParamW(nullptr, t.get(), nullptr, Proc, 0);
    ASSERT_NE(dialog_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(dialog_);
    ZrkvUserReset();
  }
  HWND Item(int id) { return GetDlgItem(dialog_, id); }
  HWND dialog_ = nullptr;
};

TEST_F(UserRenderTest, WindowDcDrawsAtTheWindowsPlaceAndStaysInside) {
  HWND owner = Item(kOwner);
  HDC dc = GetDC(owner);
  ASSERT_NE(dc, nullptr);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  // The rectangle starts at negative coordinates and runs well past the control, so a missing clip
  // would show on the left as well as on the right.
  RECT all = {-50, -50, 500, 500};
  FillRect(dc, &all, blue);  // more than the control: the rest is clipped away
  DeleteObject(blue);
  ReleaseDC(owner, dc);
  EXPECT_EQ(ScreenPixel(owner, 0, 0), RGB(0, 0, 255));
  EXPECT_NE(ScreenPixel(owner, -1, 0), RGB(0, 0, 255));
  RECT r;
  GetClientRect(owner, &r);
  // r.right is exclusive, so this is the first column outside the control, while r.bottom - 1 is
  // still its last row.
  EXPECT_NE(ScreenPixel(owner, r.right, r.bottom - 1), RGB(0, 0, 255));
  // Clearing the error first means the code checked below was set after this point. The destroyed
  // handle must fail rather than act like a null one, for which GetDC returns the screen's DC.
  SetLastError(0);
  DestroyWindow(owner);
  EXPECT_EQ(GetDC(owner), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(UserRenderTest, ClassicLookProbes) {
  CheckDlgButton(dialog_, kBox, BST_CHECKED);
  // The combo is owner drawn without CBS_HASSTRINGS, so the 1 is stored as item data and is not
  // read as a string pointer.
  SendDlgItemMessageW(dialog_, kOwnerCombo, CB_ADDSTRING, 0, 1);
  // Without a selection the field would have no item to pass to Proc, and the red probe further
  // down would find nothing.
  SendDlgItemMessageW(dialog_, kOwnerCombo, CB_SETCURSEL, 0, 0);
  ASSERT_TRUE(ZrkvUserPaintWindow(dialog_));
  // The check mark inks the middle of the box; unchecked it stays white.
  HWND box = Item(kBox);
  RECT r;
  GetClientRect(box, &r);
  int mid = r.bottom / 2;
  // The probe is at x = 5, halfway down the client area; the same point is read again after
  // unchecking, so only the state differs.
  EXPECT_EQ(ScreenPixel(box, 1 + 4, mid), RGB(0, 0, 0));
  CheckDlgButton(dialog_, kBox, BST_UNCHECKED);
  // The second paint brings the new check state to the screen before the pixel is read again.
  ZrkvUserPaintWindow(dialog_);
  EXPECT_EQ(ScreenPixel(box, 1 + 4, mid), RGB(255, 255, 255));
  // Disabled text is grey, enabled text black.
  EXPECT_TRUE(AnyPixel(Item(kGrey), GetSysColor(COLOR_GRAYTEXT)));
  // A disabled label drawn in black, even in part, would fail here, although the grey probe before
  // it could still pass.
  EXPECT_FALSE(AnyPixel(Item(kGrey), RGB(0, 0, 0)));
  EXPECT_TRUE(AnyPixel(Item(kFits), RGB(0, 0, 0)));
  // Owner draw paints inside its item and nowhere else.
  HWND owner = Item(kOwner);
  GetClientRect(owner, &r);
  EXPECT_EQ(ScreenPixel(owner, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(ScreenPixel(owner, r.right - 1, r.bottom - 1), RGB(255, 0, 0));
  EXPECT_NE(ScreenPixel(owner, r.right, 0), RGB(255, 0, 0));
  EXPECT_TRUE(AnyPixel(Item(kOwnerCombo), RGB(255, 0, 0))) << "the selection field is owner drawn";
  // A caption too long for its static is cut at the control's edge, text clipped like fills.
  HWND wide = Item(kWide);
  GetClientRect(wide, &r);
  EXPECT_TRUE(AnyPixel(wide, RGB(0, 0, 0)));
  // The template ends this label at 5 + 30 = 35 units and starts the owner-drawn combo at 100, so
  // the strip to the right holds plain dialog face. The assertion ends the test at the first stray
  // pixel instead of reporting up to 60 columns of them.
  for (int x = r.right; x < r.right + 60; ++x)
    for (int y = 0; y < r.bottom; ++y) ASSERT_EQ(ScreenPixel(wide, x, y), GetSysColor(COLOR_BTNFACE)) << x << "," << y;
}

TEST_F(UserRenderTest, ClipReportListsOnlyCaptionsThatDoNotFit) {
  WCHAR report[1024];
  // The return value is the number of report lines. Expecting exactly 1 also shows that the
  // dialog's other captions are not reported.
  EXPECT_EQ(ZrkvUserClipReport(dialog_, report, 1024), 1u);
  std::u16string text(report);
  EXPECT_NE(text.find(u"A caption far too long"), std::u16string::npos);
  EXPECT_EQ(text.find(u"Fits"), std::u16string::npos);
  // A line begins with the control's id and a tab; 13 is kWide.
  EXPECT_EQ(text.substr(0, 3), u"13\t");
}

// Every control that shows text or a picture is measured the way it is painted: each case puts
// its text (or picture) in a control once roomy and once narrow, and only the narrow one is
// reported.
TEST(UserClipReportTest, TextsAndPicturesOfEveryKindOfControl) {
  const std::u16string longText = u"A text that needs far more room";
  // One row of the table: fill is run on both the roomy and the narrow control, and lines is the
  // count expected for the two together, 1 unless the row says otherwise.
  struct Case {
    const char* name;
    const char16_t* cls;
    DWORD style;
    std::function<void(HWND)> fill;
    const char16_t* part;  // what the report line names
    DWORD lines = 1;
  } cases[] = {
      {"combo selection", u"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL,
       [&](HWND c) {
         SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(longText.c_str()));
         SendMessageW(c, CB_SETCURSEL, 0, 0);
       },
       u"selection ", 2},  // the selected item is also a list item
      {"combo item", u"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL,
       [&](HWND c) {
         SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"x"));
         SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(longText.c_str()));
         // Selecting the short "x" keeps the selection field from being clipped, so the long
         // second entry, index 1, gives the only line.
         SendMessageW(c, CB_SETCURSEL, 0, 0);
       },
       u"item 1 "},
      {"list box item", u"ListBox", WS_BORDER,
       [&](HWND c) { SendMessageW(c, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(longText.c_str())); }, u"item 0 "},
      {"edit", u"Edit", WS_BORDER | ES_AUTOHSCROLL, [&](HWND c) { SetWindowTextW(c, longText.c_str()); }, u"text "},
      {"list-view header", WC_LISTVIEWW, LVS_REPORT,
       [&](HWND c) {
         RECT r;
         GetClientRect(c, &r);
         LVCOLUMNW column{};
         column.mask = LVCF_TEXT | LVCF_WIDTH;
         // The column follows the control's client width, so the same text fits in the roomy list
         // and is cut in the narrow one. A fixed width would make both behave alike.
         column.cx = r.right - 4;
         column.pszText = const_cast<LPWSTR>(longText.c_str());
         SendMessageW(c, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
       },
       u"header 0 "},
      {"list-view cell", WC_LISTVIEWW, LVS_REPORT | LVS_NOCOLUMNHEADER,
       [&](HWND c) {
         RECT r;
         GetClientRect(c, &r);
         LVCOLUMNW column{};
         // The column gets a width but no text, so the cell is the only thing here that can be
         // reported.
         column.mask = LVCF_WIDTH;
         column.cx = r.right - 4;
         SendMessageW(c, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
         LVITEMW item{};
         item.mask = LVIF_TEXT;
         item.pszText = const_cast<LPWSTR>(longText.c_str());
         SendMessageW(c, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
       },
       u"row 0 column 0 "},
      {"tab caption", WC_TABCONTROLW, 0,
       [&](HWND c) {
         TCITEMW item{};
         item.mask = TCIF_TEXT;
         item.pszText = const_cast<LPWSTR>(longText.c_str());
         SendMessageW(c, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
       },
       u"tab 0 "},
      {"static picture", u"Static", SS_BITMAP,
       [&](HWND c) {
         HDC screen = GetDC(nullptr);
         // At 150 by 30 the picture fits the 400 by 60 control; in the 60 by 60 one it is too
         // wide, though not too high.
         HBITMAP picture = CreateCompatibleBitmap(screen, 150, 30);
         ReleaseDC(nullptr, screen);
         SendMessageW(c, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
       },
       u"picture "},
  };
  // This is a plain TEST with no SetUp to do the reset.
  ZrkvUserReset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND parent = CreateWindowExW(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 0, 0, 500, 200, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    // Roomy (id 1) for the text and the picture; narrow (id 2) for neither.
    HWND roomy = CreateWindowExW(0, c.cls, u"", WS_CHILD | WS_VISIBLE | c.style, 5, 5, 400, 60, parent,
                                 reinterpret_cast<HMENU>(1), nullptr, nullptr);
    HWND narrow = CreateWindowExW(0, c.cls, u"", WS_CHILD | WS_VISIBLE | c.style, 5, 80, 60, 60, parent,
                                  reinterpret_cast<HMENU>(2), nullptr, nullptr);
    ASSERT_NE(roomy, nullptr);
    ASSERT_NE(narrow, nullptr);
    c.fill(roomy);
    c.fill(narrow);
    WCHAR report[1024];
    // The exact count is what proves that the roomy control added no line.
    EXPECT_EQ(ZrkvUserClipReport(parent, report, 1024), c.lines);
    std::u16string text(report);
    // Id 2 is the narrow control; a report about the roomy one would start with 1.
    EXPECT_EQ(text.substr(0, 2), u"2\t") << std::string(text.begin(), text.end());
    EXPECT_NE(text.find(c.part), std::u16string::npos) << std::string(text.begin(), text.end());
    // Destroying the parent takes both children with it, so the next case can use ids 1 and 2
    // again.
    DestroyWindow(parent);
  }
}

TEST_F(UserRenderTest, SavesThePngOfTheWindow) {
  zrkv_test::TempSystemRoot root;
  std::string path = root.HostPath("render.png");
  ASSERT_TRUE(ZrkvSaveWindowPng(dialog_, path.c_str()));
  std::ifstream in(path, std::ios::binary);
  char signature[8] = {};
  in.read(signature, 8);
  // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset of 1.
  // The buffer starts zeroed, so a short or failed read gives a mismatch.
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
  // The fixture with a check, an owner-drawn selection and the focus on OK, as a small golden.
  CheckDlgButton(dialog_, kBox, BST_CHECKED);
  SendDlgItemMessageW(dialog_, kOwnerCombo, CB_ADDSTRING, 0, 1);
  SendDlgItemMessageW(dialog_, kOwnerCombo, CB_SETCURSEL, 0, 0);
  SetFocus(Item(IDOK));
  std::string shown = root.HostPath("fixture.png");
  ASSERT_TRUE(ZrkvSaveWindowPng(dialog_, shown.c_str()));
  // An empty result means the pictures match; otherwise the returned text appears in the failure.
  // Changing Template() or the red fill in Proc calls for a new golden.
  EXPECT_EQ(zrkv_test::ComparePngWithGolden(shown, ZRKV_USER_GOLDEN_DIR "/render_fixture.png"), "");
  // A path whose directory does not exist must be reported as a failure by the return value.
  EXPECT_FALSE(ZrkvSaveWindowPng(dialog_, (root.HostPath("missing-dir") + "/x.png").c_str()));
}

}  // namespace
