// The bitmap control: a picture with an optional caption, and with the button styles a picture
// button with a checked state. Magenta pixels of the picture are transparent.
#include "control_state.h"
#include "preview_controls.h"

#include "module_api.h"

namespace {

using State = LockedControlState<BitmapControlState>;

// This counts the terminating null, so at most 63 characters are used. Measuring and drawing share
// the limit and therefore see the same text.
constexpr int kCaptionChars = 64;
constexpr DWORD kEmbossRop = 0x00B8074A;   // pattern where the mask is 0, the screen elsewhere
constexpr DWORD kOverlayRop = 0x00990066;  // the screen inverted where the mask is 0

// A negative amount shrinks the rectangle.
RECT Grown(RECT r, int by) {
  InflateRect(&r, by, by);
  return r;
}

// The window text and its size in the parent dialog's font; 0 by 0 without text.
SIZE MeasureCaption(HWND hwnd, LPWSTR text, int chars) {
  // Emptied first, so that a failed read counts as no text.
  text[0] = 0;
  GetWindowTextW(hwnd, text, chars);
  SIZE size = {0, 0};
  if (!text[0]) return size;
  HDC dc = GetDC(hwnd);
  if (!dc) return size;
  // DrawCaption picks its font the same way; if the two differed, the measured rectangle would not
  // match the drawn text.
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(GetParent(hwnd), WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
  if (old) SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size;
}

// One axis of the layout: where the picture starts, given the space [lo, hi), the placement
// (0 span, 1 start, 2 centre, 3 end), the picture's length and the caption before (1) or after
// (3) it.
void PlaceAxis(LONG lo, LONG hi, DWORD place, LONG length, DWORD captionSide, LONG captionLength, LONG* start,
               LONG* end) {
  const LONG room = hi - lo;
  // In a room of [0, 100) with a picture of 20 and a caption of 30, placement 1 with the caption
  // before gives 31 to 51, and placement 3 with the caption after gives 49 to 69; the extra 1 is
  // the gap. Centring ignores the caption, and a picture longer than its room starts before lo,
  // which Layout then cuts.
  switch (place) {
    case 0:
      *start = lo;
      *end = hi;
      return;
    case 1:
      *start = lo + (captionSide == 1 ? captionLength + 1 : 0);
      break;
    case 2:
      *start = lo + (room - length) / 2;
      break;
    default:
      *start = hi - length - (captionSide == 3 ? captionLength + 1 : 0);
      break;
  }
  *end = *start + length;
}

// Works out every rectangle that painting and mouse hits rely on. The style, the theme and the
// picture must be stored in the state first, so the message handlers call this after changing
// them. The picture is placed and cut to the room, and the face, frame, focus and caption
// rectangles are then derived from the cut one.
void Layout(HWND hwnd, BitmapControlState* s) {
  RECT client = {};
  GetClientRect(hwnd, &client);
  const DWORD style = s->Style;
  // Room kept free around the picture for the face. The unthemed 2 matches the two one-pixel edges
  // that DrawFace draws; a theme needs 5, so gaining or losing one calls for a new layout.
  const int faceInset = (style & BMS_FACE) ? (s->Theme ? 5 : 2) : 0;
  const int inset = faceInset + ((style & BMS_FRAME) ? 1 : 0);
  RECT room = client;
  InflateRect(&room, -inset, -inset);

  SIZE picture = ControlPictureSize(&s->Picture);
  // Without a usable picture, a size of 2 by 2 keeps the placement from collapsing to nothing.
  if (picture.cx <= 0 || picture.cy <= 0) picture = {2, 2};

  WCHAR text[kCaptionChars];
  const SIZE caption = MeasureCaption(hwnd, text, kCaptionChars);
  const DWORD row = (style & BMS_CAPTION_ROW) >> 4;     // 1 above, 2 level, 3 below
  const DWORD column = (style & BMS_CAPTION_COLUMN) >> 6;  // 1 left, 2 centred, 3 right
  // One of the two style fields is enough to ask for a caption; the other axis is then centred on
  // the picture.
  const bool hasCaption = (row || column) && text[0];
  s->CaptionPosition = hasCaption ? (style & (BMS_CAPTION_ROW | BMS_CAPTION_COLUMN)) : 0;

  RECT& p = s->PictureRect;
  PlaceAxis(room.left, room.right, (style & BMS_HPLACE_MASK) >> 2, picture.cx, hasCaption ? column : 0, caption.cx,
            &p.left, &p.right);
  PlaceAxis(room.top, room.bottom, style & BMS_VPLACE_MASK, picture.cy, hasCaption ? row : 0, caption.cy, &p.top,
            &p.bottom);

  // A picture larger than its room is cut to it; the cut part is skipped through the origin.
  s->PictureOrigin = {0, 0};
  // With a room of 10 to 50 and a centred picture 60 wide, the picture would run from 0 to 60. The
  // left edge moves to 10, the origin becomes 10, the right edge is cut to 50, and the extent
  // comes out as 40.
  if (p.left < room.left) s->PictureOrigin.x = room.left - p.left, p.left = room.left;
  if (p.top < room.top) s->PictureOrigin.y = room.top - p.top, p.top = room.top;
  if (p.right > room.right) p.right = room.right;
  if (p.bottom > room.bottom) p.bottom = room.bottom;
  // The extent is the smaller of the visible rectangle and what is left of the picture. With
  // placement 0 the rectangle can be larger than the picture, and copying its full size would read
  // past the bitmap.
  s->PictureExtent = {p.right - p.left < picture.cx - s->PictureOrigin.x ? p.right - p.left
                                                                         : picture.cx - s->PictureOrigin.x,
                      p.bottom - p.top < picture.cy - s->PictureOrigin.y ? p.bottom - p.top
                                                                         : picture.cy - s->PictureOrigin.y};
  // A control smaller than its insets gives negative sizes; at 0, DrawPicture draws nothing.
  if (s->PictureExtent.cx < 0) s->PictureExtent.cx = 0;
  if (s->PictureExtent.cy < 0) s->PictureExtent.cy = 0;

  s->FaceRect = Grown(p, faceInset);
  s->FrameRect = Grown(p, 1);
  s->FocusRect = (style & BMS_FACE) ? Grown(s->FaceRect, -4) : Grown(p, -1);

  RECT c = {0, 0, 0, 0};
  if (hasCaption) {
    switch (row) {
      // The gap of one pixel on each side is the same one PlaceAxis left beside the picture; the
      // two have to change together.
      case 1: c.bottom = p.top - 1, c.top = c.bottom - caption.cy; break;
      case 3: c.top = p.bottom + 1, c.bottom = c.top + caption.cy; break;
      default: c.top = p.top + (p.bottom - p.top - caption.cy) / 2, c.bottom = c.top + caption.cy; break;
    }
    switch (column) {
      case 1: c.right = p.left - 1, c.left = c.right - caption.cx; break;
      case 3: c.left = p.right + 1, c.right = c.left + caption.cx; break;
      default: c.left = p.left + (p.right - p.left - caption.cx) / 2, c.right = c.left + caption.cx; break;
    }
    // The caption is cut to the room, so it cannot run over the face's edges; with no overlap the
    // rectangle becomes empty.
    IntersectRect(&c, &c, &room);
  }
  s->CaptionRect = c;
}

// One-pixel edges along r: top and left in one system colour, bottom and right in another
// (-1: none).
void Edges(HDC dc, RECT r, int topLeft, int bottomRight) {
  if (r.right - r.left < 1 || r.bottom - r.top < 1) return;
  if (topLeft >= 0) {
    // System colour brushes belong to the system and are not deleted.
    HBRUSH b = GetSysColorBrush(topLeft);
    RECT top = {r.left, r.top, r.right, r.top + 1}, left = {r.left, r.top, r.left + 1, r.bottom};
    FillRect(dc, &top, b);
    FillRect(dc, &left, b);
  }
  // Drawn second, so the top-right and bottom-left corner pixels take this colour.
  if (bottomRight >= 0) {
    HBRUSH b = GetSysColorBrush(bottomRight);
    RECT bottom = {r.left, r.bottom - 1, r.right, r.bottom}, right = {r.right - 1, r.top, r.right, r.bottom};
    FillRect(dc, &bottom, b);
    FillRect(dc, &right, b);
  }
}

void DrawFace(HDC dc, const BitmapControlState* s) {
  const bool down = s->Checked || s->Pressed;
  if (s->Theme) {
    int state = 1;
    // Pressed wins over everything else. A checked button shows the pressed state 3 too, even when
    // inactive, but under the mouse it changes to the hot state 2.
    if (s->Pressed)
      state = 3;
    else if (s->Inactive)
      state = s->Checked ? 3 : 4;
    else if (!s->Hot)
      state = s->Checked ? 3 : 1;
    else
      state = 2;
    DrawControlTheme(s->Theme, dc, 1, state, &s->FaceRect);
    return;
  }
  if (s->Checked) {
    HBRUSH checker = CreateCheckerBrush();
    // These two colours matter to the fill only if the brush is a monochrome pattern, which GDI
    // colours from the text and background colours.
    SetTextColor(dc, GetSysColor(COLOR_BTNFACE));
    SetBkColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    if (checker) {
      FillRect(dc, &s->FaceRect, checker);
      DeleteObject(checker);
    }
  } else {
    FillRect(dc, &s->FaceRect, GetSysColorBrush(COLOR_BTNFACE));
  }
  const RECT inner = Grown(s->FaceRect, -1);
  if (!(s->Style & BMS_FRAME)) {
    if (!down) {
      Edges(dc, s->FaceRect, COLOR_BTNFACE, COLOR_WINDOWFRAME);
      Edges(dc, inner, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
    } else {
      Edges(dc, s->FaceRect, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
      Edges(dc, inner, COLOR_WINDOWFRAME, COLOR_BTNFACE);
    }
  } else if (!down) {
    Edges(dc, s->FaceRect, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
    Edges(dc, inner, -1, COLOR_BTNSHADOW);
  } else {
    Edges(dc, s->FaceRect, COLOR_BTNSHADOW, -1);
  }
}

// Blits part of a bitmap (through a DC of its own) onto dc.
void Blit(HDC dc, int x, int y, SIZE extent, HDC like, HBITMAP bitmap, POINT origin, DWORD rop) {
  HDC source = CreateCompatibleDC(like);
  if (!source) return;
  HGDIOBJ old = SelectObject(source, bitmap);
  BitBlt(dc, x, y, extent.cx, extent.cy, source, origin.x, origin.y, rop);
  // The bitmap has to be out of the DC before its owner deletes it, because GDI does not delete a
  // selected bitmap.
  SelectObject(source, old);
  DeleteDC(source);
}

// Renders the picture to a bitmap, makes a mask of its magenta pixels and then draws in one of
// three ways: embossed from the mask alone when inactive, transparent through mask and picture, or
// as a plain copy. If no mask can be made, an inactive picture is not drawn and an active one is
// copied whole.
void DrawPicture(HDC dc, HDC screen, const BitmapControlState* s) {
  const SIZE size = ControlPictureSize(&s->Picture);
  if (size.cx <= 0 || size.cy <= 0 || s->PictureExtent.cx <= 0 || s->PictureExtent.cy <= 0) return;
  BOOL owned = FALSE;
  // The owned flag tells whether the bitmap was made for this call; only then is it deleted at the
  // end.
  HBITMAP picture = RenderControlPicture(screen, &s->Picture, s->Palette, &owned);
  if (!picture) return;
  HBITMAP mask = MakeMagentaMask(screen, picture, size.cx, size.cy);
  // Monochrome pictures are copied as they are, without transparency. The depth comes from the DIB
  // header if there is one, otherwise from the bitmap object.
  const bool monochrome = s->Picture.Header ? s->Picture.Header->biBitCount == 1 : [&] {
    BITMAP bm = {};
    return GetObjectW(s->Picture.Handle, sizeof bm, &bm) && bm.bmBitsPixel == 1;
  }();
  // A held or checked button moves its picture one pixel right and down.
  const int shift = ((s->Style & BMS_BUTTON) && (s->Checked || s->Pressed)) ? 1 : 0;
  const int x = s->PictureRect.left + shift, y = s->PictureRect.top + shift;
  // Masks become colours through these: 1 (magenta) white, 0 (the picture's shape) black.
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkColor(dc, RGB(255, 255, 255));
  if (s->Inactive) {
    if (mask) {
      HGDIOBJ old = SelectObject(dc, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
      // The highlight goes down first, one pixel right and below, and the grey shape is drawn over
      // it; in the other order the highlight would cover the grey.
      Blit(dc, x + 1, y + 1, s->PictureExtent, screen, mask, s->PictureOrigin, kEmbossRop);
      SelectObject(dc, GetSysColorBrush(COLOR_GRAYTEXT));
      Blit(dc, x, y, s->PictureExtent, screen, mask, s->PictureOrigin, kEmbossRop);
      SelectObject(dc, old);
    }
  } else if (mask && !monochrome && !(s->Style & BMS_OPAQUE)) {
    // Two steps give transparency. In the shape the mask is black, so MERGEPAINT turns the surface
    // white and SRCAND then leaves the picture's colour. In the magenta part the mask is white,
    // which keeps the surface, and the picture must be white there so that SRCAND keeps it too.
    WhitenMaskedPixels(screen, picture, mask, size.cx, size.cy);
    Blit(dc, x, y, s->PictureExtent, screen, mask, s->PictureOrigin, MERGEPAINT);
    Blit(dc, x, y, s->PictureExtent, screen, picture, s->PictureOrigin, SRCAND);
  } else {
    Blit(dc, x, y, s->PictureExtent, screen, picture, s->PictureOrigin, SRCCOPY);
  }
  // This inverts what is already on the surface, so it must come after the picture.
  if ((s->Style & BMS_CHECKED_OVERLAY) && s->Checked && mask)
    Blit(dc, x, y, s->PictureExtent, screen, mask, s->PictureOrigin, kOverlayRop);
  if (mask) DeleteObject(mask);
  if (owned) DeleteObject(picture);
}

void DrawCaption(HWND hwnd, HDC dc, const BitmapControlState* s) {
  if (!s->CaptionPosition) return;
  WCHAR text[kCaptionChars] = {};
  GetWindowTextW(hwnd, text, kCaptionChars);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(GetParent(hwnd), WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  // The rectangle comes from the last Layout while the text is read again at each paint, so
  // clipping keeps changed text within its old place.
  ExtTextOutW(dc, s->CaptionRect.left, s->CaptionRect.top, ETO_CLIPPED, &s->CaptionRect, text, UINT(lstrlenW(text)),
              nullptr);
  if (old) SelectObject(dc, old);
}

// Everything is composed on a memory surface and copied to the screen once, which avoids flicker.
// The order is background, face, frame, picture, focus and caption, each drawn over the ones
// before.
void Paint(HWND hwnd, BitmapControlState* s) {
  PAINTSTRUCT ps;
  HDC screen = BeginPaint(hwnd, &ps);
  if (!screen) return;
  // Read again at each paint, so a changed drawing style shows at the next one, while the
  // placement bits count only when Layout runs again.
  s->Style = DWORD(GetWindowLongW(hwnd, GWL_STYLE));
  RECT client = {};
  GetClientRect(hwnd, &client);
  HDC dc = CreateCompatibleDC(screen);
  // An empty client area gets no surface; the drawing is skipped, but EndPaint still has to match
  // BeginPaint.
  HBITMAP surface = client.right > 0 && client.bottom > 0 ? CreateCompatibleBitmap(screen, client.right, client.bottom)
                                                          : nullptr;
  if (dc && surface) {
    HGDIOBJ oldSurface = SelectObject(dc, surface);
    // What the parent drew shows wherever the control draws nothing.
    BitBlt(dc, 0, 0, client.right, client.bottom, screen, 0, 0, SRCCOPY);
    if (s->Style & BMS_FACE) DrawFace(dc, s);
    if ((s->Style & BMS_FRAME) && !s->Theme) FrameRect(dc, &s->FrameRect, GetSysColorBrush(COLOR_WINDOWFRAME));
    DrawPicture(dc, screen, s);
    if ((s->Style & BMS_FOCUS) && s->Focused && !s->Inactive) {
      SetTextColor(dc, RGB(0, 0, 0));
      SetBkColor(dc, RGB(255, 255, 255));
      // DrawFocusRect inverts pixels, so the face and the picture have to be there already.
      DrawFocusRect(dc, &s->FocusRect);
    }
    DrawCaption(hwnd, dc, s);
    // The palette has to be selected and realized on the screen before the copy, so that the
    // colours are matched to it.
    HPALETTE oldPalette = s->Palette ? SelectPalette(screen, s->Palette, FALSE) : nullptr;
    if (s->Palette) RealizePalette(screen);
    BitBlt(screen, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    if (oldPalette) SelectPalette(screen, oldPalette, FALSE);
    // Taking the surface out of the DC allows it to be deleted below.
    SelectObject(dc, oldSurface);
  }
  if (surface) DeleteObject(surface);
  if (dc) DeleteDC(dc);
  EndPaint(hwnd, &ps);
}

// The control's area repainted in its parent too: a face or focus change shows around it.
void RepaintInParent(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, TRUE);
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  RECT r = {};
  GetClientRect(hwnd, &r);
  // Turns the client rectangle into the parent's coordinates, which InvalidateRect expects for the
  // parent.
  MapWindowPoints(hwnd, parent, reinterpret_cast<POINT*>(&r), 2);
  InvalidateRect(parent, &r, TRUE);
}

// The gate for mouse, focus and keyboard handling: without BMS_BUTTON, or while inactive, the
// control is just a picture.
bool ActiveButton(const BitmapControlState* s) { return (s->Style & BMS_BUTTON) && !s->Inactive; }

}  // namespace

// Each message locks the control's state through s. Handlers give the lock up before SetFocus,
// ReleaseCapture, notifying the parent or the default procedure, because those can lead back into
// this procedure; s must not be used after that.
ZRKV_EXPORT LRESULT CALLBACK MemBmpWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // Returning FALSE here makes the creation of the window fail, so no window exists without its
    // state.
    if (!CreateControlState(hwnd, sizeof(BitmapControlState))) return FALSE;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  State s(hwnd);
  // Messages that arrive before WM_NCCREATE or after the state was freed have no state and get the
  // default handling.
  if (!s) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_NCDESTROY: {
      ReleaseControlPicture(&s->Picture);
      if (s->Palette) DeleteObject(s->Palette);
      CloseControlTheme(&s->Theme);
      // The resources are released while the state is still locked, then it is unlocked and freed.
      // Clearing the window's slot afterwards keeps later messages from finding the freed handle.
      s.Unlock();
      GlobalFree(reinterpret_cast<HGLOBAL>(GetWindowLongPtrW(hwnd, 0)));
      SetWindowLongPtrW(hwnd, 0, 0);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    case WM_CREATE:
      s->Style = DWORD(GetWindowLongW(hwnd, GWL_STYLE));
      s->Theme = OpenControlTheme(hwnd, TEXT("Button"));
      Layout(hwnd, s.get());
      return 0;
    case WM_PAINT:
      Paint(hwnd, s.get());
      return 0;
    case BMCM_SETBITMAP: {
      // The palette belongs to the previous picture, so it goes first, and the new one can only be
      // built once the new picture is set. The layout follows because the picture's size may
      // differ.
      if (s->Palette) DeleteObject(s->Palette);
      s->Palette = nullptr;
      SetControlPicture(&s->Picture, reinterpret_cast<HMODULE>(wParam), lParam);
      s->Palette = BuildPicturePalette(&s->Picture, (s->Style & BMS_ADJUST_COLOURS) ? &s->Adjustment : nullptr);
      Layout(hwnd, s.get());
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case BMCM_SETCHECK:
      // Nothing else changes the checked state: a click only notifies the parent, which has to
      // send this message to check or uncheck the button. With lParam 0 there is no repaint.
      s->Checked = DWORD(wParam);
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case BMCM_GETCHECK: return LRESULT(s->Checked);
    case BMCM_QUERY: return 1;
    case BMCM_SETINACTIVE:
      s->Inactive = DWORD(wParam);
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case BMCM_SETADJUST:
      // The values are copied, but they show only after the next BMCM_SETBITMAP, which builds the
      // palette from them, and only with BMS_ADJUST_COLOURS.
      if (lParam) s->Adjustment = *reinterpret_cast<const ColorAdjustment*>(lParam);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (ActiveButton(s.get())) {
        s->Focused = message == WM_SETFOCUS;
        // Losing the focus in the middle of a press drops it, so releasing the mouse afterwards is
        // no click.
        if (message == WM_KILLFOCUS) s->Pressed = s->Armed = 0;
        RepaintInParent(hwnd);
      }
      return 0;
    case WM_LBUTTONDOWN: {
      const POINT pt = MousePoint(lParam);
      if (ActiveButton(s.get()) && PtInRect(&s->PictureRect, pt)) {
        s->Pressed = s->Armed = 1;
        // Read before the unlock, because the state cannot be reached after it.
        const bool focused = s->Focused != 0;
        s.Unlock();
        // Taking the focus already repaints through WM_SETFOCUS; a button that has it needs its
        // own repaint to show the press.
        if (!focused)
          SetFocus(hwnd);
        else
          InvalidateRect(hwnd, nullptr, TRUE);
        // The capture brings the button-up message here even when the mouse is released outside
        // the control.
        SetCapture(hwnd);
      }
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (ActiveButton(s.get()) && !s->Hot) {
        const LateFunctions* late = InterfaceLateFunctions();
        // Without TrackMouseEvent no WM_MOUSELEAVE would come to end the hot state, so it is never
        // entered. While Hot is set, further moves do not ask for tracking again.
        if (late->TrackMouseEvent) {
          TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, hwnd, 0};
          reinterpret_cast<BOOL(WINAPI*)(LPTRACKMOUSEEVENT)>(reinterpret_cast<void*>(late->TrackMouseEvent))(&track);
          s->Hot = 1;
          InvalidateRect(hwnd, nullptr, TRUE);
        }
      }
      // Armed lasts for the whole press, while Pressed follows the pointer: dragging off the
      // picture raises the button and dragging back lowers it, with a repaint only on a change.
      if (s->Armed && s->Focused) {
        const POINT pt = MousePoint(lParam);
        const DWORD inside = PtInRect(&s->PictureRect, pt) ? 1 : 0;
        if (inside != s->Pressed) {
          s->Pressed = inside;
          InvalidateRect(hwnd, nullptr, TRUE);
        }
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      if (!s->Armed) return 0;
      const POINT pt = MousePoint(lParam);
      // Decided before the flags are cleared. A release counts as a click only over the picture,
      // with the focus still here.
      const bool click = ActiveButton(s.get()) && s->Focused && PtInRect(&s->PictureRect, pt);
      s->Pressed = s->Armed = 0;
      s.Unlock();
      ReleaseCapture();
      InvalidateRect(hwnd, nullptr, TRUE);
      // The parent is told last, after the state is settled and unlocked, since its handler may
      // send messages back.
      if (click) NotifyParent(hwnd, BMCN_CLICKED);
      return 0;
    }
    case WM_KEYUP:
      // The space bar clicks on release and does not show a pressed state.
      if (wParam == VK_SPACE && ActiveButton(s.get())) {
        s.Unlock();
        NotifyParent(hwnd, BMCN_CLICKED);
      }
      return 0;
    case WM_MOUSELEAVE:
      s->Hot = 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_QUERYNEWPALETTE: {
      if (!s->Palette) return 0;
      HDC dc = GetDC(hwnd);
      if (!dc) return 0;
      HPALETTE old = SelectPalette(dc, s->Palette, FALSE);
      const UINT changed = RealizePalette(dc);
      if (old) SelectPalette(dc, old, FALSE);
      ReleaseDC(hwnd, dc);
      // Repaints only when realizing the palette changed some entries; an error is returned as 0.
      if (changed && changed != GDI_ERROR) InvalidateRect(hwnd, nullptr, TRUE);
      return changed == GDI_ERROR ? 0 : LRESULT(changed);
    }
    case WM_THEMECHANGED: {
      const bool had = s->Theme != nullptr;
      // The old theme handle is no longer valid after a theme change, so it is closed and opened
      // again. The layout changes only when a theme appears or disappears, because only then does
      // the inset differ.
      CloseControlTheme(&s->Theme);
      s->Theme = OpenControlTheme(hwnd, TEXT("Button"));
      if (had != (s->Theme != nullptr)) Layout(hwnd, s.get());
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    default:
      break;
  }
  s.Unlock();
  return DefWindowProcW(hwnd, message, wParam, lParam);
}
