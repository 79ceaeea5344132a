// The watermark preview: one page with the watermark as it will print (font, size, angle,
// colour, frame style, preset position or offsets, or copies repeated over the page), scaled
// from points to the control and drawn off-screen before it is copied to the screen.
#include "control_state.h"
#include "preview_controls.h"

#include "module_api.h"

#include <vector>

namespace {

using State = LockedControlState<WatermarkPreviewState>;

// The sines of the whole degrees 0 to 90, times 10000 and rounded: the preview's rotations are
// integer arithmetic, so that the page looks the same wherever it is drawn.
constexpr short kSine[91] = {
    0,    175,  349,  523,  698,  872,  1045, 1219, 1392, 1564, 1736, 1908, 2079, 2250, 2419, 2588,
    2756, 2924, 3090, 3256, 3420, 3584, 3746, 3907, 4067, 4226, 4384, 4540, 4695, 4848, 5000, 5150,
    5299, 5446, 5592, 5736, 5878, 6018, 6157, 6293, 6428, 6561, 6691, 6820, 6947, 7071, 7193, 7314,
    7431, 7547, 7660, 7771, 7880, 7986, 8090, 8192, 8290, 8387, 8480, 8572, 8660, 8746, 8829, 8910,
    8988, 9063, 9135, 9205, 9272, 9336, 9397, 9455, 9511, 9563, 9613, 9659, 9703, 9744, 9781, 9816,
    9848, 9877, 9903, 9925, 9945, 9962, 9976, 9986, 9994, 9998, 10000,
};

constexpr int kBigSize = 221;  // points: above it the frames get wider lines and more room
// The most copies the repeat placement draws: enough for one narrow letter at the smallest size
// that shows text on a page filling a 600-pixel control (about 10000), and a bound when a
// degenerate font measures next to nothing.
constexpr int kMaxCopies = 32768;

// The remainder of a negative number is negative in C++, so 360 is added and the remainder taken
// again: -90 gives 270, and 725 gives 5.
int Reduce(int angle) { return ((angle % 360) + 360) % 360; }
// Uses cos(x) = sin(x + 90). The sum may pass 360, which WatermarkSine reduces again.
int Cosine(int degrees) { return WatermarkSine(Reduce(degrees) + 90); }

// Finds the root rounded down, one binary digit at a time, without floating point. For 25 the
// tried bits are 16, 4 and 1, r runs 16, 8, 5, and 5 is returned.
LONG IntegerSqrt(LONGLONG v) {
  if (v <= 0) return 0;
  // The bit starts at the highest power of four a LONGLONG can hold and must stay a power of four,
  // hence the shifts by two.
  LONGLONG r = 0, bit = LONGLONG(1) << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return LONG(r);
}

// The rotated bounding box of a w by h rectangle at the reduced angle's sine and cosine.
SIZE RotatedExtent(SIZE size, int s, int c) {
  // Both factors must be zero or positive, as Reduced delivers them. A box of 100 by 20 at 30
  // degrees (5000 and 8660) gives 96 by 67, cut down from 96.6 and 67.32. The products are 64-bit
  // so that large extents do not overflow.
  return {LONG((LONGLONG(size.cy) * s + LONGLONG(size.cx) * c) / 10000),
          LONG((LONGLONG(size.cx) * s + LONGLONG(size.cy) * c) / 10000)};
}

// The reduced angle f (0-90) of an angle and its sine and cosine.
void Reduced(int angle, int* s, int* c) {
  // Folds the angle into the first quadrant and so drops the signs: 120 and 300 both become 60,
  // and 200 becomes 20. That suits extents; code that needs a direction uses WatermarkSine and
  // Cosine.
  const int a = Reduce(angle);
  int f = a;
  if (a > 270)
    f = 360 - a;
  else if (a > 180)
    f = a - 180;
  else if (a > 90)
    f = 180 - a;
  *s = kSine[f];
  *c = kSine[90 - f];
}

// The scale is the number of points that 100 pixels stand for, so at scale 250 a length of 100
// points is 40 pixels. It must not be zero. Fractions are cut towards zero, for negative offsets
// as well.
int ToPixels(int points, int scale) { return int(LONGLONG(points) * 100 / scale); }

// The length of the text without reading past the state's buffer.
int TextLength(const WatermarkPreviewState* s) {
  int n = 0;
  while (n < WATERMARK_TEXT_CHARS - 1 && s->Text[n]) ++n;
  return n;
}

// A null text and a lone exclamation mark both leave the text empty, and DrawWatermark then draws
// neither text nor frame.
void SetText(WatermarkPreviewState* s, LPCWSTR text) {
  s->Text[0] = 0;
  if (!text) return;
  if (text[0] == TEXT('!') && text[1] == 0) return;
  int n = 0;
  // A text without its end mark is cut after 63 characters: nothing further is read.
  while (n < WATERMARK_TEXT_CHARS - 1 && text[n]) {
    s->Text[n] = text[n];
    ++n;
  }
  s->Text[n] = 0;
}

void SetColour(WatermarkPreviewState* s, COLORREF colour) {
  // An unchanged colour keeps the palette, so it need not be built again.
  if (colour == s->Colour) return;
  // The cached palette holds the old colour in its middle entry.
  if (s->Palette) DeleteObject(s->Palette);
  // The null makes the next Paint build a palette for the new colour.
  s->Palette = nullptr;
  s->Colour = colour;
}

// The one-colour palette of a palette device that cannot show the colour: the system palette
// with the colour in its middle entry, reserved for it.
HPALETTE MakeColourPalette(HDC dc, COLORREF colour) {
  // A null result tells the callers to draw with the plain colour. That is the case on a device
  // without a palette, and on one that already shows the colour exactly.
  if (!(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE)) return nullptr;
  if (GetNearestColor(dc, colour) == colour) return nullptr;
  int entries = GetDeviceCaps(dc, SIZEPALETTE);
  if (entries <= 0) return nullptr;
  if (entries > 256) entries = 256;
  // Has the layout of a LOGPALETTE, whose own declaration has room for one entry only. The cast
  // below depends on the order and the types of these members.
  struct {
    WORD Version;
    WORD Count;
    PALETTEENTRY Entries[256];
  } block = {0x300, WORD(entries), {}};
  GetSystemPaletteEntries(dc, 0, UINT(entries), block.Entries);
  // DrawWatermark picks the text colour by this same index, entries / 2, so the two must change
  // together. With 256 entries it is 128.
  block.Entries[entries / 2] = {GetRValue(colour), GetGValue(colour), GetBValue(colour), PC_RESERVED};
  return CreatePalette(reinterpret_cast<const LOGPALETTE*>(&block));
}

// Deletes its GDI object at the end of the scope and accepts null. Copying is barred because two
// owners would delete the object twice. The object has to be selected out of its device context
// before the scope ends.
struct Gdi {
  explicit Gdi(HGDIOBJ o) : object(o) {}
  ~Gdi() {
    if (object) DeleteObject(object);
  }
  Gdi(const Gdi&) = delete;
  Gdi& operator=(const Gdi&) = delete;
  HGDIOBJ object;
};

// Leaves the current position at the end point, so that Paint can carry on from there with a bare
// LineTo.
void Line(HDC dc, int x0, int y0, int x1, int y1) {
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
}

// Draws the frame around the text from the sizes in the layout. LayoutWatermark keeps Style within
// 0 to 3, so the default branch below is style 3, the double frame.
void DrawStyle(HDC dc, const WatermarkLayout& l, COLORREF colour) {
  if (l.Style == 0) return;
  HPEN pen = CreatePen(PS_SOLID, l.PenWidth, colour);
  if (!pen) return;
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // The null brush keeps the shapes hollow; with another brush they would paint over the page
  // inside the frame.
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  const RECT& r = l.StyleRect;
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  POINT corners[4];
  switch (l.Style) {
    case 1:
      // StyleRect is a square for this style, so the ellipse comes out as a circle, drawn two
      // pixels outside it on each side.
      Ellipse(dc, r.left - 2, r.top - 2, r.right + 2, r.bottom + 2);
      break;
    case 2:
      // StyleRect only supplies the centre here. The frame itself is the unrotated size, turned by
      // the watermark's angle.
      RotatedRectangle(cx, cy, l.Frame, l.Angle, corners);
      Polygon(dc, corners, 4);
      break;
    default:
      RotatedRectangle(cx, cy, l.OuterFrame, l.Angle, corners);
      Polygon(dc, corners, 4);
      RotatedRectangle(cx, cy, l.Frame, l.Angle, corners);
      Polygon(dc, corners, 4);
      break;
  }
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

// Turns the text into glyph indices once and then draws those, either at a single point or at each
// point of the repeat grid. It expects the watermark font to be selected and the layout to be
// measured with that font.
void DrawWatermarkText(HDC dc, const WatermarkPreviewState* s, const WatermarkLayout& l, const RECT& page) {
  const int n = TextLength(s);
  WCHAR glyphs[WATERMARK_TEXT_CHARS] = {};
  GCP_RESULTSW results = {};
  results.lStructSize = sizeof results;
  results.lpGlyphs = glyphs;
  // On entry this is the room in glyphs; on return it is the number of glyphs written, which need
  // not equal the number of characters.
  results.nGlyphs = WATERMARK_TEXT_CHARS;
  if (!GetCharacterPlacementW(dc, s->Text, n, 0, &results, 0)) return;
  const UINT count = results.nGlyphs;
  if (l.Placement != WATERMARK_REPEAT) {
    // A single watermark is cut at the printable area. The repeated copies below are not clipped
    // here; Paint's copy of the page rectangle cuts them at the page's edge.
    ExtTextOutW(dc, l.Reference.x, l.Reference.y, ETO_GLYPH_INDEX | ETO_CLIPPED, &l.Printable, glyphs, count,
                nullptr);
    return;
  }
  // The full capacity is a quarter of a megabyte of points, which is better kept off the stack.
  std::vector<POINT> points(kMaxCopies);
  const int copies = WatermarkRepeatPoints(&l, &page, points.data(), kMaxCopies);
  Gdi brush(CreateSolidBrush(s->Colour));
  if (!brush.object) return;
  HGDIOBJ oldBrush = SelectObject(dc, brush.object);
  // With the winding rule, strokes that overlap within a glyph stay filled instead of cancelling
  // each other out.
  SetPolyFillMode(dc, WINDING);
  for (int i = 0; i < copies; ++i) {
    // Between BeginPath and EndPath the text output is recorded as outlines instead of being
    // drawn. FillPath then fills them with the brush and discards the path, so each copy needs a
    // path of its own.
    BeginPath(dc);
    ExtTextOutW(dc, points[i].x, points[i].y, ETO_GLYPH_INDEX, nullptr, glyphs, count, nullptr);
    EndPath(dc);
    FillPath(dc);
  }
  SelectObject(dc, oldBrush);
}

// The order matters: the font is made and selected first, the text is measured with it, the layout
// follows from that measure, and only then is anything drawn.
void DrawWatermark(HDC dc, WatermarkPreviewState* s, int scale, const RECT& page) {
  LOGFONTW lf = s->Font;
  lf.lfFaceName[LF_FACESIZE - 1] = 0;
  int height = WatermarkFontHeight(scale, s->Size);
  // A font far larger than the page shows nothing more and would cost its glyphs' full size.
  const int limit = 2 * ((page.right - page.left) > (page.bottom - page.top) ? page.right - page.left
                                                                             : page.bottom - page.top) + 2;
  // On a page of 200 by 280 pixels the height stops at 562.
  if (height > limit) height = limit;
  lf.lfHeight = height;
  lf.lfWidth = 0;
  // GDI takes the angle in tenths of a degree, counter-clockwise: 45 degrees become 450.
  lf.lfEscapement = lf.lfOrientation = Reduce(s->Angle) * 10;
  Gdi font(CreateFontIndirectW(&lf));
  if (!font.object) return;
  HGDIOBJ oldFont = SelectObject(dc, font.object);
  SetBkMode(dc, TRANSPARENT);
  // Makes the drawing point the bottom left corner of the unrotated text, which is the corner
  // RotateWatermarkBox computes as the start.
  SetTextAlign(dc, TA_BOTTOM | TA_LEFT);
  if (s->Palette) {
    const UINT entries = GetPaletteEntries(s->Palette, 0, 0, nullptr);
    SetTextColor(dc, PALETTEINDEX(WORD(entries / 2)));
  } else {
    SetTextColor(dc, s->Colour);
  }
  const int n = TextLength(s);
  SIZE text = {0, 0}, blank = {0, 0};
  // GDI measures as if the text were horizontal, whatever the font's angle, so the layout has to
  // do the rotation itself.
  if (n) GetTextExtentPoint32W(dc, s->Text, n, &text);
  GetTextExtentPoint32W(dc, TEXT(" "), 1, &blank);
  WatermarkLayout layout;
  LayoutWatermark(s, scale, &page, text, blank.cx, &layout);
  if (n) {
    DrawStyle(dc, layout, s->Colour);
    // At a size of 4 or less only the frame is drawn.
    if (s->Size > 4) DrawWatermarkText(dc, s, layout, page);
  }
  SelectObject(dc, oldFont);
}

// Draws the control's edge and the paper on the screen, the watermark on a bitmap in memory, and
// then copies only the page area across, which avoids flicker.
void Paint(HWND hwnd, WatermarkPreviewState* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (!dc) return;
  RECT client = {};
  GetClientRect(hwnd, &client);
  // The pens are declared before the old pen is saved and outlive its return at the end, so none
  // of them is still selected when it is deleted.
  Gdi black(CreatePen(PS_SOLID, 1, RGB(0, 0, 0)));
  Gdi light(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT)));
  Gdi dark(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW)));
  HGDIOBJ oldPen = SelectObject(dc, dark.object);
  const int right = client.right - 1, bottom = client.bottom - 1;
  // Dark lines on the left and top and light ones on the right and bottom make the control look
  // sunken.
  if (right > 0 && bottom > 0) {
    Line(dc, 0, bottom, 0, 0);
    LineTo(dc, right, 0);
    SelectObject(dc, light.object);
    Line(dc, right, 0, right, bottom);
    LineTo(dc, 0, bottom);
  }
  int scale = 0;
  RECT page = {};
  // Without a paper size, or in a control too small for a page, only the edge is drawn.
  if (WatermarkPage(s, {client.right, client.bottom}, &scale, &page)) {
    SelectObject(dc, black.object);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    // Rectangle leaves out its right and bottom coordinates, so the frame lies one pixel outside
    // the page on all four sides and the later copy does not cover it.
    Rectangle(dc, page.left - 1, page.top - 1, page.right + 1, page.bottom + 1);
    SelectObject(dc, oldBrush);
    SelectObject(dc, dark.object);
    Line(dc, page.right + 1, page.top, page.right + 1, page.bottom + 2);
    Line(dc, page.left, page.bottom + 1, page.right + 1, page.bottom + 1);

    // The palette is built on the first paint that needs it and kept in the state until the colour
    // changes or the window is destroyed.
    if (!s->Palette) s->Palette = MakeColourPalette(dc, s->Colour);
    HDC off = CreateCompatibleDC(dc);
    // The bitmap is made for the screen's context: a new memory context holds a monochrome bitmap,
    // and one compatible with that would lose the colours.
    Gdi surface(off ? CreateCompatibleBitmap(dc, client.right, client.bottom) : nullptr);
    if (off && surface.object) {
      HGDIOBJ oldSurface = SelectObject(off, surface.object);
      // The palette has to be selected and realized before DrawWatermark, whose text colour is an
      // index into it.
      HPALETTE oldOffPalette = s->Palette ? SelectPalette(off, s->Palette, TRUE) : nullptr;
      if (s->Palette) RealizePalette(off);
      PatBlt(off, 0, 0, client.right, client.bottom, WHITENESS);
      DrawWatermark(off, s, scale, page);
      HPALETTE oldPalette = s->Palette ? SelectPalette(dc, s->Palette, FALSE) : nullptr;
      if (s->Palette) RealizePalette(dc);
      // Whatever the watermark drew beyond the page stays behind in the bitmap, so the frame, the
      // shadow and the edge remain intact.
      BitBlt(dc, page.left, page.top, page.right - page.left, page.bottom - page.top, off, page.left, page.top,
             SRCCOPY);
      if (oldPalette) SelectPalette(dc, oldPalette, FALSE);
      if (oldOffPalette) SelectPalette(off, oldOffPalette, TRUE);
      // The bitmap and the palette are selected out before the context is deleted and before
      // surface deletes the bitmap.
      SelectObject(off, oldSurface);
    }
    if (off) DeleteDC(off);
  }
  SelectObject(dc, oldPen);
  EndPaint(hwnd, &ps);
}

