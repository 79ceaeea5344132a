// The region-select control, the registration of the picture-control classes and the tray
// regions of the paper page's printer picture.
#include <zrkv/display.h>

#include <memory>

#include "controls_fixture.h"

namespace {

using namespace controls_test;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// Each test starts with a live control that already owns three regions. The fixture keeps the
// handles but never deletes them, because RSCM_SETREGIONS hands them over.
class RegionSelectTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    // A white picture at its own size; three regions, the first two sharing (30..40, 30..40).
    control_ = Control(u"ZORPAGE_REGION_CTL", RSS_OWN_SIZE, 10, 10, 100, 100, 150);
    ASSERT_NE(control_, nullptr);
    // The picture is plain white, so any black pixel found later was drawn by the control itself.
    SendMessageW(control_, RSCM_SETBITMAP, 0, reinterpret_cast<LPARAM>(Picture(100, 100, kWhite, 0)));
    // CreateRectRgn leaves out the right and bottom edges: this region covers pixels 10 to 39, and
    // the square it shares with the next one is 30 to 39.
    regions_[0] = CreateRectRgn(10, 10, 40, 40);
    regions_[1] = CreateRectRgn(30, 30, 60, 60);
    regions_[2] = CreateRectRgn(70, 70, 90, 90);
    ASSERT_TRUE(SendMessageW(control_, RSCM_SETREGIONS, 3, reinterpret_cast<LPARAM>(regions_)));
  }

  // Indices the control notified while fn ran.
  template <class Fn>
  std::vector<LPARAM> Notified(Fn fn) {
    // Old records are cleared before recording starts and recording stops right after fn, so setup
    // traffic and earlier steps can't be counted as notifications.
    ZrkvUserClearRecords();
    ZrkvUserRecordMessages(parent_, TRUE);
    fn();
    ZrkvUserRecordMessages(parent_, FALSE);
    std::vector<LPARAM> out;
    for (auto& c : Commands()) {
      // The whole wParam is compared, so its high word, the notification code, must be 0. The
      // index of the region travels in lParam.
      EXPECT_EQ(c.first, WPARAM(150));
      out.push_back(c.second);
    }
    return out;
  }
  void Click(int downX, int downY, int upX, int upY) {
    SendMessageW(control_, WM_LBUTTONDOWN, MK_LBUTTON, At(downX, downY));
    // The move precedes the release, as with a real mouse, so the control sees the pointer leave
    // the pressed region before the button comes up.
    SendMessageW(control_, WM_MOUSEMOVE, MK_LBUTTON, At(upX, upY));
    SendMessageW(control_, WM_LBUTTONUP, 0, At(upX, upY));
  }
  // The checkerboard of the selection darkens one of two neighbouring pixels.
  bool Checkered(int x, int y) {
    const COLORREF a = Pixel(control_, x, y), b = Pixel(control_, x + 1, y);
    // Exactly one of the pair must be black and the other white. A solid frame (both black) and
    // bare picture (both white) therefore both count as not checkered.
    return (a == kBlack) != (b == kBlack) && (a == kWhite || b == kWhite);
  }

  HWND control_ = nullptr;
  // Kept after the control has taken them so that tests can ask GetObjectType about them; it gives
  // 0 once a region is deleted.
  HRGN regions_[3] = {};
};

TEST_F(RegionSelectTest, SelectPaintsTheRegionAndOutOfRangeTakesTheFirst) {
  // A selection made by message is silent; the parent is told only of those made by key or mouse.
  auto notes = Notified([&] { SendMessageW(control_, RSCM_SELECT, 1, 0); });
  EXPECT_TRUE(notes.empty());
  Paint();
  // (50, 50) lies only in the second region and (15, 15) only in the first. A point in the shared
  // square would be checkered for either selection and prove nothing.
  EXPECT_TRUE(Checkered(50, 50));
  EXPECT_FALSE(Checkered(15, 15));
  EXPECT_EQ(Pixel(control_, 80, 80), kWhite);
  // Index 7 is past the three regions and falls back to 0, so the checkerboard moves from (50, 50)
  // to (15, 15).
  SendMessageW(control_, RSCM_SELECT, 7, 0);
  Paint();
  SavePng("region_select.png");
  EXPECT_TRUE(Checkered(15, 15));
  EXPECT_FALSE(Checkered(50, 50));
}

