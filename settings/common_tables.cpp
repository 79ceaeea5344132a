// The paper table of InitDataFile2 and the PaperStringMap that names its rows.
#include "common_tables.h"

#include "ini_grammar.h"

namespace {

struct PaperStrings {
  SHORT paperId;
  SHORT nameId;
  SHORT secondNameId;
};

// Rows 31..35 repeat papers on purpose: a paper that appears twice in the paper table takes the
// strings of the map row at or after its own row.
constexpr PaperStrings kPaperStringMap[] = {
    {9, 300, 9000},   {11, 301, 9001},  {70, 302, 9002},  {13, 303, 9003},  {263, 304, 9004},
    {1, 305, 9005},   {5, 306, 9006},   {14, 307, 9007},  {7, 308, 9008},   {43, 309, 9009},
    {82, 310, 9010},  {73, 311, 9011},  {74, 312, 9012},  {91, 313, 9013},  {264, 314, 9014},
    {27, 315, 9015},  {28, 316, 9016},  {20, 317, 9017},  {37, 321, 9021},  {256, 320, 9020},
    {19, 322, 9022},  {30, 323, 9023},  {266, 324, 9024}, {8, 325, 9025},   {12, 326, 9026},
    {267, 327, 9027}, {268, 328, 9028}, {3, 329, 9029},   {269, 330, 9030}, {270, 331, 9031},
    {271, 332, 9032}, {30, 323, 9023},  {256, 320, 9020}, {8, 318, 9018},   {12, 319, 9019},
    {69, 310, 9010},
};
constexpr int kPaperStringRows = sizeof(kPaperStringMap) / sizeof(kPaperStringMap[0]);
static_assert(kPaperStringRows == 36);

// Fills an area (four numbers) and its command bytes from an AllPaper_port / _land value.
void ReadArea(LPCWSTR path, LPCWSTR prefix, int row, SHORT (&area)[4], SHORT* count,
              BYTE (&command)[PAPER_COMMAND_BYTES]) {
  WCHAR key[32];
  lstrcpynW(key, prefix, 20);
  FormatInteger(row + 1, key + lstrlenW(key), 12);
  WCHAR value[INI_VALUE_CHARS];
  if (GetPrivateProfileStringW(TEXT("AllPaper"), key, TEXT(""), value, INI_VALUE_CHARS, path) == 0) return;
  IniTokenCursor cursor(value);
  for (SHORT& a : area) {
    a = static_cast<SHORT>(ParseUnsignedToken(cursor));
    cursor.StepOver();
  }
  DWORD n = ParseUnsignedToken(cursor);
  cursor.StepOver();
  WCHAR text[INI_VALUE_CHARS];
  const int units = ParseQuotedToken(cursor, text, INI_VALUE_CHARS);
  // Each code unit of the quoted value is one command byte (escapes give one unit each); the
  // count cannot exceed the field or the bytes the value holds.
  if (n > PAPER_COMMAND_BYTES) n = PAPER_COMMAND_BYTES;
  if (n > static_cast<DWORD>(units)) n = static_cast<DWORD>(units);
  ZeroMemory(command, sizeof command);
  for (DWORD i = 0; i < n; ++i) command[i] = static_cast<BYTE>(text[i]);
  *count = static_cast<SHORT>(n);
}

}  // namespace

void LookupPaperStrings(SHORT paperId, int fromRow, SHORT* nameId, SHORT* secondNameId) {
  int found = 0;
  if (fromRow >= 0 && fromRow < kPaperStringRows) {
    for (int m = fromRow; m < kPaperStringRows; ++m) {
      if (kPaperStringMap[m].paperId == paperId) {
        found = m;
        break;
      }
    }
  }
  *nameId = kPaperStringMap[found].nameId;
  *secondNameId = kPaperStringMap[found].secondNameId;
}

int ReadAllPaper(LPCWSTR path, PaperTableEntry* rows) {
  ZeroMemory(rows, sizeof(PaperTableEntry) * PAPER_TABLE_ROWS);
  if (!path || !*path) return 0;
  int r = 0;
  // Every build reads as far as the file goes, so rows a driver update adds are seen at once.
  for (; r < PAPER_TABLE_ROWS; ++r) {
    WCHAR key[32] = TEXT("AllPaper");
    FormatInteger(r + 1, key + 8, 12);
    WCHAR value[INI_VALUE_CHARS];
    if (GetPrivateProfileStringW(TEXT("AllPaper"), key, TEXT(""), value, INI_VALUE_CHARS, path) == 0) break;
    PaperTableEntry& row = rows[r];
    IniTokenCursor cursor(value);
    row.PaperId = static_cast<SHORT>(ParseUnsignedToken(cursor));
    cursor.StepOver();
    ParseQuotedToken(cursor, row.Name, PAPER_NAME_CHARS);
    cursor.StepOver();
    row.Flags = static_cast<SHORT>(ParseUnsignedToken(cursor));
    cursor.StepOver();
    row.Field4 = static_cast<LONG>(ParseUnsignedToken(cursor));
    cursor.StepOver();
    row.Width = static_cast<SHORT>(ParseUnsignedToken(cursor));
    cursor.StepOver();
    row.Length = static_cast<SHORT>(ParseUnsignedToken(cursor));

    LookupPaperStrings(row.PaperId, r, &row.NameId, &row.SecondNameId);
    ReadArea(path, TEXT("AllPaper_port"), r, row.PortraitArea, &row.PortraitCommandCount, row.PortraitCommand);
    ReadArea(path, TEXT("AllPaper_land"), r, row.LandscapeArea, &row.LandscapeCommandCount, row.LandscapeCommand);

    WCHAR mmKey[32] = TEXT("AllPaper_mmSize");
    FormatInteger(r + 1, mmKey + 15, 12);
    if (GetPrivateProfileStringW(TEXT("AllPaper"), mmKey, TEXT(""), value, INI_VALUE_CHARS, path) != 0) {
      IniTokenCursor mm(value);
      row.WidthMm = static_cast<SHORT>(ParseUnsignedToken(mm));
      mm.StepOver();
      row.LengthMm = static_cast<SHORT>(ParseUnsignedToken(mm));
    }
  }
  return r;
}
