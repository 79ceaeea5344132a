// The document and page cycle of EngineBandMode: the engine draws every page band by band into the
// DriverPdev's 24-bit band bitmap; each finished band is halftoned by the colour module into plane
// lines and written as NOVARC records (single pages), or composed into the sheet's PagePlanes
// (N-up sheets), which go out when the sheet is complete.
#pragma once
#include "pdev.h"

// The EngineBandMode bodies of the document and page hooks.
BOOL StartDocBand(SURFOBJ* pso, LPCWSTR pwszDocName);
BOOL StartPageBand(SURFOBJ* pso);
BOOL SendPageBand(SURFOBJ* pso);
BOOL EndDocBand(SURFOBJ* pso, BOOL aborted);

// DrvStartBanding and DrvNextBand: the page set-up and the first band's origin; the emission of
// the band just drawn and the next origin, (-1, -1) once the page is complete.
BOOL BeginPageBands(SURFOBJ* pso, POINTL* pptl);
BOOL AdvanceBand(SURFOBJ* pso, POINTL* pptl);

// Emits the band just drawn unless the job was cancelled (then the discard end mark is written
// and the result is FALSE) or the band has no lines to give (a first band drawn from the far
// edge). EmitBand(DriverPdev*, SURFOBJ*, BOOL) is declared with the DriverPdev (pdev.h).
BOOL EmitBandChecked(SURFOBJ* band);

// The band converters: 1-bit and 2-bit plane lines of a single page, written in blocks of 256
// lines; and the same composed into the N-up sheet's PagePlanes, *complete set once the band was
// the last of the sheet's last page.
BOOL ConvertBand(DriverPdev* pdev, SURFOBJ* band);
BOOL ConvertBand2Bit(DriverPdev* pdev, SURFOBJ* band);
BOOL ConvertNupBand(DriverPdev* pdev, SURFOBJ* band, BOOL* complete);
BOOL ConvertNupBand2Bit(DriverPdev* pdev, SURFOBJ* band, BOOL* complete);
// Writes the composed N-up sheet (frames drawn first), clears its planes and ends the page.
BOOL FlushNupSheet(DriverPdev* pdev);
