// The watermark preview's page and layout on arbitrary values, as its messages can set them:
// the page stays in the client area, the layout's arithmetic stays defined, and the repeat
// placement lays no more copies than it has room for, whatever the text's extent.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "preview_controls.h"

namespace {

template <class T>
T Take(const uint8_t*& data, size_t& size) {
  T v = {};
  const size_t n = size < sizeof v ? size : sizeof v;
  memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WatermarkPreviewState s = {};
  s.PaperWidth = Take<WORD>(data, size);
  s.PaperLength = Take<WORD>(data, size);
  s.OffsetX = Take<SHORT>(data, size);
  s.OffsetY = Take<SHORT>(data, size);
  s.Size = Take<SHORT>(data, size);
  s.Angle = Take<WORD>(data, size);
  s.Placement = Take<WORD>(data, size);
  s.OriginX = Take<WORD>(data, size);
  s.OriginY = Take<WORD>(data, size);
  s.DefaultX = Take<WORD>(data, size);
  s.DefaultY = Take<WORD>(data, size);
  s.TextStyle = Take<WORD>(data, size);
  // Client sides and text extents as a window and a font could give them.
  const SIZE client = {Take<WORD>(data, size) % 4096, Take<WORD>(data, size) % 4096};
  const SIZE text = {Take<WORD>(data, size) % 8192, Take<WORD>(data, size) % 8192};
  const int blank = Take<BYTE>(data, size);

  int scale = 0;
  RECT page = {};
  if (!WatermarkPage(&s, client, &scale, &page)) return 0;
  if (scale < 1 || page.left < 0 || page.top < 0 || page.right > client.cx || page.bottom > client.cy) abort();
  (void)WatermarkFontHeight(scale, s.Size);
  WatermarkLayout layout;
  LayoutWatermark(&s, scale, &page, text, blank, &layout);
  if (layout.Angle < 0 || layout.Angle >= 360 || layout.Placement < 0 || layout.Placement > 7 || layout.Style < 0 ||
      layout.Style > 3)
    abort();
  POINT corners[4];
  RotatedRectangle(layout.StyleRect.left, layout.StyleRect.top, layout.OuterFrame, layout.Angle, corners);
  POINT points[64];
  const int n = WatermarkRepeatPoints(&layout, &page, points, 64);
  if (n < 0 || n > 64) abort();
  return 0;
}
