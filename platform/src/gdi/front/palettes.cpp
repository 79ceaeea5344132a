// Logical palettes. The headless screen keeps true-colour pixels; by default it is a true-colour
// device, where palettes only hold their entries for the programs that build colour tables from
// them. ZrkvSetScreenPaletteDevice turns it into a 256-entry palette device with a system
// palette that realized palettes fill, so that the palette code of a program runs as it would
// on an 8-bit display.
#include <zrkv/display.h>

#include "gdi/front/front.h"

#include <algorithm>
#include <mutex>
#include <new>

ZRKV_INTERNAL_NAMESPACE {
namespace front {
namespace {

// The twenty static colours every palette device reserves: the first ten at 0-9, the last ten
// at 246-255 of the system palette.
constexpr PALETTEENTRY kStaticColours[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0}};

constexpr UINT kSystemEntries = 256;
constexpr UINT kFirstFree = 10, kEndFree = 246;

// The system palette of the palette device: each free slot remembers the palette that realized
// it, so that realizing the same palette again changes nothing.
struct SystemPalette {
  std::mutex lock;
  bool on = false;
  PALETTEENTRY entries[kSystemEntries] = {};
  std::weak_ptr<LogicalPalette> owner[kSystemEntries];
  size_t ownerEntry[kSystemEntries] = {};  // which of the owner's entries
  bool used[kSystemEntries] = {};

  void Reset() {
    for (UINT i = 0; i < kSystemEntries; ++i) {
      entries[i] = {0, 0, 0, 0};
      owner[i].reset();
      used[i] = false;
    }
    for (UINT i = 0; i < 10; ++i) {
      entries[i] = kStaticColours[i];
      entries[kEndFree + i] = kStaticColours[10 + i];
      used[i] = used[kEndFree + i] = true;
    }
  }
};

SystemPalette &System() {
  static SystemPalette *p = new SystemPalette;
  return *p;
}

bool Same(const PALETTEENTRY &a, const PALETTEENTRY &b) {
  return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue;
}

LONG Distance(const PALETTEENTRY &a, COLORREF c) {
  const LONG r = LONG(a.peRed) - GetRValue(c), g = LONG(a.peGreen) - GetGValue(c), b = LONG(a.peBlue) - GetBValue(c);
  return r * r + g * g + b * b;
}

HPALETTE DefaultPalette() {
  static HPALETTE handle = [] {
    auto p = std::make_shared<LogicalPalette>();
    p->entries.assign(std::begin(kStaticColours), std::end(kStaticColours));
    p->stock = true;
    return static_cast<HPALETTE>(InsertGdiHandle(p));
  }();
  return handle;
}

// Realizes a palette into the system palette; the number of system entries it changed.
UINT Realize(const std::shared_ptr<LogicalPalette> &palette, bool background) {
  SystemPalette &sys = System();
  std::lock_guard<std::mutex> guard(sys.lock);
  if (!background) {
    // The foreground palette may take every free slot: what other palettes held is given up.
    for (UINT i = kFirstFree; i < kEndFree; ++i) {
      auto held = sys.owner[i].lock();
      if (held && held != palette) sys.used[i] = false, sys.owner[i].reset();
      if (!held && sys.used[i]) sys.used[i] = false;
    }
  }
  UINT changed = 0;
  for (size_t index = 0; index < palette->entries.size(); ++index) {
    const PALETTEENTRY &e = palette->entries[index];
    if (e.peFlags & PC_EXPLICIT) continue;  // an index into the system palette, no colour of its own
    bool mapped = false;
    for (UINT i = 0; i < kSystemEntries && !mapped; ++i) {
      if (!sys.used[i] || !Same(sys.entries[i], e)) continue;
      // Reserved and no-collapse entries want a slot of their own palette, never a shared one.
      if (e.peFlags & (PC_RESERVED | PC_NOCOLLAPSE)) mapped = sys.owner[i].lock() == palette && sys.ownerEntry[i] == index;
      else mapped = true;
    }
    if (mapped) continue;
    for (UINT i = kFirstFree; i < kEndFree; ++i) {
      if (sys.used[i] && !sys.owner[i].expired()) continue;  // a deleted palette's slot is free again
      sys.entries[i] = {e.peRed, e.peGreen, e.peBlue, 0};
      sys.owner[i] = palette;
      sys.ownerEntry[i] = index;
      sys.used[i] = true;
      ++changed;
      break;
    }
    // A full system palette maps the rest to their nearest colours: nothing changes.
  }
  return changed;
}

}  // namespace

bool ScreenIsPaletteDevice() {
  SystemPalette &sys = System();
  std::lock_guard<std::mutex> guard(sys.lock);
  return sys.on;
}

COLORREF ResolveColour(const DcState &s, COLORREF color) {
  if ((color >> 24) != 0x01) return color & 0x00FFFFFF;
  const UINT index = color & 0xFFFF;
  const PALETTEENTRY *entries = s.palette ? s.palette->entries.data() : kStaticColours;
  const size_t count = s.palette ? s.palette->entries.size() : std::size(kStaticColours);
  // An index beyond the palette draws with its first entry, as GDI does.
  const PALETTEENTRY &e = index < count ? entries[index] : entries[0];
  return count ? RGB(e.peRed, e.peGreen, e.peBlue) : 0;
}

}  // namespace front
}  // namespace zrkv

