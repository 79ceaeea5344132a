// Access to the files every user of a printer writes (ZRKV.INI and the model's colour-matching
// information file): read and write for the built-in Users group, full control kept for
// Administrators and SYSTEM.
#include <windows.h>

#include "sheet_services.h"

namespace {

constexpr DWORD kUsersAccess = GENERIC_READ | GENERIC_WRITE;

struct OwnSid {
  PSID sid = nullptr;
  OwnSid(BYTE count, DWORD a, DWORD b) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (!AllocateAndInitializeSid(&nt, count, a, b, 0, 0, 0, 0, 0, 0, &sid)) sid = nullptr;
  }
  ~OwnSid() {
    if (sid) FreeSid(sid);
  }
  OwnSid(const OwnSid&) = delete;
  OwnSid& operator=(const OwnSid&) = delete;
};

}  // namespace

BOOL EnableTakeOwnership(BOOL enable) {
  // The state before the last enabling, put back when asked to drop the privilege.
  static TOKEN_PRIVILEGES s_previous = {};
  static BOOL s_saved = FALSE;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return FALSE;
  BOOL ok = FALSE;
  if (enable) {
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    TOKEN_PRIVILEGES previous = {};
    DWORD size = 0;
    if (LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &privileges.Privileges[0].Luid) &&
        AdjustTokenPrivileges(token, FALSE, &privileges, sizeof previous, &previous, &size) &&
        GetLastError() == ERROR_SUCCESS) {
      s_previous = previous;
      s_saved = TRUE;
      ok = TRUE;
    }
  } else if (s_saved) {
    ok = AdjustTokenPrivileges(token, FALSE, &s_previous, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
    s_saved = FALSE;
  } else {
    ok = TRUE;
  }
  CloseHandle(token);
  return ok;
}

BOOL SetSharedFileAccess(LPCWSTR path, PSECURITY_DESCRIPTOR descriptor) {
  if (!path || !path[0] || !descriptor) return FALSE;
  OwnSid users(2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS);
  OwnSid admins(2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
  OwnSid system(1, SECURITY_LOCAL_SYSTEM_RID, 0);
  if (!users.sid || !admins.sid || !system.sid) return FALSE;
  const DWORD aceBase = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
  const DWORD aclSize = sizeof(ACL) + 3 * aceBase + GetLengthSid(users.sid) + GetLengthSid(admins.sid) +
                        GetLengthSid(system.sid);
  HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, aclSize);
  if (!block) return FALSE;
  auto* acl = static_cast<PACL>(static_cast<void*>(block));
  BOOL applied = FALSE;
  if (InitializeAcl(acl, aclSize, ACL_REVISION) && AddAccessAllowedAce(acl, ACL_REVISION, kUsersAccess, users.sid) &&
      AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, admins.sid) &&
      AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system.sid) &&
      SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE)) {
    applied = SetFileSecurityW(path, DACL_SECURITY_INFORMATION, descriptor);
    if (!applied && SetSecurityDescriptorOwner(descriptor, admins.sid, FALSE)) {
      // Refused: take the file for Administrators first, with the privilege when that is refused too.
      BOOL owned = SetFileSecurityW(path, OWNER_SECURITY_INFORMATION, descriptor);
      BOOL privileged = FALSE;
      if (!owned && (privileged = EnableTakeOwnership(TRUE)))
        owned = SetFileSecurityW(path, OWNER_SECURITY_INFORMATION, descriptor);
      if (owned) applied = SetFileSecurityW(path, DACL_SECURITY_INFORMATION, descriptor);
      if (privileged) EnableTakeOwnership(FALSE);
      SetSecurityDescriptorOwner(descriptor, nullptr, FALSE);
    }
    // The descriptor no longer points at the list about to be freed.
    SetSecurityDescriptorDacl(descriptor, FALSE, nullptr, FALSE);
  }
  GlobalFree(block);
  return applied;
}
