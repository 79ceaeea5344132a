// The saved-setting file: a block count, then a PrinterInfo block and a UserDefaults block,
// each preceded by its kind and length, 4,398 bytes in all.
#pragma once
#include <windows.h>

#include "model_record.h"

#define SETTING_FILE_BYTES 4398
#define SETTING_BLOCK_PRINTER_INFO 1
#define SETTING_BLOCK_USER_DEFAULTS 2

// The record's setting area into the file's bytes.
void FormatSettingFile(const ModelRecord* record, BYTE out[SETTING_FILE_BYTES]);
// The blocks of a file's bytes into the record's setting area: blocks of the model modelName
// only, a block of another model ends the walk. A file of another size, or a record or name
// missing, gives the record's own blocks and 0; otherwise 1 (the blocks read before the walk
// ended stay).
int ParseSettingFile(const BYTE* bytes, DWORD size, LPCWSTR modelName, ModelRecord* record);
// The same over a file; a file that cannot be opened gives the record's own blocks and 0.
int ReadSettingFileAt(LPCWSTR path, LPCWSTR modelName, ModelRecord* record);
BOOL WriteSettingFileAt(LPCWSTR path, const ModelRecord* record);
