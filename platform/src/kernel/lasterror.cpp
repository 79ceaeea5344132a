#include <windows.h>

namespace {
thread_local DWORD g_lastError = ERROR_SUCCESS;
}

ZRKV_BEGIN_API

DWORD WINAPI GetLastError(void) { return g_lastError; }

void WINAPI SetLastError(DWORD dwErrCode) { g_lastError = dwErrCode; }

ZRKV_END_API
