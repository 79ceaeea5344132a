// Print processors of the "Windows x64" environment: their folder, the installed ones (a key per
// processor naming its file, under the environment's key as Windows keeps them) and their
// installation and removal. The spooler's own "winprint" is always there and built in; the
// others are loaded from the processor folder when a job is despooled through them.
#include <cstring>

#include "kernel/sysroot.h"
#include "kernel/utf.h"
#include "spooler/spooler.h"
#include "system/system_state.h"

using namespace zrkv;
using namespace zrkv::spooler;

namespace {

constexpr char16_t kProcessorsKey[] =
    u"System\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Print Processors";
constexpr char16_t kProcessorDirectory[] = u"C:\\Windows\\System32\\spool\\prtprocs\\x64";
constexpr char16_t kBuiltinProcessor[] = u"winprint";

// What every call shares: the local server and our environment only.
bool LocalEnvironment(LPCWSTR pName, LPCWSTR pEnvironment) {
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (!IsDriverEnvironment(pEnvironment)) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return false;
  }
  return EnsureSpoolerRoot();
}

// The processors key, with winprint recorded the first time a root is asked.
LONG OpenProcessors(RegKey* key) {
  LONG rc = key->Create(HKEY_LOCAL_MACHINE, kProcessorsKey, KEY_ALL_ACCESS);
  if (rc != ERROR_SUCCESS) return rc;
  RegKey builtin;
  if (builtin.Open(key->get(), kBuiltinProcessor) != ERROR_SUCCESS) {
    WriteKeyValues(HKEY_LOCAL_MACHINE, Join(kProcessorsKey, kBuiltinProcessor), {StringValue(u"Driver", u"winprint.dll")});
    CreateWindowsDirectories(kProcessorDirectory);
  }
  return ERROR_SUCCESS;
}

bool IsValidProcessorName(std::u16string_view name) {
  return !name.empty() && name.size() < MAX_PATH && IsPlainFileName(name) && name.find(u',') == std::u16string_view::npos;
}

}  // namespace

ZRKV_INTERNAL_NAMESPACE {
namespace spooler {

bool IsInstalledPrintProcessor(std::u16string_view name, std::u16string* stored) {
  RegKey key;
  if (OpenProcessors(&key) != ERROR_SUCCESS) return false;
  for (const auto& installed : SubkeyNames(key.get()))
    if (EqualNoCase(installed, name)) {
      if (stored) *stored = installed;
      return true;
    }
  return false;
}

HMODULE LoadPrintProcessorModule(std::u16string_view name) {
  std::u16string stored;
  if (!IsInstalledPrintProcessor(name, &stored)) {
    SetLastError(ERROR_UNKNOWN_PRINTPROCESSOR);
    return nullptr;
  }
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, Join(kProcessorsKey, stored)) != ERROR_SUCCESS) {
    SetLastError(ERROR_UNKNOWN_PRINTPROCESSOR);
    return nullptr;
  }
  const std::u16string file = ReadStringOr(key.get(), u"Driver");
  // The file name comes from the registry: only a plain name in the processor folder is loaded.
  if (file.empty() || !IsPlainFileName(file)) {
    SetLastError(ERROR_UNKNOWN_PRINTPROCESSOR);
    return nullptr;
  }
  if (EqualNoCase(stored, kBuiltinProcessor)) return LoadLibraryW(u"winprint.dll");
  return LoadLibraryW(Join(kProcessorDirectory, file).c_str());
}

}  // namespace spooler
}  // namespace zrkv

ZRKV_BEGIN_API

// The processor's own list, asked of its module.
BOOL WINAPI EnumPrintProcessorDatatypesW(LPWSTR pName, LPWSTR pPrintProcessorName, DWORD Level, LPBYTE pDatatypes,
                                         DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (!BeginLocalEnum(pName, Level == 1 ? sizeof(DATATYPES_INFO_1W) : 0, pcbNeeded, pcReturned)) return FALSE;
  if (!EnsureSpoolerRoot()) return FALSE;
  if (!pPrintProcessorName) {
    SetLastError(ERROR_UNKNOWN_PRINTPROCESSOR);
    return FALSE;
  }
  HMODULE module = LoadPrintProcessorModule(WideView(pPrintProcessorName));
  if (!module) return FALSE;
  auto enumerate = reinterpret_cast<PFN_ENUMPRINTPROCESSORDATATYPESW>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "EnumPrintProcessorDatatypesW")));
  BOOL ok = FALSE;
  if (!enumerate)
    SetLastError(ERROR_PROC_NOT_FOUND);
  else
    ok = enumerate(nullptr, pPrintProcessorName, Level, pDatatypes, cbBuf, pcbNeeded, pcReturned);
  DWORD error = GetLastError();
  FreeLibrary(module);
  SetLastError(error);
  return ok;
}

