// "spoolss.dll" by name: the spooler's router, which drivers running inside the spooler bind at
// run time for the calls that step out of the client's security context and back.
//
// The layer runs every process as its one user and never impersonates, so reverting hands out a
// token that stands for the client (the one ImpersonatePrinterClient later takes back and
// closes), and impersonating again changes nothing else.
#include <windows.h>

#include <memory>

#include <zrkv/module.h>

#include "security/security_internal.h"
#include "system/system_state.h"

namespace {

HANDLE WINAPI RevertToPrinterSelf(void) {
  auto token = std::make_shared<zrkv::TokenObject>();
  token->access = TOKEN_IMPERSONATE | TOKEN_QUERY;
  token->user = zrkv::SystemUserName();
  HANDLE handle = zrkv::InsertHandle(token);
  if (!handle) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

BOOL WINAPI ImpersonatePrinterClient(HANDLE hToken) {
  std::shared_ptr<zrkv::KernelObject> object = zrkv::ReferenceHandle(hToken);
  if (!dynamic_cast<zrkv::TokenObject*>(object.get())) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The token is the caller's no longer: the router closes it, as Windows does.
  CloseHandle(hToken);
  return TRUE;
}

const ZRKV_BUILTIN_EXPORT kSpoolssExports[] = {
    {"RevertToPrinterSelf", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RevertToPrinterSelf))},
    {"ImpersonatePrinterClient", reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&ImpersonatePrinterClient))},
};

struct RegisterSpoolss {
  RegisterSpoolss() { ZrkvRegisterBuiltinModule(u"SPOOLSS.DLL", kSpoolssExports, ARRAYSIZE(kSpoolssExports)); }
} g_registerSpoolss;

}  // namespace
