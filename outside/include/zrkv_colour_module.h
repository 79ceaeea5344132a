// The renderer's colour module: colour translation and halftoning of RGB sources into C, M, Y, K
// plane dots, and the colour transforms built from the colour management module's transform
// blocks. The graphics DLL loads it by file name and binds these entry points by name; the
// special-colour module is only loaded and handed to the "SC" operations.
#pragma once
#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "zrkv_colour_block.h"
#include "zrkv_screen_set.h"

// ---------------------------------------------------------------------------------------------
// ICM colour records (as the Windows colour system has them; only the members used here).

typedef enum tagCOLORTYPE {
  COLOR_GRAY = 1,
  COLOR_RGB = 2,
  COLOR_CMYK = 7,
} COLORTYPE;

typedef struct tagRGBCOLOR {
  WORD red;
  WORD green;
  WORD blue;
} RGBCOLOR;

typedef struct tagCMYKCOLOR {
  WORD cyan;
  WORD magenta;
  WORD yellow;
  WORD black;
} CMYKCOLOR;

typedef struct tagGRAYCOLOR {
  WORD gray;
} GRAYCOLOR;

typedef union tagCOLOR {
  GRAYCOLOR gray;
  RGBCOLOR rgb;
  CMYKCOLOR cmyk;
  struct {
    DWORD reserved1;
    VOID* reserved2;
  };
} COLOR, *PCOLOR, *LPCOLOR;
static_assert(sizeof(COLOR) == 16, "COLOR layout");

// ---------------------------------------------------------------------------------------------
// Where the converters write.

#define PLANE_DESC_CYAN 0
#define PLANE_DESC_MAGENTA 1
#define PLANE_DESC_YELLOW 2
#define PLANE_DESC_BLACK 3

typedef struct PlaneDescriptor {
  DWORD cx;  // line width in dots
  DWORD cLines;  // lines
  DWORD cbLine;  // bytes per line
  DWORD cPlanes;  // 4, or 1 for grey (then only plane[3] is used)
  DWORD cBitsPerDot;  // 1, or 2 with 2-bit planes
  DWORD uReserved;
  BYTE* plane[SCREEN_PLANES];  // C, M, Y, K: where line 0 starts
} PlaneDescriptor;
static_assert(sizeof(PlaneDescriptor) == 56, "PlaneDescriptor layout");
static_assert(offsetof(PlaneDescriptor, plane) == 24, "PlaneDescriptor layout");

// The colorant-use word a converter returns: 0 is failure; on success COLORANT_USE_OK is always
// set, with one bit for each plane that received at least one dot.
#define COLORANT_USE_OK 0x01
#define COLORANT_USE_CYAN 0x02
#define COLORANT_USE_MAGENTA 0x04
#define COLORANT_USE_YELLOW 0x08
#define COLORANT_USE_BLACK 0x10

// biCompression of a 24-bit source the band converters rendered themselves (device RGB, rows
// DWORD-aligned); the module treats it as BI_RGB.
#define BI_ZRKV_DEVICE_RGB 0x10000

