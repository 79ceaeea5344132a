// The layout preview on the headless screen: N-up pages with their pictures, numbers, order
// arrow, binding strip and folded duplex corner; the booklet's sheet stack and the poster's tile
// boundaries and marks; golden pictures of each kind; what it does with values out of range and
// without its state.
#include <algorithm>
#include <string>
#include <vector>

#include "controls_fixture.h"

namespace {

using namespace controls_test;

constexpr int kWidth = 200, kHeight = 150;
constexpr COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255);
constexpr COLORREF kArrowMask = RGB(0x40, 0x80, 0x80);

COLORREF Masked(COLORREF c) { return c & kArrowMask; }

// The control's client pixels, read off the screen after a paint.
struct Shot {
  std::vector<COLORREF> pixels;
  COLORREF At(int x, int y) const {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return CLR_INVALID;
    return pixels[size_t(y) * kWidth + size_t(x)];
  }
  int Count(COLORREF c) const { return int(std::count(pixels.begin(), pixels.end(), c)); }
  // The bounding box of a colour; empty when it is nowhere.
  RECT Box(COLORREF c) const {
    RECT r = {kWidth, kHeight, 0, 0};
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (At(x, y) == c) r = {std::min<LONG>(r.left, x), std::min<LONG>(r.top, y), std::max<LONG>(r.right, x + 1),
                                std::max<LONG>(r.bottom, y + 1)};
    return r;
  }
  int FirstFromLeft(int y, COLORREF c) const {
    for (int x = 0; x < kWidth; ++x)
      if (At(x, y) == c) return x;
    return -1;
  }
};

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
POINT Middle(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

class LayoutPreviewTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    dialogs_ = DialogModule();
    ASSERT_NE(dialogs_, nullptr);
    preview_ = Control(u"ZORLAYOUTPREVIEW_CTL", 0, 20, 15, kWidth, kHeight, 30);
    ASSERT_NE(preview_, nullptr);
  }
  void TearDown() override {
    if (dialogs_) FreeLibrary(dialogs_);
    ControlsTest::TearDown();
  }

  void Send(UINT message, WPARAM wParam, LPARAM lParam = 0) { SendMessageW(preview_, message, wParam, lParam); }
  // An A4 portrait page on A4, against a limit of 297 by 420 mm, in colour: what the tests
  // change starts from here.
  void Basic(int mode = 0) {
    Send(LPCM_SETLAYOUTMODE, WPARAM(mode));
    Send(LPCM_SETSIZELIMITS, 0, MAKELPARAM(2970, 4200));
    Send(LPCM_SETORIENTATION, 0, 1);
    Send(LPCM_SETPAPERSIZE, 0, MAKELPARAM(2100, 2970));
    Send(LPCM_SETOUTPUTSIZE, 0, MAKELPARAM(2100, 2970));
    Send(LPCM_SETBORDER, 0, 1);
    Send(LPCM_SETRESMODULE, reinterpret_cast<WPARAM>(dialogs_));
    Send(LPCM_SETCOLOR, 1);
    Send(LPCM_SETBOOKLETSIGNATURE, 0, 4);
  }
  Shot Take() {
    Send(LPCM_REDRAW, 1);
    Paint();
    Shot shot;
    shot.pixels.resize(size_t(kWidth) * kHeight);
    POINT origin = {0, 0};
    ClientToScreen(preview_, &origin);
    HDC screen = GetDC(nullptr);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) shot.pixels[size_t(y) * kWidth + size_t(x)] = GetPixel(screen, origin.x + x, origin.y + y);
    ReleaseDC(nullptr, screen);
    return shot;
  }
  // The solid colour of a page picture of the dialog module (its colour table's first entry).
  COLORREF PictureColour(int id) {
    HRSRC found = FindResourceW(dialogs_, MAKEINTRESOURCEW(id), RT_BITMAP);
    EXPECT_NE(found, nullptr) << id;
    if (!found) return CLR_INVALID;
    const auto* h = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(dialogs_, found)));
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(h) + h->biSize);
    return RGB(table[0].rgbRed, table[0].rgbGreen, table[0].rgbBlue);
  }
  void ExpectGolden(const std::string& name) {
    Take();
    const std::string png = SavePng(name);
    EXPECT_EQ(zrkv_test::ComparePngWithGolden(png, zrkv_test::Joined({ZRKV_CONTROLS_GOLDEN_DIR, "/", name})), "")
        << name;
  }
  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  LayoutPreviewState* State() {
    return static_cast<LayoutPreviewState*>(GlobalLock(reinterpret_cast<HGLOBAL>(GetWindowLongPtrW(preview_, 0))));
  }
  void Unlock() { GlobalUnlock(reinterpret_cast<HGLOBAL>(GetWindowLongPtrW(preview_, 0))); }

  HMODULE dialogs_ = nullptr;
  HWND preview_ = nullptr;
};

