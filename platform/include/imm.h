// Input method contexts: the package only takes them away from its PIN edits.
#pragma once
#include <windows.h>

DECLARE_HANDLE(HIMC);

ZRKV_BEGIN_API
HIMC WINAPI ImmAssociateContext(HWND hWnd, HIMC hIMC);
ZRKV_END_API
