// The two-column list views of the overlay dialogs: the overlay's name, then its form numbers,
// each row's data the overlay's ID.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include "block_list.h"
#include "interface_module.h"

// Columns titled with strings 8507 and 8508: the first six tenths of the width less 24 pixels,
// the second the rest less 4.
void SetUpOverlayColumns(HWND list, const SheetContext* ctx);
// A row at the end; its index, or -1.
int AddOverlayRow(HWND list, LPCWSTR name, LPCWSTR forms, DWORD id);
// Every defined overlay in list order.
void FillOverlayList(HWND list, BlockList* overlays);
// The row whose data is the ID, or -1.
int FindOverlayRow(HWND list, DWORD id);
