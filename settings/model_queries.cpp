// Source, paper-type and locale queries used while a model record is built.
#include "model_queries.h"

#include "ini_grammar.h"

namespace {

// PaperSourceTable bin IDs; rows 8..31 are empty.
constexpr SHORT kSourceBinIds[8] = {7, 1, 259, 260, 261, 262, 258, 4};

bool InList(int row, SHORT count, int capacity) { return row >= 0 && row < count && row < capacity; }

}  // namespace

SHORT PaperSourceBinId(int tableRow) {
  if (tableRow < 0 || tableRow >= 8) return 0;
  return kSourceBinIds[tableRow];
}

SHORT GetPaperTypeIdByRow(const PrinterInfo* info, int row) {
  if (!info) return 0;
  int r = row - PAPER_TYPE_ROW_BASE;
  if (!InList(r, info->PaperTypeCount, SMALL_LIST_CAPACITY)) r = info->PaperTypeOrder;
  if (!InList(r, info->PaperTypeCount, SMALL_LIST_CAPACITY)) return 0;
  const LONG tableRow = info->PaperTypeList[r];
  if (tableRow < 0 || tableRow >= PAPER_TYPE_TABLE_ROWS) return 0;
  return static_cast<SHORT>(512 + tableRow);
}

SHORT GetSourceIdByRow(const PrinterInfo* info, int row) {
  if (!info) return 0;
  if (row >= PAPER_TYPE_ROW_BASE) return GetPaperTypeIdByRow(info, row);
  int r = row;
  if (!InList(r, info->SourceCount, SMALL_LIST_CAPACITY)) r = info->SourceOrder;
  if (!InList(r, info->SourceCount, SMALL_LIST_CAPACITY)) return 0;
  return PaperSourceBinId(info->SourceList[r]);
}

int UsesInchPapers(void) {
  WCHAR text[16];
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, text, 16) == 0) return 0;
  DWORD country = 0;
  if (ParseDecimal(text, &country) == 0) return 0;
  switch (country) {
    case 1: case 2: case 51: case 52: case 54: case 56: case 57: case 58:
    case 591: case 593: case 595: case 598:
      return 1;
    default:
      return country >= 501 && country <= 507;
  }
}
