// The paper page of the document sheet: paper, source with its tray picture, media, layout,
// duplex and the saved settings. Every change is checked against the model before it is stored;
// a refused change puts the control back to what the devmode holds.
#include "setup_page.h"

#include <prsht.h>

#include "conflicts.h"
#include "device_page.h"
#include "dialog_support.h"
#include "group_defaults.h"
#include "layout_dialog.h"
#include "model_data.h"
#include "model_queries.h"
#include "paper_options.h"
#include "preview_controls.h"
#include "resource_modules.h"
#include "saved_settings.h"
#include "setting_paths.h"
#include "sheet_services.h"
#include "summaries.h"
#include "ui_services.h"

namespace {

// Runs the paper page: SetupDlgProc takes the window messages and hands control commands to
// OnCommand, which calls one change handler per control. A handler reads the wanted value from the
// item data, has CheckSetupChange test it against the rest of the settings, and only then writes
// it to the devmode or its private part. RefreshSetupPage then rebuilds the page from those
// settings, and a change by hand moves a fixed saved setting to the "current" row. The
// SheetContext pointer stored at WM_INITDIALOG is the state that ties these calls together.
constexpr int kTextChars = 256;

// SetControlCaptions gets no count, so the CAPTION_TABLE_END row has to stay last.
const CaptionEntry kCaptions[] = {
    {IDC_SETUP_PAPER_LABEL, 2300},   {IDC_SETUP_OUTPUT_LABEL, 2319},   {IDC_SETUP_SOURCE_LABEL, 2317},
    {IDC_SETUP_MEDIA_LABEL, 2306},   {IDC_SETUP_PAPER_OPTIONS, 9700},  {IDC_SETUP_LAYOUT_LABEL, 5300},
    {IDC_SETUP_PAGE_LAYOUT, 5315},   {IDC_SETUP_DUPLEX_LABEL, 4222},   {IDC_SETUP_DUPLEX_HELP, 4240},
    {IDC_SETUP_SAVED_LABEL, 9601},   {IDC_SETUP_SAVE, 9602},           {IDC_SETUP_DELETE, 9603},
    {IDC_SETUP_SUMMARY_GROUP, 9607}, {IDC_SETUP_ABOUT, 7700},          {IDC_SETUP_DEFAULTS, 2207},
    {CAPTION_TABLE_END, 0},
};

// Control -> help context, as WinHelp takes it.
const DWORD kHelpIds[] = {
    110, 5020, 111, 5020, 112, 5020, 113, 5021, 114, 5021, 150, 5021, 115, 5022, 116, 5022, 117, 5030,
    120, 5032, 121, 5032, 122, 5031, 130, 5025, 131, 5025, 132, 5025, 133, 5025, 140, 5026, 141, 5026,
    142, 5026, 143, 5026, 144, 5026, 30,  5028, 31,  5028, 33,  5028, 442, 5311, 60,  5010, 20,  5027,
    0,   0,
};

// Disabled while the caller may not change the settings.
const int kChangeControls[] = {111, 112, 113, 114, 115, 116, 117, 121, 122, 131, 132,
                               141, 142, 143, 150, 30,  31,  60,  20,  21};

// The rows at the foot of the page: the saved settings and the paper defaults on the left, and
// beside them in the right-hand column the buttons that go with them.
const int kFootControls[] = {IDC_SETUP_SAVED_LABEL, IDC_SETUP_SAVED, IDC_SETUP_DEFAULTS,
                             IDC_SETUP_SAVE,        IDC_SETUP_DELETE, IDC_SETUP_ABOUT};
// These move as one block in CloseDuplexRows, by a different distance than the foot controls.
const int kSummaryControls[] = {IDC_SETUP_SUMMARY_GROUP, IDC_SETUP_SETTING_SUMMARY, IDC_SETUP_COVER_SUMMARY};

// A model without a duplex unit never shows the duplex rows. The foot rises into their place,
// its label as far below the layout group as it is below the duplex picture, and its buttons
// rise with it so that each still sits beside the row it acts on. The right-hand column has no
// room above them for the summary box, which goes beneath them as far as it is below the logo.
// A page that could not hold that is left as the template lays it out.
void CloseDuplexRows(HWND dialog) {
  // The places are read before anything moves. If one of them cannot be had, the page keeps its
  // layout instead of being moved in part.
  RECT layout, picture, about, summary, logo, page;
  if (!GetControlPlace(dialog, IDC_SETUP_LAYOUT_LABEL, &layout) ||
      !GetControlPlace(dialog, IDC_SETUP_DUPLEX_PICTURE, &picture) ||
      !GetControlPlace(dialog, IDC_SETUP_ABOUT, &about) ||
      !GetControlPlace(dialog, IDC_SETUP_SUMMARY_GROUP, &summary) || !GetControlPlace(dialog, IDC_SETUP_LOGO, &logo) ||
      !GetClientRect(dialog, &page))
    return;
  const LONG rise = picture.bottom - layout.bottom;
  // Worked through: a layout bottom of 100 and a picture bottom of 160 give a rise of 60. An About
  // button ending at 300 then ends at 240, and a gap of 10 between logo and summary puts the
  // summary at 250. With a height of 80 it ends at 330, which must not pass the bottom of the
  // page.
  const LONG summaryTop = about.bottom - rise + (summary.top - logo.bottom);
  if (rise <= 0 || summaryTop + (summary.bottom - summary.top) > page.bottom) return;
  OffsetControls(dialog, kFootControls, int(sizeof kFootControls / sizeof *kFootControls), -rise);
  OffsetControls(dialog, kSummaryControls, int(sizeof kSummaryControls / sizeof *kSummaryControls),
                 summaryTop - summary.top);
}

// Gives null until WM_INITDIALOG has stored the context; the page procedure checks for that before
// it handles a message.
SheetContext* ContextOf(HWND dialog) {
  return reinterpret_cast<SheetContext*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
}

int Selection(HWND dialog, int id) { return int(SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0)); }

void ShowControl(HWND dialog, int id, bool show) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return;
  ShowWindow(control, show ? SW_SHOW : SW_HIDE);
  // Hiding a window does not disable it, so both states are set together. Showing a control
  // therefore also enables it, even one that was disabled for another reason.
  EnableWindow(control, show);
}

void LoadText(const SheetContext* ctx, UINT id, LPWSTR out, int capacity) {
  out[0] = 0;
  LoadResourceString(ctx->StringModule, id, out, capacity);
}

