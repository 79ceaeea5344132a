// The list fillers of the paper page and of the dialogs that share its lists.
#include "setup_lists.h"

#include "common_tables.h"
#include "model_data.h"
#include "model_queries.h"
#include "ui_services.h"
#include "user_paper_table.h"

namespace {

// Fills the combo boxes of the paper page and of the dialogs that share them, working from the
// model data in SheetContext and the settings in Current and Private. An entry carries its meaning
// in its item data (a paper ID, a source row, a position in the visible media, or a layout,
// duplex, binding or finishing value), and the selection is found again through that data instead
// of through a fixed position. The paper fillers first replace a paper the model cannot use, so
// they may write to the settings as well as read them. LoadMediaTypeFilter builds the visible rows
// that FillMediaTypeList shows, so it has to run before that filler.
constexpr int kNameChars = 128;
constexpr int kMediaNameChars = 256;
constexpr int kSourceNameChars = 40;

// A null dialog gives a null combo, just as a missing control does, so a filler can be called
// without a window and still do its work on the settings.
HWND Combo(HWND dialog, int id) { return dialog ? GetDlgItem(dialog, id) : nullptr; }

void ResetCombo(HWND combo) {
  if (combo) SendMessageW(combo, CB_RESETCONTENT, 0, 0);
}

void AddEntry(HWND combo, LPCWSTR text, LPARAM data) {
  if (!combo) return;
  // CB_ADDSTRING returns the position the entry got, or a negative error code. The data goes to
  // that position, and after an error nothing is set, so no other entry's data is overwritten.
  const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  if (at >= 0) SendMessageW(combo, CB_SETITEMDATA, WPARAM(at), data);
}

// Selects the entry of the combo whose data is value; the position, or fallback (also selected)
// when no entry has it.
int SelectData(HWND combo, LPARAM value, int fallback) {
  if (!combo) return fallback;
  const int count = int(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  int at = fallback;
  for (int i = 0; i < count; ++i)
    if (SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0) == value) {
      at = i;
      break;
    }
  // On an empty list there is nothing to select, yet fallback is still returned. A result of 0
  // therefore does not prove that an entry exists.
  SendMessageW(combo, CB_SETCURSEL, WPARAM(at), 0);
  return at;
}

void LoadText(const SheetContext* ctx, UINT id, LPWSTR out, int capacity) {
  // Ends the buffer first, so a load that writes nothing leaves an empty string and not stack
  // contents.
  out[0] = 0;
  LoadResourceString(ctx->StringModule, id, out, capacity);
}

bool FinisherInstalled(const SheetContext* ctx) { return (ctx->Info.wFinisherType & FINISHER_INSTALLED) != 0; }

// With the finisher installed only papers that one of its bins takes are offered.
bool PassesFinisherFilter(const SheetContext* ctx, int row) {
  // The mask test needs just one common bit with 0xE0000. A paper mask of 0x20000 passes, while
  // 0x10000 gives 0 and is dropped when the finisher is installed.
  return !FinisherInstalled(ctx) || (GetPaperSourceMask(&ctx->Info, row) & PAPER_MASK_FINISHER_BINS) != 0;
}

// Goes from the row of the model's paper list to the row of the common paper table and returns
// that row's flags. A row outside the table gives 0, which callers read as neither a custom
// template nor a high-nibble media paper.
SHORT PaperClassOfRow(const PrinterInfo* info, int row) {
  const int t = GetPaperTableRow(info, row);
  if (t < 0 || t >= PAPER_TABLE_ROWS) return 0;
  return GetCommonTables()->Paper[t].Flags;
}

bool IsBookletLayout(const DriverPrivate* p) { return p->LayoutMode == LAYOUT_ENTRY_BOOKLET; }

// The user paper's kind, -1 when the table does not hold the paper.
SHORT UserPaperKindOf(const SheetContext* ctx, SHORT paperId) {
  SHORT kind = 0;
  if (QueryUserPapers(&ctx->Info, UPQ_KINDS | UPQ_NO_FILTER, &kind, sizeof kind, paperId) == -1) return -1;
  return kind;
}

// Replaces an unusable paper by the model's default paper with its size.
template <typename SetSize>
void RepairPaper(const SheetContext* ctx, SHORT paperId, SetSize setSize) {
  // A usable paper leaves here with its ID and stored size untouched. The caller's setSize decides
  // where a replacement is written, so the same steps serve dmPaperSize and OutputPaper.
  if (!IsPaperUnusable(ctx, paperId)) return;
  const int row = DefaultPaperRow(ctx);
  SHORT width = 0, length = 0;
  GetPaperSize(&ctx->Info, row, &width, &length);
  setSize(GetPaperIdByRow(&ctx->Info, row), width, length);
}

}  // namespace

