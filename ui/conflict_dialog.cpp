// The conflict dialog: the fixes offered for the conflict bits, the rows that show each fix with
// the setting's present and new value, and the changes made when the user confirms.
#include <windows.h>
#include <commctrl.h>

#include "common_tables.h"
#include "conflicts.h"
#include "controls/preview_controls.h"
#include "dialog_support.h"
#include "ini_grammar.h"
#include "model_queries.h"
#include "ui_services.h"

namespace {

constexpr int kNameChars = 128;
// Room for two names joined by the arrow: twice 127 characters, four for the arrow and the
// terminator make 259, and 264 are set aside.
constexpr int kCellChars = 2 * kNameChars + 8;

// A conflict's two ways out. Each is an item of the first set (or, with kSecond, of the second)
// and is left out when the trigger is one of the kinds that would undo the user's change.
constexpr DWORD kSecond = 0x10000;
// Item 0 means there is no such way out, and an Unless of 0 excludes no trigger. The Unless
// numbers are the trigger kinds that TriggerTitle lists. The second item can name two, as for
// conflict 0x20000, where FIX_FINISHING is withheld for kinds 10 and 2.
struct Offer {
  DWORD Conflict;
  DWORD Item1;
  SHORT Unless1;
  DWORD Item2;
  SHORT Unless2a, Unless2b;
};
// Row order has no effect, since the items are ORed together. Conflicts 0x1 and 0x40000 are
// handled in OfferConflictFixes itself, because their fixes also depend on the requested paper.
constexpr Offer kOffers[] = {
    {0x4, FIX_PAPER, 1, FIX_DUPLEX, 4, 0},
    {0x8, FIX_PAPER, 1, FIX_BIN_TOGGLE, 5, 0},
    {0x10, FIX_FIT_OUTPUT, 1, FIX_LAYOUT, 6, 0},
    {0x20, FIX_SOURCE_MPT, 2, FIX_MEDIA, 3, 0},
    {CONFLICT_COVER_MEDIA, FIX_SOURCE_MPT, 15, FIX_MEDIA, 16, 0},
    {0x40, FIX_SOURCE_AUTO, 2, FIX_DUPLEX, 4, 0},
    {0x80, FIX_SOURCE_AUTO, 2, FIX_BIN_TOGGLE, 5, 0},
    {0x100, FIX_SOURCE_AUTO, 2, FIX_LAYOUT, 6, 0},
    {0x200, FIX_MEDIA, 3, FIX_DUPLEX, 4, 0},
    {0x400, FIX_MEDIA, 3, FIX_BIN_TOGGLE, 5, 0},
    {0x800, FIX_MEDIA, 3, FIX_LAYOUT, 6, 0},
    {CONFLICT_NUP_DUPLEX, FIX_DUPLEX, 4, FIX_LAYOUT, 14, 0},
    {CONFLICT_QUALITY_COLOR, FIX_COLOR, 8, FIX_QUALITY, 7, 0},
    {0x100000, FIX_PAPER_A3, 1, FIX_FINISHING, 10, 0},
    {0x20000, FIX_LONG_EDGE, 9, FIX_FINISHING, 10, 2},
    {0x80000, FIX_LONG_EDGE, 9, FIX_BIN_TOGGLE, 5, 0},
    {0x200000, FIX_LAYOUT, 6, FIX_FINISHING, 10, 0},
    {0x400000, FIX_PAPER, 1, FIX_BIN_FACE_DOWN, 5, 0},
    {0x800000, FIX_PAPER, 1, FIX_LAYOUT, 11, 0},
    {0x2000000, FIX_LAYOUT, 11, FIX_FINISHING, 10, 0},
    {0x4000000, FIX_FIT_OUTPUT, 0, 0, 0, 0},
    {CONFLICT_DENSITY_SUPER, kSecond | FIX2_DENSITY, 12, kSecond | FIX2_SUPER_COLOR, 13, 0},
    {0x40000000, kSecond | FIX2_COPIES, 0, 0, 0, 0},
    {0x10000, FIX_LAYOUT, 6, kSecond | FIX2_COVER, 17, 0},
    {0x8000, FIX_DUPLEX, 4, kSecond | FIX2_COVER, 17, 0},
};

// The 16-bit mask cuts off the marker, so a second-set item has to fit below 0x10000, and a
// first-set item must not contain that bit or it would land in Second.
void Add(ConflictFixes& fixes, DWORD item) {
  if (item & kSecond)
    fixes.Second |= item & 0xFFFF;
  else
    fixes.Items |= item;
}

// Papers outside the three ranges, such as 256, 263, 264, 276 and negative numbers, are not
// offered the source fix for conflict 0x1.
bool PaperAllowsSourceFallback(SHORT paper) {
  return (paper >= 0 && paper <= 255) || (paper >= 257 && paper <= 262) || (paper >= 265 && paper <= 275);
}

bool FitToOutput(const DriverPrivate& p) { return (p.OutputPaperFlags & 1) != 0; }

SHORT DefaultPaper(const PrinterInfo* info) { return GetPaperIdByRow(info, int(info->Paper.Order)); }

// 300-dpi dots to 0.1 mm.
SHORT DotsToTenthMm(LONG dots) { return SHORT((dots * 127 + 75) / 150); }

// The output bin's name.
UINT BinText(SHORT bin) {
  switch (bin) {
    case 1: return 4501;
    case 17: return 4502;
    case 18: return 4503;
    default: return 4500;
  }
}

UINT FinishingText(DWORD code) {
  switch (code) {
    case 0x1: return 5401;
    case 0x10001: case 0x100001: case 0x1000001: return 5402;
    case 0x10000: case 0x100000: case 0x1000000: return 5403;
    case 0x20000: case 0x200000: case 0x2000000: return 5404;
    default: return 5400;
  }
}

UINT LayoutText(const DriverPrivate& p) {
  // LayoutMode is tested before NupMode, so an N-up choice does not show while mode 1 or 2 is set.
  // Choice 3 gives 4605.
  if (p.LayoutMode == 1) return 4601;
  if (p.LayoutMode == 2) return 4602;
  // N-up choices 1..6 are 2 to 16 pages per sheet; anything else is a plain page.
  return p.NupMode >= 1 && p.NupMode <= 6 ? UINT(4602 + p.NupMode) : 4600;
}

// The titles 9204 to 9215 are the strings the rows use in their first column, so message and list
// name a setting alike. An unknown kind gives 0, which String turns into empty text.
UINT TriggerTitle(SHORT trigger) {
  switch (trigger) {
    case 1: return 9204;
    case 2: case 15: return 9205;
    case 3: case 16: return 9206;
    case 4: return 9207;
    case 5: return 9208;
    case 6: case 11: case 14: return 9209;
    case 7: return 9210;
    case 8: return 9211;
    case 9: return 9212;
    case 10: return 9213;
    case 12: return 9214;
    case 13: return 9215;
    case 17: return 4400;
    default: return 0;
  }
}

// Looks up display texts for one context, which it borrows and must not outlive. Paper, Source and
// Media need a buffer of kNameChars, Arrow one of kCellChars. The lookups empty the buffer first,
// so a name that is not found shows as blank.
struct DialogText {
  const SheetContext* ctx;
  void String(UINT id, LPWSTR out, int chars) const {
    out[0] = 0;
    if (id) LoadResourceString(ctx->StringModule, id, out, chars);
  }

