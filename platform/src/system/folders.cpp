// Shell folders (SHGetFolderPathW): the fixed folders of the installation and the user's profile.
#include <sys/stat.h>

#include <cstring>

#include "file/ansi.h"
#include "kernel/sysroot.h"
#include "system/system_state.h"
#include <shlobj.h>

// Turns a CSIDL number into a Windows path and, where needed, into a real directory on the host.
// The exported calls all end in FolderPath, which gets the path from FolderOf, tests it with
// IsDirectory and has CreateFolders make what is missing. The wide and narrow calls differ in the
// result they give for a missing folder: E_FAIL or S_FALSE.
ZRKV_INTERNAL_NAMESPACE {
namespace {

enum class Owner { System, Profile };

// Expects the number without its flag bits. *path is written only on a match, *owner in either
// case.
bool FolderOf(int csidl, std::u16string* path, Owner* owner) {
  *owner = Owner::System;
  switch (csidl) {
    case CSIDL_WINDOWS: *path = u"C:\\Windows"; return true;
    case CSIDL_SYSTEM: *path = u"C:\\Windows\\System32"; return true;
    case CSIDL_FONTS: *path = u"C:\\Windows\\Fonts"; return true;
    case CSIDL_PROGRAM_FILES: *path = u"C:\\Program Files"; return true;
    case CSIDL_COMMON_APPDATA: *path = u"C:\\ProgramData"; return true;
    case CSIDL_COMMON_DOCUMENTS: *path = u"C:\\Users\\Public\\Documents"; return true;
    default: break;
  }
  *owner = Owner::Profile;
  switch (csidl) {
    case CSIDL_PROFILE: *path = UserProfileWindowsPath(); return true;
    case CSIDL_APPDATA: *path = UserProfileWindowsPath() + u"\\AppData\\Roaming"; return true;
    case CSIDL_LOCAL_APPDATA: *path = UserProfileWindowsPath() + u"\\AppData\\Local"; return true;
    case CSIDL_PERSONAL: *path = UserProfileWindowsPath() + u"\\Documents"; return true;
    default: return false;
  }
}

// stat follows links, so a link to a directory counts. A path that cannot be mapped to the host
// counts as missing.
bool IsDirectory(const std::u16string& path) {
  std::string host;
  struct stat st;
  return MapWindowsPath(path, &host) && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates a folder and the folders above it.
bool CreateFolders(const std::u16string& path) {
  // The search starts at index 3, past "C:\", so the drive itself is not created. For
  // C:\Users\Ann\Documents the parts are C:\Users, C:\Users\Ann and, once cut is npos, the whole
  // path.
  for (size_t cut = path.find(u'\\', 3);; cut = path.find(u'\\', cut + 1)) {
    std::u16string part = path.substr(0, cut);
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    if (cut == std::u16string::npos) return true;
  }
}

// The folder's path, or why there is none. The user's profile folders exist from the logon on,
// so they are made when first asked for; the installation's folders are made only on request.
HRESULT FolderPath(int csidl, DWORD flags, std::u16string* path, HRESULT missing) {
  if (flags > SHGFP_TYPE_DEFAULT) return E_INVALIDARG;
  Owner owner;
  if (!FolderOf(csidl & ~CSIDL_FLAG_MASK, path, &owner)) return E_INVALIDARG;
  // Callers pass a buffer of MAX_PATH characters, so 259 characters and the NUL are the most that
  // fit.
  if (path->size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  // CSIDL_FLAG_DONT_VERIFY returns before the disk is touched, so it also skips creation.
  if ((csidl & CSIDL_FLAG_DONT_VERIFY) || IsDirectory(*path)) return S_OK;
  if (!(csidl & CSIDL_FLAG_CREATE) && owner == Owner::System) return missing;
  if (!CreateFolders(*path)) return HRESULT_FROM_WIN32(GetLastError());
  return S_OK;
}

}  // namespace
}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

// The token is not used: the layer has one user.
HRESULT WINAPI SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD dwFlags, LPWSTR pszPath) {
  if (!pszPath) return E_INVALIDARG;
  pszPath[0] = 0;
  std::u16string path;
  HRESULT hr = FolderPath(csidl, dwFlags, &path, E_FAIL);
  if (hr == S_OK) std::memcpy(pszPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return hr;
}

HRESULT WINAPI SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD dwFlags, LPSTR pszPath) {
  if (!pszPath) return E_INVALIDARG;
  pszPath[0] = 0;
  std::u16string path;
  HRESULT hr = FolderPath(csidl, dwFlags, &path, S_FALSE);
  if (hr == S_OK) {
    // One wide character can become more than one byte, so the length is limited again after the
    // conversion.
    std::string narrow = AnsiFromWide(path).substr(0, MAX_PATH - 1);
    std::memcpy(pszPath, narrow.c_str(), narrow.size() + 1);
  }
  return hr;
}

BOOL WINAPI SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate) {
  return SHGetFolderPathW(hwnd, csidl | (fCreate ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT, pszPath) ==
                 S_OK
             ? TRUE
             : FALSE;
}

// Comparing with S_OK matters here: S_FALSE, the narrow call's answer for a missing folder, is a
// success code but has to give FALSE.
BOOL WINAPI SHGetSpecialFolderPathA(HWND hwnd, LPSTR pszPath, int csidl, BOOL fCreate) {
  return SHGetFolderPathA(hwnd, csidl | (fCreate ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT, pszPath) ==
                 S_OK
             ? TRUE
             : FALSE;
}

ZRKV_END_API
