// The formatter behind wsprintf and the StringCch printf forms. Two dialects share it:
// wsprintf's (no floating point, no '*', hexadecimal prefix even for zero) and the C runtime's as
// Windows' wide printf has it (%s follows the function's character type, %S the other one).
#pragma once
#include <windows.h>

#include <stdarg.h>
#include <stddef.h>

ZRKV_INTERNAL_NAMESPACE {

enum class FormatDialect { Wsprintf, Crt };

// Formats into out[0 .. capacity) (capacity >= 1): at most capacity - 1 characters and a NUL.
// Returns the length of the whole result without the NUL, so a result >= capacity means it was
// cut. The arguments are read from a copy of `args`.
size_t FormatW(WCHAR* out, size_t capacity, const WCHAR* format, va_list args, FormatDialect dialect);
size_t FormatA(char* out, size_t capacity, const char* format, va_list args, FormatDialect dialect);

}  // namespace zrkv