TEST_F(LayoutPreviewTest, EachCellShowsItsPagePictureAndTheArrowMasksIt) {
  Basic();
  Send(LPCM_SETNUP, 0, MAKELPARAM(0x0202, 0));
  Shot plain = Take();
  const COLORREF first = PictureColour(340), other = PictureColour(360);
  const RECT one = plain.Box(first), rest = plain.Box(other);
  ASSERT_FALSE(Empty(one));
  ASSERT_FALSE(Empty(rest));
  // Page 1 top left, the three others right of and below it; no arrow without an order.
  EXPECT_LT(one.right, Middle(rest).x);
  EXPECT_LT(one.bottom, Middle(rest).y);
  EXPECT_EQ(plain.Count(Masked(first)) + plain.Count(Masked(other)), 0);

  // Order 1 runs along the rows: through the top-left and top-right cell centres, across to the
  // bottom left; order 2 down the left column first.
  const POINT a = Middle(one);
  // Just inside the top of the page below page 1.
  POINT below = {a.x, one.bottom};
  while (below.y < kHeight && plain.At(below.x, below.y) != other) ++below.y;
  below.y += 3;
  Send(LPCM_SETNUP, 0, MAKELPARAM(0x0202, 1));
  Shot rows = Take();
  EXPECT_EQ(rows.At(a.x, a.y), Masked(first));
  EXPECT_EQ(rows.At(below.x, below.y), other);
  EXPECT_GT(rows.Count(Masked(other)), 20);
  Send(LPCM_SETNUP, 0, MAKELPARAM(0x0202, 2));
  Shot columns = Take();
  EXPECT_EQ(columns.At(below.x, below.y), Masked(other));

  // Monochrome pictures are 10 further on; lying pages take the next kind.
  Send(LPCM_SETCOLOR, 0);
  Shot mono = Take();
  EXPECT_EQ(mono.Count(first), 0);
  EXPECT_GT(mono.Count(PictureColour(350)), 0);
  EXPECT_GT(mono.Count(PictureColour(370)), 0);
  Send(LPCM_SETCOLOR, 1);
  Send(LPCM_SETORIENTATION, 0, 2);
  Send(LPCM_SETSIZELIMITS, 0, MAKELPARAM(4200, 2970));
  Send(LPCM_SETOUTPUTSIZE, 0, MAKELPARAM(2970, 2100));
  Shot lying = Take();
  EXPECT_GT(lying.Count(PictureColour(341)), 0);
  EXPECT_GT(lying.Count(PictureColour(361)), 0);
}

TEST_F(LayoutPreviewTest, OnePageHasNoFrameNumberOrArrowAndTheBindingStripPushesItAside) {
  Basic();
  Send(LPCM_SETNUP, 0, MAKELPARAM(1, 1));
  Shot bare = Take();
  const COLORREF first = PictureColour(340), face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW);
  const RECT page = bare.Box(first);
  ASSERT_FALSE(Empty(page));
  EXPECT_EQ(bare.Count(PictureColour(360)), 0);
  EXPECT_EQ(bare.Count(Masked(first)), 0);
  EXPECT_EQ(bare.Count(kBlack) > 0, true);  // the sheet's outline
  // No page frame round the picture and no number in its corner: the picture is whole.
  EXPECT_EQ(bare.Count(first), (page.right - page.left) * (page.bottom - page.top));
  EXPECT_EQ(bare.At(page.left - 1, Middle(page).y), kWhite);
  EXPECT_NE(bare.At(page.left - 2, Middle(page).y), shadow);

  const int y = Middle(page).y;
  const int sheetLeft = bare.FirstFromLeft(y, kBlack);
  EXPECT_EQ(page.left - sheetLeft, 4);
  // A left binding margin of 30 mm: 12 pixels at this scale, then the 4-pixel strip rule.
  Send(LPCM_SETBINDING, 1, MAKELPARAM(300, 0));
  Shot bound = Take();
  const RECT moved = bound.Box(first);
  EXPECT_EQ(bound.FirstFromLeft(y, kBlack), sheetLeft);
  EXPECT_EQ(moved.left - sheetLeft, 4 + 12);
  for (int x = sheetLeft + 2; x < moved.left; ++x) EXPECT_EQ(bound.At(x, y), face) << x;
  EXPECT_EQ(bound.At(sheetLeft + 1, y), kWhite);
}

