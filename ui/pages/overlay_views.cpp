// The overlay dialogs' list views.
#include "overlay_views.h"

#include "overlay.h"
#include "ui_services.h"

void SetUpOverlayColumns(HWND list, const SheetContext* ctx) {
  if (!list) return;
  RECT area = {};
  GetClientRect(list, &area);
  const int width = area.right - area.left;
  const int first = width * 6 / 10 - 24;
  // For a client width of 300 pixels the columns get 156 and 140; below 40 pixels the first would
  // turn negative and is held at 0.
  const int widths[2] = {first > 0 ? first : 0, width - first - 4 > 0 ? width - first - 4 : 0};
  const UINT titles[2] = {IDS_OVERLAY_NAME_COLUMN, IDS_OVERLAY_FORMS_COLUMN};
  for (int c = 0; c < 2; ++c) {
    WCHAR title[64];
    LoadResourceString(ctx->StringModule, titles[c], title, 64);
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.cx = widths[c];
    column.pszText = title;
    column.iSubItem = c;
    SendMessageW(list, LVM_INSERTCOLUMNW, WPARAM(c), reinterpret_cast<LPARAM>(&column));
  }
}

int AddOverlayRow(HWND list, LPCWSTR name, LPCWSTR forms, DWORD id) {
  LVITEMW item = {};
  item.mask = LVIF_TEXT | LVIF_PARAM;
  // The row count is the index just past the last row, so the new row is appended.
  item.iItem = int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<LPWSTR>(name);
  item.lParam = LPARAM(id);
  const int at = int(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  if (at < 0) return -1;
  // An insert accepts only column 0, so the forms text needs a second message, addressed to the
  // index the insert returned.
  LVITEMW cell = {};
  cell.iSubItem = 1;
  cell.pszText = const_cast<LPWSTR>(forms);
  SendMessageW(list, LVM_SETITEMTEXTW, WPARAM(at), reinterpret_cast<LPARAM>(&cell));
  return at;
}

void FillOverlayList(HWND list, BlockList* overlays) {
  // Old rows go before the checks, so a null list or a walk that does not begin leaves the view
  // empty.
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  if (!overlays || !BeginBlockListWalk(overlays)) return;
  while (auto* item = static_cast<const OverlayDefinition*>(NextBlockListItem(overlays)))
    AddOverlayRow(list, item->Name, item->FormIds, item->Id);
}

int FindOverlayRow(HWND list, DWORD id) {
  const int count = int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int at = 0; at < count; ++at) {
    LVITEMW item = {};
    item.mask = LVIF_PARAM;
    item.iItem = at;
    // A row that cannot be read is skipped, and the first match wins if an ID occurs twice.
    if (SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) && DWORD(item.lParam) == id) return at;
  }
  return -1;
}
