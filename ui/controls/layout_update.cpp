// What the layout preview shows for a devmode: the pages' call that turns the sheet's devmode
// into the control's setters, the grid of an N-up value and the numbering of its pages.
#include "common_tables.h"
#include "model_queries.h"
#include "preview_controls.h"

namespace {

// A fixed grid for a plain page count. Orientation is 1 for upright and 2 for lying pages; Turned
// says that the sheet lies the other way from its pages, as when two upright pages stand side by
// side.
struct GridRow {
  WORD Count;
  SHORT Orientation;
  BOOL Turned;
  int Columns, Rows;
};

// Pages per sheet below 256, by orientation; a grid that is not square turns the sheet.
constexpr GridRow kGrids[] = {
    {1, 1, FALSE, 1, 1}, {1, 2, FALSE, 1, 1}, {2, 1, TRUE, 2, 1},   {2, 2, TRUE, 1, 2},
    {4, 1, FALSE, 2, 2}, {4, 2, FALSE, 2, 2}, {6, 1, TRUE, 3, 2},   {6, 2, TRUE, 2, 3},
    {9, 1, FALSE, 3, 3}, {9, 2, FALSE, 3, 3}, {16, 1, FALSE, 4, 4}, {16, 2, FALSE, 4, 4},
};

// Edge and corner codes (1..4) as the preview shows them: the sheet's picture is turned the way
// the printer turns the page.
int TurnForPreview(const SheetContext* ctx, int code) {
  // 0 stands for no edge or corner and must not be turned into one.
  if (code < 1 || code > 4) return 0;
  const DriverPrivate& priv = *ctx->Private;
  int turn;
  if (IsSheetPortrait(ctx))
    turn = priv.PortraitDirect ? 2 : 0;
  else
    turn = priv.LandscapeRotate == 1 ? 1 : 3;
  // Codes run around the sheet, so a turn is an addition modulo 4 on a base of 0. With a turn of
  // 3, code 1 becomes 4 and code 2 becomes 1; with 2, code 1 becomes 3.
  return (code - 1 + turn) % 4 + 1;
}

// Packs two lengths for a setter, exchanged for landscape so that the preview gets them as the
// page lies. Each is cut to 16 bits.
LPARAM Pair(int lo, int hi, bool landscape) {
  return landscape ? MAKELPARAM(WORD(hi), WORD(lo)) : MAKELPARAM(WORD(lo), WORD(hi));
}

bool IsCustomPaperId(SHORT id) { return id == 256 || id == 263 || id == 264; }

// The document paper in 0.1 mm: the paper table's 300-dpi size for a listed paper, the devmode's
// own size for user-defined and custom papers, nothing for a paper the model does not list.
void DocumentPaper(const SheetContext* ctx, int* width, int* length) {
  const DEVMODEW& dm = ctx->Current->dm;
  *width = *length = 0;
  // The size stays 0 x 0 on the early returns below, so callers get a defined result for an
  // unknown paper.
  const int row = FindPaperRow(&ctx->Info, dm.dmPaperSize);
  if (row == -2 || IsCustomPaperId(dm.dmPaperSize)) {
    *width = dm.dmPaperWidth;
    *length = dm.dmPaperLength;
    return;
  }
  if (row < 0 || row >= ctx->Info.Paper.Count) return;
  const int table = GetPaperTableRow(&ctx->Info, row);
  if (table < 0 || table >= PAPER_TABLE_ROWS) return;
  // 300-dpi dots to 0.1 mm, truncated: 2480 becomes 2480 * 254 / 300 = 2099 and 3508 becomes 2970.
  const PaperTableEntry& e = GetCommonTables()->Paper[table];
  *width = e.Width * 254 / 300;
  *length = e.Length * 254 / 300;
}

// The sheet printed on: the output paper when the devmode prints on one (or the paper itself
// asks for it), in the document paper's order of size; otherwise the document paper.
void OutputPaper(const SheetContext* ctx, int* width, int* length) {
  const DEVMODEW& dm = ctx->Current->dm;
  const DriverPrivate& priv = *ctx->Private;
  int row = FindPaperRow(&ctx->Info, dm.dmPaperSize);
  // A user-defined paper has no row of its own, so the source mask is taken from the row of paper
  // 256.
  if (row == -2) row = FindPaperRow(&ctx->Info, 256);
  const DWORD mask = GetPaperSourceMask(&ctx->Info, row);
  *width = dm.dmPaperWidth;
  *length = dm.dmPaperLength;
  if (!(priv.OutputPaperFlags & 1) && !(mask & 0x200)) return;
  int a = priv.OutputCustomWidth, b = priv.OutputCustomLength;
  // The pair is exchanged when exactly one of the two papers is wider than long. Output 2970 x
  // 2100 for a 2100 x 2970 document becomes 2100 x 2970.
  if ((a > b) != (dm.dmPaperWidth > dm.dmPaperLength)) {
    const int t = a;
    a = b;
    b = t;
  }
  *width = a;
  *length = b;
}

// Two pages in landscape have a fixed order, 2. Otherwise the lowest of four bits decides, from
// the high word for landscape and the low word for portrait: 0x4 gives order 3. With no bit set
// the result is 0, and the preview shows neither numbers nor arrow.
int NupOrder(const DriverPrivate& priv, bool landscape) {
  if (landscape && priv.NupPages == 2) return 2;
  const DWORD bits = landscape ? (priv.NupOrder >> 16) & 0xFFFF : priv.NupOrder & 0xFFFF;
  for (int order = 1; order <= 4; ++order)
    if (bits & (1u << (order - 1))) return order;
  return 0;
}

// The finishing setter: punch kind times its (turned) edge in wParam, the turned staple corner
// in the low word.
void Finishing(const SheetContext* ctx, WPARAM* punch, LPARAM* staple) {
  const DWORD word = ctx->Private->FinisherOptions;
  *punch = 0;
  *staple = 0;
  if (!word) return;
  if (word & 1) *staple = MAKELPARAM(WORD(TurnForPreview(ctx, 1)), 0);
  // Punch bits start at bit 16, so a smaller value can hold only a staple.
  if (word < 0x10000) return;
  // The kind is a multiplier that moves the edge into the nibble where DrawPunchHoles looks for
  // it. 0x00200000 gives kind 16 and edge 2; if the sheet is not turned the result is 0x20, three
  // holes along the top.
  int kind = 1;
  if (word & 0x000F0000)
    kind = 1;
  else if (word & 0x00F00000)
    kind = 16;
  else if (word & 0x0F000000)
    kind = 256;
  int edge = 0;
  // Within each kind's nibble the lowest bit means edge 1 and the next one edge 2.
  if (word & 0x01110000)
    edge = 1;
  else if (word & 0x02220000)
    edge = 2;
  if (!edge) return;
  *punch = WPARAM(kind * TurnForPreview(ctx, edge));
}

}  // namespace

