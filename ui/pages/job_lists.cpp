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

// The two finishing codes of the model's finisher: on the long edge and on the short edge.
void FinisherCodes(const SheetContext* ctx, DWORD* longEdge, DWORD* shortEdge) {
  const WORD finisher = ctx->Info.wFinisherType;
  if (finisher & 0x4) {
    *longEdge = 0x1000000;
    *shortEdge = 0x2000000;
  } else if (finisher & 0x2) {
    *longEdge = 0x100000;
    *shortEdge = 0x200000;
  } else {
    *longEdge = 0x10000;
    *shortEdge = 0x20000;
  }
}

}  // namespace

int FindComboData(HWND page, int comboId, LONG_PTR value) {
  const LRESULT count = SendDlgItemMessageW(page, comboId, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i)
    if (SendDlgItemMessageW(page, comboId, CB_GETITEMDATA, WPARAM(i), 0) == value) return int(i);
  return -1;
}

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

int FillJobFinisherList(HWND page, const SheetContext* ctx) {
  if (!GetDlgItem(page, 245)) return 0;
  DWORD longEdge = 0, shortEdge = 0;
  FinisherCodes(ctx, &longEdge, &shortEdge);
  const DWORD codes[5] = {0, 0x1, longEdge | 0x1, longEdge, shortEdge};
  SendDlgItemMessageW(page, 245, CB_RESETCONTENT, 0, 0);
  for (UINT i = 0; i < 5; ++i) AddEntry(page, 245, ctx, 5400 + i, LONG_PTR(codes[i]));
  return SelectData(page, 245, LONG_PTR(ctx->Private->FinisherOptions));
}

void SelectFinisherOption(HWND page, const SheetContext* ctx) {
  if (GetDlgItem(page, 245)) SelectData(page, 245, LONG_PTR(ctx->Private->FinisherOptions));
}

int FillJobLayoutList(HWND page, const SheetContext* ctx) {
  if (!GetDlgItem(page, IDC_JOB_LAYOUT)) return 0;
  SendDlgItemMessageW(page, IDC_JOB_LAYOUT, CB_RESETCONTENT, 0, 0);
  AddEntry(page, IDC_JOB_LAYOUT, ctx, 4600, 0);
  if (ctx->Private->DeviceOption & 0x8) AddEntry(page, IDC_JOB_LAYOUT, ctx, 4601, 1);
  AddEntry(page, IDC_JOB_LAYOUT, ctx, 4602, 2);
  return SelectData(page, IDC_JOB_LAYOUT, ctx->Private->LayoutMode);
}

int FillJobDuplexList(HWND page, const SheetContext* ctx) {
  if (!GetDlgItem(page, IDC_JOB_DUPLEX)) return 0;
  const DWORD finishing = ctx->Private->FinisherOptions;
  SendDlgItemMessageW(page, IDC_JOB_DUPLEX, CB_RESETCONTENT, 0, 0);
  AddEntry(page, IDC_JOB_DUPLEX, ctx, 4700, 1);
  // Finishing on one edge leaves only the duplex that binds on that edge.
  const bool longFinish = (finishing & FINISHING_LONG_EDGE) != 0;
  const bool shortFinish = !longFinish && (finishing & FINISHING_SHORT_EDGE) != 0;
  if (!shortFinish) AddEntry(page, IDC_JOB_DUPLEX, ctx, 4701, 2);
  if (!longFinish) AddEntry(page, IDC_JOB_DUPLEX, ctx, 4702, 3);
  const SHORT duplex = ctx->Current->dm.dmDuplex;
  return SelectData(page, IDC_JOB_DUPLEX, duplex == 2 || duplex == 3 ? duplex : 1);
}