// The PaperOrder row, or the first listed paper when the paper table lacks that one.
int DefaultPaperRow(const SheetContext* ctx) {
  const int row = GetDefaultPaperRow(&ctx->Info);
  return row >= 0 ? row : int(ctx->Info.Paper.Order);
}

// FindPaperRow gives -1 for an unknown paper and -2 for one that has no row in the model's list.
// The second is accepted only for IDs from PAPER_ID_FIRST_USER upwards, and even then the finisher
// filter still has to pass it.
BOOL IsPaperUnusable(const SheetContext* ctx, SHORT paperId) {
  const int row = FindPaperRow(&ctx->Info, paperId);
  if (row == -1) return TRUE;
  if (row == -2 && paperId < PAPER_ID_FIRST_USER) return TRUE;
  return !PassesFinisherFilter(ctx, row);
}

int FindComboData(HWND dialog, int comboId, LPARAM value) {
  HWND combo = Combo(dialog, comboId);
  if (!combo) return -1;
  // Unlike SelectData this leaves the selection alone and reports a miss, so a caller can tell
  // "not listed" from "first entry".
  const int count = int(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i)
    if (SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0) == value) return i;
  return -1;
}

LPARAM GetComboData(HWND dialog, int comboId, int position) {
  HWND combo = Combo(dialog, comboId);
  // The lower bound also catches the -1 that CB_GETCURSEL gives when nothing is selected, so
  // callers may pass the selection on unchecked.
  if (!combo || position < 0 || position >= int(SendMessageW(combo, CB_GETCOUNT, 0, 0))) return -1;
  return SendMessageW(combo, CB_GETITEMDATA, WPARAM(position), 0);
}

// ---------------------------------------------------------------------------------------------
// Papers

int FillPaperSizeList(HWND dialog, SheetContext* ctx) {
  DriverDevmode* dm = ctx->Current;
  RepairPaper(ctx, dm->dm.dmPaperSize, [dm](SHORT id, SHORT width, SHORT length) {
    dm->dm.dmPaperSize = id;
    dm->dm.dmPaperWidth = width;
    dm->dm.dmPaperLength = length;
    // dmFields tells which members of the devmode count. The replacement is named by its ID, so
    // the two size bits go, although the size members are filled in as well.
    dm->dm.dmFields &= ~DWORD(DM_PAPERLENGTH | DM_PAPERWIDTH);
  });
  HWND combo = Combo(dialog, IDC_SETUP_PAPER_SIZE);
  if (!combo) return 0;
  ResetCombo(combo);
  const PrinterInfo* info = &ctx->Info;
  for (int row = 0; row < info->Paper.Count && row < PAPER_LIST_CAPACITY; ++row) {
    if (!PassesFinisherFilter(ctx, row)) continue;
    // The display name is limited to 128 characters with its terminator, and the four extra ones
    // hold the "..." added below: 127 + 3 + 1 = 131 of 132.
    WCHAR name[kNameChars + 4] = {};
    const SHORT id = GetPaperDisplayName(info, row, name, kNameChars * sizeof(WCHAR), ctx->Private->CustomWidth,
                                         ctx->Private->CustomLength, ctx->Private->DispType);
    // Paper 264 gets no entry of its own. Its row serves elsewhere to pick the media nibble and
    // the size dialog of a custom size.
    if (!PaperRowUsable(info, row) || id == PAPER_ID_CUSTOM_264) continue;
    // A size template: the user gives its size in the dialog it opens.
    if (PaperClassOfRow(info, row) & PAPER_FLAG_CUSTOM) lstrcatW(name, TEXT("..."));
    AddEntry(combo, name, id);
  }
  // The user papers in table order; the table's answer marks a paper outside the model's limits
  // in its high bit and gives no text for it.
  SHORT count = 0;
  // The count query also returns the ID of the first user paper. Each text query below returns the
  // ID of the next one, so the papers form a chain that ends at an ID of 0 or less.
  SHORT id = QueryUserPapers(info, UPQ_COUNT, &count, sizeof count, 0);
  for (int n = 0; id > 0 && n < count && n < USER_PAPER_MAX_ROWS; ++n) {
    WCHAR text[UPQ_TEXT_CHARS] = {};
    const SHORT next = QueryUserPapers(info, UPQ_TEXTS, text, sizeof text, id);
    // This test must come before the bit tests: -1 has the high bit set too, and masked with
    // 0x7FFF it would pass for the paper ID 0x7FFF.
    if (next == -1) break;
    // The high bit speaks of the paper just asked for, the low 15 bits name the next one. An
    // answer of 0x8105 adds no entry for id and goes on with paper 0x0105.
    if (!(next & 0x8000)) AddEntry(combo, text, id);
    id = SHORT(next & 0x7FFF);
  }
  return SelectData(combo, dm->dm.dmPaperSize, 0);
}

