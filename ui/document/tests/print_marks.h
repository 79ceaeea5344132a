// What the printed-tone tests share: the renderer's colour module, through which they read what
// a job's transform makes of a colour, and the marks they draw and measure on the page.
#pragma once

#include <coverage.h>
#include <job_decoder.h>
#include <zrkv_colour_module.h>

#include <cstring>
#include <string>

#include "interface_fixture.h"

namespace ui_test {

// The renderer's colour module, loaded from the driver folder until Free (which a fixture calls
// before its system root goes).
struct RendererColour {
  HMODULE module = nullptr;
  PFN_CopyColorTransformMToH copy = nullptr;
  PFN_FreeColorTransform free = nullptr;
  PFN_TranslateColors translate = nullptr;

  bool Load() {
    module = LoadLibraryW(TEXT("C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZRKVCMSU.DLL"));
    if (!module) return false;
    copy = Proc<PFN_CopyColorTransformMToH>(module, "CopyColorTransformMToH");
    free = Proc<PFN_FreeColorTransform>(module, "FreeColorTransform");
    translate = Proc<PFN_TranslateColors>(module, "TranslateColors");
    return copy && free && translate;
  }
  void Free() {
    if (module) FreeLibrary(module);
    module = nullptr;
  }
  ~RendererColour() { Free(); }
};

// A line of bold text at the box's top left, black unless another colour is given.
inline void DrawTextMark(HDC dc, const RECT& box, COLORREF colour = RGB(0, 0, 0)) {
  LOGFONTW lf = {};
  lf.lfHeight = -100;
  lf.lfWeight = FW_BOLD;
  std::memcpy(lf.lfFaceName, TEXT("DejaVu Sans"), sizeof TEXT("DejaVu Sans"));
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  EXPECT_TRUE(TextOutW(dc, box.left, box.top, TEXT("Hamburgefonstiv"), 15));
  SelectObject(dc, old);
  DeleteObject(font);
}

// A black line 20 dots wide across the box, 20 dots below its top.
inline void DrawLineMark(HDC dc, const RECT& box) {
  HPEN pen = CreatePen(PS_SOLID, 20, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, box.left, box.top + 20, nullptr);
  LineTo(dc, box.right, box.top + 20);
  SelectObject(dc, old);
  DeleteObject(pen);
}

// The job file decoded; a file that does not decode fails the test and gives no sheets.
inline zrkvjob::DecodedJob DecodedJobFile(const std::string& file) {
  zrkvjob::DecodedJob job;
  zrkvjob::DecodeError error;
  EXPECT_TRUE(zrkvjob::DecodeJob({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, &job, &error))
      << error.message;
  return job;
}

// The inks of a box of the sheet.
inline zrkvjob::RegionCoverage BoxInks(const zrkvjob::DecodedSheet& sheet, const RECT& b) {
  return zrkvjob::MeasureRegion(sheet, {uint32_t(b.left), uint32_t(b.top), uint32_t(b.right), uint32_t(b.bottom)});
}

}  // namespace ui_test
