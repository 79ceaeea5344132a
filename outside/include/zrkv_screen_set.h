// Halftone screen sets as the graphics DLL builds them: per plane a threshold matrix that tiles
// the page, with the phase that ties the tile to page coordinates. The DLL keeps four of them per
// device and hands them to the renderer's colour module, so both sides share this layout.
#pragma once
#include <windows.h>

#include <stddef.h>

#define SCREEN_PLANES 4
#define SCREEN_KIND_LEVEL_MINUS_ONE 1  // thresholds stored as level - 1; other kinds: negated level

typedef struct ScreenPlane {
  DWORD cx;  // matrix width in dots (0: plane not screened)
  DWORD cy;  // matrix height in lines
  DWORD xPhase;  // matrix column at the clip rectangle's left edge
  DWORD yPhase;  // matrix row at the clip rectangle's top edge
  DWORD cbStride;  // bytes per matrix row
  DWORD uReserved;
  BYTE* pMatrix;  // cx x cy bytes, row by row
  BYTE* pLevels;  // 2-bit sets: 256 rows of cbLevelRow bytes; else null
  DWORD uLevelParam;
  DWORD cbLevelRow;
} ScreenPlane;
static_assert(sizeof(ScreenPlane) == 48, "ScreenPlane layout");
static_assert(offsetof(ScreenPlane, pMatrix) == 24 && offsetof(ScreenPlane, pLevels) == 32, "ScreenPlane layout");
static_assert(offsetof(ScreenPlane, uLevelParam) == 40 && offsetof(ScreenPlane, cbLevelRow) == 44, "ScreenPlane layout");

typedef struct ScreenSet {
  DWORD uKind;
  DWORD uReserved;
  ScreenPlane plane[SCREEN_PLANES];  // C, M, Y, K
} ScreenSet;
static_assert(sizeof(ScreenSet) == 200, "ScreenSet layout");
static_assert(offsetof(ScreenSet, plane) == 8, "ScreenSet layout");