// The layout as combo 121 holds it: booklet 1, poster 2, N-up 3-8, else normal.
LONG LayoutEntryOf(const DriverPrivate* p) {
  // Must give the same entry numbers as FillLayoutList puts in the list. N-up mode 4 in the normal
  // layout becomes entry 6.
  if (p->LayoutMode != LAYOUT_ENTRY_NORMAL) return p->LayoutMode;
  return p->NupMode > 0 ? p->NupMode + 2 : LAYOUT_ENTRY_NORMAL;
}

void SelectLayoutEntry(HWND dialog, const SheetContext* ctx) {
  // Looks the entry up by its data because positions shift: without the booklet entry, poster (2)
  // stands at position 1. This only moves the selection, which is enough to undo a refused choice.
  const int at = FindComboData(dialog, IDC_SETUP_LAYOUT, LayoutEntryOf(ctx->Private));
  SendDlgItemMessageW(dialog, IDC_SETUP_LAYOUT, CB_SETCURSEL, WPARAM(at < 0 ? 0 : at), 0);
}

// The sheets of paper on the duplex picture: 120 off, 121 long edge, 122 short edge.
void ShowDuplexPicture(HWND dialog, const SheetContext* ctx) {
  const SHORT duplex = ctx->Current->dm.dmDuplex;
  // A value outside 1 to 3 shows the picture for "off", so the bitmap ID stays within its three
  // pictures.
  const WORD picture = (duplex >= DMDUP_SIMPLEX && duplex <= DMDUP_HORIZONTAL) ? WORD(IDB_DUPLEX_FIRST + duplex - 1)
                                                                               : WORD(IDB_DUPLEX_FIRST);
  SendDlgItemMessageW(dialog, IDC_SETUP_DUPLEX_PICTURE, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(ctx->DialogModule),
                      picture);
}

// The tray picture and the region of the current source. The manual feed is drawn when it is
// the source and no large-capacity feeder takes its place.
void ShowTrayPicture(HWND dialog, SheetContext* ctx) {
  const WORD options = ctx->Private->SourceOption;
  const SHORT source = ctx->Current->dm.dmDefaultSource;
  const bool manual = !(options & 0x100) && (source == DMBIN_MANUAL || source == 257);
  SelectTrayRegions(dialog, DWORD(options) + (manual ? 0x8 : 0), ctx);
  // The region is chosen by the position selected in the source combo, so that list has to be
  // filled and selected before this is called.
  SendDlgItemMessageW(dialog, IDC_SETUP_TRAYS, RSCM_SELECT, WPARAM(Selection(dialog, IDC_SETUP_SOURCE)), 0);
}

// The tray name string of a cover source.
UINT CoverTrayNameId(const SheetContext* ctx, SHORT source) {
  switch (source) {
    case 1: return (ctx->Info.Flags & PIF_DUPLEX) ? 206 : 2103;
    case 4: case 257: case 258: return 2108;
    case 259: return 2104;
    case 260: return 2107;
    case 261: return 2110;
    case 262: return 2111;
    // Sources 512 to 519 have consecutive strings: 515 gives 9803. A source not named here falls
    // back to string 2112.
    default: return (source >= 512 && source <= 519) ? UINT(9800 + source - 512) : 2112;
  }
}

void ShowCoverSummary(HWND dialog, const SheetContext* ctx) {
  // Has room for both strings and the separator: 255 + 3 + 255 characters and the terminator make
  // 514 of 516. It starts empty, so with the cover off the old summary is cleared.
  WCHAR text[kTextChars * 2 + 4] = {};
  if (ctx->Private->CoverPrint) {
    WCHAR tray[kTextChars];
    LoadText(ctx, IDS_COVER_SUMMARY, text, kTextChars);
    LoadText(ctx, CoverTrayNameId(ctx, ctx->Private->CoverSource), tray, kTextChars);
    lstrcatW(text, TEXT(" : "));
    lstrcatW(text, tray);
  }
  SetDlgItemTextW(dialog, IDC_SETUP_COVER_SUMMARY, text);
}

// Once the user changes something by hand, a fixed saved setting no longer describes the page. The
// selection then moves to the "current" row, and the delete button is brought into line with it.
void SwitchToCurrentSetting(HWND dialog, SheetContext* ctx) {
  if (IsFixedSettingSelected(ctx)) {
    SelectCurrentSetting(dialog, ctx);
    UpdateDeleteButton(dialog, ctx);
  }
}

INT_PTR RunDialog(HWND dialog, SheetContext* ctx, UINT templateId, DLGPROC proc, LPARAM param) {
  return ResourceDialogBox(ctx->Instance, ctx->DialogModule, templateId, dialog, proc, param);
}

SHORT SelectedData(HWND dialog, int id, bool* valid) {
  // No selection gives -1, and data above 0x7FFF would change its value when cut down to a SHORT.
  // Both are reported as invalid, with 0 returned, so callers must look at valid first.
  const LPARAM data = GetComboData(dialog, id, Selection(dialog, id));
  *valid = data >= 0 && data <= 0x7FFF;
  return SHORT(*valid ? data : 0);
}

// ---------------------------------------------------------------------------------------------
// Change handlers

void AfterPaperChange(HWND dialog, SheetContext* ctx) {
  DEVMODEW& dm = ctx->Current->dm;
  // The size bits of dmFields count only for the custom paper. For other papers the ID names the
  // size, although the size members may be filled in too.
  if (dm.dmPaperSize == PAPER_ID_CUSTOM)
    dm.dmFields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
  else
    dm.dmFields &= ~DWORD(DM_PAPERLENGTH | DM_PAPERWIDTH);
  // Its entries begin with the name of the current paper, so a new paper means new texts.
  FillOutputSizeList(dialog, ctx);
  NotifyPageChanged(dialog);
  UpdateLayoutPreview(dialog, ctx);
  ShowPaperSummary(dialog, ctx, IDC_SETUP_PAPER_SUMMARY);
  ShowSettingSummary(dialog, ctx, 6);
}

