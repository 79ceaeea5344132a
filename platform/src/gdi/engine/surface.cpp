// Engine surfaces: bitmaps with bits the engine draws on, device surfaces and device bitmaps that
// only the driver can draw on, their association with a device and their locks.
#include "gdi/engine/engine.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

// Creates the surfaces that drawing calls work on and hands them out in two forms: an HSURF or
// HBITMAP handle, and a SURFOBJ pointer while locked. Both creation paths validate sizes, fill in
// the SURFOBJ and pass the shared pointer to the handle table. EngLockSurface turns a handle into
// a pointer and records it in a mutex-guarded lock table; SurfaceFromObject maps such a pointer
// back to its surface, so it finds only surfaces that are locked at that moment. Each successful
// lock needs its own EngUnlockSurface, or the table keeps the surface alive after its handle is
// deleted.
ZRKV_INTERNAL_NAMESPACE {

namespace {

// Locked SURFOBJs: each lock keeps its surface alive, so a surface deleted while locked goes
// away with its last unlock and a stale SURFOBJ pointer is never read.
struct LockTable {
  std::mutex lock;
  // Keyed by the address of the SURFOBJ inside the surface; the ULONG counts locks not yet undone.
  // The entry is erased when the count returns to 0.
  std::unordered_map<const SURFOBJ *, std::pair<std::shared_ptr<EngSurface>, ULONG>> locks;
};

LockTable &Locks() {
  // Allocated once and never destroyed, so the table stays usable while other static objects are
  // torn down at exit.
  static LockTable *table = new LockTable;
  return *table;
}

ULONG NextUniq() {
  static std::atomic<ULONG> uniq{1};
  return uniq++;
}

// Bitmap bits stay below 2 GB: cjBits is a ULONG and lDelta a LONG, and the rasterizer's offset
// arithmetic is done in 64 bits from there.
constexpr ULONGLONG kMaxBitmapBytes = 0x7FFFFFFF;

HSURF InsertSurface(std::shared_ptr<EngSurface> surface) {
  // Taken before the move empties the shared pointer: the handle is known only after insertion and
  // must still be written into the SURFOBJ.
  EngSurface *raw = surface.get();
  void *handle = InsertGdiHandle(std::move(surface));
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  raw->so.hsurf = static_cast<HSURF>(handle);
  return raw->so.hsurf;
}

}  // namespace

EngSurface::~EngSurface() { std::free(ownedBits); }

ULONG FormatBits(ULONG iFormat) {
  switch (iFormat) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 4;
    case BMF_8BPP: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
    default: return 0;
  }
}

LONG AlignedRowBytes(LONG cx, ULONG iFormat) {
  ULONG bits = FormatBits(iFormat);
  if (cx <= 0 || bits == 0) return 0;
  // Rounds up to whole 32-bit words in 64-bit arithmetic. For 3 pixels at 24 bits: 72 + 31 = 103,
  // / 32 = 3 words, so 12 bytes.
  ULONGLONG bytes = ((ULONGLONG(cx) * bits + 31) / 32) * 4;
  // 0 means failure here as well as for a bad width or format, so callers need a single test.
  return bytes > 0x7FFFFFFF ? 0 : LONG(bytes);
}

std::shared_ptr<EngSurface> SurfaceFromObject(const SURFOBJ *pso) {
  if (!pso) return nullptr;
  LockTable &t = Locks();
  std::lock_guard<std::mutex> guard(t.lock);
  // The pointer serves only as a key and is not dereferenced, so a stale one simply yields null.
  // The shared pointer returned keeps the surface alive even if it is unlocked meanwhile.
  auto it = t.locks.find(pso);
  return it == t.locks.end() ? nullptr : it->second.first;
}

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

