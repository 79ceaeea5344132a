// The system's version, its folders, and the computer and user names.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "file/ansi.h"
#include "kernel/utf.h"
#include "system/system_state.h"
#include <zrkv/system.h>

// Keeps one set of identity settings for the process and answers the Windows version, directory
// and name calls from it. The Zrkv setters change the settings under g_lock; readers take a copy
// with Snapshot or read under the lock. Names left empty fall back to the host's environment
// variables and then to other defaults. Because the process environment contains the user and
// computer names, a change of either name rebuilds it through ResetEnvironment.
ZRKV_INTERNAL_NAMESPACE {

void ResetEnvironment();  // environment.cpp

namespace {

// The initial values are also what ZrkvResetSystemSettings restores, since it assigns a fresh
// Identity. A new setting needs its default here.
struct Identity {
  DWORD major = 10;
  DWORD minor = 0;
  DWORD build = 19045;
  DWORD platform = VER_PLATFORM_WIN32_NT;
  WORD servicePackMajor = 0;
  WORD servicePackMinor = 0;
  std::u16string csdVersion;
  std::u16string computerName;  // empty: the default
  std::u16string userName;      // empty: the default
  bool administrator = true;
};

// Guards State(). It is not recursive, so nothing that calls Snapshot may run while it is held.
std::mutex g_lock;
// Allocated once and not deleted, so calls made while static objects are being destroyed still
// find it.
Identity& State() {
  static auto* identity = new Identity;
  return *identity;
}

// Returns a copy, so the caller sees fields that belong together and can go on to query the host
// without holding the lock.
Identity Snapshot() {
  std::lock_guard<std::mutex> guard(g_lock);
  return State();
}

// A non-empty ZRKV_USER_NAME wins, then the account of the effective user id, then "User". The
// entry's strings lie in the local buffer, so the name is converted before returning.
std::u16string HostUserName() {
  if (const char* name = getenv("ZRKV_USER_NAME"); name && *name) return Utf8ToUtf16(name);
  struct passwd entry, *found = nullptr;
  char buffer[1024];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    return Utf8ToUtf16(found->pw_name);
  return u"User";
}

constexpr char16_t kWindowsDirectory[] = u"C:\\Windows";
constexpr char16_t kSystemDirectory[] = u"C:\\Windows\\System32";

// The fixed part of OSVERSIONINFOW and OSVERSIONINFOA, which differ only in the text's width.
template <class Info>
void FillVersion(const Identity& id, Info* info) {
  // On the 9x platform, version 4.10 with build 2222 gives the build number 0x040A08AE: 4, then
  // 10, then 0x08AE. On other platforms the build is passed on unchanged.
  info->dwMajorVersion = id.major;
  info->dwMinorVersion = id.minor;
  info->dwPlatformId = id.platform;
  // The Windows 9x platform keeps the major and minor version in the high word of the build.
  info->dwBuildNumber = id.platform == VER_PLATFORM_WIN32_WINDOWS
                            ? ((id.major & 0xFF) << 24) | ((id.minor & 0xFF) << 16) | (id.build & 0xFFFF)
                            : id.build;
}

// The suite and product type are filled in for NT only and are 0 on other platforms.
template <class InfoEx>
void FillVersionEx(const Identity& id, InfoEx* info) {
  info->wServicePackMajor = id.servicePackMajor;
  info->wServicePackMinor = id.servicePackMinor;
  bool nt = id.platform == VER_PLATFORM_WIN32_NT;
  info->wSuiteMask = nt ? VER_SUITE_SINGLEUSERTS : 0;
  info->wProductType = nt ? VER_NT_WORKSTATION : 0;
  info->wReserved = 0;
}

// GetComputerNameW's protocol: nSize gives the room with the NUL; success gives the length
// without it, a small buffer ERROR_BUFFER_OVERFLOW and the room needed.
template <class Char, class Text>
BOOL NameOut(const Text& name, Char* buffer, LPDWORD size, DWORD tooSmall, bool countNul) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The size is tested before the buffer, so a null buffer with size 0 works as a query for the
  // room needed.
  if (*size < name.size() + 1) {
    *size = DWORD(name.size() + 1);
    SetLastError(tooSmall);
    return FALSE;
  }
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memcpy(buffer, name.data(), name.size() * sizeof(Char));
  buffer[name.size()] = 0;
  *size = DWORD(name.size() + (countNul ? 1 : 0));
  return TRUE;
}

}  // namespace

std::u16string SystemUserName() {
  std::u16string name = Snapshot().userName;
  // The host is asked on each call unless a name was set, so a changed ZRKV_USER_NAME shows here
  // at once.
  return name.empty() ? HostUserName() : name;
}

std::u16string SystemComputerName() {
  std::u16string name = Snapshot().computerName;
  if (!name.empty()) return name;
  if (const char* host = getenv("ZRKV_COMPUTER_NAME"); host && *host) return Utf8ToUtf16(host);
  return u"ZRKVHOST";
}

std::u16string UserProfileWindowsPath() { return u"C:\\Users\\" + SystemUserName(); }

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

