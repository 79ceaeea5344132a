// Paper, source, paper-type, media and quality queries over a model's printer information, and
// the locale and limit queries.
#include "model_queries.h"

#include <cstring>

#include "common_tables.h"
#include "ini_grammar.h"
#include "model_data.h"

namespace {

// PrinterInfo::SourceList stores row numbers of this table, so the order of the rows must stay as
// it is. The names are empty until StoreSourceName fills them.
PaperSourceEntry g_sourceTable[PAPER_SOURCE_TABLE_ROWS] = {
    {7, 211, {}, {}},   {1, 200, {}, {}},   {259, 201, {}, {}}, {260, 204, {}, {}},
    {261, 209, {}, {}}, {262, 210, {}, {}}, {258, 202, {}, {}}, {4, 203, {}, {}}};

// PaperTypeList stores row numbers of this table in the same way, and StorePaperTypeName fills the
// names.
PaperTypeEntry g_paperTypeTable[PAPER_TYPE_TABLE_ROWS] = {
    {512, 9800, {}, {}}, {513, 9801, {}, {}}, {514, 9802, {}, {}},
    {515, 9803, {}, {}}, {516, 9804, {}, {}}, {517, 9805, {}, {}},
    {518, 9806, {}, {}}, {519, 9807, {}, {}}, {520, 9808, {}, {}}};

WCHAR g_mmText[UNIT_TEXT_CHARS] = TEXT("mm");
constexpr WCHAR kInchText[] = TEXT("inch");

// Names loaded for the paper-table rows, each valid while the row's name string ID is the one
// it was loaded for (a rebuilt table may put another paper in the row).
struct LoadedPaperName {
  SHORT nameId;
  WCHAR name[PAPER_NAME_CHARS];
};
// An empty name means that none was loaded, and GetPaperTableName then uses the name in the table
// row.
LoadedPaperName g_paperNames[PAPER_TABLE_ROWS] = {};

PaperRowLookup g_paperRowLookup = nullptr;

// Tests both the filled part and the array, since the count in a caller's PrinterInfo may be
// larger than the array. The "not found" values -1 and -2 fall outside too.
bool InList(int row, SHORT count, int capacity) { return row >= 0 && row < count && row < capacity; }

void CopyText(LPWSTR out, size_t outChars, LPCWSTR text) {
  if (outChars == 0) return;
  lstrcpynW(out, text ? text : TEXT(""), static_cast<int>(outChars > 0x7FFFFFFF ? 0x7FFFFFFF : outChars));
}

template <size_t N>
bool Terminated(const WCHAR (&text)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (text[i] == 0) return true;
  return false;
}

// Takes the -1 of ListTableRow and turns it into null, so the two can be chained without a test in
// between. The entry belongs to the tables published at the moment of the call.
const PaperTableEntry* TableRow(int tableRow) {
  if (tableRow < 0 || tableRow >= PAPER_TABLE_ROWS) return nullptr;
  return &GetCommonTables()->Paper[tableRow];
}

// The table row of a paper-list row, without the PaperOrder fall-back.
int ListTableRow(const PrinterInfo* info, int row) {
  // A list row and a table row are different numbers: List[2] = 5 means that the model's third
  // paper is row 5 of the common table.
  if (!info || !InList(row, info->Paper.Count, PAPER_LIST_CAPACITY)) return -1;
  const LONG t = info->Paper.List[row];
  return t >= 0 && t < PAPER_TABLE_ROWS ? static_cast<int>(t) : -1;
}

// The model's record; the PrinterInfo may be the record's own or a copy of it.
const ModelRecord* RecordOf(const PrinterInfo* info) {
  // The model name is the key to the record, so one without a terminator is refused before it is
  // compared.
  if (!info || !Terminated(info->ModelName)) return nullptr;
  return FindModelRecord(info->ModelName);
}

// The media row's entry: rows outside use MediatypeOrder; the list holds rows of the media table.
const MediaTypeEntry* MediaEntry(const PrinterInfo* info, int row) {
  // Goes through two tables: the list row gives a row of the record's Media table. The list is
  // bounded by info's MediaCount, the table by the record's. MediatypeOrder gets the same test as
  // the row it replaces, as it may be out of range too.
  const ModelRecord* record = RecordOf(info);
  if (!record) return nullptr;
  if (!InList(row, info->MediaCount, SMALL_LIST_CAPACITY)) row = info->MediatypeOrder;
  if (!InList(row, info->MediaCount, SMALL_LIST_CAPACITY)) return nullptr;
  const LONG m = info->MediaList[row];
  if (m < 0 || m >= record->MediaCount || m >= MEDIA_TABLE_CAPACITY) return nullptr;
  return &record->Media[m];
}

// The negative dmPrintQuality values, from DMRES_HIGH (-4) to DMRES_DRAFT (-1). Positive values
// are resolutions in dpi.
bool IsQualityIndex(int q) { return q >= -4 && q <= -1; }

// The QualityModeTable row the model gives a quality index, NULL when the index is not offered.
const QualityModeEntry* QualityRow(const PrinterInfo* info, int index) {
  if (!info || !IsQualityIndex(index)) return nullptr;
  // Index -4 reads entry 0 and index -1 reads entry 3.
  const SHORT row = info->QualityType[index + 4];
  if (row < 0 || row >= QUALITY_MODE_TABLE_ROWS) return nullptr;
  return &kQualityModeTable[row];
}

// Appends text at out[*len] within outChars units (always terminated).
void Append(LPWSTR out, size_t outChars, size_t* len, LPCWSTR text) {
  while (*text && *len + 1 < outChars) out[(*len)++] = *text++;
  if (outChars) out[*len < outChars ? *len : outChars - 1] = 0;
}

}  // namespace

