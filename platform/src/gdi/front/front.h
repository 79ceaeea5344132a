// GDI's front: the objects an application creates (pens, brushes, fonts, bitmaps, regions,
// device contexts), the state of a device context, and the road from a drawing call to the DDI.
//
// A drawing call is mapped to device coordinates and turned into one DDI operation (`Op`) with
// everything it needs held by value or by reference count: the clip region, the brush, the
// source pixels. The operation is emitted at once on memory, screen and non-banding printer DCs;
// on a banding printer DC the page's operations are kept and emitted once per band, moved by the
// band origin and cut by the band. Emission picks the driver's hook when the surface hooks the
// call, the engine's service otherwise, and Windows' fall-back when a hook declines.
#pragma once
#include <windows.h>
#include <winddi.h>
#include <winddiui.h>
#include <winspool.h>

#include "gdi/engine/engine.h"
#include "gdi/engine/region.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

ZRKV_INTERNAL_NAMESPACE {
namespace journal {
class Journal;
}
namespace front {

// GDI keeps coordinates in 28 bits; anything beyond is refused before it reaches a driver.
constexpr LONGLONG kMaxCoord = (1 << 27) - 1;

// One figure of a path in 28.4 device coordinates: a start point and runs of lines or Beziers.
struct PathRun {
  bool bezier = false;
  std::vector<POINTFIX> points;
};
struct Figure {
  POINTFIX start = {0, 0};
  std::vector<PathRun> runs;
  bool closed = false;
};

enum class Kind { Pen, Brush, Font, Bitmap, Region, Dc, Palette };

struct FrontObject : GdiObject {
  GdiObjectType Type() const override { return GdiObjectType::Other; }
  virtual Kind kind() const = 0;
  bool Counted() const override { return !stock; }
  bool stock = false;  // stock objects ignore DeleteObject
};

template <class T>
std::shared_ptr<T> Ref(const void *handle) {
  auto o = std::dynamic_pointer_cast<FrontObject>(ReferenceGdiHandle(handle, GdiObjectType::Other));
  if (!o || o->kind() != T::kKind) return nullptr;
  return std::static_pointer_cast<T>(o);
}

// Enters an object in the handle table; null with ERROR_NOT_ENOUGH_MEMORY.
void *Insert(std::shared_ptr<FrontObject> object);

// ---------------------------------------------------------------------------------------------
// Objects

struct Pen : FrontObject {
  static constexpr Kind kKind = Kind::Pen;
  Kind kind() const override { return kKind; }
  DWORD style = PS_SOLID;  // the whole style: type, end cap, join and line style
  LONG width = 0;
  COLORREF color = 0;
  bool extended = false;
  std::vector<DWORD> userStyle;
  LONG Style() const { return LONG(style & PS_STYLE_MASK); }
};

struct Bitmap;

struct Brush : FrontObject {
  static constexpr Kind kKind = Kind::Brush;
  Kind kind() const override { return kKind; }
  UINT style = BS_SOLID;
  COLORREF color = 0;
  ULONG hatch = 0;
  // Pattern brushes: a private copy of the pattern. A monochrome device bitmap takes the DC's
  // text and background colours when it is drawn, as on Windows.
  std::shared_ptr<Bitmap> pattern;
};

struct Font : FrontObject {
  static constexpr Kind kKind = Kind::Font;
  Kind kind() const override { return kKind; }
  LOGFONTW lf = {};
};

struct Bitmap : FrontObject {
  static constexpr Kind kKind = Kind::Bitmap;
  Kind kind() const override { return kKind; }
  ~Bitmap() override;
  HSURF hsurf = nullptr;
  SURFOBJ *pso = nullptr;  // locked for the bitmap's life
  HPALETTE hpal = nullptr;
  ULONG bpp = 0;
  bool dib = false;
  bool monoDevice = false;  // a 1-bit device bitmap: 0 is the text colour, 1 the background
  std::vector<RGBQUAD> colors;
  DWORD masks[3] = {0, 0, 0};
  void *bits = nullptr;  // owned
  LONG stride = 0;
  bool selected = false;
  LONG Width() const { return pso ? pso->sizlBitmap.cx : 0; }
  LONG Height() const { return pso ? pso->sizlBitmap.cy : 0; }
};

// A bitmap of the given format with zeroed bits (top-down when topDown); colours for 1, 4 and
// 8 bits (the grey or black-and-white default when empty), masks for 16 and 32 bits.
std::shared_ptr<Bitmap> MakeBitmap(LONG cx, LONG cy, ULONG bpp, bool topDown,
                                   const std::vector<RGBQUAD> &colors, const DWORD *masks);
// A copy of a part of a bitmap, same format and colours.
std::shared_ptr<Bitmap> CopyBitmap(const Bitmap &src, const RECTL &part);
// The RGB colour of a pixel value of a bitmap.
COLORREF BitmapPixelRgb(const Bitmap &b, ULONG value);

struct RegionObject : FrontObject {
  static constexpr Kind kKind = Kind::Region;
  Kind kind() const override { return kKind; }
  Region region;
};

// A logical palette. The headless screen keeps true-colour pixels, so a palette only carries its
// entries: selecting and realizing it change no colour that is drawn (realizing it on the palette
// device fills the system palette that GetNearestColor and GetSystemPaletteEntries report).
struct LogicalPalette : FrontObject {
  static constexpr Kind kKind = Kind::Palette;
  Kind kind() const override { return kKind; }
  std::vector<PALETTEENTRY> entries;
};

// ---------------------------------------------------------------------------------------------
// Device contexts

struct PrinterDc;

// A DC's clip in device coordinates (none: the whole surface). Rectangles excluded from it are
// kept and cut out together the first time the clip is read: a page that excludes many strips
// from a clip of many thousands of rectangles then pays one pass over them, not one a strip.
// While rectangles are kept, the clip left is known to be complex.
class DcClip {
 public:
  explicit operator bool() const { return region_.has_value(); }
  const Region &operator*() const {
    Apply();
    return *region_;
  }
  const Region *operator->() const { return &**this; }
  void reset() {
    region_.reset();
    cuts_.clear();
  }
  DcClip &operator=(Region region) {
    region_ = std::move(region);
    cuts_.clear();
    return *this;
  }
  // Takes rect out of the clip, which must be set; the kind of region that is left.
  int Exclude(const RECTL &rect);

 private:
  void Apply() const;
  // Whether two rectangles of one band of the region lie clear of every cut: they are then
  // in the clip that is left, side by side.
  bool KeepsTwoPieces() const;

  mutable std::optional<Region> region_;
  mutable std::vector<RECTL> cuts_;
};

// A world transform as XFORM has it: x' = x * m11 + y * m21 + dx, y' = x * m12 + y * m22 + dy.
// Kept in doubles: a metafile's frame is fitted by scales no float holds exactly.
struct Affine {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  bool Identity() const { return m11 == 1 && m12 == 0 && m21 == 0 && m22 == 1 && dx == 0 && dy == 0; }
  // Only scales and moves: rectangles stay rectangles.
  bool AxisAligned() const { return m12 == 0 && m21 == 0; }
  double Determinant() const { return m11 * m22 - m12 * m21; }
};
// a, then b.
Affine Then(const Affine &a, const Affine &b);

struct DcState {
  std::shared_ptr<Pen> pen;
  std::shared_ptr<Brush> brush;
  std::shared_ptr<Font> font;
  HGDIOBJ hPen = nullptr, hBrush = nullptr, hFont = nullptr;
  COLORREF textColor = 0;
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  int rop2 = R2_COPYPEN;
  int polyFillMode = ALTERNATE;
  int stretchMode = BLACKONWHITE;
  UINT textAlign = 0;
  POINT brushOrg = {0, 0};
  POINT curPos = {0, 0};
  int mapMode = MM_TEXT;
  POINT windowOrg = {0, 0}, viewportOrg = {0, 0};
  SIZE windowExt = {1, 1}, viewportExt = {1, 1};
  int graphicsMode = GM_COMPATIBLE;
  Affine world;  // identity unless GM_ADVANCED (or a metafile's play) set one
  int arcDirection = AD_COUNTERCLOCKWISE;
  DcClip clip;
  // A window's DC: where the window's client area starts on the screen. Device coordinates the
  // caller sees (clip regions, DPtoLP) are relative to it, as Windows' DC origin is.
  POINT dcOrigin = {0, 0};
  std::shared_ptr<Bitmap> bitmap;  // memory DCs
  HGDIOBJ hBitmap = nullptr;
  std::shared_ptr<LogicalPalette> palette;  // none: the default palette
  HPALETTE hPalette = nullptr;
  bool paletteBackground = false;  // SelectPalette's bForceBackground
};

enum class DcType { Memory, Screen, Printer, Info };

struct PathData {
  bool open = false;    // between BeginPath and EndPath
  bool closed = false;  // EndPath done, the path waits for its use
  std::vector<Figure> figures;  // device coordinates
};

struct Dc : FrontObject {
  static constexpr Kind kKind = Kind::Dc;
  Kind kind() const override { return kKind; }
  ~Dc() override;
  DcType type = DcType::Memory;
  bool windowDc = false;
  RECTL windowArea = {};  // a window DC's part of the screen: its client area, cut by its parents
  DcState s;
  std::vector<DcState> saved;
  PathData path;
  std::unique_ptr<PrinterDc> printer;
  GDIINFO gdiInfo = {};  // what GetDeviceCaps answers
  HDC handle = nullptr;
  // The realized form of the selected font at the current mapping, kept between text calls.
  std::shared_ptr<FONTOBJ> realizedFont;
  std::shared_ptr<Font> realizedFor;
  LONG realizedHeight = 0, realizedWidth = 0, realizedEscapement = 0;
  // Held by the thread inside a call on a printer or information DC for the length of the call:
  // the call reaches the driver, which owns the document, so a second thread's call waits for it
  // instead of ending the document under it. The same thread may call again from inside (the
  // abort procedure's AbortDoc between bands).
  std::recursive_mutex callLock;
};

// Null with ERROR_INVALID_HANDLE. A printer or information DC comes held (Dc::callLock) until the
// last copy of the result goes, which must be on the calling thread before the call returns.
std::shared_ptr<Dc> RefDc(HDC hdc);

// Fills the GDIINFO of the headless screen (and of memory DCs compatible with it).
void ScreenGdiInfo(GDIINFO *gi);
// The bitmap behind the headless screen DC.
std::shared_ptr<Bitmap> ScreenBitmap();

// Whether ZrkvSetScreenPaletteDevice made the screen a palette device.
bool ScreenIsPaletteDevice();
// A COLORREF as the RGB it draws with: PALETTEINDEX values through the DC's selected palette
// (the static colours without one), everything else its low 24 bits.
COLORREF ResolveColour(const DcState &s, COLORREF color);

// The 1x1 monochrome bitmap a new memory DC holds.
HGDIOBJ StockBitmap();

// Resets a DC to its default state (objects, colours, modes, mapping, clip).
void InitDcState(Dc &dc);

// ---------------------------------------------------------------------------------------------
// Coordinates

// Logical to device; false (ERROR_ARITHMETIC_OVERFLOW) when a result leaves GDI's range.
bool ToDevice(const DcState &s, LONG x, LONG y, POINT *out);
// The same in 28.4: a world transform places points between pixels. Without one the point is
// the whole pixel ToDevice gives.
bool ToDeviceFix(const DcState &s, double x, double y, POINTFIX *out);
// Any logical point, fractions kept, through the whole mapping to 28.4.
bool MapToFix(const DcState &s, double x, double y, POINTFIX *out);
// The device rectangle of a logical one; under a turning world transform, the box around it.
bool ToDeviceRect(const DcState &s, LONG l, LONG t, LONG r, LONG b, RECTL *out);
// A logical width (pen widths) in device units along x.
LONG ToDeviceWidth(const DcState &s, LONG w);
// The pixels inside a polygon of 28.4 device points (nonzero winding), found only within limit.
bool PolygonRegion(const std::vector<POINTFIX> &points, const RECTL &limit, Region *out);
// The whole logical-to-device mapping: world, window to viewport, the DC's origin.
Affine DeviceXform(const DcState &s);

// ---------------------------------------------------------------------------------------------
// DDI operations

struct BrushSpec {
  std::shared_ptr<Brush> brush;
  COLORREF textColor = 0, bkColor = 0;
  bool transparent = false;
  POINTL origin = {0, 0};  // device coordinates
};

// What a line is drawn with: the pen in device units.
struct PenSpec {
  DWORD style = PS_SOLID;
  LONG width = 0;  // device pixels; 0 and 1 are cosmetic unless the pen is geometric
  COLORREF color = 0;
  std::vector<DWORD> userStyle;
  bool geometric = false;
};

struct Op {
  enum class Type { Blt, Stretch, Text, Path } type = Type::Blt;
  Region clip;     // device coordinates: the DC's clip and the shape; nothing outside is drawn
  RECTL dst = {};  // device coordinates (Stretch: may be mirrored)
  ROP4 rop4 = 0xCCCC;
  std::shared_ptr<Bitmap> src;  // source pixels
  POINTL srcPt = {0, 0};
  RECTL srcRect = {};  // Stretch
  std::shared_ptr<Bitmap> mask;
  POINTL maskPt = {0, 0};
  COLORREF textColor = 0, bkColor = RGB(255, 255, 255);  // colours of monochrome sources
  // The source DC's background colour: a colour source DC drawn onto a monochrome device bitmap
  // gives 1 (white) where its pixels have this colour and 0 everywhere else. CLR_INVALID for
  // sources without a DC (DIBs), which take the nearer of black and white.
  COLORREF srcBkColor = CLR_INVALID;
  bool useBrush = false;
  BrushSpec brush;
  int stretchMode = COLORONCOLOR;
  // Path: filled with the brush, stroked with the pen, or both (fill first).
  std::vector<Figure> figures;
  bool fill = false, stroke = false;
  bool winding = false;
  PenSpec pen;
  int rop2 = R2_COPYPEN;
  bool opaqueGaps = false;  // styled lines in OPAQUE mode: the gaps in the background colour
  // Text: a realized font (device units), the string and its origin, the advances.
  std::shared_ptr<FONTOBJ> pfo;
  std::u16string text;
  POINTL textOrg = {0, 0};
  std::vector<LONG> dx;
  bool glyphIndices = false;
  RECTL opaque = {};
  bool hasOpaque = false;  // fill `opaque` with the background colour first
};

// Where operations land: a surface, its device's hooks, and the shift and bounds of the band.
struct Target {
  SURFOBJ *pso = nullptr;
  HDEV hdev = nullptr;  // null for surfaces without a driver
  FLONG flHooks = 0;
  HPALETTE hpal = nullptr;  // the surface's palette
  bool monoDevice = false;  // a 1-bit device bitmap, which colour sources reach by the background rule
  POINTL offset = {0, 0};   // added to device coordinates
  RECTL bounds = {};        // surface coordinates
  // When set, the last operation clip placed on this target and what it became: a band's
  // operations mostly share one clip, which is then cut to the band once, not once an operation.
  struct PlacedClip {
    Region source;
    Region placed;
    POINTL offset = {0, 0};
    RECTL bounds = {};
  };
  mutable std::shared_ptr<PlacedClip> lastClip;
};


// Draws one operation; FALSE with the last error when it fails.
BOOL EmitOp(const Target &t, const Op &op);

// Hands an operation to the DC: drawn now, or kept for the bands of the page.
BOOL SubmitOp(Dc &dc, Op &&op);

// The rectangle of device pixels the DC draws on (a memory DC's bitmap, the printer's page).
RECTL SurfaceBounds(const Dc &dc);
// The region a drawing call may touch on this DC: the surface, cut by the DC's clip.
Region DrawableRegion(const Dc &dc);

// What the drawing calls share: an empty operation of the DC's drawable area, a brush as the DC
// draws it, and the bitmap a source DC is read from (none for printer DCs).
Op BaseOp(const Dc &dc, Op::Type type);
BrushSpec SpecOf(const Dc &dc, std::shared_ptr<Brush> brush);
std::shared_ptr<Bitmap> SourceBitmap(const Dc &src);

// Where a world transform turns the page, a blit's destination is a parallelogram: its corners
// (28.4 device) for the source's top-left, top-right and bottom-left.
bool TurnedCorners(const DcState &s, double x, double y, double cx, double cy, POINTFIX corners[3]);
// The brush (or a ROP without a source) over such a parallelogram.
BOOL TurnedPatBlt(Dc &dc, const POINTFIX corners[3], BYTE rop3, std::shared_ptr<Brush> brush);
// The source rectangle of src (mirrored when its extents are negative) drawn onto the
// parallelogram, a pixel at a time; where a 1-bit mask (maskPt: its point for the rectangle's
// top-left) has 0 the destination stays.
BOOL TurnedBlit(Dc &dc, const POINTFIX corners[3], const std::shared_ptr<Bitmap> &src, const RECTL &srcRect,
                BYTE rop3, const std::shared_ptr<Bitmap> &mask, POINTL maskPt);

// The selected font realized for the DC's device and mapping; null with the last error.
std::shared_ptr<FONTOBJ> RealizeDcFont(Dc &dc);

// The colour a solid brush or pen has on a target (the target palette's index or value).
ULONG TargetColor(HPALETTE hpal, COLORREF rgb);

// ---------------------------------------------------------------------------------------------
// Printer DCs

struct PrinterDc {
  ~PrinterDc();
  HANDLE hPrinter = nullptr;        // the spooler's handle, open for the DC's life
  HMODULE hDriver = nullptr;        // the graphics DLL
  HMODULE hConfig = nullptr;        // the interface DLL, when it exports DrvDocumentEvent
  PFN_DrvDocumentEvent pfnDocumentEvent = nullptr;
  DRVENABLEDATA ded = {};
  std::vector<DRVFN> hooks;  // a copy of the driver's table
  DHPDEV dhpdev = nullptr;
  HDEV hdev = nullptr;
  HSURF hsurf = nullptr;
  SURFOBJ *pso = nullptr;
  DEVINFO devInfo = {};
  bool banding = false;
  bool ic = false;
  std::u16string printerName;
  std::u16string driverPath;
  std::vector<BYTE> devmode;  // the devmode the PDEV was enabled with
  bool docStarted = false;
  bool pageStarted = false;
  DWORD jobId = 0;
  std::u16string docName;  // the running document's name, for the driver's StartDoc after a reset
  std::vector<Op> page;  // banding: the drawing of the current page
  ABORTPROC abortProc = nullptr;
  // A document journaled to an EMF spool file records its pages instead of drawing them; a DC
  // made for a job being despooled ("<printer>, Job <id>") draws to that job's port.
  std::unique_ptr<journal::Journal> journal;
  bool despoolDc = false;

  PFN Hook(ULONG index) const;
};

// The spooler-backed printer services the engine calls (EngWritePrinter and the rest).
void InstallEngPrinterFunctions();

// Runs DrvDocumentEvent of the interface DLL, when it has one; DOCUMENTEVENT_UNSUPPORTED else.
int DocumentEvent(PrinterDc &p, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut);

}  // namespace front
}  // namespace zrkv
