// The [Watermark] and [Custom Colors] sections of ZRKV.INI, which every user may write, on
// arbitrary text: the list read holds at most 17 entries, every key, face and text fits its
// field, every value lies in its range, and saving the list and reading it again neither grows
// it nor changes what it holds.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "profile_fuzz_root.h"
#include "watermark_list.h"

namespace {

constexpr const char16_t* kFile = u"C:\\Windows\\ZRKV.INI";

// The root, with the interface's shared ZRKV.INI named for it.
zrkv_test::TempSystemRoot& Root() {
  static zrkv_test::TempSystemRoot& root = []() -> zrkv_test::TempSystemRoot& {
    zrkv_test::TempSystemRoot& r = ProfileFuzzRoot();
    SetSharedIniPath(kFile);
    return r;
  }();
  return root;
}

void Check(bool ok) {
  if (!ok) abort();
}

bool Fits(LPCWSTR text, int chars) {
  for (int i = 0; i < chars; ++i)
    if (!text[i]) return true;
  return false;
}

LONG CheckList(SheetContext* ctx, std::u16string* values) {
  LONG count = 0;
  values->clear();
  Check(BeginBlockListWalk(ctx->Watermarks) != 0);
  while (auto* r = static_cast<const WatermarkRecord*>(NextBlockListItem(ctx->Watermarks))) {
    Check(Fits(r->szKey, WATERMARK_KEY_MAX_LENGTH + 1) && Fits(r->szFont, WATERMARK_FONT_CHARS) &&
          Fits(r->szSpare, WATERMARK_FONT_CHARS) && Fits(r->szText, WATERMARK_TEXT_CHARS));
    Check(r->wFontSize >= WATERMARK_SIZE_MIN && r->wFontSize <= WATERMARK_SIZE_MAX);
    Check(r->wAngle >= -WATERMARK_ANGLE_LIMIT && r->wAngle <= WATERMARK_ANGLE_LIMIT);
    Check(r->xOffset >= -WATERMARK_OFFSET_LIMIT && r->xOffset <= WATERMARK_OFFSET_LIMIT);
    Check(r->yOffset >= -WATERMARK_OFFSET_LIMIT && r->yOffset <= WATERMARK_OFFSET_LIMIT);
    Check(r->dwColor <= WATERMARK_COLOR_MAX);
    Check(r->BasePos >= 0 && r->BasePos <= WATERMARK_PLACEMENT_REPEATED && r->Trim >= 0 && r->Trim <= 3);
    Check(count > 0 || r->szKey[0] == 0);  // the none entry first
    WCHAR value[512];
    FormatWatermarkValue(r, value, 512);
    *values += reinterpret_cast<const char16_t*>(r->szKey);
    *values += u'=';
    *values += reinterpret_cast<const char16_t*>(value);
    *values += u'\n';
    ++count;
  }
  Check(count == ctx->Watermarks->Count && count >= 1 && count <= WATERMARK_LIST_MAX);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrkv_test::TempSystemRoot& root = Root();
  std::string text(reinterpret_cast<const char*>(data), size);
  if (size && (data[0] & 1)) text = "[Watermark]\r\n" + text.substr(1);
  if (size && (data[0] & 2)) text += "\r\n[Custom Colors]\r\n" + text;
  root.WriteFile("C/Windows/ZRKV.INI", text);
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, kFile);

  auto* ctx = static_cast<SheetContext*>(calloc(1, sizeof(SheetContext)));
  ctx->Watermarks = &ctx->WatermarkHead;
  Check(LoadWatermarkList(ctx) == 0);
  std::u16string first, second;
  const LONG count = CheckList(ctx, &first);
  SaveWatermarkList(ctx);
  Check(LoadWatermarkList(ctx) == 0);
  Check(CheckList(ctx, &second) == count);
  Check(first == second);
  FreeWatermarkList(ctx);
  free(ctx);

  LoadCustomColors();
  COLORREF before[WATERMARK_CUSTOM_COLORS];
  for (int i = 0; i < WATERMARK_CUSTOM_COLORS; ++i) before[i] = WatermarkCustomColors()[i] & 0xFFFFFF;
  SaveCustomColors();
  LoadCustomColors();
  for (int i = 0; i < WATERMARK_CUSTOM_COLORS; ++i) Check(WatermarkCustomColors()[i] == before[i]);
  return 0;
}
