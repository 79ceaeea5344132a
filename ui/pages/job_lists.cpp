/*
 * Fills the job page's output bin and layout combos and sets their selection from the context's
 * private settings. An entry carries its setting as item data, so selection goes by value and not
 * by position. A refill empties the combo, adds the entries that the device options allow, then
 * selects. When the stored value has no entry the first one is selected, and the stored value
 * itself stays as it is.
 */
#include "job_lists.h"

#include "resource_modules.h"
#include "ui_services.h"

namespace {

constexpr int kTextChars = 64;

// Appends string id of the context's module with its item data; the entry's position.
LRESULT AddEntry(HWND page, int comboId, const SheetContext* ctx, UINT id, LONG_PTR data) {
  WCHAR text[kTextChars] = {};
  LoadResourceString(ctx->StringModule, id, text, kTextChars);
  const LRESULT at = SendDlgItemMessageW(page, comboId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  // CB_ADDSTRING answers a negative code on failure, which must not be used as a position.
  if (at >= 0) SendDlgItemMessageW(page, comboId, CB_SETITEMDATA, WPARAM(at), data);
  return at;
}

// Selects the entry of value, else the first; the position selected.
int SelectData(HWND page, int comboId, LONG_PTR value) {
  int at = FindComboData(page, comboId, value);
  if (at < 0) at = 0;
  SendDlgItemMessageW(page, comboId, CB_SETCURSEL, WPARAM(at), 0);
  return at;
}

}  // namespace

int FillOutputBinList(HWND page, const SheetContext* ctx) {
  if (!GetDlgItem(page, 242)) return 0;
  SendDlgItemMessageW(page, 242, CB_RESETCONTENT, 0, 0);
  AddEntry(page, 242, ctx, 4500, 0);
  if (ctx->Private->DeviceOption & 0x1) {
    AddEntry(page, 242, ctx, 4502, 17);
    AddEntry(page, 242, ctx, 4503, 18);
  } else {
    AddEntry(page, 242, ctx, 4501, 1);
  }
  return SelectData(page, 242, ctx->Private->OutputBin);
}

void SelectFinisherOption(HWND page, const SheetContext* ctx) {
  if (GetDlgItem(page, 245)) SelectData(page, 245, LONG_PTR(ctx->Private->FinisherOptions));
}

int FillJobLayoutList(HWND page, const SheetContext* ctx) {
  if (!GetDlgItem(page, IDC_SETUP_LAYOUT)) return 0;
  SendDlgItemMessageW(page, IDC_SETUP_LAYOUT, CB_RESETCONTENT, 0, 0);
  AddEntry(page, IDC_SETUP_LAYOUT, ctx, 4600, 0);
  if (ctx->Private->DeviceOption & DEVICE_OPTION_DUPLEX_UNIT) AddEntry(page, IDC_SETUP_LAYOUT, ctx, 4601, 1);
  AddEntry(page, IDC_SETUP_LAYOUT, ctx, 4602, 2);
  return SelectData(page, IDC_SETUP_LAYOUT, ctx->Private->LayoutMode);
}