TEST_F(LayoutPreviewTest, DuplexFoldsTheCornerTheBindingChooses) {
  Basic();
  Send(LPCM_SETNUP, 0, MAKELPARAM(1, 1));
  Send(LPCM_SETDUPLEX, 1);
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  const COLORREF first = PictureColour(340);
  // The back of the sheet shows as shadow-coloured hatching in the folded corner only.
  auto hatched = [&](const Shot& shot, const RECT& sheet, int corner) {
    const int x0 = corner == 1 || corner == 2 ? sheet.right - 12 : sheet.left + 2;
    const int y0 = corner >= 2 ? sheet.bottom - 12 : sheet.top + 2;
    int n = 0;
    for (int y = y0; y < y0 + 10; ++y)
      for (int x = x0; x < x0 + 10; ++x) n += shot.At(x, y) == shadow;
    return n;
  };
  const struct Case {
    int edge, staple, corner;  // corner 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left
  } cases[] = {{4, 0, 1}, {0, 0, 2}, {3, 0, 3}, {0, 3, 3}, {1, 3, 3}, {1, 2, 2}, {4, 3, 1}};
  for (const Case& c : cases) {
    Send(LPCM_SETBINDING, WPARAM(c.edge), 0);
    Send(LPCM_SETFINISHING, 0, MAKELPARAM(c.staple, 0));
    Shot shot = Take();
    const RECT page = shot.Box(first);
    ASSERT_FALSE(Empty(page));
    // The sheet: its black outline along the page's middle row and column.
    const int y = Middle(page).y, x = Middle(page).x;
    RECT sheet = {shot.FirstFromLeft(y, kBlack), 0, 0, 0};
    for (int i = kWidth - 1; i >= 0; --i)
      if (shot.At(i, y) == kBlack) {
        sheet.right = i + 1;
        break;
      }
    for (int i = 0; i < kHeight; ++i)
      if (shot.At(x, i) == kBlack) {
        sheet.top = i;
        break;
      }
    for (int i = kHeight - 1; i >= 0; --i)
      if (shot.At(x, i) == kBlack) {
        sheet.bottom = i + 1;
        break;
      }
    for (int corner = 0; corner < 4; ++corner) {
      if (corner == c.corner)
        EXPECT_GT(hatched(shot, sheet, corner), 3) << c.edge << " " << c.staple << " corner " << corner;
      else
        EXPECT_EQ(hatched(shot, sheet, corner), 0) << c.edge << " " << c.staple << " corner " << corner;
    }
  }
}

TEST_F(LayoutPreviewTest, PunchHolesSitOnTheirEdgeByTheFirstNibble) {
  Basic();
  Send(LPCM_SETNUP, 0, MAKELPARAM(1, 0));
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const RECT sheet = Take().Box(kBlack);
  ASSERT_FALSE(Empty(sheet));
  const int mid = (sheet.top + sheet.bottom) / 2;
  // 40, 108 and 120 mm from the middle: 17, 46 and 51 pixels at this scale. Nibble 0 gives two
  // holes, nibble 1 three, nibble 2 four; its value is the edge.
  const struct {
    WPARAM word;
    int x;
    std::vector<int> holes, none;
  } cases[] = {
      {0x0001, sheet.left + 5, {-17, 17}, {0, 46}},
      {0x0030, sheet.right - 5, {-46, 0, 46}, {17}},
      {0x0100, sheet.left + 5, {-51, -17, 17, 51}, {0, 46}},
      {0x0210, sheet.left + 5, {-46, 0, 46}, {17}},  // the first nibble that is set counts
  };
  for (const auto& c : cases) {
    Send(LPCM_SETFINISHING, c.word, 0);
    const Shot shot = Take();
    for (int d : c.holes) EXPECT_EQ(shot.At(c.x, mid + d), face) << std::hex << c.word << " at " << std::dec << d;
    for (int d : c.none) EXPECT_NE(shot.At(c.x, mid + d), face) << std::hex << c.word << " at " << std::dec << d;
  }
  // Along the top edge: across the sheet's middle column.
  Send(LPCM_SETFINISHING, 0x0002, 0);
  const Shot top = Take();
  const int centre = (sheet.left + sheet.right) / 2;
  EXPECT_EQ(top.At(centre - 17, sheet.top + 5), face);
  EXPECT_EQ(top.At(centre + 17, sheet.top + 5), face);
  EXPECT_NE(top.At(centre, sheet.top + 5), face);
}

