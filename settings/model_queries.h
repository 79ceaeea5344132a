// The questions the pages, the device-capability answers, the default devmode and the merge ask
// of the model data: papers, trays, paper types, media and qualities a model offers, their names
// and sizes, the user-defined papers that fit, and the colour-matching and capability files.
//
// Rows are positions in one of a PrinterInfo's lists; IDs are the values in the tables the rows
// point to. A row outside its list falls back to the list's default row; a default row that is
// itself outside the list gives 0 (or an empty text). No query reads outside a list or a table.
// None of them takes the model-data lock.
//
// The routines that load names from the string-resource module (LoadPaperName,
// LoadPaperTableNames, LoadSourceNames, LoadPaperTypeNames) live in their own file, so a module
// without the interface DLL's string services never links them.
#pragma once
#include <windows.h>

#include <cstddef>

#include "devmode.h"
#include "model_record.h"

#define PAPER_SOURCE_TABLE_ROWS 32
#define PAPER_TYPE_TABLE_ROWS 9
#define PAPER_TYPE_ROW_BASE 256
#define QUALITY_MODE_TABLE_ROWS 8
#define ZOOM_PRESET_COUNT 6
#define SOURCE_NAME_CHARS 24
#define UNIT_TEXT_CHARS 8

// Paper IDs with a meaning of their own.
#define PAPER_ID_CUSTOM 256          // the free custom size
#define PAPER_ID_CUSTOM_263 263
#define PAPER_ID_CUSTOM_264 264
#define PAPER_ID_FIRST_USER 276      // user-defined papers are 276 and up

// True for the papers whose size is the devmode's custom size.
inline bool IsCustomSizePaper(LONG paperId) {
  return paperId == PAPER_ID_CUSTOM || paperId == PAPER_ID_CUSTOM_263 || paperId == PAPER_ID_CUSTOM_264;
}

// Paper-source mask bits the queries test.
#define PAPER_MASK_DUPLEX 0x100u

// ---------------------------------------------------------------------------------------------
// Static tables

struct PaperSourceEntry {
  SHORT BinId;
  SHORT NameId;
  WCHAR Name[SOURCE_NAME_CHARS];  // loaded at run time
  BYTE Reserved[12];
};
static_assert(sizeof(PaperSourceEntry) == 64);

struct PaperTypeEntry {
  SHORT PaperTypeId;
  SHORT NameId;
  WCHAR Name[SOURCE_NAME_CHARS];
  BYTE Reserved[12];
};
static_assert(sizeof(PaperTypeEntry) == 64);

struct QualityModeEntry {
  SHORT Dpi;
  SHORT ModeFlags;
  SHORT Zero;
};

inline constexpr QualityModeEntry kQualityModeTable[QUALITY_MODE_TABLE_ROWS] = {
    {300, 0x10, 0}, {600, 0, 0},    {600, 0x1, 0},  {600, 0x2, 0},
    {600, 0x20, 0}, {1200, 0, 0},   {600, 0x40, 0}, {1200, 0x2, 0}};

inline constexpr LONG kZoomPresetTable[ZOOM_PRESET_COUNT] = {100, 141, 115, 86, 81, 70};

// The process's PaperSourceTable (32 rows) and PaperTypeTable (9 rows), names included once the
// name loaders ran.
const PaperSourceEntry* GetPaperSourceTable(void);
const PaperTypeEntry* GetPaperTypeTable(void);
// The bin ID of a PaperSourceTable row, 0 for an empty or unknown row.
SHORT PaperSourceBinId(int tableRow);
// The unit texts: the millimetre text ("mm", or string 700 once the source names are loaded)
// and "inch".
LPCWSTR GetMillimetreUnitText(void);
LPCWSTR GetInchUnitText(void);

// ---------------------------------------------------------------------------------------------
// The paper-row lookup
//
// The routines that look a paper up by its ID go through one lookup per module. The interface
// DLL keeps FindPaperRow; the graphics DLL, which has no user-defined papers, installs its own
// at attach. NULL restores FindPaperRow.
typedef int (*PaperRowLookup)(const PrinterInfo* info, SHORT paperId);
void SetPaperRowLookup(PaperRowLookup lookup);
// The row of the paper by the module's lookup (row, -1 or -2 as FindPaperRow).
int LookupPaperRow(const PrinterInfo* info, SHORT paperId);

// ---------------------------------------------------------------------------------------------
// Paper list

