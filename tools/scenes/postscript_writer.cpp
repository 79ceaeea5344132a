// The PostScript player: a scene's pages as a PostScript document with the GDI player's geometry.
// Fonts are the interpreter's standard sans serif; a raster operation that reads the page
// (inversions) is drawn as a fill of the same area in its brush colour, which is the same work for
// a renderer though not the same colours.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "scene_geometry.h"
#include "scenes.h"

namespace zrkv_scenes {
namespace {

// Turns a scene into the text of a PostScript document. WritePostScript emits the prologue with
// the path procedures `rp` and `ep`, then replays the ops through Play for each page, between
// `save` and `restore showpage`. The Writer appends everything to `out`, and its one piece of
// state between ops is whether a clip's `gsave` is still open. Ops set the colour and line width
// they need, because closing a clip with `grestore` brings back older ones. The geometry takes YF
// as growing up the page, so a rectangle's bottom is at y1.
class Writer {
 public:
  explicit Writer(const Fit& fit) : fit_(fit) {}
  std::string out;

  // One call writes one line of at most 511 characters; longer data must be appended to `out`
  // directly, as Image does. In the format attribute the implicit `this` is argument 1, so the
  // format string is 2.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    out += buffer;
    out += '\n';
  }
  void Colour(COLORREF c) {
    Line("%.4f %.4f %.4f setrgbcolor", GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
  }
  // The rectangle's path, from the top-left and bottom-right corners in design units.
  void RectPath(const Op& op) {
    Line("%.3f %.3f %.3f %.3f rp", fit_.XF(op.x0), fit_.YF(op.y1), fit_.XF(op.x1) - fit_.XF(op.x0),
         fit_.YF(op.y0) - fit_.YF(op.y1));
  }
  void EllipsePath(const Op& op) {
    Line("%.3f %.3f %.3f %.3f ep", (fit_.XF(op.x0) + fit_.XF(op.x1)) / 2, (fit_.YF(op.y0) + fit_.YF(op.y1)) / 2,
         (fit_.XF(op.x1) - fit_.XF(op.x0)) / 2, (fit_.YF(op.y0) - fit_.YF(op.y1)) / 2);
  }
  // A width of zero is valid PostScript and gives the thinnest line the device can draw.
  void Width(int units) { Line("%.3f setlinewidth", std::max(0.0, fit_.SizeF(units))); }
  void Text(const Op& op, const std::string& text) {
    if (text.empty()) return;
    std::string s;
    for (unsigned char c : text) {
      // Parentheses and backslashes delimit or escape inside a PostScript string, so they need a
      // backslash. Bytes outside printable ASCII become one question mark each.
      if (c == '(' || c == ')' || c == '\\') s += '\\';
      s += c >= 32 && c < 127 ? char(c) : '?';
    }
    const double size = fit_.SizeF(op.size);
    Colour(op.colour);
    // GDI places the cell's top; the baseline lies about four fifths of the em below it.
    Line("/%s %.3f selectfont %.3f %.3f moveto (%s) show", op.weight >= 700 ? "Helvetica-Bold" : "Helvetica", size,
         fit_.XF(op.x0), fit_.YF(op.y0) - 0.8 * size, s.c_str());
  }
  void Hatch(const Op& op) {
    // Lines every 8 dots of 300 dpi, the hatch cell's size, clipped to the rectangle.
    const double step = 8 * 72.0 / 300;
    const double x0 = fit_.XF(op.x0), x1 = fit_.XF(op.x1), y0 = fit_.YF(op.y1), y1 = fit_.YF(op.y0);
    // The diagonals start `span` (width plus height) left of the rectangle and run `span` across
    // and up or down, so they cover both far corners; the clip cuts off the excess.
    const double span = (x1 - x0) + (y1 - y0);
    Line("gsave");
    RectPath(op);
    Line("clip newpath");
    Colour(op.colour);
    Line("0.24 setlinewidth");
    const bool horizontal = op.style == HS_HORIZONTAL || op.style == HS_CROSS;
    const bool vertical = op.style == HS_VERTICAL || op.style == HS_CROSS;
    const bool forward = op.style == HS_FDIAGONAL || op.style == HS_DIAGCROSS;
    const bool backward = op.style == HS_BDIAGONAL || op.style == HS_DIAGCROSS;
    if (horizontal) Line("%.3f %.3f %.3f { %.3f exch moveto %.3f 0 rlineto } for stroke", y0, step, y1, x0, x1 - x0);
    if (vertical) Line("%.3f %.3f %.3f { %.3f moveto 0 %.3f rlineto } for stroke", x0, step, x1, y0, y1 - y0);
    if (forward) Line("%.3f %.3f %.3f { %.3f moveto %.3f dup neg rlineto } for stroke", x0 - span, step, x1, y1, span);
    if (backward) Line("%.3f %.3f %.3f { %.3f moveto %.3f dup rlineto } for stroke", x0 - span, step, x1, y0, span);
    // The clip ends before the border is stroked, or it would cut away the outer half of the line.
    Line("grestore");
    if (op.size > 0) {
      Width(op.size);
      Colour(op.colour);
      RectPath(op);
      Line("stroke");
    }
  }
  void Pattern(const Op& op) {
    // Sixteen digits and a null: each snprintf writes two digits and a null that the next one
    // overwrites.
    char hex[17];
    for (int i = 0; i < 8; ++i) snprintf(hex + 2 * i, 3, "%02X", op.pattern[i]);
    // The whole rectangle is filled with the colour of the 0 bits first; `imagemask` then paints
    // only the 1 bits in `colour`.
    Colour(op.colour2);
    RectPath(op);
    Line("fill gsave");
    RectPath(op);
    Line("clip newpath");
    Colour(op.colour);
    // The 8 x 8 cell at 300 dpi, tiled over the rectangle.
    const double cell = 8 * 72.0 / 300;
    const double x0 = fit_.XF(op.x0), x1 = fit_.XF(op.x1), y0 = fit_.YF(op.y1), y1 = fit_.YF(op.y0);
    // The outer loop leaves y on the stack and the inner one adds x. `1 index` copies y for
    // `translate`, and the `pop` after the inner loop drops the original. Cells that overrun the
    // top or right edge are cut by the clip.
    Line("%.3f %.3f %.3f { %.3f %.3f %.3f { 1 index gsave translate %.3f dup scale 8 8 true [8 0 0 -8 0 8] <%s> "
         "imagemask grestore } for pop } for",
         y0, cell, y1, x0, cell, x1, cell, hex);
    Line("grestore");
  }
  void Image(const Op& op) {
    const SceneImage img = MakeSceneImage(op.image);
    // The image is drawn in the unit square, which this maps onto the rectangle.
    Line("gsave %.3f %.3f translate %.3f %.3f scale", fit_.XF(op.x0), fit_.YF(op.y1), fit_.XF(op.x1) - fit_.XF(op.x0),
         fit_.YF(op.y0) - fit_.YF(op.y1));
    // The negative height in the matrix puts the first row of data at the top. The pixels follow
    // in the file itself, and `false 3` announces a single source of interleaved red, green and
    // blue.
    Line("%d %d 8 [%d 0 0 -%d 0 %d] currentfile /ASCIIHexDecode filter false 3 colorimage", img.width, img.height,
         img.width, img.height, img.height);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string data;
    for (size_t i = 0; i < img.rgb.size(); ++i) {
      data += kDigits[img.rgb[i] >> 4];
      data += kDigits[img.rgb[i] & 15];
      // 38 bytes make a line of 76 digits; the decoder skips the line breaks.
      if (i % 38 == 37) data += '\n';
    }
    out += data;
    // The `>` marks the end of the hex data, so the interpreter goes back to reading commands
    // after it.
    out += ">\ngrestore\n";
  }
  void Points(const Op& op, bool close) {
    for (size_t i = 0; i < op.points.size(); ++i)
      Line("%.3f %.3f %s", fit_.XF(op.points[i].x), fit_.YF(op.points[i].y), i ? "lineto" : "moveto");
    if (close) Line("closepath");
  }
  // Dash lengths are in points and do not follow the scene's scale.
  void Dash(int style) {
    switch (style) {
      case PS_DASH: Line("[4.32 1.44] 0 setdash"); break;
      case PS_DOT: Line("[0.72 0.72] 0 setdash"); break;
      case PS_DASHDOT: Line("[2.88 1.44 0.72 1.44] 0 setdash"); break;
      case PS_DASHDOTDOT: Line("[2.88 1.44 0.72 1.44 0.72 1.44] 0 setdash"); break;
      default: Line("[] 0 setdash"); break;
    }
  }

  // Draws one op; `page` counts from zero. Fill and stroke use up the current path, so the next op
  // starts with none.
  void Play(const Op& op, const std::u16string& title, int page, int pages) {
    switch (op.kind) {
      case OpKind::Text: {
        const std::string raw = op.text ? op.text : "";
        Text(op, raw == "{title}" ? std::string(title.begin(), title.end())
                 : raw == "{page}"  ? PageLabel(page, pages)
                                    : raw);
        break;
      }
      case OpKind::Fill:
      case OpKind::Rop:
        // WHITENESS and BLACKNESS ignore the brush, so their colours are fixed here instead of
        // taken from the op.
        Colour(op.kind == OpKind::Rop && DWORD(op.style) == WHITENESS ? RGB(255, 255, 255)
               : op.kind == OpKind::Rop && DWORD(op.style) == BLACKNESS ? RGB(0, 0, 0)
                                                                         : op.colour);
        RectPath(op);
        Line("fill");
        break;
      case OpKind::Frame:
        Colour(op.colour);
        Width(op.size);
        RectPath(op);
        Line("stroke");
        break;
      case OpKind::Hatch: Hatch(op); break;
      case OpKind::Pattern: Pattern(op); break;
      case OpKind::Line:
        Colour(op.colour);
        // Styled lines get width zero, matching the one-pixel pens of the GDI player.
        Width(op.style == PS_SOLID ? op.size : 0);
        Dash(op.style);
        Line("%.3f %.3f moveto %.3f %.3f lineto stroke [] 0 setdash", fit_.XF(op.x0), fit_.YF(op.y0), fit_.XF(op.x1),
             fit_.YF(op.y1));
        break;
      case OpKind::Ellipse:
        EllipsePath(op);
        if (op.style) {
          // Filling consumes the path, so it happens inside `gsave` and `grestore`, which keep the
          // path for the outline.
          Line("gsave");
          Colour(op.colour2);
          Line("fill grestore");
        }
        Colour(op.colour);
        Width(op.size);
        Line("stroke");
        break;
      case OpKind::Polygon:
        Colour(op.colour);
        Points(op, true);
        Line(op.style == WINDING ? "fill" : "eofill");
        break;
      case OpKind::Polyline:
        Colour(op.colour);
        Width(op.size);
        Points(op, false);
        Line("stroke");
        break;
      case OpKind::Image: Image(op); break;
      case OpKind::ClipRect:
      case OpKind::ClipEllipse:
        // PostScript's `clip` only ever narrows the current clip. Undoing the previous one first
        // makes a new clip replace it, as SelectClipRgn does.
        if (clipped_) Line("grestore");
        Line("gsave");
        if (op.kind == OpKind::ClipRect) RectPath(op);
        else EllipsePath(op);
        Line("clip newpath");
        clipped_ = true;
        break;
      case OpKind::ClipReset:
        if (clipped_) Line("grestore");
        clipped_ = false;
        break;
      case OpKind::ClipComplex:
        // Region arithmetic has no short PostScript reading: the page is for the GDI player.
        break;
    }
  }
  // Closes a clip the scene left open and clears the flag, so the next page does not emit a
  // `grestore` for it.
  void EndPage() {
    if (clipped_) Line("grestore");
    clipped_ = false;
  }

 private:
  // Held by reference: the Fit must outlive the Writer.
  const Fit& fit_;
  bool clipped_ = false;
};

}  // namespace

// Sizes and margin are in points, the margin being taken off all four sides. The scene is repeated
// on each of `pages` pages, where only the "{page}" text differs.
std::string WritePostScript(const Scene& scene, double paperWidth, double paperHeight, double margin,
                            const std::u16string& title, int pages) {
  const Fit fit(scene, margin, margin, paperWidth - 2 * margin, paperHeight - 2 * margin, true);
  Writer w(fit);
  // Line takes a printf format, so a literal percent sign is doubled.
  w.Line("%%!PS-Adobe-3.0");
  w.Line("%%%%BoundingBox: 0 0 %d %d", int(paperWidth + 0.5), int(paperHeight + 0.5));
  w.Line("%%%%Pages: %d", pages);
  w.Line("%%%%EndComments");
  // Takes x, y, width and height. The last operand is on top of the stack, so they are named in
  // reverse order, in a temporary dictionary that keeps the names out of the document's own.
  w.Line("/rp { 4 dict begin /h exch def /w exch def /y exch def /x exch def newpath x y moveto w 0 rlineto "
         "0 h rlineto w neg 0 rlineto closepath end } bind def");
  // Takes the centre and the two radii. It draws a unit circle in a scaled space, then restores
  // the saved matrix before any stroke; otherwise the line would be thicker along the longer axis.
  w.Line("/ep { matrix currentmatrix 5 1 roll newpath 4 2 roll translate scale 0 0 1 0 360 arc closepath "
         "setmatrix } bind def");
  w.Line("<< /PageSize [%.3f %.3f] >> setpagedevice", paperWidth, paperHeight);
  for (int page = 0; page < pages; ++page) {
    w.Line("%%%%Page: %d %d", page + 1, page + 1);
    w.Line("save 0 setlinecap 0 setlinejoin");
    for (const Op& op : scene.ops) w.Play(op, title, page, pages);
    w.EndPage();
    w.Line("restore showpage");
  }
  w.Line("%%%%EOF");
  return w.out;
}

}  // namespace zrkv_scenes
