// The lists of the job options page: output bins, and the short layout list that follows a
// change of finishing. The finishing and duplex lists are the paper page's (setup_lists.h). Each
// fills its combo when the page has it and returns the position it selected.
#pragma once
#include <windows.h>

#include "interface_module.h"
#include "setup_lists.h"

int FillOutputBinList(HWND page, const SheetContext* ctx);
// Selects the entry of the devmode's FinisherOptions in combo 245.
void SelectFinisherOption(HWND page, const SheetContext* ctx);
// Normal, booklet (with the duplex unit only) and poster.
int FillJobLayoutList(HWND page, const SheetContext* ctx);
