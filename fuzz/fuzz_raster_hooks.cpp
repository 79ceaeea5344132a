// The drawing hooks on random call sequences, as GDI passes on what applications draw: the input
// picks a small page (resolution mode, one or two bits a dot, colour or mono, turned and flipped)
// whose planes are blocks of exactly their size, in PagePlaneMode or in EngineBandMode with a band
// bitmap of exactly its size, then a program of DDI calls with random arguments: blits with and
// without sources and masks, copies, stretches, text of hand-made glyphs, strokes, fills and
// paints, through no clip, a rectangle or a complex region, with solid, hatch and pattern
// brushes, bitmaps of every format top-down and bottom-up, engine translations, ROP4s, MIX values
// and rectangles of any value. Each call may answer TRUE or FALSE; a read outside its objects, a
// write outside the planes or the band bitmap, undefined behaviour or a leak is a finding.
#include <windows.h>
#include <winddi.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "brushes.h"
#include "gdi/engine/engine.h"
#include "hooks.h"
#include "pdev.h"
#include "rotate.h"
#include "screens.h"
#include "temp_root.h"
#include "zrkv_colour_module.h"

// The DLL's memory services (the DLL proper is not linked into this program; its hook sources are).
void* PdevAlloc(SIZE_T bytes) { return bytes ? GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes) : nullptr; }
void PdevFree(void* block) {
  if (block) GlobalFree(block);
}

// Undefined behaviour ends the run as a sanitizer's finding does.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Empty() const { return at >= size; }
  uint32_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Take(uint32_t bound) {
    uint32_t v = Byte() << 8 | Byte();
    return bound ? v % bound : v;
  }
  bool Chance(uint32_t oneIn) { return Take(oneIn) == 0; }
  // Mostly near the page, now and then anywhere a LONG reaches.
  LONG Coord(LONG range) {
    const uint32_t kind = Byte();
    if (kind == 0xFF) return LONG(Take(0) << 16 | Take(0));
    if (kind == 0xFE) return Byte() & 1 ? LONG_MAX - LONG(Byte()) : LONG_MIN + LONG(Byte());
    return LONG(Take(uint32_t(2 * range + 1))) - range;
  }
  RECTL Rect(LONG range) { return {Coord(range), Coord(range), Coord(range), Coord(range)}; }
};

// The renderer's colour module, loaded once by name from a system root of this run's own.
struct ColourModule {
  zrkv_test::TempSystemRoot root;
  HMODULE module = nullptr;
  FARPROC translateColors = nullptr, toBinary = nullptr, toGrey = nullptr;
  ColourModule() {
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    const char* dir = "C/Windows/System32/spool/drivers/x64/3/";
    std::error_code ec;
    std::filesystem::create_directories(root.HostPath(dir), ec);
    std::filesystem::copy_file(exe.parent_path().parent_path() / "modules" / "ZRKVCMSU.DLL",
                               root.HostPath(std::string(dir) + "ZRKVCMSU.DLL"),
                               std::filesystem::copy_options::overwrite_existing, ec);
    module = LoadLibraryW(u"ZRKVCMSU.DLL");
    if (!module) return;
    translateColors = GetProcAddress(module, "TranslateColors");
    toBinary = GetProcAddress(module, "TranslateStretchRGBBitmapToBinary");
    toGrey = GetProcAddress(module, "TranslateStretchRGBBitmapToGrayBinary");
  }
};
ColourModule& Module() {
  static ColourModule* m = new ColourModule;
  return *m;
}

// The resolution modes a device is set up with: one or two bits a dot, never both with a doubling.
struct Mode {
  SHORT dpi;
  WORD flags;
};
constexpr Mode kModes[] = {{300, 0}, {300, RES_UPSCALED_300}, {600, 0}, {600, RES_DOUBLE_LINES},
                           {600, RES_TWO_BIT}, {1200, 0}, {1200, RES_TWO_BIT}};