// --- static tables --------------------------------------------------------------------------

const PaperSourceEntry* GetPaperSourceTable(void) { return g_sourceTable; }
const PaperTypeEntry* GetPaperTypeTable(void) { return g_paperTypeTable; }

SHORT PaperSourceBinId(int tableRow) {
  if (tableRow < 0 || tableRow >= PAPER_SOURCE_TABLE_ROWS) return 0;
  return g_sourceTable[tableRow].BinId;
}

LPCWSTR GetMillimetreUnitText(void) { return g_mmText; }
LPCWSTR GetInchUnitText(void) { return kInchText; }

void StoreSourceName(int tableRow, LPCWSTR name) {
  if (tableRow < 0 || tableRow >= PAPER_SOURCE_TABLE_ROWS) return;
  CopyText(g_sourceTable[tableRow].Name, SOURCE_NAME_CHARS, name);
}

void StorePaperTypeName(int tableRow, LPCWSTR name) {
  if (tableRow < 0 || tableRow >= PAPER_TYPE_TABLE_ROWS) return;
  CopyText(g_paperTypeTable[tableRow].Name, SOURCE_NAME_CHARS, name);
}

// An empty text is ignored, so "mm" remains when no other text could be loaded.
void StoreMillimetreUnitText(LPCWSTR text) {
  if (text && *text) CopyText(g_mmText, UNIT_TEXT_CHARS, text);
}

void StorePaperTableName(int tableRow, SHORT nameId, LPCWSTR name) {
  if (tableRow < 0 || tableRow >= PAPER_TABLE_ROWS) return;
  CopyText(g_paperNames[tableRow].name, PAPER_NAME_CHARS, name);
  g_paperNames[tableRow].nameId = nameId;
}

// Never returns null: a bad row gives an empty text. The pointer leads into the loaded names or
// the common tables, so it should be copied if it is kept.
LPCWSTR GetPaperTableName(int tableRow) {
  const PaperTableEntry* e = TableRow(tableRow);
  if (!e) return TEXT("");
  const LoadedPaperName& loaded = g_paperNames[tableRow];
  if (loaded.name[0] && loaded.nameId == e->NameId) return loaded.name;
  // Table rows are checked for a terminated name when they are loaded.
  return e->Name;
}