TEST_F(RegionSelectTest, ArrowKeysWrapAndNotify) {
  // Without this answer the dialog manager would use the arrows to move the focus between
  // controls. The exact comparison also means that no other keys are claimed.
  EXPECT_EQ(SendMessageW(control_, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
  SendMessageW(control_, RSCM_SELECT, 0, 0);
  // The steps build on each other: from 0, left wraps to 2, right wraps back to 0, down gives 1,
  // up 0, up wraps to 2 and down wraps to 0. The keys act on release, hence WM_KEYUP.
  const struct {
    WPARAM key;
    LPARAM index;
  } steps[] = {{VK_LEFT, 2}, {VK_RIGHT, 0}, {VK_DOWN, 1}, {VK_UP, 0}, {VK_UP, 2}, {VK_DOWN, 0}};
  for (const auto& step : steps) {
    auto notes = Notified([&] { SendMessageW(control_, WM_KEYUP, step.key, 0); });
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], step.index);
  }
  EXPECT_TRUE(Notified([&] { SendMessageW(control_, WM_KEYUP, VK_SPACE, 0); }).empty());
  // Without regions the arrows do nothing.
  SendMessageW(control_, RSCM_SETREGIONS, 0, 0);
  EXPECT_TRUE(Notified([&] { SendMessageW(control_, WM_KEYUP, VK_LEFT, 0); }).empty());
}

TEST_F(RegionSelectTest, ClickSelectsTheLastRegionUnderThePointer) {
  // Press and release must hit the same region, though not the same pixel: (15, 15) to (16, 16)
  // counts, (15, 15) to (80, 80) doesn't. (35, 35) is in regions 0 and 1, and the higher index
  // wins.
  const struct Case {
    const char* what;
    int downX, downY, upX, upY;
    LPARAM index;  // -1: nothing
  } cases[] = {
      {"first region", 15, 15, 16, 16, 0},
      {"shared point: the later region", 35, 35, 35, 35, 1},
      {"third region", 80, 80, 85, 85, 2},
      {"no region", 65, 65, 65, 65, -1},
      {"released in another region", 15, 15, 80, 80, -1},
      {"released outside the control", 15, 15, 300, 15, -1},
  };
  for (const Case& c : cases) {
    auto notes = Notified([&] { Click(c.downX, c.downY, c.upX, c.upY); });
    if (c.index < 0) {
      EXPECT_TRUE(notes.empty()) << c.what;
    } else {
      ASSERT_EQ(notes.size(), 1u) << c.what;
      EXPECT_EQ(notes[0], c.index) << c.what;
    }
    // The capture must be gone even after a release outside the control, or later mouse input
    // would still go there.
    EXPECT_EQ(GetCapture(), nullptr) << c.what;
  }
}

TEST_F(RegionSelectTest, HeldButtonFramesTheRegionWhileThePointerIsIn) {
  SendMessageW(control_, WM_LBUTTONDOWN, MK_LBUTTON, At(80, 80));
  Paint();
  // The frame is two pixels thick: columns 70 and 71 are black and 72 is picture again. (89, 89)
  // is the region's last pixel, since the edge at 90 is excluded.
  EXPECT_EQ(Pixel(control_, 70, 80), kBlack);
  EXPECT_EQ(Pixel(control_, 71, 80), kBlack);
  EXPECT_EQ(Pixel(control_, 72, 80), kWhite);
  EXPECT_EQ(Pixel(control_, 89, 89), kBlack);
  // (5, 5) is in no region. Leaving with the button still down must take the frame away.
  SendMessageW(control_, WM_MOUSEMOVE, MK_LBUTTON, At(5, 5));
  Paint();
  EXPECT_EQ(Pixel(control_, 70, 80), kWhite);
  SendMessageW(control_, WM_LBUTTONUP, 0, At(5, 5));
}

