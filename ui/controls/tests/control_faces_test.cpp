// The bitmap control's faces: the themed face through the late-bound theme functions, the
// palette path on a palette device, its states against a golden, and the controls drawn by the
// window procedures the built DLL exports.
#include <zrkv/display.h>

#include <vector>

#include "controls_fixture.h"

namespace {

using namespace controls_test;

// ---------------------------------------------------------------------------------------------
// A recording theme: what the themed face asks of the theme functions.

struct ThemeCall {
  int kind;  // 0 open, 1 close, 2 draw, 3 track
  HANDLE theme;
  // For a tracking record, part holds the request's dwFlags; open and close records leave both
  // fields 0.
  int part, state;
  RECT rect;
};
// Theme functions are plain function pointers with no room for a fixture pointer, so the recorders
// append here and the fixture clears the list before each test.
std::vector<ThemeCall> g_calls;
// An arbitrary non-null value: it is compared and passed back, never dereferenced.
const HANDLE kTheme = reinterpret_cast<HANDLE>(0x7E11);

// The call is recorded whatever the class list is, but a handle comes back only for exactly
// "Button"; another list gets null, the answer for a class without a theme.
HANDLE WINAPI RecordOpen(HWND, LPCWSTR classes) {
  g_calls.push_back({0, kTheme, 0, 0, {}});
  return std::u16string(classes) == u"Button" ? kTheme : nullptr;
}
HRESULT WINAPI RecordClose(HANDLE theme) {
  g_calls.push_back({1, theme, 0, 0, {}});
  return S_OK;
}
// Paints nothing, so the pixels of a themed button show what the control itself draws. The
// rectangle is copied because the pointer need not outlive the call.
HRESULT WINAPI RecordDraw(HANDLE theme, HDC, int part, int state, const RECT* rect, const RECT*) {
  g_calls.push_back({2, theme, part, state, rect ? *rect : RECT{}});
  return S_OK;
}
// Reports success but starts no tracking, so a test has to send WM_MOUSELEAVE itself.
BOOL WINAPI RecordTrack(LPTRACKMOUSEEVENT track) {
  g_calls.push_back({3, nullptr, int(track->dwFlags), 0, {}});
  return TRUE;
}

template <class F>
FARPROC Far(F f) {
  // The step through void* avoids compiler warnings about casting between unlike function types.
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(f));
}

class ThemedFaceTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    g_calls.clear();
    const LateFunctions late = {TRUE, Far(RecordOpen), Far(RecordClose), Far(RecordDraw), Far(RecordTrack)};
    // The table has to be in place before a test creates its button, because the control opens its
    // theme during creation.
    SetInterfaceLateFunctions(&late);
  }
  void TearDown() override {
    SetInterfaceLateFunctions(nullptr);
    ControlsTest::TearDown();
  }
  static std::vector<ThemeCall> Draws() {
    std::vector<ThemeCall> out;
    for (const ThemeCall& c : g_calls)
      if (c.kind == 2) out.push_back(c);
    return out;
  }
};

