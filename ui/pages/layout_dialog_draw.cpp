// The owner-drawn entries of the page layout dialog: the border list shows each line style as a
// line drawn with that pen, the order lists show the way the pages run over the sheet as a path
// with an arrow head.
#include "layout_dialog.h"

#include "resource_modules.h"

namespace {

constexpr int kItemTextChars = 128;

// The path of a page order through the corners of box: 1 rows left to right, 2 columns top to
// bottom then rightwards, 4 rows right to left, 8 columns top to bottom then leftwards.
bool OrderPath(LONG order, const RECT& box, POINT (&path)[4]) {
  const POINT tl{box.left, box.top}, tr{box.right, box.top}, bl{box.left, box.bottom}, br{box.right, box.bottom};
  switch (order) {
    case 1: path[0] = tl, path[1] = tr, path[2] = bl, path[3] = br; return true;
    case 2: path[0] = tl, path[1] = bl, path[2] = tr, path[3] = br; return true;
    case 4: path[0] = tr, path[1] = tl, path[2] = br, path[3] = bl; return true;
    case 8: path[0] = tr, path[1] = br, path[2] = tl, path[3] = bl; return true;
  }
  return false;
}

// A filled arrow head with its tip at to, pointing away from from (the two differ in x or y).
void ArrowHead(HDC dc, POINT from, POINT to, int size) {
  const int dx = to.x > from.x ? 1 : to.x < from.x ? -1 : 0;
  const int dy = to.y > from.y ? 1 : to.y < from.y ? -1 : 0;
  POINT head[3] = {to, to, to};
  head[1].x -= dx * size - dy * size / 2;
  head[1].y -= dy * size - dx * size / 2;
  head[2].x -= dx * size + dy * size / 2;
  head[2].y -= dy * size + dx * size / 2;
  Polygon(dc, head, 3);
}

void DrawItemText(HDC dc, const DRAWITEMSTRUCT* item, RECT area) {
  WCHAR text[kItemTextChars] = {};
  const LRESULT length = SendMessageW(item->hwndItem, CB_GETLBTEXTLEN, item->itemID, 0);
  if (length <= 0 || length >= kItemTextChars) return;
  SendMessageW(item->hwndItem, CB_GETLBTEXT, item->itemID, reinterpret_cast<LPARAM>(text));
  area.left += 2;
  DrawTextW(dc, text, -1, &area, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void DrawBorderItem(HDC dc, const DRAWITEMSTRUCT* item, COLORREF ink) {
  const RECT& r = item->rcItem;
  const LONG style = LONG(item->itemData);
  if (style <= 0 || style > 5) {
    DrawItemText(dc, item, r);
    return;
  }
  // Border values 1..5 are the pen styles solid, dash, dot, dash-dot and dash-dot-dot.
  HPEN pen = CreatePen(int(style - 1), 1, ink);
  if (!pen) return;
  HGDIOBJ old = SelectObject(dc, pen);
  const int y = int((r.top + r.bottom) / 2);
  MoveToEx(dc, r.left + 4, y, nullptr);
  LineTo(dc, r.right - 4, y);
  SelectObject(dc, old);
  DeleteObject(pen);
}

void DrawOrderItem(HDC dc, const SheetContext* ctx, const DRAWITEMSTRUCT* item, COLORREF ink) {
  const RECT& r = item->rcItem;
  const int height = int(r.bottom - r.top);
  const int side = height - 6 > 4 ? height - 6 : 4;
  RECT box = {r.left + 4, r.top + (height - side) / 2, r.left + 4 + side * 3 / 2, r.top + (height - side) / 2 + side};
  HPEN pen = CreatePen(PS_SOLID, 1, ink);
  HBRUSH brush = CreateSolidBrush(ink);
  if (!pen || !brush) {
    if (pen) DeleteObject(pen);
    if (brush) DeleteObject(brush);
    return;
  }
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  const LONG order = LONG(item->itemData);
  const int head = side / 3 > 3 ? side / 3 : 3;
  if (ctx->Private->NupPages == 2) {
    // Two pages: one stroke across (1 to the right, 4 to the left) or down.
    const int midY = int((box.top + box.bottom) / 2), midX = int((box.left + box.right) / 2);
    POINT line[2];
    if (item->CtlID == IDC_LAYOUT_ORDER_LANDSCAPE)
      line[0] = {midX, box.top}, line[1] = {midX, box.bottom};
    else if (order == 4)
      line[0] = {box.right, midY}, line[1] = {box.left, midY};
    else
      line[0] = {box.left, midY}, line[1] = {box.right, midY};
    Polyline(dc, line, 2);
    ArrowHead(dc, line[0], line[1], head);
  } else {
    POINT path[4];
    if (OrderPath(order, box, path)) {
      Polyline(dc, path, 4);
      // Every order ends with a straight stroke along an edge: the head points along it.
      ArrowHead(dc, path[2], path[3], head);
    }
  }
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
  RECT text = r;
  text.left = box.right + 6;
  if (text.left < text.right) DrawItemText(dc, item, text);
}

}  // namespace

void DrawLayoutItem(HWND, const SheetContext* ctx, const DRAWITEMSTRUCT* item) {
  if (!item || item->CtlType != ODT_COMBOBOX || item->itemID == UINT(-1) || !item->hDC || !ctx || !ctx->Private)
    return;
  const bool selected = (item->itemState & ODS_SELECTED) != 0;
  const bool disabled = (item->itemState & ODS_DISABLED) != 0;
  const int background = selected ? COLOR_HIGHLIGHT : COLOR_WINDOW;
  const COLORREF ink = GetSysColor(disabled ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
  HDC dc = item->hDC;
  FillRect(dc, &item->rcItem, GetSysColorBrush(background));
  const COLORREF oldText = SetTextColor(dc, ink);
  const COLORREF oldBack = SetBkColor(dc, GetSysColor(background));
  if (item->CtlID == IDC_LAYOUT_BORDER)
    DrawBorderItem(dc, item, ink);
  else if (item->CtlID == IDC_LAYOUT_ORDER_PORTRAIT || item->CtlID == IDC_LAYOUT_ORDER_LANDSCAPE)
    DrawOrderItem(dc, ctx, item, ink);
  SetBkColor(dc, oldBack);
  SetTextColor(dc, oldText);
}