TEST_F(RegionSelectTest, FailedSetRegionsDeletesTheRegions) {
  HRGN more[4];
  for (int i = 0; i < 4; ++i) more[i] = CreateRectRgn(i, i, i + 5, i + 5);
  ZrkvFailAllocation(1, TRUE);
  EXPECT_FALSE(SendMessageW(control_, RSCM_SETREGIONS, 4, reinterpret_cast<LPARAM>(more)));
  ZrkvResetAllocationFailures();
  // The new regions belong to the control even when the call fails for lack of memory, so a caller
  // must not delete them afterwards.
  for (HRGN r : more) EXPECT_EQ(GetObjectType(r), 0u);
  for (HRGN r : regions_) EXPECT_EQ(GetObjectType(r), 0u);  // the old ones went first
  // (15, 15) was in the first region; after the failure the control holds no regions, so the click
  // finds none.
  EXPECT_TRUE(Notified([&] { Click(15, 15, 15, 15); }).empty());
  // A null array or an absurd count keeps nothing and touches nothing.
  EXPECT_FALSE(SendMessageW(control_, RSCM_SETREGIONS, 2, 0));
  HRGN kept = CreateRectRgn(0, 0, 5, 5);
  // The count is 2^40 but the array has one element, so it must be refused before the array is
  // read. Unlike after the failed allocation, the caller still owns the region here.
  EXPECT_FALSE(SendMessageW(control_, RSCM_SETREGIONS, WPARAM(1) << 40, reinterpret_cast<LPARAM>(&kept)));
  EXPECT_EQ(GetObjectType(kept), DWORD(OBJ_REGION));
  DeleteObject(kept);
  // Style changes only with wParam 1.
  EXPECT_EQ(SendMessageW(control_, RSCM_SETSTYLE, 0, 1), 255);
  EXPECT_TRUE(SendMessageW(control_, RSCM_SETSTYLE, 1, 1));
  // The mask keeps the window's other style bits out of the comparison.
  EXPECT_EQ(GetWindowLongW(control_, GWL_STYLE) & 3, 1);
}

TEST_F(RegionSelectTest, DestroyDeletesTheRegions) {
  DestroyWindow(control_);
  for (HRGN r : regions_) EXPECT_EQ(GetObjectType(r), 0u);
}

// ---------------------------------------------------------------------------------------------
// Classes

class ControlClassesTest : public ControlsTest {
 protected:
  // The result of each call is ignored, so a class that isn't registered does no harm. The list
  // must match the one in Registered.
  static void UnregisterAll() {
    for (LPCWSTR name : {u"ZORBITMAP_CTL", u"ZORPAGE_REGION_CTL", u"ZORPAGE_WATERMARK_CTL", u"ZORLAYOUTPREVIEW_CTL"})
      UnregisterClassW(name, nullptr);
  }
  static int Registered() {
    int n = 0;
    WNDCLASSW cls;
    for (LPCWSTR name : {u"ZORBITMAP_CTL", u"ZORPAGE_REGION_CTL", u"ZORPAGE_WATERMARK_CTL", u"ZORLAYOUTPREVIEW_CTL"})
      n += GetClassInfoW(nullptr, name, &cls) ? 1 : 0;
    return n;
  }
};

