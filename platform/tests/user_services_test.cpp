// USER's services around the dialogs: the common dialogs and menus answered from queues, help,
// shell and keys recorded or scripted, the font list, and the built-in "user32.dll".
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
#include <gtest/gtest.h>
#include <zrkv/user.h>

#include <set>
#include <string>

namespace {

// The tests play the part of a user who is not there: they queue an answer or set a key, call the
// ordinary Win32 function, then check its result and the call record kept for it. An answer must
// be queued before the call that consumes it. Records are fetched by function name and a
// zero-based index, so adding an earlier call to the same function shifts the later indexes.
// Queues, records, key state and added fonts are shared, which is why the fixture resets them
// before and after each test.
class UserServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ZrkvUserReset(); }
  void TearDown() override { ZrkvUserReset(); }
};

TEST_F(UserServicesTest, FontAndColourDialogsAnswerFromTheQueue) {
  LOGFONTW font = {};
  CHOOSEFONTW cf = {};
  cf.lStructSize = sizeof cf;
  // The dialog reads its starting font from this structure and writes the choice back to it, so
  // font changes after a successful call.
  cf.lpLogFont = &font;
  cf.Flags = CF_SCREENFONTS | CF_LIMITSIZE | CF_INITTOLOGFONTSTRUCT;
  cf.nSizeMin = 8;
  cf.nSizeMax = 72;
  lstrcpynW(font.lfFaceName, u"Arial", LF_FACESIZE);
  EXPECT_FALSE(ChooseFontW(&cf)) << "nothing queued: cancelled";
  LOGFONTW answer = {};
  answer.lfWeight = FW_BOLD;
  lstrcpynW(answer.lfFaceName, u"DejaVu Serif", LF_FACESIZE);
  ZrkvUserQueueFontChoice(&answer, 960);  // 96 pt: above the limit
  ASSERT_TRUE(ChooseFontW(&cf));
  // Sizes are in tenths of a point: the queued 960 is cut to nSizeMax, 72 * 10 = 720.
  EXPECT_EQ(cf.iPointSize, 720);
  EXPECT_EQ(std::u16string(font.lfFaceName), u"DejaVu Serif");
  // The bold bit follows from the FW_BOLD weight in the queued answer.
  EXPECT_EQ(cf.nFontType, WORD(SCREEN_FONTTYPE | BOLD_FONTTYPE));
  ZRKV_USER_CALL call;
  // Index 1 is the second call, because the cancelled one was recorded as index 0.
  ASSERT_TRUE(ZrkvUserGetCall(u"ChooseFontW", 1, &call));
  EXPECT_EQ(call.Values[0], ULONG_PTR(cf.Flags));
  EXPECT_EQ(call.Values[2], 72u);
  // The record keeps the face as it was on entry, Arial, although font already holds the chosen
  // one.
  EXPECT_EQ(std::u16string(call.Text), u"Arial");

  CHOOSECOLORW cc = {};
  cc.lStructSize = sizeof cc;
  cc.Flags = CC_RGBINIT | CC_FULLOPEN;
  cc.rgbResult = RGB(1, 2, 3);
  EXPECT_FALSE(ChooseColorW(&cc)) << "no custom colours";
  COLORREF custom[16] = {};
  cc.lpCustColors = custom;
  ZrkvUserQueueColorChoice(RGB(10, 20, 30));
  ASSERT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(10, 20, 30));
  ASSERT_TRUE(ZrkvUserGetCall(u"ChooseColorW", 0, &call));
  EXPECT_EQ(call.Values[0], ULONG_PTR(CC_RGBINIT | CC_FULLOPEN));
  // This is the colour passed in, not the chosen one, which has replaced it in cc.rgbResult by
  // now.
  EXPECT_EQ(call.Values[1], ULONG_PTR(RGB(1, 2, 3)));
}

