// Path names: the temporary folder and names, full names, the current directory, disk space.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <zrkv/system.h>

#include "file/ansi.h"
#include "file/file_object.h"
#include "file/host_file.h"
#include "kernel/sysroot.h"
#include "kernel/utf.h"
#include "system/system_state.h"

ZRKV_INTERNAL_NAMESPACE {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Copies text to a caller's buffer where the text may be the buffer itself.
DWORD CopyOutInPlace(std::u16string_view text, LPWSTR buffer, DWORD size) {
  if (!buffer || size <= text.size()) return DWORD(text.size() + 1);
  std::memmove(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  return DWORD(text.size());
}

bool ExistingEntry(LPCWSTR path, std::string* host, struct stat* st) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!MapWindowsPath(path, host)) return false;
  if (stat(host->c_str(), st) != 0) {
    SetLastErrorFromErrno(errno, *host);
    return false;
  }
  return true;
}

std::u16string HexOf(UINT value) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out;
  do {
    out.insert(out.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value);
  return out;
}

}  // namespace
}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

// The first of TMP, TEMP and USERPROFILE that is set, else the Windows directory, as a full path
// with a trailing backslash. The folder is not checked.
DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  std::u16string value;
  if (!GetEnvironmentValue(u"TMP", &value) && !GetEnvironmentValue(u"TEMP", &value) &&
      !GetEnvironmentValue(u"USERPROFILE", &value))
    value = u"C:\\Windows";
  std::u16string full;
  if (value.empty() || !FullWindowsPath(value, &full)) full = u"C:\\Windows";
  if (!IsSeparator(full.back())) full += u'\\';
  return CopyOutWide(full, lpBuffer, nBufferLength);
}

UINT WINAPI GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string base;
  if (!FullWindowsPath(lpPathName, &base)) return 0;
  if (!IsSeparator(base.back())) base += u'\\';
  // The caller's buffer holds MAX_PATH characters: the folder leaves room for the name.
  if (base.size() > MAX_PATH - 14) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  std::u16string_view prefix = WideView(lpPrefixString);
  base.append(prefix.substr(0, 3));
  auto nameOf = [&](UINT value) { return base + HexOf(value) + u".tmp"; };

  uUnique &= 0xFFFF;
  if (uUnique) {
    std::u16string name = nameOf(uUnique);
    std::memcpy(lpTempFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    return uUnique;
  }
  std::string hostDirectory;
  struct stat st;
  if (!MapWindowsPath(lpPathName, &hostDirectory)) return 0;
  if (stat(hostDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  // Start from the clock, and step on from the last number handed out, so that calls in quick
  // succession do not walk the same run of taken names.
  static std::atomic<UINT> last{0};
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  UINT start = (UINT(now.tv_nsec / 1000000) + UINT(now.tv_sec) * 1000u + UINT(getpid()) * 7919u + last.load()) & 0xFFFF;
  for (UINT step = 0; step < 0x10000; ++step) {
    UINT value = (start + step) & 0xFFFF;
    if (!value) continue;
    std::u16string name = nameOf(value);
    std::shared_ptr<FileObject> file = OpenFileObject(name, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (file) {
      last.store(value);
      std::memcpy(lpTempFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
      SetLastError(NO_ERROR);
      return value;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view given(lpFileName);
  if (given.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::u16string full;
  if (!FullWindowsPath(given, &full, kMapAllowWildcards)) return 0;
  // A name that ends in a separator names a directory and keeps the separator.
  if (IsSeparator(given.back()) && full.back() != u'\\') full += u'\\';
  DWORD result = CopyOutInPlace(full, lpBuffer, nBufferLength);
  if (lpBuffer && result < nBufferLength && lpFilePart) {
    size_t cut = full.rfind(u'\\');
    *lpFilePart = cut + 1 < full.size() ? lpBuffer + cut + 1 : nullptr;
  }
  return result;
}

DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return CopyOutWide(CurrentWindowsDirectory(), lpBuffer, nBufferLength);
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR lpPathName) {
  std::string host;
  struct stat st;
  if (!ExistingEntry(lpPathName, &host, &st)) return FALSE;
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  std::u16string full;
  if (!FullWindowsPath(lpPathName, &full)) return FALSE;
  SetCurrentWindowsDirectory(std::move(full));
  return TRUE;
}

// There are no 8.3 names: the long and the short form of a name are the name as given, for an
// entry that exists.
DWORD WINAPI GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer) {
  std::string host;
  struct stat st;
  if (!ExistingEntry(lpszShortPath, &host, &st)) return 0;
  return CopyOutInPlace(lpszShortPath, lpszLongPath, cchBuffer);
}

DWORD WINAPI GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer) {
  std::string host;
  struct stat st;
  if (!ExistingEntry(lpszLongPath, &host, &st)) return 0;
  return CopyOutInPlace(lpszLongPath, lpszShortPath, cchBuffer);
}

namespace {
std::atomic<bool> g_freeDiskSet{false};
std::atomic<ULONGLONG> g_freeDiskBytes{0};
}  // namespace

void ZrkvSetFreeDiskSpace(BOOL on, ULONGLONG freeBytes) {
  g_freeDiskBytes = freeBytes;
  g_freeDiskSet = on != FALSE;
}

// The cluster form of the free space, as old systems without the Ex entry read it: 4,096-byte
// clusters of eight 512-byte sectors; counts beyond 32 bits are cut to the largest count, as
// Windows reports a disk of more than 2 GB through this entry.
BOOL WINAPI GetDiskFreeSpaceW(LPCWSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                              LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters) {
  ULARGE_INTEGER freeCaller{}, total{}, totalFree{};
  if (!GetDiskFreeSpaceExW(lpRootPathName, &freeCaller, &total, &totalFree)) return FALSE;
  constexpr ULONGLONG kCluster = 4096;
  auto clusters = [](ULONGLONG bytes) { return DWORD(std::min<ULONGLONG>(bytes / kCluster, 0xFFFFFFFFull)); };
  if (lpSectorsPerCluster) *lpSectorsPerCluster = 8;
  if (lpBytesPerSector) *lpBytesPerSector = 512;
  if (lpNumberOfFreeClusters) *lpNumberOfFreeClusters = clusters(freeCaller.QuadPart);
  if (lpTotalNumberOfClusters) *lpTotalNumberOfClusters = clusters(total.QuadPart);
  return TRUE;
}

BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  std::u16string directory = lpDirectoryName ? std::u16string(lpDirectoryName) : CurrentWindowsDirectory();
  std::string host;
  struct stat st;
  if (!ExistingEntry(directory.c_str(), &host, &st)) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  struct statvfs fs;
  if (statvfs(host.c_str(), &fs) != 0) {
    SetLastErrorFromErrno(errno, host);
    return FALSE;
  }
  ULONGLONG available = ULONGLONG(fs.f_bavail) * fs.f_frsize, free = ULONGLONG(fs.f_bfree) * fs.f_frsize;
  ULONGLONG totalBytes = ULONGLONG(fs.f_blocks) * fs.f_frsize;
  if (g_freeDiskSet) {
    available = free = g_freeDiskBytes;
    totalBytes = std::max(totalBytes, free);
  }
  if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = available;
  if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = totalBytes;
  if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = free;
  return TRUE;
}

ZRKV_END_API