// The custom size: the free-size dialog asks for it. Cancel keeps the paper the user had, as a
// cancelled dialog changes nothing; false when the dialog was cancelled or the size it gave is
// refused, with the old paper back in the list.
bool ChooseCustomSize(HWND dialog, SheetContext* ctx, SHORT paper, int paperRow) {
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate* p = ctx->Private;
  // Taken before the dialog runs. The new size has to be stored before it can be checked, and this
  // copy is what a refusal restores from.
  const DriverPrivate before = *p;
  const SHORT oldPaper = dm.dmPaperSize, oldWidth = dm.dmPaperWidth, oldLength = dm.dmPaperLength;
  FreeSizeParams size = {p->CustomWidth, p->CustomLength, p->PaperKind, p->DispType, ctx};
  // The envelope template is used when the plain custom size is chosen and the model lists paper
  // 264; otherwise the common free-size dialog opens.
  const UINT templateId = (paper == PAPER_ID_CUSTOM && FindPaperRow(&ctx->Info, PAPER_ID_CUSTOM_264) >= 0)
                              ? IDD_FREE_SIZE_ENVELOPE
                              : IDD_FREE_SIZE;
  if (RunDialog(dialog, ctx, templateId, DialogDm_FreeSize, reinterpret_cast<LPARAM>(&size)) != IDOK) {
    FillPaperSizeList(dialog, ctx);
    return false;
  }
  p->CustomWidth = size.Width;
  p->CustomLength = size.Length;
  // Stored before the check below, because MediaIndexForPaper reads UserPaperKind to decide
  // between the rows of papers 264 and 263, and so between the two media nibbles.
  p->UserPaperKind = p->PaperKind = size.Kind;
  p->DispType = size.Unit;
  dm.dmPaperSize = paper;
  dm.dmPaperWidth = p->CustomWidth;
  dm.dmPaperLength = p->CustomLength;
  FillPaperSizeList(dialog, ctx);
  // Here only IDCANCEL refuses, while the other handlers accept only 1.
  if (CheckSetupChange(dialog, ctx, CONFLICT_TRIGGER_PAPER, paper, paperRow, dm.dmDefaultSource,
                       MediaIndexForPaper(ctx, paper, FALSE), dm.dmDuplex, LayoutEntryOf(p)) != IDCANCEL)
    return true;
  // Puts back the five private members and three devmode members written above. The size bits of
  // dmFields need no copy, as AfterPaperChange works them out from the paper that is left.
  p->CustomWidth = before.CustomWidth;
  p->CustomLength = before.CustomLength;
  p->UserPaperKind = before.UserPaperKind;
  p->PaperKind = before.PaperKind;
  p->DispType = before.DispType;
  dm.dmPaperSize = oldPaper;
  dm.dmPaperWidth = oldWidth;
  dm.dmPaperLength = oldLength;
  // The entry names are built from the custom size and unit, so after the restore the list is
  // filled again and not just reselected.
  FillPaperSizeList(dialog, ctx);
  return false;
}

void OnPaperChange(HWND dialog, SheetContext* ctx) {
  bool valid = false;
  // The item data of this list is the paper ID itself.
  const SHORT paper = SelectedData(dialog, IDC_SETUP_PAPER_SIZE, &valid);
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate* p = ctx->Private;
  if (!valid) {
    FillPaperSizeList(dialog, ctx);
    return;
  }
  const int paperRow = GetConflictPaperRow(ctx, paper, SHORT(p->OutputPaper));
  // The choice is checked before anything is stored. After a refusal, filling the list again is
  // enough to select the old paper.
  if (CheckSetupChange(dialog, ctx, CONFLICT_TRIGGER_PAPER, paper, paperRow, dm.dmDefaultSource,
                       MediaIndexForPaper(ctx, paper, FALSE), dm.dmDuplex, LayoutEntryOf(p)) != 1) {
    FillPaperSizeList(dialog, ctx);
  } else {
    bool stored = true;
    const int row = FindPaperRow(&ctx->Info, paper);
    if (IsCustomSizePaper(paper)) {
      stored = ChooseCustomSize(dialog, ctx, paper, paperRow);
    } else if (row == -2) {
      UserPaperRow user = {};
      const bool found = QueryUserPapers(&ctx->Info, UPQ_ROWS | UPQ_NO_FILTER, &user, sizeof user, paper) != -1 &&
                         user.PaperId == paper;
      // Whatever non-zero kind the table holds is stored as 1; this is the flag that picks the row
      // of paper 264 for a custom size.
      p->UserPaperKind = (found && user.Kind != 0) ? 1 : 0;
      if (found) p->DispType = user.Unit;
      dm.dmPaperSize = paper;
      if (found) {
        dm.dmPaperWidth = user.Width;
        dm.dmPaperLength = user.Length;
      }
    } else {
      SHORT width = 0, length = 0;
      GetPaperSize(&ctx->Info, row >= 0 ? row : DefaultPaperRow(ctx), &width, &length);
      dm.dmPaperSize = paper;
      dm.dmPaperWidth = width;
      dm.dmPaperLength = length;
      // A listed paper has its own row to decide the media nibble, so the custom-size kind is
      // cleared.
      p->UserPaperKind = 0;
    }
    if (stored) {
      RefreshSetupPage(dialog, ctx, FALSE);
      SelectPaperSource(dialog, ctx, dm.dmDefaultSource);
      FillMediaTypeList(dialog, ctx, FALSE);
      SwitchToCurrentSetting(dialog, ctx);
    }
  }
  // Also runs after a refused or cancelled choice, so that the output sizes, preview and summaries
  // match whatever paper the devmode now holds.
  AfterPaperChange(dialog, ctx);
}