// A device over a logical page of cx x cy pixels, its planes of exactly the size the page maps
// to, and the engine device whose hooks are the driver's, so that the engine's own services call
// the driver back. In EngineBandMode the hooks draw through the engine on a 24-bit band bitmap.
class Device {
 public:
  Device(Input& in, const ColourModule& cm) {
    const Mode mode = kModes[in.Take(sizeof kModes / sizeof kModes[0])];
    const LONG cx = 1 + LONG(in.Take(72)), cy = 1 + LONG(in.Take(72));
    p_ = static_cast<DriverPdev*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(DriverPdev)));
    DriverPdev& d = *p_;
    d.dwSignature = d.dwSignature2 = DRIVER_PDEV_SIGNATURE;
    d.sDpi = mode.dpi;
    d.wResFlags = mode.flags;
    const bool colour = in.Take(3) != 0;
    d.dm.priv.ColorOn = colour ? 1 : 8;
    d.dm.dm.dmColor = colour ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    d.dm.priv.ImageAdjustA = d.dm.priv.ImageAdjustB = 128;
    d.dm.priv.HbrMode = SHORT(in.Take(3));
    d.dm.priv.RenderOptions = WORD(in.Chance(3) ? 0x8 : 0);
    d.dm.priv.BlackFinishCode = in.Chance(3) ? 0x02 : 0;
    const bool bands = in.Chance(3);
    if (bands) d.dm.priv.BlackFinishCode |= BLACK_FINISH_ENGINE_BANDS;
    d.dm.priv.FlipBits = WORD(in.Take(4));
    d.bTurned = in.Take(2);
    const bool twoByTwo = mode.dpi == 300 && (mode.flags & RES_UPSCALED_300);
    const bool doubled = twoByTwo || (mode.dpi == 600 && (mode.flags & RES_DOUBLE_LINES));
    const LONG dots = d.bTurned ? cy : cx, lines = d.bTurned ? cx : cy;
    d.cxPlane = DWORD(twoByTwo ? 2 * dots : dots);
    d.cyPlane = DWORD(lines);
    d.cxPlaneLine = (d.cxPlane + 7) & ~7u;
    d.cbPlaneLine = d.cxPlaneLine / 8 * ((mode.flags & RES_TWO_BIT) ? 2 : 1);
    d.cyPageAlloc = DWORD(doubled ? 2 * lines : lines);
    d.sizlPrintable = d.sizlPage = {cx, cy};
    d.iSolidColor = 0xFFFFFFFFu;
    // Small budgets make the stretches cut their sources into tiles.
    d.cbDivision = in.Chance(2) ? 0x80000 : 16 + in.Take(4096);
    d.pRaster = GetRasterServices();
    d.pBrushCache = CreateBrushCache();
    d.colorModule.pfnTranslateColors = cm.translateColors;
    d.colorModule.pfnTranslateStretchRGBBitmapToBinary = cm.toBinary;
    d.colorModule.pfnTranslateStretchRGBBitmapToGrayBinary = cm.toGrey;
    for (BYTE*& plane : d.pPlane)
      plane = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, SIZE_T(d.cbPlaneLine) * d.cyPageAlloc));
    if (bands) {
      // A band of the page's width (rounded to 4 pixels as the band surface is) and some of its
      // lines, in a block of exactly its rows.
      const LONG width = (cx + 3) & ~3, height = 1 + LONG(in.Take(uint32_t(cy)));
      d.sizlBand = {width, height};
      d.pBandBits = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, SIZE_T(width) * 3 * SIZE_T(height)));
      if (d.pBandBits)
        d.hsurfPrimary = reinterpret_cast<HSURF>(
            EngCreateBitmap(d.sizlBand, width * 3, BMF_24BPP, BMF_TOPDOWN, d.pBandBits));
      d.ptlBandOrigin = {LONG(in.Take(9)) * 8, LONG(in.Take(9)) * 8};
    }

    static DRVFN fns[] = {
        {INDEX_DrvBitBlt, reinterpret_cast<PFN>(&DrvBitBlt)},
        {INDEX_DrvCopyBits, reinterpret_cast<PFN>(&DrvCopyBits)},
        {INDEX_DrvStretchBlt, reinterpret_cast<PFN>(&DrvStretchBlt)},
        {INDEX_DrvStretchBltROP, reinterpret_cast<PFN>(&DrvStretchBltROP)},
        {INDEX_DrvRealizeBrush, reinterpret_cast<PFN>(&DrvRealizeBrush)},
        {INDEX_DrvTextOut, reinterpret_cast<PFN>(&DrvTextOut)},
        {INDEX_DrvStrokePath, reinterpret_cast<PFN>(&DrvStrokePath)},
        {INDEX_DrvFillPath, reinterpret_cast<PFN>(&DrvFillPath)},
        {INDEX_DrvStrokeAndFillPath, reinterpret_cast<PFN>(&DrvStrokeAndFillPath)},
        {INDEX_DrvPaint, reinterpret_cast<PFN>(&DrvPaint)},
    };
    DRVENABLEDATA ded = {DDI_DRIVER_VERSION_NT5, ULONG(sizeof fns / sizeof fns[0]), fns};
    hdev_ = zrkv::CreateEngineDevice(&ded, reinterpret_cast<DHPDEV>(p_), 0, nullptr);
    hsurf_ = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(p_), d.sizlPage, BMF_24BPP);
    const FLONG hooks = HOOK_BITBLT | HOOK_COPYBITS | HOOK_STRETCHBLT | HOOK_STRETCHBLTROP | HOOK_TEXTOUT |
                        HOOK_STROKEPATH | HOOK_FILLPATH | HOOK_STROKEANDFILLPATH | HOOK_PAINT;
    if (hdev_ && hsurf_ && EngAssociateSurface(hsurf_, hdev_, hooks)) so_ = EngLockSurface(hsurf_);
  }
  ~Device() {
    DriverPdev& d = *p_;
    if (so_) EngUnlockSurface(so_);
    if (hsurf_) EngDeleteSurface(hsurf_);
    if (hdev_) zrkv::DeleteEngineDevice(hdev_);
    for (BYTE* plane : d.pPlane)
      if (plane) GlobalFree(plane);
    if (d.hsurfPrimary) EngDeleteSurface(d.hsurfPrimary);
    if (d.pBandBits) GlobalFree(d.pBandBits);
    for (ScreenSet* s : {&d.screenColor, &d.screenColorTurned, &d.screenMono, &d.screenMonoTurned}) FreeScreenSet(s);
    ForgetRealizedBrushes(p_);
    FreeBrushCache(d.pBrushCache);
    if (d.pConvBuffer) GlobalFree(d.pConvBuffer);
    GlobalFree(p_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  bool Ready() const {
    if (!so_) return false;
    for (BYTE* plane : p_->pPlane)
      if (!plane) return false;
    return !EngineBandMode(p_) || p_->hsurfPrimary;
  }
  DriverPdev* pdev() const { return p_; }
  SURFOBJ* so() const { return so_; }

 private:
  DriverPdev* p_ = nullptr;
  HDEV hdev_ = nullptr;
  HSURF hsurf_ = nullptr;
  SURFOBJ* so_ = nullptr;
};

constexpr ULONG kFormats[] = {BMF_1BPP, BMF_4BPP, BMF_8BPP, BMF_16BPP, BMF_24BPP, BMF_32BPP};

DWORD BitsOf(ULONG format) {
  switch (format) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 4;
    case BMF_8BPP: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    default: return 32;
  }
}

