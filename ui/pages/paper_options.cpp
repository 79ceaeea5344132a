// The paper options dialog of the paper page: printing fitted to an output paper, the cover page
// with its tray and media, automatic tray switching, the multi-purpose feeder as manual feed, the
// paper handling switches and the user-defined papers. It edits the sheet's devmode in place;
// every change the model may refuse goes through the conflict check first, and Cancel puts the
// devmode back as the dialog found it.
#include "paper_options.h"

#include "conflicts.h"
#include "dialog_support.h"
#include "group_defaults.h"
#include "model_queries.h"
#include "resource_modules.h"
#include "saved_settings.h"
#include "setup_page.h"
#include "sheet_services.h"
#include "user_papers.h"

namespace {

struct PaperOptionState {
  SheetContext* Context;
  // The whole devmode as the dialog found it: the conflict dialog can change settings of other
  // pages on the way (duplex, source, layout), and Cancel takes those back too.
  DriverDevmode Kept;
  // The user papers were saved while the dialog ran: they stay saved whatever ends the dialog.
  BOOL PapersSaved;
};

const CaptionEntry kCaptions[] = {
    {IDC_OPTION_FIT_GROUP, 4800},   {IDC_OPTION_FIT_OUTPUT, 4801},   {IDC_OPTION_OUTPUT_LABEL, 5307},
    {IDC_OPTION_COVER_GROUP, 4400}, {IDC_OPTION_COVER, 4213},        {IDC_OPTION_COVER_FIRST, 2317},
    {IDC_OPTION_COVER_FIRST + 2, 2306}, {IDC_OPTION_TRAY_GROUP, 9701}, {IDC_OPTION_LONG_EDGE, 7808},
    {IDC_OPTION_SIZE_CHECK, 10902}, {IDC_OPTION_GROUP, 10900},       {IDC_OPTION_ROTATE, 2313},
    {IDC_OPTION_MANUAL_FEED, 10901}, {IDC_OPTION_USER_PAPERS, 10003}, {IDCANCEL, 2211},
    {IDOK, 2210},                   {IDC_DIALOG_HELP, 2209},          {IDC_OPTION_DEFAULTS, 2207},
    {CAPTION_TABLE_END, 0},
};

// Control -> help context, as WinHelp takes it.
const DWORD kHelpIds[] = {
    610, 5040, 611, 5040, 612, 5040, 613, 5040, 620, 5048, 621, 5048, 622, 5021, 623, 5021,
    624, 5022, 625, 5022, 630, 5042, 632, 5043, 643, 5049, 640, 5045, 641, 5045, 642, 5044,
    650, 5046, 20,  5027, 50,  5047, 0,   0,
};

PaperOptionState* StateOf(HWND dialog) {
  return reinterpret_cast<PaperOptionState*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

LPARAM SelectedData(HWND dialog, int id) {
  return GetComboData(dialog, id, int(SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0)));
}

void CheckBox(HWND dialog, int id, bool on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }

// The conflict check of one change: kind and value name it, the other settings are the
// devmode's except the source, the media and the paper handling switches the change proposes.
int CheckChange(HWND dialog, SheetContext* ctx, WORD kind, SHORT value, SHORT source, SHORT media, WORD handling) {
  const DEVMODEW& dm = ctx->Current->dm;
  const DriverPrivate* p = ctx->Private;
  ctx->ConflictTrigger = MAKELONG(kind, WORD(value));
  return CheckSettingConflicts(dialog, ctx, GetConflictPaperRow(ctx, dm.dmPaperSize, SHORT(p->OutputPaper)), source,
                               media, dm.dmDuplex, p->OutputBin, p->LayoutMode, p->DeviceOption, handling,
                               p->FinisherOptions);
}

// The check OK and Cancel make over the settings as they stand, named by the paper printed on.
int CheckWholeSetting(HWND dialog, SheetContext* ctx) {
  const DriverPrivate* p = ctx->Private;
  const SHORT paper = (p->OutputPaperFlags & 0x1) ? SHORT(p->OutputPaper) : ctx->Current->dm.dmPaperSize;
  return CheckChange(dialog, ctx, CONFLICT_TRIGGER_PAPER, paper, ctx->Current->dm.dmDefaultSource,
                     SHORT(p->MediaNibbles & 0xF), p->PaperHandlingFlags);
}

// The bin of the cover tray combo's selection; -1 without one.
LONG SelectedCoverBin(HWND dialog, const SheetContext* ctx) {
  const LPARAM row = SelectedData(dialog, IDC_SETUP_COVER_SOURCE);
  return row < 0 ? -1 : GetSourceIdByRow(&ctx->Info, int(row));
}

// The media index of the cover media combo's selection; -1 without one or for a media that the
// four bits of CoverThick cannot hold.
LONG SelectedCoverMedia(HWND dialog, const SheetContext* ctx) {
  const LPARAM at = SelectedData(dialog, IDC_SETUP_COVER_MEDIA);
  if (at < 0 || at >= ctx->VisibleMediaCount || at >= VISIBLE_MEDIA_ROWS) return -1;
  const SHORT media = GetMediaIdByRow(&ctx->Info, ctx->VisibleMediaRows[at]);
  return (media >= 0 && media < MEDIA_INDEX_LIMIT) ? media : -1;
}

void OnCover(HWND dialog, SheetContext* ctx) {
  DriverPrivate* p = ctx->Private;
  const SHORT before = p->CoverPrint;
  p->CoverPrint = before ? 0 : 1;
  if (CheckChange(dialog, ctx, CONFLICT_TRIGGER_COVER, before, ctx->Current->dm.dmDefaultSource,
                  StoredMediaIndex(ctx, FALSE), p->PaperHandlingFlags) != 1)
    p->CoverPrint = before;
  ShowCoverPageControls(dialog, ctx);
  CheckBox(dialog, IDC_OPTION_COVER, p->CoverPrint != 0);
}

void OnCoverSource(HWND dialog, SheetContext* ctx) {
  DriverPrivate* p = ctx->Private;
  const LONG bin = SelectedCoverBin(dialog, ctx);
  if (bin >= 0 && CheckChange(dialog, ctx, CONFLICT_TRIGGER_COVER_SOURCE, SHORT(bin), SHORT(bin),
                              StoredMediaIndex(ctx, TRUE), p->PaperHandlingFlags) == 1) {
    p->CoverSource = SHORT(bin);
    InitPaperOptionControls(dialog, ctx);
  } else {
    FillPaperSourceList(dialog, ctx, SOURCE_LIST_COVER);
  }
}

void OnCoverMedia(HWND dialog, SheetContext* ctx) {
  DriverPrivate* p = ctx->Private;
  const LONG media = SelectedCoverMedia(dialog, ctx);
  if (media >= 0 && CheckChange(dialog, ctx, CONFLICT_TRIGGER_COVER_MEDIA, SHORT(media), p->CoverSource,
                                SHORT(media), p->PaperHandlingFlags) == 1) {
    p->CoverThick = SHORT(media | (media << 4));
    InitPaperOptionControls(dialog, ctx);
  } else {
    FillMediaTypeList(dialog, ctx, TRUE);
  }
}

void OnLongEdgeFeed(HWND dialog, SheetContext* ctx) {
  DriverPrivate* p = ctx->Private;
  const WORD proposed = WORD(p->PaperHandlingFlags ^ 0x2);
  if (CheckChange(dialog, ctx, CONFLICT_TRIGGER_LONG_EDGE, SHORT(proposed), ctx->Current->dm.dmDefaultSource,
                  StoredMediaIndex(ctx, FALSE), proposed) == 1)
    p->PaperHandlingFlags = proposed;
  CheckBox(dialog, IDC_OPTION_ROTATE, (p->PaperHandlingFlags & 0x2) != 0);
}

// The size printed on when fitting to the output paper, in 0.1 mm: the custom size, a listed
// paper's size or a user paper's; 0 x 0 for a paper the model does not know.
void TakeOutputSize(SheetContext* ctx) {
  DriverPrivate* p = ctx->Private;
  const SHORT paper = SHORT(p->OutputPaper);
  SHORT width = 0, length = 0;
  if (IsCustomSizePaper(paper)) {
    width = p->CustomWidth;
    length = p->CustomLength;
  } else if (paper < PAPER_ID_FIRST_USER) {
    const int row = FindPaperRow(&ctx->Info, paper);
    if (row >= 0) GetPaperSize(&ctx->Info, row, &width, &length);
  } else {
    UserPaperRow user = {};
    if (QueryUserPapers(&ctx->Info, UPQ_ROWS, &user, sizeof user, paper) != -1 && user.PaperId == paper) {
      width = user.Width;
      length = user.Length;
    }
  }
  p->OutputCustomWidth = width;
  p->OutputCustomLength = length;
  if (IsEnvelopePaper(&ctx->Info, paper, p->PaperKind))
    p->OutputPaperFlags |= 0x10;
  else
    p->OutputPaperFlags &= ~DWORD(0x10);
}

void OnOk(HWND dialog, SheetContext* ctx) {
  if (CheckWholeSetting(dialog, ctx) != 1) return;
  DriverPrivate* p = ctx->Private;
  const LPARAM output = SelectedData(dialog, IDC_SETUP_OUTPUT_SIZE);
  if (output >= 0 && output <= 0x7FFF) p->OutputPaper = LONG(output);
  TakeOutputSize(ctx);
  SelectPaperSource(dialog, ctx, ctx->Current->dm.dmDefaultSource);
  FillMediaTypeList(dialog, ctx, FALSE);
  SelectCurrentSetting(dialog, ctx);
  const LONG bin = SelectedCoverBin(dialog, ctx);
  if (bin >= 0) p->CoverSource = SHORT(bin);
  const LONG media = SelectedCoverMedia(dialog, ctx);
  if (media >= 0) p->CoverThick = SHORT(media | (media << 4));
  EndDialog(dialog, IDOK);
}

// A user paper the devmode prints on takes its size and kind from the table as it now stands.
void TakeUserPaperSize(SheetContext* ctx) {
  DEVMODEW& dm = ctx->Current->dm;
  if (FindPaperRow(&ctx->Info, dm.dmPaperSize) != -2) return;
  UserPaperRow user = {};
  if (QueryUserPapers(&ctx->Info, UPQ_ROWS, &user, sizeof user, dm.dmPaperSize) == -1 || user.PaperId != dm.dmPaperSize)
    return;
  const bool landscape = dm.dmOrientation == DMORIENT_LANDSCAPE;
  dm.dmPaperWidth = landscape ? user.Length : user.Width;
  dm.dmPaperLength = landscape ? user.Width : user.Length;
  ctx->Private->UserPaperKind = user.Kind != 0 ? 1 : 0;
}

void OnCancel(HWND dialog, PaperOptionState* s) {
  SheetContext* ctx = s->Context;
  *ctx->Current = s->Kept;
  // The papers saved meanwhile stay saved: the devmode's paper keeps the size it now has.
  if (s->PapersSaved) TakeUserPaperSize(ctx);
  if (CheckWholeSetting(dialog, ctx) == 1) EndDialog(dialog, IDCANCEL);
}

void OnCommand(HWND dialog, PaperOptionState* s, WORD id, WORD code) {
  SheetContext* ctx = s->Context;
  DriverPrivate* p = ctx->Private;
  const bool clicked = code == BN_CLICKED;
  switch (id) {
    case IDC_OPTION_FIT_OUTPUT:
      if (!clicked) return;
      p->OutputPaperFlags ^= 0x1;
      CheckBox(dialog, id, (p->OutputPaperFlags & 0x1) != 0);
      ShowOutputSizeControls(dialog, ctx);
      return;
    case IDC_SETUP_OUTPUT_SIZE:
      if (code == CBN_SELCHANGE) {
        const LPARAM paper = SelectedData(dialog, id);
        if (paper >= 0 && paper <= 0x7FFF) p->OutputPaper = LONG(paper);
      }
      return;
    case IDC_OPTION_COVER:
      if (clicked) OnCover(dialog, ctx);
      return;
    case IDC_SETUP_COVER_SOURCE:
      if (code == CBN_SELCHANGE) OnCoverSource(dialog, ctx);
      return;
    case IDC_SETUP_COVER_MEDIA:
      if (code == CBN_SELCHANGE) OnCoverMedia(dialog, ctx);
      return;
    case IDC_OPTION_AUTO_TRAY:
      if (!clicked) return;
      p->AutoTray = p->AutoTray ? 0 : 1;
      CheckBox(dialog, id, p->AutoTray != 0);
      return;
    case IDC_OPTION_LONG_EDGE:
    case IDC_OPTION_SIZE_CHECK: {
      if (!clicked) return;
      const WORD bit = id == IDC_OPTION_LONG_EDGE ? 0x1 : 0x4;
      p->PaperHandlingFlags ^= bit;
      CheckBox(dialog, id, (p->PaperHandlingFlags & bit) != 0);
      return;
    }
    case IDC_OPTION_MANUAL_FEED:
      if (!clicked) return;
      p->MPFisManual = p->MPFisManual ? 0 : 1;
      CheckBox(dialog, id, p->MPFisManual != 0);
      return;
    case IDC_OPTION_ROTATE:
      if (clicked) OnLongEdgeFeed(dialog, ctx);
      return;
    case IDC_OPTION_USER_PAPERS:
      if (clicked && SaveUserPapers(dialog, ctx)) s->PapersSaved = TRUE;
      return;
    case IDC_OPTION_DEFAULTS:
      if (!clicked) return;
      ResetOutputDefaults(ctx, DEFAULTS_OF_MODEL);
      InitPaperOptionControls(dialog, ctx);
      return;
    case IDC_DIALOG_HELP:
      if (clicked) WinHelpW(dialog, SheetHelpFile(), HELP_CONTEXT, HELP_PAPER_OPTIONS);
      return;
    case IDOK:
      OnOk(dialog, ctx);
      return;
    case IDCANCEL:
      OnCancel(dialog, s);
      return;
    default:
      return;
  }
}

}  // namespace