void ZrkvSetSystemVersion(DWORD major, DWORD minor, DWORD build, DWORD platformId) {
  // The service pack is left as it was; it has its own setter. The environment holds no version
  // number, so it needs no rebuilding.
  std::lock_guard<std::mutex> guard(g_lock);
  Identity& id = State();
  id.major = major;
  id.minor = minor;
  id.build = build;
  id.platform = platformId;
}

void ZrkvSetServicePack(WORD major, WORD minor, LPCWSTR csdVersion) {
  std::lock_guard<std::mutex> guard(g_lock);
  Identity& id = State();
  id.servicePackMajor = major;
  id.servicePackMinor = minor;
  // szCSDVersion holds 128 characters. Keeping 127 leaves room for the NUL, and GetVersionExW
  // copies the text relying on this limit.
  id.csdVersion = std::u16string(WideView(csdVersion)).substr(0, 127);
}

void ZrkvSetComputerName(LPCWSTR name) {
  {
    // The inner block releases the lock before ResetEnvironment, which reads both names through
    // Snapshot and would deadlock on g_lock otherwise. The rebuild also discards variables the
    // program has set or deleted.
    std::lock_guard<std::mutex> guard(g_lock);
    State().computerName = WideView(name);
  }
  ResetEnvironment();
}

void ZrkvSetUserName(LPCWSTR name) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    State().userName = WideView(name);
  }
  ResetEnvironment();
}

void ZrkvSetPrinterAdministrator(BOOL administrator) {
  std::lock_guard<std::mutex> guard(g_lock);
  State().administrator = administrator != FALSE;
}

void ZrkvResetSystemSettings(void) {
  {
    // Same order as in the name setters: the lock must be free again before the environment is
    // rebuilt.
    std::lock_guard<std::mutex> guard(g_lock);
    State() = Identity();
  }
  ResetEnvironment();
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) { return CopyOutWide(kWindowsDirectory, lpBuffer, uSize); }
UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return CopyOutAnsi(AnsiFromWide(kWindowsDirectory), lpBuffer, uSize);
}
UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) { return GetWindowsDirectoryW(lpBuffer, uSize); }
UINT WINAPI GetSystemWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) { return GetWindowsDirectoryA(lpBuffer, uSize); }
UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) { return CopyOutWide(kSystemDirectory, lpBuffer, uSize); }
UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return CopyOutAnsi(AnsiFromWide(kSystemDirectory), lpBuffer, uSize);
}

// Major version in the low byte, minor in the next, the build in the high word; the top bit is
// set for the platforms that are not NT.
DWORD WINAPI GetVersion(void) {
  Identity id = Snapshot();
  // The default 10.0 build 19045 gives 0x4A65000A. The build is cut to 15 bits to keep the top bit
  // free for the platform mark.
  DWORD version = (id.major & 0xFF) | ((id.minor & 0xFF) << 8) | ((id.build & 0x7FFF) << 16);
  if (id.platform != VER_PLATFORM_WIN32_NT) version |= 0x80000000u;
  return version;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  if (!lpVersionInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  // The caller's size field tells which structure it passed, so any value other than these two is
  // refused before anything is written.
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  Identity id = Snapshot();
  FillVersion(id, lpVersionInformation);
  std::memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
  std::memcpy(lpVersionInformation->szCSDVersion, id.csdVersion.data(), id.csdVersion.size() * sizeof(WCHAR));
  // The extended structure begins with the same fields as the plain one, so the cast only adds the
  // members after them. The size check has shown that they are there.
  if (size == sizeof(OSVERSIONINFOEXW)) FillVersionEx(id, reinterpret_cast<OSVERSIONINFOEXW*>(lpVersionInformation));
  return TRUE;
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  if (!lpVersionInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  Identity id = Snapshot();
  FillVersion(id, lpVersionInformation);
  // Cut again after the conversion, as 127 wide characters may need more than 127 bytes.
  std::string csd = AnsiFromWide(id.csdVersion).substr(0, 127);
  std::memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
  std::memcpy(lpVersionInformation->szCSDVersion, csd.data(), csd.size());
  if (size == sizeof(OSVERSIONINFOEXA)) FillVersionEx(id, reinterpret_cast<OSVERSIONINFOEXA*>(lpVersionInformation));
  return TRUE;
}

// For "ZRKVHOST" a call needs room for 9 characters and gets 8 back in *nSize; GetUserNameW would
// give back 9 for a name of that length.
BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
  return NameOut(SystemComputerName(), lpBuffer, nSize, ERROR_BUFFER_OVERFLOW, false);
}

BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
  return NameOut(AnsiFromWide(SystemComputerName()), lpBuffer, nSize, ERROR_BUFFER_OVERFLOW, false);
}

// GetUserNameW counts the NUL in the size it gives back, on success as when the buffer is small.
BOOL WINAPI GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) {
  return NameOut(SystemUserName(), lpBuffer, pcbBuffer, ERROR_INSUFFICIENT_BUFFER, true);
}

BOOL WINAPI GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer) {
  return NameOut(AnsiFromWide(SystemUserName()), lpBuffer, pcbBuffer, ERROR_INSUFFICIENT_BUFFER, true);
}

ZRKV_END_API

ZRKV_INTERNAL_NAMESPACE {
bool SystemUserAdministersPrinters() {
  std::lock_guard<std::mutex> guard(g_lock);
  return State().administrator;
}
}  // namespace zrkv