// Returns the current colour in each case. The control is repainted only if realizing the palette
// changed some entries.
LRESULT RealizeCachedPalette(HWND hwnd, const WatermarkPreviewState* s) {
  if (!s->Palette) return LRESULT(s->Colour);
  HDC dc = GetDC(hwnd);
  if (!dc) return LRESULT(s->Colour);
  HPALETTE old = SelectPalette(dc, s->Palette, FALSE);
  const UINT changed = RealizePalette(dc);
  if (old) SelectPalette(dc, old, FALSE);
  ReleaseDC(hwnd, dc);
  if (changed && changed != GDI_ERROR) InvalidateRect(hwnd, nullptr, TRUE);
  return LRESULT(s->Colour);
}

}  // namespace

int WatermarkSine(int degrees) {
  const int a = Reduce(degrees);
  // The table covers one quadrant and the others mirror it: 150 reads entry 30 and gives 5000,
  // while 210 and 330 read the same entry and give -5000.
  if (a <= 90) return kSine[a];
  if (a <= 180) return kSine[180 - a];
  if (a <= 270) return -kSine[a - 180];
  return -kSine[360 - a];
}

BOOL WatermarkPage(const WatermarkPreviewState* s, SIZE client, int* scale, RECT* page) {
  *scale = 0;
  *page = {0, 0, 0, 0};
  // The scale and the page are already zeroed at this point, so a caller that gets FALSE has
  // defined values.
  if (!s->PaperWidth || !s->PaperLength) return FALSE;
  const LONG side = client.cx < client.cy ? client.cx : client.cy;
  // Eight pixels are kept free on each side. A control without more than that would make the
  // divisor below zero or negative.
  if (side <= 16) return FALSE;
  const int longer = s->PaperWidth > s->PaperLength ? s->PaperWidth : s->PaperLength;
  // Rounded up: a scale rounded down draws the page larger than the room it was measured for,
  // up to twice as large when the scale comes out near 1.
  const LONGLONG room = side - 16;
  const int a = int((LONGLONG(longer) * 100 + room - 1) / room);
  if (a < 1) return FALSE;
  // Paper of 595 by 842 points in a control of 216 by 216 has a room of 200, a scale of 421 and a
  // page of 141 by 200 pixels, placed at 37, 8.
  const LONG w = LONG(LONGLONG(s->PaperWidth) * 100 / a), h = LONG(LONGLONG(s->PaperLength) * 100 / a);
  page->left = (client.cx - w) / 2;
  page->top = (client.cy - h) / 2;
  page->right = page->left + w;
  page->bottom = page->top + h;
  *scale = a;
  return TRUE;
}

