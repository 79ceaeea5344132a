// A test hook of the GDI front (not a Windows API): every ExtEscape that reaches a printer
// driver's DrvEscape is reported with the driver's answer, so that a test sees the escapes an
// interface DLL sends exactly as the graphics DLL receives them.
#pragma once
#include <windows.h>

// in and out are the caller's buffers, valid only during the call; result is what ExtEscape
// returns.
typedef void (*ZRKV_ESCAPE_OBSERVER)(void* context, HDC hdc, int escape, int cjIn, LPCSTR in, int cjOut,
                                     LPSTR out, int result);

ZRKV_BEGIN_API
// Sets the observer (NULL: none). Calls may come from any thread; the observer serialises itself.
void ZrkvSetEscapeObserver(ZRKV_ESCAPE_OBSERVER observer, void* context);
ZRKV_END_API
