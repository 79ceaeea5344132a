// SIDs, ACLs and security descriptors in their binary forms (little-endian, as Windows lays them
// out), and the descriptor a named object keeps. Every length and offset of a caller's structure
// is checked against its own size fields before it is followed.
#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kernel/object.h"
#include "kernel/sysroot.h"
#include "memory/heap_blocks.h"
#include "security/security_internal.h"
#include "system/system_state.h"

namespace {

constexpr DWORD kSidHeader = 8;  // revision, count, authority

DWORD SidLength(const SID* sid) { return kSidHeader + 4u * sid->SubAuthorityCount; }

bool ValidSid(const void* p) {
  auto* sid = static_cast<const SID*>(p);
  return sid && sid->Revision == SID_REVISION && sid->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

bool ValidAcl(const ACL* acl) {
  if (!acl || (acl->AclRevision != ACL_REVISION && acl->AclRevision != 4) || acl->AclSize < sizeof(ACL))
    return false;
  const BYTE* base = reinterpret_cast<const BYTE*>(acl);
  DWORD offset = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    if (offset + sizeof(ACE_HEADER) > acl->AclSize) return false;
    ACE_HEADER header;
    std::memcpy(&header, base + offset, sizeof header);
    if (header.AceSize < sizeof(ACE_HEADER) || offset + header.AceSize > acl->AclSize) return false;
    offset += header.AceSize;
  }
  return true;
}

// Where the next ACE goes: just behind the last one.
DWORD AclUsed(const ACL* acl) {
  const BYTE* base = reinterpret_cast<const BYTE*>(acl);
  DWORD offset = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER header;
    std::memcpy(&header, base + offset, sizeof header);
    offset += header.AceSize;
  }
  return offset;
}

BOOL AddAce(PACL acl, DWORD revision, BYTE type, DWORD flags, DWORD mask, PSID sid) {
  if (!ValidAcl(acl) || !ValidSid(sid)) {
    SetLastError(!ValidSid(sid) ? ERROR_INVALID_SID : ERROR_INVALID_ACL);
    return FALSE;
  }
  if (revision != ACL_REVISION && revision != 4) {
    SetLastError(ERROR_REVISION_MISMATCH);
    return FALSE;
  }
  DWORD sidLength = SidLength(static_cast<SID*>(sid));
  DWORD aceSize = sizeof(ACE_HEADER) + sizeof(DWORD) + sidLength;
  DWORD used = AclUsed(acl);
  if (used + aceSize > acl->AclSize) {
    SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
    return FALSE;
  }
  BYTE* at = reinterpret_cast<BYTE*>(acl) + used;
  ACE_HEADER header{type, BYTE(flags), WORD(aceSize)};
  std::memcpy(at, &header, sizeof header);
  std::memcpy(at + sizeof header, &mask, sizeof mask);
  std::memcpy(at + sizeof header + sizeof mask, sid, sidLength);
  ++acl->AceCount;
  return TRUE;
}

bool SelfRelative(const void* sd) {
  auto* d = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(sd);
  return d->Control & SE_SELF_RELATIVE;
}

// The parts of a descriptor in either form (none is null).
struct Parts {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  const SID* owner = nullptr;
  const SID* group = nullptr;
  const ACL* sacl = nullptr;
  const ACL* dacl = nullptr;
};

bool ValidDescriptor(const void* sd) {
  auto* d = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(sd);
  return d && d->Revision == SECURITY_DESCRIPTOR_REVISION;
}

// The most a self-relative descriptor can span: its header, two SIDs of the most sub-authorities
// and two lists of the most an ACL can hold.
constexpr DWORD kLargestSelfRelative =
    sizeof(SECURITY_DESCRIPTOR_RELATIVE) + 2 * (kSidHeader + 4 * SID_MAX_SUB_AUTHORITIES) + 2 * 0xFFFC;

