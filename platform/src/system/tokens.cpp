// A thread's token (it has none) and the user-profile folders a token leads to; the process's
// token is made by the security calls.
#include <cstring>

#include "kernel/object.h"
#include "security/security_internal.h"
#include "system/system_state.h"
#include <userenv.h>

// Answers that threads have no token of their own, and gives the profiles folder and a token
// user's folder below it. Both folder calls return their text through PathOut and do not check
// that the folder exists.
ZRKV_INTERNAL_NAMESPACE {
namespace {

BOOL PathOut(const std::u16string& path, LPWSTR out, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD needed = static_cast<DWORD>(path.size() + 1);
  // A null buffer is a size query. The count includes the NUL: "C:\Users" needs 9.
  if (!out || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(out, path.c_str(), needed * sizeof(WCHAR));
  *size = needed;
  return TRUE;
}

}  // namespace
}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

BOOL WINAPI OpenThreadToken(HANDLE, DWORD, BOOL, PHANDLE TokenHandle) {
  if (TokenHandle) *TokenHandle = nullptr;
  // ERROR_NO_TOKEN is the usual sign for callers to open the process's token instead.
  SetLastError(TokenHandle ? ERROR_NO_TOKEN : ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL WINAPI GetProfilesDirectoryW(LPWSTR lpProfileDir, LPDWORD lpcchSize) {
  return PathOut(u"C:\\Users", lpProfileDir, lpcchSize);
}

BOOL WINAPI GetUserProfileDirectoryW(HANDLE hToken, LPWSTR lpProfileDir, LPDWORD lpcchSize) {
  // A handle to another kind of object fails the cast and is refused like an invalid one.
  auto token = std::dynamic_pointer_cast<TokenObject>(ReferenceHandle(hToken));
  if (!token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return PathOut(u"C:\\Users\\" + token->user, lpProfileDir, lpcchSize);
}

ZRKV_END_API