void OnSourceChange(HWND dialog, SheetContext* ctx, int fromId, int position) {
  DEVMODEW& dm = ctx->Current->dm;
  // Kept for two uses: to put the combo back after a refusal, and to tell at the end whether the
  // source really changed.
  const SHORT old = dm.dmDefaultSource;
  const LPARAM row = GetComboData(dialog, IDC_SETUP_SOURCE, position);
  if (row >= 0) {
    const SHORT bin = GetSourceIdByRow(&ctx->Info, int(row));
    // A click on the tray already in use needs no check and no refresh. A choice from the combo
    // goes through the check even if it names the same source.
    if (fromId != IDC_SETUP_TRAYS || bin != old) {
      if (CheckSetupChange(dialog, ctx, CONFLICT_TRIGGER_SOURCE, bin,
                           GetConflictPaperRow(ctx, dm.dmPaperSize, SHORT(ctx->Private->OutputPaper)), bin,
                           StoredMediaIndex(ctx, FALSE), dm.dmDuplex, LayoutEntryOf(ctx->Private)) == 1) {
        // The notice comes before the store and is given the new source, as the devmode still
        // holds the old one here.
        ShowManualDuplexNotice(dialog, ctx, WORD(bin), ctx->Private->DuplexOn);
        dm.dmDefaultSource = bin;
        RefreshSetupLists(dialog, ctx, fromId);
        RefreshSetupPage(dialog, ctx, FALSE);
        SwitchToCurrentSetting(dialog, ctx);
      } else {
        SelectPaperSource(dialog, ctx, old);
      }
    }
  } else {
    SelectPaperSource(dialog, ctx, old);
  }
  // Runs after a refusal too. The clicked region may differ from the stored source, and this sets
  // it back by way of the combo's selection.
  ShowTrayPicture(dialog, ctx);
  if (dm.dmDefaultSource != old) {
    NotifyPageChanged(dialog);
    UpdateLayoutPreview(dialog, ctx);
  }
  // After a click on the picture the keyboard focus goes to the combo, which holds the same
  // choice.
  if (fromId == IDC_SETUP_TRAYS) SetFocus(GetDlgItem(dialog, IDC_SETUP_SOURCE));
}

void OnMediaChange(HWND dialog, SheetContext* ctx) {
  bool valid = false;
  const SHORT position = SelectedData(dialog, IDC_SETUP_MEDIA, &valid);
  DEVMODEW& dm = ctx->Current->dm;
  // The item data is a position in the visible media, so it is checked against both the current
  // count and the size of the array before it is used.
  if (valid && position < ctx->VisibleMediaCount && position < VISIBLE_MEDIA_ROWS) {
    const SHORT media = GetMediaIdByRow(&ctx->Info, ctx->VisibleMediaRows[position]);
    // The visible list holds no media beyond four bits; a model row that still gave one is not
    // stored.
    if (media >= 0 && media < MEDIA_INDEX_LIMIT &&
        CheckSetupChange(dialog, ctx, CONFLICT_TRIGGER_MEDIA, media,
                         GetConflictPaperRow(ctx, dm.dmPaperSize, SHORT(ctx->Private->OutputPaper)),
                         dm.dmDefaultSource, media, dm.dmDuplex, LayoutEntryOf(ctx->Private)) == 1) {
      // Writes the index to both nibbles, so it holds for either paper class: media 5 is stored as
      // 0x55, and a later change of paper still finds 5.
      ctx->Private->MediaNibbles = WORD(media | (media << 4));
      RefreshSetupLists(dialog, ctx, IDC_SETUP_MEDIA);
      RefreshSetupPage(dialog, ctx, FALSE);
      SwitchToCurrentSetting(dialog, ctx);
      NotifyPageChanged(dialog);
      return;
    }
  }
  // Reached for an invalid selection or a refused change. Filling the list selects the stored
  // media again.
  FillMediaTypeList(dialog, ctx, FALSE);
  NotifyPageChanged(dialog);
}

// N-up entries 3-8: pages per side and the grid.
void SetNupEntry(DriverPrivate* p, LONG entry) {
  p->LayoutMode = LAYOUT_ENTRY_NORMAL;
  if (entry >= LAYOUT_ENTRY_FIRST_NUP && entry <= LAYOUT_ENTRY_LAST_NUP) {
    // Entries 3 to 8 become modes 1 to 6, the rows used in kNupModeTable. Entry 3 gives mode 1,
    // the reverse of what LayoutEntryOf computes.
    p->NupMode = entry - 2;
    p->NupPages = kNupModeTable[p->NupMode].pages;
    p->NupGridA = kNupModeTable[p->NupMode].gridA;
    p->NupGridB = kNupModeTable[p->NupMode].gridB;
  } else {
    p->NupMode = 0;
    // One page on a 1 by 1 grid. Equal grid values also make FillBindingList take the sheet
    // direction from the page orientation.
    p->NupPages = p->NupGridA = p->NupGridB = 1;
  }
}

void OnLayoutChange(HWND dialog, SheetContext* ctx) {
  bool valid = false;
  const SHORT entry = SelectedData(dialog, IDC_SETUP_LAYOUT, &valid);
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate* p = ctx->Private;
  // The booklet test repeats the condition under which FillLayoutList offers that entry. A failure
  // puts the selection back and stores nothing.
  if (!valid || entry > LAYOUT_ENTRY_LAST_NUP ||
      (entry == LAYOUT_ENTRY_BOOKLET && !p->ManualDuplex && !(p->DeviceOption & DEVICE_OPTION_DUPLEX_UNIT))) {
    SelectLayoutEntry(dialog, ctx);
    return;
  }
  const int paperRow = GetConflictPaperRow(ctx, dm.dmPaperSize, SHORT(p->OutputPaper));
  auto check = [&](WORD kind) {
    // The wanted entry goes in twice, as the value that triggered the check and as the layout to
    // test, because the settings still hold the old layout.
    return CheckSetupChange(dialog, ctx, kind, entry, paperRow, dm.dmDefaultSource, StoredMediaIndex(ctx, FALSE),
                            dm.dmDuplex, entry) == 1;
  };
  if (entry == LAYOUT_ENTRY_POSTER) {
    // CheckDirectPrinting shows its own message and returns non-zero, and the conflict check is
    // then skipped, so the user does not get two messages for one choice.
    if (CheckDirectPrinting(dialog, ctx) || !check(CONFLICT_TRIGGER_POSTER)) {
      SelectLayoutEntry(dialog, ctx);
    } else {
      p->LayoutMode = LAYOUT_ENTRY_POSTER;
      FillFinisherOptionList(dialog, ctx);
      SwitchToCurrentSetting(dialog, ctx);
    }
  } else if (entry == LAYOUT_ENTRY_BOOKLET) {
    // A booklet is printed on both sides, which a printer taking the data directly cannot do.
    if (CheckDirectPrinting(dialog, ctx) || !check(CONFLICT_TRIGGER_BOOKLET)) {
      SelectLayoutEntry(dialog, ctx);
    } else {
      // A booklet counts as duplex whatever dmDuplex holds. RefreshSetupPage applies the same rule
      // when it works out DuplexOn again.
      p->DuplexOn = 1;
      ShowManualDuplexNotice(dialog, ctx, WORD(dm.dmDefaultSource), TRUE);
      p->LayoutMode = LAYOUT_ENTRY_BOOKLET;
      FillFinisherOptionList(dialog, ctx);
      SwitchToCurrentSetting(dialog, ctx);
    }
    ShowSettingSummary(dialog, ctx, 7);
  } else if (entry == LAYOUT_ENTRY_NORMAL) {
    // Going back to one page per sheet is the one layout choice stored without a conflict check.
    SetNupEntry(p, LAYOUT_ENTRY_NORMAL);
    SwitchToCurrentSetting(dialog, ctx);
  } else if (check(CONFLICT_TRIGGER_NUP)) {
    SetNupEntry(p, entry);
    SwitchToCurrentSetting(dialog, ctx);
  } else {
    SelectLayoutEntry(dialog, ctx);
  }
  ShowDuplexControls(dialog, ctx);
  const bool booklet = p->LayoutMode == LAYOUT_ENTRY_BOOKLET;
  // Booklet and the other layouts remember their binding edge and width separately. The pair for
  // the layout now in force is copied to the working values before FillBindingList reads BindArea.
  p->BindArea = booklet ? p->BindAreaBooklet : p->BindAreaNup;
  p->BindWidth = booklet ? p->BindWidthBooklet : p->BindWidthNup;
  FillBindingList(dialog, ctx);
  RefreshSetupPage(dialog, ctx, FALSE);
  UpdateLayoutPreview(dialog, ctx);
  NotifyPageChanged(dialog);
}