BOOL WINAPI GetPrintProcessorDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pPrintProcessorInfo,
                                        DWORD cbBuf, LPDWORD pcbNeeded) {
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!LocalEnvironment(pName, pEnvironment)) return FALSE;
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  CreateWindowsDirectories(kProcessorDirectory);
  const DWORD bytes = DWORD(sizeof kProcessorDirectory);
  *pcbNeeded = bytes;
  if (!pPrintProcessorInfo || cbBuf < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(pPrintProcessorInfo, kProcessorDirectory, bytes);
  return TRUE;
}

BOOL WINAPI EnumPrintProcessorsW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pPrintProcessorInfo,
                                 DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (!BeginLocalEnum(pName, Level == 1 ? sizeof(PRINTPROCESSOR_INFO_1W) : 0, pcbNeeded, pcReturned)) return FALSE;
  if (!LocalEnvironment(pName, pEnvironment)) return FALSE;
  RegKey key;
  LONG rc = OpenProcessors(&key);
  if (rc != ERROR_SUCCESS) {
    SetLastError(DWORD(rc));
    return FALSE;
  }
  const std::vector<std::u16string> names = SubkeyNames(key.get());
  const size_t fixed = sizeof(PRINTPROCESSOR_INFO_1W);
  BOOL ok = PackInfo(pPrintProcessorInfo, cbBuf, pcbNeeded, fixed * names.size(), [&](InfoPacker& pk, LPBYTE out) {
    for (size_t i = 0; i < names.size(); ++i)
      reinterpret_cast<PRINTPROCESSOR_INFO_1W*>(out + i * fixed)->pName = pk.String(names[i]);
  });
  if (ok) *pcReturned = DWORD(names.size());
  return ok;
}

// The processor's file must already be in the processor folder (installers copy it there first);
// it is recorded by its file name.
BOOL WINAPI AddPrintProcessorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pPathName, LPWSTR pPrintProcessorName) {
  if (!LocalEnvironment(pName, pEnvironment)) return FALSE;
  if (!SystemUserAdministersPrinters()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::u16string_view processor = WideView(pPrintProcessorName), file = WideView(pPathName);
  if (!IsValidProcessorName(processor) || file.empty() || !IsPlainFileName(file)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string path = Join(kProcessorDirectory, file);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (IsInstalledPrintProcessor(processor, nullptr)) {
    SetLastError(ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED);
    return FALSE;
  }
  LONG rc = WriteKeyValues(HKEY_LOCAL_MACHINE, Join(kProcessorsKey, processor), {StringValue(u"Driver", file)});
  if (rc != ERROR_SUCCESS) {
    SetLastError(DWORD(rc));
    return FALSE;
  }
  return TRUE;
}

// The record goes; the file stays, as on Windows. winprint and a processor a printer still uses
// are kept.
BOOL WINAPI DeletePrintProcessorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pPrintProcessorName) {
  if (!LocalEnvironment(pName, pEnvironment)) return FALSE;
  if (!SystemUserAdministersPrinters()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::u16string stored;
  if (!pPrintProcessorName || !IsInstalledPrintProcessor(WideView(pPrintProcessorName), &stored)) {
    SetLastError(ERROR_UNKNOWN_PRINTPROCESSOR);
    return FALSE;
  }
  if (EqualNoCase(stored, kBuiltinProcessor)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  RegKey printers;
  if (printers.Open(HKEY_LOCAL_MACHINE, kPrintersKey) == ERROR_SUCCESS)
    for (const auto& name : SubkeyNames(printers.get())) {
      RegKey p;
      if (p.Open(printers.get(), name) == ERROR_SUCCESS && EqualNoCase(ReadStringOr(p.get(), u"Print Processor"), stored)) {
        SetLastError(ERROR_CAN_NOT_COMPLETE);
        return FALSE;
      }
    }
  RegKey key;
  if (OpenProcessors(&key) != ERROR_SUCCESS || RegDeleteTreeW(key.get(), stored.c_str()) != ERROR_SUCCESS) {
    SetLastError(ERROR_UNKNOWN_PRINTPROCESSOR);
    return FALSE;
  }
  return TRUE;
}

ZRKV_END_API
