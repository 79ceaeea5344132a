// The drawing surface of a device context in its two rendering modes: the engine's band bitmap
// with the banding device surface (EngineBandMode), or the device surface over the driver's own
// page planes (PagePlaneMode).
#include <cstring>

#include "hooks.h"
#include "pdev.h"

namespace {

DWORD RoundUp(DWORD value, DWORD step) { return (value + step - 1) / step * step; }
DWORD Quotient(DWORD a, LONG b) { return b > 0 ? a / DWORD(b) : 0; }

void TurnForSurface(DriverPdev* pdev) {
  if (pdev->bPaperTurned == 1) {
    pdev->bTurned ^= 1;
    pdev->bSurfaceTurned = 1;
  }
}

void TurnBack(DriverPdev* pdev) {
  if (pdev->bSurfaceTurned) {
    pdev->bTurned ^= 1;
    pdev->bSurfaceTurned = 0;
  }
}

// The N-up cell of the sheet; the band area is the sheet cut to whole cells.
void NupSurfaceSize(DriverPdev* pdev) {
  const LONG a = pdev->dm.priv.NupGridA, b = pdev->dm.priv.NupGridB;
  if (pdev->bTurned) {
    pdev->sizlSurface = {LONG(Quotient(pdev->cySheet, b)), LONG(Quotient(pdev->cxSheet, a))};
    pdev->sizlBandArea = {pdev->sizlSurface.cx * b, pdev->sizlSurface.cy * a};
  } else {
    pdev->sizlSurface = {LONG(Quotient(pdev->cxSheet, a)), LONG(Quotient(pdev->cySheet, b))};
    pdev->sizlBandArea = {pdev->sizlSurface.cx * a, pdev->sizlSurface.cy * b};
  }
}

void FreePlanes(DriverPdev* pdev) {
  for (BYTE*& plane : pdev->pPlane) PdevRelease(plane);
}

// The page planes, each of `bytes` bytes; planes a reset carried over are kept. C, M and Y exist
// only for colour jobs. FALSE (with none left) when one cannot be allocated.
BOOL AllocPlanes(DriverPdev* pdev, SIZE_T bytes) {
  const bool keep = (pdev->flState & PDEV_PLANES_CARRIED) != 0;
  for (int p = 0; p < PLANE_COUNT; ++p) {
    if (p != PLANE_BLACK && !HasColorPlanes(pdev)) continue;
    if (keep && pdev->pPlane[p]) continue;
    pdev->pPlane[p] = static_cast<BYTE*>(PdevAlloc(bytes));
    if (!pdev->pPlane[p]) {
      FreePlanes(pdev);
      return FALSE;
    }
  }
  return TRUE;
}

void ReleaseBandSurface(DriverPdev* pdev) {
  if (pdev->hsurfPrimary) {
    if (pdev->psoBand) EngUnlockSurface(pdev->psoBand);
    EngDeleteSurface(pdev->hsurfPrimary);
  }
  pdev->psoBand = nullptr;
  pdev->hsurfPrimary = nullptr;
  if (pdev->hsurfDevice) EngDeleteSurface(pdev->hsurfDevice);
  pdev->hsurfDevice = nullptr;
  PdevRelease(pdev->pBandBits);
  pdev->flState &= ~DWORD(PDEV_BAND_SURFACE);
}

void ReleaseCommon(DriverPdev* pdev) {
  if (!(pdev->flState & PDEV_PLANES_CARRIED)) FreePlanes(pdev);
  PdevRelease(pdev->prbSolid);
  pdev->iSolidColor = 0xFFFFFFFFu;
  TurnBack(pdev);
}

}  // namespace

