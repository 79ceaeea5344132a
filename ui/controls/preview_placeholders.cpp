// The layout preview until it draws its pictures: a control of its class is created and shows
// the button face its class brush paints.
#include "preview_controls.h"

#include "module_api.h"

ZRKV_EXPORT LRESULT CALLBACK LayoutPreviewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void UpdateLayoutPreview(HWND, SheetContext*) {}
