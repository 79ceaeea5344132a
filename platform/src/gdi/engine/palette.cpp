// Palettes and colour translation (XLATEOBJ).
//
// Colours travel between palettes through RGB in COLORREF order (red in the low byte). Indexed
// sources are translated once into a table; RGB, BGR and bitfield sources are converted pixel by
// pixel. An indexed destination takes the exact entry when there is one, else the nearest.
#include "gdi/engine/engine.h"

#include <mutex>
#include <new>
#include <unordered_set>

// Creates palettes behind GDI handles and builds translation objects that turn a colour of one
// palette into its match in another. MakeXlate copies both palettes into the new object, so it
// does not depend on the handles afterwards, then sets the flags that decide how XLATEOBJ_iXlate
// works: pass through, table lookup, or a conversion by XlateColor. Live translations are
// registered in one set under g_xlateLock, which XlateFromObject and DeleteXlate consult before
// they cast a caller's pointer.
ZRKV_INTERNAL_NAMESPACE {

namespace {

// Guards the set below, not the contents of the objects in it.
std::mutex g_xlateLock;
std::unordered_set<const XLATEOBJ *> &Xlates() {
  static auto *set = new std::unordered_set<const XLATEOBJ *>;
  return *set;
}

// Counting trailing zeros is undefined for 0, hence the test.
int LowBit(FLONG mask) { return mask ? __builtin_ctz(mask) : 0; }
int BitCount(FLONG mask) { return __builtin_popcount(mask); }

// One channel of a bitfield value widened to 8 bits (the top bits repeated into the bottom).
ULONG ChannelFromField(ULONG value, FLONG mask) {
  if (!mask) return 0;
  int bits = BitCount(mask);
  ULONG v = (value & mask) >> LowBit(mask);
  if (bits >= 8) return v >> (bits - 8);
  ULONG out = 0;
  // Five bits holding 0x12: shift 3 gives 0x90, shift -2 gives 0x04, together 0x94, and the loop
  // ends at -7. Five ones thus widen to 0xFF and not 0xF8.
  for (int shift = 8 - bits; shift > -bits; shift -= bits) out |= shift >= 0 ? v << shift : v >> -shift;
  return out & 0xFF;
}

ULONG FieldFromChannel(ULONG c, FLONG mask) {
  if (!mask) return 0;
  int bits = BitCount(mask);
  // Narrowing drops the low bits, so 0x94 returns to 0x12 in five bits. Fields wider than 8 bits
  // get zeros below: 0xFF becomes 0x3FC in ten.
  ULONG v = bits >= 8 ? c << (bits - 8) : c >> (8 - bits);
  return (v << LowBit(mask)) & mask;
}

// Bitfield masks must each be one run of bits; the engine reads them that way.
bool IsContiguous(FLONG mask) {
  if (!mask) return true;
  FLONG m = mask >> LowBit(mask);
  // Shifted down, a single run is one less than a power of two: 0x7E0 gives 0x3F, and 0x3F & 0x40
  // is 0. A mask of 0x50 gives 5, and 5 & 6 is 4, so it is refused.
  return (m & (m + 1)) == 0;
}

}  // namespace

EngXlate *XlateFromObject(const XLATEOBJ *pxlo) {
  if (!pxlo) return nullptr;
  std::lock_guard<std::mutex> guard(g_xlateLock);
  // The cast relies on xo lying at the start of EngXlate. The lock is dropped on return, so the
  // caller must see to it that the object is not deleted while in use.
  return Xlates().count(pxlo) ? reinterpret_cast<EngXlate *>(const_cast<XLATEOBJ *>(pxlo)) : nullptr;
}

std::shared_ptr<EngPalette> ReferencePalette(HPALETTE hpal) {
  return ReferenceGdiHandleAs<EngPalette>(hpal, GdiObjectType::Palette);
}

// A palette value as COLORREF.
ULONG PaletteRgb(const EngPalette &pal, ULONG value) {
  switch (pal.iMode) {
    case PAL_INDEXED:
      // The top byte of an entry is not colour and is masked off; an index past the end reads as
      // black.
      return value < pal.colors.size() ? pal.colors[value] & 0x00FFFFFF : 0;
    case PAL_RGB:
      return value & 0x00FFFFFF;
    case PAL_BGR:
      return ((value & 0xFF) << 16) | (value & 0xFF00) | ((value >> 16) & 0xFF);
    case PAL_BITFIELDS:
      return ChannelFromField(value, pal.flRed) | (ChannelFromField(value, pal.flGreen) << 8) |
             (ChannelFromField(value, pal.flBlue) << 16);
    default:
      return value;
  }
}

static ULONG FromRgb(const EngPalette &pal, ULONG rgb) {
  ULONG r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
  switch (pal.iMode) {
    case PAL_INDEXED: {
      // Nearest means the smallest sum of squared channel differences, at most 3 * 255 * 255 =
      // 195075, so the first entry beats the starting distance. The strict comparison keeps the
      // lowest index among equals. An empty palette yields 0.
      ULONG best = 0;
      ULONG bestDistance = 0xFFFFFFFF;
      for (size_t i = 0; i < pal.colors.size(); ++i) {
        ULONG c = pal.colors[i];
        int dr = int(c & 0xFF) - int(r), dg = int((c >> 8) & 0xFF) - int(g),
            db = int((c >> 16) & 0xFF) - int(b);
        ULONG d = ULONG(dr * dr + dg * dg + db * db);
        if (d < bestDistance) {
          bestDistance = d;
          best = ULONG(i);
          if (d == 0) break;
        }
      }
      return best;
    }
    case PAL_RGB:
      return rgb & 0x00FFFFFF;
    case PAL_BGR:
      return (r << 16) | (g << 8) | b;
    case PAL_BITFIELDS:
      return FieldFromChannel(r, pal.flRed) | FieldFromChannel(g, pal.flGreen) |
             FieldFromChannel(b, pal.flBlue);
    default:
      return rgb;
  }
}

ULONG XlateColor(const EngXlate &x, ULONG color) {
  if (x.monoBackground != CLR_INVALID) return PaletteRgb(x.src, color) == x.monoBackground ? 1 : 0;
  return FromRgb(x.dst, PaletteRgb(x.src, color));
}

static bool SamePalette(const EngPalette &a, const EngPalette &b) {
  if (a.iMode != b.iMode) return false;
  // Whole entries are compared, top bytes included, so palettes that differ just there get a table
  // instead of the trivial path.
  if (a.iMode == PAL_INDEXED) return a.colors == b.colors;
  if (a.iMode == PAL_BITFIELDS) return a.flRed == b.flRed && a.flGreen == b.flGreen && a.flBlue == b.flBlue;
  return true;
}

static XLATEOBJ *MakeXlate(const EngPalette *src, const EngPalette *dst, ULONG monoBackground);

static XLATEOBJ *MakeXlate(HPALETTE hpalSrc, HPALETTE hpalDst, ULONG monoBackground) {
  std::shared_ptr<EngPalette> src = hpalSrc ? ReferencePalette(hpalSrc) : nullptr;
  std::shared_ptr<EngPalette> dst = hpalDst ? ReferencePalette(hpalDst) : nullptr;
  // A null handle is allowed and means no palette; a handle that does not resolve to a palette is
  // an error.
  if ((hpalSrc && !src) || (hpalDst && !dst)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // src and dst hold a share of the palettes until the copies are made, even if another thread
  // deletes the handles meanwhile.
  return MakeXlate(src.get(), dst.get(), monoBackground);
}

static XLATEOBJ *MakeXlate(const EngPalette *src, const EngPalette *dst, ULONG monoBackground) {
  EngXlate *x = new (std::nothrow) EngXlate;
  if (!x) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    if (src) x->src = *src;
    if (dst) x->dst = *dst;
    x->xo.iSrcType = USHORT(x->src.iMode);
    x->xo.iDstType = USHORT(x->dst.iMode);
    x->monoBackground = monoBackground;
    if (monoBackground != CLR_INVALID) {
      // Only one colour reaches 1: a table for an indexed source, the colour test otherwise.
      if (x->src.iMode == PAL_INDEXED) {
        x->table.resize(x->src.colors.size());
        for (size_t i = 0; i < x->table.size(); ++i)
          x->table[i] = (x->src.colors[i] & 0x00FFFFFF) == monoBackground ? 1 : 0;
        x->xo.flXlate = XO_TABLE;
        x->xo.cEntries = ULONG(x->table.size());
        // pulXlate points into the vector, so the table must not be resized from here on.
        x->xo.pulXlate = x->table.data();
      }
      x->xo.flXlate |= XO_TO_MONO;
    } else if (!src || !dst || SamePalette(*src, *dst)) {
      // With a palette missing there is nothing to translate between, so colours pass unchanged.
      x->xo.flXlate = XO_TRIVIAL;
    } else if (src->iMode == PAL_INDEXED) {
      x->table.resize(src->colors.size());
      for (size_t i = 0; i < x->table.size(); ++i) x->table[i] = FromRgb(*dst, src->colors[i] & 0x00FFFFFF);
      x->xo.flXlate = XO_TABLE;
      x->xo.cEntries = ULONG(x->table.size());
      x->xo.pulXlate = x->table.data();
    }
    // Added to the flags chosen above, the trivial case included.
    if (dst && dst->iMode == PAL_INDEXED && dst->colors.size() == 2) x->xo.flXlate |= XO_TO_MONO;
    std::lock_guard<std::mutex> guard(g_xlateLock);
    // Registered last, so that a lookup finds a finished object. If the insertion throws, the set
    // does not hold x and the handler can delete it.
    Xlates().insert(&x->xo);
  } catch (const std::bad_alloc &) {
    delete x;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return &x->xo;
}

XLATEOBJ *CreateXlate(HPALETTE hpalSrc, HPALETTE hpalDst) { return MakeXlate(hpalSrc, hpalDst, CLR_INVALID); }

XLATEOBJ *CreateXlateOf(const EngPalette &src, const EngPalette &dst) { return MakeXlate(&src, &dst, CLR_INVALID); }

XLATEOBJ *CreateMonoXlate(HPALETTE hpalSrc, HPALETTE hpalDst, COLORREF background) {
  // Clearing the top byte keeps a background from equalling CLR_INVALID, which marks an ordinary
  // translation.
  return MakeXlate(hpalSrc, hpalDst, background & 0x00FFFFFF);
}

void DeleteXlate(XLATEOBJ *pxlo) {
  if (!pxlo) return;
  {
    std::lock_guard<std::mutex> guard(g_xlateLock);
    // A repeated delete, or a pointer that was not made here, finds no entry and is ignored.
    if (!Xlates().erase(pxlo)) return;
  }
  delete reinterpret_cast<EngXlate *>(pxlo);
}

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

HPALETTE APIENTRY EngCreatePalette(ULONG iMode, ULONG cColors, ULONG *pulColors, FLONG flRed,
                                   FLONG flGreen, FLONG flBlue) {
  std::shared_ptr<EngPalette> pal;
  try {
    pal = std::make_shared<EngPalette>();
    switch (iMode) {
      case PAL_INDEXED:
        // A palette of more than 8 bits of index has no surface format to serve.
        if (cColors == 0 || cColors > 65536 || !pulColors) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return nullptr;
        }
        pal->colors.assign(pulColors, pulColors + cColors);
        break;
      case PAL_BITFIELDS:
        // One or two channels may be absent, but not all three.
        if ((flRed | flGreen | flBlue) == 0 || !IsContiguous(flRed) || !IsContiguous(flGreen) ||
            !IsContiguous(flBlue)) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return nullptr;
        }
        pal->flRed = flRed;
        pal->flGreen = flGreen;
        pal->flBlue = flBlue;
        break;
      case PAL_RGB:
        // Conversion of the two fixed layouts goes by iMode alone; their masks are filled in for
        // XLATEOBJ_cGetPalette to report.
        pal->flRed = 0xFF;
        pal->flGreen = 0xFF00;
        pal->flBlue = 0xFF0000;
        break;
      case PAL_BGR:
        pal->flRed = 0xFF0000;
        pal->flGreen = 0xFF00;
        pal->flBlue = 0xFF;
        break;
      default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pal->iMode = iMode;
  void *handle = InsertGdiHandle(std::move(pal));
  if (!handle) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return static_cast<HPALETTE>(handle);
}

BOOL APIENTRY EngDeletePalette(HPALETTE hpal) {
  // This drops the handle table's share; code still holding a reference from ReferencePalette
  // keeps the palette alive.
  if (!RemoveGdiHandle(hpal, GdiObjectType::Palette)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

ULONG APIENTRY XLATEOBJ_iXlate(XLATEOBJ *pxlo, ULONG iColor) {
  // The trivial and table cases use the public fields and take no lock; the registry is consulted
  // when a colour has to be converted on its own.
  if (!pxlo || (pxlo->flXlate & XO_TRIVIAL)) return iColor;
  if (pxlo->flXlate & XO_TABLE) {
    if (!pxlo->pulXlate || iColor >= pxlo->cEntries) return 0;
    return pxlo->pulXlate[iColor];
  }
  EngXlate *x = XlateFromObject(pxlo);
  if (!x) return iColor;
  return XlateColor(*x, iColor);
}

ULONG APIENTRY XLATEOBJ_cGetPalette(XLATEOBJ *pxlo, ULONG iPal, ULONG cPal, ULONG *pPal) {
  EngXlate *x = XlateFromObject(pxlo);
  if (!x) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const EngPalette *pal = nullptr;
  switch (iPal) {
    case XO_SRCPALETTE:
    case XO_SRCBITFIELDS: pal = &x->src; break;
    case XO_DESTPALETTE:
    case XO_DESTDCPALETTE:
    case XO_DESTBITFIELDS: pal = &x->dst; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  if (iPal == XO_SRCBITFIELDS || iPal == XO_DESTBITFIELDS) {
    if (pal->iMode == PAL_INDEXED || pal->iMode == 0 || cPal < 3 || !pPal) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    pPal[0] = pal->flRed;
    pPal[1] = pal->flGreen;
    pPal[2] = pal->flBlue;
    return 3;
  }
  if (pal->iMode != PAL_INDEXED) return 0;
  // A null buffer asks for the number of entries. Otherwise the copy is cut to the buffer: with
  // cPal 16 and 256 entries, 16 are copied and 16 is returned.
  if (!pPal) return ULONG(pal->colors.size());
  ULONG n = cPal < pal->colors.size() ? cPal : ULONG(pal->colors.size());
  for (ULONG i = 0; i < n; ++i) pPal[i] = pal->colors[i];
  return n;
}

ZRKV_END_API