  // A paper's name as the lists show it: a user paper's own name, a custom size with its size.
  void Paper(SHORT paperId, SHORT width, SHORT length, LPWSTR out) const {
    out[0] = 0;
    if (paperId >= PAPER_ID_FIRST_USER) {
      WCHAR name[UPQ_NAME_CHARS] = {};
      if (QueryUserPapers(&ctx->Info, UPQ_NAMES, name, sizeof name, paperId) >= 0) lstrcpynW(out, name, kNameChars);
      return;
    }
    const int row = FindPaperRow(&ctx->Info, paperId);
    if (row < 0) return;
    GetPaperDisplayName(&ctx->Info, row, out, kNameChars * sizeof(WCHAR), width, length,
                        ctx->Private->DispType != 0);
  }
  void CurrentPaper(LPWSTR out) const {
    Paper(ctx->Current->dm.dmPaperSize, ctx->Private->CustomWidth, ctx->Private->CustomLength, out);
  }
  void OutputPaper(SHORT paperId, LPWSTR out) const {
    Paper(paperId, ctx->Private->OutputCustomWidth, ctx->Private->OutputCustomLength, out);
  }
  // "name -> other", cut to the cell.
  static void Arrow(LPCWSTR from, LPCWSTR to, LPWSTR out) {
    // Each copy gets the room still left, terminator included, so an overlong pair is cut, not
    // overrun. For "A4" and "A3" the arrow goes to position 2 and the second name to position 6.
    lstrcpynW(out, from, kCellChars);
    const int used = lstrlenW(out);
    lstrcpynW(out + used, TEXT(" -> "), kCellChars - used);
    const int more = lstrlenW(out);
    lstrcpynW(out + more, to, kCellChars - more);
  }

