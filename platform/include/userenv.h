// User profiles (userenv): the folder holding every profile and the profile of a token's user.
#pragma once
#include <windows.h>

ZRKV_BEGIN_API
// Both take the buffer's size in characters and give back the length needed, the NUL counted;
// a buffer too small fails with ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI GetProfilesDirectoryW(LPWSTR lpProfileDir, LPDWORD lpcchSize);
BOOL WINAPI GetUserProfileDirectoryW(HANDLE hToken, LPWSTR lpProfileDir, LPDWORD lpcchSize);
ZRKV_END_API