TEST_F(LayoutPreviewTest, OneColumnOfTwoTurnsTheSheet) {
  Basic();
  Send(LPCM_SETNUP, 0, MAKELPARAM(0x0102, 1));
  Shot shot = Take();
  const RECT one = shot.Box(PictureColour(340)), two = shot.Box(PictureColour(360));
  ASSERT_FALSE(Empty(one));
  ASSERT_FALSE(Empty(two));
  EXPECT_LT(one.bottom, two.top);  // one above the other
  EXPECT_LT(std::abs(one.left - two.left), 2);
  const RECT sheet = shot.Box(kBlack);
  EXPECT_GT(sheet.right - sheet.left, sheet.bottom - sheet.top);  // lying
  // Pages keep their upright proportions in the lying sheet.
  EXPECT_GT(one.bottom - one.top, one.right - one.left);
}

TEST_F(LayoutPreviewTest, BookletStacksItsSheets) {
  Basic(1);
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  // Portrait pages open side by side; the right page's picture is 363 (the second page).
  auto edges = [&](const Shot& shot) {
    const RECT right = shot.Box(PictureColour(363));
    std::vector<int> at;
    if (Empty(right)) return at;
    const int y = Middle(right).y;
    for (int x = right.right; x < kWidth - 1; ++x)
      if (shot.At(x, y) == kBlack || shot.At(x, y) == shadow) at.push_back(x);
    return at;
  };
  Shot four = Take();
  std::vector<int> e = edges(four);
  ASSERT_EQ(e.size(), 5u);  // four outlines and the shadow of the rearmost
  for (int k = 0; k < 4; ++k) EXPECT_EQ(four.At(e[size_t(k)], Middle(four.Box(PictureColour(363))).y), kBlack);
  for (int k = 1; k < 4; ++k) EXPECT_EQ(e[size_t(k)] - e[size_t(k) - 1], 6);
  EXPECT_EQ(e[4] - e[3], 1);

  Send(LPCM_SETBOOKLETSIGNATURE, 0, -1);
  Shot whole = Take();
  e = edges(whole);
  ASSERT_EQ(e.size(), 9u);  // eight outlines one pixel apart, and the shadow
  for (size_t k = 1; k < e.size(); ++k) EXPECT_EQ(e[k] - e[k - 1], 1);
  const int y = Middle(whole.Box(PictureColour(363))).y;
  EXPECT_EQ(whole.At(e[0], y), kBlack);
  for (int k = 1; k < 7; ++k) EXPECT_EQ(whole.At(e[size_t(k)], y), shadow) << k;
  EXPECT_EQ(whole.At(e[7], y), kBlack);

  // The reading arrow runs from the first page over to the second.
  EXPECT_GT(whole.Count(Masked(PictureColour(342))), 0);
  EXPECT_GT(whole.Count(Masked(PictureColour(363))), 0);
}

