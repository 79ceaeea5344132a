// The DitherColor pattern of monochrome device contexts: a built-in threshold table turned into
// a pattern of levels by the devmode's tone adjustments.
#pragma once
#include "pdev.h"

// Fills pattern (patternSize, at least the matrix, turned for walks 1 and 2) with one level
// 1..255 per cell: a cell takes the first level L whose adjusted tone reaches its threshold.
// pdev.h declares InitDitherTable, ReleaseDitherPattern and GetBuiltinDitherTable.
BOOL BuildDitherPattern(DWORD a, DWORD b, const BYTE* curve, SIZEL matrixSize, const BYTE* matrix, SIZEL patternSize,
                        BYTE* pattern, BOOL mirror, DWORD walk);