using namespace zrkv;
using namespace zrkv::front;

ZRKV_BEGIN_API

void ZrkvSetScreenPaletteDevice(BOOL palette) {
  SystemPalette &sys = System();
  std::lock_guard<std::mutex> guard(sys.lock);
  sys.on = palette != FALSE;
  sys.Reset();
}

BOOL ZrkvIsScreenPaletteDevice(void) { return ScreenIsPaletteDevice(); }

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

HPALETTE WINAPI SelectPalette(HDC hdc, HPALETTE hPal, BOOL bForceBackground) {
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
  dc->s.paletteBackground = bForceBackground != FALSE;
  return old;
}

UINT WINAPI RealizePalette(HDC hdc) {
  auto dc = RefDc(hdc);
  if (!dc) return GDI_ERROR;
  // A true-colour device maps no entry; the default palette is the static colours, always there.
  if (!dc->gdiInfo.ulNumPalReg || !ScreenIsPaletteDevice() || !dc->s.palette || dc->type == DcType::Printer ||
      dc->type == DcType::Info)
    return 0;
  // Only a window's DC realizes in the foreground; a memory DC's palette is always a background one.
  const bool background = dc->s.paletteBackground || dc->type == DcType::Memory;
  return Realize(dc->s.palette, background);
}

COLORREF WINAPI GetNearestColor(HDC hdc, COLORREF color) {
  auto dc = RefDc(hdc);
  if (!dc) return CLR_INVALID;
  if ((color >> 24) == 0x01) return ResolveColour(dc->s, color);
  color &= 0x00FFFFFF;
  if (!dc->gdiInfo.ulNumPalReg || !ScreenIsPaletteDevice()) return color;
  SystemPalette &sys = System();
  std::lock_guard<std::mutex> guard(sys.lock);
  LONG best = -1;
  COLORREF nearest = color;
  for (UINT i = 0; i < kSystemEntries; ++i) {
    if (!sys.used[i]) continue;
    const LONG d = Distance(sys.entries[i], color);
    if (best < 0 || d < best) {
      best = d;
      nearest = RGB(sys.entries[i].peRed, sys.entries[i].peGreen, sys.entries[i].peBlue);
    }
  }
  return nearest;
}

UINT WINAPI GetSystemPaletteEntries(HDC hdc, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries) {
  auto dc = RefDc(hdc);
  if (!dc) return 0;
  // Only palette devices have a system palette.
  if (!dc->gdiInfo.ulNumPalReg || !ScreenIsPaletteDevice()) return 0;
  if (!pPalEntries) return kSystemEntries;
  if (iStart >= kSystemEntries) return 0;
  SystemPalette &sys = System();
  std::lock_guard<std::mutex> guard(sys.lock);
  const UINT n = std::min(cEntries, kSystemEntries - iStart);
  std::copy_n(sys.entries + iStart, n, pPalEntries);
  return n;
}

ZRKV_END_API