TEST_F(LayoutPreviewTest, PosterBoundariesCrossMidPosterWithTheirMarks) {
  Basic(2);
  Send(LPCM_SETPOSTER, 4, MAKELPARAM(2, 2));
  Send(LPCM_SETTILEORIENTATION, 1);
  Shot bare = Take();
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // The poster: its black outline and bars.
  const RECT red = bare.Box(kBlack);
  ASSERT_FALSE(Empty(red));
  const POINT mid = Middle(red);
  // A black bar 4 pixels wide with a face-coloured middle, across and down through the middle.
  auto bar = [&](const Shot& shot, bool vertical, int along) {
    std::string s;
    for (int d = -3; d <= 3; ++d) {
      const COLORREF c = vertical ? shot.At(mid.x + d, along) : shot.At(along, mid.y + d);
      s += c == kBlack ? 'B' : c == face ? 'f' : '.';
    }
    return s;
  };
  EXPECT_EQ(bar(bare, true, red.top + 10), ".BBfB..");
  EXPECT_EQ(bar(bare, false, red.left + 10), ".BBfB..");
  EXPECT_EQ(bar(bare, true, red.bottom - 10), ".BBfB..");

  Send(LPCM_SETPOSTERMARKS, 1);
  Shot marked = Take();
  // Marks at the inner boundaries' crossings with every tile boundary: the left side of each
  // 10 by 10 square, inside the poster.
  const POINT crossings[5] = {{mid.x, red.top}, {mid.x, mid.y}, {mid.x, red.bottom - 1}, {red.left, mid.y},
                              {red.right - 1, mid.y}};
  int seen = 0;
  for (const POINT& c : crossings) {
    const int x = c.x == red.left ? c.x + 4 : c.x - 5;
    const int y = c.y == red.top ? c.y + 2 : c.y == red.bottom - 1 ? c.y - 2 : c.y - 4;
    const bool now = marked.At(x, y) == kBlack, before = bare.At(x, y) == kBlack;
    EXPECT_TRUE(now && !before) << c.x << "," << c.y;
    seen += now && !before;
  }
  EXPECT_EQ(seen, 5);
  // The arrow through the corner tiles; a single tile has none.
  const COLORREF page = PictureColour(340);
  EXPECT_GT(marked.Count(Masked(page)), 0);
  Send(LPCM_SETPOSTER, WPARAM(-1), MAKELPARAM(1, 1));
  Shot single = Take();
  EXPECT_FALSE(Empty(single.Box(page)));
  EXPECT_EQ(single.Count(Masked(page)) + single.Count(Masked(kWhite)), 0);
  EXPECT_EQ(bar(single, true, red.top + 10).find('B'), std::string::npos);
}

TEST_F(LayoutPreviewTest, PicturesMatchTheirGoldens) {
  Basic();
  Send(LPCM_SETNUP, 0, MAKELPARAM(0x0302, 2));
  Send(LPCM_SETDUPLEX, 1);
  Send(LPCM_SETBINDING, 1, MAKELPARAM(200, 0));
  Send(LPCM_SETFINISHING, 2, MAKELPARAM(1, 0));
  ExpectGolden("layout_nup.png");

  Basic(1);
  Send(LPCM_SETBINDING, 1, MAKELPARAM(100, 0));
  const struct {
    int orientation, style, direction;
    const char* name;
  } booklets[] = {{1, 0, 0, "layout_booklet1.png"}, {1, 1, 1, "layout_booklet2.png"},
                  {2, 0, 0, "layout_booklet3.png"}, {2, 1, 1, "layout_booklet4.png"}};
  for (const auto& b : booklets) {
    Send(LPCM_SETORIENTATION, 0, MAKELPARAM(b.orientation, 0));
    Send(LPCM_SETSIZELIMITS, 0, b.orientation == 2 ? MAKELPARAM(4200, 2970) : MAKELPARAM(2970, 4200));
    Send(LPCM_SETOUTPUTSIZE, 0, b.orientation == 2 ? MAKELPARAM(4200, 2970) : MAKELPARAM(2970, 4200));
    Send(LPCM_SETBOOKLETSTYLE, WPARAM(b.style));
    Send(LPCM_SETBOOKLETDIRECTION, WPARAM(b.direction));
    ExpectGolden(b.name);
  }

  Basic(2);
  Send(LPCM_SETPOSTER, 9, MAKELPARAM(3, 3));
  Send(LPCM_SETPOSTERMARKS, 1);
  Send(LPCM_SETPOSTEROVERLAP, 1);
  Send(LPCM_SETOVERLAPWIDTH, 100);
  Send(LPCM_SETTILEORIENTATION, 1);
  ExpectGolden("layout_poster.png");
}

// Nothing but the frame: its inside is the face colour.
bool OnlyFrame(const Shot& shot, int width, int height) {
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  for (int y = 1; y < height - 1; ++y)
    for (int x = 1; x < width - 1; ++x)
      if (shot.At(x, y) != face) return false;
  return shot.At(0, 0) == GetSysColor(COLOR_BTNSHADOW) && shot.At(width - 1, height - 1) == GetSysColor(COLOR_BTNHIGHLIGHT);
}

