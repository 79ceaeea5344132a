// Dialog templates (DLGTEMPLATE and DLGTEMPLATEEX) read into a plain description. Templates come
// from outside modules: every count, string and ordinal is read inside the bytes given.
#pragma once
#include <windows.h>

#include <span>
#include <string>
#include <vector>

ZRKV_INTERNAL_NAMESPACE {
namespace user {

// A name or an ordinal, as templates spell classes, menus and titles.
struct NameOrOrdinal {
  bool present = false;
  WORD ordinal = 0;  // when nonzero the name is unused
  std::u16string name;
};

struct ItemTemplate {
  DWORD helpId = 0, exStyle = 0, style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  NameOrOrdinal cls;
  NameOrOrdinal title;
  std::vector<BYTE> creationData;
};

struct DialogTemplate {
  bool extended = false;
  DWORD helpId = 0, exStyle = 0, style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  NameOrOrdinal menu, cls;
  std::u16string title;
  bool hasFont = false;
  WORD pointSize = 0, weight = 0;
  BYTE italic = 0, charset = 0;
  std::u16string face;
  std::vector<ItemTemplate> items;
};

// False (ERROR_INVALID_DATA) when the bytes end before the template does.
bool ParseDialogTemplate(std::span<const BYTE> bytes, DialogTemplate *out);

}  // namespace user
}  // namespace zrkv