BOOL GetNupGrid(WORD nup, int orientation, NupGrid* grid) {
  *grid = NupGrid{0, 0, 0, FALSE};
  // From 256 on the value is a packed grid, columns in the high byte: 0x0402 is 4 columns by 2
  // rows, 8 pages on a turned sheet. A zero in either byte gives FALSE and leaves the grid zeroed.
  if (nup >= 256) {
    const int columns = nup >> 8, rows = nup & 0xFF;
    if (!columns || !rows) return FALSE;
    *grid = NupGrid{columns * rows, columns, rows, columns != rows};
    return TRUE;
  }
  const SHORT o = orientation == DMORIENT_LANDSCAPE ? 2 : 1;
  for (const GridRow& row : kGrids) {
    if (row.Count != nup || row.Orientation != o) continue;
    *grid = NupGrid{row.Count, row.Columns, row.Rows, row.Turned};
    return TRUE;
  }
  return FALSE;
}

// Numbers pages from 1; row and column count from 0. Orders 1 and 3 run along the rows from the
// left or the right, orders 2 and 4 down the columns from the left or the right. With 3 columns
// and 2 rows, the cell in row 1, column 2 is page 6, 6, 4 and 2 in orders 1 to 4.
int GetNupPageNumber(const NupGrid* grid, int order, int row, int column) {
  const int C = grid->Columns, R = grid->Rows;
  // Two pages may stand side by side or one above the other, so only the first cell is told apart
  // from the second.
  if (grid->Count == 2) {
    const bool first = row == 0 && column == 0;
    if (order == 3 || order == 4) return first ? 2 : 1;
    return first ? 1 : 2;
  }
  switch (order) {
    case 2: return row + column * R + 1;
    case 3: return (row + 1) * C - column;
    case 4: return row + (C - column - 1) * R + 1;
    default: return column + row * C + 1;
  }
}