HSURF EnableBandSurface(DriverPdev* pdev) {
  if (!PdevValid(pdev)) return nullptr;
  TurnForSurface(pdev);
  const bool nup = (pdev->flNup & NUP_ON) != 0;
  if (nup) {
    NupSurfaceSize(pdev);
  } else {
    pdev->sizlSurface = pdev->sizlPrintable;
    pdev->sizlBandArea = pdev->sizlPrintable;
  }
  const WORD f = pdev->wResFlags;
  DWORD m = 1;
  if (pdev->sDpi == 600 && (f & RES_DOUBLE_LINES))
    m = 2;
  else if ((f & RES_TWO_BIT) || (pdev->sDpi == 300 && (f & RES_UPSCALED_300)))
    m = 4;
  pdev->cBands = DWORD(pdev->sizlSurface.cy) / (2 * pdev->cLinesPerBlock) + 1;

  if (nup && !AllocPlanes(pdev, SIZE_T(pdev->cyPlane) * pdev->cbPlaneLine * m)) {
    TurnBack(pdev);
    return nullptr;
  }
  pdev->flState &= ~DWORD(PDEV_PLANES_CARRIED);

  const DWORD pageCx = DWORD(pdev->sizlPage.cx > 0 ? pdev->sizlPage.cx : 0);
  const DWORD pageCy = DWORD(pdev->sizlPage.cy > 0 ? pdev->sizlPage.cy : 0);
  DWORD width = 0, height = 0;
  for (;;) {
    ++pdev->cBands;
    if (pdev->bTurned) {
      width = RoundUp(pageCx / pdev->cBands, 8);
      height = RoundUp(pageCy, 32);
    } else {
      width = RoundUp(pageCx, 32);
      height = RoundUp(pageCy / pdev->cBands, 8);
    }
    width = RoundUp(width, 4);
    if (pdev->pBandBits) break;
    if (width && height) pdev->pBandBits = static_cast<BYTE*>(PdevAlloc(SIZE_T(width) * height * 3));
    if (pdev->pBandBits) break;
    if (!(width > 32 && height > 8)) break;
  }
  pdev->sizlBand = {LONG(width), LONG(height)};

  HSURF result = nullptr;
  if (pdev->pBandBits) {
    const SIZEL band = pdev->sizlBand;
    pdev->hsurfPrimary = reinterpret_cast<HSURF>(
        EngCreateBitmap(band, LONG(width * 3), BMF_24BPP, BMF_TOPDOWN, pdev->pBandBits));
    if (pdev->hsurfPrimary && EngAssociateSurface(pdev->hsurfPrimary, pdev->hdev, BAND_SURFACE_HOOKS) &&
        (pdev->psoBand = EngLockSurface(pdev->hsurfPrimary)) != nullptr) {
      pdev->psoBand->dhpdev = reinterpret_cast<DHPDEV>(pdev);
      const RECTL whole = {0, 0, band.cx, band.cy};
      ClearBandRect(pdev->psoBand, &whole, 0xFFFFFF);
      EngMarkBandingSurface(pdev->hsurfPrimary);
      pdev->flState |= PDEV_BAND_SURFACE;
      pdev->hsurfDevice = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(pdev), band, BMF_24BPP);
      pdev->cBandStep8 = pdev->cySheet / 8;
      if (pdev->hsurfDevice && EngAssociateSurface(pdev->hsurfDevice, pdev->hdev, BAND_SURFACE_HOOKS) &&
          EngMarkBandingSurface(pdev->hsurfDevice))
        result = pdev->hsurfDevice;
    }
  }
  if (!result) {
    ReleaseBandSurface(pdev);
    FreePlanes(pdev);
    TurnBack(pdev);
  }
  return result;
}

HSURF EnablePlaneSurface(DriverPdev* pdev) {
  if (!PdevValid(pdev)) return nullptr;
  const WORD fl = pdev->wResFlags;
  DWORD f = 1;
  if (pdev->sDpi == 600 && (fl & RES_DOUBLE_LINES))
    f = 2;
  else if (pdev->sDpi == 300 && (fl & RES_UPSCALED_300))
    f = 4;
  TurnForSurface(pdev);
  if (pdev->flNup & NUP_ON) {
    NupSurfaceSize(pdev);
  } else {
    pdev->sizlSurface = pdev->sizlPrintable;
    if (pdev->bPaperTurned == 1) pdev->sizlSurface = {pdev->sizlPrintable.cy, pdev->sizlPrintable.cx};
  }
  if (!AllocPlanes(pdev, SIZE_T(pdev->cyPlane + 1) * pdev->cbPlaneLine * f)) {
    TurnBack(pdev);
    return nullptr;
  }
  pdev->flState &= ~DWORD(PDEV_PLANES_CARRIED);
  pdev->hsurfPrimary = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(pdev), pdev->sizlSurface, BMF_24BPP);
  if (pdev->hsurfPrimary && EngAssociateSurface(pdev->hsurfPrimary, pdev->hdev, PLANE_SURFACE_HOOKS))
    return pdev->hsurfPrimary;
  if (pdev->hsurfPrimary) EngDeleteSurface(pdev->hsurfPrimary);
  pdev->hsurfPrimary = nullptr;
  FreePlanes(pdev);
  TurnBack(pdev);
  return nullptr;
}

void DisableBandSurface(DriverPdev* pdev) {
  if (!PdevValid(pdev)) return;
  ReleaseBandSurface(pdev);
  ReleaseCommon(pdev);
}

void DisablePlaneSurface(DriverPdev* pdev) {
  if (!PdevValid(pdev)) return;
  if (pdev->hsurfPrimary) EngDeleteSurface(pdev->hsurfPrimary);
  pdev->hsurfPrimary = nullptr;
  if (!(pdev->flState & PDEV_PLANES_CARRIED)) PdevRelease(pdev->pBandBits);
  ReleaseCommon(pdev);
}

HSURF APIENTRY DrvEnableSurface(DHPDEV dhpdev) {
  auto* pdev = reinterpret_cast<DriverPdev*>(dhpdev);
  if (!PdevValid(pdev)) return nullptr;
  return EngineBandMode(pdev) ? EnableBandSurface(pdev) : EnablePlaneSurface(pdev);
}

void APIENTRY DrvDisableSurface(DHPDEV dhpdev) {
  auto* pdev = reinterpret_cast<DriverPdev*>(dhpdev);
  if (!PdevValid(pdev)) return;
  if (EngineBandMode(pdev))
    DisableBandSurface(pdev);
  else
    DisablePlaneSurface(pdev);
}