TEST_F(ThemedFaceTest, FaceStatesGoToTheThemeAndTheHandleIsClosed) {
  HWND button = Control(u"ZORBITMAP_CTL", 0x000A | BMS_BUTTON | BMS_FACE, 10, 10, 40, 40);
  ASSERT_NE(button, nullptr);
  // Creation alone opens the theme, before there is a picture or a paint. The same handle then
  // serves each paint until the window is destroyed.
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].kind, 0);
  SendMessageW(button, BMCM_SETBITMAP, 0, reinterpret_cast<LPARAM>(Picture(16, 16, kRed, 0)));
  const struct Step {
    const char* what;
    void (*act)(HWND);
    int state;
  } steps[] = {
      {"normal", [](HWND) {}, 1},
      {"hot", [](HWND b) { SendMessageW(b, WM_MOUSEMOVE, 0, At(20, 20)); }, 2},
      {"pressed", [](HWND b) { SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, At(20, 20)); }, 3},
      {"released", [](HWND b) { SendMessageW(b, WM_LBUTTONUP, 0, At(20, 20)); }, 2},
      {"left", [](HWND b) { SendMessageW(b, WM_MOUSELEAVE, 0, 0); }, 1},
      {"checked", [](HWND b) { SendMessageW(b, BMCM_SETCHECK, 1, 1); }, 3},
      {"inactive and checked", [](HWND b) { SendMessageW(b, BMCM_SETINACTIVE, 1, 1); }, 3},
      {"inactive", [](HWND b) { SendMessageW(b, BMCM_SETCHECK, 0, 1); }, 4},
  };
  // The steps build on each other: each starts from the state the one before left. "inactive" only
  // takes the check away from a button already inactive, and state 3 in the step before it shows
  // that checked wins over inactive.
  for (const Step& step : steps) {
    step.act(button);
    // Only the draw records go, so that one paint can be counted. The tracking records must stay
    // for the count after the loop.
    g_calls.erase(std::remove_if(g_calls.begin(), g_calls.end(), [](const ThemeCall& c) { return c.kind == 2; }),
                  g_calls.end());
    Paint();
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u) << step.what;
    EXPECT_EQ(draws[0].theme, kTheme) << step.what;
    EXPECT_EQ(draws[0].part, 1) << step.what;
    EXPECT_EQ(draws[0].state, step.state) << step.what;
    // A themed face leaves 5 pixels round the centred picture: (12, 12) to (28, 28).
    EXPECT_EQ(draws[0].rect.left, 7) << step.what;
    // The 16-pixel picture in the 40-pixel control starts at (40 - 16) / 2 = 12 and ends at 28; 5
    // pixels more on each side give 7 and 33.
    EXPECT_EQ(draws[0].rect.bottom, 33) << step.what;
  }
  // The pointer was tracked once, for its leaving.
  int tracks = 0;
  for (const ThemeCall& c : g_calls) tracks += c.kind == 3 && c.part == int(TME_LEAVE);
  EXPECT_EQ(tracks, 1);
  // The picture is still drawn over the theme's face; no classic edges.
  EXPECT_EQ(Pixel(button, 20, 20), GetSysColor(COLOR_GRAYTEXT));
  // With the list empty, the one record expected after DestroyWindow can only be the close of the
  // handle opened at creation.
  g_calls.clear();
  DestroyWindow(button);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].kind, 1);
  EXPECT_EQ(g_calls[0].theme, kTheme);
}

TEST_F(ThemedFaceTest, WithoutAllThemeFunctionsTheFaceIsDrawn) {
  // Three usable functions are still supplied, and the test expects none of them to be called: a
  // table with a gap must not be used in part.
  const LateFunctions late = {FALSE, Far(RecordOpen), Far(RecordClose), Far(RecordDraw), nullptr};
  SetInterfaceLateFunctions(&late);
  HWND button = Control(u"ZORBITMAP_CTL", 0x000A | BMS_BUTTON | BMS_FACE, 10, 10, 40, 40);
  SendMessageW(button, BMCM_SETBITMAP, 0, reinterpret_cast<LPARAM>(Picture(16, 16, kRed, 0)));
  SendMessageW(button, WM_MOUSEMOVE, 0, At(20, 20));
  Paint();
  EXPECT_TRUE(g_calls.empty());
  // The classic face: inset 2, the window-frame edge at its bottom right.
  EXPECT_EQ(Pixel(button, 29, 29), GetSysColor(COLOR_WINDOWFRAME));
  DestroyWindow(button);
  // No theme was opened, so destroying the button must not close one either.
  EXPECT_TRUE(g_calls.empty());
}

// ---------------------------------------------------------------------------------------------

class BitmapFacesTest : public ControlsTest {
 protected:
  // TearDown also runs when an ASSERT ends a test early, so the palette device does not stay on
  // for the next test.
  void TearDown() override {
    ZrkvSetScreenPaletteDevice(FALSE);
    ControlsTest::TearDown();
  }
};

