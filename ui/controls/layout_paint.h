// The layout preview's paint: the surface, pens and scale that the N-up, booklet and poster
// pictures share, the page pictures of the picture module and the order arrow.
#pragma once
#include <windows.h>

#include "preview_controls.h"

// Page pictures loaded for one paint, each once.
class PagePictures {
 public:
  PagePictures(HDC screen, HMODULE module) : screen_(screen), module_(module) {}
  ~PagePictures();
  PagePictures(const PagePictures&) = delete;
  PagePictures& operator=(const PagePictures&) = delete;
  // The picture's bitmap and size; NULL when the module lacks it.
  HBITMAP Get(int id, SIZE* size);

 private:
  static constexpr int kSlots = 8;
  HDC screen_;
  HMODULE module_;
  int ids_[kSlots] = {};
  HBITMAP bitmaps_[kSlots] = {};
  SIZE sizes_[kSlots] = {};
  int count_ = 0;
};

struct LayoutPaint {
  HWND hwnd;
  HDC dc;  // the off-screen surface, client coordinates
  HDC screen;
  const LayoutPreviewState* s;
  RECT client;
  HPEN black, highlight, shadow, face;
  HBRUSH faceBrush;
  int p;  // hundredths of 0.1 mm per pixel: the largest custom paper fits with 12 pixels to spare
  PagePictures* pictures;
};

// Arrow heads.
enum ArrowDirection { kArrowRight, kArrowDown, kArrowLeft, kArrowUp };
#define LAYOUT_ARROW_COLOUR RGB(0x40, 0x80, 0x80)

// a * b / c in 64 bits, truncated; 0 when c is 0.
inline int MulDiv64(LONGLONG a, LONGLONG b, LONGLONG c) { return c ? int(a * b / c) : 0; }
// A length in 0.1 mm as pixels, for a picture normalised by the percentage s.
inline int TenthsToPixels(int tenths, int s, int p) { return MulDiv64(tenths, 10000, LONGLONG(s) * p); }
// The percentage that normalises a paper whose longer side is longer to the reference length.
inline int NormalPercent(int longer, int reference) {
  const int s = MulDiv64(longer, 100, reference);
  return s < 1 ? 1 : s;
}

// Stretches page picture id over r (COLORONCOLOR); a missing picture draws nothing.
void StretchPagePicture(const LayoutPaint& paint, int id, const RECT& r, DWORD rop);
// The picture number of kind k for the state's colour switch and page.
int PagePictureId(const LayoutPreviewState* s, int kind, bool firstPage);
// The order arrow through points: 3-pixel polyline, dot at the start, head at the end, all in
// the arrow colour masked over what is there.
void DrawOrderArrow(const LayoutPaint& paint, const POINT* points, int count, ArrowDirection head);
// The reference length: the limit length upright, the limit width lying (the pair arrives
// exchanged then).
int ReferenceLength(const LayoutPreviewState* s);

void DrawBooklet(const LayoutPaint& paint);
void DrawPoster(const LayoutPaint& paint);