int WatermarkFontHeight(int scale, int size) {
  if (scale < 1) scale = 1;
  if (size < 0) size = 0;
  // Converts points to pixels, rounds to the nearest and adds 2. Size 72 at scale 421 is 17.1
  // pixels, so the height is 19.
  return int((LONGLONG(scale) + LONGLONG(size) * 200) / (2 * LONGLONG(scale))) + 2;
}

// Gives the upright box around the rotated text and, within it, the point where the text's bottom
// left corner lies. An extent of 100 by 20 at 30 degrees has a box of 96 by 67 and starts at 10,
// 67.
void RotateWatermarkBox(SIZE extent, int angle, SIZE* box, POINT* start) {
  int s, c;
  Reduced(angle, &s, &c);
  *box = RotatedExtent(extent, s, c);
  // As the text turns counter-clockwise, that corner moves along the bottom edge of the box, then
  // the right, the top and the left, one edge for each quadrant.
  const int a = Reduce(angle);
  if (a <= 90)
    *start = {LONG(LONGLONG(extent.cy) * s / 10000), box->cy};
  else if (a <= 180)
    *start = {box->cx, LONG(LONGLONG(extent.cx) * s / 10000)};
  else if (a <= 270)
    *start = {LONG(LONGLONG(extent.cx) * c / 10000), 0};
  else
    *start = {0, LONG(LONGLONG(extent.cy) * c / 10000)};
}

