// The saved-setting file: a block count, then a PrinterInfo block and a UserDefaults block,
// each preceded by its kind and length, 4,398 bytes in all.
#pragma once
#include <windows.h>

#include "model_record.h"

#define SETTING_FILE_BYTES 4398
#define SETTING_BLOCK_PRINTER_INFO 1
#define SETTING_BLOCK_USER_DEFAULTS 2
// What ParseSettingFile answers for a file that is not a setting of the model.
#define SETTING_FILE_REFUSED (-1)
// What it answers for a file of another size (cut short, emptied, grown) or one that cannot be
// read: the record's own blocks stand in for it, and the user is to be told.
#define SETTING_FILE_DAMAGED (-2)

// The record's setting area into the file's bytes.
void FormatSettingFile(const ModelRecord* record, BYTE out[SETTING_FILE_BYTES]);
// The blocks of a file's bytes into the record's setting area: 1 when the file holds both
// blocks of the model modelName. A file of another size gives the record's own blocks and
// SETTING_FILE_DAMAGED; no bytes, or a record or name missing, the record's own blocks and 0.
// A file whose walk fails (a block of another model, a length past
// the end, a block missing) gives SETTING_FILE_REFUSED and leaves the setting area as it was.
int ParseSettingFile(const BYTE* bytes, DWORD size, LPCWSTR modelName, ModelRecord* record);
// The same over a file; a file that cannot be opened gives the record's own blocks and 0, one
// that opens but cannot be read the record's own blocks and SETTING_FILE_DAMAGED.
int ReadSettingFileAt(LPCWSTR path, LPCWSTR modelName, ModelRecord* record);
BOOL WriteSettingFileAt(LPCWSTR path, const ModelRecord* record);
