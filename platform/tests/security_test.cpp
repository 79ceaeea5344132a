// SIDs, ACLs and descriptors in their binary forms, and the descriptor a named object keeps.
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zrkv/system.h>

#include "temp_root.h"

namespace {

// Holds a SID made by AllocateAndInitializeSid for as long as the object lives; the destructor
// hands it to FreeSid. Keep objects in place: a copy would hold the same pointer and free it a
// second time. A descriptor that points at sid needs this object to outlive it.
struct Sid {
  PSID sid = nullptr;
  // count says how many sub-authorities the SID gets, taken from a and then b, so a count of 1
  // leaves b unused.
  Sid(SID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD a, DWORD b = 0) {
    EXPECT_TRUE(AllocateAndInitializeSid(&authority, count, a, b, 0, 0, 0, 0, 0, 0, &sid));
  }
  ~Sid() { FreeSid(sid); }
};

TEST(Security, SidsAndAclsHaveTheirWindowsBytes) {
  Sid world(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID);
  Sid admins(SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
  // A SID takes 8 bytes plus 4 for each sub-authority: 8 + 4 = 12 for world, 8 + 2 * 4 = 16 for
  // admins. The ASSERT also keeps the memcmp below inside the SID.
  ASSERT_EQ(GetLengthSid(world.sid), 12u);
  ASSERT_EQ(GetLengthSid(admins.sid), 16u);
  // Revision 1, one sub-authority, then six authority bytes with the highest first, so the value 1
  // stands last; the sub-authority after them is a little-endian DWORD, here 0.
  const BYTE worldBytes[12] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(world.sid, worldBytes, 12), 0);
  EXPECT_FALSE(EqualSid(world.sid, admins.sid));

  // An ACL sized exactly for its two entries takes both and refuses a third.
  DWORD size = sizeof(ACL) + 2 * (8 + GetLengthSid(world.sid));
  // size is 8 + 2 * (8 + 12) = 48. The 8 inside the brackets is the ACE header and the access
  // mask; SidStart is not counted there, as it is already the first DWORD of the SID.
  std::vector<BYTE> buffer(size);
  auto* acl = reinterpret_cast<PACL>(buffer.data());
  ASSERT_TRUE(InitializeAcl(acl, size, ACL_REVISION));
  ASSERT_TRUE(AddAccessDeniedAce(acl, ACL_REVISION, WRITE_DAC | WRITE_OWNER, world.sid));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, world.sid));
  // The two entries end at 8 + 20 + 20 = 48, so no byte is left for this one. The comparison
  // further down also shows that the refused call left AceCount at 2.
  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ, world.sid));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALLOTTED_SPACE_EXCEEDED));
  // Multi-byte fields are little-endian. WRITE_DAC | WRITE_OWNER is 0x000C0000 and gives 0, 0,
  // 0x0C, 0, while GENERIC_ALL, 0x10000000, gives 0, 0, 0, 0x10. Entries stand in the order they
  // were added, type 1 for denied and type 0 for allowed.
  const BYTE expected[] = {2, 0, 48, 0, 2, 0, 0, 0,                                     // header
                           1, 0, 20, 0, 0, 0, 0x0C, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,  // denied
                           0, 0, 20, 0, 0, 0, 0, 0x10, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  ASSERT_EQ(sizeof expected, size_t(size));
  EXPECT_EQ(std::memcmp(buffer.data(), expected, size), 0);

  // A count that lies about the entries makes the ACL invalid rather than read past it.
  acl->AceCount = 3;
  EXPECT_FALSE(IsValidAcl(acl));
}