  void Source(SHORT bin, LPWSTR out) const {
    out[0] = 0;
    SHORT nameId = 0;
    // Numbers from 512 up are matched against paper type IDs, lower ones against the bins of the
    // source table.
    if (bin >= 512) {
      const PaperTypeEntry* types = GetPaperTypeTable();
      for (int i = 0; i < PAPER_TYPE_TABLE_ROWS; ++i)
        if (types[i].PaperTypeId == bin) nameId = types[i].NameId;
    } else {
      const PaperSourceEntry* sources = GetPaperSourceTable();
      for (int i = 0; i < PAPER_SOURCE_TABLE_ROWS && !nameId; ++i)
        if (sources[i].BinId == bin) nameId = sources[i].NameId;
    }
    if (nameId > 0) String(UINT(nameId), out, kNameChars);
  }

  void Media(SHORT mediaIndex, LPWSTR out) const {
    out[0] = 0;
    const SHORT nameId = GetMediaNameId(&ctx->Info, FindMediaRow(&ctx->Info, mediaIndex));
    if (nameId > 0) String(UINT(nameId), out, kNameChars);
  }
};

// FillRows reuses a single Row, so a branch has to write all three fields before it emits, or text
// of the previous row would show.
struct Row {
  UINT Setting;
  WCHAR Present[kCellChars];
  WCHAR New[kCellChars];
};

void InsertRow(HWND list, int index, const Row& row, const DialogText& text) {
  WCHAR setting[kNameChars];
  text.String(row.Setting, setting, kNameChars);
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = index;
  item.pszText = setting;
  // The control returns the position it used, which can differ from the index asked for in a
  // sorted list, so the other two cells go there. It copies the texts, so local buffers suffice.
  const int at = int(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  if (at < 0) return;
  LVITEMW cell{};
  cell.iSubItem = 1;
  cell.pszText = const_cast<LPWSTR>(row.Present);
  SendMessageW(list, LVM_SETITEMTEXTW, WPARAM(at), reinterpret_cast<LPARAM>(&cell));
  cell.iSubItem = 2;
  cell.pszText = const_cast<LPWSTR>(row.New);
  SendMessageW(list, LVM_SETITEMTEXTW, WPARAM(at), reinterpret_cast<LPARAM>(&cell));
}

// Previews the fixes without changing any setting. The new values are worked out here separately
// from ApplyConflictFixes, so a change to a fix there needs a matching change here. Current and
// Private must be set.
void FillRows(HWND list, const SheetContext* ctx, ConflictFixes fixes, DWORD conflicts) {
  const DialogText text{ctx};
  const DEVMODEW& dm = ctx->Current->dm;
  const DriverPrivate& p = *ctx->Private;
  const bool fit = FitToOutput(p);
  const bool cover = (conflicts & CONFLICT_COVER_MEDIA) != 0;
  const bool finisher = (p.DeviceOption & 0x1) != 0;
  int index = 0;
  Row row{};
  auto emit = [&]() { InsertRow(list, index++, row, text); };
  auto plain = [&](UINT setting, UINT present, UINT next) {
    row.Setting = setting;
    text.String(present, row.Present, kCellChars);
    text.String(next, row.New, kCellChars);
    emit();
  };

  WCHAR paper[kNameChars], other[kNameChars];
  text.CurrentPaper(paper);
  // The paper as it is printed now: in fit-to-output mode the paper and the output paper.
  auto presentPaper = [&]() {
    if (fit) {
      text.OutputPaper(SHORT(p.OutputPaper), other);
      DialogText::Arrow(paper, other, row.Present);
    } else {
      lstrcpynW(row.Present, paper, kCellChars);
    }
  };
  if (fixes.Items & (FIX_PAPER | FIX_FIT_OUTPUT)) {
    row.Setting = 9204;
    presentPaper();
    if (fit) {
      text.OutputPaper(DefaultPaper(&ctx->Info), other);
      DialogText::Arrow(paper, other, row.New);
    } else if (fixes.Items & FIX_FIT_OUTPUT) {
      text.OutputPaper(GetDuplexablePaper(&ctx->Info, SHORT(p.OutputPaper)), other);
      DialogText::Arrow(paper, other, row.New);
    } else {
      text.Paper(DefaultPaper(&ctx->Info), p.CustomWidth, p.CustomLength, row.New);
    }
    emit();
  }
  const SHORT source = cover ? p.CoverSource : dm.dmDefaultSource;
  // Different conflicts can offer both source fixes at once; each then gets a row of its own. 4
  // and 7 are the sources that ApplyConflictFixes stores.
  for (DWORD item : {DWORD(FIX_SOURCE_MPT), DWORD(FIX_SOURCE_AUTO)}) {
    if (!(fixes.Items & item)) continue;
    row.Setting = 9205;
    text.Source(source, row.Present);
    text.Source(item == FIX_SOURCE_MPT ? 4 : 7, row.New);
    emit();
  }
  if (fixes.Items & FIX_MEDIA) {
    row.Setting = 9206;
    // The low four bits hold the index, so 0x23 shows medium 3. The cover conflict reads
    // CoverThick, the field its fix clears.
    text.Media(SHORT((cover ? p.CoverThick : p.MediaNibbles) & 0xF), row.Present);
    text.Media(0, row.New);
    emit();
  }
  if (fixes.Items & FIX_DUPLEX)
    plain(9207, dm.dmDuplex == DMDUP_VERTICAL ? 4701 : dm.dmDuplex == DMDUP_HORIZONTAL ? 4702 : 4700, 4700);
  // With bit 0 of DeviceOption set, the fix moves bin 17 to 0 and any other bin to 17; without it
  // the fix picks bin 1, whose text is 4501.
  if (fixes.Items & FIX_BIN_TOGGLE)
    plain(9208, BinText(p.OutputBin), finisher ? (p.OutputBin == 17 ? 4500 : 4502) : 4501);
  if (fixes.Items & FIX_BIN_FINISHER2) plain(9208, BinText(p.OutputBin), 4503);
  if (fixes.Items & FIX_LAYOUT) plain(9209, LayoutText(p), 4600);
  if (fixes.Items & FIX_QUALITY) plain(9210, 8001, 8000);
  if (fixes.Items & FIX_COLOR) plain(9211, 5901, 5904);
  if (fixes.Items & FIX_BIN_FACE_DOWN) plain(9208, BinText(p.OutputBin), 4500);
  if (fixes.Items & FIX_LONG_EDGE) {
    const bool longEdge = (p.PaperHandlingFlags & 0x2) != 0;
    plain(9212, longEdge ? 9300 : 9301, longEdge ? 9301 : 9300);
  }
  if (fixes.Items & FIX_FINISHING) plain(9213, FinishingText(p.FinisherOptions), 5400);
  if (fixes.Items & FIX_PAPER_A3) {
    row.Setting = 9204;
    presentPaper();
    if (fit || (fixes.Items & FIX_FIT_OUTPUT))
      DialogText::Arrow(paper, TEXT("A3"), row.New);
    else
      text.String(325, row.New, kCellChars);
    emit();
  }
  if (fixes.Second & FIX2_DENSITY) plain(9214, 9300, 9301);
  if (fixes.Second & FIX2_SUPER_COLOR) plain(9215, 9300, 9301);
  if (fixes.Second & FIX2_COPIES) {
    row.Setting = 9216;
    FormatInteger(dm.dmCopies, row.Present, kCellChars);
    lstrcpynW(row.New, TEXT("1"), kCellChars);
    emit();
  }
  if (fixes.Second & FIX2_COVER) plain(4400, 9300, 9301);
}

void SetPaper(const PrinterInfo* info, SHORT paperId, SHORT* id, SHORT* width, SHORT* length) {
  *id = paperId;
  // A paper without a row still gets its number stored, but width and length keep their earlier
  // values.
  const int row = FindPaperRow(info, paperId);
  if (row >= 0) GetPaperSize(info, row, width, length);
}

const CaptionEntry kConflictCaptions[] = {{IDOK, IDS_OK_CAPTION}, {CAPTION_TABLE_END, 0}};

// Needs Current and Private to be set, which the caller checks. The columns must exist before
// FillRows puts texts into subitems 1 and 2.
void InitConflictDialog(HWND dialog, SheetContext* ctx) {
  const DialogText text{ctx};
  WCHAR caption[kNameChars];
  text.String(3801, caption, kNameChars);
  SetWindowTextW(dialog, caption);
  if (ctx->DialogFont) SetDialogFont(dialog, ctx->DialogFont);
  SetControlCaptions(dialog, kConflictCaptions, ctx->StringModule);

  // The message names the setting just changed in the first "%s" of the string module's text.
  // The text is put together here rather than through a format call: a module with a text of
  // more directives would have them read arguments nobody passed.
  WCHAR format[512], title[kNameChars], message[512 + kNameChars];
  text.String(9200, format, 512);
  text.String(TriggerTitle(ConflictTriggerKind(ctx)), title, kNameChars);
  int used = 0;
  bool filled = false;
  // One place stays free for the terminator. The inserted title is not scanned again, and a later
  // "%s" is copied as it stands. The extra step over f, with the loop's own, skips both characters
  // of the directive.
  for (LPCWSTR f = format; *f && used + 1 < int(ARRAYSIZE(message)); ++f) {
    if (!filled && f[0] == TEXT('%') && f[1] == TEXT('s')) {
      lstrcpynW(message + used, title, int(ARRAYSIZE(message)) - used);
      used = lstrlenW(message);
      filled = true;
      ++f;
      continue;
    }
    message[used++] = *f;
  }
  message[used] = 0;
  SetDlgItemTextW(dialog, IDC_CONFLICT_MESSAGE, message);

  SendDlgItemMessageW(dialog, IDC_CONFLICT_PICTURE, BMCM_SETBITMAP, reinterpret_cast<WPARAM>(ctx->DialogModule),
                      IDB_CONFLICT_PICTURE);

  HWND list = GetDlgItem(dialog, IDC_CONFLICT_LIST);
  if (!list) return;
  RECT client{};
  GetClientRect(list, &client);
  const int width = client.right - client.left - 4;
  // The last column takes what integer division leaves, so the three add up exactly: a width of
  // 301 gives 120, 90 and 91.
  const int widths[3] = {width * 2 / 5, width * 3 / 10, width - width * 2 / 5 - width * 3 / 10};
  for (int c = 0; c < 3; ++c) {
    WCHAR heading[kNameChars];
    text.String(9201 + UINT(c), heading, kNameChars);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.cx = widths[c];
    column.pszText = heading;
    column.iSubItem = c;
    SendMessageW(list, LVM_INSERTCOLUMNW, WPARAM(c), reinterpret_cast<LPARAM>(&column));
  }
  const DWORD conflicts = ctx->PendingConflict;
  FillRows(list, ctx, OfferConflictFixes(conflicts, ConflictTriggerKind(ctx), ConflictRequestedPaper(ctx)),
           conflicts);
}

}  // namespace

// Collects the fixes for all conflict bits at once. Both ways out of a conflict are returned
// unless the trigger rules one out. The result depends on the arguments alone, so the dialog can
// call it for display and again when applying.
ConflictFixes OfferConflictFixes(DWORD conflicts, SHORT trigger, SHORT requestedPaper) {
  ConflictFixes fixes{0, 0};
  if (conflicts & 0x1) {
    if (trigger != CONFLICT_TRIGGER_PAPER) fixes.Items |= FIX_PAPER;
    if (trigger != CONFLICT_TRIGGER_SOURCE && PaperAllowsSourceFallback(requestedPaper)) fixes.Items |= FIX_SOURCE_MPT;
  }
  // Requested papers 1 and 2 get the fix that selects bin 18; others toggle the bin. FIX_FINISHING
  // is offered beside it unless finishing was the trigger.
  if ((conflicts & 0x40000) && trigger != CONFLICT_TRIGGER_OUTPUT_BIN)
    fixes.Items |= (requestedPaper == 1 || requestedPaper == 2) ? FIX_BIN_FINISHER2 : FIX_BIN_TOGGLE;
  if ((conflicts & 0x40000) && trigger != CONFLICT_TRIGGER_FINISHING) fixes.Items |= FIX_FINISHING;
  for (const Offer& o : kOffers) {
    if (!(conflicts & o.Conflict)) continue;
    // For conflict 0x20000, trigger 2 leaves FIX_LONG_EDGE alone, trigger 9 leaves FIX_FINISHING
    // alone, and trigger 5 offers both.
    if (o.Item1 && (o.Unless1 == 0 || trigger != o.Unless1)) Add(fixes, o.Item1);
    if (o.Item2 && (o.Unless2a == 0 || trigger != o.Unless2a) && (o.Unless2b == 0 || trigger != o.Unless2b))
      Add(fixes, o.Item2);
  }
  return fixes;
}

// Does nothing unless the context, Current and Private are all set. The order of the steps
// matters, because later ones test or overwrite what earlier ones set.
void ApplyConflictFixes(SheetContext* ctx, ConflictFixes fixes, DWORD conflicts) {
  if (!ctx || !ctx->Current || !ctx->Private) return;
  DEVMODEW& dm = ctx->Current->dm;
  DriverPrivate& p = *ctx->Private;
  const PrinterInfo* info = &ctx->Info;
  const DWORD items = fixes.Items;
  const bool cover = (conflicts & CONFLICT_COVER_MEDIA) != 0;

  if (items & (FIX_PAPER | FIX_PAPER_A3)) {
    const SHORT target = (items & FIX_PAPER) ? DefaultPaper(info) : SHORT(8);
    // The mode is tested before FIX_FIT_OUTPUT can switch it on, so a paper fix outside the mode
    // goes to the devmode's paper and not to the output paper.
    if (FitToOutput(p)) {
      SHORT id = SHORT(p.OutputPaper);
      SetPaper(info, target, &id, &p.OutputCustomWidth, &p.OutputCustomLength);
      p.OutputPaper = id;
    } else {
      SetPaper(info, target, &dm.dmPaperSize, &dm.dmPaperWidth, &dm.dmPaperLength);
      // The size fields are the custom size's only: a model paper in its place drops them, as a
      // paper chosen in the list does.
      if (dm.dmPaperSize == PAPER_ID_CUSTOM)
        dm.dmFields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
      else
        dm.dmFields &= ~DWORD(DM_PAPERLENGTH | DM_PAPERWIDTH);
    }
  }
  if (items & FIX_FIT_OUTPUT) {
    p.OutputPaperFlags |= 1;
    const SHORT duplexable = GetDuplexablePaper(info, SHORT(p.OutputPaper));
    // When the same paper comes back, flag 0x10 and the stored size stay untouched. A new paper
    // missing from the tables is stored too, but with the old size.
    if (duplexable != p.OutputPaper) {
      p.OutputPaperFlags &= ~DWORD(0x10);
      p.OutputPaper = duplexable;
      const int row = FindPaperRow(info, duplexable);
      const int t = row >= 0 ? GetPaperTableRow(info, row) : -1;
      if (t >= 0) {
        const PaperTableEntry& e = GetCommonTables()->Paper[t];
        // The conversion is 254/300 reduced to 127/150, with 75 added to round to the nearest:
        // 2480 dots give 315035 / 150 = 2100. For A4's length, 3507 dots would give 2969 and 3508
        // give 2970, which is why one dot is added below.
        p.OutputCustomWidth = DotsToTenthMm(e.Width);
        // A4's length in dots is a dot short of its 297 mm.
        p.OutputCustomLength = DotsToTenthMm(duplexable == 9 ? e.Length + 1 : e.Length);
      }
    }
  }
  if (items & FIX_SOURCE_MPT) {
    if (cover)
      p.CoverSource = 4;
    else
      dm.dmDefaultSource = 4;
  }
  if (items & FIX_SOURCE_AUTO) dm.dmDefaultSource = 7;
  // Outside the cover conflict the two low nibbles are cleared together and the rest stays: 0x1234
  // becomes 0x1200.
  if (items & FIX_MEDIA) {
    if (cover)
      p.CoverThick = 0;
    else
      p.MediaNibbles &= WORD(~0xFF);
  }
  if (items & FIX_DUPLEX) {
    // dmDuplex and DuplexOn are changed together, here and in the layout fix, so that the public
    // and private settings agree.
    dm.dmDuplex = DMDUP_SIMPLEX;
    p.DuplexOn = 0;
  }
  if (items & FIX_BIN_TOGGLE) {
    if (p.DeviceOption & 0x1)
      p.OutputBin = p.OutputBin == 17 ? 0 : 17;
    else
      p.OutputBin = 1;
  }
  // These two follow the toggle and replace its result: if several bin fixes are set, bin 18 beats
  // the toggle and bin 0 beats both.
  if (items & FIX_BIN_FINISHER2) p.OutputBin = 18;
  if (items & FIX_BIN_FACE_DOWN) p.OutputBin = 0;
  if (items & FIX_LAYOUT) {
    p.LayoutMode = 0;
    p.NupPages = p.NupGridA = p.NupGridB = 1;
    p.NupMode = 0;
    // Duplex is switched off along with the layout, except for the N-up and duplex conflict, where
    // giving up one of the two is enough.
    if (!(conflicts & CONFLICT_NUP_DUPLEX)) {
      dm.dmDuplex = DMDUP_SIMPLEX;
      p.DuplexOn = 0;
    }
  }
  if (items & FIX_QUALITY) {
    // A negative default is stored as -4, the Windows constant for high resolution; 600 is stored
    // as it is, with UiQuality set to -4; any other value becomes 1200.
    const SHORT quality = GetDefaultQuality(info);
    if (quality < 0) {
      dm.dmPrintQuality = -4;
    } else if (quality == 600) {
      dm.dmPrintQuality = 600;
      p.UiQuality = -4;
    } else {
      dm.dmPrintQuality = 1200;
    }
  }
  if (items & FIX_COLOR) {
    p.ColorOn = 1;
    p.ColorModeCode = 3;
  }
  if (items & FIX_LONG_EDGE) p.PaperHandlingFlags ^= 0x2;
  if (items & FIX_FINISHING) p.FinisherOptions = 0;
  if (fixes.Second & FIX2_DENSITY) p.ColorDensity = 0;
  if (fixes.Second & FIX2_SUPER_COLOR) p.SuperColor = 0;
  if (fixes.Second & FIX2_COPIES) dm.dmCopies = 1;
  // The copies fix clears CoverPrint too, not just FIX2_COVER.
  if (fixes.Second & (FIX2_COPIES | FIX2_COVER)) p.CoverPrint = 0;
}

// The context arrives in lParam and is kept in the dialog's user slot, because later messages do
// not carry it. Settings change on IDOK alone; IDCANCEL closes the dialog with them as they were.
INT_PTR CALLBACK ConflictDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* ctx = reinterpret_cast<SheetContext*>(lParam);
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    if (ctx && ctx->Current && ctx->Private) InitConflictDialog(dialog, ctx);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  auto* ctx = reinterpret_cast<SheetContext*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (LOWORD(wParam)) {
    case IDOK:
      if (ctx) {
        const DWORD conflicts = ctx->PendingConflict;
        ApplyConflictFixes(ctx, OfferConflictFixes(conflicts, ConflictTriggerKind(ctx), ConflictRequestedPaper(ctx)),
                           conflicts);
      }
      EndDialog(dialog, IDOK);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
  }
  return FALSE;
}
