// Text of the ANSI entry points: the process code page (CP_ACP) to UTF-16 and back.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

ZRKV_INTERNAL_NAMESPACE {

// False with ERROR_INVALID_PARAMETER for NULL.
bool AnsiArgument(LPCSTR text, std::u16string* wide);
std::string AnsiFromWide(std::u16string_view text);

// Copies text into a caller's buffer of `size` units with the NUL, Windows' usual protocol:
// the length without the NUL when it fits, else the size needed with the NUL (nothing written).
DWORD CopyOutWide(std::u16string_view text, LPWSTR buffer, DWORD size);
DWORD CopyOutAnsi(std::string_view text, LPSTR buffer, DWORD size);

}  // namespace zrkv
