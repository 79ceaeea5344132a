// The names of papers, sources and paper types from the string-resource module. Only the
// interface DLL, which has the string services, links this file.
#include "common_tables.h"
#include "model_queries.h"
#include "ui_services.h"

#define SECOND_NAME_CHARS 64
#define MILLIMETRE_STRING_ID 700

// Maps a row of the model's own paper list to a row of the common table and returns that paper's
// id, or 0 when either index is out of range. The id is returned even without an output buffer or
// when the string cannot be loaded, in which case the name is empty.
SHORT LoadPaperName(HMODULE module, const PrinterInfo* info, int row, LPWSTR out, size_t outBytes) {
  // The size comes in bytes: 40 bytes hold 20 characters, so at most 19 and the terminator are
  // copied.
  const size_t outChars = outBytes / sizeof(WCHAR);
  if (out && outChars) out[0] = 0;
  int tableRow = -1;
  if (info && row >= 0 && row < info->Paper.Count && row < PAPER_LIST_CAPACITY) tableRow = info->Paper.List[row];
  // The list entry is checked as well as the row, since it becomes an index itself.
  if (tableRow < 0 || tableRow >= PAPER_TABLE_ROWS) return 0;
  const SHORT paperId = GetCommonTables()->Paper[tableRow].PaperId;
  if (!out || outChars == 0) return paperId;
  WCHAR name[SECOND_NAME_CHARS] = {};
  if (LoadResourceString(module, static_cast<UINT>(GetCommonTables()->Paper[tableRow].SecondNameId), name,
                         SECOND_NAME_CHARS) <= 0)
    name[0] = 0;
  name[SECOND_NAME_CHARS - 1] = 0;
  lstrcpynW(out, name, outChars > SECOND_NAME_CHARS ? SECOND_NAME_CHARS : int(outChars));
  return paperId;
}

// Does nothing without a string module. A string that fails to load is not stored, so that row
// keeps whatever name it had.
void LoadPaperTableNames(void) {
  HMODULE module = StringResourceModule();
  if (!module) return;
  const CommonTables* tables = GetCommonTables();
  // The table's own count is limited to the rows the array has.
  const int count = tables->PaperCount < PAPER_TABLE_ROWS ? tables->PaperCount : PAPER_TABLE_ROWS;
  for (int r = 0; r < count; ++r) {
    const PaperTableEntry& e = tables->Paper[r];
    // Rows with paper id 0 are passed over and get no name.
    if (e.PaperId == 0) continue;
    WCHAR name[PAPER_NAME_CHARS] = {};
    if (LoadResourceString(module, static_cast<UINT>(e.NameId), name, PAPER_NAME_CHARS) > 0) {
      name[PAPER_NAME_CHARS - 1] = 0;
      StorePaperTableName(r, e.NameId, name);
    }
  }
}

void LoadSourceNames(void) {
  HMODULE module = StringResourceModule();
  if (!module) return;
  const PaperSourceEntry* table = GetPaperSourceTable();
  for (int r = 0; r < PAPER_SOURCE_TABLE_ROWS; ++r) {
    // A name id of 0 marks a source without a string to load.
    if (table[r].NameId == 0) continue;
    WCHAR name[SOURCE_NAME_CHARS] = {};
    if (LoadResourceString(module, static_cast<UINT>(table[r].NameId), name, SOURCE_NAME_CHARS) > 0) {
      name[SOURCE_NAME_CHARS - 1] = 0;
      StoreSourceName(r, name);
    }
  }
  // The unit text is loaded along with the sources, but its failure does not affect their names.
  WCHAR unit[UNIT_TEXT_CHARS] = {};
  if (LoadResourceString(module, MILLIMETRE_STRING_ID, unit, UNIT_TEXT_CHARS) > 0) {
    unit[UNIT_TEXT_CHARS - 1] = 0;
    StoreMillimetreUnitText(unit);
  }
}

void LoadPaperTypeNames(void) {
  HMODULE module = StringResourceModule();
  if (!module) return;
  const PaperTypeEntry* table = GetPaperTypeTable();
  // Unlike the sources, no row is skipped for its name id here.
  for (int r = 0; r < PAPER_TYPE_TABLE_ROWS; ++r) {
    WCHAR name[SOURCE_NAME_CHARS] = {};
    if (LoadResourceString(module, static_cast<UINT>(table[r].NameId), name, SOURCE_NAME_CHARS) > 0) {
      name[SOURCE_NAME_CHARS - 1] = 0;
      StorePaperTypeName(r, name);
    }
  }
}
