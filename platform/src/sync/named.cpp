// Named kernel objects: mutexes, events and paging-file mappings that every process of one system
// root can open by name, and no process of another root can see.
//
// Each named object is a POSIX shared-memory object, "/zrkv.<root>.<name>", both parts hashes (the
// root's host path; the object's name), holding a header page: the full name (checked, so a hash
// collision can never join two objects), the object's type, and the state — a process-shared
// robust mutex with its owner and depth, or an event's flags. A mapping's data follows the header
// page. Creating, opening and closing run under a per-root lock (a POSIX record lock, which the
// system drops when a process dies). An object lives while a process holds it, as on Windows:
// each process's hold is a shared lock on its own open of the object (an open-file-description
// lock, which the system drops with the last descriptor of that open, so also when the process
// dies), as many as there are holders; the last close removes the object, and an object whose
// holders have all died is treated as gone. Within a process one object is shared by all handles to it, so a thread's
// ownership of a mutex is the same whichever handle it waits on.
#include "named.h"
#include "security/security_internal.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>

#include "kernel/sysroot.h"

namespace zrkv {

namespace {
// Windows-1252's characters 0x80-0x9F; the rest of the code page is ISO 8859-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

bool NameFromAnsi(LPCSTR name, std::u16string* wide) {
  wide->clear();
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    wide->push_back(*p >= 0x80 && *p < 0xA0 ? kCp1252High[*p - 0x80] : char16_t(*p));
  }
  return true;
}

namespace {

enum class Kind : uint32_t { Mutex = 1, Event = 2, Mapping = 3 };

constexpr uint32_t kMagic = 0x4F4B525A;  // "ZRKO"
constexpr size_t kHeaderBytes = 4096;
constexpr ULONGLONG kAllocationGranularity = 65536;
constexpr size_t kSecurityBytes = 1024;

struct SharedHeader {
  uint32_t magic;
  uint32_t kind;
  uint64_t dataSize;
  uint32_t protect;
  uint32_t nameLength;
  char16_t name[MAX_PATH];
  // Mutex state. ownerThread is only written by the owner, with the host mutex held.
  pthread_mutex_t mutex;
  int32_t ownerProcess;
  uint32_t ownerThread;
  uint32_t recursion;
  uint32_t abandonedPending;  // abandoned, and given back by a wait for all that took it
  // Event state.
  uint32_t manualReset;
  uint32_t signaled;
  // The self-relative descriptor the object was made with (0 bytes: none).
  uint32_t securityLength;
  uint8_t security[kSecurityBytes];
};
static_assert(sizeof(SharedHeader) <= kHeaderBytes, "the header fits its page");

uint64_t Fnv1a(const void* data, size_t size, uint64_t hash = 0xcbf29ce484222325ull) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
  return hash;
}

// The hash that scopes names to the current system root; one root spelled two ways is one root.
uint64_t RootHash() {
  std::string root = SystemRootHostPath();
  if (char* real = realpath(root.c_str(), nullptr)) {
    root = real;
    free(real);
  }
  return Fnv1a(root.data(), root.size());
}

// The object namespace: "Global\" and "Local\" name the same objects here, since all processes
// of a root share one namespace. Names are case-sensitive, as on Windows; a further backslash
// would name an object directory, which does not exist.
bool ObjectName(std::u16string_view in, std::u16string* out) {
  for (std::u16string_view prefix : {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
    if (in.substr(0, prefix.size()) == prefix) {
      in.remove_prefix(prefix.size());
      break;
    }
  }
  if (in.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  if (in.find(u'\\') != std::u16string_view::npos) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  out->assign(in);
  return true;
}

// A process's hold on a named object: a shared lock on the whole of its open of the object. Shared
// locks never conflict with each other, so every holder gets one.
bool TakeHold(int fd) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether any open of the object other than fd's holds it. When that cannot be told, it is held:
// an object kept too long is cleared by the next opener, one removed under a holder is lost.
bool HeldElsewhere(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return true;
  return lock.l_type != F_UNLCK;
}

struct LockFileCache {
  std::string path;
  std::string shmName;
  int fd = -1;
};

// The per-root lock around creating, opening and closing named objects: a mutex for the threads
// of this process and a record lock for the processes. It nests; the outermost holder takes and
// drops the record lock.
class NamesLock {
 public:
  NamesLock() : guard_(ProcessLock()) {
    if (depth_++ == 0) {
      int fd = LockFile();
      if (fd >= 0) SetRecordLock(fd, F_WRLCK, F_SETLKW);
    }
  }
  ~NamesLock() {
    if (--depth_ == 0 && cache_.fd >= 0) SetRecordLock(cache_.fd, F_UNLCK, F_SETLK);
  }
  NamesLock(const NamesLock&) = delete;
  NamesLock& operator=(const NamesLock&) = delete;

  // Recursive: a create holds it from the registry look-up until the new object is entered.
  static std::recursive_mutex& ProcessLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
  }

 private:
  static void SetRecordLock(int fd, short type, int command) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, command, &lock) != 0 && errno == EINTR) {
    }
  }

  // The lock file lives in the root's host directory (outside every drive, so no Windows path
  // reaches it) and goes with the root; without a root, in shared memory. The descriptor is kept
  // while the root stays the same file, since closing any descriptor of a file drops this
  // process's record locks on it.
  static int LockFile() {
    std::string root = SystemRootHostPath();
    std::string path = root.empty() ? std::string() : root + "/.zrkv-named-objects.lock";
    char shmName[64];
    snprintf(shmName, sizeof shmName, "/zrkv.%016llx.names", static_cast<unsigned long long>(RootHash()));
    struct stat now {}, cached {};
    bool same = cache_.fd >= 0 && cache_.path == path && fstat(cache_.fd, &cached) == 0 &&
                (path.empty() || (stat(path.c_str(), &now) == 0 && now.st_ino == cached.st_ino &&
                                  now.st_dev == cached.st_dev));
    if (same && (!path.empty() || cache_.shmName == shmName)) return cache_.fd;
    if (cache_.fd >= 0) close(cache_.fd);
    cache_.path = path;
    cache_.shmName = shmName;
    cache_.fd = path.empty() ? shm_open(shmName, O_RDWR | O_CREAT | O_CLOEXEC, 0600)
                             : open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return cache_.fd;
  }

  static inline LockFileCache cache_;  // guarded by the process lock
  static inline int depth_ = 0;        // likewise

  std::lock_guard<std::recursive_mutex> guard_;
};

