// The module loader. Module files live in the system root and are found by their Windows names;
// an ELF module is mapped by the host's dynamic loader and entered through DllMain, a PE module
// or a data-file load is only read for its resources, and the system modules that the layer
// implements itself answer from their export tables.
//
// An HMODULE is a value this table hands out, never a host loader handle: a stale or foreign value
// finds no record and is refused. Values are not reused within a process.
#include "module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "file/host_file.h"
#include "kernel/sysroot.h"
#include "kernel/utf.h"

namespace zrkv {
namespace {

enum class ModuleKind { MainProgram, Elf, Pe, DataFile, Builtin };

struct ModuleRecord {
  HMODULE handle = nullptr;
  ModuleKind kind = ModuleKind::Elf;
  std::u16string windowsPath;
  std::u16string baseName;
  std::string hostPath;
  void* dl = nullptr;
  link_map* linkMap = nullptr;
  PDLL_MAIN dllMain = nullptr;
  DWORD references = 1;
  bool unloading = false;
  const ZRKV_BUILTIN_EXPORT* exports = nullptr;
  DWORD exportCount = 0;
  std::shared_ptr<ModuleImage> image;
  bool imageTried = false;
  // The share marks of the mapped image (-1: none): while the host maps the file, no handle may
  // write it, as Windows refuses writes to a mapped image; renaming it away stays allowed.
  int imageMark = -1;
};

void ReleaseImageMark(ModuleRecord& record) {
  if (record.imageMark >= 0) close(record.imageMark);
  record.imageMark = -1;
}

constexpr ULONG_PTR kMainProgramHandle = 0x400000;
constexpr ULONG_PTR kHandleBase = 0x10000000000ull;
constexpr ULONG_PTR kHandleStep = 0x10000;
constexpr char16_t kSystemDirectory[] = u"C:\\Windows\\System32";
constexpr char16_t kDefaultDriverDirectory[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3";

struct BuiltinTable {
  const ZRKV_BUILTIN_EXPORT* exports;
  DWORD count;
};

// The loader lock is recursive, as Windows' is: DllMain may load and free other modules.
struct LoaderState {
  std::recursive_mutex lock;
  std::map<ULONG_PTR, std::shared_ptr<ModuleRecord>> modules;
  std::map<std::u16string, BuiltinTable> builtins;  // by upper-case file name
  std::u16string driverDirectory = kDefaultDriverDirectory;
  ULONG_PTR nextSerial = 1;
};

LoaderState& State() {
  static LoaderState* state = new LoaderState;  // lives to the end: modules unload late
  return *state;
}

std::u16string Upper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = FoldUpper(c);
  return out;
}

bool HasDirectory(std::u16string_view name) {
  return name.find_first_of(u"\\/:") != std::u16string_view::npos;
}

std::u16string_view BaseName(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/:");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// Windows appends ".DLL" to a name without an extension; a trailing dot means "no extension".
std::u16string WithDefaultExtension(std::u16string_view name) {
  std::u16string out(name);
  std::u16string_view base = BaseName(out);
  if (!base.empty() && base.back() == u'.') {
    out.pop_back();
    return out;
  }
  if (base.find(u'.') == std::u16string_view::npos) out += u".DLL";
  return out;
}

bool IsRegularFile(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileInDirectory(std::u16string_view directory, std::u16string_view name,
                     std::u16string* windowsPath, std::string* hostPath) {
  std::u16string candidate(directory);
  candidate += u'\\';
  candidate += name;
  std::string host;
  if (!MapWindowsPath(candidate, &host) || !IsRegularFile(host)) return false;
  std::u16string found;
  if (!WindowsPathFromHost(host, &found) && !FullWindowsPath(candidate, &found)) return false;
  *windowsPath = std::move(found);
  *hostPath = std::move(host);
  return true;
}

HMODULE NewHandle(LoaderState& s, DWORD flags) {
  ULONG_PTR value = kHandleBase + s.nextSerial++ * kHandleStep;
  // Data-file handles carry the low bits Windows gives them, so code that tests them works.
  if (flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE)) value |= 1;
  else if (flags & LOAD_LIBRARY_AS_IMAGE_RESOURCE) value |= 2;
  return reinterpret_cast<HMODULE>(value);
}

std::u16string MainProgramPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string host = n > 0 ? std::string(buffer, size_t(n)) : std::string("program");
  std::u16string path;
  if (WindowsPathFromHost(host, &path)) return path;
  size_t slash = host.find_last_of('/');
  // A program outside the root is shown where the system's own programs are.
  return std::u16string(kSystemDirectory) + u"\\" + NameFromUtf8(host.substr(slash + 1));
}

// Called with the lock held.
std::shared_ptr<ModuleRecord> MainProgram(LoaderState& s) {
  auto it = s.modules.find(kMainProgramHandle);
  if (it != s.modules.end()) return it->second;
  auto record = std::make_shared<ModuleRecord>();
  record->handle = reinterpret_cast<HMODULE>(kMainProgramHandle);
  record->kind = ModuleKind::MainProgram;
  record->windowsPath = MainProgramPath();
  record->baseName = std::u16string(BaseName(record->windowsPath));
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) record->hostPath.assign(buffer, size_t(n));
  s.modules[kMainProgramHandle] = record;
  return record;
}

// Called with the lock held.
std::shared_ptr<ModuleRecord> Lookup(LoaderState& s, HMODULE module) {
  if (!module) return MainProgram(s);
  auto it = s.modules.find(reinterpret_cast<ULONG_PTR>(module));
  if (it == s.modules.end() || it->second->unloading) return nullptr;
  return it->second;
}

// A built-in module by its bare name, or by its name in the system directory.
const BuiltinTable* FindBuiltin(LoaderState& s, std::u16string_view name, std::u16string* upperName) {
  std::u16string full = WithDefaultExtension(name);
  if (HasDirectory(full)) {
    std::u16string normal;
    if (!FullWindowsPath(full, &normal)) return nullptr;
    std::u16string_view base = BaseName(normal);
    std::u16string_view dir(normal.data(), normal.size() - base.size());
    if (dir.empty() || !EqualNoCase(dir.substr(0, dir.size() - 1), kSystemDirectory)) return nullptr;
    full = std::u16string(base);
  }
  std::u16string key = Upper(full);
  auto it = s.builtins.find(key);
  if (it == s.builtins.end()) return nullptr;
  *upperName = key;
  return &it->second;
}

std::shared_ptr<ModuleRecord> BuiltinRecord(LoaderState& s, const std::u16string& upperName,
                                            const BuiltinTable& table) {
  for (auto& [value, record] : s.modules)
    if (record->kind == ModuleKind::Builtin && record->baseName == upperName) {
      record->exports = table.exports;
      record->exportCount = table.count;
      return record;
    }
  auto record = std::make_shared<ModuleRecord>();
  record->handle = NewHandle(s, 0);
  record->kind = ModuleKind::Builtin;
  record->baseName = upperName;
  record->windowsPath = std::u16string(kSystemDirectory) + u"\\" + upperName;
  record->exports = table.exports;
  record->exportCount = table.count;
  record->references = 0;
  s.modules[reinterpret_cast<ULONG_PTR>(record->handle)] = record;
  return record;
}

// A module already loaded for its code (not a data file) by the name asked for.
std::shared_ptr<ModuleRecord> FindLoaded(LoaderState& s, std::u16string_view name) {
  std::u16string full = WithDefaultExtension(name);
  std::u16string normal;
  bool byPath = HasDirectory(full);
  if (byPath && !FullWindowsPath(full, &normal)) return nullptr;
  for (auto& [value, record] : s.modules) {
    if (record->unloading || record->kind == ModuleKind::DataFile) continue;
    if (record->kind == ModuleKind::MainProgram) continue;
    if (byPath ? EqualNoCase(record->windowsPath, normal) : EqualNoCase(record->baseName, full))
      return record;
  }
  return nullptr;
}

void EnsureImage(ModuleRecord& record) {
  if (record.imageTried) return;
  record.imageTried = true;
  if (record.hostPath.empty()) return;
  std::shared_ptr<ModuleImage> image;
  DWORD error;
  if (ReadModuleImage(record.hostPath, &image, nullptr, nullptr, &error)) record.image = image;
}

HMODULE LoadModule(std::u16string_view name, DWORD flags) {
  LoaderState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  const bool dataFile = flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE |
                                 LOAD_LIBRARY_AS_IMAGE_RESOURCE);