// A bitmap of any format over a block of exactly its rows (a row step no shorter than a row, as
// every surface GDI hands over has), top-down or bottom-up, with the translation of its colours
// onto the device's RGB palette.
struct Bitmap {
  std::vector<BYTE> bits;
  SURFOBJ so = {};
  HPALETTE palette = nullptr;
  XLATEOBJ* xlate = nullptr;
  Bitmap(Input& in, ULONG format, LONG maxSide) {
    so.iType = STYPE_BITMAP;
    so.iBitmapFormat = format;
    so.sizlBitmap = {1 + LONG(in.Take(uint32_t(maxSide))), 1 + LONG(in.Take(uint32_t(maxSide)))};
    const DWORD bpp = BitsOf(format);
    const LONG row = LONG((ULONG64(so.sizlBitmap.cx) * bpp + 7) / 8 + in.Take(6));
    const LONG rows = so.sizlBitmap.cy;
    bits.resize(size_t(row) * size_t(rows));
    for (BYTE& b : bits) b = BYTE(in.Byte());
    const bool bottomUp = in.Take(2) != 0;
    so.lDelta = bottomUp ? -row : row;
    so.fjBitmap = bottomUp ? 0 : BMF_TOPDOWN;
    so.pvBits = bits.data();
    so.cjBits = ULONG(bits.size());
    so.pvScan0 = bottomUp ? bits.data() + size_t(row) * size_t(rows - 1) : bits.data();
  }
  // The engine's translation of the bitmap's colours onto an RGB device (none: null or trivial).
  XLATEOBJ* Translation(Input& in, HPALETTE device) {
    const uint32_t kind = in.Take(4);
    if (kind == 0) return nullptr;
    const DWORD bpp = BitsOf(so.iBitmapFormat);
    if (bpp <= 8) {
      std::vector<ULONG> entries(size_t(1) << bpp);
      const uint32_t grey = in.Take(2);
      for (ULONG& e : entries) e = grey ? (in.Byte() * 0x010101u) : (in.Take(0) | ULONG(in.Byte()) << 16);
      palette = EngCreatePalette(PAL_INDEXED, ULONG(entries.size()), entries.data(), 0, 0, 0);
    } else if (bpp == 24 || kind == 1) {
      palette = EngCreatePalette(kind == 1 ? PAL_RGB : PAL_BGR, 0, nullptr, 0, 0, 0);
    } else {
      palette = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, bpp == 16 ? 0x7C00 : 0xFF0000,
                                 bpp == 16 ? 0x03E0 : 0x00FF00, bpp == 16 ? 0x001F : 0x0000FF);
    }
    xlate = zrkv::CreateXlate(palette, kind == 3 ? nullptr : device);
    return xlate;
  }
  ~Bitmap() {
    if (xlate) zrkv::DeleteXlate(xlate);
    if (palette) EngDeletePalette(palette);
  }
};