// On a palette device the resource picture's palette is realized when the control is asked,
// once, and the picture keeps its colours.
TEST_F(BitmapFacesTest, PaletteDeviceRealizesThePicturesPalette) {
  ZrkvSetScreenPaletteDevice(TRUE);
  HMODULE dialogs = DialogModule();
  ASSERT_NE(dialogs, nullptr);
  HWND plain = Control(u"ZORBITMAP_CTL", 0x0005, 10, 10, 30, 30);
  SendMessageW(plain, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(dialogs), 290);
  // The message returns how many palette entries the realization changed. The first call maps the
  // picture's colours; the second finds them in place and returns 0.
  const LRESULT first = SendMessageW(plain, WM_QUERYNEWPALETTE, 0, 0);
  EXPECT_GT(first, 0);
  EXPECT_EQ(SendMessageW(plain, WM_QUERYNEWPALETTE, 0, 0), 0);
  Paint();
  EXPECT_EQ(Pixel(plain, 8, 8), RGB(0, 64, 160));
  EXPECT_EQ(Pixel(plain, 0, 0), GetSysColor(COLOR_BTNFACE));
  HDC screen = GetDC(nullptr);
  // The nearest colour is the colour itself only if the system palette now holds that exact entry.
  EXPECT_EQ(GetNearestColor(screen, RGB(0, 64, 160)), RGB(0, 64, 160));
  ReleaseDC(nullptr, screen);
  DestroyWindow(plain);
  FreeLibrary(dialogs);
}

TEST_F(BitmapFacesTest, StatesMatchTheirGolden) {
  // Nine controls 50 pixels apart, from x = 5, put the last at 405 to 449, so the fixture's
  // 240-pixel parent would be too narrow.
  MoveWindow(parent_, 30, 20, 460, 80, FALSE);
  HMODULE dialogs = DialogModule();
  ASSERT_NE(dialogs, nullptr);
  const struct {
    DWORD style;
    bool inactive, checked, pressed;
    LPCWSTR caption;
  } states[] = {
      {0x000A, false, false, false, u""},
      {0x000A | BMS_OPAQUE, false, false, false, u""},
      {0x000A, true, false, false, u""},
      {0x000A | BMS_CHECKED_OVERLAY, false, true, false, u""},
      {0x000A | BMS_BUTTON | BMS_FACE, false, false, false, u""},
      {0x000A | BMS_BUTTON | BMS_FACE, false, false, true, u""},
      {0x000A | BMS_BUTTON | BMS_FACE | BMS_FRAME, false, true, false, u""},
      {0x0009 | 0x0010 | 0x0080, false, false, false, u"Tray"},
      {0x000A | BMS_FRAME, false, false, false, u""},
  };
  int x = 5;
  for (const auto& s : states) {
    HWND c = Control(u"ZORBITMAP_CTL", s.style, x, 5, 44, 60, 80, s.caption);
    ASSERT_NE(c, nullptr);
    // The position serves as an index: x stays below 405 for the first eight states, and the
    // ninth, at 405, takes the resource picture instead.
    if (x < 5 + 8 * 50)
      SendMessageW(c, BMCM_SETBITMAP, 0, reinterpret_cast<LPARAM>(Picture(20, 20, kRed, 3)));
    else
      SendMessageW(c, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(dialogs), 294);
    SendMessageW(c, BMCM_SETINACTIVE, s.inactive, 0);
    SendMessageW(c, BMCM_SETCHECK, s.checked, 0);
    // The 20 by 20 picture is centred in the 44 by 60 control, from (12, 20) to (32, 40), so (22,
    // 30) is on it; a press beside the picture would not count. No release follows, so the button
    // is still down when the row is painted.
    if (s.pressed) SendMessageW(c, WM_LBUTTONDOWN, MK_LBUTTON, At(22, 30));
    x += 50;
  }
  Paint();
  const std::string path = SavePng("bitmap_states.png");
  EXPECT_EQ(zrkv_test::ComparePngWithGolden(path, zrkv_test::Joined({ZRKV_CONTROLS_GOLDEN_DIR, "/bitmap_states.png"})),
            "");
  // The pressed button never got its button-up message, so the mouse capture is given back here.
  ReleaseCapture();
  FreeLibrary(dialogs);
}

// ---------------------------------------------------------------------------------------------
// The DLL's exports

