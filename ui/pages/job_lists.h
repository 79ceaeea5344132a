// The lists of the job options page: output bins, finishing, and the layout and duplex lists
// that follow a change of finishing. Each fills its combo when the page has it and returns the
// position it selected.
#pragma once
#include <windows.h>

#include "interface_module.h"

#define IDC_JOB_LAYOUT 121
#define IDC_JOB_DUPLEX 131
#define IDC_JOB_DUPLEX_PICTURE 132

// FinisherOptions bits that restrict the binding edge: finishing on the long edge, on the short
// edge.
#define FINISHING_LONG_EDGE 0x1110000u
#define FINISHING_SHORT_EDGE 0x2220000u

int FillOutputBinList(HWND page, const SheetContext* ctx);
// The five finishing choices of the model's finisher (combo 245).
int FillJobFinisherList(HWND page, const SheetContext* ctx);
// Selects the entry of the devmode's FinisherOptions in combo 245.
void SelectFinisherOption(HWND page, const SheetContext* ctx);
int FillJobLayoutList(HWND page, const SheetContext* ctx);
int FillJobDuplexList(HWND page, const SheetContext* ctx);

// The entry of a combo whose item data is value, -1 when none has it.
int FindComboData(HWND page, int comboId, LONG_PTR value);