// --- the paper-row lookup -------------------------------------------------------------------

void SetPaperRowLookup(PaperRowLookup lookup) { g_paperRowLookup = lookup; }

// The pointer is read once, so the test and the call use the same function. A replacement has to
// keep FindPaperRow's answers: a list row, -1 for none, -2 for a user paper.
int LookupPaperRow(const PrinterInfo* info, SHORT paperId) {
  PaperRowLookup lookup = g_paperRowLookup;
  return lookup ? lookup(info, paperId) : FindPaperRow(info, paperId);
}

// --- paper list -----------------------------------------------------------------------------

int FindPaperRow(const PrinterInfo* info, SHORT paperId) {
  // ID 0 marks an empty table row, never a paper.
  if (!info || paperId == 0) return -1;
  const int count = info->Paper.Count < PAPER_LIST_CAPACITY ? info->Paper.Count : PAPER_LIST_CAPACITY;
  for (int row = 0; row < count; ++row) {
    const PaperTableEntry* e = TableRow(ListTableRow(info, row));
    if (e && e->PaperId == paperId) return row;
  }
  // A user paper: the answer carries bit 15 when the paper lies outside the model's limits.
  SHORT id = 0;
  const SHORT answer = QueryUserPapers(info, UPQ_IDS | UPQ_NO_FILTER, &id, sizeof id, paperId);
  if (answer == -1 || (answer & 0x8000)) return -1;
  // The paper exists and fits the model but has no row in its list. Callers that need a row, such
  // as GetDuplexablePaper, look up the custom size instead.
  return -2;
}

SHORT GetPaperIdByRow(const PrinterInfo* info, int row) {
  const PaperTableEntry* e = TableRow(ListTableRow(info, row));
  return e ? e->PaperId : 0;
}

// Unlike GetPaperIdByRow, a row outside the list stands for the model's default paper here. The
// result is still -1 when Order is outside the list as well.
int GetPaperTableRow(const PrinterInfo* info, int row) {
  if (!info) return -1;
  if (!InList(row, info->Paper.Count, PAPER_LIST_CAPACITY)) row = info->Paper.Order;
  return ListTableRow(info, row);
}

DWORD GetPaperSourceMask(const PrinterInfo* info, int row) {
  const ModelRecord* record = RecordOf(info);
  if (!record) return 0;
  const int t = GetPaperTableRow(info, row);
  // The masks are indexed by common-table row, not by list row. Because of the fall-back in
  // GetPaperTableRow, a bad row gets the mask of the default paper.
  return t < 0 ? 0 : record->PaperSourceMask[t];
}

void GetPaperSize(const PrinterInfo* info, int row, SHORT* width, SHORT* length) {
  SHORT w = 0, l = 0;
  if (const PaperTableEntry* e = TableRow(ListTableRow(info, row))) {
    // Sizes come out in tenths of a millimetre. The stored metric size is preferred, and Width and
    // Length are converted only when both metric fields are 0.
    if (e->WidthMm != 0) {
      w = e->WidthMm;
      l = e->LengthMm;
    } else if (e->LengthMm == 0) {
      // 127/150 turns 1/300 inch into 0.1 mm, and the 75 rounds to the nearest. A width of 2550
      // (8.5 inches) gives 323925 / 150 = 2159, or 215.9 mm.
      w = static_cast<SHORT>((e->Width * 127 + 75) / 150);
      l = static_cast<SHORT>((e->Length * 127 + 75) / 150);
    } else {
      // With only a length stored, the width stays 0, so PaperRowUsable turns the row down.
      l = e->LengthMm;
    }
  }
  if (width) *width = w;
  if (length) *length = l;
}

bool PaperRowUsable(const PrinterInfo* info, int row) {
  if (!info || !InList(row, info->Paper.Count, PAPER_LIST_CAPACITY) || GetPaperIdByRow(info, row) == 0) return false;
  SHORT w = 0, l = 0;
  GetPaperSize(info, row, &w, &l);
  return w > 0 && l > 0;
}

