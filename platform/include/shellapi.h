// The shell's one call the package makes: opening a document or address.
#pragma once
#include <windows.h>

ZRKV_BEGIN_API
// Headless nothing opens: the call is recorded and answers as a success (a value above 32).
HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                               LPCWSTR lpDirectory, INT nShowCmd);
ZRKV_END_API

#define ShellExecute ShellExecuteW
