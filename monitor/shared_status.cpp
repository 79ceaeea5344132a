// The port's shared status block, its mutex, and the registry writer thread through which the
// monitor stores the values that other programs read.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "port_context.h"

namespace zrdmn {

// One write handed to the writer thread. It owns copies of its texts and data, so that a poster
// that stops waiting can leave it to the thread.
struct RegistryWriteRequest {
  HKEY root;
  // Path, value name and data point into the memory right behind this structure, so a single free
  // releases them all.
  const char* path;
  DWORD options;
  REGSAM access;
  // Null asks only for the key to be created; no value is set.
  const char* valueName;
  DWORD type;
  const BYTE* data;
  DWORD size;
  // Holds 1 for success and 0 for failure, not a Win32 error code.
  LONG result;
  // Poster and thread each swap in their own mark when they let go of the request. The one that
  // finds the other's mark already there knows it is last and frees the memory.
  std::atomic<int> state;  // kPosted, kDone, kAbandoned
};

// A mailbox for one request at a time. The poster fills it and signals requestEvent; the thread
// empties it and signals doneEvent.
struct RegistryWriter {
  HANDLE thread;
  DWORD threadId;
  HANDLE requestEvent;
  HANDLE stopEvent;
  HANDLE doneEvent;  // signalled when a request has been carried out
  RegistryWriteRequest* current;
  // Set to 1 by the poster and swapped to 0 by the thread, so one request is carried out only
  // once.
  std::atomic<LONG> pending;
  std::atomic<LONG> result;
  // Raised by the poster and lowered by the thread alone. It therefore stays up after a poster has
  // stopped waiting, and further posts are refused until the thread is through.
  std::atomic<LONG> busy;
  std::atomic<bool> stopping;
};

namespace {

enum : int { kPosted = 0, kDone = 1, kAbandoned = 2 };

// Access granted on the block to both SYSTEM and interactive users.
constexpr DWORD kBlockAccess = GENERIC_READ | GENERIC_WRITE;

template <class... Args>
bool Format(char* out, DWORD size, const char* format, Args... args) {
  int n = snprintf(out, size, format, args...);
  return n >= 0 && DWORD(n) < size;
}

// The request was built by placement new in GlobalAlloc memory, so its destructor is called by
// hand before the block is freed.
void FreeRequest(RegistryWriteRequest* request) {
  request->~RegistryWriteRequest();
  GlobalFree(request);
}

DWORD WINAPI RegistryWriterThread(LPVOID parameter) {
  auto* writer = static_cast<RegistryWriter*>(parameter);
  for (;;) {
    // When both events are set the wait reports the lower index, so a stop goes ahead of a waiting
    // request. StopRegistryWriter then deals with what is left in the slot.
    HANDLE events[2] = {writer->stopEvent, writer->requestEvent};
    DWORD wait = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_OBJECT_0 + 1) break;
    if (wait == WAIT_OBJECT_0 && writer->stopping.load()) break;
    RegistryWriteRequest* request = writer->current;
    if (!request || writer->pending.exchange(0) != 1) continue;
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise, including missing parents.
    LONG ok = RegCreateKeyExA(request->root, request->path, 0, nullptr, request->options, request->access, nullptr,
                              &key, nullptr) == ERROR_SUCCESS;
    if (ok) {
      if (request->valueName)
        ok = RegSetValueExA(key, request->valueName, 0, request->type, request->data, request->size) ==
             ERROR_SUCCESS;
      RegCloseKey(key);
    }
    // Has to be stored before the state is swapped below, because from then on the poster may read
    // it and free the request.
    request->result = ok;
    writer->result = ok;
    writer->current = nullptr;
    // If the poster has already given up, nobody else will free the request. After this line the
    // thread must not touch it in either case.
    if (request->state.exchange(kDone) == kAbandoned) FreeRequest(request);
    // Lowered before the event is set, so that a woken poster can post its next write at once
    // without being refused as busy.
    writer->busy = 0;
    SetEvent(writer->doneEvent);
  }
  return 0;
}

void CloseIf(HANDLE handle) {
  if (handle) CloseHandle(handle);
}

// The descriptor comes from LocalAlloc by way of BuildSecurityDescriptor. Clearing the attributes
// afterwards lets the error paths and the release call this more than once.
void FreeBlockSecurity(PortContext* context) {
  if (context->sharedSecurity.lpSecurityDescriptor) LocalFree(context->sharedSecurity.lpSecurityDescriptor);
  context->sharedSecurity = SECURITY_ATTRIBUTES{};
}

// Called only by the process that created the block, while it holds the port mutex. The size
// stored here is what a later opener checks before it accepts the layout.
void InitialiseNewBlock(SharedPortStatus* block) {
  block->size = kSharedPortStatusSize;
  block->jobActive = 0;
  block->status = block->secondary = block->online = 0;
  std::memset(block->codeList, 0, sizeof block->codeList);
  block->codeCount = 0;
  std::memset(block->deviceId, 0, sizeof block->deviceId);
  std::memset(block->documentName, 0, sizeof block->documentName);
  std::memset(block->warningMode, 0, sizeof block->warningMode);
  block->posted = 0;
}

}  // namespace

