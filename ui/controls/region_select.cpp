// The region-select control: a picture of the printer whose trays are regions; a click on a
// region or an arrow key selects one and tells the parent its 0-based index.
#include "control_state.h"
#include "preview_controls.h"

#include "module_api.h"

namespace {

using State = LockedControlState<RegionSelectState>;

// The handles start right behind the record in the same block, so this pointer holds only while
// the block is locked and until SetRegions reallocates it.
HRGN* Regions(RegionSelectState* s) { return reinterpret_cast<HRGN*>(s + 1); }

// Count drops to 0 with the handles, so no later call can delete them a second time, and the
// indices into the array are cleared because they would point at nothing. The block keeps its
// size.
void DeleteRegions(RegionSelectState* s) {
  HRGN* regions = Regions(s);
  for (DWORD i = 0; i < s->Count; ++i)
    if (regions[i]) DeleteObject(regions[i]);
  s->Count = 0;
  s->Selected = s->Pressed = s->Hot = 0;
}

// Replaces the regions; FALSE (no regions kept, the given ones deleted) when the block cannot
// grow. The block may move, so the lock is taken again here.
BOOL SetRegions(HWND hwnd, State& s, WPARAM count, const HRGN* given) {
  DeleteRegions(s.get());
  if (count == 0) return TRUE;
  if (!given) return FALSE;
  if (count > REGION_SELECT_MAX) {
    // Not a count any caller has; the array cannot be trusted that far.
    return FALSE;
  }
  // A locked block cannot move, so the lock is given up before it is resized. From here on s must
  // not be used, by the caller either: it may refer to the old place.
  s.Unlock();
  HGLOBAL block = reinterpret_cast<HGLOBAL>(GetWindowLongPtrW(hwnd, 0));
  // The size covers the record plus one handle per region: three regions in a 64-bit build add 24
  // bytes. On failure the old block stays valid with a Count of 0.
  HGLOBAL grown = GlobalReAlloc(block, sizeof(RegionSelectState) + count * sizeof(HRGN), GMEM_MOVEABLE | GMEM_ZEROINIT);
  if (!grown) {
    // The control takes the regions whatever happens: here that means deleting them.
    for (WPARAM i = 0; i < count; ++i)
      if (given[i]) DeleteObject(given[i]);
    return FALSE;
  }
  // The window must hold the new handle before the state is locked again, as the old one may have
  // gone with the move.
  SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(grown));
  State again(hwnd);
  if (!again) return FALSE;
  HRGN* regions = Regions(again.get());
  for (WPARAM i = 0; i < count; ++i) regions[i] = given[i];
  again->Count = DWORD(count);
  return TRUE;
}

// The 1-based index of the last region holding the point, 0 for none.
DWORD HitRegion(RegionSelectState* s, POINT pt) {
  // The loop has no early exit, so a later region wins where several overlap: if the first and the
  // third hold the point, the result is 3.
  DWORD hit = 0;
  HRGN* regions = Regions(s);
  for (DWORD i = 0; i < s->Count; ++i)
    if (regions[i] && PtInRegion(regions[i], pt.x, pt.y)) hit = i + 1;
  return hit;
}

// Index 0 is ruled out before 1 is subtracted, so "no region" can be passed in without reading
// outside the array.
bool InRegion(RegionSelectState* s, DWORD index, POINT pt) {
  return index >= 1 && index <= s->Count && Regions(s)[index - 1] && PtInRegion(Regions(s)[index - 1], pt.x, pt.y);
}

// Copies from the top left corner of the client. A 200 by 100 picture in a 150 by 120 client is
// cut to 150 by 100 with ownSize, and otherwise stretched to 150 by 120.
void Blit(HDC dc, const RECT& to, HDC like, HBITMAP bitmap, SIZE size, DWORD rop, bool ownSize) {
  HDC source = CreateCompatibleDC(like);
  if (!source) return;
  HGDIOBJ old = SelectObject(source, bitmap);
  if (ownSize) {
    const LONG w = size.cx < to.right ? size.cx : to.right, h = size.cy < to.bottom ? size.cy : to.bottom;
    BitBlt(dc, 0, 0, w, h, source, 0, 0, rop);
  } else {
    // The default stretch mode would AND dropped rows and columns into their neighbours; this one
    // just leaves them out.
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, 0, 0, to.right, to.bottom, source, 0, 0, size.cx, size.cy, rop);
  }
  SelectObject(source, old);
  DeleteDC(source);
}

