// The scenes themselves, and the pictures their images show.
#include <cmath>
#include <cstring>

#include "scenes.h"

namespace zrkv_scenes {
namespace {

// Small scenes share one frame: 1,000 x 1,400 units (A6 at about 0.1 mm a unit).
constexpr int kSmallW = 1000, kSmallH = 1400;

// The base of the op builders below; fields a builder does not set keep the defaults of Op.
Op MakeOp(OpKind kind) {
  Op o;
  o.kind = kind;
  return o;
}
// `pages` is how many pages the scene has and `nup` how many go on one sheet; NupScene is the one
// that passes other values than 1.
Scene Named(const char* name, int width, int height, int pages = 1, int nup = 1) {
  Scene s;
  s.name = name;
  s.width = width;
  s.height = height;
  s.pages = pages;
  s.nup = nup;
  return s;
}

// The op keeps the pointer and does not copy the characters, so the text must last as long as the
// scene. The scenes below pass string literals, which last for the whole run.
Op Text(int x, int y, int height, COLORREF colour, const char* text, int weight = 400) {
  Op o = MakeOp(OpKind::Text);
  o.x0 = x;
  o.y0 = y;
  o.size = height;
  o.colour = colour;
  o.text = text;
  o.weight = weight;
  return o;
}
// Sets the fields shared by the kinds given by two corners. What `size` and `style` mean depends
// on the kind: a border width and an HS_ hatch for Hatch, the raster code in `style` for Rop, the
// ring's inset and the number of strips for ClipComplex.
Op Rect(OpKind kind, int x0, int y0, int x1, int y1, COLORREF colour, COLORREF colour2 = 0, int size = 0,
        int style = 0) {
  Op o = MakeOp(kind);
  o.x0 = x0;
  o.y0 = y0;
  o.x1 = x1;
  o.y1 = y1;
  o.colour = colour;
  o.colour2 = colour2;
  o.size = size;
  o.style = style;
  return o;
}
Op Fill(int x0, int y0, int x1, int y1, COLORREF colour) { return Rect(OpKind::Fill, x0, y0, x1, y1, colour); }
// `width` is in design units and counts for solid lines only; both players draw the other styles
// as thin as they can.
Op Line(int x0, int y0, int x1, int y1, int width, COLORREF colour, int style = PS_SOLID) {
  return Rect(OpKind::Line, x0, y0, x1, y1, colour, 0, width, style);
}
// `style` stays 0, which the GDI player reads as a plain copy; a caller may set a raster operation
// afterwards, as ComplexClip does.
Op Image(int x0, int y0, int x1, int y1, ImageKind kind) {
  Op o = Rect(OpKind::Image, x0, y0, x1, y1, 0);
  o.image = kind;
  return o;
}
// `ink` colours the 1 bits and `paper` the 0 bits. Taking the rows as a reference to an array of
// eight makes the compiler reject any other length.
Op Pattern(int x0, int y0, int x1, int y1, COLORREF ink, COLORREF paper, const uint8_t (&rows)[8]) {
  Op o = Rect(OpKind::Pattern, x0, y0, x1, y1, ink, paper);
  std::memcpy(o.pattern, rows, 8);
  return o;
}
Op Points(OpKind kind, std::vector<Point> points, COLORREF colour, int size, int style) {
  Op o = MakeOp(kind);
  o.points = std::move(points);
  o.colour = colour;
  o.size = size;
  o.style = style;
  return o;
}
Op ClipReset() { return MakeOp(OpKind::ClipReset); }

// A star of `n` spokes from the centre.
void Star(std::vector<Op>& ops, int cx, int cy, int radius, int n, int width, COLORREF colour) {
  // The first spoke points right and the rest follow at equal angles: 48 spokes are 7.5 degrees
  // apart.
  for (int i = 0; i < n; ++i) {
    const double a = i * 2 * 3.14159265358979323846 / n;
    ops.push_back(Line(cx, cy, cx + int(std::lround(radius * std::cos(a))), cy + int(std::lround(radius * std::sin(a))),
                       width, colour));
  }
}

// A five-pointed star polygon whose points are visited every second one (its middle is a hole
// under ALTERNATE and filled under WINDING).
std::vector<Point> StarPoints(int cx, int cy, int radius) {
  std::vector<Point> p;
  for (int i = 0; i < 5; ++i) {
    // Starts straight up, as y grows downwards, and turns 144 degrees a step. For centre (260,
    // 950) and radius 230 the first two points are (260, 720) and (395, 1136).
    const double a = -3.14159265358979323846 / 2 + i * 4 * 3.14159265358979323846 / 5;
    p.push_back({cx + int(std::lround(radius * std::cos(a))), cy + int(std::lround(radius * std::sin(a)))});
  }
  return p;
}

// A hue of the colour wheel, 0..359, at full saturation.
COLORREF Hue(int degrees) {
  // The angle must not be negative, since `%` keeps the sign. 45 degrees gives h = 0.75, sector 0
  // and up = 191, so the colour is RGB(255, 191, 0).
  const double h = (degrees % 360) / 60.0;
  const int sector = int(h);
  const double f = h - sector;
  const BYTE up = BYTE(std::lround(255 * f)), down = BYTE(255 - up);
  switch (sector) {
    case 0: return RGB(255, up, 0);
    case 1: return RGB(down, 255, 0);
    case 2: return RGB(0, 255, up);
    case 3: return RGB(0, down, 255);
    case 4: return RGB(up, 0, 255);
    default: return RGB(255, 0, down);
  }
}

// One byte is one row of an 8 x 8 cell, the high bit at the left; Pattern copies the rows into the
// op.
constexpr uint8_t kBricks[8] = {0xFF, 0x80, 0x80, 0x80, 0xFF, 0x08, 0x08, 0x08};
constexpr uint8_t kDots[8] = {0x88, 0x00, 0x22, 0x00, 0x88, 0x00, 0x22, 0x00};
constexpr uint8_t kWeave[8] = {0xF0, 0x78, 0x3C, 0x1E, 0x0F, 0x87, 0xC3, 0xE1};

// The eight bars of the demo page: primaries, their complements, a grey and black.
constexpr COLORREF kBars[] = {RGB(0, 0xA0, 0xE0), RGB(0xE0, 0, 0x80), RGB(0xFF, 0xE0, 0), RGB(0xD0, 0x20, 0x20),
                              RGB(0x20, 0xA0, 0x40), RGB(0x20, 0x40, 0xC0), RGB(0x80, 0x80, 0x80), RGB(0, 0, 0)};

// The sample sizes run down the page, with `y` moving on by each height plus 20: from 230 it ends
// at 605, and everything below is placed from there. The two bands are pushed before their text,
// because a later op covers an earlier one.
Scene TextScene() {
  Scene s = Named("text", kSmallW, kSmallH);
  s.ops.push_back(Text(50, 40, 90, RGB(0, 0, 0), "{title}", 700));
  s.ops.push_back(Text(50, 150, 40, RGB(0x40, 0x40, 0x40), "{page}"));
  const int sizes[] = {20, 30, 45, 70, 110};
  int y = 230;
  for (int h : sizes) {
    s.ops.push_back(Text(50, y, h, RGB(0, 0, 0), "Hamburgefonstiv 0123"));
    y += h + 20;
  }
  s.ops.push_back(Text(50, y + 20, 60, RGB(0xD0, 0x20, 0x20), "Red bold", 700));
  s.ops.push_back(Text(500, y + 20, 60, RGB(0x20, 0x40, 0xC0), "Blue text"));
  s.ops.push_back(Fill(40, y + 120, 960, y + 260, RGB(0x20, 0x20, 0x20)));
  s.ops.push_back(Text(60, y + 150, 70, RGB(0xFF, 0xFF, 0xFF), "White on black", 700));
  s.ops.push_back(Fill(40, y + 300, 960, y + 420, RGB(0xFF, 0xE0, 0)));
  s.ops.push_back(Text(60, y + 320, 70, RGB(0, 0x80, 0x40), "Green on yellow"));
  return s;
}

Scene LinesScene() {
  Scene s = Named("lines", kSmallW, kSmallH);
  Star(s.ops, 500, 400, 330, 48, 2, RGB(0, 0, 0));
  // Widths grow from 1 to 22 units in steps of 3, so at a pitch of 40 the thickest lines still do
  // not touch.
  for (int i = 0; i < 8; ++i)
    s.ops.push_back(Line(60, 800 + i * 40, 940, 800 + i * 40, 1 + 3 * i, Hue(i * 45)));
  const int styles[] = {PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT};
  // The four styled lines end at y = 1250, just above the topmost points of the polyline at 1260.
  for (int i = 0; i < 4; ++i) s.ops.push_back(Line(60, 1160 + i * 30, 940, 1160 + i * 30, 1, RGB(0, 0, 0), styles[i]));
  s.ops.push_back(Points(OpKind::Polyline, {{60, 1320}, {200, 1260}, {340, 1380}, {480, 1260}, {620, 1380},
                                            {760, 1260}, {940, 1330}},
                         RGB(0x20, 0x40, 0xC0), 12, 0));
  return s;
}

Scene FillsScene() {
  Scene s = Named("fills", kSmallW, kSmallH);
  // Bars are 100 wide at a pitch of 115, so the eighth ends at 945, inside the 1,000-unit frame.
  for (size_t i = 0; i < std::size(kBars); ++i)
    s.ops.push_back(Fill(40 + int(i) * 115, 40, 40 + int(i) * 115 + 100, 300, kBars[i]));
  s.ops.push_back(Rect(OpKind::Frame, 60, 360, 460, 660, RGB(0, 0, 0), 0, 12));
  s.ops.push_back(Rect(OpKind::Ellipse, 540, 360, 940, 660, RGB(0xD0, 0x20, 0x20), RGB(0xFF, 0xC0, 0xC0), 10, 1));
  // The same star twice, differing only in colour and fill mode, so the middle shows whether a
  // renderer honours the rule: open on the left, filled on the right.
  s.ops.push_back(Points(OpKind::Polygon, StarPoints(260, 950, 230), RGB(0x20, 0xA0, 0x40), 0, ALTERNATE));
  s.ops.push_back(Points(OpKind::Polygon, StarPoints(740, 950, 230), RGB(0x20, 0x40, 0xC0), 0, WINDING));
  // Full inks and white: the planes these leave are the same in either rendering mode.
  const COLORREF full[] = {RGB(0, 255, 255), RGB(255, 0, 255), RGB(255, 255, 0), RGB(0, 0, 0), RGB(255, 255, 255)};
  for (int i = 0; i < 5; ++i) s.ops.push_back(Fill(40 + i * 185, 1220, 40 + i * 185 + 170, 1360, full[i]));
  return s;
}

// Covers the 1, 8 and 24-bit formats. The sources are small and stretched, some unevenly: the 128
// x 64 gradient fills 920 x 380 units, so scaling is exercised as well as the colour formats.
Scene ImagesScene() {
  Scene s = Named("images", kSmallW, kSmallH);
  s.ops.push_back(Image(40, 40, 960, 420, ImageKind::Gradient24));
  s.ops.push_back(Image(40, 460, 480, 900, ImageKind::Photo24));
  s.ops.push_back(Image(520, 460, 960, 900, ImageKind::Mono1));
  s.ops.push_back(Image(40, 940, 960, 1120, ImageKind::Grey8));
  s.ops.push_back(Image(40, 1160, 960, 1360, ImageKind::Colour8));
  return s;
}

Scene PatternsScene() {
  Scene s = Named("patterns", kSmallW, kSmallH);
  const int hatches[] = {HS_HORIZONTAL, HS_VERTICAL, HS_FDIAGONAL, HS_BDIAGONAL, HS_CROSS, HS_DIAGCROSS};
  for (int i = 0; i < 6; ++i) {
    // Three to a row: hatch 4 is in column 1 of row 1, at x = 360 and y = 340.
    const int x = 40 + (i % 3) * 320, y = 40 + (i / 3) * 300;
    s.ops.push_back(Rect(OpKind::Hatch, x, y, x + 280, y + 260, i % 2 ? RGB(0xD0, 0x20, 0x20) : RGB(0, 0, 0), 0, 4,
                         hatches[i]));
  }
  s.ops.push_back(Pattern(40, 660, 330, 940, RGB(0, 0, 0), RGB(255, 255, 255), kBricks));
  s.ops.push_back(Pattern(360, 660, 650, 940, RGB(0x20, 0x40, 0xC0), RGB(0xFF, 0xE0, 0), kDots));
  s.ops.push_back(Pattern(680, 660, 960, 940, RGB(0xE0, 0, 0x80), RGB(255, 255, 255), kWeave));
  // Raster operations over a filled ground: inverted, painted over and masked.
  s.ops.push_back(Fill(40, 1000, 960, 1360, RGB(0x20, 0xA0, 0x40)));
  // The rectangles overlap by 30 units (350 to 380, then 620 to 650), so an operation also meets
  // the result of the one before it. The order matters: WHITENESS must follow BLACKNESS to leave a
  // white square inside the black one.
  s.ops.push_back(Rect(OpKind::Rop, 80, 1040, 380, 1320, RGB(0, 0, 0), 0, 0, int(DSTINVERT)));
  s.ops.push_back(Rect(OpKind::Rop, 350, 1040, 650, 1320, RGB(0xFF, 0xE0, 0), 0, 0, int(PATINVERT)));
  s.ops.push_back(Rect(OpKind::Rop, 620, 1040, 920, 1320, RGB(0, 0, 0), 0, 0, int(BLACKNESS)));
  s.ops.push_back(Rect(OpKind::Rop, 700, 1100, 860, 1260, RGB(0, 0, 0), 0, 0, int(WHITENESS)));
  return s;
}

Scene ClipsScene() {
  Scene s = Named("clips", kSmallW, kSmallH);
  s.ops.push_back(Rect(OpKind::ClipRect, 100, 100, 600, 500, 0));
  // Drawn well past the clip on purpose, like the star below, whose spokes reach negative
  // coordinates: what appears outside 100..600 by 100..500 shows that the clip was not applied.
  s.ops.push_back(Fill(0, 0, 1000, 700, RGB(0x20, 0x40, 0xC0)));
  Star(s.ops, 350, 300, 450, 36, 3, RGB(0xFF, 0xE0, 0));
  s.ops.push_back(ClipReset());
  s.ops.push_back(Rect(OpKind::ClipEllipse, 300, 600, 900, 1200, 0));
  s.ops.push_back(Image(0, 500, 1000, 1300, ImageKind::Gradient24));
  s.ops.push_back(Text(260, 860, 110, RGB(0, 0, 0), "Clipped text", 700));
  s.ops.push_back(ClipReset());
  s.ops.push_back(Rect(OpKind::ClipRect, 40, 1250, 500, 1380, 0));
  // The hatch has no border, so nothing but its lines can appear within the clip.
  s.ops.push_back(Rect(OpKind::Hatch, 0, 1200, 1000, 1400, RGB(0xD0, 0x20, 0x20), 0, 0, HS_DIAGCROSS));
  s.ops.push_back(ClipReset());
  // Traces the edge of the first clip after the reset, so a clip that is off by a little shows as
  // a gap or an overrun along this line.
  s.ops.push_back(Rect(OpKind::Frame, 100, 100, 600, 500, RGB(0, 0, 0), 0, 2));
  return s;
}

Scene NupScene() {
  // Four pages for one 4-up sheet: each page a frame, its number and a corner mark, so the
  // imposition shows which page went where.
  Scene s = Named("nup", kSmallW, kSmallH, 4, 4);
  s.ops.push_back(Rect(OpKind::Frame, 20, 20, 980, 1380, RGB(0, 0, 0), 0, 10));
  s.ops.push_back(Text(100, 300, 120, RGB(0x20, 0x40, 0xC0), "{page}", 700));
  // Comes after the frame and covers its top-left corner, which tells the page's orientation as
  // well as its place.
  s.ops.push_back(Fill(20, 20, 220, 220, RGB(0xD0, 0x20, 0x20)));
  s.ops.push_back(Image(100, 900, 900, 1300, ImageKind::Photo24));
  return s;
}

Scene GreyRampScene() {
  Scene s = Named("grey-ramp", kSmallW, kSmallH);
  for (int i = 0; i < 17; ++i) {
    // The last step is 16 * 16 = 256, which would wrap to 0 in a byte and turn white into black;
    // the limit keeps it at 255.
    const BYTE v = BYTE(std::min(255, i * 16));
    s.ops.push_back(Fill(40, 40 + i * 60, 480, 40 + i * 60 + 56, RGB(v, v, v)));
  }
  // The image spans the same height as the steps, whose last one ends at 40 + 16 * 60 + 56 = 1056,
  // so the two ramps can be compared side by side.
  s.ops.push_back(Image(520, 40, 960, 1056, ImageKind::Grey8));
  s.ops.push_back(Text(40, 1120, 60, RGB(0, 0, 0), "Grey 0 to 255 in 17 steps"));
  return s;
}

Scene ColourRampScene() {
  Scene s = Named("colour-ramp", kSmallW, kSmallH);
  // Bars are as wide as their pitch, so neighbouring hues meet without a gap.
  for (int i = 0; i < 24; ++i) s.ops.push_back(Fill(40 + i * 38, 40, 40 + i * 38 + 38, 400, Hue(i * 15)));
  // Each primary and secondary from white to full and on to black.
  const COLORREF inks[] = {RGB(0, 255, 255), RGB(255, 0, 255), RGB(255, 255, 0), RGB(255, 0, 0), RGB(0, 255, 0),
                           RGB(0, 0, 255)};
  for (int row = 0; row < 6; ++row)
    for (int i = 0; i < 12; ++i) {
      // Runs from 0 at the first column to 1 at the last. With twelve columns none falls on 0.5,
      // so the full ink lies between two of them: for cyan, column 5 is (23, 255, 255) and column
      // 6 is (0, 232, 232).
      const double t = i / 11.0;
      auto mix = [&](int c) {
        // White -> ink over the first half, ink -> black over the second.
        return t < 0.5 ? BYTE(std::lround(255 + (c - 255) * t * 2)) : BYTE(std::lround(c * (1 - t) * 2));
      };
      const COLORREF ink = inks[row];
      s.ops.push_back(Fill(40 + i * 76, 440 + row * 110, 40 + i * 76 + 76, 440 + row * 110 + 100,
                           RGB(mix(GetRValue(ink)), mix(GetGValue(ink)), mix(GetBValue(ink)))));
    }
  s.ops.push_back(Image(40, 1120, 960, 1360, ImageKind::Colour8));
  return s;
}

Scene MixedScene() {
  // A little of everything overlapping, where the members meet one another on one page.
  Scene s = Named("mixed", kSmallW, kSmallH);
  // The order of the ops is the point of this scene: the pattern covers part of the photo, the
  // ellipse part of the pattern, and the text lies over what is there by then.
  s.ops.push_back(Image(0, 0, 1000, 700, ImageKind::Photo24));
  s.ops.push_back(Pattern(100, 100, 500, 500, RGB(0, 0, 0), RGB(255, 255, 255), kWeave));
  s.ops.push_back(Rect(OpKind::Ellipse, 300, 300, 900, 900, RGB(0, 0, 0), RGB(0xFF, 0xE0, 0), 20, 1));
  s.ops.push_back(Text(120, 560, 120, RGB(0xE0, 0, 0x80), "Overlap", 700));
  // Inverts whatever earlier ops left: the foot of the photo and of the text, the ellipse, and the
  // bare page below the photo, which ends at 700.
  s.ops.push_back(Rect(OpKind::Rop, 0, 650, 1000, 750, RGB(0, 0, 0), 0, 0, int(DSTINVERT)));
  Star(s.ops, 500, 1100, 280, 24, 6, RGB(0x20, 0xA0, 0x40));
  s.ops.push_back(Rect(OpKind::Hatch, 600, 950, 960, 1360, RGB(0x20, 0x40, 0xC0), 0, 4, HS_CROSS));
  return s;
}

// The A4 colour test page: a 1,900 x 2,600 frame (A4's printable area at about 0.1 mm a unit).
Scene ColourTest() {
  // Each band is placed from the top of the one before it, so changing an early offset moves all
  // that follow. The tops are 420, 650, 1190, 1770 and 2170, and the foot ends at 2570, which
  // leaves 30 units of the frame.
  Scene s = Named("colour-test", 1900, 2600);
  auto& o = s.ops;
  const int left = 0, right = 1900;
  o.push_back(Text(left, 0, 100, RGB(0, 0, 0), "{title}", 700));
  o.push_back(Text(left, 130, 45, RGB(0x40, 0x40, 0x40), "{page}"));
  const char* body[] = {"This page went from the application through the graphics DLL's raster engine,",
                        "the colour module's halftones and the job stream to the printer, and back",
                        "through the decoder into this preview: text, lines, fills, patterns and images."};
  for (int i = 0; i < 3; ++i) o.push_back(Text(left, 220 + 55 * i, 40, RGB(0, 0, 0), body[i]));

  // Colour bars.
  const int barTop = 420, barW = (right - left) / int(std::size(kBars));
  for (size_t i = 0; i < std::size(kBars); ++i)
    o.push_back(Fill(left + int(i) * barW, barTop, left + int(i + 1) * barW - 15, barTop + 180, kBars[i]));
  // The photo-like gradient across the page.
  const int imageTop = barTop + 230;
  o.push_back(Image(left, imageTop, right, imageTop + 480, ImageKind::Gradient24));

  // Hatched box, ring, star of lines.
  const int shapesTop = imageTop + 540, side = 520;
  o.push_back(Rect(OpKind::Hatch, left, shapesTop, left + side, shapesTop + side, RGB(0x20, 0x40, 0xC0), 0, 6,
                   HS_DIAGCROSS));
  // Style 0 leaves the ellipse unfilled, making it a ring. It spans x from 630 to 1150, and the
  // star beside it begins at 1380.
  o.push_back(Rect(OpKind::Ellipse, left + side + 110, shapesTop, left + 2 * side + 110, shapesTop + side,
                   RGB(0xD0, 0x20, 0x20), 0, 17, 0));
  Star(o, right - side / 2, shapesTop + side / 2, side / 2, 36, 6, RGB(0, 0, 0));

  // Grey ramp and hue ramp.
  const int rampTop = shapesTop + side + 60;
  for (int i = 0; i < 16; ++i) {
    // 15 * 17 is exactly 255, so sixteen steps run from black to white without a limit.
    const BYTE v = BYTE(i * 17);
    o.push_back(Fill(left + i * 118, rampTop, left + i * 118 + 118, rampTop + 120, RGB(v, v, v)));
  }
  // 32 bars of 59 units are as wide as the 16 greys of 118, 1,888 units, so the ramps line up.
  // Multiplying before dividing keeps the hues even: bar 4 gets 45 degrees, where 4 * (360 / 32)
  // would give 44.
  for (int i = 0; i < 32; ++i)
    o.push_back(Fill(left + i * 59, rampTop + 140, left + i * 59 + 59, rampTop + 260, Hue(i * 360 / 32)));
  o.push_back(Image(left, rampTop + 280, right, rampTop + 360, ImageKind::Grey8));

  // Patterns, a photo, clipped text and fine lines along the foot of the page.
  const int footTop = rampTop + 400;
  o.push_back(Pattern(left, footTop, left + 400, footTop + 400, RGB(0, 0, 0), RGB(255, 255, 255), kBricks));
  o.push_back(Image(left + 450, footTop, left + 850, footTop + 400, ImageKind::Photo24));
  // The square fill below comes out as a disc, and the text is cut where it passes the edge of the
  // circle.
  o.push_back(Rect(OpKind::ClipEllipse, left + 900, footTop, left + 1300, footTop + 400, 0));
  o.push_back(Fill(left + 900, footTop, left + 1300, footTop + 400, RGB(0xFF, 0xE0, 0)));
  o.push_back(Text(left + 910, footTop + 150, 90, RGB(0xD0, 0x20, 0x20), "Clip", 700));
  o.push_back(ClipReset());
  // Integer division makes groups of five lines, with widths 1, 2, 3 and 4.
  for (int i = 0; i < 20; ++i) o.push_back(Line(left + 1350 + i * 27, footTop, left + 1350 + i * 27, footTop + 400, 1 + i / 5, RGB(0, 0, 0)));
  return s;
}

// The complex-clip page on the colour test page's frame.
Scene ComplexClip() {
  Scene s = Named("complex-clip", 1900, 2600);
  auto& o = s.ops;
  // For this kind 260 is the ring's inset in design units and 60 the number of strips cut out of
  // the clip.
  Op clip = Rect(OpKind::ClipComplex, 150, 200, 1750, 2400, 0, 0, 260, 60);
  // A self-crossing star: 200 points, each the 67th after the last round a circle.
  for (int i = 0; i < 200; ++i) {
    // 67 and 200 have no common factor, so the walk 0, 67, 134, 1, 68, ... visits all 200
    // positions once before it would repeat. A step that shared a factor with 200 would retrace a
    // smaller star.
    const double a = (i * 67 % 200) * 2 * 3.14159265358979323846 / 200;
    // The star reaches x from 50 to 1850 and y from 50 to 2550, past the ring's bounds, so its
    // points stick out of the ellipse.
    clip.points.push_back({950 + int(std::lround(900 * std::cos(a))), 1300 + int(std::lround(1250 * std::sin(a)))});
  }
  // Goes in first, so that all the drawing up to the reset passes through it.
  o.push_back(clip);
  o.push_back(Fill(0, 0, 1900, 2600, RGB(0xF0, 0xC0, 0x40)));
  o.push_back(Rect(OpKind::Hatch, -200, -200, 2100, 2800, RGB(0x20, 0x40, 0xC0), 0, 0, HS_DIAGCROSS));
  Op image = Image(0, 0, 1900, 2600, ImageKind::Odd24);
  // ANDs the image with the fill and hatch beneath, so the result depends on the page as it
  // stands. The op must therefore stay after those two.
  image.style = int(SRCAND);
  o.push_back(image);
  // Start and end heights always add up to 2600, so all hundred lines cross at the centre (950,
  // 1300).
  for (int i = 0; i < 100; ++i) o.push_back(Line(0, 13 + i * 26, 1900, 2587 - i * 26, 3, RGB(0x80, 0x10, 0x60)));
  for (int i = 0; i < 20; ++i)
    o.push_back(Text(40, 60 + i * 125, 60, RGB(0, 0, 0), "Through a clip of a ring, a star and sixty strips"));
  o.push_back(ClipReset());
  return s;
}

}  // namespace

// Built on the first call and kept for the rest of the run, so references and pointers into the
// list stay valid.
const std::vector<Scene>& SmallScenes() {
  static const std::vector<Scene> scenes = {TextScene(),     LinesScene(),     FillsScene(),
                                            ImagesScene(),   PatternsScene(),  ClipsScene(),
                                            NupScene(),      GreyRampScene(),  ColourRampScene(),
                                            MixedScene()};
  return scenes;
}

const Scene& ColourTestScene() {
  static const Scene scene = ColourTest();
  return scene;
}

const Scene& ComplexClipScene() {
  static const Scene scene = ComplexClip();
  return scene;
}

// Names must match exactly; an unknown one gives null. The pointer refers to the static scenes and
// is not to be freed.
const Scene* FindScene(std::string_view name) {
  if (name == ColourTestScene().name) return &ColourTestScene();
  if (name == ComplexClipScene().name) return &ComplexClipScene();
  for (const Scene& s : SmallScenes())
    if (name == s.name) return &s;
  return nullptr;
}

// Makes the same picture in two forms: `info` and `bits` as a device-independent bitmap for GDI,
// and `rgb` as plain top-down triplets for PostScript. Both are written from the same pixel in one
// pass, so the two players show the same image.
SceneImage MakeSceneImage(ImageKind kind) {
  SceneImage img;
  // 24 bits without a palette unless the kind says otherwise.
  int bpp = 24, colours = 0;
  switch (kind) {
    case ImageKind::Gradient24: img.width = 128, img.height = 64; break;
    case ImageKind::Photo24: img.width = 96, img.height = 96; break;
    case ImageKind::Grey8: img.width = 256, img.height = 16, bpp = 8, colours = 256; break;
    case ImageKind::Colour8: img.width = 64, img.height = 16, bpp = 8, colours = 64; break;
    case ImageKind::Mono1: img.width = 32, img.height = 32, bpp = 1, colours = 2; break;
    case ImageKind::Odd24: img.width = 97, img.height = 83; break;
  }
  std::vector<RGBQUAD> palette(colours > 0 ? static_cast<size_t>(colours) : 0);
  for (int i = 0; i < colours; ++i) {
    COLORREF c = 0;
    if (kind == ImageKind::Grey8) c = RGB(i, i, i);
    else if (kind == ImageKind::Colour8) c = Hue(i * 360 / 64);
    else c = i ? RGB(0xFF, 0xE0, 0) : RGB(0x20, 0x40, 0xC0);
    // RGBQUAD stores blue first, while COLORREF has red in its lowest byte, so the channels are
    // moved one by one.
    palette[size_t(i)] = {GetBValue(c), GetGValue(c), GetRValue(c), 0};
  }
  img.info.resize(sizeof(BITMAPINFOHEADER) + palette.size() * sizeof(RGBQUAD));
  // A positive height declares the rows bottom-up, which the row pointer below must match. The
  // image size may be 0 for an uncompressed bitmap.
  BITMAPINFOHEADER h = {sizeof(BITMAPINFOHEADER), img.width, img.height, 1, WORD(bpp), BI_RGB, 0, 0, 0, DWORD(colours), 0};
  std::memcpy(img.info.data(), &h, sizeof h);
  if (colours) std::memcpy(img.info.data() + sizeof h, palette.data(), palette.size() * sizeof(RGBQUAD));

  // Rows are padded to four bytes. The 97-pixel image needs 291 bytes of colour, and (2328 + 31) /
  // 32 * 4 gives 292.
  const size_t stride = ((size_t(img.width) * bpp + 31) / 32) * 4;
  // The zeros matter for the 1-bit image, where the loop only sets bits and never clears them.
  img.bits.assign(stride * img.height, 0);
  img.rgb.assign(size_t(img.width) * img.height * 3, 0);
  for (int y = 0; y < img.height; ++y) {
    uint8_t* row = img.bits.data() + stride * size_t(img.height - 1 - y);  // bottom-up
    for (int x = 0; x < img.width; ++x) {
      BYTE r = 0, g = 0, b = 0;
      int index = 0;
      switch (kind) {
        case ImageKind::Gradient24:
          // With x up to 127 and y up to 63 the smallest results are 1 and 3, so nothing wraps. A
          // larger image would need other factors.
          r = BYTE(255 - x * 2), g = BYTE(x * 2), b = BYTE(255 - y * 4);
          break;
        case ImageKind::Photo24:
        case ImageKind::Odd24: {
          const double dx = x - 47.5, dy = y - 47.5, d = std::sqrt(dx * dx + dy * dy);
          // The hue follows the angle round the centre and gains 8 degrees for each pixel
          // outwards, which winds it into a spiral. atan2 can give about -180 degrees, so 360 is
          // added to keep Hue's argument positive.
          const COLORREF c = Hue(int(d * 8 + std::atan2(dy, dx) * 57.3 + 360));
          // Darkens outwards: a corner of the 96 x 96 image is 67.2 pixels from the centre and
          // keeps about 0.16 of the brightness.
          const double shade = std::max(0.0, 1.0 - d / 80);
          r = BYTE(GetRValue(c) * shade), g = BYTE(GetGValue(c) * shade), b = BYTE(GetBValue(c) * shade);
          break;
        }
        case ImageKind::Grey8: index = x; break;
        case ImageKind::Colour8: index = x; break;
        // A checkerboard of 8-pixel squares, inverted along a diagonal two pixels wide. The
        // diagonal makes a flipped or mirrored image easy to tell, which the squares alone would
        // not.
        case ImageKind::Mono1: index = (((x / 8) + (y / 8)) % 2) ^ (x == y || x == y + 1); break;
      }
      if (bpp == 24) {
        // A 24-bit bitmap stores blue, green, red.
        row[x * 3] = b, row[x * 3 + 1] = g, row[x * 3 + 2] = r;
      } else {
        // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1.
        if (bpp == 8) row[x] = BYTE(index);
        else if (index) row[x / 8] |= BYTE(0x80 >> (x % 8));
        // The colour is read back from the palette, so `rgb` holds what GDI looks up for the same
        // index.
        const RGBQUAD& q = palette[size_t(index)];
        r = q.rgbRed, g = q.rgbGreen, b = q.rgbBlue;
      }
      uint8_t* out = img.rgb.data() + (size_t(y) * img.width + x) * 3;
      out[0] = r, out[1] = g, out[2] = b;
    }
  }
  return img;
}

}  // namespace zrkv_scenes
