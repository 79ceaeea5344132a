// Bitmap resources as the picture controls take them from a dialog module, on arbitrary bytes:
// a resource the check accepts is read only within its size while its palette and device copy
// are built, and one it refuses leaves nothing to draw.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "preview_controls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 14) return 0;
  // The first 14 bytes choose an adjustment, the rest is the resource, in a block of its own
  // size so that a read past it is caught.
  ColorAdjustment adjustment;
  memcpy(&adjustment, data, sizeof adjustment);
  std::vector<uint8_t> resource(data + 14, data + size);
  const int colours = CheckBitmapResource(resource.data(), DWORD(resource.size()));
  if (colours < 0) return 0;
  ControlPicture picture = {};
  picture.Header = reinterpret_cast<const BITMAPINFOHEADER*>(resource.data());
  picture.ResourceSize = DWORD(resource.size());
  const SIZE extent = ControlPictureSize(&picture);
  if (extent.cx <= 0 || extent.cy <= 0) abort();
  // Keep the device copy small: the check allows sides up to 32767.
  if (LONGLONG(extent.cx) * extent.cy > 512 * 512) return 0;
  HPALETTE palette = BuildPicturePalette(&picture, &adjustment);
  HDC screen = GetDC(nullptr);
  BOOL owned = FALSE;
  HBITMAP copy = RenderControlPicture(screen, &picture, palette, &owned);
  if (copy) {
    if (HBITMAP mask = MakeMagentaMask(screen, copy, extent.cx, extent.cy)) DeleteObject(mask);
    if (owned) DeleteObject(copy);
  }
  ReleaseDC(nullptr, screen);
  if (palette) DeleteObject(palette);
  return 0;
}