// How many bytes a self-relative descriptor may span: the size of the block the caller made it in
// when the local, global or heap functions made it (as a self-relative descriptor usually is:
// MakeSelfRelativeSD into LocalAlloc, a heap block of any heap), and otherwise the most any
// descriptor can span. Memory the layer did not hand out has no length to check against; such a
// descriptor is held to its own fields, as Windows holds every descriptor, and nothing of it is
// read beyond the parts those fields name (an ACL's unused space included). The block look-ups
// leave the last error as it was.
DWORD SelfRelativeLimit(const void* sd) {
  const DWORD savedError = GetLastError();
  SIZE_T size = 0;
  if (HLOCAL block = LocalHandle(sd)) {
    if (LocalLock(block) == sd) size = LocalSize(block);
    LocalUnlock(block);
  }
  if (size == 0) zrkv::HeapBlockSize(sd, &size);
  SetLastError(savedError);
  return size == 0 || size > kLargestSelfRelative ? kLargestSelfRelative : DWORD(size);
}

// The part at offset of a self-relative descriptor that spans limit bytes: false when it does not
// lie wholly inside, the header included (a part never overlaps the header).
// Parts start on a DWORD boundary, as the self-relative form lays them out.
bool RelativeSid(const BYTE* base, DWORD offset, DWORD limit, const SID** out) {
  if (offset < sizeof(SECURITY_DESCRIPTOR_RELATIVE) || offset % 4 || uint64_t(offset) + kSidHeader > limit)
    return false;
  auto* sid = reinterpret_cast<const SID*>(base + offset);
  if (!ValidSid(sid) || uint64_t(offset) + SidLength(sid) > limit) return false;
  *out = sid;
  return true;
}

bool RelativeAcl(const BYTE* base, DWORD offset, DWORD limit, const ACL** out) {
  if (offset < sizeof(SECURITY_DESCRIPTOR_RELATIVE) || offset % 4 || uint64_t(offset) + sizeof(ACL) > limit)
    return false;
  auto* acl = reinterpret_cast<const ACL*>(base + offset);
  if (uint64_t(offset) + acl->AclSize > limit) return false;
  *out = acl;
  return true;
}

// The parts of a descriptor in either form. In the self-relative form every offset and size is
// checked against what the descriptor spans before anything behind it is read; false for a part
// that lies outside.
bool PartsOf(const void* sd, Parts* parts) {
  *parts = Parts{};
  if (SelfRelative(sd)) {
    auto* d = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(sd);
    const BYTE* base = static_cast<const BYTE*>(sd);
    const DWORD limit = SelfRelativeLimit(sd);
    if (limit < sizeof(SECURITY_DESCRIPTOR_RELATIVE)) return false;
    parts->control = d->Control;
    if (d->Owner && !RelativeSid(base, d->Owner, limit, &parts->owner)) return false;
    if (d->Group && !RelativeSid(base, d->Group, limit, &parts->group)) return false;
    if (d->Sacl && (d->Control & SE_SACL_PRESENT) && !RelativeAcl(base, d->Sacl, limit, &parts->sacl)) return false;
    if (d->Dacl && (d->Control & SE_DACL_PRESENT) && !RelativeAcl(base, d->Dacl, limit, &parts->dacl)) return false;
  } else {
    auto* d = static_cast<const SECURITY_DESCRIPTOR*>(sd);
    parts->control = d->Control;
    parts->owner = static_cast<const SID*>(d->Owner);
    parts->group = static_cast<const SID*>(d->Group);
    if (d->Control & SE_SACL_PRESENT) parts->sacl = d->Sacl;
    if (d->Control & SE_DACL_PRESENT) parts->dacl = d->Dacl;
  }
  return true;
}

// Our own kept descriptors are well formed.
Parts PartsOf(const std::vector<BYTE>& kept) {
  Parts parts;
  PartsOf(kept.data(), &parts);
  return parts;
}

DWORD AlignedPart(DWORD size) { return (size + 3) & ~DWORD(3); }

// The length of the self-relative form of the given parts, from their own size fields: the header
// and each part rounded up to a DWORD, as GetSecurityDescriptorLength counts on Windows.
DWORD SerialisedLength(const Parts& parts) {
  DWORD length = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
  if (parts.owner) length += AlignedPart(SidLength(parts.owner));
  if (parts.group) length += AlignedPart(SidLength(parts.group));
  if (parts.sacl) length += AlignedPart(parts.sacl->AclSize);
  if (parts.dacl) length += AlignedPart(parts.dacl->AclSize);
  return length;
}