// A clip: none, one clipping nothing, a rectangle, or a region of up to 40 rectangles.
struct Clip {
  CLIPOBJ* co = nullptr;
  Clip(Input& in, SIZEL page) {
    switch (in.Take(5)) {
      case 0:
      case 1: return;
      case 2: co = zrkv::CreateTrivialClip(RECTL{0, 0, page.cx, page.cy}); return;
      case 3: co = zrkv::CreateClip(zrkv::Region(in.Rect(96))); return;
      default: {
        zrkv::Region region;
        for (uint32_t i = 0, n = 1 + in.Take(40); i < n; ++i) {
          const LONG x = LONG(in.Take(uint32_t(page.cx + 16))) - 8, y = LONG(in.Take(uint32_t(page.cy + 16))) - 8;
          region = region.Union(zrkv::Region(RECTL{x, y, x + 1 + LONG(in.Take(40)), y + 1 + LONG(in.Take(40))}));
        }
        co = zrkv::CreateClip(region);
      }
    }
  }
  ~Clip() {
    if (co) zrkv::DeleteClip(co);
  }
};

// A brush: none, solid, or a pattern or hatch brush of any format with or without a mask, which
// the engine realizes through the driver when a hook asks for it.
struct Brush {
  BRUSHOBJ* bo = nullptr;
  std::unique_ptr<Bitmap> pattern, mask;
  Brush(Input& in, SURFOBJ* target, HPALETTE device) {
    const uint32_t kind = in.Take(6);
    if (kind == 0) return;
    if (kind < 4) {
      const ULONG colour = kind == 1 ? 0 : kind == 2 ? 0xFFFFFF : (in.Take(0) | ULONG(in.Byte()) << 16);
      bo = zrkv::CreateSolidBrush(colour, colour);
      return;
    }
    const bool hatch = kind == 4;
    pattern = std::make_unique<Bitmap>(in, hatch ? BMF_1BPP : kFormats[in.Take(6)], 16);
    if (in.Take(3) == 0) mask = std::make_unique<Bitmap>(in, BMF_1BPP, 16);
    XLATEOBJ* x = pattern->Translation(in, device);
    bo = zrkv::CreatePatternBrush(&pattern->so, x, mask ? &mask->so : nullptr, hatch ? in.Take(6) : HS_DDI_MAX);
    if (bo) zrkv::SetBrushTarget(bo, target);
  }
  ~Brush() {
    if (bo) zrkv::DeleteBrush(bo);
  }
};

// A string of hand-made glyphs, each GLYPHBITS in a block of exactly its rows.
struct Text {
  std::vector<std::vector<BYTE>> blocks;
  std::vector<GLYPHDEF> defs;
  std::vector<GLYPHPOS> pos;
  STROBJ so = {};
  Text(Input& in, LONG range) {
    const size_t n = 1 + in.Take(8);
    blocks.resize(n);
    defs.assign(n, GLYPHDEF{});
    for (size_t i = 0; i < n; ++i) {
      const LONG w = LONG(in.Take(24)), h = LONG(in.Take(24));
      const size_t row = size_t(w + 7) / 8;
      blocks[i].assign(offsetof(GLYPHBITS, aj) + row * size_t(h), 0);
      auto* gb = reinterpret_cast<GLYPHBITS*>(blocks[i].data());
      gb->ptlOrigin = {LONG(in.Take(17)) - 8, LONG(in.Take(17)) - 16};
      gb->sizlBitmap = {w, h};
      for (size_t b = 0; b < row * size_t(h); ++b) gb->aj[b] = BYTE(in.Byte());
      defs[i].pgb = gb;
      GLYPHPOS gp = {};
      gp.hg = HGLYPH(i + 1);
      gp.pgdf = &defs[i];
      gp.ptl = {in.Coord(range), in.Coord(range)};
      pos.push_back(gp);
    }
    so.cGlyphs = ULONG(n);
    so.flAccel = in.Take(0) & 0x7F;
    so.ulCharInc = in.Take(20);
    so.rclBkGround = in.Rect(range);
    so.pgp = pos.data();
  }
};