TEST_F(UserServicesTest, HelpShellMenusAndKeys) {
  // The help pairs give the context of the control that asked.
  const DWORD pairs[] = {11, 5001, 12, 5002, 0, 0};
  EXPECT_TRUE(WinHelpW(nullptr, u"ZRKV.HLP", HELP_CONTEXT, 5100));
  ZRKV_USER_CALL call;
  ASSERT_TRUE(ZrkvUserGetCall(u"WinHelpW", 0, &call));
  EXPECT_EQ(call.Values[0], ULONG_PTR(HELP_CONTEXT));
  EXPECT_EQ(call.Values[1], 5100u);
  EXPECT_EQ(std::u16string(call.Text), u"ZRKV.HLP");
  HWND parent = CreateWindowExW(0, u"#32770", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // For a child window the menu argument carries the control id, here 12, which the help pairs are
  // searched for.
  HWND child = CreateWindowExW(0, u"Button", u"", WS_CHILD, 0, 0, 5, 5, parent, HMENU(12), nullptr, nullptr);
  WinHelpW(child, u"ZRKV.HLP", HELP_WM_HELP, ULONG_PTR(pairs));
  ASSERT_TRUE(ZrkvUserGetCall(u"WinHelpW", 1, &call));
  // Id 12 matches the second pair, so the recorded context is 5002 and not the address of the
  // array.
  EXPECT_EQ(call.Values[1], 5002u);

  // ShellExecuteW signals success with a value above 32; smaller ones are error codes.
  EXPECT_GT(ULONG_PTR(ShellExecuteW(nullptr, u"open", u"https://example.com/", nullptr, nullptr, SW_SHOWNORMAL)), 32u);
  ASSERT_TRUE(ZrkvUserGetCall(u"ShellExecuteW", 0, &call));
  EXPECT_EQ(std::u16string(call.Caption), u"open");

  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 7, u"Seven");
  AppendMenuW(menu, MF_STRING | MF_GRAYED, 8, u"Eight");
  // Both choices are queued up front and taken in order, one for each TrackPopupMenu call.
  ZrkvUserQueueMenuChoice(7);
  ZrkvUserQueueMenuChoice(8);
  // With TPM_RETURNCMD the result is the chosen item's id, and 0 stands for no choice.
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, parent, nullptr), 7);
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, parent, nullptr), 0) << "a grey item is not chosen";
  EXPECT_TRUE(DestroyMenu(menu));
  // The handle is dead after DestroyMenu, so adding to it must fail.
  EXPECT_FALSE(AppendMenuW(menu, MF_STRING, 9, u"x"));

  // A broadcast reaches no other application: it is recorded with the device it names.
  SendMessageW(HWND_BROADCAST, WM_DEVMODECHANGE, 0, LPARAM(u"Printer A"));
  ASSERT_TRUE(ZrkvUserGetCall(u"Broadcast", 0, &call));
  EXPECT_EQ(call.Values[0], ULONG_PTR(WM_DEVMODECHANGE));
  EXPECT_EQ(std::u16string(call.Text), u"Printer A");

  EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
  ZrkvUserSetKeyDown(VK_LCONTROL, TRUE);
  // A held key sets the top bit of the SHORT, making it negative. Pressing the left Ctrl key must
  // also show under the general VK_CONTROL code.
  EXPECT_LT(GetKeyState(VK_CONTROL), 0);
  DestroyWindow(parent);
}

// Stores each face in the multiset passed through the LPARAM, where repeats stay countable.
// Returning 1 keeps the enumeration going; 0 would stop it.
int CALLBACK CollectFace(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM p) {
  EXPECT_EQ(type, DWORD(TRUETYPE_FONTTYPE));
  reinterpret_cast<std::multiset<std::u16string>*>(p)->insert(lf->lfFaceName);
  return 1;
}

TEST_F(UserServicesTest, FontFamiliesListEngineAndTestFaces) {
  ZrkvUserAddFontFace(u"Test Face", SHIFTJIS_CHARSET, FIXED_PITCH | FF_MODERN);
  LOGFONTW all = {};
  all.lfCharSet = DEFAULT_CHARSET;
  std::multiset<std::u16string> faces;
  // The result is the callback's last return value, so 1 means it ran and never asked to stop.
  EXPECT_EQ(EnumFontFamiliesExW(nullptr, &all, CollectFace, LPARAM(&faces), 0), 1);
  EXPECT_EQ(faces.count(u"DejaVu Sans"), 2u);  // once per character set
  EXPECT_EQ(faces.count(u"@DejaVu Sans"), 1u);
  EXPECT_EQ(faces.count(u"Test Face"), 1u);
  // Faces from the first enumeration would otherwise remain and break the exact comparison below.
  faces.clear();
  all.lfCharSet = SHIFTJIS_CHARSET;
  EnumFontFamiliesExW(nullptr, &all, CollectFace, LPARAM(&faces), 0);
  // Comparing the whole set also shows that the DejaVu faces are left out for this character set.
  EXPECT_EQ(faces, std::multiset<std::u16string>{u"Test Face"});
}

TEST_F(UserServicesTest, User32LoadsByNameForTrackMouseEvent) {
  HMODULE user32 = LoadLibraryW(u"user32.dll");
  ASSERT_NE(user32, nullptr);
  // GetProcAddress returns a generic function pointer, so it must be cast to the exact signature
  // and calling convention before use.
  auto track = reinterpret_cast<BOOL(WINAPI*)(LPTRACKMOUSEEVENT)>(
      reinterpret_cast<void*>(GetProcAddress(user32, "TrackMouseEvent")));
  ASSERT_NE(track, nullptr);
  HWND w = CreateWindowExW(0, u"#32770", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  TRACKMOUSEEVENT e = {sizeof e, TME_LEAVE, w, HOVER_DEFAULT};
  EXPECT_TRUE(track(&e));
  EXPECT_EQ(ZrkvUserCallCount(u"TrackMouseEvent"), 1u);
  // The size field is checked on entry: the same request with a size of 0 is refused.
  e.cbSize = 0;
  EXPECT_FALSE(track(&e));
  DestroyWindow(w);
  // The library is released last because track points into it.
  FreeLibrary(user32);
}

}  // namespace
