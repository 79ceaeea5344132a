// Pens, brushes, fonts and the stock objects; selection into DCs and deletion.
#include "gdi/front/dib.h"
#include "gdi/front/front.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

// Creates pens, brushes and fonts as reference-counted objects, files them in the GDI handle table
// and moves them in and out of DCs. Each Create function checks its arguments, fills an object and
// hands back the handle from Insert, or null with the last error set for bad arguments. A DC keeps
// two things per selected object: the handle, which the next SelectObject returns, and a shared
// pointer, which keeps the object alive after its handle is deleted. Stock objects come from one
// table built on first use and carry a flag that makes deletion a no-op. InitDcState gives a DC
// its starting objects from that table, and reads the DC's type to do so, so the type must be set
// first.
ZRKV_INTERNAL_NAMESPACE {
namespace front {

// Gives the table a shared reference to the object. When no handle comes back the reference passed
// in is dropped, so a creator that returns this result has nothing to undo.
void *Insert(std::shared_ptr<FrontObject> object) {
  void *h = InsertGdiHandle(std::move(object));
  if (!h) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return h;
}

namespace {

// Turns a failed allocation into null plus a last error, so that the exception does not leave
// through an API function whose callers expect a return code.
template <class T>
std::shared_ptr<T> New() {
  try {
    return std::make_shared<T>();
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

// Shared end of CreatePen and ExtCreatePen, which have already checked style and width. The colour
// keeps its low 24 bits: 0x02123456 is stored as 0x123456. The extended flag is what later makes
// GetObjectType answer OBJ_EXTPEN instead of OBJ_PEN.
HPEN MakePen(DWORD style, LONG width, COLORREF color, bool extended, std::vector<DWORD> user) {
  auto pen = New<Pen>();
  if (!pen) return nullptr;
  pen->style = style;
  pen->width = width;
  pen->color = color & 0x00FFFFFF;
  pen->extended = extended;
  pen->userStyle = std::move(user);
  return static_cast<HPEN>(Insert(pen));
}

// Indexed directly by the Windows stock constants. Slots start as null, so an index that is not
// filled in, or whose object got no handle, reads as null.
struct StockTable {
  HGDIOBJ objects[STOCK_LAST + 1] = {};
};

// Copies at most LF_FACESIZE - 1 characters and then terminates. With a field of 32, a
// 40-character name keeps its first 31 and the zero goes in slot 31. The face must be non-null and
// end in a zero unless it is at least that long.
void FillFace(LOGFONTW *lf, const char16_t *face) {
  size_t n = 0;
  while (face[n] && n + 1 < LF_FACESIZE) {
    lf->lfFaceName[n] = face[n];
    ++n;
  }
  lf->lfFaceName[n] = 0;
}

// The table is built once, by the initializer of a function-local static, which C++ runs for one
// thread while others wait. It is allocated and never freed, so the handles stay usable during
// static destruction at exit. Objects get the stock flag before they enter the handle table, so
// DeleteObject cannot find one without it.
StockTable &Stock() {
  static StockTable *table = [] {
    auto *t = new StockTable;
    auto brush = [](UINT style, COLORREF c) {
      auto b = std::make_shared<Brush>();
      b->style = style;
      b->color = c;
      b->stock = true;
      return InsertGdiHandle(b);
    };
    auto pen = [](DWORD style, COLORREF c) {
      auto p = std::make_shared<Pen>();
      p->style = style;
      p->color = c;
      p->stock = true;
      return InsertGdiHandle(p);
    };
    auto font = [](LONG height, LONG weight, BYTE pitch, const char16_t *face) {
      auto f = std::make_shared<Font>();
      f->lf.lfHeight = height;
      f->lf.lfWeight = weight;
      f->lf.lfCharSet = ANSI_CHARSET;
      f->lf.lfPitchAndFamily = pitch;
      FillFace(&f->lf, face);
      f->stock = true;
      return InsertGdiHandle(f);
    };
    t->objects[WHITE_BRUSH] = brush(BS_SOLID, RGB(255, 255, 255));
    t->objects[LTGRAY_BRUSH] = brush(BS_SOLID, RGB(192, 192, 192));
    t->objects[GRAY_BRUSH] = brush(BS_SOLID, RGB(128, 128, 128));
    t->objects[DKGRAY_BRUSH] = brush(BS_SOLID, RGB(64, 64, 64));
    t->objects[BLACK_BRUSH] = brush(BS_SOLID, RGB(0, 0, 0));
    t->objects[NULL_BRUSH] = brush(BS_NULL, 0);
    t->objects[WHITE_PEN] = pen(PS_SOLID, RGB(255, 255, 255));
    t->objects[BLACK_PEN] = pen(PS_SOLID, RGB(0, 0, 0));
    t->objects[NULL_PEN] = pen(PS_NULL, 0);
    t->objects[OEM_FIXED_FONT] = font(12, FW_NORMAL, FIXED_PITCH | FF_MODERN, u"Terminal");
    t->objects[ANSI_FIXED_FONT] = font(12, FW_NORMAL, FIXED_PITCH | FF_MODERN, u"Courier");
    t->objects[ANSI_VAR_FONT] = font(12, FW_NORMAL, VARIABLE_PITCH | FF_SWISS, u"MS Sans Serif");
    t->objects[SYSTEM_FONT] = font(16, FW_BOLD, VARIABLE_PITCH | FF_SWISS, u"System");
    t->objects[DEVICE_DEFAULT_FONT] = font(16, FW_NORMAL, VARIABLE_PITCH | FF_SWISS, u"System");
    t->objects[SYSTEM_FIXED_FONT] = font(16, FW_NORMAL, FIXED_PITCH | FF_MODERN, u"Fixedsys");
    t->objects[DEFAULT_GUI_FONT] = font(-11, FW_NORMAL, VARIABLE_PITCH | FF_SWISS, u"MS Shell Dlg");
    // The DC brush and pen keep their stock colours: nothing here changes them per DC.
    t->objects[DC_BRUSH] = brush(BS_SOLID, RGB(255, 255, 255));
    t->objects[DC_PEN] = pen(PS_SOLID, RGB(0, 0, 0));
    // The 1x1 monochrome bitmap every new memory DC starts with.
    auto bm = MakeBitmap(1, 1, 1, false, {}, nullptr);
    if (bm) {
      bm->stock = true;
      bm->monoDevice = true;
      t->objects[DEFAULT_PALETTE] = nullptr;
    }
    t->objects[9] = bm ? InsertGdiHandle(bm) : nullptr;  // index 9 is unused by Windows
    return t;
  }();
  return *table;
}

}  // namespace

// Null if the bitmap could not be made. GetStockObject refuses this index, so programs meet the
// handle through a memory DC, for example as the old object of their first SelectObject.
HGDIOBJ StockBitmap() { return Stock().objects[9]; }

// Resets a DC to its defaults and forgets its saved states. The new state is built aside and moved
// in whole, which also releases whatever objects the old state held. Memory DCs all begin with the
// same stock bitmap, which is why selection never marks a stock bitmap as taken.
void InitDcState(Dc &dc) {
  DcState s;
  s.hPen = Stock().objects[BLACK_PEN];
  s.hBrush = Stock().objects[WHITE_BRUSH];
  s.hFont = Stock().objects[SYSTEM_FONT];
  s.pen = Ref<Pen>(s.hPen);
  s.brush = Ref<Brush>(s.hBrush);
  s.font = Ref<Font>(s.hFont);
  if (dc.type == DcType::Memory) {
    s.hBitmap = StockBitmap();
    s.bitmap = Ref<Bitmap>(s.hBitmap);
  }
  dc.s = std::move(s);
  dc.saved.clear();
}

}  // namespace front
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::front;

ZRKV_BEGIN_API

HGDIOBJ WINAPI GetStockObject(int i) {
  // Index 9 holds the internal default bitmap and the palette slot is empty, so both answer null
  // like an index out of range. The last error is left alone.
  if (i < 0 || i > STOCK_LAST || i == 9 || i == DEFAULT_PALETTE) return nullptr;
  return Stock().objects[i];
}

// A negative width becomes 0. A dashed pen 3 wide is stored as solid, while at width 1 or 0 it
// stays dashed; PS_NULL and PS_INSIDEFRAME keep their style at any width.
HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color) {
  if (iStyle < PS_SOLID || iStyle > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Wide pens draw solid: Windows gives styles only to one-pixel pens.
  LONG width = cWidth < 0 ? 0 : cWidth;
  DWORD style = DWORD(iStyle);
  if (width > 1 && iStyle != PS_NULL && iStyle != PS_INSIDEFRAME) style = PS_SOLID;
  return MakePen(style, width, color, false, {});
}

// Takes the width from lopnWidth.x and leaves y unread. A style too large for an int turns
// negative in the cast and fails CreatePen's range check.
HPEN WINAPI CreatePenIndirect(const LOGPEN *plpen) {
  if (!plpen) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreatePen(int(plpen->lopnStyle), int(plpen->lopnWidth.x), plpen->lopnColor);
}

HPEN WINAPI ExtCreatePen(DWORD iPenStyle, DWORD cWidth, const LOGBRUSH *plbrush, DWORD cStyle,
                         const DWORD *pstyle) {
  DWORD type = iPenStyle & PS_TYPE_MASK, style = iPenStyle & PS_STYLE_MASK;
  // A cosmetic pen must be exactly 1 wide, and PS_ALTERNATE is for cosmetic pens alone.
  // PS_USERSTYLE needs 1 to 16 lengths and a pointer to them; other styles must pass a count of 0.
  // The width limit also keeps the later cast to LONG from changing the value.
  bool bad = !plbrush || (type != PS_COSMETIC && type != PS_GEOMETRIC) || style > PS_ALTERNATE ||
             (type == PS_COSMETIC && cWidth != 1) || (style == PS_ALTERNATE && type != PS_COSMETIC) ||
             (style == PS_USERSTYLE ? (cStyle == 0 || cStyle > 16 || !pstyle) : cStyle != 0) ||
             cWidth > DWORD(kMaxCoord);
  // The brush pointer may be read here because a null one has already set bad. Brushes other than
  // solid, null and hatched are accepted for geometric pens and refused for cosmetic ones.
  if (!bad && plbrush->lbStyle != BS_SOLID && plbrush->lbStyle != BS_NULL &&
      plbrush->lbStyle != BS_HATCHED)
    bad = type == PS_COSMETIC;
  if (bad) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<DWORD> user;
  if (style == PS_USERSTYLE) {
    try {
      user.assign(pstyle, pstyle + cStyle);
    } catch (const std::bad_alloc &) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    DWORD total = 0;
    // Capping each length keeps the sum from wrapping: 16 lengths of 0xFFFF make 1,048,560.
    // Without the cap, two lengths of 0x80000000 would add up to 0 and be refused as empty. A
    // pattern of zeros alone is refused because it would never advance along the line. The cap
    // affects this test only; the stored lengths are unchanged.
    for (DWORD d : user) total += std::min<DWORD>(d, 0xFFFF);
    if (total == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  DWORD full = iPenStyle;
  // A null brush makes a pen that draws nothing: the style bits are replaced by PS_NULL and the
  // type and other bits are kept.
  if (plbrush->lbStyle == BS_NULL) full = (iPenStyle & ~DWORD(PS_STYLE_MASK)) | PS_NULL;
  return MakePen(full, LONG(cWidth), plbrush->lbColor, true, std::move(user));
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  auto b = std::make_shared<Brush>();
  b->style = BS_SOLID;
  b->color = color & 0x00FFFFFF;
  return static_cast<HBRUSH>(Insert(b));
}

HBRUSH WINAPI CreateHatchBrush(int iHatch, COLORREF color) {
  if (iHatch < HS_HORIZONTAL || iHatch > HS_DIAGCROSS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<Brush>();
  b->style = BS_HATCHED;
  b->color = color & 0x00FFFFFF;
  b->hatch = ULONG(iHatch);
  return static_cast<HBRUSH>(Insert(b));
}

// The brush holds the copy and no reference to the source, so the source bitmap need not outlive
// this call.
HBRUSH WINAPI CreatePatternBrush(HBITMAP hbm) {
  auto src = Ref<Bitmap>(hbm);
  if (!src) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto copy = CopyBitmap(*src, {0, 0, src->Width(), src->Height()});
  if (!copy) return nullptr;
  // This flag decides whether 1-bit pixels are read as the DC's text and background colours or
  // through the bitmap's own, so the copy has to carry it.
  copy->monoDevice = src->monoDevice;
  auto b = std::make_shared<Brush>();
  b->style = BS_PATTERN;
  b->pattern = std::move(copy);
  return static_cast<HBRUSH>(Insert(b));
}

// Builds a temporary DIB section from the header, fills it with the packed pixels and lets the
// brush share that bitmap. The caller's memory is not needed after the return.
HBRUSH WINAPI CreateDIBPatternBrushPt(const void *lpPackedDIB, UINT iUsage) {
  const auto *bi = static_cast<const BITMAPINFO *>(lpPackedDIB);
  if (!bi || (iUsage != DIB_RGB_COLORS && iUsage != DIB_PAL_COLORS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The packed DIB is read through a DIB section, which checks the header and colour table; a
  // pattern larger than any brush needs is refused rather than copied.
  DibFormat f;
  if (!ParseDib(bi, iUsage, &f)) return nullptr;
  if (f.width > 4096 || f.height > 4096) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void *bits = nullptr;
  HBITMAP hbm = CreateDIBSection(nullptr, bi, iUsage, &bits, nullptr, 0);
  if (!hbm) return nullptr;
  auto bm = Ref<Bitmap>(hbm);
  // The pixels follow the header and the colour table directly: a 40-byte header with an 8-byte
  // table puts them at offset 48. The caller's block must hold stride times height bytes from
  // there; a pattern with a stride of 4 and 8 rows takes 32.
  const BYTE *srcBits = reinterpret_cast<const BYTE *>(bi) + bi->bmiHeader.biSize + f.tableBytes;
  std::memcpy(bm->bits, srcBits, size_t(bm->stride) * size_t(bm->Height()));
  auto b = std::make_shared<Brush>();
  b->style = BS_DIBPATTERNPT;
  b->pattern = bm;
  HBRUSH result = static_cast<HBRUSH>(Insert(b));
  // Removes the temporary handle; the brush's shared pointer keeps the bitmap. The bitmap was
  // never selected, so DeleteObject does not hold it back. If Insert failed, this also clears up
  // the section.
  DeleteObject(hbm);
  return result;
}

// Dispatches on the style, which decides what the other fields mean: lbHatch is a hatch index, a
// bitmap handle or a packed DIB pointer, and for the DIB lbColor carries the colour usage. BS_NULL
// returns the shared stock brush, which the caller may still pass to DeleteObject without effect.
HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH *plbrush) {
  if (!plbrush) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  switch (plbrush->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(plbrush->lbColor);
    case BS_NULL: return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    case BS_HATCHED: return CreateHatchBrush(int(plbrush->lbHatch), plbrush->lbColor);
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(plbrush->lbHatch));
    case BS_DIBPATTERNPT:
      return CreateDIBPatternBrushPt(reinterpret_cast<const void *>(plbrush->lbHatch), UINT(plbrush->lbColor));
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

HFONT WINAPI CreateFontIndirectW(const LOGFONTW *lplf) {
  if (!lplf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto f = std::make_shared<Font>();
  f->lf = *lplf;
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;  // a face name that fills the field is cut, never read past
  return static_cast<HFONT>(Insert(f));
}

// Packs the arguments into a LOGFONTW and leaves the rest to CreateFontIndirectW. A null face name
// leaves the name empty.
HFONT WINAPI CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                         DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                         DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality,
                         DWORD iPitchAndFamily, LPCWSTR pszFaceName) {
  LOGFONTW lf = {};
  lf.lfHeight = cHeight;
  lf.lfWidth = cWidth;
  lf.lfEscapement = cEscapement;
  lf.lfOrientation = cOrientation;
  lf.lfWeight = cWeight;
  lf.lfItalic = BYTE(bItalic);
  lf.lfUnderline = BYTE(bUnderline);
  lf.lfStrikeOut = BYTE(bStrikeOut);
  lf.lfCharSet = BYTE(iCharSet);
  lf.lfOutPrecision = BYTE(iOutPrecision);
  lf.lfClipPrecision = BYTE(iClipPrecision);
  lf.lfQuality = BYTE(iQuality);
  lf.lfPitchAndFamily = BYTE(iPitchAndFamily);
  if (pszFaceName) FillFace(&lf, pszFaceName);
  return CreateFontIndirectW(&lf);
}

DWORD WINAPI GetObjectType(HGDIOBJ h) {
  auto o = std::dynamic_pointer_cast<FrontObject>(ReferenceGdiHandle(h, GdiObjectType::Other));
  if (!o) {
    // Palettes can also be filed under a handle type of their own, which the first lookup does not
    // ask for, so they are tried before the handle is called invalid.
    if (ReferenceGdiHandle(h, GdiObjectType::Palette)) return OBJ_PAL;
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (o->kind()) {
    case Kind::Pen: return static_cast<Pen &>(*o).extended ? OBJ_EXTPEN : OBJ_PEN;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Font: return OBJ_FONT;
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Region: return OBJ_REGION;
    case Kind::Dc: return static_cast<Dc &>(*o).type == DcType::Memory ? OBJ_MEMDC : OBJ_DC;
    case Kind::Palette: return OBJ_PAL;
  }
  return 0;
}

// Drops the handle table's reference. DCs are refused here as invalid handles, and deleting a
// stock object reports success while leaving it in place.
BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  auto o = std::dynamic_pointer_cast<FrontObject>(ReferenceGdiHandle(ho, GdiObjectType::Other));
  if (!o || o->kind() == Kind::Dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (o->stock) return TRUE;
  // A bitmap selected into a DC stays until it is selected out, as Windows has it; other objects
  // live on in the DCs that hold them and go with their last reference.
  if (o->kind() == Kind::Bitmap && static_cast<Bitmap &>(*o).selected) return FALSE;
  return RemoveGdiHandle(ho, GdiObjectType::Other) ? TRUE : FALSE;
}

// Swaps the object into the DC and returns the handle it replaces, which callers use to restore
// the DC later. Handle and shared pointer are changed together, since drawing uses the pointer and
// queries use the handle.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  auto dc = RefDc(hdc);
  if (!dc) return nullptr;
  auto o = std::dynamic_pointer_cast<FrontObject>(ReferenceGdiHandle(h, GdiObjectType::Other));
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  DcState &s = dc->s;
  HGDIOBJ old = nullptr;
  switch (o->kind()) {
    case Kind::Pen:
      old = s.hPen;
      s.hPen = h;
      s.pen = std::static_pointer_cast<Pen>(o);
      return old;
    case Kind::Brush:
      old = s.hBrush;
      s.hBrush = h;
      s.brush = std::static_pointer_cast<Brush>(o);
      return old;
    case Kind::Font:
      old = s.hFont;
      s.hFont = h;
      s.font = std::static_pointer_cast<Font>(o);
      return old;
    case Kind::Bitmap: {
      auto bm = std::static_pointer_cast<Bitmap>(o);
      // Bitmaps go into memory DCs only, and a non-stock one into a single DC at a time. Selecting
      // the bitmap this DC already holds is allowed.
      if (dc->type != DcType::Memory || (bm->selected && bm != s.bitmap)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      // The old bitmap is released before the new one is marked. When both are the same bitmap its
      // flag goes false and then true; in the other order it would end false and DeleteObject
      // would remove the handle of a bitmap still in use.
      if (s.bitmap && !s.bitmap->stock) s.bitmap->selected = false;
      old = s.hBitmap;
      s.hBitmap = h;
      s.bitmap = bm;
      if (!bm->stock) bm->selected = true;
      // A new surface starts without the old one's clip.
      s.clip.reset();
      return old;
    }
    case Kind::Region: {
      // Regions have no old handle to return. The result is the region's complexity code dressed
      // as a handle, so SIMPLEREGION comes back as the value 2, and callers must not select or
      // delete it.
      int r = SelectClipRgn(hdc, static_cast<HRGN>(h));
      return r == ERROR ? HGDI_ERROR : reinterpret_cast<HGDIOBJ>(static_cast<ULONG_PTR>(r));
    }
    case Kind::Dc:
    case Kind::Palette: break;  // palettes go in with SelectPalette
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// Returns the handle stored at selection without adding a reference, so the caller does not own
// it. Regions and other types are refused.
HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
  auto dc = RefDc(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN: return dc->s.hPen;
    case OBJ_BRUSH: return dc->s.hBrush;
    case OBJ_FONT: return dc->s.hFont;
    case OBJ_BITMAP: return dc->s.hBitmap;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

// Builds the public structure for the object's kind on the stack and copies it out. Extended pens
// are also described by a plain LOGPEN, with the type bits masked off the style.
int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) {
  auto o = std::dynamic_pointer_cast<FrontObject>(ReferenceGdiHandle(h, GdiObjectType::Other));
  if (!o || c < 0) {
    SetLastError(o ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  // A null buffer asks for the size needed. Otherwise the structure is cut to the caller's count:
  // a 92-byte LOGFONTW read with c = 60 copies and returns 60.
  auto copyOut = [&](const void *data, int size) {
    if (!pv) return size;
    int n = std::min(c, size);
    std::memcpy(pv, data, size_t(n));
    return n;
  };
  switch (o->kind()) {
    case Kind::Pen: {
      auto &p = static_cast<Pen &>(*o);
      LOGPEN lp = {UINT(p.style & PS_STYLE_MASK), {p.width, 0}, p.color};
      return copyOut(&lp, sizeof lp);
    }
    case Kind::Brush: {
      auto &b = static_cast<Brush &>(*o);
      LOGBRUSH lb = {b.style, b.color, b.hatch};
      return copyOut(&lb, sizeof lb);
    }
    case Kind::Font: return copyOut(&static_cast<Font &>(*o).lf, sizeof(LOGFONTW));
    case Kind::Palette: {
      WORD count = WORD(static_cast<LogicalPalette &>(*o).entries.size());
      return copyOut(&count, sizeof count);
    }
    case Kind::Bitmap: {
      auto &b = static_cast<Bitmap &>(*o);
      DIBSECTION ds = {};
      ds.dsBm.bmWidth = b.Width();
      ds.dsBm.bmHeight = b.Height();
      ds.dsBm.bmWidthBytes = b.stride;
      ds.dsBm.bmPlanes = 1;
      ds.dsBm.bmBitsPixel = WORD(b.bpp);
      ds.dsBm.bmBits = b.dib ? b.bits : nullptr;
      // The count chooses the answer: a DIB section gives the full DIBSECTION when there is room
      // for it, and just its leading BITMAP otherwise. The choice comes before the null buffer
      // test, so a size query with c = 0 reports the size of BITMAP.
      if (b.dib && c >= int(sizeof(DIBSECTION))) {
        ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
        ds.dsBmih.biWidth = b.Width();
        // A positive lDelta means the rows run downwards in memory, which a DIB header expresses
        // as a negative height: 100 such rows are reported as -100, and a bottom-up section as
        // 100.
        ds.dsBmih.biHeight = b.pso->lDelta > 0 ? -b.Height() : b.Height();
        ds.dsBmih.biPlanes = 1;
        ds.dsBmih.biBitCount = WORD(b.bpp);
        ds.dsBmih.biSizeImage = DWORD(b.stride) * DWORD(b.Height());
        ds.dsBmih.biClrUsed = DWORD(b.colors.size());
        std::memcpy(ds.dsBitfields, b.masks, sizeof ds.dsBitfields);
        return copyOut(&ds, sizeof ds);
      }
      return copyOut(&ds.dsBm, sizeof(BITMAP));
    }
    default: SetLastError(ERROR_INVALID_HANDLE); return 0;
  }
}

ZRKV_END_API
