// Extras of the headless USER layer that are not Windows API: what a user does to a dialog, the
// scripts that do it, and the records tests read back.
//
// A modal dialog runs the script chosen for it once its WM_INITDIALOG has been answered: the
// next queued script first, then the script of its template, then the script of its dialog
// procedure. A script acts through the Zrkv*User* calls and the ordinary API; when it returns
// and the dialog is still running, Cancel is pressed for it, and a dialog that ignores Cancel
// too is ended by the step limit (with IDCANCEL, counted in ZrkvUserStepLimitHits).
#pragma once
#include <windows.h>

typedef void(CALLBACK *ZRKV_DIALOG_SCRIPT)(HWND hDlg, LPARAM context);

// One recorded call of the layer (message boxes, help, shell, broadcasts, mouse tracking,
// common dialogs, menus, cursor changes: "SetCursor" with the cursor and its IDC_* number).
typedef struct _ZRKV_USER_CALL {
  WCHAR Name[32];      // the API: "MessageBoxW", "WinHelpW", "ShellExecuteW", "Broadcast" ...
  HWND Window;
  WCHAR Text[512];     // the text, file or verb (cut to fit)
  WCHAR Caption[260];  // the caption or second string
  ULONG_PTR Values[3]; // flags, commands and data as the call has them
} ZRKV_USER_CALL;

ZRKV_BEGIN_API
// Scripts. A module of NULL matches a template ID in any module.
BOOL ZrkvUserSetTemplateScript(HMODULE module, UINT templateId, ZRKV_DIALOG_SCRIPT script, LPARAM context);
BOOL ZrkvUserSetProcScript(DLGPROC dialogProc, ZRKV_DIALOG_SCRIPT script, LPARAM context);
BOOL ZrkvUserQueueScript(ZRKV_DIALOG_SCRIPT script, LPARAM context);
// Forgets scripts, records, answers, key states and the step-limit count; the limit returns
// to its default.
void ZrkvUserReset(void);
// How many actions and dispatched messages a modal dialog may take before it is ended.
void ZrkvUserSetStepLimit(DWORD steps);
DWORD ZrkvUserStepLimitHits(void);
// The dialog a modal run shows now (the innermost), or NULL.
HWND ZrkvUserCurrentDialog(void);

// What a user does. FALSE when the control is missing, disabled, hidden or cannot take it.
BOOL ZrkvUserClick(HWND hDlg, int controlId);
BOOL ZrkvUserType(HWND hDlg, int controlId, LPCWSTR text);  // at the caret, per character
BOOL ZrkvUserKey(HWND hDlg, UINT virtualKey);               // Enter, Escape, Tab, arrows
BOOL ZrkvUserSelect(HWND hDlg, int controlId, int index);
BOOL ZrkvUserDoubleClick(HWND hDlg, int controlId, int index);
BOOL ZrkvUserScroll(HWND hDlg, int controlId, int code, int position);  // SB_* / TB_* codes
BOOL ZrkvUserSpin(HWND hDlg, int controlId, int delta);  // up-down: +1 the up arrow, -1 down
BOOL ZrkvUserOk(HWND hDlg);
// Help on a control (the "?" button or F1): WM_HELP with HELPINFO to the control, which passes it
// to its dialog; a right click on a control: WM_CONTEXTMENU to it with the screen position.
BOOL ZrkvUserHelp(HWND hDlg, int controlId);
BOOL ZrkvUserContextMenu(HWND hDlg, int controlId);
// Property sheets: a click on a page's tab (the current page may refuse to be left), and the
// page shown now.
BOOL ZrkvUserShowPage(HWND hSheet, int index);
HWND ZrkvUserCurrentPage(HWND hSheet);
BOOL ZrkvUserCancel(HWND hDlg);
// GetKeyState and GetAsyncKeyState answer from here.
void ZrkvUserSetKeyDown(int virtualKey, BOOL down);

// Answers of MessageBoxW (IDOK, IDYES ...) taken in order; with none left a box answers with its
// default button. TrackPopupMenu takes its choices from a queue the same way (0: dismissed).
void ZrkvUserQueueMessageBoxAnswer(int answer);
void ZrkvUserQueueMenuChoice(UINT command);
// The common dialogs answer from queues too; with nothing queued they are cancelled (FALSE).
// A font choice: the face and weight as a LOGFONTW and the size in tenths of a point.
void ZrkvUserQueueFontChoice(const LOGFONTW* font, INT pointSize);
void ZrkvUserQueueColorChoice(COLORREF colour);
// A face EnumFontFamiliesExW lists besides the engine's own; ZrkvUserReset forgets them.
void ZrkvUserAddFontFace(LPCWSTR face, BYTE charset, BYTE pitchAndFamily);

// Makes the n-th RegisterClassW/RegisterClassExW from now fail (1 = the next one) with
// ERROR_NOT_ENOUGH_MEMORY; 0 turns it off, as ZrkvUserReset does.
void ZrkvUserFailClassRegistration(DWORD n);

// Messages sent to the windows chosen for recording.
BOOL ZrkvUserRecordMessages(HWND hwnd, BOOL record);
DWORD ZrkvUserRecordedMessageCount(void);
BOOL ZrkvUserGetRecordedMessage(DWORD index, MSG* message);
// Calls of one name (NULL: of every name) in order.
DWORD ZrkvUserCallCount(LPCWSTR name);
BOOL ZrkvUserGetCall(LPCWSTR name, DWORD index, ZRKV_USER_CALL* call);
void ZrkvUserClearRecords(void);

// Pictures. A window tree is painted onto the headless screen (WM_PAINT to each visible window,
// parents first, group boxes under what they hold) in the classic look; the PNG is the window's
// rectangle of the screen, written to a host path.
BOOL ZrkvUserPaintWindow(HWND hwnd);
BOOL ZrkvSaveWindowPng(HWND hwnd, const char* hostPath);
// Texts and pictures under hwnd that need more room than their control gives them, measured as
// the painter draws them: captions of buttons and static texts, edits' text, combo boxes' selection
// and list items, list-box items, list-view headers and cells, tab captions, and the bitmaps and
// icons of statics and buttons. One line each ("id<TAB>part needed in available<TAB>text", the
// part naming the item, header, row and column or picture where there is one); returns how many.
DWORD ZrkvUserClipReport(HWND hwnd, LPWSTR buffer, DWORD capacity);
ZRKV_END_API