// The binding edge follows a change of the duplex edge: long-edge duplex binds at the left
// (17), short-edge at the top (18).
SHORT MoveBindingEdge(SHORT area, SHORT duplex) {
  // The values are 0x10 plus the binding entry: 17 left, 18 top, 19 right, 20 bottom. The areas
  // moved are the ones FillBindingList leaves out for that duplex edge. Others, such as 19 with
  // long-edge duplex or an area without an edge, stay.
  if (duplex == DMDUP_VERTICAL && (area == 18 || area == 20)) return 17;
  if (duplex == DMDUP_HORIZONTAL && (area == 17 || area == 19)) return 18;
  return area;
}

void OnDuplexChange(HWND dialog, SheetContext* ctx) {
  bool valid = false;
  const SHORT duplex = SelectedData(dialog, IDC_SETUP_DUPLEX, &valid);
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate* p = ctx->Private;
  if (valid && duplex >= DMDUP_SIMPLEX && duplex <= DMDUP_HORIZONTAL &&
      CheckSetupChange(dialog, ctx, CONFLICT_TRIGGER_DUPLEX, duplex,
                       GetConflictPaperRow(ctx, dm.dmPaperSize, SHORT(p->OutputPaper)), dm.dmDefaultSource,
                       StoredMediaIndex(ctx, FALSE), duplex, LayoutEntryOf(p)) == 1) {
    ShowManualDuplexNotice(dialog, ctx, WORD(dm.dmDefaultSource), duplex != DMDUP_SIMPLEX);
    // DuplexOn and dmDuplex are set together, and before the picture and the binding list are
    // redrawn from them.
    p->DuplexOn = duplex != DMDUP_SIMPLEX;
    dm.dmDuplex = duplex;
    ShowDuplexPicture(dialog, ctx);
    p->BindArea = MoveBindingEdge(p->BindArea, duplex);
    // The remembered edge moves as well, since OnLayoutChange copies it over BindArea. Without
    // this, a later layout change would bring back an edge that the duplex choice rules out.
    p->BindAreaNup = MoveBindingEdge(p->BindAreaNup, duplex);
    FillBindingList(dialog, ctx);
    SwitchToCurrentSetting(dialog, ctx);
    RefreshSetupPage(dialog, ctx, FALSE);
  } else {
    // Selects the stored duplex value again after an invalid or refused choice.
    FillDuplexList(dialog, ctx);
    ShowSettingSummary(dialog, ctx, 7);
  }
  UpdateLayoutPreview(dialog, ctx);
  NotifyPageChanged(dialog);
}

void OnPaperDefaults(HWND dialog, SheetContext* ctx) {
  const PrinterInfo* info = &ctx->Info;
  DriverPrivate* p = ctx->Private;
  const int row = DefaultPaperRow(ctx);
  const SHORT paper = GetPaperIdByRow(info, row);
  // A SourceOrder of -1 means that the model's default source is a paper type. Its row is numbered
  // from PAPER_TYPE_ROW_BASE, as in the source list.
  const SHORT bin = info->SourceOrder == -1 ? GetPaperTypeIdByRow(info, PAPER_TYPE_ROW_BASE + int(info->PaperTypeOrder))
                                            : GetSourceIdByRow(info, int(info->SourceOrder));
  // The trigger names the paper by its ID, as every paper trigger does.
  if (CheckSetupChange(dialog, ctx, CONFLICT_TRIGGER_PAPER, paper, row, bin, 0, ctx->Current->dm.dmDuplex,
                       LayoutEntryOf(p)) != 1)
    return;
  // Reached only if the model's default paper and source passed the check together with the
  // current duplex and layout. A refusal leaves the settings as they are.
  ResetPaperDefaults(ctx, DEFAULTS_OF_MODEL);
  RefreshSetupPage(dialog, ctx, FALSE);
  // If the refreshed settings do not match the defaults row, the saved-setting list is moved to
  // the "current" row.
  if (p->SavedSettingIndex != SETTING_ROW_DEFAULTS) {
    SelectCurrentSetting(dialog, ctx);
    UpdateDeleteButton(dialog, ctx);
  }
  NotifyPageChanged(dialog);
}