// Tries the model's own default first, then the first usable paper of fixed size, and a custom
// size only when nothing else is left. If row 0 is a custom size, row 1 is empty and row 2 is a
// normal paper, the answer is 2. It is -1 when no row is usable.
int GetDefaultPaperRow(const PrinterInfo* info) {
  if (!info) return -1;
  if (PaperRowUsable(info, info->Paper.Order)) return info->Paper.Order;
  const int rows = info->Paper.Count < PAPER_LIST_CAPACITY ? info->Paper.Count : PAPER_LIST_CAPACITY;
  int custom = -1;
  for (int r = 0; r < rows; ++r) {
    if (!PaperRowUsable(info, r)) continue;
    if (!IsCustomSizePaper(GetPaperIdByRow(info, r))) return r;
    if (custom < 0) custom = r;
  }
  return custom;
}

void GetPrintableArea(const PrinterInfo* info, int row, int orientation, SHORT pair[2]) {
  pair[0] = pair[1] = 0;
  const PaperTableEntry* e = TableRow(ListTableRow(info, row));
  if (!e) return;
  // Any orientation other than DMORIENT_PORTRAIT reads the landscape area.
  const SHORT* area = orientation == DMORIENT_PORTRAIT ? e->PortraitArea : e->LandscapeArea;
  pair[0] = area[0];
  pair[1] = area[1];
}

SHORT GetPaperDisplayName(const PrinterInfo* info, int row, LPWSTR out, size_t outBytes,
                          SHORT width, SHORT length, int unit) {
  const size_t outChars = outBytes / sizeof(WCHAR);
  if (out && outChars) out[0] = 0;
  const int t = ListTableRow(info, row);
  const PaperTableEntry* e = TableRow(t);
  // The paper ID is returned even without a buffer, so a caller can ask for the ID alone.
  if (!e || !out || outChars == 0) return e ? e->PaperId : 0;
  LPCWSTR name = GetPaperTableName(t);
  // Width, length and unit matter only for custom papers, whose names have places for the numbers.
  if (!(e->Flags & PAPER_FLAG_CUSTOM)) {
    CopyText(out, outChars, name);
    return e->PaperId;
  }
  // The name is a template from a data file or a string module: its two "%d" are replaced as
  // text, and anything else in it (another "%" included) is copied as it stands.
  WCHAR numbers[2][24];
  const LONG values[2] = {width, length};
  for (int i = 0; i < 2; ++i) {
    const DWORD v = values[i] < 0 ? 0 : static_cast<DWORD>(values[i]);
    if (unit == 0) {
      FormatDecimal(numbers[i], 24, v, 1);
    } else {
      // Converts tenths of a millimetre to hundredths of an inch, with 1270 as half the divisor
      // for rounding: 2159 gives 2160270 / 2540 = 850, or 8.50 inches.
      FormatDecimal(numbers[i], 24, (v * 1000 + 1270) / 2540, 2);
    }
  }
  size_t len = 0;
  int filled = 0;
  for (LPCWSTR p = name; *p && len + 1 < outChars; ++p) {
    if (filled < 2 && p[0] == TEXT('%') && p[1] == TEXT('d')) {
      Append(out, outChars, &len, numbers[filled++]);
      // Together with the loop's own step this passes both characters of "%d".
      ++p;
      continue;
    }
    out[len++] = *p;
  }
  out[len] = 0;
  Append(out, outChars, &len, unit == 0 ? g_mmText : kInchText);
  return e->PaperId;
}