// Gives a mutex and a file mapping the same absolute descriptor and reads it back. What comes back
// is one self-relative block, so the pointers taken from it are valid just while that buffer
// lives.
TEST(Security, NamedObjectsKeepTheirDescriptorReadableBack) {
  zrkv_test::TempSystemRoot root;
  Sid world(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID);
  DWORD aclSize = sizeof(ACL) + 8 + GetLengthSid(world.sid);
  std::vector<BYTE> aclBytes(aclSize);
  auto* acl = reinterpret_cast<PACL>(aclBytes.data());
  ASSERT_TRUE(InitializeAcl(acl, aclSize, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ | GENERIC_WRITE, world.sid));
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  // The descriptor keeps pointers to the ACL and the SID instead of copying them, so aclBytes and
  // world must stay alive until the last call that takes sa.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorGroup(&sd, world.sid, FALSE));
  DWORD length = 0;
  EXPECT_FALSE(MakeSelfRelativeSD(&sd, nullptr, &length));
  // Packed into one block: 20 bytes of header, 12 for the group SID and 8 + 8 + 12 = 28 for the
  // ACL, 60 in all. No owner or SACL was set, so they add nothing.
  EXPECT_EQ(length, 20u + 12u + aclSize);
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};

  HANDLE mutex = CreateMutexA(&sa, FALSE, "SecurityTestMutex");
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 64, "Global\\SecurityTestMap");
  ASSERT_TRUE(mutex && mapping);
  // The second handle is opened by name with SYNCHRONIZE alone and must still show the descriptor
  // given at creation: it belongs to the object, not to the handle.
  for (HANDLE object : {mutex, OpenMutexA(SYNCHRONIZE, FALSE, "SecurityTestMutex"), mapping}) {
    const SECURITY_INFORMATION asked = DACL_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
    DWORD needed = 0;
    EXPECT_FALSE(GetKernelObjectSecurity(object, asked, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> back(needed);
    ASSERT_TRUE(GetKernelObjectSecurity(object, asked, back.data(), DWORD(back.size()), &needed));
    BOOL present = FALSE, defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(back.data(), &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl);
    ASSERT_EQ(dacl->AceCount, 1);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<LPVOID*>(&ace)));
    // The generic bits come back as they were stored, not mapped to the rights of a mutex or a
    // mapping.
    EXPECT_EQ(ace->Mask, DWORD(GENERIC_READ | GENERIC_WRITE));
    EXPECT_TRUE(EqualSid(&ace->SidStart, world.sid));
    PSID group = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorGroup(back.data(), &group, &defaulted));
    EXPECT_TRUE(group && EqualSid(group, world.sid));
    // Closes just the handle opened in the list. mutex and mapping are closed at the end of the
    // test.
    if (object != mutex && object != mapping) CloseHandle(object);
  }
  // Made without a descriptor: no DACL.
  HANDLE plain = CreateMutexA(nullptr, FALSE, "SecurityTestPlain");
  std::vector<BYTE> back(64);
  DWORD needed = 0;
  ASSERT_TRUE(GetKernelObjectSecurity(plain, DACL_SECURITY_INFORMATION, back.data(), 64, &needed));
  // present starts as TRUE so that the FALSE checked below must have been written by the call. A
  // DACL that is present but null would give TRUE here.
  BOOL present = TRUE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(back.data(), &present, &dacl, &defaulted));
  EXPECT_FALSE(present);
  CloseHandle(plain);
  CloseHandle(mutex);
  CloseHandle(mapping);
}