// From NT 5.1 on the name lies in the global namespace, so processes in different sessions reach
// the same block. Trimming makes the ports "LPT1:" and "LPT1" share one name.
bool SharedBlockName(const PortContext* context, char* name, DWORD size) {
  const char* global = IsWindowsAtLeast(context, VER_PLATFORM_WIN32_NT, 5, 1, 0) ? "Global\\" : "";
  if (!Format(name, size, "%s%s_%s", global, kSharedBlockBaseName, context->portName)) return false;
  TrimPortName(name);
  return true;
}

bool PortMutexName(const PortContext* context, char* name, DWORD size) {
  if (!Format(name, size, "%s_%s", kPortMutexBaseName, context->portName)) return false;
  TrimPortName(name);
  return true;
}

// An abandoned mutex counts as locked: its owner ended without releasing it, and the wait has
// passed ownership to this thread. After false, which includes a time-out, the caller must not
// unlock.
bool LockPortMutex(HANDLE mutex) {
  if (!mutex) return false;
  DWORD wait = WaitForSingleObject(mutex, kPortMutexWaitMs);
  return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

// Must run on the thread that locked, since a Windows mutex belongs to a thread.
void UnlockPortMutex(HANDLE mutex) {
  if (mutex) ReleaseMutex(mutex);
}

// The three values are written within one block access, so they change together. If access is not
// gained the update is dropped and the caller is not told.
void StoreBlockStatus(PortContext* context, DWORD code, DWORD secondary, DWORD online) {
  SharedBlockAccess block(context);
  if (!block.ok()) return;
  block->status = code;
  block->secondary = secondary;
  block->online = online;
}

// Holding the mutex throughout keeps a second opener out until a new block has been filled in. On
// success the context holds both the mapping and the view, which ReleaseSharedPortStatus gives
// back.
int CreateSharedPortStatus(PortContext* context) {
  if (!LockPortMutex(context->portMutex)) return 0;
  int result = 0;
  char name[kSharedBlockNameBytes];
  PSECURITY_DESCRIPTOR descriptor = BuildPortObjectDescriptor(kBlockAccess);
  if (descriptor && SharedBlockName(context, name, sizeof name)) {
    context->sharedSecurity = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // The context owns the descriptor from here on; clearing the local keeps the cleanup at the
    // end from freeing it a second time.
    descriptor = nullptr;
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &context->sharedSecurity, PAGE_READWRITE, 0,
                                        kSharedPortStatusSize, name);
    // Read straight after the call, before another one can change the last error. An existing
    // block also yields a valid handle, and only this code tells the two apart.
    bool created = mapping && GetLastError() != ERROR_ALREADY_EXISTS;
    // Creating can be refused where plain write access to an existing block is still granted, so
    // opening is tried as well. The descriptor has no use then and is freed.
    if (!mapping) {
      FreeBlockSecurity(context);
      mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
    }
    if (mapping) {
      result = 1;
      context->sharedMapping = mapping;
      auto* block = static_cast<SharedPortStatus*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
      if (!block) {
        CloseHandle(mapping);
        context->sharedMapping = nullptr;
        FreeBlockSecurity(context);
        result = 0;
      } else if (created) {
        InitialiseNewBlock(block);
        context->shared = block;
      } else if (block->size == kSharedPortStatusSize) {
        // A block already in use keeps its status and job data; only the posted mark is reset.
        block->posted = 0;
        context->shared = block;
      } else {
        // Another size means another layout, so the block is let go without a write to it.
        UnmapViewOfFile(block);
        CloseHandle(mapping);
        context->sharedMapping = nullptr;
        FreeBlockSecurity(context);
        SetLastError(ERROR_INVALID_BLOCK_LENGTH);
        result = 0;
      }
    } else {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
  }
  if (descriptor) LocalFree(descriptor);
  UnlockPortMutex(context->portMutex);
  return result;
}

// The mapping handle shows whether there is anything to release. Cleanup goes on even when the
// lock times out, and only a lock that was gained is given back.
void ReleaseSharedPortStatus(PortContext* context) {
  if (!context->sharedMapping) return;
  bool locked = LockPortMutex(context->portMutex);
  if (context->shared) UnmapViewOfFile(context->shared);
  context->shared = nullptr;
  CloseHandle(context->sharedMapping);
  context->sharedMapping = nullptr;
  FreeBlockSecurity(context);
  if (locked) UnlockPortMutex(context->portMutex);
}

HANDLE CreateRestrictedMutex(BOOL owned, const char* name) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr, interactive = nullptr;
  HANDLE mutex = nullptr;
  if (AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system) &&
      AllocateAndInitializeSid(&nt, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0, &interactive)) {
    // Interactive users may wait for and release the mutex but not change who may.
    DWORD aclSize = sizeof(ACL) + 2 * (8 + GetLengthSid(interactive)) + 8 + GetLengthSid(system);
    auto* acl = static_cast<PACL>(LocalAlloc(LPTR, aclSize));
    SECURITY_DESCRIPTOR descriptor;
    // The order of the entries matters: access is checked from the first to the last, so the
    // denial of WRITE_DAC and WRITE_OWNER must precede the entry that grants interactive users
    // everything.
    if (acl && InitializeAcl(acl, aclSize, ACL_REVISION) &&
        AddAccessDeniedAce(acl, ACL_REVISION, WRITE_DAC | WRITE_OWNER, interactive) &&
        AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system) &&
        AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, interactive) &&
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
      SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
      mutex = CreateMutexA(&attributes, owned, name);
      // Opening asks only for the right to wait, which can succeed where creation is refused. The
      // owned argument has no effect on a mutex opened this way.
      if (!mutex) mutex = OpenMutexA(SYNCHRONIZE, FALSE, name);
    }
    // The list can go now because the mutex keeps its own copy of the descriptor.
    if (acl) LocalFree(acl);
  }
  FreeSid(system);
  FreeSid(interactive);
  return mutex;
}

