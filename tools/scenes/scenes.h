// Test scenes: small pages held as data (text, lines, fills, images, patterns and ROPs, clips,
// N-up, ramps) and the A4 colour test page, with two players: GDI calls on a device context, and
// a PostScript writer that describes the same page for a PostScript interpreter.
//
// A scene is laid out in design units on a frame of its own size; a player fits the frame into
// the printable area (one scale for both directions, top left), so one scene prints on any paper,
// at any resolution, in either orientation.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zrkv_scenes {

enum class OpKind : uint8_t {
  Text,         // text at (x0, y0), the cell's top left; size = height in design units
  Fill,         // solid rectangle
  Frame,        // rectangle outline drawn with a pen of `size` units (Rectangle with a null brush)
  Hatch,        // rectangle under a hatch brush (`style` = HS_*) with a pen outline
  Pattern,      // rectangle filled with the 8 x 8 pattern `pattern` in `colour` on `colour2`
  Rop,          // PatBlt of the rectangle with the raster operation `style` (PATCOPY ...) and a
                // solid brush of `colour`
  Line,         // (x0, y0) to (x1, y1) with a pen of `size` units and pen style `style`
  Ellipse,      // ellipse in the rectangle: outline pen `size` units of `colour`, filled with
                // `colour2` unless `style` is 0 (hollow)
  Polygon,      // the points, filled with `colour` (`style`: ALTERNATE or WINDING)
  Polyline,     // the points, stroked with a pen of `size` units
  Image,        // the image `image` stretched to the rectangle with the raster operation
                // `style` (0: SRCCOPY)
  ClipRect,     // clip to the rectangle until ClipReset
  ClipEllipse,  // clip to the ellipse in the rectangle until ClipReset
  ClipReset,
  ClipComplex,  // clip to a ring (the ellipse in the rectangle XOR one `size` units inside it)
                // ORed with the polygon `points` (ALTERNATE), less `style` upright strips across
                // the rectangle, until ClipReset
};

enum class ImageKind : uint8_t {
  Gradient24,  // 128 x 64, 24 bits per pixel: red falls, green rises across, blue falls down
  Photo24,     // 96 x 96, 24 bits: rings of hue, a photo-like picture
  Grey8,       // 256 x 16, 8 bits through a grey palette: a smooth grey ramp
  Colour8,     // 64 x 16, 8 bits through a palette of hues
  Mono1,       // 32 x 32, 1 bit: a checker board with a diagonal, in two palette colours
  Odd24,       // 97 x 83, 24 bits: the photo's rings at a size that divides nothing evenly
};

struct Point {
  int x, y;
};

struct Op {
  OpKind kind = OpKind::Fill;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  COLORREF colour = 0;
  COLORREF colour2 = 0;
  int size = 0;
  int style = 0;
  int weight = 400;  // text
  const char* text = nullptr;  // text: UTF-8; "{title}" and "{page}" stand for the document's
  std::vector<Point> points;
  ImageKind image = ImageKind::Gradient24;
  uint8_t pattern[8] = {};  // Pattern: one byte per row, most significant bit leftmost
};

struct Scene {
  const char* name = "";
  int width = 1, height = 1;  // the frame, in design units
  int pages = 1;      // pages of one document
  int nup = 1;        // pages per sheet the scene is meant for (1, 2, 4 ...)
  std::vector<Op> ops;
};

// What the page being drawn is: "{title}" and "{page}" in texts come from here.
struct PageContext {
  std::u16string title;
  int page = 0;  // from 0
  int pages = 1;
};

// The small scenes, meant for small paper (A6).
const std::vector<Scene>& SmallScenes();
// The A4 colour test page: heading, body text, colour bars, an image, hatch, ring, a star of
// lines, grey and colour ramps, patterns and clipped fills.
const Scene& ColourTestScene();
// The A4 complex-clip page: a full-page solid fill, a hatch past the page's edges, a full-page
// SRCAND image, a hundred thin lines and twenty lines of text, all through one clip of an
// elliptic ring, a self-crossing 200-point star and 60 excluded strips.
const Scene& ComplexClipScene();
// A scene by name ("colour-test", "complex-clip" or a small scene's), null when there is none.
const Scene* FindScene(std::string_view name);

// A scene's image as a DIB: the header (with its palette) and the bits, bottom-up rows padded to
// four bytes as a DIB has them; and the same picture as top-down 8-bit RGB for the PostScript.
struct SceneImage {
  std::vector<uint8_t> info;  // BITMAPINFO with its colour table
  std::vector<uint8_t> bits;
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width x height x 3, top row first
};
SceneImage MakeSceneImage(ImageKind kind);

// Plays the scene's page on a device context (a printer DC between StartPage and EndPage, or a
// memory DC). TRUE when every GDI call succeeded.
bool PlayGdi(HDC dc, const Scene& scene, const PageContext& page);

// The scene as a PostScript document of `pages` pages on paper of the size given in points,
// with the printable area `margin` points inside each edge. The page is described with the same
// geometry as the GDI player's, so an interpreter renders the same picture (text in a standard
// font, raster operations as the colours they leave on white paper).
std::string WritePostScript(const Scene& scene, double paperWidth, double paperHeight, double margin,
                            const std::u16string& title, int pages);

}  // namespace zrkv_scenes
