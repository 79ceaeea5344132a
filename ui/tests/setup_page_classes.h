// The picture-control classes that the paper page's template names, registered for as long as a
// test shows the template outside a sheet (a dialog whose control class is unknown is not made).
#pragma once
#include <windows.h>

#include "preview_controls.h"

namespace ui_test {

class PreviewClassesForTemplate {
 public:
  explicit PreviewClassesForTemplate(HMODULE dialogModule) { RegisterPreviewClasses(nullptr, dialogModule); }
  ~PreviewClassesForTemplate() {
    for (LPCWSTR name : {u"ZORBITMAP_CTL", u"ZORPAGE_REGION_CTL", u"ZORPAGE_WATERMARK_CTL", u"ZORLAYOUTPREVIEW_CTL"})
      UnregisterClassW(name, nullptr);
  }
  PreviewClassesForTemplate(const PreviewClassesForTemplate&) = delete;
  PreviewClassesForTemplate& operator=(const PreviewClassesForTemplate&) = delete;
};

}  // namespace ui_test