int FillOutputSizeList(HWND dialog, SheetContext* ctx) {
  DriverPrivate* p = ctx->Private;
  // Runs before the combo is looked up, so an unusable output paper is replaced even when the
  // dialog does not show this list.
  RepairPaper(ctx, SHORT(p->OutputPaper), [p](SHORT id, SHORT width, SHORT length) {
    p->OutputPaper = id;
    p->OutputCustomWidth = width;
    p->OutputCustomLength = length;
  });
  HWND combo = Combo(dialog, IDC_SETUP_OUTPUT_SIZE);
  const PrinterInfo* info = &ctx->Info;
  // "<the paper's second name> -> <output size>".
  WCHAR prefix[kNameChars] = {};
  const SHORT paper = ctx->Current->dm.dmPaperSize;
  if (paper >= PAPER_ID_FIRST_USER) {
    WCHAR name[UPQ_NAME_CHARS] = {};
    // x
    if (QueryUserPapers(info, UPQ_NAMES | UPQ_NO_FILTER, name, sizeof name, paper) != -1)
      lstrcpynW(prefix, name, kNameChars);
  } else {
    // The paper may have no row in the list, so the table row is checked on both sides before it
    // indexes the common table. Outside that range the prefix stays empty and the entries begin
    // with the arrow.
    const int t = GetPaperTableRow(info, FindPaperRow(info, paper));
    if (t >= 0 && t < PAPER_TABLE_ROWS) LoadText(ctx, UINT(GetCommonTables()->Paper[t].SecondNameId), prefix, 64);
  }
  lstrcatW(prefix, TEXT(" -> "));
  ResetCombo(combo);
  for (int row = 0; combo && row < info->Paper.Count && row < PAPER_LIST_CAPACITY; ++row) {
    if (!PassesFinisherFilter(ctx, row)) continue;
    const DWORD mask = GetPaperSourceMask(info, row);
    if (mask & PAPER_MASK_OUTPUT_ONLY) continue;
    // A booklet needs sheets that can be printed on both sides. This can drop the stored output
    // paper from the list, which the code after the loop deals with.
    if (IsBookletLayout(p) && !(mask & PAPER_MASK_DUPLEX)) continue;
    const SHORT id = GetPaperIdByRow(info, row);
    // Custom templates are listed by FillPaperSizeList but not here, so an output size is one of
    // the model's fixed papers.
    if (!PaperRowUsable(info, row) || id == PAPER_ID_CUSTOM_264 || (PaperClassOfRow(info, row) & PAPER_FLAG_CUSTOM)) continue;
    WCHAR name[kNameChars * 2];
    lstrcpynW(name, prefix, kNameChars);
    const int used = lstrlenW(name);
    // LoadPaperName takes its room in bytes. After the six characters of "A4 -> ", 250 of the 256
    // characters remain, passed on as 500 bytes.
    LoadPaperName(ctx->StringModule, info, row, name + used, size_t(kNameChars * 2 - used) * sizeof(WCHAR));
    AddEntry(combo, name, id);
  }
  if (!combo) return 0;
  // SelectData would hide a miss behind its fallback. Here a miss matters, because the stored
  // output paper must then change to the default paper and not merely look different in the list.
  const int at = FindComboData(dialog, IDC_SETUP_OUTPUT_SIZE, p->OutputPaper);
  if (at >= 0) {
    SendMessageW(combo, CB_SETCURSEL, WPARAM(at), 0);
    return at;
  }
  p->OutputPaper = GetPaperIdByRow(info, DefaultPaperRow(ctx));
  return SelectData(combo, p->OutputPaper, 0);
}

