// Logical palettes on a true-colour screen: they hold their entries for the programs that build
// colour tables from them, and selecting or realizing one changes no drawn colour.
#include "gdi/front/front.h"

#include <algorithm>
#include <new>

ZRKV_INTERNAL_NAMESPACE {
namespace front {
namespace {

// The twenty static colours every palette device reserves.
constexpr PALETTEENTRY kStaticColours[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0}};

HPALETTE DefaultPalette() {
  static HPALETTE handle = [] {
    auto p = std::make_shared<LogicalPalette>();
    p->entries.assign(std::begin(kStaticColours), std::end(kStaticColours));
    p->stock = true;
    return static_cast<HPALETTE>(InsertGdiHandle(p));
  }();
  return handle;
}

}  // namespace
}  // namespace front
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::front;

ZRKV_BEGIN_API

HPALETTE WINAPI CreatePalette(const LOGPALETTE *plpal) {
  if (!plpal || plpal->palVersion != 0x300 || plpal->palNumEntries == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<LogicalPalette> p;
  try {
    p = std::make_shared<LogicalPalette>();
    p->entries.assign(plpal->palPalEntry, plpal->palPalEntry + plpal->palNumEntries);
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return static_cast<HPALETTE>(Insert(p));
}

UINT WINAPI GetPaletteEntries(HPALETTE hpal, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries) {
  auto p = Ref<LogicalPalette>(hpal);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const UINT size = UINT(p->entries.size());
  // No buffer: the number of entries, as Windows answers.
  if (!pPalEntries) return size;
  if (iStart >= size) return 0;
  const UINT n = std::min(cEntries, size - iStart);
  std::copy_n(p->entries.begin() + iStart, n, pPalEntries);
  return n;
}

HPALETTE WINAPI SelectPalette(HDC hdc, HPALETTE hPal, BOOL) {
  auto dc = RefDc(hdc);
  if (!dc) return nullptr;
  auto p = Ref<LogicalPalette>(hPal);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HPALETTE old = dc->s.hPalette ? dc->s.hPalette : DefaultPalette();
  dc->s.hPalette = hPal == DefaultPalette() ? nullptr : hPal;
  dc->s.palette = hPal == DefaultPalette() ? nullptr : p;
  return old;
}

UINT WINAPI RealizePalette(HDC hdc) {
  if (!RefDc(hdc)) return GDI_ERROR;
  return 0;  // a true-colour device maps no entry
}

COLORREF WINAPI GetNearestColor(HDC hdc, COLORREF color) {
  auto dc = RefDc(hdc);
  if (!dc) return CLR_INVALID;
  if ((color >> 24) == 0x01) {
    // An index into the selected palette.
    const UINT index = color & 0xFFFF;
    const std::vector<PALETTEENTRY> &entries =
        dc->s.palette ? dc->s.palette->entries : std::vector<PALETTEENTRY>(std::begin(kStaticColours), std::end(kStaticColours));
    if (index >= entries.size()) return entries.empty() ? 0 : RGB(entries[0].peRed, entries[0].peGreen, entries[0].peBlue);
    return RGB(entries[index].peRed, entries[index].peGreen, entries[index].peBlue);
  }
  return color & 0x00FFFFFF;
}

UINT WINAPI GetSystemPaletteEntries(HDC hdc, UINT, UINT, LPPALETTEENTRY) {
  if (!RefDc(hdc)) return 0;
  return 0;  // only palette devices have a system palette
}

ZRKV_END_API
