// The graphics engine's own objects behind the DDI records: surfaces, devices, palettes, colour
// translations, clip objects and brushes.
//
// Each DDI record a driver sees (SURFOBJ, XLATEOBJ, CLIPOBJ, BRUSHOBJ) is the first member of the
// engine's object, and the engine keeps a registry of the records it handed out, so a pointer a
// caller passes back is recognised before the engine reads anything beyond the public record.
#pragma once
#include <winddi.h>

#include "gdi/engine/handles.h"
#include "gdi/engine/raster.h"
#include "gdi/engine/region.h"

#include <memory>
#include <vector>

ZRKV_INTERNAL_NAMESPACE {

// ---------------------------------------------------------------------------------------------
// Devices: what the engine knows of one enabled PDEV of a graphics DLL.

struct EngDevice : GdiObject {
  GdiObjectType Type() const override { return GdiObjectType::Device; }
  // The engine's record of a device is no handle of the process's GDI table on Windows.
  bool Counted() const override { return false; }
  PFN hooks[INDEX_LAST + 1] = {};
  DHPDEV dhpdev = nullptr;
  FLONG flGraphicsCaps = 0;
  HANDLE hPrinter = nullptr;  // the spooler's handle of the printer, for abort checks
  StyleStep styleStep;        // from the driver's GDIINFO
};

// Makes a device from the driver's hook table; entries with indices outside the DDI are ignored.
HDEV CreateEngineDevice(const DRVENABLEDATA *ded, DHPDEV dhpdev, FLONG flGraphicsCaps,
                        HANDLE hPrinter);
bool DeleteEngineDevice(HDEV hdev);
std::shared_ptr<EngDevice> ReferenceDevice(HDEV hdev);
// The driver's function for a DDI index, or null when the driver has none.
PFN DeviceFunction(HDEV hdev, ULONG index);

// ---------------------------------------------------------------------------------------------
// Surfaces

struct EngSurface : GdiObject {
  GdiObjectType Type() const override { return GdiObjectType::Surface; }
  ~EngSurface() override;
  SURFOBJ so = {};
  void *ownedBits = nullptr;  // bits the engine allocated (freed with the surface)
  FLONG flHooks = 0;
  bool banding = false;
};

// The engine's surface behind a SURFOBJ it handed out by EngLockSurface; null for any other
// pointer.
std::shared_ptr<EngSurface> SurfaceFromObject(const SURFOBJ *pso);

// Bits per pixel of a bitmap format; 0 for formats the rasterizer does not draw.
ULONG FormatBits(ULONG iFormat);
// Bytes of one DWORD-aligned row, or 0 when it would not fit a LONG.
LONG AlignedRowBytes(LONG cx, ULONG iFormat);

// ---------------------------------------------------------------------------------------------
// Palettes

struct EngPalette : GdiObject {
  GdiObjectType Type() const override { return GdiObjectType::Palette; }
  ULONG iMode = 0;
  std::vector<ULONG> colors;  // PAL_INDEXED: the entries, red in the low byte (COLORREF order)
  FLONG flRed = 0, flGreen = 0, flBlue = 0;
};

std::shared_ptr<EngPalette> ReferencePalette(HPALETTE hpal);
// A value of the palette's format as a COLORREF (red in the low byte).
ULONG PaletteRgb(const EngPalette &pal, ULONG value);

// ---------------------------------------------------------------------------------------------
// Colour translation

// The engine's XLATEOBJ: a translation from a source palette into a destination palette.
// Indexed sources get a table; RGB, BGR and bitfield sources are converted through RGB.
struct EngXlate {
  XLATEOBJ xo = {};
  EngPalette src;
  EngPalette dst;
  std::vector<ULONG> table;
  // A translation onto a monochrome device bitmap: this source colour (COLORREF) gives 1, every
  // other colour 0. CLR_INVALID for an ordinary nearest-colour translation.
  ULONG monoBackground = CLR_INVALID;
};

// Builds a translation between two palettes (null palette: the identity). Release with
// DeleteXlate.
XLATEOBJ *CreateXlate(HPALETTE hpalSrc, HPALETTE hpalDst);
// The same between two palettes held by value.
XLATEOBJ *CreateXlateOf(const EngPalette &src, const EngPalette &dst);
// The translation of a colour source onto a monochrome device bitmap, by GDI's rule: pixels of
// the background colour become 1, all others 0.
XLATEOBJ *CreateMonoXlate(HPALETTE hpalSrc, HPALETTE hpalDst, COLORREF background);
void DeleteXlate(XLATEOBJ *pxlo);
// The engine's translation behind a XLATEOBJ it made; null for any other pointer.
EngXlate *XlateFromObject(const XLATEOBJ *pxlo);
// One colour through an engine translation that has no table.
ULONG XlateColor(const EngXlate &x, ULONG color);

// ---------------------------------------------------------------------------------------------
// Clipping

struct EngClip {
  CLIPOBJ co = {};
  Region region;
  std::vector<RECTL> enumRects;  // the rectangles of the current enumeration, in its order
  // What the enumeration hands out: enumRects, or the region's own rectangles where its order and
  // the bounds leave them as they are (no copy of a large region for every call that draws).
  const RECTL *enumData = nullptr;
  size_t enumCount = 0;
  size_t enumNext = 0;
};

// A clip object for a region: DC_RECT for one rectangle (or none), DC_COMPLEX otherwise.
CLIPOBJ *CreateClip(const Region &region);
// A clip object that clips nothing within the bounds (DC_TRIVIAL).
CLIPOBJ *CreateTrivialClip(const RECTL &bounds);
void DeleteClip(CLIPOBJ *pco);
// The region of a clip object the engine made; null for one it did not.
const Region *ClipRegion(const CLIPOBJ *pco);

// ---------------------------------------------------------------------------------------------
// Brushes

struct EngBrush {
  BRUSHOBJ bo = {};
  ULONG rgb = 0xFFFFFFFF;  // the logical colour of a solid brush, else 0xFFFFFFFF
  SURFOBJ *psoTarget = nullptr;
  // Pattern brushes: the pattern, its translation into the target's format and the optional
  // mask, as DrvRealizeBrush receives them.
  HSURF hsurfPattern = nullptr;
  SURFOBJ *psoPattern = nullptr;
  SURFOBJ *psoMask = nullptr;
  XLATEOBJ *pxlo = nullptr;
  ULONG iHatch = 0;
  void *realization = nullptr;  // from BRUSHOBJ_pvAllocRbrush
};

// A solid brush: iSolidColor is the colour in the target's format, rgb the logical colour.
BRUSHOBJ *CreateSolidBrush(ULONG iSolidColor, ULONG rgb);
// A pattern brush; the pattern surface is copied, so the caller keeps its own.
BRUSHOBJ *CreatePatternBrush(SURFOBJ *psoPattern, XLATEOBJ *pxlo, SURFOBJ *psoMask, ULONG iHatch);
// The surface the brush is about to draw on (whose device realizes it).
void SetBrushTarget(BRUSHOBJ *pbo, SURFOBJ *psoTarget);
void DeleteBrush(BRUSHOBJ *pbo);
EngBrush *BrushFromObject(BRUSHOBJ *pbo);

// ---------------------------------------------------------------------------------------------
// The spooler's side of the printer services. The spooler fills the table when it starts; until
// then the services report ERROR_NOT_SUPPORTED.

struct EngPrinterFunctions {
  BOOL (*WritePrinter)(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
  DWORD (*GetPrinterData)(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData,
                          DWORD cjSize, LPDWORD pcjNeeded);
  DWORD (*SetPrinterData)(HANDLE hPrinter, LPWSTR pValueName, DWORD dwType, LPBYTE pData,
                          DWORD cjData);
  // TRUE when the printer's current job was cancelled.
  BOOL (*IsJobCancelled)(HANDLE hPrinter);
};

// Installs the table (null: none). The table must outlive its use.
void SetEngPrinterFunctions(const EngPrinterFunctions *functions);

}  // namespace zrkv