  if (!dataFile) {
    std::u16string upperName;
    if (const BuiltinTable* table = FindBuiltin(s, name, &upperName)) {
      auto record = BuiltinRecord(s, upperName, *table);
      ++record->references;
      return record->handle;
    }
  }
  // A module that is loaded already is shared, also by a (non-exclusive) data-file load.
  if (!(flags & (LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))) {
    if (auto record = FindLoaded(s, name)) {
      ++record->references;
      return record->handle;
    }
  }

  std::u16string windowsPath;
  std::string hostPath;
  if (!ResolveModuleFile(name, &windowsPath, &hostPath)) return nullptr;

  auto record = std::make_shared<ModuleRecord>();
  record->windowsPath = windowsPath;
  record->baseName = std::u16string(BaseName(windowsPath));
  record->hostPath = hostPath;

  bool isPe = false;
  PeImageInfo pe;
  std::shared_ptr<ModuleImage> image;
  DWORD error = ERROR_SUCCESS;
  if (dataFile) {
    if (!ReadModuleImage(hostPath, &image, &isPe, &pe, &error)) {
      SetLastError(error);
      return nullptr;
    }
    record->kind = ModuleKind::DataFile;
    record->image = image;
    record->imageTried = true;
    record->handle = NewHandle(s, flags);
    s.modules[reinterpret_cast<ULONG_PTR>(record->handle)] = record;
    return record->handle;
  }

