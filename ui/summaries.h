// The read-only summaries of the property-sheet pages: the paper line (control 31) and the
// settings lines (control 32) with paper, source, media, colour and quality, all in the words of
// the string-resource module.
#pragma once
#include <windows.h>

#include "interface_module.h"

#define IDC_PAPER_SUMMARY_TEXT 31
#define IDC_SETTING_SUMMARY_TEXT 32
#define SUMMARY_CHARS 384

// Sections of the settings summary.
#define SUMMARY_PAPER 0x1
#define SUMMARY_QUALITY 0x2
#define SUMMARY_COLOR 0x4

// The paper text into control controlId of the page.
void ShowPaperSummary(HWND page, const SheetContext* ctx, int controlId);
// The chosen sections into control 32 of the page, cut at SUMMARY_CHARS - 1 characters.
void ShowSettingSummary(HWND page, const SheetContext* ctx, WORD sections);

// The texts themselves, for the page code and tests (out holds outChars characters).
void BuildPaperSummary(const SheetContext* ctx, LPWSTR out, int outChars);
void BuildSettingSummary(const SheetContext* ctx, WORD sections, LPWSTR out, int outChars);