// ---------------------------------------------------------------------------------------------
// Sources

int FillPaperSourceList(HWND dialog, SheetContext* ctx, int kind) {
  // Indexed by kind, so the order has to follow the SOURCE_LIST values 0, 1 and 2. The range check
  // below keeps the index inside the table.
  static const int kCombos[] = {IDC_SETUP_SOURCE, IDC_SETUP_COVER_SOURCE, IDC_SETUP_SECOND_SOURCE};
  if (kind < SOURCE_LIST_MAIN || kind > SOURCE_LIST_SECOND) return 0;
  const DriverPrivate* p = ctx->Private;
  const SHORT current = kind == SOURCE_LIST_MAIN ? ctx->Current->dm.dmDefaultSource
                        : kind == SOURCE_LIST_COVER ? p->CoverSource
                                                    : p->CoverValue876;
  HWND combo = Combo(dialog, kCombos[kind]);
  if (!combo) return 0;
  ResetCombo(combo);
  const PrinterInfo* info = &ctx->Info;
  const int optionalTrays = p->SourceOption & 0xFF;
  WCHAR name[kSourceNameChars];
  // The automatic source goes in ahead of the others, and only in the main list. The next loop
  // skips it for all three kinds, so the cover and second lists do not offer it.
  if (kind == SOURCE_LIST_MAIN)
    for (int row = 0; row < info->SourceCount && row < SMALL_LIST_CAPACITY; ++row)
      if (GetSourceIdByRow(info, row) == DMBIN_AUTO) {
        GetSourceName(info, row, name, sizeof name);
        AddEntry(combo, name, row);
      }
  for (int row = 0; row < info->SourceCount && row < SMALL_LIST_CAPACITY; ++row) {
    const SHORT bin = GetSourceIdByRow(info, row);
    if (bin == DMBIN_AUTO) continue;
    if (bin == 258 && !(p->SourceOption & 0x100)) continue;
    // The low byte of SourceOption counts the optional trays, and bin 258 + n needs at least n of
    // them. With a count of 2, bins 259 and 260 are listed, while 261 and 262 are skipped.
    if (bin >= 259 && bin <= 262 && optionalTrays < bin - 258) continue;
    GetSourceName(info, row, name, sizeof name);
    AddEntry(combo, name, row);
  }
  const PaperTypeEntry* types = GetPaperTypeTable();
  for (int r = 0; r < info->PaperTypeCount && r < SMALL_LIST_CAPACITY; ++r) {
    const LONG t = info->PaperTypeList[r];
    if (t < 0 || t >= PAPER_TYPE_TABLE_ROWS) continue;
    lstrcpynW(name, types[t].Name, kSourceNameChars);
    // Paper types share the list with the bins. Adding PAPER_TYPE_ROW_BASE to their row keeps
    // their item data apart from that of the source rows.
    AddEntry(combo, name, PAPER_TYPE_ROW_BASE + r);
  }
  const int count = int(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  int at = 0;
  for (int i = 0; i < count; ++i)
    if (GetSourceIdByRow(info, int(SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0))) == current) {
      at = i;
      break;
    }
  SendMessageW(combo, CB_SETCURSEL, WPARAM(at), 0);
  return at;
}

void SelectPaperSource(HWND dialog, SheetContext* ctx, SHORT bin) {
  HWND combo = Combo(dialog, IDC_SETUP_SOURCE);
  if (!combo) return;
  // Searches from the end, whereas FillPaperSourceList stops at the first match, so the two can
  // differ when several entries give the same ID. Without a match the selection is left as it was.
  for (int i = int(SendMessageW(combo, CB_GETCOUNT, 0, 0)) - 1; i >= 0; --i)
    if (GetSourceIdByRow(&ctx->Info, int(SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0))) == bin) {
      SendMessageW(combo, CB_SETCURSEL, WPARAM(i), 0);
      return;
    }
}

// ---------------------------------------------------------------------------------------------
// Media

