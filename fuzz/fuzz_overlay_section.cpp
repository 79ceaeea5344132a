// The [Defined Overlay] section of ZRKV.INI, which every user may write, on arbitrary text: the
// list read holds at most 32 overlays, each a distinct single bit, every text field ends inside
// its field and the page choice is one the combo has; writing the list back and reading it again
// gives the same list.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "overlay.h"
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

bool Ends(const WCHAR* text, size_t capacity) {
  for (size_t i = 0; i < capacity; ++i)
    if (!text[i]) return true;
  return false;
}

std::vector<OverlayDefinition> CheckList(SheetContext* ctx) {
  std::vector<OverlayDefinition> items;
  DWORD used = 0;
  Check(BeginBlockListWalk(&ctx->OverlayHead) != 0);
  while (auto* item = static_cast<const OverlayDefinition*>(NextBlockListItem(&ctx->OverlayHead))) {
    Check(item->Id && (item->Id & (item->Id - 1)) == 0 && !(used & item->Id));
    used |= item->Id;
    Check(Ends(item->Name, OVERLAY_NAME_CHARS) && Ends(item->FormIds, OVERLAY_FORM_CHARS) &&
          Ends(item->PageRange, OVERLAY_RANGE_CHARS));
    Check(item->PrintPages < OVERLAY_PAGE_CHOICES);
    items.push_back(*item);
  }
  Check(LONG(items.size()) == ctx->OverlayHead.Count && items.size() <= OVERLAY_DEFINITIONS_MAX);
  return items;
}

bool SameFields(const OverlayDefinition& a, const OverlayDefinition& b) {
  return a.Id == b.Id && a.PrintPages == b.PrintPages && lstrcmpW(a.Name, b.Name) == 0 &&
         lstrcmpW(a.FormIds, b.FormIds) == 0 && lstrcmpW(a.PageRange, b.PageRange) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrkv_test::TempSystemRoot& root = Root();
  std::string text(reinterpret_cast<const char*>(data), size);
  if (size && (data[0] & 1)) text = "[Defined Overlay]\r\n" + text.substr(1);
  root.WriteFile("C/Windows/ZRKV.INI", text);
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, kFile);

  auto* ctx = static_cast<SheetContext*>(calloc(1, sizeof(SheetContext)));
  Check(LoadOverlayList(ctx) == 0);
  const std::vector<OverlayDefinition> first = CheckList(ctx);
  // A definition the file gave may hold what the profile functions trim or cut at a line's end
  // ('!' cannot be in a field); only lists whose fields survive a write are compared.
  bool plain = true;
  for (const OverlayDefinition& item : first)
    for (const WCHAR* field : {item.Name, item.FormIds, item.PageRange})
      for (const WCHAR* c = field; *c; ++c)
        if (*c < 0x21 || *c == '"' || *c == ';' || *c == '[' || *c == '=') plain = false;
  SaveOverlayList(ctx);
  Check(LoadOverlayList(ctx) == 0);
  const std::vector<OverlayDefinition> second = CheckList(ctx);
  Check(second.size() == first.size());
  if (plain)
    for (size_t i = 0; i < first.size(); ++i) Check(SameFields(first[i], second[i]));
  ClearBlockList(&ctx->OverlayHead);
  free(ctx);
  return 0;
}