// Computes all positions and sizes from the state and the measured text and draws nothing. The
// order is the text's box, then the frame's box around it, then the place on the page, and at last
// the text's start within the frame.
void LayoutWatermark(const WatermarkPreviewState* s, int scale, const RECT* page, SIZE text, int blank,
                     WatermarkLayout* out) {
  WatermarkLayout& l = *out;
  l = WatermarkLayout{};
  if (scale < 1) scale = 1;
  l.Angle = Reduce(s->Angle);
  // An unknown placement falls back to the first preset. Repeated copies and unknown styles get no
  // frame.
  l.Placement = s->Placement <= WATERMARK_REPEAT ? s->Placement : 0;
  l.Style = l.Placement == WATERMARK_REPEAT || s->TextStyle > 3 ? 0 : s->TextStyle;
  const bool big = s->Size > kBigSize;
  l.Text = text;
  // The width of a blank keeps neighbouring copies apart along the line. It has to be added before
  // the box is computed.
  if (l.Placement == WATERMARK_REPEAT) l.Text.cx += blank;
  RotateWatermarkBox(l.Text, l.Angle, &l.TextBox, &l.Start);

  const LONG cx = l.Text.cx, cy = l.Text.cy;
  // The frame is a fifth of the text height taller than the text, and wider by that much at both
  // ends, plus 4 pixels. A text of 100 by 20 gets 112 by 28, and an outer frame of 118 by 34, or
  // 120 by 36 for big sizes.
  const LONG e = cy * 120 / 100;
  l.Frame = {cx + 2 * e - 2 * cy + 4, e + 4};
  l.OuterFrame = {l.Frame.cx + (big ? 8 : 6), l.Frame.cy + (big ? 8 : 6)};
  int s1, c1;
  Reduced(l.Angle, &s1, &c1);
  switch (l.Style) {
    case 1: {
      // The circle's diameter is the diagonal of the text, so it is the same at every angle: 30 by
      // 40 gives 50.
      const LONG side = IntegerSqrt(LONGLONG(cx) * cx + LONGLONG(cy) * cy);
      l.StyleBox = {side, side};
      l.PenWidth = big ? 3 : 2;
      break;
    }
    case 2:
      l.StyleBox = RotatedExtent(l.Frame, s1, c1);
      l.PenWidth = big ? 3 : 2;
      break;
    case 3:
      l.StyleBox = RotatedExtent(l.OuterFrame, s1, c1);
      l.PenWidth = big ? 2 : 1;
      break;
    default:
      l.StyleBox = l.TextBox;
      l.PenWidth = 0;
      break;
  }

  l.Printable = {page->left + ToPixels(s->OriginX, scale), page->top + ToPixels(s->OriginY, scale),
                 page->right - ToPixels(s->OriginX, scale), page->bottom - ToPixels(s->OriginY, scale)};
  // Repeated copies ignore the preset, the default offsets and the user's offsets. Their grid
  // starts at the corner of the printable area.
  if (l.Placement == WATERMARK_REPEAT) {
    l.StyleRect = {l.Printable.left, l.Printable.top, l.Printable.left + l.StyleBox.cx,
                   l.Printable.top + l.StyleBox.cy};
    l.TextRect = l.StyleRect;
    l.Reference = {l.Printable.left, l.Printable.top};
    return;
  }
  // The larger of the two margins counts, so a preset position starts no closer to the edge than
  // the printer's origin.
  const int mx = ToPixels(s->DefaultX > s->OriginX ? s->DefaultX : s->OriginX, scale);
  const int my = ToPixels(s->DefaultY > s->OriginY ? s->DefaultY : s->OriginY, scale);
  const LONG left = page->left + mx, right = page->right - mx, top = page->top + my, bottom = page->bottom - my;
  LONG x, y;
  // Presets 0 and 4 are on the left, 2 and 6 on the right, and 1, 3 and 5 in the middle. The next
  // switch puts 0 to 2 at the top and 3 at half height.
  switch (l.Placement) {
    case 0: case 4: x = left; break;
    case 2: case 6: x = right - l.StyleBox.cx; break;
    default: x = left + (right - left - l.StyleBox.cx) / 2; break;
  }
  switch (l.Placement) {
    case 0: case 1: case 2: y = top; break;
    case 3: y = top + (bottom - top - l.StyleBox.cy) / 2; break;
    default: y = bottom - l.StyleBox.cy; break;
  }
  // The offsets are signed and added to the preset; positive values move right and down, and the
  // result is not held within the page.
  x += ToPixels(s->OffsetX, scale);
  y += ToPixels(s->OffsetY, scale);
  l.StyleRect = {x, y, x + l.StyleBox.cx, y + l.StyleBox.cy};
  // The text's box is centred in the frame's box. Without a frame the two are equal and the text
  // starts at x, y.
  const LONG tx = x + (l.StyleBox.cx - l.TextBox.cx) / 2, ty = y + (l.StyleBox.cy - l.TextBox.cy) / 2;
  l.TextRect = {tx, ty, tx + l.TextBox.cx, ty + l.TextBox.cy};
  l.Reference = {tx + l.Start.x, ty + l.Start.y};
}

