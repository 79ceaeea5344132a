// The bitmap control: bitmap resources checked before use, the colour adjustment of its
// palette, transparency, emboss and overlay on the headless screen, the caption's layout and
// the button's notifications.
#include <cstring>
#include <vector>

#include "controls_fixture.h"

namespace {

using namespace controls_test;

RGBQUAD Rgb(BYTE r, BYTE g, BYTE b) { return RGBQUAD{b, g, r, 0}; }

ColorAdjustment Adjustment(SHORT brightness, SHORT contrast, SHORT saturation) {
  return ColorAdjustment{{brightness, brightness, brightness}, {contrast, contrast, contrast}, saturation};
}

TEST(ColourAdjustmentTest, GainsOffsetsAndSaturation) {
  const struct Case {
    SHORT brightness, contrast, saturation;
    RGBQUAD in, out;
  } cases[] = {
      {0, 0, 0, Rgb(10, 128, 250), Rgb(10, 128, 250)},     // nothing to do
      {0, 128, 0, Rgb(10, 128, 250), Rgb(128, 128, 128)},  // full contrast: gain 0, all 128
      {-28, 128, 0, Rgb(10, 128, 250), Rgb(100, 100, 100)},
      {0, -64, 0, Rgb(200, 0, 100), Rgb(164, 64, 114)},    // gain 50, offset 6400
      {0, 64, 0, Rgb(200, 0, 100), Rgb(255, 0, 72)},       // gain 200, offset -12800, clamped
      {300, 0, 0, Rgb(0, 0, 0), Rgb(255, 255, 255)},       // brightness clamped to 255
      {0, 300, 0, Rgb(1, 2, 3), Rgb(128, 128, 128)},       // contrast clamped to 128
      {0, 0, 50, Rgb(200, 100, 100), Rgb(200, 0, 0)},      // saturation 50 -> 100
      {0, 0, -100, Rgb(200, 100, 100), Rgb(200, 200, 200)},  // saturation 0: grey of the value
      {0, 0, 10, Rgb(100, 200, 200), Rgb(80, 200, 200)},   // cyan: sector 3, blue and green tie
      {0, 0, 50, Rgb(128, 128, 128), Rgb(128, 128, 128)},  // a grey takes no tint
      {0, 0, 30, Rgb(0, 0, 0), Rgb(0, 0, 0)},
  };
  for (const Case& c : cases) {
    const ColorAdjustment a = Adjustment(c.brightness, c.contrast, c.saturation);
    const RGBQUAD got = AdjustPaletteColour(c.in, &a);
    EXPECT_EQ(RGB(got.rgbRed, got.rgbGreen, got.rgbBlue), RGB(c.out.rgbRed, c.out.rgbGreen, c.out.rgbBlue))
        << c.brightness << " " << c.contrast << " " << c.saturation << " on " << int(c.in.rgbRed) << ","
        << int(c.in.rgbGreen) << "," << int(c.in.rgbBlue);
  }
}

// A packed 8-bit 2 by 2 bitmap with a colour table of `colours` entries.
std::vector<BYTE> PackedBitmap(DWORD colours) {
  std::vector<BYTE> bytes(sizeof(BITMAPINFOHEADER) + colours * 4 + 2 * 4);
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(bytes.data());
  h->biSize = sizeof(BITMAPINFOHEADER);
  h->biWidth = 2;
  h->biHeight = 2;
  h->biPlanes = 1;
  h->biBitCount = 8;
  h->biClrUsed = colours;
  return bytes;
}

TEST(BitmapResourceTest, HeaderTableAndPixelsMustFitTheResource) {
  const struct Case {
    const char* what;
    void (*change)(std::vector<BYTE>&);
    int expected;
  } cases[] = {
      {"good", [](std::vector<BYTE>&) {}, 4},
      {"short header", [](std::vector<BYTE>& b) { reinterpret_cast<BITMAPINFOHEADER*>(b.data())->biSize = 12; }, -1},
      {"header beyond the resource", [](std::vector<BYTE>& b) {
         reinterpret_cast<BITMAPINFOHEADER*>(b.data())->biSize = DWORD(b.size() + 1); }, -1},
      {"two planes", [](std::vector<BYTE>& b) { reinterpret_cast<BITMAPINFOHEADER*>(b.data())->biPlanes = 2; }, -1},
      {"16 bits", [](std::vector<BYTE>& b) { reinterpret_cast<BITMAPINFOHEADER*>(b.data())->biBitCount = 16; }, -1},
      {"compressed", [](std::vector<BYTE>& b) { reinterpret_cast<BITMAPINFOHEADER*>(b.data())->biCompression = 1; }, -1},
      {"no width", [](std::vector<BYTE>& b) { reinterpret_cast<BITMAPINFOHEADER*>(b.data())->biWidth = 0; }, -1},
      {"no height", [](std::vector<BYTE>& b) { reinterpret_cast<BITMAPINFOHEADER*>(b.data())->biHeight = 0; }, -1},
      {"top-down", [](std::vector<BYTE>& b) { reinterpret_cast<BITMAPINFOHEADER*>(b.data())->biHeight = -2; }, 4},
      {"more colours than 8 bits hold", [](std::vector<BYTE>& b) {
         reinterpret_cast<BITMAPINFOHEADER*>(b.data())->biClrUsed = 257; }, -1},
      {"table beyond the resource", [](std::vector<BYTE>& b) {
         reinterpret_cast<BITMAPINFOHEADER*>(b.data())->biClrUsed = 8; }, -1},
      {"all 256 colours by a count of 0", [](std::vector<BYTE>& b) {
         reinterpret_cast<BITMAPINFOHEADER*>(b.data())->biClrUsed = 0; }, -1},
      {"pixels beyond the resource", [](std::vector<BYTE>& b) {
         reinterpret_cast<BITMAPINFOHEADER*>(b.data())->biHeight = 3; }, -1},
      {"a size whose pixel count overflows", [](std::vector<BYTE>& b) {
         auto* h = reinterpret_cast<BITMAPINFOHEADER*>(b.data());
         h->biWidth = 0x7FFF;
         h->biHeight = 0x7FFF;
         h->biBitCount = 32;
         h->biClrUsed = 0; }, -1},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> bytes = PackedBitmap(4);
    c.change(bytes);
    EXPECT_EQ(CheckBitmapResource(bytes.data(), DWORD(bytes.size())), c.expected) << c.what;
  }
  std::vector<BYTE> bytes = PackedBitmap(4);
  EXPECT_EQ(CheckBitmapResource(bytes.data(), DWORD(sizeof(BITMAPINFOHEADER) - 1)), -1);
  EXPECT_EQ(CheckBitmapResource(nullptr, 100), -1);
}

class BitmapControlTest : public ControlsTest {};

// A 16 by 16 red picture with magenta 2-pixel corners, centred in a 40 by 40 control: it starts
// at (12, 12).
TEST_F(BitmapControlTest, MagentaShowsTheParentUnlessTheControlIsOpaque) {
  HWND clear = Control(u"ZORBITMAP_CTL", 0x000A, 10, 10, 40, 40);
  HWND opaque = Control(u"ZORBITMAP_CTL", 0x000A | BMS_OPAQUE, 60, 10, 40, 40);
  ASSERT_NE(clear, nullptr);
  ASSERT_NE(opaque, nullptr);
  for (HWND c : {clear, opaque})
    SendMessageW(c, BMCM_SETBITMAP, 0, reinterpret_cast<LPARAM>(Picture(16, 16, kRed, 2)));
  Paint();
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(Pixel(clear, 12, 12), face);
  EXPECT_EQ(Pixel(clear, 27, 27), face);
  EXPECT_EQ(Pixel(clear, 20, 20), kRed);
  EXPECT_EQ(Pixel(clear, 11, 20), face);  // outside the picture
  EXPECT_EQ(Pixel(opaque, 12, 12), kMagenta);
  EXPECT_EQ(Pixel(opaque, 20, 20), kRed);
  // The control keeps its picture: painting again gives the same.
  Paint();
  EXPECT_EQ(Pixel(clear, 12, 12), face);
  EXPECT_EQ(Pixel(clear, 20, 20), kRed);
}

TEST_F(BitmapControlTest, InactiveEmbossesAndCheckedOverlayInverts) {
  HWND inactive = Control(u"ZORBITMAP_CTL", 0x000A, 10, 10, 40, 40);
  HWND overlay = Control(u"ZORBITMAP_CTL", 0x000A | BMS_CHECKED_OVERLAY, 60, 10, 40, 40);
  for (HWND c : {inactive, overlay})
    SendMessageW(c, BMCM_SETBITMAP, 0, reinterpret_cast<LPARAM>(Picture(16, 16, kRed, 2)));
  SendMessageW(inactive, BMCM_SETINACTIVE, 1, 1);
  SendMessageW(overlay, BMCM_SETCHECK, 1, 1);
  EXPECT_EQ(SendMessageW(overlay, BMCM_GETCHECK, 0, 0), 1);
  EXPECT_EQ(SendMessageW(overlay, BMCM_QUERY, 0, 0), 1);
  Paint();
  // The shape in the grey-text colour, its highlight one pixel right and down where the shape
  // does not cover it; no red anywhere.
  EXPECT_EQ(Pixel(inactive, 20, 20), GetSysColor(COLOR_GRAYTEXT));
  EXPECT_EQ(Pixel(inactive, 28, 20), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(Pixel(inactive, 12, 12), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(Pixel(overlay, 20, 20), RGB(0, 255, 255));
  EXPECT_EQ(Pixel(overlay, 12, 12), GetSysColor(COLOR_BTNFACE));
}

TEST_F(BitmapControlTest, CaptionAbovePushesATopPictureDown) {
  // Top placement, centred across; the caption above and centred on the picture.
  HWND plain = Control(u"ZORBITMAP_CTL", 0x0009, 10, 10, 60, 60);
  HWND captioned = Control(u"ZORBITMAP_CTL", 0x0009 | 0x0010 | 0x0080, 80, 10, 60, 60, 78, u"Tray");
  for (HWND c : {plain, captioned})
    SendMessageW(c, BMCM_SETBITMAP, 0, reinterpret_cast<LPARAM>(Picture(16, 16, kRed, 0)));
  Paint();
  SIZE text = {};
  HDC dc = GetDC(captioned);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(parent_, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  GetTextExtentPoint32W(dc, u"Tray", 4, &text);
  if (old) SelectObject(dc, old);
  ReleaseDC(captioned, dc);
  ASSERT_GT(text.cy, 0);
  EXPECT_EQ(Pixel(plain, 30, 0), kRed);
  EXPECT_NE(Pixel(captioned, 30, text.cy), kRed);
  EXPECT_EQ(Pixel(captioned, 30, text.cy + 1), kRed);
  EXPECT_EQ(Pixel(captioned, 30, text.cy + 16), kRed);
  EXPECT_NE(Pixel(captioned, 30, text.cy + 17), kRed);
  // Some caption ink above the picture.
  bool ink = false;
  for (int y = 0; y < text.cy; ++y)
    for (int x = 0; x < 60; ++x) ink = ink || Pixel(captioned, x, y) != GetSysColor(COLOR_BTNFACE);
  EXPECT_TRUE(ink);
}

TEST_F(BitmapControlTest, ResourcePictureTakesTheAdjustedPalette) {
  HMODULE dialogs = DialogModule();
  ASSERT_NE(dialogs, nullptr);
  HWND plain = Control(u"ZORBITMAP_CTL", 0x0005, 10, 10, 30, 30);
  HWND adjusted = Control(u"ZORBITMAP_CTL", 0x0005 | BMS_ADJUST_COLOURS, 50, 10, 30, 30);
  HWND conflict = Control(u"ZORBITMAP_CTL", 0x000A, 90, 10, 40, 40);
  HWND missing = Control(u"ZORBITMAP_CTL", 0x000A | BMS_FRAME, 140, 10, 40, 40);
  const ColorAdjustment brighter = Adjustment(50, 0, 0);
  SendMessageW(adjusted, BMCM_SETADJUST, 0, reinterpret_cast<LPARAM>(&brighter));
  for (HWND c : {plain, adjusted})
    SendMessageW(c, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(dialogs), 290);
  SendMessageW(conflict, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(dialogs), 294);
  SendMessageW(missing, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(dialogs), 9999);
  Paint();
  SavePng("resource_pictures.png");
  // The arrow's blue at the left tip's shaft, top-left placed.
  EXPECT_EQ(Pixel(plain, 8, 8), RGB(0, 64, 160));
  EXPECT_EQ(Pixel(adjusted, 8, 8), RGB(50, 114, 210));
  EXPECT_EQ(Pixel(plain, 0, 0), GetSysColor(COLOR_BTNFACE));
  // The 32 by 32 conflict picture, centred: clear corners, its own centre.
  EXPECT_EQ(Pixel(conflict, 4, 4), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(Pixel(conflict, 20, 20), RGB(0, 0, 0));
  EXPECT_EQ(Pixel(conflict, 20, 12), RGB(255, 204, 0));
  // No such picture: the 2 by 2 stand-in's frame and nothing else.
  EXPECT_EQ(Pixel(missing, 18, 18), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(Pixel(missing, 10, 10), GetSysColor(COLOR_BTNFACE));
  FreeLibrary(dialogs);
}

// Mouse and keyboard on a button-style control: only a press and release over the picture, or
// Space, of an active button notifies (lParam 2).
TEST_F(BitmapControlTest, ButtonNotifiesOnlyForCompletedClicksAndSpace) {
  const struct Case {
    const char* what;
    DWORD style;
    bool inactive;
    int downX, upX;  // -1: no press
    bool space;
    bool notified;
  } cases[] = {
      {"click", BMS_BUTTON, false, 20, 21, false, true},
      {"release outside", BMS_BUTTON, false, 20, 39, false, false},
      {"press outside the picture", BMS_BUTTON, false, 2, 20, false, false},
      {"inactive click", BMS_BUTTON, true, 20, 20, false, false},
      {"space", BMS_BUTTON, false, -1, -1, true, true},
      {"inactive space", BMS_BUTTON, true, -1, -1, true, false},
      {"not a button", 0, false, 20, 20, true, false},
  };
  for (const Case& c : cases) {
    HWND control = Control(u"ZORBITMAP_CTL", 0x000A | c.style, 10, 10, 40, 40, 91);
    SendMessageW(control, BMCM_SETBITMAP, 0, reinterpret_cast<LPARAM>(Picture(16, 16, kRed, 0)));
    SendMessageW(control, BMCM_SETINACTIVE, c.inactive, 0);
    ZrkvUserClearRecords();
    ZrkvUserRecordMessages(parent_, TRUE);
    if (c.downX >= 0) {
      SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, At(c.downX, 20));
      SendMessageW(control, WM_MOUSEMOVE, MK_LBUTTON, At(c.upX, 20));
      SendMessageW(control, WM_LBUTTONUP, 0, At(c.upX, 20));
    }
    if (c.space) SendMessageW(control, WM_KEYUP, VK_SPACE, 0);
    ZrkvUserRecordMessages(parent_, FALSE);
    auto commands = Commands();
    if (c.notified) {
      ASSERT_EQ(commands.size(), 1u) << c.what;
      EXPECT_EQ(commands[0].first, WPARAM(91)) << c.what;
      EXPECT_EQ(commands[0].second, LPARAM(BMCN_CLICKED)) << c.what;
    } else {
      EXPECT_TRUE(commands.empty()) << c.what;
    }
    EXPECT_EQ(GetCapture(), nullptr) << c.what;
    DestroyWindow(control);
  }
}

TEST_F(BitmapControlTest, FaceShowsPressAndCheck) {
  HWND button = Control(u"ZORBITMAP_CTL", 0x000A | BMS_BUTTON | BMS_FACE, 10, 10, 40, 40);
  SendMessageW(button, BMCM_SETBITMAP, 0, reinterpret_cast<LPARAM>(Picture(16, 16, kRed, 0)));
  Paint();
  // Drawn face: inset 2; the picture at (12, 12), the face from (10, 10) to (30, 30).
  EXPECT_EQ(Pixel(button, 10, 10), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(Pixel(button, 29, 29), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(Pixel(button, 11, 11), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(Pixel(button, 12, 12), kRed);
  SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, At(20, 20));
  Paint();
  // Pressed: the edges turn round and the picture moves one pixel right and down.
  EXPECT_EQ(Pixel(button, 10, 10), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(Pixel(button, 11, 11), GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_NE(Pixel(button, 12, 12), kRed);
  EXPECT_EQ(Pixel(button, 13, 13), kRed);
  EXPECT_EQ(Pixel(button, 28, 28), kRed);
  SendMessageW(button, WM_LBUTTONUP, 0, At(20, 20));
  SendMessageW(button, BMCM_SETCHECK, 1, 1);
  Paint();
  SavePng("checked_button.png");
  // Checked: the face is a checkerboard of face and highlight.
  const COLORREF a = Pixel(button, 12, 20), b = Pixel(button, 12, 21);
  EXPECT_NE(a, b);
  for (COLORREF c : {a, b}) EXPECT_TRUE(c == GetSysColor(COLOR_BTNFACE) || c == GetSysColor(COLOR_BTNHIGHLIGHT));
}

TEST_F(BitmapControlTest, NoStateBlockNoWindow) {
  ZrkvFailAllocation(1, FALSE);
  EXPECT_EQ(Control(u"ZORBITMAP_CTL", 0, 0, 0, 10, 10), nullptr);
  ZrkvResetAllocationFailures();
  // A 10 by 10 control with a picture larger than itself draws the part that fits.
  HWND small = Control(u"ZORBITMAP_CTL", 0x000A | BMS_FACE | BMS_FRAME, 10, 10, 10, 10);
  ASSERT_NE(small, nullptr);
  SendMessageW(small, BMCM_SETBITMAP, 0, reinterpret_cast<LPARAM>(Picture(64, 64, kRed, 0)));
  Paint();
  EXPECT_EQ(Pixel(small, 5, 5), kRed);
  EXPECT_EQ(Pixel(small, 0, 0), GetSysColor(COLOR_BTNFACE));
}

}  // namespace
