// The font-substitution section of ZRKV.INI, which every user may write, on arbitrary text: the
// list read holds at most 93 pairs from the file besides the model's default, every face fits
// its field, and writing the list back and reading it again neither grows it nor breaks a face.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "font_substitution.h"
#include "profile_fuzz_root.h"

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

LONG CheckList(SheetContext* ctx) {
  LONG count = 0;
  Check(BeginBlockListWalk(&ctx->FontHead) != 0);
  while (auto* item = static_cast<const FontSubstitutionItem*>(NextBlockListItem(&ctx->FontHead))) {
    Check(lstrlenW(item->szTrueTypeFace) < FONT_FACE_CHARS);
    ++count;
  }
  Check(count == ctx->FontHead.Count && count <= FONT_SUBSTITUTION_KEYS_MAX + 1);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrkv_test::TempSystemRoot& root = Root();
  std::string text(reinterpret_cast<const char*>(data), size);
  if (size && (data[0] & 1)) text = "[TrueType Substitutions ZR]\r\n" + text.substr(1);
  root.WriteFile("C/Windows/ZRKV.INI", text);
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, kFile);

  // One substitutable resident font with a default face.
  struct {
    DeviceFontEntry entry;
    WCHAR name[8];
  } block{};
  FontSubstitutionEntry row{};
  lstrcpyW(block.name, u"Dev");
  lstrcpyW(row.FirstName, u"Face");
  lstrcpyW(row.SecondName, u"Dev");
  block.entry.Name = reinterpret_cast<uintptr_t>(block.name);
  block.entry.FlagWord = DEVICE_FONT_SUBSTITUTABLE;
  block.entry.Substitution = reinterpret_cast<uintptr_t>(&row);
  DeviceFontTable table{1, &block.entry};
  auto* ctx = static_cast<SheetContext*>(calloc(1, sizeof(SheetContext)));
  ctx->DeviceFonts = &table;

  Check(LoadFontSubstitutions(ctx) == 0);
  const LONG first = CheckList(ctx);
  Check(first >= 1);
  Check(SaveFontSubstitutions(ctx) == 0);
  Check(LoadFontSubstitutions(ctx) == 0);
  Check(CheckList(ctx) <= first);
  ClearBlockList(&ctx->FontHead);
  free(ctx);
  return 0;
}