void GetNupArrowCorners(int order, int cells[4]) {
  // Corners in reading order, 0 top-left to 3 bottom-right, listed as the numbering passes them.
  // Order 4 starts at the top right, goes down, then takes the left side: 1, 3, 0, 2. These must
  // stay in step with GetNupPageNumber and NupArrowHead.
  static const int kOrders[5][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 2, 1, 3}, {1, 0, 3, 2}, {1, 3, 0, 2}};
  const int* chosen = kOrders[order >= 1 && order <= 4 ? order : 0];
  for (int i = 0; i < 4; ++i) cells[i] = chosen[i];
}

// A grid with equal sides keeps the document's orientation and any other turns the sheet, so a
// landscape document on a 2 x 1 grid is printed on an upright sheet.
BOOL IsSheetPortrait(const SheetContext* ctx) {
  const bool square = ctx->Private->NupGridA == ctx->Private->NupGridB;
  return ctx->Current->dm.dmOrientation == DMORIENT_PORTRAIT ? square : !square;
}

int MapLayoutPreview(const SheetContext* ctx, LayoutPreviewMessage out[LAYOUT_PREVIEW_MESSAGES]) {
  const DEVMODEW& dm = ctx->Current->dm;
  const DriverPrivate& priv = *ctx->Private;
  const bool landscape = dm.dmOrientation == DMORIENT_LANDSCAPE;
  int n = 0;
  // Nothing checks n against the array, so LAYOUT_PREVIEW_MESSAGES must cover every send on the
  // longest path; a new setter may need it raised.
  auto send = [&](UINT message, WPARAM wParam, LPARAM lParam) { out[n++] = {message, wParam, lParam}; };

  send(LPCM_SETLAYOUTMODE, WPARAM(priv.LayoutMode), 0);
  const UserSizeLimits limits = GetUserSizeLimits(&ctx->Info);
  send(LPCM_SETSIZELIMITS, 0, Pair(limits.MaxWidth, limits.MaxLength, landscape));
  send(LPCM_SETORIENTATION, 0, MAKELPARAM(WORD(dm.dmOrientation), 0));
  int width, length;
  DocumentPaper(ctx, &width, &length);
  send(LPCM_SETPAPERSIZE, 0, Pair(width, length, landscape));
  send(LPCM_SETBORDER, 0, 1);
  const int rows = priv.NupGridA & 0xFF, columns = priv.NupGridB & 0xFF;
  // Sent in packed form even for a single page, 0x0101. Landscape exchanges the two bytes, as Pair
  // does for the lengths.
  const WORD grid = landscape ? WORD(rows << 8 | columns) : WORD(columns << 8 | rows);
  send(LPCM_SETNUP, 0, MAKELPARAM(grid, WORD(NupOrder(priv, landscape))));
  OutputPaper(ctx, &width, &length);
  send(LPCM_SETOUTPUTSIZE, 0, Pair(width, length, landscape));
  send(LPCM_SETDUPLEX, dm.dmDuplex == DMDUP_HORIZONTAL ? 2 : dm.dmDuplex == DMDUP_VERTICAL ? 1 : 0, 0);
  if (priv.LayoutMode == 1) {
    // A booklet sends bit 4 alone, as 0 or 1, and the edge is not turned.
    send(LPCM_SETBINDING, (priv.BindAreaBooklet >> 4) & 1, MAKELPARAM(WORD(priv.BindWidthBooklet), 0));
  } else {
    const int code = priv.BindAreaNup & 0x1F;
    // Codes 17 to 20 stand for edges 1 to 4, so 18 is edge 2; others mean no binding.
    const int edge = code >= 17 && code <= 20 ? code - 16 : 0;
    send(LPCM_SETBINDING, WPARAM(TurnForPreview(ctx, edge)), MAKELPARAM(WORD(priv.BindWidthNup), 0));
  }
  WPARAM punch;
  LPARAM staple;
  Finishing(ctx, &punch, &staple);
  send(LPCM_SETFINISHING, punch, staple);
  send(LPCM_SETBOOKLETDIRECTION, (priv.BookletFlags >> 1) & 1, 0);
  send(LPCM_SETBOOKLETSTYLE, (priv.BookletFlags >> 5) & 1, 0);
  int posterColumns, posterRows;
  // -1 takes the user's own grid. Values other than 4 and 9 show two tiles, side by side for
  // landscape and stacked for portrait.
  switch (priv.PosterPages) {
    case -1: posterColumns = priv.PosterColumns, posterRows = priv.PosterRows; break;
    case 4: posterColumns = posterRows = 2; break;
    case 9: posterColumns = posterRows = 3; break;
    default:
      posterColumns = landscape ? 2 : 1;
      posterRows = landscape ? 1 : 2;
      break;
  }
  send(LPCM_SETPOSTER, WPARAM(priv.PosterPages), MAKELPARAM(WORD(posterColumns), WORD(posterRows)));
  send(LPCM_SETPOSTERMARKS, (priv.PosterFlags >> 2) & 1, 0);
  send(LPCM_SETPOSTEROVERLAP, (priv.PosterFlags >> 3) & 1, 0);
  send(LPCM_SETOVERLAPWIDTH, WPARAM(priv.OverlapWidth), 0);
  send(LPCM_SETTILEORIENTATION, WPARAM(ChooseLayoutOrientation(ctx->Current, &ctx->Info)), 0);
  send(LPCM_SETRESMODULE, reinterpret_cast<WPARAM>(ctx->DialogModule), 0);
  send(LPCM_SETCOLOR, WPARAM(priv.ColorOn), 0);
  send(LPCM_SETBOOKLETSIGNATURE, 0, LPARAM(priv.BookletSignature));
  return n;
}

