// Painting: the built-in controls in the classic look through GDI's front, a window tree drawn
// onto the headless screen (owner draw and custom classes by their own WM_PAINT and
// WM_DRAWITEM) and the picture saved as PNG. The report of texts wider than their control is
// clip_report.cpp's.
#include <png.h>

#include "resource/image.h"
#include "user/user.h"
#include "user/window_dc.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Paints a tree of windows onto the screen's device context and can copy the result into a PNG
// file. The walk sends WM_PAINT to a window and then goes on to its children; a built-in control
// answers through PaintBuiltin, which selects the font and passes control to the painter for its
// kind. Some painters call the parent back, and that code may destroy the control, so a Window
// must be looked up again by handle after such a call. Saving paints first and then reads the
// pixels back from the screen, not from the controls.
ZRKV_INTERNAL_NAMESPACE {
namespace user {
namespace {

// Deeper trees than this are not dialogs; painting stops there.
constexpr int kMaxPaintDepth = 32;
// A larger picture is cropped at its right or bottom edge to this many pixels, not scaled, which
// also bounds the buffers needed for saving.
constexpr LONG kMaxPngSide = 4096;

// Sets up the font and background mode for one paint. SelectObject returns the font it replaces
// and the destructor selects that one back, so a Tools has to go out of scope while its device
// context is still valid. With a null font nothing is selected or restored.
struct Tools {
  HDC dc;
  HGDIOBJ oldFont = nullptr;
  Tools(HDC d, HFONT font) : dc(d) {
    if (font) oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
  }
  ~Tools() {
    if (oldFont) SelectObject(dc, oldFont);
  }
};

void Fill(HDC dc, RECT r, int colour) { FillRect(dc, &r, GetSysColorBrush(colour)); }

void Frame(HDC dc, RECT r, int colour) { FrameRect(dc, &r, GetSysColorBrush(colour)); }

// The colour argument counts only for enabled text; disabled text takes its two fixed system
// colours, even in a selected row. The last text colour stays set in dc. Unless the caller passes
// DT_NOPREFIX, an ampersand underlines the letter after it.
void Text(HDC dc, const std::u16string &text, RECT r, UINT format, bool enabled, int colour = COLOR_BTNTEXT) {
  if (text.empty()) return;
  if (!enabled) {
    // Classic disabled text: embossed, a white copy one pixel down and right under the grey one.
    RECT shadow = r;
    OffsetRect(&shadow, 1, 1);
    SetTextColor(dc, SysColor(COLOR_BTNHIGHLIGHT));
    DrawTextW(dc, text.c_str(), int(text.size()), &shadow, format);
    SetTextColor(dc, SysColor(COLOR_GRAYTEXT));
  } else {
    SetTextColor(dc, SysColor(colour));
  }
  DrawTextW(dc, text.c_str(), int(text.size()), &r, format);
}

// The triangle is sized from the shorter side, with a lower limit of 2 for s. In a 16 by 16 button
// s is 4 and the centre is (8, 8), so the up arrow has its base at (4, 10) and (12, 10) and its
// tip at (8, 5).
void Arrow(HDC dc, RECT r, bool up, bool enabled) {
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  int s = std::max<int>(2, std::min(r.right - r.left, r.bottom - r.top) / 4);
  POINT p[3];
  if (up) p[0] = {cx - s, cy + s / 2}, p[1] = {cx + s, cy + s / 2}, p[2] = {cx, cy - s / 2 - 1};
  else p[0] = {cx - s, cy - s / 2}, p[1] = {cx + s, cy - s / 2}, p[2] = {cx, cy + s / 2 + 1};
  HBRUSH brush = GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  HGDIOBJ ob = SelectObject(dc, brush);
  HGDIOBJ op = SelectObject(dc, GetStockObject(NULL_PEN));
  Polygon(dc, p, 3);
  SelectObject(dc, op);
  SelectObject(dc, ob);
}

void RaisedButton(HDC dc, RECT r, bool pressed) {
  Fill(dc, r, COLOR_BTNFACE);
  DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
}

RECT Client(HWND h) {
  RECT r;
  GetClientRect(h, &r);
  return r;
}

bool Enabled(const Window &w) { return IsWindowEnabled(w.handle) != FALSE; }

// False when the parent destroyed the control while it drew the item.
bool DrawItem(Window &w, HDC dc, UINT type, UINT item, RECT rc, UINT state, ULONG_PTR data) {
  if (!w.parent) return true;
  // Copied before the call, because w may no longer exist when Send returns and only the handle
  // can then be looked up.
  HWND h = w.handle;
  DRAWITEMSTRUCT dis = {type, UINT(w.id), item, ODA_DRAWENTIRE, state, h, dc, rc, data};
  Send(w.parent, WM_DRAWITEM, WPARAM(w.id), reinterpret_cast<LPARAM>(&dis));
  return Peek(h) != nullptr;
}

void PaintButton(Window &w, HDC dc) {
  RECT r = Client(w.handle);
  bool enabled = Enabled(w);
  bool focus = GetFocus() == w.handle;
  DWORD type = w.style & BS_TYPEMASK;
  Fill(dc, r, COLOR_BTNFACE);
  switch (type) {
    case BS_OWNERDRAW:
      DrawItem(w, dc, ODT_BUTTON, 0, r,
               (w.pushed ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED), 0);
      return;
    case BS_GROUPBOX: {
      // The text height places the frame: the edge starts half a line down, so that it runs
      // through the middle of the caption. With a 13 pixel line it lies at row 6 while the caption
      // takes rows 0 to 12.
      SIZE ext = {0, 0};
      GetTextExtentPoint32W(dc, u"Ag", 2, &ext);
      RECT frame = r;
      frame.top += ext.cy / 2;
      DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
      if (!w.text.empty()) {
        RECT t = {r.left + 8, r.top, r.right - 8, r.top + ext.cy};
        RECT calc = t;
        // Measures the caption so that only the stretch of edge behind it is wiped, and holds the
        // right end inside t for a caption wider than the box.
        DrawTextW(dc, w.text.c_str(), int(w.text.size()), &calc, DT_SINGLELINE | DT_CALCRECT);
        calc.right = std::min(calc.right + 2, t.right);
        calc.left -= 2;
        Fill(dc, calc, COLOR_BTNFACE);
        Text(dc, w.text, t, DT_SINGLELINE | DT_LEFT, enabled);
      }
      return;
    }
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: {
      bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
      int box = 13;
      int top = (r.top + r.bottom - box) / 2;
      bool left = !(w.style & BS_LEFTTEXT);
      RECT b = left ? RECT{r.left, top, r.left + box, top + box} : RECT{r.right - box, top, r.right, top + box};
      if (radio) {
        HGDIOBJ ob = SelectObject(dc, GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
        HPEN pen = CreatePen(PS_SOLID, 1, SysColor(COLOR_BTNSHADOW));
        HGDIOBJ op = SelectObject(dc, pen);
        Ellipse(dc, b.left, b.top, b.right, b.bottom);
        if (w.check) {
          SelectObject(dc, GetSysColorBrush(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
          SelectObject(dc, GetStockObject(NULL_PEN));
          Ellipse(dc, b.left + 4, b.top + 4, b.right - 3, b.bottom - 3);
        }
        SelectObject(dc, op);
        SelectObject(dc, ob);
        DeleteObject(pen);
      } else {
        // The indeterminate state keeps the grey face, and its tick below is grey as well, which
        // tells it apart from a checked box.
        Fill(dc, b, enabled && w.check != BST_INDETERMINATE ? COLOR_WINDOW : COLOR_BTNFACE);
        RECT e = b;
        DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
        if (w.check) {
          // The classic check mark: a tick three pixels thick.
          HPEN pen = CreatePen(PS_SOLID, 1, SysColor(enabled && w.check == BST_CHECKED ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
          HGDIOBJ op = SelectObject(dc, pen);
          // Draws one thin line three times, each a pixel lower. LineTo leaves out its end point,
          // so the long stroke stops at column b.left + 9.
          for (int k = 0; k < 3; ++k) {
            MoveToEx(dc, b.left + 3, b.top + 5 + k, nullptr);
            LineTo(dc, b.left + 5, b.top + 7 + k);
            LineTo(dc, b.left + 10, b.top + 2 + k);
          }
          SelectObject(dc, op);
          DeleteObject(pen);
        }
      }
      RECT t = left ? RECT{r.left + box + 4, r.top, r.right, r.bottom} : RECT{r.left, r.top, r.right - box - 4, r.bottom};
      UINT format = (w.style & BS_MULTILINE) ? DT_WORDBREAK | DT_VCENTER : DT_SINGLELINE | DT_VCENTER;
      Text(dc, w.text, t, format, enabled);
      if (focus) {
        RECT calc = t;
        // The focus rectangle fits the text, not the whole control. DT_CALCRECT sizes it from the
        // top of t, so the centring that DT_VCENTER gave the text is worked out again: 13 pixels
        // of text in 20 rows start at row 3.
        DrawTextW(dc, w.text.c_str(), int(w.text.size()), &calc, DT_SINGLELINE | DT_CALCRECT);
        int h = calc.bottom - calc.top;
        calc.top = (t.top + t.bottom - h) / 2;
        calc.bottom = calc.top + h;
        InflateRect(&calc, 1, 0);
        DrawFocusRect(dc, &calc);
      }
      return;
    }
    default: {
      bool isDefault = type == BS_DEFPUSHBUTTON;
      RECT b = r;
      // The default button gives up one pixel all round to its dark frame: a 75 by 23 client area
      // leaves 73 by 21 for the face, and the label and focus mark follow that smaller rectangle.
      if (isDefault) {
        Frame(dc, b, COLOR_WINDOWFRAME);
        InflateRect(&b, -1, -1);
      }
      RaisedButton(dc, b, w.pushed);
      if (w.image && (w.style & BS_BITMAP)) {
        BITMAP bm = {};
        if (GetObjectW(w.image, sizeof bm, &bm)) {
          HDC mem = CreateCompatibleDC(dc);
          HGDIOBJ old = SelectObject(mem, w.image);
          // A bitmap larger than the button gets a negative origin and loses about the same amount
          // on both sides: one 40 wide in a button of 30 starts at -5.
          BitBlt(dc, (r.right - bm.bmWidth) / 2, (r.bottom - bm.bmHeight) / 2, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
          SelectObject(mem, old);
          DeleteDC(mem);
        }
      } else {
        RECT t = b;
        if (w.pushed) OffsetRect(&t, 1, 1);
        UINT format = (w.style & BS_MULTILINE) ? DT_CENTER | DT_WORDBREAK | DT_VCENTER : DT_CENTER | DT_VCENTER | DT_SINGLELINE;
        Text(dc, w.text, t, format, enabled);
      }
      if (focus) {
        RECT f = b;
        InflateRect(&f, -4, -4);
        DrawFocusRect(dc, &f);
      }
    }
  }
}

// The window keeps bitmaps and icons in one handle, so the object type decides; whatever is not a
// readable bitmap goes to DrawIcon. A bitmap is drawn at its own size, never stretched.
void PaintImage(HDC dc, HANDLE image, RECT r, bool centre) {
  BITMAP bm = {};
  if (GetObjectType(image) == OBJ_BITMAP && GetObjectW(image, sizeof bm, &bm)) {
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, image);
    int x = centre ? (r.right - bm.bmWidth) / 2 : 0, y = centre ? (r.bottom - bm.bmHeight) / 2 : 0;
    BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    return;
  }
  DrawIcon(dc, 0, 0, static_cast<HICON>(image));
}

void PaintStatic(Window &w, HDC dc) {
  RECT r = Client(w.handle);
  bool enabled = Enabled(w);
  DWORD type = w.style & SS_TYPEMASK;
  switch (type) {
    case SS_BITMAP:
    case SS_ICON:
      Fill(dc, r, COLOR_BTNFACE);
      if (w.image) PaintImage(dc, w.image, r, (w.style & SS_CENTERIMAGE) != 0);
      return;
    case SS_BLACKRECT: Fill(dc, r, COLOR_WINDOWFRAME); return;
    case SS_GRAYRECT: Fill(dc, r, COLOR_BTNSHADOW); return;
    case SS_WHITERECT: Fill(dc, r, COLOR_BTNHIGHLIGHT); return;
    case SS_BLACKFRAME: Frame(dc, r, COLOR_WINDOWFRAME); return;
    case SS_GRAYFRAME: Frame(dc, r, COLOR_BTNSHADOW); return;
    case SS_WHITEFRAME: Frame(dc, r, COLOR_BTNHIGHLIGHT); return;
    case SS_ETCHEDHORZ: DrawEdge(dc, &r, EDGE_ETCHED, BF_TOP); return;
    case SS_ETCHEDVERT: DrawEdge(dc, &r, EDGE_ETCHED, BF_LEFT); return;
    case SS_ETCHEDFRAME: DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT); return;
    case SS_OWNERDRAW: DrawItem(w, dc, ODT_STATIC, 0, r, enabled ? 0 : ODS_DISABLED, 0); return;
  }
  // The parent may choose the colours, as WM_CTLCOLORSTATIC lets it.
  HWND h = w.handle;
  // While it answers, the parent may also set the text colour and background mode in dc. A null
  // brush, or no parent at all, means the button face colour.
  HBRUSH brush = w.parent ? reinterpret_cast<HBRUSH>(Send(w.parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                          reinterpret_cast<LPARAM>(h)))
                          : nullptr;
  if (!Peek(h)) return;  // the parent's answer destroyed the control
  FillRect(dc, &r, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
  // Set again because the parent may have changed the mode that Tools chose; an opaque one would
  // paint boxes behind the letters.
  SetBkMode(dc, TRANSPARENT);
  UINT format = type == SS_CENTER ? DT_CENTER | DT_WORDBREAK : type == SS_RIGHT ? DT_RIGHT | DT_WORDBREAK
              : type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE ? DT_LEFT | DT_SINGLELINE : DT_LEFT | DT_WORDBREAK;
  if (w.style & SS_NOPREFIX) format |= DT_NOPREFIX;
  // DT_VCENTER works only together with DT_SINGLELINE, so word wrapping has to go.
  if (w.style & SS_CENTERIMAGE) format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
  // Enabled text does not go through Text, which would overwrite the colour the parent has just
  // set in dc.
  if (!enabled) Text(dc, w.text, r, format, false);
  else if (!w.text.empty()) DrawTextW(dc, w.text.c_str(), int(w.text.size()), &r, format);
}

// With a border r comes back smaller, since BF_ADJUST takes off the edge, two pixels a side: {0,
// 0, 100, 20} becomes {2, 2, 98, 18}. Callers lay out their content in what is left. Without a
// border r is unchanged.
void SunkenField(Window &w, HDC dc, RECT &r, bool white) {
  Fill(dc, r, white ? COLOR_WINDOW : COLOR_BTNFACE);
  if ((w.exStyle & WS_EX_CLIENTEDGE) || (w.style & WS_BORDER)) {
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  }
}

void PaintEdit(Window &w, HDC dc) {
  RECT r = Client(w.handle);
  // A read-only field counts as disabled for its background alone; the text asks Enabled(w) again,
  // so read-only text is not embossed.
  bool enabled = Enabled(w) && !(w.style & ES_READONLY);
  SunkenField(w, dc, r, enabled);
  std::u16string shown = w.text;
  if (w.passwordChar) shown.assign(w.text.size(), w.passwordChar);
  RECT t = r;
  InflateRect(&t, -2, -1);
  UINT format = DT_NOPREFIX | ((w.style & ES_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER);
  if (w.style & ES_RIGHT) format |= DT_RIGHT;
  else if (w.style & ES_CENTER) format |= DT_CENTER;
  Text(dc, shown, t, format, Enabled(w), COLOR_WINDOWTEXT);
}

// Draws rows from index first down until one would start at or below the area's bottom; the last
// row may reach past it. With first at 3 and a height of 13, item 5 starts 26 pixels below the
// top. An unset item height counts as 13.
void PaintItems(Window &w, HDC dc, RECT area, int first, bool combo) {
  int h = w.itemHeight ? w.itemHeight : 13;
  bool ownerDraw = combo ? (w.style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0
                         : (w.style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
  for (int i = first; i < int(w.items.size()); ++i) {
    RECT rc = {area.left, area.top + (i - first) * h, area.right, area.top + (i - first + 1) * h};
    if (rc.top >= area.bottom) break;
    bool selected = i == w.current;
    if (ownerDraw) {
      // The parent's code may destroy the control or change its items here. A false result leaves
      // before w is touched again, and the loop reads the item count afresh for each row.
      if (!DrawItem(w, dc, combo ? ODT_COMBOBOX : ODT_LISTBOX, UINT(i), rc, selected ? ODS_SELECTED : 0,
                    w.items[size_t(i)].data))
        return;
      continue;
    }
    if (selected) Fill(dc, rc, COLOR_HIGHLIGHT);
    RECT t = rc;
    t.left += 2;
    Text(dc, w.items[size_t(i)].text, t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, Enabled(w),
         selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
  }
}

void PaintListBox(Window &w, HDC dc) {
  RECT r = Client(w.handle);
  SunkenField(w, dc, r, true);
  PaintItems(w, dc, r, w.topIndex, false);
}

void PaintComboBox(Window &w, HDC dc) {
  RECT r = Client(w.handle);
  // The closed box: its selection field, as tall as the field's text, and the drop button.
  int fieldHeight = std::min<LONG>(r.bottom, (w.itemHeight ? w.itemHeight : 13) + 8);
  // With 13 pixel items the field is 13 + 8 = 21 rows high, or less when the control itself is
  // shorter.
  RECT field = {0, 0, r.right, fieldHeight};
  Fill(dc, field, Enabled(w) ? COLOR_WINDOW : COLOR_BTNFACE);
  DrawEdge(dc, &field, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  int bw = GetSystemMetrics(SM_CXVSCROLL);
  RECT button = {field.right - bw, field.top, field.right, field.bottom};
  RaisedButton(dc, button, false);
  Arrow(dc, button, false, Enabled(w));
  RECT item = {field.left + 1, field.top + 1, button.left - 1, field.bottom - 1};
  bool ownerDraw = (w.style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
  bool focused = GetFocus() == w.handle;
  if (ownerDraw) {
    // Without a selection current is negative and must not index the items. ODS_COMBOBOXEDIT tells
    // the parent that this is the field and not a row of the list.
    if (w.current >= 0)
      DrawItem(w, dc, ODT_COMBOBOX, UINT(w.current), item,
               ODS_COMBOBOXEDIT | (focused ? ODS_SELECTED | ODS_FOCUS : 0) | (Enabled(w) ? 0 : ODS_DISABLED),
               w.items[size_t(w.current)].data);
    return;
  }
  // The low two style bits hold the kind of combo box as a number. Only a drop-down list, which
  // has no text to edit, highlights its field when focused.
  if (focused && (w.style & 3) == CBS_DROPDOWNLIST) Fill(dc, item, COLOR_HIGHLIGHT);
  RECT t = item;
  t.left += 2;
  Text(dc, w.text, t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, Enabled(w),
       focused && (w.style & 3) == CBS_DROPDOWNLIST ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
}

void PaintScrollBar(Window &w, HDC dc) {
  RECT r = Client(w.handle);
  bool vertical = (w.style & SBS_VERT) != 0;
  Fill(dc, r, COLOR_SCROLLBAR);
  // The arrow buttons are square unless the bar is shorter than two of them; then each takes half
  // the length.
  int s = vertical ? std::min<LONG>(r.right, r.bottom / 2) : std::min<LONG>(r.bottom, r.right / 2);
  RECT a = vertical ? RECT{0, 0, r.right, s} : RECT{0, 0, s, r.bottom};
  RECT b = vertical ? RECT{0, r.bottom - s, r.right, r.bottom} : RECT{r.right - s, 0, r.right, r.bottom};
  RaisedButton(dc, a, false);
  RaisedButton(dc, b, false);
  int range = std::max(1, w.maxPos - w.minPos);
  // Two buttons and the thumb, each s long, come off the length; the rest is the thumb's travel. A
  // vertical bar of 16 by 116 has s = 16 and a track of 68: in the range 0 to 100, position 50
  // puts the thumb at 16 + 34 = 50, and position 100 at 84, ending where the lower button begins.
  int track = (vertical ? r.bottom : r.right) - 3 * s;
  if (track > 0 && w.maxPos > w.minPos) {
    int at = s + MulDiv(w.pos - w.minPos, track, range);
    RECT thumb = vertical ? RECT{0, at, r.right, at + s} : RECT{at, 0, at + s, r.bottom};
    RaisedButton(dc, thumb, false);
  }
}

void PaintTrackbar(Window &w, HDC dc) {
  RECT r = Client(w.handle);
  Fill(dc, r, COLOR_BTNFACE);
  bool vertical = (w.style & TBS_VERT) != 0;
  int length = vertical ? r.bottom : r.right;
  RECT channel = vertical ? RECT{r.right / 2 - 2, 8, r.right / 2 + 2, r.bottom - 8} : RECT{8, r.bottom / 2 - 2, r.right - 8, r.bottom / 2 + 2};
  DrawEdge(dc, &channel, EDGE_SUNKEN, BF_RECT);
  int range = w.maxPos - w.minPos;
  // The thumb's centre keeps to the channel, 8 pixels in from either end. At length 116 and range
  // 0 to 100, position 25 gives 33 and a thumb from 28 to 38. An empty range must skip the
  // division and rests at 8.
  int at = 8 + (range ? MulDiv(w.pos - w.minPos, length - 16, range) : 0);
  RECT thumb = vertical ? RECT{2, at - 5, r.right - 2, at + 5} : RECT{at - 5, 2, at + 5, r.bottom - 2};
  RaisedButton(dc, thumb, false);
}

void PaintUpDown(Window &w, HDC dc) {
  RECT r = Client(w.handle);
  bool horizontal = (w.style & UDS_HORZ) != 0;
  RECT a = horizontal ? RECT{0, 0, r.right / 2, r.bottom} : RECT{0, 0, r.right, r.bottom / 2};
  RECT b = horizontal ? RECT{r.right / 2, 0, r.right, r.bottom} : RECT{0, r.bottom / 2, r.right, r.bottom};
  RaisedButton(dc, a, false);
  RaisedButton(dc, b, false);
  Arrow(dc, a, true, Enabled(w));
  Arrow(dc, b, false, Enabled(w));
}

void PaintListView(Window &w, HDC dc) {
  RECT r = Client(w.handle);
  SunkenField(w, dc, r, true);
  int rowH = 17;
  int x = r.left, y = r.top;
  bool header = (w.style & 3) == LVS_REPORT && !(w.style & LVS_NOCOLUMNHEADER);
  if (header) {
    for (const Column &c : w.columns) {
      RECT h = {x, y, std::min<LONG>(x + c.width, r.right), y + rowH + 2};
      RaisedButton(dc, h, false);
      RECT t = h;
      t.left += 5;
      Text(dc, c.text, t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, true);
      x += c.width;
    }
    y += rowH + 2;
  }
  for (const ListItem &item : w.items) {
    if (y >= r.bottom) break;
    RECT row = {r.left, y, r.right, y + rowH};
    bool selected = item.state & LVIS_SELECTED;
    LONG cx = r.left;
    for (size_t c = 0; c < std::max<size_t>(w.columns.size(), 1); ++c) {
      LONG width = w.columns.empty() ? r.right - r.left : w.columns[c].width;
      RECT cell = {cx + 2, y, std::min<LONG>(cx + width, r.right) - 2, y + rowH};
      // Column 0 shows the item's own text and column c its sub-item c - 1. An item with fewer
      // sub-items than columns yields empty text, which Text skips.
      const std::u16string &text = c == 0 ? item.text : (c - 1 < item.subItems.size() ? item.subItems[c - 1] : std::u16string());
      if (c == 0 && selected) {
        // Filled along with the first cell, before the later cells write their text; a bar across
        // the full row drawn any later would cover them.
        RECT sel = {cx, y, (w.lvExStyle & LVS_EX_FULLROWSELECT) ? row.right : cell.right + 2, y + rowH};
        Fill(dc, sel, COLOR_HIGHLIGHT);
      }
      Text(dc, text, cell, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, Enabled(w),
           selected && (c == 0 || (w.lvExStyle & LVS_EX_FULLROWSELECT)) ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
      cx += width;
    }
    y += rowH;
  }
}

void PaintTab(Window &w, HDC dc) {
  RECT r = Client(w.handle);
  Fill(dc, r, COLOR_BTNFACE);
  int tabH = 20;
  RECT body = {r.left, r.top + tabH, r.right, r.bottom};
  DrawEdge(dc, &body, EDGE_RAISED, BF_RECT);
  int x = r.left + 2;
  for (size_t i = 0; i < w.items.size(); ++i) {
    RECT calc = {0, 0, 0, 0};
    const std::u16string &t = w.items[i].text;
    DrawTextW(dc, t.c_str(), int(t.size()), &calc, DT_SINGLELINE | DT_CALCRECT);
    int width = calc.right + 12;
    bool selected = int(i) == w.current;
    // The selected tab grows two pixels to each side and upwards, and one downwards over the
    // page's top edge, so that it looks joined to the page. A 30 pixel text makes a width of 42:
    // as the first and selected tab it spans 0 to 46, and the next one starts at 44.
    RECT tab = {x - (selected ? 2 : 0), r.top + (selected ? 0 : 2), x + width + (selected ? 2 : 0), r.top + tabH + (selected ? 1 : 0)};
    Fill(dc, tab, COLOR_BTNFACE);
    DrawEdge(dc, &tab, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT | BF_SOFT);
    Text(dc, t, tab, DT_SINGLELINE | DT_CENTER | DT_VCENTER, Enabled(w));
    x += width;
  }
}

// The window frame and caption of a top-level window, on the screen.
void PaintNonClient(Window &w) {
  if (w.style & WS_CHILD) return;
  HDC dc = GetDC(nullptr);
  RECT r = w.rect;
  Fill(dc, r, COLOR_BTNFACE);
  if (w.inset.left > 0) DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
  // WS_CAPTION is two bits, one of them WS_BORDER, so both must be set; a plain test would give a
  // caption to a window with only a border.
  if ((w.style & WS_CAPTION) == WS_CAPTION) {
    // The left inset serves as the border's height at the top too. With insets of 3 at the left
    // and 22 at the top, the bar covers rows 3 to 20.
    RECT bar = {w.rect.left + w.inset.left, w.rect.top + w.inset.left, w.rect.right - w.inset.right,
                w.rect.top + w.inset.top - 1};
    bool active = GetActiveWindow() == w.handle;
    Fill(dc, bar, active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    HFONT font = CreateFontW(-11, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, u"MS Shell Dlg");
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    RECT t = bar;
    t.left += 4;
    Text(dc, w.text, t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, true, COLOR_CAPTIONTEXT);
    SelectObject(dc, old);
    DeleteObject(font);
  }
  ReleaseDC(nullptr, dc);
}

// Paints a parent before its children, so that they lie on top of it. A hidden window leaves out
// its whole subtree, and only the window the walk starts from gets a frame.
void PaintTree(HWND hwnd, int depth) {
  if (depth > kMaxPaintDepth) return;
  Window *w = Peek(hwnd);
  if (!w || !IsWindowVisible(hwnd)) return;
  if (depth == 0) PaintNonClient(*w);
  Send(hwnd, WM_PAINT, 0, 0);
  // WM_PAINT may run the program's code, which can destroy this window or change its children,
  // hence the new lookup and the copied list. A child destroyed while a sibling paints is turned
  // away by Peek in its own call.
  if (!(w = Peek(hwnd))) return;
  std::vector<HWND> children = w->children;
  // Windows draws a group box under the controls inside it: the boxes first, then the rest.
  auto isGroup = [](HWND c) {
    Window *x = Peek(c);
    return x && x->cls->builtin == Builtin::Button && (x->style & BS_TYPEMASK) == BS_GROUPBOX;
  };
  // A stable partition keeps the order within the boxes and within the rest, so overlapping
  // controls still cover one another as the list has them.
  std::stable_partition(children.begin(), children.end(), isGroup);
  for (HWND c : children) PaintTree(c, depth + 1);
}

bool WritePng(const char *path, LONG width, LONG height, const std::vector<BYTE> &rgb) {
  FILE *f = std::fopen(path, "wb");
  if (!f) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // libpng reports an error by jumping back to this setjmp, which then returns non-zero: the block
  // is skipped, ok is still false and the clean-up below runs as usual. That is why ok is set only
  // after the block's last libpng call.
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (LONG y = 0; y < height; ++y)
      png_write_row(png, const_cast<png_bytep>(rgb.data() + size_t(y) * size_t(width) * 3));
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  // fclose writes out what is still buffered, so a full disk may show only here. It stands first
  // in the expression so that the file is closed even when ok is false.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) SetLastError(ERROR_WRITE_FAULT);
  return ok;
}

}  // namespace

bool WindowDcPlacement(HWND hwnd, POINT *origin, RECT *visible) {
  Window *w = Find(hwnd);
  if (!w) return false;
  RECT c = ClientScreenRect(*w);
  *origin = {c.left, c.top};
  RECT v = c;
  // Climbs only through WS_CHILD windows, since any other window's parent is its owner and does
  // not clip it. A client area from 100 to 300 inside one that ends at 250 keeps 100 to 250.
  // IntersectRect empties v when nothing is shared, and the climb can stop.
  for (Window *p = (w->style & WS_CHILD) ? Peek(w->parent) : nullptr; p; p = (p->style & WS_CHILD) ? Peek(p->parent) : nullptr) {
    RECT pc = ClientScreenRect(*p);
    if (!IntersectRect(&v, &v, &pc)) break;
  }
  *visible = v;
  return true;
}

LRESULT PaintBuiltin(HWND hwnd) {
  Window *w = Peek(hwnd);
  if (!w) return 0;
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (!dc) return 0;
  {
    // The control's font, or the dialog's when it was given none.
    HFONT font = w->font;
    if (!font && w->parent)
      if (Window *p = Peek(w->parent)) font = p->font;
    // Lives in an inner block that ends before EndPaint, so the old font goes back while dc is
    // still open.
    Tools tools(dc, font);
    switch (w->cls->builtin) {
      case Builtin::Button: PaintButton(*w, dc); break;
      case Builtin::Static: PaintStatic(*w, dc); break;
      case Builtin::Edit: PaintEdit(*w, dc); break;
      case Builtin::ListBox: PaintListBox(*w, dc); break;
      case Builtin::ComboBox: PaintComboBox(*w, dc); break;
      case Builtin::ScrollBar: PaintScrollBar(*w, dc); break;
      case Builtin::Trackbar: PaintTrackbar(*w, dc); break;
      case Builtin::UpDown: PaintUpDown(*w, dc); break;
      case Builtin::ListView: PaintListView(*w, dc); break;
      case Builtin::Tab: PaintTab(*w, dc); break;
      default: break;
    }
  }
  EndPaint(hwnd, &ps);
  return 0;
}

}  // namespace user
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::user;

ZRKV_BEGIN_API

BOOL ZrkvUserPaintWindow(HWND hwnd) {
  if (!Find(hwnd)) return FALSE;
  PaintTree(hwnd, 0);
  return TRUE;
}

// Fails for an unknown window, a null path, a window destroyed by its own painting or one wholly
// off the screen. A window partly off the screen gives just the part that is on it.
BOOL ZrkvSaveWindowPng(HWND hwnd, const char *hostPath) {
  Window *w = Find(hwnd);
  if (!w || !hostPath) return FALSE;
  PaintTree(hwnd, 0);
  if (!(w = Peek(hwnd))) return FALSE;
  RECT r = w->rect;
  RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (!IntersectRect(&r, &r, &screen)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONG width = std::min<LONG>(r.right - r.left, kMaxPngSide), height = std::min<LONG>(r.bottom - r.top, kMaxPngSide);
  // The window's rectangle of the screen, read through a 24-bit DIB section.
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  // A negative height stores the rows from the top down, the order in which WritePng takes them; a
  // positive one would turn the picture upside down.
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void *bits = nullptr;
  HDC screenDc = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screenDc);
  HBITMAP dib = CreateDIBSection(screenDc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (mem && dib && bits) {
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, width, height, screenDc, r.left, r.top, SRCCOPY);
    // GDI may hold drawing back in a batch, so the blit has to be finished before the pixels are
    // read from memory.
    GdiFlush();
    // DIB rows are padded to a multiple of four bytes: a width of 5 is 15 bytes of pixels in a
    // stride of 16. The rows for the PNG are packed, so source and target advance by different
    // amounts.
    size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    std::vector<BYTE> rgb(size_t(width) * size_t(height) * 3);
    for (LONG y = 0; y < height; ++y) {
      const BYTE *src = static_cast<const BYTE *>(bits) + size_t(y) * stride;
      BYTE *dst = rgb.data() + size_t(y) * size_t(width) * 3;
      // The DIB stores blue, green, red and the PNG wants red first, so the outer two bytes change
      // places.
      for (LONG x = 0; x < width; ++x) dst[3 * x] = src[3 * x + 2], dst[3 * x + 1] = src[3 * x + 1], dst[3 * x + 2] = src[3 * x];
    }
    SelectObject(mem, old);
    ok = WritePng(hostPath, width, height, rgb);
  }
  if (dib) DeleteObject(dib);
  if (mem) DeleteDC(mem);
  ReleaseDC(nullptr, screenDc);
  return ok ? TRUE : FALSE;
}

ZRKV_END_API
