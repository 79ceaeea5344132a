// The small queries over a model's printer information that the readers need while they build
// the record.
#pragma once
#include <windows.h>

#include "model_record.h"

#define PAPER_SOURCE_TABLE_ROWS 32
#define PAPER_TYPE_TABLE_ROWS 9
#define PAPER_TYPE_ROW_BASE 256

// The bin ID of a PaperSourceTable row, 0 for an empty or unknown row.
SHORT PaperSourceBinId(int tableRow);
// The bin ID of a source-list row; rows of 256 and up are paper-type rows; other rows outside
// the list use SourceOrder.
SHORT GetSourceIdByRow(const PrinterInfo* info, int row);
// The paper-type ID of paper-type row (row - 256); rows outside the list use PaperTypeOrder.
SHORT GetPaperTypeIdByRow(const PrinterInfo* info, int row);
// 1 when the user's country uses inch papers.
int UsesInchPapers(void);
