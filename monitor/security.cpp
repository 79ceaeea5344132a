// Security descriptors for the objects the monitor shares with the status program.
#include "port_context.h"

namespace zrdmn {

int BuildSecurityDescriptor(DWORD count, PSID* sids, const DWORD* masks, const DWORD* flags, PSID group,
                            PSECURITY_DESCRIPTOR* out) {
  *out = nullptr;
  if (!count || !sids || !masks) return 0;
  DWORD aclSize = sizeof(ACL);
  for (DWORD i = 0; i < count; ++i) {
    if (!IsValidSid(sids[i])) return 0;
    aclSize += GetLengthSid(sids[i]) + 8;
  }
  auto* acl = static_cast<PACL>(LocalAlloc(LPTR, aclSize));
  if (!acl) return 0;
  SECURITY_DESCRIPTOR absolute;
  bool ok = InitializeAcl(acl, aclSize, ACL_REVISION) &&
            InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
  for (DWORD i = 0; ok && i < count; ++i) {
    DWORD aceFlags = flags ? flags[i] : 0;
    ok = aceFlags ? AddAccessAllowedAceEx(acl, ACL_REVISION, aceFlags, masks[i], sids[i])
                  : AddAccessAllowedAce(acl, ACL_REVISION, masks[i], sids[i]);
  }
  ok = ok && SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE) &&
       SetSecurityDescriptorGroup(&absolute, group, FALSE);
  PSECURITY_DESCRIPTOR relative = nullptr;
  if (ok) {
    DWORD length = 0;
    MakeSelfRelativeSD(&absolute, nullptr, &length);
    relative = length ? LocalAlloc(LPTR, length) : nullptr;
    if (!relative || !MakeSelfRelativeSD(&absolute, relative, &length)) {
      if (relative) LocalFree(relative);
      relative = nullptr;
    }
  }
  LocalFree(acl);
  *out = relative;
  return relative != nullptr;
}

PSECURITY_DESCRIPTOR BuildWorldDescriptor(DWORD mask) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) return nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  BuildSecurityDescriptor(1, &everyone, &mask, nullptr, everyone, &descriptor);
  FreeSid(everyone);
  return descriptor;
}

// Everyone may not write the block or hold its mutex: a user of another session could then
// answer the warning gate for others, stall every job or forge the status. The monitor runs as
// SYSTEM; the status program runs as the user at the console, who is an interactive user.
PSECURITY_DESCRIPTOR BuildPortObjectDescriptor(DWORD mask) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sids[2] = {};
  if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &sids[0]) ||
      !AllocateAndInitializeSid(&nt, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0, &sids[1])) {
    FreeSid(sids[0]);
    return nullptr;
  }
  const DWORD masks[2] = {mask, mask};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  BuildSecurityDescriptor(2, sids, masks, nullptr, sids[0], &descriptor);
  FreeSid(sids[0]);
  FreeSid(sids[1]);
  return descriptor;
}

}  // namespace zrdmn
