// The private escapes: what the interface DLL (and any application) sends to a live device
// context through ExtEscape, and what the DriverPdev keeps of it.
#pragma once
#include "pdev.h"

#define ESC_QUERYESCSUPPORT 8
#define ESC_SETCOPYCOUNT 17
#define ESC_PASSTHROUGH 19
#define ESC_SETANDMODE 10000
#define ESC_CLEARANDMODE 10001
#define ESC_SETJOBNAME 11000
#define ESC_SETJOBDATA 11001
#define ESC_SETJOBACCOUNTID 11020
#define ESC_SETJOBUSERID 11021
#define ESC_GETJOBID 11023
#define ESC_SETACCOUNTJOBNAME 11024
#define ESC_SETALTUSERID 11025
#define ESC_SETAUXDOCUMENTNAME 11030
#define ESC_SETAUXUSERNAME 11031
#define ESC_SETAUXCOMPUTERNAME 11032
#define ESC_SETAUXRECEPTIONTIME 11033
#define ESC_SETAUXPORTNAME 11034
#define ESC_SETRAWPATTERN 11036
#define ESC_CLEARRAWPATTERN 11037
#define ESC_QUERYRAWPATTERN 11038
#define ESC_SETCOLORTRANSFORM 11040
#define ESC_SETBWTRANSFORM 11041
#define ESC_SETFIRSTPAGECOLORTRANSFORM 11042
#define ESC_SETFIRSTPAGEBWTRANSFORM 11043
#define ESC_SETGAMMATABLES 11044
#define ESC_SETFIRSTPAGEGAMMATABLES 11045
#define ESC_SETTRANSFORMMODE 11046
#define ESC_SETJOBINFOCOMMAND 11060
#define ESC_SETCUSTOMSIZEUNIT 11100

// RenderOptions bit of the raw-pattern mode.
#define RENDER_RAW_PATTERN 0x8

// Largest payloads kept. Text values end up inside PJL lines, job data and the job-information
// command are short command strings, and a colour transform block with its stage tables stays
// well below its limit; anything larger is refused before any memory is taken.
#define ESCAPE_TEXT_LIMIT 0x10000u
#define ESCAPE_DATA_LIMIT 0x100000u
#define ESCAPE_TRANSFORM_LIMIT 0x1000000u
// The fixed part of a ColorTransformBlock, up to its first stage record; its first u32 is the
// block's total size (the colour block header, when it comes first, states the same size).
#ifndef COLOR_TRANSFORM_FIXED_BYTES
#define COLOR_TRANSFORM_FIXED_BYTES 4780u
#endif

// What the DriverPdev keeps of the gamma tables beyond its own fields: whether a later-page table
// of transform mode 1 really arrived in gammaDeferred. Only then does the first-sheet switch
// rebuild the screens from it; an all-zero table would leave every later page without ink.
struct JobColorRecord {
  DWORD bGammaDeferred;
};

// DrvEscape and DrvDrawEscape of the DLL.
ULONG APIENTRY JobDrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut);
ULONG APIENTRY JobDrvDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn);
ULONG IsEscapeSupported(ULONG iEsc);

// The later-page gamma table of transform mode 1, or null while none has arrived.
const BYTE* DeferredScreenGamma(const DriverPdev* pdev);

// Frees the job values that escapes gave the document (job name and data, accounting and aux
// values, the job-information command), at the end of the document, so that a later document on
// the same device context is never charged to an earlier one's account or user.
void FreeDocumentJobValues(DriverPdev* pdev);
// Frees the record's JobColorRecord (part of the record's destruction).
void FreeJobColorRecord(DriverPdev* pdev);