  if (!ReadModuleImage(hostPath, &image, &isPe, &pe, &error)) {
    SetLastError(error);
    return nullptr;
  }
  record->image = image;
  record->imageTried = true;
  if (isPe) {
    // Foreign code cannot run here; a resource-only DLL (no entry point) loads for its resources.
    if (!pe.isDll || pe.entryPoint != 0) {
      SetLastError(ERROR_BAD_EXE_FORMAT);
      return nullptr;
    }
    record->kind = ModuleKind::Pe;
    record->handle = NewHandle(s, 0);
    s.modules[reinterpret_cast<ULONG_PTR>(record->handle)] = record;
    return record->handle;
  }

  record->kind = ModuleKind::Elf;
  // The host maps the file's pages: a write into the file would change code that runs.
  if (!AcquireShareMarks(hostPath, kShareAccessRead, FILE_SHARE_READ | FILE_SHARE_DELETE, &record->imageMark))
    return nullptr;
  record->dl = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!record->dl) {
    ReleaseImageMark(*record);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  if (dlinfo(record->dl, RTLD_DI_LINKMAP, &record->linkMap) != 0) record->linkMap = nullptr;
  record->handle = NewHandle(s, 0);
  s.modules[reinterpret_cast<ULONG_PTR>(record->handle)] = record;

  void* entry = dlsym(record->dl, "DllMain");
  Dl_info info;
  link_map* owner = nullptr;
  if (entry && dladdr1(entry, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) &&
      owner == record->linkMap)
    record->dllMain = reinterpret_cast<PDLL_MAIN>(entry);
  if (record->dllMain && !(flags & DONT_RESOLVE_DLL_REFERENCES)) {
    if (!record->dllMain(record->handle, DLL_PROCESS_ATTACH, nullptr)) {
      // Windows tells a module that refused to start that it is going away, then unloads it.
      record->unloading = true;
      record->dllMain(record->handle, DLL_PROCESS_DETACH, nullptr);
      s.modules.erase(reinterpret_cast<ULONG_PTR>(record->handle));
      dlclose(record->dl);
      ReleaseImageMark(*record);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
  } else {
    record->dllMain = nullptr;
  }
  return record->handle;
}

constexpr DWORD kKnownLoadFlags =
    DONT_RESOLVE_DLL_REFERENCES | LOAD_LIBRARY_AS_DATAFILE | LOAD_WITH_ALTERED_SEARCH_PATH |
    LOAD_IGNORE_CODE_AUTHZ_LEVEL | LOAD_LIBRARY_AS_IMAGE_RESOURCE |
    LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
    LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
    LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

// The size protocol of GetModuleFileName: the length without the NUL, or nSize with a truncated,
// NUL-terminated copy and ERROR_INSUFFICIENT_BUFFER.
template <class Char, class Text>
DWORD CopyFileName(const Text& text, Char* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (text.size() < size) {
    memcpy(buffer, text.data(), text.size() * sizeof(Char));
    buffer[text.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return DWORD(text.size());
  }
  memcpy(buffer, text.data(), (size - 1) * sizeof(Char));
  buffer[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

bool GetFileName(HMODULE module, std::u16string* path) {
  LoaderState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  auto record = Lookup(s, module);
  if (!record) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  *path = record->windowsPath;
  return true;
}

}  // namespace

bool ResolveModuleFile(std::u16string_view name, std::u16string* windowsPath, std::string* hostPath) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::u16string full = WithDefaultExtension(name);
  if (HasDirectory(full)) {
    std::string host;
    if (!MapWindowsPath(full, &host)) return false;  // outside the root or malformed
    if (!IsRegularFile(host)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return false;
    }
    std::u16string path;
    if (!WindowsPathFromHost(host, &path) && !FullWindowsPath(full, &path)) return false;
    *windowsPath = std::move(path);
    *hostPath = std::move(host);
    return true;
  }
  std::u16string driverDirectory;
  {
    LoaderState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    driverDirectory = s.driverDirectory;
  }
  if (FileInDirectory(driverDirectory, full, windowsPath, hostPath)) return true;
  if (FileInDirectory(kSystemDirectory, full, windowsPath, hostPath)) return true;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return false;
}

void SetModuleSearchDriverDirectory(std::u16string_view driverDirectory) {
  LoaderState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.driverDirectory = driverDirectory.empty() ? std::u16string(kDefaultDriverDirectory)
                                              : std::u16string(driverDirectory);
  while (s.driverDirectory.size() > 3 &&
         (s.driverDirectory.back() == u'\\' || s.driverDirectory.back() == u'/'))
    s.driverDirectory.pop_back();
}

std::shared_ptr<const ModuleImage> ModuleResources(HMODULE module, DWORD* error) {
  LoaderState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  auto record = Lookup(s, module);
  if (!record) {
    *error = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  EnsureImage(*record);
  if (!record->image) {
    *error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return nullptr;
  }
  return record->image;
}

HMODULE ModuleOfData(const void* data) {
  LoaderState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  const BYTE* p = static_cast<const BYTE*>(data);
  for (const auto& [handle, record] : s.modules) {
    const auto& image = record->image;
    if (!image || image->bytes.empty()) continue;
    if (p >= image->bytes.data() && p < image->bytes.data() + image->bytes.size())
      return reinterpret_cast<HMODULE>(handle);
  }
  return nullptr;
}

std::u16string AnsiToWide(const char* text) {
  std::u16string out;
  if (!text || !*text) return out;
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 1) return out;
  out.resize(size_t(n));
  n = MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  out.resize(n > 0 ? size_t(n - 1) : 0);
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  std::string out;
  if (text.empty()) return out;
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(size_t(n));
  n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

}  // namespace zrkv

using namespace zrkv;

ZRKV_BEGIN_API

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (!lpLibFileName || hFile || (dwFlags & ~kKnownLoadFlags)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadModule(lpLibFileName, dwFlags);
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (!lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string name = AnsiToWide(lpLibFileName);
  return LoadLibraryExW(name.c_str(), hFile, dwFlags);
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) { return LoadLibraryExA(lpLibFileName, nullptr, 0); }

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  LoaderState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (!lpModuleName) return MainProgram(s)->handle;
  std::u16string upperName;
  if (const BuiltinTable* table = FindBuiltin(s, lpModuleName, &upperName))
    return BuiltinRecord(s, upperName, *table)->handle;
  if (auto record = FindLoaded(s, lpModuleName)) return record->handle;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return GetModuleHandleW(nullptr);
  std::u16string name = AnsiToWide(lpModuleName);
  return GetModuleHandleW(name.c_str());
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  LoaderState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  auto record = Lookup(s, hModule);
  if (!record) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Exports are by name here; no module of the package asks for an ordinal.
  if (IS_INTRESOURCE(lpProcName)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  switch (record->kind) {
    case ModuleKind::Builtin:
      for (DWORD i = 0; i < record->exportCount; ++i)
        if (record->exports[i].Name && strcmp(record->exports[i].Name, lpProcName) == 0)
          return record->exports[i].Proc;
      break;
    case ModuleKind::Elf: {
      void* symbol = dlsym(record->dl, lpProcName);
      Dl_info info;
      link_map* owner = nullptr;
      // dlsym also searches what the module links against; only the module's own exports count.
      if (symbol && dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) &&
          owner == record->linkMap)
        return reinterpret_cast<FARPROC>(symbol);
      break;
    }
    case ModuleKind::MainProgram: {
      void* self = dlopen(nullptr, RTLD_NOW);
      void* symbol = self ? dlsym(self, lpProcName) : nullptr;
      if (self) dlclose(self);
      if (symbol) return reinterpret_cast<FARPROC>(symbol);
      break;
    }
    case ModuleKind::Pe:
    case ModuleKind::DataFile:
      break;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

static BOOL FreeModule(HMODULE hLibModule, bool keepMapped) {
  LoaderState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (!hLibModule) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  auto record = Lookup(s, hLibModule);
  if (!record) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // The program and the built-in system modules stay for the life of the process.
  if (record->kind == ModuleKind::MainProgram || record->kind == ModuleKind::Builtin) {
    if (record->references) --record->references;
    return TRUE;
  }
  if (--record->references > 0) return TRUE;
  record->unloading = true;
  if (record->dllMain) record->dllMain(record->handle, DLL_PROCESS_DETACH, nullptr);
  s.modules.erase(reinterpret_cast<ULONG_PTR>(record->handle));
  // A mapping that stays keeps its marks for the life of the process.
  if (record->dl && !keepMapped) {
    dlclose(record->dl);
    ReleaseImageMark(*record);
  }
  return TRUE;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) { return FreeModule(hLibModule, false); }

void WINAPI FreeLibraryAndExitThread(HMODULE hLibModule, DWORD dwExitCode) {
  // The calling thread may be running the module's own code: its frames are unwound on the way
  // out, so the module is detached and forgotten but its mapping stays.
  FreeModule(hLibModule, true);
  ExitThread(dwExitCode);
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::u16string path;
  if (!GetFileName(hModule, &path)) return 0;
  return CopyFileName(path, lpFilename, nSize);
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::u16string path;
  if (!GetFileName(hModule, &path)) return 0;
  return CopyFileName(WideToAnsi(path), lpFilename, nSize);
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) {
  LoaderState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  // Thread attach and detach notifications are never sent here, so there is nothing to turn off.
  if (!hLibModule || !Lookup(s, hLibModule)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL ZrkvRegisterBuiltinModule(LPCWSTR moduleName, const ZRKV_BUILTIN_EXPORT* exports, DWORD count) {
  if (!moduleName || !*moduleName || HasDirectory(moduleName) || (count && !exports)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LoaderState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  std::u16string key = Upper(WithDefaultExtension(moduleName));
  s.builtins[key] = BuiltinTable{exports, count};
  for (auto& [value, record] : s.modules)
    if (record->kind == ModuleKind::Builtin && record->baseName == key) {
      record->exports = exports;
      record->exportCount = count;
    }
  return TRUE;
}

void ZrkvSetModuleSearchDriverDirectory(LPCWSTR driverDirectory) {
  SetModuleSearchDriverDirectory(WideView(driverDirectory));
}

DWORD ZrkvModuleReferenceCount(HMODULE module) {
  LoaderState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (!module) return 0;
  auto record = Lookup(s, module);
  return record ? record->references : 0;
}

ZRKV_END_API
