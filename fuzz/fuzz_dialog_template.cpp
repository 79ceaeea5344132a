// Dialog templates, bitmaps and icons as outside modules give them: the template reader over the
// exact bytes, a dialog made and painted from what reads, and resource bitmaps and icon images
// made into GDI bitmaps. The first byte chooses which.
#include <windows.h>
#include <zrkv/user.h>

#include <cstring>
#include <vector>

#include "resource/image.h"
#include "user/template.h"

namespace {

INT_PTR CALLBACK Proc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, unsigned long size) {
  if (size < 1) return 0;
  const BYTE *bytes = data + 1;
  DWORD n = DWORD(std::min<unsigned long>(size - 1, 0x10000));
  switch (data[0] % 3) {
    case 0: {
      zrkv::user::DialogTemplate t;
      if (!zrkv::user::ParseDialogTemplate({bytes, n}, &t) || t.items.size() > 64) return 0;
      // An in-memory template has no size of its own: the layer may read up to 64 KiB of it.
      std::vector<BYTE> padded(0x10000 + 16, 0);
      std::memcpy(padded.data(), bytes, n);
      HWND dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(padded.data()), nullptr,
                                               Proc, 0);
      if (dialog) {
        ShowWindow(dialog, SW_SHOW);
        ZrkvUserPaintWindow(dialog);
        DestroyWindow(dialog);
      }
      break;
    }
    case 1: {
      HBITMAP b = zrkv::BitmapFromPackedDib(bytes, n);
      if (b) DeleteObject(b);
      break;
    }
    case 2: {
      zrkv::ResourceImageInfo info;
      info.type = IMAGE_ICON;
      info.data = bytes;
      info.size = n;
      zrkv::MakeIconBitmaps(&info);
      if (info.color) DeleteObject(info.color);
      if (info.mask) DeleteObject(info.mask);
      break;
    }
  }
  return 0;
}
