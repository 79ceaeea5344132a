// Scroll bars, trackbars and up-down controls. A program's change of a position sends nothing;
// what a user does arrives at the parent as WM_HSCROLL / WM_VSCROLL with the control's handle,
// followed by the end-of-scroll code. An up-down asks UDN_DELTAPOS first.
#include "user/user.h"

#include <algorithm>

// Keeps a range and a position for each control and holds the position inside the range. Messages
// from the program reach the three window procedures, while user input comes in through UserScroll
// and UserSpin, which tell the parent about it. The parent's code may destroy the control, so both
// look it up again by handle between messages. The exported functions serve a scroll bar control
// by message and a window's own bars straight from its bars array. A range has to be set before
// the position, because a position outside the current range is clamped.
ZRKV_INTERNAL_NAMESPACE {
namespace user {
namespace {

// std::clamp needs its bounds in order, but a range may run backwards, as an up-down's 100 to 0
// does. Sorting them first makes 120 come out as 100 there.
int Clamp(const Window &w, int pos) {
  int lo = std::min(w.minPos, w.maxPos), hi = std::max(w.minPos, w.maxPos);
  return std::clamp(pos, lo, hi);
}

// The position travels in the high word, so only its low 16 bits arrive: 70000 reaches the parent
// as 4464. After the call w may be gone, so a caller that goes on must look the control up again.
void ScrollParent(Window &w, bool vertical, int code, int pos) {
  if (!w.parent) return;
  UINT msg = vertical ? WM_VSCROLL : WM_HSCROLL;
  HWND h = w.handle;
  Send(w.parent, msg, MAKEWPARAM(code, WORD(SHORT(pos))), reinterpret_cast<LPARAM>(h));
}

bool TrackbarVertical(const Window &w) { return (w.style & TBS_VERT) != 0; }
bool UpDownHorizontal(const Window &w) { return (w.style & UDS_HORZ) != 0; }

void SetBuddyInt(Window &w) {
  if (!(w.style & UDS_SETBUDDYINT) || !w.buddy || !Peek(w.buddy)) return;
  // The longest value, -2147483648, takes 11 characters and the terminator, so 16 are enough.
  WCHAR text[16];
  wsprintfW(text, u"%d", w.pos);
  SetWindowTextW(w.buddy, text);
}

Window::Bar *StandardBar(HWND hwnd, int bar) {
  Window *w = Find(hwnd);
  if (!w) return nullptr;
  if (bar != SB_HORZ && bar != SB_VERT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // SB_HORZ and SB_VERT are 0 and 1 and index the array directly, which the check above
  // guarantees. SB_CTL must be dealt with by the caller first.
  return &w->bars[bar];
}

}  // namespace

LRESULT CALLBACK ScrollBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window *w = Peek(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_PAINT: return PaintBuiltin(hwnd);
    case WM_CREATE:
      w->minPos = w->maxPos = w->pos = 0;  // a scroll bar control starts with the range 0..0
      return 0;
    case SBM_SETPOS: {
      int old = w->pos;
      // The cast by way of INT_PTR brings a negative position back from the unsigned wParam. With
      // the starting range of 0 to 0 any position ends up as 0.
      w->pos = Clamp(*w, int(INT_PTR(wParam)));
      w->invalid = true;
      return old;
    }
    case SBM_GETPOS: return w->pos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      int old = w->pos;
      w->minPos = int(INT_PTR(wParam));
      w->maxPos = int(lParam);
      w->pos = Clamp(*w, w->pos);
      w->invalid = true;
      return old;
    }
    case SBM_GETRANGE:
      if (wParam) *reinterpret_cast<int *>(wParam) = w->minPos;
      if (lParam) *reinterpret_cast<int *>(lParam) = w->maxPos;
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK TrackbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window *w = Peek(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_PAINT: return PaintBuiltin(hwnd);
    case WM_CREATE:
      w->minPos = 0;
      w->maxPos = 100;
      w->pos = 0;
      w->pageSize = 20;
      w->lineSize = 1;
      return 0;
    case TBM_GETPOS: return w->pos;
    case TBM_SETPOS:
      w->pos = Clamp(*w, int(lParam));
      w->invalid = true;
      return 0;
    case TBM_SETRANGE:
      // Both ends are packed as signed 16-bit halves, so the casts to SHORT matter: a low word of
      // 0xFFF6 means -10, not 65526.
      w->minPos = SHORT(LOWORD(lParam));
      w->maxPos = SHORT(HIWORD(lParam));
      w->pos = Clamp(*w, w->pos);
      w->invalid = true;
      return 0;
    case TBM_SETRANGEMIN: w->minPos = int(lParam); w->pos = Clamp(*w, w->pos); return 0;
    case TBM_SETRANGEMAX: w->maxPos = int(lParam); w->pos = Clamp(*w, w->pos); return 0;
    case TBM_GETRANGEMIN: return w->minPos;
    case TBM_GETRANGEMAX: return w->maxPos;
    case TBM_SETPAGESIZE: {
      int old = w->pageSize;
      w->pageSize = int(lParam);
      return old;
    }
    case TBM_GETPAGESIZE: return w->pageSize;
    case TBM_SETLINESIZE: {
      int old = w->lineSize;
      w->lineSize = int(lParam);
      return old;
    }
    case TBM_GETLINESIZE: return w->lineSize;
    case TBM_SETTICFREQ:
    case TBM_SETTIC:
    case TBM_CLEARTICS: return TRUE;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      int code = -1;
      switch (wParam) {
        case VK_LEFT: case VK_UP: code = TB_LINEUP; break;
        case VK_RIGHT: case VK_DOWN: code = TB_LINEDOWN; break;
        case VK_PRIOR: code = TB_PAGEUP; break;
        case VK_NEXT: code = TB_PAGEDOWN; break;
        case VK_HOME: code = TB_TOP; break;
        case VK_END: code = TB_BOTTOM; break;
      }
      // Keys take the same path as other user scrolling, so the parent gets the same messages. The
      // code stays -1 for other keys, which are swallowed. Since w may be gone after the call,
      // nothing may use it below.
      if (code >= 0) UserScroll(*w, code, 0);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK UpDownProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window *w = Peek(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_PAINT: return PaintBuiltin(hwnd);
    case WM_CREATE: {
      // Windows' default range runs from 100 down to 0.
      w->minPos = 100;
      w->maxPos = 0;
      w->pos = 0;
      // Takes the last but one of the parent's children, which counts on the new up-down already
      // being the last entry.
      if ((w->style & UDS_AUTOBUDDY) && w->parent)
        if (Window *p = Peek(w->parent); p && p->children.size() >= 2) w->buddy = p->children[p->children.size() - 2];
      return 0;
    }
    case UDM_SETRANGE:
      // The low word is the upper end and the high word the lower one, the reverse of the
      // trackbar's order.
      w->maxPos = SHORT(LOWORD(lParam));
      w->minPos = SHORT(HIWORD(lParam));
      w->pos = Clamp(*w, w->pos);
      return 0;
    case UDM_GETRANGE: return MAKELRESULT(WORD(SHORT(w->maxPos)), WORD(SHORT(w->minPos)));
    case UDM_SETRANGE32:
      w->minPos = int(INT_PTR(wParam));
      w->maxPos = int(lParam);
      w->pos = Clamp(*w, w->pos);
      return 0;
    case UDM_GETRANGE32:
      if (wParam) *reinterpret_cast<int *>(wParam) = w->minPos;
      if (lParam) *reinterpret_cast<int *>(lParam) = w->maxPos;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      int old = w->pos;
      w->pos = Clamp(*w, msg == UDM_SETPOS ? SHORT(LOWORD(lParam)) : int(lParam));
      SetBuddyInt(*w);
      return old;
    }
    case UDM_GETPOS: return MAKELRESULT(WORD(SHORT(w->pos)), 0);
    case UDM_GETPOS32:
      if (lParam) *reinterpret_cast<BOOL *>(lParam) = FALSE;
      return w->pos;
    case UDM_SETBUDDY: {
      HWND old = w->buddy;
      w->buddy = reinterpret_cast<HWND>(wParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(w->buddy);
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool UserScroll(Window &w, int code, int pos) {
  HWND h = w.handle;
  switch (w.cls->builtin) {
    case Builtin::Trackbar: {
      int to = w.pos;
      switch (code) {
        case TB_LINEUP: to -= w.lineSize; break;
        case TB_LINEDOWN: to += w.lineSize; break;
        case TB_PAGEUP: to -= w.pageSize; break;
        case TB_PAGEDOWN: to += w.pageSize; break;
        case TB_THUMBPOSITION:
        case TB_THUMBTRACK: to = pos; break;
        case TB_TOP: to = std::min(w.minPos, w.maxPos); break;
        case TB_BOTTOM: to = std::max(w.minPos, w.maxPos); break;
        default: return false;
      }
      // Clamped before the parent hears of it: from 95 a page of 20 leads to 115 and ends at 100.
      // The parent is told even when the position did not change.
      w.pos = Clamp(w, to);
      w.invalid = true;
      bool vertical = TrackbarVertical(w);
      bool thumb = code == TB_THUMBPOSITION || code == TB_THUMBTRACK;
      ScrollParent(w, vertical, code, thumb ? w.pos : 0);
      // The parent may have destroyed the control in the first message, so the handle is looked up
      // and w is not used again.
      if (Window *again = Peek(h)) ScrollParent(*again, vertical, TB_ENDTRACK, 0);
      return true;
    }
    case Builtin::ScrollBar: {
      // SB_ENDSCROLL lies just above SB_BOTTOM and is refused here, because this function sends it
      // by itself after the caller's code.
      if (code < SB_LINEUP || code > SB_BOTTOM) return false;
      bool vertical = (w.style & SBS_VERT) != 0;
      bool thumb = code == SB_THUMBPOSITION || code == SB_THUMBTRACK;
      // The bar itself does not move: the parent sets the position it wants.
      ScrollParent(w, vertical, code, thumb ? pos : 0);
      if (Window *again = Peek(h)) ScrollParent(*again, vertical, SB_ENDSCROLL, 0);
      return true;
    }
    case Builtin::UpDown: return code == SB_LINEUP ? UserSpin(w, 1) : code == SB_LINEDOWN ? UserSpin(w, -1) : false;
    default: return false;
  }
}

bool UserSpin(Window &w, int delta) {
  if (w.cls->builtin != Builtin::UpDown || delta == 0) return false;
  HWND h = w.handle;
  int clicks = std::min(std::abs(delta), 1000);
  for (int k = 0; k < clicks; ++k) {
    Window *u = Peek(h);
    // The first click is free and each later one must pass CountStep, so a long spin can be cut
    // short, on top of the limit of 1000 clicks.
    if (!u || (k > 0 && !CountStep())) return false;
    // The up arrow moves towards the upper end of the range, whichever way round it is.
    int step = (u->maxPos >= u->minPos ? 1 : -1) * (delta > 0 ? 1 : -1);
    NMUPDOWN nm = {};
    nm.iPos = u->pos;
    nm.iDelta = step;
    // A non-zero answer refuses this click only; the loop goes on to the next. The parent may also
    // change iDelta, which is why the new position is worked out from nm and not from step.
    if (NotifyParent(*u, UDN_DELTAPOS, &nm.hdr)) continue;
    if (!(u = Peek(h))) return false;
    int to = u->pos + nm.iDelta;
    int lo = std::min(u->minPos, u->maxPos), hi = std::max(u->minPos, u->maxPos);
    // With a range of 0 to 10, a step up from 10 gives 11 and wraps to 0. Without UDS_WRAP the
    // clamp below keeps it at 10.
    if (u->style & UDS_WRAP) {
      if (to > hi) to = lo;
      else if (to < lo) to = hi;
    }
    u->pos = std::clamp(to, lo, hi);
    SetBuddyInt(*u);  // the buddy's EN_CHANGE runs the parent's code
    if (!(u = Peek(h))) return false;
    bool vertical = !UpDownHorizontal(*u);
    ScrollParent(*u, vertical, SB_THUMBPOSITION, u->pos);
    if ((u = Peek(h))) ScrollParent(*u, vertical, SB_ENDSCROLL, u->pos);
  }
  return true;
}

}  // namespace user
}  // namespace zrkv

using namespace zrkv::user;

ZRKV_BEGIN_API

int WINAPI SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  (void)redraw;
  if (bar == SB_CTL) {
    Window *w = Find(hwnd);
    if (!w) return 0;
    // The procedure returns the old position, which becomes this function's result. A result of 0
    // may therefore also mean failure.
    return int(Send(hwnd, SBM_SETPOS, WPARAM(pos), TRUE));
  }
  Window::Bar *b = StandardBar(hwnd, bar);
  if (!b) return 0;
  int old = b->pos;
  b->pos = std::clamp(pos, std::min(b->minPos, b->maxPos), std::max(b->minPos, b->maxPos));
  return old;
}

int WINAPI GetScrollPos(HWND hwnd, int bar) {
  if (bar == SB_CTL) {
    if (!Find(hwnd)) return 0;
    return int(Send(hwnd, SBM_GETPOS, 0, 0));
  }
  Window::Bar *b = StandardBar(hwnd, bar);
  return b ? b->pos : 0;
}

BOOL WINAPI SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
  (void)redraw;
  if (bar == SB_CTL) {
    if (!Find(hwnd)) return FALSE;
    Send(hwnd, SBM_SETRANGE, WPARAM(minPos), maxPos);
    return TRUE;
  }
  Window::Bar *b = StandardBar(hwnd, bar);
  if (!b) return FALSE;
  b->minPos = minPos;
  b->maxPos = maxPos;
  // A new range may leave the old position outside: 80 in a bar now set to 0 to 50 becomes 50. The
  // ends may come in either order.
  b->pos = std::clamp(b->pos, std::min(minPos, maxPos), std::max(minPos, maxPos));
  return TRUE;
}

BOOL WINAPI GetScrollRange(HWND hwnd, int bar, LPINT minPos, LPINT maxPos) {
  // Both pointers are required here, for a control as well as a standard bar, although
  // SBM_GETRANGE itself skips a null one. On failure neither is written by this function.
  if (!minPos || !maxPos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (bar == SB_CTL) {
    if (!Find(hwnd)) return FALSE;
    Send(hwnd, SBM_GETRANGE, reinterpret_cast<WPARAM>(minPos), reinterpret_cast<LPARAM>(maxPos));
    return TRUE;
  }
  Window::Bar *b = StandardBar(hwnd, bar);
  if (!b) return FALSE;
  *minPos = b->minPos;
  *maxPos = b->maxPos;
  return TRUE;
}

ZRKV_END_API
