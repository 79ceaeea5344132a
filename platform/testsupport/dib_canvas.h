// A memory DC on a 32-bit top-down DIB section, white, with pixels as 0xRRGGBB: what the GDI
// tests draw on and read back.
#pragma once
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace zrkv_test {

class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h) {
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    bm_ = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    dc_ = CreateCompatibleDC(nullptr);
    old_ = SelectObject(dc_, bm_);
    Clear();
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bm_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bm_; }
  DWORD* bits() const { return bits_; }
  DWORD At(int x, int y) const { return bits_[size_t(y) * size_t(w_) + size_t(x)] & 0xFFFFFF; }
  // Whether (x, y) is on the canvas and not white.
  bool Inked(int x, int y) const { return x >= 0 && y >= 0 && x < w_ && y < h_ && At(x, y) != 0xFFFFFF; }
  void Clear(DWORD c = 0xFFFFFF) { std::fill(bits_, bits_ + size_t(w_) * size_t(h_), c); }
  std::vector<DWORD> Pixels() const { return {bits_, bits_ + size_t(w_) * size_t(h_)}; }
  int Count(DWORD c) const {
    int n = 0;
    for (size_t i = 0; i < size_t(w_) * size_t(h_); ++i) n += (bits_[i] & 0xFFFFFF) == c;
    return n;
  }
  // Whether any pixel within `r` of (x, y) is black: for thin lines, whose exact pixels are the
  // rasterizer's.
  bool BlackNear(int x, int y, int r = 1) const {
    for (int j = std::max(0, y - r); j <= std::min(h_ - 1, y + r); ++j)
      for (int i = std::max(0, x - r); i <= std::min(w_ - 1, x + r); ++i)
        if (At(i, j) == 0) return true;
    return false;
  }
  // The bounds of every pixel that is not white.
  RECT InkBounds() const {
    RECT b = {w_, h_, 0, 0};
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        if (At(x, y) != 0xFFFFFF)
          b = {std::min<LONG>(b.left, x), std::min<LONG>(b.top, y), std::max<LONG>(b.right, x + 1),
               std::max<LONG>(b.bottom, y + 1)};
    return b;
  }
  // Rows as text, '#' for the colour, '.' for anything else: easy to read in a failure.
  std::string Rows(DWORD c, int x0, int y0, int x1, int y1) const {
    std::string s;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) s += At(x, y) == c ? '#' : '.';
      s += '\n';
    }
    return s;
  }

 private:
  int w_, h_;
  HBITMAP bm_ = nullptr;
  DWORD* bits_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

}  // namespace zrkv_test