// The first row whose paper has the ID. Not found: -1 for ID 0; -2 for a user-defined paper
// that QueryUserPapers finds and that lies within the model's user-size limits; else -1.
int FindPaperRow(const PrinterInfo* info, SHORT paperId);
// The paper ID of a row; 0 for a row outside the list.
SHORT GetPaperIdByRow(const PrinterInfo* info, int row);
// The paper-table row a list row points to; rows outside use PaperOrder; -1 when that is
// outside too or points outside the paper table.
int GetPaperTableRow(const PrinterInfo* info, int row);
// Whether a row names a paper with a size: without the paper table's file (missing, empty,
// damaged or cut short) the rows of the papers it lacks name paper 0 with no size.
bool PaperRowUsable(const PrinterInfo* info, int row);
// The row of the model's default paper: the PaperOrder row while it is usable; otherwise the
// first usable row, custom sizes last; -1 when no row is usable.
int GetDefaultPaperRow(const PrinterInfo* info);
// The paper's PaperSourceType mask from the ModelRecord; rows outside use PaperOrder; 0 without
// a record.
DWORD GetPaperSourceMask(const PrinterInfo* info, int row);
// The paper's size in 0.1 mm (the millimetre pair, else the 300-dpi pair converted); (0, 0) for
// a row outside the list.
void GetPaperSize(const PrinterInfo* info, int row, SHORT* width, SHORT* length);
// The first portrait pair (orientation 1) or the first landscape pair of the paper, in 300-dpi
// dots; (0, 0) for a row outside the list.
void GetPrintableArea(const PrinterInfo* info, int row, int orientation, SHORT pair[2]);
// The paper's name into out (outBytes bytes); a custom-size name is a template whose two "%d"
// are filled with width and length (0.1 mm) in millimetres (unit 0) or inches. Returns the
// paper ID, 0 for a row outside the list (out is then empty).
SHORT GetPaperDisplayName(const PrinterInfo* info, int row, LPWSTR out, size_t outBytes,
                          SHORT width, SHORT length, int unit);
// 0/1: envelopes are 73, 74, 91, 264, 271; 256 only with includeCustom; user-defined papers
// whose kind is not 0.
int IsEnvelopePaper(const PrinterInfo* info, SHORT paperId, int includeCustom);
// The paper to use for duplex printing: the paper (user papers and custom sizes as 256, a paper
// not in the list as the PaperOrder paper) when its mask has 0x100, else the PaperOrder paper.
SHORT GetDuplexablePaper(const PrinterInfo* info, SHORT paperId);

// Names from the string-resource module (in their own file; see above).
// The paper's second name (at most 63 characters, cut to outBytes); returns the paper ID, 0 for
// a row outside the list.
SHORT LoadPaperName(HMODULE module, const PrinterInfo* info, int row, LPWSTR out, size_t outBytes);
// The names of the paper-table rows from StringResourceModule.
void LoadPaperTableNames(void);
// The 32 source names and the millimetre text (string 700); the 9 paper-type names.
void LoadSourceNames(void);
void LoadPaperTypeNames(void);

// The name shown for a paper-table row: the loaded name when the name loaders ran for the row's
// current name string ID, else the row's own name. Empty for a row outside the table.
LPCWSTR GetPaperTableName(int tableRow);
// Used by the name loaders: keep name as the shown name of the table row while the row's name
// string ID is nameId.
void StorePaperTableName(int tableRow, SHORT nameId, LPCWSTR name);
void StoreSourceName(int tableRow, LPCWSTR name);
void StorePaperTypeName(int tableRow, LPCWSTR name);
void StoreMillimetreUnitText(LPCWSTR text);

// ---------------------------------------------------------------------------------------------
// Sources, paper types and media

int FindSourceRow(const PrinterInfo* info, SHORT binId);
int FindPaperTypeRow(const PrinterInfo* info, SHORT paperTypeId);
// The bin ID of a source-list row; rows of 256 and up are paper-type rows; other rows outside
// the list use SourceOrder.
SHORT GetSourceIdByRow(const PrinterInfo* info, int row);
// The paper-type ID of paper-type row (row - 256); rows outside the list use PaperTypeOrder.
SHORT GetPaperTypeIdByRow(const PrinterInfo* info, int row);
// The PaperSourceTable name of a source row (rows outside use SourceOrder) into out.
void GetSourceName(const PrinterInfo* info, int row, LPWSTR out, size_t outBytes);
// The row whose MediaTypeEntry has the media index, -1 when none.
int FindMediaRow(const PrinterInfo* info, SHORT mediaIndex);
// Media index, mask and name string ID of a media row (rows outside use MediatypeOrder); 0
// without a record.
SHORT GetMediaIdByRow(const PrinterInfo* info, int row);
DWORD GetMediaSourceMask(const PrinterInfo* info, int row);
SHORT GetMediaNameId(const PrinterInfo* info, int row);

// ---------------------------------------------------------------------------------------------
// Quality (indices -4..-1 select a QualityType entry; 300, 600, 1200 are resolutions)

SHORT GetDefaultQuality(const PrinterInfo* info);
SHORT QualityToResolution(const PrinterInfo* info, SHORT quality);
SHORT QualityToModeFlags(const PrinterInfo* info, SHORT quality, SHORT fallback);
// A quality row's mode flags as a device can draw them. Two bits a dot (0x2) exist only without
// resolution doubling (0x1, 0x10); a row that combines them, which a model file can, keeps its
// doubling and loses the 2-bit flag.
SHORT DrawableModeFlags(SHORT flags);
SHORT FindQualityIndex(const PrinterInfo* info, SHORT dpi);
SHORT GetPlainQuality(const PrinterInfo* info);