void OnCommand(HWND dialog, SheetContext* ctx, WORD id, WORD code, LPARAM lParam) {
  // Combos also send WM_COMMAND when they gain focus or drop down. Only a changed selection may
  // start a handler.
  const bool selChange = code == CBN_SELCHANGE;
  switch (id) {
    case IDC_SETUP_PAPER_SIZE:
      if (selChange) OnPaperChange(dialog, ctx);
      break;
    case IDC_SETUP_SOURCE:
      if (selChange) OnSourceChange(dialog, ctx, id, Selection(dialog, IDC_SETUP_SOURCE));
      break;
    case IDC_SETUP_TRAYS:
      // The tray picture sends the clicked position in lParam. It is used as a position in the
      // source combo, so regions and list entries must keep the same order.
      OnSourceChange(dialog, ctx, id, int(lParam));
      break;
    case IDC_SETUP_MEDIA:
      if (selChange) OnMediaChange(dialog, ctx);
      break;
    case IDC_SETUP_LAYOUT:
      if (selChange) OnLayoutChange(dialog, ctx);
      break;
    case IDC_SETUP_DUPLEX:
      if (selChange) OnDuplexChange(dialog, ctx);
      break;
    case IDC_SETUP_SAVED:
      if (selChange) {
        const int applied = SelectDriverSetting(dialog, ctx);
        UpdateDeleteButton(dialog, ctx);
        // TRUE keeps the setting just applied. FALSE would refill the saved-setting list and
        // compare again, which can move the selection to the "current" row.
        if (applied) RefreshSetupPage(dialog, ctx, TRUE);
      }
      break;
    case IDC_SETUP_SAVE:
      SaveDriverSetting(dialog, ctx);
      UpdateDeleteButton(dialog, ctx);
      break;
    case IDC_SETUP_DELETE:
      DeleteDriverSetting(dialog, ctx);
      UpdateDeleteButton(dialog, ctx);
      // The line above may have disabled the delete button that holds the focus. Focus and
      // default-button state go to Save, so the keyboard still has a working target.
      SetFocus(GetDlgItem(dialog, IDC_SETUP_SAVE));
      SendMessageW(dialog, DM_SETDEFID, IDC_SETUP_SAVE, 0);
      SendDlgItemMessageW(dialog, IDC_SETUP_SAVE, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
      break;
    case IDC_SETUP_PAPER_OPTIONS:
      // The user papers the dialog saved stay saved when it is cancelled: the paper list shows
      // them either way.
      if (RunDialog(dialog, ctx, IDD_PAPER_OPTIONS, PaperOptionDlgProc, reinterpret_cast<LPARAM>(ctx)) == IDOK) {
        // The dialog may have changed several settings at once, so the whole page is rebuilt
        // before the saved-setting rule is applied.
        RefreshSetupPage(dialog, ctx, FALSE);
        ApplySavedSettingRule(dialog, ctx);
      } else {
        FillPaperSizeList(dialog, ctx);
      }
      break;
    case IDC_SETUP_PAGE_LAYOUT:
      if (RunDialog(dialog, ctx, IDD_PAGE_LAYOUT, PageLayoutDlgProc, reinterpret_cast<LPARAM>(ctx)) == IDOK) {
        // N-up belongs to the normal layout, so only there can a mode changed in the dialog call
        // for another entry in the layout combo.
        if (ctx->Private->LayoutMode == LAYOUT_ENTRY_NORMAL) SelectLayoutEntry(dialog, ctx);
        UpdateLayoutPreview(dialog, ctx);
        ApplySavedSettingRule(dialog, ctx);
      }
      break;
    case IDC_SETUP_DUPLEX_HELP:
      WinHelpW(dialog, SheetHelpFile(), HELP_CONTEXT, HELP_SETUP_DUPLEX);
      break;
    case IDC_SETUP_DEFAULTS:
      OnPaperDefaults(dialog, ctx);
      break;
    case IDC_SETUP_ABOUT:
      RunDialog(dialog, ctx, IDD_ABOUT, AboutDlgProc, reinterpret_cast<LPARAM>(ctx));
      break;
    default:
      break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Routines

int CheckSetupChange(HWND dialog, SheetContext* ctx, WORD kind, SHORT value, int paperRow, SHORT source,
                     SHORT media, SHORT duplex, LONG layout) {
  const DriverPrivate* p = ctx->Private;
  // Packs the kind of change in the low word and the new value in the high word, and must be set
  // before the check starts. For paper 9 the high word is 9.
  ctx->ConflictTrigger = MAKELONG(kind, WORD(value));
  // The paper row, source, media, duplex and layout are the proposed values; the rest comes from
  // the stored settings. Nothing is stored here: the caller writes the change if the result allows
  // it.
  return CheckSettingConflicts(dialog, ctx, paperRow, source, media, duplex, p->OutputBin, layout, p->DeviceOption,
                               p->PaperHandlingFlags, p->FinisherOptions);
}

void ApplySavedSettingRule(HWND dialog, SheetContext* ctx) {
  SwitchToCurrentSetting(dialog, ctx);
  NotifyPageChanged(dialog);
}

void UpdateDeleteButton(HWND dialog, SheetContext* ctx) {
  // SavedSettingIndex is used directly as a list position. An index outside the list clears the
  // selection, which then reads back as -1 and disables the delete button, as do the defaults and
  // "current" rows.
  SendDlgItemMessageW(dialog, IDC_SETUP_SAVED, CB_SETCURSEL, WPARAM(ctx->Private->SavedSettingIndex), 0);
  const int at = Selection(dialog, IDC_SETUP_SAVED);
  EnableWindow(GetDlgItem(dialog, IDC_SETUP_DELETE), at != SETTING_ROW_DEFAULTS && at != SETTING_ROW_CURRENT && at >= 0);
}

int CheckDirectPrinting(HWND dialog, SheetContext* ctx) {
  PrinterInfoPtr info(ReadPrinterInfo2(ctx->Printer));
  // If the printer information cannot be read, the printer counts as not printing directly and no
  // message appears. Otherwise either attribute is enough.
  if (!info || !(info->Attributes & (PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_RAW_ONLY))) return 0;
  WCHAR text[kTextChars * 2], caption[kTextChars];
  LoadText(ctx, IDS_DIRECT_PRINTING, text, kTextChars * 2);
  LoadText(ctx, IDS_DRIVER_CAPTION, caption, kTextChars);
  MessageBoxW(dialog, text, caption, MB_ICONEXCLAMATION);
  return 1;
}

void ShowDuplexControls(HWND dialog, SheetContext* ctx) {
  const LONG layout = ctx->Private->LayoutMode;
  // N-up is stored as the normal layout, so it keeps the duplex row. Booklet and poster hide it.
  const bool duplex = layout == LAYOUT_ENTRY_NORMAL && (ctx->Info.Flags & PIF_DUPLEX);
  // Relies on the label, combo and picture having consecutive IDs, 130 to 132.
  for (int id = IDC_SETUP_DUPLEX_LABEL; id <= IDC_SETUP_DUPLEX_PICTURE; ++id) ShowControl(dialog, id, duplex);
  // The help button explains the duplex choice: it goes with the row, never left alone.
  if (HelpAvailable()) ShowControl(dialog, IDC_SETUP_DUPLEX_HELP, duplex);
}

void RefreshSetupLists(HWND dialog, SheetContext* ctx, int changedId) {
  // The control the user just changed is left out, so its list is not refilled under the user's
  // hand.
  if (changedId != IDC_SETUP_OUTPUT_SIZE && changedId != IDC_SETUP_PAPER_SIZE) {
    // Bit 0x1 of OutputPaperFlags switches on the separate output size. Only the list in use is
    // filled again.
    if (ctx->Private->OutputPaperFlags & 0x1)
      FillOutputSizeList(dialog, ctx);
    else
      FillPaperSizeList(dialog, ctx);
  }
  if (changedId != IDC_SETUP_SOURCE && changedId != IDC_SETUP_TRAYS)
    SelectPaperSource(dialog, ctx, ctx->Current->dm.dmDefaultSource);
  if (changedId != IDC_SETUP_MEDIA) FillMediaTypeList(dialog, ctx, FALSE);
}

void RefreshSetupPage(HWND dialog, SheetContext* ctx, BOOL keep) {
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate* p = ctx->Private;
  if (!keep) {
    FillDriverSettingList(dialog, ctx);
    // Settings beyond the "current" row are read from their file first, so that the comparison
    // below works on their contents.
    if (p->SavedSettingIndex > SETTING_ROW_CURRENT)
      if (ModelRecord* record = FindModelRecord(ctx->Info.ModelName)) ReadSettingFile(ctx, record);
    // A non-zero result means the settings differ from the selected saved one, so index, list
    // selection and stored name all change to the "current" row.
    if (CompareWithSelectedSetting(ctx)) {
      p->SavedSettingIndex = SETTING_ROW_CURRENT;
      SendDlgItemMessageW(dialog, IDC_SETUP_SAVED, CB_SETCURSEL, SETTING_ROW_CURRENT, 0);
      WCHAR name[sizeof p->SavedSettingName / sizeof(WCHAR) + 64] = {};
      // The length leaves out the terminator, so it must be smaller than the buffer and not equal
      // to it. A name that is too long is not fetched and stays empty; one that fits here may
      // still be cut to the size of SavedSettingName.
      if (SendDlgItemMessageW(dialog, IDC_SETUP_SAVED, CB_GETLBTEXTLEN, SETTING_ROW_CURRENT, 0) <
          LRESULT(sizeof name / sizeof(WCHAR)))
        SendDlgItemMessageW(dialog, IDC_SETUP_SAVED, CB_GETLBTEXT, SETTING_ROW_CURRENT, reinterpret_cast<LPARAM>(name));
      lstrcpynW(p->SavedSettingName, name, int(sizeof p->SavedSettingName / sizeof(WCHAR)));
    }
  }
  UpdateDeleteButton(dialog, ctx);
  FillPaperSizeList(dialog, ctx);
  FillPaperSourceList(dialog, ctx, SOURCE_LIST_MAIN);
  ShowTrayPicture(dialog, ctx);
  // Has to come before the media list is filled, since it builds the visible rows and the default
  // position used there.
  LoadMediaTypeFilter(ctx);
  FillMediaTypeList(dialog, ctx, FALSE);
  FillLayoutList(dialog, ctx);
  ShowDuplexControls(dialog, ctx);
  FillDuplexList(dialog, ctx);
  ShowDuplexPicture(dialog, ctx);
  // Worked out from duplex and layout, so it cannot keep an old value after a setting was applied.
  // Booklet counts as duplex even when dmDuplex is simplex.
  p->DuplexOn = (dm.dmDuplex != DMDUP_SIMPLEX || p->LayoutMode == LAYOUT_ENTRY_BOOKLET) ? 1 : 0;
  if (CheckDirectPrinting(dialog, ctx)) {
    // The printer takes the job as it is: no driver-made second side.
    dm.dmDuplex = DMDUP_SIMPLEX;
    // Overrides the value worked out above, and the duplex list and picture are drawn again
    // because they already showed the old choice.
    p->DuplexOn = 0;
    FillDuplexList(dialog, ctx);
    ShowDuplexPicture(dialog, ctx);
  }
  SendDlgItemMessageW(dialog, IDC_SETUP_LOGO, BMCM_SETCHECK, 1, 0);
  SendDlgItemMessageW(dialog, IDC_SETUP_LOGO, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(ctx->DialogModule),
                      ReadCapabilityNewLogo(ctx->Printer, ctx->Info.ModelName) == 1 ? IDB_NEW_LOGO : IDB_LOGO);
  UpdateLayoutPreview(dialog, ctx);
  ShowPaperSummary(dialog, ctx, IDC_SETUP_PAPER_SUMMARY);
  ShowCoverSummary(dialog, ctx);
  ShowSettingSummary(dialog, ctx, 6);
  // ShowDuplexControls leaves the help button alone when there is no help, so it is hidden here.
  if (!HelpAvailable()) ShowControl(dialog, IDC_SETUP_DUPLEX_HELP, false);
}

void ShowOutputSizeControls(HWND dialog, SheetContext* ctx) {
  FillOutputSizeList(dialog, ctx);
  ShowControl(dialog, IDC_OPTION_OUTPUT_LABEL, true);
  ShowControl(dialog, IDC_SETUP_OUTPUT_SIZE, true);
}

void ShowCoverPageControls(HWND dialog, SheetContext* ctx) {
  // Shows or hides the whole run of cover controls, so their IDs have to stay consecutive.
  for (int id = IDC_OPTION_COVER_FIRST; id <= IDC_OPTION_COVER_LAST; ++id)
    ShowControl(dialog, id, ctx->Private->CoverPrint != 0);
}

void InitPaperOptionControls(HWND dialog, SheetContext* ctx) {
  const DriverPrivate* p = ctx->Private;
  CheckDlgButton(dialog, IDC_OPTION_FIT_OUTPUT, (p->OutputPaperFlags & 0x1) ? BST_CHECKED : BST_UNCHECKED);
  ShowOutputSizeControls(dialog, ctx);
  CheckDlgButton(dialog, IDC_OPTION_COVER, p->CoverPrint ? BST_CHECKED : BST_UNCHECKED);
  ShowCoverPageControls(dialog, ctx);
  FillPaperSourceList(dialog, ctx, SOURCE_LIST_COVER);
  FillMediaTypeList(dialog, ctx, TRUE);
  CheckDlgButton(dialog, IDC_OPTION_LONG_EDGE, (p->PaperHandlingFlags & 0x1) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(dialog, IDC_OPTION_SIZE_CHECK, (p->PaperHandlingFlags & 0x4) ? BST_CHECKED : BST_UNCHECKED);
  if (ctx->Info.Flags & PIF_A3_PRINTER)
    CheckDlgButton(dialog, IDC_OPTION_ROTATE, (p->PaperHandlingFlags & 0x2) ? BST_CHECKED : BST_UNCHECKED);
  else
    ShowControl(dialog, IDC_OPTION_ROTATE, false);
  CheckDlgButton(dialog, IDC_OPTION_MANUAL_FEED, p->MPFisManual ? BST_CHECKED : BST_UNCHECKED);
  // These are hidden after their check marks were set from the settings. UpdateRotateOption can
  // show the rotate box again when paper and source allow it.
  for (int id : {IDC_OPTION_GROUP, IDC_OPTION_MANUAL_FEED, IDC_OPTION_ROTATE}) ShowControl(dialog, id, false);
}

void UpdateRotateOption(HWND dialog, SheetContext* ctx) {
  const DriverPrivate* p = ctx->Private;
  const DEVMODEW& dm = ctx->Current->dm;
  // The paper that counts is the one printed on: the output paper when the separate output size is
  // on, otherwise the document paper.
  const LONG paper = (p->OutputPaperFlags & 0x1) ? p->OutputPaper : dm.dmPaperSize;
  const SHORT source = dm.dmDefaultSource;
  // Papers 1, 9 and 13 are Letter, A4 and B5 in the Windows numbering. The option needs one of
  // them, an A3 model and a manual source, so A4 from another tray does not offer it.
  const bool offered = (ctx->Info.Flags & PIF_A3_PRINTER) && (paper == 1 || paper == 9 || paper == 13) &&
                       (source == DMBIN_MANUAL || source == 257);
  ShowControl(dialog, IDC_OPTION_ROTATE, offered);
  CheckDlgButton(dialog, IDC_OPTION_ROTATE, (p->PaperHandlingFlags & 0x2) ? BST_CHECKED : BST_UNCHECKED);
}

// ---------------------------------------------------------------------------------------------
// The page procedure

ZRKV_EXPORT INT_PTR CALLBACK SetupDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // The help filter sees each message first, and one it takes goes no further.
  if (FilterHelpMessage(message, LOWORD(wParam), lParam)) return TRUE;
  if (message == WM_INITDIALOG) {
    // For a property page, lParam points to the PROPSHEETPAGEW it was made from, and the context
    // travels in that structure's own lParam.
    auto* page = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    auto* ctx = page ? reinterpret_cast<SheetContext*>(page->lParam) : nullptr;
    SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ctx));
    if (!ctx) return FALSE;
    ctx->DialogFont = reinterpret_cast<HFONT>(SendMessageW(GetParent(dialog), WM_GETFONT, 0, 0));
    if (ctx->DialogFont) SetDialogFont(dialog, ctx->DialogFont);
    SetControlCaptions(dialog, kCaptions, ctx->StringModule);
    if (!(ctx->Info.Flags & PIF_DUPLEX)) CloseDuplexRows(dialog);
    // FALSE keeps the dialog manager from setting the focus itself. The lists are still empty here
    // and are filled on WM_CHILDACTIVATE.
    return FALSE;
  }
  SheetContext* ctx = ContextOf(dialog);
  // Messages can arrive before WM_INITDIALOG has stored a context, and the handlers below use
  // Current and Private without testing them.
  if (!ctx || !ctx->Current || !ctx->Private) return FALSE;
  switch (message) {
    case WM_CHILDACTIVATE:
      RefreshSetupPage(dialog, ctx, FALSE);
      // Has to follow the refresh, because ShowControl enables the controls it shows and would
      // undo this.
      if (!ctx->MayChange)
        for (int id : kChangeControls) EnableWindow(GetDlgItem(dialog, id), FALSE);
      return TRUE;
    case WM_NOTIFY: {
      const auto* notify = reinterpret_cast<const NMHDR*>(lParam);
      if (!notify) return FALSE;
      switch (notify->code) {
        case PSN_HELP:
          WinHelpW(dialog, SheetHelpFile(), HELP_CONTEXT, HELP_SETUP_PAGE);
          break;
        case PSN_RESET:
          ctx->Flags &= WORD(~SHEET_APPLIED);
          break;
        case PSN_APPLY:
          // Set before the settings are applied, so the flag is already in place while
          // ApplySheetSettings runs. PSN_RESET clears it again.
          ctx->Flags |= SHEET_APPLIED;
          ApplySheetSettings(ctx, TRUE);
          // The property sheet reads the answer from DWLP_MSGRESULT, and it counts only because
          // the procedure then returns TRUE.
          SetWindowLongPtrW(dialog, DWLP_MSGRESULT, PSNRET_NOERROR);
          break;
        default:
          // Nothing of this page is checked when it is left.
          break;
      }
      return TRUE;
    }
    case WM_HELP: {
      const auto* help = reinterpret_cast<const HELPINFO*>(lParam);
      if (help)
        WinHelpW(reinterpret_cast<HWND>(help->hItemHandle), SheetHelpFile(), HELP_WM_HELP,
                 reinterpret_cast<ULONG_PTR>(kHelpIds));
      return TRUE;
    }
    case WM_CONTEXTMENU: {
      HWND over = reinterpret_cast<HWND>(wParam);
      // The logo is left out of the context help; the message still counts as handled.
      if (GetDlgCtrlID(over) != IDC_SETUP_LOGO)
        WinHelpW(over, SheetHelpFile(), HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(kHelpIds));
      return TRUE;
    }
    case WM_NCPAINT:
      // Finishes pending painting of the page first, then has the tray picture set up its palette.
      UpdateWindow(dialog);
      SendDlgItemMessageW(dialog, IDC_SETUP_TRAYS, WM_QUERYNEWPALETTE, 0, 0);
      return TRUE;
    case WM_QUERYNEWPALETTE:
      SendDlgItemMessageW(dialog, IDC_SETUP_TRAYS, WM_QUERYNEWPALETTE, 0, 0);
      return TRUE;
    case WM_COMMAND:
      OnCommand(dialog, ctx, LOWORD(wParam), HIWORD(wParam), lParam);
      return TRUE;
    default:
      return FALSE;
  }
}
