// What the named objects need of the security calls: a caller's descriptor copied into the
// self-relative form the object keeps, and the descriptor kept by the object behind a handle.
#pragma once
#include <windows.h>

#include <vector>

ZRKV_INTERNAL_NAMESPACE {

// The self-relative copy of attributes->lpSecurityDescriptor; empty for none. False for a
// descriptor that is not well formed.
bool SelfRelativeCopy(const SECURITY_ATTRIBUTES* attributes, std::vector<BYTE>* out);

// A descriptor without owner, group or DACL.
std::vector<BYTE> DefaultDescriptor();

// The descriptor a named mutex, event or mapping keeps (empty when made without one); false with
// ERROR_INVALID_HANDLE for a handle of another kind.
bool NamedObjectSecurity(HANDLE handle, std::vector<BYTE>* out);

}  // namespace zrkv