// ---------------------------------------------------------------------------------------------
// Locale, memory and limits

// 1 when the user's country uses inch papers.
int UsesInchPapers(void);
LONG EstimatePrintMemory(const PrinterInfo* info, int memoryOption, int dpi);
// The finisher portrait entry for an A3 printer with the finisher installed, else the free-size
// portrait entry; all zero without a record.
UserSizeLimits GetUserSizeLimits(const PrinterInfo* info);
// The model's PrinterInfo with InfoType bit 0 cleared and, unless the model has the Japan flag,
// the inch or millimetre group in use by the locale; NULL when the model has no record.
PrinterInfo* FindPrinterInfo(LPCWSTR modelName);

// ---------------------------------------------------------------------------------------------
// User-defined papers
//
// The UserPaperTable: a header of three words followed by `Count` rows. The interface DLL builds
// it from ZRKV.INI and hands it over whole with SetUserPaperTable; the queries read it under the
// table's own lock and check the rows against the block's size.

#define USER_PAPER_NAME_CHARS 40

struct UserPaperHeader {
  SHORT HighestId;
  SHORT Count;
  SHORT UpdateNo;
};
static_assert(sizeof(UserPaperHeader) == 6);

struct UserPaperRow {
  SHORT PaperId;
  WCHAR Name[USER_PAPER_NAME_CHARS];
  SHORT Width;   // 0.1 mm
  SHORT Length;
  SHORT Kind;    // not 0: an envelope
  SHORT Unit;    // 0 millimetres, else inches
};
static_assert(sizeof(UserPaperRow) == 90);
static_assert(offsetof(UserPaperRow, Width) == 82);

// Replaces the process's table (a global memory block, header then rows) and returns the one it
// replaces, which the caller frees; NULL removes the table.
HGLOBAL SetUserPaperTable(HGLOBAL table);
HGLOBAL GetUserPaperTable(void);

// QueryUserPapers modes (low byte of the mode argument) and filter bits.
#define UPQ_COUNT 1
#define UPQ_IDS 2
#define UPQ_TEXTS 3
#define UPQ_IDS_TEXTS 4
#define UPQ_SIZES 5
#define UPQ_IDS_SIZES 6
#define UPQ_ROWS 7
#define UPQ_IDS_ROWS 8
#define UPQ_KINDS 9
#define UPQ_IDS_KINDS 10
#define UPQ_HIGHEST_ID 11
#define UPQ_SIZES_LONG 12
#define UPQ_IDS_SIZES_LONG 13
#define UPQ_NAMES 14
#define UPQ_FITTING_COUNT 15
#define UPQ_UNIT 16
#define UPQ_NO_FILTER 0x100
#define UPQ_INVERT_FILTER 0x200
#define UPQ_TEXT_CHARS 64
#define UPQ_NAME_CHARS 16

// The query over the table (see the modes above); writes at most outBytes bytes into out (items
// that do not fit whole are not written). -1 when there is no table, it cannot be locked, or the
// paper ID is not in it.
SHORT QueryUserPapers(const PrinterInfo* info, int mode, void* out, size_t outBytes, SHORT paperId);

// ---------------------------------------------------------------------------------------------
// Layout

// The poster direction, 1 or 2.
int ChooseLayoutOrientation(const DriverDevmode* devmode, const PrinterInfo* info);

// ---------------------------------------------------------------------------------------------
// Colour matching and capability files

// The two colour-matching data indices of a colour-matching mode (0..5); left unchanged where
// nothing is found.
void ReadColorMatching(LPCWSTR modelName, int mode, LONG* firstIndex, LONG* secondIndex);
// Resolves a colour-matching text into its index; 0 when it names no keyword (index unchanged).
int ReadColorMatchingFileIndex(LPCWSTR text, LPCWSTR customFile, LPCWSTR defaultFile, LONG* index);
// The driver's first dependent file ending in ".CAP" into out (outChars units); 0/1.
int FindDriverCapabilityFile(HANDLE hPrinter, LPWSTR out, DWORD outChars);
// The CCM information file of the model behind the driver directory; empty when missing.
void GetCcmInfoFilePath(HANDLE hPrinter, LPCWSTR modelName, LPWSTR out, DWORD outChars);
// Colour and gamma setting n (0..99) of the CCM information file: 1 with its name in out, 0 when
// there is none.
int GetColorSettingName(HANDLE hPrinter, LPCWSTR modelName, int n, LPWSTR out, DWORD outChars);
int GetGammaSettingName(HANDLE hPrinter, LPCWSTR modelName, int n, LPWSTR out, DWORD outChars);
// The setting IDs the two routines above remembered for n; -1 when none.
LONG GetColorSettingId(int n);
LONG GetGammaSettingId(int n);
#define SETTING_NAME_SLOTS 100
// The job-information watermark file of the model behind the driver directory; empty when
// missing.
void GetJobInfoWmkPath(HANDLE hPrinter, LPCWSTR modelName, LPWSTR out, DWORD outChars);
