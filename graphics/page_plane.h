// The document and page cycle of PagePlaneMode: the raster engine paints whole-page PagePlanes and
// the page end emits them as NOVARC records (blank sheets dropped, four-ink black reduced, the
// planes written in blocks of 256 lines, raw or JBIG-coded).
#pragma once
#include "output/repack_2bit.h"
#include "pdev.h"

// The PagePlaneMode bodies of the document and page hooks.
BOOL StartDocPlane(SURFOBJ* pso, LPCWSTR pwszDocName);
BOOL StartPagePlane(SURFOBJ* pso);
BOOL SendPagePlane(SURFOBJ* pso);
BOOL EndDocPlane(SURFOBJ* pso, BOOL aborted);

// The document end of both rendering modes: a part-filled N-up sheet goes out through emitSheet,
// the trailer follows when the job header was written, and the document's buffers and modules go
// whatever happened. FALSE for a record that is not ours or when anything failed.
BOOL EndDocument(SURFOBJ* pso, BOOL (*emitSheet)(SURFOBJ* pso, DriverPdev* pdev), BOOL aborted);
// Frees the PlaneBuffers.
void FreePlaneBuffers(DriverPdev* pdev);
// Releases what a document holds: the name copy, the SpoolBuffer, the PlaneBuffers, the blank-line
// buffer and the modules.
void ReleaseDocument(DriverPdev* pdev);

// Emits the current sheet. EmitPagePlanes(DriverPdev*) is declared with the DriverPdev (pdev.h).

// Plane lines of the page as the PagePlanes hold them: cyPlane, doubled at 600 dpi with flag 0x01
// and at 300 dpi with flag 0x10.
DWORD PagePlaneLines(const DriverPdev* pdev);

// Whether nothing is on the sheet: no set bit in K, nor, when the job has colour planes, in C, M
// or Y, over `count` bytes of each. Every plane the job has is examined whatever the colorant-use
// flags say: the monochrome rasterizers never set them, and a sheet with ink must never be judged
// blank because of that. A null plane counts as blank.
BOOL IsPageBlank(const DriverPdev* pdev, const BYTE* c, const BYTE* m, const BYTE* y, const BYTE* k,
                 SIZE_T count);

// Clear, in C, M and Y, the dots that all four planes hold where black ink alone is to print them:
// runs of three or more four-ink dots along a line, the lower dot of a pair, and any four-ink dot
// with a four-ink dot one plane line below. K is not changed. `count` bytes of each plane, with
// plane lines of cbPlaneLine bytes. Nothing is read beyond `count` bytes.
void ReduceFourInkBlack(const DriverPdev* pdev, BYTE* c, BYTE* m, BYTE* y, const BYTE* k, SIZE_T count);
// The same on planes of two bits per dot, where a four-ink dot is one whose two bits are both set
// in every plane.
void ReduceFourInkBlack2Bit(const DriverPdev* pdev, BYTE* c, BYTE* m, BYTE* y, const BYTE* k, SIZE_T count);

// Splits one device line of 2-bit dots (`sourceBytes` bytes, an even count) into its low-bit line
// and its high-bit line, sourceBytes / 2 bytes each: output byte j from source bytes 2j and 2j + 1.
void RepackLine2BitTable(const BYTE* source, DWORD sourceBytes, BYTE* lowOut, BYTE* highOut);