// The mutex is returned unowned; users take it through LockPortMutex. Null also results when the
// port name does not fit the buffer.
HANDLE OpenPortMutex(PortContext* context) {
  char name[kPortMutexNameBytes];
  if (!PortMutexName(context, name, sizeof name)) return nullptr;
  HANDLE mutex = CreateRestrictedMutex(FALSE, name);
  if (!mutex) mutex = CreateMutexA(nullptr, FALSE, name);
  return mutex;
}

int StartRegistryWriter(PortContext* context) {
  auto* writer = static_cast<RegistryWriter*>(GlobalAlloc(GPTR, sizeof(RegistryWriter)));
  if (!writer) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  new (writer) RegistryWriter{};
  context->writer = writer;
  context->writerFlags |= WF_WRITER_RUNNING;
  // All three events reset themselves, so each signal releases a single wait.
  writer->requestEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  writer->stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  writer->doneEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (writer->requestEvent && writer->stopEvent && writer->doneEvent)
    writer->thread = CreateThread(nullptr, 0x4000, RegistryWriterThread, writer, 0, &writer->threadId);
  // The thread is created only if every event exists, so this one test covers a failed event as
  // well as a failed thread.
  if (!writer->thread) {
    CloseIf(writer->requestEvent);
    CloseIf(writer->stopEvent);
    CloseIf(writer->doneEvent);
    writer->~RegistryWriter();
    GlobalFree(writer);
    context->writer = nullptr;
    context->writerFlags &= ~WF_WRITER_RUNNING;
    return 0;
  }
  return 1;
}

int StopRegistryWriter(PortContext* context) {
  RegistryWriter* writer = context->writer;
  if (!writer) return 1;
  if (context->writerFlags & WF_WRITER_RUNNING) {
    // The flag goes down first so that PostRegistryWrite refuses new work. The stopping mark must
    // be set before the event, because the thread tests it on waking. A write in progress is
    // finished before the wait ends.
    context->writerFlags &= ~WF_WRITER_RUNNING;
    writer->stopping = true;
    SetEvent(writer->stopEvent);
    WaitForSingleObject(writer->thread, INFINITE);
    CloseHandle(writer->thread);
  }
  // A request the thread never took is still ours.
  if (writer->current && writer->current->state.exchange(kDone) == kAbandoned) FreeRequest(writer->current);
  CloseIf(writer->requestEvent);
  CloseIf(writer->stopEvent);
  CloseIf(writer->doneEvent);
  writer->~RegistryWriter();
  GlobalFree(writer);
  context->writer = nullptr;
  return 1;
}

