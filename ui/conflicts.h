// Whether settings fit together: the size limits each model's trays put on a paper.
#pragma once
#include <windows.h>

#include "interface_module.h"

// 1 when a paper of width x length (0.1 mm) fits the model's tray source, else 0.
int CheckPaperRange(const SheetContext* ctx, LONG width, LONG length, SHORT source);
// 1 when the paper (or, in fit-to-output mode, the output size) fits the tray; papers of a
// fixed size the model lists and unknown user papers pass.
int CheckPaperForTray(const SheetContext* ctx, SHORT paperId, SHORT source);