int IsEnvelopePaper(const PrinterInfo* info, SHORT paperId, int includeCustom) {
  switch (paperId) {
    case 73: case 74: case 91: case PAPER_ID_CUSTOM_264: case 271:
      return 1;
    case PAPER_ID_CUSTOM:
      return includeCustom ? 1 : 0;
    default:
      break;
  }
  if (paperId < PAPER_ID_FIRST_USER) return 0;
  SHORT kind = 0;
  // A user paper counts as an envelope when its kind is not 0. One that cannot be found is not an
  // envelope.
  if (QueryUserPapers(info, UPQ_KINDS, &kind, sizeof kind, paperId) == -1) return 0;
  return kind != 0 ? 1 : 0;
}

// Returns paperId itself when the mask of its row has the duplex bit, otherwise the model's
// default paper. The row serves only for the test, so a user paper keeps its own ID although the
// custom size was looked up for it.
SHORT GetDuplexablePaper(const PrinterInfo* info, SHORT paperId) {
  if (!info) return 0;
  const SHORT defaultPaper = GetPaperIdByRow(info, GetDefaultPaperRow(info));
  // User-defined papers (276 and up, like everywhere else) take the free custom size's row.
  SHORT lookupId = paperId;
  int row;
  if (paperId >= PAPER_ID_FIRST_USER) {
    lookupId = PAPER_ID_CUSTOM;
    row = LookupPaperRow(info, lookupId);
  } else {
    row = LookupPaperRow(info, paperId);
    if (row == -2) {
      lookupId = PAPER_ID_CUSTOM;
      row = LookupPaperRow(info, lookupId);
    }
  }
  if (row < 0) return defaultPaper;
  return (GetPaperSourceMask(info, row) & PAPER_MASK_DUPLEX) ? paperId : defaultPaper;
}

// --- sources, paper types and media ---------------------------------------------------------

int FindSourceRow(const PrinterInfo* info, SHORT binId) {
  if (!info) return -1;
  // InList ends the loop at the count or at the capacity, whichever comes first. If a source is
  // listed twice, the first row wins.
  for (int row = 0; InList(row, info->SourceCount, SMALL_LIST_CAPACITY); ++row)
    if (PaperSourceBinId(info->SourceList[row]) == binId) return row;
  return -1;
}

// The result is a bare list row. GetPaperTypeIdByRow and GetSourceIdByRow expect
// PAPER_TYPE_ROW_BASE added to it, so row 2 has to be passed as PAPER_TYPE_ROW_BASE + 2.
int FindPaperTypeRow(const PrinterInfo* info, SHORT paperTypeId) {
  if (!info) return -1;
  for (int row = 0; InList(row, info->PaperTypeCount, SMALL_LIST_CAPACITY); ++row) {
    const LONG t = info->PaperTypeList[row];
    if (t >= 0 && t < PAPER_TYPE_TABLE_ROWS && g_paperTypeTable[t].PaperTypeId == paperTypeId) return row;
  }
  return -1;
}

SHORT GetPaperTypeIdByRow(const PrinterInfo* info, int row) {
  if (!info) return 0;
  int r = row - PAPER_TYPE_ROW_BASE;
  if (!InList(r, info->PaperTypeCount, SMALL_LIST_CAPACITY)) r = info->PaperTypeOrder;
  if (!InList(r, info->PaperTypeCount, SMALL_LIST_CAPACITY)) return 0;
  const LONG tableRow = info->PaperTypeList[r];
  if (tableRow < 0 || tableRow >= PAPER_TYPE_TABLE_ROWS) return 0;
  return g_paperTypeTable[tableRow].PaperTypeId;
}

// Sources and paper types share one row numbering: rows from PAPER_TYPE_ROW_BASE up are paper
// types, lower ones are sources. A source row outside the list gives the model's default source,
// and 0 if that is outside too.
SHORT GetSourceIdByRow(const PrinterInfo* info, int row) {
  if (!info) return 0;
  if (row >= PAPER_TYPE_ROW_BASE) return GetPaperTypeIdByRow(info, row);
  int r = row;
  if (!InList(r, info->SourceCount, SMALL_LIST_CAPACITY)) r = info->SourceOrder;
  if (!InList(r, info->SourceCount, SMALL_LIST_CAPACITY)) return 0;
  return PaperSourceBinId(info->SourceList[r]);
}