void DrawBackground(HWND hwnd, HDC dc, const RegionSelectState* s, const RECT& client) {
  if (s->Theme) {
    // The tab body the page sits on, as tall as twice the sheet's client area so that its
    // gradient matches the page's.
    RECT body = {};
    HWND grandparent = GetParent(GetParent(hwnd));
    if (grandparent) GetClientRect(grandparent, &body);
    body.bottom *= 2;
    DrawControlTheme(s->Theme, dc, 10, 0, &body);
    return;
  }
  // Background 0 stands for the button face. Only a brush created here is deleted; the system
  // colour brush belongs to Windows.
  HBRUSH brush = s->Background ? CreateSolidBrush(s->Background) : nullptr;
  FillRect(dc, &client, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
  if (brush) DeleteObject(brush);
}

void DrawPicture(HDC dc, HDC screen, const RegionSelectState* s, const RECT& client) {
  const SIZE size = ControlPictureSize(&s->Picture);
  if (size.cx <= 0 || size.cy <= 0) return;
  BOOL owned = FALSE;
  HBITMAP picture = RenderControlPicture(screen, &s->Picture, s->Palette, &owned);
  if (!picture) return;
  const bool ownSize = (s->Style & RSS_OWN_SIZE) != 0;
  // Magenta is the transparent colour, so the picture goes on in two steps, a mask and then an
  // AND. Without a mask it is copied as an opaque rectangle.
  if (HBITMAP mask = MakeMagentaMask(screen, picture, size.cx, size.cy)) {
    WhitenMaskedPixels(screen, picture, mask, size.cx, size.cy);
    // These colours turn the mask's 0 bits black and its 1 bits white during the copy. MERGEPAINT
    // ORs the inverted mask in: the background survives under magenta and becomes white elsewhere.
    // The AND then leaves the background where the picture is white from the whitening, and the
    // picture's own pixels everywhere else.
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
    Blit(dc, client, screen, mask, size, MERGEPAINT, ownSize);
    Blit(dc, client, screen, picture, size, SRCAND, ownSize);
    DeleteObject(mask);
  } else {
    Blit(dc, client, screen, picture, size, SRCCOPY, ownSize);
  }
  if (owned) DeleteObject(picture);
}

// Without regions there is nothing to select, so even the focus frame is left out.
void DrawSelection(HDC dc, RegionSelectState* s, const RECT& client) {
  if (!s->Count) return;
  if (s->Focused && !(s->Style & RSS_NO_FOCUS_FRAME)) {
    RECT focus = {client.left + 2, client.top + 2, client.right - 1, client.bottom - 1};
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    SetTextColor(dc, RGB(0, 0, 0));
    DrawFocusRect(dc, &focus);
  }
  HRGN* regions = Regions(s);
  if (s->Selected >= 1 && s->Selected <= s->Count && regions[s->Selected - 1]) {
    if (HBRUSH checker = CreateCheckerBrush()) {
      SetTextColor(dc, RGB(0, 0, 0));
      SetBkColor(dc, RGB(255, 255, 255));
      // The brush is ANDed with the picture: its black pixels darken the selected region and its
      // white ones let the picture through.
      const int oldMix = SetROP2(dc, R2_MASKPEN);
      HGDIOBJ old = SelectObject(dc, checker);
      PaintRgn(dc, regions[s->Selected - 1]);
      SelectObject(dc, old);
      SetROP2(dc, oldMix);
      DeleteObject(checker);
    }
  }
  if (s->Hot >= 1 && s->Hot <= s->Count && regions[s->Hot - 1])
    FrameRgn(dc, regions[s->Hot - 1], static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), 2, 2);
}

