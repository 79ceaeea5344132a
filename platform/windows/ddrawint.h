// The DirectDraw driver-interface types that <winddi.h> names in its DirectDraw entry points
// (DrvGetDirectDrawInfo, DrvEnableDirectDraw, DrvDeriveSurface, EngDxIoctl, EngLockDirectDrawSurface
// ...). mingw-w64's winddi.h includes this header without shipping it. A printer driver never
// takes part in DirectDraw, so the structures are declared only, never defined: the entry points
// pass them by pointer.
#pragma once

typedef struct _DD_DIRECTDRAW_GLOBAL DD_DIRECTDRAW_GLOBAL, *PDD_DIRECTDRAW_GLOBAL;
typedef struct _DD_SURFACE_LOCAL DD_SURFACE_LOCAL, *PDD_SURFACE_LOCAL;
typedef struct _DD_CALLBACKS DD_CALLBACKS, *PDD_CALLBACKS;
typedef struct _DD_SURFACECALLBACKS DD_SURFACECALLBACKS, *PDD_SURFACECALLBACKS;
typedef struct _DD_PALETTECALLBACKS DD_PALETTECALLBACKS, *PDD_PALETTECALLBACKS;
typedef struct _DD_HALINFO DD_HALINFO, *PDD_HALINFO;
typedef struct _VIDEOMEMORY VIDEOMEMORY, *LPVIDEOMEMORY;