// Self-relative descriptors whose offsets or sizes reach outside their bytes: each is refused
// everywhere a caller's descriptor is taken, and nothing behind it is read.
TEST(Security, SelfRelativeDescriptorsAreCheckedAgainstTheirLength) {
  zrkv_test::TempSystemRoot root;
  root.WriteFile("C/data.ini", "x");
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  };
  // Builds the 20-byte header alone: revision at 0, control at 2, owner at 4, group at 8, DACL at
  // 16. The SACL offset at 12 stays 0, and a zero offset means that the part is absent.
  // SE_SELF_RELATIVE is added here, since it makes these fields offsets instead of pointers.
  auto header = [](WORD control, DWORD owner, DWORD group, DWORD dacl) {
    std::vector<BYTE> b(20);
    b[0] = SECURITY_DESCRIPTOR_REVISION;
    control |= SE_SELF_RELATIVE;
    std::memcpy(&b[2], &control, 2);
    std::memcpy(&b[4], &owner, 4);
    std::memcpy(&b[8], &group, 4);
    std::memcpy(&b[16], &dacl, 4);
    return b;
  };
  // The order matters: entries 0 and 5 are used again by index after the loops.
  const Case cases[] = {
      {"owner far outside", header(0, 0x7FFFFFF0, 0, 0)},
      {"owner inside the header", header(0, 4, 0, 0)},
      {"owner off a DWORD boundary",
       [&] {
         // The filler byte 0 puts a well-formed 12-byte SID exactly at offset 21, and the block
         // ends with it at 33. That leaves the alignment as the one thing to refuse.
         std::vector<BYTE> b = header(0, 21, 0, 0);
         b.insert(b.end(), {0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0});
         return b;
       }()},
      {"group just past the end", header(0, 0, 20, 0)},
      {"owner's sub-authorities past the end",
       [&] {
         // The offset 20 goes into the group field. The SID found there has a sub-authority count
         // of 5 and so needs 8 + 5 * 4 = 28 bytes, but the block ends after 12.
         std::vector<BYTE> b = header(0, 0, 20, 0);
         b.insert(b.end(), {1, 5, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0});  // claims 28 bytes, has 12
         return b;
       }()},
      {"DACL claims more than is there",
       [&] {
         // AclSize is stored as 0xFC, 0xFF, which is 65532. The 8-byte ACL header itself is all
         // there, so the size field has to be held against the block's length to find the case.
         std::vector<BYTE> b = header(SE_DACL_PRESENT, 0, 0, 20);
         b.insert(b.end(), {ACL_REVISION, 0, 0xFC, 0xFF, 0, 0, 0, 0});  // AclSize 0xFFFC in 28 bytes
         return b;
       }()},
  };
  // The blocks a self-relative descriptor is usually made in, whose length the layer knows.
  struct Memory {
    const char* what;
    BYTE* (*make)(size_t size);
    void (*free)(BYTE* sd);
  };
  // Static, because the functions in memories are plain pointers: their lambdas cannot capture,
  // but they may name a static local.
  static HANDLE privateHeap = HeapCreate(0, 0, 0);
  ASSERT_TRUE(privateHeap);
  const Memory memories[] = {
      {"fixed local memory", [](size_t n) { return static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, n)); },
       [](BYTE* sd) { LocalFree(sd); }},
      {"locked movable global memory",
       [](size_t n) { return static_cast<BYTE*>(GlobalLock(GlobalAlloc(GMEM_MOVEABLE, n))); },
       [](BYTE* sd) {
         HGLOBAL block = GlobalHandle(sd);
         GlobalUnlock(block);
         GlobalFree(block);
       }},
      {"the process heap", [](size_t n) { return static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, n)); },
       [](BYTE* sd) { HeapFree(GetProcessHeap(), 0, sd); }},
      {"a private heap", [](size_t n) { return static_cast<BYTE*>(HeapAlloc(privateHeap, 0, n)); },
       [](BYTE* sd) { HeapFree(privateHeap, 0, sd); }},
  };
  HWINSTA station = GetProcessWindowStation();
  for (const Memory& memory : memories) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " in " + memory.what);
      // Asks for exactly as many bytes as the case has, so that the length known for the block
      // ends where the bytes end.
      BYTE* sd = memory.make(c.bytes.size());
      ASSERT_TRUE(sd);
      std::memcpy(sd, c.bytes.data(), c.bytes.size());
      SetLastError(0);
      EXPECT_FALSE(IsValidSecurityDescriptor(sd));
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_SECURITY_DESCR));
      EXPECT_EQ(GetSecurityDescriptorLength(sd), 0u);
      SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
      HANDLE mutex = CreateMutexW(&sa, FALSE, u"SecurityTestBadDescriptor");
      EXPECT_EQ(mutex, nullptr);
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_SECURITY_DESCR));
      if (mutex) CloseHandle(mutex);
      // The file exists, so the refusal is about the descriptor. DACL and owner are asked for, yet
      // the cases with a bad group must fail as well: the whole descriptor is checked, not just
      // the parts to be set.
      EXPECT_FALSE(SetFileSecurityW(u"C:\\data.ini", DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, sd));
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_SECURITY_DESCR));
      SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION;
      EXPECT_FALSE(SetUserObjectSecurity(station, &info, sd));
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_SECURITY_DESCR));
      memory.free(sd);
    }
  }
  HeapDestroy(privateHeap);
  // Memory the layer did not hand out has no length to hold a descriptor to: the DACL's size is
  // taken as it says, as Windows takes it, but nothing past the ACL's entries is read (the
  // sanitizer sees every byte of this 28-byte block), and it is too large for an object to keep.
  {
    const std::vector<BYTE>& bytes = cases[5].bytes;
    ASSERT_EQ(bytes.size(), 28u);
    std::unique_ptr<BYTE[]> sd(new BYTE[bytes.size()]);
    std::memcpy(sd.get(), bytes.data(), bytes.size());
    EXPECT_TRUE(IsValidSecurityDescriptor(sd.get()));
    EXPECT_EQ(GetSecurityDescriptorLength(sd.get()), 20u + 0xFFFC);
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    EXPECT_EQ(CreateMutexW(&sa, FALSE, u"SecurityTestHugeDacl"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  }
  // An offset no descriptor can reach is refused whatever memory holds it.
  std::vector<BYTE> far = cases[0].bytes;
  EXPECT_FALSE(IsValidSecurityDescriptor(far.data()));

  // The same shapes with their bytes all there are valid and keep their length.
  Sid world(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID);
  // The owner SID fills bytes 20 to 31 and the DACL starts at 32, on a DWORD boundary; its 8
  // bytes, a header without entries, end the block at 40.
  std::vector<BYTE> good = header(SE_DACL_PRESENT, 20, 0, 32);
  good.insert(good.end(), static_cast<BYTE*>(world.sid), static_cast<BYTE*>(world.sid) + 12);
  good.insert(good.end(), {ACL_REVISION, 0, 8, 0, 0, 0, 0, 0});
  auto* sd = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, good.size()));
  std::memcpy(sd, good.data(), good.size());
  EXPECT_TRUE(IsValidSecurityDescriptor(sd));
  EXPECT_EQ(GetSecurityDescriptorLength(sd), DWORD(good.size()));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE mutex = CreateMutexW(&sa, FALSE, u"SecurityTestGoodDescriptor");
  EXPECT_NE(mutex, nullptr);
  CloseHandle(mutex);
  LocalFree(sd);
}