// Everything is composed on a memory bitmap and copied to the screen in one go, which avoids
// flicker. If the bitmap cannot be made, nothing is drawn, but EndPaint still runs so that the
// paint request ends.
void Paint(HWND hwnd, RegionSelectState* s) {
  PAINTSTRUCT ps;
  HDC screen = BeginPaint(hwnd, &ps);
  if (!screen) return;
  RECT client = {};
  GetClientRect(hwnd, &client);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP surface = client.right > 0 && client.bottom > 0 ? CreateCompatibleBitmap(screen, client.right, client.bottom)
                                                          : nullptr;
  if (dc && surface) {
    HGDIOBJ oldSurface = SelectObject(dc, surface);
    BitBlt(dc, 0, 0, client.right, client.bottom, screen, 0, 0, SRCCOPY);
    DrawBackground(hwnd, dc, s, client);
    DrawPicture(dc, screen, s, client);
    DrawSelection(dc, s, client);
    HPALETTE oldPalette = s->Palette ? SelectPalette(screen, s->Palette, FALSE) : nullptr;
    if (s->Palette) RealizePalette(screen);
    BitBlt(screen, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    if (oldPalette) SelectPalette(screen, oldPalette, FALSE);
    SelectObject(dc, oldSurface);
  }
  if (surface) DeleteObject(surface);
  if (dc) DeleteDC(dc);
  EndPaint(hwnd, &ps);
}

}  // namespace