// ---------------------------------------------------------------------------------------------
// Entry points, by their GetProcAddress names.
//
// CopyColorTransformMToH(block) -> transform, null (ERROR_INVALID_PARAMETER) for a null block or
//   one that does not hold together as a whole (ValidateColorTransformBlock on its totalSize
//   bytes). The block must hold at least its totalSize bytes. The transform keeps its own copy,
//   so the block may go at once.
// FreeColorTransform(transform) -> null, the value that replaces the caller's handle.
//
// TranslateColors(transform, in, count, COLOR_RGB, out, COLOR_CMYK) -> BOOL. Input words are
//   8-bit values times 257; each output word holds the ink amount 0..255. A null transform is
//   the plain conversion.
//
// The converters take (transform, source bits, bitmap info, source rectangle, destination
// rectangle, planes, clip rectangle, screen set, reserved 0) and return the colorant-use word.
// - Bitmap info: a BITMAPINFOHEADER followed, for 1, 4 and 8 bits per pixel, by its colour table
//   (biClrUsed entries, all 2^n when 0), for 16 and 32 bits with BI_BITFIELDS by three masks.
//   Rows are DWORD-aligned; biHeight < 0 is top-down, > 0 bottom-up (the bits are the block as
//   it lies, its last row first on the page).
// - The source rectangle is stretched onto the destination rectangle (nearest pixel); the
//   destination is in dots of the planes and may lie partly outside them. Only dots inside the
//   clip rectangle and the planes are written; they are set or cleared (a copy).
// - Halftoning: plane p's dot at (x, y) uses the matrix byte t at row (y - clip.top + yPhase)
//   mod cy, column (x - clip.left + xPhase) mod cx. 1-bit: the dot is set when t is below the
//   ink value (kind 1; other kinds: when the negated threshold is at most the ink value). 2-bit:
//   the dot takes pLevels[ink x cbLevelRow + t]. A plane without matrix gets no dots. The screen
//   set is not changed.
// - TranslateStretchRGBBitmapToGrayBinary writes plane[3] only, with the screen's K plane.
// - The SC variant takes the special-colour module's handle last and converts as the plain one.
// - TranslateRGBBitmapToBinary(SC): the same, without stretch: the destination rectangle must
//   have the source rectangle's size.
// - TranslateRGBBitmapBits(SC)(transform, bgr in, pixel count, bgr out) -> BOOL: the transform's
//   RGB adjustments of 24-bit BGR pixels; TranslateRGBBitmapBitsToCMYK(transform, bgr in, pixel
//   count, cmyk out) -> BOOL: four ink bytes C, M, Y, K per pixel.

typedef HANDLE(WINAPI* PFN_CopyColorTransformMToH)(const void* block);
typedef HANDLE(WINAPI* PFN_FreeColorTransform)(HANDLE transform);
typedef BOOL(WINAPI* PFN_TranslateColors)(HANDLE transform, const COLOR* input, DWORD count, COLORTYPE inputType,
                                          COLOR* output, COLORTYPE outputType);
typedef DWORD(WINAPI* PFN_TranslateStretchRGBBitmapToBinary)(HANDLE transform, const void* bits,
                                                             const BITMAPINFOHEADER* info, const RECTL* source,
                                                             const RECTL* destination, const PlaneDescriptor* planes,
                                                             const RECTL* clip, const ScreenSet* screen,
                                                             DWORD reserved);
typedef PFN_TranslateStretchRGBBitmapToBinary PFN_TranslateStretchRGBBitmapToGrayBinary;
typedef PFN_TranslateStretchRGBBitmapToBinary PFN_TranslateRGBBitmapToBinary;
typedef DWORD(WINAPI* PFN_TranslateStretchRGBBitmapToBinarySC)(HANDLE transform, const void* bits,
                                                               const BITMAPINFOHEADER* info, const RECTL* source,
                                                               const RECTL* destination,
                                                               const PlaneDescriptor* planes, const RECTL* clip,
                                                               const ScreenSet* screen, DWORD reserved,
                                                               HMODULE specialColorModule);
typedef PFN_TranslateStretchRGBBitmapToBinarySC PFN_TranslateRGBBitmapToBinarySC;
typedef BOOL(WINAPI* PFN_TranslateRGBBitmapBits)(HANDLE transform, const BYTE* input, DWORD pixelCount,
                                                 BYTE* output);
typedef BOOL(WINAPI* PFN_TranslateRGBBitmapBitsSC)(HANDLE transform, const BYTE* input, DWORD pixelCount,
                                                   BYTE* output, HMODULE specialColorModule);
typedef BOOL(WINAPI* PFN_TranslateRGBBitmapBitsToCMYK)(HANDLE transform, const BYTE* input, DWORD pixelCount,
                                                       BYTE* output);