TEST_F(ControlClassesTest, SecondSheetReusesTheClasses) {
  ZrkvUserFailClassRegistration(1);  // would fail any new registration
  EXPECT_TRUE(RegisterPreviewClasses(nullptr, nullptr));
  ZrkvUserFailClassRegistration(0);
  WNDCLASSW cls = {};
  ASSERT_TRUE(GetClassInfoW(nullptr, u"ZORPAGE_WATERMARK_CTL", &cls));
  EXPECT_EQ(cls.style, UINT(CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW));
  // Eight bytes hold one 64-bit handle, that of the preview's state block, read with
  // GetWindowLongPtrW at offset 0.
  EXPECT_EQ(cls.cbWndExtra, 8);
  // A system colour serves as a class brush when given as its index plus one.
  EXPECT_EQ(cls.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
  EXPECT_NE(cls.hCursor, nullptr);
  ASSERT_TRUE(GetClassInfoW(nullptr, u"ZORBITMAP_CTL", &cls));
  // With no class brush the system erases nothing, so the control has to fill its whole client
  // area itself.
  EXPECT_EQ(cls.hbrBackground, nullptr);
  EXPECT_EQ(cls.lpfnWndProc, MemBmpWndProc);
}

TEST_F(ControlClassesTest, FailedThirdRegistrationRollsBack) {
  UnregisterAll();
  ASSERT_EQ(Registered(), 0);
  // Two classes are registered before the third call fails. A count of 0 afterwards shows that
  // those two were taken back, not just that the third is absent.
  ZrkvUserFailClassRegistration(3);
  EXPECT_FALSE(RegisterPreviewClasses(nullptr, nullptr));
  EXPECT_EQ(Registered(), 0);
  ZrkvUserFailClassRegistration(0);
  EXPECT_TRUE(RegisterPreviewClasses(nullptr, nullptr));
  EXPECT_EQ(Registered(), 4);
}

TEST_F(ControlClassesTest, NamesComeFromTheDialogModuleInEveryLanguage) {
  for (const char* file : {"ZRKVRENU.DLL", "ZRKVRDEU.DLL", "ZRKVRLOC.DLL"}) {
    HMODULE module = DialogModule(file);
    ASSERT_NE(module, nullptr) << file;
    // One module carries a second set of the strings, 7000 higher; the others are checked at
    // offset 0 only.
    const UINT offsets[] = {0, 7000};
    for (UINT offset : offsets) {
      if (offset && std::string(file) != "ZRKVRLOC.DLL") continue;
      WCHAR name[CLASS_NAME_CHARS] = {};
      // Only this load has its length checked. If a later one fails, the comparison after it
      // catches that, since the buffer then lacks the expected name.
      ASSERT_GT(LoadStringW(module, offset + IDS_CLASS_BITMAP, name, CLASS_NAME_CHARS), 0) << file << offset;
      EXPECT_EQ(std::u16string(name), u"ZORBITMAP_CTL");
      LoadStringW(module, offset + IDS_CLASS_REGION_SELECT, name, CLASS_NAME_CHARS);
      EXPECT_EQ(std::u16string(name), u"ZORPAGE_REGION_CTL");
      LoadStringW(module, offset + IDS_CLASS_WATERMARK_PREVIEW, name, CLASS_NAME_CHARS);
      EXPECT_EQ(std::u16string(name), u"ZORPAGE_WATERMARK_CTL");
      LoadStringW(module, offset + IDS_CLASS_LAYOUT_PREVIEW, name, CLASS_NAME_CHARS);
      EXPECT_EQ(std::u16string(name), u"ZORLAYOUTPREVIEW_CTL");
    }
    // The classes must go first, or the registration would find them in place and never need this
    // module's names.
    UnregisterAll();
    EXPECT_TRUE(RegisterPreviewClasses(nullptr, module));
    EXPECT_EQ(Registered(), 4);
    FreeLibrary(module);
  }
}

// ---------------------------------------------------------------------------------------------
// Tray regions

TEST(TrayRegionsTest, PictureAndRegionSetByModelAndTrayCode) {
  // The code is matched as a whole value, not bit by bit: 5 gives model 17 the same picture as 0,
  // and 0x108 isn't taken for 8. The flag switches model 17 between the 401 and 411 sets but
  // leaves model 19 at 325. Models 1, 16 and 24 have two regions and a picture of their own only
  // for code 8.
  const struct Case {
    WORD model;
    DWORD flags, code;
    WORD picture;
    int count;
  } cases[] = {
      {17, 0x08000000, 0, 401, 3}, {17, 0x08000000, 1, 402, 4}, {17, 0x08000000, 8, 403, 3},
      {17, 0x08000000, 9, 404, 4}, {17, 0x08000000, 5, 401, 3}, {17, 0, 0, 411, 3},
      {17, 0, 9, 414, 4},          {19, 0, 0, 321, 3},          {19, 0, 1, 322, 4},
      {19, 0, 8, 324, 3},          {19, 0, 9, 325, 4},          {19, 0x08000000, 9, 325, 4},
      {20, 0, 0, 391, 3},          {20, 0, 9, 394, 4},          {24, 0, 1, 321, 2},
      {24, 0, 8, 324, 2},          {24, 0, 9, 321, 2},          {1, 0, 0, 321, 2},
      {16, 0, 8, 324, 2},          {16, 0, 9, 321, 2},          {1, 0, 0x108, 321, 2},
  };
  for (const Case& c : cases) {
    const TrayPolygon* polygons = nullptr;
    int count = 0;
    EXPECT_EQ(ChooseTrayPicture(c.model, c.flags, c.code, &polygons, &count), c.picture)
        << c.model << " " << c.code;
    EXPECT_EQ(count, c.count) << c.model << " " << c.code;
  }
}

// Points inside each tray of a set, region by region; the first region of the model-17, 19 and
// 20 sets is empty.
TEST(TrayRegionsTest, RegionsHoldTheirTrays) {
  // Sets have two to four regions. The loop stops at the set's count, so the {0, 0} fillers are
  // never tested.
  const struct Case {
    WORD model;
    DWORD code;
    POINT inside[4];
  } cases[] = {
      {19, 1, {{31, 34}, {60, 45}, {68, 84}, {70, 105}}},
      {19, 8, {{31, 34}, {20, 58}, {68, 84}, {0, 0}}},
      {20, 9, {{31, 34}, {20, 62}, {67, 85}, {68, 108}}},
      {17, 1, {{31, 34}, {100, 78}, {97, 99}, {97, 113}}},
      {17, 8, {{31, 34}, {125, 80}, {97, 99}, {0, 0}}},
      {24, 0, {{70, 119}, {70, 88}, {0, 0}, {0, 0}}},
      {24, 8, {{70, 119}, {40, 96}, {0, 0}, {0, 0}}},
      {1, 0, {{60, 100}, {56, 60}, {0, 0}, {0, 0}}},
      {1, 8, {{60, 100}, {20, 70}, {0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    const TrayPolygon* polygons = nullptr;
    int count = 0;
    // The flag is set for every case, so model 17 is tested here with its 401 to 404 pictures
    // only.
    ChooseTrayPicture(c.model, 0x08000000, c.code, &polygons, &count);
    for (int i = 0; i < count; ++i) {
      // One point encloses no area, so PtInRegion can't be used and the point itself is compared.
      // The entry still takes up index 0, which makes the first real tray index 1.
      if (polygons[i].Count == 1) {
        // The empty region's lone point.
        EXPECT_EQ(polygons[i].Points[0].x, c.inside[i].x);
        EXPECT_EQ(polygons[i].Points[0].y, c.inside[i].y);
        continue;
      }
      HRGN r = CreatePolygonRgn(polygons[i].Points, polygons[i].Count, WINDING);
      ASSERT_NE(r, nullptr);
      EXPECT_TRUE(PtInRegion(r, c.inside[i].x, c.inside[i].y)) << c.model << " " << c.code << " region " << i;
      DeleteObject(r);
    }
  }
}

TEST_F(RegionSelectTest, TrayRegionsReachThePagesControl) {
  auto ctx = std::make_unique<SheetContext>();
  ctx->Info.wModelID = 19;
  // The parent window plays the page here: its child with id 150 is the control that gets the
  // regions. Model 19 with code 1 has four.
  SelectTrayRegions(parent_, 1, ctx.get());
  // M19, the second region, holds (60, 45); the empty first region never takes a click.
  auto notes = Notified([&] { Click(60, 45, 60, 45); });
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], 1);
  // (31, 34) is the lone point of the empty region 0, yet the click reports 1, the region that
  // really covers it.
  notes = Notified([&] { Click(31, 34, 31, 34); });
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], 1);
  // The old regions went with the new set.
  for (HRGN r : regions_) EXPECT_EQ(GetObjectType(r), 0u);
}

