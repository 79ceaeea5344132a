// USER: the string functions of user32 now; windows, dialogs and controls join later.
#pragma once
#include <winbase.h>
#include <win32/user_string.h>

// The dialog procedure that a dialog box calls for each message.
typedef INT_PTR(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);
