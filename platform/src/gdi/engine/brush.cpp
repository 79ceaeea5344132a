// Brush objects and their realization by the target's driver.
#include "gdi/engine/engine.h"
#include "gdi/engine/path.h"
#include "gdi/engine/pixels.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

// Builds solid, pattern and hatch brushes, tracks the live ones and has the target's driver
// realize them on demand. Creation enters each BRUSHOBJ in a set under g_brushLock, and later
// calls look a pointer up there before touching the engine's fields behind it. SetBrushTarget has
// to come before the first BRUSHOBJ_pvGetRbrush, which finds the driver through the target's
// device and keeps the result in pvRbrush.
ZRKV_INTERNAL_NAMESPACE {

namespace {

std::mutex g_brushLock;
std::unordered_set<const BRUSHOBJ *> &Brushes() {
  // Allocated once and not deleted, so no static destructor takes the set away while brushes are
  // still being released at exit.
  static auto *set = new std::unordered_set<const BRUSHOBJ *>;
  return *set;
}

void DestroyBrush(EngBrush *b);

// Takes ownership of b: if the insertion fails, the brush and its surface copies are destroyed
// here, so callers must not touch b after a null result.
BRUSHOBJ *Register(EngBrush *b) {
  static_assert(offsetof(EngBrush, bo) == 0);
  try {
    std::lock_guard<std::mutex> guard(g_brushLock);
    Brushes().insert(&b->bo);
  } catch (const std::bad_alloc &) {
    DestroyBrush(b);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return &b->bo;
}

// A private copy of a bitmap surface, locked for the brush's life.
SURFOBJ *CopySurface(const SURFOBJ *src, HSURF *phsurf) {
  ULONG bits = FormatBits(src->iBitmapFormat);
  if (!src->pvScan0 || bits == 0 || src->sizlBitmap.cx <= 0 || src->sizlBitmap.cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HBITMAP hbm;
  {
    InternalGdiObjects internal;  // the brush's own copy, no object of the process
    hbm = EngCreateBitmap(src->sizlBitmap, 0, src->iBitmapFormat, BMF_TOPDOWN, nullptr);
  }
  if (!hbm) return nullptr;
  SURFOBJ *so = EngLockSurface(reinterpret_cast<HSURF>(hbm));
  if (!so) {
    EngDeleteSurface(reinterpret_cast<HSURF>(hbm));
    return nullptr;
  }
  // Only bytes that hold pixels are copied, as the two strides may differ: 5 pixels at 4 bits give
  // (20 + 7) / 8 = 3 bytes.
  size_t rowBytes = (size_t(src->sizlBitmap.cx) * bits + 7) / 8;
  for (LONG y = 0; y < src->sizlBitmap.cy; ++y)
    std::memcpy(static_cast<BYTE *>(so->pvScan0) + ptrdiff_t(y) * so->lDelta,
                static_cast<const BYTE *>(src->pvScan0) + ptrdiff_t(y) * src->lDelta, rowBytes);
  *phsurf = reinterpret_cast<HSURF>(hbm);
  return so;
}

void ReleaseCopy(SURFOBJ *so, HSURF hsurf) {
  if (so) EngUnlockSurface(so);
  if (hsurf) EngDeleteSurface(hsurf);
}

}  // namespace

EngBrush *BrushFromObject(BRUSHOBJ *pbo) {
  if (!pbo) return nullptr;
  // The address is only compared, so a foreign pointer is not read. The lock covers the lookup
  // alone; the caller has to keep the brush alive while using the result.
  std::lock_guard<std::mutex> guard(g_brushLock);
  return Brushes().count(pbo) ? reinterpret_cast<EngBrush *>(pbo) : nullptr;
}

BRUSHOBJ *CreateSolidBrush(ULONG iSolidColor, ULONG rgb) {
  EngBrush *b = new (std::nothrow) EngBrush;
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->bo.iSolidColor = iSolidColor;
  // Clearing the top byte keeps a logical colour distinct from the 0xFFFFFFFF that means none.
  b->rgb = rgb & 0x00FFFFFF;
  return Register(b);
}

BRUSHOBJ *CreatePatternBrush(SURFOBJ *psoPattern, XLATEOBJ *pxlo, SURFOBJ *psoMask, ULONG iHatch) {
  if (!psoPattern) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  EngBrush *b = new (std::nothrow) EngBrush;
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->bo.iSolidColor = 0xFFFFFFFF;
  // Borrowed, not copied: the translation must outlive the brush, and DestroyBrush does not
  // release it.
  b->pxlo = pxlo;
  b->iHatch = iHatch;
  b->psoPattern = CopySurface(psoPattern, &b->hsurfPattern);
  HSURF hsurfMask = nullptr;
  if (psoMask) {
    b->psoMask = CopySurface(psoMask, &hsurfMask);
    // The mask's handle is found again through its SURFOBJ when the brush goes.
  }
  if (!b->psoPattern || (psoMask && !b->psoMask)) {
    ReleaseCopy(b->psoPattern, b->hsurfPattern);
    ReleaseCopy(b->psoMask, hsurfMask);
    delete b;
    return nullptr;
  }
  return Register(b);
}

BRUSHOBJ *CreateHatchBrush(ULONG iHatch, ULONG iFormat, ULONG iForeColor, ULONG iBackColor,
                           ULONG rgbFore) {
  // Rows of the six hatches, most significant bit the leftmost pixel.
  static constexpr BYTE kHatches[6][8] = {
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF},  // HS_HORIZONTAL
      {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // HS_VERTICAL
      {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // HS_FDIAGONAL
      {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // HS_BDIAGONAL
      {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0xFF},  // HS_CROSS
      {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // HS_DIAGCROSS
  };
  if (iHatch >= 6 || FormatBits(iFormat) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The brush keeps copies of both; these go when the call ends.
  TempBitmap pat, mask;
  if (!pat.Create(8, 8, iFormat) || !mask.Create(8, 8, BMF_1BPP)) return nullptr;
  PixelView pv, mv;
  ViewOfSurface(pat.so, &pv);
  ViewOfSurface(mask.so, &mv);
  uint32_t row[8];
  for (LONG y = 0; y < 8; ++y) {
    BYTE bits = kHatches[iHatch][y];
    mv.Row(y)[0] = bits;
    // Bit 7 is pixel 0: in hatch 2, row 1 is 0x40, so only x = 1 gets iForeColor.
    for (LONG x = 0; x < 8; ++x) row[x] = (bits & (0x80 >> x)) ? iForeColor : iBackColor;
    WriteRow(pv, 0, y, 8, row);
  }
  BRUSHOBJ *bo = CreatePatternBrush(pat.so, nullptr, mask.so, iHatch);
  if (EngBrush *b = BrushFromObject(bo)) b->rgb = rgbFore & 0x00FFFFFF;
  return bo;
}

void SetBrushTarget(BRUSHOBJ *pbo, SURFOBJ *psoTarget) {
  if (EngBrush *b = BrushFromObject(pbo)) b->psoTarget = psoTarget;
}

void DeleteBrush(BRUSHOBJ *pbo) {
  if (!pbo) return;
  {
    std::lock_guard<std::mutex> guard(g_brushLock);
    // Erasing and testing in one step lets just one of two competing deletes go on.
    if (!Brushes().erase(pbo)) return;
  }
  DestroyBrush(reinterpret_cast<EngBrush *>(pbo));
}

namespace {
void DestroyBrush(EngBrush *b) {
  ReleaseCopy(b->psoPattern, b->hsurfPattern);
  if (b->psoMask) {
    HSURF hsurfMask = b->psoMask->hsurf;
    ReleaseCopy(b->psoMask, hsurfMask);
  }
  EngFreeMem(b->realization);
  delete b;
}
}  // namespace

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

PVOID APIENTRY BRUSHOBJ_pvAllocRbrush(BRUSHOBJ *pbo, ULONG cj) {
  EngBrush *b = BrushFromObject(pbo);
  if (!b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Allocated before the old block is freed, so a failure leaves the earlier realization in place.
  void *block = EngAllocMem(FL_ZERO_MEMORY, cj, 0x68737262);  // "brsh"
  if (!block) return nullptr;
  // A driver that realizes again replaces its earlier realization.
  if (pbo->pvRbrush == b->realization) pbo->pvRbrush = nullptr;
  EngFreeMem(b->realization);
  // The brush owns the block from here; pvRbrush is left for the driver or BRUSHOBJ_pvGetRbrush to
  // set.
  b->realization = block;
  return block;
}

PVOID APIENTRY BRUSHOBJ_pvGetRbrush(BRUSHOBJ *pbo) {
  EngBrush *b = BrushFromObject(pbo);
  if (!b) return pbo ? pbo->pvRbrush : nullptr;
  if (pbo->pvRbrush) return pbo->pvRbrush;
  SURFOBJ *target = b->psoTarget;
  if (!target) return nullptr;
  auto device = ReferenceDevice(target->hdev);
  if (!device) return nullptr;
  auto realize = reinterpret_cast<PFN_DrvRealizeBrush>(device->hooks[INDEX_DrvRealizeBrush]);
  if (!realize) return nullptr;
  ULONG iHatch = b->iHatch;
  if (pbo->iSolidColor != 0xFFFFFFFF) {
    // A solid colour is realized only by a driver that dithers on realization.
    if (!(device->flGraphicsCaps & GCAPS_DITHERONREALIZE)) return nullptr;
    iHatch = RB_DITHERCOLOR | (b->rgb & 0x00FFFFFF);
  }
  // g_brushLock must not be held here: the driver may call BRUSHOBJ_pvAllocRbrush, whose lookup
  // takes this non-recursive mutex again.
  if (!realize(pbo, target, b->psoPattern, b->psoMask, b->pxlo, iHatch)) {
    // Drops a block the driver allocated before it failed; with pvRbrush null, the next call tries
    // again.
    EngFreeMem(b->realization);
    b->realization = nullptr;
    pbo->pvRbrush = nullptr;
    return nullptr;
  }
  // Covers a driver that allocated a block but did not store it in pvRbrush itself.
  if (!pbo->pvRbrush) pbo->pvRbrush = b->realization;
  return pbo->pvRbrush;
}

ULONG APIENTRY BRUSHOBJ_ulGetBrushColor(BRUSHOBJ *pbo) {
  EngBrush *b = BrushFromObject(pbo);
  // Pattern brushes and unknown pointers have no single colour to report; testing b first also
  // keeps a null pbo from being read.
  if (!b || pbo->iSolidColor == 0xFFFFFFFF) return 0xFFFFFFFF;
  return b->rgb;
}

ZRKV_END_API
