// Picture controls on the headless screen: a dialog-like parent, controls of the registered
// classes in it, pictures made for a test, and the screen's pixels under a control.
#pragma once
#include <windows.h>
#include <zrkv/memory.h>
#include <zrkv/user.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "png_golden.h"
#include "preview_controls.h"
#include "temp_root.h"

namespace controls_test {

constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZrkvUserReset();
    ASSERT_TRUE(RegisterPreviewClasses(nullptr, nullptr));
    parent_ = CreateWindowExW(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 30, 20, 240, 180, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    if (parent_) DestroyWindow(parent_);
    ZrkvResetAllocationFailures();
  }

  HWND Control(LPCWSTR cls, DWORD style, int x, int y, int w, int h, int id = 77, LPCWSTR text = u"") {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent_,
                           reinterpret_cast<HMENU>(INT_PTR(id)), nullptr, nullptr);
  }

  // A w by h picture of one colour whose corner pixels (corner by corner each) are magenta.
  static HBITMAP Picture(int w, int h, COLORREF colour, int corner) {
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HBRUSH brush = CreateSolidBrush(colour);
    RECT all = {0, 0, w, h};
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    HBRUSH magenta = CreateSolidBrush(kMagenta);
    for (RECT r : {RECT{0, 0, corner, corner}, RECT{w - corner, 0, w, corner}, RECT{0, h - corner, corner, h},
                   RECT{w - corner, h - corner, w, h}})
      FillRect(dc, &r, magenta);
    DeleteObject(magenta);
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return bitmap;
  }

  // Paints the parent and everything in it, then reads a control's client pixel off the screen.
  void Paint() { ZrkvUserPaintWindow(parent_); }
  static COLORREF Pixel(HWND control, int x, int y) {
    POINT p = {x, y};
    ClientToScreen(control, &p);
    HDC screen = GetDC(nullptr);
    COLORREF c = GetPixel(screen, p.x, p.y);
    ReleaseDC(nullptr, screen);
    return c;
  }

  std::string SavePng(const std::string& name) {
    std::string path = root_.HostPath(name);
    EXPECT_TRUE(ZrkvSaveWindowPng(parent_, path.c_str()));
    // ZRKV_KEEP_PNG names a folder that keeps a copy for a person to look at.
    if (const char* keep = std::getenv("ZRKV_KEEP_PNG"))
      ZrkvSaveWindowPng(parent_, zrkv_test::Joined({keep, "/", name}).c_str());
    return path;
  }

  // The WM_COMMAND messages the parent received since recording began: (wParam, lParam) pairs.
  std::vector<std::pair<WPARAM, LPARAM>> Commands() const {
    std::vector<std::pair<WPARAM, LPARAM>> out;
    for (DWORD i = 0; i < ZrkvUserRecordedMessageCount(); ++i) {
      MSG m = {};
      ZrkvUserGetRecordedMessage(i, &m);
      if (m.hwnd == parent_ && m.message == WM_COMMAND) out.push_back({m.wParam, m.lParam});
    }
    return out;
  }

  // A dialog module of outside/resources, as the sheets load it (a data file).
  HMODULE DialogModule(const char* file = "ZRKVRENU.DLL") {
    std::ifstream in(zrkv_test::Joined({ZRKV_MODULE_DIR, "/", file}), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_FALSE(bytes.str().empty()) << file << " was not built";
    root_.WriteFile(std::string("C/Windows/System32/") + file, bytes.str());
    std::u16string path = u"C:\\Windows\\System32\\";
    for (const char* c = file; *c; ++c) path.push_back(char16_t(*c));
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }

  zrkv_test::TempSystemRoot root_;
  HWND parent_ = nullptr;
};

inline LPARAM At(int x, int y) { return MAKELPARAM(WORD(x), WORD(y)); }

}  // namespace controls_test
