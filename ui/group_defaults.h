// Each page's "defaults" button and the selection of a saved setting put one group of fields
// of the sheet's current devmode back: from the model's own defaults (source 0) or from the
// setting that ReadSettingFile loaded into the model record (source 1).
#pragma once
#include <windows.h>

#include "block_list.h"
#include "interface_module.h"

#define DEFAULTS_OF_MODEL 0
#define DEFAULTS_OF_LOADED_SETTING 1

void ResetPaperDefaults(SheetContext* ctx, int source);
void ResetOutputDefaults(SheetContext* ctx, int source);
void ResetJobDefaults(SheetContext* ctx, int source);
void ResetImageDefaults(SheetContext* ctx, int source);
void ResetAdvancedDefaults(SheetContext* ctx, int source);
void ResetWatermarkDefaults(SheetContext* ctx, int source);
// Also rebuilds ctx->FontHead: the model's default pair for every substitutable device font
// of ctx->DeviceFonts that has a default TrueType face.
void ResetFontDefaults(SheetContext* ctx, int source);
// Every group from the model's defaults.
void RestoreDriverDefaults(SheetContext* ctx);

// The print-memory option the memory figure falls in: up to 4,096 0, then 1 up to 12,288,
// 2 up to 20,480, 3 up to 36,864; 0 above and for 0 or less.
int MemoryOptionOf(LONG figure);
// Pages per side and the two grid counts of a UDmultipage value; 1, 1, 1 for unknown values.
void NupGridOf(LONG multipage, LONG* pages, LONG* gridA, LONG* gridB);
