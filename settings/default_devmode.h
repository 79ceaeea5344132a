// The model default devmode and the small routines that keep derived fields in step.
//
// Papers are looked up by ID through the module's paper-row lookup (LookupPaperRow), so the
// graphics DLL, which installs its own lookup, builds its default with the same code.
#pragma once
#include <windows.h>

#include "devmode.h"
#include "model_record.h"

// Fills all 1,732 bytes of out with the default of the model. The model's data must have been
// loaded (LoadModelData). Returns 1; 0 with out zeroed when an argument is missing or the model
// has no user defaults.
int BuildDefaultDevmode(DriverDevmode* out, PrinterInfo* info, LPCWSTR deviceName, LPCWSTR modelName);

// The default of the printer's driver: the model is the driver name of its DRIVER_INFO_2.
// 0 when the record cannot be read or the model's data is not loaded.
int BuildPrinterDefaultDevmode(DriverDevmode* out, LPCWSTR deviceName, HANDLE hPrinter);

// DitherMode with a low byte above 3 made 1 and a high byte between 6 and 0xFC made 0xFD;
// other values are kept.
WORD CheckedDitherMode(WORD mode);

// Recomputes MultiColorRop, BlackFinish and BlackFinishLevel from BlackFinishCode (which is not
// changed), ColorModeCode and Halftone.
void UpdateBlackFinishFields(DriverPrivate* priv);

// Sets DM_COLLATE; with a value, Collate becomes 1 when it is 1, else 0; dmCollate then
// follows Collate.
void SetDevmodeCollate(DriverDevmode* devmode, DriverPrivate* priv, const SHORT* collate);

// The model's ICM method and intent while colour matching through the system is chosen
// (ColorOn 1, Switch692 1, ColorAdjust 2), else both cleared; nothing without a record. 0.
int ApplyIcmSettings(DriverDevmode* devmode, const PrinterInfo* info);

// The custom size (0.1 mm) as CustomWidth/CustomLength keep it: width first when the model
// allows wide user papers or the width is not above the length, else swapped.
void StoreCustomSize(DriverPrivate* priv, const PrinterInfo* info, SHORT width, SHORT length);

// True when width and length lie within the limits (minimum and maximum, inclusive).
bool SizeWithinLimits(const UserSizeLimits& limits, LONG width, LONG length);

// The model's default source: the paper-type ID of PaperTypeOrder when SourceOrder is -1, else
// the bin ID of the SourceOrder row.
SHORT DefaultSourceOf(const PrinterInfo* info);
