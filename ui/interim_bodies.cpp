// The first forms of the page procedures, lists and dialog services that the sheets call: the
// pages only take their context, the lists start empty, help is not offered.
#include "sheet_services.h"

#include <prsht.h>

INT_PTR InterimPageProc(HWND dialog, UINT message, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* page = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    SetWindowLongPtrW(dialog, DWLP_USER, page ? page->lParam : 0);
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    auto* notify = reinterpret_cast<const NMHDR*>(lParam);
    auto* ctx = reinterpret_cast<SheetContext*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (!ctx) return FALSE;
    switch (notify->code) {
      case PSN_APPLY:
        ctx->Flags |= SHEET_APPLIED;
        ApplySheetSettings(ctx, TRUE);
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, PSNRET_NOERROR);
        return TRUE;
      case PSN_RESET:
        ctx->Flags &= WORD(~SHEET_APPLIED);
        return TRUE;
    }
  }
  return FALSE;
}

INT_PTR CALLBACK DeviceOptionDlgProc(HWND d, UINT m, WPARAM, LPARAM l) { return InterimPageProc(d, m, l); }
INT_PTR CALLBACK SupportPageDlgProc(HWND d, UINT m, WPARAM, LPARAM l) { return InterimPageProc(d, m, l); }

void DetectDeviceOptions(HANDLE, LPCWSTR) {}

