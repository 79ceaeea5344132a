// The table of user-defined papers, built from the [UserDefPaper] section of ZRKV.INI.
//
// ZRKV.INI is writable by every user, so every value is bounded here: only IDs of the user-paper
// range (PAPER_ID_FIRST_USER..USER_PAPER_ID_LAST) are taken, each once, so the table never holds
// more than USER_PAPER_MAX_ROWS rows; the ID list is read whole whatever its length, and no more
// rows are filled than were allocated.
#pragma once
#include <windows.h>

#include "model_queries.h"

#define USER_PAPER_ID_LAST 0x7FFF
#define USER_PAPER_MAX_ROWS (USER_PAPER_ID_LAST - PAPER_ID_FIRST_USER + 1)
#define USER_PAPER_VALUE_CHARS 256

// The section and key names of the stored table.
struct UserPaperKeys {
  WCHAR Section[64];
  WCHAR Count[64];
  WCHAR List[64];
  WCHAR PaperFormat[64];  // "Paper%d"
  WCHAR UpdateNo[64];
};
// The names from the DLL's own string table.
void LoadUserPaperKeys(UserPaperKeys* keys);

// A new table (a movable global block: header, then rows) from the file; NULL when memory runs
// out.
HGLOBAL BuildUserPaperTable(LPCWSTR iniPath, const UserPaperKeys* keys);

// Builds the table at start-up unless one exists.
void CreateUserPaperTable(void);
// Reloads the table when the file's UpdateNo differs from the table's (under the DLL's lock).
void RefreshUserPaperTable(void);
