// The process environment as Windows programs see it.
//
// The host's environment describes the Linux account, not a Windows installation, so the process
// gets an environment of its own, made from the system's identity the way a Windows logon makes
// it. Only the layer's own settings (ZRKV_SYSTEM_ROOT and the like) come from the host.
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "file/ansi.h"
#include "kernel/utf.h"
#include "system/system_state.h"

ZRKV_INTERNAL_NAMESPACE {
namespace {

using Variable = std::pair<std::u16string, std::u16string>;

std::mutex g_lock;
bool g_built = false;
std::vector<Variable>& Variables() {
  static auto* variables = new std::vector<Variable>;
  return *variables;
}

// The environment of a logged-on user of a 64-bit Windows 10. TEMP and TMP name the Windows
// temporary folder, as they do for the spooler's processes that load the drivers.
void Build(std::vector<Variable>* out) {
  std::u16string user = SystemUserName();
  std::u16string computer = SystemComputerName();
  std::u16string profile = UserProfileWindowsPath();
  *out = {
      {u"ALLUSERSPROFILE", u"C:\\ProgramData"},
      {u"APPDATA", profile + u"\\AppData\\Roaming"},
      {u"CommonProgramFiles", u"C:\\Program Files\\Common Files"},
      {u"CommonProgramFiles(x86)", u"C:\\Program Files (x86)\\Common Files"},
      {u"CommonProgramW6432", u"C:\\Program Files\\Common Files"},
      {u"COMPUTERNAME", computer},
      {u"ComSpec", u"C:\\Windows\\system32\\cmd.exe"},
      {u"HOMEDRIVE", u"C:"},
      {u"HOMEPATH", u"\\Users\\" + user},
      {u"LOCALAPPDATA", profile + u"\\AppData\\Local"},
      {u"NUMBER_OF_PROCESSORS", u"4"},
      {u"OS", u"Windows_NT"},
      {u"Path", u"C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem"},
      {u"PATHEXT", u".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"},
      {u"PROCESSOR_ARCHITECTURE", u"AMD64"},
      {u"ProgramData", u"C:\\ProgramData"},
      {u"ProgramFiles", u"C:\\Program Files"},
      {u"ProgramFiles(x86)", u"C:\\Program Files (x86)"},
      {u"ProgramW6432", u"C:\\Program Files"},
      {u"PUBLIC", u"C:\\Users\\Public"},
      {u"SystemDrive", u"C:"},
      {u"SystemRoot", u"C:\\Windows"},
      {u"TEMP", u"C:\\Windows\\Temp"},
      {u"TMP", u"C:\\Windows\\Temp"},
      {u"USERDOMAIN", computer},
      {u"USERNAME", user},
      {u"USERPROFILE", profile},
      {u"windir", u"C:\\Windows"},
  };
}

std::vector<Variable>& Built() {
  if (!g_built) {
    Build(&Variables());
    g_built = true;
  }
  return Variables();
}

std::vector<Variable>::iterator Find(std::vector<Variable>& variables, std::u16string_view name) {
  for (auto it = variables.begin(); it != variables.end(); ++it)
    if (EqualNoCase(it->first, name)) return it;
  return variables.end();
}

// A name may start with '=' (the per-drive current directories) but has no '=' after that.
bool ValidName(std::u16string_view name) {
  return !name.empty() && name.find(u'=', 1) == std::u16string_view::npos;
}

bool SetValue(std::u16string_view name, const std::u16string* value) {
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<Variable>& variables = Built();
  auto it = Find(variables, name);
  if (!value) {
    if (it != variables.end()) variables.erase(it);
  } else if (it != variables.end()) {
    it->second = *value;
  } else {
    variables.emplace_back(std::u16string(name), *value);
  }
  return true;
}

}  // namespace

void ResetEnvironment() {
  std::vector<Variable> fresh;
  Build(&fresh);
  std::lock_guard<std::mutex> guard(g_lock);
  Variables() = std::move(fresh);
  g_built = true;
}

bool GetEnvironmentValue(std::u16string_view name, std::u16string* value) {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<Variable>& variables = Built();
  auto it = Find(variables, name);
  if (it == variables.end()) return false;
  *value = it->second;
  return true;
}

// A '%' with no partner is copied. An unknown name is copied with its opening '%', and its closing
// '%' may open the next reference, as Windows expands "%a%b%".
std::u16string ExpandEnvironment(std::u16string_view text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find(u'%', i);
    if (open == std::u16string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    size_t close = text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    std::u16string value;
    std::u16string_view name = text.substr(open + 1, close - open - 1);
    if (!name.empty() && GetEnvironmentValue(name, &value)) {
      out += value;
      i = close + 1;
    } else {
      out.append(text.substr(open, close - open));
      i = close;
    }
  }
  return out;
}

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

// An empty value gives 0 with NO_ERROR, which tells it from a missing one.
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string value;
  if (!GetEnvironmentValue(lpName, &value)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  DWORD result = CopyOutWide(value, lpBuffer, nSize);
  if (result == 0) SetLastError(NO_ERROR);
  return result;
}

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
  std::u16string name, value;
  if (!AnsiArgument(lpName, &name)) return 0;
  if (!GetEnvironmentValue(name, &value)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  DWORD result = CopyOutAnsi(AnsiFromWide(value), lpBuffer, nSize);
  if (result == 0) SetLastError(NO_ERROR);
  return result;
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string value(WideView(lpValue));
  return SetValue(lpName, lpValue ? &value : nullptr) ? TRUE : FALSE;
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
  std::u16string name, value;
  if (!AnsiArgument(lpName, &name)) return FALSE;
  if (lpValue && !AnsiArgument(lpValue, &value)) return FALSE;
  return SetValue(name, lpValue ? &value : nullptr) ? TRUE : FALSE;
}

// The result counts the NUL, whether the text was stored or the buffer was too small for it.
DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
  if (!lpSrc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string expanded = ExpandEnvironment(lpSrc);
  DWORD needed = DWORD(expanded.size() + 1);
  if (lpDst && nSize >= needed) std::memcpy(lpDst, expanded.c_str(), needed * sizeof(WCHAR));
  return needed;
}

DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
  std::u16string source;
  if (!AnsiArgument(lpSrc, &source)) return 0;
  std::string expanded = AnsiFromWide(ExpandEnvironment(source));
  DWORD needed = DWORD(expanded.size() + 1);
  if (lpDst && nSize >= needed) std::memcpy(lpDst, expanded.c_str(), needed);
  return needed;
}

ZRKV_END_API

ZRKV_BEGIN_API

int WINAPI MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  long long product = static_cast<long long>(number) * numerator;
  long long d = denominator;
  if (d < 0) product = -product, d = -d;
  long long q = product >= 0 ? (product + d / 2) / d : -((-product + d / 2) / d);
  if (q > 0x7FFFFFFFLL || q < -0x7FFFFFFFLL - 1) return -1;
  return static_cast<int>(q);
}

ZRKV_END_API