// Follows one file's descriptor through two partial writes. The SECURITY_INFORMATION bits, not the
// contents of sd, decide which parts a call replaces; the others stay as they were.
TEST(Security, FileDescriptorsAreKeptPerFileAndMergedByWhatIsSet) {
  zrkv_test::TempSystemRoot root;
  root.WriteFile("C/data.ini", "x");
  Sid users(SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS);
  Sid admins(SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
  DWORD aclSize = sizeof(ACL) + 8 + GetLengthSid(users.sid);
  std::vector<BYTE> aclBytes(aclSize);
  auto* acl = reinterpret_cast<PACL>(aclBytes.data());
  ASSERT_TRUE(InitializeAcl(acl, aclSize, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ | GENERIC_WRITE, users.sid));

  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, admins.sid, FALSE));
  // Only the DACL is set; the owner of the same descriptor is not taken.
  ASSERT_TRUE(SetFileSecurityW(u"C:\\data.ini", DACL_SECURITY_INFORMATION, &sd));

  // Reads in two steps, size first and contents second, and returns the block by value. Pointers
  // taken from it point into that vector.
  auto read = [](const char16_t* name, SECURITY_INFORMATION info) {
    DWORD needed = 0;
    EXPECT_FALSE(GetFileSecurityW(name, info, nullptr, 0, &needed));
    std::vector<BYTE> out(needed);
    EXPECT_TRUE(GetFileSecurityW(name, info, out.data(), needed, &needed));
    return out;
  };
  std::vector<BYTE> got = read(u"c:\\DATA.INI", DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(got.data(), &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl);
  EXPECT_EQ(dacl->AclSize, aclSize);
  EXPECT_EQ(std::memcmp(dacl, acl, aclSize), 0);
  ASSERT_TRUE(GetSecurityDescriptorOwner(got.data(), &owner, &defaulted));
  EXPECT_EQ(owner, nullptr);

  // The owner set afterwards joins the DACL already kept.
  ASSERT_TRUE(SetFileSecurityW(u"C:\\data.ini", OWNER_SECURITY_INFORMATION, &sd));
  // Replaces the block that dacl and owner point into, so both are fetched again below before they
  // are used.
  got = read(u"C:\\data.ini", DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION);
  ASSERT_TRUE(GetSecurityDescriptorOwner(got.data(), &owner, &defaulted));
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(EqualSid(owner, admins.sid));
  ASSERT_TRUE(GetSecurityDescriptorDacl(got.data(), &present, &dacl, &defaulted));
  EXPECT_TRUE(present && dacl);

  // A missing file and a malformed descriptor are refused.
  EXPECT_FALSE(SetFileSecurityW(u"C:\\missing.ini", DACL_SECURITY_INFORMATION, &sd));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  BYTE junk[20] = {7};
  EXPECT_FALSE(SetFileSecurityW(u"C:\\data.ini", DACL_SECURITY_INFORMATION, junk));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_SECURITY_DESCR));
}