void LoadMediaTypeFilter(SheetContext* ctx) {
  // The filter is built anew on every call. If a string cannot be loaded or a key is absent, its
  // switch stays off and the media it governs stays hidden.
  ctx->MediaFilter = 0;
  WCHAR file[MAX_PATH], section[64];
  LoadOwnString(IDS_SHARED_INI_NAME, TEXT(""), file, MAX_PATH);
  LoadOwnString(IDS_MEDIA_CUSTOM_SECTION, TEXT(""), section, 64);
  if (file[0] && section[0]) {
    // The order of the keys sets the bits: key 0 gives 0x1, key 1 gives 0x2 and key 2 gives 0x4,
    // matching the MEDIA_FILTER values.
    static const UINT kKeys[] = {IDS_MEDIA_SHOW_CUSTOM_KEY, IDS_MEDIA_SHOW_SPECIAL1_KEY, IDS_MEDIA_SHOW_SPECIAL2_KEY};
    for (int bit = 0; bit < 3; ++bit) {
      WCHAR key[64];
      LoadOwnString(kKeys[bit], TEXT(""), key, 64);
      // A bare file name: the profile functions read it from the Windows directory.
      if (key[0] && GetPrivateProfileIntW(section, key, 0, file) != 0) ctx->MediaFilter |= WORD(1u << bit);
    }
  }
  const PrinterInfo* info = &ctx->Info;
  ctx->VisibleMedia = ctx->VisibleMediaRows;
  ctx->VisibleMediaCount = 0;
  ctx->DefaultMediaIndex = 0;
  for (int row = 0; row < info->MediaCount && row < SMALL_LIST_CAPACITY && ctx->VisibleMediaCount < VISIBLE_MEDIA_ROWS;
       ++row) {
    const SHORT index = GetMediaIdByRow(info, row);
    if (index < 0 || index >= MEDIA_INDEX_LIMIT) continue;
    if (index == MEDIA_INDEX_CUSTOM && !(ctx->MediaFilter & MEDIA_FILTER_CUSTOM)) continue;
    if (index == MEDIA_INDEX_SPECIAL1 && !(ctx->MediaFilter & MEDIA_FILTER_SPECIAL1)) continue;
    if (index == MEDIA_INDEX_SPECIAL2 && !(ctx->MediaFilter & MEDIA_FILTER_SPECIAL2)) continue;
    // DefaultMediaIndex is a position in the visible list, not a model row, so it is taken before
    // the count moves on. With row 1 hidden and MediatypeOrder 2, it becomes 1. When the default
    // row itself is hidden it stays 0.
    if (row == info->MediatypeOrder) ctx->DefaultMediaIndex = ctx->VisibleMediaCount;
    ctx->VisibleMediaRows[ctx->VisibleMediaCount++] = row;
  }
}

int MediaDecidingPaperRow(const SheetContext* ctx, SHORT paperId) {
  const PrinterInfo* info = &ctx->Info;
  if (paperId == PAPER_ID_CUSTOM)
    return FindPaperRow(info, ctx->Private->UserPaperKind ? PAPER_ID_CUSTOM_264 : PAPER_ID_CUSTOM_263);
  // A user paper missing from the table gives kind -1, which fails the test as 0 does, so it is
  // treated like paper 263.
  if (paperId >= PAPER_ID_FIRST_USER)
    return FindPaperRow(info, UserPaperKindOf(ctx, paperId) > 0 ? PAPER_ID_CUSTOM_264 : PAPER_ID_CUSTOM_263);
  return FindPaperRow(info, paperId);
}

SHORT StoredMediaIndex(const SheetContext* ctx, BOOL cover) {
  return MediaIndexForPaper(ctx, ctx->Current->dm.dmPaperSize, cover);
}

SHORT MediaIndexForPaper(const SheetContext* ctx, SHORT paperId, BOOL cover) {
  const WORD nibbles = cover ? WORD(ctx->Private->CoverThick) : ctx->Private->MediaNibbles;
  const int row = MediaDecidingPaperRow(ctx, paperId);
  // Each value holds two media indices. For 0x53, a high-media paper gets 5 and other papers get
  // 3. A paper without a valid row has class 0 and so reads the low nibble.
  return SHORT((PaperClassOfRow(&ctx->Info, row) & PAPER_FLAG_HIGH_MEDIA) ? (nibbles >> 4) & 0xF : nibbles & 0xF);
}

