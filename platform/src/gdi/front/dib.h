// The DIB headers applications hand to CreateDIBSection, StretchDIBits and SetDIBitsToDevice.
#pragma once
#include "gdi/front/front.h"

ZRKV_INTERNAL_NAMESPACE {
namespace front {

struct DibFormat {
  LONG width = 0, height = 0;  // height is positive; topDown says how the rows run
  bool topDown = false;
  ULONG bpp = 0;
  LONG stride = 0;
  std::vector<RGBQUAD> colors;
  DWORD masks[3] = {0, 0, 0};
  size_t tableBytes = 0;
};

// Checks a BITMAPINFO and reads its format and colours; false with the last error for headers
// this engine does not draw or that do not describe a sane image.
bool ParseDib(const BITMAPINFO *bmi, UINT usage, DibFormat *out);
// A top-down copy of rows [firstRow, firstRow + rows) (counted from the image's top) of DIB bits.
std::shared_ptr<Bitmap> BitmapFromDib(const DibFormat &f, const void *bits, LONG firstRow, LONG rows);

}  // namespace front
}  // namespace zrkv
