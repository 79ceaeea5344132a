// The user-defined papers: the limit labels the free-size dialog and the paper editor show, the
// editor's working lists and the save that writes them into ZRKV.INI and the process's table.
#pragma once
#include <windows.h>

#include "interface_module.h"
#include "module_api.h"

// Four static controls from firstId: the maximum length, the minimum length, the maximum width
// and the minimum width of the model's user sizes, in millimetres with one decimal or, with
// inches, in hundredths of an inch with two.
void ShowUserPaperLimits(HWND dialog, int firstId, BOOL inches, const SheetContext* ctx);

// Runs the user-defined paper editor over owner and, when it ends with OK, writes its result into
// ZRKV.INI and replaces the process's user-paper table. TRUE when the papers were saved.
BOOL SaveUserPapers(HWND owner, SheetContext* ctx);

// ---------------------------------------------------------------------------------------------
// The editor's working lists. They live from the editor's start to the end of the save (or
// until the editor is cancelled), process-wide as the editor is modal.

#include <vector>

#include "model_queries.h"

// A copy of every row of the process's user-paper table, in table order (empty when there is
// no table or no memory).
std::vector<UserPaperRow> SnapshotUserPapers(void);

// Controls of the user-defined paper editor (template 2000).
#define IDD_USER_PAPER_EDITOR 2000
#define IDC_UDEF_LIST 2010
#define IDC_UDEF_NAME_LABEL 2011
#define IDC_UDEF_NAME 2012
#define IDC_UDEF_WIDTH_LABEL 2013
#define IDC_UDEF_WIDTH 2014
#define IDC_UDEF_LENGTH_LABEL 2015
#define IDC_UDEF_LENGTH 2016
#define IDC_UDEF_LIMITS 2020  // 2020-2023: maximum length, minimum length, maximum width, minimum width
#define IDC_UDEF_UNIT_GROUP 2030
#define IDC_UDEF_MM 2031
#define IDC_UDEF_INCH 2032
#define IDC_UDEF_KIND_GROUP 2040
#define IDC_UDEF_PAPER 2041
#define IDC_UDEF_ENVELOPE 2042
#define IDC_UDEF_ADD 2050
#define IDC_UDEF_UPDATE 2051
#define IDC_UDEF_DELETE 2052
#define IDC_UDEF_SIZE_GROUP 2741

// Texts of the string module.
#define IDS_UDEF_WIDE 1904
#define IDS_UDEF_WIDTH_RANGE 1905
#define IDS_UDEF_LENGTH_RANGE 1906
#define IDS_UDEF_COMMA 1907
#define IDS_UDEF_NAME_TAKEN 1908
#define IDS_UDEF_FULL 1916
#define IDS_UDEF_TITLE 2204
#define IDS_UDEF_DELETE_QUESTION 3800
#define IDS_UDEF_DELETE_CAPTION 3801

// At most this many papers are listed in the editor (and added there).
#define USER_PAPER_LISTED_MAX 32
// The size edits hold this many characters.
#define USER_PAPER_SIZE_CHARS 7
// The name edit holds 12; an add takes at most 37 of a longer text.
#define USER_PAPER_NAME_EDIT_CHARS 12
#define USER_PAPER_NAME_TAKEN_CHARS 37

// The pending list: rows added or changed in the editor. Operation 1 stores the row over the
// row of the same ID (or in a new slot) and returns its ID; 2 adds it as a new paper with the
// provisional ID ~slot and returns that; 3 frees the row of that ID and returns 0, changing
// nothing when no row has it. 0 when memory runs out.
#define PENDING_STORE 1
#define PENDING_ADD_NEW 2
#define PENDING_FREE 3
LONG EditPendingUserPapers(int operation, const UserPaperRow* row);
// 0 and the row copied when a live pending row has the ID, -1 otherwise.
int FindPendingUserPaper(UserPaperRow* row, SHORT id);
// How many slots the pending list has room for now (0 before its first use).
LONG PendingUserPaperCapacity(void);

// Table papers deleted in the editor.
BOOL AddDeletedUserPaper(SHORT id);
BOOL IsDeletedUserPaper(SHORT id);
LONG DeletedUserPaperCount(void);
SHORT DeletedUserPaperId(LONG index);

// The editor's result at OK: the paper IDs in the order of its list. FALSE when memory ran out
// (no result then, and nothing is saved).
BOOL SetUserPaperResult(const SHORT* ids, LONG count);
// -1 when there is no result.
LONG UserPaperResultCount(void);
SHORT UserPaperResultId(LONG index);

// Frees every working list.
void FreeUserPaperWork(void);

// Validation results.
#define UDEF_VALID 0
#define UDEF_BAD_NAME 1
#define UDEF_BAD_WIDTH 2
#define UDEF_BAD_LENGTH 3
#define UDEF_TOO_WIDE 4
// What to check: bit 0 the name, bit 1 the width (read from edit 2014), bit 2 the length (edit
// 2016); -1 all.
#define UDEF_CHECK_NAME 0x1
#define UDEF_CHECK_WIDTH 0x2
#define UDEF_CHECK_LENGTH 0x4
// Checks the row against the model's papers, the other user papers and the user-size limits,
// reading the unit (radio 2032) and the asked sizes into the row; a refusal shows its message.
int ValidateUserPaper(HWND dialog, UserPaperRow* row, int what, const SheetContext* ctx);

// Typed size text -> 0.1 mm in 32 bits: inches with two decimals, millimetres with one; a text
// that is not a number gives 0. An inch value within the limits (converted to inches) is
// clamped into them after the conversion, which only rounds.
LONG ReadUserPaperSize(LPCWSTR text, BOOL inches, SHORT minimum, SHORT maximum);

// The list line of a paper: "name W x Lmm" or "name W x Lin", the name cut to 12 characters.
#define USER_PAPER_LINE_CHARS 64
void FormatUserPaperLine(const UserPaperRow* row, LPWSTR line);

// The editor's dialog procedure (template 2000); lParam of WM_INITDIALOG is the SheetContext.
ZRKV_EXPORT INT_PTR CALLBACK DialogDm_UdefPaper(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