TEST_F(LayoutPreviewTest, WithoutLimitsSizeOrRoomOnlyTheFrameIsDrawn) {
  // A control nobody has told anything.
  EXPECT_TRUE(OnlyFrame(Take(), kWidth, kHeight));
  for (int mode = 0; mode < 3; ++mode) {
    Basic(mode);
    Send(LPCM_SETSIZELIMITS, 0, 0);
    EXPECT_TRUE(OnlyFrame(Take(), kWidth, kHeight)) << mode;
    Basic(mode);
    Send(LPCM_SETOUTPUTSIZE, 0, MAKELPARAM(WORD(-5), 2970));
    EXPECT_TRUE(OnlyFrame(Take(), kWidth, kHeight)) << mode;
  }
  Basic(7);
  EXPECT_TRUE(OnlyFrame(Take(), kWidth, kHeight));
  // A client of 10 by 10 leaves no room for the 12-pixel border.
  MoveWindow(preview_, 20, 15, 10, 10, TRUE);
  Basic();
  Send(LPCM_SETNUP, 0, MAKELPARAM(4, 1));
  EXPECT_TRUE(OnlyFrame(Take(), 10, 10));
}

TEST_F(LayoutPreviewTest, ValuesOutOfRangeDrawSomethingBounded) {
  const struct {
    int mode;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  } cases[] = {
      {0, LPCM_SETNUP, 0, MAKELPARAM(0xFFFF, 1)},          // 255 by 255
      {0, LPCM_SETNUP, 0, MAKELPARAM(0x00FF, 9)},          // no such count, order out of range
      {0, LPCM_SETNUP, 0, MAKELPARAM(0x0100, 1)},          // a grid without rows
      {0, LPCM_SETBINDING, 3, MAKELPARAM(0x7FFF, 0)},      // a margin wider than the sheet
      {0, LPCM_SETBINDING, 9, MAKELPARAM(WORD(-50), 0)},
      {0, LPCM_SETFINISHING, 0xFFFF, MAKELPARAM(7, 0)},
      {0, LPCM_SETFINISHING, 0x0400, MAKELPARAM(3, 0)},
      {0, LPCM_SETOUTPUTSIZE, 0, MAKELPARAM(1, 0x7FFF)},   // a sliver of a sheet
      {1, LPCM_SETBOOKLETSIGNATURE, 0, 0x7FFFFFFF},
      {1, LPCM_SETBOOKLETSIGNATURE, 0, -7},
      {1, LPCM_SETOUTPUTSIZE, 0, MAKELPARAM(1, 0x7FFF)},
      {2, LPCM_SETPOSTER, WPARAM(-1), MAKELPARAM(300, 0x7FFF)},
      {2, LPCM_SETPOSTER, WPARAM(-1), MAKELPARAM(5, 6)},
      {2, LPCM_SETPOSTER, WPARAM(-1), MAKELPARAM(WORD(-2), 2)},
      {2, LPCM_SETPAPERSIZE, 0, MAKELPARAM(WORD(-3), 0)},
      {2, LPCM_SETOVERLAPWIDTH, 0x7FFF, 0},
  };
  for (const auto& c : cases) {
    Basic(c.mode);
    Send(LPCM_SETNUP, 0, MAKELPARAM(0x0202, 1));
    Send(LPCM_SETPOSTERMARKS, 1);
    Send(LPCM_SETPOSTEROVERLAP, 1);
    Send(LPCM_SETDUPLEX, 2);
    Send(c.message, c.wParam, c.lParam);
    const Shot shot = Take();
    EXPECT_EQ(shot.At(0, 0), GetSysColor(COLOR_BTNSHADOW)) << std::hex << c.message << " " << c.lParam;
    EXPECT_EQ(shot.At(kWidth - 1, kHeight - 1), GetSysColor(COLOR_BTNHIGHLIGHT));
  }
}