// The self-relative form of the given parts (valid ones): header, owner, group, SACL, DACL. An
// ACL keeps its size, but only its header and entries are copied; its unused space is zero in the
// copy, so nothing past the entries of a caller's ACL is read.
std::vector<BYTE> Serialise(const Parts& parts) {
  std::vector<BYTE> out(SerialisedLength(parts));
  SECURITY_DESCRIPTOR_RELATIVE header{};
  header.Revision = SECURITY_DESCRIPTOR_REVISION;
  header.Control = SECURITY_DESCRIPTOR_CONTROL(
      (parts.control & ~(SE_DACL_PRESENT | SE_SACL_PRESENT)) | SE_SELF_RELATIVE |
      (parts.dacl || (parts.control & SE_DACL_PRESENT) ? SE_DACL_PRESENT : 0) | (parts.sacl ? SE_SACL_PRESENT : 0));
  DWORD at = sizeof header;
  auto place = [&](const void* p, DWORD used, DWORD size) {
    const DWORD offset = at;
    std::memcpy(out.data() + offset, p, used);
    at += AlignedPart(size);  // the next part on a DWORD boundary
    return offset;
  };
  if (parts.owner) header.Owner = place(parts.owner, SidLength(parts.owner), SidLength(parts.owner));
  if (parts.group) header.Group = place(parts.group, SidLength(parts.group), SidLength(parts.group));
  if (parts.sacl) header.Sacl = place(parts.sacl, AclUsed(parts.sacl), parts.sacl->AclSize);
  if (parts.dacl) header.Dacl = place(parts.dacl, AclUsed(parts.dacl), parts.dacl->AclSize);
  std::memcpy(out.data(), &header, sizeof header);
  return out;
}

bool PartsValid(const Parts& parts) {
  return (!parts.owner || ValidSid(parts.owner)) && (!parts.group || ValidSid(parts.group)) &&
         (!parts.sacl || ValidAcl(parts.sacl)) && (!parts.dacl || ValidAcl(parts.dacl));
}

// A caller's descriptor: its parts when it is well formed, with every part inside it.
bool CheckedParts(const void* sd, Parts* parts) {
  return ValidDescriptor(sd) && PartsOf(sd, parts) && PartsValid(*parts);
}

// The parts of a kept descriptor (none kept: a descriptor without owner, group or lists) that
// RequestedInformation asks for, in self-relative form, with the usual size protocol.
BOOL CopyAskedParts(std::vector<BYTE> kept, SECURITY_INFORMATION requested, PSECURITY_DESCRIPTOR out,
                    DWORD outLength, LPDWORD needed);

// Descriptors given to files, by the root and the file's full path in capitals.
std::mutex g_fileSecurityLock;
std::map<std::u16string, std::vector<BYTE>> g_fileSecurity;

