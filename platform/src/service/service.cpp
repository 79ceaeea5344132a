// The service control manager. Service records live in the registry store under the key Windows
// keeps them in, so every process of the system root sees the same services. No program is ever
// run: starting and stopping a service only records the state it would be in.
#include <windows.h>
#include <winreg.h>
#include <winsvc.h>

#include <mutex>
#include <new>
#include <set>
#include <string>

namespace {

// Answers the service calls from two stores: the registry, which holds the configuration and run
// state of each service, and a process-wide set of live handles. A call on a service resolves its
// handle through that set, checks the access the handle was opened with, then opens the registry
// key anew and closes it before returning. A handle therefore carries a name rather than an open
// key, and a record removed elsewhere is noticed at the next call. The manager handle comes first,
// since opening and creating services both demand it. Failures come back as null or FALSE with the
// last error set.
constexpr WCHAR kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services";
// The recorded run state, kept beside the configuration.
constexpr WCHAR kStateValue[] = u"CurrentState";

constexpr DWORD kManagerMagic = 0x4D435353;  // "SSCM"
constexpr DWORD kServiceMagic = 0x56435353;  // "SSCV"

// One open handle. magic tells a manager from a service, and access is the mask the opener passed,
// which later calls are held to. The object lives from NewHandle until CloseServiceHandle takes it
// out of g_handles and deletes it.
struct ScObject {
  DWORD magic;
  DWORD access;
  std::u16string name;  // the service's name; empty for the manager
};

// The handles handed out, so that a stale or made-up handle is refused rather than followed.
std::mutex g_handlesLock;
// Guarded by g_handlesLock. A candidate pointer is looked up here by its address alone, without
// being read.
std::set<const ScObject*> g_handles;

// Membership is tested before magic is read, because the caller's value may point at freed memory
// or at nothing; the order of the || terms matters. A null return sets no error, so the caller has
// to choose one.
ScObject* AsObject(SC_HANDLE handle, DWORD magic) {
  auto* object = reinterpret_cast<ScObject*>(handle);
  std::lock_guard<std::mutex> lock(g_handlesLock);
  if (!object || g_handles.count(object) == 0 || object->magic != magic) return nullptr;
  return object;
}

// The nothrow form turns a failed allocation of the object into an error code and a null handle.
// The object joins the set before its address is returned, so the handle resolves as soon as the
// caller has it.
SC_HANDLE NewHandle(DWORD magic, DWORD access, std::u16string name) {
  auto* object = new (std::nothrow) ScObject{magic, access, std::move(name)};
  if (!object) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_handlesLock);
  g_handles.insert(object);
  return reinterpret_cast<SC_HANDLE>(object);
}

// A service name is one key name: not empty, no path separators, within the length Windows allows.
bool ValidName(LPCWSTR name) {
  if (!name || !name[0]) return false;
  int n = 0;
  for (; name[n]; ++n) {
    // KeyPath appends the name unchanged, so a backslash would reach another key: "A\B" would mean
    // subkey B inside the record of A.
    if (name[n] == u'\\' || name[n] == u'/') return false;
  }
  // n counts UTF-16 units without the terminator: 256 passes, 257 does not.
  return n <= 256;
}

// Expects a name that has passed ValidName. "Demo" gives SYSTEM\CurrentControlSet\Services\Demo,
// to be opened below HKEY_LOCAL_MACHINE.
std::u16string KeyPath(const std::u16string& name) {
  return std::u16string(kServicesKey) + u"\\" + name;
}

// The service's key, or null with the error set (a deleted record reads as marked for deletion).
HKEY OpenRecord(const ScObject* service, REGSAM access) {
  // Whatever code the registry returns, the caller sees the one error below. On success the caller
  // owns the key and must close it.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(service->name).c_str(), 0, access, &key) != ERROR_SUCCESS) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return nullptr;
  }
  return key;
}

// A service handle with the access it asks for; null with the error set otherwise.
ScObject* CheckedService(SC_HANDLE handle, DWORD access) {
  ScObject* service = AsObject(handle, kServiceMagic);
  if (!service) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // All the requested bits must be present, not just one of them: a handle opened with
  // SERVICE_START alone is refused when SERVICE_STOP is needed.
  if ((service->access & access) != access) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return service;
}

// The fallback stands in for a value that is missing, of another type or not four bytes long, so
// callers can't tell these cases from a stored value equal to the fallback.
DWORD ReadDword(HKEY key, LPCWSTR name, DWORD fallback) {
  DWORD value = 0, type = 0, size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return fallback;
  return value;
}

bool WriteDword(HKEY key, LPCWSTR name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
         ERROR_SUCCESS;
}

bool WriteText(HKEY key, LPCWSTR name, DWORD type, LPCWSTR text) {
  // The stored size is in bytes and includes the terminator: "LocalSystem" has 11 characters and
  // takes (11 + 1) * 2 = 24 bytes.
  const DWORD bytes = DWORD((lstrlenW(text) + 1) * sizeof(WCHAR));
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text), bytes) == ERROR_SUCCESS;
}