ZRKV_EXPORT LRESULT CALLBACK RgnSelectWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // The state is created with the window's first own message, and a FALSE here makes window
    // creation fail. Messages that arrive while there is no state get default handling below.
    if (!CreateControlState(hwnd, sizeof(RegionSelectState))) return FALSE;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  State s(hwnd);
  if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_NCDESTROY:
      DeleteRegions(s.get());
      ReleaseControlPicture(&s->Picture);
      if (s->Palette) DeleteObject(s->Palette);
      CloseControlTheme(&s->Theme);
      // The handles in the record are released first, since they are lost with the block. The slot
      // is zeroed after the free so that a later message finds no state.
      s.Unlock();
      GlobalFree(reinterpret_cast<HGLOBAL>(GetWindowLongPtrW(hwnd, 0)));
      SetWindowLongPtrW(hwnd, 0, 0);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_CREATE:
      s->Style = DWORD(GetWindowLongW(hwnd, GWL_STYLE));
      s->Theme = OpenControlTheme(hwnd, TEXT("Tab"));
      return 0;
    case WM_PAINT:
      Paint(hwnd, s.get());
      return 0;
    // Without this a dialog would use the arrow keys to move between its controls.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case RSCM_SETREGIONS: {
      const BOOL ok = SetRegions(hwnd, s, wParam, reinterpret_cast<const HRGN*>(lParam));
      InvalidateRect(hwnd, nullptr, TRUE);
      return ok;
    }
    case RSCM_SETBITMAP:
      // The palette was built from the old picture, so it goes with it. The new one is NULL for a
      // bitmap handle, and painting then skips the palette steps.
      if (s->Palette) DeleteObject(s->Palette);
      SetControlPicture(&s->Picture, reinterpret_cast<HMODULE>(wParam), lParam);
      s->Palette = BuildPicturePalette(&s->Picture, nullptr);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case RSCM_SETBKCOLOR:
      s->Background = COLORREF(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case RSCM_SELECT:
      // wParam is 0-based and Selected 1-based. With three regions, 2 selects the third, while 5
      // is out of range and falls back to the first. The parent is not notified.
      s->Selected = wParam < s->Count ? DWORD(wParam) + 1 : (s->Count ? 1 : 0);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case RSCM_SETSTYLE:
      if (wParam != 1) return 255;
      // Only the two low bits can change: 2 sets RSS_OWN_SIZE, 1 clears it and so stretches the
      // picture, and 0 leaves the style alone. State and window style are changed together, as the
      // state read the window's only at creation.
      if (lParam & 0x0003) {
        s->Style = (s->Style & ~DWORD(0x0003)) | (DWORD(lParam) & 0x0003);
        SetWindowLongW(hwnd, GWL_STYLE, LONG((DWORD(GetWindowLongW(hwnd, GWL_STYLE)) & ~DWORD(0x0003)) |
                                             (DWORD(lParam) & 0x0003)));
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case WM_KEYUP: {
      if (!s->Count) return 0;
      // The selection wraps at both ends: with four regions, left from 1 gives 4 and right from 4
      // gives 1. With none selected, left takes the last and right the first.
      if (wParam == VK_LEFT || wParam == VK_UP)
        s->Selected = s->Selected > 1 ? s->Selected - 1 : s->Count;
      else if (wParam == VK_RIGHT || wParam == VK_DOWN)
        s->Selected = s->Selected < s->Count ? s->Selected + 1 : 1;
      else
        return 0;
      const DWORD index = s->Selected - 1;
      // The index is saved and the lock released before the parent is told, because the parent may
      // send messages back that change or move the state.
      s.Unlock();
      NotifyParent(hwnd, LPARAM(index));
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      s->Pressed = 0;
      const DWORD hit = HitRegion(s.get(), MousePoint(lParam));
      if (!hit) return 0;
      s->Pressed = s->Hot = hit;
      const bool focused = s->Focused != 0;
      s.Unlock();
      // SetFocus sends WM_SETFOCUS back to this procedure, which repaints, so an explicit repaint
      // is needed only when the control already has the focus.
      if (!focused)
        SetFocus(hwnd);
      else
        InvalidateRect(hwnd, nullptr, TRUE);
      SetCapture(hwnd);
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (!s->Pressed) return 0;
      // While the button is down only the pressed region can be hot: dragging off it removes the
      // frame, dragging back restores it, and other regions do not react.
      const DWORD hot = InRegion(s.get(), s->Pressed, MousePoint(lParam)) ? s->Pressed : 0;
      if (hot != s->Hot) {
        s->Hot = hot;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      const bool pressed = s->Pressed != 0;
      // The button must come up over the region it went down on; released elsewhere, the old
      // selection stays and the parent hears nothing.
      const bool chosen = s->Hot && InRegion(s.get(), s->Hot, MousePoint(lParam));
      if (chosen) s->Selected = s->Hot;
      // With nothing selected this wraps around, but the value is used only when a region was
      // chosen, and Selected is then at least 1.
      const DWORD index = s->Selected - 1;
      s->Hot = s->Pressed = 0;
      s.Unlock();
      if (chosen) NotifyParent(hwnd, LPARAM(index));
      if (pressed) {
        InvalidateRect(hwnd, nullptr, TRUE);
        ReleaseCapture();
      }
      return 0;
    }
    case WM_SETFOCUS:
      s->Focused = 1;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_KILLFOCUS:
      s->Focused = 0;
      // Losing the focus abandons a click in progress, so the button coming up later selects
      // nothing.
      s->Pressed = s->Hot = 0;
      if (!(s->Style & RSS_NO_FOCUS_FRAME)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_QUERYNEWPALETTE: {
      if (!s->Palette) return 0;
      HDC dc = GetDC(hwnd);
      if (!dc) return 0;
      HPALETTE old = SelectPalette(dc, s->Palette, FALSE);
      const UINT changed = RealizePalette(dc);
      if (old) SelectPalette(dc, old, FALSE);
      ReleaseDC(hwnd, dc);
      // A repaint is needed only if realizing the palette changed system entries; an error is
      // reported as 0, the same as no change.
      if (changed && changed != GDI_ERROR) InvalidateRect(hwnd, nullptr, TRUE);
      return changed == GDI_ERROR ? 0 : LRESULT(changed);
    }
    case WM_THEMECHANGED:
      CloseControlTheme(&s->Theme);
      s->Theme = OpenControlTheme(hwnd, TEXT("Tab"));
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    default:
      break;
  }
  // Default handling can send further messages to this window, so it runs with the state unlocked.
  s.Unlock();
  return DefWindowProcW(hwnd, message, wParam, lParam);
}