// One process's hold on a shared-memory object: its descriptor (whose open carries the hold) and
// header page.
struct Segment {
  std::string shmName;  // empty for an unnamed mapping
  int fd = -1;
  SharedHeader* header = nullptr;
  bool keepMapped = false;

  ~Segment() {
    if (header && !keepMapped) munmap(header, kHeaderBytes);
    if (shmName.empty() || fd < 0) {
      if (fd >= 0) close(fd);
      return;
    }
    NamesLock lock;
    close(fd);  // the hold goes with this open (a forked child that shares it keeps it)
    int probe = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (probe >= 0) {
      if (!HeldElsewhere(probe)) shm_unlink(shmName.c_str());
      close(probe);
    }
  }
};

SharedHeader* MapHeader(int fd) {
  void* p = mmap(nullptr, kHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<SharedHeader*>(p);
}

struct CreateParams {
  uint64_t dataSize = 0;
  uint32_t protect = 0;
  bool manualReset = false;
  bool initialState = false;
  bool initialOwner = false;
  std::vector<BYTE> security;  // self-relative, at most kSecurityBytes
};

void InitialiseState(SharedHeader* h, Kind kind, const CreateParams& params) {
  h->securityLength = uint32_t(params.security.size());
  std::copy(params.security.begin(), params.security.end(), h->security);
  if (kind == Kind::Mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&h->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    // Taken before any other process can open it, so that the creator is its first owner. Nobody
    // else can hold it yet, so a try always succeeds; unlike a blocking lock it orders it after
    // none of the locks the creator holds, which it never is ordered after later.
    if (params.initialOwner && pthread_mutex_trylock(&h->mutex) == 0) {
      h->recursion = 1;
      h->ownerProcess = getpid();
      h->ownerThread = CurrentThreadId();
    }
  } else if (kind == Kind::Event) {
    h->manualReset = params.manualReset;
    h->signaled = params.initialState;
  } else {
    h->dataSize = params.dataSize;
    h->protect = params.protect;
  }
}

// A caller's descriptor as the object keeps it; one too large to keep is refused.
bool SecurityParams(const SECURITY_ATTRIBUTES* security, CreateParams* params) {
  if (!SelfRelativeCopy(security, &params->security)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  if (params->security.size() > kSecurityBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

// Opens the named object, or (create) makes it when there is none. *existed tells which.
std::unique_ptr<Segment> OpenSegment(const std::u16string& name, Kind kind, bool create,
                                     const CreateParams& params, bool* existed) {
  char shmName[64];
  snprintf(shmName, sizeof shmName, "/zrkv.%016llx.%016llx", static_cast<unsigned long long>(RootHash()),
           static_cast<unsigned long long>(Fnv1a(name.data(), name.size() * sizeof(char16_t))));
  auto segment = std::make_unique<Segment>();
  NamesLock lock;

  int fd = shm_open(shmName, O_RDWR | O_CLOEXEC, 0);
  if (fd >= 0) {
    struct stat st {};
    SharedHeader* h = fstat(fd, &st) == 0 && size_t(st.st_size) >= kHeaderBytes ? MapHeader(fd) : nullptr;
    if (h && h->magic == kMagic && HeldElsewhere(fd)) {
      if (h->nameLength != name.size() ||
          std::u16string_view(h->name, h->nameLength) != std::u16string_view(name) ||
          h->kind != uint32_t(kind)) {
        munmap(h, kHeaderBytes);
        close(fd);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      if (!TakeHold(fd)) {
        munmap(h, kHeaderBytes);
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      segment->fd = fd;
      segment->header = h;
      segment->shmName = shmName;
      *existed = true;
      return segment;
    }
    // Left behind by processes that all died (or died making it): it no longer exists.
    if (h) munmap(h, kHeaderBytes);
    close(fd);
    shm_unlink(shmName);
  }
  if (!create) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }

  fd = shm_open(shmName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SharedHeader* h = nullptr;
  if (!TakeHold(fd) || ftruncate(fd, off_t(kHeaderBytes + params.dataSize)) != 0 || !(h = MapHeader(fd))) {
    close(fd);
    shm_unlink(shmName);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  h->kind = uint32_t(kind);
  h->nameLength = uint32_t(name.size());
  std::copy(name.begin(), name.end(), h->name);
  InitialiseState(h, kind, params);
  // Published last: an opener that finds the magic finds a whole object.
  __atomic_store_n(&h->magic, kMagic, __ATOMIC_RELEASE);
  segment->fd = fd;
  segment->header = h;
  segment->shmName = shmName;
  *existed = false;
  return segment;
}

// The process's objects by shared-memory name, so that every handle to one object in a process
// shares its state. An entry made before a fork belongs to the parent and is not reused.
struct RegistryEntry {
  std::weak_ptr<KernelObject> object;
  int32_t pid;
};
std::map<std::string, RegistryEntry>& Registry() {
  static auto* registry = new std::map<std::string, RegistryEntry>;
  return *registry;
}

struct SharedMutex : MutexObject {
  explicit SharedMutex(std::unique_ptr<Segment> s) : segment(std::move(s)) {}
  // Closing the last handle while a thread of this process owns the mutex: the host keeps a list
  // of the mutexes each thread holds, inside the mutexes themselves, so the memory must stay
  // mapped until the mutex is let go. The closing thread lets go of its own at once (the mutex is
  // abandoned for other processes); another thread's keeps the page mapped.
  ~SharedMutex() override {
    SharedHeader* h = segment->header;
    DWORD owner = __atomic_load_n(&h->ownerThread, __ATOMIC_ACQUIRE);
    if (owner && owner == CurrentThreadId()) {
      h->abandonedPending = 1;
      h->recursion = 0;
      __atomic_store_n(&h->ownerThread, 0u, __ATOMIC_RELEASE);
      pthread_mutex_unlock(&h->mutex);
    } else if (owner && h->ownerProcess == getpid()) {
      segment->keepMapped = true;
    }
  }
  bool ChangesElsewhere() const override { return true; }

  bool TryAcquire(DWORD threadId, bool* abandoned) override {
    SharedHeader* h = segment->header;
    *abandoned = false;
    if (__atomic_load_n(&h->ownerThread, __ATOMIC_ACQUIRE) == threadId) {
      ++h->recursion;
      return true;
    }
    int result = pthread_mutex_trylock(&h->mutex);
    if (result == EOWNERDEAD) {
      pthread_mutex_consistent(&h->mutex);
      *abandoned = true;
    } else if (result != 0) {
      return false;
    }
    if (h->abandonedPending) {
      *abandoned = true;
      h->abandonedPending = 0;
    }
    h->recursion = 1;
    h->ownerProcess = getpid();
    __atomic_store_n(&h->ownerThread, threadId, __ATOMIC_RELEASE);
    NoteMutexOwned(this);
    return true;
  }

  void UndoAcquire(DWORD, bool abandoned) override {
    SharedHeader* h = segment->header;
    if (h->recursion > 1) {
      --h->recursion;
      return;
    }
    if (abandoned) h->abandonedPending = 1;
    Unlock();
  }

  bool Release() override {
    {
      std::lock_guard<std::mutex> guard(WaitLock());
      SharedHeader* h = segment->header;
      if (__atomic_load_n(&h->ownerThread, __ATOMIC_ACQUIRE) != CurrentThreadId()) {
        SetLastError(ERROR_NOT_OWNER);
        return false;
      }
      if (--h->recursion) return true;
      Unlock();
    }
    WakeWaiters();
    return true;
  }

  // The owning thread is ending: free the mutex and mark it abandoned for the next taker (the
  // host marks it too, but only once the thread is gone, which is after its handle is signalled).
  void Abandon(DWORD threadId) override {
    SharedHeader* h = segment->header;
    if (__atomic_load_n(&h->ownerThread, __ATOMIC_ACQUIRE) != threadId) return;
    h->abandonedPending = 1;
    Unlock();
  }

  void Unlock() {
    SharedHeader* h = segment->header;
    h->recursion = 0;
    __atomic_store_n(&h->ownerThread, 0u, __ATOMIC_RELEASE);
    NoteMutexReleased(this);
    pthread_mutex_unlock(&h->mutex);
  }

  std::unique_ptr<Segment> segment;
};

struct SharedEvent : EventObject {
  explicit SharedEvent(std::unique_ptr<Segment> s) : segment(std::move(s)) {}
  bool ChangesElsewhere() const override { return true; }

  bool TryAcquire(DWORD, bool* abandoned) override {
    SharedHeader* h = segment->header;
    *abandoned = false;
    if (h->manualReset) return __atomic_load_n(&h->signaled, __ATOMIC_ACQUIRE) != 0;
    uint32_t expected = 1;
    return __atomic_compare_exchange_n(&h->signaled, &expected, 0u, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
  }
  void UndoAcquire(DWORD, bool) override {
    if (!segment->header->manualReset) __atomic_store_n(&segment->header->signaled, 1u, __ATOMIC_RELEASE);
  }
  bool Set() override {
    __atomic_store_n(&segment->header->signaled, 1u, __ATOMIC_RELEASE);
    WakeWaiters();
    return true;
  }
  bool Reset() override {
    __atomic_store_n(&segment->header->signaled, 0u, __ATOMIC_RELEASE);
    return true;
  }

  std::unique_ptr<Segment> segment;
};

struct FileMapping : KernelObject {
  explicit FileMapping(std::unique_ptr<Segment> s) : segment(std::move(s)) {}
  ObjectType Type() const override { return ObjectType::FileMapping; }
  std::unique_ptr<Segment> segment;
};

// What the generic rights stand for with each kind of object, as Windows maps them.
struct GenericMapping {
  DWORD read, write, execute, all;
};
constexpr GenericMapping kEventMapping = {STANDARD_RIGHTS_READ | EVENT_QUERY_STATE,
                                          STANDARD_RIGHTS_WRITE | EVENT_MODIFY_STATE,
                                          STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, EVENT_ALL_ACCESS};
constexpr GenericMapping kMutexMapping = {STANDARD_RIGHTS_READ | MUTANT_QUERY_STATE, STANDARD_RIGHTS_WRITE,
                                          STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, MUTEX_ALL_ACCESS};
constexpr GenericMapping kMappingMapping = {STANDARD_RIGHTS_READ | SECTION_QUERY | SECTION_MAP_READ,
                                            STANDARD_RIGHTS_WRITE | SECTION_MAP_WRITE,
                                            STANDARD_RIGHTS_EXECUTE | SECTION_MAP_EXECUTE, SECTION_ALL_ACCESS};

// The access an open asks for, in the object's own rights. The layer keeps no access check against
// an object's DACL, so MAXIMUM_ALLOWED is every right of the kind.
DWORD MappedAccess(DWORD desired, const GenericMapping& mapping) {
  DWORD access = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if (desired & GENERIC_READ) access |= mapping.read;
  if (desired & GENERIC_WRITE) access |= mapping.write;
  if (desired & GENERIC_EXECUTE) access |= mapping.execute;
  if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= mapping.all;
  return access;
}

template <class T>
std::shared_ptr<KernelObject> MakeObject(std::unique_ptr<Segment> segment) {
  return std::make_shared<T>(std::move(segment));
}

// Creates or opens a named object and gives a new handle to it with the given access. The
// handle's last error is ERROR_ALREADY_EXISTS for an existing object on create, else
// ERROR_SUCCESS.
HANDLE NamedHandle(std::u16string_view rawName, Kind kind, ObjectType type, bool create, DWORD access,
                   const CreateParams& params,
                   std::shared_ptr<KernelObject> (*make)(std::unique_ptr<Segment>),
                   std::shared_ptr<KernelObject>* made = nullptr, bool* existedOut = nullptr) {
  std::u16string name;
  if (!ObjectName(rawName, &name)) return nullptr;
  std::shared_ptr<KernelObject> object;
  bool existed = false;
  char key[64];
  snprintf(key, sizeof key, "%016llx.%016llx", static_cast<unsigned long long>(RootHash()),
           static_cast<unsigned long long>(Fnv1a(name.data(), name.size() * sizeof(char16_t))));
  {
    // Looked up and entered under one lock, so that a process never maps one object twice.
    std::lock_guard<std::recursive_mutex> guard(NamesLock::ProcessLock());
    auto it = Registry().find(key);
    if (it != Registry().end() && it->second.pid == getpid()) object = it->second.object.lock();
    if (object) {
      if (object->Type() != type) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      existed = true;
    } else {
      std::unique_ptr<Segment> segment = OpenSegment(name, kind, create, params, &existed);
      if (!segment) return nullptr;
      try {
        object = make(std::move(segment));
        Registry()[key] = RegistryEntry{object, int32_t(getpid())};
      } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
    }
  }
  HANDLE handle = InsertHandle(object, access);
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (made) *made = object;
  if (existedOut) *existedOut = existed;
  SetLastError(create && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

bool CheckedOpenName(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// Views by base address; a view keeps its mapping alive after the mapping's handle is closed.
struct View {
  size_t size;
  std::shared_ptr<FileMapping> mapping;
};
struct ViewTable {
  std::mutex lock;
  std::map<uintptr_t, View> views;
};
ViewTable& Views() {
  static auto* views = new ViewTable;
  return *views;
}

}  // namespace

HANDLE CreateNamedEvent(std::u16string_view name, bool manualReset, bool initialState,
                        const SECURITY_ATTRIBUTES* security) {
  if (name.empty()) return CreateEventW(nullptr, manualReset, initialState, nullptr);
  CreateParams params;
  if (!SecurityParams(security, &params)) return nullptr;
  params.manualReset = manualReset;
  params.initialState = initialState;
  return NamedHandle(name, Kind::Event, ObjectType::Event, true, kAllAccess, params, MakeObject<SharedEvent>);
}

HANDLE OpenNamedEvent(LPCWSTR name, DWORD desiredAccess) {
  if (!CheckedOpenName(name)) return nullptr;
  return NamedHandle(name, Kind::Event, ObjectType::Event, false, MappedAccess(desiredAccess, kEventMapping), {},
                     MakeObject<SharedEvent>);
}

HANDLE CreateNamedMutex(std::u16string_view name, bool initialOwner, const SECURITY_ATTRIBUTES* security) {
  if (name.empty()) return CreateMutexW(nullptr, initialOwner, nullptr);
  std::shared_ptr<KernelObject> object;
  bool existed = false;
  CreateParams params;
  if (!SecurityParams(security, &params)) return nullptr;
  params.initialOwner = initialOwner;
  HANDLE handle = NamedHandle(name, Kind::Mutex, ObjectType::Mutex, true, kAllAccess, params,
                              MakeObject<SharedMutex>, &object, &existed);
  // An existing mutex is opened as it is: the request for ownership applies only to a new one,
  // which was taken as it was made; here the thread's list of owned mutexes learns of it.
  if (handle && initialOwner && !existed) {
    DWORD error = GetLastError();
    std::lock_guard<std::mutex> guard(WaitLock());
    NoteMutexOwned(static_cast<SharedMutex*>(object.get()));
    SetLastError(error);
  }
  return handle;
}

HANDLE OpenNamedMutex(LPCWSTR name, DWORD desiredAccess) {
  if (!CheckedOpenName(name)) return nullptr;
  return NamedHandle(name, Kind::Mutex, ObjectType::Mutex, false, MappedAccess(desiredAccess, kMutexMapping), {},
                     MakeObject<SharedMutex>);
}

bool NamedObjectSecurity(HANDLE handle, std::vector<BYTE>* out) {
  out->clear();
  std::shared_ptr<KernelObject> object = ReferenceHandle(handle);
  if (!object) return false;
  const SharedHeader* h = nullptr;
  if (object->Type() == ObjectType::Mutex) {
    if (auto* m = dynamic_cast<SharedMutex*>(object.get())) h = m->segment->header;
  } else if (object->Type() == ObjectType::Event) {
    if (auto* e = dynamic_cast<SharedEvent*>(object.get())) h = e->segment->header;
  } else if (object->Type() == ObjectType::FileMapping) {
    h = static_cast<FileMapping*>(object.get())->segment->header;
  }
  if (!h) return true;  // an unnamed object: made without a descriptor here
  uint32_t length = std::min<uint32_t>(h->securityLength, kSecurityBytes);
  out->assign(h->security, h->security + length);
  return true;
}

}  // namespace zrkv

ZRKV_BEGIN_API

// Mappings backed by the paging file only; a mapping of an open file is not provided.
HANDLE WINAPI CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes, DWORD flProtect,
                                 DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName) {
  if (hFile != INVALID_HANDLE_VALUE) {
    SetLastError(hFile ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  DWORD protection = flProtect & 0xFF;
  if (protection != PAGE_READONLY && protection != PAGE_READWRITE && protection != PAGE_WRITECOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  zrkv::CreateParams params;
  params.dataSize = (ULONGLONG(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  params.protect = protection;
  if (params.dataSize == 0 || params.dataSize > (ULONGLONG(1) << 40)) {
    SetLastError(params.dataSize ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (lpName && *lpName) {
    if (!zrkv::SecurityParams(lpFileMappingAttributes, &params)) return nullptr;
    return zrkv::NamedHandle(lpName, zrkv::Kind::Mapping, zrkv::ObjectType::FileMapping, true, zrkv::kAllAccess,
                             params, zrkv::MakeObject<zrkv::FileMapping>);
  }
  // An unnamed mapping is anonymous shared memory, reachable only through its handle.
  auto segment = std::make_unique<zrkv::Segment>();
  segment->fd = memfd_create("zrkv-mapping", MFD_CLOEXEC);
  if (segment->fd < 0 || ftruncate(segment->fd, off_t(zrkv::kHeaderBytes + params.dataSize)) != 0 ||
      !(segment->header = zrkv::MapHeader(segment->fd))) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  segment->header->kind = uint32_t(zrkv::Kind::Mapping);
  zrkv::InitialiseState(segment->header, zrkv::Kind::Mapping, params);
  HANDLE handle = zrkv::InsertHandle(std::make_shared<zrkv::FileMapping>(std::move(segment)));
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                                 DWORD flProtect, DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                                 LPCSTR lpName) {
  std::u16string name;
  if (lpName) zrkv::NameFromAnsi(lpName, &name);
  return CreateFileMappingW(hFile, lpFileMappingAttributes, flProtect, dwMaximumSizeHigh,
                            dwMaximumSizeLow, lpName ? name.c_str() : nullptr);
}

HANDLE WINAPI OpenFileMappingW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
  if (!zrkv::CheckedOpenName(lpName)) return nullptr;
  return zrkv::NamedHandle(lpName, zrkv::Kind::Mapping, zrkv::ObjectType::FileMapping, false,
                           zrkv::MappedAccess(dwDesiredAccess, zrkv::kMappingMapping), {},
                           zrkv::MakeObject<zrkv::FileMapping>);
}

HANDLE WINAPI OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string name;
  zrkv::NameFromAnsi(lpName, &name);
  return OpenFileMappingW(dwDesiredAccess, bInheritHandle, name.c_str());
}

// A read/write view needs a handle that may map for writing; a read-only or copy-on-write view,
// one that may map for reading (a copy's writes stay in the process).
LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                            DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                            SIZE_T dwNumberOfBytesToMap) {
  const bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  const bool copy = dwDesiredAccess == FILE_MAP_COPY;
  std::shared_ptr<zrkv::FileMapping> mapping = zrkv::ReferenceHandleAs<zrkv::FileMapping>(
      hFileMappingObject, zrkv::ObjectType::FileMapping, write ? SECTION_MAP_WRITE : SECTION_MAP_READ);
  if (!mapping) return nullptr;
  const zrkv::SharedHeader* h = mapping->segment->header;
  ULONGLONG offset = (ULONGLONG(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  if (offset % zrkv::kAllocationGranularity) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  if (offset >= h->dataSize || dwNumberOfBytesToMap > h->dataSize - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  size_t size = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : size_t(h->dataSize - offset);
  if (write && h->protect == PAGE_READONLY) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int protection = PROT_READ | (write || copy ? PROT_WRITE : 0);
  void* base = mmap(nullptr, size, protection, copy ? MAP_PRIVATE : MAP_SHARED, mapping->segment->fd,
                    off_t(zrkv::kHeaderBytes + offset));
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  zrkv::ViewTable& views = zrkv::Views();
  std::lock_guard<std::mutex> guard(views.lock);
  try {
    views.views[reinterpret_cast<uintptr_t>(base)] = zrkv::View{size, std::move(mapping)};
  } catch (const std::bad_alloc&) {
    munmap(base, size);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return base;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
  zrkv::View view;
  {
    zrkv::ViewTable& views = zrkv::Views();
    std::lock_guard<std::mutex> guard(views.lock);
    auto it = views.views.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
    if (it == views.views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = std::move(it->second);
    views.views.erase(it);
  }
  munmap(const_cast<LPVOID>(lpBaseAddress), view.size);
  return TRUE;  // the mapping is released here, outside the table's lock
}

ZRKV_END_API
