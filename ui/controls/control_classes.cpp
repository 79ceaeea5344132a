// The classes of the interface DLL's four picture controls, registered when a document or
// device sheet is built and kept for the process.
#include "preview_controls.h"

#include "ui_services.h"

namespace {

struct ClassEntry {
  UINT NameId;
  LPCWSTR DefaultName;
  WNDPROC Procedure;
  bool FaceBackground;
};

// The order of registration, and the reverse order of a rollback.
const ClassEntry kClasses[] = {
    {IDS_CLASS_BITMAP, TEXT("ZORBITMAP_CTL"), MemBmpWndProc, false},
    {IDS_CLASS_REGION_SELECT, TEXT("ZORPAGE_REGION_CTL"), RgnSelectWndProc, false},
    {IDS_CLASS_WATERMARK_PREVIEW, TEXT("ZORPAGE_WATERMARK_CTL"), WatermarkProc, true},
    {IDS_CLASS_LAYOUT_PREVIEW, TEXT("ZORLAYOUTPREVIEW_CTL"), LayoutPreviewProc, true},
};

void ClassName(HMODULE dialogModule, const ClassEntry& entry, LPWSTR name) {
  name[0] = 0;
  if (dialogModule) LoadResourceString(dialogModule, entry.NameId, name, CLASS_NAME_CHARS);
  if (!name[0]) lstrcpynW(name, entry.DefaultName, CLASS_NAME_CHARS);
}

}  // namespace

BOOL RegisterPreviewClasses(HINSTANCE, HMODULE dialogModule) {
  HINSTANCE instance = InterfaceInstance();
  WCHAR names[4][CLASS_NAME_CHARS];
  for (int i = 0; i < 4; ++i) {
    const ClassEntry& entry = kClasses[i];
    ClassName(dialogModule, entry, names[i]);
    WNDCLASSW existing = {};
    if (GetClassInfoW(instance, names[i], &existing)) continue;
    WNDCLASSW cls = {};
    cls.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
    cls.lpfnWndProc = entry.Procedure;
    cls.cbWndExtra = 8;
    cls.hInstance = instance;
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = entry.FaceBackground ? reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1) : nullptr;
    cls.lpszClassName = names[i];
    if (RegisterClassW(&cls)) continue;
    // Windows still open on a class keep it: that unregistration fails and is let be.
    for (int j = i; j >= 0; --j) UnregisterClassW(names[j], instance);
    return FALSE;
  }
  return TRUE;
}