// The comparison is exact, so a type combined with a flag such as SERVICE_INTERACTIVE_PROCESS is
// refused.
bool ValidType(DWORD type) {
  return type == SERVICE_KERNEL_DRIVER || type == SERVICE_WIN32_OWN_PROCESS ||
         type == SERVICE_WIN32_SHARE_PROCESS;
}

}  // namespace

ZRKV_BEGIN_API

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR, DWORD dwDesiredAccess) {
  // Only the local manager is served.
  if (lpMachineName && lpMachineName[0]) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return NewHandle(kManagerMagic, dwDesiredAccess, {});
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
  if (!AsObject(hSCManager, kManagerMagic)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!ValidName(lpServiceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  HKEY key = nullptr;
  // The key's existence is the whole test. It is closed again at once because the handle needs
  // only the name.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(lpServiceName).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  RegCloseKey(key);
  return NewHandle(kServiceMagic, dwDesiredAccess, lpServiceName);
}

SC_HANDLE WINAPI CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName,
                                DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                                DWORD dwErrorControl, LPCWSTR lpBinaryPathName, LPCWSTR, LPDWORD,
                                LPCWSTR, LPCWSTR lpServiceStartName, LPCWSTR) {
  ScObject* manager = AsObject(hSCManager, kManagerMagic);
  if (!manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((manager->access & SC_MANAGER_CREATE_SERVICE) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!ValidName(lpServiceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // The start types and error controls run upward from 0 to SERVICE_DISABLED (4) and
  // SERVICE_ERROR_CRITICAL (3), so one unsigned comparison covers each range.
  if (!ValidType(dwServiceType) || dwStartType > SERVICE_DISABLED || dwErrorControl > SERVICE_ERROR_CRITICAL ||
      !lpBinaryPathName || !lpBinaryPathName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(lpServiceName).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_SUCCESS) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // RegCreateKeyExW also succeeds on a key that is already there, and only the disposition tells
  // the two apart. Leaving before the first write keeps the existing service's configuration
  // untouched.
  if (disposition == REG_OPENED_EXISTING_KEY) {
    RegCloseKey(key);
    SetLastError(ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  // The chain stops at the first failed write. An absent or empty display name becomes the service
  // name, an absent or empty account becomes LocalSystem, and a new service starts out stopped.
  const bool ok = WriteDword(key, u"Type", dwServiceType) && WriteDword(key, u"Start", dwStartType) &&
                  WriteDword(key, u"ErrorControl", dwErrorControl) &&
                  WriteText(key, u"ImagePath", REG_EXPAND_SZ, lpBinaryPathName) &&
                  WriteText(key, u"DisplayName", REG_SZ,
                            lpDisplayName && lpDisplayName[0] ? lpDisplayName : lpServiceName) &&
                  WriteText(key, u"ObjectName", REG_SZ,
                            lpServiceStartName && lpServiceStartName[0] ? lpServiceStartName : u"LocalSystem") &&
                  WriteDword(key, kStateValue, SERVICE_STOPPED);
  RegCloseKey(key);
  if (!ok) {
    // OpenServiceW goes by the key alone, so a half-written record would count as a service; the
    // whole key is removed instead.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyPath(lpServiceName).c_str());
    SetLastError(ERROR_CANTWRITE);
    return nullptr;
  }
  return NewHandle(kServiceMagic, dwDesiredAccess, lpServiceName);
}

BOOL WINAPI ChangeServiceConfigW(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType,
                                 DWORD dwErrorControl, LPCWSTR lpBinaryPathName, LPCWSTR, LPDWORD, LPCWSTR,
                                 LPCWSTR lpServiceStartName, LPCWSTR, LPCWSTR lpDisplayName) {
  ScObject* service = CheckedService(hService, SERVICE_CHANGE_CONFIG);
  if (!service) return FALSE;
  // SERVICE_NO_CHANGE is 0xFFFFFFFF, above both limits, so it has to be ruled out before the range
  // checks.
  if ((dwServiceType != SERVICE_NO_CHANGE && !ValidType(dwServiceType)) ||
      (dwStartType != SERVICE_NO_CHANGE && dwStartType > SERVICE_DISABLED) ||
      (dwErrorControl != SERVICE_NO_CHANGE && dwErrorControl > SERVICE_ERROR_CRITICAL)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HKEY key = OpenRecord(service, KEY_ALL_ACCESS);
  if (!key) return FALSE;
  // Once a write fails, ok stays false and the later writes are skipped. A null string leaves its
  // stored value as it is.
  bool ok = true;
  if (dwServiceType != SERVICE_NO_CHANGE) ok = ok && WriteDword(key, u"Type", dwServiceType);
  if (dwStartType != SERVICE_NO_CHANGE) ok = ok && WriteDword(key, u"Start", dwStartType);
  if (dwErrorControl != SERVICE_NO_CHANGE) ok = ok && WriteDword(key, u"ErrorControl", dwErrorControl);
  if (lpBinaryPathName) ok = ok && WriteText(key, u"ImagePath", REG_EXPAND_SZ, lpBinaryPathName);
  if (lpServiceStartName) ok = ok && WriteText(key, u"ObjectName", REG_SZ, lpServiceStartName);
  if (lpDisplayName) ok = ok && WriteText(key, u"DisplayName", REG_SZ, lpDisplayName);
  RegCloseKey(key);
  if (!ok) SetLastError(ERROR_CANTWRITE);
  return ok ? TRUE : FALSE;
}

BOOL WINAPI StartServiceW(SC_HANDLE hService, DWORD, LPCWSTR*) {
  ScObject* service = CheckedService(hService, SERVICE_START);
  if (!service) return FALSE;
  HKEY key = OpenRecord(service, KEY_ALL_ACCESS);
  if (!key) return FALSE;
  DWORD error = ERROR_SUCCESS;
  // A record without a usable Start value counts as disabled. This test comes first, so a disabled
  // service reports that even when its state says running; any state other than stopped counts as
  // already running.
  if (ReadDword(key, u"Start", SERVICE_DISABLED) == SERVICE_DISABLED)
    error = ERROR_SERVICE_DISABLED;
  else if (ReadDword(key, kStateValue, SERVICE_STOPPED) != SERVICE_STOPPED)
    error = ERROR_SERVICE_ALREADY_RUNNING;
  else if (!WriteDword(key, kStateValue, SERVICE_RUNNING))
    error = ERROR_CANTWRITE;
  RegCloseKey(key);
  // The error is set after the key is closed, so that nothing the close does can replace it.
  if (error != ERROR_SUCCESS) SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
  ScObject* service = CheckedService(hService, SERVICE_QUERY_STATUS);
  if (!service) return FALSE;
  if (!lpServiceStatus) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HKEY key = OpenRecord(service, KEY_READ);
  if (!key) return FALSE;
  // Built in a local and copied out at the end, so the caller's structure is untouched on failure.
  // Fields not set here stay zero, and stop is accepted only while running.
  SERVICE_STATUS status = {};
  status.dwServiceType = ReadDword(key, u"Type", SERVICE_WIN32_OWN_PROCESS);
  status.dwCurrentState = ReadDword(key, kStateValue, SERVICE_STOPPED);
  if (status.dwCurrentState == SERVICE_RUNNING) status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  RegCloseKey(key);
  *lpServiceStatus = status;
  return TRUE;
}

BOOL WINAPI ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
  // Access is settled before the control code is checked: an unknown code on a handle without
  // SERVICE_QUERY_STATUS gives ERROR_ACCESS_DENIED, not ERROR_INVALID_SERVICE_CONTROL.
  const DWORD access = dwControl == SERVICE_CONTROL_STOP ? SERVICE_STOP : SERVICE_QUERY_STATUS;
  ScObject* service = CheckedService(hService, access);
  if (!service) return FALSE;
  if (dwControl != SERVICE_CONTROL_STOP && dwControl != SERVICE_CONTROL_INTERROGATE) {
    SetLastError(ERROR_INVALID_SERVICE_CONTROL);
    return FALSE;
  }
  HKEY key = OpenRecord(service, KEY_ALL_ACCESS);
  if (!key) return FALSE;
  DWORD error = ERROR_SUCCESS;
  // Both controls need a running service; interrogating one changes nothing.
  if (ReadDword(key, kStateValue, SERVICE_STOPPED) != SERVICE_RUNNING)
    error = ERROR_SERVICE_NOT_ACTIVE;
  else if (dwControl == SERVICE_CONTROL_STOP && !WriteDword(key, kStateValue, SERVICE_STOPPED))
    error = ERROR_CANTWRITE;
  // Filled in on failure as well, and read after the write, so a successful stop reports
  // SERVICE_STOPPED.
  if (lpServiceStatus) {
    SERVICE_STATUS status = {};
    status.dwServiceType = ReadDword(key, u"Type", SERVICE_WIN32_OWN_PROCESS);
    status.dwCurrentState = ReadDword(key, kStateValue, SERVICE_STOPPED);
    if (status.dwCurrentState == SERVICE_RUNNING) status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    *lpServiceStatus = status;
  }
  RegCloseKey(key);
  if (error != ERROR_SUCCESS) SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL WINAPI DeleteService(SC_HANDLE hService) {
  // No program runs, so nothing holds the record open: it goes at once rather than when the last
  // handle closes; handles still open then report it as marked for deletion.
  ScObject* service = CheckedService(hService, DELETE);
  if (!service) return FALSE;
  // Only the record goes. The handle stays in g_handles and must still be closed.
  if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyPath(service->name).c_str()) != ERROR_SUCCESS) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject) {
  auto* object = reinterpret_cast<ScObject*>(hSCObject);
  {
    std::lock_guard<std::mutex> lock(g_handlesLock);
    // Erasing is both the validity test and the claim: of two closes of one handle only the first
    // finds it, so the object is deleted once. magic is not checked, since managers and services
    // close alike.
    if (!object || g_handles.erase(object) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete object;
  return TRUE;
}

ZRKV_END_API