TEST_F(LayoutPreviewTest, SettersOnlyStoreAndTheTestMenuChangesTheState) {
  Basic();
  Take();
  RECT dirty;
  Send(LPCM_SETNUP, 0, MAKELPARAM(0x0203, 3));
  EXPECT_FALSE(GetUpdateRect(preview_, &dirty, FALSE));
  Send(LPCM_REDRAW, 0);
  EXPECT_FALSE(GetUpdateRect(preview_, &dirty, FALSE));
  Send(LPCM_REDRAW, 1);
  EXPECT_TRUE(GetUpdateRect(preview_, &dirty, FALSE));
  Paint();
  // 0x1123 is no setter: the state keeps what it had.
  Send(0x1123, 5, MAKELPARAM(7, 7));
  LayoutPreviewState* s = State();
  EXPECT_EQ(s->Nup, 0x0203);
  EXPECT_EQ(s->NupOrder, 3);
  EXPECT_EQ(s->LimitLength, 4200);
  Unlock();

  // Ctrl and Shift with the click open the menu; the choice arrives as a command.
  const DWORD menus = ZrkvUserCallCount(u"TrackPopupMenu");
  Send(WM_LBUTTONDOWN, MK_LBUTTON, At(20, 20));
  Send(WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, At(20, 20));
  EXPECT_EQ(ZrkvUserCallCount(u"TrackPopupMenu"), menus);
  const struct {
    UINT command;
    size_t field;
    LONG value;
  } choices[] = {
      {66, offsetof(LayoutPreviewState, Nup), 0x0102},  {71, offsetof(LayoutPreviewState, Nup), 0x0505},
      {64, offsetof(LayoutPreviewState, Nup), 9},       {14, offsetof(LayoutPreviewState, NupOrder), 4},
      {10, offsetof(LayoutPreviewState, NupOrder), 0},  {32, offsetof(LayoutPreviewState, Duplex), 2},
      {42, offsetof(LayoutPreviewState, BindingEdge), 2},
  };
  for (const auto& c : choices) {
    ZrkvUserQueueMenuChoice(c.command);
    Send(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL | MK_SHIFT, At(20, 20));
    Pump();
    const BYTE* raw = reinterpret_cast<const BYTE*>(State());
    const LONG got = c.field == offsetof(LayoutPreviewState, Nup) ? LONG(*reinterpret_cast<const WORD*>(raw + c.field))
                                                                   : LONG(*reinterpret_cast<const SHORT*>(raw + c.field));
    Unlock();
    EXPECT_EQ(got, c.value) << c.command;
  }
  const LONG border = State()->Border;
  Unlock();
  Send(WM_COMMAND, 20);
  EXPECT_EQ(State()->Border, !border);
  Unlock();
  Send(WM_COMMAND, 99);  // not a menu item
  EXPECT_EQ(State()->Border, !border);
  Unlock();
}

TEST_F(LayoutPreviewTest, AControlWhoseStateCannotBeHadClosesItself) {
  ZrkvFailAllocation(1, FALSE);
  HWND control = Control(u"ZORLAYOUTPREVIEW_CTL", 0, 0, 0, 50, 50, 31);
  const ULONG counted = ZrkvAllocationCount();
  ZrkvResetAllocationFailures();
  EXPECT_GE(counted, 1u);
  EXPECT_TRUE(control == nullptr || !IsWindow(control));
}

TEST_F(LayoutPreviewTest, WithoutItsStateTheControlIgnoresEverything) {
  HGLOBAL block = reinterpret_cast<HGLOBAL>(GetWindowLongPtrW(preview_, 0));
  ASSERT_NE(block, nullptr);
  SetWindowLongPtrW(preview_, 0, 0);
  for (UINT message = LPCM_SETPAPERSIZE; message <= LPCM_SETBOOKLETSIGNATURE; ++message)
    EXPECT_EQ(SendMessageW(preview_, message, 1, MAKELPARAM(100, 100)), 0) << std::hex << message;
  ZrkvUserQueueMenuChoice(60);
  Send(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL | MK_SHIFT, At(20, 20));
  Pump();
  Send(WM_COMMAND, 60);
  const Shot shot = Take();
  // The class brush's face and nothing drawn on it, not even the frame.
  EXPECT_EQ(shot.Count(GetSysColor(COLOR_BTNFACE)), kWidth * kHeight);
  // The menu never opened: its choice is still waiting.
  SetWindowLongPtrW(preview_, 0, reinterpret_cast<LONG_PTR>(block));
}

}  // namespace
