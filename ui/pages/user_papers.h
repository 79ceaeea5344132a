// The user-defined papers: the limit labels the free-size dialog and the paper editor show, the
// editor's working lists and the save that writes them into ZRKV.INI and the process's table.
#pragma once
#include <windows.h>

#include "interface_module.h"

// Four static controls from firstId: the maximum length, the minimum length, the maximum width
// and the minimum width of the model's user sizes, in millimetres with one decimal or, with
// inches, in hundredths of an inch with two.
void ShowUserPaperLimits(HWND dialog, int firstId, BOOL inches, const SheetContext* ctx);

// Runs the user-defined paper editor over owner and, when it ends with OK, writes its result into
// ZRKV.INI and replaces the process's user-paper table. TRUE when the papers were saved.
BOOL SaveUserPapers(HWND owner, SheetContext* ctx);