int FillMediaTypeList(HWND dialog, SheetContext* ctx, BOOL cover) {
  const PrinterInfo* info = &ctx->Info;
  int row = FindMediaRow(info, StoredMediaIndex(ctx, cover));
  // There are two fallbacks: a stored media the model lacks becomes the model's default row, and a
  // row that is not visible becomes DefaultMediaIndex.
  if (row < 0) row = int(info->MediatypeOrder);
  int at = int(ctx->DefaultMediaIndex);
  for (int i = 0; i < ctx->VisibleMediaCount && i < VISIBLE_MEDIA_ROWS; ++i)
    if (ctx->VisibleMediaRows[i] == row) {
      at = i;
      break;
    }
  HWND combo = Combo(dialog, cover ? IDC_SETUP_COVER_MEDIA : IDC_SETUP_MEDIA);
  if (!combo) return at;
  ResetCombo(combo);
  for (int i = 0; i < ctx->VisibleMediaCount && i < VISIBLE_MEDIA_ROWS; ++i) {
    WCHAR name[kMediaNameChars];
    LoadText(ctx, UINT(GetMediaNameId(info, ctx->VisibleMediaRows[i])), name, kMediaNameChars);
    // The item data is the position in VisibleMediaRows, not the media index. OnMediaChange uses
    // it to find the row again.
    AddEntry(combo, name, i);
  }
  SendMessageW(combo, CB_SETCURSEL, WPARAM(at), 0);
  return at;
}

// ---------------------------------------------------------------------------------------------
// Layout, duplex, binding and finishing

int FillLayoutList(HWND dialog, SheetContext* ctx) {
  const DriverPrivate* p = ctx->Private;
  HWND combo = Combo(dialog, IDC_SETUP_LAYOUT);
  if (!combo) return 0;
  ResetCombo(combo);
  // A booklet needs a second side, from manual duplex or from the duplex unit. OnLayoutChange
  // tests the same condition and the two must stay alike.
  const bool booklet = p->ManualDuplex != 0 || (p->DeviceOption & DEVICE_OPTION_DUPLEX_UNIT) != 0;
  for (int entry = LAYOUT_ENTRY_NORMAL; entry <= LAYOUT_ENTRY_LAST_NUP; ++entry) {
    if (entry == LAYOUT_ENTRY_BOOKLET && !booklet) continue;
    WCHAR text[kNameChars];
    LoadText(ctx, UINT(IDS_LAYOUT_FIRST + entry), text, kNameChars);
    AddEntry(combo, text, entry);
  }
  // N-up is stored as the normal layout with a mode above 0: mode 1 is entry 3 and mode 6 is entry
  // 8. In booklet or poster layout the N-up mode is ignored.
  const LONG current = (p->LayoutMode == LAYOUT_ENTRY_NORMAL && p->NupMode > 0) ? p->NupMode + 2 : p->LayoutMode;
  return SelectData(combo, current, 0);
}

int FillDuplexList(HWND dialog, SheetContext* ctx) {
  const DWORD finishing = ctx->Private->FinisherOptions;
  HWND combo = Combo(dialog, IDC_SETUP_DUPLEX);
  if (!combo) return 0;
  ResetCombo(combo);
  for (int value = DMDUP_SIMPLEX; value <= DMDUP_HORIZONTAL; ++value) {
    if (value == DMDUP_HORIZONTAL && (finishing & FINISHING_LONG_EDGE_ONLY)) continue;
    // With finishing bits of both groups set, the long-edge group decides: only the horizontal
    // entry is dropped, so the list keeps more than "off".
    if (value == DMDUP_VERTICAL && (finishing & FINISHING_SHORT_EDGE_ONLY) && !(finishing & FINISHING_LONG_EDGE_ONLY))
      continue;
    WCHAR text[kNameChars];
    LoadText(ctx, UINT(IDS_DUPLEX_FIRST + value - 1), text, kNameChars);
    AddEntry(combo, text, value);
  }
  const SHORT duplex = ctx->Current->dm.dmDuplex;
  // A dmDuplex outside the three known values, such as 0, is shown as off.
  return SelectData(combo, (duplex == DMDUP_VERTICAL || duplex == DMDUP_HORIZONTAL) ? duplex : DMDUP_SIMPLEX, 0);
}

