// Halftone screen sets: the six built-in base sets, their selection by resolution mode, the
// builds of the four working sets of a device (turned and through the printer's tone curves) and
// the phase that ties a set to page coordinates.
#pragma once
#include "pdev.h"

// Orientation of a built matrix relative to its source. A different numbering from the page
// turn of source rotation (PageTurn, rotate.h): keep the two apart.
enum ScreenTurn : DWORD {
  SCREEN_TURN_NONE = 0,
  SCREEN_TURN_QUARTER = 1,
  SCREEN_TURN_HALF = 2,
  SCREEN_TURN_QUARTER_BACK = 3,
};

// The curve argument of the builders: a GammaTableBlock, null (thresholds and levels copied as
// they are) or this value (the identity curve).
#define SCREEN_CURVE_IDENTITY (reinterpret_cast<const BYTE*>(~uintptr_t(0)))

#define SCREEN_LEVEL_ROWS 256

// The base sets, by index; each with its four repeat factors C, M, Y, K.
enum BaseScreenIndex {
  BASE_SCREEN_COLOUR,
  BASE_SCREEN_COLOUR_DOUBLED,
  BASE_SCREEN_COLOUR_2BIT,
  BASE_SCREEN_MONO,
  BASE_SCREEN_MONO_DOUBLED,
  BASE_SCREEN_MONO_2BIT,
  BASE_SCREEN_COUNT,
};
const ScreenSet* GetBaseScreenSet(int index);
const BYTE* GetBaseScreenRepeat(int index);

// Base set for the device's resolution mode; each stores the set's factor table in pRepeatColor
// or pRepeatMono.
const ScreenSet* SelectColorScreenTables(DriverPdev* pdev);
const ScreenSet* SelectMonoScreenTables(DriverPdev* pdev);

// The screen turn of the page: from bTurned and bits 0 and 1 of FlipBits.
ScreenTurn PageScreenTurn(const DriverPdev* pdev);

// 1-bit build of out from source (a base set or a built one) through curve, turned by turn, with
// the page's width b and height c anchoring the turned tile. out is whole or freed: FALSE when a
// block could not be allocated, with nothing left allocated in out.
BOOL BuildScreenSet(ScreenSet* out, const ScreenSet* source, const BYTE* curve, ScreenTurn turn, DWORD b, DWORD c);
// 2-bit build: the same geometry, the level tables through the curve; sets iScreenMode to 3.
BOOL BuildScreenSet2Bit(DriverPdev* pdev, const ScreenSet* source, ScreenSet* out, const BYTE* curve, ScreenTurn turn,
                        DWORD b, DWORD c);

// The four working sets (colour and mono, each plain and turned) built together from the base
// sets of the device; the colour pair through curve, the mono pair through the identity. The
// device's realized brushes are dropped, as they were made with the sets that go. FALSE leaves
// all four freed.
BOOL BuildWorkingScreens(DriverPdev* pdev, const BYTE* curve);
// Builds the working sets with the identity curve unless they are complete already; every
// drawing path calls it before it reads a set, so no size 0 ever reaches a modulo.
BOOL EnsureScreenSets(DriverPdev* pdev);

// Phases of every non-empty plane from a page origin, as non-negative remainders.
void SetScreenPhase(ScreenSet* set, LONG x, LONG y);

// The entry points the job and output code reach through DriverPdev::pRaster.
const RasterServices* GetRasterServices(void);
// Frees the device's cached brush patterns and its own solid brush.
void ForgetRealizedBrushes(DriverPdev* pdev);