// Brings the tile flag 0x2 in the private devmode into line with the orientation
// ChooseLayoutOrientation picks. Returns the radio button to check after a change, or 0 when flag
// and choice already agree.
int SyncTileOrientation(SheetContext* ctx) {
  DriverPrivate& priv = *ctx->Private;
  const bool portraitTiles = (priv.PosterFlags & 0x2) != 0;
  const int chosen = ChooseLayoutOrientation(ctx->Current, &ctx->Info);
  if (portraitTiles && chosen != 1) {
    priv.PosterFlags &= ~DWORD(0x2);
    return IDC_TILE_LANDSCAPE;
  }
  if (!portraitTiles && chosen == 1) {
    priv.PosterFlags |= 0x2;
    return IDC_TILE_PORTRAIT;
  }
  return 0;
}

void UpdateLayoutPreview(HWND page, SheetContext* ctx) {
  if (!page || !ctx || !ctx->Current || !ctx->Private) return;
  // Done before the control is looked up, so flag and radio buttons are kept in step even on a
  // page without a preview.
  if (const int radio = SyncTileOrientation(ctx))
    CheckRadioButton(page, IDC_TILE_PORTRAIT, IDC_TILE_LANDSCAPE, radio);
  HWND control = GetDlgItem(page, IDC_LAYOUT_PREVIEW);
  if (!control) return;
  LayoutPreviewMessage messages[LAYOUT_PREVIEW_MESSAGES];
  const int n = MapLayoutPreview(ctx, messages);
  for (int i = 0; i < n; ++i) SendMessageW(control, messages[i].Message, messages[i].wParam, messages[i].lParam);
  // Sent last, since the setters alone repaint nothing.
  SendMessageW(control, LPCM_REDRAW, 1, 0);
}
