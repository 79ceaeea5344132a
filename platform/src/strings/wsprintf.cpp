// user32's wsprintf family.
#include <windows.h>

#include "strings/format.h"

namespace {

// wsprintf's documented output limit, the terminating NUL included.
constexpr size_t kWsprintfLimit = 1024;

// No buffer size is passed in, so out must have room for the result, up to 1024 characters with
// the NUL.
template <typename CharT, typename Formatter>
int Wsprintf(CharT* out, const CharT* format, va_list args, Formatter formatter) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = formatter(out, kWsprintfLimit, format, args, zrkv::FormatDialect::Wsprintf);
  // The formatter reports the uncut length, while callers expect the number of characters stored:
  // a 2000-character result returns 1023.
  return int(n < kWsprintfLimit ? n : kWsprintfLimit - 1);
}

}  // namespace

ZRKV_BEGIN_API

int WINAPI wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist) {
  return Wsprintf(lpOut, lpFmt, arglist, zrkv::FormatW);
}

int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) {
  return Wsprintf(lpOut, lpFmt, arglist, zrkv::FormatA);
}

// Arguments after lpFmt are read by the types its directives name, so they must match in order and
// size.
int WINAPIV wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...) {
  va_list args;
  va_start(args, lpFmt);
  int n = wvsprintfW(lpOut, lpFmt, args);
  va_end(args);
  return n;
}

int WINAPIV wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
  va_list args;
  va_start(args, lpFmt);
  int n = wvsprintfA(lpOut, lpFmt, args);
  va_end(args);
  return n;
}

ZRKV_END_API
