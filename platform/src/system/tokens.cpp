// Access tokens and the user-profile folders they lead to.
#include <cstring>

#include "kernel/object.h"
#include "system/system_state.h"
#include <userenv.h>

ZRKV_INTERNAL_NAMESPACE {
namespace {

struct TokenObject : KernelObject {
  explicit TokenObject(std::u16string user) : user(std::move(user)) {}
  ObjectType Type() const override { return ObjectType::Other; }
  std::u16string user;
};

const HANDLE kCurrentProcessPseudo = reinterpret_cast<HANDLE>(LONG_PTR(-1));

BOOL PathOut(const std::u16string& path, LPWSTR out, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD needed = static_cast<DWORD>(path.size() + 1);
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
  SetLastError(TokenHandle ? ERROR_NO_TOKEN : ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD, PHANDLE TokenHandle) {
  if (!TokenHandle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *TokenHandle = nullptr;
  if (ProcessHandle != kCurrentProcessPseudo) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  HANDLE token = InsertHandle(std::make_shared<TokenObject>(SystemUserName()));
  if (!token) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *TokenHandle = token;
  return TRUE;
}

BOOL WINAPI GetProfilesDirectoryW(LPWSTR lpProfileDir, LPDWORD lpcchSize) {
  return PathOut(u"C:\\Users", lpProfileDir, lpcchSize);
}

BOOL WINAPI GetUserProfileDirectoryW(HANDLE hToken, LPWSTR lpProfileDir, LPDWORD lpcchSize) {
  auto token = std::dynamic_pointer_cast<TokenObject>(ReferenceHandle(hToken));
  if (!token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return PathOut(u"C:\\Users\\" + token->user, lpProfileDir, lpcchSize);
}

ZRKV_END_API