// A file owned by someone else whose DACL gives the process no right over it: its DACL and owner
// are refused until ownership is taken with the privilege; giving it away needs the restore
// privilege, and a standard user cannot make Administrators its owner.
TEST(Security, FileDescriptorsRefuseWhatTheOwnerAndDaclDoNotAllow) {
  zrkv_test::TempSystemRoot root;
  root.WriteFile("C/data.ini", "x");
  Sid users(SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS);
  Sid admins(SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
  Sid other(SECURITY_NT_AUTHORITY, 2, 21, 1001);
  std::vector<BYTE> aclBytes(64);
  auto* readOnly = reinterpret_cast<PACL>(aclBytes.data());
  ASSERT_TRUE(InitializeAcl(readOnly, DWORD(aclBytes.size()), ACL_REVISION));
  // Read access alone: neither WRITE_DAC nor WRITE_OWNER, which the later calls would need.
  ASSERT_TRUE(AddAccessAllowedAce(readOnly, ACL_REVISION, GENERIC_READ, users.sid));
  SECURITY_DESCRIPTOR foreign;
  ASSERT_TRUE(InitializeSecurityDescriptor(&foreign, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&foreign, TRUE, readOnly, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&foreign, other.sid, FALSE));

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  // Turns one privilege of the process token on or off. The LUID starts as zero and is filled in
  // by the lookup. An ASSERT in here leaves the lambda, not the test.
  auto privilege = [&](const char16_t* name, bool on) {
    TOKEN_PRIVILEGES p{1, {{{0, 0}, on ? DWORD(SE_PRIVILEGE_ENABLED) : 0u}}};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, name, &p.Privileges[0].Luid));
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr));
  };
  EXPECT_FALSE(SetFileSecurityW(u"C:\\data.ini", OWNER_SECURITY_INFORMATION, &foreign));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << "an owner the process is not needs the restore privilege";
  privilege(SE_RESTORE_NAME, true);
  ASSERT_TRUE(SetFileSecurityW(u"C:\\data.ini", OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &foreign))
      << GetLastError();
  // Off again, so that the refusals below rest on the file's owner and DACL alone.
  privilege(SE_RESTORE_NAME, false);

  SECURITY_DESCRIPTOR mine;
  ASSERT_TRUE(InitializeSecurityDescriptor(&mine, SECURITY_DESCRIPTOR_REVISION));
  // Present but null: a DACL that grants everyone full access.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&mine, TRUE, nullptr, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&mine, admins.sid, FALSE));
  EXPECT_FALSE(SetFileSecurityW(u"C:\\data.ini", DACL_SECURITY_INFORMATION, &mine));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetFileSecurityW(u"C:\\data.ini", OWNER_SECURITY_INFORMATION, &mine));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

  // The privilege stands in for the missing WRITE_OWNER, but the new owner must still be one that
  // the process can be. The same call therefore fails as a standard user and succeeds as an
  // administrator.
  privilege(SE_TAKE_OWNERSHIP_NAME, true);
  ZrkvSetPrinterAdministrator(FALSE);
  EXPECT_FALSE(SetFileSecurityW(u"C:\\data.ini", OWNER_SECURITY_INFORMATION, &mine))
      << "a standard user does not stand in for Administrators";
  ZrkvSetPrinterAdministrator(TRUE);
  EXPECT_TRUE(SetFileSecurityW(u"C:\\data.ini", OWNER_SECURITY_INFORMATION, &mine));
  // Off before the DACL is written, so that this last write rests on ownership alone.
  privilege(SE_TAKE_OWNERSHIP_NAME, false);
  // The owner now: its DACL may be rewritten.
  EXPECT_TRUE(SetFileSecurityW(u"C:\\data.ini", DACL_SECURITY_INFORMATION, &mine));
  CloseHandle(token);
}

TEST(Security, TokenPrivilegesAreEnabledAndPutBack) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  LUID luid{};
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"setakeownershipprivilege", &luid));
  EXPECT_EQ(luid.LowPart, 9u);
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeMadeUpPrivilege", &luid));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_SUCH_PRIVILEGE));
  LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &luid);

  TOKEN_PRIVILEGES enable{1, {{luid, SE_PRIVILEGE_ENABLED}}}, previous{}, again{};
  DWORD size = 0;
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, sizeof previous, &previous, &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(previous.PrivilegeCount, 1u);
  EXPECT_EQ(previous.Privileges[0].Attributes, 0u) << "disabled before";
  // Enabled now: enabling again changes nothing, so nothing is reported as changed.
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, sizeof again, &again, &size));
  // The returned state lists just the privileges that a call changed, so passing it back undoes
  // that call and nothing more.
  EXPECT_EQ(again.PrivilegeCount, 0u);
  // Putting the previous state back disables it.
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr));
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, sizeof again, &again, &size));
  EXPECT_EQ(again.PrivilegeCount, 1u);
  // TRUE disables all privileges of the token and ignores the list, so nothing enabled here is
  // left on for later tests in the process.
  AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr);

  // A privilege the token does not hold is reported, the call still succeeds.
  TOKEN_PRIVILEGES unknown{1, {{{4242, 0}, SE_PRIVILEGE_ENABLED}}};
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &unknown, 0, nullptr, nullptr));
  // The return value alone cannot show this: TRUE together with ERROR_NOT_ALL_ASSIGNED means that
  // the privilege was not set.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ALL_ASSIGNED));
  CloseHandle(token);

  // Without TOKEN_ADJUST_PRIVILEGES the token cannot be changed; a closed handle is refused.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &enable, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseHandle(token);
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &enable, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

}  // namespace