std::string ReadHost(const std::string& path) {
  // A file that cannot be opened yields an empty string, not an error here; the caller notices
  // when the library fails to load.
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Controls of classes registered with the procedures ZRKV_UI.DLL exports draw what the classes
// RegisterPreviewClasses registers draw.
TEST_F(ControlsTest, AClassRegisteredWithAnExportDrawsTheSame) {
  // LoadLibraryW looks under the test's own system root, so the built module is first copied to
  // the place its Windows path names.
  root_.WriteFile("C/Windows/System32/spool/drivers/x64/3/ZRKV_UI.DLL", ReadHost(ZRKV_UI_MODULE));
  HMODULE ui = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKV_UI.DLL");
  ASSERT_NE(ui, nullptr) << GetLastError();
  MoveWindow(parent_, 30, 20, 460, 240, FALSE);
  const struct {
    const char* procedure;
    LPCWSTR ours, exported;
  } classes[] = {
      {"MemBmpWndProc", u"ZORBITMAP_CTL", u"EXPORTED_BITMAP"},
      {"WatermarkProc", u"ZORPAGE_WATERMARK_CTL", u"EXPORTED_WATERMARK"},
  };
  for (const auto& c : classes) {
    WNDCLASSW cls = {};
    // Starting from the registered class keeps its style, extra bytes, cursor and background. Only
    // the procedure, instance and name change, so a difference in the drawing comes from the
    // exported procedure.
    ASSERT_TRUE(GetClassInfoW(nullptr, c.ours, &cls));
    cls.lpfnWndProc = reinterpret_cast<WNDPROC>(reinterpret_cast<void*>(GetProcAddress(ui, c.procedure)));
    ASSERT_NE(cls.lpfnWndProc, nullptr) << c.procedure;
    cls.hInstance = nullptr;
    cls.lpszClassName = c.exported;
    ASSERT_TRUE(RegisterClassW(&cls)) << c.procedure;
  }
  HWND a = Control(u"ZORBITMAP_CTL", 0x000A | BMS_BUTTON | BMS_FACE, 10, 10, 44, 44);
  HWND b = Control(u"EXPORTED_BITMAP", 0x000A | BMS_BUTTON | BMS_FACE, 60, 10, 44, 44);
  HWND c = Control(u"ZORPAGE_WATERMARK_CTL", 0, 10, 60, 160, 160);
  HWND d = Control(u"EXPORTED_WATERMARK", 0, 200, 60, 160, 160);
  for (HWND h : {a, b, c, d}) ASSERT_NE(h, nullptr);
  for (HWND h : {a, b}) {
    // Each control gets a bitmap of its own; the two never share a handle.
    SendMessageW(h, BMCM_SETBITMAP, 0, reinterpret_cast<LPARAM>(Picture(20, 20, kRed, 3)));
    SendMessageW(h, BMCM_SETCHECK, 1, 0);
  }
  for (HWND h : {c, d}) {
    SendMessageW(h, WPCM_SETPAPERSIZE, 0, MAKELPARAM(595, 842));
    SendMessageW(h, WPCM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"SAMPLE"));
    SendMessageW(h, WPCM_SETSIZE, 0, 60);
    SendMessageW(h, WPCM_SETANGLE, 0, 45);
    SendMessageW(h, WPCM_SETPLACEMENT, 0, 3);
    SendMessageW(h, WPCM_SETTEXTSTYLE, 0, 1);
  }
  Paint();
  SavePng("exported_classes.png");
  // Counts the differing pixels, so a failure shows how far apart the two drawings are.
  auto same = [&](HWND x, HWND y, int w, int h) {
    int differ = 0;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) differ += Pixel(x, i, j) != Pixel(y, i, j);
    return differ;
  };
  EXPECT_EQ(same(a, b, 44, 44), 0);
  EXPECT_EQ(same(c, d, 160, 160), 0);
  // And something was drawn: the checked face and the watermark's ink.
  EXPECT_EQ(Pixel(b, 22, 22), kRed);
  // Two blank controls would also compare equal, hence this count. Only exact black in the middle
  // 100 by 120 pixels is ink; blended edge pixels are not counted.
  int ink = 0;
  for (int j = 20; j < 140; ++j)
    for (int i = 30; i < 130; ++i) ink += Pixel(d, i, j) == RGB(0, 0, 0);
  EXPECT_GT(ink, 20);
  // The windows go first, because a class cannot be unregistered while a window of it exists.
  for (HWND h : {a, b, c, d}) DestroyWindow(h);
  UnregisterClassW(u"EXPORTED_BITMAP", nullptr);
  UnregisterClassW(u"EXPORTED_WATERMARK", nullptr);
}

}  // namespace