// The key of an existing file or directory; false with the error set otherwise.
bool FileKey(LPCWSTR name, std::u16string* key) {
  if (!name || !name[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES) return false;
  WCHAR full[1024];
  const DWORD n = GetFullPathNameW(name, 1024, full, nullptr);
  if (n == 0 || n >= 1024) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  CharUpperW(full);
  // Each root has files of its own: the same Windows path in another root is another file.
  const std::string root = zrkv::SystemRootHostPath();
  key->assign(root.begin(), root.end());
  key->push_back(u'|');
  key->append(full, n);
  return true;
}

// The privileges the process's token holds, with their identifiers as Windows numbers them.
struct Privilege {
  LPCWSTR name;
  DWORD luid;
};
constexpr Privilege kPrivileges[] = {
    {SE_SECURITY_NAME, 8},
    {SE_TAKE_OWNERSHIP_NAME, 9},
    {SE_BACKUP_NAME, 17},
    {SE_RESTORE_NAME, 18},
};

bool KnownPrivilege(DWORD luid) {
  for (const Privilege& privilege : kPrivileges)
    if (privilege.luid == luid) return true;
  return false;
}

std::mutex g_privilegeLock;
std::set<DWORD> g_enabledPrivileges;

constexpr DWORD kTakeOwnershipLuid = 9;
constexpr DWORD kRestoreLuid = 18;

bool PrivilegeEnabled(DWORD luid) {
  std::lock_guard<std::mutex> lock(g_privilegeLock);
  return g_enabledPrivileges.count(luid) != 0;
}

// The groups the process's user stands in: Everyone, Authenticated Users and the built-in Users,
// and the built-in Administrators while the user is an administrator.
bool HeldSid(const SID* sid) {
  if (!sid) return false;
  const BYTE world[6] = {0, 0, 0, 0, 0, 1}, nt[6] = {0, 0, 0, 0, 0, 5};
  if (std::memcmp(sid->IdentifierAuthority.Value, world, 6) == 0)
    return sid->SubAuthorityCount == 1 && sid->SubAuthority[0] == SECURITY_WORLD_RID;
  if (std::memcmp(sid->IdentifierAuthority.Value, nt, 6) != 0) return false;
  if (sid->SubAuthorityCount == 1) return sid->SubAuthority[0] == SECURITY_AUTHENTICATED_USER_RID;
  if (sid->SubAuthorityCount != 2 || sid->SubAuthority[0] != SECURITY_BUILTIN_DOMAIN_RID) return false;
  return sid->SubAuthority[1] == DOMAIN_ALIAS_RID_USERS ||
         (sid->SubAuthority[1] == DOMAIN_ALIAS_RID_ADMINS && zrkv::SystemUserAdministersPrinters());
}

// The rights a file's kept descriptor gives the process over the descriptor itself. A file
// without a recorded owner is the process's own (the layer's one user made it); an owner gets
// WRITE_DAC implicitly, as on Windows. Without a DACL everyone has every right.
DWORD DescriptorRights(const Parts& kept) {
  constexpr DWORD kAll = WRITE_DAC | WRITE_OWNER;
  if (!kept.owner) return kAll;
  DWORD granted = HeldSid(kept.owner) ? WRITE_DAC : 0;
  if (!kept.dacl) return kAll;
  const BYTE* base = reinterpret_cast<const BYTE*>(kept.dacl);
  DWORD offset = sizeof(ACL), denied = 0;
  for (WORD i = 0; i < kept.dacl->AceCount; ++i) {
    ACE_HEADER header;
    std::memcpy(&header, base + offset, sizeof header);
    if (header.AceSize >= sizeof(ACE_HEADER) + sizeof(DWORD) + kSidHeader &&
        (header.AceType == ACCESS_ALLOWED_ACE_TYPE || header.AceType == ACCESS_DENIED_ACE_TYPE)) {
      DWORD mask = 0;
      std::memcpy(&mask, base + offset + sizeof header, sizeof mask);
      if (mask & GENERIC_ALL) mask |= kAll;
      const SID* sid = reinterpret_cast<const SID*>(base + offset + sizeof header + sizeof mask);
      if (sid->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES &&
          sizeof(ACE_HEADER) + sizeof(DWORD) + SidLength(sid) <= header.AceSize && HeldSid(sid)) {
        if (header.AceType == ACCESS_DENIED_ACE_TYPE)
          denied |= mask & kAll & ~granted;
        else
          granted |= mask & kAll & ~denied;
      }
    }
    offset += header.AceSize;
  }
  return granted;
}

}  // namespace

ZRKV_INTERNAL_NAMESPACE {

bool SelfRelativeCopy(const SECURITY_ATTRIBUTES* attributes, std::vector<BYTE>* out) {
  out->clear();
  if (!attributes || !attributes->lpSecurityDescriptor) return true;
  Parts parts;
  if (!CheckedParts(attributes->lpSecurityDescriptor, &parts)) return false;
  *out = Serialise(parts);
  return true;
}

std::vector<BYTE> DefaultDescriptor() {
  Parts none;
  return Serialise(none);
}

}  // namespace zrkv

