// The DIB headers applications hand to CreateDIBSection, StretchDIBits and SetDIBitsToDevice.
#pragma once
#include "gdi/front/front.h"

ZRKV_INTERNAL_NAMESPACE {
namespace front {

struct DibFormat {
  LONG width = 0, height = 0;  // height is positive; topDown says how the rows run
  bool topDown = false;
  ULONG bpp = 0;
  LONG stride = 0;  // of the rows as they are drawn (run-length coded images: once decoded)
  std::vector<RGBQUAD> colors;
  DWORD masks[3] = {0, 0, 0};
  size_t tableBytes = 0;  // what follows the header before the bits: masks or colour table
  DWORD compression = BI_RGB;  // BI_RGB, BI_BITFIELDS, BI_RLE8 or BI_RLE4
  DWORD streamBytes = 0;       // run-length coded: the bytes of the stream (biSizeImage)
  bool RunLength() const { return compression == BI_RLE8 || compression == BI_RLE4; }
};

// Checks a BITMAPINFO (any header from BITMAPINFOHEADER on, BITMAPV4HEADER and BITMAPV5HEADER
// included) and reads its format and colours; false with the last error for headers this engine
// does not draw or that do not describe a sane image. DIB_PAL_COLORS tables are read through the
// palette selected into the DC whose state is given (the default palette without one).
bool ParseDib(const BITMAPINFO *bmi, UINT usage, DibFormat *out, const DcState *dc = nullptr);
// A top-down copy of rows [firstRow, firstRow + rows) (counted from the image's top) of DIB bits.
// A run-length coded stream is decoded as far as it holds together; the pixels it sets go to
// `drawn` (in the copy's coordinates), the others are 0 and are left alone where it is drawn.
// An uncompressed image gives `drawn` the whole copy.
std::shared_ptr<Bitmap> BitmapFromDib(const DibFormat &f, const void *bits, LONG firstRow, LONG rows,
                                      Region *drawn = nullptr);

}  // namespace front
}  // namespace zrkv
