// The pattern-fill members of the page-plane rasterizer (bitmap-pattern and hatch brushes).
#include "plane_blit.h"

// Pattern brushes are not drawn into the planes yet: the call is refused before anything is
// drawn, probes included.
BOOL PatternFillColor(SURFOBJ*, XLATEOBJ*, RECTL*, BRUSHOBJ*, POINTL*, DWORD, PatternRecord*) { return FALSE; }
BOOL PatternFillMono(SURFOBJ*, XLATEOBJ*, RECTL*, BRUSHOBJ*, POINTL*, DWORD, PatternRecord*) { return FALSE; }
