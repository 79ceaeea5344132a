// The registry entry points, W and A. The A forms convert names and string data between the
// process's ANSI code page and the UTF-16 the store holds, as Windows does.
#include <windows.h>
#include <winreg.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "kernel/utf.h"  // WideView
#include "registry/keys.h"

namespace zrkv {
namespace registry {
namespace {

// --- text of the two character widths ---

// The ANSI code page (CP_ACP) to UTF-16 and back, lengths explicit so that embedded NULs and
// terminators inside string data survive.
std::u16string AnsiToWideText(std::string_view text) {
  // MultiByteToWideChar treats a source length of zero as an error, so empty text is answered
  // before the call.
  if (text.empty()) return {};
  // With no output buffer the call only counts the units needed. Because the source length is
  // explicit, no terminator is added: "ab" gives n = 2, and a NUL within the given length counts
  // as one more unit.
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  // A failed conversion comes back as empty text, so callers can't tell it from empty input.
  if (n <= 0) return {};
  std::u16string out(size_t(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

// Works in the same two passes as AnsiToWideText, counting first and then filling. The two
// trailing nulls select the system's default replacement character and ask for no report of its
// use, so characters outside the code page are lost silently and a round trip need not give back
// the same text.
std::string WideToAnsiText(std::u16string_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Measures the text up to its terminator. Null and "" both come out as an empty string, so a
// caller for which null means something else has to test for it first.
std::u16string WideFromAnsi(LPCSTR text) { return text ? AnsiToWideText(text) : std::u16string(); }

// Lets the templates below hand out stored UTF-16 text in the caller's width. Only the two
// specializations have a body, so another character type has no definition to link to.
template <class Char>
std::basic_string<Char> ApiText(const std::u16string& text);
// The return type matches the template's only where WCHAR and char16_t are the same type, which
// this code relies on.
template <>
std::u16string ApiText<WCHAR>(const std::u16string& text) {
  return text;
}
template <>
std::string ApiText<char>(const std::u16string& text) {
  return WideToAnsiText(text);
}

// String data as the A forms see it: the stored UTF-16 bytes (an odd last byte has no character
// and is dropped) in the ANSI code page, terminators and embedded NULs kept where they were.
std::string AnsiFromWideBytes(std::string_view bytes) {
  std::u16string wide(bytes.size() / 2, u'\0');
  // The bytes are copied rather than viewed through a char16_t pointer, since a string_view of
  // char promises no alignment for wider units. Five bytes give two units, and the fifth is not
  // copied.
  if (!wide.empty()) std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
  return WideToAnsiText(wide);
}

// Counterpart of AnsiFromWideBytes for data on its way into the store. The size is counted in
// bytes, so three ANSI bytes "ab" plus NUL become three units, or six bytes. A terminator is
// stored only if the caller's data held one.
std::string WideBytesFromAnsi(std::string_view bytes) {
  std::u16string wide = AnsiToWideText(bytes);
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

// Converts only for the one-byte width and only for string types; other data passes through byte
// for byte. The data is taken by value so that callers can move it in and the unconverted path
// needs no copy.
template <class Char>
std::string ApiData(DWORD type, std::string data) {
  if constexpr (sizeof(Char) == 1) {
    if (IsStringType(type)) return AnsiFromWideBytes(data);
  }
  return data;
}

// Copies a name and its terminator into a buffer of *count characters; on success *count is the
// name's length. A buffer that is too small gives ERROR_MORE_DATA and leaves *count as it was,
// as the enumeration functions of Windows do.
template <class Char>
LONG CopyName(const std::basic_string<Char>& name, Char* buffer, LPDWORD count) {
  // The comparison is >= because the terminator needs a place too: a name of 3 characters needs
  // *count of at least 4. A count of 0 fails even for an empty name, so nothing is written to the
  // buffer then.
  if (name.size() >= *count) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  *count = DWORD(name.size());
  return ERROR_SUCCESS;
}

// Splits the 64-bit time into halves, so 0x0000000100000002 gives high 1 and low 2. No unit is
// converted, so the stored time must already count as FILETIME does. A null target means the
// caller doesn't want the time.
void PutFileTime(int64_t time, PFILETIME out) {
  if (!out) return;
  out->dwLowDateTime = DWORD(uint64_t(time));
  out->dwHighDateTime = DWORD(uint64_t(time) >> 32);
}

// --- the entry points of both widths ---

template <class Char>
LONG EnumKeyT(HKEY hKey, DWORD index, Char* name, LPDWORD nameCount, LPDWORD reserved,
              Char* keyClass, LPDWORD classCount, PFILETIME lastWrite) {
  // The arguments are checked before the handle, so a bad argument is reported even when hKey is
  // bad as well. The class buffer is optional, but when given it needs its count.
  if (!name || !nameCount || reserved || (keyClass && !classCount)) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  LONG rc = ResolveKey(hKey, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  Subkey subkey;
  rc = EnumKey(ref, index, &subkey);
  if (rc != ERROR_SUCCESS) return rc;
  rc = CopyName(ApiText<Char>(subkey.name), name, nameCount);
  if (rc != ERROR_SUCCESS) return rc;
  // By now the name and *nameCount are written, so a class buffer that is too small fails with the
  // name already delivered. A caller that retries must set *nameCount back to its buffer's
  // capacity, since it now holds the name's length. Without a class buffer, *classCount is left
  // alone.
  if (keyClass) {
    rc = CopyName(ApiText<Char>(subkey.keyClass), keyClass, classCount);
    if (rc != ERROR_SUCCESS) return rc;
  }
  PutFileTime(subkey.lastWrite, lastWrite);
  return ERROR_SUCCESS;
}

// Follows the same order as EnumKeyT: arguments, handle, lookup, then name. A name buffer that is
// too small ends the call before the type, data or data size are touched.
template <class Char>
LONG EnumValueT(HKEY hKey, DWORD index, Char* name, LPDWORD nameCount, LPDWORD reserved,
                LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (!name || !nameCount || reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  LONG rc = ResolveKey(hKey, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  Value value;
  rc = EnumValue(ref, index, &value);
  if (rc != ERROR_SUCCESS) return rc;
  rc = CopyName(ApiText<Char>(value.name), name, nameCount);
  if (rc != ERROR_SUCCESS) return rc;
  // Moving value.data out leaves value.type intact, so the order in which the arguments are
  // evaluated doesn't matter. The data is converted first, so the size handed on is that of the
  // caller's width.
  return ReturnValueData(value.type, ApiData<Char>(value.type, std::move(value.data)), type, data,
                         dataSize);
}

template <class Char>
LONG QueryInfoKeyT(HKEY hKey, Char* keyClass, LPDWORD classCount, LPDWORD reserved,
                   LPDWORD subkeyCount, LPDWORD maxSubkeyLength, LPDWORD maxClassLength,
                   LPDWORD valueCount, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                   LPDWORD securityDescriptorSize, PFILETIME lastWrite) {
  if (reserved || (keyClass && !classCount)) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  LONG rc = ResolveKey(hKey, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  KeyInfo info;
  rc = QueryKeyInfo(ref, &info);
  if (rc != ERROR_SUCCESS) return rc;

  // Lengths are in characters without the terminator, data sizes in bytes, all as the caller's
  // width sees them.
  size_t maxSubkey = 0, maxClass = 0, maxValueName = 0, maxData = 0;
  // Each name is converted before it is measured, because the widths can differ in length: in a
  // double-byte code page a name of two kanji is 2 units for the W form but 4 bytes for the A
  // form.
  for (const Subkey& s : info.subkeys) {
    maxSubkey = std::max(maxSubkey, ApiText<Char>(s.name).size());
    maxClass = std::max(maxClass, ApiText<Char>(s.keyClass).size());
  }
  // The loop variable isn't const because each value's data is moved out to be measured. After
  // this loop only the number of values and their names and types may still be relied on.
  for (Value& v : info.values) {
    maxValueName = std::max(maxValueName, ApiText<Char>(v.name).size());
    maxData = std::max(maxData, ApiData<Char>(v.type, std::move(v.data)).size());
  }
  // The class comes before the other outputs, so when its buffer is too small none of them has
  // been written.
  if (classCount) {
    std::basic_string<Char> own = ApiText<Char>(info.keyClass);
    // A count without a buffer is a plain length query and succeeds.
    if (keyClass) {
      // Unlike CopyName, this reports the length on failure. A class of 5 characters with
      // *classCount of 5 fails and sets it to 5, so the caller must add one for the terminator
      // before retrying.
      if (own.size() >= *classCount) {
        *classCount = DWORD(own.size());
        return ERROR_MORE_DATA;
      }
      std::copy(own.begin(), own.end(), keyClass);
      keyClass[own.size()] = 0;
    }
    *classCount = DWORD(own.size());
  }
  // Each output from here on is optional, and a null pointer skips it.
  if (subkeyCount) *subkeyCount = DWORD(info.subkeys.size());
  if (maxSubkeyLength) *maxSubkeyLength = DWORD(maxSubkey);
  if (maxClassLength) *maxClassLength = DWORD(maxClass);
  if (valueCount) *valueCount = DWORD(info.values.size());
  if (maxValueNameLength) *maxValueNameLength = DWORD(maxValueName);
  // A size too large for a DWORD is capped at MAXDWORD instead of wrapping to a small number.
  if (maxValueLength) *maxValueLength = DWORD(std::min<size_t>(maxData, MAXDWORD));
  if (securityDescriptorSize) *securityDescriptorSize = 0;  // the store keeps no security
  PutFileTime(info.lastWrite, lastWrite);
  return ERROR_SUCCESS;
}

// Shared by both widths once the path is UTF-16. *result is cleared before the handle is resolved,
// so a bad hKey leaves the caller with null and not a stale handle.
LONG OpenKeyU(HKEY hKey, std::u16string_view path, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyRef ref;
  LONG rc = ResolveKey(hKey, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  return OpenKey(ref, path, access, result);
}

// Clears *result early, as OpenKeyU does. The disposition is only passed on to CreateKey, so it
// stays as it was when hKey doesn't resolve.
LONG CreateKeyU(HKEY hKey, std::u16string_view path, std::u16string_view keyClass, DWORD options,
                REGSAM access, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyRef ref;
  LONG rc = ResolveKey(hKey, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  return CreateKey(ref, path, keyClass, options, access, result, disposition);
}

// The name arrives as UTF-16 from both widths, so only the data still depends on the caller; a
// flag is enough for that and no template is needed.
LONG QueryValueU(HKEY hKey, std::u16string_view name, bool ansi, LPDWORD reserved, LPDWORD type,
                 LPBYTE data, LPDWORD dataSize) {
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  LONG rc = ResolveKey(hKey, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  Value value;
  rc = QueryValue(ref, name, &value);
  if (rc != ERROR_SUCCESS) return rc;
  // Conversion comes before the size is reported: a stored string of six bytes, "ab" and its
  // terminator, is three bytes to an A caller in a single-byte code page.
  std::string bytes = ansi ? ApiData<char>(value.type, std::move(value.data)) : std::move(value.data);
  return ReturnValueData(value.type, bytes, type, data, dataSize);
}

LONG SetValueU(HKEY hKey, std::u16string_view name, bool ansi, DWORD type, const BYTE* data,
               DWORD size) {
  // Null data is accepted only with size 0, which stores an empty value.
  if (!data && size) return ERROR_NOACCESS;
  KeyRef ref;
  LONG rc = ResolveKey(hKey, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  std::string_view bytes(reinterpret_cast<const char*>(data), data ? size : 0);
  // Uses the same type test as ApiData, so data converted on the way in is converted back on the
  // way out. If the two tests differed, the A forms would read back something other than what they
  // wrote.
  if (ansi && IsStringType(type)) return SetValue(ref, name, type, WideBytesFromAnsi(bytes));
  return SetValue(ref, name, type, bytes);
}

LONG DeleteValueU(HKEY hKey, std::u16string_view name) {
  KeyRef ref;
  LONG rc = ResolveKey(hKey, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  return DeleteValue(ref, name);
}

LONG DeleteKeyU(HKEY hKey, std::u16string_view path) {
  KeyRef ref;
  LONG rc = ResolveKey(hKey, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  return DeleteKey(ref, path);
}

}  // namespace
}  // namespace registry
}  // namespace zrkv

using namespace zrkv::registry;
using zrkv::WideView;

ZRKV_BEGIN_API

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenKeyU(hKey, WideView(lpSubKey), samDesired, phkResult);
}

// The converted path is a temporary that lives until the full call expression ends, so the view
// OpenKeyU receives stays valid throughout. The other A forms depend on the same lifetime.
LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenKeyU(hKey, WideFromAnsi(lpSubKey), samDesired, phkResult);
}

// The reserved number and the security attributes are unnamed and ignored, in line with the
// descriptor size of 0 that QueryInfoKeyT reports.
LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
  return CreateKeyU(hKey, WideView(lpSubKey), WideView(lpClass), dwOptions, samDesired, phkResult,
                    lpdwDisposition);
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
  return CreateKeyU(hKey, WideFromAnsi(lpSubKey), WideFromAnsi(lpClass), dwOptions, samDesired,
                    phkResult, lpdwDisposition);
}

// The handle itself goes to CloseKey, without the ResolveKey step the other entry points begin
// with.
LSTATUS WINAPI RegCloseKey(HKEY hKey) { return CloseKey(hKey); }

// Commits are durable against a killed process already; flushing also checkpoints the log into
// the database file.
LSTATUS WINAPI RegFlushKey(HKEY hKey) {
  KeyRef ref;
  LONG rc = ResolveKey(hKey, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  return FlushKey(ref);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
  return QueryValueU(hKey, WideView(lpValueName), false, lpReserved, lpType, lpData, lpcbData);
}

// The flag makes the data travel the opposite way to the name: the name is converted to UTF-16 for
// the lookup, and string data back to ANSI for the caller.
LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
  return QueryValueU(hKey, WideFromAnsi(lpValueName), true, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
  return SetValueU(hKey, WideView(lpValueName), false, dwType, lpData, cbData);
}

// Here name and string data are both converted to UTF-16. cbData counts the caller's ANSI bytes,
// not the bytes that end up stored.
LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
  return SetValueU(hKey, WideFromAnsi(lpValueName), true, dwType, lpData, cbData);
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return DeleteValueU(hKey, WideView(lpValueName));
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return DeleteValueU(hKey, WideFromAnsi(lpValueName));
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKeyU(hKey, WideView(lpSubKey));
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  // The null test has to come before the conversion, because WideFromAnsi would turn null into an
  // empty path and the difference would be lost.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKeyU(hKey, WideFromAnsi(lpSubKey));
}

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  KeyRef ref;
  LONG rc = ResolveKey(hKey, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  std::u16string_view path = WideView(lpSubKey);
  // DeleteTree takes a pointer so that a null lpSubKey stays distinct from an empty path. The
  // pointer refers to the local above and is valid only during this call.
  return DeleteTree(ref, lpSubKey ? &path : nullptr);
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                             LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime) {
  return EnumKeyT<WCHAR>(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass,
                         lpftLastWriteTime);
}

// Both counts are in char here, so a double-byte character takes two places in the buffer.
LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                             LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime) {
  return EnumKeyT<char>(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass,
                        lpftLastWriteTime);
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return EnumValueT<WCHAR>(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData,
                           lpcbData);
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return EnumValueT<char>(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData,
                          lpcbData);
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen,
                                LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  return QueryInfoKeyT<WCHAR>(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen,
                              lpcbMaxClassLen, lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen,
                              lpcbSecurityDescriptor, lpftLastWriteTime);
}

// The maximum lengths are those of the converted text, so buffers sized from them, plus one for
// the terminator of a name or class, fit what the A enumeration functions return as long as the
// key doesn't change in between.
LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen,
                                LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  return QueryInfoKeyT<char>(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen,
                             lpcbMaxClassLen, lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen,
                             lpcbSecurityDescriptor, lpftLastWriteTime);
}

ZRKV_END_API