INT_PTR CALLBACK PaperOptionDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (FilterHelpMessage(message, LOWORD(wParam), lParam)) return TRUE;
  if (message == WM_INITDIALOG) {
    auto* ctx = reinterpret_cast<SheetContext*>(lParam);
    if (!ctx || !ctx->Current || !ctx->Private) return TRUE;
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(new PaperOptionState{ctx, *ctx->Current, FALSE}));
    WCHAR title[128] = {};
    if (LoadResourceString(ctx->StringModule, IDS_PAPER_OPTIONS_TITLE, title, 128)) SetWindowTextW(dialog, title);
    if (ctx->DialogFont) SetDialogFont(dialog, ctx->DialogFont);
    SetControlCaptions(dialog, kCaptions, ctx->StringModule);
    InitPaperOptionControls(dialog, ctx);
    CheckBox(dialog, IDC_OPTION_AUTO_TRAY, ctx->Private->AutoTray != 0);
    HideHelpButton(dialog);
    return TRUE;
  }
  PaperOptionState* s = StateOf(dialog);
  switch (message) {
    case WM_DESTROY:
      SetWindowLongPtrW(dialog, DWLP_USER, 0);
      delete s;
      return FALSE;
    case WM_COMMAND:
      if (s) {
        OnCommand(dialog, s, LOWORD(wParam), HIWORD(wParam));
      } else if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
      }
      return TRUE;
    case WM_HELP: {
      const auto* help = reinterpret_cast<const HELPINFO*>(lParam);
      if (help)
        WinHelpW(reinterpret_cast<HWND>(help->hItemHandle), SheetHelpFile(), HELP_WM_HELP,
                 reinterpret_cast<ULONG_PTR>(kHelpIds));
      return TRUE;
    }
    case WM_CONTEXTMENU:
      WinHelpW(reinterpret_cast<HWND>(wParam), SheetHelpFile(), HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(kHelpIds));
      return TRUE;
    default:
      return FALSE;
  }
}
