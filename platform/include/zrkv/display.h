// Extras of the headless screen that are not Windows API.
#pragma once
#include <windows.h>

ZRKV_BEGIN_API
// TRUE makes the headless screen, and the memory DCs made compatible with it from then on, a
// 256-entry palette device as an 8-bit display is: RASTERCAPS has RC_PALETTE, SIZEPALETTE is
// 256, NUMCOLORS and NUMRESERVED 20; the system palette holds the 20 static colours at 0-9 and
// 246-255 and the rest is free for realized palettes (GetSystemPaletteEntries, GetNearestColor,
// RealizePalette answer from it). Pixels stay true colour: the switch runs the programs'
// palette code, it does not reduce what they draw. FALSE returns to true colour and forgets
// what was realized.
void ZrkvSetScreenPaletteDevice(BOOL palette);
BOOL ZrkvIsScreenPaletteDevice(void);
ZRKV_END_API