int FillBindingList(HWND dialog, SheetContext* ctx) {
  // Binding-edge string offsets by sheet direction: which edge each entry names depends on how
  // the pages lie on the sheet.
  static const BYTE kRows[4][6] = {
      {0, 1, 2, 3, 4, 5},  // portrait direction
      {0, 2, 3, 4, 1, 5},  // landscape direction, turned one way
      {0, 4, 1, 2, 3, 5},  // landscape direction, turned the other way
      {0, 3, 4, 1, 2, 5},  // portrait direction, pages upside down
  };
  const DriverPrivate* p = ctx->Private;
  HWND combo = Combo(dialog, IDC_SETUP_BINDING);
  if (!combo) return 0;
  ResetCombo(combo);
  // With an equal grid the sheet lies the way the pages do. With an unequal one, such as two pages
  // per side, the sheet is turned against the pages, so portrait pages give a landscape direction.
  const bool square = p->NupGridA == p->NupGridB;
  const bool landscape = ctx->Current->dm.dmOrientation == DMORIENT_LANDSCAPE;
  const bool landscapeDirection = square ? landscape : !landscape;
  const int rowIndex = landscapeDirection ? (p->LandscapeRotate == 1 ? 1 : 2) : (p->PortraitDirect ? 3 : 0);
  const SHORT duplex = ctx->Current->dm.dmDuplex;
  const bool booklet = IsBookletLayout(p);
  const DWORD finishing = p->FinisherOptions;
  for (int entry = 0; entry < 6; ++entry) {
    if (duplex == DMDUP_HORIZONTAL && (entry == 1 || entry == 3)) continue;
    if (duplex == DMDUP_VERTICAL && (entry == 2 || entry == 4)) continue;
    // A booklet keeps just entry 0 (none) and entry 5 (centre), and the other layouts never show
    // entry 5. The duplex and finishing tests around this one narrow entries 1 to 4: long-edge
    // duplex leaves 1 and 3, short-edge duplex leaves 2 and 4.
    if (booklet ? (entry != 0 && entry != 5) : entry == 5) continue;
    if ((finishing & FINISHING_LONG_EDGE_ONLY) && entry >= 2 && entry <= 4) continue;
    if (!(finishing & FINISHING_LONG_EDGE_ONLY) && (finishing & FINISHING_SHORT_EDGE_ONLY) &&
        (entry == 1 || entry == 3 || entry == 4))
      continue;
    WCHAR text[kNameChars];
    LoadText(ctx, UINT(IDS_BINDING_FIRST + kRows[rowIndex][entry]), text, kNameChars);
    // The text turns with the sheet but the stored value does not: in direction row 1, entry 1
    // shows string 5102 (top) and still has item data 1.
    AddEntry(combo, text, entry);
  }
  // Bit 0x10 marks a chosen edge and the low four bits hold the entry, so 17 selects entry 1 and
  // 18 entry 2. Without the bit the list shows "none".
  const LONG current = (p->BindArea & 0x10) ? (p->BindArea & 0xF) : 0;
  return SelectData(combo, current, 0);
}

int FillFinisherOptionList(HWND dialog, SheetContext* ctx) {
  const WORD finisher = ctx->Info.wFinisherType;
  DWORD a = 0x10000, b = 0x20000;
  // The finisher type decides which punch bits are stored, and 0x4 is tested before 0x2. For type
  // 0x2 the values are 0, 0x1, 0x100001, 0x100000 and 0x200000. Each a lies in
  // FINISHING_LONG_EDGE_ONLY and each b in FINISHING_SHORT_EDGE_ONLY, so this choice also narrows
  // the duplex and binding lists.
  if (finisher & 0x4) {
    a = 0x1000000;
    b = 0x2000000;
  } else if (finisher & 0x2) {
    a = 0x100000;
    b = 0x200000;
  }
  const DWORD values[5] = {0, 0x1, a | 0x1, a, b};
  HWND combo = Combo(dialog, IDC_SETUP_FINISHING);
  if (!combo) return 0;
  ResetCombo(combo);
  for (int i = 0; i < 5; ++i) {
    WCHAR text[kNameChars];
    LoadText(ctx, UINT(IDS_FINISHING_FIRST + i), text, kNameChars);
    AddEntry(combo, text, LPARAM(values[i]));
  }
  return SelectData(combo, LPARAM(ctx->Private->FinisherOptions), 0);
}
