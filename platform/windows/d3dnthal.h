// The Direct3D driver-interface header that mingw-w64's <winddi.h> includes without shipping it.
// winddi.h itself names none of its types, and a printer driver has no Direct3D part, so it
// declares nothing.
#pragma once
