// The GDI player: a scene's page as the calls an application makes on a device context.
#include <algorithm>
#include <cmath>
#include <string>

#include "scene_geometry.h"
#include "scenes.h"

namespace zrkv_scenes {
namespace {

// Draws a scene's page on a device context. PlayGdi builds a Fit from the DC's pixel size and
// hands the scene's ops, in order, to PlayOp, which turns design units into pixels and picks the
// GDI calls for the op's kind. Later ops paint over earlier ones, and a clip set by one op holds
// for those after it until another clip op or a reset. Pens, brushes and fonts are selected
// through Selected, so the DC has its old objects back before the next op starts.
std::u16string FromUtf8(const char* text) {
  if (!text || !*text) return std::u16string();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  // The count includes the terminating null, so 1 means no characters and 0 a failed conversion;
  // both give an empty string.
  if (n <= 1) return std::u16string();
  std::u16string out(size_t(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, reinterpret_cast<LPWSTR>(out.data()), n);
  out.resize(size_t(n - 1));
  return out;
}

// Widens byte by byte, which is right for seven-bit text only; the page label goes through here.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A GDI object selected into the DC for one call, deleted afterwards.
class Selected {
 public:
  // Pass `owned` as false for stock objects. A null object selects nothing, and ok() then tells
  // the caller that creation failed.
  Selected(HDC dc, HGDIOBJ object, bool owned = true) : dc_(dc), object_(object), owned_(owned) {
    old_ = object ? SelectObject(dc, object) : nullptr;
  }
  ~Selected() {
    // The old object goes back first, because GDI does not delete a pen, brush or font that is
    // still selected into a DC.
    if (old_) SelectObject(dc_, old_);
    if (owned_ && object_) DeleteObject(object_);
  }
  // A copy would restore and delete the same object twice.
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;
  bool ok() const { return object_ && old_; }

 private:
  HDC dc_;
  HGDIOBJ object_, old_ = nullptr;
  bool owned_;
};

HPEN Pen(const Fit& fit, const Op& op) {
  if (op.size <= 0) return static_cast<HPEN>(GetStockObject(NULL_PEN));
  // Styled lines are cosmetic in GDI: one pixel wide.
  const int width = op.style == PS_SOLID || op.style == 0 ? fit.Size(op.size) : 1;
  return CreatePen(op.style, width, op.colour);
}

// Text starts at the op's top-left corner. "{title}" and "{page}" are replaced by values from the
// page context; empty text counts as drawn.
bool DrawText(HDC dc, const Fit& fit, const Op& op, const PageContext& page) {
  const std::string raw = op.text ? op.text : "";
  std::u16string text;
  if (raw == "{title}") text = page.title;
  else if (raw == "{page}") text = Ascii(PageLabel(page.page, page.pages));
  else text = FromUtf8(op.text);
  if (text.empty()) return true;
  LOGFONTW lf = {};
  // A negative height asks for the em height; a positive one would be taken as the cell height,
  // which includes the internal leading.
  lf.lfHeight = -fit.Size(op.size);
  lf.lfWeight = op.weight;
  lf.lfCharSet = DEFAULT_CHARSET;
  const std::u16string face = u"DejaVu Sans";
  // The structure was zeroed, so the name stays null-terminated after the copy.
  std::copy(face.begin(), face.end(), reinterpret_cast<char16_t*>(lf.lfFaceName));
  Selected font(dc, CreateFontIndirectW(&lf));
  if (!font.ok()) return false;
  SetTextColor(dc, op.colour);
  return TextOutW(dc, fit.X(op.x0), fit.Y(op.y0), reinterpret_cast<LPCWSTR>(text.c_str()), int(text.size())) != 0;
}

bool DrawPattern(HDC dc, const RECT& r, const Op& op) {
  // Rows of a 1-bit bitmap are padded to 16 bits.
  BYTE rows[16] = {};
  // The row goes in the first byte of its 16-bit word, so row 3 lands in rows[6] and rows[7] stays
  // zero.
  for (int i = 0; i < 8; ++i) rows[2 * i] = op.pattern[i];
  HBITMAP bitmap = CreateBitmap(8, 8, 1, 1, rows);
  if (!bitmap) return false;
  HBRUSH brush = CreatePatternBrush(bitmap);
  // The brush keeps its own copy of the pattern, so the bitmap can go at once.
  DeleteObject(bitmap);
  // A monochrome pattern takes the text colour for its 0 bits and the background for its 1s.
  SetTextColor(dc, op.colour2);
  SetBkColor(dc, op.colour);
  Selected b(dc, brush);
  return b.ok() && PatBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, PATCOPY);
}

std::vector<POINT> DevicePoints(const Fit& fit, const std::vector<Point>& points) {
  std::vector<POINT> out;
  for (const Point& p : points) out.push_back({LONG(fit.X(p.x)), LONG(fit.Y(p.y))});
  return out;
}

bool DrawImage(HDC dc, const RECT& r, ImageKind kind, DWORD rop) {
  const SceneImage img = MakeSceneImage(kind);
  // Stretches by repeating or dropping whole pixels, without blending colours.
  SetStretchBltMode(dc, COLORONCOLOR);
  return StretchDIBits(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, img.width, img.height,
                       img.bits.data(), reinterpret_cast<const BITMAPINFO*>(img.info.data()), DIB_RGB_COLORS,
                       rop ? rop : SRCCOPY) > 0;
}

// The ring ORed with the polygon, less the strips, as the DC's clip.
bool ClipComplex(HDC dc, const Fit& fit, const RECT& r, const Op& op) {
  const int inset = fit.Size(op.size);
  HRGN ring = CreateEllipticRgn(r.left, r.top, r.right, r.bottom);
  // The inner ellipse lies within the outer one, so the XOR below leaves just the band of width
  // `inset` between them.
  HRGN inner = CreateEllipticRgn(r.left + inset, r.top + inset, r.right - inset, r.bottom - inset);
  const std::vector<POINT> p = DevicePoints(fit, op.points);
  // Fewer than three points give an empty region, and ORing that leaves the ring as it was.
  HRGN star = p.size() >= 3 ? CreatePolygonRgn(p.data(), int(p.size()), ALTERNATE) : CreateRectRgn(0, 0, 0, 0);
  bool ok = ring && inner && star && CombineRgn(ring, ring, inner, RGN_XOR) != ERROR &&
            CombineRgn(ring, ring, star, RGN_OR) != ERROR && SelectClipRgn(dc, ring) != ERROR;
  // SelectClipRgn works on a copy of the region, so all three handles are deleted whether or not
  // the clip was set.
  for (HRGN h : {ring, inner, star})
    if (h) DeleteObject(h);
  const int strips = std::max(op.style, 0);
  // For 1,600 dots and 60 strips the step is 26: strip i starts 8 dots into its step and is 6 dots
  // wide. A very narrow step still cuts one dot.
  const LONG step = strips ? (r.right - r.left) / strips : 0;
  for (int i = 0; ok && i < strips; ++i) {
    const LONG x = r.left + i * step + step / 3;
    ok = ExcludeClipRect(dc, x, r.top, x + std::max<LONG>(step / 4, 1), r.bottom) != ERROR;
  }
  return ok;
}

bool PlayOp(HDC dc, const Fit& fit, const Op& op, const PageContext& page) {
  // The corners are not sorted: Line uses them as start and end points, and a line may run
  // upwards.
  const RECT r = {LONG(fit.X(op.x0)), LONG(fit.Y(op.y0)), LONG(fit.X(op.x1)), LONG(fit.Y(op.y1))};
  switch (op.kind) {
    case OpKind::Text:
      return DrawText(dc, fit, op, page);
    case OpKind::Fill: {
      HBRUSH brush = CreateSolidBrush(op.colour);
      const bool ok = FillRect(dc, &r, brush) != 0;
      DeleteObject(brush);
      return ok;
    }
    case OpKind::Frame: {
      // The null brush leaves the inside of the frame untouched.
      Selected pen(dc, Pen(fit, op)), brush(dc, GetStockObject(NULL_BRUSH), false);
      return Rectangle(dc, r.left, r.top, r.right, r.bottom) != 0;
    }
    case OpKind::Hatch: {
      // `style` is the brush's hatch (HS_DIAGCROSS is also PS_NULL's value): the frame is solid.
      Op frame = op;
      frame.style = PS_SOLID;
      // Without a border width Pen returns a stock object, hence the ownership test.
      Selected pen(dc, Pen(fit, frame), op.size > 0), brush(dc, CreateHatchBrush(op.style, op.colour));
      return brush.ok() && Rectangle(dc, r.left, r.top, r.right, r.bottom) != 0;
    }
    case OpKind::Pattern:
      return DrawPattern(dc, r, op);
    case OpKind::Rop: {
      Selected brush(dc, CreateSolidBrush(op.colour));
      // `style` carries the whole raster operation code, stored as an int and cast back here.
      return brush.ok() && PatBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, DWORD(op.style)) != 0;
    }
    case OpKind::Line: {
      Selected pen(dc, Pen(fit, op));
      return pen.ok() && MoveToEx(dc, r.left, r.top, nullptr) && LineTo(dc, r.right, r.bottom);
    }
    case OpKind::Ellipse: {
      Selected pen(dc, Pen(fit, op), op.size > 0);
      // A non-zero `style` fills the ellipse with `colour2`; zero leaves it hollow.
      Selected brush(dc, op.style ? CreateSolidBrush(op.colour2) : static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)),
                     op.style != 0);
      return Ellipse(dc, r.left, r.top, r.right, r.bottom) != 0;
    }
    case OpKind::Polygon: {
      const std::vector<POINT> p = DevicePoints(fit, op.points);
      Selected pen(dc, GetStockObject(NULL_PEN), false), brush(dc, CreateSolidBrush(op.colour));
      SetPolyFillMode(dc, op.style == WINDING ? WINDING : ALTERNATE);
      return Polygon(dc, p.data(), int(p.size())) != 0;
    }
    case OpKind::Polyline: {
      const std::vector<POINT> p = DevicePoints(fit, op.points);
      Selected pen(dc, Pen(fit, op));
      return pen.ok() && Polyline(dc, p.data(), int(p.size())) != 0;
    }
    case OpKind::Image:
      return DrawImage(dc, r, op.image, DWORD(op.style));
    case OpKind::ClipComplex:
      return ClipComplex(dc, fit, r, op);
    case OpKind::ClipRect:
    case OpKind::ClipEllipse: {
      HRGN region = op.kind == OpKind::ClipRect ? CreateRectRgn(r.left, r.top, r.right, r.bottom)
                                                : CreateEllipticRgn(r.left, r.top, r.right, r.bottom);
      // The new region replaces the current clip rather than intersecting it, so a scene can go
      // from one clip to the next without a reset.
      const bool ok = region && SelectClipRgn(dc, region) != ERROR;
      if (region) DeleteObject(region);
      return ok;
    }
    case OpKind::ClipReset:
      return SelectClipRgn(dc, nullptr) != ERROR;
  }
  return false;
}

}  // namespace

// Expects one logical unit to be one pixel with the origin at the top left: the coordinates come
// from the pixel size, and clip regions are taken in device units while the drawing calls use
// logical ones.
bool PlayGdi(HDC dc, const Scene& scene, const PageContext& page) {
  const int width = GetDeviceCaps(dc, HORZRES), height = GetDeviceCaps(dc, VERTRES);
  if (width <= 0 || height <= 0) return false;
  const Fit fit(scene, 0, 0, width, height);
  SetBkMode(dc, TRANSPARENT);
  bool ok = true;
  // PlayOp stands before the `&&`, so a failed op makes the result false but the rest of the page
  // is still drawn.
  for (const Op& op : scene.ops) ok = PlayOp(dc, fit, op, page) && ok;
  // A scene that ends with a clip set must not clip what is drawn on this DC next.
  SelectClipRgn(dc, nullptr);
  return ok;
}

}  // namespace zrkv_scenes