void RotatedRectangle(int cx, int cy, SIZE size, int angle, POINT corners[4]) {
  // These keep their signs, unlike the results of Reduced, because the corners must turn the right
  // way in each quadrant.
  const LONGLONG s = WatermarkSine(angle), c = Cosine(angle);
  const LONGLONG hw = size.cx / 2, hh = size.cy / 2;
  // The corners run around the rectangle in order, so that Polygon draws its outline and not a
  // crossed shape. With y growing downwards, a size of 40 by 20 at 90 degrees takes the first
  // corner from -20, -10 to -10, 20.
  const LONGLONG dx[4] = {-hw, hw, hw, -hw}, dy[4] = {-hh, -hh, hh, hh};
  for (int i = 0; i < 4; ++i)
    corners[i] = {LONG(cx + (dx[i] * c + dy[i] * s) / 10000), LONG(cy + (-dx[i] * s + dy[i] * c) / 10000)};
}

// Lays a grid of copies turned by the watermark's angle over the page and returns the number of
// start points stored, at most capacity. It finds which rows and columns can reach the page, then
// drops the cells that miss it.
int WatermarkRepeatPoints(const WatermarkLayout* layout, const RECT* page, POINT* points, int capacity) {
  const LONGLONG cx = layout->Text.cx, cy = layout->Text.cy;
  if (cx <= 0 || cy <= 0 || capacity <= 0) return 0;  // no step: nothing to lay
  const LONGLONG s = WatermarkSine(layout->Angle), c = Cosine(layout->Angle);
  const POINT origin = layout->Reference;
  // The page's corners along the text's direction (u) and across it, downwards (v).
  LONGLONG umin = 0, umax = 0, vmin = 0, vmax = 0;
  const LONG xs[2] = {page->left, page->right}, ys[2] = {page->top, page->bottom};
  bool first = true;
  for (LONG x : xs)
    for (LONG y : ys) {
      const LONGLONG dx = x - origin.x, dy = y - origin.y;
      // Turns the corner back by the watermark's angle. In these coordinates the copies form a
      // plain grid with steps of cx and cy.
      const LONGLONG u = (dx * c - dy * s) / 10000, v = (dx * s + dy * c) / 10000;
      if (first || u < umin) umin = u;
      if (first || u > umax) umax = u;
      if (first || v < vmin) vmin = v;
      if (first || v > vmax) vmax = v;
      first = false;
    }
  // Division in C++ cuts towards zero, which would lose a column left of the origin: -5 / 3 is -1,
  // while this gives -2.
  auto floorDiv = [](LONGLONG a, LONGLONG b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  // A copy covers [k cx, (k+1) cx) along and (j cy - cy, j cy] across: one more each side.
  const LONGLONG k0 = floorDiv(umin, cx) - 1, k1 = floorDiv(umax, cx) + 1;
  const LONGLONG j0 = floorDiv(vmin, cy), j1 = floorDiv(vmax, cy) + 2;
  int found = 0;
  for (LONGLONG j = j0; j <= j1 && found < capacity; ++j)
    for (LONGLONG k = k0; k <= k1 && found < capacity; ++k) {
      // Each point is computed from its row and column, not from the point before it, so rounding
      // errors do not add up across the page.
      const LONGLONG px = origin.x + (k * cx * c + j * cy * s) / 10000;
      const LONGLONG py = origin.y + (-k * cx * s + j * cy * c) / 10000;
      // The copy's rotated cell: from its start point along by cx and up (against v) by cy.
      const LONGLONG ax = cx * c / 10000, ay = -cx * s / 10000, bx = -cy * s / 10000, by = -cy * c / 10000;
      const LONGLONG xsC[4] = {px, px + ax, px + bx, px + ax + bx}, ysC[4] = {py, py + ay, py + by, py + ay + by};
      LONGLONG l = xsC[0], r = xsC[0], t = ysC[0], b = ysC[0];
      for (int i = 1; i < 4; ++i) {
        if (xsC[i] < l) l = xsC[i];
        if (xsC[i] > r) r = xsC[i];
        if (ysC[i] < t) t = ysC[i];
        if (ysC[i] > b) b = ysC[i];
      }
      // The range covers the page's upright box in turned coordinates, so many cells at its
      // corners miss the page. Skipped cells do not use up the capacity.
      if (r < page->left || l >= page->right || b < page->top || t >= page->bottom) continue;
      points[found++] = {LONG(px), LONG(py)};
    }
  return found;
}

// Handles the control's messages. The state lives in a global memory block whose handle is in the
// window's extra bytes at offset 0, and it is locked only for messages that need it.
ZRKV_EXPORT LRESULT CALLBACK WatermarkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    // Without its block the control stays, drawn by its class and deaf to its messages.
    CreateControlState(hwnd, sizeof(WatermarkPreviewState));
    return 0;
  }
  if (message == WM_DESTROY) {
    HGLOBAL block = reinterpret_cast<HGLOBAL>(GetWindowLongPtrW(hwnd, 0));
    if (block) {
      {
        // The inner scope ends before GlobalFree, so the block is no longer in use through s when
        // it is freed.
        State s(hwnd);
        if (s && s->Palette) DeleteObject(s->Palette);
      }
      GlobalFree(block);
      // Clearing the handle keeps messages that arrive after WM_DESTROY from reaching the freed
      // block.
      SetWindowLongPtrW(hwnd, 0, 0);
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  // The range test counts on the numbers from WPCM_SETPAPERSIZE to WPCM_SETTEXT being consecutive.
  // A new message outside it must be added here, or it goes to DefWindowProcW and never reaches
  // the switch.
  const bool own = message == WM_PAINT || message == WPCM_REALIZEPALETTE ||
                   (message >= WPCM_SETPAPERSIZE && message <= WPCM_SETTEXT) || message == WPCM_SETPLACEMENT ||
                   message == WPCM_SETPRINTORIGIN || message == WPCM_SETDEFAULTOFFSET ||
                   message == WPCM_SETTEXTSTYLE;
  if (!own) return DefWindowProcW(hwnd, message, wParam, lParam);
  State s(hwnd);
  // WM_PAINT still goes to the default procedure, which validates the window; returning without
  // that would bring WM_PAINT back endlessly.
  if (!s) return message == WM_PAINT ? DefWindowProcW(hwnd, message, wParam, lParam) : 0;
  const WORD lo = LOWORD(lParam), hi = HIWORD(lParam);
  switch (message) {
    case WM_PAINT:
      Paint(hwnd, s.get());
      return 0;
    case WPCM_REALIZEPALETTE:
      return RealizeCachedPalette(hwnd, s.get());
    case WPCM_SETPAPERSIZE: s->PaperWidth = lo, s->PaperLength = hi; break;
    // The casts restore the sign: a low word of 0xFFFB is an offset of -5.
    case WPCM_SETPOSITION: s->OffsetX = SHORT(lo), s->OffsetY = SHORT(hi); break;
    case WPCM_SETFONT:
      // A null font leaves the current one in place.
      if (lParam) {
        s->Font = *reinterpret_cast<const LOGFONTW*>(lParam);
        s->Font.lfFaceName[LF_FACESIZE - 1] = 0;
      }
      break;
    case WPCM_SETANGLE: s->Angle = WORD(Reduce(lo)); break;
    // Negative sizes become 0, at which DrawWatermark leaves the text out.
    case WPCM_SETSIZE: s->Size = SHORT(lo) > 0 ? SHORT(lo) : 0; break;
    // Shade 0 is white and 50 is mid grey; any other value is black.
    case WPCM_SETSHADE: SetColour(s.get(), lo == 0 ? RGB(255, 255, 255) : lo == 50 ? RGB(128, 128, 128) : RGB(0, 0, 0)); break;
    // The mask drops the high byte, which can mark a palette colour, so that the comparisons with
    // the stored colour work on plain RGB values.
    case WPCM_SETCOLOR: SetColour(s.get(), COLORREF(lParam) & 0x00FFFFFF); break;
    case WPCM_SETTEXT: SetText(s.get(), reinterpret_cast<LPCWSTR>(lParam)); break;
    case WPCM_SETPLACEMENT: s->Placement = lo; break;
    case WPCM_SETPRINTORIGIN: s->OriginX = lo, s->OriginY = hi; break;
    case WPCM_SETDEFAULTOFFSET: s->DefaultX = lo, s->DefaultY = hi; break;
    case WPCM_SETTEXTSTYLE: s->TextStyle = lo; break;
    default: break;
  }
  // The state is released before the repaint is requested; s must not be used after this.
  s.Unlock();
  // wParam is the redraw flag: a caller can set several values with 0 and ask for a single repaint
  // with the last one.
  if (wParam) InvalidateRect(hwnd, nullptr, TRUE);
  return 0;
}