void GetSourceName(const PrinterInfo* info, int row, LPWSTR out, size_t outBytes) {
  const size_t outChars = outBytes / sizeof(WCHAR);
  if (!out || outChars == 0) return;
  out[0] = 0;
  if (!info) return;
  if (!InList(row, info->SourceCount, SMALL_LIST_CAPACITY)) row = info->SourceOrder;
  if (!InList(row, info->SourceCount, SMALL_LIST_CAPACITY)) return;
  const LONG t = info->SourceList[row];
  if (t < 0 || t >= PAPER_SOURCE_TABLE_ROWS) return;
  CopyText(out, outChars, g_sourceTable[t].Name);
}

// Has no fall-back to MediatypeOrder, so -1 really says that the model does not list this medium.
int FindMediaRow(const PrinterInfo* info, SHORT mediaIndex) {
  const ModelRecord* record = RecordOf(info);
  if (!record) return -1;
  for (int row = 0; InList(row, info->MediaCount, SMALL_LIST_CAPACITY); ++row) {
    const LONG m = info->MediaList[row];
    if (m >= 0 && m < record->MediaCount && m < MEDIA_TABLE_CAPACITY &&
        record->Media[m].MediaIndex == mediaIndex)
      return row;
  }
  return -1;
}

// A row outside the list answers for the default medium, as MediaEntry does, and 0 means there is
// no entry. The two queries below behave the same way.
SHORT GetMediaIdByRow(const PrinterInfo* info, int row) {
  const MediaTypeEntry* e = MediaEntry(info, row);
  return e ? e->MediaIndex : 0;
}

DWORD GetMediaSourceMask(const PrinterInfo* info, int row) {
  const MediaTypeEntry* e = MediaEntry(info, row);
  return e ? e->SourceMask : 0;
}

SHORT GetMediaNameId(const PrinterInfo* info, int row) {
  const MediaTypeEntry* e = MediaEntry(info, row);
  return e ? e->NameId : 0;
}

// --- quality --------------------------------------------------------------------------------

SHORT GetDefaultQuality(const PrinterInfo* info) {
  const ModelRecord* record = RecordOf(info);
  if (!record) return -3;
  const SHORT q = record->Defaults.UDPrintQuality;
  // Known indexes and resolutions pass unchanged. Other values are mapped: -7 becomes -3, while 0
  // or 400 becomes 600.
  if (IsQualityIndex(q) || q == 300 || q == 600 || q == 1200) return q;
  return q < -4 ? -3 : 600;
}

// A default quality that is a dpi value stands for itself; an index the model does not offer
// gives 600 dpi and no mode flags.
SHORT QualityToResolution(const PrinterInfo* info, SHORT quality) {
  // The model's own table comes first, then a plain dpi value, then the default quality. If -2 is
  // not offered and the default is 1200, the result is 1200.
  if (const QualityModeEntry* row = QualityRow(info, quality)) return row->Dpi;
  if (quality == 300 || quality == 600 || quality == 1200) return quality;
  const SHORT d = GetDefaultQuality(info);
  if (!IsQualityIndex(d)) return d;
  const QualityModeEntry* row = QualityRow(info, d);
  return row ? row->Dpi : 600;
}

SHORT QualityToModeFlags(const PrinterInfo* info, SHORT quality, SHORT fallback) {
  // A dpi value has no row of its own, so the caller's fallback index supplies the flags. If that
  // is not offered either, the default quality decides.
  if (quality >= 0) quality = fallback;
  if (const QualityModeEntry* row = QualityRow(info, quality)) return row->ModeFlags;
  const QualityModeEntry* row = QualityRow(info, GetDefaultQuality(info));
  return row ? row->ModeFlags : 0;
}

