// The report of texts and pictures that need more room than their control gives them, measured
// with the geometry the classic painter (paint.cpp) draws them in: captions of buttons and static
// texts, the text of edits, the selection field and the list items of combo boxes, list-box
// items, list-view headers and cells, tab captions, and the bitmaps and icons of statics and
// buttons. Owner-drawn controls and custom classes paint themselves and are not measured.
#include "user/user.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

ZRKV_INTERNAL_NAMESPACE {
namespace user {
namespace {

// Deeper trees than this are not dialogs (as for painting).
constexpr int kMaxReportDepth = 32;
// The painter's own sizes: list-view rows and header, the tab strip's padding, the check box.
constexpr LONG kCheckBox = 17;
constexpr LONG kListViewHeaderPad = 5;
constexpr LONG kListViewCellPad = 2;
constexpr LONG kTabPad = 12;

class Report {
 public:
  explicit Report(HDC dc) : dc_(dc) {}

  void Walk(HWND h, int depth) {
    Window *w = Peek(h);
    if (!w || depth > kMaxReportDepth) return;
    for (HWND c : std::vector<HWND>(w->children)) {
      Window *x = Peek(c);
      if (!x || !IsWindowVisible(c)) continue;
      Walk(c, depth + 1);
      Measure(*x);
    }
  }

  DWORD count() const { return count_; }
  const std::u16string &text() const { return text_; }

 private:
  HDC dc_;
  DWORD count_ = 0;
  std::u16string text_;

  HFONT FontOf(const Window &x) const {
    if (x.font) return x.font;
    const Window *parent = Peek(x.parent);
    return parent ? parent->font : nullptr;
  }

  // The extent of text drawn in one line (or, with wrap, within width).
  SIZE Extent(const std::u16string &text, LONG width, bool wrap, bool prefix = true) const {
    RECT need = {0, 0, wrap ? width : 0, 0};
    UINT format = DT_CALCRECT | (wrap ? DT_WORDBREAK : DT_SINGLELINE) | (prefix ? 0 : DT_NOPREFIX);
    DrawTextW(dc_, text.c_str(), int(text.size()), &need, format);
    return {need.right, need.bottom};
  }

  void Add(const Window &x, const char16_t *what, SIZE need, SIZE room, const std::u16string &text) {
    ++count_;
    WCHAR line[96];
    wsprintfW(line, u"%d\t%s%ld x %ld in %ld x %ld\t", int(x.id), what, long(need.cx), long(need.cy), long(room.cx),
              long(room.cy));
    text_ += line;
    text_ += text;
    text_ += u"\n";
  }

  // A single line of text in room pixels across.
  void Line(const Window &x, const char16_t *what, const std::u16string &text, LONG room, LONG height) {
    if (text.empty()) return;
    SIZE need = Extent(text, 0, false, false);
    if (need.cx > room) Add(x, what, need, {room, height}, text);
  }

  // A picture drawn at its own size inside the client area.
  void Picture(const Window &x, RECT client) {
    if (!x.image) return;
    SIZE size = {0, 0};
    BITMAP bm = {};
    if (GetObjectType(x.image) == OBJ_BITMAP && GetObjectW(x.image, sizeof bm, &bm)) {
      size = {bm.bmWidth, bm.bmHeight};
    } else {
      // Icons are drawn at the system's icon size.
      size = {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
    }
    if (size.cx > client.right || size.cy > client.bottom) Add(x, u"picture ", size, {client.right, client.bottom}, u"");
  }

  void Caption(const Window &x, RECT client) {
    const bool button = x.cls->builtin == Builtin::Button;
    DWORD type = x.style & (button ? BS_TYPEMASK : SS_TYPEMASK);
    if (!button && (type == SS_BITMAP || type == SS_ICON)) return Picture(x, client);
    if (button && (x.style & (BS_BITMAP | BS_ICON))) return Picture(x, client);
    if (x.text.empty()) return;
    if (!button && type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT && type != SS_SIMPLE &&
        type != SS_LEFTNOWORDWRAP)
      return;
    if (button && type == BS_OWNERDRAW) return;
    LONG room = client.right;
    bool box = button && type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_GROUPBOX;
    if (box) room -= kCheckBox;
    else if (button && type != BS_GROUPBOX) room -= 6;
    else if (button && type == BS_GROUPBOX) room -= 16;
    bool wraps = (!button && type != SS_SIMPLE && type != SS_LEFTNOWORDWRAP) || (button && (x.style & BS_MULTILINE));
    SIZE need = Extent(x.text, room, wraps);
    if (need.cx > room || (wraps && need.cy > client.bottom)) Add(x, u"", need, {room, client.bottom}, x.text);
  }

  // The field the painter draws into: inset by a sunken edge when the control has one.
  static RECT Field(const Window &x, RECT client) {
    if ((x.exStyle & WS_EX_CLIENTEDGE) || (x.style & WS_BORDER)) InflateRect(&client, -2, -2);
    return client;
  }

  void Edit(const Window &x, RECT client) {
    std::u16string shown = x.text;
    if (x.passwordChar) shown.assign(x.text.size(), x.passwordChar);
    RECT t = Field(x, client);
    InflateRect(&t, -2, -1);
    if (shown.empty()) return;
    if (x.style & ES_MULTILINE) {
      SIZE need = Extent(shown, t.right - t.left, true, false);
      if (need.cy > t.bottom - t.top) Add(x, u"text ", need, {t.right - t.left, t.bottom - t.top}, shown);
      return;
    }
    Line(x, u"text ", shown, t.right - t.left, t.bottom - t.top);
  }

  // Rows of a list drawn in area, and whether they need the list's scroll bar.
  static bool Scrolls(size_t items, LONG area, int itemHeight) {
    LONG rows = std::max<LONG>(1, area / std::max(1, itemHeight));
    return LONG(items) > rows;
  }

  void ComboBox(const Window &x, RECT client) {
    if (x.style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) return;
    const int h = x.itemHeight ? x.itemHeight : 13;
    const LONG fieldHeight = std::min<LONG>(client.bottom, h + 8);
    const LONG bw = GetSystemMetrics(SM_CXVSCROLL);
    // The closed box: its edge, the drop button, and the text's margins inside the item area.
    Line(x, u"selection ", x.text, client.right - bw - 8, fieldHeight);
    // The dropped list is as wide as the box: a one-pixel frame, the item margin, and a scroll
    // bar when the list holds more items than its height shows.
    const LONG listHeight = std::max<LONG>(client.bottom - fieldHeight - 2, h);
    const LONG room = client.right - 2 - 2 - (Scrolls(x.items.size(), listHeight, h) ? bw : 0);
    for (size_t i = 0; i < x.items.size(); ++i) {
      WCHAR what[32];
      wsprintfW(what, u"item %d ", int(i));
      Line(x, what, x.items[i].text, room, h);
    }
  }

  void ListBox(const Window &x, RECT client) {
    if (x.style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) return;
    const int h = x.itemHeight ? x.itemHeight : 13;
    RECT r = Field(x, client);
    const LONG room = r.right - r.left - 2 -
                      (Scrolls(x.items.size(), r.bottom - r.top, h) ? GetSystemMetrics(SM_CXVSCROLL) : 0);
    for (size_t i = 0; i < x.items.size(); ++i) {
      WCHAR what[32];
      wsprintfW(what, u"item %d ", int(i));
      Line(x, what, x.items[i].text, room, h);
    }
  }

  void ListView(const Window &x, RECT client) {
    RECT r = Field(x, client);
    const bool header = (x.style & 3) == LVS_REPORT && !(x.style & LVS_NOCOLUMNHEADER);
    LONG cx = r.left;
    if (header) {
      for (size_t c = 0; c < x.columns.size(); ++c) {
        const Column &column = x.columns[c];
        const LONG right = std::min<LONG>(cx + column.width, r.right);
        WCHAR what[32];
        wsprintfW(what, u"header %d ", int(c));
        Line(x, what, column.text, right - cx - kListViewHeaderPad, 19);
        cx += column.width;
      }
    }
    for (size_t i = 0; i < x.items.size(); ++i) {
      const ListItem &item = x.items[i];
      cx = r.left;
      for (size_t c = 0; c < std::max<size_t>(x.columns.size(), 1); ++c) {
        const LONG width = x.columns.empty() ? r.right - r.left : x.columns[c].width;
        const LONG left = cx + kListViewCellPad, right = std::min<LONG>(cx + width, r.right) - kListViewCellPad;
        const std::u16string &text =
            c == 0 ? item.text : (c - 1 < item.subItems.size() ? item.subItems[c - 1] : std::u16string());
        WCHAR what[40];
        wsprintfW(what, u"row %d column %d ", int(i), int(c));
        Line(x, what, text, right - left, 17);
        cx += width;
      }
    }
  }

  void Tab(const Window &x, RECT client) {
    LONG at = client.left + 2;
    for (size_t i = 0; i < x.items.size(); ++i) {
      const std::u16string &t = x.items[i].text;
      SIZE need = Extent(t, 0, false);
      const LONG width = need.cx + kTabPad;
      if (at + width > client.right) {
        WCHAR what[32];
        wsprintfW(what, u"tab %d ", int(i));
        Add(x, what, {width, need.cy}, {std::max<LONG>(client.right - at, 0), need.cy}, t);
      }
      at += width;
    }
  }

  void Measure(const Window &x) {
    RECT client;
    GetClientRect(x.handle, &client);
    HGDIOBJ old = nullptr;
    if (HFONT font = FontOf(x)) old = SelectObject(dc_, font);
    switch (x.cls->builtin) {
      case Builtin::Button:
      case Builtin::Static: Caption(x, client); break;
      case Builtin::Edit: Edit(x, client); break;
      case Builtin::ComboBox: ComboBox(x, client); break;
      case Builtin::ListBox: ListBox(x, client); break;
      case Builtin::ListView: ListView(x, client); break;
      case Builtin::Tab: Tab(x, client); break;
      default: break;
    }
    if (old) SelectObject(dc_, old);
  }
};

}  // namespace
}  // namespace user
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::user;

ZRKV_BEGIN_API

DWORD ZrkvUserClipReport(HWND hwnd, LPWSTR buffer, DWORD capacity) {
  Window *top = Find(hwnd);
  if (buffer && capacity) buffer[0] = 0;
  if (!top) return 0;
  HDC dc = GetDC(nullptr);
  Report report(dc);
  report.Walk(hwnd, 0);
  ReleaseDC(nullptr, dc);
  if (buffer && capacity) CopyText(report.text(), buffer, int(std::min<DWORD>(capacity, 0x7FFFFFFF)));
  return report.count();
}

ZRKV_END_API
