// The layout preview driven by arbitrary setter values and client sizes: whatever the pages
// send, a paint stays within its bitmap, divides by nothing that can be zero and ends.
#include <windows.h>
#include <zrkv/user.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "preview_controls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HWND parent = [] {
    RegisterPreviewClasses(nullptr, nullptr);
    return CreateWindowExW(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 0, 0, 260, 200, nullptr, nullptr, nullptr,
                           nullptr);
  }();
  if (!parent || size < 2) return 0;
  HWND control = CreateWindowExW(0, u"ZORLAYOUTPREVIEW_CTL", u"", WS_CHILD | WS_VISIBLE, 0, 0, 1 + data[0] % 240,
                                 1 + data[1] % 180, parent, reinterpret_cast<HMENU>(INT_PTR(30)), nullptr, nullptr);
  if (!control) return 0;
  // Nine bytes a message: which setter, then wParam and lParam.
  for (size_t i = 2; i + 9 <= size; i += 9) {
    const UINT message = LPCM_SETPAPERSIZE + data[i] % (LPCM_SETBOOKLETSIGNATURE - LPCM_SETPAPERSIZE + 1);
    // A module handle made of bytes is no module: the pictures stay out of it.
    if (message == LPCM_SETRESMODULE) continue;
    int32_t w, l;
    memcpy(&w, data + i + 1, 4);
    memcpy(&l, data + i + 5, 4);
    SendMessageW(control, message, WPARAM(LONG_PTR(w)), LPARAM(l));
  }
  SendMessageW(control, LPCM_REDRAW, 1, 0);
  ZrkvUserPaintWindow(parent);
  DestroyWindow(control);
  return 0;
}