// A path of up to four figures of lines and curves, mostly near the page, in 28.4 fixed point.
struct Path {
  PATHOBJ* po = EngCreatePath();
  Path(Input& in, LONG range) {
    if (!po) return;
    // Whole pixels and sixteenths; far coordinates wrap as a caller's arithmetic would.
    auto fix = [&] { return LONG(uint32_t(in.Coord(range)) * 16u + in.Take(16)); };
    auto point = [&] { return POINTFIX{fix(), fix()}; };
    for (uint32_t f = 0, figures = 1 + in.Take(4); f < figures; ++f) {
      PATHOBJ_bMoveTo(po, point());
      for (uint32_t s = 0, segments = in.Take(8); s < segments; ++s) {
        if (in.Take(4) == 0) {
          POINTFIX c[3] = {point(), point(), point()};
          PATHOBJ_bPolyBezierTo(po, c, 3);
        } else {
          POINTFIX p = point();
          PATHOBJ_bPolyLineTo(po, &p, 1);
        }
      }
      if (in.Take(2)) PATHOBJ_bCloseFigure(po);
    }
  }
  ~Path() {
    if (po) EngDeletePath(po);
  }
};

// Line attributes: cosmetic or geometric, solid or styled with a style array of its own.
struct Line {
  std::vector<FLOAT_LONG> style;
  LINEATTRS la = {};
  explicit Line(Input& in) {
    la.fl = in.Take(0) & (LA_GEOMETRIC | LA_ALTERNATE | LA_STARTGAP | LA_STYLED);
    la.iJoin = in.Take(3);
    la.iEndCap = in.Take(3);
    la.elWidth.l = LONG(in.Take(6));
    la.elStyleState.l = LONG(in.Take(0));
    if (la.fl & LA_STYLED) {
      style.resize(in.Take(6));
      for (FLOAT_LONG& e : style) e.l = LONG(in.Take(12));
      la.cstyle = ULONG(style.size());
      la.pstyle = style.empty() ? nullptr : style.data();
    }
  }
};

ROP4 AnyRop4(Input& in) {
  // The GDI names now and then, else any code.
  static const ROP4 kNamed[] = {0xCCCC, 0xF0F0, 0xAAF0, 0xAAA0, 0x8888, 0xEEEE, 0x6666, 0x5A5A,
                                0x0000, 0xFFFF, 0x5555, 0xB8B8, 0xE2E2, 0xAACC, 0xCCAA};
  return in.Take(2) ? kNamed[in.Take(sizeof kNamed / sizeof kNamed[0])] : ROP4(in.Take(0));
}