HBITMAP APIENTRY EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) {
  LONG minRow = AlignedRowBytes(sizl.cx, iFormat);
  if (sizl.cy <= 0 || minRow == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Caller's bits are read with the caller's row step, which must hold a row; the engine's own
  // bits use DWORD-aligned rows.
  LONG stride = minRow;
  if (pvBits) {
    // Whole bytes without DWORD padding: 3 pixels at 24 bits need 9, so a step of 10 is accepted
    // although minRow is 12. The cast cannot overflow because minRow, which is at least as large,
    // already fitted a LONG. A negative lWidth fails the test below.
    LONG need = LONG((ULONGLONG(sizl.cx) * FormatBits(iFormat) + 7) / 8);
    if (lWidth < need) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    stride = lWidth;
  }
  // Both factors are positive LONGs here, so the 64-bit product cannot wrap before it is compared
  // with the limit.
  ULONGLONG total = ULONGLONG(stride) * ULONGLONG(sizl.cy);
  if (total > kMaxBitmapBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::shared_ptr<EngSurface> surface;
  try {
    surface = std::make_shared<EngSurface>();
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  BYTE *bits = static_cast<BYTE *>(pvBits);
  if (!bits) {
    // Always zeroed: BMF_NOZEROINIT only permits garbage, and zeroed bits keep drawing results
    // reproducible.
    bits = static_cast<BYTE *>(std::calloc(1, size_t(total)));
    if (!bits) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // Only the engine's own block is recorded for the destructor to free; the caller's bits stay
    // the caller's. From here on a failed insertion releases the block with the surface.
    surface->ownedBits = bits;
  }
  SURFOBJ &so = surface->so;
  so.sizlBitmap = sizl;
  so.cjBits = ULONG(total);
  so.pvBits = bits;
  so.iBitmapFormat = iFormat;
  so.iType = STYPE_BITMAP;
  so.iUniq = NextUniq();
  if (fl & BMF_TOPDOWN) {
    so.pvScan0 = bits;
    so.lDelta = stride;
    so.fjBitmap = BMF_TOPDOWN;
  } else {
    // Bottom-up: the first scan is the last row in memory and the step is negative. With 3 rows of
    // 8 bytes, total is 24, pvScan0 is bits + 16, and two steps of -8 reach bits.
    so.pvScan0 = bits + size_t(total) - size_t(stride);
    so.lDelta = -stride;
  }
  if (fl & BMF_USERMEM) so.fjBitmap |= BMF_USERMEM;
  return reinterpret_cast<HBITMAP>(InsertSurface(std::move(surface)));
}

// Shared by device surfaces and device bitmaps, which differ only in iType. No pixel memory is
// allocated; dhsurf is stored as given, for the driver to recognise.
static HSURF CreateDriverSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat, USHORT iType) {
  if (sizl.cx <= 0 || sizl.cy <= 0 || FormatBits(iFormatCompat) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<EngSurface> surface;
  try {
    surface = std::make_shared<EngSurface>();
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  surface->so.dhsurf = dhsurf;
  surface->so.sizlBitmap = sizl;
  surface->so.iBitmapFormat = iFormatCompat;
  surface->so.iType = iType;
  surface->so.iUniq = NextUniq();
  return InsertSurface(std::move(surface));
}

HSURF APIENTRY EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) {
  return CreateDriverSurface(dhsurf, sizl, iFormatCompat, STYPE_DEVICE);
}

HBITMAP APIENTRY EngCreateDeviceBitmap(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) {
  return reinterpret_cast<HBITMAP>(CreateDriverSurface(dhsurf, sizl, iFormatCompat, STYPE_DEVBITMAP));
}

BOOL APIENTRY EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) {
  auto surface = ReferenceGdiHandleAs<EngSurface>(hsurf, GdiObjectType::Surface);
  auto device = ReferenceDevice(hdev);
  if (!surface || !device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (flHooks & ~FLONG(HOOK_FLAGS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Written only after every check has passed, so a failed call leaves an earlier association as
  // it was.
  surface->so.hdev = hdev;
  surface->so.dhpdev = device->dhpdev;
  surface->flHooks = flHooks;
  return TRUE;
}

SURFOBJ *APIENTRY EngLockSurface(HSURF hsurf) {
  auto surface = ReferenceGdiHandleAs<EngSurface>(hsurf, GdiObjectType::Surface);
  if (!surface) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  LockTable &t = Locks();
  std::lock_guard<std::mutex> guard(t.lock);
  try {
    // A first lock creates an entry with an empty pointer and a count of 0, filled in below; later
    // locks of the same surface only raise the count and return the same address.
    auto &entry = t.locks[&surface->so];
    if (!entry.first) entry.first = surface;
    ++entry.second;
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return &surface->so;
}

void APIENTRY EngUnlockSurface(SURFOBJ *pso) {
  std::shared_ptr<EngSurface> released;  // the last reference may go here, outside the lock
  LockTable &t = Locks();
  // Declared after released, so it is destroyed first: the mutex is free again by the time a last
  // reference runs the surface's destructor.
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.locks.find(pso);
  // Null, or a pointer with no lock left, is ignored.
  if (it == t.locks.end()) return;
  if (--it->second.second == 0) {
    released = std::move(it->second.first);
    t.locks.erase(it);
  }
}

BOOL APIENTRY EngDeleteSurface(HSURF hsurf) {
  if (!RemoveGdiHandle(hsurf, GdiObjectType::Surface)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL APIENTRY EngMarkBandingSurface(HSURF hsurf) {
  auto surface = ReferenceGdiHandleAs<EngSurface>(hsurf, GdiObjectType::Surface);
  if (!surface) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  surface->banding = true;
  return TRUE;
}

BOOL APIENTRY EngEraseSurface(SURFOBJ *pso, RECTL *prcl, ULONG iColor) {
  if (!pso || !prcl) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A solid brush in iColor. 0xF0 is the pattern-copy raster operation, given in both bytes of the
  // ROP4 so that foreground and background are painted alike; no source or mask is needed.
  BRUSHOBJ bo = {iColor, nullptr, 0};
  return EngBitBlt(pso, nullptr, nullptr, nullptr, nullptr, prcl, nullptr, nullptr, &bo, nullptr,
                   0xF0F0);
}

ZRKV_END_API