namespace {

BOOL CopyAskedParts(std::vector<BYTE> kept, SECURITY_INFORMATION requested, PSECURITY_DESCRIPTOR out,
                    DWORD outLength, LPDWORD needed) {
  if (kept.empty()) kept = zrkv::DefaultDescriptor();
  Parts parts = PartsOf(kept);
  Parts asked;
  asked.control = parts.control & ~(SE_DACL_PRESENT | SE_SACL_PRESENT);
  if (requested & OWNER_SECURITY_INFORMATION) asked.owner = parts.owner;
  if (requested & GROUP_SECURITY_INFORMATION) asked.group = parts.group;
  if (requested & SACL_SECURITY_INFORMATION) asked.sacl = parts.sacl;
  if (requested & DACL_SECURITY_INFORMATION) {
    asked.dacl = parts.dacl;
    asked.control |= parts.control & SE_DACL_PRESENT;
  }
  std::vector<BYTE> bytes = Serialise(asked);
  *needed = DWORD(bytes.size());
  if (!out || outLength < bytes.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(out, bytes.data(), bytes.size());
  return TRUE;
}

}  // namespace

ZRKV_BEGIN_API

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                                     DWORD s0, DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6,
                                     DWORD s7, PSID* pSid) {
  if (!pIdentifierAuthority || !pSid || nSubAuthorityCount == 0 || nSubAuthorityCount > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD size = kSidHeader + 4u * nSubAuthorityCount;
  auto* sid = static_cast<SID*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, size));
  if (!sid) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  sid->Revision = SID_REVISION;
  sid->SubAuthorityCount = nSubAuthorityCount;
  sid->IdentifierAuthority = *pIdentifierAuthority;
  const DWORD sub[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  std::memcpy(reinterpret_cast<BYTE*>(sid) + kSidHeader, sub, 4u * nSubAuthorityCount);
  *pSid = sid;
  return TRUE;
}

PVOID WINAPI FreeSid(PSID pSid) {
  if (pSid) LocalFree(pSid);
  return nullptr;
}

DWORD WINAPI GetLengthSid(PSID pSid) { return ValidSid(pSid) ? SidLength(static_cast<SID*>(pSid)) : 0; }

BOOL WINAPI IsValidSid(PSID pSid) { return ValidSid(pSid); }

BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2) {
  if (!ValidSid(pSid1) || !ValidSid(pSid2)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  DWORD length = SidLength(static_cast<SID*>(pSid1));
  SetLastError(ERROR_SUCCESS);
  return length == SidLength(static_cast<SID*>(pSid2)) && std::memcmp(pSid1, pSid2, length) == 0;
}

BOOL WINAPI InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision) {
  if (!pAcl || nAclLength < sizeof(ACL) || nAclLength > 0xFFFC) {
    SetLastError(pAcl && nAclLength > 0xFFFC ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (dwAclRevision != ACL_REVISION && dwAclRevision != 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pAcl->AclRevision = BYTE(dwAclRevision);
  pAcl->Sbz1 = 0;
  pAcl->AclSize = WORD(nAclLength & ~3u);
  pAcl->AceCount = 0;
  pAcl->Sbz2 = 0;
  return TRUE;
}

BOOL WINAPI IsValidAcl(PACL pAcl) { return ValidAcl(pAcl); }

BOOL WINAPI AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
  return AddAce(pAcl, dwAceRevision, ACCESS_ALLOWED_ACE_TYPE, 0, AccessMask, pSid);
}

BOOL WINAPI AddAccessAllowedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask, PSID pSid) {
  return AddAce(pAcl, dwAceRevision, ACCESS_ALLOWED_ACE_TYPE, AceFlags, AccessMask, pSid);
}

BOOL WINAPI AddAccessDeniedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
  return AddAce(pAcl, dwAceRevision, ACCESS_DENIED_ACE_TYPE, 0, AccessMask, pSid);
}

