// The graphics DLL's side of the model data: its own list of model records, read from the two
// caches that the interface DLL builds (this DLL never parses a model file and never writes a
// cache), and the paper lookups and devmode merge that differ from the interface DLL's.
#pragma once
#include <windows.h>

#include "devmode.h"
#include "model_record.h"
#include "pdev.h"

// Makes sure the model's record and the paper table are loaded; runs under the DLL's lock.
void LoadCachedModelData(LPCWSTR driverName);
void ReadCommonCache(void);
// Reads the model cache of driverName; the record that results is published under that name.
void ReadModelCache(LPCWSTR driverName);
// The list was freed: the next load reads the common cache again.
void ForgetCommonTablesLoaded(void);

// The model's record and its PrinterInfo in the list; null when the model is unknown.
const ModelRecord* FindRenderModelRecord(LPCWSTR modelName);

// The row of the paper ID in the model's paper list; -1 for ID 0, -2 for any other ID not in
// the list (this DLL knows no user-defined papers).
int FindRenderPaperRow(const PrinterInfo* info, SHORT paperId);
SHORT GetDefaultSourceId(const PrinterInfo* info);

// Geometry and printable size of a paper of the model. TRUE when the model has the paper; FALSE
// with nothing filled when the model or the paper is unknown.
BOOL GetPaperGeometry(LPCWSTR modelName, const PrinterInfo* info, SHORT paperId,
                      PaperGeometry* geometry, PaperSizeRecord* size);

// The merge of a caller's devmode into the job's devmode; always 1.
int MergeRenderDevmode(DriverDevmode* devmode, const DEVMODEW* caller, PrinterInfo* info);