// Hands one write to the thread and waits for it up to kRegistryWriteWaitMs. A return of 0 after a
// time-out does not prove that nothing was written: the thread may still carry the request out
// later.
int PostRegistryWrite(PortContext* context, HKEY root, const char* path, DWORD options, REGSAM access,
                      const char* valueName, DWORD type, const void* data, DWORD size) {
  RegistryWriter* writer = context->writer;
  if (!writer || !(context->writerFlags & WF_WRITER_RUNNING) || !path) return 0;
  // A writer still busy with an earlier request that its poster gave up on takes no more.
  if (writer->busy.load()) return 0;
  size_t pathBytes = strlen(path) + 1;
  size_t nameBytes = valueName ? strlen(valueName) + 1 : 0;
  // One block holds the structure, path, name and data in that order. A path of 10 characters, the
  // name "Date" and a DWORD take 11 + 5 + 4 = 20 bytes behind the structure.
  auto* request = static_cast<RegistryWriteRequest*>(
      GlobalAlloc(GPTR, sizeof(RegistryWriteRequest) + pathBytes + nameBytes + size));
  if (!request) return 0;
  new (request) RegistryWriteRequest{};
  char* tail = reinterpret_cast<char*>(request + 1);
  std::memcpy(tail, path, pathBytes);
  request->path = tail;
  tail += pathBytes;
  if (valueName) {
    std::memcpy(tail, valueName, nameBytes);
    request->valueName = tail;
    tail += nameBytes;
  }
  if (size && data) std::memcpy(tail, data, size);
  request->data = reinterpret_cast<const BYTE*>(tail);
  request->root = root;
  request->options = options;
  request->access = access;
  request->type = type;
  request->size = data ? size : 0;
  ResetEvent(writer->doneEvent);
  // The slot and both marks are filled before the event is set, since the thread reads them as
  // soon as it wakes.
  writer->current = request;
  writer->pending = 1;
  writer->busy = 1;
  SetEvent(writer->requestEvent);
  // Bounded: a writer that died or hangs must not hold every port of the monitor.
  DWORD wait = WaitForSingleObject(writer->doneEvent, kRegistryWriteWaitMs);
  // After a time-out the swap settles ownership. If the thread had finished in the meantime the
  // result is valid and used; otherwise the request now belongs to the thread and must not be
  // touched here.
  if (wait != WAIT_OBJECT_0 && request->state.exchange(kAbandoned) != kDone) return 0;
  LONG result = request->result;
  FreeRequest(request);
  return result != 0;
}

int StoreDriverDataValue(PortContext* context, const char* printerName, const char* name, DWORD type,
                         const void* data, DWORD size) {
  if (!printerName) return 0;
  char path[MAX_PATH + 128];
  if (!DriverDataKey(printerName, path, sizeof path)) return 0;
  return PostRegistryWrite(context, HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, name, type, data, size);
}

int StoreAdjustDcs(PortContext* context, const char* portName, const BYTE* answer, DWORD length) {
  char path[MAX_PATH + 32];
  if (!portName || !Format(path, sizeof path, "Software\\Zordata\\%s", portName)) return 0;
  HKEY root = IsWindowsAtLeast(context, VER_PLATFORM_WIN32_NT, 6, 0, 0) ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  // The answer is stored first and the date only after that succeeded, so a failed answer does not
  // get a new date. If the date fails, 0 is returned although the answer is already stored.
  if (!PostRegistryWrite(context, root, path, 0, KEY_ALL_ACCESS, "ZorXferAdjustDCS", REG_BINARY, answer, length))
    return 0;
  // Seconds since 1970 from the system clock, as time() gives them.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // A file time counts steps of 100 nanoseconds from 1601. Subtracting the span up to 1970 and
  // dividing by ten million gives whole seconds: 15,000,000 steps past 1970 become 1.
  ULONGLONG ticks = (ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  DWORD seconds = DWORD((ticks - 116444736000000000ull) / 10000000ull);
  return PostRegistryWrite(context, root, path, 0, KEY_ALL_ACCESS, "Date", REG_DWORD, &seconds, sizeof seconds);
}

}  // namespace zrdmn