BOOL WINAPI GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce) {
  if (!ValidAcl(pAcl) || !pAce || dwAceIndex >= pAcl->AceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BYTE* at = reinterpret_cast<BYTE*>(pAcl) + sizeof(ACL);
  for (DWORD i = 0; i < dwAceIndex; ++i) {
    ACE_HEADER header;
    std::memcpy(&header, at, sizeof header);
    at += header.AceSize;
  }
  *pAce = at;
  return TRUE;
}

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  if (!pSecurityDescriptor || dwRevision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(pSecurityDescriptor ? ERROR_UNKNOWN_REVISION : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(pSecurityDescriptor, 0, sizeof(SECURITY_DESCRIPTOR));
  static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  Parts parts;
  if (CheckedParts(pSecurityDescriptor, &parts)) return TRUE;
  SetLastError(ERROR_INVALID_SECURITY_DESCR);
  return FALSE;
}

namespace {
// The setters work on the absolute form only, as on Windows.
SECURITY_DESCRIPTOR* Absolute(PSECURITY_DESCRIPTOR sd) {
  if (!ValidDescriptor(sd)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return nullptr;
  }
  if (SelfRelative(sd)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return nullptr;
  }
  return static_cast<SECURITY_DESCRIPTOR*>(sd);
}
}  // namespace

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                                      BOOL bDaclDefaulted) {
  SECURITY_DESCRIPTOR* d = Absolute(pSecurityDescriptor);
  if (!d) return FALSE;
  d->Control &= ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
  d->Dacl = nullptr;
  if (bDaclPresent) {
    d->Control |= SE_DACL_PRESENT;
    d->Dacl = pDacl;
    if (bDaclDefaulted) d->Control |= SE_DACL_DEFAULTED;
  }
  return TRUE;
}

BOOL WINAPI SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pGroup, BOOL bGroupDefaulted) {
  SECURITY_DESCRIPTOR* d = Absolute(pSecurityDescriptor);
  if (!d) return FALSE;
  d->Group = pGroup;
  d->Control = SECURITY_DESCRIPTOR_CONTROL((d->Control & ~SE_GROUP_DEFAULTED) | (bGroupDefaulted ? SE_GROUP_DEFAULTED : 0));
  return TRUE;
}

BOOL WINAPI SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pOwner, BOOL bOwnerDefaulted) {
  SECURITY_DESCRIPTOR* d = Absolute(pSecurityDescriptor);
  if (!d) return FALSE;
  d->Owner = pOwner;
  d->Control = SECURITY_DESCRIPTOR_CONTROL((d->Control & ~SE_OWNER_DEFAULTED) | (bOwnerDefaulted ? SE_OWNER_DEFAULTED : 0));
  return TRUE;
}

BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL* pDacl,
                                      LPBOOL lpbDaclDefaulted) {
  if (!ValidDescriptor(pSecurityDescriptor) || !lpbDaclPresent || !pDacl || !lpbDaclDefaulted) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Parts parts;
  if (!PartsOf(pSecurityDescriptor, &parts)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  *lpbDaclPresent = (parts.control & SE_DACL_PRESENT) != 0;
  *pDacl = const_cast<PACL>(parts.dacl);
  *lpbDaclDefaulted = (parts.control & SE_DACL_DEFAULTED) != 0;
  return TRUE;
}

BOOL WINAPI GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pGroup,
                                       LPBOOL lpbGroupDefaulted) {
  if (!ValidDescriptor(pSecurityDescriptor) || !pGroup || !lpbGroupDefaulted) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Parts parts;
  if (!PartsOf(pSecurityDescriptor, &parts)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  *pGroup = const_cast<SID*>(parts.group);
  *lpbGroupDefaulted = (parts.control & SE_GROUP_DEFAULTED) != 0;
  return TRUE;
}

BOOL WINAPI GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pOwner,
                                       LPBOOL lpbOwnerDefaulted) {
  if (!ValidDescriptor(pSecurityDescriptor) || !pOwner || !lpbOwnerDefaulted) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Parts parts;
  if (!PartsOf(pSecurityDescriptor, &parts)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  *pOwner = const_cast<SID*>(parts.owner);
  *lpbOwnerDefaulted = (parts.control & SE_OWNER_DEFAULTED) != 0;
  return TRUE;
}

BOOL WINAPI GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                         PSECURITY_DESCRIPTOR_CONTROL pControl, LPDWORD lpdwRevision) {
  if (!ValidDescriptor(pSecurityDescriptor) || !pControl || !lpdwRevision) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pControl = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(pSecurityDescriptor)->Control;
  *lpdwRevision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  Parts parts;
  if (!CheckedParts(pSecurityDescriptor, &parts)) return 0;
  return SerialisedLength(parts);
}