void Step(Input& in, Device& dev, HPALETTE device) {
  SURFOBJ* target = dev.so();
  DriverPdev* d = dev.pdev();
  const SIZEL page = d->sizlPage;
  const LONG range = 96;
  const uint32_t op = in.Take(12);
  Clip clip(in, page);
  RECTL rect = in.Rect(range);
  POINTL origin = {in.Coord(20), in.Coord(20)};
  switch (op) {
    case 0:
    case 1: {  // brush blits, with a mask now and then
      Brush brush(in, target, device);
      std::unique_ptr<Bitmap> mask;
      if (in.Take(3) == 0) mask = std::make_unique<Bitmap>(in, BMF_1BPP, 80);
      POINTL maskPoint = {in.Coord(30), in.Coord(30)};
      DrvBitBlt(target, nullptr, mask ? &mask->so : nullptr, clip.co, nullptr, &rect, nullptr,
                mask ? &maskPoint : nullptr, brush.bo, &origin, AnyRop4(in));
      break;
    }
    case 2:
    case 3: {  // source blits and copies
      Bitmap source(in, kFormats[in.Take(6)], 80);
      XLATEOBJ* x = source.Translation(in, device);
      std::unique_ptr<Bitmap> mask;
      if (in.Take(3) == 0) mask = std::make_unique<Bitmap>(in, BMF_1BPP, 80);
      Brush brush(in, target, device);
      POINTL sourcePoint = {in.Coord(40), in.Coord(40)}, maskPoint = {in.Coord(30), in.Coord(30)};
      if (op == 2)
        DrvBitBlt(target, &source.so, mask ? &mask->so : nullptr, clip.co, x, &rect, &sourcePoint,
                  mask ? &maskPoint : nullptr, brush.bo, &origin, AnyRop4(in));
      else
        DrvCopyBits(target, &source.so, clip.co, x, &rect, &sourcePoint);
      break;
    }
    case 4:
    case 5: {  // stretches
      Bitmap source(in, kFormats[in.Take(6)], 80);
      XLATEOBJ* x = source.Translation(in, device);
      std::unique_ptr<Bitmap> mask;
      if (in.Take(4) == 0) mask = std::make_unique<Bitmap>(in, BMF_1BPP, 80);
      RECTL sourceRect = in.Rect(90);
      POINTL maskPoint = {in.Coord(30), in.Coord(30)}, htOrigin = {0, 0};
      COLORADJUSTMENT ca = {};
      const ULONG mode = 1 + in.Take(4);
      if (op == 4) {
        DrvStretchBlt(target, &source.so, mask ? &mask->so : nullptr, clip.co, x, &ca, &htOrigin, &rect, &sourceRect,
                      mask ? &maskPoint : nullptr, mode);
      } else {
        Brush brush(in, target, device);
        DrvStretchBltROP(target, &source.so, mask ? &mask->so : nullptr, clip.co, x, &ca, &htOrigin, &rect,
                         &sourceRect, mask ? &maskPoint : nullptr, mode, brush.bo, AnyRop4(in));
      }
      break;
    }
    case 6: {  // text
      Text text(in, range);
      Brush fore(in, target, device), opaque(in, target, device);
      RECTL opaqueRect = in.Rect(range);
      const bool withOpaque = in.Take(2) != 0;
      const MIX mix = in.Take(2) ? 0x0D0D : MIX(in.Take(0));
      DrvTextOut(target, &text.so, nullptr, clip.co, nullptr, withOpaque ? &opaqueRect : nullptr, fore.bo,
                 opaque.bo, &origin, mix);
      break;
    }
    case 7:
    case 8: {  // strokes
      Path path(in, range);
      Line line(in);
      Brush brush(in, target, device);
      const MIX mix = in.Take(2) ? 0x0D0D : MIX(in.Take(0));
      if (path.po) DrvStrokePath(target, path.po, clip.co, nullptr, brush.bo, &origin, &line.la, mix);
      break;
    }
    case 9: {  // fills
      Path path(in, range);
      Line line(in);
      Brush fill(in, target, device), stroke(in, target, device);
      const MIX mix = MIX(in.Take(0));
      const FLONG options = in.Take(2) ? FP_WINDINGMODE : FP_ALTERNATEMODE;
      if (!path.po) break;
      if (in.Take(2))
        DrvFillPath(target, path.po, clip.co, fill.bo, &origin, mix, options);
      else
        DrvStrokeAndFillPath(target, path.po, clip.co, nullptr, stroke.bo, &line.la, fill.bo, &origin, mix, options);
      break;
    }
    case 10: {  // paints, which need a clip
      Brush brush(in, target, device);
      const MIX mix = MIX(in.Take(0));
      if (clip.co) DrvPaint(target, clip.co, brush.bo, &origin, mix);
      break;
    }
    default:  // AND mode on and off
      d->flState ^= PDEV_AND_MODE;
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ColourModule& cm = Module();
  if (!cm.toBinary || !cm.toGrey || !cm.translateColors) {
    // Without the module every image and pattern call would be refused: say so rather than pass.
    fprintf(stderr, "fuzz_raster_hooks: the colour module ZRKVCMSU.DLL beside the build did not load\n");
    abort();
  }
  static HPALETTE device = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  Input in{data, size};
  Device dev(in, cm);
  if (!dev.Ready()) return 0;
  for (int step = 0; step < 24 && !in.Empty(); ++step) Step(in, dev, device);
  return 0;
}
