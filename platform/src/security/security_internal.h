// What the named objects need of the security calls: a caller's descriptor copied into the
// self-relative form the object keeps, and the descriptor kept by the object behind a handle.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "kernel/object.h"

ZRKV_INTERNAL_NAMESPACE {

// A process's access token: the access it was opened with, and the user it stands for (the
// layer runs every process as its one user and never impersonates).
struct TokenObject : KernelObject {
  ObjectType Type() const override { return ObjectType::Other; }
  DWORD access = 0;
  std::u16string user;
};

// The self-relative copy of attributes->lpSecurityDescriptor; empty for none. False for a
// descriptor that is not well formed.
bool SelfRelativeCopy(const SECURITY_ATTRIBUTES* attributes, std::vector<BYTE>* out);

// A descriptor without owner, group or DACL.
std::vector<BYTE> DefaultDescriptor();

// The descriptor a named mutex, event or mapping keeps (empty when made without one); false with
// ERROR_INVALID_HANDLE for a handle of another kind.
bool NamedObjectSecurity(HANDLE handle, std::vector<BYTE>* out);

}  // namespace zrkv
