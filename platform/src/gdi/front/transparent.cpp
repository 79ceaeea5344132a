// TransparentBlt over the front's own calls: the source is stretched into a true-colour copy of
// the destination's size, a mask marks the pixels that are not the transparent colour, and a
// mask blit copies those alone.
#include <windows.h>

#include <cstdint>
#include <vector>

ZRKV_BEGIN_API

BOOL WINAPI TransparentBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
                           int wSrc, int hSrc, UINT crTransparent) {
  if (!hdcDest || !hdcSrc || wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!wDest || !hDest || !wSrc || !hSrc) return TRUE;
  // The copy is one 32-bit pixel per destination pixel; a destination beyond any screen is
  // refused rather than allocated.
  if (int64_t(wDest) * hDest > (int64_t(1) << 26)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  BITMAPINFO info = {};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), wDest, -hDest, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  DWORD* pixels = nullptr;
  HBITMAP copy = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&pixels), nullptr, 0);
  if (!copy || !pixels) {
    if (copy) DeleteObject(copy);
    return FALSE;
  }
  HDC copyDc = CreateCompatibleDC(hdcDest);
  HGDIOBJ oldCopy = copyDc ? SelectObject(copyDc, copy) : nullptr;
  BOOL ok = copyDc != nullptr;
  if (ok) {
    SetStretchBltMode(copyDc, COLORONCOLOR);
    ok = StretchBlt(copyDc, 0, 0, wDest, hDest, hdcSrc, xSrc, ySrc, wSrc, hSrc, SRCCOPY);
  }
  HBITMAP mask = nullptr;
  if (ok) {
    // The DIB holds blue in its low byte, a COLORREF red.
    const DWORD key = (GetBValue(crTransparent)) | (DWORD(GetGValue(crTransparent)) << 8) |
                      (DWORD(GetRValue(crTransparent)) << 16);
    const size_t stride = (size_t(wDest) + 15) / 16 * 2;
    std::vector<BYTE> bits(stride * size_t(hDest), 0);
    for (int y = 0; y < hDest; ++y)
      for (int x = 0; x < wDest; ++x)
        if ((pixels[size_t(y) * size_t(wDest) + size_t(x)] & 0xFFFFFF) != key)
          bits[size_t(y) * stride + size_t(x) / 8] |= BYTE(0x80 >> (x % 8));
    mask = CreateBitmap(wDest, hDest, 1, 1, bits.data());
    ok = mask != nullptr;
  }
  // Mask bit 1 copies the source; 0 keeps the destination.
  if (ok) ok = MaskBlt(hdcDest, xDest, yDest, wDest, hDest, copyDc, 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, 0x00AA0029));
  if (mask) DeleteObject(mask);
  if (copyDc) {
    SelectObject(copyDc, oldCopy);
    DeleteDC(copyDc);
  }
  DeleteObject(copy);
  return ok;
}

ZRKV_END_API