// The dialog modules' printer pictures under the tray regions: every region of every model and
// tray code lies on the drawn printer, never on a clear (magenta) part of its picture.
class TrayPicturesTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    // Wide enough for four pages side by side: the last starts at 5 + 3 * 148 = 449 and ends at
    // 589.
    MoveWindow(parent_, 10, 10, 600, 170, FALSE);
    dialogs_ = DialogModule();
    ASSERT_NE(dialogs_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, so the module may be null.
    if (dialogs_) FreeLibrary(dialogs_);
    ControlsTest::TearDown();
  }
  // A page holding one region control (150) at x, given the model's picture and regions.
  HWND Page(int x, WORD model, DWORD flags, DWORD code, SheetContext* ctx) {
    // The page is a bare window of the system's dialog class, made without a template, so the
    // region control has to be added by hand.
    HWND page = CreateWindowExW(0, u"#32770", u"", WS_CHILD | WS_VISIBLE, x, 5, 140, 140, parent_, nullptr, nullptr,
                                nullptr);
    CreateWindowExW(0, u"ZORPAGE_REGION_CTL", u"", WS_CHILD | WS_VISIBLE | RSS_OWN_SIZE, 2, 2, 136, 136, page,
                    reinterpret_cast<HMENU>(INT_PTR(IDC_TRAY_REGIONS)), nullptr, nullptr);
    // Model, flags and module must be in the context before SelectTrayRegions, which chooses and
    // loads by them. The caller owns the context and keeps it while the page is in use.
    ctx->Info.wModelID = model;
    ctx->Info.Flags = flags;
    ctx->DialogModule = dialogs_;
    SelectTrayRegions(page, code, ctx);
    return GetDlgItem(page, IDC_TRAY_REGIONS);
  }
  HMODULE dialogs_ = nullptr;
};

