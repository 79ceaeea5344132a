// Icons and cursors as USER hands them out.
#include "resource/image.h"
#include "user/user.h"

using namespace zrkv;

ZRKV_BEGIN_API

BOOL WINAPI DestroyIcon(HICON icon) {
  ResourceImageInfo info;
  if (!LookupResourceImage(icon, &info)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The system's own images are shared and stay.
  if (info.systemId) return TRUE;
  return ReleaseResourceImage(icon) ? TRUE : FALSE;
}

// The mask clears where the icon is opaque, the colour image goes over it: Windows' two passes.
BOOL WINAPI DrawIcon(HDC dc, int x, int y, HICON icon) {
  ResourceImageInfo info;
  if (!LookupResourceImage(icon, &info)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!info.color) return TRUE;  // a system or PNG icon: nothing of ours to draw
  BITMAP bm = {};
  GetObjectW(info.color, sizeof bm, &bm);
  HDC mem = CreateCompatibleDC(dc);
  if (!mem) return FALSE;
  HGDIOBJ old = nullptr;
  if (info.mask) {
    old = SelectObject(mem, info.mask);
    BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCAND);
    SelectObject(mem, info.color);
    BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCINVERT);
  } else {
    old = SelectObject(mem, info.color);
    BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
  }
  SelectObject(mem, old);
  DeleteDC(mem);
  return TRUE;
}

ZRKV_END_API
