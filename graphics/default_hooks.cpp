// The document and page hooks, which run the cycle of the device context's rendering mode, the
// escapes, and the hooks of the table that decline their call: the engine learns that the call
// failed (the last error is ERROR_NOT_SUPPORTED) and nothing is drawn, started or written. A hook never reads a record it was not given, so a declined
// call is safe on any surface.
#include "band_mode.h"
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

// The document and page hooks run the cycle of the device's rendering mode; the banding hooks
// belong to EngineBandMode alone (a PagePlaneMode surface is no banding surface).
BOOL APIENTRY DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
  DriverPdev* pdev = SurfacePdev(pso);
  if (!pdev) return FALSE;
  if (pdev->dwJobId == 0) pdev->dwJobId = dwJobId;
  return EngineBandMode(pdev) ? StartDocBand(pso, pwszDocName) : StartDocPlane(pso, pwszDocName);
}
BOOL APIENTRY DrvEndDoc(SURFOBJ* pso, FLONG fl) {
  DriverPdev* pdev = SurfacePdev(pso);
  if (!pdev) return FALSE;
  const BOOL aborted = (fl & ED_ABORTDOC) != 0;
  return EngineBandMode(pdev) ? EndDocBand(pso, aborted) : EndDocPlane(pso, aborted);
}
BOOL APIENTRY DrvStartPage(SURFOBJ* pso) {
  DriverPdev* pdev = SurfacePdev(pso);
  if (!pdev) return FALSE;
  return EngineBandMode(pdev) ? StartPageBand(pso) : StartPagePlane(pso);
}
BOOL APIENTRY DrvSendPage(SURFOBJ* pso) {
  DriverPdev* pdev = SurfacePdev(pso);
  if (!pdev) return FALSE;
  return EngineBandMode(pdev) ? SendPageBand(pso) : SendPagePlane(pso);
}
BOOL APIENTRY DrvStartBanding(SURFOBJ* pso, POINTL* pptl) {
  DriverPdev* pdev = SurfacePdev(pso);
  if (!pdev) return FALSE;
  return EngineBandMode(pdev) ? BeginPageBands(pso, pptl) : Decline();
}
BOOL APIENTRY DrvNextBand(SURFOBJ* pso, POINTL* pptl) {
  DriverPdev* pdev = SurfacePdev(pso);
  if (!pdev) return FALSE;
  return EngineBandMode(pdev) ? AdvanceBand(pso, pptl) : Decline();
}

// The blit, text, paint and path hooks live with the raster engine (raster/blit_hooks.cpp,
// raster/text.cpp, raster/paths.cpp).

ULONG APIENTRY DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  return JobDrvEscape(pso, iEsc, cjIn, pvIn, cjOut, pvOut);
}
ULONG APIENTRY DrvDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  return JobDrvDrawEscape(pso, iEsc, pco, prcl, cjIn, pvIn);
}