SHORT DrawableModeFlags(SHORT flags) {
  // Bit 0x2 gives way when 0x1 or 0x10 is also set: 0x13 becomes 0x11 and 0x12 becomes 0x10, while
  // 0x2 alone stays.
  if ((flags & 0x2) && (flags & 0x11)) flags = SHORT(flags & ~0x2);
  return flags;
}

// When several indexes have the same resolution, the lowest wins, so -4 comes before -3. The -1
// for "no match" is itself a valid index, so the two cases look alike to the caller.
SHORT FindQualityIndex(const PrinterInfo* info, SHORT dpi) {
  for (int q = -4; q <= -1; ++q) {
    const QualityModeEntry* row = QualityRow(info, q);
    if (row && row->Dpi == dpi) return static_cast<SHORT>(q);
  }
  return -1;
}

// Answers in the form the model's default uses: an index when that is an index, otherwise a
// resolution. The search for an index starts at -4, the one for a resolution at -1, so the two may
// settle on different rows.
SHORT GetPlainQuality(const PrinterInfo* info) {
  if (IsQualityIndex(GetDefaultQuality(info))) {
    for (int q = -4; q <= -1; ++q) {
      const QualityModeEntry* row = QualityRow(info, q);
      if (row && row->ModeFlags == 0) return static_cast<SHORT>(q);
    }
    return -1;
  }
  for (int q = -1; q >= -4; --q) {
    const QualityModeEntry* row = QualityRow(info, q);
    if (row && row->ModeFlags == 0) return row->Dpi;
  }
  return 600;
}

// --- locale, memory and limits --------------------------------------------------------------

int UsesInchPapers(void) {
  WCHAR text[16];
  // The user's country code decides, and if it cannot be read the metric papers are used. Code 1
  // (United States) gives 1, code 49 (Germany) gives 0.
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

LONG EstimatePrintMemory(const PrinterInfo* info, int memoryOption, int dpi) {
  static constexpr LONG kBase[4] = {3316, 11408, 19600, 35984};
  // An option outside 0 to 3 counts as 0, and a resolution other than 300 or 600 takes the largest
  // deduction. Option 1 at 600 dpi without the resident-font flag gives 11408 - 320 + 180 = 11268.
  LONG figure = memoryOption >= 0 && memoryOption < 4 ? kBase[memoryOption] : kBase[0];
  figure -= dpi == 300 ? 160 : dpi == 600 ? 320 : 480;
  if (info && !(info->Flags & PIF_RESIDENT_FONT)) figure += 180;
  return figure;
}

UserSizeLimits GetUserSizeLimits(const PrinterInfo* info) {
  UserSizeLimits limits = {};
  const ModelRecord* record = RecordOf(info);
  if (!record) return limits;
  // The finisher state comes from the caller's info, which may be a copy with other options, while
  // the limits come from the model's record. Without a record all limits are 0.
  const bool finisher = (info->Flags & PIF_A3_PRINTER) && (info->wFinisherType & FINISHER_INSTALLED);
  return record->SizeLimits[finisher ? SIZE_LIMITS_FINISHER_PORTRAIT : SIZE_LIMITS_FREE_SIZE_PORTRAIT];
}

// Readers hold the record without a lock, so the record is written only where it differs: once
// after a load, and again only when the user's locale changed.
PrinterInfo* FindPrinterInfo(LPCWSTR modelName) {
  // Returns the record's own PrinterInfo, not a copy, so a change made through the pointer is seen
  // by all who use the record.
  ModelRecord* record = FindModelRecord(modelName);
  if (!record) return nullptr;
  PrinterInfo* info = &record->Info;
  if (info->InfoType & 0x1) info->InfoType &= ~0x1;
  if (!(info->Flags & PIF_JAPAN)) {
    // Paper is the group the row queries read. After a change of locale it is replaced as a whole,
    // so a list row found earlier may then stand for another paper.
    const PaperGroup& group = UsesInchPapers() ? info->PaperInch : info->PaperMm;
    if (memcmp(&info->Paper, &group, sizeof group) != 0) info->Paper = group;
  }
  return info;
}