TEST_F(TrayPicturesTest, EveryRegionLiesOnItsPicture) {
  // Clear parts of a picture show the button face, so a pixel of this colour inside a region means
  // that the region reaches beyond the printer.
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  for (WORD model : {17, 19, 20, 24, 1})
    for (DWORD flags : {0u, 0x08000000u})
      for (DWORD code : {0u, 1u, 8u, 9u}) {
        auto ctx = std::make_unique<SheetContext>();
        HWND control = Page(10, model, flags, code, ctx.get());
        ASSERT_NE(control, nullptr);
        Paint();
        const TrayPolygon* polygons = nullptr;
        int count = 0;
        // The same choice is made again to get the polygons. The control shows the picture at its
        // own size, so their points are also its client pixels.
        const WORD picture = ChooseTrayPicture(model, flags, code, &polygons, &count);
        // The picture itself: clear corners.
        EXPECT_EQ(Pixel(control, 0, 0), face) << picture;
        for (int i = 0; i < count; ++i) {
          if (polygons[i].Count < 3) continue;
          HRGN r = CreatePolygonRgn(polygons[i].Points, polygons[i].Count, WINDING);
          RECT box;
          GetRgnBox(r, &box);
          int inside = 0, clear = 0;
          for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x)
              if (PtInRegion(r, x, y)) {
                ++inside;
                clear += Pixel(control, x, y) == face;
              }
          DeleteObject(r);
          // Without this check a region that covers no pixel would pass the next one with 0 clear
          // pixels.
          EXPECT_GT(inside, 0);
          EXPECT_EQ(clear, 0) << "model " << model << " code " << code << " picture " << picture << " region " << i;
        }
        // Destroying the page takes its control along and clears the spot, as every combination
        // uses the same x. It also comes before the context is freed.
        DestroyWindow(GetParent(control));
      }
}

TEST_F(TrayPicturesTest, TraysMatchTheirGolden) {
  const struct {
    WORD model;
    DWORD flags, code;
    DWORD select;
  } shown[] = {{19, 0, 9, 3}, {20, 0, 1, 2}, {17, 0x08000000, 8, 2}, {17, 0, 9, 1}};  // 0-based selections
  // Holds the contexts until the end of the test, so that each outlives the single Paint that
  // draws all four pages.
  std::vector<std::unique_ptr<SheetContext>> contexts;
  int x = 5;
  for (const auto& s : shown) {
    contexts.push_back(std::make_unique<SheetContext>());
    HWND control = Page(x, s.model, s.flags, s.code, contexts.back().get());
    ASSERT_NE(control, nullptr);
    // The selection comes after the regions are set, because an index is judged against the
    // regions present and falls back to the first if too large.
    SendMessageW(control, RSCM_SELECT, s.select, 0);
    x += 148;
  }
  Paint();
  const std::string path = SavePng("tray.png");
  // The comparison returns an empty string for a match and otherwise a text, which then appears in
  // the failure message.
  EXPECT_EQ(zrkv_test::ComparePngWithGolden(path, zrkv_test::Joined({ZRKV_CONTROLS_GOLDEN_DIR, "/tray.png"})), "");
}

// On a palette device the printer picture's colour table becomes the control's palette: the
// static colours need no entry, the darker body of the second picture set takes one (every
// picture carries the whole colour table).
TEST_F(TrayPicturesTest, PictureColoursAreRealizedOnAPaletteDevice) {
  // Switched on before any page exists, so that the controls get their pictures on a palette
  // device.
  ZrkvSetScreenPaletteDevice(TRUE);
  const struct {
    WORD model;
    DWORD flags;
    LRESULT changed;
  } cases[] = {{19, 0, 1}, {17, 0x08000000, 1}, {17, 0, 1}};
  for (const auto& c : cases) {
    auto ctx = std::make_unique<SheetContext>();
    HWND control = Page(10, c.model, c.flags, 0, ctx.get());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(SendMessageW(control, WM_QUERYNEWPALETTE, 0, 0), c.changed) << c.model << " " << c.flags;
    // The colours are already realized, so asking again must change no entry.
    EXPECT_EQ(SendMessageW(control, WM_QUERYNEWPALETTE, 0, 0), 0) << c.model << " " << c.flags;
    Paint();
    EXPECT_EQ(Pixel(control, 0, 0), GetSysColor(COLOR_BTNFACE));
    DestroyWindow(GetParent(control));
  }
  HDC screen = GetDC(nullptr);
  // GetNearestColor gives a colour back unchanged only if the screen can show it exactly, so this
  // grey is still in the system palette although the pages are gone.
  EXPECT_EQ(GetNearestColor(screen, RGB(96, 96, 96)), RGB(96, 96, 96));
  ReleaseDC(nullptr, screen);
  // The setting applies to the whole screen, so it is turned back for the tests that follow.
  ZrkvSetScreenPaletteDevice(FALSE);
}

}  // namespace
