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

BOOL WINAPI DrawIcon(HDC dc, int x, int y, HICON icon) {
  (void)dc;
  (void)x;
  (void)y;
  ResourceImageInfo info;
  return LookupResourceImage(icon, &info) ? TRUE : FALSE;
}

ZRKV_END_API
