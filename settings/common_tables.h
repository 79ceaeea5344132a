// The data all models share: the paper table read from InitDataFile2 and the 18 halftone tables
// of the InitDataFile1 resource module. The rows are part of the common cache format.
#pragma once
#include <windows.h>

#include <cstddef>

#define PAPER_TABLE_ROWS 64
#define PAPER_NAME_CHARS 64
#define PAPER_COMMAND_BYTES 8
#define HALFTONE_TABLE_BYTES 1284
#define HALFTONE_TABLE_COUNT 18
#define HALFTONE_RESOURCE_TYPE 0x107

// The class word of a paper row.
#define PAPER_FLAG_CUSTOM 0x1
#define PAPER_FLAG_TURNED 0x20

struct PaperTableEntry {
  SHORT PaperId;  // 0: an empty row
  SHORT NameId;
  WCHAR Name[PAPER_NAME_CHARS];
  SHORT SecondNameId;
  SHORT Flags;
  LONG Field4;  // stored as read
  SHORT Width;  // 300-dpi dots
  SHORT Length;
  SHORT PortraitArea[4];  // printable width, printable length, left, top (dots)
  SHORT PortraitCommandCount;
  BYTE PortraitCommand[PAPER_COMMAND_BYTES];
  SHORT LandscapeArea[4];
  SHORT LandscapeCommandCount;
  BYTE LandscapeCommand[PAPER_COMMAND_BYTES];
  SHORT WidthMm;  // 0.1 mm; 0 = derive from the dots
  SHORT LengthMm;
};
#define PT_AT(field, offset) static_assert(offsetof(PaperTableEntry, field) == offset, #field)
PT_AT(NameId, 2); PT_AT(Name, 4); PT_AT(SecondNameId, 132); PT_AT(Flags, 134); PT_AT(Field4, 136);
PT_AT(Width, 140); PT_AT(Length, 142); PT_AT(PortraitArea, 144); PT_AT(PortraitCommandCount, 152);
PT_AT(PortraitCommand, 154); PT_AT(LandscapeArea, 162); PT_AT(LandscapeCommandCount, 170);
PT_AT(LandscapeCommand, 172); PT_AT(WidthMm, 180); PT_AT(LengthMm, 182);
#undef PT_AT
static_assert(sizeof(PaperTableEntry) == 184);

// One halftone table: opaque bytes of resource type 0x107.
struct HalftoneTable {
  BYTE Bytes[HALFTONE_TABLE_BYTES];
};
static_assert(sizeof(HalftoneTable) == 1284);

struct CommonTables {
  PaperTableEntry Paper[PAPER_TABLE_ROWS];
  // Rows read by this process's last build; PAPER_TABLE_ROWS when the table came from the cache
  // or was never built.
  int PaperCount;
  HalftoneTable Halftone[HALFTONE_TABLE_COUNT];  // [n - 1] is table n
};

// The process's paper table and halftone tables; never NULL. The block stays where it is for the
// life of the process.
const CommonTables* GetCommonTables(void);
// The halftone table n (1..18), NULL for any other n.
const HalftoneTable* GetHalftoneTable(int n);

// PaperStringMap: the name string IDs of a paper ID, searched from map row `fromRow` onward;
// map row 0's IDs when fromRow is 36 or more or nothing matches.
void LookupPaperStrings(SHORT paperId, int fromRow, SHORT* nameId, SHORT* secondNameId);

// Reads [AllPaper] of the InitDataFile2 at path into rows (PAPER_TABLE_ROWS of them, all
// rewritten: rows past the last one read are zero); returns the rows read.
int ReadAllPaper(LPCWSTR path, PaperTableEntry* rows);
