// The document and page hooks, which run the cycle of the device context's rendering mode, the
// escapes, and the hooks of the table that decline their call: the engine learns that the call
// failed (the last error is ERROR_NOT_SUPPORTED) and nothing is drawn, started or written. A hook never reads a record it was not given, so a declined
// call is safe on any surface.
#include "hooks.h"
#include "job/escapes.h"
#include "page_plane.h"
#include "pdev.h"
#include "plane_blit.h"

namespace {

BOOL Decline() {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

}  // namespace

namespace {

// The record behind a surface of the device, or null for anything that is not one.
DriverPdev* SurfacePdev(SURFOBJ* pso) {
  DriverPdev* pdev = pso ? reinterpret_cast<DriverPdev*>(pso->dhpdev) : nullptr;
  return PdevValid(pdev) ? pdev : nullptr;
}

}  // namespace

// EngineBandMode has no document cycle of its own yet: its documents are declined.
BOOL APIENTRY DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
  DriverPdev* pdev = SurfacePdev(pso);
  if (!pdev) return FALSE;
  if (pdev->dwJobId == 0) pdev->dwJobId = dwJobId;
  if (EngineBandMode(pdev)) return Decline();
  return StartDocPlane(pso, pwszDocName);
}
BOOL APIENTRY DrvEndDoc(SURFOBJ* pso, FLONG) {
  DriverPdev* pdev = SurfacePdev(pso);
  if (!pdev) return FALSE;
  if (EngineBandMode(pdev)) return Decline();
  return EndDocPlane(pso);
}
BOOL APIENTRY DrvStartPage(SURFOBJ* pso) {
  DriverPdev* pdev = SurfacePdev(pso);
  if (!pdev) return FALSE;
  if (EngineBandMode(pdev)) return Decline();
  return StartPagePlane(pso);
}
BOOL APIENTRY DrvSendPage(SURFOBJ* pso) {
  DriverPdev* pdev = SurfacePdev(pso);
  if (!pdev) return FALSE;
  if (EngineBandMode(pdev)) return Decline();
  return SendPagePlane(pso);
}
BOOL APIENTRY DrvStartBanding(SURFOBJ*, POINTL*) { return Decline(); }
BOOL APIENTRY DrvNextBand(SURFOBJ*, POINTL*) { return Decline(); }

// In PagePlaneMode the device surface's blits are drawn into the page planes.
BOOL APIENTRY DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                        RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                        ROP4 rop4) {
  DriverPdev* pdev = psoTrg && psoTrg->iType == STYPE_DEVICE ? PlaneTargetPdev(psoTrg) : nullptr;
  if (!pdev || EngineBandMode(pdev)) return Decline();
  return PlaneBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
}
BOOL APIENTRY DrvStretchBlt(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*, RECTL*,
                            RECTL*, POINTL*, ULONG) {
  return Decline();
}
BOOL APIENTRY DrvStretchBltROP(SURFOBJ*, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*,
                               RECTL*, RECTL*, POINTL*, ULONG, BRUSHOBJ*, DWORD) {
  return Decline();
}
BOOL APIENTRY DrvCopyBits(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*) { return Decline(); }

ULONG APIENTRY DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  return JobDrvEscape(pso, iEsc, cjIn, pvIn, cjOut, pvOut);
}
ULONG APIENTRY DrvDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  return JobDrvDrawEscape(pso, iEsc, pco, prcl, cjIn, pvIn);
}