BOOL WINAPI MakeSelfRelativeSD(PSECURITY_DESCRIPTOR pAbsoluteSecurityDescriptor,
                               PSECURITY_DESCRIPTOR pSelfRelativeSecurityDescriptor, LPDWORD lpdwBufferLength) {
  if (!lpdwBufferLength || !ValidDescriptor(pAbsoluteSecurityDescriptor)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (SelfRelative(pAbsoluteSecurityDescriptor)) {
    SetLastError(ERROR_BAD_DESCRIPTOR_FORMAT);
    return FALSE;
  }
  Parts parts;
  if (!CheckedParts(pAbsoluteSecurityDescriptor, &parts)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  std::vector<BYTE> bytes = Serialise(parts);
  if (!pSelfRelativeSecurityDescriptor || *lpdwBufferLength < bytes.size()) {
    *lpdwBufferLength = DWORD(bytes.size());
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(pSelfRelativeSecurityDescriptor, bytes.data(), bytes.size());
  *lpdwBufferLength = DWORD(bytes.size());
  return TRUE;
}

BOOL WINAPI GetKernelObjectSecurity(HANDLE Handle, SECURITY_INFORMATION RequestedInformation,
                                    PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,
                                    LPDWORD lpnLengthNeeded) {
  if (!lpnLengthNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<BYTE> kept;
  if (!zrkv::NamedObjectSecurity(Handle, &kept)) return FALSE;
  return CopyAskedParts(kept, RequestedInformation, pSecurityDescriptor, nLength, lpnLengthNeeded);
}

BOOL WINAPI SetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION SecurityInformation,
                             PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  if (!pSecurityDescriptor || !ValidDescriptor(pSecurityDescriptor)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  std::u16string key;
  if (!FileKey(lpFileName, &key)) return FALSE;
  Parts given;
  if (!CheckedParts(pSecurityDescriptor, &given)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(g_fileSecurityLock);
  std::vector<BYTE> old = g_fileSecurity[key];
  if (old.empty()) old = zrkv::DefaultDescriptor();
  const Parts kept = PartsOf(old);
  // The access checks of the descriptor's own parts: the DACL needs WRITE_DAC, the owner and
  // group WRITE_OWNER or the take-ownership privilege, and an owner the process does not stand
  // in needs the restore privilege.
  const DWORD rights = DescriptorRights(kept);
  const bool changesOwner = SecurityInformation & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION);
  if (((SecurityInformation & DACL_SECURITY_INFORMATION) && !(rights & WRITE_DAC)) ||
      (changesOwner && !(rights & WRITE_OWNER) && !PrivilegeEnabled(kTakeOwnershipLuid)) ||
      ((SecurityInformation & OWNER_SECURITY_INFORMATION) && given.owner && !HeldSid(given.owner) &&
       !PrivilegeEnabled(kRestoreLuid))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Parts merged = kept;
  merged.control = SECURITY_DESCRIPTOR_CONTROL(kept.control & ~(SE_DACL_PRESENT | SE_SACL_PRESENT));
  if (kept.dacl || (kept.control & SE_DACL_PRESENT)) merged.control |= SE_DACL_PRESENT;
  if (SecurityInformation & OWNER_SECURITY_INFORMATION) merged.owner = given.owner;
  if (SecurityInformation & GROUP_SECURITY_INFORMATION) merged.group = given.group;
  if (SecurityInformation & SACL_SECURITY_INFORMATION) merged.sacl = given.sacl;
  if (SecurityInformation & DACL_SECURITY_INFORMATION) {
    merged.dacl = given.dacl;
    merged.control = SECURITY_DESCRIPTOR_CONTROL((merged.control & ~SE_DACL_PRESENT) |
                                                 (given.control & SE_DACL_PRESENT));
  }
  g_fileSecurity[key] = Serialise(merged);
  return TRUE;
}

BOOL WINAPI GetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION RequestedInformation,
                             PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,
                             LPDWORD lpnLengthNeeded) {
  if (!lpnLengthNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string key;
  if (!FileKey(lpFileName, &key)) return FALSE;
  std::vector<BYTE> kept;
  {
    std::lock_guard<std::mutex> lock(g_fileSecurityLock);
    auto found = g_fileSecurity.find(key);
    if (found != g_fileSecurity.end()) kept = found->second;
  }
  return CopyAskedParts(kept, RequestedInformation, pSecurityDescriptor, nLength, lpnLengthNeeded);
}

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
  if (!TokenHandle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *TokenHandle = nullptr;
  if (ProcessHandle != GetCurrentProcess()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto token = std::make_shared<zrkv::TokenObject>();
  token->access = DesiredAccess;
  token->user = zrkv::SystemUserName();
  HANDLE handle = zrkv::InsertHandle(token);
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *TokenHandle = handle;
  return TRUE;
}

BOOL WINAPI LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid) {
  if (!lpName || !lpLuid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (lpSystemName && lpSystemName[0]) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  for (const Privilege& privilege : kPrivileges) {
    if (lstrcmpiW(privilege.name, lpName) == 0) {
      lpLuid->LowPart = privilege.luid;
      lpLuid->HighPart = 0;
      return TRUE;
    }
  }
  SetLastError(ERROR_NO_SUCH_PRIVILEGE);
  return FALSE;
}

BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                                  DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
  std::shared_ptr<zrkv::KernelObject> object = zrkv::ReferenceHandle(TokenHandle);
  auto* token = dynamic_cast<zrkv::TokenObject*>(object.get());
  if (!token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((token->access & TOKEN_ADJUST_PRIVILEGES) == 0 ||
      (PreviousState && (token->access & TOKEN_QUERY) == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!DisableAllPrivileges && !NewState) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(g_privilegeLock);
  // The changes to make: every privilege of the token, or those of NewState it holds.
  std::vector<std::pair<DWORD, DWORD>> changes;  // LUID, new attributes
  bool allAssigned = true;
  if (DisableAllPrivileges) {
    for (const Privilege& privilege : kPrivileges) changes.emplace_back(privilege.luid, 0);
  } else {
    for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& entry = NewState->Privileges[i];
      if (entry.Luid.HighPart != 0 || !KnownPrivilege(entry.Luid.LowPart)) {
        allAssigned = false;
        continue;
      }
      changes.emplace_back(entry.Luid.LowPart, entry.Attributes & SE_PRIVILEGE_ENABLED);
    }
  }
  // The previous state of the privileges whose state changes, as Windows reports it.
  std::vector<LUID_AND_ATTRIBUTES> previous;
  for (const auto& change : changes) {
    const DWORD before = g_enabledPrivileges.count(change.first) ? SE_PRIVILEGE_ENABLED : 0;
    if (before != change.second) previous.push_back({{change.first, 0}, before});
  }
  if (PreviousState || ReturnLength) {
    const DWORD needed = DWORD(sizeof(DWORD) + std::max<size_t>(previous.size(), 1) * sizeof(LUID_AND_ATTRIBUTES));
    if (ReturnLength) *ReturnLength = needed;
    if (PreviousState) {
      if (BufferLength < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      PreviousState->PrivilegeCount = DWORD(previous.size());
      for (size_t i = 0; i < previous.size(); ++i) PreviousState->Privileges[i] = previous[i];
    }
  }
  for (const auto& change : changes) {
    if (change.second)
      g_enabledPrivileges.insert(change.first);
    else
      g_enabledPrivileges.erase(change.first);
  }
  // Success, with ERROR_NOT_ALL_ASSIGNED telling of privileges the token does not hold.
  SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

ZRKV_END_API
